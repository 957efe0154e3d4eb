// Every call from the client library through the server and the proxy to
// Linux peers in the realm and back; the wire format's edge cases with
// requests built by hand; errors in BSD numbers; bad input.
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "bsdsocket/init/bsd_init.h"
#include "kosInetApi/ksl_signals.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/files.h"
#include "service_fixture.h"

namespace kosInet::test {
namespace {

using namespace kosInetApi;
using kosInetApi::test::address_of;
using kosInetApi::test::port_of;
using KslProtocol = Service;

// One call and what it must give.
struct Case {
  const char* call;
  std::function<int()> make;
  int result;  // -2: any result of 0 or more
  int error;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    *ksl_errno() = -7;
    const int r = c.make();
    if (c.result == -2)
      EXPECT_GE(r, 0) << c.call << ": error " << *ksl_errno();
    else
      EXPECT_EQ(r, c.result) << c.call << ": error " << *ksl_errno();
    EXPECT_EQ(*ksl_errno(), c.error) << c.call;
  }
}

// Reads until `n` bytes came (or the stream ended).
std::string read_exactly(int s, size_t n) {
  std::string got;
  char buffer[256];
  while (got.size() < n) {
    const int r = ksl_recv(s, buffer, int(std::min(sizeof buffer, n - got.size())), 0);
    if (r <= 0) break;
    got.append(buffer, size_t(r));
  }
  return got;
}

TEST_F(KslProtocol, StreamCallsAgainstALinuxPeer) {
  run_service([&] {
    const uint16_t echo = free_port();
    peer("socat TCP-LISTEN:" + std::to_string(echo) + ",bind=127.0.0.1,reuseaddr,fork PIPE");
    await_listener(echo);
    int s = -1;
    Address to = inet(kLoopback, echo), name{}, peername{};
    int namelen = 16, peerlen = 16, nodelay = 1, value = 0, valuelen = 4, flags = 0, pending = -1;
    char buffer[64] = {};
    expect_cases({
        {"socket", [&] { return s = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0); }, -2, 0},
        {"connect", [&] { return ksl_connect(s, to.data(), int(to.size())); }, 0, 0},
        {"getsockname", [&] { return ksl_getsockname(s, name.data(), &namelen); }, 0, 0},
        {"getpeername", [&] { return ksl_getpeername(s, peername.data(), &peerlen); }, 0, 0},
        {"setsockopt", [&] { return ksl_setsockopt(s, BSD_IPPROTO_TCP, BSD_TCP_NODELAY, &nodelay, 4); }, 0, 0},
        {"getsockopt", [&] { return ksl_getsockopt(s, BSD_IPPROTO_TCP, BSD_TCP_NODELAY, &value, &valuelen); }, 0, 0},
        {"write", [&] { return ksl_write(s, "hello", 5); }, 5, 0},
        {"read", [&] { return int(read_exactly(s, 5).size()); }, 5, 0},
        {"send", [&] { return ksl_send(s, "world!", 6, 0); }, 6, 0},
        {"ioctl FIONREAD",
         [&] {
           eventually([&] { return ksl_ioctl(s, BSD_FIONREAD, &pending) == 0 && pending == 6; }, 5);
           return ksl_ioctl(s, BSD_FIONREAD, &pending);
         },
         0, 0},
        {"recv", [&] { return ksl_recv(s, buffer, sizeof buffer, 0); }, 6, 0},
        {"fcntl F_GETFL", [&] { return flags = ksl_fcntl(s, BSD_F_GETFL); }, 2, 0},
        {"fcntl F_SETFL", [&] { return ksl_fcntl(s, BSD_F_SETFL, flags | BSD_O_NONBLOCK); }, 0, 0},
        {"recv without data", [&] { return ksl_recv(s, buffer, sizeof buffer, 0); }, -1, ose::BSD_EAGAIN},
        {"fcntl F_GETFL again", [&] { return ksl_fcntl(s, BSD_F_GETFL); }, 2 | BSD_O_NONBLOCK, 0},
        {"shutdown", [&] { return ksl_shutdown(s, BSD_SHUT_WR); }, 0, 0},
        {"send after the shutdown", [&] { return ksl_send(s, "x", 1, 0); }, -1, ose::BSD_EPIPE},
        {"close", [&] { return ksl_close(s); }, 0, 0},
        {"close again", [&] { return ksl_close(s); }, -1, ose::BSD_EBADF},
    });
    EXPECT_EQ(port_of(peername), echo);
    EXPECT_EQ(address_of(name), kLoopback);
    EXPECT_NE(port_of(name), 0);
    EXPECT_EQ(namelen, 16);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(std::string(buffer, 6), "world!");
  });
}

