// The card services the health checker's traces need in a test kernel.
#pragma once

#include <string>

#include "board/board_bios.h"
#include "board/debug_ring.h"
#include "ose/arena.h"
#include "ose/test_kernel.h"

namespace fulcrum {

// The card's debug ring and pool service, installed on the running kernel;
// the ring's text on request.
class CardServices {
 public:
  CardServices() {
    constexpr size_t kBytes = 256 * 1024;
    ring_ = board::debug_ring_format(ose::arena::alloc_pages(kBytes), kBytes);
    board::install_board_bios(ring_, dumps_.path());
  }
  std::string ring() const { return board::debug_ring_text(ring_); }

 private:
  ose::test::TempDir dumps_;
  uint32_t ring_ = 0;
};

}  // namespace fulcrum
