// Error handlers, the assertion handler and the OS heap.

#include "ose/test_kernel.h"
#include "ose/arena.h"

namespace ose::test {
namespace {

// One handler call as it was received. The records and the two answers below are globals because
// the handlers are plain functions and cannot capture a test's variables.
struct Seen {
  const char* who;
  bool user_called;
  OSERRCODE code;
  OSERRCODE extra;
};
std::vector<Seen> g_seen;
bool g_process_handles = false;
bool g_block_handles = false;

// The return value steers the chain: nonzero means handled and stops it, zero passes the error on
// to the block's handler and then to the default.
OSADDRESS process_handler(bool user_called, OSERRCODE code, OSERRCODE extra) {
  g_seen.push_back({"process", user_called, code, extra});
  return g_process_handles;
}

OSADDRESS block_handler(bool user_called, OSERRCODE code, OSERRCODE extra) {
  g_seen.push_back({"block", user_called, code, extra});
  return g_block_handles;
}

TEST(Errors, ProcessHandlerThenBlockHandlerThenDefault) {
  struct Case {
    bool process_handles, block_handles;
    OSERRCODE code;
    std::vector<std::string> called;
    bool survives;
  };
  // The codes 0x1 and 0x80000001 differ in the top bit alone, and that decides the outcome when
  // nobody handles the error: the first lets the process continue, the second ends it. A block
  // handler that answers true saves the process even then.
  const Case cases[] = {
      {true, false, 0x1, {"process"}, true},
      {false, true, 0x1, {"process", "block"}, true},
      {false, false, 0x1, {"process", "block"}, true},  // not fatal: the default only reports
      {false, false, 0x80000001, {"process", "block"}, false},
      {false, true, 0x80000001, {"process", "block"}, true},
      {false, false, 0x5300000, {"process", "block"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    in_kernel([&] {
      g_seen.clear();
      g_process_handles = c.process_handles;
      g_block_handles = c.block_handles;
      // The failing process gets a block of its own, so the block handler is not shared with the
      // test process.
      PROCESS blk = create_block("blk", 0, false, 0, false);
      create_error_handler(blk, block_handler, 4096);
      bool after = false;
      PROCESS p = create_process(
          OS_PRI_PROC, "failing",
          [&] {
            create_error_handler(current_process(), process_handler, 1000);
            error2(c.code, 0xE);
            after = true;
          },
          0, 20, 0, blk, nullptr, 0, 0);
      // The attach signal arrives when the process is gone, whether it ran to its end or was ended
      // by the error, so one wait covers both outcomes and "after" tells them apart.
      attach(nullptr, p);
      start(p);
      take(OS_ATTACH_SIG);
      std::vector<std::string> called;
      for (const Seen& s : g_seen) {
        called.push_back(s.who);
        EXPECT_TRUE(s.user_called);
        EXPECT_EQ(s.code, c.code);
        EXPECT_EQ(s.extra, 0xEu);
      }
      EXPECT_EQ(called, c.called);
      EXPECT_EQ(after, c.survives);
    });
  }
}

TEST(Errors, TheKernelsOwnErrorsAreNotUserCalled) {
  EXPECT_EQ(run(virtual_config(), "test",
                [] {
                  g_seen.clear();
                  g_process_handles = true;
                  create_error_handler(current_process(), process_handler, 0);
                  SIGNAL* big = alloc(1u << 20, 1);  // above the largest class: handled, tried once more, then fatal
                  (void)big;
                  ADD_FAILURE() << "not reached";
                }),
            kFirstFaulted);
  // The handler claims the error, the allocation is tried again and fails again, yet the handler
  // was called a single time.
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_FALSE(g_seen[0].user_called);
  EXPECT_EQ(g_seen[0].code, OSE_ETOO_LARGE);
}

std::vector<uintptr_t> g_handler_frames;
OSADDRESS note_frame(bool, OSERRCODE, OSERRCODE) {
  int local;
  // The address is kept as a number for comparison alone; the local it came from is gone once the
  // handler returns.
  g_handler_frames.push_back(reinterpret_cast<uintptr_t>(&local));
  return 1;
}

TEST(Errors, AHandlerRunsOnAStackOfItsOwn) {
  in_kernel([] {
    g_handler_frames.clear();
    create_error_handler(current_process(), note_frame, 8192);
    int here;
    error(1);
    // Must hold before element 0 is read below.
    ASSERT_EQ(g_handler_frames.size(), 1u);
    uintptr_t mine = reinterpret_cast<uintptr_t>(&here);
    uintptr_t theirs = g_handler_frames[0];
    // Measured in either direction, since nothing fixes which stack lies higher. 64 KiB is far
    // more than the 8192 bytes requested for the handler, so two frames on one stack would not be
    // expected to lie so far apart.
    EXPECT_GT(mine > theirs ? mine - theirs : theirs - mine, 64u * 1024) << "not on the process's stack";
  });
}

OSADDRESS blocking_handler(bool, OSERRCODE, OSERRCODE) {
  delay(5);  // a kernel call from a handler, on the handler's stack
  return 1;
}

TEST(Errors, AHandlerMayWait) {
  in_kernel([] {
    create_error_handler(current_process(), blocking_handler, 0);
    OSTICK t0 = get_ticks();
    error(1);
    // The five ticks of the handler's delay count as time spent inside error(): the process
    // continues only after its handler has returned.
    EXPECT_EQ(get_ticks() - t0, 5u);
  });
}

TEST(Errors, TheAssertionHandlerEndsTheProcessNotTheModule) {
  in_kernel([] {
    bool after = false;
    PROCESS p = spawn("asserting", 20, [&] {
      assertion_failed("x == 1", "file.cpp", 42);
      after = true;
    });
    attach(nullptr, p);
    // The sender of the attach signal is the dead process, and the test process still runs to
    // receive it.
    EXPECT_EQ(take(OS_ATTACH_SIG), p);
    EXPECT_FALSE(after);
  });
}

// The OS heap is exhausted: the handler gives it a region of the size the
// error's record asks for.
std::vector<uint32_t> g_asked;
OSADDRESS extend_heap(bool user_called, OSERRCODE code, OSERRCODE extra) {
  // Returning 0 for other errors leaves them to the next handler instead of claiming something
  // this one did not repair.
  if (code != OSE_ENO_KERN_SPACE || user_called) return 0;
  // The extra word is the address of a record in the module's memory, and the wanted size lies at
  // offset 0x28 in it.
  uint32_t bytes = get32(fromWord32(extra), 0x28);
  g_asked.push_back(bytes);
  // Rounds up to whole pages of 4096: a request for 1000 gives 5095 with the low twelve bits
  // cleared, which is 4096.
  size_t pages = (bytes + 4095) & ~size_t{4095};
  os_heap_extend(arena::alloc_pages(pages), pages);
  return 1;
}

TEST(Errors, AnExhaustedOsHeapAsksTheHandlersForMore) {
  in_kernel([] {
    g_asked.clear();
    void* got = nullptr;
    // Both made before the limit: the stacks of a process and of a handler
    // come from the OS heap too.
    PROCESS unhandled = create_process(
        OS_PRI_PROC, "unhandled", [&] { got = os_heap_alloc(100); }, 0, 10, 0, 0, nullptr, 0, 0);
    create_error_handler(current_process(), extend_heap, 0);
    os_heap_set_limit(0);
    start(unhandled);
    // Relies on the process, created with priority 10, having run to its end before start returns.
    EXPECT_EQ(get_ptype(unhandled), OS_ZOOMBIE) << "a fatal error that no handler handles";
    EXPECT_EQ(got, nullptr);

    os_heap_set_limit(0);  // what its end gave back is not there either
    void* p = os_heap_alloc(1000);
    EXPECT_NE(p, nullptr);
    // The handler was asked once, for exactly the bytes of the call, and the retry then found room
    // in the new region.
    EXPECT_EQ(g_asked, (std::vector<uint32_t>{1000}));
    os_heap_free(p);
  });
}

}  // namespace
}  // namespace ose::test
