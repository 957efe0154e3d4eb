// The NP's memory resources against the model's driver: the plan's checks
// at start-up, one object per row, each record reaching the NP byte for
// byte, the aged tables starting their timers, and the answers the upcall
// refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "aso_fixture.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/hw/np4gsx/np_memory.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_model_driver.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"

namespace hal::test {
namespace {

using npdd::NpModel;
using npdd::NpModelDriver;

constexpr uint16_t kTb = 2;
NpModelDriver* g_model_driver = nullptr;

int deliver_model_upcall(ose::SIGNAL* sig, uint32_t) { return g_model_driver && g_model_driver->deliver(&sig) ? 1 : 0; }

class NpMemory : public AsoTest {
 protected:
  // The agent's process with the model of three NPs as its driver.
  void runModel(const std::function<void()>& body) {
    runAso([&] {
      std::unique_ptr<NpModel> model = NpModel::create(3);
      ASSERT_NE(model, nullptr);
      {
        NpModelDriver d(*model);
        g_model_driver = driver_ = &d;
        act([&] {
          static const utils::dispatch_map_s kMap[] = {{NpModelDriver::kUpcallSig, deliver_model_upcall}};
          uint32_t registration = 0;
          utils::dispatch_Register(process->dispatcher, kMap, 1, &registration, 0);
          haltrace_set_comp_mask(kHalTraceInitialMasks[HAL_LVL_DEBUG] | 1u << HAL_COMP_HW, HAL_LVL_DEBUG);
          memory = std::make_unique<NpMemoryResources>(kTb);
        });
        body();
        act([&] {
          memory->cleanup();
          memory.reset();
        });
        g_model_driver = driver_ = nullptr;
      }
    });
  }
  void configure() {
    act([&] { ASSERT_EQ(memory->configure(m_mediaModuleNpTimerDefinitions, kNpMediaTimers), 0u); });
    settle();
  }
  // The records of `call` the NP took, as sent.
  std::set<Bytes> recordsOf(NpddCall call) const {
    std::set<Bytes> out;
    for (const auto& r : driver_->mmsRecords(kTb))
      if (r.call == call) out.insert(r.bytes);
    return out;
  }
  // The first `count` rows of a definitions table, each of B bytes.
  template <size_t N, size_t B>
  static std::set<Bytes> rows(const uint8_t (&definitions)[N][B], size_t count = N) {
    return rowsOf(reinterpret_cast<const uint8_t*>(&definitions), count, B);
  }
  // Apart from the table's type: GCC 12 folds the identical bodies of
  // rows<N, B> for tables of one row size into one, then warns that the
  // folded body reads past the bounds of the smaller tables.
  static std::set<Bytes> rowsOf(const uint8_t* table, size_t count, size_t rowBytes) {
    std::set<Bytes> out;
    for (size_t i = 0; i < count; ++i) out.emplace(table + i * rowBytes, table + (i + 1) * rowBytes);
    return out;
  }

