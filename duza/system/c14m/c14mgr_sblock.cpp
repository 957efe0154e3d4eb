// The policy-memory component: the pool, its split, the vSwitches'
// limits and Get-Object rings, and the tables' registration, replay and
// rows.
#include "duza/system/c14m/c14mgr_sblock.h"

#include <algorithm>

#include "cairn/embmgt/em_lib.h"

#include "duza/system/c14acc.h"
#include "duza/system/c14m/c14lib.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14mProc.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_c14prov.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m/c14mgr_sblock_tables.h"
#include "duza/system/c14m_debug.h"
#include "duza/system/c14vi_signals.h"
#include "duza/system/c14viprov.h"
#include "duza/system/sblock_partition.h"
#include "duza/system/util/oasputil.h"
#include "duza/system/util/util_line.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14_report.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"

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

// The tables' sub-realm: vSwitch 254, which the agent matches against
// every vSwitch.
constexpr uint32_t kEveryVSwitch = 0xfe00;

[[noreturn]] void embmgtFailed(const char* what, uint32_t result) {
  C14M_RAISE(c14m_unexpected_embmgt_error, what, result);
  C14MgrErrHandler::errSliceFatal();
}

void callBackCreateWriteDleOfGetObjRings(C14Vi* vi, void*, C14RespWrap* response, void*) { vi->respDestroy(response); }

constexpr utils::dispatch_map_s kSBlockReplayDispatch[] = {
    {kC14mSBlockReplayDone, SBlockTable::c14mgrSBlockReplayTablePMDone},
};
constexpr utils::dispatch_map_s kSubSBlockReplayDispatch[] = {
    {kC14mSubSBlockReplayDone, SBlockTable::c14mgrSBlockReplayTableSubPMDone},
};
// The forwarding processes' requests; a holder's end frees its block for
// the forwarding process started after it.
constexpr utils::dispatch_map_s kSBlockDefaultDispatch[] = {
    {vi_signals::kAllocSBlock, SBlockTable::c14mgrSBlockAllocateRequest},
    {vi_signals::kFreeSBlock, SBlockTable::c14mgrSBlockFreeRequest},
    {SBlockService::kHolderGone, SBlockTable::c14mgrSBlockFreeRequest},
};

// Binds `table` to the agent for every vSwitch (sub-realm 0xfe00) with the
// own slot and slice as its keys, and registers its rows.
template <class Table>
Table* registered(const C14MgrComponentHeader& header, const SBlockTable& owner, const char* name) {
  if (tracing()) handleOut(line(__LINE__) << "Register for " << name << " table." << oEndl);
  auto* table = new Table(cairn::em_Lib::fromHandle(header.emHandle), cairn::OWNER, kEveryVSwitch);
  table->set_slot(owner.slot);
  table->set_engineIndex(owner.engineIndex);
  const cairn::cairn_err result = table->registerRows();
  if (result != cairn::CAIRN_SUCCESS)
    embmgtFailed((std::string("C14 ") + name + "__register Registration Failed").c_str(), result);
  return table;
}

// Asks for the saved rows of `table` again; `done` (0x88c or 0x88d) comes
// back, its +8 `closureWord`, once they were replayed into it.
template <class Table>
void replayed(Table* table, const C14MgrComponentHeader& header, ose::SIGSELECT done, uint32_t closureWord,
              const utils::dispatch_map_s* dispatch, const char* name, const char* failed) {
  if (tracing()) handleOut(line(__LINE__) << "Trigger replay for " << name << " table." << oEndl);
  ose::SIGNAL* completion = ose::alloc(kC14mReplayDoneBytes, done);
  ose::put32(completion, 4, 0);
  ose::put32(completion, 8, closureWord);
  const cairn::cairn_err result = table->replay(&completion);
  if (result != cairn::CAIRN_SUCCESS) embmgtFailed(failed, result);
  uint32_t id = 0;
  const uint32_t registered = utils::dispatch_Register(header.dispatcher, dispatch, 1, &id, 0);
  if (registered != utils::DISPATCH_DONE) {
    C14M_RAISE(c14m_unexpected_dispatch_return, registered);
    C14MgrErrHandler::errSliceFatal();
  }
}

}  // namespace

