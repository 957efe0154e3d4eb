// The script probe "shcScript" (see shc_script.h and PROBES.md).
#include "fulcrum/shc_script.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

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

namespace {

Tcl_Interp* makeInterp(Tcl_Time* end) {
  static std::once_flag found;
  std::call_once(found, [] { Tcl_FindExecutable(nullptr); });
  Tcl_Interp* interp = Tcl_CreateInterp();
  Tcl_MakeSafe(interp);
  Tcl_CreateObjCommand(interp, "socket", socketCommand, end, nullptr);
  return interp;
}

// The run's variables and its deadline `limitMs` from now.
void armRun(Tcl_Interp* interp, Tcl_Time* end, const ShcScriptInput& input, uint32_t limitMs) {
  Tcl_GetTime(end);
  end->sec += long(limitMs / 1000);
  end->usec += long(limitMs % 1000) * 1000;
  if (end->usec >= 1000000) {
    end->sec += 1;
    end->usec -= 1000000;
  }
  setVar(interp, "shc_real_service_ip", input.ip);
  setVar(interp, "shc_real_service_port", std::to_string(input.port));
  for (int i = 0; i < 4; ++i) setVar(interp, ("shc_arg" + std::to_string(i + 1)).c_str(), input.args[i]);
  setVar(interp, "shc_state_info", input.stateInfo);
  setVar(interp, "shc_exit_code", "0");
  Tcl_LimitSetTime(interp, end);
  Tcl_LimitSetGranularity(interp, TCL_LIMIT_TIME, 1);
  Tcl_LimitTypeSet(interp, TCL_LIMIT_TIME);
}

ShcScriptRun evaluate(Tcl_Interp* interp, const std::string& script, const ShcScriptInput& input) {
  ShcScriptRun run;
  run.stateInfo = input.stateInfo;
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
  return run;
}

ShcScriptRun incomplete() {
  ShcScriptRun run;
  run.exitCode = kShcScriptSyntaxError;
  run.error = "the script is not complete";
  return run;
}

// --- The runner: a child process of the probe that runs the scripts sent to
// it, in an address space bounded to kScriptMemoryMost beyond what the probe
// had, so that a script allocating without end ends the child and not the
// probe (Tcl ends the process when an allocation fails). Jobs and answers
// travel on a socket pair as length-prefixed texts.

inline constexpr uint64_t kScriptMemoryMost = 256ull << 20;
inline constexpr uint32_t kRunnerSlackMs = 500;  // beyond the limit, for the answer to come
inline constexpr uint32_t kRunnerTextMost = 1u << 20;

bool writeAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Reads exactly `length` bytes by `deadlineMs` on the monotonic clock (-1:
// no deadline): false on an end, an error or the deadline.
bool readAll(int fd, char* into, size_t length, int64_t deadlineMs) {
  for (size_t done = 0; done < length;) {
    if (deadlineMs >= 0) {
      const int64_t left = deadlineMs - ShcScriptRunner::NowMs();
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, int(left)) != 1) return false;
    }
    const ssize_t n = ::recv(fd, into + done, length - done, 0);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

void putText(std::string* out, const std::string& text) {
  const uint32_t length = htonl(uint32_t(text.size()));
  out->append(reinterpret_cast<const char*>(&length), 4);
  out->append(text);
}

bool getText(int fd, std::string* text, int64_t deadlineMs) {
  uint32_t length = 0;
  if (!readAll(fd, reinterpret_cast<char*>(&length), 4, deadlineMs)) return false;
  length = ntohl(length);
  if (length > kRunnerTextMost) return false;
  text->resize(length);
  return length == 0 || readAll(fd, text->data(), length, deadlineMs);
}

// The address space the process has now, in bytes (0 when unknown).
uint64_t addressSpace() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  return n > 0 ? std::strtoull(text, nullptr, 10) * uint64_t(::sysconf(_SC_PAGESIZE)) : 0;
}

// The child's loop: a job is the script, the run's variables, its limit and
// whether the interpreter is kept for the next job; the answer is the exit
// code, shc_state_info and the error text.
//
// A child whose probe was killed hears from it no more: it ends once no job
// came for two of its intervals and 5 s.
[[noreturn]] void serveRuns(int fd) {
  Tcl_Interp* kept = nullptr;
  Tcl_Time end;
  for (uint32_t limitMs = 0;;) {
    const int64_t idle = ShcScriptRunner::NowMs() + 2 * int64_t(limitMs) + 5000;
    std::string script, fields[8];
    if (!getText(fd, &script, idle)) ::_exit(0);
    for (std::string& f : fields)
      if (!getText(fd, &f, idle)) ::_exit(0);
    ShcScriptInput input;
    input.ip = fields[0];
    input.port = uint16_t(std::strtoul(fields[1].c_str(), nullptr, 10));
    for (int i = 0; i < 4; ++i) input.args[i] = fields[2 + i];
    input.stateInfo = fields[6];
    limitMs = uint32_t(std::strtoul(fields[7].c_str(), nullptr, 10));
    const bool keep = !script.empty() && script[0] == 'k';
    script.erase(0, 1);
    Tcl_Interp* interp = kept != nullptr ? kept : makeInterp(&end);
    armRun(interp, &end, input, limitMs);
    const ShcScriptRun run = evaluate(interp, script, input);
    // An interpreter stopped by its limit stays stopped: the next run has
    // a new one.
    kept = keep && run.exitCode != kShcScriptOutOfTime ? interp : nullptr;
    if (kept == nullptr) Tcl_DeleteInterp(interp);
    std::string answer;
    putText(&answer, std::to_string(run.exitCode));
    putText(&answer, run.stateInfo);
    putText(&answer, run.error);
    if (!writeAll(fd, answer)) ::_exit(0);
  }
}

}  // namespace

