// The socket client library against the socket-service stand-in: calls over
// loopback, argument checks, finding the socket layer (at once, by retries,
// asynchronously), its death, the waiting dispatcher and the set-up results.
#include <cstring>
#include <string>
#include <vector>

#include "ksl_fixture.h"
#include "kosInetApi/ksl_signals.h"
#include "ose/files.h"
#include "kslsock_standin.h"
#include "utils/dispatch.h"

namespace kosInetApi::test {
namespace {

using ose::SIGNAL;

// A connected TCP pair through the stand-in: {client, server side}.
std::pair<int, int> tcp_pair() {
  // bound_socket reports the port it got through this pointer, and the client below needs it to
  // connect.
  uint16_t port = 0;
  int listener = bound_socket(BSD_SOCK_STREAM, &port);
  EXPECT_EQ(ksl_listen(listener, 4), 0);
  int client = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
  Address to = inet(kLoopback, port);
  // One process plays both ends: the connect can finish before the accept because the listener is
  // already listening and queues the connection. Put the listen after the connect and the connect
  // fails.
  EXPECT_EQ(ksl_connect(client, to.data(), int(to.size())), 0);
  Address peer{};
  // The length goes both ways: the room in peer on entry, the size of the address written on
  // return, here 16.
  int len = int(peer.size());
  int server = ksl_accept(listener, peer.data(), &len);
  EXPECT_GE(server, 0);
  EXPECT_EQ(len, 16);
  // In the BSD address layout the first byte holds the length and the second the family, hence
  // index 1.
  EXPECT_EQ(peer[1], BSD_AF_INET);
  EXPECT_EQ(address_of(peer), kLoopback);
  // The accepted socket lives on without its listener, so callers have two descriptors to close
  // and not three.
  ksl_close(listener);
  return {client, server};
}

using Sockets = SocketTest;

TEST_F(Sockets, TcpOverLoopback) {
  run([] {
    auto [client, server] = tcp_pair();
    EXPECT_EQ(ksl_write(client, "hello", 5), 5);
    EXPECT_EQ(ksl_send(client, " world", 6, 0), 6);
    // Gives both writes time to reach the server, so that the pending count covers 5 + 6 = 11
    // bytes and not just the first write.
    ose::delay(20);
    int pending = -1;
    EXPECT_EQ(ksl_ioctl(server, BSD_FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 11);
    char buffer[32] = {};
    // A stream keeps no write boundaries, so the sizes asked for decide the split. This read stops
    // at 5; the recv has room for 27 but returns the 6 that are left. The zeroed buffer supplies
    // the string's terminator.
    EXPECT_EQ(ksl_read(server, buffer, 5), 5);
    EXPECT_EQ(ksl_recv(server, buffer + 5, sizeof buffer - 5, 0), 6);
    EXPECT_STREQ(buffer, "hello world");

    Address name{}, peer{};
    int nl = int(name.size()), pl = int(peer.size());
    EXPECT_EQ(ksl_getsockname(client, name.data(), &nl), 0);
    EXPECT_EQ(ksl_getpeername(server, peer.data(), &pl), 0);
    // The client's own name is what the server sees as its peer, so both calls must give the same
    // port.
    EXPECT_EQ(port_of(name), port_of(peer));

    int on = 1, value = 0, vl = sizeof value;
    EXPECT_EQ(ksl_setsockopt(server, BSD_IPPROTO_TCP, BSD_TCP_NODELAY, &on, sizeof on), 0);
    EXPECT_EQ(ksl_getsockopt(server, BSD_IPPROTO_TCP, BSD_TCP_NODELAY, &value, &vl), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(vl, 4);

    // Ends just the client's sending side. The server has already read all 11 bytes, so its next
    // recv reports the end of the stream as 0 instead of waiting.
    EXPECT_EQ(ksl_shutdown(client, BSD_SHUT_WR), 0);
    EXPECT_EQ(ksl_recv(server, buffer, sizeof buffer, 0), 0);  // the peer's end
    EXPECT_EQ(ksl_close(client), 0);
    EXPECT_EQ(ksl_close(server), 0);
    // The descriptor was freed by the close before, so a second close fails with an error number
    // and does not pass silently.
    EXPECT_EQ(ksl_close(server), -1);
    EXPECT_EQ(*ksl_errno(), ose::BSD_EBADF);
  });
}

TEST_F(Sockets, SelectWithTimeOuts) {
  run([] {
    auto [client, server] = tcp_pair();
    ksl_fd_set read{};
    KSL_FD_SET(server, &read);
    ksl_timeval tenth{0, 100000};
    // Nothing has been sent, so the tenth of a second runs out and the result is 0. The time-out
    // also clears the set, which is why the server is put in again before the next select.
    EXPECT_EQ(ksl_select(server + 1, &read, nullptr, nullptr, &tenth), 0);
    EXPECT_FALSE(KSL_FD_ISSET(server, &read));

    ksl_write(client, "x", 1);
    KSL_FD_SET(server, &read);
    KSL_FD_SET(client, &read);
    ksl_fd_set write{};
    KSL_FD_SET(client, &write);
    ksl_timeval second{1, 0};
    // The result counts ready entries over all sets: the server is readable and the client
    // writable, which makes 2. The client in the read set has nothing to read, so it is not
    // counted and its bit is cleared.
    EXPECT_EQ(ksl_select(std::max(client, server) + 1, &read, &write, nullptr, &second), 2);
    EXPECT_TRUE(KSL_FD_ISSET(server, &read));
    EXPECT_FALSE(KSL_FD_ISSET(client, &read));
    EXPECT_TRUE(KSL_FD_ISSET(client, &write));
    ksl_close(client);
    ksl_close(server);
  });
}

TEST_F(Sockets, NonBlockingByFcntlAndIoctl) {
  run([&] {
    auto [client, server] = tcp_pair();
    char c;
    EXPECT_EQ(ksl_fcntl(server, BSD_F_GETFL), 2);
    EXPECT_EQ(ksl_fcntl(server, BSD_F_SETFL, BSD_O_NONBLOCK), 0);
    // Setting the non-blocking flag alone keeps the 2 that was there before, so the two flags read
    // back together.
    EXPECT_EQ(ksl_fcntl(server, BSD_F_GETFL), 2 | BSD_O_NONBLOCK);
    // Nothing was written to the server. In blocking mode this read would wait for ever; now it
    // returns at once with EAGAIN.
    EXPECT_EQ(ksl_read(server, &c, 1), -1);
    EXPECT_EQ(*ksl_errno(), ose::BSD_EAGAIN);
    int off = 0, on = 1;
    EXPECT_EQ(ksl_ioctl(server, BSD_FIONBIO, &off), 0);
    // The ioctl switches the same mode as the fcntl flag: 0 through the pointer turns it off, 1
    // turns it on. The recv on the client shows that it took effect.
    EXPECT_EQ(ksl_ioctl(client, BSD_FIONBIO, &on), 0);
    EXPECT_EQ(ksl_recv(client, &c, 1, 0), -1);
    EXPECT_EQ(*ksl_errno(), ose::BSD_EAGAIN);

    // Refused before anything is sent.
    const uint32_t sent = kslsock_requests();
    EXPECT_EQ(ksl_fcntl(server, 7), -1);
    EXPECT_EQ(*ksl_errno(), ose::BSD_EINTR);
    EXPECT_NE(ring_text().find("KOS Socket: Unsupported fcntl() call.\n"), std::string::npos);
    EXPECT_EQ(ksl_ioctl(server, 0x80046601u, &on), -1);  // an input request it does not know
    EXPECT_EQ(*ksl_errno(), ose::BSD_EINTR);
    EXPECT_EQ(ksl_ioctl(server, 0x4008667Fu, &on, &on), -1);  // more output than its argument area
    EXPECT_EQ(*ksl_errno(), ose::BSD_EINTR);
    // An unchanged request count shows that the three calls were turned down inside the client
    // library and never reached the socket layer.
    EXPECT_EQ(kslsock_requests(), sent);
    ksl_close(client);
    ksl_close(server);
  });
}

TEST_F(Sockets, SocketpairAndMessages) {
  run([] {
    int sv[2] = {-1, -1};
    // An ASSERT that fails leaves just the enclosing lambda, which must therefore return void.
    ASSERT_EQ(ksl_socketpair(BSD_AF_UNIX, BSD_SOCK_STREAM, 0, sv), 0);
    EXPECT_EQ(ksl_write(sv[0], "pair", 4), 4);
    char buffer[8] = {};
    EXPECT_EQ(ksl_read(sv[1], buffer, 4), 4);
    EXPECT_STREQ(buffer, "pair");

    uint16_t port_a = 0, port_b = 0;
    int a = bound_socket(BSD_SOCK_DGRAM, &port_a);
    int b = bound_socket(BSD_SOCK_DGRAM, &port_b);
    char head[] = "head-", tail[] = "tail";
    // The middle vector has a length but no base. It is skipped and its 99 is not counted, so the
    // datagram holds 5 + 4 = 9 bytes.
    ksl_iovec out_vectors[] = {{head, 5}, {nullptr, 99}, {tail, 4}};
    Address to = inet(kLoopback, port_b);
    ksl_msghdr out{to.data(), 16, out_vectors, 3, nullptr, 0, 0};
    EXPECT_EQ(ksl_sendmsg(a, &out, 0), 9);

    char first[3] = {}, second[16] = {};
    // The 9 bytes \"head-tail\" fill the vectors in order: 3 go to first, the other 6 to second.
    ksl_iovec in_vectors[] = {{first, 3}, {second, sizeof second}};
    Address from{};
    ksl_msghdr in{from.data(), 16, in_vectors, 2, nullptr, 0, 0};
    EXPECT_EQ(ksl_recvmsg(b, &in, 0), 9);
    EXPECT_EQ(std::string(first, 3), "hea");
    // The receive call rewrites iov_len to the number of bytes it put in that vector, here from 16
    // down to 6. A caller that uses the vectors again must set the lengths anew.
    EXPECT_EQ(std::string(second, in_vectors[1].iov_len), "d-tail");
    EXPECT_EQ(in.msg_namelen, 16u);
    EXPECT_EQ(port_of(from), port_a);
    for (int s : {sv[0], sv[1], a, b}) ksl_close(s);
  });
}

// Copying calls larger than one signal of the caller's pool: a stream write
// goes in pieces, a datagram is refused, a read asks one signal's worth, and
// the forms that build a request refuse; none ends the caller.
TEST_F(Sockets, CallsLargerThanOneSignalNeverEndTheCaller) {
  run([] {
    // The last entry of the pool's size list is taken as the largest signal the caller can
    // allocate; the sizes below are chosen around it.
    const uint32_t largest = ose::get_poolcb(ose::get_sig_poolid(ose::current_process()))->sigsizes.back();
    std::string big(largest + 1000, 0);
    // The repeating alphabet makes a piece that is lost, doubled or out of order show up in the
    // comparison at the end, which a constant fill would hide.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
    EXPECT_TRUE(returns([&] {
      int sv[2] = {-1, -1};
      ASSERT_EQ(ksl_socketpair(BSD_AF_UNIX, BSD_SOCK_STREAM, 0, sv), 0);
      // The caller sees one full count although the data travels in several signals. Both sends
      // finish before the first read in the same process, so the pair has to hold 2 * (largest +
      // 1000) bytes.
      EXPECT_EQ(ksl_write(sv[0], big.data(), int(big.size())), int(big.size()));
      EXPECT_EQ(ksl_send(sv[0], big.data(), int(big.size()), 0), int(big.size()));
      std::string got;
      // Four times the largest signal, so each read asks for more than one reply can carry and has
      // to be cut down.
      std::vector<char> buffer(4 * largest);
      while (got.size() < 2 * big.size()) {
        // The first half of the stream is fetched with read and the rest with recv, so both calls
        // go through the limit. One result may span the end of the first copy, which is why the
        // comparison waits for the whole.
        int n = got.size() < big.size() ? ksl_read(sv[1], buffer.data(), int(buffer.size()))
                                        : ksl_recv(sv[1], buffer.data(), int(buffer.size()), 0);
        ASSERT_GT(n, 0);
        EXPECT_LT(uint32_t(n), largest) << "one signal's worth";
        got.append(buffer.data(), size_t(n));
      }
      // Compared inside EXPECT_TRUE, so a mismatch does not print both long strings.
      EXPECT_TRUE(got == big + big);

      uint16_t port = 0;
      int datagram = bound_socket(BSD_SOCK_DGRAM, &port);
      Address to = inet(kLoopback, port);
      // A datagram cannot go in pieces as the stream did, because each piece would arrive as a
      // message of its own. It fails whole with EMSGSIZE.
      EXPECT_EQ(ksl_sendto(datagram, big.data(), int(big.size()), 0, to.data(), 16), -1);
      EXPECT_EQ(*ksl_errno(), BSD_EMSGSIZE);
      SIGNAL* request = nullptr;
      void* data = nullptr;
      // The caller is to fill one signal in place, so even a stream request cannot be split here.
      // On refusal request stays null and there is nothing to free.
      EXPECT_EQ(ksl_write_alloc(sv[0], int(big.size()), &request, &data), -1);
      EXPECT_EQ(*ksl_errno(), BSD_EMSGSIZE);
      EXPECT_EQ(ksl_sendto_alloc(datagram, int(big.size()), 0, to.data(), 16, &request, &data), -1);
      EXPECT_EQ(*ksl_errno(), BSD_EMSGSIZE);
      EXPECT_EQ(request, nullptr);
      for (int s : {sv[0], sv[1], datagram}) ksl_close(s);
    }));
  });
}

TEST_F(Sockets, ArgumentsAreCheckedBeforeAnythingIsSent) {
  run([] {
    int s = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
    char b[16];
    int zero = 0, sixteen = 16, minus = -1;
    Address to = inet(kLoopback, 9);
    // Claims two vectors but has no vector array, which sendmsg must notice before it walks them.
    ksl_msghdr no_vectors{nullptr, 0, nullptr, 2, nullptr, 0, 0};
    struct Case {
      const char* what;
      std::function<int()> call;
      int result;
      int error;
    };
    // The rows fall into two groups: bad pointers or lengths give -1 with EINVAL, while a length
    // of 0 with good pointers is a success that returns 0. Neither group may send a request.
    const Case cases[] = {
        {"bind without address", [&] { return ksl_bind(s, nullptr, 16); }, -1, ose::BSD_EINVAL},
        {"bind of length 0", [&] { return ksl_bind(s, to.data(), 0); }, -1, ose::BSD_EINVAL},
        {"connect of negative length", [&] { return ksl_connect(s, to.data(), -1); }, -1, ose::BSD_EINVAL},
        {"accept without buffer", [&] { return ksl_accept(s, nullptr, &sixteen); }, -1, ose::BSD_EINVAL},
        {"accept of length 0", [&] { return ksl_accept(s, b, &zero); }, -1, ose::BSD_EINVAL},
        {"getsockname without length", [&] { return ksl_getsockname(s, b, nullptr); }, -1, ose::BSD_EINVAL},
        {"getpeername of length 0", [&] { return ksl_getpeername(s, b, &zero); }, -1, ose::BSD_EINVAL},
        {"getsockopt without value", [&] { return ksl_getsockopt(s, 0xFFFF, 4, nullptr, &sixteen); }, -1,
         ose::BSD_EINVAL},
        {"setsockopt of length 0", [&] { return ksl_setsockopt(s, 0xFFFF, 4, b, 0); }, -1, ose::BSD_EINVAL},
        {"recvmsg without header", [&] { return ksl_recvmsg(s, nullptr, 0); }, -1, ose::BSD_EINVAL},
        {"sendmsg without its vectors", [&] { return ksl_sendmsg(s, &no_vectors, 0); }, -1, ose::BSD_EINVAL},
        {"recvfrom without buffer", [&] { return ksl_recvfrom(s, nullptr, 4, 0, b, &sixteen); }, -1, ose::BSD_EINVAL},
        {"recvfrom of negative length", [&] { return ksl_recvfrom(s, b, -1, 0, b, &sixteen); }, -1, ose::BSD_EINVAL},
        {"recvfrom without source", [&] { return ksl_recvfrom(s, b, 4, 0, nullptr, &sixteen); }, -1, ose::BSD_EINVAL},
        {"recvfrom of source length 0", [&] { return ksl_recvfrom(s, b, 4, 0, b, &zero); }, -1, ose::BSD_EINVAL},
        {"read without buffer", [&] { return ksl_read(s, nullptr, 4); }, -1, ose::BSD_EINVAL},
        {"read of negative length", [&] { return ksl_read(s, b, minus); }, -1, ose::BSD_EINVAL},
        {"send without data", [&] { return ksl_send(s, nullptr, 4, 0); }, -1, ose::BSD_EINVAL},
        {"sendto without destination", [&] { return ksl_sendto(s, b, 4, 0, nullptr, 16); }, -1, ose::BSD_EINVAL},
        {"sendto of destination length 0", [&] { return ksl_sendto(s, b, 4, 0, to.data(), 0); }, -1, ose::BSD_EINVAL},
        {"write of negative length", [&] { return ksl_write(s, b, -2); }, -1, ose::BSD_EINVAL},
        {"recvfrom of 0 bytes", [&] { return ksl_recvfrom(s, b, 0, 0, b, &sixteen); }, 0, 0},
        {"read of 0 bytes", [&] { return ksl_read(s, b, 0); }, 0, 0},
        {"send of 0 bytes", [&] { return ksl_send(s, b, 0, 0); }, 0, 0},
        {"sendto of 0 bytes", [&] { return ksl_sendto(s, b, 0, 0, to.data(), 16); }, 0, 0},
        {"write of 0 bytes", [&] { return ksl_write(s, b, 0); }, 0, 0},
    };
    // The error number is set to 99 before each call, so a 0 afterwards proves that a successful
    // call resets it and does not merely leave it alone.
    for (const Case& c : cases) {
      *ksl_errno() = 99;
      const uint32_t sent = kslsock_requests();
      EXPECT_EQ(c.call(), c.result) << c.what;
      EXPECT_EQ(*ksl_errno(), c.error) << c.what;
      EXPECT_EQ(kslsock_requests(), sent) << c.what;
    }

    // Any non-null address will do as a marker; it is compared and not followed. If it is still
    // there after a call, the call did not touch the output pointer.
    SIGNAL* request = reinterpret_cast<SIGNAL*>(&s);
    void* data = nullptr;
    // Returns 0 like a success but hands out no signal, so a caller must not fill or send request
    // after asking for 0 bytes.
    EXPECT_EQ(ksl_write_alloc(s, 0, &request, &data), 0);
    EXPECT_EQ(request, reinterpret_cast<SIGNAL*>(&s)) << "no signal for 0 bytes";
    EXPECT_EQ(ksl_write_alloc(s, -1, &request, &data), -1);
    // Unlike ksl_write_alloc, the datagram form takes 0 bytes as an error.
    EXPECT_EQ(ksl_sendto_alloc(s, 0, 0, to.data(), 16, &request, &data), -1);
    EXPECT_EQ(*ksl_errno(), ose::BSD_EINVAL);
    EXPECT_EQ(request, reinterpret_cast<SIGNAL*>(&s));
    ksl_close(s);
  });
}

TEST_F(Sockets, CopyFreeCalls) {
  run([] {
    uint16_t port_a = 0, port_b = 0;
    int a = bound_socket(BSD_SOCK_DGRAM, &port_a);
    int b = bound_socket(BSD_SOCK_DGRAM, &port_b);
    Address to = inet(kLoopback, port_b);
    SIGNAL* request = nullptr;
    void* data = nullptr;
    // Returns a request signal and a pointer to the room for 6 bytes inside it; the caller writes
    // its data there without a further copy.
    ASSERT_EQ(ksl_sendto_alloc(a, 6, 0, to.data(), 16, &request, &data), 0);
    std::memcpy(data, "direct", 6);
    // Sending gives the signal away and nulls the caller's pointer, so it must not be freed or
    // filled again.
    EXPECT_EQ(ksl_sendto_nc(&request), 6);
    EXPECT_EQ(request, nullptr);

    SIGNAL* reply = nullptr;
    Address from{};
    int fromlen = 16;
    // Here data points into the reply signal, so it has to be read before that signal is freed.
    // The caller owns the reply and frees it.
    EXPECT_EQ(ksl_recvfrom_nc(b, 64, 0, from.data(), &fromlen, &reply, &data), 6);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(data), 6), "direct");
    EXPECT_EQ(port_of(from), port_a);
    ose::free_buf(&reply);
    ksl_close(a);
    ksl_close(b);
  });
}

TEST_F(Sockets, ErrorNumbersArePerProcess) {
  run([] {
    *ksl_errno() = ose::BSD_EAGAIN;
    // Starts at -1 so that the 0 expected later must have been read by the new process.
    int other = -1;
    bool done = false;
    // The lambda refers to locals of this one, so the loop below has to wait for done before they
    // go out of scope.
    spawn("other", 16, [&] {
      other = *ksl_errno();
      *ksl_errno() = ose::BSD_EINVAL;
      done = true;
    });
    while (!done) ose::delay(1);
    EXPECT_EQ(other, 0);
    // Must be checked before the conversions that follow, because ksl_ntoa resets the error number
    // to 0.
    EXPECT_EQ(*ksl_errno(), ose::BSD_EAGAIN);
    // The address is a number with its first part in the top byte: C0, A8, 0A, 01 give 192, 168,
    // 10, 1. ksl_inet_addr uses the same order the other way.
    EXPECT_STREQ(ksl_ntoa(0xC0A80A01), "192.168.10.1");
    EXPECT_EQ(*ksl_errno(), 0);
    EXPECT_STREQ(ksl_ntoa(0xFFFFFFFF), "255.255.255.255");
    EXPECT_EQ(ksl_inet_addr("10.1.2.3"), 0x0A010203u);
  });
}

// ---------------------------------------------------------------------------
// Finding the socket layer

void died(void* arg) { ++*static_cast<int*>(arg); }
// Like died, counts its calls in the int whose address is given to ksl_Init with it. That int must
// outlive the set-up record.
void found(void* arg) { ++*static_cast<int*>(arg); }

TEST_F(Sockets, WithoutASocketLayerEveryCallFailsWithEintr) {
  run(
      [&] {
        utils::Dispatcher* d = new_dispatcher();
        // A hunt time of 0 means one try without waiting. The failed set-up still leaves something
        // to clean up: the first ksl_Cleanup below returns 0, and the second finds nothing and
        // returns 6.
        EXPECT_EQ(ksl_Init(d, false, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 5u);
        EXPECT_NE(ring_text().find(": kosInetSockGetEnv: Hunt Failed\n"), std::string::npos);
        EXPECT_EQ(ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0), -1);
        EXPECT_EQ(*ksl_errno(), ose::BSD_EINTR);
        // Two retries a second apart, then the maximum is exceeded.
        ose::OSTICK before = ose::get_ticks();
        EXPECT_EQ(ksl_Init(d, false, 0, 0, nullptr, nullptr, 1, nullptr, nullptr, nullptr), 5u);
        // The limit is tested after each wait: 1 does not exceed 1, 2 does. A maximum of 1
        // therefore takes two waits, at least 2000 ticks.
        EXPECT_GE(ose::get_ticks() - before, 2000u);
        EXPECT_NE(ring_text().find("kosInetSockGetEnv: max-time (1) exceeded (2)\n"), std::string::npos);
        EXPECT_EQ(ksl_Cleanup(d), 0u);
        EXPECT_EQ(ksl_Cleanup(d), 6u);
        EXPECT_EQ(ksl_Cleanup(nullptr), 1u);
      },
      false);
}

TEST_F(Sockets, ASocketLayerThatComesWithinTheHuntTimeIsFound) {
  run(
      [&] {
        utils::Dispatcher* d = new_dispatcher();
        spawn("late", 16, [] {
          ose::delay(1500);
          start_kslsock();
        });
        // The layer starts after 1.5 seconds, so the retry at 1 second misses it and the one at 2
        // seconds finds it, well within the limit of 5.
        EXPECT_EQ(ksl_Init(d, true, 0, 0, nullptr, nullptr, 5, nullptr, nullptr, nullptr), 0u);
        EXPECT_EQ(ose::get_envp(ose::current_process(), "VAZI_REALM"), 0u);
        EXPECT_NE(ring_text().find(": kosInetSockInit: Found kslSock:0.0 process with pid 0x"), std::string::npos);
        int s = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
        EXPECT_GE(s, 0);
        ksl_close(s);
        EXPECT_EQ(ksl_Cleanup(d), 0u);
      },
      false);
}

TEST_F(Sockets, TheSocketLayerOfTheCallersRealm) {
  run(
      [&] {
        // Has to run before ksl_Init, which makes a single try here. The 3 given to both must
        // agree: it becomes the caller's VAZI_REALM and the end of the name searched for,
        // kslSock:0.3.
        start_kslsock(3);
        utils::Dispatcher* d = new_dispatcher();
        EXPECT_EQ(ksl_Init(d, true, 3, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 0u);
        EXPECT_EQ(ose::get_envp(ose::current_process(), "VAZI_REALM"), 3u);
        EXPECT_NE(ring_text().find("Found kslSock:0.3 process"), std::string::npos);
      },
      false);
}

TEST_F(Sockets, KillingTheSocketLayerGivesEintrAndTheDiedCallback) {
  run([&] {
    int deaths = 0;
    utils::Dispatcher* d = new_dispatcher();
    ASSERT_EQ(ksl_Init(d, false, 0, 0, died, &deaths, 0, nullptr, nullptr, nullptr), 0u);
    uint16_t port = 0;
    int listener = bound_socket(BSD_SOCK_STREAM, &port);
    ksl_listen(listener, 1);
    ose::PROCESS standin = kslsock_;
    spawn("killer", 16, [standin] {
      // The pause lets the accept below start waiting first, so the death hits a call in progress
      // and not one yet to be made.
      ose::delay(50);
      ose::kill_proc(standin);
    });
    Address peer{};
    int len = 16;
    EXPECT_EQ(ksl_accept(listener, peer.data(), &len), -1);  // waits until the stand-in is killed
    EXPECT_EQ(*ksl_errno(), ose::BSD_EINTR);
    // The callback has run by the time the interrupted call returns. The failed search that
    // follows is not another death, so the count is still 1 at the end.
    EXPECT_EQ(deaths, 1);
    EXPECT_NE(ring_text().find("test: ksl_accept: socket layer died.\n"), std::string::npos);
    EXPECT_EQ(ksl_listen(listener, 1), -1) << "none found: the hunt time is 0";
    EXPECT_EQ(*ksl_errno(), ose::BSD_EINTR);
    // The next call searches again and finds a new one.
    start_kslsock();
    int s = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
    EXPECT_GE(s, 0);
    ksl_close(s);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(ksl_Cleanup(d), 0u);
  });
}

TEST_F(Sockets, AnAsynchronousSearchCompletesThroughTheDispatcher) {
  run(
      [&] {
        int found_calls = 0, deaths = 0;
        utils::Dispatcher* d = new_dispatcher();
        // With -1 ksl_Init returns 0 at once although no socket layer exists yet. Success here
        // means that the search has begun; calls fail with EINTR until it is answered.
        EXPECT_EQ(ksl_Init(d, false, 0, 0, died, &deaths, -1, found, &found_calls, nullptr), 0u);
        for (int i = 0; i < 3; ++i) {  // each failing call starts another search
          EXPECT_EQ(ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0), -1);
          EXPECT_EQ(*ksl_errno(), ose::BSD_EINTR);
        }
        ose::PROCESS standin = start_kslsock();
        dispatch_pending(d);
        // Several searches were started by the failing calls, yet the application is told once per
        // socket layer found.
        EXPECT_EQ(found_calls, 1);
        int s = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
        EXPECT_GE(s, 0);
        // Its death arrives through the dispatcher too, and a new search starts.
        ose::kill_proc(standin);
        dispatch_pending(d);
        EXPECT_EQ(deaths, 1);
        EXPECT_EQ(ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0), -1);
        start_kslsock();
        dispatch_pending(d);
        // The second layer adds one more call to the first, so the search after a death reports
        // like the one at set-up.
        EXPECT_EQ(found_calls, 2);
        EXPECT_EQ(ksl_Cleanup(d), 0u);
      },
      false);
}

constexpr ose::SIGSELECT kListed = 0x7E30;
constexpr ose::SIGSELECT kUnlisted = 0x7E31;
// Global because the handler is a plain function and is given no pointer to the test's data.
int g_listed_seen = 0;
// The handler owns the signal it receives and has to free it.
int on_listed(SIGNAL* sig, uint32_t) {
  ++g_listed_seen;
  ose::free_buf(&sig);
  return 1;
}

TEST_F(Sockets, AWaitingCallServesTheListedSignals) {
  run([&] {
    utils::Dispatcher* d = new_dispatcher();
    const utils::dispatch_map_s map[] = {{kListed, on_listed}};
    uint32_t id;
    utils::dispatch_Register(d, map, 1, &id, 0);
    // A signal selection starts with its count, so this lists one number.
    const ose::SIGSELECT listed[] = {1, kListed};
    ASSERT_EQ(ksl_Init(d, false, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, listed), 0u);
    g_listed_seen = 0;
    // Read out here because inside the spawned lambda the current process would be the sender.
    const ose::PROCESS me = ose::current_process();
    spawn("sender", 16, [me] {
      // 30 ms falls well inside the 200 ms of the select below, so all three signals arrive while
      // that call waits.
      ose::delay(30);
      send_new(kListed, me);
      send_new(kUnlisted, me);
      send_new(KSL_SELECT, me, 64);  // a reply's number, not from the socket layer
    });
    uint16_t port = 0;
    int s = bound_socket(BSD_SOCK_DGRAM, &port);
    ksl_fd_set read{};
    KSL_FD_SET(s, &read);
    ksl_timeval wait{0, 200000};
    // The three signals do not end the wait. The false KSL_SELECT is reported as unknown and not
    // taken for the answer, so the result is the time-out's 0.
    EXPECT_EQ(ksl_select(s + 1, &read, nullptr, nullptr, &wait), 0);
    EXPECT_EQ(g_listed_seen, 1);
    EXPECT_NE(ring_text().find("test: ksl_dispatch: unknown signal 0x170c.\n"), std::string::npos);
    // A time-out of 0 only looks in the queue. The signal must still be there, since the waiting
    // select takes no number outside its list.
    SIGNAL* left = ose::receive_w_tmo(0, Sel{kUnlisted});
    EXPECT_NE(left, nullptr) << "a signal of no list waits for the process's own receive";
    if (left) ose::free_buf(&left);
    ksl_close(s);
    EXPECT_EQ(ksl_Cleanup(d), 0u);
  });
}

TEST_F(Sockets, ExplicitRecords) {
  run([&] {
    utils::Dispatcher* d = new_dispatcher();
    ksl_env_t* record = nullptr;
    // Each missing argument has its own code: 2 for no place to put the record, 3 for no
    // dispatcher. The clean-up call numbers them differently: 2 for no record, 1 for no
    // dispatcher.
    EXPECT_EQ(ksl_env_Init(d, false, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr), 2u);
    EXPECT_EQ(ksl_env_Init(nullptr, false, 0, 0, nullptr, nullptr, 0, &record, nullptr, nullptr, nullptr), 3u);
    EXPECT_EQ(ksl_env_Init(d, false, 0, 1, nullptr, nullptr, 0, &record, nullptr, nullptr, nullptr), 0u);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(kosInetSockGetEnv(), record) << "it is the process's record as well";
    EXPECT_EQ(kosInetSockGetBurstMode(), 1);
    kosInetSockSetBurstMode(0);
    ksl_env_t* same = record;
    // The pointer goes in already set, so this repeats the set-up on a live record. Set-ups are
    // not counted: the one good clean-up below is enough to remove the environment.
    EXPECT_EQ(ksl_env_Init(d, false, 0, 0, nullptr, nullptr, 0, &same, nullptr, nullptr, nullptr), 0u);
    int s = ksl_env_socket(record, BSD_AF_INET, BSD_SOCK_DGRAM, 0);
    EXPECT_GE(s, 0);
    EXPECT_EQ(ksl_env_close(record, s), 0);
    // The two refused clean-ups leave the record in place, which is why the complete call after
    // them still returns 0.
    EXPECT_EQ(ksl_env_Cleanup(nullptr, d), 2u);
    EXPECT_EQ(ksl_env_Cleanup(record, nullptr), 1u);
    EXPECT_EQ(ksl_env_Cleanup(record, d), 0u);
    // This 0 is the answer given when there is no environment, as the ring message confirms, and
    // not the mode set earlier.
    EXPECT_EQ(kosInetSockGetBurstMode(), 0);
    EXPECT_NE(ring_text().find("Get application's burst mode was called but no environment.\n"), std::string::npos);
  });
}

// An explicit record that replaces the process's implicit one releases it:
// the socket layer's death then reaches only the new record's attach.
TEST_F(Sockets, AnExplicitRecordReleasesTheImplicitRecordItReplaces) {
  run([&] {
    utils::Dispatcher* d = new_dispatcher();
    ASSERT_EQ(ksl_Init(d, false, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 0u);
    ksl_env_t* record = nullptr;
    ASSERT_EQ(ksl_env_Init(d, false, 0, 0, nullptr, nullptr, 0, &record, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(kosInetSockGetEnv(), record);
    ose::kill_proc(kslsock_);
    int notices = 0;
    // The attach signal comes back when the attached process dies, one for each attach still
    // standing. Receiving it directly, past the dispatcher, lets the test count: two would mean
    // that the implicit record kept its own.
    const ose::SIGSELECT attach[] = {1, KSL_ATTACH_SIG};
    // Ends at the first 10 ms without a notice, so a second one would still be caught.
    while (ose::SIGNAL* sig = ose::receive_w_tmo(10, attach)) {
      ++notices;
      ose::free_buf(&sig);
    }
    EXPECT_EQ(notices, 1) << "the replaced record's attach is gone";
    // Clean-up succeeds even though the socket layer is dead and the loop has already taken the
    // record's attach signal.
    EXPECT_EQ(ksl_env_Cleanup(record, d), 0u);
  });
}

}  // namespace
}  // namespace kosInetApi::test
