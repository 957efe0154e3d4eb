// The subscriber manager's request- and response-policy requests as the
// fast path works them, and the sorry answers they leave in the shared
// stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "duza/fastpath/scpipolicy.h"
#include "duza/mgmt/osm_enum_texts.h"
#include "duza/mgmt/osm_events_seen.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "request_world.h"

namespace duza {
namespace {

using namespace test;

// The world with a created shared stream.
void in_policy_world(const std::function<void(RequestWorld&)>& body) {
  // Gives each test its own world whose shared stream exists before the first request. The
  // stream's callback does nothing, since the tests look at the stream and the tables directly.
  in_request_world(false, [&](RequestWorld& w) {
    w.gd->sharedStream.initialize(
        w.gd, [](fp_GlobalData*, void*, bool) {}, nullptr);
    w.gd->sharedStream.createStreamCb(0x77);
    // Drops whatever the setup sent, so that the commands a test finds come from its own requests.
    w.vi->commands.clear();
    body(w);
  });
}

// TLV 45: the sorry action and its data (zero-padded to 516 bytes).
std::vector<uint8_t> sorry(uint32_t action, const std::string& data) {
  // The block is always 520 bytes: 4 for the action and 516 for the data. Shorter data is followed
  // by zeros, and longer data would be cut by the resize.
  std::vector<uint8_t> block = be({action});
  block.insert(block.end(), data.begin(), data.end());
  block.resize(520, 0);
  return block;
}

// The texts of the stream writes sent so far, taken; each is answered.
std::vector<std::string> stream_writes(RequestWorld& w) {
  std::vector<std::string> texts;
  for (const C14ViDouble::Command& c : w.vi->commands) {
    // The upper half of the first word identifies the command. The lower half is masked out and
    // may differ between writes.
    EXPECT_EQ(word_at(c.msg, 0) & 0xFFFF0000u, 0x4BA00000u) << "a stream write";
    texts.emplace_back(c.dma.begin(), c.dma.end());
  }
  // Answering the commands completes the writes, so a policy's new sorry answer becomes valid
  // here. Checks of the state before completion must come before this helper is called. The list
  // is then cleared, so the next call returns only newer writes.
  serve_commands(w);
  w.vi->commands.clear();
  return texts;
}

// Counts the chunks the shared stream still holds by walking its list; an empty list gives 0. The
// tests use it to see that each replaced or abandoned answer gives its chunk back.
size_t allocated_chunks(RequestWorld& w) {
  size_t n = 0;
  for (const _fpssmm_list_s* c = w.gd->sharedStream.allocatedList(); c != nullptr; c = c->next) ++n;
  return n;
}

// Writes `content` into the flash file `path`.
void write_file(const char* path, const std::string& content) {
  ose::FILE* file = ose::fopen(path, "w");
  ASSERT_NE(file, nullptr) << path;
  // Empty content still creates the file, with a length of 0, which is a different case from a
  // page that cannot be opened.
  if (!content.empty()) ose::fwrite(content.data(), 1, content.size(), file);
  ose::fclose(file);
}

TEST(FpPolicies, AConfigureWithoutItsIdAnswers4AndChangesNothing) {
  struct Case {
    ose::SIGSELECT number;
    std::vector<Tlv> tlvs;
    const char* warning;
  };
  // The first two rows carry the id under the other kind's tag: 6 belongs to request policies and
  // 71 to response policies. The last two use 1001, one past the highest id that can be
  // configured.
  const Case cases[] = {
      {0x1905, {{71, be({3})}, {45, sorry(0, "")}}, "%Warning: QPID Not Found qpId=\n"},
      {0x1914, {{6, be({3})}, {45, sorry(0, "")}}, "%Warning: PPID Not Found ppId=\n"},
      {0x1905, {{6, be({1001})}}, "%Warning: QPID beyond the table: qpId=1001\n"},
      {0x1914, {{71, be({1001})}}, "%Warning: PPID beyond the table: ppId=1001\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    in_policy_world([&](RequestWorld& w) {
      request(w, c.number, "op", c.tlvs);
      EXPECT_EQ(answers(w, c.number), (Answers{{"op", 4}}));
      EXPECT_NE(w.printed().find(c.warning), std::string::npos) << w.printed();
      // Both tables are checked, because an id under the wrong tag could also end up in the other
      // kind's table.
      EXPECT_EQ(w.gd->tables.getQP(3), nullptr);
      EXPECT_EQ(w.gd->tables.getPP(3), nullptr);
      EXPECT_TRUE(w.vi->commands.empty());
      // A refused configure must not use up an epoch.
      EXPECT_EQ(w.gd->sorryWrites.configEpoch, 0u);
    });
  }
}

TEST(FpPolicies, ConfiguresOfAnyKindGetConsecutiveEpochsAndTheirFields) {
  in_policy_world([](RequestWorld& w) {
    // Both kinds of policy draw on this one counter, and each configure takes its value before it
    // is raised. From 40, "qp" gets 40, "pp" gets 41 and "qp again" gets 42, which leaves the
    // counter at 43.
    w.gd->sorryWrites.configEpoch = 40;
    request(w, 0x1905, "qp",
            {{6, be({3})}, {11, be({12})}, {46, be({1})}, {61, {5}}, {62, be({3})}, {49, be({0xFFFFFF00})}});
    EXPECT_EQ(answers(w, 0x1905), (Answers{{"qp", 0}}));
    request(w, 0x1914, "pp", {{71, be({3})}, {74, be({2})}, {75, {1}}, {76, {0}}});
    EXPECT_EQ(answers(w, 0x1914), (Answers{{"pp", 0}}));
    // Sends only TLV 62. The fields it leaves out must keep their values from the first configure,
    // while the persist type goes from 3 to 4.
    request(w, 0x1905, "qp again", {{6, be({3})}, {62, be({4})}});
    EXPECT_EQ(answers(w, 0x1905), (Answers{{"qp again", 0}}));
    const scpitable_RequestPolicyEntry* qp = w.gd->tables.getQP(3);
    const scpitable_ResponsePolicyEntry* pp = w.gd->tables.getPP(3);
    ASSERT_NE(qp, nullptr);
    ASSERT_NE(pp, nullptr);
    EXPECT_EQ(pp->configEpoch, 41u);
    EXPECT_EQ(qp->configEpoch, 42u);
    EXPECT_EQ(w.gd->sorryWrites.configEpoch, 43u);
    EXPECT_EQ(qp->sgId, 12u);
    EXPECT_EQ(qp->reqPolicyAction, 1u);
    EXPECT_EQ(qp->usePooledConnections, 1);
    EXPECT_EQ(qp->persistType, 4u) << "the later value";
    EXPECT_EQ(qp->srcAddrMask, 0xFFFFFF00u) << "kept";
    EXPECT_EQ(qp->state, INACTIVE);
    EXPECT_EQ(pp->ppAction, 2u);
    EXPECT_EQ(pp->insertCookie, 1);
    EXPECT_EQ(pp->inlineHcFailure, 0);
    EXPECT_TRUE(w.vi->commands.empty()) << "no sorry block, no stream";
    // Only the first two events are read here; they come in the order of the requests.
    EXPECT_EQ(event_texts(2), (std::vector<std::string>{"config request for request policy id=3",
                                                        "config request for response policy id=3"}));
  });
}

TEST(FpPolicies, EachSorryActionWritesItsAnswerByteForByte) {
  // These header lines are 63 bytes long and stand before a page read from a file as well as
  // before the default page.
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* name;
    ose::SIGSELECT number;
    std::vector<uint8_t> block;
    std::string text;
  };
  // The cases alternate between the two kinds of policy, so the same texts are expected whichever
  // table holds the action. The data given with "close" must not show up in its text.
  const Case cases[] = {
      {"close", 0x1905, sorry(0, "ignored"),
       "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n<html><head></head><body><h2>All Retries "
       "Attempted</h2>\r\n</body></html>"},
      {"redirect", 0x1914, sorry(1, "http://sorry.example/x"),
       "HTTP/1.1 302 Found\r\nLocation: http://sorry.example/x\r\nConnection: close\r\n\r\n"},
      {"a page", 0x1905, sorry(2, "/ftl0/sorry.html"), header + "<p>closed</p>"},
      {"a page that cannot be opened", 0x1914, sorry(2, "/ftl0/none.html"),
       header + "<html><head></head><body><h2>The attempted request could not be completed.  Please contact the system "
                "administrator for more details</h2>\r\n</body></html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_policy_world([&](RequestWorld& w) {
      // Only the third case reads this page. The fourth names a file that is not written here.
      write_file("/ftl0/sorry.html", "<p>closed</p>");
      const uint16_t idTag = c.number == 0x1905 ? 6 : 71;
      request(w, c.number, "op", {{idTag, be({9})}, {45, c.block}});
      // The stream write is still unanswered at this point, so the request is answered on its own.
      EXPECT_EQ(answers(w, c.number), (Answers{{"op", 0}})) << "the answer does not wait for the stream";
      const uint8_t valid =
          c.number == 0x1905 ? w.gd->tables.getQP(9)->sorryStreamValid : w.gd->tables.getPP(9)->sorryStreamValid;
      EXPECT_EQ(valid, 0) << "not before the write is done";
      // This call also completes the write, so the checks below hold only after it.
      EXPECT_EQ(stream_writes(w), std::vector<std::string>{c.text});
      if (c.number == 0x1905) {
        const scpitable_RequestPolicyEntry* qp = w.gd->tables.getQP(9);
        EXPECT_EQ(qp->sorryStreamValid, 1);
        // The chunk covers the sequence numbers from ssn up to, but not including, nsn, so their
        // difference is the length of the text. For the page it is 63 + 13 = 76.
        EXPECT_EQ(qp->sorryStream.nsn - qp->sorryStream.ssn, c.text.size());
        EXPECT_EQ(qp->sorryActionType, ose::get32(c.block.data(), 0));
        // The whole data area is kept in the table with its zero padding, even for an action that
        // makes no use of it.
        EXPECT_EQ(std::memcmp(qp->sorryActionData, c.block.data() + 4, 516), 0);
      } else {
        const scpitable_ResponsePolicyEntry* pp = w.gd->tables.getPP(9);
        EXPECT_EQ(pp->sorryStreamValid, 1);
        EXPECT_EQ(pp->sorryStream.nsn - pp->sorryStream.ssn, c.text.size());
      }
      EXPECT_EQ(allocated_chunks(w), 1u);
    });
  }
}

