// Every call from the client library through the server and the proxy to
// Linux peers in the realm and back; the wire format's edge cases with
// requests built by hand; errors in BSD numbers; bad input.
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bsdsocket/init/bsd_init.h"
#include "kosInetApi/ksl_signals.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/files.h"
#include "raw_request.h"
#include "service_fixture.h"
#include "utils/dbg.h"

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
    const uint16_t echo = test_port();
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
    const uint16_t port = test_port();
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
    const uint16_t echo = test_port();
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

// A UDP socket bound to the realm's loopback, its port in *port.
int bound_udp(uint16_t* port) {
  const int u = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
  Address a = inet(kLoopback, 0), got{};
  EXPECT_EQ(ksl_bind(u, a.data(), 16), 0);
  int length = 16;
  ksl_getsockname(u, got.data(), &length);
  *port = port_of(got);
  return u;
}

void send_to_self(int u, uint16_t port, const char* text) {
  Address to = inet(kLoopback, port);
  ASSERT_EQ(ksl_sendto(u, text, int(std::strlen(text)), 0, to.data(), 16), int(std::strlen(text)));
  ksl_fd_set readable;
  KSL_FD_ZERO(&readable);
  KSL_FD_SET(u, &readable);
  ksl_timeval second{1, 0};
  ASSERT_EQ(ksl_select(u + 1, &readable, nullptr, nullptr, &second), 1);
}

// A buffer that reaches the service at another address than its sender's:
// the proxy finds every area by its distance from the base word; the reply's
// pointers move with the reply's own address, those that were 0 stay 0.
TEST_F(KslProtocol, PointersMoveWithTheBuffer) {
  run_service([&] {
    uint16_t port = 0;
    const int u = bound_udp(&port);
    send_to_self(u, port, "data");
    constexpr uint32_t kData = 0x4C;
    Raw r(KSL_RECVFROM, 0x54 + 8, 0x1000);
    r.arg(0, uint32_t(u)).point(1, kData).arg(2, 8);  // no address asked: pointers 4 and 5 stay 0
    ose::SIGNAL* reply = r.exchange(pid_of("kslSock:0.0"));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(result_of(reply), 4);
    const uint32_t base = ose::get32(reply, KSL_BASE);
    EXPECT_EQ(base, ose::toWord32(reply));
    EXPECT_EQ(ose::get32(reply, ksl_arg(1)) - base, kData);
    EXPECT_EQ(ose::get32(reply, ksl_arg(4)), 0u);
    EXPECT_EQ(ose::get32(reply, ksl_arg(5)), 0u);
    EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(reply) + kData, "data", 4), 0);
    ose::free_buf(&reply);
    ksl_close(u);
  });
}

TEST_F(KslProtocol, SelectWithoutSets) {
  run_service([&] {
    ksl_timeval tenth{0, 100000}, none{0, 0};
    const ose::OSTICK t0 = ose::get_ticks();
    EXPECT_EQ(ksl_select(0, nullptr, nullptr, nullptr, &tenth), 0);
    EXPECT_GE(ose::get_ticks() - t0, 100u);
    const ose::OSTICK t1 = ose::get_ticks();
    EXPECT_EQ(ksl_select(0, nullptr, nullptr, nullptr, &none), 0);
    EXPECT_LT(ose::get_ticks() - t1, 50u);
    // All pointers 0 but the time-out's: the sets' stay 0 in the reply.
    Raw r(KSL_SELECT, KSL_SELECT_BYTES);
    r.point(4, KSL_SELECT_TIMEOUT);
    ose::put32(r.bytes(KSL_SELECT_TIMEOUT + 4), 0, 1000);
    ose::SIGNAL* reply = r.exchange(pid_of("kslSock:0.0"));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(result_of(reply), 0);
    for (unsigned n = 1; n <= 3; ++n) EXPECT_EQ(ose::get32(reply, ksl_arg(n)), 0u) << n;
    ose::free_buf(&reply);
  });
}

