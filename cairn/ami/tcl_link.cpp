// Tcl 8.6 made known to the interpreter.

#include "cairn/ami/tcl_link.h"

#include <tcl.h>

#include "cairn/ami/ami_tcl.h"

namespace cairn {

namespace {

// Tcl 8.6 holds no public test of a complete script object: the test of
// its string stands for it.
const cli_tcl_functions tcl_operations{
    .newObj = [] { return Tcl_NewObj(); },
    .incrRefCount = [](Tcl_Obj* o) { Tcl_IncrRefCount(o); },
    .decrRefCount = [](Tcl_Obj* o) { Tcl_DecrRefCount(o); },
    .setStringObj = [](Tcl_Obj* o, const char* bytes, int length) { Tcl_SetStringObj(o, bytes, length); },
    .commandComplete = [](Tcl_Obj* script) { return Tcl_CommandComplete(Tcl_GetString(script)); },
    .recordAndEvalObj = [](Tcl_Interp* interp, Tcl_Obj* script,
                           int flags) { return Tcl_RecordAndEvalObj(interp, script, flags); },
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
