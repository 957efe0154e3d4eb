// The engine contexts as the engines meet them: their texts by engine type
// and message code, entries held in a context's out-queue and given back
// through the unblock ring and the main loop, finished contexts going back
// to their pools, short timers and context signals reaching the handlers,
// and events naming no context of the pools dropped unread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "appmgr/dozud_registry.h"
#include "context_managers.h"
#include "duza/fastpath/fp_main.h"
#include "duza/fastpath/http_context.h"
#include "duza/fastpath/fpframe.h"
#include "duza/fastpath/tls_client.h"
#include "duza/fastpath/tls_glue.h"
#include "duza/fastpath/tls_server.h"
#include "duza/system/testing/c14_double.h"
#include "kos/dozud.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "scpi_print_capture.h"
#include "utils/platinfo.h"

namespace duza {
namespace {

// One delivery to the test engine: which handler, and the entry's code and
// first body word (handlers 1 and 3 give 0).
struct Delivery {
  // The column of kRows that ran: 1 for a VI response, 2 for an inter-layer entry or fired short
  // timer, 3 for a context signal.
  int handler;
  uint32_t code;
  uint32_t word;
  // Handlers 1 and 3 leave src null and put the context in dst, so the defaulted comparison can
  // still tell which context was reached.
  const void* src;
  const void* dst;
  bool operator==(const Delivery&) const = default;
};

// The test engine: records every delivery; while `hold` it keeps each
// entry it gets in the context's out-queue, as an engine in a state that
// cannot take it yet does; with `finish` it ends the context.
struct Engine {
  std::vector<Delivery> seen;
  bool hold = false;
  bool finish = false;
};
// Global because the handlers in kRows are plain function pointers made from lambdas without
// captures. World's constructor resets it, so nothing recorded carries over from one test to the
// next.
Engine engine;

// State 0 means finished. The handler only sets the state; the frame notices it after the handler
// returns and does the pooling.
void react(xtteContext* ctx) {
  if (engine.finish) ctx->state = 0;
}

// Row 0 belongs to state 0, a finished context, and has no handlers. The deliveries recorded in
// the tests come from row 1.
const xtteSttRow kRows[] = {
    {nullptr, nullptr, nullptr},
    {[](C14Vi*, C14RespWrap*, xtteContext* ctx, fp_GlobalData*) {
       engine.seen.push_back({1, 0, 0, nullptr, ctx});
       react(ctx);
     },
     [](const iqEntry* e, xtteContext* ctx, fp_GlobalData*) {
       engine.seen.push_back({2, e->msgCode, e->body[0], e->src, e->dst});
       if (engine.hold) ctx->unblockQ.append(*e);
       react(ctx);
     },
     [](ose::SIGNAL** sig, xtteContext* ctx, fp_GlobalData*) {
       engine.seen.push_back({3, 0, 0, nullptr, ctx});
       // A handler that returns 1 has taken the signal and must free it. When
       // fpframe_processSignalEvent returns 0 the signal is still the caller's to free, as the
       // stamp test below does for its dropped signals.
       ose::free_buf(sig);
       react(ctx);
       return 1;
     }},
};
const xtteStt kTestStt = {kRows, 2};

// Member order matters: destruction runs backwards, so `contexts` hands the managers back while
// `gd`, which holds them, is still alive.
struct World {
  std::unique_ptr<fp_GlobalData> gd = std::make_unique<fp_GlobalData>();
  test::ContextManagers contexts{gd.get()};
  test::C14ViDouble vi;
  std::function<std::string()> ring;
  fp_LoopState loop;

