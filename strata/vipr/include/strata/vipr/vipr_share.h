// The objects the IP layer owns besides its interfaces and addresses: ICMP,
// one ARP cache per interface, the access lists, ping and traceroute, VRRP,
// the loopback layer, the TCP echo responder and the tables of the ARP,
// ICMP, access-list and ping documents. The layer reaches each of them only
// through the interfaces below, made by the factory that the load module
// installs as it starts (viprInstallShare).
//
// Until the module installs its own, the default factory makes inert
// objects: they take no packet and no timer, resolve nothing and bind
// nothing, and it makes none of the share's tables (their documents are the
// share's: the layer registers and replays the tables it is given). They
// exist so that the layer runs whole, never to pretend a feature.
#pragma once

#include <cstdint>
#include <memory>

#include "ip_schema.h"
#include "layer_schema.h"
#include "ose/ose.h"

namespace strata {

class Vipr;
class ViprDnlink;
struct ViprPolicyDownload;

// An interface's ARP cache.
class ArpCache {
 public:
  virtual ~ArpCache() = default;
  // Drops the entry of `address` (0: every entry).
  virtual void arp_flush(uint32_t address) = 0;
  // Announces `address` with `mac` (6 bytes).
  virtual void arp_sendGratuitous(uint32_t address, const uint8_t* mac) = 0;
  // Registers the cache's entries with the agent, or withdraws them.
  virtual void arp_halInit() = 0;
  virtual void arp_halPurge() = 0;
  // The ARP timer (0xf06): true when the cache kept the signal.
  virtual bool arp_rxTmo(ose::SIGNAL** sig) = 0;
  // Answers ARP requests for `address` on an application's behalf: 0 when
  // the cache now answers them, else an error number (a cache that keeps
  // no application entries refuses). Withdraws such an entry (`flag`: the
  // application's entry moves elsewhere).
  virtual int arp_addAppEntry(uint32_t /*address*/) { return 1; }
  virtual void arp_delAppEntry(uint32_t /*address*/, bool /*flag*/) {}

