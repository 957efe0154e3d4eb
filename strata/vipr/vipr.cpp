// The IP layer process: construction and the agent binding, the management
// start-up, the system-ping registration and the control dispatch.

#include "strata/vipr/vipr.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "hal/api/halapi.h"
#include "hal/api/hal_vipr_api.h"
#include "strata/layer/layer_evt.h"
#include "strata/layer/lcm.h"
#include "strata/vipr/vipr_evt.h"
#include "strata/vipr/vipr_lcm.h"
#include "strata/vipr/vipr_tables.h"
#include "utils/dbg.h"
#include "utils/ezns.h"
#include "utils/platinfo.h"
#include "utils/proc.h"

namespace strata {
namespace {

// The condition is evaluated once and in every build, so it may have effects; on failure its
// source text goes to assertion_failed.
#define VIPR_ASSERT(cond) ((cond) ? void() : ose::assertion_failed(#cond, __FILE__, __LINE__))

// The platform whose management port needs no agent and has no EEPROM
// address to take.
constexpr uint32_t kPlatformNoAgent = 3;

// The layers of the module by the handle their policy-service callbacks
// carry (a 32-bit user value cannot hold a pointer).
std::map<uint32_t, Vipr*>& viprsByHandle() {
  // A function-local static is built on first use, so the map does not depend on the order in
  // which globals of other files are constructed.
  static std::map<uint32_t, Vipr*> layers;
  return layers;
}
uint32_t handleOf(Vipr* layer) {
  // The first call for a layer also registers it: with no entry found it takes the next number,
  // starting at 1. Later calls return the same handle until the destructor erases the entry.
  for (auto& [handle, v] : viprsByHandle())
    if (v == layer) return handle;
  static uint32_t last = 0;
  // Numbers are counted up rather than taken from the map's size, so a callback that still carries
  // the handle of a destroyed layer does not reach a newer one.
  viprsByHandle()[++last] = layer;
  return last;
}

// The number-valued process variable `name` (0 when unset).
uint32_t processNumber(const char* name) {
  char* text = ose::get_env(ose::current_process(), name);
  if (!text) return 0;
  // Base 0 lets the text choose its notation: "16", "0x10" and "020" all give 16. Text that is no
  // number gives 0, the same as an unset variable.
  const uint32_t value = uint32_t(std::strtoul(text, nullptr, 0));
  ose::free_buf(&text);
  return value;
}

}  // namespace

// The process's label in the debug lines: its name, with its id when both
// fit in 59 characters.
std::string viprProcessLabel() {
  char name[64];
  utils::get_proc_name(0, name, sizeof name);
  // The name is cut at 59 characters. The id takes 10, "(" and 8 hex digits and ")", so it is
  // added to names of up to 49 characters and left out whole for longer ones.
  std::string label(name, std::min<size_t>(std::strlen(name), 59));
  char id[16];
  std::snprintf(id, sizeof id, "(%08x)", ose::current_process());
  if (label.size() + std::strlen(id) <= 59) label += id;
  return label;
}

// ---------------------------------------------------------------------------
// The process and the object

void vipr_main(int, char**) {
  uint8_t standalone = 0, vSwitch = 0, vRouter = 0, slot = 0;
  // Without its environment the process has no switch or router number to build a layer from, so
  // it stops itself; the return covers the case that the stop comes back.
  if (!Layer::l_getEnv(standalone, vSwitch, vRouter, slot)) {
    ose::stop(ose::current_process());
    return;
  }
  Vipr layer(vSwitch, vRouter);
  layer.l_main();
}

// Builds what the layer needs before any signal arrives: tables and protocol objects from the
// share, the uplink, then the agent binding. The objects get a reference to a layer still under
// construction, so their constructors may rely only on members set before them. Forwarding starts
// enabled for every virtual router but 0.
Vipr::Vipr(uint8_t vSwitch, uint8_t vRouter)
    : Layer(LayerDescr::ld_find(kIp), vRouter, vSwitch, vRouter),
      v_fwdEnabled(vRouter != 0),
      v_fwdConfigured(vRouter != 0),
      v_share(viprShare()) {
  v_rtTbl = std::make_unique<ViprRtTbl>(*this);
  v_polRtTbl = std::make_unique<ViprPolRtTbl>(*this);
  v_icmp = v_share.makeIcmp(*this);
  VIPR_ASSERT(v_icmp != nullptr);
  v_vrrp = v_share.makeVrrp(*this);
  VIPR_ASSERT(v_vrrp != nullptr);
  v_aclTbl = v_share.makeAclTbl(*this);
  VIPR_ASSERT(v_aclTbl != nullptr);
  v_pingTbl = v_share.makePingTbl(*this);
  VIPR_ASSERT(v_pingTbl != nullptr);
  v_traceRtTbl = v_share.makeTraceRtTbl(*this);
  VIPR_ASSERT(v_traceRtTbl != nullptr);
  // The one uplink, toward the socket layer.
  auto uplink = std::make_unique<ViprUplink>(*this, 1);
  // The plain pointer is taken before the move, which leaves the local unique_ptr empty. l_ups[1]
  // owns the uplink from then on; v_uplink is only a shortcut to it.
  v_uplink = uplink.get();
  l_ups[1] = std::move(uplink);
  v_loopback = v_share.makeLoopback(*this);
  v_echo = v_share.makeEchoResponder(*this);
  // This may already send the add-realm request through l_initHal. During construction the virtual
  // call resolves to Vipr's own version, so a class derived from Vipr could not change it here.
  vipr_bindHal();
  l_evtMgrWanted = 1;
  l_tandemWanted = 1;
  l_allocatePdus(l_pdusPerYield + kExtraPdus);
}

Vipr::~Vipr() {
  // The layer goes down first, while the tables and interfaces that the state change may reach
  // still exist.
  l_updateState(kDown);
  // The sessions end with their results, pushed or answered through the
  // tables, before those go.
  v_pingTbl = viprDefaultShare().makePingTbl(*this);
  // The tables are replaced by the default share's rather than cleared, so code that runs later in
  // the teardown still finds a table behind the pointer.
  v_traceRtTbl = viprDefaultShare().makeTraceRtTbl(*this);
  // The interfaces go before the tables and objects they use.
  l_removeDownlinks();
  // Routes are dropped after the downlinks and before the stored requests, whose buffers are then
  // freed by hand because the map entries hold plain signal pointers.
  v_rtTbl.reset();
  for (auto& [id, request] : v_requests)
    if (request.request) ose::free_buf(&request.request);
  for (auto& [tag, read] : v_halRequests)
    if (read.request) ose::free_buf(&read.request);
  // The lists go before the download context they use.
  v_aclTbl.reset();
  if (v_download.aclRequest) ose::free_buf(&v_download.aclRequest);
  // One attach per application, shared by its entries.
  std::set<ose::OSATTREF> attaches;
  for (auto& [key, entry] : v_appArps)
    if (entry.attach) attaches.insert(entry.attach);
  // The loop variable is a copy, since detach takes an address and the elements of a set are
  // const. Collecting into a set first keeps an attach shared by several entries from being
  // detached twice.
  for (ose::OSATTREF attach : attaches) ose::detach(&attach);
  // A policy callback that arrives later finds no layer for the handle and returns. If the layer
  // never subscribed, handleOf registers it just for this erase, which is harmless.
  viprsByHandle().erase(handleOf(this));
}

void Vipr::LOGEVT(EvtPri priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // No level is tested here: raiseText gets both the priority and the layer's print level, so a
  // caller's arguments are evaluated even when nothing is printed.
  raiseText(kViprTextEvents, priority, l_printLevel, l_pktTrace != 0, format, args);
  va_end(args);
}

std::unique_ptr<LayerIf> Vipr::l_newIf(LayerIfId id) {
  // Only downlinks are made on demand. The uplink is fixed and comes from the constructor, so any
  // other direction gets null.
  if (dirOf(id) != kDownlink) return nullptr;
  return std::make_unique<ViprDnlink>(*this, idOf(id));
}

LayerIf* Vipr::l_findIfConn(LayerIfIndex lower) const {
  // Low 12 bits that are not 0 name one particular interface, which the base class matches
  // exactly. An IP index with those bits 0 names a whole layer and is handled below.
  if (lower.layerType() != kIp || (lower.word & 0xFFF) != 0) return Layer::l_findIfConn(lower);
  // Another IP layer is matched by layer: its next connected interface.
  LayerIf* next = l_nextIfConn(lower);
  // The next connected interface in order may belong to some other layer, so its remote instance
  // is compared before it is accepted; otherwise the answer is null.
  return next && instanceOf(next->lif_remIfIndex().layerId()) == instanceOf(lower.layerId()) ? next : nullptr;
}

// ---------------------------------------------------------------------------
// The agent

void Vipr::vipr_bindHal() {
  // Chooses one of three ways to the agent: a faked one is bound at once, platform 3 asks whether
  // one is there, and all others just mark it as wanted. A missing platform record counts as type
  // 0 and so takes the last way.
  const uint8_t* platform = utils::platGetInfo();
  v_platform = platform ? utils::platGetPlatType(platform) : 0;
  ose::PROCESS agent = 0;
  if (hal::halapi_test_fake()) {
    v_halFaked = true;
    hal::halapi_init(&agent);
    if (agent) {
      // The process id is set before l_initHal, which addresses its request to l_halPid.
      l_halPid = agent;
      l_initHal();
    }
  } else if (v_platform == kPlatformNoAgent) {
    hal::halapi_init(&agent);
    // With no agent present, the layer counts as registered straight away instead of wanting one;
    // l_halPid is not set in this branch, even when an agent is found.
    if (agent)
      l_halWanted = 1;
    else
      l_halRegistered = true;
  } else {
    l_halWanted = 1;
  }
}

void Vipr::vipr_halDied() {
  // Later notices of the same death are ignored, so the clean-up and the base class's handler run
  // once.
  if (v_halDied) return;
  v_halDied = true;
  // The notice was the attachment's own: nothing is left to detach or to
  // take back, and no request goes to the agent any more.
  l_halAttach = 0;
  // The event is raised before l_halPid is cleared because it reports that process id. The base
  // handler below then runs with the id already 0.
  loadmod::genevent(&layer_evt_rxd_hal_detach, l_nameStr(), l_halPid);
  l_halPid = 0;
  l_handleHalDied();
}

void Vipr::l_subscribeHal(const char* path) {
  // The agent and its policy service are published under separate names, so each has its own
  // subscription.
  Layer::l_subscribeHal(path);
  vipr_subscribePolicy();
}

void Vipr::l_initHal() {
  // This only asks the agent to add the realm. The base class's l_initHal is held back until
  // vipr_realmAdded sees a good reply; a request that could not be sent leaves just an event.
  if (hal::halapi_vipr_add_realm(l_vs, l_vr, l_index.word, kAgentCredit, l_halPid) != 0 && l_printLevel >= 4)
    loadmod::genevent(&vipr_evt_bad_add_realm, l_nameStr());
}

void Vipr::vipr_realmAdded(ose::SIGNAL* reply) {
  // On any other status the base initialization is not run, so the layer does not go on as if the
  // agent knew its realm.
  if (ose::get8(reply, hal::HalHeader::kStatus) != hal::HalHeader::kStatusOk) return;
  LOGEVT(7, "%s halapi add_realm succeeded", l_nameStr());
  // The qualified name is needed: a plain l_initHal() would call Vipr's version and send the
  // add-realm request again.
  Layer::l_initHal();
  if (l_vr != 0) return;
  forEachDnlink([](ViprDnlink& lif) {
    // Management ports of router 0 that were still uninitialized test themselves again now that
    // the realm exists. Ports in any other state keep it.
    if (lif.vdl_lowerType() == kEthMgmt && lif.lif_getState() == kUninitialized)
      lif.lif_updateState(lif.lif_selfTest());
  });
}

namespace {
void policyPublished(const char*, const char* path, uint32_t handle) {
  // The callback gets a number, not a pointer, so a layer destroyed since the subscription is
  // simply not found.
  auto it = viprsByHandle().find(handle);
  if (it == viprsByHandle().end()) return;
  Vipr& layer = *it->second;
  ose::PROCESS pid = 0;
  // The service's name has been published, but its process is looked up separately and may be
  // missing; then only a text event is raised and v_policyPid is unchanged.
  if (ose::hunt(path, 0, &pid, nullptr)) {
    layer.vipr_policyFound(pid);
  } else {
    layer.LOGEVT(6, "%s - hunt failed for policy service %s", layer.l_nameStr(), path);
  }
}
// A withdrawal leaves v_policyPid as it was; the next publication whose hunt succeeds overwrites
// it.
void policyWithdrawn(const char*, const char*, uint32_t) {}
}  // namespace

void Vipr::vipr_subscribePolicy() {
  utils::ezns_SubscribeName(l_ezns, hal::kHalPolicyService, policyPublished, policyWithdrawn, handleOf(this));
}

void Vipr::vipr_policyFound(ose::PROCESS pid) {
  // The id is stored even when the registration below cannot run yet; l_cairnInited calls
  // vipr_registerPolicy again later.
  v_policyPid = pid;
  vipr_registerPolicy();
}

void Vipr::vipr_registerPolicy() {
  // The registration needs both the agent and the IP tables, which may come in either order. It is
  // tried from vipr_policyFound and from l_cairnInited, returns quietly while something is
  // missing, and does nothing once it has succeeded.
  if (v_policyRegistered || !l_halPid || !v_ipMgmtInited) return;
  static constexpr ShareTable kAclTables[] = {
      ShareTable::ip_acl_cfg,
      ShareTable::ip_acl_status,
      ShareTable::ip_acl_rule_cfg,
      ShareTable::ip_acl_rule_status,
      ShareTable::ip_if_acl_cfg,
      ShareTable::ip_if_acl_status,
      ShareTable::ip_if_acl_rule_status,
  };
  // The share may supply no table for a name; the empty slot is stored and skipped.
  for (ShareTable which : kAclTables)
    if (auto& table = v_shareTables[which] = v_share.makeTable(*this, which, cairn::OWNER, cairn::kDefaultSubRealm))
      table->registerRows();
  // The replay starts after all the tables are registered, and only for the configuration ones.
  // Lists come first, then their rules, then the bindings that put a list on an interface.
  for (ShareTable which : {ShareTable::ip_acl_cfg, ShareTable::ip_acl_rule_cfg, ShareTable::ip_if_acl_cfg}) {
    ose::SIGNAL* none = nullptr;
    if (auto& table = v_shareTables[which]) table->replay(&none);
  }
  forEachDnlink([this](ViprDnlink& lif) {
    // Interfaces that are up, or whose lower layer is kCorral, are passed over; the others get
    // their policies added again.
    if (lif.lif_getState() == kUp || lif.vdl_lowerType() == kCorral) return;
    LOGEVT(6, "vdl %s not up, readding IF address to Hal", lif.lif_peerName());
    lif.vdl_addPoliciesToHal();
  });
  v_policyRegistered = true;
}

void Vipr::vipr_replayIfAcl(uint32_t lower) {
  // The cast gives null when the share made no such table. Before vipr_registerPolicy has finished
  // there is nothing to repeat, as it replays all bindings itself.
  auto* bindings = dynamic_cast<ip_if_acl_cfgBaseTable*>(shareTable(ShareTable::ip_if_acl_cfg));
  if (!v_policyRegistered || !bindings) return;
  bindings->clearKeys();
  bindings->clearValues();
  // The table object is reused between calls, so old keys and values are cleared first and the
  // interface is the one key set for this replay.
  bindings->set_IpInterface(lower);
  ose::SIGNAL* none = nullptr;
  bindings->replay(&none);
}

// ---------------------------------------------------------------------------
// Management start-up

void Vipr::l_initMgt() {
  Layer::l_initMgt();
  v_loopback->l_initMgt(l_em);
  // The two clients differ only in sub-realm: the default one here and 0 for v_lagCfg.
  v_vlanCfg = v_share.makeIfCfgClient(*this, cairn::kDefaultSubRealm);
  v_lagCfg = v_share.makeIfCfgClient(*this, 0);
}

// Two notices drive the start-up. The first completes the interface stack in the base class and
// leads to vipr_initIp; the second is the one vipr_initIp attached to its last replay, known by
// this layer's index and v_ipCfg's table index, and brings the layer up.
int Vipr::l_cairnInited(ose::SIGNAL* sig, ose::PROCESS sender) {
  // Tried on every notice; once the resolver and both ping objects exist the call returns at once.
  vipr_RegisterSystemPing();
  const uint32_t dest = ose::get32(sig, LCM_cairnInited::kIfIndex);
  const uint32_t handle = ose::get32(sig, LCM_cairnInited::kHandle);
  if (dest == l_index.word && v_ipCfg && handle == v_ipCfg->tableIndex()) {
    LOGEVT(7, "%s CAIRN IP inited table 0x%x ifIndex 0x%0x", l_nameStr(), handle, l_index.word);
    // With no downlink replayed from the configuration, the management port is stacked as a
    // default.
    if (l_dns.empty()) vipr_initDefStack();
    auto& realms = v_shareTables[ShareTable::realmConfig] =
        v_share.makeTable(*this, ShareTable::realmConfig, cairn::OBSERVER, 0xFE00);
    auto& subscribers = v_shareTables[ShareTable::subscriberConfig] =
        v_share.makeTable(*this, ShareTable::subscriberConfig, cairn::OBSERVER, cairn::kDefaultSubRealm);
    ose::SIGNAL* none = nullptr;
    if (realms) {
      realms->registerRows();
      // The sub-realm carries the switch number in its second byte: switch 2 replays 0x200.
      realms->replaySubRealm(uint32_t(l_vs) << 8, &none);
    }
    if (subscribers) {
      subscribers->registerRows();
      subscribers->replay(&none);
    }
    // The flag must be set before the next two calls: vipr_registerPolicy returns without it, and
    // l_selfTest reports the layer as uninitialized.
    v_ipMgmtInited = true;
    vipr_registerPolicy();
    l_updateState(kUp);
    return 0;
  }
  // The old value is kept so that the change from false to true inside the base call is seen once;
  // vipr_initIp must not run again on later notices.
  const bool stackWasInited = l_ifStackCfgInited;
  Layer::l_cairnInited(sig, sender);
  if (!stackWasInited && l_ifStackCfgInited) {
    vipr_initIp();
    v_vrrp->vrrp_initialize(l_em);
  } else if (v_redirect) {
    // The agent is ready: the table writes the address if it is new to it.
    v_redirect->update_imp(v_redirectTraffic);
  }
  return 0;
}

void Vipr::vipr_initIp() {
  VIPR_ASSERT(l_ifStackCfgInited);
  // Stays false until the notice of the last replay returns, which keeps policy registration and
  // the self-test waiting.
  v_ipMgmtInited = false;
  LOGEVT(7, "%s registering with CAIRN for IP Mgt", l_nameStr());
  cairn::em_Lib* agent = l_agent();
  // The table type is deduced from the member passed in, so one lambda serves all of them.
  // Assigning to the slot also frees a table from an earlier run.
  const auto own = [&](auto& slot) {
    using Table = typename std::remove_reference_t<decltype(slot)>::element_type;
    slot = std::make_unique<Table>(*this, agent, cairn::OWNER, cairn::kDefaultSubRealm);
    return slot.get();
  };
  const auto share = [&](ShareTable which) {
    auto& slot = v_shareTables[which] = v_share.makeTable(*this, which, cairn::OWNER, cairn::kDefaultSubRealm);
    return slot.get();
  };
  std::vector<cairn::em_Table*> registered = {own(v_ipCfg), own(v_ipStatus), own(v_ipCtrs), own(v_ipDos),
                                              own(v_ipIfAdd)};
  // This table and v_ipIfStatus are created but not added to the list registered below.
  own(v_ipIfCfg);
  own(v_ipIfStatus);
  registered.push_back(own(v_ipIfAddr));
  v_redirect = v_share.makeRedirectTraffic(*this);
  registered.push_back(v_redirect.get());
  for (ShareTable which :
       {ShareTable::ipAddrMib, ShareTable::ipPing, ShareTable::webIpPing, ShareTable::ipTraceRt,
        ShareTable::webIpTraceRt, ShareTable::ip_arp_dynamic, ShareTable::ip_arp_static, ShareTable::ip_arp_stats,
        ShareTable::ip_arp_settings, ShareTable::arp_flush, ShareTable::icmp_cfg, ShareTable::icmp_stats})
    registered.push_back(share(which));
  // Rows are registered for all tables before any replay starts, so replayed rows find their
  // tables in place. Entries the share did not supply are null and skipped.
  for (cairn::em_Table* table : registered)
    if (table) table->registerRows();
  ose::SIGNAL* notice = LCM_cairnInited::make(l_index, v_ipCfg->tableIndex());
  LOGEVT(7, "%s querying CAIRN for IpConfig, table 0x%x ifIndex 0x%x", l_nameStr(), v_ipCfg->tableIndex(),
         l_index.word);
  std::vector<cairn::em_Table*> replayed = {v_ipCfg.get(), v_ipIfAdd.get(), v_ipIfAddr.get()};
  // Tables the share did not make are left out, so back() below is always a real table. With none
  // of the three, v_ipIfAddr is last and carries the notice.
  for (ShareTable which : {ShareTable::ip_arp_static, ShareTable::ip_arp_settings, ShareTable::icmp_cfg})
    if (cairn::em_Table* table = v_shareTables[which].get()) replayed.push_back(table);
  // The last replay's end (icmp_cfg's, with the share's tables) is the
  // notice that the IP tables are in.
  for (cairn::em_Table* table : replayed) {
    ose::SIGNAL* none = nullptr;
    // Only the last replay gets the notice; the pointer comparison picks it out, as no table is in
    // the list twice.
    table->replay(table == replayed.back() ? &notice : &none);
  }
}

uint32_t Vipr::vipr_mgmtPortIndex() const {
  uint8_t standalone = 0, vSwitch = 0, vRouter = 0, slot = 0;
  if (!l_getEnv(standalone, vSwitch, vRouter, slot)) return 0;
  // The slot fills the low four bits of the top byte: slot 2 gives 0x72000000. Callers read 0 as
  // "no port known", a value that a successful call cannot give.
  return 0x70000000 | ((uint32_t(slot) << 24) & 0x0F000000);
}

void Vipr::vipr_initDefStack() {
  // Only virtual router 0 takes the management port, and only if the stack configuration is in and
  // brought no downlink.
  if (!l_ifStackCfgInited || !l_dns.empty() || l_vr != 0) return;
  const uint32_t port = vipr_mgmtPortIndex();
  if (!port) return;
  v_ipIfAdd->clearKeys();
  v_ipIfAdd->clearValues();
  v_ipIfAdd->set_loLayer(port);
  v_ipIfAdd->create(cairn::kDefaultSubRealm);
  // The same row object serves create and apply, so its values are cleared and the port set again
  // in between.
  v_ipIfAdd->clearValues();
  v_ipIfAdd->set_loLayer(port);
  v_ipIfAdd->apply();
}

uint32_t Vipr::vipr_if_cb(uint32_t result, ose::SIGNAL* request) {
  // Without a request the stacking was not asked for by a stored one. If it succeeded and the port
  // is connected, its interface configuration row is created; the result is CAIRN_NO_ENTRY in any
  // case.
  if (!request) {
    const uint32_t port = vipr_mgmtPortIndex();
    if (v_ipIfAdd->stackConnectResp(result) == cairn::CAIRN_SUCCESS && port && l_findIfConn({port})) {
      v_ipIfCfg->clearKeys();
      v_ipIfCfg->clearValues();
      v_ipIfCfg->set_loLayer(port);
      v_ipIfCfg->create(cairn::kDefaultSubRealm);
    }
    return cairn::CAIRN_NO_ENTRY;
  }
  const uint32_t id = ose::get32(request, cairn::kRequestId);
  auto it = v_requests.find(id);
  if (it == v_requests.end()) {
    if (l_printLevel >= 4) loadmod::genevent(&vipr_evt_bad_rqst_id, l_nameStr(), id);
    return cairn::CAIRN_NO_ENTRY;
  }
  const uint32_t answer = v_ipIfAdd->stackConnectResp(result);
  const bool withAddress = it->second.address.has_value();
  if (answer != cairn::CAIRN_SUCCESS) {
    // The answer has to leave through the table the request came in on: the address table if it
    // carried an address, otherwise the stacking table.
    cairn::em_Table& table = withAddress ? static_cast<cairn::em_Table&>(*v_ipIfAddr) : *v_ipIfAdd;
    // The response is sent before the erase because the entry holds the request buffer.
    table.sendResponse(&it->second.request, cairn::cairn_err(answer));
    v_requests.erase(it);
    return answer;
  }
  // After a success, a request with an address stays in v_requests, while one without is finished.
  if (!withAddress) v_requests.erase(it);
  return answer;
}

// ---------------------------------------------------------------------------
// The system-ping registration

void Vipr::vipr_RegisterSystemPing() {
  const std::string label = viprProcessLabel();
  // All three objects are needed. If some are missing, the code below creates just those, so the
  // method can be repeated.
  if (v_resolver && v_systemPing && v_systemWebPing) {
    utils::dbgprintf("vipr_RegisterSystemPing: '%s' already registered ping\n", label.c_str());
    return;
  }
  // Only the low byte counts: 0x102 is taken as router 2, and an unset variable as router 0.
  const uint32_t vRouter = processNumber("VAZI_REALM") & 0xFF;
  uint32_t errors = 0;
  std::string name;
  if (!v_resolver)
    v_resolver = std::make_unique<ipResolverTable>(*this, l_agent(), cairn::OWNER, cairn::kDefaultSubRealm);
  v_resolver->clearKeys();
  v_resolver->clearValues();
  // The key goes in with the number alone; after modify the router's name is read back from the
  // same field.
  v_resolver->set_vRouterName(cairn::cairn_NamedIndex_t(vRouter, nullptr));
  const cairn::cairn_err result = v_resolver->modify(cairn::kDefaultSubRealm);
  if (result != cairn::CAIRN_SUCCESS) {
    ++errors;
    utils::dbgprintf("vipr_RegisterSystemPing: '%s' set modify failed %d\n", label.c_str(), result);
  } else if (!v_resolver->vRouterName.name()) {
    // A call that succeeds without giving a name is an error too; the text stored in name is only
    // for the debug line.
    ++errors;
    name = "vRouterName GetError";
  } else {
    name = v_resolver->vRouterName.name();
    const cairn::cairn_NamedIndex_t vrouter(vRouter, name.c_str());
    for (auto [slot, web] : {std::pair{&v_systemPing, false}, std::pair{&v_systemWebPing, true}}) {
      // Slots filled by an earlier try are kept. A share that makes no object is not counted as an
      // error and so starts no retry.
      if (!*slot) *slot = v_share.makeSystemPing(*this, web, vrouter);
      if (*slot) (*slot)->registerRows();
    }
  }
  utils::dbgprintf("vipr_RegisterSystemPing: '%s' systemPing vrouterId: %d, vrouter: %s, errors %d\n", label.c_str(),
                   vRouter, name.c_str(), errors);
  // At most one retry timer runs at a time, however many notices lead here.
  if (!errors || v_sysPingRetrying) return;
  ose::SIGNAL* retry = ose::alloc(kSysPingTmoSize, VIPR_GEN_sysPingTmo);
  if (!retry) {
    utils::dbgprintf(
        "vipr_RegisterSystemPing: '%s' systemPing Reg-ERROR! vrouterId: %d, vrouter: %s, errors %d, setting retry "
        "timer ALLOC ERROR\n",
        label.c_str(), vRouter, name.c_str(), errors);
    return;
  }
  // The first four bytes hold the signal number that alloc wrote, so the clearing starts behind
  // them.
  std::memset(reinterpret_cast<uint8_t*>(retry) + 4, 0, kSysPingTmoSize - 4);
  utils::dbgprintf(
      "vipr_RegisterSystemPing: '%s' systemPing Reg-ERROR! vrouterId: %d, vrouter: %s, errors %d, setting retry timer "
      "to %lu\n",
      label.c_str(), vRouter, name.c_str(), errors, static_cast<unsigned long>(kSysPingRetry));
  ose::request_tmo(kSysPingRetry, &retry);
  // vipr_rxGen clears this when the timer arrives, which lets a further failure start the next
  // one.
  v_sysPingRetrying = true;
}

// ---------------------------------------------------------------------------
// State

void Vipr::vipr_setAdminState(bool enabled) {
  l_realmUp = enabled ? 1 : 0;
  forEachDnlink([&](ViprDnlink& lif) { lif.lif_updateState(enabled ? kUp : kDown); });
  // The interfaces change before the layer does. Enabling does not force the layer up: it takes
  // the state its self-test finds.
  l_updateState(enabled ? l_selfTest() : kDown);
}

LayerState Vipr::l_selfTest() {
  // Being enabled is not enough; until the IP tables have been replayed the base test is not even
  // asked.
  if (!v_ipMgmtInited) {
    LOGEVT(7, "%s State Uninitialized: IP not inited", l_nameStr());
    return kUninitialized;
  }
  return Layer::l_selfTest();
}

// ---------------------------------------------------------------------------
// Control dispatch

int Vipr::l_rxCtl(ose::SIGNAL** sig) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  const ose::PROCESS sender = ose::sender(sig);
  // Tells who owns the signal after the handler: true means it was kept, false means it is freed
  // below.
  bool kept = false;
  if (isIpControl(number)) {
    kept = vipr_rxIpCtl(sig, sender);
  } else if (std::optional<bool> taken = vipr_rxGen(sig, sender)) {
    kept = *taken;
  } else if (LCM_SIGNAL::isControl(number) && ose::sigsize(sig) >= 12 &&
             LayerIfIndex{ose::get32(*sig, LCM_SIGNAL::kDest)}.layerType() == kLoopback) {
    const uint32_t dest = ose::get32(*sig, LCM_SIGNAL::kDest);
    // The loopback object takes over the signal along with the duty to free it, so its result is
    // returned directly.
    if (v_loopback) return v_loopback->l_rxCtl(sig);
    // The source word lies beyond the 12 bytes checked above; a signal without it is reported with
    // source 0.
    const uint32_t source = ose::sigsize(sig) >= LCM_SIGNAL::kSize ? ose::get32(*sig, LCM_SIGNAL::kSource) : 0;
    if (l_printLevel >= 4) loadmod::genevent(&vipr_evt_no_loopback, number, dest, source);
  } else {
    return Layer::l_rxCtl(sig);
  }
  // A kept signal is hidden from the caller, who might free it otherwise. The test below also
  // allows for a handler that consumed the signal and cleared the pointer.
  if (kept)
    *sig = nullptr;
  else if (*sig)
    ose::free_buf(sig);
  return kHandled;
}

