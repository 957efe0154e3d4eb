// The Tcl result of a session's failed line, the words of a Tcl command as
// a line, and the hooks of the CLI shell service.

#include "cairn/ami/ami_tcl.h"

namespace cairn {

ami_tcl_entries ami_tclEntries;
const cli_tcl_functions* tclFuncPtrs = nullptr;
int (*shCmd)(const char* text, const char* caller) = nullptr;

void ami_tclInterpError(Tcl_Interp* interp, const std::string& text) {
  if (!interp || !ami_tclEntries.newStringObj || !ami_tclEntries.setObjResult) return;
  ami_tclEntries.setObjResult(interp, ami_tclEntries.newStringObj(text.data(), int(text.size())));
}

void ami_appendTclWord(std::string& line, const std::string& word) {
  if (!line.empty()) line += ' ';
  const bool braced = word.empty() || word.find_first_of(" \"{") != std::string::npos;
  if (braced) line += '{';
  line += word;
  if (braced) line += '}';
}

}  // namespace cairn
