// The policy engine's objects: each GetObject return bound to its session's
// context and evaluated, the HTTP engine's read and free requests, and what
// it refuses of a malformed return.
#include <gtest/gtest.h>
#include <tcl.h>

#include "context_managers.h"
#include "duza/fastpath/fp_output.h"
#include "ope_world.h"
#include "ose/arena.h"

namespace duza {
namespace {

using ObjectProcessing::Context;
using test::Gor;
using test::OpeWorld;
using test::word_of;

// Feeds GetObject returns and the HTTP engine's requests to an OpeWorld, then checks the messages
// in w.delivered, the commands in w.vi.commands and the buffers given back. An object or a read
// binds a context to its session; an object that arrives whole goes through the installed slot's
// parse program and then its policy program. A read is answered once both it and the object are
// there, in either order, while a session's first object with no read waiting is announced as a
// new session. install() has to come before an object that is to be evaluated. kSession is the
// session that a default Gor carries.
constexpr uint32_t kSession = 0x12345;

TEST(OpeCore, TheFirstObjectOfASessionIsAnnouncedAndNotReplied) {
  test::in_card_module([](const auto&) {
    OpeWorld w;
    w.install();
    // Set after install(), which puts the slot's programs in place; the action stands in for a
    // policy's decision.
    w.programs->policy->action = [](Context* c) { c->policyId = 0x42; };
    w.deliver(Gor{});
    ASSERT_EQ(w.delivered.size(), 1u);
    EXPECT_EQ(w.delivered[0].type, uint32_t(MFP::NewSession)) << "no RxObjRtn";
    const MFP::NewSessionCmd& s = w.delivered[0].session;
    EXPECT_EQ(s.session, kSession);
    EXPECT_EQ(s.vsId, 0x123u);
    EXPECT_EQ(s.localAddress, 0xC0A80001u) << "preamble bytes 16-19";
    EXPECT_EQ(s.localPort, 80u) << "preamble bytes 10-11";
    EXPECT_EQ(s.remoteAddress, 0x0A000001u) << "preamble bytes 12-15";
    EXPECT_EQ(s.remotePort, 8080u) << "preamble bytes 8-9";
    EXPECT_EQ(w.programs->parse->runs, 1u);
    EXPECT_EQ(w.programs->policy->runs, 1u);
    // The client address is also kept per session, apart from the context, for later objects that
    // bring no preamble of their own.
    EXPECT_EQ(w.ope.sessionInfo(kSession).clientAddress, 0x0A000001u);
    const Context* c = w.ope.context(kSession);
    ASSERT_NE(c, nullptr);
    // Both sequence numbers start at the object's own, 0x1000.
    EXPECT_EQ(c->sendSn, 0x1000u);
    EXPECT_EQ(c->curSn, 0x1000u);
    // Compares 14 bytes, the length of the start line, which also shows that objectData points
    // behind the preamble.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c->objectData), 14), "GET / HTTP/1.1");
    EXPECT_TRUE(w.vi.commands.empty()) << "nothing asked of the DLE";
  });
}

TEST(OpeCore, RxObjBeforeAndAfterTheObject) {
  test::in_card_module([](const auto&) {
    OpeWorld w;
    w.install();
    w.programs->policy->action = [](Context* c) {
      c->policyId = 0x42;
      c->policyMatched = c->tunnel = c->stickyHashValid = true;
      c->stickyHash = 0x1F;
      // A message that runs until the connection closes is what the reply reports as
      // finTerminated.
      c->msgLenEnum = ObjectProcessing::kUntilClose;
    };
    // The read comes before the object here: session, no context handle, and 0x77 as the user
    // context that the reply has to carry back.
    w.rxObj(kSession, 0, 0x77);
    EXPECT_TRUE(w.delivered.empty()) << "the reply waits for the object";
    ASSERT_EQ(w.vi.commands.size(), 1u);
    const std::vector<uint8_t>& rparsc = w.command(0);
    EXPECT_EQ(rparsc.size(), 20u);
    EXPECT_EQ(word_of(rparsc, 0), 0x22720200u);
    EXPECT_EQ(word_of(rparsc, 8), kSession);
    // word_of takes a byte offset, so 16 is the fifth and last word of the 20-byte command. The
    // slot is shifted up by 12 bits, which leaves the low 12 for the minimum parse length of 1.
    EXPECT_EQ(word_of(rparsc, 16), OpeWorld::kSlot << 12 | 1) << "policy offset, MinParseLen 1";
    // Without a callback nothing waits for the scan command to complete; the object's arrival is
    // what moves the read on.
    EXPECT_EQ(w.vi.commands[0].callback, nullptr);

    Gor later;
    // Not the session's first object, so it brings no client address and is answered as a read
    // instead of being announced.
    later.first = false;
    later.sessStat = 9;
    w.deliver(later);
    ASSERT_EQ(w.delivered.size(), 1u);
    const test::Delivered& d = w.delivered[0];
    EXPECT_EQ(d.type, uint32_t(MFP::RxObjReturn));
    EXPECT_EQ(d.userContext, 0x77u);
    EXPECT_EQ(d.rx.nocontext, 0);
    EXPECT_EQ(d.rx.statCode, 0u);
    EXPECT_EQ(d.rx.sessStat, 9u);
    EXPECT_EQ(d.rx.session, kSession);
    EXPECT_EQ(d.rx.policyId, 0x42u);
    EXPECT_EQ(d.rx.policyMatched, 1);
    EXPECT_EQ(d.rx.tunnel, 1);
    EXPECT_EQ(d.rx.finTerminated, 1) << "until the connection closes";
    EXPECT_EQ(d.rx.keepalive, 1);
    EXPECT_EQ(d.rx.stickyHashValid, 1);
    EXPECT_EQ(d.rx.stickyHash, 0x1Fu);
    EXPECT_EQ(d.rx.empty, 0);
    // The handle is the context's address as a 32-bit arena word; a later transmission names its
    // context by it.
    EXPECT_EQ(d.rx.handle, ose::arena::toWord32(w.ope.context(kSession)));
    EXPECT_EQ(w.ope.context(kSession)->clientAddress, 0u) << "no first object: the session's remembered address";

    w.delivered.clear();
    // The context still holds the evaluated object, so this second read needs neither a scan nor
    // another delivery.
    w.rxObj(kSession, 0, 0x78);
    ASSERT_EQ(w.delivered.size(), 1u) << "the object is there: replied at once";
    EXPECT_EQ(w.delivered[0].userContext, 0x78u);
    EXPECT_EQ(w.vi.commands.size(), 1u) << "no scan asked";
  });
}

// While the session's object is sent, its transmission holds the context's
// reply: an object no read asked for reaches neither it nor the context.
TEST(OpeCore, AnObjectNoReadAskedForIsNotHandedToTheTransmissionsReply) {
  test::in_card_module([](const auto&) {
    OpeWorld w;
    w.install();
    // One read and one object use up the reply, so no read is outstanding when the transmission
    // starts.
    w.rxObj(kSession, 0, 0x77);
    Gor request;
    request.first = false;
    w.deliver(request);
    ASSERT_EQ(w.delivered.size(), 1u);
    MFP::TxObjCmd tx;
    // The transmission names the context by handle, and from here on the context's reply belongs
    // to it.
    tx.handle = ose::arena::toWord32(w.ope.context(kSession));
    tx.session = kSession;
    tx.tgtSession = 0x777;
    tx.xmit = 1;
    tx.userContext = 0x99;
    w.txObj(tx);
    const Context* c = w.ope.context(kSession);
    const uint8_t* object = c->objectData;
    Gor unasked;
    unasked.first = false;
    // Differs from the first object's 0x1000, so had the context taken this object, its objSsn
    // would show it below.
    unasked.objSsn = 0x2000;
    void* buffer = w.deliver(unasked);
    EXPECT_EQ(w.delivered.size(), 1u) << "no RxObjRtn to the transmission's reply";
    EXPECT_EQ(w.ope.objectsDropped, 1u);
    // A dropped object's buffer still has to go back, or each drop would cost the engine one
    // buffer.
    EXPECT_TRUE(w.returned(buffer));
    EXPECT_EQ(c->objectData, object) << "the object being sent stays";
    EXPECT_EQ(c->objSsn, 0x1000u);
  });
}

TEST(OpeCore, WithoutAContextBufferTheReadIsRefusedAndTheObjectDroppedAndItsSessionRefused) {
  test::in_card_module([](const auto&) {
    // Two context buffers: the reads for sessions 1 and 2 take them and wait, so session 3 finds
    // none left.
    OpeWorld w(2);
    w.install();
    w.rxObj(1);
    w.rxObj(2);
    ASSERT_TRUE(w.delivered.empty());
    w.rxObj(3, 0, 0x55);
    ASSERT_EQ(w.delivered.size(), 1u);
    EXPECT_EQ(w.delivered[0].rx.nocontext, 1);
    // The refusal is told by nocontext alone; the status stays 0, so a reader of the reply has to
    // check both.
    EXPECT_EQ(w.delivered[0].rx.statCode, 0u);
    EXPECT_EQ(w.delivered[0].userContext, 0x55u);

    Gor gor;
    gor.session = 4;
    void* buffer = w.deliver(gor);
    EXPECT_EQ(w.ope.objectsDropped, 1u);
    EXPECT_TRUE(w.returned(buffer)) << "the buffer goes back";
    // The drop leaves no half-bound context behind for session 4.
    EXPECT_EQ(w.ope.context(4), nullptr);
    // Nobody would ever answer the dropped request: the session is
    // announced without a context, for the engine to refuse it.
    ASSERT_EQ(w.delivered.size(), 2u);
    EXPECT_EQ(w.delivered[1].type, uint32_t(MFP::NewSession));
    EXPECT_EQ(w.delivered[1].session.session, 4u);
    EXPECT_EQ(w.delivered[1].session.nocontext, 1);
  });
}

TEST(OpeCore, WhatAnObjectsEvaluationReports) {
  test::in_card_module([](const auto&) {
    // One row per outcome: status and empty are what the reply must say, and evaluated tells
    // whether the policy program may have run.
    struct Case {
      const char* name;
      bool install;
      Gor gor;
      bool parses;
      const char* badHeader;
      uint32_t status;
      bool evaluated;
      uint8_t empty;
    };
    Gor empty;
    empty.result = 2;
    Gor longer;
    longer.numObjBytes = 200;
    Gor preamble;
    // 15 words of preamble are 60 bytes, which with the 470 bytes of object make 530.
    preamble.preambleWords = 15;
    preamble.object = std::string(470, 'x');
    Gor offset;
    offset.objSsn = 0x1007;
    // The 20-byte preamble, an offset of 7 from the sequence number 0x1007 and this length add up
    // to kGorBytes - 1. That leaves one byte behind the object where the parser needs two.
    offset.object = std::string(OpeWorld::kGorBytes - 20 - 7 - 1, 'x');
    Gor received;
    received.received = 600;
    received.numObjBytes = 20;
    Gor limit;
    limit.status = ObjectProcessing::kRcvLimit;
    Gor shortPreamble;
    // Two words are 8 bytes, so the preamble ends just before the ports and addresses in bytes
    // 8-19.
    shortPreamble.preambleWords = 2;
    const Case cases[] = {
        {"evaluated", true, Gor{}, true, nullptr, 0, true, 0},
        {"slot not installed", false, Gor{}, true, nullptr, ObjectProcessing::kObjProcErr, false, 0},
        {"parse fails", true, Gor{}, false, nullptr, ObjectProcessing::kObjScanErr, false, 0},
        {"a bad header", true, Gor{}, true, "Negative Content-Length", ObjectProcessing::kObjScanErr, false, 0},
        {"an empty object", true, empty, true, nullptr, 0, false, 1},
        {"more object than received", true, longer, true, nullptr, ObjectProcessing::kObjProcErr, false, 0},
        {"a preamble past the buffer", true, preamble, true, nullptr, ObjectProcessing::kObjProcErr, false, 0},
        {"no room behind the object", true, offset, true, nullptr, ObjectProcessing::kObjProcErr, false, 0},
        {"received more than the buffer", true, received, true, nullptr, ObjectProcessing::kObjProcErr, false, 0},
        {"a first object without its preamble", true, shortPreamble, true, nullptr, ObjectProcessing::kObjProcErr,
         false, 0},
        {"the receive limit", true, limit, true, nullptr, ObjectProcessing::kRcvLimit, false, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // A new world per case, so the run and bad header counts start from zero.
      OpeWorld w;
      if (c.install) w.install();
      // The programs belong to an installed slot, so the case without one must not touch them.
      if (c.install) {
        w.programs->parse->action = [&](Context*) {
          // A bad header is reported through the Extraction and not the return value: the "a bad
          // header" row returns true here and must still end in kObjScanErr.
          w.ope.extraction.badHeaderMsg = c.badHeader;
          return c.parses;
        };
      }
      // With a read waiting, even a session's first object is answered by a reply, and the reply
      // is what carries the status.
      w.rxObj(kSession);
      w.deliver(c.gor);
      ASSERT_EQ(w.delivered.size(), 1u);
      EXPECT_EQ(w.delivered[0].rx.statCode, c.status);
      EXPECT_EQ(w.delivered[0].rx.empty, c.empty);
      if (c.install) {
        EXPECT_EQ(w.programs->policy->runs, c.evaluated ? 1u : 0u);
      }
      // Counts bad header messages, not failed parses: the row "parse fails" sets no message and
      // leaves the count at 0.
      EXPECT_EQ(w.ope.badHeaderCount, c.badHeader ? 1u : 0u);
    }
  });
}

TEST(OpeCore, FreeObjReleasesTheStreamsUsers) {
  test::in_card_module([](const auto&) {
    // words are the first words of the commands that the free must send, in order, and streams the
    // stream that each must name.
    struct Case {
      const char* name;
      bool sent, dropped, transformedStream;
      std::vector<uint32_t> words;
      std::vector<uint32_t> streams;
    };
    const Case cases[] = {
        {"never sent", false, false, false, {}, {}},
        {"sent, still a user", true, false, false, {0x42F000FF}, {0xABCDEF}},
        {"sent with its transformed stream", true, false, true, {0x42F000FF, 0x42F002FF}, {0xABCDEF, 0x654321}},
        {"the send dropped the user", true, true, true, {0x42F00200}, {0x654321}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      OpeWorld w;
      w.install();
      void* buffer = w.deliver(Gor{});
      Context* context = w.ope.context(kSession);
      ASSERT_NE(context, nullptr);
      // The state of a finished send is set by hand, so the commands recorded afterwards are those
      // of the free alone.
      context->isTransformed = context->xmit = c.sent;
      context->userDropped = c.dropped;
      context->transformedStreamPresent = c.transformedStream;
      context->transformedStream = 0x654321;
      w.freeObj(kSession);
      EXPECT_EQ(w.words(), c.words);
      // Bounded by both lists, so a missing command fails the comparison above instead of reading
      // past the end here.
      for (size_t i = 0; i < c.streams.size() && i < w.vi.commands.size(); ++i) {
        EXPECT_EQ(w.command(i).size(), 20u);
        EXPECT_EQ(word_of(w.command(i), 8), c.streams[i]) << "the stream in word 2, below the subscriber";
        EXPECT_EQ(w.vi.commands[i].callback, nullptr);
      }
      EXPECT_EQ(w.ope.context(kSession), nullptr);
      EXPECT_TRUE(w.returned(buffer));
      // The context goes back to its pool as well, whether or not the object was sent.
      EXPECT_EQ(w.ope.evaluationContexts.bufsInUse, 0u);
    }
  });
}

// Installing a slot again: its new policy program's receive limit lowered
// by the reserve, and the slot's contexts forget the cookie record that
// pointed into the program replaced; another slot's keep theirs.
TEST(OpeCore, ReinstallingASlotLowersTheReceiveLimitAndForgetsCookieRecords) {
  test::in_card_module([](const auto&) {
    OpeWorld w;
    // Set before install(), because the limit is worked out when the slot's program is installed.
    w.ope.receiveReserve = 1000;
    w.install();
    EXPECT_EQ(w.programs->policy->receiveLimit, ObjectPolicy::Program::kDefaultReceiveLimit - 1000);
    w.deliver(Gor{});
    Gor other;
    other.session = 0x222;
    w.deliver(other);
    Context* mine = w.ope.context(kSession);
    Context* theirs = w.ope.context(0x222);
    // The record's address is what matters: any non-null pointer shows whether the install cleared
    // it.
    const int record = 0;
    mine->cookiePersistence = theirs->cookiePersistence = &record;
    // Moves the second context to another slot, so that reinstalling kSlot must pass it by.
    theirs->policyOffset = OpeWorld::kSlot + 1;
    w.install();
    EXPECT_EQ(mine->cookiePersistence, nullptr);
    EXPECT_EQ(theirs->cookiePersistence, &record);
    // Still 1000 below the default and not 2000, since the reserve is taken from a new program's
    // limit each time.
    EXPECT_EQ(w.programs->policy->receiveLimit, ObjectPolicy::Program::kDefaultReceiveLimit - 1000);

    // One more than the limit: a plain unsigned subtraction would wrap round to a huge limit
    // instead of stopping at 0.
    w.ope.receiveReserve = ObjectPolicy::Program::kDefaultReceiveLimit + 1;
    w.install();
    EXPECT_EQ(w.programs->policy->receiveLimit, 0u) << "a reserve above the limit leaves none";
  });
}

// The engine's interpreter is one of the platform layer: its library path,
// environment and commands are the OS's, not the Linux process's.
TEST(OpeCore, TheEnginesInterpreterReachesTheHostThroughThePlatformLayer) {
  test::in_card_module([](const auto&) {
    OpeWorld w;
    const struct {
      const char* script;
      int code;
      std::string result;  // for an error: how its message starts
    } cases[] = {
        {"set tclDefaultLibrary", TCL_OK, "/ftl0/lib/tcl"}, {"info exists env(ose_heap)", TCL_OK, "0"},
        {"info exists env(ose_errno)", TCL_OK, "0"},        {"exec ls", TCL_ERROR, "couldn't create pipe: "},
        {"open |ls", TCL_ERROR, "couldn't create pipe: "},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.script);
      EXPECT_EQ(Tcl_Eval(w.ope.interp(), c.script), c.code);
      const std::string result = Tcl_GetStringResult(w.ope.interp());
      // Compares as many characters as are expected, because the rest of an error message is the
      // system's own reason.
      EXPECT_EQ(result.substr(0, c.result.size()), c.result) << result;
    }
  });
}

TEST(OpeCore, MalformedReturnsAndHandlesAreLoggedAndLeftAlone) {
  test::in_card_module([](const auto& ring) {
    OpeWorld w;
    w.install();
    // The counter is shared beyond this world, so the checks below use the difference from here.
    const uint32_t warnings = fp::util_warn_count;
    // A return whose buffer is no GOR buffer of the engine.
    std::vector<uint8_t> resp(16 + 40, 0);
    C14RespWrap wrap;
    wrap.msg = resp.data();
    wrap.length = uint32_t(resp.size());
    w.ope.GetObject(&wrap);
    EXPECT_EQ(w.ope.objectsDropped, 1u);
    EXPECT_NE(ring().find("GETOBJR names no GOR buffer of the engine"), std::string::npos) << ring();

    // Requests naming no live context.
    MFP::TxObjCmd tx;
    tx.handle = 0x1234;
    tx.xmit = 1;
    w.txObj(tx);
    // The bad handle is warned about but does not stop the read: the session still gets a context
    // and its scan is asked for.
    w.rxObj(kSession, 0xDEAD0);
    EXPECT_EQ(w.ope.context(kSession)->requestContext, nullptr);
    // Three warnings: the unknown buffer, the transmission's handle and the read's handle.
    EXPECT_EQ(fp::util_warn_count - warnings, 3u);
    EXPECT_NE(ring().find("TxObjCmd for no live evaluation context"), std::string::npos);
    EXPECT_EQ(w.words(), std::vector<uint32_t>{0x22720200}) << "only the read's scan";

    w.freeObj(0x999);
    EXPECT_EQ(w.words(), std::vector<uint32_t>{0x22720200}) << "a session without a context: nothing";

    // The handle of a context freed since.
    tx.handle = ose::arena::toWord32(w.ope.context(kSession));
    // The handle was taken before this, since context() gives null once the session's context is
    // freed.
    w.freeObj(kSession);
    w.txObj(tx);
    EXPECT_EQ(w.words(), std::vector<uint32_t>{0x22720200}) << "a freed context sends nothing";
    // One more than before, for the stale handle; freeing session 0x999 above added no warning.
    EXPECT_EQ(fp::util_warn_count - warnings, 4u);
  });
}

}  // namespace
}  // namespace duza
