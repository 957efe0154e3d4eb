// The shared blocks' boot objects on the slice's model, each driven over
// its base as its chip will drive it: a buffer handler (the TTE's TCB
// handler, its free-buffer stack in DLE memory), a cache (the TTE's) and a
// performance-counter block (the DLE's). The model keeps these registers as
// plain words: a test presets what the hardware presents and reads back
// what the set-up wrote.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "capture_on_model.h"
#include "duza/system/testing/c14vi_fixture.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/boot/c14boot_blocks.h"
#include "ose/ose.h"

namespace duza::test {
namespace {

// Bits 39..36 of these addresses pick the chip: 3 in 0x3F44100000 is the TTE, 2 in 0x20340A0000
// the DLE. The boot objects get a base through `configure` or `boot` and reach the registers at
// fixed offsets from it, so the tests below read the same registers back as base plus offset.
constexpr Address kTbh = 0x3F44100000;  // the TTE's TCB buffer handler
constexpr Address kCac = 0x3F44300000;  // the TTE's cache
constexpr Address kPcn = 0x20340A0000;  // the DLE's performance counters
constexpr Address kDleMemory = Address(0x20) << 32;
// The stack starts 512 KB into the DLE memory. The largest one here, 65536 entries of 4 bytes,
// takes 0x40000 bytes, and the sentinel after it lies at 0x20000C0000; `dleBytes_` has to reach
// past that word, or `at` would look for it among the registers.
constexpr Address kStack = kDleMemory + 0x80000;
constexpr Address kSmmMemory = Address(0x50) << 32;
// Put into words that a set-up must leave alone, or must overwrite. It differs from the zeros,
// limits and buffer numbers expected below, so one comparison tells an untouched word from a
// written one.
constexpr uint32_t kSentinel = 0xA5A5A5A5;

// Gives the block tests word access to the model by chip address, so that an expectation reads the
// model directly and not through the `C14Acc` whose traffic is under test. The aliases and derived
// fixtures below take the names of the classes they test and hide them in this namespace, which is
// why the tests write `duza::C14BootBh` and the like in full.
class BlockOnModel : public ViOnModel {
 protected:
  // The debug level and the configuration are process statics, so what one test sets, such as
  // `capEna`, would otherwise reach the next. The level also has to be set before a boot, since
  // several tests look for the boot's printed lines.
  void SetUp() override {
    duza::C14Boot::s_debug = 9;
    C14Cfg::c14 = C14Cfg();
  }

  // Turns a chip address into a pointer into the model. The returned bytes are in the chip's
  // order, so they go through `get32` and `put32` and are not read as a host integer.
  uint8_t* at(Address address) {
    // The DLE's memory and its registers share the prefix 0x20, so the memory's size is what
    // separates them. `kStack` is at offset 0x80000 and falls in the memory; the counter block
    // `kPcn` is at offset 0x340A0000, far beyond it, and goes to the registers. The prefix is
    // compared first, which keeps the subtraction from wrapping for lower addresses.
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

// Follows one full set-up of 65536 buffers at Scale 2. A quarter is shared: 49152 private buffers
// over 248 classes give 198 each, and the 16384 shared ones, doubled for oversubscription to
// 32768, add 132, so the maximum is 330. The registers count in units of 4 buffers and round down:
// 198 becomes 49 and 330 becomes 82.
TEST_F(C14BootBh, BootWritesLimitsCountersAndStackWithTheHandlerDisabledThenEnablesIt) {
  keys_ = "bhAllocOnly \"1\"\n";
  runGranting([&] {
    setWord(kTbh, bhCfg(2));
    // The use counts start out not zero, including entry 248, one past the last class. The set-up
    // has to clear 0 to 247 and leave 248 at 0x777, so a loop that runs one class too far shows
    // up.
    for (uint32_t e = 0; e <= 248; ++e) setWord(kTbh + 0xc0000 + 4 * e, 0x00000777);
    setWord(kTbh + 0xa0000 + 4 * 248, kSentinel);
    for (uint32_t p = 0; p < 4; ++p) setWord(kTbh + 0x4fff0 + 4 * p, 0x1234);
    C14CfgBm cfg;
    cfg.numBuffers = 65536;
    cfg.stackBase = kStack;
    // The word just after the last stack entry, index 65536, catches a fill that writes one entry
    // too many.
    setWord(kStack + 4 * cfg.numBuffers, kSentinel);
    duza::C14BootBh& bh = duza::C14Boot::c14.tte.tbh;  // the control point's, a process static
    // The handler works on `cfg` through this pointer and writes the Scale it reads from the
    // hardware back into it, so `cfg` has to outlive the `boot` call.
    bh.configure(kTbh, &cfg, true);
    C14Acc acc(vi_);
    bh.boot(&acc);
    ASSERT_EQ(printed_.errors, "");

    EXPECT_EQ(cfg.scale, 2u) << "the hardware's Scale is kept in the settings";
    // `boot` has to change single bits of the word it read: with Scale 2 the handler presents
    // 0x1824, and bits 8 and 0 are added to give 0x1925. A word built from the settings alone
    // would lose the revision and bit 2.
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
    // With the default first value and increment, entry i holds i, so the last of the 65536
    // entries is 65535.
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

// Checks the stack's contents where the staging buffer fills, just overflows and is partly used.
// Entry i is first + i * increment across the piece boundaries: with 1025 buffers from 0x100 in
// steps of 4, entry 1024 is the single word of the second piece and holds 0x1100.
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
      // Scale 0 makes one buffer the unit, so odd counts such as 1025 and 1 pass the check of the
      // count against the scale.
      setWord(kTbh, bhCfg(0));
      // Fills one entry more than the stack has. The entries inside must all be replaced, and the
      // extra one must still hold the sentinel afterwards.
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

// Both refusals come before the first register write, so a failed boot leaves the handler disabled
// and without a stack pointer. The count must be a multiple of 2^Scale: 1000 is 125 units of 8,
// while 1001 leaves 1 over; 1002 divides by 2 but leaves 2 over at Scale 2.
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
      // The scale comes from the register and not from the settings, so each row presents its own
      // before the boot.
      setWord(kTbh, bhCfg(c.scale));
      // Cleared for each row, because an earlier row that booted has left 0x200008 here, which
      // would look like a write by a row that is refused.
      setWord(kTbh + 0x4, 0);
      C14CfgBm cfg;
      cfg.numBuffers = c.buffers;
      cfg.stackBase = kStack;
      duza::C14BootBh bh;
      bh.configure(c.base, &cfg, true);
      bh.boot(&acc);
      if (*c.error == 0) {
        EXPECT_EQ(printed_.errors, "") << c.buffers;
        // Without the "bhAllocOnly" key the boot adds the enable bit alone, unlike the first test.
        EXPECT_EQ(word(kTbh), bhCfg(c.scale) | kEnable) << c.buffers;
        continue;
      }
      EXPECT_TRUE(has(printed_.errors, c.error)) << c.buffers << ": " << printed_.errors;
      EXPECT_EQ(word(kTbh), bhCfg(c.scale)) << c.buffers << ": the handler is left as it was";
      EXPECT_EQ(word(kTbh + 0x4), 0u) << c.buffers << ": no stack pointer written";
    }
  });
}

// The register holds the base shifted right by 16, so the low 16 bits are dropped without an
// error: 0x123456789A gives 0x123456. A stack base therefore has to be a multiple of 64 KB for the
// handler to find the stack where it was written.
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

// With the third argument of `configure` false, the classes do not share out the buffers: class 0
// gets the whole count in both halves of its word, 1000 >> 3 = 125, and the private and shared
// figures are not worked out or printed.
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

// The use counts may be cleared only while the handler is disabled. The refusal is an error and
// leaves the count at 9; the same call on a disabled handler clears it. This is why `boot` has to
// zero the counts ahead of the enable.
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

// Subscriber n owns classes 4n to 4n+3. Entries 11 to 16 hold their own number below a filled top
// byte, so a range that is off by one, or a missing mask, changes the sum: subscriber 3 must give
// 12 + 13 + 14 + 15 = 54. For subscriber 2, entry 11 is the one among its four that was preset.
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

// The use is compared with the grand limit converted back to buffers, 25 << 2 = 100. A use above
// the limit warns whatever `checkLeaks` says, a use equal to the limit is no underflow, and a leak
// is reported for a use that is not 0 when the caller asks for it.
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
      // The filled top byte has to be masked off: taken with it, a use of 0 would be far above the
      // limit and be reported as an underflow.
      setWord(kTbh + 0x18, 0xFF000000u | c.use);
      EXPECT_EQ(bh.epilog(&acc, c.checkLeaks), c.use);
      if (*c.warning == 0)
        EXPECT_EQ(printed_.warnings, "") << c.use << " " << c.checkLeaks;
      else
        EXPECT_TRUE(has(printed_.warnings, c.warning)) << c.use << " " << c.checkLeaks << ": " << printed_.warnings;
    }
    EXPECT_TRUE(has(printed_.out, "     * R_BhLGrandLimit =\t100 (0x00000064)\n")) << printed_.out;
    // The peak is printed as read, 0x123 = 291, and is not shifted by the Scale as the grand limit
    // is.
    EXPECT_TRUE(has(printed_.out, "     * R_BhLPeakUse =   \t291 (0x00000123)\n")) << printed_.out;
  });
}

