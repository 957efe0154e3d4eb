// The script probe "shcScript" (see PROBES.md): per target and cycle a Tcl
// script in a safe interpreter on a worker thread, limited to the profile's
// interval, its exit code read back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "fulcrum/shc_probe.h"

namespace fulcrum {

// The exit codes of runs that did not end by the script.
inline constexpr int32_t kShcScriptFailed = 1;         // the script raised an error
inline constexpr int32_t kShcScriptOutOfTime = -2;     // `ScriptStatus` scriptOK
inline constexpr int32_t kShcScriptSyntaxError = -3;   // `ScriptStatus` syntaxError
inline constexpr int32_t kShcScriptFileNotFound = -4;  // `ScriptStatus` scriptFileNotFound
inline constexpr uint32_t kShcTestGroupFirst = 0x40000000;

// What one run gives back.
struct ShcScriptRun {
  int32_t exitCode = 0;
  std::string stateInfo;  // shc_state_info at the end
  std::string error;      // the script's error text, when it raised one
};

// The variables of one run.
struct ShcScriptInput {
  std::string ip;
  uint16_t port = 0;
  std::string args[4];
  std::string stateInfo;
};

// Runs `script` in a fresh safe interpreter in the calling thread, stopped
// `limitMs` after it began. Makes no kernel call: a worker thread's work.
ShcScriptRun shcRunScript(const std::string& script, const ShcScriptInput& input, uint32_t limitMs);

// scriptDebugMode's bit: each target's interpreter, and the process it runs
// in, is kept from one run to the next.
inline constexpr uint32_t kShcScriptKeepInterp = 0x01;

// A child process of the probe that runs scripts, one at a time, in an
// address space bounded beyond the probe's own (a script that allocates
// without end ends it, not the probe), its interpreter kept between runs on
// request. Its calls fork, wait and read: a worker thread's work.
class ShcScriptRunner {
 public:
  ShcScriptRunner() = default;
  ~ShcScriptRunner();
  ShcScriptRunner(const ShcScriptRunner&) = delete;
  ShcScriptRunner& operator=(const ShcScriptRunner&) = delete;
  // One run, as shcRunScript, in the child (made first when there is none):
  // a child that has not answered `limitMs` and a slack after the start is
  // ended (out of time), as is one that died (a failure). With `keep` the
  // child and its interpreter stay for the next run, else the child ends.
  ShcScriptRun Run(const std::string& script, const ShcScriptInput& input, uint32_t limitMs, bool keep);
  bool running() const { return pid_ > 0; }
  static int64_t NowMs();

 private:
  bool Start();
  void Stop();

  int pid_ = 0;
  int fd_ = -1;
};

class ShcScript : public ShcProbe {
 public:
  ShcScript();
  // Also registers the method's print command.
  void Initialize() override;
  void HandleSignal(ose::SIGNAL* sig) override;
  void PrintScriptServerHealthInfo() const;
  void PrintServerHealthInfo() const override { PrintScriptServerHealthInfo(); }

 protected:
  void ProbeGroup(ShcProbeGroup& group) override;

 private:
  void RunOn(const ShcProbeGroup& group, ShcTarget& target, const uint8_t* profile);
  // The script of the profile, or the exit code that stops it.
  int32_t ScriptOf(const uint8_t* profile, std::string* script) const;
  void ReportTestError(uint32_t group, const std::string& text) const;
  void EndIdleRunners();

  // Per group and real service, shc_state_info between runs.
  std::map<std::pair<uint32_t, uint32_t>, std::string> stateInfo_;
  // Per group and real service, the runner kept in the debug mode.
  std::map<std::pair<uint32_t, uint32_t>, ShcScriptRunner> runners_;
};

void shcScriptEntry();

}  // namespace fulcrum
