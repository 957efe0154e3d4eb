// The TLS record engine on the recording VI: the SRP's records handed up
// to the handshake engine (whole, or read in full), the shutdowns and the
// application side's release, each session command's word.
#include "duza/fastpath/tls_glue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/fpframe.h"
#include "duza/fastpath/xtte_engines.h"
#include "duza/system/testing/c14_double.h"
#include "fp_run_failing.h"
#include "l4_world.h"
#include "tls_world.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza {
namespace {

using namespace test;

// SessionCmd's word 0 (the SRP's, no acknowledge) and its flags.
constexpr uint32_t kSessionCmd = 0x61F00000;
// The flags begin at bit 8 because the low byte of the same word carries the alert's description,
// so both can be OR'ed together: kSendAlert | kFatal | 0x2F is 0x302F.
constexpr uint32_t kSendRst = 1u << 8, kSendFin = 1u << 9, kRls = 1u << 10, kAbort = 1u << 11;
constexpr uint32_t kFatal = 1u << 12, kSendAlert = 1u << 13, kRstRcvd = 1u << 14, kFinRcvd = 1u << 15;
constexpr uint32_t kAdec = 1u << 16, kDiscard = 1u << 17;

// The command code sits in bits 21 to 27 of word 0: 0x62A00000 gives 21, the code
// TlsPeer::skipCommands counts as a posted SRP buffer. The other two words are left unchecked, so
// a caller that cares which buffer was posted must look at the pool as well.
bool isGoc(const std::vector<uint32_t>& words) { return words.size() == 3 && words[0] == 0x62A00000; }

TEST(TlsRecordEngine, AnEmptyFirstAndLastObjectTellsTheFinAndPostsTheBufferAgain) {
  in_tls_world([](TlsWorld& t) {
    SrpGor g;
    // A last object without any record: the engine has no bytes to hand up, yet must still report
    // the FIN, so the message arrives with a null pointer, length 0 and finRcvd set.
    g.last = true;
    g.sessStat = 3;
    g.result = 14;
    uint8_t* buffer = t.deliver(g);
    tlsgContext_t* ctx = t.context();
    ASSERT_NE(ctx, nullptr) << "registered under the session";
    EXPECT_EQ(ctx->state, TLSG_IDLE);
    ASSERT_NE(ctx->upstream, nullptr);
    EXPECT_EQ(ctx->upstream->engineType, XTTE_TLSS) << "a client's connection: the server handshake";
    EXPECT_EQ(static_cast<tlsxContext_t*>(ctx->upstream)->tlsgSession, ctx);
    EXPECT_EQ(ctx->ctlStreamId, kSppStream);
    EXPECT_EQ(ctx->hfnSid, kHfnSession);
    const iqEntry e = t.posted();
    EXPECT_EQ(e.msgCode, TLSGMSG_TLS_MSG_RECD);
    EXPECT_EQ(e.dst, ctx->upstream);
    const auto m = tlsgMsg_body<tlsgMsg_tlsMsgRecd>(e);
    EXPECT_EQ(m.msg_p, nullptr);
    EXPECT_EQ(m.len, 0u);
    EXPECT_TRUE(m.finRcvd);
    EXPECT_FALSE(m.rstRcvd);
    const auto commands = t.sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(isGoc(commands[0])) << "a GetObject command";
    // With nothing handed to the handshake engine the buffer never changes owner, so the engine
    // reuses it. A count of 2 below would mean that a second one was allocated and the first
    // leaked.
    EXPECT_TRUE(t.gd->srpGorBuffers.ownsInUse(buffer)) << "the same buffer, posted again";
    EXPECT_EQ(t.gd->srpGorBuffers.bufsInUse, 1u);
  });
}

TEST(TlsRecordEngine, AWholeRecordGoesUpInItsBufferAndAFreshOneIsPosted) {
  in_tls_world([](TlsWorld& t) {
    tlsgContext_t* ctx = t.open();
    EXPECT_EQ(t.gd->srpGorBuffers.bufsInUse, 2u) << "the hello's buffer is the handshake's; a fresh one posted";
    SrpGor g;
    g.first = false;
    g.ccs = true;
    g.full = false;  // CCS alone marks a whole record
    // The record's length field 0x0010 is 16, which matches the 16 bytes behind the five-byte
    // header; the message therefore goes up with 5 + 16 = 21 bytes and no stream read is needed.
    g.record = std::string("\x16\x03\x01\x00\x10", 5) + std::string(16, 'f');
    uint8_t* buffer = t.deliver(g);
    const auto m = tlsgMsg_body<tlsgMsg_tlsMsgRecd>(t.posted());
    EXPECT_EQ(m.msg_p, buffer);
    EXPECT_EQ(m.len, 21u);
    EXPECT_EQ(m.offset, 0u) << "no session information behind a first object";
    EXPECT_TRUE(m.fromGorPool && m.validCcs);
    EXPECT_FALSE(ctx->srpParsing) << "the SRP waits for the next restart";
  });
}

TEST(TlsRecordEngine, AClientHelloBeyondTheBufferIsReadInFullBehindItsHeader) {
  in_tls_world([](TlsWorld& t) {
    // Chosen so that the message with its own four-byte header is 16384 bytes, 0x4000, the largest
    // plaintext a TLS record may hold. The record's length field is then 40 00 and the handshake's
    // own length 00 3F FC.
    const uint32_t hsLength = 16380;
    std::string hello = {0x16,
                         0x03,
                         0x01,
                         char((hsLength + 4) >> 8),
                         char((hsLength + 4) & 0xFF),
                         0x01,
                         0x00,
                         char(hsLength >> 8),
                         char(hsLength & 0xFF)};
    // Fills the SRP buffer exactly: 20 bytes are left for the session information a first object
    // carries, and the nine header bytes are already in the string. The record announces 16384
    // bytes, so the engine must fetch the message by a stream read.
    hello += std::string(kSrpBufferBytes - 20 - hello.size(), 'h');
    SrpGor g;
    g.full = false;
    g.record = hello;
    t.deliver(g);
    tlsgContext_t* ctx = t.context();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->state, TLSG_WF_RS_RTN);
    EXPECT_TRUE(t.gd->interlayerQ.empty()) << "nothing goes up before the read";
    EXPECT_EQ(t.gd->srpGorBuffers.bufsInUse, 1u) << "the partial record's buffer went back, one was posted";
    // The full commands are kept here, not just their words, because the answer further down needs
    // the read's callback, user and userHandle.
    const std::vector<C14ViDouble::Command> commands = t.w.sent();
    ASSERT_EQ(commands.size(), 2u);
    const C14ViDouble::Command& read = commands[0];
    // Code 6 at bit 21 with the byte count in the low bits, here 0x40C04000. The count leaves out
    // the record header, which is already in hand and is placed at the front of the new buffer.
    EXPECT_EQ(word_at(read.msg, 0), 0x40C00000u | (hsLength + 4)) << "the SMM, the message's length";
    EXPECT_EQ(word_at(read.msg, 8), kReceiveStream);
    EXPECT_EQ(word_at(read.msg, 12), 0x1005u) << "the object's sequence number";
    EXPECT_EQ(read.dma.size(), hsLength + 4);
    EXPECT_EQ(read.flags, C14Vi::kRDma);
    ASSERT_NE(ctx->gorBuffer, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ctx->gorBuffer), 5), hello.substr(0, 5)) << "the record header";

