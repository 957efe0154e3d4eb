// The fast path's utilities: short timers on the virtual time base, the
// context registry, the bit set and the resolver that resolves nothing.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "duza/fastpath/bitmap.h"
#include "duza/fastpath/context_registry.h"
#include "duza/fastpath/fpi_engine.h"
#include "duza/fastpath/http_context.h"
#include "duza/fastpath/resolver.h"
#include "duza/fastpath/short_timer.h"
#include "duza/fastpath/tls_glue.h"
#include "ose/ose.h"
#include "runtime_fixture.h"
#include "scpi_print_capture.h"

namespace duza {
namespace {

using loadmod::test::in_module;

// Small integers serve as context pointers; the tests compare them and do not dereference them.
// Numbers start at 1, because ctx(0) would equal the null that cancelTimer is given on its own.
void* ctx(uintptr_t n) { return reinterpret_cast<void*>(n); }

// The timers' (ctx, userData) in the order they leave once all expired.
std::vector<std::pair<void*, uint32_t>> drain(ShortTimer& timers) {
  std::vector<std::pair<void*, uint32_t>> left;
  // Stops at the first timer that has not expired, so later ones stay in `timers`. procNextTimer
  // has to take the timer out, or the loop would meet the same one again.
  while (timers.nextTimerIsExpired()) {
    void* c = nullptr;
    uint32_t data = 0;
    timers.procNextTimer(c, data);
    left.emplace_back(c, data);
  }
  return left;
}

TEST(FpShortTimer, ExpiresStrictlyAfterItsTimeInStartOrderAndCancelsTheEarlierOfAContext) {
  ASSERT_EQ(in_module(
                [] {
                  ShortTimer timers;
                  ASSERT_GT(timers.cyclesPerUsec(), 0u);
                  EXPECT_FALSE(timers.nextTimerIsExpired()) << "empty";

                  // A timer of 0 is due at the very tick it was started on. The virtual clock
                  // stands still until ose::delay moves it, so the next check sees expiry and
                  // present time equal.
                  timers.startTimer(ctx(1), 10, 0);
                  EXPECT_FALSE(timers.nextTimerIsExpired()) << "at its exact expiry it has not expired";
                  ose::delay(1);
                  EXPECT_TRUE(timers.nextTimerIsExpired());
                  EXPECT_EQ(drain(timers), (std::vector<std::pair<void*, uint32_t>>{{ctx(1), 10}}));

                  // Same expiry for 2 and 3, later for 4 but started before them; 2 twice.
                  timers.startTimer(ctx(4), 40, 2000);
                  // The three starts of 500 happen at one virtual time, so only their start order
                  // can tell them apart. The 2000 started before them must still leave last, which
                  // shows that expiry ranks above start order.
                  timers.startTimer(ctx(2), 21, 500);
                  timers.startTimer(ctx(3), 30, 500);
                  timers.startTimer(ctx(2), 22, 500);
                  timers.cancelTimer(ctx(2));
                  timers.cancelTimer(nullptr);
                  timers.cancelTimer(ctx(9));
                  // Four started less one cancelled: the cancels of null and of ctx 9 find no
                  // timer and change nothing.
                  EXPECT_EQ(timers.count(), 3u);
                  // One millisecond passes the timers of 500 but not the one of 2000; the two
                  // further milliseconds below bring the total to three and pass that too.
                  ose::delay(1);
                  EXPECT_EQ(drain(timers), (std::vector<std::pair<void*, uint32_t>>{{ctx(3), 30}, {ctx(2), 22}}))
                      << "equal expiries leave in start order; the cancel took only the earlier of ctx 2";
                  ose::delay(2);
                  EXPECT_EQ(drain(timers), (std::vector<std::pair<void*, uint32_t>>{{ctx(4), 40}}));
                  EXPECT_TRUE(timers.empty());
                  timers.startTimer(ctx(5), 50, 100);  // left for the destructor
                },
                true),
            0);
}

TEST(FpContextRegistry, FindsByIdAndEngineTypeAcrossSharedBucketsAndUnlinksAnyPosition) {
  ContextRegistry registry;
  // Contexts of the engines' own types, as the dumps read them whole.
  tlsgContext_t glue[3]{};
  fpiContext_t ftp{};
  _httpContext http{};
  // 0x10005 and 0x20005 share bucket 5; id 7 has two engines.
  xtteContext* const contexts[] = {&glue[0], &glue[1], &ftp, &glue[2], &http};
  const std::pair<uint32_t, uint32_t> registered[] = {
      {0x10005, XTTE_TLSG}, {0x20005, XTTE_TLSG}, {0x00005, XTTE_FPI}, {7, XTTE_TLSG}, {7, XTTE_HTTP}};
  // Id and engine type are filled in before registerContext, since the id chooses the bucket. The
  // latest registration becomes the head of its chain, an order the removals at the end depend on.
  for (size_t i = 0; i < std::size(contexts); ++i) {
    contexts[i]->engineType = registered[i].second;
    contexts[i]->regEntry.id = registered[i].first;
    contexts[i]->regEntry.ctx = contexts[i];
    registry.registerContext(&contexts[i]->regEntry);
  }
  struct Case {
    uint32_t id, type;
    xtteContext* found;
  };
  // A lookup has to match both id and type: 0x5 exists but not as XTTE_TLSG, and 0x30005 falls
  // into the occupied bucket 5 without being any of its entries. Id 7 gives a different context
  // for each type.
  const Case cases[] = {
      {0x10005, XTTE_TLSG, contexts[0]}, {0x20005, XTTE_TLSG, contexts[1]}, {0x5, XTTE_FPI, contexts[2]},
      {0x5, XTTE_TLSG, nullptr},         {7, XTTE_HTTP, contexts[4]},       {7, XTTE_TLSG, contexts[3]},
      {0x30005, XTTE_TLSG, nullptr},     {8, XTTE_TLSG, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id << " type " << c.type);
    EXPECT_EQ(registry.findContext(c.id, c.type), c.found);
  }
  const auto descriptions = [] {
    size_t n = 0;
    // Moves on by one character after each hit, so that find does not return the same place again.
    for (size_t at = 0; (at = test::g_scpi_printed.find(" Context Type: ", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  // Only one context is marked in use, which separates the two dumps. The one given a type prints
  // the entries of that type whether in use or not; the one without counts all five but describes
  // just this one.
  contexts[3]->inUse = 1;
  test::g_scpi_printed.clear();
  EXPECT_EQ(registry.dump(XTTE_TLSG, test::scpi_capture), 3u);
  EXPECT_EQ(descriptions(), 3u) << test::g_scpi_printed;
  test::g_scpi_printed.clear();
  EXPECT_EQ(registry.dump(test::scpi_capture), 5u) << "every registered entry counted";
  EXPECT_EQ(descriptions(), 1u) << "only the one in use: " << test::g_scpi_printed;

  // Bucket 5 holds 0x5 (head), 0x20005, 0x10005: take the middle, then the head.
  registry.deregisterContext(&contexts[1]->regEntry);
  // The removed entry no longer points into the chain it left.
  EXPECT_EQ(contexts[1]->regEntry.next, nullptr);
  EXPECT_EQ(registry.findContext(0x20005, XTTE_TLSG), nullptr);
  EXPECT_EQ(registry.findContext(0x10005, XTTE_TLSG), contexts[0]) << "the chain stays whole";
  registry.deregisterContext(&contexts[2]->regEntry);
  EXPECT_EQ(registry.findContext(0x5, XTTE_FPI), nullptr);
  EXPECT_EQ(registry.findContext(0x10005, XTTE_TLSG), contexts[0]) << "the head moved to its successor";
  registry.deregisterContext(&contexts[0]->regEntry);
  EXPECT_EQ(registry.findContext(0x10005, XTTE_TLSG), nullptr);
  // Five registered less three removed leaves the two entries of id 7, which sit in another
  // bucket.
  EXPECT_EQ(registry.dump(test::scpi_capture), 2u);
}

TEST(FpBitmap, EdgeCases) {
  Bitmap bits;
  bool b = false;
  uint32_t at = 0;
  EXPECT_FALSE(bits.get_bit(0, b)) << "not initialized";
  EXPECT_FALSE(bits.set_bit(0, b));
  // Before init there are no bits to search, so this reports failure, as the single-bit calls do.
  EXPECT_FALSE(bits.get_next_unset(at, Bitmap::kNoStart));
  ASSERT_TRUE(bits.init(32));
  EXPECT_FALSE(bits.init(64)) << "already initialized";

  // Every bit set: the whole-word scan answers 32, which set_bit refuses.
  for (uint32_t i = 0; i < 32; ++i) {
    ASSERT_TRUE(bits.set_bit(i, b));
    EXPECT_FALSE(b);
  }
  EXPECT_TRUE(bits.set_bit(3, b));
  EXPECT_TRUE(b) << "set reports the previous value";
  // The hint follows the bit last passed to set_bit, here 3 + 1, even though that bit was set
  // already.
  EXPECT_EQ(bits.hint(), 4u);
  // A true result does not prove that a clear bit exists. On a full set of 32 the answer is 32,
  // one past the last bit, so a caller must heed what set_bit then returns.
  ASSERT_TRUE(bits.get_next_unset(at, Bitmap::kNoStart));
  EXPECT_EQ(at, 32u);
  EXPECT_FALSE(bits.set_bit(32, b));
  EXPECT_FALSE(bits.get_bit(32, b));

  struct Case {
    const char* name;
    std::vector<uint32_t> cleared;
    uint32_t start;
    bool set;  // get_next_set, else get_next_unset
    uint32_t answer;
  };
  const Case cases[] = {
      {"the start itself when clear", {5, 9}, 9, false, 9},
      {"the hint when the start is set", {4, 9}, 2, false, 4},
      {"a scan from the start's bit", {1, 20}, 6, false, 20},
      {"no start scans from bit 0", {1, 20}, Bitmap::kNoStart, false, 1},
      {"set: the start itself", {}, 7, true, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap m;
    ASSERT_TRUE(m.init(32));
    for (uint32_t i = 0; i < 32; ++i) m.set_bit(i, b);
    // Placing the hint at 4 tells the rules apart. With 4 clear and start 2 set the hint answers;
    // with 4 set the scan from 6 passes over the clear bit 1 and finds 20.
    m.set_bit(3, b);  // hint 4
    for (uint32_t i : c.cleared) m.clr_bit(i, b);
    ASSERT_TRUE(c.set ? m.get_next_set(at, c.start) : m.get_next_unset(at, c.start));
    EXPECT_EQ(at, c.answer);
  }

  Bitmap empty;
  ASSERT_TRUE(empty.init(100));
  EXPECT_FALSE(empty.get_next_set(at, Bitmap::kNoStart)) << "nothing set in any word";
  EXPECT_TRUE(empty.set_bit(70, b));
  // Bit 0, the start, is clear, so the answer has to be found beyond it.
  ASSERT_TRUE(empty.get_next_set(at, 0));
  EXPECT_EQ(at, 70u) << "via the hint";
  // After fini the set behaves as it did before init: the hint is back at 0 and get_bit refuses a
  // bit that was set a moment ago.
  empty.fini();
  EXPECT_EQ(empty.hint(), 0u);
  EXPECT_FALSE(empty.get_bit(70, b));
}

TEST(FpResolver, LooksUpNothing) {
  fp::sethostent(1);
  fp::setnetent(1);
  int error = -1;
  EXPECT_EQ(fp::gethostbyname("localhost"), nullptr);
  // Null result and buffer pointers with length 0 are accepted, as there is nothing to store in
  // them.
  EXPECT_EQ(fp::gethostbyname_r("localhost", nullptr, nullptr, 0, &error), nullptr);
  EXPECT_EQ(fp::gethostbyname2("localhost", 2), nullptr);
  const uint32_t loopback = 0x7F000001;
  EXPECT_EQ(fp::gethostbyaddr(&loopback, 4, 2), nullptr);
  EXPECT_EQ(fp::getnetbyname("loopback"), nullptr);
  EXPECT_EQ(fp::getservbyname("http", "tcp"), nullptr);
  EXPECT_EQ(fp::getprotobyname("tcp"), nullptr);
  fp::endhostent();
  fp::endnetent();
}

}  // namespace
}  // namespace duza
