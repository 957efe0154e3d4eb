// The signal dispatcher: handler order and consumption, event ids, walks that
// change the lists, guard words and result codes, and the receive policy.
#include <string>
#include <vector>

#include "ose/test_kernel.h"
#include "loadmod/heap/heap.h"
#include "utils/dispatch.h"

namespace utils::test {

using namespace ose::test;
namespace {

// Every call of a handler, as "tag:number". The user argument carries the
// handler's tag in its upper bits and its result in the low byte.
std::vector<std::string> g_calls;

uint32_t user(uint32_t tag, int result) { return tag << 8 | uint32_t(result & 0xFF); }

int record(ose::SIGNAL* sig, uint32_t u) {
  g_calls.push_back(std::to_string(u >> 8) + ":" + std::to_string(ose::get32(sig, 0)));
  return int(u & 0xFF);
}

// A dispatcher made fresh for each test, inside the kernel.
struct Fixture {
  Fixture() {
    g_calls.clear();
    EXPECT_EQ(dispatch_Init(&d), DISPATCH_DONE);
  }
  ~Fixture() { EXPECT_EQ(dispatch_Cleanup(d), DISPATCH_DONE); }

  uint32_t reg(std::vector<dispatch_map_s> rows, uint32_t u) {
    uint32_t id = 0;
    EXPECT_EQ(dispatch_Register(d, rows.data(), uint32_t(rows.size()), &id, u), DISPATCH_DONE);
    return id;
  }
  // Dispatches a new signal; returns {result, consumed}. Frees what no
  // handler took.
  std::pair<uint32_t, int> offer(uint32_t number, uint32_t event_id = 0) {
    ose::SIGNAL* sig = ose::alloc(16, number);
    ose::put32(sig, 12, event_id);
    uint8_t consumed = 7;
    uint32_t r = dispatch_DispatchSignal(d, sig, &consumed);
    ose::free_buf(&sig);
    return {r, consumed};
  }
  Dispatcher* d = nullptr;
};

using Calls = std::vector<std::string>;

TEST(Dispatch, FiftyRegistrationsDispatchWithoutAllocating) {
  in_kernel([] {
    Fixture f;
    for (uint32_t i = 0; i < 50; ++i) f.reg({{1000 + i, record}}, user(i, i % 2));
    loadmod::heap_inject_exhaustion(1000000);  // any allocation from here on fails
    for (uint32_t i = 0; i < 50; ++i) EXPECT_EQ(f.offer(1000 + i), std::make_pair(DISPATCH_DONE, int(i % 2))) << i;
    EXPECT_EQ(f.offer(999).first, DISPATCH_NO_HANDLER);
    loadmod::heap_inject_exhaustion(0);
    ASSERT_EQ(g_calls.size(), 50u);
    EXPECT_EQ(g_calls[7], "7:1007");
    EXPECT_EQ(g_calls[49], "49:1049");
  });
}

// The first numbers are found through the dispatcher's look-up table, the
// rest (and the number 0) in its map; a number neither holds is unknown
// whichever of them it would have been looked up in.
TEST(Dispatch, ManyNumbersAndTheNumberZeroAreAllFound) {
  in_kernel([] {
    Fixture f;
    constexpr uint32_t kNumbers = 300;
    for (uint32_t i = 0; i < kNumbers; ++i) f.reg({{i * 7, record}}, user(i, 1));
    for (uint32_t i = 0; i < kNumbers; ++i) {
      g_calls.clear();
      ASSERT_EQ(f.offer(i * 7), std::make_pair(DISPATCH_DONE, 1)) << i;
      EXPECT_EQ(g_calls, Calls{std::to_string(i) + ":" + std::to_string(i * 7)});
    }
    for (uint32_t unknown : {1u, 6u, kNumbers * 7u, 0xFFFFFFFFu})
      EXPECT_EQ(f.offer(unknown).first, DISPATCH_NO_HANDLER);
    ose::SIGSELECT* list = nullptr;
    ASSERT_EQ(dispatch_GenerateSigSelectList(f.d, &list), DISPATCH_DONE);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], kNumbers);
    EXPECT_EQ(list[1], 0u);
    EXPECT_EQ(list[kNumbers], (kNumbers - 1) * 7) << "ascending";
    loadmod::free(list);
  });
}

