// The process registry, the handlers of registration, deregistration and
// process end, and the broker's routing of the request iterator.

#include "cairn/broker/process_registry.h"

#include <algorithm>
#include <cstring>

#include "cairn/broker/broker.h"
#include "cairn/broker/events/broker_events.h"
#include "cairn/broker/frame.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/smdb_cdb_upgrade.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "cairn/smdb/smdb_error.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {
namespace {

// On the wire the field with index fx carries tag 256 + fx, so a table's first key arrives as 256
// and its second as 257.
constexpr uint32_t kFieldTags = 256;
constexpr uint32_t kTagRestored = 3;
// Key blocks keep their length in 16 bits, so every length is tested against or cut to this before
// it is narrowed.
constexpr uint32_t kMaxKeyBytes = 0xFFFF;

constexpr uint32_t round4(uint32_t n) { return (n + 3) & ~3u; }

// Registration and routing both take the type from this flag: a signal with the observer flag set
// is routed to observers, any other to owners.
em_RegType_t type_of(cairn_Signal_t* sig) { return (ose::get16(sig, kFlags) & CAIRN_FLAG_OBSERVER) ? OBSERVER : OWNER; }

uint32_t masked_word(cairn_Signal_t* sig, Virtualization::Level level) {
  return smdb_table::getMaskedSubRealm(level, ose::get32(sig, kSubRealm));
}

}  // namespace

// ---------------------------------------------------------------------------
// The registry

uint32_t process_registry::nextRequestId() {
  // 0 in a signal's request id field means that none was given yet, so the counter skips it when
  // it wraps: after 0xFFFFFFFF comes 1.
  if (requestId_ == 0) requestId_ = 1;
  return requestId_++;
}

bool process_registry::watches(ose::PROCESS pid) const {
  return std::find(attached_.begin(), attached_.end(), pid) != attached_.end();
}

// True only when this call set up a new watch; a process already watched and a failed allocation
// both give false.
bool process_registry::attach_process(ose::PROCESS pid) {
  if (watches(pid)) return false;
  cairn_Signal_t* watch = cairn_kalloc(4, CAIRN_ATTACH_SIG);
  if (!watch) {
    broker_memory_event(4, "signal pool", "attach_process()");
    return false;
  }
  ose::attach(&watch, pid);
  attached_.push_back(pid);
  return true;
}

// `keysAt` is the offset of the keys in the payload, 0 for a registration without keys; it must
// not exceed the payload's length, since the remainder is an unsigned difference.
cairn_err process_registry::register_proc(cairn_Signal_t* request, const smdb_table& table, uint32_t keysAt,
                                          bool& first) {
  first = false;
  const uint8_t* payload;
  uint32_t length;
  frame_payload(request, &payload, &length);
  // The keys are the row's leading key fields: the items of the sender's
  // environment that a row's signal carries after them narrow nothing (an
  // observer of the whole table sends those alone).
  const uint32_t rest = keysAt ? length - keysAt : 0;
  if (rest > kMaxKeyBytes) return CAIRN_RESOURCE_LIMIT;
  const uint32_t keyBytes = rest ? leading_key_bytes(table, payload + keysAt, rest) : 0;
  em_TableKeys* keys = keyBytes ? em_TableKeys::copyOf(payload + keysAt, uint16_t(keyBytes)) : nullptr;
  // Null keys stand for a registration without keys, so a failed copy has to stop here, or the
  // process would be registered for more rows than it named.
  if (keyBytes && !keys) return CAIRN_RESOURCE_LIMIT;
  em_RegKey key(masked_word(request, table.level()), type_of(request), table.id(), keys);
  if (keys) keys->release();
  // With this option a process also receives requests it sent itself; without it `matching` leaves
  // the requester out.
  key.option = (ose::get16(request, kFlags) & CAIRN_FLAG_REG_OPTION) != 0;
  const ose::PROCESS pid = cairn_sender(&request);
  // A repeated registration succeeds without a second entry, and `first` stays false.
  // Deregistration relies on this, as it erases a single entry.
  auto [from, to] = registrations_.equal_range(key);
  if (std::any_of(from, to, [&](const auto& r) { return r.second == pid && r.first == key; })) return CAIRN_SUCCESS;
  registrations_.emplace(key, pid);
  first = attach_process(pid);
  return CAIRN_SUCCESS;
}

