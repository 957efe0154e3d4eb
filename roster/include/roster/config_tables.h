// The vSwitch and vRouter tables that the provisioning process owns: the
// configuration tables check each request and keep the records of the store,
// the statistics tables and systemRealmConfig show their states.
#pragma once

#include <string>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "roster/roster.h"
#include "switchProvisioning_schema.h"

namespace roster {

// The process's own tables: every vSwitch (its own sub-realm), or every
// vSwitch's vRouters.
inline constexpr uint32_t kAllVSwitches = 0xFE00;
// The system vSwitch's management vRouter.
inline constexpr uint32_t kSystemSubRealm = 0;

// Raises the event that names a table's operation.
void trace(const char* table, const char* operation);
// Ends the progress dots of a held request's requester, when it takes
// texts: the last message of the exchange (result 0), a line end after the
// dots, before the request is answered.
void endProgress(uint32_t agent, const PendingRequestData& pending);

// The first of a request's fields 0 to fields - 1 whose tag comes twice, or
// -1.
int repeatedField(cairn::cairn_Signal_t* request, unsigned fields);

// What every table of the process shares: the store, the shared table
// objects, and the header words of the request being served.
template <class Base>
class RosterTable : public Base {
 public:
  RosterTable(cairn::em_Lib* agent, cairn::em_RegType_t type, uint32_t subRealm, Roster& r)
      : Base(agent, type, subRealm), data_(r.data), roster_(r) {}

  // A request that names one field twice is refused as one that does not
  // decode, with that field's bit.
  bool operator()(cairn::cairn_Signal_t* request, cairn::cairn_Signal_t** response) override {
    if (beforeTheStartIsComplete(request)) {
      *response = nullptr;
      this->sendResponse(&request, cairn::CAIRN_APP_UNAVAILABLE);
      return true;
    }
    repeated_ = repeatedField(request, Base::kFieldCount);
    return Base::operator()(request, response);
  }
  bool fromSignal_(cairn::cairn_SignalBuffer& b) override {
    if (repeated_ < 0) return Base::fromSignal_(b);
    this->flagField(unsigned(repeated_));
    return false;
  }

 protected:
  uint32_t requestId() const { return request() ? ose::get32(request(), cairn::kRequestId) : 0; }
  bool replayedRow() const {
    return request() && (ose::get16(request(), cairn::kFlags) & cairn::CAIRN_FLAG_REPLAYED) != 0;
  }
  ose::PROCESS mgmtAppPid() const { return request() ? ose::get32(request(), cairn::kEnvWord) : 0; }
  cairn::cairn_Signal_t* request() const { return this->currentRequest_; }
  // A change a management application asks for while the stored rows are
  // still being replayed: the tables take every change then as a replayed
  // row (the system vSwitch may be made, no confirmation is asked), so it
  // is answered "application is currently unavailable", to be asked again.
  // Replayed rows, notices of observed rows and changes that want no
  // answer are served.
  bool beforeTheStartIsComplete(cairn::cairn_Signal_t* request) const {
    const ose::SIGSELECT number = ose::get32(request, cairn::kSigNo);
    const uint16_t served = cairn::CAIRN_FLAG_REPLAYED | cairn::CAIRN_FLAG_OBSERVER | cairn::CAIRN_FLAG_NO_RESPONSE;
    return !data_.initComplete &&
           (number == cairn::CAIRN_CREATE || number == cairn::CAIRN_MODIFY || number == cairn::CAIRN_DELETE) &&
           !(ose::get16(request, cairn::kFlags) & served);
  }

  // The deferred answer: before the replay ended 0 (answer now); else the
  // request is held under its id for the table of `kind` to answer later,
  // and 3. A request held before under the same id is answered 36 first.
  cairn::cairn_err getCreateRemoveResponse(PendingKind kind);

  // Refuses the request with message `number` (and field `fx` flagged).
  cairn::cairn_err refuse(uint8_t number, cairn::cairn_err code) {
    this->message(number);
    return code;
  }
  cairn::cairn_err refuse(uint8_t number, cairn::cairn_err code, unsigned fx) {
    this->flagField(fx);
    return refuse(number, code);
  }
  // Whether the row's description is longer than a description may be.
  bool descriptionTooLong() const;

  RosterData& data_;
  Roster& roster_;

