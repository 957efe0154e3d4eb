// ShcLineSession: the part the probes of line protocols share (POP3, IMAP4,
// SMTP, FTP). A probe is one session on a TCP connection: the server's
// greeting, then one command at a time, each reply read line by line to the
// line that ends it; the mode names how far the session goes and whether the
// last reply must be a good one. What each protocol sends and how its replies
// end and are judged stand in its class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fulcrum/shc_probe.h"

namespace fulcrum {

// One step of a session: the command (with its CR LF; empty for the
// greeting, which the server sends unasked) and the command as the traces
// show it, a password masked.
struct ShcLineStep {
  std::string command;
  std::string shown;
};

// A line longer than this, or a reply of more bytes, is a failure: no server
// of these protocols sends one, and the probe must not hold a flood.
inline constexpr size_t kShcLineMost = 4096;
inline constexpr size_t kShcReplyMost = 64 * 1024;

// The modes of the line protocols come in pairs, "any" (odd) and "good"
// (even) for each step: mode m runs the steps to (m + 1) / 2.
inline constexpr uint32_t kShcLineFastDisconnect = 1;
inline constexpr uint32_t kShcLineQuitThenDisconnect = 2;

// A text of the profile to be sent in a command: false when it holds a CR or
// LF, which would end the command early and send another.
bool shcLineTextSendable(const std::string& text);

// The three-digit code of a reply line of SMTP or FTP ("250 ok", "220-"),
// -1 when the line does not start with one; and whether the line is one
// that a further line of the same reply follows ("250-...").
int shcLineReplyCode(const std::string& line);
bool shcLineReplyContinues(const std::string& line);

class ShcLineSession : public ShcProbe {
 public:
  using ShcProbe::ShcProbe;
  // No signal beyond the common ones is a line probe's: freed.
  void HandleSignal(ose::SIGNAL* sig) override;

 protected:
  // The session's steps for `level` (1: the first only), the greeting (a
  // step without a command) first where the protocol has one; empty when
  // the profile cannot make them (a trace says why).
  virtual std::vector<ShcLineStep> Steps(const ShcTarget& target, const uint8_t* profile, uint32_t level) = 0;
  // The step that ends the session politely (QUIT, LOGOUT).
  virtual ShcLineStep QuitStep() = 0;
  // Whether `line` (its CR LF taken off) ends the reply to `step`.
  virtual bool EndsReply(const ShcLineStep& step, const std::string& line) = 0;
  // Whether the reply (its lines, the last the one that ended it) is a good
  // one.
  virtual bool GoodReply(const ShcLineStep& step, const std::vector<std::string>& reply) = 0;
  // The profile's mode and termination mode words and the mode's highest
  // value.
  virtual uint32_t ModeOf(const uint8_t* profile) const;
  virtual uint32_t TerminationOf(const uint8_t* profile) const;
  virtual uint32_t MostMode() const = 0;

  void ProbeGroup(ShcProbeGroup& group) override;
  void StartProbe(ShcTarget& target, const uint8_t* profile) override;
  void ProbeReady(ShcTarget& target, const uint8_t* profile) override;

 private:
  void Send(ShcTarget& target);
  void Receive(ShcTarget& target, const uint8_t* profile);
  // The reply to the current step ended with `line`: on to the next step,
  // the quit, or the end.
  void Replied(ShcTarget& target, const uint8_t* profile);
  void Next(ShcTarget& target, const ShcLineStep& step);
  void End(ShcTarget& target, const uint8_t* profile, uint32_t verdict);
  void Trace(const ShcTarget& target, const char* what, const std::string& text) const;

 protected:
  // The print commands' lines of every profile: its name and `fields` (a
  // method's texts, never a password).
  void PrintProfiles(const std::function<std::string(const uint8_t* profile)>& fields) const;

 private:
  // Per target, the steps of its session in the current cycle.
  struct Dialogue {
    std::vector<ShcLineStep> steps;
    size_t step = 0;
    size_t replyBytes = 0;
    std::vector<std::string> reply;  // the lines of the current reply
    bool quitting = false;
    uint32_t verdict = 0;
  };
  std::map<const ShcTarget*, Dialogue> dialogues_;
};

}  // namespace fulcrum
