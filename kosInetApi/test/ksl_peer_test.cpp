// Outside peers: UDP with socat through the stand-in.
#include <string>

#include "ksl_fixture.h"

namespace kosInetApi::test {
namespace {

using Peers = SocketTest;

TEST_F(Peers, UdpWithSocat) {
  run([] {
    uint16_t port = 0;
    int s = bound_socket(BSD_SOCK_DGRAM, &port);
    Program socat("echo ping | socat -t 1 - UDP4:127.0.0.1:" + std::to_string(port));
    ksl_fd_set read{};
    KSL_FD_SET(s, &read);
    ksl_timeval wait{10, 0};
    ASSERT_EQ(ksl_select(s + 1, &read, nullptr, nullptr, &wait), 1);
    int pending = 0;
    EXPECT_EQ(ksl_ioctl(s, BSD_FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 5);
    char buffer[16] = {};
    Address from{};
    int fromlen = int(from.size());
    EXPECT_EQ(ksl_recvfrom(s, buffer, sizeof buffer, 0, from.data(), &fromlen), 5);
    EXPECT_STREQ(buffer, "ping\n");
    EXPECT_EQ(fromlen, 16);
    EXPECT_EQ(address_of(from), kLoopback);
    EXPECT_EQ(ksl_sendto(s, "pong\n", 5, 0, from.data(), fromlen), 5);
    EXPECT_EQ(socat.output(), "pong\n");
    ksl_close(s);
  });
}

}  // namespace
}  // namespace kosInetApi::test
