// What a capture unit on the slice's model needs before its boot: its
// revision word, its time running, and the card's platform process, whose
// record gives the processor's time base the calibration measures with.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "appmgr/platproc.h"
#include "appmgr/profile.h"
#include "hw/c14/c14.h"
#include "ose/bytes.h"
#include "utils/platinfo.h"

namespace duza::test {

// The TTE's capture unit, and its time's tick: 64 periods of a 10 ns core
// clock.
inline constexpr uint64_t kTteCapture = 0x3F44800000;
inline constexpr double kCaptureTickNs = 640;

// Makes the unit at `base` present with revision `rev` and its time
// running at `periodNs` from `start`; starts the card's platform process
// (of board 8) under `root`, kept in `profile` for the run.
inline void presentCapture(hw::c14::C14Model* model, std::optional<appmgr::Profile>& profile, const std::string& root,
                           uint64_t base, uint32_t rev, double periodNs, uint64_t start = 0) {
  ose::put32(hw::c14::c14_register(model, base + 0x10, 4), 0, rev << 28);
  hw::c14::c14_set_capture_clock(model, base, periodNs, start);
  std::string error;
  profile = appmgr::parse_profile(
      "system.name = box\nsystem.platform = 8\nsystem.max_slots = 8\ncard.2.kind = function\n"
      "card.2.mac = 02:00:5e:00:00:12\ncard.2.memory = 256M\n",
      &error);
  ASSERT_TRUE(profile) << error;
  appmgr::start_platproc(*profile, *profile->card(2), root);
  ASSERT_NE(utils::platGetInfoWait(), nullptr);
}

}  // namespace duza::test
