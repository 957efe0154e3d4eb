// Congestion management: the TTE's usage levels per vSwitch.
#include "duza/system/c14m/c14mgr_cngMgt.h"

#include <cstring>
#include <string>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "duza/system/c14m/c14lib.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14mProc.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m/c14mgr_stats.h"
#include "duza/system/c14viprov.h"
#include "duza/system/util/oasputil.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_stat_registers.h"
#include "tte_spec_class_vregs.h"
#include "loadmod/event.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "quorlanCngMgmt_schema.h"
#include "utils/cfgutil.h"

namespace duza::c14m {

int32_t CngMgmt::s_debugLevel = 0;
CngMgmt* cngMgmt_p = nullptr;

const CngMgmt::Resource CngMgmt::rsrcNames[kResources] = {
    {"Client Tcb's", 22}, {"Client Pages", 19}, {"Client Streams", 16},
    {"Server Tcb's", 6},  {"Server Pages", 3},  {"Server Streams", 0},
};
const char* const CngMgmt::sUseLevels[8] = {"Resvd",  "0-50%",  "50-75%", "75-88%",
                                            "88-94%", "94-97%", "97-98%", ">= 99%"};
const uint32_t CngMgmt::mUseLevels[8] = {0, 50, 75, 88, 94, 97, 98, 100};

namespace {

duzaOstringstream& line(int at) { return utilLine(__FILE__, at, "", 0); }

constexpr uint32_t kLevelTableBytes = 4 * CngMgmt::kVSwitches;
constexpr uint32_t kNotice = 3;  // 75-88%: a rise to it is a notice

uint32_t levelOf(uint32_t word, uint32_t resource) { return word >> CngMgmt::rsrcNames[resource].shift & 7; }

// The six level texts and percentages of vSwitch `v`.
template <class Row>
void fillLevels(Row& r, uint32_t v) {
  const CngMgmt& c = *cngMgmt_p;
  const auto text = [&](uint32_t resource) { return std::string(CngMgmt::sUseLevels[c.usage(v, resource)]); };
  const auto pct = [&](uint32_t resource) { return CngMgmt::mUseLevels[c.usage(v, resource)]; };
  r.set_clTcb(text(0));
  r.set_clPage(text(1));
  r.set_clStream(text(2));
  r.set_svrTcb(text(3));
  r.set_svrPage(text(4));
  r.set_svrStream(text(5));
  r.set_clMaxTcbPct(pct(0));
  r.set_clMaxPagePct(pct(1));
  r.set_clMaxStreamPct(pct(2));
  r.set_svrMaxTcbPct(pct(3));
  r.set_svrMaxPagePct(pct(4));
  r.set_svrMaxStreamPct(pct(5));
}

}  // namespace

template <>
cairn::cairn_err CongestionTable::get_imp() {
  const CngMgmt& c = *cngMgmt_p;
  const uint32_t engine = isPresent(engineIndex_fx) ? engineIndex : 0;
  const uint32_t v = isPresent(vSwitchId_fx) ? vSwitchId : 0;
  if (c14m_slotOf(*this) != c.header.slot || engine != 0 || v >= CngMgmt::kVSwitches) return cairn::CAIRN_NO_ENTRY;
  if (std::string name; c14m_vSwitchName(cngMgmt_p->header.emHandle, v, &name)) set_vSwitch(name);
  fillLevels(*this, v);
  return cairn::CAIRN_SUCCESS;
}

template <>
cairn::cairn_err CongestionTable::next_imp() {
  const CngMgmt& c = *cngMgmt_p;
  const uint32_t slot = c14m_slotOf(*this);
  const uint32_t engine = isPresent(engineIndex_fx) ? engineIndex : 0;
  uint32_t v = 0;
  if (slot < c.header.slot) {
    // vSwitch 0 leads, without its name.
  } else if (slot > c.header.slot || engine != 0 || (isPresent(vSwitchId_fx) ? vSwitchId : 0) >= 63) {
    return cairn::CAIRN_NO_ENTRY;
  } else {
    std::string name;
    for (v = (isPresent(vSwitchId_fx) ? vSwitchId : 0) + 1;
         v < CngMgmt::kVSwitches && !c14m_vSwitchName(cngMgmt_p->header.emHandle, v, &name); ++v) {
    }
    if (v == CngMgmt::kVSwitches) return cairn::CAIRN_NO_ENTRY;
    set_vSwitch(name);
  }
  set_slot(c.header.slot);
  set_engineIndex(0);
  set_vSwitchId(v);
  fillLevels(*this, v);
  return cairn::CAIRN_SUCCESS;
}

template <>
cairn::cairn_err VS_CongestionTable::get_imp() {
  if (c14m_slotOf(*this) != cngMgmt_p->header.slot) return cairn::CAIRN_NO_ENTRY;
  fillLevels(*this, getSubscriber());
  return cairn::CAIRN_SUCCESS;
}

template <>
cairn::cairn_err VS_CongestionTable::next_imp() {
  if (c14m_slotOf(*this) >= cngMgmt_p->header.slot) return cairn::CAIRN_NO_ENTRY;
  set_slot(cngMgmt_p->header.slot);
  fillLevels(*this, getSubscriber());
  return cairn::CAIRN_SUCCESS;
}

void CngMgmt::phaseTransition(c14mgr_State state) {
  header.state = state;
  if (state == C14MGR_PRE_PHASE_1) {
    s_debugLevel = utils::cfgUtilGetFieldLong(nullptr, "C14M_CNGMGR_DEBUG", 0);
    cngMgmt_p = this;
    appInit();
    header.closure(CLOSURE_CNG_MGR);
  } else if (state == C14MGR_UP) {
    c14lib_RegisterMem(C14ViProv::s_provVip, current, kLevelTableBytes);
  }
}

void CngMgmt::appInit() {
  header.slot = oasputil_GetSlotId();
  if (current == nullptr) current = static_cast<uint8_t*>(loadmod::malloc(kLevelTableBytes));
  std::memset(current, 0, kLevelTableBytes);
  std::memset(previous, 0, sizeof previous);
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "Register for c14 cng mgmt table." << oEndl);
  congestionTable = c14m_makeTable<CongestionTable>(header.emHandle, cairn::kDefaultSubRealm, header.slot,
                                                    &header.slice, "Quorlan CngMgmt Table Registration Failed");
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "Register for virtualized c14 cng mgmt table." << oEndl);
  vsCongestionTable = c14m_makeTable<VS_CongestionTable>(header.emHandle, kEveryVSwitch, header.slot, nullptr,
                                                         "Quorlan vsCngMgmt Table Registration Failed");
}

