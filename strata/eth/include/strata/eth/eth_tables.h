// The table objects of the Ethernet module and its ports: each hand-written
// class derives from its generated codec class (the documents "ether.ktc"
// and the provisioning document) and is bound to the module or the port
// that registers it. The row operations a table does not serve keep the
// agent's answer (the fields cleared, 36 "command failed").
//
// A port serves only its own row: a get whose key is the port's ifIndex, a
// next whose key lies below it (the broker merges the ports' answers); any
// other key is answered 37. Statistics and status rows are asked of the
// port's HAL agent and answered when its replies are in (3 meanwhile).
#pragma once

#include "eth_schema.h"
#include "strata/eth/eth.h"
#include "switchProvisioning_schema.h"

namespace strata {

class Eth;
class EthMod;

// A codec with the agent's default operations.
template <class Codec>
class EthTable : public Codec {
 public:
  EthTable(cairn::em_Lib* agent, cairn::em_RegType_t type, uint32_t subRealm) : Codec(agent, type, subRealm) {}

  // The request being served (null outside one); who takes it to answer it
  // later sets it to null, so that the agent neither answers nor frees it.
  ose::SIGNAL*& request() { return this->currentRequest_; }

 protected:
  // The codec declares its operations pure: the agent's own answers are
  // meant, past it.
  // NOLINTBEGIN(bugprone-parent-virtual-call)
  cairn::cairn_err get_imp() override { return cairn::em_Table::get_imp(); }
  cairn::cairn_err next_imp() override { return cairn::em_Table::next_imp(); }
  cairn::cairn_err create_imp() override { return cairn::em_Table::create_imp(); }
  cairn::cairn_err modify_imp() override { return cairn::em_Table::modify_imp(); }
  cairn::cairn_err remove_imp() override { return cairn::em_Table::remove_imp(); }
  // NOLINTEND(bugprone-parent-virtual-call)
};

// The vSwitches, observed: a vSwitch other than 0 gets its bandwidth on
// the shared ports when it is created or replayed, and loses it when it is
// removed.
class subscriberConfigTable : public EthTable<roster::subscriberConfigBaseTable> {
 public:
  subscriberConfigTable(cairn::em_Lib* agent, EthMod& module);

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override { return create_imp(); }
  cairn::cairn_err remove_imp() override;

 private:
  EthMod& module_;
};

// The system VLANs, observed: a port whose default VLAN is named so takes
// the VLAN's id while it exists.
class systemVlanTable : public EthTable<roster::systemVlanBaseTable> {
 public:
  systemVlanTable(cairn::em_Lib* agent, EthMod& module);

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override { return cairn::CAIRN_SUCCESS; }
  cairn::cairn_err remove_imp() override;

 private:
  EthMod& module_;
};

// The port mirrors: rows made, changed and removed by the module's mirror
// operations.
class PortMirrorConfigTable : public EthTable<PortMirrorConfigBaseTable> {
 public:
  PortMirrorConfigTable(cairn::em_Lib* agent, EthMod& module);
  // Whether the request being served is one the broker replays.
  bool replaying() const;

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override;

 private:
  EthMod& module_;
};

// The mirrors' status.
class PortMirrorStatusTable : public EthTable<PortMirrorStatusBaseTable> {
 public:
  PortMirrorStatusTable(cairn::em_Lib* agent, EthMod& module);

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;

 private:
  EthMod& module_;
};

// The ports available for mirroring.
class PortMirrorAvailableTable : public EthTable<PortMirrorAvailableBaseTable> {
 public:
  PortMirrorAvailableTable(cairn::em_Lib* agent, EthMod& module);

 protected:
  cairn::cairn_err get_imp() override;

 private:
  EthMod& module_;
};

// --- The ports' tables

// A table of one port.
template <class Codec>
class EthPortTable : public EthTable<Codec> {
 public:
  EthPortTable(cairn::em_Lib* agent, cairn::em_RegType_t type, uint32_t subRealm, Eth& port)
      : EthTable<Codec>(agent, type, subRealm), port_(port) {}

 protected:
  Eth& port_;
};

// A table of the port's counters (dot3Stats, etherRXStats, etherTXStats),
// asked of the agent as statistics request `Kind`.
template <class Codec, uint8_t Kind>
class EthStatsTable : public EthPortTable<Codec> {
 public:
  using EthPortTable<Codec>::EthPortTable;

