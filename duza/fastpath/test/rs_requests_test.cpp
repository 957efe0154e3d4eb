// The subscriber manager's real-service requests as the fast path works
// them: the server's fields and SSL block, its TCB template shared, changed
// or asked of the control point, and its deactivation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "duza/fastpath/fp_main.h"
#include "duza/fastpath/scpifulcrum.h"
#include "duza/fastpath/scpirs.h"
#include "duza/fastpath/xtte_engines.h"
#include "duza/mgmt/osm_events_seen.h"
#include "ose/bytes.h"
#include "request_world.h"

namespace duza {
namespace {

using namespace test;
using Lines = std::vector<std::string>;

// A server with a template of its own (id `templateId`, key 0x51).
void configured(fp_GlobalData* gd, uint32_t rsId, uint32_t templateId) {
  // Writing the tables directly spares the test a grant: later configures of this server need no
  // TLV 25.
  ASSERT_TRUE(gd->tables.allocateRSEntry(rsId));
  osmTcbTemplateParams_t params{};
  ose::put32(params.bytes, 0, 0x51);
  gd->tables.getRS(rsId)->tcbTemplate = gd->tables.allocateTcbTemplateEntry(templateId, 40, false, params);
}

// TLV 35: `type`, the certificate, the public key.
std::vector<uint8_t> key_and_cert(uint32_t type, const std::string& cert, const std::string& key) {
  // The lengths come first but the certificate's bytes precede the key's, and four zero bytes end
  // the value. "CERTAAAA" with a 48-byte key makes 16 + 8 + 48 + 4 = 76 bytes.
  std::vector<uint8_t> v = be({0, uint32_t(key.size()), type, uint32_t(cert.size())});
  v.insert(v.end(), cert.begin(), cert.end());
  v.insert(v.end(), key.begin(), key.end());
  v.resize(v.size() + 4, 0);
  return v;
}

// The server must exist; null means that it has no SSL block. Tests ask again after each request,
// since a configure can drop the block.
const scpitable_RsSslBlock* ssl_of(RequestWorld& w, uint32_t rsId) { return w.gd->tables.getRS(rsId)->sslBlock; }

// The configures build on each other: each starts from the block that the one before left, and the
// generation goes 1, 1, 2, 3.
TEST(FpRsConfigure, TheCertificateAndKeyChangeOnlyWhenTheyDiffer) {
  in_request_world(true, [](RequestWorld& w) {
    configured(w.gd, 5, 12);
    const std::string key(48, 'k');
    request(w, 0x190b, "new",
            {{22, be({5})}, {35, key_and_cert(1, "CERTAAAA", key)}, {34, {1, 0, 1, 0, 0, 0, 1, 0xF7}}});
    ASSERT_NE(ssl_of(w, 5), nullptr);
    EXPECT_EQ(w.gd->tables.getRS(5)->certGeneration, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ssl_of(w, 5)->certChain), ssl_of(w, 5)->certChainLength),
              "CERTAAAA");
    EXPECT_EQ(ssl_of(w, 5)->certType, 1) << "literal";
    EXPECT_EQ(ssl_of(w, 5)->publicKeyLength, 48);
    EXPECT_EQ(ssl_of(w, 5)->renegSupported, 1);
    EXPECT_EQ(ssl_of(w, 5)->resumeSupported, 1);
    EXPECT_EQ(w.gd->tables.getRS(5)->dlePeHandle, 0x10000005u);
    // The low byte 0xF7 goes to bit 12, above the server's id: 0x1B000000 + 0xF7000 + 5.
    EXPECT_EQ(w.gd->tables.getRS(5)->srpPeHandle, 0x1B0F7005u) << "statistics group 0x1F7, low 8 bits";

    // These values are planted so that the next two configures can be told apart: an equal
    // certificate must keep them and a different one must reset them.
    w.gd->tables.getRS(5)->sslBlock->cachedSessionValid = 1;
    w.gd->tables.getRS(5)->sslBlock->certVerifyState = 7;
    const uint8_t* buffer = ssl_of(w, 5)->certChain;
    request(w, 0x190b, "same", {{22, be({5})}, {35, key_and_cert(1, "CERTAAAA", key)}});
    EXPECT_EQ(w.gd->tables.getRS(5)->certGeneration, 1u) << "unchanged";
    EXPECT_EQ(ssl_of(w, 5)->cachedSessionValid, 1);
    EXPECT_EQ(ssl_of(w, 5)->certVerifyState, 7u);

    request(w, 0x190b, "other", {{22, be({5})}, {35, key_and_cert(1, "CERTBBBB", key)}});
    EXPECT_EQ(w.gd->tables.getRS(5)->certGeneration, 2u);
    EXPECT_EQ(ssl_of(w, 5)->certChain, buffer) << "equal length: the buffer reused";
    EXPECT_EQ(ssl_of(w, 5)->certChain[4], 'B');
    EXPECT_EQ(ssl_of(w, 5)->cachedSessionValid, 0);
    EXPECT_EQ(ssl_of(w, 5)->certVerifyState, 0u);

    // The certificate and key bytes are the same as before, so the type alone has to raise the
    // generation.
    request(w, 0x190b, "ca", {{22, be({5})}, {35, key_and_cert(0, "CERTBBBB", key)}});
    EXPECT_EQ(w.gd->tables.getRS(5)->certGeneration, 3u) << "the type changed";
    EXPECT_EQ(ssl_of(w, 5)->certType, 0);
    EXPECT_EQ(ssl_of(w, 5)->publicKeyLength, 0) << "no key for a CA certificate";

    // TLV 34 brings statistics group 9 this time, so an unchanged handle shows that it was not
    // rebuilt from the request.
    request(w, 0x190b, "off",
            {{22, be({5})}, {35, std::vector<uint8_t>(20, 0)}, {31, be({0x03000301})}, {34, {0, 0, 0, 0, 0, 0, 0, 9}}});
    EXPECT_EQ(ssl_of(w, 5), nullptr) << "20 zero bytes: no SSL to the server";
    EXPECT_EQ(w.gd->tables.getRS(5)->srpPeHandle, 0x1B0F7005u) << "kept";
    EXPECT_EQ(answers(w, 0x190b), (Answers{{"new", 0}, {"same", 0}, {"other", 0}, {"ca", 0}, {"off", 0}}));
  });
}

