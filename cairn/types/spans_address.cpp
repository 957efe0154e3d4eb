// The SPANS address type.

#include "cairn/types/spans_address.h"

#include <cstring>
#include <ostream>

#include "ose/bytes.h"

namespace cairn {

SpansAddress::SpansAddress(const unsigned char* bytes) { std::memcpy(octet_, bytes, octets); }

SpansAddress::SpansAddress(uint64_t number) { ose::put64(octet_, 0, number); }

void SpansAddress::separator(std::ostream& os, unsigned int index) const {
  if (index == 3) os.put('.');
}

bool operator==(const SpansAddress& a, const SpansAddress& b) {
  return std::memcmp(a.octet_, b.octet_, SpansAddress::octets) == 0;
}

bool operator<(const SpansAddress& a, const SpansAddress& b) {
  return std::memcmp(a.octet_, b.octet_, SpansAddress::octets) < 0;
}

template <>
SpansAddress smdb_type_instance<SpansAddress>::minimum{};

template <>
smdb_bytes smdb_type_instance<SpansAddress>::toBytes_(const SpansAddress& v) const {
  return smdb_bytes(v.data(), SpansAddress::octets, false);
}

template <>
bool smdb_type_instance<SpansAddress>::fromBytes_(SpansAddress& v, const smdb_bytes& b) {
  if (b.length < SpansAddress::octets) return false;
  v = SpansAddress(b.data);
  return true;
}

smdb_type_instance<SpansAddress> smdb_type_SpansAddress_instance("SPANS Address", sizeof(SpansAddress), 17,
                                                                 "SPANS Address", false, alignof(SpansAddress));

}  // namespace cairn