ViprDnlink* Vipr::vipr_ctlDnlink(ose::SIGNAL* sig) const {
  const LayerIfId id = LayerIfIndex{ose::get32(sig, VIPR_LCM::kDest)}.ifId();
  // The cast holds because l_newIf makes every downlink as a ViprDnlink. An uplink index or an
  // unknown id gives null.
  return dirOf(id) == kDownlink ? static_cast<ViprDnlink*>(l_findIf(id)) : nullptr;
}

// The access lists' poll timer (16 bytes: no source word) of this layer.
bool Vipr::vipr_rxAclTmo(ose::SIGNAL** sig) {
  // A timer that is too short or meant for another layer is not kept, so l_rxCtl frees it.
  if (ose::sigsize(sig) < kAclTmoSize || ose::get32(*sig, VIPR_LCM::kDest) != l_index.word) return false;
  return v_aclTbl->aclTimerExpired(sig);
}

void Vipr::vipr_rxProtoReg(ose::SIGNAL* sig, uint32_t dest, uint32_t source) {
  const LayerIfId id = LayerIfIndex{dest}.ifId();
  LayerIf* up = dirOf(id) == kUplink ? l_findIf(id) : nullptr;
  // The constructor puts a ViprUplink in the uplink slot, which is what the cast relies on.
  if (up)
    static_cast<ViprUplink*>(up)->vul_protoReg(sig);
  else if (l_printLevel >= 4)
    loadmod::genevent(&vipr_evt_bad_protoreg_lcm, l_nameStr(), dest, source);
}