TEST(Dispatch, HandlersInRegistrationOrderUntilOneTakesTheSignal) {
  struct Case {
    int first_result;
    Calls calls;
    int consumed;
  };
  const Case cases[] = {
      {1, {"1:40"}, 1},          // taken: the second never sees it
      {0, {"1:40", "2:40"}, 1},  // passed on
      {2, {"1:40", "2:40"}, 1},  // only exactly 1 takes it
  };
  for (const Case& c : cases) {
    in_kernel([&] {
      Fixture f;
      f.reg({{40, record}}, user(1, c.first_result));
      f.reg({{40, record}}, user(2, 1));
      EXPECT_EQ(f.offer(40), std::make_pair(DISPATCH_DONE, c.consumed));
      EXPECT_EQ(g_calls, c.calls) << c.first_result;
    });
  }
  in_kernel([] {
    Fixture f;
    f.reg({{41, record}, {41, record}}, user(1, 0));
    EXPECT_EQ(f.offer(41), std::make_pair(DISPATCH_DONE, 0)) << "handlers found, none took it";
    EXPECT_EQ(g_calls, (Calls{"1:41", "1:41"})) << "a number twice in one table is offered twice";
  });
}

// A serving loop's step: a signal with handlers is theirs (freed when none
// took it), one without stays the caller's.
TEST(Dispatch, AnOfferedSignalIsTakenOrFreedOrLeftToTheCaller) {
  in_kernel([] {
    Fixture f;
    f.reg({{42, record}}, user(1, 0));
    ose::SIGNAL* sig = ose::alloc(16, 42);
    EXPECT_TRUE(dispatch_Offer(f.d, &sig));
    EXPECT_EQ(sig, nullptr);
    EXPECT_EQ(g_calls, (Calls{"1:42"}));
    sig = ose::alloc(16, 43);
    EXPECT_FALSE(dispatch_Offer(f.d, &sig));
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(ose::get32(sig, 0), 43u);
    ose::free_buf(&sig);
  });
}

TEST(Dispatch, EventSignalsGoToTheirEventIdFirst) {
  in_kernel([] {
    Fixture f;
    f.reg({{DISPATCH_EVENT_SIGNAL, record}}, user(5, 1));
    f.reg({{0x10002, record}}, user(6, 0));
    EXPECT_EQ(f.offer(0x505, 0x10002), std::make_pair(DISPATCH_DONE, 0));
    EXPECT_EQ(g_calls, (Calls{"6:1285"})) << "the id's handlers all passed: 0x505's are not asked";
    g_calls.clear();
    EXPECT_EQ(f.offer(0x505, 0x30001), std::make_pair(DISPATCH_DONE, 1));
    EXPECT_EQ(g_calls, (Calls{"5:1285"})) << "an id without handlers falls back to 0x505";
    // One too short for its id goes by its number, its bytes unread.
    g_calls.clear();
    ose::SIGNAL* sig = ose::alloc(8, 0x505);
    uint8_t consumed = 7;
    EXPECT_EQ(dispatch_DispatchSignal(f.d, sig, &consumed), DISPATCH_DONE);
    ose::free_buf(&sig);
    EXPECT_EQ(g_calls, (Calls{"5:1285"}));
  });
}

