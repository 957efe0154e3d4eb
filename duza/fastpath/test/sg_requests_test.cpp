// The subscriber manager's service-group requests as the fast path works
// them: what goes to the policy compiler and the VI, in order, and what the
// manager is answered.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "duza/fastpath/fp_main.h"
#include "duza/fastpath/fp_startup.h"
#include "duza/fastpath/scpifulcrum.h"
#include "duza/fastpath/scpisg.h"
#include "duza/fastpath/scpisup.h"
#include "duza/fastpath/xtte_engines.h"
#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/osm_enum_texts.h"
#include "duza/mgmt/osm_events_seen.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "request_world.h"

namespace duza {
namespace {

using namespace test;

// The text has no leading zeros, so a word of bytes 01 00 00 00 reads 0x1000000 in the expected
// lines. The longest result, 0x and eight digits, fits the 16 bytes with its terminator.
std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// Serves the compiler's chunk requests (data byte: the request's number,
// from 1) and the VI's commands (their returns, status 0) as they come; one
// line each, in order.
std::vector<std::string> serve(RequestWorld& w, PeerDouble* babel) {
  // The two counters remember how much was already handled, so a request or command is logged and
  // answered once even though both doubles keep their full history.
  std::vector<std::string> seen;
  size_t asked = 0;
  size_t commands = 0;
  for (;;) {
    // The delay lets the fast path run and send its next step. Without it the loop would look
    // before anything had arrived and return too early.
    ose::delay(1);
    // Callers that expect no chunk requests pass a null babel, as the deconfigure test does; then
    // just the VI is served.
    if (babel != nullptr && babel->received.size() > asked) {
      const std::vector<uint8_t>& r = babel->received[asked];
      seen.push_back(hex(word_at(r, 0)) + " sub " + std::to_string(r[12]) + " space " + hex(word_at(r, 16)) + " at " +
                     std::to_string(word_at(r, 20)) + " len " + std::to_string(word_at(r, 24)) + " to " +
                     hex(word_at(r, 28)));
      // Counting up before the answer makes the data byte start at 1 while the index still starts
      // at 0: the first request is index 0 and is filled with 1, the second is index 1 and is
      // filled with 2. The DMA contents in the expected lines thus show which answer fed which
      // write.
      ++asked;
      babel_answer(w, *babel, asked - 1, uint8_t(asked));
      continue;
    }
    if (w.vi->commands.size() > commands) {
      const C14ViDouble::Command& c = w.vi->commands.back();
      std::string line = "VI " + hex(word_at(c.msg, 0));
      // A barrier's message is shorter than 16 bytes and so logs its first word alone. A memory
      // write also shows the word at 12, which carries the target: 0x5200 appears as 0x40005200.
      if (c.msg.size() >= 16) line += " " + hex(word_at(c.msg, 12));
      if (!c.dma.empty()) line += " dma " + std::to_string(c.dma.size()) + " first " + hex(word_at(c.dma, 0));
      seen.push_back(line);
      commands = w.vi->commands.size();
      // The return code expected for a command is its 7-bit field at bit 21 plus 32. For the write
      // 0x28400200 the field is 0x42, giving 0x62; for the barrier 0x22800000 it is 0x14, giving
      // 0x34; for a Glob, 0x31400003, it is 0x0A, giving 0x2a.
      answer_last(w, ((word_at(c.msg, 0) >> 21) & 0x7F) + 32);
      continue;
    }
    // Reached when one delay brought neither a request nor a command. The sequence is then
    // finished, or is waiting for something this function does not supply.
    return seen;
  }
}

using Lines = std::vector<std::string>;

// Each case sends one configure for group 7 and compares the whole log, so an extra, missing or
// reordered step fails. The group and its offset are set up first, which shows what a refused
// request leaves untouched.
TEST(FpSgConfigure, EachConfigureRunsItsSequenceOfCompilerAndViSteps) {
  // Chunks are at most 512 bytes: 1536 splits at 0, 512 and 1024, while 513 leaves a last chunk of
  // one byte at 512. That byte goes to 0x5000 + 512 = 0x5200, and its VI write is rounded up to 4
  // bytes.
  const std::vector<uint8_t> twoSpaces = spaces_of({{0x21, 0x4000, 1536}, {0x22, 0x5000, 513}});
  struct Case {
    const char* name;
    bool dle;
    std::vector<Tlv> tlvs;
    Lines steps;
    uint32_t status;
    // A request with spaces alone keeps 9. A PE block alone sets 0x40. With the DLE, tag 41 leaves
    // 0 even when a new PE block came along; without the DLE tag 41 has no such effect and 0x40
    // stays.
    uint32_t policyOffset;  // of group 7 afterwards (it starts with 9)
  };
  const Case cases[] = {
      {"no sgID", true, {{13, be({2})}}, {}, 4, 9},
      {"an sgID beyond the table", true, {{11, be({513})}}, {}, 4, 9},
      {"the spaces, last chunk of the last space first",
       true,
       {{11, be({7})}, {39, twoSpaces}},
       {"0x3003 sub 5 space 0x22 at 512 len 1 to 0x5200", "VI 0x28400004 0x40005200 dma 4 first 0x1000000",
        "0x3003 sub 5 space 0x22 at 0 len 512 to 0x5000", "VI 0x28400200 0x40005000 dma 512 first 0x2020202",
        "0x3003 sub 5 space 0x21 at 1024 len 512 to 0x4400", "VI 0x28400200 0x40004400 dma 512 first 0x3030303",
        "0x3003 sub 5 space 0x21 at 512 len 512 to 0x4200", "VI 0x28400200 0x40004200 dma 512 first 0x4040404",
        "0x3003 sub 5 space 0x21 at 0 len 512 to 0x4000", "VI 0x28400200 0x40004000 dma 512 first 0x5050505"},
       0,
       9},
      {"tag 41 alone: barrier, then the old block invalid",
       true,
       {{11, be({7})}, {41, be({0x2000, 0x30})}},
       {"VI 0x22800000", "VI 0x28400020 0x40002000 dma 32 first 0x0"},
       0,
       0},
      {"a new PE block, its barrier, the old block",
       true,
       {{11, be({7})}, {40, pe_block(0x1000, 0x40)}, {41, be({0x2000, 0x30})}},
       {"VI 0x28400020 0x40001000 dma 32 first 0xd1e1900d", "VI 0x22800000",
        "VI 0x28400020 0x40002000 dma 32 first 0x0"},
       0,
       0},
      {"a new PE block alone",
       true,
       {{11, be({7})}, {40, pe_block(0x1000, 0x40)}},
       {"VI 0x28400020 0x40001000 dma 32 first 0xd1e1900d", "VI 0x22800000"},
       0,
       0x40},
      {"without the DLE every chunk is fetched, no VI command",
       false,
       {{11, be({7})}, {39, spaces_of({{0x21, 0x4000, 600}})}, {40, pe_block(0x1000, 0x40)}, {41, be({0x2000, 0x30})}},
       {"0x3003 sub 5 space 0x21 at 512 len 88 to 0x4200", "0x3003 sub 5 space 0x21 at 0 len 512 to 0x4000"},
       0,
       0x40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_request_world(c.dle, [&](RequestWorld& w) {
      PeerDouble babel("babel.5");
      // The compiler's process must be known before the request, or the first chunk request would
      // be held back instead of sent.
      w.gd->peers[SCPISUP_BABEL].process = babel.pid();
      w.gd->ope.setDleMemSubscr(0, 0x10000);
      ASSERT_TRUE(w.gd->tables.allocateSGEntry(7));
      w.gd->tables.getSG(7)->policyOffset = 9;
      PeerDouble shc("shcDatabase.5");
      w.gd->peers[SCPISUP_SHC].process = shc.pid();
      request(w, 0x1908, "op", c.tlvs);
      EXPECT_EQ(serve(w, &babel), c.steps);
      EXPECT_EQ(answers(w, 0x1908), (Answers{{"op", c.status}}));
      // The entry was allocated directly and the peer made known afterwards, so this single
      // registration comes from working the request. The refused cases expect it too.
      EXPECT_EQ(shc.received, (std::vector<std::vector<uint8_t>>{registration({7})})) << "also after a refusal";
      EXPECT_EQ(w.gd->tables.getSG(7)->policyOffset, c.policyOffset);
      // These three checks show that nothing is left over for the next request: the context is
      // idle, no write is queued and no chunk answer is awaited.
      EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_SG].state, SCPISG_IDLE);
      EXPECT_TRUE(w.gd->tables.getSG(7)->writeList.empty());
      EXPECT_FALSE(w.gd->babelChunkOutstanding);
    });
  }
}

TEST(FpSgConfigure, FieldsGoIntoANewOrTheExistingEntryAndChunksIntoTheImage) {
  in_request_world(false, [](RequestWorld& w) {
    PeerDouble babel("babel.5");
    w.gd->peers[SCPISUP_BABEL].process = babel.pid();
    // The chunks are program text, past the engine's entry table.
    w.gd->ope.setDleMemSubscr(0, 0x30000);
    // Tag 53 carries 2 but the entry must hold 1, so the field is a flag made from any non-zero
    // value and not a copy of the byte.
    request(w, 0x1908, "new", {{11, be({12})}, {13, be({4})}, {53, {2}}, {39, spaces_of({{0x21, 0x20100, 600}})}});
    serve(w, &babel);
    EXPECT_EQ(answers(w, 0x1908), (Answers{{"new", 0}}));
    const scpitable_ServiceGroupEntry* sg = w.gd->tables.getSG(12);
    ASSERT_NE(sg, nullptr);
    EXPECT_EQ(sg->fulcrumType, 4u);
    EXPECT_EQ(sg->inlineHealthCheck, 1);
    EXPECT_EQ(sg->retryCount, 1u) << "a new entry's";
    EXPECT_EQ(sg->state, INACTIVE);
    // The 600 bytes are fetched as 88 at offset 512, filled with 1, and then 512 at offset 0,
    // filled with 2. The offsets 511, 512, 599 and 600 check both sides of the seam and of the
    // end, where the byte after the last must still be 0.
    EXPECT_EQ(w.gd->ope.policyByte(0x20100 + 512), 1) << "the last chunk came first";
    EXPECT_EQ(w.gd->ope.policyByte(0x20100 + 599), 1);
    EXPECT_EQ(w.gd->ope.policyByte(0x20100 + 511), 2);
    EXPECT_EQ(w.gd->ope.policyByte(0x20100 + 600), 0);

    // The state is set by hand so that it differs from a new entry's INACTIVE; otherwise a
    // configure that reset it would go unnoticed.
    w.gd->tables.getSG(12)->state = ACTIVE;
    // Group 12 now exists, so this takes the update path: tag 68 replaces the retry count and tags
    // that are not sent keep their values. The value 200 is above 127 and would show a
    // sign-extended byte.
    request(w, 0x1908, "again", {{11, be({12})}, {68, {200}}});
    EXPECT_EQ(answers(w, 0x1908), (Answers{{"again", 0}}));
    // The pointer taken before the second request is read again here, so the entry has to be
    // updated in place and not replaced.
    EXPECT_EQ(sg->retryCount, 200u);
    EXPECT_EQ(sg->fulcrumType, 4u) << "kept";
    EXPECT_EQ(sg->state, ACTIVE) << "a configure keeps the state";
    EXPECT_EQ(event_texts(2),
              (Lines{"config request for service group id=12", "config request for service group id=12"}));
  });
}

TEST(FpSgConfigure, ASecondConfigureWaitsForTheFirstAndTheCompilerWhenAbsent) {
  in_request_world(false, [](RequestWorld& w) {
    PeerDouble babel("babel.5");
    // No compiler process is set yet, so the configure stops with its chunk request pending. That
    // keeps the service-group context busy and holds the second configure back.
    request(w, 0x1908, "first", {{11, be({3})}, {39, spaces_of({{0x21, 0x100, 8}})}});
    request(w, 0x1908, "second", {{11, be({4})}});
    EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_SG].state, SCPISG_CHUNK_ASKED) << "waits for the compiler";
    EXPECT_TRUE(answers(w, 0x1908).empty());
    EXPECT_EQ(w.gd->tables.getSG(4), nullptr) << "not yet worked";

    w.gd->peers[SCPISUP_BABEL].process = babel.pid();
    // The test installs the resume function as the hook and calls it itself, playing the notice
    // that the compiler has been found.
    w.gd->peerHooks.babelFound = scpisg_resumePolicyMemory;
    w.gd->peerHooks.babelFound(w.gd);
    scpisg_resumePolicyMemory(w.gd);  // a second notice asks nothing more
    // A single line proves that the second notice did not repeat the outstanding request; a
    // duplicate would be logged as a second one.
    EXPECT_EQ(serve(w, &babel), Lines{"0x3003 sub 5 space 0x21 at 0 len 8 to 0x100"});
    EXPECT_EQ(answers(w, 0x1908), (Answers{{"first", 0}}));
    // The held request is worked when it is handed on after the first has been answered, and group
    // 4 comes into being at that point.
    ASSERT_TRUE(hand_on_waiting(w, 0x1908));
    EXPECT_EQ(answers(w, 0x1908), (Answers{{"second", 0}}));
    EXPECT_NE(w.gd->tables.getSG(4), nullptr);
  });
}

