// The board on the slice's model: the chips' debug registers from the
// configuration, the NMI wired from the TTE to the processor's driver (the
// "c14cmp" device through the device server) and its test at boot, the
// driver's failures, the epilog's Galileo check and NMI dump; then the NMI
// driver's register dump and its summary over the diagnostic buses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "boot_on_model.h"
#include "duza/system/c14acc.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/boot/c14nmi_drv.h"
#include "hw/c14/c14.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "ose/services.h"

namespace duza::test {
namespace {

// The six registers as a board holds them, in address order.
struct Galileo {
  uint32_t dataHi, dataLo, received, calculated, address, count;
};

constexpr uint32_t kTteWindow = hw::c14::kDiagBusBoards8And11;  // the TTE's read window, its write window + 0x10

class C14BootBoardTest : public BootOnModel {
 protected:
  void SetUp() override {
    BootOnModel::SetUp();
    C14Boot::s_debug = 2;
    boardType_ = 8;
  }

  duza::C14BootBoard& board() { return C14Boot::c14.board; }

  void plant(const Galileo& g) {
    const std::pair<uint32_t, uint32_t> words[] = {{0x00, g.dataHi},     {0x04, g.dataLo},  {0x08, g.received},
                                                   {0x0C, g.calculated}, {0x10, g.address}, {0x18, g.count}};
    for (const auto& [offset, value] : words)
      ose::put32(hw::c14::c14_map(model_, hw::c14::kGalileoSdEcc + offset, 4), 0, value);
  }

  // The board's epilog over the registers `g`; what it warned.
  std::string epilog(const Galileo& g) {
    std::string warned;
    run([&] {
      plant(g);
      C14Acc acc(vi_);
      board().epilog(&acc);
      EXPECT_TRUE(has(printed_.out, " Epilog Board: BRYLE\n")) << printed_.out;
      EXPECT_TRUE(has(printed_.out, "  Non-zero NMI Registers:\n")) << printed_.out;
      EXPECT_EQ(printed_.errors, "");
      warned = printed_.warnings;
    });
    return warned;
  }

  // The word last written on the diagnostic bus of the chip whose read
  // window is at `window`.
  uint32_t written(uint32_t window) {
    const uint8_t* w = hw::c14::c14_map(model_, window + 0x10, 16);
    return uint32_t(w[0]) << 24 | uint32_t(w[4]) << 16 | uint32_t(w[8]) << 8 | w[12];
  }
};
using C14BootBoard = C14BootBoardTest;

TEST_F(C14BootBoard, TheDebugRegistersTakeTheirKeysAndAnAbsentKeyWritesNothing) {
  keys_ = "tteDbg \"0\"\nsmmDbg \"0x1234\"\n";
  run([&] {
    C14Acc acc(vi_);
    board().boot(&acc, C14BootPhase::Cmp);
    EXPECT_EQ(written(kTteWindow), 0x90000000u) << "tteDbg 0";
    EXPECT_EQ(written(kTteWindow + 0x40), 0x90001234u) << "smmDbg";
    EXPECT_EQ(written(kTteWindow + 0x20), 0u) << "no dleDbg: the DLE's bus untouched";
    EXPECT_EQ(written(kTteWindow + 0x60), 0u) << "no srpDbg";
    EXPECT_TRUE(has(printed_.out, "     * Setting tteDbg = 0x90000000\n")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, " Booting Board: BRYLE\n")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, "     * Slot Number = 2\n")) << printed_.out;
  });
}

// Phases Mem and Base as the complex runs them: the NMI enabled through the
// driver, then proven: the DLE and the SMM force their NMIs (the SRP cannot,
// the TTE raises only its own causes), the TTE shows them in bits 1 and 2
// and the driver sees it; cleared, neither does.
TEST_F(C14BootBoard, TheNmiTestPassesOnTheModelAndLeavesTheHandlerEnabled) {
  run([&] {
    C14Acc acc(vi_);
    board().boot(&acc, C14BootPhase::Mem);
    EXPECT_TRUE(board().handlerEnabled());
    EXPECT_TRUE(hw::c14::c14_nmi_handler_enabled(model_));
    EXPECT_TRUE(has(printed_.out, "     * Enabling C14-NMI handler (TTE fabric nmiEna=0-->1)\n")) << printed_.out;
    EXPECT_EQ(reg(hw::c14::kTteFabricState) & 2, 2u) << "nmiEna set";
    board().boot(&acc, C14BootPhase::Base);
    EXPECT_TRUE(has(printed_.out, "     * C14-NMI test passed.\n")) << printed_.out;
    EXPECT_EQ(printed_.warnings, "");
    EXPECT_EQ(printed_.errors, "");
    EXPECT_EQ(hw::c14::c14_nmi_taken(model_), 0u) << "the handler was off while the test forced";
    EXPECT_TRUE(board().handlerEnabled());
    EXPECT_EQ(reg(hw::c14::kTteNmiState), 0u);
    EXPECT_EQ(reg(hw::c14::kTteFabricState) & 2, 2u);
  });
}

