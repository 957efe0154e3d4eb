// The identifier of one forwarding slice of the subscriber: the slot of its
// function card and the engine index on it.
#pragma once

#include <compare>
#include <cstdint>

namespace duza {

struct osm_sliceId {
  uint32_t slot = 0;
  uint32_t engineIndex = 0;

  // By slot, then engine index.
  auto operator<=>(const osm_sliceId&) const = default;
};

}  // namespace duza