void SBlockTable::phaseTransition(c14mgr_State state) {
  header.state = state;
  switch (state) {
    case C14MGR_PRE_PHASE_1:
      s_debugLevel = 0;
      c14m_readDebugKey("C14M_SBLOCK_DEBUG", &s_debugLevel);
      sBlock_p = this;
      dropBlocks();
      appInitSBlock();
      appInitSubSBlock();
      readSBlockConfig();
      break;
    case C14MGR_PHASE_1: header.rosterLayer->registerCallback(sBlockRosterLayerCallback, 0); break;
    case C14MGR_PRE_PHASE_3:
      appInitAllocator();
      readSubSBlockConfig();
      break;
    case C14MGR_PHASE_3: registerFpSubscriberDispatch(); break;
    case C14MGR_UP: writeSubConfigDefaults(); break;
    default: break;
  }
}

void SBlockTable::forget() {
  dropBlocks();
  forgetTable(resourceConfigTable);
  forgetTable(resourceStatisticsTable);
  forgetTable(subResourceConfigTable);
  forgetTable(subResourceStatisticsTable);
}

void SBlockTable::readSBlockConfig() {
  resourceConfigTable = registered<PolicyMemoryResourceConfigTable>(header, *this, "PolicyMemoryResourceConfig");
  replayed(resourceConfigTable, header, kC14mSBlockReplayDone, CLOSURE_SBLOCK, kSBlockReplayDispatch,
           "PolicyMemoryResourceConfig", "C14 POLICYMEMORYRESOURCECONFIG_IDX Replay Trigger Failed.");
  resourceStatisticsTable =
      registered<PolicyMemoryResourceStatisticsTable>(header, *this, "PolicyMemoryResourceStatistics");
}

void SBlockTable::readSubSBlockConfig() {
  subResourceConfigTable =
      registered<PolicyMemorySubResourceConfigTable>(header, *this, "PolicyMemorySubResourceConfig");
  replayed(subResourceConfigTable, header, kC14mSubSBlockReplayDone, CLOSURE_SUB_SBLOCK, kSubSBlockReplayDispatch,
           "PolicyMemorySubResourceConfig", "C14 POLICYMEMORYSUBRESOURCECONFIG_IDX Replay Trigger Failed.");
  subResourceStatisticsTable =
      registered<PolicyMemorySubResourceStatisticsTable>(header, *this, "PolicyMemorySubResourceStatistics");
}

int SBlockTable::c14mgrSBlockReplayTablePMDone(ose::SIGNAL* sig, uint32_t) {
  if (ose::sender(&sig) != ose::current_process()) return c14mgr_refuse(sig, "the management agent's replay end");
  SBlockTable& t = *sBlock_p;
  if (tracing()) handleOut(line(__LINE__) << "PolicyMemoryResourceConfig replay completed." << oEndl);
  if (!t.resourceConfigured) t.writeSBlockAppDefaults();
  t.header.closure(CLOSURE_SBLOCK);
  t.header.closure(CLOSURE_SBLOCK_STATS);
  return 0;
}

int SBlockTable::c14mgrSBlockReplayTableSubPMDone(ose::SIGNAL* sig, uint32_t) {
  if (ose::sender(&sig) != ose::current_process()) return c14mgr_refuse(sig, "the management agent's replay end");
  SBlockTable& t = *sBlock_p;
  if (tracing()) handleOut(line(__LINE__) << "PolicyMemorySubResourceConfig replay completed." << oEndl);
  t.header.closure(CLOSURE_SUB_SBLOCK);
  t.header.closure(CLOSURE_SUB_SBLOCK_STATS);
  return 0;
}

// The default row {own slot, the ratio, own slice} into the saved
// configuration; one stored meanwhile (38) is as good.
void SBlockTable::writeSBlockAppDefaults() {
  PolicyMemoryResourceConfigTable& row = *resourceConfigTable;
  row.clearKeys();
  row.clearValues();
  row.set_slot(slot);
  row.set_sharedRatio(sharedRatio);
  row.set_engineIndex(engineIndex);
  const cairn::cairn_err result = row.create();
  if (result != cairn::CAIRN_SUCCESS && result != cairn::CAIRN_DUPLICATE_ENTRY)
    embmgtFailed("C14 POLICYMEMORYRESOURCECONFIG_IDX row create failed", result);
}

