// The control point's small helpers: names, the subscriber of the process,
// signal-selection lists, number parsing and printing, the process lookup
// and the processor helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "duza/system/util/oasputil.h"
#include "duza/system/util/ppcutil.h"
#include "duza/system/util/util.h"
#include "loadmod/heap/heap.h"
#include "ose/test_kernel.h"
#include "utils/dispatch.h"

namespace duza {
namespace {

TEST(OaspUtil, NamesJoinTheBaseAndTheNumbersWithDots) {
  char name[32];
  EXPECT_EQ(oasputil_formNSName_sub_slot_slice(name, sizeof name, "x", 3, 2, 1), 7);
  EXPECT_STREQ(name, "x.3.2.1");
  oasputil_formProcessName_slot(name, sizeof name, "C14M", 2);
  EXPECT_STREQ(name, "C14M.2");
  oasputil_formProcessName_sub_slot(name, sizeof name, "SCP", 7, 1);
  EXPECT_STREQ(name, "SCP.7.1");
  oasputil_formNSName_sub(name, sizeof name, "corral", 5);
  EXPECT_STREQ(name, "corral.5");
  EXPECT_EQ(oasputil_formNSName_sub(name, 8, "shcDatabase", 12), 14) << "the whole name's length";
  EXPECT_STREQ(name, "shcData") << "cut to the buffer";
}

// The subscriber: from "S", else from the block's "VAZI_SUBSCRIBER" (then
// cached in "S"); system-wide (255, or none) gives 0 and false.
TEST(OaspUtil, TheSubscriberComesFromTheProcessOrItsBlockAndIsCached) {
  struct Case {
    const char* own;    // the process's "S", or null
    const char* block;  // the block's "VAZI_SUBSCRIBER", or null
    bool result;
    uint8_t subscriber;
    const char* cached;
  };
  const Case cases[] = {
      {nullptr, "7", true, 7, "7"},        {"0", "6", true, 6, "6"},        {"9", "6", true, 9, "9"},
      {nullptr, nullptr, false, 0, "255"}, {nullptr, "0", false, 0, "255"}, {"255", "6", false, 0, "255"},
      {nullptr, "x", false, 0, "255"},     {nullptr, "263", true, 7, "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.own ? c.own : "-") + "/" + (c.block ? c.block : "-"));
    ose::test::in_kernel([&] {
      const ose::PROCESS self = ose::current_process();
      if (c.own != nullptr) ose::set_env(self, "S", c.own);
      if (c.block != nullptr) ose::set_env(ose::get_bid(self), "VAZI_SUBSCRIBER", c.block);
      uint8_t subscriber = 99;
      EXPECT_EQ(oasputil_getSubIdFromEnv(&subscriber), c.result);
      EXPECT_EQ(subscriber, c.subscriber);
      char* cached = ose::get_env(self, "S");
      ASSERT_NE(cached, nullptr);
      EXPECT_STREQ(cached, c.cached);
      ose::free_buf(&cached);
      // The second call reads "S" only: the block's variable no longer counts.
      ose::set_env(ose::get_bid(self), "VAZI_SUBSCRIBER", "12");
      EXPECT_EQ(oasputil_getSubIdFromEnv(&subscriber), c.result);
      EXPECT_EQ(subscriber, c.subscriber);
    });
  }
}

int no_handler(ose::SIGNAL*, uint32_t) { return 0; }

TEST(OaspUtil, SelectionListsGrowFromDispatchMapsAndConcatenationConsumesTheSecond) {
  ose::test::in_kernel([] {
    const utils::dispatch_map_s map[] = {{0x866, no_handler}, {0x868, no_handler}, {0x86e, no_handler}};
    uint32_t* list = nullptr;
    oasputil_setSigSelectMaskFromDispatchMap(&list, map, 2);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], 2u);
    oasputil_setSigSelectMaskFromDispatchMap(&list, map, 3);
    ASSERT_EQ(list[0], 5u);
    const uint32_t expected[] = {5, 0x866, 0x868, 0x866, 0x868, 0x86e};
    EXPECT_EQ(std::memcmp(list, expected, sizeof expected), 0) << "the old numbers first";
    oasputil_setSigSelectMaskFromDispatchMap(&list, nullptr, 3);
    EXPECT_EQ(list[0], 5u) << "no map adds nothing";
    oasputil_setSigSelectMaskFromDispatchMap(nullptr, map, 3);  // nothing to set: no crash

    uint32_t* empty = nullptr;
    oasputil_concatenateSigSelectMask(&empty, &list);
    EXPECT_EQ(list, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], 5u) << "an empty list takes the second over";
    uint32_t* second = nullptr;
    oasputil_setSigSelectMaskFromDispatchMap(&second, map + 2, 1);
    oasputil_concatenateSigSelectMask(&empty, &second);
    EXPECT_EQ(second, nullptr);
    ASSERT_EQ(empty[0], 6u);
    EXPECT_EQ(empty[6], 0x86eu);
    oasputil_concatenateSigSelectMask(&empty, &second);  // an empty second changes nothing
    EXPECT_EQ(empty[0], 6u);
    loadmod::free(empty);
  });
}

