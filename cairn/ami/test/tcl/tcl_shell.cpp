// The Tcl side of the CLI shell for tests and test modules.

#include "tcl_shell.h"

#include <tcl.h>

#include "cairn/ami/ami.h"
#include "cairn/ami/ami_tcl.h"
#include "cairn/ami/amicmd.h"
#include "cairn/ami/tcl_link.h"
#include "cairn/util/rline.h"

namespace cairn::test {

namespace {

// The words from `first` on as one line of the session.
int to_session(ClientData data, Tcl_Interp*, int objc, Tcl_Obj* const objv[], int first) {
  std::string line;
  // ami_appendTclWord adds each word so that the session reads it as one word again; Tcl has
  // already removed the outer braces.
  for (int n = first; n < objc; ++n) ami_appendTclWord(line, Tcl_GetString(objv[n]));
  int state = 0;
  static_cast<ami*>(data)->process(line.c_str(), rline::lineDone, 0, &state);
  // A state from rowEngineStopped upwards becomes an error, which stops a surrounding Tcl script
  // unless it catches it.
  return state >= amicmd::rowEngineStopped ? TCL_ERROR : TCL_OK;
}

}  // namespace

tcl_interpreter::tcl_interpreter() : interp_(Tcl_CreateInterp()) { ami_linkTcl(); }

tcl_interpreter::~tcl_interpreter() {
  // The global entry points are cleared first, so nothing reaches Tcl through them once the
  // interpreter is deleted.
  tclFuncPtrs = nullptr;
  ami_tclEntries = ami_tcl_entries{};
  Tcl_DeleteInterp(interp_);
}

std::string tcl_interpreter::result() const { return Tcl_GetStringResult(interp_); }

void pass_lines_to(ami& session, const tcl_interpreter& tcl) {
  session.tclInterp = tcl.get();
  // Tcl calls "unknown" with the unrecognised command as its arguments, so the line starts at word
  // 1.
  Tcl_CreateObjCommand(
      tcl.get(), "unknown",
      [](ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
        return to_session(data, interp, objc, objv, 1);
      },
      &session, nullptr);
  // This replaces Tcl's own exit, which would end the process; word 0 stays because "exit" itself
  // is the session's command.
  Tcl_CreateObjCommand(
      tcl.get(), "exit",
      [](ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
        return to_session(data, interp, objc, objv, 0);
      },
      &session, nullptr);
}

}  // namespace cairn::test