void CngMgmt::timerTick() {
  // The copy is the C14's to write once registered, at up.
  if (!lastStatPollCompleted || header.state != C14MGR_UP) return;
  c14_readInChunks(c14_address::R_TteCngMgmt, current, kLevelTableBytes, callBackC14ReadTteCngMgmt);
}

uint32_t CngMgmt::usage(uint32_t v, uint32_t resource) const {
  return v < kVSwitches ? levelOf(ose::get32(current, 4 * v), resource) : 0;
}

int CngMgmt::compareUsage(uint32_t v, uint32_t resource, uint32_t* now, uint32_t* before) const {
  if (v >= kVSwitches || now == nullptr || before == nullptr) return 0;
  *now = usage(v, resource);
  *before = levelOf(previous[v], resource);
  return *now > *before ? 1 : *now < *before ? -1 : 0;
}

void CngMgmt::detectTransitions() {
  if (s_debugLevel >= 1) {
    handleOut(line(__LINE__) << "Congestion management table read from C14 completed." << oEndl);
    handleOut(line(__LINE__) << "...Check for usage level transitions.." << oEndl);
  }
  for (uint32_t v = 0; v < kVSwitches; ++v) {
    // A word as the last read left it changes no level (only its trace at
    // level 9 says so for each).
    if (ose::get32(current, 4 * v) == previous[v] && s_debugLevel < 9) continue;
    for (uint32_t r = 0; r < kResources; ++r) reportTransition(v, r);
  }
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "...Copy current to previous table." << oEndl);
  for (uint32_t v = 0; v < kVSwitches; ++v) previous[v] = ose::get32(current, 4 * v);
}

void CngMgmt::reportTransition(uint32_t v, uint32_t r) {
  uint32_t now = 0;
  uint32_t before = 0;
  const int change = compareUsage(v, r, &now, &before);
  const char* name = rsrcNames[r].name;
  if (change == 0) {
    if (s_debugLevel >= 9) handleOut(line(__LINE__) << "...No change, vs=" << oDec << v << " rsrc=" << name << oEndl);
    return;
  }
  if (s_debugLevel >= 1)
    handleOut(line(__LINE__) << (change > 0 ? "...Increase vs=" : "...Decrease vs=") << oDec << v << " rsrc=" << name
                             << " level from=" << before << " to=" << now << oEndl);
  const loadmod::EventRecord* event = &c14m_cng_trans_debug;
  if (change > 0 && now >= kNotice) event = now == kNotice ? &c14m_cng_trans_notice : &c14m_cng_trans_warn;
  if (change < 0 && now >= kNotice) event = now == kNotice ? &c14m_cng_trans_info : &c14m_cng_trans_notice;
  loadmod::genevent(event, name, v, header.slot, sUseLevels[before], sUseLevels[now]);
}

void CngMgmt::forget() {
  forgetTable(congestionTable);
  forgetTable(vsCongestionTable);
  current = nullptr;  // the heap's block goes with the module
}

void callBackC14ReadTteCngMgmt() { cngMgmt_p->detectTransitions(); }

}  // namespace duza::c14m
