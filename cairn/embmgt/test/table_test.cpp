// The table base: a hand-written table over generated codecs serves the row
// requests the fake broker routes to it; requests it cannot serve, requests
// of another version, the codec rule, questions, deferred answers, and NEXT
// walks across registrations.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "agent_fixture.h"
#include "ose/bytes.h"
#include "test_tables.h"

namespace cairn::test {
namespace {

using Tables = AgentTest;

// The fields of a testRows answer.
struct RowAnswer {
  // A null response leaves this value in place, so a request that got no answer fails the
  // comparison with the expected result instead of passing for one.
  uint32_t result = 0xFFFFFFFF;
  std::string name, note;
  uint32_t slot = 0, count = 0;
  std::list<std::string> tags;
  uint64_t wide = 0;
  bool timestamped = false;
};

// Copies the answer's fields out of the signal, so the caller can free it at once and still look
// at the row. A field whose tag is not found keeps its default from RowAnswer. The signal is not
// freed here; that stays with the caller.
RowAnswer read_row(cairn_Signal_t* rsp) {
  RowAnswer a;
  if (!rsp) return a;
  a.result = ose::get32(rsp, kResult);
  cairn_SignalBuffer in(rsp, false);
  if (in.seek(256)) fromSignal(a.name, in);
  if (in.seek(257)) fromSignal(a.slot, in);
  if (in.seek(258)) fromSignal(a.count, in);
  if (in.seek(259)) fromSignal(a.note, in);
  if (in.seek(262)) fromSignal(a.tags, in);
  if (in.seek(266)) fromSignal(a.wide, in);
  // Tag 24 is lower than the row's tags, and the reads above have moved the first buffer on as far
  // as 266. A second buffer over the same signal makes this lookup independent of where they
  // stopped.
  cairn_SignalBuffer stamps(rsp, false);
  a.timestamped = stamps.seek(24);
  return a;
}

// Returns a function that writes the two key fields, 256 then 257, when the request is built. It
// captures by value, so it can be stored in a Request after the arguments are gone.
std::function<void(cairn_SignalBuffer&)> key(const std::string& name, uint32_t slot) {
  return [=](cairn_SignalBuffer& b) {
    put_text(b, 256, name);
    put_u32(b, 257, slot);
  };
}

// One owner process with a single testRows registration that the broker knows about. The table is
// created, used and destroyed inside owner.act, so that its calls run in the owner's process and
// not in the test's.
class RowsOwner {
 public:
  RowsOwner(AgentTest& test, FakeBroker& broker) : owner("owner") {
    owner.act([&] {
      rows = std::make_unique<TestRowsTable>(&owner.agent());
      rows->registerRows();
    });
    // The order matters: the table is registered, the broker starts, and settle lets the
    // registration reach it. The lookup below dereferences its result at once, so the broker must
    // know testRows by then.
    broker.start();
    settle();
    table = broker.table("testRows")->id;
    (void)test;
  }
  // Destroys the table in the owner's process while that process still exists. Left to the member
  // destructors, it would go in the process of the test.
  ~RowsOwner() {
    owner.act([&] { rows.reset(); });
  }
  // Puts in the table id the broker gave out, which is why callers leave that value 0. The answer
  // is copied out before the signal is freed.
  RowAnswer ask(ose::PROCESS to, Request r) {
    r.table = table;
    cairn_Signal_t* rsp = ask_rows(to, r);
    RowAnswer a = read_row(rsp);
    cairn_free_buf(&rsp);
    return a;
  }

