// POSIX-style signals: delivery and pending signals, masks, actions,
// acknowledgements and their senders' deaths, and refused arguments.
#include "utils/unixSignal/unixSignal.h"

#include <functional>
#include <utility>
#include <vector>

#include "dispatch_loop.h"
#include "ose/test_kernel.h"
#include "utils/dispatch.h"

namespace utils::test {

using namespace ose::test;
namespace {

// Drives the signal emulation inside test kernel processes and compares what was handled,
// acknowledged or refused. Most tests build a Posix, send signals to their own process and pump
// the dispatcher; a sent signal has no effect until that pump, while enabling a pending one runs
// its handler within the enabling call. Handlers and the error handler append to two global
// vectors, which the Posix constructor clears. Peer processes stand in for other senders and
// record the acknowledgements they get back.
constexpr int kSigIo = 23;

std::vector<int> g_handled;
// Appends instead of counting, so comparing the vector checks the order of deliveries as well as
// their number.
void handler(int n) { g_handled.push_back(n); }

std::vector<ose::OSERRCODE> g_errors;
// Records the code and returns, so the call that reported the error goes on to its own -1 result.
ose::OSADDRESS keep_error(bool, ose::OSERRCODE code, ose::OSERRCODE) {
  g_errors.push_back(code);
  return 1;
}

// The calling process with a dispatcher and its signal record; `pump` runs
// its receive loop over what is queued.
struct Posix {
  // The vectors outlive a test, so they are emptied first. The error handler is in place before
  // the two init calls, so that errors they report are recorded too.
  Posix() {
    g_handled.clear();
    g_errors.clear();
    ose::create_error_handler(ose::current_process(), keep_error, 0);
    EXPECT_EQ(dispatch_Init(&d), DISPATCH_DONE);
    EXPECT_EQ(sig_Init(d), 0);
  }
  // A local action is enough because sigaction stores a copy. Installing does not enable the
  // signal: until a test does so, an arrival only becomes pending.
  void install(int n, sig_handler h = handler) {
    sig_action action{h, {}, 0};
    EXPECT_EQ(sigaction(n, &action, nullptr), 0);
  }
  void pump() { loadmod::test::dispatch_pending(d); }
  // Signal n is bit n - 1: for 23 that is bit 22 of word 0, 0x00400000.
  static sig_set only(int n) {
    sig_set s{};
    s.bits[(n - 1) / 32] = 1u << ((n - 1) % 32);
    return s;
  }
  Dispatcher* d = nullptr;
};

using Handled = std::vector<int>;

TEST(UnixSignal, ASignalArrivingWhileBlockedIsDeliveredOnceAtUnblock) {
  in_kernel([] {
    Posix p;
    p.install(kSigIo);
    sig_set io = Posix::only(kSigIo), pending{};
    ASSERT_EQ(sigprocmask(SIG_BLOCK_SET, &io, nullptr), 0);
    ASSERT_EQ(kill(ose::current_process(), kSigIo), 0);
    // Pending is one bit per signal, so this second arrival sets a bit that is already set and
    // leaves no trace.
    ASSERT_EQ(kill(ose::current_process(), kSigIo), 0);
    p.pump();
    EXPECT_EQ(g_handled, Handled{});
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, kSigIo), 1);
    // Enabling finds the pending bit and calls the delivery directly, so the handler has run
    // before sigprocmask returns and no pump is needed.
    ASSERT_EQ(sigprocmask(SIG_UNBLOCK_SET, &io, nullptr), 0);
    EXPECT_EQ(g_handled, Handled{kSigIo}) << "delivered in the unblock itself";
    p.pump();
    EXPECT_EQ(g_handled, Handled{kSigIo}) << "the second arrival queued no second delivery";
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, kSigIo), 0);
  });
}

