// Vipr: the IP layer of one vSwitch and vRouter, the process "ip.<vRouter>"
// of strata (layer type 4, instance the vRouter). It owns the vRouter's
// IPv4 interfaces toward the lower layers (ViprDnlink), their addresses and
// the layer's router addresses, its IP tables, and, through the factory of
// vipr_share.h, ICMP, the ARP caches, the access lists, ping, traceroute,
// VRRP, the loopback layer and the echo responder.
//
// Start-up: construction binds the layer to the agent (or runs it without
// one: faked, on platform type 3 without an agent, or while it reaches the
// management port or another IP layer); the base loop registers the
// interface tables; once they are replayed the IP tables are built,
// registered and replayed; the notice of the last replay installs the
// management vRouter's default interface (on the management port of the
// slot), follows the vRouter and vSwitch configuration, marks IP management
// initialised and brings the layer up. The agent's answer to the realm add
// registers the layer with the agent whenever it comes.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "strata/layer/layer.h"
#include "strata/vipr/vipr_dnlink.h"
#include "strata/vipr/vipr_download.h"
#include "strata/vipr/vipr_nat.h"
#include "strata/vipr/vipr_policy.h"
#include "strata/vipr/vipr_route.h"
#include "strata/vipr/vipr_share.h"
#include "strata/vipr/vipr_uplink.h"
#include "strata/vipr/vipr_stats.h"

namespace strata {

class ipCfgTable;
class ipStatusTable;
class ipCtrsTable;
class ipDosAttackCtrsTable;
class ipIfAddTable;
class ipIfCfgTable;
class ipIfStatusTable;
class ipIfAddrTable;
class ipResolverTable;
class ViprPendingTable;

// A router address: a host address of the layer on no interface.
struct IpRtrAddr {
  uint32_t address = 0;
  bool ownedByOther = false;
};

// An interface or address request that waits for its stacking: the address
// to add once the interface exists (none for a plain interface) and the
// management request.
struct ViprAddrOrIntfRequest {
  std::optional<IpIfAddr> address;
  ose::SIGNAL* request = nullptr;
};

// The process's label in the debug lines: its name, with its id when both
// fit in 59 characters.
std::string viprProcessLabel();

class Vipr : public Layer {
 public:
  // The initial packet credit the layer grants the agent.
  static constexpr uint32_t kAgentCredit = 120;
  // Packet buffers beyond the packets per yield that the pool gets at once.
  static constexpr uint32_t kExtraPdus = 26;
  // The retry period of the system-ping registration, ms.
  static constexpr ose::OSTIME kSysPingRetry = 5000;

  Vipr(uint8_t vSwitch, uint8_t vRouter);
  ~Vipr() override;

  // As Layer::LOGEVT, raised as the IP layer's events.
  void LOGEVT(EvtPri priority, const char* format, ...);

  // --- Layer hooks

  void l_subscribeHal(const char* path) override;
  void l_initHal() override;
  void l_initMgt() override;
  int l_cairnInited(ose::SIGNAL* sig, ose::PROCESS sender) override;
  int l_rxCtl(ose::SIGNAL** sig) override;
  LayerState l_selfTest() override;
  std::unique_ptr<LayerIf> l_newIf(LayerIfId id) override;
  LayerIf* l_findIfConn(LayerIfIndex lower) const override;
  void l_evtMgrAttached() override { v_vrrp->vrrp_handleEvtMgrAttached(); }
  void l_evtMgrDied() override {
    l_evtMgrPid = 0;
    v_vrrp->vrrp_handleEvtMgrDied();
  }
  void l_tandemAttached() override { v_vrrp->vrrp_handleTandemAttached(); }
  void l_tandemDied() override {
    l_tandemPid = 0;
    v_vrrp->vrrp_handleTandemDied();
  }
  void l_tandemServiceRemoved() override { v_vrrp->vrrp_handleTandemDied(); }

  // --- Interfaces and addresses (results: the management codes)

