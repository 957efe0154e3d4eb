// The card's debug print, kept in a file.
#include "appmgr/debug_ring_log.h"

#include <cstdio>
#include <memory>

#include "board/debug_ring.h"

namespace appmgr {
namespace {

// Polls the debug ring at this period from a process of its own and appends whatever text is new
// to the file.
constexpr ose::OSTIME kPeriodMs = 100;

}  // namespace

ose::PROCESS start_debug_ring_log(uint32_t ring, const std::string& path) {
  auto tail = std::make_shared<board::DebugRingTail>(ring);
  const ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, "dbgRingLog",
      [tail, path] {
        for (;;) {
          ose::delay(kPeriodMs);
          const std::string text = tail->take();
          if (text.empty()) continue;
          // Opened and closed for each piece, so the text is out of the stdio buffer at once, and
          // a file removed meanwhile is created again.
          if (std::FILE* file = std::fopen(path.c_str(), "a")) {
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
          }
        }
      },
      0, 30, 0, ose::get_bid(ose::current_process()), nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

}  // namespace appmgr