TEST(Dispatch, DeregistrationKeepsTheNumbersKnown) {
  in_kernel([] {
    Fixture f;
    uint32_t a = f.reg({{60, record}, {60, record}, {61, record}}, user(1, 0));
    uint32_t b = f.reg({{61, record}}, user(2, 1));
    EXPECT_EQ(dispatch_Deregister(f.d, 999), DISPATCH_DONE) << "an unknown id changes nothing";
    EXPECT_EQ(dispatch_Deregister(f.d, a), DISPATCH_DONE);
    EXPECT_EQ(f.offer(60).first, DISPATCH_NO_HANDLER) << "both entries of the number went";
    EXPECT_EQ(f.offer(61), std::make_pair(DISPATCH_DONE, 1));
    EXPECT_EQ(g_calls, (Calls{"2:61"}));
    dispatch_Deregister(f.d, b);
    ose::SIGSELECT* list = nullptr;
    ASSERT_EQ(dispatch_GenerateSigSelectList(f.d, &list), DISPATCH_DONE);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ((std::vector<ose::SIGSELECT>(list, list + 3)), (std::vector<ose::SIGSELECT>{2, 60, 61}));
    loadmod::free(list);
  });
}

// Handlers that change the list being walked.
Dispatcher* g_d = nullptr;
uint32_t g_victim = 0;

int deregister_victim(ose::SIGNAL* sig, uint32_t u) {
  record(sig, u);
  dispatch_Deregister(g_d, g_victim);
  return 0;
}

int register_late(ose::SIGNAL* sig, uint32_t u) {
  record(sig, u);
  dispatch_map_s row{ose::get32(sig, 0), record};
  uint32_t id;
  dispatch_Register(g_d, &row, 1, &id, user(9, 0));
  return 0;
}

TEST(Dispatch, HandlersMayChangeTheListTheyAreWalkedFrom) {
  in_kernel([] {
    Fixture f;
    g_d = f.d;
    uint32_t self = f.reg({{70, deregister_victim}}, user(1, 0));
    g_victim = f.reg({{70, record}}, user(2, 1));
    f.reg({{70, record}}, user(3, 0));
    EXPECT_EQ(f.offer(70), std::make_pair(DISPATCH_DONE, 0));
    EXPECT_EQ(g_calls, (Calls{"1:70", "3:70"})) << "an entry removed during the walk is not offered the signal";
    g_calls.clear();
    g_victim = self;  // the handler now removes itself
    EXPECT_EQ(f.offer(70), std::make_pair(DISPATCH_DONE, 0));
    EXPECT_EQ(f.offer(70), std::make_pair(DISPATCH_DONE, 0));
    EXPECT_EQ(g_calls, (Calls{"1:70", "3:70", "3:70"}));

    g_calls.clear();
    f.reg({{71, register_late}}, user(1, 0));
    EXPECT_EQ(f.offer(71), std::make_pair(DISPATCH_DONE, 0));
    EXPECT_EQ(g_calls, (Calls{"1:71", "9:71"})) << "an entry appended during the walk is reached";
  });
}

