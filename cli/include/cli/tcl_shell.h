// The shell of one login: a Tcl 8.6 interpreter over a CLI session.
//
// Every line the operator types is either Tcl (its first word names a Tcl
// command) or a CLI command line, which goes to the session as typed; a
// word that Tcl does not know inside a script (a loop's body, a procedure)
// goes to the session too, its words joined. The interpreter is a safe
// one: it cannot run host programs or reach host files, sockets or
// libraries (exec, open, socket, file, load, cd, source, exit ... are
// hidden), and `puts` writes through the session's paged output. A
// procedure may not take the name of a reserved word of the CLI.
#pragma once

#include <memory>
#include <string>

struct Tcl_Interp;

namespace cairn {
class ami;
}

namespace cli {

class tcl_shell {
 public:
  // A shell over `session`, which it does not own.
  explicit tcl_shell(cairn::ami& session);
  ~tcl_shell();
  tcl_shell(const tcl_shell&) = delete;
  tcl_shell& operator=(const tcl_shell&) = delete;

  // The session the process's login makes (ami_Init), with its shell; null
  // when the process may have none. The shell then owns the session.
  static std::unique_ptr<tcl_shell> forLogin();

  // Runs one complete line: the Tcl code (TCL_OK, TCL_ERROR, ...) with the
  // interpreter's result, which is printed when it is not empty (a CLI line
  // that failed has its messages as its result; help and completion keys
  // print nothing of it). Tcl code
  // that runs long looks for a Ctrl-C at the terminal every 20 ms of
  // running; one ends it with TCL_BREAK and an empty result.
  int runLine(const std::string& line, int readType = 2);
  // Reads and runs lines until the session ends: 0 when it quit, else what
  // ended the input (ami_GetInput: -1 the idle time-out, -ESRCH closed
  // input). A Ctrl-C at the prompt drops the lines typed so far.
  int run();

  // Ends the Tcl code now running (a Ctrl-C): runLine gives TCL_BREAK.
  void interrupt() { interrupted_ = true; }

  Tcl_Interp* interp() const { return interp_; }
  cairn::ami& session() const { return session_; }

 private:
  // Runs a line of Tcl code, a Ctrl-C looked for while it runs.
  int runTcl(const std::string& line);

  cairn::ami& session_;
  Tcl_Interp* interp_;
  bool owned_ = false;
  bool interrupted_ = false;  // a Ctrl-C ended the Tcl code now running
};

}  // namespace cli
