// The random-bits type and its type object.

#include "cairn/types/randombits.h"

#include <ostream>

namespace cairn {

template <>
RandomBits smdb_type_instance<RandomBits>::minimum{};

namespace {

// A value carries the octet string's table pointer in front of its octets,
// so it takes more than the octets in a row, at the pointer's alignment.
smdb_type_instance<RandomBits> RandomBits_object("RandomBits", sizeof(RandomBits), 128, "RandomBits", false,
                                                 alignof(RandomBits));

}  // namespace

smdb_type& smdb_type_RandomBits_instance = RandomBits_object;

void RandomBits::separator(std::ostream& os, unsigned int index) const {
  if (index + 1 < octets) os.put(':');
}

template <>
smdb_bytes smdb_type_instance<RandomBits>::toBytes_(const RandomBits& v) const {
  return smdb_bytes(v.data(), RandomBits::octets, false);
}

template <>
bool smdb_type_instance<RandomBits>::fromBytes_(RandomBits& v, const smdb_bytes& b) {
  if (b.length != RandomBits::octets) return false;
  v = RandomBits(b.data);
  return true;
}

}  // namespace cairn
