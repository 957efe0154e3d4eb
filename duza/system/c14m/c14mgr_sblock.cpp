// The policy-memory component: the pool, its split and the vSwitches'
// limits and Get-Object rings.
#include "duza/system/c14m/c14mgr_sblock.h"

#include <algorithm>

#include "duza/system/c14acc.h"
#include "duza/system/c14m/c14lib.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14mProc.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_c14prov.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m_debug.h"
#include "duza/system/c14viprov.h"
#include "duza/system/sblock_partition.h"
#include "duza/system/util/oasputil.h"
#include "duza/system/util/util_line.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14_report.h"
#include "ose/bytes.h"

namespace duza::c14m {

int32_t SBlockTable::s_debugLevel = 0;
SBlockTable* sBlock_p = nullptr;

namespace {

duzaOstringstream& line(int at) { return utilLine(__FILE__, at, "", 0); }

bool tracing() { return SBlockTable::s_debugLevel >= 1; }

[[noreturn]] void poolFailed(const char* what) {
  C14M_RAISE(c14m_internal_app_error, what);
  C14MgrErrHandler::errSliceFatal();
}

void callBackCreateWriteDleOfGetObjRings(C14Vi* vi, void*, C14RespWrap* response, void*) { vi->respDestroy(response); }

}  // namespace

void SBlockTable::phaseTransition(c14mgr_State state) {
  header.state = state;
  switch (state) {
    case C14MGR_PRE_PHASE_1:
      s_debugLevel = 0;
      c14m_readDebugKey("C14M_SBLOCK_DEBUG", &s_debugLevel);
      sBlock_p = this;
      appInitSBlock();
      appInitSubSBlock();
      header.closure(CLOSURE_SBLOCK);
      header.closure(CLOSURE_SBLOCK_STATS);
      break;
    case C14MGR_PHASE_1: header.rosterLayer->registerCallback(sBlockRosterLayerCallback, 0); break;
    case C14MGR_PRE_PHASE_3:
      appInitAllocator();
      header.closure(CLOSURE_SUB_SBLOCK);
      header.closure(CLOSURE_SUB_SBLOCK_STATS);
      break;
    default: break;
  }
}

void SBlockTable::appInitSBlock() {
  slot = oasputil_GetSlotId();
  engineIndex = oasputil_GetSliceId();
  sharedRatio = 0.0;
}

void SBlockTable::appInitSubSBlock() {
  for (uint32_t v = 0; v < C14MgrRosterLayer::kServedVSwitches; ++v) {
    subProvisioned[v] = false;
    pagesMax[v] = 0;
    subConfigState[v] = subCfgNone;
  }
}

void SBlockTable::appInitAllocator() {
  if (tracing()) handleOut(line(__LINE__) << "In appInitAllocator about to allocate DLE memory." << oEndl);
  C14Acc acc(C14ViProv::s_provVip);
  uint8_t config[4] = {};
  acc.read(kDleMemConfig, config, sizeof config);
  ose::put32(config, 0, ose::get32(config, 0) | kDleMemConfigEnable);
  acc.write(kDleMemConfig, config, sizeof config);

  C14ResrcMem& region = C14Boot::c14.dle.memResrc;
  uint32_t length = uint32_t(region.avail());
  if (tracing())
    handleOut(line(__LINE__) << "In appInitAllocator dleMemResrc original length " << oDec << length << oEndl);
  length = SBlockPartition::poolBytes(length);
  if (tracing())
    handleOut(line(__LINE__) << "In appInitAllocator dleMemResrc rounded length " << oDec << length << oEndl);
  const Address at = length == 0 ? 0 : region.malloc(length, SBlockPartition::kPoolAlign, "DuZA pool");
  const uint32_t start = uint32_t(at) & 0x3fffffff;
  if (tracing()) handleOut(line(__LINE__) << "In appInitAllocator dleMemResrc start " << oHex << start << oEndl);
  if (start == 0) poolFailed("SBlockTable::appInitAllocator DLE malloc failed");
  poolStart = start;
  poolBytes = length;
  const SBlockPartition::Split split = SBlockPartition::split(SBlockPartition::bytesToPages(length), sharedRatio);
  totalPages = split.total;
  totalPagesPrivate = split.totalPrivate;
  totalPagesShared = split.totalShared;
  noPagesTotal = split.total;
  noPagesPrivate = split.shownPrivate;
  noPagesShared = split.shownShared;
}

void SBlockTable::sBlockRosterLayerCallback(RosterCbOperType op, unsigned char vSwitch, unsigned int) {
  SBlockTable& t = *sBlock_p;
  switch (op) {
    case ROSTER_CB_CREATE: t.SubCreate(vSwitch); break;
    case ROSTER_CB_DELETE: t.SubDelete(vSwitch); break;
    case ROSTER_CB_MODIFY: t.SubModify(vSwitch); break;
    case ROSTER_CB_SCRUB: break;
    case ROSTER_CB_POST_SCRUB: t.SubPostScrub(vSwitch); break;
    default:
      handleSliceError(line(__LINE__) << "%Error: "
                                      << "Roster Layer callback to SBlock, unknown op=" << oDec << unsigned(op)
                                      << oEndl);
      break;
  }
}

uint32_t SBlockTable::derivedPagesMax(uint8_t v) const {
  return SBlockPartition::pagesMax(header.rosterLayer->subs[v].gMin, totalPagesPrivate);
}

void SBlockTable::SubCreate(uint8_t v) {
  if (tracing()) handleOut(line(__LINE__) << "SBlockTable::SubCreate, entered, sub=" << oDec << unsigned(v) << oEndl);
  subProvisioned[v] = true;
  if (subConfigState[v] != subCfgConfigured) {
    pagesMax[v] = derivedPagesMax(v);
    subConfigState[v] = subCfgCreatePending;
  }
  limitChanged(v);
  sBlockCreateWriteDleOfGetObjRings(v);
}

void SBlockTable::SubModify(uint8_t v) {
  if (tracing()) handleOut(line(__LINE__) << "SBlockTable::SubModify, entered, sub=" << oDec << unsigned(v) << oEndl);
  if (subConfigState[v] == subCfgConfigured) return;
  pagesMax[v] = derivedPagesMax(v);
  if (tracing())
    handleOut(line(__LINE__) << "SBlockTable::SubModify, setting pages max, sub=" << oDec << unsigned(v)
                             << " pagesMax=" << pagesMax[v] << oEndl);
  if (subConfigState[v] == subCfgWritten) subConfigState[v] = subCfgModifyPending;
  limitChanged(v);
  if (tracing()) handleOut(line(__LINE__) << "SBlockTable::SubModify done, sub=" << oDec << unsigned(v) << oEndl);
}

void SBlockTable::SubDelete(uint8_t v) {
  if (tracing()) handleOut(line(__LINE__) << "SBlockTable::SubDelete, entered, sub=" << oDec << unsigned(v) << oEndl);
  if (blocks != nullptr) blocks->forcedFree(v);
  subProvisioned[v] = false;
  pagesMax[v] = 0;
  subConfigState[v] = subCfgNone;
  limitChanged(v);
}

void SBlockTable::SubPostScrub(uint8_t v) {
  if (tracing())
    handleOut(line(__LINE__) << "SBlockTable::SubPostScrub, entered, sub=" << oDec << unsigned(v) << oEndl);
  if (blocks != nullptr) blocks->forcedFree(v);
  sBlockCreateWriteDleOfGetObjRings(v);
}

void SBlockTable::sBlockCreateWriteDleOfGetObjRings(unsigned v) {
  if (tracing()) handleOut(line(__LINE__) << "Allocate: Writing DLE Get Object Rings reg" << oEndl);
  ProvisioningTable& prov = *prov_p;
  if (prov.dleMaxHdrLen == 0) prov.setDleMaxHdrLen(ProvisioningTable::kStartDleMaxHdrLen);
  if (tracing())
    handleOut(line(__LINE__) << "Setting payldLimit256B field in dle=" << oDec << prov.dleMaxHdrLen / 256 << oEndl);
  uint8_t word[4];
  ose::put32(word, 0, SBlockPartition::getObjRingsWord(prov.dleMaxHdrLen));
  const Address at = kDleOfGetObjRings + 4 * Address(v & 0xFF);
  c14lib_WriteCopyCb(C14ViProv::s_provVip, callBackCreateWriteDleOfGetObjRings, word, &at, sizeof word, nullptr);
}

duza::SBlockTable::Config SBlockTable::blockConfig() const {
  duza::SBlockTable::Config config;
  for (uint32_t v = 0; v < 256; ++v) {
    config.enabled[v] = subProvisioned[v] && pagesMax[v] != 0;
    config.maxUnits[v] = subProvisioned[v] ? pagesMax[v] : 0;
  }
  config.useDle = gC14MgrData.useDle == 1;
  if (config.useDle) {
    DlePrBlock pr;
    C14BootDleSpe::getDefaultPrBlock(&pr);
    std::copy(std::begin(pr.word), std::end(pr.word), config.prBlock.begin());
  }
  config.regionStart = poolStart;
  config.regionBytes = poolBytes;
  return config;
}

void SBlockTable::limitChanged(uint8_t v) {
  if (blocks != nullptr) blocks->setLimit(v, subProvisioned[v] ? pagesMax[v] : 0);
}

}  // namespace duza::c14m
