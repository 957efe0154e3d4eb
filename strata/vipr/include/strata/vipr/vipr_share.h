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

#include <array>
#include <cstdint>
#include <memory>

#include "ip_schema.h"
#include "layer_schema.h"
#include "ose/ose.h"

namespace strata {

class Vipr;
class ViprDnlink;
class Acl;
struct ViprPolicyDownload;

// An ARP entry's address record: the IPv4 address, whether the protocol
// resolves and ages the entry (0: a static entry), whether an application
// asked for it, and the MAC (all zero while unresolved).
struct ArpAddr {
  uint32_t netAddr = 0;
  uint8_t dynamic = 0;
  uint8_t application = 0;
  uint8_t physAddr[6] = {};
  bool resolved() const {
    for (uint8_t octet : physAddr)
      if (octet) return true;
    return false;
  }
};

// The ARP settings of a vRouter, which each of its caches copies.
struct ArpSettings {
  uint32_t requestTimeout = 2;  // s between requests
  uint32_t retryCount = 2;      // requests after the first
  uint32_t agingTimeout = 300;  // s; 0: resolved entries never age
  uint8_t checkForDuplicateMacs = 1;
};

// The counters of one cache, in the order of its statistics row.
struct ArpCounters {
  uint32_t entries = 0, agedOut = 0, outRequests = 0, inTotal = 0, inRequests = 0, inReplies = 0, inDiscards = 0,
           inLearned = 0, queOverflow = 0;
};

// An interface's ARP cache.
class ArpCache {
 public:
  // What arp_resolve answers: the MAC known (written into the packet), the
  // resolution under way (the cache owns the packet), or no entry could be
  // made (the caller keeps the packet).
  static constexpr int kResolved = 0, kQueued = 1, kNoEntry = 6;
  // What arp_addEntry and arp_rmEntry answer.
  static constexpr int kDone = 0, kProtected = 3, kNoMemory = 4, kNotFound = 5, kFull = 6;

  virtual ~ArpCache() = default;

  // Resolves `nextHop` for `pdu` (none: only starts a resolution), for an
  // application when `application` is set.
  virtual int arp_resolve(ose::SIGNAL** pdu, uint32_t nextHop, bool application) = 0;
  // Takes an ARP frame (the cache owns it: sent back as the reply or freed).
  virtual void arp_rxPdu(ose::SIGNAL** pdu) = 0;
  // An entry's timer (0xf06): true when the cache kept the signal.
  virtual bool arp_rxTmo(ose::SIGNAL** sig) = 0;
  // Flushes the entry of `address` (0: every dynamic entry): the entries
  // flushed.
  virtual uint32_t arp_flush(uint32_t address) = 0;
  // Announces `address` with `mac` (6 bytes) by a gratuitous request.
  virtual void arp_sendGratuitous(uint32_t address, const uint8_t* mac) = 0;
  // Writes every entry to the network processor, or removes every one.
  virtual void arp_halInit() = 0;
  virtual void arp_halPurge() = 0;
  // Answers ARP requests for `address` on an application's behalf: 0 when
  // the cache now resolves it, else an error number (a cache that keeps no
  // application entries refuses). Withdraws such an entry (`flush`: the
  // address is flushed too).
  virtual int arp_addAppEntry(uint32_t /*address*/) { return 1; }
  virtual void arp_delAppEntry(uint32_t /*address*/, bool /*flush*/) {}

  // --- The tables' operations (a cache that keeps no entries finds none
  // and adds none)

