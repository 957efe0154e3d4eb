// Signals, pools and redirection.

#include <cstring>
#include <functional>
#include <vector>

#include "ose/test_kernel.h"
#include "ose/arena.h"

namespace ose::test {
namespace {

// A pool of its own with the sizes the load modules use, and a block on it.
struct PoolFixture {
  explicit PoolFixture(size_t bytes = 64 * 1024) {
    // The classes ascend but skip 0x200, so a request of 0x300 lands in 0x400. The count passed to
    // create_pool must match this array.
    static const OSBUFSIZE sizes[] = {0x20, 0x40, 0x80, 0x100, 0x400, 0x800, 0x1000, 0x2000};
    memory = arena::alloc_pages(bytes);
    pool = create_pool("test", memory, bytes, sizes, 8, nullptr, 0);
    // Processes created in this block allocate from the fixture's pool, which keeps their buffers
    // apart from those of the test process.
    block = create_block("pooled", 0, false, pool, false);
  }
  // Runs `body` in a process of the block and waits for its end.
  void in_block(std::function<void()> body) {
    PROCESS p = create_process(OS_PRI_PROC, "in_block", std::move(body), 0, 10, 0, block, nullptr, 0, 0);
    // With no signal given, the kernel sends OS_ATTACH_SIG when the process ends, whether it
    // returned or died of an error. Since in_block waits for that, a body may capture the caller's
    // locals by reference.
    attach(nullptr, p);
    start(p);
    take(OS_ATTACH_SIG);
  }
  void* memory;
  PROCESS pool;
  PROCESS block;
};

TEST(Signals, SizeClassesAndRequestedSize) {
  in_kernel([] {
    PoolFixture f;
    f.in_block([] {
      struct Case {
        OSBUFSIZE size, capacity;
      };
      // A size gets the smallest class that holds it: 0x20 still fits the first, 0x21 needs 0x40,
      // and 0x401 passes over 0x400 to 0x800. Size 0 gets a buffer too.
      const Case cases[] = {{0, 0x20}, {4, 0x20}, {0x20, 0x20}, {0x21, 0x40}, {0x401, 0x800}, {0x2000, 0x2000}};
      for (const Case& c : cases) {
        SIGNAL* sig = alloc(c.size, 0x1234);
        EXPECT_EQ(get32(sig, 0), 0x1234u);
        EXPECT_EQ(sigsize(&sig), c.size);
        EXPECT_EQ(sigcapacity(&sig), c.capacity) << c.size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(sig) % 16, 0u);
        EXPECT_TRUE(arena::contains(sig, c.size));
        free_buf(&sig);
        EXPECT_EQ(sig, nullptr);
      }
    });
    std::optional<PoolInfo> info = get_poolcb(f.pool);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->sigsizes.size(), 8u);
    EXPECT_EQ(info->buffers_in_use, 0u);
    EXPECT_EQ(get_sig_poolid(f.block), f.pool);
  });
}

TEST(Signals, SelectionLists) {
  in_kernel([] {
    PROCESS me = current_process();
    struct Row {
      std::vector<SIGSELECT> list;
      SIGSELECT expected;
    };
    // A list starts with its length: 0 admits any signal, a positive length the numbers listed, a
    // negative one all but those listed. The queue's order decides, not the list's: {3, 9, 4, 2}
    // gives 2, since 2 was sent before 4.
    const Row rows[] = {
        {{0}, 1},                          // any: the oldest
        {{1, 3}, 3},                       // one number
        {{3, 9, 4, 2}, 2},                 // the oldest of several
        {{SIGSELECT(-2), 1, 2}, 3},        // all but 1 and 2
        {{SIGSELECT(-4), 1, 2, 3, 4}, 0},  // all but every queued one
        {{1, 7}, 0},                       // none queued
    };
    for (const Row& r : rows) {
      for (SIGSELECT n : {1, 2, 3, 4}) send_new(n, me);
      // A time-out of 0 polls, so a row that matches nothing returns null instead of blocking the
      // test.
      SIGNAL* sig = receive_w_tmo(0, r.list.data());
      if (r.expected) {
        ASSERT_NE(sig, nullptr);
        EXPECT_EQ(number_of(sig), r.expected);
        free_buf(&sig);
      } else {
        EXPECT_EQ(sig, nullptr);
      }
      while (SIGNAL* rest = receive_w_tmo(0, kAnySignal)) free_buf(&rest);
    }
  });
}

