/*
 * Runs a process under the broker's name that answers registrations, replays, row requests and
 * name lookups from tables in memory, with switches for a test to hold or refuse them. run()
 * receives and serve() sorts: held signals wait for a release, known ones go to handle(), the rest
 * to the dispatcher. Reads of persistent tables are answered from the stored rows. Other row
 * requests are copied to the owners that the registrations name and wait in pending_ until
 * onAnswer() stores the result and passes it back; without an owner, a persistent table is changed
 * directly.
 */
#include "fake_broker.h"

#include <algorithm>
#include <cstring>

#include "dispatch_loop.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/regkey.h"
#include "cairn/embmgt/signal_buffer.h"
#include "cairn/embmgt/transport.h"
#include "ose/bytes.h"
#include "cairn/tlvlib/tlv.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace cairn::test {
namespace {

// The top byte of a tag word is cut off before tags are compared.
constexpr uint32_t kTagMask = 0xFFFFFF;
constexpr uint32_t kFieldTags = 256;  // the tag of field 0
// In a replay each 32nd row asks for a response and the broker waits for it: of 70 rows, the 32nd
// and the 64th.
constexpr uint32_t kReplayPace = 32;
constexpr ose::SIGSELECT kRelease = 0x7E10;

void send_new(ose::SIGSELECT n, ose::PROCESS to) {
  ose::SIGNAL* sig = ose::alloc(4, n);
  ose::send(&sig, to);
}

// Field values are padded to four bytes: a length of 5 takes 8 bytes, a length of 8 stays 8.
uint32_t round4(uint32_t n) { return (n + 3) & ~3u; }

// The level picks the bytes of the sub-realm that count: none, the high one, the low one or both.
// At level 1, 0x0A03 becomes 0x0A00.
uint32_t masked(uint32_t subRealm, uint32_t level) {
  constexpr uint32_t masks[] = {0, 0xFF00, 0x00FF, 0xFFFF};
  return subRealm & masks[level & 3];
}

// The high bytes must be equal or one of them 254, the low bytes equal or one of them 1. So 0xFE01
// matches any sub-realm, while 0x0A03 and 0x0A04 do not match.
bool realms_match(uint32_t a, uint32_t b) {
  uint8_t sa = uint8_t(a >> 8), sb = uint8_t(b >> 8), ra = uint8_t(a), rb = uint8_t(b);
  return (sa == sb || sa == 254 || sb == 254) && (ra == rb || ra == 1 || rb == 1);
}

// The stated length is cut to what the signal really holds. The signal must reach at least to
// kArea, as the subtraction is unsigned.
std::vector<uint8_t> area_of(cairn_Signal_t* sig) {
  auto* b = reinterpret_cast<const uint8_t*>(sig);
  uint32_t n = std::min<uint32_t>(ose::get32(sig, kAreaLength), cairn_sigsize(&sig) - kArea);
  return std::vector<uint8_t>(b + kArea, b + kArea + n);
}

// The fields of `row` with those of `over` from the tag `from` on in place
// of the fields of the same tag, in the order of their tags.
std::vector<uint8_t> merged(const std::vector<uint8_t>& row, const std::vector<uint8_t>& over, uint32_t from) {
  // The map keeps one entry per tag and sorts them, so a later assignment replaces a field and the
  // output comes out in tag order.
  std::map<uint32_t, std::vector<uint8_t>> fields;
  for (const std::vector<uint8_t>* source : {&row, &over}) {
    for (size_t at = 0; at + 8 <= source->size();) {
      uint32_t tag = ose::get32(source->data(), at) & kTagMask;
      uint32_t len = ose::get32(source->data(), at + 4);
      size_t end = std::min(source->size(), at + 8 + round4(len));
      // Fields of `over` below `from` are passed over: with `from` 257, a field 256 in it leaves
      // the row's own 256 as it was.
      if (source == &row || tag >= from) fields[tag].assign(source->begin() + at, source->begin() + end);
      at = end;
    }
  }
  std::vector<uint8_t> out;
  for (const auto& [tag, bytes] : fields) out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// A row signal of the broker: header words and the area.
cairn_Signal_t* row_signal(ose::SIGSELECT number, uint32_t table, uint32_t subRealm, uint32_t requestId, uint16_t flags,
                           const std::vector<uint8_t>& area, uint32_t result = 0) {
  cairn_Signal_t* sig = cairn_kalloc(ose::OSBUFSIZE(kArea + 4 + area.size()), number);
  // Clears the header after the signal number, so header words not set below are zero.
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kArea - 4);
  ose::put32(sig, kSigVersion, CAIRN_SIG_VERSION);
  ose::put32(sig, kSubRealm, subRealm);
  ose::put32(sig, kRequestId, requestId);
  ose::put32(sig, kTableId, table);
  ose::put32(sig, kTableVersion, 1);
  ose::put32(sig, kResult, result);
  ose::put16(sig, kFlags, uint16_t(ose::get16(sig, kFlags) | flags));
  ose::put32(sig, kAreaLength, uint32_t(area.size()));
  if (!area.empty()) std::memcpy(reinterpret_cast<uint8_t*>(sig) + kArea, area.data(), area.size());
  return sig;
}

// Copies the table, sub-realm and request id from the request so that the requester can match the
// answer. The request itself is left for serve() to free.
void answer(ose::PROCESS to, cairn_Signal_t* request, uint32_t result, const std::vector<uint8_t>& area = {}) {
  cairn_Signal_t* rsp = row_signal(CAIRN_RESPONSE, ose::get32(request, kTableId), ose::get32(request, kSubRealm),
                                   ose::get32(request, kRequestId), 0, area, result);
  cairn_send(&rsp, to);
}

}  // namespace

