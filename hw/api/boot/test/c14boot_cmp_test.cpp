// The command processor's boot object beside the VI provider on the slice's
// model: the final phase's configuration bit, the closing of a subscriber's
// VIs around its scrub, and the epilog's error and VI-table reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "duza/system/testing/c14viprov_fixture.h"
#include "duza/system/c14cfg.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14sys.h"

namespace duza::test {
namespace {

class C14BootCmp : public ProviderWorld {
 protected:
  static constexpr ose::PROCESS kOwner = 0x4711;
  static constexpr Address kCmpCfg = 0xD0000000;

  void SetUp() override {
    C14Cfg::c14 = C14Cfg();
    C14Boot::s_debug = 2;
  }
  void TearDown() override { C14Boot::s_debug = 0; }

  static uint32_t open(Subscr subscriber) {
    C14ViRecord* record = nullptr;
    uint32_t bytes = 0;
    C14ViProv::viNew(kOwner, 0, C14ChipNum::DLE, subscriber, false, &record, &bytes);
    return record != nullptr ? record->vinum : 255;
  }
  uint32_t cmpCfg() { return ose::get32(hw::c14::c14_map(model_, kCmpCfg, 4), 0); }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  static size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

TEST_F(C14BootCmp, TheFinalPhaseSetsTteUsageEventsInTheWordReadAndAnAbsentChipIsLeftAlone) {
  inC14m([&] {
    C14Acc acc(C14ViProv::s_provVip);
    duza::C14BootCmp cmp;
    ose::put32(hw::c14::c14_map(model_, kCmpCfg, 4), 0, 0xFFFFF305);
    cmp.bootFinal(&acc);
    EXPECT_EQ(cmpCfg(), 0xFFFFFB05u) << "bit 11 set, every other bit as read";
    EXPECT_TRUE(has(printed_.out, " Booting Cmp Final\n")) << printed_.out;

    printed_.out.clear();
    ose::put32(hw::c14::c14_map(model_, kCmpCfg, 4), 0, 0x305);
    C14Cfg::c14.cmp.present = 0;
    cmp.bootFinal(&acc);
    EXPECT_EQ(cmpCfg(), 0x305u);
    EXPECT_TRUE(has(printed_.out, "  Chip is null\n")) << printed_.out;
  });
}

TEST_F(C14BootCmp, TheLocationOfItsMemoryIsOnDleAndTheDleAndSrpAreTold) {
  inC14m([&] {
    C14Acc acc(C14ViProv::s_provVip);
    duza::C14BootCmp& cmp = C14Boot::c14.cmp;
    uint8_t* rev = hw::c14::c14_map(model_, uint32_t(C14BootC14::kCmpRev), 4);
    struct Case {
      uint32_t rev;
      bool present;
      bool onDle;
    };
    const Case cases[] = {
        {0xF0000081, true, false},
        {0xF0040081, true, true},
        {0x00040000, true, true},
        {0xF0040081, false, false},
    };
    for (const Case& c : cases) {
      ose::put32(rev, 0, c.rev);
      C14Cfg::c14.cmp.present = c.present;
      C14Boot::c14.dle.m_hasCmp = !c.onDle;
      C14Boot::c14.srp.hasCmp = c.onDle;
      cmp.checkLocation(&acc);
      EXPECT_EQ(cmp.onDle, c.onDle) << std::hex << c.rev << " " << c.present;
      EXPECT_EQ(C14Boot::c14.dle.m_hasCmp, c.onDle) << std::hex << c.rev;
      EXPECT_EQ(C14Boot::c14.srp.hasCmp, !c.onDle) << std::hex << c.rev;
    }
    EXPECT_FALSE(acc.setDirect(false)) << "the accessor's mode restored";
  });
}

TEST_F(C14BootCmp, TheScrubShutsTheSubscribersVisPointsItsEventsAtTheFirstAndClosesThemAtTheEnd) {
  inC14m([&] {
    const uint32_t a = open(7);
    const uint32_t b = open(7);
    const uint32_t other = open(3);
    ASSERT_NE(a, 255u);
    ASSERT_NE(b, 255u);
    ASSERT_NE(other, 255u);
    const uint32_t first = std::min(a, b);
    uint8_t* group = hw::c14::c14_map(model_, uint32_t(C14ViProv::eventAddr(C14ChipNum::DUZA, 7, 0)), 2048);
    duza::C14BootCmp cmp;

    cmp.scrubIsolate(nullptr, 7);
    EXPECT_NE(cmpViWord(a, 0) & hw::c14::kCmpViShutdown, 0u);
    EXPECT_NE(cmpViWord(b, 0) & hw::c14::kCmpViShutdown, 0u);
    EXPECT_EQ(cmpViWord(other, 0) & hw::c14::kCmpViShutdown, 0u) << "another subscriber's VI";
    for (uint32_t k = 0; k < 128; ++k) ASSERT_EQ(ose::get32(group, 16 * k), first) << k;
    const std::string& out = printed_.out;
    EXPECT_TRUE(has(out, " Scrub Isolate Cmp s07\n")) << out;
    EXPECT_TRUE(has(out, sform("vi%03x shutdown\n", a))) << out;
    EXPECT_TRUE(has(out, sform("vi%03x shutdown\n", b))) << out;
    EXPECT_EQ(count(out, " receive & drop traffic for all subscr events\n"), 1u) << out;
    EXPECT_TRUE(has(out, sform("vi%03x receive & drop traffic for all subscr events\n", first))) << out;

    printed_.out.clear();
    cmp.scrubDone(nullptr, 7);
    EXPECT_FALSE(C14ViProv::valid(a));
    EXPECT_FALSE(C14ViProv::valid(b));
    EXPECT_TRUE(C14ViProv::valid(other));
    EXPECT_EQ(cmpViWord(a, 0) & hw::c14::kCmpViValid, 0u) << "cleared in the CMP";
    EXPECT_TRUE(has(printed_.out, " Scrub Done Cmp s07\n")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, sform("vi%03x close\n", b))) << printed_.out;
    EXPECT_FALSE(has(printed_.out, sform("vi%03x close\n", other))) << printed_.out;
    EXPECT_EQ(printed_.errors, "");
  });
}

TEST_F(C14BootCmp, TheEpilogWarnsOfCmpErrorsFieldByFieldAndCountsTheOpenVis) {
  inC14m([&] {
    const uint32_t busy = open(7);
    const uint32_t quiet = open(3);
    ASSERT_NE(busy, 255u);
    ASSERT_NE(quiet, 255u);
    ose::put32(cmpVi(busy), 4, 2);  // two commands in flight
    uint32_t valid = 0;
    for (uint32_t v = 0; v < 256; ++v) valid += (cmpViWord(v, 0) & hw::c14::kCmpViValid) != 0;
    C14Acc acc(C14ViProv::s_provVip);
    duza::C14BootCmp cmp;

    cmp.epilog(&acc);
    EXPECT_EQ(printed_.warnings, "") << "no CMP error";
    const std::string& out = printed_.out;
    EXPECT_TRUE(has(out, " Epilog Cmp\n")) << out;
    EXPECT_TRUE(has(out, "  Epilog CmpVit\n")) << out;
    EXPECT_TRUE(has(out, sform("vi%03x  InFlightCnt=2\n", busy))) << out;
    EXPECT_EQ(count(out, "InFlightCnt="), 1u) << out;
    EXPECT_TRUE(has(out, sform("Vis Open       = %u\n", valid))) << out;

    hw::c14::c14_set_cmp_error(model_, 0x00000500);  // ViInvErr, CinCmdErr
    cmp.epilog(&acc);
    EXPECT_TRUE(has(printed_.warnings,
                    "%Warning: CmpErrors detected.  CmpError=\n\tAnyErr=500\n\tRtnBitsErr=0\n\tMacLoopErr=0\n\t"
                    "UserErr=0\n\tBufErr=0\n\tFlightInvErr=0\n\tViInvErr=1\n\tCinLengthErr=0\n\tCinCmdErr=1\n\t"))
        << printed_.warnings;

    printed_.out.clear();
    printed_.warnings.clear();
    C14Cfg::c14.cmp.present = 0;
    cmp.epilog(&acc);
    EXPECT_EQ(printed_.warnings, "") << "an absent CMP reads nothing";
    EXPECT_TRUE(has(printed_.out, "  Chip is null\n")) << printed_.out;
    EXPECT_FALSE(has(printed_.out, "Vis Open")) << printed_.out;
  });
}

}  // namespace
}  // namespace duza::test