// The high nibble of the 40-bit address decides, and nibble 0 needs a second step: 0x80000000 and
// the other cases above it belong to the CMP, while 0x10000000 is DUZA. The prefix 0x3F44 or
// 0x6F00 counts by its first digit alone, 3 for the TTE and 6 for the SRP.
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

// Revision A needs its four arrays cleared by the boot, and revision B must be left with what its
// arrays hold. Both are driven in one run by changing bit 11 of the presented word. The first and
// last words of each array stand for the whole, and two words outside bound the clearing: 0xffc
// just below 0x1000 and 0x7800 just above 0x77fc.
TEST_F(C14BootCac, RevisionBKeepsItsArraysRevisionAZeroesThemBeforeTheEnable) {
  runGranting([&] {
    C14Acc acc(vi_);
    for (const bool revB : {true, false}) {
      // The cache is presented already enabled, so the final comparison also shows that the boot
      // ends with the enable bit set and has kept the line size and associativity.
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

// The result tells whether the cache is of a kind that can be flushed, not whether a flush was
// started: a disabled revision B cache returns true with its word unchanged, and revision A
// returns false.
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
      // The flush must meet the row's own state and not what `boot` has left in the word; the
      // disabled row depends on this, since an enabled cache would get the flush bit.
      setWord(kCac, c.cfg);  // as the boot found it
      EXPECT_EQ(cac.flush(&acc, false), c.flushed) << std::hex << c.cfg;
      EXPECT_EQ(word(kCac), c.after) << std::hex << c.cfg;
    }
  });
}

// The model's caches are done flushing at the first read after the flush
// was asked: a wait reads the word until then, one read more than it
// found flushCache set; without a wait the flush is only asked. The TTE's
// cache is reached by memory commands, the CMP's over PCI (no command).
TEST_F(C14BootCac, AFlushWithWaitReadsUntilTheCacheHasFlushed) {
  constexpr uint32_t kEnabled = kCacFields | kRevB | 1;
  struct Case {
    Address base;
    uint32_t cfg;
    bool wait;
    uint32_t commands;  // reads and writes of R_CacCfg on the VI
    uint32_t after;
  };
  const Case cases[] = {
      {kCac, kEnabled, true, 4, kEnabled},  // read, write, read (still flushing), read (done)
      {kCac, kEnabled, false, 2, kEnabled | kFlushCache},
      {kCac, kCacFields | kRevB, true, 1, kCacFields | kRevB},  // disabled: read only
      {hw::c14::kCmpCache, kEnabled, true, 0, kEnabled},
      {hw::c14::kCmpCache, kEnabled, false, 0, kEnabled | kFlushCache},
  };
  runGranting([&] {
    C14Acc acc(vi_);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << std::hex << c.base << " " << c.cfg << " wait " << c.wait);
      setWord(c.base, c.cfg);
      duza::C14BootCac cac;
      cac.boot(c.base, &acc);
      setWord(c.base, c.cfg);
      // Sampled after the boot and the preset, so the difference holds the flush's own commands
      // and none of the boot's.
      const uint32_t before = hw::c14::c14_vi_counters(model_, kVinum).commands;
      EXPECT_TRUE(cac.flush(&acc, c.wait));
      EXPECT_EQ(hw::c14::c14_vi_counters(model_, kVinum).commands - before, c.commands);
      EXPECT_EQ(word(c.base), c.after);
    }
  });
}

