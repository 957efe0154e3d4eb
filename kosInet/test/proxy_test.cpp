// The proxy: its start, asynchronous delivery, owners and the stack's
// signals, blocking calls ended by deaths, burst reads, its trace.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "kit/bsdnet/bsd.h"
#include "kosInet/kosInet.h"
#include "kosInetApi/ksl_signals.h"
#include "ose/files.h"
#include "raw_request.h"
#include "service_fixture.h"

namespace kosInet::test {
namespace {

using namespace kosInetApi;
using KslProxy = Service;

// The stack's signals reach the application as OSE signals numbered KSL_UNIX_SIGNAL plus the BSD
// signal number: 13 is SIGPIPE, 16 SIGURG and 23 SIGIO. Linux numbers the last two differently
// (its 23 is SIGURG), so the host's own constants would not do here.
constexpr ose::SIGSELECT kSigPipe = KSL_UNIX_SIGNAL + 13;
constexpr ose::SIGSELECT kSigUrg = KSL_UNIX_SIGNAL + 16;
constexpr ose::SIGSELECT kSigIo = KSL_UNIX_SIGNAL + 23;

// The next unasked signal of the numbers listed within `ms`; null when none.
ose::SIGNAL* unasked(ose::OSTIME ms, std::initializer_list<ose::SIGSELECT> numbers) {
  // Signals of other numbers stay queued, so a test can wait for one kind without losing another.
  // Whoever gets a signal owns it and must free it or send it on.
  return ose::receive_w_tmo(ms, Sel(numbers));
}

// One asynchronous delivery: its number, descriptor and byte count.
struct Delivery {
  ose::SIGSELECT number;
  int fd;
  uint32_t count;
};
// Data and end of stream are awaited together, so the caller sees them in the order they came.
// When neither comes in time the number is 0 and the descriptor -1, which the tests use to show
// silence.
Delivery next_delivery(ose::OSTIME ms = 5000) {
  ose::SIGNAL* sig = unasked(ms, {KSL_ASYNC_DATA, KSL_ASYNC_EOF});
  if (!sig) return {0, -1, 0};
  // A fatal ASSERT needs a function that returns void, so a wrong size is only recorded here.
  EXPECT_EQ(ose::sigsize(&sig), KSL_ASYNC_BYTES);
  // The fields are copied out first because the buffer is gone after free_buf.
  const Delivery d{ose::get32(sig, 0), int(ose::get32(sig, KSL_ASYNC_FD)), ose::get32(sig, KSL_ASYNC_COUNT)};
  ose::free_buf(&sig);
  return d;
}

// The option's value is passed by address, and 4 is the size of that int. Returns what the socket
// call returns, 0 when it is accepted.
int async_on(int s, int on) { return ksl_setsockopt(s, BSD_SOL_SOCKET, int(SO_ASYNC_DELIVERY), &on, 4); }

// Starts a proxy by hand, with the test standing in for both its application and its server, so
// that a request can reach it before its init signal does.
TEST_F(KslProxy, ARequestBeforeTheInitSignalIsDropped) {
  run_service([&] {
    const ose::PROCESS self = ose::current_process();
    const ose::PROCESS proxy =
        ose::create_process(ose::OS_PRI_PROC, "kslPxy:early", kosInetProxyMain, 4096, 20, 0, block_, nullptr, 0, 0);
    // The process stays stopped until start(), so both variables are in place before it runs its
    // first line.
    ose::set_envp(proxy, "PROXY_APP_PID", self);
    ose::set_envp(proxy, "PARENT_PID", self);  // the test is its server
    ose::start(proxy);
    // No reply within 100 ms is the expected result. The send consumed this request, so a new one
    // is built after the init signal.
    EXPECT_EQ(Raw(KSL_SOCKET, ksl_fixed(KSL_SOCKET)).exchange(proxy, 100), nullptr);
    EXPECT_NE(ring_text().find("KSL: kslPxy:early Received unknown signal (0x00001702) before init signal."),
              std::string::npos);
    send_new(KSL_PROXY_INIT, proxy, 8);
    Raw r(KSL_SOCKET, ksl_fixed(KSL_SOCKET));
    r.arg(0, BSD_AF_INET).arg(1, BSD_SOCK_DGRAM);
    // Without the third argument exchange() would accept a reply from the proxy's pid only, and
    // would time out although the answer had come.
    ose::SIGNAL* reply = r.exchange(proxy, 5000, self);  // in the server's name
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(result_of(reply), 0);
    ose::free_buf(&reply);
    ose::kill_proc(proxy);
  });
}

// Input of an asynchronous socket goes out in signals of up to 200 bytes,
// a peer's end once; the socket stays open.
TEST_F(KslProxy, AsynchronousDelivery) {
  run_service([&] {
    auto [c, a] = local_pair();
    EXPECT_EQ(async_on(a, 1), 0);
    // Switching on twice still answers 0; the trace line is what tells the second call from the
    // first. It is matched letter for letter, so the text must stay as the proxy prints it.
    EXPECT_EQ(async_on(a, 1), 0);
    EXPECT_NE(ring_text().find("setsockopt(): Could not make socket " + std::to_string(a) + " aynchronous"),
              std::string::npos);
    const std::string bytes(300, 'x');
    ASSERT_EQ(ksl_write(c, bytes.data(), 200), 200);
    Delivery d = next_delivery();
    EXPECT_EQ(d.number, KSL_ASYNC_DATA);
    EXPECT_EQ(d.fd, a);
    EXPECT_EQ(d.count, 200u);
    // The boundary case: 200 bytes fill one signal completely, and no empty or second signal may
    // follow it.
    EXPECT_EQ(next_delivery(200).number, 0u) << "exactly 200: one signal, then nothing";

    ASSERT_EQ(ksl_write(c, bytes.data(), 300), 300);
    uint32_t got = 0;
    // The 300 bytes need at least two signals, but how they are split depends on how they arrive,
    // so the sum is checked and not the number of signals. The total is tested first, which spares
    // a wait once all bytes are in; a timeout or an end of stream leaves the sum short.
    while (got < 300 && (d = next_delivery()).number == KSL_ASYNC_DATA) {
      EXPECT_LE(d.count, 200u);
      got += d.count;
    }
    EXPECT_EQ(got, 300u);

    ASSERT_EQ(ksl_close(c), 0);
    // A socket at its end stays readable to a poll, so the proxy has to take it out of the polled
    // set after reporting the end, or the report would repeat.
    d = next_delivery();
    EXPECT_EQ(d.number, KSL_ASYNC_EOF);
    EXPECT_EQ(d.fd, a);
    EXPECT_EQ(d.count, 0u);
    EXPECT_EQ(next_delivery(200).number, 0u) << "one end of stream";
    Address name{};
    int length = 16;
    EXPECT_EQ(ksl_getsockname(a, name.data(), &length), 0) << "still open";
    EXPECT_EQ(async_on(a, 0), 0) << "off for a socket no longer in the set";
    EXPECT_EQ(ksl_close(a), 0);
  });
}

TEST_F(KslProxy, ClosingTheHighestAsynchronousSocketLowersTheHighest) {
  run_service([&] {
    auto [c1, a1] = local_pair();
    auto [c2, a2] = local_pair();
    // The case needs a2 to be the higher descriptor, because its close is what must bring the
    // highest polled one down to a1.
    ASSERT_LT(a1, a2);
    EXPECT_EQ(async_on(a1, 1), 0);
    EXPECT_EQ(async_on(a2, 1), 0);
    EXPECT_EQ(ksl_close(a2), 0);
    ASSERT_EQ(ksl_write(c1, "one", 3), 3);
    const Delivery d = next_delivery();
    EXPECT_EQ(d.fd, a1) << "the one left is polled";
    EXPECT_EQ(d.count, 3u);
    EXPECT_EQ(ksl_close(a1), 0);
    // The first write after the peer's close still succeeds, since TCP learns of the reset only in
    // answer to it. The byte must not turn into a delivery.
    ASSERT_EQ(ksl_write(c1, "x", 1), 1);
    EXPECT_EQ(next_delivery(200).number, 0u) << "no asynchronous socket left";
    ksl_close(c1);
    ksl_close(c2);
  });
}

TEST_F(KslProxy, AnApplicationDyingWithAsynchronousSocketsClosesThemAll) {
  run_service([&] {
    set_trace(2);
    const int before = open_descriptors();
    const ose::PROCESS app = application([] {
      for (int i = 0; i < 2; ++i) {
        auto [c, a] = local_pair();
        EXPECT_EQ(async_on(a, 1), 0);
        (void)c;
      }
    });
    // Two pairs make four descriptors. The bound is a lower one because the application's proxy
    // may hold descriptors besides its sockets.
    EXPECT_GE(open_descriptors(), before + 4);
    ose::kill_proc(app);
    char hex[16];
    // The trace prints the pid as eight hex digits with leading zeros, so the search text is built
    // the same way.
    std::snprintf(hex, sizeof hex, "%08x", app);
    EXPECT_TRUE(eventually([&] {
      return ring_text().find("for application (pid 0x" + std::string(hex) + ") exited.") != std::string::npos;
    }));
    // Counted right after the trace line was seen, so this relies on the sockets being closed
    // before the proxy's exit is reported.
    EXPECT_LE(open_descriptors(), before);
  });
}

// A socket's owner other than 0 becomes the proxy, which relays the stack's
// signals; 0 passes as it is.
TEST_F(KslProxy, OwnersBecomeTheProxy) {
  run_service([&] {
    const int s = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
    // Looked up after the socket call, since an application gets its proxy with its first request.
    const auto proxy = int(pid_of(proxy_name(ose::current_process())));
    // Starts at a value that is neither expected answer, so that an ioctl that returned 0 without
    // writing the owner would be noticed.
    uint32_t owner = 7;
    EXPECT_EQ(ksl_fcntl(s, BSD_F_SETOWN, 0), 0);
    EXPECT_EQ(ksl_fcntl(s, BSD_F_GETOWN), 0);
    // Neither 1234 here nor 99 below has to be a real process: a nonzero owner is replaced, and
    // reading it back gives the proxy's pid.
    EXPECT_EQ(ksl_fcntl(s, BSD_F_SETOWN, 1234), 0);
    EXPECT_EQ(ksl_fcntl(s, BSD_F_GETOWN), proxy);
    EXPECT_EQ(ksl_ioctl(s, BSD_FIOSETOWN, 0), 0);
    EXPECT_EQ(ksl_ioctl(s, bsdnet::BSD_FIOGETOWN, &owner), 0);
    EXPECT_EQ(owner, 0u);
    EXPECT_EQ(ksl_ioctl(s, BSD_FIOSETOWN, 99), 0);
    EXPECT_EQ(ksl_ioctl(s, bsdnet::BSD_FIOGETOWN, &owner), 0);
    EXPECT_EQ(owner, uint32_t(proxy));
    ksl_close(s);
  });
}

// Returns a notice to the proxy that sent it, as the signal emulation does
// once the application handled it.
void acknowledge(ose::SIGNAL** notice) {
  // The sender is read first because send() takes the signal away; the caller must not use its
  // pointer as a signal afterwards.
  const ose::PROCESS proxy = ose::sender(notice);
  ose::send(notice, proxy);
}

TEST_F(KslProxy, OneSigpipeUntilItIsReturned) {
  run_service([&] {
    auto [c, a] = local_pair();
    // With its own sending side shut, each send on c fails at once with EPIPE, whatever the peer
    // does.
    ASSERT_EQ(ksl_shutdown(c, BSD_SHUT_WR), 0);
    // Both calls report the error themselves. Only the notices are held to one at a time, so these
    // two failures make two notices, the second after the first is returned.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(ksl_send(c, "x", 1, 0), -1);
      EXPECT_EQ(*ksl_errno(), ose::BSD_EPIPE);
    }
    ose::SIGNAL* notice = unasked(2000, {kSigPipe});
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(ose::sender(&notice), pid_of(proxy_name(ose::current_process())));
    EXPECT_EQ(ose::get8(notice, 4), 1) << "to be returned";
    EXPECT_EQ(unasked(100, {kSigPipe}), nullptr) << "the second waits for the first";
    acknowledge(&notice);
    notice = unasked(2000, {kSigPipe});
    ASSERT_NE(notice, nullptr) << "the one held back";
    acknowledge(&notice);
    // Two failed sends have now given exactly two notices; returning the last one must not produce
    // another.
    EXPECT_EQ(unasked(100, {kSigPipe}), nullptr);
    ksl_close(c);
    ksl_close(a);
  });
}

TEST_F(KslProxy, SigioAndSigurgOfOwnedSockets) {
  run_service([&] {
    const int u = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
    Address a = inet(kLoopback, 0), bound{};
    ASSERT_EQ(ksl_bind(u, a.data(), 16), 0);
    int length = 16, on = 1;
    ksl_getsockname(u, bound.data(), &length);
    ASSERT_EQ(ksl_fcntl(u, BSD_F_SETOWN, int(ose::current_process())), 0);
    // The socket sends to its own bound address, so one descriptor is both sender and owner of the
    // input. Having an owner is not enough for SIGIO.
    EXPECT_EQ(ksl_sendto(u, "quiet", 5, 0, bound.data(), 16), 5);
    EXPECT_EQ(unasked(100, {kSigIo}), nullptr) << "not before FIOASYNC";
    char buffer[8];
    // Empties the socket before FIOASYNC is set, so that the notice below is due to the datagram
    // "one" and not to old input.
    ksl_recv(u, buffer, sizeof buffer, 0);
    ASSERT_EQ(ksl_ioctl(u, BSD_FIOASYNC, &on), 0);
    EXPECT_EQ(ksl_sendto(u, "one", 3, 0, bound.data(), 16), 3);
    ose::SIGNAL* notice = unasked(2000, {kSigIo});
    ASSERT_NE(notice, nullptr);
    // This arrives while the first notice is still with the application, so its SIGIO is held
    // until acknowledge() below.
    EXPECT_EQ(ksl_sendto(u, "two", 3, 0, bound.data(), 16), 3);
    EXPECT_EQ(unasked(100, {kSigIo}), nullptr) << "one until it is returned";
    acknowledge(&notice);
    notice = unasked(2000, {kSigIo});
    ASSERT_NE(notice, nullptr);
    acknowledge(&notice);
    ksl_close(u);

    auto [c, s] = local_pair();
    ASSERT_EQ(ksl_ioctl(s, BSD_FIOSETOWN, int(ose::current_process())), 0);
    // Urgent data raises SIGURG for the socket's owner, and setting the owner is all that was done
    // to s.
    EXPECT_EQ(ksl_send(c, "!", 1, BSD_MSG_OOB), 1);
    notice = unasked(2000, {kSigUrg});
    ASSERT_NE(notice, nullptr) << "urgent data";
    acknowledge(&notice);
    EXPECT_EQ(unasked(100, {kSigIo}), nullptr) << "no FIOASYNC on that one";
    ksl_close(c);
    ksl_close(s);
  });
}

// A stream listener of the realm's loopback: its descriptor, its address in
// *bound.
int listening(Address* bound) {
  const int l = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
  // Port 0 lets the kernel choose a free port, so the address is read back after the bind for
  // clients to connect to.
  Address any = inet(kLoopback, 0);
  EXPECT_EQ(ksl_bind(l, any.data(), 16), 0);
  int length = 16;
  ksl_getsockname(l, bound->data(), &length);
  // With a backlog of 4, clients can connect and even write before the test accepts them, which
  // the tests below rely on.
  EXPECT_EQ(ksl_listen(l, 4), 0);
  return l;
}

// Input and a listener's SIGIO that the proxy finds at one wake-up: the
// input goes out first, so that an application told of a new client has the
// ends of the clients before it.
TEST_F(KslProxy, InputGoesOutBeforeTheStacksSignalsOfTheSameWakeUp) {
  // Uses three listeners: one whose SIGIO announces a new client, one whose accepted socket is
  // delivered, and one whose accepted socket holds the proxy in a blocking receive.
  run_service([&] {
    constexpr ose::SIGSELECT kConnected = 0x7E70, kGo = 0x7E71;
    Address told{}, delivered{}, blocking{};
    const int l = listening(&told), l_delivered = listening(&delivered), l_blocking = listening(&blocking);
    int on = 1;
    ASSERT_EQ(ksl_ioctl(l, BSD_FIOSETOWN, int(ose::current_process())), 0);
    ASSERT_EQ(ksl_ioctl(l, BSD_FIOASYNC, &on), 0);
    // A peer with a proxy of its own makes both happen while this
    // application's proxy waits in a blocking receive, then ends that wait.
    const ose::PROCESS test = ose::current_process();
    // The lambda captures by copy because the peer runs as a process of its own alongside the
    // test.
    spawn("peer", ose::get_pri(test), [=] {
      const int to_delivered = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
      const int to_blocking = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
      ksl_connect(to_delivered, delivered.data(), 16);
      ksl_connect(to_blocking, blocking.data(), 16);
      send_new(kConnected, test);
      // Waits until the test has accepted both sockets and set delivery on one; data written
      // earlier would not test the wake-up.
      take(kGo);
      // The order matters: input and then a new client are pending before the byte to the blocking
      // socket is written last and ends the proxy's wait.
      ksl_write(to_delivered, "data", 4);
      const int client = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
      ksl_connect(client, told.data(), 16);
      ksl_write(to_blocking, "!", 1);
      // The peer stays alive to keep its sockets open; its death would make its proxy close them
      // and add ends of stream to what the test receives.
      for (;;) {
        ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
        ose::free_buf(&sig);
      }
    });
    take(kConnected);
    Address peer{};
    int length = 16;
    const int a = ksl_accept(l_delivered, peer.data(), &length);
    // The length is both input and output of accept, so it is set again before each call.
    length = 16;
    const int b = ksl_accept(l_blocking, peer.data(), &length);
    ASSERT_EQ(async_on(a, 1), 0);
    send_new(kGo, pid_of("peer"));
    char byte = 0;
    ASSERT_EQ(ksl_recv(b, &byte, 1, 0), 1);
    // Both numbers are accepted, so whichever was sent first is the one returned; waiting for the
    // data alone would hide a wrong order.
    ose::SIGNAL* first = unasked(5000, {KSL_ASYNC_DATA, kSigIo});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ose::get32(first, 0), KSL_ASYNC_DATA) << "the input before the listener's SIGIO";
    ose::free_buf(&first);
    ose::SIGNAL* notice = unasked(5000, {kSigIo});
    ASSERT_NE(notice, nullptr);
    acknowledge(&notice);
    for (int s : {a, b, l, l_delivered, l_blocking}) ksl_close(s);
  });
}

