// The object layer: keys and tables, persistent and started objects over
// the fake driver (replays, removals, retries, stray and refused answers),
// and the endings of query objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/hal_evt.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"

namespace hal::test {
namespace {

class AsoObject : public AsoTest {};

// The object of `k` in the entries' table (null when gone).
TestEntry* entry(TestTables* t, const aso_object_key_t& k) {
  // Looks into the map directly, because the table's own lookups can trace a missing object and so
  // disturb the trace counts. The pointer dies with the object, so tests that remove one look it
  // up again.
  auto it = t->entries.objects.find(k);
  return it == t->entries.objects.end() ? nullptr : static_cast<TestEntry*>(it->second);
}

TEST_F(AsoObject, KeysOrderByTheirFirstWordThenTheirSecond) {
  // The words compare as unsigned: 0x80000000 is above 0x7FFFFFFF. Equal keys are not less, as a
  // map's ordering requires.
  const struct {
    aso_object_key_t a, b;
    bool less;
  } cases[] = {
      {key(1, 9), key(2, 0), true},
      {key(2, 0), key(1, 9), false},
      {key(1, 1), key(1, 2), true},
      {key(1, 2), key(1, 2), false},
      {key(0x80000000, 0), key(0x7FFFFFFF, 0xFFFFFFFF), false},
      {key(5, 0x7FFFFFFF), key(5, 0x80000000), true},
  };
  for (const auto& c : cases) EXPECT_EQ(ltkey()(c.a, c.b), c.less) << c.a.first << ":" << c.a.second;

  const hal_mac_addr_s mac{{0, 1, 2, 3, 4, 5}};
  aso_object_key_t k;
  // The number goes into the upper half of the first word and the first two MAC bytes into the
  // lower half: 5 and 00:01 give 0x00050001. The other four bytes fill the second word, so keys
  // sort by the number first and then by MAC.
  setMacKey(k, 5, mac);
  EXPECT_EQ(k.first, 0x00050001u);
  EXPECT_EQ(k.second, 0x02030405u);
  const hal_mac_addr_s back = getMacFromKey(k);
  EXPECT_TRUE(std::equal(back.addr, back.addr + 6, mac.addr));
}

TEST_F(AsoObject, AddingFindingWalkingAndRemovingByKey) {
  runAso([&] {
    act([&] {
      auto& t = tables->entries;
      TestEntry* first = t.add(key(7));
      ASSERT_NE(first, nullptr);
      // The second argument decides what a key in use gives: 1 hands back the object already
      // there, 0 gives null. Of the two calls, one leaves the trace counted below.
      EXPECT_EQ(t.addObject(key(7), 1), first) << "the existing object";
      EXPECT_EQ(t.addObject(key(7), 0), nullptr);
      for (uint32_t k : {3u, 9u, 5u}) ASSERT_NE(t.add(key(k)), nullptr);
      ASSERT_NE(t.add(key(5, 1)), nullptr);
      EXPECT_EQ(t.objectCount, 5u);
      std::vector<uint32_t> walk;
      // Moves on by key rather than by iterator. Each key is folded into one number, so 5:0 and
      // 5:1 become 50 and 51 and show the order of the second word.
      for (SvcMod_ASO_Object* o = t.getFirst(); o; o = t.getNext(o->key))
        walk.push_back(o->key.first * 10 + o->key.second);
      EXPECT_EQ(walk, (std::vector<uint32_t>{30, 50, 51, 70, 90}));
      EXPECT_EQ(t.getNext(key(6))->key.first, 7u) << "from a key not in the table";
      EXPECT_EQ(t.getNext(key(9)), nullptr);
      EXPECT_EQ(t.getObject(key(4)), nullptr);
      // Removing an unknown key is traced and leaves the count alone.
      t.rmObject(key(4));
      EXPECT_EQ(t.objectCount, 5u);
      // Ends the object that first points to; the pointer is not used after this.
      t.rmObject(key(7));
      EXPECT_EQ(t.findObject(key(7), 1), nullptr);
      EXPECT_EQ(t.objectCount, 4u);
    });
    EXPECT_EQ(ringCount("Object already found, TestEntry{0x00000007:0x00000000}"), 1);
    EXPECT_EQ(ringCount("getNext obj not found, TestEntry{0x00000009:0x00000000}"), 2)
        << "the walk's end, and the call";
    EXPECT_EQ(ringCount("getObject not found, TestEntry{0x00000004:0x00000000}"), 1);
    EXPECT_EQ(ringCount("rmObject ENTRY NOT FOUND??, TestEntry{0x00000004:0x00000000}"), 1);
    EXPECT_EQ(ringCount("object not found, TestEntry{0x00000007:0x00000000}"), 1);
  });
}

TEST_F(AsoObject, AFullTableRefusesTheNextObject) {
  runAso([&] {
    act([&] {
      haltrace_set_comp_mask(kHalTraceInitialMasks[HAL_LVL_DEBUG], HAL_LVL_DEBUG);
      auto& t = tables->entries;
      t.maxObjectCount = 16384;
      // Keys 0 to 16383 fill the table to its limit, so 16384, or 0x4000 in the trace, is the
      // first one refused.
      for (uint32_t k = 0; k < 16384; ++k) ASSERT_NE(t.add(key(k)), nullptr) << k;
      EXPECT_EQ(t.add(key(16384)), nullptr);
      EXPECT_EQ(t.objectCount, 16384u);
      // The limit is on the objects present, not on those ever added, so one removal makes room
      // for one.
      t.rmObject(key(0));
      EXPECT_NE(t.add(key(16384)), nullptr) << "room again";
    });
    EXPECT_EQ(ringCount("Max objects for table exceeded (16384), cannot add obj TestEntry{0x00004000:0x00000000}"), 1);
  });
}

TEST_F(AsoObject, WalksGoOnWhenTheVisitedObjectLeavesTheTable) {
  runAso([&] {
    act([&] {
      auto& t = tables->entries;
      for (uint32_t k = 1; k <= 6; ++k) t.add(key(k));
      // Each visit removes the visited object, and every even one the next.
      struct Visit {
        // The callback gets its state through the plain pointer argument, so table and result
        // travel together in this struct.
        SvcMod_ASO_Object_Table* table;
        std::vector<uint32_t> seen;
      } v{&t, {}};
      t.visit(
          [](SvcMod_ASO_Object* o, void* arg) {
            auto* visit = static_cast<Visit*>(arg);
            // Copied first, since rmObject ends the object and its key with it.
            const aso_object_key_t k = o->key;
            visit->seen.push_back(k.first);
            visit->table->rmObject(k);
            if (k.first % 2 == 0) visit->table->rmObject(key(k.first + 1));
          },
          &v);
      // Visit 1 removes 1, visit 2 removes 2 and 3, visit 4 removes 4 and 5, and visit 6 removes 6
      // and looks in vain for 7. The walk may therefore keep neither the visited object nor the
      // one after it across the callback.
      EXPECT_EQ(v.seen, (std::vector<uint32_t>{1, 2, 4, 6}));
      EXPECT_EQ(t.objectCount, 0u);

      // Removes outstanding on an NP that leaves finish inside the walk.
      t.addNp(kNp2);
      for (uint32_t k = 1; k <= 4; ++k) t.add(key(k))->add(kAllNps);
    });
    // Without answers to the deletes, the objects stay in the table until the NP leaves.
    driver->answer(NpddCall::ams_delete_fwd_ucMACEntry, FakeNpdd::quiet());
    act([&] {
      for (uint32_t k = 1; k <= 4; ++k) entry(tables, key(k))->remove(kAllNps);
      EXPECT_EQ(tables->entries.objectCount, 4u) << "awaiting the removes";
      // Walks the entries, and each one has nothing left to wait for once NP 2 is gone, so it
      // deletes itself during that walk.
      tables->entries.removeNp(kNp2);
      EXPECT_EQ(tables->entries.objectCount, 0u);
    });
  });
}

TEST_F(AsoObject, AnEntryAskedForEveryNpIsIssuedWhereNpsJoin) {
  runAso([&] {
    const aso_object_key_t k = key(0x10, 0x20);
    // With no NP in the table the request is kept as pending, and addNp issues it later.
    act([&] { tables->entries.add(k)->add(kAllNps); });
    EXPECT_EQ(callsOf(NpddCall::ams_add_fwd_ucMACEntry), 0u) << "no NP yet";
    act([&] { tables->entries.addNp(kNp2); });
    settle();
    auto adds = driver->callsOf(NpddCall::ams_add_fwd_ucMACEntry);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].targets, kNp2);
    EXPECT_EQ(adds[0].userHandle, tables->amsHandle);
    EXPECT_EQ(adds[0].records, hal::testing::keyRecord(k));
    TestEntry* e = entry(tables, k);
    EXPECT_EQ(e->installed, kNp2);
    EXPECT_EQ(e->outstanding, 0);
    EXPECT_FALSE(e->retryTimer.running) << "the answer stopped the wait";

    // An NP that leaves owes the entry again; when it returns it gets it.
    act([&] {
      tables->entries.add(key(0x11))->add(kAllNps);
      tables->entries.addNp(kNp3);
    });
    settle();
    EXPECT_EQ(callsOf(NpddCall::ams_add_fwd_ucMACEntry), 4u) << "the first on NP 3, the second on NP 2, then on NP 3";
    act([&] { tables->entries.removeNp(kNp3); });
    EXPECT_EQ(e->installed, kNp2);
    // The mask is needed because an add for all NPs stays pending for those that are not in the
    // table, so other bits are set as well.
    EXPECT_EQ(e->pendingAdd & (kNp2 | kNp3), kNp3);
    act([&] { tables->entries.addNp(kNp3); });
    settle();
    // Read again, as the earlier list is a copy. Calls 4 and 5 are the two entries going to NP 3
    // once more, and NP 2 is left out.
    adds = driver->callsOf(NpddCall::ams_add_fwd_ucMACEntry);
    ASSERT_EQ(adds.size(), 6u);
    EXPECT_EQ(adds[4].targets, kNp3);
    EXPECT_EQ(adds[5].targets, kNp3);
    EXPECT_EQ(e->installed, kNp2 | kNp3);
  });
}