 private:
  int repeated_ = -1;
};

// A table object that only writes rows of its table through the broker.
template <class Base>
class RowWriter : public Base {
 public:
  explicit RowWriter(cairn::em_Lib* agent) : Base(agent, cairn::OWNER, cairn::kDefaultSubRealm) {}

 protected:
  cairn::cairn_err create_imp() override { return cairn::CAIRN_CMD_FAILED; }
  cairn::cairn_err modify_imp() override { return cairn::CAIRN_CMD_FAILED; }
  cairn::cairn_err remove_imp() override { return cairn::CAIRN_CMD_FAILED; }
};

// A name as the store keeps it: at most 63 characters.
std::string storedName(const cairn::cairn_NamedIndex_t& name);

class subscriberConfigTable : public RosterTable<subscriberConfigBaseTable> {
 public:
  subscriberConfigTable(cairn::em_Lib* agent, Roster& r);
  // At the end of the replay: the vSwitch "system".
  void initComplete();
  // Advances the removal of the vSwitch to `phase`.
  void subscriberRemove(RemoveState phase, subscriberConfigStruct& record);
  // Forgets the vSwitch and its stored rows; answers its held delete.
  void clean(uint8_t id);
  // Answers a held create of the vSwitch as it now is.
  void answerPending(PendingRequestData& pending, subscriberConfigStruct& record);
  // Writes the vSwitch's default vRouter, when it has none, and the load
  // records of its own processes and of that vRouter's, each waiting for
  // `request`: CAIRN_SUCCESS, else the broker's refusal (busy: to be
  // written again, see OwedRecords).
  cairn::cairn_err writeOwnRecords(subscriberConfigStruct& record, uint32_t request);

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override;

 private:
  // The checks of a create before anything is made: 0 to go on (with
  // *notLoaded when the vSwitch is stored but not loaded), else the answer.
  cairn::cairn_err checkCreate(bool* notLoaded);
  // Makes the vSwitch of the row, its default vRouter and their records.
  cairn::cairn_err addSubscriber(bool notLoaded);
};

class subscriberStatisticsTable : public RosterTable<subscriberStatisticsBaseTable> {
 public:
  subscriberStatisticsTable(cairn::em_Lib* agent, Roster& r);

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override { return get_imp(); }
};

class realmConfigTable : public RosterTable<realmConfigBaseTable> {
 public:
  realmConfigTable(cairn::em_Lib* agent, Roster& r);
  // At the end of the replay: the vRouters "management" and "shared".
  void initComplete();
  // A vRouter made by roster itself ("default", "shared"); none on failure,
  // `*refusal` (when given) the broker's answer.
  realmConfigStruct* createRealm(uint8_t subscriber, const char* name, const char* text, uint32_t requestId,
                                 cairn::cairn_err* refusal = nullptr);
  // Forgets the vRouter and its stored rows.
  void clean(uint8_t subscriber, uint8_t realm);
  // Answers a held create or delete of a vRouter.
  void answerPending(PendingRequestData& pending, realmConfigStruct* record, uint8_t realmId);

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override;

 private:
  // The checks of a create before anything is made: 0 to go on.
  cairn::cairn_err checkCreate(uint8_t subscriber, const std::string& name);
};

class realmStatisticsTable : public RosterTable<realmStatisticsBaseTable> {
 public:
  realmStatisticsTable(cairn::em_Lib* agent, Roster& r);

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override { return get_imp(); }
};

class systemRealmConfigTable : public RosterTable<systemRealmConfigBaseTable> {
 public:
  systemRealmConfigTable(cairn::em_Lib* agent, Roster& r);

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;

 private:
  cairn::cairn_err answer(realmConfigStruct* realm);
};

// The VLAN names of the system: roster writes the rows, nobody asks it. It
// observes the table (a write needs the broker's number of it), and so sees
// its own writes come back.
class systemVlanTable : public RosterTable<systemVlanBaseTable> {
 public:
  systemVlanTable(cairn::em_Lib* agent, Roster& r);
  // At the end of the replay: the row "discard" (VLAN 4095).
  void initComplete();

 protected:
  cairn::cairn_err create_imp() override { return cairn::CAIRN_SUCCESS; }
  cairn::cairn_err modify_imp() override { return cairn::CAIRN_SUCCESS; }
  cairn::cairn_err remove_imp() override { return cairn::CAIRN_SUCCESS; }
};

}  // namespace roster
