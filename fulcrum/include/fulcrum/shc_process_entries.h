// The entry functions of the processes the realm master creates, by probe
// method type (3 to 17, the ICMP receive side 1001, TCP pass-through
// 444444444) and of the results process (1000). The modules of the probes
// and of the results database register theirs; a type without one gets no
// process (the realm master says so in its Error trace).
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace fulcrum {

inline constexpr uint32_t kShcTypeIcmp = 3;
inline constexpr uint32_t kShcTypeResults = 1000;
inline constexpr uint32_t kShcTypeIcmpReceive = 1001;
inline constexpr uint32_t kShcTypePassThru = 444444444;

// Registers (or replaces) the entry function of `type`.
void shcRegisterProcessEntry(uint32_t type, ose::OSENTRYPOINT entry);
// Forgets every registered entry function.
void shcForgetProcessEntries();
// The entry function of `type`, or null.
const ose::OSENTRYPOINT* shcProcessEntry(uint32_t type);

}  // namespace fulcrum
