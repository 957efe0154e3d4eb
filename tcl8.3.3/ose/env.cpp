// The process environment table and the platform values.
#include <cstring>

#include "layer.h"
#include "ose/ose.h"
#include "tcl_ose/tcl_ose.h"

namespace tcl_ose {
namespace {

std::vector<std::string> g_environ;

// The OS's own bookkeeping, never shown to a script.
bool isHidden(const std::string& name) { return name == "ose_errno" || name == "ose_heap" || name == "efs_flib_vars"; }

void setEnviron(ose::PROCESS self, const std::string& name) {
  if (isHidden(name) || int(g_environ.size()) >= kEnvironEntries - 1) return;
  char* value = ose::get_env(self, name.c_str());
  if (!value) return;
  g_environ.push_back(name + "=" + value);
  ose::free_buf(&value);
}

// The value of `name` in the table, or null.
const char* environValue(const char* name) {
  int length = 0;
  const int index = TclpFindVariable(name, &length);
  return index < 0 ? nullptr : g_environ[size_t(index)].c_str() + length;
}

}  // namespace

void oseSetupEnv() {
  g_environ.clear();
  const ose::PROCESS self = ose::current_process();
  for (const std::string& name : ose::get_env_list(self)) setEnviron(self, name);
}

const std::vector<std::string>& environTable() { return g_environ; }

int TclpFindVariable(const char* name, int* length) {
  const size_t n = std::strlen(name);
  for (size_t i = 0; i < g_environ.size(); ++i) {
    const std::string& entry = g_environ[i];
    if (entry.size() > n && entry.compare(0, n, name) == 0 && entry[n] == '=') {
      *length = int(n + 1);
      return int(i);
    }
  }
  return -1;
}

void setPlatformValues(Tcl_Interp* interp) {
  Tcl_SetVar2(interp, "tclDefaultLibrary", nullptr, kDefaultLibrary, TCL_GLOBAL_ONLY);
  Tcl_SetVar2(interp, "tcl_pkgPath", nullptr, kPkgPath, TCL_GLOBAL_ONLY);
  struct Element {
    const char* name;
    const char* value;
  };
  const char* user = environValue("USER");
  if (!user) user = environValue("LOGNAME");
  const Element platform[] = {{"platform", "ose"}, {"os", "ose"},  {"osVersion", "4.4"},
                              {"machine", "ppc"},  {"cpu", "750"}, {"user", user ? user : "kos"}};
  for (const Element& e : platform) Tcl_SetVar2(interp, "tcl_platform", e.name, e.value, TCL_GLOBAL_ONLY);
}

// The interpreter's env array becomes a plain array of the table: unsetting
// it first removes Tcl's link to the Linux process's environment, which the
// module's other processes share.
void setEnvArray(Tcl_Interp* interp) {
  Tcl_UnsetVar2(interp, "env", nullptr, TCL_GLOBAL_ONLY);
  for (const std::string& entry : g_environ) {
    const size_t eq = entry.find('=');
    Tcl_SetVar2(interp, "env", entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, TCL_GLOBAL_ONLY);
  }
  if (g_environ.empty()) Tcl_Eval(interp, "array set ::env {}");
}

}  // namespace tcl_ose