TEST_F(C14BootBoard, AChipWhoseNmiStaysUpFailsItsStagesWithTheirWarnings) {
  run([&] {
    C14Acc acc(vi_);
    // An SRP whose cause stays: it raises its NMI, which it cannot force,
    // and its clearing leaves it up.
    setReg(hw::c14::kSrpNmiState, 0x80);
    hw::c14::c14_set_timed_word(model_, hw::c14::kSrpNmiState, 0x80, 0x80, 0);
    board().testNmi(&acc);
    for (const char* text : {"%Warning: Failed to force NMI signals from chips to TTE; R_TteNmiState=0xfffffffe\n",
                             "%Warning: Failed to clear NMI signals from chips to TTE; R_TteNmiState=0x00000008\n",
                             "%Warning: Failed to clear NMI signal from TTE to DuZA.\n"})
      EXPECT_TRUE(has(printed_.warnings, text)) << text << "\n" << printed_.warnings;
    EXPECT_FALSE(has(printed_.warnings, "Failed to force NMI signal from TTE")) << printed_.warnings;
    EXPECT_FALSE(has(printed_.out, "C14-NMI test passed.")) << printed_.out;
  });
}

// An NMI pending when the handler is enabled: the warning with the chips'
// bits, every NMI register printed, and the handler fires at once.
TEST_F(C14BootBoard, AnNmiAlreadyAssertedAtEnableIsWarnedAndDumped) {
  run([&] {
    C14Acc acc(vi_);
    setReg(0x2034000008, 0x20000000);  // dleNmi
    EXPECT_TRUE(board().nmiEnable(&acc, true, true));
    EXPECT_TRUE(has(printed_.warnings, "%Warning: nmiEnable(): C14-NMI is already asserted (chipNmis=0x2).\n"))
        << printed_.warnings;
    EXPECT_TRUE(has(printed_.out, "  NMI Registers:\n")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, "   R_TteNmiState              : 0x00000002\n")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, "nmiEnable(): Just enabled, the C14-NMI handler should have fired")) << printed_.out;
    EXPECT_EQ(C14Boot::s_calls.dumpNmiRegs, 1u);
    EXPECT_EQ(hw::c14::c14_nmi_taken(model_), 1u);
    EXPECT_FALSE(board().handlerEnabled());
  });
}

// The handler enabled with nothing pending takes the DLE's later NMI; the
// next enable finds it fired.
TEST_F(C14BootBoard, AnNmiRaisedWhileEnabledIsTakenByTheHandler) {
  run([&] {
    C14Acc acc(vi_);
    EXPECT_FALSE(board().nmiEnable(&acc, true, true));
    EXPECT_TRUE(C14Boot::c14.dle.forceNmi(&acc));
    EXPECT_EQ(hw::c14::c14_nmi_taken(model_), 1u);
    EXPECT_FALSE(hw::c14::c14_nmi_handler_enabled(model_));
    board().nmiEnable(&acc, false, true);
    EXPECT_TRUE(has(printed_.out, "nmiEnable(): Enabled earlier, the C14-NMI handler should have fired a ways back.\n"))
        << printed_.out;
    EXPECT_FALSE(board().handlerEnabled());
  });
}

// The driver's failures, each a slice error: no device in the
// configuration, a "rootbios" that answers 5, one that answers done but
// writes no answer.
ose::OSADDRESS g_rootbiosAnswer = 0;
ose::OSADDRESS fakeRootbios(ose::OSADDRESS, ose::OSADDRESS, ose::OSADDRESS, ose::OSADDRESS) { return g_rootbiosAnswer; }

TEST_F(C14BootBoard, TheDriversFailuresAreSliceErrors) {
  struct Case {
    bool device;
    ose::OSADDRESS answer;
    const char* error;
  };
  const Case cases[] = {
      {false, 1, "%Error: C14M did not set C14Cfg::c14.ddalHandle & c14.ddalDevFd.\n"},
      {true, 5, "%Error: Error 5 returned by ddal_sync_ioctl() for C14-NMI handler.\n"},
      {true, 1, "%Error: Bad result 0x0badf00d from C14-NMI IOCtl.\n"},
  };
  for (const Case& c : cases) {
    run([&] {
      if (!c.device) closeNmiDriver();
      g_rootbiosAnswer = c.answer;
      ose::bios_install("rootbios", fakeRootbios);
      EXPECT_EQ(board().c14brd_ioctl_nmi(true, 0, nullptr), 0u);
      EXPECT_TRUE(has(printed_.errors, c.error)) << c.error << "\n" << printed_.errors;
    });
  }
}