TEST(FpSgConfigure, TheCompilersAndTheVisFaultsAreFatal) {
  struct Case {
    const char* text;
    std::vector<Tlv> tlvs;
    // It selects the command that fails. The block sequence is write, barrier, write, so 0 hits
    // the first write, 1 the barrier and 2 the write that invalidates the old block.
    size_t goodReturns;  // of the VI before the bad one
    uint32_t babelStatus;
    // Zero means that the fault is the compiler's and babelStatus is used instead.
    uint32_t returnCode;  // the VI's bad return: its code, status 3 when it is the expected code
    uint32_t expected;
  };
  const std::vector<Tlv> chunk = {{11, be({7})}, {39, spaces_of({{0x21, 0x100, 8}})}};
  const std::vector<Tlv> block = {{11, be({7})}, {40, pe_block(0x1000, 0x40)}, {41, be({0x2000, 0})}};
  const Case cases[] = {
      {"BABEL does not recognize handle for requested policy chunk", chunk, 0, 1, 0, 0},
      {"BABEL declares length mismatch for requested policy chunk", chunk, 0, 2, 0, 0},
      {"BABEL unknown error for requested policy chunk", chunk, 0, 9, 0, 0},
      {"Bad Response Status to VI Write Memory", chunk, 0, 0, 0x62, 0x62},
      {"Unexpected Response Status to VI Write Memory", chunk, 0, 0, 0x34, 0x62},
      {"Bad Response Status to VI Write Memory", block, 0, 0, 0x62, 0x62},
      {"Bad Response Status to VI Barrier", block, 1, 0, 0x34, 0x34},
      {"Unexpected Response Status to VI Barrier", block, 1, 0, 0x62, 0x34},
      {"Unexpected Response Status to VI Write Memory", block, 2, 0, 0x2a, 0x62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    in_request_world(true, [&](RequestWorld& w) {
      PeerDouble babel("babel.5");
      w.gd->peers[SCPISUP_BABEL].process = babel.pid();
      w.gd->ope.setDleMemSubscr(0, 0x10000);
      request(w, 0x1908, "op", c.tlvs);
      ose::delay(1);
      // For a VI fault in the chunk cases the compiler must first answer well, since the write to
      // the VI follows from its data.
      if (c.returnCode != 0 && !babel.received.empty()) babel_answer(w, babel, 0, 1);
      for (size_t i = 0; i < c.goodReturns; ++i)
        answer_last(w, ((word_at(w.vi->commands.back().msg, 0) >> 21) & 0x7F) + 32);
      RequestWorld* world = &w;
      const std::string text = fatal_text([&c, world, &babel] {
        if (c.returnCode == 0) {
          // A chunk answer of full size with the status word at 8. It is sent under the compiler's
          // pid because the handler drops answers from any other sender before it looks at the
          // status.
          ose::SIGNAL* sig = ose::alloc(544, 0x3004);
          ose::put32(sig, 8, c.babelStatus);
          ose::send_w_s(&sig, babel.pid(), ose::current_process());
          const ose::SIGSELECT sel[] = {1, 0x3004};
          sig = ose::receive(sel);
          // A return of 0 leaves the signal with the caller, who must free it; otherwise the
          // handler has taken it over.
          if (scpisg_processBabelResponsePolicyChunkSignal(sig, ose::arena::toWord32(world->gd)) == 0)
            ose::free_buf(&sig);
          return;
        }
        // The right code with status 3 gives the "Bad" text, a wrong code with status 0 the
        // "Unexpected" one. For example, 0x34 in answer to a write, which expects 0x62, is
        // unexpected however good its status.
        answer_last(*world, c.returnCode, c.returnCode == c.expected ? 3 : 0);
      });
      EXPECT_EQ(text, std::string(c.text) + "\n");
      EXPECT_TRUE(answers(w, 0x1908).empty()) << "a fatal error is not answered";
    });
  }
}

TEST(FpSgConfigure, TheServerSelectionTypesByName) {
  const char* const names[] = {
      "FULCRUM_TYPE_RR",         "FULCRUM_TYPE_WRR",    "FULCRUM_TYPE_WRS",           "FULCRUM_TYPE_WHASH",
      "FULCRUM_TYPE_LC",         "FULCRUM_TYPE_SS",     "FULCRUM_TYPE_SWITCH_COOKIE", "FULCRUM_TYPE_FIELDHASH",
      "FULCRUM_TYPE_FIELDMATCH", "FULCRUM_TYPE_UNKNOWN"};
  // The last name stands at index 9, and a number outside the list, such as 0xFFFFFFFF, must give
  // the same text rather than read past a table.
  for (uint32_t type = 0; type < 10; ++type) EXPECT_STREQ(osm_fulcrumTypeToString(type), names[type]) << type;
  EXPECT_STREQ(osm_fulcrumTypeToString(0xFFFFFFFF), "FULCRUM_TYPE_UNKNOWN");
}

TEST(FpSgState, DeconfigureRemovesOneOrAllAndAnswersItsFaults) {
  struct Case {
    const char* name;
    bool dle;
    std::vector<Tlv> tlvs;
    Lines steps;
    uint32_t status;
    std::vector<uint32_t> left;       // of groups 0, 7, 512
    std::vector<uint32_t> withTable;  // of groups 0, 7, 512
  };
  // Status 0 means done, 2 an empty slot, and 4 a request that names no usable target. Group 512
  // exists and 513 is refused, so the table covers 0 to 512. Unlike a configure, the removal
  // invalidates the old block without a barrier before it.
  const Case cases[] = {
      {"one", true, {{11, be({7})}}, {}, 0, {0, 512}, {0, 512}},
      {"one, its old block invalid first",
       true,
       {{11, be({7})}, {41, be({0x2000, 0x30})}},
       {"VI 0x28400020 0x40002000 dma 32 first 0x0"},
       0,
       {0, 512},
       {0, 512}},
      {"one with tag 41 but no DLE", false, {{11, be({7})}, {41, be({0x2000, 0x30})}}, {}, 0, {0, 512}, {0, 512}},
      {"all, no block invalidated", true, {{8, {}}, {41, be({0x2000, 0x30})}}, {}, 0, {}, {}},
      {"an empty slot", true, {{11, be({8})}}, {}, 2, {0, 7, 512}, {0, 7, 512}},
      {"an sgID beyond the table", true, {{11, be({513})}}, {}, 4, {0, 7, 512}, {0, 7, 512}},
      {"neither one nor all", true, {{9, be({0})}}, {}, 4, {0, 7, 512}, {0, 7, 512}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_request_world(c.dle, [&](RequestWorld& w) {
      w.gd->ope.setDleMemSubscr(0, 0x10000);
      // The first slot, the last one and one between, so that removing all is checked at both ends
      // of the table.
      for (uint32_t id : {0u, 7u, 512u}) {
        ASSERT_TRUE(w.gd->tables.allocateSGEntry(id));
        weight_table(w.gd, id, {{1, 0xFFFF}});
      }
      request(w, 0x1909, "op", c.tlvs);
      EXPECT_EQ(serve(w, nullptr), c.steps);
      EXPECT_EQ(answers(w, 0x1909), (Answers{{"op", c.status}}));
      std::vector<uint32_t> left;
      // The whole table is scanned, not just the three groups, so an entry created by mistake, for
      // instance by the request for empty slot 8, would also show.
      for (uint32_t id = 0; id <= 512; ++id)
        if (w.gd->tables.getSG(id) != nullptr) left.push_back(id);
      EXPECT_EQ(left, c.left);
      std::vector<uint32_t> withTable;
      for (uint32_t id : {0u, 7u, 512u})
        if (w.gd->fulcrum.isSgActive(id)) withTable.push_back(id);
      EXPECT_EQ(withTable, c.withTable) << "a group removed loses its weight table";
    });
  }
}

TEST(FpSgState, DeconfigureAllWithNoGroupAnswers0AndRaisesOneEventEach) {
  in_request_world(true, [](RequestWorld& w) {
    request(w, 0x1909, "none", {{8, {}}});
    EXPECT_EQ(answers(w, 0x1909), (Answers{{"none", 0}}));
    ASSERT_TRUE(w.gd->tables.allocateSGEntry(3));
    request(w, 0x1909, "one", {{8, {}}});
    EXPECT_EQ(answers(w, 0x1909), (Answers{{"one", 0}}));
    // The first event found is already that of group 3, which proves that the earlier request,
    // with no group to remove, raised none.
    const SeenOsmEvent seen = next_event();
    EXPECT_EQ(seen.id, 0x240034u);
    EXPECT_EQ(seen.level, 7u);
    EXPECT_EQ(seen.text, "deconfig request for service group id=3");
  });
}

std::vector<uint8_t> glob(uint32_t sgID, bool start) {
  // The key holds the group number from bit 12 up, and the mask 0x003FF000 compares the ten bits
  // 12 to 21: group 7 gives 0x7000 and group 512 gives 0x200000, still inside the mask. The first
  // word's low bits differ between the first Glob, 3, and a repeated abort, 2.
  return be({start ? 0x31400003u : 0x31400002u, 0, 0, sgID << 12, 0x003FF000});
}

TEST(FpSgState, UpAndASkippedAbortTakeEffectAtOnce) {
  in_request_world(true, [](RequestWorld& w) {
    ASSERT_TRUE(w.gd->tables.allocateSGEntry(7));
    // A pooled connection of the group is marked so that the end of the test can tell whether it
    // was dropped.
    pcm_mark(w.gd, 1, 7, 1);
    request(w, 0x190a, "up", {{11, be({7})}, {9, be({0})}});
    request(w, 0x190a, "up again", {{11, be({7})}, {9, be({0})}});
    EXPECT_EQ(w.gd->tables.getSG(7)->state, ACTIVE);
    // Tag 54, which has no value, skips the abort: the group goes straight to INACTIVE. The
    // following request lacks the tag but needs no Glob either, as the group is already down.
    request(w, 0x190a, "down", {{11, be({7})}, {9, be({1})}, {54, {}}});
    EXPECT_EQ(w.gd->tables.getSG(7)->state, INACTIVE);
    request(w, 0x190a, "no change", {{11, be({7})}, {9, be({1})}});
    EXPECT_EQ(answers(w, 0x190a), (Answers{{"up", 0}, {"up again", 0}, {"down", 0}, {"no change", 0}}));
    EXPECT_TRUE(w.vi->commands.empty()) << "no Glob";
    EXPECT_FALSE(pcm_cleared(w.gd, 1, 7, 1)) << "no pooled connection dropped";
    // This takes the first of the four events and leaves three for the list below. Requests that
    // change nothing, "up again" and "no change", raise theirs as well.
    const SeenOsmEvent up = next_event();
    EXPECT_EQ(up.id, 0x240038u);
    EXPECT_EQ(up.text, "service group id=7 state=Up");
    EXPECT_EQ(event_texts(3),
              (Lines{"service group id=7 state=Up", "service group id=7 state=Down", "service group id=7 state=Down"}));
  });
}

TEST(FpSgState, SetStateAnswersItsFaults) {
  struct Case {
    const char* name;
    bool opaque;
    std::vector<Tlv> tlvs;
    uint32_t status;
    uint32_t state;  // of group 7 afterwards
    // With this off, a valid down request skips the Glob and ends INACTIVE at once, the one case
    // here that is not a refusal.
    bool globAbort = true;
  };
  const Case cases[] = {
      {"no opaque data", false, {{11, be({7})}, {9, be({1})}}, 4, ACTIVE},
      {"an empty slot", true, {{11, be({3})}, {9, be({1})}}, 2, ACTIVE},
      {"an sgID beyond the table", true, {{11, be({600})}, {9, be({1})}}, 4, ACTIVE},
      {"no action", true, {{11, be({7})}}, 4, ACTIVE},
      {"no action for all", true, {{8, {}}}, 4, ACTIVE},
      {"neither one nor all", true, {{9, be({1})}}, 4, ACTIVE},
      {"an unknown action", true, {{11, be({7})}, {9, be({5})}}, 4, ACTIVE},
      {"an unknown action for all", true, {{8, {}}, {9, be({5})}}, 4, ACTIVE},
      {"the abort switched off", true, {{11, be({7})}, {9, be({1})}}, 0, INACTIVE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_request_world(true, [&](RequestWorld& w) {
      ASSERT_TRUE(w.gd->tables.allocateSGEntry(7));
      // Starting ACTIVE makes a refusal visible: the refused requests must leave this state alone.
      w.gd->tables.getSG(7)->state = ACTIVE;
      w.gd->globAbort = c.globAbort;
      if (c.opaque) {
        request(w, 0x190a, "op", c.tlvs);
      } else {
        request_without_opaque(w, 0x190a, c.tlvs);
      }
      // An answer to a request without opaque data is listed as "-"; the refusal is answered all
      // the same.
      EXPECT_EQ(answers(w, 0x190a), (Answers{{c.opaque ? "op" : "-", c.status}}));
      EXPECT_EQ(w.gd->tables.getSG(7)->state, c.state);
      EXPECT_TRUE(w.vi->commands.empty());
      EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_SG].state, SCPISG_IDLE);
    });
  }
}

TEST(FpSgState, DownForAllGlobsEachActiveGroupInTurnThenAnswersOnce) {
  in_request_world(true, [](RequestWorld& w) {
    // Group 1 stays inactive. The walk over all groups passes it without a Glob, yet it still gets
    // its Down event.
    for (uint32_t id : {1u, 3u, 7u}) ASSERT_TRUE(w.gd->tables.allocateSGEntry(id));
    w.gd->tables.getSG(3)->state = ACTIVE;
    w.gd->tables.getSG(7)->state = ACTIVE;
    for (uint32_t id : {3u, 7u}) pcm_mark(w.gd, 1, id, 1);
    request(w, 0x190a, "all", {{8, {}}, {9, be({1})}});
    // One Glob is outstanding at a time, so group 7 is not touched until the return for group 3
    // has come.
    ASSERT_EQ(w.vi->commands.size(), 1u);
    EXPECT_EQ(w.vi->commands.back().msg, glob(3, true)) << "key 0x3000, mask 0x003FF000";
    EXPECT_EQ(w.gd->tables.getSG(3)->state, DEACTIVATING);
    EXPECT_EQ(w.gd->tables.getSG(7)->state, ACTIVE) << "not yet";
    EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_SG].state, SCPISG_AWAITING_ABORT);
    EXPECT_TRUE(pcm_cleared(w.gd, 1, 3, 1)) << "the group's pooled connections dropped";
    EXPECT_FALSE(pcm_cleared(w.gd, 1, 7, 1)) << "not yet";
    EXPECT_TRUE(answers(w, 0x190a).empty());

    // The last argument says whether all sessions are released. With 1 group 3 becomes INACTIVE
    // and the walk goes on within the same return; the answer waits for the last group.
    answer_last(w, 0x2a, 0, 1);  // AllRlsd
    EXPECT_EQ(w.gd->tables.getSG(3)->state, INACTIVE);
    ASSERT_EQ(w.vi->commands.size(), 2u) << "the walk resumed at 4";
    EXPECT_EQ(w.vi->commands.back().msg, glob(7, true));
    EXPECT_TRUE(answers(w, 0x190a).empty());
    answer_last(w, 0x2a, 0, 1);
    EXPECT_EQ(w.gd->tables.getSG(7)->state, INACTIVE);
    EXPECT_EQ(answers(w, 0x190a), (Answers{{"all", 0}})) << "one answer";
    EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_SG].state, SCPISG_IDLE);
    EXPECT_EQ(event_texts(3), (Lines{"service group id=1 state=Down", "service group id=3 state=Down",
                                     "service group id=7 state=Down"}));
  });
}