// Declaring a name again keeps its id and its rows and changes just the keys, persistence and
// level. The reference stays good while other tables are added.
FakeTable& FakeBroker::declare(const std::string& name, uint32_t keys, bool persistent, uint32_t level) {
  FakeTable& t = tables_[name];
  t.name = name;
  if (!t.id) t.id = nextTableId_++;
  t.keys = keys;
  t.persistent = persistent;
  t.level = level;
  return t;
}

FakeTable* FakeBroker::table(const std::string& name) {
  auto it = tables_.find(name);
  return it == tables_.end() ? nullptr : &it->second;
}

FakeTable* FakeBroker::table(uint32_t id) {
  for (auto& [name, t] : tables_)
    if (t.id == id) return &t;
  return nullptr;
}

// The table must be declared. Dropping the realm entry makes onReplay() send the row whatever
// sub-realm is asked for.
void FakeBroker::store(const std::string& name, const std::vector<uint8_t>& row) {
  FakeTable& t = *table(name);
  const std::vector<uint8_t> key = keyOf(t, row);
  t.rows[key] = row;
  t.realms.erase(key);
}

// The sub-realm is masked by the table's level, as onReplay() masks the request's before it
// compares the two.
void FakeBroker::store(const std::string& name, const std::vector<uint8_t>& row, uint32_t subRealm) {
  FakeTable& t = *table(name);
  const std::vector<uint8_t> key = keyOf(t, row, subRealm);
  t.rows[key] = row;
  t.realms[key] = masked(subRealm, t.level);
}

void FakeBroker::refuse(const std::string& table, uint32_t result, int times) { refusals_[table] = {result, times}; }

// Counted per table and operation, so a refused create leaves other operations alone. A new call
// replaces the earlier count, and a count of 0 refuses nothing.
void FakeBroker::refuseRows(const std::string& table, ose::SIGSELECT op, uint32_t result, int times) {
  rowRefusals_[{table, op}] = {result, times};
}

void FakeBroker::start() {
  pid_ = ose::create_process(
      ose::OS_PRI_PROC, "CAIRNBroker", [this] { run(); }, 0, 15, 0, 0, nullptr, 0, 0);
  ose::start(pid_);
}

