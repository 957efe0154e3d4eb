// The Tcl result of a session's failed line.

#include "cairn/ami/ami_tcl.h"

namespace cairn {

ami_tcl_entries ami_tclEntries;

void ami_tclInterpError(Tcl_Interp* interp, const std::string& text) {
  if (!interp || !ami_tclEntries.newStringObj || !ami_tclEntries.setObjResult) return;
  ami_tclEntries.setObjResult(interp, ami_tclEntries.newStringObj(text.data(), int(text.size())));
}

}  // namespace cairn