TEST(FpSgState, SessionsThatRemainAreAbortedAgainAtEachWatchdogExpiry) {
  in_request_world(true, [](RequestWorld& w) {
    ASSERT_TRUE(w.gd->tables.allocateSGEntry(7));
    w.gd->tables.getSG(7)->state = ACTIVE;
    pcm_mark(w.gd, 1, 7, 1);
    request(w, 0x190a, "down", {{11, be({7})}, {9, be({1})}});
    EXPECT_TRUE(pcm_cleared(w.gd, 1, 7, 1)) << "the group's pooled connections dropped";
    // This configure arrives while the deactivation holds the service-group context, so it has to
    // wait until the down request is answered.
    request(w, 0x1908, "later", {{11, be({9})}});
    for (int expiry = 0; expiry < 2; ++expiry) {
      SCOPED_TRACE(expiry);
      // A return with sessions left arms the watchdog instead of sending a new Glob, which keeps
      // the abort from being repeated in a tight loop. The counts go from 1 to 2 at the first
      // expiry and from 2 to 3 at the second.
      answer_last(w, 0x2a, 0, 0);  // sessions remain
      EXPECT_EQ(w.gd->quiesce.active, 1);
      EXPECT_EQ(w.vi->commands.size(), size_t(expiry + 1)) << "nothing before the watchdog";
      // Marked anew in each round, because the earlier drop has cleared the mark and a later one
      // could not be seen.
      pcm_mark(w.gd, 1, 7, 1);
      fp_tickQuiesceWatchdogTimer(w.gd);
      EXPECT_EQ(w.gd->quiesce.active, 0);
      ASSERT_EQ(w.vi->commands.size(), size_t(expiry + 2));
      EXPECT_EQ(w.vi->commands.back().msg, glob(7, false)) << "SessAbort alone";
      EXPECT_TRUE(pcm_cleared(w.gd, 1, 7, 1)) << "dropped again at each expiry";
    }
    EXPECT_TRUE(answers(w, 0x190a).empty());
    answer_last(w, 0x2a, 0, 1);
    EXPECT_EQ(w.gd->tables.getSG(7)->state, INACTIVE);
    EXPECT_EQ(answers(w, 0x190a), (Answers{{"down", 0}}));
    ASSERT_TRUE(hand_on_waiting(w, 0x1908)) << "the configure waited behind the deactivation";
    EXPECT_EQ(answers(w, 0x1908), (Answers{{"later", 0}}));
  });
}

