// One forwarding slice's record on the runtime: its work queue against a
// state-machine table that the tests fill, its response entry points, its
// timer, what its destruction still sends, and the reset work of a slice
// that the registry creates.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "duza/mgmt/osm_events_seen.h"
#include "duza/mgmt/osm_global_data.h"
#include "duza/mgmt/osm_output.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/mgmt/osm_slice_info.h"
#include "duza/mgmt/osm_slices.h"
#include "duza/mgmt/osm_table_standins.h"
#include "duza/mgmt/scpitlv.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "osm_test_support.h"
#include "runtime_fixture.h"

namespace duza {
namespace {

using namespace loadmod::test;
using test::contains;
using test::ends_fatally;
using test::on_runtime;

// Index of the callback row for a slice that waits for an answer. Any state other than idle holds
// the work queue back.
constexpr uint32_t kWaitState = 1;

// A work item of `number` with the given TLVs {tag, 32-bit value}; a
// negative value adds the tag without one.
ose::SIGNAL* work_item(uint32_t number, const std::vector<std::pair<uint16_t, int64_t>>& tlvs = {}) {
  auto* item = static_cast<uint8_t*>(loadmod::malloc(kOiItemBytes));
  ose::put32(item, 0, number);
  // The TLV area needs its capacity and an empty state before the first scpitlv_AddTLV, so this
  // comes ahead of the loop.
  scpitlv_ResetTLVs(item, kOiItemBytes, kOiItemCapacity);
  for (const auto& [tag, value] : tlvs) {
    uint8_t bytes[4];
    ose::put32(bytes, 0, uint32_t(value));
    scpitlv_AddTLV(item, kOiItemBytes, tag, value < 0 ? 0 : 4, value < 0 ? nullptr : bytes);
  }
  return reinterpret_cast<ose::SIGNAL*>(item);
}

// A slice of slot 3, engine 1, on `wheel`, running the test's rows.
std::unique_ptr<osmscpisl_SliceInfo> make_slice(Timer* wheel = nullptr) {
  auto slice = std::make_unique<osmscpisl_SliceInfo>();
  slice->init({3, 1}, 0, test::callback_rows(), wheel, nullptr);
  return slice;
}

// What the scripted callbacks saw, in order.
std::vector<std::string>& script() {
  static std::vector<std::string> log;
  return log;
}

// Stands for work that needs an answer: leaving the idle state is what makes processWorkQueue stop
// after this item.
int work_sends_request(osmscpisl_SliceInfo* slice, ose::SIGNAL** item) {
  script().push_back(std::string("send ") + osmscpisl_signalMnemonic(ose::get32(*item, 0)));
  slice->scpiSmState = kWaitState;
  return 0;
}

// Stands for work that is finished at once: the state stays idle, so processWorkQueue goes on to
// the next item.
int work_completes(osmscpisl_SliceInfo* /*slice*/, ose::SIGNAL** item) {
  script().push_back(std::string("done ") + osmscpisl_signalMnemonic(ose::get32(*item, 0)));
  return 0;
}

// Returns to idle but does not start the queue; the test has to call processWorkQueue after the
// response.
int response_back_to_idle(osmscpisl_SliceInfo* slice, ose::SIGNAL** /*response*/) {
  script().push_back("response");
  slice->scpiSmState = OSMSCPISL_SMSTATE_IDLE;
  return 0;
}

TEST(OsmSlice, TheWorkQueueTakesItemsInArrivalOrderOneRequestAtATime) {
  on_runtime([] {
    script().clear();
    auto slice = make_slice();
    test::callback_rows()[0].workQueue = work_sends_request;
    // Columns count from one and the array from zero. Column 13 is the one
    // processConfigureVSResponse calls.
    test::callback_rows()[kWaitState].responses[13 - 1] = response_back_to_idle;
    struct Step {
      const char* name;
      std::function<void(osmscpisl_SliceInfo&)> act;
      std::vector<std::string> seen;  // the script after the step
      size_t queued;
    };
    // The scripted response callback does not look at its signal, so a null one will do.
    ose::SIGNAL* response = nullptr;
    // The script accumulates over the steps. The queue length goes 2 to 1 when OI_VSCF leaves,
    // back to 2 with OI_SGCF, then to 1 and 0 as each response lets one more item out. An item
    // leaves the queue when it is handed to the callback, not when its response comes.
    const Step steps[] = {
        {"two items: the first goes out",
         [](osmscpisl_SliceInfo& s) {
           for (uint32_t number : {OI_VSCF, OI_QPCF}) {
             ose::SIGNAL* item = work_item(number);
             s.addSignalToWorkQueue(&item);
             EXPECT_EQ(item, nullptr) << "taken over";
           }
           EXPECT_EQ(s.workQueueLength(), 2u) << "adding never starts the queue";
           s.processWorkQueue();
         },
         {"send OI_VSCF"},
         1},
        {"one more while the request is in flight stays queued",
         [](osmscpisl_SliceInfo& s) {
           ose::SIGNAL* item = work_item(OI_SGCF);
           s.addSignalToWorkQueue(&item);
           s.processWorkQueue();
         },
         {"send OI_VSCF"},
         2},
        {"the response returns to idle, the next goes out",
         [&](osmscpisl_SliceInfo& s) {
           s.processConfigureVSResponse(&response);
           s.processWorkQueue();
         },
         {"send OI_VSCF", "response", "send OI_QPCF"},
         1},
        {"and the last",
         [&](osmscpisl_SliceInfo& s) {
           s.processConfigureVSResponse(&response);
           s.processWorkQueue();
         },
         {"send OI_VSCF", "response", "send OI_QPCF", "response", "send OI_SGCF"},
         0},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      step.act(*slice);
      EXPECT_EQ(script(), step.seen);
      EXPECT_EQ(slice->workQueueLength(), step.queued);
    }

    // A callback that sends nothing keeps the state idle: both go at once.
    script().clear();
    // The last step sent OI_SGCF and had no response, so the slice still waits; without this
    // assignment the two items below would stay queued.
    slice->scpiSmState = OSMSCPISL_SMSTATE_IDLE;
    test::callback_rows()[0].workQueue = work_completes;
    for (uint32_t number : {OI_RSCF, OI_PPCF}) {
      ose::SIGNAL* item = work_item(number);
      slice->addSignalToWorkQueue(&item);
    }
    slice->processWorkQueue();
    EXPECT_EQ(script(), (std::vector<std::string>{"done OI_RSCF", "done OI_PPCF"}));
    EXPECT_EQ(slice->workQueueLength(), 0u);
  });
}

TEST(OsmSlice, TheQueuesLinesNameTheItemOrShowSevenSpaces) {
  on_runtime([] {
    auto slice = make_slice();
    test::callback_rows()[0].workQueue = work_completes;
    test::event_texts(1);
    struct Case {
      uint32_t number;
      const char* added;
      const char* processed;
    };
    // A number without a mnemonic is shown with seven blanks, the width of a name such as OI_VSCF,
    // so the hexadecimal column stays in place. OI_PPCL, 0x1d1a, still has a name, while 0x1d1b
    // right after it has none.
    const Case cases[] = {
        {OI_VSCF, "Add signal OI_VSCF 0x1d01 to work queue slot=3",
         "Processing work queue signal OI_VSCF 0x1d01 for slot=3"},
        {OI_PPCL, "Add signal OI_PPCL 0x1d1a to work queue slot=3",
         "Processing work queue signal OI_PPCL 0x1d1a for slot=3"},
        {0x1d1b, "Add signal         0x1d1b to work queue slot=3",
         "Processing work queue signal         0x1d1b for slot=3"},
        {0x1e00, "Add signal         0x1e00 to work queue slot=3",
         "Processing work queue signal         0x1e00 for slot=3"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.number);
      script().clear();
      ose::SIGNAL* item = work_item(c.number, {{51, 1}});
      slice->addSignalToWorkQueue(&item);
      slice->processWorkQueue();
      const std::vector<std::string> seen = test::event_texts();
      EXPECT_TRUE(contains(seen, c.added));
      EXPECT_TRUE(contains(seen, c.processed));
      EXPECT_EQ(seen[0].find("osm_slice_info.cpp:"), 0u) << "the terse prefix: " << seen[0];
    }
  });
}

TEST(OsmSlice, ANullHeadItemStopsThePassAndAnEmptyCellIsFatal) {
  on_runtime([] {
    auto slice = make_slice();
    test::callback_rows()[0].workQueue = work_completes;
    // Pushed straight into the queue to get a null entry there. The valid item behind it tells a
    // pass that stops from one that merely skips the null.
    slice->workQueue.push_back(nullptr);
    ose::SIGNAL* item = work_item(OI_VSCF);
    slice->addSignalToWorkQueue(&item);
    test::event_texts(1);
    script().clear();
    slice->processWorkQueue();
    std::vector<std::string> seen = test::event_texts();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(
        seen.back().rfind("Internal application error detected - NULL Signal from work queue (osm_slice_info.cpp(", 0),
        0u)
        << seen.back();
    EXPECT_TRUE(script().empty()) << "this pass stops";
    // The null entry has been removed although the pass stopped; otherwise each later pass would
    // stop at it again and OI_VSCF would not be reached.
    EXPECT_EQ(slice->workQueueLength(), 1u);
    slice->processWorkQueue();
    EXPECT_EQ(script(), std::vector<std::string>{"done OI_VSCF"}) << "the next pass goes on";
    test::event_texts();

    // No work-item cell in the idle state's row.
    test::callback_rows()[0].workQueue = nullptr;
    item = work_item(OI_VSCF);
    slice->addSignalToWorkQueue(&item);
    // Drops the line written when the item was added, so that what is read next comes from the
    // fatal call.
    test::event_texts();
    EXPECT_TRUE(ends_fatally([&] { slice->processWorkQueue(); }));
    seen = test::event_texts();
    EXPECT_TRUE(contains(seen, "Unexpected WorkQueue callback, smState=0  (osm_slice_info.cpp("));

    // A configure response in the idle state, whose row has no cell for it.
    slice->scpiSmState = OSMSCPISL_SMSTATE_IDLE;
    ose::SIGNAL* response = nullptr;
    EXPECT_TRUE(ends_fatally([&] { slice->processConfigureVSResponse(&response); }));
    seen = test::event_texts();
    EXPECT_TRUE(contains(seen, "Unexpected FP callback ConfigVS response, smState=0 (osm_slice_info.cpp("));
  });
}

TEST(OsmSlice, EveryResponseEntryPointWritesItsLineAndCallsItsColumn) {
  on_runtime([] {
    auto slice = make_slice();
    // The state selects the callback row, so row 2 is the one filled below, and it appears as
    // scpiSmState=2 in the lines.
    slice->scpiSmState = 2;
    slice->currentEntityId = 17;
    using Entry = int (osmscpisl_SliceInfo::*)(ose::SIGNAL**);
    struct Case {
      Entry entry;
      uint32_t column;
      bool all;  // bit 31 of opaqueData
      const char* line;
    };
    // Whether bit 31 shows depends on the entry point. The configure responses and the add-ranges
    // response print id 17 even with the bit set, since they concern one entity; set state,
    // deconfigure and delete ranges print ALL instead. The SBlock and policy memory lines carry no
    // id. The spacing is part of the expected text, such as the two blanks before "for sgId".
    const Case cases[] = {
        {&osmscpisl_SliceInfo::processConfigureRSResponse, 1, true,
         "Processing config RS response for rsId=17 slot=3 scpiSmState=2"},
        {&osmscpisl_SliceInfo::processSetStateRSResponse, 2, true,
         "Processing set state RS response for rsId=ALL slot=3 scpiSmState=2"},
        {&osmscpisl_SliceInfo::processDeconfigureRSResponse, 3, false,
         "Processing deconfig RS response for rsId=17 slot=3 scpiSmState=2"},
        {&osmscpisl_SliceInfo::processSetStateSGResponse, 5, true,
         "Processing set state SG response  for sgId=ALL slot=3 scpiSmState=2"},
        {&osmscpisl_SliceInfo::processConfigurePPResponse, 7, false,
         "Processing config PP response for ppId=17 slot=3 scpiSmState=2"},
        {&osmscpisl_SliceInfo::processDeconfigureQPResponse, 12, true,
         "Processing deconfig QP response for qpId=ALL slot=3 scpiSmState=2"},
        {&osmscpisl_SliceInfo::processConfigureVSResponse, 13, true,
         "Processing config VS response for vsId=17 slot=3 scpiSmState=2"},
        {&osmscpisl_SliceInfo::processSetStateVSResponse, 14, false,
         "Processing set state VS response for vsId=17 slot=3 scpiSmState=2"},
        {&osmscpisl_SliceInfo::processDeconfigureVSResponse, 15, true,
         "Processing deconfig VS response for vsId=ALL slot=3 scpiSmState=2"},
        {&osmscpisl_SliceInfo::processAddRangesPIPPResponse, 16, true,
         "Processing add ranges PIPP response for pippId=17 slot=3 scpiSmState=2"},
        {&osmscpisl_SliceInfo::processDeleteRangesPIPPResponse, 17, true,
         "Processing delete ranges PIPP response for pippId=ALL slot=3 scpiSmState=2"},
        {&osmscpisl_SliceInfo::processConfigureSBlockResponse, 18, false,
         "Processing config SBLOCK response for slot=3 scpiSmState=2"},
        {&osmscpisl_SliceInfo::processDeconfigureSBlockResponse, 19, true,
         "Processing deconfig SBLOCK response for slot=3 scpiSmState=2"},
        {&osmscpisl_SliceInfo::processCopyPolicyMemoryResponse, 20, false,
         "Processing copy policy mem response.  scpiSmState=2"},
    };
    // Static, because the callback below must turn into a plain function pointer and so cannot
    // capture a local variable.
    static uint32_t called = 0;
    for (uint32_t column = 1; column <= kOsmResponseColumns; ++column) {
      test::callback_rows()[2].responses[column - 1] = [](osmscpisl_SliceInfo* s, ose::SIGNAL**) {
        // Recording the entity id shows that the callback got this slice, and 7 is a result the
        // entry point has to pass on unchanged.
        called = s->currentEntityId;
        return 7;
      };
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      // The low bits hold 5 in both cases, so the line depends on bit 31 alone and not on
      // opaqueData being nonzero.
      slice->opaqueData = c.all ? kOsmOpaqueAllEntities | 5 : 5;
      called = 0;
      // Only this case's column answers.
      osmscpisl_smStateCallback row = test::callback_rows()[2];
      for (uint32_t column = 1; column <= kOsmResponseColumns; ++column) {
        if (column != c.column) test::callback_rows()[2].responses[column - 1] = nullptr;
      }
      ose::SIGNAL* response = nullptr;
      EXPECT_EQ(((*slice).*c.entry)(&response), 7) << "what the callback returns";
      EXPECT_EQ(called, 17u);
      const std::vector<std::string> seen = test::event_texts();
      ASSERT_EQ(seen.size(), 1u);
      // Cuts off the source prefix. "osm_slice_info.cpp:" takes 19 characters, so the first blank
      // from position 20 on is the one after the line number, and the message starts behind it.
      EXPECT_EQ(seen[0].substr(seen[0].find(' ', 20) + 1), c.line) << seen[0];
      test::callback_rows()[2] = row;
    }
    // The SBlock's line gives the slot in hexadecimal.
    slice->sliceId.slot = 12;
    ose::SIGNAL* response = nullptr;
    slice->processConfigureSBlockResponse(&response);
    EXPECT_TRUE(contains(test::event_texts(), "Processing config SBLOCK response for slot=c scpiSmState=2"));
  });
}

TEST(OsmSlice, DestroyingASliceStillSendsItsQueuedClosuresToTheProcessOnly) {
  on_runtime([] {
    auto slice = make_slice();
    const ose::PROCESS fastPath = ose::test::spawn("RD.5.3", 16, [] {
      for (;;) {
        ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
        ADD_FAILURE() << "the fast path got 0x" << std::hex << ose::get32(sig, 0);
        ose::free_buf(&sig);
      }
    });
    slice->fastPathPid = fastPath;
    struct Closure {
      uint32_t item;
      uint16_t idTag;
      ose::SIGSELECT signal;
    };
    // Each row pairs a queued item with the signal expected from it and the tag that holds its id.
    // Tag 0 marks the purge, which has no id.
    const Closure closures[] = {{OI_VSCL, 2, OO_VSCL},  {OI_QPCL, 6, OO_QPCL}, {OI_SGCL, 11, OO_SGCL},
                                {OI_RSCL, 22, OO_RSCL}, {OI_CLPG, 0, OO_PUCL}, {OI_VRCL, 56, OO_PRCL},
                                {OI_PPCL, 71, OO_PPCL}};
    uint32_t id = 40;
    for (const Closure& c : closures) {
      // An ordinary item goes in ahead of each closure. Destruction must drop these seven and send
      // just the closures, in their queued order.
      ose::SIGNAL* other = work_item(OI_VSCF, {{2, 1}});
      slice->addSignalToWorkQueue(&other);
      // The epoch is wider than 16 bits on purpose. For id 40 it is 0x10028, and the signal must
      // carry the low half, 0x28, which is 40 again; so one variable serves for both checks below.
      std::vector<std::pair<uint16_t, int64_t>> tlvs = {{51, 0x10000 + id}};
      if (c.idTag != 0) tlvs.push_back({c.idTag, id});
      ose::SIGNAL* item = work_item(c.item, tlvs);
      slice->addSignalToWorkQueue(&item);
      ++id;
    }
    slice->sBlockValid = 1;
    // Runs the destructor in the test's own process, which is both sender and receiver of the
    // closures.
    slice.reset();
    id = 40;
    for (const Closure& c : closures) {
      SCOPED_TRACE(c.signal);
      // The timeout turns a missing closure into a null pointer and a failed assertion instead of
      // an endless wait.
      ose::SIGNAL* sig = ose::receive_w_tmo(100, ose::kAnySignal);
      // Events come between the closures: take the closures only.
      while (sig != nullptr && ose::get32(sig, 0) == 0x505) {
        ose::free_buf(&sig);
        sig = ose::receive_w_tmo(100, ose::kAnySignal);
      }
      ASSERT_NE(sig, nullptr);
      EXPECT_EQ(ose::get32(sig, 0), c.signal);
      // Sender and receiver are the same process: the slice addresses the closures to the process
      // it runs in, not to fastPathPid.
      EXPECT_EQ(ose::sender(&sig), ose::current_process());
      const bool purge = c.signal == OO_PUCL;
      // The purge ends after slot and engine, 16 bytes. The other closures add two 32-bit words,
      // the id at 16 and the epoch at 20, which makes 24.
      EXPECT_EQ(ose::sigsize(&sig), purge ? 16u : 24u);
      EXPECT_EQ(ose::get32(sig, kScpiSlot), 3u);
      EXPECT_EQ(ose::get32(sig, kScpiEngineIndex), 1u);
      if (!purge) {
        EXPECT_EQ(ose::get32(sig, 16), id);
        EXPECT_EQ(ose::get32(sig, 20), id) << "the epoch's 16 bits";
      }
      ose::free_buf(&sig);
      ++id;
    }
    // Gives the fast path process time to run, so that a signal sent to it by mistake is reported
    // before the process is killed.
    ose::delay(10);
    ose::kill_proc(fastPath);
  });
}

TEST(OsmSlice, TheSliceTimerArmsFifthsOfItsSecondsWithinTheWheel) {
  on_runtime([] {
    auto wheel = std::make_unique<Timer>();
    auto slice = make_slice(wheel.get());
    struct Case {
      uint32_t seconds;
      int armed;
      uint32_t ticks;  // until it expires
    };
    // Ticks are the seconds divided by five, rounded down, but at least one: 0 and 9 give 1, 10
    // gives 2, 1279 gives 255. From 1280 on the result would be 256 or more, beyond the wheel, and
    // the timer is not armed.
    const Case cases[] = {{0, 1, 1}, {9, 1, 1}, {10, 1, 2}, {1279, 1, 255}, {1280, 0, 0}, {5000, 0, 0}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.seconds);
      // Sixty seconds would be 12 ticks. In the two cases that refuse to arm, no expiry within 256
      // ticks shows that this earlier timer was taken off the wheel all the same.
      slice->startSliceTimer(60);  // armed before: rearming disarms first
      EXPECT_EQ(slice->startSliceTimer(c.seconds), c.armed);
      EXPECT_EQ(slice->sliceTimerNode.armed, c.armed);
      // Zero means no expiry. The loop runs to 256, one tick past the longest timer the wheel
      // takes.
      uint32_t expired_at = 0;
      for (uint32_t t = 1; t <= 256 && expired_at == 0; ++t) {
        wheel->tickTimer();
        timerNode* node = nullptr;
        // Takes every node that expired at this tick, so none is left over for the next case.
        while (wheel->procNextExpiredTimer(&node)) {
          EXPECT_EQ(node, &slice->sliceTimerNode);
          expired_at = t;
        }
      }
      EXPECT_EQ(expired_at, c.ticks);
    }
    // The node keeps the state the slice was in when the timer was armed; processTimerExpiry later
    // compares it with the current state.
    slice->scpiSmState = 4;
    slice->startSliceTimer(5);
    EXPECT_EQ(slice->sliceTimerNode.ownerType, kOsmTimerOwnerSlice);
    EXPECT_EQ(slice->sliceTimerNode.slice, (osm_sliceId{3, 1}));
    EXPECT_EQ(slice->sliceTimerNode.scpiSmState, 4u);
    slice->cancelSliceTimer();
    EXPECT_EQ(slice->sliceTimerNode.armed, 0);

    // The expiry reaches column 21 of the state it was armed in.
    static osmTimerNode* seen = nullptr;
    test::callback_rows()[4].timerExpiry = [](osmscpisl_SliceInfo*, osmTimerNode* node) {
      seen = node;
      return 1;
    };
    // The node is passed in directly, without the wheel. It was cancelled above but still holds
    // state 4, which matches the slice, so the expiry goes through.
    EXPECT_EQ(slice->processTimerExpiry(&slice->sliceTimerNode), 1);
    EXPECT_EQ(seen, &slice->sliceTimerNode);
    EXPECT_TRUE(contains(test::event_texts(), "Processing timer expiry.  scpiSmState=4"));

    struct Fatal {
      const char* name;
      uint32_t state;
      bool ownNode;
      const char* text;
    };
    // Each case breaks one condition. The first keeps state 4 but passes a foreign node; the
    // second passes the slice's own node, armed in state 4, while the slice is in state 5.
    const Fatal fatals[] = {
        {"another node", 4, false, "Timeout signal received for wrong node, smState=4 (osm_slice_info.cpp("},
        {"armed in another state", 5, true, "Unexpected timeout signal received, smState=5 (osm_slice_info.cpp("},
    };
    for (const Fatal& f : fatals) {
      SCOPED_TRACE(f.name);
      slice->scpiSmState = f.state;
      // Cleared so that a node left from the successful expiry above cannot pass for a call made
      // here.
      seen = nullptr;
      osmTimerNode other;
      osmTimerNode* node = f.ownNode ? &slice->sliceTimerNode : &other;
      EXPECT_TRUE(ends_fatally([&] { slice->processTimerExpiry(node); }));
      EXPECT_TRUE(contains(test::event_texts(), f.text));
      EXPECT_EQ(seen, nullptr) << "not passed to the state machine";
    }
  });
}

TEST(OsmSlice, ANewSliceHasItsPeBlocksFreeAndTheResetWorkQueued) {
  on_runtime([] {
    auto wheel = std::make_unique<Timer>();
    auto registry = std::make_unique<osmscpisl>();
    registry->createSlice({3, 1}, 0x1234, 0, wheel.get());
    osmscpisl_SliceInfo* slice = registry->getSlice({3, 1});
    ASSERT_NE(slice, nullptr);
    // With a process id as second argument the lookup succeeds just when both the identifier and
    // the process match; 0x1235 differs by one and finds nothing.
    EXPECT_EQ(registry->getSlice({3, 1}, 0x1234), slice);
    EXPECT_EQ(registry->getSlice({3, 1}, 0x1235), nullptr);
    EXPECT_EQ(registry->getSlice({3, 2}), nullptr);
    // Unlike the slices from make_slice, one from the registry runs the real state-machine table.
    EXPECT_EQ(slice->callbackTable, osmscpisl_CallbackTable);
    EXPECT_EQ(slice->timerWheel, wheel.get());
    EXPECT_EQ(slice->owner, registry.get());
    EXPECT_EQ(slice->opaqueData, kOsmNoOpaqueData);
    EXPECT_EQ(slice->scpiSmState, OSMSCPISL_SMSTATE_IDLE);

    // The free list starts at block 4 and runs without gaps or reordering to 4094, which makes
    // 4091 blocks. A block's policyOffset is also its index in peBlocks.
    ASSERT_EQ(slice->freePeBlocks.size(), 4091u);
    uint32_t expected = 4;
    for (const osmscpisl_peBlock* block : slice->freePeBlocks) {
      EXPECT_EQ(block->policyOffset, expected);
      EXPECT_EQ(slice->peBlocks[expected], block);
      ++expected;
    }
    // Blocks 0 to 3 are not available to policies, so they have no entry at all instead of one
    // that is marked as used.
    for (uint32_t number : {0u, 1u, 2u, 3u}) EXPECT_EQ(slice->peBlocks[number], nullptr);

    struct Reset {
      uint32_t number;
      bool all;
      bool deactivate;
    };
    // The order matters: everything is deactivated first, then deconfigured, each time from the
    // services down to the servers, so nothing is removed while something above it may still use
    // it. The SBlock comes last, deconfigured and then configured anew. Those two items name no
    // "all" TLV.
    const Reset resets[] = {
        {OI_VSSS, true, true},   {OI_QPSS, true, true},  {OI_SGSS, true, true},  {OI_PPSS, true, true},
        {OI_RSSS, true, true},   {OI_VSDC, true, false}, {OI_QPDC, true, false}, {OI_SGDC, true, false},
        {OI_PPDC, true, false},  {OI_RSDC, true, false}, {OI_VRDL, true, false}, {OI_SBDC, false, false},
        {OI_SBCF, false, false},
    };
    // createSlice only queues this work; the slice is still idle and nothing has been sent until
    // someone runs the queue.
    ASSERT_EQ(slice->workQueueLength(), std::size(resets));
    for (size_t i = 0; i < std::size(resets); ++i) {
      SCOPED_TRACE(i);
      const auto* item = reinterpret_cast<const uint8_t*>(slice->workQueueItem(i));
      EXPECT_EQ(ose::get32(item, 0), resets[i].number);
      EXPECT_EQ(ose::get32(item, kScpiTlvCapacity), kOiItemCapacity);
      // A start value that no check accepts, so the later comparison with 4 depends on what
      // scpitlv_GetTLV wrote.
      uint16_t length = 99;
      const uint8_t* value = nullptr;
      EXPECT_EQ(scpitlv_GetTLV(item, kOiItemBytes, kScpiTlvAllOfKind, &length, &value) == SCPITLV_OK, resets[i].all);
      const bool stateAction = scpitlv_GetTLV(item, kOiItemBytes, kScpiTlvStateAction, &length, &value) == SCPITLV_OK;
      EXPECT_EQ(stateAction, resets[i].deactivate);
      // The value pointer belongs to this TLV just when the lookup succeeded; for other items it
      // may still point at the previous one.
      if (stateAction) {
        EXPECT_EQ(length, 4u);
        EXPECT_EQ(ose::get32(value, 0), kAdminStateDeactivate);
      }
    }
    const std::vector<std::string> seen = test::event_texts();
    EXPECT_TRUE(contains(seen, "Connectivity to forwarding engine established. (osm_slices.cpp("));

    // A second slice of that identifier is fatal.
    EXPECT_TRUE(ends_fatally([&] { registry->createSlice({3, 1}, 0x9999, 0, wheel.get()); }));
    EXPECT_TRUE(contains(test::event_texts(), "Module already exists, module=3  (osm_slices.cpp("));
    EXPECT_EQ(registry->getSlice({3, 1}, 0x1234), slice) << "the first stays";

    // The slices' identifiers, added to what the list holds.
    registry->createSlice({1, 0}, 0x4444, 1, wheel.get());
    EXPECT_EQ(registry->getSlice({1, 0})->trace.flag, 1);
    EXPECT_EQ(registry->getSlice({1, 0})->trace.level, 999u);
    EXPECT_EQ(slice->trace.level, 0u);
    // The list starts with a foreign entry. getSliceList must keep it and add its own two, which
    // makes three, and {1, 0} sorts to the front.
    std::map<osm_sliceId, osm_sliceId> list{{{9, 9}, {9, 9}}};
    registry->getSliceList(list);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list.begin()->first, (osm_sliceId{1, 0}));
    EXPECT_TRUE(registry->isSliceProcess(0x4444));
    EXPECT_FALSE(registry->isSliceProcess(0x4445));
    // The slices hold a plain pointer to the wheel, so the registry must be gone before the wheel
    // is.
    registry.reset();
  });
}

}  // namespace
}  // namespace duza