  // A configured entry: kDone, kProtected (a static or application entry
  // holds the address), kNoMemory, kFull (nothing to evict, or it could not
  // be activated).
  virtual int arp_addEntry(const ArpAddr& /*addr*/) { return kFull; }
  // Removes the entry of any kind: kDone, kNotFound.
  virtual int arp_rmEntry(uint32_t /*address*/) { return kNotFound; }
  // The entry of `address`, or of the smallest address above it.
  virtual bool arp_find(uint32_t /*address*/, ArpAddr& /*out*/) const { return false; }
  virtual bool arp_next(uint32_t /*address*/, ArpAddr& /*out*/) const { return false; }
  // Takes the vRouter's settings; restartTmrs then restarts every timer
  // with them (sending nothing).
  virtual void arp_setSettings(const ArpSettings& /*settings*/) {}
  virtual void restartTmrs() {}
  // The cache's counters; none from a cache that keeps no entries (the
  // tables see no cache there).
  virtual const ArpCounters* arp_counters() const { return nullptr; }
};

// The layer's access lists (vipr_acl.h has the lists themselves).
class AclTbl {
 public:
  virtual ~AclTbl() = default;
  // The list of `name`, or none.
  virtual Acl* getAcl(const char* name) = 0;
  // A list made by a rule or a binding that names it (enabled when `mode`;
  // `description` may be absent): 0, else the layer's result (a table that
  // keeps no lists refuses).
  virtual uint32_t addAcl(const char* name, const char* description, bool mode) = 0;
  // The download poll's timer (0xf1b): true when kept.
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
  // An ICMP message for the sessions (ping: an echo reply; traceroute: a
  // destination unreachable or a time exceeded): true when a session took
  // it (the packet is then the session's).
  virtual bool rxReply(ose::SIGNAL** /*pdu*/) { return false; }
};

// The ICMP settings of a vRouter (its icmp_cfg row).
struct IcmpConfig {
  uint8_t replyToEchos = 1;
  uint8_t sendDestUnreachs = 0;
  uint8_t sendTimeExceeds = 1;
  uint8_t sendParamProbs = 0;
  uint8_t replyToMasks = 1;
};

// The ICMP counters of a vRouter: messages in and out, errors, and one
// counter per message type 0 to 18 each way.
struct IcmpCounters {
  static constexpr uint8_t kTypes = 19;
  uint32_t inMsgs = 0, inErrors = 0;
  std::array<uint32_t, kTypes> inByType{};
  uint32_t outMsgs = 0, outErrors = 0;
  std::array<uint32_t, kTypes> outByType{};
};

// ICMP of the layer.
class Icmp {
 public:
  // What icmp_sendEchoRqst answers.
  static constexpr uint32_t kSent = 0, kNotSent = 0x20000, kNoPdu = 0x50000;

  virtual ~Icmp() = default;
  // Sends an ICMP error of `type` (0 to 18) and `code` about `pdu` from
  // `source` (0: the layer's choice) when the rules and the settings allow
  // it; `extra` is the gateway of a redirect and the next-hop MTU of a
  // fragmentation needed (code 4 of type 3); a parameter problem's code is
  // its pointer. The packet stays the caller's.
  virtual void sendError(ose::SIGNAL* pdu, uint8_t type, uint8_t code, uint32_t source, uint32_t extra) = 0;
  // An ICMP packet for a local address, received on `lif`: true when taken,
  // false when it is to go up.
  virtual bool icmp_rxPdu(ose::SIGNAL** pdu, ViprDnlink& lif) = 0;
  // Builds and sends an echo request of `size` data bytes (at least 4: the
  // send time) filled from `pattern` (none: the low byte of each offset).
  virtual uint32_t icmp_sendEchoRqst(uint32_t /*source*/, uint32_t /*destination*/, uint16_t /*size*/, uint8_t /*ttl*/,
                                     uint8_t /*tos*/, bool /*dontFragment*/, uint16_t /*identifier*/,
                                     uint16_t /*sequence*/, const uint8_t* /*pattern*/, uint32_t /*patternLength*/) {
    return kNoPdu;
  }
  // The output counter of type 9 (router advertisements), which the uplink
  // counts.
  virtual void countOutRouterAdvert() = 0;
  // The settings and counters the tables show; none from an ICMP that
  // keeps none.
  virtual IcmpConfig* icmp_config() { return nullptr; }
  virtual const IcmpCounters* icmp_counters() const { return nullptr; }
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
