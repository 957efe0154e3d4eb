// The FTP data engine on the recording VI: the passive port's timer on the
// virtual clock, the server side opened when the client arrives, the
// splice and its end, the statistics and the texts.
#include "duza/fastpath/fpd_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_main.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/fpframe.h"
#include "duza/fastpath/xtte_engines.h"
#include "duza/system/testing/c14_double.h"
#include "l4_world.h"
#include "ose/kernel.h"
#include "scpi_print_capture.h"

namespace duza {
namespace {

using namespace test;  // the world: L4World, its group and servers

constexpr uint32_t kDataVs = 7;
constexpr uint16_t kLowPort = 20000;
constexpr uint32_t kClient = 0x0A090001;
constexpr uint32_t kDataAddress = 0x0A000007;
// The two sessions show up in decimal in the info and dump texts (0x111 is 273, 0x222 is 546) and
// in hex in the stream tag, so the text tests depend on these values.
constexpr uint32_t kClientSession = 0x111;
constexpr uint32_t kServerSession = 0x222;
constexpr uint32_t kAutoStream = 13;
constexpr uint32_t kSessionCmd = 15;

// Command words as the C14 reads them.
constexpr uint32_t kNoAck = 1u << 20;
constexpr uint32_t kAbort = 1u << 11;
constexpr uint32_t kRelease = 1u << 16 | 1u << 10;  // AutoDecUse, RlsSession
constexpr uint32_t kFin = 1u << 9;

// Builds the three words a session command is expected to have: the command word with opcode 15
// from bit 21 up and the no-ack bit, a zero, and the session. With kAbort for session 0x111 this
// gives {0x31F00800, 0, 0x111}.
std::vector<uint32_t> session_cmd(uint32_t flags, uint32_t session) {
  return {3u << 28 | kSessionCmd << 21 | kNoAck | flags, 0, session};
}

// The layer-4 world with an active FTP data service 7 whose passive ports
// are 20000 to 20009, server 1 its real service.
struct FpdWorld {
  L4World& w;
  // Borrowed from the world, which owns the global data, so an FpdWorld must not outlive its
  // L4World.
  fp_GlobalData* gd;

  // Adds the FTP data service to a running layer-4 world. The virtual service entry has to be
  // allocated before getVS can be used to fill it in; real service 1 is expected to be in the
  // tables already.
  explicit FpdWorld(L4World& world) : w(world), gd(world.gd.get()) {
    fpframe_initializeSTT(gd);
    gd->vsAppType[kDataVs] = APPSVC_FTP_DATA;
    EXPECT_TRUE(gd->tables.allocateVSEntry(kDataVs));
    scpitable_VirtualServiceEntry* vs = gd->tables.getVS(kDataVs);
    vs->state = ACTIVE;
    vs->appSvcType = APPSVC_FTP_DATA;
    EXPECT_TRUE(vs->portMgr.init(kLowPort, kLowPort + 10));
    scpitable_RealServiceEntry* rs = gd->tables.getRS(1);
    // A value the tests can recognise: it returns as 9 << 12 in the third word of the command that
    // opens the server side.
    rs->tcbStatOffset = 9;
  }

  scpitable_VirtualServiceEntry& vs() { return *gd->tables.getVS(kDataVs); }
  uint32_t vsStat(uint32_t index) { return vs().basicStats[index]; }
  uint32_t rsStat(uint32_t index) { return gd->tables.getRS(1)->basicStats[index]; }

  // A data context as the control engine prepares it for a 227: a passive
  // port held for the client, the server reached from the client's address.
  fpdContext_t* passive_context(uint16_t& port) {
    // The client's remote port and the server side's local port stay unset here, because they are
    // known only when the client connects. activeSide is left alone too, which the warning test
    // relies on.
    auto* c = static_cast<fpdContext_t*>(gd->fwdContexts.getContext(XTTE_FPD));
    EXPECT_NE(c, nullptr);
    c->dataVsId = kDataVs;
    c->sgId = kSg;
    c->rsId = 1;
    // alloc picks the port and writes it to the caller's variable; assign then ties it to the
    // context, so that an arriving connection can be matched to c by its port.
    EXPECT_TRUE(vs().portMgr.alloc(port));
    EXPECT_TRUE(vs().portMgr.assign(port, c));
    c->client.remoteIp = kClient;
    c->client.localIp = kDataAddress;
    c->client.localPort = port;
    c->client.pipAllocated = true;
    c->server.remoteIp = 0x0A000101;
    c->server.remotePort = 20;
    // The server side uses the client's own address as its local one, so the server sees the
    // connection as coming from 10.9.0.1.
    c->server.localIp = kClient;
    c->server.npHandle = 0x44;
    // 0x107 is wider than what the creation command carries: its first word ends in 0x07, while
    // the dump prints the full 263.
    c->server.realm = 0x107;
    return c;
  }

