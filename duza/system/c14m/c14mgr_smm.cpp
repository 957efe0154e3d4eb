// The SMM page-limit component.
#include "duza/system/c14m/c14mgr_smm.h"

#include "duza/system/c14m/c14mProc.h"

namespace duza::c14m {

// Sets the debug level and smm_p in pre-phase 1, reports the component's closure in pre-phase 3
// and runs its appInit at up; in the other states it does nothing.
int32_t SmmPageLimitTable::s_debugLevel = 0;
SmmPageLimitTable* smm_p = nullptr;

void SmmPageLimitTable::phaseTransition(c14mgr_State state) {
  switch (state) {
    case C14MGR_PRE_PHASE_1:
      s_debugLevel = 0;
      c14m_readDebugKey("C14M_SMM_DEBUG", &s_debugLevel);
      smm_p = this;
      break;
    case C14MGR_PRE_PHASE_3: header.closure(CLOSURE_SMM); break;
    case C14MGR_UP: appInit(); break;
    default: break;
  }
}

}  // namespace duza::c14m