TEST(OaspUtil, NumbersParseWithTheirBasePrefixAndSkipGroupSeparators) {
  struct Case {
    const char* text;
    uint64_t value;
  };
  const Case cases[] = {
      {"0x1F", 31},
      {"017", 15},
      {"1,000", 1000},
      {"0X10", 0},  // an upper-case X is no prefix: octal, ended at the X
      {"12abc", 12},
      {"0x20.34001000", 0x2034001000ull},
      {"1,000,000", 1000000},
      {"", 0},
      {"abc", 0},
      {"0x", 0},
      {"019", 1},  // octal ends at the 9
      {"0xffffffffffffffff", ~0ull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parselonglong(c.text), c.value) << c.text;
    EXPECT_EQ(parselong(c.text), uint32_t(c.value)) << c.text;
  }
  EXPECT_EQ(parselonglong(nullptr), 0u);
}

TEST(OaspUtil, SixtyFourBitNumbersPrintInGroupsOfFourHexDigitsOrInDecimal) {
  EXPECT_STREQ(printlonglonghex(0x1234), "0x1234");
  EXPECT_STREQ(printlonglonghex(0x12345), "0x1.2345");
  EXPECT_STREQ(printlonglonghex(0), "0x0");
  EXPECT_STREQ(printlonglonghex(~0ull), "0xFFFF.FFFF.FFFF.FFFF");
  EXPECT_STREQ(printlonglongdec(0), "0");
  EXPECT_STREQ(printlonglongdec(~0ull), "18446744073709551615");
  char own[kPrintLongLongBytes];
  const char* kept = printlonglonghex(0xabcdef, own);
  printlonglonghex(1);
  EXPECT_STREQ(kept, "0xAB.CDEF") << "a caller's buffer is not the module's";
  char text[] = "MiXeD 12";
  lowercase(text);
  EXPECT_STREQ(text, "mixed 12");
}

TEST(OaspUtil, AProcessIsFoundByNameInItsOwnModuleOnly) {
  ose::test::in_kernel([] {
    const ose::PROCESS peer = ose::test::spawn("c14cp_peer", 20, [] { ose::receive(ose::test::Sel{0x7E77}); });
    EXPECT_EQ(find_pid("c14cp_peer"), peer);
    EXPECT_EQ(find_pid("c14cp_nobody"), 0u);
    EXPECT_EQ(find_pid(nullptr), 0u);
    ose::kill_proc(peer);
  });
}

TEST(OaspUtil, TheClocksFollowTheKernelsTime) {
  ose::test::in_kernel([] {
    const uint32_t before = now();
    const uint64_t base = hrnow();
    ose::delay(25);
    EXPECT_EQ(now() - before, 25000u);
    EXPECT_EQ(hrnow() - base, 25000u * ose::time_base_rate());
  });
}

TEST(OaspUtil, TheProcessorHelpersNameTheCallersPlace) {
  int local = 0;
  const auto here = reinterpret_cast<uintptr_t>(&local);
  const uintptr_t sp = stack_pointer();
  EXPECT_LT(sp > here ? sp - here : here - sp, 4096u) << "the stack pointer lies by the caller's locals";
  EXPECT_NE(current_pc(), 0u);
  asmloop(1000);
}

}  // namespace
}  // namespace duza
