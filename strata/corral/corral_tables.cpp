// The tables of the virtual-services process: created, registered with the
// broker and replayed at start, every object after the objects it refers to.

#include "cairn/embmgt/em_table.h"
#include "corral_schema.h"
#include "duza/fastpath/smc_hash_table.h"
#include "serverHealthCheck_schema.h"
#include "strata/corral/corral_shc.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_status_tables.h"
#include "strata/corral/corral_host.h"
#include "strata/corral/corral_objrules.h"
#include "strata/corral/corral_pip_table.h"
#include "strata/corral/corral_policies.h"
#include "strata/corral/corral_resources.h"
#include "strata/corral/corral_rs.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_snat.h"
#include "strata/corral/corral_sorry.h"
#include "strata/corral/corral_transforms.h"
#include "strata/corral/corral_vs.h"
#include "strata/corral/corral_vsg.h"
#include "strata/corral/dynNatMib.h"
#include "switchProvisioning_schema.h"

namespace strata {

namespace {

// A table whose rows the process does not serve yet: every operation is
// answered as the table base answers one it does not serve (36, command
// failed, no fields).
template <class Codec>
class CorralPlainTable final : public Codec {
 public:
  using Codec::Codec;

 protected:
  cairn::cairn_err get_imp() override { return unserved(); }
  cairn::cairn_err next_imp() override { return unserved(); }
  cairn::cairn_err create_imp() override { return unserved(); }
  cairn::cairn_err modify_imp() override { return unserved(); }
  cairn::cairn_err remove_imp() override { return unserved(); }

