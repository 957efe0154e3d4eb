// Raising events: the direct path, early events, credits and the format
// registration with the logger.

#include "loadmod/event.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "loadmod/filter.h"
#include "loadmod/heap/heap.h"
#include "loadmod/runtime.h"
#include "runtime_state.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/ezns.h"
#include "utils/kalloc.h"

namespace loadmod {

// Turns a raised event into a signal to the event manager. Until the manager is known, the filter
// tables are replayed, the formats are registered and the default filters exist, an event is kept
// in a bounded list instead. The steps that set the last three conditions each try to send that
// list. Once the path is open, a raise passes the filter, takes a credit if pacing is on, and is
// sent from the raiser; credits come back through vazi_handle_fc_ack. All of it works on
// module-wide state, which forget_event_state sets back.
EventTable* EventTable::EventRecordList = nullptr;

// Puts the table at the front, so the one constructed last is registered first. The head is a
// constant null before any constructor runs, which makes the order of static objects across files
// harmless.
EventTable::EventTable(const EventRecord* const* records_) : next(EventRecordList), records(records_) {
  EventRecordList = this;
}

ose::PROCESS vazi_evtmgr_pid = 0;
ose::PROCESS vazi_logmgr_pid = 0;
bool filter_tables_replayed = false;
bool events_registered = false;
bool default_filters_created = false;
// While this is off, fc_get_credit grants at once and touches neither the semaphore nor the
// request.
bool enable_event_pacing = false;
// Set once the logger has let a reply time out; later formats then ask for no reply and are not
// waited for.
bool vazi_disable_format_pacing = false;
uint32_t vazi_address = 0;

namespace {

// One early event: the bytes of its signal, without number and mask.
struct SavedEvent {
  SavedEvent* next;
  uint32_t size;
  // The bytes lie right behind this header in the same allocation, at the offsets of the signal
  // itself, so sending is one copy.
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// The early events, oldest first. Any process appends; the control process
// takes them from the head, each off the list before it passes the processor.
struct PendingEvents {
  // Head and tail are null together, and count is the length that EVT_MAX_EARLY bounds.
  SavedEvent* head = nullptr;
  SavedEvent* tail = nullptr;
  uint32_t count = 0;
};
PendingEvents pending_events;

// Null until pacing is first enabled. A count below zero tells how many raisers wait.
ose::SEMAPHORE* fc_sem = nullptr;
// The one credit request; null while it is out.
ose::SIGNAL* credit_request = nullptr;

// Format registration: offsets of the 0x305 signal.
constexpr uint32_t kFmtReply = 0x08, kFmtId = 0x0C, kFmtLevel = 0x14, kFmtOffsets = 0x18, kFmtSizes = 0x68,
                   kFmtLength = 0xB8, kFmtText = 0xBC, kFmtBytes = 0xC0;
// Both arrays of the signal have this many words: 0x18 + 20 * 4 = 0x68, where the sizes begin, and
// 0x68 + 80 = 0xB8, where the length lies.
constexpr uint32_t kFmtSlots = 20;
// How long a format registration waits for the logger's reply.
constexpr ose::OSTIME kFormatReplyWait = 5000;

constexpr const char* kSubscriberVar = "VAZI_SUBSCRIBER";
constexpr const char* kRealmVar = "VAZI_REALM";

// Base 0 takes decimal, 0x and octal text. Only the low eight bits are kept, so "300" gives 44; a
// variable that is not set gives 0.
uint8_t process_number(ose::PROCESS pid, const char* name) {
  char* text = ose::get_env(pid, name);
  if (!text) return 0;
  uint8_t value = uint8_t(std::strtoul(text, nullptr, 0));
  ose::free_buf(&text);
  return value;
}

// Every event names its raiser's subscriber and realm, and most raisers
// never say them: reading both variables on each raise cost more than the
// rest of the raise. What a process's variables said is kept while neither
// name changed anywhere in the module, under the same kernel. An entry
// names the block as well: a process id that comes back (its range went to
// the box and returned) may live in another block, whose variables it shows.
struct OwnNumbers {
  ose::PROCESS pid = 0;
  ose::PROCESS bid = 0;
  uint8_t subscriber = 0;
  uint8_t realm = 0;
};

struct OwnNumbersCache {
  uint32_t generation = ~0u;  // the arena slice of the kernel the counts below belong to
  // These point at the kernel's own counters, so a change of either name is seen without a call.
  const uint32_t* subscriber_changes = nullptr;
  const uint32_t* realm_changes = nullptr;
  uint32_t subscriber_seen = 0;
  uint32_t realm_seen = 0;
  // The process id modulo 16 picks the entry: ids 5 and 21 share one and displace each other,
  // which costs a new read but gives no wrong number.
  OwnNumbers entries[16];

