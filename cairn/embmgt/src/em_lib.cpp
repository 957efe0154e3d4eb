// The agent core: start, the table list, registrations and their walk, the
// broker's coming and going, and the replay queue.

#include "cairn/embmgt/em_lib.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "debug_tables.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/em_table.h"
#include "embmgt_events.h"
#include "loadmod/heap/heap.h"
#include "messages.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/proc.h"

namespace cairn {
namespace {

constexpr char kBrokerName[] = "CAIRNBroker";
constexpr ose::OSTIME kRetrySeconds = 60;

// The callbacks carry a 32-bit word, not a pointer; it is the value of em_Lib::handle(). The agent
// must stay at its address for as long as it is registered with the dispatcher or the name
// service.
em_Lib* lib_of(uint32_t user) { return em_Lib::fromHandle(user); }

int em_HuntSigHandler(ose::SIGNAL* sig, uint32_t user) {
  lib_of(user)->handleHuntSig(sig);
  return 0;
}

int em_AttachSigHandler(ose::SIGNAL* sig, uint32_t user) {
  lib_of(user)->handleAttachSig(sig);
  return 0;
}

int em_RegRespSigHandler(ose::SIGNAL* sig, uint32_t user) {
  lib_of(user)->handleRegRespSig(sig);
  return 0;
}

// Returns 1 when handleRowRequest has taken the signal over; the other handlers return 0 and leave
// it to the dispatcher.
int em_RowSigHandler(ose::SIGNAL* sig, uint32_t user) { return lib_of(user)->handleRowRequest(&sig) ? 1 : 0; }

int em_ReplayDoneSigHandler(ose::SIGNAL* sig, uint32_t user) {
  lib_of(user)->handleReplayDoneSig(sig);
  return 0;
}

int em_RetryFailedRegsSigHandler(ose::SIGNAL*, uint32_t user) {
  lib_of(user)->retryFailedRegs();
  return 0;
}

int em_PushMessageSigHandler(ose::SIGNAL* sig, uint32_t user) {
  lib_of(user)->handlePushMessage(sig);
  return 0;
}

// A resolution answer that came after its wait ended: the dispatcher frees it.
int em_ResolveRespSigHandler(ose::SIGNAL*, uint32_t) { return 0; }

// CAIRN_RESOLVE_RESP is listed although its handler does nothing: without an entry a late answer
// would count as a signal with no handler.
const utils::dispatch_map_s em_dispatchMap[] = {
    {CAIRN_HUNT_SIG, em_HuntSigHandler},
    {CAIRN_ATTACH_SIG, em_AttachSigHandler},
    {CAIRN_REG_RESP, em_RegRespSigHandler},
    {CAIRN_GET, em_RowSigHandler},
    {CAIRN_NEXT, em_RowSigHandler},
    {CAIRN_CREATE, em_RowSigHandler},
    {CAIRN_MODIFY, em_RowSigHandler},
    {CAIRN_DELETE, em_RowSigHandler},
    {CAIRN_REPLAY_DONE, em_ReplayDoneSigHandler},
    {CAIRN_RETRY_REGS, em_RetryFailedRegsSigHandler},
    {CAIRN_APPPUSHMSG, em_PushMessageSigHandler},
    {CAIRN_EXTERNALIZE, em_RowSigHandler},
    {CAIRN_UPGRADE, em_RowSigHandler},
    {CAIRN_DOWNGRADE, em_RowSigHandler},
    {CAIRN_RESOLVE_RESP, em_ResolveRespSigHandler},
};

// The broker appeared (or is there): hunt the path it was given.
void em_subscribeCB(const char*, const char* path, uint32_t user) {
  // The signal comes back once the path is found, with the broker as its sender; that is how
  // handleHuntSig learns the pid.
  cairn_Signal_t* sig = cairn_kalloc(4, CAIRN_HUNT_SIG);
  if (!sig) {
    lib_of(user)->resourceLimit(4);
    return;
  }
  ose::hunt(path, 0, nullptr, &sig);
}

// Nothing to do: the broker's end is noticed through the attach signal, in handleAttachSig.
void em_removeCB(const char*, const char*, uint32_t) {}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle

em_Lib::em_Lib(utils::Dispatcher* dispatcher, utils::EZNS* ezns, uint32_t subRealm)
    : dispatcher_(dispatcher), ezns_(ezns), subRealm_(subRealm) {}

uint32_t em_Lib::handle() const { return ose::toWord32(this); }

em_Lib* em_Lib::fromHandle(uint32_t handle) { return ose::fromWord32<em_Lib>(handle); }

cairn_err em_Lib::init(const ose::SIGSELECT* userSignals) {
  // The first element is the number of signals that follow, and null means none. It is looked at
  // as a signed number so that a nonsensical count is stopped before the list is built from it.
  auto users = userSignals ? int32_t(userSignals[0]) : 0;
  if (users < 0) ose::assertion_failed("numUserSigs_ >= 0", __FILE__, __LINE__);
  userSignals_ = uint32_t(users);
  // count, the reply slot, 0xA17, the caller's numbers, the row requests.
  receiveList_ = {userSignals_ + 7, 0, CAIRN_ATTACH_SIG};
  // For the caller's list {2, a, b} the result is {9, 0, CAIRN_ATTACH_SIG, a, b, and the five row
  // requests}. The waits select a part of it by changing the count, so the row requests must stay
  // last.
  for (uint32_t i = 0; i < userSignals_; ++i) receiveList_.push_back(userSignals[i + 1]);
  for (ose::SIGSELECT n = CAIRN_GET; n <= CAIRN_DELETE; ++n) receiveList_.push_back(n);

  self_ = ose::current_process();
  utils::get_proc_name(0, procName_, sizeof procName_);
  startTicks_ = ose::get_ticks();
  tickLength_ = ose::system_tick();

  // The handlers are in place before the broker's name is subscribed below, because the hunt
  // started by em_subscribeCB is answered with a signal that needs one of them.
  if (utils::dispatch_Register(dispatcher_, em_dispatchMap, std::size(em_dispatchMap), &dispatchId_, handle()) !=
      utils::DISPATCH_DONE)
    return CAIRN_RESOURCE_LIMIT;
  if (!ezns_) {
    if (utils::ezns_Init(&ezns_, dispatcher_) != utils::EZNS_DONE) return CAIRN_RESOURCE_LIMIT;
    // Remembered so that the destructor cleans up the name service only if it was created here,
    // not one passed in by the caller.
    ownEzns_ = true;
  }
  if (utils::ezns_SubscribeName(ezns_, kBrokerName, em_subscribeCB, em_removeCB, handle()) != utils::EZNS_DONE)
    return CAIRN_RESOURCE_LIMIT;

  std::fill(std::begin(counters_), std::end(counters_), 0);
  if (!make_debug_tables(*this, debugTables_)) return CAIRN_RESOURCE_LIMIT;
  tableTiming_ = rowTiming_ = false;
  return CAIRN_SUCCESS;
}

em_Lib::~em_Lib() {
  // First of all, so that no handler is called with the handle of an agent that is being taken
  // apart.
  if (dispatchId_) utils::dispatch_Deregister(dispatcher_, dispatchId_);
  if (ownEzns_) utils::ezns_Cleanup(ezns_);
  // Done by hand while regs_ and the connection to the broker still exist; as members the tables
  // would be destroyed after this body.
  for (auto& table : debugTables_) table.reset();
  loadmod::genevent(regs_.empty() ? &embmgtevt_cleanup : &embmgtevt_premature_cleanup, procName_);
  while (!regs_.empty()) {
    // Sent before the erase, because the signal is built from the entry. The result is ignored:
    // the entry goes in any case.
    sendDeregisterSig(regs_.begin());
    erase(regs_.begin());
  }
  for (ReplayRequest_t& r : replays_) dropReplay(r);
  for (PushMessageCookie& c : cookies_) {
    if (c.attach) ose::detach(&c.attach);
    cairn_free_buf(&c.held);
  }
  if (retryArmed_) {
    // Cancelling returns the alarm's signal, which would otherwise be delivered to an agent that
    // no longer exists.
    cairn_Signal_t* alarm = ose::cancel_rtc_alarm(&retryAlarm_);
    cairn_free_buf(&alarm);
  }
}

// ---------------------------------------------------------------------------
// Tables

uint32_t em_Lib::addTable(const em_TableProps_t* props) {
  // The same name and version share one index; another version of a table gets an index of its
  // own. An index is a position in tables_, so entries must not be removed or reordered, and the
  // props are kept by pointer and must outlive the agent.
  for (uint32_t i = 0; i < tables_.size(); ++i)
    if (std::strcmp(tables_[i].props->name, props->name) == 0 && tables_[i].props->version == props->version) return i;
  tables_.push_back({props, kNoTableId});
  return uint32_t(tables_.size() - 1);
}

void em_Lib::addTables(const em_TableProps_t* const* props, uint32_t* indexes) {
  // The list ends with null, and `indexes` needs room for as many entries as there are tables in
  // front of it.
  for (size_t i = 0; props[i]; ++i) indexes[i] = addTable(props[i]);
}

uint32_t em_Lib::getTableId(uint32_t index) const {
  // kNoTableId has two meanings for the caller: the index is unknown, or the broker has not
  // accepted a registration of the table yet.
  return index < tables_.size() ? tables_[index].tableId : kNoTableId;
}

bool em_Lib::validAssignedIndex(uint32_t index) {
  if (index < tables_.size()) return true;
  count(TABLE_NOT_FOUND);
  return false;
}

const em_TableProps_t* em_Lib::tableProps(uint32_t index) const {
  return index < tables_.size() ? tables_[index].props : nullptr;
}

uint32_t em_Lib::getMaskedSubRealm(uint32_t subRealm, uint32_t index) const {
  // The index is not checked, so callers validate it first, as registerRows does with
  // validAssignedIndex.
  return em_maskSubRealm(subRealm, tables_[index].props->caps);
}

uint32_t em_Lib::getValidRealm(uint32_t subRealm) const { return subRealm == kDefaultSubRealm ? subRealm_ : subRealm; }

bool em_Lib::versionOk(cairn_Signal_t* sig, const char* name) {
  uint32_t version = ose::get32(sig, kSigVersion);
  if (version == CAIRN_SIG_VERSION) return true;
  loadmod::genevent(&embmgtevt_sig_vers_mismatch, procName_, name, CAIRN_SIG_VERSION, version);
  count(MISMATCHED_SIG_VERS);
  return false;
}

bool em_Lib::fromBroker(cairn_Signal_t* sig, const char* name) {
  const ose::PROCESS from = cairn_sender(&sig);
  // The pid is 0 while there is no broker, and then nothing passes. A late signal from a broker
  // that has since died is turned away as well.
  if (brokerPid_ != 0 && from == brokerPid_) return true;
  loadmod::genevent(&embmgtevt_not_from_broker, procName_, name, from);
  return false;
}

cairn_err em_Lib::resourceLimit(uint32_t bytes) {
  loadmod::genevent(&embmgtevt_resourcelimit, procName_, bytes, "bytes", "signal memory");
  count(RESOURCE_LIMIT);
  return CAIRN_RESOURCE_LIMIT;
}

// ---------------------------------------------------------------------------
// Registrations

cairn_err em_Lib::registerRows(uint32_t index, em_TableCB* cb, em_TableKeys* keys, em_RegType_t type, uint32_t subRealm,
                               bool option) {
  if (!validAssignedIndex(index)) return CAIRN_NO_TABLE;
  // The realm is masked by the table's caps before the key is built, so realms that differ only in
  // parts the table ignores give the same registration.
  em_RegKey key(getMaskedSubRealm(getValidRealm(subRealm), index), type, index, keys);
  key.option = option;
  auto [first, last] = regs_.equal_range(key);
  for (auto it = first; it != last; ++it)
    if (it->second == cb) return CAIRN_SUCCESS;
  auto it = regs_.emplace(key, cb);
  if (!inFlight_) {
    // Its result is not passed on, as success here means that the registration is recorded.
    // Without a usable broker nothing is sent and the entry waits for the walk that handleHuntSig
    // starts.
    sendRegisterSig(it);
  } else if (key < inFlightReg_->first && (!restartPoint_ || key < *restartPoint_)) {
    // Behind the walk: sent when the walk goes on.
    restartPoint_ = std::make_unique<em_RegKey>(key);
  }
  return CAIRN_SUCCESS;
}

cairn_err em_Lib::deregisterRows(uint32_t index, em_TableCB* cb, em_TableKeys* keys, em_RegType_t type,
                                 uint32_t subRealm) {
  if (!validAssignedIndex(index)) return CAIRN_NO_TABLE;
  em_RegKey key(getMaskedSubRealm(getValidRealm(subRealm), index), type, index, keys);
  auto [first, last] = regs_.equal_range(key);
  for (auto it = first; it != last; ++it) {
    if (it->second != cb) continue;
    cairn_err result = sendDeregisterSig(it);
    // If there was no memory for the signal the entry stays, so that the caller can try again.
    if (result == CAIRN_SUCCESS) erase(it);
    return result;
  }
  return CAIRN_NO_TABLE;
}

cairn_err em_Lib::deregister(em_TableCB* cb, uint32_t index) {
  for (auto it = regs_.begin(); it != regs_.end();) {
    // The iterator moves on before the entry is erased, since erasing invalidates that one
    // iterator.
    auto here = it++;
    // kNoTableId as index stands for every table of the callback.
    if (here->second != cb || (index != kNoTableId && here->first.tableIndex != index)) continue;
    sendDeregisterSig(here);
    erase(here);
  }
  return CAIRN_NO_TABLE;
}

void em_Lib::erase(Registrations::iterator reg) {
  // The walk must not wait for an entry that is gone. The broker's answer still comes, finds
  // nothing in flight, and makes handleRegRespSig start the walk again from the beginning.
  if (inFlight_ && inFlightReg_ == reg) inFlight_ = false;
  regs_.erase(reg);
}

cairn_err em_Lib::sendRegisterSig(Registrations::iterator reg) {
  // Not an error: the entry keeps its state and a later walk finds it.
  if (!usable() || inFlight_) return CAIRN_SUCCESS;
  const em_RegKey& key = reg->first;
  const em_TableProps_t* props = tables_[key.tableIndex].props;
  uint32_t name = uint32_t(std::strlen(props->name) + 1);
  // Two words, the name with its NUL rounded up to whole words, then the keys. With the name
  // "abcd" and 12 bytes of keys that is 8 + 8 + 12 = 28, and the keys start at 28 - 12 = 16.
  uint32_t area = 8 + ((name + 3) & ~3u) + key.keysLength();
  cairn_Signal_t* sig = new_message(CAIRN_REGISTER, area);
  if (!sig) return resourceLimit(kArea + 4 + area);
  uint32_t id = nextRequestId_++;
  ose::put32(sig, kSubRealm, key.subRealm);
  ose::put32(sig, kRequestId, id);
  ose::put32(sig, kTableVersion, props->version);
  ose::put16(sig, kFlags,
             uint16_t((key.type == OBSERVER ? CAIRN_FLAG_OBSERVER : 0) | (key.option ? CAIRN_FLAG_REG_OPTION : 0)));
  uint8_t* field = reinterpret_cast<uint8_t*>(sig) + kArea;
  ose::put32(field, 0, 1);
  ose::put32(field, 4, name);
  std::memcpy(field + 8, props->name, name);
  if (key.keysLength()) std::memcpy(field + area - key.keysLength(), key.keys->bytes(), key.keysLength());
  cairn_send(&sig, brokerPid_);
  // Changed inside a key of the ordered registrations, so the state must never take part in
  // comparing keys. SENT and RESENT keep a first registration apart from a repeated one.
  key.state = key.state == emlib_regstate::QUEUED ? emlib_regstate::SENT : emlib_regstate::RESENT;
  inFlight_ = true;
  inFlightId_ = id;
  // The iterator stays valid while other entries come and go; erase() clears inFlight_ when this
  // very entry is removed.
  inFlightReg_ = reg;
  return CAIRN_SUCCESS;
}

cairn_err em_Lib::sendDeregisterSig(Registrations::iterator reg) {
  const em_RegKey& key = reg->first;
  // In these states the broker holds no registration of this entry, so there is nothing to take
  // back and the caller may erase it.
  if (!usable() || key.state == emlib_regstate::QUEUED || key.state == emlib_regstate::REQUEUED ||
      key.state == emlib_regstate::NACKED)
    return CAIRN_SUCCESS;
  if (inFlight_ && inFlightReg_ == reg) inFlight_ = false;
  cairn_Signal_t* sig = new_message(CAIRN_DEREGISTER, key.keysLength());
  if (!sig) return resourceLimit(kArea + 4 + key.keysLength());
  const em_TableProps_t* props = tables_[key.tableIndex].props;
  ose::put32(sig, kSubRealm, key.subRealm);
  ose::put32(sig, kRequestId, nextRequestId_++);
  ose::put32(sig, kTableId, tables_[key.tableIndex].tableId);
  ose::put32(sig, kTableVersion, props->version);
  ose::put16(sig, kFlags, key.type == OBSERVER ? CAIRN_FLAG_OBSERVER : 0);
  if (key.keysLength()) std::memcpy(reinterpret_cast<uint8_t*>(sig) + kArea, key.keys->bytes(), key.keysLength());
  cairn_send(&sig, brokerPid_);
  return CAIRN_SUCCESS;
}

// One CAIRN_REGISTER in flight at a time, in key order: sends the first
// registration to be sent from `from` on (from the restart point when one was
// added behind the walk), and the replays when none is left.
void em_Lib::walk(Registrations::iterator from) {
  if (!usable() || inFlight_) return;
  Registrations::iterator pos = from;
  if (restartPoint_) {
    pos = regs_.lower_bound(*restartPoint_);
    // The registration at the restart point may have been removed meanwhile. lower_bound then
    // gives a greater key, or the end, and the walk starts again from the beginning so that
    // nothing is skipped.
    if (pos != regs_.end() && *restartPoint_ < pos->first) pos = regs_.end();
    restartPoint_.reset();
  }
  if (pos == regs_.end()) pos = regs_.begin();
  for (; pos != regs_.end(); ++pos) {
    // Entries that are acknowledged, or refused and waiting for the alarm, are passed over. After
    // one send the walk stops; the answer in handleRegRespSig continues it.
    if (pos->first.state == emlib_regstate::QUEUED || pos->first.state == emlib_regstate::REQUEUED) {
      sendRegisterSig(pos);
      return;
    }
  }
  loadmod::genevent(&embmgtevt_replaying_tables);
  // Replays start when the walk finds no registration left to send, so they do not compete with
  // registrations still due.
  sendReplayHead();
}

// ---------------------------------------------------------------------------
// The broker

void em_Lib::handleHuntSig(cairn_Signal_t* sig) {
  ose::PROCESS broker = ose::sender(&sig);
  if (usable()) {
    loadmod::genevent(&embmgtevt_dup_hunt_sig, procName_, broker);
    count(DUP_HUNT_SIG);
    return;
  }
  loadmod::genevent(&embmgtevt_attached, procName_, broker);
  // HUNTING is entered when a broker is lost, so from there it is a return; from other states it
  // is the first contact.
  state_ = state_ == emlib_state::HUNTING ? emlib_state::REATTACHED : emlib_state::ATTACHED;
  brokerPid_ = broker;
  // The attach tells of the broker's end. Without memory for it the limit is reported and
  // registration goes ahead all the same.
  cairn_Signal_t* watch = cairn_kalloc(4, CAIRN_ATTACH_SIG);
  if (watch)
    ose::attach(&watch, brokerPid_);
  else
    resourceLimit(4);
  loadmod::genevent(&embmgtevt_registering_tables);
  walk(regs_.begin());
}

void em_Lib::handleAttachSig(cairn_Signal_t* sig) {
  ose::PROCESS from = ose::sender(&sig);
  if (brokerPid_ == 0 || from != brokerPid_) {
    // A push-message requester ended; its attach is spent.
    auto c = std::find_if(cookies_.begin(), cookies_.end(), [&](const PushMessageCookie& k) { return k.pid == from; });
    if (c != cookies_.end()) {
      cairn_free_buf(&c->held);
      cookies_.erase(c);
    }
    return;
  }
  loadmod::genevent(&embmgtevt_detached, procName_, from);
  brokerPid_ = 0;
  state_ = emlib_state::HUNTING;
  // Table ids are given out by the broker, and the next one may give others. Both directions of
  // the mapping are cleared together.
  tableIds_.clear();
  for (TableEntry& t : tables_) t.tableId = kNoTableId;
  inFlight_ = false;
  // The next broker is met with a walk from the beginning, so the point is no longer needed.
  restartPoint_.reset();
  // QUEUED and SENT were never answered and count as first registrations again; the others,
  // refused ones included, become REQUEUED and end up as REACKED.
  for (auto& [key, cb] : regs_)
    key.state = key.state == emlib_regstate::QUEUED || key.state == emlib_regstate::SENT ? emlib_regstate::QUEUED
                                                                                         : emlib_regstate::REQUEUED;
  // A replay in the dead broker's hands never ends: it goes again once its
  // table is registered again.
  for (ReplayRequest_t& r : replays_)
    if (r.state == emlib_replaystate::SENT) r.state = emlib_replaystate::QUEUED;
}

void em_Lib::handleRegRespSig(cairn_Signal_t* sig) {
  if (!fromBroker(sig, "CAIRN_REG_RESP") || !versionOk(sig, "CAIRN_REG_RESP")) return;
  if (!inFlight_) {
    // The answer belongs to a registration that was removed while in flight. It has no entry to
    // update, but the walk stopped with it and has to go on.
    walk(regs_.begin());
    return;
  }
  Registrations::iterator reg = inFlightReg_;
  const em_RegKey& key = reg->first;
  uint32_t requestId = ose::get32(sig, kRequestId);
  if (requestId != inFlightId_) {
    // An answer with another id does not end the wait for the one in flight. It is reported just
    // when it names the same table, and dropped silently otherwise.
    if (ose::get32(sig, kTableId) == tables_[key.tableIndex].tableId) {
      loadmod::genevent(&embmgtevt_reqid_mismatch, procName_, "CAIRN_REG_RESP", inFlightId_, requestId);
      count(MISMATCHED_REQ_ID);
    }
    return;
  }
  cairn_err result = ose::get32(sig, kResult);
  if (result != CAIRN_SUCCESS) {
    count(REGISTRATION);
    // The counter covers all tables: the first refusal is counted without an event, each one after
    // it raises an event.
    if (counters_[REGISTRATION] > 1)
      loadmod::genevent(&embmgtevt_regerror, procName_, tables_[key.tableIndex].props->name, result);
    key.state = emlib_regstate::NACKED;
    key.refusal = result;
    scheduleTimeout();
    // The walk goes on past a refused registration; the alarm sends it again.
    inFlight_ = false;
    walk(std::next(reg));
    return;
  }
  uint32_t tableId = ose::get32(sig, kTableId);
  // Several registrations may share a table; each acceptance writes the same pair of mappings
  // again.
  tableIds_[tableId] = key.tableIndex;
  tables_[key.tableIndex].tableId = tableId;
  key.state = key.state == emlib_regstate::SENT ? emlib_regstate::ACKED : emlib_regstate::REACKED;
  // Done while inFlight_ is still set, so the sendReplayHead inside sends nothing: requests are
  // only marked READY. The walk below decides whether another registration goes first.
  releaseReplays(key.tableIndex, ose::get32(sig, kSubRealm));
  inFlight_ = false;
  walk(std::next(reg));
}

cairn_err em_Lib::scheduleTimeout() {
  // One alarm serves every refusal, since retryFailedRegs takes up all refused registrations at
  // once. One refused while the alarm is running is therefore retried in less than 60 seconds.
  if (retryArmed_) return CAIRN_SUCCESS;
  cairn_Signal_t* sig = cairn_kalloc(12, CAIRN_RETRY_REGS);
  if (!sig) return resourceLimit(12);
  ose::TimePair at;
  ose::rtc_get_time(&at);
  at.seconds += kRetrySeconds;
  retryAlarm_ = ose::request_rtc_alarm(&at, 0, &sig);
  retryArmed_ = true;
  return CAIRN_SUCCESS;
}

void em_Lib::retryFailedRegs() {
  // The alarm has fired, so its reference must not be cancelled later, and a refusal from now on
  // has to be able to set a new one.
  retryArmed_ = false;
  retryAlarm_ = 0;
  const em_RegKey* first = nullptr;
  Registrations::iterator from = regs_.end();
  for (auto it = regs_.begin(); it != regs_.end(); ++it) {
    if (it->first.state != emlib_regstate::NACKED) continue;
    it->first.state = emlib_regstate::QUEUED;
    // The entries are visited in key order, so the first one found has the smallest key and a walk
    // from it reaches the rest.
    if (!first) {
      first = &it->first;
      from = it;
    }
  }
  if (inFlight_) {
    // The walk is busy further on. The point is moved back, never forward, so an earlier restart
    // point still holds.
    if (first && *first < inFlightReg_->first && (!restartPoint_ || *first < *restartPoint_))
      restartPoint_ = std::make_unique<em_RegKey>(*first);
    return;
  }
  walk(first ? from : regs_.begin());
}

// ---------------------------------------------------------------------------
// The replay queue

emlib_replaystate em_Lib::readiness(uint32_t index) const {
  return tables_[index].tableId != kNoTableId ? emlib_replaystate::READY : emlib_replaystate::QUEUED;
}

cairn_err em_Lib::replay(uint32_t index, query_t* query, cairn_Signal_t** completion, em_RegType_t type,
                         uint32_t subRealm) {
  // The query's bytes and the completion signal pass to the agent on every path, errors included,
  // and the caller's copies are emptied. Each return below has to free them or store them in the
  // queue.
  query_t q = query ? *query : query_t{};
  if (query) *query = {};
  cairn_Signal_t* done = completion ? *completion : nullptr;
  if (completion) *completion = nullptr;
  if (!validAssignedIndex(index)) {
    loadmod::free(q.bytes);
    cairn_free_buf(&done);
    return CAIRN_NO_TABLE;
  }
  subRealm = getValidRealm(subRealm);
  // A waiting request with the same query will bring the same rows. One that is SENT or DONE does
  // not count, since its replay has already begun. Requests without a query are not compared.
  bool dupe = q.length > 0 && std::any_of(replays_.begin(), replays_.end(), [&](const ReplayRequest_t& r) {
                return r.tableIndex == index && r.type == type && r.subRealm == subRealm &&
                       r.state != emlib_replaystate::SENT && r.state != emlib_replaystate::DONE &&
                       r.query.length == q.length && std::memcmp(r.query.bytes, q.bytes, q.length) == 0;
              });
  if (dupe && !done) {
    loadmod::free(q.bytes);
    return CAIRN_SUCCESS;
  }
  // A duplicate is queued merely to deliver its completion signal: as DUPE it is never sent, and
  // it ends with the next replay of its table.
  replays_.push_back({index, subRealm, type, dupe ? emlib_replaystate::DUPE : readiness(index), done, q, {}});
  sendReplayHead();
  return CAIRN_SUCCESS;
}

cairn_err em_Lib::replayAll(cairn_Signal_t** completion) {
  cairn_Signal_t* done = *completion;
  *completion = nullptr;
  // One request is queued per registration, without a query.
  for (const auto& [key, cb] : regs_) {
    auto* table = dynamic_cast<em_Table*>(cb);
    // The realm in the key is masked, so a table's own realm is preferred where the callback is an
    // em_Table.
    uint32_t subRealm = table ? getValidRealm(table->subRealm()) : key.subRealm;
    replays_.push_back({key.tableIndex, subRealm, key.type, readiness(key.tableIndex), nullptr, {}, {}});
  }
  if (regs_.empty()) {
    // With no registrations there is no request to carry the signal, so it is sent at once.
    if (done) ose::send(&done, self_);
  } else {
    replays_.back().completion = done;
    replays_.back().ofAll = true;
  }
  sendReplayHead();
  return CAIRN_SUCCESS;
}

void em_Lib::releaseReplays(uint32_t index, uint32_t subRealm) {
  // The top two bits of the caps say which parts of the realm matter: caps 0x80000000 give level
  // 2. Level 1 looks at the subscriber byte (bits 8 to 15), level 2 at the realm byte (bits 0 to
  // 7), level 3 at both.
  uint32_t level = tables_[index].props->caps >> 30;
  bool anySubscriber = uint8_t(subRealm >> 8) == kAnySubscriber;
  bool anyRealm = uint8_t(subRealm) == kAnyRealm;
  // A registration that leaves open each part the table looks at covers the requests of every
  // realm; otherwise the request's masked realm must equal the answered one.
  bool coversAll = level == 0 || (level == 1 && anySubscriber) || (level == 2 && anyRealm) ||
                   (level == 3 && anySubscriber && anyRealm);
  for (ReplayRequest_t& r : replays_)
    if (r.tableIndex == index && r.state == emlib_replaystate::QUEUED &&
        (coversAll || getMaskedSubRealm(r.subRealm, index) == subRealm))
      r.state = emlib_replaystate::READY;
  sendReplayHead();
}

// A request whose table was refused by the broker waits for the retry; the
// queue passes over it, so that it stalls neither the replays behind it nor
// their completion signals.
bool em_Lib::waitsForRegistration(const ReplayRequest_t& r) const {
  // A table id means that some registration of the table was accepted, so a refusal under another
  // key does not hold the request back.
  if (r.state != emlib_replaystate::QUEUED || tables_[r.tableIndex].tableId != kNoTableId) return false;
  return std::any_of(regs_.begin(), regs_.end(), [&](const auto& reg) {
    return reg.first.tableIndex == r.tableIndex && reg.first.state == emlib_regstate::NACKED;
  });
}

// The completion of a replay of every table rides on its last request. When
// only requests waiting for refused tables are left (a table the box may
// have no document of), it goes now: the owner's start-up does not wait for
// a table that may never come.
void em_Lib::completeAllPastRefusals() {
  for (ReplayRequest_t& r : replays_) {
    // One request that can still run ends the search: the signal must not overtake it.
    if (!waitsForRegistration(r)) return;
    if (!r.ofAll || !r.completion) continue;
    // The request itself stays in the queue and is still replayed once its table is accepted; just
    // its signal has gone ahead.
    ose::send(&r.completion, self_);
    loadmod::genevent(&embmgtevt_init_done_sig_sent, procName_, tables_[r.tableIndex].props->name);
  }
}

void em_Lib::sendReplayHead() {
  if (!usable() || inFlight_) return;
  completeAllPastRefusals();
  // One replay runs at a time. While the head is SENT it is not READY, so nothing more goes out
  // until handleReplayDoneSig has finished it.
  auto head = std::find_if(replays_.begin(), replays_.end(),
                           [&](const ReplayRequest_t& r) { return !waitsForRegistration(r); });
  // A READY request keeps that state when the broker is lost, while the table ids are cleared. The
  // second test holds it back until the new broker has given the table an id.
  if (head != replays_.end() && head->state == emlib_replaystate::READY &&
      tables_[head->tableIndex].tableId != kNoTableId) {
    cairn_Signal_t* sig = new_message(CAIRN_REPLAY, head->query.length);
    if (!sig) {
      resourceLimit(kArea + 4 + head->query.length);
      // The head stays READY, and the next call tries it again.
      return;
    }
    const TableEntry& t = tables_[head->tableIndex];
    ose::put32(sig, kSigVersion, CAIRN_REPLAY_VERSION);
    ose::put32(sig, kSubRealm, getMaskedSubRealm(head->subRealm, head->tableIndex));
    ose::put32(sig, kRequestId, nextRequestId_++);
    ose::put32(sig, kTableId, t.tableId);
    ose::put32(sig, kTableVersion, t.props->version);
    ose::put16(sig, kFlags, head->type == OBSERVER ? CAIRN_FLAG_OBSERVER : 0);
    if (head->query.length) std::memcpy(reinterpret_cast<uint8_t*>(sig) + kArea, head->query.bytes, head->query.length);
    cairn_send(&sig, brokerPid_);
    head->state = emlib_replaystate::SENT;
    if (tableTiming_) ose::rtc_get_time(&head->start);
  }
  if (replays_.empty()) loadmod::genevent(&embmgtevt_replay_done);
}

void em_Lib::dropReplay(ReplayRequest_t& r) {
  loadmod::free(r.query.bytes);
  r.query = {};
  cairn_free_buf(&r.completion);
}

void em_Lib::finishReplay(std::deque<ReplayRequest_t>::iterator r) {
  if (r->completion) {
    // The signal is sent before dropReplay, which would free one that is still attached to the
    // request.
    ose::send(&r->completion, self_);
    loadmod::genevent(&embmgtevt_init_done_sig_sent, procName_, tables_[r->tableIndex].props->name);
  }
  dropReplay(*r);
  replays_.erase(r);
}

void em_Lib::handleReplayDoneSig(cairn_Signal_t* sig) {
  if (!fromBroker(sig, "CAIRN_REPLAY_DONE") || !versionOk(sig, "CAIRN_REPLAY_DONE")) return;
  uint32_t tableId = ose::get32(sig, kTableId);
  auto found = tableIds_.find(tableId);
  if (found == tableIds_.end()) {
    loadmod::genevent(&embmgtevt_tableid_mismatch, procName_, tableId, "CAIRN_REPLAY_DONE");
    count(MISMATCHED_TABLE_ID);
    return;
  }
  uint32_t index = found->second;
  // Requests leave the queue from the front, so completions arrive in queue order. With A sent, B
  // ready and A as DUPE, the end of A removes the first and marks the third DONE; the end of B
  // then removes both B and that one.
  bool atHead = true;
  for (size_t i = 0; i < replays_.size();) {
    ReplayRequest_t& r = replays_[i];
    bool ours = r.tableIndex == index && (r.state == emlib_replaystate::SENT || r.state == emlib_replaystate::DUPE);
    if (ours && tableTiming_ && r.state == emlib_replaystate::SENT) {
      uint32_t seconds, micros;
      elapsed_since(r.start, &seconds, &micros);
      loadmod::genevent(&embmgtevt_table_replay_duration, procName_, tables_[index].props->name, 'S', seconds, micros);
    }
    if (ours || (atHead && r.state == emlib_replaystate::DONE)) {
      if (atHead) {
        finishReplay(replays_.begin() + ptrdiff_t(i));
        // The next request has moved to position i, so i is not raised. An index is used because
        // erasing invalidates iterators into the queue.
        continue;
      }
      r.state = emlib_replaystate::DONE;
    } else if (!waitsForRegistration(r)) {
      // Requests waiting for a refused table do not count as being in front, in line with the way
      // sendReplayHead picks its head.
      atHead = false;
    }
    ++i;
  }
  sendReplayHead();
}

// ---------------------------------------------------------------------------
// Start-up profiling

void em_Lib::setProfiling(bool tables, bool rows) {
  tableTiming_ = tables;
  rowTiming_ = rows;
}

void em_Lib::rowArrived(cairn_Signal_t* request) {
  // Only rows replayed by the broker are timed, not requests from clients.
  if (!rowTiming_ || !(ose::get16(request, kFlags) & CAIRN_FLAG_REPLAYED)) return;
  RowDuration_t d{ose::get32(request, kRequestId), {}};
  ose::rtc_get_time(&d.arrived);
  rowDurations_.push_back(d);
}

void em_Lib::rowAnswered(cairn_Signal_t* request, cairn_err result) {
  // A pending response is not yet the answer, so the time runs on until the real one.
  if (result == CAIRN_PENDING_RESPONSE || rowDurations_.empty()) return;
  uint32_t id = ose::get32(request, kRequestId);
  auto d = std::find_if(rowDurations_.begin(), rowDurations_.end(),
                        [&](const RowDuration_t& r) { return r.requestId == id; });
  if (d == rowDurations_.end()) return;
  uint32_t seconds, micros;
  elapsed_since(d->arrived, &seconds, &micros);
  // The id may no longer be known if the broker was lost between the row's arrival and its answer.
  auto table = tableIds_.find(ose::get32(request, kTableId));
  const char* name = table != tableIds_.end() ? tables_[table->second].props->name : "";
  loadmod::genevent(&embmgtevt_row_replay_duration, procName_, name, seconds, micros, "");
  rowDurations_.erase(d);
}

}  // namespace cairn
