// The subscriber manager's virtual-service requests as the fast path works
// them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_main.h"
#include "duza/fastpath/scpisup.h"
#include "duza/fastpath/scpivs.h"
#include "duza/fastpath/scpiframe.h"
#include "duza/fastpath/scpivs_requests.h"
#include "duza/fastpath/tls_record.h"
#include "duza/fastpath/testing/peer_double.h"
#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/osm_events_seen.h"
#include "duza/mgmt/scpitlv.h"
#include "duza/system/testing/c14_double.h"
#include "fp_run_failing.h"
#include "hw/api/c14sys.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "request_world.h"
#include "runtime_fixture.h"

namespace duza {
namespace {

using namespace loadmod::test;
using namespace test;

// A configured service with a template of id `templateId`.
void configure(fp_GlobalData* gd, uint32_t vsID, uint32_t templateId) {
  // Fills the tables directly, with no request and no signal to a peer, so a test starts with
  // empty records of what was sent. The assertion leaves this helper alone, not the calling test.
  ASSERT_TRUE(gd->tables.allocateVSEntry(vsID));
  osmTcbTemplateParams_t params{};
  // The template sits in session 40 whatever its id, which is why the valid-bit commands expected
  // further down name session 40.
  gd->tables.getVS(vsID)->tcbTemplate = gd->tables.allocateTcbTemplateEntry(templateId, 40, true, params);
}

TEST(FpVsState, DeconfigureAnswersByWhatTheRequestNames) {
  struct Case {
    const char* name;
    std::vector<Tlv> tlvs;
    uint32_t status;
  };
  // Status 2 is for a well-formed vsID whose slot is empty, 4 for a request that names nothing
  // usable. The highest vsID is 1024, so 1025 counts as malformed, as does a value of 2 bytes
  // where 4 are needed.
  const Case cases[] = {
      {"an empty slot", {{2, be({3})}}, 2},
      {"a vsID beyond the table", {{2, be({1025})}}, 4},
      {"neither one nor all", {}, 4},
      {"a vsID too short is missing", {{2, {0, 7}}}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_request_world(true, [&](RequestWorld& w) {
      configure(w.gd, 7, 12);
      request(w, 0x1903, "op", c.tlvs);
      EXPECT_EQ(answers(w, 0x1903), (Answers{{"op", c.status}}));
      EXPECT_NE(w.gd->tables.getVS(7), nullptr) << "the other service stays";
      EXPECT_TRUE(w.c14m->received.empty());
      // State 0 means the context is free again. A refusal that left it busy would keep later
      // requests waiting.
      EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_VS].state, 0u);
    });
  }
}

TEST(FpVsState, DeconfigureRemovesTheServiceAndGivesItsTemplateBack) {
  for (bool dle : {true, false}) {
    SCOPED_TRACE(dle ? "with the DLE, without TLV 41" : "without the DLE, with TLV 41");
    in_request_world(dle, [&](RequestWorld& w) {
      configure(w.gd, 7, 12);
      // Set by hand because the helper fills in no type; without it the check for 0 below would
      // prove nothing.
      w.gd->vsAppType[7] = APPSVC_HTTP;
      std::vector<Tlv> tlvs = {{2, be({7})}};
      // An invalidation needs both the DLE and an old block named in TLV 41. Each run lacks one of
      // the two, so neither may send a write.
      if (!dle) tlvs.push_back({41, be({0x2000, 0})});
      request(w, 0x1903, "op", tlvs);
      EXPECT_EQ(answers(w, 0x1903), (Answers{{"op", 0}}));
      EXPECT_EQ(w.gd->tables.getVS(7), nullptr);
      EXPECT_EQ(w.gd->vsAppType[7], 0u) << "the type goes with the service";
      EXPECT_TRUE(w.vi->commands.empty()) << "no invalidation";
      ASSERT_EQ(w.c14m->received.size(), 1u);
      EXPECT_EQ(w.c14m->received[0], be({0x808, 1, 1, 12, 3})) << "template 12 of VI 3, virtual-service side";
      const test::SeenOsmEvent seen = test::next_event();
      EXPECT_EQ(seen.id, duza_fp_vs_config.id);
      EXPECT_EQ(seen.text, "deconfig request for virtual service id=7");
    });
  }
}

TEST(FpVsState, WithTheDleTheOldBlockIsInvalidatedBeforeTheRelease) {
  in_request_world(true, [](RequestWorld& w) {
    // Gives the subscriber its range of DLE memory, from 0 with 0x10000 bytes, in which the old
    // block at 0x2000 lies.
    w.gd->ope.setDleMemSubscr(0, 0x10000);
    configure(w.gd, 7, 12);
    configure(w.gd, 8, 13);
    // Both requests are sent before any command is answered. The first holds the context while its
    // write is under way, so the second has to queue and may not touch service 8 yet.
    request(w, 0x1903, "first", {{2, be({7})}, {41, be({0x2000, 0x40})}});
    request(w, 0x1903, "second", {{2, be({8})}});
    ASSERT_EQ(w.vi->commands.size(), 1u);
    const test::C14ViDouble::Command& cmd = w.vi->commands[0];
    EXPECT_EQ(test::word_at(cmd.msg, 12), 0x40002000u) << "at 0x20_4000_0000 + the old address";
    EXPECT_EQ(cmd.dma.size(), 32u);
    EXPECT_EQ(test::word_at(cmd.dma, 0), 0u) << "magic 0: invalid";
    EXPECT_NE(w.gd->tables.getVS(7), nullptr) << "kept until the block is written";
    EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_VS].state, kScpivsDeconfigInvalidating);
    EXPECT_TRUE(answers(w, 0x1903).empty()) << "the second waits for the first";

    // Ends the memory write. Only then is the service removed and the first request answered, so
    // the entry outlives its block and not the other way round.
    answer_last(w, 98);
    EXPECT_EQ(w.gd->tables.getVS(7), nullptr);
    EXPECT_EQ(answers(w, 0x1903), (Answers{{"first", 0}}));
    // Finishing the first request does not work the second in the same step; the test has to let
    // the waiting one be handed on.
    ASSERT_TRUE(hand_on_waiting(w, 0x1903)) << "the waiting request handed on";
    EXPECT_EQ(answers(w, 0x1903), (Answers{{"second", 0}}));
    EXPECT_EQ(w.gd->tables.getVS(8), nullptr);
  });
}

TEST(FpVsState, DeconfigureAllRemovesEveryService) {
  in_request_world(true, [](RequestWorld& w) {
    // 0 and 1024 are the two ends of the table, so a walk that starts late or stops early leaves
    // one of them behind. The template ids are 20, 25 and 44.
    for (uint32_t id : {0u, 5u, 1024u}) configure(w.gd, id, 20 + id % 100);
    // An empty TLV 8 stands for all services. TLV 41 names one old block and is not followed here,
    // even with the DLE present.
    request(w, 0x1903, "all", {{8, {}}, {41, be({0x2000, 0})}});
    EXPECT_EQ(answers(w, 0x1903), (Answers{{"all", 0}}));
    for (uint32_t id : {0u, 5u, 1024u}) EXPECT_EQ(w.gd->tables.getVS(id), nullptr) << id;
    EXPECT_TRUE(w.vi->commands.empty()) << "no block invalidated";
    EXPECT_EQ(w.c14m->received.size(), 3u);
    // The events come in ascending order of the vsID, one for each service removed.
    for (uint32_t id : {0u, 5u, 1024u}) {
      const test::SeenOsmEvent seen = test::next_event();
      EXPECT_EQ(seen.text, "deconfig request for virtual service id=" + std::to_string(id));
    }
  });
}

