// The fast path and the health-check process: registration, target
// tables, in-line reports and the in-line timer, byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "duza/fastpath/scpifulcrum.h"
#include "duza/fastpath/scpisup.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "request_world.h"

namespace duza {
namespace {

using namespace test;
using Signals = std::vector<std::vector<uint8_t>>;

// A 0xc14 of group `sgId` with {rsId, weight} entries.
std::vector<uint8_t> target_table(uint16_t sgId, uint16_t count, uint16_t ackNo,
                                  const std::vector<scpifulcrum_TargetEntry>& entries, uint16_t space = 0xFFFF) {
  std::vector<uint8_t> b(16 + 4 * entries.size(), 0);
  ose::put32(b.data(), 0, 0xc14);
  ose::put16(b.data(), 4, 1);
  ose::put16(b.data(), 6, uint16_t(entries.size()));
  ose::put16(b.data(), 8, sgId);
  ose::put16(b.data(), 10, space);
  ose::put16(b.data(), 12, count);
  ose::put16(b.data(), 14, ackNo);
  for (size_t i = 0; i < entries.size(); ++i) {
    ose::put16(b.data(), 16 + 4 * i, entries[i].rsId);
    ose::put16(b.data(), 18 + 4 * i, entries[i].weight);
  }
  return b;
}

struct ReportEntry {
  uint16_t rsId, weight, status, successes;
};
std::vector<uint8_t> report(uint16_t sgId, uint16_t seqNo, uint16_t count, const std::vector<ReportEntry>& entries) {
  std::vector<uint8_t> b(24 + 8 * entries.size(), 0);
  ose::put32(b.data(), 0, 0xc1b);
  ose::put16(b.data(), 4, 1);
  ose::put16(b.data(), 6, uint16_t(entries.size()));
  ose::put16(b.data(), 8, sgId);
  ose::put16(b.data(), 10, seqNo);
  ose::put16(b.data(), 12, count);
  for (size_t i = 0; i < entries.size(); ++i) {
    ose::put16(b.data(), 14 + 8 * i, entries[i].rsId);
    ose::put16(b.data(), 16 + 8 * i, entries[i].weight);
    ose::put16(b.data(), 18 + 8 * i, entries[i].status);
    ose::put16(b.data(), 20 + 8 * i, entries[i].successes);
  }
  return b;
}

Signals taken(PeerDouble& peer) {
  ose::delay(1);
  Signals s = peer.received;
  peer.received.clear();
  return s;
}

// Group `sgId` of `type`, in-line check on, with ACTIVE servers `rsIds`.
void group_with(RequestWorld& w, uint32_t sgId, osmFulcrumType_t type, const std::vector<uint16_t>& rsIds) {
  ASSERT_TRUE(w.gd->tables.allocateSGEntry(sgId));
  w.gd->tables.getSG(sgId)->fulcrumType = type;
  w.gd->tables.getSG(sgId)->inlineHealthCheck = 1;
  for (uint16_t rs : rsIds) {
    if (w.gd->tables.getRS(rs) == nullptr) {
      ASSERT_TRUE(w.gd->tables.allocateRSEntry(rs));
    }
    w.gd->tables.getRS(rs)->state = ACTIVE;
    w.gd->tables.getRS(rs)->ilShcFailureRateThreshold = 10;
  }
}

// `body` with the health-check process "shcDatabase.5" known.
void with_shc(const std::function<void(RequestWorld&, PeerDouble&)>& body) {
  in_request_world(false, [&](RequestWorld& w) {
    PeerDouble shc("shcDatabase.5");
    w.gd->peers[SCPISUP_SHC].process = shc.pid();
    body(w, shc);
  });
}

TEST(FpShcLink, TheRegistrationListsTheConfiguredGroupsAscending) {
  with_shc([](RequestWorld& w, PeerDouble& shc) {
    scpifulcrum_registerForShcSgUpdates(w.gd);
    EXPECT_TRUE(taken(shc).empty()) << "no group: nothing sent";
    for (uint32_t id : {512u, 3u, 0u}) ASSERT_TRUE(w.gd->tables.allocateSGEntry(id));
    scpifulcrum_registerForShcSgUpdates(w.gd);
    EXPECT_EQ(taken(shc), (Signals{registration({0, 3, 512})}));
    w.gd->peers[SCPISUP_SHC].process = 0;
    scpifulcrum_registerForShcSgUpdates(w.gd);
    EXPECT_TRUE(taken(shc).empty()) << "no health-check process known";
  });
}

TEST(FpShcLink, TablesAreTakenOnlyFromTheHealthCheckProcessAndReadWithinTheirSignal) {
  with_shc([](RequestWorld& w, PeerDouble& shc) {
    group_with(w, 4, FULCRUM_TYPE_RR, {1, 2, 3});
    signal_from(w, target_table(4, 1, 0, {{1, 10}}), w.osm->pid());
    EXPECT_FALSE(w.gd->fulcrum.isSgActive(4));
    EXPECT_NE(w.printed().find("%Warning: Update table sig from unknown SHC!\n"), std::string::npos);

    std::vector<uint8_t> t = target_table(4, 1, 0, {{1, 10}, {3, 30}, {2, 20}});
    signal_from(w, t, shc.pid());
    const sgWtTable* table = w.gd->fulcrum.table(4);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->numRs(), 2u) << "the entry out of order skipped";
    EXPECT_EQ(table->entry(1).rsId, 3u);
    EXPECT_NE(w.printed().find("1 entries out of rsId order skipped"), std::string::npos) << w.printed();

    t = target_table(4, 2, 0, {{1, 10}, {2, 20}, {3, 30}});
    t.resize(t.size() - 4);  // n says 3, the signal holds 2
    signal_from(w, t, shc.pid());
    EXPECT_EQ(table->numRs(), 2u);
    EXPECT_EQ(table->entry(1).rsId, 2u);
    EXPECT_EQ(table->tableCount(), 2u);

    signal_from(w, std::vector<uint8_t>(t.begin(), t.begin() + 12), shc.pid());
    EXPECT_NE(w.printed().find("%Warning: Target table shorter than its header: dropped"), std::string::npos);
    EXPECT_EQ(table->tableCount(), 2u);
  });
}

TEST(FpShcLink, ATableOfMoreThan1024EntriesKeepsTheFirst1024) {
  with_shc([](RequestWorld& w, PeerDouble& shc) {
    ASSERT_TRUE(w.gd->tables.allocateSGEntry(4));
    std::vector<scpifulcrum_TargetEntry> entries;
    for (uint16_t rs = 1; rs <= 1030; ++rs) entries.push_back({rs, 1});
    signal_from(w, target_table(4, 1, 0, entries), shc.pid());
    ASSERT_NE(w.gd->fulcrum.table(4), nullptr);
    EXPECT_EQ(w.gd->fulcrum.table(4)->numRs(), 1024u);
    EXPECT_EQ(w.gd->fulcrum.table(4)->entry(1023).rsId, 1024u);
    EXPECT_NE(w.printed().find("Target table of 1030 entries: the first 1024 taken"), std::string::npos);
  });
}

TEST(FpShcLink, ReportsCarryTheCountsAndRestartThem) {
  with_shc([](RequestWorld& w, PeerDouble& shc) {
    group_with(w, 7, FULCRUM_TYPE_WRR, {1, 2, 3});
    signal_from(w, target_table(7, 5, 0, {{1, 3}, {2, 400}, {3, 500}}), shc.pid());
    sgWtTable* t = w.gd->fulcrum.table(7);
    w.gd->fulcrum.ilShcFailure(7, 1, ILSHC_CONNECT_FAILURE);  // weight 3: down at once
    for (int i = 0; i < 300; ++i) w.gd->fulcrum.ilShcFailure(7, 2, ILSHC_CONNECT_FAILURE);
    t->setRsSuccesses(2, 500 + 70000);
    w.gd->fulcrum.ilShcSuccess(7, 1);
    ASSERT_TRUE(t->updatePending());
    w.gd->fulcrum.ilShcTosvHandler();
    EXPECT_EQ(taken(shc), (Signals{report(7, 1, 5,
                                          {{1, 3, 0x101, 1},          // down, one failure, one success
                                           {2, 400, 0x100 | 255, 0},  // 300 failures capped; down by the ratio
                                           {3, 500, 0, 65535}})}));   // successes above the seed capped
    EXPECT_FALSE(t->updatePending());
    EXPECT_EQ(t->seqNo(), 1u);
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(t->entry(i).status & kIlShcDown, 0u);
      EXPECT_EQ(t->entry(i).failures, 0u);
      EXPECT_EQ(t->entry(i).successes, 500u);
    }
    EXPECT_EQ(t->lastSent(), 1000u);
    w.gd->fulcrum.ilShcTosvHandler();
    w.gd->fulcrum.ilShcTosvHandler();
    EXPECT_TRUE(taken(shc).empty()) << "nothing pending, 2000 ms since the last";
    w.gd->fulcrum.ilShcTosvHandler();
    w.gd->fulcrum.ilShcTosvHandler();
    EXPECT_EQ(taken(shc), (Signals{report(7, 2, 5, {{1, 3, 0, 0}, {2, 400, 0, 0}, {3, 500, 0, 0}})}))
        << "after more than 3000 ms";

    signal_from(w, target_table(7, 6, 2, {}), shc.pid());
    EXPECT_EQ(t->numRs(), 0u);
    w.gd->fulcrum.ilShcSendUpdate(7);
    EXPECT_EQ(taken(shc), (Signals{report(7, 3, 6, {})})) << "n = 0: 24 bytes";
    w.gd->peers[SCPISUP_SHC].process = 0;
    w.gd->fulcrum.ilShcSendUpdate(7);
    EXPECT_EQ(t->seqNo(), 3u) << "no health-check process: nothing";
  });
}

