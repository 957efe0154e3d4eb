// The entity tables of the virtual-services layer.
//
// Each load-balancing table of a vSwitch keeps its objects as records in a
// CorralEntityTable: one record per row, by the row's 16-bit index, at a
// fixed address while it is in the map (the policy compiler reads records in
// place). The entity table runs create, modify and remove of the table's
// current request through the table's hooks and answers the broker; when the
// data path still has to acknowledge the change, the request is parked in
// the entity pending queue of the Corral and answered when nothing is
// pending any more, or at the time-out.
//
// The table class supplies the hooks, as members the template calls:
//
//   cairn_NamedIndex_t& entityKey()            the key of the current request
//   Record* allocEntity(const char* name, uint16_t index)   none: no memory
//   void freeEntity(Record*)
//   cairn_err checkEntity(Record*, bool creating)
//   cairn_err updateEntity(Record*, bool* changed)   changed: none at create;
//                                                    always written at modify
//   cairn_err handleEntityChanges(const Record* old, Record*)
//   const loadmod::EventRecord* entityCfgErrEvent()  one %s for the text
//   void configureEntity(Record*)
//
// and, where it needs them (else the default in brackets):
//
//   cairn_err checkConfirmation(Record*, bool removing)   [0]
//   bool checkForEntityAcksPending(const char* name)      [false: never parks]
//   void onAdd(Record*), void onRm(Record*)               [nothing]
//   bool disableEntity(Record*)                           [false]
//   cairn_err afterAdd(Record*)    a create's companions [0]; on failure
//                                  the record is taken out again
//   bool sendOsmDelete(Record*)                           [false]
//   void handleOsmDeleteComplete(Record*)                 [nothing]
//   void quiesceDone(Record*)                             [configureEntity]
//   void resendToVipr(Record*, CorralDnlink&)   a downlink came up [nothing]
//   void halReplay(Record*)                     the HAL agent registered [nothing]
//
// A record struct is the table's own; it has the fields `index` (uint16_t),
// `name` (std::string), `flags` (uint16_t) and `pendingMsg` (uint32_t), and
// the quiescing objects `quiescing` (uint8_t) and `disableDelay`
// (uint32_t). It copies deeply: the old values of a modify are a real copy.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "cairn/embmgt/em_table.h"
#include "cairn/embmgt/signal_buffer.h"
#include "loadmod/event.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_evt.h"

namespace strata {

// Writes a row's value into its record's field; true when that changed the
// field (an entity's update says whether a modify changed anything).
template <class T, class U>
bool updateField(T& field, U value) {
  if (field == T(value)) return false;
  field = T(value);
  return true;
}

// What the names of a kind read in debug lines and events, and whether its
// deferred answers free a record being deleted.
struct CorralKindInfo {
  const char* display;    // "Real Service"
  const char* shortName;  // "RS"
  bool freeOnAnswer;
};

// By kind code (0 and the layer-7 kinds have no entity table).
const CorralKindInfo& corral_kind_info(uint16_t kind);

// What the queues of the Corral ask of the table of one kind.
class CorralEntityKind {
 public:
  virtual ~CorralEntityKind() = default;

  // The deferred answer of `parked`: false (it stays parked) while
  // acknowledgements are pending; else answers it and reports true.
  virtual bool sendCairnResponseIfNoAcksPending(corralEntityQueueStruct& parked, bool freeOnAnswer) = 0;
  // One tick of a parked answer: a progress dot; true at the tick that
  // answered it.
  virtual bool pendingQueueTimeout(corralEntityQueueStruct& parked) = 0;

  // A virtual service disabled for a change: configured again once nothing
  // is pending for it.
  enum class Reenable { kNotHeld, kReenabled, kPending };
  virtual Reenable reenableAfterChange(uint16_t index) = 0;

  // One tick of a quiescing object: true when its record leaves the queue.
  virtual bool quiesceTick(const corralQuiesceQueueStruct& queued) = 0;

