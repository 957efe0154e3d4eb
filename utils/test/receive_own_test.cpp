// Waiting for one's own answer: the others' signals come back, behind what
// is still queued, in their senders' names; the time limit holds across them.
#include <vector>

#include "ose/test_kernel.h"
#include "utils/receive_own.h"

namespace utils::test {

using namespace ose::test;
namespace {

TEST(ReceiveOwn, PutsTheOthersSignalsBackInTheirSendersNames) {
  in_kernel([] {
    ose::PROCESS me = ose::current_process();
    ose::PROCESS peer = spawn("peer", 10, [me] {
      for (uint32_t tag : {1, 2, 3}) {
        ose::SIGNAL* sig = ose::alloc(8, 0x4000);
        ose::put32(sig, 4, tag);
        ose::send(&sig, me);
      }
      // Keeps the peer alive while the test checks it as the sender of the signals put back.
      ose::receive(ose::kAnySignal);
    });
    const ose::SIGSELECT selection[] = {1, 0x4000};
    // Signal 1 is passed over, 2 is accepted, and 3 is still queued. Putting 1 back at the end of
    // the queue leaves 3, 1.
    ose::SIGNAL* mine = receive_own(selection, peer, 0, [](ose::SIGNAL* s) { return ose::get32(s, 4) == 2; });
    ASSERT_NE(mine, nullptr);
    ose::free_buf(&mine);
    std::vector<uint32_t> left;
    // A time limit of 0 takes what is queued and ends the loop once nothing is left.
    while (ose::SIGNAL* sig = ose::receive_w_tmo(0, selection)) {
      EXPECT_EQ(ose::sender(&sig), peer);
      left.push_back(ose::get32(sig, 4));
      ose::free_buf(&sig);
    }
    EXPECT_EQ(left, (std::vector<uint32_t>{3, 1})) << "what it passed over goes behind what is still queued";
  });
}

TEST(ReceiveOwn, TheTimeLimitCountsFromTheStart) {
  in_kernel([] {
    ose::PROCESS me = ose::current_process();
    spawn("ticker", 10, [me] {
      for (;;) {
        ose::delay(10);
        send_new(0x4001, me);
      }
    });
    const ose::SIGSELECT selection[] = {1, 0x4001};
    ose::OSTICK start = ose::get_ticks();
    // The predicate refuses each signal, so time alone can end the wait. A limit restarted by
    // every signal would not run out, since the ticker sends one every 10 ms.
    EXPECT_EQ(receive_own(selection, 0, 100, [](ose::SIGNAL*) { return false; }), nullptr);
    EXPECT_GE(ose::get_ticks() - start, 100u);
    EXPECT_LT(ose::get_ticks() - start, 120u) << "not 100 ms after each of the others' signals";
  });
}

}  // namespace
}  // namespace utils::test
