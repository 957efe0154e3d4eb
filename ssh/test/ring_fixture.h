// A module whose card has a debug ring, where the server's traces go.
#pragma once

#include <functional>
#include <string>

#include "board/board_bios.h"
#include "board/debug_ring.h"
#include "ose/arena.h"
#include "ose/test_kernel.h"
#include "runtime_fixture.h"

namespace ssh::test {

// Runs `body` in a module; it gets the ring's text.
inline void with_ring(const std::function<void(const std::function<std::string()>& ring)>& body) {
  loadmod::test::in_module([&] {
    ose::test::TempDir dumps;
    constexpr size_t kBytes = 64 * 1024;
    const uint32_t ring = board::debug_ring_format(ose::arena::alloc_pages(kBytes), kBytes);
    board::install_board_bios(ring, dumps.path());
    body([ring] { return board::debug_ring_text(ring); });
  });
}

}  // namespace ssh::test
