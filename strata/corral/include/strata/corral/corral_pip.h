// The address ranges of a proxy-IP pool: a row's list of range texts read
// into ranges, and the checks every pool's ranges pass.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "cairn/embmgt/signals/cairn_err.h"

namespace strata {

// The most addresses one pool holds.
inline constexpr uint32_t kMaxPipAddresses = 64;

struct PipRange {
  uint32_t low = 0, high = 0;
  uint8_t send = 1;  // still to be sent as a whole
  uint8_t kept = 0;  // while a new list is merged
  bool operator==(const PipRange&) const = default;
};

// Why a list was refused: the result, the text of the pool's failure event
// and the table's message (0: none). A result of 0 is no refusal.
struct PipRefusal {
  cairn::cairn_err result = cairn::CAIRN_SUCCESS;
  const char* event = nullptr;
  uint8_t message = 0;
};

// The texts in byte order without repeats, each read as a range (a single
// address, "a-b", a network with a dotted or wildcard mask or a prefix
// length, "any"); `count` is the sum of their addresses.
PipRefusal parseRangeList(const std::list<std::string>& texts, std::vector<PipRange>& ranges, uint32_t& count);
// At most 64 addresses, none 0 or 255.255.255.255, ranges in order and
// apart.
PipRefusal checkRangeList(const std::vector<PipRange>& ranges, uint32_t count);

}  // namespace strata
