// The table objects of the Ethernet module and its ports: each hand-written
// class derives from its generated codec class (the documents "ether.ktc"
// and the provisioning document) and is bound to the module or the port
// that registers it. The row operations that the module or a port does not
// serve yet keep the agent's answer (the fields cleared, 36 "command
// failed").
#pragma once

#include "eth_schema.h"
#include "switchProvisioning_schema.h"

namespace strata {

class EthMod;

// A codec with the agent's default operations.
template <class Codec>
class EthTable : public Codec {
 public:
  EthTable(cairn::em_Lib* agent, cairn::em_RegType_t type, uint32_t subRealm) : Codec(agent, type, subRealm) {}

 protected:
  cairn::cairn_err get_imp() override { return cairn::em_Table::get_imp(); }
  cairn::cairn_err next_imp() override { return cairn::em_Table::next_imp(); }
  cairn::cairn_err create_imp() override { return cairn::em_Table::create_imp(); }
  cairn::cairn_err modify_imp() override { return cairn::em_Table::modify_imp(); }
  cairn::cairn_err remove_imp() override { return cairn::em_Table::remove_imp(); }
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

}  // namespace strata
