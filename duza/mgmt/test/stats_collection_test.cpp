// The slices' statistics reports as the table layer takes them: the header
// acknowledged while the credit is low, each record handed to its entry,
// the tags a report may not carry, records of entries that are gone, and
// reports from a process that is not the named slice's.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "duza/mgmt/osm_global_data.h"
#include "duza/mgmt/osm_output.h"
#include "duza/mgmt/osm_slice_info.h"
#include "duza/mgmt/osm_standin_slice.h"
#include "duza/mgmt/osmcairnsl.h"
#include "duza/mgmt/osmcairntable_pipp.h"
#include "duza/mgmt/osmcairntable_pp.h"
#include "duza/mgmt/osmcairntable_qp.h"
#include "duza/mgmt/osmcairntable_rs.h"
#include "duza/mgmt/osmcairntable_sg.h"
#include "duza/mgmt/osmcairntable_vs.h"
#include "osm_box.h"
#include "osm_entry_fixture.h"

namespace duza {
namespace {

using test::contains;
using test::ends_fatally;
using test::kSliceA;
using test::kSliceB;
using Layer = test::Subscriber;
using Words = std::vector<uint32_t>;
using Handler = int (*)(ose::SIGNAL*, uint32_t);

// The slices' fast paths are the test itself, which sends the reports.
void with_layer(const std::function<void(Layer&)>& body) {
  test::on_runtime([&] {
    {
      // The layer has a scope of its own so that it is gone before the drain below, which then
      // also takes out what its teardown still sent to this process.
      Layer layer;
      // Both slices name the test's process as their fast path, so a report the test sends comes
      // from the process the slice expects.
      for (osm_sliceId id : {kSliceA, kSliceB}) layer.registry.createSlice(id, ose::current_process(), 0, &layer.wheel);
      body(layer);
      layer.tables.proxyIpPools.clear();
    }
    test::drain_signals();
  });
}

using Record = test::StatsRecord;

// A report `number` of `slice` with the records given, as its fast path
// sends it.
ose::SIGNAL* report(ose::SIGSELECT number, osm_sliceId slice, const std::vector<Record>& records) {
  return test::arrived(test::stats_report(number, slice.slot, slice.engineIndex, records));
}

int send(Layer& l, Handler handler, ose::SIGSELECT number, osm_sliceId slice, const std::vector<Record>& records) {
  return l.call(handler, report(number, slice, records));
}

// The acknowledgement that reached the test: its sequence, or -1 for none.
int64_t acknowledged() {
  // A selection list starts with its count, here one number. After the timeout the receive gives
  // null, which becomes -1; the 64-bit result keeps that apart from every 32-bit sequence.
  const ose::SIGSELECT sel[] = {1, OS_STAK};
  ose::SIGNAL* ack = ose::receive_w_tmo(30, sel);
  if (ack == nullptr) return -1;
  EXPECT_EQ(ose::sigsize(&ack), 12u);
  const int64_t sequence = ose::get32(ack, 8);
  ose::free_buf(&ack);
  return sequence;
}

// Builds the twelve words of a service record: id, sessions, then base + 2 to base + 11. Each
// value tells its own position, so with base 100 word 2 is 102 and word 11 is 111. Words 2 to 7 go
// to basicStats and words 8 to 11 to sslStats.
Words vsRecord(uint32_t id, uint32_t sessions, uint32_t base) {
  Words w = {id, sessions};
  for (uint32_t i = 2; i <= 11; ++i) w.push_back(base + i);
  return w;
}

TEST(OsmStatsCollection, AHeaderIsAcknowledgedWithItsSequenceOnlyWhileTheCreditIsTwoOrLess) {
  struct Case {
    Handler handler;
    ose::SIGSELECT number;
    uint32_t credit;
    int64_t expected;
  };
  // Record 1024 is the header: sequence 77, then the credit. The boundary lies between 2, still
  // acknowledged, and 3, which is not; 0 counts as an ordinary low credit.
  const Case cases[] = {
      {osmcairnsl_HandleVSStats, OO_VSST, 2, 77},   {osmcairnsl_HandleVSStats, OO_VSST, 0, 77},
      {osmcairnsl_HandleVSStats, OO_VSST, 3, -1},   {osmcairnsl_HandleVSStats, OO_VSST, 4, -1},
      {osmcairnsl_HandlePIPPStats, OO_PRST, 1, 77}, {osmcairnsl_HandlePIPPStats, OO_PRST, 3, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " credit " + std::to_string(c.credit));
    with_layer([&](Layer& l) {
      EXPECT_EQ(send(l, c.handler, c.number, kSliceA, {{1024, {77, c.credit}}}), 0) << "never taken over";
      EXPECT_EQ(acknowledged(), c.expected);
      EXPECT_EQ(acknowledged(), -1) << "one acknowledgement at most";
    });
  }
}

TEST(OsmStatsCollection, ATagTheReportDoesNotCarryIsFatal) {
  struct Case {
    const char* name;
    Handler handler;
    ose::SIGSELECT number;
    uint16_t tag;
  };
  // The tags are ones that another kind of report does carry: 1024 heads service and pool reports,
  // 1026 is a request policy's record and 1027 a group's. What is refused is the pairing with the
  // handler.
  const Case cases[] = {
      {"a request-policy report with a header", osmcairnsl_HandleQPStats, OO_QPST, 1024},
      {"a real-service report with a header", osmcairnsl_HandleRSStats, OO_RSST, 1024},
      {"a virtual-service report with a policy record", osmcairnsl_HandleVSStats, OO_VSST, 1026},
      {"a pool report with a group record", osmcairnsl_HandlePIPPStats, OO_PRST, 1027},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_layer([&](Layer& l) {
      EXPECT_TRUE(ends_fatally([&] {
        // Set in the same call that sends the report, so that slice and sender agree on the
        // process even if ends_fatally runs this in another one. Otherwise the report could be
        // dropped as a stranger's before its tag is looked at.
        l.registry.getSlice(kSliceA)->fastPathPid = ose::current_process();
        send(l, c.handler, c.number, kSliceA, {{c.tag, Words(14, 0)}});
      }));
      EXPECT_TRUE(contains(test::event_texts(), "Unknown TLV, tag=" + std::to_string(c.tag)));
    });
  }
}

TEST(OsmStatsCollection, VirtualAndRealServiceRecordsFeedTheBasicAndTheSslTotals) {
  with_layer([](Layer& l) {
    osmcairntable_VirtualServiceEntry& vs = l.service(7);
    vs.sliceData[kSliceA].configured = 1;
    send(l, osmcairnsl_HandleVSStats, OO_VSST, kSliceA, {{1025, vsRecord(7, 3, 100)}});
    EXPECT_EQ(Words(vs.basicStats, vs.basicStats + 8), (Words{3, 3, 102, 103, 104, 105, 106, 107}));
    EXPECT_EQ(Words(vs.sslStats, vs.sslStats + 4), (Words{108, 109, 110, 111}));
    // Base 0 makes words 2 to 11 equal to their positions, so the third total goes from 102 to 102
    // + 2 = 104. The sessions fall from 3 to 1 while the peak, a maximum, keeps 3.
    send(l, osmcairnsl_HandleVSStats, OO_VSST, kSliceA, {{1025, vsRecord(7, 1, 0)}});
    EXPECT_EQ(Words(vs.basicStats, vs.basicStats + 8), (Words{1, 3, 104, 106, 108, 110, 112, 114}))
        << "counts add, the sessions replace, the peak stays";
    // The first two SSL words replace what was there, 108 by 8 and 109 by 9; the last two add up,
    // 110 + 10 and 111 + 11.
    EXPECT_EQ(Words(vs.sslStats, vs.sslStats + 4), (Words{8, 9, 120, 122}));

    osmcairntable_RealServiceEntry& rs = l.real_service(30);
    Words rsWords = {30};
    // Word i holds 10 * i, so a total divided by ten is the word it came from: basicStats[7] = 70
    // is word 7, and sslStats starts at word 10 with 100.
    for (uint32_t i = 1; i <= 13; ++i) rsWords.push_back(10 * i);
    send(l, osmcairnsl_HandleRSStats, OO_RSST, kSliceA, {{1028, rsWords}});
    EXPECT_EQ(rs.basicStats[2], 20u) << "word 2 is the first count";
    EXPECT_EQ(rs.basicStats[7], 70u);
    EXPECT_EQ(rs.basicStats[9], 90u) << "word 9, the pooled count";
    EXPECT_EQ(Words(rs.sslStats, rs.sslStats + 4), (Words{100, 110, 120, 130}));
  });
}

TEST(OsmStatsCollection, WithTwoSlicesTheSessionsAreTheSumAndThePeakTheHighestSum) {
  with_layer([](Layer& l) {
    osmcairntable_VirtualServiceEntry& vs = l.service(7);
    vs.sliceData[kSliceA].configured = 1;
    vs.sliceData[kSliceB].configured = 1;
    send(l, osmcairnsl_HandleVSStats, OO_VSST, kSliceA, {{1025, vsRecord(7, 3, 0)}});
    send(l, osmcairnsl_HandleVSStats, OO_VSST, kSliceB, {{1025, vsRecord(7, 4, 0)}});
    EXPECT_EQ(vs.basicStats[0], 7u);
    EXPECT_EQ(vs.basicStats[1], 7u);
    // Slice A's sessions go from 3 to 1 while B's 4 is remembered, so the sum is 1 + 4 = 5. A
    // plain running total would give 8.
    send(l, osmcairnsl_HandleVSStats, OO_VSST, kSliceA, {{1025, vsRecord(7, 1, 0)}});
    EXPECT_EQ(vs.basicStats[0], 5u);
    EXPECT_EQ(vs.basicStats[1], 7u);
  });
}

TEST(OsmStatsCollection, PolicyAndGroupRecordsReachTheirEntries) {
  with_layer([](Layer& l) {
    osmcairntable_RequestPolicyEntry& qp = l.request_policy(5);
    osmcairntable_ResponsePolicyEntry& pp = l.response_policy(21);
    osmcairntable_ServiceGroupEntry& sg = l.service_group(12);
    // Two records for the same policy in one report are both applied, which gives 1 + 10 = 11
    // hits.
    send(l, osmcairnsl_HandleQPStats, OO_QPST, kSliceA, {{1026, {5, 1, 2, 3, 4}}, {1026, {5, 10, 20, 30, 40}}});
    EXPECT_EQ((Words{qp.policyHits, qp.sorryServiceHits, qp.cookieForwards, qp.pooled}), (Words{11, 22, 33, 44}));
    send(l, osmcairnsl_HandlePPStats, OO_PPST, kSliceA, {{1030, {21, 6, 7, 8}}});
    EXPECT_EQ((Words{pp.policyHits, pp.sorryServiceHits, pp.cookieInserts}), (Words{6, 7, 8}));
    send(l, osmcairnsl_HandleSGStats, OO_SGST, kSliceA, {{1027, {12, 9}}});
    EXPECT_EQ(sg.summaryStats[kOsmSgTableEmptyCounts], 9u);
  });
}

TEST(OsmStatsCollection, APoolRecordOfSlotTwoIsKeptAsSlotTwos) {
  test::on_runtime([] {
    {
      Layer l;
      const osm_sliceId slot2{2, 0};
      l.registry.createSlice(slot2, ose::current_process(), 0, &l.wheel);
      auto* pool = l.tables.proxyIpPools.add(3);
      // Credit 4 is too high for an acknowledgement. In the pool record the leading 3 is the
      // pool's id, 8 the addresses and the closing 3 the allocation failures; the two equal values
      // are unrelated.
      send(l, osmcairnsl_HandlePIPPStats, OO_PRST, slot2, {{1024, {1, 4}}, {1029, {3, 8, 80, 7, 6, 5, 4, 3}}});
      EXPECT_EQ(pool->slot2Stats.addrsInPool, 8u);
      EXPECT_EQ(pool->slot2Stats.portAllocFailures, 3u);
      EXPECT_EQ(pool->slot1Stats.portsInPool, 0u);
      l.tables.proxyIpPools.clear();
    }
    test::drain_signals();
  });
}

TEST(OsmStatsCollection, RecordsOfGoneEntriesShortRecordsAndEmptyReportsChangeNothing) {
  with_layer([](Layer& l) {
    // The flag is global and is put back to 0 below, or later tests in this process would inherit
    // it.
    g_debug = 1;
    osmcairntable_VirtualServiceEntry& vs = l.service(7);
    vs.sliceData[kSliceA].configured = 1;
    EXPECT_EQ(send(l, osmcairnsl_HandleVSStats, OO_VSST, kSliceA, {{1025, vsRecord(8, 3, 1)}}), 0);
    // Id 7 exists, but four words fall short of the twelve of a service record; none of it is
    // applied, not even the words that are there.
    EXPECT_EQ(send(l, osmcairnsl_HandleVSStats, OO_VSST, kSliceA, {{1025, {7, 3, 4, 5}}}), 0) << "too short";
    EXPECT_EQ(send(l, osmcairnsl_HandleVSStats, OO_VSST, kSliceA, {}), 0);
    // Full length, but id 1 has no entry. The pool record below likewise names pool 1, and no pool
    // is created for it.
    EXPECT_EQ(send(l, osmcairnsl_HandleRSStats, OO_RSST, kSliceA, {{1028, Words(14, 1)}}), 0);
    EXPECT_EQ(send(l, osmcairnsl_HandlePIPPStats, OO_PRST, kSliceA, {{1029, Words(8, 1)}}), 0);
    g_debug = 0;
    EXPECT_EQ(Words(vs.basicStats, vs.basicStats + 8), Words(8, 0));
    EXPECT_EQ(acknowledged(), -1);
    EXPECT_TRUE(l.tables.proxyIpPools.empty());
  });
}

TEST(OsmStatsCollection, AReportFromAProcessThatIsNotTheSlicesIsDropped) {
  test::on_runtime([] {
    {
      Layer l;
      l.registry.createSlice(kSliceA, ose::current_process(), 0, &l.wheel);
      l.registry.createSlice(kSliceB, ose::PROCESS(0x7777), 0, &l.wheel);
      osmcairntable_VirtualServiceEntry& vs = l.service(7);
      vs.sliceData[kSliceB].configured = 1;
      test::event_texts(1);
      // Credit 0 would bring an acknowledgement and base 1 would make the third total 3, so the
      // checks below notice a report that is handled even in part.
      send(l, osmcairnsl_HandleVSStats, OO_VSST, kSliceB, {{1024, {5, 0}}, {1025, vsRecord(7, 3, 1)}});
      EXPECT_EQ(vs.basicStats[2], 0u);
      EXPECT_EQ(acknowledged(), -1);
      EXPECT_TRUE(contains(test::event_texts(), "0x1e08"));
    }
    test::drain_signals();
  });
}

TEST(OsmStatsCollection, ARecordOfAGoneEntryIsTracedAtDebugLevelOne) {
  for (const char* keys : {"OSMTRACE_DEBUG_MASK \"1\"\n", ""}) {
    SCOPED_TRACE(keys);
    test::OsmBox::run(keys, "5", [&](test::OsmBox& box) {
      box.until(duza_osm_cairn_replay_complete.id);
      osm_GlobalData& g = box.global();
      g.slices.createSlice(kSliceA, ose::current_process(), 0, &g.timer);
      struct Case {
        ose::SIGSELECT number;
        uint16_t tag;
        uint32_t words;
        const char* line;
      };
      // The word count is the full length of that kind's record, 12 for a service and 2 for a
      // group, so it is the lookup of id 61 that fails and not the length.
      const Case cases[] = {
          {OO_VSST, 1025, 12, "VS Entry not found when servicing stats vsId=61\n"},
          {OO_QPST, 1026, 5, "QP Entry not found when servicing stats qpId=61\n"},
          {OO_PPST, 1030, 4, "PP Entry not found when servicing stats ppId=61\n"},
          {OO_SGST, 1027, 2, "SG Entry not found when servicing stats sgId=61\n"},
          {OO_RSST, 1028, 14, "RS Entry not found when servicing stats rsId=61\n"},
          {OO_PRST, 1029, 8, "PIPP Entry not found when servicing stats pool =61\n"},
      };
      for (const Case& c : cases) {
        Words record(c.words, 0);
        record[0] = 61;
        ose::SIGNAL* sig = report(c.number, kSliceA, {{c.tag, record}});
        ose::send(&sig, box.osm());
      }
      // The loop takes its signals in order: once the stranger's is
      // dropped, the reports were handled.
      box.send(0x7777, 8);
      box.texts_until(duza_osm_unexpected_signal);
      const std::string ring = box.ring();
      // One comparison serves both rounds: with the mask key each line has to be in the ring, and
      // with no keys each has to be missing.
      for (const Case& c : cases) EXPECT_EQ(ring.find(c.line) != std::string::npos, *keys != '\0') << c.line << ring;
    });
  }
}

}  // namespace
}  // namespace duza
