// The agent's trace: one filtered line on the process's debug output per
// call, with the agent's fabric address, the component, the level and the
// source position.
//
// Each agent has its own trace control block (masks, verbose flag, fabric
// address, message buffer), shared by the agent process and its management
// process; haltrace_own_control gives the calling agent one. A process with
// none (outside an agent) uses the module's own.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "ose/ose.h"

namespace hal {

// Components: each source file traces under one.
enum HalTraceComponent : uint32_t {
  HAL_COMP_MISC = 0,
  HAL_COMP_AGENT = 1,
  HAL_COMP_UTIL = 2,
  HAL_COMP_SUPPORT = 3,
  HAL_COMP_HW = 4,
  HAL_COMP_SM = 5,
  HAL_COMP_SM_VIPR = 6,
  HAL_COMP_SM_DIAG = 7,
  HAL_COMP_SM_DBG = 8,
  HAL_COMP_SM_ETH = 9,
  HAL_COMP_SM_CORRAL = 10,
  HAL_COMP_SM_TS = 11,
  HAL_COMP_SM_POLICY = 12,
  HAL_COMP_SM_MID = 13,
  HAL_COMP_SM_VLAN = 14,
  HAL_COMP_SM_L2AM = 15,
  HAL_COMP_SM_TM = 16,
  HAL_COMP_SM_LAG = 17,
};
inline constexpr uint32_t kHalTraceComponents = 18;

enum HalTraceLevel : uint32_t { HAL_LVL_DEBUG = 0, HAL_LVL_INFO = 1, HAL_LVL_ERR = 2, HAL_LVL_FATAL = 3 };
inline constexpr uint32_t kHalTraceLevels = 4;

// The masks at start, by level: bit c lets component c through.
inline constexpr uint32_t kHalTraceInitialMasks[kHalTraceLevels] = {0x0002F75A, 0x0000000C, 0x0003FFFF, 0x0003FFFF};

// The trace control block of one agent.
struct HalTraceControl {
  static constexpr uint32_t kMessageBytes = 10004;
  uint32_t masks[kHalTraceLevels] = {kHalTraceInitialMasks[0], kHalTraceInitialMasks[1], kHalTraceInitialMasks[2],
                                     kHalTraceInitialMasks[3]};
  uint8_t verbose = 1;
  uint32_t fabricAddr = 0;
  char message[kMessageBytes] = {};
};

// The control block the calling process traces with.
HalTraceControl& haltrace_control();
// Gives the calling process a control block of its own, at its initial
// values, on the module heap (released with the process); false without
// memory (the process then keeps tracing with the module's). Shared with
// `other` (a process the caller made) by haltrace_share.
bool haltrace_own_control();
void haltrace_share(ose::PROCESS other);

// Prints "HAL[<fabric address>]: Comp: <component>, Lvl: <level>" with, when
// verbose, the file (its last path part), line and function, then the
// message in quotes, when the component is below 18, the level below 4 and
// the component's bit is set in the level's mask. The message is cut to the
// control block's buffer.
void haltrace(const char* file, uint32_t line, const char* function, uint32_t component, uint32_t level,
              const char* format, ...);
// A continuation line: the message alone, in quotes, under the same filter.
void haltrace_more(const char* file, uint32_t line, const char* function, uint32_t component, uint32_t level,
                   const char* format, ...);

// Replaces the mask of `level`; a level of 4 or more changes nothing.
void haltrace_set_comp_mask(uint32_t mask, uint32_t level);
void haltrace_set_verbose(uint8_t verbose);
void haltrace_set_fabric_addr(uint32_t fabricAddr);

// What follows the last "/" of `file` (a "/" in the first place does not
// count); null stays null.
const char* haltrace_truncate_path(const char* file);

// The component and level names ("AGENT", "ERR"); "" outside their range.
const char* haltrace_component_name(uint32_t component);
const char* haltrace_level_name(uint32_t level);

}  // namespace hal

// A trace line from here.
#define HALTRACE(component, level, ...) ::hal::haltrace(__FILE__, __LINE__, __func__, component, level, __VA_ARGS__)
// An IPv4 address (host order, 32 bits) in a trace line: "10.1.2.3".
#define IP_FMT "%u.%u.%u.%u"
#define IP_ARGS(a) (a) >> 24, (a) >> 16 & 0xFF, (a) >> 8 & 0xFF, (a)&0xFF
