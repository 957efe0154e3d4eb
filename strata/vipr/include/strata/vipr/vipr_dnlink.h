// ViprDnlink: the IP layer's interface toward one lower layer: an Ethernet
// port, a LAG or a VLAN (through the network-processor agent), the
// management port, another IP layer, the loopback layer or the
// virtual-services layer (the top four bits of its remote ifIndex tell
// which). It carries the link's IP addresses, its ARP cache, its access
// lists, its virtual routers and its registration with the agent.
//
// Its state: uninitialized until its ipIfCfg rows have been replayed; then
// up; the self test moves it between down (no address, or the lower layer
// down) and up; the first address brings it up, the removal of the last one
// takes it down (not on a virtual-services interface).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>

#include "strata/layer/layer_if.h"
#include "strata/vipr/vipr_share.h"
#include "loadmod/event.h"

namespace strata {

class Vipr;
class ip_if_acl_cfgTable;

// An interface address (20 bytes where it travels): address, mask, the
// redirect selector, the agent's rule handle of its redirect rule (0:
// none), and flags.
struct IpIfAddr {
  static constexpr uint32_t kOwnedByOther = 1u << 31;  // a virtual service or virtual router owns it
  static constexpr uint32_t kRedirect = 1u << 30;      // the row's redirectTraffic
  static constexpr uint32_t kStandby = 1u << 29;
  uint32_t address = 0;
  uint32_t mask = 0;
  uint8_t selector = 0;
  uint32_t handle = 0;
  uint32_t flags = 0;
  bool inSubnet(uint32_t other) const { return (other & mask) == (address & mask); }
};

// A virtual router of the interface.
struct IpVrrpEntry {
  struct Address {
    uint32_t address;
    uint8_t mac[6];
  };
  static constexpr uint8_t kNone = 0, kBackup = 1, kMaster = 2;
  std::list<Address> addresses;
  uint8_t id = 0;
  uint8_t state = kBackup;
  bool icmp = false;  // its addresses are also host addresses of the interface
};

// The layer's 32-bit results of its address and policy operations.
enum ViprResult : uint32_t {
  kViprOk = 0,
  kViprNotFound = 0x20000,
  kViprPresent = 0x30000,
  kViprInvalid = 0x40000,
  kViprRefused = 0x50000,
};

class ViprDnlink : public LayerIf {
 public:
  ViprDnlink(Vipr& layer, uint16_t id);
  ~ViprDnlink() override;

  // As LayerIf::LOGEVT, raised as the IP layer's events.
  void LOGEVT(EvtPri priority, const char* format, ...);

  // --- Management rows and state

  void lif_cairnInited(uint32_t handle) override;
  LayerIfState lif_selfTest() override;
  void lif_stateChanged() override;
  void lif_connRqst(ose::SIGNAL* req, ose::PROCESS sender) override;
  bool lif_disconnect(ose::SIGNAL* notice, ose::PROCESS sender) override;
  using LayerIf::lif_disconnect;
  void lif_hunt(ose::SIGNAL* hunt, ose::PROCESS sender) override;
  void lif_setIfCfg(int mode, int linkTrap, int promisc, const char* alias, int evtFilt, int pktTrace, bool save,
                    int mtu) override;
  uint32_t lif_getIfStats(if_statTable& row) override;
  // Registers the interface's ipIfCfg and ipIfStatus rows and asks for the
  // replay of its ipIfCfg rows.
  void vdl_initMgt();
  // The ipIfStatus row: 0.
  uint32_t vdl_getStatus(ipIfStatusBaseTable& row) const;
  // The key of the interface's rows: its remote ifIndex, the lower half
  // cleared when the lower layer is another IP layer.
  uint32_t vdl_rowKey() const;
  // The type of the lower layer (0 while disconnected).
  LayerType vdl_lowerType() const { return LayerType(lif_remIfIndex().layerType()); }
  // Holds the management request that waits for this interface's
  // configuration (relinquished).
  void vdl_holdRequest(ose::SIGNAL* request) { v_pending = request; }

  // --- The agent

  // Registers the interface (1), or not (0); the management port gets no
  // handle.
  uint32_t vdl_halRegIf();
  uint32_t vdl_halDeregIf();
  // The agent's answer to the interface add: a refusal has the next self
  // test register it again.
  // The agent's answer to the interface's add: a refusal leaves no handle,
  // so that the next self test registers the interface again.
  void vdl_halAddAnswered(bool refused) {
    v_halRetry = refused;
    if (refused) v_handle = 0;
  }
  // The agent's handle of the redirect rule of `address`.
  void vdl_setRuleHandle(uint32_t address, uint32_t handle);
  // The MAC address the lower layer reports for IP use.
  const uint8_t* vdl_ipMac() const { return lif_mac3.octets; }
  // Installs the redirect rule of `address` in the agent's policy table:
  // kViprOk, or kViprRefused.
  uint32_t vdl_addHalIpRedirectRule(uint32_t address, uint8_t selector, uint16_t priority);
  uint32_t vdl_rmHalIPRule(uint32_t handle);
  // The redirect rule of every address.
  void vdl_addPoliciesToHal();

