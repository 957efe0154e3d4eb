// The components as they stand until each is built.
#include "duza/system/c14m/c14mgr_standins.h"

#include <cstring>

#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/util/util_line.h"

namespace duza::c14m {

bool C14mStandIns::s_holdClosures = false;

namespace {

// The closures each component reports, and the state in which it reports
// them.
struct StandInClosures {
  const char* component;
  c14mgr_State state;
  InitClosureId ids[3];
  uint32_t count;
};

constexpr StandInClosures kStandInClosures[] = {
    {"BmTable", C14MGR_PRE_PHASE_1, {CLOSURE_BM_STATS, CLOSURE_BHG_STATS, CLOSURE_BHG}, 3},
    {"BmTable", C14MGR_PRE_PHASE_3, {CLOSURE_SBM_STATS}, 1},
    {"BmTable", C14MGR_PHASE_3, {CLOSURE_TCB_MGR}, 1},  // its template manager's
    {"SBlockTable", C14MGR_PRE_PHASE_1, {CLOSURE_SBLOCK, CLOSURE_SBLOCK_STATS}, 2},
    {"SBlockTable", C14MGR_PRE_PHASE_3, {CLOSURE_SUB_SBLOCK, CLOSURE_SUB_SBLOCK_STATS}, 2},
    {"SmmPageLimitTable", C14MGR_PRE_PHASE_3, {CLOSURE_SMM}, 1},
    {"ProvisioningTable", C14MGR_PRE_PHASE_1, {CLOSURE_C14_PROV}, 1},
    {"C14StatusTable", C14MGR_PRE_PHASE_1, {CLOSURE_C14_STATUS}, 1},
    {"C14MgrRosterLayer", C14MGR_PRE_PHASE_1, {CLOSURE_BW_RESOURCE}, 1},
    {"TteTable", C14MGR_PRE_PHASE_2, {CLOSURE_TTE}, 1},
    {"CngMgmt", C14MGR_PRE_PHASE_1, {CLOSURE_CNG_MGR}, 1},
    {"VipaMgr", C14MGR_PHASE_3, {CLOSURE_VI_PROVIDER}, 1},
};

void report(const InitClosureId* ids, uint32_t count) {
  if (C14mStandIns::s_holdClosures) return;
  for (uint32_t i = 0; i < count; ++i) c14mgr_Transition_Closure(ids[i]);
}

}  // namespace

void StandInComponent::phaseTransition(c14mgr_State state) {
  if (track_) header.state = state;
  if (C14MgrFrameWork::s_debugLevel >= 1)
    handleOut(utilLine(__FILE__, __LINE__, "", 0) << name_ << " phaseTransition state=" << unsigned(state) << oEndl);
  for (const StandInClosures& c : kStandInClosures)
    if (c.state == state && std::strcmp(c.component, name_) == 0) report(c.ids, c.count);
}

void StandInComponent::timerTick() {
  if (C14MgrFrameWork::s_debugLevel >= 1)
    handleOut(utilLine(__FILE__, __LINE__, "", 0) << name_ << " timerTick" << oEndl);
}

int VipaMgr::vipa_NonCallbackSigProcess(ose::SIGNAL* /*sig*/) { return 0; }

void c14mgr_standInFrameworkClosures() {
  static constexpr InitClosureId kFramework[] = {CLOSURE_DDAL, CLOSURE_BULK_CRYPTO, CLOSURE_RND};
  report(kFramework, 3);
}

}  // namespace duza::c14m