  // What the replies of the data path change in a record: its name and
  // flags; none when there is no record of `index`.
  struct Entity {
    const char* name;
    uint16_t* flags;
  };
  virtual std::optional<Entity> entity(uint16_t index) = 0;
  // The data path dropped the object: its record goes.
  virtual void unmapAndFree(uint16_t index) = 0;
  // The subscriber manager dropped the object.
  virtual void osmDeleteComplete(uint16_t index) = 0;
  // The object goes from the subscriber manager.
  virtual void deleteInOsm(uint16_t index) = 0;
  // The object of `index` configured again, when it exists.
  virtual void configure(uint16_t index) = 0;

  // Every record, in index order, sends the IP layer behind `dnlink` what
  // it has there.
  virtual void resendToVipr(CorralDnlink& dnlink) = 0;
  // Every record, in index order, is given to the HAL agent again, `pauseMs`
  // apart.
  virtual void replayToHal(ose::OSTIME pauseMs) = 0;
};

template <class TableT, class RecordT>
class CorralEntityTable final : public CorralEntityKind {
 public:
  using Records = std::map<uint16_t, RecordT*>;

  // The entity table of `kind` for `table` (whose hooks it calls); it
  // enters itself in the Corral's tables by kind.
  CorralEntityTable(Corral* corral, TableT* table, uint16_t kind)
      : corral_(corral), table_(table), kind_(kind), info_(corral_kind_info(kind)) {
    corral_->setEntityKind(kind_, this);
  }
  // Frees every record with freeEntity; no other hook runs, nothing is
  // answered.
  ~CorralEntityTable() override {
    corral_->setEntityKind(kind_, nullptr);
    for (auto& [index, record] : records_) table_->freeEntity(record);
    records_.clear();
  }
  CorralEntityTable(const CorralEntityTable&) = delete;
  CorralEntityTable& operator=(const CorralEntityTable&) = delete;

  const Records& records() const { return records_; }

  RecordT* findEntity(uint16_t index) const {
    auto it = records_.find(index);
    return it == records_.end() ? nullptr : it->second;
  }
  // The first record in index order named `name` (byte for byte); none
  // for a null name.
  RecordT* findEntity(const char* name) const {
    if (!name) return nullptr;
    for (const auto& [index, record] : records_)
      if (record->name == name) return record;
    return nullptr;
  }

  // Calls `fn` for every record in index order; `fn` adds or removes no
  // record of this table.
  template <class A1, class A2>
  void applyFunction(void (*fn)(Corral*, RecordT*, A1, A2), A1 a1, A2 a2) const {
    for (const auto& [index, record] : records_) fn(corral_, record, a1, a2);
  }
  // Whether `pred` holds for a record; the walk stops at the first.
  template <class A1, class A2>
  bool applyPredicate(bool (*pred)(Corral*, RecordT*, A1, A2), A1 a1, A2 a2) const {
    for (const auto& [index, record] : records_)
      if (pred(corral_, record, a1, a2)) return true;
    return false;
  }

  // --- The management operations on the table's current request.

  cairn::cairn_err create_imp() {
    cairn::cairn_NamedIndex_t& key = table_->entityKey();
    const char* name = key.name() ? key.name() : cairn::cairn_NamedIndex_t::nullname;
    RecordT* record = table_->allocEntity(name, uint16_t(key.index));
    if (!record) {
      loadmod::genevent(&corral_evt_mem_alloc_error, "", unsigned(__LINE__));
      return cairn::CAIRN_RESOURCE_LIMIT;
    }
    cairn::cairn_err rc = table_->checkEntity(record, true);
    if (rc == cairn::CAIRN_SUCCESS) rc = table_->updateEntity(record, nullptr);
    if (rc != cairn::CAIRN_SUCCESS) {
      table_->freeEntity(record);
      return rc;
    }
    record->flags |= kEntityChanged;
    if (!addEntity(record)) {
      failed("Error adding %s", info_.display);
      table_->freeEntity(record);
      return cairn::CAIRN_DUPLICATE_ENTRY;
    }
    // What a new object brings with it; when that fails the table has taken
    // the object out again, and the broker stores nothing.
    if constexpr (requires { table_->afterAdd(record); })
      if (cairn::cairn_err rc = table_->afterAdd(record)) return rc;
    return answerChange(record, "create");
  }