    // Messages meanwhile wait in the context's out-queue.
    const tlsgMsg_sendAlert alert{{1, 0}};
    // While the read is outstanding the context is not idle, so a message to it must be queued in
    // ctx->unblockQ; sending the alert now would let it overtake the record still being read.
    t.toEngine(ctx, TLSGMSG_SEND_ALERT, &alert, sizeof alert);
    EXPECT_EQ(ctx->unblockQ.tail - ctx->unblockQ.head, 1u);
    EXPECT_TRUE(t.sent().empty()) << "held, not acted on";

    // Taken before the answer, so that the pointer handed up afterwards can be compared with the
    // buffer the read was issued for.
    uint8_t* full = ctx->gorBuffer;
    std::vector<uint8_t> rtn(16 + 16, 0);
    // The return begins 16 bytes into the response: code 38 at bit 21 and the bytes read in the
    // low 16 bits, 38 << 21 | 16384 = 0x04C04000. The bits from 16 stay zero for a completed read;
    // settle() puts 20 there for one cut short.
    ose::put32(rtn.data(), 16, 38u << 21 | (hsLength + 4));
    t.w.vi.queueResponse(rtn, read.callback, read.user, read.userHandle);
    t.w.vi.respCall();
    EXPECT_EQ(ctx->state, TLSG_IDLE);
    const iqEntry e = t.gd->interlayerQ.front();
    t.gd->interlayerQ.removeHead();
    EXPECT_EQ(e.msgCode, TLSGMSG_TLS_MSG_RECD);
    const auto m = tlsgMsg_body<tlsgMsg_tlsMsgRecd>(e);
    EXPECT_EQ(m.msg_p, full);
    // 16380 + 9 = 16389: five bytes of record header, four of message header and the body,
    // contiguous in one buffer, so the handshake engine sees the same layout as for a record that
    // came whole.
    EXPECT_EQ(m.len, hsLength + 9) << "the message and the record header";
    EXPECT_EQ(m.offset, 0u);
    // The buffer of a stream read is not one of the SRP's posted buffers. Whoever consumes the
    // message needs this flag to give the buffer back to the right place.
    EXPECT_FALSE(m.fromGorPool);
    // Head and tail are equal both in an empty ring and in a full one, so the full flag has to be
    // looked at too.
    EXPECT_TRUE(t.gd->unblockQ.tail != t.gd->unblockQ.head || t.gd->unblockQ.full) << "the held alert released";
  });
}

TEST(TlsRecordEngine, AMessageWhoseSizeCannotBeReadGoesUpAsItCame) {
  in_tls_world([](TlsWorld& t) {
    SrpGor g;
    g.full = false;
    // The header announces 0x1000, 4096 bytes, but 200 are there. A handshake message would tell
    // its own size; this record type does not, so the engine logs the failure and passes the
    // partial record up instead of reading on.
    g.record = std::string("\x17\x03\x01\x10\x00", 5) + std::string(200, 'd');  // not a handshake
    uint8_t* buffer = t.deliver(g);
    EXPECT_NE(t.w.ring().find("Unable to get message size from message!"), std::string::npos) << t.w.ring();
    const auto m = tlsgMsg_body<tlsgMsg_tlsMsgRecd>(t.posted());
    EXPECT_EQ(m.msg_p, buffer);
    // This is a first object, so the record lies behind 20 bytes of session information and msg_p
    // still points at the start of the buffer. The second delivery clears g.first and is expected
    // at offset 0.
    EXPECT_EQ(m.offset, 20u);
    EXPECT_EQ(t.context()->state, TLSG_IDLE);
    // A ClientHello of 2^24 bytes announced: no buffer holds it.
    g.first = false;
    // The handshake length FF FF FF is 16777215, 16777219 with the message header. The size can be
    // read this time, but the allocation for it fails, and the record again goes up as it came.
    g.record = std::string("\x16\x03\x01\x40\x00\x01\xFF\xFF\xFF", 9) + std::string(100, 'x');
    t.deliver(g);
    EXPECT_NE(t.w.ring().find("Unable to get a buffer big enough"), std::string::npos) << t.w.ring();
    EXPECT_EQ(tlsgMsg_body<tlsgMsg_tlsMsgRecd>(t.posted()).offset, 0u);
  });
}