// Removes the one entry that equals the request's key and belongs to its sender. The process stays
// watched even when this was its last registration, so registering again does not count as its
// first.
cairn_err process_registry::deregister_proc(cairn_Signal_t* request, const smdb_table* table) {
  if (registrations_.empty()) return CAIRN_SUCCESS;
  const uint8_t* payload = nullptr;
  uint32_t length = 0;
  if (!frame_payload(request, &payload, &length)) length = 0;
  em_TableKeys keys(payload, uint16_t(std::min(length, kMaxKeyBytes)));
  // An unknown table has no level to mask by, so the word is compared as it was sent.
  const uint32_t word = table ? masked_word(request, table->level()) : ose::get32(request, kSubRealm);
  em_RegKey key(word, type_of(request), ose::get32(request, kTableId), &keys);
  const ose::PROCESS pid = cairn_sender(&request);
  auto [from, to] = registrations_.equal_range(key);
  for (auto it = from; it != to; ++it) {
    if (it->second != pid || !(it->first == key)) continue;
    registrations_.erase(it);
    return CAIRN_SUCCESS;
  }
  return CAIRN_NO_ENTRY;
}

// The watch entry goes together with the registrations: a later registration under the same
// process id then attaches again and counts as a first one.
void process_registry::deregister_proc(ose::PROCESS pid) {
  std::erase_if(registrations_, [pid](const auto& r) { return r.second == pid; });
  std::erase(attached_, pid);
}

// Appends the processes registered under `word` to `targets`. The scan runs from the request's
// keys to the null key, so it depends on em_RegKey sorting registrations without keys last.
// Without `matchKeys` the key test is dropped, but the scan still starts at the request's keys.
void process_registry::matching(const em_RegKey& request, uint32_t word, ose::PROCESS requester, bool matchKeys,
                                std::vector<ose::PROCESS>& targets, size_t first, bool& matched) const {
  const em_RegKey from(word, request.type, request.tableIndex, request.keys);
  const em_RegKey to(word, request.type, request.tableIndex, nullptr);
  for (auto it = registrations_.lower_bound(from), end = registrations_.upper_bound(to); it != end; ++it) {
    if (matchKeys && !em_RegKey::keysMatch(request, it->first)) continue;
    // Set before the requester is filtered out: a request that matches only its sender's own
    // registrations yields no target but still counts as matched, which send_signal reports as
    // success.
    matched = true;
    const ose::PROCESS target = it->second;
    // Duplicates are looked for from `first` on only, so a process the caller had already listed
    // can be appended again.
    if ((it->first.option || target != requester) &&
        std::find(targets.begin() + std::ptrdiff_t(first), targets.end(), target) == targets.end())
      targets.push_back(target);
  }
}

// On return `receivers` has gained exactly the processes that were sent the signal. The caller
// still owns `request` unless it was handed over.
cairn_err process_registry::send_signal(cairn_Signal_t*& request, std::vector<ose::PROCESS>& receivers,
                                        ose::PROCESS requester, Virtualization::Level level, bool matchKeys,
                                        bool handOver) {
  const uint8_t* payload = nullptr;
  uint32_t length = 0;
  if (!frame_payload(request, &payload, &length)) length = 0;
  const uint32_t tableId = ose::get32(request, kTableId);
  const smdb_table* table = broker_table(tableId);
  em_TableKeys keys(payload, table ? leading_key_bytes(*table, payload, length) : 0);
  const em_RegKey key(masked_word(request, level), type_of(request), tableId, &keys);

  // The targets are listed behind the receivers already there, where they
  // stay once sent: no list of their own to grow for every request.
  const size_t first = receivers.size();
  bool matched = false;
  // One pass takes the registrations for the request's own word, the next those for the wildcard
  // word. A process found by both is listed once.
  matching(key, key.subRealm, requester, matchKeys, receivers, first, matched);
  matching(key, smdb_table::getMaskedSubRealm(level, kWildcardSubRealm), requester, matchKeys, receivers, first,
           matched);
  std::sort(receivers.begin() + std::ptrdiff_t(first), receivers.end());
  // A sole receiver gets the request itself, without a copy, and the caller's pointer is given up.
  // With no receiver or several, the request stays with the caller.
  if (handOver && receivers.size() == first + 1) {
    cairn_send(&request, receivers[first]);
    return CAIRN_SUCCESS;
  }

  const ose::OSBUFSIZE size = cairn_sigsize(&request);
  const ose::SIGSELECT number = ose::get32(request, kSigNo);
  for (size_t at = first; at < receivers.size(); ++at) {
    cairn_Signal_t* copy = cairn_kalloc(size, number);
    if (!copy) {
      // Only those already sent a copy stay listed, so that no answer is awaited from the rest.
      // With three targets and the second allocation failing, one remains.
      receivers.resize(at);
      return CAIRN_RESOURCE_LIMIT;
    }
    cairn_sigcpy(copy, request, size);
    cairn_send(&copy, receivers[at]);
  }
  return matched ? CAIRN_SUCCESS : CAIRN_APP_UNAVAILABLE;
}

