// What the interpreter needs of the Tcl shell that drives its sessions.
//
// The interpreter does not link Tcl: the load module that runs the shell
// (the CLI shell service) links it and makes its entry points known here.
// Until it does, the interpreter sets no Tcl result.
#pragma once

#include <string>

struct Tcl_Interp;
struct Tcl_Obj;

namespace cairn {

// Tcl's entry points for making a string object and setting it as an
// interpreter's result (Tcl_NewStringObj, Tcl_SetObjResult); null: unknown.
struct ami_tcl_entries {
  Tcl_Obj* (*newStringObj)(const char* bytes, int length) = nullptr;
  void (*setObjResult)(Tcl_Interp* interp, Tcl_Obj* result) = nullptr;
};
extern ami_tcl_entries ami_tclEntries;

// Sets the interpreter's result to the text, when the entry points are
// known and there is an interpreter.
void ami_tclInterpError(Tcl_Interp* interp, const std::string& text);

}  // namespace cairn