  // The generation is compared first: under another kernel the two pointers are stale and must not
  // be followed.
  bool current() const {
    return generation == ose::arena::slice_generation() && subscriber_changes && realm_changes &&
           *subscriber_changes == subscriber_seen && *realm_changes == realm_seen;
  }

  // Forgets every entry and starts counting afresh; false when the kernel
  // counts no more names, and nothing may be kept.
  bool restart() {
    // The counters are looked up anew only under another kernel; a mere change of a variable keeps
    // the pointers and takes over their new counts below.
    if (generation != ose::arena::slice_generation()) {
      generation = ose::arena::slice_generation();
      subscriber_changes = ose::var_changes(kSubscriberVar);
      realm_changes = ose::var_changes(kRealmVar);
    }
    if (!subscriber_changes || !realm_changes) return false;
    std::fill(std::begin(entries), std::end(entries), OwnNumbers{});
    subscriber_seen = *subscriber_changes;
    realm_seen = *realm_changes;
    return true;
  }
};
OwnNumbersCache own_numbers_cache;

OwnNumbers own_numbers() {
  const ose::PROCESS self = ose::current_process();
  const ose::PROCESS bid = ose::get_bid(self);
  OwnNumbersCache& cache = own_numbers_cache;
  OwnNumbers& entry = cache.entries[self % std::size(cache.entries)];
  if (__builtin_expect(entry.pid == self && entry.bid == bid && cache.current(), 1)) return entry;
  const OwnNumbers read{self, bid, process_number(self, kSubscriberVar), process_number(self, kRealmVar)};
  // With the counts still current only this entry is replaced; otherwise restart empties them all
  // first. If nothing may be kept, the numbers just read are returned all the same.
  if (cache.current() || cache.restart()) cache.entries[self % std::size(cache.entries)] = read;
  return read;
}

// All four must hold. While one is missing, raises go to the early list, so an event does not
// overtake the registration of its format.
bool direct_path_open() {
  return vazi_evtmgr_pid && filter_tables_replayed && events_registered && default_filters_created;
}

// Adds up to `n` credits, never beyond EVT_CREDITS.
void fc_add_credit(int32_t n) {
  // The count is read again at each step. With two raisers waiting (-2), four credits wake both
  // and leave 2.
  for (int32_t i = 0; i < n && ose::get_sem(fc_sem) < EVT_CREDITS; ++i) ose::signal_sem(fc_sem);
}

// A credit for one event; whether the event manager is known afterwards. A
// raiser waits while none is left; the control process never waits.
bool fc_get_credit() {
  // Without pacing the manager is not looked at here; both callers have tested direct_path_open
  // before.
  if (!enable_event_pacing) return true;
  // The control process is the one the manager's answer goes to, so if it waited for a credit
  // nobody would take in the new ones.
  if (vazi_evtmgr_pid && ose::current_process() != vazi_pid) {
    ose::wait_sem(fc_sem);
    // The manager may have gone during the wait, hence the second look at its pid. A request that
    // is out leaves the pointer null, so raisers below the mark do not send a second one.
    if (ose::get_sem(fc_sem) < EVT_CREDIT_STEP && credit_request && vazi_evtmgr_pid) {
      // The buffer may belong to the process that took in the last answer; the raiser has to own
      // it before it sends it.
      ose::restore(credit_request);
      // The buffer comes back as the manager's answer, so its number has to be set again.
      ose::put32(credit_request, 0, EVT_CREDIT_REQUEST);
      // Sent in the control process's name, so that the answer goes there and not to the raiser.
      // The send also nulls credit_request, which marks it as out.
      ose::send_w_s(&credit_request, vazi_pid, vazi_evtmgr_pid);
    }
  }
  return vazi_evtmgr_pid != 0;
}

// Appends a copy of the bytes or, with null, an entry whose bytes the caller fills in through
// `out`. A full list or a failed allocation gives false, and the new event is lost, not the
// oldest.
bool keep_early_event(const uint8_t* bytes, uint32_t size, SavedEvent** out = nullptr) {
  if (pending_events.count >= EVT_MAX_EARLY) return false;
  auto* e = static_cast<SavedEvent*>(loadmod::malloc(sizeof(SavedEvent) + size));
  if (!e) return false;
  e->next = nullptr;
  e->size = size;
  if (bytes) std::memcpy(e->bytes(), bytes, size);
  (pending_events.tail ? pending_events.tail->next : pending_events.head) = e;
  pending_events.tail = e;
  ++pending_events.count;
  if (out) *out = e;
  return true;
}

SavedEvent* take_early_event() {
  SavedEvent* e = pending_events.head;
  if (!e) return nullptr;
  pending_events.head = e->next;
  // Without this the next append would write through an entry that its taker has freed.
  if (!pending_events.head) pending_events.tail = nullptr;
  --pending_events.count;
  return e;
}

void put_mask(uint8_t* sig, uint64_t mask) {
  ose::put32(sig, EVT_OFF_MASK_HI, uint32_t(mask >> 32));
  ose::put32(sig, EVT_OFF_MASK_LO, uint32_t(mask));
}

// Returns 1 also for an event the filter turns down, since nothing went wrong; 0 means it was lost
// for want of a manager or a buffer.
int raise_directly(em_Ack ack, const EventRecord* rec, uint8_t subscriber, uint8_t realm, va_list args) {
  uint64_t mask = 0;
  // An event without a format is not filtered and goes out with mask 0. The filter comes before
  // the credit, so an event turned down costs none.
  if (rec->format && !filter_event(rec->id, subscriber, realm, rec->level, &mask)) return 1;
  if (!fc_get_credit()) return 0;
  ose::SIGNAL* sig = utils::kalloc(rec->size, EVT_SIGNAL);
  if (!sig) return 0;
  auto* bytes = reinterpret_cast<uint8_t*>(sig);
  evt_util_add_fixed_data(bytes, rec, ack, subscriber, realm);
  // Has to follow the fixed data, which sets the mask to 0.
  put_mask(bytes, mask);
  evt_util_add_variable_data(bytes, rec, args);
  ose::send(&sig, vazi_evtmgr_pid);
  return 1;
}

// The filter is not asked here, as its tables may not be there yet; send_saved_early_events asks
// it when the event leaves.
int raise_early(em_Ack ack, const EventRecord* rec, uint8_t subscriber, uint8_t realm, va_list args) {
  SavedEvent* e = nullptr;
  if (!keep_early_event(nullptr, rec->size, &e)) return 0;
  evt_util_add_fixed_data(e->bytes(), rec, ack, subscriber, realm);
  evt_util_add_variable_data(e->bytes(), rec, args);
  return 1;
}

}  // namespace

uint8_t own_subscriber() { return own_numbers().subscriber; }
uint8_t own_realm() { return own_numbers().realm; }

void count_event(const EventRecord*, uint8_t, uint8_t) {}

// Tells whether a raise would get anywhere, before its arguments are made. It asks for the
// caller's own subscriber and realm, so it does not answer for a raise that names others; before
// the path is open only room in the list counts.
bool event_taken(const EventRecord* rec) {
  if (!direct_path_open()) return pending_events.count < EVT_MAX_EARLY;
  if (!rec->format) return true;
  const OwnNumbers own = own_numbers();
  uint64_t mask = 0;
  return filter_event(rec->id, own.subscriber, own.realm, rec->level, &mask);
}

int internal_genevent(em_Ack ack, const EventRecord* rec, uint8_t subscriber, uint8_t realm, va_list args) {
  count_event(rec, subscriber, realm);
  // The path is chosen once, and only one of the two calls reads the argument list, which cannot
  // be read twice.
  if (direct_path_open()) return raise_directly(ack, rec, subscriber, realm, args);
  return raise_early(ack, rec, subscriber, realm, args);
}

void evt_util_add_fixed_data(uint8_t* buf, const EventRecord* rec, em_Ack ack, uint8_t subscriber, uint8_t realm) {
  // Time and process are taken at the raise, so an event raised early keeps them although it is
  // sent later and from another process.
  ose::TimePair now;
  ose::rtc_get_time(&now);
  ose::put32(buf, EVT_OFF_TIME, now.seconds);
  ose::put32(buf, EVT_OFF_ID, rec->id);
  ose::put16(buf, EVT_OFF_ZERO, 0);
  ose::put8(buf, EVT_OFF_SUBSCRIBER, subscriber);
  ose::put8(buf, EVT_OFF_REALM, realm);
  ose::put32(buf, EVT_OFF_VERSION, 2);
  ose::put8(buf, EVT_OFF_LOGGABLE, rec->format ? 1 : 0);
  ose::put32(buf, EVT_OFF_LEVEL, rec->format ? rec->level : EVT_NOT_LOGGABLE);
  ose::put32(buf, EVT_OFF_ACK, ack);
  ose::put32(buf, EVT_OFF_PID, ose::current_process());
  ose::put32(buf, EVT_OFF_ADDRESS, vazi_address);
  put_mask(buf, 0);
}

// Writes the arguments where the record's table puts them. Their number and types come from the
// table alone, so a call that passes others reads the wrong values.
void evt_util_add_variable_data(uint8_t* buf, const EventRecord* rec, va_list args) {
  for (uint32_t i = 0; i < rec->nargs; ++i) {
    const EventArg& arg = rec->args[i];
    uint32_t kind = (arg.word >> EVT_ARG_KIND_SHIFT) & 3;
    uint32_t offset = arg.word & EVT_ARG_OFFSET_MASK;
    // The subtraction cannot wrap, because the offset is tested first. In a record of 68 bytes, 4
    // bytes at 64 fit (4 <= 4) and at 66 do not (4 > 2).
    bool fits = offset <= rec->size && arg.size <= rec->size - offset;
    if (kind == EVT_KIND_INT) {
      // The value is fetched even if it does not fit; otherwise each later argument would be read
      // one place off.
      uint32_t value = va_arg(args, uint32_t);
      if (!fits) continue;
      // Most significant byte first: 0x11223344 is stored as 11 22 33 44 in four bytes, and as 33
      // 44 in two.
      for (uint32_t b = 0; b < arg.size; ++b) buf[offset + b] = uint8_t(value >> 8 * (arg.size - 1 - b));
      continue;
    }
    const void* value = va_arg(args, const void*);
    // A size of 0 must stop here, or the size - 1 below would wrap to a huge limit.
    if (!fits || arg.size == 0) continue;
    if (kind == EVT_KIND_STRING) {
      const char* text = value ? static_cast<const char*>(value) : "";
      // Room is left for the zero: a field of 32 bytes takes 31 characters. A null pointer is
      // stored as an empty string.
      size_t n = strnlen(text, arg.size - 1);
      std::memcpy(buf + offset, text, n);
      buf[offset + n] = 0;
    } else if (value) {
      std::memcpy(buf + offset, value, arg.size);
    }
  }
}

// ---------------------------------------------------------------------------
// The sixteen entries

int vgenevent(const EventRecord* rec, va_list args) {
  // One lookup gives both numbers; the forms that name one of them look up only the other's value.
  // Ack 0 marks the forms without an acknowledgement argument.
  const OwnNumbers own = own_numbers();
  return internal_genevent(0, rec, own.subscriber, own.realm, args);
}
int vgenevent_s(const EventRecord* rec, uint8_t subscriber, va_list args) {
  return internal_genevent(0, rec, subscriber, own_realm(), args);
}
int vgenevent_r(const EventRecord* rec, uint8_t realm, va_list args) {
  return internal_genevent(0, rec, own_subscriber(), realm, args);
}
int vgenevent_sr(const EventRecord* rec, uint8_t subscriber, uint8_t realm, va_list args) {
  return internal_genevent(0, rec, subscriber, realm, args);
}
int vgenevent_ack(em_Ack ack, const EventRecord* rec, va_list args) {
  const OwnNumbers own = own_numbers();
  return internal_genevent(ack, rec, own.subscriber, own.realm, args);
}
int vgenevent_s_ack(em_Ack ack, const EventRecord* rec, uint8_t subscriber, va_list args) {
  return internal_genevent(ack, rec, subscriber, own_realm(), args);
}
int vgenevent_r_ack(em_Ack ack, const EventRecord* rec, uint8_t realm, va_list args) {
  return internal_genevent(ack, rec, own_subscriber(), realm, args);
}
int vgenevent_sr_ack(em_Ack ack, const EventRecord* rec, uint8_t subscriber, uint8_t realm, va_list args) {
  return internal_genevent(ack, rec, subscriber, realm, args);
}

// Each variadic entry hands its list to its v-form.
#define LOADMOD_GENEVENT(call, last) \
  va_list args;                      \
  va_start(args, last);              \
  int result = call;                 \
  va_end(args);                      \
  return result

int genevent(const EventRecord* rec, ...) { LOADMOD_GENEVENT(vgenevent(rec, args), rec); }
// The last named parameter is unsigned because va_start may not be given a type that argument
// promotion changes, as it does uint8_t; the value is narrowed in the call.
int genevent_s(const EventRecord* rec, unsigned subscriber, ...) {
  LOADMOD_GENEVENT(vgenevent_s(rec, uint8_t(subscriber), args), subscriber);
}
int genevent_r(const EventRecord* rec, unsigned realm, ...) {
  LOADMOD_GENEVENT(vgenevent_r(rec, uint8_t(realm), args), realm);
}
// Only the realm stands before the dots, so the subscriber can stay a uint8_t.
int genevent_sr(const EventRecord* rec, uint8_t subscriber, unsigned realm, ...) {
  LOADMOD_GENEVENT(vgenevent_sr(rec, subscriber, uint8_t(realm), args), realm);
}
int genevent_ack(em_Ack ack, const EventRecord* rec, ...) { LOADMOD_GENEVENT(vgenevent_ack(ack, rec, args), rec); }
int genevent_s_ack(em_Ack ack, const EventRecord* rec, unsigned subscriber, ...) {
  LOADMOD_GENEVENT(vgenevent_s_ack(ack, rec, uint8_t(subscriber), args), subscriber);
}
int genevent_r_ack(em_Ack ack, const EventRecord* rec, unsigned realm, ...) {
  LOADMOD_GENEVENT(vgenevent_r_ack(ack, rec, uint8_t(realm), args), realm);
}
int genevent_sr_ack(em_Ack ack, const EventRecord* rec, uint8_t subscriber, unsigned realm, ...) {
  LOADMOD_GENEVENT(vgenevent_sr_ack(ack, rec, subscriber, uint8_t(realm), args), realm);
}

#undef LOADMOD_GENEVENT

// ---------------------------------------------------------------------------
// Subscriptions

namespace {

// With the delay after each failure, five tries take about five seconds before the assertion.
constexpr int kSubscribeAttempts = 5;
constexpr ose::OSTIME kSubscribeRetry = 1000;

// The name appeared: hunt the holder with the subscription's signal.
void peer_added(const char*, const char* path, uint32_t hunt_signal) {
  // The kernel keeps the signal until the path is found and then delivers it to this process, so
  // the number alone tells which peer came up.
  ose::SIGNAL* sig = utils::kalloc(4, hunt_signal);
  if (sig) ose::hunt(path, 0, nullptr, &sig);
}

// The attach signal of the peer reports its death.
void peer_removed(const char*, const char*, uint32_t) {}

void vazi_subscribe(utils::EZNS* ezns, const char* name, ose::SIGSELECT hunt_signal) {
  for (int attempt = 0; attempt < kSubscribeAttempts; ++attempt) {
    if (utils::ezns_SubscribeName(ezns, name, peer_added, peer_removed, hunt_signal) == utils::EZNS_DONE) return;
    ose::delay(kSubscribeRetry);
  }
  ose::assertion_failed("0", "evt_util", 127);
}

}  // namespace

void vazi_subscribe_logmgr(utils::EZNS* ezns) {
  vazi_logmgr_pid = 0;
  vazi_subscribe(ezns, "sysLogger", EVT_LOGMGR_FOUND);
}

void vazi_subscribe_evtmgr(utils::EZNS* ezns) {
  // Clearing the pid closes the direct path: raises go to the early list until the manager is
  // found again.
  vazi_evtmgr_pid = 0;
  vazi_subscribe(ezns, "eventMgrService", EVT_EVTMGR_FOUND);
}

// ---------------------------------------------------------------------------
// Credits

int32_t vazi_event_credits() { return fc_sem ? ose::get_sem(fc_sem) : EVT_CREDITS; }

void vazi_init_events() {
  // Pacing is for a manager behind a link, which a phantom process stands for; events to a local
  // one go unpaced.
  enable_event_pacing = vazi_pid && ose::get_ptype(vazi_evtmgr_pid) == ose::OS_PHANTOM;
  if (!enable_event_pacing) return;
  if (!fc_sem) fc_sem = ose::create_sem(0);
  // Fills up to EVT_CREDITS rather than adding that many, so a second call does not pile up
  // credits.
  fc_add_credit(EVT_CREDITS);
  if (!credit_request) credit_request = utils::kalloc(4, EVT_CREDIT_REQUEST);
}

// Wakes the raisers that wait and no more: the count ends at 0, not at a full set. One that wakes
// with no manager known gets false from fc_get_credit.
void vazi_reset_events() {
  if (!fc_sem) return;
  while (ose::get_sem(fc_sem) < 0) ose::signal_sem(fc_sem);
}

// Takes over the signal in either case and nulls the caller's pointer. It becomes the next
// request, unless vazi_init_events has made a new one while it was out; then it is freed.
void vazi_handle_fc_ack(ose::SIGNAL** sig) {
  if (credit_request)
    ose::free_buf(sig);
  else
    credit_request = *sig;
  *sig = nullptr;
  // Last, so that a raiser woken by these credits finds the request back and can send it.
  if (fc_sem) fc_add_credit(EVT_CREDIT_STEP);
}

// ---------------------------------------------------------------------------
// Early events

uint32_t vazi_early_event_count() { return pending_events.count; }

void send_saved_early_events() {
  if (!direct_path_open()) return;
  ose::PROCESS from = vazi_pid ? vazi_pid : ose::current_process();
  while (pending_events.head) {
    // Asked before the event is taken off, so that it stays at the head if the manager has gone.
    if (!fc_get_credit()) return;
    SavedEvent* e = take_early_event();
    uint8_t* bytes = e->bytes();
    uint64_t mask = 0;
    if (filter_event(ose::get32(bytes, EVT_OFF_ID), ose::get8(bytes, EVT_OFF_SUBSCRIBER),
                     ose::get8(bytes, EVT_OFF_REALM), ose::get32(bytes, EVT_OFF_LEVEL), &mask)) {
      ose::SIGNAL* sig = utils::kalloc(e->size, EVT_SIGNAL);
      if (sig) {
        std::memcpy(sig, bytes, e->size);
        // The copy has just overwritten the buffer's number with bytes that a raise never filled
        // in.
        ose::put32(sig, 0, EVT_SIGNAL);
        put_mask(reinterpret_cast<uint8_t*>(sig), mask);
        ose::send_w_s(&sig, from, vazi_evtmgr_pid);
      }
    }
    loadmod::free(e);
  }
}

// Copies the signal, which stays the caller's. 0 means not kept, be it that the manager and its
// filters are ready, the list is full or memory is short.
int vazi_evt_save_early_event(ose::SIGNAL* sig) {
  if (vazi_evtmgr_pid && filter_tables_replayed) return 0;
  return keep_early_event(reinterpret_cast<const uint8_t*>(sig), ose::sigsize(&sig)) ? 1 : 0;
}

void vazi_filter_tables_replayed() {
  filter_tables_replayed = true;
  send_saved_early_events();
}

// The conditions may be met in any order, so each setter tries to send; all but the last find the
// path closed and do nothing.
void vazi_default_filters_created() {
  default_filters_created = true;
  send_saved_early_events();
}

// ---------------------------------------------------------------------------
// Format registration

void vazi_register_event(ose::PROCESS logger, const EventRecord* rec) {
  if (!rec->format) return;
  // Counts the leading printed arguments: a table with one printed name and two unprinted values
  // registers one.
  uint32_t printed = 0;
  while (printed < rec->nargs && (rec->args[printed].word & EVT_ARG_PRINTED)) ++printed;
  if (printed > kFmtSlots) return;
  uint32_t length = uint32_t(std::strlen(rec->format)) + 1;
  ose::SIGNAL* sig = utils::kalloc(kFmtBytes + length, EVT_FORMAT);
  if (!sig) return;
  auto* b = reinterpret_cast<uint8_t*>(sig);
  // Starts at 4 to leave the signal number alone; unused slots stay 0.
  std::memset(b + 4, 0, kFmtBytes + length - 4);
  ose::put8(b, kFmtReply, vazi_disable_format_pacing ? 0 : 1);
  ose::put32(b, kFmtId, rec->id);
  ose::put32(b, kFmtLevel, rec->level);
  for (uint32_t i = 0; i < printed; ++i) {
    // The logger gets offsets counted from the end of the header: an argument at EVT_HEADER_BYTES
    // + 32 is sent as 32.
    ose::put32(b, kFmtOffsets + 4 * i, (rec->args[i].word & EVT_ARG_OFFSET_MASK) - EVT_HEADER_BYTES);
    ose::put32(b, kFmtSizes + 4 * i, rec->args[i].size);
  }
  ose::put32(b, kFmtLength, length);
  std::memcpy(b + kFmtText, rec->format, length);
  ose::send(&sig, logger);
  if (vazi_disable_format_pacing) return;
  // While the control process waits here it serves none of its module's
  // processes, and the logger may be waiting for one of them (its socket
  // layer's proxy asking for its heap): the wait is bounded, and a logger
  // that kept it waiting is not waited for again.
  static const ose::SIGSELECT kAnswer[] = {2, EVT_FORMAT_REPLY, EVT_LOGMGR_GONE};
  // Takes signals of the logger only; others stay queued. Its death signal is selected too, so
  // that a dead logger ends the wait at once.
  ose::SIGNAL* answer = ose::receive_from(kFormatReplyWait, kAnswer, logger);
  if (!answer) {
    vazi_print("VAZI: no reply of the logger to format 0x%x within %u ms: formats go on unpaced\n", rec->id,
               unsigned(kFormatReplyWait));
    vazi_disable_format_pacing = true;
    return;
  }
  if (ose::get32(answer, 0) == EVT_LOGMGR_GONE) vazi_logmgr_pid = 0;
  ose::free_buf(&answer);
}

void vazi_register_events() {
  for (EventTable* t = EventTable::EventRecordList; t; t = t->next)
    for (const EventRecord* const* rec = t->records; *rec; ++rec) {
      // Read anew for each record, since a registration may have found the logger dead. Leaving
      // here keeps events_registered false, and events go on being saved until a later run
      // completes.
      if (!vazi_logmgr_pid) return;
      vazi_register_event(vazi_logmgr_pid, *rec);
    }
  ose::delay(1000);
  events_registered = true;
  send_saved_early_events();
}

// Drops the pointers without freeing the saved events, the semaphore or the request, so it fits
// only where the memory and kernel they belong to are gone. The list of tables stays, as its
// constructors do not run again.
void forget_event_state() {
  vazi_evtmgr_pid = vazi_logmgr_pid = 0;
  filter_tables_replayed = events_registered = default_filters_created = false;
  enable_event_pacing = vazi_disable_format_pacing = false;
  vazi_address = 0;
  pending_events = PendingEvents{};
  fc_sem = nullptr;
  credit_request = nullptr;
  master_profile_list.reset();
  own_numbers_cache = OwnNumbersCache{};
}

}  // namespace loadmod
