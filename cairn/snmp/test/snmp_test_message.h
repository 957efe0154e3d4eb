// For the SNMP engine's tests: v1/v2c message envelopes around a PDU, read
// and written with the engine's streams and codec (message processing, which
// does this in the engine, comes later).
#pragma once

#include <memory>
#include <string>

#include "cairn/snmp/asn1/pdu_codec.h"
#include "snmp_test_text.h"

namespace cairn::snmp_test {

struct Envelope {
  int version = -1;  // 0 SNMPv1, 1 SNMPv2c
  std::string community;
  refp<snmpPdu> pdu;
  uint32_t state = 0;  // the decoding stream's state at its end
};

// Reads SEQUENCE, version, community and the PDU; `state` says how it went.
inline Envelope readEnvelope(const Bytes& datagram) {
  Envelope e;
  std::unique_ptr<unsigned char[]> array(new unsigned char[datagram.size() ? datagram.size() : 1]);
  std::copy(datagram.begin(), datagram.end(), array.get());
  asn1istream is(array.get(), int(datagram.size()));
  is.readSequence();
  asnObj version, community;
  is >> version >> community;
  e.version = version.asInt();
  e.community.assign(reinterpret_cast<const char*>(community.data()), community.length());
  is >> e.pdu;
  e.state = is.rdstate();
  return e;
}

// The message of `pdu` for `version` and `community`; empty when it did not
// fit `room` octets.
inline Bytes writeEnvelope(int version, const std::string& community, const snmpPdu& pdu, size_t room = 1450) {
  Bytes buffer(room);
  asn1ostream os(buffer.data(), unsigned(buffer.size()));
  os.beginSequence();
  os << _beginPrimitive(INTEGER) << version;
  os << asnObj(reinterpret_cast<const unsigned char*>(community.data()), unsigned(community.size()), STRING);
  os << pdu;
  os.endSequence();
  if (!os.good()) return {};
  buffer.resize(os.tellp());
  return buffer;
}

}  // namespace cairn::snmp_test