TEST(FpRsConfigure, PublicKeyLengthsOfALiteralCertificate) {
  // The accepted lengths are multiples of 16 from 48 to 512. 100 lies in that range but is no
  // multiple, while 528 is one (33 times 16) and fails by its size.
  const std::pair<uint32_t, bool> cases[] = {{48, true},  {496, true},  {512, true}, {0, false},
                                             {47, false}, {100, false}, {528, false}};
  for (auto [length, ok] : cases) {
    SCOPED_TRACE(length);
    // A refused length ends the step with a fatal error, so every case gets a world of its own.
    in_request_world(false, [&](RequestWorld& w) {
      configured(w.gd, 5, 12);
      RequestWorld* world = &w;
      const std::string text = fatal_text([world, length = length] {
        request(*world, 0x190b, "op", {{22, be({5})}, {35, key_and_cert(1, "C", std::string(length, 'k'))}});
      });
      // The step ran in another process but on the same tables, so an accepted key can be read
      // here.
      if (ok) {
        EXPECT_EQ(text, "");
        EXPECT_EQ(ssl_of(w, 5)->publicKeyLength, length);
        EXPECT_EQ(answers(w, 0x190b), (Answers{{"op", 0}}));
      } else {
        EXPECT_EQ(text, "bad public key length: " + std::to_string(length) + "\n");
        EXPECT_TRUE(answers(w, 0x190b).empty());
      }
    });
  }
}

TEST(FpRsConfigure, AKeyAndCertificatePastTheirTlvAreTakenAsMissing) {
  in_request_world(false, [](RequestWorld& w) {
    configured(w.gd, 5, 12);
    std::vector<uint8_t> v = key_and_cert(1, "CERT", std::string(48, 'k'));
    // Byte 12 is the certificate's length. The header, 40 bytes of certificate and 48 of key would
    // need 104 bytes, but the value has 72.
    ose::put32(v.data(), 12, 40);  // the certificate would run past the TLV
    request(w, 0x190b, "op", {{22, be({5})}, {35, v}});
    // The request still succeeds: only the key and certificate are ignored, with a warning.
    EXPECT_EQ(answers(w, 0x190b), (Answers{{"op", 0}}));
    EXPECT_EQ(ssl_of(w, 5), nullptr);
    EXPECT_NE(w.printed().find("%Warning: RS key and certificate longer than their TLV"), std::string::npos);
  });
}

