// The software actions: PCB-index deletes queued and sent one at a time,
// their guided frames, requests for absent NPs, failures, and the waits of
// 40 seconds.
#include <gtest/gtest.h>

#include <vector>

#include "aso_fixture.h"
#include "hal/agent/hal_evt.h"
#include "hal/agent/utils/np4gsx/aso_direct_objects.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

// The module's table of software actions, with its message upcall.
struct Actions {
  // Registering fills table.userHandle, which the sent requests carry, so it comes before the
  // object is made.
  Actions() {
    npdd::np_msg_rcvCtrl_register(this, upcall, &table.userHandle);
    object = static_cast<SvcMod_ASO_Software_Action_Object*>(table.addObject(key(0, 0), 1));
  }
  // Runs before the members are destroyed, so the driver lets go of `this` while the table still
  // exists.
  ~Actions() { npdd::np_rcvCtrl_deregister(table.userHandle); }
  static uint32_t upcall(void* user, const npdd::np_upcall_s& u) {
    auto* a = static_cast<Actions*>(user);
    // Looks the object up for each message instead of using `object`, so a message without an
    // object is ignored. np_bit turns the NP's number into its mask bit, counted from the top of
    // 16: NP 3 is 0x1000, NP 7 is 0x0100.
    if (auto* o = static_cast<SvcMod_ASO_Software_Action_Object*>(a->table.findObject(key(0, 0), 1)))
      o->queryUpcall(np_bit(u.sourceNp), u.correlator, u.completion, u.bytes, u.data);
    return 0;
  }
  SvcMod_ASO_Software_Action_Object_Table table;
  SvcMod_ASO_Software_Action_Object* object = nullptr;
};

class SoftwareAction : public AsoTest {
 protected:
  // Runs `body` with the table of software actions in the object process,
  // NPs 2 and 3 present.
  void runActions(const std::function<void()>& body) {
    // The table is made and destroyed through act(), in the object process, while `body` runs
    // outside it. `actions` is therefore good only while `body` runs, and `body` reaches the
    // object's methods through act() or queue().
    runAso([&] {
      std::unique_ptr<Actions> made;
      act([&] {
        made = std::make_unique<Actions>();
        made->table.addNp(kNp2 | kNp3);
      });
      actions = made.get();
      body();
      act([&] { made.reset(); });
    });
  }
  // Queues a delete in the object process.
  void queue(uint16_t pcb, np_mask_t mask = kAllNps) {
    act([&] { actions->object->addPcbIndexDeleteReq(pcb, mask); });
  }
  // The PCB index of each frame sent so far.
  std::vector<uint32_t> sent() const {
    std::vector<uint32_t> out;
    // The index is the big-endian word at bytes 12 to 15 of the frame. Repeated sends of one
    // request are listed each time, and so are refused ones.
    for (const auto& c : driver->callsOf(NpddCall::msg_send_to_ts)) out.push_back(ose::get32(c.records.data(), 12));
    return out;
  }
  Actions* actions = nullptr;
};

TEST_F(SoftwareAction, DeletesGoOneAfterTheOtherEachAsAGuidedFrame) {
  runActions([&] {
    // The delay of 100 leaves a time in which a request is sent but not yet answered.
    driver->answer(NpddCall::msg_send_to_ts, FakeNpdd::Answer{}.after(100));
    queue(5);
    queue(6);
    EXPECT_EQ(sent(), std::vector<uint32_t>{5});
    // The request under way counts as queued until it is answered.
    EXPECT_EQ(actions->object->queued(), 2u);
    // At 150 the first answer (100) is in and the second request, sent then, is still open until
    // 200; the next delay goes to 300, past it.
    ose::delay(150);
    EXPECT_EQ(sent(), (std::vector<uint32_t>{5, 6})) << "once both NPs answered the first";
    const auto frames = driver->callsOf(NpddCall::msg_send_to_ts);
    const std::vector<uint8_t> frame = {0, 0, 4, 0, 0, 3, 0, 0x42, 0, 178, 4, 0, 0, 0, 0, 5, 0, 1, 0, 0};
    EXPECT_EQ(frames[0].records, frame) << "header, the software action 178 of 4 bytes, the end";
    EXPECT_EQ(frames[0].targets, kNp2 | kNp3);
    EXPECT_EQ(frames[0].userHandle, actions->table.userHandle);
    EXPECT_EQ(frames[1].correlator, frames[0].correlator + 1);
    ose::delay(150);
    EXPECT_EQ(actions->object->queued(), 0u);
    EXPECT_EQ(actions->table.objectCount, 1u) << "the object stays, idle";
    EXPECT_FALSE(actions->object->retryTimer.running);
  });
}

