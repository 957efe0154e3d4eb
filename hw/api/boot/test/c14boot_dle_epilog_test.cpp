// The layer-7 engine's end-of-run check and capture dump on the slice's
// model: the level "dle_debug" raises it to, the subscribers' resource
// lines and ring warnings, the stuck contexts and work queues, and what a
// dump takes at each level.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "boot_on_model.h"
#include "capture_on_model.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14dump.h"
#include "hw/api/boot/c14boot.h"
#include "hw/c14/c14.h"
#include "ose/bytes.h"

namespace duza::test {
namespace {

constexpr uint64_t kMemSubscr = 0x2034001000;
constexpr uint64_t kGetObjRings = 0x2034030000;
constexpr uint64_t kBusyPpCntxs = 0x203401F010;
constexpr uint64_t kBusyScanCntxs = 0x203401F00C;
constexpr uint64_t kWorkQueFlags = 0x203401F100;
constexpr uint64_t kParsFeat2 = 0x203413F004;
constexpr uint64_t kDleCapture = 0x2034020000;
constexpr uint32_t kValid = 1u << 31;
constexpr uint32_t kFullRing = 1u << 24 | 1u << 20;  // a payload limit, full

class C14DleEpilog : public BootOnModel {
 protected:
  static duza::C14BootDle& dle() { return duza::C14Boot::c14.dle; }
  // Subscriber `s`'s memory entry: valid, at 256 KB units `base256k`.
  void subscriber(uint32_t s, bool valid, uint32_t base256k = 0) {
    setReg(kMemSubscr + 8 * s, (valid ? kValid : 0) | base256k << 18);
  }
  void ring(uint32_t s, uint32_t word) { setReg(kGetObjRings + 4 * s, word); }

