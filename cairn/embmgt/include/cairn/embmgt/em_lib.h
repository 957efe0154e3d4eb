// The management agent of a process.
//
// Every process that owns management tables, or reads rows of other
// processes' tables, runs one em_Lib. The agent finds the management broker
// (the name-service name "CAIRNBroker"), registers the rows the process's
// tables serve, one registration at a time in key order, and has the broker
// replay the stored rows into them, at start and after every return of the
// broker; it hands the row requests the broker routes to the process to the
// tables (cairn/embmgt/em_table.h), pushes progress messages to the user of a long
// request, and sends client requests of its own through the broker.
//
// It lives inside its process and runs on the process's dispatcher: all its
// handlers run between the process's other signals, and it has no lock. The
// waits of client requests and push messages pass other signals to the
// dispatcher, so table handlers may run while a caller waits.
//
// Procedural callers use the plain functions of cairn/embmgt/em.h.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "cairn/embmgt/signals/cairn_err.h"
#include "cairn/embmgt/em_types.h"
#include "cairn/embmgt/regkey.h"
#include "cairn/embmgt/transport.h"

namespace utils {
class Dispatcher;
class EZNS;
}  // namespace utils

namespace cairn {

class em_Table;
class em_TableCB;

class em_Lib {
 public:
  // The key fields that restrict a replay: `length` bytes on the module heap,
  // owned by the request; length 0 replays every row.
  struct query_t {
    uint32_t length = 0;
    uint8_t* bytes = nullptr;
  };

  struct ReplayRequest_t {
    uint32_t tableIndex;
    uint32_t subRealm;
    em_RegType_t type;
    emlib_replaystate state;
    cairn_Signal_t* completion;  // sent to the own process when the replay ends; owned
    query_t query;
    ose::TimePair start;  // when it was sent (table timing only)
    bool ofAll = false;   // its completion is that of a replay of every table
  };

  // One requester being sent push messages.
  struct PushMessageCookie {
    ose::PROCESS pid;
    uint32_t replyCookie;
    ose::OSATTREF attach;
    uint32_t count;        // sent and not yet acknowledged
    cairn_Signal_t* held;  // the prepared final message
    bool pushCapable;
    uint32_t state;  // 0 no acknowledgement yet, 1 acknowledged, 2 aborted
  };

  struct RowDuration_t {
    uint32_t requestId;
    ose::TimePair arrived;
  };

  // The error counters (8 bits, they wrap), in the order of the status table.
  enum Counter : unsigned {
    NOT_INITED,
    TABLE_NOT_FOUND,
    TABLE_NOT_INITED,
    RESOURCE_LIMIT,
    DUP_HUNT_SIG,
    MISMATCHED_REQ_ID,
    MISMATCHED_TABLE_ID,
    MISMATCHED_SIG_VERS,
    REGISTRATION,
    REPLAY,
    UNMARSHALL,
    kCounters,
  };

  static constexpr uint32_t kNoTableId = 0xFFFFFFFF;

  // Builds the agent on `dispatcher` with a name-service client (none: one
  // of its own is made by init) and the default sub-realm. init starts it:
  // registers its handlers, subscribes to the broker's name and creates its
  // debug tables. `userSignals` (a receive list, or null) names the
  // caller's signals that the waits of client requests also take.
  em_Lib(utils::Dispatcher* dispatcher, utils::EZNS* ezns, uint32_t subRealm);
  ~em_Lib();
  em_Lib(const em_Lib&) = delete;
  em_Lib& operator=(const em_Lib&) = delete;
  cairn_err init(const ose::SIGSELECT* userSignals);

  // The agent's 32-bit handle (it lives on the module heap), and back.
  uint32_t handle() const;
  static em_Lib* fromHandle(uint32_t handle);

  // --- Tables

  // The index of a table class: an entry of the same name and version is
  // reused, else one is added (its table id unknown until registered).
  uint32_t addTable(const em_TableProps_t* props);
  // addTable for each entry of a null-terminated array, into `indexes`.
  void addTables(const em_TableProps_t* const* props, uint32_t* indexes);
  uint32_t getTableId(uint32_t index) const;
  // Whether the index is known; counts an unknown one.
  bool validAssignedIndex(uint32_t index);
  const em_TableProps_t* tableProps(uint32_t index) const;
  uint32_t getMaskedSubRealm(uint32_t subRealm, uint32_t index) const;
  // kDefaultSubRealm becomes the default sub-realm.
  uint32_t getValidRealm(uint32_t subRealm) const;

  // --- Registrations. The agent holds the keys it is given (null: all rows).