TEST(UnixSignal, TheEnabledSetDecidesBetweenDeliveryAndPending) {
  in_kernel([] {
    Posix p;
    p.install(5);
    p.install(6);
    sig_set mine{};
    kill(ose::current_process(), 5);
    p.pump();
    EXPECT_EQ(g_handled, Handled{}) << "sig_Init enables nothing";
    // Changes two sets: the bit in mine and the enabled set of the process. The second is what
    // releases the pending 5.
    ASSERT_EQ(sigaddset(&mine, 5), 0);
    EXPECT_EQ(g_handled, Handled{5}) << "enabling a pending signal delivers it at once";
    kill(ose::current_process(), 5);
    p.pump();
    EXPECT_EQ(g_handled, (Handled{5, 5})) << "an enabled signal runs its action on arrival";
    ASSERT_EQ(sigdelset(&mine, 5), 0);
    EXPECT_EQ(sigismember(&mine, 5), 0);
    kill(ose::current_process(), 5);
    p.pump();
    EXPECT_EQ(g_handled, (Handled{5, 5}));

    // sigfillset enables every signal; sigemptyset disables them all again.
    sig_set all{};
    ASSERT_EQ(sigfillset(&all), 0);
    EXPECT_EQ(g_handled, (Handled{5, 5, 5})) << "the pending 5 left";
    // Signals 1 to 31 take bits 0 to 30; bit 31 stays clear.
    EXPECT_EQ(all.bits[0], 0x7FFFFFFFu);
    sig_set blocked{};
    // Without a new set the call only reads the state, though how must still be one of the three
    // valid values.
    sigprocmask(SIG_BLOCK_SET, nullptr, &blocked);
    EXPECT_EQ(blocked.bits[0], 0u) << "the old set is the complement of the enabled set";
    ASSERT_EQ(sigemptyset(&all), 0);
    EXPECT_EQ(all.bits[0], 0u);
    sigprocmask(SIG_BLOCK_SET, nullptr, &blocked);
    EXPECT_EQ(blocked.bits[0], 0x7FFFFFFFu);
  });
}

TEST(UnixSignal, ProcMaskBlocksUnblocksAndSetsTheMask) {
  in_kernel([] {
    Posix p;
    for (int n : {3, 4, 7}) p.install(n);
    sig_set s{};
    sigaddset(&s, 3);
    sigaddset(&s, 4);  // 3 and 4 enabled
    sig_set mask = Posix::only(4), old{};
    // Sets the whole state, not just the listed signal: 4 is disabled, 3 stays enabled, and 7,
    // which was never enabled, becomes so.
    ASSERT_EQ(sigprocmask(SIG_SET_MASK, &mask, &old), 0);
    // Signals 3 and 4 are bits 2 and 3, together 0xC. The old set is taken before the change, so
    // it lacks just these two and reads 0x7FFFFFF3.
    EXPECT_EQ(old.bits[0], 0x7FFFFFFFu & ~0xCu);
    for (int n : {3, 4, 7}) kill(ose::current_process(), n);
    p.pump();
    EXPECT_EQ(g_handled, (Handled{3, 7})) << "only 4 is blocked by the mask";
    g_handled.clear();
    sig_set seven = Posix::only(7);
    ASSERT_EQ(sigprocmask(SIG_BLOCK_SET, &seven, &old), 0);
    // Only 4 was blocked before this call (bit 3, 0x8); the 7 it blocks itself does not show yet.
    EXPECT_EQ(old.bits[0], 0x8u);
    kill(ose::current_process(), 7);
    p.pump();
    ASSERT_EQ(sigprocmask(SIG_UNBLOCK_SET, &mask, nullptr), 0);
    EXPECT_EQ(g_handled, (Handled{4})) << "unblocking 4 leaves 7 pending";

    EXPECT_EQ(sigprocmask(0, &mask, &old), -1);
    EXPECT_EQ(sigprocmask(4, &mask, &old), -1);
    EXPECT_EQ(sigsuspend(&mask), -1);
    int n = 0;
    EXPECT_EQ(sigwait(&mask, &n), -1);
    // One error for each of the four refused calls above, and none from any earlier call in this
    // test.
    EXPECT_EQ(g_errors, (std::vector<ose::OSERRCODE>(4, SIG_ENOT_SUPPORTED)));
  });
}