// The command that switches a template's valid bit. Its third word is the session, and the sixth
// alone tells the two uses apart: 0x100 for valid, 0 for invalid.
std::vector<uint8_t> valid_bit(uint32_t session, bool valid) {
  return be({0x32200700, 0, session, 0x100, 0, valid ? 0x100u : 0u, 0});
}
// The abort of one service's sessions. The vsID sits in the top ten bits, so 7 gives 0x01C00000,
// and 0xFFC00000 covers just those bits. The first word ends in 3 when the abort is started and in
// 2 when it is asked again.
std::vector<uint8_t> glob(uint32_t vsID, bool start) {
  return be({start ? 0x31400003u : 0x31400002u, 0, 0, vsID << 22, 0xFFC00000});
}

TEST(FpVsState, ActivateAndASkippedAbortTakeEffectAtOnce) {
  in_request_world(true, [](RequestWorld& w) {
    configure(w.gd, 7, 12);  // its template in session 40
    request(w, 0x1904, "up", {{2, be({7})}, {9, be({0})}});
    EXPECT_EQ(answers(w, 0x1904), (Answers{{"up", 0}}));
    EXPECT_EQ(w.gd->tables.getVS(7)->state, ACTIVE);
    // TLV 54 skips the abort, so the service goes from ACTIVE to INACTIVE within the request and
    // passes through no waiting state.
    request(w, 0x1904, "down", {{2, be({7})}, {9, be({1})}, {54, {}}});
    EXPECT_EQ(answers(w, 0x1904), (Answers{{"down", 0}}));
    EXPECT_EQ(w.gd->tables.getVS(7)->state, INACTIVE);
    // Without TLV 54 this would be an abort, but an INACTIVE service has no sessions to wait for.
    // The valid bit is cleared once more and the event repeated all the same.
    request(w, 0x1904, "again", {{2, be({7})}, {9, be({1})}});
    EXPECT_EQ(answers(w, 0x1904), (Answers{{"again", 0}})) << "INACTIVE: no change";
    EXPECT_EQ(commands_of(w),
              (std::vector<std::vector<uint8_t>>{valid_bit(40, true), valid_bit(40, false), valid_bit(40, false)}))
        << "no abort";
    EXPECT_EQ(event_texts(3),
              (std::vector<std::string>{"virtual service id=7 state=Up", "virtual service id=7 state=Down",
                                        "virtual service id=7 state=Down"}));
  });
}

TEST(FpVsState, ADeactivationWaitsForTheSessionsToGoTheWatchdogAskingAgain) {
  in_request_world(true, [](RequestWorld& w) {
    // Allocated without a template, so no valid-bit command is sent and the abort is the first
    // command seen.
    ASSERT_TRUE(w.gd->tables.allocateVSEntry(7));
    w.gd->tables.getVS(7)->state = ACTIVE;
    pcm_mark(w.gd, 7, 1, 1);
    // Marked for a second service to show that the deactivation clears the pooled connections of
    // its own service and no others.
    pcm_mark(w.gd, 23, 1, 1);
    request(w, 0x1904, "down", {{2, be({7})}, {9, be({1})}});
    EXPECT_EQ(w.gd->tables.getVS(7)->state, DEACTIVATING);
    EXPECT_TRUE(pcm_cleared(w.gd, 7, 1, 1)) << "pooled connections dropped";
    EXPECT_FALSE(pcm_cleared(w.gd, 23, 1, 1)) << "another service's";
    EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_VS].state, kScpivsAwaitingAbort);
    ASSERT_EQ(w.vi->commands.size(), 1u);
    EXPECT_EQ(w.vi->commands.back().msg, glob(7, true)) << "SessAbort and Start, key 7 << 22";
    // The last argument is the answer's low word: 0 says that sessions remain. The next abort is
    // not sent from here; the quiesce flag is raised, and the watchdog's next tick sends it.
    answer_last(w, 42, 0, 0);  // sessions remain
    EXPECT_EQ(w.gd->quiesce.active, 1);
    EXPECT_TRUE(answers(w, 0x1904).empty());
    fp_tickQuiesceWatchdogTimer(w.gd);
    // The tick takes the flag down as it asks again, so one answer with sessions remaining leads
    // to one more command.
    EXPECT_EQ(w.gd->quiesce.active, 0);
    ASSERT_EQ(w.vi->commands.size(), 2u);
    EXPECT_EQ(w.vi->commands.back().msg, glob(7, false)) << "SessAbort alone";
    // A low word of 1 reports every session released. That one answer sets the state, sends the
    // reply and the event, and frees the context.
    answer_last(w, 42, 0, 1);  // AllRlsd
    EXPECT_EQ(w.gd->tables.getVS(7)->state, INACTIVE);
    EXPECT_EQ(answers(w, 0x1904), (Answers{{"down", 0}}));
    EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_VS].state, 0u);
    EXPECT_EQ(event_texts(1), std::vector<std::string>{"virtual service id=7 state=Down"});
  });
}