TEST(FpRsConfigure, TheFieldsAndTheServersKeysInTheSelectionTables) {
  in_request_world(false, [](RequestWorld& w) {
    configured(w.gd, 5, 12);
    ASSERT_TRUE(w.gd->tables.allocateSGEntry(2));
    ASSERT_TRUE(w.gd->tables.allocateSGEntry(3));
    // The two weights add up to 0xFFFF, the default weight space. Server 5 is in group 2 only,
    // which lets group 3 show that its keys don't go elsewhere.
    weight_table(w.gd, 2, {{4, 0x8000}, {5, 0x7FFF}});
    weight_table(w.gd, 3, {{4, 0xFFFF}});
    request(w, 0x190b, "op",
            {{22, be({5})},
             {23, be({0x0A000001, 0x1F900000, 7})},
             {48, be({77})},
             {63, be({88})},
             {60, be({0xFF00})},
             {56, be({3})},
             {55, be({40})},
             {77, {1}},
             {44, be({0x99})}});
    const scpitable_RealServiceEntry* rs = w.gd->tables.getRS(5);
    EXPECT_EQ(rs->ipAddress, 0x0A000001u);
    // The port is the upper half of the second word of TLV 23: 0x1F900000 gives 0x1F90, which is
    // 8080.
    EXPECT_EQ(rs->port, 0x1F90);
    EXPECT_EQ(rs->realm, 7u);
    EXPECT_EQ(rs->smcKey, 77u);
    EXPECT_EQ(rs->persistNameKey, 88u);
    EXPECT_EQ(rs->catMask, 0xFF00u);
    EXPECT_EQ(rs->proxyIpPool, 3u);
    EXPECT_EQ(rs->ilShcFailureRateThreshold, 40u);
    EXPECT_EQ(rs->quiescing, 1);
    EXPECT_EQ(rs->npHandle, 0x99u);
    EXPECT_TRUE(w.gd->fulcrum.verifyHash(2, 77, 5, RS_HASH_COOKIE));
    EXPECT_TRUE(w.gd->fulcrum.verifyHash(2, 88, 5, RS_HASH_MATCH));
    EXPECT_FALSE(w.gd->fulcrum.verifyHash(3, 77, 5, RS_HASH_COOKIE)) << "only in the groups that hold the server";
    request(w, 0x190b, "again", {{22, be({5})}, {48, be({78})}, {63, be({0})}});
    EXPECT_TRUE(w.gd->fulcrum.verifyHash(2, 78, 5, RS_HASH_COOKIE));
    EXPECT_TRUE(w.gd->fulcrum.verifyHash(2, 77, 5, RS_HASH_COOKIE)) << "the old cookie key stays";
    EXPECT_FALSE(w.gd->fulcrum.verifyHash(2, 88, 5, RS_HASH_MATCH)) << "a persist name key 0 removes the old one";
    EXPECT_EQ(answers(w, 0x190b), (Answers{{"op", 0}, {"again", 0}}));
  });
}

TEST(FpRsConfigure, MalformedConfiguresAnswer4) {
  struct Case {
    const char* name;
    std::vector<Tlv> tlvs;
    bool created;
  };
  // Server ids end at 1024, so 1025 is the first one refused.
  const Case cases[] = {
      {"no rsId", {{23, be({1, 2, 3})}}, false},
      {"an rsId beyond the table", {{22, be({1025})}}, false},
      {"a new server without TLV 25", {{22, be({6})}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_request_world(false, [&](RequestWorld& w) {
      request(w, 0x190b, "op", c.tlvs);
      EXPECT_EQ(answers(w, 0x190b), (Answers{{"op", 4}}));
      // The third case also answers 4 but leaves its new entry in the table; the other two never
      // reach the point of making one.
      EXPECT_EQ(w.gd->tables.getRS(6) != nullptr, c.created);
      EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_RS].state, SCPIRS_IDLE);
      // Without the pause an empty list would prove nothing, as a signal could still be on its
      // way.
      ose::delay(1);
      EXPECT_TRUE(w.c14m->received.empty());
    });
  }
}

