// The diagnostics on the slice's model: the memory test's generator, its
// bursts, a corrupted word, stop at the first error, the ECC check; the DMA
// test's seeded patterns and a DMA one byte too long.
#include "duza/system/c14diag.h"

#include <regex>

#include "c14dump_fixture.h"
#include "common_spec_class_vregs.h"
#include "duza/system/c14acc.h"
#include "hw/api/boot/c14boot.h"

namespace duza::test {
namespace {

// The number above bit 32 picks the memory: 0x40 here, against 0x20 in kDle. The generator gives
// this range one phase more per pattern.
constexpr Address kSmm = Address(0x40) << 32;
constexpr uint32_t kCmpTestArea = 0xD0020000;  // 64 bytes of the CMP's, reachable both ways

class C14DiagMemTest : public DumpOnModel {
 protected:
  // poll() issues the test's commands and respCall() delivers their returns, so neither alone gets
  // it to done(). The bound turns a test that never finishes into a failure instead of a hang. The
  // ASSERT leaves only this helper: the caller's checks still run.
  void runToDone(C14DiagMem& test) {
    for (int i = 0; i < 1000000 && !test.done(); ++i) {
      test.poll();
      vi_->respCall();
    }
    ASSERT_TRUE(test.done());
  }
};

// The phases makeData reports over a range, one transaction per pass.
std::vector<uint32_t> phases(C14Vi* vi, Address start, uint32_t bytes, uint32_t type) {
  C14DiagMem test(vi, start, bytes);
  test.testType = type;
  // makeData advances this state by reference. The second value is the number of the pattern to
  // begin with, the third the done flag.
  C14DiagMem::AddrState state{start, 0, false, 0, 0};
  // The loop below also stops at 200 entries, so a generator that never gets done yields a wrong
  // list rather than an endless one. The longest list expected here is 32 * 3 = 96.
  std::vector<uint32_t> seen;
  uint8_t data[2048];
  while (!state.done && seen.size() < 200) seen.push_back(test.makeData(data, bytes, state));
  return seen;
}

TEST_F(C14DiagMemTest, TheGeneratorsPatternsPhasesAndData) {
  withVi([&] {
    // Phase 0 writes the range, 1 reads it back and 3 checks the ECC. The SMM's list below has
    // phase 2 as its second check.
    EXPECT_EQ(phases(vi_, kDle, 64, 0), (std::vector<uint32_t>{0, 1, 3, 0, 1, 3})) << "two patterns, one ECC check";
    EXPECT_EQ(phases(vi_, kSmm, 64, 0), (std::vector<uint32_t>{0, 1, 2, 3, 0, 1, 2, 3})) << "the SMM: two checks";
    EXPECT_EQ(phases(vi_, kDle, 64, 2).size(), 3u) << "type 2: one pattern";
    EXPECT_EQ(phases(vi_, kDle, 64, 1).size(), 32u * 3) << "type 1: the walking one, 32 patterns";
    C14DiagMem test(vi_, kDle + 0x100, 16);
    C14DiagMem::AddrState state{kDle + 0x100, 0, false, 0, 0};
    uint8_t data[16];
    test.makeData(data, 16, state);
    // A word of pattern 0 is 0x55555555 xor the low half of its own address, so a word that lands
    // at a wrong address is noticed too. At 0x100 that gives 0x55555455, at 0x10C it gives
    // 0x55555459.
    EXPECT_EQ(ose::get32(data, 0), 0x55555555u ^ 0x100);
    EXPECT_EQ(ose::get32(data, 12), 0x55555555u ^ 0x10C);
    // The call above moved the state on, so a fresh one is needed to begin at pattern 1. Its word
    // at 0x104 is 0xAAAAAAAA ^ 0x104 = 0xAAAAABAE.
    state = {kDle + 0x100, 1, false, 0, 0};
    test.makeData(data, 16, state);
    EXPECT_EQ(ose::get32(data, 4), 0xAAAAAAAAu ^ 0x104);
    // Type 1 puts the same single bit into the words without mixing in the address: pattern 5
    // gives 0x20.
    test.testType = 1;
    state = {kDle + 0x100, 5, false, 0, 0};
    test.makeData(data, 16, state);
    EXPECT_EQ(ose::get32(data, 8), 1u << 5);
  });
}

TEST_F(C14DiagMemTest, TypeZeroLeavesTheSecondPatternAndIsDone) {
  withVi([&] {
    // The fill matches neither pattern, so what the memory holds at the end must come from the
    // test's own writes.
    std::memset(dle(0x1000), 0xEE, 256);
    C14DiagMem test(vi_, kDle + 0x1000, 256);
    test.burstSize(64);
    runToDone(test);
    EXPECT_TRUE(test.generator().done);
    EXPECT_EQ(test.errors(), 0u);
    // 256 bytes, written and read, for each of two patterns: 1024 bytes.
    EXPECT_EQ(test.bytesDone(), 4u * 256) << "two patterns written and read";
    // Nothing restores the memory, so the last pattern stays: the word at 0x1000 is 0xAAAAAAAA ^
    // 0x1000 = 0xAAAABAAA.
    for (uint32_t i = 0; i < 256; i += 4) ASSERT_EQ(ose::get32(dle(0x1000), i), 0xAAAAAAAAu ^ (0x1000 + i));
    // The size is printed in whole megabytes, which makes 256 bytes a 0.
    EXPECT_NE(printed_.out.find("  Memory Loop 0x2000001000, 0 MB, "), std::string::npos) << printed_.out;
    EXPECT_EQ(printed_.errors, "");
  });
}

TEST_F(C14DiagMemTest, ABurstOf2048Over5000BytesIssues2048Then2048Then904) {
  withVi([&] {
    C14DiagMem test(vi_, kDle, 5000);
    test.burstSize(2048);
    // The burst lengths are read from the sendWrite lines, so the debug print has to be on.
    test.debug = 7;
    runToDone(test);
    // The group after "+0x" is the length in hex: 2048 is 800, and the rest, 5000 - 2 * 2048 =
    // 904, is 388.
    std::regex write("sendWrite [0-9]+ left, at [0-9a-f]+\\+0x([0-9a-f]+)");
    std::vector<std::string> lengths;
    for (std::sregex_iterator it(printed_.out.begin(), printed_.out.end(), write), end; it != end; ++it)
      lengths.push_back((*it)[1]);
    EXPECT_EQ(lengths, (std::vector<std::string>{"800", "800", "388", "800", "800", "388"})) << "two patterns";
    EXPECT_EQ(test.errors(), 0u);
  });
}

TEST_F(C14DiagMemTest, ACorruptedWordIsAMismatchThatTriggersTheCapture) {
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop at the first error" : "go on");
    withVi([&] {
      std::vector<std::string> reported;
      // The callback captures nothing, so it reaches the vector through a static pointer. The
      // pointer is set again in each run, because the vector it named in the run before is gone.
      static std::vector<std::string>* s_reported;
      s_reported = &reported;
      // The mask flips bit 0 of what is read at offset 0x10. Pattern 0 has 0x55555555 ^ 0x10 =
      // 0x55555545 there and reads 0x55555544; pattern 1 expects 0xAAAAAABA and reads 0xAAAAAABB.
      // Each pattern thus gives one mismatch.
      hw::c14::c14_corrupt_read(model_, kDle + 0x10, 0x1);
      C14DiagMem test(vi_, kDle, 64);
      test.burstSize(32);
      test.stopAtFirstError = stop;
      test.errorCallback = [](const char* text) { s_reported->push_back(text); };
      runToDone(test);
      const std::string first = " Mismatch at 0x20.00000010: got 55555544 exp 55555545\n";
      const std::string second = " Mismatch at 0x20.00000010: got aaaaaabb exp aaaaaaba\n";
      EXPECT_NE(printed_.out.find("* Memory Test at 0x2000000000 Error:" + first), std::string::npos) << printed_.out;
      EXPECT_EQ(ose::get32(hw::c14::c14_map(model_, hw::c14::kCaptureTrigger, 4), 0), 0xBADDEED0u)
          << "0xBADDEED1 rung; the model clears bit 0";
      if (stop) {
        // The callback gets the bare mismatch text; the "* Memory Test at" prefix is only in the
        // printed line.
        EXPECT_EQ(reported, std::vector<std::string>{first});
        EXPECT_EQ(test.errors(), 1u);
        EXPECT_EQ(hw::c14::c14_capture_count(model_), 1u);
        EXPECT_EQ(printed_.out.find(second), std::string::npos) << "the second neither printed";
      } else {
        // Without the stop, both patterns run to their end, and each mismatch is reported, counted
        // and captured once.
        EXPECT_EQ(reported, (std::vector<std::string>{first, second}));
        EXPECT_EQ(test.errors(), 2u);
        EXPECT_EQ(hw::c14::c14_capture_count(model_), 2u);
        EXPECT_EQ(test.mismatches(), 2u);
      }
    });
  }
}

TEST_F(C14DiagMemTest, BurstSizesOfWholeWordsUpTo2048) {
  withVi([&] {
    C14DiagMem test(vi_, kDle, 64);
    test.burstSize(4);
    EXPECT_EQ(printed_.errors, "");
    // A refused size only prints an error and leaves the earlier one in force: 6 is no multiple of
    // 4, and 4096 is above the limit of 2048, which the message gives in hex as 800.
    test.burstSize(6);
    EXPECT_NE(printed_.errors.find("%Error: burstSize must be mod 4\n"), std::string::npos);
    test.burstSize(4096);
    EXPECT_NE(printed_.errors.find("%Error: burstSize max = 800\n"), std::string::npos);
    printed_.errors.clear();
    runToDone(test);
    EXPECT_EQ(test.errors(), 0u) << "the burst of 4 stayed";
    // In bursts of 4, 64 bytes take 16 writes and 16 reads, and the ECC check adds one command: 33
    // for each pattern, 66 in all.
    EXPECT_EQ(counters().commands, 2u * (16 + 16 + 1));
  });
}

TEST_F(C14DiagMemTest, EccBitsOfTheDramControllerAreATestError) {
  withVi([&] {
    // Bit 1 is the uncorrectable error, hence CorErr=0 UncErr=1 in the print below. No data word
    // is corrupted here, so the ECC check alone must bring the error count to one.
    ose::put32(hw::c14::c14_register(model_, 0x2035000028, 4), 0, 0x2);  // UncErr
    ose::put32(hw::c14::c14_register(model_, 0x203500002C, 4), 0, 0x00C0FFEE);
    C14DiagMem test(vi_, kDle, 64);
    test.burstSize(64);
    test.stopAtFirstError = true;
    runToDone(test);
    EXPECT_EQ(test.errors(), 1u);
    EXPECT_NE(printed_.out.find("ECC errors detected R_DmcErrIntStatus\n\tR_DmcEccIntStatus: CorErr=0 UncErr=1"),
              std::string::npos)
        << printed_.out;
    EXPECT_NE(printed_.out.find("Reading R_DmcEccErrStatus again!\n"), std::string::npos);
    EXPECT_NE(printed_.out.find("ECC errors detected\n\tR_DmcEccErrStatus: 00c0ffee\n"), std::string::npos);
    EXPECT_NE(printed_.out.find("Error:ECC errors detected (see udp logs)\n"), std::string::npos);
  });
}

// The bring-up's memory test of a DRAM range: only when "bootDiagMem" is
// set, over a VI of its own; a clean range passes, a corrupted word is
// fatal for the slice.
TEST_F(C14DiagMemTest, TheBringUpTestsARangeWhenBootDiagMemIsSet) {
  struct Case {
    const char* keys;
    uint32_t corruptMask;
    bool ran, passed;
  };
  // The first row plants a corruption and still passes: without the key the range is not read, and
  // a test that did not run counts as passed.
  const Case cases[] = {
      {"", 0x11, false, true},
      {"bootDiagMem \"1\"\n", 0, true, true},
      {"bootDiagMem \"1\"\n", 0x11, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + std::to_string(c.corruptMask));
    keys_ = c.keys;
    withVi([&] {
      hw::c14::c14_corrupt_read(model_, kDle + 0x810, c.corruptMask);
      OwnVi own(vi_, kSubscr);
      // A value other than 0, so that the check below can tell a level the diagnostic set to 0
      // from one it left alone.
      vi_->debugLevel = 3;
      EXPECT_EQ(C14BootDmc::diagMem(nullptr, kDle, 5000), c.passed);
      EXPECT_EQ(hw::c14::c14_vi_counters(model_, vi_->viIndex).commands != 0, c.ran);
      EXPECT_EQ(own.opened(), c.ran ? 1 : 0) << "chip 0, subscriber 0";
      EXPECT_EQ(own.closed(), own.opened());
      EXPECT_EQ(vi_->debugLevel, c.ran ? 0u : 3u) << "the diagnostic's VI quiet";
      const bool failed = printed_.errors.find("%Error: Memory diagnostic failed\n") != std::string::npos;
      EXPECT_EQ(failed, !c.passed) << printed_.errors;
      // The "passed" line needs a test that ran; when the key is missing, diagMem returns true
      // without printing it.
      EXPECT_EQ(printed_.out.find("Memory diagnostic passed\n") != std::string::npos, c.ran && c.passed);
      if (!c.passed) {
        EXPECT_NE(printed_.out.find("Mismatch at 0x20.00000810"), std::string::npos) << printed_.out;
      }
    });
  }
}

using C14DiagDmaTest = DumpOnModel;

TEST_F(C14DiagDmaTest, TheSeededPatternsPassAndRepeat) {
  std::vector<std::string> runs;
  for (int run = 0; run < 2; ++run) {
    withVi([&] {
      // A new generator with the same seed in each run; the comparison of the two runs depends on
      // it.
      C14Rand random(1);
      C14DiagDma test(vi_, kCmpTestArea, 300, 8, &random);
      test.start();
      EXPECT_EQ(test.errors(), 0u);
      EXPECT_GT(test.dmas(), 300u);
      EXPECT_EQ(printed_.warnings, "");
      EXPECT_NE(printed_.out.find("* Dma Test complete, dmas="), std::string::npos);
      std::string patterns;
      // Only the text from "Pattern ic " on is kept, so whatever a line prints before it takes no
      // part in the comparison.
      std::istringstream lines(printed_.out);
      for (std::string l; std::getline(lines, l);)
        if (l.find("Pattern ic ") != std::string::npos) patterns += l.substr(l.find("Pattern ic ")) + "\n";
      runs.push_back(patterns);
    });
  }
  // Each kept line ends in one newline, so this counts the patterns. Without it, two empty runs
  // would compare equal.
  EXPECT_EQ(std::count(runs[0].begin(), runs[0].end(), '\n'), 300);
  EXPECT_EQ(runs[0], runs[1]) << "the same sequence on every start";
}

// The bring-up's DMA test runs only when "diagDma" is set, for "numOps"
// patterns, over a VI of its own that it closes afterwards.
TEST_F(C14DiagDmaTest, TheBringUpRunsItWhenDiagDmaIsSet) {
  for (bool set : {false, true}) {
    SCOPED_TRACE(set);
    keys_ = set ? "diagDma \"1\"\nnumOps \"25\"\n" : "";
    withVi([&] {
      int opened = 0, closed = 0;
      {
        OwnVi own(vi_, kSubscr);
        C14Boot::cmpTestArea = kCmpTestArea;
        // The result is 0 whether or not the test ran, so only the VI counts and the printed line
        // tell the two cases apart.
        EXPECT_EQ(C14Boot::bootTest(nullptr), 0u);
        // The counts are copied out while own still exists; the checks come after its scope.
        opened = own.opened();
        closed = own.closed();
      }
      EXPECT_EQ(opened, set ? 1 : 0) << "chip 0, subscriber 0";
      EXPECT_EQ(closed, set ? 1 : 0);
      std::smatch dmas;
      const bool ran = std::regex_search(printed_.out, dmas, std::regex("Dma Test complete, dmas=([0-9]+)"));
      EXPECT_EQ(ran, set) << printed_.out;
      if (ran) {
        EXPECT_GE(std::stoul(dmas[1]), 25u);
        EXPECT_LE(std::stoul(dmas[1]), 50u) << "25 patterns, each a DMA write and perhaps a read";
      }
      EXPECT_EQ(printed_.warnings, "");
    });
  }
}

// The diagnostic's returns carry it as their user data with its tag: a
// return whose user data lacks the tag is refused and freed, its data
// written nowhere.
TEST_F(C14DiagDmaTest, AReturnWhoseUserDataLacksTheTagIsRefused) {
  withVi([&] {
    uint32_t notADiagnostic[64];
    // One recognizable value throughout serves two ends: the words do not carry the tag, and a
    // write into the array would lower the count checked at the end.
    std::fill(std::begin(notADiagnostic), std::end(notADiagnostic), 0x5A5A5A5Au);
    uint8_t msg[16];
    memCmd(msg, C14CmdCode::RDMEMC, kCmpTestArea, 16, 0, false);
    // A real 16-byte read, so that the model produces the return that reaches cbReadDisp with the
    // wrong user data.
    ASSERT_EQ(vi_->cmdSendGuts(msg, sizeof msg, C14DiagDma::cbReadDisp, notADiagnostic, nullptr, 0, 0, nullptr), 0);
    for (int round = 0; round < 100000 && printed_.errors.empty(); ++round) {
      vi_->respCall();
      C14Sys::poll();
    }
    EXPECT_NE(printed_.errors.find("%Error: Bad vi userdata\n"), std::string::npos) << printed_.errors;
    EXPECT_EQ(std::count(std::begin(notADiagnostic), std::end(notADiagnostic), 0x5A5A5A5Au), 64);
  });
}

TEST_F(C14DiagDmaTest, ADmaOneByteTooLongIsAPatternError) {
  withVi([&] {
    C14Rand random(1);
    // With a pattern count of 0, start() runs no random patterns, so the single error must come
    // from the onePattern call below.
    C14DiagDma test(vi_, kCmpTestArea, 0, 0, &random);
    test.start();
    hw::c14::c14_dma_overrun(model_, 1);
    test.onePattern(test.line(), true, 0, 64, 8, 32, false);
    EXPECT_EQ(test.errors(), 1u);
    EXPECT_NE(printed_.warnings.find("%Warning: Error in DiagDma pattern\n"), std::string::npos);
    for (const char* label : {"    WroteMem   = ", "    WroteCache = ", "    WroteDMA   = ", "    Expected   = ",
                              "    ReadCache  = ", "    *ERRs*     = "})
      EXPECT_NE(printed_.out.find(label), std::string::npos) << label;
    EXPECT_EQ(printed_.out.find("    ReadDma    = "), std::string::npos) << "no DMA read in this pattern";
    // Eight words agree and the ninth, at bytes 32 to 35, differs in its top byte alone, as fits
    // an overrun of one byte.
    EXPECT_NE(printed_.out.find(
                  "    *ERRs*     =  00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 40000000"),
              std::string::npos)
        << printed_.out;
    // The overrun was used up by the pattern before, so this one, with a DMA read as well, leaves
    // the error count at 1.
    test.onePattern(test.line(), true, 0, 64, 8, 32, true);
    EXPECT_EQ(test.errors(), 1u) << "once only";
  });
}

}  // namespace
}  // namespace duza::test
