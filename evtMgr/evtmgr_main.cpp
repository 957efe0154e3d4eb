// The event manager's process: start-up, the receive loop, the OS error
// handler, and the manager's own event module.

#include <iterator>

#include "evtMgr/evt_mgr.h"
#include "loadmod/event.h"
#include "loadmod/heap/heap.h"
#include "utils/dbg.h"
#include "utils/dispatch.h"
#include "utils/platinfo.h"

namespace evtMgr {

// Runs the manager's process: it grows the heap, installs the error handler, sets up the one
// EvtMgr in emctx and then receives and dispatches signals until the dispatcher fails. The
// dispatcher comes from EvtMgr::Initialize, so the loop may only start once that has succeeded. A
// handler reports through `consumed` whether it took the buffer over, and the loop frees what was
// not taken. A failed start-up or a dispatcher error leads to end_self, which does not return.
const uint32_t evtMgr_buffer_sizes[] = {31, 64, 128, 256, 400, 1024, 2048, 8208, 0};

const char* em_StatusText(uint32_t status) {
  static const char* const kTexts[] = {
      "EVT_MGR_SUCCESS (Successful)",
      "EVT_MGR_REG_FAILURE (Registration Unsuccessful)",
      "EVT_MGR_DEREG_FAILURE (Deregistration Unsuccessful)",
      "EVT_MGR_EVT_FAILURE (Event Delivery Unsuccessful)",
      "EVT_MGR_DEQUEUE_FAILURE (Dequeuing of prioritized messages failed)",
      "EVT_MGR_INIT_FAILURE (Initialization of the event manager failed)",
      "EVT_MGR_UNHANDLED (Unhandled event/signal)",
      "EVT_MGR_INVALID (Invalid event/signal)",
      "??? (Unknown error)",
  };
  return kTexts[status < std::size(kTexts) ? status : std::size(kTexts) - 1];
}

namespace {

using loadmod::EventArg;
using loadmod::EventRecord;
using loadmod::evt_arg;
using loadmod::EVT_HEADER_BYTES;

constexpr uint32_t H = EVT_HEADER_BYTES;

// The module's records. The first four stand for the class keys and the
// module itself and are never raised; the logger builds the overflow record
// itself; the others are declared for the system's use.
const EventRecord emevt_do_not_generate_0 = {0x40000, H, 0, 2, nullptr, 0, nullptr};
const EventRecord emevt_do_not_generate_1 = {EVT_MGR_LOGGABLE_KEY, H, 0, 2, nullptr, 0, nullptr};
const EventRecord emevt_do_not_generate_2 = {EVT_MGR_NOT_LOGGABLE_KEY, H, 0, 2, nullptr, 0, nullptr};
const EventRecord emevt_do_not_generate_3 = {0x40003, H, 0, 2, nullptr, 0, nullptr};
const EventArg kText[] = {evt_arg(loadmod::EVT_KIND_STRING, H, 256)};
const EventRecord emevt_dbgprintf = {0x40004, H + 256, 0, 7, "%s", 1, kText};
const EventRecord emevt_lost_events = {0x40005, H,      0, 4, "Event queue overflow - some events may have been purged",
                                       0,       nullptr};
const EventArg kCount[] = {evt_arg(loadmod::EVT_KIND_INT, H, 4)};
const EventRecord emevt_log_overflow = {0x40006, H + 8, 0, 4, "Memory limit hit. %d messages dropped.", 1, kCount};

const EventRecord* const kRecords[] = {
    &emevt_do_not_generate_0, &emevt_do_not_generate_1, &emevt_do_not_generate_2, &emevt_do_not_generate_3,
    &emevt_dbgprintf,         &emevt_lost_events,       &emevt_log_overflow,      nullptr};
const loadmod::EventTable kEventModule(kRecords);

// The heap is grown to this before events arrive.
constexpr size_t kHeapGrowth = 2097152;
constexpr size_t kSmallPlatformHeapGrowth = 131072;  // platform type 3
constexpr uint32_t kSmallPlatform = 3;

// Leaves out the top bit and the low 16 bits, so 0x002D0032 has class 0x002D0000 and code 0x32.
constexpr ose::OSERRCODE kClassMask = 0x7FFF0000;
constexpr ose::OSERRCODE kHarmlessClass = 0x000E0000;
constexpr ose::OSERRCODE kHarmlessCode = 0x2F;
constexpr ose::OSERRCODE kDeadAddresseeClass = 0x002D0000;
constexpr ose::OSERRCODE kDeadAddresseeCode = 0x32;

// The endless loop keeps the noreturn promise to callers even if kill_proc should come back;
// evtMgr_main relies on it and has no return after its failure branches.
[[noreturn]] void end_self() {
  ose::delay(1000);
  ose::kill_proc(ose::current_process());
  for (;;) {
  }
}

}  // namespace

// Returns 1 for an error taken as handled and 0 for one that is not. The fatal bit is tested first
// because the class mask drops it: 0x802D0032 would otherwise match the dead-addressee case and be
// answered with 1.
ose::OSADDRESS em_ErrHandler(bool user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra) {
  utils::dbgprintf("Event Manager error handler: user_called %d, ecode 0x%x, extra 0x%x\n", int(user_called), ecode,
                   extra);
  if (ecode & ose::OSE_FATAL) {
    utils::dbgprintf("em_ErrHandler: Can't fix this!\n");
    utils::dbgprintf("em_ErrHandler: user_called %d, ecode 0x%x, extra 0x%x.\n", int(user_called), ecode, extra);
    return 0;
  }
  ose::OSERRCODE error_class = ecode & kClassMask;
  if (error_class == 0) return 0;
  if (error_class == kHarmlessClass) return (ecode & 0xFFFF) == kHarmlessCode ? 1 : 0;
  bool dead_addressee = error_class == kDeadAddresseeClass && (ecode & 0xFFFF) == kDeadAddresseeCode;
  if (dead_addressee) utils::dbgprintf("em_ErrHandler: A process which we sent a signal to died recently.\n");
  utils::dbgprintf("em_ErrHandler: Non fatal error: user_called 0x%08x, ecode 0x%08x, extra 0x%08x.\n",
                   uint32_t(user_called), ecode, extra);
  return dead_addressee ? 1 : 0;
}

void evtMgr_main(int, char**) {
  bool small = utils::platGetPlatType(utils::platGetInfo()) == kSmallPlatform;
  // Allocating one large block and freeing it at once is what makes the heap grow; the space is
  // then there for the observers' queues.
  loadmod::free(loadmod::malloc(small ? kSmallPlatformHeapGrowth : kHeapGrowth));
  // Installed before Initialize, so that errors raised during start-up already reach the handler.
  ose::create_error_handler(ose::current_process(), em_ErrHandler, 1000);

  emctx = new EvtMgr;
  em_Status status = emctx->Initialize();
  if (status != EVT_MGR_SUCCESS) {
    utils::dbgprintf("EvtMgr: Cannot initialize: %s\n", em_StatusText(status));
    end_self();
  }
  static const ose::SIGSELECT kDeathFirst[] = {1, EVT_MGR_OBSERVER_DIED};
  for (;;) {
    ose::SIGNAL* sig = nullptr;
    uint32_t rc = utils::dispatch_receive(emctx->dispatcher, &sig, kDeathFirst, nullptr);
    if (rc != utils::DISPATCH_DONE) {
      utils::dbgprintf("EvtMgr: Fatal dispatcher error (%d)\n", int(rc));
      end_self();
    }
    // Starts at 0, so a signal that no handler claims is freed below. A handler that sends the
    // buffer on or keeps it has to set this, or the buffer would be freed while in use elsewhere.
    uint8_t consumed = 0;
    utils::dispatch_DispatchSignal(emctx->dispatcher, sig, &consumed);
    if (!consumed) ose::free_buf(&sig);
  }
}

}  // namespace evtMgr
