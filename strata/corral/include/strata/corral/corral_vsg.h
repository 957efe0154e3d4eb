// The virtual-service group table of the vSwitch: the services that may
// share request policies, service groups and real services. Every service
// carries the index of its group as its group id (65535 minus its own index
// while in none); a group is also the unit a termination engine is assigned
// to. Changing a group's list configures again the services that enter or
// leave it.
#pragma once

#include <cstdint>
#include <string>

#include "corral_schema.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_entity.h"
#include "strata/corral/corral_lists.h"
#include "strata/corral/corral_resources.h"

namespace strata {

struct VirtServiceTableStruct;

struct VsGroupTableStruct {
  VsGroupTableStruct() = default;
  // A copy owns a copy of the list (the template keeps one of the record
  // before a modify).
  VsGroupTableStruct(const VsGroupTableStruct& other);
  VsGroupTableStruct& operator=(VsGroupTableStruct&& other) noexcept;
  VsGroupTableStruct& operator=(const VsGroupTableStruct&) = delete;
  ~VsGroupTableStruct() { freeNameList(services); }

  uint16_t index = 0;
  std::string name;
  uint16_t flags = 0;
  uint32_t pendingMsg = 0;
  _corralNameList* services = nullptr;  // `virtualServices`
  uint32_t serviceCount = 0;
  CorralEnginePair engine;  // {0, 0}: no termination engine yet
  uint8_t sslCapable = 0;
};

class vsGroupTable final : public VSGroupBaseTable {
 public:
  // The longest list of a row.
  static constexpr size_t kMaxServices = 1025;

  explicit vsGroupTable(Corral& corral);
  ~vsGroupTable() override;
  vsGroupTable(const vsGroupTable&) = delete;
  vsGroupTable& operator=(const vsGroupTable&) = delete;

  // The entity table's hooks.
  cairn::cairn_NamedIndex_t& entityKey() { return name; }
  VsGroupTableStruct* allocEntity(const char* text, uint16_t index);
  void freeEntity(VsGroupTableStruct* record) { delete record; }
  cairn::cairn_err checkConfirmation(VsGroupTableStruct* record, bool removing);
  cairn::cairn_err checkEntity(VsGroupTableStruct* record, bool creating);
  cairn::cairn_err updateEntity(VsGroupTableStruct* record, bool* changed);
  cairn::cairn_err handleEntityChanges(const VsGroupTableStruct* old, VsGroupTableStruct* record);
  bool checkForEntityAcksPending(const char* text);
  // A group lists the service `text` and another listed service that
  // exists waits for acknowledgements of its own.
  bool otherVsInGroupHasAcksPending(const char* text);
  const loadmod::EventRecord* entityCfgErrEvent() { return &corral_evt_vsg_config_failed; }
  // Every listed service takes the group's index as its group id, and
  // those that exist are configured again. True.
  bool configureEntity(VsGroupTableStruct* record);
  // The group's engine is released and its services leave it; whether
  // acknowledgements are still pending for them (the record then waits for
  // its deferred answer).
  bool disableEntity(VsGroupTableStruct* record);

  CorralEntityTable<vsGroupTable, VsGroupTableStruct> entities;

 protected:
  cairn::cairn_err create_imp() override { return entities.create_imp(); }
  cairn::cairn_err modify_imp() override { return entities.modify_imp(); }
  cairn::cairn_err remove_imp() override { return entities.remove_imp(); }

 private:
  // A refusal of `virtualServices`: `event` with `text`, `answerMessage`
  // (0: none) in the answer; `result`.
  cairn::cairn_err refuse(const loadmod::EventRecord& event, const char* text, uint8_t answerMessage,
                          cairn::cairn_err result = cairn::CAIRN_INVALID_FIELD);
  // The checks of the new list against the other groups, the services it
  // loses and the services it holds.
  cairn::cairn_err checkList(const VsGroupTableStruct* record, const _corralNameList* list);
  // The service named `text`, or none.
  VirtServiceTableStruct* service(const char* text) const;
  // The service named `text` leaves its group: 65535 minus its index, and
  // it is configured again.
  void leaveGroup(const std::string& text);

  Corral& corral_;
};

}  // namespace strata
