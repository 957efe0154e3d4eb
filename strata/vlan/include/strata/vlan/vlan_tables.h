// The table objects of the VLAN module: each hand-written class derives
// from its generated codec class (the document "vlan.ktc", the interface
// document and the provisioning document). The module owns one object per
// table and lends it to its VLANs and members, which register their own
// rows in it; every operation first finds the VLAN (and member) the row
// names, 37 when there is none.
#pragma once

#include "layer_schema.h"
#include "switchProvisioning_schema.h"
#include "strata/layer/layer_types.h"
#include "vlan_schema.h"

namespace strata {

class Layer;
class VlanMod;
class Vlan;
class VlanDnlink;

// A codec bound to the layer that owns the object.
template <class Codec>
class VlanTable : public Codec {
 public:
  VlanTable(cairn::em_Lib* agent, Layer& owner, cairn::em_RegType_t type = cairn::OWNER, uint32_t subRealm = 0xFF00)
      : Codec(agent, type, subRealm), owner_(owner) {}

  // Takes the request being served over (the table answers it later with
  // sendResponse), and gives it back.
  cairn::cairn_Signal_t* takeRequest() {
    cairn::cairn_Signal_t* request = this->currentRequest_;
    this->currentRequest_ = nullptr;
    return request;
  }
  void giveBack(cairn::cairn_Signal_t* request) { this->currentRequest_ = request; }
  // The identifier of the request being served (0 outside one).
  uint32_t requestId() const;

 protected:
  // The module that owns the object, or none when the owner is no VLAN
  // module (every operation then answers 37).
  VlanMod* module() const;

  Layer& owner_;
};

// The row's VLAN by name; none when the row has no such VLAN.
Vlan* vlanNamed(const VlanMod& module, const cairn::cairn_NamedIndex_t& name);

class vlanIdTable : public VlanTable<vlanIdBaseTable> {
 public:
  using VlanTable::VlanTable;

 protected:
  cairn::cairn_err create_imp() override { return modify_imp(); }
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override;
};

class vlanCfgTable : public VlanTable<vlanCfgBaseTable> {
 public:
  using VlanTable::VlanTable;

 protected:
  cairn::cairn_err create_imp() override { return modify_imp(); }
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override;
};

class vlanStatusTable : public VlanTable<vlanStatusBaseTable> {
 public:
  using VlanTable::VlanTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};

class vlanStatsTable : public VlanTable<vlanStatsBaseTable> {
 public:
  using VlanTable::VlanTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};

class vlanStaticAddrsTable : public VlanTable<vlanStaticAddrsBaseTable> {
 public:
  using VlanTable::VlanTable;

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override { return create_imp(); }
  cairn::cairn_err remove_imp() override;
};

class vlanAddrsTable : public VlanTable<vlanAddrsBaseTable> {
 public:
  using VlanTable::VlanTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};

class vlanIfCfgTable : public VlanTable<vlanIfCfgBaseTable> {
 public:
  using VlanTable::VlanTable;

 protected:
  cairn::cairn_err create_imp() override { return modify_imp(); }
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override;
};

class vlanIfStatusTable : public VlanTable<vlanIfStatusBaseTable> {
 public:
  using VlanTable::VlanTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};

class vlanIfStatsTable : public VlanTable<vlanIfStatsBaseTable> {
 public:
  using VlanTable::VlanTable;

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
};

class vlanIfAddTable : public VlanTable<vlanIfAddBaseTable> {
 public:
  using VlanTable::VlanTable;

  // The answer to a member join whose stacking completed with `result`.
  cairn::cairn_err stackConnectResp(uint32_t result);
  // Removes the member of the row's keys: its static addresses, then the
  // two stackings; 37 without such a member.
  cairn::cairn_err removeMember(Vlan& vlan, LayerIfIndex port);

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err remove_imp() override;
};

class vlanAddressFlushTable : public VlanTable<vlanAddressFlushBaseTable> {
 public:
  using VlanTable::VlanTable;

 protected:
  cairn::cairn_err create_imp() override;
};

// The vRouter's and the vSwitch's rows, observed for their adminState.
class vlanRealmConfigTable : public VlanTable<roster::realmConfigBaseTable> {
 public:
  vlanRealmConfigTable(cairn::em_Lib* agent, Layer& owner) : VlanTable(agent, owner, cairn::OBSERVER) {}

 protected:
  cairn::cairn_err create_imp() override { return module() ? cairn::CAIRN_SUCCESS : cairn::CAIRN_NO_ENTRY; }
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override { return create_imp(); }
};

class vlanSubscriberConfigTable : public VlanTable<roster::subscriberConfigBaseTable> {
 public:
  vlanSubscriberConfigTable(cairn::em_Lib* agent, Layer& owner) : VlanTable(agent, owner, cairn::OBSERVER) {}

 protected:
  cairn::cairn_err create_imp() override { return module() ? cairn::CAIRN_SUCCESS : cairn::CAIRN_NO_ENTRY; }
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override { return create_imp(); }
};

// The if_cfg row of the LAG a member is stacked on, observed: the LAG's
// removal removes the member.
class vlan_ifCfgTable : public if_cfgBaseTable {
 public:
  vlan_ifCfgTable(cairn::em_Lib* agent, VlanDnlink& member);

 protected:
  cairn::cairn_err create_imp() override { return cairn::CAIRN_SUCCESS; }
  cairn::cairn_err modify_imp() override { return cairn::CAIRN_SUCCESS; }
  cairn::cairn_err remove_imp() override;

 private:
  VlanDnlink& member_;
};

}  // namespace strata