  // What arp_resolve answers.
  static constexpr int kResolved = 0, kQueued = 1;
  // Takes an ARP frame (the cache owns it).
  virtual void arp_rxPdu(ose::SIGNAL** pdu) = 0;
  // Resolves `nextHop` for `pdu` (none: only starts a resolution):
  // kResolved (the destination MAC written into the packet's link header),
  // kQueued (the cache owns the packet until it resolves), any other value
  // failed (the caller keeps and frees the packet).
  virtual int arp_resolve(ose::SIGNAL** pdu, uint32_t nextHop, bool flag) = 0;
};

// A rule of an access list, as the management-port filter reads it (and
// counts its hits in).
struct AclRule {
  enum ProtoClass : uint8_t { kIpClass = 1, kUdpClass = 2, kTcpClass = 3 };
  static constexpr uint8_t kDeny = 1;
  uint32_t index = 0;
  uint32_t srcLow = 0, srcHigh = 0, dstLow = 0, dstHigh = 0;  // a low address of 0: any
  uint8_t protoClass = kIpClass;
  uint8_t protocol = 0;               // 0: any
  uint16_t srcPort = 0, dstPort = 0;  // 0: any
  // ICMP: the type and code (0: any). Another IP protocol: two byte pairs
  // in their place.
  uint8_t icmpType = 0, icmpCode = 0;
  uint8_t bytePairs[2][2] = {};
  bool established = false;  // TCP: the ACK flag is needed
  uint8_t action = 0;
  bool disabled = false;
  uint64_t inHits = 0, outHits = 0;
};

// An access list.
class Acl {
 public:
  static constexpr int kActive = 3;
  // Binding results: 0 done, 3 the agent is updated first (the answer
  // comes later), others an error of the management results.
  static constexpr uint32_t kPending = 3;
  virtual ~Acl() = default;
  virtual uint32_t addIf(ViprDnlink& lif, bool inbound) = 0;
  virtual uint32_t remIf(ViprDnlink& lif, bool inbound, Acl* replacement) = 0;
  virtual void activate(ViprDnlink& lif, bool inbound) = 0;
  virtual void deactivate(ViprDnlink& lif, bool inbound) = 0;
  virtual int getState() const = 0;
  virtual void save() = 0;
  // The rule after the one of index `previous` (0: the first), or none.
  virtual AclRule* nextRule(uint32_t previous) = 0;
  virtual bool enabled() const = 0;
  virtual const char* name() const = 0;
};

// The layer's access lists.
class AclTbl {
 public:
  virtual ~AclTbl() = default;
  virtual Acl* getAcl(const char* name) = 0;
  virtual Acl* addAcl(const char* name) = 0;
  // The list timer (0xf1b): true when kept.
  virtual bool aclTimerExpired(ose::SIGNAL** sig) = 0;
  // Sets the fields of the answer to the operation whose download ended
  // (the rule's index and summary, the interface and direction) in
  // `table`, the operation's table object.
  virtual void fillDownloadAnswer(const ViprPolicyDownload& /*download*/, cairn::em_Table& /*table*/) {}
};

// Ping or traceroute sessions: their timers (0xf09, 0xf0a), true when kept.
class SessionTbl {
 public:
  virtual ~SessionTbl() = default;
  virtual bool rxTmo(ose::SIGNAL** sig) = 0;
};

// ICMP of the layer (its packets are the packet path's).
class Icmp {
 public:
  virtual ~Icmp() = default;
  // Builds and sends an ICMP error of `type` and `code` about `pdu` when the
  // ICMP settings allow it; the packet stays the caller's.
  virtual void sendError(ose::SIGNAL* pdu, uint8_t type, uint8_t code, uint32_t param, uint32_t param2) = 0;
  // An ICMP packet for a local address: true when taken, false when it is
  // to go up.
  virtual bool icmp_rxPdu(ose::SIGNAL** pdu, ViprDnlink& lif) = 0;
  // The output counter of type 9 (router advertisements), which the uplink
  // counts.
  virtual void countOutRouterAdvert() = 0;
};

// VRRP of the layer: the signals it takes (true when kept) and the
// notifications of the layer's services and interfaces.
class Vrrp {
 public:
  virtual ~Vrrp() = default;
  virtual void vrrp_initialize(uint32_t agentHandle) = 0;
  virtual bool vrrp_handleSignal(ose::SIGNAL** sig) = 0;  // 0x0502, 0x0504, 0x0505, 0x3c17, 0x4000
  virtual void vrrp_handleEvtMgrAttached() = 0;
  virtual void vrrp_handleEvtMgrDied() = 0;
  virtual void vrrp_handleTandemAttached() = 0;
  virtual void vrrp_handleTandemDied() = 0;
  virtual void vrrp_handleIfUp(uint32_t lower) = 0;
  virtual void vrrp_handleIfDown(uint32_t lower) = 0;
  virtual void vrrp_handleIfDeleted(uint32_t lower) = 0;
  // An advertisement received on the interface over `lower`: true when
  // taken.
  virtual bool vrrp_rxPdu(ose::SIGNAL** pdu, uint32_t lower) = 0;
};

// The vRouter's loopback layer, in the IP layer's process.
class Loopback {
 public:
  virtual ~Loopback() = default;
  virtual void l_initMgt(uint32_t agentHandle) = 0;
  // A control signal addressed to layer type 10 (Layer's results).
  virtual int l_rxCtl(ose::SIGNAL** sig) = 0;
};

// The TCP echo responder's configuration (reason "Received-Attach" or
// "Config-Change").
class EchoResponder {
 public:
  virtual ~EchoResponder() = default;
  virtual void configUpdate(const char* reason) = 0;
  // Its operational state into the ipStatus row, its counters into the
  // ipCtrs row (nothing from a responder that does not run).
  virtual void getOper(ipStatusBaseTable& /*row*/) {}
  virtual void getStats(ipCtrsBaseTable& /*row*/) {}
};

// The redirect-traffic table: update_imp makes `address` the layer's value.
class RedirectTrafficTable : public ipRedirectTrafficBaseTable {
 public:
  using ipRedirectTrafficBaseTable::ipRedirectTrafficBaseTable;
  virtual void update_imp(uint32_t address) = 0;
};

// The tables of the second share, as the layer builds them.
enum class ShareTable {
  ipAddrMib,
  ipPing,
  webIpPing,
  ipTraceRt,
  webIpTraceRt,
  ip_arp_dynamic,
  ip_arp_static,
  ip_arp_stats,
  ip_arp_settings,
  arp_flush,
  icmp_cfg,
  icmp_stats,
  realmConfig,
  subscriberConfig,
  ip_acl_cfg,
  ip_acl_status,
  ip_acl_rule_cfg,
  ip_acl_rule_status,
  ip_if_acl_cfg,
  ip_if_acl_status,
  ip_if_acl_rule_status,
};

// Makes the objects; each call returns a new object bound to the layer
// (none is a fatal fault of the layer).
class ViprShareFactory {
 public:
  virtual ~ViprShareFactory() = default;
  virtual std::unique_ptr<Icmp> makeIcmp(Vipr& layer) = 0;
  virtual std::unique_ptr<ArpCache> makeArpCache(ViprDnlink& lif) = 0;
  virtual std::unique_ptr<AclTbl> makeAclTbl(Vipr& layer) = 0;
  virtual std::unique_ptr<SessionTbl> makePingTbl(Vipr& layer) = 0;
  virtual std::unique_ptr<SessionTbl> makeTraceRtTbl(Vipr& layer) = 0;
  virtual std::unique_ptr<Vrrp> makeVrrp(Vipr& layer) = 0;
  virtual std::unique_ptr<Loopback> makeLoopback(Vipr& layer) = 0;
  virtual std::unique_ptr<EchoResponder> makeEchoResponder(Vipr& layer) = 0;
  virtual std::unique_ptr<RedirectTrafficTable> makeRedirectTraffic(Vipr& layer) = 0;
  // An if_cfg client of the layer (registration type 1) for the lower
  // layers of one kind (VLAN, LAG), at sub-realm value `subRealm`.
  virtual std::unique_ptr<if_cfgBaseTable> makeIfCfgClient(Vipr& layer, uint32_t subRealm) = 0;
  // The system-level ping table (`web`: of the web pages) of the vRouter
  // named `vrouter`, its key set (registration type 0, sub-realm 0xff00);
  // none without the ping document.
  virtual std::unique_ptr<cairn::em_Table> makeSystemPing(Vipr& layer, bool web,
                                                          const cairn::cairn_NamedIndex_t& vrouter) = 0;
  // A table object of `which`, registration type `type`, sub-realm value
  // `subRealm`; none without its document.
  virtual std::unique_ptr<cairn::em_Table> makeTable(Vipr& layer, ShareTable which, cairn::em_RegType_t type,
                                                     uint32_t subRealm) = 0;
};

// The factory in use (the default one until another is installed), and the
// installation: the load module's, once, before its processes start; a
// test's, for its own run (null: the default again).
ViprShareFactory& viprShare();
// The default factory, whichever is installed.
ViprShareFactory& viprDefaultShare();
void viprInstallShare(ViprShareFactory* factory);

}  // namespace strata
