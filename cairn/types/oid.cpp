// Object identifiers.

#include "cairn/types/oid.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ostream>

#include "ose/bytes.h"
#include "cairn/types/scan.h"
#include "cairn/smdb/type_objects.h"

namespace cairn {

// Stores an object identifier as an image of four-byte big-endian groups and converts it to and
// from dotted text. Text is parsed into an array that the constructor packs into the image, while
// bytes are taken over as the image directly. Equality and order are worked out on the images
// without unpacking them.
template <>
Oid smdb_type_instance<Oid>::minimum{};

namespace {

std::string format(const Oid& oid) {
  std::string text;
  text.reserve(oid.count() * 4);
  // The largest value, 4294967295, has ten digits. to_chars writes no terminator, so the append
  // below relies on the end pointer it returns.
  char digits[11];
  for (unsigned i = 0; i < oid.count(); ++i) {
    if (i) text += '.';
    text.append(digits, std::to_chars(digits, digits + sizeof digits, oid.subid(i)).ptr);
  }
  return text;
}

// The sub-identifiers of `s` into `subids`; their number, or -1 when the
// text is refused.
int parse(const std::string& s, uint32_t (&subids)[Oid::maxTextSubids]) {
  scan::text_source src(s);
  // One leading dot is optional, so .1.3.6 and 1.3.6 both give three sub-identifiers.
  if (src.peek() == '.') src.bump();
  for (unsigned n = 0;; ++n) {
    // The count is tested before subids[n] is written, so a text with too many numbers is refused
    // and never runs past the array. Empty text and a trailing dot, as in "1.3.", fail because a
    // number must follow.
    if (n == Oid::maxTextSubids || !scan::readUnsigned(src, subids[n])) return -1;
    char c;
    if (src.atEnd() || !scan::readChar(src, c)) return int(n + 1);
    if (c != '.') return -1;
  }
}

smdb_type_instance<Oid> oidType("Object Identifier", sizeof(Oid), 30, "Oid", false, alignof(Oid));

}  // namespace

smdb_type& smdb_type_Oid_instance = oidType;

Oid::Oid(const unsigned int* subids, unsigned int n) : image_(size_t(n) * 4) {
  for (unsigned i = 0; i < n; ++i) ose::put32(image_.data(), i * 4, subids[i]);
}

unsigned int Oid::subid(unsigned int i) const { return ose::get32(image_.data(), size_t(i) * 4); }

// Bytes short of a full group are dropped: a length of 10 keeps 8 bytes, which is two
// sub-identifiers.
void Oid::assignImage(const unsigned char* bytes, uint32_t length) { image_.assign(bytes, bytes + (length & ~3u)); }

// The images compare as the sub-identifiers do: big-endian groups of four
// bytes order as their unsigned values.
int Oid::comparator_innards(const Oid& a, const Oid& b) const {
  const size_t common = std::min(a.image_.size(), b.image_.size());
  const int c = common ? std::memcmp(a.image_.data(), b.image_.data(), common) : 0;
  // The size of the result tells the cases apart: 1.3 against 1.4 gives -2 for differing contents,
  // while 1.3 against 1.3.6 gives -1 because one is the start of the other.
  if (c) return c < 0 ? -2 : 2;
  if (a.image_.size() == b.image_.size()) return 0;
  return a.image_.size() < b.image_.size() ? -1 : 1;
}

std::ostream& operator<<(std::ostream& os, const Oid& oid) { return os << format(oid); }

template <>
bool smdb_type_instance<Oid>::fromString_(Oid& v, const std::string& s) {
  uint32_t subids[Oid::maxTextSubids];
  const int n = parse(s, subids);
  if (n < 0) return false;
  v = Oid(subids, unsigned(n));
  return true;
}

template <>
std::string smdb_type_instance<Oid>::toString_(const Oid& v, const char*) const {
  return format(v);
}

template <>
smdb_bytes smdb_type_instance<Oid>::toBytes_(const Oid& v) const {
  return smdb_bytes(v.image(), int(v.count() * 4), false);
}

template <>
bool smdb_type_instance<Oid>::fromBytes_(Oid& v, const smdb_bytes& b) {
  v.assignImage(b.data, b.length);
  return true;
}

}  // namespace cairn