TEST(FpPolicies, APageIsCutAtTheStreamsLimitAndAnEmptyOneWritesNothing) {
  in_policy_world([](RequestWorld& w) {
    std::string page;
    // The letters repeat every 26 characters, so a page cut at the wrong place or read from a
    // wrong offset would not match.
    for (int i = 0; i < 2000; ++i) page += char('a' + i % 26);
    write_file("/ftl0/big.html", page);
    write_file("/ftl0/empty.html", "");
    request(w, 0x1905, "big", {{6, be({1})}, {45, sorry(2, "/ftl0/big.html")}});
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
    // The header takes 63 of the 511 characters, which leaves 448 for the page.
    EXPECT_EQ(stream_writes(w), std::vector<std::string>{header + page.substr(0, 511 - header.size())})
        << "511 characters in all";

    // Uses the same policy as the big page, so that there is a valid answer which the empty page
    // could wrongly replace.
    request(w, 0x1905, "empty", {{6, be({1})}, {45, sorry(2, "/ftl0/empty.html")}});
    EXPECT_EQ(answers(w, 0x1905), (Answers{{"big", 0}, {"empty", 0}}));
    EXPECT_TRUE(w.vi->commands.empty()) << "no stream written";
    EXPECT_NE(w.printed().find("%Warning: Failed fread() sorry page: fbufsize=0\n"), std::string::npos);
    EXPECT_EQ(w.gd->tables.getQP(1)->sorryStreamValid, 1) << "the previous answer stays";
  });
}

