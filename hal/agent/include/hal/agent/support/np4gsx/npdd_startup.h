// The start-up calls of the network processor's device driver that the
// NP4GS3 agent makes before its service modules run, with the records it
// passes (the driver's own structures, here in the order the agent fills
// them).
//
// Stand-ins until the driver port: each records what it was given and
// returns the result set in npdd_stand_in(), 0 unless a test says another.
// The system services' start-up registers their timers' time-out signal
// (np_ss_tim.h) on the record's dispatcher, NP_SS_TIMER_REG_FAILED when the
// dispatcher refuses it.
#pragma once

#include <cstdint>

namespace utils {
class Dispatcher;
}

namespace hal {

// The driver's system-services start-up record.
struct np_ss_init_s {
  utils::Dispatcher* dispatcher = nullptr;
  uint32_t primary = 0;  // 1
  uint32_t traceComponents = 0;
  uint16_t traceLevel = 0;
  uint8_t traceFlag = 0;
  uint32_t enabled = 0;  // 1
};

// The driver's start-up record.
struct np_init_s {
  uint32_t components = 0;  // 0x2FFFFE
  uint32_t head[6] = {};    // the transport's values, before the file names
  const char* simOpFile = nullptr;
  const char* simBootFile = nullptr;
  uint8_t primary = 0;    // 1
  uint32_t tail[6] = {};  // 1, 8188, 300, 140, 65234, 65394
  uint8_t tsTraceFormat = 0;
};

inline constexpr uint32_t NP_SS_TIMER_REG_FAILED = 0x10004;

uint32_t np_els_init();
uint32_t np_ss_init_primary(const np_ss_init_s& record);
uint32_t np_init_primary(const np_init_s& record);

// What the stand-ins return, and what they were last given.
struct NpddStandIn {
  uint32_t elsResult = 0, ssResult = 0, npddResult = 0;
  np_ss_init_s ss;
  np_init_s npdd;
  uint32_t calls = 0;  // start-ups made
};
NpddStandIn& npdd_stand_in();

}  // namespace hal