TEST_F(AsoObject, RemovingAndModifyingFollowWhatIsPending) {
  runAso([&] {
    // Never issued: removed without a request.
    act([&] {
      // No NP has joined, so the add is still pending. The remove cancels it, and with nothing
      // installed there is no answer to wait for: the object goes at once.
      tables->entries.add(key(1))->add(kAllNps);
      entry(tables, key(1))->remove(kAllNps);
      EXPECT_EQ(entry(tables, key(1)), nullptr);
    });
    EXPECT_EQ(callsOf(NpddCall::ams_delete_fwd_ucMACEntry), 0u);

    // A modify where the add is still owed rides on the add.
    act([&] {
      TestEntry* e = tables->entries.add(key(2));
      e->add(kAllNps);
      // The add has not been sent and will carry the current contents, so a separate update would
      // tell the NP nothing new.
      e->modify(kAllNps);
      tables->entries.addNp(kNp2);
    });
    settle();
    EXPECT_EQ(callsOf(NpddCall::ams_add_fwd_ucMACEntry), 1u);
    EXPECT_EQ(callsOf(NpddCall::ams_update_fwd_ucMACEntry), 0u);
    // Once installed, a modify is a modify; a remove then deletes it when
    // the NP answered.
    act([&] { entry(tables, key(2))->modify(kAllNps); });
    settle();
    EXPECT_EQ(callsOf(NpddCall::ams_update_fwd_ucMACEntry), 1u);
    act([&] { entry(tables, key(2))->remove(kAllNps); });
    EXPECT_EQ(callsOf(NpddCall::ams_delete_fwd_ucMACEntry), 1u);
    // The object has to outlive the request, because the answer is matched against it.
    EXPECT_NE(entry(tables, key(2)), nullptr) << "until the answer";
    settle();
    EXPECT_EQ(entry(tables, key(2)), nullptr);
  });
}