// The pooled-connection table bound to the fast path, at 33 ticks a
// microsecond, so its idle limit shows the timer set.
void bind_pcm(RequestWorld& w) {
  w.gd->ticksPerUsec = 33;
  w.gd->pcm.initialize(w.gd);
}
// The limit is in ticks: 31000 ms are 31000 * 1000 * 33 = 1,023,000,000.
uint64_t idle_limit(uint64_t ms) { return ms * 1000 * 33; }

// The control point's signals so far, taken.
std::vector<std::vector<uint8_t>> to_c14m(RequestWorld& w) {
  ose::delay(1);
  // The list is copied and then emptied, so each call shows only the signals since the last one.
  // Some tests call it just to discard them.
  std::vector<std::vector<uint8_t>> all = w.c14m->received;
  w.c14m->received.clear();
  return all;
}
using Signals = std::vector<std::vector<uint8_t>>;

// Follows one template from the request to the control point, through the grant and the writes, to
// its return when the second of two servers is deconfigured.
TEST(FpRsTemplates, EqualRecordsShareOneTemplateTheLastUserGivesItBack) {
  in_request_world(false, [](RequestWorld& w) {
    bind_pcm(w);
    request(w, 0x190b, "first", {{22, be({1})}, {25, tcb_params(0xAA, 2)}});
    EXPECT_EQ(to_c14m(w), (Signals{be({0x807, 1, 2, 3, 0xAA})})) << "real-service side, VI 3";
    EXPECT_EQ(w.gd->tables.getRS(1)->state, 3u) << "configuring, from INACTIVE";
    // The grant must come before any command is served, because the template's writes start with
    // it.
    grant(w, 0, 0x21, 41, 0xAA, 2);
    EXPECT_EQ(serve_commands(w), std::vector<uint32_t>(10, 17)) << "the template's word pairs";
    // Served commands stay in the list, so it is cleared here to let the next request prove that
    // it writes nothing.
    w.vi->commands.clear();
    EXPECT_EQ(answers(w, 0x190b), (Answers{{"first", 0}}));
    EXPECT_EQ(w.gd->tables.getRS(1)->state, INACTIVE);
    EXPECT_EQ(w.gd->tables.getRS(1)->tcbStatOffset, 2);
    // The 9 that tcb_params puts in rxTimerLong by default gives 31 seconds.
    EXPECT_EQ(w.gd->pcm.idleLimit(), idle_limit(31000)) << "at the grant";

    // The statistics offset differs, 5 against 2, yet the template is shared: the offset is kept
    // with the server and does not count in the comparison.
    request(w, 0x190b, "second", {{22, be({2})}, {25, tcb_params(0xAA, 5)}});
    EXPECT_EQ(answers(w, 0x190b), (Answers{{"second", 0}})) << "no write: the template is in the engines";
    EXPECT_TRUE(to_c14m(w).empty());
    EXPECT_TRUE(w.vi->commands.empty());
    ASSERT_EQ(w.gd->tables.getRS(2)->tcbTemplate, w.gd->tables.getRS(1)->tcbTemplate);
    EXPECT_EQ(w.gd->tables.getRS(1)->tcbTemplate->inUseCount, 2u);

    // This takes the use count from 2 to 1. Only the next deconfigure brings it to 0 and sends
    // 0x808 with template id 0x21 and VI 3.
    request(w, 0x190c, "one", {{22, be({1})}});
    EXPECT_TRUE(to_c14m(w).empty()) << "still used";
    request(w, 0x190c, "other", {{22, be({2})}});
    EXPECT_EQ(to_c14m(w), (Signals{be({0x808, 1, 2, 0x21, 3})}));
    EXPECT_EQ(answers(w, 0x190c), (Answers{{"one", 0}, {"other", 0}}));
    EXPECT_EQ(w.gd->pcm.idleLimit(), idle_limit(1000)) << "without real-service templates";
  });
}