TEST(FpSgState, TheGlobsFaultsAndOutOfStepReturnsAreFatal) {
  struct Case {
    const char* text;
    bool deactivate;  // else nothing waits for a Glob
    // The right code 0x2a with status 1 is a bad response; 0x62, the code of a memory write, is
    // unexpected even with status 0.
    uint32_t code, status;
    bool timeout = false;
  };
  const Case cases[] = {
      {"Bad Response Status to VI Glob Command", true, 0x2a, 1},
      {"Unexpected Response Status to VI Glob Command", true, 0x62, 0},
      {"Unexpected state=0", false, 0x2a, 0},
      {"Unexpected SG state in scpifp_processServiceGroupQuiesceTimeout", false, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    in_request_world(true, [&](RequestWorld& w) {
      ASSERT_TRUE(w.gd->tables.allocateSGEntry(7));
      w.gd->tables.getSG(7)->state = ACTIVE;
      request(w, 0x190a, "down", {{11, be({7})}, {9, be({1})}});
      // Here the deactivation is first brought to its proper end, so that the extra return or the
      // timeout finds no group being deactivated.
      if (!c.deactivate) {
        answer_last(w, 0x2a, 0, 1);
        EXPECT_EQ(answers(w, 0x190a), (Answers{{"down", 0}}));
      }
      RequestWorld* world = &w;
      const std::string text = fatal_text([&c, world] {
        if (c.timeout) {
          scpisg_processServiceGroupQuiesceTimeout(world->gd);
        } else {
          answer_last(*world, c.code, c.status, 1);
        }
      });
      EXPECT_EQ(text, std::string(c.text) + "\n");
      EXPECT_TRUE(answers(w, 0x190a).empty());
    });
  }
}

TEST(FpSgState, WithTheDebugBitTheHandlersPrintTheGroupTheyChange) {
  in_request_world(false, [](RequestWorld& w) {
    // Bit 0x80 turns on the printing of the group. Type 3, sent with tag 13, is the one named
    // FULCRUM_TYPE_WHASH.
    w.gd->debugBits = 0x80;
    request(w, 0x1908, "cfg", {{11, be({7})}, {13, be({3})}});
    EXPECT_NE(w.printed().find("FULCRUM Type: FULCRUM_TYPE_WHASH\n"), std::string::npos) << w.printed();
    request(w, 0x190a, "up", {{11, be({7})}, {9, be({0})}});
    EXPECT_NE(w.printed().find("State: ACTIVE\n"), std::string::npos);
    request(w, 0x1909, "gone", {{11, be({7})}});
    const std::string printed = w.printed();
    // The printed text accumulates over the test and is not used up by reading it, so the count
    // covers all three requests.
    const size_t headers = count_of(printed, "--== Service Group Table Entry (0007) ==--");
    EXPECT_EQ(headers, 3u) << "after the configure and the change, before the removal";
    w.gd->debugBits = 0;
    request(w, 0x1908, "quiet", {{11, be({8})}});
    EXPECT_EQ(w.printed().find("(0008)"), std::string::npos);
  });
}

TEST(FpSgConfigure, ChunkAnswersFromAStrangerOrTooShortAreDropped) {
  in_request_world(false, [](RequestWorld& w) {
    PeerDouble babel("babel.5");
    PeerDouble stranger("babel.x");
    w.gd->peers[SCPISUP_BABEL].process = babel.pid();
    request(w, 0x1908, "op", {{11, be({7})}, {39, spaces(0x21, 0x100, 8)}});
    // Each answer has a single fault: the first has the full 544 bytes but a foreign sender, the
    // second the right sender but too few bytes.
    const std::pair<PeerDouble*, uint32_t> forged[] = {{&stranger, 544}, {&babel, 100}};
    for (auto [from, bytes] : forged) {
      ose::SIGNAL* sig = ose::alloc(bytes, 0x3004);
      ose::send_w_s(&sig, from->pid(), ose::current_process());
      const ose::SIGSELECT sel[] = {1, 0x3004};
      sig = ose::receive_w_tmo(0, sel);
      ASSERT_NE(sig, nullptr);
      EXPECT_EQ(scpisg_processBabelResponsePolicyChunkSignal(sig, ose::arena::toWord32(w.gd)), 0)
          << "for the dispatcher to free";
      ose::free_buf(&sig);
    }
    EXPECT_TRUE(w.gd->babelChunkOutstanding) << "still waiting for the compiler";
    EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_SG].state, SCPISG_CHUNK_ASKED);
    EXPECT_EQ(count_of(w.printed(), "%Warning: BABEL request from unknown BABEL\n"), 1u);
    EXPECT_EQ(count_of(w.printed(), "%Warning: BABEL chunk answer too short: dropped\n"), 1u);
    // The genuine answer must still be accepted, so the dropped ones may not have ended the wait
    // or used up the request.
    serve(w, &babel);
    EXPECT_EQ(answers(w, 0x1908), (Answers{{"op", 0}}));
  });
}