// Without data a non-blocking receive fails with 35 and leaves the caller's
// area as it was.
TEST_F(KslProtocol, ANonBlockingRecvfromWithoutDataTouchesNothing) {
  run_service([&] {
    uint16_t port = 0;
    const int u = bound_udp(&port);
    for (const bool by_flag : {false, true}) {
      SCOPED_TRACE(by_flag ? "MSG_DONTWAIT" : "O_NONBLOCK");
      if (!by_flag) {
        ASSERT_EQ(ksl_fcntl(u, BSD_F_SETFL, BSD_O_NONBLOCK), 0);
      } else {
        ASSERT_EQ(ksl_fcntl(u, BSD_F_SETFL, 0), 0);
      }
      constexpr uint32_t kFrom = 0x4C, kData = kFrom + 16, kLength = kData + 32;
      Raw r(KSL_RECVFROM, kLength + 8);
      r.arg(0, uint32_t(u)).point(1, kData).arg(2, 32).arg(3, by_flag ? BSD_MSG_DONTWAIT : 0);
      r.point(4, kFrom).point(5, kLength);
      ose::put32(r.bytes(kLength), 0, 16);
      std::memset(r.bytes(kFrom), 0xAB, kLength - kFrom);
      ose::SIGNAL* reply = r.exchange(pid_of("kslSock:0.0"));
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(result_of(reply), -1);
      EXPECT_EQ(error_of(reply), ose::BSD_EAGAIN);
      const auto* area = reinterpret_cast<uint8_t*>(reply) + kFrom;
      EXPECT_EQ(std::count(area, area + (kLength - kFrom), 0xAB), int(kLength - kFrom));
      EXPECT_EQ(ose::get32(reply, kLength), 16u);
      ose::free_buf(&reply);
    }
    ksl_close(u);
  });
}

// The length word of accept says how much of the address comes back.
TEST_F(KslProtocol, AcceptsLengthWordBoundsTheCopy) {
  run_service([&] {
    const uint16_t port = test_port();
    const int listener = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
    Address a = inet(kLoopback, port);
    ASSERT_EQ(ksl_bind(listener, a.data(), 16), 0);
    ASSERT_EQ(ksl_listen(listener, 4), 0);
    constexpr uint32_t kLength = 0x34, kName = 0x38;
    Program client(in_realm("socat -u OPEN:/dev/null TCP:127.0.0.1:" + std::to_string(port)));
    Raw r(KSL_ACCEPT, kName + 16 + 4);
    r.arg(0, uint32_t(listener)).point(1, kName).point(2, kLength);
    ose::put32(r.bytes(kLength), 0, 6);
    std::memset(r.bytes(kName), 0xEE, 16);
    ose::SIGNAL* reply = r.exchange(pid_of("kslSock:0.0"));
    ASSERT_NE(reply, nullptr);
    EXPECT_GE(result_of(reply), 0);
    EXPECT_EQ(ose::get32(reply, kLength), 6u);
    const auto* name = reinterpret_cast<uint8_t*>(reply) + kName;
    EXPECT_EQ(name[0], 16);
    EXPECT_EQ(name[1], BSD_AF_INET);
    EXPECT_EQ(name[6], 0xEE);  // past the six bytes asked for
    ksl_close(result_of(reply));
    ose::free_buf(&reply);
    client.output();

    Program again(in_realm("socat -u OPEN:/dev/null TCP:127.0.0.1:" + std::to_string(port)));
    Address peer{};
    int length = 6;
    const int conn = ksl_accept(listener, peer.data(), &length);
    EXPECT_GE(conn, 0);
    EXPECT_EQ(length, 6);
    again.output();
    ksl_close(conn);
    ksl_close(listener);
  });
}

// send travels as a sendto with the empty 16-byte address, and the burst
// byte keeps the answer of a send away, unless the send failed: that answer
// comes with the burst byte still set, for the caller to take the error as
// the socket's next call's. A posted write is answered always, its byte
// kept.
TEST_F(KslProtocol, SendIsASendtoAndABurstIsAnsweredOnlyWhenItFailsAPostedWriteAlways) {
  run_service([&] {
    set_trace(2);
    uint16_t port = 0;
    const int u = bound_udp(&port);
    Address self = inet(kLoopback, port);
    ASSERT_EQ(ksl_connect(u, self.data(), 16), 0);
    ASSERT_EQ(ksl_send(u, "one", 3, 0), 3);
    EXPECT_NE(ring_text().find("sendto() called with socket " + std::to_string(u) + " bytes 3."), std::string::npos);
    set_trace(4);
    char buffer[8];
    EXPECT_EQ(ksl_recv(u, buffer, sizeof buffer, 0), 3);

    const ose::PROCESS server = pid_of("kslSock:0.0");
    for (const uint32_t fd : {uint32_t(u), 999u}) {
      SCOPED_TRACE(fd);
      constexpr uint32_t kTo = 0x50, kData = kTo + 16;
      Raw r(KSL_SENDTO, kData + 4 + 0x54 - 0x50);
      r.burst().arg(0, fd).point(1, kData).arg(2, 4).point(4, kTo).arg(5, 16);
      std::memcpy(r.bytes(kTo), self.data(), 16);
      std::memcpy(r.bytes(kData), "burst", 4);
      ose::SIGNAL* answer = r.exchange(server, 300);
      if (fd == 999u) {
        ASSERT_NE(answer, nullptr) << "a failed burst send is answered";
        EXPECT_EQ(int32_t(ose::get32(answer, KSL_RESULT)), -1);
        EXPECT_EQ(ose::get32(answer, KSL_ERRNO), uint32_t(ose::BSD_EBADF));
        EXPECT_NE(ose::get8(answer, KSL_BURST), 0);
        ose::free_buf(&answer);
      } else {
        EXPECT_EQ(answer, nullptr);
      }
    }
    Raw w(KSL_WRITE, 0x38 + 4);
    w.burst().arg(0, uint32_t(u)).point(1, 0x34).arg(2, 4);
    std::memcpy(w.bytes(0x34), "bwri", 4);
    EXPECT_EQ(w.exchange(server, 300), nullptr);
    EXPECT_EQ(ksl_recv(u, buffer, sizeof buffer, 0), 4);  // both burst sends went
    EXPECT_EQ(std::string(buffer, 4), "burs");
    EXPECT_EQ(ksl_recv(u, buffer, sizeof buffer, 0), 4);
    EXPECT_EQ(std::string(buffer, 4), "bwri");
    Raw p(KSL_WRITE, 0x38 + 4);
    p.burst(KSL_POSTED).arg(0, uint32_t(u)).point(1, 0x34).arg(2, 4);
    std::memcpy(p.bytes(0x34), "post", 4);
    ose::SIGNAL* answer = p.exchange(server);
    ASSERT_NE(answer, nullptr) << "a posted write is answered";
    EXPECT_EQ(result_of(answer), 4);
    EXPECT_EQ(ose::get8(answer, KSL_BURST), KSL_POSTED);
    ose::free_buf(&answer);
    EXPECT_EQ(ksl_recv(u, buffer, sizeof buffer, 0), 4);
    EXPECT_EQ(std::string(buffer, 4), "post");
    ksl_close(u);
  });
}

