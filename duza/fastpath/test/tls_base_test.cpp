// The handshakes' base: the alerts it sends and maps, the close requests of
// the record engine and of the application side, the ends of a connection
// with their statistics (through a fake engine's operations), and the
// printers, which never show the master secret.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/tls_base.h"
#include "ose/arena.h"
#include "runtime_fixture.h"
#include "scpi_print_capture.h"

namespace duza::test {
namespace {

// The operations in kFakeServer capture nothing, so what they count has to live at namespace
// scope. SetUp zeroes it, so a case that reads a count sees its own calls only.
struct EngineCalls {
  int freed = 0;
  int decActive = 0;
  int failures = 0;
  int forgotten = 0;
};
EngineCalls g_calls;

// The lambdas fill tlsxEngineOps by position, so their order is that of its members. The first one
// counts and then passes the call on to tlsx_freeBuffers with the finish flag as given; the other
// three count and do nothing else.
const tlsxEngineOps kFakeServer = {
    [](tlsxContext_t* ctx, fp_GlobalData* gd, bool finish) {
      ++g_calls.freed;
      tlsx_freeBuffers(ctx, gd, finish);
    },
    [](tlsxContext_t*, fp_GlobalData*) { ++g_calls.decActive; },
    [](tlsxContext_t*, fp_GlobalData*) { ++g_calls.failures; },
    [](tlsxContext_t*, fp_GlobalData*) { ++g_calls.forgotten; },
};

class TlsBase : public ::testing::Test {
 protected:
  // Tests also call this by hand, once per case, since a shutdown leaves the context with state
  // and validity 0. It renews the counters and the context's basic fields but not the queue in gd,
  // which posted() empties. The state is set before initTlsxContext and has to survive it: the
  // record case expects to find 4 afterwards.
  void SetUp() override {
    g_calls = {};
    g_scpi_printed.clear();
    tlsx_setEngineOps(XTTE_TLSS, &kFakeServer);
    ctx.engineType = XTTE_TLSS;
    ctx.state = 4;  // in the handshake
    ctx.tlsgSession = &recordEngine;
    ctx.validity = kTlsxValid;
    ctx.instance = 0x2A;
    initTlsxContext(&ctx);
  }
  // The registration is kept by engine type outside the fixture, so it is taken back here; a later
  // test in the same process would otherwise run into the fake operations.
  void TearDown() override { tlsx_setEngineOps(XTTE_TLSS, nullptr); }
  // The global data lives in a module's process.
  void run(const std::function<void()>& body) {
    // gd is built and destroyed inside the callback, so both happen in the module's process and
    // not in the fixture's destructor. A failed ASSERT in body returns from body alone, so the
    // reset still runs.
    loadmod::test::in_module([&] {
      gd = std::make_unique<fp_GlobalData>();
      body();
      gd.reset();
    });
  }

  // The one entry posted to the record engine.
  iqEntry posted() {
    EXPECT_FALSE(gd->interlayerQ.empty());
    // The entry is copied out before removeHead gives up its place. Taking it out also leaves the
    // queue empty for the next case, whose own check for a single entry depends on that.
    const iqEntry e = gd->interlayerQ.front();
    gd->interlayerQ.removeHead();
    EXPECT_TRUE(gd->interlayerQ.empty()) << "one entry only";
    EXPECT_EQ(e.dst, &recordEngine);
    EXPECT_EQ(e.src, &ctx);
    return e;
  }
  tlsgMsg_activeShutdown postedShutdown() {
    const iqEntry e = posted();
    EXPECT_EQ(e.msgCode, TLSGMSG_ACTIVE_SHUTDOWN);
    return tlsgMsg_body<tlsgMsg_activeShutdown>(e);
  }
  template <typename T>
  static iqEntry entryOf(tlsgMsgType_t type, const T& body) {
    // dst and src stay at their defaults, as tlsx_iqCallbackPreamble gets the context as its own
    // argument. The body is copied byte for byte, so T must be trivially copyable and fit into
    // iqEntry's body.
    iqEntry e;
    e.msgCode = type;
    std::memcpy(e.body, &body, sizeof body);
    return e;
  }
  std::string printed(const iqEntry& e) {
    duzaOstringstream out;
    printTlsgMsg(out, e);
    return std::string(out.view());
  }