  cairn::cairn_err modify_imp() {
    RecordT* record = findEntity(uint16_t(table_->entityKey().index));
    if (!record) {
      failed("could not find");
      return cairn::CAIRN_NO_ENTRY;
    }
    if (acksPending(record->name.c_str())) {
      failed("Waiting for %s Acks", info_.display);
      return cairn::CAIRN_RESOURCE_IN_USE;
    }
    cairn::cairn_err rc = checkConfirmation(record, false);
    if (rc == cairn::CAIRN_SUCCESS) rc = table_->checkEntity(record, false);
    if (rc != cairn::CAIRN_SUCCESS) return rc;
    // A real copy: updateEntity may free what the record owned.
    RecordT old = *record;
    bool changed = false;
    rc = table_->updateEntity(record, &changed);
    if (rc != cairn::CAIRN_SUCCESS) {
      // Refused: the broker keeps the old row, so does the record.
      *record = std::move(old);
      return rc;
    }
    if (changed) {
      rc = table_->handleEntityChanges(&old, record);
      if (rc != cairn::CAIRN_SUCCESS) return rc;
    }
    return answerChange(record, "modify");
  }

  cairn::cairn_err remove_imp() {
    const uint16_t index = uint16_t(table_->entityKey().index);
    RecordT* record = findEntity(index);
    if (!record) {
      failed("Cannot find %s to remove", info_.display);
      return cairn::CAIRN_NO_ENTRY;
    }
    // Remove asks before it looks at the acknowledgements.
    cairn::cairn_err rc = checkConfirmation(record, true);
    if (rc != cairn::CAIRN_SUCCESS) return rc;
    if (acksPending(record->name.c_str())) {
      failed("Waiting for %s Acks", info_.display);
      return cairn::CAIRN_RESOURCE_IN_USE;
    }
    const std::string name = record->name;  // the record may be freed now
    rmEntity(record);
    if (findEntity(index) && acksPending(name.c_str())) {
      corral_->LOGEVT(7, "%s %s remove pending", info_.display, name.c_str());
      return addRequestToQueue(index, name.c_str(), 0);
    }
    loadmod::genevent(&corral_evt_remove_success, info_.display, unsigned(corral_->l_vSwitch()));
    return cairn::CAIRN_SUCCESS;
  }

  // Inserts `record` and brings it into effect; false (nothing done) when
  // its index is taken.
  bool addEntity(RecordT* record) {
    if (!records_.emplace(record->index, record).second) return false;
    if constexpr (requires { table_->onAdd(record); }) table_->onAdd(record);
    table_->configureEntity(record);
    return true;
  }

  // Takes `record` out of service; it is freed now, or by the table when
  // the data path has answered. Always true.
  bool rmEntity(RecordT* record) {
    if constexpr (requires { table_->onRm(record); }) table_->onRm(record);
    record->flags |= kEntityDeleting;
    if (disableEntity(record)) return true;
    if (record->flags & kEntityInOsm) {
      deleteFromOsm(record);
      return true;
    }
    unmapAndFreeEntity(record);
    return true;
  }

  // The subscriber manager's delete of `record`; its answer (or, when
  // nothing was sent, its step at once) finishes the removal, which may
  // free the record.
  void deleteFromOsm(RecordT* record) {
    corral_->LOGEVT(7, "Sending Delete %s %d to OSM", info_.shortName, int(record->index));
    record->flags |= kEntityWaitOsm;
    if (!sendOsmDelete(record)) handleOsmDeleteComplete(record);
  }

  // Erases and frees the record of `record`'s index.
  void unmapAndFreeEntity(RecordT* record) {
    if (!record) return;
    auto it = records_.find(record->index);
    if (it == records_.end()) return;
    corral_->LOGEVT(7, "Freeing %s %s", info_.display, it->second->name.c_str());
    RecordT* mapped = it->second;
    records_.erase(it);
    table_->freeEntity(mapped);
  }