TEST(FpRsTemplates, AChangedRecordAsksANewTemplateUnlessTheServerUsesItsOwnAlone) {
  in_request_world(false, [](RequestWorld& w) {
    for (uint32_t id : {1u, 2u}) {
      request(w, 0x190b, "cfg", {{22, be({id})}, {25, tcb_params(0xAA, 2)}});
      // Only the first server needs a grant and the writes; the second finds the equal template
      // already there.
      if (id == 1) {
        grant(w, 0, 0x21, 41, 0xAA, 2);
        serve_commands(w);
      }
    }
    to_c14m(w);
    answers(w, 0x190b);
    scpitable_TcbTemplateEntry* shared = w.gd->tables.getRS(1)->tcbTemplate;
    w.vi->commands.clear();

    // rxTimerLong changes from 9 to 10 while server 2 still uses the template. Changing it in
    // place would alter server 2 as well, so a new one is requested under the same key.
    request(w, 0x190b, "shared", {{22, be({1})}, {25, tcb_params(0xAA, 2, 10)}});
    EXPECT_EQ(to_c14m(w), (Signals{be({0x807, 1, 2, 3, 0xAA})}));
    EXPECT_EQ(shared->inUseCount, 1u) << "one user less";
    EXPECT_EQ(w.gd->tables.getRS(2)->tcbTemplate, shared);
    grant(w, 0, 0x22, 42, 0xAA, 2);
    serve_commands(w);
    EXPECT_EQ(answers(w, 0x190b), (Answers{{"shared", 0}}));
    w.vi->commands.clear();

    bind_pcm(w);
    // Server 2 is now the only user of the shared template, so the change needs no signal to the
    // control point.
    request(w, 0x190b, "alone", {{22, be({2})}, {25, tcb_params(0xAA, 2, 11)}});
    EXPECT_TRUE(to_c14m(w).empty()) << "changed in place";
    EXPECT_EQ(w.gd->tables.getRS(2)->tcbTemplate, shared);
    EXPECT_EQ(shared->params.rxTimerLong, 11);
    EXPECT_EQ(serve_commands(w), std::vector<uint32_t>(10, 17)) << "and written again";
    // Server 1's template has 10 and the shared one now 11. The lower value decides, giving 63
    // seconds.
    EXPECT_EQ(w.gd->pcm.idleLimit(), idle_limit(63000)) << "the shortest: rxTimerLong 10";
    EXPECT_EQ(answers(w, 0x190b), (Answers{{"alone", 0}}));
  });
}

TEST(FpRsTemplates, ARefusedGrantAnswers3AndAStaleOneIsOnlyGivenBack) {
  in_request_world(false, [](RequestWorld& w) {
    ASSERT_TRUE(w.gd->tables.allocateSGEntry(2));
    weight_table(w.gd, 2, {{1, 0xFFFF}});
    // The cookie key enters group 2's selection table before the grant has come, so a refusal has
    // to take it out again.
    request(w, 0x190b, "refused", {{22, be({1})}, {48, be({77})}, {25, tcb_params(0xAA, 2)}});
    to_c14m(w);
    ASSERT_TRUE(w.gd->fulcrum.verifyHash(2, 77, 1, RS_HASH_COOKIE));
    // A nonzero status is a refusal. The half-made server is removed, so the same id can be
    // configured afresh.
    grant(w, 5, 0, 0, 0, 2);
    EXPECT_EQ(answers(w, 0x190b), (Answers{{"refused", 3}}));
    EXPECT_EQ(w.gd->tables.getRS(1), nullptr);
    EXPECT_FALSE(w.gd->fulcrum.verifyHash(2, 77, 1, RS_HASH_COOKIE)) << "its keys leave the selection tables";
    EXPECT_TRUE(to_c14m(w).empty());

    // No request is waiting, so the granted template goes straight back. The refused grant after
    // it carries no template, and nothing is sent for it.
    grant(w, 0, 0x33, 40, 0xAA, 2);
    EXPECT_EQ(to_c14m(w), (Signals{be({0x808, 1, 2, 0x33, 3})})) << "nobody waits for it";
    grant(w, 4, 0x34, 40, 0xAA, 2);
    EXPECT_TRUE(to_c14m(w).empty());
    EXPECT_TRUE(answers(w, 0x190b).empty());
  });
}

