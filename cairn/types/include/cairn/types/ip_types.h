// IPv4 addresses and masks: the value classes IpAddress and IpMaskContig and
// their type objects "IpAddress" and "IpMaskContig".
//
// Both hold four octets, the first (most significant) first, which are also
// their byte, saved and signal forms; both print as 10.0.0.1. A contiguous
// mask reads only masks whose one bits form a single leading run. The
// "IpAddress" type offers for the primary address of a VRRP virtual router
// the addresses configured on the same lower-layer interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>

#include "cairn/smdb/smdb_type_instance.h"

namespace cairn {

struct IpAddress {
  // Network byte order; a new value is 0.0.0.0.
  unsigned char octet[4] = {};

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// By the 32-bit value, first octet most significant.
inline bool operator<(const IpAddress& a, const IpAddress& b) { return std::memcmp(a.octet, b.octet, 4) < 0; }

struct IpMaskContig : IpAddress {
  // The prefix length: 8 for each leading 255, then the leading one bits of
  // the first other octet (255.255.254.0 gives 23).
  unsigned give_int() const;
};

// The dotted form of four octets, 10.0.0.1, into `out` (16 bytes at least)
// with a terminating zero; returns its length.
size_t formatDotted(const unsigned char* octets, char* out);

// The dotted form; a mask prints the same way.
std::ostream& operator<<(std::ostream& os, const IpAddress& a);

// Four unsigned decimal numbers of at most 255 separated by "."; blanks may
// stand before each number and each dot. A mask must also be contiguous:
// from the first octet, 255s, then at most one of 128, 192, ..., 254, then
// zeros. Bad text sets the fail state and leaves the value unchanged.
std::istream& operator>>(std::istream& is, IpAddress& a);
std::istream& operator>>(std::istream& is, IpMaskContig& m);

// One choice table: the addresses offered for a table's field are those of
// field 1 of the choice table's rows whose field `queryField` equals field 0
// of the row being edited.
struct ipAddrChoiceTable {
  const char* tableName;  // null ends the map
  const char* choiceTable;
  unsigned int queryField;
};
extern const ipAddrChoiceTable ipAddrChoiceTableMap[];

// The choice table of `tableName` (exact name) with its query field in
// `queryField`; null when the map has no entry for the table or its choice
// table is not registered.
smdb_table* ipAddrGetChoiceTable(const char* tableName, unsigned int& queryField);

// The smallest value: 0.0.0.0.
template <>
IpAddress smdb_type_instance<IpAddress>::minimum;
template <>
IpMaskContig smdb_type_instance<IpMaskContig>::minimum;

// The text forms are read without a stream, and the whole text must be
// consumed (not even a trailing blank).
template <>
std::string smdb_type_instance<IpAddress>::toString_(const IpAddress& v, const char*) const;
template <>
std::string smdb_type_instance<IpMaskContig>::toString_(const IpMaskContig& v, const char*) const;
template <>
bool smdb_type_instance<IpAddress>::fromString_(IpAddress& v, const std::string& s);
template <>
bool smdb_type_instance<IpMaskContig>::fromString_(IpMaskContig& v, const std::string& s);

// For completion and help (actions 1 and 2) of field 3 of a table with a
// choice table: the addresses of the choice table's rows that belong to
// the edited row (see ipAddrChoiceTable), read in the environment of `it`.
template <>
bool smdb_type_instance<IpAddress>::haveChoices(const std::string& prefix, std::vector<std::string>& choices,
                                                std::vector<std::string>& helps, const smdb_iterator* it,
                                                const unsigned int& fx, token::action action) const;

}  // namespace cairn