using C14BootPcn = BlockOnModel;

// The revision field decides whether a block is there. The register word is left at 0, so `boot`
// finds no block, which is no error, and the later `perfStart` and `perfStop` do nothing. An
// object without `configure` is told apart from that: it is a slice error.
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

// Start and stop write a complete word and do not merge with what was read: from 0xF03 the start
// leaves 0x101, and from 0xFFF the stop leaves 0x201. Merging would carry a stale Start bit into a
// stop, or a stale Stop bit into a start.
TEST_F(C14BootPcn, AFoundBlockIsClearedGivenItsSliceAndStartedAndStoppedWhateverItHeld) {
  runGranting([&] {
    setWord(kPcn, 0xF03);  // revision 3, Busy, Run, Stop and Start all set
    setWord(kPcn + 0x10000, kSentinel);
    // The 256 counters span 0x10000 to 0x107ff, 0x800 bytes or 8 each, so the last word to be
    // cleared is at 0x107fc and the first beyond them at 0x10800.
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

// Adds a capture block with a revision and a running tick counter to the fixture. `present` has to
// come before the capture object's `boot`, which looks at the revision to decide whether a block
// exists, and before `bootCalcPeriods`, which times the ticks.
class C14BootCap : public BlockOnModel {
 protected:
  static constexpr Address kCap = kTteCapture;
  static constexpr uint64_t kMiB = 1ull << 20;

  void SetUp() override {
    BlockOnModel::SetUp();
    // The number of large memories left is a process static that each size calculation lowers;
    // without this a later test would start with what the earlier ones left and run into the
    // out-of-sections error.
    duza::C14BootCap::s_numLargeMemsLeft = 6;
  }
  void present(uint32_t rev, double periodNs, uint64_t start = 0) {
    presentCapture(model_, platform_, root_, kCap, rev, periodNs, start);
  }
  std::optional<appmgr::Profile> platform_;  // the run's, as long as its platform process runs
};

// The request is rounded down, to a power of two when asked, else to 2 MiB: 48 MiB gives 32 or 48,
// and 49 gives 48. Less than 1 MiB, or capture turned off, gives 0 without an error; 4 GB or more
// gives 0 with one, since the size is returned in 32 bits.
TEST_F(C14BootCap, TheBufferSizeIsLimitedAndRoundedOrNone) {
  struct Case {
    uint64_t requested;
    uint32_t sections;
    bool powerOfTwo;
    uint8_t capEna;
    uint32_t size;
    const char* error;
  };
  const Case cases[] = {
      {48 * kMiB, 1, true, 1, 32 * kMiB, ""},
      {48 * kMiB, 1, false, 1, 48 * kMiB, ""},
      {49 * kMiB, 1, false, 1, 48 * kMiB, ""},  // to 2 MiB
      {kMiB + 1, 1, true, 1, kMiB, ""},
      {kMiB - 1, 1, true, 1, 0, ""},
      {48 * kMiB, 1, true, 0, 0, ""},
      {4096 * kMiB, 1, true, 1, 0, "%Error: Capture trace buffer size is larger than 4GB, not supported!\n"},
      {6144 * kMiB, 1, false, 1, 0, "%Error: Capture trace buffer size is larger than 4GB, not supported!\n"},
  };
  // A flash size of 0 lifts the limit that the next test sets up, so the rows see the rounding
  // alone.
  keys_ = "capFlashSize \"0\"\n";
  runGranting([&] {
    for (const Case& c : cases) {
      printed_.errors.clear();
      duza::C14BootCap::s_numLargeMemsLeft = 6;
      C14Cfg::c14.capEna = c.capEna;
      EXPECT_EQ(duza::C14BootCap::calcTraceBufferSize(c.requested, c.sections, c.powerOfTwo), c.size)
          << c.requested << " " << c.powerOfTwo;
      // One memory is taken even when the result is 0, so the count drops from 6 to 5 in the
      // failing rows too.
      EXPECT_EQ(duza::C14BootCap::s_numLargeMemsLeft, 5u);
      EXPECT_EQ(printed_.errors.empty(), *c.error == 0) << printed_.errors;
      if (*c.error != 0) {
        EXPECT_TRUE(has(printed_.errors, c.error)) << printed_.errors;
      }
    }
    // The line comes from the first row, as the output is not cleared between rows: 0x2000000
    // bytes are its 32 MiB.
    EXPECT_TRUE(has(printed_.out, "CalcTraceBuffer: Buffers Taken=1, Buffers Left=5, CapBufferSize=0002000000 bytes\n"))
        << printed_.out;

    printed_.errors.clear();
    duza::C14BootCap::s_numLargeMemsLeft = 6;
    // Uses up all six memories without an error, so that the seventh request is the one that
    // fails.
    for (int i = 0; i < 6; ++i) duza::C14BootCap::calcTraceBufferSize(2 * kMiB, 1, true);
    EXPECT_EQ(printed_.errors, "");
    EXPECT_EQ(duza::C14BootCap::calcTraceBufferSize(2 * kMiB, 1, true), 0u);
    EXPECT_TRUE(has(printed_.errors, "%Error: Out of capture sections, bump up CAP_NUM_LARGE_MEMORIES\n"))
        << printed_.errors;
  });
}

// The flash size is in MiB: a seventh of 70 is 10 for one section. The power-of-two rounding comes
// after this limit and gives 8, and a request for two sections may take two sevenths, 20.
TEST_F(C14BootCap, AFlashSectionLimitsEachSectionToASeventhOfIt) {
  keys_ = "capFlashSize \"70\"\n";
  runGranting([&] {
    EXPECT_EQ(duza::C14BootCap::calcTraceBufferSize(48 * kMiB, 1, false), 10 * kMiB);
    EXPECT_EQ(duza::C14BootCap::calcTraceBufferSize(48 * kMiB, 1, true), 8 * kMiB);
    EXPECT_EQ(duza::C14BootCap::calcTraceBufferSize(48 * kMiB, 2, false), 20 * kMiB);
    EXPECT_EQ(printed_.errors, "");
  });
}

// A tick is 64 core clocks, so the measured period is divided by 64, snapped as `tweakFreq` does,
// and multiplied back: 640.4 / 64 is about 10.006, which snaps to 10 and gives 640. For 500 the
// clock is 7.81 ns, snaps to 7.5 and gives 480.
TEST_F(C14BootCap, TheTickPeriodSnapsToSixtyFourCoreClocksAndSurvivesTheWrap) {
  struct Case {
    double periodNs;
    uint64_t start;
    double expected;  // ns a tick after the snap
  };
  const Case cases[] = {
      {640.4, 0, 640.0},                                  // 64 x 10 ns: 100 MHz
      {500.0, 0, 480.0},                                  // 64 x 7.5 ns
      {20e6 / 0x100f, (1ull << 40) - 16, 20e6 / 0x100f},  // 0xff_ffff_fff0 to 0xfff: beyond 40 ns a clock, kept
  };
  for (const Case& c : cases) {
    runGranting([&] {
      present(2, c.periodNs, c.start);
      duza::C14BootCap cap;
      cap.configure(kCap);
      C14Acc acc(vi_);
      EXPECT_EQ(cap.ticksToUTime(1000).ns, 0.0) << "not calibrated";
      cap.bootCalcPeriods(&acc);
      ASSERT_EQ(printed_.errors, "") << c.periodNs;
      EXPECT_NEAR(cap.tickPeriod(), c.expected, c.expected * 0.01) << c.periodNs;
      if (c.periodNs == 640.4) {
        // Exact equality holds here because a snapped period is a table value times 64 and carries
        // no trace of the measurement; the other rows get a tolerance of 1 percent.
        EXPECT_EQ(cap.tickPeriod(), 640.0);
        EXPECT_EQ(cap.coreClock(), 100.0);
      }
      EXPECT_NE(cap.ticksToUTime(1000).ns, 0.0);
      // Two conversions are subtracted so that the origin of the time scale drops out and the tick
      // length alone is compared.
      EXPECT_NEAR(cap.ticksToUTime(1000).ns - cap.ticksToUTime(0).ns, 1000 * cap.tickPeriod(), 1.0);
    });
  }
}

// A period of 0 leaves the counter standing at 0x1234, which appears twice in the message as 4660.
// The error comes before a division by the difference of 0, and the tick period stays 0, the same
// as before a calibration.
TEST_F(C14BootCap, ATimeThatDoesNotMoveIsASliceError) {
  runGranting([&] {
    present(2, 0);
    setWord(kCap + 0x24, 0x1234);
    duza::C14BootCap cap;
    cap.configure(kCap);
    C14Acc acc(vi_);
    cap.bootCalcPeriods(&acc);
    EXPECT_TRUE(
        has(printed_.errors, "%Error: No significant time difference, cap broken or waitDelay too small, 4660, 4660\n"))
        << printed_.errors;
    EXPECT_EQ(cap.tickPeriod(), 0.0);
  });
}

// The post-fill amounts fit a tenth of the buffer rounded down to units of 0x20000: 16 MiB gives
// 12 units, 1572864; 2 MiB gives one unit; 1 MiB gives none. A percentage above 100 counts as 100
// and still stays one unit below the buffer's size, 0x1000000 - 0x20000 = 0xFE0000. A refused
// buffer leaves the block neither enabled nor started.
TEST_F(C14BootCap, BootProgramsTheBufferAndPostFillOnce) {
  struct Case {
    const char* keys;
    uint32_t rev;
    Address buffer;
    uint32_t size;
    uint32_t postFill;  // R_CapTracePostFill
    const char* error;  // "" when none
  };
  const Case cases[] = {
      {"", 2, 0x3001000000, 16 * kMiB, 1572864, ""},
      {"capPostFillPct \"150\"\n", 2, 0x3001000000, 16 * kMiB, 0xFE0000, ""},  // as 100
      {"", 2, 0x3000100000, kMiB, 0, ""},
      {"", 2, 0x3000100000, 2 * kMiB, 0x20000, ""},  // aligned to 1 MiB is enough from revision 2
      {"", 1, 0x3000100000, 2 * kMiB, 0, "%Error: Base address needs natural alignment 3000100000 200000\n"},
      {"", 2, 0x3000100000, 0x80000, 0, "%Error: Buffer size of 0x80000 is smaller than the minimum of 0x100000\n"},
  };
  for (const Case& c : cases) {
    keys_ = c.keys;
    runGranting([&] {
      present(c.rev, 640);
      duza::C14BootCap cap;
      cap.configure(kCap);
      C14Acc acc(vi_);
      cap.boot(&acc, c.buffer, c.size);
      if (*c.error != 0) {
        EXPECT_TRUE(has(printed_.errors, c.error)) << printed_.errors;
        EXPECT_EQ(word(kCap), 0u) << "not enabled";
        EXPECT_EQ(word(kCap + 0x20), 0u) << "not started";
        // Leaves this row's lambda, not the test, so the remaining rows still run.
        return;
      }
      ASSERT_EQ(printed_.errors, "");
      EXPECT_EQ(word(kCap + 0x4), uint32_t(c.buffer));
      // The size register takes the last offset, 0xFFFFFF for 16 MiB, while the base register
      // takes the low 32 bits of the address, 0x01000000 for 0x3001000000.
      EXPECT_EQ(word(kCap + 0x8), c.size - 1);
      EXPECT_EQ(word(kCap + 0x1c), c.postFill) << c.keys;
      EXPECT_EQ(word(kCap + 0x18), 0x0700FFFFu) << "the trace configuration's image";
      EXPECT_EQ(word(kCap), 1u) << "enabled";
      EXPECT_EQ(word(kCap + 0x20), 1u) << "started";
      EXPECT_TRUE(cap.enabled() && cap.running());
    });
  }
}

// A boot with size 0 still finds the block, calibrates it and starts it, but must not touch the
// enable, buffer, trace configuration or post-fill registers. The "testCap" key holds back the
// start and nothing else.
TEST_F(C14BootCap, ABootWithoutBufferCalibratesOnceAndStartsUnlessTestCap) {
  for (const bool testCap : {false, true}) {
    keys_ = testCap ? "testCap \"1\"\n" : "";
    runGranting([&] {
      present(2, 640);
      for (uint32_t offset : {0x0, 0x4, 0x8, 0x18, 0x1c}) setWord(kCap + offset, kSentinel);
      setWord(kCap + 0x10, 2u << 28);
      duza::C14BootCap cap;
      cap.configure(kCap);
      C14Acc acc(vi_);
      cap.boot(&acc, 0, 0);
      ASSERT_EQ(printed_.errors, "");
      for (uint32_t offset : {0x0, 0x4, 0x8, 0x18, 0x1c})
        EXPECT_EQ(word(kCap + offset), kSentinel) << std::hex << offset << ": no buffer, no register of it";
      EXPECT_TRUE(cap.exists());
      EXPECT_FALSE(cap.enabled());
      EXPECT_EQ(cap.tickPeriod(), 640.0);
      EXPECT_EQ(word(kCap + 0x20), testCap ? 0u : 1u) << testCap;

      // A clock of 1000 ns a tick would give another period if it were measured again, so the
      // unchanged 640 after the second boot shows that an existing calibration is kept.
      hw::c14::c14_set_capture_clock(model_, kCap, 1000, 0);
      cap.boot(&acc, 0, 0);
      EXPECT_EQ(cap.tickPeriod(), 640.0) << "calibrated once";
    });
  }
}

// Walks one capture object through its states by the command word at 0x20, where 1 is start, 2
// trigger and 4 stop. A trigger counts once per start and a stop once per run, so callers may
// repeat either; a new start makes both possible again.
TEST_F(C14BootCap, StartTriggerAndStopFollowTheirStates) {
  keys_ = "testCap \"1\"\n";  // booted, not started
  runGranting([&] {
    C14Acc acc(vi_);
    duza::C14BootCap absent;
    absent.configure(kCap);
    absent.boot(&acc, 0, 0);  // revision 0: no block
    absent.captureStart(&acc);
    absent.captureTrigger(&acc);
    EXPECT_FALSE(absent.exists());
    EXPECT_EQ(word(kCap + 0x20), 0u) << "a missing block is never written";
    // The state bits say FILL, but the revision in bits 31..28 is 0, so the object has to answer
    // from its own knowledge that no block exists and not from the register.
    setWord(kCap + 0x10, 2);  // FILL, revision 0
    EXPECT_EQ(absent.state(&acc), 0u) << "a missing block is idle";

    present(2, 640);
    duza::C14BootCap cap;
    cap.configure(kCap);
    cap.boot(&acc, 0, 0);
    cap.captureTrigger(&acc);
    EXPECT_TRUE(has(printed_.out, "  Cap@3f44800000 ignored trigger--must captureStart() first.\n")) << printed_.out;
    EXPECT_EQ(word(kCap + 0x20), 0u) << "not started: no trigger written";

    cap.captureStart(&acc);
    EXPECT_EQ(word(kCap + 0x20), 1u) << "started";
    setWord(kCap + 0x10, 2u << 28 | 1u << 2 | 2u);  // triggered, FILL
    cap.captureTrigger(&acc);
    EXPECT_EQ(word(kCap + 0x20), 2u);
    EXPECT_TRUE(has(printed_.out, "  Triggering Cap@3f44800000--partialR_CapState was: rev=")) << printed_.out;
    EXPECT_EQ(cap.state(&acc), 2u);
    // The model keeps the last command written, so the word is cleared by hand; a command that
    // should have been ignored would otherwise look the same as the one before it.
    setWord(kCap + 0x20, 0);
    cap.captureTrigger(&acc);
    EXPECT_EQ(word(kCap + 0x20), 0u) << "a second trigger before a new start is ignored";
    cap.captureStop(&acc);
    EXPECT_EQ(word(kCap + 0x20), 4u);
    EXPECT_FALSE(cap.running());
    setWord(kCap + 0x20, 0);
    cap.captureStop(&acc);
    EXPECT_EQ(word(kCap + 0x20), 0u) << "stopped once";
    cap.captureStart(&acc);
    cap.captureTrigger(&acc);
    EXPECT_EQ(word(kCap + 0x20), 2u) << "a new start allows a trigger again";
  });
}

// The nearest standard period wins, and a tie goes to the shorter one: 6.75 lies midway between 6
// and 7.5 and gives 6.0, and 35.0 gives 30, while 35.1 already gives 40. Periods outside the
// range, such as 50 and 4, come back unchanged.
TEST(C14BootBlocks, APeriodSnapsToTheNearestStandardClockWithinFortyToFiveNanoseconds) {
  const std::pair<double, double> cases[] = {{7.4, 7.5},   {6.75, 6.0},  {50.0, 50.0}, {4.0, 4.0},   {40.0, 40.0},
                                             {35.0, 30.0}, {35.1, 40.0}, {12.4, 12.0}, {10.1, 10.0}, {5.4, 5.0}};
  for (const auto& [period, snapped] : cases) EXPECT_EQ(duza::C14BootDmc::tweakFreq(period), snapped) << period;
}

// Sets up one memory controller with a single populated bank, whose DRAM the test places in the
// DLE's memory. The tests can then read what the controller's boot wrote with `word`, the same as
// registers.
class C14BootDmc : public BlockOnModel {
 protected:
  static constexpr Address kDmc = 0x3F44600000;   // the TTE's controller
  static constexpr Address kMemory = kDleMemory;  // where the test lets its DRAM lie
  static constexpr uint32_t kRun = 2, kInit = 1, kMemClrBusy = 1u << 30;

  void SetUp() override {
    BlockOnModel::SetUp();
    // Must match the population below it, 32 MiB in units of 32 MiB: the boot's memory check goes
    // to the last 8 KB of the configured memory, which has to exist in the model.
    dleBytes_ = 32 << 20;
    cfg_.popCfg[0] = C14CfgDmc::kPop | 1u << C14CfgDmc::kMaxAddrShift;  // 32 MiB
  }
  // The card's platform process (the processor's time base), the status
  // RUN and the core clock's timer at `periodNs` (0: none).
  void present(double corePeriodNs) {
    std::optional<appmgr::Profile>& profile = platform_;
    // Revision 0 and period 0 present no usable capture block; the call is made for the platform
    // process, whose time base the clock measurement and the waits need.
    presentCapture(model_, profile, root_, kTteCapture, 0, 0);
    // A controller already in RUN lets the boot pass its wait at once. A test of another status
    // sets this word after calling `present`, which would overwrite it.
    setWord(kDmc + 0x24, kRun);
    if (corePeriodNs != 0) hw::c14::c14_set_interval_timer(model_, kDmc + 0x34, corePeriodNs, 0);
  }

  C14CfgDmc cfg_;
  std::optional<appmgr::Profile> platform_;
};

// The timer is read at both ends of a 20 ms wait, and the period is snapped before it is turned
// into MHz: 6.7 snaps to 6.0 and gives 166.7. A timer that reads nothing stands for the DLE's
// controller at 12 ns, 83.3 MHz.
TEST_F(C14BootDmc, TheCoreClockIsMeasuredOnTheIntervalTimerAndSnapped) {
  struct Case {
    double periodNs;
    uint32_t start;
    double mhz;        // 0: a slice error
    const char* text;  // in the output or the errors
  };
  const Case cases[] = {
      {7.4, 0, 1000 / 7.5, ""},
      {6.7, 0, 1000 / 6.0, ""},
      {50, 0, 20, ""},
      {4, 0, 250, ""},
      {0, 0, 1000.0 / 12, "Note: Dmc doesn't have R_DmcIntervalTimer!  Presuming it's the Dle at 83 MHz...\n"},
      {20e6 / 512, 0xffff00, 1000 / (20e6 / 512), ""},
      {20e6 / 32, 0xfffff0, 0,
       "%Error: No significant time difference, dmc broken or waitDelay too small, 16 16777200\n"},
  };
  for (const Case& c : cases) {
    runGranting([&] {
      present(0);
      if (c.periodNs != 0) hw::c14::c14_set_interval_timer(model_, kDmc + 0x34, c.periodNs, c.start);
      duza::C14BootDmc dmc;
      dmc.configure(kDmc, kMemory, &cfg_);
      C14Acc acc(vi_);
      dmc.bootCalcClocks(&acc);
      if (c.mhz == 0) {
        EXPECT_TRUE(has(printed_.errors, c.text)) << printed_.errors;
        return;
      }
      EXPECT_EQ(printed_.errors, "") << c.periodNs;
      EXPECT_NEAR(dmc.coreClock(), c.mhz, c.mhz * 1e-6) << c.periodNs;
      EXPECT_TRUE(has(printed_.out, c.text)) << printed_.out;
    });
  }
}

TEST_F(C14BootDmc, BootProgramsTheImagesEnablesWaitsAndChecksTheMemory) {
  runGranting([&] {
    present(7.5);
    cfg_.busCfg = C14CfgDmc::kMmc | C14CfgDmc::kMemClrFunc;
    cfg_.intCfg = 0x40;
    cfg_.popCfg[1] = C14CfgDmc::kPop;
    duza::C14BootDmc dmc;
    dmc.configure(kDmc, kMemory, &cfg_);
    C14Acc acc(vi_);
    // The log covers 0x0 to 0x20, the configuration registers up to control, and leaves out the
    // status at 0x24. It is what proves the order: control has to come last, as it enables a
    // controller that must have its bus and population settings by then.
    hw::c14::c14_log_writes(model_, kDmc, 0x24);
    dmc.boot(&acc, false);
    ASSERT_EQ(printed_.errors, "");
    uint64_t writes[hw::c14::kWriteLog];
    const uint32_t count = hw::c14::c14_logged_writes(model_, writes);
    EXPECT_EQ(
        std::vector<uint64_t>(writes, writes + count),
        (std::vector<uint64_t>{kDmc + 0x4, kDmc, kDmc + 0x10, kDmc + 0x14, kDmc + 0x18, kDmc + 0x1c, kDmc + 0x20}))
        << "bus, interface, the four populations from slot 0, then control";
    // The configuration gave two of these fields; the CAS latency and the clock bit were added by
    // the boot, so the register differs from `cfg_.busCfg` as set above.
    EXPECT_EQ(word(kDmc + 0x4),
              C14CfgDmc::kMmc | C14CfgDmc::kMemClrFunc | 1u << C14CfgDmc::kCasLatShift | C14CfgDmc::kClkFreq)
        << "CAS latency 2.0 and 100 MHz";
    EXPECT_EQ(word(kDmc), 0x40u);
    EXPECT_EQ(word(kDmc + 0x10), cfg_.popCfg[0]);
    EXPECT_EQ(word(kDmc + 0x14), C14CfgDmc::kPop);
    EXPECT_EQ(word(kDmc + 0x20) & 0x3, 0x2u) << "Enable, CfgChange clear on the first try";
    // The check covers 512 bytes, 128 words, in two places: 64 bytes from the start of the memory
    // and 64 bytes into its last 8 KB. The second one reaches the top of the configured size.
    for (uint32_t i = 0; i < 128; ++i) {
      ASSERT_EQ(word(kMemory + 64 + 4 * i), 0u) << "the test leaves zeros";
      ASSERT_EQ(word(kMemory + (32 << 20) - 8192 + 64 + 4 * i), 0u);
    }
    EXPECT_TRUE(has(printed_.out, "Reached R_DmcStatus.state=RUN, memClrBusy=0 within ")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, "DMC Ram at 2000000040 seems ok.\n")) << printed_.out;

    printed_.errors.clear();
    duza::C14BootDmc unconfigured;
    unconfigured.boot(&acc, false);
    EXPECT_TRUE(has(printed_.errors, "%Error: configure() never called\n")) << printed_.errors;
  });
}

// The boot measures the clock first and holds the DIMM's limit of 84 MHz against it: 7.5 ns is 133
// MHz and stops the boot, while a controller without a timer counts as 83.333 MHz and goes on to
// the enable. The check has to come before the first image, as the registers still reading 0 show.
TEST_F(C14BootDmc, ADimmTooSlowForTheMeasuredClockStopsTheBootBeforeAnyWrite) {
  // A Micron Rev B part: no faster than 84 MHz.
  I2cSpdTable micronRevB{};
  micronRevB.table[64] = 0x2C;
  micronRevB.table[65] = 0xFF;
  micronRevB.table[89] = 'B';
  micronRevB.table[90] = '1';
  for (const double period : {7.5, 0.0}) {  // 133 MHz; none: the DLE's 83.333 MHz
    runGranting([&] {
      present(period);
      cfg_.dimm[0].spd = micronRevB;
      cfg_.busCfg = C14CfgDmc::kMemClrFunc;
      duza::C14BootDmc dmc;
      dmc.configure(kDmc, kMemory, &cfg_);
      C14Acc acc(vi_);
      dmc.boot(&acc, true);
      if (period != 0) {
        EXPECT_TRUE(has(printed_.errors, "DIMM contains a Micron Rev B part, can't run over 83MHz\n"))
            << printed_.errors;
        EXPECT_EQ(word(kDmc + 0x4), 0u) << "no image written";
        EXPECT_EQ(word(kDmc + 0x20), 0u) << "not enabled";
      } else {
        EXPECT_EQ(printed_.errors, "");
        EXPECT_NE(word(kDmc + 0x20), 0u) << "enabled";
      }
    });
  }
}

TEST_F(C14BootDmc, AControllerThatDoesNotTakeEnableIsASliceError) {
  runGranting([&] {
    present(7.5);
    // Holds the control word at 0 for its reader whatever the boot writes, so the enable bit does
    // not come back. The boot has to give up there and not go on to wait for a RUN state.
    hw::c14::c14_set_timed_word(model_, kDmc + 0x20, 0, 0, 0);
    duza::C14BootDmc dmc;
    dmc.configure(kDmc, kMemory, &cfg_);
    C14Acc acc(vi_);
    dmc.boot(&acc, true);
    EXPECT_TRUE(has(printed_.errors, "%Error: C14BootDmc::boot():  Failed to set R_DmcCtrl_Enable!\n"))
        << printed_.errors;
    EXPECT_FALSE(has(printed_.out, "Reached R_DmcStatus")) << "no wait after it";
  });
}

// Clearing a large memory may take longer than the limit, so the 100 ms count against the
// controller only while the clear-busy bit is off: 250 ms of clearing passes without a warning,
// and an idle INIT state warns. A timeout is a warning and not a slice error.
TEST_F(C14BootDmc, TheWaitForRunHasNoLimitWhileMemoryClearsAndWarnsAfterAHundredMillisecondsOtherwise) {
  struct Case {
    uint32_t before, after, forUs;
    const char* warning;
  };
  const Case cases[] = {
      {kInit | kMemClrBusy, kRun, 250000, ""},                            // 250 ms clearing, then RUN
      {kInit, kInit, 0, "%Warning: DMC didn't reach RUN state within "},  // never
      {kInit, kRun, 50000, ""},                                           // RUN within the 100 ms
  };
  for (const Case& c : cases) {
    runGranting([&] {
      present(0);
      // Has to follow `present`, which puts RUN into the same status word.
      hw::c14::c14_set_timed_word(model_, kDmc + 0x24, c.before, c.after, c.forUs);
      duza::C14BootDmc dmc;
      dmc.configure(kDmc, kMemory, &cfg_);
      C14Acc acc(vi_);
      const uint64_t start = utils::timeFromStartupInUsec();
      dmc.waitForReady(&acc);
      const uint64_t waited = utils::timeFromStartupInUsec() - start;
      if (*c.warning == 0) {
        EXPECT_EQ(printed_.warnings, "") << c.forUs;
        EXPECT_GE(waited, c.forUs) << "waited until RUN";
      } else {
        EXPECT_TRUE(has(printed_.warnings, c.warning)) << printed_.warnings;
        EXPECT_GE(waited, 100000u);
      }
    });
  }
}

// Each word is written as 0x12345678 plus the low half of its own address, then as the complement,
// so that stuck bits and mixed-up address lines both show. For the word at offset 8 of the area at
// 0x40, the pattern is 0x123456C0, and with bit 8 flipped it reads 0x123457C0.
TEST_F(C14BootDmc, TheMemoryCheckWritesThePatternItsComplementThenZerosAndReportsACorruptWord) {
  // The check goes in 4 KB pieces: a corrupt word in the only piece, in a
  // whole piece past the first, and in the part piece at the end.
  struct Case {
    uint32_t bytes;
    uint32_t corrupt;  // the corrupted word's offset in the area
  };
  const Case cases[] = {{512, 8}, {3 * 4096 + 512, 4096 + 8}, {3 * 4096 + 512, 3 * 4096 + 508}};
  const Address area = kMemory + 64;
  for (const Case& c : cases) {
    runGranting([&] {
      present(0);
      duza::C14BootDmc dmc;
      dmc.configure(kDmc, kMemory, &cfg_);
      C14Acc acc(vi_);
      EXPECT_TRUE(dmc.checkMem(&acc, area, c.bytes, false)) << c.bytes;
      EXPECT_EQ(printed_.errors, "");
      EXPECT_EQ(word(area), 0u);
      EXPECT_EQ(word(area + c.bytes - 4), 0u) << "zeros over every piece";

      const Address bad = area + c.corrupt;
      const uint32_t pattern = 0x12345678u + 0x40 + c.corrupt;
      const std::string where = std::string("Read/writes of DMC RAM at ") +
                                sform("%02x%08x", unsigned(bad >> 32), unsigned(bad)) + " appear broken.\n";
      // The model flips bit 8 on reads of this one word, so both passes see a wrong value, and
      // both must be reported: the check does not end at the first mismatch. The fault is lifted
      // after the row so that the next row's first check can pass.
      hw::c14::c14_corrupt_read(model_, bad, 0x100);
      EXPECT_FALSE(dmc.checkMem(&acc, area, c.bytes, true));
      EXPECT_EQ(printed_.errors, "") << "quiet: a plain line";
      EXPECT_TRUE(has(printed_.out, where + sform("Exp=%x Got=%x\n", pattern, pattern ^ 0x100))) << printed_.out;
      EXPECT_TRUE(has(printed_.out, where + sform("Exp=%x Got=%x\n", ~pattern, ~pattern ^ 0x100)))
          << "the complement's pass: " << printed_.out;
      EXPECT_FALSE(dmc.checkMem(&acc, area, c.bytes, false));
      EXPECT_TRUE(has(printed_.errors, "%Error: " + where)) << printed_.errors;
      hw::c14::c14_corrupt_read(model_, 0, 0);
    });
  }
}

// ECC needs both the platform and the DIMMs. When either is missing the controller still has its
// old error status cleared, but the interface register is not written at all and stays 0, not
// 0x40. When both allow it, the uncorrectable-error interrupt is turned on together with ECC.
TEST_F(C14BootDmc, ECCIsTurnedOnOnlyWhereThePlatformAndEveryDimmAllowIt) {
  struct Case {
    uint32_t board;
    uint8_t dimmsEcc;
    const char* text;
  };
  const Case cases[] = {
      {9, 1, "Turning ECC on in Dmc."},
      {9, 0, "Leaving ECC off in DMC.  The installed DIMMs do not support it.\n"},
      {2, 1, "Leaving ECC off in DMC.  This platform cannot use it.\n"},
  };
  for (const Case& c : cases) {
    keys_ = "dmcEss \"1\"\n";
    boardType_ = c.board;
    runGranting([&] {
      present(0);
      setWord(kDmc + 0x28, 0x5);
      cfg_.ecc = c.dimmsEcc;
      cfg_.intCfg = 0x40;
      duza::C14BootDmc dmc;
      dmc.configure(kDmc, kMemory, &cfg_);
      C14Acc acc(vi_);
      dmc.setupEcc(&acc);
      const bool on = c.board != 2 && c.dimmsEcc != 0;
      EXPECT_EQ(word(kDmc + 0x28), 0u) << "0xf, then 0";
      EXPECT_EQ(word(kDmc), on ? 0x40u | C14CfgDmc::kUseEcc | C14CfgDmc::kEccUncIntEn : 0u) << c.board;
      EXPECT_EQ(word(kDmc + 0x20), on ? 1u << 2 : 0u) << "EssEnable with dmcEss";
      EXPECT_TRUE(has(printed_.out, c.text)) << printed_.out;
      EXPECT_EQ(printed_.errors, "");
    });
  }
}

// The boot runs the memory diagnostic over the controller's memory, on a VI
// of its own, only when "bootDiagMem" asks; a corrupted word fails it.
TEST_F(C14BootDmc, TheBootRunsTheMemoryDiagnosticOnlyWhenAskedAndFailsOnACorruptWord) {
  struct Case {
    const char* keys;
    uint32_t corruptMask;
    const char* out;    // expected in the output, "" for nothing of the diagnostic
    const char* error;  // expected among the errors, "" for none
  };
  const Case cases[] = {
      {"", 0x11, "", ""},
      {"bootDiagMem \"1\"\n", 0, "Memory diagnostic running...\n", ""},
      {"bootDiagMem \"1\"\n", 0x11, "Memory diagnostic running...\n", "%Error: Memory diagnostic failed\n"},
  };
  const Address corrupt = kMemory + 0x10000;  // clear of the memory check's two areas
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + std::to_string(c.corruptMask));
    keys_ = c.keys;
    runGranting([&] {
      present(0);
      duza::C14BootDmc dmc;
      dmc.configure(kDmc, kMemory, &cfg_);
      C14Acc acc(vi_);
      // Counts the VIs opened and closed for the diagnostic. It has to exist before the boot, and
      // the counts must match even when the diagnostic fails, so that the failure path gives its
      // VI back.
      OwnVi own(vi_, kSubscr);
      hw::c14::c14_corrupt_read(model_, corrupt, c.corruptMask);
      dmc.bootAndClear(&acc, false);
      hw::c14::c14_corrupt_read(model_, 0, 0);
      const bool ran = *c.out != '\0';
      EXPECT_EQ(own.opened(), ran ? 1 : 0) << "chip 0, subscriber 0";
      EXPECT_EQ(own.closed(), own.opened());
      EXPECT_EQ(has(printed_.out, "Memory diagnostic running...\n"), ran) << printed_.out;
      EXPECT_EQ(has(printed_.out, "Memory diagnostic passed\n"), ran && *c.error == '\0') << printed_.out;
      if (*c.error != '\0') {
        EXPECT_TRUE(has(printed_.errors, c.error)) << printed_.errors;
        return;
      }
      EXPECT_EQ(printed_.errors, "");
      EXPECT_EQ(word(corrupt), 0u) << "cleared after the diagnostic";
    });
  }
}

