// The processes of the event filter's box test modules: the fake broker, a
// stand-in for the event manager and the system logger that writes every
// event it gets to "/ftl0/events.log", and a process that raises events as
// its module starts.

#include <cstring>
#include <string>

#include "dispatch_loop.h"
#include "fake_broker.h"
#include "loadmod/event.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "utils/ezns.h"
#include "utils/fmt.h"

namespace filter_box {
namespace {

using namespace loadmod;

// Supplies the surroundings an event filter needs in a box: tables to register against, a receiver
// for events and a source of them. Three entry points run as separate processes, bound to their
// modules by the VAZI_POCDEF lines at the end, and share no variables. What gets through can be
// read from the log file, where evtmgr_main adds a line per event it receives.
void broker_main(int, char**) {
  static cairn::test::FakeBroker broker;
  cairn::test::FakeTable& profiles = broker.declare("filterProfile", 1, true);
  profiles.named = true;
  profiles.high = 63;
  broker.declare("filterProfileRule", 2, true).byName = true;
  broker.declare("eventFilterConfig", 0, true);
  broker.run();
}

void log_event(ose::SIGNAL* ev) {
  char line[160];
  size_t size = ose::sigsize(&ev);
  // A signal no longer than the header has no text. Otherwise the search for the text's end is
  // limited to the bytes left in the signal.
  std::string text = size > EVT_HEADER_BYTES
                         ? std::string(reinterpret_cast<char*>(ev) + EVT_HEADER_BYTES,
                                       ose::text_length(ev, EVT_HEADER_BYTES, size - EVT_HEADER_BYTES))
                         : "";
  int n = utils::snprintf(line, sizeof line, "event %x mask %08x%08x %s\n", ose::get32(ev, EVT_OFF_ID),
                          ose::get32(ev, EVT_OFF_MASK_HI), ose::get32(ev, EVT_OFF_MASK_LO), text.c_str());
  // Opened for appending and closed again per event, so earlier lines are kept and no descriptor
  // stays open between events.
  int fd = ose::open("/ftl0/events.log", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  ose::write(fd, line, size_t(n));
  ose::close(fd);
}

// Takes events, credit requests and format registrations, as the event
// manager and the logger answer them.
void evtmgr_main(int, char**) {
  // One process registers both names, so a sender that looks up either one reaches it.
  auto names = [](utils::EZNS* ezns) {
    utils::ezns_RegisterName(ezns, "eventMgrService");
    utils::ezns_RegisterName(ezns, "sysLogger");
  };
  loadmod::test::serve_with_ezns(names, [](ose::SIGNAL** sig) {
    switch (ose::get32(*sig, 0)) {
      case EVT_SIGNAL: log_event(*sig); return true;
      case EVT_CREDIT_REQUEST:
        // The request itself is renumbered and returned to its sender, so no new signal is needed.
        ose::put32(*sig, 0, EVT_CREDIT_ACK);
        ose::send(sig, ose::sender(sig));
        return true;
      case EVT_FORMAT:
        // Byte 8 tells whether the sender wants a reply; without it the registration is taken
        // silently.
        if (ose::get8(*sig, 8)) {
          ose::put32(*sig, 0, EVT_FORMAT_REPLY);
          ose::send(sig, ose::sender(sig));
        }
        return true;
      default: return false;
    }
  });
}

// One string of 16 bytes right after the header, which is why the records below give their size as
// the header plus 16.
const EventArg kText[] = {evt_arg(EVT_KIND_STRING, EVT_HEADER_BYTES, 16)};
const EventRecord kError = {0x7F0001, EVT_HEADER_BYTES + 16, 0, 3, "error %s", 1, kText};
const EventRecord kWarning = {0x7F0002, EVT_HEADER_BYTES + 16, 0, 4, "warning %s", 1, kText};
const EventRecord kDebug = {0x7F0003, EVT_HEADER_BYTES + 16, 0, 7, "debug %s", 1, kText};
// The null entry ends the list, so new records go before it.
const EventRecord* const kRecords[] = {&kError, &kWarning, &kDebug, nullptr};
const EventTable kTable(kRecords);

void raiser_main(int, char**) {
  genevent(&kError, "one");
  // Raised between the other two, so a log with "one" and "three" but not "two" shows that
  // dropping an event does not stop later ones.
  genevent(&kDebug, "two");
  genevent(&kWarning, "three");
  // Keeps the process alive after its events and frees whatever it is sent.
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::free_buf(&sig);
  }
}

// Places the module definitions 0x30 apart: At(1) is the anchor plus 0x30, At(3) the anchor plus
// 0x90. Each definition needs a number of its own.
constexpr uint32_t At(uint32_t i) { return VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(broker_main, At(1), "broker_main", "1.0", 0, broker_main, 16384, 20, 0, 262144, vazi_default_sigsizes,
            65536, 0, "%p");
VAZI_POCDEF(evtmgr_main, At(2), "evtmgr_main", "1.0", 0, evtmgr_main, 8192, 19, 0, 65536, vazi_default_sigsizes, 32768,
            0, "%p");
VAZI_POCDEF(raiser_main, At(3), "raiser_main", "1.0", 0, raiser_main, 8192, 20, 0, 16384, vazi_default_sigsizes, 32768,
            0, "%p");

}  // namespace filter_box