TEST(Dispatch, GuardWordsAndResultCodes) {
  in_kernel([] {
    EXPECT_EQ(dispatch_Init(nullptr), DISPATCH_BAD_ARGUMENT);
    Dispatcher* d = nullptr;
    ASSERT_EQ(dispatch_Init(&d), DISPATCH_DONE);
    dispatch_map_s row{80, record};
    uint32_t id = 0;
    EXPECT_EQ(dispatch_Register(d, &row, 1, nullptr, 0), DISPATCH_BAD_ARGUMENT);
    EXPECT_EQ(dispatch_Register(nullptr, &row, 1, &id, 0), DISPATCH_INVALID);
    EXPECT_EQ(dispatch_Register(nullptr, &row, 1, nullptr, 0), DISPATCH_BAD_ARGUMENT) << "the id is checked first";
    // Ids start at 1 and every call takes one, also one without rows.
    EXPECT_EQ(dispatch_Register(d, nullptr, 0, &id, 0), DISPATCH_DONE);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(dispatch_Register(d, &row, 1, &id, 0), DISPATCH_DONE);
    EXPECT_EQ(id, 2u);

    ose::SIGNAL* sig = ose::alloc(16, 80);
    uint8_t consumed = 9;
    EXPECT_EQ(dispatch_DispatchSignal(d, nullptr, &consumed), DISPATCH_BAD_ARGUMENT);
    EXPECT_EQ(consumed, 0) << "the flag is cleared first";
    EXPECT_EQ(dispatch_DispatchSignal(d, sig, nullptr), DISPATCH_BAD_ARGUMENT);
    EXPECT_EQ(dispatch_DispatchSignal(nullptr, sig, &consumed), DISPATCH_INVALID);
    ose::SIGSELECT* list = reinterpret_cast<ose::SIGSELECT*>(1);
    EXPECT_EQ(dispatch_GenerateSigSelectList(d, nullptr), DISPATCH_BAD_ARGUMENT);
    EXPECT_EQ(dispatch_InitReceive(nullptr, 10, 0), DISPATCH_BAD_ARGUMENT) << "null is 2 here, not 3";
    EXPECT_EQ(dispatch_receive(d, nullptr, nullptr, nullptr), DISPATCH_BAD_ARGUMENT);
    ose::SIGNAL* got = sig;
    EXPECT_EQ(dispatch_receive_w_tmo(d, &got, 0xFFFFFFFF, nullptr, nullptr), DISPATCH_BAD_ARGUMENT);
    EXPECT_EQ(got, nullptr) << "the out pointer is cleared first";
    EXPECT_EQ(dispatch_receive_w_tmo(d, &got, 0, nullptr, nullptr), DISPATCH_DONE);
    EXPECT_EQ(got, nullptr) << "time-out 0 with nothing queued returns at once";

    loadmod::heap_inject_exhaustion(1);
    EXPECT_EQ(dispatch_GenerateSigSelectList(d, &list), DISPATCH_NO_MEMORY);
    EXPECT_EQ(list, nullptr);
    loadmod::heap_inject_exhaustion(0);
    EXPECT_EQ(dispatch_DispatchSignal(d, sig, &consumed), DISPATCH_DONE);
    ose::free_buf(&sig);
    EXPECT_EQ(dispatch_Cleanup(d), DISPATCH_DONE);
    EXPECT_EQ(dispatch_Cleanup(d), DISPATCH_INVALID) << "a stale pointer is refused";
    EXPECT_EQ(dispatch_Deregister(d, 1), DISPATCH_INVALID);
    EXPECT_EQ(dispatch_Cleanup(nullptr), DISPATCH_INVALID);
  });
}

// Registration out of memory: a new number takes two allocations (its map node
// and its list), and the rows before the failing one are removed again.
TEST(Dispatch, RegistrationOutOfMemory) {
  const uint32_t passing[] = {0, 1, 2, 3};  // allocations that succeed before one fails
  for (uint32_t after : passing) {
    in_kernel([&] {
      Fixture f;
      dispatch_map_s rows[] = {{81, record}, {82, record}};
      uint32_t id = 77;
      loadmod::heap_inject_exhaustion(1, after);
      EXPECT_EQ(dispatch_Register(f.d, rows, 2, &id, user(1, 1)), DISPATCH_NO_MEMORY) << after;
      loadmod::heap_inject_exhaustion(0);
      EXPECT_EQ(id, 77u) << "the id is not handed out";
      EXPECT_EQ(f.offer(81).first, DISPATCH_NO_HANDLER) << after;
      EXPECT_EQ(f.offer(82).first, DISPATCH_NO_HANDLER) << after;
      ose::SIGSELECT* list = nullptr;
      dispatch_GenerateSigSelectList(f.d, &list);
      bool first_added = after >= 2;
      EXPECT_EQ(list ? list[0] : 0u, first_added ? 1u : 0u) << "a number whose row failed is not known";
      loadmod::free(list);
      EXPECT_EQ(f.reg({{83, record}}, 0), 2u) << "the failed call took id 1";
    });
  }
}

