// The link to the vSwitch's policy compiler "babel.<vSwitch>": the compiler
// found by its name and watched, the compile requests of the layer-7
// services and their groups, the notices that the data path holds them,
// the compiler's answers, and what the enable does once a service's
// program is compiled.
//
// The compiler runs in this module and reads the records in place; the
// requests carry handles of the module's handle table in place of their
// addresses. A record keeps its handle, and is compiling (one of the bits
// that keep it from being freed), until its own answer comes back.

#include <cstdio>
#include <iterator>

#include "corral_dispatch.h"
#include "corral_peer_link.h"
#include "ose/bytes.h"
#include "strata/babel/babel_handles.h"
#include "strata/babel/babel_signals.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_evt.h"
#include "strata/corral/corral_lists.h"
#include "strata/corral/corral_objrules.h"
#include "strata/corral/corral_policies.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_transforms.h"
#include "strata/corral/corral_types.h"
#include "strata/corral/corral_vs.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/kalloc.h"

namespace strata {

namespace {

using babel::BabelCompile;
using babel::BabelHeader;
using babel::BabelInstalled;
using babel::BabelObject;

constexpr CorralPeerLink kBabel{&Corral::babelPid, &Corral::babelWatched, kCorralBabelPresent, kCorralBabelAttach,
                                "Babel",           "Babel present 0x%x",  "Babel 0x%x ended"};

void corral_babelAdded(const char*, const char* path, uint32_t user) {
  corral_of(user).LOGEVT(7, "Babel added");
  peer_added(kBabel, path, user);
}

void corral_babelDeleted(const char*, const char*, uint32_t user) {
  peer_deleted(kBabel, user);
  corral_of(user).babelCompilesLost();
}

int corral_babelPresent(ose::SIGNAL* sig, uint32_t user) {
  if (peer_present(kBabel, sig, user)) corral_of(user).babelPresent();
  return 1;
}

int corral_babelAttach(ose::SIGNAL* sig, uint32_t user) {
  if (peer_ended(kBabel, sig, user)) corral_of(user).babelCompilesLost();
  return 1;
}

// A zeroed request of the link, its version word 1 and the vSwitch at 6;
// none when the pool has none.
ose::SIGNAL* babel_request(ose::OSBUFSIZE size, ose::SIGSELECT number, uint8_t vSwitch) {
  if (!utils::kalloc_fits(size)) return nullptr;
  ose::SIGNAL* sig = utils::bkalloc(size, number);
  if (!sig) return nullptr;
  ose::put16(sig, BabelHeader::kWord, BabelHeader::kWordValue);
  ose::put8(sig, BabelHeader::kVSwitch, vSwitch);
  return sig;
}

// The record a compile answer names: the compiler's own answer, of the
// right size, whose handles are this layer's and one of its records of
// `kind` whose request is out. Anything else is freed with a line (a
// stranger's) or the bad-answer event.
template <class Record>
Record* answered_record(Corral& corral, ose::SIGNAL* sig, BabelObject kind, const char* entry) {
  const ose::PROCESS from = ose::sender(&sig);
  if (!corral.babelPid || from != corral.babelPid) {
    corral.LOGEVT(7, "Compiler answer 0x%x from 0x%x, not the compiler, freed", unsigned(ose::get32(sig, 0)),
                  unsigned(from));
    return nullptr;
  }
  if (ose::sigsize(&sig) < BabelCompile::kSize ||
      ose::get32(sig, BabelCompile::kLayerHandle) != corral.babelLayerHandle) {
    loadmod::genevent(&corral_evt_bad_babel_response, entry, unsigned(__LINE__));
    return nullptr;
  }
  const uint32_t handle = ose::get32(sig, BabelCompile::kObjectHandle);
  const std::optional<babel::BabelHandleTarget> target = babel::babel_resolveHandle(handle);
  auto* record = target && target->kind == kind ? static_cast<Record*>(target->object) : nullptr;
  if (!record || record->babelHandle != handle || !(record->flags & kEntityCompiling)) {
    loadmod::genevent(&corral_evt_bad_babel_response, entry, unsigned(__LINE__));
    return nullptr;
  }
  babel::babel_releaseHandle(handle);
  record->babelHandle = 0;
  return record;
}

int corral_handleBabelVsCompilerResp(ose::SIGNAL* sig, uint32_t user) {
  Corral& corral = corral_of(user);
  auto* vs = answered_record<VirtServiceTableStruct>(corral, sig, BabelObject::kVirtualService,
                                                     "corral_handleBabelVsCompilerResp");
  if (!vs) return 0;
  ose::free_buf(&sig);
  corral.LOGEVT(7, "received Babel VS response for VS %s", vs->name.c_str());
  corral.vsBabelCompileComplete(*vs);
  return 1;
}

int corral_handleBabelSgCompilerResp(ose::SIGNAL* sig, uint32_t user) {
  Corral& corral = corral_of(user);
  auto* group = answered_record<ServiceGroupTableStruct>(corral, sig, BabelObject::kServiceGroup,
                                                         "corral_handleBabelSgCompilerResp");
  if (!group) return 0;
  ose::free_buf(&sig);
  corral.LOGEVT(7, "received Babel SG response for SG %s", group->name.c_str());
  corral.sgBabelCompileComplete(*group);
  return 1;
}

const utils::dispatch_map_s kBabelEntries[] = {
    {kCorralBabelAttach, corral_babelAttach},
    {kCorralBabelPresent, corral_babelPresent},
    {babel::kBabelCompileVsDone, corral_handleBabelVsCompilerResp},
    {babel::kBabelCompileSgDone, corral_handleBabelSgCompilerResp},
    {kCorralTimerTick, handle_corral_timer_tick},
};

template <class Table, class Record>
void clear_compile_error(Table* table, const std::string& name) {
  if (!table) return;
  if (Record* record = table->entities.findEntity(name.c_str())) record->compileState &= ~kCompileRejected;
}

// The compile request of `record` (the compile errors of what it lists
// cleared already): entered in the handle table, compiling, sent.
template <class Record>
void send_compile(Corral& corral, ose::SIGNAL* sig, Record& record, BabelObject kind) {
  if (record.babelHandle) babel::babel_releaseHandle(record.babelHandle);
  record.babelHandle = babel::babel_issueHandle(kind, &record);
  ose::put32(sig, BabelCompile::kObjectHandle, record.babelHandle);
  ose::put32(sig, BabelCompile::kLayerHandle, corral.babelLayerHandle);
  record.flags |= kEntityCompiling;
  ose::send(&sig, corral.babelPid);
}

}  // namespace

void Corral::corralBabelCommInit() {
  babelPid = babelWatched = 0;
  if (!babelLayerHandle) babelLayerHandle = babel::babel_issueHandle(BabelObject::kLayer, this);
  uint32_t id = 0;
  if (utils::dispatch_Init(&babelDispatch) != utils::DISPATCH_DONE) {
    babelDispatch = nullptr;
    return;
  }
  utils::dispatch_Register(babelDispatch, kBabelEntries, std::size(kBabelEntries), &id, ose::toWord32(this));
  char name[20];
  std::snprintf(name, sizeof name, "%s.%d", babel::kBabelName, int(l_vSwitch()));
  if (utils::ezns_SubscribeName(l_ezns, name, corral_babelAdded, corral_babelDeleted, ose::toWord32(this)) !=
      utils::EZNS_DONE)
    loadmod::genevent(&corral_evt_ezns_error, name);
}

int Corral::corralSendVsToBabelCompiler(VirtServiceTableStruct& vs) {
  ose::SIGNAL* sig =
      babelPid ? babel_request(BabelCompile::kSize, babel::kBabelCompileVs, uint8_t(l_vSwitch())) : nullptr;
  if (!sig) {
    loadmod::genevent(&corral_evt_babel_send_error, int(babelPid));
    return 1;
  }
  vs.faultBits &= ~kFaultCompile;
  babel::initPolicyAddr(vs.policyAddr);
  for (const std::string& name : vs.reqPolicies)
    clear_compile_error<RequestPolicyTableTable, ReqPolicyTableStruct>(requestPolicies, name);
  for (const std::string& name : vs.reqTransforms)
    clear_compile_error<RequestTransformTableTable, ReqTransformTableStruct>(requestTransforms, name);
  LOGEVT(7, "sending VS compile request to babel for %s", vs.name.c_str());
  send_compile(*this, sig, vs, BabelObject::kVirtualService);
  return 1;
}

int Corral::corralSendSgToBabelCompiler(ServiceGroupTableStruct& group) {
  ose::SIGNAL* sig =
      babelPid ? babel_request(BabelCompile::kSize, babel::kBabelCompileSg, uint8_t(l_vSwitch())) : nullptr;
  if (!sig) {
    loadmod::genevent(&corral_evt_babel_send_error, int(babelPid));
    return 1;
  }
  group.faultBits &= ~kFaultCompile;
  babel::initPolicyAddr(group.policyAddr);
  for (const _corralNameList* node = group.ppList; node; node = node->next)
    clear_compile_error<ResponsePolicyTableTable, RespPolicyTableStruct>(responsePolicies, node->name);
  for (const _corralNameList* node = group.ptList; node; node = node->next)
    clear_compile_error<ResponseTransformTableTable, RespTransformTableStruct>(responseTransforms, node->name);
  LOGEVT(7, "sending SG compile request to babel for %s", group.name.c_str());
  send_compile(*this, sig, group, BabelObject::kServiceGroup);
  return 1;
}

namespace {

int send_installed(Corral& corral, ose::SIGSELECT number, uint16_t index) {
  ose::SIGNAL* sig = corral.babelPid ? babel_request(BabelInstalled::kSize, number, 0) : nullptr;
  if (!sig) {
    loadmod::genevent(&corral_evt_babel_send_error, int(corral.babelPid));
    return 1;
  }
  // The index takes the place of the vSwitch byte.
  ose::put16(sig, BabelInstalled::kIndex, index);
  ose::send(&sig, corral.babelPid);
  return 1;
}

}  // namespace

int Corral::corralSendVsInstalledToBabel(const VirtServiceTableStruct& vs) {
  if (babelPid) LOGEVT(7, "Telling BABEL VS \"%s\" is configured", vs.name.c_str());
  return send_installed(*this, babel::kBabelVsInstalled, vs.index);
}

int Corral::corralSendSgInstalledToBabel(const ServiceGroupTableStruct& group) {
  if (babelPid) LOGEVT(7, "Telling BABEL SG \"%s\" is configured", group.name.c_str());
  return send_installed(*this, babel::kBabelSgInstalled, group.index);
}

void Corral::babelCompilesLost() {
  // Nobody will answer them: the records give their handles back and stop
  // compiling, so that they can be changed and removed again; the services
  // are configured again, and sent again once the compiler is back.
  std::vector<uint16_t> services;
  const auto lose = [&](auto& record) {
    if (!(record.flags & kEntityCompiling)) return false;
    babel::babel_releaseHandle(record.babelHandle);
    record.babelHandle = 0;
    record.flags &= ~kEntityCompiling;
    LOGEVT(7, "compile of %s lost with the compiler", record.name.c_str());
    return true;
  };
  if (serviceGroups)
    for (const auto& [index, group] : serviceGroups->entities.records()) lose(*group);
  if (virtualServices)
    for (const auto& [index, vs] : virtualServices->entities.records())
      if (lose(*vs)) services.push_back(index);
  for (const uint16_t index : services)
    if (VirtServiceTableStruct* vs = virtualServices->entities.findEntity(index)) virtualServices->configureEntity(vs);
  checkEntityPendingQueue();
}

void Corral::babelPresent() {
  if (objectRules) objectRules->lintReplayedRules();
  if (!virtualServices) return;
  // The services that could not be sent while there was no compiler (a
  // replay before it started, one that ended) are sent now.
  std::vector<uint16_t> waiting;
  for (const auto& [index, vs] : virtualServices->entities.records()) {
    const bool viaCompiler =
        !vsIsLayer4(vs->appServiceType) || vs->appServiceType == kAppFtp || vs->appServiceType == kAppSslFtp;
    if (viaCompiler && (vs->flags & kEntityEnabled) && !(vs->flags & (kEntityActive | kEntityWaiting)))
      waiting.push_back(index);
  }
  for (const uint16_t index : waiting)
    if (VirtServiceTableStruct* vs = virtualServices->entities.findEntity(index)) virtualServices->configureEntity(vs);
}

// ---------------------------------------------------------------------------
// After the compile

void Corral::vsBabelCompileComplete(VirtServiceTableStruct& vs) {
  vs.flags &= ~kEntityCompiling;
  const bool layer4 = vsIsLayer4(vs.appServiceType);
  bool valid = !(vs.faultBits & kFaultCompile);
  if (valid && layer4) {
    valid = qpConfigComplete(vs);
  } else if (valid) {
    valid = false;
    for (const std::string& name : vs.reqPolicies) {
      const ReqPolicyTableStruct* qp = findRequestPolicy(name);
      valid = valid || (qp && qpConfigComplete(vs, *qp));
    }
  }
  if (!valid) {
    if (vs.flags & kEntityActive)
      sendVirtServiceDisable(vs);
    else
      checkEntityPendingQueue();
    return;
  }
  sendVirtServiceInfoToHW(vs);
  if (layer4) {
    if (ServiceGroupTableStruct* group = findNextSGInVS(vs, nullptr)) sendServiceGroupEnable(*group, vs);
  } else if (!sendNextServiceGroupEnable(vs, true)) {
    sendAddToOSM(nullptr, &vs);
  }
}

void Corral::sgBabelCompileComplete(ServiceGroupTableStruct& group) {
  group.flags &= ~kEntityCompiling;
  if (group.faultBits & kFaultCompile) loadmod::genevent(&corral_evt_babel_compiler_error, group.name.c_str());
}

bool Corral::sendNextServiceGroupEnable(VirtServiceTableStruct& vs, bool first) {
  const auto forwardsComplete = [&](const ReqPolicyTableStruct* qp) {
    return qp && qp->action == kQpForward && qpConfigComplete(vs, *qp);
  };
  const std::vector<std::string> listed = vs.reqPolicies;
  for (auto it = listed.begin(); it != listed.end(); ++it) {
    ReqPolicyTableStruct* qp = findRequestPolicy(*it);
    if (!qp || (!first && qp->index != vs.nextQp) || !forwardsComplete(qp)) continue;
    ServiceGroupTableStruct* group =
        serviceGroups ? serviceGroups->entities.findEntity(qp->serviceGroup.c_str()) : nullptr;
    if (!group) continue;
    const bool push = serviceGroupHasChanged(*group) || !(group->flags & kEntityActive) ||
                      (qp->flags & kEntityChanged) || (vs.flags & kEntityChanged);
    if (!push) {
      LOGEVT(7, "No change to SG %s, not configuring", group->name.c_str());
      continue;
    }
    LOGEVT(7, "sending next Service Group %s", group->name.c_str());
    sendServiceGroupEnable(*group, vs);
    for (auto later = std::next(it); later != listed.end(); ++later) {
      const ReqPolicyTableStruct* next = findRequestPolicy(*later);
      if (!forwardsComplete(next)) continue;
      vs.nextQp = next->index;
      LOGEVT(7, "setting next QP to %d", int(next->index));
      break;
    }
    return true;
  }
  return false;
}

}  // namespace strata
