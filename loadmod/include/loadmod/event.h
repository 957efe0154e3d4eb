// Events: static event records, raised by any process of the load module and
// sent to the system's event manager ("eventMgrService") through the module's
// filter profiles.
//
// An event is described once by an EventRecord; a process raises it with one
// call of the genevent family, passing the record and its argument values.
// The runtime packs it into one event signal (0x505, the 80-byte header
// evt_Basic and the argument area), asks the module's filter (loadmod/filter.h)
// for the destination mask, and sends it. Until the event manager is known,
// the module's filter tables are replayed, the formats are registered with the
// logger and the default filters exist, raised events are kept (early events)
// and sent, in raise order, once all of that holds.
//
// Towards an event manager on another processor (a phantom), at most 32
// events are in flight: each raise takes a credit, and when fewer than 16 are
// left one request for 16 more (0x1828) goes out; the event manager returns
// it as 0x1829.
//
// The state is the load module's, shared by all its processes; the control
// process drives it (its handlers call the vazi_* operations below). None of
// the raising path passes the processor except the wait for a credit.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "loadmod/signals/event_signals.h"
#include "ose/ose.h"

namespace utils {
class EZNS;
}  // namespace utils

namespace loadmod {

// The runtime's credits towards a remote event manager.
inline constexpr int32_t EVT_CREDITS = 32;
inline constexpr int32_t EVT_CREDIT_STEP = 16;

// Early events kept at most; a raise beyond them is lost (result 0).
inline constexpr uint32_t EVT_MAX_EARLY = 1024;

// ---------------------------------------------------------------------------
// Records

// One argument: word = printed flag | kind | the field's byte offset in the
// event signal (0x50 or more); size = the field's bytes.
struct EventArg {
  uint32_t word;
  uint32_t size;
};

inline constexpr uint32_t EVT_ARG_PRINTED = 0x80000000;  // consumed by a conversion of the format
inline constexpr uint32_t EVT_ARG_KIND_SHIFT = 29;
inline constexpr uint32_t EVT_ARG_OFFSET_MASK = 0x1FFFFFFF;
enum EventArgKind : uint32_t {
  EVT_KIND_INT = 0,     // the low `size` bytes (1, 2 or 4) of the value, most significant first
  EVT_KIND_STRING = 1,  // a NUL-terminated text, cut to size - 1 characters
  EVT_KIND_RAW = 2,     // `size` bytes copied from a pointer (3 means the same)
};

constexpr EventArg evt_arg(EventArgKind kind, uint32_t offset, uint32_t size, bool printed = true) {
  return {(printed ? EVT_ARG_PRINTED : 0) | uint32_t(kind) << EVT_ARG_KIND_SHIFT | offset, size};
}

// An event: id (module number in the high 16 bits), the event signal's size
// (header and argument area), level 0-7 in syslog order, the printf-style
// format (null: not loggable, a data-only event for observers) and the
// argument descriptors, printed ones first, in the order of the format's
// conversions. Records are static and read-only.
struct EventRecord {
  uint32_t id;
  uint32_t size;
  uint32_t reserved;
  uint32_t level;
  const char* format;
  uint32_t nargs;
  const EventArg* args;
};

// A record whose event signal ends with the argument that ends last (rounded
// up to 4 bytes), and one without arguments (the header alone).
template <size_t N>
constexpr EventRecord evt_record(uint32_t id, uint32_t level, const char* format, const EventArg (&args)[N]) {
  uint32_t end = EVT_HEADER_BYTES;
  for (const EventArg& a : args)
    if ((a.word & EVT_ARG_OFFSET_MASK) + a.size > end) end = (a.word & EVT_ARG_OFFSET_MASK) + a.size;
  return {id, (end + 3) & ~3u, 0, level, format, uint32_t(N), args};
}
constexpr EventRecord evt_record(uint32_t id, uint32_t level, const char* format) {
  return {id, EVT_HEADER_BYTES, 0, level, format, 0, nullptr};
}

// The records of one event-definition unit. Constructing a table (statically)
// links it in at the head of EventRecordList, so the list holds every event
// of the load module, the unit initialised last first. `records` ends with a
// null pointer.
struct EventTable {
  explicit EventTable(const EventRecord* const* records);

  EventTable* next;
  const EventRecord* const* records;

