// The board variants: their processor blocks byte for byte, DMU order,
// port ids and instances.
#include "hal/agent/hw/np4gsx/np_boards.h"

#include <gtest/gtest.h>

#include <vector>

#include "ose/bytes.h"

namespace hal {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const char* text) {
  Bytes out;
  for (unsigned v = 0, n = 0; *text; ++text) {
    if (*text == ' ') continue;
    v = v << 4 | (*text <= '9' ? *text - '0' : *text - 'A' + 10);
    if (++n % 2 == 0) out.push_back(uint8_t(v));
  }
  return out;
}

Bytes boot(np_board_t board, uint32_t options) {
  Bytes block(128, 0xEE);
  npms_boot_cfg(board, options, block.data());
  return block;
}

const Bytes kMedia =
    hex("00 00 00 00 00 00 27 10 01 00 00 00 20 01 00 00 00 00 00 00 00 00 00 00 00 00 03 F7 12 44 42 44"
        "00 00 04 09 00 00 00 08 00 00 00 00 FF 00 00 00 00 05 55 55 00 05 55 55 00 0A AA AA 00 0A AA AA"
        "00 44 CC 00 00 00 00 00 00 00 00 00 00 44 CC 00 00 00 00 00 00 00 00 00 00 44 C4 00 00 0F FC 00"
        "00 00 00 00 00 44 C4 00 00 0F FC 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");

TEST(NpBoards, TheBootBlocksByteForByteAndByOption) {
  EXPECT_EQ(boot(np_board_t::Trelis, 0), kMedia);
  EXPECT_EQ(boot(np_board_t::Vorn, 0), kMedia);
  Bytes koval(kMedia.begin(), kMedia.begin() + 48);
  for (int w = 0; w < 4; ++w) koval.insert(koval.end(), {0x00, 0x0F, 0xFF, 0xFF});
  koval.resize(128, 0);
  EXPECT_EQ(boot(np_board_t::Koval, 0), koval);
  EXPECT_EQ(boot(np_board_t::Sim, 0), Bytes(128, 0xEE)) << "the simulator's is left";

  const struct {
    uint32_t options;
    std::vector<std::pair<int, uint8_t>> bytes;  // the bytes that differ from options 0
    uint32_t timeout;
  } cases[] = {
      {0x06, {{8, 3}}, 900000},
      {0x04, {{8, 3}}, 900000},
      {0x02, {{8, 2}}, 90000},
      {0x01, {{10, 1}}, 10000},
      {0x08, {{9, 1}}, 10000},
      {0x10, {{20, 1}}, 10000},
      {0x20, {{12, 0xA0}, {16, 0xC0}}, 10000},
      {0x40, {}, 10000},
  };
  for (const auto& c : cases) {
    Bytes expected = kMedia;
    for (const auto& [at, value] : c.bytes) expected[at] = value;
    ose::put32(expected.data(), 4, c.timeout);
    EXPECT_EQ(boot(np_board_t::Vorn, c.options), expected) << std::hex << c.options;
  }
}

TEST(NpBoards, RegistrationAndEnableBlocks) {
  uint8_t reg[24];
  npms_reg_cfg(np_board_t::Vorn, 3, 65, reg);
  EXPECT_EQ(Bytes(reg, reg + 24), hex("00 03 01 41 05 EE 00 00 00 00 00 00 00 00 00 00 00 00 03 E8 05 00 00 00"));
  npms_reg_cfg(np_board_t::Sim, 0, 0, reg);
  EXPECT_EQ(ose::get32(reg, 16), 4000000u);
  EXPECT_EQ(reg[3], 0);

  uint8_t enable[8];
  for (auto [board, options, mode] : {std::tuple{np_board_t::Trelis, 0x40u, 1},
                                      {np_board_t::Koval, 0x40u, 1},
                                      {np_board_t::Vorn, 0x3Fu, 3},
                                      {np_board_t::Sim, 0x40u, 3}}) {
    npms_enable_cfg(board, options, enable);
    EXPECT_EQ(Bytes(enable, enable + 8), (Bytes{uint8_t(mode), 0, 0, 0, 0x00, 0x00, 0x27, 0x10}));
  }
}

TEST(NpBoards, DmuOrderPortIdsAndInstances) {
  for (np_board_t board : {np_board_t::Trelis, np_board_t::Vorn, np_board_t::Sim}) {
    std::vector<int> order;
    for (int d = np_next_dmu(board, -1); d >= 0; d = np_next_dmu(board, d)) order.push_back(d);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(np_next_dmu(board, 3), -1);
  }
  EXPECT_EQ(np_next_dmu(np_board_t::Koval, -1), 0);
  EXPECT_EQ(np_next_dmu(np_board_t::Koval, 0), -1);

  uint32_t dmu = 9, port = 9;
  ASSERT_TRUE(np_port_of_id(np_board_t::Trelis, 0x05, &dmu, &port));
  EXPECT_EQ(dmu, 1u);  // DMU B
  EXPECT_EQ(port, 1u);
  ASSERT_TRUE(np_port_of_id(np_board_t::Vorn, 0x127, &dmu, &port));  // truncated to 8 bits
  EXPECT_EQ(dmu, 3u);
  EXPECT_EQ(port, 9u);
  EXPECT_FALSE(np_port_of_id(np_board_t::Koval, 0x05, &dmu, &port));
  ASSERT_TRUE(np_port_of_id(np_board_t::Koval, 0x04, &dmu, &port));
  EXPECT_EQ(dmu, 0u);
  EXPECT_EQ(port, 1u);

  EXPECT_EQ(np_dev_instance(np_board_t::Trelis, 2), 0u);
  EXPECT_EQ(np_dev_instance(np_board_t::Trelis, 5), 1u);
  EXPECT_EQ(np_dev_instance(np_board_t::Vorn, 3), 1u);
  EXPECT_EQ(np_dev_instance(np_board_t::Vorn, 4), 2u);
  EXPECT_EQ(np_dev_instance(np_board_t::Koval, 3), 0u);
}

}  // namespace
}  // namespace hal
