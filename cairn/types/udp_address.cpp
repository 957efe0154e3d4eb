// The UDP transport address.

#include "cairn/types/udp_address.h"

#include <charconv>
#include <cstring>
#include <ostream>

#include "ose/bytes.h"
#include "cairn/types/scan.h"
#include "cairn/smdb/type_objects.h"

namespace cairn {

template <>
UdpAddress smdb_type_instance<UdpAddress>::minimum{};

namespace {

// The SNMP notification port, for a text that names none.
constexpr uint32_t defaultPort = 162;

// "255.255.255.255:65535" and its terminating zero.
constexpr size_t maxText = 22;

size_t format(const UdpAddress& a, char* out) {
  char* p = out + formatDotted(a.octet, out);
  *p++ = ':';
  return size_t(std::to_chars(p, out + maxText, a.port()).ptr - out);
}

smdb_type_instance<UdpAddress> udpAddress("IPaddress:Port", sizeof(UdpAddress), 21, "UdpAddress", false, 4);

}  // namespace

smdb_type& smdb_type_UdpAddress_instance = udpAddress;

UdpAddress::UdpAddress(const IpAddress& address, uint16_t port) {
  std::memcpy(octet, address.octet, 4);
  ose::put16(octet, 4, port);
}

IpAddress UdpAddress::address() const {
  IpAddress a;
  std::memcpy(a.octet, octet, 4);
  return a;
}

uint16_t UdpAddress::port() const { return ose::get16(octet, 4); }

bool operator<(const UdpAddress& a, const UdpAddress& b) { return std::memcmp(a.octet, b.octet, 6) < 0; }

std::ostream& operator<<(std::ostream& os, const UdpAddress& a) {
  char text[maxText];
  return os.write(text, std::streamsize(format(a, text)));
}

template <>
bool smdb_type_instance<UdpAddress>::fromString_(UdpAddress& v, const std::string& s) {
  const bool portGiven = s.find(':') != std::string::npos;
  scan::text_source src(s);
  IpAddress address;
  uint32_t port = defaultPort;
  char c;
  if (!scan::readDottedQuad(src, address.octet)) return false;
  if (portGiven && !(scan::readChar(src, c) && c == ':' && scan::readUnsigned(src, port, UINT16_MAX))) return false;
  if (scan::readChar(src, c)) return false;  // more than blanks follow
  v = UdpAddress(address, uint16_t(port));
  return true;
}

template <>
std::string smdb_type_instance<UdpAddress>::toString_(const UdpAddress& v, const char*) const {
  char text[maxText];
  return std::string(text, format(v, text));
}

}  // namespace cairn