// What belongs to clients goes, but the tables keep their rows and ids. After another start() the
// clients have to register again and find the same stored rows.
void FakeBroker::kill() {
  ose::kill_proc(pid_);
  held_.clear();
  registrations.clear();
  pending_.clear();
  watched_.clear();
  pid_ = 0;
}

// The dispatcher comes first, as the name service is built on it. The name is registered before
// the first receive, so clients can find the process by it.
void FakeBroker::run() {
  pid_ = ose::current_process();
  utils::EZNS* ezns = nullptr;
  utils::dispatch_Init(&dispatcher_);
  utils::ezns_Init(&ezns, dispatcher_);
  utils::ezns_RegisterName(ezns, "CAIRNBroker");
  for (;;) {
    cairn_Signal_t* sig = nullptr;
    cairn_receive(ose::kAnySignal, &sig);
    serve(sig);
  }
}

// Takes over the signal and frees it at the end, unless it is held or has been handed on.
void FakeBroker::serve(cairn_Signal_t* sig) {
  ose::SIGSELECT n = ose::get32(sig, kSigNo);
  if (n == kRelease) {
    cairn_free_buf(&sig);
    if (held_.empty()) return;
    sig = held_.front();
    held_.erase(held_.begin());
    // Goes straight to handle(): through serve() the signal would be held again while the hold
    // switch is on. Each release lets out one signal, the oldest.
    handle(&sig);
  } else if ((n == CAIRN_REGISTER && holdRegistrations) || (n == CAIRN_REPLAY && holdReplays)) {
    held_.push_back(sig);
    return;
  } else if (n == CAIRN_REGISTER || n == CAIRN_DEREGISTER || n == CAIRN_REPLAY || n == CAIRN_ATTACH_SIG ||
             n == CAIRN_RESPONSE || n == CAIRN_PURGE || n == CAIRN_RESOLVE_NAME || n == CAIRN_RESOLVE_INDEX ||
             (n >= CAIRN_GET && n <= CAIRN_EXTERNALIZE)) {
    handle(&sig);
  } else if (loadmod::test::offer(dispatcher_, sig)) {
    // The dispatcher took the signal, so it must not be freed here.
    sig = nullptr;
  }
  cairn_free_buf(&sig);
}

// Other signals are served while waiting, so the owner can make requests of its own before it
// responds to the paced row. The loop ends with that response alone.
void FakeBroker::awaitReplayAnswer(ose::PROCESS owner, uint32_t id) {
  for (;;) {
    cairn_Signal_t* sig = nullptr;
    cairn_receive(ose::kAnySignal, &sig);
    if (ose::get32(sig, kSigNo) == CAIRN_RESPONSE && cairn_sender(&sig) == owner && ose::get32(sig, kRequestId) == id) {
      ++received[CAIRN_RESPONSE];
      cairn_free_buf(&sig);
      return;
    }
    serve(sig);
  }
}

// Takes the pointer's address because onAnswer() sends the received signal on instead of a copy,
// after which it is no longer ours to free.
void FakeBroker::handle(cairn_Signal_t** sig) {
  ose::SIGSELECT n = ose::get32(*sig, kSigNo);
  ++received[n];
  switch (n) {
    case CAIRN_REGISTER: onRegister(*sig); break;
    case CAIRN_DEREGISTER: onDeregister(*sig); break;
    case CAIRN_REPLAY: onReplay(*sig); break;
    case CAIRN_ATTACH_SIG: onDeath(cairn_sender(sig)); break;
    case CAIRN_RESPONSE: onAnswer(sig); break;
    // A purge is answered with success and changes no rows.
    case CAIRN_PURGE: answer(cairn_sender(sig), *sig, 0); break;
    case CAIRN_RESOLVE_NAME:
    case CAIRN_RESOLVE_INDEX: onResolve(*sig); break;
    default: onRow(sig); break;
  }
}