// A selective receive that walked a long queue in vain starts counting the
// queue's signals by number; from then on the counts answer whether a
// selection finds anything, so they must follow every signal that enters or
// leaves the queue, and a selection must still take the oldest it admits.
TEST(Signals, ALongQueueAnswersSelectionsByItsCountsInOrderOfReceipt) {
  in_kernel([] {
    PROCESS me = current_process();
    const SIGSELECT only10[] = {1, 0x10}, only20[] = {1, 0x20}, only30[] = {1, 0x30}, only40[] = {1, 0x40};
    const SIGSELECT not10[] = {SIGSELECT(-1), 0x10}, not10twice[] = {SIGSELECT(-2), 0x10, 0x10};
    // The sizes 16 to 55 tell these forty signals of one number apart, which lets later checks see
    // their order.
    for (int i = 0; i < 40; ++i) send_new(0x10, me, 16 + i);
    EXPECT_EQ(receive_w_tmo(0, only20), nullptr) << "the walk that starts the counts";
    // Forty held less forty of number 0x10 leaves none to admit.
    EXPECT_EQ(receive_w_tmo(0, not10), nullptr);

    send_new(0x20, me);  // comes behind the forty
    // Subtracting 0x10 twice would take 80 from the 41 held and miss the match; taken once, 41
    // less 40 leaves the 0x20.
    SIGNAL* sig = receive_w_tmo(0, not10twice);
    ASSERT_NE(sig, nullptr) << "a number excluded twice counts once";
    EXPECT_EQ(number_of(sig), 0x20u);
    free_buf(&sig);
    EXPECT_EQ(receive_w_tmo(0, only20), nullptr) << "received: gone from the counts";

    sig = receive_w_tmo(0, only10);
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(sigsize(&sig), 16u) << "the oldest";
    // The queue's sizes now run 17 to 55 and then 16.
    send(&sig, me);  // sent back: behind the others
    EXPECT_EQ(receive_w_tmo(0, not10), nullptr);

    sig = alloc(12, 0x30);
    OSTMOREF ref = request_tmo(10, &sig);
    // The time-out was due after 10 ticks, so at 20 its signal is already queued and cancel_tmo
    // has to pull it out of the queue, not just stop a timer.
    clock_advance(20);  // fired: in the queue
    SIGNAL* back = cancel_tmo(&ref);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(receive_w_tmo(0, only30), nullptr) << "taken back from the queue";
    send(&back, me);
    sig = receive_w_tmo(0, only30);
    ASSERT_NE(sig, nullptr) << "sent again: counted again";
    free_buf(&sig);

    PROCESS dead = spawn("dead", 20, [] {});
    // Lets the process run to its end, so that both attaches below find it dead.
    delay(1);
    SIGNAL* notice = alloc(4, 0x40);
    OSATTREF attached = attach(&notice, dead);  // dead already: queued at once
    detach(&attached);                          // withdrawn and freed
    EXPECT_EQ(receive_w_tmo(0, only40), nullptr);
    notice = alloc(4, 0x40);
    // This time the notice is not withdrawn, so its count must have gone up again after the detach
    // took it down.
    attach(&notice, dead);
    sig = receive_w_tmo(0, only40);
    ASSERT_NE(sig, nullptr);
    free_buf(&sig);

    std::vector<OSBUFSIZE> sizes;
    while (SIGNAL* rest = receive_w_tmo(0, only10)) {
      sizes.push_back(sigsize(&rest));
      free_buf(&rest);
    }
    ASSERT_EQ(sizes.size(), 40u) << "every one, the one sent back too";
    EXPECT_EQ(sizes.front(), 17u);
    EXPECT_EQ(sizes.back(), 16u) << "the one sent back, last";
    EXPECT_EQ(receive_w_tmo(0, kAnySignal), nullptr);
  });
}

