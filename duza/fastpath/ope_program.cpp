#include "duza/fastpath/ope_program.h"

#include <tcl.h>

namespace ObjectProcessing {
namespace {

const char* const kReachingOut[] = {"exec", "open", "socket", "file", "source", "load", "cd", "interp"};

// Hides the commands that reach out for as long as it lives.
class HiddenCommands {
 public:
  explicit HiddenCommands(Tcl_Interp* interp) : interp_(interp) {
    for (const char* name : kReachingOut) hidden_[count_++] = Tcl_HideCommand(interp_, name, name) == TCL_OK;
    Tcl_ResetResult(interp_);
  }
  ~HiddenCommands() {
    Tcl_Obj* result = Tcl_GetObjResult(interp_);
    Tcl_IncrRefCount(result);
    for (int i = 0; i < count_; ++i) {
      if (hidden_[i]) Tcl_ExposeCommand(interp_, kReachingOut[i], kReachingOut[i]);
    }
    Tcl_SetObjResult(interp_, result);
    Tcl_DecrRefCount(result);
  }
  HiddenCommands(const HiddenCommands&) = delete;
  HiddenCommands& operator=(const HiddenCommands&) = delete;

 private:
  Tcl_Interp* interp_;
  bool hidden_[sizeof kReachingOut / sizeof kReachingOut[0]] = {};
  int count_ = 0;
};

}  // namespace

const char* loadProgram(Tcl_Interp* interp, const HandleRegistry& registry, HandleKind kind, const char* text,
                        uint32_t* handle) {
  *handle = 0;
  if (!text) return "NULL Policy program";
  if (!*text) return "Policy program is 0 length, not installing";
  int code = TCL_OK;
  {
    HiddenCommands hidden(interp);
    code = Tcl_Eval(interp, text);
  }
  Tcl_Obj* result = Tcl_GetObjResult(interp);
  if (code == TCL_ERROR) return Tcl_GetString(result);
  if (code != TCL_OK && code != TCL_RETURN) return "TCL installation error";
  long number = 0;
  if (Tcl_GetLongFromObj(interp, result, &number) != TCL_OK) return "Can't find program";
  if (number == 0) return "result is NULL";
  // A number that names no live program of the kind is no program.
  if (!registry.find<void>(number, kind)) return "Can't find program";
  *handle = uint32_t(number);
  return nullptr;
}

}  // namespace ObjectProcessing