TEST(FpRsTemplates, AConfiguringServerReturnsToItsStateAtTheAnswer) {
  in_request_world(false, [](RequestWorld& w) {
    request(w, 0x190b, "default key", {{22, be({1})}, {25, tcb_params(0xAA, 2)}});
    // The request asked for key 0xAA, which the warning prints in decimal as 170. The grant under
    // another key is used all the same.
    grant(w, 0, 0x21, 41, 0x1, 2);  // the default key
    serve_commands(w);
    EXPECT_NE(w.printed().find("%Warning: RS TCB Template allocated from default template key instead of key=170\n"),
              std::string::npos);
    // Setting the state directly avoids a state request and its event.
    w.gd->tables.getRS(1)->state = ACTIVE;
    w.vi->commands.clear();
    request(w, 0x190b, "active", {{22, be({1})}, {25, tcb_params(0xAA, 2, 12)}});
    EXPECT_EQ(w.gd->tables.getRS(1)->state, 4u) << "configuring, from ACTIVE";
    // 49 is the return of command 17. It completes one of the ten writes, so the context is still
    // writing and the server not yet back in ACTIVE.
    answer_last(w, 49);
    EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_RS].state, SCPIRS_WRITING_TEMPLATE);
    serve_commands(w);
    EXPECT_EQ(w.gd->tables.getRS(1)->state, ACTIVE);
    EXPECT_EQ(answers(w, 0x190b), (Answers{{"default key", 0}, {"active", 0}}));
  });
}

// Bits 21 to 27 of the first word hold 0x0a in both forms, so the VI's return has code 0x2a. The
// forms differ only in the last digit, 3 to start and 2 to stop.
std::vector<uint8_t> glob(uint32_t rsId, bool start) {
  return be({start ? 0x31400003u : 0x31400002u, 0, 0, rsId, 0xFFF});
}

// Server 1 is already inactive and server 2 active, so the first request has nothing to wait for
// and the second is spared the wait by TLV 54.
TEST(FpRsState, DeactivationsAtOnceOrAfterTheSessionsAreReleased) {
  in_request_world(true, [](RequestWorld& w) {
    for (uint32_t id : {1u, 2u}) configured(w.gd, id, 10 + id);
    w.gd->tables.getRS(2)->state = ACTIVE;
    for (uint32_t id : {1u, 2u}) pcm_mark(w.gd, 1, 1, id);
    request(w, 0x190d, "inactive", {{22, be({1})}, {9, be({1})}});
    request(w, 0x190d, "skip", {{22, be({2})}, {9, be({1})}, {54, {}}});
    EXPECT_EQ(answers(w, 0x190d), (Answers{{"inactive", 0}, {"skip", 0}}));
    EXPECT_EQ(w.gd->tables.getRS(2)->state, INACTIVE);
    EXPECT_TRUE(w.vi->commands.empty());
    EXPECT_FALSE(pcm_cleared(w.gd, 1, 1, 1)) << "no pooled connection dropped";
    EXPECT_FALSE(pcm_cleared(w.gd, 1, 1, 2));

    // Made active again, this time without TLV 54, so the deactivation has to wait for its
    // sessions.
    w.gd->tables.getRS(2)->state = ACTIVE;
    request(w, 0x190d, "down", {{22, be({2})}, {9, be({1})}});
    EXPECT_TRUE(pcm_cleared(w.gd, 1, 1, 2)) << "the server's pooled connections dropped";
    EXPECT_FALSE(pcm_cleared(w.gd, 1, 1, 1));
    // The context is busy with server 2, so this request is held back and adds no command to the
    // list.
    request(w, 0x190c, "during", {{22, be({1})}});
    ASSERT_EQ(w.vi->commands.size(), 1u);
    EXPECT_EQ(w.vi->commands.back().msg, glob(2, true)) << "key rsId, mask 0xfff";
    answer_last(w, 0x2a, 0, 0);  // sessions remain
    // The first drop has overwritten the mark, so the node is marked anew to make a second drop
    // visible.
    pcm_mark(w.gd, 1, 1, 2);
    // One tick is enough to expire the wait; the stop form of the same command follows.
    fp_tickQuiesceWatchdogTimer(w.gd);
    ASSERT_EQ(w.vi->commands.size(), 2u);
    EXPECT_EQ(w.vi->commands.back().msg, glob(2, false));
    EXPECT_TRUE(pcm_cleared(w.gd, 1, 1, 2)) << "dropped again at the expiry";
    EXPECT_TRUE(answers(w, 0x190d).empty());
    // The 1 in the low bits reports the sessions as released, where the 0 before left the request
    // waiting.
    answer_last(w, 0x2a, 0, 1);
    EXPECT_EQ(w.gd->tables.getRS(2)->state, INACTIVE);
    EXPECT_EQ(answers(w, 0x190d), (Answers{{"down", 0}}));
    EXPECT_NE(w.gd->tables.getRS(1), nullptr) << "the deconfigure waited";
    // The end of the deactivation sent the held request back to this process's queue, and it is
    // worked only when handed on here.
    ASSERT_TRUE(hand_on_waiting(w, 0x190c));
    EXPECT_EQ(answers(w, 0x190c), (Answers{{"during", 0}}));
    EXPECT_EQ(w.gd->tables.getRS(1), nullptr);
  });
}