TEST(TlsRecordEngine, AnSrpErrorClosesThroughTheHandshakeEngine) {
  in_tls_world([](TlsWorld& t) {
    tlsgContext_t* ctx = t.open();
    SrpGor g;
    g.first = false;
    // The SRP's result travels unchanged: it is logged by name and comes back below as the code of
    // the close request, with TLSG_ERR_SRP telling the receiver which table of codes it belongs
    // to.
    g.result = 4;
    g.record = std::string("\x15\x03\x01\x00\x03", 5);
    t.deliver(g);
    // The error marks the context but does not tear it down. The handshake engine is asked to
    // close and keeps its binding, so the session still ends by a shutdown message from above.
    EXPECT_TRUE(ctx->errored);
    const iqEntry e = t.posted();
    EXPECT_EQ(e.msgCode, TLSGMSG_TX_CLOSE_RQST);
    const auto m = tlsgMsg_body<tlsgMsg_txCloseRqst>(e);
    EXPECT_EQ(m.type, TLSG_ERR_SRP);
    EXPECT_EQ(m.code, 4u);
    EXPECT_NE(t.w.ring().find("SRP threw INVALIDCCSALERT for sessionId=0x4321 (hfnSessionId=0x377)"), std::string::npos)
        << t.w.ring();
    EXPECT_EQ(ctx->state, TLSG_IDLE) << "the handshake engine is still bound";
  });
}

TEST(TlsRecordEngine, ASessionTheBoxOpenedStartsTheClientHandshake) {
  in_tls_world([](TlsWorld& t) {
    SrpGor g;
    // The result of the first object picks the side: 11 binds a client handshake engine, where the
    // 14 of the first test bound a server one. No record is handed up; the new engine is told to
    // create the connection.
    g.result = 11;
    t.deliver(g);
    tlsgContext_t* ctx = t.context();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->contextType, TLSG_CLIENT_SIDE);
    EXPECT_EQ(ctx->upstream->engineType, XTTE_TLSC);
    EXPECT_FALSE(ctx->srpParsing);
    EXPECT_EQ(t.posted().msgCode, TLSGMSG_CREATE_CNXN);
    char text[kXtteInfoTextBytes];
    // Requiring position 24 also pins the length of the text in front of the side's tag, so a
    // change to that prefix shows up here.
    EXPECT_EQ(std::string(getTlsgInfoText(ctx, text)).find("[CLT] state=TLSG_IDLE"), 24u) << text;
  });
}

// Rows are filled by position, nine flags in the order of tlsg_sendSessionCmd's parameters with
// the alert moved behind them. Swapping two bools still compiles, so the struct, the table and the
// call have to be changed together.
struct Flags {
  bool sendFin, sendRst, finRcvd, rstRcvd, sendAlert, release, adec, abort, discard;
  tlsAlert alert;
  uint32_t word;
};

TEST(TlsRecordEngine, EachSessionCommandFlagHasItsOwnBit) {
  // One flag is set per row, so two exchanged bits cannot cancel out. The alert rows add the level
  // and description: {1, 0} sets kSendAlert alone, {2, 0x2F} adds kFatal and 0x2F, and an alert
  // without its flag must leave the word untouched.
  const std::vector<Flags> cases = {
      {true, false, false, false, false, false, false, false, false, {}, kSendFin},
      {false, true, false, false, false, false, false, false, false, {}, kSendRst},
      {false, false, true, false, false, false, false, false, false, {}, kFinRcvd},
      {false, false, false, true, false, false, false, false, false, {}, kRstRcvd},
      {false, false, false, false, true, false, false, false, false, {1, 0}, kSendAlert},
      {false, false, false, false, true, false, false, false, false, {2, 0x2F}, kSendAlert | kFatal | 0x2F},
      {false, false, false, false, false, false, false, false, false, {2, 0x2F}, 0},  // an alert not asked for
      {false, false, false, false, false, true, false, false, false, {}, kRls},
      {false, false, false, false, false, false, true, false, false, {}, kAdec},
      {false, false, false, false, false, false, false, true, false, {}, kAbort},
      {false, false, false, false, false, false, false, false, true, {}, kDiscard},
  };
  in_tls_world([&](TlsWorld& t) {
    tlsgContext_t* ctx = t.open();
    for (const Flags& c : cases) {
      tlsg_sendSessionCmd(ctx, t.gd, c.sendFin, c.sendRst, c.finRcvd, c.rstRcvd, c.sendAlert, &c.alert, c.release,
                          c.adec, c.abort, c.discard);
      // The rows share one context and one world, so this has to take the commands out on each
      // pass; the size check would otherwise fail from the second row on.
      const std::vector<C14ViDouble::Command> sent = t.w.sent();
      ASSERT_EQ(sent.size(), 1u);
      // Three big-endian words: the command, a zero, the session. For the fatal alert the bytes
      // are 61 F0 30 2F, six zeros, then 43 21. The low byte needs just c.word since kSessionCmd
      // has no bits there.
      const std::vector<uint8_t> bytes = {uint8_t((kSessionCmd | c.word) >> 24),
                                          uint8_t((kSessionCmd | c.word) >> 16),
                                          uint8_t((kSessionCmd | c.word) >> 8),
                                          uint8_t(c.word),
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          uint8_t(kSession >> 8),
                                          uint8_t(kSession & 0xFF)};
      EXPECT_EQ(sent[0].msg, bytes) << std::hex << c.word;
      EXPECT_TRUE(sent[0].dma.empty());
    }
    // The alert pointer may be null even when an alert is asked for; the flag is then dropped, so
    // no alert with a made-up description goes out.
    tlsg_sendSessionCmd(ctx, t.gd, false, false, false, false, true, nullptr, false, false, false, false);
    EXPECT_EQ(t.sent(), (std::vector<std::vector<uint32_t>>{{kSessionCmd, 0, kSession}})) << "no alert given";
  });
}