  // Stacks an interface over `lower`, for `table` (ipIfAdd without an
  // address, ipIfAddr with one).
  uint32_t vipr_addIf(uint32_t lower, const std::optional<IpIfAddr>& address, ViprPendingTable& pending);
  uint32_t vipr_rmIf(uint32_t lower, bool force);
  uint32_t vipr_valIfAddr(const IpIfAddr& record, cairn::em_Table& table) const;
  uint32_t vipr_addIfAddr(ipIfAddrTable& row);
  uint32_t vipr_setIfAddr(ipIfAddrTable& row);
  uint32_t vipr_finalizeIfAddr(const IpIfAddr& record, ViprDnlink& lif);
  // The layer's results (ViprResult).
  uint32_t vipr_rmIfAddr(uint32_t address);
  bool vipr_rmIfAddrs(uint32_t ifIndex);
  uint32_t vipr_rmRtrAddr(uint32_t address);

  // --- Lookups (downlinks by id, addresses in list order; the first wins)

  ViprDnlink* vipr_findIfAddr(uint32_t address, const IpIfAddr** record = nullptr) const;
  ViprDnlink* vipr_findIfSubnet(uint32_t address, uint32_t mask, const IpIfAddr** record = nullptr,
                                std::optional<LayerId> skip = std::nullopt) const;
  ViprDnlink* vipr_matchIfAddr(uint32_t address, const IpIfAddr** record = nullptr) const;
  ViprDnlink* vipr_locSubnet(uint32_t address) const;
  ViprDnlink* vipr_locDirBcast(uint32_t address, const IpIfAddr** record = nullptr) const;
  ViprDnlink* vipr_matchVrrpAddr(uint32_t address) const;
  // The interface whose own MAC `mac` (6 bytes) is, and the one with a
  // virtual router of that MAC.
  ViprDnlink* vipr_locMac(const uint8_t* mac) const;
  ViprDnlink* vipr_rtrMac(const uint8_t* mac) const;
  const IpRtrAddr* vipr_myRtrAddr(uint32_t address) const;
  bool vipr_addrValidForIf(uint32_t address, uint32_t lower) const;
  // The smallest address of the interface over `lower` above `address` (0:
  // none).
  uint32_t vipr_getNextIfAddr(uint32_t lower, uint32_t address) const;
  // Over the downlinks that are not toward the virtual-services layer: the
  // record of `address` (the last one visited), or of the smallest address
  // above it, with its downlink's own ifIndex; false (outputs unchanged)
  // when there is none.
  bool vipr_getIpAddr(uint32_t address, IpIfAddr& record, uint32_t& ifIndex) const;
  bool vipr_getNextIpAddr(uint32_t address, IpIfAddr& record, uint32_t& ifIndex) const;
  uint32_t vipr_numIfAddrs(uint32_t ifIndex) const;

  uint32_t vipr_numEthMgmtIntf() const;
  uint32_t vipr_numIrIntf() const;
  uint32_t vipr_numEthNpIntf() const;
  // Recounts the management-port and IP-over-IP interfaces and decides
  // whether the layer wants the agent.
  void vipr_checkIntfTypes();
  bool vipr_ifCnfmRequired(uint32_t lower) const;

  // Every downlink, in id order.
  template <class Visit>
  void forEachDnlink(Visit visit) const {
    for (auto& [id, lif] : l_dns) visit(static_cast<ViprDnlink&>(*lif));
  }

  // --- The objects of the second share, the agent, and the state