// Delivery set on a listener is that of the sockets it accepts: each is
// delivered from its first byte, without the SIGIO its listener's FIOASYNC
// would give it, and keeps the listener's other flags; the listener's own
// SIGIO stays. Set off, later sockets are accepted as before.
TEST_F(KslProxy, SocketsAcceptedFromADeliveringListenerComeDeliveredWithoutTheirSigio) {
  run_service([&] {
    Address bound{};
    const int l = listening(&bound);
    int on = 1, length = 16;
    // Every setting is made on the listener before a client connects, so whatever the accepted
    // socket shows was inherited from it.
    ASSERT_EQ(ksl_ioctl(l, BSD_FIONBIO, &on), 0);
    ASSERT_EQ(ksl_setsockopt(l, BSD_IPPROTO_TCP, BSD_TCP_NODELAY, &on, sizeof on), 0);
    ASSERT_EQ(ksl_ioctl(l, BSD_FIOSETOWN, int(ose::current_process())), 0);
    ASSERT_EQ(ksl_ioctl(l, BSD_FIOASYNC, &on), 0);
    ASSERT_EQ(async_on(l, 1), 0);
    Address peer{};
    const int c = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
    ASSERT_EQ(ksl_connect(c, bound.data(), 16), 0);
    // Written before the accept, so these bytes already lie in the new socket when its delivery
    // begins and must not be missed.
    ASSERT_EQ(ksl_write(c, "first", 5), 5);
    ose::SIGNAL* notice = unasked(5000, {kSigIo});
    ASSERT_NE(notice, nullptr) << "the listener's SIGIO";
    // Returned at once, since an outstanding SIGIO notice would hold back the one expected for the
    // second client.
    acknowledge(&notice);
    const int a = ksl_accept(l, peer.data(), &length);
    ASSERT_GE(a, 0);
    Delivery d = next_delivery();
    EXPECT_EQ(d.number, KSL_ASYNC_DATA);
    EXPECT_EQ(d.fd, a);
    EXPECT_EQ(d.count, 5u) << "what came before the accept";
    ASSERT_EQ(ksl_write(c, "more", 4), 4);
    d = next_delivery();
    EXPECT_EQ(d.fd, a);
    EXPECT_EQ(d.count, 4u);
    const int flags = ksl_fcntl(a, BSD_F_GETFL, 0);
    EXPECT_EQ(flags & bsdnet::BSD_O_ASYNC, 0) << "no SIGIO of the accepted socket";
    EXPECT_NE(flags & BSD_O_NONBLOCK, 0) << "the listener's non-blocking flag";
    int nodelay = 0, size = sizeof nodelay;
    ASSERT_EQ(ksl_getsockopt(a, BSD_IPPROTO_TCP, BSD_TCP_NODELAY, &nodelay, &size), 0);
    EXPECT_NE(nodelay, 0) << "the listener's no delay";

    ASSERT_EQ(async_on(l, 0), 0);
    const int c2 = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
    ASSERT_EQ(ksl_connect(c2, bound.data(), 16), 0);
    notice = unasked(5000, {kSigIo});
    ASSERT_NE(notice, nullptr);
    acknowledge(&notice);
    length = 16;
    const int b = ksl_accept(l, peer.data(), &length);
    ASSERT_GE(b, 0);
    ASSERT_EQ(ksl_write(c2, "x", 1), 1);
    EXPECT_EQ(next_delivery(200).number, 0u) << "delivery off for later sockets";
    EXPECT_NE(ksl_fcntl(b, BSD_F_GETFL, 0) & bsdnet::BSD_O_ASYNC, 0) << "the SIGIO its listener's FIOASYNC gives";
    // The byte may raise SIGIO on b, but the test does not demand it; a notice that does come is
    // returned like the others.
    notice = unasked(5000, {kSigIo});
    if (notice) acknowledge(&notice);
    for (int s : {a, b, c, c2, l}) ksl_close(s);
  });
}