TEST_F(KslProtocol, ListenAcceptAndDatagramCalls) {
  run_service([&] {
    int listener = -1, conn = -1, u = -1, pair[2] = {-1, -1};
    const uint16_t port = free_port();
    Address any = inet(kLoopback, port), peer_address{};
    int peer_length = 16;
    expect_cases({
        {"socket", [&] { return listener = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0); }, -2, 0},
        {"bind", [&] { return ksl_bind(listener, any.data(), int(any.size())); }, 0, 0},
        {"listen", [&] { return ksl_listen(listener, 4); }, 0, 0},
    });
    Program client(in_realm("sh -c 'echo ping | socat - TCP:127.0.0.1:" + std::to_string(port) + "'"));
    expect_cases({
        {"accept", [&] { return conn = ksl_accept(listener, peer_address.data(), &peer_length); }, -2, 0},
        {"read", [&] { return int(read_exactly(conn, 5).size()); }, 5, 0},
        {"close", [&] { return ksl_close(conn) | ksl_close(listener); }, 0, 0},
        {"socketpair", [&] { return ksl_socketpair(BSD_AF_INET, BSD_SOCK_STREAM, 0, pair); }, -1, ose::BSD_EOPNOTSUPP},
        {"socketpair of another domain", [&] { return ksl_socketpair(BSD_AF_UNIX, BSD_SOCK_STREAM, 0, pair); }, -1,
         ose::BSD_EPROTONOSUPPORT},
    });
    client.output();
    EXPECT_EQ(peer_length, 16);
    EXPECT_EQ(address_of(peer_address), kLoopback);

    // Datagrams with a UDP echo peer: sendto and recvfrom, sendmsg and
    // recvmsg, select, and send on the connection.
    const uint16_t echo = free_port();
    peer("socat UDP-RECVFROM:" + std::to_string(echo) + ",bind=127.0.0.1,fork PIPE");
    await_listener(echo, true);
    Address to = inet(kLoopback, echo), from{};
    int fromlen = 16;
    char buffer[32] = {}, part1[3] = {}, part2[8] = {};
    ksl_fd_set readable;
    ksl_timeval second{1, 0};
    ksl_iovec out_vector[2] = {{const_cast<char*>("abc"), 3}, {const_cast<char*>("defg"), 4}};
    ksl_msghdr out{to.data(), 16, out_vector, 2, nullptr, 0, 0};
    ksl_iovec in_vector[2] = {{part1, sizeof part1}, {part2, sizeof part2}};
    Address msg_from{};
    ksl_msghdr in{msg_from.data(), 16, in_vector, 2, nullptr, 0, 0};
    auto arrived = [&] {
      KSL_FD_ZERO(&readable);
      KSL_FD_SET(u, &readable);
      return ksl_select(u + 1, &readable, nullptr, nullptr, &second);
    };
    expect_cases({
        {"socket", [&] { return u = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0); }, -2, 0},
        {"sendto", [&] { return ksl_sendto(u, "hi", 2, 0, to.data(), 16); }, 2, 0},
        {"select", [&] { return arrived(); }, 1, 0},
        {"recvfrom", [&] { return ksl_recvfrom(u, buffer, sizeof buffer, 0, from.data(), &fromlen); }, 2, 0},
        {"sendmsg", [&] { return ksl_sendmsg(u, &out, 0); }, 7, 0},
        {"select", [&] { return arrived(); }, 1, 0},
        {"recvmsg", [&] { return ksl_recvmsg(u, &in, 0); }, 7, 0},
        {"connect", [&] { return ksl_connect(u, to.data(), 16); }, 0, 0},
        {"send on the connection", [&] { return ksl_send(u, "again", 5, 0); }, 5, 0},
        {"recv", [&] { return arrived() == 1 ? ksl_recv(u, buffer, sizeof buffer, 0) : -1; }, 5, 0},
        {"close", [&] { return ksl_close(u); }, 0, 0},
    });
    EXPECT_EQ(port_of(from), echo);
    EXPECT_EQ(fromlen, 16);
    EXPECT_EQ(std::string(part1, 3) + std::string(part2, in_vector[1].iov_len), "abcdefg");
    EXPECT_EQ(in_vector[0].iov_len, 3u);
    EXPECT_EQ(in_vector[1].iov_len, 4u);
    EXPECT_EQ(port_of(msg_from), echo);
    EXPECT_EQ(std::string(buffer, 5), "again");
  });
}

}  // namespace
}  // namespace kosInet::test
