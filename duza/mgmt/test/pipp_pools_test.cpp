// The proxy-IP pools as corral and the slices meet them: the range
// requests pushed to every slice and answered at the last closure, the
// whole address set pushed as ranges to a new slice and taken back at the
// clear, the pool query over the two slots' statistics, and the dump.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "duza/mgmt/osm_global_data.h"
#include "duza/mgmt/osm_slice_info.h"
#include "duza/mgmt/osmcairnsl.h"
#include "duza/mgmt/osmcairntable_pipp.h"
#include "osm_entry_fixture.h"

namespace duza {
namespace {

using test::answer_received;
using test::contains;
using test::ends_fatally;
using test::kSliceA;
using test::kSliceB;
using test::tlv;
using Codes = std::vector<uint32_t>;
using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
using Layer = test::Subscriber;

constexpr uint32_t kPool = 9;
constexpr uint32_t kNet = 0x0a000000;  // 10.0.0.0

void with_layer(const std::function<void(Layer&)>& body) {
  test::on_runtime([&] {
    {
      Layer layer;
      layer.g->corralContacts = 0x10002;
      body(layer);
      layer.tables.proxyIpPools.clear();
    }
    test::drain_signals();
  });
}

// An OA_VRAD or OA_VRDL as corral sends it; `count` overrides the number of
// ranges given.
ose::SIGNAL* ranges_request(ose::SIGSELECT number, uint32_t pool, const Ranges& ranges, int count = -1) {
  ose::SIGNAL* sig = ose::alloc(1040, number);
  auto* bytes = reinterpret_cast<uint8_t*>(sig);
  std::fill(bytes + 4, bytes + 1040, uint8_t(0));
  ose::put32(sig, 4, 1);
  ose::put32(sig, kOaPoolId, pool);
  ose::put32(sig, kOaPoolRanges, count < 0 ? uint32_t(ranges.size()) : uint32_t(count));
  for (size_t i = 0; i < ranges.size(); ++i) {
    ose::put32(sig, 16 + 8 * i, ranges[i].first);
    ose::put32(sig, 20 + 8 * i, ranges[i].second);
  }
  return test::arrived(sig);
}

int add(Layer& l, const Ranges& ranges, uint32_t pool = kPool) {
  return l.call(osmcairnsl_HandlePIPPRangesAdd, ranges_request(OA_VRAD, pool, ranges));
}
int del(Layer& l, const Ranges& ranges, uint32_t pool = kPool) {
  return l.call(osmcairnsl_HandlePIPPRangesDelete, ranges_request(OA_VRDL, pool, ranges));
}
int close(Layer& l, osm_sliceId slice, uint32_t epoch = 2, uint32_t pool = kPool) {
  return l.closure(osmcairnsl_HandlePIPPClosure, OO_PRCL, slice, pool, epoch);
}

std::vector<uint32_t> pool_addresses(const Layer& l, uint32_t pool = kPool) {
  const osmcairntable_proxyIpPoolEntry* entry = l.tables.proxyIpPools.find(pool);
  return entry == nullptr ? std::vector<uint32_t>{}
                          : std::vector<uint32_t>(entry->addresses.begin(), entry->addresses.end());
}

// A range list's ranges (TLV 57 or 58 of an item).
Ranges ranges_of(const test::Bytes& list) {
  Ranges out;
  const uint32_t count = ose::get32(list.data(), 0);
  for (uint32_t i = 0; i < count; ++i)
    out.push_back({ose::get32(list.data(), 4 + 8 * i), ose::get32(list.data(), 8 + 8 * i)});
  return out;
}

TEST(OsmPipPools, EverySliceGetsTheRequestsListUnchangedThenAClosureAndTheLastClosureAnswers) {
  struct Case {
    const char* name;
    Ranges ranges;
  };
  const Case cases[] = {{"a new pool with count 0", {}},
                        {"two ranges", {{kNet + 1, kNet + 5}, {0xc0a80001, 0xc0a80001}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_layer([&](Layer& l) {
      l.slice(kSliceA);
      l.slice(kSliceB);
      ose::SIGNAL* request = ranges_request(OA_VRAD, kPool, c.ranges);
      const auto* sent = reinterpret_cast<const uint8_t*>(request);
      const test::Bytes words3to259(sent + 12, sent + 1040);
      EXPECT_EQ(l.call(osmcairnsl_HandlePIPPRangesAdd, request), 1);
      ASSERT_NE(l.tables.proxyIpPools.find(kPool), nullptr) << "the add creates the entry";
      for (osm_sliceId slice : {kSliceA, kSliceB}) {
        ASSERT_EQ(l.codes(slice), (Codes{OI_VRAD, OI_VRCL}));
        ose::SIGNAL* push = l.items(slice)[0];
        EXPECT_EQ(test::item_tags(push), (std::vector<uint16_t>{56, 57}));
        EXPECT_EQ(tlv(push, 56), test::word(kPool));
        EXPECT_EQ(tlv(push, 57), words3to259);
        ose::SIGNAL* closure = l.items(slice)[1];
        EXPECT_EQ(tlv(closure, 56), test::word(kPool));
        EXPECT_EQ(tlv(closure, 51), (test::Bytes{0, 2})) << "the entry's epoch";
      }
      EXPECT_EQ(close(l, kSliceA), 0);
      EXPECT_EQ(answer_received(0x212d), 0u) << "one slice still owes its closure";
      EXPECT_EQ(close(l, kSliceB), 0);
      EXPECT_EQ(answer_received(0x212d), 0x212du);
    });
  }
}

TEST(OsmPipPools, WithoutASliceAddAndDeleteAreAnsweredAtOnceAndChangeTheSet) {
  with_layer([](Layer& l) {
    EXPECT_EQ(add(l, {{kNet + 1, kNet + 3}}), 1);
    EXPECT_EQ(answer_received(0x212d), 0x212du);
    EXPECT_EQ(pool_addresses(l), (std::vector<uint32_t>{kNet + 1, kNet + 2, kNet + 3}));
    EXPECT_EQ(del(l, {{kNet + 2, kNet + 2}}), 1);
    EXPECT_EQ(answer_received(0x212e), 0x212eu);
    EXPECT_EQ(pool_addresses(l), (std::vector<uint32_t>{kNet + 1, kNet + 3}));
  });
}

TEST(OsmPipPools, AdjacentRangesBecomeOneInEveryWholeSetPushAndTheClearTakesThemBack) {
  with_layer([](Layer& l) {
    add(l, {{kNet + 1, kNet + 5}});
    add(l, {{kNet + 6, kNet + 9}, {kNet + 20, kNet + 20}});
    answer_received(0x212d);
    answer_received(0x212d);
    l.slice(kSliceA);
    osmcairnsl_SlicePresent(kSliceA, l.g);
    ASSERT_EQ(l.codes(kSliceA), Codes{OI_VRAD});
    const Ranges expected = {{kNet + 1, kNet + 9}, {kNet + 20, kNet + 20}};
    EXPECT_EQ(ranges_of(tlv(l.items(kSliceA)[0], 57)), expected);
    EXPECT_EQ(tlv(l.items(kSliceA)[0], 57).size(), 1028u);
    l.mark(kSliceA);

    // A request parked at the clear goes unanswered; the slice loses the set.
    add(l, {{kNet + 30, kNet + 30}});
    l.mark(kSliceA);
    osmcairnsl_ClearCorralConfiguration(l.g, false);
    ASSERT_EQ(l.codes(kSliceA), Codes{OI_VRDL});
    EXPECT_EQ(ranges_of(tlv(l.items(kSliceA)[0], 58)),
              (Ranges{{kNet + 1, kNet + 9}, {kNet + 20, kNet + 20}, {kNet + 30, kNet + 30}}));
    EXPECT_TRUE(l.tables.proxyIpPools.empty());
    EXPECT_EQ(answer_received(0x212d), 0u);
    EXPECT_EQ(close(l, kSliceA), 0) << "a closure without its pool changes nothing";
  });
}

TEST(OsmPipPools, AnEmptyPoolPushesCountZeroToANewSlice) {
  with_layer([](Layer& l) {
    add(l, {});
    answer_received(0x212d);
    l.slice(kSliceA);
    osmcairnsl_SlicePresent(kSliceA, l.g);
    ASSERT_EQ(l.codes(kSliceA), Codes{OI_VRAD});
    EXPECT_EQ(tlv(l.items(kSliceA)[0], 57), test::Bytes(1028, 0));
  });
}

TEST(OsmPipPools, ADeleteOfAPartlyAbsentRangeWarnsOncePerMissingAddress) {
  with_layer([](Layer& l) {
    add(l, {{kNet + 1, kNet + 5}});
    answer_received(0x212d);
    test::event_texts(1);
    del(l, {{kNet + 4, kNet + 7}});
    EXPECT_EQ(answer_received(0x212e), 0x212eu);
    EXPECT_EQ(pool_addresses(l), (std::vector<uint32_t>{kNet + 1, kNet + 2, kNet + 3}));
    const std::vector<std::string> texts = test::event_texts();
    size_t warnings = 0;
    for (const std::string& t : texts) warnings += t.find("not found during delete") != std::string::npos;
    EXPECT_EQ(warnings, 2u);
    EXPECT_TRUE(contains(texts, "Proxy IP range value 0xa000006 not found during delete"));
    EXPECT_TRUE(contains(texts, "Proxy IP range value 0xa000007 not found during delete"));
  });
}

TEST(OsmPipPools, ADeleteForAnUnknownPoolRaisesItsEventAndIsNotAnswered) {
  with_layer([](Layer& l) {
    l.slice(kSliceA);
    EXPECT_EQ(del(l, {{kNet + 1, kNet + 1}}, 44), 0);
    EXPECT_TRUE(contains(test::event_texts(), "Range delete on nonexistent proxy IP Pool id=44"));
    EXPECT_EQ(answer_received(0x212e), 0u);
    EXPECT_TRUE(l.codes(kSliceA).empty());
    EXPECT_TRUE(l.tables.proxyIpPools.empty());
  });
}

// The query's answer words 3 to 9.
std::vector<uint32_t> query(Layer& l, uint32_t pool) {
  ose::SIGNAL* sig = ose::alloc(kOaPoolQuerySize, OA_PIPQ);
  for (size_t at = 4; at < kOaPoolQuerySize; at += 4) ose::put32(sig, at, 0xeeeeeeee);
  ose::put32(sig, kOaPoolId, pool);
  EXPECT_EQ(l.call(osmcairnsl_HandlePIPPRangesQuery, test::arrived(sig)), 1);
  const ose::SIGSELECT sel[] = {1, OA_PIPQ};
  ose::SIGNAL* answer = ose::receive_w_tmo(100, sel);
  std::vector<uint32_t> words;
  if (answer == nullptr) return words;
  for (size_t i = 0; i < kOaPoolAnswerWords; ++i) words.push_back(ose::get32(answer, kOaPoolAnswer + 4 * i));
  ose::free_buf(&answer);
  return words;
}

TEST(OsmPipPools, TheQueryTakesSlotOnesAddressesAndSumsBothSlotsPortsModulo2To32) {
  struct Case {
    const char* name;
    std::vector<uint32_t> slots;
    std::vector<uint32_t> expected;
  };
  const osmPippStats_t one = {kPool, 5, 100, 0xffffffff, 3, 4, 5, 6};
  const osmPippStats_t two = {kPool, 7, 200, 2, 30, 40, 50, 60};
  const Case cases[] = {
      {"slot 2 only", {2}, {0, 200, 2, 30, 40, 50, 60}},
      {"slot 1 only", {1}, {5, 100, 0xffffffff, 3, 4, 5, 6}},
      {"both slots", {1, 2}, {5, 300, 1, 33, 44, 55, 66}},
      {"a third slot is not kept", {3}, {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_layer([&](Layer& l) {
      add(l, {{kNet + 1, kNet + 5}});
      answer_received(0x212d);
      for (uint32_t slot : c.slots) l.tables.proxyIpPools.find(kPool)->updateStats(slot == 1 ? one : two, slot, 0);
      EXPECT_EQ(query(l, kPool), c.expected);
      EXPECT_EQ(l.tables.proxyIpPools.size(), 1u);
    });
  }
}

TEST(OsmPipPools, AQueryForAnUnknownPoolAnswersZerosWithItsEventAndCreatesNothing) {
  with_layer([](Layer& l) {
    EXPECT_EQ(query(l, 77), (std::vector<uint32_t>(7, 0)));
    EXPECT_TRUE(contains(test::event_texts(), "Statistics query on nonexistent proxy IP Pool id=77"));
    EXPECT_TRUE(l.tables.proxyIpPools.empty());
  });
}

TEST(OsmPipPools, AClosureOfAnotherEpochLeavesTheRequestParked) {
  with_layer([](Layer& l) {
    l.slice(kSliceA);
    add(l, {{kNet + 1, kNet + 1}});
    EXPECT_EQ(close(l, kSliceA, 1), 0);
    EXPECT_EQ(answer_received(0x212d), 0u);
    EXPECT_EQ(l.tables.proxyIpPools.find(kPool)->closureCount, 1);
    close(l, kSliceA);
    EXPECT_EQ(answer_received(0x212d), 0x212du);
  });
}

TEST(OsmPipPools, ASecondRequestWhileOneIsParkedIsAnsweredAfterItAtTheLastClosure) {
  with_layer([](Layer& l) {
    l.slice(kSliceA);
    add(l, {{kNet + 1, kNet + 2}});
    del(l, {{kNet + 2, kNet + 2}});
    EXPECT_EQ(l.codes(kSliceA), (Codes{OI_VRAD, OI_VRCL, OI_VRDL, OI_VRCL}));
    EXPECT_EQ(tlv(l.items(kSliceA)[2], 58).size(), 1028u);
    close(l, kSliceA);
    EXPECT_EQ(answer_received(0x212d), 0u);
    close(l, kSliceA);
    const ose::SIGSELECT any[] = {2, 0x212d, 0x212e};
    std::vector<uint32_t> order;
    for (ose::SIGNAL* sig = ose::receive_w_tmo(50, any); sig != nullptr; sig = ose::receive_w_tmo(50, any)) {
      order.push_back(ose::get32(sig, 0));
      ose::free_buf(&sig);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{0x212d, 0x212e}));
    EXPECT_TRUE(l.tables.proxyIpPools.find(kPool)->parkedRequests.empty());
  });
}

TEST(OsmPipPools, ARequestOfMoreThan128RangesIsDroppedUnanswered) {
  with_layer([](Layer& l) {
    EXPECT_EQ(l.call(osmcairnsl_HandlePIPPRangesAdd, ranges_request(OA_VRAD, kPool, {}, 129)), 0);
    EXPECT_EQ(answer_received(0x212d), 0u);
    EXPECT_TRUE(l.tables.proxyIpPools.empty());
  });
}

TEST(OsmPipPools, FaultsOfTheClosuresAndA129thRangeAreFatal) {
  struct Case {
    const char* name;
    std::function<void(Layer&)> run;
    const char* text;
  };
  const Case cases[] = {
      {"a closure with none outstanding",
       [](Layer& l) {
         add(l, {});
         close(l, kSliceA);
       },
       "Closure count 0 in PIPP closure handler"},
      {"a 129th range in a whole-set push",
       [](Layer& l) {
         Ranges apart;
         for (uint32_t i = 0; i < 128; ++i) apart.push_back({kNet + 2 * i, kNet + 2 * i});
         add(l, apart);
         add(l, {{kNet + 1000, kNet + 1000}});
         l.slice(kSliceA);
         osmcairnsl_SlicePresent(kSliceA, l.g);
       },
       "Number of Proxy IP ranges exceeds maximum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_layer([&](Layer& l) {
      EXPECT_TRUE(ends_fatally([&] { c.run(l); }));
      EXPECT_TRUE(contains(test::event_texts(), c.text));
    });
  }
}

TEST(OsmPipPools, TheDumpListsThePoolsRangesLineByLine) {
  with_layer([](Layer& l) {
    add(l, {{kNet + 1, kNet + 5}, {kNet + 6, kNet + 9}, {0xc0a80001, 0xc0a80001}});
    answer_received(0x212d);
    test::printed().clear();
    l.tables.proxyIpPools.find(kPool)->printInfo(test::print_to_text);
    EXPECT_EQ(test::printed(),
              "   -= proxy IP Pool (9) =-\n"
              "      Number of IP Pool Ranges: 2\n"
              "      IP Pool Range 1:\n"
              "          Lower Address 0x0a000001:\n"
              "          Upper Address 0x0a000009:\n"
              "      IP Pool Range 2:\n"
              "          Lower Address 0xc0a80001:\n"
              "          Upper Address 0xc0a80001:\n"
              "   -= End proxy IP Pool (9) =-\n");
  });
}

}  // namespace
}  // namespace duza
