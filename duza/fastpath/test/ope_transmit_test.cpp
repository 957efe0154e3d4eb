// Transforming and transmitting an evaluated object: the commands the
// engine sends, byte for byte, for each answer the chip gives, and the
// TxObjRtn that ends every path.
#include <gtest/gtest.h>

#include <cstring>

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

// The session, target and stream differ in every digit group, so a command word filled from the
// wrong one shows up in the comparisons.
constexpr uint32_t kSession = 0x12345;
constexpr uint32_t kTarget = 0x54321;
constexpr uint32_t kStream = 0xABCDEF;
// One AUTOSTRC is answered twice, under the same command number. kAckResp0 marks the first
// response, which lets the rescan go out, and kAckResp1 marks the completion.
constexpr uint32_t kAckResp0 = 8, kAckResp1 = 4;

// An installed slot and one evaluated object of kSession waiting for the
// HTTP engine's transmit command.
struct Evaluated {
  explicit Evaluated(uint32_t msgLen = ObjectProcessing::kTransferCoded) {
    w.install();
    // The length kind is captured by value because the action stays installed after the
    // constructor returns and runs again when a test delivers another object.
    w.programs->policy->action = [msgLen](Context* c) {
      c->msgLenEnum = msgLen;
      c->headersEnd = 27;
      c->contentLength = 1234;
    };
    // The order matters: the policy's action must be in place before deliver evaluates the object,
    // and the context is looked up only after that. Clearing delivered drops what the receive
    // reported, so the tests count only the returns of the transmission.
    w.rxObj(kSession);
    w.deliver(Gor{});
    w.delivered.clear();
    context = w.ope.context(kSession);
  }
  // The handle is the context's address as a 32-bit word, and the TxObjRtn carries the same word
  // back. Flags not set here, such as ssl and waitForAck, are added by the tests that need them.
  MFP::TxObjCmd tx(bool dofree = false) const {
    MFP::TxObjCmd cmd;
    cmd.handle = ose::arena::toWord32(context);
    cmd.session = kSession;
    cmd.tgtSession = kTarget;
    cmd.xmit = 1;
    cmd.dofree = dofree;
    return cmd;
  }
  // A transform that applies and writes the block "HDR".
  void transformToHdr() {
    // The two hooks are separate steps: run is called only if applies said yes. Its writeObject
    // issues the write command, which then takes number 1 and moves the later commands up by one.
    w.programs->transform->applies = [](Context*) { return true; };
    w.programs->transform->run = [](Context* c, uint32_t) {
      std::memcpy(c->transformBuffer, "HDR", 3);
      c->writeObject(c->transformBuffer, 3);
      return true;
    };
  }
  OpeWorld w;
  Context* context = nullptr;
  const size_t scan = 1;  // the read's scan is command 0
};

// A run that fills the transform buffer with its block to the room it was
// given, and the NUL behind it, as the header rewrite does, stays inside
// the buffer: the byte behind it is as it was.
TEST(ObjectTransmit, ARunFillingItsRoomAndTheNulStaysInsideTheTransformBuffer) {
  test::in_card_module([](const auto&) {
    Evaluated e;
    uint8_t behind = 0;
    e.w.programs->transform->applies = [](Context*) { return true; };
    e.w.programs->transform->run = [&behind](Context* c, uint32_t room) {
      // This byte does not belong to the buffer, so its value is saved, replaced by a marker, read
      // back after the NUL is written, and restored before the block is sent. As behind starts at
      // 0, the check also fails if the program did not run.
      uint8_t* past = c->transformBuffer + OpeWorld::kXformBytes;
      const uint8_t kept = *past;  // the next buffer's, or what follows the manager's
      *past = 0x5A;
      std::memset(c->transformBuffer, 'x', room);
      // The room is the buffer's size less one, so the block fills indexes 0 to room - 1 and the
      // NUL lands on the buffer's last byte.
      c->transformBuffer[room] = 0;
      behind = *past;
      *past = kept;
      c->writeObject(c->transformBuffer, room);
      return true;
    };
    e.w.txObj(e.tx());
    EXPECT_EQ(behind, 0x5A) << "the NUL went past the buffer";
    ASSERT_EQ(e.w.words(e.scan), std::vector<uint32_t>{0x4BA10000 | (OpeWorld::kXformBytes - 1)})
        << "the block fills the buffer but for the NUL";
  });
}