TEST(FpVsState, SetStateAnswersItsFaults) {
  struct Case {
    const char* name;
    std::vector<Tlv> tlvs;
    uint32_t status;
    uint32_t state;  // of service 7 afterwards
    // On unless a case says otherwise, so that a refused request meets a service whose
    // deactivation would have sent a command.
    bool globAbort = true;
  };
  // The rows answered 2 or 4 must leave service 7 ACTIVE, which shows that the request is checked
  // before anything is changed. In the last row the abort is switched off: the service goes
  // INACTIVE at once and no command is sent.
  const Case cases[] = {
      {"an empty slot", {{2, be({3})}, {9, be({1})}}, 2, ACTIVE},
      {"no action", {{2, be({7})}}, 4, ACTIVE},
      {"an action too short is missing", {{2, be({7})}, {9, {0, 1}}}, 4, ACTIVE},
      {"neither one nor all", {{9, be({1})}}, 4, ACTIVE},
      {"an unknown action", {{2, be({7})}, {9, be({5})}}, 4, ACTIVE},
      {"the abort switched off", {{2, be({7})}, {9, be({1})}}, 0, INACTIVE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_request_world(false, [&](RequestWorld& w) {
      ASSERT_TRUE(w.gd->tables.allocateVSEntry(7));
      w.gd->tables.getVS(7)->state = ACTIVE;
      w.gd->globAbort = c.globAbort;
      request(w, 0x1904, "op", c.tlvs);
      EXPECT_EQ(answers(w, 0x1904), (Answers{{"op", c.status}}));
      EXPECT_EQ(w.gd->tables.getVS(7)->state, c.state);
      EXPECT_TRUE(w.vi->commands.empty());
    });
  }
}

TEST(FpVsState, SetStateAllStopsAtAServiceThatWaitsAndGoesOnAfterIt) {
  in_request_world(true, [](RequestWorld& w) {
    // Service 3 is not made ACTIVE. It needs no abort, so the walk passes over it without
    // stopping, though it still reports its event at the end.
    for (uint32_t id : {1u, 2u, 3u}) ASSERT_TRUE(w.gd->tables.allocateVSEntry(id));
    w.gd->tables.getVS(1)->state = ACTIVE;
    w.gd->tables.getVS(2)->state = ACTIVE;
    // With a vsID, TLV 54 would end the deactivation at once. For all services it is ignored, so
    // the first abort goes out and the walk stops there.
    request(w, 0x1904, "all", {{8, {}}, {9, be({1})}, {54, {}}});  // TLV 54 is not for all
    ASSERT_EQ(w.vi->commands.size(), 1u);
    EXPECT_EQ(w.vi->commands.back().msg, glob(1, true));
    EXPECT_EQ(w.gd->tables.getVS(2)->state, ACTIVE) << "not yet";
    // The end of the abort for service 1 carries the walk on to 2 within the same step, and the
    // request stays unanswered until the last service is done.
    answer_last(w, 42, 0, 1);
    EXPECT_EQ(w.gd->tables.getVS(1)->state, INACTIVE);
    EXPECT_TRUE(answers(w, 0x1904).empty());
    ASSERT_EQ(w.vi->commands.size(), 2u);
    EXPECT_EQ(w.vi->commands.back().msg, glob(2, true));
    answer_last(w, 42, 0, 1);
    EXPECT_EQ(w.gd->tables.getVS(2)->state, INACTIVE);
    EXPECT_EQ(answers(w, 0x1904), (Answers{{"all", 0}}));
    EXPECT_EQ(event_texts(3),
              (std::vector<std::string>{"virtual service id=1 state=Down", "virtual service id=2 state=Down",
                                        "virtual service id=3 state=Down"}));
  });
}

TEST(FpVsShutdown, EverySessionIsAbortedThenTheRequestGoesBackAndLaterRequestsWait) {
  in_request_world(true, [](RequestWorld& w) {
    test::PeerDouble scp("SCP.5");
    // The shutdown is taken only from this process, so it has to be known before the request
    // arrives.
    w.gd->scp = scp.pid();
    configure(w.gd, 1, 12);  // its template in session 40
    w.gd->tables.getVS(1)->state = ACTIVE;
    // Service 2 has no template and is not ACTIVE. It sends no valid-bit command, yet it goes
    // through DEACTIVATING and INACTIVE like service 1.
    ASSERT_TRUE(w.gd->tables.allocateVSEntry(2));
    BlockMgr* const managers[] = {&w.gd->fwdContexts, &w.gd->tlsContexts, &w.gd->sslBuffers};
    // Given a capacity first, so that the 0 and 0 found after the shutdown are its doing and not
    // the starting values.
    for (BlockMgr* manager : managers) manager->setCapacity(2, 4);

    // The request comes from the manager instead of the parent; it is turned down, and the context
    // stays free.
    EXPECT_FALSE(shutdown_from(w, w.osm->pid())) << "only the parent's is taken";
    EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_VS].state, 0u);

    EXPECT_TRUE(shutdown_from(w, scp.pid()));
    ASSERT_EQ(w.vi->commands.size(), 2u);
    EXPECT_EQ(w.vi->commands[0].msg, valid_bit(40, false)) << "the template invalid";
    // Key and mask are both 0, which fits the sessions of every service, so one command replaces
    // an abort for each.
    EXPECT_EQ(w.vi->commands[1].msg, be({0x31400003, 0, 0, 0, 0})) << "one Glob for all sessions";
    EXPECT_EQ(w.gd->tables.getVS(1)->state, DEACTIVATING);
    EXPECT_EQ(w.gd->tables.getVS(2)->state, DEACTIVATING);
    EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_VS].state, kScpivsShutdownAborting);

    // Sent while the shutdown holds the context. It joins the queue and, as the last checks show,
    // is not worked afterwards either.
    request(w, 0x1903, "later", {{2, be({2})}});
    answer_last(w, 42, 0, 0);  // sessions remain
    EXPECT_EQ(w.gd->quiesce.active, 1);
    fp_tickQuiesceWatchdogTimer(w.gd);
    ASSERT_EQ(w.vi->commands.size(), 3u);
    EXPECT_EQ(w.vi->commands.back().msg, be({0x31400002, 0, 0, 0, 0})) << "all sessions again, SessAbort alone";
    // Lets the other processes run, so that an answer sent too early would have arrived by now.
    ose::delay(1);
    EXPECT_TRUE(scp.received.empty()) << "not before the sessions are gone";

    answer_last(w, 42, 0, 1);  // AllRlsd
    EXPECT_EQ(w.gd->tables.getVS(1)->state, INACTIVE);
    EXPECT_EQ(w.gd->tables.getVS(2)->state, INACTIVE);
    // Not 0 as after other requests: the context stays in this state, and so the waiting
    // deconfigure keeps its place in the queue.
    EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_VS].state, kScpivsShutDown);
    for (const BlockMgr* manager : managers)
      EXPECT_EQ(std::pair(manager->minBlocks, manager->maxBlocks), std::pair(0u, 0u)) << manager->name;
    ose::delay(1);
    ASSERT_EQ(scp.received.size(), 1u);
    // The number of the shutdown request itself: the parent gets it back as the sign that the
    // sessions are gone.
    EXPECT_EQ(test::word_at(scp.received[0], 0), 0x912u);
    EXPECT_TRUE(answers(w, 0x1903).empty()) << "the deconfigure still waits";
    EXPECT_NE(w.gd->tables.getVS(2), nullptr);
    EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_VS].waiting.count, 1u);
  });
}

// The word of tag `tag` in the manager's answer `index`.
uint32_t answer_word(RequestWorld& w, size_t index, uint16_t tag) {
  ose::delay(1);
  const std::vector<uint8_t>& a = w.osm->received.at(index);
  uint16_t length = 0;
  const uint8_t* value = nullptr;
  // ~0u stands for a missing or short value. It matches none of the words the test expects, so a
  // lost TLV fails there.
  if (scpitlv_GetTLV(a.data(), uint32_t(a.size()), tag, &length, &value) != SCPITLV_OK || length < 4) return ~0u;
  return ose::get32(value, 0);
}

