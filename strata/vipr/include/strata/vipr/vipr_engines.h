// The factory of the IP layer's engines, which the load module installs
// (viprInstallShare) before its processes start: ICMP, one ARP cache per
// interface, the loopback layer, the access lists and the tables of the
// ARP, ICMP and access-list documents. The other objects (ping and
// traceroute, VRRP, the echo responder and their tables) are still the
// default factory's inert ones.
#pragma once

#include "strata/vipr/vipr_share.h"

namespace strata {

class ViprEngineFactory : public ViprShareFactory {
 public:
  std::unique_ptr<Icmp> makeIcmp(Vipr& layer) override;
  std::unique_ptr<ArpCache> makeArpCache(ViprDnlink& lif) override;
  std::unique_ptr<AclTbl> makeAclTbl(Vipr& layer) override;
  std::unique_ptr<SessionTbl> makePingTbl(Vipr& layer) override;
  std::unique_ptr<SessionTbl> makeTraceRtTbl(Vipr& layer) override;
  std::unique_ptr<Vrrp> makeVrrp(Vipr& layer) override;
  std::unique_ptr<Loopback> makeLoopback(Vipr& layer) override;
  std::unique_ptr<EchoResponder> makeEchoResponder(Vipr& layer) override;
  std::unique_ptr<RedirectTrafficTable> makeRedirectTraffic(Vipr& layer) override;
  std::unique_ptr<if_cfgBaseTable> makeIfCfgClient(Vipr& layer, uint32_t subRealm) override;
  std::unique_ptr<cairn::em_Table> makeSystemPing(Vipr& layer, bool web,
                                                  const cairn::cairn_NamedIndex_t& vrouter) override;
  std::unique_ptr<cairn::em_Table> makeTable(Vipr& layer, ShareTable which, cairn::em_RegType_t type,
                                             uint32_t subRealm) override;
};

// The module's one factory.
ViprEngineFactory& viprEngineFactory();

}  // namespace strata