void SBlockTable::writeSubConfigDefaults() {
  for (uint32_t v = 0; v < C14MgrRosterLayer::kServedVSwitches; ++v) {
    switch (subConfigState[v]) {
      case subCfgCreatePending:
        if (tracing())
          handleOut(line(__LINE__) << "SBlockTable::WriteSubConfigDefaults(), about to create a row, sub=" << oDec << v
                                   << oEndl);
        emCreateSubRow(uint8_t(v));
        subConfigState[v] = subCfgWritten;
        break;
      case subCfgModifyPending:
        if (tracing())
          handleOut(line(__LINE__) << "SBlockTable::WriteSubConfigDefaults(), about to modify a row, sub=" << oDec << v
                                   << oEndl);
        emUpdateSubRow(uint8_t(v));
        subConfigState[v] = subCfgWritten;
        break;
      case subCfgConfigured:
        if (!subProvisioned[v]) SubDelete(uint8_t(v));
        break;
      default: break;
    }
  }
}

// v's row: the own slot and slice, and but for a delete its limit.
void SBlockTable::emCreateSubRow(uint8_t v) {
  PolicyMemorySubResourceConfigTable& row = subRow(v, true);
  const cairn::cairn_err result = row.create(uint32_t(v) << 8);
  if (result != cairn::CAIRN_SUCCESS) embmgtFailed("C14 POLICYMEMORYSUBRESOURCECONFIG_IDX row create failed", result);
}

void SBlockTable::emUpdateSubRow(uint8_t v) {
  PolicyMemorySubResourceConfigTable& row = subRow(v, true);
  const cairn::cairn_err result = row.modify(uint32_t(v) << 8);
  if (result != cairn::CAIRN_SUCCESS) embmgtFailed("C14 POLICYMEMORYSUBRESOURCECONFIG_IDX row modify failed", result);
}

void SBlockTable::emDeleteSubRow(uint8_t v) {
  if (subResourceConfigTable == nullptr) return;  // before state 4 no row was written
  PolicyMemorySubResourceConfigTable& row = subRow(v, false);
  const cairn::cairn_err result = row.remove(uint32_t(v) << 8);
  if (result != cairn::CAIRN_SUCCESS && result != cairn::CAIRN_NO_ENTRY)
    embmgtFailed("C14 POLICYMEMORYSUBRESOURCECONFIG_IDX row delete failed", result);
}

PolicyMemorySubResourceConfigTable& SBlockTable::subRow(uint8_t v, bool withLimit) {
  PolicyMemorySubResourceConfigTable& row = *subResourceConfigTable;
  row.clearKeys();
  row.clearValues();
  row.set_slot(slot);
  row.set_engineIndex(engineIndex);
  if (withLimit) row.set_noPagesMax(pagesMax[v]);
  return row;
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

  std::optional<C14ResrcMem>& dleRam = C14Boot::c14.dle.dleRam;
  if (!dleRam) return poolFailed("SBlockTable::appInitAllocator: the DLE's memory was not booted");
  C14ResrcMem& region = *dleRam;
  // The pool starts on its alignment above what the DLE's boot took from
  // the bottom.
  const Address first = region.align(region.next(), SBlockPartition::kPoolAlign);
  uint32_t length = first < region.endUnusedAddr() ? uint32_t(region.endUnusedAddr() - first) : 0;
  if (tracing())
    handleOut(line(__LINE__) << "In appInitAllocator dleMemResrc original length " << oDec << length << oEndl);
  length = SBlockPartition::poolBytes(length);
  if (tracing())
    handleOut(line(__LINE__) << "In appInitAllocator dleMemResrc rounded length " << oDec << length << oEndl);
  const Address at = length == 0 ? 0 : region.malloc(length, SBlockPartition::kPoolAlign, "DuZA pool", true);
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
    if (header.state == C14MGR_UP) writeSubConfigDefaults();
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
  if (header.state == C14MGR_UP) {
    emUpdateSubRow(v);
    subConfigState[v] = subCfgWritten;
  }
  limitChanged(v);
  if (tracing()) handleOut(line(__LINE__) << "SBlockTable::SubModify done, sub=" << oDec << unsigned(v) << oEndl);
}

void SBlockTable::SubDelete(uint8_t v) {
  if (tracing()) handleOut(line(__LINE__) << "SBlockTable::SubDelete, entered, sub=" << oDec << unsigned(v) << oEndl);
  sBlockFreeForced(v);
  if (tracing())
    handleOut(line(__LINE__) << "About to delete SBlock subscriber row in embmgt."
                             << " sub=" << oDec << unsigned(v) << oEndl);
  emDeleteSubRow(v);
  subProvisioned[v] = false;
  pagesMax[v] = 0;
  subConfigState[v] = subCfgNone;
  limitChanged(v);
}