TEST_F(AsoObject, ARemoveOwedToAnNpThatLeavesIsForgotten) {
  runAso([&] {
    act([&] { tables->entries.addNp(kNp2); });
    // The updates stay unanswered, which keeps the objects busy and makes the remove below wait
    // its turn.
    driver->answer(NpddCall::ams_update_fwd_ucMACEntry, FakeNpdd::quiet());
    act([&] {
      tables->entries.add(key(12))->add(kAllNps);
      tables->entries.add(key(13))->add(kAllNps);
    });
    settle();
    act([&] {
      // Both entries are now waiting on NP 2. Entry 12 also owes a remove, so the NP's leaving
      // ends it, while 13 is still wanted and returns to pending.
      for (uint32_t k : {12u, 13u}) entry(tables, key(k))->modify(kAllNps);
      entry(tables, key(12))->remove(kAllNps);  // owed behind the modify
      EXPECT_EQ(entry(tables, key(12))->pendingRemove, kNp2);
      tables->entries.removeNp(kNp2);
      EXPECT_EQ(entry(tables, key(12)), nullptr) << "nowhere, and nothing left to remove";
      EXPECT_EQ(entry(tables, key(13))->pendingAdd & kNp2, kNp2) << "owed again";
      EXPECT_NE(tables->entries.add(key(12)), nullptr) << "its key is free";
    });
    // The remove was dropped with the NP and not sent late.
    EXPECT_EQ(callsOf(NpddCall::ams_delete_fwd_ucMACEntry), 0u);
  });
}