TEST(UnixSignal, ActionsAreReplacedIgnoredAndKeptAcrossInit) {
  in_kernel([] {
    Posix p;
    sig_set s{};
    sigaddset(&s, 9);
    sig_action first{handler, Posix::only(2), 0x55}, old{};
    ASSERT_EQ(sigaction(9, &first, nullptr), 0);
    sig_action ignore{SIGACT_IGNORE, {}, 0};
    // The ignore handler frees the stored action and leaves the slot empty, after copying the old
    // one out.
    ASSERT_EQ(sigaction(9, &ignore, &old), 0);
    EXPECT_EQ(old.handler, &handler);
    EXPECT_EQ(old.mask.bits[0], 2u);
    EXPECT_EQ(old.flags, 0x55u);
    kill(ose::current_process(), 9);
    p.pump();
    EXPECT_EQ(g_handled, Handled{}) << "the ignore handler removed the action";

    sig_action none{SIGACT_DEFAULT, Posix::only(3), 7};
    old = {};
    // The slot is empty here, so old stays as cleared. The default handler then fills it with a
    // zeroed action, which the next call finds and copies out.
    ASSERT_EQ(sigaction(9, &none, &old), 0);
    EXPECT_EQ(old.handler, nullptr) << "nothing was installed to copy";
    ASSERT_EQ(sigaction(9, &first, &old), 0);
    EXPECT_EQ(old.flags, 0u) << "the default action keeps none of the caller's bytes";
    // Refused before the stored action is touched, so first stays installed for the end of the
    // test.
    EXPECT_EQ(sigaction(9, nullptr, &old), -1);

    // A second sig_Init keeps the actions and clears pending and enabled.
    sig_set blocked{};
    // Signal 10 is not enabled, so it turns pending and gives the second sig_Init something to
    // clear.
    kill(ose::current_process(), 10);
    p.pump();
    ASSERT_EQ(sig_Init(p.d), 0);
    sigpending(&s);
    EXPECT_EQ(s.bits[0], 0u);
    sigprocmask(SIG_BLOCK_SET, nullptr, &blocked);
    EXPECT_EQ(blocked.bits[0], 0x7FFFFFFFu);
    sigaddset(&s, 9);
    kill(ose::current_process(), 9);
    p.pump();
    EXPECT_EQ(g_handled, Handled{9});
  });
}

// A peer that sends POSIX signals and collects what comes back.
struct Peer {
  explicit Peer(ose::PROCESS target) : target(target) {}
  // Runs `body` in a new process with its own signal record.
  ose::PROCESS run(std::function<void(Peer&)> body) {
    // The process captures this and writes to returned, so the Peer must outlive its use by the
    // process. Several runs of one Peer share that vector.
    return spawn("peer", 15, [this, body = std::move(body)] {
      Dispatcher* d = nullptr;
      dispatch_Init(&d);
      sig_Init(d);
      body(*this);
      for (;;) {
        // Receives directly instead of through the dispatcher, so a returned signal is recorded
        // here and not delivered as a new one.
        ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
        returned.push_back(int(ose::get32(sig, 0) - SIG_POSIX_BASE));
        ose::free_buf(&sig);
      }
    });
  }
  ose::PROCESS target;
  std::vector<int> returned;
};

TEST(UnixSignal, AcknowledgementsGoBackToTheirSender) {
  in_kernel([] {
    Posix p;
    p.install(kSigIo);
    sig_set s{};
    sigaddset(&s, kSigIo);
    Peer peer(ose::current_process());
    // The target was stored beforehand because current_process() inside the body would name the
    // peer itself.
    peer.run([](Peer& me) { sigsend(me.target, kSigIo, 0, true); });
    p.pump();
    // Gives the peer a chance to receive the returned signal before its vector is read.
    ose::delay(1);
    EXPECT_EQ(g_handled, Handled{kSigIo});
    EXPECT_EQ(peer.returned, Handled{kSigIo}) << "an enabled signal goes back at once";
  });
}

TEST(UnixSignal, APendingSignalIsAcknowledgedToTheFirstAskerUntilItDies) {
  in_kernel([] {
    Posix p;
    p.install(kSigIo);
    sig_set io = Posix::only(kSigIo);
    Peer first(ose::current_process()), second(ose::current_process());
    auto ask = [](Peer& me) { sigsend(me.target, kSigIo, 0, true); };
    // Blocks first, so the request of the new process becomes pending and the asker can be
    // remembered, unless one already is.
    auto round = [&](Peer& asker) {
      sigprocmask(SIG_BLOCK_SET, &io, nullptr);
      asker.run(ask);
      p.pump();
    };
    auto unblock = [&] {
      sigprocmask(SIG_UNBLOCK_SET, &io, nullptr);
      ose::delay(1);
    };
    // Keeps the process number, since the death of exactly this process must later clear the
    // memory.
    ose::PROCESS remembered = first.run(ask);
    second.run(ask);
    p.pump();
    unblock();
    EXPECT_EQ(first.returned, Handled{kSigIo});
    EXPECT_EQ(second.returned, Handled{}) << "one pending signal, one acknowledgement";

    // The first asker stays remembered, and a forged death notice changes
    // nothing.
    round(second);
    ose::SIGNAL* forged = ose::alloc(8, SIG_POSIX_SENDER_DIED);
    ose::put32(forged, 4, kSigIo);
    // The notice comes from the test process, not from the remembered asker, and the sender
    // comparison turns it down.
    ose::send(&forged, ose::current_process());
    p.pump();
    unblock();
    EXPECT_EQ(first.returned, (Handled{kSigIo, kSigIo}));
    EXPECT_EQ(second.returned, Handled{});

    // Its death clears it: the next asker is remembered.
    ose::kill_proc(remembered);
    // The attach on the dead process has queued its notice; the pump must handle it before the
    // next round, or second would again not be remembered.
    p.pump();
    round(second);
    unblock();
    EXPECT_EQ(second.returned, Handled{kSigIo});
    EXPECT_EQ(g_handled, (Handled{kSigIo, kSigIo, kSigIo}));
  });
}

