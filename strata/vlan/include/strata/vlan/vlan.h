// Vlan: one VLAN bridge layer (type 5, instance the VLAN id, interface
// vlan.N), an object of its VLAN module's process (VlanMod), which hands it
// every signal that concerns it. It has one fixed uplink (VlanUplink, id 1)
// toward the IP layer and one member (VlanDnlink) per port, management port
// or LAG that joined it. The VLAN adds itself and then each member to the
// network processor through the agent, serves its rows of the VLAN tables
// (configuration, status, statistics summed over the members, static
// addresses, the learned addresses paged from the agent, members), and
// hosts its spanning-tree bridge and, in each member, a spanning-tree port.
//
// Requests that wait for the agent are kept under the management request's
// identifier until the agent's replies answer them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "cairn/embmgt/em_types.h"
#include "cairn/embmgt/signals/cairn_err.h"
#include "cairn/embmgt/signal_buffer.h"
#include "strata/layer/layer.h"
#include "strata/layer/layer_if.h"

namespace strata {

class VlanMod;
class VlanDnlink;
class SpanningTreeBridge;
class SpanningTreePort;
class vlan_ifCfgTable;

// A MAC address as the key of the static entries: the first four bytes,
// and the last two in the upper half of the second word.
struct VlanMac {
  uint32_t hi = 0, lo = 0;
  static VlanMac of(const uint8_t* mac);
};
// Orders as 48-bit numbers.
struct ltmac {
  bool operator()(const VlanMac& a, const VlanMac& b) const {
    return a.hi != b.hi ? a.hi < b.hi : (a.lo >> 16) < (b.lo >> 16);
  }
};

// One static entry: the address and the identity of the member port that
// reaches it.
struct VlanMacEnt {
  uint8_t mac[6] = {};
  LayerId port = 0;
};

// A statistics request: member replies still due, the sums, the request.
struct LayerStatsReq {
  uint32_t count = 0;
  uint64_t inFrames = 0, outFrames = 0, inDiscards = 0;
  cairn::cairn_Signal_t* request = nullptr;
};

// An address-table request: the request, exact (a get) or a walk.
struct VlanAddrReq {
  cairn::cairn_Signal_t* request = nullptr;
  uint8_t exact = 0;
  std::string vlanName;
};

// The fixed uplink toward the IP layer.
class VlanUplink : public LayerIf {
 public:
  explicit VlanUplink(Layer& owner) : LayerIf(owner, kUplink, 1) {}
  ~VlanUplink() override = default;
  // The address reported for IP use: a member's, once one has one.
  void setIpMac(const LcmMac& mac) { lif_mac3 = mac; }
};

// The number of VLAN members of the whole load module (every VLAN module
// process shares it): a member join is refused at kMaxVlanIfs.
extern uint32_t glbNumOfIntfs;
inline constexpr uint32_t kMaxVlanIfs = 5632;

class Vlan : public Layer {
 public:
  using StaticMacs = std::map<VlanMac, std::unique_ptr<VlanMacEnt>, ltmac>;

  Vlan(const cairn::cairn_NamedIndex_t& name, uint16_t id, uint8_t vSwitch, uint8_t vRouter, VlanMod& module);
  // Removes the VLAN from the agent, frees what it holds, withdraws its
  // rows, unstacks its members.
  ~Vlan() override;

  void LOGEVT(EvtPri priority, const char* format, ...);

  void l_initMgt() override;
  void l_postDnlinksStackCfg() override;
  // A VLAN runs in its module's process only.
  [[noreturn]] void l_main() override;
  std::unique_ptr<LayerIf> l_newIf(LayerIfId id) override;
  LayerState l_selfTest() override;
  void l_stateChanged() override;
  int l_rxCtl(ose::SIGNAL** sig) override;
  int l_cairnInited(ose::SIGNAL* sig, ose::PROCESS sender) override;
  void l_attach(LayerId peer, ose::PROCESS pid) override;
  void l_unattach(ose::PROCESS pid, bool detach) override;
  void l_attach_erase(ose::PROCESS pid) override;
  // Result 1: the module frees the notice once, after every VLAN saw it.
  int l_detach(ose::SIGNAL* sig, ose::PROCESS sender) override;
  void l_handleHalDied() override { Layer::l_handleHalDied(); }