  // Declared before rows, and so destroyed after it, because the table was built on this owner's
  // agent.
  Owner owner;
  std::unique_ptr<TestRowsTable> rows;
  uint32_t table = 0;
};

TEST_F(Tables, RowOperationsRoutedByTheBroker) {
  run([&] {
    RowsOwner o(*this, broker);
    ose::PROCESS b = broker.pid();
    // Builds a request body of the two key fields followed by whatever `more` adds, which keeps
    // the tags in ascending order as long as `more` writes them that way.
    auto with = [](const std::string& name, uint32_t slot, std::function<void(cairn_SignalBuffer&)> more) {
      return [name, slot, more = std::move(more)](cairn_SignalBuffer& buf) {
        key(name, slot)(buf);
        more(buf);
      };
    };
    RowAnswer created = o.ask(b, {CAIRN_CREATE, 0, 0, 0, CAIRN_SIG_VERSION, 1, with("a", 1, [](auto& buf) {
                                    put_u32(buf, 258, 3);
                                    put_text(buf, 259, "first");
                                    buf.putTag(262);
                                    toSignal(std::list<std::string>{"x", "y"}, buf);
                                  })});
    EXPECT_EQ(created.result, CAIRN_SUCCESS);
    // create_imp finds the key in its map and refuses, leaving the first row untouched; the read
    // below still gives count 3 and note "first".
    EXPECT_EQ(o.ask(b, {CAIRN_CREATE, 0, 0, 0, CAIRN_SIG_VERSION, 2, key("a", 1)}).result, CAIRN_DUPLICATE_ENTRY);

    RowAnswer got = o.ask(b, {CAIRN_GET, 0, 0, 0, CAIRN_SIG_VERSION, 3, key("a", 1)});
    EXPECT_EQ(got.result, CAIRN_SUCCESS);
    EXPECT_EQ(got.count, 3u);
    EXPECT_EQ(got.note, "first");
    EXPECT_EQ(got.tags, (std::list<std::string>{"x", "y"}));
    // The table derives this field from count: 0x100000000 + 3. A codec that lost the upper 32
    // bits would give 3.
    EXPECT_EQ(got.wide, 0x100000003ull);
    EXPECT_TRUE(got.timestamped) << "a row read is stamped";

    // Only the tags: fields between the keys and the tags are absent.
    EXPECT_EQ(o.ask(b, {CAIRN_MODIFY, 0, 0, 0, CAIRN_SIG_VERSION, 4,
                        with("a", 1,
                             [](auto& buf) {
                               // With 258 to 261 missing, isPresent is false for those fields and
                               // modify_imp changes only the tags.
                               buf.putTag(262);
                               toSignal(std::list<std::string>{"z"}, buf);
                             })})
                  .result,
              CAIRN_SUCCESS);
    got = o.ask(b, {CAIRN_GET, 0, 0, 0, CAIRN_SIG_VERSION, 5, key("a", 1)});
    EXPECT_EQ(got.tags, (std::list<std::string>{"z"})) << "a field after an absent one is decoded";
    EXPECT_EQ(got.note, "first") << "absent fields keep the row's values";

    // An empty name with slot 0 sorts before "a"/1, so the walk starts at the first row. Asking
    // again from "a"/1 finds nothing behind it.
    RowAnswer next = o.ask(b, {CAIRN_NEXT, 0, 0, 0, CAIRN_SIG_VERSION, 6, key("", 0)});
    EXPECT_EQ(next.result, CAIRN_SUCCESS);
    EXPECT_EQ(next.name, "a");
    EXPECT_EQ(o.ask(b, {CAIRN_NEXT, 0, 0, 0, CAIRN_SIG_VERSION, 7, key("a", 1)}).result, CAIRN_NO_ENTRY);
    EXPECT_EQ(o.ask(b, {CAIRN_EXTERNALIZE, 0, 0, 0, CAIRN_SIG_VERSION, 8, key("a", 1)}).result, CAIRN_SUCCESS);
    EXPECT_EQ(o.ask(b, {CAIRN_DELETE, 0, 0, 0, CAIRN_SIG_VERSION, 9, key("a", 1)}).result, CAIRN_SUCCESS);
    EXPECT_EQ(o.ask(b, {CAIRN_GET, 0, 0, 0, CAIRN_SIG_VERSION, 10, key("a", 1)}).result, CAIRN_NO_ENTRY);
    // Refused operations are logged too, hence the second create. The first NEXT was asked for
    // ""/0 but appears as a/1, because next_imp moves the key fields to the row it found before it
    // logs. The second found none and logs the key it was given.
    EXPECT_EQ(o.rows->log,
              (std::vector<std::string>{"create a/1", "create a/1", "get a/1", "modify a/1", "get a/1", "next a/1",
                                        "next a/1", "externalize a/1", "delete a/1", "get a/1"}));
  });
}

TEST_F(Tables, RequestsNoRegistrationServes) {
  run([&] {
    RowsOwner o(*this, broker);
    struct Case {
      const char* what;
      uint32_t table;
      uint32_t subRealm;
      uint32_t result;
    };
    // Sent straight to the owner, as the broker would route them.
    cairn_Signal_t* unknown = ask_rows(o.owner.pid, {CAIRN_GET, 4711, 0, 0, CAIRN_SIG_VERSION, 1, key("a", 1)});
    ASSERT_NE(unknown, nullptr) << "a table id the process never registered";
    EXPECT_EQ(ose::get32(unknown, kResult), CAIRN_NO_TABLE);
    cairn_free_buf(&unknown);
    EXPECT_EQ(o.owner.agent().counter(em_Lib::TABLE_NOT_FOUND), 1);

    // A registration for row "b" only: a request for "a" matches nothing.
    std::unique_ptr<TestRowsTable> onlyB;
    // The old registration goes first, so that the one for "b" is the only one left. The name is
    // set before registerRows, because it is what narrows the registration.
    o.owner.act([&] {
      o.rows.reset();
      onlyB = std::make_unique<TestRowsTable>(&o.owner.agent());
      onlyB->set_name("b");
      onlyB->registerRows();
    });
    settle();
    // The table id from the first registration is used again. The answer is "no entry" and not "no
    // table": the process still has the table, but no registration of it covers this key.
    cairn_Signal_t* rsp = ask_rows(o.owner.pid, {CAIRN_GET, o.table, 0, 0, CAIRN_SIG_VERSION, 1, key("a", 1)});
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(ose::get32(rsp, kResult), CAIRN_NO_ENTRY);
    EXPECT_EQ(ose::get32(rsp, kAreaLength), 0u);
    cairn_free_buf(&rsp);
    // Released in the owner's process, as RowsOwner does with its own table.
    o.owner.act([&] { onlyB.reset(); });
  });
}

TEST_F(Tables, AnotherSignalVersionIsNotAnsweredButCounted) {
  run([&] {
    RowsOwner o(*this, broker);
    // The fifth value is the signal version, here 5 instead of CAIRN_SIG_VERSION. The request is
    // dropped before it reaches the table, so the only traces are one event and one count.
    cairn_Signal_t* rsp = ask_rows(o.owner.pid, {CAIRN_GET, o.table, 0, 0, 5, 1, key("a", 1)});
    EXPECT_EQ(rsp, nullptr);
    EXPECT_EQ(events(0x290003), 1);
    EXPECT_EQ(o.owner.agent().counter(em_Lib::MISMATCHED_SIG_VERS), 1);
    EXPECT_TRUE(o.rows->log.empty());
  });
}

TEST_F(Tables, TheCodecRuleDecidesWhatIsInvalid) {
  run([&] {
    RowsOwner o(*this, broker);
    struct Case {
      const char* what;
      std::function<void(cairn_SignalBuffer&)> fill;
    };
    // The key needs both 256 and 257, and both 257 and 258 are 32-bit numbers. The first case
    // leaves out 257, the second gives it two bytes, and the third has a good key but eight bytes
    // for 258. A value field may be absent, but if present it must decode.
    const Case cases[] = {
        {"a missing key field", [](auto& b) { put_text(b, 256, "a"); }},
        {"a key field that does not decode",
         [](auto& b) {
           put_text(b, 256, "a");
           b.putTag(257);
           b.put(2, "xy");
         }},
        {"a present value that does not decode",
         [](auto& b) {
           key("a", 1)(b);
           b.putTag(258);
           b.put(8, "12345678");
         }},
    };
    for (const Case& c : cases) {
      cairn_Signal_t* rsp = ask_rows(o.owner.pid, {CAIRN_CREATE, o.table, 0, 0, CAIRN_SIG_VERSION, 1, c.fill});
      ASSERT_NE(rsp, nullptr) << c.what;
      EXPECT_EQ(ose::get32(rsp, kResult), CAIRN_INVALID_FIELD) << c.what;
      cairn_free_buf(&rsp);
    }
    // One count and one event for each of the three cases. The empty log shows that create_imp
    // never ran on a half-decoded request.
    EXPECT_EQ(o.owner.agent().counter(em_Lib::UNMARSHALL), 3);
    EXPECT_EQ(events(0x29000C), 3);
    EXPECT_TRUE(o.rows->log.empty());

    // Wanting no answer: a failure is only an event and a count.
    o.owner.act([&] { o.rows->replace = [] { return CAIRN_CMD_FAILED; }; });
    cairn_Signal_t* rsp = ask_rows(o.owner.pid, {CAIRN_CREATE, o.table, 0, CAIRN_FLAG_NO_RESPONSE | CAIRN_FLAG_REPLAYED,
                                                 CAIRN_SIG_VERSION, 1, key("a", 1)});
    EXPECT_EQ(rsp, nullptr);
    EXPECT_EQ(events(0x29000B), 1);
    EXPECT_EQ(o.owner.agent().counter(em_Lib::REPLAY), 1);
  });
}

TEST_F(Tables, AKeptRequestIsAnsweredLaterFromTheFields) {
  run([&] {
    RowsOwner o(*this, broker);
    cairn_Signal_t* kept = nullptr;
    o.owner.act([&] {
      o.rows->replace = [&] {
        // Runs in the owner while the GET is being served. keep takes the request out of the
        // table, and the pending result then holds back the answer until sendResponse is called.
        kept = o.rows->keep();
        return CAIRN_PENDING_RESPONSE;
      };
    });
    cairn_Signal_t* rsp = ask_rows(broker.pid(), {CAIRN_GET, o.table, 0, 0, CAIRN_SIG_VERSION, 1, key("a", 1)});
    EXPECT_EQ(rsp, nullptr) << "nothing is answered yet";
    ASSERT_NE(kept, nullptr);
    o.owner.act([&] {
      // The answer is encoded from the table's fields at the time of sending. get_imp filled in
      // nothing because the hook replaced it, so the 42 can only come from this call.
      o.rows->set_count(42);
      EXPECT_EQ(o.rows->sendResponse(&kept, CAIRN_SUCCESS), CAIRN_SUCCESS);
      EXPECT_EQ(kept, nullptr);
    });
    // ask_rows has already given up, so the late answer has to be received separately. If it did
    // not come, rsp would stay null and read_row would return its failing default.
    cairn_receive_w_tmo(1000, Sel{CAIRN_RESPONSE}, &rsp);
    RowAnswer a = read_row(rsp);
    cairn_free_buf(&rsp);
    EXPECT_EQ(a.result, CAIRN_SUCCESS);
    EXPECT_EQ(a.count, 42u);
    EXPECT_TRUE(a.timestamped);
  });
}

TEST_F(Tables, TheServedRequestNamesItsApplicationAndWhetherItIsAReplay) {
  run([&] {
    RowsOwner o(*this, broker);
    struct Seen {
      ose::PROCESS application;
      bool replay;
    };
    std::vector<Seen> seen;
    o.owner.act([&] {
      // Outside a request there is no application, no replay and no signal to take. These calls
      // have to cope with that state, not just with a request in progress.
      EXPECT_EQ(o.rows->getMgmtAppPid(), 0u);
      EXPECT_FALSE(o.rows->internalizing());
      EXPECT_EQ(o.rows->takeRequest(), nullptr);
      o.rows->replace = [&] {
        // Noted during the operation, since both values belong to the request being served.
        seen.push_back({o.rows->getMgmtAppPid(), o.rows->internalizing()});
        return CAIRN_SUCCESS;
      };
    });
    // The cast gives both list elements the same type, without which the loop's list could not be
    // deduced.
    for (uint16_t flags : {uint16_t(0), CAIRN_FLAG_REPLAYED}) {
      cairn_Signal_t* rsp = ask_rows(broker.pid(), {CAIRN_GET, o.table, 0, flags, CAIRN_SIG_VERSION, 1, key("a", 1)});
      cairn_free_buf(&rsp);
    }
    ASSERT_EQ(seen.size(), 2u);
    // The request went through the broker, yet the application is the process that first sent it,
    // not the broker.
    EXPECT_EQ(seen[0].application, ose::current_process());
    EXPECT_FALSE(seen[0].replay);
    EXPECT_TRUE(seen[1].replay);
  });
}

TEST_F(Tables, AQuestionGoesBackAndTheAnswerProceeds) {
  run([&] {
    RowsOwner o(*this, broker);
    // The same hook serves all three requests below. confirm(2) is false while the question is
    // open, and the result then sends it to the front end; it is true once the answer is yes, and
    // also when the request is not interactive.
    o.owner.act([&] { o.rows->replace = [&] { return o.rows->confirm(2) ? CAIRN_SUCCESS : CAIRN_CONFIRM_NEEDED; }; });
    cairn_Signal_t* rsp =
        ask_rows(o.owner.pid, {CAIRN_MODIFY, o.table, 0, CAIRN_FLAG_INTERACTIVE, CAIRN_SIG_VERSION, 1, key("a", 1)});
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(ose::get32(rsp, kResult), CAIRN_CONFIRM_NEEDED);
    // The question: its 8 properties and three empty texts.
    cairn_qprops_t props{};
    {
      cairn_SignalBuffer in(rsp, false);
      uint32_t n = 0;
      const uint8_t* v = nullptr;
      ASSERT_TRUE(in.seek(18) && in.getValue(&n, &v));
      ASSERT_EQ(n, 11u);
      std::memcpy(props.bytes, v, 8);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(v) + 8, 3), std::string(3, '\0'));
    }
    EXPECT_EQ(props.bytes[0], 0xE0) << "a yes/no question with both options";
    EXPECT_EQ(props.bytes[4], 2) << "its message";
    // The table id is cut to its low 16 bits to fit bytes 6 and 7.
    EXPECT_EQ(ose::get16(props.bytes, 6), uint16_t(o.table));
    cairn_free_buf(&rsp);

    // The front end repeats the request with the answer.
    props.bytes[0] |= 0x10;
    std::string value(reinterpret_cast<char*>(props.bytes), 8);
    // The three texts follow the properties, each ended by a null: "yes" and two empty ones, so 8
    // + 4 + 1 + 1 = 14 bytes. The nulls are added one by one, as a literal would stop at the
    // first.
    value += std::string("yes") + '\0' + '\0' + '\0';
    rsp = ask_rows(o.owner.pid,
                   {CAIRN_MODIFY, o.table, 0, CAIRN_FLAG_INTERACTIVE, CAIRN_SIG_VERSION, 2, [&](cairn_SignalBuffer& b) {
                      key("a", 1)(b);
                      b.putTag(18);
                      b.put(uint32_t(value.size()), value.data());
                    }});
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(ose::get32(rsp, kResult), CAIRN_SUCCESS);
    cairn_free_buf(&rsp);

    // Not interactive: no question.
    rsp = ask_rows(o.owner.pid, {CAIRN_MODIFY, o.table, 0, 0, CAIRN_SIG_VERSION, 3, key("a", 1)});
    EXPECT_EQ(ose::get32(rsp, kResult), CAIRN_SUCCESS);
    cairn_free_buf(&rsp);
  });
}

