// What an agent's modules need of their card in a benchmark's kernel: the
// debug ring they trace to, and an event manager that takes their events.
#pragma once

#include <cstddef>
#include <string>

#include "board/board_bios.h"
#include "board/debug_ring.h"
#include "ose/arena.h"
#include "ose/ose.h"
#include "ose/test_kernel.h"
#include "runtime_fixture.h"

namespace bench {

inline void start_agent_card(const std::string& root) {
  constexpr size_t kRingBytes = 64 * 1024;
  board::install_board_bios(board::debug_ring_format(ose::arena::alloc_pages(kRingBytes), kRingBytes), root);
  ose::test::start_card_block("card0", 0, "sys");
  loadmod::test::open_events_to(ose::test::spawn("eventMgr", 10, [] {
    for (;;) {
      ose::SIGNAL* event = ose::receive(ose::kAnySignal);
      ose::free_buf(&event);
    }
  }));
}

}  // namespace bench