TEST(UnixSignal, AShortSignalIsDeliveredWithoutAcknowledgement) {
  in_kernel([] {
    Posix p;
    p.install(kSigIo);
    sig_set s{};
    sigaddset(&s, kSigIo);
    // Four bytes hold the signal number alone. The delivery checks the size before it reads the
    // acknowledge byte at offset 4.
    send_new(SIG_POSIX_BASE + kSigIo, ose::current_process(), 4);
    p.pump();
    EXPECT_EQ(g_handled, Handled{kSigIo});
  });
}

TEST(UnixSignal, AnAcknowledgementAskedOfItselfEndsAtDelivery) {
  in_kernel([] {
    Posix p;
    p.install(kSigIo);
    sig_set io = Posix::only(kSigIo);
    sigprocmask(SIG_BLOCK_SET, &io, nullptr);
    // A process is never remembered as its own asker, so the delivery at unblock carries no
    // acknowledge request and the signal is freed.
    ASSERT_EQ(sigsend(ose::current_process(), kSigIo, 0, true), 0);
    p.pump();
    sigprocmask(SIG_UNBLOCK_SET, &io, nullptr);
    p.pump();
    EXPECT_EQ(g_handled, Handled{kSigIo}) << "it must not come back to be delivered again";
    // A zero timeout only looks at the queue: nothing was sent back.
    EXPECT_EQ(ose::receive_w_tmo(0, ose::kAnySignal), nullptr);
  });
}

TEST(UnixSignal, NumbersOutsideOneToThirtyOneAreRefused) {
  in_kernel([] {
    Posix p;
    sig_set s{};
    sig_action action{handler, {}, 0};
    const std::function<int(int)> calls[] = {
        [&](int n) { return sigaction(n, &action, nullptr); },
        [&](int n) { return sigaddset(&s, n); },
        [&](int n) { return sigdelset(&s, n); },
        [&](int n) { return sigismember(&s, n); },
        [&](int n) { return sigsend(ose::current_process(), n, 0, false); },
        [&](int n) { return kill(ose::current_process(), n); },
    };
    // 0 and 32 are the nearest numbers outside the range, and -1 stands for negative ones.
    for (int n : {0, 32, -1}) {
      for (size_t i = 0; i < std::size(calls); ++i) EXPECT_EQ(calls[i](n), -1) << "call " << i << " n " << n;
    }
    EXPECT_EQ(s.bits[0] | s.bits[1], 0u);
    p.pump();
  });
}

TEST(UnixSignal, AProcessWithoutARecordHasOnlySetMembership) {
  in_kernel([] {
    sig_set s{};
    sig_action action{handler, {}, 0};
    EXPECT_EQ(siggethandle(), 0xFFFFFFFFu);
    EXPECT_EQ(sigaction(3, &action, nullptr), -1);
    // Fails for want of a record, yet sets the bit in s first, as the next line shows.
    EXPECT_EQ(sigaddset(&s, 3), -1);
    EXPECT_EQ(sigismember(&s, 3), 1) << "the given set changes all the same";
    EXPECT_EQ(sigdelset(&s, 3), -1);
    EXPECT_EQ(sigpending(&s), -1);
    EXPECT_EQ(sigprocmask(SIG_BLOCK_SET, &s, nullptr), -1);
    EXPECT_EQ(kill(ose::current_process(), 3), 0) << "a sender needs no record";
    ose::SIGNAL* sent = ose::receive_w_tmo(0, ose::test::Sel{SIG_POSIX_BASE + 3});
    ASSERT_NE(sent, nullptr);
    ose::free_buf(&sent);
    // Gives 0 even here, because it ignores the -1 that sigdelset returns for each signal.
    EXPECT_EQ(sigemptyset(&s), 0);
    Dispatcher* d = nullptr;
    dispatch_Init(&d);
    sig_Init(d);
    EXPECT_NE(siggethandle(), 0xFFFFFFFFu);
  });
}

}  // namespace
}  // namespace utils::test
