// Address translation: dynamic NATs with their inner subnets and their
// one-address table, static NAT pairs, their PCB images and rules, and the
// requests that make, switch, remove and query them.

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/svcmod/np4gsx/svcmod_corral_cs.h"
#include "hal/agent/svcmod/np4gsx/svcmod_corral_np.h"
#include "ose/bytes.h"
#include "svcmod_corral_cs_internal.h"

namespace hal {

namespace {

#define CORRAL_TRACE(level, ...) HALTRACE(HAL_COMP_SM_CORRAL, level, __VA_ARGS__)

using Pcb = SvcMod_ASO_PCB_Object;
using namespace corral_internal;
using Subnet = hal_dnat_subnet_s;
using StaticNat = hal_static_nat_s;
using C = SvcMod_CORRAL_NP;
// The enable, disable and delete requests of both kinds share their layout.
static_assert(HalCorralDnatReq::kSize == HalCorralSnatReq::kSize && HalCorralDnatReq::kId == HalCorralSnatReq::kId);
constexpr uint8_t kFailed = HalHeader::kStatusFailed;

// The bytes a translation's PCB does not name.
constexpr uint8_t kNatFill = 0xDD;
constexpr uint8_t kOnRing = 1;
constexpr uint8_t kSnatFlags = 0x04, kOutwardSnat = 4, kInwardSnat = 0;
constexpr uint16_t kDnatPriority = 7, kSnatPriority = 9;
constexpr uint8_t kDnatRuleFlags = 1, kSnatRuleFlags = 0, kSubnetRedirectFlags = 1;
// The rules of traffic coming back in name every egress interface.
constexpr uint32_t kEveryInterface = 0xFFF;
// A DNAT's address table: a run of two indexes, one address.
constexpr uint32_t kDnatTableIndexes = 2;
constexpr uint16_t kNoTable = 0xFFFF;

// A DNAT's own rules take TCP to UDP (protocols 6 to 17).
void tcp_to_udp(hal_policy_rule_s& r) {
  r.bytes[F::kPrl] = kTcp;
  r.bytes[F::kPru] = kUdp;
}

}  // namespace

// ---------------------------------------------------------------------------
// Dynamic NAT

SvcMod_CORRAL_CS_OUT_DNAT::~SvcMod_CORRAL_CS_OUT_DNAT() {
  dropPipTable();
  m_innerList.clear();
}

void SvcMod_CORRAL_CS_OUT_DNAT::dropPipTable() {
  if (!m_pipTable) return;
  m_pipTable->remove(kAllNps);
  m_pipTable = nullptr;
}

uint16_t SvcMod_CORRAL_CS_OUT_DNAT::getPipIndex() const {
  return m_pipTable ? uint16_t(m_pipTable->blockIndex()) : kNoTable;
}

int SvcMod_CORRAL_CS_OUT_DNAT::setDnatAddress(uint32_t address) {
  if (!m_pipTable) {
    const uint32_t first = m_svcMod->m_pipBlockPool.allocBlockFromPool(kDnatTableIndexes);
    if (first == SvcMod_Index_Pool::kNoIndex) {
      CORRAL_TRACE(HAL_LVL_ERR, "can't alloc pip table");
      return -1;
    }
    aso_object_key_t key;
    setKey(key, first, 0);
    m_pipTable = m_svcMod->m_pipTable.add(key);
    if (!m_pipTable) {
      CORRAL_TRACE(HAL_LVL_ERR, "can't addObject");
      m_svcMod->m_pipBlockPool.freeBlockToPool(first, kDnatTableIndexes);
      return -1;
    }
    m_pipTable->tableSize = kDnatTableIndexes;
  }
  const uint32_t old = m_pipTable->getFirstPipAddress();
  if (m_pipTable->activeCount && old == address) return 0;
  if (m_pipTable->activeCount && !m_pipTable->rmAddress(old)) {
    CORRAL_TRACE(HAL_LVL_ERR, "can't rm old dnat pip?");
    return -1;
  }
  if (!m_pipTable->addAddress(address)) {
    CORRAL_TRACE(HAL_LVL_ERR, "can't alloc pip table");
    dropPipTable();
    return -1;
  }
  if (m_pipTable->add(SvcMod_CORRAL_NP::kRingNps)) return 0;
  CORRAL_TRACE(HAL_LVL_ERR, "objectAdd failed");
  return -1;
}

SvcMod_CORRAL_CS_IN_DNAT* SvcMod_CORRAL_CS_OUT_DNAT::findInnerSubnet(const uint8_t* subnet) const {
  const uint32_t realm = ose::get32(subnet, Subnet::kRealm), lower = ose::get32(subnet, Subnet::kLower),
                 upper = ose::get32(subnet, Subnet::kUpper);
  for (const auto& in : m_innerList)
    if (in->m_realm == realm && in->m_lowerIp == lower && in->m_upperIp == upper) return in.get();
  return nullptr;
}

int SvcMod_CORRAL_CS_OUT_DNAT::addInnerSubnet(const uint8_t* subnet) {
  SvcMod_CORRAL_CS_IN_DNAT* in = findInnerSubnet(subnet);
  if (!in) {
    std::unique_ptr<SvcMod_CORRAL_CS_IN_DNAT> made(new (std::nothrow) SvcMod_CORRAL_CS_IN_DNAT(*this));
    if (!made) {
      CORRAL_TRACE(HAL_LVL_ERR, "could not alloc inDnatCs");
      return -1;
    }
    if (!made->init()) {
      CORRAL_TRACE(HAL_LVL_ERR, "could not init inDnatCs");
      return -1;
    }
    made->m_realm = ose::get32(subnet, Subnet::kRealm);
    made->m_lowerIp = ose::get32(subnet, Subnet::kLower);
    made->m_upperIp = ose::get32(subnet, Subnet::kUpper);
    in = made.get();
    m_innerList.push_back(std::move(made));
  }
  in->m_delete = 0;
  in->m_downlinkCtx = ose::get32(subnet, Subnet::kDownlink);
  in->m_rgId = m_rgId;
  return 0;
}

void SvcMod_CORRAL_CS_OUT_DNAT::markSubnetsForDelete() {
  for (const auto& in : m_innerList) in->m_delete = 1;
}

void SvcMod_CORRAL_CS_OUT_DNAT::deleteMarkedSubnets() {
  std::erase_if(m_innerList, [](const auto& in) { return in->m_delete != 0; });
}

// The outer PCB redirects while the group stands by; it is never marked
// quiesced itself: its subnets carry that.
int SvcMod_CORRAL_CS_OUT_DNAT::buildPcb() {
  if (!m_pcb) return -1;
  startImage(Pcb::OUT_DNAT, 0, kNatFill);
  m_pcb->setField("ring", kOnRing);
  m_pcb->setField("subscriber", m_sub);
  if (writePcb()) return -1;
  for (const auto& in : m_innerList) in->buildPcb();
  return 0;
}

int SvcMod_CORRAL_CS_OUT_DNAT::installPolicy() {
  if (const int rc = buildPcb()) return rc;
  SvcMod_CORRAL_CS::removePolicy();
  hal_policy_rule_s rule = ip_rule(0, 0xFFFFFFFF, m_lowerIp, m_lowerIp, kFirstFragment, kDnatPriority);
  tcp_to_udp(rule);
  corral_action(rule, m_sub, getPcbIndex(), kDnatRuleFlags);
  CORRAL_TRACE(HAL_LVL_DEBUG, "policy add");
  if (addPolicy(rule)) return -1;
  for (const auto& in : m_innerList) in->installPolicy();
  return 0;
}

int SvcMod_CORRAL_CS_OUT_DNAT::removePolicy() {
  SvcMod_CORRAL_CS::removePolicy();
  for (const auto& in : m_innerList) in->removePolicy();
  return 0;
}

SvcMod_CORRAL_CS_IN_DNAT::SvcMod_CORRAL_CS_IN_DNAT(SvcMod_CORRAL_CS_OUT_DNAT& outer)
    : SvcMod_CORRAL_CS(outer.m_sub, outer.m_serviceId, outer.m_svcMod), m_outer(outer) {}

int SvcMod_CORRAL_CS_IN_DNAT::buildPcb() {
  if (!m_pcb) return -1;
  startImage(Pcb::IN_DNAT, m_outer.m_quiesced ? Pcb::FLAG_Q : 0, kNatFill);
  m_pcb->setField("realm", m_outer.m_realm & 0xFF);
  m_pcb->setField("vip", m_outer.m_lowerIp);
  m_pcb->setField("pipIdx", m_outer.getPipIndex());
  m_pcb->setField("outDlctx", m_outer.getDownlinkContext());
  m_pcb->setField("inDlctx", getDownlinkContext());
  m_pcb->setField("outPcb", m_outer.getPcbIndex() & 0xFFFF);
  m_pcb->setField("ring", kOnRing);
  m_pcb->setField("subscriber", m_sub);
  return writePcb();
}

// The subnet's TCP and UDP first fragments to its PCB, the rest of its
// traffic to IP forwarding.
int SvcMod_CORRAL_CS_IN_DNAT::installPolicy() {
  if (const int rc = buildPcb()) return rc;
  removePolicy();
  hal_policy_rule_s rule = ip_rule(m_lowerIp, m_upperIp, 0, 0xFFFFFFFF, kFirstFragment, kDnatPriority);
  ose::put32(rule.bytes, F::kEif, kEveryInterface);
  tcp_to_udp(rule);
  corral_action(rule, m_sub, getPcbIndex(), kDnatRuleFlags);
  CORRAL_TRACE(HAL_LVL_DEBUG, "policy add");
  if (addPolicy(rule)) return -1;
  hal_policy_rule_s rest = ip_rule(m_lowerIp, m_upperIp, 0, 0xFFFFFFFF, kLaterFragments, kDnatPriority);
  ose::put32(rest.bytes, F::kEif, kEveryInterface);
  vipr_redirect_action(rest, kSubnetRedirectFlags);
  return addPolicy(rest);
}

// ---------------------------------------------------------------------------
// Static NAT

int SvcMod_CORRAL_CS_SNAT::buildPcb() {
  if (!m_pcb || !m_partner) return -1;
  startImage(Pcb::SNAT, kSnatFlags, kNatFill);
  m_pcb->setField("srcRealm", m_partner->m_realm & 0xFF);
  m_pcb->setField("natFirst", m_partner->m_lowerIp);
  m_pcb->setField("natLast", m_partner->m_upperIp);
  m_pcb->setField("srcFirst", m_lowerIp);
  m_pcb->setField("srcLast", m_upperIp);
  m_pcb->setField("dlctx", getDownlinkContext());
  m_pcb->setField("outPcb", (m_outward ? getPcbIndex() : m_partner->getPcbIndex()) & 0xFFFF);
  m_pcb->setField("snatFlags", m_outward ? kOutwardSnat : kInwardSnat);
  m_pcb->setField("subscriber", m_sub);
  return writePcb();
}

int SvcMod_CORRAL_CS_SNAT::installPolicy() {
  if (const int rc = buildPcb()) return rc;
  removePolicy();
  hal_policy_rule_s rule = m_outward
                               ? ip_rule(m_lowerClientIp, m_upperClientIp, m_lowerIp, m_upperIp, 0, kSnatPriority)
                               : ip_rule(m_lowerIp, m_upperIp, m_lowerClientIp, m_upperClientIp, 0, kSnatPriority);
  if (!m_outward) ose::put32(rule.bytes, F::kEif, kEveryInterface);
  corral_action(rule, m_sub, getPcbIndex(), kSnatRuleFlags);
  CORRAL_TRACE(HAL_LVL_DEBUG, "Adding %s SNAT policy: SNAT ID: %u, realm: %u, Sub: %u, PCBIndex: %u",
               m_outward ? "outward" : "inward", m_serviceId, m_realm, m_sub, getPcbIndex());
  return addPolicy(rule) ? -1 : 0;
}

int SvcMod_CORRAL_CS_SNAT::enable() {
  const int own = installPolicy();
  const int partner = m_partner ? m_partner->installPolicy() : -1;
  return own ? own : partner;
}

int SvcMod_CORRAL_CS_SNAT::disable() {
  removePolicy();
  if (m_partner) m_partner->removePolicy();
  return 0;
}

// ---------------------------------------------------------------------------
// Subscriber state

SvcMod_CORRAL_CS_OUT_DNAT* SvcMod_CORRAL_SubInfo::findDnat(uint32_t dnatId, uint32_t queryType) const {
  return corral_find(m_dnatMap, dnatId, queryType);
}

SvcMod_CORRAL_CS_OUT_DNAT* SvcMod_CORRAL_SubInfo::addDnat(uint32_t dnatId) {
  std::unique_ptr<SvcMod_CORRAL_CS_OUT_DNAT> dnat(new (std::nothrow)
                                                      SvcMod_CORRAL_CS_OUT_DNAT(m_sub, dnatId, m_svcMod));
  if (!dnat) {
    CORRAL_TRACE(HAL_LVL_ERR, "could not alloc outDnatCs");
    return nullptr;
  }
  if (!dnat->init()) {
    CORRAL_TRACE(HAL_LVL_ERR, "could not init outDnatCs");
    return nullptr;
  }
  return (m_dnatMap[dnatId] = std::move(dnat)).get();
}

void SvcMod_CORRAL_SubInfo::deleteDnat(uint32_t dnatId) { m_dnatMap.erase(dnatId); }

SvcMod_CORRAL_CS_SNAT* SvcMod_CORRAL_SubInfo::findSnat(uint32_t snatId, uint32_t queryType) const {
  return corral_find(m_snatMap, snatId, queryType);
}

SvcMod_CORRAL_CS_SNAT* SvcMod_CORRAL_SubInfo::addSnat(uint32_t snatId) {
  std::unique_ptr<SvcMod_CORRAL_CS_SNAT> outward(new (std::nothrow) SvcMod_CORRAL_CS_SNAT(m_sub, snatId, m_svcMod, 1));
  std::unique_ptr<SvcMod_CORRAL_CS_SNAT> inward(new (std::nothrow) SvcMod_CORRAL_CS_SNAT(m_sub, snatId, m_svcMod, 0));
  if (!outward || !inward) {
    CORRAL_TRACE(HAL_LVL_ERR, "could not alloc SnatCs");
    return nullptr;
  }
  if (!outward->init() || !inward->init()) {
    CORRAL_TRACE(HAL_LVL_ERR, "could not init SnatCs");
    return nullptr;
  }
  outward->m_partner = inward.get();
  inward->m_partner = outward.get();
  outward->m_inward = std::move(inward);
  return (m_snatMap[snatId] = std::move(outward)).get();
}

// The outward object's members go before it: the inward object first.
void SvcMod_CORRAL_SubInfo::deleteSnat(uint32_t snatId) { m_snatMap.erase(snatId); }

// ---------------------------------------------------------------------------
// Requests

namespace {

void zero(ose::SIGNAL* sig, size_t from, size_t to) {
  std::memset(reinterpret_cast<uint8_t*>(sig) + from, 0, to - from);
}

void trace_dnat_request(const ose::SIGNAL* sig, uint32_t count) {
  using A = HalCorralDnatAddSig;
  using D = hal_dynamic_nat_s;
  const size_t r = A::kRecord;
  CORRAL_TRACE(HAL_LVL_DEBUG, "DYNAMIC NAT SERVICE DETAILS");
  CORRAL_TRACE(HAL_LVL_DEBUG, "  p->dnatID: %u", ose::get32(sig, r + D::kId));
  CORRAL_TRACE(HAL_LVL_DEBUG, "  p->dnatRealm: %u", ose::get32(sig, r + D::kRealm));
  CORRAL_TRACE(HAL_LVL_DEBUG, "  p->dnatIP: " IP_FMT, IP_ARGS(ose::get32(sig, r + D::kAddress)));
  CORRAL_TRACE(HAL_LVL_DEBUG, "  p->dnatDownlink: 0x%08X", ose::get32(sig, r + D::kDownlink));
  CORRAL_TRACE(HAL_LVL_DEBUG, "  p->dnatRgId: %u", ose::get32(sig, A::kRgId));
  CORRAL_TRACE(HAL_LVL_DEBUG, "  p->numSubnetEntries: %u", count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = A::kSubnets + size_t(i) * Subnet::kSize;
    CORRAL_TRACE(HAL_LVL_DEBUG, "  p->subnets[%u]: realm:%u, subnet: " IP_FMT "-" IP_FMT ", dnlink: 0x%08X", i,
                 ose::get32(sig, at + Subnet::kRealm), IP_ARGS(ose::get32(sig, at + Subnet::kLower)),
                 IP_ARGS(ose::get32(sig, at + Subnet::kUpper)), ose::get32(sig, at + Subnet::kDownlink));
  }
}

}  // namespace

// The subnets named past the request's end are refused before anything
// changes; a subnet that cannot be made fails the add like the address
// does, the DNAT going with it.
bool SvcMod_CORRAL_NP::handleDnatAddReqSig(ose::SIGNAL** sig) {
  using A = HalCorralDnatAddSig;
  using D = hal_dynamic_nat_s;
  if (!acceptRequest(sig, A::kBase, HAL_COMP_SM_CORRAL)) return true;
  const size_t r = A::kRecord;
  const uint32_t dnatId = ose::get32(*sig, r + D::kId), realm = ose::get32(*sig, r + D::kRealm),
                 address = ose::get32(*sig, r + D::kAddress), count = ose::get32(*sig, A::kCount);
  CORRAL_TRACE(HAL_LVL_DEBUG, "subscriber: %u, dnatID: %u, realm: %u, dnatIP: " IP_FMT,
               ose::get8(*sig, HalCorralHeader::kSubscriber), dnatId, realm, IP_ARGS(address));
  SvcMod_CORRAL_SubInfo* info = requestSubInfo(sig);
  if (!info) return true;
  if (count > (ose::sigsize(sig) - A::kBase) / Subnet::kSize) {
    CORRAL_TRACE(HAL_LVL_ERR, "%u dnat subnets beyond the %u bytes of the request", count, ose::sigsize(sig));
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  trace_dnat_request(*sig, count);
  SvcMod_CORRAL_CS_OUT_DNAT* dnat = info->findDnat(dnatId, 0);
  if (!dnat) {
    CORRAL_TRACE(HAL_LVL_DEBUG, "creating new DNAT, dnatID: %u", dnatId);
    dnat = info->addDnat(dnatId);
  }
  if (!dnat) {
    CORRAL_TRACE(HAL_LVL_ERR, "could not allocate DNAT");
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  dnat->m_realm = realm;
  dnat->m_lowerIp = dnat->m_upperIp = address;
  dnat->m_serviceCategory = 0;
  dnat->m_downlinkCtx = ose::get32(*sig, r + D::kDownlink);
  dnat->m_rgId = ose::get32(*sig, A::kRgId);
  dnat->m_protocol = kTcp;
  if (dnat->setDnatAddress(address)) {
    CORRAL_TRACE(HAL_LVL_ERR, "setDnatAddress failed");
    info->deleteDnat(dnatId);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  dnat->markSubnetsForDelete();
  for (uint32_t i = 0; i < count; ++i) {
    const auto* subnet = reinterpret_cast<const uint8_t*>(*sig) + A::kSubnets + size_t(i) * Subnet::kSize;
    if (dnat->addInnerSubnet(subnet) == 0) continue;
    info->deleteDnat(dnatId);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  dnat->deleteMarkedSubnets();
  if (dnat->getRedundantMode() != SvcMod_CORRAL_RG::kActive) {
    dnat->quiesce();
    dnat->flushFlows();
  } else {
    dnat->unquiesce();
  }
  dnat->enable();
  CORRAL_TRACE(HAL_LVL_DEBUG, "added DNAT service: %u, sub: %u", dnatId, info->m_sub);
  returnToSender(sig, 0, 0, 0);
  return true;
}

SvcMod_CORRAL_CS_OUT_DNAT* SvcMod_CORRAL_NP::requestDnat(ose::SIGNAL** sig) {
  SvcMod_CORRAL_SubInfo* info = requestSubInfo(sig);
  if (!info) return nullptr;
  const uint32_t dnatId = ose::get32(*sig, HalCorralDnatReq::kId);
  SvcMod_CORRAL_CS_OUT_DNAT* dnat = info->findDnat(dnatId, 0);
  if (!dnat) {
    CORRAL_TRACE(HAL_LVL_ERR, "DNAT service not found, sub: %u, dnatId: %u", info->m_sub, dnatId);
    returnToSender(sig, kFailed, 0, 0);
  }
  return dnat;
}

bool SvcMod_CORRAL_NP::handleDnatQueryReqSig(ose::SIGNAL** sig) {
  using Q = HalCorralDnatQuerySig;
  using CS = SvcMod_ASO_CounterSetQuery_Object;
  if (!acceptRequest(sig, Q::kSize, HAL_COMP_SM_CORRAL)) return true;
  SvcMod_CORRAL_SubInfo* info = requestSubInfo(sig);
  if (!info) return true;
  const uint32_t dnatId = ose::get32(*sig, Q::kId), queryType = ose::get32(*sig, Q::kQueryType);
  const SvcMod_CORRAL_CS_OUT_DNAT* dnat = info->findDnat(dnatId, queryType);
  if (!dnat) {
    CORRAL_TRACE(HAL_LVL_ERR, "findDnat returns NULL (sub: %u, rsID: %u, queryType: %u)", info->m_sub, dnatId,
                 queryType);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  ose::put32(*sig, Q::kId, dnat->m_serviceId);
  ose::put32(*sig, Q::kFoundId, dnat->m_serviceId);
  ose::put32(*sig, Q::kRealm, dnat->m_realm);
  ose::put32(*sig, Q::kAddress, dnat->m_lowerIp);
  ose::put32(*sig, Q::kDownlink, dnat->m_downlinkCtx);
  ose::put32(*sig, Q::kRgId, dnat->m_rgId);
  zero(*sig, Q::kPacketsOut, Q::kRules);
  for (uint32_t n = 0; n < 4; ++n) ose::put32(*sig, Q::kRules + 4 * n, dnat->getNthPolicyHandle(n));
  CS* q = counterQuery(sig, CS::kServiceBlock1, dnat->getPcbIndex(), 2);
  if (q) runQuery(q, sig, kAllNps);
  return true;
}

bool SvcMod_CORRAL_NP::handleSnatAddReqSig(ose::SIGNAL** sig) {
  using A = HalCorralSnatAddSig;
  if (!acceptRequest(sig, A::kSize, HAL_COMP_SM_CORRAL)) return true;
  const uint32_t snatId = ose::get32(*sig, A::kId);
  const auto word = [&](size_t at) { return ose::get32(*sig, A::kRecord + at); };
  CORRAL_TRACE(HAL_LVL_DEBUG,
               "subscriber: %u, id: %u, out realm: %u, IP " IP_FMT "-" IP_FMT ", in realm: %u, IP " IP_FMT "-" IP_FMT
               ", client: " IP_FMT "-" IP_FMT,
               ose::get8(*sig, HalCorralHeader::kSubscriber), snatId, word(StaticNat::kNatVrouter),
               IP_ARGS(word(StaticNat::kNatLow)), IP_ARGS(word(StaticNat::kNatHigh)), word(StaticNat::kHostVrouter),
               IP_ARGS(word(StaticNat::kHostLow)), IP_ARGS(word(StaticNat::kHostHigh)),
               IP_ARGS(word(StaticNat::kClientLow)), IP_ARGS(word(StaticNat::kClientHigh)));
  SvcMod_CORRAL_SubInfo* info = requestSubInfo(sig);
  if (!info) return true;
  SvcMod_CORRAL_CS_SNAT* outward = info->findSnat(snatId, 0);
  if (!outward) {
    CORRAL_TRACE(HAL_LVL_DEBUG, "creating new snatCs, snatID: %u", snatId);
    outward = info->addSnat(snatId);
  }
  if (!outward) {
    CORRAL_TRACE(HAL_LVL_ERR, "could not alloc snatCs");
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  SvcMod_CORRAL_CS_SNAT& inward = *outward->m_partner;
  const auto set = [&](SvcMod_CORRAL_CS_SNAT& o, size_t realm, size_t lower, size_t upper, size_t downlink) {
    o.m_realm = word(realm);
    o.m_lowerIp = word(lower);
    o.m_upperIp = word(upper);
    o.m_downlinkCtx = word(downlink);
    o.m_lowerClientIp = word(StaticNat::kClientLow);
    o.m_upperClientIp = word(StaticNat::kClientHigh);
  };
  set(*outward, StaticNat::kNatVrouter, StaticNat::kNatLow, StaticNat::kNatHigh, StaticNat::kNatDownlink);
  set(inward, StaticNat::kHostVrouter, StaticNat::kHostLow, StaticNat::kHostHigh, StaticNat::kHostDownlink);
  if (outward->enable()) {
    CORRAL_TRACE(HAL_LVL_ERR, "could not enable nat policy");
    info->deleteSnat(snatId);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  CORRAL_TRACE(HAL_LVL_DEBUG, "added SNAT service: %u, sub: %u", snatId, info->m_sub);
  returnToSender(sig, 0, 0, 0);
  return true;
}

template <class Nat>
bool SvcMod_CORRAL_NP::switchNat(ose::SIGNAL** sig, Nat* (SvcMod_CORRAL_NP::*request)(ose::SIGNAL**),
                                 std::type_identity_t<int (Nat::*)()> apply, const char* kind, const char* done) {
  if (!acceptRequest(sig, HalCorralDnatReq::kSize, HAL_COMP_SM_CORRAL)) return true;
  Nat* nat = (this->*request)(sig);
  if (!nat) return true;
  (nat->*apply)();
  CORRAL_TRACE(HAL_LVL_DEBUG, "%s %s service: %u, sub: %u", done, kind, nat->m_serviceId, nat->m_sub);
  returnToSender(sig, 0, 0, 0);
  return true;
}

bool SvcMod_CORRAL_NP::deleteNat(ose::SIGNAL** sig, void (SvcMod_CORRAL_SubInfo::*remove)(uint32_t), const char* kind) {
  if (!acceptRequest(sig, HalCorralDnatReq::kSize, HAL_COMP_SM_CORRAL)) return true;
  SvcMod_CORRAL_SubInfo* info = requestSubInfo(sig);
  if (!info) return true;
  const uint32_t id = ose::get32(*sig, HalCorralDnatReq::kId);
  (info->*remove)(id);
  CORRAL_TRACE(HAL_LVL_DEBUG, "deleted %s service: %u, sub: %u", kind, id, info->m_sub);
  returnToSender(sig, 0, 0, 0);
  return true;
}

bool SvcMod_CORRAL_NP::handleDnatEnableReqSig(ose::SIGNAL** sig) {
  return switchNat(sig, &C::requestDnat, &SvcMod_CORRAL_CS_OUT_DNAT::enable, "DNAT", "enabled");
}

bool SvcMod_CORRAL_NP::handleDnatDisableReqSig(ose::SIGNAL** sig) {
  return switchNat(sig, &C::requestDnat, &SvcMod_CORRAL_CS_OUT_DNAT::disable, "DNAT", "disabled");
}

bool SvcMod_CORRAL_NP::handleDnatDeleteReqSig(ose::SIGNAL** sig) {
  return deleteNat(sig, &SvcMod_CORRAL_SubInfo::deleteDnat, "DNAT");
}

bool SvcMod_CORRAL_NP::handleSnatEnableReqSig(ose::SIGNAL** sig) {
  return switchNat(sig, &C::requestSnat, &SvcMod_CORRAL_CS_SNAT::enable, "SNAT", "enabled");
}

bool SvcMod_CORRAL_NP::handleSnatDisableReqSig(ose::SIGNAL** sig) {
  return switchNat(sig, &C::requestSnat, &SvcMod_CORRAL_CS_SNAT::disable, "SNAT", "disabled");
}

bool SvcMod_CORRAL_NP::handleSnatDeleteReqSig(ose::SIGNAL** sig) {
  return deleteNat(sig, &SvcMod_CORRAL_SubInfo::deleteSnat, "SNAT");
}

SvcMod_CORRAL_CS_SNAT* SvcMod_CORRAL_NP::requestSnat(ose::SIGNAL** sig) {
  SvcMod_CORRAL_SubInfo* info = requestSubInfo(sig);
  if (!info) return nullptr;
  const uint32_t snatId = ose::get32(*sig, HalCorralSnatReq::kId);
  SvcMod_CORRAL_CS_SNAT* snat = info->findSnat(snatId, 0);
  if (!snat) {
    CORRAL_TRACE(HAL_LVL_ERR, "SNAT service not found, sub: %u, snatId: %u", info->m_sub, snatId);
    returnToSender(sig, kFailed, 0, 0);
  }
  return snat;
}

bool SvcMod_CORRAL_NP::handleSnatQueryReqSig(ose::SIGNAL** sig) {
  using Q = HalCorralSnatQuerySig;
  using CS = SvcMod_ASO_CounterSetQuery_Object;
  if (!acceptRequest(sig, Q::kSize, HAL_COMP_SM_CORRAL)) return true;
  CORRAL_TRACE(HAL_LVL_DEBUG, "handleSnatQueryReqSig - entry, snatID: %u", ose::get32(*sig, Q::kId));
  SvcMod_CORRAL_SubInfo* info = requestSubInfo(sig);
  if (!info) return true;
  const uint32_t snatId = ose::get32(*sig, Q::kId), queryType = ose::get32(*sig, Q::kQueryType);
  const SvcMod_CORRAL_CS_SNAT* outward = info->findSnat(snatId, queryType);
  if (!outward) {
    CORRAL_TRACE(HAL_LVL_ERR, "findSnat returns NULL (sub: %u, snatID: %u, queryType: %u)", info->m_sub, snatId,
                 queryType);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  const SvcMod_CORRAL_CS_SNAT* inward = outward->m_partner;
  ose::put32(*sig, Q::kId, outward->m_serviceId);
  const auto put = [&](size_t at, uint32_t value) { ose::put32(*sig, Q::kRecord + at, value); };
  put(StaticNat::kNatVrouter, outward->m_realm);
  put(StaticNat::kNatLow, outward->m_lowerIp);
  put(StaticNat::kNatHigh, outward->m_upperIp);
  put(StaticNat::kNatDownlink, outward->m_downlinkCtx);
  put(StaticNat::kHostVrouter, inward ? inward->m_realm : 0);
  put(StaticNat::kHostLow, inward ? inward->m_lowerIp : 0);
  put(StaticNat::kHostHigh, inward ? inward->m_upperIp : 0);
  put(StaticNat::kHostDownlink, inward ? inward->m_downlinkCtx : 0);
  put(StaticNat::kClientLow, outward->m_lowerClientIp);
  put(StaticNat::kClientHigh, outward->m_upperClientIp);
  zero(*sig, Q::kPacketsIn, Q::kInwardRule);
  ose::put32(*sig, Q::kInwardRule, inward ? inward->getNthPolicyHandle(0) : 0);
  ose::put32(*sig, Q::kOutwardRule, outward->getNthPolicyHandle(0));
  CS* q = counterQuery(sig, CS::kServiceBlock1, outward->getPcbIndex(), 2);
  if (q) runQuery(q, sig, kAllNps);
  return true;
}

}  // namespace hal
