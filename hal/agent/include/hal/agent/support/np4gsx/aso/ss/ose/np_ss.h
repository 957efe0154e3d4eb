// The system services that the network processors' device driver expects
// of its host: start-up, the trace with its component and level filters,
// heap and "shared" memory, the shared patch slots, semaphores, interrupt
// masks and time. The timers are in np_ss_tim.h, the buffers in
// np_ss_buf.h.
//
// The driver and this layer run inside one agent process, serialised by its
// receive loop, so semaphores and interrupt masks do nothing. What the
// services keep (`ssgd`: filters, the trace buffer, the patch slots, the
// timers) is each agent process's own, made on its first use on the module
// heap and released with the process.
#pragma once

#include <cstdint>

#include "hw/np4gs3/npdd_els.h"
#include "ose/ose.h"

namespace utils {
class Dispatcher;
}

namespace hal {

class NpSsTimers;

// The driver component numbers of this layer and of the physical transports.
inline constexpr uint32_t NP_SS_COMPONENT = 26, NP_PTS_COMPONENT = 27;

// The start-up record, filled by the agent.
struct np_ss_init_s {
  utils::Dispatcher* dispatcher = nullptr;
  uint8_t traceEnabled = 0;  // 1
  uint32_t compFilter = 0;
  uint16_t levelFilter = 0;
  uint8_t traceFormat = 0;
  uint32_t timerUnit = 0;  // 1: durations in milliseconds
};

// Return codes.
inline constexpr uint32_t NP_SS_NO_TIMER_MEMORY = 0x10001;
inline constexpr uint32_t NP_SS_TIMER_REG_FAILED = 0x10004;

// Takes the record's settings, empties the patch slots (the process's timers
// are its own from its start), registers the time-out handler (ss_dispatch_map) on the dispatcher
// (NP_SS_TIMER_REG_FAILED when refused) and registers component 26 "ss"
// with its events and long descriptions in the driver's event logging (its
// first failure is returned). NP_SS_NO_TIMER_MEMORY when the process's heap
// has no room for the services' state.
uint32_t np_ss_init_primary(const np_ss_init_s* init);

// The events of component 26.
enum np_ss_event_t : uint32_t {
  NP_SS_EVT_TRACE_STARTED = 0,
  NP_SS_EVT_TRACE_STOPPED = 1,
  NP_SS_EVT_COMP_FILTER = 2,
  NP_SS_EVT_LEVEL_FILTER = 3,
  NP_SS_EVT_INVALID_FREE = 4,
  NP_SS_EVT_SHARED_MALLOC = 5,
  NP_SS_EVT_PATCH_SIZE = 6,
  NP_SS_EVT_INVALID_SEM = 7,
  NP_SS_EVT_CREATE_TIMER = 8,
  NP_SS_EVT_DELETE_TIMER = 9,
  NP_SS_EVT_START_TIMER = 10,
  NP_SS_EVT_STOP_TIMER = 11,
  NP_SS_EVT_TIMER_EXPIRED = 12,
  NP_SS_EVT_OS_WAKEUP = 13,
  NP_SS_EVT_RBUF_CORRUPTED = 14,
  NP_SS_EVT_XBUF_CORRUPTED = 15,
  NP_SS_EVT_NO_XBUF = 16,
};
inline constexpr uint32_t kNpSsEvents = 17;
extern const hw::np4gs3::np_els_event_s np_ss_event[kNpSsEvents];
extern const hw::np4gs3::np_els_long_desc_s np_ss_long_desc[kNpSsEvents];

// The four-character names of the driver's components 0-31.
extern const char comp_str[hw::np4gs3::NP_ELS_COMPONENTS][5];
// comp_str of a component, "????" for one above 31.
const char* np_ss_comp_name(uint32_t component);

// The services' state of one process.
struct np_ss_gd_s {
  static constexpr uint32_t kTraceBufBytes = 10001;
  static constexpr uint32_t kPatchSlots = 5;
  struct patch_s {
    uint32_t size = 0;
    void* pointer = nullptr;
  };