  // Results: CAIRN_SUCCESS, CAIRN_NO_TABLE for an unknown index.
  cairn_err registerRows(uint32_t index, em_TableCB* cb, em_TableKeys* keys, em_RegType_t type, uint32_t subRealm,
                         bool option);
  // Withdraws the registration of `cb` with an equal key: its result, or
  // CAIRN_NO_TABLE.
  cairn_err deregisterRows(uint32_t index, em_TableCB* cb, em_TableKeys* keys, em_RegType_t type, uint32_t subRealm);
  // Withdraws every registration of `cb`, of one table or (index
  // kNoTableId) of all. Returns CAIRN_NO_TABLE.
  cairn_err deregister(em_TableCB* cb, uint32_t index);

  // --- Replays. Both take the query bytes and the completion signal (the
  // caller's pointers are cleared). Results: CAIRN_SUCCESS, CAIRN_NO_TABLE,
  // CAIRN_RESOURCE_LIMIT.
  cairn_err replay(uint32_t index, query_t* query, cairn_Signal_t** completion, em_RegType_t type, uint32_t subRealm);
  cairn_err replayAll(cairn_Signal_t** completion);

  // --- Client requests through the broker. The request (null for NEXT: an
  // empty one) is sent; the answer replaces it in *request. Results: the
  // answer's, or CAIRN_NO_TABLE (an unknown table), CAIRN_CMD_FAILED (no
  // request), CAIRN_RESOURCE_LIMIT, CAIRN_NOT_RESPONDING (no answer),
  // CAIRN_NOT_INITIALIZED (no broker).
  cairn_err getRow(uint32_t index, cairn_Signal_t** request, uint32_t subRealm);
  cairn_err nextRow(uint32_t index, cairn_Signal_t** request, uint32_t subRealm);
  cairn_err createRow(uint32_t index, cairn_Signal_t** request, uint32_t subRealm);
  cairn_err modifyRow(uint32_t index, cairn_Signal_t** request, uint32_t subRealm);
  cairn_err deleteRow(uint32_t index, cairn_Signal_t** request, uint32_t subRealm);
  // Has the broker purge the stored rows of a sub-realm.
  cairn_err purge(uint32_t subRealm);
  // Sends the request and waits for the answer `reply` (see the .cpp).
  cairn_err sendAndReceive(cairn_Signal_t** request, ose::SIGSELECT reply, uint32_t subRealm);

  // --- Answers to kept requests and push messages
  cairn_err sendResponse(cairn_Signal_t** request, cairn_err result);
  cairn_err sendResponse(cairn_Signal_t** request, cairn_Signal_t** response);
  cairn_err appPushMessage(ose::PROCESS pid, const char* text, cairn_err result, uint32_t value);
  cairn_err initPushMessageCookie(cairn_Signal_t* request);
  cairn_err setupPushMessageCookie(cairn_Signal_t* request);
  void handlePushMessage(cairn_Signal_t* ack);

  // --- Named-index resolution through the broker (2000 ms). Results:
  // CAIRN_SUCCESS, the broker's, CAIRN_CMD_FAILED (a text missing),
  // CAIRN_RESOURCE_LIMIT, CAIRN_NOT_RESPONDING (no answer),
  // CAIRN_NOT_INITIALIZED (no broker).
  static cairn_err resolveName(ose::PROCESS broker, const char* table, const char* name, uint32_t subRealm,
                               uint32_t* index);
  static cairn_err resolveIndex(ose::PROCESS broker, const char* table, uint32_t index, uint32_t subRealm, char* name);

  // --- The broker's signals (the dispatcher's handlers call these)
  void handleHuntSig(cairn_Signal_t* sig);
  void handleAttachSig(cairn_Signal_t* sig);
  void handleRegRespSig(cairn_Signal_t* sig);
  void handleReplayDoneSig(cairn_Signal_t* sig);
  void retryFailedRegs();
  // A row request 0xA00-0xA08: whether the agent took the signal.
  bool handleRowRequest(cairn_Signal_t** sig);

  // --- State, for the debug tables and callers
  emlib_state state() const { return state_; }
  bool usable() const { return state_ == emlib_state::ATTACHED || state_ == emlib_state::REATTACHED; }
  ose::PROCESS brokerPid() const { return brokerPid_; }
  uint32_t defaultSubRealm() const { return subRealm_; }
  const char* processName() const { return procName_; }
  uint8_t counter(Counter c) const { return counters_[c]; }
  void count(Counter c) { ++counters_[c]; }
  const std::multimap<em_RegKey, em_TableCB*>& registrations() const { return regs_; }
  const std::deque<ReplayRequest_t>& replayQueue() const { return replays_; }
  // The OS ticks since the agent started.
  ose::OSTICK ticksSinceStart() const { return ose::get_ticks() - startTicks_; }
  uint32_t tickLength() const { return tickLength_; }