  ViprShareFactory& share() const { return v_share; }
  AclTbl& aclTbl() const { return *v_aclTbl; }
  Vrrp& vrrp() const { return *v_vrrp; }
  SessionTbl& pingTbl() const { return *v_pingTbl; }
  SessionTbl& traceRtTbl() const { return *v_traceRtTbl; }
  // The dispatcher and name-service client of the process, which the
  // loopback layer shares.
  utils::Dispatcher* dispatcher() const { return l_dispatcher; }
  utils::EZNS* ezns() const { return l_ezns; }
  // The ARP settings new caches copy (the ip_arp_settings row).
  ArpSettings& arpSettings() { return v_arpSettings; }
  // A waited agent request was ended by the agent's death notice, which
  // the wait consumed: the layer's detach from the agent, once.
  void vipr_halDied();
  ose::PROCESS halPid() const { return l_halPid; }
  ose::PROCESS policyPid() const { return v_policyPid; }
  bool halRegistered() const { return l_halRegistered; }
  bool halWanted() const { return l_halWanted != 0; }
  bool halFaked() const { return v_halFaked; }
  uint32_t platformType() const { return v_platform; }
  bool ipMgmtInited() const { return v_ipMgmtInited; }
  uint8_t forwardingEnabled() const { return v_fwdEnabled; }
  uint32_t mgmtIntfCount() const { return v_mgmtIntfs; }
  uint32_t irIntfCount() const { return v_irIntfs; }
  ose::PROCESS mgmtPortPid() const { return v_mgmtPortPid; }
  void setMgmtPortPid(ose::PROCESS pid) { v_mgmtPortPid = pid; }
  const std::map<uint32_t, ViprAddrOrIntfRequest>& pendingRequests() const { return v_requests; }
  std::map<uint32_t, ViprAddrOrIntfRequest>& pendingRequests() { return v_requests; }

  ipIfAddTable* ipIfAdd() const { return v_ipIfAdd.get(); }
  ipIfCfgTable* ipIfCfg() const { return v_ipIfCfg.get(); }
  ipIfStatusTable* ipIfStatus() const { return v_ipIfStatus.get(); }
  ipIfAddrTable* ipIfAddr() const { return v_ipIfAddr.get(); }
  if_cfgBaseTable* ifCfgClient(LayerType lower) const {
    return lower == kVlan ? v_vlanCfg.get() : lower == kLag ? v_lagCfg.get() : nullptr;
  }

  // The completion of a stack request of vipr_addIf (`request` none: the
  // default stack): 0 when the interface is to wait for its configuration.
  uint32_t vipr_if_cb(uint32_t result, ose::SIGNAL* request);
  // The default interface of the management vRouter, over the management
  // port of the slot.
  void vipr_initDefStack();
  void vipr_RegisterSystemPing();
  // The policy service was found in `pid`.
  void vipr_policyFound(ose::PROCESS pid);
  // Replays the access-list bindings of the interface over `lower`, which
  // came after the lists' replay.
  void vipr_replayIfAcl(uint32_t lower);

  // --- The packet path (packets received, forwarded, delivered)

  // The packet credit batch, toward the agent, the management port and from
  // the socket layer.
  static constexpr uint32_t kCreditBatch = 20;
  // Every packet signal of the process: the credits of its source, the
  // interface an agent packet is for, then the interface's receive. True
  // for a packet (always taken), false for any other signal.
  bool l_rxPdu(ose::SIGNAL** pdu) override;
  // The forwarding decision for a packet received on `lif`: taken.
  bool l_rxDnlinkPdu(LayerIf* in, ose::SIGNAL** pdu) override;
  // The TTL of a packet to forward out of `out`: true when it expired (the
  // packet is then freed).
  bool vipr_sendChecks(ViprDnlink& out, ose::SIGNAL** pdu);
  // A packet whose TTL ran out: counted, traced, answered with a time
  // exceeded, freed.
  void vipr_ttlExpired(ose::SIGNAL** pdu);
  // Local delivery of a packet received on `lif`: whether it was passed on.
  bool vipr_rxIntPdu(ViprDnlink& lif, ose::SIGNAL** pdu);
  // A packet token of the socket layer (the caller frees it).
  void vipr_handleUpLinkToken(ose::SIGNAL* token);
  // The Internet checksum of `count` 16-bit words at `words`: 0 over a
  // header whose checksum is right.
  static uint16_t vipr_cksum(const uint8_t* words, size_t count);
  // The packet went up through the uplink: one more outstanding.
  void vipr_countUp() { ++v_upOutstanding; }

  uint32_t agentRxCount() const { return v_agentRxCount; }
  uint32_t mgmtRxCount() const { return v_mgmtRxCount; }
  uint32_t upOutstanding() const { return v_upOutstanding; }
  Icmp& icmp() const { return *v_icmp; }
  ViprUplink& uplink() const { return *v_uplink; }