TEST(FpShcLink, ATickSendsAtMost32ReportsAndGoesOnWhereItStopped) {
  with_shc([](RequestWorld& w, PeerDouble& shc) {
    for (uint16_t sg = 100; sg < 140; ++sg) {
      group_with(w, sg, FULCRUM_TYPE_RR, {1});
      signal_from(w, target_table(sg, 1, 0, {{1, 3}}), shc.pid());
      w.gd->fulcrum.ilShcFailure(sg, 1, ILSHC_CONNECT_FAILURE);
    }
    w.gd->fulcrum.ilShcTosvHandler();
    Signals first = taken(shc);
    ASSERT_EQ(first.size(), 32u);
    EXPECT_EQ(ose::get16(first.front().data(), 8), 100u);
    EXPECT_EQ(ose::get16(first.back().data(), 8), 131u);
    EXPECT_EQ(w.gd->fulcrum.scanPos(), 132u);
    w.gd->fulcrum.ilShcTosvHandler();
    Signals second = taken(shc);
    ASSERT_EQ(second.size(), 8u);
    EXPECT_EQ(ose::get16(second.front().data(), 8), 132u);
    EXPECT_EQ(w.gd->fulcrum.scanPos(), 132u) << "once round all 513 slots";
  });
}

TEST(FpShcLink, TheInLineTimerComesFromTheTimeOutServerOnly) {
  with_shc([](RequestWorld& w, PeerDouble& shc) {
    group_with(w, 7, FULCRUM_TYPE_RR, {1});
    signal_from(w, target_table(7, 1, 0, {{1, 3}}), shc.pid());
    w.gd->fulcrum.ilShcFailure(7, 1, ILSHC_CONNECT_FAILURE);

    std::vector<uint8_t> forged(20, 0);
    ose::put32(forged.data(), 0, 0x910);
    signal_from(w, forged, w.osm->pid());
    EXPECT_NE(w.printed().find("%Warning: In-line timer signal not asked for: dropped"), std::string::npos);
    EXPECT_TRUE(taken(shc).empty());

    scpi_fulcrum::Settings settings;
    settings.ilShcInterval = 20;
    w.gd->fulcrum.start(settings);
    const ose::SIGSELECT sel[] = {1, 0x910};
    ose::SIGNAL* tick = ose::receive_w_tmo(5000, sel);
    ASSERT_NE(tick, nullptr);
    EXPECT_EQ(ose::sigsize(&tick), 20u);
    EXPECT_EQ(ose::get32(tick, 4), 0u);
    EXPECT_EQ(scpifulcrum_processIlShcTimerSignal(tick, ose::arena::toWord32(w.gd)), 0);
    ose::free_buf(&tick);
    EXPECT_EQ(taken(shc).size(), 1u) << "the pending report";
    EXPECT_EQ(w.gd->fulcrum.clock(), 20u);
    tick = ose::receive_w_tmo(5000, sel);
    ASSERT_NE(tick, nullptr) << "asked again";
    ose::free_buf(&tick);
  });
}