// Counts the bytes of the key fields that lead the payload, in key order without a gap; the first
// item with another tag, or one cut short, ends the count. Each item is a 4-byte tag, a 4-byte
// size and the value padded to 4.
uint16_t leading_key_bytes(const smdb_table& table, const uint8_t* payload, uint32_t length) {
  uint64_t at = 0;
  for (unsigned fx = 0; fx < table.nKeys() && at + 8 <= length; ++fx) {
    const uint32_t size = ose::get32(payload, at + 4);
    if ((ose::get32(payload, at) & 0xFFFFFF) != kFieldTags + fx || at + 8 + size > length) break;
    at += 8 + round4(size);
  }
  // The last value may come without its padding: keys of 4 and 5 bytes count 12 + 16 = 28, but a
  // payload of 25 bytes ends there, so 25 is returned.
  return uint16_t(std::min<uint64_t>({at, length, kMaxKeyBytes}));
}

namespace {

// An observer's registration of a persistent table whose stored rows of the
// request's vSwitch/vRouter still await an upgrade: the observer would hear
// of rows of the older form.
bool observer_of_pending_upgrade(cairn_Signal_t* sig, const smdb_table& table) {
  // Owners are not held back, because it is an owner's replay that upgrades the stored rows.
  return table.props->persistentIds && (ose::get16(sig, kFlags) & CAIRN_FLAG_OBSERVER) &&
         smdb_cdb_upgrade::upgradeRealm(table.id(), masked_word(sig, table.level()) & 0xFFFF);
}

}  // namespace

// ---------------------------------------------------------------------------
// The handlers