// Sent as a signal so that the held one is handled in the broker's process, not in the test's.
void FakeBroker::release() { send_new(kRelease, pid_); }

void FakeBroker::onRegister(cairn_Signal_t* sig) {
  ose::PROCESS from = cairn_sender(&sig);
  std::vector<uint8_t> area = area_of(sig);
  // The area starts with the table name as a field: tag, length, text. The length counts the
  // closing zero, so "testRows" has length 9 and a name of 8 characters.
  uint32_t nameLength = area.size() >= 8 ? ose::get32(area.data(), 4) : 0;
  std::string name(reinterpret_cast<const char*>(area.data()) + 8, nameLength ? nameLength - 1 : 0);
  registered.push_back(name);
  FakeTable* t = table(name);
  // A table no test declared gets no keys and is not persistent, so its rows live with their
  // owners.
  if (!t) t = &declare(name, 0, false);
  uint32_t result = 0;
  auto refusal = refusals_.find(name);
  if (refusal != refusals_.end() && refusal->second.second > 0) {
    result = refusal->second.first;
    --refusal->second.second;
  }
  if (result == 0) {
    uint16_t flags = ose::get16(sig, kFlags);
    // The registration's keys follow the padded name: for length 9 they start at 8 + 12 = 20. With
    // none left, the registration covers every row of the table.
    size_t keysAt = 8 + round4(nameLength);
    registrations.push_back({from, t->id, ose::get32(sig, kSubRealm), (flags & CAIRN_FLAG_OBSERVER) != 0,
                             (flags & CAIRN_FLAG_REG_OPTION) != 0,
                             std::vector<uint8_t>(area.begin() + std::min(keysAt, area.size()), area.end())});
    // Attached once per process, however many tables it registers, so that its death is reported
    // to onDeath() once.
    if (std::find(watched_.begin(), watched_.end(), from) == watched_.end()) {
      watched_.push_back(from);
      cairn_Signal_t* watch = cairn_kalloc(4, CAIRN_ATTACH_SIG);
      ose::attach(&watch, from);
    }
  }
  cairn_Signal_t* rsp = row_signal(CAIRN_REG_RESP, result ? 0 : t->id, ose::get32(sig, kSubRealm),
                                   ose::get32(sig, kRequestId), 0, {}, result);
  cairn_send(&rsp, from);
}

void FakeBroker::onDeregister(cairn_Signal_t* sig) {
  ose::PROCESS from = cairn_sender(&sig);
  std::vector<uint8_t> keys = area_of(sig);
  uint32_t id = ose::get32(sig, kTableId);
  bool observer = ose::get16(sig, kFlags) & CAIRN_FLAG_OBSERVER;
  // Process, table, role, sub-realm and key bytes must all agree. One entry is removed, so a
  // registration made twice needs two calls; no answer is sent.
  auto it = std::find_if(registrations.begin(), registrations.end(), [&](const FakeRegistration& r) {
    return r.pid == from && r.table == id && r.observer == observer && r.subRealm == ose::get32(sig, kSubRealm) &&
           r.keys == keys;
  });
  if (it != registrations.end()) registrations.erase(it);
}

void FakeBroker::onDeath(ose::PROCESS pid) {
  std::erase_if(registrations, [&](const FakeRegistration& r) { return r.pid == pid; });
  std::erase(watched_, pid);
  for (Pending& p : pending_) {
    if (p.answered || p.owners == 0) continue;
    // An owner's death fails the request.
    cairn_Signal_t* rsp = row_signal(CAIRN_RESPONSE, p.table, p.subRealm, p.requestId, 0, {}, 44);
    cairn_send(&rsp, p.requester);
    p.answered = true;
  }
  // Requests answered earlier leave as well; a late answer from another of their owners then finds
  // no entry and is dropped by onAnswer().
  std::erase_if(pending_, [](const Pending& p) { return p.answered; });
}