  // Parks the current request: 3, the answer follows. When it cannot be
  // parked the change stays applied and the answer is 0 now.
  cairn::cairn_err addRequestToQueue(uint16_t index, const char* name, uint32_t pendingMsg) {
    cairn::cairn_Signal_t* request = table_->currentRequest();
    ose::PROCESS application = 0;
    if (corral_->cairnInitComplete && request &&
        table_->agent()->initPushMessageCookie(request) == cairn::CAIRN_SUCCESS)
      application = table_->getMgmtAppPid();
    if (!corral_->addToEntityPendingQueue(request, kind_, index, name, application, pendingMsg))
      return cairn::CAIRN_SUCCESS;
    table_->takeRequest();
    return cairn::CAIRN_PENDING_RESPONSE;
  }

  bool sendCairnResponseIfNoAcksPending(corralEntityQueueStruct& parked, bool freeOnAnswer) override {
    const char* name = parked.name ? parked.name->c_str() : nullptr;
    if (acksPending(name)) return false;
    if (parked.application)
      cairn::em_appPushMessage(corral_->l_emHandle(), parked.application, "", cairn::CAIRN_SUCCESS, 0);
    corral_->LOGEVT(7, "%s %s pending complete", info_.display, name ? name : "");
    // The table's fields hold whatever request came last, maybe another
    // row's: the late answer names its own key and no value.
    table_->clearValues();
    if (parked.pendingMsg) {
      table_->message(uint8_t(parked.pendingMsg));
      parked.pendingMsg = 0;
    }
    if (parked.request) {
      table_->entityKey() = cairn::cairn_NamedIndex_t(parked.index, nullptr);
      table_->setPresent(0);
      table_->sendResponse(&parked.request, cairn::CAIRN_SUCCESS, 0);
      parked.request = nullptr;
    }
    if (freeOnAnswer) {
      RecordT* record = findEntity(name);
      if (record && (record->flags & kEntityDeleting)) unmapAndFreeEntity(record);
    }
    return true;
  }

  bool pendingQueueTimeout(corralEntityQueueStruct& parked) override {
    if (parked.application)
      cairn::em_appPushMessage(corral_->l_emHandle(), parked.application, ".", cairn::CAIRN_APP_MESSAGES, 0);
    if (parked.ticks++ < Corral::kPendingTimeoutTicks - 1) return false;
    corral_->LOGEVT(7, "%s pending TimedOut", info_.display);
    // The change is stored and applied as far as it got: success, but the
    // user and the log learn that the data path never confirmed it.
    if (parked.application)
      cairn::em_appPushMessage(corral_->l_emHandle(), parked.application, "Data path did not acknowledge the change\n",
                               cairn::CAIRN_SUCCESS, 0);
    failed("%s pending TimedOut", info_.display);
    // A service held back for a change is configured now rather than left
    // unconfigured.
    if (RecordT* record = findEntity(parked.index); record && (record->flags & kEntityDisabledForChange)) {
      record->flags &= ~kEntityDisabledForChange;
      table_->configureEntity(record);
    }
    if (parked.request) {
      table_->sendResponse(&parked.request, cairn::CAIRN_SUCCESS, 0);
      parked.request = nullptr;
    }
    return true;
  }

  Reenable reenableAfterChange(uint16_t index) override {
    RecordT* record = findEntity(index);
    if (!record || !(record->flags & kEntityDisabledForChange)) return Reenable::kNotHeld;
    if (acksPending(record->name.c_str())) return Reenable::kPending;
    record->flags &= ~kEntityDisabledForChange;
    corral_->LOGEVT(7, "%s %s reenabled after change", info_.shortName, record->name.c_str());
    table_->configureEntity(record);
    return Reenable::kReenabled;
  }

  std::optional<Entity> entity(uint16_t index) override {
    RecordT* record = findEntity(index);
    if (!record) return std::nullopt;
    return Entity{record->name.c_str(), &record->flags};
  }
  void unmapAndFree(uint16_t index) override { unmapAndFreeEntity(findEntity(index)); }
  void osmDeleteComplete(uint16_t index) override {
    if (RecordT* record = findEntity(index)) handleOsmDeleteComplete(record);
  }
  void deleteInOsm(uint16_t index) override {
    if (RecordT* record = findEntity(index)) deleteFromOsm(record);
  }
  void configure(uint16_t index) override {
    if (RecordT* record = findEntity(index)) table_->configureEntity(record);
  }