int proc_register(ose::SIGNAL* sig, uint32_t) {
  // Taken first, since the request may be replaced below by a buffer that the registrant did not
  // send.
  const ose::PROCESS from = cairn_sender(&sig);
  const uint8_t* payload = nullptr;
  uint32_t length = 0, nameEnd = 0;
  const char* name = nullptr;
  smdb_table* table = nullptr;
  cairn_err result = CAIRN_SUCCESS;
  // The order matters: `table` stays null until the name is resolved, and the later tests use it.
  // An answer with a null table carries id and version 0.
  if (invalidSigVer(sig))
    result = CAIRN_INVALID_SIGVERS;
  else if (!frame_payload(sig, &payload, &length) || !(name = frame_table_name(payload, length, &nameEnd)) ||
           !(table = broker_table(name)))
    result = CAIRN_NO_TABLE;
  else if (ose::get32(sig, kTableVersion) != table->version())
    result = CAIRN_INVALID_TABLE_VERSION;
  else if (observer_of_pending_upgrade(sig, *table))
    result = CAIRN_APP_BUSY;
  bool first = false;
  if (result == CAIRN_SUCCESS) {
    // Keys follow the name when at least a field header and a byte do.
    const uint32_t keysAt = length >= nameEnd + 9 ? round4(nameEnd) : 0;
    result = broker_registry().register_proc(sig, *table, keysAt, first);
  }
  // `name` points into the request's payload, so the event must come before the request is
  // overwritten as the answer.
  if (result != CAIRN_SUCCESS)
    loadmod::genevent(&cairn_evt_reg_failed, name ? name : "", from, smdb_error::text(result));

  // The request becomes the answer: the header, and field 3 on the
  // registrant's first registration (whether the stored rows were restored
  // from the configuration file at start).
  const ose::OSBUFSIZE size = kArea + 12;
  // The request's buffer is reused when it is large enough; either way the header fields not
  // rewritten below, such as the request id, go back to the registrant.
  if (cairn_sigsize(&sig) < size || !cairn_set_sigsize(&sig, size)) {
    cairn_Signal_t* bigger = cairn_kalloc(size, CAIRN_REG_RESP);
    if (!bigger) {
      broker_memory_event(size, "signal pool", "proc_register()");
      // 0 leaves the request with the caller, which frees it; 1 below says that it was consumed.
      return 0;
    }
    std::memset(reinterpret_cast<uint8_t*>(bigger) + 4, 0, size - 4);
    cairn_sigcpy(bigger, sig, std::min<size_t>(cairn_sigsize(&sig), kAreaLength));
    cairn_free_buf(&sig);
    sig = bigger;
  }
  auto* s = reinterpret_cast<uint8_t*>(sig);
  ose::put32(s, kSigNo, CAIRN_REG_RESP);
  ose::put32(s, kSigVersion, CAIRN_SIG_VERSION);
  ose::put16(s, kFlags, 0);
  ose::put32(s, kTableId, table ? table->id() : 0);
  ose::put32(s, kTableVersion, table ? table->version() : 0);
  ose::put32(s, kResult, result);
  const uint8_t restored = restored_cdb_from_file ? 1 : 0;
  // The field takes 9 bytes, an 8-byte header and one of value; the area holds 12, which leaves
  // room for the padding.
  ose::put32(s, kAreaLength, first ? 9 : 0);
  std::memset(s + kArea, 0, 12);
  if (first) put_field(s + kArea, kTagRestored, 1, &restored);
  cairn_send(&sig, from);
  return 1;
}

int proc_deregister(ose::SIGNAL* sig, uint32_t) {
  // No answer is sent, and an entry that is not found passes silently.
  if (!invalidSigVer(sig)) broker_registry().deregister_proc(sig, broker_table(ose::get32(sig, kTableId)));
  return 0;
}

int proc_detach(ose::SIGNAL* sig, uint32_t) {
  // An end noticed by the dispatcher takes the same path as one noticed during a wait for answers.
  request_peer_ended(cairn_sender(&sig));
  return 0;
}

// ---------------------------------------------------------------------------
// The request iterator's routing in the broker

bool sig_iterator::isBroker() { return true; }

cairn_err sig_iterator::signal_app_or_broker(cairn_Signal_t*& sig, std::vector<ose::PROCESS>& sentTo,
                                             ose::PROCESS origin, uint32_t& id, bool notice, bool matchKeys) {
  // The observer flag is what turns the routing from owners to observers, so it has to be set
  // before send_signal reads the type.
  if (notice) ose::put16(sig, kFlags, uint16_t(ose::get16(sig, kFlags) | CAIRN_FLAG_OBSERVER | CAIRN_FLAG_NO_RESPONSE));
  // A signal that already has an id keeps it, so a change passed on to the observers goes under
  // the id its owners saw.
  if (ose::get32(sig, kRequestId) == 0) ose::put32(sig, kRequestId, broker_registry().nextRequestId());
  id = ose::get32(sig, kRequestId);
  // `requestId` is the iterator's own member here, not the id just assigned, which is in `id`.
  ose::put32(sig, kReplyCookie, requestId);
  // A read's request is not sent again (a change's goes on to the
  // observers): to one owner it goes itself.
  const ose::SIGSELECT number = ose::get32(sig, kSigNo);
  const bool read = !notice && (number == CAIRN_GET || number == CAIRN_NEXT);
  return broker_registry().send_signal(sig, sentTo, origin, table().level(), matchKeys, read);
}

}  // namespace cairn
