// The service-group table of the vSwitch: the sets of real services a
// virtual service balances across, with their selection method, standby
// real services, health-check profile and response policies. A group
// reaches the data path only through the virtual services that use it.
#pragma once

#include <cstdint>
#include <string>

#include "corral_schema.h"
#include "strata/babel/babel_handles.h"
#include "strata/babel/babel_signals.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_entity.h"
#include "strata/corral/corral_lists.h"

namespace strata {

// The selection methods (`LbType`).
enum CorralLbType : uint8_t { kLbRoundRobin = 0, kLbWeightedRandom = 2, kLbWeightedHash = 3, kLbLeastConnections = 4 };

struct ServiceGroupTableStruct {
  ServiceGroupTableStruct() = default;
  // A copy owns copies of the lists (the template keeps one of the record
  // before a modify).
  ServiceGroupTableStruct(const ServiceGroupTableStruct& other);
  ServiceGroupTableStruct& operator=(ServiceGroupTableStruct&& other) noexcept;
  ServiceGroupTableStruct& operator=(const ServiceGroupTableStruct&) = delete;
  ~ServiceGroupTableStruct();

  uint16_t index = 0;
  std::string name;
  uint16_t flags = 0;
  uint32_t pendingMsg = 0;
  uint16_t disablingVs = 0;  // the virtual service asked to drop the group
  uint8_t faultBits = 0;     // kFaultCompile: the compiler refused its program
  // The handle of its compile request while the compiler has it, else 0.
  uint32_t babelHandle = 0;
  // Where the compiler put its programs (initPolicyAddr: none yet).
  babel::BabelPolicyAddrSpace policyAddr;
  uint8_t lbType = 0;
  std::string healthName;
  uint32_t inlineHealthCheck = 0;
  uint32_t rsCount = 0;              // configured plus standby
  _corralNameList* allRs = nullptr;  // the configured real services, then the standby ones
  uint32_t cfgCount = 0;
  _corralNameList* cfgRs = nullptr;
  uint32_t standbyCount = 0;
  _corralNameList* standbyRs = nullptr;
  uint32_t ppCount = 0;
  _corralNameList* ppList = nullptr;
  _corralSortedList* sortedPp = nullptr;  // the complete response policies by precedence
  uint32_t ptCount = 0;
  _corralNameList* ptList = nullptr;
  uint32_t retryCount = 0;

 private:
  void release();
};

class SG_TableTable final : public SG_TableBaseTable {
 public:
  // The limits of the lists of a row.
  static constexpr size_t kMaxRealServices = 1024;
  static constexpr size_t kMaxResponseLists = 128;

  explicit SG_TableTable(Corral& corral);
  ~SG_TableTable() override;
  SG_TableTable(const SG_TableTable&) = delete;
  SG_TableTable& operator=(const SG_TableTable&) = delete;

  // The entity table's hooks.
  cairn::cairn_NamedIndex_t& entityKey() { return name; }
  ServiceGroupTableStruct* allocEntity(const char* text, uint16_t index);
  // A record that goes while the compiler has it takes its handle along,
  // so that a late answer finds nothing.
  void freeEntity(ServiceGroupTableStruct* record) {
    babel::babel_releaseHandle(record->babelHandle);
    delete record;
  }
  cairn::cairn_err checkConfirmation(ServiceGroupTableStruct* record, bool removing);
  cairn::cairn_err checkEntity(ServiceGroupTableStruct* record, bool creating);
  cairn::cairn_err updateEntity(ServiceGroupTableStruct* record, bool* changed);
  cairn::cairn_err handleEntityChanges(const ServiceGroupTableStruct* old, ServiceGroupTableStruct* record);
  bool checkForEntityAcksPending(const char* text);
  const loadmod::EventRecord* entityCfgErrEvent() { return &corral_evt_sg_config_failed; }
  void configureEntity(ServiceGroupTableStruct* record);
  bool disableEntity(ServiceGroupTableStruct* record);
  bool sendOsmDelete(ServiceGroupTableStruct* record);
  void handleOsmDeleteComplete(ServiceGroupTableStruct* record);

  // Whether a group other than `except` lists `rsName` (configured or
  // standby).
  bool rsInAnotherGroup(const char* rsName, const ServiceGroupTableStruct* except) const;
  // The weight check of a group's list: the static weights of the real
  // services that exist must stay below 65536, and a dynamic weight needs
  // a health-check profile. 0, or 35 with the field flagged and its message.
  // Under a layer-4 service's source-address persistence a dynamic weight
  // is refused too.
  cairn::cairn_err rsWeightsValid(const _corralNameList* list, const std::string& healthName);
  // Whether a service that uses `group` persists by source address.
  bool isSrcAddrPersistEnabled(const std::string& group) const;

  CorralEntityTable<SG_TableTable, ServiceGroupTableStruct> entities;

 protected:
  cairn::cairn_err create_imp() override { return entities.create_imp(); }
  cairn::cairn_err modify_imp() override { return entities.modify_imp(); }
  cairn::cairn_err remove_imp() override { return entities.remove_imp(); }

 private:
  cairn::cairn_err checkListSizes();
  cairn::cairn_err checkLists(ServiceGroupTableStruct* record);
  // The admin state and the single fields: whether any differed.
  bool updateSettings(ServiceGroupTableStruct* record, bool creating);
  // The new list of real services against the services that use the
  // group: sharing across virtual-service groups, the weights under the
  // users' persistence, protocol, encryption.
  cairn::cairn_err checkListAgainstServices(const ServiceGroupTableStruct* record, const _corralNameList* list,
                                            const std::string& healthName);
  // The first service that uses the group decides: weightedHash for a
  // non-terminated one, anything else for a terminated one.
  cairn::cairn_err checkLoadBalanceType(const ServiceGroupTableStruct* record);
  // Replaces `list` by the request's `values`: a real service the list
  // loses that no other group lists is active no more; when the list
  // changed, its real services are all wanted again.
  cairn::cairn_err updateRsList(ServiceGroupTableStruct* record, _corralNameList*& list, uint32_t& count,
                                std::list<cairn::cairn_NamedIndex_t>& values, bool* changed);
  // A refusal of `field` (flagged): its event with `text` (none: no event)
  // and `answerMessage` (0: none) in the answer; 35.
  cairn::cairn_err refuse(unsigned field, const char* text, uint8_t answerMessage = 0);

  Corral& corral_;
};

}  // namespace strata
