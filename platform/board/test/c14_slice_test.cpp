// The slice's complex as a module of the card installs it: the model for the
// C14 platform layer and, only with a model, the BIOS extension "C14".
#include <gtest/gtest.h>

#include "board/c14_slice.h"
#include "ose/arena.h"
#include "ose/services.h"
#include "ose/test_kernel.h"

namespace board::test {
namespace {

TEST(CardC14, AModelBringsTheC14ExtensionAndNoModelNone) {
  ose::test::in_kernel([] {
    set_card_c14(0);
    EXPECT_EQ(hw::c14::c14_card_model(), nullptr);
    EXPECT_EQ(ose::bios_open(kCardC14Bios), 0u) << "a card without the complex has no extension";
    hw::c14::C14Model* model = hw::c14::c14_create({9, 2, 1 << 16});
    ASSERT_NE(model, nullptr);
    set_card_c14(ose::toWord32(model));
    EXPECT_EQ(hw::c14::c14_card_model(), model);
    const uint32_t handle = ose::bios_open(kCardC14Bios);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(ose::bios_call(handle, 0x40000007, 0x20001000, 64), 0u) << "DMA expected: answered";
    set_card_c14(0);
    EXPECT_EQ(hw::c14::c14_card_model(), nullptr);
    hw::c14::c14_destroy(model);
  });
}

}  // namespace
}  // namespace board::test