  ose::PROCESS owner = 0;
  utils::Dispatcher* dispatcher = nullptr;
  uint32_t registration = 0;
  uint8_t traceEnabled = 0;
  uint32_t compFilter = 0;
  uint16_t levelFilter = 0;
  uint8_t traceFormat = 0;
  uint32_t timerUnit = 1;
  // The length of a tick in microseconds the timers count with: the OS's
  // unless a test sets another.
  uint32_t tickMicros = 0;
  patch_s patches[kPatchSlots];
  NpSsTimers* timers = nullptr;     // those in use
  NpSsTimers* ownTimers = nullptr;  // the process's own ordered index
  char ss_tracebuf[kTraceBufBytes] = {};
};

// The calling process's state, made on its first use; null when the heap
// has no room for it.
np_ss_gd_s* np_ss_gd();
// The state of a process of this module, null when it has none (yet).
const np_ss_gd_s* np_ss_gd_of(ose::PROCESS pid);

// ---------------------------------------------------------------------------
// Trace. Each printer tests its gates first; the text is formatted into the
// process's ss_tracebuf (cut to it) and written with the HAL trace under
// component SUPPORT as "ASO[<component name>]: <text>".
//
// ss_Tdebug, ss_Tdump: enabled and the component's bit in the component
// filter; DEBUG (ss_Tdump as a continuation line). ss_Terror, ss_Tfatal:
// enabled; ERR and FATAL. ss_Tevent: enabled, component filter, the level
// filter AND the event's level bits, trace format 1; INFO, with the event's
// format from the event logging. ss_Trbuf: enabled, component filter, level
// filter bit 0x100, format 1; the buffer's header at DEBUG, then its payload
// as continuation lines.
void ss_Tdebug(const char* file, uint32_t line, const char* function, uint32_t component, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void ss_Tdump(const char* file, uint32_t line, const char* function, uint32_t component, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void ss_Terror(const char* file, uint32_t line, const char* function, uint32_t component, uint32_t unused,
               const char* format, ...) __attribute__((format(printf, 6, 7)));
void ss_Tfatal(const char* file, uint32_t line, const char* function, uint32_t component, uint32_t unused,
               const char* format, ...) __attribute__((format(printf, 6, 7)));
void ss_Tevent(const char* file, uint32_t line, const char* function, uint32_t component, uint32_t event, ...);
void ss_Trbuf(const char* file, uint32_t line, const char* function, uint32_t component, const uint8_t* rbuf,
              uint32_t direction);

// Whether a debug line of `component` passes the gates of the state `gd`
// (enabled, the component's filter bit): a caller on a hot path that keeps
// its process's state tests this before it formats anything.
bool np_ss_debug_passes(const np_ss_gd_s* gd, uint32_t component);

// The level filter bit that lets buffer dumps through.
inline constexpr uint16_t NP_SS_LEVEL_RBUF = 0x100;

// Trace control. The filter operations: 1 set to the mask, 2 clear, 3 AND,
// 4 OR, other unchanged; each raises its event with the new filter and
// returns it. np_ss_trc_trace_on raises "Traces started" or "Traces
// stopped" before it switches.
void np_ss_trc_trace_on(uint32_t on);
uint32_t np_ss_trc_comp_filter(uint32_t operation, uint32_t mask);
uint32_t np_ss_trc_level_filter(uint32_t operation, uint32_t mask);
uint32_t np_ss_trc_format(uint32_t format);
uint8_t np_ss_mgr_trace_enabled();
void np_ss_mgr_set_trace_enabled(uint8_t enabled);
uint32_t np_ss_mgr_get_comp_filter();
void np_ss_mgr_set_comp_filter(uint32_t filter);
uint16_t np_ss_mgr_get_level_filter();
void np_ss_mgr_set_level_filter(uint16_t filter);
uint8_t np_ss_mgr_get_trace_format();
void np_ss_mgr_set_trace_format(uint8_t format);

// ---------------------------------------------------------------------------
// Memory: blocks of the module heap charged to the calling process ("shared"
// ones too); the text names the caller. Freeing null raises event 4.
void* np_ss_malloc(uint32_t size, const char* caller);
void* np_ss_malloc_shared(uint32_t size, const char* caller);
void np_ss_free(void* block, const char* caller);
void np_ss_free_shared(void* block, const char* caller);
void np_ss_memclr(void* address, uint32_t length);

// Shared patches: slots 0-4 of {size, pointer}. Put ignores another slot;
// get answers -1 for one, else 0 with the stored pointer, raising event 6
// when the stored size is not the expected one.
void np_ss_install_shared_patch_put(int32_t slot, void* pointer, uint32_t size);
int32_t np_ss_install_shared_patch_get(int32_t slot, void** pointer, uint32_t size);

// Semaphores: every one is NP_SS_SEMAPHORE; another handle raises event 7.
inline constexpr uint32_t NP_SS_SEMAPHORE = 0x1337F00D;
uint32_t np_ss_create_sem(uint32_t* handle);
uint32_t np_ss_delete_sem(uint32_t handle);
uint32_t np_ss_get_sem(uint32_t handle);
uint32_t np_ss_rel_sem(uint32_t handle);

// Interrupt masks and time: nothing to do, 0.
uint32_t np_ss_mask_set();
uint32_t np_ss_mask_reset(uint32_t saved);
uint32_t np_ss_get_time();
uint32_t np_ss_get_date();

}  // namespace hal

// The printers from here.
#define SS_TDEBUG(component, ...) ::hal::ss_Tdebug(__FILE__, __LINE__, __func__, component, __VA_ARGS__)
#define SS_TDUMP(component, ...) ::hal::ss_Tdump(__FILE__, __LINE__, __func__, component, __VA_ARGS__)
#define SS_TERROR(component, ...) ::hal::ss_Terror(__FILE__, __LINE__, __func__, component, 0, __VA_ARGS__)
#define SS_TEVENT(component, ...) ::hal::ss_Tevent(__FILE__, __LINE__, __func__, component, __VA_ARGS__)
#define SS_TRBUF(component, rbuf, direction) ::hal::ss_Trbuf(__FILE__, __LINE__, __func__, component, rbuf, direction)