TEST(FpPolicies, APageThatCannotBeOpenedIsTriedTwiceThenTheDefaultPageIsStored) {
  in_policy_world([](RequestWorld& w) {
    const ose::OSTICK before = ose::get_ticks();
    request(w, 0x1905, "op", {{6, be({1})}, {45, sorry(2, "/ftl0/missing.html")}});
    // The retries run inside the request, so the time around the call covers both waits.
    // system_tick() gives the length of a tick in microseconds, and dividing by 1000 turns the
    // product into milliseconds.
    const ose::OSTICK waited = ose::get_ticks() - before;
    EXPECT_GE(waited * ose::system_tick() / 1000, 20u) << "twice 10 ms";
    EXPECT_EQ(count_of(w.printed(), "%Warning: Failed to fopen() sorry page: qp is NULL\n"), 2u);
    const std::vector<std::string> writes = stream_writes(w);
    ASSERT_EQ(writes.size(), 1u);
    // The constant holds the complete answer, header lines included, so nothing is put before it.
    EXPECT_EQ(writes[0], std::string(kScpiSorryDefaultPage));
    // The same for a response policy, with a path that goes through a parent directory. The
    // warning then says pp instead of qp, so the two counts do not mix.
    request(w, 0x1914, "op", {{71, be({1})}, {45, sorry(2, "/ram/../ftl0/missing.html")}});
    EXPECT_EQ(count_of(w.printed(), "%Warning: Failed to fopen() sorry page: pp is NULL\n"), 2u);
    stream_writes(w);
  });
}

