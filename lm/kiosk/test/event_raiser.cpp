// The telnet box test's event source: its process hands the event manager a
// formatted CLI event, as the logger would, twice a second, each with its
// number ("box event <n>").

#include <cstring>
#include <string>

#include "evtMgr/evtmgr_signals.h"
#include "loadmod/lmdef.h"
#include "loadmod/signals/event_signals.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace kiosk::test {
namespace {

constexpr uint32_t kCliEventId = 0x10002;
constexpr uint32_t kEventBytes = 600, kTextBytes = 500;

void raiser_main(int, char**) {
  ose::PROCESS manager = 0;
  while (!ose::hunt(evtMgr::kEvtMgrProcess, 0, &manager, nullptr)) ose::delay(100);
  for (unsigned n = 1;; ++n) {
    ose::SIGNAL* event = ose::alloc(kEventBytes, evtMgr::EVT_MGR_EVENT);
    std::memset(reinterpret_cast<uint8_t*>(event) + 4, 0, kEventBytes - 4);
    ose::put32(event, loadmod::EVT_OFF_ID, kCliEventId);
    ose::put_text(event, loadmod::EVT_HEADER_BYTES, kTextBytes,
                  ("\r\nbox event " + std::to_string(n) + "\r\n").c_str());
    ose::send(&event, manager);
    ose::delay(500);
  }
}

}  // namespace

VAZI_POCDEF(raiser_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "raiser", "1.0", 0, raiser_main, 4096, 20, 0, 16384,
            loadmod::vazi_default_sigsizes, 16384, 0, "%p");

}  // namespace kiosk::test
