// The NP resources over the fake driver: each kind's definition call, a
// table defined again on modify, and a timer started only where its
// definition is installed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/utils/np4gsx/aso_mms_objects.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

// The device model's tables with its memory-management upcall: the echoed
// record's first word names the object.
struct DeviceModel {
  // The six tables share one handle and know NP 2 only, so deliver picks the table by upcall type.
  DeviceModel() : route(npdd::np_component_t::MMS, [this](const npdd::np_upcall_s& u) { deliver(u); }) {
    for (SvcMod_ASO_Object_Table* t : tables()) {
      t->userHandle = route.handle;
      t->addNp(kNp2);
    }
  }
  // The pointers lead into this object, so they are good only as long as it lives.
  std::vector<SvcMod_ASO_Object_Table*> tables() {
    return {&defs, &freelists, &counters, &timers, &hwTimers, &memBlocks};
  }
  // Finds the object by the id in the record's first word, so it works with several objects in a
  // table, provided the record starts with the key. Anything shorter than that word, of another
  // type or for an unknown id is dropped.
  void deliver(const npdd::np_upcall_s& u) {
    if (u.bytes < 4) return;
    const aso_object_key_t k = key(ose::get32(u.data, 0));
    const np_mask_t bit = np_bit(u.sourceNp);
    SvcMod_ASO_Object_Table* t = nullptr;
    switch (u.type) {
      case 32: t = &defs; break;
      case 44: t = &freelists; break;
      case 96: t = &counters; break;
      case 128: t = &hwTimers; break;
      case 129:
      case 130: t = &timers; break;
      case 64: t = &memBlocks; break;
    }
    if (!t) return;
    auto* o = static_cast<SvcMod_ASO_Persistent_Object*>(t->findObject(k, 0));
    if (!o) return;
    // Types 129 and 130 both lead to the timer table: 130 answers a start and 129 the definition.
    // Mixing them up would confirm an action that is not the one waiting.
    if (u.type == 130)
      static_cast<SvcMod_ASO_Timer_Object*>(o)->startUpcall(bit, u.correlator, u.completion);
    else
      o->upcall(bit, u.correlator, u.completion);
  }
  SvcMod_ASO_Table_Object_Table defs;
  SvcMod_ASO_Freelist_Object_Table freelists;
  SvcMod_ASO_Counter_Object_Table counters;
  SvcMod_ASO_Timer_Object_Table timers;
  SvcMod_ASO_HwTimer_Object_Table hwTimers;
  SvcMod_ASO_MemBlock_Object_Table memBlocks;
  UpcallRoute route;
};

class AsoMms : public AsoTest {
 protected:
  void runMms(const std::function<void()>& body) { runModule(device, body); }
  std::unique_ptr<DeviceModel> device;
};

// A record of `bytes` bytes with its id first and a pattern after it.
template <class Record>
Bytes fill(Record& r, uint32_t id) {
  // Fills the object's own record in place and returns a copy to compare with what the driver
  // receives. The pattern starts at byte 4 because the id goes into the first word, where deliver
  // looks for it; for id 17 the record ends its first word and goes on as 17, 4, 5, 6.
  for (uint32_t i = 4; i < Record::kBytes; ++i) r.bytes[i] = uint8_t(i);
  ose::put32(r.bytes, 0, id);
  return Bytes(r.bytes, r.bytes + Record::kBytes);
}