  std::optional<appmgr::Profile> platform_;  // a capture unit's platform process
};

TEST_F(C14DleEpilog, DleDebugRaisesTheLevelForTheEpilogOnly) {
  struct Case {
    int32_t level;
    const char* dleDebug;
    const char* banner;
  };
  const Case cases[] = {{1, "3", " Epilog DLE (debug=3)\n"},
                        {5, "3", " Epilog DLE (debug=5)\n"},
                        {0, nullptr, " Epilog DLE (debug=1)\n"}};
  for (const Case& c : cases) {
    keys_ = c.dleDebug != nullptr ? std::string("dle_debug \"") + c.dleDebug + "\"\n" : "";
    runGranting([&] {
      C14Acc acc(vi_);
      C14Boot::s_debug = c.level;
      dle().epilog(&acc);
      EXPECT_TRUE(has(printed_.out, c.banner)) << printed_.out;
      EXPECT_EQ(C14Boot::s_debug, c.level) << "put back";
      // The capture block's level-2 line shows the raised level.
      EXPECT_EQ(has(printed_.out, "C14CapCtrl does not exist."), c.level >= 2 || c.dleDebug != nullptr) << c.level;
    });
    forget();
  }
}

// At level 1 the first twelve enabled subscribers get their line, and any
// whose ring holds fewer than 18 tags; the count ends the list.
TEST_F(C14DleEpilog, TheSubscribersLinesAndTheirRingsWarnings) {
  runGranting([&] {
    for (uint32_t s = 1; s <= 20; ++s) {
      subscriber(s, true, s);
      ring(s, kFullRing);
    }
    ring(13, 1u << 24 | 17u << 10);  // the thirteenth: 17 tags
    ring(14, 1u << 24);              // enabled, its ring empty
    subscriber(30, false);
    ring(30, 1u << 24);  // disabled, its ring enabled with no tag left
    subscriber(31, false);
    ring(31, 2u << 24 | 5u << 10);
    C14Acc acc(vi_);
    C14Boot::s_debug = 1;
    dle().epilog(&acc);
    const std::string& out = printed_.out;
    EXPECT_EQ(count(out, ": val=1, as0Base=0x"), 14u) << "twelve, the thirteenth's 17 tags, the fourteenth's 0\n"
                                                      << out;
    EXPECT_TRUE(has(
        out,
        "\ts0d: val=1, as0Base=0x00340000, range=256kB,\tas1=+0x0kB, as2=+0x0kB, as3=+0x0kB, GOR tags=17, gorEna=1\n"))
        << out;
    EXPECT_FALSE(has(out, "\ts0f: val=1")) << out;
    EXPECT_TRUE(has(out, "\tFound 20 enabled subscribers.\n")) << out;
    EXPECT_LT(out.find("\ts0e: val=1"), out.find("\tFound 20 enabled subscribers.\n"));
    const std::string& warnings = printed_.warnings;
    EXPECT_TRUE(has(warnings, "%Warning: Enabled subscriber s0e is out of GOR buffers.\n")) << warnings;
    EXPECT_TRUE(has(warnings, "%Warning: Disabled subscriber s1e has an enabled GOR ring with 0 leftover tags.\n"))
        << warnings;
    EXPECT_TRUE(has(warnings, "%Warning: Disabled subscriber s1f has an enabled GOR ring with 5 leftover tags.\n"))
        << warnings;
    EXPECT_EQ(count(warnings, " subscriber "), 3u) << warnings;
    EXPECT_EQ(printed_.errors, "");
  });
}

TEST_F(C14DleEpilog, BusyContextsAndWorkQueuesAreWarnedOf) {
  struct Case {
    const char* name;
    uint32_t feat2, busyPp, busyScan;
    uint32_t queueWord, queueMask;
    size_t ppWarnings, scanWarnings;
    const char* queueWarning;
  };
  const Case cases[] = {
      {"the boot's contexts 4 to 15, no stream cache", 0, 0xFFF0, 0, 0, 0, 0, 0, nullptr},
      {"context 0 busy", 0, 0xFFF1, 0, 0, 0, 3, 0, nullptr},
      {"with stream caches every busy context counts", 1, 0x0010, 0, 0, 0, 3, 0, nullptr},
      {"a scan context", 0, 0, 0x2, 0, 0, 0, 1, nullptr},
      {"work-queue word 5, bit 3", 0, 0, 0, 5, 0x8, 0, 0,
       "%Warning: Some of subscrs [95..80] have sessionIds stuck on work queues (nonEmpty mask=0x8, haveBufs "
       "mask=0x0\n"},
  };
  for (const Case& c : cases) {
    runGranting([&] {
      setReg(kParsFeat2, c.feat2);
      setReg(kBusyPpCntxs, c.busyPp);
      setReg(kBusyScanCntxs, c.busyScan);
      if (c.queueMask != 0) setReg(kWorkQueFlags + 4 * c.queueWord, c.queueMask);
      C14Acc acc(vi_);
      dle().epilog(&acc);
      const std::string& warnings = printed_.warnings;
      EXPECT_EQ(has(warnings, "%Warning: r_DleScBusyPpCntxs.busyMask = "), c.ppWarnings != 0) << c.name << warnings;
      EXPECT_EQ(has(warnings, "%Warning: disabContextMask = "), c.ppWarnings != 0) << c.name;
      EXPECT_EQ(has(warnings, "%Warning: Stuck ppContexts in R_DleScBusyPpCntxs:\n\t"), c.ppWarnings != 0) << c.name;
      EXPECT_EQ(has(warnings, "%Warning: Stuck scanContexts in R_DleScBusyScanCntxs:\n\t"), c.scanWarnings != 0)
          << c.name;
      EXPECT_EQ(has(warnings, "have sessionIds stuck on work queues"), c.queueWarning != nullptr) << c.name;
      if (c.queueWarning != nullptr) {
        EXPECT_TRUE(has(warnings, c.queueWarning)) << warnings;
      }
      EXPECT_TRUE(has(printed_.out, "  R_DleScFreezeCtrl: ")) << printed_.out;
    });
    forget();
  }
}

// A dump takes each valid subscriber's memory; at level 0 (every bit but
// the whole memory's) the capture buffer as well, at level 4 the whole
// memory instead, the buffer within it once.
TEST_F(C14DleEpilog, TheCaptureDumpTakesTheSubscribersMemoryAndTheBufferOrTheWholeMemory) {
  constexpr uint32_t kBufferAt = 0x100000, kBufferBytes = 1 << 20;
  struct Case {
    uint32_t level;
    size_t buffers, elsewheres;  // copies of a word in the capture buffer, in no subscriber's memory
  };
  const Case cases[] = {{0, 1, 0}, {4, 1, 1}};
  for (const Case& c : cases) {
    runGranting([&] {
      presentCapture(model_, platform_, root_, kDleCapture, 2, kCaptureTickNs);
      dle().dleRam.emplace("DleRam", Address(0x2040000000), Address(2) << 20);
      subscriber(2, true, 1);  // 256 KB at 256 KB
      C14Acc acc(vi_);
      dle().cap.boot(&acc, 0x2040000000 + kBufferAt, kBufferBytes);
      const std::string inSubscriber("\x5B\x5B\x02\x02", 4), elsewhere("\x0E\x0E\x0E\x0E", 4),
          inBuffer("\xCA\xCA\xCA\xCA", 4);
      std::memcpy(hw::c14::c14_dle_memory(model_) + 0x40000 + 64, inSubscriber.data(), 4);
      std::memcpy(hw::c14::c14_dle_memory(model_) + 0xC0000, elsewhere.data(), 4);
      // Above the model's own megabyte of DLE memory: paged.
      ASSERT_TRUE(hw::c14::c14_write_paged_memory(model_, hw::c14::kDleRam + kBufferAt + 128, inBuffer.data(), 4));
      DumpSink sink;
      {
        C14DumpReadVi reader(vi_, &sink, c.level);
        dle().captureDump(&acc, &reader);
        reader.close();
      }
      EXPECT_TRUE(has(sink.text, inSubscriber)) << c.level;
      EXPECT_EQ(count(sink.text, inBuffer), c.buffers) << c.level;
      EXPECT_EQ(count(sink.text, elsewhere), c.elsewheres) << c.level;
      EXPECT_TRUE(has(printed_.out, "  Dumping: Subscriber s02 addresss range: 0x2040040000..0x204007ffff\n"))
          << printed_.out;
      EXPECT_EQ(printed_.errors, "");
    });
    forget();
  }
}
}  // namespace
}  // namespace duza::test