  // --- The send path (locally originated packets, source addresses)

  // Sends a packet of the upper layer: true when sent or queued, false when
  // not (the caller frees it).
  bool vipr_sendPdu(ose::SIGNAL** pdu);
  // The route of a locally originated packet: +12 and +8 filled, 0; 2 when
  // there is none.
  uint32_t vipr_fwdLookup(ose::SIGNAL* pdu, uint32_t requestedNextHop);
  // The source address toward `dst`, 0 when none.
  uint32_t vipr_saLookup(uint32_t dst);
  // Answers a source-address request (kept: sent back).
  bool vipr_rxSaLookup(ose::SIGNAL** request, ose::PROCESS sender);

  // --- Routes

  // The layer's route table (null only while the layer is destroyed).
  ViprRtTbl* rtTbl() const { return v_rtTbl.get(); }
  // The layer's policy routes.
  ViprPolRtTbl& polRtTbl() const { return *v_polRtTbl; }
  // Adds a router address with its host route: kViprOk, kViprInvalid
  // (a loopback, multicast or reserved address), kViprPresent (a router or
  // interface address already).
  uint32_t vipr_addRtrAddr(const IpRtrAddr& record);

  // --- Statistics and configuration (results: the management codes)

  ViprCounters& counters() { return v_ctrs; }
  uint32_t defaultTtl() const { return v_defaultTtl; }
  uint8_t forwardingConfigured() const { return v_fwdConfigured; }
  uint8_t echoAdminState() const { return v_echoAdmin; }
  uint32_t echoReceivePort() const { return v_echoPort; }
  // Applies an ipCfg create or modify: 0, 1 (the confirmation asked) or 35.
  uint32_t vipr_setIpCfg(ipCfgTable& row);
  uint32_t vipr_getIpStatus(ipStatusTable& row);
  // A read of ipCtrs or ipDosAttackCtrs (ViprHalRequest kinds) for the
  // management request `request`: 3 when it waits for the agent (the
  // caller keeps the request for the layer), 0 when answered at once (no
  // agent: the software counters alone), 36 when the agent was not asked.
  uint32_t vipr_askIpStats(uint8_t kind, ose::SIGNAL* request);
  // The agent's statistics reply (none: no agent figures) into the totals
  // or the DoS counters and their row: 0, or 37 for a failed reply.
  uint32_t vipr_updateIpStats(const ose::SIGNAL* reply);
  uint32_t vipr_updateIpDosAttackStats(const ose::SIGNAL* reply);
  void vipr_setIpCtrs();
  void vipr_setIpDosAttackCtrs();
  uint32_t l_getIfStats(if_statTable& row) override;

  // --- NAT ranges, application ARP entries, VRRP hooks

