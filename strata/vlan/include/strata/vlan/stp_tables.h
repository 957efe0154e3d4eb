// The spanning-tree tables (document "stp.ktc"): each VLAN's bridge owns
// one VLANStpConfig and one VLANStpOper object, keyed by its VLAN id, and
// each member's spanning-tree port one VLANStpInterfaceConfig and one
// VLANStpInterfaceOper object, keyed by the VLAN id and the member's port;
// the broker therefore hands each owner only its own rows.
#pragma once

#include "stp_schema.h"

namespace strata {

class SpanningTreeBridge;
class SpanningTreePort;

class VLANStpOperTable : public VLANStpOperBaseTable {
 public:
  VLANStpOperTable(cairn::em_Lib* agent, SpanningTreeBridge& bridge);

 protected:
  // The bridge's values for the row's VLAN id: 0, or 37 for another.
  cairn::cairn_err get_imp() override;
  // No row is given for next: 37.
  cairn::cairn_err next_imp() override;

 private:
  SpanningTreeBridge& bridge_;
};

class VLANStpConfigTable : public VLANStpConfigBaseTable {
 public:
  VLANStpConfigTable(cairn::em_Lib* agent, SpanningTreeBridge& bridge);

 protected:
  // Marks the row seen, then as modify.
  cairn::cairn_err create_imp() override;
  // Checks the times against each other (35 with message 1 or 2 and the
  // offending field), then applies the row: 0, or 37 for another VLAN.
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override { return cairn::CAIRN_CMD_FAILED; }

 private:
  SpanningTreeBridge& bridge_;
};

class VLANStpInterfaceOperTable : public VLANStpInterfaceOperBaseTable {
 public:
  VLANStpInterfaceOperTable(cairn::em_Lib* agent, SpanningTreePort& port);

 protected:
  cairn::cairn_err get_imp() override;
  // The member's single row, its keys filled.
  cairn::cairn_err next_imp() override;

 private:
  SpanningTreePort& port_;
};

class VLANStpInterfaceConfigTable : public VLANStpInterfaceConfigBaseTable {
 public:
  VLANStpInterfaceConfigTable(cairn::em_Lib* agent, SpanningTreePort& port);
  // Sets the keys to the port's VLAN id and member port.
  void setKeys();

 protected:
  // Marks the row seen, as modify, then a member of a VLAN without spanning
  // tree forwards.
  cairn::cairn_err create_imp() override;
  // Checks port fast against BPDU guard (35 with message 1 or 2), stores
  // what changed and applies it: 0 (message 3 warns that port fast stays).
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override { return cairn::CAIRN_CMD_FAILED; }

 private:
  SpanningTreePort& port_;
  bool creating_ = false;
};

}  // namespace strata
