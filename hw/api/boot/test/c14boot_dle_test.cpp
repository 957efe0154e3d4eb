// The layer-7 engine's boot on the slice's model: the configuration word
// and revision line of the defaults, the honour check of "useDle" 1, the
// memory's layout by size and sessions, the capture buffer's placement, the
// window the DLE takes of the command processor's memory, the error check
// and the NMI operations.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "boot_on_model.h"
#include "capture_on_model.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "hw/api/boot/c14boot.h"
#include "hw/c14/c14.h"

namespace duza::test {
namespace {

constexpr uint64_t kGblRev = 0x2034000000;
constexpr uint64_t kGblConfig = 0x2034000004;
constexpr uint64_t kSliceErrs = 0x2034000008;
constexpr uint64_t kSubscrErrs = 0x203400000C;
constexpr uint64_t kMemConfig = 0x2034000100;
constexpr uint64_t kDleCapture = 0x2034020000;
constexpr uint64_t kDleDmc = 0x2035000000;
// A bit of the revision register, by which the chip shows that it has a capture block.
constexpr uint32_t kHasCapture = 1u << 21;

class DleOnModel : public BootOnModel {
 protected:
  // The return type is written with its namespace because C14BootDle alone names the test fixture
  // here, through the alias below. The engine is one static object shared by all tests.
  duza::C14BootDle& dle() { return duza::C14Boot::c14.dle; }

  // Both phases for `sessions` over DIMMs of `mb` MB.
  void bootBoth(C14Acc* acc, uint32_t mb, uint32_t sessions) {
    // The Mem phase has to pass before Base runs. The ASSERT leaves only this helper, not the test
    // that called it, so callers check printed_.errors again; that also shows them the errors of
    // the Base phase.
    memoryOf(C14Cfg::c14.dle.dmc, mb);
    C14Cfg::c14.numSessions = sessions;
    dle().boot(acc, C14BootPhase::Mem);
    ASSERT_EQ(printed_.errors, "") << printed_.out;
    dle().boot(acc, C14BootPhase::Base);
  }
  // A capture block of revision `rev` on the DLE, its buffer of 32 MB
  // within the flash dump section's share.
  void presentDleCapture(uint32_t rev) {
    // Only the capture bit is added, so the revision and the other features that the model shows
    // stay as they are. This has to come before the boot.
    setReg(kGblRev, reg(kGblRev) | kHasCapture);
    presentCapture(model_, platform_, root_, kDleCapture, rev, kCaptureTickNs);
    keys("capFlashSize \"0x40000000\"\n");
  }