// `parsing` and `bound` say who still holds the session, and `word` is the expected command
// without kSessionCmd. TLSG_FINI as `next` stands for a context that is gone, not for a state to
// be read.
struct Shutdown {
  const char* what;
  bool parsing, bound;
  // In the rows: the alert as {level, description}, then whether to send the alert, the FIN and
  // the RST, and whether to discard.
  tlsgMsg_activeShutdown msg;
  uint32_t word;
  tlsgState_t next;
};

TEST(TlsRecordEngine, ActiveShutdownsByWhoStillHoldsTheSession) {
  // The holder decides how far a shutdown goes. With the SRP parsing, the alert or FIN is sent but
  // kRls is withheld until its next object. With nobody left, kRls goes out in the same command.
  // With the application side bound, it is merely told FINRCVD or RSTRCVD, and the alert waits for
  // its release.
  const std::vector<Shutdown> cases = {
      {"the SRP parses: the alert with ABORT",
       true,
       false,
       {{2, 40}, true, false, false, true},
       kAbort | kFatal | kSendAlert | 40 | kDiscard,
       TLSG_WF_ALERTFIN},
      {"the SRP parses: FIN only", true, false, {{2, 40}, false, true, false, false}, kSendFin, TLSG_WF_ALERTFIN},
      {"nobody: released at once",
       false,
       false,
       {{1, 0}, true, true, false, false},
       kSendFin | kRls | kAbort | kSendAlert | 0,
       TLSG_FINI},
      {"nobody: a reset", false, false, {{2, 40}, false, false, true, false}, kSendRst | kRls, TLSG_FINI},
      {"the application side: FINRCVD for the FIN",
       false,
       true,
       {{2, 40}, true, true, false, true},
       kFinRcvd | kDiscard,
       TLSG_WF_DUZA},
      {"the application side: RSTRCVD for the RST",
       false,
       true,
       {{2, 40}, false, false, true, false},
       kRstRcvd,
       TLSG_WF_DUZA},
  };
  for (const Shutdown& c : cases) {
    SCOPED_TRACE(c.what);
    in_tls_world([&](TlsWorld& t) {
      tlsgContext_t* ctx = t.open();
      // Both holders are set by hand after the open, which gives each row its starting point
      // without the messages that would lead there.
      ctx->srpParsing = c.parsing;
      ctx->duzaBound = c.bound;
      t.toEngine(ctx, TLSGMSG_ACTIVE_SHUTDOWN, &c.msg, sizeof c.msg);
      const auto commands = t.sent();
      ASSERT_EQ(commands.size(), 1u);
      EXPECT_EQ(commands[0], (std::vector<uint32_t>{kSessionCmd | c.word, 0, kSession}));
      // The handshake engine's part ends with the shutdown in each of the rows, even where the
      // context lives on to wait for the SRP or the application.
      EXPECT_EQ(ctx->upstream, nullptr);
      if (c.next == TLSG_FINI) {
        EXPECT_EQ(t.context(), nullptr) << "deregistered, the context pooled";
      } else {
        EXPECT_EQ(ctx->state, c.next);
      }
    });
  }
}

TEST(TlsRecordEngine, TheWaitsEndWithTheApplicationsReleaseOrTheNextObject) {
  in_tls_world([](TlsWorld& t) {
    // Bound: the application's release brings FIN, the alert and ABORT.
    tlsgContext_t* ctx = t.open();
    ctx->duzaBound = true;
    // No FIN is asked for here, yet the final command carries kSendFin. It also carries the alert
    // from this message, so the context has to remember the alert until the release arrives.
    const tlsgMsg_activeShutdown asked{{2, 48}, true, false, false, false};
    t.toEngine(ctx, TLSGMSG_ACTIVE_SHUTDOWN, &asked, sizeof asked);
    // Takes the shutdown's own command out, so the comparison after the release sees just what the
    // release caused.
    t.sent();
    t.release(kRls | kAdec);
    EXPECT_EQ(t.sent(), (std::vector<std::vector<uint32_t>>{
                            {kSessionCmd | kSendFin | kRls | kAdec | kAbort | kSendAlert | kFatal | 48, 0, kSession}}));
    EXPECT_EQ(t.context(), nullptr);
  });
  in_tls_world([](TlsWorld& t) {
    // The SRP parsing: its next object ends the session.
    tlsgContext_t* ctx = t.open();
    ctx->srpParsing = true;
    // Set by hand to show that the context's adec reaches the final command as kAdec although
    // nothing in the object or the shutdown mentions it.
    ctx->adec = true;
    const tlsgMsg_activeShutdown asked{{2, 40}, true, false, false, false};
    t.toEngine(ctx, TLSGMSG_ACTIVE_SHUTDOWN, &asked, sizeof asked);
    t.sent();
    SrpGor g;
    g.first = false;
    g.last = true;
    t.deliver(g);
    const auto commands = t.sent();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_TRUE(isGoc(commands[0]));
    // The buffer is posted again before the session is released. The alert is absent because it
    // went out with the shutdown; repeating it here would send it twice.
    EXPECT_EQ(commands[1], (std::vector<uint32_t>{kSessionCmd | kFinRcvd | kRls | kAdec, 0, kSession}));
    EXPECT_EQ(t.context(), nullptr);
  });
}