// The yield: a peer of equal priority counts its turns; it runs only when the
// receiving process yields, since signals are always queued.
TEST(Dispatch, ReceivesYieldToPeersByThePeriod) {
  struct Case {
    int32_t period;
    int receives;
    int turns;
  };
  const Case cases[] = {{0, 10, 5}, {10, 11, 0}, {10, 12, 1}, {10, 24, 2}};
  for (const Case& c : cases) {
    in_kernel([&] {
      Fixture f;
      EXPECT_EQ(dispatch_InitReceive(f.d, c.period, 0), DISPATCH_DONE);
      int turns = 0;
      bool done = false;
      spawn("peer", 16, [&] {
        while (!done) {
          ++turns;
          ose::set_pri(16);
        }
      });
      ose::set_pri(16);  // the peer has run once and waits for its next turn
      turns = 0;
      for (int i = 0; i < c.receives; ++i) send_new(100, ose::current_process());
      for (int i = 0; i < c.receives; ++i) {
        ose::SIGNAL* sig = nullptr;
        ASSERT_EQ(dispatch_receive(f.d, &sig, nullptr, nullptr), DISPATCH_DONE);
        ose::free_buf(&sig);
      }
      EXPECT_EQ(turns, c.turns) << "period " << c.period << ", " << c.receives << " receives";
      done = true;
    });
  }
}

// Priority quota 2 with priority signals always queued: three in a row come
// from the priority list, then the normal list is polled first once.
TEST(Dispatch, PriorityQuotaLetsTheNormalListIn) {
  in_kernel([] {
    Fixture f;
    EXPECT_EQ(dispatch_InitReceive(f.d, 1000, 2), DISPATCH_DONE);
    ose::PROCESS self = ose::current_process();
    send_new(1, self);
    send_new(3, self);
    for (int i = 0; i < 6; ++i) send_new(2, self);
    Sel priority{2};
    std::vector<ose::SIGSELECT> order;
    for (int i = 0; i < 8; ++i) {
      ose::SIGNAL* sig = nullptr;
      ASSERT_EQ(dispatch_receive_w_tmo(f.d, &sig, 0, priority, nullptr), DISPATCH_DONE);
      ASSERT_NE(sig, nullptr);
      order.push_back(number_of(sig));
      ose::free_buf(&sig);
    }
    EXPECT_EQ(order, (std::vector<ose::SIGSELECT>{2, 2, 2, 1, 2, 2, 2, 3}));
  });
}

// Once the run is above the quota, signals come from the normal list; one
// that the priority list admits keeps the run up (and the normal list first),
// one that it does not admit resets the run. Queue: 8 8 8 5 8, quota 1.
TEST(Dispatch, PriorityMembershipOfNormalSignals) {
  const Sel listed{8};
  const Sel all_but_5({5}, true);
  for (const Sel* priority : {&listed, &all_but_5}) {
    in_kernel([&] {
      Fixture f;
      dispatch_InitReceive(f.d, 1000, 1);
      for (ose::SIGSELECT n : {8, 8, 8, 5, 8}) send_new(n, ose::current_process());
      std::vector<ose::SIGSELECT> order;
      for (int i = 0; i < 5; ++i) {
        ose::SIGNAL* sig = nullptr;
        dispatch_receive_w_tmo(f.d, &sig, 0, *priority, nullptr);
        ASSERT_NE(sig, nullptr);
        order.push_back(number_of(sig));
        ose::free_buf(&sig);
      }
      // 8 and 8 from the priority list; 8 from the normal list keeps the run
      // above the quota, so 5 is next from the normal list, then 8 again.
      EXPECT_EQ(order, (std::vector<ose::SIGSELECT>{8, 8, 8, 5, 8}));
    });
  }
}

}  // namespace
}  // namespace utils::test