  // Hands the message straight to the frame's dispatcher, so its effects are visible when post
  // returns and no queue has to be run. The context is both source and destination.
  void post(fpdContext_t* c, uint32_t msgCode) {
    iqEntry entry;
    entry.dst = c;
    entry.src = c;
    entry.msgCode = msgCode;
    fpframe_processIQEvent(&entry, gd);
  }

  // The client's connection to passive `port` from port 4000.
  void client_connects(uint16_t port, uint32_t from = kClient, uint32_t session = kClientSession) {
    // The last word packs the remote port in the upper half and the local port in the lower: 4000
    // and 20000 give 0x0FA04E20. The defaults describe the expected client; a test overrides the
    // address or the session to play an intruder or a second connection.
    w.vi.queueReturn(kC14InitParsC, 0, {0, session, 0, 0, 0x5000 | kDataVs, from, kDataAddress, 4000u << 16 | port});
    w.vi.respCall();
  }

  // Every short timer that has expired, through the inter-layer queue.
  void run_timers() {
    while (gd->shortTimers.nextTimerIsExpired()) fp_ProcessExpiredShortTimer(gd);
    while (!gd->interlayerQ.empty()) fp_ProcessInterlayerIq(gd);
  }

  // A passive context whose client has connected and whose server side was
  // created, spliced: the two auto-streams it sent.
  std::vector<C14ViDouble::Command> spliced(fpdContext_t*& c, uint16_t& port) {
    // Walks the whole passive set-up: port held, timer started, client arrived, server side
    // created with status 0. c and port are outputs for the caller.
    c = passive_context(port);
    post(c, START_PASSIVE_TIMER);
    client_connects(port);
    // sent() yields just the commands issued since the previous call, so the creation taken here
    // does not appear again among the auto-streams returned at the end.
    std::vector<C14ViDouble::Command> sent = w.sent();
    EXPECT_EQ(sent.size(), 1u);
    // An empty result makes the caller's check for two streams fail and stop the test, instead of
    // indexing a missing command here.
    if (sent.size() != 1) return {};
    w.answerCreation(sent[0], 0, kServerSession);
    return w.sent();
  }
};

// Gives the body a fresh world per call. The body returns void, as the ASSERT macros need, and a
// failed ASSERT leaves that body, not the TEST function around it.
void in_fpd_world(const std::function<void(FpdWorld&)>& body) {
  in_l4_world(1, 0xC0A80004, [&](L4World& w) {
    FpdWorld f(w);
    body(f);
  });
}

TEST(FtpDataEngine, AClientAfterNineSecondsCancelsThePassiveTimerAndTheServerSideIsOpened) {
  in_fpd_world([](FpdWorld& f) {
    uint16_t port = 0;
    fpdContext_t* c = f.passive_context(port);
    f.post(c, START_PASSIVE_TIMER);
    EXPECT_TRUE(c->timerRunning);
    EXPECT_EQ(f.gd->shortTimers.count(), 1u);
    ose::clock_advance(9000);
    f.run_timers();
    EXPECT_EQ(c->inUse, 1u) << "still waiting at 9 s";
    f.client_connects(port);
    EXPECT_TRUE(c->connected);
    EXPECT_FALSE(c->timerRunning);
    EXPECT_EQ(f.gd->shortTimers.count(), 0u) << "the timer is cancelled";
    EXPECT_EQ(c->state, FPD_WF_CS_RTN);
    const std::vector<C14ViDouble::Command> sent = f.w.sent();
    ASSERT_EQ(sent.size(), 1u);
    // The server side's creation: remote port 20 over local port 4000 in the eighth word, so the
    // client's port is kept as well as its address. 0x44 is the handle set in the context, and the
    // ninth word combines the server group and the virtual service.
    const std::vector<uint32_t> expected = {
        3u << 28 | 16u << 21 | 0x07,  0, 1u << 21 | 9u << 12, 0x00ABC003, 0x44, 0x0A000101, kClient, 20u << 16 | 4000,
        1 | kSg << 12 | kDataVs << 22};
    EXPECT_EQ(words_of(sent[0]), expected);
    EXPECT_EQ(f.vsStat(0), 1u) << "the client's connection counted";
    // The clock now stands at 11 s, past the limit, so a timer that had survived the connection
    // would fire in run_timers.
    ose::clock_advance(2000);
    f.run_timers();
    EXPECT_EQ(c->state, FPD_WF_CS_RTN) << "no abort after 10 s";
    // The client's session can be looked up as soon as it connects, before the server side has
    // answered.
    EXPECT_EQ(f.gd->contextRegistry.findContext(kClientSession, XTTE_FPD), c);
  });
}

TEST(FtpDataEngine, NoClientByTenSecondsEndsTheContextAndGivesThePortBack) {
  in_fpd_world([](FpdWorld& f) {
    uint16_t port = 0;
    fpdContext_t* c = f.passive_context(port);
    f.post(c, START_PASSIVE_TIMER);
    f.post(c, START_PASSIVE_TIMER);
    EXPECT_EQ(f.gd->shortTimers.count(), 1u) << "a second message starts nothing";
    // The two steps straddle the limit: at 9999 ms the context must still wait, at 10001 ms it
    // must be gone.
    ose::clock_advance(9999);
    f.run_timers();
    EXPECT_EQ(c->inUse, 1u);
    ose::clock_advance(2);
    f.run_timers();
    // c is read after its release, which relies on the pool keeping the context's memory in place.
    EXPECT_EQ(c->inUse, 0u) << "the context went back to its pool";
    EXPECT_EQ(f.vs().portMgr.find(port), nullptr);
    // The check depends on the allocator offering the released port next; had it leaked, alloc
    // would have to hand out another one.
    uint16_t again = 0;
    ASSERT_TRUE(f.vs().portMgr.alloc(again));
    EXPECT_EQ(again, port) << "the port is free again";
    EXPECT_TRUE(f.w.sent().empty()) << "no session to end";
  });
}

TEST(FtpDataEngine, APassivePortTakenByAnotherHostOrASecondConnectionIsRefused) {
  in_fpd_world([](FpdWorld& f) {
    uint16_t port = 0;
    fpdContext_t* c = f.passive_context(port);
    f.post(c, START_PASSIVE_TIMER);
    // The same word that session_cmd gives for bit 17, kRelease and kAbort: 0x01F00000 |
    // 0x00030C00 is 0x01F30C00, here for session 0x333.
    const std::vector<uint32_t> refuse = {3u << 28 | 0x01F30C00, 0, 0x333};
    f.client_connects(port, 0x0A090063, 0x333);
    std::vector<C14ViDouble::Command> sent = f.w.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(words_of(sent[0]), refuse) << "another host's session is aborted";
    EXPECT_NE(f.w.ring().find("Unable to locate FPD context."), std::string::npos) << f.w.ring();
    EXPECT_FALSE(c->connected);
    EXPECT_TRUE(c->timerRunning) << "still waiting for its client";

    f.client_connects(port);
    ASSERT_EQ(f.w.sent().size(), 1u) << "the server side opened";
    // The context is now waiting for the creation's return, and this arrival comes on the same
    // port from the right host. It must be refused without moving the state on.
    f.client_connects(port, kClient, 0x333);
    sent = f.w.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(words_of(sent[0]), refuse) << "a second connection is no creation's return";
    EXPECT_EQ(c->state, FPD_WF_CS_RTN);
  });
}

TEST(FtpDataEngine, StatusFiveOnOneDirectionAbortsItThenBothReleaseWithoutFinOnIt) {
  in_fpd_world([](FpdWorld& f) {
    fpdContext_t* c = nullptr;
    uint16_t port = 0;
    const std::vector<C14ViDouble::Command> streams = f.spliced(c, port);
    ASSERT_EQ(streams.size(), 2u);
    // The flags common to both auto-streams; the two commands differ only in which session is the
    // source (third word) and which is the target (fourth word, beside 3 << 20).
    const uint32_t autoStream = kAutoStream << 21 | kNoAck | 1u << 18 | 2u << 14 | 1u << 13;
    EXPECT_EQ(words_of(streams[0]),
              (std::vector<uint32_t>{3u << 28 | autoStream, 0, kClientSession, 3u << 20 | kServerSession, 0, 0}));
    EXPECT_EQ(words_of(streams[1]),
              (std::vector<uint32_t>{3u << 28 | autoStream, 0, kServerSession, 3u << 20 | kClientSession, 0, 0}));
    EXPECT_EQ(c->state, FPD_WF_AS_RTN);
    EXPECT_EQ(f.rsStat(0), 1u);
    EXPECT_EQ(f.vsStat(0), 1u);

    // The index is not the status itself: status 5 is counted in slot 1. The value is saved first
    // so the check is on the increase.
    const uint32_t noPktDesc = f.gd->dfaErrCount[1];
    f.w.answer(streams[0], kAutoStream, 5, kClientSession);
    std::vector<C14ViDouble::Command> sent = f.w.sent();
    ASSERT_EQ(sent.size(), 1u);
    // Abort without release: the other direction still uses both sessions, so neither may be given
    // up yet.
    EXPECT_EQ(words_of(sent[0]), session_cmd(kAbort, kClientSession)) << "the failed direction aborted";
    EXPECT_EQ(f.gd->dfaErrCount[1], noPktDesc + 1);
    EXPECT_EQ(c->state, FPD_WF_AS_RTN) << "the other direction runs on";
    EXPECT_EQ(c->inUse, 1u);

    // With the second direction ended, both sessions are released, client first. FIN goes on the
    // server's session alone, since the client's has already been aborted.
    f.w.answer(streams[1], kAutoStream, 0, kServerSession);
    sent = f.w.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(words_of(sent[0]), session_cmd(kRelease, kClientSession)) << "no FIN on the failed side";
    EXPECT_EQ(words_of(sent[1]), session_cmd(kRelease | kFin, kServerSession));
    // The end undoes all that the splice took: context, passive port, both connection counts and
    // both registry entries.
    EXPECT_EQ(c->inUse, 0u);
    EXPECT_EQ(f.vs().portMgr.find(port), nullptr);
    EXPECT_EQ(f.rsStat(0), 0u);
    EXPECT_EQ(f.vsStat(0), 0u);
    EXPECT_EQ(f.gd->contextRegistry.findContext(kClientSession, XTTE_FPD), nullptr);
    EXPECT_EQ(f.gd->contextRegistry.findContext(kServerSession, XTTE_FPD), nullptr);
  });
}

TEST(FtpDataEngine, AnAbortedSpliceReleasesBothWithAbortAndDropsTheCounts) {
  in_fpd_world([](FpdWorld& f) {
    fpdContext_t* c = nullptr;
    uint16_t port = 0;
    ASSERT_EQ(f.spliced(c, port).size(), 2u);
    fpd_abort(c, f.gd);
    // Bit 17 is set here but not in the releases that follow a normal end. Neither command has a
    // FIN, and the server's session goes first.
    const uint32_t abort = 1u << 17 | kRelease | kAbort;
    const std::vector<C14ViDouble::Command> sent = f.w.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(words_of(sent[0]), session_cmd(abort, kServerSession));
    EXPECT_EQ(words_of(sent[1]), session_cmd(abort, kClientSession));
    EXPECT_EQ(c->state, FPD_FINI);
    EXPECT_EQ(f.rsStat(0), 0u);
    EXPECT_EQ(f.vsStat(0), 0u);
    EXPECT_EQ(f.vs().portMgr.find(port), nullptr);
  });
}

// A context as the control engine prepares it for a PORT: the server has
// connected already (session 0x222), the client is to be reached at port 5001.
fpdContext_t* active_context(FpdWorld& f) {
  // The mirror image of passive_context: no passive port is taken and no timer is needed, since
  // the client's address and port are known beforehand.
  auto* c = static_cast<fpdContext_t*>(f.gd->fwdContexts.getContext(XTTE_FPD));
  EXPECT_NE(c, nullptr);
  c->dataVsId = kDataVs;
  c->sgId = kSg;
  c->rsId = 1;
  // Written directly into the registration entry, standing for a server connection that was
  // accepted earlier; the abort tests expect their release command to name it.
  c->server.regEntry.id = kServerSession;
  c->client.remoteIp = kClient;
  c->client.remotePort = 5001;
  c->client.localIp = kDataAddress;
  c->client.localPort = 20;
  c->client.realm = 3;
  c->client.npHandle = 0x55;
  // The client side is opened on behalf of the virtual service, so its handle and statistics
  // offset are the ones expected in the command: 0x00DDD001 and 4 << 12. In passive mode the
  // offset comes from the real service.
  f.vs().dlePeHandle = 0x00DDD001;
  f.vs().tcbStatOffset = 4;
  return c;
}

TEST(FtpDataEngine, ActiveModeOpensTheClientSideAndARefusalAbortsTheServerSide) {
  in_fpd_world([](FpdWorld& f) {
    fpdContext_t* c = active_context(f);
    f.post(c, CREATE_ACTIVE_CONN);
    std::vector<C14ViDouble::Command> sent = f.w.sent();
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<uint32_t> expected = {
        3u << 28 | 16u << 21 | 3,     0, 1u << 21 | 4u << 12, 0x00DDD001, 0x55, kClient, kDataAddress, 5001u << 16 | 20,
        1 | kSg << 12 | kDataVs << 22};
    EXPECT_EQ(words_of(sent[0]), expected);
    // Counted when the creation is sent, not when it is answered, so the refusal below has to
    // bring it back to 0.
    EXPECT_EQ(f.rsStat(0), 1u) << "the server's connection counted";
    const uint32_t noConnects = f.gd->dfaErrCount[9];
    // Status 17 is counted in error slot 9, and as a failure of the real service (index 5)
    // although it was the client side that could not be opened.
    f.w.answerCreation(sent[0], 17);
    EXPECT_EQ(f.gd->dfaErrCount[9], noConnects + 1);
    EXPECT_EQ(f.rsStat(5), 1u) << "the failure counted";
    sent = f.w.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(words_of(sent[0]), session_cmd(1u << 17 | kRelease | kAbort, kServerSession));
    EXPECT_EQ(f.rsStat(0), 0u);
    EXPECT_EQ(c->inUse, 0u);
  });
}

TEST(FtpDataEngine, ActiveModeForADataServiceNoLongerActiveAbortsAtOnce) {
  in_fpd_world([](FpdWorld& f) {
    fpdContext_t* c = active_context(f);
    // Changed after the context is prepared, as when a service is shut down between the PORT
    // command and the data connection. The state is checked when the message is handled, and the
    // waiting server session must still be released.
    f.vs().state = DEACTIVATING;
    f.post(c, CREATE_ACTIVE_CONN);
    const std::vector<C14ViDouble::Command> sent = f.w.sent();
    ASSERT_EQ(sent.size(), 1u) << "no creation, only the server side ended";
    EXPECT_EQ(words_of(sent[0]), session_cmd(1u << 17 | kRelease | kAbort, kServerSession));
    EXPECT_EQ(c->inUse, 0u);
  });
}

TEST(FtpDataEngine, TheStatisticsCountedBySideAndOutcome) {
  // fpd_incConnect counts on the active side's service and fpd_incStat on the opposite one: with
  // the client active, they raise virtual service 0 and real service 0. A failure goes to real
  // service index 5 whichever side is active. failed has no meaning when connect is set.
  struct Case {
    fpdActiveSide_t side;
    bool connect;  // fpd_incConnect, else fpd_incStat
    bool failed;
    int vsIndex;  // -1: none
    int rsIndex;
  };
  const Case cases[] = {
      {FPD_SIDE_CLIENT, false, false, -1, 0}, {FPD_SIDE_CLIENT, false, true, -1, 5},
      {FPD_SIDE_SERVER, false, false, 0, -1}, {FPD_SIDE_SERVER, false, true, -1, 5},
      {FPD_SIDE_CLIENT, true, false, 0, -1},  {FPD_SIDE_SERVER, true, false, -1, 0},
  };
  for (const Case& k : cases) {
    // A new world per case starts the counters at zero, so an exact 1 or 0 can be expected.
    in_fpd_world([&](FpdWorld& f) {
      uint16_t port = 0;
      fpdContext_t* c = f.passive_context(port);
      c->activeSide = k.side;
      if (k.connect) {
        fpd_incConnect(c, f.gd);
      } else {
        fpd_incStat(c, f.gd, k.failed);
      }
      // Goes through the whole array so that a stray increment is caught too. The index is cast to
      // int because -1 must match no counter.
      for (uint32_t i = 0; i < VSStats::count; ++i) {
        EXPECT_EQ(f.vsStat(i), int(i) == k.vsIndex ? 1u : 0u) << "side " << k.side << " vs stat " << i;
      }
      for (uint32_t i = 0; i < RSStats::count; ++i) {
        EXPECT_EQ(f.rsStat(i), int(i) == k.rsIndex ? 1u : 0u) << "side " << k.side << " rs stat " << i;
      }
    });
  }
}

TEST(FtpDataEngine, WithoutAnActiveSideNothingIsCountedAndTheEngineWarns) {
  in_fpd_world([](FpdWorld& f) {
    uint16_t port = 0;
    fpdContext_t* c = f.passive_context(port);
    // The warning count is global and outlives a world, so the test compares the increase: one
    // warning from each of the two calls.
    const uint32_t warnings = fp::util_warn_count;
    fpd_incStat(c, f.gd, false);
    fpd_incConnect(c, f.gd);
    EXPECT_EQ(fp::util_warn_count, warnings + 2);
    const std::string ring = f.w.ring();
    size_t seen = 0;
    // Searching again from at + 1 steps past the match just found; the loop ends when find returns
    // npos.
    for (size_t at = ring.find("No idea what to increment!"); at != std::string::npos;
         at = ring.find("No idea what to increment!", at + 1)) {
      ++seen;
    }
    EXPECT_EQ(seen, 2u) << ring;
    EXPECT_EQ(f.vsStat(0) + f.rsStat(0), 0u);
  });
}

TEST(FtpDataEngine, TheTexts) {
  in_fpd_world([](FpdWorld& f) {
    fpdContext_t* c = nullptr;
    uint16_t port = 0;
    ASSERT_EQ(f.spliced(c, port).size(), 2u);
    char buffer[kXtteInfoTextBytes];
    char expected[kXtteInfoTextBytes];
    std::snprintf(expected, sizeof expected, "instance: %04u; client: 0273; server: 0546", unsigned(c->instance));
    EXPECT_STREQ(getFpdInfoText(c, buffer), expected);
    // The general lookup must recognise the context as an FTP data one and give the same text as
    // the engine's own function.
    EXPECT_STREQ(getXtteInfoText(c, buffer), expected);
    EXPECT_STREQ(getXtteStateText(XTTE_FPD, FPD_WF_AS_RTN), "FPD_WF_AS_RTN");
    // 4 lies just past the last named state and checks the fallback text.
    const std::pair<uint32_t, const char*> states[] = {
        {0, "FPD_FINI"}, {1, "FPD_INIT"}, {2, "FPD_WF_CS_RTN"}, {3, "FPD_WF_AS_RTN"}, {4, "FPD_UNKNOWN"}};
    for (const auto& [state, text] : states) EXPECT_STREQ(getFpdStateText(state), text);

    // Streams hold 64 KiB each: on the heap, not on the process's stack.
    const auto out = std::make_unique<duzaOstringstream>();
    *out << *c;
    char tag[64];
    // Sessions are in hex here, unlike the info text, and the tag ends in a space that belongs to
    // the comparison.
    std::snprintf(tag, sizeof tag, "fpd(%08x) [111,222]  PASV ", unsigned(c->instance));
    EXPECT_EQ(out->view(), tag);
    // The cast makes 512 an ftpMsg_t, so the three pairs have one type, as the braced list needs;
    // the value itself has no name and must give the fallback text.
    for (const auto& [msg, text] :
         {std::pair{CREATE_ACTIVE_CONN, "CREATE_ACTIVE_CONN"}, std::pair{START_PASSIVE_TIMER, "START_PASSIVE_TIMER"},
          std::pair{ftpMsg_t(512), "INVALID FTP MESSAGE"}}) {
      const auto m = std::make_unique<duzaOstringstream>();
      *m << msg;
      EXPECT_EQ(m->view(), text);
    }

    // The capture buffer is global, so it is emptied to keep earlier output out of the comparison.
    g_scpi_printed.clear();
    // Set on the client side alone: the expected clt line carries [SSL], the srv line does not.
    c->client.chip = 6;
    dumpXtteContextDesc(c, scpi_capture);
    char dump[512];
    // Port 4000 on both lines was learned when the client connected; on the srv line it is the
    // local port, next to the borrowed client address.
    std::snprintf(dump, sizeof dump,
                  "FTP-D[FPD_WF_AS_RTN]: inst=%04u; clt=0273; srv=0546; mode: PASV\n"
                  " clt [SSL] [10.9.0.1:4000 -> 10.0.0.7:%u] Pip=0x0 rlm=0 np=0x0\n"
                  " srv [10.9.0.1:4000 -> 10.0.1.1:20] Pip=0x0 rlm=263 np=0x44\n",
                  unsigned(c->instance), unsigned(port));
    EXPECT_EQ(g_scpi_printed, dump);
  });
}

}  // namespace
}  // namespace duza
