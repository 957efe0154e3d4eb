// The socket layer's module tests: the layer "sock.1" of realm 1 in a block
// of its own on the standalone kernel (its socket service with it), the IP
// layer "ip.1" played by the test, which accepts the connection and answers
// source-address lookups as the test says.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "layer_fixture.h"
#include "strata/sock/sock.h"

namespace strata::test {

inline constexpr uint8_t kRealm = 1;

// The layer, with steps the test runs inside its process.
class TestSock : public Sock {
 public:
  using Sock::Sock;
  static constexpr ose::SIGSELECT kStep = 0x7E20, kStepDone = 0x7E21;
  bool l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) override;
  std::function<void()> step;
  using Layer::l_printLevel;
};

class SockTest : public LayerTest {
 protected:
  // Inside run(): the IP layer, then the socket layer, connected;
  // registered with the confirmation flag `flag` unless `register` is
  // false.
  void start(bool registered = true, uint32_t flag = 1);
  // Runs `what` in the layer's process.
  void act(const std::function<void()>& what);

  // A control signal from the IP layer: words from +12 (to, from, ...).
  void fromIp(ose::SIGSELECT number, const std::vector<uint32_t>& words, ose::OSBUFSIZE size = 0);
  void fromStranger(ose::SIGSELECT number, const std::vector<uint32_t>& words);
  // 0xf07 / 0xf08 with these addresses, addressed to the downlink.
  void addAddresses(const std::vector<uint32_t>& addresses);
  void removeAddresses(const std::vector<uint32_t>& addresses);
  // A packet of the IP layer for the layer, holding `datagram`.
  void packet(const std::vector<uint8_t>& datagram);

  LayerIfIndex downlink() const;
  LayerIfIndex ipUplink() const;
  uint32_t activeVariable() const;
  std::string netns() const;  // the block's "REALM_NETNS", empty when none
  // The packets the IP layer got from the layer.
  std::vector<std::vector<uint8_t>> packets() const;
  // Waits (the stack's interface is read by a process of the kernel) for
  // `n` packets.
  bool awaitPackets(size_t n) const;
  // A Linux socket of the realm's namespace; `type` may carry
  // SOCK_NONBLOCK.
  int realmSocket(int type) const;
  // `command` run where the realm's sockets are (nsenter), its output.
  std::string inRealm(const std::string& command) const;

  std::unique_ptr<FakePeer> ip;
  ose::PROCESS sockPid = 0, sockBlock = 0;
  TestSock* sock = nullptr;
  // How the fake IP layer answers 0x1001: the source, and whether the
  // answer carries another id.
  uint32_t lookupAnswer = 0;
  bool lookupWrongId = false;
  bool lookupSilent = false;
};

// IPv4 datagrams for the tests, their checksums computed by RFC 1071's
// plain sum (the IP header's too).
struct Datagram {
  static std::vector<uint8_t> udp(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport,
                                  const std::string& payload, bool checksum = true);
  static std::vector<uint8_t> tcp(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport,
                                  const std::string& payload);
  static std::vector<uint8_t> icmpEcho(uint32_t src, uint32_t dst, uint8_t type, const std::string& payload);
  static std::vector<uint8_t> raw(uint32_t src, uint32_t dst, uint8_t protocol, size_t payload);
  // The Internet checksum of the TCP or UDP segment of `d` (0 when right).
  static uint16_t segmentSum(const std::vector<uint8_t>& d);
};

// Whether `cmd` is installed.
bool have(const char* cmd);

}  // namespace strata::test
