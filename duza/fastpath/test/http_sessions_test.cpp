// The HTTP engine's operations on a connection's sessions, against the
// recording VI with the exact command words: closing either side (with
// FIN or aborted, the TLS engines' chip, the stream's use count and the
// received data by the session's flags), the context released when both
// are closed, one server selection, the sorry answers, the tunnel and its
// ends, and the texts.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "duza/fastpath/http_engine.h"
#include "duza/fastpath/xtte_faults.h"
#include "fp_run_failing.h"
#include "http_world.h"
#include "ose/bytes.h"

namespace duza {
namespace {

using test::HttpWorld;
using test::in_http_world;
using Cmds = std::vector<HttpWorld::SessionCmd>;

constexpr uint32_t kVs = 5, kSg = 9, kRs = 17;
// The two ids differ, so a command's session word shows which side it went to. The text test
// prints kClient in decimal, 0x111 as 273.
constexpr uint32_t kClient = 0x111, kServer = 0x222;
// SessionCmd to the TTE, NoAck, RlsSession, and by case: DiscardRxData
// 0x20000, AutoDecUse 0x10000, SendFin 0x200 or AbortSession 0x800.
constexpr uint32_t kFin = 0x31F30600;
// Both words share 0x31F00400: chip 3 in the top nibble, command code 15 from bit 21 (0x01E00000),
// 0x100000 and 0x400. Adding 0x30000 and either 0x200 or 0x800 gives kFin and kAbort.
constexpr uint32_t kAbort = 0x31F30C00;

std::vector<std::pair<uint32_t, uint32_t>> g_freed;  // FreeObjCmd handle, session

// Records the request and sends no reply, so a test sees just what the close asked to have freed.
void keep_free(MFP*, void*, MFP::Message* msg, MFP::ReplyFn) {
  auto* cmd = static_cast<MFP::FreeObjCmd*>(msg);
  g_freed.emplace_back(cmd->handle, cmd->session);
}

// A connection of kVs to kRs of kSg: its client session open and
// registered, counted as a current connection.
_httpContext* connection(HttpWorld& w) {
  // The list is a file-wide global that outlives each world. Without this, the second case of a
  // loop would also find the first case's entry and its exact comparison would fail.
  g_freed.clear();
  w.gd->mfp.setHandler(MFP::FreeObj, keep_free, nullptr);
  w.activate(kVs, kSg, kRs);
  auto* ctx = static_cast<_httpContext*>(w.gd->fwdContexts.getContext(XTTE_HTTP));
  http_initContext(ctx, w.gd.get());
  ctx->vsId = kVs;
  ctx->sgId = kSg;
  ctx->rsId = kRs;
  // The client session lies inside the context itself, while the server session comes from the
  // shared pool. That is why only the server side shows in httpSessions.bufsInUse.
  ctx->passive = &ctx->embeddedPassive;
  ctx->passive->flags = HTTP_SESS_OPEN;
  ctx->passive->registration.id = kClient;
  ctx->passive->registration.ctx = ctx;
  w.gd->contextRegistry.registerContext(&ctx->passive->registration);
  // Counted by hand because no accept runs here. The 0 expected after the client's close is then a
  // step down from 1, not a counter nobody touched.
  scpivs_incStat(kVs, HttpVsStat::CurrentConnections, w.gd.get());
  return ctx;
}

// Its server session, open (or only allocated) and registered.
_httpSession* attach_server(HttpWorld& w, _httpContext* ctx, bool open = true) {
  // HTTP_CTX_MUX has to be set on the context before this call, as it decides here whether the
  // server's pooled count (index 1) is raised too.
  _httpSession* s = w.serverSession(kServer, kRs, (ctx->flags & HTTP_CTX_MUX) != 0);
  if (!open) {
    // serverSession() hands out an open, counted session, so the unopened form takes both back. It
    // leaves the pooled count alone, so `open` = false suits contexts without HTTP_CTX_MUX.
    s->flags &= ~HTTP_SESS_OPEN;
    scpirs_decStat(kRs, 0, w.gd.get());
  }
  s->registration.ctx = ctx;
  if (open) w.gd->contextRegistry.registerContext(&s->registration);
  ctx->active = s;
  return s;
}

uint32_t vs_stat(HttpWorld& w, uint32_t index) { return w.gd->tables.getVS(kVs)->basicStats[index]; }

// Each case runs in a fresh world and compares the whole command word, so a stray bit fails too.
// The flags take bits away: kAbort without 0x10000 is 0x31F20C00, and kFin without 0x20000 is
// 0x31F10600.
TEST(HttpSessions, ClosingTheServerSideSendsItsSessionCmdByItsFlags) {
  const struct {
    const char* what;
    uint32_t sessionFlags;
    bool mux, graceful, tls;
    uint32_t word;
  } cases[] = {
      {"with FIN", 0, false, true, false, kFin},
      {"aborted", 0, false, false, false, kAbort},
      {"the stream's use count left alone", HTTP_SESS_NO_AUTODEC_ON_CLOSE, false, false, false, 0x31F20C00},
      {"an auto-stream reads it: its data kept", HTTP_SESS_AS_ACTIVE, false, true, false, 0x31F10600},
      {"over TLS: to DuZA", 0, false, false, true, 0x01F30C00},
      {"pooled", 0, true, true, false, kFin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    in_http_world([&](HttpWorld& w) {
      _httpContext* ctx = connection(w);
      if (c.mux) ctx->flags |= HTTP_CTX_MUX;
      _httpSession* s = attach_server(w, ctx);
      // Or-ed in, not assigned, since attach_server() has already set HTTP_SESS_OPEN and a session
      // that is not open closes without a command.
      s->flags |= c.sessionFlags | HTTP_SESS_OPE_HAS_OBJ;
      s->curObj = 0xABC;
      xtteContext glue{};
      // A non-null tlsg_p is what changes the chip: the top nibble goes from 3 to 0, turning
      // kAbort into 0x01F30C00.
      if (c.tls) s->tlsg_p = &glue;
      // Put on the idle list even when not pooled, so that each case also checks that the close
      // takes the session off again.
      w.gd->hism.addIdleSession(s);
      w.vi->commands.clear();
      http_closeActiveSession(ctx, w.gd.get(), c.graceful);
      EXPECT_EQ(w.sessionCmds(), (Cmds{{c.word, kServer}}));
      EXPECT_EQ(g_freed, (std::vector<std::pair<uint32_t, uint32_t>>{{0xABC, kServer}})) << "its object freed";
      EXPECT_EQ(w.rsStat(kRs, 0), 0u);
      // This count was raised in the pooled case alone, where it has to come down from 1. In the
      // others it was 0 from the start.
      EXPECT_EQ(w.rsStat(kRs, 1), 0u);
      EXPECT_EQ(w.portsInUse(), 0u);
      EXPECT_EQ(ctx->active, nullptr);
      EXPECT_EQ(w.gd->contextRegistry.findContext(kServer, XTTE_HTTP), nullptr);
      EXPECT_EQ(w.gd->httpSessions.bufsInUse, 0u);
      // Disabling the server closes what is still on its idle list. The session is back in the
      // pool by now, so a leftover entry would show as a second SessionCmd.
      w.gd->hism.disableRS(kRs);
      EXPECT_EQ(w.sessionCmds().size(), 1u) << "off the idle list";
    });
  }
}

TEST(HttpSessions, AServerSessionNeverOpenedGoesBackWithoutACommandOrCount) {
  in_http_world([](HttpWorld& w) {
    _httpContext* ctx = connection(w);
    attach_server(w, ctx, false);
    // The count goes 1 in serverSession(), 0 in attach_server() and 1 here. A close that wrongly
    // counted the unopened session down would leave 0, where 1 is expected.
    scpirs_incStat(kRs, 0, w.gd.get());  // another connection of the server
    w.vi->commands.clear();
    http_closeActiveSession(ctx, w.gd.get(), false);
    EXPECT_TRUE(w.vi->commands.empty());
    EXPECT_EQ(w.rsStat(kRs, 0), 1u);
    EXPECT_EQ(w.portsInUse(), 0u) << "its proxy port back all the same";
    EXPECT_EQ(ctx->active, nullptr);
    EXPECT_EQ(w.gd->httpSessions.bufsInUse, 0u);
    // ctx->active is null after the first close, so a repeated close has to be harmless: no
    // command goes out.
    http_closeActiveSession(ctx, w.gd.get(), false);  // none: nothing
    EXPECT_TRUE(w.vi->commands.empty());
  });
}

// Closing a side and releasing the context are separate steps: the close functions clear the
// session pointer, and http_postProcess() gives the context back once both pointers are null. It
// is run after each close here to show that the first run leaves the context in use.
TEST(HttpSessions, ClosingTheClientSideCountsItOnceAndTheContextGoesWhenBothAreClosed) {
  in_http_world([](HttpWorld& w) {
    _httpContext* ctx = connection(w);
    attach_server(w, ctx);
    ctx->passive->flags |= HTTP_SESS_OPE_HAS_OBJ;
    ctx->passive->curObj = 0x77;
    w.vi->commands.clear();
    http_closePassiveSession(ctx, w.gd.get(), true);
    EXPECT_EQ(w.sessionCmds(), (Cmds{{kFin, kClient}}));
    EXPECT_EQ(g_freed, (std::vector<std::pair<uint32_t, uint32_t>>{{0x77, kClient}}));
    EXPECT_EQ(vs_stat(w, HttpVsStat::CurrentConnections), 0u);
    EXPECT_EQ(ctx->passive, nullptr);
    EXPECT_EQ(w.gd->contextRegistry.findContext(kClient, XTTE_HTTP), nullptr);
    http_postProcess(ctx, w.gd.get());
    EXPECT_EQ(w.gd->fwdContexts.inUse(), 1u) << "the server side is still open";
    http_closeActiveSession(ctx, w.gd.get(), true);
    // The context belongs to the pool again after this call, so the checks below look at the world
    // and no longer at ctx.
    http_postProcess(ctx, w.gd.get());
    EXPECT_EQ(w.gd->fwdContexts.inUse(), 0u) << "released";
    EXPECT_EQ(w.sessionCmds().size(), 2u);
  });
}

// Null comes back for three different reasons here: an entry in another state (DEACTIVATING,
// INACTIVE), an id without an entry, and an id beyond the table. Callers thus need one null check
// before using an entry.
TEST(HttpSessions, AnEntryIsValidOnlyWhileActive) {
  in_http_world([](HttpWorld& w) {
    _httpContext* ctx = connection(w);
    fp_GlobalData* gd = w.gd.get();
    EXPECT_EQ(http_validateVS(ctx, gd, kVs), gd->tables.getVS(kVs));
    EXPECT_EQ(http_validateSG(ctx, gd, kSg), gd->tables.getSG(kSg));
    EXPECT_EQ(http_validateRS(ctx, gd, kRs), gd->tables.getRS(kRs));
    gd->tables.getRS(kRs)->state = DEACTIVATING;
    EXPECT_EQ(http_validateRS(ctx, gd, kRs), nullptr);
    // A freshly allocated entry exists but is not active, so the null below comes from its state.
    // Setting ACTIVE alone makes the same id valid.
    ASSERT_TRUE(gd->tables.allocateQPEntry(3));
    EXPECT_EQ(http_validateQP(ctx, gd, 3), nullptr) << "INACTIVE";
    gd->tables.getQP(3)->state = ACTIVE;
    EXPECT_EQ(http_validateQP(ctx, gd, 3), gd->tables.getQP(3));
    EXPECT_EQ(http_validatePP(ctx, gd, 3), nullptr) << "none";
    EXPECT_EQ(http_validateVS(ctx, gd, 5000), nullptr) << "beyond the table";
  });
}

// The update only points into `entries`. The selection test passes a temporary that ends with the
// calling statement, so the pointer must not be used after that.
void weights(HttpWorld& w, const std::vector<scpifulcrum_TargetEntry>& entries) {
  const scpifulcrum_TargetTable update{uint16_t(kSg), 0xFFFF, 0, 0, uint16_t(entries.size()), entries.data()};
  w.gd->fulcrum.setSgWeightTable(update);
}

// A failed selection has two outcomes. With a table but servers 17 and 18 both tried, the group's
// NoServer count goes to 1; without a table it stays 0. Source-sticky selection also lowers
// ctx->ar from 3 to 1, while the other cases leave it.
TEST(HttpSessions, OneSelectionHoldsTheTriedServersOutAndCountsAGroupWithoutServer) {
  const struct {
    const char* what;
    bool table;
    std::vector<uint32_t> tried;
    uint32_t type;
    bool found;
    uint32_t noServer;
    uint32_t ar;
  } cases[] = {
      {"a server", true, {}, 0, true, 0, 3},
      {"the tried one held out", true, {kRs}, 0, true, 0, 3},
      {"every one tried", true, {kRs, 18}, 0, false, 1, 3},
      {"no table: group not active", false, {}, 0, false, 0, 3},
      {"source sticky: never retried", true, {}, kHttpFulcrumSourceSticky, true, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    in_http_world([&](HttpWorld& w) {
      _httpContext* ctx = connection(w);
      // Adds server 18 to the tables beside kRs. activate() keeps entries that exist, so the
      // virtual service and group are shared.
      w.activate(kVs, kSg, 18);
      if (c.table) weights(w, {{kRs, 0x8000}, {18, 0x7FFF}});
      ctx->ar = 3;
      ctx->rsHistCount = uint32_t(c.tried.size());
      // Stands in for earlier attempts of the same connection. rsHistCount says how many entries
      // of rsHist count, so the two are set together.
      for (size_t i = 0; i < c.tried.size(); ++i) ctx->rsHist[i] = c.tried[i];
      const scpitable_RealServiceEntry* rs =
          http_performFulcrum(ctx, w.gd.get(), w.gd->tables.getSG(kSg), c.type, 0x0A000001);
      EXPECT_EQ(rs != nullptr, c.found);
      if (rs != nullptr) {
        // The selection reports its choice twice, as the returned entry and in ctx->rsId, and the
        // two must agree. ctx->rsId starts as kRs, so with kRs already tried it has to change to
        // 18.
        EXPECT_EQ(rs, w.gd->tables.getRS(ctx->rsId));
        for (uint32_t tried : c.tried) EXPECT_NE(ctx->rsId, tried);
      }
      EXPECT_EQ(w.gd->tables.getSG(kSg)->basicStats[HttpSgStat::NoServer], c.noServer);
      EXPECT_EQ(ctx->ar, c.ar);
    });
  }
}

// The SendStreamCmd words of the sorry answer, then each SessionCmd.
struct Sent {
  std::vector<std::vector<uint32_t>> streams;
  Cmds sessions;
};
// Sorts the recorded commands by kind. Order is kept within each list but not between a stream and
// a close.
Sent sent(HttpWorld& w) {
  Sent s;
  for (const test::C14ViDouble::Command& c : w.vi->commands) {
    // The code is the seven bits from bit 21, which leaves out the chip nibble: 0x31700004 and
    // 0x61700004 both give 11.
    if ((test::word_at(c.msg, 0) >> 21 & 0x7F) != 11) continue;
    s.streams.push_back(test::words_of(c));
    EXPECT_EQ(c.callback, nullptr) << "no answer wanted";
  }
  s.sessions = w.sessionCmds();
  return s;
}

// Request and response policies run through the same table, because both must behave alike. The
// action type changes how the client is closed, not whether the content goes out: a reset with
// valid content still sends its stream, then aborts. The server side is aborted in all cases.
TEST(HttpSessions, TheSorryAnswerGoesToTheClientThenBothSidesClose) {
  const struct {
    const char* what;
    bool response;
    uint32_t actionType;
    bool valid;
    bool tls;
    uint32_t clientWord;
  } cases[] = {
      {"close", false, 0, true, false, kFin},
      {"redirect", false, 1, true, false, kFin},
      {"page", true, 2, true, false, kFin},
      {"reset", false, kHttpSorryReset, true, false, kAbort},
      {"reset, response", true, kHttpSorryReset, true, false, kAbort},
      {"no valid content: only the closes", false, 2, false, false, kFin},
      {"over TLS: the stream to the SRP", false, 2, true, true, 0x01F30600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    in_http_world([&](HttpWorld& w) {
      _httpContext* ctx = connection(w);
      attach_server(w, ctx);
      xtteContext glue{};
      if (c.tls) ctx->passive->tlsg_p = &glue;
      // Wider than the 24 bits the command carries, so the expected word is 0xABCDEF with the
      // leading 1 dropped.
      w.gd->sharedStream.streamId = 0x1ABCDEF;
      w.gd->settings.c14TriggerMask = 1u << TRIGGER_SORRY;
      fp_GlobalData* gd = w.gd.get();
      scpitable_StreamChunk chunk{0x100, 0x180};
      w.vi->commands.clear();
      if (c.response) {
        ASSERT_TRUE(gd->tables.allocatePPEntry(4));
        scpitable_ResponsePolicyEntry* pp = gd->tables.getPP(4);
        pp->sorryActionType = c.actionType;
        pp->sorryStreamValid = c.valid;
        pp->sorryStream = chunk;
        // The policy's id goes on the session whose traffic it judged: the server's for a
        // response, the client's for a request below.
        ctx->active->policyId = 4;
        http_performResponseSorryServices(ctx, gd, pp);
        EXPECT_EQ(pp->basicStats[HttpPpStat::Sorry], 1u);
      } else {
        ASSERT_TRUE(gd->tables.allocateQPEntry(4));
        scpitable_RequestPolicyEntry* qp = gd->tables.getQP(4);
        qp->sorryActionType = c.actionType;
        qp->sorryStreamValid = c.valid;
        qp->sorryStream = chunk;
        ctx->passive->policyId = 4;
        http_performRequestSorryServices(ctx, gd, qp);
        EXPECT_EQ(qp->basicStats[HttpQpStat::Sorry], 1u);
      }
      const Sent s = sent(w);
      if (c.valid) {
        const uint32_t chip = c.tls ? 0x60000000 : 0x30000000;
        EXPECT_EQ(s.streams,
                  (std::vector<std::vector<uint32_t>>{{chip | 0x01700004, 0, kClient, 0xABCDEF, 0x100, 0x180}}))
            << "Push, the client's session, the shared stream's chunk";
      } else {
        EXPECT_TRUE(s.streams.empty());
      }
      // The list is ordered, so this also fixes that the client's close goes out before the
      // server's.
      EXPECT_EQ(s.sessions, (Cmds{{c.clientWord, kClient}, {kAbort, kServer}}));
      // The capture fires once even when there was no valid content to send.
      EXPECT_EQ(w.c14.triggers(), 1u) << "c14TriggerSorry";
    });
  }
}

// Answers the auto-stream command `index` with `status`.
void end_stream(HttpWorld& w, size_t index, uint32_t status) {
  // A copy, not a reference: the callback closes a session, which appends to vi->commands and may
  // move its storage.
  const test::C14ViDouble::Command cmd = w.vi->commands.at(index);
  std::vector<uint8_t> bytes(C14RespWrap::kMsgOffset + 12, 0);
  // The answer's code is the command's plus 32: 0x31A8B000 carries 13, so the reply carries 45.
  // Status 5 gives the word 0x35A50000.
  ose::put32(bytes.data(), C14RespWrap::kMsgOffset, 3u << 28 | 45u << 21 | (status & 0x1F) << 16);
  C14RespWrap wrap;
  wrap.msg = bytes.data();
  wrap.length = uint32_t(bytes.size());
  ASSERT_NE(cmd.callback, nullptr);
  cmd.callback(w.vi, cmd.user, &wrap, cmd.userHandle);
}

// The functions are named for the side that receives: http_tunnelActiveSession() reads from the
// client and writes to the server. The source gives the command's chip, session and sequence
// number (0x1000, twice), and the target goes into the fourth word. With TLS on the server side,
// chip 6 thus appears in the target word first and in word 0 of the other direction.
TEST(HttpSessions, BothTunnelDirectionsSpliceTheSessionsFromTheirSequenceNumbers) {
  in_http_world([](HttpWorld& w) {
    _httpContext* ctx = connection(w);
    _httpSession* server = attach_server(w, ctx);
    xtteContext glue{};
    server->tlsg_p = &glue;
    ctx->passive->curSn = 0x1000;
    server->curSn = 0x2000;
    w.vi->commands.clear();
    http_tunnelActiveSession(ctx, w.gd.get());
    http_tunnelPassiveSession(ctx, w.gd.get());
    ASSERT_EQ(w.vi->commands.size(), 2u);
    // AckOnAsDone, ENDSESSION, AutoFree, AutoDecUse; the target's chip.
    EXPECT_EQ(test::words_of(w.vi->commands[0]),
              (std::vector<uint32_t>{0x31A8B000, 0, kClient, 0x600000 | kServer, 0x1000, 0x1000}));
    EXPECT_EQ(test::words_of(w.vi->commands[1]),
              (std::vector<uint32_t>{0x61A8B000, 0, kServer, 0x300000 | kClient, 0x2000, 0x2000}));
    // The context travels as the user handle, which is how the answer finds its connection again.
    EXPECT_EQ(w.vi->commands[0].userHandle, ctx);
    // These are the flags that the close tests above show dropping 0x20000 and 0x10000. While a
    // splice reads a session, closing it keeps the received data and leaves the use count alone.
    const uint32_t both = HTTP_SESS_AS_ACTIVE | HTTP_SESS_NO_AUTODEC_ON_CLOSE;
    EXPECT_EQ(ctx->passive->flags & both, both);
    EXPECT_EQ(server->flags & both, both);
  });
}

// The end of one direction closes only the side it was writing to. An error is counted whatever
// the trigger mask says, while the capture needs its bit: NOPKTDESC with mask 0x0FF counts 1 and
// triggers 0. For OK the counter is kFpDfaErrCounters, an index the loop below does not reach, so
// all counters must be 0.
TEST(HttpSessions, ASpliceEndClosesTheOtherSideByItsStatus) {
  const struct {
    const char* what;
    uint32_t status;
    uint32_t mask;
    uint32_t counter;
    bool graceful;
    uint32_t triggers;
  } cases[] = {
      {"OK: with FIN", 0, 0x1FF, kFpDfaErrCounters, true, 0},
      {"NOPKTDESC", 5, 1u << TRIGGER_NO_PKT_DESC, DFA_AUTOSTRR_NOPKTDESC, false, 1},
      {"NOPKTDESC, its bit clear", 5, 0x0FF, DFA_AUTOSTRR_NOPKTDESC, false, 0},
      {"INVALIDTRGTSESSIONSTATE", 20, 1u << TRIGGER_INV_TRGT_STATE, DFA_AUTOSTRR_INVALIDTRGTSESSIONSTATE, false, 1},
  };
  for (const auto& c : cases) {
    for (bool toServer : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (toServer ? ", client to server" : ", server to client"));
      in_http_world([&](HttpWorld& w) {
        _httpContext* ctx = connection(w);
        attach_server(w, ctx);
        w.gd->settings.c14TriggerMask = c.mask;
        if (toServer) {
          http_tunnelActiveSession(ctx, w.gd.get());
        } else {
          http_tunnelPassiveSession(ctx, w.gd.get());
        }
        // Taken before the answer, because the target's pointer in the context is null afterwards.
        // The source stays open, so reading its flags is still valid.
        _httpSession* source = toServer ? ctx->passive : ctx->active;
        end_stream(w, w.vi->commands.size() - 1, c.status);
        EXPECT_EQ(source->flags & HTTP_SESS_AS_ACTIVE, 0u);
        const uint32_t base = c.graceful ? kFin : kAbort;
        // The full kFin or kAbort is right here because only one direction was started: the target
        // carries neither auto-stream flag.
        EXPECT_EQ(w.sessionCmds(), (Cmds{{base, toServer ? kServer : kClient}}));
        EXPECT_EQ(toServer ? ctx->active : ctx->passive, nullptr);
        for (uint32_t i = 0; i < kFpDfaErrCounters; ++i) EXPECT_EQ(w.gd->dfaErrCount[i], i == c.counter ? 1u : 0u) << i;
        EXPECT_EQ(w.c14.triggers(), c.triggers);
        EXPECT_EQ(w.gd->fwdContexts.inUse(), 1u) << "the other side still open";
      });
    }
  }
}

TEST(HttpSessions, AnUnexpectedSpliceStatusIsSubscriberFatal) {
  in_http_world([](HttpWorld& w) {
    _httpContext* ctx = connection(w);
    attach_server(w, ctx);
    w.gd->settings.c14TriggerMask = 1u << TRIGGER_DFA_OTHER;
    http_tunnelActiveSession(ctx, w.gd.get());
    // run_failing() turns the fatal end into an outcome that can be checked, so the test goes on
    // and can look at what happened before it.
    const test::Outcome outcome = test::run_failing(w.gd.get(), [&] { end_stream(w, w.vi->commands.size() - 1, 2); });
    EXPECT_TRUE(outcome.died);
    EXPECT_NE(w.ring().find("%Error: Unexpected C14StatCode=NOBUFF"), std::string::npos) << w.ring();
    // Counted before the module dies, and the error does not fall back to closing the other side.
    EXPECT_EQ(w.gd->dfaErrCount[DFA_OTHER], 1u);
    EXPECT_EQ(w.sessionCmds().size(), 0u) << "nothing closed";
  });
}

std::string g_dump;
// Appends, as one dump may print in several calls, so g_dump has to be cleared before each dump. A
// single print longer than 511 characters is cut, though the returned length is the full one.
int keep_print(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_dump += text;
  return n;
}

std::string streamed(const std::function<void(duzaOstringstream&)>& put) {
  auto out = std::make_unique<duzaOstringstream>();
  put(*out);
  // Copied into a string of its own, since the view would end with the stream.
  return std::string(out->view());
}

// The numbers use different bases: the instance 0x2A prints as hex 0000002a, but session id 0x111
// as decimal 0273. Addresses appear as dotted text, 0xC0A80105 as 192.168.1.5.
TEST(HttpSessions, TheTextsNameTheInstanceTheSessionsAndTheirFlags) {
  in_http_world([](HttpWorld& w) {
    _httpContext* ctx = connection(w);
    ctx->instance = 0x2A;
    ctx->ar = 2;
    ctx->rsHist[0] = 17;
    ctx->rsHistCount = 1;
    ctx->passive->localAddress = 0x0A000002;
    ctx->passive->localPort = 80;
    ctx->passive->remoteAddress = 0xC0A80105;
    ctx->passive->remotePort = 4321;
    char info[kXtteInfoTextBytes];
    EXPECT_STREQ(getHttpInfoText(ctx, info), "(0000002a): p(opn:0273), a(cls:0000)");
    EXPECT_STREQ(getXtteInfoText(ctx, info), "(0000002a): p(opn:0273), a(cls:0000)") << "by engine type";
    const std::string description =
        "instance=0000002a, vsId=5, sgId=9, rsId=17, ar=2,rsHist[0]=17\n"
        "p(0273: 10.0.0.2:80 -> 192.168.1.5:4321, tlsg=0x00000000)\n"
        "a(closed)\n";
    g_dump.clear();
    dumpHttpContextDesc(ctx, keep_print);
    EXPECT_EQ(g_dump, description);
    g_dump.clear();
    dumpXtteContextDesc(ctx, keep_print);
    EXPECT_EQ(g_dump, description) << "by engine type, as the debug shell dumps contexts";
    // Streaming the context gives a short name with trailing blanks, which are part of the
    // expected text; streaming the pointer gives the full description.
    EXPECT_EQ(streamed([&](duzaOstringstream& o) { o << *ctx; }), "http(0000002a)          ");
    EXPECT_EQ(streamed([&](duzaOstringstream& o) { o << ctx; }),
              "http(0000002a,[ ALLOCATED ],vsId=5,sgId=9,rsId=17,ar=2,cipher=101,passive=sess{273,local=0a000002:80 "
              "(10.0.0.2:80),remote=c0a80105:4321 (192.168.1.5:4321),[ OPEN ],curObj<handle=0x00000000,policyId=0,"
              "keepalive=0,finTerminated=0,stickyHashValid=0,stickyHash=0x00000000>,curSn=0x00000000(0),"
              "policyOffset=0,tlsg_p=0x00000000,pipPid=0},active=sess{NULL}");
    // Without http_postProcess() the context stays allocated, so it can still be printed with both
    // sides closed.
    http_closePassiveSession(ctx, w.gd.get(), true);
    EXPECT_STREQ(getHttpInfoText(ctx, info), "(0000002a): p(cls:0000), a(cls:0000)") << "closed: 0";
    g_dump.clear();
    dumpHttpContextDesc(ctx, keep_print);
    EXPECT_EQ(g_dump, "instance=0000002a, vsId=5, sgId=9, rsId=17, ar=2,rsHist[0]=17\np(closed)\na(closed)\n");
  });
}

}  // namespace
}  // namespace duza