// 8 is answered at 100; 9 then has no NP to go to and completes without a frame, so 10 goes at 100
// too and is open until 200. That is why 10 and 11 are both queued at 150, and none at 300.
TEST_F(SoftwareAction, ARequestForAbsentNpsCompletesAtOnce) {
  runActions([&] {
    driver->answer(NpddCall::msg_send_to_ts, FakeNpdd::Answer{}.after(100));
    queue(8);
    queue(9, 0x0100);  // NP 7 is not here
    queue(10);
    ose::delay(150);
    EXPECT_EQ(sent(), (std::vector<uint32_t>{8, 10}));
    queue(11, 0x0100);
    EXPECT_EQ(actions->object->queued(), 2u) << "10 still waits, 11 behind it";
    ose::delay(150);
    EXPECT_EQ(actions->object->queued(), 0u);
    EXPECT_EQ(sent().size(), 2u);
  });
}

TEST_F(SoftwareAction, AFailedOrRefusedRequestIsDroppedAndTheNextGoesAtOnce) {
  runActions([&] {
    // Answers given with answerNext are used up in order, one a call, before the standing one: 1
    // fails after 100, 2 is refused in the call itself, 3 meets silence.
    driver->answerNext(NpddCall::msg_send_to_ts, FakeNpdd::Answer{}.code(2, 0xD1).after(100));
    driver->answerNext(NpddCall::msg_send_to_ts, FakeNpdd::refuse(npdd::NP_RC_NO_MEMORY));
    driver->answer(NpddCall::msg_send_to_ts, FakeNpdd::quiet());
    queue(1);
    queue(2);
    queue(3);
    ose::delay(150);
    EXPECT_EQ(sent(), (std::vector<uint32_t>{1, 2, 3})) << "1 failed on NP 2, 2 was refused, 3 is on its way";
    // Only 3 is left; neither 1 nor 2 is sent again.
    EXPECT_EQ(actions->object->queued(), 1u);
    EXPECT_EQ(ringCount("query Upcall failed, SvcMod_ASO_Software_Action_Object{0x00000000:0x00000000}"), 1);
    EXPECT_EQ(ringCount("np_msg_send_to_ts error: rc: 0x7 (NP_RC_NO_MEMORY)"), 1);
    EXPECT_EQ(ringCount("query failed, SvcMod_ASO_Software_Action_Object{0x00000000:0x00000000}"), 1);
  });
}

TEST_F(SoftwareAction, AWaitLastsFortySecondsAndASilentRequestGoesAfterTwoMinutes) {
  runActions([&] {
    // NP 2 answers and NP 3 does not, so the second send has NP 3 as its only target.
    driver->answer(NpddCall::msg_send_to_ts, FakeNpdd::quiet(kNp3));
    const ose::OSTICK start = ose::get_ticks();
    queue(20);
    queue(21);
    // The checks stand just before and after each limit: 39 s and 41 s around the first repeat,
    // 119 s and 121 s around the end. The sends of 20 fall at 0, 40 and 80 s, and it is given up
    // at 120 s.
    ose::delay(39000);
    EXPECT_EQ(sent(), std::vector<uint32_t>{20});
    ose::delay(2000);
    EXPECT_EQ(sent(), (std::vector<uint32_t>{20, 20}));
    EXPECT_EQ(driver->callsOf(NpddCall::msg_send_to_ts)[1].targets, kNp3) << "the silent NP only";
    ose::delay(78000);
    EXPECT_EQ(sent(), (std::vector<uint32_t>{20, 20, 20})) << "three sends, 40 s apart";
    EXPECT_EQ(events(hal_event_id(3)), 0);
    ose::delay(2000);
    EXPECT_GE(ose::get_ticks() - start, 120000u);
    EXPECT_EQ(events(hal_event_id(3)), 1);
    EXPECT_EQ(last(hal_event_id(3))->text(loadmod::EVT_HEADER_BYTES + 76), "Query");
    EXPECT_EQ(ringCount("timing-out Software_Action query, SvcMod_ASO_Software_Action_Object{0x00000000:0x00000000}, "
                        "awaiting responses from 0x1000"),
              1);
    EXPECT_EQ(sent(), (std::vector<uint32_t>{20, 20, 20, 21})) << "the next at once";
    // And the next gets its three waits too.
    ose::delay(41000);
    // 21 was first sent at 120 s and again at 160 s; it is now 162 s. The count of waits starts
    // anew with each request.
    EXPECT_EQ(sent().size(), 5u);
    EXPECT_EQ(actions->object->queued(), 1u) << "21 is not dropped at its first wait";
  });
}

TEST_F(SoftwareAction, AnNpThatLeavesIsAwaitedNoMore) {
  runActions([&] {
    driver->answer(NpddCall::msg_send_to_ts, FakeNpdd::quiet(kNp3));
    queue(30);
    queue(31);
    // Lets NP 2's answer arrive, so that NP 3 is the only one still awaited when it leaves.
    settle();
    EXPECT_EQ(sent(), std::vector<uint32_t>{30});
    act([&] { actions->table.removeNp(kNp3); });
    // Removing the last awaited NP completes 30 and sends 31 at once, without waiting for the
    // timer.
    EXPECT_EQ(sent(), (std::vector<uint32_t>{30, 31}));
    EXPECT_EQ(driver->callsOf(NpddCall::msg_send_to_ts)[1].targets, kNp2);
  });
}

}  // namespace
}  // namespace hal::test