TEST(TlsRecordEngine, AReleaseWithoutRlsIsWarnedAndStillHandledAsARelease) {
  in_tls_world([](TlsWorld& t) {
    tlsgContext_t* ctx = t.open();
    ctx->duzaBound = true;
    // The counter is global and may already be above zero, so the test compares against its value
    // before the release.
    const uint32_t warnings = fp::util_warn_count;
    // kRls is left out on purpose. The engine warns but still unbinds the application side, since
    // waiting for a second release could leave the session open.
    t.release(kAbort | kDiscard | kAdec);
    EXPECT_EQ(fp::util_warn_count, warnings + 1);
    EXPECT_NE(t.w.ring().find("ReleaseSession is not set"), std::string::npos) << t.w.ring();
    EXPECT_FALSE(ctx->duzaBound);
    EXPECT_TRUE(ctx->adec);
    const iqEntry e = t.posted();
    EXPECT_EQ(e.msgCode, TLSGMSG_TX_CLOSE_RQST_FROM_DUZA);
    const auto m = tlsgMsg_body<tlsgMsg_txCloseRqstFromDuza>(e);
    // `fatal` is set although the release did not carry kFatal, so the handshake engine learns of
    // an abortive close from this message alone.
    EXPECT_TRUE(m.fatal && m.abort && m.discard);
    // kAdec is missing from this command; it has been stored in ctx->adec, from where the later
    // command with kRls takes it. The command itself forwards just the abort and the discard.
    EXPECT_EQ(t.sent(), (std::vector<std::vector<uint32_t>>{{kSessionCmd | kAbort | kDiscard, 0, kSession}}));
    EXPECT_EQ(ctx->state, TLSG_WF_ALERTFIN);
    EXPECT_EQ(ctx->upstream, nullptr);
  });
}

TEST(TlsRecordEngine, PassiveShutdownsAlertsAndRestarts) {
  in_tls_world([](TlsWorld& t) {
    tlsgContext_t* ctx = t.open();
    const tlsgMsg_sendAlert warning{{1, 0}};
    t.toEngine(ctx, TLSGMSG_SEND_ALERT, &warning, sizeof warning);
    // The zero after the handle means no bulk context, so the restart goes out at once without the
    // installing state. The handle 0x5045 ends up in the last word of the restart command.
    const tlsgMsg_receive_t next{kSession, 0x5045, 0, TLS_CIPHERS_UNKNOWN, TLS_PROTO_NONE, false, true, true};
    t.toEngine(ctx, TLSGMSG_RECEIVE, &next, sizeof next);
    EXPECT_TRUE(ctx->srpParsing && ctx->duzaBound);
    // The application side was bound by the restart above, so the peer's FIN is passed on to it as
    // kFinRcvd and the session stays until it releases.
    const tlsgMsg_passiveShutdown closed{{2, 0}, false, true, false};
    t.toEngine(ctx, TLSGMSG_PASSIVE_SHUTDOWN, &closed, sizeof closed);
    EXPECT_EQ(ctx->state, TLSG_WF_DUZA);
    EXPECT_EQ(t.sent(), (std::vector<std::vector<uint32_t>>{{kSessionCmd | kSendAlert | 0, 0, kSession},
                                                            {0x62700000u | 1u << 11 | 1u << 10, 0, kSession, 0, 0x5045},
                                                            {kSessionCmd | kFinRcvd, 0, kSession}}));
  });
  in_tls_world([](TlsWorld& t) {
    tlsgContext_t* ctx = t.open();
    // Neither the SRP nor the application side holds this session, so the reset, the fatal alert
    // and the release fit in one command and the context is gone afterwards.
    const tlsgMsg_passiveShutdown reset{{2, 20}, true, false, true};
    t.toEngine(ctx, TLSGMSG_PASSIVE_SHUTDOWN, &reset, sizeof reset);
    EXPECT_EQ(t.sent(), (std::vector<std::vector<uint32_t>>{
                            {kSessionCmd | kSendRst | kSendAlert | kFatal | 20 | kAbort | kRls, 0, kSession}}));
    EXPECT_EQ(t.context(), nullptr);
  });
}

// The handshake engine's message into the transmit stream, in an SSL buffer.
struct Handshake {
  // The same buffer that msg.buf names as a 32-bit word, kept as a pointer so that a test can ask
  // the pool whether the engine has given it back.
  uint8_t* buffer;
  tlsgMsg_sendHandshake msg;
};

// The bytes must fit one SSL buffer; nothing here checks that. With releaseBuf set the buffer
// belongs to the engine once the message is delivered, so the caller must not free it.
Handshake handshake_of(TlsWorld& t, const std::string& bytes) {
  auto* buffer = static_cast<uint8_t*>(t.gd->sslBuffers.allocBuf());
  std::memcpy(buffer, bytes.data(), bytes.size());
  tlsgMsg_sendHandshake m{};
  m.buf = ose::toWord32(buffer);
  m.len = uint32_t(bytes.size());
  m.tls1Record = true;
  m.releaseBuf = true;
  return {buffer, m};
}

