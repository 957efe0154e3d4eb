// The slice's complex as a module of the card installs it: the model for the
// C14 platform layer and, only with a model, the BIOS extension "C14".
#include <gtest/gtest.h>

#include "appmgr/signals/ddal_signals.h"
#include "board/c14_slice.h"
#include "board/devices.h"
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

// The command processor's driver controls, as the control point makes them:
// the interrupt service started for the slice's model (its id into the
// result block) and the notice enabled again; refused on a card without
// the complex.
TEST(CardC14, TheCommandProcessorStartsTheInterruptServiceAndEnablesItsNotice) {
  ose::test::in_kernel([] {
    const uint32_t device = device_id("c14cmp");
    ASSERT_NE(device, 0u);
    auto control = [device](uint32_t code, uint32_t* result) {
      const uint32_t words[6] = {code, device, ose::current_process(), 0x801, 0, 0};
      return rootbios(result != nullptr ? appmgr::ROOTBIOS_IOCTL_RESULT : appmgr::ROOTBIOS_IOCTL,
                      ose::OSADDRESS(uintptr_t(words)), ose::OSADDRESS(uintptr_t(result)), result ? 4 : 0);
    };
    uint32_t service = 0;
    set_card_c14(0);
    EXPECT_EQ(control(C14CMP_INIT_ISR, &service), ose::OSADDRESS(appmgr::DDAL_ERR_NOT_FOUND)) << "no model";
    EXPECT_EQ(control(C14CMP_ENABLE_INTR, nullptr), ose::OSADDRESS(appmgr::DDAL_ERR_NOT_FOUND));
    hw::c14::C14Model* model = hw::c14::c14_create({9, 2, 1 << 16});
    ASSERT_NE(model, nullptr);
    set_card_c14(ose::toWord32(model));
    EXPECT_EQ(control(C14CMP_INIT_ISR, &service), ose::OSADDRESS(kRootbiosDone));
    ASSERT_NE(service, 0u);
    EXPECT_EQ(ose::get_pcb(service)->name, "C14IrqService");
    EXPECT_TRUE(hw::c14::c14_interrupt_notice_enabled(model));
    EXPECT_EQ(control(C14CMP_ENABLE_INTR, nullptr), ose::OSADDRESS(kRootbiosDone));
    EXPECT_EQ(control(0x40000001, nullptr), ose::OSADDRESS(appmgr::DDAL_ERR_NOT_FOUND)) << "no other control";
    ose::kill_proc(service);
    set_card_c14(0);
    hw::c14::c14_destroy(model);
  });
}

// The NMI driver's control: {enable, 0, 0} sets the handler, the answer
// into the result block is whether the TTE asserts its NMI; refused
// without the complex.
TEST(CardC14, TheCommandProcessorsNmiControlAnswersWhetherTheTteAssertsIt) {
  ose::test::in_kernel([] {
    const uint32_t device = device_id("c14cmp");
    auto nmi = [device](uint32_t enable, uint32_t* answer) {
      const uint32_t words[6] = {C14CMP_NMI, device, enable, 0, 0, 0};
      return rootbios(appmgr::ROOTBIOS_IOCTL_RESULT, ose::OSADDRESS(uintptr_t(words)),
                      ose::OSADDRESS(uintptr_t(answer)), 4);
    };
    uint32_t answer = 0x0BADF00D;
    set_card_c14(0);
    EXPECT_EQ(nmi(1, &answer), ose::OSADDRESS(appmgr::DDAL_ERR_NOT_FOUND)) << "no model";
    EXPECT_EQ(answer, 0x0BADF00Du);
    hw::c14::C14Model* model = hw::c14::c14_create({9, 2, 1 << 16});
    ASSERT_NE(model, nullptr);
    set_card_c14(ose::toWord32(model));
    EXPECT_EQ(nmi(1, &answer), ose::OSADDRESS(kRootbiosDone));
    EXPECT_EQ(answer, 0u);
    EXPECT_TRUE(hw::c14::c14_nmi_handler_enabled(model));
    ose::put32(hw::c14::c14_register(model, hw::c14::kSrpNmiState, 4), 0, 0x1);  // the SRP's line
    EXPECT_EQ(nmi(0, &answer), ose::OSADDRESS(kRootbiosDone));
    EXPECT_EQ(answer, 1u);
    EXPECT_FALSE(hw::c14::c14_nmi_handler_enabled(model));
    EXPECT_EQ(hw::c14::c14_nmi_taken(model), 0u) << "the handler takes none while the fabric's nmiEna is clear";
    set_card_c14(0);
    hw::c14::c14_destroy(model);
  });
}

}  // namespace
}  // namespace board::test
