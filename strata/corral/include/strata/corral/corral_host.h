// The host table of the vSwitch: server names mapped to addresses in the
// vRouters of the vSwitch. A host announces its address to the IP layer of
// its vRouter with an application ARP entry and drives the real services
// that name it; its observer keeps the address database of every vSwitch in
// step, for the host and for the real services that name it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "corral_schema.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_entity.h"

namespace strata {

struct HostTableStruct {
  uint16_t index = 0;
  std::string name;
  uint16_t flags = 0;
  uint32_t pendingMsg = 0;
  uint32_t address = 0;
  std::string vrouterName;  // "<vSwitch>:<vRouter>"
  uint8_t vrouter = 255;    // 255: none
  uint16_t vrouterVSwitch = 0;
};

class Host_TableTable final : public Host_TableBaseTable {
 public:
  explicit Host_TableTable(Corral& corral);
  ~Host_TableTable() override;
  Host_TableTable(const Host_TableTable&) = delete;
  Host_TableTable& operator=(const Host_TableTable&) = delete;

  // The entity table's hooks.
  cairn::cairn_NamedIndex_t& entityKey() { return name; }
  HostTableStruct* allocEntity(const char* text, uint16_t index);
  void freeEntity(HostTableStruct* record) { delete record; }
  cairn::cairn_err checkConfirmation(HostTableStruct* record, bool removing);
  cairn::cairn_err checkEntity(HostTableStruct* record, bool creating);
  cairn::cairn_err updateEntity(HostTableStruct* record, bool* changed);
  cairn::cairn_err handleEntityChanges(const HostTableStruct* old, HostTableStruct* record);
  const loadmod::EventRecord* entityCfgErrEvent() { return &corral_evt_host_config_failed; }
  void onAdd(HostTableStruct* record);
  void onRm(HostTableStruct* record);
  void configureEntity(HostTableStruct* record);
  bool disableEntity(HostTableStruct* record);
  void resendToVipr(HostTableStruct* record, CorralDnlink& dnlink);

  // Whether an active real service names the host.
  bool hostInActiveRs(const HostTableStruct& record) const;
  // The hosts named in `vrouter`'s full name take its numbers, and its
  // downlink is made.
  void useVrouter(const VrouterStruct& vrouter, const std::string& fullName);

  CorralEntityTable<Host_TableTable, HostTableStruct> entities;

 protected:
  cairn::cairn_err create_imp() override { return entities.create_imp(); }
  cairn::cairn_err modify_imp() override { return entities.modify_imp(); }
  cairn::cairn_err remove_imp() override { return entities.remove_imp(); }

 private:
  // The real services of this vSwitch that name `host`, by index, with
  // whether each is active and enabled.
  template <class Fn>
  void forEachRealService(const std::string& host, Fn fn) const;
  // Whether a real service that names `host` has a proxy-IP pool outside the
  // vRouter of that full name.
  bool poolInAnotherVrouter(const std::string& host, const std::string& vrouterName) const;

  Corral& corral_;
};

// The host rows of every vSwitch, as records of kind 1 in the address
// database.
class HostTableObs final : public Host_TableBaseTable {
 public:
  // Writes through `book`: the process's own observer of its vSwitch's
  // rows, or the module's of every vSwitch (`subRealm`), see
  // CorralAddressBook.
  HostTableObs(cairn::em_Lib* agent, CorralAddressBook& book, uint32_t subRealm);

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err remove_imp() override;
  cairn::cairn_err modify_imp() override;

 private:
  // The real-service records of the row's vSwitch that name the host get
  // `address` and `vrouter` (none: each keeps its own).
  void updateRealServices(uint32_t address, std::optional<const char*> vrouter);

  CorralAddressBook& book_;
};

}  // namespace strata
