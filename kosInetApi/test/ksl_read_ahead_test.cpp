// Reading a bulk stream ahead: its small reads are served from what one
// request brought, in the stream's order, and everything that looks at the
// socket's input (select, FIONREAD, a peek, recvmsg, the end of the stream,
// a hand-over) sees the input held as the socket's own. Datagrams keep their
// boundaries.
#include <chrono>
#include <cstring>
#include <string>

#include "ksl_fixture.h"
#include "kosInetApi/ksl_signals.h"
#include "kslsock_standin.h"

namespace kosInetApi::test {
namespace {

using ReadAhead = SocketTest;

std::string pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + i * 7 % 26 + (i / 26) % 3);
  return s;
}

std::pair<int, int> stream_pair() {
  int sv[2] = {-1, -1};
  EXPECT_EQ(ksl_socketpair(BSD_AF_UNIX, BSD_SOCK_STREAM, 0, sv), 0);
  return {sv[0], sv[1]};
}

// Reads `n` bytes of `fd` in reads of up to `step`.
std::string read_all(int fd, size_t n, int step) {
  std::string got;
  std::string buffer(size_t(step), 0);
  while (got.size() < n) {
    const int r = ksl_recv(fd, buffer.data(), std::min(step, int(n - got.size())), 0);
    if (r <= 0) break;
    got.append(buffer.data(), size_t(r));
  }
  return got;
}

TEST_F(ReadAhead, ABulkStreamsStepsTakeOneRequestPerSignalsWorth) {
  run([] {
    auto [writer, reader] = stream_pair();
    const std::string sent = pattern(48 * 1024);
    ASSERT_EQ(ksl_write(writer, sent.data(), int(sent.size())), int(sent.size()));
    const uint32_t before = kslsock_requests();
    EXPECT_TRUE(read_all(reader, sent.size(), 1024) == sent);
    // 48 steps of 1 KiB: one request each without read-ahead.
    EXPECT_LE(kslsock_requests() - before, 48u / 4) << "requests for 48 steps";
    ksl_close(writer);
    ksl_close(reader);
  });
}

TEST_F(ReadAhead, InputHeldIsTheSocketsInputForEveryCall) {
  run([] {
    auto [writer, reader] = stream_pair();
    const std::string sent = pattern(3000);
    ASSERT_EQ(ksl_write(writer, sent.data(), int(sent.size())), 3000);
    std::string got = read_all(reader, 1000, 1000);  // full: the stream is read ahead from now
    ose::delay(20);
    char buffer[1000];
    ASSERT_EQ(ksl_read(reader, buffer, 100), 100);  // brings the rest: 1900 bytes held
    got.append(buffer, 100);

    const uint32_t before = kslsock_requests();
    ASSERT_EQ(ksl_recv(reader, buffer, 10, BSD_MSG_PEEK), 10);
    EXPECT_EQ(std::string(buffer, 10), sent.substr(1100, 10)) << "a peek leaves the bytes";
    ASSERT_EQ(ksl_recv(reader, buffer, 50, 0), 50);
    got.append(buffer, 50);
    EXPECT_EQ(kslsock_requests(), before) << "held input costs no request";

    int pending = -1;
    EXPECT_EQ(ksl_ioctl(reader, BSD_FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 1850);

    ksl_fd_set readable;
    KSL_FD_ZERO(&readable);
    KSL_FD_SET(reader, &readable);
    const ksl_timeval long_wait{5, 0};
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ksl_select(reader + 1, &readable, nullptr, nullptr, &long_wait), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_TRUE(KSL_FD_ISSET(reader, &readable));

    const ose::PROCESS taker = ose::current_process();
    EXPECT_EQ(ksl_setsockopt(reader, BSD_SOL_SOCKET, int(SO_HANDOVER), &taker, 4), -1);
    EXPECT_EQ(*ksl_errno(), ose::BSD_EBUSY);
    const int on = 1;
    EXPECT_EQ(ksl_setsockopt(reader, BSD_SOL_SOCKET, int(SO_ASYNC_DELIVERY), &on, 4), -1);
    EXPECT_EQ(*ksl_errno(), ose::BSD_EBUSY);

    char first[100], second[100];
    ksl_iovec vectors[] = {{first, 100}, {second, 100}};
    ksl_msghdr msg{nullptr, 0, vectors, 2, nullptr, 0, 0};
    ASSERT_EQ(ksl_recvmsg(reader, &msg, 0), 200);
    got.append(first, 100);
    got.append(second, 100);

    ksl_close(writer);  // the stream ends behind the input held
    got += read_all(reader, 3000, 1000);
    EXPECT_TRUE(got == sent) << got.size() << " bytes, in order";
    EXPECT_EQ(ksl_read(reader, buffer, 1000), 0);

    EXPECT_EQ(ksl_close(reader), 0);
    EXPECT_EQ(ksl_read(reader, buffer, 1000), -1);
    EXPECT_EQ(*ksl_errno(), ose::BSD_EBADF);
  });
}

TEST_F(ReadAhead, ClosingDropsTheInputHeld) {
  run([] {
    auto [writer, reader] = stream_pair();
    const std::string sent = pattern(3000);
    ASSERT_EQ(ksl_write(writer, sent.data(), int(sent.size())), 3000);
    read_all(reader, 1000, 1000);
    char buffer[100];
    ASSERT_EQ(ksl_read(reader, buffer, 100), 100);
    EXPECT_EQ(ksl_close(reader), 0);
    EXPECT_EQ(ksl_recv(reader, buffer, 100, 0), -1);
    EXPECT_EQ(*ksl_errno(), ose::BSD_EBADF);
    ksl_close(writer);
  });
}

TEST_F(ReadAhead, DatagramsKeepTheirBoundaries) {
  run([] {
    uint16_t port_a = 0, port_b = 0;
    const int a = bound_socket(BSD_SOCK_DGRAM, &port_a);
    const int b = bound_socket(BSD_SOCK_DGRAM, &port_b);
    const Address to = inet(kLoopback, port_b);
    for (const std::string& d : {std::string(100, 'A'), std::string(100, 'B'), std::string(300, 'C')})
      ASSERT_EQ(ksl_sendto(a, d.data(), int(d.size()), 0, to.data(), 16), int(d.size()));
    ose::delay(20);
    char buffer[100];
    for (char c : {'A', 'B', 'C'}) {
      ASSERT_EQ(ksl_recv(b, buffer, 100, 0), 100);  // each full, the last cut to the caller's length
      EXPECT_EQ(std::string(buffer, 100), std::string(100, c));
    }
    const int on = 1;
    ASSERT_EQ(ksl_ioctl(b, BSD_FIONBIO, &on), 0);
    EXPECT_EQ(ksl_recv(b, buffer, 100, 0), -1) << "the rest of a datagram is gone";
    EXPECT_EQ(*ksl_errno(), ose::BSD_EAGAIN);
    ksl_close(a);
    ksl_close(b);
  });
}

}  // namespace
}  // namespace kosInetApi::test
