// The start-up calls of the network processor's device driver that the
// NP4GS3 agent makes before its service modules run, with the records it
// passes (the driver's own structures, here in the order the agent fills
// them).
//
// Stand-ins until the driver port: each records what it was given and
// returns the result set in npdd_stand_in(), 0 unless a test says another.
// A driver start-up that succeeds starts the transport services of the
// calling process (hw/np4gs3/npdd_ts.h) with the record's trace format, and
// sets the host's receive of data frames and its send out of interfaces. The
// system services' start-up is theirs (np_ss.h).
#pragma once

#include <cstdint>

namespace hal {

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

uint32_t np_els_init();
uint32_t np_init_primary(const np_init_s& record);

// What the stand-ins return, and what they were last given.
struct NpddStandIn {
  uint32_t elsResult = 0, npddResult = 0;
  np_init_s npdd;
  uint32_t calls = 0;  // start-ups made
};
NpddStandIn& npdd_stand_in();

}  // namespace hal
