// The static NAT table of the vSwitch: a range of origin host addresses
// mapped one to one onto a range of NAT addresses. An enabled entry goes to
// HAL as one static NAT record and its NAT range to the IP layer of the NAT
// vRouter, which then answers for those addresses; every change deletes the
// entry and adds it again. Its counters come from HAL, and its observer
// keeps the NAT ranges of every vSwitch in the address database.
#pragma once

#include <cstdint>
#include <string>

#include "corral_schema.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_entity.h"
#include "strata/corral/corral_status.h"

namespace strata {

// The NAT range was sent to the IP layer.
inline constexpr uint16_t kSnatRangeInstalled = 0x2000;

struct StaticNatTableStruct {
  uint16_t index = 0;
  std::string name;
  uint32_t natLow = 0, natHigh = 0;
  uint8_t natVrouter = 255;  // 255: none
  std::string natVrouterName;
  uint32_t hostLow = 0, hostHigh = 0;
  uint8_t hostVrouter = 255;
  std::string hostVrouterName;
  uint8_t adminState = 1;
  uint16_t flags = 0;
  // Every client may use the entry until the row narrows it.
  uint32_t clientLow = 0, clientHigh = 0xFFFFFFFF;
  uint32_t pendingMsg = 0;
};

class StaticNatTableTable final : public StaticNatTableBaseTable {
 public:
  explicit StaticNatTableTable(Corral& corral);
  ~StaticNatTableTable() override;
  StaticNatTableTable(const StaticNatTableTable&) = delete;
  StaticNatTableTable& operator=(const StaticNatTableTable&) = delete;

  // The entity table's hooks; the table never parks an answer.
  cairn::cairn_NamedIndex_t& entityKey() { return name; }
  StaticNatTableStruct* allocEntity(const char* text, uint16_t index);
  void freeEntity(StaticNatTableStruct* record) { delete record; }
  cairn::cairn_err checkEntity(StaticNatTableStruct* record, bool creating);
  cairn::cairn_err updateEntity(StaticNatTableStruct* record, bool* changed);
  cairn::cairn_err handleEntityChanges(const StaticNatTableStruct* old, StaticNatTableStruct* record);
  const loadmod::EventRecord* entityCfgErrEvent() { return &corral_evt_sn_config_failed; }
  void configureEntity(StaticNatTableStruct* record);
  bool disableEntity(StaticNatTableStruct* record);
  void resendToVipr(StaticNatTableStruct* record, CorralDnlink& dnlink);
  void halReplay(StaticNatTableStruct* record);

  CorralEntityTable<StaticNatTableTable, StaticNatTableStruct> entities;

 protected:
  cairn::cairn_err create_imp() override { return entities.create_imp(); }
  cairn::cairn_err modify_imp() override { return entities.modify_imp(); }
  cairn::cairn_err remove_imp() override { return entities.remove_imp(); }

 private:
  // The first checks of a row: its NAT and host ranges and their sizes;
  // the NAT range in effect goes to `nat`.
  cairn::cairn_err checkRanges(const StaticNatTableStruct& record, corralAddrRange& nat);
  // Whether the NAT range is used by another object of the NAT vRouter.
  cairn::cairn_err checkNatRangeInUse(const StaticNatTableStruct& record, const corralAddrRange& nat);
  // The HAL delete of the entry; true when it went.
  bool sendDeleteToHal(StaticNatTableStruct& record);

  Corral& corral_;
};

// The counters of an entry, from HAL.
class StaticNatStatsTable final : public CorralStatusTable<StaticNatStatsBaseTable> {
 public:
  explicit StaticNatStatsTable(Corral& corral);
  ~StaticNatStatsTable() override;

  // HAL's answer 0x11d3 to a counters query: the waiting get is answered.
  void statsComplete(ose::SIGNAL* answer);

 protected:
  cairn::cairn_err get_imp() override;

 private:
  // Only the key in the answer.
  void keyAlone();
};

// The static NAT rows of every vSwitch, as records of kind 12 in the address
// database.
class StaticNatTableObs final : public StaticNatTableBaseTable {
 public:
  // Writes through `book`: the process's own observer of its vSwitch's
  // rows, or the module's of every vSwitch (`subRealm`), see
  // CorralAddressBook.
  StaticNatTableObs(cairn::em_Lib* agent, CorralAddressBook& book, uint32_t subRealm);

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err remove_imp() override;
  cairn::cairn_err modify_imp() override;

 private:
  CorralAddressBook& book_;
};

}  // namespace strata