// The commands build on each other's answers: the write (1), a MODSTRC for each of the two streams
// (2 and 3), then the block (4) and the rest of the object (5). The MODSTRCs are sent because
// dofree is not set.
TEST(ObjectTransmit, KeepTheStreamsThenSendTheTransformedBlockAndAutoStream) {
  test::in_card_module([](const auto&) {
    Evaluated e;
    e.transformToHdr();
    e.w.txObj(e.tx());
    // The manager's buffer size less the spare byte for the NUL.
    EXPECT_EQ(e.w.programs->transform->lastRoom, OpeWorld::kXformBytes - 1);
    // words gives the first word of each command from the given number on, so comparing the whole
    // vector also proves that nothing more was sent. The low bits hold the length: 3 bytes make
    // 0x4BA10003.
    ASSERT_EQ(e.w.words(e.scan), std::vector<uint32_t>{0x4BA10003}) << "WRSTR2C with the block's length";
    EXPECT_EQ(e.w.command(1).size(), 16u);
    EXPECT_EQ(word_of(e.w.command(1), 8), 1u << 21 | 1u << 8) << "SubGrp = passive, UseCount 1";
    EXPECT_EQ(e.w.vi.commands[1].dma, (std::vector<uint8_t>{'H', 'D', 'R'}));
    EXPECT_EQ(e.context->gorBuffer, nullptr) << "the GOR buffer goes back once the block is written";

    // The second word of the answer is the new stream's number. It comes back in command 3, which
    // keeps that stream, and in command 4, which sends from it.
    e.w.respond(1, 0, {0, 0x654321});
    EXPECT_TRUE(e.context->transformedStreamPresent);
    EXPECT_EQ(e.context->transformBuffer, nullptr);
    ASSERT_EQ(e.w.words(2), (std::vector<uint32_t>{0x42E00001, 0x42E00001}));
    EXPECT_EQ(word_of(e.w.command(2), 8), kStream) << "MODSTRC's stream is word 2's";
    EXPECT_EQ(word_of(e.w.command(3), 8), 0x654321u);

    e.w.respond(2, 0);
    // Commands 0 to 3 are out. Sending must wait until both streams are kept, whichever answer
    // comes first.
    EXPECT_EQ(e.w.vi.commands.size(), 4u) << "waits for the second MODSTRR";
    e.w.respond(3, 0);
    ASSERT_EQ(e.w.words(4), (std::vector<uint32_t>{0x31701000, 0x31A0D000 | 0x80000}));
    const std::vector<uint8_t>& block = e.w.command(4);
    EXPECT_EQ(block.size(), 24u);
    EXPECT_EQ(word_of(block, 8), kTarget);
    EXPECT_EQ(word_of(block, 12), 0x654321u);
    EXPECT_EQ(word_of(block, 16), 0u);
    EXPECT_EQ(word_of(block, 20), 3u) << "Nsn: the block's length";
    EXPECT_EQ(e.w.vi.commands[4].callback, nullptr);
    EXPECT_EQ(e.w.vi.commands[4].userHandle, nullptr) << "a command without a return names no context";
    const std::vector<uint8_t>& autoStream = e.w.command(5);
    EXPECT_EQ(autoStream.size(), 24u);
    EXPECT_EQ(word_of(autoStream, 8), kSession);
    EXPECT_EQ(word_of(autoStream, 12), 3u << 20 | kTarget) << "TrgtChip TTE";
    // The object starts at 0x1000 and headersEnd is 27, so streaming starts at 0x101B. Starting at
    // 0x1000 would send the old headers after the new ones.
    EXPECT_EQ(word_of(autoStream, 16), 0x1000u + 27) << "past the header block the transformed one replaced";
    EXPECT_EQ(word_of(autoStream, 20), 0x1000u + 27);
    EXPECT_TRUE(e.w.delivered.empty());
  });
}

