// The fast path's event frame on the standalone kernel: context events
// through the engines' tables, the unblock rings, the context signals, the
// GOR and initial-parser routing and the default VI handlers, each seen
// through the recording virtual interface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context_managers.h"
#include "duza/fastpath/fpframe.h"
#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/osm_events_seen.h"
#include "duza/system/testing/c14_double.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "runtime_fixture.h"

namespace duza {
namespace {

using namespace loadmod::test;

// How often `needle` occurs in `text`.
size_t count_of(const std::string& text, const std::string& needle) {
  // The search resumes one character after each hit, so overlapping occurrences count too: "aa" in
  // "aaa" gives 2.
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// What the test engine's handlers saw, and what they do.
struct Engine {
  uint32_t responses = 0;
  uint32_t queueEvents = 0;
  uint32_t signals = 0;
  uint32_t appendOnEvent = 0;  // entries a handler appends to its own ring
  uint32_t finishOnEvent = 0;  // 1: the handler finishes the context
};
// The handlers below are lambdas without captures, as the table holds plain function pointers, so
// what they count and what they are told to do has to live at namespace scope. The Frame
// constructor sets it back to zero; a test therefore sets appendOnEvent and finishOnEvent after
// its frame exists.
Engine engine;

// Shared by the three handlers: fills the context's own ring as a busy engine would. Each entry
// carries its index in body[0], so a test can tell which one moved first. With appendOnEvent 2 the
// ring gains entries 0 and 1.
void append_own(xtteContext* ctx) {
  for (uint32_t i = 0; i < engine.appendOnEvent; ++i) {
    iqEntry e;
    e.dst = e.src = ctx;
    e.msgCode = 0x10c;
    e.body[0] = i;
    ctx->unblockQ.append(e);
  }
  // State 0 marks the context as finished. The handler doesn't free it; the frame gives it back to
  // its pool once the handler has returned.
  if (engine.finishOnEvent != 0) ctx->state = 0;
}

// Row 0 has no handlers and stands for the finished state; the counts that the tests expect come
// from row 1. The three columns are the response, queue-entry and signal handlers, in that order.
const xtteSttRow kRows[] = {
    {nullptr, nullptr, nullptr},
    {[](C14Vi*, C14RespWrap*, xtteContext* ctx, fp_GlobalData*) {
       ++engine.responses;
       append_own(ctx);
     },
     [](const iqEntry*, xtteContext* ctx, fp_GlobalData*) {
       ++engine.queueEvents;
       append_own(ctx);
     },
     [](ose::SIGNAL** sig, xtteContext* ctx, fp_GlobalData*) {
       ++engine.signals;
       append_own(ctx);
       // A signal handler that returns 1 has taken over the buffer, so it has to free it here. The
       // callers in the tests free the signal only when the frame returns 0; doing both would free
       // it twice, doing neither would leak it.
       ose::free_buf(sig);
       return 1;
     }},
};
// The 2 is the number of rows in kRows and has to follow it when a row is added.
const xtteStt kTestStt = {kRows, 2};

// A kernel with a card ring, the test as event manager, a global data with
// the test engine for every table-driven type and the recording VI.
struct Frame {
  // The order of the members matters: the context managers are built from the global data, so it
  // has to be constructed before them and destroyed after them.
  std::unique_ptr<fp_GlobalData> gd = std::make_unique<fp_GlobalData>();
  test::ContextManagers contexts{gd.get()};
  test::C14ViDouble vi;
  std::function<std::string()> ring;

  // The global data keeps a pointer to the member `vi`, so a frame must stay where it was built.
  // Overwriting each slot of `stt` sends a context of whatever type to the counting handlers
  // instead of to its real engine.
  Frame() {
    engine = Engine{};
    gd->vi = &vi;
    for (const xtteStt*& t : gd->stt) t = &kTestStt;
    fp::fp_publishFatalSettings(gd.get());
  }
  // An entry addressed to the context from itself. The code lets a test mark its entries and
  // recognise them after they changed rings.
  iqEntry entry_for(xtteContext* ctx, uint32_t code = 0x10c) const {
    iqEntry e;
    e.dst = e.src = ctx;
    e.msgCode = code;
    return e;
  }
};

// On a card with its platform process, as the fast path runs (the short
// timers read the platform's time base).
void in_frame(const std::function<void(Frame&)>& body) {
  // The frame is built inside the card's module and goes out of scope before that module ends, so
  // the contexts and the VI don't outlive the kernel they were made on.
  test::in_card_module([&](const std::function<std::string()>& ring) {
    Frame frame;
    frame.ring = ring;
    body(frame);
  });
}

// Sends the same entry four times and changes what the handler does in between. The global ring's
// tail traces the result: 0 after the first event, 2 after the second, 3 after the third, and the
// fourth reaches no handler.
TEST(FpEventFrame, AHandlerThatFillsItsOwnRingKeepsTheEntriesThereUntilAnUntouchedEventOrTheEnd) {
  in_frame([](Frame& f) {
    xtteContext* ctx = f.gd->tlsContexts.getContext(XTTE_TLSG);
    ASSERT_NE(ctx, nullptr);
    engine.appendOnEvent = 2;
    iqEntry e = f.entry_for(ctx);
    fpframe_processIQEvent(&e, f.gd.get());
    EXPECT_EQ(engine.queueEvents, 1u);
    EXPECT_FALSE(ctx->unblockQ.empty()) << "the handler's own entries stay in its ring";
    EXPECT_TRUE(f.gd->unblockQ.empty());

    // With nothing appended the handler leaves the context's ring as it found it, which is the
    // condition for the frame to move the waiting entries to the global ring.
    engine.appendOnEvent = 0;
    fpframe_processIQEvent(&e, f.gd.get());
    EXPECT_TRUE(ctx->unblockQ.empty());
    ASSERT_FALSE(f.gd->unblockQ.empty());
    EXPECT_EQ(f.gd->unblockQ.tail, 2u) << "both moved, oldest first";
    EXPECT_EQ(f.gd->unblockQ.entries[0].body[0], 0u);
    EXPECT_EQ(f.gd->unblockQ.entries[1].body[0], 1u);

    // A handler that queues and finishes: the entries move and the context goes back.
    engine.appendOnEvent = 1;
    // This handler appends and finishes in one call. A finished context can't wait for a later
    // event to empty its ring, so the frame has to move the entry before it frees the context.
    engine.finishOnEvent = 1;
    fpframe_processIQEvent(&e, f.gd.get());
    EXPECT_EQ(f.gd->unblockQ.tail, 3u);
    EXPECT_EQ(ctx->inUse, 0u);
    EXPECT_EQ(f.gd->tlsContexts.inUse(), 0u);

    // The handler is still set to append, so a delivery would show as a fourth queue event. The
    // entry itself still points at the freed context, and the frame has to notice that before it
    // uses it.
    fpframe_processIQEvent(&e, f.gd.get());
    EXPECT_EQ(engine.queueEvents, 3u) << "an entry for a context no longer in use is dropped";
  });
}

// A ring is full at four entries. The global one starts with three, so of the context's four the
// first takes the last place and the other three each cost a warning: 3 + 1 = 4 held, 4 - 1 = 3
// dropped.
TEST(FpEventFrame, FourEntriesIntoAnUnblockRingHoldingThreeMoveOneAndWarnThrice) {
  in_frame([](Frame& f) {
    xtteContext* ctx = f.gd->fwdContexts.getContext(XTTE_FPI);
    for (int i = 0; i < 3; ++i) f.gd->unblockQ.append(f.entry_for(ctx));
    // The code 0x400 sets the context's entries apart from the 0x10c ones already in the global
    // ring, so the check of entry 3 below shows which ring it came from.
    for (int i = 0; i < 4; ++i) ctx->unblockQ.append(f.entry_for(ctx, 0x400));
    ASSERT_TRUE(ctx->unblockQ.isFull());
    // The warning counter is shared by the whole program and keeps its value between tests, so the
    // tests compare against a count taken just before the event.
    const uint32_t warnings = fp::util_warn_count;
    iqEntry e = f.entry_for(ctx);
    fpframe_processIQEvent(&e, f.gd.get());
    EXPECT_TRUE(f.gd->unblockQ.isFull());
    EXPECT_EQ(f.gd->unblockQ.entries[3].msgCode, 0x400u) << "the first moved";
    EXPECT_TRUE(ctx->unblockQ.empty()) << "the others dropped";
    EXPECT_EQ(fp::util_warn_count, warnings + 3);
    EXPECT_EQ(count_of(f.ring(), "Unblock Q Full"), 3u);
  });
}

// A context signal of `number` for `ctx` as its fields say, `bytes` long.
ose::SIGNAL* context_signal(uint32_t type, uint64_t created, uint32_t address, ose::OSBUFSIZE bytes = 28,
                            ose::SIGSELECT number = kFpContextSignal) {
  ose::SIGNAL* sig = ose::alloc(bytes, number);
  // The address is the last field and takes bytes 24 to 27, so 28 bytes are the least that hold
  // all four. A shorter signal keeps its fields unwritten, since writing them would run past the
  // buffer.
  if (bytes >= 28) {
    ose::put32(sig, 8, type);
    // The 64-bit creation time goes in as two words, high half first: 0x100000002 becomes 1 at
    // offset 16 and 2 at offset 20.
    ose::put32(sig, 16, uint32_t(created >> 32));
    ose::put32(sig, 20, uint32_t(created));
    ose::put32(sig, 24, address);
  }
  return sig;
}

// A signal carries the type, creation time and address of the context it was meant for, and the
// frame has to match all three before it calls the engine. Each rejected case spoils one of these
// or the length or the sender, so that its warning names the check that caught it.
TEST(FpEventFrame, AContextSignalReachesOnlyTheContextItWasMeantFor) {
  in_frame([](Frame& f) {
    xtteContext* ctx = f.gd->tlsContexts.getContext(XTTE_TLSS);
    const uint32_t address = ose::arena::toWord32(ctx);
    const uint64_t created = ctx->creationTime;
    // A forwarding context given back and taken again for another connection.
    xtteContext* reused = f.gd->fwdContexts.getContext(XTTE_FPD);
    // Kept from before the context is freed, because taking it again gives it a new creation time.
    const uint64_t first_use = reused->creationTime;
    f.gd->fwdContexts.freeContext(reused);
    // Lets the clock move on between the two uses. With equal creation times the stale signal
    // below would match the new connection.
    ose::delay(1);
    // The case needs the same address for both uses; with another context the signal would be
    // refused for a different reason.
    ASSERT_EQ(f.gd->fwdContexts.getContext(XTTE_FPD), reused);
    struct Case {
      const char* name;
      ose::SIGNAL* sig;
      int kept;
      uint32_t delivered;
      const char* warning;  // null: none
    };
    // The VI double lives in the frame and not in a context pool, so its address is a pointer that
    // no pool can claim.
    const uint64_t stack_word = ose::arena::toWord32(&f.vi);
    // The signals are all allocated here, before the loop, and each is used up in its own pass: by
    // the handler when it is kept, by the loop when it is not.
    const std::vector<Case> cases = {
        {"its context", context_signal(XTTE_TLSS, created, address), 1, 1, nullptr},
        {"0x3606 of the verifier", context_signal(XTTE_TLSS, created, address, 28, kFpContextSignal2), 1, 1, nullptr},
        {"0x3606 of another", context_signal(XTTE_TLSS, created, address, 28, kFpContextSignal2), 0, 0,
         "0x3606 not from the certificate verifier: dropped"},
        {"an address of no pool", context_signal(XTTE_TLSS, created, uint32_t(stack_word)), 0, 0,
         "Signal callback called with invalid context!"},
        {"inside a context", context_signal(XTTE_TLSS, created, address + 4), 0, 0,
         "Signal callback called with invalid context!"},
        {"another engine type", context_signal(XTTE_TLSC, created, address), 0, 0,
         "Signal Preproc: Engine types do not match"},
        {"a reused context", context_signal(XTTE_FPD, first_use, ose::arena::toWord32(reused)), 0, 0,
         "Signal Preproc: Timestamp mismatch. Current context is not expecting this signal"},
        {"27 bytes", context_signal(0, 0, 0, 27), 0, 0, "Context signal too short: dropped"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // This process is the verifier followed for the first 0x3606 only.
      f.gd->peers[SCPISUP_CV].process = c.name == std::string("0x3606 of the verifier") ? ose::current_process() : 0;
      const std::string before = f.ring();
      const uint32_t signals = engine.signals;
      ose::SIGNAL* sig = c.sig;
      if (ose::get32(sig, 0) == kFpContextSignal2) {
        // Sent, so that it has a sender: this process.
        ose::send(&sig, ose::current_process());
        // A receive list in OSE starts with the count of signal numbers that follow, here one. The
        // send gave the buffer away, so `sig` has to be taken back from the queue before it can be
        // processed.
        const ose::SIGSELECT verdict[] = {1, kFpContextSignal2};
        sig = ose::receive(verdict);
      }
      EXPECT_EQ(fpframe_processSignalEvent(sig, f.gd.get()), c.kept);
      if (c.kept == 0) ose::free_buf(&sig);  // what the main loop does
      EXPECT_EQ(engine.signals - signals, c.delivered);
      // Looks only at what this case added to the ring. Without the cut, a warning of an earlier
      // case could satisfy a later one.
      const std::string printed = f.ring().substr(before.size());
      if (c.warning != nullptr) {
        EXPECT_NE(printed.find(c.warning), std::string::npos) << printed;
      } else {
        EXPECT_EQ(printed, "");
      }
    }
    // Given back and not taken again: the same type and time, no longer in use.
    ctx->state = 0;
    // Type, time and address still match here, so the in-use mark is the one thing left that can
    // stop the delivery.
    f.gd->tlsContexts.freeContext(ctx);
    const std::string before = f.ring();
    ose::SIGNAL* late = context_signal(XTTE_TLSS, created, address);
    EXPECT_EQ(fpframe_processSignalEvent(late, f.gd.get()), 0);
    ose::free_buf(&late);
    EXPECT_EQ(f.ring(), before) << "a late signal for a finished context is dropped quietly";
  });
}

// Serves one queued response through the VI and checks that its slot was
// released once.
void serve(Frame& f) {
  // Takes one response from the queue, so a test calls it once for each one it queued. The check
  // matters for the error paths as well: a handler that refuses a message still has to release its
  // slot.
  const uint32_t consumed = f.vi.respConsumed;
  f.vi.respCall();
  EXPECT_EQ(f.vi.respConsumed, consumed + 1) << "the consumed index advanced once";
  EXPECT_EQ(f.vi.respShared, f.vi.respConsumed) << "and the shared word with it";
}

// A GOR response: word 2 of the message (offset 24) the connection, word 4
// (offset 32) the virtual service.
// A GETOBJR's words after the header: the session in word 2, the service
// (SpHandle) in word 8.
std::vector<uint32_t> gor_words(uint32_t conn, uint32_t vs) { return {0x1234, conn, 0, 0, 0, 0, 0, vs}; }

TEST(FpEventFrame, GorsGoToThePolicyEngineTheFtpContextOrTheServicesHandler) {
  in_frame([](Frame& f) {
    // The callback table and queueReturn both take the code of a return lowered by 32, as with
    // kC14WmuR - 32 further down, so both use 85 here.
    f.vi.eventSetCallback(117 - 32, fpframe_duzaGorHandler, f.gd.get());
    xtteContext* http = f.gd->tlsContexts.getContext(XTTE_HTTP);
    xtteContext* ftp = f.gd->fwdContexts.getContext(XTTE_FPI);
    // Both contexts get the same id on purpose. While both are registered the HTTP one is found;
    // once it is deregistered, the same number leads to the FTP one.
    http->regEntry.id = ftp->regEntry.id = 0x777;
    f.gd->contextRegistry.registerContext(&http->regEntry);
    f.gd->contextRegistry.registerContext(&ftp->regEntry);
    f.gd->vsAppType[9] = APPSVC_FTP;
    f.gd->vsAppType[5] = APPSVC_HTTP;

    // Service 9 is of the FTP type, so routing by service would have raised engine.responses. The
    // drop in the policy engine shows that the registered context decides first. The id is found
    // although the session word carries 0xF00000 above it.
    f.vi.queueReturn(117 - 32, 0, gor_words(0xF00777, 9));
    serve(f);
    EXPECT_EQ(f.gd->ope.objectsDropped, 1u) << "HTTP and FTP-control contexts: the policy engine";
    EXPECT_EQ(engine.responses, 0u);

    f.gd->contextRegistry.deregisterContext(&http->regEntry);
    // The reverse of the step before: service 5 is HTTP and would lead to the policy engine, but
    // the FTP context registered under 0x777 takes the response.
    f.vi.queueReturn(117 - 32, 0, gor_words(0x777, 5));
    serve(f);
    EXPECT_EQ(engine.responses, 1u) << "the FTP-control context";
    EXPECT_EQ(f.gd->ope.objectsDropped, 1u);

    // No context has the id 0x888, so the service decides: 0x5005 & 0xFFF is 5, which is HTTP.
    f.vi.queueReturn(117 - 32, 0, gor_words(0x888, 0x5005));
    serve(f);
    EXPECT_EQ(f.gd->ope.objectsDropped, 2u) << "else the service's type (id in the low 12 bits)";
    // The serial counts the contexts handed out, so a rise of one shows that the response got a
    // new context and not the one registered above.
    const uint32_t serial = f.gd->nextCtxSerial;
    f.vi.queueReturn(117 - 32, 0, gor_words(0x999, 9));
    serve(f);
    EXPECT_EQ(engine.responses, 2u) << "FTP: a new FTP-control context";
    EXPECT_EQ(f.gd->nextCtxSerial, serial + 1);

    const uint32_t warnings = fp::util_warn_count;
    // Service 77 was given no type, which leaves the response without a handler. This one accounts
    // for two of the three warnings.
    f.vi.queueReturn(117 - 32, 0, gor_words(0x888, 77));
    serve(f);
    // Only two words, so the service in word 8 isn't there to be read. The length has to be
    // checked before the routing, which gives the third warning.
    f.vi.queueReturn(117 - 32, 0, {0x1234, 0x888});
    serve(f);
    EXPECT_EQ(fp::util_warn_count, warnings + 3)
        << "no handler (and no object buffer of the DLE named), and too short: warned and released";
  });
}

// Runs the four combinations of the setting and two service types. Only a plain layer-4 service
// with srvflood on reaches the generator; the SSL one stays with the layer-4 engine either way.
TEST(FpEventFrame, AnL4InitialParserCommandGoesToTheServerFloodGeneratorOnlyWithSrvflood) {
  in_frame([](Frame& f) {
    f.vi.eventSetCallback(kC14InitParsC, fpframe_initParserCmdDefaultHandler, f.gd.get());
    f.gd->vsAppType[3] = APPSVC_L4;
    f.gd->vsAppType[4] = APPSVC_L4_SSL;
    struct Case {
      bool srvflood;
      uint32_t vs;
      uint32_t l4, flood;
    };
    const Case cases[] = {{false, 3, 1, 0}, {true, 3, 0, 1}, {true, 4, 1, 0}, {false, 4, 1, 0}};
    uint32_t session = 0x100;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "srvflood " << c.srvflood << " vs " << c.vs);
      // The VI double keeps adding to its command list, so it is emptied for the count to be that
      // of this case.
      f.vi.commands.clear();
      f.gd->settings.srvflood = c.srvflood;
      // Each case gets its own session, 0x101 to 0x104. The generator's client keeps the session
      // 0x102 after the second case, and the two cases after it must not be taken for a flood
      // because of that.
      ++session;
      f.vi.queueReturn(kC14InitParsC, 0,
                       {0, session, 0, 0, c.vs, 0, 0, 0});  // the session, word 2; the PeHandle, word 5
      serve(f);
      // The layer-4 engine finds no such service and aborts the connection.
      EXPECT_EQ(f.vi.commands.size(), c.l4);
      if (!f.vi.commands.empty()) {
        EXPECT_EQ(test::word_at(f.vi.commands[0].msg, 8), session);
      }
      EXPECT_EQ(f.gd->srvflood.client.sessionId == session, c.flood == 1) << "the flood started by this connection";
    }
  });
}

// The context is found through the local port: the port manager hands out a port, a context is
// assigned to it, and the connection that arrives on it is given to that context.
TEST(FpEventFrame, AnFtpDataConnectionReachesTheContextWaitingOnItsPortElseItIsRefused) {
  in_frame([](Frame& f) {
    f.vi.eventSetCallback(kC14InitParsC, fpframe_initParserCmdDefaultHandler, f.gd.get());
    f.gd->vsAppType[12] = APPSVC_FTP_DATA;
    ASSERT_TRUE(f.gd->tables.allocateVSEntry(12));
    FtpPortMgr& ports = f.gd->tables.getVS(12)->portMgr;
    ASSERT_TRUE(ports.init(30000, 30010));
    uint16_t port = 0;
    ASSERT_TRUE(ports.alloc(port));
    // The port has to be allocated before a context can be bound to it; deallocating it below ends
    // the binding although the context itself stays in use.
    ASSERT_TRUE(ports.assign(port, f.gd->fwdContexts.getContext(XTTE_FPD)));
    // The session in word 2, the PeHandle in word 5, the ports in word 8
    // (the local one low).
    auto connect = [&f](uint16_t local) {
      // The service word carries bits above the id: 0x500C & 0xFFF is 12. The last word holds
      // 50000 in its high half and the local port in its low half, so mixing up the halves would
      // look for the wrong port.
      f.vi.queueReturn(kC14InitParsC, 0, {0, 0xABCDE, 0, 0, 0x5000 | 12, 0, 0, 0xC350u << 16 | local});
      serve(f);
    };

    connect(port);
    EXPECT_EQ(engine.responses, 1u) << "the context waiting on the port";
    EXPECT_TRUE(f.vi.commands.empty());

    const uint32_t warnings = fp::util_warn_count;
    ASSERT_TRUE(ports.dealloc(port));
    connect(port);
    connect(uint16_t(port + 1));
    EXPECT_EQ(engine.responses, 1u);
    EXPECT_EQ(fp::util_warn_count, warnings + 2) << "a port given back, and one never handed out";
    EXPECT_EQ(count_of(f.ring(), "Unable to locate FPD context."), 2u) << f.ring();
    // The first connection left no command, so the two here belong to the two refusals, one
    // command for each.
    ASSERT_EQ(f.vi.commands.size(), 2u);
    for (const test::C14ViDouble::Command& c : f.vi.commands) {
      EXPECT_EQ(test::word_at(c.msg, 0), 0x31F30C00u) << "the new session aborted and released on the TTE";
      EXPECT_EQ(test::word_at(c.msg, 8), 0xABCDEu);
    }
  });
}

// Each case queues one return and compares two counters, the warning count and the ring with their
// values just before it. A tolerated status thus shows as no warning, not merely as a missing
// text.
TEST(FpEventFrame, TheDefaultHandlersCountTolerateOrWarn) {
  in_frame([](Frame& f) {
    f.vi.eventSetCallback(kC14WmuR - 32, fpframe_wakeMeUpReturnDefaultHandler, f.gd.get());
    f.vi.eventSetCallback(kC14SessE, fpframe_sessionEvtDefaultHandler, f.gd.get());
    f.vi.eventSetAllCallbacks(fpframe_unknownEvtDefaultHandler, f.gd.get());
    struct Case {
      const char* name;
      uint32_t code, status;
      uint32_t rcvLimit, noPktDesc, warnings;
      const char* warning;
    };
    const Case cases[] = {
        {"WMUR RCVLIMIT counted", kC14WmuR - 32, kC14StatRcvLimit, 1, 0, 0, nullptr},
        {"SESR INVALIDDFASTATE silent", kC14SesR - 32, kC14StatInvalidDfaState, 0, 0, 0, nullptr},
        {"SENDSTRR NOPKTDESC counted and warned", kC14SendStrR - 32, kC14StatNoPktDesc, 0, 1, 1,
         "NOPKTDESC code on SendStreamRtn:  msg=Message: 05650000 00000007"},
        {"a session event warned", kC14SessE, 0, 0, 0, 1, "Recieved SessionEvt!!!"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const uint32_t rcv = f.gd->wmurRcvLimitCount, npd = f.gd->noPktDescCount, warn = fp::util_warn_count;
      const std::string before = f.ring();
      // The single word 7 is the message's body and comes back as 00000007 at the end of the text
      // expected for NOPKTDESC.
      f.vi.queueReturn(c.code, c.status, {7});
      serve(f);
      EXPECT_EQ(f.gd->wmurRcvLimitCount - rcv, c.rcvLimit);
      EXPECT_EQ(f.gd->noPktDescCount - npd, c.noPktDesc);
      EXPECT_EQ(fp::util_warn_count - warn, c.warnings);
      if (c.warning != nullptr) {
        // The search starts where the ring ended before this case, so older output can't match.
        EXPECT_NE(f.ring().find(c.warning, before.size()), std::string::npos) << f.ring();
      }
    }
  });
}

// The fatal action kills the process that runs the handler. The response is therefore served in a
// process of its own, and the test watches it die and then reads the ring, the event and the
// capture trigger.
TEST(FpEventFrame, AnyOtherResponseIsWarnedThenSubscriberFatal) {
  in_frame([](Frame& f) {
    test::C14SysDouble c14;
    const struct {
      const char* name;
      C14RespCallback handler;
      uint32_t code, status;
      const char* warning;
    } cases[] = {
        {"a GLOBR", fpframe_unknownEvtDefaultHandler, 10, 3, "Received Unhandled VI GLOBR!!!: srcTag=0xabc resp_p=0x"},
        {"a MODSTRR, named as every code is", fpframe_unknownEvtDefaultHandler, 23, 3,
         "Received Unhandled VI MODSTRR!!!: srcTag=0xabc resp_p=0x"},
        {"a WMUR of another status", fpframe_wakeMeUpReturnDefaultHandler, kC14WmuR - 32, 1,
         "Received Unhandled VI Msg!!!: resp_p=0x"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      f.vi.eventSetAllCallbacks(c.handler, f.gd.get());
      f.vi.queueReturn(c.code, c.status, {0xabc});
      const uint32_t consumed = f.vi.respConsumed;
      const ose::PROCESS rd = ose::create_process(
          ose::OS_PRI_PROC, "RD.1.0",
          [&] {
            // The fatal settings are published again inside this process, because it is the one
            // the fatal action will end; the frame's constructor did so for the test's process.
            fp::fp_publishFatalSettings(f.gd.get());
            f.vi.respCall();
          },
          0, 16, 0, 0, nullptr, 0, 0);
      // Attached before the start, so the death can't be missed. Without a signal of its own the
      // attach answers with the kernel's default one, which the receive below waits for.
      ose::attach(nullptr, rd);
      ose::start(rd);
      const ose::SIGSELECT death[] = {1, ose::OS_ATTACH_SIG};
      // Gives up after 1000 ms with a null pointer, so a handler that returns instead of dying
      // fails the test and doesn't hang it.
      ose::SIGNAL* dead = ose::receive_w_tmo(1000, death);
      ASSERT_NE(dead, nullptr) << "killed";
      ose::free_buf(&dead);
      // The slot has to be released before the process dies, as nothing can release it afterwards.
      EXPECT_EQ(f.vi.respConsumed, consumed + 1);
      EXPECT_NE(f.ring().find(c.warning), std::string::npos) << f.ring();
      const test::SeenOsmEvent seen = test::next_event();
      EXPECT_EQ(seen.id, duza_fp_unexpected_vi_msg.id);
      EXPECT_NE(seen.text.find("fpframe.cpp ["), std::string::npos) << seen.text;
      EXPECT_NE(seen.text.find("received unexpected VI msg: "), std::string::npos) << seen.text;
    }
    EXPECT_EQ(c14.triggers(), std::size(cases)) << "one capture trigger per fatal response";
    EXPECT_EQ(oOut.getStringSize(), 0u) << "the common stream reset";
  });
}

// Queues the same response twice for one context and frees the context in between. The count stays
// at 1 for the second, while `serve` checks that its slot is released all the same.
TEST(FpEventFrame, AResponseForAContextNotInUseIsReleasedAndWarned) {
  in_frame([](Frame& f) {
    xtteContext* ctx = f.gd->tlsContexts.getContext(XTTE_TLSG);
    f.vi.queueResponse(std::vector<uint8_t>(20, 0), fpframe_processViResponse, f.gd.get(), ctx);
    serve(f);
    EXPECT_EQ(engine.responses, 1u);
    ctx->state = 0;
    f.gd->tlsContexts.freeContext(ctx);
    f.vi.queueResponse(std::vector<uint8_t>(20, 0), fpframe_processViResponse, f.gd.get(), ctx);
    serve(f);
    EXPECT_EQ(engine.responses, 1u);
    EXPECT_NE(f.ring().find("Context in VI Resp not valid"), std::string::npos);
  });
}

}  // namespace
}  // namespace duza