void SBlockTable::SubPostScrub(uint8_t v) {
  if (tracing())
    handleOut(line(__LINE__) << "SBlockTable::SubPostScrub, entered, sub=" << oDec << unsigned(v) << oEndl);
  sBlockFreeForced(v);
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

SBlockService::Config SBlockTable::blockConfig() const {
  SBlockService::Config config;
  for (uint32_t v = 0; v < 256; ++v) {
    config.enabled[v] = subProvisioned[v] && pagesMax[v] != 0;
    config.maxUnits[v] = subProvisioned[v] ? pagesMax[v] : 0;
  }
  config.useDle = gC14MgrData.useDle == 1;
  // The magic alone, unless the DLE runs the bring-up's programs.
  DlePrBlock pr{};
  pr.setmagic(DleDefs32E::MAGIC_PRBLOCK);
  if (config.useDle) C14BootDleSpe::getDefaultPrBlock(&pr);
  for (uint32_t w = 0; w < DlePrBlock::kWords; ++w) config.prBlock[w] = pr.word(w);
  config.regionStart = poolStart;
  config.regionBytes = poolBytes;
  return config;
}

// The live process that holds a VI of vSwitch v (its forwarding process);
// 0 for none. An owner that ended while C14M was down is not yet shut: its
// end is only on its way.
ose::PROCESS SBlockTable::blockHolder(uint8_t v) {
  for (uint32_t n = 1; n < C14ViProv::kVis; ++n) {
    const C14ViPVi& vi = C14ViProv::entry(n);
    if (vi.open && !vi.shutDown && vi.subscriber == v && vi.owner != C14ViProv::s_provPid &&
        ose::get_pcb(vi.owner).has_value())
      return vi.owner;
  }
  return 0;
}

void SBlockTable::registerFpSubscriberDispatch() {
  if (tracing()) handleOut(line(__LINE__) << "Serving the forwarding processes' policy-memory blocks." << oEndl);
  dropBlocks();
  blocks = new SBlockService(C14ViProv::s_provVip, blockConfig());
  const uint32_t kept = blocks->takeOver(blockHolder);
  if (kept != 0) handleOut(line(__LINE__) << "Blocks kept from the last run: " << oDec << kept << oEndl);
  c14mgr_registerMap(kSBlockDefaultDispatch, std::size(kSBlockDefaultDispatch), header.dispatcher);
}

void SBlockTable::dropBlocks() {
  delete blocks;
  blocks = nullptr;
}

int SBlockTable::c14mgrSBlockAllocateRequest(ose::SIGNAL* sig, uint32_t) {
  return sBlock_p->blocks->serve(&sig) ? 1 : 0;
}

int SBlockTable::c14mgrSBlockFreeRequest(ose::SIGNAL* sig, uint32_t) { return sBlock_p->blocks->serve(&sig) ? 1 : 0; }

void SBlockTable::sBlockFreeForced(uint8_t v) {
  if (blocks != nullptr) blocks->sBlockFreeForced(v);
}

void SBlockTable::limitChanged(uint8_t v) {
  if (blocks != nullptr) blocks->setLimit(v, subProvisioned[v] ? pagesMax[v] : 0);
}

void SBlockTable::setPagesMax(uint8_t v, uint32_t pages) {
  pagesMax[v] = pages;
  limitChanged(v);
}

uint32_t SBlockTable::noPagesFree() const {
  if (blocks == nullptr) return totalPages;
  return SBlockPartition::bytesToPages(blocks->freePages() * 4096);
}

uint32_t SBlockTable::noPagesLargestFreeBlock() const {
  if (blocks == nullptr) return totalPages;
  return SBlockPartition::bytesToPages(blocks->largestFree());
}

uint32_t SBlockTable::noPagesAllocated(uint8_t v) const {
  if (blocks == nullptr) return 0;
  const SBlockService::SBlockAllocRecord& e = blocks->entry(v);
  return e.state == SBlockService::sbAllocating || e.state == SBlockService::sbAllocated
             ? SBlockPartition::bytesToPages(e.size)
             : 0;
}

}  // namespace duza::c14m