TEST_F(Tables, ARejectionAndTheExportPasswordGoBackAsQuestions) {
  run([&] {
    RowsOwner o(*this, broker);
    std::string password;
    o.owner.act([&] {
      o.rows->replace = [&] {
        // Null until a request brings the password, so the first pass asks and the second one
        // succeeds. The text is copied because the test checks it after the request is over.
        const char* given = o.rows->getExportPassword();
        if (!given) return CAIRN_CONFIRM_NEEDED;
        password = given;
        return CAIRN_SUCCESS;
      };
    });
    const std::string prompt = "Enter password to encrypt/decrypt private data";
    cairn_Signal_t* rsp =
        ask_rows(o.owner.pid, {CAIRN_MODIFY, o.table, 0, CAIRN_FLAG_INTERACTIVE, CAIRN_SIG_VERSION, 1, key("a", 1)});
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(ose::get32(rsp, kResult), CAIRN_CONFIRM_NEEDED);
    {
      cairn_SignalBuffer in(rsp, false);
      uint32_t n = 0;
      const uint8_t* v = nullptr;
      ASSERT_TRUE(in.seek(18) && in.getValue(&n, &v));
      EXPECT_EQ(ose::get16(v, 2), prompt.size()) << "the prompt's length";
      // The prompt is the third text. It starts at offset 10, behind 8 property bytes and the
      // nulls of two empty texts, and is read up to its own null.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(v) + 10), prompt) << "after two empty texts";
    }
    cairn_free_buf(&rsp);
    // The password goes in the first text and the prompt is repeated as the third: 8 zero property
    // bytes, "secret" with its null, one empty text, then the prompt with its null.
    std::string answer = std::string(8, '\0') + "secret" + '\0' + '\0' + prompt + '\0';
    rsp = ask_rows(o.owner.pid,
                   {CAIRN_MODIFY, o.table, 0, CAIRN_FLAG_INTERACTIVE, CAIRN_SIG_VERSION, 2, [&](cairn_SignalBuffer& b) {
                      key("a", 1)(b);
                      b.putTag(18);
                      b.put(uint32_t(answer.size()), answer.data());
                    }});
    EXPECT_EQ(ose::get32(rsp, kResult), CAIRN_SUCCESS);
    EXPECT_EQ(password, "secret");
    cairn_free_buf(&rsp);

    o.owner.act([&] {
      o.rows->replace = [&] {
        // The rejection travels the same way as a question: reject sets the message and the code,
        // and the result makes the table send them under tag 18.
        o.rows->reject(3, 7);
        return CAIRN_CONFIRM_NEEDED;
      };
    });
    rsp = ask_rows(o.owner.pid, {CAIRN_MODIFY, o.table, 0, CAIRN_FLAG_INTERACTIVE, CAIRN_SIG_VERSION, 3, key("a", 1)});
    {
      cairn_SignalBuffer in(rsp, false);
      uint32_t n = 0;
      const uint8_t* v = nullptr;
      ASSERT_TRUE(in.seek(18) && in.getValue(&n, &v));
      EXPECT_EQ(v[4], 3) << "the message";
      EXPECT_EQ(v[5], 7) << "the rejection code";
    }
    cairn_free_buf(&rsp);
  });
}