ShcScriptRun shcRunScript(const std::string& script, const ShcScriptInput& input, uint32_t limitMs) {
  if (Tcl_CommandComplete(script.c_str()) == 0) return incomplete();
  Tcl_Time end;
  Tcl_Interp* interp = makeInterp(&end);
  armRun(interp, &end, input, limitMs);
  ShcScriptRun run = evaluate(interp, script, input);
  Tcl_DeleteInterp(interp);
  Tcl_FinalizeThread();
  return run;
}

int64_t ShcScriptRunner::NowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

ShcScriptRunner::~ShcScriptRunner() { Stop(); }

bool ShcScriptRunner::Start() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  const uint64_t most = addressSpace() + kScriptMemoryMost;
  pid_ = ::fork();
  if (pid_ == 0) {
    // The child holds none of the probe's other descriptors: a connection
    // the probe closes is not kept open by a kept child.
    if (::dup2(ends[1], 3) != 3 || ::close_range(4, ~0u, 0) != 0) ::_exit(1);
    const rlimit bound{rlim_t(most), rlim_t(most)};
    if (most == kScriptMemoryMost || ::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(1);
    serveRuns(3);
  }
  ::close(ends[1]);
  if (pid_ < 0) {
    ::close(ends[0]);
    pid_ = 0;
    return false;
  }
  fd_ = ends[0];
  return true;
}

void ShcScriptRunner::Stop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

ShcScriptRun ShcScriptRunner::Run(const std::string& script, const ShcScriptInput& input, uint32_t limitMs, bool keep) {
  if (Tcl_CommandComplete(script.c_str()) == 0) return incomplete();
  ShcScriptRun run;
  run.stateInfo = input.stateInfo;
  run.exitCode = kShcScriptFailed;
  // A kept child that ended while idle (its probe suspended) is made anew.
  if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
    pid_ = 0;
    Stop();
  }
  if (fd_ < 0 && !Start()) {
    run.error = "the script's process could not be made";
    return run;
  }
  std::string job;
  putText(&job, (keep ? "k" : "-") + script);
  for (const std::string& f : {input.ip, std::to_string(input.port), input.args[0], input.args[1], input.args[2],
                               input.args[3], input.stateInfo, std::to_string(limitMs)})
    putText(&job, f);
  const int64_t deadline = NowMs() + limitMs + kRunnerSlackMs;
  std::string code, state, error;
  if (!writeAll(fd_, job) || !getText(fd_, &code, deadline) || !getText(fd_, &state, deadline) ||
      !getText(fd_, &error, deadline)) {
    const bool late = NowMs() >= deadline;
    Stop();
    run.exitCode = late ? kShcScriptOutOfTime : kShcScriptFailed;
    run.error = late ? "the script ran out of time" : "the script's process ended (out of memory?)";
    return run;
  }
  run.exitCode = int32_t(std::strtol(code.c_str(), nullptr, 10));
  run.stateInfo = state;
  run.error = error;
  if (!keep) Stop();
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
  EndIdleRunners();
  const uint8_t* profile = ProfileOf(group);
  std::vector<ShcTarget*> waiting = CycleTargets(group);
  while (!waiting.empty())
    if (!StartGranted(waiting, [&](ShcTarget& t) { RunOn(group, t, profile); }))
      ose::delay(std::max(1u, shcEnv.waitDelay));
}

// Kept runners end when the debug mode goes, or their target or group did.
void ShcScript::EndIdleRunners() {
  const bool keep = (shcEnv.scriptDebugMode & kShcScriptKeepInterp) != 0;
  std::vector<std::pair<uint32_t, uint32_t>> ended;
  for (const auto& [key, runner] : runners_) {
    const auto group = groups_.find(key.first);
    const bool targeted =
        group != groups_.end() && std::any_of(group->second.targets.begin(), group->second.targets.end(),
                                              [&](const ShcTarget& t) { return t.realServiceId == key.second; });
    if (!keep || !targeted) ended.push_back(key);
  }
  if (ended.empty()) return;
  ose::blocking([&] {
    for (const auto& key : ended) runners_.erase(key);
  });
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
    const bool keep = (shcEnv.scriptDebugMode & kShcScriptKeepInterp) != 0;
    run = ose::blocking([&] {
      ShcScriptRunner once;
      return (keep ? runners_[key] : once).Run(script, input, limitMs, keep);
    });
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
  utils::fdprintf(1, "ShcScript (SCRIPT) process %08x kept interpreters %u\n", unsigned(ose::current_process()),
                  unsigned(runners_.size()));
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
