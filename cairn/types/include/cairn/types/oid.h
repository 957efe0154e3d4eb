// ASN.1 object identifiers as the SNMP tables hold them: the value class Oid
// and its type object "Oid".
//
// An identifier is a sequence of unsigned 32-bit sub-identifiers, printed
// as 1.3.6.1.2.1. Its byte, saved and signal forms are the sub-identifiers
// in order, four bytes each, most significant byte first; the value keeps
// exactly that image, so encoding it copies nothing and two identifiers
// compare by comparing their images.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "cairn/smdb/smdb_type_instance.h"

namespace cairn {

class Oid {
 public:
  // The most sub-identifiers a text may hold.
  static constexpr unsigned maxTextSubids = 128;

  // The empty identifier.
  Oid() = default;
  // The `n` sub-identifiers at `subids`.
  Oid(const unsigned int* subids, unsigned int n);

  unsigned int count() const { return unsigned(image_.size() / 4); }
  // Sub-identifier `i`, which must be below count().
  unsigned int subid(unsigned int i) const;

  // The encoded form: four bytes per sub-identifier, most significant first.
  const unsigned char* image() const { return image_.data(); }
  // Takes the whole sub-identifiers of an encoded form (one to three
  // trailing bytes are ignored).
  void assignImage(const unsigned char* bytes, uint32_t length);

  // 0 when equal; -1 when `a` is a proper prefix of `b` and 1 the other way
  // round; -2 or 2 when the first differing sub-identifier of `a` is the
  // smaller or the greater.
  int comparator_innards(const Oid& a, const Oid& b) const;

  friend bool operator==(const Oid&, const Oid&) = default;
  // A proper prefix first, else the first differing sub-identifier.
  friend bool operator<(const Oid& a, const Oid& b) { return a.comparator_innards(a, b) < 0; }

 private:
  std::vector<unsigned char> image_;
};

// The sub-identifiers in decimal joined by "." (no leading dot); the empty
// identifier prints nothing.
std::ostream& operator<<(std::ostream& os, const Oid& oid);

// The empty identifier.
template <>
Oid smdb_type_instance<Oid>::minimum;

// An optional leading "." as the very first character, then 1 to 128
// sub-identifiers separated by "."; blanks may stand before each number and
// dot and after the last. Other text is refused and the value unchanged.
template <>
bool smdb_type_instance<Oid>::fromString_(Oid& v, const std::string& s);
template <>
std::string smdb_type_instance<Oid>::toString_(const Oid& v, const char*) const;
template <>
smdb_bytes smdb_type_instance<Oid>::toBytes_(const Oid& v) const;
template <>
bool smdb_type_instance<Oid>::fromBytes_(Oid& v, const smdb_bytes& b);

}  // namespace cairn
