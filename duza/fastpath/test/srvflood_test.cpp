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

#include "context_managers.h"
#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fpframe.h"
#include "duza/system/testing/c14_double.h"
#include "ose/bytes.h"

namespace duza {
namespace {

constexpr uint32_t kVs = 3;
constexpr uint32_t kSg = 2;
constexpr uint32_t kPool = 5;
constexpr uint32_t kCreateSession2 = 16;

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

uint32_t code_of(const test::C14ViDouble::Command& c) { return test::word_at(c.msg, 0) >> 21 & 0x7F; }

// A layer-4 service 3 of group 2 over servers 1..`servers`, each with
// client address translation through proxy pool 5, the generator on with
// `sessions` sessions.
struct Flood {
  std::unique_ptr<fp_GlobalData> gd = std::make_unique<fp_GlobalData>();
  test::C14ViDouble vi;
  std::function<std::string()> ring;
  size_t seen = 0;  // commands looked at so far

  Flood(uint32_t servers, uint32_t sessions) {
    gd->vi = &vi;
    fp::fp_publishFatalSettings(gd.get());
    gd->ticksPerUsec = 4;
    gd->settings.srvflood = true;
    gd->settings.srvfloodSessions = sessions;
    vi.eventSetCallback(kC14InitParsC, fpframe_initParserCmdDefaultHandler, gd.get());
    gd->vsAppType[kVs] = APPSVC_L4;
    scpitable_Tables& t = gd->tables;
    EXPECT_TRUE(t.allocateVSEntry(kVs));
    t.getVS(kVs)->state = ACTIVE;
    t.getVS(kVs)->appSvcType = APPSVC_L4;
    t.getVS(kVs)->firstSgId = kSg;
    EXPECT_TRUE(t.allocateSGEntry(kSg));
    t.getSG(kSg)->state = ACTIVE;
    std::vector<scpifulcrum_TargetEntry> entries;
    for (uint32_t rsId = 1; rsId <= servers; ++rsId) {
      EXPECT_TRUE(t.allocateRSEntry(rsId));
      scpitable_RealServiceEntry* rs = t.getRS(rsId);
      rs->state = ACTIVE;
      rs->ipAddress = 0x0A000100 + rsId;
      rs->port = 80;
      rs->realm = 0x107;
      rs->npHandle = 0x33;
      rs->dlePeHandle = 0x00ABC003;
      rs->tcbStatOffset = 9;
      rs->proxyIpPool = kPool;
      entries.push_back({uint16_t(rsId), 100});
    }
    gd->fulcrum.setSgWeightTable({uint16_t(kSg), 0xFFFF, 0, 0, uint16_t(entries.size()), entries.data()});
    gd->pipAgent.init(1, 0);
    osmProxyIpPoolRanges_t ranges;
    ranges.count = 1;
    ranges.ranges[0] = {0xC0A80001, 0xC0A80004};
    EXPECT_TRUE(gd->pipAgent.addAddr(kPool, ranges));
  }

  // A client connection to the service: session `session` from
  // 10.9.0.1:4000 to the virtual address 10.0.0.3:8080.
  void connect(uint32_t session) {
    vi.queueReturn(kC14InitParsC, 0, {0, session, 0, 0, 0x5000 | kVs, 0x0A090001, 0x0A000003, 4000u << 16 | 8080});
    vi.respCall();
  }
  // The commands sent since the last look.
  std::vector<test::C14ViDouble::Command> sent() {
    std::vector<test::C14ViDouble::Command> fresh(vi.commands.begin() + long(seen), vi.commands.end());
    seen = vi.commands.size();
    return fresh;
  }
  // Answers creation `c` with `status` (session `session` when OK).
  void answer(const test::C14ViDouble::Command& c, uint32_t status, uint32_t session = 0) {
    std::vector<uint8_t> bytes(28, 0);
    ose::put32(bytes.data(), 16, (kCreateSession2 + 32) << 21 | status << 16);
    ose::put32(bytes.data(), 24, session);
    vi.queueResponse(bytes, c.callback, c.user, c.userHandle);
    vi.respCall();
  }
  uint32_t poolPortsInUse() const {
    osmPippStats_t stats{};
    gd->pipAgent.getNextPoolStats(256, stats);
    return stats.portsInUse;
  }
};

void in_flood(uint32_t servers, uint32_t sessions, const std::function<void(Flood&)>& body) {
  test::in_card_module([&](const std::function<std::string()>& ring) {
    Flood f(servers, sessions);
    f.ring = ring;
    body(f);
  });
}

TEST(ServerFlood, ByDefaultThreeHundredCreationsAreKeptInFlightByRoundRobin) {
  in_flood(3, fp_Settings{}.srvfloodSessions, [](Flood& f) {
    f.connect(0x101);
    const std::vector<test::C14ViDouble::Command> sent = f.sent();
    ASSERT_EQ(sent.size(), 300u);
    EXPECT_EQ(f.gd->srvflood.outstanding, 300u);
    std::map<uint32_t, uint32_t> byServer;
    for (const test::C14ViDouble::Command& c : sent) {
      ASSERT_EQ(code_of(c), kCreateSession2);
      ASSERT_NE(c.callback, nullptr);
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
  in_flood(2, 4, [](Flood& f) {
    f.connect(0x101);
    std::vector<test::C14ViDouble::Command> inFlight = f.sent();
    ASSERT_EQ(inFlight.size(), 4u);
    // Two created: each closed at once and opened again.
    for (int i = 0; i < 2; ++i) {
      f.answer(inFlight[size_t(i)], 0, 0x200u + uint32_t(i));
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
      f.answer(inFlight[i], i % 2 == 0 ? 0 : 17, 0x300u + uint32_t(i));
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
  in_flood(1, 2, [](Flood& f) {
    f.connect(0x101);
    std::vector<test::C14ViDouble::Command> inFlight = f.sent();
    ASSERT_EQ(inFlight.size(), 2u);
    for (int round = 0; round < 10; ++round) {
      f.answer(inFlight[0], 17);
      f.answer(inFlight[1], 4);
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
  in_flood(1, 3, [](Flood& f) {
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
  in_flood(1, 1, [](Flood& f) {
    f.connect(0x101);
    std::vector<test::C14ViDouble::Command> sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    test::C14ViDouble::Command stranger = sent[0];
    stranger.userHandle = static_cast<char*>(stranger.userHandle) + 1;
    const uint32_t warnings = fp::util_warn_count;
    f.answer(stranger, 0, 0x200);
    EXPECT_EQ(fp::util_warn_count, warnings + 1);
    EXPECT_EQ(f.gd->srvflood.connections, 0u);
    f.answer(sent[0], 0, 0x201);
    EXPECT_EQ(f.gd->srvflood.connections, 1u) << "the record's own answer";
  });
}

}  // namespace
}  // namespace duza