  // The two NAT signals (the request is the caller's), taken only from the
  // downlink's peer.
  void vipr_addNatRange(ose::SIGNAL* request, ose::PROCESS sender);
  void vipr_rmNatRange(ose::SIGNAL* request, ose::PROCESS sender);
  bool vipr_withinNatRange(uint32_t address) const;
  const std::map<IpNatRangeId, IpNatRange>& natRanges() const { return v_natRanges; }
  // 0xf1c: true when the buffer went back to the sender.
  bool handle_app_arp(ose::SIGNAL** request, ose::PROCESS sender);
  void handle_app_arp_attach(ose::PROCESS ended);
  // 0 done, -1 failed.
  int32_t vipr_addAppArpEntry(uint32_t address, uint32_t lower, ose::PROCESS process, uint32_t destination,
                              uint32_t source);
  int32_t vipr_deleteAppArpEntry(uint32_t address, ose::PROCESS process);
  void vipr_updateAppArpEntry();
  const std::map<AppArpId, AppArpEntry>& appArpEntries() const { return v_appArps; }
  uint32_t vipr_vrrpRouterState(uint8_t routerId, uint32_t lower, uint8_t state);
  uint32_t vipr_vrrpAddressUpdate(uint32_t lower, const uint8_t* virtualMac, const std::vector<uint32_t>& added,
                                  const std::vector<uint32_t>& removed);
  uint32_t vipr_vrrpIcmpState(uint8_t routerId, uint32_t lower, bool flag);
  void vipr_vrrpIfUp(uint32_t lower) { v_vrrp->vrrp_handleIfUp(lower); }
  void vipr_vrrpIfDown(uint32_t lower) { v_vrrp->vrrp_handleIfDown(lower); }
  void vipr_vrrpIfDeleted(uint32_t lower) { v_vrrp->vrrp_handleIfDeleted(lower); }
  bool vipr_vrrpIsIfUp(uint32_t lower) const;
  // The event manager and the tandem service as the layer found them (0:
  // none), for VRRP's monitor.
  ose::PROCESS evtMgrPid() const { return l_evtMgrPid; }
  ose::PROCESS tandemPid() const { return l_tandemPid; }
  void vipr_sendGratuitousArpVIP(uint8_t routerId, uint8_t state, ViprDnlink& lif);
  void vipr_sendGratuitousArpVIP();
  void vipr_updateRedirectTraffic();
  uint32_t redirectTraffic() const { return v_redirectTraffic; }
  void setRedirectTraffic(uint32_t address) { v_redirectTraffic = address; }
  // The vRouter's (or vSwitch's) admin state: disabled takes every
  // interface and the layer down; enabled brings the interfaces up and
  // tests the layer again.
  void vipr_setAdminState(bool enabled);

  // --- The routing daemon

  void vipr_gatedWakeUp();
  // Whether the daemon was found (the purge then sent).
  bool vipr_gatedPurge();
  // Asks the daemon for a route to `destination`, waiting at most 500 ms:
  // true with the next hop and the lower layer's ifIndex when it named one.
  bool vipr_gatedQueryRt(uint32_t destination, uint32_t& nextHop, uint32_t& ifIndex);
  ose::PROCESS gatedPid() const { return v_gatedPid; }
  ose::PROCESS gatedQueryPid() const { return v_gatedQueryPid; }
  uint32_t wakeUpState() const { return v_wakeUpState; }

  // --- The agent's replies and the policy requests

  // Keeps the callback of a tagged rule request: its tag (never 0). A
  // request that could not be sent gives it back: the callback's argument
  // (0 when the tag is unknown).
  uint32_t vipr_addPolicyCallback(const ViprPolicyCallback& callback);
  uint32_t vipr_cancelPolicyCallback(uint32_t tag);
  bool policyCallbackPending(uint32_t tag) const { return v_policyCallbacks.count(tag) != 0; }
  ViprPolicyDownload& policyDownload() { return v_download; }
  // The hit count of the agent's rule `handle` (read with `flag`), waiting
  // for the answer: false when the agent did not give it (the layer stops
  // when the agent died meanwhile).
  bool vipr_queryRuleHits(uint32_t handle, uint64_t& hits, uint8_t flag = 0);
  // Answers the operation of the ended download (result 0 or 36) and
  // leaves the download context idle.
  void vipr_endDownload(cairn::cairn_err result);
  // The table object of the second share `which`, or none.
  cairn::em_Table* shareTable(ShareTable which) const;
  // The system-level ping table of the layer's vRouter (`web`: of the web
  // pages), or none before its registration.
  cairn::em_Table* systemPingTable(bool web) const { return web ? v_systemWebPing.get() : v_systemPing.get(); }
  const std::map<uint32_t, ViprHalRequest>& pendingHalRequests() const { return v_halRequests; }

 private:
  friend struct ViprTestAccess;

