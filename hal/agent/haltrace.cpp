// The agent's trace.

#include "hal/agent/haltrace.h"

#include <cstring>
#include <new>

#include "loadmod/heap/heap.h"
#include "loadmod/runtime.h"
#include "ose/kernel.h"
#include "utils/dbg.h"
#include "utils/fmt.h"

namespace hal {
namespace {

// The process variable that names a process's control block.
constexpr char kControlVariable[] = "HALTRACE_CB";

HalTraceControl& module_control() {
  static HalTraceControl control;
  return control;
}

const loadmod::ModuleStateForgetter forget_control([] { module_control() = HalTraceControl{}; });

// The message of a call that passes the filter, formatted into the control
// block (cut to its buffer); null for one that does not.
const char* traced(HalTraceControl& c, uint32_t component, uint32_t level, const char* format, va_list args) {
  if (component >= kHalTraceComponents || level >= kHalTraceLevels || !(c.masks[level] >> component & 1))
    return nullptr;
  utils::vsnprintf(c.message, sizeof c.message, format, args);
  return c.message;
}

}  // namespace

HalTraceControl& haltrace_control() {
  if (ose::in_process())
    if (ose::OSADDRESS own = ose::get_envp(ose::current_process(), kControlVariable))
      return *reinterpret_cast<HalTraceControl*>(own);
  return module_control();
}

bool haltrace_own_control() {
  void* memory = loadmod::malloc(sizeof(HalTraceControl));
  if (!memory) return false;
  auto* control = new (memory) HalTraceControl();
  return ose::set_envp(ose::current_process(), kControlVariable, reinterpret_cast<ose::OSADDRESS>(control));
}

void haltrace_share(ose::PROCESS other) {
  if (ose::OSADDRESS own = ose::get_envp(ose::current_process(), kControlVariable))
    ose::set_envp(other, kControlVariable, own);
}

const char* haltrace_truncate_path(const char* file) {
  if (!file || !*file) return file;
  const char* last = std::strrchr(file + 1, '/');
  return last ? last + 1 : file;
}

const char* haltrace_component_name(uint32_t component) {
  static const char* const kNames[kHalTraceComponents] = {
      "MISC",   "AGENT",     "UTIL",  "SUPPORT",   "HW",     "SM",      "SM_VIPR", "SM_DIAG", "SM_DBG",
      "SM_ETH", "SM_CORRAL", "SM_TS", "SM_POLICY", "SM_MID", "SM_VLAN", "SM_L2AM", "SM_TM",   "SM_LAG"};
  return component < kHalTraceComponents ? kNames[component] : "";
}

const char* haltrace_level_name(uint32_t level) {
  static const char* const kNames[kHalTraceLevels] = {"DEBUG", "INFO", "ERR", "FATAL"};
  return level < kHalTraceLevels ? kNames[level] : "";
}

void haltrace(const char* file, uint32_t line, const char* function, uint32_t component, uint32_t level,
              const char* format, ...) {
  HalTraceControl& c = haltrace_control();
  va_list args;
  va_start(args, format);
  const char* message = traced(c, component, level, format, args);
  va_end(args);
  if (!message) return;
  if (c.verbose)
    utils::dbgprintf("HAL[%02u]: Comp: %s, Lvl: %s, File: %s, Line: %u, Func: %s\n\"%s\"\n", c.fabricAddr,
                     haltrace_component_name(component), haltrace_level_name(level), haltrace_truncate_path(file), line,
                     function, message);
  else
    utils::dbgprintf("HAL[%02u]: Comp: %s, Lvl: %s\n\"%s\"\n", c.fabricAddr, haltrace_component_name(component),
                     haltrace_level_name(level), message);
}

void haltrace_more(const char*, uint32_t, const char*, uint32_t component, uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const char* message = traced(haltrace_control(), component, level, format, args);
  va_end(args);
  if (message) utils::dbgprintf("\"%s\"\n", message);
}

void haltrace_set_comp_mask(uint32_t mask, uint32_t level) {
  if (level < kHalTraceLevels) haltrace_control().masks[level] = mask;
}

void haltrace_set_verbose(uint8_t verbose) { haltrace_control().verbose = verbose; }

void haltrace_set_fabric_addr(uint32_t fabricAddr) { haltrace_control().fabricAddr = fabricAddr; }

}  // namespace hal