TEST_F(Tables, ANextGoesFromRegistrationToRegistration) {
  run([&] {
    Owner owner("owner");
    std::unique_ptr<TestRowsTable> a, b;
    // Two registrations of the same table in one process, "a" before "b". Only the second has a
    // row, so a walk from the start has to pass through the first.
    owner.act([&] {
      a = std::make_unique<TestRowsTable>(&owner.agent());
      a->set_name("a");
      a->registerRows();
      b = std::make_unique<TestRowsTable>(&owner.agent());
      b->set_name("b");
      b->registerRows();
      b->rows[{"b", 1}] = {};
    });
    broker.start();
    settle();
    uint32_t table = broker.table("testRows")->id;
    cairn_Signal_t* rsp = ask_rows(owner.pid, {CAIRN_NEXT, table, 0, 0, CAIRN_SIG_VERSION, 1, key("", 0)});
    RowAnswer next = read_row(rsp);
    cairn_free_buf(&rsp);
    EXPECT_EQ(next.result, CAIRN_SUCCESS);
    EXPECT_EQ(next.name, "b") << "the first registration had no further row";
    // The table logged the key from the request, an empty name and slot 0, not the "a" it was
    // registered with.
    EXPECT_EQ(a->log, std::vector<std::string>{"next /0"});

    rsp = ask_rows(owner.pid, {CAIRN_NEXT, table, 0, 0, CAIRN_SIG_VERSION, 2, key("b", 1)});
    EXPECT_EQ(read_row(rsp).result, CAIRN_NO_ENTRY) << "the last registration's 37 reaches the requester";
    cairn_free_buf(&rsp);

    rsp = ask_rows(owner.pid, {CAIRN_UPGRADE, table, 0, 0, CAIRN_SIG_VERSION, 3, key("b", 1)});
    ASSERT_NE(rsp, nullptr);
    EXPECT_TRUE(ose::get16(rsp, kFlags) & CAIRN_FLAG_REPLAYED) << "an upgrade's answer";
    cairn_free_buf(&rsp);
    // Both tables must go while the owner's process and agent still exist, so they are released
    // here and not at the end of the scope.
    owner.act([&] {
      a.reset();
      b.reset();
    });
  });
}

}  // namespace
}  // namespace cairn::test
