// The hand-over of a socket from one application to another: through the
// proxies, its failures, and the one-time tokens behind it.
#include <string>

#include "bsdsocket/init/bsd_calls.h"
#include "bsdsocket/init/bsd_proc.h"
#include "kosInetApi/ksl_signals.h"
#include "ose/files.h"
#include "raw_request.h"
#include "service_fixture.h"

namespace kosInet::test {
namespace {

using namespace kosInetApi;
using KslHandover = Service;

constexpr ose::SIGSELECT kTake = 0x7E70;
constexpr ose::SIGSELECT kTaken = 0x7E71;

int hand_over(int s, ose::PROCESS to) {
  const auto pid = uint32_t(to);
  return ksl_setsockopt(s, BSD_SOL_SOCKET, int(SO_HANDOVER), &pid, 4);
}

// An application that has not used sockets yet: told a descriptor (+4), it
// reads what waits there, answers on it, and says what it read.
ose::PROCESS taker(std::string* read) {
  const ose::PROCESS waiter = ose::current_process();
  return spawn("taker", 16, [waiter, read] {
    ose::SIGNAL* told = ose::receive(Sel{kTake});
    const int s = int(ose::get32(told, 4));
    ose::free_buf(&told);
    char buffer[32] = {};
    const int n = ksl_recv(s, buffer, sizeof buffer, 0);
    *read = n > 0 ? std::string(buffer, size_t(n)) : "error " + std::to_string(*ksl_errno());
    ksl_send(s, "answer", 6, 0);
    send_new(kTaken, waiter);
    ose::receive(ose::kAnySignal);
  });
}

void tell(ose::PROCESS to, int s) {
  ose::SIGNAL* sig = ose::alloc(8, kTake);
  ose::put32(sig, 4, uint32_t(s));
  ose::send(&sig, to);
}

TEST_F(KslHandover, ASocketMovesToAnApplicationThatNeverUsedSockets) {
  run_service([&] {
    auto [c, a] = local_pair();
    ASSERT_EQ(ksl_write(c, "queued", 6), 6);
    std::string read;
    const ose::PROCESS b = taker(&read);
    EXPECT_EQ(pid_of(proxy_name(b)), 0u);
    ASSERT_EQ(hand_over(a, b), 0) << *ksl_errno();
    EXPECT_EQ(*ksl_errno(), 0);
    EXPECT_NE(pid_of(proxy_name(b)), 0u) << "made for it";
    EXPECT_EQ(ksl_close(a), -1) << "no longer the giver's";
    EXPECT_EQ(*ksl_errno(), ose::BSD_EBADF);
    tell(b, a);
    take(kTaken);
    EXPECT_EQ(read, "queued");
    char buffer[8] = {};
    EXPECT_EQ(ksl_recv(c, buffer, sizeof buffer, 0), 6);
    EXPECT_EQ(std::string(buffer, 6), "answer");
    EXPECT_EQ(ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0), 0) << "the listener's";
    EXPECT_EQ(ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0), a) << "its number is free again";
  });
}

TEST_F(KslHandover, AFailedHandOverLeavesTheSocketWithItsGiver) {
  run_service([&] {
    const std::pair<int, int> pair = local_pair();
    const int c = pair.first, a = pair.second;
    // The taker's descriptor of that number is taken.
    const ose::PROCESS b = application([&] {
      for (int i = 0; i <= a; ++i) ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
    });
    EXPECT_EQ(hand_over(a + 7, b), -1) << "not the giver's";
    EXPECT_EQ(*ksl_errno(), ose::BSD_EBADF);
    EXPECT_EQ(hand_over(a, b), -1);
    EXPECT_EQ(*ksl_errno(), ose::BSD_EMFILE);
    ASSERT_EQ(ksl_write(c, "still", 5), 5);
    char buffer[8] = {};
    EXPECT_EQ(ksl_recv(a, buffer, sizeof buffer, 0), 5) << "the giver's under its number";
    EXPECT_EQ(hand_over(a, ose::current_process()), 0) << "to itself: it stays";
    EXPECT_EQ(ksl_send(a, "x", 1, 0), 1);
  });
}

// A taking request from elsewhere than a proxy's hand-over: 9, to whoever
// sent it.
TEST_F(KslHandover, AForgedHandOverIsRefused) {
  run_service([&] {
    const ose::PROCESS b = application([] { ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0); });
    const ose::PROCESS proxy_b = pid_of(proxy_name(b));
    Raw r(KSL_SETSOCKOPT, 0x48 + 4);
    r.arg(0, 3).arg(1, BSD_SOL_SOCKET).arg(2, SO_HANDOVER).point(3, 0x44).arg(4, 4);
    std::memcpy(r.bytes(0x44), &proxy_b, 4);
    ose::put32(r.bytes(KSL_ERRNO), 0, 0x20001234);  // what the kit would have taken for a socket
    ose::SIGNAL* reply = r.exchange(proxy_b, 5000, pid_of("kslSock:0.0"));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(result_of(reply), -1);
    EXPECT_EQ(error_of(reply), ose::BSD_EBADF);
    ose::free_buf(&reply);
  });
}

// The tokens behind a hand-over, on the stack's records of two proxies: for
// the taker and the application named only, once.
TEST_F(KslHandover, ATokenServesItsTakerOnce) {
  run_service([&] {
    const ose::PROCESS self = ose::current_process();
    bsdsocket::BsdProc* records[2] = {};
    for (auto*& p : records) {
      spawn(
          "record", 16,
          [&p, self] {
            p = static_cast<bsdsocket::BsdProc*>(bsdsocket::bsdmalloc(sizeof(bsdsocket::BsdProc)));
            p->app_pid = self;
            EXPECT_TRUE(bsdsocket::proc0_init(p));
            send_new(kTaken, self);
            ose::receive(ose::kAnySignal);
          },
          block_);
      take(kTaken);
    }
    bsdsocket::BsdProc *giver = records[0], *receiver = records[1];
    ASSERT_EQ(bsdsocket::bsd_socket(giver, BSD_AF_INET, BSD_SOCK_DGRAM, 0), 0);
    const int s = giver->result;
    uint32_t token = 0;
    ASSERT_EQ(bsdsocket::bsd_handover_give(giver, s, receiver->pid, self, &token), 0);
    EXPECT_NE(token, 0u);
    EXPECT_EQ(bsdsocket::bsd_file(giver, s), nullptr) << "reserved while it travels";
    EXPECT_EQ(bsdsocket::bsd_handover_give(giver, s, receiver->pid, self, &token), ose::BSD_EBADF);
    EXPECT_EQ(bsdsocket::bsd_handover_take(receiver, token + 1, s, self), ose::BSD_EBADF);
    EXPECT_EQ(bsdsocket::bsd_handover_take(giver, token, s, self), ose::BSD_EBADF) << "not its taker";
    EXPECT_EQ(bsdsocket::bsd_handover_take(receiver, token, s, self + 1), ose::BSD_EBADF) << "not its application";
    EXPECT_EQ(bsdsocket::bsd_handover_take(receiver, token, s, self), 0);
    EXPECT_NE(bsdsocket::bsd_file(receiver, s), nullptr);
    EXPECT_EQ(bsdsocket::bsd_file(giver, s), nullptr);
    EXPECT_EQ(bsdsocket::bsd_handover_take(receiver, token, s, self), ose::BSD_EBADF) << "spent";
    EXPECT_EQ(bsdsocket::bsd_file(receiver, s)->uid, giver->pid) << "its user id stays its creator's";
  });
}

}  // namespace
}  // namespace kosInet::test