  // Start-up profiling (the debug table embmgt_startup_prof_cfg).
  void setProfiling(bool tables, bool rows);
  // A replayed row request reached a matching registration / was answered.
  void rowArrived(cairn_Signal_t* request);
  void rowAnswered(cairn_Signal_t* request, cairn_err result);

  // Raises the resource-limit event for `bytes` of signal memory and counts
  // it; returns CAIRN_RESOURCE_LIMIT.
  cairn_err resourceLimit(uint32_t bytes);

  // Whether `sig` carries the protocol's version; otherwise raises the
  // mismatch event naming the signal `name` and counts it.
  bool versionOk(cairn_Signal_t* sig, const char* name);
  // Whether `sig` (named `name`) comes from the broker attached now. The
  // answers of a broker that died can arrive after its death notice, which
  // takes another road; they and a stranger's are dropped with a line.
  bool fromBroker(cairn_Signal_t* sig, const char* name);

 private:
  using Registrations = std::multimap<em_RegKey, em_TableCB*>;

  struct TableEntry {
    const em_TableProps_t* props;
    uint32_t tableId;
  };

  void walk(Registrations::iterator from);
  cairn_err sendRegisterSig(Registrations::iterator reg);
  cairn_err sendDeregisterSig(Registrations::iterator reg);
  void erase(Registrations::iterator reg);
  cairn_err scheduleTimeout();
  void releaseReplays(uint32_t index, uint32_t subRealm);
  bool waitsForRegistration(const ReplayRequest_t& r) const;
  void sendReplayHead();
  void completeAllPastRefusals();
  void finishReplay(std::deque<ReplayRequest_t>::iterator r);
  void dropReplay(ReplayRequest_t& r);
  emlib_replaystate readiness(uint32_t index) const;

  cairn_err clientRow(ose::SIGSELECT number, uint32_t index, cairn_Signal_t** request, uint32_t subRealm);
  void answerBusy(cairn_Signal_t** request);
  void dispatchWhileWaiting(cairn_Signal_t** sig);
  PushMessageCookie* cookieOf(ose::PROCESS pid);
  void removeCookie(ose::PROCESS pid);
  cairn_err pushFinal(PushMessageCookie& c, cairn_err result, uint32_t value);
  cairn_err pushMessage(PushMessageCookie& c, const char* text, cairn_err result, uint32_t value);
  void awaitAcknowledgements(ose::PROCESS pid);

  // Row requests (em_rows.cpp).
  bool invokeCallbacks(cairn_Signal_t* request);
  bool nextWalk(cairn_Signal_t* request);
  bool upgradeMatch(cairn_Signal_t* request);
  em_RegKey requestKey(cairn_Signal_t* request, uint32_t index, em_RegType_t type, em_TableKeys* keys);
  void routeResponse(cairn_Signal_t* request, cairn_Signal_t** response, bool pushResult);
  bool answerUnmatched(cairn_Signal_t* request, bool knownTable, uint16_t extraFlags);
  // The table a row request names: true with its index, else false after
  // counting it and answering the request (CAIRN_NO_TABLE) unless no answer
  // is wanted.
  bool tableOf(cairn_Signal_t* request, uint16_t extraFlags, uint32_t* index, bool* kept);

  utils::Dispatcher* dispatcher_;
  uint32_t dispatchId_ = 0;
  utils::EZNS* ezns_;
  bool ownEzns_ = false;
  uint32_t subRealm_;
  uint32_t nextRequestId_ = 0;
  ose::PROCESS brokerPid_ = 0;
  ose::PROCESS self_ = 0;
  emlib_state state_ = emlib_state::INITIAL;
  char procName_[33] = {};
  ose::OSTICK startTicks_ = 0;
  uint32_t tickLength_ = 1000;

  Registrations regs_;
  std::vector<TableEntry> tables_;
  std::map<uint32_t, uint32_t> tableIds_;  // broker table id -> index
  std::deque<ReplayRequest_t> replays_;
  bool inFlight_ = false;
  uint32_t inFlightId_ = 0;
  Registrations::iterator inFlightReg_;
  std::unique_ptr<em_RegKey> restartPoint_;
  ose::OSTMOREF retryAlarm_ = 0;
  bool retryArmed_ = false;
  uint32_t userSignals_ = 0;
  std::vector<ose::SIGSELECT> receiveList_;
  std::vector<PushMessageCookie> cookies_;
  std::vector<RowDuration_t> rowDurations_;
  bool tableTiming_ = false;
  bool rowTiming_ = false;
  uint8_t counters_[kCounters] = {};
  std::unique_ptr<em_Table> debugTables_[4];
};

}  // namespace cairn
