// Tcl 8.6 made known to the interpreter, for the programs that link Tcl:
// the CLI shell service, and the tests' and test modules' interpreters.
#pragma once

namespace cairn {

// Points ami_tclEntries and tclFuncPtrs (ami_tcl.h) at Tcl 8.6's own entry
// points; they stay known for the program's life.
void ami_linkTcl();

}  // namespace cairn