TEST(FpPolicies, AReconfigureReplacesTheAnswerOnlyWhenItWritesOne) {
  in_policy_world([](RequestWorld& w) {
    request(w, 0x1905, "redirect", {{6, be({4})}, {45, sorry(1, "http://a/")}});
    stream_writes(w);
    // A copy, since the table entry is overwritten by the later configures and the old position is
    // needed for comparison.
    const scpitable_StreamChunk redirect = w.gd->tables.getQP(4)->sorryStream;
    // Action 3 has no text to write. The new action type is stored at once, but the stream chunk
    // of the earlier redirect stays in place.
    request(w, 0x1905, "reset", {{6, be({4})}, {45, sorry(3, "")}});
    EXPECT_TRUE(w.vi->commands.empty());
    EXPECT_EQ(w.gd->tables.getQP(4)->sorryStreamValid, 1) << "SA_RESET keeps the redirect";
    EXPECT_EQ(w.gd->tables.getQP(4)->sorryStream.ssn, redirect.ssn);
    EXPECT_EQ(w.gd->tables.getQP(4)->sorryActionType, 3u);

    // The new chunk is taken when the request is worked, and the old one is released only when the
    // write completes. The count therefore goes from 1 to 2 and back to 1, and the policy has a
    // valid answer all the while.
    request(w, 0x1905, "close", {{6, be({4})}, {45, sorry(0, "")}});
    EXPECT_EQ(allocated_chunks(w), 2u) << "the old one until the new one is written";
    stream_writes(w);
    EXPECT_EQ(allocated_chunks(w), 1u) << "the redirect's chunk given back";
    EXPECT_NE(w.gd->tables.getQP(4)->sorryStream.ssn, redirect.ssn);
    EXPECT_EQ(w.gd->tables.getQP(4)->sorryStreamValid, 1);
  });
}

