// The request- and response-policy tables of the vSwitch. A request policy
// binds an object rule to what a matching client request gets: a service
// group with a persistence method, or sorry data; a response policy does the
// same for what the real services answer. Virtual services list their
// request policies, service groups their response policies; a policy
// reaches the data path only through the virtual services that use it.
#pragma once

#include <cstdint>
#include <string>

#include "corral_schema.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_entity.h"
#include "strata/corral/corral_vs.h"

namespace strata {

// `RequestPolicyAction`, `stickyType` and `qpStatus`.
enum CorralQpAction : uint8_t { kQpForward = 0, kQpSorry = 1 };
enum CorralPersistType : uint8_t {
  kPersistNone = 0,
  kPersistFieldHash = 1,
  kPersistFieldMatchName = 2,
  kPersistSrcAddress = 3,
  kPersistSwitchCookie = 4,
};
enum CorralQpStatus : uint8_t { kQpInactive = 0, kQpActive = 1, kQpUnavailable = 2, kQpPending = 3 };
// `ResponsePolicyAction`.
enum CorralPpAction : uint8_t { kPpReturn = 0, kPpRetry = 1, kPpSorry = 2 };

// The compile state's bit set when the policy compiler refused the object.
inline constexpr uint16_t kCompileRejected = 0x0002;

struct ReqPolicyTableStruct {
  uint16_t index = 0;
  std::string name;
  uint16_t flags = 0;
  uint32_t pendingMsg = 0;
  uint16_t disablingVs = 0;  // the virtual service asked to drop the policy
  uint8_t compileState = 0;  // kCompileRejected
  uint8_t action = kQpForward;
  std::string objectRule;
  std::string serviceGroup;
  uint32_t precedence = 1;
  std::string sorryData;
  uint8_t persistType = kPersistNone;
  std::string cookiePersist;
  std::string fieldPrefix;
  uint32_t srcAddressMask = 0xFFFFFFFF;
  uint8_t optimizeLastResponse = 0;
  uint8_t usePooledConnections = 0;
  uint8_t firstObjectSwitching = 0;
};

struct RespPolicyTableStruct {
  uint16_t index = 0;
  std::string name;
  uint16_t flags = 0;
  uint16_t compileState = 0;  // kCompileRejected
  uint32_t pendingMsg = 0;
  uint16_t disablingVs = 0;
  uint32_t action = kPpReturn;
  std::string objectRule;
  uint32_t precedence = 1;
  std::string sorryData;
  uint8_t overrideCookieInsert = 0;
  uint8_t inlineHealthCheckFailure = 0;
};

class RequestPolicyTableTable final : public RequestPolicyTableBaseTable {
 public:
  // The longest field prefix a policy takes.
  static constexpr size_t kMaxFieldPrefix = 64;

  explicit RequestPolicyTableTable(Corral& corral);
  ~RequestPolicyTableTable() override;
  RequestPolicyTableTable(const RequestPolicyTableTable&) = delete;
  RequestPolicyTableTable& operator=(const RequestPolicyTableTable&) = delete;

  // The entity table's hooks.
  cairn::cairn_NamedIndex_t& entityKey() { return name; }
  ReqPolicyTableStruct* allocEntity(const char* text, uint16_t index);
  void freeEntity(ReqPolicyTableStruct* record) { delete record; }
  cairn::cairn_err checkConfirmation(ReqPolicyTableStruct* record, bool removing);
  cairn::cairn_err checkEntity(ReqPolicyTableStruct* record, bool creating);
  cairn::cairn_err updateEntity(ReqPolicyTableStruct* record, bool* changed);
  cairn::cairn_err handleEntityChanges(const ReqPolicyTableStruct* old, ReqPolicyTableStruct* record);
  // The policy waits for the subscriber manager, or a service that lists
  // it has acknowledgements pending.
  bool checkForEntityAcksPending(const char* text);
  const loadmod::EventRecord* entityCfgErrEvent() { return &corral_evt_reqp_config_failed; }
  void configureEntity(ReqPolicyTableStruct* record);
  bool disableEntity(ReqPolicyTableStruct* record);
  // The subscriber manager's delete of the policy; false when nothing was
  // sent (the delete then finishes at once).
  bool sendOsmDelete(ReqPolicyTableStruct* record);
  void handleOsmDeleteComplete(ReqPolicyTableStruct* record);

  // A policy of an RTSPLB service without first-object switching: switched
  // on in the record and in the broker's store (a policy being created: in
  // the row it creates), with its event.
  void enableFirstObjectSwitching(ReqPolicyTableStruct& record, const VirtServiceTableStruct& vs);

  CorralEntityTable<RequestPolicyTableTable, ReqPolicyTableStruct> entities;

 protected:
  cairn::cairn_err create_imp() override { return entities.create_imp(); }
  cairn::cairn_err modify_imp() override { return entities.modify_imp(); }
  cairn::cairn_err remove_imp() override { return entities.remove_imp(); }