 private:
  cairn::cairn_err unserved() {
    for (unsigned fx = 0; fx < Codec::kFieldCount; ++fx) this->clearPresent(fx);
    return cairn::CAIRN_CMD_FAILED;
  }
};

// The process's own rows of its vSwitch, and the rows of every vSwitch.
constexpr uint32_t kOwnRealm = cairn::kDefaultSubRealm;
constexpr uint32_t kEveryVSwitch = 0xFE00;

template <class Codec>
Corral::Table own(cairn::em_Lib* agent) {
  return std::make_unique<CorralPlainTable<Codec>>(agent, cairn::OWNER, kOwnRealm);
}
template <class Codec>
Corral::Table observe(cairn::em_Lib* agent, uint32_t subRealm = kEveryVSwitch) {
  return std::make_unique<CorralPlainTable<Codec>>(agent, cairn::OBSERVER, subRealm);
}

}  // namespace

void Corral::registerTable(Table& member, Table table, Replay replay, const char* trace) {
  member = std::move(table);
  member->registerRows();
  if (replay == Replay::kWithCompletion) {
    ose::SIGNAL* done = ose::alloc(4, kCorralInitComplete);
    member->replay(&done);
  } else if (replay == Replay::kYes) {
    ose::SIGNAL* none = nullptr;
    member->replay(&none);
  }
  if (trace) LOGEVT(7, "%s", trace);
}

void Corral::l_initMgt() {
  Layer::l_initMgt();
  corralCairnCommInit();
  corralShcInit();
  corralTesseraInit();
  corralBabelCommInit();
  corralAppMgrInit();
  corralOsmInit();

  using R = Replay;
  cairn::em_Lib* a = l_agent();
  rsNameKeys = std::make_unique<duza::SMCHashTable>();
  rsPersistKeys = std::make_unique<duza::SMCHashTable>();
  registerTable(realmConfigTable, std::make_unique<corralRealmConfigTable>(*this), R::kYes);
  ose::SIGNAL* none = nullptr;
  realmConfigTable->replaySubRealm(uint32_t(l_vSwitch()) << 8, &none);
  LOGEVT(7, "Replaying Realm Config table");
  registerTable(subscriberConfigTable, std::make_unique<corralSubscriberConfigTable>(*this), R::kYes,
                "Replaying Subscriber config table");
  registerTable(seBandwidthTable, std::make_unique<corralServiceEngineBandwidthResourceTable>(*this), R::kYes,
                "Replaying SE bandwidth table");
  registerTable(shcConfigTable, std::make_unique<corralServerHealthCheckConfigTable>(*this), R::kYes,
                "Replaying SHC Config table");

  registerL7Definitions();

  registerTable(hostTable, std::make_unique<Host_TableTable>(*this), R::kYes, "Replaying Host table");
  registerTable(hostTableObs, std::make_unique<HostTableObs>(a, ipAddrDb, kOwnRealm), R::kYes);
  registerTable(pipTable, std::make_unique<ProxyIPTableTable>(*this), R::kYes, "Replaying Proxy IP Pool table");
  registerTable(pipStatsTable, std::make_unique<ProxyIPPoolStatsTable>(*this), R::kNo);
  registerTable(pipTableObs, std::make_unique<ProxyIPTableObs>(a, ipAddrDb, kOwnRealm), R::kYes);
  registerTable(realSvcTable, std::make_unique<Real_Svc_TableTable>(*this), R::kYes, "Replaying Real Service table");
  registerTable(rsDynTable, std::make_unique<RS_dynTable>(*this), R::kNo);
  registerTable(rsOperTable, std::make_unique<RS_operTable>(*this), R::kNo);
  registerTable(realSvcTableObs, std::make_unique<RealServiceTableObs>(a, ipAddrDb, kOwnRealm), R::kYes);
  registerTable(objectRulesTable, std::make_unique<ObjectRulesTable>(*this), R::kYes, "Replaying Object Rule table");
  registerTable(reqPolicyTable, std::make_unique<RequestPolicyTableTable>(*this), R::kYes,
                "Replaying Request Policy table");
  registerTable(qpOperTable, std::make_unique<QP_operTable>(*this), R::kNo);
  registerTable(reqTransformTable, std::make_unique<RequestTransformTableTable>(*this), R::kYes,
                "Replaying Request Transform table");
  registerTable(qtOperTable, std::make_unique<QT_operTable>(*this), R::kNo);
  registerTable(respPolicyTable, std::make_unique<ResponsePolicyTableTable>(*this), R::kYes,
                "Replaying Response Policy table");
  registerTable(ppOperTable, std::make_unique<PP_operTable>(*this), R::kNo);
  registerTable(respTransformTable, std::make_unique<ResponseTransformTableTable>(*this), R::kYes,
                "Replaying Response Transform table");
  registerTable(ptOperTable, std::make_unique<PT_operTable>(*this), R::kNo);
  registerTable(sgTable, std::make_unique<SG_TableTable>(*this), R::kYes, "Replaying Service Group table");
  registerTable(sgDynTable, std::make_unique<SG_dynTableTable>(*this), R::kNo);
  registerTable(cookieTable, std::make_unique<CookiePersistenceTable>(*this), R::kYes, "Replaying Cookie table");
  registerTable(sorryDataTable, std::make_unique<SorryDataTableTable>(*this), R::kYes, "Replaying Sorry Data table");
  registerTable(vsgTable, std::make_unique<vsGroupTable>(*this), R::kYes, "Replaying VS Group table");
  registerTable(vsTable, std::make_unique<CORRALTable>(*this), R::kYes, "Replaying Virtual Service table");
  registerTable(vsDynTable, std::make_unique<CORRAL_dynTable>(*this), R::kNo);
  registerTable(vsOperTable, std::make_unique<CORRAL_operTable>(*this), R::kNo);
  registerTable(vsSummaryTable, std::make_unique<VS_SummaryTable>(*this), R::kNo);
  registerTable(vsSslKeyTable, std::make_unique<CORRAL_SSL_KeyTable>(*this), R::kNo);
  registerTable(rsSslKeyTable, std::make_unique<RS_SSL_KeyTable>(*this), R::kNo);
  registerTable(vsTableObs, std::make_unique<CORRALTableObs>(a, ipAddrDb, kOwnRealm), R::kYes);
  registerTable(snatTable, std::make_unique<StaticNatTableTable>(*this), R::kYes, "Replaying Static Nat table");
  registerTable(snatStatsTable, std::make_unique<StaticNatStatsTable>(*this), R::kNo);
  registerTable(snatTableObs, std::make_unique<StaticNatTableObs>(a, ipAddrDb, kOwnRealm), R::kYes);
  registerTable(dnatTable, std::make_unique<DynNatTableTable>(*this), R::kYes, "Replaying Dynamic Nat table");
  registerTable(natHostRangeTable, std::make_unique<NatHostIPRangeTableTable>(*this), R::kWithCompletion,
                "Replaying Nat Host range table");
  registerTable(dnatStatsTable, std::make_unique<DynNatStatsTable>(*this), R::kNo);
  registerTable(dnatTableObs, std::make_unique<DynNatTableObs>(a, ipAddrDb, kOwnRealm), R::kYes);
  registerTable(testRuleTable, std::make_unique<www_vsw_testRuleTable>(*this), R::kNo);
  sgClient = own<SG_TableBaseTable>(a);
  vsgClient = own<VSGroupBaseTable>(a);
  qpClient = own<RequestPolicyTableBaseTable>(a);
  corralTANDEMCommInit();
  takeModuleObservers();
}

void Corral::takeModuleObservers() {
  if (const ose::PROCESS holder = ipAddrDb.observersHolder(); holder && holder != ose::current_process()) {
    if (holder == observersHolder_) return;
    observersHolder_ = holder;
    ose::SIGNAL* gone = ose::alloc(4, kCorralObserversGone);
    ose::attach(&gone, holder);
    return;
  }
  if (!moduleObservers.empty()) return;
  ipAddrDb.holdObservers();
  observersHolder_ = 0;
  LOGEVT(7, "Observing every vSwitch's addresses for the module");
  cairn::em_Lib* a = l_agent();
  CorralAddressBook& book = moduleAddresses;
  moduleObservers.resize(6);
  registerTable(moduleObservers[0], std::make_unique<HostTableObs>(a, book, kEveryVSwitch), Replay::kYes);
  registerTable(moduleObservers[1], std::make_unique<ProxyIPTableObs>(a, book, kEveryVSwitch), Replay::kYes);
  registerTable(moduleObservers[2], std::make_unique<RealServiceTableObs>(a, book, kEveryVSwitch), Replay::kYes);
  registerTable(moduleObservers[3], std::make_unique<CORRALTableObs>(a, book, kEveryVSwitch), Replay::kYes);
  registerTable(moduleObservers[4], std::make_unique<StaticNatTableObs>(a, book, kEveryVSwitch), Replay::kYes);
  registerTable(moduleObservers[5], std::make_unique<DynNatTableObs>(a, book, kEveryVSwitch), Replay::kYes);
}

void Corral::handleObserversGone(ose::SIGNAL* sig) {
  const ose::PROCESS from = ose::sender(&sig);
  if (!observersHolder_ || from != observersHolder_) {
    LOGEVT(7, "Observers' end notice from 0x%x ignored", unsigned(from));
    return;
  }
  observersHolder_ = 0;
  takeModuleObservers();
}

}  // namespace strata
