// The roots of the policy trees: a request program (for requests) and a
// response program (for responses). Each first derives from the extracted
// fields what the engine reports for every object (whether the connection
// stays open, how the message length is known, whether the rest of the
// connection is tunnelled, where the Connection header and the end of the
// header block lie), then runs the verb of its first rule whose predicate
// holds. No allocation, no interpreter: a fixed number of field tests and
// one predicate per rule up to the first match.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "duza/fastpath/fldparse.h"
#include "duza/fastpath/ope_policy.h"
#include "duza/fastpath/ope_programs.h"
#include "duza/fastpath/ope_verbs.h"

namespace ObjectPolicy {

// One rule: its test, the verb chain run when it holds, the next rule
// (null: the last).
class Policy {
 public:
  Policy(std::unique_ptr<Predicate> test, std::unique_ptr<Verb> action, std::unique_ptr<Policy> following)
      : predicate(std::move(test)), verb(std::move(action)), next(std::move(following)) {}

  std::unique_ptr<Predicate> predicate;
  std::unique_ptr<Verb> verb;
  std::unique_ptr<Policy> next;
};

// How the version is known: 3 for a version text of 8 characters ending
// in "1", 2 for one ending in "0", 1 for anything else (and none).
uint32_t httpVersion(const Delineation* version);

// What both programs read of the message.
class MessageProgram : public Program {
 public:
  MessageProgram(duza::Extraction& x, std::unique_ptr<Policy> rules);

  // The keep-alive rule: the version's default, a Keep-Alive header, then
  // the Connection tokens (close, then keep-alive).
  bool keepAlive(uint32_t versionCode) const;
  // The Connection header's place and the end of the header block, and the
  // one-byte "EoH" entry where insertions go.
  void connectionAndEnd(Context* context) const;
  void contentLength(Context* context) const;
  // Runs the verb of the first rule that holds.
  void runRules(Context* context) const;

  const Delineation* transferEncoding;
  const Delineation* contentLengthField;
  const Delineation* expect;
  const Delineation* range;
  const Delineation* connection;
  const Delineation* keepAliveField;
  const Delineation* version;
  duza::Extraction* extraction;
  std::unique_ptr<Policy> policy;
};

// "RQP" and "QP". The host and port texts are those of the virtual
// service, as a Location names it; the sticky texts are kept, not used.
class ForwardingProgram final : public MessageProgram {
 public:
  static constexpr uint32_t kDefaultPort = 80;

  ForwardingProgram(duza::Extraction& x, std::unique_ptr<Policy> rules);
  void operator()(Context* context) override;
  void prologue(Context* context) const;
  void determineMsgLen(Context* context) const;

  const char* locationHost() const override { return hasHost ? host.c_str() : nullptr; }
  const char* locationPort() const override { return hasPortText ? portText.c_str() : nullptr; }

  const Delineation* method;
  std::string host;
  bool hasHost = false;
  std::string portText;
  bool hasPortText = false;
  uint32_t port = kDefaultPort;
  std::string stickyPrefix;
  std::string stickySuffix;
};

// "RSP".
class ResponseProgram final : public MessageProgram {
 public:
  ResponseProgram(duza::Extraction& x, std::unique_ptr<Policy> rules);
  void operator()(Context* context) override;
  void determineMsgLen(Context* context) const;

  const Delineation* upgrade;
  const Delineation* status;
};

}  // namespace ObjectPolicy
