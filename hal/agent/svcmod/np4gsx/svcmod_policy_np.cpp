// The classifier policy module: its start and end, the rules and their
// owners, and the requests.

#include "hal/agent/svcmod/np4gsx/svcmod_policy_np.h"

#include <algorithm>
#include <cstring>

#include "hal/agent/anvil_np.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_evt.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "hw/np4gs3/np_cls.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/ezns.h"
#include "utils/fmt.h"

namespace hal {
namespace npdd = hw::np4gs3;

namespace {

#define POLICY_TRACE(level, ...) HALTRACE(HAL_COMP_SM_POLICY, level, __VA_ARGS__)

using F = hal_policy_rule_fields;
using M = SvcMod_POLICY_NP;
using A = HalPolicyAddRuleReq;
using Rm = HalPolicyRmRuleReq;

// Action and description types of a client rule.
enum : uint32_t { kActAcl = 0, kActIpRedirect = 1, kActIpNhRedirect = 2, kActViprRedirect = 3, kActCorral = 4 };
// The driver's action classes, fragment handling mode, and the flag every
// rule add passes.
constexpr uint8_t kAclClass = 1, kRedirectClass = 6, kFragmentMode = 2;
constexpr uint32_t kAddFlags = 1;
constexpr uint32_t kInitRegisterFailed = 44, kInitFwdParmsFailed = 10, kInitActionsFailed = 48, kCleanupFailed = 62;
// The rule key's defaults.
constexpr uint8_t kRealmMask = 0xFF, kDefaultExtMask = 2;
constexpr uint16_t kContextMask = 0xFFF;
constexpr uint32_t kAllCategories = 255;
constexpr uint32_t kSearchCapacity = 64;
// The policer's token of a ViprRedirect rule's action, and its flags bit.
constexpr uint8_t kFlagCorralMask = 1, kFlagExtMask = 2, kFlagExtClear2 = 4;

uint32_t svcmod_policy_cls_upcall(void* user, const npdd::np_upcall_s& upcall) {
  return user ? static_cast<SvcMod_POLICY_NP*>(user)->cls_upcall(upcall) : 0;
}

template <bool (SvcMod_POLICY_NP::*handler)(ose::SIGNAL**)>
constexpr utils::dispatch_map_s entry(ose::SIGSELECT number) {
  return {number, svcmod_dispatch<SvcMod_POLICY_NP, handler>};
}

const utils::dispatch_map_s svcmod_policy_dispatch_map[SvcMod_POLICY_NP::kDispatchEntries] = {
    entry<&M::handlePolicyAddRuleReqSig>(A::kNumber),
    entry<&M::handlePolicyRmRuleReqSig>(Rm::kNumber),
    entry<&M::handlePolicyManageDownloadReqSig>(HalPolicyManageDownloadReq::kNumber),
    entry<&M::handlePolicyQueryRuleHitsReqSig>(HalPolicyQueryRuleHitsReq::kNumber),
    entry<&M::handlePolicyQueryStatsReqSig>(HalPolicyQueryStatsReq::kNumber),
    entry<&M::handlePolicySearchReqSig>(HalPolicySearchReq::kNumber),
    entry<&M::handlePolicySetSubLimitsReqSig>(HalPolicySetSubLimitsReq::kNumber),
    entry<&M::handlePolicyQuerySubLimitsReqSig>(HalPolicyQuerySubLimitsReq::kNumber),
    entry<&M::handlePolicyAttachSig>(HalPolicyAttachSig::kNumber),
};

const char* ip_text(uint32_t a, char (&buf)[16]) {
  utils::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF);
  return buf;
}

// The action of a client rule: false (traced) when it cannot be built.
struct RuleAction {
  uint8_t bytes[npdd::np_cls_action::kSize] = {};
  uint8_t corralMask = 0, extMask = kDefaultExtMask, extValue = 0;
};

}  // namespace

SvcMod_POLICY_NP::SvcMod_POLICY_NP(AnvilNP* agent) : SvcMod_NP(svcmod_id_t::POLICY, agent) {
  counterPool.setPoolSize(kRuleTable);
}

SvcMod_POLICY_NP::~SvcMod_POLICY_NP() {
  deregisterService();
  if (downloadTimer) np_ss_mgr_delete_timer(downloadTimer);
}

const utils::dispatch_map_s* SvcMod_POLICY_NP::getDispatchMap() const { return svcmod_policy_dispatch_map; }

