// A vSwitch's TCB template row: a whole TCB image under a template key, from
// which templates are installed, and the counts that keep it while they are.
#pragma once

#include <cstdint>

#include "tte_spec_class_vregs.h"

namespace duza::c14m {

// A TCB holding every field's initial value (windows, segment sizes, retry
// limits, timers, IP header parameters, option flags); the two copies
// NnPeHandleCopy and IpParametersCopy are 0.
Tcb tcbDefaults();

struct TemplateRow {
  // The defaults, with NnPeHandleCopy = NnPeHandle and IpParametersCopy =
  // IpParameters.
  explicit TemplateRow(uint32_t key);

  Tcb tcb;
  uint32_t templateKey;
  // Templates installed from the row and not yet reset.
  uint32_t useCount = 0;
  // Installations from the row whose writes are still outstanding; modify
  // and remove wait for 0.
  uint32_t pending = 0;
};

}  // namespace duza::c14m
