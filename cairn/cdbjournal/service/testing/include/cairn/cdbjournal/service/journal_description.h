// The journal service's process description for the tests' modules: the
// address it is registered at (linking journal_description.cpp registers
// it).
#pragma once

#include <cstdint>

#include "loadmod/lmdef.h"

namespace cairn::cdbjournal::test {

inline constexpr uint32_t kJournalAt = loadmod::VAZI_ANCHOR_ADDRESS + 0xC0;

}  // namespace cairn::cdbjournal::test