// With "useDle" 1 the DLE runs the bring-up programs: a group's chunks of
// space 0 come from the parser image, of space 1 from the policy-engine
// image, of any other space as zeros; the own image keeps the compiler's.
TEST(FpSgConfigure, WithUseDleTheChunksAreStagedFromTheBringUpPrograms) {
  std::vector<uint8_t> parser(600);
  // The bytes run from 1 to 251 and then repeat, so none is 0 and the second chunk starts with 11
  // where the first starts with 1. Padding or a chunk taken from the wrong offset would therefore
  // show.
  for (size_t i = 0; i < parser.size(); ++i) parser[i] = uint8_t(i % 251 + 1);
  const std::vector<uint8_t> policyEngine = {0xE1, 0xE2, 0xE3, 0xE4, 0xE5};
  struct Case {
    uint32_t useDle;
    std::vector<std::vector<uint8_t>> dma;  // in the order the chunks go
  };
  // The last space goes first: 4 bytes of 0x23, 8 of 0x22, then 88 and 512 of 0x21. The
  // policy-engine image has 5 bytes, so its chunk of 8 is filled up with three zeros. With useDle
  // 0 the same writes carry the compiler's bytes 1 to 4.
  const Case cases[] = {
      {1,
       {std::vector<uint8_t>(4, 0),
        {0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0, 0, 0},
        std::vector<uint8_t>(parser.begin() + 512, parser.end()),
        std::vector<uint8_t>(parser.begin(), parser.begin() + 512)}},
      {0,
       {std::vector<uint8_t>(4, 1), std::vector<uint8_t>(8, 2), std::vector<uint8_t>(88, 3),
        std::vector<uint8_t>(512, 4)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.useDle);
    in_request_world(true, [&](RequestWorld& w) {
      flash_file(C14BootDleSpe::kParserFile, parser);
      flash_file(C14BootDleSpe::kPolicyEngineFile, policyEngine);
      w.gd->settings.useDle = c.useDle;
      // The files must be in flash before this call, which reads the images that the chunks are
      // later staged from.
      w.gd->dle.getPolicyFiles(8192);
      PeerDouble babel("babel.5");
      w.gd->peers[SCPISUP_BABEL].process = babel.pid();
      w.gd->ope.setDleMemSubscr(0, 0x10000);
      request(w, 0x1908, "cfg",
              {{11, be({7})}, {39, spaces_of({{0x21, 0x1000, 600}, {0x22, 0x2000, 8}, {0x23, 0x3000, 4}})}});
      serve(w, &babel);
      std::vector<std::vector<uint8_t>> dma;
      for (const C14ViDouble::Command& command : w.vi->commands) dma.push_back(command.dma);
      EXPECT_EQ(dma, c.dma);
      // The chunk at offset 0 of space 0x21 is the fourth asked for, hence 4; the one for 0x3000
      // is the first, hence 1. Both hold with either setting.
      EXPECT_EQ(w.gd->ope.policyByte(0x1000), 4) << "the own image holds the compiler's bytes";
      EXPECT_EQ(w.gd->ope.policyByte(0x3000), 1);
      EXPECT_EQ(answers(w, 0x1908), (Answers{{"cfg", 0}}));
    });
  }
}

}  // namespace
}  // namespace duza
