// What the interpreter needs of the Tcl shell that drives its sessions.
//
// The interpreter does not link Tcl: the load module that runs the shell
// (the CLI shell service) links it and makes its entry points known here
// (`ami_linkTcl`, "cairn/ami/tcl_link.h"). Until it does, the interpreter
// sets no Tcl result.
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

// The eight Tcl library operations the built-ins redo and import evaluate
// command lines with, in this order; `ami_linkTcl` points tclFuncPtrs at
// Tcl's (null in every other load module).
struct cli_tcl_functions {
  Tcl_Obj* (*newObj)();
  void (*incrRefCount)(Tcl_Obj* object);
  void (*decrRefCount)(Tcl_Obj* object);
  void (*setStringObj)(Tcl_Obj* object, const char* bytes, int length);
  int (*commandComplete)(Tcl_Obj* script);  // a complete script: not 0
  int (*recordAndEvalObj)(Tcl_Interp* interp, Tcl_Obj* script, int flags);
  const char* (*getVar)(Tcl_Interp* interp, const char* name, int flags);
  int (*getInt)(Tcl_Interp* interp, const char* text, int* value);
};
extern const cli_tcl_functions* tclFuncPtrs;

// The operating system's shell: runs a command line for the caller
// named; 0 when it succeeded. Installed by the CLI shell service; null:
// none.
extern int (*shCmd)(const char* text, const char* caller);

// Sets the interpreter's result to the text, when the entry points are
// known and there is an interpreter.
void ami_tclInterpError(Tcl_Interp* interp, const std::string& text);

// Appends a word of a Tcl command to a command line for the session, after
// a blank when the line has words, so that the session reads it back as
// that one word: in braces when it is empty or holds a blank, a double
// quote or an opening brace (a closing brace alone is a plain character to
// the session, and would end the braces early).
void ami_appendTclWord(std::string& line, const std::string& word);

}  // namespace cairn