bool Vipr::vipr_rxIpCtl(ose::SIGNAL** sig, ose::PROCESS sender) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  // This comes before the header check because the timer has no source word and would be dropped
  // as too short.
  if (number == VIPR_LCM_aclTmo) return vipr_rxAclTmo(sig);
  // A signal shorter than the family's header is read no further.
  if (ose::sigsize(sig) < VIPR_LCM::kSize) return false;
  const uint32_t dest = ose::get32(*sig, VIPR_LCM::kDest);
  const uint32_t source = ose::get32(*sig, VIPR_LCM::kSource);
  // The whole layer id must match, so a signal for another instance is reported and freed rather
  // than applied to an interface of this one.
  if (LayerIfIndex{dest}.layerId() != l_id) {
    if (l_printLevel >= 4) loadmod::genevent(&vipr_evt_bad_lcm, l_nameStr(), number, dest, source);
    return false;
  }
  // The handlers that need a downlink, with the event of a missing one.
  const auto onDnlink = [&](const loadmod::EventRecord& missing, auto handle) {
    ViprDnlink* lif = vipr_ctlDnlink(*sig);
    if (!lif) {
      if (l_printLevel >= 4) loadmod::genevent(&missing, l_nameStr(), dest, source);
      return false;
    }
    return handle(*lif);
  };
  switch (number) {
    case VIPR_LCM_setPolRts:
      // The downlink only reads the policy-route signals; the false returned here has l_rxCtl free
      // them.
      return onDnlink(vipr_evt_bad_setpolrts_lcm, [&](ViprDnlink& lif) {
        lif.vdl_setPolRts(*sig, sender);
        return false;
      });
    case VIPR_LCM_rmPolRts:
      return onDnlink(vipr_evt_bad_rmpolrts_lcm, [&](ViprDnlink& lif) {
        lif.vdl_rmPolRts(*sig, sender);
        return false;
      });
    case VIPR_LCM_changePolRts:
      return onDnlink(vipr_evt_bad_change_polrts_lcm, [&](ViprDnlink& lif) {
        lif.vdl_changePolRts(*sig, sender);
        return false;
      });
    case VIPR_LCM_arpTmo: {
      // The time-out server sends the layer's own timers in its name.
      ViprDnlink* lif = sender == ose::current_process() ? vipr_ctlDnlink(*sig) : nullptr;
      // The downlink decides whether it keeps the timer signal, for instance to start it again.
      if (lif) return lif->vdl_arpTmo(sig);
      if (l_printLevel >= 4) loadmod::genevent(&vipr_evt_bad_arptimeout_lcm, l_nameStr(), dest);
      return false;
    }
    case ViprUplinkSignals::kProtoReg: vipr_rxProtoReg(*sig, dest, source); return false;
    case VIPR_LCM_pingTmo: return v_pingTbl->rxTmo(sig);
    case VIPR_LCM_traceRtTmo: return v_traceRtTbl->rxTmo(sig);
    default:
      // Numbers not listed above are offered to the service handler; the unknown-signal event is
      // raised only if it declines them.
      if (std::optional<bool> taken = vipr_rxServiceCtl(sig, sender)) return *taken;
      if (l_printLevel >= 4) loadmod::genevent(&vipr_evt_unknown_lcm, l_nameStr(), number, dest, source);
      return false;
  }
}

