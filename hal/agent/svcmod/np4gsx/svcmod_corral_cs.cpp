// The classification objects' PCBs: taken from the module's pool, built
// from the object's settings and its redundancy group, written to every NP.

#include "hal/agent/svcmod/np4gsx/svcmod_corral_cs.h"

#include <cstring>

#include "ose/bytes.h"

#include "hal/agent/anvil_np.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/svcmod/np4gsx/svcmod_corral_np.h"
#include "hal/agent/svcmod/np4gsx/svcmod_corral_tt.h"
#include "svcmod_corral_cs_internal.h"

namespace hal {

namespace {

#define CORRAL_TRACE(level, ...) HALTRACE(HAL_COMP_SM_CORRAL, level, __VA_ARGS__)

using Pcb = SvcMod_ASO_PCB_Object;
using namespace corral_internal;

// The counters of a PCB index: bytes and packets both ways, and the
// sessions.
constexpr uint32_t kBytesBlock = 28, kPacketsBlock = 29, kSessionsBlock = 30;
// The NP-ring entry an L4 or transparent PCB names; an L5 PCB names 0.
constexpr uint32_t kRingOfL4 = 1, kRingOfL5 = 0;
// A firewall service hashes no field; a transparent device its addresses.
constexpr uint32_t kFwHash = 0, kTdHash = 0xC0;

// The rules' priorities and flags.
constexpr uint16_t kVipPriority = 8, kVsPriority = 4, kTdPriority = 3, kEphemeralPriority = 6;
constexpr uint8_t kVsRuleFlags = 1, kTdRuleFlags = 3;

// TCP or UDP of every source port to the destination ports.
void port_description(hal_policy_rule_s& r, uint8_t protocol, uint16_t lower, uint16_t upper) {
  uint8_t* b = r.bytes;
  ose::put32(b, F::kDes, protocol == kTcp ? kDesTcp : kDesUdp);
  ose::put16(b, F::kSpl, 0);
  ose::put16(b, F::kSpu, 0xFFFF);
  ose::put16(b, F::kDpl, lower);
  ose::put16(b, F::kDpu, upper);
  b[F::kCem] = b[F::kCev] = 0;
}

// A table of one or two bins is copied whole into an L5 PCB, so that the
// picocode need not read the table: the first bin's upper bound (0xFFFF
// when it is the only one, or the second is missing) and each engine's
// session handle and blade; zeros for any other table.
void put_mini_target_table(const SvcMod_CORRAL_CS& cs, Pcb& pcb, uint16_t bins) {
  static constexpr uint32_t kUpperAt = 2, kHandleAt = 4, kBladeAt = 8;
  for (const char* field : {"ub1", "nsh1", "tb1", "nsh2", "tb2"}) pcb.setField(field, 0);
  if (bins != 1 && bins != 2) return;
  const uint8_t* first = cs.getTargetTablePtr(0);
  const uint8_t* second = bins == 2 ? cs.getTargetTablePtr(1) : nullptr;
  if (!first || (bins == 2 && !second)) CORRAL_TRACE(HAL_LVL_ERR, "Can't get tt entry??");
  if (!first) return;
  pcb.setField("ub1", second ? ose::get16(first, kUpperAt) : 0xFFFF);
  pcb.setField("nsh1", ose::get32(first, kHandleAt));
  pcb.setField("tb1", ose::get16(first, kBladeAt));
  if (!second) return;
  pcb.setField("nsh2", ose::get32(second, kHandleAt));
  pcb.setField("tb2", ose::get16(second, kBladeAt));
}

}  // namespace

SvcMod_CORRAL_CS::~SvcMod_CORRAL_CS() {
  removePolicy();
  if (m_pcb) m_svcMod->freePcb(m_pcb);
  leaveTargetTable();
}

void SvcMod_CORRAL_CS::leaveTargetTable() {
  if (!m_tt) return;
  SvcMod_CORRAL_TT* tt = m_tt;
  m_tt = nullptr;
  std::erase(tt->m_csList, this);
  if (!tt->m_csList.empty()) return;
  if (SvcMod_CORRAL_SubInfo* info = m_svcMod->subInfo(m_sub)) info->deleteTt(tt->m_ttId);
}

SvcMod_CORRAL_TT* SvcMod_CORRAL_CS::joinTargetTable() {
  if (m_tt && m_tt->m_ttId != m_ttId) leaveTargetTable();
  if (m_tt) return m_tt;
  SvcMod_CORRAL_SubInfo* info = m_svcMod->subInfo(m_sub);
  SvcMod_CORRAL_TT* tt = info ? info->addTt(m_ttId) : nullptr;
  if (!tt) return nullptr;
  tt->m_csList.push_back(this);
  return m_tt = tt;
}

int SvcMod_CORRAL_CS::allocTargetTable(uint16_t bins, uint8_t serviceType) {
  const bool member = m_tt && m_tt->m_ttId == m_ttId;
  if (!joinTargetTable()) return -1;
  if (!member) m_tt->m_serviceType = serviceType;
  if (m_tt->m_serviceType != serviceType) {
    CORRAL_TRACE(HAL_LVL_ERR, "TT service type mismatch?? m_serviceType: %u, serviceType: %u", m_tt->m_serviceType,
                 serviceType);
    m_tt->m_bins = 0;
  }
  return m_tt->allocTargetTable(bins);
}

namespace {
// The object's table, or null after the accessor's trace.
SvcMod_CORRAL_TT* table_of(SvcMod_CORRAL_TT* tt, const char* accessor) {
  if (!tt) CORRAL_TRACE(HAL_LVL_ERR, "%s, m_tt == NULL??", accessor);
  return tt;
}
}  // namespace

uint8_t* SvcMod_CORRAL_CS::getTargetTablePtr(uint32_t i) const {
  SvcMod_CORRAL_TT* tt = table_of(m_tt, "getTargetTablePtr");
  return tt ? tt->getTargetTablePtr(i) : nullptr;
}

uint16_t SvcMod_CORRAL_CS::getTargetTableAddress() const {
  const SvcMod_CORRAL_TT* tt = table_of(m_tt, "getTargetTableAddress");
  return tt ? tt->m_address : 0;
}

uint16_t SvcMod_CORRAL_CS::getTargetTableBins() const {
  const SvcMod_CORRAL_TT* tt = table_of(m_tt, "getTargetTableBins");
  return tt ? tt->m_bins : 0;
}

uint8_t SvcMod_CORRAL_CS::getTargetTableHash() const {
  const SvcMod_CORRAL_TT* tt = table_of(m_tt, "getTargetTableHash");
  return tt ? tt->m_hash : kNoTableHash;
}

void SvcMod_CORRAL_CS::setTargetTableHash(uint8_t hash) {
  if (SvcMod_CORRAL_TT* tt = table_of(m_tt, "setTargetTableHash")) tt->m_hash = hash;
}

int SvcMod_CORRAL_CS::addPolicy(const hal_policy_rule_s& rule) {
  AnvilNP* agent = m_svcMod->npAgent;
  if (!agent) {
    CORRAL_TRACE(HAL_LVL_ERR, "no m_agent or policySvcMod???");
    return -1;
  }
  uint32_t handle = 0, counter = 0;
  if (agent->policy.handlePolicyAddRuleReq(m_sub, m_realm, rule.bytes, 0, &handle, 0, &counter) != 0) {
    CORRAL_TRACE(HAL_LVL_ERR, "handlePolicyAddRuleReq failed!!!");
    return -1;
  }
  m_policyList.push_back(handle);
  return 0;
}

int SvcMod_CORRAL_CS::removePolicy() {
  AnvilNP* agent = m_svcMod->npAgent;
  for (const uint32_t handle : m_policyList) {
    uint32_t counter = 0;
    if (agent) agent->policy.handlePolicyRmRuleReq(m_sub, handle, 0, &counter);
  }
  m_policyList.clear();
  return 0;
}

int SvcMod_CORRAL_CS::init() {
  m_pcb = m_svcMod->getPcb();
  if (!m_pcb) return 0;
  const uint32_t index = m_pcb->pcbIndex;
  m_svcMod->resetCounter(kBytesBlock, index, 2);
  m_svcMod->resetCounter(kPacketsBlock, index, 2);
  m_svcMod->resetCounter(kSessionsBlock, index, 4);
  CORRAL_TRACE(HAL_LVL_DEBUG, "init allocated PCB index %u for service %u", index, m_serviceId);
  return 1;
}

uint8_t SvcMod_CORRAL_CS::getRedundantMode() const { return m_svcMod->getRedundantMode(m_sub, m_rgId); }

uint32_t SvcMod_CORRAL_CS::getRedirectAddress() const { return m_svcMod->getRedirectAddress(m_sub, m_rgId, m_realm); }

void SvcMod_CORRAL_CS::startImage(uint8_t pcbType, uint8_t flags, uint8_t fill) {
  std::memset(m_pcb->pcb, fill, sizeof m_pcb->pcb);
  m_pcb->pcb[0] = pcbType;
  const bool redirected = getRedundantMode() != SvcMod_CORRAL_RG::kActive;
  m_pcb->setField("flags", flags | (redirected ? Pcb::FLAG_R : 0));
  m_pcb->setField("redirect", redirected ? getRedirectAddress() : 0);
}

int SvcMod_CORRAL_CS::writePcb() {
  if (m_pcb->add(kAllNps)) return 0;
  CORRAL_TRACE(HAL_LVL_ERR, "pcb->add() failed!!!");
  return -1;
}

// ---------------------------------------------------------------------------
// The virtual IP address

SvcMod_CORRAL_CS_VIP::SvcMod_CORRAL_CS_VIP(uint32_t realm, uint32_t address, SvcMod_CORRAL_NP* module)
    : SvcMod_CORRAL_CS(0, 0, module) {
  m_realm = realm;
  m_lowerIp = m_upperIp = address;
}

SvcMod_CORRAL_CS_VIP::~SvcMod_CORRAL_CS_VIP() {
  if (!m_vsList.empty()) CORRAL_TRACE(HAL_LVL_ERR, "deleting VIP with non-empty vsList!!!");
  for (SvcMod_CORRAL_CS_VS* vs : m_vsList) vs->m_vip = nullptr;
}

int SvcMod_CORRAL_CS_VIP::installPolicy() {
  if (const int rc = buildPcb()) return rc;
  removePolicy();
  CORRAL_TRACE(HAL_LVL_DEBUG, "Adding policies for VIP, Sub: %u, realm: %u, IP: %u.%u.%u.%u", m_sub, m_realm,
               m_lowerIp >> 24, (m_lowerIp >> 16) & 0xFF, (m_lowerIp >> 8) & 0xFF, m_lowerIp & 0xFF);
  hal_policy_rule_s toPcb = ip_rule(0, 0xFFFFFFFF, m_lowerIp, m_lowerIp, kFirstFragment, kVipPriority);
  corral_action(toPcb, 0, getPcbIndex(), 0);
  hal_policy_rule_s toCp = ip_rule(0, 0xFFFFFFFF, m_lowerIp, m_lowerIp, kLaterFragments, kVipPriority);
  vipr_redirect_action(toCp, 0);
  return addPolicy(toPcb) || addPolicy(toCp) ? -1 : 0;
}

uint8_t SvcMod_CORRAL_CS_VIP::getRedundantMode() const {
  return m_vsList.empty() ? SvcMod_CORRAL_RG::kActive : m_vsList.front()->getRedundantMode();
}

uint32_t SvcMod_CORRAL_CS_VIP::getRedirectAddress() const {
  return m_vsList.empty() ? 0 : m_vsList.front()->getRedirectAddress();
}

int SvcMod_CORRAL_CS_VIP::buildPcb() {
  if (!m_pcb) return -1;
  startImage(Pcb::VIP_SVCS, Pcb::FLAG_S);
  m_pcb->setField("realm", m_realm & 0xFF);
  return writePcb();
}

// ---------------------------------------------------------------------------
// Virtual services

SvcMod_CORRAL_CS_VS::~SvcMod_CORRAL_CS_VS() {
  if (m_policer != kNoPolicer && m_svcMod->npAgent) m_svcMod->npAgent->tm.removePolicer(1, 0, m_policer);
  if (m_vip) m_svcMod->removeVsFromVip(this);
}

namespace {
bool has_vip(uint8_t serviceType) {
  return serviceType != CorralServiceType::FWLB && serviceType != CorralServiceType::TD_LB;
}
}  // namespace

int SvcMod_CORRAL_CS_VS::enable() {
  if (has_vip(getServiceType())) m_svcMod->addVsToVip(this);
  return installPolicy();
}

int SvcMod_CORRAL_CS_VS::disable() {
  if (has_vip(getServiceType())) m_svcMod->removeVsFromVip(this);
  flushFlows();
  return removePolicy();
}

int SvcMod_CORRAL_CS_VS::flushFlows() { return m_svcMod->flushFlows(getPcbIndex()); }

int SvcMod_CORRAL_CS_VS::installPolicy() {
  if (const int rc = buildPcb()) return rc;
  const uint8_t serviceType = getServiceType();
  if (serviceType == CorralServiceType::FWLB) return 0;
  removePolicy();
  const bool td = serviceType == CorralServiceType::TD_LB;
  hal_policy_rule_s rule =
      ip_rule(m_lowerClientIp, m_upperClientIp, m_lowerIp, m_upperIp, kFirstFragment, td ? kTdPriority : kVsPriority);
  corral_action(rule, m_sub, getPcbIndex(), td ? kTdRuleFlags : kVsRuleFlags);
  const bool ports = m_protocol == kTcp || m_protocol == kUdp;
  if (ports) port_description(rule, m_protocol, m_lowerPort, m_upperPort);
  CORRAL_TRACE(HAL_LVL_DEBUG, "Adding policy for VS, realm: %u, Sub: %u, PCBIndex: %u", m_realm, m_sub, getPcbIndex());
  if (writePcb() || addPolicy(rule)) return -1;
  if (m_upperEphPort == 0) return 0;
  if (!ports) {
    CORRAL_TRACE(HAL_LVL_ERR, "Ephemeral ports specified but not TCP/UDP?");
    return -1;
  }
  port_description(rule, m_protocol, m_lowerEphPort, m_upperEphPort);
  ose::put16(rule.bytes, F::kPri, kEphemeralPriority);
  return addPolicy(rule);
}

uint8_t SvcMod_CORRAL_CS_VS::flags(bool withS) const {
  return uint8_t((withS && m_protocol != kTcp ? Pcb::FLAG_S : 0) | (m_quiesced ? Pcb::FLAG_Q : 0));
}

int SvcMod_CORRAL_CS_VS::quiesce() {
  m_quiesced = 1;
  return buildPcb();
}

int SvcMod_CORRAL_CS_VS::unquiesce() {
  m_quiesced = 0;
  return buildPcb();
}

int SvcMod_CORRAL_CS_VS_L4::buildPcb() {
  if (!m_pcb) return -1;
  startImage(Pcb::L4VS, flags(true));
  m_pcb->setField("numBins", getTargetTableBins());
  m_pcb->setField("dlctx", getDownlinkContext());
  m_pcb->setField("ttAddress", getTargetTableAddress());
  m_pcb->setField("ring", kRingOfL4);
  m_pcb->setField("ffm", getTargetTableHash());
  m_pcb->setField("polCB", m_policer & 0xFFFF);
  m_pcb->setField("subscriber", m_sub);
  m_pcb->setField("realm", m_realm & 0xFF);
  m_pcb->setField("vip", m_lowerIp);
  m_pcb->setField("vport", m_lowerPort);
  return writePcb();
}

int SvcMod_CORRAL_CS_VS_L5::buildPcb() {
  if (!m_pcb) return -1;
  startImage(Pcb::L5VS, flags(false));
  const uint16_t bins = getTargetTableBins();
  m_pcb->setField("numBins", bins);
  m_pcb->setField("ttAddress", getTargetTableAddress());
  m_pcb->setField("dlCtx", getDownlinkContext());
  m_pcb->setField("ring", kRingOfL5);
  m_pcb->setField("ffm", getTargetTableHash());
  m_pcb->setField("polCB", m_policer & 0xFFFF);
  m_pcb->setField("subscriber", m_sub);
  put_mini_target_table(*this, *m_pcb, bins);
  return writePcb();
}

namespace {

// The TDVS image of a firewall (no subscriber) or transparent device.
void tdvs_fields(SvcMod_CORRAL_CS_VS& vs, Pcb& pcb, uint32_t hash, uint32_t sub) {
  pcb.setField("numBins", vs.getTargetTableBins());
  pcb.setField("dlctx", vs.getDownlinkContext());
  pcb.setField("ttAddress", vs.getTargetTableAddress());
  pcb.setField("ring", kRingOfL4);
  pcb.setField("ffm", hash);
  pcb.setField("polCB", vs.m_policer & 0xFFFF);
  pcb.setField("subscriber", sub);
}

}  // namespace

int SvcMod_CORRAL_CS_VS_FW::buildPcb() {
  if (!m_pcb) return -1;
  startImage(Pcb::TDVS, flags(true));
  tdvs_fields(*this, *m_pcb, kFwHash, 0);
  return writePcb();
}

int SvcMod_CORRAL_CS_VS_TD::buildPcb() {
  if (!m_pcb) return -1;
  startImage(Pcb::TDVS, flags(true));
  tdvs_fields(*this, *m_pcb, kTdHash, m_sub);
  return writePcb();
}

// ---------------------------------------------------------------------------
// Real services and the addresses they share

namespace {

using ST = CorralServiceType;
// The bytes a real service's PCB leaves to the picocode.
constexpr uint8_t kRsFill = 0xCC;
constexpr uint8_t kRsOnRing = 1;
constexpr uint16_t kRsPriority = 5, kTdRsPriority = 2, kRipPriority = 8;
constexpr uint8_t kRsRuleFlags = 1, kBridgeRuleFlag = 4, kTdRsRuleFlag = 2, kRipRuleFlags = 1;
constexpr uint32_t kNoPcb = SvcMod_Index_Pool::kNoIndex;

bool is_fw(uint8_t serviceType) { return serviceType == ST::FWLB; }

// A server's TCP or UDP ports: the server's own as sources (its return
// traffic) or, for a transparent device, as destinations.
void server_ports(hal_policy_rule_s& r, uint8_t protocol, bool asDestination, uint16_t lower, uint16_t upper) {
  port_description(r, protocol, asDestination ? lower : 0, asDestination ? upper : 0xFFFF);
  if (asDestination) return;
  ose::put16(r.bytes, F::kSpl, lower);
  ose::put16(r.bytes, F::kSpu, upper);
}

}  // namespace

SvcMod_CORRAL_CS_RS::~SvcMod_CORRAL_CS_RS() {
  if (is_fw(m_serviceType) && m_macKnown) m_svcMod->rmFwMacAdd(m_mac, m_vlan);
  if (m_rip) m_svcMod->removeRsFromRip(this);
}

int SvcMod_CORRAL_CS_RS::enable() {
  AnvilNP* agent = m_svcMod->npAgent;
  if (is_fw(m_serviceType) && agent) {
    SvcMod_CORRAL_SubInfo* info = m_svcMod->subInfo(m_sub);
    const SvcMod_CORRAL_CS_VS* vs = info ? info->findVs(m_vsId, 0) : nullptr;
    if (!vs)
      CORRAL_TRACE(HAL_LVL_ERR, "SvcMod_CORRAL_CS_RS::enable failed to find vs");
    else if (vs->getPcbIndex() == kNoPcb)
      CORRAL_TRACE(HAL_LVL_ERR, "SvcMod_CORRAL_CS_RS::enable failed to find vs pcb index");
    else
      m_svcMod->addRouteService(m_realm, m_lowerIp, uint16_t(vs->getPcbIndex() & 0xFFFF));
  }
  if (m_serviceType == ST::L4FULCRUM) m_svcMod->updateRsInfo(m_sub, m_serviceId);
  return installPolicy();
}

int SvcMod_CORRAL_CS_RS::disable() {
  if (is_fw(m_serviceType) && m_svcMod->npAgent) m_svcMod->removeRouteService(m_realm, m_lowerIp);
  flushFlows();
  return removePolicy();
}

int SvcMod_CORRAL_CS_RS::flushFlows() { return m_svcMod->flushFlows(getPcbIndex()); }

int SvcMod_CORRAL_CS_RS::removePolicy() {
  if (is_fw(m_serviceType)) m_svcMod->rmFwMacAdd(getMacAddr(), m_vlan);
  return SvcMod_CORRAL_CS::removePolicy();
}

const hal_mac_addr_s& SvcMod_CORRAL_CS_RS::getMacAddr() {
  if (!m_macKnown && m_svcMod->ipToMacAddr(m_realm, m_lowerIp, &m_vlan, &m_mac) == 0) m_macKnown = 1;
  return m_mac;
}

void SvcMod_CORRAL_CS_RS::setMac(uint32_t vlan, const hal_mac_addr_s& mac) {
  m_vlan = vlan;
  m_mac = mac;
  m_macKnown = 1;
}

int SvcMod_CORRAL_CS_RS::installPolicy() {
  if (const int rc = buildPcb()) return rc;
  CORRAL_TRACE(HAL_LVL_DEBUG, "Adding policy for RS, realm: %u, Sub: %u, PCBIndex: %u", m_realm, m_sub, getPcbIndex());
  if (is_fw(m_serviceType)) {
    const hal_mac_addr_s& mac = getMacAddr();
    if (m_svcMod->addFwMacAdd(mac, m_vlan, getPcbIndex()) != 0) return 0;
    CORRAL_TRACE(HAL_LVL_ERR, "addFwMacAdd failed");
    return -1;
  }
  removePolicy();
  return installRules();
}

int SvcMod_CORRAL_CS_RS::installRules() {
  if (m_protocol != kTcp && m_protocol != kUdp) {
    CORRAL_TRACE(HAL_LVL_ERR, "RS protocol (%u) not TCP or UDP!", m_protocol);
    return -1;
  }
  const bool td = m_serviceType == ST::TD_LB;
  hal_policy_rule_s rule =
      ip_rule(m_lowerIp, m_upperIp, 0, 0xFFFFFFFF, kFirstFragment, td ? kTdRsPriority : kRsPriority);
  const uint8_t flags = uint8_t(kRsRuleFlags | (m_bridgeMode ? kBridgeRuleFlag : 0) | (td ? kTdRsRuleFlag : 0));
  corral_action(rule, m_sub, getPcbIndex(), flags);
  server_ports(rule, m_protocol, td, m_lowerPort, m_upperPort);
  if (const int rc = addPolicy(rule)) return rc;
  if (m_upperEphPort == 0) return 0;
  server_ports(rule, m_protocol, false, m_lowerEphPort, m_upperEphPort);
  if (td) {
    ose::put16(rule.bytes, F::kDpl, m_lowerPort);
    ose::put16(rule.bytes, F::kDpu, m_upperPort);
  }
  if (m_protocol == kTcp) rule.bytes[F::kCem] = 1;
  ose::put16(rule.bytes, F::kPri, kEphemeralPriority);
  return addPolicy(rule);
}

int SvcMod_CORRAL_CS_RS::buildPcb() {
  if (!m_pcb) return -1;
  switch (m_serviceType) {
    case ST::L4FULCRUM:
      if (buildL4Pcb()) return -1;
      break;
    case ST::L5FULCRUM: buildL5Pcb(); break;
    case ST::FWLB:
    case ST::TD_LB: buildTdPcb(); break;
    default: CORRAL_TRACE(HAL_LVL_ERR, "unexpected serviceType: %u", m_serviceType); return -1;
  }
  return writePcb();
}

int SvcMod_CORRAL_CS_RS::buildL4Pcb() {
  SvcMod_CORRAL_SubInfo* info = m_svcMod->subInfo(m_sub);
  const SvcMod_CORRAL_CS_VS* vs = info ? info->findVs(m_vsId, 0) : nullptr;
  if (!vs) {
    CORRAL_TRACE(HAL_LVL_ERR, "cant find vs %u for rs %u, sub: %u", m_vsId, m_serviceId, m_sub);
    return -1;
  }
  static constexpr size_t kOnRingAt = 23;
  startImage(Pcb::L4RS, m_protocol != kTcp ? Pcb::FLAG_S : 0, kRsFill);
  m_pcb->setField("vsRealm", vs->m_realm & 0xFF);
  m_pcb->setField("vport", vs->m_lowerPort);
  m_pcb->setField("vsDlctx", vs->getDownlinkContext());
  m_pcb->setField("vip", vs->m_lowerIp);
  m_pcb->setField("vsPcb", vs->getPcbIndex() & 0xFFFF);
  m_pcb->setField("pipIdx", m_pipIndex & 0xFFFF);
  m_pcb->setField("rip", m_lowerIp);
  m_pcb->pcb[kOnRingAt] = kRsOnRing;
  m_pcb->setField("rsRealm", m_realm & 0xFF);
  m_pcb->setField("rport", m_lowerPort);
  m_pcb->setField("rsDlctx", getDownlinkContext());
  m_pcb->setField("subscriber", m_sub);
  return 0;
}

void SvcMod_CORRAL_CS_RS::buildL5Pcb() {
  static constexpr uint32_t kNoPolicerCb = 0xFFFF;
  startImage(Pcb::L5RS, m_catBitsToIgnore ? Pcb::FLAG_C : 0, kRsFill);
  const uint16_t bins = getTargetTableBins();
  m_pcb->setField("lbt", 0);
  m_pcb->setField("numBins", bins);
  m_pcb->setField("ttAddress", getTargetTableAddress());
  m_pcb->setField("dlCtx", getDownlinkContext());
  m_pcb->setField("ring", 0);
  m_pcb->setField("ffm", getTargetTableHash());
  m_pcb->setField("polCB", kNoPolicerCb);
  m_pcb->setField("subscriber", m_sub);
  put_mini_target_table(*this, *m_pcb, bins);
}

void SvcMod_CORRAL_CS_RS::buildTdPcb() {
  startImage(Pcb::TDRS, m_protocol != kTcp ? Pcb::FLAG_S : 0, kRsFill);
  m_pcb->setField("subscriber", m_sub);
  m_pcb->setField("ring", kRsOnRing);
  m_pcb->setField("realm", m_realm & 0xFF);
  m_pcb->setField("rip", m_lowerIp);
}

SvcMod_CORRAL_CS_RIP::SvcMod_CORRAL_CS_RIP(uint32_t realm, uint32_t address, SvcMod_CORRAL_NP* module)
    : SvcMod_CORRAL_CS(0, 0, module) {
  m_realm = realm;
  m_lowerIp = m_upperIp = address;
}

SvcMod_CORRAL_CS_RIP::~SvcMod_CORRAL_CS_RIP() {
  if (!m_rsList.empty()) CORRAL_TRACE(HAL_LVL_ERR, "deleting RIP with non-empty rsList!!!");
  for (SvcMod_CORRAL_CS_RS* rs : m_rsList) rs->m_rip = nullptr;
}

int SvcMod_CORRAL_CS_RIP::installPolicy() {
  removePolicy();
  CORRAL_TRACE(HAL_LVL_DEBUG, "Adding policy for RIP, Sub: %u, realm: %u, IP: %u.%u.%u.%u", m_sub, m_realm,
               m_lowerIp >> 24, (m_lowerIp >> 16) & 0xFF, (m_lowerIp >> 8) & 0xFF, m_lowerIp & 0xFF);
  hal_policy_rule_s rule = ip_rule(m_lowerIp, m_lowerIp, 0, 0xFFFFFFFF, kLaterFragments, kRipPriority);
  vipr_redirect_action(rule, kRipRuleFlags);
  return addPolicy(rule);
}

uint8_t SvcMod_CORRAL_CS_RIP::getRedundantMode() const {
  return m_rsList.empty() ? SvcMod_CORRAL_RG::kActive : m_rsList.front()->getRedundantMode();
}

uint32_t SvcMod_CORRAL_CS_RIP::getRedirectAddress() const {
  return m_rsList.empty() ? 0 : m_rsList.front()->getRedirectAddress();
}

}  // namespace hal