// The unused numbers reach no proxy and get no answer.
TEST_F(KslProtocol, UnusedNumbersAreNeitherForwardedNorAnswered) {
  run_service([&] {
    const ose::PROCESS server = pid_of("kslSock:0.0");
    bool unanswered = false;
    const ose::PROCESS app = application([&] {
      unanswered = Raw(0x1710, 64).exchange(server, 200) == nullptr && Raw(0x1713, 64).exchange(server, 200) == nullptr;
    });
    EXPECT_TRUE(unanswered);
    EXPECT_EQ(pid_of(proxy_name(app)), 0u);
    EXPECT_NE(ring_text().find("kosInetSockMain: Unknown signal (0x00001710)."), std::string::npos);
    EXPECT_NE(ring_text().find("kosInetSockMain: Unknown signal (0x00001713)."), std::string::npos);
  });
}

TEST_F(KslProtocol, ErrorsInBsdNumbers) {
  run_service([&] {
    const uint16_t taken = test_port();
    const int listener = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
    Address here = inet(kLoopback, taken), foreign = inet(0x0A090909, 1);
    ASSERT_EQ(ksl_bind(listener, here.data(), 16), 0);
    ASSERT_EQ(ksl_listen(listener, 4), 0);
    const Address closed = inet(kLoopback, test_port());
    // A connection whose peer resets it.
    const int a = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
    ASSERT_EQ(ksl_connect(a, here.data(), 16), 0);
    Address peer{};
    int length = 16;
    const int b = ksl_accept(listener, peer.data(), &length);
    const int32_t abort_on_close[2] = {1, 0};
    ASSERT_EQ(ksl_setsockopt(b, BSD_SOL_SOCKET, 0x80, abort_on_close, 8), 0);  // SO_LINGER
    ASSERT_EQ(ksl_close(b), 0);
    int s = -1, one = 1;
    char c;
    std::vector<Case> cases = {
        {"a descriptor that is not open", [&] { return ksl_listen(77, 1); }, -1, ose::BSD_EBADF},
        {"bind of a bound socket", [&] { return ksl_bind(listener, here.data(), 16); }, -1, ose::BSD_EINVAL},
        {"bind to a port in use",
         [&] {
           s = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
           return ksl_bind(s, here.data(), 16);
         },
         -1, ose::BSD_EADDRINUSE},
        {"bind to an address not the realm's", [&] { return ksl_bind(s, foreign.data(), 16); }, -1,
         ose::BSD_EADDRNOTAVAIL},
        {"connect to a closed port", [&] { return ksl_connect(s, closed.data(), 16); }, -1, ose::BSD_ECONNREFUSED},
        {"receive on a reset connection", [&] { return ksl_recv(a, &c, 1, 0); }, -1, ose::BSD_ECONNRESET},
        {"an option the stack has not", [&] { return ksl_setsockopt(s, BSD_SOL_SOCKET, 0x40, &one, 4); }, -1,
         ose::BSD_ENOPROTOOPT},
        {"select beyond the sets", [&] { return ksl_select(1025, nullptr, nullptr, nullptr, nullptr); }, -1,
         ose::BSD_EINVAL},
        {"a domain the stack has not", [&] { return ksl_socket(BSD_AF_UNIX, BSD_SOCK_STREAM, 0); }, -1,
         ose::BSD_EPROTONOSUPPORT},
    };
    if (!netns().empty())  // the realm's own namespace has no route but loopback's
      cases.push_back({"connect without a route",
                       [&] {
                         const int t = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
                         return ksl_connect(t, foreign.data(), 16);
                       },
                       -1, ose::BSD_ENETUNREACH});
    expect_cases(cases);

    // No memory for the socket's record: ENOBUFS, counted.
    const uint32_t failures = bsdsocket::bsdHeapAllocFail;
    loadmod::heap_inject_exhaustion(1);
    EXPECT_EQ(ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0), -1);
    EXPECT_EQ(*ksl_errno(), ose::BSD_ENOBUFS);
    loadmod::heap_inject_exhaustion(0);
    EXPECT_EQ(bsdsocket::bsdHeapAllocFail, failures + 1);
  });
}

