// EthLag: one link-aggregation group (LAG), the layer process "lag.<n>" of
// strata (layer type 6). Its downlinks (EthLagDnlink) are the member ports,
// each stacked on the uplink of an Ethernet port layer; its uplinks
// (EthLagUplink) carry either one IP layer or any number of VLANs, never
// both. The group takes one MAC address (the flood port's when it was last
// activated), one speed (its slowest member's) and one state from its
// members, chooses the flood port for broadcast and multicast traffic,
// computes each member's share of the traffic from the configured weights,
// pushes the group configuration to every member port and programs the group
// and its members into the network processors through the HAL client.
//
// The group is up once it is registered with the HAL, its lagCfg replay has
// ended, an uplink is connected and a member is up; entering up activates
// it in the HAL, leaving up deactivates it. Its tables (ethLag_tables.h)
// serve only the rows of this LAG (key lagName).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "cairn/embmgt/signal_buffer.h"
#include "strata/layer/layer.h"
#include "strata/layer/layer_if.h"
#include "strata/layer/lcm.h"

namespace strata {

class EthLagUplink;
class EthLagDnlink;
class lagIdTable;
class lagCfgTable;
class lagStatusTable;
class lagIfCfgTable;
class lagIfStatusTable;
class lagAddPortTable;
class lagSystemVlanTable;
class lagCfgBaseTable;
class lagStatusBaseTable;
class lagIfCfgBaseTable;
class lagIfStatusBaseTable;

class EthLag : public Layer {
 public:
  // A LAG carries at most this many members.
  static constexpr size_t kMaxMembers = 16;
  // The stop request of the application manager and its answer (12 bytes).
  static constexpr ose::SIGSELECT kStopRequest = 0x010e, kStopReply = 0x010f;
  static constexpr ose::OSBUFSIZE kStopReplySize = 12;
  // The if_stat type of an IEEE 802.3ad link aggregate; connPresent "false".
  static constexpr uint32_t kIfTypeLag = 161, kNoConnector = 2;

  // The traffic counters of a LAG's and a member's if_stat row: 0, as the
  // group counts nothing of its own.
  static void zeroCounters(if_statTable& row);

  // The LAG `instance` named `lagName` (its index the instance) for
  // (vSwitch, vRouter); binds the HAL client (see the .cpp for when the
  // agent is expected).
  EthLag(const cairn::cairn_NamedIndex_t& lagName, uint16_t instance, uint8_t vSwitch, uint8_t vRouter);
  // Removes the group from the HAL, then the tables and the interfaces.
  ~EthLag() override;

  // As Layer::LOGEVT, raised as the LAG's events.
  void LOGEVT(EvtPri priority, const char* format, ...);

  // --- The layer's operations

  void l_initHal() override;
  // The layer's tables, then the LAG's seven; replays lagCfg.
  void l_initMgt() override;
  // The first time: replays lagAddPort, which re-adds the saved members.
  void l_postDnlinksStackCfg() override;
  std::unique_ptr<LayerIf> l_newIf(LayerIfId id) override;
  uint32_t l_getIfStats(if_statTable& row) override;
  LayerState l_selfTest() override;
  void l_stateChanged() override;
  void l_connStateChanged(LayerIf* lif) override;
  // The stop request, the HAL's LAG replies, then the layer's signals.
  int l_rxCtl(ose::SIGNAL** sig) override;
  int l_cairnInited(ose::SIGNAL* sig, ose::PROCESS sender) override;
  // Admission: one IP layer or VLANs, never both.
  int l_connRqst(ose::SIGNAL* sig, ose::PROCESS sender) override;
  int l_rxLinkState(ose::SIGNAL* sig, ose::PROCESS sender) override;

  // --- What the tables call after their owner check (results: cairn_err)