TEST(Signals, ReceiveFromOneSenderAndTimeOuts) {
  in_kernel([] {
    PROCESS me = current_process();
    // Both senders use the same number, so the two signals differ in nothing but who sent them.
    PROCESS a = spawn("a", 20, [&] { send_new(0x10, me); });
    PROCESS b = spawn("b", 20, [&] { send_new(0x10, me); });
    delay(1);
    SIGNAL* sig = receive_from(OS_NO_TIMEOUT, kAnySignal, b);
    EXPECT_EQ(sender(&sig), b);
    free_buf(&sig);
    // The signal from a is still queued here, so null shows that the poll looks at the sender. The
    // next receive then finds that signal undisturbed.
    sig = receive_from(0, kAnySignal, b);
    EXPECT_EQ(sig, nullptr);
    sig = receive_from(10, kAnySignal, a);
    ASSERT_NE(sig, nullptr);
    free_buf(&sig);

    OSTICK t0 = get_ticks();
    EXPECT_EQ(receive_w_tmo(250, kAnySignal), nullptr);
    EXPECT_EQ(get_ticks() - t0, 250u);
  });
}

// The signal that ends a receive with a time-out stops its timer: the
// time-out never ends a later receive.
TEST(Signals, ASignalThatEndsATimedReceiveStopsItsTimer) {
  in_kernel([] {
    PROCESS me = current_process();
    // The sends come at ticks 10 and 300, counted from the start. The first receive's time-out
    // would fall at 100, inside the second receive.
    spawn("sender", 20, [&] {
      delay(10);
      send_new(0x10, me);
      delay(290);
      send_new(0x11, me);
    });
    SIGNAL* sig = receive_w_tmo(100, kAnySignal);
    ASSERT_NE(sig, nullptr);
    free_buf(&sig);
    OSTICK t0 = get_ticks();
    sig = receive(kAnySignal);
    ASSERT_NE(sig, nullptr) << "ended by the first receive's time-out";
    EXPECT_EQ(number_of(sig), 0x11u);
    // The second receive begins at tick 10 and ends at 300; a timer left running would have ended
    // it after 90.
    EXPECT_EQ(get_ticks() - t0, 290u);
    free_buf(&sig);
  });
}

TEST(Signals, SenderAddresseeAndSendInAnotherName) {
  in_kernel([] {
    PROCESS me = current_process();
    // This process just has to stay alive, so that its id can stand as the sender of a signal it
    // did not send.
    PROCESS other = spawn("other", 20, [] { receive(kAnySignal); });
    SIGNAL* sig = alloc(8, 0x55);
    // The test process sends to itself under the other's id, and sender must report the id given,
    // not the process that made the call.
    send_w_s(&sig, other, me);
    sig = receive(kAnySignal);
    EXPECT_EQ(sender(&sig), other);
    EXPECT_EQ(addressee(&sig), me);
    free_buf(&sig);
  });
}

TEST(Signals, ASendToTheDeadFreesTheBuffer) {
  in_kernel([] {
    PoolFixture f;
    PROCESS dead = spawn("dead", 20, [] {});
    delay(1);
    // Allocating from the fixture's pool makes the final count cover just these two buffers.
    f.in_block([&] {
      SIGNAL* sig = alloc(64, 1);
      send(&sig, dead);
      EXPECT_EQ(sig, nullptr);
      SIGNAL* unknown = alloc(64, 1);
      // An id that belongs to no process is treated like a dead one: the buffer goes back to its
      // pool.
      send(&unknown, 0x7FFFFFF0);
    });
    EXPECT_EQ(get_poolcb(f.pool)->buffers_in_use, 0u);
  });
}