TEST_F(AsoMms, EachKindDefinesItsResourceWithItsRecord) {
  const struct {
    const char* kind;
    // Creates, fills and issues one object, and returns the record that the driver should see.
    std::function<Bytes(DeviceModel&)> make;
    NpddCall call;
    const char* trace;
  } cases[] = {
      {"table",
       [](DeviceModel& d) {
         auto* o = d.defs.add(key(17));
         Bytes r = fill(o->record, 17);
         o->add(kAllNps);
         return r;
       },
       NpddCall::tms_define_table, "table asoAdd, id: 17"},
      {"free list",
       [](DeviceModel& d) {
         auto* o = d.freelists.add(key(18));
         Bytes r = fill(o->record, 18);
         o->add(kAllNps);
         return r;
       },
       NpddCall::tms_alloc_free_list, "asoAdd, id: 18"},
      {"counter block",
       [](DeviceModel& d) {
         auto* o = d.counters.add(key(28));
         Bytes r = fill(o->record, 28);
         o->add(kAllNps);
         return r;
       },
       NpddCall::cms_alloc_counter_block, "asoAdd, id: 28"},
      {"timer",
       [](DeviceModel& d) {
         auto* o = d.timers.add(key(16));
         Bytes r = fill(o->record, 16);
         o->add(kAllNps);
         return r;
       },
       NpddCall::tims_define_timer, "asoAdd, id: 16"},
      {"hardware timer",
       [](DeviceModel& d) {
         auto* o = d.hwTimers.add(key(2));
         Bytes r = fill(o->record, 2);
         o->add(kAllNps);
         return r;
       },
       NpddCall::tims_config_hw_timer, "asoAdd, id: 2"},
      {"memory block",
       [](DeviceModel& d) {
         auto* o = d.memBlocks.add(key(9));
         Bytes r = fill(o->record, 9);
         o->add(kAllNps);
         return r;
       },
       NpddCall::mas_alloc_memory_block, "MemBlock asoAdd, id: 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Run anew for each kind, so that the driver's list holds the calls of this kind alone.
    runMms([&] {
      Bytes record;
      // The record is carried out of act by reference, for the comparison after the answer has
      // come.
      act([&] { record = c.make(*device); });
      settle();
      // Counts calls of all kinds, so a second request of another sort would fail here too.
      ASSERT_EQ(driver->calls.size(), 1u);
      EXPECT_EQ(driver->calls[0].call, c.call);
      EXPECT_EQ(driver->calls[0].records, record);
      EXPECT_EQ(driver->calls[0].targets, kNp2);
      EXPECT_EQ(ringCount(c.trace), 1);
      // Only the table of this kind holds an object; getFirst gives null for the other five.
      for (SvcMod_ASO_Object_Table* t : device->tables()) {
        if (auto* o = static_cast<SvcMod_ASO_Persistent_Object*>(t->getFirst())) {
          EXPECT_EQ(o->installed, kNp2);
          // This is the proof that deliver chose the right table and key: an answer that missed
          // its object would leave NP 2 outstanding, whereas installed is set when the request is
          // issued.
          EXPECT_EQ(o->outstanding, 0) << "its answer found it";
        }
      }
    });
  }
}

TEST_F(AsoMms, ARefusedDefinitionIsTracedWithItsCode) {
  runMms([&] {
    // The refusal is the return code of the call itself, not a completion from an NP, so the trace
    // names the driver function and the code.
    driver->answer(NpddCall::mas_alloc_memory_block, FakeNpdd::refuse(npdd::NP_RC_BADPARMS));
    act([&] {
      auto* o = device->memBlocks.add(key(3));
      fill(o->record, 3);
      o->add(kAllNps);
    });
    settle();
    EXPECT_EQ(ringCount("np_mas_alloc_memory_block, rc: 0x1 (NP_RC_BADPARMS)"), 1);
  });
}

TEST_F(AsoMms, ModifyingATableDefinesItAgain) {
  runMms([&] {
    act([&] {
      auto* o = device->defs.add(key(5));
      fill(o->record, 5);
      o->add(kAllNps);
    });
    settle();
    act([&] {
      auto* o = device->defs.find(key(5));
      // The pattern had 20 here, so 0xEE in the second request shows that the record is read when
      // modify runs and not kept from the first add.
      o->record.bytes[20] = 0xEE;
      o->modify(kAllNps);
    });
    settle();
    auto defines = driver->callsOf(NpddCall::tms_define_table);
    ASSERT_EQ(defines.size(), 2u);
    EXPECT_EQ(defines[1].records[20], 0xEE);
    // The add trace appears a second time because modify goes the way of a definition.
    EXPECT_EQ(ringCount("table asoAdd, id: 5"), 2);
  });
}

TEST_F(AsoMms, ATimerStartsOnlyWhereItsDefinitionIsInstalled) {
  runMms([&] {
    // Only the first definition is answered late; the one after the NP's return gets the usual
    // quick answer.
    driver->answerNext(NpddCall::tims_define_timer, FakeNpdd::Answer{}.after(500));
    Bytes record;
    act([&] {
      auto* t = device->timers.add(key(19));
      record = fill(t->record, 19);
      t->add(kAllNps);
      // Asked for right behind the add, while the definition is still unanswered. The start is
      // remembered and goes out from the upcall that confirms the definition.
      t->start(kAllNps);
    });
    EXPECT_EQ(callsOf(NpddCall::tims_start_timer), 0u) << "not before the definition is confirmed";
    // Past the 500 of the delayed answer.
    ose::delay(600);
    auto starts = driver->callsOf(NpddCall::tims_start_timer);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].records, Bytes(record.begin(), record.begin() + 16)) << "the record's first four words";
    EXPECT_EQ(ringCount("asoStart, id: 19"), 1);

    // The NP leaves and returns: defined, then started again.
    act([&] {
      // Within one act, so no answer can come between leaving and returning. The timer object
      // keeps both wishes, the definition and the start, and owes them to the NP again.
      for (SvcMod_ASO_Object_Table* t : device->tables()) t->removeNp(kNp2);
      for (SvcMod_ASO_Object_Table* t : device->tables()) t->addNp(kNp2);
    });
    // The new definition is out but unanswered, so the start is still the earlier one.
    EXPECT_EQ(callsOf(NpddCall::tims_start_timer), 1u);
    settle();
    EXPECT_EQ(callsOf(NpddCall::tims_define_timer), 2u);
    EXPECT_EQ(callsOf(NpddCall::tims_start_timer), 2u);
  });
}

}  // namespace
}  // namespace hal::test
