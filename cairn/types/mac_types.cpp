// MAC and physical addresses.

#include "cairn/types/mac_types.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "cairn/smdb/type_objects.h"

namespace cairn {

// Converts MAC and physical addresses between values, text and bytes, leaving the parsing and
// formatting of text to the hextext helpers. Plain and unicast MAC addresses are two type objects
// of one instantiation, so they share its methods, and fromString_ tells them apart by name at run
// time. A MacAddress has a fixed number of octets, while a PhysAddress is handled by its own
// size().
template <>
MacAddress smdb_type_instance<MacAddress>::minimum{};
template <>
PhysAddress smdb_type_instance<PhysAddress>::minimum{};

namespace {

smdb_type_instance<MacAddress> macAddress("Mac Address", sizeof(MacAddress), 17, "MacAddress", false,
                                          alignof(MacAddress));
// The spelling UniMacAddress has to agree with the literal that fromString_ compares name() with;
// otherwise this object would take multicast addresses like macAddress does.
smdb_type_instance<MacAddress> uniMacAddress("Unicast Mac Address", sizeof(MacAddress), 17, "UniMacAddress", false,
                                             alignof(MacAddress));
smdb_type_instance<PhysAddress> physAddress("Physical Address", sizeof(PhysAddress), 20, "PhysAddress", false,
                                            alignof(PhysAddress));

}  // namespace

smdb_type& smdb_type_MacAddress_instance = macAddress;
smdb_type& smdb_type_UniMacAddress_instance = uniMacAddress;
smdb_type& smdb_type_PhysAddress_instance = physAddress;

// --- MacAddress

MacAddress::MacAddress(const unsigned char* bytes) { std::memcpy(octet_, bytes, octets); }

void MacAddress::separator(std::ostream& os, unsigned int index) const {
  if (index + 1 < octets) os.put(':');
}

bool MacAddress::isBcast() const {
  return std::all_of(octet_, octet_ + octets, [](unsigned char o) { return o == 0xFF; });
}

// The lowest bit of the first octet marks a group address, so 01:00:5E:00:00:01 is multicast, and
// so is the broadcast address.
bool MacAddress::isMcast() const { return octet_[0] & 0x01; }

bool operator==(const MacAddress& a, const MacAddress& b) { return std::memcmp(a.octet_, b.octet_, a.octets) == 0; }

// memcmp compares octets as unsigned values from the first on, so 00:FF:00:00:00:00 sorts before
// 01:00:00:00:00:00.
bool operator<(const MacAddress& a, const MacAddress& b) { return std::memcmp(a.octet_, b.octet_, a.octets) < 0; }

template <>
bool smdb_type_instance<MacAddress>::fromString_(MacAddress& v, const std::string& s) {
  // The text is parsed into a copy, so v keeps its value when either the parser or the unicast
  // test refuses.
  MacAddress read = v;
  if (!hextext::parseText(s, [&read](std::string_view line) { return read.parse_addr(line); })) return false;
  if (std::strcmp(name(), "UniMacAddress") == 0 && !read.isUcast()) return false;
  v = read;
  return true;
}

template <>
std::string smdb_type_instance<MacAddress>::toString_(const MacAddress& v, const char*) const {
  return hextext::format(v.data(), MacAddress::octets, "", false, ':');
}

template <>
smdb_bytes smdb_type_instance<MacAddress>::toBytes_(const MacAddress& v) const {
  return smdb_bytes(v.data(), MacAddress::octets, false);
}

template <>
bool smdb_type_instance<MacAddress>::fromBytes_(MacAddress& v, const smdb_bytes& b) {
  // The constructor copies a fixed number of octets and is given no length, so short input must be
  // refused first. Longer input is accepted, and the bytes beyond the address are ignored.
  if (b.length < MacAddress::octets) return false;
  v = MacAddress(b.data);
  return true;
}

// --- PhysAddress

void PhysAddress::separator(std::ostream& os, unsigned int index) const {
  // Adding one to index, rather than taking one from size(), keeps the test right for an empty
  // address, where an unsigned size would wrap.
  if (index + 1 < size()) os.put(':');
}

void PhysAddress::prefix(std::ostream&) const {}

std::ostream& operator<<(std::ostream& os, const PhysAddress& p) {
  p.print(os, false);
  return os;
}

template <>
bool smdb_type_instance<PhysAddress>::fromString_(PhysAddress& v, const std::string& s) {
  return hextext::fromText(v, s);
}

template <>
std::string smdb_type_instance<PhysAddress>::toString_(const PhysAddress& v, const char*) const {
  return hextext::format(v.data(), v.size(), "", false, ':');
}

template <>
smdb_bytes smdb_type_instance<PhysAddress>::toBytes_(const PhysAddress& v) const {
  return hextext::bytesOf(v);
}

template <>
bool smdb_type_instance<PhysAddress>::fromBytes_(PhysAddress& v, const smdb_bytes& b) {
  return hextext::assignBytes(v, b);
}

}  // namespace cairn
