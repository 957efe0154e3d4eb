// The Tcl side of the CLI shell, as far as tests and test modules need it:
// an interpreter the sessions may set results in and that redo and import
// evaluate lines with, and the glue that passes the lines Tcl does not know
// on to a session.
#pragma once

#include <string>

struct Tcl_Interp;

namespace cairn {
class ami;
}

namespace cairn::test {

// A Tcl interpreter whose result the sessions may set and that redo and
// import evaluate lines with: Tcl's entry points and the CLI shell
// service's table of Tcl operations are made known while it lives.
class tcl_interpreter {
 public:
  tcl_interpreter();
  ~tcl_interpreter();
  tcl_interpreter(const tcl_interpreter&) = delete;
  tcl_interpreter& operator=(const tcl_interpreter&) = delete;
  Tcl_Interp* get() const { return interp_; }
  std::string result() const;

 private:
  Tcl_Interp* interp_;
};

// Makes `tcl` the session's interpreter: a line that is no Tcl command
// goes to the session, each word the CLI takes in braces braced again;
// "exit" is the session's. The session's interpreter is to be cleared
// before `tcl` ends.
void pass_lines_to(ami& session, const tcl_interpreter& tcl);

}  // namespace cairn::test
