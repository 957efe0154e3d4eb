// The shared blocks' boot objects on the slice's model, each driven over
// its base as its chip will drive it: a buffer handler (the TTE's TCB
// handler, its free-buffer stack in DLE memory), a cache (the TTE's) and a
// performance-counter block (the DLE's). The model keeps these registers as
// plain words: a test presets what the hardware presents and reads back
// what the set-up wrote.
#include <gtest/gtest.h>

#include <string>

#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "duza/system/testing/c14vi_fixture.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/boot/c14boot_blocks.h"
#include "ose/ose.h"

namespace duza::test {
namespace {

constexpr Address kTbh = 0x3F44100000;  // the TTE's TCB buffer handler
constexpr Address kCac = 0x3F44300000;  // the TTE's cache
constexpr Address kPcn = 0x20340A0000;  // the DLE's performance counters
constexpr Address kDleMemory = Address(0x20) << 32;
constexpr Address kStack = kDleMemory + 0x80000;
constexpr uint32_t kSentinel = 0xA5A5A5A5;

class BlockOnModel : public ViOnModel {
 protected:
  void SetUp() override {
    duza::C14Boot::s_debug = 9;
    C14Cfg::c14 = C14Cfg();
  }

  uint8_t* at(Address address) {
    if ((address >> 32) == 0x20 && address - kDleMemory < dleBytes_)
      return hw::c14::c14_dle_memory(model_) + (address - kDleMemory);
    return hw::c14::c14_register(model_, address, 4);
  }
  uint32_t word(Address address) { return ose::get32(at(address), 0); }
  void setWord(Address address, uint32_t value) { ose::put32(at(address), 0, value); }

  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

using C14BootBh = BlockOnModel;

// What the handler presents in `R_BhLCfg`: a revision, WatchSet and Scale.
uint32_t bhCfg(uint32_t scale) { return 3u << 11 | scale << 4 | 1u << 2; }
constexpr uint32_t kAllocOnly = 1u << 8;
constexpr uint32_t kEnable = 1u;

TEST_F(C14BootBh, BootWritesLimitsCountersAndStackWithTheHandlerDisabledThenEnablesIt) {
  keys_ = "bhAllocOnly \"1\"\n";
  runGranting([&] {
    setWord(kTbh, bhCfg(2));
    for (uint32_t e = 0; e <= 248; ++e) setWord(kTbh + 0xc0000 + 4 * e, 0x00000777);
    setWord(kTbh + 0xa0000 + 4 * 248, kSentinel);
    for (uint32_t p = 0; p < 4; ++p) setWord(kTbh + 0x4fff0 + 4 * p, 0x1234);
    C14CfgBm cfg;
    cfg.numBuffers = 65536;
    cfg.stackBase = kStack;
    setWord(kStack + 4 * cfg.numBuffers, kSentinel);
    duza::C14BootBh& bh = duza::C14Boot::c14.tte.tbh;  // the control point's, a process static
    bh.configure(kTbh, &cfg, true);
    C14Acc acc(vi_);
    bh.boot(&acc);
    ASSERT_EQ(printed_.errors, "");

    EXPECT_EQ(cfg.scale, 2u) << "the hardware's Scale is kept in the settings";
    EXPECT_EQ(word(kTbh), bhCfg(2) | kAllocOnly | kEnable) << "every other field as the handler presented it";
    EXPECT_EQ(word(kTbh + 0x4), 0x200008u) << "bits 39..16 of the stack base";
    EXPECT_EQ(word(kTbh + 0xc), 16384u) << "the grand limit in units of 2^Scale";
    for (uint32_t p = 0; p < 4; ++p) {
      EXPECT_EQ(word(kTbh + 0x2fff0 + 4 * p), 16384u) << "pool limit " << p;
      EXPECT_EQ(word(kTbh + 0x4fff0 + 4 * p), 0u) << "pool use " << p;
    }
    for (uint32_t e = 0; e < 248; ++e) {
      ASSERT_EQ(word(kTbh + 0xa0000 + 4 * e), 49u << 16 | 82u) << "class " << e << ": Priv 198 and Total 330 >> 2";
      ASSERT_EQ(word(kTbh + 0xc0000 + 4 * e), 0u) << "class use " << e;
    }
    EXPECT_EQ(word(kTbh + 0xa0000 + 4 * 248), kSentinel) << "classes above 247 are not the set-up's";
    EXPECT_EQ(word(kTbh + 0xc0000 + 4 * 248), 0x777u);
    EXPECT_EQ(word(kStack + 4 * 65535), 65535u);
    EXPECT_EQ(word(kStack + 4 * cfg.numBuffers), kSentinel) << "the stack ends at its last buffer";

    const std::string& out = printed_.out;
    for (const char* line :
         {"  Booting Bm@3f44100000\n", "     * NumBuffers     = 65536\n", "     * Stack Base     = 0x2000080000\n",
          "     * Scale          = 2\n", "     * SharedRatio    = 0.250000\n", "     * OverSubscRatio = 2.000000\n",
          "     * Private Bufs = 49152\n", "     * Shared Bufs  = 32768 (allowing for oversubscription)\n",
          "     * Num Classes  = 248\n", "     * Guaranteed Min(each) = 198\n", "     * Absolute Max(each)   = 330\n"})
      EXPECT_TRUE(has(out, line)) << line << out;
  });
}

TEST_F(C14BootBh, TheStackHoldsEveryBufferFromTheFirstValueInItsIncrements) {
  struct Case {
    uint32_t buffers, first, increment;
  };
  // Below, at and beyond the staging buffer's 1024 entries: 2500 go out as
  // 1024, 1024 and 452.
  const Case cases[] = {{2500, 1, 2}, {1024, 0, 1}, {1025, 0x100, 4}, {1, 7, 3}};
  runGranting([&] {
    C14Acc acc(vi_);
    for (const Case& c : cases) {
      setWord(kTbh, bhCfg(0));
      for (uint32_t i = 0; i <= c.buffers; ++i) setWord(kStack + 4 * i, kSentinel);
      C14CfgBm cfg;
      cfg.numBuffers = c.buffers;
      cfg.stackBase = kStack;
      cfg.firstBuffer = c.first;
      cfg.bufferIncrement = c.increment;
      duza::C14BootBh bh;
      bh.configure(kTbh, &cfg, true);
      bh.boot(&acc);
      ASSERT_EQ(printed_.errors, "") << c.buffers;
      for (uint32_t i = 0; i < c.buffers; ++i)
        ASSERT_EQ(word(kStack + 4 * i), c.first + i * c.increment) << c.buffers << " buffers, entry " << i;
      EXPECT_EQ(word(kStack + 4 * c.buffers), kSentinel) << c.buffers;
    }
  });
}

TEST_F(C14BootBh, AnUnconfiguredHandlerOrACountOffTheScaleStopsBeforeAnyWrite) {
  struct Case {
    Address base;
    uint32_t buffers, scale;
    const char* error;  // "" when the boot goes through
  };
  const Case cases[] = {
      {kTbh, 1000, 3, ""},
      {kTbh, 1001, 3, "%Error: NumBuffers is not an even power of 2 of the scale!\n"},
      {kTbh, 1002, 1, ""},
      {kTbh, 1002, 2, "%Error: NumBuffers is not an even power of 2 of the scale!\n"},
      {0, 1000, 3, "%Error: configure() never called\n"},
  };
  runGranting([&] {
    C14Acc acc(vi_);
    for (const Case& c : cases) {
      printed_.errors.clear();
      setWord(kTbh, bhCfg(c.scale));
      setWord(kTbh + 0x4, 0);
      C14CfgBm cfg;
      cfg.numBuffers = c.buffers;
      cfg.stackBase = kStack;
      duza::C14BootBh bh;
      bh.configure(c.base, &cfg, true);
      bh.boot(&acc);
      if (*c.error == 0) {
        EXPECT_EQ(printed_.errors, "") << c.buffers;
        EXPECT_EQ(word(kTbh), bhCfg(c.scale) | kEnable) << c.buffers;
        continue;
      }
      EXPECT_TRUE(has(printed_.errors, c.error)) << c.buffers << ": " << printed_.errors;
      EXPECT_EQ(word(kTbh), bhCfg(c.scale)) << c.buffers << ": the handler is left as it was";
      EXPECT_EQ(word(kTbh + 0x4), 0u) << c.buffers << ": no stack pointer written";
    }
  });
}

TEST_F(C14BootBh, TheStackPointerIsBits39To16OfTheStackBase) {
  const std::pair<Address, uint32_t> cases[] = {
      {0x1234000000, 0x123400}, {kStack, 0x200008}, {0xFFFFFF0000, 0xFFFFFF}, {0x123456789A, 0x123456}};
  runGranting([&] {
    C14Acc acc(vi_);
    for (const auto& [base, pointer] : cases) {
      setWord(kTbh, bhCfg(0));
      C14CfgBm cfg;
      cfg.stackBase = base;  // no buffers: nothing is written there
      duza::C14BootBh bh;
      bh.configure(kTbh, &cfg, true);
      bh.boot(&acc);
      ASSERT_EQ(printed_.errors, "");
      EXPECT_EQ(word(kTbh + 0x4), pointer) << std::hex << base;
    }
  });
}

TEST_F(C14BootBh, ALiteHandlerGetsOneLimitWordOfTheWholeCount) {
  runGranting([&] {
    setWord(kTbh, bhCfg(3));
    setWord(kTbh + 0xa0000 + 4, kSentinel);
    C14CfgBm cfg;
    cfg.numBuffers = 1000;
    cfg.stackBase = kStack;
    duza::C14BootBh bh;
    bh.configure(kTbh, &cfg, false);
    C14Acc acc(vi_);
    bh.boot(&acc);
    ASSERT_EQ(printed_.errors, "");
    EXPECT_EQ(word(kTbh + 0xa0000), 125u << 16 | 125u);
    EXPECT_EQ(word(kTbh + 0xa0000 + 4), 0u) << "the other classes zeroed, none given a limit";
    EXPECT_TRUE(has(printed_.out, "  Booting Bmlite@3f44100000\n")) << printed_.out;
    EXPECT_FALSE(has(printed_.out, "Guaranteed Min")) << printed_.out;
  });
}

TEST_F(C14BootBh, ZeroingThePoolCountersOfAnEnabledHandlerIsRefused) {
  runGranting([&] {
    C14Acc acc(vi_);
    setWord(kTbh, bhCfg(0) | kEnable);
    setWord(kTbh + 0x4fff0, 9);
    C14Bh(kTbh, &acc).zeroUseCounts();
    EXPECT_TRUE(has(printed_.errors, "%Error: BM can not be enabled when zeroing the class counters"))
        << printed_.errors;
    EXPECT_EQ(word(kTbh + 0x4fff0), 9u);
    printed_.errors.clear();
    setWord(kTbh, bhCfg(0));
    C14Bh(kTbh, &acc).zeroUseCounts();
    EXPECT_EQ(printed_.errors, "");
    EXPECT_EQ(word(kTbh + 0x4fff0), 0u);
  });
}

TEST_F(C14BootBh, ASubscribersUseIsItsFourClassesInUseCounts) {
  runGranting([&] {
    for (uint32_t e = 11; e <= 16; ++e) setWord(kTbh + 0xc0000 + 4 * e, 0xFF000000u | e);
    setWord(kTbh + 0x8, 0xABCD0007);
    duza::C14BootBh bh;
    C14CfgBm cfg;
    bh.configure(kTbh, &cfg, true);
    C14Acc acc(vi_);
    EXPECT_EQ(bh.readSubscrUse(&acc, 3), 12u + 13u + 14u + 15u) << "entries 12 to 15, bits 31..24 ignored";
    EXPECT_EQ(bh.readSubscrUse(&acc, 2), 11u) << "entries 8 to 11";
    EXPECT_EQ(bh.allocFailCnt(&acc), 7u) << "FailCnt is bits 15..0";
  });
}

TEST_F(C14BootBh, TheEpilogWarnsOfAnUnderflowAlwaysAndOfALeakWhenAsked) {
  struct Case {
    uint32_t use;
    bool checkLeaks;
    const char* warning;  // "" for none
  };
  // The limit is 25 << Scale 2: 100 buffers.
  const Case cases[] = {
      {0, true, ""},
      {5, true, "%Warning: TTE (3f44100000):  Potential buffer leak:  5 are allocated (out of 100)\n"},
      {5, false, ""},
      {100, false, ""},
      {101, false, "%Warning: TTE (3f44100000):  Potential buffer underflow:  101 are allocated (out of 100)\n"},
      {101, true, "%Warning: TTE (3f44100000):  Potential buffer underflow:  101 are allocated (out of 100)\n"},
  };
  runGranting([&] {
    setWord(kTbh, bhCfg(2) | kEnable);
    setWord(kTbh + 0xc, 25);
    setWord(kTbh + 0x1c, 0x123);
    duza::C14BootBh bh;
    C14CfgBm cfg;
    bh.configure(kTbh, &cfg, true);
    C14Acc acc(vi_);
    for (const Case& c : cases) {
      printed_.warnings.clear();
      printed_.out.clear();
      setWord(kTbh + 0x18, 0xFF000000u | c.use);
      EXPECT_EQ(bh.epilog(&acc, c.checkLeaks), c.use);
      if (*c.warning == 0)
        EXPECT_EQ(printed_.warnings, "") << c.use << " " << c.checkLeaks;
      else
        EXPECT_TRUE(has(printed_.warnings, c.warning)) << c.use << " " << c.checkLeaks << ": " << printed_.warnings;
    }
    EXPECT_TRUE(has(printed_.out, "     * R_BhLGrandLimit =\t100 (0x00000064)\n")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, "     * R_BhLPeakUse =   \t291 (0x00000123)\n")) << printed_.out;
  });
}

TEST(C14BootBlocks, TheChipOfABlockIsItsBaseHighNibbleOrTheCmpInPciSpace) {
  const std::pair<Address, C14ChipNum> cases[] = {
      {0x0080000000, C14ChipNum::CMP},  {0x00D0F00000, C14ChipNum::CMP}, {0x00FFFFFFFF, C14ChipNum::CMP},
      {0x2035000000, C14ChipNum::DLE},  {0x3F44100000, C14ChipNum::TTE}, {0x4000300000, C14ChipNum::SMM},
      {0x5000000000, C14ChipNum::SMM2}, {0x6F00F00000, C14ChipNum::SRP}, {0x0010000000, C14ChipNum::DUZA}};
  for (const auto& [base, chip] : cases) EXPECT_EQ(c14BlockChip(base), chip) << std::hex << base;
}

using C14BootCac = BlockOnModel;

constexpr uint32_t kRevB = 1u << 11;
constexpr uint32_t kFlushCache = 1u << 3;
// What a cache presents besides its revision: a line size, associativity.
constexpr uint32_t kCacFields = 0x20u << 12 | 0x10u << 4;

// The first and last words of the four arrays, and the words around them.
const Address kCacArrayWords[] = {0x1000, 0x10fc, 0x1100, 0x11fc, 0x2000, 0x3ffc, 0x6000, 0x77fc};

TEST_F(C14BootCac, RevisionBKeepsItsArraysRevisionAZeroesThemBeforeTheEnable) {
  runGranting([&] {
    C14Acc acc(vi_);
    for (const bool revB : {true, false}) {
      setWord(kCac, kCacFields | (revB ? kRevB : 0) | 1);
      for (Address offset : kCacArrayWords) setWord(kCac + offset, kSentinel);
      setWord(kCac + 0xffc, kSentinel);
      setWord(kCac + 0x7800, kSentinel);
      duza::C14BootCac cac;
      cac.boot(kCac, &acc);
      EXPECT_EQ(printed_.errors, "");
      EXPECT_EQ(cac.revB(), revB);
      EXPECT_EQ(word(kCac), kCacFields | (revB ? kRevB : 0) | 1) << "enabled, the other fields as read";
      for (Address offset : kCacArrayWords)
        EXPECT_EQ(word(kCac + offset), revB ? kSentinel : 0u) << revB << std::hex << " at " << offset;
      EXPECT_EQ(word(kCac + 0xffc), kSentinel) << "below the arrays";
      EXPECT_EQ(word(kCac + 0x7800), kSentinel) << "above the arrays";
    }
    EXPECT_TRUE(has(printed_.out, "  Booting Cac @0x3f44300000\n")) << printed_.out;
  });
}

TEST_F(C14BootCac, AFlushSetsFlushCacheOnAnEnabledRevisionBCacheOnly) {
  struct Case {
    uint32_t cfg;
    bool flushed;
    uint32_t after;
  };
  const Case cases[] = {
      {kCacFields | kRevB | 1, true, kCacFields | kRevB | kFlushCache | 1},
      {kCacFields | kRevB, true, kCacFields | kRevB},  // disabled: nothing to flush
      {kCacFields | 1, false, kCacFields | 1},         // revision A is not flushed
  };
  runGranting([&] {
    C14Acc acc(vi_);
    for (const Case& c : cases) {
      setWord(kCac, c.cfg);
      duza::C14BootCac cac;
      cac.boot(kCac, &acc);
      setWord(kCac, c.cfg);  // as the boot found it
      EXPECT_EQ(cac.flush(&acc, false), c.flushed) << std::hex << c.cfg;
      EXPECT_EQ(word(kCac), c.after) << std::hex << c.cfg;
    }
  });
}

using C14BootPcn = BlockOnModel;

TEST_F(C14BootPcn, ABlockOfRevisionZeroIsSkippedAndNeverWritten) {
  runGranting([&] {
    setWord(kPcn + 0x10000, kSentinel);
    duza::C14BootPcn pcn;
    pcn.configure(kPcn);
    C14Acc acc(vi_);
    pcn.boot(&acc);
    EXPECT_EQ(printed_.errors, "");
    EXPECT_FALSE(pcn.exists());
    pcn.perfStart(&acc);
    pcn.perfStop(&acc);
    EXPECT_EQ(word(kPcn), 0u);
    EXPECT_EQ(word(kPcn + 0x4), 0u) << "no time slice";
    EXPECT_EQ(word(kPcn + 0x10000), kSentinel) << "counters not cleared";

    duza::C14BootPcn unconfigured;
    unconfigured.boot(&acc);
    EXPECT_TRUE(has(printed_.errors, "%Error: configure() never called\n")) << printed_.errors;
  });
}

TEST_F(C14BootPcn, AFoundBlockIsClearedGivenItsSliceAndStartedAndStoppedWhateverItHeld) {
  runGranting([&] {
    setWord(kPcn, 0xF03);  // revision 3, Busy, Run, Stop and Start all set
    setWord(kPcn + 0x10000, kSentinel);
    setWord(kPcn + 0x107fc, kSentinel);
    setWord(kPcn + 0x10800, kSentinel);
    duza::C14BootPcn pcn;
    pcn.configure(kPcn);
    C14Acc acc(vi_);
    pcn.boot(&acc);
    EXPECT_EQ(printed_.errors, "");
    EXPECT_TRUE(pcn.exists());
    EXPECT_EQ(word(kPcn + 0x4), 0x200u);
    EXPECT_EQ(word(kPcn + 0x10000), 0u);
    EXPECT_EQ(word(kPcn + 0x107fc), 0u) << "all 256 counters";
    EXPECT_EQ(word(kPcn + 0x10800), kSentinel) << "nothing beyond them";
    pcn.perfStart(&acc);
    EXPECT_EQ(word(kPcn), 0x101u);
    setWord(kPcn, 0xFFF);
    pcn.perfStop(&acc);
    EXPECT_EQ(word(kPcn), 0x201u);
    EXPECT_TRUE(has(printed_.out, "  Starting Pcn@20340a0000\n")) << printed_.out;
  });
}

}  // namespace
}  // namespace duza::test