  void vipr_bindHal();
  void vipr_initIp();
  void vipr_subscribePolicy();
  void vipr_registerPolicy();
  // The agent's answer to the realm add.
  void vipr_realmAdded(ose::SIGNAL* reply);
  // Handles an IP-layer control signal (0xf01-0xfff): whether it was kept.
  bool vipr_rxIpCtl(ose::SIGNAL** sig, ose::PROCESS sender);
  bool vipr_rxAclTmo(ose::SIGNAL** sig);
  // A protocol's registration with the uplink `dest`.
  void vipr_rxProtoReg(ose::SIGNAL* sig, uint32_t dest, uint32_t source);
  // The other signals of the process: nullopt when the number is none of
  // them, else whether the signal was kept.
  std::optional<bool> vipr_rxGen(ose::SIGNAL** sig, ose::PROCESS sender);
  // The downlink that an interface's control signal addresses, or none.
  ViprDnlink* vipr_ctlDnlink(ose::SIGNAL* sig) const;
  // The management-port index of the slot (0 without the environment).
  uint32_t vipr_mgmtPortIndex() const;

  // The control signals of the routing daemon, the NAT ranges and
  // application ARP; the agent's replies and the daemon's wake-up
  // acknowledgement: nullopt when the number is none of them, else whether
  // the signal was kept.
  std::optional<bool> vipr_rxServiceCtl(ose::SIGNAL** sig, ose::PROCESS sender);
  std::optional<bool> vipr_rxReply(ose::SIGNAL** sig, ose::PROCESS sender);
  // The daemon's requests (the request is the caller's unless kept).
  bool vipr_ifRqst(ose::SIGNAL** request, ose::PROCESS sender);
  bool vipr_addrRqst(ose::SIGNAL** request, ose::PROCESS sender);
  bool vipr_setRts(ose::SIGNAL** request, ose::PROCESS sender);
  bool vipr_gblRqst(ose::SIGNAL** request, ose::PROCESS sender);
  void vipr_purgeRsp(ose::PROCESS sender);
  void vipr_wakeUpAcked(ose::PROCESS sender);
  // Finds the daemon (attaching `detach` to it) into `pid`: whether known.
  bool vipr_findGated(ose::PROCESS& pid, ose::SIGSELECT detach);
  // Waits for `requester`'s next chunk request `next`, serving the
  // daemon's other requests `served` meanwhile: the request, or none when
  // the exchange ends.
  ose::SIGNAL* vipr_awaitNextChunk(ose::PROCESS requester, ose::SIGSELECT next, bool servesAddresses);
  void handle_hal_addIfRsp(ose::SIGNAL* reply);
  void handle_hal_globalIpRsp(ose::SIGNAL* reply);
  void handle_hal_policyAddRsp(ose::SIGNAL* reply);
  void handle_hal_policyRmRsp(ose::SIGNAL* reply);
  void handle_hal_policyDownloadRsp(ose::SIGNAL* reply);
  void handle_hal_policyQueryStatsRsp(ose::SIGNAL* reply);

  std::list<IpRtrAddr> v_rtrAddrs;
  uint32_t v_defaultTtl = 64;
  uint8_t v_fwdEnabled;
  uint8_t v_fwdConfigured;
  uint32_t v_mgmtIntfs = 0;
  uint32_t v_irIntfs = 0;
  ArpSettings v_arpSettings;
  bool v_halFaked = false;
  bool v_halDied = false;
  uint32_t v_platform = 0;
  bool v_ipMgmtInited = false;
  bool v_policyRegistered = false;
  ose::PROCESS v_policyPid = 0;
  ose::PROCESS v_mgmtPortPid = 0;
  std::map<uint32_t, ViprAddrOrIntfRequest> v_requests;  // by request id

  ViprShareFactory& v_share;
  std::unique_ptr<Icmp> v_icmp;
  std::unique_ptr<Vrrp> v_vrrp;
  std::unique_ptr<AclTbl> v_aclTbl;
  std::unique_ptr<SessionTbl> v_pingTbl;
  std::unique_ptr<SessionTbl> v_traceRtTbl;
  std::unique_ptr<Loopback> v_loopback;
  std::unique_ptr<EchoResponder> v_echo;