int SvcMod_POLICY_NP::init() {
  if (np_ss_mgr_create_timer(&downloadTimer)) {
    POLICY_TRACE(HAL_LVL_ERR, "failed to create download timer");
    downloadTimer = nullptr;
  }
  if (const uint32_t rc = npdd::np_cls_rcvCtrl_register(this, svcmod_policy_cls_upcall, &classifierHandle)) {
    POLICY_TRACE(HAL_LVL_ERR, "np_cls_rcvCtrl_register rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return kInitRegisterFailed;
  }
  fwdParmsTable.userHandle = ruleHitsTable.userHandle = classifierHandle;
  aso_object_key_t k;
  setKey(k, 0, 0);
  SvcMod_ASO_CfgFwdParms_Object* parms = fwdParmsTable.add(k, 1);
  if (!parms) {
    POLICY_TRACE(HAL_LVL_ERR, "addObject failed");
    return kInitFwdParmsFailed;
  }
  parms->add(np_bit(npAgent->np.getMyTB()));
  if (npAgent->policyMaster()) {
    if (const uint32_t rc = npdd::np_cls_defineActionType(classifierHandle, kAclClass, &aclActionType)) {
      POLICY_TRACE(HAL_LVL_ERR, "np_cls_defineActionType ACLRule rc: 0x%0X (%s)", rc, asoRcToText(rc));
      return kInitActionsFailed;
    }
    if (const uint32_t rc = npdd::np_cls_defineActionType(classifierHandle, kRedirectClass, &redirectActionType)) {
      POLICY_TRACE(HAL_LVL_ERR, "np_cls_defineActionType RedirectRule rc: 0x%0X (%s)", rc, asoRcToText(rc));
      return kInitActionsFailed;
    }
    if (const uint32_t rc = npdd::np_cls_updateFragmentHandling(classifierHandle, kFragmentMode)) {
      POLICY_TRACE(HAL_LVL_ERR, "np_cls_updateFragmentHandling rc: 0x%0X (%s)", rc, asoRcToText(rc));
      return kInitActionsFailed;
    }
    registerService();
  }
  return SvcMod_NP::init();
}

int SvcMod_POLICY_NP::cleanup() {
  if (const uint32_t rc = npdd::np_cls_deregister(classifierHandle)) {
    POLICY_TRACE(HAL_LVL_ERR, "np_cls_rcvCtrl_deregister rc: 0x%0X(%s)", rc, asoRcToText(rc));
    return kCleanupFailed;
  }
  deregisterService();
  return SvcMod_NP::cleanup();
}

void SvcMod_POLICY_NP::registerService() {
  if (registered) return;
  if (const uint32_t rc = utils::ezns_RegisterName(npAgent->getEZNSHandle(), kHalPolicyService);
      rc != utils::EZNS_DONE) {
    POLICY_TRACE(HAL_LVL_ERR, "Unable to register %s service on Name Server, estatus: 0x%08X", kHalPolicyService, rc);
    return;
  }
  registered = 1;
  POLICY_TRACE(HAL_LVL_DEBUG, "Registered %s service on Name Server", kHalPolicyService);
}

void SvcMod_POLICY_NP::deregisterService() {
  if (!registered) return;
  registered = 0;
  if (const uint32_t rc = utils::ezns_DeregisterName(npAgent->getEZNSHandle(), kHalPolicyService);
      rc != utils::EZNS_DONE) {
    POLICY_TRACE(HAL_LVL_ERR, "Unable to deregister %s service on Name Server, estatus: 0x%08X", kHalPolicyService, rc);
    return;
  }
  POLICY_TRACE(HAL_LVL_DEBUG, "Deregistered %s service on Name Server", kHalPolicyService);
}

bool SvcMod_POLICY_NP::master(const char* refusal) const {
  if (npAgent->policyMaster()) return true;
  POLICY_TRACE(HAL_LVL_ERR, "%s", refusal);
  return false;
}

// ---------------------------------------------------------------------------
// Rules

namespace {

// The action of a client rule into `a`; kRefused (traced) when it has none.
int build_action(SvcMod_POLICY_NP& m, const uint8_t* rule, RuleAction& a) {
  using Act = npdd::np_cls_action;
  uint8_t* b = a.bytes;
  b[Act::kType] = m.redirectActionType;
  b[Act::kPermit] = 1;
  const uint32_t act = ose::get32(rule, F::kAct);
  char ip[16];
  switch (act) {
    case kActAcl: {
      const bool deny = rule[F::kFlt] != 0;
      POLICY_TRACE(HAL_LVL_DEBUG, "adding ACL rule, filter = %s", deny ? "DENY" : "PERMIT");
      b[Act::kType] = m.aclActionType;
      b[Act::kPermit] = deny ? 0 : 1;
      return 0;
    }
    case kActIpRedirect: {
      const uint32_t nhp = ose::get32(rule, F::kNhp), ipi = ose::get32(rule, F::kIpi);
      POLICY_TRACE(HAL_LVL_DEBUG, "adding IpRedirect rule, redirect nhip: %s, interface 0x%0X", ip_text(nhp, ip), ipi);
      auto* eth = static_cast<SvcMod_ETH_NP*>(m.npAgent->getSvcMod(svcmod_id_t::ETH));
      uint32_t handle = 0;
      if (!eth || eth->ifIndexToIfHandle(ipi, &handle)) {
        POLICY_TRACE(HAL_LVL_ERR, "invalid ip interface %u (0x%0X)", ipi, ipi);
        return SvcMod_POLICY_NP::kRefused;
      }
      b[Act::kSelector] = npdd::NP_CLS_REDIRECT_IP;
      ose::put32(b, Act::kData1, handle);
      ose::put32(b, Act::kData2, nhp);
      return 0;
    }
    case kActIpNhRedirect: {
      const uint32_t nho = ose::get32(rule, F::kNho);
      POLICY_TRACE(HAL_LVL_DEBUG, "adding IpNhRedirect rule, redirect nhip: %s", ip_text(nho, ip));
      b[Act::kSelector] = npdd::NP_CLS_REDIRECT_IP_NH;
      ose::put32(b, Act::kData1, nho);
      a.corralMask = 1;
      return 0;
    }
    case kActViprRedirect: {
      const AgentNet& net = m.npAgent->agentNet;
      const uint8_t police = rule[F::kPol], flags = rule[F::kVFlags];
      const uint32_t token = ose::get32(rule, F::kTok);
      POLICY_TRACE(HAL_LVL_DEBUG, "adding ViprRedirect rule, tb: %u, port: %u, police: %u, tokenId: %u, flags: %u",
                   net.cpTargetBlade, net.cpTargetPort, police, token, flags);
      b[Act::kSelector] = npdd::NP_CLS_REDIRECT_LOCAL_CP;
      ose::put32(b, Act::kData1, uint32_t(net.cpTargetBlade) << 16 | uint32_t(net.cpTargetPort) << 8);
      if (flags & kFlagCorralMask) a.corralMask = 1;
      if (police) {
        b[Act::kPolicing] = 1;
        ose::put32(b, Act::kToken, token);
      }
      return 0;
    }
    case kActCorral: {
      const uint8_t sub = rule[F::kSub], flags = rule[F::kCFlags];
      const uint16_t pcb = ose::get16(rule, F::kPcb);
      POLICY_TRACE(HAL_LVL_DEBUG, "adding CORRAL rule, sub: %u, PCBIndex: %u, flags: 0x%02X", sub, pcb, flags);
      b[Act::kSelector] = npdd::NP_CLS_REDIRECT_SLB;
      ose::put32(b, Act::kData1, uint32_t(sub) << 16 | pcb);
      if (flags & kFlagCorralMask) a.corralMask = 1;
      if (flags & kFlagExtMask) {
        a.extMask = 1;
        if (flags & kFlagExtClear2) a.extValue &= uint8_t(~2u);
      }
      return 0;
    }
    default: POLICY_TRACE(HAL_LVL_ERR, "invalid ruleActionType: %u", act); return SvcMod_POLICY_NP::kRefused;
  }
}

// The classifier's rule key of a client rule.
void build_key(const uint8_t* rule, uint32_t realm, const RuleAction& a, uint8_t* key) {
  using K = npdd::np_cls_rule_key;
  std::memset(key, 0, K::kSize);
  ose::put32(key, K::kSal, ose::get32(rule, F::kSal));
  ose::put32(key, K::kSau, ose::get32(rule, F::kSau));
  ose::put32(key, K::kDal, ose::get32(rule, F::kDal));
  ose::put32(key, K::kDau, ose::get32(rule, F::kDau));
  key[K::kRealmMask] = kRealmMask;
  key[K::kRealmValue] = uint8_t(realm);
  key[K::kExtMask] = a.extMask;
  key[K::kExtValue] = a.extValue;
  key[K::kCorralMask] = a.corralMask;
  const uint32_t iif = ose::get32(rule, F::kIif), eif = ose::get32(rule, F::kEif);
  ose::put16(key, K::kInCtxMask, iif ? kContextMask : 0);
  ose::put16(key, K::kInCtxValue, uint16_t(iif & kContextMask));
  ose::put16(key, K::kOutCtxMask, eif ? kContextMask : 0);
  ose::put16(key, K::kOutCtxValue, uint16_t(eif & kContextMask));
  key[K::kFragment] = rule[F::kFrg];
  char ip[4][16];
  POLICY_TRACE(HAL_LVL_DEBUG,
               "Rule details: Pri: %u, sal: %s, sau: %s, dal: %s, dau: %s, realm: %u, frag: 0x%0X corral_m: 0x%0X, "
               "corral_v: 0x%0X, ext_m: 0x%0X, ext_v: 0x%0X, i_ctx_m: 0x%0X, i_ctx_v: 0x%0X, e_ctx_m: 0x%0X, "
               "e_ctx_v: 0x%0X",
               ose::get16(rule, F::kPri), ip_text(ose::get32(key, K::kSal), ip[0]),
               ip_text(ose::get32(key, K::kSau), ip[1]), ip_text(ose::get32(key, K::kDal), ip[2]),
               ip_text(ose::get32(key, K::kDau), ip[3]), key[K::kRealmValue], key[K::kFragment], key[K::kCorralMask],
               key[K::kCorralValue], key[K::kExtMask], key[K::kExtValue], ose::get16(key, K::kInCtxMask),
               ose::get16(key, K::kInCtxValue), ose::get16(key, K::kOutCtxMask), ose::get16(key, K::kOutCtxValue));
}

// The driver's add of the rule's description: its result, or kRefused for
// an unknown description type.
int add_by_description(uint32_t handle, uint8_t category, const uint8_t* rule, const uint8_t* key,
                       const uint8_t* action, uint16_t counter, uint32_t* ruleHandle) {
  using D = npdd::np_cls_description;
  uint8_t d[D::kSize] = {};
  const uint16_t pri = ose::get16(rule, F::kPri);
  const uint32_t des = ose::get32(rule, F::kDes);
  switch (des) {
    case 0:
      d[D::kProtoLow] = rule[F::kPrl], d[D::kProtoHigh] = rule[F::kPru];
      POLICY_TRACE(HAL_LVL_DEBUG, "adding IP rule, prot_low: %u, prot_hi: %u", d[0], d[1]);
      return int(npdd::np_cls_addStaticRule_ip(handle, category, key, d, action, pri, counter, kAddFlags, ruleHandle));
    case 1:
      std::memcpy(d, rule + F::kPrl, 6);
      POLICY_TRACE(HAL_LVL_DEBUG,
                   "adding IP-EXT rule, prot_low: %u, prot_hi: %u, b1_m: 0x%02X: b1_v: 0x%02X, b2_m: 0x%02X: b2_v: "
                   "0x%02X",
                   d[0], d[1], d[2], d[3], d[4], d[5]);
      return int(
          npdd::np_cls_addStaticRule_ipExtended(handle, category, key, d, action, pri, counter, kAddFlags, ruleHandle));
    case 2:
    case 3: {
      std::memcpy(d, rule + F::kSpl, 8);
      const bool tcp = des == 3;
      if (tcp) d[D::kEstMask] = rule[F::kCem], d[D::kEstValue] = rule[F::kCev];
      const uint32_t spl = ose::get16(d, D::kSrcLow), spu = ose::get16(d, D::kSrcHigh), dpl = ose::get16(d, D::kDstLow),
                     dpu = ose::get16(d, D::kDstHigh);
      if (!tcp) {
        POLICY_TRACE(HAL_LVL_DEBUG, "adding UDP rule, sport_low: %u sport_hi: %u dport_low: %u dport_hi: %u", spl, spu,
                     dpl, dpu);
        return int(
            npdd::np_cls_addStaticRule_udp(handle, category, key, d, action, pri, counter, kAddFlags, ruleHandle));
      }
      POLICY_TRACE(HAL_LVL_DEBUG,
                   "adding TCP rule, sport_low: %u sport_hi: %u dport_low: %u dport_hi: %u, estb_m: 0x%02X: estb_v: "
                   "0x%02X",
                   spl, spu, dpl, dpu, d[D::kEstMask], d[D::kEstValue]);
      return int(npdd::np_cls_addStaticRule_tcp(handle, category, key, d, action, pri, counter, kAddFlags, ruleHandle));
    }
    default: POLICY_TRACE(HAL_LVL_ERR, "invalid ruleDescType: %u", des); return SvcMod_POLICY_NP::kRefused;
  }
}

}  // namespace

int SvcMod_POLICY_NP::handlePolicyAddRuleReq(uint8_t subscriber, uint32_t realm, const uint8_t* rule, uint8_t perRealm,
                                             uint32_t* ruleHandle, uint8_t counterGiven, uint32_t* counter) {
  if (!master()) return kRefused;
  if (subscriber >= kSubscribers) {
    POLICY_TRACE(HAL_LVL_ERR, "invalid subscriber: %u ??", subscriber);
    return kRefused;
  }
  SubscriberLimit& limit = subscriberLimits[subscriber];
  if (limit.currentRules >= limit.maxRules) {
    POLICY_TRACE(HAL_LVL_DEBUG, "Policy rule limit of %u reached for subscriber: %u ", limit.maxRules, subscriber);
    loadmod::genevent(&hal_subPolicyLimit_event, limit.maxRules, uint32_t(subscriber));
    return kRefused;
  }
  if (counterGiven && *counter > kRuleTable && *counter != kNoCounter) {
    POLICY_TRACE(HAL_LVL_ERR, "Invalid counter specified: %u ", *counter);
    return kRefused;
  }
  const uint8_t category = perRealm ? uint8_t(realm) : uint8_t(kAllCategories);
  RuleAction action;
  if (build_action(*this, rule, action)) return kRefused;
  const bool taken = !counterGiven;
  if (taken) *counter = counterPool.allocFromPool();
  const uint16_t classifierCounter = *counter == kNoCounter ? 0xFFFF : uint16_t(*counter);
  POLICY_TRACE(HAL_LVL_DEBUG, "using counter %u", *counter);
  uint8_t key[npdd::np_cls_rule_key::kSize];
  build_key(rule, realm, action, key);
  const int rc = add_by_description(classifierHandle, category, rule, key, action.bytes, classifierCounter, ruleHandle);
  if (rc != 0) {
    if (rc != kRefused) POLICY_TRACE(HAL_LVL_ERR, "np_cls_addStaticRule rc: 0x%0X (%s)", rc, asoRcToText(uint32_t(rc)));
    // The counter taken for a rule that is not installed goes back.
    if (taken) {
      counterPool.freeToPool(*counter);
      *counter = kNoCounter;
    }
    return rc;
  }
  POLICY_TRACE(HAL_LVL_DEBUG, "np_cls_addStaticRule succeeded, rule handle: 0x%08X", *ruleHandle);
  ruleOwners[*ruleHandle] = {subscriber, category, taken ? *counter : kNoCounter};
  ++limit.currentRules;
  startDownloadTimer();
  return 0;
}

int SvcMod_POLICY_NP::handlePolicyRmRuleReq(uint8_t subscriber, uint32_t ruleHandle, uint8_t keepCounter,
                                            uint32_t* counter) {
  POLICY_TRACE(HAL_LVL_DEBUG, "Remove policy rule, sub: %u, handle: 0x%08X", subscriber, ruleHandle);
  if (!master()) return kRefused;
  if (subscriber >= kSubscribers) {
    POLICY_TRACE(HAL_LVL_ERR, "invalid subscriber: %u ??", subscriber);
    return kRefused;
  }
  if (subscriberLimits[subscriber].currentRules == 0) {
    POLICY_TRACE(HAL_LVL_ERR, "CurrentRules is 0??");
    return kRefused;
  }
  if (ruleHandle == 0) {
    POLICY_TRACE(HAL_LVL_ERR, "NULL policy handle");
    return kRefused;
  }
  // Only the owner removes a rule; its count is the one lowered.
  auto owner = ruleOwners.find(ruleHandle);
  if (owner != ruleOwners.end() && owner->second.subscriber != subscriber) {
    POLICY_TRACE(HAL_LVL_ERR, "rule 0x%08X belongs to subscriber %u, not %u", ruleHandle, owner->second.subscriber,
                 subscriber);
    return kRefused;
  }
  uint16_t index = 0;
  if (npdd::np_cls_getRuleCntrIndex(ruleHandle, &index) == npdd::NP_RC_SUCCESS) {
    *counter = index == 0xFFFF ? kNoCounter : index;
    if (*counter != kNoCounter && !keepCounter) {
      POLICY_TRACE(HAL_LVL_DEBUG, "freeing counter %u", *counter);
      counterPool.freeToPool(*counter);
    }
  }
  if (const uint32_t rc = npdd::np_cls_deleteStaticRule(classifierHandle, ruleHandle)) {
    POLICY_TRACE(HAL_LVL_ERR, "np_cls_deleteStaticRule rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return int(rc);
  }
  const uint8_t countedFor = owner != ruleOwners.end() ? owner->second.subscriber : subscriber;
  if (owner != ruleOwners.end()) ruleOwners.erase(owner);
  if (subscriberLimits[countedFor].currentRules) --subscriberLimits[countedFor].currentRules;
  startDownloadTimer();
  return 0;
}

void SvcMod_POLICY_NP::deleteRealmRules(uint32_t realm) {
  using S = npdd::np_cls_selection;
  uint8_t selection[S::kSize] = {0xFF, uint8_t(realm), uint8_t(realm), S::kDelete};
  if (const uint32_t rc = npdd::np_cls_selectStaticTable(classifierHandle, selection)) {
    POLICY_TRACE(HAL_LVL_ERR, "np_cls_selectStaticTable rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return;
  }
  for (auto it = ruleOwners.begin(); it != ruleOwners.end();) {
    if (it->second.category != realm) {
      ++it;
      continue;
    }
    SubscriberLimit& limit = subscriberLimits[it->second.subscriber];
    if (limit.currentRules) --limit.currentRules;
    if (it->second.counter != kNoCounter) counterPool.freeToPool(it->second.counter);
    it = ruleOwners.erase(it);
  }
}

// ---------------------------------------------------------------------------
// Requests

bool SvcMod_POLICY_NP::answer(ose::SIGNAL** sig, bool ok, uint32_t rc) {
  returnToSender(sig, ok ? HalHeader::kStatusOk : HalHeader::kStatusFailed, ok ? 0 : rc, 0);
  return true;
}

bool SvcMod_POLICY_NP::handlePolicyAddRuleReqSig(ose::SIGNAL** sig) {
  if (!acceptRequest(sig, A::kSize, HAL_COMP_SM_POLICY)) return true;
  ose::put32(*sig, A::kHandle, 0);
  ose::put32(*sig, A::kDownloadId, nextDownloadId);
  const uint32_t realm = ose::get32(*sig, A::kRealm);
  if (realm >= kRealms) {
    POLICY_TRACE(HAL_LVL_ERR, "bad realm: %u", realm);
    return answer(sig, false);
  }
  const uint8_t perRealm = ose::get8(*sig, A::kAttach);
  if (perRealm) attachToPolicyClient(realm, ose::sender(sig));
  uint8_t rule[F::kSize];
  std::memcpy(rule, reinterpret_cast<const uint8_t*>(*sig) + A::kRule, sizeof rule);
  uint32_t handle = 0, counter = ose::get32(*sig, A::kValue);
  const int rc = handlePolicyAddRuleReq(ose::get8(*sig, A::kSubscriber), realm, rule, perRealm, &handle,
                                        ose::get8(*sig, A::kCounter), &counter);
  ose::put32(*sig, A::kHandle, handle);
  ose::put32(*sig, A::kValue, counter);
  return answer(sig, rc == 0);
}

bool SvcMod_POLICY_NP::handlePolicyRmRuleReqSig(ose::SIGNAL** sig) {
  if (!acceptRequest(sig, Rm::kSize, HAL_COMP_SM_POLICY)) return true;
  const uint8_t subscriber = ose::get8(*sig, Rm::kSubscriber);
  const uint32_t handle = ose::get32(*sig, Rm::kHandle);
  POLICY_TRACE(HAL_LVL_DEBUG, "Removing policy, sub: %u, handle: 0x%08X", subscriber, handle);
  ose::put32(*sig, Rm::kDownloadId, nextDownloadId);
  uint32_t counter = ose::get32(*sig, Rm::kSecond);
  const int rc = handlePolicyRmRuleReq(subscriber, handle, ose::get8(*sig, Rm::kFlag), &counter);
  ose::put32(*sig, Rm::kSecond, counter);
  return answer(sig, rc == 0);
}

bool SvcMod_POLICY_NP::handlePolicyManageDownloadReqSig(ose::SIGNAL** sig) {
  using D = HalPolicyManageDownloadReq;
  if (!acceptRequest(sig, D::kSize, HAL_COMP_SM_POLICY)) return true;
  POLICY_TRACE(HAL_LVL_DEBUG, "HalPolicyManageDownloadSig - entry, pSig=0x%x", ose::toWord32(*sig));
  ose::put32(*sig, D::kDownloadId, nextDownloadId);
  const uint32_t realm = ose::get32(*sig, D::kRealm);
  if (realm >= kRealms) {
    POLICY_TRACE(HAL_LVL_ERR, "bad realm: %u", realm);
    return answer(sig, false);
  }
  RealmClient& client = realmClients[realm];
  if (ose::get8(*sig, D::kSuspend) == 1) {
    if (!client.suspended) {
      POLICY_TRACE(HAL_LVL_DEBUG, "suspending policy downloads");
      client.suspended = 1;
      ++m_suspendDownload;
    }
  } else {
    resumeRealm(realm);
  }
  return answer(sig, true);
}

void SvcMod_POLICY_NP::resumeRealm(uint32_t realm) {
  RealmClient& client = realmClients[realm];
  if (!client.suspended) return;
  POLICY_TRACE(HAL_LVL_DEBUG, "resuming policy downloads");
  client.suspended = 0;
  if (m_suspendDownload == 0) {
    POLICY_TRACE(HAL_LVL_ERR, "m_suspendDownload == 0???");
    return;
  }
  --m_suspendDownload;
}

bool SvcMod_POLICY_NP::handlePolicyQueryRuleHitsReqSig(ose::SIGNAL** sig) {
  using H = HalPolicyQueryRuleHitsReq;
  if (!acceptRequest(sig, H::kSize, HAL_COMP_SM_POLICY)) return true;
  ose::put32(*sig, H::kHits, 0);
  ose::put32(*sig, H::kHits + 4, 0);
  if (!master()) return answer(sig, false);
  const uint32_t handle = ose::get32(*sig, H::kHandle);
  if (handle == 0) {
    POLICY_TRACE(HAL_LVL_ERR, "NULL policy handle");
    return answer(sig, false);
  }
  uint16_t index = 0;
  if (const uint32_t rc = npdd::np_cls_getRuleCntrIndex(handle, &index)) {
    POLICY_TRACE(HAL_LVL_ERR, "np_cls_getRuleCntrIndex rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return answer(sig, false, HalHeader::kTryAgain);
  }
  if (index == 0xFFFF) return answer(sig, true);
  aso_object_key_t k;
  setKey(k, index, 0);
  SvcMod_ASO_RuleHits_Object* query = ruleHitsTable.add(k);
  if (!query) {
    POLICY_TRACE(HAL_LVL_ERR, "addObject failed");
    return answer(sig, false, HalHeader::kTryAgain);
  }
  POLICY_TRACE(HAL_LVL_DEBUG, "rule hit query, rule handle: 0x%08X", handle);
  query->requestSig = *sig;
  *sig = nullptr;
  query->query(kAllNps);
  return true;
}

bool SvcMod_POLICY_NP::handlePolicyQueryStatsReqSig(ose::SIGNAL** sig) {
  using S = HalPolicyQueryStatsReq;
  if (!acceptRequest(sig, S::kSize, HAL_COMP_SM_POLICY)) return true;
  if (!master()) return answer(sig, false);
  uint8_t stats[npdd::NP_CLS_STATS_BYTES] = {};
  const uint32_t rc = npdd::np_cls_queryStaticStats(classifierHandle, stats);
  uint8_t* reply = reinterpret_cast<uint8_t*>(*sig);
  std::memcpy(reply + S::kCounters, stats, sizeof stats);
  ose::put32(reply, S::kMaxDownloadTime, uint32_t(maxDownloadTime >> 32));
  ose::put32(reply, S::kMaxDownloadTime + 4, uint32_t(maxDownloadTime));
  ose::put32(reply, S::kLastCompleted, lastGoodDownloadId);
  ose::put32(reply, S::kLastFailed, lastBadDownloadId);
  ose::put32(reply, S::kLastStarted, lastDownloadId);
  ose::put32(reply, S::kNextDownloadId, nextDownloadId);
  if (rc) POLICY_TRACE(HAL_LVL_ERR, "np_cls_queryStaticStats rc: 0x%0X (%s)", rc, asoRcToText(rc));
  return answer(sig, rc == 0, rc);
}

bool SvcMod_POLICY_NP::handlePolicySearchReqSig(ose::SIGNAL** sig) {
  using S = HalPolicySearchReq;
  using P = npdd::np_cls_packet_key;
  if (!acceptRequest(sig, S::kSize, HAL_COMP_SM_POLICY)) return true;
  if (!master()) return answer(sig, false);
  const uint8_t* s = reinterpret_cast<const uint8_t*>(*sig);
  uint8_t key[P::kSize] = {};
  ose::put32(key, P::kSa, ose::get32(s, S::kSource));
  ose::put32(key, P::kDa, ose::get32(s, S::kDestination));
  key[P::kRealm] = s[S::kRealm + 3];
  key[P::kExt] = s[S::kExtension];
  key[P::kCorral] = s[S::kCorral];
  key[P::kFragment] = s[S::kFragment];
  ose::put16(key, P::kInCtx, ose::get16(s, S::kInContext));
  ose::put16(key, P::kOutCtx, ose::get16(s, S::kOutContext));
  const uint32_t type = ose::get32(s, S::kType);
  using Search = uint32_t (*)(uint32_t, const uint8_t*, uint32_t, uint8_t*);
  static constexpr Search kSearches[] = {npdd::np_cls_search_StaticTable_ip, npdd::np_cls_search_StaticTable_ipExtended,
                                         npdd::np_cls_search_StaticTable_udp, npdd::np_cls_search_StaticTable_tcp};
  static constexpr const char* kNames[] = {"ip", "ipExtended", "udp", "tcp"};
  switch (type) {
    case 0: key[P::kProto] = s[S::kFirst]; break;
    case 1: std::memcpy(key + P::kProto, s + S::kFirst, 3); break;
    case 2: std::memcpy(key + P::kSrcPort, s + S::kFirst, 4); break;
    case 3:
      std::memcpy(key + P::kSrcPort, s + S::kFirst, 4);
      key[P::kEstablished] = s[S::kEstablished];
      break;
    default: POLICY_TRACE(HAL_LVL_ERR, "unrecognized search type (%u)??", type); return answer(sig, false);
  }
  using R = npdd::np_cls_result;
  uint8_t results[R::kFirst + kSearchCapacity * R::kSize];
  if (const uint32_t rc = kSearches[type](classifierHandle, key, kSearchCapacity, results)) {
    POLICY_TRACE(HAL_LVL_ERR, "np_cls_search_StaticTable_%s rc: 0x%0X (%s)", kNames[type], rc, asoRcToText(rc));
    return answer(sig, false, rc);
  }
  // A driver's count is believed only up to the block's room.
  const uint32_t count = std::min(ose::get32(results, R::kCount), kSearchCapacity);
  for (uint32_t n = 0; n < count; ++n) traceSearchResult(results + R::kFirst + n * R::kSize);
  return answer(sig, true);
}

void SvcMod_POLICY_NP::traceSearchResult(const uint8_t* entry) const {
  using R = npdd::np_cls_result;
  using Act = npdd::np_cls_action;
  const uint8_t* a = entry + R::kAction;
  POLICY_TRACE(HAL_LVL_DEBUG, "Policy search results: handle: 0x%08X, pri: %u, ctrIdx: %u, cat: %u, actType: %u",
               ose::get32(entry, R::kHandle), ose::get16(entry, R::kPriority), ose::get16(entry, R::kCounter),
               entry[R::kCategory], a[Act::kType]);
  POLICY_TRACE(HAL_LVL_DEBUG, "%s", a[Act::kPermit] ? "Filter action is PERMIT" : "Filter action is DENY");
  POLICY_TRACE(HAL_LVL_DEBUG, "<not currently displaying DiffServ attributes>");
  const uint8_t selector = a[Act::kSelector];
  POLICY_TRACE(HAL_LVL_DEBUG, "Redirect Action: %u, tbStatusCheck: %u", selector, a[Act::kStatusCheck]);
  const uint32_t data = ose::get32(a, Act::kData1);
  switch (selector) {
    case npdd::NP_CLS_REDIRECT_NONE: POLICY_TRACE(HAL_LVL_DEBUG, "No Redirect Selector"); break;
    case npdd::NP_CLS_REDIRECT_LOCAL_CP:
      POLICY_TRACE(HAL_LVL_DEBUG, "Redirect to local CP, NP: %u, Port: %u, flags: 0x%0X", data >> 16, data >> 8 & 0xFF,
                   data & 0xFF);
      break;
    case npdd::NP_CLS_REDIRECT_FIXED_CP: POLICY_TRACE(HAL_LVL_DEBUG, "Redirect to fixed CP"); break;
    case npdd::NP_CLS_REDIRECT_IP: POLICY_TRACE(HAL_LVL_DEBUG, "IP Redirection"); break;
    case npdd::NP_CLS_REDIRECT_MPLS_TRUNK: POLICY_TRACE(HAL_LVL_DEBUG, "MPLS Trunk Redirection"); break;
    case npdd::NP_CLS_REDIRECT_MPLS_TUNNEL: POLICY_TRACE(HAL_LVL_DEBUG, "MPLS Tunnel Redirection"); break;
    case npdd::NP_CLS_REDIRECT_SLB:
      POLICY_TRACE(HAL_LVL_DEBUG, "Redirect to FULCRUM function, Subscriber: %u, PCBIndex: 0x%0X", data >> 16 & 0xFF,
                   data & 0xFFFF);
      break;
    case npdd::NP_CLS_REDIRECT_MPLS: POLICY_TRACE(HAL_LVL_DEBUG, "MPLS Redirection"); break;
    default: POLICY_TRACE(HAL_LVL_DEBUG, "unrecognized redirection selector (%u)??", selector); break;
  }
}

bool SvcMod_POLICY_NP::handlePolicySetSubLimitsReqSig(ose::SIGNAL** sig) {
  using L = HalPolicySetSubLimitsReq;
  if (!acceptRequest(sig, L::kSize, HAL_COMP_SM_POLICY)) return true;
  if (!master()) return answer(sig, false);
  const uint8_t subscriber = ose::get8(*sig, L::kSubscriber);
  if (subscriber >= kSubscribers) {
    POLICY_TRACE(HAL_LVL_ERR, "invalid subscriber: %u ??", subscriber);
    return answer(sig, false);
  }
  const uint16_t percent = std::min(ose::get16(*sig, L::kPercent), L::kPercentMax);
  ose::put16(*sig, L::kPercent, percent);
  const uint32_t rules = percent * kRuleTable / 100;
  subscriberLimits[subscriber].maxRules = rules;
  POLICY_TRACE(HAL_LVL_DEBUG, "Subscriber %u may now use %u percent of the rule table (%u rules)", subscriber, percent,
               rules);
  return answer(sig, true);
}

bool SvcMod_POLICY_NP::handlePolicyQuerySubLimitsReqSig(ose::SIGNAL** sig) {
  using Q = HalPolicyQuerySubLimitsReq;
  if (!acceptRequest(sig, Q::kSize, HAL_COMP_SM_POLICY)) return true;
  if (!master()) return answer(sig, false);
  for (uint32_t s = 0; s < kSubscribers; ++s) {
    ose::put32(*sig, Q::kLimits + 8 * s, subscriberLimits[s].maxRules);
    ose::put32(*sig, Q::kLimits + 8 * s + 4, subscriberLimits[s].currentRules);
  }
  return answer(sig, true);
}

}  // namespace hal