std::optional<bool> Vipr::vipr_rxGen(ose::SIGNAL** sig, ose::PROCESS sender) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  switch (number) {
    case VIPR_GEN_sysPingTmo:
      // Only the layer's own timer retries.
      if (sender != ose::current_process()) return false;
      // Cleared before the call, as the retry would otherwise find a timer still marked as running
      // and start no new one.
      v_sysPingRetrying = false;
      vipr_RegisterSystemPing();
      return false;
    case VIPR_GEN_echoAttach:
      // The size check covers the four bytes of the kind word before it is read.
      if (ose::sigsize(sig) >= kEchoAttachKind + 4 && ose::get32(*sig, kEchoAttachKind) == kEchoResponderEnded)
        v_echo->configUpdate("Received-Attach");
      return false;
    case kEvtMgrAck:
    case kEvtMgrAck2:
    case kEvtMgrEvent:
    case kTandemRsp:
    // All five numbers go to the VRRP object, which also decides whether the signal is kept.
    case kVrrpTimer: return v_vrrp->vrrp_handleSignal(sig);
    case hal::HalViprRealmAddReq::kNumber + 1:
      // A reply's number is its request's plus 1. It counts only from the process bound as agent
      // and with a full header; others are dropped without an event.
      if (sender == l_halPid && ose::sigsize(sig) >= hal::HalHeader::kSize) vipr_realmAdded(*sig);
      return false;
    // The reply to an interface removal needs no action, but it is claimed here so that it does
    // not reach the reply handler.
    case hal::HalViprIfRmReq::kNumber + 1: return false;
    case VIPR_GEN_saLookup: return vipr_rxSaLookup(sig, sender);
    case VIPR_GEN_pktToken: vipr_handleUpLinkToken(*sig); return false;
    default: return vipr_rxReply(sig, sender);
  }
}

}  // namespace strata