// A named index of a named table: its index by name, or its name by index.
void FakeBroker::onResolve(cairn_Signal_t* sig) {
  auto* b = reinterpret_cast<const char*>(sig);
  bool byName = ose::get32(sig, kSigNo) == CAIRN_RESOLVE_NAME;
  // By name, the words at 12 and 16 are the offsets of the index name and the table name from byte
  // 20. By index, the word at 12 is the index and the table name starts at 16.
  std::string tableName = byName ? b + 20 + ose::get32(sig, 16) : b + 16;
  std::string name = byName ? b + 20 + ose::get32(sig, 12) : "";
  uint32_t index = byName ? cairn_NamedIndex_t::kNoIndex : ose::get32(sig, 12);
  uint32_t result = CAIRN_NO_ENTRY;
  if (FakeTable* t = table(tableName)) {
    for (const auto& [key, row] : t->rows) {
      // The row's first field is the named index: tag, length, the index at byte 8, the name from
      // byte 12.
      if (row.size() < 12 || !inRealm(*t, key, ose::get32(sig, kSubRealm))) continue;
      std::string rowName(reinterpret_cast<const char*>(row.data()) + 12);
      uint32_t rowIndex = ose::get32(row.data(), 8);
      if (byName ? rowName == name : rowIndex == index) {
        name = rowName;
        index = rowIndex;
        result = CAIRN_SUCCESS;
      }
    }
  }
  cairn_Signal_t* rsp = resolve_answer(tableName, name, index, result);
  cairn_send(&rsp, cairn_sender(&sig));
}

cairn_Signal_t* resolve_answer(const std::string& table, const std::string& name, uint32_t index, uint32_t result) {
  // The words at 20 and 24 are offsets from byte 28. For table "ab" the name's offset is 3, so it
  // starts at byte 31; the 30 is the 28 bytes of header and two closing zeros.
  cairn_Signal_t* rsp = cairn_kalloc(ose::OSBUFSIZE(30 + table.size() + name.size()), CAIRN_RESOLVE_RESP);
  ose::put32(rsp, 12, result);
  ose::put32(rsp, 16, index);
  ose::put32(rsp, 20, 0);
  ose::put32(rsp, 24, uint32_t(table.size() + 1));
  std::memcpy(reinterpret_cast<char*>(rsp) + 28, table.c_str(), table.size() + 1);
  std::memcpy(reinterpret_cast<char*>(rsp) + 29 + table.size(), name.c_str(), name.size() + 1);
  return rsp;
}

void FakeBroker::onReplay(cairn_Signal_t* sig) {
  ose::PROCESS to = cairn_sender(&sig);
  FakeTable* t = table(ose::get32(sig, kTableId));
  if (t) {
    replayed.push_back(t->name);
    replayRealms.push_back(ose::get32(sig, kSubRealm));
  }
  uint16_t observer = ose::get16(sig, kFlags) & CAIRN_FLAG_OBSERVER;
  if (t && t->persistent) {
    const uint32_t realm = masked(ose::get32(sig, kSubRealm), t->level);
    uint32_t sent = 0;
    for (const auto& [key, row] : t->rows) {
      auto created = t->realms.find(key);
      // A row stored without a realm goes out in every replay; the others must match the sub-realm
      // asked for.
      if (created != t->realms.end() && !realms_match(created->second, realm)) continue;
      bool paced = ++sent % kReplayPace == 0;
      uint16_t flags = uint16_t(CAIRN_FLAG_REPLAYED | observer | (paced ? 0 : CAIRN_FLAG_NO_RESPONSE));
      uint32_t id = nextRequestId_++;
      const uint32_t rowRealm =
          t->perVSwitch && created != t->realms.end() ? created->second : ose::get32(sig, kSubRealm);
      // A table without keys has a single row that always exists, so it is replayed as a modify
      // and not as a create.
      cairn_Signal_t* row_sig = row_signal(t->keys ? CAIRN_CREATE : CAIRN_MODIFY, t->id, rowRealm, id, flags, row);
      cairn_send(&row_sig, to);
      if (paced) awaitReplayAnswer(to, id);
    }
  }
  // Sent after the last row, and also when the table is unknown or not persistent, so the client's
  // replay always comes to an end.
  cairn_Signal_t* done =
      row_signal(CAIRN_REPLAY_DONE, t ? t->id : 0, ose::get32(sig, kSubRealm), ose::get32(sig, kRequestId), 0, {});
  cairn_send(&done, to);
}

