// The signal dispatcher.
//
// The handler lists hold their entries by value and are walked by index, so a
// handler may register (appending to the list being walked: the walk reaches
// the new entries) or deregister while a signal is dispatched. Entries
// removed during a walk are only marked (their handler cleared) and leave the
// lists when the outermost walk ends.
//
// The lists live in an ordered map (the receive lists come out ascending,
// and a list's address never changes). A dispatch finds its list through a
// small open-addressed table of the first numbers registered, which takes no
// allocation of its own; numbers beyond its fill limit are found in the map.
// A slot also holds a copy of its list's first entry, so that a signal its
// first handler takes costs one look-up and no walk of the list.

#include "utils/dispatch.h"

#include <algorithm>
#include <map>
#include <new>
#include <vector>

#include "loadmod/heap/heap.h"
#include "ose/bytes.h"

namespace utils {

struct dispatch_entry_s {
  dispatch_handler handler;  // null: removed during a walk
  uint32_t user;
  uint32_t id;
};

class Dispatcher {
 public:
  uint32_t init() { return DISPATCH_DONE; }
  uint32_t reg(const dispatch_map_s* table, uint32_t rows, uint32_t* id, uint32_t user);
  uint32_t dereg(uint32_t id);
  uint32_t dispatch(ose::SIGNAL* sig, uint32_t number, uint8_t* consumed);
  uint32_t dispatch(ose::SIGNAL* sig, uint8_t* consumed);
  uint32_t initReceive(int32_t yield_period, int32_t priority_quota);
  ose::SIGNAL* receive(const ose::SIGSELECT* priority, const ose::SIGSELECT* normal);
  ose::SIGNAL* receive_w_tmo(uint32_t timeout, const ose::SIGSELECT* priority, const ose::SIGSELECT* normal);
  uint32_t generateSigSelectList(ose::SIGSELECT** list);
  uint32_t cleanup();
  uint32_t validate() const {
    return head_guard_ == kValid && tail_guard_ == kValid ? DISPATCH_DONE : DISPATCH_INVALID;
  }
  ~Dispatcher() { head_guard_ = tail_guard_ = kDestroyed; }

 private:
  static constexpr uint32_t kValid = 0xFEEDFACE;
  static constexpr uint32_t kDestroyed = 0xDEADBEEF;

  using Entries = std::vector<dispatch_entry_s, loadmod::HeapAllocator<dispatch_entry_s>>;
  using Map =
      std::map<uint32_t, Entries, std::less<uint32_t>, loadmod::HeapAllocator<std::pair<const uint32_t, Entries>>>;

  // Counts the walks in progress; the outermost one drops removed entries.
  struct Walk {
    explicit Walk(Dispatcher& d) : d(d) { ++d.walks_; }
    ~Walk() {
      if (--d.walks_ == 0 && d.removed_during_walk_) d.drop_removed();
    }
    Dispatcher& d;
  };

  // The look-up table: linear probing, number 0 marks a free slot (the
  // number 0 itself is always looked up in the map). Filled to half at
  // most, so that a probe ends soon. `first` is the list's first entry
  // (handler null when the list is empty or that entry was removed during a
  // walk), kept equal to it by every change of the lists.
  struct Slot {
    uint32_t number;
    Entries* entries;
    dispatch_entry_s first;
  };
  static constexpr uint32_t kSlots = 128;
  static constexpr uint32_t kFillLimit = kSlots / 2;
  static uint32_t slot_of(uint32_t number) { return (number * 0x9E3779B1u) >> 25; }
  static uint32_t next_slot(uint32_t slot) { return (slot + 1) & (kSlots - 1); }

  Slot* table_slot(uint32_t number);
  Entries* find(uint32_t number);
  void add_to_table(uint32_t number, Entries* entries);
  void refresh_first(uint32_t number, const Entries& entries);
  void refresh_all_firsts();
  uint32_t offer(ose::SIGNAL* sig, Entries& entries, size_t from, uint8_t* consumed);

  ose::SIGNAL* take_queued(const ose::SIGSELECT* priority, const ose::SIGSELECT* normal, bool* done);
  void count_priority_run(ose::SIGNAL* sig, const ose::SIGSELECT* priority);
  void drop_removed();

