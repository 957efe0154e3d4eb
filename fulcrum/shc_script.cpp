// The script probe "shcScript" (see shc_script.h and PROBES.md).
#include "fulcrum/shc_script.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_shell.h"
#include "fulcrum/shc_signals.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "utils/fmt.h"

namespace fulcrum {

namespace {

inline constexpr size_t kScriptFileMost = 64 * 1024;
inline constexpr size_t kTestErrorSize = 268, kTestErrorGroup = 8, kTestErrorText = 12;

// Milliseconds from now to `end` on Tcl's clock (the one its time limit
// reads), 0 when it passed.
int remainingMs(const Tcl_Time& end) {
  Tcl_Time now;
  Tcl_GetTime(&now);
  const long long ms = (end.sec - now.sec) * 1000LL + (end.usec - now.usec) / 1000;
  return int(std::max(0LL, ms));
}

int fail(Tcl_Interp* interp, const std::string& text) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), -1));
  return TCL_ERROR;
}

// "socket host port": a TCP client connection to an IPv4 address, made,
// read and written by the run's deadline.
int socketCommand(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  const auto& end = *static_cast<const Tcl_Time*>(data);
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "host port");
    return TCL_ERROR;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  int port = 0;
  if (inet_pton(AF_INET, Tcl_GetString(objv[1]), &to.sin_addr) != 1)
    return fail(interp, std::string("socket: not an IPv4 address: ") + Tcl_GetString(objv[1]));
  if (Tcl_GetIntFromObj(interp, objv[2], &port) != TCL_OK || port < 1 || port > 65535)
    return fail(interp, "socket: not a port");
  to.sin_port = htons(uint16_t(port));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(interp, "socket: no socket");
  int error = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    error = errno;
    pollfd p{fd, POLLOUT, 0};
    if (error == EINPROGRESS && ::poll(&p, 1, remainingMs(end)) == 1) {
      socklen_t length = sizeof error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    } else if (error == EINPROGRESS) {
      error = ETIMEDOUT;
    }
  }
  if (error != 0) {
    ::close(fd);
    return fail(interp, std::string("socket: couldn't open socket: ") + std::strerror(error));
  }
  // Blocking from here, every read and write bounded by the deadline.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const int ms = std::max(1, remainingMs(end));
  const timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  Tcl_Channel channel = Tcl_MakeTcpClientChannel(reinterpret_cast<ClientData>(intptr_t(fd)));
  Tcl_RegisterChannel(interp, channel);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(Tcl_GetChannelName(channel), -1));
  return TCL_OK;
}

void setVar(Tcl_Interp* interp, const char* name, const std::string& value) {
  Tcl_SetVar2Ex(interp, name, nullptr, Tcl_NewStringObj(value.c_str(), int(value.size())), TCL_GLOBAL_ONLY);
}

}  // namespace

ShcScriptRun shcRunScript(const std::string& script, const ShcScriptInput& input, uint32_t limitMs) {
  static std::once_flag found;
  std::call_once(found, [] { Tcl_FindExecutable(nullptr); });
  ShcScriptRun run;
  run.stateInfo = input.stateInfo;
  if (Tcl_CommandComplete(script.c_str()) == 0) {
    run.exitCode = kShcScriptSyntaxError;
    run.error = "the script is not complete";
    return run;
  }
  Tcl_Time end;
  Tcl_GetTime(&end);
  end.sec += long(limitMs / 1000);
  end.usec += long(limitMs % 1000) * 1000;
  if (end.usec >= 1000000) {
    end.sec += 1;
    end.usec -= 1000000;
  }
  Tcl_Interp* interp = Tcl_CreateInterp();
  Tcl_MakeSafe(interp);
  Tcl_CreateObjCommand(interp, "socket", socketCommand, &end, nullptr);
  setVar(interp, "shc_real_service_ip", input.ip);
  setVar(interp, "shc_real_service_port", std::to_string(input.port));
  for (int i = 0; i < 4; ++i) setVar(interp, ("shc_arg" + std::to_string(i + 1)).c_str(), input.args[i]);
  setVar(interp, "shc_state_info", input.stateInfo);
  setVar(interp, "shc_exit_code", "0");
  Tcl_LimitSetTime(interp, &end);
  Tcl_LimitSetGranularity(interp, TCL_LIMIT_TIME, 1);
  Tcl_LimitTypeSet(interp, TCL_LIMIT_TIME);
  const int rc = Tcl_EvalEx(interp, script.c_str(), int(script.size()), TCL_EVAL_GLOBAL);
  if (Tcl_LimitExceeded(interp) != 0) {
    run.exitCode = kShcScriptOutOfTime;
    run.error = "the script ran out of time";
  } else if (rc != TCL_OK && rc != TCL_RETURN) {
    run.exitCode = kShcScriptFailed;
    run.error = Tcl_GetStringResult(interp);
  } else {
    Tcl_Obj* code = Tcl_GetVar2Ex(interp, "shc_exit_code", nullptr, TCL_GLOBAL_ONLY);
    int value = kShcScriptFailed;
    if (code == nullptr || Tcl_GetIntFromObj(nullptr, code, &value) != TCL_OK) value = kShcScriptFailed;
    run.exitCode = value;
    if (const char* state = Tcl_GetVar2(interp, "shc_state_info", nullptr, TCL_GLOBAL_ONLY); state != nullptr)
      run.stateInfo = state;
  }
  Tcl_DeleteInterp(interp);
  Tcl_FinalizeThread();
  return run;
}