TEST(FpVsConfigure, AMalformedConfigureIsAnswered4AndCreatesNothing) {
  struct Case {
    const char* name;
    std::vector<Tlv> tlvs;
  };
  // The first request has a valid type and no vsID, the second a vsID one past the table's end.
  // Both have to be refused before an entry is allocated or a command sent.
  const Case cases[] = {
      {"no vsID", {{36, be({5})}}},
      {"a vsID beyond the table", {{2, be({1025})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_request_world(true, [&](RequestWorld& w) {
      request(w, 0x1902, "op", c.tlvs);
      EXPECT_EQ(answers(w, 0x1902), (Answers{{"op", 4}}));
      EXPECT_EQ(w.gd->tables.getVS(7), nullptr);
      EXPECT_TRUE(w.vi->commands.empty());
    });
  }
}

TEST(FpVsConfigure, ANewServiceGetsItsPeBlockAndTemplateThenTheOldBlockIsInvalidated) {
  for (bool dle : {true, false}) {
    SCOPED_TRACE(dle ? "with the DLE" : "without the DLE");
    in_request_world(dle, [&](RequestWorld& w) {
      w.gd->ope.setDleMemSubscr(0, 0x10000);
      // TLV 40 is the new PE block, 41 the old one to make invalid, 25 the template's parameters
      // with key 0xAA and statistics offset 0x2C, and 70 asks for client first.
      request(w, 0x1902, "cfg",
              {{2, be({7})},
               {36, be({5})},
               {40, pe_block(0x1000, 0x40)},
               {41, be({0x2000, 0x10})},
               {25, tcb_params(0xAA, 0x2C)},
               {70, {1}}});
      ASSERT_NE(w.gd->tables.getVS(7), nullptr);
      // serve_commands answers what is outstanding and returns the command numbers: 66 writes the
      // block, 20 is the barrier behind it. Without the DLE both fall away, and the template is
      // asked for at once.
      EXPECT_EQ(serve_commands(w), dle ? (std::vector<uint32_t>{66, 20}) : std::vector<uint32_t>{})
          << "the PE block and its barrier";
      if (dle) {
        EXPECT_EQ(test::word_at(w.vi->commands[0].dma, 0), 0xD1E1900Du);
      }
      // Policy offset 0x40 shifted left by 12 gives 0x40000, and the vsID 7 fills the low bits.
      EXPECT_EQ(w.gd->tables.getVS(7)->dlePeHandle, 0x00040007u) << "the block's policy offset in bits 23..12";
      EXPECT_EQ(w.gd->vsAppType[7], uint32_t(APPSVC_HTTP)) << "its sessions' objects find the HTTP handler";
      ose::delay(1);
      ASSERT_EQ(w.c14m->received.size(), 1u);
      EXPECT_EQ(w.c14m->received[0], be({0x807, 1, 1, 3, 0xAA})) << "the template asked with its key";
      EXPECT_TRUE(answers(w, 0x1902).empty());

      // Forgets the block's commands, so that the list below starts with the writing of the
      // template.
      w.vi->commands.clear();
      // The grant carries status 0, template id 0x12, session 40 and the key the template was made
      // for.
      grant(w, 0, 0x12, 40, 0xAA);
      std::vector<uint32_t> expected(11, 17);              // one AccessTcb per word pair, the valid bit last
      // The old block is made invalid last, behind the TCB barrier, so it stays valid until the
      // template that goes with the new block is completely written.
      if (dle) expected.insert(expected.end(), {20, 66});  // the TCB barrier, the old block
      EXPECT_EQ(serve_commands(w), expected);
      if (dle) {
        EXPECT_EQ(test::word_at(w.vi->commands.back().msg, 12), 0x40002000u) << "the old block";
        EXPECT_EQ(test::word_at(w.vi->commands.back().dma, 0), 0u) << "made invalid";
      }
      ose::delay(1);
      ASSERT_EQ(w.osm->received.size(), 1u);
      // 0x12, 0x2C << 12 and bit 20 together make 0x0012C012.
      EXPECT_EQ(answer_word(w, 0, 26), 0x12u | 0x2Cu << 12 | 1u << 20)
          << "template id, statistics offset, client first";
      // The board's word sits in the upper 16 bits. The platform is 8 in the world with the DLE
      // and 2 in the one without.
      EXPECT_EQ(answer_word(w, 0, 29) >> 16, scpivs_BoardAnswerWord(dle ? 8 : 2, C14Sys::platGetLocalSlot()));
      EXPECT_EQ(answers(w, 0x1902), (Answers{{"cfg", 0}}));
      ASSERT_NE(w.gd->tables.getVS(7)->tcbTemplate, nullptr);
      EXPECT_EQ(w.gd->tables.getVS(7)->tcbTemplate->sessionId, 40u);
      EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_VS].state, 0u);
    });
  }
}

TEST(FpVsConfigure, ARefusedTemplateAnswers3AndLeavesNoEntry) {
  in_request_world(false, [](RequestWorld& w) {
    request(w, 0x1902, "new", {{2, be({7})}, {36, be({1})}, {25, tcb_params(0xAA, 1)}});
    // Any nonzero status refuses the template. Here it is 5 and further down 3, and the manager is
    // told 3 both times.
    grant(w, 5, ~0u, 0, 0);
    EXPECT_EQ(answers(w, 0x1902), (Answers{{"new", 3}}));
    EXPECT_EQ(w.gd->tables.getVS(7), nullptr);

    configure(w.gd, 8, 12);  // an existing service whose key changes
    w.gd->tables.getVS(8)->appSvcType = 1;
    request(w, 0x1902, "changed", {{2, be({8})}, {25, tcb_params(0xBB, 1)}});
    ose::delay(1);
    // Counted from the start of the test: the first message is the request for "new", the other
    // two belong to "changed". The old template is given back before the new one is asked for, so
    // a refusal leaves nothing to fall back on.
    ASSERT_EQ(w.c14m->received.size(), 3u);
    EXPECT_EQ(w.c14m->received[1], be({0x808, 1, 1, 12, 3})) << "the old template given back";
    EXPECT_EQ(w.c14m->received[2], be({0x807, 1, 1, 3, 0xBB}));
    grant(w, 3, ~0u, 0, 0);
    EXPECT_EQ(answers(w, 0x1902), (Answers{{"changed", 3}}));
    EXPECT_EQ(w.gd->tables.getVS(8), nullptr) << "the refusal removes the service";
  });
}

TEST(FpVsConfigure, ADefaultKeyIsTakenAndASecondRequestWaitsForTheFirst) {
  in_request_world(false, [](RequestWorld& w) {
    request(w, 0x1902, "first", {{2, be({7})}, {36, be({1})}, {25, tcb_params(0xAA, 1)}});
    request(w, 0x1902, "second", {{2, be({9})}});
    EXPECT_TRUE(answers(w, 0x1902).empty());
    EXPECT_EQ(w.gd->tables.getVS(9), nullptr) << "not yet worked";
    // The key granted differs from the one asked for. It is accepted, and the entry takes the
    // template id 0x13 from the grant.
    grant(w, 0, 0x13, 41, 0x1);  // the default key, not 0xAA
    serve_commands(w);
    EXPECT_EQ(answers(w, 0x1902), (Answers{{"first", 0}}));
    EXPECT_EQ(w.gd->tables.getVS(7)->tcbTemplate->templateId, 0x13u);
    ASSERT_TRUE(hand_on_waiting(w, 0x1902));
    // Service 9 sends neither a type nor TCB parameters, so there is no step to wait for and the
    // answer follows within the same call.
    EXPECT_EQ(answers(w, 0x1902), (Answers{{"second", 0}})) << "no template asked, nothing to write";
    EXPECT_NE(w.gd->tables.getVS(9), nullptr);
  });
}

TEST(FpVsConfigure, ASpaceOf1025BytesIsFetchedFromTheLastChunkAndWrittenIntoTheDle) {
  in_request_world(true, [](RequestWorld& w) {
    test::PeerDouble babel("babel.5");
    w.gd->ope.setDleMemSubscr(0, 0x10000);
    request(w, 0x1902, "cfg", {{2, be({7})}, {36, be({5})}, {39, spaces(0x11, 0x4000, 1025)}});
    // The compiler's process exists but has not been entered among the peers, so the chunk request
    // is held back instead of being sent.
    ose::delay(1);
    EXPECT_TRUE(babel.received.empty()) << "the compiler is not there yet";
    w.gd->peers[SCPISUP_BABEL].process = babel.pid();
    // Entering the process alone sends nothing; this call takes up the configure that was waiting
    // for the compiler.
    scpivs_resumePolicyMemory(w.gd);

    // In the order they are asked for, from the end of the space: 1025 bytes are 512 at 0, 512 at
    // 512 and 1 at 1024. The fills differ so that a chunk written to the wrong place shows.
    const struct {
      uint32_t offset, length, address;
      uint8_t fill;
    } chunks[] = {{1024, 1, 0x4400, 0xA1}, {512, 512, 0x4200, 0xA2}, {0, 512, 0x4000, 0xA3}};
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      ose::delay(1);
      ASSERT_EQ(babel.received.size(), i + 1) << "one request at a time";
      const std::vector<uint8_t>& asked = babel.received[i];
      EXPECT_EQ(test::word_at(asked, 0), 0x3001u);
      EXPECT_EQ(asked[12], 5) << "the subscriber";
      EXPECT_EQ(test::word_at(asked, 16), 0x11u);
      EXPECT_EQ(test::word_at(asked, 20), chunks[i].offset);
      EXPECT_EQ(test::word_at(asked, 24), chunks[i].length);
      EXPECT_EQ(test::word_at(asked, 28), chunks[i].address);
      EXPECT_TRUE(w.gd->babelChunkOutstanding);
      // The compiler's answer leads to the DLE write, and the next chunk is not asked for until
      // that write is answered at the end of the loop. Hence one more command per round and never
      // two requests under way.
      babel_answer(w, babel, i, chunks[i].fill);
      ASSERT_EQ(w.vi->commands.size(), i + 1);
      const test::C14ViDouble::Command& cmd = w.vi->commands.back();
      // For the 1-byte chunk (1 + 3) & ~3 is 4, while 512 stays 512.
      EXPECT_EQ(test::word_at(cmd.msg, 0) & 0xFFFF, (chunks[i].length + 3) & ~3u) << "rounded up to 4";
      EXPECT_EQ(test::word_at(cmd.msg, 12), 0x40000000u + chunks[i].address);
      EXPECT_EQ(cmd.dma.size(), (chunks[i].length + 3) & ~3u);
      EXPECT_EQ(cmd.dma[0], chunks[i].fill);
      EXPECT_EQ(w.gd->ope.policyByte(chunks[i].address + chunks[i].length - 1), chunks[i].fill) << "the own image";
      answer_last(w, 98);
    }
    // The rounding to 4 bytes applies to the write into the DLE. The own image takes the single
    // byte, so the one behind it is still 0.
    EXPECT_EQ(w.gd->ope.policyByte(0x4401), 0) << "only 1025 bytes";
    EXPECT_EQ(answers(w, 0x1902), (Answers{{"cfg", 0}}));
  });
}

