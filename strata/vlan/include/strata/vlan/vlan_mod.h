// VlanMod: the VLAN module, the process "vlan.<vRouter>" of strata (layer
// type 9, one per vSwitch and vRouter). It hosts one VLAN bridge layer
// (Vlan, type 5) per configured VLAN as an object of its own process, owns
// the VLAN tables (it registers the vlanId table, and lends the others to
// the VLANs and their members, which register their own rows), routes every
// control signal, agent reply, timer and packet that concerns a VLAN to it,
// turns the administrative state of its vRouter and vSwitch into the state
// of its VLANs, and returns layer-2 packet credit to the agent.
//
// Until the vlanId replay is complete the module narrows its receive to
// leave connect requests queued, so that the VLANs of the replay exist and
// have started their management before anyone connects to them.
//
// Agent replies are taken only from the agent's process, the spanning-tree
// timers only as the module's own time-outs, the stop request only from the
// application manager or a process of the load module; anything else of
// those numbers is dropped.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cairn/embmgt/em_table.h"
#include "cairn/embmgt/em_types.h"
#include "cairn/embmgt/signals/cairn_err.h"
#include "cairn/embmgt/transport.h"
#include "strata/layer/layer.h"

namespace cairn {
class cairn_NamedIndex_t;
}  // namespace cairn

namespace strata {

class Vlan;
class vlanIdTable;
class vlanCfgTable;
class vlanStatusTable;
class vlanStatsTable;
class vlanStaticAddrsTable;
class vlanAddrsTable;
class vlanIfCfgTable;
class vlanIfStatusTable;
class vlanIfStatsTable;
class vlanIfAddTable;
class vlanAddressFlushTable;
class vlanRealmConfigTable;
class vlanSubscriberConfigTable;

class VlanMod : public Layer {
 public:
  static constexpr size_t kMaxVlans = 512;
  using VlansById = std::map<uint16_t, std::unique_ptr<Vlan>>;
  // By name, as NUL-terminated byte strings; a VLAN without a name is under
  // "", before every name.
  using VlansByName = std::map<std::string, Vlan*>;

  // The module of (vSwitch, vRouter); its instance is the vRouter. Finds
  // the agent as every layer does.
  VlanMod(uint8_t vSwitch, uint8_t vRouter);
  // Every VLAN down and deleted; the listeners deleted.
  ~VlanMod() override;

  // As Layer::LOGEVT, raised as the VLAN events.
  void LOGEVT(EvtPri priority, const char* format, ...);

  void l_initHal() override;
  void l_initMgt() override;
  LayerState l_selfTest() override { return kUp; }
  bool l_rxPdu(ose::SIGNAL** pdu) override;
  int l_rxCtl(ose::SIGNAL** sig) override;
  int l_cairnInited(ose::SIGNAL* sig, ose::PROCESS sender) override;
  bool l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) override;

  // --- The VLANs

  Vlan* find_vlan(LayerId id) const;
  Vlan* find_vlan(LayerIfIndex index) const;
  Vlan* get_vlan(uint16_t id) const;
  Vlan* get_nextVlan(uint16_t id) const;
  // By name; none (null) names the VLAN without a name.
  Vlan* get_vlan(const char* name) const;
  Vlan* get_nextVlan(const char* name) const;
  const VlansById& vlans() const { return vlansById; }

  // An address walk goes on in the VLAN after `name` with `request`: 3
  // (pending there) or 37 when there is none or its query cannot leave.
  cairn::cairn_err get_nextVlanAddr(const char* name, cairn::cairn_Signal_t* request);

  // Results for the vlanId table: 0; 35 (id in use: message 7; 512 VLANs:
  // message 11; vlanId flagged); 41.
  cairn::cairn_err vlan_create(const cairn::cairn_NamedIndex_t& name, uint16_t id);
  // 0 (also for no such VLAN), or 36 with message 12 while an IP interface
  // is stacked on it. The VLAN goes when its removal signal comes back.
  cairn::cairn_err vlan_markForRm(const char* name);
  void vlan_remove(uint16_t id);

  // The vRouter's or vSwitch's adminState changed to `state` (1 enabled).
  void setAdminState(uint32_t state);
  void vlan_enable();
  void vlan_disable();
  void vlan_shutdown();
  // l_initMgt of `vlan`, or of every VLAN for none.
  void vlan_callInitMgt(Vlan* vlan);