ShcScript::ShcScript() : ShcProbe(kShcTypeScript, "ShcScript") {}

void ShcScript::Initialize() {
  ShcProbe::Initialize();
  shc_initScriptInfoShellCmd(this);
}

void ShcScript::HandleSignal(ose::SIGNAL* sig) {
  shcTrace(kShcDbgRxWarn, "ShcScript::HandleSignal: unexpected signal %u from %08x freed\n",
           unsigned(ose::get32(sig, 0)), unsigned(ose::sender(&sig)));
  ose::free_buf(&sig);
}

// One target after the other, each under a slot of the scheduler: a run
// holds the process (parked on its worker thread) to its end.
void ShcScript::ProbeGroup(ShcProbeGroup& group) {
  const uint8_t* profile = ProfileOf(group);
  std::vector<ShcTarget*> waiting = CycleTargets(group);
  while (!waiting.empty())
    if (!StartGranted(waiting, [&](ShcTarget& t) { RunOn(group, t, profile); }))
      ose::delay(std::max(1u, shcEnv.waitDelay));
}

int32_t ShcScript::ScriptOf(const uint8_t* profile, std::string* script) const {
  const std::string file = shcProfileText(profile, kShcScriptFile, kShcText65);
  if (file.empty()) {
    *script = shcProfileText(profile, kShcProfileRequest, kShcProfileRequestWidth);
    return 0;
  }
  char directory[16] = {};
  if (shcFindScriptFile(file.c_str(), directory) == 0) return kShcScriptFileNotFound;
  const int fd = ose::open((std::string(directory) + file).c_str(), ose::EFS_O_RDONLY);
  if (fd < 0) return kShcScriptFileNotFound;
  char bytes[4096];
  script->clear();
  for (ssize_t n; script->size() < kScriptFileMost && (n = ose::read(fd, bytes, sizeof bytes)) > 0;)
    script->append(bytes, size_t(n));
  ose::close(fd);
  return 0;
}

void ShcScript::RunOn(const ShcProbeGroup& group, ShcTarget& target, const uint8_t* profile) {
  std::string script;
  ShcScriptRun run;
  run.exitCode = ScriptOf(profile, &script);
  const auto key = std::make_pair(group.id, target.realServiceId);
  if (run.exitCode == 0) {
    ShcScriptInput input;
    char ip[16];
    std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", target.address[0], target.address[1], target.address[2],
                  target.address[3]);
    input.ip = ip;
    input.port = target.port;
    for (size_t i = 0; i < 4; ++i) input.args[i] = shcProfileText(profile, kShcScriptArg1 + kShcText33 * i, kShcText33);
    input.stateInfo = stateInfo_[key];
    const uint32_t limitMs = std::max(1u, ose::get32(profile, kShcProfileInterval)) * 1000;
    run = ose::blocking([&] { return shcRunScript(script, input, limitMs); });
    stateInfo_[key] = run.stateInfo;
  } else {
    run.error = "the script file '" + shcProfileText(profile, kShcScriptFile, kShcText65) + "' is not found";
  }
  target.exitCode = run.exitCode;
  if (!run.error.empty()) {
    shcTrace(kShcDbgWarn, "ShcScript: sg %u %u.%u.%u.%u:%u exit code %d: %.200s\n", unsigned(group.id),
             target.address[0], target.address[1], target.address[2], target.address[3], unsigned(target.port),
             int(run.exitCode), run.error.c_str());
    if (group.id >= kShcTestGroupFirst) ReportTestError(group.id, run.error);
  }
  const uint32_t status = run.exitCode == 0                     ? kShcStatusUp
                          : run.exitCode == kShcScriptOutOfTime ? kShcStatusTimeout
                                                                : kShcStatusDown;
  Finish(target, status);
}

void ShcScript::ReportTestError(uint32_t group, const std::string& text) const {
  const auto results = ose::PROCESS(ose::get_envp(ose::current_process(), "HealthCheckResultsProcId"));
  if (results == 0) return;
  ose::SIGNAL* sig = ose::alloc(kTestErrorSize, SHC_SCRIPT_TEST_ERROR_SIG);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kTestErrorSize - 4);
  ose::put32(sig, kTestErrorGroup, group);
  ose::put_text(sig, kTestErrorText, kTestErrorSize - kTestErrorText, text.c_str());
  ose::send(&sig, results);
}

void ShcScript::PrintScriptServerHealthInfo() const {
  utils::fdprintf(1, "ShcScript (SCRIPT) process %08x\n", unsigned(ose::current_process()));
  for (const auto& [name, record] : profiles())
    utils::fdprintf(1, "  profile '%s' scriptFile '%s' scriptCommands '%s'\n", name.c_str(),
                    shcProfileText(record.data(), kShcScriptFile, kShcText65).c_str(),
                    shcProfileText(record.data(), kShcProfileRequest, kShcProfileRequestWidth).c_str());
  PrintServerCheckInfo();
}

void shcScriptEntry() {
  ShcScript probe;
  probe.Run();
}

}  // namespace fulcrum