// The two controllers serve one memory, so their banks have to be equal. Sizes are in units of 32
// MB: 16 gives 512 MB and 8 gives 256 MB, and the mismatch is a slice error with a result of 0 for
// the size.
TEST_F(C14BootDmc, TheSmmPairBootsControllerOneFirstAndRefusesUnequalBanks) {
  runGranting([&] {
    present(0);
    constexpr Address kDmc1 = 0x4000400000, kDmc0 = 0x4000300000;
    // `present` sets RUN for the TTE's controller alone, so both of the SMM's need their own
    // status word, or their boots would wait out the limit and warn.
    setWord(kDmc0 + 0x24, kRun);
    setWord(kDmc1 + 0x24, kRun);
    C14CfgDmc cfg0, cfg1;
    cfg0.popCfg[0] = C14CfgDmc::kPop | 16u << C14CfgDmc::kMaxAddrShift;  // 512 MB
    cfg1.popCfg[0] = C14CfgDmc::kPop | 8u << C14CfgDmc::kMaxAddrShift;   // 256 MB
    duza::C14BootDmc dmc0, dmc1;
    dmc0.configure(kDmc0, kSmmMemory, &cfg0, 2);
    dmc1.configure(kDmc1, kSmmMemory, &cfg1, 2);
    C14Acc acc(vi_);
    EXPECT_EQ(duza::C14BootDmc::bootAndClearDual(&acc, &dmc0, &dmc1), 0u);
    EXPECT_TRUE(has(printed_.errors,
                    "%Error: SMM misconfigured with different memory amounts on each bank\n"
                    "DMC0 has 512MB and DMC1 has 256MB\n"))
        << printed_.errors;
    const std::string& out = printed_.out;
    EXPECT_LT(out.find("Booting Dmc@4000400000"), out.find("Booting Dmc@4000300000")) << out;
  });
}

