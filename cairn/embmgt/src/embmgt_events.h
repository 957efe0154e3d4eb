// The events of the management agent library (module 0x29).
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace cairn::detail {

// 0x290011: the reassembly block of `bytes` for a signal `signo` could not be had.
void event_outofheap_in_receive(uint32_t bytes, uint32_t signo);

// 0x290015: a piece of signal `signo` and `size` bytes from `from` did not
// fit what it continues, and was dropped.
void event_bad_fragment(uint32_t signo, uint32_t size, ose::PROCESS from);

}  // namespace cairn::detail
