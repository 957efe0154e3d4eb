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

  // Per group and real service, shc_state_info between runs.
  std::map<std::pair<uint32_t, uint32_t>, std::string> stateInfo_;
};

void shcScriptEntry();

}  // namespace fulcrum