  static EventTable* EventRecordList;
};

// ---------------------------------------------------------------------------
// Raising
//
// Every entry returns 1 when the event was sent, kept as an early event or
// suppressed by the filter, and 0 when it could not be sent (no event manager
// after the wait for a credit, or no memory). Subscriber and realm not given
// are the low 8 bits of the caller's variables "VAZI_SUBSCRIBER" and
// "VAZI_REALM" (0 when missing); `ack` is the acknowledgement request (0:
// none). Argument values follow the record's descriptors, exactly nargs of
// them: an integer (int or unsigned, 32 bits) for kind 0, a pointer for the
// others. The subscriber or realm in front of the arguments is passed as a
// full unsigned word (a variadic call's last named parameter must not be of
// a type that promotes); its low 8 bits count.

using em_Ack = uint32_t;

int genevent(const EventRecord* rec, ...);
int genevent_s(const EventRecord* rec, unsigned subscriber, ...);
int genevent_r(const EventRecord* rec, unsigned realm, ...);
int genevent_sr(const EventRecord* rec, uint8_t subscriber, unsigned realm, ...);
int genevent_ack(em_Ack ack, const EventRecord* rec, ...);
int genevent_s_ack(em_Ack ack, const EventRecord* rec, unsigned subscriber, ...);
int genevent_r_ack(em_Ack ack, const EventRecord* rec, unsigned realm, ...);
int genevent_sr_ack(em_Ack ack, const EventRecord* rec, uint8_t subscriber, unsigned realm, ...);

int vgenevent(const EventRecord* rec, va_list args);
int vgenevent_s(const EventRecord* rec, uint8_t subscriber, va_list args);
int vgenevent_r(const EventRecord* rec, uint8_t realm, va_list args);
int vgenevent_sr(const EventRecord* rec, uint8_t subscriber, uint8_t realm, va_list args);
int vgenevent_ack(em_Ack ack, const EventRecord* rec, va_list args);
int vgenevent_s_ack(em_Ack ack, const EventRecord* rec, uint8_t subscriber, va_list args);
int vgenevent_r_ack(em_Ack ack, const EventRecord* rec, uint8_t realm, va_list args);
int vgenevent_sr_ack(em_Ack ack, const EventRecord* rec, uint8_t subscriber, uint8_t realm, va_list args);

// Whether genevent(rec) by the calling process would now reach anyone: be
// kept as an early event, or pass the filter. A raiser that would build
// its arguments for nothing asks first. The answer holds until the caller
// next waits or changes the filters; raising anyway changes nothing then.
bool event_taken(const EventRecord* rec);

// What all of them end in.
int internal_genevent(em_Ack ack, const EventRecord* rec, uint8_t subscriber, uint8_t realm, va_list args);

// A hook called first on every raise; does nothing.
void count_event(const EventRecord* rec, uint8_t subscriber, uint8_t realm);

// Fill an event signal (or a saved copy) of rec->size bytes: the header with
// a zero mask, and the argument area from `args` (fields of no descriptor, and
// fields that would pass the record's size, are left alone).
void evt_util_add_fixed_data(uint8_t* buf, const EventRecord* rec, em_Ack ack, uint8_t subscriber, uint8_t realm);
void evt_util_add_variable_data(uint8_t* buf, const EventRecord* rec, va_list args);

// ---------------------------------------------------------------------------
// The load module's event state

// The event manager and the logger; 0 while unknown or gone.
extern ose::PROCESS vazi_evtmgr_pid;
extern ose::PROCESS vazi_logmgr_pid;
// Set once and never cleared.
extern bool filter_tables_replayed;
extern bool events_registered;
extern bool default_filters_created;
extern bool enable_event_pacing;
// Format registrations do not wait for the logger's reply (a module that
// defines "sysLogger" or "install", or a logger that once did not answer in
// time).
extern bool vazi_disable_format_pacing;
// This processor's platform address.
extern uint32_t vazi_address;

// The credits left (32 when pacing never started).
int32_t vazi_event_credits();
// The early events kept.
uint32_t vazi_early_event_count();

// ---------------------------------------------------------------------------
// Operations of the control process

// Subscribe with the name-service client to "sysLogger" (hunt signal 0x200)
// and "eventMgrService" (0x50B), clearing the known process first: whenever
// the name is reported, the reported process is hunted with that signal, so
// that it comes to the caller, sent by the found process. A subscription is
// tried five times a second apart; without it the module cannot run and the
// assertion handler ends the caller.
void vazi_subscribe_logmgr(utils::EZNS* ezns);
void vazi_subscribe_evtmgr(utils::EZNS* ezns);

// 0x50B handled (the event manager's id stored and attached): decides on
// credit flow control (on towards a phantom, once the control process runs)
// and fills the credits to 32.
void vazi_init_events();

// 0x50C handled (vazi_evtmgr_pid cleared): wakes every raiser that waits for a
// credit; they find no event manager and give up.
void vazi_reset_events();

// 0x1829 received: keeps the buffer as the next credit request (*sig becomes
// null) and adds up to 16 credits, never more than 32 in all.
void vazi_handle_fc_ack(ose::SIGNAL** sig);

// 0x200 handled (the logger's id stored and attached): registers every
// format with the logger, waits 1000 ms, notes that the formats are
// registered and sends the early events. Stops at once when the logger dies
// meanwhile.
void vazi_register_events();

// Registers one format with `logger` (0x305) and, unless format pacing is
// off, waits for the logger's reply or death, at most 5 s: a logger that
// does not answer in time turns format pacing off. A record without a
// format, or with more than 20 printed arguments, is not registered.
void vazi_register_event(ose::PROCESS logger, const EventRecord* rec);

// The filter tables are replayed (0xA19): notes it and sends the early events.
void vazi_filter_tables_replayed();

// The filter configuration says the default profiles exist: notes it and
// sends the early events.
void vazi_default_filters_created();

// Sends the early events, oldest first, once the event manager is known and
// the three flags are set; each is filtered as it leaves and sent in the
// control process's name. Without a credit the rest stays for the next call.
void send_saved_early_events();

// For the event manager's own module: keeps a copy of a whole event signal
// as an early event and returns 1, or returns 0 when the caller must handle it
// itself (the event manager is known and the filter tables are replayed) or
// memory ran out.
int vazi_evt_save_early_event(ose::SIGNAL* sig);

}  // namespace loadmod