  // --- Addresses

  // Appends a copy of `record` (nothing with `skip`); with `notify` the
  // interface comes up. kViprOk.
  uint32_t vdl_addIfAddr(const IpIfAddr& record, bool skip, bool notify);
  // Removes the first record of `address` with its rule: kViprOk, or
  // kViprNotFound; with `notify` the last address takes the interface
  // down.
  uint32_t vdl_rmIfAddr(uint32_t address, bool notify);
  // Installs the platform's address once: whether it did.
  bool vdl_useEEpromIpAddr();

  bool vdl_myIfAddr(uint32_t address) const { return vdl_findIfAddr(address) != nullptr; }
  const IpIfAddr* vdl_findIfAddr(uint32_t address) const;
  const IpIfAddr* vdl_findIfSubnet(uint32_t address, uint32_t mask) const;
  // The address of the first record whose subnet holds `address` (0: none).
  uint32_t vdl_locSubnet(uint32_t address, const IpIfAddr** record = nullptr) const;
  const IpIfAddr* vdl_locDirBcast(uint32_t address) const;
  const std::list<IpIfAddr>& vdl_addresses() const { return v_addrs; }

  // --- Addresses pushed by the virtual-services layer (the signal is the
  // caller's: freed after)

  void vdl_setPolRts(ose::SIGNAL* sig, ose::PROCESS sender);
  void vdl_rmPolRts(ose::SIGNAL* sig, ose::PROCESS sender);
  void vdl_changePolRts(ose::SIGNAL* sig, ose::PROCESS sender);
  size_t vdl_policyCount() const { return v_policies.size(); }
  // Whether a push came from the interface's peer.
  bool vdl_fromPeer(ose::SIGNAL* sig, ose::PROCESS sender) const;
  // The host addresses first to last (a NAT range) added, each unless
  // present, or removed; the interface follows once.
  void vdl_addHosts(uint32_t first, uint32_t last);
  void vdl_rmHosts(uint32_t first, uint32_t last);

  // --- Virtual routers

  uint32_t vdl_updateVrrpState(uint8_t id, uint8_t state);
  uint32_t vdl_addVrrpAddr(uint32_t address, uint8_t id, const uint8_t* mac);
  uint32_t vdl_rmVrrpAddr(uint32_t address, uint8_t id);
  uint32_t vdl_vrrpIcmpChange(uint8_t id, bool on);
  // The MAC of the virtual-router address `address`, or none.
  const uint8_t* vdl_myVrrpAddr(uint32_t address) const;
  uint8_t vdl_getVrrpState(uint8_t id) const;
  const std::list<IpVrrpEntry>& vdl_routers() const { return v_vrrp; }
  // Announces the addresses of `holder` that lie in this interface's
  // subnets: with the interface's own MAC (state 0), the virtual router
  // `id`'s (state 2, only the addresses it covers), or not at all (1).
  void vdl_sendGratuitousArpVIP(uint8_t id, uint8_t state, const ViprDnlink& holder);
  // The MAC of the first router address in the subnet of (address, mask),
  // with its router.
  const uint8_t* vdl_findVrrpEntry(uint32_t address, uint32_t mask, const IpVrrpEntry** entry) const;

  // --- ARP

  // Whether to answer an ARP request for `target` from `sender`; `mac`
  // gets the MAC to answer with when not the interface's own.
  bool vdl_arpReply(uint32_t target, uint32_t sender, const uint8_t** mac) const;
  // The ARP timer: the cache's.
  bool vdl_arpTmo(ose::SIGNAL** sig) { return v_arp->arp_rxTmo(sig); }

  // --- Access lists (results of the management codes, with the row's
  // messages and flags)

  // Binds the list the row names (made when it does not exist) in the
  // row's direction, taking an earlier list away first: 0, 3 (answered
  // when the download ends), or a refusal.
  uint32_t vdl_setIfAcl(ip_if_acl_cfgTable& row, bool create);
  uint32_t vdl_rmIfAcl(ip_if_acl_cfgTable& row);
  // Takes the lists away before the interface is removed: 0 there were
  // none, 1 done, 2 waiting for the download (the ipIfAdd request being
  // served waits with it), 3 refused while another download runs.
  uint32_t vdl_rmAclGroups(bool force);
  // The list of a direction.
  Acl*& vdl_aclSlot(bool inbound) { return inbound ? v_aclIn : v_aclOut; }
  // Whether the lower layer is the management port.
  bool vdl_isMgmtPort() const { return vdl_lowerType() == kEthMgmt; }

  // --- Packets