TEST(FpShcLink, AHealthCheckProcessThatDiedAndCameBackIsTakenAtItsFirstTable) {
  with_shc([](RequestWorld& w, PeerDouble& shc) {
    group_with(w, 7, FULCRUM_TYPE_RR, {1, 2});
    signal_from(w, target_table(7, 1, 0, {{1, 3}, {2, 3}}), shc.pid());
    w.gd->fulcrum.ilShcSendUpdate(7);
    w.gd->fulcrum.ilShcSendUpdate(7);
    taken(shc);
    signal_from(w, target_table(7, 2, 1, {{1, 3}}), shc.pid());
    EXPECT_EQ(w.gd->fulcrum.table(7)->numRs(), 2u) << "acknowledges 1 of 2";
    scpifulcrum_shcDetached(w.gd);
    PeerDouble again("shcDatabase.5");
    w.gd->peers[SCPISUP_SHC].process = again.pid();
    signal_from(w, target_table(7, 1, 0, {{1, 3}}), again.pid());
    EXPECT_EQ(w.gd->fulcrum.table(7)->numRs(), 1u);
    EXPECT_EQ(w.gd->fulcrum.executeLb(FULCRUM_TYPE_RR, 7, 0), 1);
  });
}

}  // namespace
}  // namespace duza