TEST(FpVsConfigure, WithoutTheDleChunksGoOnlyIntoTheImageAndStrangersAreNotHeard) {
  in_request_world(false, [](RequestWorld& w) {
    test::PeerDouble babel("babel.5");
    w.gd->peers[SCPISUP_BABEL].process = babel.pid();
    w.gd->ope.setDleMemSubscr(0, 0x10000);
    request(w, 0x1902, "cfg", {{2, be({7})}, {36, be({1})}, {39, spaces(0x11, 0x100, 600)}});

    test::PeerDouble stranger("babel.x");
    ose::SIGNAL* forged = ose::alloc(544, 0x3002);
    // Sent in the stranger's name and received again, so that the signal really bears that sender;
    // the number and the size are those of a true answer.
    ose::send_w_s(&forged, stranger.pid(), ose::current_process());
    const ose::SIGSELECT sel[] = {1, 0x3002};
    forged = ose::receive_w_tmo(0, sel);
    ASSERT_NE(forged, nullptr);
    // The return value 0 means that the signal was not taken, so the caller still owns the buffer
    // and has to free it.
    EXPECT_EQ(scpivs_processBabelRequestPolicyChunkSignal(forged, ose::arena::toWord32(w.gd)), 0);
    ose::free_buf(&forged);
    EXPECT_TRUE(w.gd->babelChunkOutstanding) << "still waiting for the compiler";

    // The 600 bytes come as 88 at offset 512, then 512 at offset 0. This answer echoes other
    // fields than were asked, and the bytes must still land where the fast path's own record of
    // the chunk says.
    babel_answer(w, babel, 0, 0xB1, true);  // the echo is not followed
    babel_answer(w, babel, 1, 0xB2);
    EXPECT_TRUE(w.vi->commands.empty()) << "no WriteMem without the DLE";
    EXPECT_EQ(w.gd->ope.policyByte(0x100 + 599), 0xB1) << "the last chunk first";
    EXPECT_EQ(w.gd->ope.policyByte(0x100), 0xB2);
    EXPECT_EQ(w.gd->ope.policyByte(0x100 + 600), 0) << "600 bytes, not the echoed length";
    EXPECT_EQ(answers(w, 0x1902), (Answers{{"cfg", 0}}));
  });
}

// TLV 65: data service, active data port, passive start and end ports,
// maximum data connections.
std::vector<uint8_t> ftp_ports(uint16_t start, uint16_t end) {
  // The second word holds active port 20 above the first passive port, the third holds the end
  // port in its upper half.
  return be({13, 20u << 16 | start, uint32_t(end) << 16, 64});
}