TEST(TlsRecordEngine, AHandshakeGoesOutByMacroOneAndWhatCameMeanwhileFollowsInOrder) {
  in_tls_world([](TlsWorld& t) {
    tlsgContext_t* ctx = t.open();
    // A start other than zero tells the position apart from the length: the seven bytes of the
    // hello run from 100 to 107 in the macro's last two words.
    ctx->seqNo = 100;
    const std::string hello = std::string("\x02\x00\x00\x03", 4) + "abc";
    Handshake h = handshake_of(t, hello);
    t.toEngine(ctx, TLSGMSG_SEND_HANDSHAKE, &h.msg, sizeof h.msg);
    EXPECT_EQ(ctx->state, TLSG_WF_WSMACRO_RTN);
    std::vector<C14ViDouble::Command> sent = t.w.sent();
    ASSERT_EQ(sent.size(), 1u);
    const C14ViDouble::Command macro = sent[0];
    EXPECT_EQ(macro.macro, 1);
    const uint32_t len = uint32_t(hello.size());
    std::vector<uint32_t> words;
    for (size_t at = 0; at < macro.msg.size(); at += 4) words.push_back(word_at(macro.msg, at));
    // Word 0 is the length, which settle() reads back from the same place to answer a macro 1; for
    // a macro 7 it reads word 2.
    EXPECT_EQ(words, (std::vector<uint32_t>{len, 0, 1u << 3 | 1u, kSession, kSppStream, 100, 100 + len}));
    EXPECT_EQ(std::string(macro.dma.begin(), macro.dma.end()), hello);
    EXPECT_EQ(macro.flags, C14Vi::kCDma);
    EXPECT_TRUE(t.gd->sslBuffers.ownsInUse(h.buffer)) << "kept until the C14 read it";

    // Meanwhile: two messages and the SRP's next record wait.
    const tlsgMsg_sendAlert alert{{1, 0}};
    t.toEngine(ctx, TLSGMSG_SEND_ALERT, &alert, sizeof alert);
    const tlsgMsg_receive_t next{kSession, 0x5045, 0, TLS_CIPHERS_UNKNOWN, TLS_PROTO_NONE, false, false, false};
    t.toEngine(ctx, TLSGMSG_RECEIVE, &next, sizeof next);
    SrpGor g;
    g.first = false;
    g.record = std::string("\x16\x03\x01\x00\x04\x10\x00\x00\x00", 9);
    // The record is whole and could go up at once, but the write is still pending. It has to wait,
    // or the handshake engine would answer it before its own last message is known to be written.
    uint8_t* gor = t.deliver(g);
    EXPECT_TRUE(t.sent().empty()) << "nothing acted on before the return";
    EXPECT_TRUE(t.gd->interlayerQ.empty());

    // The arguments are the status, 4 for macro 1 (5 for macro 7), and the bytes written. seqNo
    // advances by that last number, from 100 to 107, not when the macro is sent.
    t.answerMacro(macro, 0, 4, len);
    EXPECT_EQ(ctx->seqNo, 100 + len) << "the bytes written";
    EXPECT_FALSE(t.gd->sslBuffers.ownsInUse(h.buffer)) << "the buffer went back";
    EXPECT_EQ(ctx->state, TLSG_IDLE);
    const auto m = tlsgMsg_body<tlsgMsg_tlsMsgRecd>(t.posted());
    EXPECT_EQ(m.msg_p, gor) << "the held record went up";
    // The record goes straight to the handshake engine, while the held messages move from the
    // context's queue to the global one and are handled later. Reversing their order would restart
    // the parser ahead of the alert.
    ASSERT_EQ(t.gd->unblockQ.tail - t.gd->unblockQ.head, 2u) << "both held messages released";
    EXPECT_EQ(t.gd->unblockQ.entries[t.gd->unblockQ.head].msgCode, TLSGMSG_SEND_ALERT);
    EXPECT_EQ(t.gd->unblockQ.entries[t.gd->unblockQ.head + 1].msgCode, TLSGMSG_RECEIVE) << "in the order they came";
  });
}

TEST(TlsRecordEngine, AHandshakeInBothPlacesGoesByMacroSevenWhichRestartsTheParser) {
  in_tls_world([](TlsWorld& t) {
    tlsgContext_t* ctx = t.open();
    // Distinct values for the stream and the two `second` words make each recognisable at its
    // place in the macro: 0x5A, 0x300 and 0x700 are words 5 to 7.
    t.gd->sharedStream.streamId = 0x5A;
    Handshake h = handshake_of(t, std::string("\x02\x00\x00\x01x", 5));
    h.msg.bothPlaces = true;
    h.msg.second[0] = 0x300;
    h.msg.second[1] = 0x700;
    // The restart travels inside the handshake message, so no separate TLSGMSG_RECEIVE follows.
    // rxEnable shows up as bit 10 of word 3, the bit the plain restart command uses as well.
    h.msg.hasReceive = true;
    h.msg.receive.rxEnable = true;
    h.msg.tls1Record = false;
    t.toEngine(ctx, TLSGMSG_SEND_HANDSHAKE, &h.msg, sizeof h.msg);
    EXPECT_EQ(ctx->state, TLSG_WF_WSSRMACRO_RTN);
    const std::vector<C14ViDouble::Command> sent = t.w.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].macro, 7);
    std::vector<uint32_t> words;
    for (size_t at = 0; at < sent[0].msg.size(); at += 4) words.push_back(word_at(sent[0].msg, at));
    EXPECT_EQ(words, (std::vector<uint32_t>{kSppStream, 0, 5, 1u << 10, kSession, 0x5A, 0x300, 0x700, 0, 5, 0}));
    t.answerMacro(sent[0], 0, 5, 5);
    EXPECT_EQ(ctx->seqNo, 5u);
    EXPECT_TRUE(ctx->srpParsing);
    EXPECT_EQ(ctx->state, TLSG_IDLE);
  });
}

