// The shell of one login: a safe Tcl interpreter over a CLI session.

#include "cli/tcl_shell.h"

#include <tcl.h>

#include <cerrno>
#include <string>

#include "cairn/ami/ami.h"
#include "cairn/ami/ami_shell.h"
#include "cairn/ami/ami_tcl.h"
#include "cairn/ami/tcl_link.h"
#include "cairn/ami/tcl_nesting.h"
#include "tcl_guard.h"

namespace cli {

namespace {

using cairn::ami;

// What Tcl has to do after the session ran a line (ami_ProcessCmd).
constexpr int kEmptyResult = 999, kCtrlC = 10;
constexpr int kFailedStates = 20;  // a command state from here on is a failure

ami& session_of(ClientData data) { return *static_cast<ami*>(data); }

// A CLI command line run by the session, its outcome as Tcl's.
int run_cli_line(ami& session, Tcl_Interp* interp, const std::string& line, int readType) {
  Tcl_ResetResult(interp);
  int state = 0;
  switch (cairn::ami_ProcessCmd(&session, line.c_str(), readType, 0, &state)) {
    case kEmptyResult: return TCL_RETURN;
    case kCtrlC: return TCL_BREAK;
    default: break;
  }
  if (const char* got = cairn::ami_wasThereAGet(&session)) Tcl_SetObjResult(interp, Tcl_NewStringObj(got, -1));
  return state >= kFailedStates ? TCL_ERROR : TCL_OK;
}

// A word Tcl does not know, inside a script: the session runs the words.
int unknown_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  std::string line;
  for (int i = 1; i < objc; ++i) cairn::ami_appendTclWord(line, Tcl_GetString(objv[i]));
  const int code = run_cli_line(session_of(data), interp, line, 2);
  return code == TCL_RETURN ? TCL_OK : code;
}

// puts ?-nonewline? ?stdout|stderr? text, through the session's pager.
int puts_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  int at = 1;
  const bool newline = !(objc > 2 && std::string(Tcl_GetString(objv[1])) == "-nonewline");
  if (!newline) ++at;
  if (objc - at == 2) {
    const std::string channel = Tcl_GetString(objv[at]);
    if (channel != "stdout" && channel != "stderr") {
      Tcl_SetObjResult(interp, Tcl_ObjPrintf("can not find channel named \"%s\"", channel.c_str()));
      return TCL_ERROR;
    }
    ++at;
  }
  if (objc - at != 1) {
    Tcl_WrongNumArgs(interp, 1, objv, "?-nonewline? ?channelId? string");
    return TCL_ERROR;
  }
  std::string text = Tcl_GetString(objv[at]);
  if (newline) text += "\n";
  cairn::ami_printOut(&session_of(data), text.c_str());
  return TCL_OK;
}

// The interpreter's own proc, which the check below stands before.
struct proc_check {
  ami* session;
  Tcl_ObjCmdProc* proc;
  ClientData procData;
};

int proc_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto& check = *static_cast<proc_check*>(data);
  if (objc > 1 && cairn::ami_isProcConflicting(check.session, Tcl_GetString(objv[1]))) {
    Tcl_SetObjResult(
        interp, Tcl_ObjPrintf("\"%s\" is a reserved word of the CLI: choose another name", Tcl_GetString(objv[1])));
    return TCL_ERROR;
  }
  return check.proc(check.procData, interp, objc, objv);
}

void free_proc_check(ClientData data) { delete static_cast<proc_check*>(data); }

// Tcl code that runs long asks the terminal for a Ctrl-C about this often
// (its milliseconds of running: the other processes of the module, the
// terminal's own server among them, get their turns meanwhile): the interpreter's time limit falls due,
// and its handler moves it on unless the operator typed Ctrl-C.
constexpr long kCtrlCPollMs = 20;

void limit_from_now(Tcl_Interp* interp) {
  Tcl_Time at;
  Tcl_GetTime(&at);
  at.usec += kCtrlCPollMs * 1000;
  at.sec += at.usec / 1000000;
  at.usec %= 1000000;
  Tcl_LimitSetTime(interp, &at);
}

void poll_ctrl_c(ClientData data, Tcl_Interp* interp) {
  auto& shell = *static_cast<tcl_shell*>(data);
  if (shell.session().ctrlCTyped()) {
    shell.interrupt();  // the limit stays exceeded: the code ends
    return;
  }
  limit_from_now(interp);
}

// Whether the line's first word names a Tcl command.
bool is_tcl(Tcl_Interp* interp, const std::string& line) {
  const size_t from = line.find_first_not_of(" \t");
  if (from == std::string::npos) return false;
  const size_t to = line.find_first_of(" \t;", from);
  const std::string word = line.substr(from, to == std::string::npos ? std::string::npos : to - from);
  Tcl_CmdInfo info;
  return word != "unknown" && Tcl_GetCommandInfo(interp, word.c_str(), &info);
}

}  // namespace

