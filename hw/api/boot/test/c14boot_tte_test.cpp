// The TCP termination engine's boot on the slice's model: the TCB sizing
// and layout, the whole boot with every key unset (the memory laid out, the
// TCB handler's free stack, the registers' words), the registers from their
// keys, the NMI operations and the TCB flush.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "boot_on_model.h"
#include "capture_on_model.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "duza/system/testing/c14vi_fixture.h"
#include "hw/api/boot/c14boot.h"
#include "hw/c14/c14.h"
#include "ose/bytes.h"
#include "utils/cfgutil.h"

namespace duza::test {
namespace {

constexpr uint64_t kRegs = 0x3F44500000;
constexpr uint64_t kDmc = 0x3F44600000;
constexpr uint64_t kTbh = 0x3F44100000;
constexpr uint32_t kRun = 2;

// The rows pin sizing arithmetic. The total is the session count rounded up to a multiple of
// 131072, so 750000 gives 6 * 131072 = 786432. The expected buffers equal sessions - 1 rounded
// down to a multiple of 32: 749999 becomes 749984, while 32 sessions leave 0 and are refused. A
// setMaxTcbs that divides by 32 replaces that number, as 992 does.
TEST(C14BootTteSizing, TheTcbsAreTheSessionsRoundedUpAndTheBuffersLeaveTheTemplatesAndTcbZero) {
  struct Case {
    uint32_t sessions, setMaxTcbs;
    uint32_t total, buffers;  // total 0: refused
    const char* fault;
  };
  const Case cases[] = {
      {750000, 0, 786432, 749984, nullptr},
      {33, 0, 131072, 32, nullptr},
      {32, 0, 0, 0, "Num sessions is too small (32)!\n"},
      {131073, 0, 262144, 131072, nullptr},
      {750000, 1000, 0, 0, "setMaxTcbs=1000 needs to be evenly divisible by 32\n"},
      {750000, 992, 786432, 992, nullptr},
      {8000000, 0, 0, 0, "Not enough room to support 8000000 TCBs!\n"},
  };
  for (const Case& c : cases) {
    // 1 GiB holds 4194304 TCBs of 256 bytes, which is why the row with 8000000 sessions is
    // refused.
    const TteTcbLayout layout = C14BootTte::sizeTcbs(c.sessions, 4096, 1u << 30, c.setMaxTcbs);
    EXPECT_EQ(layout.total, c.total) << c.sessions;
    EXPECT_EQ(layout.buffers, c.buffers) << c.sessions;
    // A null fault is compared as an empty string, because building a std::string from a null
    // pointer is undefined.
    EXPECT_EQ(std::string(layout.fault != nullptr ? layout.fault : ""), c.fault != nullptr ? c.fault : "");
  }
}

class TteOnModel : public BootOnModel {
 protected:
  // The TTE's controller running at a 133 MHz core clock, the card's
  // platform process for the processor's time base.
  void presentTte() {
    presentCapture(model_, platform_, root_, kTteCapture, 0, 0);
    setReg(kDmc + 0x24, kRun);
    // A period of 7.5 ns is 1000 / 7.5 = 133.3 MHz.
    hw::c14::c14_set_interval_timer(model_, kDmc + 0x34, 7.5, 0);
  }
  // Held by the fixture because presentCapture hands one of its cards to the platform process; a
  // local in presentTte would be gone before the boot under test runs.
  std::optional<appmgr::Profile> platform_;
};

using C14BootTte = TteOnModel;

TEST_F(C14BootTte, ATemplateBaseOffA64KBoundaryMovesUpAndDropsTheTemplatesBelowIt) {
  run([&] {
    C14Cfg cfg;
    // The alias above takes the plain name for the fixture, so from here on the engine's class has
    // to be written with its namespace.
    duza::C14BootTte tte;
    cfg.tte.numTcbs = 4096;
    // The region ends at 0x3000 + 131072 * 256 = 0x2003000. Taking 4096 * 256 bytes off gives
    // 0x1F03000, which moves up to the 64 KB boundary 0x1F10000. The 0xF3000 bytes left above it
    // hold 3888 templates.
    tte.layOutTcbs(duza::C14BootTte::kMemory + 0x3000, 131072, cfg.tte);
    EXPECT_EQ(cfg.tte.numTcbs, 3888u);
    EXPECT_EQ(tte.templateBase, duza::C14BootTte::kMemory + 0x1F10000);
    EXPECT_EQ(tte.tcbCount, 131072u - 3888);
    // The layout writes the coerced count back into the configuration, so it has to be set again
    // before the next call.
    cfg.tte.numTcbs = 4096;
    tte.layOutTcbs(duza::C14BootTte::kMemory, 786432, cfg.tte);
    EXPECT_EQ(cfg.tte.numTcbs, 4096u) << "aligned: no coercion";
    EXPECT_EQ(cfg.tte.templateBase, duza::C14BootTte::kMemory + 0xBF00000);
    EXPECT_EQ(cfg.tte.templateSessionIdOffset, 0xBF000u) << "the first template's session id";
    EXPECT_EQ(cfg.tte.tcbCount, 786432u - 4096);
    EXPECT_TRUE(has(printed_.out, "Coercing Number of Templates from 4096 to 3888!!")) << printed_.out;
    // Fewer templates than 64 KB holds keep their number, their base on the
    // boundary below.
    cfg.tte.numTcbs = 100;
    // 100 templates need 0x6400 bytes, which puts the base at 0x1FF9C00. Moving up would reach the
    // region's end and leave none, so it goes down to 0x1FF0000. The templates then take the whole
    // 64 KB, so 256 TCBs leave the count and not 100.
    tte.layOutTcbs(duza::C14BootTte::kMemory, 131072, cfg.tte);
    EXPECT_EQ(cfg.tte.numTcbs, 100u);
    EXPECT_EQ(cfg.tte.templateBase, duza::C14BootTte::kMemory + 0x1FF0000);
    EXPECT_EQ(cfg.tte.tcbCount, 131072u - 256);
  });
}

TEST_F(C14BootTte, TheBootLaysOutTheMemoryFillsTheFreeStackAndProgramsTheDefaults) {
  runGranting([&] {
    presentTte();
    tteMemoryOf256MB();
    C14Acc acc(vi_);
    duza::C14BootTte& tte = duza::C14Boot::c14.tte;
    // The phases run in this order: the memory must be known, as checked below, before the Base
    // phase lays it out. A failed ASSERT returns from this lambda only, which is enough to skip
    // the rest of the boot.
    tte.boot(&acc, C14BootPhase::Mem);
    ASSERT_EQ(printed_.errors, "");
    ASSERT_TRUE(tte.memory.has_value());
    tte.boot(&acc, C14BootPhase::Base);
    ASSERT_EQ(printed_.errors, "") << printed_.out;
    const C14CfgTte& cfg = C14Cfg::c14.tte;
    EXPECT_EQ(tte.tcbBase, duza::C14BootTte::kMemory);
    EXPECT_EQ(cfg.templateBase, duza::C14BootTte::kMemory + 0xBF00000);
    EXPECT_EQ(cfg.tcbCount, 786432u - 4096);
    // The same number as the sizing table's row for 750000 sessions.
    EXPECT_EQ(cfg.bm.numBuffers, 749984u);
    // The output queues after 192 MiB of TCBs, the free stack after them.
    EXPECT_EQ(reg(kRegs + 0x4C), 0x30u << 22) << "R_TteOqCfg";
    // 0xC000000 is the end of 786432 TCBs of 256 bytes. The stack starts 4 MiB further on, past
    // the output queues.
    EXPECT_EQ(cfg.bm.stackBase, duza::C14BootTte::kMemory + 0xC400000);
    uint8_t stack[8];
    ASSERT_TRUE(hw::c14::c14_read_paged_memory(model_, cfg.bm.stackBase, stack, 8));
    // TCB numbers are addresses / 256, the chip's bits above the 20 of a
    // session id: the first free TCB is 1, never 0.
    EXPECT_EQ(ose::get32(stack, 0), 0x30000001u);
    // The memory's base 0x3000000000 / 256 is 0x30000000, and the entries count up by one TCB from
    // there.
    EXPECT_EQ(ose::get32(stack, 4), 0x30000002u);
    EXPECT_EQ(reg(kRegs + 0x08), 0xD5E43Fu) << "R_TteDbgReg";
    EXPECT_EQ(reg(kRegs + 0x0C), 0xCEDEF800u) << "R_TteNmiMask";
    EXPECT_EQ(reg(kRegs + 0x48) & 0x7F, 56u) << "the snap length: 16 raised to 56 words";
    EXPECT_EQ(reg(kRegs + 0x60), 0u) << "R_TtePrefetchCfg";
    // The default word has bit 15 alone. With tteServCngDis 0 and tteClntCngDis 1 the keys' test
    // below expects bit 31 instead.
    for (uint32_t s = 0; s < 64; ++s) ASSERT_EQ(reg(kRegs + 0x1000 + 4 * s), 0x8000u) << "congestion " << s;
    EXPECT_EQ(reg(kRegs + 0x00), 0x3u) << "R_TteFabricState: connected";
    // The base lies 0xBF00000 into the memory, and 0xBF00000 >> 20 is 0xBF; the shift leaves the
    // register's lower bits out of the check.
    EXPECT_EQ(reg(kRegs + 0x04) >> 20, 0xBFu) << "R_TteTemplateBaseAddr";
    EXPECT_EQ(reg(kRegs + 0x18), 0u) << "R_TteUsecBase untouched below 100 MHz";
    EXPECT_NE(reg(kTbh), 0u) << "the TCB handler booted";
    EXPECT_TRUE(has(printed_.out, "TTE is now Connected to the Fabric, via TTE-NP (R_TteFabricState=0x3)"))
        << printed_.out;
  });
}

TEST_F(C14BootTte, TheRegistersFollowTheirKeys) {
  struct Case {
    const char* keys;
    uint64_t reg;
    // The mask limits the comparison to the bits a row is about; ~0u checks the whole register.
    uint32_t mask, word;
  };
  // The snap length is held to 56 through 120. A tteNmiMask of 0 still gives bits 31 and 30, and
  // the two further keys change that to bits 30 and 29, while 0x1234 is taken as it stands. For
  // the trigger, 0x1ab keeps its low 8 bits at bit 20 and the mask 0x3c goes to bit 12, giving
  // 0x0AB3C000.
  const Case cases[] = {
      {"tteSnapLen \"200\"\n", kRegs + 0x48, 0x7F, 120},
      {"tteSnapLen \"100\"\n", kRegs + 0x48, 0x7F, 100},
      {"tteSnapLen \"16\"\n", kRegs + 0x48, 0x7F, 56},
      {"tteNmiMask \"0\"\n", kRegs + 0x0C, ~0u, 0xC0000000},
      {"tteNmiMask \"0\"\nmaskCorruptedTcb \"1\"\ntteCapTrigger \"0\"\n", kRegs + 0x0C, ~0u, 0x60000000},
      {"tteNmiMask \"0x1234\"\n", kRegs + 0x0C, ~0u, 0x1234},
      {"tteDbgReg \"0\"\nsynCookiesDisabled \"1\"\n", kRegs + 0x08, ~0u, 0x1D5E43Cu & ~0x3u},
      {"tteGetPiggy \"0\"\n", kRegs + 0x08, 1u << 11, 1u << 11},
      {"subscrTrig \"0x1ab\"\nsubscrMask \"0x3c\"\n", kRegs + 0x60, ~0u, 0x0AB3C000},
      {"tteServCngDis \"0\"\ntteClntCngDis \"1\"\n", kRegs + 0x1000 + 4 * 63, ~0u, 0x80000000},
  };
  run([&] {
    C14Acc acc(vi_);
    for (const Case& c : cases) {
      keys(c.keys);
      // The register step runs alone, without the memory and TCB handler phases, so a row's word
      // comes from its keys.
      duza::C14Boot::c14.tte.bootEngineRegisters(&acc);
      EXPECT_EQ(reg(c.reg) & c.mask, c.word) << c.keys;
    }
    EXPECT_EQ(printed_.errors, "");
  });
}

TEST_F(C14BootTte, TheNmiOperationsRaiseAndClearOnlyWhatIsSet) {
  run([&] {
    C14Acc acc(vi_);
    duza::C14BootTte& tte = duza::C14Boot::c14.tte;
    // The 8 bytes logged cover the registers at 0x10 and 0x14, so a stray write to either would
    // show in the log.
    hw::c14::c14_log_writes(model_, kRegs + 0x10, 8);
    EXPECT_EQ(tte.clearNmiAll(&acc, false), 0u);
    uint64_t writes[hw::c14::kWriteLog];
    EXPECT_EQ(hw::c14::c14_logged_writes(model_, writes), 0u) << "nothing set, nothing written";
    EXPECT_FALSE(has(printed_.out, "Clearing NMI bits")) << printed_.out;
    setReg(kRegs + 0x10, 0x1);
    setReg(hw::c14::kSmmIntStat, 0x4);  // the SMM's line up: bit 2
    EXPECT_EQ(tte.forceNmi(&acc), 0u);
    // The low four bits keep what was read, 0x1 | 0x4 = 0x5, and the bits above them are all
    // raised.
    EXPECT_EQ(reg(kRegs + 0x14), 0xFFFFFFF5u) << "every source raised, the chips' inputs as read";
    EXPECT_EQ(printed_.errors, "");
  });
}

TEST_F(C14BootTte, WithoutARevisionBCacheTheFlushTakesTheFirst128Templates) {
  run([&] {
    C14Acc acc(vi_);
    duza::C14BootTte& tte = duza::C14Boot::c14.tte;
    C14Cfg::c14.tte.numTcbs = 4096;
    tte.layOutTcbs(duza::C14BootTte::kMemory, 786432, C14Cfg::c14.tte);
    const uint32_t before = counters().commands;
    tte.flushTcbs(&acc);
    // One command goes out per template flushed, so the count stays at 128 although 4096 are laid
    // out.
    EXPECT_EQ(counters().commands - before, 128u);
    EXPECT_EQ(printed_.errors, "");
  });
}

}  // namespace
}  // namespace duza::test