// A call waiting in the stack ends with 4 when the application dies; the
// proxy then closes everything and ends.
TEST_F(KslProxy, ABlockingCallEndsWhenTheApplicationDies) {
  struct Case {
    // The name as the trace prints it, which need not be that of the function called: ksl_recv
    // appears as recvfrom.
    const char* call;
    std::function<void(int listener, int connected)> block;
  };
  // None of these calls can finish by itself: the listener has no client, the connected socket's
  // peer writes nothing, and the select has neither descriptors nor a timeout. Only the
  // application's death can end them.
  const Case cases[] = {
      {"accept",
       [](int listener, int) {
         Address peer{};
         int length = 16;
         ksl_accept(listener, peer.data(), &length);
       }},
      {"recvfrom",
       [](int, int connected) {
         char c;
         ksl_recv(connected, &c, 1, 0);
       }},
      {"select", [](int, int) { ksl_select(0, nullptr, nullptr, nullptr, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    run_service([&] {
      set_trace(2);
      const int before = open_descriptors();
      const ose::PROCESS app = spawn("app", 16, [&] {
        const int listener = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
        Address a = inet(kLoopback, 0);
        ksl_bind(listener, a.data(), 16);
        ksl_listen(listener, 1);
        auto [connected, accepted] = local_pair();
        (void)accepted;
        c.block(listener, connected);
      });
      // The application never gets past its call, so the trace is where the test learns that the
      // call has reached the proxy.
      const std::string waiting = std::string("KSL: ") + proxy_name(app) + " " + c.call + "() called";
      ASSERT_TRUE(eventually([&] { return ring_text().find(waiting) != std::string::npos; }));
      // The line is printed when the call begins; the pause lets the proxy get from there into the
      // wait itself.
      ose::delay(20);
      ose::kill_proc(app);
      const std::string ended = std::string(c.call) + "() returning -1 errno 4.";
      EXPECT_TRUE(eventually([&] { return ring_text().find(ended) != std::string::npos; }));
      // A pid of 0 means that no process has the proxy's name any more. The descriptors are
      // counted only after that, when it can no longer hold one.
      EXPECT_TRUE(eventually([&] { return pid_of(proxy_name(app)) == 0; }));
      EXPECT_LE(open_descriptors(), before);
    });
  }
}

// A read in burst mode is tried until it gives something and answered.
TEST_F(KslProxy, ABurstReadIsAnswered) {
  run_service([&] {
    // The pair is kept under a name because, before C++20, the lambda below could not capture
    // structured bindings.
    const std::pair<int, int> pair = local_pair();
    const int c = pair.first, a = pair.second;
    // Makes a read of the empty socket give EAGAIN at once, the answer expected first.
    ASSERT_EQ(ksl_fcntl(a, BSD_F_SETFL, BSD_O_NONBLOCK), 0);
    const ose::PROCESS server = pid_of("kslSock:0.0");
    auto burst_read = [&] {
      // The request is 0x40 bytes long, and its 8-byte read area runs from 0x34 up to 0x3C, so it
      // lies inside the signal.
      Raw r(KSL_READ, 0x38 + 8);
      r.burst().arg(0, uint32_t(a)).point(1, 0x34).arg(2, 8);
      return r.exchange(server);
    };
    set_trace(2);
    ose::SIGNAL* reply = burst_read();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(result_of(reply), -1);
    EXPECT_EQ(error_of(reply), ose::BSD_EAGAIN);
    ose::free_buf(&reply);
    EXPECT_NE(ring_text().find("read() called with socket " + std::to_string(a) + ", bytes 8 burst mode enabled."),
              std::string::npos);
    ASSERT_EQ(ksl_write(c, "data", 4), 4);
    // The written bytes may not have arrived at the first try. A reply of -1 is freed, which also
    // sets the pointer to null, so the loop ends only with a reply that carries another result.
    ASSERT_TRUE(eventually([&] {
      reply = burst_read();
      if (reply && result_of(reply) == -1) ose::free_buf(&reply);
      return reply != nullptr;
    }));
    EXPECT_EQ(result_of(reply), 4);
    ose::free_buf(&reply);
  });
}

// A datagram's destination comes back as its control message; option 70
// makes the socket's later datagrams leave from the address it names, and 0
// from the socket's own again; an address the realm's namespace does not
// hold, from the kernel's choice.
TEST_F(KslProxy, DatagramsTellTheirDestinationAndLeaveFromTheSendSource) {
  run_service([&] {
    const int u = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
    Address any = inet(0, 0), bound{};
    ASSERT_EQ(ksl_bind(u, any.data(), 16), 0);
    int length = 16, on = 1;
    ksl_getsockname(u, bound.data(), &length);
    ASSERT_EQ(ksl_setsockopt(u, bsdnet::BSD_IPPROTO_IP, bsdnet::BSD_IP_RECVDSTADDR, &on, 4), 0);
    const int s = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
    Address to = inet(0x7F000005, kosInetApi::test::port_of(bound));
    // Receives one single-byte datagram, returns the address it came from and stores the one it
    // was sent to.
    auto receive = [&](uint32_t* destination) {
      char data[8];
      ksl_iovec vector{data, sizeof data};
      Address from{};
      // Room for one control message: 12 bytes of length, level and type, then the 4-byte address
      // at offset 12.
      uint8_t control[16] = {};
      ksl_msghdr m{from.data(), 16, &vector, 1, control, sizeof control, 0};
      EXPECT_EQ(ksl_recvmsg(u, &m, 0), 1);
      EXPECT_EQ(m.msg_controllen, 16u);
      uint32_t header[3];
      std::memcpy(header, control, sizeof header);
      EXPECT_EQ(header[1], uint32_t(bsdnet::BSD_IPPROTO_IP));
      EXPECT_EQ(header[2], uint32_t(bsdnet::BSD_IP_RECVDSTADDR));
      *destination = ose::get32(control, 12);
      return kosInetApi::test::address_of(from);
    };
    // The option takes the address in network byte order, while the inet() helper is given it in
    // the host's.
    const uint32_t source = htonl(0x7F000005);
    ASSERT_EQ(ksl_setsockopt(s, bsdnet::BSD_IPPROTO_IP, bsdnet::BSD_IP_SENDSRCADDR, &source, 4), 0);
    ASSERT_EQ(ksl_sendto(s, "x", 1, 0, to.data(), 16), 1);
    uint32_t destination = 0;
    EXPECT_EQ(receive(&destination), 0x7F000005u) << "from the address option 70 named";
    EXPECT_EQ(destination, 0x7F000005u);
    const uint32_t none = 0;
    ASSERT_EQ(ksl_setsockopt(s, bsdnet::BSD_IPPROTO_IP, bsdnet::BSD_IP_SENDSRCADDR, &none, 4), 0);
    Address loopback = inet(kLoopback, kosInetApi::test::port_of(bound));
    ASSERT_EQ(ksl_sendto(s, "y", 1, 0, loopback.data(), 16), 1);
    EXPECT_EQ(receive(&destination), kLoopback) << "the socket's own again";
    EXPECT_EQ(destination, kLoopback);
    // An address of the realm its namespace does not hold (TEST-NET-2):
    // Linux would refuse the datagram; it leaves from the kernel's source.
    const uint32_t elsewhere = htonl(0xC6336407);
    ASSERT_EQ(ksl_setsockopt(s, bsdnet::BSD_IPPROTO_IP, bsdnet::BSD_IP_SENDSRCADDR, &elsewhere, 4), 0);
    // Two datagrams, so that the one after the first fallback is shown to leave as well.
    for (const char* datagram : {"z", "w"}) {
      ASSERT_EQ(ksl_sendto(s, datagram, 1, 0, loopback.data(), 16), 1) << "error " << *ksl_errno();
      EXPECT_EQ(receive(&destination), kLoopback) << "from the kernel's source";
    }
    // Named again, a held address is taken at once.
    ASSERT_EQ(ksl_setsockopt(s, bsdnet::BSD_IPPROTO_IP, bsdnet::BSD_IP_SENDSRCADDR, &source, 4), 0);
    ASSERT_EQ(ksl_sendto(s, "v", 1, 0, to.data(), 16), 1);
    EXPECT_EQ(receive(&destination), 0x7F000005u);
    ksl_close(s);
    ksl_close(u);
  });
}

TEST_F(KslProxy, ItsTraceLines) {
  run_service([&] {
    set_trace(2);
    const int s = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
    const std::string proxy = proxy_name(ose::current_process());
    const std::string ring = ring_text();
    for (const std::string& line : {"KSL: " + proxy + " received message time: 0x",
                                    "KSL: " + proxy + " socket() called with domain 2, type 2, proto 0.",
                                    "KSL: " + proxy + " socket() returning " + std::to_string(s) + " errno 0.",
                                    "KSL: " + proxy + " sending message to 0x"})
      EXPECT_NE(ring.find(line), std::string::npos) << line;
    ksl_fd_set set;
    KSL_FD_ZERO(&set);
    KSL_FD_SET(s, &set);
    // A zero timeout makes the select return at once, so only its trace matters here.
    ksl_timeval none{0, 0};
    ksl_select(s + 1, nullptr, &set, nullptr, &none);
    EXPECT_NE(ring_text().find("inbits: <empty>"), std::string::npos);
    char sets[64];
    // The write set is printed as words of 32 descriptors, and s is the only one in it: descriptor
    // 0 gives 0x1 and descriptor 3 gives 0x8. The expected second word of 0 holds as long as s is
    // below 32.
    std::snprintf(sets, sizeof sets, "oubits: fd_mask[0] = 0x%x fd_mask[1] = 0x0", 1u << s);
    EXPECT_NE(ring_text().find(sets), std::string::npos);
    ksl_close(s);
  });
}

}  // namespace
}  // namespace kosInet::test