TEST(FpVsConfigure, AnFtpDataServiceGetsAPortManagerForItsPassiveRange) {
  struct Case {
    uint32_t type;
    uint16_t start, end;
    // Empty where the configure goes through; otherwise the whole text the fast path is expected
    // to end with.
    const char* fatal;
  };
  // An end equal to the start still makes a port manager; an end below the start is fatal. The
  // control type 9 stores the ports and creates no manager.
  const Case cases[] = {
      {4096, 30000, 30004, ""},
      {4097, 40000, 40000, ""},
      {9, 30000, 30004, ""},  // a control service has none
      {4096, 30004, 30000, "Unable to create a port manager for managing the port range 30004:30000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.start << ":" << c.end);
    in_request_world(false, [&](RequestWorld& w) {
      RequestWorld* world = &w;
      const std::string text = fatal_text([world, &c] {
        request(*world, 0x1902, "cfg", {{2, be({7})}, {36, be({c.type})}, {65, ftp_ports(c.start, c.end)}});
      });
      EXPECT_EQ(text, c.fatal);
      // After the fatal case the process that worked the request is gone, so its entry is not
      // examined.
      if (*c.fatal != '\0') return;
      const scpitable_VirtualServiceEntry* vs = w.gd->tables.getVS(7);
      ASSERT_NE(vs, nullptr);
      EXPECT_EQ(vs->pasvStartPort, c.start);
      EXPECT_EQ(vs->pasvEndPort, c.end);
      EXPECT_EQ(vs->portMgr.initialized(), c.type != 9);
      if (c.type == 9) return;
      EXPECT_EQ(vs->portMgr.low(), c.start);
      EXPECT_EQ(vs->portMgr.high(), c.end);
    });
  }
}

TEST(FpVsConfigure, TheCompilersErrorStatusesAreFatal) {
  // 1 and 2 have texts of their own; 7 stands for the statuses that fall under the unknown error.
  const std::pair<uint32_t, const char*> cases[] = {
      {1, "BABEL does not recognize handle for requested policy chunk"},
      {2, "BABEL declares length mismatch for requested policy chunk"},
      {7, "BABEL unknown error for requested policy chunk"},
  };
  for (const auto& [statusOf, textOf] : cases) {
    // Plain copies, because a lambda in C++17 cannot capture a structured binding.
    const uint32_t status = statusOf;
    const char* text = textOf;
    SCOPED_TRACE(text);
    in_request_world(false, [&](RequestWorld& w) {
      test::PeerDouble babel("babel.5");
      w.gd->peers[SCPISUP_BABEL].process = babel.pid();
      // An 8-byte space is a single chunk, so exactly one request is outstanding when the answer
      // with the error arrives.
      request(w, 0x1902, "cfg", {{2, be({7})}, {36, be({1})}, {39, spaces(0x11, 0x100, 8)}});
      fp::fp_FatalSettings settings;
      fp_GlobalData* gd = w.gd;
      const ose::PROCESS from = babel.pid();
      const test::Outcome outcome = test::run_failing(&settings, [gd, from, status] {
        ose::SIGNAL* sig = ose::alloc(544, 0x3002);
        // The status lies at byte 8, the same place as in the request.
        ose::put32(sig, 8, status);
        ose::send_w_s(&sig, from, ose::current_process());
        const ose::SIGSELECT sel[] = {1, 0x3002};
        sig = ose::receive(sel);
        if (scpivs_processBabelRequestPolicyChunkSignal(sig, ose::arena::toWord32(gd)) == 0) ose::free_buf(&sig);
      });
      EXPECT_TRUE(outcome.died);
      test::SeenOsmEvent seen;
      do {
        // Passes over the events that came before the internal error. An id of 0 ends the search,
        // so a missing event fails the check below instead of looping on.
        seen = test::next_event();
      } while (seen.id != 0 && seen.id != duza_fp_internal_error.id);
      EXPECT_NE(seen.first.find(std::string("%Error: ") + text + "\n"), std::string::npos) << seen.first;
    });
  }
}

// The shared stream created, as start-up leaves it.
void stream_ready(RequestWorld& w) {
  FPSharedStreamMM& stream = w.gd->sharedStream;
  stream.owner = w.gd;
  // An empty callback takes the place of the start-up step that would follow the stream's
  // creation; the requests need no more than a stream that exists.
  stream.initCb = [](fp_GlobalData*, void*, bool) {};
  stream.createStreamCb(0x51);
}

// Whether the shared stream holds `chunk` allocated.
bool allocated(RequestWorld& w, const scpitable_StreamChunk& chunk) {
  for (const _fpssmm_list_s* e = w.gd->sharedStream.allocatedList(); e != nullptr; e = e->next) {
    // Both ends have to match, so a chunk that merely starts at the same position does not count.
    if (e->start == chunk.ssn && e->end == chunk.nsn) return true;
  }
  return false;
}

// A key blob of `length` bytes (CRT form or not) whose bytes are `fill`,
// header included.
std::vector<uint8_t> key_blob(uint32_t length, bool crt, uint8_t fill) {
  std::vector<uint8_t> blob(length, fill);
  // Set after the fill, because bit 0 of this byte names the form: a fill of 0x33 would turn a
  // plain key into a CRT one.
  blob[1] = crt ? 0x01 : 0x00;
  return blob;
}

// A certificate list: its own 3-byte length, then `bytes` of `fill`.
std::vector<uint8_t> cert_list(uint16_t bytes, uint8_t fill) {
  // For 300 bytes the length is 0, 0x01, 0x2C and the list is 303 bytes long.
  std::vector<uint8_t> list = {0, uint8_t(bytes >> 8), uint8_t(bytes)};
  list.insert(list.end(), bytes, fill);
  return list;
}

// TLV 35: key bit length, key length, certificate length, blob, list.
std::vector<uint8_t> key_tlv(uint16_t bits, const std::vector<uint8_t>& blob, const std::vector<uint8_t>& list,
                             uint32_t keyLength = ~0u, uint32_t certLength = ~0u) {
  // The 16-byte header is the bit length in the upper half of a word, the key length, a zero word
  // and the certificate length. ~0u takes the true sizes; another value lets the header claim what
  // the data does not hold.
  std::vector<uint8_t> v = be({uint32_t(bits) << 16, keyLength == ~0u ? uint32_t(blob.size()) : keyLength, 0,
                               certLength == ~0u ? uint32_t(list.size()) : certLength});
  v.insert(v.end(), blob.begin(), blob.end());
  v.insert(v.end(), list.begin(), list.end());
  return v;
}

// The message the service should hold for a list, made in two passes: the first asks for the size,
// the second fills the buffer.
std::vector<uint8_t> message_of(const std::vector<uint8_t>& list) {
  std::vector<uint8_t> m(TlsRecord::buildCertificateShd(nullptr, list.data(), uint16_t(list.size())));
  TlsRecord::buildCertificateShd(m.data(), list.data(), uint16_t(list.size()));
  return m;
}

// The key bytes of TLV 35 in the request in work.
std::vector<uint8_t> key_in_request(RequestWorld& w, size_t k) {
  ose::SIGNAL* r = w.gd->requestContexts[SCPIFRAME_VS].inWork;
  uint16_t length = 0;
  const uint8_t* value = nullptr;
  if (r == nullptr ||
      scpitlv_GetTLV(reinterpret_cast<const uint8_t*>(r), ose::sigsize(&r), 35, &length, &value) != SCPITLV_OK)
    return {};
  // The key starts behind the 16-byte header. Without a request in work the result is empty, so it
  // cannot pass for k wiped bytes.
  return std::vector<uint8_t>(value + 16, value + 16 + k);
}

TEST(FpVsConfigure, AKeyAndCertificateAreStoredAndTheMessageWrittenIntoTheStream) {
  struct Case {
    uint32_t length;
    bool crt;
  };
  const Case cases[] = {{168, true}, {328, true}, {648, true}, {136, false}, {264, false}, {520, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + (c.crt ? " CRT" : ""));
    in_request_world(false, [&](RequestWorld& w) {
      stream_ready(w);
      const std::vector<uint8_t> blob = key_blob(c.length, c.crt, 0x5A);
      const std::vector<uint8_t> list = cert_list(300, 0xCE);
      request(w, 0x1902, "cfg", {{2, be({7})}, {36, be({2})}, {35, key_tlv(1024, blob, list)}});
      const scpitable_VirtualServiceEntry* vs = w.gd->tables.getVS(7);
      ASSERT_NE(vs, nullptr);
      // Looked at while the certificate's write is still outstanding, since the request is then
      // still in work and can be read.
      EXPECT_EQ(key_in_request(w, c.length), std::vector<uint8_t>(c.length, 0)) << "the request's key wiped";
      ASSERT_NE(vs->privateKey, nullptr);
      EXPECT_TRUE(ose::arena::contains(vs->privateKey)) << "in the module heap";
      EXPECT_EQ(vs->privateKeyLength, c.length);
      EXPECT_EQ(vs->keyBitLength, 1024u);
      EXPECT_EQ(ose::get32(vs->privateKey, 4), ose::arena::toWord32(vs->privateKey + 8)) << "the address of byte 8";
      std::vector<uint8_t> stored(vs->privateKey, vs->privateKey + c.length);
      std::vector<uint8_t> expected = blob;
      // Bytes 4 to 7 are the one part that differs from the blob, as the address of byte 8 was put
      // there. They are taken from the stored key after that address has been checked on its own.
      for (int i = 4; i < 8; ++i) expected[i] = stored[i];
      EXPECT_EQ(stored, expected);
      // The buffer has the same size for every key, and what the key does not fill is 0.
      EXPECT_EQ(std::vector<uint8_t>(vs->privateKey + c.length, vs->privateKey + kScpiPrivateKeyBytes),
                std::vector<uint8_t>(kScpiPrivateKeyBytes - c.length, 0));
      const std::vector<uint8_t> message = message_of(list);
      // The list of 303 bytes with 8 bytes of framing makes 311.
      ASSERT_EQ(vs->certShdLength, message.size());
      EXPECT_EQ(std::vector<uint8_t>(vs->certShd, vs->certShd + vs->certShdLength), message);

      ASSERT_EQ(w.vi->commands.size(), 1u) << "the message's stream write";
      EXPECT_EQ(w.vi->commands[0].dma, message);
      EXPECT_TRUE(answers(w, 0x1902).empty()) << "the write's end goes on";
      // The chunk is not marked valid until the stream write has ended, so nothing can rely on
      // half a message.
      EXPECT_EQ(vs->certStreamValid, 0);
      answer_last(w, 0x4B + 32);
      EXPECT_EQ(answers(w, 0x1902), (Answers{{"cfg", 0}}));
      EXPECT_EQ(vs->certStreamValid, 1);
      EXPECT_TRUE(allocated(w, vs->certStream));
      EXPECT_EQ(vs->certStream.nsn - vs->certStream.ssn, message.size());
    });
  }
}

TEST(FpVsConfigure, ANewCertificateFreesTheOldChunkOnlyWhenItsWriteEnds) {
  in_request_world(false, [](RequestWorld& w) {
    stream_ready(w);
    const std::vector<uint8_t> blob = key_blob(264, false, 0x11);
    request(w, 0x1902, "first", {{2, be({7})}, {35, key_tlv(1024, blob, cert_list(40, 0xA1))}});
    answer_last(w, 0x4B + 32);
    scpitable_VirtualServiceEntry* vs = w.gd->tables.getVS(7);
    // A copy, since the entry's own chunk is replaced by the requests that follow.
    const scpitable_StreamChunk first = vs->certStream;
    EXPECT_EQ(answers(w, 0x1902), (Answers{{"first", 0}}));

    w.vi->commands.clear();
    // Compared with what is stored: the same key and list need no write, keep their chunk and are
    // answered at once.
    request(w, 0x1902, "same", {{2, be({7})}, {35, key_tlv(1024, blob, cert_list(40, 0xA1))}});
    EXPECT_TRUE(w.vi->commands.empty()) << "an unchanged key and certificate write nothing";
    EXPECT_EQ(answers(w, 0x1902), (Answers{{"same", 0}}));
    EXPECT_EQ(vs->certStream.ssn, first.ssn);

    request(w, 0x1902, "second", {{2, be({7})}, {35, key_tlv(1024, blob, cert_list(60, 0xB2))}});
    ASSERT_EQ(w.vi->commands.size(), 1u);
    EXPECT_TRUE(allocated(w, first)) << "kept while the new one is written";
    // Still the old chunk's mark: the service keeps a usable certificate for as long as the new
    // one is being written.
    EXPECT_EQ(vs->certStreamValid, 1);
    answer_last(w, 0x4B + 32);
    EXPECT_FALSE(allocated(w, first));
    EXPECT_TRUE(allocated(w, vs->certStream));
    EXPECT_NE(vs->certStream.ssn, first.ssn);
    EXPECT_EQ(answers(w, 0x1902), (Answers{{"second", 0}}));

    // The stream reports a failed write as fatal; with "errorReboot" 0 the
    // fast path stops there, and goes on when it is started again.
    w.vi->commands.clear();
    const scpitable_StreamChunk second = vs->certStream;
    scpitable_StreamChunk writing;
    fp::fp_FatalSettings settings;
    // Makes a fatal error stop the process instead of ending it, so the steps behind the report
    // can be watched once it is started again.
    settings.killOnFatal = false;
    bool returned = false;
    // A process of its own, because the fatal report stops whoever runs the step; in the test's
    // own process nothing would be left to start it again.
    const ose::PROCESS rd = ose::create_process(
        ose::OS_PRI_PROC, "RD.1.0",
        [&] {
          fp::fp_publishFatalSettings(&settings);
          request(w, 0x1902, "failed", {{2, be({7})}, {35, key_tlv(1024, blob, cert_list(80, 0xC3))}});
          // Noted before the answer, since the failure frees this chunk and it could not be told
          // from the entry afterwards.
          writing = vs->certStreamInWriting;
          // The 3 is the status of the write; 0, the default elsewhere, means it went well.
          answer_last(w, 0x4B + 32, 3);
          returned = true;
          // Keeps the process alive once the work is done, so that the test ends it itself.
          ose::receive(ose::kAnySignal);
        },
        0, 16, 0, 0, nullptr, 0, 0);
    ose::start(rd);
    // Waits a bounded number of ticks, so a process that does not stop fails the assertion below
    // instead of hanging the test.
    for (int waited = 0; waited < 1000 && ose::get_pcb(rd)->status != ose::ProcStatus::stopped; ++waited) ose::delay(1);
    ASSERT_EQ(ose::get_pcb(rd)->status, ose::ProcStatus::stopped);
    // While the process is stopped, the clean-up has not run: the new chunk is still allocated and
    // the manager has no answer.
    EXPECT_TRUE(allocated(w, writing)) << "the new chunk";
    EXPECT_TRUE(answers(w, 0x1902).empty());
    ose::start(rd);
    for (int waited = 0; waited < 1000 && !returned; ++waited) ose::delay(1);
    EXPECT_TRUE(returned);
    EXPECT_EQ(answers(w, 0x1902), (Answers{{"failed", 11}}));
    ose::kill_proc(rd);
    EXPECT_FALSE(allocated(w, second)) << "the old chunk goes whether the write ends well or not";
    EXPECT_FALSE(allocated(w, writing));
    // Both chunks are gone by now, so the mark has to go down with them; left at 1, it would point
    // to stream space that is free for others.
    EXPECT_EQ(vs->certStreamValid, 0);
    EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_VS].state, 0u);
  });
}

