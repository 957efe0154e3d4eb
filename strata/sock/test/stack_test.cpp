// The stack's choice of source addresses, through the realm's socket
// service and its client library (root: the realm's namespace).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>

#include "kosInetApi/ksl.h"
#include "ose/bytes.h"
#include "sock_fixture.h"
#include "strata/layer/lcm.h"

namespace strata::test {
namespace {

using namespace kosInetApi;
using bsdnet::BSD_MSG_DONTROUTE;
using bsdnet::BSD_SO_DONTROUTE;

constexpr uint32_t kA = 0x0A000005, kPeer = 0xC6336407, kLoopback = 0x7F000001;

std::vector<uint8_t> bsdName(uint32_t address, uint16_t port) {
  std::vector<uint8_t> a(KSL_SOCKADDR_IN_BYTES, 0);
  a[0] = KSL_SOCKADDR_IN_BYTES;
  a[1] = uint8_t(BSD_AF_INET);
  ose::put16(a.data(), 2, port);
  ose::put32(a.data(), 4, address);
  return a;
}

uint32_t localAddress(int s) {
  uint8_t name[KSL_SOCKADDR_IN_BYTES] = {};
  int length = sizeof name;
  return ksl_getsockname(s, name, &length) == 0 ? ose::get32(name, 4) : 0xFFFFFFFF;
}

class BsdStack : public SockTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the realm's namespace needs root";
  }
  // Runs `body` as an application of realm 1 and waits until it returned.
  void application(const std::function<void()>& body) {
    const ose::PROCESS waiter = ose::current_process();
    const ose::PROCESS app = ose::create_process(
        ose::OS_PRI_PROC, "app",
        [&body, waiter] {
          body();
          send_new(0x7E30, waiter);
          ose::receive(ose::kAnySignal);
        },
        0, 20, 0, 0, nullptr, 0, 0);
    ose::set_envp(app, "VAZI_REALM", kRealm);
    ose::start(app);
    take(0x7E30);
  }
};

TEST_F(BsdStack, AConnectTakesTheSourceTheIpLayerNamesAndFailsWithoutOne) {
  run([&] {
    start();
    addAddresses({kA});
    lookupAnswer = kA;
    uint32_t bound = 0;
    int failed = 0, error = 0;
    application([&] {
      const std::vector<uint8_t> peer = bsdName(kPeer, 80);
      const int s = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
      ksl_fcntl(s, BSD_F_SETFL, BSD_O_NONBLOCK);
      ksl_connect(s, peer.data(), int(peer.size()));
      bound = localAddress(s);
      lookupAnswer = 0;
      const int t = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
      failed = ksl_connect(t, peer.data(), int(peer.size()));
      error = *ksl_errno();
      ksl_close(s);
      ksl_close(t);
    });
    EXPECT_EQ(bound, kA) << "bound to the IP layer's answer";
    const std::vector<uint8_t>* asked = ip->last(SockSignals::kSaLookup);
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(ose::get32(asked->data(), 12), kPeer);
    EXPECT_EQ(failed, -1);
    EXPECT_EQ(error, 51) << "no source: network unreachable";
  });
}

TEST_F(BsdStack, LoopbackTakesTheActiveAddressAndAnUnboundSendWithoutSourceFails) {
  run([&] {
    start();
    uint32_t bound = 0;
    int unreachable = 0, failedSend = 0, sendError = 0;
    application([&] {
      const std::vector<uint8_t> loop = bsdName(kLoopback, 9);
      const int s = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
      ksl_connect(s, loop.data(), int(loop.size()));
      unreachable = *ksl_errno();  // no active address yet
      const int u = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
      const std::vector<uint8_t> peer = bsdName(kPeer, 9);
      failedSend = ksl_sendto(u, "x", 1, 0, peer.data(), int(peer.size()));
      sendError = *ksl_errno();
      ksl_close(s);
      ksl_close(u);
    });
    EXPECT_EQ(unreachable, 51);
    EXPECT_EQ(failedSend, -1);
    EXPECT_EQ(sendError, 51);
    addAddresses({kA});
    application([&] {
      const std::vector<uint8_t> loop = bsdName(kLoopback, 9);
      const int s = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
      ksl_connect(s, loop.data(), int(loop.size()));
      bound = localAddress(s);
      ksl_close(s);
    });
    EXPECT_EQ(bound, kA) << "127.0.0.1 takes ACTIVE_ADDR";
  });
}