TEST(FpRsState, AllOfNoneAnswers0AndActivateAllGoesInRsIdOrder) {
  in_request_world(true, [](RequestWorld& w) {
    // TLV 8 stands in place of an rsId and means every server; with an empty table that is no
    // error.
    request(w, 0x190d, "none", {{8, {}}, {9, be({0})}});
    EXPECT_EQ(answers(w, 0x190d), (Answers{{"none", 0}}));
    request(w, 0x190c, "none", {{8, {}}});
    EXPECT_EQ(answers(w, 0x190c), (Answers{{"none", 0}}));
    // The servers are made out of order and include the highest id, 1024, so that creation order
    // can't pass for id order.
    for (uint32_t id : {900u, 3u, 1024u}) configured(w.gd, id, id);
    request(w, 0x190d, "all", {{8, {}}, {9, be({0})}});
    EXPECT_EQ(answers(w, 0x190d), (Answers{{"all", 0}}));
    EXPECT_EQ(event_texts(3),
              (Lines{"real service id=3 state=Up", "real service id=900 state=Up", "real service id=1024 state=Up"}));
    // The two errors stay apart: 4 for a state or request that makes no sense, 2 for a server that
    // does not exist.
    request(w, 0x190d, "bad", {{22, be({3})}, {9, be({7})}});
    request(w, 0x190d, "missing", {{22, be({4})}, {9, be({1})}});
    EXPECT_EQ(answers(w, 0x190d), (Answers{{"bad", 4}, {"missing", 2}}));
    request(w, 0x190c, "missing", {{22, be({4})}});
    request(w, 0x190c, "neither", {});
    EXPECT_EQ(answers(w, 0x190c), (Answers{{"missing", 2}, {"neither", 4}}));
  });
}

TEST(FpRsState, WithTheDebugBitTheHandlersPrintTheServerTheyChange) {
  in_request_world(false, [](RequestWorld& w) {
    configured(w.gd, 5, 12);
    w.gd->debugBits = 0x80;
    request(w, 0x190b, "cfg", {{22, be({5})}});
    request(w, 0x190d, "up", {{22, be({5})}, {9, be({0})}});
    request(w, 0x190c, "gone", {{22, be({5})}});
    // Read once after all three requests, so the count of 3 is one table entry from each handler.
    const std::string printed = w.printed();
    const size_t headers = count_of(printed, "--== Real Service Table Entry (0005) ==--");
    EXPECT_EQ(headers, 3u) << printed;
  });
}

TEST(FpRsTemplates, AGrantTooShortForItsFieldsIsDropped) {
  in_request_world(false, [](RequestWorld& w) {
    request(w, 0x190b, "op", {{22, be({1})}, {25, tcb_params(0xAA, 2)}});
    to_c14m(w);
    // A full grant has 28 bytes with the key in the last four. This one ends before the key,
    // though its side field is filled.
    ose::SIGNAL* sig = ose::alloc(24, 0x835);
    ose::put32(sig, 12, 2);
    scpirs_processC14VIAllocTCBResponseSignal(&sig, w.gd);
    // The handler drops the grant without taking the signal over, so it is freed here.
    ose::free_buf(&sig);
    EXPECT_NE(w.printed().find("%Warning: TCB template answer too short: dropped\n"), std::string::npos);
    EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_RS].state, SCPIRS_NEW_AWAITING_TEMPLATE) << "still waiting";
    // The complete grant that follows finishes the same request, so the short one did not disturb
    // the waiting context.
    grant(w, 0, 0x21, 41, 0xAA, 2);
    serve_commands(w);
    EXPECT_EQ(answers(w, 0x190b), (Answers{{"op", 0}}));
  });
}

}  // namespace
}  // namespace duza
