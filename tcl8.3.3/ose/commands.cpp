// The commands the OS shapes: it has no child processes, so exec and
// command pipelines fail before anything starts, pid names the OS process,
// and child interpreters get the same commands.
#include <cerrno>
#include <cstring>
#include <memory>

#include "layer.h"
#include "ose/ose.h"
#include "tcl_ose/tcl_ose.h"

namespace tcl_ose {
namespace {

// The interpreter's own open and pid, which the layer's commands hand over to.
struct Originals {
  Tcl_CmdInfo open;
  Tcl_CmdInfo pid;
  Tcl_CmdInfo interp;
};

void freeOriginals(ClientData data, Tcl_Interp*) { delete static_cast<Originals*>(data); }

// What creating a pipe reports on this OS.
int noPipe(Tcl_Interp* interp) {
  Tcl_SetErrno(ENOSYS);
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't create pipe: %s", Tcl_PosixError(interp)));
  return TCL_ERROR;
}

int execCommand(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[]) { return noPipe(interp); }

int callOriginal(const Tcl_CmdInfo& info, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  return info.objProc(info.objClientData, interp, objc, objv);
}

int openCommand(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc > 1 && Tcl_GetString(objv[1])[0] == '|') return noPipe(interp);
  return callOriginal(static_cast<Originals*>(data)->open, interp, objc, objv);
}

int pidCommand(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 1) return callOriginal(static_cast<Originals*>(data)->pid, interp, objc, objv);
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(Tcl_WideInt(ose::current_process())));
  return TCL_OK;
}

// A child interpreter gets the layer too, so that it cannot reach what its
// parent cannot; a safe one has none of those commands and gets none.
int interpCommand(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  const int code = callOriginal(static_cast<Originals*>(data)->interp, interp, objc, objv);
  if (code != TCL_OK || objc < 2 || std::strcmp(Tcl_GetString(objv[1]), "create") != 0) return code;
  Tcl_Interp* child = Tcl_GetChild(interp, Tcl_GetStringResult(interp));
  if (child && !Tcl_IsSafe(child)) TclpSetVariables(child);
  return code;
}

}  // namespace

void installCommands(Tcl_Interp* interp) {
  auto originals = std::make_unique<Originals>();
  Tcl_GetCommandInfo(interp, "open", &originals->open);
  Tcl_GetCommandInfo(interp, "pid", &originals->pid);
  Tcl_GetCommandInfo(interp, "interp", &originals->interp);
  Originals* kept = originals.release();
  Tcl_CallWhenDeleted(interp, freeOriginals, kept);
  Tcl_CreateObjCommand(interp, "exec", execCommand, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "open", openCommand, kept, nullptr);
  Tcl_CreateObjCommand(interp, "pid", pidCommand, kept, nullptr);
  Tcl_CreateObjCommand(interp, "socket", socketCommand, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "interp", interpCommand, kept, nullptr);
}

void TclpInitPlatform() {
  oseSetupEnv();
  static const bool hooked = [] {
    registerFilesystem();
    setNotifier();
    setStdChannels();
    return true;
  }();
  (void)hooked;
}

void TclpSetVariables(Tcl_Interp* interp) {
  setPlatformValues(interp);
  setEnvArray(interp);
  installCommands(interp);
}

void Tcl_OseInit(Tcl_Interp* interp) {
  TclpInitPlatform();
  TclpSetVariables(interp);
}

}  // namespace tcl_ose
