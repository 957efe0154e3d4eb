// The CAB library against a register file the test plays behind the access
// registers.
#include <gtest/gtest.h>

#include <map>

#include "hw/np4gs3/cab.h"
#include "ose/test_kernel.h"

namespace hw::np4gs3 {
namespace {

// Plays the NP for the CAB library: np_write and np_read are handed to cab_init and serve a small
// map of registers in g_np. A write to the address register picks the register and sets the
// status, and the data register then answers only while that status is 0. The tests run their
// bodies through in_kernel and call cab_init themselves.
constexpr uint32_t kBase = 0x1000;

// The NP's side: registers at a few CAB addresses, the access registers.
struct Registers {
  std::map<uint32_t, uint32_t> file{{0xA0000010, 0x00FF00FF}, {0xA0000014, 7}};
  uint32_t address = 0, status = 0;
  std::vector<std::pair<uint32_t, uint32_t>> writes;
};
Registers g_np;

void np_write(uint32_t at, uint32_t value) {
  g_np.writes.emplace_back(at, value);
  if (at == kBase + CAB_ADDRESS) {
    g_np.address = value;
    g_np.status = g_np.file.count(value) ? 0 : CAB_STATUS_NO_REGISTER;
  } else if (at == kBase + CAB_DATA && !g_np.status) {
    g_np.file[g_np.address] = value;
  }
}
void np_read(uint32_t at, uint32_t* value) {
  if (at == kBase + CAB_STATUS) *value = g_np.status;
  // For a missing register the caller's value is left alone, as the test below checks with its 5.
  if (at == kBase + CAB_DATA && !g_np.status) *value = g_np.file[g_np.address];
}

TEST(CabLibrary, RegistersAreReadWrittenAndMaskedThroughTheAccessRegisters) {
  ose::test::in_kernel([] {
    g_np = Registers{};
    uint32_t value = 0;
    EXPECT_EQ(cab_read(0xA0000010, &value), CAB_RC_NOT_INIT);
    EXPECT_EQ(cab_init(0, np_write, np_read), CAB_RC_BAD_PARMS);
    EXPECT_EQ(cab_init(kBase, np_write, nullptr), CAB_RC_BAD_PARMS);
    ASSERT_EQ(cab_init(kBase, np_write, np_read), CAB_RC_OK);
    EXPECT_EQ(cab_read(0xA0000010, &value), CAB_RC_OK);
    EXPECT_EQ(value, 0x00FF00FFu);
    EXPECT_EQ(cab_write(0xA0000014, 9), CAB_RC_OK);
    EXPECT_EQ(g_np.file[0xA0000014], 9u);
    // Bits set in the mask come from the new value, the others from the register: 0x1234 above,
    // the old 0x00FF below.
    EXPECT_EQ(cab_masked_write(0xA0000010, 0x12345678, 0xFFFF0000), CAB_RC_OK);
    EXPECT_EQ(g_np.file[0xA0000010], 0x123400FFu);
    // An address the NP has no register at: nothing read or written.
    value = 5;
    g_np.writes.clear();
    EXPECT_EQ(cab_read(0xB0000000, &value), CAB_RC_NO_REGISTER);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(cab_write(0xB0000000, 1), CAB_RC_NO_REGISTER);
    EXPECT_EQ(cab_masked_write(0xB0000000, 1, 1), CAB_RC_NO_REGISTER);
    // np_write would drop a data write here anyway, so the file alone could not show one. The log
    // proves that the library stopped after setting the address.
    for (const auto& [at, v] : g_np.writes) EXPECT_EQ(at, kBase + CAB_ADDRESS);
    EXPECT_EQ(g_np.file.count(0xB0000000), 0u);
  });
}

TEST(CabLibrary, AProcessThatDidNotStartTheLibraryHasNone) {
  ose::test::in_kernel([] {
    ASSERT_EQ(cab_init(kBase, np_write, np_read), CAB_RC_OK);
    uint32_t rc = 0;
    // cab_init succeeded outside this body, yet the read inside must find no library.
    EXPECT_TRUE(ose::test::returns([&] {
      uint32_t value = 0;
      rc = cab_read(0xA0000010, &value);
    }));
    EXPECT_EQ(rc, CAB_RC_NOT_INIT);
  });
}

}  // namespace
}  // namespace hw::np4gs3
