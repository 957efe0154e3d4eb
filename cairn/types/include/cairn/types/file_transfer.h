// The file-transfer field types "download" and "upload".
//
// Their values are plain unsigned 32-bit numbers: the types start no
// transfer and name no file; what a field of either type leads to is the
// business of the table that declares it, which finds the type by name.
// Printed and read as the number in decimal; the byte, saved-configuration
// and signal forms are its four big-endian bytes. No arithmetic, no choices.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "cairn/smdb/smdb_type_instance.h"

namespace cairn {

// The number of a transfer field; a new value is 0.
class transfer_number {
 public:
  constexpr transfer_number() = default;
  constexpr explicit transfer_number(uint32_t n) : number(n) {}

  friend bool operator<(const transfer_number& a, const transfer_number& b) { return a.number < b.number; }
  friend bool operator==(const transfer_number& a, const transfer_number& b) { return a.number == b.number; }

  uint32_t number = 0;
};

// Unsigned decimal.
std::ostream& operator<<(std::ostream& os, const transfer_number& v);
// The stream's unsigned decimal extraction (leading blanks skipped, more
// than 32 bits fails), except that a number with a minus sign fails rather
// than wrapping around (-1 is not 4294967295).
std::istream& operator>>(std::istream& is, transfer_number& v);

class download : public transfer_number {
 public:
  using transfer_number::transfer_number;
};

class upload : public transfer_number {
 public:
  using transfer_number::transfer_number;
};

// Both minimums are 0.
template <>
download smdb_type_instance<download>::minimum;
template <>
upload smdb_type_instance<upload>::minimum;

// The four big-endian bytes of the number; a decoder takes exactly four.
template <>
smdb_bytes smdb_type_instance<download>::toBytes_(const download& v) const;
template <>
bool smdb_type_instance<download>::fromBytes_(download& v, const smdb_bytes& b);
template <>
smdb_bytes smdb_type_instance<upload>::toBytes_(const upload& v) const;
template <>
bool smdb_type_instance<upload>::fromBytes_(upload& v, const smdb_bytes& b);

extern smdb_type_instance<download> smdb_type_download_instance;
extern smdb_type_instance<upload> smdb_type_upload_instance;

}  // namespace cairn
