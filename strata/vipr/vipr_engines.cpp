// The factory of the IP layer's engines.

#include "strata/vipr/vipr_engines.h"

#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_acl.h"
#include "strata/vipr/vipr_acl_tables.h"
#include "strata/vipr/vipr_arp.h"
#include "strata/vipr/vipr_arp_tables.h"
#include "strata/vipr/vipr_echo.h"
#include "strata/vipr/vipr_icmp.h"
#include "strata/vipr/vipr_ip_tables.h"
#include "strata/vipr/vipr_loopback.h"
#include "strata/vipr/vipr_ping.h"
#include "strata/vipr/vipr_ping_tables.h"

namespace strata {
namespace {

ViprShareFactory& inert() { return viprDefaultShare(); }

}  // namespace

std::unique_ptr<Icmp> ViprEngineFactory::makeIcmp(Vipr& layer) { return std::make_unique<IcmpImpl>(layer); }

std::unique_ptr<ArpCache> ViprEngineFactory::makeArpCache(ViprDnlink& lif) {
  return std::make_unique<ArpCacheImpl>(lif);
}

std::unique_ptr<Loopback> ViprEngineFactory::makeLoopback(Vipr& layer) {
  return std::make_unique<LoopbackLayer>(layer.l_vSwitch(), layer.l_vRouter(), layer, layer.dispatcher(), layer.ezns());
}

std::unique_ptr<cairn::em_Table> ViprEngineFactory::makeTable(Vipr& layer, ShareTable which, cairn::em_RegType_t type,
                                                              uint32_t subRealm) {
  if (std::unique_ptr<cairn::em_Table> table = makeArpIcmpTable(layer, which, type, subRealm)) return table;
  if (std::unique_ptr<cairn::em_Table> table = makeAclTable(layer, which, type, subRealm)) return table;
  if (std::unique_ptr<cairn::em_Table> table = makePingTable(layer, which, type, subRealm)) return table;
  if (std::unique_ptr<cairn::em_Table> table = makeIpTable(layer, which, type, subRealm)) return table;
  return inert().makeTable(layer, which, type, subRealm);
}

std::unique_ptr<AclTbl> ViprEngineFactory::makeAclTbl(Vipr& layer) { return std::make_unique<AclTblImpl>(layer); }
std::unique_ptr<SessionTbl> ViprEngineFactory::makePingTbl(Vipr& layer) { return std::make_unique<PingTbl>(layer); }
std::unique_ptr<SessionTbl> ViprEngineFactory::makeTraceRtTbl(Vipr& layer) {
  return std::make_unique<TraceRtTbl>(layer);
}
std::unique_ptr<Vrrp> ViprEngineFactory::makeVrrp(Vipr& layer) { return inert().makeVrrp(layer); }
std::unique_ptr<EchoResponder> ViprEngineFactory::makeEchoResponder(Vipr& layer) {
  return std::make_unique<EchoResponderImpl>(layer);
}
std::unique_ptr<RedirectTrafficTable> ViprEngineFactory::makeRedirectTraffic(Vipr& layer) {
  return makeRedirectTrafficTable(layer);
}
std::unique_ptr<if_cfgBaseTable> ViprEngineFactory::makeIfCfgClient(Vipr& layer, uint32_t subRealm) {
  return makeIfCfgClientTable(layer, subRealm);
}
std::unique_ptr<cairn::em_Table> ViprEngineFactory::makeSystemPing(Vipr& layer, bool web,
                                                                   const cairn::cairn_NamedIndex_t& vrouter) {
  return makeSystemPingTable(layer, web, vrouter);
}

ViprEngineFactory& viprEngineFactory() {
  static ViprEngineFactory factory;
  return factory;
}

}  // namespace strata
