// The slice's statistics reports as the subscriber manager receives them:
// the records of each table, the cursors, the tokens and the credit window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duza/fastpath/fp_main.h"
#include "duza/fastpath/scpistats.h"
#include "duza/mgmt/scpitlv.h"
#include "ose/bytes.h"
#include "request_world.h"

namespace duza {
namespace {

using namespace test;
using Words = std::vector<uint32_t>;

// One TLV of a report, its value split into 32-bit words.
struct Record {
  uint16_t tag;
  Words words;
};
// `number` is the signal number from byte 0 and `tlvBytes` the word at byte 20. The token TLV is
// among the records like any other.
struct Report {
  uint32_t number;
  std::vector<Record> records;
  uint32_t tlvBytes;  // the TLV list's length
};

// Takes everything the manager's double has received since the last call. The results are copies,
// so they outlive the clearing of the received signals.
std::vector<Report> reports(RequestWorld& w) {
  // Lets the double run, so that the signals just sent have arrived.
  ose::delay(1);
  std::vector<Report> all;
  for (const std::vector<uint8_t>& sig : w.osm->received) {
    Report r{word_at(sig, 0), {}, word_at(sig, 20)};
    const uint8_t* entry = nullptr;
    const uint8_t* value = nullptr;
    // A null entry asks for the first TLV, and each found entry is the start for the next. Any
    // status but OK ends the list.
    while (scpitlv_GetNextTLV(sig.data(), uint32_t(sig.size()), entry, &entry, &value) == SCPITLV_OK) {
      Record rec{scpitlv_Tag(entry), {}};
      // Only whole words are taken; up to 3 bytes left at the end of a value would be ignored.
      for (uint16_t i = 0; i + 4 <= scpitlv_Length(entry); i += 4) rec.words.push_back(ose::get32(value, i));
      r.records.push_back(rec);
    }
    all.push_back(r);
  }
  // Without this the next tick's reports would be mixed with this one's, and `of` would find the
  // older one first.
  w.osm->received.clear();
  return all;
}

// The result points into `all`. A call such as of(reports(w), n) is therefore good only within the
// one expression, while the temporary vector lives. Null means that no report has that number.
const Report* of(const std::vector<Report>& all, uint32_t number) {
  for (const Report& r : all)
    if (r.number == number) return &r;
  return nullptr;
}

// The ids (word 0) of a report's records of `tag`.
Words ids(const Report* r, uint16_t tag) {
  // A missing report gives an empty list, so a comparison fails with a readable difference and
  // nothing is dereferenced.
  Words out;
  if (r == nullptr) return out;
  for (const Record& rec : r->records)
    if (rec.tag == tag) out.push_back(rec.words[0]);
  return out;
}

// Both ends are included: range(0, 75) has 76 ids.
Words range(uint32_t from, uint32_t to) {
  Words out;
  for (uint32_t i = from; i <= to; ++i) out.push_back(i);
  return out;
}

// The token TLV of a report: {token, credit}.
Words token(const Report* r) {
  // Unlike `ids`, this needs a report that exists. A report without a token gives an empty list.
  for (const Record& rec : r->records)
    if (rec.tag == 0x400) return rec.words;
  return {};
}

// Builds the 12-byte acknowledgement: the signal number at byte 0, the token at byte 8 and zeros
// between. The sender is a parameter because the fast path checks who acknowledges.
void ack(RequestWorld& w, uint32_t tokenValue, ose::PROCESS from) {
  std::vector<uint8_t> stak(12, 0);
  ose::put32(stak.data(), 0, OS_STAK);
  ose::put32(stak.data(), 8, tokenValue);
  signal_from(w, stak, from);
}

// Both ends belong to the range, so one_range(1, 1) is a single address.
osmProxyIpPoolRanges_t one_range(uint32_t low, uint32_t high) {
  osmProxyIpPoolRanges_t r;
  r.count = 1;
  r.ranges[0] = {low, high};
  return r;
}

TEST(FpStatsReports, AHundredServicesGoOutOverTwoTicks) {
  in_request_world(false, [](RequestWorld& w) {
    for (uint32_t id = 0; id < 100; ++id) ASSERT_TRUE(w.gd->tables.allocateVSEntry(id));
    fp_UpdateStats(w.gd);
    std::vector<Report> first = reports(w);
    // Only the service table has entries, yet the four other tables send their reports too; the
    // pools report alone is left out when there is nothing to tell.
    ASSERT_EQ(first.size(), 5u) << "VS, QP, PP, SG, RS; no pools";
    // 76 records are the most that fit into one report, so services 76 to 99 wait for the next
    // tick.
    EXPECT_EQ(ids(of(first, OO_VSST), 0x401), range(0, 75));
    ack(w, token(of(first, OO_VSST))[0], w.osm->pid());
    fp_UpdateStats(w.gd);
    EXPECT_EQ(ids(of(reports(w), OO_VSST), 0x401), range(76, 99));
    // The cursor keeps the place between ticks and returns to 0 once the table's end is reached,
    // so the third tick starts over.
    EXPECT_EQ(w.gd->stats.vsCursor, 0u) << "back to 0";
    fp_UpdateStats(w.gd);
    EXPECT_EQ(ids(of(reports(w), OO_VSST), 0x401), range(0, 75));
  });
}

TEST(FpStatsReports, AManagerThatNeverAcknowledgesStallsTheWindowAfterFive) {
  in_request_world(false, [](RequestWorld& w) {
    ASSERT_TRUE(w.gd->tables.allocateVSEntry(3));
    std::vector<Words> tokens;
    for (int tick = 0; tick < 5; ++tick) {
      fp_UpdateStats(w.gd);
      const std::vector<Report> all = reports(w);
      EXPECT_EQ(of(all, OO_PRST), nullptr) << "no pools";
      ASSERT_NE(of(all, OO_VSST), nullptr);
      tokens.push_back(token(of(all, OO_VSST)));
    }
    // Tokens count up from 0 while the credit tells how many more reports may follow. The fifth
    // carries credit 0.
    EXPECT_EQ(tokens, (std::vector<Words>{{0, 4}, {1, 3}, {2, 2}, {3, 1}, {4, 0}}));
    // A full window holds back all the reports of the tick, not just the one with the token, and
    // the count stays at 5.
    fp_UpdateStats(w.gd);
    EXPECT_TRUE(reports(w).empty()) << "five outstanding";
    EXPECT_EQ(w.gd->stats.stallCount, 5u);
    // Naming token 1 while 0 to 4 are out brings the count from 5 to 4. That leaves room for one
    // tick, whose token 5 again carries credit 0.
    ack(w, 1, w.osm->pid());
    EXPECT_EQ(w.gd->stats.stallCount, 4u);
    fp_UpdateStats(w.gd);
    const std::vector<Report> after = reports(w);
    ASSERT_NE(of(after, OO_VSST), nullptr);
    EXPECT_EQ(token(of(after, OO_VSST)), (Words{5, 0}));

    // Same signal, wrong sender. Token 6 differs from the 1 acknowledged before, so accepting it
    // would show in ackToken.
    PeerDouble stranger("OSM.7");
    ack(w, 6, stranger.pid());
    EXPECT_NE(w.printed().find("%Warning: OSM stats ack from unknown OSM: dropped"), std::string::npos);
    EXPECT_EQ(w.gd->stats.ackToken, 1u);
    // Eight bytes end just where the token would begin. The sender is the known manager, so the
    // length is the only ground for dropping it.
    signal_from(w, std::vector<uint8_t>{0, 0, 0x19, 0x11, 0, 0, 0, 0}, w.osm->pid());
    EXPECT_NE(w.printed().find("%Warning: OSM stats ack shorter than its token: dropped"), std::string::npos);
    EXPECT_EQ(w.gd->stats.ackToken, 1u);

    // A newly found manager empties the window but does not restart the numbering: the next token
    // is 6, with the full credit of 4.
    scpistats_osmFound(w.gd);
    fp_UpdateStats(w.gd);
    EXPECT_EQ(token(of(reports(w), OO_VSST)), (Words{6, 4})) << "a new manager: the window empty";
    // The window has room now, so the silence below comes from the missing process alone.
    w.gd->peers[SCPISUP_OSM].process = 0;
    fp_UpdateStats(w.gd);
    EXPECT_TRUE(reports(w).empty()) << "no manager known";
  });
}

TEST(FpStatsReports, ThePoolsReportCarriesASecondTokenAndStartsAgainAtPool0) {
  in_request_world(false, [](RequestWorld& w) {
    for (uint32_t id : {0u, 5u}) ASSERT_TRUE(w.gd->pipAgent.addAddr(id, one_range(1, 2)));
    fp_UpdateStats(w.gd);
    std::vector<Report> all = reports(w);
    ASSERT_NE(of(all, OO_PRST), nullptr);
    EXPECT_EQ(all.back().number, uint32_t{OO_PRST}) << "last";
    EXPECT_EQ(ids(of(all, OO_PRST), 0x405), (Words{0, 5}));
    EXPECT_EQ(token(of(all, OO_VSST)), (Words{0, 4}));
    // The tick uses two tokens, 0 for the services and 1 for the pools, and both state the credit
    // as it was for the tick.
    EXPECT_EQ(token(of(all, OO_PRST)), (Words{1, 4})) << "the same credit";
    EXPECT_EQ(w.gd->stats.pippCursor, 256u);
    fp_UpdateStats(w.gd);
    all = reports(w);
    EXPECT_EQ(ids(of(all, OO_PRST), 0x405), (Words{0, 5})) << "from pool 0 again";
    // Two tokens per tick empty the window twice as fast: the credit falls from 4 to 2 in one
    // tick, and the token has moved from 1 to 3.
    EXPECT_EQ(token(of(all, OO_PRST)), (Words{3, 2}));

    ASSERT_TRUE(w.gd->pipAgent.addAddr(256, one_range(1, 1)));
    // Two ticks with pools have used up most of the window; this empties it so that the next
    // report is sure to go out.
    scpistats_osmFound(w.gd);
    fp_UpdateStats(w.gd);
    // Pool 256 lies at the cursor's value seen above, so this also shows that starting again at
    // pool 0 does not repeat or lose a pool there.
    EXPECT_EQ(ids(of(reports(w), OO_PRST), 0x405), (Words{0, 5, 256})) << "each pool once";
  });
}

TEST(FpStatsReports, EachRecordsWordsInTheirOrder) {
  in_request_world(false, [](RequestWorld& w) {
    scpitable_Tables& t = w.gd->tables;
    ASSERT_TRUE(t.allocateVSEntry(9));
    ASSERT_TRUE(t.allocateQPEntry(8));
    ASSERT_TRUE(t.allocatePPEntry(7));
    ASSERT_TRUE(t.allocateSGEntry(6));
    ASSERT_TRUE(t.allocateRSEntry(5));
    // Every group of counters gets its own tens, so each word of a record tells which counter it
    // came from: 23 is sslStats[3] of the service.
    for (uint32_t i = 0; i < VSStats::count; ++i) t.getVS(9)->basicStats[i] = 10 + i;
    for (uint32_t i = 0; i < SslStats::count; ++i) t.getVS(9)->sslStats[i] = 20 + i;
    for (uint32_t i = 0; i < QPStats::count; ++i) t.getQP(8)->basicStats[i] = 30 + i;
    for (uint32_t i = 0; i < PPStats::count; ++i) t.getPP(7)->basicStats[i] = 40 + i;
    t.getSG(6)->basicStats[0] = 50;
    for (uint32_t i = 0; i < RSStats::count; ++i) t.getRS(5)->basicStats[i] = 60 + i;
    for (uint32_t i = 0; i < SslStats::count; ++i) t.getRS(5)->sslStats[i] = 70 + i;
    w.gd->pipAgent.init(0, 100);
    // Two addresses with the 100 given to init make the 200 in the pool's record.
    ASSERT_TRUE(w.gd->pipAgent.addAddr(4, one_range(0x0A000001, 0x0A000002)));
    fp_UpdateStats(w.gd);
    const std::vector<Report> all = reports(w);
    const auto record = [&](uint32_t number, uint16_t tag) {
      const Report* r = of(all, number);
      EXPECT_NE(r, nullptr);
      for (const Record& rec : r->records)
        if (rec.tag == tag) return rec.words;
      return Words{};
    };
    // The order on the wire is not that of the arrays: the SSL counters 2 and 3 go before 0 and 1,
    // and in the real service's record the basic counters 1 and 2 come after 3 to 8.
    EXPECT_EQ(record(OO_VSST, 0x401), (Words{9, 10, 11, 12, 13, 14, 15, 16, 22, 23, 20, 21})) << "48 bytes";
    EXPECT_EQ(record(OO_QPST, 0x402), (Words{8, 30, 31, 32, 33}));
    EXPECT_EQ(record(OO_PPST, 0x406), (Words{7, 40, 41, 42}));
    EXPECT_EQ(record(OO_SGST, 0x403), (Words{6, 50}));
    EXPECT_EQ(record(OO_RSST, 0x404), (Words{5, 60, 63, 64, 65, 66, 67, 68, 61, 62, 72, 73, 70, 71})) << "56 bytes";
    EXPECT_EQ(record(OO_PRST, 0x405), (Words{4, 2, 200, 0, 0, 0, 200, 0})) << "32 bytes";
    fp_UpdateStats(w.gd);
    const std::vector<Report> again = reports(w);
    // Record 0 is the token, so the service is record 1. Its basicStats[0] and SSL counters 2 and
    // 3 are levels and keep their values; the rest were set to zero by the first report.
    EXPECT_EQ(of(again, OO_VSST)->records[1].words, (Words{9, 10, 0, 0, 0, 0, 0, 0, 22, 23, 0, 0}))
        << "the levels stay, the events were cleared";
  });
}

TEST(FpStatsReports, FullTablesFillEachReportToItsLimitWithin4000Bytes) {
  in_request_world(false, [](RequestWorld& w) {
    scpitable_Tables& t = w.gd->tables;
    // The highest id is itself valid, hence <=.
    for (uint32_t id = 0; id <= kScpiMaxVsId; ++id) {
      ASSERT_TRUE(t.allocateVSEntry(id));
      ASSERT_TRUE(t.allocateRSEntry(id));
    }
    for (uint32_t id = 0; id <= kScpiMaxQpId; ++id) {
      ASSERT_TRUE(t.allocateQPEntry(id));
      ASSERT_TRUE(t.allocatePPEntry(id));
    }
    for (uint32_t id = 0; id <= kScpiMaxSgId; ++id) ASSERT_TRUE(t.allocateSGEntry(id));
    for (uint32_t id = 0; id < 257; ++id) ASSERT_TRUE(w.gd->pipAgent.addAddr(id, one_range(id, id)));
    fp_UpdateStats(w.gd);
    const std::vector<Report> all = reports(w);
    // A record costs its value plus a 4-byte TLV header, and the reports for services and pools
    // also hold a 12-byte token TLV. For VS this is 12 + 76 * (48 + 4) = 3964, and one more would
    // make 4016, above 4000. For PP it is 200 * (16 + 4) = 4000, exactly the limit.
    const struct {
      uint32_t number;
      uint16_t tag;
      size_t most;
      uint32_t bytes;
    } limits[] = {{OO_VSST, 0x401, 76, 3964},  {OO_QPST, 0x402, 166, 3984}, {OO_PPST, 0x406, 200, 4000},
                  {OO_SGST, 0x403, 333, 3996}, {OO_RSST, 0x404, 66, 3960},  {OO_PRST, 0x405, 110, 3972}};
    for (const auto& l : limits) {
      SCOPED_TRACE(l.number);
      const Report* r = of(all, l.number);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(ids(r, l.tag), range(0, uint32_t(l.most - 1)));
      EXPECT_EQ(r->tlvBytes, l.bytes);
    }
    // Filling stops before a record that does not fit, so not even full tables cause a warning.
    EXPECT_EQ(w.printed().find("%Warning"), std::string::npos) << w.printed();
    // The two cursors count differently. The pools' one names the last pool sent, 109 of 0 to 109;
    // the other names the next entry to send, 333 after 0 to 332.
    EXPECT_EQ(w.gd->stats.pippCursor, 109u);
    EXPECT_EQ(w.gd->stats.sgCursor, 333u);
  });
}

TEST(FpStatsReports, AManagerAcknowledgingCreditsOf2OrLessNeverStalls) {
  for (const bool pools : {false, true}) {
    SCOPED_TRACE(pools ? "with pools" : "without pools");
    in_request_world(false, [&](RequestWorld& w) {
      ASSERT_TRUE(w.gd->tables.allocateVSEntry(1));
      if (pools) {
        ASSERT_TRUE(w.gd->pipAgent.addAddr(2, one_range(1, 1)));
      }
      // Without pools the credits run 4, 3, 2 and the third tick is acknowledged; with pools they
      // run 4, 2 and the second is. Twelve is a multiple of both rounds, so the loop ends right
      // after an acknowledgement, with the count at 0.
      for (int tick = 0; tick < 12; ++tick) {
        fp_UpdateStats(w.gd);
        const std::vector<Report> all = reports(w);
        ASSERT_NE(of(all, OO_VSST), nullptr) << "tick " << tick;
        EXPECT_EQ(of(all, OO_PRST) != nullptr, pools);
        for (uint32_t number : {uint32_t{OO_VSST}, uint32_t{OO_PRST}}) {
          const Report* r = of(all, number);
          // Without pools the second report is null and is skipped.
          if (r != nullptr && token(r)[1] <= 2) ack(w, token(r)[0], w.osm->pid());
        }
      }
      EXPECT_EQ(w.gd->stats.stallCount, 0u);
    });
  }
}

}  // namespace
}  // namespace duza