std::vector<uint8_t> FakeBroker::keyOf(const FakeTable& t, const std::vector<uint8_t>& row, uint32_t subRealm) const {
  // The key is the bare value bytes of the first key fields, without tags, lengths or padding. A
  // per-vSwitch table puts the sub-realm's high byte in front, so equal names in two of them stay
  // two rows.
  std::vector<uint8_t> key;
  if (t.perVSwitch) {
    key.push_back(uint8_t(subRealm >> 8));
    // A row named by its index alone is the stored row of that index.
    const uint32_t len = row.size() >= 8 ? ose::get32(row.data(), 4) : 0;
    const bool nameless = len >= 4 && row.size() >= 12 && (len == 4 || row[12] == 0);
    if (nameless) {
      const uint32_t index = ose::get32(row.data(), 8);
      for (const auto& [stored, r] : t.rows)
        if (stored[0] == key[0] && r.size() >= 12 && ose::get32(r.data(), 8) == index) return stored;
    }
  }
  size_t at = 0;
  for (uint32_t i = 0; i < t.keys && at + 8 <= row.size(); ++i) {
    uint32_t len = ose::get32(row.data(), at + 4);
    // A field that runs past the end of the row ends the key early.
    if (at + 8 + len > row.size()) break;
    // A named index is keyed by its name; an empty one has neither index nor name.
    size_t from = std::min<size_t>(at + 8 + len, at + 8 + (i == 0 && (t.named || t.byName) ? 4 : 0));
    key.insert(key.end(), row.begin() + from, row.begin() + at + 8 + len);
    at += 8 + round4(len);
  }
  return key;
}

bool FakeBroker::inRealm(const FakeTable& t, const std::vector<uint8_t>& key, uint32_t subRealm) const {
  return !t.perVSwitch || (!key.empty() && key[0] == uint8_t(subRealm >> 8));
}

// An index of 0xFFFFFFFF asks the broker to choose. A name already stored keeps its index; a new
// one gets the lowest free in its realm: from 1 to 3 with 1 and 3 taken, it gets 2. False means
// the range is full.
bool FakeBroker::assignIndex(FakeTable& t, std::vector<uint8_t>& row, uint32_t subRealm) {
  if (!t.named || row.size() < 12 || ose::get32(row.data(), 8) != 0xFFFFFFFF) return true;
  std::vector<uint8_t> key = keyOf(t, row, subRealm);
  auto stored = t.rows.find(key);
  if (stored != t.rows.end()) {
    ose::put32(row.data(), 8, ose::get32(stored->second.data(), 8));
    return true;
  }
  for (uint32_t index = t.low; index <= t.high; ++index) {
    bool taken = std::any_of(t.rows.begin(), t.rows.end(), [&](const auto& r) {
      return inRealm(t, r.first, subRealm) && ose::get32(r.second.data(), 8) == index;
    });
    if (!taken) {
      ose::put32(row.data(), 8, index);
      return true;
    }
  }
  return false;
}

