// The classification objects' PCBs: taken from the module's pool, built
// from the object's settings and its redundancy group, written to every NP.

#include "hal/agent/svcmod/np4gsx/svcmod_corral_cs.h"

#include <cstring>

#include "hal/agent/haltrace.h"
#include "hal/agent/svcmod/np4gsx/svcmod_corral_np.h"

namespace hal {

namespace {

#define CORRAL_TRACE(level, ...) HALTRACE(HAL_COMP_SM_CORRAL, level, __VA_ARGS__)

using Pcb = SvcMod_ASO_PCB_Object;

// The counters of a PCB index: bytes and packets both ways, and the
// sessions.
constexpr uint32_t kBytesBlock = 28, kPacketsBlock = 29, kSessionsBlock = 30;
constexpr uint8_t kTcp = 6;
// The NP-ring entry an L4 or transparent PCB names; an L5 PCB names 0.
constexpr uint32_t kRingOfL4 = 1, kRingOfL5 = 0;
// A firewall service hashes no field; a transparent device its addresses.
constexpr uint32_t kFwHash = 0, kTdHash = 0xC0;

}  // namespace

SvcMod_CORRAL_CS::~SvcMod_CORRAL_CS() {
  if (m_pcb) m_svcMod->freePcb(m_pcb);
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

uint32_t SvcMod_CORRAL_CS::getRedirectAddress() const {
  return m_svcMod->getRedirectAddress(m_sub, m_rgId, m_realm);
}

void SvcMod_CORRAL_CS::startImage(uint8_t pcbType, uint8_t flags) {
  std::memset(m_pcb->pcb, 0, sizeof m_pcb->pcb);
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

// The mini target table of the first two servers needs one or two bins of
// a table; without a table it stays zero.
int SvcMod_CORRAL_CS_VS_L5::buildPcb() {
  if (!m_pcb) return -1;
  startImage(Pcb::L5VS, flags(false));
  m_pcb->setField("numBins", getTargetTableBins());
  m_pcb->setField("ttAddress", getTargetTableAddress());
  m_pcb->setField("dlCtx", getDownlinkContext());
  m_pcb->setField("ring", kRingOfL5);
  m_pcb->setField("ffm", getTargetTableHash());
  m_pcb->setField("polCB", m_policer & 0xFFFF);
  m_pcb->setField("subscriber", m_sub);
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

}  // namespace hal
