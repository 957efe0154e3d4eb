// The owner notice of persistent tables: owners agree to every change of a
// stored row before it is stored, are told to undo what they accepted when
// the others refused, may adjust the stored values, and the observers hear of
// what was stored; a row that runs past its signal is refused whole; the
// running configuration's writer asks the owners to externalize a row.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cairn/broker/broker.h"
#include "broker_fixture.h"
#include "cairn/util/message.h"
#include "loadmod/event.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "ose/services.h"

namespace cairn::test {
namespace {

using OwnerNotice = BrokerTest;

// Sends a request to the broker without waiting for its answer.
void send_request(ose::PROCESS broker, const Request& r) {
  // Settling lets the broker take the request and ask its owners, so a test can look at what the
  // holders received as soon as this returns.
  cairn_Signal_t* sig = make_request(r);
  cairn_send(&sig, broker);
  settle();
}

// The answer the broker sent the test's process; its code.
uint32_t take_answer(cairn_Signal_t** row = nullptr) {
  // Returns 0xFFFFFFFF when no answer comes in time, leaving `row` untouched. A caller that passes
  // `row` gets the signal and must free it; otherwise it is freed here, after its code was read.
  cairn_Signal_t* answer = nullptr;
  cairn_receive_w_tmo(1000, Sel{CAIRN_RESPONSE}, &answer);
  if (!answer) return 0xFFFFFFFF;
  const uint32_t result = result_of(answer);
  if (row)
    *row = answer;
  else
    cairn_free_buf(&answer);
  return result;
}

// The message-log lines of level 7 seen so far.
std::vector<std::string> debug_lines(const std::vector<SeenEvent>& events) {
  // Keeps the order of the events and drops those with another id, so a test can count the lines
  // exactly.
  std::vector<std::string> lines;
  for (const SeenEvent& e : events)
    if (e.id == cairn_mlog_evt_debug.id) lines.push_back(e.text);
  return lines;
}

// Lower-case digits without prefix or padding, as in 255 giving "ff"; a 32-bit number needs at
// most eight of them, so the buffer is large enough.
std::string hex(uint32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", n);
  return text;
}

// Creates row `id` with both owners answering 0.
void create_accepted(ose::PROCESS broker, Holder& a, Holder& b, uint32_t id) {
  // The row's id serves as the request id too. The notice just sent is the newest each holder has,
  // hence held() - 1, and both must answer before the broker answers the request. Call it only
  // when a and b are the table's owners; the row is stored with 1 in field 257.
  send_request(broker, {CAIRN_CREATE, stored_id(), 0, 0, 6, id, row_of(id, 1)});
  a.answer(a.held() - 1, CAIRN_SUCCESS, row_id(id));
  b.answer(b.held() - 1, CAIRN_SUCCESS, row_id(id));
  ASSERT_EQ(take_answer(), CAIRN_SUCCESS);
}

TEST_F(OwnerNotice, ACreateThatOneOwnerHasAlreadyIsStoredAndTheOtherOwnerUndoesNothing) {
  // The outcome must not depend on which owner answers first, so both orders are played. The
  // events are cleared for each round because exactly one debug line is expected below.
  for (bool zeroFirst : {true, false}) {
    seenEvents.clear();
    run([&] {
      startBroker();
      Holder a("a", brokerPid, kStored), b("b", brokerPid, kStored);
      // The last argument makes this holder an observer: it is told of changes but not asked.
      Holder watcher("watcher", brokerPid, kStored, true);
      send_request(brokerPid, {CAIRN_CREATE, stored_id(), 0, 0, 6, 1, row_of(5, 1)});
      ASSERT_EQ(a.numbers(), std::vector<ose::SIGSELECT>{CAIRN_CREATE});
      ASSERT_EQ(b.numbers(), std::vector<ose::SIGSELECT>{CAIRN_CREATE});
      EXPECT_TRUE(watcher.numbers().empty()) << "the observers hear afterwards";
      if (zeroFirst) a.answer(0, CAIRN_SUCCESS, row_id(5));
      b.answer(0, CAIRN_DUPLICATE_ENTRY);
      if (!zeroFirst) a.answer(0, CAIRN_SUCCESS, row_id(5));

      EXPECT_EQ(take_answer(), CAIRN_SUCCESS) << zeroFirst;
      // The create succeeds although the answers differ: one owner's duplicate entry counts as
      // having the row already. The owner that answered 0 is sent a delete for key 5, while the
      // one that reported the duplicate gets nothing more.
      ASSERT_EQ(a.numbers(), (std::vector<ose::SIGSELECT>{CAIRN_CREATE, CAIRN_DELETE})) << "told to undo";
      // The undo asks for no answer, so the test leaves signal 1 of this holder unanswered.
      EXPECT_TRUE(a.flags(1) & CAIRN_FLAG_NO_RESPONSE);
      EXPECT_EQ(a.u32_of(1, 256), 5u);
      EXPECT_EQ(b.numbers(), std::vector<ose::SIGSELECT>{CAIRN_CREATE});
      ASSERT_EQ(watcher.numbers(), std::vector<ose::SIGSELECT>{CAIRN_CREATE});
      // The mask keeps just these two flags, and both must be set.
      EXPECT_EQ(watcher.flags(0) & (CAIRN_FLAG_OBSERVER | CAIRN_FLAG_NO_RESPONSE),
                CAIRN_FLAG_OBSERVER | CAIRN_FLAG_NO_RESPONSE);
      cairn_Signal_t* row = ask({CAIRN_GET, stored_id(), 0, 0, 6, 2, row_id(5)});
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(result_of(row), CAIRN_SUCCESS) << "the row is stored";
      EXPECT_EQ(u32_of(row, 257), 1u);
      cairn_free_buf(&row);
      const std::vector<std::string> lines = debug_lines(seenEvents);
      // The line counts two owners, so the observer is not among them, and it names the code that
      // differed from success.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0],
                "sigcdb_iterator::notify_imp(): all owners didn't return same response code: num_owners(2) op(0x1) "
                "err(duplicate entry)");
    });
  }
}

TEST_F(OwnerNotice, ARemoveRefusedByOneOwnerIsUndoneByTheOther) {
  run([&] {
    startBroker();
    Holder a("a", brokerPid, kStored), b("b", brokerPid, kStored);
    create_accepted(brokerPid, a, b, 6);
    // Index 0 of each holder is the create from create_accepted(), so the notice of this delete is
    // index 1.
    send_request(brokerPid, {CAIRN_DELETE, stored_id(), 0, 0, 6, 2, row_id(6)});
    a.answer(1, CAIRN_SUCCESS);
    b.answer(1, CAIRN_RESOURCE_IN_USE);
    // The refusing owner's own code is what the requester gets.
    EXPECT_EQ(take_answer(), CAIRN_RESOURCE_IN_USE);
    // The undo of an accepted delete is a create, sent only to the owner that had agreed.
    ASSERT_EQ(a.numbers(), (std::vector<ose::SIGSELECT>{CAIRN_CREATE, CAIRN_DELETE, CAIRN_CREATE}));
    EXPECT_TRUE(a.flags(2) & CAIRN_FLAG_NO_RESPONSE);
    // The delete request named only the key and the owner's answer carried no row, so the 1 in
    // field 257 can come from neither of them.
    EXPECT_EQ(a.u32_of(2, 257), 1u) << "the row comes back whole, from the notice";
    EXPECT_EQ(b.numbers(), (std::vector<ose::SIGSELECT>{CAIRN_CREATE, CAIRN_DELETE}));
    cairn_Signal_t* row = ask({CAIRN_GET, stored_id(), 0, 0, 6, 3, row_id(6)});
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(result_of(row), CAIRN_SUCCESS) << "still stored";
    cairn_free_buf(&row);
  });
}

TEST_F(OwnerNotice, AnUndoThatCannotBeHadIsLoggedAndTheRefusalStands) {
  run([&] {
    startBroker();
    Holder a("a", brokerPid, kStored), b("b", brokerPid, kStored);
    // A row too long for the accepting owner's answer to carry it back.
    const std::string note(1000, 'n');
    // The filler writes the usual two fields and then the long text as a third, which makes each
    // signal with the whole row longer than 1000 bytes.
    send_request(brokerPid, {CAIRN_CREATE, stored_id(), 0, 0, 6, 1, [&](cairn_SignalBuffer& buffer) {
                               row_of(6, 1)(buffer);
                               put_text(buffer, 258, note);
                             }});
    a.answer(0, CAIRN_SUCCESS, row_id(6));
    b.answer(0, CAIRN_SUCCESS, row_id(6));
    ASSERT_EQ(take_answer(), CAIRN_SUCCESS);
    send_request(brokerPid, {CAIRN_DELETE, stored_id(), 0, 0, 6, 2, row_id(6)});
    // This owner agrees while buffers can still be had, so an undo is due once the other one
    // refuses.
    a.answer(1, CAIRN_SUCCESS);
    // Neither the undo nor the carrier of one kept on the heap can be had.
    const ose::PROCESS broker = brokerPid;
    // Only the broker's requests are refused, and only for more than 1000 bytes or exactly 84; the
    // holders and the test still get their buffers. The pid is copied into a local so that the
    // lambda can capture it by value.
    StingyPool::refuses = [broker](ose::PROCESS caller, ose::OSBUFSIZE size) {
      return caller == broker && (size > 1000 || size == 84);
    };
    // Installed just before the refusing answer, so the shortage meets the broker as it handles
    // that refusal and not in the steps before.
    ose::bios_install("kos_pool_info", StingyPool::entry);
    b.answer(1, CAIRN_RESOURCE_IN_USE);
    // Lifted before the get below, whose answer carries the long row and needs a buffer of more
    // than 1000 bytes itself.
    StingyPool::refuses = nullptr;
    EXPECT_EQ(take_answer(), CAIRN_RESOURCE_IN_USE);
    // The list ends with the delete: the accepting owner never hears that the row stayed.
    EXPECT_EQ(a.numbers(), (std::vector<ose::SIGSELECT>{CAIRN_CREATE, CAIRN_DELETE})) << "no undo could go";
    // Other events may have been logged too, so all of them are searched; once found, the flag
    // stays true. The text must name the table and the pid of the owner that missed its undo.
    bool logged = false;
    for (const SeenEvent& e : seenEvents)
      logged = logged || (e.id == cairn_mlog_evt_err.id &&
                          e.text ==
                              "sigcdb_iterator::notify_imp(): no signal for the undo of a remove in "
                              "brokerTestStored at process 0x" +
                                  hex(a.pid));
    EXPECT_TRUE(logged);
    // The failed undo changes nothing for the store: the row is still there and the broker still
    // answers.
    cairn_Signal_t* row = ask({CAIRN_GET, stored_id(), 0, 0, 6, 3, row_id(6)});
    ASSERT_NE(row, nullptr) << "the broker goes on";
    EXPECT_EQ(result_of(row), CAIRN_SUCCESS);
    cairn_free_buf(&row);
  });
}

TEST_F(OwnerNotice, AModifyRefusedByOneOwnerIsNotUndone) {
  run([&] {
    startBroker();
    Holder a("a", brokerPid, kStored), b("b", brokerPid, kStored);
    create_accepted(brokerPid, a, b, 7);
    // The stored row has 1 in field 257 and the request asks for 9.
    send_request(brokerPid, {CAIRN_MODIFY, stored_id(), 0, 0, 6, 2, row_of(7, 9)});
    a.answer(1, CAIRN_SUCCESS);
    b.answer(1, CAIRN_CMD_FAILED);
    EXPECT_EQ(take_answer(), CAIRN_CMD_FAILED);
    // An undo would appear as a third signal here. A refused modify sends none, unlike a refused
    // create or delete.
    EXPECT_EQ(a.numbers(), (std::vector<ose::SIGSELECT>{CAIRN_CREATE, CAIRN_MODIFY}));
    cairn_Signal_t* row = ask({CAIRN_GET, stored_id(), 0, 0, 6, 3, row_id(7)});
    ASSERT_NE(row, nullptr);
    // Reading 1 and not 9 shows that one refusal was enough to keep the change out of the store.
    EXPECT_EQ(u32_of(row, 257), 1u) << "the stored row is as it was";
    cairn_free_buf(&row);
  });
}

TEST_F(OwnerNotice, TheStoredRowCarriesWhatTheOwnerAnswered) {
  run([&] {
    startBroker();
    Holder owner("owner", brokerPid, kStored);
    send_request(brokerPid, {CAIRN_CREATE, stored_id(), 0, 0, 6, 1, row_of(8, 1)});
    // The owner agrees but answers with 99 where the request had 1. The create's answer and the
    // later get must both show 99, so the adjusted value reaches the requester as well as the
    // store.
    owner.answer(0, CAIRN_SUCCESS, row_of(8, 99));
    cairn_Signal_t* created = nullptr;
    // The answer is handed over here, so the test frees it.
    ASSERT_EQ(take_answer(&created), CAIRN_SUCCESS);
    EXPECT_EQ(u32_of(created, 257), 99u);
    cairn_free_buf(&created);
    cairn_Signal_t* row = ask({CAIRN_GET, stored_id(), 0, 0, 6, 2, row_id(8)});
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(u32_of(row, 257), 99u);
    cairn_free_buf(&row);
    // The debug line is for owners that disagree; a single owner has nobody to differ from.
    EXPECT_TRUE(debug_lines(seenEvents).empty()) << "one answer is logged by nobody";
  });
}

TEST_F(OwnerNotice, AnAnswerWhoseRowDoesNotDecodeRefusesTheChange) {
  run([&] {
    startBroker();
    Holder owner("owner", brokerPid, kStored);
    send_request(brokerPid, {CAIRN_CREATE, stored_id(), 0, 0, 6, 1, row_of(4, 1)});
    // The code is success and the key is right; only the type of field 257 is wrong. That alone
    // turns the agreement into CAIRN_INVALID_FIELD for the requester.
    owner.answer(0, CAIRN_SUCCESS, [](cairn_SignalBuffer& b) {
      put_u32(b, 256, 4);
      put_text(b, 257, "x");  // a text where a number goes
    });
    EXPECT_EQ(take_answer(), CAIRN_INVALID_FIELD);
    cairn_Signal_t* row = ask({CAIRN_GET, stored_id(), 0, 0, 6, 2, row_id(4)});
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(result_of(row), CAIRN_NO_ENTRY) << "nothing is stored";
    cairn_free_buf(&row);
  });
}

TEST_F(OwnerNotice, ARowThatRunsPastItsSignalIsRefusedWhole) {
  run([&] {
    startBroker();
    Holder owner("owner", brokerPid, kStored);
    // A request whose second field claims more bytes than the signal holds.
    cairn_Signal_t* request = make_request({CAIRN_CREATE, stored_id(), 0, 0, 6, 1, row_of(4, 1)});
    // A field is its number, its length and then its bytes. The first one takes 4 + 4 + 4 = 12
    // bytes of the area, so the second one's number is at 12 and its length at 16, and 400 reaches
    // past the end of the signal.
    ose::put32(request, kArea + 16, 400);
    // Sent by hand, since send_request() would build a signal of its own without the altered
    // length.
    cairn_send(&request, brokerPid);
    settle();
    // The code tells the two cases apart: a request that overruns gives CAIRN_CMD_FAILED, an
    // owner's answer that does gives CAIRN_INVALID_FIELD.
    EXPECT_EQ(take_answer(), CAIRN_CMD_FAILED);
    EXPECT_TRUE(owner.numbers().empty()) << "no owner is asked";

    // An owner's answer of the same kind.
    send_request(brokerPid, {CAIRN_CREATE, stored_id(), 0, 0, 6, 2, row_of(4, 1)});
    ASSERT_EQ(owner.numbers(), std::vector<ose::SIGSELECT>{CAIRN_CREATE});
    // Built by hand so that its length can be altered. It repeats the request id of the notice it
    // answers, and the value 9 would be seen if any of its row were taken.
    cairn_Signal_t* answer =
        make_request({CAIRN_RESPONSE, stored_id(), 0, 0, 6, owner.word(0, kRequestId), row_of(4, 9)});
    ose::put32(answer, kArea + 16, 400);
    owner.send(answer);
    EXPECT_EQ(take_answer(), CAIRN_INVALID_FIELD);

    cairn_Signal_t* row = ask({CAIRN_GET, stored_id(), 0, 0, 6, 3, row_id(4)});
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(result_of(row), CAIRN_NO_ENTRY) << "nothing is stored";
    cairn_free_buf(&row);
  });
}

TEST_F(OwnerNotice, WithoutOwnersTheStoreDecidesAndTheObserversHear) {
  run([&] {
    startBroker();
    Holder watcher("watcher", brokerPid, kStored, true);
    // With no owner to answer in between, a plain round trip will do; the other creates here need
    // the send and the answer apart.
    cairn_Signal_t* answer = ask({CAIRN_CREATE, stored_id(), 0, 0, 6, 1, row_of(9, 1)});
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(result_of(answer), CAIRN_SUCCESS);
    cairn_free_buf(&answer);
    // The observer hears after the row is stored, so its signal may still be on the way when the
    // requester has its answer.
    settle();
    ASSERT_EQ(watcher.numbers(), std::vector<ose::SIGSELECT>{CAIRN_CREATE});
    EXPECT_EQ(watcher.u32_of(0, 256), 9u);
  });
}

// The index of a frame's named key (field 256, which comes first), read
// through `word`.
uint32_t key_index(const std::function<uint32_t(size_t)>& word) {
  // Taking a reader instead of a signal lets the same check serve a holder's notice and an answer
  // the test received. The value follows the field's number and length, hence the offset of 8.
  EXPECT_EQ(word(kArea), 256u) << "the key comes first";
  return word(kArea + 8);
}

TEST_F(OwnerNotice, ACreateOfARowWhoseCreateIsAskingTheOwnersHasItsIndexAndLeavesTheStoringToIt) {
  const uint32_t table = smdb_table__brokerTestNamed.id();
  // The name is captured by copy, so the filler does not depend on the string it was made from.
  auto named = [](const std::string& name) { return [name](cairn_SignalBuffer& b) { put_named(b, 256, name); }; };
  struct Case {
    uint32_t ownerSays;  // to the second create
    uint32_t second;     // what the second create is answered
  };
  // An owner that holds the first create refuses the second (40, "pending");
  // one that takes it for the same row agrees.
  const Case cases[] = {{CAIRN_NOT_AUTHORIZED, CAIRN_NOT_AUTHORIZED},
                        {CAIRN_SUCCESS, CAIRN_DUPLICATE_ENTRY},
                        {CAIRN_DUPLICATE_ENTRY, CAIRN_DUPLICATE_ENTRY}};
  for (const Case& c : cases) {
    // Each case gets its own run and broker, so "web" is not yet stored when its two creates
    // arrive.
    run([&] {
      startBroker();
      Holder owner("owner", brokerPid, "brokerTestNamed");
      send_request(brokerPid, {CAIRN_CREATE, table, 0, 0, 6, 1, named("web")});
      // Sent while the first create still waits for the owner, so the name is in no stored row
      // yet, but its index must already be known.
      send_request(brokerPid, {CAIRN_CREATE, table, 0, 0, 6, 2, named("web")});
      ASSERT_EQ(owner.numbers(), (std::vector<ose::SIGSELECT>{CAIRN_CREATE, CAIRN_CREATE}));
      const uint32_t index = key_index([&](size_t at) { return owner.word(0, at); });
      EXPECT_EQ(key_index([&](size_t at) { return owner.word(1, at); }), index) << "one name, one index";

      // The second create is answered first, with the first one still open. If the owner agrees,
      // the requester still gets a duplicate entry, because the first create keeps the right to
      // store the row; a refusal such as CAIRN_NOT_AUTHORIZED is passed on as it is.
      owner.answer(1, c.ownerSays);
      cairn_Signal_t* answer = nullptr;
      ASSERT_EQ(take_answer(&answer), c.second) << c.ownerSays;
      // The request id tells which of the two creates was answered: 2 now, and 1 after the owner's
      // other answer.
      EXPECT_EQ(ose::get32(answer, kRequestId), 2u);
      cairn_free_buf(&answer);
      owner.answer(0, CAIRN_SUCCESS);
      ASSERT_EQ(take_answer(&answer), CAIRN_SUCCESS) << "the first create stores the row, " << c.ownerSays;
      EXPECT_EQ(ose::get32(answer, kRequestId), 1u);
      cairn_free_buf(&answer);

      answer = ask({CAIRN_GET, table, 0, 0, 6, 3, named("web")});
      ASSERT_NE(answer, nullptr);
      ASSERT_EQ(result_of(answer), CAIRN_SUCCESS);
      // Read back from the store, the row must have the index the owner was shown before anything
      // was stored.
      EXPECT_EQ(key_index([&](size_t at) { return ose::get32(answer, at); }), index) << "stored with the first's index";
      cairn_free_buf(&answer);
      // The index stays taken: the next name gets another.
      send_request(brokerPid, {CAIRN_CREATE, table, 0, 0, 6, 4, named("mail")});
      // The third notice is the one for "mail", and it must be there before word(2, ...) reads
      // from it.
      ASSERT_EQ(owner.held(), 3u);
      EXPECT_NE(key_index([&](size_t at) { return owner.word(2, at); }), index);
      owner.answer(2, CAIRN_SUCCESS);
      EXPECT_EQ(take_answer(), CAIRN_SUCCESS);
    });
  }
}

TEST_F(OwnerNotice, ACreateThatAKilledBrokerWasAskingTheOwnersOfHoldsUpNoCreateOfItsNextLife) {
  run([&] {
    const uint32_t table = smdb_table__brokerTestNamed.id();
    auto web = [](cairn_SignalBuffer& b) { put_named(b, 256, "web"); };
    startBroker();
    Holder before("before", brokerPid, "brokerTestNamed");
    send_request(brokerPid, {CAIRN_CREATE, table, 0, 0, 6, 1, web});
    ASSERT_EQ(before.held(), 1u);
    // The broker goes while its create of "web" is still unanswered, so nothing ever completes
    // that create.
    ose::kill_proc(brokerPid);
    settle();

    // The new broker has a new brokerPid, and an owner must register with it afresh.
    startBroker();
    Holder owner("owner", brokerPid, "brokerTestNamed");
    send_request(brokerPid, {CAIRN_CREATE, table, 0, 0, 6, 2, web});
    // The owner being asked shows that the new create does not wait behind the one left open
    // before the kill.
    ASSERT_EQ(owner.held(), 1u);
    owner.answer(0, CAIRN_SUCCESS);
    cairn_Signal_t* answer = nullptr;
    ASSERT_EQ(take_answer(&answer), CAIRN_SUCCESS);
    // Id 2 proves that this is the answer to the new create and not a late one to the first.
    EXPECT_EQ(ose::get32(answer, kRequestId), 2u);
    cairn_free_buf(&answer);
  });
}

TEST_F(OwnerNotice, ARowThatItsOwnersDoNotExternalizeIsAnsweredWith46) {
  run([&] {
    startBroker();
    // Created before the owner registers, so the store alone decides and no notice has to be
    // answered.
    ASSERT_NE(ask({CAIRN_CREATE, stored_id(), 0, 0, 6, 1, row_of(3, 4)}), nullptr);
    Holder owner("owner", brokerPid, kStored);
    // The flag makes the broker ask the owners with CAIRN_EXTERNALIZE before it answers the get.
    send_request(brokerPid, {CAIRN_GET, stored_id(), 0, CairnHeader::EXTERNALIZING, 6, 2, row_id(3)});
    ASSERT_EQ(owner.numbers(), std::vector<ose::SIGSELECT>{CAIRN_EXTERNALIZE});
    owner.answer(0, CAIRN_CMD_FAILED);
    cairn_Signal_t* row = nullptr;
    // The owner's failure is not passed on: the requester gets CAIRN_CONTINUE_QUERY, and the row
    // still has the stored 4 in field 257.
    ASSERT_EQ(take_answer(&row), CAIRN_CONTINUE_QUERY);
    EXPECT_EQ(u32_of(row, 257), 4u) << "with the row";
    cairn_free_buf(&row);
  });
}

}  // namespace
}  // namespace cairn::test