  // Applies a lagCfg row: 35 with defVlan flagged for an index above 4095;
  // the members reconfigured when jumboFrames or defVlan changed.
  uint32_t lag_setCfg(lagCfgBaseTable& row);
  // Writes jumboFrames and defVlan into the lagCfg row (modify, or create
  // when it cannot be read).
  void lag_saveCfg();
  void lag_getStatus(lagStatusBaseTable& row) const;
  // Deletes the LAG's configuration: 36 with the lagId message while an
  // uplink carries a VLAN or an IP layer; else every member's rows removed
  // and every member gone.
  uint32_t lag_removeCfg(lagIdTable& row);
  // A systemVlan row `name` appeared with VLAN id `vid`, or went (4095).
  void updateVlanId(const char* name, uint32_t vid);
  // Member join and leave (the lagAddPort create and remove).
  uint32_t lag_addPort(lagAddPortTable& row);
  uint32_t lag_removePort(uint32_t port);
  // The member stacked on `port` (the port's layer, whichever interface of
  // it is named), or none.
  EthLagDnlink* findMember(uint32_t port) const;
  // The member after `port` in the order of the ports they stack on.
  EthLagDnlink* nextMember(uint32_t port) const;

  // --- The group

  // The member's share of the traffic in percent (largest remainder over
  // the members that are up); 0 unless the LAG and the member are up.
  uint32_t lag_getOperWeight(const EthLagDnlink& wanted);
  // 10 when a member runs at 10 Mbps, else 100 when one runs at 100, else
  // 1000 (also without members).
  uint32_t lag_portSpeed() const;
  // Picks the flood port: the up member of the lowest preference, the first
  // by interface id on a tie; none puts the group down.
  void lag_selFloodPort();
  // ETH_LCM_setCfg to `member`, or to every member.
  void lag_sendCfg(EthLagDnlink& member, bool enable);
  void lag_sendCfgAll(bool enable);
  // ETH_LCM_setPBW to every member.
  void lag_PortBandwidth(bool add, uint8_t vSwitch);
  // ETH_LCM_enablePort or ETH_LCM_disablePort to every member.
  void lag_enablePorts(bool enable);
  bool hasConnectedUplink() const;

  // --- What the interfaces, tables and tests read

  const cairn::cairn_NamedIndex_t& name() const { return lagName; }
  const LcmMac& groupMac() const { return portMac; }
  const LcmMac& routerMac() const { return rtrMac; }
  void setRouterMac(const LcmMac& mac) { rtrMac = mac; }
  EthLagDnlink* floodPortIf() const { return floodPort; }
  EthLagDnlink* macOwnerIf() const { return macOwner; }
  void forget(const EthLagDnlink& member);
  ose::PROCESS halPid() const { return l_halPid; }
  bool vlanCarried() const { return hasVlanUplinks; }
  EthLagUplink* ipCarried() const { return ipUplink; }
  bool jumbo() const { return jumboFrames; }
  lagIfCfgTable* ifCfgTable() const { return ifCfg_.get(); }
  lagIfStatusTable* ifStatusTable() const { return ifStatus_.get(); }
  lagAddPortTable* addPortTable() const { return addPort_.get(); }

  // The uplinks' bookkeeping (EthLagUplink calls it).
  void uplinkConnected(EthLagUplink& up);
  void uplinkDisconnected(EthLagUplink& up);
  // The completion of a member's stack connection.
  uint32_t lag_if_cb(EthLagDnlink& member, uint32_t result, ose::SIGNAL* request);

 private:
  bool lag_activate();
  void lag_deactivate();
  // The configuration changed: down, the members told, up again.
  void reconfigure();
  void replayAddPort();

  cairn::cairn_NamedIndex_t lagName;
  std::map<uint16_t, EthLagUplink*> vlanUplinks;  // by the VLAN's 12-bit instance
  EthLagUplink* ipUplink = nullptr;
  LcmMac portMac;       // the group MAC: the flood port's at activation, zero while inactive
  LcmMac floodPortMac;  // the current flood port's port MAC
  LcmMac rtrMac;        // the last non-zero router MAC a member reported
  bool jumboFrames = false;
  cairn::cairn_NamedIndex_t defVlan;
  EthLagDnlink* floodPort = nullptr;
  EthLagDnlink* macOwner = nullptr;
  bool hasVlanUplinks = false;
  std::set<uint32_t> pendingAddRequests;  // request ids of lagAddPort creates awaiting their connection
  bool cfgInited = false;
  bool addPortReplayed = false;