  // --- What the VLANs and the tables use of the module

  bool tablesInited() const { return m_tablesInited; }
  bool halWanted() const { return l_halWanted != 0; }
  bool halRegistered() const { return l_halRegistered; }
  ose::PROCESS halPid() const { return l_halPid; }
  ose::PROCESS layerMgrPid() const { return l_layerMgrPid; }
  uint8_t realmUp() const { return l_realmUp; }
  uint32_t emHandle() const { return l_em; }
  utils::Dispatcher* dispatcher() const { return l_dispatcher; }
  utils::EZNS* ezns() const { return l_ezns; }
  uint32_t l2Credit() const { return m_l2Credit; }

  vlanIdTable* idTable() const { return m_vlanIdTable.get(); }
  vlanCfgTable* cfgTable() const { return m_cfg.get(); }
  vlanStatusTable* statusTable() const { return m_status.get(); }
  vlanStatsTable* statsTable() const { return m_stats.get(); }
  vlanStaticAddrsTable* staticAddrsTable() const { return m_staticAddrs.get(); }
  vlanAddrsTable* addrsTable() const { return m_addrs.get(); }
  vlanIfAddTable* ifAddTable() const { return m_ifAdd.get(); }
  vlanAddressFlushTable* addressFlushTable() const { return m_addressFlush.get(); }
  vlanIfCfgTable* ifCfgTable() const { return m_ifCfg.get(); }
  vlanIfStatusTable* ifStatusTable() const { return m_ifStatus.get(); }
  vlanIfStatsTable* ifStatsTable() const { return m_ifStats.get(); }

  // The OS attachments to peer processes, one per process for all VLANs:
  // attaches `vlan`'s detach notice (peer `peer`) to `pid` unless attached.
  void attachPeer(LayerIfIndex vlan, LayerId peer, ose::PROCESS pid);
  // Cancels (with `detach`) and forgets the attachment to `pid`.
  void unattachPeer(ose::PROCESS pid, bool detach);
  void erasePeer(ose::PROCESS pid) { l_attachments.erase(pid); }
  bool attachedTo(ose::PROCESS pid) const { return l_attachments.count(pid) != 0; }

  // A table object whose own operation ends its member: deleted when the
  // next signal comes, once that operation has returned.
  void retire(std::unique_ptr<cairn::em_Table> table) { m_retired.push_back(std::move(table)); }

 private:
  void vlan_createCairnTables();
  void vlan_createCairnTablesForDnlinks();
  // Routes the agent replies and timers by the ifIndex they carry: 0 when
  // handled or dropped, 1 when `number` is none of them.
  int routeByIfIndex(ose::SIGNAL** sig);
  int rxDetach(ose::SIGNAL** sig);
  int rxShutdown(ose::SIGNAL** sig, ose::PROCESS sender);
  int toVlanOrLayer(ose::SIGNAL** sig);
  void sendRemove(uint16_t id);

  VlansById vlansById;
  VlansByName vlansByName;
  bool m_tablesInited = false;
  uint32_t m_l2Credit = 1;
  std::unique_ptr<vlanIdTable> m_vlanIdTable;
  std::unique_ptr<vlanRealmConfigTable> m_realmConfig;
  std::unique_ptr<vlanSubscriberConfigTable> m_subscriberConfig;
  std::unique_ptr<vlanCfgTable> m_cfg;
  std::unique_ptr<vlanStatusTable> m_status;
  std::unique_ptr<vlanStatsTable> m_stats;
  std::unique_ptr<vlanStaticAddrsTable> m_staticAddrs;
  std::unique_ptr<vlanAddrsTable> m_addrs;
  std::unique_ptr<vlanIfAddTable> m_ifAdd;
  std::unique_ptr<vlanAddressFlushTable> m_addressFlush;
  std::unique_ptr<vlanIfCfgTable> m_ifCfg;
  std::unique_ptr<vlanIfStatusTable> m_ifStatus;
  std::unique_ptr<vlanIfStatsTable> m_ifStats;
  std::vector<std::unique_ptr<cairn::em_Table>> m_retired;
  uint32_t m_handle;
};

// The process entry of "vlanMod": the module of the process's vSwitch and
// vRouter, its loop.
void vlanMod_main(int argc, char** argv);

}  // namespace strata