TEST(FpPolicies, AWriteThatFindsItsPolicyGoneOrConfiguredAnewOnlyGivesItsChunkBack) {
  in_policy_world([](RequestWorld& w) {
    request(w, 0x1905, "first", {{6, be({4})}, {45, sorry(1, "http://a/")}});
    // The commands of the two configures are put aside separately, so that the test can decide
    // when each write completes.
    const std::vector<C14ViDouble::Command> first = w.vi->commands;
    w.vi->commands.clear();
    request(w, 0x1905, "second", {{6, be({4})}, {45, sorry(0, "")}});
    std::vector<C14ViDouble::Command> second = w.vi->commands;
    w.vi->commands = first;
    // Two chunks are held before this completion. The first write no longer matches the policy's
    // present configuration, so its chunk is released without becoming the answer, and the second
    // write's chunk remains.
    answer_last(w, 0x5D + 32);  // the first completes after the second began
    EXPECT_EQ(w.gd->tables.getQP(4)->sorryStreamValid, 0) << "not the old configuration's";
    EXPECT_EQ(allocated_chunks(w), 1u);
    w.vi->commands = second;
    serve_commands(w);
    EXPECT_EQ(w.gd->tables.getQP(4)->sorryStreamValid, 1);
    EXPECT_EQ(allocated_chunks(w), 1u);
    w.vi->commands.clear();
    EXPECT_EQ(answers(w, 0x1905), (Answers{{"first", 0}, {"second", 0}}));

    request(w, 0x1914, "pp", {{71, be({8})}, {45, sorry(0, "")}});
    EXPECT_EQ(answers(w, 0x1914), (Answers{{"pp", 0}}));
    // The policy is removed while its write is still waiting. The completion that follows must
    // find no policy, not bring it back, and still release the chunk.
    request(w, 0x1915, "gone", {{71, be({8})}});
    EXPECT_EQ(answers(w, 0x1915), (Answers{{"gone", 0}}));
    serve_commands(w);
    EXPECT_EQ(w.gd->tables.getPP(8), nullptr);
    EXPECT_EQ(allocated_chunks(w), 1u) << "only the request policy's";
    // The records of pending writes must go too, even for those whose result was not used.
    EXPECT_TRUE(w.gd->sorryWrites.inFlight.empty());
  });
}

TEST(FpPolicies, UnsafeOrShortSorryDataWritesNothing) {
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    const char* warning;
  };
  std::vector<uint8_t> shortBlock = sorry(0, "");
  // One byte less than the full 520. Such a block is treated as if TLV 45 had not been sent, so
  // the configure itself still succeeds.
  shortBlock.resize(519);
  // A line break would end the Location line early and let the data add a header line of its own.
  // The text around the location takes 53 characters, so a location of 9 + 460 = 469 would need
  // 522, more than the 511 available.
  const Case cases[] = {
      {"a line break in the location", sorry(1, "http://a/\r\nSet-Cookie: x=1"),
       "%Warning: Sorry redirect location holds a line break: not written, qpId=2\n"},
      {"a location too long for the stream", sorry(1, "http://a/" + std::string(460, 'x')),
       "%Warning: Sorry redirect location too long: not written, qpId=2\n"},
      {"a sorry block too short is missing", shortBlock, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_policy_world([&](RequestWorld& w) {
      request(w, 0x1905, "op", {{6, be({2})}, {45, c.block}});
      // A sorry answer that is not written does not fail the request: the policy is configured
      // without one.
      EXPECT_EQ(answers(w, 0x1905), (Answers{{"op", 0}}));
      EXPECT_TRUE(w.vi->commands.empty());
      EXPECT_NE(w.printed().find(c.warning), std::string::npos) << w.printed();
      EXPECT_EQ(allocated_chunks(w), 0u);
    });
  }
  in_policy_world([](RequestWorld& w) {
    // The counterpart at the limit: 9 + 449 = 458 characters of location and 53 around it make
    // exactly 511.
    request(w, 0x1905, "fits", {{6, be({2})}, {45, sorry(1, "http://a/" + std::string(449, 'x'))}});
    const std::vector<std::string> writes = stream_writes(w);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].size(), 511u) << "the longest answer that fits";
  });
}

