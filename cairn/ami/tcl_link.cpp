// Tcl 8.6 made known to the interpreter.

#include "cairn/ami/tcl_link.h"

#include <tcl.h>

#include "cairn/ami/ami_tcl.h"
#include "cairn/ami/tcl_nesting.h"

namespace cairn {

namespace {

// A script nested too deeply for the parser's stack is complete as it is:
// its evaluation refuses it before Tcl parses a byte of it.
int complete_script(Tcl_Obj* script) {
  int length = 0;
  const char* text = Tcl_GetStringFromObj(script, &length);
  return !tcl_script_fits({text, size_t(length)}) || Tcl_CommandComplete(text);
}

int record_and_eval(Tcl_Interp* interp, Tcl_Obj* script, int flags) {
  int length = 0;
  const char* text = Tcl_GetStringFromObj(script, &length);
  if (tcl_script_fits({text, size_t(length)})) return Tcl_RecordAndEvalObj(interp, script, flags);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(kTclTooDeep, -1));
  return TCL_ERROR;
}

// Tcl 8.6 holds no public test of a complete script object: the test of
// its string stands for it.
const cli_tcl_functions tcl_operations{
    .newObj = [] { return Tcl_NewObj(); },
    .incrRefCount = [](Tcl_Obj* o) { Tcl_IncrRefCount(o); },
    .decrRefCount = [](Tcl_Obj* o) { Tcl_DecrRefCount(o); },
    .setStringObj = [](Tcl_Obj* o, const char* bytes, int length) { Tcl_SetStringObj(o, bytes, length); },
    .commandComplete = complete_script,
    .recordAndEvalObj = record_and_eval,
    .getVar = [](Tcl_Interp* interp, const char* name, int flags) { return Tcl_GetVar(interp, name, flags); },
    .getInt = [](Tcl_Interp* interp, const char* text, int* value) { return Tcl_GetInt(interp, text, value); },
};

}  // namespace

void ami_linkTcl() {
  ami_tclEntries.newStringObj = [](const char* bytes, int length) { return Tcl_NewStringObj(bytes, length); };
  ami_tclEntries.setObjResult = [](Tcl_Interp* interp, Tcl_Obj* result) { Tcl_SetObjResult(interp, result); };
  tclFuncPtrs = &tcl_operations;
}

}  // namespace cairn