TEST(Signals, ResizeInPlaceOrIntoANewBuffer) {
  in_kernel([] {
    PoolFixture f;
    f.in_block([] {
      SIGNAL* sig = alloc(20, 0x77);
      put32(sig, 16, 0xCAFEBABE);
      // A request for 20 bytes gets a buffer of 0x20, so 30 fits in place and 33 does not; the
      // refusal leaves the size at 30.
      EXPECT_TRUE(set_sigsize(&sig, 30));
      EXPECT_EQ(sigsize(&sig), 30u);
      EXPECT_FALSE(set_sigsize(&sig, 33));
      EXPECT_EQ(sigsize(&sig), 30u);

      SIGNAL* same = sig;
      // Shrinking keeps the buffer where it is, so pointers to it stay good.
      EXPECT_EQ(resize(&sig, 12), same);
      // 0x300 exceeds the capacity of 0x20, so the signal moves to a buffer of class 0x400 and sig
      // is changed to point there. The pool's count of 0 at the end shows that the old buffer was
      // freed.
      SIGNAL* bigger = resize(&sig, 0x300);
      EXPECT_EQ(sig, bigger);
      EXPECT_EQ(sigcapacity(&sig), 0x400u);
      EXPECT_EQ(get32(sig, 0), 0x77u);
      free_buf(&sig);
    });
    EXPECT_EQ(get_poolcb(f.pool)->buffers_in_use, 0u);
  });
}

