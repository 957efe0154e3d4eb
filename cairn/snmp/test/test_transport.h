// A transport map of a test: a peer, its port and the local address a
// message came to, as set; it sends nothing.
#pragma once

#include <string>

#include "cairn/snmp/snmp/transport.h"

namespace cairn::test {

class TestTransport : public snmpTransportMap {
 public:
  TestTransport(uint32_t peer, uint16_t port, uint32_t local = 0, uint32_t maxSize = 1450)
      : snmpTransportMap(maxSize, nullptr), peer(peer), port(port), local(local) {}

  bool RecvFrom(unsigned char*, uint32_t) override { return false; }
  int32_t SendTo(const unsigned char*, uint32_t) override { return -1; }
  void IdMsg(int) override {}
  std::string Identify() override {
    return std::to_string(peer >> 24) + "." + std::to_string((peer >> 16) & 0xFF) + "." +
           std::to_string((peer >> 8) & 0xFF) + "." + std::to_string(peer & 0xFF);
  }
  uint32_t MsgAddress() const override { return peer; }
  uint16_t MsgPort() const override { return port; }
  uint32_t GetDstAddress() const override { return local; }

  uint32_t peer;
  uint16_t port;
  uint32_t local;
};

}  // namespace cairn::test
