// The SMM page-limit component: it owns no table; it reports closure 9 at
// pre-phase 3.
#pragma once

#include <cstdint>

#include "duza/system/c14m/c14mgr_component.h"

namespace duza::c14m {

class SmmPageLimitTable {
 public:
  static int32_t s_debugLevel;  // C14M_SMM_DEBUG

  void phaseTransition(c14mgr_State state);
  void timerTick() {}
  void appInit() {}

  C14MgrComponentHeader header;
};

extern SmmPageLimitTable* smm_p;

}  // namespace duza::c14m