  std::unique_ptr<lagCfgTable> cfg_;
  std::unique_ptr<lagIdTable> id_;
  std::unique_ptr<lagStatusTable> status_;
  std::unique_ptr<lagIfCfgTable> ifCfg_;
  std::unique_ptr<lagIfStatusTable> ifStatus_;
  std::unique_ptr<lagAddPortTable> addPort_;
  std::unique_ptr<lagSystemVlanTable> systemVlan_;
};

// An uplink toward an IP layer or a VLAN: it reports the group's MAC, the
// group's speed and the LAG's router MAC.
class EthLagUplink : public LayerIf {
 public:
  EthLagUplink(EthLag& lag, uint16_t id, const LcmMac& routerMac);

  // Accepts as any interface does; the group's state follows once the
  // requester has its answer, so that the link state it then gets is taken.
  void lif_connRqst(ose::SIGNAL* req, ose::PROCESS sender) override;
  void lif_connStateChanged() override;
  void lif_sendLinkState() override;

  void setMacs(const LcmMac& mac, const LcmMac& routerMac) {
    lif_mac1 = mac;
    lif_mac3 = routerMac;
  }
  uint8_t peerVSwitch() const { return lif_remVSwitch; }
  LayerType peerType() const { return peerType_; }

 private:
  EthLag& lag_;
  LayerType peerType_ = LayerType(0);  // kept from the connection until it ends
  bool answering_ = false;             // inside lif_connRqst
};

// One member port.
class EthLagDnlink : public LayerIf {
 public:
  EthLagDnlink(EthLag& lag, uint16_t id);
  // Deregisters the member's rows; the group forgets it.
  ~EthLagDnlink() override;

  void LOGEVT(EvtPri priority, const char* format, ...);

  LayerIfState lif_selfTest() override;
  void lif_stateChanged() override;
  uint32_t lif_getIfStats(if_statTable& row) override;
  void lif_cairnInited(uint32_t handle) override;
  void lif_connStateChanged() override;
  void lif_rxLinkState(ose::SIGNAL* notice, ose::PROCESS sender) override;

  // Applies a lagIfCfg row (0).
  uint32_t edl_setCfg(lagIfCfgBaseTable& row);
  // Writes floodPref and weight into the member's lagIfCfg row.
  void edl_saveCfg();
  void edl_getStatus(lagIfStatusBaseTable& row);
  // Registers the member with the HAL (the flood flag when it is the flood
  // port), or removes it.
  void edl_halRegIf();
  void edl_halUnregIf();
  // Keeps the lagAddPort create to answer once the member's rows are
  // registered (answered at once when they are).
  void holdAddResponse(ose::SIGNAL* request);

  EthLag& lag() const { return lag_; }
  // The Ethernet port the member stacks on or hunts (its layer's index), 0
  // before its first stacking.
  uint32_t port() const;
  const LcmMac& portMac() const { return portMac_; }
  uint32_t speed() const { return lif_speed; }
  bool connected() const { return lif_conn == kConnected; }

  uint16_t weight = 100;
  uint8_t floodPref = 8;
  bool weightSet = false, floodPrefSet = false;
  uint16_t share = 0;
  int32_t remainder = 0;
  bool ifCfgInited = false;
  uint32_t halPort = 0;

 private:
  // Registers the member's lagIfCfg and lagIfStatus rows and replays
  // lagIfCfg.
  void edl_initMgt();
  void edl_deRegMgt();

  EthLag& lag_;
  LcmMac portMac_;
  uint32_t rowsPort_ = 0;  // the port the rows are registered under, 0 for none
  ose::SIGNAL* pendingAddResponse = nullptr;
};

// The process entry of "lag": argument 4 the instance (decimal), argument 5
// the LAG's name.
void ethLag_main(int argc, char** argv);

}  // namespace strata