TEST_F(C14BootBoard, AnEpilogWarnsOfALatchedErrorOrACountWithTheSixRegisters) {
  // Neither a count nor a latched error: the data and ECC words say nothing.
  EXPECT_EQ(epilog({0xdeadbeef, 0x01234567, 0x5a, 0xa5, 0x12345670, 0}), "");
  const std::string latched = epilog({0xdeadbeef, 0x01234567, 0xffffff5a, 0xa5, 0x12345672, 0});
  EXPECT_TRUE(has(latched,
                  "%Warning: Galileo ECC errors detected @ 0012345672"
                  "\n\tR_GalileoSdEccCount: Count=0"
                  "\n\tR_GalileoSdErrAddr: EccAddr=48d159c, ErrType=2"
                  "\n\tR_GalileoSdErrDataHi: Data=deadbeef"
                  "\n\tR_GalileoSdErrDataLo: EccData=1234567"
                  "\n\tR_GalileoSdRecEcc: EccRec=5a"
                  "\n\tR_GalileoSdCalcEcc: EccCalc=a5\n"))
      << latched;
  const std::string counted = epilog({0, 0, 0, 0, 0x00000100, 3});
  EXPECT_TRUE(has(counted,
                  "%Warning: Galileo ECC errors detected @ 0000000100\n\tR_GalileoSdEccCount: Count=3\n\t"
                  "R_GalileoSdErrAddr: EccAddr=40, ErrType=0\n"))
      << counted;
}

// The simulator has no Galileo controller but still dumps its non-zero NMI
// registers (its platform reads no diagnostic bus); board 2 prints only
// the epilog's line.
TEST_F(C14BootBoard, TheSimulatorSkipsTheGalileoCheckAndBoardTwoDumpsNothing) {
  boardType_ = 9;
  run([&] {
    EXPECT_EQ(hw::c14::c14_map(model_, hw::c14::kGalileoSdEcc, 4), nullptr) << "no such registers on board 9";
    C14Acc acc(vi_);
    board().epilog(&acc);
    EXPECT_TRUE(has(printed_.out, " Epilog Board: C14SIM\n")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, "  Non-zero NMI Registers:\n")) << printed_.out;
    EXPECT_EQ(C14Boot::s_calls.dumpNmiRegs, 1u);
    EXPECT_FALSE(has(printed_.warnings, "Galileo")) << printed_.warnings;
  });
  forget();
  C14Boot::s_debug = 2;
  boardType_ = 2;
  run([&] {
    C14Acc acc(vi_);
    board().epilog(&acc);
    EXPECT_TRUE(has(printed_.out, " Epilog Board: KOVAL\n")) << printed_.out;
    EXPECT_FALSE(has(printed_.out, "NMI Registers")) << printed_.out;
    EXPECT_EQ(C14Boot::s_calls.dumpNmiRegs, 0u);
  });
}

// The NMI driver's dump over the model's diagnostic buses (board 8).
class C14NmiDecode : public C14BootBoardTest {
 protected:
  std::string dump(int all, char* summary = nullptr) {
    std::string out;
    run([&] {
      preset_();
      c14NmiDrv__regDump(all, summary);
      out = printed_.out;
    });
    return out;
  }
  std::function<void()> preset_ = [] {};
};

TEST_F(C14NmiDecode, TheDleAndSmmLinesAreNamedAfterTheNmiWarning) {
  preset_ = [&] {
    setReg(0x2034000008, 0x20000000);          // dleNmi alone, which has no name of its own
    setReg(hw::c14::kSmmIntStat, 0x10000000);  // an SMM cause without a name
  };
  char summary[kNmiSummaryBytes];
  const std::string out = dump(0, summary);
  EXPECT_TRUE(has(out, "NMI Cause Register Summary:\n")) << out;
  EXPECT_TRUE(has(out, "%Warning: NMI Detected from: Nmi, Dle, Smm\n")) << out;
  EXPECT_STREQ(summary, "Nmi, Dle, Smm");
  EXPECT_TRUE(has(out, "   R_TteNmiState              : 0x00000006\n")) << out;
}

