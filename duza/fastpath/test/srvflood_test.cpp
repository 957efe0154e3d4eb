// The server-flood generator on the recording VI: the creations it keeps
// in flight, their words, the stop and its statistics line, refusals and
// servers it cannot flood.
#include "duza/fastpath/srvflood.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "duza/fastpath/fp_global_data.h"
#include "duza/system/testing/c14_double.h"
#include "l4_world.h"
#include "ose/arena.h"

namespace duza {
namespace {

using namespace test;  // the world: L4World, its service, group and pool

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The generator on with `sessions` sessions over servers 1..`servers`, each
// translating every client through the pool's four proxy addresses.
void in_flood(uint32_t servers, uint32_t sessions, const std::function<void(L4World&)>& body) {
  test::in_l4_world(servers, 0xC0A80004, [&](L4World& f) {
    f.gd->settings.srvflood = true;
    f.gd->settings.srvfloodSessions = sessions;
    for (uint32_t rsId = 1; rsId <= servers; ++rsId) {
      scpitable_RealServiceEntry* rs = f.gd->tables.getRS(rsId);
      rs->realm = 0x107;
      rs->npHandle = 0x33;
      rs->tcbStatOffset = 9;
    }
    body(f);
  });
}

TEST(ServerFlood, ByDefaultThreeHundredCreationsAreKeptInFlightByRoundRobin) {
  in_flood(3, fp_Settings{}.srvfloodSessions, [](L4World& f) {
    f.connect(0x101);
    const std::vector<test::C14ViDouble::Command> sent = f.sent();
    ASSERT_EQ(sent.size(), 300u);
    EXPECT_EQ(f.gd->srvflood.outstanding, 300u);
    std::map<uint32_t, uint32_t> byServer;
    for (const test::C14ViDouble::Command& c : sent) {
      ASSERT_EQ(code_of(c), kCreateSession2);
      ASSERT_NE(c.callback, nullptr);
      ASSERT_TRUE(ose::arena::contains(c.userHandle)) << "a user handle the command processor can carry";
      ++byServer[test::word_at(c.msg, 20)];
    }
    EXPECT_EQ(byServer, (std::map<uint32_t, uint32_t>{{0x0A000101, 100}, {0x0A000102, 100}, {0x0A000103, 100}}));
    const std::vector<uint8_t>& m = sent[0].msg;
    const uint32_t rsId = test::word_at(m, 32) & 0xFFF;
    EXPECT_EQ(test::word_at(m, 0), 0x32000007u) << "to the TTE, Pe 0, the realm's low byte";
    EXPECT_EQ(test::word_at(m, 8), 1u << 21 | 9u << 12) << "SubGrp 1, the statistics offset, no template";
    EXPECT_EQ(test::word_at(m, 12), 0x00ABC003u);
    EXPECT_EQ(test::word_at(m, 16), 0x33u);
    EXPECT_EQ(test::word_at(m, 20), 0x0A000100 + rsId);
    EXPECT_TRUE(f.gd->pipAgent.holds(kPool, test::word_at(m, 24))) << "a proxy address of the server's pool";
    EXPECT_EQ(test::word_at(m, 28) >> 16, 80u);
    EXPECT_EQ(test::word_at(m, 32), rsId | kSg << 12 | kVs << 22);
    EXPECT_EQ(f.gd->tables.getVS(kVs)->basicStats[0], 1u) << "the client's connection";
    EXPECT_EQ(f.poolPortsInUse(), 300u);
  });
}

TEST(ServerFlood, ASecondConnectionStopsItAndTheStatsComeWithTheLastAnswer) {
  in_flood(2, 4, [](L4World& f) {
    f.connect(0x101);
    std::vector<test::C14ViDouble::Command> inFlight = f.sent();
    ASSERT_EQ(inFlight.size(), 4u);
    // Two created: each closed at once and opened again.
    for (int i = 0; i < 2; ++i) {
      f.answerCreation(inFlight[size_t(i)], 0, 0x200u + uint32_t(i));
      const std::vector<test::C14ViDouble::Command> sent = f.sent();
      ASSERT_EQ(sent.size(), 2u);
      EXPECT_EQ(test::word_at(sent[0].msg, 0), 0x31F30C00u) << "released without grace";
      EXPECT_EQ(test::word_at(sent[0].msg, 8), 0x200u + uint32_t(i));
      EXPECT_EQ(code_of(sent[1]), kCreateSession2) << "and the record opened again";
      inFlight.push_back(sent[1]);
    }
    EXPECT_EQ(f.gd->srvflood.outstanding, 4u);

    f.connect(0x102);
    std::vector<test::C14ViDouble::Command> sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(test::word_at(sent[0].msg, 0), 0x31F30600u) << "the stopping connection closed gracefully";
    EXPECT_EQ(test::word_at(sent[0].msg, 8), 0x102u);
    for (size_t i = 2; i < inFlight.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(count_of(f.ring(), "Flood Stats"), 0u) << "not before the last answer";
      f.answerCreation(inFlight[i], i % 2 == 0 ? 0 : 17, 0x300u + uint32_t(i));
      sent = f.sent();
      for (const test::C14ViDouble::Command& c : sent) EXPECT_NE(code_of(c), kCreateSession2) << "nothing renewed";
    }
    // The seconds and the rate depend on the machine's pace.
    EXPECT_NE(f.ring().find(": Flood Stats: num_connections=6,seconds="), std::string::npos) << f.ring();
    EXPECT_NE(f.ring().find(",noconnects=2,nosessionid=0"), std::string::npos) << f.ring();
    EXPECT_EQ(count_of(f.ring(), "srvflood("), 1u);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(test::word_at(sent.back().msg, 0), 0x31F30600u) << "the client's connection closed gracefully";
    EXPECT_EQ(test::word_at(sent.back().msg, 8), 0x101u);
    EXPECT_EQ(f.gd->srvflood.running, 0);
    EXPECT_EQ(f.gd->tables.getVS(kVs)->basicStats[0], 0u);
    EXPECT_EQ(f.poolPortsInUse(), 0u) << "every proxy port back";

    f.connect(0x103);
    EXPECT_EQ(f.sent().size(), 4u) << "a new connection starts a new flood";
  });
}

TEST(ServerFlood, ARefusingServerIsRetriedAndCountedWithoutLosingPorts) {
  in_flood(1, 2, [](L4World& f) {
    f.connect(0x101);
    std::vector<test::C14ViDouble::Command> inFlight = f.sent();
    ASSERT_EQ(inFlight.size(), 2u);
    for (int round = 0; round < 10; ++round) {
      f.answerCreation(inFlight[0], 17);
      f.answerCreation(inFlight[1], 4);
      inFlight = f.sent();
      ASSERT_EQ(inFlight.size(), 2u) << "both opened again";
      for (const test::C14ViDouble::Command& c : inFlight) EXPECT_EQ(test::word_at(c.msg, 32) & 0xFFF, 1u);
    }
    EXPECT_EQ(f.gd->srvflood.noconnects, 10u);
    EXPECT_EQ(f.gd->srvflood.nosessionid, 10u);
    EXPECT_EQ(f.gd->tables.getRS(1)->basicStats[5], 10u) << "the server's refused connections";
    EXPECT_EQ(f.poolPortsInUse(), 2u) << "a refused creation's proxy port goes back";
  });
}

TEST(ServerFlood, AServerWithoutAddressTranslationIsNotFlooded) {
  in_flood(1, 3, [](L4World& f) {
    f.gd->tables.getRS(1)->catMask = 1;
    f.connect(0x101);
    EXPECT_TRUE(f.sent().empty());
    EXPECT_EQ(count_of(f.ring(), "Real Service must be configured for CAT for Server Flood to operate!"), 3u)
        << f.ring();
    f.connect(0x102);
    EXPECT_EQ(f.sent().size(), 2u) << "the stop ends a flood with nothing in flight at once, both clients closed";
    EXPECT_NE(f.ring().find("Flood Stats: num_connections=0"), std::string::npos);
    EXPECT_EQ(f.gd->srvflood.running, 0);
  });
}

TEST(ServerFlood, AnAnswerForNoSessionOfTheFloodIsDropped) {
  in_flood(1, 1, [](L4World& f) {
    f.connect(0x101);
    std::vector<test::C14ViDouble::Command> sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    test::C14ViDouble::Command stranger = sent[0];
    stranger.userHandle = static_cast<char*>(stranger.userHandle) + 1;
    const uint32_t warnings = fp::util_warn_count;
    f.answerCreation(stranger, 0, 0x200);
    EXPECT_EQ(fp::util_warn_count, warnings + 1);
    EXPECT_EQ(f.gd->srvflood.connections, 0u);
    f.answerCreation(sent[0], 0, 0x201);
    EXPECT_EQ(f.gd->srvflood.connections, 1u) << "the record's own answer";
  });
}

}  // namespace
}  // namespace duza