TEST_F(AsoObject, AnAnswerToAnEarlierAttemptIsStray) {
  runAso([&] {
    act([&] { tables->entries.addNp(kNp2); });
    // The scripted answers are used up in order: the first attempt is answered only after 15 s,
    // past the 10 s wait, and the second not at all.
    driver->answerNext(NpddCall::ams_add_fwd_ucMACEntry, FakeNpdd::Answer{}.after(15000));
    driver->answerNext(NpddCall::ams_add_fwd_ucMACEntry, FakeNpdd::quiet());
    act([&] { tables->entries.add(key(3))->add(kAllNps); });
    TestEntry* e = entry(tables, key(3));
    ose::delay(10500);
    EXPECT_EQ(callsOf(NpddCall::ams_add_fwd_ucMACEntry), 2u) << "issued again after 10 s";
    // Each attempt gets a new correlator, which is how a late answer is told from a current one.
    EXPECT_EQ(e->correlator, 2u);
    // Now 15.5 s in, so the first attempt's answer has come with correlator 1 while 2 is expected.
    ose::delay(5000);
    EXPECT_EQ(ringCount("stray response from 0x2000 (expected 2, got 1), object TestEntry{0x00000003:0x00000000}"), 1);
    // Were it accepted, the wait would stop although the second attempt is still open.
    EXPECT_EQ(e->outstanding, kNp2) << "the earlier answer completes nothing";
    EXPECT_TRUE(e->retryTimer.running);
  });
}