// Each return of a transform and a transmission is read before its record
// goes back: the next return, landing in the freed slot at once, changes
// nothing of the commands that follow or of the TxObjRtn.
TEST(ObjectTransmit, EachReturnIsReadBeforeItsRecordGoesBack) {
  test::in_card_module([](const auto&) {
    Evaluated e;
    // This is switched on after the object has been evaluated, so it bears only on the answers to
    // the transmission.
    e.w.vi.landOnDestroy = true;
    e.transformToHdr();
    e.w.txObj(e.tx());
    e.w.respond(1, 0, {0, 0x654321});  // WRSTR2R
    EXPECT_EQ(e.context->transformedStream, 0x654321u);
    ASSERT_EQ(e.w.words(2), (std::vector<uint32_t>{0x42E00001, 0x42E00001}));
    e.w.respond(2, 0);  // MODSTRR
    e.w.respond(3, 0);
    ASSERT_EQ(e.w.words(4), (std::vector<uint32_t>{0x31701000, 0x31A0D000 | 0x80000}));
    // Command 4, the block, has no callback, so the next answer belongs to command 5, the auto
    // stream, and the rescan becomes command 6.
    e.w.respond(5, 0, {}, kAckResp0);
    ASSERT_EQ(e.w.words(6), std::vector<uint32_t>{0x22798000 | 1u << 12}) << "the restart once the stream began";
    e.w.respond(6, 0, {0, 6, 0x2000, 0x2100});  // RPARSR
    EXPECT_TRUE(e.w.delivered.empty());
    e.w.respond(5, 0, {}, kAckResp1);
    ASSERT_EQ(e.w.delivered.size(), 1u);
    EXPECT_EQ(e.w.delivered[0].tx.statCode, 0u);
    EXPECT_EQ(e.w.delivered[0].tx.srcSessStat, 6u);
    EXPECT_EQ(e.w.delivered[0].tx.curSn, 0x2000u);
  });
}

// The two answers that end the transmission, in either order: one TxObjRtn,
// on the second.
TEST(ObjectTransmit, TheRestartAndTheAutoStreamCompletionInEitherOrder) {
  // With no transform there is no write and only one stream to keep: MODSTRC is command 1,
  // AUTOSTRC 2 and the rescan 3.
  test::in_card_module([](const auto&) {
    for (const bool restartFirst : {true, false}) {
      SCOPED_TRACE(restartFirst ? "RPARSR first" : "AUTOSTRR completion first");
      Evaluated e;
      e.w.txObj(e.tx());
      e.w.respond(1, 0);  // MODSTRR
      ASSERT_EQ(e.w.words(2), std::vector<uint32_t>{0x31A0D000 | 0x80000});
      e.w.respond(2, 0, {}, kAckResp0);
      ASSERT_EQ(e.w.words(3), std::vector<uint32_t>{0x22798000 | 1u << 12}) << "ScanMode 1: transfer-coded";
      const std::vector<uint8_t>& rparsc = e.w.command(3);
      EXPECT_EQ(rparsc.size(), 20u);
      EXPECT_EQ(word_of(rparsc, 8), kSession);
      EXPECT_EQ(word_of(rparsc, 12), 0u);
      EXPECT_EQ(word_of(rparsc, 16), OpeWorld::kSlot << 12) << "MinParseLen 0";
      if (restartFirst) {
        // The answer's words feed the TxObjRtn: the second, 6, becomes srcSessStat and the third,
        // 0x2000, becomes curSn. The fourth is the Nsn, which matters only after a scan error.
        e.w.respond(3, 0, {0, 6, 0x2000, 0x2100});
        // One answer alone must not report. If it did, the return would lack either the source's
        // state or the target's.
        EXPECT_TRUE(e.w.delivered.empty());
        e.w.respond(2, 0, {}, kAckResp1);
      } else {
        e.w.respond(2, 0, {}, kAckResp1);
        EXPECT_TRUE(e.w.delivered.empty());
        e.w.respond(3, 0, {0, 6, 0x2000, 0x2100});
      }
      ASSERT_EQ(e.w.delivered.size(), 1u);
      const MFP::TxObjRtn& rtn = e.w.delivered[0].tx;
      EXPECT_EQ(e.w.delivered[0].type, uint32_t(MFP::TxObjReturn));
      EXPECT_EQ(e.w.delivered[0].userContext, 0x99u);
      EXPECT_EQ(rtn.statCode, 0u);
      EXPECT_EQ(rtn.handle, ose::arena::toWord32(e.context));
      EXPECT_EQ(rtn.session, kTarget);
      EXPECT_EQ(rtn.srcSessStat, 6u);
      EXPECT_EQ(rtn.tgtSessStat, 1u) << "a clean completion";
      EXPECT_EQ(rtn.curSn, 0x2000u);
      EXPECT_TRUE(e.context->objectComplete);

      // A retry sends the stored object from the stream.
      e.w.delivered.clear();
      // The object is now complete, so the retry needs neither AUTOSTRC nor a rescan: one SENDSTRC
      // covers the stored bytes from 0x1000 to curSn, 0x2000. With dofree set, this send also
      // gives up the stream.
      e.w.txObj(e.tx(true));
      ASSERT_EQ(e.w.words(4), std::vector<uint32_t>{0x31601004 | 0x2000}) << "no Phase 1, AutoFree";
      EXPECT_EQ(word_of(e.w.command(4), 12), kStream);
      EXPECT_EQ(word_of(e.w.command(4), 16), 0x1000u);
      EXPECT_EQ(word_of(e.w.command(4), 20), 0x2000u);
    }
  });
}