TEST(FpPolicies, DeconfigureAndSetStateOfOneOrAll) {
  in_policy_world([](RequestWorld& w) {
    // Removing all policies succeeds even when there are none. A single id must be configured, or
    // the answer is 2, and an id outside the table or no selection at all gives 4.
    request(w, 0x1906, "none", {{8, {}}});
    request(w, 0x1906, "empty slot", {{6, be({5})}});
    request(w, 0x1906, "beyond", {{6, be({1001})}});
    request(w, 0x1906, "neither", {});
    EXPECT_EQ(answers(w, 0x1906), (Answers{{"none", 0}, {"empty slot", 2}, {"beyond", 4}, {"neither", 4}}));

    // The ids are both ends of the table and one in between, so a walk over all policies that
    // missed the first or last slot would be noticed. Each policy gets a sorry answer and so holds
    // one chunk.
    for (uint32_t id : {0u, 5u, 1000u}) {
      request(w, 0x1905, "cfg", {{6, be({id})}, {45, sorry(0, "")}});
      stream_writes(w);
    }
    answers(w, 0x1905);
    EXPECT_EQ(allocated_chunks(w), 3u);
    // In TLV 9 the value 0 makes a policy ACTIVE and 1 makes it INACTIVE.
    request(w, 0x1907, "up", {{6, be({5})}, {9, be({0})}});
    EXPECT_EQ(w.gd->tables.getQP(5)->state, ACTIVE);
    request(w, 0x1907, "down, tag 54", {{6, be({5})}, {9, be({1})}, {54, {}}});
    EXPECT_EQ(w.gd->tables.getQP(5)->state, INACTIVE);
    request(w, 0x1907, "all up", {{8, {}}, {9, be({0})}});
    for (uint32_t id : {0u, 5u, 1000u}) EXPECT_EQ(w.gd->tables.getQP(id)->state, ACTIVE) << id;
    request(w, 0x1907, "all down", {{8, {}}, {9, be({1})}});
    for (uint32_t id : {0u, 5u, 1000u}) EXPECT_EQ(w.gd->tables.getQP(id)->state, INACTIVE) << id;
    // Apart from the opaque data nothing is missing here, yet the request is refused with 4 and
    // policy 5 must stay INACTIVE.
    request_without_opaque(w, 0x1907, {{6, be({5})}, {9, be({0})}});
    request(w, 0x1907, "not configured", {{6, be({6})}, {9, be({0})}});
    request(w, 0x1907, "no action", {{6, be({5})}});
    // The action is refused at the first policy the walk meets, and no state changes.
    request(w, 0x1907, "unknown action", {{8, {}}, {9, be({2})}});
    request(w, 0x1907, "neither", {{9, be({0})}});
    EXPECT_EQ(answers(w, 0x1907), (Answers{{"up", 0},
                                           {"down, tag 54", 0},
                                           {"all up", 0},
                                           {"all down", 0},
                                           {"-", 4},
                                           {"not configured", 2},
                                           {"no action", 4},
                                           {"unknown action", 4},
                                           {"neither", 4}}));
    // "All down" was the last request that took effect. Several of the refused ones asked for
    // policy 5 to go up, so a change would show here.
    EXPECT_EQ(w.gd->tables.getQP(5)->state, INACTIVE);
    EXPECT_EQ(w.gd->tables.getQP(0)->state, INACTIVE) << "the walk stopped at the first fault";
    EXPECT_NE(w.printed().find("Set state QP, qpId=5 INACTIVE (skip glob abort)\n"), std::string::npos);

    // A deconfigure releases the policy's chunk without any stream command being answered: 3
    // chunks become 2 here, and the delete of all takes the remaining two.
    request(w, 0x1906, "one", {{6, be({5})}});
    EXPECT_EQ(allocated_chunks(w), 2u) << "its answer given back";
    request(w, 0x1906, "all", {{8, {}}});
    EXPECT_EQ(answers(w, 0x1906), (Answers{{"one", 0}, {"all", 0}}));
    EXPECT_EQ(allocated_chunks(w), 0u);
    for (uint32_t id : {0u, 5u, 1000u}) EXPECT_EQ(w.gd->tables.getQP(id), nullptr) << id;
  });
}

