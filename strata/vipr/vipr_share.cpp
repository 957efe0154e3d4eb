// The default factory of the IP layer's second share: inert objects, in use
// until the load module installs the share's own factory.

#include "strata/vipr/vipr_share.h"

#include "strata/vipr/vipr.h"

namespace strata {
namespace {

// Resolves nothing and queues nothing, so a packet given to it for resolution stays with its
// caller.
class InertArpCache : public ArpCache {
 public:
  uint32_t arp_flush(uint32_t) override { return 0; }
  void arp_sendGratuitous(uint32_t, const uint8_t*) override {}
  void arp_halInit() override {}
  void arp_halPurge() override {}
  bool arp_rxTmo(ose::SIGNAL**) override { return false; }
  // Must free the packet, because ViprDnlink::lif_rxPdu hands it over and does not look at it
  // again.
  void arp_rxPdu(ose::SIGNAL** pdu) override { ose::free_buf(pdu); }
  // kNoEntry sends vdl_resolveHalArpMiss to its last branch, which frees the packet.
  int arp_resolve(ose::SIGNAL**, uint32_t, bool) override { return kNoEntry; }
};

// Holds no list: nothing is ever bound.
class InertAclTbl : public AclTbl {
 public:
  Acl* getAcl(const char*) override { return nullptr; }
  // Refuses every addition, in keeping with getAcl, which finds no list.
  uint32_t addAcl(const char*, const char*, bool) override { return kViprRefused; }
  bool aclTimerExpired(ose::SIGNAL**) override { return false; }
};

// Stands in for both the ping and the traceroute table; false tells the caller that the timer
// signal was not taken.
class InertSessionTbl : public SessionTbl {
 public:
  bool rxTmo(ose::SIGNAL**) override { return false; }
};

// Sends no error and takes no packet.
class InertIcmp : public Icmp {
 public:
  void sendError(ose::SIGNAL*, uint8_t, uint8_t, uint32_t, uint32_t) override {}
  // False makes Vipr::vipr_rxIntPdu pass ICMP packets on to the upper layer instead of ending them
  // here.
  bool icmp_rxPdu(ose::SIGNAL**, ViprDnlink&) override { return false; }
  void countOutRouterAdvert() override {}
};

class InertVrrp : public Vrrp {
 public:
  void vrrp_initialize(uint32_t) override {}
  bool vrrp_handleSignal(ose::SIGNAL**) override { return false; }
  void vrrp_handleEvtMgrAttached() override {}
  void vrrp_handleEvtMgrDied() override {}
  void vrrp_handleTandemAttached() override {}
  void vrrp_handleTandemDied() override {}
  void vrrp_handleIfUp(uint32_t) override {}
  void vrrp_handleIfDown(uint32_t) override {}
  void vrrp_handleIfDeleted(uint32_t) override {}
  // As with ICMP, a declined packet goes on to the upper layer.
  bool vrrp_rxPdu(ose::SIGNAL**, uint32_t) override { return false; }
};

// Takes no control signal: the layer frees what it hands over.
class InertLoopback : public Loopback {
 public:
  void l_initMgt(uint32_t) override {}
  // Freeing the signal and answering kHandled belong together: the result says that nothing is
  // left to process.
  int l_rxCtl(ose::SIGNAL** sig) override {
    ose::free_buf(sig);
    return Layer::kHandled;
  }
};

// Overrides only the configuration notice; the getOper and getStats calls of the status and
// counter rows reach what the base class provides.
class InertEchoResponder : public EchoResponder {
 public:
  void configUpdate(const char*) override {}
};

// The codecs make the operations they serve pure: the inert objects answer
// with the agent's own default.
// NOLINTBEGIN(bugprone-parent-virtual-call)
class InertRedirectTraffic : public RedirectTrafficTable {
 public:
  using RedirectTrafficTable::RedirectTrafficTable;
  void update_imp(uint32_t) override {}