TEST_F(AsoObject, ThreeSilentWaitsGiveUpOnceAndGoOn) {
  runAso([&] {
    act([&] { tables->entries.addNp(kNp2); });
    // Holds for all attempts. They go out at 0, 10 and 20 s, and the third wait ends at 30 s.
    driver->answer(NpddCall::ams_add_fwd_ucMACEntry, FakeNpdd::quiet());
    const ose::OSTICK start = ose::get_ticks();
    act([&] { tables->entries.add(key(4, 5))->add(kAllNps); });
    ose::delay(25000);
    EXPECT_EQ(callsOf(NpddCall::ams_add_fwd_ucMACEntry), 3u);
    // At 25 s the third attempt is still open, so the modify is queued behind the add instead of
    // being sent.
    act([&] { entry(tables, key(4, 5))->modify(kAllNps); });  // owed after the add
    EXPECT_EQ(callsOf(NpddCall::ams_update_fwd_ucMACEntry), 0u);
    // At 29 s the last wait is still running, and at 31 s it is over; the event has to fall
    // between the two.
    ose::delay(4000);
    EXPECT_EQ(events(hal_event_id(3)), 0);
    ose::delay(2000);
    const auto adds = driver->callsOf(NpddCall::ams_add_fwd_ucMACEntry);
    ASSERT_EQ(adds.size(), 3u) << "three attempts in all";
    EXPECT_EQ(adds[1].correlator, adds[0].correlator + 1);
    EXPECT_EQ(events(hal_event_id(3)), 1);
    const strata::test::SeenEvent* e = last(hal_event_id(3));
    ASSERT_NE(e, nullptr);
    // Behind the event header come the NP mask, the table's name in 64 bytes, the two words of the
    // key and the action's name, at offsets 0, 4, 68, 72 and 76.
    constexpr size_t kBase = loadmod::EVT_HEADER_BYTES;
    EXPECT_EQ(e->word(kBase), kNp2);
    EXPECT_EQ(e->text(kBase + 4), "TestEntry");
    EXPECT_EQ(e->word(kBase + 68), 4u);
    EXPECT_EQ(e->word(kBase + 72), 5u);
    EXPECT_EQ(e->text(kBase + 76), "Add");
    EXPECT_EQ(ringCount("giving up on add operation, TestEntry{0x00000004:0x00000005}, awaiting responses from 0x2000"),
              1);
    // Giving up ends the wait and not the object: the queued modify goes out next.
    EXPECT_EQ(callsOf(NpddCall::ams_update_fwd_ucMACEntry), 1u) << "the next pending request";
    EXPECT_GE(ose::get_ticks() - start, 30000u);
    EXPECT_EQ(entry(tables, key(4, 5))->installed, kNp2) << "still counted where it was issued";
  });
}

TEST_F(AsoObject, AnNpThatRefusesAnEntryHoldsItNotAndGetsItWhenItReturns) {
  runAso([&] {
    act([&] { tables->entries.addNp(kNp2 | kNp3); });
    // One request goes to both NPs; NP 3 completes it with code 4 and NP 2 without error.
    driver->answerNext(NpddCall::ams_add_fwd_ucMACEntry, FakeNpdd::Answer{}.code(3, 4));
    act([&] { tables->entries.add(key(6))->add(kAllNps); });
    settle();
    TestEntry* e = entry(tables, key(6));
    // NP 3 is taken out of installed and kept in refused, and nothing stays outstanding, so no
    // retry is due for it.
    EXPECT_EQ(e->installed, kNp2);
    EXPECT_EQ(e->refused, kNp3);
    EXPECT_EQ(e->outstanding, 0);
    EXPECT_EQ(ringCount("add refused by NP 3, cc: 0x4 (NP_CC_NO_LEAF_MEMORY), object TestEntry{0x00000006:0x00000000}"),
              1);
    ASSERT_EQ(events(hal_event_id(0)), 1);
    EXPECT_EQ(last(hal_event_id(0))->text(loadmod::EVT_HEADER_BYTES),
              "TestEntry{0x00000006:0x00000000}: NP 3 refused add, cc 0x4 (NP_CC_NO_LEAF_MEMORY)");
    // Six times the 10 s wait, so a retry would have shown by now.
    ose::delay(60000);
    EXPECT_EQ(callsOf(NpddCall::ams_add_fwd_ucMACEntry), 1u) << "never in a loop";

    // Leaving clears the refusal, and the return counts as a fresh start: the add goes to NP 3
    // alone, since NP 2 kept its entry.
    act([&] {
      tables->entries.removeNp(kNp3);
      tables->entries.addNp(kNp3);
    });
    settle();
    const auto adds = driver->callsOf(NpddCall::ams_add_fwd_ucMACEntry);
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(adds[1].targets, kNp3);
    EXPECT_EQ(e->installed, kNp2 | kNp3);
    EXPECT_EQ(e->refused, 0);

    // A modify owes a refused NP the add.
    driver->answerNext(NpddCall::ams_update_fwd_ucMACEntry, FakeNpdd::Answer{}.code(2, 0x41));
    act([&] { e->modify(kAllNps); });
    settle();
    EXPECT_EQ(e->refused, kNp2);
    // One call splits in two: NP 2 refused, so it is given the whole entry by an add, while NP 3
    // holds the entry and gets the update.
    act([&] { e->modify(kAllNps); });
    settle();
    EXPECT_EQ(callsOf(NpddCall::ams_add_fwd_ucMACEntry), 3u) << "the add again, for NP 2";
    EXPECT_EQ(driver->calls.back().targets, kNp3) << "and the modify for NP 3";
  });
}

