// The model's map of the processor's view: what each address reaches, and
// that nothing outside the pieces does.
#include <gtest/gtest.h>

#include "hw/c14/c14.h"
#include "ose/arena.h"
#include "ose/test_kernel.h"

namespace hw::c14 {
namespace {

struct Mapped {
  uint32_t board;
  uint32_t address;
  uint32_t bytes;
  bool reached;
};

TEST(C14Model, MapsEachPieceOfTheWindowAndNothingBeyond) {
  const Mapped cases[] = {
      {9, kCmpError, 4, true},
      {9, kCaptureTrigger, 4, true},
      {9, kPageTable, 4, true},
      {9, kPageTable + 4 * (kPageTableWords - 1), 4, true},
      {9, kPageTable + 4 * kPageTableWords, 4, false},  // one past the table
      {9, kPageTable + 4 * (kPageTableWords - 1), 8, false},
      {9, kViWindows + 3 * kViWindowBytes + kTriggerWord, 4, true},
      {9, kViWindows + 4 * kViWindowBytes, 4, false},  // VI 4 of four
      {9, 0x80000000, 4, false},
      {9, kDiagBusBoard2, 4, false},  // board 9 has no diagnostic bus
      {2, kDiagBusBoard2 + 0x20, 4, true},
      {2, kDiagBusBoards8And11, 4, false},
      {8, kDiagBusBoards8And11 + 0x7C, 4, true},
      {11, kDiagBusBoards8And11 + 0x80, 1, false},
  };
  ose::test::in_kernel([&] {
    for (const Mapped& c : cases) {
      C14Model* model = c14_create({c.board, 4, 1 << 16});
      ASSERT_NE(model, nullptr);
      uint8_t* p = c14_map(model, c.address, c.bytes);
      EXPECT_EQ(p != nullptr, c.reached) << std::hex << "board " << c.board << " address " << c.address;
      if (p != nullptr) {
        EXPECT_TRUE(ose::arena::contains(p, c.bytes));
      }
      c14_destroy(model);
    }
  });
}

TEST(C14Model, PiecesDoNotOverlapAndTheErrorRegisterIsBigEndian) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    ASSERT_NE(model, nullptr);
    uint8_t* table = c14_map(model, kPageTable, 4);
    uint8_t* trigger = c14_map(model, kCaptureTrigger, 4);
    uint8_t* window = c14_map(model, kViWindows, 4);
    uint8_t* dle = c14_dle_memory(model);
    EXPECT_NE(table, trigger);
    EXPECT_GE(window, table + 4 * kPageTableWords);
    EXPECT_GE(dle, window + 2 * kViWindowBytes);
    EXPECT_EQ(c14_dle_memory_bytes(model), 1u << 16);
    c14_set_cmp_error(model, 0x12345678);
    const uint8_t* error = c14_map(model, kCmpError, 4);
    EXPECT_EQ(error[0], 0x12);
    EXPECT_EQ(error[3], 0x78);
    c14_destroy(model);
  });
}

TEST(C14Model, TheCaptureTriggerCountsEachRungStoreOfItsBitAndClearsIt) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 1, 4096});
    ASSERT_NE(model, nullptr);
    uint8_t* trigger = c14_map(model, kCaptureTrigger, 4);
    c14_doorbell(model, kCaptureTrigger);
    EXPECT_EQ(c14_capture_count(model), 0u) << "a ring without the bit";
    trigger[3] = 1;
    c14_doorbell(model, kCaptureTrigger);
    EXPECT_EQ(trigger[3], 0);
    trigger[3] = 1;
    c14_doorbell(model, kCaptureTrigger);
    trigger[3] = 1;
    c14_doorbell(model, kCmpError);
    EXPECT_EQ(c14_capture_count(model), 2u) << "a ring of another register does not fire it";
    c14_destroy(model);
  });
}

}  // namespace
}  // namespace hw::c14
