// Hunts and attaches.

#include "ose/test_kernel.h"

namespace ose::test {
namespace {

TEST(Hunt, NowOrByItsSignalWhenTheNameAppears) {
  in_kernel([] {
    PROCESS pid = 0;
    EXPECT_FALSE(hunt("later", 0, &pid, nullptr));
    EXPECT_EQ(pid, 0u);

    SIGNAL* sig = alloc(40, 0x300);
    // The mark fills the last four of the 40 bytes, so finding it later shows that the hunt hands
    // back the hunter's own signal with its contents whole.
    put32(sig, 36, 0xFEED);
    EXPECT_FALSE(hunt("later", 0, nullptr, &sig));
    EXPECT_EQ(sig, nullptr) << "relinquished";
    // A time-out of 0 only looks into the queue: nothing may have fired while the name is missing.
    EXPECT_EQ(receive_w_tmo(0, kAnySignal), nullptr);

    PROCESS later = spawn("later", 20, [] { receive(kAnySignal); });
    SIGNAL* found = receive_w_tmo(0, kAnySignal);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(number_of(found), 0x300u);
    EXPECT_EQ(sigsize(&found), 40u);
    EXPECT_EQ(get32(found, 36), 0xFEEDu);
    // The signal carries the found process as its sender, which is how a hunter that passed no pid
    // learns the id.
    EXPECT_EQ(sender(&found), later);

    spawn("later", 20, [] { receive(kAnySignal); });
    EXPECT_EQ(receive_w_tmo(0, kAnySignal), nullptr) << "a hunt fires once";

    EXPECT_TRUE(hunt("later", 0, &pid, nullptr));
    EXPECT_EQ(pid, later) << "the oldest of a name";

    // The hunt signal serves again as an attach signal.
    attach(&found, later);
    kill_proc(later);
    found = receive(kAnySignal);
    EXPECT_EQ(number_of(found), 0x300u);
    EXPECT_EQ(sender(&found), later);
    free_buf(&found);
  });
}

TEST(Hunt, AFoundNameSendsTheSignalAtOnce) {
  in_kernel([] {
    PROCESS there = spawn("there", 20, [] { receive(kAnySignal); });
    SIGNAL* sig = alloc(8, 0x301);
    PROCESS pid = 0;
    // With the name already there, both answers come from one call: the pid is filled in and the
    // signal is queued, with the found process as its sender.
    EXPECT_TRUE(hunt("there", 0, &pid, &sig));
    EXPECT_EQ(pid, there);
    EXPECT_EQ(take(0x301), there);
  });
}

TEST(Hunt, AHuntersDeathFreesItsPendingHunt) {
  in_kernel([] {
    // Priority 10 is more urgent than this process, so the hunt is already pending when the pool
    // is first counted below.
    PROCESS hunter = spawn("hunter", 10, [] {
      SIGNAL* sig = alloc(8, 0x302);
      hunt("nobody", 0, nullptr, &sig);
      receive(kAnySignal);
    });
    std::optional<PoolInfo> before = get_poolcb(get_sig_poolid(current_process()));
    kill_proc(hunter);
    std::optional<PoolInfo> after = get_poolcb(get_sig_poolid(current_process()));
    // The one buffer fewer is the hunt's signal, which the hunter had given away and could no
    // longer free itself.
    EXPECT_EQ(after->buffers_in_use, before->buffers_in_use - 1);
    spawn("nobody", 20, [] {});  // nothing to fire
  });
}

TEST(Hunt, NamesLieWithinTheirCard) {
  KernelConfig config = virtual_config();
  config.system_name = "sys";
  config.card_slot = 3;
  in_kernel(
      [] {
        PROCESS here = spawn("svc", 20, [] { receive(kAnySignal); });
        PROCESS card1 = create_block("card1", 0, false, 0, false);
        set_block_card(card1, 1);
        // It is created but not started, and hunts find it all the same: a name counts from
        // creation.
        PROCESS there = create_process(
            OS_PRI_PROC, "svc", [] { receive(kAnySignal); }, 0, 20, 0, card1, nullptr, 0, 0);
        EXPECT_EQ(get_card(there), 1u);
        EXPECT_EQ(get_card(here), 3u);

        struct Case {
          const char* name;
          PROCESS expected;
        };
        // A bare name is looked up on the caller's card, here 3. A prefix has to be the system
        // name, an underscore and a complete card number: "sys_" lacks the number and "sys_1x" has
        // something after it. Card 2 is well formed but holds no "svc".
        const Case cases[] = {
            {"svc", here},      {"sys_3/svc", here}, {"sys_1/svc", there}, {"sys_2/svc", 0},
            {"other_1/svc", 0}, {"sys_/svc", 0},     {"sys_1x/svc", 0},
        };
        for (const Case& c : cases) {
          PROCESS pid = 0;
          EXPECT_EQ(hunt(c.name, 0, &pid, nullptr), c.expected != 0) << c.name;
          EXPECT_EQ(pid, c.expected) << c.name;
        }

        // A process of card 1 sees the names of card 1, and a hunt there fires
        // only for a name that appears there.
        PROCESS seen = 0;
        PROCESS asker = create_process(
            OS_PRI_PROC, "asker",
            [&] {
              hunt("svc", 0, &seen, nullptr);
              SIGNAL* sig = alloc(4, 0x333);
              hunt("late", 0, nullptr, &sig);
              receive(kAnySignal);
              seen = 0xFFFF;
            },
            0, 10, 0, card1, nullptr, 0, 0);
        // The asker outranks this process, so it has run up to its receive when start returns:
        // seen is set and the hunt for "late" is pending.
        start(asker);
        EXPECT_EQ(seen, there);
        spawn("late", 20, [] { receive(kAnySignal); });  // on card 3
        EXPECT_EQ(seen, there);
        create_process(
            OS_PRI_PROC, "late", [] { receive(kAnySignal); }, 0, 20, 0, card1, nullptr, 0, 0);
        // The asker sets 0xFFFF only after its receive returns, so the value shows that the hunt
        // has fired. Creating "late" was enough; it is not started.
        EXPECT_EQ(seen, 0xFFFFu);
      },
      config);
}

TEST(Attach, DeliveredAtDeathAfterWhatTheDyingSentBefore) {
  in_kernel([] {
    PROCESS me = current_process();
    PROCESS talker = spawn("talker", 20, [&] {
      send_new(0x10, me);
      send_new(0x11, me);
      receive(kAnySignal);
    });
    SIGNAL* own = alloc(20, 0x700);
    put32(own, 16, 12345);
    OSATTREF ref = attach(&own, talker);
    EXPECT_NE(ref, 0u);
    attach(nullptr, talker);  // the default 252
    // The talker is less urgent than this process and needs this pause to send its two signals
    // before it is killed.
    delay(1);
    kill_proc(talker);
    std::vector<SIGSELECT> order;
    for (int i = 0; i < 4; ++i) {
      SIGNAL* sig = receive(kAnySignal);
      order.push_back(number_of(sig));
      if (number_of(sig) == 0x700) {
        EXPECT_EQ(get32(sig, 16), 12345u);
        EXPECT_EQ(sender(&sig), talker);
      }
      free_buf(&sig);
    }
    // What the dying process sent comes first, then the attach signals in the order the attaches
    // were made.
    EXPECT_EQ(order, (std::vector<SIGSELECT>{0x10, 0x11, 0x700, OS_ATTACH_SIG}));
  });
}

TEST(Attach, ToTheDeadComesAtOnce) {
  in_kernel([] {
    PROCESS gone = spawn("gone", 20, [] {});
    // The process ends by returning from its body; the pause lets it do so before the attach.
    delay(1);
    attach(nullptr, gone);
    EXPECT_EQ(take(OS_ATTACH_SIG), gone);
    attach(nullptr, 0x7FFFFFF0);  // never handed out
    EXPECT_EQ(take(OS_ATTACH_SIG), 0x7FFFFFF0u);
  });
}

// The error handler is a plain function and can't capture a test's locals, so the codes gather
// here. A test clears the list before it installs the handler.
std::vector<OSERRCODE> g_errors;
OSADDRESS record(bool, OSERRCODE code, OSERRCODE) {
  g_errors.push_back(code);
  return 1;
}

TEST(Attach, DetachCancelsAndWithdrawsAQueuedSignal) {
  in_kernel([] {
    PROCESS a = spawn("a", 20, [] { receive(kAnySignal); });
    OSATTREF ref = attach(nullptr, a);
    detach(&ref);
    EXPECT_EQ(ref, 0u);
    kill_proc(a);
    EXPECT_EQ(receive_w_tmo(0, kAnySignal), nullptr) << "cancelled";

    PROCESS b = spawn("b", 20, [] { receive(kAnySignal); });
    ref = attach(nullptr, b);
    kill_proc(b);  // the signal waits in the queue now
    detach(&ref);
    EXPECT_EQ(receive_w_tmo(0, kAnySignal), nullptr) << "withdrawn";

    PROCESS c = spawn("c", 20, [] { receive(kAnySignal); });
    ref = attach(nullptr, c);
    kill_proc(c);
    // Receiving the signal uses up the attach. The reference is then too late to cancel anything,
    // and detach reports that through the error handler.
    take(OS_ATTACH_SIG);
    g_errors.clear();
    create_error_handler(current_process(), record, 0);
    detach(&ref);
    EXPECT_EQ(g_errors, (std::vector<OSERRCODE>{OSE_EDETACH_USED}));
  });
}

// A queued attach signal that another process takes over with restore is
// taken as received: the watcher's detach finds it used, and its queue stays
// whole.
TEST(Attach, RestoreOfAQueuedAttachSignalCountsAsReceived) {
  in_kernel([] {
    PROCESS target = spawn("target", 20, [] { receive(kAnySignal); });
    SIGNAL* notice = alloc(8, 0x4711);
    // attach takes over the signal through the address of notice, so the taker needs its own copy
    // of the pointer.
    SIGNAL* handed = notice;
    OSATTREF ref = attach(&notice, target);
    kill_proc(target);  // the notice waits in the queue now
    // This one queues up behind the notice. It has to come out intact at the end, which shows that
    // taking the notice from the front left the rest linked.
    send_new(0x4712, current_process());
    // At priority 10 the taker runs at once, so the notice is restored and freed before the detach
    // below. The detach must then go by its reference and report it used, not reach for the
    // buffer.
    PROCESS taker = spawn("taker", 10, [&] {
      restore(handed);
      free_buf(&handed);
    });
    (void)taker;
    g_errors.clear();
    create_error_handler(current_process(), record, 0);
    detach(&ref);
    EXPECT_EQ(g_errors, (std::vector<OSERRCODE>{OSE_EDETACH_USED}));
    SIGNAL* next = receive_w_tmo(0, kAnySignal);
    ASSERT_NE(next, nullptr) << "the queue is whole";
    EXPECT_EQ(number_of(next), 0x4712u);
    free_buf(&next);
  });
}

TEST(Attach, AWatchersDeathDropsItsAttaches) {
  in_kernel([] {
    PROCESS target = spawn("target", 20, [] { receive(kAnySignal); });
    // More urgent than this process, so its attach is in place before the buffers are counted.
    PROCESS watcher = spawn("watcher", 10, [&] {
      attach(nullptr, target);
      receive(kAnySignal);
    });
    PROCESS pool = get_sig_poolid(current_process());
    uint32_t before = get_poolcb(pool)->buffers_in_use;
    kill_proc(watcher);
    // The attach was made without a signal, yet a buffer was held for it from the start; the
    // watcher's death gives that one back.
    EXPECT_EQ(get_poolcb(pool)->buffers_in_use, before - 1);
    kill_proc(target);  // nobody to tell
  });
}

TEST(Attach, ToABlock) {
  in_kernel([] {
    PROCESS blk = create_block("blk", 0, false, 0, false);
    PROCESS p = create_process(
        OS_PRI_PROC, "in_blk", [] { receive(kAnySignal); }, 0, 20, 0, blk, nullptr, 0, 0);
    start(blk);
    attach(nullptr, p);
    attach(nullptr, blk);
    // Killing the block kills the process inside it too, so both attaches fire, each signal with
    // its own target as sender. The process was attached to first and its signal comes first.
    kill_proc(blk);
    EXPECT_EQ(take(OS_ATTACH_SIG), p);
    EXPECT_EQ(take(OS_ATTACH_SIG), blk);
  });
}

}  // namespace
}  // namespace ose::test