  // A packet from the lower layer or the agent: ARP to the cache, IP to the
  // receive checks; always taken.
  bool lif_rxPdu(ose::SIGNAL** pdu) override;
  // The receive checks of a packet from a lower-layer process, and of one
  // from the agent; each ends in the forwarding decision or frees it.
  void vdl_rxIpFromCp(ose::SIGNAL** pdu);
  void vdl_rxIpFromHal(ose::SIGNAL** pdu);
  // Options are not supported: asks for a parameter problem about the
  // packet; always false.
  bool vdl_doOptions(ose::SIGNAL* pdu);
  // The management port's access filter: true when the packet is to be
  // dropped.
  bool vdl_filterPdu(ose::SIGNAL* pdu, uint32_t src, uint32_t dst, bool inbound);
  // Builds the link header, resolves `nextHop` and transmits: true when
  // transmitted, queued or released; false when refused (the caller frees
  // the packet).
  bool vdl_sendPdu(ose::SIGNAL** pdu, uint32_t src, uint32_t dst, uint32_t nextHop);
  // The last step toward the agent or the lower-layer process: true when
  // sent (the packet is gone).
  bool lif_txPdu(ose::SIGNAL** pdu) override;
  // A locally originated packet to the agent: true when sent.
  bool vdl_sendHalPdu(ose::SIGNAL** pdu, uint32_t dst);
  // The source MAC of the interface's frames: the lower layer's address for
  // IP, or its link address on the management port.
  const LcmMac& vdl_sourceMac() const { return vdl_isMgmtPort() ? lif_mac1 : lif_mac3; }
  // Whether the lower layer takes Ethernet frames.
  bool vdl_etherLower() const { return (lif_connFlags & kLifEtherPeer) != 0; }

  Vipr& vdl_layer() const { return v_ipLayer; }
  uint32_t vdl_halHandle() const { return v_handle; }
  bool vdl_configured() const { return v_configured; }
  ArpCache& vdl_arp() const { return *v_arp; }

 private:
  Vipr& v_ipLayer;
  IpVrrpEntry* vdl_vrrp(uint8_t id);
  // Adds a host address of a virtual router: kViprPresent when present.
  uint32_t vdl_addVrrpHost(uint32_t address);
  // Whether a push is the peer's and holds what its count says (entries of
  // `entryBytes` from +24; `counted`: the count at +20, else one): its
  // count in *count; otherwise `bad` is raised.
  bool vdl_pushIsSound(ose::SIGNAL* sig, ose::PROCESS sender, size_t entryBytes, bool counted,
                       const loadmod::EventRecord& bad, uint32_t* count);
  // Wakes the routing daemon and follows the interface's addresses and
  // state with the redirect-traffic address, the announcements of the
  // virtual-services addresses and the application ARP entries.
  void vdl_addressesChanged();
  // Answers the request that waited for the interface's configuration.
  void vdl_answerPending();
  void vdl_raiseBadAddIf();
  // The pushed entry at `off` as a record.
  static IpIfAddr vdl_policyRecord(ose::SIGNAL* sig, size_t off);
  // Adds `record` unless its subnet is there: kViprOk, kViprPresent.
  uint32_t vdl_setPolRts_addif(const IpIfAddr& record, bool notify);
  uint32_t vdl_rmPolRts_rmif(const IpIfAddr& record, bool notify);
  void vdl_sendAck(ose::SIGNAL** ack, ose::PROCESS to, uint32_t count);
  // The packet path's steps.
  void vdl_rxAgentIp(ose::SIGNAL** pdu, uint32_t code);
  void vdl_halCommonTail(ose::SIGNAL** pdu);
  void vdl_dropUnknownHal(ose::SIGNAL** pdu, uint32_t code);
  void vdl_resolveHalArpMiss(ose::SIGNAL** pdu);
  void vdl_raiseBadProto(ose::SIGNAL* pdu);
  // The Ethernet header before the IP header, from the interface's IP MAC
  // to `dstMac` (none: left for ARP): false when the header room lacks
  // space.
  bool vdl_buildLinkHeader(ose::SIGNAL* pdu, const uint8_t* dstMac);

  std::list<IpIfAddr> v_addrs;
  std::list<IpVrrpEntry> v_vrrp;
  Acl* v_aclIn = nullptr;
  Acl* v_aclOut = nullptr;
  std::unique_ptr<ArpCache> v_arp;
  ose::SIGNAL* v_pending = nullptr;
  std::map<uint64_t, IpIfAddr> v_policies;
  uint32_t v_handle = 0;
  bool v_halRetry = false;
  bool v_configured = false;
  bool v_eepromUsed = false;
  bool v_rowsInited = false;  // if_cfg and if_stack_cfg replayed
  uint32_t v_rowKey = 0;      // of the ipIfCfg and ipIfStatus rows registered
};

}  // namespace strata
