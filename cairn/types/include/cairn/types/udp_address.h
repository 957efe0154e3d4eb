// The transport address of an SNMP notification target: the value class
// UdpAddress and its type object "UdpAddress".
//
// Six octets, the IPv4 address first octet first and then the UDP port most
// significant byte first, which are also its byte, saved and signal forms.
// It prints as 10.1.1.1:162; text without a port gets 162, the SNMP
// notification port.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "cairn/types/ip_types.h"
#include "cairn/smdb/smdb_type_instance.h"

namespace cairn {

struct UdpAddress {
  // 0.0.0.0:0.
  UdpAddress() = default;
  UdpAddress(const IpAddress& address, uint16_t port);

  IpAddress address() const;
  uint16_t port() const;

  // Address first, then port.
  friend bool operator==(const UdpAddress&, const UdpAddress&) = default;
  friend bool operator<(const UdpAddress& a, const UdpAddress& b);

  unsigned char octet[6] = {};
};

std::ostream& operator<<(std::ostream& os, const UdpAddress& a);

// 0.0.0.0:0.
template <>
UdpAddress smdb_type_instance<UdpAddress>::minimum;

// The dotted address as IpAddress reads it, then, when the text holds a ":"
// anywhere, ":" and a port of at most 65535 (blanks allowed before each);
// blanks may follow. Any other text is refused and the value unchanged.
template <>
bool smdb_type_instance<UdpAddress>::fromString_(UdpAddress& v, const std::string& s);
template <>
std::string smdb_type_instance<UdpAddress>::toString_(const UdpAddress& v, const char*) const;

}  // namespace cairn