// The pointers lead into registrations and hold until that list changes.
std::vector<const FakeRegistration*> FakeBroker::owners(const FakeTable& t, uint32_t subRealm,
                                                        const std::vector<uint8_t>& row, bool observers) const {
  std::vector<const FakeRegistration*> found;
  em_TableKeys rowKeys(row.data(), uint16_t(row.size()));
  for (const FakeRegistration& r : registrations) {
    if (r.table != t.id || r.observer != observers || !realms_match(r.subRealm, masked(subRealm, t.level))) continue;
    em_TableKeys regKeys(r.keys.data(), uint16_t(r.keys.size()));
    if (!r.keys.empty() && !em_TableKeys::keysMatch(rowKeys, regKeys)) continue;
    // A process with several matching registrations is listed once, so it gets one copy and owes
    // one answer.
    if (std::none_of(found.begin(), found.end(), [&](auto* f) { return f->pid == r.pid; })) found.push_back(&r);
  }
  return found;
}

void FakeBroker::storeRow(FakeTable& t, ose::SIGSELECT op, const std::vector<uint8_t>& row, uint32_t subRealm) {
  std::vector<uint8_t> key = keyOf(t, row, subRealm);
  if (op == CAIRN_DELETE) {
    t.rows.erase(key);
    t.realms.erase(key);
  } else if (op == CAIRN_CREATE || !t.rows.count(key)) {
    // A create replaces the whole row and its realm; a modify of a row not yet stored is treated
    // the same way.
    t.rows[key] = row;
    t.realms[key] = masked(subRealm, t.level);
  } else {
    // A modify: the row's fields replace the stored ones of the same tag
    // (a per-vSwitch row keeps its key, which the request may name by its
    // index alone).
    t.rows[key] = merged(t.rows[key], row, t.perVSwitch ? kFieldTags + t.keys : 0);
  }
}

void FakeBroker::notifyObservers(const FakeTable& t, ose::SIGSELECT op, const std::vector<uint8_t>& row,
                                 uint32_t subRealm) {
  // The process that made the change is told too if it observes. No response is asked for, so
  // nothing is added to pending_.
  for (const FakeRegistration* r : owners(t, subRealm, row, true)) {
    cairn_Signal_t* note =
        row_signal(op, t.id, subRealm, nextRequestId_++, CAIRN_FLAG_NO_RESPONSE | CAIRN_FLAG_OBSERVER, row);
    cairn_send(&note, r->pid);
    ++observed[t.name];
  }
}

void FakeBroker::serveStored(cairn_Signal_t** sig, FakeTable& t) {
  ose::PROCESS from = cairn_sender(sig);
  std::vector<uint8_t> key = keyOf(t, area_of(*sig), ose::get32(*sig, kSubRealm));
  bool next = ose::get32(*sig, kSigNo) == CAIRN_NEXT;
  // A get needs the exact key. A next takes the first stored key after the given one in byte
  // order, so the given key need not exist.
  auto it = next ? t.rows.upper_bound(key) : t.rows.find(key);
  if (it == t.rows.end() && t.keys == 0 && !next)
    answer(from, *sig, CAIRN_SUCCESS);  // the single row, with its defaults
  else if (it == t.rows.end())
    answer(from, *sig, CAIRN_NO_ENTRY);
  else
    answer(from, *sig, CAIRN_SUCCESS, it->second);
}