TEST(FpVsConfigure, AKeyLengthOf0FreesKeyAndMessageAndKeepsTheChunk) {
  in_request_world(false, [](RequestWorld& w) {
    stream_ready(w);
    request(w, 0x1902, "key", {{2, be({7})}, {35, key_tlv(512, key_blob(168, true, 0x22), cert_list(10, 1))}});
    answer_last(w, 0x4B + 32);
    scpitable_VirtualServiceEntry* vs = w.gd->tables.getVS(7);
    const scpitable_StreamChunk chunk = vs->certStream;
    EXPECT_EQ(answers(w, 0x1902), (Answers{{"key", 0}}));
    w.vi->commands.clear();
    // Just the 16-byte header with zeros in it. It removes the key and the message from the heap
    // and causes no stream write, so the request is answered at once.
    request(w, 0x1902, "none", {{2, be({7})}, {35, key_tlv(0, {}, {})}});
    EXPECT_EQ(answers(w, 0x1902), (Answers{{"none", 0}}));
    EXPECT_TRUE(w.vi->commands.empty());
    EXPECT_EQ(vs->privateKey, nullptr);
    EXPECT_EQ(vs->privateKeyLength, 0u);
    EXPECT_EQ(vs->certShd, nullptr);
    EXPECT_EQ(vs->certShdLength, 0u);
    EXPECT_EQ(vs->certStreamValid, 1);
    EXPECT_TRUE(allocated(w, chunk)) << "the chunk is not touched";
  });
}