TEST(FpPolicies, TheResponsePoliciesStatesAndEvents) {
  in_policy_world([](RequestWorld& w) {
    request(w, 0x1914, "cfg", {{71, be({7})}});
    EXPECT_EQ(answers(w, 0x1914), (Answers{{"cfg", 0}}));
    request(w, 0x1916, "up", {{71, be({7})}, {9, be({0})}});
    request(w, 0x1916, "down", {{71, be({7})}, {9, be({1})}, {54, {}}});
    // Setting a state the policy already has still answers 0 and still raises an event. Only the
    // printed line tells the difference.
    request(w, 0x1916, "again", {{71, be({7})}, {9, be({1})}});
    EXPECT_EQ(answers(w, 0x1916), (Answers{{"up", 0}, {"down", 0}, {"again", 0}}));
    request(w, 0x1915, "gone", {{71, be({7})}});
    EXPECT_EQ(answers(w, 0x1915), (Answers{{"gone", 0}}));
    // Events are taken one at a time in the order they were raised, so these reads must follow the
    // order of the requests: configure, up, down, down again, deconfigure.
    const SeenOsmEvent config = next_event();
    EXPECT_EQ(config.id, 0x240071u);
    EXPECT_EQ(config.level, 7u);
    const SeenOsmEvent up = next_event();
    EXPECT_EQ(up.id, 0x240072u);
    EXPECT_EQ(up.text, "response policy id=7 state=Up");
    EXPECT_EQ(event_texts(3),
              (std::vector<std::string>{"response policy id=7 state=Down", "response policy id=7 state=Down",
                                        "deconfig request for response policy id=7"}));
    EXPECT_NE(w.printed().find("Set state PP, ppId=7 INACTIVE (no change)\n"), std::string::npos);
  });
}

TEST(FpPolicies, TheEnumerationsByName) {
  struct Case {
    const char* (*text)(uint32_t);
    std::vector<const char*> names;  // by value, the last for any other
  };
  // A name's position is its value, and the last name stands for values outside the enumeration.
  // For the response policy actions, 0 to 2 have their own names and 3 already gives PPA_UNKNOWN.
  const Case cases[] = {
      {osm_stickyTypeToString,
       {"NO_STICKY_TYPE", "STICKY_TYPE_FIELDHASH", "STICKY_TYPE_FIELDMATCH", "STICKY_TYPE_SRC_ADDRESS",
        "STICKY_TYPE_SWITCH_COOKIE", "STICKY_TYPE_UNKNOWN"}},
      {osm_sorryActionTypeToString, {"SA_CLOSE", "SA_REDIRECT", "SA_PAGE", "SA_RESET", "SA_UNKNOWN"}},
      {osm_reqPolicyActionToString, {"QPA_FORWARD", "QPA_SORRY", "QPA_UNKNOWN"}},
      {osm_ppActionToString, {"PPA_RETURN", "PPA_SORRY", "PPA_RETRY", "PPA_UNKNOWN"}},
  };
  for (const Case& c : cases) {
    // The loop runs over the last name as well, so the first value past each enumeration is tested
    // along with the real ones.
    for (uint32_t value = 0; value < c.names.size(); ++value) EXPECT_STREQ(c.text(value), c.names[value]);
    EXPECT_STREQ(c.text(0xFFFFFFFF), c.names.back());
  }
}

TEST(FpPolicies, WithTheDebugBitADeconfigurePrintsThePolicy) {
  in_policy_world([](RequestWorld& w) {
    request(w, 0x1905, "cfg", {{6, be({3})}});
    request(w, 0x1914, "cfg", {{71, be({4})}});
    // Set only after both configures, so it is in force just for the two deconfigures. Each entry
    // has to be printed while its contents are still there, with the id padded to four digits.
    w.gd->debugBits = 0x80;
    request(w, 0x1906, "gone", {{6, be({3})}});
    request(w, 0x1915, "gone", {{71, be({4})}});
    EXPECT_NE(w.printed().find("--== Request Policy Table Entry (0003) ==--"), std::string::npos) << w.printed();
    EXPECT_NE(w.printed().find("--== Response Policy Table Entry (0004) ==--"), std::string::npos);
  });
}

}  // namespace
}  // namespace duza