TEST(ObjectTransmit, DofreeSkipsKeepingAndTheSendDropsTheUser) {
  test::in_card_module([](const auto&) {
    Evaluated e;
    // Setting these two by hand reaches the path for a complete object without a first
    // transmission.
    e.context->objectComplete = true;
    e.context->curSn = 0x1800;
    MFP::TxObjCmd cmd = e.tx(true);
    cmd.waitForAck = 1;
    cmd.ssl = 1;
    e.w.txObj(cmd);
    // The ssl flag turns the leading 0x316 into 0x616, waitForAck adds 0x140000 and dofree adds
    // 0x2000.
    ASSERT_EQ(e.w.words(e.scan), std::vector<uint32_t>{0x61601004 | 0x140000 | 0x2000}) << "SRP, wait, AutoFree";
    e.w.respond(1, 0);
    EXPECT_TRUE(e.context->userDropped);
    // A complete object has nothing left to scan, so the send's own answer ends the transmission.
    ASSERT_EQ(e.w.delivered.size(), 1u);
    e.w.freeObj(kSession);
    EXPECT_EQ(e.w.words(2), std::vector<uint32_t>{}) << "the user is not dropped twice";
  });
}

// Status 20 is reported as a state of the target, 7, with statCode 0. Other errors go into
// statCode unchanged and leave tgtSessStat at 0. A send that fails at its first response gets no
// completion to wait for, so the return comes at once.
TEST(ObjectTransmit, WhatTheSendsAnswersReport) {
  test::in_card_module([](const auto&) {
    struct Case {
      const char* name;
      bool complete;  // SENDSTRC, else AUTOSTRC
      uint32_t status, acks;
      uint32_t statCode, tgtSessStat;
    };
    const Case cases[] = {
        {"SENDSTRR invalid target state", true, 20, 0, 0, 7},
        {"SENDSTRR another error", true, 5, 0, 5, 0},
        {"AUTOSTRR first response error", false, 5, kAckResp0, 5, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Evaluated e;
      e.context->objectComplete = c.complete;
      e.w.txObj(e.tx(true));
      e.w.respond(1, c.status, {}, c.acks);
      ASSERT_EQ(e.w.delivered.size(), 1u);
      EXPECT_EQ(e.w.delivered[0].tx.statCode, c.statCode);
      EXPECT_EQ(e.w.delivered[0].tx.tgtSessStat, c.tgtSessStat);
      // The two commands are the receive's scan and the send; dofree left out the MODSTRC.
      EXPECT_EQ(e.w.vi.commands.size(), 2u) << "no scan after a failed send";
    }
  });
}

TEST(ObjectTransmit, TheCompletionOfAnInvalidTargetGivesState7) {
  test::in_card_module([](const auto&) {
    Evaluated e;
    e.w.txObj(e.tx(true));
    e.w.respond(1, 0, {}, kAckResp0);
    // The stream had begun, so the invalid target shows only in the completion. The return still
    // waits for the rescan, and then carries state 7 with statCode 0.
    e.w.respond(1, 20, {}, kAckResp1);
    e.w.respond(2, 0, {0, 0, 0x2000});
    ASSERT_EQ(e.w.delivered.size(), 1u);
    EXPECT_EQ(e.w.delivered[0].tx.tgtSessStat, 7u);
    EXPECT_EQ(e.w.delivered[0].tx.statCode, 0u);
    // Neither response bit is set, so this must not count as a further answer and bring a second
    // TxObjRtn.
    e.w.respond(1, 0, {}, 0);
    EXPECT_EQ(e.w.delivered.size(), 1u) << "a response of no kind is ignored";
  });
}

TEST(ObjectTransmit, AScanErrorWakesTheSessionUp) {
  test::in_card_module([](const auto&) {
    Evaluated e;
    e.w.txObj(e.tx(true));
    e.w.respond(1, 0, {}, kAckResp0);
    // The third and fourth words differ so that the test can tell them apart: the wake-up must use
    // 0x2345, not the 0x2000 that goes into curSn.
    e.w.respond(2, ObjectProcessing::kObjScanErr, {0, 4, 0x2000, 0x2345});
    ASSERT_EQ(e.w.words(3), std::vector<uint32_t>{0x31C38000});
    const std::vector<uint8_t>& wmu = e.w.command(3);
    EXPECT_EQ(wmu.size(), 16u);
    EXPECT_EQ(word_of(wmu, 8), kSession);
    EXPECT_EQ(word_of(wmu, 12), 0x2345u) << "WmuSn: the return's Nsn";
    EXPECT_TRUE(e.context->objectComplete);
    // The wake-up's answer is not one of the two that end the transmission; the completion is
    // still due.
    e.w.respond(3, 0);  // WMUR: acknowledged only
    EXPECT_TRUE(e.w.delivered.empty());
    e.w.respond(1, 0, {}, kAckResp1);
    ASSERT_EQ(e.w.delivered.size(), 1u);
    EXPECT_EQ(e.w.delivered[0].tx.statCode, ObjectProcessing::kObjScanErr);
    EXPECT_EQ(e.w.delivered[0].tx.srcSessStat, 4u);
  });
}

// Only a Content-Length on a message that is not answering HEAD passes an entity length, the 1234
// set by Evaluated. An answer to HEAD has no body whatever its headers announce, so all its rows
// expect mode 0 and length 0. The unknown kind 4 gets the same values plus one warning.
TEST(ObjectTransmit, TheRescanByHowTheLengthIsKnown) {
  test::in_card_module([](const auto& ring) {
    struct Case {
      const char* name;
      uint32_t msgLen;
      bool headRequest;
      uint32_t scanMode, entityLength;
      bool warned;
    };
    const Case cases[] = {
        {"until close", ObjectProcessing::kUntilClose, false, 2, 0, false},
        {"transfer-coded", ObjectProcessing::kTransferCoded, false, 1, 0, false},
        {"no body", ObjectProcessing::kNoBody, false, 0, 0, false},
        {"Content-Length", ObjectProcessing::kContentLength, false, 0, 1234, false},
        {"the response to HEAD", ObjectProcessing::kContentLength, true, 0, 0, false},
        {"a chunked response to HEAD", ObjectProcessing::kTransferCoded, true, 0, 0, false},
        {"a response to HEAD without a length", ObjectProcessing::kUntilClose, true, 0, 0, false},
        {"unexpected", 4, false, 0, 0, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Evaluated e(c.msgLen);
      // The request this object answers.
      Gor request;
      // The request needs a session of its own to get a context apart from the response's.
      request.session = 0x777;
      e.w.deliver(request);
      Context* req = e.w.ope.context(0x777);
      req->headRequest = c.headRequest;
      // This second rxObj carries the request's handle and ties the two contexts together. It
      // sends no command, so the rescan is still command 2.
      e.w.rxObj(kSession, ose::arena::toWord32(req));
      EXPECT_EQ(e.context->requestContext, req);
      // The counter keeps growing from row to row, so only the difference belongs to this one.
      const uint32_t warnings = fp::util_warn_count;
      e.w.txObj(e.tx(true));
      e.w.respond(1, 0, {}, kAckResp0);
      ASSERT_EQ(e.w.vi.commands.size(), 3u);
      EXPECT_EQ(word_of(e.w.command(2), 0), 0x22798000 | c.scanMode << 12);
      EXPECT_EQ(word_of(e.w.command(2), 12), c.entityLength);
      EXPECT_EQ(fp::util_warn_count - warnings, c.warned ? 1u : 0u);
      if (c.warned) {
        EXPECT_NE(ring().find("Unexpected Context::msgLenEnum=4"), std::string::npos);
      }
    }
  });
}

TEST(ObjectTransmit, AFailedWriteSendsTheUntransformedObject) {
  test::in_card_module([](const auto&) {
    Evaluated e;
    e.w.programs->transform->applies = [](Context*) { return true; };
    e.w.programs->transform->run = [](Context* c, uint32_t) {
      // The program succeeds; it is the chip that refuses the block, so the failure becomes known
      // only with the answer to command 1.
      c->writeObject(c->transformBuffer, 5);
      return true;
    };
    e.w.txObj(e.tx(true));
    e.w.respond(1, 9);  // WRSTR2R
    EXPECT_FALSE(e.context->transformedStreamPresent);
    ASSERT_EQ(e.w.words(2), std::vector<uint32_t>{0x31A0D000 | 0x80000 | 0x2000}) << "the object, whole";
    // The headers were not replaced, so streaming starts at 0x1000 and not at 0x1000 + 27.
    EXPECT_EQ(word_of(e.w.command(2), 16), 0x1000u) << "from the object's start";
    e.w.respond(2, 0, {}, kAckResp0);
    e.w.respond(2, 0, {}, kAckResp1);
    e.w.respond(3, 0, {0, 0, 0x2000});
    // Every later answer is clean, so the 9 must have been kept from the write until the return.
    ASSERT_EQ(e.w.delivered.size(), 1u);
    EXPECT_EQ(e.w.delivered[0].tx.statCode, 9u) << "the write's status reported";
  });
}

TEST(ObjectTransmit, NoTransformOrAFailedOneAnswersAtOnceWithoutTransmit) {
  test::in_card_module([](const auto&) {
    struct Case {
      const char* name;
      bool applies, fits;
      uint32_t status;
      uint32_t executions;
    };
    const Case cases[] = {
        {"no transform applies", false, true, 0, 0},
        {"the transform does not fit", true, false, ObjectProcessing::kObjScanErr, 1},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Evaluated e;
      e.w.programs->transform->applies = [&](Context*) { return c.applies; };
      e.w.programs->transform->run = [&](Context*, uint32_t) { return c.fits; };
      MFP::TxObjCmd cmd = e.tx();
      // With xmit off there is no answer to wait for: the TxObjRtn is delivered within txObj
      // itself.
      cmd.xmit = 0;
      cmd.setcookie = 1;
      cmd.rshash = 0x1F;
      e.w.txObj(cmd);
      EXPECT_EQ(e.w.programs->transform->executions, c.executions);
      ASSERT_EQ(e.w.delivered.size(), 1u);
      EXPECT_EQ(e.w.delivered[0].tx.statCode, c.status);
      // This is set in both rows, so it says that the transform step is over, not that a block was
      // written.
      EXPECT_TRUE(e.context->isTransformed);
      EXPECT_EQ(e.context->gorBuffer, nullptr);
      EXPECT_EQ(e.context->transformBuffer, nullptr) << "released";
      // The command's setcookie and rshash end up in the context, where the SCI predicate and the
      // sticky cookie's insertion read them.
      EXPECT_TRUE(e.context->insertSetCookie);
      EXPECT_EQ(e.context->stickyHash, 0x1Fu);
      EXPECT_EQ(e.w.vi.commands.size(), 1u) << "nothing sent";
    }
  });
}

TEST(ObjectTransmit, AResponseForAFreedContextIsLoggedAndDropped) {
  test::in_card_module([](const auto& ring) {
    Evaluated e;
    e.w.txObj(e.tx());
    e.w.freeObj(kSession);
    // The count is taken after freeObj, so a command sent by the freeing itself is not mistaken
    // for one caused by the late answer.
    const size_t sent = e.w.vi.commands.size();
    // The MODSTRC was still unanswered when its context went away. Its answer must find no live
    // context and stop there, without starting the send or reporting a return.
    e.w.respond(1, 0);
    EXPECT_EQ(e.w.vi.commands.size(), sent) << "no Phase 2 for a freed context";
    EXPECT_TRUE(e.w.delivered.empty());
    EXPECT_NE(ring().find("MODSTRR for no live evaluation context"), std::string::npos);
  });
}

}  // namespace
}  // namespace duza
