// What the benchmarks that run as a process of function card 2 share: the
// card's block with its idle "main" (which tells its system and slot), its
// platform process (the time base the bring-up measures clocks with) and
// card 0's dump disk (the flash sections a capture is sized by and goes to).
#pragma once

#include <cstdio>
#include <string>

#include "appmgr/dumpdisk.h"
#include "appmgr/platproc.h"
#include "appmgr/profile.h"
#include "ose/ose.h"

namespace bench {

inline constexpr uint32_t kFunctionCardSlot = 2;

inline const appmgr::Profile& function_card_profile() {
  static const appmgr::Profile p = [] {
    std::string error;
    auto parsed =
        appmgr::parse_profile("system.name = bench\ncard.0.kind = management\ncard.2.kind = function\n", &error);
    if (!parsed) std::fprintf(stderr, "profile: %s\n", error.c_str());
    return *parsed;
  }();
  return p;
}

// A card's block with its idle "main".
inline ose::PROCESS card_block(uint32_t slot) {
  const std::string name = "card" + std::to_string(slot);
  ose::PROCESS block = ose::create_block(name.c_str(), 0, false, 0, false);
  ose::set_block_card(block, slot);
  ose::PROCESS main = ose::create_process(
      ose::OS_PRI_PROC, "main", [] { ose::receive(ose::kAnySignal); }, 0, 16, 0, block, nullptr, 0, 0);
  ose::set_env(main, "SystemName", ("bench_" + std::to_string(slot)).c_str());
  ose::start(main);
  return block;
}

// Card 2's block with its platform process, and card 0 with the dump disk,
// both under `root`; card 2's block.
inline ose::PROCESS start_function_card(const std::string& root) {
  const ose::PROCESS block = card_block(kFunctionCardSlot);
  ose::start(ose::create_process(
      ose::OS_PRI_PROC, "platform",
      [root] {
        appmgr::start_platproc(function_card_profile(), *function_card_profile().card(kFunctionCardSlot), root);
      },
      0, 16, 0, block, nullptr, 0, 0));
  ose::start(ose::create_process(
      ose::OS_PRI_PROC, "dumps", [root] { appmgr::start_dumpdisk(root); }, 0, 16, 0, card_block(0), nullptr, 0, 0));
  return block;
}

}  // namespace bench