TEST_F(C14NmiDecode, AllZeroPrintsNoRegisterAndAllPrintsEveryLine) {
  const std::string quiet = dump(0);
  EXPECT_TRUE(has(quiet, "NMI Status: No nmi\n")) << quiet;
  EXPECT_EQ(quiet.find(" : 0x"), quiet.rfind(" : 0x")) << "the revision alone is not 0\n" << quiet;
  EXPECT_TRUE(has(quiet, "   R_DleGblRev                : 0x00000219\n")) << quiet;
  const std::string every = dump(1);
  size_t lines = 0;
  for (size_t at = every.find(" : 0x"); at != std::string::npos; at = every.find(" : 0x", at + 1)) ++lines;
  EXPECT_EQ(lines, 2u + 15u + 23u) << every;
  EXPECT_TRUE(has(every, "   R_TteGblDebugSigs [pecBypass]  : 0x00000000\n")) << every;
  EXPECT_TRUE(has(every, "   R_DleGblRev                : 0x00000219\n")) << every;
}

TEST_F(C14NmiDecode, TheTteSignalGroupsAndTheDleDebugSignalsAreReadAsSelected) {
  preset_ = [&] {
    hw::c14::c14_set_tte_debug_signals(model_, 0xA1, 0x1234);
    for (uint32_t i = 0; i < 8; ++i) hw::c14::c14_set_debug_bus_word(model_, 2, 16 + i, 0x55);
  };
  const std::string alike = dump(0);
  EXPECT_TRUE(has(alike, "   R_TteGblDebugSigs [BkgdTimer]  : 0x00001234\n")) << alike;
  EXPECT_FALSE(has(alike, "R_DleGblDebugSigs")) << "eight equal words print nothing\n" << alike;
  preset_ = [&] {
    for (uint32_t i = 0; i < 8; ++i) hw::c14::c14_set_debug_bus_word(model_, 2, 16 + i, 0x55);
    hw::c14::c14_set_debug_bus_word(model_, 2, 19, 0x66);
    for (uint32_t i = 0; i < 8; ++i) hw::c14::c14_set_debug_bus_word(model_, 2, 24 + i, i == 5 ? 0x77 : 0x55);
  };
  const std::string differ = dump(0);
  EXPECT_TRUE(has(differ, "   R_DleGblDebugSigs      [3] : 0x00000066\n")) << differ;
  EXPECT_TRUE(has(differ, "   R_DleGblDebugSigs      [0] : 0x00000055\n")) << differ;
  EXPECT_TRUE(has(differ, "   R_DleGblCurDbgSigs     [5] : 0x00000077\n")) << differ;
  EXPECT_TRUE(has(differ, "   R_DleGblCurDbgSigs     [3] : 0x00000055\n")) << "differs from sig[3]\n" << differ;
  EXPECT_FALSE(has(differ, "R_DleGblCurDbgSigs     [0]")) << differ;
}

TEST(C14NmiSummary, TheBoundedAppendCutsWithAnEllipsisAndLaterShortNamesStillFit) {
  char summary[kNmiSummaryBytes] = "Nmi, Dle, Smm, Srp, Tte, TteCapTrigger";  // 38 characters
  c14NmiDrv_strcat(summary, ", TteFifoOverrunErr");                           // 38 + 19 + 6 >= 50
  EXPECT_STREQ(summary, "Nmi, Dle, Smm, Srp, Tte, TteCapTrigger, ...");
  char room[kNmiSummaryBytes] = "Nmi, Dle, Smm, Srp, Tte, Tte";  // 28
  c14NmiDrv_strcat(room, ", TtePecInFlightErr");                 // 28 + 19 + 6 >= 50
  c14NmiDrv_strcat(room, ", TteRnpi");                           // 33 + 9 + 6 < 50
  EXPECT_STREQ(room, "Nmi, Dle, Smm, Srp, Tte, Tte, ..., TteRnpi");
  for (int i = 0; i < 20; ++i) c14NmiDrv_strcat(room, ", X");
  EXPECT_LT(std::strlen(room), 50u);

  char subscr[kNmiSummaryBytes] = "";
  nmi_info__R_DleGblSubscrErrs(0x02000000, subscr);
  EXPECT_STREQ(subscr, ", DleCapMonitorErr, DleRdStrmLate");
  char tte[kNmiSummaryBytes] = "";
  nmi_info__R_TteNmiState(0x000000F0 | 0x0000000F, tte);  // bits 3..0 are the dump's own
  EXPECT_STREQ(tte, ", TteFifoOverrunErr");
}

}  // namespace
}  // namespace duza::test