// In sanitizer builds the pool closes the bytes past a signal's size and all
// of a freed buffer: a read there is reported; the bytes a buffer grows by
// in place are open.
TEST(Signals, TheSanitizerSeesPastASignalsSizeAndIntoAFreedBuffer) {
#if !defined(APPLIANCE_SANITIZE)
  GTEST_SKIP() << "a build without the sanitizers";
#else
  auto read = [](SIGNAL* sig, size_t at) {
    // Volatile keeps the compiler from dropping a read whose value is not used.
    volatile uint8_t byte = reinterpret_cast<const uint8_t*>(sig)[at];
    (void)byte;
  };
  struct Case {
    const char* what;
    std::function<void()> body;
  };
  // Byte 10 of a 10-byte signal still lies within its 0x20 buffer, so the sanitizer can report it
  // just because the pool closed the unused tail.
  const Case cases[] = {
      {"one byte past its size", [&] { read(alloc(10, 1), 10); }},
      {"past the end of its class", [&] { read(alloc(0x20, 1), 0x20 + 8); }},
      {"past a size made smaller",
       [&] {
         SIGNAL* sig = alloc(30, 1);
         set_sigsize(&sig, 12);
         read(sig, 12);
       }},
      {"a freed buffer",
       [&] {
         SIGNAL* sig = alloc(16, 1);
         // free_buf sets the caller's pointer to null, so a second copy is needed to read the old
         // address.
         SIGNAL* kept = sig;
         free_buf(&sig);
         read(kept, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(in_kernel(c.body), "use-after-poison");
  }
  in_kernel([&] {
    SIGNAL* sig = alloc(20, 1);
    read(sig, 19);
    // Byte 29 was closed while the size was 20; growing in place must open it, or the read below
    // would be reported.
    ASSERT_TRUE(set_sigsize(&sig, 30));
    read(sig, 29);
    send(&sig, current_process());
    sig = receive(kAnySignal);
    EXPECT_EQ(sigsize(&sig), 30u) << "the end mark checked where the sanitizer does not look";
    free_buf(&sig);
  });
#endif
}

// Records the errors a process's handler sees, and handles them.
std::vector<OSERRCODE> g_errors;
// A result other than 0 tells the kernel that the error is handled. The handler is a plain
// function without captures, so it records in a global that tests clear before they rely on it.
OSADDRESS record_error(bool, OSERRCODE code, OSERRCODE) {
  g_errors.push_back(code);
  return 1;
}

TEST(Signals, FreeingOrSendingWhatOneDoesNotOwnIsRefused) {
  in_kernel([] {
    g_errors.clear();
    SIGNAL* mine = alloc(16, 1);
    // A copy of the pointer, so that mine keeps its value whatever the thief's calls do to theirs.
    SIGNAL* stolen = mine;
    // The recorded errors are read right after spawn without any wait, so the thief has to run to
    // its end before spawn returns. It is started with 10 where processes that may run later get
    // 20.
    PROCESS thief = spawn("thief", 10, [&] {
      create_error_handler(current_process(), record_error, 0);
      free_buf(&stolen);
      send(&stolen, current_process());
      // The address of a local variable is no signal buffer at all, and it is refused with the
      // same error as another's buffer.
      SIGNAL* wild = reinterpret_cast<SIGNAL*>(&stolen);
      free_buf(&wild);
    });
    (void)thief;
    EXPECT_EQ(g_errors, (std::vector<OSERRCODE>{OSE_ENOT_SIG_OWNER, OSE_ENOT_SIG_OWNER, OSE_ENOT_SIG_OWNER}));
    EXPECT_EQ(get32(mine, 0), 1u) << "still the owner's, untouched";
    free_buf(&mine);
  });
}

TEST(Signals, RestoreTakesOverABufferHandedOverByOtherMeans) {
  in_kernel([] {
    SIGNAL* handed = nullptr;
    PROCESS giver = spawn("giver", 10, [&] {
      handed = alloc(16, 0x42);
      // The giver blocks here to stay alive, since the buffers of a process that ends go back to
      // its pool.
      receive(kAnySignal);
    });
    (void)giver;
    // Makes the caller the owner; without it the free below would be refused as a free of
    // another's buffer.
    restore(handed);
    EXPECT_EQ(sigsize(&handed), 16u);
    free_buf(&handed);
  });
}

TEST(Signals, ExhaustionAndOversizeAreFatal) {
  struct Case {
    const char* what;
    OSBUFSIZE size;
    uint32_t inject;
    OSERRCODE expected;
  };
  // 0x2001 is one byte above the largest class, and its inject of 0 leaves the pool working, so
  // the size alone causes the failure.
  const Case cases[] = {
      {"a size above the largest class", 0x2001, 0, OSE_ETOO_LARGE},
      {"an exhausted pool", 16, 1, OSE_ENO_BUFFER_SPACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in_kernel([&] {
      PoolFixture f;
      pool_inject_exhaustion(f.pool, c.inject);
      bool survived = false;
      f.in_block([&] {
        SIGNAL* sig = alloc(c.size, 1);
        // Reached only if alloc returns. Without an error handler the process ends inside alloc
        // and survived stays false.
        survived = sig != nullptr;
      });
      EXPECT_FALSE(survived);

      // With a handler that handles the error, the allocation is tried once more.
      g_errors.clear();
      // One failure is injected: the first try fails, the handler records it and returns 1, and
      // the second try succeeds. Hence one error in the record and a process that lives on.
      pool_inject_exhaustion(f.pool, 1);
      f.in_block([&] {
        create_error_handler(current_process(), record_error, 0);
        SIGNAL* sig = alloc(16, 1);
        survived = sig != nullptr;
        free_buf(&sig);
      });
      EXPECT_TRUE(survived);
      EXPECT_EQ(g_errors, (std::vector<OSERRCODE>{OSE_ENO_BUFFER_SPACE}));
    });
  }
}

// An injection may let some allocations through first; the ones after the
// failures succeed again.
TEST(Signals, InjectedExhaustionCanWaitForTheAllocationsLetThrough) {
  in_kernel([] {
    PoolFixture f(8 * 1024);
    f.in_block([&] {
      const PROCESS pool = get_sig_poolid(current_process());
      // Two allocations pass and then one fails, so the third is refused and the fourth works
      // again.
      pool_inject_exhaustion_after(pool, 2, 1);
      std::vector<bool> had;
      for (int k = 0; k < 4; ++k) {
        SIGNAL* sig = alloc_or_null(0x40, 1);
        had.push_back(sig != nullptr);
        // Freeing at once keeps the small pool from running out by itself, which would blur the
        // injected pattern.
        if (sig) free_buf(&sig);
      }
      EXPECT_EQ(had, (std::vector<bool>{true, true, false, true}));
    });
  });
}

TEST(Signals, AllocOrNullRefusesQuietlyWhenThePoolIsExhausted) {
  in_kernel([] {
    // 8 KiB has room for at most four buffers of 0x800, so the loop below soon drains it.
    PoolFixture f(8 * 1024);
    g_errors.clear();
    bool oversize_survived = false;
    f.in_block([&] {
      create_error_handler(current_process(), record_error, 0);
      SIGNAL* sig = alloc_or_null(0x40, 0x55);
      ASSERT_NE(sig, nullptr);
      EXPECT_EQ(number_of(sig), 0x55u);
      EXPECT_EQ(sigsize(&sig), 0x40u);
      free_buf(&sig);  // the caller owns it

      pool_inject_exhaustion(get_sig_poolid(current_process()), 1);
      // Where alloc would raise OSE_ENO_BUFFER_SPACE, this returns null and the handler is not
      // called.
      EXPECT_EQ(alloc_or_null(0x40, 1), nullptr);
      std::vector<SIGNAL*> held;  // the pool's own memory runs out
      while (SIGNAL* s = alloc_or_null(0x800, 1)) held.push_back(s);
      EXPECT_FALSE(held.empty());
      EXPECT_TRUE(g_errors.empty()) << "a refusal is no error";
      for (SIGNAL* s : held) free_buf(&s);
      EXPECT_NE(alloc_or_null(0x800, 1), nullptr) << "freed buffers serve again";
    });
    // A process of its own, because the error ends it. The handler returns 1 here too, yet a size
    // above the largest class stays fatal.
    f.in_block([&] {
      create_error_handler(current_process(), record_error, 0);
      alloc_or_null(0x2001, 1);  // above the largest class: the error of alloc, fatal
      oversize_survived = true;
    });
    EXPECT_FALSE(oversize_survived);
    EXPECT_EQ(g_errors, (std::vector<OSERRCODE>{OSE_ETOO_LARGE}));
  });
}

TEST(Signals, ThePoolRunsOutOfMemory) {
  in_kernel([] {
    PoolFixture f(8 * 1024);
    int got = 0;
    f.in_block([&] {
      create_error_handler(current_process(), record_error, 0);
      g_errors.clear();
      std::vector<SIGNAL*> held;
      // A hundred buffers of 0x800 need 200 KiB from a pool of 8, so the loop cannot finish. The
      // handler's 1 gains one more try, and when that fails as well the process ends, with a
      // single error recorded.
      for (int i = 0; i < 100; ++i) {
        held.push_back(alloc(0x800, 1));
        ++got;
      }
    });
    EXPECT_LT(got, 100);
    EXPECT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(get_poolcb(f.pool)->buffers_in_use, 0u) << "a dead process's buffers return to its pool";
  });
}

TEST(Signals, AKilledBlocksPoolGoesWithItsLastBuffer) {
  in_kernel([] {
    PoolFixture f;
    PROCESS me = current_process();
    f.in_block([&] {
      SIGNAL* sig = alloc(32, 0x99);
      // The buffer leaves the block with this send, so it outlives the process and the block that
      // made it.
      send(&sig, me);
    });
    // The pool's memory has to stay while the test process holds a buffer from it; receiving and
    // freeing that one lets the pool go.
    kill_proc(f.block);
    EXPECT_TRUE(pool_exists(f.pool)) << "one of its buffers is still out";
    take(0x99);
    EXPECT_FALSE(pool_exists(f.pool));
  });
}

TEST(Signals, BufferInformationOfAPoolWalk) {
  in_kernel([] {
    PoolFixture f;
    PROCESS me = current_process();
    SIGNAL* kept = nullptr;
    f.in_block([&] {
      SIGNAL* a = alloc(16, 0xA);
      SIGNAL* b = alloc(100, 0xB);
      // The walk below must meet one free buffer and one in use, so this one goes back and the
      // other is sent out.
      free_buf(&a);
      send(&b, me);
    });
    kept = receive(Sel{0xB});

    OS_sig_info info;
    // Address 0 starts a walk: it is no buffer itself, hence the status, but next is filled with
    // the first buffer. Following next from there visits the buffers until it is 0.
    EXPECT_EQ(get_sig_info(&info, f.pool, 0), OS_SIG_WILD_OUTSIDE);
    OSADDRESS first = info.next;
    ASSERT_NE(first, 0u);
    EXPECT_EQ(get_sig_info(&info, f.pool, first), OS_SIG_VALID);
    EXPECT_EQ(info.owner, 0u) << "the freed one";
    EXPECT_EQ(info.addressee, f.pool);
    OSADDRESS second = info.next;
    EXPECT_EQ(second, reinterpret_cast<OSADDRESS>(kept));
    EXPECT_EQ(get_sig_info(&info, f.pool, second), OS_SIG_VALID);
    EXPECT_EQ(info.sig_no, 0xBu);
    EXPECT_EQ(info.owner, me);
    EXPECT_EQ(info.sig_size, 100u);
    EXPECT_EQ(info.next, 0u);

    // An address 8 bytes into a buffer lies in the pool's memory but is not where a signal starts,
    // which is told apart from an address outside the pool.
    EXPECT_EQ(get_sig_info(&info, f.pool, second + 8), OS_SIG_WILD_IN_POOL);
    int outside;
    EXPECT_EQ(get_sig_info(&info, f.pool, reinterpret_cast<OSADDRESS>(&outside)), OS_SIG_WILD_OUTSIDE);

    const uint8_t zero[4] = {};
    // The signal is 100 bytes long, so its end mark starts at byte 100. A sanitizer build keeps
    // those bytes closed, so a plain write there would be reported.
    copy_unwatched(reinterpret_cast<uint8_t*>(kept) + 100, zero, 4);  // beyond its size: the end mark
    EXPECT_EQ(get_sig_info(&info, f.pool, second), OS_SIG_BAD_ENDMARK);
    // The end mark is still broken at this point, so the new status shows that damage to the
    // administration block is reported ahead of it.
    std::memset(reinterpret_cast<uint8_t*>(kept) - 48, 0x5A, 4);  // its administration block
    EXPECT_EQ(get_sig_info(&info, f.pool, second), OS_SIG_BAD_ADMIN);
    // The damaged buffer stays out: freeing it now would be refused.
  });
}

TEST(Signals, RedirectionKeepsTheOriginalAddressee) {
  in_kernel([] {
    PROCESS me = current_process();
    PROCESS control = spawn("control", 20, [&] {
      for (;;) {
        SIGNAL* sig = receive(kAnySignal);
        // Puts the addressee it sees into the signal, so the test can check that redirection kept
        // the application's id.
        put32(sig, 4, addressee(&sig));
        send(&sig, me);
      }
    });
    // The first entry holds the table's length, itself included, and a 0 that leaves unlisted
    // numbers with the process they were sent to. The second hands 0x1802 to control.
    const OS_redir_entry table[] = {{2, 0}, {0x1802, control}};
    PROCESS app = create_process(
        OS_PRI_PROC, "app",
        [&] {
          for (;;) {
            SIGNAL* sig = receive(kAnySignal);
            // A mark of its own: had the application received 0x1802 itself, byte 4 would hold
            // this and not its id.
            put32(sig, 4, 0xA99);
            send(&sig, me);
          }
        },
        0, 20, 0, 0, table, 0, 0);
    start(app);
    send_new(0x1802, app);
    SIGNAL* sig = receive(kAnySignal);
    EXPECT_EQ(sender(&sig), control);
    EXPECT_EQ(get32(sig, 4), app) << "redirected, addressed to the application";
    free_buf(&sig);
    // 0x1880 is not in the table, so it reaches the application directly.
    send_new(0x1880, app);
    sig = receive(kAnySignal);
    EXPECT_EQ(sender(&sig), app);
    free_buf(&sig);
  });
}

}  // namespace
}  // namespace ose::test
