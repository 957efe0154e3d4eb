// Debug output through a print proxy, and debug commands.
#pragma once

#include <cstdint>
#include <string>

namespace kos {

// Formats one line (under 1024 characters) and sends it to the print proxy
// named by the caller's variable "DOZUD_PRINT_PROXY_PID", waiting until the
// proxy has taken it (or died); without a proxy the line goes to the caller's
// standard output. Returns the line's length; 0 for an empty line or one of
// 1024 characters or more, which is dropped.
int dozudPrintf(const char* format, ...);

// What a command prints while it may make no kernel call: while it has
// another process stopped to read that process's data (a kill of the
// command's process in a kernel call would leave the other stopped for good).
// `collect` runs the work; everything the work prints with dozudHold
// meanwhile is kept here, and `print` sends it on once the other process
// runs again.
class DozudHeld {
 public:
  // Runs `work`, which makes no kernel call (so no other command's work can
  // run in between).
  template <class Work>
  void collect(Work&& work) {
    DozudHeld* const outer = collecting(this);
    work();
    collecting(outer);
  }
  // Prints what was kept through dozudPrintf, line by line (a line too long
  // for one print in pieces), and forgets it.
  void print();
  const std::string& text() const { return text_; }

 private:
  friend int dozudHold(const char* format, ...);
  // Makes `held` the collection dozudHold writes into; the one before.
  static DozudHeld* collecting(DozudHeld* held);
  std::string text_;
};

// Formats into the collection that is running (any length); the length
// formatted. Outside a collection the text is dropped and 0 returned.
int dozudHold(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A debug command: called with its words (argv[0] its name).
using DozudCommand = int (*)(int argc, char** argv);

// Registers a debug command (name up to 32, help up to 64 characters) with
// the card's registry "dozudCmdRegisty": 1 when the registration was sent, 0
// when there is no registry. The registry gets a handle, never the function's
// address: the command runs, when the debug shell asks, in the command runner
// of the caller's block (a process "dozudCmd" made on the block's first
// registration), with "DOZUD_PRINT_PROXY_PID" naming the shell's print proxy.
int dozudInstallCmd(const char* name, const char* help, DozudCommand function);

}  // namespace kos