TEST(TlsRecordEngine, AFailedWriteMacroClosesThroughTheHandshakeEngine) {
  in_tls_world([](TlsWorld& t) {
    tlsgContext_t* ctx = t.open();
    Handshake h = handshake_of(t, "data");
    t.toEngine(ctx, TLSGMSG_SEND_HANDSHAKE, &h.msg, sizeof h.msg);
    // Status 25 with no bytes written: seqNo stays 0, and the status becomes the code of the close
    // request, with TLSG_ERR_VI as its type.
    t.answerMacro(t.w.sent()[0], 25, 4, 0);
    EXPECT_TRUE(ctx->errored);
    EXPECT_EQ(ctx->seqNo, 0u);
    const auto m = tlsgMsg_body<tlsgMsg_txCloseRqst>(t.posted());
    EXPECT_EQ(m.type, TLSG_ERR_VI);
    EXPECT_EQ(m.code, 25u);
    EXPECT_NE(t.w.ring().find("SppWrSendStreamMacroRtn failed!"), std::string::npos) << t.w.ring();
    // Once errored, a handshake is not written; its buffer goes back.
    Handshake late = handshake_of(t, "late");
    // The handshake engine may have queued this before it learned of the failure. Refusing the
    // write does not end the engine's duty to the buffer, which would otherwise be lost to the
    // pool.
    t.toEngine(ctx, TLSGMSG_SEND_HANDSHAKE, &late.msg, sizeof late.msg);
    EXPECT_TRUE(t.sent().empty());
    EXPECT_FALSE(t.gd->sslBuffers.ownsInUse(late.buffer));
  });
}

// A context waiting for the HIFN to take its bulk context: the write-back
// area as the installation leaves it.
struct Installing {
  // Copies of the pointers, since the context clears its own hifnCtx when it gives the buffer
  // back.
  uint8_t* hifnCtx;
  uint8_t* writeBack;
};

// Puts the context directly into the waiting state without going through the device, so a test
// decides when the installation completes. The write-back area lies inside the context's buffer,
// so returning the buffer ends both.
Installing start_installing(TlsWorld& t, tlsgContext_t* ctx) {
  auto* buffer = static_cast<uint8_t*>(t.gd->sslBuffers.allocBuf());
  // All ones is the not-yet mark: the word at offset 12 of this area keeps 0xFFFFFFFF until the
  // HIFN has taken the context, and any other value ends the wait.
  std::memset(buffer + 816, 0xFF, 16);
  ctx->hifnCtx = buffer;
  ctx->writeBack = buffer + 816;
  ctx->enableAppTx = ctx->enableAppRx = true;
  ctx->peHandle = 0x01A45045;
  ctx->state = TLSG_WF_CTX_INSTALL;
  return {buffer, buffer + 816};
}

// A short timer's expiry, as the frame hands it to the context.
void expire(TlsWorld& t, tlsgContext_t* ctx) {
  iqEntry e;
  e.dst = e.src = ctx;
  e.msgCode = kTimerFired;
  // The event is handed to the frame directly, so a look costs no waiting and the number of looks
  // is exact.
  fpframe_processIQEvent(&e, t.gd);
}

TEST(TlsRecordEngine, TheHifnInstallationGivesUpAfterTheSixthLook) {
  in_tls_world([](TlsWorld& t) {
    tlsgContext_t* ctx = t.open();
    const Installing i = start_installing(t, ctx);
    const tlsgMsg_sendAlert alert{{1, 0}};
    t.toEngine(ctx, TLSGMSG_SEND_ALERT, &alert, sizeof alert);
    EXPECT_EQ(ctx->unblockQ.tail - ctx->unblockQ.head, 1u) << "held while the HIFN works";
    // The counter starts at 5 and goes 4, 3, 2, 1, 0 over these looks; the next expiry finds it
    // used up and gives up instead of rearming.
    for (int look = 1; look <= 5; ++look) {
      expire(t, ctx);
      EXPECT_EQ(ctx->state, TLSG_WF_CTX_INSTALL) << "look " << look;
      EXPECT_EQ(ctx->numPolls, uint32_t(5 - look));
    }
    EXPECT_TRUE(t.gd->interlayerQ.empty());
    expire(t, ctx);
    EXPECT_EQ(ctx->hifnCtx, nullptr);
    EXPECT_FALSE(t.gd->sslBuffers.ownsInUse(i.hifnCtx)) << "the context's buffer went back";
    EXPECT_NE(t.w.ring().find("tlsg_iqCallback_TLSG_WF_CTX_INSTALL() Couldn't install context on Hifn [RESOURCE]"),
              std::string::npos)
        << t.w.ring();
    const auto m = tlsgMsg_body<tlsgMsg_txCloseRqst>(t.posted());
    EXPECT_EQ(m.type, TLSG_ERR_RESOURCE);
    EXPECT_TRUE(t.sent().empty()) << "no restart";
  });
}