// A full descriptor table: 24, and the new socket closed.
TEST_F(KslProtocol, AFullDescriptorTableGivesEmfile) {
  run_service([&] {
    reinterpret_cast<bsdsocket::BsdStack*>(ose::get_envp(block_, "BSD_STACK"))->maxfiles = 3;
    application([&] {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0), i);
      const int before = open_descriptors();
      EXPECT_EQ(ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0), -1);
      EXPECT_EQ(*ksl_errno(), ose::BSD_EMFILE);
      EXPECT_EQ(open_descriptors(), before);
      EXPECT_EQ(ksl_close(1), 0);
      EXPECT_EQ(ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0), 1) << "the lowest free first";
    });
  });
}

// Requests that do not hold what they say: 22 or 14, or no answer for one
// too short to hold one.
TEST_F(KslProtocol, BadRequestsAreRefused) {
  run_service([&] {
    const int u = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
    const auto fd = uint32_t(u);
    struct Bad {
      const char* what;
      std::function<Raw()> make;
      int error;
    };
    const Bad cases[] = {
        {"shorter than its layout", [] { return Raw(KSL_SOCKET, 40); }, ose::BSD_EINVAL},
        {"an area outside",
         [&] {
           Raw r(KSL_BIND, 0x38 + 16);
           r.arg(0, fd).point(1, 2000).arg(2, 16);
           return r;
         },
         ose::BSD_EFAULT},
        {"an area whose pointer is 0",
         [&] {
           Raw r(KSL_BIND, 0x38 + 16);
           r.arg(0, fd).arg(2, 16);
           return r;
         },
         ose::BSD_EFAULT},
        {"a negative length",
         [&] {
           Raw r(KSL_BIND, 0x38 + 16);
           r.arg(0, fd).point(1, 0x34).arg(2, 0xFFFFFFF0);
           return r;
         },
         ose::BSD_EINVAL},
        {"a length past the request",
         [&] {
           Raw r(KSL_SENDTO, 0x54 + 16);
           r.arg(0, fd).point(1, 0x50).arg(2, 5000);
           return r;
         },
         ose::BSD_EINVAL},
        {"an iovlen past the request",
         [&] {
           Raw r(KSL_SENDMSG, 0x38 + 28);
           r.arg(0, fd).point(1, 0x34);
           ose::put32(r.bytes(0x34), 12, 100000);
           return r;
         },
         ose::BSD_EINVAL},
        {"a controllen past the request",
         [&] {
           Raw r(KSL_RECVMSG, 0x38 + 28);
           r.arg(0, fd).point(1, 0x34);
           ose::put32(r.bytes(0x34), 20, 100000);
           return r;
         },
         ose::BSD_EINVAL},
        {"select of more than 1024", [] { return std::move(Raw(KSL_SELECT, KSL_SELECT_BYTES).arg(0, 1025)); },
         ose::BSD_EINVAL},
        {"a hand-over value not of 4 bytes",
         [&] {
           Raw r(KSL_SETSOCKOPT, 0x48 + 4);
           r.arg(0, fd).arg(1, BSD_SOL_SOCKET).arg(2, SO_HANDOVER).point(3, 0x44).arg(4, 2);
           return r;
         },
         ose::BSD_EINVAL},
    };
    const ose::PROCESS server = pid_of("kslSock:0.0");
    for (const Bad& b : cases) {
      SCOPED_TRACE(b.what);
      ose::SIGNAL* reply = b.make().exchange(server);
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(result_of(reply), -1);
      EXPECT_EQ(error_of(reply), b.error);
      ose::free_buf(&reply);
    }
    EXPECT_EQ(Raw(KSL_CLOSE, 20).exchange(server, 200), nullptr);
    EXPECT_EQ(ksl_close(u), 0) << "the proxy serves on";
  });
}

}  // namespace
}  // namespace kosInet::test
