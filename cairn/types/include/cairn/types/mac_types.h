// Hardware addresses: MacAddress, a six-octet IEEE 802 address with the type
// objects "MacAddress" and "UniMacAddress" (which takes unicast addresses
// only), and PhysAddress, a byte string of any length printed as
// colon-separated lowercase hexadecimal, with the type object
// "PhysAddress".
//
// A MacAddress prints as 00:1a:2b:3c:4d:5e and reads as the octet strings
// of cairn/types/hexstring.h do; its byte, saved and signal forms are its six
// octets. A PhysAddress reads as a HexString and encodes as its bytes.
#pragma once

#include <iosfwd>
#include <string>

#include "cairn/types/hexstring.h"
#include "cairn/smdb/smdb_type_instance.h"

namespace cairn {

class MacAddress : public octetstr_const_base_ {
 public:
  static constexpr unsigned int octets = 6;

  // 00:00:00:00:00:00.
  MacAddress() = default;
  // The six octets at `bytes`, in transmission order.
  explicit MacAddress(const unsigned char* bytes);

  // ":" after every octet but the last.
  void separator(std::ostream& os, unsigned int index) const override;
  unsigned char* value() override { return octet_; }
  const unsigned char* data() const override { return octet_; }
  unsigned int size() const override { return octets; }

  // All ones.
  bool isBcast() const;
  // The group bit (0x01 of the first octet) is set.
  bool isMcast() const;
  bool isUcast() const { return !isBcast() && !isMcast(); }

  friend bool operator==(const MacAddress& a, const MacAddress& b);
  // Octet by octet from the first.
  friend bool operator<(const MacAddress& a, const MacAddress& b);

 private:
  unsigned char octet_[octets] = {};
};

class PhysAddress : public HexString {
 public:
  PhysAddress() = default;
  PhysAddress(const unsigned char* bytes, int n) : HexString(bytes, unsigned(n)) {}
  using HexString::operator=;

  // ":" after every byte but the last.
  void separator(std::ostream& os, unsigned int index) const override;
  // Nothing.
  void prefix(std::ostream& os) const override;
};

// As a HexString prints, with PhysAddress's separators and lowercase
// digits: 80:00:00:1a:2b.
std::ostream& operator<<(std::ostream& os, const PhysAddress& p);

// 00:00:00:00:00:00 and the empty address.
template <>
MacAddress smdb_type_instance<MacAddress>::minimum;
template <>
PhysAddress smdb_type_instance<PhysAddress>::minimum;

// The octet-string reader, the whole text consumed; "UniMacAddress" also
// refuses multicast and broadcast addresses.
template <>
bool smdb_type_instance<MacAddress>::fromString_(MacAddress& v, const std::string& s);
template <>
std::string smdb_type_instance<MacAddress>::toString_(const MacAddress& v, const char*) const;
// The six octets.
template <>
smdb_bytes smdb_type_instance<MacAddress>::toBytes_(const MacAddress& v) const;
// The first six bytes; fewer are refused and leave the value unchanged.
template <>
bool smdb_type_instance<MacAddress>::fromBytes_(MacAddress& v, const smdb_bytes& b);

// The HexString reader and encodings.
template <>
bool smdb_type_instance<PhysAddress>::fromString_(PhysAddress& v, const std::string& s);
template <>
std::string smdb_type_instance<PhysAddress>::toString_(const PhysAddress& v, const char*) const;
template <>
smdb_bytes smdb_type_instance<PhysAddress>::toBytes_(const PhysAddress& v) const;
template <>
bool smdb_type_instance<PhysAddress>::fromBytes_(PhysAddress& v, const smdb_bytes& b);

extern smdb_type& smdb_type_PhysAddress_instance;

}  // namespace cairn