  std::unique_ptr<fp_GlobalData> gd;
  xtteContext recordEngine;
  tlsxContext_t ctx;
};

TEST_F(TlsBase, FatalAlertsOnSsl3CarryOnlyItsDescriptions) {
  run([&] {
    // On TLS 1.0 the alert asked for is expected as it is; ssl3 is the number expected on SSL 3.0.
    // There an unknown CA (48) becomes 42, a decode error (50) becomes 47 and an internal error
    // (80) becomes 0, while 22, 70 and 100 are expected unchanged on both.
    struct Case {
      tlsAlertDesc_t asked;
      uint32_t ssl3;
    };
    const Case cases[] = {
        {TLS_ALERT_DECODE_ERROR, 47},       {TLS_ALERT_INTERNAL_ERROR, 0},         {TLS_ALERT_USER_CANCELED, 0},
        {TLS_ALERT_EXPORT_RESTRICTION, 40}, {TLS_ALERT_INSUFFICIENT_SECURITY, 40}, {TLS_ALERT_DECRYPTION_FAILED, 20},
        {TLS_ALERT_UNKNOWN_CA, 42},         {TLS_ALERT_ACCESS_DENIED, 42},         {TLS_ALERT_DECRYPT_ERROR, 40},
        {TLS_ALERT_UNEXPECTED_MESSAGE, 10}, {TLS_ALERT_HANDSHAKE_FAILURE, 40},     {TLS_ALERT_BAD_CERTIFICATE, 42},
        {TLS_ALERT_ILLEGAL_PARAMETER, 47},  {TLS_ALERT_BAD_RECORD_MAC, 20},        {TLS_ALERT_RECORD_OVERFLOW, 22},
        {TLS_ALERT_PROTOCOL_VERSION, 70},   {TLS_ALERT_CERTIFICATE_EXPIRED, 45},   {TLS_ALERT_NO_RENEGOTIATION, 100},
    };
    for (const Case& c : cases)
      for (const tlsProto_t proto : {TLS_PROTO_SSL3, TLS_PROTO_TLS1}) {
        SetUp();
        ctx.protocol = proto;
        tlsx_sendFatalAlert(&ctx, gd.get(), c.asked);
        const tlsgMsg_activeShutdown s = postedShutdown();
        const uint32_t expected = proto == TLS_PROTO_SSL3 ? c.ssl3 : uint32_t(c.asked);
        EXPECT_TRUE(s.sendAlert) << c.asked;
        EXPECT_EQ(s.alert.level, kTlsAlertFatal) << c.asked;
        EXPECT_EQ(s.alert.description, expected) << c.asked << " on " << proto;
        EXPECT_TRUE(s.sendFin);
        EXPECT_FALSE(s.sendRst);
        EXPECT_FALSE(s.discard);
        // A fatal alert ends the context at once, without waiting for the record engine to handle
        // the entry.
        EXPECT_EQ(ctx.state, 0u);
        EXPECT_EQ(ctx.validity, 0u) << "finished";
      }
  });
}

TEST_F(TlsBase, CloseRequestsOfTheRecordEngineEndWithTheMatchingAlert) {
  run([&] {
    // The code counts only for TLSG_ERR_SRP: the same SSLOBJ_HFNAUTHERR gives 20 from there and 80
    // from TLSG_ERR_VI. An unlisted code such as 99 gives 80 too.
    struct Case {
      tlsgErrorType_t type;
      uint32_t code;
      uint32_t alert;
    };
    const Case cases[] = {
        {TLSG_ERR_SRP, SSLOBJ_INVALIDRECORDTYPE, 10},
        {TLSG_ERR_SRP, SSLOBJ_SSLPROTOCOLERR, 10},
        {TLSG_ERR_SRP, SSLOBJ_INVALIDRECORDLENGTH, 22},
        {TLSG_ERR_SRP, SSLOBJ_HANDSHAKETOOBIG, 22},
        {TLSG_ERR_SRP, SSLOBJ_INVALIDVERSION, 47},
        {TLSG_ERR_SRP, SSLOBJ_INVALIDCCSALERT, 50},
        {TLSG_ERR_SRP, SSLOBJ_PARTIALRECORD, 50},
        {TLSG_ERR_SRP, SSLOBJ_PARTIALHANDSHAKE, 50},
        {TLSG_ERR_SRP, SSLOBJ_HFNPADERR, 20},
        {TLSG_ERR_SRP, SSLOBJ_HFNDECERR, 20},
        {TLSG_ERR_SRP, SSLOBJ_HFNAUTHERR, 20},
        {TLSG_ERR_SRP, SSLOBJ_MEMALLOCBUFERR, 80},
        {TLSG_ERR_SRP, SSLOBJ_EMPTY, 80},
        {TLSG_ERR_SRP, 99, 80},
        {TLSG_ERR_VI, SSLOBJ_HFNAUTHERR, 80},
        {TLSG_ERR_RESOURCE, 0, 80},
    };
    for (const Case& c : cases) {
      SetUp();
      // On TLS 1.0 the descriptions go out unmapped. On SSL 3.0 the 50 expected for a partial
      // record would arrive as 47, and the 80s as 0.
      ctx.protocol = TLS_PROTO_TLS1;
      const iqEntry request = entryOf(TLSGMSG_TX_CLOSE_RQST, tlsgMsg_txCloseRqst{c.type, c.code});
      // False tells the caller that the message was dealt with and the context has ended, so no
      // state handler may run on it. The record below gets true and goes on to its state.
      EXPECT_FALSE(tlsx_iqCallbackPreamble(&request, &ctx, gd.get()));
      const tlsgMsg_activeShutdown s = postedShutdown();
      EXPECT_EQ(s.alert.description, c.alert) << c.type << "/" << c.code;
      EXPECT_EQ(s.alert.level, kTlsAlertFatal);
    }

    // A record is the state's to handle: nothing posted, nothing ends.
    SetUp();
    const iqEntry record = entryOf(TLSGMSG_TLS_MSG_RECD, tlsgMsg_tlsMsgRecd{});
    EXPECT_TRUE(tlsx_iqCallbackPreamble(&record, &ctx, gd.get()));
    EXPECT_TRUE(gd->interlayerQ.empty());
    EXPECT_EQ(ctx.state, 4u);
  });
}

TEST_F(TlsBase, ReleasesOfTheApplicationSide) {
  run([&] {
    // The first two flags of the release decide what is posted. With the second set nothing is,
    // whatever the first says, and yet the context ends as in the other rows. With only the first
    // set, an RST replaces the alert and the FIN. The discard flag changes none of this and is
    // merely carried along.
    struct Case {
      const char* name;
      tlsgMsg_txCloseRqstFromDuza release;
      bool told;  // the record engine gets an active shutdown
      bool alert, fin, rst;
    };
    const Case cases[] = {
        {"SENDFIN", {false, false, false}, true, true, true, false},
        {"SENDFIN, discarding", {false, false, true}, true, true, true, false},
        {"no FIN", {true, false, false}, true, false, false, true},
        {"ABORT", {true, true, true}, false, false, false, false},
        {"ABORT with FIN", {false, true, false}, false, false, false, false},
    };
    for (const Case& c : cases) {
      SetUp();
      const iqEntry release = entryOf(TLSGMSG_TX_CLOSE_RQST_FROM_DUZA, c.release);
      EXPECT_FALSE(tlsx_iqCallbackPreamble(&release, &ctx, gd.get())) << c.name;
      if (c.told) {
        const tlsgMsg_activeShutdown s = postedShutdown();
        EXPECT_EQ(s.sendAlert, c.alert) << c.name;
        if (c.alert) {
          EXPECT_EQ(s.alert.level, kTlsAlertWarning) << c.name;
          EXPECT_EQ(s.alert.description, uint32_t(TLS_ALERT_CLOSE_NOTIFY)) << c.name;
        }
        EXPECT_EQ(s.sendFin, c.fin) << c.name;
        EXPECT_EQ(s.sendRst, c.rst) << c.name;
        EXPECT_EQ(s.discard, c.release.discard) << c.name;
      } else {
        EXPECT_TRUE(gd->interlayerQ.empty()) << c.name << ": the record engine aborts by itself";
      }
      EXPECT_EQ(ctx.state, 0u) << c.name;
      EXPECT_EQ(g_calls.freed, 1) << c.name;
      EXPECT_EQ(ctx.validity, 0u) << c.name;
    }
  });
}

TEST_F(TlsBase, FailureIsCountedOnlyDuringAHandshake) {
  run([&] {
    // Whether a failure counts depends on the state at the moment of the shutdown, not on which
    // side began it: states 4 and 1 count one, kTlsxAppDataState none. The active count, by
    // contrast, is expected to go down once in each row.
    struct Case {
      const char* name;
      uint32_t state;
      bool passive;
      int failures;
    };
    const Case cases[] = {
        {"active, in the handshake", 4, false, 1},
        {"active, application data", kTlsxAppDataState, false, 0},
        {"passive, in the handshake", 1, true, 1},
        {"passive, application data", kTlsxAppDataState, true, 0},
    };
    for (const Case& c : cases) {
      SetUp();
      ctx.state = c.state;
      const tlsAlert closeNotify{kTlsAlertWarning, TLS_ALERT_CLOSE_NOTIFY};
      if (c.passive) {
        tlsx_doPassiveShutdown(&ctx, gd.get(), &closeNotify, true, false);
        const iqEntry e = posted();
        ASSERT_EQ(e.msgCode, TLSGMSG_PASSIVE_SHUTDOWN) << c.name;
        const auto s = tlsgMsg_body<tlsgMsg_passiveShutdown>(e);
        EXPECT_TRUE(s.sendAlert && s.finRcvd && !s.rstRcvd) << c.name;
      } else {
        tlsx_doActiveShutdown(&ctx, gd.get(), nullptr, false, true, true, false);
        EXPECT_FALSE(postedShutdown().sendAlert) << c.name;
      }
      EXPECT_EQ(g_calls.failures, c.failures) << c.name;
      EXPECT_EQ(g_calls.decActive, 1) << c.name;
      EXPECT_EQ(ctx.state, 0u) << c.name;
    }
  });
}

TEST_F(TlsBase, AFatalAlertForgetsAValidSessionOnly) {
  run([&] {
    tlsx_sendFatalAlert(&ctx, gd.get(), TLS_ALERT_HANDSHAKE_FAILURE);
    EXPECT_EQ(g_calls.forgotten, 0);
    SetUp();
    // A fatal alert makes a session unfit for resumption, so the engine is told to forget it.
    // Without a valid one, as in the first round, the operation is not called.
    ctx.resumeInfo.valid = true;
    tlsx_sendFatalAlert(&ctx, gd.get(), TLS_ALERT_HANDSHAKE_FAILURE);
    EXPECT_EQ(g_calls.forgotten, 1);
  });
}

TEST_F(TlsBase, ReceivesAskTheRecordEngineForTheNextRecordOrTheDataPhase) {
  run([&] {
    // Asking for the next record of a first handshake carries no keys and enables neither
    // direction. Once firstHandshake is false the receive side is enabled, still without a crypto
    // context.
    ASSERT_TRUE(tlsx_sendGetNext(&ctx, gd.get()));
    auto r = tlsgMsg_body<tlsgMsg_receive_t>(posted());
    EXPECT_FALSE(r.hasCryptoCtx);
    EXPECT_FALSE(r.txEnable);
    EXPECT_FALSE(r.rxEnable) << "the first handshake";
    EXPECT_EQ(r.peHandle, 0u);
    ctx.firstHandshake = false;
    ASSERT_TRUE(tlsx_sendGetNext(&ctx, gd.get()));
    EXPECT_TRUE(tlsgMsg_body<tlsgMsg_receive_t>(posted()).rxEnable) << "a renegotiation";

    auto* bulk = static_cast<uint8_t*>(ose::arena::alloc_pages(4096));
    ctx.cryptoBuf = bulk;
    ctx.cipher = TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA;
    ctx.protocol = TLS_PROTO_TLS1;
    // Sending this hands the crypto buffer over: the context's pointer becomes null, so the
    // context cannot release it as well. As no record engine runs here, the test frees the page
    // through its own pointer.
    ASSERT_TRUE(tlsx_sendProcessData(&ctx, gd.get(), 0x123));
    r = tlsgMsg_body<tlsgMsg_receive_t>(posted());
    EXPECT_TRUE(r.hasCryptoCtx && r.txEnable && r.rxEnable);
    EXPECT_EQ(r.cryptoCtx, ose::toWord32(bulk)) << "the buffer's arena word";
    EXPECT_EQ(r.suite, TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA);
    EXPECT_EQ(r.proto, TLS_PROTO_TLS1);
    EXPECT_EQ(r.peHandle, 0x123u);
    EXPECT_EQ(ctx.cryptoBuf, nullptr) << "the record engine's now";
    ose::arena::free_pages(bulk, 4096);

    ASSERT_TRUE(tlsx_sendWarning(&ctx, gd.get(), TLS_ALERT_NO_RENEGOTIATION));
    const auto w = tlsgMsg_body<tlsgMsg_sendAlert>(posted());
    EXPECT_EQ(w.alert.level, kTlsAlertWarning);
    EXPECT_EQ(w.alert.description, 100u);
  });
}

TEST_F(TlsBase, DumpBufferPutsSixteenBytesALine) {
  run([&] {
    uint8_t bytes[20];
    // The values run from a0 to b3, so each place in the output is recognisable: sixteen bytes on
    // the first line with a wider gap after the eighth, then four, each line indented by the 2
    // passed last.
    for (uint8_t i = 0; i < 20; ++i) bytes[i] = uint8_t(0xA0 + i);
    tlsx_dumpBuffer(scpi_capture, bytes, 20, 2);
    EXPECT_EQ(g_scpi_printed,
              "\n  a0 a1 a2 a3 a4 a5 a6 a7  a8 a9 aa ab ac ad ae af "
              "\n  b0 b1 b2 b3 \n");
  });
}

TEST_F(TlsBase, PrintersNameTheMessagesAndNeverTheMasterSecret) {
  run([&] {
    struct Case {
      iqEntry entry;
      std::string text;
    };
    // Numbers in the stream's radix: hexadecimal.
    uint8_t* const buffer = reinterpret_cast<uint8_t*>(uintptr_t{0xBEEF0});
    // The texts are compared whole, including the doubled blanks where a flag is absent. Length
    // 0x40 prints as 40 and description 40 as 28. A receive shows suite and protocol only with a
    // crypto context. Code 262 belongs to none of the messages and gives an empty text.
    const Case cases[] = {
        {entryOf(TLSGMSG_TLS_MSG_RECD, tlsgMsg_tlsMsgRecd{buffer, 0x40, 20, true, true, true, false}),
         "TLSGMSG_TLS_MSG_RECD( msg_p=0xbeef0, len=40 GOR CCS FINRCV  )"},
        {entryOf(TLSGMSG_TX_CLOSE_RQST, tlsgMsg_txCloseRqst{TLSG_ERR_SRP, 8}),
         "TLSGMSG_TX_CLOSE_RQST( type=SRP error=8 )"},
        {entryOf(TLSGMSG_TX_CLOSE_RQST_FROM_DUZA, tlsgMsg_txCloseRqstFromDuza{true, true, false}),
         "TLSGMSG_TX_CLOSE_RQST_FROM_DUZA( FATAL  ABORT )"},
        {entryOf(TLSGMSG_CREATE_CNXN, 0), "TLSGMSG_CREATE_CNXN"},
        {entryOf(TLSGMSG_SEND_ALERT, tlsgMsg_sendAlert{{2, 40}}), "TLSGMSG_SEND_ALERT( ALERT=2:28 )"},
        {entryOf(TLSGMSG_RECEIVE, tlsgMsg_receive_t{0x1F, 0xAB, 0xBEEF0, TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA,
                                                    TLS_PROTO_TLS1, true, true, true}),
         "TLSGMSG_RECEIVE( sessId=0x1f peHandle=0xab TXENABLE RXENABLE cryptoCtx=0xbeef0 suite=0x2f proto=0x301 )"},
        {entryOf(TLSGMSG_RECEIVE, tlsgMsg_receive_t{0, 0, 0, TLS_CIPHERS_UNKNOWN, TLS_PROTO_NONE, false, false, true}),
         "TLSGMSG_RECEIVE( sessId=0x0 peHandle=0x0 RXENABLE  )"},
        {entryOf(TLSGMSG_ACTIVE_SHUTDOWN, tlsgMsg_activeShutdown{{1, 0}, true, true, false, false}),
         "TLSGMSG_ACTIVE_SHUTDOWN( ALERT=1:0 FIN )"},
        {entryOf(TLSGMSG_PASSIVE_SHUTDOWN, tlsgMsg_passiveShutdown{{1, 0}, false, false, true}),
         "TLSGMSG_PASSIVE_SHUTDOWN(  RSTRCV )"},
        {entryOf(TLSGMSG_SESSION_CMD, tlsgMsg_sessionCmd{true, false, true, true, false, true}),
         "TLSGMSG_SESSION_CMD( FIN RLS ADEC DISCARD-RX-DATA )"},
        {entryOf(tlsgMsgType_t(262), 0), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(printed(c.entry), c.text) << c.entry.msgCode;

    EXPECT_STREQ(tlsgErrorText(TLSG_HARDWARE_FAILURE), "TLSG_HARDWARE_FAILURE");
    EXPECT_STREQ(tlsgErrorTypeText(TLSG_ERR_RESOURCE), "RESOURCE");
    EXPECT_STREQ(tlsgErrorTypeText(5), "UNKNOWN SOURCE");
    EXPECT_STREQ(boolToString(false), "false");

    ctx.resumeInfo.valid = true;
    ctx.resumeInfo.cipher = 47;
    ctx.resumeInfo.sessIdLength = 2;
    ctx.resumeInfo.sessId[0] = 0x5A;
    ctx.resumeInfo.sessId[1] = 0x5B;
    // One rare value in every byte makes the secret recognisable in the dump, whichever part of it
    // were printed.
    for (uint8_t& b : ctx.resumeInfo.encMs) b = 0xE7;
    ctx.protocol = TLS_PROTO_TLS1;
    dumpTlsxContextDesc(&ctx, scpi_capture);
    EXPECT_NE(g_scpi_printed.find(" protocol: 769\n"), std::string::npos) << g_scpi_printed;
    EXPECT_NE(g_scpi_printed.find(" valid resumeInfo:\n  cipher: 47\n  sessId:\n   5a 5b \n  encMs: (scrubbed)\n"),
              std::string::npos)
        << g_scpi_printed;
    EXPECT_NE(g_scpi_printed.find(" clientRand:\n  00 00"), std::string::npos) << g_scpi_printed;
    // Two of the secret's bytes in a row, in any of the ways bytes print (a
    // single "e7" may well stand in the session's address).
    for (const char* secret : {"e7 e7", "e7e7", "E7 E7", "E7E7"})
      EXPECT_EQ(g_scpi_printed.find(secret), std::string::npos) << "the master secret printed: " << g_scpi_printed;

    // The capture appends, so it is emptied to let the search see the second dump alone.
    g_scpi_printed.clear();
    ctx.resumeInfo.valid = false;
    dumpTlsxContextDesc(&ctx, scpi_capture);
    EXPECT_NE(g_scpi_printed.find(" invalid resumeInfo\n"), std::string::npos) << g_scpi_printed;
  });
}

}  // namespace
}  // namespace duza::test