  uint32_t head_guard_ = kValid;
  uint32_t last_id_ = 0;
  Map map_;
  uint32_t tail_guard_ = kValid;
  int32_t yield_period_ = 10;
  int32_t receive_count_ = 0;
  int32_t priority_quota_ = 0;
  int32_t priority_run_ = 0;
  uint32_t walks_ = 0;
  bool removed_during_walk_ = false;
  bool table_full_ = false;  // some numbers are only in the map
  uint32_t table_fill_ = 0;
  Slot table_[kSlots] = {};
};

// ---------------------------------------------------------------------------
// Look-up

inline Dispatcher::Slot* Dispatcher::table_slot(uint32_t number) {
  if (number == 0) return nullptr;
  for (uint32_t slot = slot_of(number);; slot = next_slot(slot)) {
    if (table_[slot].number == number) return &table_[slot];
    if (table_[slot].number == 0) return nullptr;
  }
}

Dispatcher::Entries* Dispatcher::find(uint32_t number) {
  if (Slot* slot = table_slot(number)) return slot->entries;
  if (number != 0 && !table_full_) return nullptr;
  auto it = map_.find(number);
  return it == map_.end() ? nullptr : &it->second;
}

void Dispatcher::refresh_first(uint32_t number, const Entries& entries) {
  if (Slot* slot = table_slot(number)) slot->first = entries.empty() ? dispatch_entry_s{} : entries.front();
}

void Dispatcher::refresh_all_firsts() {
  for (auto& [number, entries] : map_) refresh_first(number, entries);
}

void Dispatcher::add_to_table(uint32_t number, Entries* entries) {
  if (number == 0) return;
  if (table_fill_ == kFillLimit) {
    table_full_ = true;
    return;
  }
  uint32_t slot = slot_of(number);
  while (table_[slot].number != 0) slot = next_slot(slot);
  table_[slot] = {number, entries, {}};
  ++table_fill_;
}

// ---------------------------------------------------------------------------
// Registration

uint32_t Dispatcher::reg(const dispatch_map_s* table, uint32_t rows, uint32_t* id, uint32_t user) {
  uint32_t this_id = ++last_id_;
  for (uint32_t i = 0; i < rows; ++i) {
    bool inserted = false;
    try {
      auto [it, fresh] = map_.try_emplace(table[i].number);
      inserted = fresh;
      it->second.push_back({table[i].handler, user, this_id});
      if (fresh) add_to_table(table[i].number, &it->second);
      refresh_first(table[i].number, it->second);
    } catch (const std::bad_alloc&) {
      // A number whose first entry could not be added is not known. The rows
      // already added go too: the caller never learns their id, so they
      // would reach its objects after it freed them.
      if (inserted) map_.erase(table[i].number);
      dereg(this_id);
      return DISPATCH_NO_MEMORY;
    }
  }
  *id = this_id;
  return DISPATCH_DONE;
}

uint32_t Dispatcher::dereg(uint32_t id) {
  for (auto& [number, entries] : map_) {
    if (walks_) {
      for (auto& e : entries)
        if (e.id == id && e.handler) {
          e.handler = nullptr;
          removed_during_walk_ = true;
        }
    } else {
      std::erase_if(entries, [id](const dispatch_entry_s& e) { return e.id == id; });
    }
  }
  refresh_all_firsts();
  return DISPATCH_DONE;
}

void Dispatcher::drop_removed() {
  for (auto& [number, entries] : map_) std::erase_if(entries, [](const dispatch_entry_s& e) { return !e.handler; });
  removed_during_walk_ = false;
  refresh_all_firsts();
}

// ---------------------------------------------------------------------------
// Dispatch
//
// Inline: the library is built position-independent, where a function of
// external linkage is never inlined into its callers, and every signal of
// every process takes this path.

inline uint32_t Dispatcher::dispatch(ose::SIGNAL* sig, uint32_t number, uint8_t* consumed) {
  *consumed = 0;
  Slot* slot = table_slot(number);
  if (slot != nullptr && slot->first.handler) {
    Walk walk(*this);
    dispatch_entry_s first = slot->first;  // a handler may change the slot
    if (first.handler(sig, first.user) == 1) {
      *consumed = 1;
      return DISPATCH_DONE;
    }
    return offer(sig, *slot->entries, 1, consumed);
  }
  Entries* found = slot != nullptr ? slot->entries : find(number);
  if (found == nullptr || found->empty()) return DISPATCH_NO_HANDLER;
  return offer(sig, *found, 0, consumed);
}

// Offers the signal to the entries from index `from` on.
uint32_t Dispatcher::offer(ose::SIGNAL* sig, Entries& entries, size_t from, uint8_t* consumed) {
  Walk walk(*this);
  for (size_t i = from; i < entries.size(); ++i) {
    dispatch_entry_s e = entries[i];  // a handler may grow the list
    if (e.handler && e.handler(sig, e.user) == 1) {
      *consumed = 1;
      break;
    }
  }
  return DISPATCH_DONE;
}

inline uint32_t Dispatcher::dispatch(ose::SIGNAL* sig, uint8_t* consumed) {
  uint32_t number = ose::get32(sig, 0);
  // An event signal too short for its id goes by its number alone.
  if (number == DISPATCH_EVENT_SIGNAL && ose::sigsize(&sig) >= 16) {
    uint32_t result = dispatch(sig, ose::get32(sig, 12), consumed);
    if (result == DISPATCH_DONE) return result;
  }
  return dispatch(sig, number, consumed);
}

// ---------------------------------------------------------------------------
// Receive policy

uint32_t Dispatcher::initReceive(int32_t yield_period, int32_t priority_quota) {
  yield_period_ = yield_period;
  priority_quota_ = priority_quota;
  receive_count_ = 0;
  priority_run_ = 0;
  return DISPATCH_DONE;
}

namespace {

const ose::SIGSELECT* or_any(const ose::SIGSELECT* list) { return list ? list : ose::kAnySignal; }

// Whether a signal's number belongs to a receive list, as the OS's selection
// reads it; the list {0} (any signal) counts as naming none.
bool belongs(uint32_t number, const ose::SIGSELECT* list) {
  auto count = static_cast<int32_t>(list[0]);
  uint32_t n = count < 0 ? 0u - static_cast<uint32_t>(count) : static_cast<uint32_t>(count);
  bool listed = std::find(list + 1, list + 1 + n, number) != list + 1 + n;
  return count < 0 ? !listed : listed;
}

}  // namespace

// The steps every receive shares: the yield check, then the priority list
// unless its quota is spent, then a poll of the normal list. *done is true
// when the result stands (a signal was taken); otherwise the caller waits.
ose::SIGNAL* Dispatcher::take_queued(const ose::SIGSELECT* priority, const ose::SIGSELECT* normal, bool* done) {
  *done = true;
  if (receive_count_++ > yield_period_) {
    ose::set_pri(ose::get_pri(ose::current_process()));
    receive_count_ = 0;
  }
  if (priority && (priority_quota_ == 0 || priority_run_ <= priority_quota_)) {
    if (ose::SIGNAL* sig = ose::receive_w_tmo(0, priority)) {
      ++priority_run_;
      return sig;
    }
  }
  if (ose::SIGNAL* sig = ose::receive_w_tmo(0, or_any(normal))) {
    count_priority_run(sig, priority);
    return sig;
  }
  *done = false;
  receive_count_ = 0;
  return nullptr;
}

void Dispatcher::count_priority_run(ose::SIGNAL* sig, const ose::SIGSELECT* priority) {
  if (!sig || priority_quota_ == 0 || !priority) return;
  if (belongs(ose::get32(sig, 0), priority))
    ++priority_run_;
  else
    priority_run_ = 0;
}

ose::SIGNAL* Dispatcher::receive(const ose::SIGSELECT* priority, const ose::SIGSELECT* normal) {
  bool done;
  ose::SIGNAL* sig = take_queued(priority, normal, &done);
  if (done) return sig;
  sig = ose::receive(or_any(normal));
  count_priority_run(sig, priority);
  return sig;
}

ose::SIGNAL* Dispatcher::receive_w_tmo(uint32_t timeout, const ose::SIGSELECT* priority, const ose::SIGSELECT* normal) {
  bool done;
  ose::SIGNAL* sig = take_queued(priority, normal, &done);
  if (done || timeout == 0) return sig;
  sig = ose::receive_w_tmo(timeout, or_any(normal));
  count_priority_run(sig, priority);
  return sig;
}

// ---------------------------------------------------------------------------
// Receive lists and clean-up

uint32_t Dispatcher::generateSigSelectList(ose::SIGSELECT** list) {
  *list = nullptr;
  if (map_.empty()) return DISPATCH_DONE;
  auto* words = static_cast<ose::SIGSELECT*>(loadmod::malloc((map_.size() + 1) * sizeof(ose::SIGSELECT)));
  if (!words) return DISPATCH_NO_MEMORY;
  words[0] = static_cast<ose::SIGSELECT>(map_.size());
  size_t i = 1;
  for (auto& [number, entries] : map_) words[i++] = number;
  *list = words;
  return DISPATCH_DONE;
}

uint32_t Dispatcher::cleanup() {
  for (auto& [number, entries] : map_) entries.clear();
  refresh_all_firsts();
  return DISPATCH_DONE;
}

// ---------------------------------------------------------------------------
// The flat interface

namespace {

uint32_t check(const Dispatcher* d) { return d ? d->validate() : DISPATCH_INVALID; }

}  // namespace

uint32_t dispatch_Init(Dispatcher** out) {
  if (!out) return DISPATCH_BAD_ARGUMENT;
  void* memory = loadmod::malloc(sizeof(Dispatcher));
  if (!memory) return DISPATCH_NO_MEMORY;
  auto* d = new (memory) Dispatcher();
  *out = d;
  return d->init();
}

uint32_t dispatch_Register(Dispatcher* d, const dispatch_map_s* table, uint32_t rows, uint32_t* id, uint32_t user) {
  if (!id || (rows && !table)) return DISPATCH_BAD_ARGUMENT;
  if (uint32_t r = check(d)) return r;
  return d->reg(table, rows, id, user);
}

uint32_t dispatch_Deregister(Dispatcher* d, uint32_t id) {
  if (uint32_t r = check(d)) return r;
  return d->dereg(id);
}

bool dispatch_Offer(Dispatcher* d, ose::SIGNAL** sig) {
  uint8_t consumed = 0;
  if (dispatch_DispatchSignal(d, *sig, &consumed) == DISPATCH_NO_HANDLER) return false;
  if (!consumed) ose::free_buf(sig);
  *sig = nullptr;
  return true;
}

uint32_t dispatch_DispatchSignal(Dispatcher* d, ose::SIGNAL* sig, uint8_t* consumed) {
  if (consumed) *consumed = 0;
  if (!sig || !consumed) return DISPATCH_BAD_ARGUMENT;
  if (uint32_t r = check(d)) return r;
  return d->dispatch(sig, consumed);
}

uint32_t dispatch_GenerateSigSelectList(Dispatcher* d, ose::SIGSELECT** list) {
  if (!list) return DISPATCH_BAD_ARGUMENT;
  if (uint32_t r = check(d)) return r;
  return d->generateSigSelectList(list);
}

uint32_t dispatch_InitReceive(Dispatcher* d, int32_t yield_period, int32_t priority_quota) {
  if (!d) return DISPATCH_BAD_ARGUMENT;
  if (uint32_t r = check(d)) return r;
  return d->initReceive(yield_period, priority_quota);
}

uint32_t dispatch_receive(Dispatcher* d, ose::SIGNAL** sig, const ose::SIGSELECT* priority,
                          const ose::SIGSELECT* normal) {
  if (sig) *sig = nullptr;
  if (!sig) return DISPATCH_BAD_ARGUMENT;
  if (uint32_t r = check(d)) return r;
  *sig = d->receive(priority, normal);
  return DISPATCH_DONE;
}

uint32_t dispatch_receive_w_tmo(Dispatcher* d, ose::SIGNAL** sig, uint32_t timeout, const ose::SIGSELECT* priority,
                                const ose::SIGSELECT* normal) {
  if (sig) *sig = nullptr;
  if (!sig || timeout == ose::OS_NO_TIMEOUT) return DISPATCH_BAD_ARGUMENT;
  if (uint32_t r = check(d)) return r;
  *sig = d->receive_w_tmo(timeout, priority, normal);
  return DISPATCH_DONE;
}

uint32_t dispatch_Cleanup(Dispatcher* d) {
  if (uint32_t r = check(d)) return r;
  d->cleanup();
  d->~Dispatcher();
  loadmod::free(d);
  return DISPATCH_DONE;
}

}  // namespace utils