namespace duza {
namespace {

// A handled item's buffer is kept, wiped of its key, for the next item of
// its size; items of another size come from the heap.
TEST(OsmSlice, AHandledItemsBufferIsReusedForTheNextItemOfItsSizeWithoutItsKey) {
  on_runtime([] {
    auto slice = make_slice();
    // Builds the key TLV: a 20-byte head, zero except for the key length 8 at offset 4, followed
    // by eight key bytes of 0x5A.
    test::Bytes key(20 + 8, 0x5A);
    std::fill(key.begin(), key.begin() + 20, 0);
    ose::put32(key.data(), 4, 8);
    ose::SIGNAL* item = test::scpi_item(OI_VSCF, {{35, key}});
    // Adding the item clears the caller's pointer, so its address is kept here to recognise the
    // buffer later.
    ose::SIGNAL* const handled = item;
    slice->addSignalToWorkQueue(&item);
    slice->cleanWorkQueue();
    // With the heap exhausted, only the kept buffer can be had.
    loadmod::heap_inject_exhaustion(2);
    // This request must not use up or return the kept buffer; the next one still has to find it.
    EXPECT_EQ(slice->allocWorkItem(kScpiTlvData + 64), nullptr) << "another size comes from the heap";
    ose::SIGNAL* again = slice->allocWorkItem(kOiItemBytes);
    EXPECT_EQ(slice->allocWorkItem(kOiItemBytes), nullptr) << "kept once";
    // The heap must work again before the assertions, since a failing one may need memory for its
    // message.
    loadmod::heap_inject_exhaustion(0);
    ASSERT_EQ(again, handled);
    uint16_t length = 0;
    const uint8_t* value = nullptr;
    const auto* bytes = reinterpret_cast<const uint8_t*>(again);
    // The TLV itself is still in the buffer; wiping touches the key bytes and leaves the structure
    // readable, which lets the test find the place where the key was.
    ASSERT_EQ(scpitlv_GetTLV(bytes, kOiItemBytes, 35, &length, &value), SCPITLV_OK);
    EXPECT_TRUE(std::all_of(value + 20, value + 28, [](uint8_t b) { return b == 0; }));
    // allocWorkItem passed the buffer to the caller, and it was not queued again, so the test has
    // to free it.
    loadmod::free(again);
  });
}

}  // namespace
}  // namespace duza