TEST_F(AsoObject, StrangeAnswersChangeNothingButATrace) {
  runAso([&] {
    act([&] { tables->entries.addNp(kNp2); });
    // No real answer comes, so the upcalls made by hand are the only ones.
    driver->answer(NpddCall::ams_add_fwd_ucMACEntry, FakeNpdd::quiet());
    act([&] {
      TestEntry* e = tables->entries.add(key(8));
      e->add(kAllNps);
      const uint32_t c = e->correlator;
      // An answer counts when its NP, its correlator and its action all match the open request.
      // Each of these three calls gets one of them wrong, and each leaves one trace.
      e->addUpcall(kNp3, c, 0);      // an NP outside the table
      e->addUpcall(kNp2, c + 7, 0);  // another object's correlator
      e->modifyUpcall(kNp2, c, 0);   // another action
      EXPECT_EQ(e->outstanding, kNp2);
      EXPECT_EQ(e->installed, kNp2);
      EXPECT_TRUE(e->retryTimer.running);
      // An upcall for a key no object has.
      EXPECT_EQ(tables->entries.findObject(key(99), 1), nullptr);
    });
    EXPECT_EQ(ringCount("stray response from 0x"), 3);
    EXPECT_EQ(ringCount("object not found, TestEntry{0x00000063:0x00000000}"), 1);
  });
}

TEST_F(AsoObject, AStartWaitsForTheDefinitionAndFollowsItBackOnARejoin) {
  runAso([&] {
    act([&] { tables->timers.addNp(kNp2); });
    // Only the first definition is answered late, so the start has something to wait for.
    driver->answerNext(NpddCall::tims_define_timer, FakeNpdd::Answer{}.after(100));
    act([&] {
      TestTimer* t = tables->timers.add(key(16));
      t->add(kAllNps);
      t->start(kAllNps);
    });
    EXPECT_EQ(callsOf(NpddCall::tims_define_timer), 1u);
    EXPECT_EQ(callsOf(NpddCall::tims_start_timer), 0u) << "the definition is not installed yet";
    // Past the 100 of the delayed answer, whose upcall releases the start.
    ose::delay(200);
    ASSERT_EQ(callsOf(NpddCall::tims_start_timer), 1u);
    EXPECT_EQ(driver->callsOf(NpddCall::tims_start_timer)[0].targets, kNp2);

    // Both the definition and the start are owed again, in that order, without the test asking for
    // either.
    act([&] {
      tables->timers.removeNp(kNp2);
      tables->timers.addNp(kNp2);
    });
    settle();
    EXPECT_EQ(callsOf(NpddCall::tims_define_timer), 2u);
    EXPECT_EQ(callsOf(NpddCall::tims_start_timer), 2u) << "started again where it returned";
  });
}