  NpModelDriver* driver_ = nullptr;
  std::unique_ptr<NpMemoryResources> memory;
};

TEST_F(NpMemory, StartUpMakesOneObjectPerRowWithOnlyTheThreeInefficientFreeLists) {
  runModel([&] {
    configure();
    EXPECT_EQ(ringCount("appears to be inefficient"), 3);
    for (int row : {1, 5, 6})
      EXPECT_EQ(ringCount("np_freelist_definitions[" + std::to_string(row) + "] appears to be inefficient"), 1);
    for (const char* error : {"invalid", "error", "failed", "no DT", "no PSCB", "no Leaf", "duplicate", "should be"})
      EXPECT_EQ(ringCount(error), 0) << error;
    act([&] {
      EXPECT_EQ(memory->memBlocks.objectCount, kNpMemBlocks);
      EXPECT_EQ(memory->freelists.objectCount, kNpFreelists);  // both lists 12, one per bank
      EXPECT_NE(memory->freelists.getObject(key(12, 18)), nullptr);
      EXPECT_NE(memory->freelists.getObject(key(12, 19)), nullptr);
      EXPECT_EQ(memory->counters.objectCount, kNpCounters);
      EXPECT_EQ(memory->tables.objectCount, kNpTables);
      EXPECT_EQ(memory->timers.objectCount, kNpMediaTimers + kNpCommonTimers);
      EXPECT_EQ(memory->hwTimers.objectCount, kNpHwTimers);
      EXPECT_TRUE(memory->configurationDone());
    });
    // Byte for byte, every row reached the NP once.
    EXPECT_EQ(recordsOf(NpddCall::mas_alloc_memory_block), rows(np_memblock_definitions));
    EXPECT_EQ(recordsOf(NpddCall::tms_alloc_free_list), rows(np_freelist_definitions));
    EXPECT_EQ(recordsOf(NpddCall::cms_alloc_counter_block), rows(np_counter_definitions));
    EXPECT_EQ(recordsOf(NpddCall::tms_define_table), rows(np_table_definitions));
    EXPECT_EQ(recordsOf(NpddCall::tims_config_hw_timer), rows(np_hwtimer_definitions));
    std::set<Bytes> timers = rows(m_mediaModuleNpTimerDefinitions);
    timers.merge(rows(np_timer_definitions));
    EXPECT_EQ(recordsOf(NpddCall::tims_define_timer), timers);
    EXPECT_EQ(driver_->mmsRecords(kTb).size(), 15u + 11 + 25 + 12 + 9 + 2 + 5);
  });
}

TEST_F(NpMemory, AnAgedTablesAnswerStartsItsTimerWithTheRopeUserInTheBindingWord) {
  runModel([&] {
    configure();
    // The aged tables' timers only, each bound to its table and rope user
    // (the NP's n-th table, in key order 2, 5, 6, 7, 8, 12, 13, 16, 17).
    std::map<uint8_t, uint32_t> binding;
    for (const Bytes& start : recordsOf(NpddCall::tims_start_timer)) binding[start[0]] = ose::get32(start.data(), 8);
    const std::map<uint8_t, uint32_t> expected{
        {19, 1u << 16 | 2}, {16, 4u << 16 | 7}, {17, 5u << 16 | 8}, {21, 8u << 16 | 16}, {23, 9u << 16 | 17}};
    EXPECT_EQ(binding, expected);
    act([&] {
      EXPECT_EQ(memory->timers.find(key(19))->started, np_mms_bit(kTb));
      EXPECT_EQ(memory->timers.find(key(26))->started, 0) << "a board timer no table ages";
    });
  });
}

TEST_F(NpMemory, AnNpThatAnswersNothingKeepsTheConfigurationWaiting) {
  runModel([&] {
    driver_->silence(kTb, true);
    configure();
    act([&] { EXPECT_FALSE(memory->configurationDone()); });
    EXPECT_EQ(driver_->mmsRecords(kTb).size(), 15u + 11 + 25 + 12 + 9 + 2);  // no timer started
  });
}

TEST_F(NpMemory, TheUpcallRefusesAnswersOfNoObjectOtherCommandsAndOtherNps) {
  EXPECT_EQ(np_mms_bit(0), 0x8000);
  EXPECT_EQ(np_mms_bit(15), 0x0001);
  EXPECT_EQ(np_mms_bit(16), 0);
  EXPECT_EQ(np_mms_bit(64 + 15), 0x0001);  // the low six bits
  EXPECT_EQ(np_mms_bit(40), 0);            // 32 or more count as 31
  runModel([&] {
    configure();
    act([&] {
      const uint8_t table19[28] = {19};
      npdd::np_upcall_s u;
      u.data = table19;
      u.bytes = sizeof table19;
      u.type = 33;
      memory->mms_upcall(u);
      u.type = 32;
      u.sourceNp = 16;  // no bit: completes nothing
      memory->mms_upcall(u);
      const uint8_t none[12] = {99};
      u.data = none;
      u.type = 96;
      memory->mms_upcall(u);
      u.bytes = 1;
      memory->mms_upcall(u);
      EXPECT_TRUE(memory->configurationDone());
    });
    EXPECT_EQ(ringCount("unexpected mms upcall 33"), 1);
    EXPECT_EQ(ringCount("mms upcall 96 without its record dropped"), 1);
  });
}

}  // namespace
}  // namespace hal::test