tcl_shell::tcl_shell(ami& session) : session_(session), interp_(Tcl_CreateInterp()) {
  cairn::ami_linkTcl();
  Tcl_MakeSafe(interp_);
  guard_interpreter(interp_);
  cairn::ami_setTclamiInterp(&session_, interp_);
  Tcl_CreateObjCommand(interp_, "unknown", unknown_command, &session_, nullptr);
  Tcl_CreateObjCommand(interp_, "puts", puts_command, &session_, nullptr);
  Tcl_CmdInfo proc;
  Tcl_GetCommandInfo(interp_, "proc", &proc);
  Tcl_CreateObjCommand(interp_, "proc", proc_command, new proc_check{&session_, proc.objProc, proc.objClientData},
                       free_proc_check);
  Tcl_LimitAddHandler(interp_, TCL_LIMIT_TIME, poll_ctrl_c, this, nullptr);
}

// The entry points stay known after the shell: other sessions of the
// module may still run theirs.
tcl_shell::~tcl_shell() {
  cairn::ami_setTclamiInterp(&session_, nullptr);
  Tcl_DeleteInterp(interp_);
  if (owned_) cairn::ami_Cleanup(&session_);
}

std::unique_ptr<tcl_shell> tcl_shell::forLogin() {
  ami* session = nullptr;
  if (cairn::ami_Init(&session) != 0) return nullptr;
  // The terminal server's end reaches the session's input wait, which ends
  // the process.
  cairn::attach_to_confm(session);
  // A vSwitch profile's login enters the mode of its vSwitch's row, whose
  // number the session's requests then carry; what stopped it is told now,
  // not after the first line.
  session->report_errors(session->findVsName());
  // A login starts in its top mode, where "exit" ends it: the vSwitch
  // directory for the vSwitch profiles and the logins to a vSwitch.
  session->dir_end();
  auto shell = std::make_unique<tcl_shell>(*session);
  shell->owned_ = true;
  return shell;
}

int tcl_shell::runTcl(const std::string& line) {
  if (!cairn::tcl_script_fits(line)) {
    Tcl_SetObjResult(interp_, Tcl_NewStringObj(cairn::kTclTooDeep, -1));
    return TCL_ERROR;
  }
  interrupted_ = false;
  limit_from_now(interp_);
  Tcl_LimitTypeSet(interp_, TCL_LIMIT_TIME);
  const int code = Tcl_RecordAndEval(interp_, line.c_str(), 0);
  Tcl_LimitTypeReset(interp_, TCL_LIMIT_TIME);
  if (!interrupted_) return code;
  Tcl_ResetResult(interp_);
  return TCL_BREAK;
}

int tcl_shell::runLine(const std::string& line, int readType) {
  if (readType != 2) return run_cli_line(session_, interp_, line, readType);
  const int code = is_tcl(interp_, line) ? runTcl(line) : run_cli_line(session_, interp_, line, readType);
  // As an interactive Tcl shell does: a CLI line that failed has its
  // messages as its result.
  std::string result = Tcl_GetStringResult(interp_);
  if (result.empty()) return code;
  if (result.back() != '\n') result += '\n';
  cairn::ami_printOut(&session_, result.c_str());
  return code;
}

int tcl_shell::run() {
  std::string script;
  int kind = 0;
  char* line = nullptr;
  while (!cairn::ami_isQuitFlag(&session_)) {
    kind = cairn::ami_GetInput(&session_, &line, kind, !script.empty());
    if (kind == -EIO) {  // Ctrl-C at the prompt: the lines of a script typed so far go
      script.clear();
      kind = 0;
      continue;
    }
    if (kind < 0) {
      std::free(line);
      return kind;
    }
    if (kind == 0 || !line) continue;
    if (cairn::ami_isHelp(kind)) {
      run_cli_line(session_, interp_, line, kind);
      continue;
    }
    cairn::ami_newLine(&session_);
    // The editor keeps a command's earlier lines in its line.
    script = line;
    // Tcl's parser would read it on this process's stack without bound,
    // also to tell whether it is complete.
    if (!cairn::tcl_script_fits(script)) {
      cairn::ami_printOut(&session_, (std::string(cairn::kTclTooDeep) + "\n").c_str());
      script.clear();
      if (session_.rl) session_.rl->erase();  // the next line starts anew
      continue;
    }
    if (!Tcl_CommandComplete(script.c_str())) continue;
    cairn::ami_addHistory(&session_, kind, script.c_str());
    runLine(script);
    script.clear();
  }
  std::free(line);
  return 0;
}

}  // namespace cli
