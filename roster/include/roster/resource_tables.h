// What each vSwitch holds of the shared equipment: its bandwidth on the
// Ethernet ports (rows another process owns, which roster observes) and its
// share of the function cards' service engines (which decides where its
// duzaFwd processes run), each with its system-wide view.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "roster/config_tables.h"
#include "rosterLag_schema.h"
#include "rosterVlan_schema.h"

namespace roster {

// The port of an interface index: bits 31-28 8, 27-24 the slot, 23-16 the
// port, 15-0 further detail.
inline uint8_t ifIndexSlot(uint32_t ifIndex) { return uint8_t((ifIndex >> 24) & 15); }
inline uint8_t ifIndexPort(uint32_t ifIndex) { return uint8_t((ifIndex >> 16) & 255); }
inline uint32_t portIfIndex(uint8_t slot, uint8_t port, uint32_t detail = 0) {
  return 0x80000000u | uint32_t(slot) << 24 | uint32_t(port) << 16 | (detail & 0xFFFF);
}

class portBandwidthResourceTable : public RosterTable<portBandwidthResourceBaseTable> {
 public:
  portBandwidthResourceTable(cairn::em_Lib* agent, Roster& r);
  // Forgets the vSwitch's port records and removes their rows (a vSwitch's
  // removal); 1 without a vSwitch.
  uint32_t clean(const subscriberConfigStruct* subscriber);

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override { return remove_imp(getSubscriber()); }

 private:
  cairn::cairn_err remove_imp(uint8_t subscriber);
  slotPortKeyStruct keyOf(uint8_t subscriber) const { return {subscriber, ifIndexSlot(ifIndex), ifIndexPort(ifIndex)}; }
};

class systemPortBandwidthResourceTable : public RosterTable<systemPortBandwidthResourceBaseTable> {
 public:
  systemPortBandwidthResourceTable(cairn::em_Lib* agent, Roster& r);

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;

 private:
  cairn::cairn_err answer(const bandwidthResourceStruct& record, const subscriberConfigStruct& owner);
};

class serviceEngineBandwidthResourceTable : public RosterTable<serviceEngineBandwidthResourceBaseTable> {
 public:
  serviceEngineBandwidthResourceTable(cairn::em_Lib* agent, Roster& r);
  // Advances the removal of the resource to `phase`; phase 2 comes with the
  // card's report that the vSwitch's share is scrubbed.
  void serviceBandwidthRemove(RemoveState phase, bandwidthResourceStruct& record);
  // Answers the held remove of the resource and forgets it; 1 without one.
  uint32_t clean(bandwidthResourceStruct* record);

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override { return remove_imp(getSubscriber()); }

 private:
  cairn::cairn_err remove_imp(uint8_t subscriber);
  // The checks of a create; 0 to go on (absoluteMaxPercent then set).
  cairn::cairn_err checkCreate(uint8_t slot);
  slotPortKeyStruct keyOf(uint8_t subscriber) const { return {subscriber, uint8_t(slotIndex), 0}; }
};

class systemServiceEngineBandwidthResourceTable : public RosterTable<systemServiceEngineBandwidthResourceBaseTable> {
 public:
  systemServiceEngineBandwidthResourceTable(cairn::em_Lib* agent, Roster& r);

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;

 private:
  cairn::cairn_err answer(const bandwidthResourceStruct* record);
};

// The VLAN ids of the vRouters: each id and each name has one owner.
inline constexpr uint32_t kMaxVlans = 4094;

// Whether a VLAN name ends in a '.' followed by digits only, or by nothing.
bool numericVlanSuffix(const std::string& name);

class vlanIdTable : public RosterTable<vlanIdBaseTable> {
 public:
  vlanIdTable(cairn::em_Lib* agent, Roster& r);

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override;

 private:
  // The checks of a create; 0 to go on.
  cairn::cairn_err checkCreate(const std::string& name);
  uint8_t requestRealm() const;
};

// The link-aggregation groups: at most 22, each with its elag process.
inline constexpr uint32_t kMaxLags = 22;

class ethLagIdTable : public RosterTable<lagIdBaseTable> {
 public:
  ethLagIdTable(cairn::em_Lib* agent, Roster& r);
  // The start is complete, the system vSwitch and its management vRouter
  // made: the groups that came before them get their processes.
  void initComplete();

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override { return cairn::CAIRN_SUCCESS; }
  cairn::cairn_err remove_imp() override;

 private:
  // Starts or stops the group's process; the deferred answer.
  cairn::cairn_err calculate(bool stop);
  // The groups (index, name) taken before the system vSwitch or vRouter
  // existed, whose processes wait for the end of the start.
  std::map<uint32_t, std::string> waiting_;
};

}  // namespace roster