  // --- The rows (cairn_err results; 3: the answer follows later)

  cairn::cairn_err vlan_setCfg();
  cairn::cairn_err vlan_removeCfg();
  cairn::cairn_err vlan_getStatus();
  cairn::cairn_err vlan_getStats();
  cairn::cairn_err vlan_setStMac();
  cairn::cairn_err vlan_rmStMac(const uint8_t* mac);
  cairn::cairn_err vlan_getAddr();
  cairn::cairn_err vlan_nextAddr(cairn::cairn_Signal_t* request);
  cairn::cairn_err vlan_flushAddrs();
  // A member join's connection completed with `result` (a stacking result).
  cairn::cairn_err vlan_if_cb(uint32_t result, cairn::cairn_Signal_t* request);
  // Whether the vlanIfAdd request `id` is one whose stacking runs.
  void addPendingStack(uint32_t id) { pendingStackRqsts.insert(id); }
  void dropPendingStack(uint32_t id) { pendingStackRqsts.erase(id); }

  // The member after `member` in interface-id order, or the first.
  VlanDnlink* nextIf(const VlanDnlink* member) const;
  VlanDnlink* memberOn(LayerIfIndex port) const;
  void v_shutdown();
  void removeDownlinks();
  bool attachInUse(ose::PROCESS pid) const;

  // --- What the members, the tables and the tests read

  uint16_t vlanId() const { return m_vlanId; }
  const cairn::cairn_NamedIndex_t& vlanName() const { return m_vlanName; }
  const char* nameText() const;
  VlanMod& module() const { return m_module; }
  bool rmPending() const { return m_rmPending; }
  void markForRm() { m_rmPending = true; }
  bool halIsRegistered() const { return l_halRegistered; }
  ose::PROCESS halPid() const { return l_halPid; }
  bool halAdded() const { return m_halAdded; }
  bool cfgInited() const { return m_cfgInited; }
  bool mgtInited() const { return m_mgtInited; }
  bool learning() const { return m_learning; }
  bool bridgeModeLoadBalancing() const { return m_bridgeMode; }
  uint8_t realmUp() const { return l_realmUp; }
  const StaticMacs& staticMacs() const { return m_staticMacs; }
  const std::set<ose::PROCESS>& peers() const { return m_peers; }
  VlanUplink* uplink() const;
  SpanningTreeBridge* stpBridge() const { return m_stpBridge.get(); }
  size_t pendingStats() const { return m_pendingStats.size(); }
  size_t pendingAddrs() const { return m_pendingAddrs.size(); }

  // What the module sets for its VLANs.
  void setRealmUp(bool up) { l_realmUp = up; }
  void halFound(ose::PROCESS pid);
  // The module's statistics request continues with a member's reply.
  void vlan_halStatResp(ose::SIGNAL* reply);
  void vlan_addrResp(ose::SIGNAL* reply);
  // The held request of a member's counter query (tag `tag`).
  void holdMemberStats(uint32_t tag, cairn::cairn_Signal_t* request);
  // Forgets a member's counter request after its answer.
  void dropStats(uint32_t tag);

 private:
  void sendVlanAdd();
  void vlan_halAddResp(ose::SIGNAL* reply);
  cairn::cairn_err answerStats(LayerStatsReq& req, cairn::cairn_Signal_t** request);
  // The MAC query of the address table `multicast`: 0 when sent.
  uint32_t queryAddr(bool multicast, uint8_t next, const uint8_t* mac, uint32_t tag);
  void answerAddr(uint32_t tag, ose::SIGNAL* reply, bool withEntry);
  bool halAddrReq(bool add, const VlanMacEnt& entry);
  void registerRows(bool registered);

