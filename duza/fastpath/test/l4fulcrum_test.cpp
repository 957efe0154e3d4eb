// The layer-4 engine on the recording VI: selection, the server session's
// creation and its words, the splice and its two ends, retries, refusals,
// persistence, address translation and the texts.
#include "duza/fastpath/l4fulcrum.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "duza/fastpath/fp_global_data.h"
#include "duza/system/testing/c14_double.h"
#include "l4_world.h"
#include "scpi_print_capture.h"
#include "ose/arena.h"

namespace duza {
namespace {

using namespace test;  // the world: L4World, its service, group and pool
constexpr uint32_t kAutoStream = 13;
constexpr uint32_t kClient = 0x0A090001;  // 10.9.0.1, outside the servers' network
// SessionCmds on the TTE: NoAck, RlsSession and the flags named.
constexpr uint32_t kAbortClient = 0x31F30C00;  // DiscardRxData, AutoDecUse, AbortSession
// The two FIN words differ only in 0x00020000, the DiscardRxData flag. It must stay off while the
// opposite auto-stream still reads from the session that gets the FIN, or that direction's data
// would be dropped.
constexpr uint32_t kFinReading = 0x31F00600;   // SendFin; an auto-stream still reads from it
constexpr uint32_t kFinIdle = 0x31F20600;      // SendFin, DiscardRxData

// The group retries `retries` times over servers 1..3 in 10.0.1.0/24,
// which translate clients of their own network (two proxy addresses).
void in_l4(uint32_t retries, const std::function<void(L4World&)>& body) {
  test::in_l4_world(3, 0xC0A80002, [&](L4World& w) {
    w.gd->tables.getSG(kSg)->retryCount = retries;
    for (uint32_t rsId = 1; rsId <= 3; ++rsId) {
      w.gd->tables.getRS(rsId)->realm = 4;
      w.gd->tables.getRS(rsId)->catMask = 0xFFFFFF00;
    }
    body(w);
  });
}

uint32_t vs_connections(const L4World& w) { return w.gd->tables.getVS(kVs)->basicStats[0]; }
// Index 0 counts the server's open spliced connections, index 5 its refused creations, as the
// tests below read them.
uint32_t rs_stat(const L4World& w, uint32_t rsId, uint32_t index) {
  return w.gd->tables.getRS(rsId)->basicStats[index];
}

TEST(L4Engine, AConnectionIsSplicedAndEachEndClosesItsTarget) {
  in_l4(1, [](L4World& w) {
    w.connect(0x101);
    std::vector<test::C14ViDouble::Command> sent = w.sent();
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<uint8_t>& create = sent[0].msg;
    ASSERT_EQ(code_of(sent[0]), kCreateSession2);
    EXPECT_TRUE(ose::arena::contains(sent[0].userHandle)) << "a user handle the command processor can carry";
    // The word at byte 32 packs server, group and service. Server 1 gives 1 | 2 << 12 | 3 << 22 =
    // 0x00C02001, and the low 12 bits give the server back. The round robin's pick is read from
    // here, not assumed.
    const uint32_t rsId = test::word_at(create, 32) & 0xFFF;
    EXPECT_EQ(test::word_at(create, 0), 0x32000004u) << "to the TTE, Pe 0, realm 4";
    EXPECT_EQ(test::word_at(create, 20), 0x0A000100 + rsId);
    EXPECT_EQ(test::word_at(create, 24), kClient) << "the server sees the client";
    EXPECT_EQ(test::word_at(create, 28), 80u << 16 | 4000);
    EXPECT_EQ(test::word_at(create, 32), rsId | kSg << 12 | kVs << 22);
    // The service counts the connection as soon as it is placed; the server's own count is checked
    // only after the creation has succeeded.
    EXPECT_EQ(vs_connections(w), 1u);
    EXPECT_EQ(w.gd->fwdContexts.inUse(), 1u);
    auto* ctx = static_cast<_l4fulcrumContext*>(w.gd->contextRegistry.findContext(0x101, XTTE_L4LB));
    ASSERT_NE(ctx, nullptr);

    // From here `sent` holds the two auto-streams, whose user handles the later answers need. That
    // is why the closes go into a vector of their own.
    w.answer(sent[0], kCreateSession2, 0, 0x201);
    sent = w.sent();
    ASSERT_EQ(sent.size(), 2u);
    for (const test::C14ViDouble::Command& c : sent) {
      EXPECT_EQ(code_of(c), kAutoStream);
      EXPECT_EQ(test::word_at(c.msg, 0), 0x31A8B000u) << "AckOnAsDone, ENDSESSION, AutoFree, AutoDecUse";
    }
    EXPECT_EQ(test::word_at(sent[0].msg, 8), 0x101u) << "client to server first";
    EXPECT_EQ(test::word_at(sent[0].msg, 12), 0x00300201u);
    EXPECT_EQ(test::word_at(sent[1].msg, 8), 0x201u);
    EXPECT_EQ(test::word_at(sent[1].msg, 12), 0x00300101u);
    EXPECT_EQ(rs_stat(w, rsId, 0), 1u);
    char text[kXtteInfoTextBytes];
    char expected[kXtteInfoTextBytes];
    // Sessions are named in decimal in this text: 0x101 is 257 and 0x201 is 513.
    std::snprintf(expected, sizeof expected, "(%08x): p(opn:0257), a(opn:0513)", unsigned(ctx->instance));
    EXPECT_STREQ(getXtteInfoText(ctx, text), expected);
    duzaOstringstream tag;
    tag << *ctx;
    std::snprintf(expected, sizeof expected, "l4fulcrum(%08x)         ", unsigned(ctx->instance));
    EXPECT_STREQ(tag.c_str(), expected);
    g_scpi_printed.clear();
    // The client's and the server's session both lead to the same context, so the dump prints the
    // same three lines twice.
    EXPECT_EQ(w.gd->contextRegistry.dump(XTTE_L4LB, scpi_capture), 2u) << "one entry a session";
    std::snprintf(expected, sizeof expected,
                  "instance=%08x, vsId=3, sgId=2, rsId=%u, ar=2\n"
                  "p(0257: 10.0.0.3:8080 -> 10.9.0.1:4000, tlsg=0x00000000)\n"
                  "a(0513: 10.9.0.1:4000 -> 10.0.1.%u:80, tlsg=0x00000000)\n",
                  unsigned(ctx->instance), unsigned(rsId), unsigned(rsId));
    EXPECT_EQ(g_scpi_printed, std::string(expected) + expected) << "the server sees the client";

    // The client's FIN: its direction ends (after the first return), the
    // server gets FIN and the other direction goes on.
    w.answer(sent[0], kAutoStream, 0, 0, 1u << 15);
    EXPECT_TRUE(w.sent().empty()) << "the first return only acknowledges";
    // Bit 14 marks the return that ends the direction, where bit 15 above sent nothing. The FIN
    // goes to the other end, session 0x201, with its receive side left alone because the second
    // auto-stream still reads there.
    w.answer(sent[0], kAutoStream, 0, 0, 1u << 14);
    std::vector<test::C14ViDouble::Command> closes = w.sent();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(test::word_at(closes[0].msg, 0), kFinReading);
    EXPECT_EQ(test::word_at(closes[0].msg, 8), 0x201u);
    EXPECT_EQ(w.gd->fwdContexts.inUse(), 1u) << "the client side is still open";
    // The server's open count falls with the first direction to end, while the context is held
    // until the second one ends too.
    EXPECT_EQ(rs_stat(w, rsId, 0), 0u);

    // This is the second direction to end, so no stream reads from the client any longer and its
    // FIN may discard received data. After it `ctx` is back in the pool and must not be used.
    w.answer(sent[1], kAutoStream, 0, 0, 1u << 14);
    closes = w.sent();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(test::word_at(closes[0].msg, 0), kFinIdle);
    EXPECT_EQ(test::word_at(closes[0].msg, 8), 0x101u);
    EXPECT_EQ(w.gd->fwdContexts.inUse(), 0u) << "both closed: the context goes back";
    EXPECT_EQ(vs_connections(w), 0u);
    EXPECT_EQ(w.gd->contextRegistry.findContext(0x101, XTTE_L4LB), nullptr);
  });
}

TEST(L4Engine, ARefusingServerIsRetriedOnThreeDifferentServersThenTheClientAborted) {
  in_l4(2, [](L4World& w) {
    // Least connections: without the tried ones held out, the same idle
    // server again.
    w.gd->tables.getSG(kSg)->fulcrumType = 4;
    w.connect(0x101);
    std::set<uint32_t> tried;
    for (int attempt = 0; attempt < 3; ++attempt) {
      // Each look picks up the creation that the previous answer caused. With a retry count of 2
      // there are three attempts, and the third refusal brings the abort read after the loop.
      std::vector<test::C14ViDouble::Command> sent = w.sent();
      ASSERT_EQ(sent.size(), 1u) << attempt;
      ASSERT_EQ(code_of(sent[0]), kCreateSession2);
      tried.insert(test::word_at(sent[0].msg, 32) & 0xFFF);
      w.answer(sent[0], kCreateSession2, 17);
    }
    EXPECT_EQ(tried, (std::set<uint32_t>{1, 2, 3})) << "the tried servers are held out";
    const std::vector<test::C14ViDouble::Command> sent = w.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(test::word_at(sent[0].msg, 0), kAbortClient);
    EXPECT_EQ(test::word_at(sent[0].msg, 8), 0x101u);
    for (uint32_t rsId : tried) EXPECT_EQ(rs_stat(w, rsId, 5), 1u) << rsId;
    // The creation's status selects the error counter: 17 counts in entry 9, and the test of
    // statuses 3 and 4 finds them in entries 10 and 11.
    EXPECT_EQ(w.gd->dfaErrCount[9], 3u) << "CRSES2R_NOCONNECT";
    EXPECT_EQ(w.gd->fwdContexts.inUse(), 0u);
    EXPECT_EQ(vs_connections(w), 0u);
  });
}

TEST(L4Engine, SourcePersistencePlacesByTheMaskedAddressAndDoesNotRetry) {
  in_l4(2, [](L4World& w) {
    w.gd->tables.getVS(kVs)->l4SrcPersist = 1;
    w.gd->tables.getVS(kVs)->l4SrcMask = 0xFFFFFF00;
    for (uint32_t net = 0; net < 8; ++net) {
      SCOPED_TRACE(net);
      uint32_t server = 0;
      for (uint32_t host : {1u, 77u, 200u}) {
        w.connect(0x100 + net * 4 + host % 4, 0x0A090000 | net << 8 | host);
        const std::vector<test::C14ViDouble::Command> sent = w.sent();
        ASSERT_EQ(sent.size(), 1u);
        const uint32_t rsId = test::word_at(sent[0].msg, 32) & 0xFFF;
        // Server ids start at 1, so 0 means that no server has been seen for this network yet.
        // Nothing here asks different networks to get different servers.
        if (server == 0) server = rsId;
        EXPECT_EQ(rsId, server) << "one server for the masked address";
        // The group would allow two retries, but another server would break the persistence, so a
        // refusal leads straight to the abort.
        w.answer(sent[0], kCreateSession2, 17);
        const std::vector<test::C14ViDouble::Command> after = w.sent();
        ASSERT_EQ(after.size(), 1u) << "no retry";
        EXPECT_EQ(test::word_at(after[0].msg, 0), kAbortClient);
      }
    }
    EXPECT_EQ(w.gd->fwdContexts.inUse(), 0u);
  });
}

TEST(L4Engine, AServiceFoundNotActiveCountsTheConnectionUpAndDownAndAbortsIt) {
  in_l4(1, [](L4World& w) {
    w.gd->tables.getVS(kVs)->state = INACTIVE;
    w.connect(0x101);
    const std::vector<test::C14ViDouble::Command> sent = w.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(test::word_at(sent[0].msg, 0), kAbortClient);
    // A count down without the count up would not read 0 here.
    EXPECT_EQ(vs_connections(w), 0u);
    EXPECT_EQ(w.gd->fwdContexts.inUse(), 0u);
  });
}

TEST(L4Engine, NoStreamOrSessionIdAbortsWithoutRetry) {
  for (uint32_t status : {3u, 4u}) {
    SCOPED_TRACE(status);
    // The two retries are allowed so that a single abort shows the status itself ruled them out.
    in_l4(2, [status](L4World& w) {
      w.connect(0x101);
      std::vector<test::C14ViDouble::Command> sent = w.sent();
      ASSERT_EQ(sent.size(), 1u);
      w.answer(sent[0], kCreateSession2, status);
      sent = w.sent();
      ASSERT_EQ(sent.size(), 1u) << "only the client had a session";
      EXPECT_EQ(test::word_at(sent[0].msg, 0), kAbortClient);
      EXPECT_EQ(w.gd->dfaErrCount[status == 3 ? 10 : 11], 1u);
      EXPECT_EQ(w.gd->fwdContexts.inUse(), 0u);
    });
  }
}

TEST(L4Engine, AClientOfTheServersOwnNetworkIsTranslatedToAProxyAddress) {
  in_l4(1, [](L4World& w) {
    w.connect(0x101, 0x0A000177);  // 10.0.1.119, beside the servers
    std::vector<test::C14ViDouble::Command> sent = w.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(w.gd->pipAgent.holds(kPool, test::word_at(sent[0].msg, 24))) << "a proxy address";
    EXPECT_EQ(w.poolPortsInUse(), 1u);
    w.answer(sent[0], kCreateSession2, 17);
    sent = w.sent();
    ASSERT_EQ(sent.size(), 1u) << "the retry";
    // The count stays at 1 across the retry: the refused attempt gives its port back and the new
    // one takes another. A leaked port would show as 2.
    EXPECT_EQ(w.poolPortsInUse(), 1u) << "the refused one's port went back";
    w.answer(sent[0], kCreateSession2, 17);
    EXPECT_EQ(w.poolPortsInUse(), 0u);
    EXPECT_EQ(w.gd->fwdContexts.inUse(), 0u);
  });
}

TEST(L4Engine, WithoutAContextTheConnectionIsReleasedAndWarned) {
  in_l4(1, [](L4World& w) {
    std::vector<xtteContext*> taken;
    // Empties the pool that the engine takes its contexts from. The bound in the loop stops the
    // test if the pool never reports itself empty.
    while (xtteContext* c = w.gd->fwdContexts.getContext(XTTE_HTTP)) {
      taken.push_back(c);
      ASSERT_LT(taken.size(), 100000u);
    }
    w.connect(0x101);
    EXPECT_NE(w.ring().find("Unable to allocate new L4FULCRUM context."), std::string::npos) << w.ring();
    const std::vector<test::C14ViDouble::Command> sent = w.sent();
    // The abort is the only command, so no creation was started for a connection without a
    // context.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(test::word_at(sent[0].msg, 0), kAbortClient);
    EXPECT_EQ(test::word_at(sent[0].msg, 8), 0x101u);
    for (xtteContext* c : taken) w.gd->fwdContexts.freeContext(c);
  });
}

}  // namespace
}  // namespace duza