  // The IP tables, in the order they are built.
  std::unique_ptr<ipCfgTable> v_ipCfg;
  std::unique_ptr<ipStatusTable> v_ipStatus;
  std::unique_ptr<ipCtrsTable> v_ipCtrs;
  std::unique_ptr<ipDosAttackCtrsTable> v_ipDos;
  std::unique_ptr<ipIfAddTable> v_ipIfAdd;
  std::unique_ptr<ipIfCfgTable> v_ipIfCfg;
  std::unique_ptr<ipIfStatusTable> v_ipIfStatus;
  std::unique_ptr<ipIfAddrTable> v_ipIfAddr;
  std::unique_ptr<RedirectTrafficTable> v_redirect;
  std::map<ShareTable, std::unique_ptr<cairn::em_Table>> v_shareTables;
  std::unique_ptr<if_cfgBaseTable> v_vlanCfg, v_lagCfg;
  std::unique_ptr<ipResolverTable> v_resolver;
  std::unique_ptr<cairn::em_Table> v_systemPing, v_systemWebPing;
  bool v_sysPingRetrying = false;  // a retry timer is running

  // The packet paths.
  ViprUplink* v_uplink = nullptr;  // the one in l_ups
  uint32_t v_agentRxCount = 1;     // agent packets not yet credited back
  uint32_t v_mgmtRxCount = 1;      // management-port packets not yet credited back
  uint32_t v_upOutstanding = 0;    // packets up, not yet acknowledged by a token
  uint16_t v_ipIdent = 1;          // of the packets the layer originates
  // The credits of Algorithm-1 accounting for one source, and their return.
  void vipr_countCredit(ose::SIGNAL* pdu, ose::PROCESS sender);
  void vipr_returnAgentCredit();
  void vipr_returnMgmtCredit();
  // The interface an agent packet without one is for, or none.
  ViprDnlink* vipr_halPduIf(ose::SIGNAL* pdu);
  // Forwards by a policy route: true when sent (else the caller frees the
  // packet).
  bool vipr_policyForward(const ViprPolRt& route, ose::SIGNAL** pdu, uint32_t src, uint32_t dst);
  // The forwarding trace of a failed send on `out` (the interface state).
  void vipr_traceSendFailed(ViprDnlink& out, uint32_t src, uint32_t dst, uint32_t nextHop);
  // Whether the agent routes the layer's own packets.
  bool vipr_routesByHal() const;
  // The agent's route toward `key` (ifIndex 0: it has none): false when the
  // query failed.
  bool vipr_halQuery(uint32_t key, uint32_t& nextHop, uint32_t& ifIndex);
  // The up interface that owns `key` or whose subnet broadcast it is.
  ViprDnlink* vipr_localTarget(uint32_t key) const;
  // Whether `dst` is an address of the layer by its route (the host route).
  bool vipr_ownRoute(uint32_t dst) const;

  std::unique_ptr<ViprRtTbl> v_rtTbl;
  std::unique_ptr<ViprPolRtTbl> v_polRtTbl;

  // Statistics, configuration, NAT ranges, application ARP, the routing
  // daemon and the agent's replies.
  ViprCounters v_ctrs;
  uint8_t v_echoAdmin = 0;
  uint32_t v_echoPort = 7;
  std::map<uint32_t, ViprHalRequest> v_halRequests;  // by the agent's tag
  std::map<IpNatRangeId, IpNatRange> v_natRanges;
  std::map<AppArpId, AppArpEntry> v_appArps;
  uint32_t v_redirectTraffic = 0;
  ose::PROCESS v_gatedPid = 0;
  ose::PROCESS v_gatedQueryPid = 0;
  uint32_t v_wakeUpState = 0;
  std::map<uint32_t, ViprPolicyCallback> v_policyCallbacks;  // by tag
  uint32_t v_lastPolicyTag = 0;
  ViprPolicyDownload v_download;
};

// The socket layer's TCP checksum of the IP packet at `ip` (over the
// pseudo-header and the segment, the checksum field taken as zero), which
// the module installs with the socket layer; without it TCP segments keep
// the checksum their sender wrote.
using SockTcpCksum = uint16_t (*)(const uint8_t* ip);
void viprInstallTcpCksum(SockTcpCksum checksum);

// The process entry of "ip": the layer of the process's vSwitch and vRouter.
void vipr_main(int argc, char** argv);

}  // namespace strata
