// The system services' start-up, their state in each process, and the
// event table of their component.

#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"

#include <new>

#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_tim.h"
#include "hw/np4gs3/npdd_codes.h"
#include "loadmod/heap/heap.h"
#include "np_ss_internal.h"
#include "utils/dispatch.h"

namespace hal {
namespace {

using hw::np4gs3::NP_ELS_LEVEL_ERROR;
using hw::np4gs3::NP_ELS_LEVEL_INFO;

// The process variable that names a process's state.
constexpr char kStateVariable[] = "NP_SS_GD";

}  // namespace

// Row n holds event n, and np_ss_init_primary registers this table and np_ss_long_desc with the
// one count kNpSsEvents, so a new event needs a row at the same place in both. The conversions
// follow the order of the arguments in the NP_SS_EVENT calls: the patch mismatch row takes slot,
// requested size and actual size, as np_ss_install_shared_patch_get passes them.
const hw::np4gs3::np_els_event_s np_ss_event[kNpSsEvents] = {
    {0, NP_ELS_LEVEL_INFO, 0, "Traces started", 0},
    {1, NP_ELS_LEVEL_INFO, 0, "Traces stopped", 0},
    {2, NP_ELS_LEVEL_INFO, 0, "New trace comp filter 0x%08X", 0},
    {3, NP_ELS_LEVEL_INFO, 0, "New trace level filter 0x%04X", 0},
    {4, NP_ELS_LEVEL_ERROR, 0, "Invalid pointer passed to np_ss_free_xxx: 0x%08X", 0},
    {5, NP_ELS_LEVEL_ERROR, 0, "_SharedMalloc ((pReg->upperIndex(0x%X) + amt(Ox%X)) == 0x%X ) >= pReg->sized(0x%X))",
     0},
    {6, NP_ELS_LEVEL_ERROR, 0, "Patch Size Mismatch nr=%d, req_size=%u, act_size=%u", 0},
    {7, NP_ELS_LEVEL_ERROR, 0, "Invalid Semaphore", 0},
    {8, NP_ELS_LEVEL_INFO, 0, "Create timer (Mgr: 0x%08X, Usr: 0x%08X)", 0},
    {9, NP_ELS_LEVEL_INFO, 0, "Delete timer (Mgr: 0x%08X, Usr: 0x%08X)", 0},
    {10, NP_ELS_LEVEL_INFO, 0, "Start timer 0x%08X, dur=%u, wake-time=%u", 0},
    {11, NP_ELS_LEVEL_INFO, 0, "Stop timer 0x%08X", 0},
    {12, NP_ELS_LEVEL_INFO, 0, "Timer 0x%08X expired (time %u)", 0},
    {13, NP_ELS_LEVEL_INFO, 0, "OS wakeup request: dur (%u) tnow (%u) twake (%u)", 0},
    {14, NP_ELS_LEVEL_ERROR, 0, "Rbuf 0x%X corrupted (0x%X/0x%X)", 0},
    {15, NP_ELS_LEVEL_ERROR, 0, "Xbuf 0x%08X corrupted", 0},
    {16, NP_ELS_LEVEL_ERROR, 0, "Unable to get Xbuf of size %u", 0},
};

// Rows stand in the order of np_ss_event, but the message number in the second field and in the
// text runs one ahead of the event: event 8, a timer's creation, is the ninth row and reads
// SS.009. Each text takes the same arguments as the short one.
const hw::np4gs3::np_els_long_desc_s np_ss_long_desc[kNpSsEvents] = {
    {1, 1, "SS.001 System Services traces have been started\r\n"},
    {1, 2, "SS.002 System Services traces will stopped soon\r\n"},
    {1, 3, "SS.003 New trace component filter has been set to 0x%08X\r\n"},
    {1, 4, "SS.004 New trace level filter has been set to 0x%04X\r\n"},
    {1, 5, "SS.005 Invalid pointer passed to np_ss_free_xxx: 0x%08X\r\n"},
    {1, 6,
     "SS.006 Shared malloc internal function failed because size ((pReg->upperIndex(0x%X) + amt(Ox%X)) == 0x%X ) >= "
     "pReg->sized(0x%X))\r\n"},
    {1, 7, "SS.007 Patch Size Mismatch (Patch Number: %d, Requested Size: %u, Actual Size: %u)\r\n"},
    {1, 8, "SS.008 Invalid Semaphore identifier passed to sem function."},
    {1, 9, "SS.009 Timer created (Mgr Struct Address: 0x%08X, Usr Struct Address: 0x%08X)\r\n"},
    {1, 10, "SS.010 Timer deleted (Mgr Struct Address: 0x%08X, Usr Struct Address: 0x%08X)\r\n"},
    {1, 11, "SS.011 Timer 0x%8X started with duration %u milli-sec, to be woken at time %u (ticks)\r\n"},
    {1, 12, "SS.012 Timer 0x%08X has been stopped\r\n"},
    {1, 13, "SS.013 Timer 0x%08X expired at time %u ticks\r\n"},
    {1, 14,
     "SS.014 A new wakeup time (duration: %u) was requested from OS.  Current Time: %u, Wake Time: %u (both in "
     "ticks)\r\n"},
    {1, 15, "SS.015 Rbuf 0x%X has been corrupted (magic1 = 0x%X, magic2 = 0x%X)\r\n"},
    {1, 16, "SS.016 Xbuf 0x%08X was corrupted (magic word was wrong)\r\n"},
    {1, 17, "SS.017 Unable to get Xbuf of size %u\r\n"},
};

// The index is the component number; an UNnn entry carries its own index, as UN22 does at 22.
// Names are padded with blanks to four characters, and the fifth byte holds the terminator.
const char comp_str[hw::np4gs3::NP_ELS_COMPONENTS][5] = {
    "UN00", "MSG ", "TS  ", "CIH ", "NPMS", "DBGS", "DIAG", "PM  ", "TEMS", "MMS ", "TMS ",
    "MAS ", "CMS ", "TIMS", "INIT", "AMS ", "CLS ", "IMS ", "IPPS", "MID ", "MPLS", "VMS ",
    "UN22", "UN23", "UN24", "UN25", "SS  ", "PTS ", "WR  ", "UN29", "UN30", "UN31"};

// An unknown number gives a text of the same four-character width, so callers need no null check.
const char* np_ss_comp_name(uint32_t component) {
  return component < hw::np4gs3::NP_ELS_COMPONENTS ? comp_str[component] : "????";
}

// The first call in a process makes its state and later calls find it again through the process
// variable. Null means that the heap had no room for the state or its timer index; callers must
// check for it.
np_ss_gd_s* np_ss_gd() {
  const ose::PROCESS me = ose::current_process();
  auto* gd = reinterpret_cast<np_ss_gd_s*>(ose::get_envp(me, kStateVariable));
  // A process that copied another's variables has none of its own yet.
  if (gd && gd->owner == me) return gd;
  void* memory = loadmod::malloc(sizeof(np_ss_gd_s));
  if (!memory) return nullptr;
  // The heap hands out raw storage, so the state is constructed in place.
  gd = new (memory) np_ss_gd_s();
  gd->owner = me;
  // The index keeps this pointer to the state, so the state must stay at its address for as long
  // as the index is used.
  gd->ownTimers = np_ss_tim_make_index(gd);
  if (!gd->ownTimers) {
    loadmod::free(memory);
    return nullptr;
  }
  // The process's own index serves until np_ss_install_timers puts another in its place; ownTimers
  // is kept apart so that a null there can bring it back.
  gd->timers = gd->ownTimers;
  // Set last, when the state is complete: a failure above leaves the variable as it was, and the
  // next call starts afresh.
  ose::set_envp(me, kStateVariable, reinterpret_cast<ose::OSADDRESS>(gd));
  return gd;
}

// Unlike np_ss_gd this never creates a state: a process without one, or with only a copied
// variable, gives null.
const np_ss_gd_s* np_ss_gd_of(ose::PROCESS pid) {
  const auto* gd = reinterpret_cast<const np_ss_gd_s*>(ose::get_envp(pid, kStateVariable));
  return gd && gd->owner == pid ? gd : nullptr;
}

// Fills the calling process's state, then registers the time-out handler and the component's
// texts. The first step that fails ends the start-up, and its code is returned.
uint32_t np_ss_init_primary(const np_ss_init_s* init) {
  np_ss_gd_s* gd = np_ss_gd();
  if (!gd) return NP_SS_NO_TIMER_MEMORY;
  gd->dispatcher = init->dispatcher;
  gd->traceEnabled = init->traceEnabled;
  gd->compFilter = init->compFilter;
  gd->levelFilter = init->levelFilter;
  gd->traceFormat = init->traceFormat;
  // np_ss_mgr_start_timer multiplies each duration by this to get milliseconds: with a unit of 10,
  // a duration of 5 runs for 50 ms.
  gd->timerUnit = init->timerUnit;
  // Empties the slots, so blocks must be left with np_ss_install_shared_patch_put after this call,
  // not before it.
  for (auto& patch : gd->patches) patch = {};
  // The map's single entry routes NP_SS_TIMEOUT to np_ss_mgr_handle_tmo, which runs the expired
  // timers. Without it, time-out signals would not reach the process's own index through this
  // dispatcher.
  if (utils::dispatch_Register(gd->dispatcher, ss_dispatch_map, 1, &gd->registration, 0) != utils::DISPATCH_DONE)
    return NP_SS_TIMER_REG_FAILED;
  if (uint32_t rc = hw::np4gs3::np_els_set_component_ext(NP_SS_COMPONENT, "ss")) return rc;
  if (uint32_t rc = hw::np4gs3::np_els_set_event_ext(NP_SS_COMPONENT, np_ss_event, kNpSsEvents)) return rc;
  return hw::np4gs3::np_els_set_long_desc_ext(NP_SS_COMPONENT, np_ss_long_desc, kNpSsEvents);
}

}  // namespace hal