 protected:
  // The qualified call bypasses virtual dispatch and goes straight to em_Table; an unqualified one
  // would call this override again without end.
  cairn::cairn_err get_imp() override { return em_Table::get_imp(); }
  cairn::cairn_err next_imp() override { return em_Table::next_imp(); }
  cairn::cairn_err create_imp() override { return em_Table::create_imp(); }
  cairn::cairn_err modify_imp() override { return em_Table::modify_imp(); }
};

// Accepts creation, change and removal of rows with the default result and acts on none of them.
class InertIfCfgClient : public if_cfgBaseTable {
 public:
  using if_cfgBaseTable::if_cfgBaseTable;

 protected:
  cairn::cairn_err create_imp() override { return em_Table::create_imp(); }
  cairn::cairn_err modify_imp() override { return em_Table::modify_imp(); }
  cairn::cairn_err remove_imp() override { return em_Table::remove_imp(); }
};
// NOLINTEND(bugprone-parent-virtual-call)

class InertShareFactory : public ViprShareFactory {
 public:
  // Each call makes a new object that the caller owns; the inert ones keep no reference to the
  // layer.
  std::unique_ptr<Icmp> makeIcmp(Vipr&) override { return std::make_unique<InertIcmp>(); }
  std::unique_ptr<ArpCache> makeArpCache(ViprDnlink&) override { return std::make_unique<InertArpCache>(); }
  std::unique_ptr<AclTbl> makeAclTbl(Vipr&) override { return std::make_unique<InertAclTbl>(); }
  std::unique_ptr<SessionTbl> makePingTbl(Vipr&) override { return std::make_unique<InertSessionTbl>(); }
  std::unique_ptr<SessionTbl> makeTraceRtTbl(Vipr&) override { return std::make_unique<InertSessionTbl>(); }
  std::unique_ptr<Vrrp> makeVrrp(Vipr&) override { return std::make_unique<InertVrrp>(); }
  std::unique_ptr<Loopback> makeLoopback(Vipr&) override { return std::make_unique<InertLoopback>(); }
  std::unique_ptr<EchoResponder> makeEchoResponder(Vipr&) override { return std::make_unique<InertEchoResponder>(); }
  std::unique_ptr<RedirectTrafficTable> makeRedirectTraffic(Vipr& layer) override {
    // Registers with the layer's agent as owner, in the default sub-realm.
    return std::make_unique<InertRedirectTraffic>(layer.l_agent(), cairn::OWNER, cairn::kDefaultSubRealm);
  }
  std::unique_ptr<if_cfgBaseTable> makeIfCfgClient(Vipr& layer, uint32_t subRealm) override {
    // An observer, unlike the redirect table, and bound to the sub-realm the caller names.
    return std::make_unique<InertIfCfgClient>(layer.l_agent(), cairn::OBSERVER, subRealm);
  }
  std::unique_ptr<cairn::em_Table> makeSystemPing(Vipr&, bool, const cairn::cairn_NamedIndex_t&) override {
    // Null means that there is no such table, so callers of this method and of makeTable must cope
    // with getting none.
    return nullptr;
  }
  std::unique_ptr<cairn::em_Table> makeTable(Vipr&, ShareTable, cairn::em_RegType_t, uint32_t) override {
    return nullptr;
  }
};

InertShareFactory gInert;
// Not owned: the installer must keep its factory alive for as long as it is installed.
ViprShareFactory* gInstalled = nullptr;

}  // namespace

// Chosen anew at each call, so a newly installed factory affects only the objects made afterwards;
// inert objects already handed out stay inert.
ViprShareFactory& viprShare() { return gInstalled ? *gInstalled : gInert; }
// Returns the inert factory even while another one is installed.
ViprShareFactory& viprDefaultShare() { return gInert; }
// A null pointer goes back to the inert factory.
void viprInstallShare(ViprShareFactory* factory) { gInstalled = factory; }

}  // namespace strata
