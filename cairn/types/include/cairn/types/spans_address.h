// The type "SPANS Address": an 8-octet address shown as two groups of eight
// hexadecimal digits joined by a dot (0a0b0c0d.01020304).
//
// It is a fixed-length octet string (cairn/types/hexstring.h): it reads every text
// that octet strings read (sixteen plain digits, the same behind "0x",
// groups separated by "." or ":"), and nothing may follow. Its byte,
// saved-configuration and signal forms are the 8 octets in order; it orders
// as one unsigned 64-bit number, the first octet most significant.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "cairn/types/hexstring.h"
#include "cairn/smdb/smdb_type_instance.h"

namespace cairn {

class SpansAddress : public octetstr_const_base_ {
 public:
  static constexpr unsigned int octets = 8;

  // 00000000.00000000.
  SpansAddress() = default;
  // The 8 octets at `bytes`.
  explicit SpansAddress(const unsigned char* bytes);
  // The number's most significant byte is the first octet.
  explicit SpansAddress(uint64_t number);

  // "." after the fourth octet.
  void separator(std::ostream& os, unsigned int index) const override;
  unsigned char* value() override { return octet_; }
  const unsigned char* data() const override { return octet_; }
  unsigned int size() const override { return octets; }

  friend bool operator==(const SpansAddress& a, const SpansAddress& b);
  // As numbers: octet by octet from the first.
  friend bool operator<(const SpansAddress& a, const SpansAddress& b);

 private:
  unsigned char octet_[octets] = {};
};

// The minimum is all zero.
template <>
SpansAddress smdb_type_instance<SpansAddress>::minimum;

// The 8 octets, not copied.
template <>
smdb_bytes smdb_type_instance<SpansAddress>::toBytes_(const SpansAddress& v) const;
// The first 8 bytes; fewer are refused and leave the value unchanged.
template <>
bool smdb_type_instance<SpansAddress>::fromBytes_(SpansAddress& v, const smdb_bytes& b);

extern smdb_type_instance<SpansAddress> smdb_type_SpansAddress_instance;

}  // namespace cairn
