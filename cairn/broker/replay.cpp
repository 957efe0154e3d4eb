// The replay of stored rows into an owner that starts: every stored row of
// the owner's vSwitch/vRouter scope goes to it as a create (a modify for a
// table without keys), answered every 32nd row, and CAIRN_REPLAY_DONE ends
// the replay. Rows stored under an older version of the table are upgraded
// instead: each goes as CAIRN_UPGRADE, and the owner's answer is written
// back.
//
// While the broker waits for the replaying owner it serves that owner's own
// requests and leaves every other process's signals queued.

#include <cstring>
#include <vector>

#include "cairn/broker/broker.h"
#include "cairn/broker/events/broker_events.h"
#include "cairn/broker/frame.h"
#include "cairn/broker/process_registry.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/util/message.h"
#include "cairn/util/refp.h"
#include "cairn/cdb/smdb_cdb_iterator.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/NamedIndex.h"

namespace cairn {
namespace {

constexpr ose::OSBUFSIZE kReplayDone = 92;
// Every this many rows a replayed row is answered.
constexpr uint32_t kAnsweredEvery = 32;
constexpr size_t kMaxExpansion = 255;
constexpr uint32_t kEveryVSwitch = 254;
constexpr uint32_t kEveryVRouter = 1;
// An owner that sends nothing for this long while the broker waits for it
// ends its replay: every other process's requests wait meanwhile.
constexpr ose::OSTIME kOwnerSilence = 60000;

// The signals the broker takes from the replaying owner while it waits.
const ose::SIGSELECT kFromOwner[] = {9,
                                     CAIRN_GET,
                                     CAIRN_NEXT,
                                     CAIRN_MODIFY,
                                     CAIRN_CREATE,
                                     CAIRN_DELETE,
                                     CAIRN_RESPONSE,
                                     CAIRN_ATTACH_SIG,
                                     CAIRN_RESOLVE_NAME,
                                     CAIRN_RESOLVE_INDEX};

// The header of the rows of one vSwitch/vRouter pass.
struct replay_header {
  uint32_t word;
  uint32_t requestId = 0;
  ose::PROCESS owner;
  uint32_t tableId;
  uint32_t tableVersion;
  uint16_t flags;
};

// How a wait for the owner's answer ended.
enum class awaited { answered, ended, silent };

// The number of a stored vSwitch or vRouter row: its id (field 1), or,
// while the row has none, its name's index, which its owner gives as the
// id. A row made through the CLI is stored without the id until its owner
// writes it back at its replay: an observer that replays before it still
// gets its vSwitch's rows. False for a row with neither.
bool number_of(const smdb_row& row, uint32_t* number) {
  const smdb_bytes id = row.haveField(1) ? row.toBytes(1) : smdb_bytes{};
  if (id.length == 4) {
    *number = ose::get32(id.data, 0) & 0xFF;
    return true;
  }
  const uint32_t index = smdb_type_NamedIndex_class::rowIndex(row);
  *number = index & 0xFF;
  return index != NamedIndex::kNoIndex;
}

// The numbers of the rows of `table` of every vSwitch or vRouter, read in
// `env`. The table is found as a request finds it: built from its metadata
// when no process has named it yet (a module may ask for its replay of
// every vSwitch before the vSwitch table's owner registers), so only a
// table the metadata does not know either is missing.
std::vector<uint32_t> numbers_of(const char* name, cairn_env& env) {
  std::vector<uint32_t> numbers;
  smdb_table* table = broker_table(name);
  if (!table) {
    loadmod::genevent(&cairn_evt_table_notfound, name);
    return numbers;
  }
  refp<smdb_iterator> rows = table->makeIterator(&env);
  uint32_t number = 0;
  while (rows && rows->next() && numbers.size() < kMaxExpansion)
    if (number_of(rows->row(), &number)) numbers.push_back(number);
  return numbers;
}

// The vRouters of vSwitch `vSwitch` into `out`, at most up to the limit.
void add_vrouters(std::vector<uint16_t>& out, uint32_t vSwitch) {
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
  env->subRealm = vSwitch << 8;
  for (uint32_t vRouter : numbers_of("realmConfig", *env)) {
    if (out.size() == kMaxExpansion) return;
    out.push_back(uint16_t(vSwitch << 8 | vRouter));
  }
}

}  // namespace

unsigned brokerExpandSubsAndRealms(unsigned short* out, unsigned word, Virtualization::Level level) {
  const uint32_t vSwitch = (word >> 8) & 0xFF, vRouter = word & 0xFF;
  std::vector<uint16_t> words;
  refp<cairn_env> system = new cairn_env(false, CAIRN_APP_INTERNAL);
  if (level == Virtualization::vSwitch && vSwitch == kEveryVSwitch) {
    for (uint32_t n : numbers_of("subscriberConfig", *system)) words.push_back(uint16_t(n << 8 | vRouter));
  } else if (level == Virtualization::vRouter && vRouter == kEveryVRouter) {
    if (vSwitch != kEveryVSwitch) {
      add_vrouters(words, vSwitch);
    } else {
      for (uint32_t n : numbers_of("subscriberConfig", *system)) add_vrouters(words, n);
    }
  }
  std::copy(words.begin(), words.end(), out);
  return unsigned(words.size());
}

namespace {

// Sends the iterator's row to the owner as `number`: a replayed row, or
// with CAIRN_UPGRADE a stored row of version `storedVersion`. 0, or 41 when
// the row cannot be encoded or no signal had.
cairn_err sendReplaySignal(smdb_cdb_iterator& it, const replay_header& h, ose::SIGSELECT number,
                           uint32_t storedVersion) {
  unsigned char* payload = nullptr;
  uint32_t length = 0;
  if (!it.toSignal(payload, length)) return CAIRN_RESOURCE_LIMIT;
  const ose::OSBUFSIZE size = length + 80;
  cairn_Signal_t* sig = cairn_kalloc(size, number);
  if (!sig) {
    loadmod::free(payload);
    broker_memory_event(size, "signal pool", "proc_replay()");
    return CAIRN_RESOURCE_LIMIT;
  }
  auto* s = reinterpret_cast<uint8_t*>(sig);
  std::memset(s + kSigVersion, 0, size - kSigVersion);
  ose::put32(s, kSigVersion, CAIRN_SIG_VERSION);
  ose::put32(s, kSubRealm, h.word);
  ose::put32(s, kRequestId, h.requestId);
  ose::put32(s, kTableId, h.tableId);
  uint16_t flags = h.flags;
  if (number == CAIRN_UPGRADE) {
    flags &= ~CAIRN_FLAG_NO_RESPONSE;
    ose::put32(s, kTableVersion, storedVersion);
  } else {
    flags |= CAIRN_FLAG_REPLAYED;
    ose::put32(s, kTableVersion, h.tableVersion);
  }
  ose::put16(s, kFlags, flags);
  ose::put32(s, kAreaLength, length);
  if (length) std::memcpy(s + kArea, payload, length);
  loadmod::free(payload);
  cairn_send(&sig, h.owner);
  return CAIRN_SUCCESS;
}

void log_upgrade_failure(const char* what, smdb_cdb_iterator& it, const replay_header& h) {
  message_fmt(3, "", "%s for table %s from process 0x%x for vSwitch 0x%x with error %s", what,
              it.table().getDisplayName(), h.owner, h.word, it.getErrorText(false).c_str());
}

// Writes the owner's upgraded row back: the values it changed, and the
// value fields it no longer has cleared; sent back when the owner asks.
void write_upgrade(smdb_cdb_iterator& stored, smdb_cdb_iterator& upgrade, cairn_Signal_t* answer,
                   const replay_header& h) {
  const uint8_t* payload;
  uint32_t length;
  if (!frame_payload(answer, &payload, &length) || !upgrade.fromSignal(payload, length)) {
    // Nothing of an answer that does not decode is written.
    log_upgrade_failure("Failed unmarshalling upgrade response", upgrade, h);
    return;
  }
  const smdb_table& table = upgrade.table();
  std::vector<unsigned> dropped;
  for (unsigned fx = table.nKeys(); fx < table.nFields(); ++fx)
    if (!upgrade.row().haveField(fx) && stored.row().haveField(fx)) dropped.push_back(fx);
  stored.row().clearEqualValues(upgrade.row());
  if (!upgrade.modify()) log_upgrade_failure("Failed modifying row with upgrade response", upgrade, h);
  if (!dropped.empty()) {
    upgrade.row().clearAllValues();
    for (unsigned fx : dropped) upgrade.row().copy(stored.row(), fx);
    bool empty = false;
    if (!upgrade.removeFields(empty))
      message_fmt(3, "", "Failed clearing fields in the upgraded row of %s for vSwitch 0x%x with error %s",
                  table.getDisplayName(), h.word, upgrade.getErrorText(false).c_str());
  }
  if (!(ose::get16(answer, kFlags) & CAIRN_FLAG_REPLAYED) || !upgrade.get()) return;
  replay_header back = h;
  back.flags |= CAIRN_FLAG_NO_RESPONSE;
  sendReplaySignal(upgrade, back, table.nKeys() ? CAIRN_CREATE : CAIRN_MODIFY, 0);
}

// An owner that refused the upgrade of a row loses the row.
void drop_row(smdb_cdb_iterator& upgrade, const replay_header& h) {
  message_fmt(6, "upgrade", "removing row from table %s vSwitch 0x%x process 0x%x ", upgrade.table().getDisplayName(),
              h.word, h.owner);
  if (!upgrade.remove()) log_upgrade_failure("Failed removing row after upgrade response", upgrade, h);
}

// Serves a request of the replaying owner while the broker waits for it: a
// row request (persistent tables only, told to no owner) or a resolve
// request.
void serve_owner(cairn_Signal_t* sig, ose::SIGSELECT number) {
  const bool kept = number == CAIRN_RESOLVE_NAME    ? proc_resolve_name(sig, 0)
                    : number == CAIRN_RESOLVE_INDEX ? proc_resolve_index(sig, 0)
                                                    : proc_allimp(sig, kReplayingOwner);
  if (!kept) cairn_free_buf(&sig);
}

// The owner's answer to an upgraded row: written back when the owner
// upgraded it, else the row is dropped.
void take_upgrade(smdb_cdb_iterator& replayed, smdb_cdb_iterator& upgrade, cairn_Signal_t* answer,
                  const replay_header& h) {
  const cairn_err code = ose::get32(answer, kResult);
  if (code == CAIRN_SUCCESS || code == CAIRN_CONTINUE_QUERY)
    write_upgrade(replayed, upgrade, answer, h);
  else
    drop_row(upgrade, h);
}

// Serves what the owner sends until its answer to the row `h.requestId`
// comes; answers to other requests are kept for their waits and open gets.
awaited getResponse(smdb_cdb_iterator& replayed, smdb_cdb_iterator* upgrade, const replay_header& h) {
  for (;;) {
    cairn_Signal_t* sig = nullptr;
    cairn_receive_from(kOwnerSilence, kFromOwner, h.owner, &sig);
    if (!sig) return awaited::silent;
    const ose::SIGSELECT number = ose::get32(sig, kSigNo);
    if (number == CAIRN_ATTACH_SIG) {
      dead_procs().push_back(h.owner);
      request_peer_ended(h.owner);
      cairn_free_buf(&sig);
      return awaited::ended;
    }
    if (number != CAIRN_RESPONSE) {
      serve_owner(sig, number);
      continue;
    }
    if (invalidSigVer(sig)) {
      cairn_free_buf(&sig);
      return awaited::ended;
    }
    if (ose::get32(sig, kRequestId) != h.requestId) {
      stash_answer(sig);
      continue;
    }
    if (upgrade) take_upgrade(replayed, *upgrade, sig, h);
    cairn_free_buf(&sig);
    return awaited::answered;
  }
}

// Replays the rows of one vSwitch/vRouter word: the code of the last send
// (0 or 41), or 44 when the owner fell silent.
cairn_err replay_table(smdb_cdb_iterator& it, uint32_t word, cairn_Signal_t* request) {
  const smdb_table& table = it.table();
  replay_header h{word,
                  0,
                  cairn_sender(&request),
                  table.id(),
                  table.version(),
                  uint16_t(CAIRN_FLAG_NO_RESPONSE | (ose::get16(request, kFlags) & CAIRN_FLAG_OBSERVER))};
  ose::SIGSELECT number = table.nKeys() ? CAIRN_CREATE : CAIRN_MODIFY;
  const uint32_t storedVersion = (h.flags & CAIRN_FLAG_OBSERVER) ? 0 : it.cdbTable()->upgradeRealm(word);
  std::unique_ptr<smdb_cdb_iterator> upgrade;
  refp<smdb_query> query;
  if (storedVersion) {
    number = CAIRN_UPGRADE;
    upgrade = std::make_unique<smdb_cdb_iterator>(it);
    upgrade->options |= smdb_cdb_iterator::kNoNotice;
    // Every row of the word is upgraded.
    query = it.query();
    it.setQuery(nullptr);
  }
  cairn_err result = CAIRN_SUCCESS;
  it.reset();
  for (uint32_t count = 1; it.next(); ++count) {
    h.requestId = broker_registry().nextRequestId();
    awaited wait = awaited::answered;
    if (upgrade) {
      result = sendReplaySignal(it, h, number, storedVersion);
      upgrade->row().clearAllFields();
      upgrade->copyKeyFields(it);
      if (result == CAIRN_SUCCESS) wait = getResponse(it, upgrade.get(), h);
    } else if (count % kAnsweredEvery == 0) {
      replay_header answered = h;
      answered.flags &= ~CAIRN_FLAG_NO_RESPONSE;
      result = sendReplaySignal(it, answered, number, 0);
      if (result == CAIRN_SUCCESS) wait = getResponse(it, nullptr, answered);
    } else {
      result = sendReplaySignal(it, h, number, 0);
    }
    if (wait == awaited::silent) result = CAIRN_NOT_RESPONDING;
    if (result != CAIRN_SUCCESS || wait != awaited::answered) break;
  }
  if (upgrade) {
    it.cdbTable()->realmUpgraded(word);
    it.setQuery(query);
  }
  return result;
}

// The pattern of the request (its payload) as equality queries on the
// iterator: 0, or the code of a pattern that does not decode.
cairn_err take_pattern(smdb_iterator& it, cairn_Signal_t* request) {
  const uint8_t* payload;
  uint32_t length;
  if (!frame_payload(request, &payload, &length)) return CAIRN_CMD_FAILED;
  if (!length) return CAIRN_SUCCESS;
  if (!it.fromSignal(payload, length)) return it.result();
  for (unsigned fx = 0; fx < it.table().nFields(); ++fx)
    if (it.row().haveField(fx) && !it.addQuery(fx, it.row().toString(fx))) return CAIRN_INVALID_FIELD;
  it.row().clearAllFields();
  return CAIRN_SUCCESS;
}

cairn_err replay(smdb_iterator& it, cairn_env& env, cairn_Signal_t* request) {
  auto* stored = dynamic_cast<smdb_cdb_iterator*>(&it);
  if (!it.table().props->persistentIds || !stored) return CAIRN_CMD_FAILED;
  if (cairn_err r = take_pattern(it, request)) return r;
  unsigned short words[kMaxExpansion];
  const uint32_t word = ose::get32(request, kSubRealm);
  const unsigned n = brokerExpandSubsAndRealms(words, word, it.table().level());
  env.originProcess = 0;
  if (!n) return replay_table(*stored, word, request);
  cairn_err result = CAIRN_SUCCESS;
  for (unsigned i = 0; i < n && result == CAIRN_SUCCESS; ++i) {
    env.subRealm = (env.subRealm & 0xFFFF0000u) | words[i];
    result = replay_table(*stored, words[i], request);
  }
  return result;
}

}  // namespace

int proc_replay(ose::SIGNAL* sig, uint32_t) {
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
  refp<smdb_iterator> it = make_iterator(sig, *env);
  if (!it) return 0;
  cairn_Signal_t* done = broker_new_answer(CAIRN_REPLAY_DONE, kReplayDone, "proc_replay()");
  if (!done) return 0;
  for (size_t offset : {kSubRealm, kRequestId, kTableId, kTableVersion})
    ose::put32(done, offset, ose::get32(sig, offset));
  ose::put32(done, kResult, replay(*it, *env, sig));
  cairn_send(&done, cairn_sender(&sig));
  return 0;
}

}  // namespace cairn