  std::optional<appmgr::Profile> platform_;
};

using C14BootDle = DleOnModel;

TEST_F(C14BootDle, TheDefaultsUseTheSpeOnlyAndLayOutTheMemoryFromBothEnds) {
  runGranting([&] {
    C14Acc acc(vi_);
    // 750000 sessions are rounded up to units of 256k: 750000 / 262144 is about 2.9, hence 3.
    bootBoth(&acc, 256, 750000);
    ASSERT_EQ(printed_.errors, "") << printed_.out;
    // Bits 0xC000 are set while the SPE works alone; the "useDle" 1 test expects them clear, with
    // the parser and policy engine enabled.
    EXPECT_EQ(reg(kGblConfig), 0x0080C000u);
    EXPECT_TRUE(has(printed_.out, "DLE Revision 0x219 (using SPE only)\n")) << printed_.out;
    const uint32_t memConfig = reg(kMemConfig);
    EXPECT_EQ((memConfig >> 4) & 7, 1u) << "memSizeCode: 256 MB";
    EXPECT_EQ(memConfig & 7, 3u) << "numSess256k: 733k sessions";
    EXPECT_EQ(memConfig & 0x8000, 0x8000u) << "enabled";
    // The memory is seen from 0x2040000000, so 256 MB end at 0x2050000000.
    EXPECT_EQ(dle().m_dleRamEndAddr, 0x2050000000u);
    ASSERT_TRUE(dle().dleRam.has_value());
    // A block takes 64 bytes: 3 * 262144 * 64 = 0x3000000, taken off the end at 0x2050000000.
    EXPECT_EQ(dle().dleRam->endUnusedAddr(), 0x204D000000u) << "48 MB of session context blocks";
    // Table 0 at 512 KB: the global tables' five slots above it.
    EXPECT_EQ(dle().dleRam->next(), 0x2040000000u + 0x80000 + 0x1000 + 0x5000);
    EXPECT_TRUE(has(printed_.out, "Initializing (3 * 256k) SCBs in DLE DRAM @0x204d000000+[0..0x3000000-1].\n"))
        << printed_.out;
    // The gap between the tables growing up and the blocks at the top: 208 MB less 0x86000 bytes,
    // shown in whole megabytes.
    EXPECT_TRUE(has(printed_.out, "Unused memory (for DuZA): 0x2040086000..0x204d000000 (207MB).\n")) << printed_.out;
    EXPECT_EQ(reg(0x203401F010), 0x8000000Fu) << "pre-parser contexts 4 to 15 left busy";
  });
}

TEST_F(C14BootDle, TheSessionContextBlocksFollowTheSessionsAndTheMemorysEnd) {
  struct Case {
    uint32_t mb, sessions;
    uint32_t sizeCode, sess256k;
    uint64_t end, scbs;
    const char* error;
  };
  // 787456 is 1024 sessions more than three units hold, so it needs a fourth: 4 * 16 MB below
  // 0x2048000000 is 0x2044000000. Exactly 262144 still fits in one. In the 64 MB case the blocks
  // would start at 0x2047000000, past the real end at 0x2044000000.
  const Case cases[] = {
      {128, 787456, 0, 4, 0x2048000000, 0x2044000000, nullptr},  // 769k
      {128, 262144, 0, 1, 0x2048000000, 0x2047000000, nullptr},
      {512, 20000, 2, 1, 0x2060000000, 0x205F000000, nullptr},
      {64, 20000, 0, 1, 0, 0, "falls outside of DleRam memory"},  // a 128 MB view of 64 MB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mb);
    runGranting([&] {
      C14Acc acc(vi_);
      bootBoth(&acc, c.mb, c.sessions);
      if (c.error != nullptr) {
        EXPECT_TRUE(has(printed_.errors, c.error)) << printed_.errors;
        // Leaves only the lambda; forget() still runs before the next case. No layout is checked
        // here, as the boot stopped with an error.
        return;
      }
      ASSERT_EQ(printed_.errors, "") << printed_.out;
      EXPECT_EQ((reg(kMemConfig) >> 4) & 7, c.sizeCode);
      EXPECT_EQ(reg(kMemConfig) & 7, c.sess256k);
      EXPECT_EQ(dle().m_dleRamEndAddr, c.end);
      EXPECT_EQ(dle().dleRam->endUnusedAddr(), c.scbs);
    });
    forget();
  }
}

TEST_F(C14BootDle, ACaptureBufferBelowRevision2HalvesUntilNoneFitsAndRevision2StopsTheBoot) {
  runGranting([&] {
    C14Acc acc(vi_);
    presentDleCapture(1);
    // The tightest layout: the blocks take 64 of the 128 MB, and the tables and the capture buffer
    // must share the rest.
    bootBoth(&acc, 128, 787456);
    EXPECT_EQ(printed_.errors, "") << printed_.out;
    EXPECT_TRUE(has(printed_.out, "No room in DleRam for C14Capture buffer.\n")) << printed_.out;
    EXPECT_EQ(dle().dleRam->endUnusedAddr(), 0x2044000000u) << "nothing taken below the blocks";
    EXPECT_EQ(reg(kMemConfig) & 0x8000, 0x8000u) << "the boot went on";
  });
  forget();
  runGranting([&] {
    C14Acc acc(vi_);
    presentDleCapture(2);
    bootBoth(&acc, 128, 787456);
    // With the 32 MB buffer placed, only 32 MB remain below it. Revision 2 keeps the buffer's size
    // and stops, where revision 1 gives up the buffer and boots.
    EXPECT_TRUE(has(printed_.errors, "Less than 60MB of DleRam left below Capture buffer.\n")) << printed_.errors;
    EXPECT_EQ(dle().dleRam->endUnusedAddr(), 0x2042000000u) << "32 MB below the blocks";
    EXPECT_EQ(reg(kMemConfig) & 0x8000, 0u) << "stopped before the memory is enabled";
  });
}

// "useDle" 1: the chip, which honours its configuration, boots its parser
// with empty symbol tables and takes the SPE's globals; a chip that shows
// no policy engine after the configuration is refused.
TEST_F(C14BootDle, UseDle1RunsTheParserWithEmptyTablesUnlessTheChipShowsNoPolicyEngine) {
  runGranting([&] {
    keys("useDle \"1\"\n");
    // The length is given because the text holds zero bytes, at which a string made from the bare
    // literal would end: 4 letters and 5 zeros are 9. The stream is a temporary, closed at the end
    // of the statement, so the file is complete before the boot reads it.
    std::ofstream(root_ + "/ftl0/dle_spe_global.bin", std::ios::binary) << std::string("DLE3\0\0\0\0\0", 9);
    C14Acc acc(vi_);
    bootBoth(&acc, 128, 20000);
    EXPECT_EQ(printed_.errors, "") << printed_.out;
    // Bits 0xC000, set in the default configuration, are clear here.
    EXPECT_EQ(reg(kGblConfig), 0x00800000u) << "parser and policy engine enabled";
    EXPECT_TRUE(has(printed_.out, "(using full DLE)")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, "Initializing DLE Chip-4, global config:")) << printed_.out;
    EXPECT_EQ(reg(0x203413F020), 0x80000101u) << "parser P enabled, the tables' second copies";
    // The valid buckets of parser P's header names: the first 16 records of
    // the last sixteenth of 256, parity set.
    EXPECT_EQ(reg(0x2034140000 + 8 * 240 + 4), 0x8u);
    EXPECT_EQ(reg(0x2034140000 + 8 * 255 + 4), 0x8u);
    EXPECT_EQ(reg(kMemConfig) & 0x8000, 0x8000u);
  });
  forget();
  runGranting([&] {
    keys("useDle \"1\"\n");
    C14Acc acc(vi_);
    // The phases are called one by one instead of through bootBoth, because the revision register
    // has to change between them.
    memoryOf(C14Cfg::c14.dle.dmc, 128);
    dle().boot(&acc, C14BootPhase::Mem);
    setReg(kGblRev, reg(kGblRev) & ~(3u << 19));  // no policy engine
    dle().boot(&acc, C14BootPhase::Base);
    EXPECT_TRUE(has(printed_.errors, "DLE chip did not honor config useDle=1 (to test full DLE while using SPE).\n"))
        << printed_.errors;
    EXPECT_EQ(reg(kMemConfig) & 0x8000, 0u);
  });
}

TEST_F(C14BootDle, OnTheCmpWithoutItsAllocatorTheDleTakesTheDefaultWindowUnallocated) {
  runGranting([&] {
    C14Acc acc(vi_);
    dle().m_hasCmp = true;
    // Covers the registers of the DLE's own memory controller, and starts before the phase that
    // would set it up.
    hw::c14::c14_log_writes(model_, kDleDmc, 0x1000);
    dle().boot(&acc, C14BootPhase::Mem);
    ASSERT_EQ(printed_.errors, "") << printed_.out;
    ASSERT_TRUE(dle().dleRam.has_value());
    // The default window starts 128 MB into the memory: 0x8000000 / 16 MB = 8, the start address
    // expected in the configuration word below.
    EXPECT_EQ(dle().dleRam->startAddr(), 0x2048000000u);
    EXPECT_EQ(dle().dleRam->size(), 128u << 20);
    EXPECT_EQ((reg(kMemConfig) >> 8) & 0x3F, 8u) << "startAddr16MB";
    uint64_t writes[hw::c14::kWriteLog];
    EXPECT_EQ(hw::c14::c14_logged_writes(model_, writes), 0u) << "the DLE's own controller left alone";
    EXPECT_TRUE(has(printed_.out, "(DLE starts at 2048000000)")) << printed_.out;
  });
}

TEST_F(C14BootDle, TheErrorCheckWarnsOfBitsOutsideTheOkMaskAndIsFatalWhenAsked) {
  run([&] {
    C14Acc acc(vi_);
    setReg(kSubscrErrs, 0x4000 | 0x1);  // ofRejectCmd and bit 0
    keys("dleSubscrErrOk \"0x4001\"\n");
    // Both bits lie inside the mask 0x4001, so nothing is printed.
    dle().checkErrors(&acc, false);
    EXPECT_EQ(printed_.warnings, "");
    EXPECT_EQ(printed_.errors, "");
    // The narrower mask leaves bit 0 uncovered. The error register is not set again for the calls
    // that follow: the last one meets the same bits, and only its argument turns the warning into
    // an error.
    keys("dleSubscrErrOk \"0x4000\"\n");
    dle().checkErrors(&acc, false);
    EXPECT_TRUE(has(printed_.warnings, "DLE flagged some err0rs (OK mask=0x00004000): NMI=0")) << printed_.warnings;
    EXPECT_EQ(printed_.errors, "");
    dle().checkErrors(&acc, true);
    EXPECT_TRUE(has(printed_.errors, "Caller wants DLE errors to be fatal.\n")) << printed_.errors;
  });
}

TEST_F(C14BootDle, ForcingTheNmiNeedsEverySourceAndTheNmiBitToReadBack) {
  struct Case {
    uint32_t readBack;
    const char* error;
  };
  // The two words differ in 0x20000000, the NMI bit. In the second every error source reads back
  // as set, yet the NMI itself does not.
  const Case cases[] = {
      {0xA000FFFF, ""},
      {0x8000FFFF, "R_DleGblSliceErrs.setAll=1 did not force the DLE NMI (read val=0x8000ffff).\n"},
  };
  for (const Case& c : cases) {
    run([&] {
      C14Acc acc(vi_);
      hw::c14::c14_set_timed_word(model_, kSliceErrs, c.readBack, c.readBack, 0);
      // The return value is true in both cases, so the failure to raise the NMI shows only in the
      // error text.
      EXPECT_TRUE(dle().forceNmi(&acc));
      // The text is compared from the register's name on, which drops whatever prefix stands
      // before it and allows nothing after the message.
      EXPECT_EQ(printed_.errors.empty() ? "" : printed_.errors.substr(printed_.errors.find("R_Dle")), c.error);
    });
    forget();
  }
}

TEST_F(C14BootDle, ClearingNmisWithNoErrorBitTouchesNothing) {
  run([&] {
    C14Acc acc(vi_);
    // The range of 0x2000000 bytes reaches past 0x2035000000, so it takes in the memory
    // controller's registers as well as the DLE's.
    hw::c14::c14_log_writes(model_, 0x2034000000, 0x2000000);
    dle().clearNmiAll(&acc, false);
    uint64_t writes[hw::c14::kWriteLog];
    EXPECT_EQ(hw::c14::c14_logged_writes(model_, writes), 0u) << "neither the DLE nor its controller written";
    EXPECT_FALSE(has(printed_.out, "Clearing NMI bits")) << printed_.out;
    // The NMI bit and one error bit. It is set after the log has been read, so this write cannot
    // disturb the count of 0.
    setReg(kSliceErrs, 0x20000004);
    dle().clearNmiAll(&acc, false);
    EXPECT_TRUE(has(printed_.out, "Clearing NMI bits")) << printed_.out;
    EXPECT_EQ(reg(kSliceErrs), 0u) << "written back with clearAll, which clears the errors and the NMI";
  });
}

}  // namespace
}  // namespace duza::test
