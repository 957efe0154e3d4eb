// "RandomBits": a block of 256 octets of opaque data.
//
// Its text is that of the octet strings (cairn/types/hexstring.h): lowercase
// digit pairs separated by ":", 767 characters. The octet-string reader
// takes at most 127 characters, which cannot describe 256 octets, so no
// text parses. Its byte, saved and signal forms are the 256 octets.
//
// A unit that instantiates smdb_type_instance<RandomBits> must include this
// header: the specialisations below replace the template's members.
#pragma once

#include <cstring>
#include <iosfwd>

#include "cairn/types/hexstring.h"
#include "cairn/smdb/smdb_type_instance.h"

namespace cairn {

class RandomBits : public octetstr_const_base_ {
 public:
  static constexpr unsigned int octets = 256;

  // All zero.
  RandomBits() = default;
  // The 256 octets at `bytes`.
  explicit RandomBits(const unsigned char* bytes) { std::memcpy(octet_, bytes, octets); }
  RandomBits(const RandomBits&) = default;
  RandomBits& operator=(const RandomBits&) = default;

  // ":" after every octet but the last.
  void separator(std::ostream& os, unsigned int index) const override;
  unsigned char* value() override { return octet_; }
  const unsigned char* data() const override { return octet_; }
  unsigned int size() const override { return octets; }

  // Octet by octet from the first.
  friend bool operator<(const RandomBits& a, const RandomBits& b) {
    return std::memcmp(a.octet_, b.octet_, octets) < 0;
  }
  friend bool operator==(const RandomBits& a, const RandomBits& b) {
    return std::memcmp(a.octet_, b.octet_, octets) == 0;
  }

 private:
  unsigned char octet_[octets] = {};
};

// 256 zero octets.
template <>
RandomBits smdb_type_instance<RandomBits>::minimum;
// The 256 octets, pointing at the value.
template <>
smdb_bytes smdb_type_instance<RandomBits>::toBytes_(const RandomBits& v) const;
// Exactly 256 octets; any other length leaves the value unchanged.
template <>
bool smdb_type_instance<RandomBits>::fromBytes_(RandomBits& v, const smdb_bytes& b);

extern smdb_type& smdb_type_RandomBits_instance;

}  // namespace cairn