void FakeBroker::onRow(cairn_Signal_t** sig) {
  ose::PROCESS from = cairn_sender(sig);
  ose::SIGSELECT op = ose::get32(*sig, kSigNo);
  FakeTable* t = table(ose::get32(*sig, kTableId));
  if (!t && ose::get32(*sig, kTableId) == 0xFFFFFFFF) {
    // A client that does not know the table's id names it in field 1.
    uint32_t n = 0;
    auto* area = reinterpret_cast<const uint8_t*>(*sig) + kArea;
    const uint8_t* name =
        get_field(area, std::min<uint32_t>(ose::get32(*sig, kAreaLength), cairn_sigsize(sig) - kArea), 1, &n);
    // The name is read as a C string, so the field must end in a zero byte.
    if (name && n && name[n - 1] == 0) t = table(reinterpret_cast<const char*>(name));
  }
  const auto registered = [&] {
    return std::any_of(registrations.begin(), registrations.end(),
                       [&](const FakeRegistration& r) { return r.pid == from && r.table == t->id; });
  };
  if (!t || (rowsNeedRegistration && !registered())) {
    answer(from, *sig, CAIRN_NO_TABLE);
    return;
  }
  // Checked before anything is stored or sent, so a refused request leaves no trace but the count.
  auto refusal = rowRefusals_.find({t->name, op});
  if (refusal != rowRefusals_.end() && refusal->second.second > 0) {
    --refusal->second.second;
    answer(from, *sig, refusal->second.first);
    return;
  }
  if (t->persistent && (op == CAIRN_GET || op == CAIRN_NEXT)) {
    serveStored(sig, *t);
    return;
  }
  std::vector<uint8_t> row = area_of(*sig);
  // The index is settled before the owners are asked, so their copies and the stored row carry the
  // same one.
  if (t->persistent && op == CAIRN_CREATE && !assignIndex(*t, row, ose::get32(*sig, kSubRealm))) {
    answer(from, *sig, CAIRN_RESOURCE_LIMIT);
    return;
  }
  uint32_t subRealm = ose::get32(*sig, kSubRealm);
  std::vector<ose::PROCESS> targets;
  // The requester is not sent its own request, unless it registered with the option flag.
  for (const FakeRegistration* r : owners(*t, subRealm, row, false))
    if (r->pid != from || r->option) targets.push_back(r->pid);
  if (targets.empty()) {
    if (!t->persistent) {
      answer(from, *sig, CAIRN_APP_UNAVAILABLE);
      return;
    }
    storeRow(*t, op, row, subRealm);
    notifyObservers(*t, op, row, subRealm);
    answer(from, *sig, CAIRN_SUCCESS, row);
    return;
  }
  // Two clients may use the same request id, so the owners get one made here, and onAnswer() finds
  // the request by it.
  Pending p{from, ose::get32(*sig, kRequestId), nextRequestId_++, t->id, op, row, subRealm, int(targets.size()), false};
  for (ose::PROCESS owner : targets) {
    cairn_Signal_t* copy = row_signal(op, t->id, subRealm, p.brokerId, ose::get16(*sig, kFlags), row);
    ose::put32(copy, kEnvWord, ose::get32(*sig, kEnvWord));
    ose::put32(copy, kReplyCookie, ose::get32(*sig, kReplyCookie));
    cairn_send(&copy, owner);
  }
  pending_.push_back(p);
}

void FakeBroker::onAnswer(cairn_Signal_t** sig) {
  uint32_t id = ose::get32(*sig, kRequestId);
  auto p = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& q) { return q.brokerId == id; });
  if (p == pending_.end()) return;
  // Each owner's answer is counted but the first one decides. With two owners, the first takes the
  // count to 1 and is passed on, the second takes it to 0 and removes the entry.
  --p->owners;
  if (!p->answered) {
    p->answered = true;
    uint32_t result = ose::get32(*sig, kResult);
    std::vector<uint8_t> row = area_of(*sig);
    FakeTable* t = table(p->table);
    // A failed answer is passed back like any other, but changes no stored row and tells no
    // observer.
    if (result == CAIRN_SUCCESS && t && t->persistent) {
      // As the broker decodes the owner's answer over the request's row: the
      // values it gives replace the request's, and the row keeps its keys
      // (an owner answering later names its row by the index alone, whose
      // name the broker knows).
      const std::vector<uint8_t> stored = p->op == CAIRN_DELETE ? p->row : merged(p->row, row, kFieldTags + t->keys);
      storeRow(*t, p->op, stored, p->subRealm);
      notifyObservers(*t, p->op, stored, p->subRealm);
    }
    // The requester knows the request by its own id, not by the one the owners were given.
    ose::put32(*sig, kRequestId, p->requestId);
    ose::put16(*sig, kFlags, 0);
    cairn_send(sig, p->requester);
  }
  if (p->owners <= 0) pending_.erase(p);
}

}  // namespace cairn::test