  void resendToVipr(CorralDnlink& dnlink) override {
    if constexpr (requires(RecordT * record) { table_->resendToVipr(record, dnlink); })
      for (const auto& [index, record] : records_) table_->resendToVipr(record, dnlink);
  }
  void replayToHal(ose::OSTIME pauseMs) override {
    if constexpr (requires(RecordT * record) { table_->halReplay(record); })
      for (const auto& [index, record] : records_) {
        table_->halReplay(record);
        if (pauseMs) ose::delay(pauseMs);
      }
  }

  bool quiesceTick(const corralQuiesceQueueStruct& queued) override {
    const char* kind = info_.shortName;
    RecordT* record = findEntity(queued.index);
    if (!record) {
      corral_->LOGEVT(7, "%s %d not found in quiesce queue", kind, int(queued.index));
      return true;
    }
    if constexpr (requires {
                    record->quiescing;
                    record->disableDelay;
                  }) {
      const char* name = record->name.c_str();
      if (!record->quiescing) {
        corral_->LOGEVT(7, "%s %s in queue but quiesce not in progress", kind, name);
        return true;
      }
      if (acksPending(name)) {
        corral_->LOGEVT(7, "%s %s quiesce time done but waiting for ACKs", kind, name);
        return false;
      }
      if (queued.seconds < record->disableDelay) return false;
      record->quiescing = 0;
      corral_->LOGEVT(7, "%s %s disabled after %d sec. delay ", kind, name, int(record->disableDelay));
      if constexpr (requires { table_->quiesceDone(record); })
        table_->quiesceDone(record);
      else
        table_->configureEntity(record);
      record->flags &= ~kEntityActive;
    } else {
      corral_->LOGEVT(7, "%s %s in queue but quiesce not in progress", kind, record->name.c_str());
    }
    return true;
  }

 private:
  // Parks the answer of a change when acknowledgements are pending; else
  // success, with the record's pending message.
  cairn::cairn_err answerChange(RecordT* record, const char* operation) {
    const char* name = record->name.c_str();
    if (acksPending(name)) {
      corral_->LOGEVT(7, "%s %s %s pending", info_.display, name, operation);
      const uint32_t message = std::exchange(record->pendingMsg, 0);
      return addRequestToQueue(record->index, name, message);
    }
    loadmod::genevent(&corral_evt_config_success, info_.display, name, unsigned(corral_->l_vSwitch()));
    if (record->pendingMsg) table_->message(uint8_t(std::exchange(record->pendingMsg, 0)));
    return cairn::CAIRN_SUCCESS;
  }

  // Raises the table's configuration-failed event with the formatted text.
  void failed(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    loadmod::genevent(table_->entityCfgErrEvent(), text);
  }

  bool acksPending(const char* name) {
    if constexpr (requires { table_->checkForEntityAcksPending(name); })
      return table_->checkForEntityAcksPending(name);
    else
      return false;
  }
  cairn::cairn_err checkConfirmation(RecordT* record, bool removing) {
    if constexpr (requires { table_->checkConfirmation(record, removing); })
      return table_->checkConfirmation(record, removing);
    else
      return cairn::CAIRN_SUCCESS;
  }
  bool disableEntity(RecordT* record) {
    if constexpr (requires { table_->disableEntity(record); })
      return table_->disableEntity(record);
    else
      return false;
  }
  bool sendOsmDelete(RecordT* record) {
    if constexpr (requires { table_->sendOsmDelete(record); })
      return table_->sendOsmDelete(record);
    else
      return false;
  }
  void handleOsmDeleteComplete(RecordT* record) {
    if constexpr (requires { table_->handleOsmDeleteComplete(record); }) table_->handleOsmDeleteComplete(record);
  }

  Corral* corral_;
  TableT* table_;
  uint16_t kind_;
  const CorralKindInfo& info_;
  Records records_;
};

}  // namespace strata