// The low status bits 0x1, 0x2 and 0x8 mark ECC errors, while 0x3F0000 holds other information and
// must not warn. The epilog reports and leaves the bits as they are; the clearing belongs to
// `setupEcc`. The chip's name in the output comes from the base address, nibble 3 for the TTE.
TEST_F(C14BootDmc, TheEpilogWarnsOfEccErrorsOnlyAndNamesTheChip) {
  const std::pair<uint32_t, bool> cases[] = {{0x3F0000, false}, {0, false}, {0x2, true}, {0x1, true}, {0x8, true}};
  runGranting([&] {
    duza::C14BootDmc dmc;
    dmc.configure(kDmc, kMemory, &cfg_);
    C14Acc acc(vi_);
    for (const auto& [status, warned] : cases) {
      printed_.warnings.clear();
      setWord(kDmc + 0x28, status);
      dmc.epilog(&acc);
      EXPECT_EQ(has(printed_.warnings, "%Warning: ECC errors detected (addr=0x3f44600000)\n\tR_DmcIntCfg: "), warned)
          << std::hex << status << printed_.warnings;
      EXPECT_EQ(word(kDmc + 0x28), status) << "left set";
    }
    EXPECT_TRUE(has(printed_.out, " Epilog TTE Dmc\n")) << printed_.out;
  });
}
}  // namespace
}  // namespace duza::test
