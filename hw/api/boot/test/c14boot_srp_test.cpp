// The SSL record processor's boot on the slice's model: the HSM contexts
// and the registers' words from their keys, the memory taken from the
// command processor's (or its own DIMMs), the whole boot's layout from the
// top and the two handlers' stacks, the capture buffer halved until it
// fits, the session-count limits and the NMI operations.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "boot_on_model.h"
#include "capture_on_model.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "hw/api/boot/c14boot.h"
#include "hw/c14/c14.h"
#include "ose/bytes.h"

namespace duza::test {
namespace {

// Boots the SRP object of the global complex against a software model and reads the outcome back
// from the object's own ranges, the configuration and the model's registers and memory. A test
// sets up the CMP's allocator where it needs one, then runs phase Mem, which gives the SRP its
// memory, and phase Base, which carves that memory up from the top down. printed_ collects what
// the boot prints, so an error left over from an earlier boot would be taken for a new one.
constexpr uint64_t kRegs = 0x6F01000000;
constexpr uint64_t kDmc = 0x6F00F00000;
constexpr uint64_t kHsm = 0x6F01100000;
constexpr uint64_t kTbh = 0x6F01200000;
constexpr Address kMB = 0x100000;
constexpr Address kCmpRam = 0x80000000;

TEST(C14BootSrpSizing, TheHsmContextsAreRoundedToTheScaleAndTo128) {
  struct Case {
    uint32_t contexts, scale, expected;
  };
  // The count is cut down to a multiple of 128 or of 2^scale, whichever is larger. Scale 10 means
  // multiples of 1024: 240000 / 1024 is 234.4, so 234 * 1024 = 239616. Scale 7 changes nothing
  // because 240000 is exactly 1875 * 128, while 4200 falls to 32 * 128 = 4096.
  const Case cases[] = {{240000, 0, 240000},  {240000, 2, 240000}, {240000, 7, 240000},
                        {240000, 10, 239616}, {4096, 2, 4096},     {4200, 0, 4096}};
  for (const Case& c : cases)
    EXPECT_EQ(duza::C14BootSrp::hsmContexts(c.contexts, c.scale), c.expected) << c.contexts << " at " << c.scale;
}

class SrpOnModel : public BootOnModel {
 protected:
  // A CMP allocator of 512 MB of which `avail` is left, the SRP told the
  // CMP's memory sits behind it.
  static void cmpLeaving(Address avail) {
    C14ResrcMem& region = duza::C14Boot::c14.cmp.region.emplace("CmpRam", kCmpRam, 512 * kMB);
    // The used block takes the front of the region and leaves its tail free: to leave 300 MB + 5
    // KB, it is 5 KB short of 212 MB.
    region.malloc(512 * kMB - avail, 0x400, "used");
    duza::C14Boot::c14.srp.hasCmp = true;
  }
  // The SRP's Mem then Base phase: false after an error.
  bool bootSrp(C14Acc& acc) {
    duza::C14BootSrp& srp = duza::C14Boot::c14.srp;
    srp.boot(&acc, C14BootPhase::Mem);
    // Base lays out the memory that Mem provides, so it is not tried after a failed Mem.
    if (!printed_.errors.empty()) return false;
    srp.boot(&acc, C14BootPhase::Base);
    return printed_.errors.empty();
  }
  std::optional<appmgr::Profile> platform_;
};

using C14BootSrp = SrpOnModel;

TEST_F(C14BootSrp, TheRegistersFollowTheirKeys) {
  struct Case {
    const char* keys;
    bool alternateIsn;
    uint32_t misc, mask;
  };
  // The argument sets bit 0, but a UseAlternateIsn key overrides it: the fifth row passes true and
  // expects the bit clear. The last row's two keys add 0xC00 to the default 0x10F4. For the mask,
  // a key of 0 differs from no key: it drops 0x40220000 from the default, while a non-zero value
  // such as 0x1234 replaces the whole word.
  const Case cases[] = {
      {"", false, 0x10F4, 0xC8BE0400},
      {"", true, 0x10F5, 0xC8BE0400},
      {"srpNmiMask \"0\"\n", false, 0x10F4, 0x889C0400},
      {"srpNmiMask \"0x1234\"\n", false, 0x10F4, 0x1234},
      {"UseAlternateIsn \"0\"\nFetchHfnSesId \"0\"\nMaxInflightRecord \"0x3f\"\n", true, 0x11F0, 0xC8BE0400},
      {"HsiLoopback \"2\"\nTurnOffDeadLock \"1\"\nInflightHysteresis \"1\"\n", false, 0x12FE, 0xC8BE0400},
      {"InhibitFxbTimeout \"1\"\nCaptureFirstNmi \"1\"\n", false, 0x1CF4, 0xC8BE0400},
  };
  run([&] {
    for (const Case& c : cases) {
      keys(c.keys);
      EXPECT_EQ(duza::C14BootSrp::miscCfg(c.alternateIsn), c.misc) << c.keys;
      EXPECT_EQ(duza::C14BootSrp::nmiMask(), c.mask) << c.keys;
    }
  });
}

TEST_F(C14BootSrp, TheMemoryIsWhatTheCmpLeavesInWholeMegabytes) {
  run([&] {
    C14Acc acc(vi_);
    cmpLeaving(300 * kMB + 5 * 1024);
    duza::C14BootSrp& srp = duza::C14Boot::c14.srp;
    srp.boot(&acc, C14BootPhase::Mem);
    ASSERT_EQ(printed_.errors, "");
    ASSERT_TRUE(srp.memory.has_value());
    // The CMP's block starts at its next megabyte: 212 MB into its memory.
    EXPECT_EQ(srp.memory->startAddr(), duza::C14BootSrp::kMemory + 212 * kMB);
    EXPECT_EQ(srp.memory->size(), 300 * kMB);
    // The 5 KB skipped by rounding the start up to a megabyte are gone too, so the CMP can
    // allocate nothing more here after this phase.
    EXPECT_EQ(duza::C14Boot::c14.cmp.region->avail(), 0u) << "all the CMP left";
    EXPECT_TRUE(has(printed_.out, " Booting Srp (has CMP)\n")) << printed_.out;
  });
}

TEST_F(C14BootSrp, WithoutTheCmpsAllocatorOrBehindTheDleTheSrpHasMemoryOfItsOwn) {
  runGranting([&] {
    C14Acc acc(vi_);
    duza::C14BootSrp& srp = duza::C14Boot::c14.srp;
    // No region was emplaced, so there is nothing to allocate from; the fixed block lies 128 MB
    // above kMemory.
    srp.boot(&acc, C14BootPhase::Mem);
    ASSERT_EQ(printed_.errors, "");
    EXPECT_EQ(srp.memory->startAddr(), 0x6008000000u) << "no allocator: a fixed 128 MB";
    EXPECT_EQ(srp.memory->size(), 128 * kMB);

    // Its own controller booted over its DIMMs.
    hw::c14::c14_set_interval_timer(model_, kDmc + 0x34, 7.5, 0);
    srp.memory.reset();
    srp.hasCmp = false;
    srp.boot(&acc, C14BootPhase::Mem);
    ASSERT_EQ(printed_.errors, "") << printed_.out;
    EXPECT_EQ(srp.memory->startAddr(), duza::C14BootSrp::kMemory);
    EXPECT_EQ(srp.memory->size(), C14Cfg::c14.srp.dmc.memSize());
    EXPECT_TRUE(has(printed_.out,
                    "     * Completed SrpDmc, memory=" + std::to_string(C14Cfg::c14.srp.dmc.memSize() >> 20) + "MB\n"))
        << printed_.out;
    EXPECT_NE(reg(kDmc), 0u) << "the controller programmed";
  });
}

TEST_F(C14BootSrp, TheBaseLaysTheMemoryOutFromTheTopAndFillsBothStacks) {
  runGranting([&] {
    C14Acc acc(vi_);
    cmpLeaving(300 * kMB + 5 * 1024);
    ASSERT_TRUE(bootSrp(acc)) << printed_.errors;
    const duza::C14BootSrp& srp = duza::C14Boot::c14.srp;
    const Address top = duza::C14BootSrp::kMemory + 512 * kMB;
    // 750,000 sessions: 786,432 CCBs, 96 MB on a 32 MB boundary.
    EXPECT_EQ(srp.ccb.base, top - 96 * kMB);
    EXPECT_EQ(srp.ccb.end, top);
    EXPECT_TRUE(has(printed_.out, "     * Number of CCBs  = 768K\n")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, "     * CCB Memory      = 0x601a000000 - 0x6020000000  (96MB)\n")) << printed_.out;
    EXPECT_EQ(reg(kRegs + 0x28), 0x1A000000u) << "R_SrpCcbBase";
    // The queue and its statistics area on the next 8 MB boundary below.
    EXPECT_EQ(srp.ocq.base, 0x6019800000u);
    EXPECT_EQ(srp.ocq.end - srp.ocq.base, 0x602000u);
    EXPECT_EQ(srp.stats, 0x6019E00000u);
    EXPECT_EQ(reg(kRegs + 0x2C), 0x19800000u) << "R_SrpOcqBase";

    // 240,000 HSM contexts (the model's Scale 2), twice the TPDs.
    const C14CfgSrp& cfg = C14Cfg::c14.srp;
    EXPECT_EQ(cfg.bm[1].scale, hw::c14::kSrpHsmScale);
    EXPECT_EQ(cfg.bm[1].numBuffers, 240000u);
    EXPECT_EQ(cfg.bm[1].stackBase, 0x6019710000u) << "960,000 bytes below the queue, on 64 KB";
    EXPECT_EQ(cfg.bm[0].scale, hw::c14::kSrpTpdScale);
    EXPECT_EQ(cfg.bm[0].numBuffers, 480000u);
    EXPECT_EQ(srp.tpdStack.base, 0x6019530000u);
    // 480,000 TPDs of 64 bytes, directly below their stack with no gap, so the pool starts at
    // 0x60177E4000.
    EXPECT_EQ(srp.tpdPool.end - srp.tpdPool.base, 30720000u);
    EXPECT_EQ(srp.tpdPool.end, srp.tpdStack.base);
    uint8_t stack[8];
    ASSERT_TRUE(hw::c14::c14_read_paged_memory(model_, cfg.bm[1].stackBase, stack, 8));
    EXPECT_EQ(ose::get32(stack, 0), 1u);
    EXPECT_EQ(ose::get32(stack, 4), 2u);
    // A TPD's number is its address in 64-byte units.
    ASSERT_TRUE(hw::c14::c14_read_paged_memory(model_, srp.tpdStack.base + 4 * 479999, stack, 4));
    // The pool's base gives 0x5DF900 after the shift and the 24-bit mask, so the last entry holds
    // 0x5DF900 + 0x752FF = 0x654BFF.
    EXPECT_EQ(ose::get32(stack, 0), uint32_t((srp.tpdPool.base >> 6) & 0xFFFFFF) + 479999);
    EXPECT_EQ(reg(kHsm) & 1, 1u) << "the HSM handler enabled";
    EXPECT_EQ(reg(kTbh) & 1, 1u) << "the TPD handler enabled";

    // The capture buffer: 128 MB on its own boundary reaches below the
    // memory's start, 64 MB fits.
    EXPECT_EQ(srp.memory->endUnusedAddr(), 0x6010000000u);
    EXPECT_EQ(reg(kRegs + 0x18), 0x10F4u) << "R_SrpMiscCfg";
    EXPECT_EQ(reg(kRegs + 0x24), 0xC8BE0400u) << "R_SrpNmiMask";
    EXPECT_EQ(reg(kRegs + 0x04), 4096u) << "R_SrpTxRecordCfg";
    EXPECT_TRUE(has(printed_.out, "     * Unused memory   = 0x600d400000 - 0x6010000000\n")) << printed_.out;
  });
}

TEST_F(C14BootSrp, TheSessionCountSizesTheCcbs) {
  struct Case {
    uint32_t sessions;
    Address ccbBytes;  // 0: refused
  };
  // CCB memory grows in steps of 262,144 sessions, 32 MB at 128 bytes each. 17 sessions already
  // take a full step, and one session past 262,144 takes a second.
  const Case cases[] = {{16, 0}, {17, 32 * kMB}, {262144, 32 * kMB}, {262145, 64 * kMB}};
  runGranting([&] {
    C14Acc acc(vi_);
    for (const Case& c : cases) {
      forget();
      // The refused first case leaves an error behind, and bootSrp would report failure for the
      // later cases if it stayed.
      printed_ = {};
      C14Cfg::c14.numSessions = c.sessions;
      cmpLeaving(300 * kMB);
      const bool booted = bootSrp(acc);
      const duza::C14BootSrp& srp = duza::C14Boot::c14.srp;
      if (c.ccbBytes == 0) {
        EXPECT_FALSE(booted);
        EXPECT_TRUE(has(printed_.errors, "%Error: Num sessions is too small (16)!\n")) << printed_.errors;
        EXPECT_EQ(srp.ccb.base, 0u);
        continue;
      }
      EXPECT_TRUE(booted) << printed_.errors;
      EXPECT_EQ(srp.ccb.end - srp.ccb.base, c.ccbBytes) << c.sessions;
      EXPECT_EQ(srp.ccb.base % (32 * kMB), 0u);
    }
  });
}

TEST_F(C14BootSrp, TheNmiOperationsTouchNothingWithoutACause) {
  run([&] {
    C14Acc acc(vi_);
    duza::C14BootSrp& srp = duza::C14Boot::c14.srp;
    hw::c14::c14_log_writes(model_, kDmc, 0x1000);
    EXPECT_EQ(srp.clearNmiAll(&acc, false), 0u);
    EXPECT_EQ(srp.forceNmi(&acc), 0u);
    uint64_t writes[hw::c14::kWriteLog];
    EXPECT_EQ(hw::c14::c14_logged_writes(model_, writes), 0u) << "the controller untouched";
    EXPECT_FALSE(has(printed_.out, "Clearing NMI bits")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, "SRP chip cannot force its NMI output.\n")) << printed_.out;

    hw::c14::c14_log_writes(model_, kRegs + 0x1C, 4);
    setReg(kRegs + 0x1C, 0x80000001);
    // The bits are written back to the register they were read from, which clears them. The 0
    // returned is therefore what is still pending, not what was found.
    EXPECT_EQ(srp.clearNmiAll(&acc, false), 0u) << "the bits written back are cleared";
    ASSERT_EQ(hw::c14::c14_logged_writes(model_, writes), 1u);
    EXPECT_EQ(writes[0], kRegs + 0x1C);
    EXPECT_TRUE(has(printed_.out, "     * Clearing NMI bits: ForceNmi=1, ")) << printed_.out;
    EXPECT_EQ(printed_.errors, "");
  });
}

TEST_F(C14BootSrp, AnAbsentSrpIsNotBooted) {
  run([&] {
    C14Acc acc(vi_);
    duza::C14BootSrp& srp = duza::C14Boot::c14.srp;
    srp.setAbsent();
    // For an absent chip a phase prints a note and takes no memory, and that is not an error. Base
    // is tried as well because it must not reach for the memory that Mem did not provide.
    srp.boot(&acc, C14BootPhase::Mem);
    srp.boot(&acc, C14BootPhase::Base);
    EXPECT_EQ(printed_.errors, "");
    EXPECT_TRUE(has(printed_.out, "  Chip is null\n")) << printed_.out;
    EXPECT_FALSE(srp.memory.has_value());
  });
}

}  // namespace
}  // namespace duza::test