TEST(TlsRecordEngine, OnceTheHifnTookTheContextTheParserRestartsWithTheEnablesKept) {
  in_tls_world([](TlsWorld& t) {
    tlsgContext_t* ctx = t.open();
    const Installing i = start_installing(t, ctx);
    expire(t, ctx);
    expire(t, ctx);
    // Two looks have brought the counter to 3 when the word changes. The third look sees the zero,
    // restarts the parser and sets the counter back to 5.
    ose::put32(i.writeBack, 12, 0);
    expire(t, ctx);
    EXPECT_EQ(ctx->state, TLSG_IDLE);
    EXPECT_EQ(ctx->numPolls, 5u) << "set again for the next installation";
    EXPECT_TRUE(ctx->srpParsing && ctx->duzaBound);
    EXPECT_FALSE(t.gd->sslBuffers.ownsInUse(i.hifnCtx));
    // Bits 11 and 10 are the two enables and the last word is the handle, all three stored in the
    // context before the wait; losing them would restart the parser with the application side
    // unbound.
    EXPECT_EQ(t.sent(),
              (std::vector<std::vector<uint32_t>>{{0x62700000u | 1u << 11 | 1u << 10, 0, kSession, 0, 0x01A45045}}));
  });
}

// A response no state of the session takes means the SRP and the context
// disagree: the slice error names the state and prints the message.
TEST(TlsRecordEngine, AResponseTheSessionCannotTakeIsSubscriberFatalWithTheMessage) {
  const struct {
    const char* name;
    bool installing;
    const char* where;
  } kCases[] = {
      {"idle", false, "Received unrecognized C14Cmd in TLSG_IDLE state Message: 04c00000 00000000 00004321"},
      {"installing", true, "Received unrecognized C14Cmd in tlsg_viCallback_ERROR Message: 04c00000 00000000 00004321"},
  };
  for (const auto& c : kCases) {
    // A new world for each case, because the slice error ends the run in the one before.
    in_tls_world([&](TlsWorld& t) {
      tlsgContext_t* ctx = t.open();
      if (c.installing) start_installing(t, ctx);
      const uint32_t warnings = fp::util_warn_count;
      // Code 38 with count 0 gives the first dumped word, 38 << 21 = 0x04C00000, and the third is
      // the session. No read was issued in either state, so nothing can claim the answer.
      const Outcome outcome = run_failing(t.gd, [&] { t.answer(38, 0); });  // a ReadStreamRtn
      EXPECT_TRUE(outcome.died) << c.name;
      EXPECT_NE(t.w.ring().find("%Error: tlsg("), std::string::npos) << c.name << t.w.ring();
      EXPECT_NE(t.w.ring().find(c.where), std::string::npos) << c.name << t.w.ring();
      EXPECT_EQ(fp::util_warn_count, warnings) << c.name << ": an error, not a warning";
    });
  }
}

// The session command and the parser's restart ask no acknowledge: a real
// VI refuses either with a callback or a handle as a slice error.
TEST(TlsRecordEngine, CommandsWithoutAcknowledgeCarryNoCallbackAndNoContext) {
  in_tls_world([](TlsWorld& t) {
    tlsgContext_t* ctx = t.open();
    tlsg_sendSessionCmd(ctx, t.gd, true, false, false, false, false, nullptr, false, false, false, false);
    const tlsgMsg_receive_t next{kSession, 0x5045, 0, TLS_CIPHERS_UNKNOWN, TLS_PROTO_NONE, false, false, false};
    t.toEngine(ctx, TLSGMSG_RECEIVE, &next, sizeof next);
    const std::vector<C14ViDouble::Command> sent = t.w.sent();
    ASSERT_EQ(sent.size(), 2u);
    // The mask keeps the top twelve bits, leaving out the flags and the low byte: 0x61F00100 for a
    // FIN compares as 0x61F00000.
    EXPECT_EQ(word_at(sent[0].msg, 0) & 0xFFF00000, kSessionCmd);
    EXPECT_EQ(word_at(sent[1].msg, 0) & 0xFFF00000, 0x62700000u) << "the restart";
    for (const C14ViDouble::Command& c : sent) {
      EXPECT_EQ(c.callback, nullptr);
      EXPECT_EQ(c.userHandle, nullptr);
    }
  });
}

TEST(TlsRecordEngine, ABulkContextTheHifnCannotTakeEndsTheConnection) {
  in_tls_world([](TlsWorld& t) {
    tlsgContext_t* ctx = t.open();
    auto* bulk = static_cast<uint8_t*>(t.gd->sslBuffers.allocBuf());
    // A buffer in the third field asks for an installation first, but the unknown suite has no
    // template. The attempt fails before the HIFN is involved, and the close request has the same
    // type as an installation that timed out.
    const tlsgMsg_receive_t m{kSession, 0x5045, ose::toWord32(bulk), TLS_CIPHERS_UNKNOWN, TLS_PROTO_TLS1, true,
                              true,     true};
    t.toEngine(ctx, TLSGMSG_RECEIVE, &m, sizeof m);
    EXPECT_FALSE(t.gd->sslBuffers.ownsInUse(bulk)) << "no template for the suite: the buffer goes back";
    EXPECT_FALSE(ctx->cryptoCtxInstalled);
    EXPECT_EQ(tlsgMsg_body<tlsgMsg_txCloseRqst>(t.posted()).type, TLSG_ERR_RESOURCE);
    EXPECT_NE(t.w.ring().find("tlsg_iqCallback_TLSG_IDLE() Couldn't install context on Hifn"), std::string::npos);
  });
}

}  // namespace
}  // namespace duza