  uint16_t m_vlanId;
  cairn::cairn_NamedIndex_t m_vlanName;
  VlanMod& m_module;
  StaticMacs m_staticMacs;
  std::set<uint32_t> pendingStackRqsts;
  std::map<uint32_t, LayerStatsReq> m_pendingStats;
  std::map<uint32_t, VlanAddrReq> m_pendingAddrs;
  std::set<ose::PROCESS> m_peers;  // the peer processes this VLAN uses
  bool m_rmPending = false;
  bool m_halNeeded;
  bool m_cfgInited = false;
  bool m_halAdded = false;
  bool m_halAddPending = false;
  bool m_learning = true;
  bool m_bridgeMode = false;
  bool m_mgtInited = false;
  bool m_replayedMembers = false;
  std::unique_ptr<SpanningTreeBridge> m_stpBridge;
};

// A member of a VLAN: its downlink over a port, a management port or a LAG.
class VlanDnlink : public LayerIf {
 public:
  VlanDnlink(Vlan& vlan, uint16_t id);
  ~VlanDnlink() override;

  void lif_cairnInited(uint32_t handle) override;
  LayerIfState lif_selfTest() override;
  void lif_stateChanged() override;
  void lif_rxLinkState(ose::SIGNAL* notice, ose::PROCESS sender) override;
  bool lif_rxPdu(ose::SIGNAL** pdu) override;
  bool lif_txPdu(ose::SIGNAL** pdu) override;

  // The member's own tables, once its interface's stack rows are in; no
  // override of lif_initMgt, which registers the interface's.
  void vif_initMgt();  // NOLINT(bugprone-virtual-near-miss): another step than lif_initMgt
  cairn::cairn_err vif_writeCfg();
  cairn::cairn_err vif_getStatus();
  // The member's counters: 0 with zeros when it is not up or the query
  // cannot leave, 3 while the reply is due.
  cairn::cairn_err vif_getStats(bool fromVlan, uint32_t tag);
  // The reply to a counter query for the held `request`: true when the
  // query was repeated and the request stays held.
  bool vif_statsResp(ose::SIGNAL* reply, cairn::cairn_Signal_t** request);
  cairn::cairn_err vif_setCfg();
  cairn::cairn_err vif_removeCfg();
  cairn::cairn_err vif_rmStMacs();
  int vif_halRegIf();
  void vif_halUnregIf();
  void vif_halAddIfResp(ose::SIGNAL* reply);

  // The port the member is stacked on (0 while not connected).
  LayerIfIndex port() const { return lif_remIfIndex(); }
  Vlan& vlan() const { return m_vlan; }
  LayerIfIndex halPort() const { return m_halPort; }
  bool halAdded() const { return m_halAdded; }
  bool tagging() const { return m_tagging; }
  bool ifCfgInited() const { return m_ifCfgInited; }
  bool hasLagListener() const { return m_lagCfgListener != nullptr; }
  // Listens to the if_cfg row of the LAG the member is stacked on.
  void addLagListener();
  void keepAddRequest(cairn::cairn_Signal_t* request) { m_pendingAddRqst = request; }
  SpanningTreePort* stpPort() const { return m_stpPort.get(); }
  bool peerLinkUp() const { return lif_remLinkState == kUp; }
  bool isUp() const { return lif_state == kUp; }
  using LayerIf::lif_updateState;
  const LcmMac& ipMac() const { return lif_mac3; }
  // The address of the port or LAG below, from its link state.
  const LcmMac& mac() const { return lif_mac1; }

 private:
  void purgeAddresses();
  void sendDefVlan();

  Vlan& m_vlan;
  LayerIfIndex m_halPort;
  bool m_halAdded = false;
  bool m_ifCfgInited = false;
  bool m_tagging = false;
  cairn::cairn_Signal_t* m_pendingAddRqst = nullptr;
  LayerIfIndex m_rowPort;  // the port of the member's rows, kept after a disconnect
  std::unique_ptr<vlan_ifCfgTable> m_lagCfgListener;
  std::unique_ptr<SpanningTreePort> m_stpPort;
};

}  // namespace strata