// How a query ended: the reply its requester got.
struct QueryEnding {
  const char* name;
  np_mask_t asked;
  // Set before the query, so that its first request already meets the scripted answers.
  std::function<void(FakeNpdd&)> script;
  // May be empty; it is called only when set.
  std::function<void(TestTables&)> meanwhile;  // while the answers are on their way
  // How long to wait for the reply. Most cases end at once; the silent one needs 31000, just over
  // three waits of 10 s.
  ose::OSTIME wait;
  uint8_t status;
  uint32_t rc;
  // How many NP answers the query object collected, which can be more than none even when the
  // reply reports an error.
  size_t answers;
};

TEST_F(AsoObject, AQueryAnswersItsRequestOnceHoweverItEnds) {
  // An error code, a refusal and the last timeout give status 1. An NP that leaves, or that is not
  // in the table, does not count as a failure: the query ends with the answers it has, down to
  // none for mask 0x0100.
  const QueryEnding endings[] = {
      {"all NPs answer", kNp2 | kNp3, [](FakeNpdd&) {}, {}, 10, 0, 0, 2},
      {"an NP answers with a code",
       kNp2 | kNp3,
       [](FakeNpdd& d) { d.answerNext(NpddCall::ipps_query_arpEntry, FakeNpdd::Answer{}.code(3, 5)); },
       {},
       10,
       1,
       5,
       1},
      {"the driver refuses",
       kNp2,
       [](FakeNpdd& d) { d.answerNext(NpddCall::ipps_query_arpEntry, FakeNpdd::refuse(hw::np4gs3::NP_RC_NO_MEMORY)); },
       {},
       10,
       1,
       209,
       0},
      {"the third wait ends",
       kNp2,
       [](FakeNpdd& d) { d.answer(NpddCall::ipps_query_arpEntry, FakeNpdd::quiet()); },
       {},
       31000,
       1,
       209,
       0},
      {"its NP leaves", kNp2 | kNp3,
       [](FakeNpdd& d) { d.answerNext(NpddCall::ipps_query_arpEntry, FakeNpdd::quiet(kNp3)); },
       [](TestTables& t) { t.queries.removeNp(kNp3); }, 10, 0, 0, 1},
      {"all NPs absent", 0x0100, [](FakeNpdd&) {}, {}, 10, 0, 0, 0},
  };
  for (const QueryEnding& c : endings) {
    SCOPED_TRACE(c.name);
    runAso([&] {
      act([&] { tables->queries.addNp(kNp2 | kNp3); });
      c.script(*driver);
      std::vector<std::vector<uint8_t>> answers;
      // The request as a module stores it, already renumbered to its reply.
      ose::SIGNAL* request = ose::alloc(HalHeader::kSize + 16, 0x1151);
      ose::put32(request, HalHeader::kTag, 77);
      ose::send(&request, process->pid);
      act([&] {
        TestQuery* q = tables->queries.add(key(0x0A000001, 7));
        // Points to a vector outside act, which has to outlive the query, since answers come in
        // after this block has ended.
        q->answers = &answers;
        q->requestSig = process->take(0x1151);
        // The last use of q: a query with no NP to ask can end right here, and an ended query
        // leaves the table.
        q->query(c.asked);
      });
      if (c.meanwhile) act([&] { c.meanwhile(*tables); });
      ose::SIGNAL* reply = ose::receive_w_tmo(c.wait, Sel{0x1151});
      // Stops this case before the null reply is read.
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), c.status);
      EXPECT_EQ(ose::get32(reply, HalHeader::kReturnCode), c.rc);
      EXPECT_EQ(ose::get32(reply, HalHeader::kTag), 77u);
      ose::free_buf(&reply);
      // Longer than three further waits, so a retry timer left running would have produced a
      // second reply by then.
      EXPECT_EQ(ose::receive_w_tmo(40000, Sel{0x1151}), nullptr) << "answered once";
      EXPECT_EQ(answers.size(), c.answers);
      // The query object removes itself on each of these endings.
      EXPECT_EQ(tables->queries.objectCount, 0u);
    });
  }
}

}  // namespace
}  // namespace hal::test