 private:
  // A refusal: its event with `text` (none: no event), `answerMessage` (0:
  // none), `field` flagged (kFieldCount: none); `result`.
  cairn::cairn_err refuse(cairn::cairn_err result, unsigned field, const char* text, uint8_t answerMessage = 0);
  // The sharing and load-balance checks of the policy's group.
  cairn::cairn_err checkServiceGroup(ReqPolicyTableStruct* record);
  cairn::cairn_err checkLoadBalanceType(const ReqPolicyTableStruct* record, const std::string& group);
  // The persistence method against its companions and the services that
  // list the policy.
  cairn::cairn_err checkCfgPersistType(const ReqPolicyTableStruct* record);
  // The first service listing the policy whose type `type` does not suit
  // (the event's text), or none.
  const char* persistTypeMismatch(const ReqPolicyTableStruct* record, uint8_t type);
  // A service group the policy leaves is asked to leave the data path
  // unless another user keeps it.
  void updateServiceGroup(ReqPolicyTableStruct* record, const std::string& newGroup);

  Corral& corral_;
};

class ResponsePolicyTableTable final : public ResponsePolicyTableBaseTable {
 public:
  explicit ResponsePolicyTableTable(Corral& corral);
  ~ResponsePolicyTableTable() override;
  ResponsePolicyTableTable(const ResponsePolicyTableTable&) = delete;
  ResponsePolicyTableTable& operator=(const ResponsePolicyTableTable&) = delete;

  // The entity table's hooks.
  cairn::cairn_NamedIndex_t& entityKey() { return name; }
  RespPolicyTableStruct* allocEntity(const char* text, uint16_t index);
  void freeEntity(RespPolicyTableStruct* record) { delete record; }
  cairn::cairn_err checkEntity(RespPolicyTableStruct*, bool) { return cairn::CAIRN_SUCCESS; }
  cairn::cairn_err updateEntity(RespPolicyTableStruct* record, bool* changed);
  cairn::cairn_err handleEntityChanges(const RespPolicyTableStruct*, RespPolicyTableStruct* record) {
    configureEntity(record);
    return cairn::CAIRN_SUCCESS;
  }
  bool checkForEntityAcksPending(const char* text);
  const loadmod::EventRecord* entityCfgErrEvent() { return &corral_evt_pp_config_failed; }
  void configureEntity(RespPolicyTableStruct* record);
  bool disableEntity(RespPolicyTableStruct* record);
  bool sendOsmDelete(RespPolicyTableStruct* record);
  void handleOsmDeleteComplete(RespPolicyTableStruct* record);

  CorralEntityTable<ResponsePolicyTableTable, RespPolicyTableStruct> entities;

 protected:
  cairn::cairn_err create_imp() override { return entities.create_imp(); }
  cairn::cairn_err modify_imp() override { return entities.modify_imp(); }
  cairn::cairn_err remove_imp() override { return entities.remove_imp(); }

 private:
  Corral& corral_;
};

// A status table of layer-7 objects: its get answers for one object (37
// when there is none), its next is not served (36).
template <class Base>
class CorralOperTable final : public Base {
 public:
  explicit CorralOperTable(Corral& corral) : Base(corral.l_agent()), corral_(corral) {}

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override { return cairn::CAIRN_CMD_FAILED; }

 private:
  Corral& corral_;
};

// The request policies: inactive, active, unavailable (no real service up)
// or pending (waiting for the data path).
using QP_operTable = CorralOperTable<QP_operBaseTable>;
// The response policies: active while complete and listed by an active
// service group.
using PP_operTable = CorralOperTable<PP_operBaseTable>;
template <>
cairn::cairn_err QP_operTable::get_imp();
template <>
cairn::cairn_err PP_operTable::get_imp();

// The results database's answer to a policy's status get: active with a
// real service up, else unavailable; 37 when the policy went meanwhile.
void QP_ShcDbQueryComplete(Corral& corral, wtdQueueStruct& parked, uint32_t upCount);
// A dropped parked get: 37.
void QP_ShcDbQueryFree(Corral& corral, ose::SIGNAL** request);

// Calls `fn` for every service of the vSwitch that `uses` holds for;
// whether there was one.
template <class Uses, class Fn>
bool corral_for_each_user(Corral& corral, Uses&& uses, Fn&& fn) {
  bool any = false;
  if (!corral.virtualServices) return false;
  for (VirtServiceTableStruct* vs = corral.findNextVirtService(0); vs; vs = corral.findNextVirtService(vs->index))
    if (uses(*vs)) {
      fn(*vs);
      any = true;
    }
  return any;
}

// Whether a service that `uses` holds for has acknowledgements pending.
template <class Uses>
bool corral_users_have_acks_pending(Corral& corral, Uses&& uses) {
  bool pending = false;
  corral_for_each_user(corral, uses, [&](const VirtServiceTableStruct& vs) {
    pending = pending || corral.virtualServices->checkForEntityAcksPending(vs.name.c_str());
  });
  return pending;
}

// Every service that `uses` holds for is asked to drop the policy
// `record` (disable requested, the service named in it) and configured
// again, which takes the policy out; whether any service used it.
template <class Record, class Uses>
bool corral_drop_from_users(Corral& corral, Record& record, Uses&& uses) {
  return corral_for_each_user(corral, uses, [&](VirtServiceTableStruct& vs) {
    record.flags |= kEntityDisableRequested;
    record.disablingVs = vs.index;
    corral.virtualServices->configureEntity(&vs);
  });
}

}  // namespace strata
