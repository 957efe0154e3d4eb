// The policy engine's debug shell: lines of Tcl from the calling process's
// standard input evaluated in the engine's interpreter, the results on its
// standard output.
#pragma once

struct Tcl_Interp;

namespace ObjectProcessing {

// Runs the shell until "quit" or "exit" (the first four characters of a
// line) or the end of the input ("gets failed quitting").
void Shell(Tcl_Interp* interp);

}  // namespace ObjectProcessing