// The flags word of the packet that carries the datagram to `port`.
uint32_t flagsOfDatagramTo(const std::vector<std::vector<uint8_t>>& packets, uint16_t port) {
  for (const auto& pdu : packets) {
    const uint8_t* ip4 = pdu.data() + PduSig::kData + pdu[PduSig::kRoom];
    if (ip4[9] == 17 && ose::get16(ip4, 22) == port) return ose::get32(pdu.data(), PduSig::kIpFlags);
  }
  return 0xFFFFFFFF;
}

TEST_F(BsdStack, DoNotRouteMarksTheDatagramsOfTheSendAndOfTheSocket) {
  run([&] {
    start();
    addAddresses({kA});
    lookupAnswer = kA;
    int option = 0;
    application([&] {
      const int byFlag = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
      const std::vector<uint8_t> first = bsdName(kPeer, 9001), second = bsdName(kPeer, 9002),
                                 third = bsdName(kPeer, 9003);
      ksl_sendto(byFlag, "a", 1, BSD_MSG_DONTROUTE, first.data(), int(first.size()));
      const int byOption = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
      const int on = 1;
      ksl_setsockopt(byOption, BSD_SOL_SOCKET, BSD_SO_DONTROUTE, &on, sizeof on);
      int length = sizeof option;
      ksl_getsockopt(byOption, BSD_SOL_SOCKET, BSD_SO_DONTROUTE, &option, &length);
      ksl_sendto(byOption, "b", 1, 0, second.data(), int(second.size()));
      const int plain = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
      ksl_sendto(plain, "c", 1, 0, third.data(), int(third.size()));
      for (int s : {byFlag, byOption, plain}) ksl_close(s);
    });
    EXPECT_NE(option, 0);
    ASSERT_TRUE(awaitPackets(3));
    EXPECT_EQ(flagsOfDatagramTo(packets(), 9001), SockSignals::kPduDontRoute) << "MSG_DONTROUTE";
    EXPECT_EQ(flagsOfDatagramTo(packets(), 9002), SockSignals::kPduDontRoute) << "SO_DONTROUTE";
    EXPECT_EQ(flagsOfDatagramTo(packets(), 9003), 0u);
  });
}

// The sender of the next datagram on `s` (a datagram socket), 0 after 5 s.
uint32_t senderOfNext(int s) {
  char data[8];
  uint8_t from[KSL_SOCKADDR_IN_BYTES] = {};
  int length = sizeof from;
  const int timeout[2] = {5, 0};
  ksl_setsockopt(s, BSD_SOL_SOCKET, BSD_SO_RCVTIMEO, timeout, sizeof timeout);
  return ksl_recvfrom(s, data, sizeof data, 0, from, &length) > 0 ? ose::get32(from, 4) : 0;
}

// Option 70 naming a realm address the namespace does not hold yet: the
// datagram leaves from the kernel's source; once the address is there,
// from it.
TEST_F(BsdStack, ASendSourceLeavesFromTheAddressOnceTheNamespaceHoldsIt) {
  run([&] {
    start();
    const uint32_t source = htonl(kA);
    uint32_t before = 0, after = 0;
    int sent = 0, error = 0;
    bool installed = false;
    application([&] {
      const std::vector<uint8_t> any = bsdName(0, 0), at = bsdName(kLoopback, 9050);
      const int receiver = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
      ksl_bind(receiver, at.data(), int(at.size()));
      const int sender = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
      ksl_bind(sender, any.data(), int(any.size()));
      ksl_setsockopt(sender, bsdnet::BSD_IPPROTO_IP, bsdnet::BSD_IP_SENDSRCADDR, &source, sizeof source);
      sent = ksl_sendto(sender, "a", 1, 0, at.data(), int(at.size()));
      error = *ksl_errno();
      before = senderOfNext(receiver);
      addAddresses({kA});
      for (int i = 0; i < 5000 && !(installed = activeVariable() == kA); ++i) ose::delay(1);
      ksl_sendto(sender, "b", 1, 0, at.data(), int(at.size()));
      after = senderOfNext(receiver);
      ksl_close(sender);
      ksl_close(receiver);
    });
    EXPECT_EQ(sent, 1) << "error " << error;
    EXPECT_EQ(before, kLoopback) << "the kernel's source";
    ASSERT_TRUE(installed);
    EXPECT_EQ(after, kA) << "the address, now held";
  });
}

}  // namespace
}  // namespace strata::test
