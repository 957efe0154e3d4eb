// Test support: the master of a pseudo-terminal of the terminal server. The
// test types as a user would and reads what the terminal's users wrote.
#pragma once

#include <cstring>
#include <string>
#include <utility>

#include "ose/files.h"
#include "ose/test_kernel.h"

namespace ose::test {

class PseudoTerminal {
 public:
  // Creates the terminal `name` at the terminal server `server` and
  // registers it as the device of that name.
  PseudoTerminal(PROCESS server, const char* name) : server_(server) {
    SIGNAL* reply = ask(server_, term::kCreate, 8 + term::kNameBytes, term::kCreateReply,
                        [&](SIGNAL* s) { put_text(s, 8, term::kNameBytes, name); });
    handle_ = get32(reply, 4);
    free_buf(&reply);
    register_device(name, served_terminal(term::kServerName, name));
  }

  // Types `bytes` and lets the users of the terminal run for `ms`.
  void type(const std::string& bytes, OSTIME ms = 20) {
    sendInput(bytes);
    if (SIGNAL* taken = receive_from(1000, Sel{term::kInputTaken}, server_)) free_buf(&taken);
    settle(ms);
  }

  // Types `bytes` in pieces of `piece` bytes as a telnet server passes a
  // paste on: each as soon as the terminal took the one before, what the
  // users write collected meanwhile. False when a piece was not taken
  // within a second.
  bool paste(const std::string& bytes, size_t piece = 4096) {
    for (size_t at = 0; at < bytes.size(); at += piece) {
      sendInput(bytes.substr(at, piece));
      for (;;) {
        SIGNAL* sig = receive_from(1000, Sel{term::kInputTaken, term::kOutput}, server_);
        if (!sig) return false;
        if (get32(sig, 0) == term::kOutput) {
          takeOutput(sig);
          continue;
        }
        free_buf(&sig);
        ++piecesTaken;
        break;
      }
    }
    return true;
  }
  // The pieces of pastes the terminal took so far.
  size_t piecesTaken = 0;

  // Lets `ms` pass while the terminal's users run, collecting what they write.
  void settle(OSTIME ms = 20) {
    for (OSTICK end = get_ticks() + ms; int32_t(end - get_ticks()) > 0;) {
      SIGNAL* out = receive_from(end - get_ticks(), Sel{term::kOutput}, server_);
      if (!out) break;
      takeOutput(out);
    }
  }

  // What the users wrote since the last call.
  std::string output(OSTIME ms = 20) {
    settle(ms);
    return std::exchange(screen_, {});
  }

  // Ends the terminal, as a master that goes away.
  void close() {
    SIGNAL* sig = alloc(8, term::kClose);
    put32(sig, 4, handle_);
    send(&sig, server_);
  }

 private:
  void sendInput(const std::string& bytes) {
    SIGNAL* input = alloc(12 + uint32_t(bytes.size()), term::kInput);
    put32(input, 4, handle_);
    put32(input, 8, uint32_t(bytes.size()));
    std::memcpy(reinterpret_cast<uint8_t*>(input) + 12, bytes.data(), bytes.size());
    send(&input, server_);
  }
  // Keeps what a user wrote and tells the server it was shown.
  void takeOutput(SIGNAL* out) {
    screen_.append(reinterpret_cast<const char*>(out) + 12, get32(out, 8));
    put32(out, 0, term::kOutputDone);
    send(&out, server_);
  }

  PROCESS server_;
  uint32_t handle_ = 0;
  std::string screen_;
};

}  // namespace ose::test
