// The dynamic (outbound) NAT tables of the vSwitch: the hosts of given
// address ranges, behind given vRouters, leave through one NAT address on a
// vRouter of the vSwitch.
//
// `DynNatTable` keeps one entry per row in an entity table; the rows of
// `NatHostIPRangeTable` hang up to 15 host-range records (one per host
// vRouter) on their entry. An entry that is enabled, whose vRouter is known
// and that has a host range of a known vRouter is complete: it goes to the IP
// layer of its NAT vRouter as a policy route of the NAT address (0xf03 the
// first time, 0xf1a after), and to the HAL agent as a dynamic NAT add with
// every host range. `DynNatStats` reads the agent's counters through the
// wait-to-do queue; the observer keeps the address database of every
// vSwitch current, so that no other object takes a NAT address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corral_schema.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_entity.h"

namespace strata {

// One range of host addresses, low and high included.
struct DynNatHostRange {
  uint32_t low = 0;
  uint32_t high = 0;
  bool operator==(const DynNatHostRange&) const = default;
};

// The host ranges of one host vRouter of an entry.
struct NatHostRangeRecord {
  std::vector<DynNatHostRange> ranges;
  uint8_t vrouter = 255;               // low byte of the row's hostVrouter index; 255 unresolved
  uint32_t vrouterIndex = 0xFFFFFFFF;  // the whole index, which names the row's key
  std::string vrouterName;             // "<vSwitch>:<vRouter>"
};

inline constexpr size_t kDynNatHostVrouters = 15;
inline constexpr uint8_t kDynNatNoVrouter = 255;

struct DynNatTableStruct {
  uint16_t index = 0;
  std::string name;
  // kEntityDeleting, kEntityActive (configured: sent to the IP layer and the
  // agent), kEntityChanged (created), kEntityInHal (the agent acknowledged
  // the add), kEntityRouteInstalled (the NAT address is in the IP layer).
  uint16_t flags = 0;
  uint32_t pendingMsg = 0;
  uint32_t natAddress = 0;
  uint8_t natVrouter = kDynNatNoVrouter;
  uint16_t natVSwitch = 0;
  std::string natVrouterName;
  uint8_t adminState = 0;
  std::array<std::optional<NatHostRangeRecord>, kDynNatHostVrouters> hostRanges;
};

class NatHostIPRangeTableTable;

class DynNatTableTable final : public DynNatTableBaseTable {
 public:
  explicit DynNatTableTable(Corral& corral);
  ~DynNatTableTable() override;
  DynNatTableTable(const DynNatTableTable&) = delete;
  DynNatTableTable& operator=(const DynNatTableTable&) = delete;

  // The entity table's hooks.
  cairn::cairn_NamedIndex_t& entityKey() { return name; }
  DynNatTableStruct* allocEntity(const char* text, uint16_t index);
  // A removed entry's range rows leave the broker's store first.
  void freeEntity(DynNatTableStruct* entry);
  // The NAT address on its vRouter, against every other object's.
  cairn::cairn_err checkEntity(DynNatTableStruct* entry, bool creating);
  cairn::cairn_err updateEntity(DynNatTableStruct* entry, bool* changed);
  cairn::cairn_err handleEntityChanges(const DynNatTableStruct* old, DynNatTableStruct* entry);
  const loadmod::EventRecord* entityCfgErrEvent() { return &corral_evt_dn_config_failed; }
  void onRm(DynNatTableStruct* entry);
  // Sends a complete entry to the IP layer and the agent; whether it was
  // complete.
  bool configureEntity(DynNatTableStruct* entry);
  void resendToVipr(DynNatTableStruct* entry, CorralDnlink& dnlink);
  void halReplay(DynNatTableStruct* entry);

  // Enabled, its vRouter known and a host range of a known vRouter.
  static bool dynNatConfigComplete(const DynNatTableStruct& entry);
  // The agent disables the entry and the route leaves the IP layer: 0; or
  // 0x20000 (with its event) when the agent cannot be asked.
  uint32_t sendDynNatDisable(DynNatTableStruct& entry);
  // The entry with every host range of a known vRouter to the agent: whether
  // the agent took the request.
  bool sendDynNatAddToHal(DynNatTableStruct& entry);
  // The policy route of the NAT address to the IP layer of the NAT vRouter:
  // set the first time, changed after.
  void sendDynNatToVIPR(DynNatTableStruct& entry);
  void rmDynNatFromVIPR(DynNatTableStruct& entry);

  CorralEntityTable<DynNatTableTable, DynNatTableStruct> entities;

 protected:
  cairn::cairn_err create_imp() override { return entities.create_imp(); }
  cairn::cairn_err modify_imp() override { return entities.modify_imp(); }
  cairn::cairn_err remove_imp() override { return entities.remove_imp(); }

 private:
  // The route withdrawn and the agent's entry deleted, ahead of a move to
  // another NAT vRouter.
  void withdraw(const DynNatTableStruct& old);

  Corral& corral_;
};

class NatHostIPRangeTableTable final : public NatHostIPRangeTableBaseTable {
 public:
  explicit NatHostIPRangeTableTable(Corral& corral);

  // The request's hostIPRangeList: each text read once (sorted, repeats
  // dropped), no address 0 or 255.255.255.255, no two ranges overlapping.
  // 0 with the ranges in `out`; 35 with error bit 2 (and message 1 for an
  // overlap) and the event; 41 without memory.
  cairn::cairn_err parseHostRangeList(std::vector<DynNatHostRange>& out);

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override;

 private:
  // The entry of the row's key; none with the event.
  DynNatTableStruct* entry();
  // The entry's record of the row's host vRouter, by its name.
  std::optional<NatHostRangeRecord>* record(DynNatTableStruct& entry);

  Corral& corral_;
};

class DynNatStatsTable final : public DynNatStatsBaseTable {
 public:
  explicit DynNatStatsTable(Corral& corral);

 protected:
  // The counters of an entry the agent holds: the request waits for the
  // agent's answer (3); before the agent has the entry, or when it cannot
  // be asked, 0 with the key alone.
  cairn::cairn_err get_imp() override;
  // Rows are read by get alone.
  cairn::cairn_err next_imp() override { return cairn::CAIRN_CMD_FAILED; }

 private:
  Corral& corral_;
};

// The agent's answer 4553 to a parked statistics get: the get is answered
// with the counters (0), or 37 when the agent failed or the entry is gone.
void DNAT_statsComplete(Corral& corral, wtdQueueStruct& parked, ose::SIGNAL* reply);
// A parked statistics get that is discarded: answered 37.
void DNAT_statsFree(Corral& corral, ose::SIGNAL** request);

// The dynamic NAT rows of every vSwitch, as records of kind 13 in the
// address database.
class DynNatTableObs final : public DynNatTableBaseTable {
 public:
  // Writes through `book`: the process's own observer of its vSwitch's
  // rows, or the module's of every vSwitch (`subRealm`), see
  // CorralAddressBook.
  DynNatTableObs(cairn::em_Lib* agent, CorralAddressBook& book, uint32_t subRealm);

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err remove_imp() override;
  cairn::cairn_err modify_imp() override;

 private:
  CorralAddressBook& book_;
};

}  // namespace strata