TEST(FpVsConfigure, ImpossibleKeyAndCertificateSizesAreFatal) {
  struct Case {
    const char* text;
    std::vector<uint8_t> tlv;
  };
  const std::vector<uint8_t> key = key_blob(264, false, 0x33);
  std::vector<uint8_t> past_the_tlv = key_tlv(1024, key, cert_list(4, 1));
  // The header still claims 264 bytes of key, but 200 are left behind it. The length fits the
  // form, so it is the end of the value that has to refuse it.
  past_the_tlv.resize(16 + 200);  // the key runs past the value
  // 328 is a CRT length on a plain key, and 70000 lies far past the value. The list is 7 bytes
  // long and 0x10007 cut to 16 bits would be 7, so the length must be checked at full width. The
  // 300 runs past the value's end.
  const Case cases[] = {
      {"bad private key length: 328", key_tlv(1024, key_blob(328, false, 0x33), cert_list(4, 1))},
      {"bad private key length: 264", past_the_tlv},
      {"bad private key length: 70000", key_tlv(1024, key, cert_list(4, 1), 70000)},
      {"certificate too big in scpi_vs", key_tlv(1024, key, cert_list(4, 1), ~0u, 0x10007)},
      {"certificate too big in scpi_vs", key_tlv(1024, key, cert_list(4, 1), ~0u, 300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    in_request_world(false, [&](RequestWorld& w) {
      stream_ready(w);
      fp::fp_FatalSettings settings;
      const test::Outcome outcome = test::run_failing(&settings, [&] {
        request(w, 0x1902, "cfg", {{2, be({7})}, {35, c.tlv}});
      });
      EXPECT_TRUE(outcome.died);
      // The request belonged to the process that ended. The pointer is cleared so that nothing
      // touches the buffer when the world is taken down.
      w.gd->requestContexts[SCPIFRAME_VS].inWork = nullptr;  // it went with the process
      test::SeenOsmEvent seen;
      do {
        seen = test::next_event();
      } while (seen.id != 0 && seen.id != duza_fp_internal_error.id);
      EXPECT_NE(seen.first.find(std::string("%Error: ") + c.text + "\n"), std::string::npos) << seen.first;
      EXPECT_TRUE(w.vi->commands.empty());
    });
  }
}

TEST(FpVsConfigure, WithUseDleTheDleTakesTheBringUpProgramsAtTheChunksOffsets) {
  in_request_world(true, [](RequestWorld& w) {
    std::vector<uint8_t> parser(600);
    // The bytes run from 1 to 251 and start again, so none is 0 and the one at 512 is 11, not 1.
    // Padding or a chunk taken from the wrong offset would show.
    for (size_t i = 0; i < parser.size(); ++i) parser[i] = uint8_t(i % 251 + 1);
    flash_file(C14BootDleSpe::kParserFile, parser);
    flash_file(C14BootDleSpe::kPolicyEngineFile, {0xE1, 0xE2, 0xE3, 0xE4, 0xE5});
    w.gd->settings.useDle = 1;
    // Reads the two files, so they have to be in the flash and the DLE in use before this call.
    w.gd->dle.getPolicyFiles(8192);
    test::PeerDouble babel("babel.5");
    w.gd->peers[SCPISUP_BABEL].process = babel.pid();
    w.gd->ope.setDleMemSubscr(0, 0x10000);
    request(w, 0x1902, "cfg",
            {{2, be({7})},
             {36, be({5})},
             {39, be({0, 0x11, 0x1000, 600, 0x22, 0x2000, 8, 0x33, 0x3000, 4, 0xFFFFFFFF, 0, 0})}});
    // Fetched from the last chunk: space 0x33, 0x22, then 0x11 at 512 and 0.
    const std::vector<uint8_t> expected[] = {
        std::vector<uint8_t>(4, 0),
        {0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0, 0, 0},
        std::vector<uint8_t>(parser.begin() + 512, parser.end()),
        std::vector<uint8_t>(parser.begin(), parser.begin() + 512),
    };
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      // The compiler is asked and answers as usual. Its bytes go into the own image, while the DLE
      // gets those of the files, so the two hold different contents for the same address.
      babel_answer(w, babel, i, 0xB0);
      ASSERT_EQ(w.vi->commands.size(), i + 1);
      EXPECT_EQ(w.vi->commands.back().dma, expected[i]);
      answer_last(w, 98);
    }
    EXPECT_EQ(w.gd->ope.policyByte(0x1000), 0xB0) << "the own image holds the compiler's bytes";
    EXPECT_EQ(answers(w, 0x1902), (Answers{{"cfg", 0}}));
  });
}

TEST(FpVsConfigure, DebugBit0x80DumpsTheEntryAfterEachTcbStepAndStateChangeWithTheKeyScrubbed) {
  // 0x7F has every lower bit set and 0x80 alone is the one in question, so the second run shows
  // that no other bit brings the dump.
  for (uint32_t bits : {0x80u, 0x7Fu}) {
    SCOPED_TRACE(bits);
    in_request_world(false, [&](RequestWorld& w) {
      w.gd->debugBits = bits;
      stream_ready(w);
      request(w, 0x1902, "cfg",
              {{2, be({7})},
               {36, be({2})},
               {35, key_tlv(1024, key_blob(264, false, 0x5A), cert_list(3, 0xCE))},
               {25, tcb_params(0xAA, 1)}});
      answer_last(w, 0x4B + 32);
      // The certificate's write is dropped from the record, so that the count taken below covers
      // the template's steps alone.
      w.vi->commands.clear();
      grant(w, 0, 0x12, 40, 0xAA);
      const size_t accessTcbs = serve_commands(w).size();
      EXPECT_EQ(answers(w, 0x1902), (Answers{{"cfg", 0}}));
      request(w, 0x1904, "up", {{2, be({7})}, {9, be({0})}});
      const std::string text = w.printed();
      const std::string header = "--== Virtual Service Table Entry (0007) ==--\n";
      if (bits != 0x80) {
        EXPECT_EQ(text.find(header), std::string::npos) << "no dump without the bit";
        return;
      }
      // One per step of the template's write (the last finds nothing left
      // to send), one for the state change.
      EXPECT_EQ(count_of(text, header), accessTcbs + 1 + 1);
      EXPECT_NE(text.find("State: ACTIVE\n"), std::string::npos);
      EXPECT_NE(text.find("Private Key : (scrubbed)"), std::string::npos);
      EXPECT_NE(text.find("00 00 03 ce ce ce"), std::string::npos) << "the certificate message is shown";
      // The key is filled with 0x5A, so any two of its bytes printed side by side would read like
      // this.
      EXPECT_EQ(text.find("5a 5a"), std::string::npos) << "never a key byte";
      EXPECT_NE(text.find("TCB Hash"), std::string::npos) << "the templates too";
    });
  }
}

// A request context gone astray: each step that finds a state it cannot be
// in ends the fast path.
TEST(FpVsState, AStepInAStateItCannotBeInIsFatal) {
  struct Case {
    const char* name;
    // std::function rather than a plain pointer, because some of these steps are lambdas that
    // carry captured values.
    std::function<void(RequestWorld&)> setUp;  // leaves a command to serve
    std::function<void(RequestWorld&)> serve;
    const char* text;
  };
  // Leaves the service DEACTIVATING with its abort command unanswered.
  const auto awaiting_abort = [](RequestWorld& w) {
    ASSERT_TRUE(w.gd->tables.allocateVSEntry(7));
    w.gd->tables.getVS(7)->state = ACTIVE;
    request(w, 0x1904, "down", {{2, be({7})}, {9, be({1})}});
  };
  // Leaves the certificate's stream write unanswered. The extra TLVs decide which step follows it:
  // the next chunk, the PE block or, with none, the template.
  const auto cert_written_then = [](const std::vector<Tlv>& more) {
    return [more](RequestWorld& w) {
      stream_ready(w);
      std::vector<Tlv> tlvs = {{2, be({7})}, {35, key_tlv(1024, key_blob(264, false, 1), cert_list(3, 2))}};
      tlvs.insert(tlvs.end(), more.begin(), more.end());
      request(w, 0x1902, "cfg", tlvs);
    };
  };
  // Changes the context's state behind the back of the step in progress, then answers the
  // outstanding command. The handler of that answer is the first to meet the wrong state.
  const auto astray = [](uint32_t state, uint32_t code, uint32_t low = 0) {
    return [state, code, low](RequestWorld& w) {
      w.gd->requestContexts[SCPIFRAME_VS].state = state;
      answer_last(w, code, 0, low);
    };
  };
  // The numbers in the texts are the states forced in: 19 is kScpivsSettingState and 17
  // kScpivsDeconfiguring.
  const Case cases[] = {
      {"a Glob return while setting state", awaiting_abort, astray(kScpivsSettingState, 42, 1), "Unexpected state=19"},
      {"the quiesce watchdog when nothing waits", awaiting_abort,
       [](RequestWorld& w) {
         w.gd->requestContexts[SCPIFRAME_VS].state = 0;
         scpivs_processVirtualServiceQuiesceTimeout(w.gd);
       },
       "Unexpected VS state in scpivs_processVirtualServiceQuiesceTimeout"},
      {"a deconfigure's invalidation outside it",
       [](RequestWorld& w) {
         w.gd->ope.setDleMemSubscr(0, 0x10000);
         ASSERT_TRUE(w.gd->tables.allocateVSEntry(7));
         request(w, 0x1903, "dc", {{2, be({7})}, {41, be({0x2000, 0})}});
       },
       astray(kScpivsDeconfiguring, 98), "Unexpected state=17"},
      {"the next chunk after the certificate", cert_written_then({{39, spaces(0x11, 0x100, 8)}}),
       astray(kScpivsSettingState, 0x4B + 32), "Unexpected state=19"},
      {"the PE block after the certificate", cert_written_then({{40, pe_block(0x1000, 0)}}),
       astray(kScpivsSettingState, 0x4B + 32), "Unexpected state=19"},
      {"the template after the certificate", cert_written_then({}), astray(kScpivsSettingState, 0x4B + 32),
       "VS bad state for TCB Config=19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_request_world(true, [&](RequestWorld& w) {
      test::PeerDouble babel("babel.5");
      w.gd->peers[SCPISUP_BABEL].process = babel.pid();
      // The fast path's own process holds the request in work.
      fp::fp_FatalSettings settings;
      const test::Outcome outcome = test::run_failing(&settings, [&] {
        c.setUp(w);
        // Should the set-up leave no command, nothing is served, the process does not die and the
        // check below reports it.
        if (!w.vi->commands.empty()) c.serve(w);
      });
      EXPECT_TRUE(outcome.died);
      w.gd->requestContexts[SCPIFRAME_VS].inWork = nullptr;  // it went with the process
      test::SeenOsmEvent seen;
      do {
        seen = test::next_event();
      } while (seen.id != 0 && seen.id != duza_fp_internal_error.id);
      EXPECT_NE(seen.first.find(std::string("%Error: ") + c.text + "\n"), std::string::npos) << seen.first;
      ose::delay(1);
      // The state is examined before the compiler is asked, so even the case with a chunk still to
      // fetch sends no request.
      EXPECT_TRUE(babel.received.empty()) << "no chunk asked";
    });
  }
}

}  // namespace
}  // namespace duza