  World() {
    engine = Engine{};
    gd->vi = &vi;
    // Each engine type gets the same table, so a context reaches the test engine whatever type it
    // was taken as.
    for (const xtteStt*& t : gd->stt) t = &kTestStt;
    gd->runSlice = 1000000;  // no yield in a test
    loop.lastYield = utils::gettbr();
    fp::fp_publishFatalSettings(gd.get());
  }
  // Delivers an entry of `code` with first word `word` to `ctx`, as the loop does.
  void post(xtteContext* ctx, uint32_t word, uint32_t code = 0x10c) {
    iqEntry e;
    e.dst = e.src = ctx;
    e.msgCode = code;
    e.body[0] = word;
    fpframe_processIQEvent(&e, gd.get());
  }
  // The warnings printed while `body` ran.
  std::string printed_by(const std::function<void()>& body) {
    // Relies on the ring's text only growing: what lies past the old length was printed by `body`.
    // If the text became shorter than before, substr would throw std::out_of_range.
    const std::string before = ring();
    body();
    return ring().substr(before.size());
  }
};

// The world is built and torn down inside the module process, while the card's ring still exists.
// An ASSERT that fails in `body` returns from that lambda alone, so the teardown still runs.
void in_world(const std::function<void(World&)>& body) {
  test::in_card_module([&](const std::function<std::string()>& ring) {
    World world;
    world.ring = ring;
    body(world);
  });
}

std::string printed(const iqEntry& e) {
  auto out = std::make_unique<duzaOstringstream>();
  *out << e;
  // The view points into the stream, which is freed on return, so the text has to be copied out
  // first.
  return std::string(out->view());
}

TEST(EngineContexts, TypeAndStateTextsByEngineType) {
  // The position in this list is the engine type's number, from 0 for "TLS Glue" to 6 for "FTP-D".
  // That makes 7 the first value past the table; 0xFFFFFFFF would slip under an upper bound if it
  // were compared as signed -1.
  const std::vector<const char*> types = {"TLS Glue",  "TLS Server", "TLS Client", "HTTP",
                                          "L4FULCRUM", "FTP-I",      "FTP-D"};
  for (uint32_t type = 0; type < types.size(); ++type) EXPECT_STREQ(getXtteEngineTypeText(type), types[type]);
  EXPECT_STREQ(getXtteEngineTypeText(7), "UNKNOWN");
  EXPECT_STREQ(getXtteEngineTypeText(0xFFFFFFFF), "UNKNOWN");
  // A known engine type is not enough to get a state text: HTTP and L4 have none even for state 1,
  // and give the same answer as the unknown type 7.
  for (uint32_t type : {uint32_t{XTTE_HTTP}, uint32_t{XTTE_L4LB}, 7u})
    EXPECT_STREQ(getXtteStateText(type, 1), "UNKNOWN") << type;
  for (uint32_t type : {XTTE_TLSG, XTTE_TLSS, XTTE_TLSC, XTTE_FPI, XTTE_FPD}) {
    EXPECT_STRNE(getXtteStateText(type, 1), "UNKNOWN") << "the engine's own text, type " << type;
  }
}

TEST(EngineContexts, InfoTextsAndTagsLeaveABadBufferOrTypeAlone) {
  // Never read: a null buffer gives the text before the context is looked at.
  const auto* unreadable = reinterpret_cast<const xtteContext*>(uintptr_t{8});
  EXPECT_STREQ(getXtteInfoText(unreadable, nullptr), "[NULL Buf!!!]");
  xtteContext ctx;
  ctx.engineType = 9;
  char buffer[kXtteInfoTextBytes] = {};
  EXPECT_STREQ(getXtteInfoText(&ctx, buffer), "[Undefined Engine Type]");
  ctx.engineType = XTTE_HTTP;
  ctx.serial = 0x2a;
  _httpContext http{};
  http.engineType = XTTE_HTTP;
  http.instance = 0x2a;
  // Compares pointers, not text: the result has to be the caller's buffer itself, filled in place.
  // The instance 0x2a then appears as eight hex digits, 0000002a.
  EXPECT_EQ(getXtteInfoText(&http, buffer), buffer);
  EXPECT_STREQ(buffer, "(0000002a): p(cls:0000), a(cls:0000)") << "the HTTP engine's own";
  auto out = std::make_unique<duzaOstringstream>();
  *out << ctx;
  EXPECT_EQ(out->view(), "http(0000002a)");
  ctx.engineType = 7;
  // This clear() has to empty the text, unlike that of std::ostringstream, which resets only the
  // error flags. Otherwise "http(0000002a)" would still be in the view below.
  out->clear();
  *out << ctx;
  EXPECT_EQ(out->view(), "") << "a type above 6 appends nothing";
}

TEST(EngineContexts, ADumpNamesTheEngineOrSaysUnknown) {
  in_world([](World& w) {
    std::vector<std::string> lines;
    // The proxy's callback writes into `lines` by reference, so `lines` is declared first and the
    // proxy is killed before the texts are checked.
    const ose::PROCESS proxy =
        appmgr::start_print_proxy("ctx_proxy", [&](const std::string& l) { lines.push_back(l); });
    // dozudPrintf finds its proxy through this variable of the calling process, so it must be set
    // before the first dump.
    ose::set_env(ose::current_process(), "DOZUD_PRINT_PROXY_PID", std::to_string(proxy).c_str());
    xtteContext* ctx = w.gd->tlsContexts.getContext(XTTE_TLSS);
    dumpXtteContextDesc(ctx, kos::dozudPrintf);
    ctx->engineType = 12;
    dumpXtteContextDesc(ctx, kos::dozudPrintf);
    ose::kill_proc(proxy);
    // One line for each of the two dumps. ASSERT rather than EXPECT, because the checks below
    // index into the vector.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], " (TLSS ctx not currently valid)\n") << "a context no record engine took yet";
    EXPECT_EQ(lines[1], "UNKNOWN\n");
  });
}

// What %p prints is up to the C library, null above all, so expected texts are built with the same
// conversion instead of being spelled out. 24 bytes hold "0x", 16 digits and the terminator.
std::string pointer_text(const void* p) {
  char text[24];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

std::string dumped(const xtteContext* ctx) {
  // The capture function appends to a global, so text from an earlier dump must be cleared or it
  // would stand in front of this one.
  test::g_scpi_printed.clear();
  dumpXtteContextDesc(ctx, test::scpi_capture);
  return test::g_scpi_printed;
}

// The TLS engines' descriptions, as the debug shell's context commands
// print them: the record engine's session, the handshake engines' common
// items and their stored records.
TEST(EngineContexts, EachTlsEngineDescribesItsContextItemByItem) {
  in_world([](World& w) {
    auto* glue = static_cast<tlsgContext_t*>(w.gd->tlsContexts.getContext(XTTE_TLSG));
    glue->contextType = TLSG_CLIENT_SIDE;
    // The dump mixes number bases: sid 291 and peHandle 4660 come out in decimal, while seqNo 0x10
    // becomes 0x00000010 and the alert description stays 0x28. Flags not set here, such as
    // enableAppRx, are expected as false.
    glue->sid = 291;
    glue->hfnSid = 7;
    glue->duzaBound = glue->cryptoCtxInstalled = glue->finRcvd = glue->enableAppTx = true;
    glue->srpParsing = false;
    glue->ctlStreamId = 0x400123;
    glue->seqNo = 0x10;
    glue->sendAlertRequested = true;
    glue->alert = {2, 0x28};
    glue->peHandle = 4660;
    glue->numPolls = 5;
    const std::string nil = pointer_text(nullptr);
    EXPECT_EQ(dumped(glue),
              " Context Type: CLT\n"
              " Duza bound: true, SRP is parsing: false\n"
              " Hifn Session ID: 0007, Crypto Ctx Installed: true\n"
              " Control Stream Id: 0x00400123, Seq No: 0x00000010\n"
              " GOR buffer pointer: " +
                  nil +
                  ", valid CCS: false, FinRcvd: true, RstRcvd: false\n"
                  " Send Alert Requested by upstream machine: true\n"
                  "  Alert Level: 2, Alert Description: 0x28\n"
                  "\n RestartParser related data:\n"
                  " enableAppTx: true, enableAppRx: false\n"
                  " sslSessionId: 291, peHandle: 4660\n"
                  " numPolls: 5, hifnCtx ptr: " +
                  nil + ", writeBack ptr: " + nil + "\n");

    auto* client = static_cast<tlscContext_t*>(w.gd->tlsContexts.getContext(XTTE_TLSC));
    // While upstream was null the dump had no line about it. Once set, a line with the bound
    // engine's kind and address follows the context type, and the unknown side 9 prints as BAD.
    // rfind with position 0 tests for a prefix.
    glue->upstream = client;
    glue->contextType = 9;
    const std::string bound = dumped(glue);
    EXPECT_EQ(bound.rfind(" Context Type: BAD\n Bound upstream engine: Client (" + pointer_text(client) + ")\n", 0), 0u)
        << bound;
    EXPECT_EQ(dumped(client), " (TLSC ctx not currently valid)\n");

    // Until this mark is set, a handshake context's dump is the single "not currently valid" line,
    // as the check just above shows.
    client->validity = kTlsxValid;
    client->realSvcHdl = 12;
    // The records below start at offset 2 of these 21 bytes, so the two 0xAA bytes must not show
    // up. The remaining 19 are dumped as one row of 16 and one of 3; those past the initializers
    // are zero.
    uint8_t hello[21] = {0xAA, 0xAA, 0x16, 0x03, 0x01, 0x00, 0x10};
    client->serverHello = {hello, sizeof hello, 2, true};
    // Same bytes, but the last field is false: only the label changes, from "gor buf" to "non-gor
    // buf".
    client->certificate = {hello, sizeof hello, 2, false};
    client->predServerFinishedLength = 16;
    const std::string described = dumped(client);
    EXPECT_EQ(described.rfind(" tlsgSession: ", 0), 0u) << "the common items first: " << described;
    EXPECT_NE(described.find(" invalid resumeInfo\n"), std::string::npos) << described;
    const std::string records =
        " realSvcHdl: 12\n settingsGeneration: 0\n highProtocol: 770\n"
        " serverHello: gor buf\n  16 03 01 00 10 00 00 00  00 00 00 00 00 00 00 00 \n  00 00 00 \n"
        " certificate: non-gor buf\n  16 03 01 00 10 00 00 00  00 00 00 00 00 00 00 00 \n  00 00 00 \n"
        " serverHelloDone: NULL\n serverFinished: NULL\n"
        " clientHelloLength: 0\n clientKeyExchangeLength: 0\n pubkeyLength: 0\n clientFinishedLength: 0\n"
        " predServerFinishedLength: 16\n";
    // Searching for the last common item joined to the client's own items proves that nothing is
    // printed between the two groups.
    EXPECT_NE(described.find(" numPolls: 0\n" + records), std::string::npos) << described;

    auto* server = static_cast<tlssContext_t*>(w.gd->tlsContexts.getContext(XTTE_TLSS));
    server->validity = kTlsxValid;
    server->virtualSvcHdl = 9;
    server->clientFinished = {hello, sizeof hello, 2, true};
    server->predClientFinishedLength = 16;
    const std::string served = dumped(server);
    EXPECT_NE(served.find(" virtualSvcHdl: 9\n clientHello: NULL\n clientKeyExchange: NULL\n clientFinished: gor buf\n"
                          "  16 03 01"),
              std::string::npos)
        << served;
    const std::string lengths = " serverHelloLength: 0\n serverFinishedLength: 0\n predClientFinishedLength: 16\n";
    // Needed before the subtraction below: the sizes are unsigned, so a dump shorter than
    // `lengths` would wrap to a huge offset and make substr throw.
    ASSERT_GE(served.size(), lengths.size());
    EXPECT_EQ(served.substr(served.size() - lengths.size()), lengths) << served;
    // Cut the link before the contexts go back, so that no pooled context still points at another.
    glue->upstream = nullptr;
    for (xtteContext* c : std::initializer_list<xtteContext*>{glue, client, server}) w.gd->tlsContexts.freeContext(c);
  });
}

TEST(EngineContexts, EntriesPrintTheirMessageTextAndBothContexts) {
  // Codes fall into classes: 256 begins the TLS glue messages, 512 the timers and 1024 the FTP
  // messages. 513 and 1025 have a known class but no name of their own, while 0 and 0x800 belong
  // to no class at all.
  const std::vector<std::pair<uint32_t, const char*>> named = {
      {256, "TLS Message Received"}, {257, "Tx Close Request"},       {258, "Tx Close Request from DUZA"},
      {259, "Create Connection"},    {266, "Send Handshake"},         {268, "Receive"},
      {269, "Active Shutdown"},      {270, "Passive Shutdown"},       {276, "Session Command"},
      {512, "TIMER_FIRED"},          {513, "TIMER - UNKNOWN"},        {1024, "FTPMSG_CREATE_ACTIVE_CONN"},
      {1025, "FTPMSG - UNKNOWN"},    {0, "UNKNOWN IQ MESSAGE CLASS"}, {0x800, "UNKNOWN IQ MESSAGE CLASS"},
  };
  iqEntry e;
  // These addresses point at no object. Printing an entry may show the pointers but must not
  // follow them.
  e.src = reinterpret_cast<void*>(uintptr_t{0x1a2b0});
  e.dst = reinterpret_cast<void*>(uintptr_t{0xc0de40});
  for (const auto& [code, text] : named) {
    e.msgCode = code;
    EXPECT_EQ(printed(e), std::string(text) + " [0x1a2b0 -> 0xc0de40]") << code;
  }
  // Of the 21 codes from 256 to 276, nine are named and skipped, leaving 12. They print a bare
  // "UNKNOWN", without the class prefix that unnamed timer and FTP codes get.
  for (uint32_t code = 256; code <= 276; ++code) {
    const bool isNamed = code <= 259 || code == 266 || (code >= 268 && code <= 270) || code == 276;
    if (isNamed) continue;
    e.msgCode = code;
    EXPECT_EQ(printed(e), "UNKNOWN [0x1a2b0 -> 0xc0de40]") << "another TLS glue code " << code;
  }
}

TEST(EngineContexts, TlsAndFtpContextsDrawTheNextInstanceHttpAndL4OnesDoNot) {
  in_world([](World& w) {
    // The counter is shared by both managers: TLSC takes 40, HTTP and L4 take nothing and keep
    // serial 0, FPD takes 41, and 42 is left for the next context.
    w.gd->nextCtxSerial = 40;
    EXPECT_EQ(w.gd->tlsContexts.getContext(XTTE_TLSC)->serial, 40u);
    EXPECT_EQ(w.gd->fwdContexts.getContext(XTTE_HTTP)->serial, 0u);
    EXPECT_EQ(w.gd->fwdContexts.getContext(XTTE_L4LB)->serial, 0u);
    EXPECT_EQ(w.gd->fwdContexts.getContext(XTTE_FPD)->serial, 41u);
    EXPECT_EQ(w.gd->nextCtxSerial, 42u);
  });
}

TEST(EngineContexts, TwoHeldEntriesComeBackInOrderBeforeAnyOtherEvent) {
  in_world([](World& w) {
    xtteContext* ctx = w.gd->tlsContexts.getContext(XTTE_TLSG);
    xtteContext* other = w.gd->fwdContexts.getContext(XTTE_FPI);
    engine.hold = true;
    w.post(ctx, 1);
    w.post(ctx, 2);
    // The out-queue's operations count is how the frame tells whether an event held something.
    // Here each event added an entry, so neither led to a release.
    EXPECT_EQ(ctx->unblockQ.operations, 2u) << "the generation counts each held entry";
    EXPECT_TRUE(w.gd->unblockQ.empty()) << "an entry held in an event stays held after it";
    iqEntry waiting;
    waiting.dst = waiting.src = other;
    waiting.msgCode = 0x10c;
    waiting.body[0] = 9;
    ASSERT_TRUE(w.gd->interlayerQ.append(waiting));

    engine.hold = false;
    // This event holds nothing, so the count stays the same across it and the frame moves entries
    // 1 and 2 to the unblock ring. Its own delivery is cleared from the record on the next line.
    w.post(ctx, 3);
    engine.seen.clear();
    // Three entries are waiting: two in the unblock ring and one in the interlayer queue. The
    // entry with word 9 was queued before the release, yet must come last, because the loop serves
    // the unblock ring first.
    for (int pass = 0; pass < 3; ++pass) fp_RunOnce(w.gd.get(), w.loop);
    const std::vector<Delivery> expected = {
        {2, 0x10c, 1, ctx, ctx}, {2, 0x10c, 2, ctx, ctx}, {2, 0x10c, 9, other, other}};
    EXPECT_EQ(engine.seen, expected);
    EXPECT_TRUE(ctx->unblockQ.empty());
  });
}

TEST(EngineContexts, HoldingAndFinishingInOneEventPoolsTheContextAndDropsTheEntry) {
  in_world([](World& w) {
    xtteContext* ctx = w.gd->fwdContexts.getContext(XTTE_FPD);
    const uint32_t inUse = w.gd->fwdContexts.inUse();
    engine.hold = true;
    engine.finish = true;
    // The handler holds the entry and sets state 0 in the same event. A held entry would normally
    // stay in the context, but this one is going back to its pool, so the entry has to leave for
    // the ring first.
    w.post(ctx, 5);
    EXPECT_EQ(ctx->inUse, 0u);
    // With the stamp cleared as well, a late signal carrying the old creation time no longer
    // matches the context.
    EXPECT_EQ(ctx->creationTime, 0u);
    EXPECT_EQ(w.gd->fwdContexts.inUse(), inUse - 1) << "back in its pool";
    ASSERT_FALSE(w.gd->unblockQ.empty()) << "released before the context went back";
    engine.seen.clear();
    const std::string warned = w.printed_by([&] { fp_RunOnce(w.gd.get(), w.loop); });
    EXPECT_TRUE(w.gd->unblockQ.empty());
    EXPECT_TRUE(engine.seen.empty()) << "dropped at delivery, the context no longer in use";
    // The drop is silent: the address still names a context of the pool, just one not in use. An
    // address that names no context gives a warning instead.
    EXPECT_EQ(warned, "");
  });
}

TEST(EngineContexts, AFifthReleasedEntryFindsTheUnblockRingFullAndTheGenerationStillAdvances) {
  in_world([](World& w) {
    xtteContext* ctx = w.gd->tlsContexts.getContext(XTTE_TLSS);
    xtteContext* other = w.gd->tlsContexts.getContext(XTTE_TLSG);
    iqEntry undelivered;
    undelivered.dst = undelivered.src = other;
    // Four entries fill the ring. They stay there because this test never runs the loop.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(w.gd->unblockQ.append(undelivered));
    engine.hold = true;
    w.post(ctx, 7);
    engine.hold = false;
    // Read after entry 7 was held, so the single step checked below comes from the failed release
    // and not from the hold.
    const uint32_t generation = ctx->unblockQ.operations;
    const uint32_t warnings = fp::util_warn_count;
    const std::string warned = w.printed_by([&] { w.post(ctx, 8); });
    EXPECT_NE(warned.find("Unblock Q Full"), std::string::npos) << warned;
    EXPECT_EQ(fp::util_warn_count, warnings + 1);
    EXPECT_EQ(ctx->unblockQ.operations, generation + 1);
    EXPECT_TRUE(ctx->unblockQ.empty()) << "the entry is lost";
    // The entry that did not fit must not displace those already waiting: all four slots still
    // name `other`.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(w.gd->unblockQ.entries[i].dst, other) << "nothing overwritten";
  });
}

TEST(EngineContexts, AShortTimerReachesHandlerTwoAsTimerFiredFromTheContextToItself) {
  in_world([](World& w) {
    xtteContext* ctx = w.gd->tlsContexts.getContext(XTTE_TLSG);
    w.gd->shortTimers.startTimer(ctx, 0xC00C1E, 1);
    // The limit keeps a time base that stands still from hanging the test. The ASSERT after the
    // loop then reports an unexpired timer as such, not as a missing delivery.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!w.gd->shortTimers.nextTimerIsExpired() && std::chrono::steady_clock::now() < deadline) ose::delay(1);
    ASSERT_TRUE(w.gd->shortTimers.nextTimerIsExpired());
    // Two passes must give exactly one delivery, so a timer that fired twice would fail too. The
    // value given to startTimer returns as the entry's first word, under code 512.
    for (int pass = 0; pass < 2; ++pass) fp_RunOnce(w.gd.get(), w.loop);
    const std::vector<Delivery> expected = {{2, 512, 0xC00C1E, ctx, ctx}};
    EXPECT_EQ(engine.seen, expected);
  });
}

// A context signal 0x904 for the context at `address` of `type`, stamped `stamp`.
ose::SIGNAL* timer_signal(uint32_t type, uint64_t stamp, uint32_t address) {
  ose::SIGNAL* sig = ose::alloc(kFpContextSignalBytes, kFpContextSignal);
  ose::put32(sig, 8, type);
  // The 64-bit stamp travels as two words, high half first: 0x100000002 puts 1 at offset 16 and 2
  // at offset 20.
  ose::put32(sig, 16, uint32_t(stamp >> 32));
  ose::put32(sig, 20, uint32_t(stamp));
  ose::put32(sig, 24, address);
  return sig;
}

TEST(EngineContexts, ATimerSignalOfAContextFinishedAndTakenAgainIsDroppedByItsStamp) {
  in_world([](World& w) {
    xtteContext* ctx = w.gd->fwdContexts.getContext(XTTE_FPI);
    // Saved now because finishing the context clears its creationTime.
    const uint64_t stamp = ctx->creationTime;
    const uint32_t address = ose::arena::toWord32(ctx);
    engine.finish = true;
    w.post(ctx, 1);
    engine.finish = false;
    ose::delay(1);  // a later time base
    // The first case depends on this reuse: address and engine type are then right for the new
    // connection, and the stamp alone marks the signal as old.
    ASSERT_EQ(w.gd->fwdContexts.getContext(XTTE_FPI), ctx) << "the same buffer for the next connection";
    struct Case {
      const char* name;
      ose::SIGNAL* sig;
      const char* warning;
    };
    // The first two signals differ from an acceptable one in a single field, stamp or engine type,
    // so each reaches its own check. The third names an object outside the pools and fails on its
    // address.
    const std::vector<Case> cases = {
        {"the old stamp", timer_signal(XTTE_FPI, stamp, address),
         "Signal Preproc: Timestamp mismatch. Current context is not expecting this signal"},
        {"another engine", timer_signal(XTTE_FPD, ctx->creationTime, address),
         "Signal Preproc: Engine types do not match"},
        {"no context of the pools", timer_signal(XTTE_FPI, 0, ose::arena::toWord32(&w.vi)),
         "Signal callback called with invalid context!"},
    };
    engine.seen.clear();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // free_buf takes the address of the pointer, and the cases are const, so it needs a local
      // copy.
      ose::SIGNAL* sig = c.sig;
      const std::string warned = w.printed_by([&] { EXPECT_EQ(fpframe_processSignalEvent(sig, w.gd.get()), 0); });
      ose::free_buf(&sig);
      EXPECT_NE(warned.find(c.warning), std::string::npos) << warned;
    }
    EXPECT_TRUE(engine.seen.empty());
    // Proves that the drops above were due to the wrong fields, since the same builder with the
    // current values gets through. Handler 3 frees this signal, so it is not freed here.
    ose::SIGNAL* current = timer_signal(XTTE_FPI, ctx->creationTime, address);
    EXPECT_EQ(fpframe_processSignalEvent(current, w.gd.get()), 1);
    EXPECT_EQ(engine.seen.size(), 1u) << "the current stamp is delivered";
  });
}

TEST(EngineContexts, AFinishedContextGoesToItsEnginesPoolHttpAndL4OnesAreLeftToTheirEngines) {
  in_world([](World& w) {
    struct Case {
      uint32_t type;
      CtxBlkMgr* pool;
      bool pooled;
    };
    const std::vector<Case> cases = {{XTTE_TLSC, &w.gd->tlsContexts, true},
                                     {XTTE_FPI, &w.gd->fwdContexts, true},
                                     {XTTE_HTTP, &w.gd->fwdContexts, false},
                                     {XTTE_L4LB, &w.gd->fwdContexts, false}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.type);
      xtteContext* ctx = c.pool->getContext(c.type);
      const uint32_t inUse = c.pool->inUse();
      // Passing the present count as the one from before the event tells the frame that nothing
      // was held meanwhile.
      const uint32_t generation = ctx->unblockQ.operations;
      ctx->state = 0;
      const std::string warned = w.printed_by([&] { fpframe_PostProcess(ctx, w.gd.get(), generation); });
      EXPECT_EQ(ctx->inUse, c.pooled ? 0u : 1u);
      // For HTTP and L4, finishing leaves both the context's mark and the pool's count as they
      // were; the frame only prints the warning checked next.
      EXPECT_EQ(c.pool->inUse(), c.pooled ? inUse - 1 : inUse);
      const bool isWarned = warned.find("fpframe_PostProcess: Seems like context is not in use in any context block") !=
                            std::string::npos;
      EXPECT_EQ(isWarned, !c.pooled) << warned;
    }
  });
}

TEST(EngineContexts, AnEntryOrResponseNamingNoContextOfThePoolsIsDroppedUnread) {
  in_world([](World& w) {
    xtteContext* real = w.gd->tlsContexts.getContext(XTTE_TLSG);
    auto stranger = std::make_unique<xtteContext>();  // in use by its fields, but of no pool
    stranger->engineType = XTTE_TLSG;
    stranger->inUse = 1;
    stranger->state = 1;
    // Four bytes into a real context: the address lies within a pool's block but is not where a
    // context starts, so a plain range check would let it pass.
    void* inside = reinterpret_cast<uint8_t*>(real) + 4;
    for (void* address : {static_cast<void*>(stranger.get()), inside}) {
      iqEntry e;
      e.dst = e.src = address;
      e.msgCode = 0x10c;
      const std::string warned = w.printed_by([&] { fpframe_processIQEvent(&e, w.gd.get()); });
      EXPECT_NE(warned.find("Inter-layer entry for no context: dropped"), std::string::npos) << warned;

      w.vi.queueResponse(std::vector<uint8_t>(20, 0), fpframe_processViResponse, w.gd.get(), address);
      // Noted before the call because a dropped response must still be consumed, raising the count
      // by one.
      const uint32_t consumed = w.vi.respConsumed;
      const std::string warnedVi = w.printed_by([&] { w.vi.respCall(); });
      EXPECT_EQ(w.vi.respConsumed, consumed + 1) << "the response is still released";
      EXPECT_NE(warnedVi.find("Context in VI Resp not valid"), std::string::npos) << warnedVi;
    }
    // Covers `real` too: the address inside it must not be rounded down to the context that
    // contains it.
    EXPECT_TRUE(engine.seen.empty());
    EXPECT_EQ(stranger->unblockQ.operations, 0u);
  });
}

}  // namespace
}  // namespace duza