 protected:
  cairn::cairn_err get_imp() override { return query(false); }
  cairn::cairn_err next_imp() override { return query(true); }

 private:
  cairn::cairn_err query(bool next) {
    if (!this->port_.ownRow(this->ifindex, next)) return cairn::CAIRN_NO_ENTRY;
    this->set_ifindex(this->port_.l_ifIndex().word);
    return this->port_.statsQuery(Kind, *this, this->request());
  }
};

class dot3StatsTable : public EthStatsTable<dot3StatsBaseTable, EthStatsReq::kDot3Stats> {
 public:
  using EthStatsTable::EthStatsTable;
};
class etherRXStatsTable : public EthStatsTable<etherRXStatsBaseTable, EthStatsReq::kRxStats> {
 public:
  using EthStatsTable::EthStatsTable;
};
class etherTXStatsTable : public EthStatsTable<etherTXStatsBaseTable, EthStatsReq::kTxStats> {
 public:
  using EthStatsTable::EthStatsTable;
};

// The port's type, state and addresses, its LAG membership, and the link
// and autonegotiation state the agent reports.
class portConfigOperTable : public EthPortTable<portConfigOperBaseTable> {
 public:
  using EthPortTable::EthPortTable;

 protected:
  cairn::cairn_err get_imp() override { return query(false); }
  cairn::cairn_err next_imp() override { return query(true); }

 private:
  cairn::cairn_err query(bool next);
};

// The port's configuration: checked, stored in its record and sent to the
// agent. The port's own row cannot be deleted (42).
class dot3PortConfigTable : public EthPortTable<dot3PortConfigBaseTable> {
 public:
  using EthPortTable::EthPortTable;

 protected:
  cairn::cairn_err create_imp() override { return modify_imp(); }
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override;
};

// The port's router MAC (zero: the module's).
class PortRtrMACConfigTable : public EthPortTable<PortRtrMACConfigBaseTable> {
 public:
  using EthPortTable::EthPortTable;

 protected:
  cairn::cairn_err create_imp() override { return modify_imp(); }
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override;
};

// The requesting vSwitch's bandwidth resource on the port.
class portBandwidthResourceTable : public EthPortTable<roster::portBandwidthResourceBaseTable> {
 public:
  using EthPortTable::EthPortTable;

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override;

 private:
  // The checks of a resource's values: 0, or 35 with the field flagged.
  cairn::cairn_err check(const bandwidthResource_t& resource);
};

// The traffic of the requesting vSwitch on the port (its policer).
class portBandwidthDynamicTable : public EthPortTable<roster::portBandwidthDynamicBaseTable> {
 public:
  using EthPortTable::EthPortTable;

 protected:
  cairn::cairn_err get_imp() override { return query(false); }
  cairn::cairn_err next_imp() override { return query(true); }

 private:
  cairn::cairn_err query(bool next);
};

// --- The module's tables

// The traffic of every vSwitch on the ports.
class systemPortBandwidthDynamicTable : public EthTable<roster::systemPortBandwidthDynamicBaseTable> {
 public:
  systemPortBandwidthDynamicTable(cairn::em_Lib* agent, EthMod& module);

 protected:
  cairn::cairn_err get_imp() override { return query(false); }
  cairn::cairn_err next_imp() override { return query(true); }

 private:
  cairn::cairn_err query(bool next);
  EthMod& module_;
};

// The port mirrors as RMON port copies (RFC 2613).
class PortCopyConfigTable : public EthTable<PortCopyConfigBaseTable> {
 public:
  PortCopyConfigTable(cairn::em_Lib* agent, EthMod& module);

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override;

 private:
  // The row as a mirror, created or changed.
  cairn::cairn_err modify_imp(bool create);
  EthMod& module_;
};

// The ports as SMON data sources (RFC 2613): the ifIndex column of IF-MIB
// followed by the port's ifIndex.
class dataSourceCapsTable : public EthTable<dataSourceCapsBaseTable> {
 public:
  dataSourceCapsTable(cairn::em_Lib* agent, EthMod& module);

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;

 private:
  EthMod& module_;
};

}  // namespace strata
