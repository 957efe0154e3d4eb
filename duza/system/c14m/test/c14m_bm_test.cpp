// The buffer manager's resource model: group and class limits, the gMin
// admission check, the validation of a group's share, the class index.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14mgr_bm.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m/c14mgr_rosterlayer.h"
#include "cairn/embmgt/signal_buffer.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/testing/c14m_world.h"
#include "duza/system/c14viprov.h"
#include "duza/system/testing/c14_double.h"
#include "hw/c14/c14.h"
#include "ose/bytes.h"

namespace duza::c14m {
namespace {

using duza::test::word_at;
using test::C14mWorld;

// A model over a roster layer of the test's, in state 5 (classes follow
// every group step).
struct Model {
  Model() {
    bm->header.rosterLayer = roster.get();
    bm->header.state = 5;
  }
  // A pool of `total` buffers in units of 2^scale, its group 0 `percent`.
  void pool(bufferManagerType type, uint32_t total, uint32_t scale, double percent) {
    bm->noRsrcTotal[type] = total;
    bm->scale[type] = scale;
    bm->percentPrivate[type] = {percent, 0.0, 0.0, 0.0};
  }
  void share(uint8_t vSwitch, uint32_t gMin, uint32_t aMax) {
    roster->subs[vSwitch].gMin = gMin;
    roster->subs[vSwitch].aMax = aMax;
  }
  std::unique_ptr<C14MgrRosterLayer> roster = std::make_unique<C14MgrRosterLayer>();
  std::unique_ptr<BmTable> bm = std::make_unique<BmTable>();
};

// A group's size, unit count, limit and image from the pool, the scale and
// the share, the product taken before the division.
TEST(BmResourceModel, GroupLimitsAreWholeUnitsOfThePool) {
  struct Case {
    const char* name;
    uint32_t pool, scale;
    double percent;
    uint32_t rsrcLimit, image;
  };
  const Case cases[] = {
      {"a third in units of four", 10000, 2, 33.3, 3328, 832},
      {"the product first", 1000, 0, 0.7, 7, 7},
      {"a unit count above 16 bits", 200000, 0, 50.0, 100000, 100000 & 0xffff},
      {"a scale of 32 gives no units", 10000, 32, 50.0, 0, 0},
      {"the scale modulo 64", 10000, 66, 50.0, 5000, 1250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    m.pool(bufferManagerType_TCPControlBlocks, c.pool, c.scale, c.percent);
    m.bm->groupLimitImage[0][0] = 0xabcd0000u;
    m.bm->poolRenormalize(bufferManagerType_TCPControlBlocks);
    EXPECT_EQ(m.bm->rsrcLimit[0][0], c.rsrcLimit);
    EXPECT_EQ(m.bm->groupLimitImage[0][0], 0xabcd0000u | c.image) << "the high half keeps its value";
  }
}

// The 33.3 percent group: size 3330, 832 units, rsrcLimit 3328.
TEST(BmResourceModel, TheScaleRoundsTheGroupDownToAWholeUnit) {
  Model m;
  m.pool(bufferManagerType_SMMPage, 10000, 2, 33.3);
  EXPECT_EQ(m.bm->c14_PoolScaled(bufferManagerType_SMMPage, 3330.9), 832u);
  m.bm->groupRenormalize(bufferManagerType_SMMPage);
  EXPECT_EQ(m.bm->rsrcLimit[1][0], 3328u);
  EXPECT_EQ(m.bm->groupLimitImage[1][0], 832u);
}

// A class's private and total limits from the group's size and the
// vSwitch's shares: the cap at the pool first, then never below private.
TEST(BmResourceModel, ClassLimitsFollowTheSharesOfTheVSwitch) {
  struct Case {
    const char* name;
    uint32_t pool, scale;
    double percent;
    uint32_t gMin, aMax;
    uint32_t minimum, maximum, image;
  };
  const Case cases[] = {
      {"private and total", 1000, 0, 100.0, 10, 50, 100, 500, 100u << 16 | 500},
      {"aMax 0 raised to private", 1000, 0, 100.0, 10, 0, 100, 100, 100u << 16 | 100},
      {"aMax 200 capped at the pool", 1000, 0, 60.0, 0, 200, 0, 1000, 1000},
      {"private above the pool is never cut", 1000, 0, 60.0, 200, 200, 1200, 1200, 1200u << 16 | 1200},
      {"units in the image, buffers in the row", 1000, 2, 100.0, 10, 50, 100, 500, 25u << 16 | 125},
      {"above 16 bits: the image cut, the row not", 200000, 0, 100.0, 40, 50, 80000, 100000,
       (80000u & 0xffff) << 16 | (100000u & 0xffff)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    m.pool(bufferManagerType_SrpTpd, c.pool, c.scale, c.percent);
    m.share(9, c.gMin, c.aMax);
    m.bm->groupRenormalize(bufferManagerType_SrpTpd);
    const BmTable::SubResourceRow& row = m.bm->subRows[3][9][0];
    EXPECT_EQ(row.minimum, c.minimum);
    EXPECT_EQ(row.maximum, c.maximum);
    EXPECT_EQ(m.bm->classLimitImage[3][9 * 4 + 0], c.image);
    EXPECT_EQ(m.bm->classLimitImage[3][8 * 4 + 0], 0u) << "another vSwitch without shares";
  }
}

// Before state 5 a group step leaves the classes alone; a reset clears the
// image, initSub recomputes it from the roster layer's shares.
TEST(BmResourceModel, ClassesFollowTheGroupsFromState5AndInitSubRecomputesThem) {
  Model m;
  m.bm->header.state = 4;
  m.bm->noRsrcTotal[0] = 1000;
  m.share(3, 10, 50);
  m.bm->groupRenormalize(bufferManagerType_TCPControlBlocks);
  EXPECT_EQ(m.bm->rsrcLimit[0][1], 500u);
  EXPECT_EQ(m.bm->classLimitImage[0][3 * 4 + 1], 0u) << "state 4: no class computed";
  m.bm->header.state = 5;
  m.bm->classRenormalizeLimits(bufferManagerType_TCPControlBlocks);
  EXPECT_EQ(m.bm->classLimitImage[0][3 * 4 + 1], 50u << 16 | 250);
  m.bm->c14_ClassResetLimit(bufferManagerType_TCPControlBlocks, 3, 1);
  EXPECT_EQ(m.bm->classLimitImage[0][3 * 4 + 1], 0u);

  C14mWorld::run({}, [&](C14mWorld&) {
    m.bm->setSubProvisioned(3, true);
    m.bm->classUse[0][3 * 4] = 77;
    m.share(3, 20, 40);
    m.bm->initSub(bufferManagerType_TCPControlBlocks, 3);
    EXPECT_FALSE(m.bm->subProvisioned[3]);
    EXPECT_EQ(m.bm->classUse[0][3 * 4], 0u);
    EXPECT_EQ(m.bm->classLimitImage[0][3 * 4 + 1], 100u << 16 | 200) << "the roster layer's current shares";
    for (const BmTable::SubResourceRow& row : m.bm->subRows[0][3]) EXPECT_EQ(row.type, 0u);
  });
}

// A new share of a group: the type's sum at most 100, never negative, only
// 0 for groups 1..3 of the template pool.
TEST(BmResourceModel, AGroupsShareIsChecked) {
  struct Case {
    bufferManagerType type;
    uint32_t group;
    double percent;
    bool valid;
  };
  const Case cases[] = {
      {bufferManagerType_SMMStream, 2, 1.0, false},    {bufferManagerType_SMMStream, 2, 0.0, true},
      {bufferManagerType_SMMStream, 2, -0.0, true},    {bufferManagerType_SMMStream, 2, -1.0, false},
      {bufferManagerType_SMMStream, 0, 50.0, true},    {bufferManagerType_SMMStream, 0, 50.5, false},
      {bufferManagerType_TCBTemplates, 1, 0.0, true},  {bufferManagerType_TCBTemplates, 1, 0.5, false},
      {bufferManagerType_TCBTemplates, 3, 0.5, false}, {bufferManagerType_TCBTemplates, 0, 100.0, true},
  };
  Model m;
  for (const Case& c : cases) {
    EXPECT_EQ(m.bm->groupCheckPercentPrivate(c.type, c.group, c.percent), c.valid)
        << BmTable::getBmTypeString(c.type) << " group " << c.group << " percent " << c.percent;
  }
  m.bm->percentPrivate[4] = {60.0, 0.0, 0.0, 0.0};
  EXPECT_TRUE(m.bm->groupCheckPercentPrivate(bufferManagerType_TCBTemplates, 0, 100.0)) << "its own share replaced";
}

TEST(BmResourceModel, TypeTextsAndDefaults) {
  const std::vector<std::string> expected = {"bufferManagerType_TCPControlBlocks", "bufferManagerType_SMMPage",
                                             "bufferManagerType_SMMStream",        "bufferManagerType_SrpTpd",
                                             "bufferManagerType_TCBTemplates",     "None"};
  for (uint32_t type = 0; type < expected.size(); ++type) EXPECT_EQ(BmTable::getBmTypeString(type), expected[type]);
  EXPECT_STREQ(BmTable::getBmTypeString(0xffffffffu), "None");

  Model m;
  for (uint32_t type = 0; type < 4; ++type) {
    EXPECT_EQ(m.bm->percentPrivate[type], (std::array<double, 4>{50.0, 50.0, 0.0, 0.0}));
  }
  EXPECT_EQ(m.bm->percentPrivate[4], (std::array<double, 4>{100.0, 0.0, 0.0, 0.0}));
  for (uint32_t type = 0; type < 5; ++type) m.bm->c14_setC14BmDefaults(bufferManagerType(type));
  EXPECT_EQ(m.bm->c14Bm[0].baseHigh, 0x3f);
  EXPECT_EQ(m.bm->c14Bm[0].baseLow, 0x44100000u);
  EXPECT_EQ(m.bm->c14Bm[0].chip, C14ChipNum::TTE);
  EXPECT_EQ(m.bm->c14Bm[2].baseLow, 0x00200000u);
  EXPECT_EQ(m.bm->c14Bm[2].chip, C14ChipNum::SMM);
  EXPECT_EQ(m.bm->c14Bm[3].baseHigh, 0x6f);
  EXPECT_EQ(m.bm->c14Bm[3].chip, C14ChipNum::SRP);
  EXPECT_FALSE(m.bm->c14Bm[4].present) << "the template pool has no handler";
  EXPECT_EQ(BmTable::classTableIndex(62, 3), 251u);
}

// A request within the allowance raises nothing; above it, the event with
// the sum, the request and the allowance, the limits still the roster
// layer's.
TEST(BmResourceModel, AGMinAboveTheAllowanceIsReportedNotStored) {
  C14mWorld::run({}, [](C14mWorld& world) {
    Model m;
    m.bm->noRsrcTotal[0] = 1000;
    m.bm->groupRenormalize(bufferManagerType_TCPControlBlocks);
    m.share(1, 30, 60);
    m.share(2, 40, 60);
    m.bm->setSubProvisioned(1, true);
    m.bm->setSubProvisioned(2, true);
    m.bm->setSubProvisioned(70, true);
    m.share(70, 90, 90);  // outside the served vSwitches: not summed
    m.share(3, 25, 50);   // not provisioned: not summed
    EXPECT_DOUBLE_EQ(m.bm->getGMinProvisionedSum(), 70.0);
    m.bm->setGMinPercent(bufferManagerType_TCPControlBlocks, 2, 0, 70.0);
    EXPECT_EQ(world.quiet_texts(), std::vector<std::string>{}) << "70 is exactly allowed: 100 - 70 + 40";
    m.bm->setGMinPercent(bufferManagerType_TCPControlBlocks, 2, 0, 71.0);
    const std::vector<std::string> texts = world.texts_until(c14m_bh_vswitch_gmin_exceeded);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0],
              "vSwitch Quorlan resource guaranteed minimum exceeds amount available for allocation, vSwitch id=2, "
              "currently allocated=70, requested=71, configuring=70");
    EXPECT_EQ(m.bm->subRows[0][2][0].minimum, 200u) << "40 percent of 500: the roster layer's gMin";
  });
}

// A sum above 100: the event with 110, 10, 0, then the slice error before
// any class is computed; the class index's two range errors.
TEST(BmResourceModel, SliceErrorsEndTheSlice) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(Model&)> body;
  };
  const std::vector<Case> cases = {
      {"gMin sum above 100", "%Error: GMinPercent exceeds 100, GMinProvisionedSum=110",
       [](Model& m) {
         m.share(1, 60, 60);
         m.share(2, 40, 60);
         m.share(5, 10, 60);
         for (uint8_t v : {1, 2, 5}) m.bm->setSubProvisioned(v, true);
         m.bm->setGMinPercent(bufferManagerType_TCPControlBlocks, 5, 0, 10.0);
       }},
      {"a vSwitch above 62, in decimal", "%Error: Bh index sub id exceeded max, sub=63",
       [](Model&) {
         oOut << oHex;
         BmTable::classTableIndex(63, 0);
       }},
      {"a group above 3", "%Error: Bh index class id exceeded max, class=10",
       [](Model&) { BmTable::classTableIndex(0, 10); }},
      {"an unknown roster-layer operation", "%Error: Roster Layer callback to bm, unknown op=5",
       [](Model& m) {
         bm_p = m.bm.get();
         BmTable::roster_RosterLayerCallback(RosterCbOperType(5), 3, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    C14mWorld::run({}, [&](C14mWorld& world) {
      c14mgr_installReportHandlers();
      auto m = std::make_shared<Model>();
      m->bm->noRsrcTotal[0] = 1000;
      m->bm->groupRenormalize(bufferManagerType_TCPControlBlocks);
      const ose::PROCESS victim = ose::test::spawn(
          "victim", 20, [m, &c] { c.body(*m); }, world.card());
      const std::vector<std::string> texts = world.texts_until(c14m_detected_error_fatal);
      ASSERT_GE(texts.size(), 2u);
      if (std::string(c.name) == "gMin sum above 100") {
        ASSERT_EQ(texts.size(), 3u);
        EXPECT_EQ(texts[0],
                  "vSwitch Quorlan resource guaranteed minimum exceeds amount available for allocation, vSwitch "
                  "id=5, currently allocated=110, requested=10, configuring=0");
        EXPECT_EQ(m->bm->classLimitImage[0][5 * 4], 0u) << "no class computed";
      }
      EXPECT_NE(texts[texts.size() - 2].find(c.text), std::string::npos) << texts[texts.size() - 2];
      EXPECT_TRUE(C14mWorld::stops(victim));
      ose::kill_proc(victim);
    });
  }
}

// ---------------------------------------------------------------------------
// The life cycle's limit writes

// A posted write as the provider VI got it: its address and data words.
struct Posted {
  Address address;
  std::vector<uint32_t> words;
  bool operator==(const Posted&) const = default;
};

std::vector<Posted> postedOf(const duza::test::C14ViDouble& vi) {
  std::vector<Posted> posted;
  for (const duza::test::C14ViDouble::Command& c : vi.commands) {
    EXPECT_EQ(word_at(c.msg, 0) >> 20 & 1, 1u) << "no answer asked for";
    Posted p{Address(word_at(c.msg, 8) & 0xFF) << 32 | word_at(c.msg, 12), {}};
    for (size_t at = 0; at + 4 <= c.dma.size(); at += 4) p.words.push_back(word_at(c.dma, at));
    posted.push_back(p);
  }
  return posted;
}

// The model with the handlers' descriptors, the provider VI a recording
// double: TCBs 1000 at scale 0 in groups 50/50, templates 4096 at scale 1.
struct Writes : Model {
  Writes() {
    saved = C14ViProv::s_provVip;
    C14ViProv::s_provVip = vi.get();
    for (uint32_t type = 0; type < 5; ++type) bm->c14_setC14BmDefaults(bufferManagerType(type));
    bm->header.state = 6;
    bm->noRsrcTotal[0] = 1000;
    bm->noRsrcTotal[4] = 4096;
    bm->scale[4] = 1;
    bm->groupRenormalize(bufferManagerType_TCPControlBlocks);
    bm->groupRenormalize(bufferManagerType_TCBTemplates);
    share(3, 10, 50);
  }
  ~Writes() { C14ViProv::s_provVip = saved; }
  Writes(const Writes&) = delete;
  Writes& operator=(const Writes&) = delete;
  std::unique_ptr<duza::test::C14ViDouble> vi = std::make_unique<duza::test::C14ViDouble>();
  C14Vi* saved = nullptr;
};

constexpr Address kTteHandler = 0x3F44100000;

// Before the writes are enabled a vSwitch's event only computes; then each
// class is one posted word at its index, the group limits one 16-byte write
// whatever the group; the template pool writes nothing and gives group 0's
// class to the template manager in templates.
TEST(BmLifeCycle, LimitsArePostedOnceEnabledAndTheTemplatePoolsGoToItsManager) {
  C14mWorld::run({}, [](C14mWorld&) {
    Writes w;
    w.bm->roster_SubCreate(bufferManagerType_TCPControlBlocks, 3);
    w.bm->c14_GroupWriteLimits(bufferManagerType_TCPControlBlocks, 0);
    EXPECT_TRUE(w.vi->commands.empty()) << "not enabled";
    EXPECT_EQ(w.bm->classLimitImage[0][3 * 4], 50u << 16 | 250) << "computed all the same";

    w.bm->limitWritesEnabled = true;
    w.bm->roster_SubModify(bufferManagerType_TCPControlBlocks, 3);
    std::vector<Posted> expected;
    for (uint32_t g = 0; g < 4; ++g)
      expected.push_back({kTteHandler + 0xa0000 + 4 * (3 * 4 + g), {w.bm->classLimitImage[0][3 * 4 + g]}});
    EXPECT_EQ(postedOf(*w.vi), expected);
    w.vi->commands.clear();

    w.bm->c14_GroupWriteLimits(bufferManagerType_TCPControlBlocks, 2);
    EXPECT_EQ(postedOf(*w.vi), (std::vector<Posted>{{kTteHandler + 0x2fff0, {500, 500, 0, 0}}}));
    w.vi->commands.clear();
    w.bm->c14_GroupWriteLimits(bufferManagerType_TCBTemplates, 0);
    w.bm->roster_SubCreate(bufferManagerType_TCBTemplates, 3);
    EXPECT_TRUE(w.vi->commands.empty()) << "the template pool has no handler";
    EXPECT_EQ(w.bm->tcbMgr->getSubGMin(3), 408u) << "409 templates, in whole units of two";
    EXPECT_EQ(w.bm->tcbMgr->getSubAMax(3), 2048u) << "groups 1..3 leave group 0's";
  });
}

// A class whose private units exceed its total after the 16-bit cut
// (65537 and 131072 buffers at scale 0: 1 and 0) raises the event in place
// of the write.
TEST(BmLifeCycle, APrivateAboveTheTotalIsAnEventNotAWrite) {
  std::vector<std::string> texts;
  C14mWorld::run({}, [&](C14mWorld& world) {
    Writes w;
    w.bm->limitWritesEnabled = true;
    w.bm->classLimitImage[0][3 * 4 + 1] = (65537u & 0xffff) << 16 | (131072u & 0xffff);
    w.bm->c14_ClassWriteLimit(bufferManagerType_TCPControlBlocks, 3, 1);
    EXPECT_TRUE(w.vi->commands.empty());
    texts = world.quiet_texts();
  });
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("BmTable::c14_ClassWriteLimit, vSwitch private exceeds total resource allocation."),
            std::string::npos)
      << texts[0];
}

// C14M on the slice's model with vSwitch 3 replayed before the up state:
// the handlers' ratios for the boot, the SMM's stream count, and at the up
// state every handler's 248 class words and four group limits as the
// images hold them, vSwitch 3's classes among them.
TEST(BmLifeCycle, TheUpStateWritesEveryHandlersLimits) {
  C14mWorld::run({}, [](C14mWorld& world) {
    world.storeVSwitch(3, 20, 50);
    // The handlers' buffers as a board's configuration gives them; the
    // TTE's boot gives its handler one a session.
    C14Cfg::c14.numSessions = 8192;
    C14Cfg::c14.smm.bm[0].numBuffers = 4096;
    C14Cfg::c14.smm.bm[1].numBuffers = 16384;
    C14Cfg::c14.srp.bm[0].numBuffers = 2048;
    world.startByLsm();
    const std::vector<std::string> booting = world.texts_until(c14m_boot_done);
    ASSERT_EQ(booting.back(), "Booting completed") << ::testing::PrintToString(booting);
    const BmTable& bm = gC14MgrData.bmTable;
    EXPECT_EQ(C14Cfg::c14.smm.smmKStreams, 4194304u);
    EXPECT_EQ(C14Cfg::c14.tte.bm.sharedRatio, 1.0f);
    EXPECT_EQ(C14Cfg::c14.srp.bm[0].overSubscRatio, 0.0f);
    EXPECT_TRUE(bm.limitWritesEnabled);
    hw::c14::C14Model* model = world.sys().model();
    for (uint32_t type = 0; type < 4; ++type) {
      SCOPED_TRACE(type);
      const BmTable::PoolDescriptor& pool = bm.c14Bm[type];
      const Address base = Address(pool.baseHigh) << 32 | pool.baseLow;
      EXPECT_GT(bm.noRsrcTotal[type], 0u);
      const uint8_t* classes = hw::c14::c14_register(model, base + 0xa0000, 992);
      const uint8_t* groups = hw::c14::c14_register(model, base + 0x2fff0, 16);
      ASSERT_NE(classes, nullptr);
      ASSERT_NE(groups, nullptr);
      for (uint32_t i = 0; i < 248; ++i) EXPECT_EQ(ose::get32(classes, 4 * i), bm.classLimitImage[type][i]) << i;
      for (uint32_t g = 0; g < 4; ++g) EXPECT_EQ(ose::get32(groups, 4 * g), bm.groupLimitImage[type][g]) << g;
      EXPECT_NE(bm.classLimitImage[type][3 * 4], 0u) << "vSwitch 3's class of group 0";
    }
    EXPECT_GT(bm.tcbMgr->getSubAMax(3), 0u);
  });
}

// The module's exit destroys its global data after the kernel ended: what
// the control point made for itself (the buffer manager's tables and
// mirrors, a vSwitch's template rows' table) must call on no kernel then.
// The child exits 2 when the control point never got there.
TEST(BmLifeCycle, TheModulesExitAfterTheKernelCallsOnNoKernel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        C14mWorld::Options options;
        options.endAsTheModule = true;
        bool made = false;
        C14mWorld::run(options, [&](C14mWorld& world) {
          world.storeVSwitch(3, 20, 50);
          C14Cfg::c14.numSessions = 8192;  // the TTE's boot: 8192 TCB buffers
          world.startByLsm();
          const std::vector<std::string> booting = world.texts_until(c14m_boot_done);
          if (booting.empty() || booting.back() != "Booting completed") return;
          const auto configured = [] { return tcbMgr_p != nullptr && tcbMgr_p->sub(3).configured != 0; };
          for (int waited = 0; waited < 500 && !configured(); ++waited) ose::delay(10);
          const BmTable& bm = gC14MgrData.bmTable;
          made = configured() && bm.classTable != nullptr && bm.bhMirrors != nullptr;
        });
        std::exit(made ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// The management tables

// A table's key fields (slot 256, type 257, group 258) as far as given.
using Fill = std::function<void(cairn::cairn_SignalBuffer&)>;
Fill keyOf(uint32_t slot, int type = -1, int group = -1) {
  return [=](cairn::cairn_SignalBuffer& b) {
    cairn::test::put_u32(b, 256, slot);
    if (type >= 0) cairn::test::put_u32(b, 257, uint32_t(type));
    if (group >= 0) cairn::test::put_u32(b, 258, uint32_t(group));
  };
}
// A group configuration row of slot 1, engine 0 with `percent`.
Fill shareOf(uint32_t type, uint32_t group, double percent) {
  return [=](cairn::cairn_SignalBuffer& b) {
    keyOf(1, int(type), int(group))(b);
    b.putTag(259);
    cairn::toSignal(percent, b);
    cairn::test::put_u32(b, 260, 0);
  };
}

// C14M booted on the slice's model with handlers of known sizes; `body`
// asks through the broker, or C14M itself as the broker passes a walk on.
void withTables(const std::function<void(C14mWorld&)>& body) {
  C14mWorld::run({}, [&](C14mWorld& world) {
    C14Cfg::c14.numSessions = 8192;  // the TTE's boot: 8192 TCB buffers
    C14Cfg::c14.smm.bm[0].numBuffers = 4096;
    C14Cfg::c14.smm.bm[1].numBuffers = 16384;
    C14Cfg::c14.srp.bm[0].numBuffers = 2048;
    world.startByLsm();
    ASSERT_EQ(world.texts_until(c14m_boot_done).back(), "Booting completed");
    body(world);
  });
}

// The group configuration's replay: the saved rows (0, 0) at 30 and (0, 1)
// at 70, and a saved group 2 of type 1 at 0.0, are taken as they were; the
// 17 groups no row configured are entered with their shares (0.0 for
// groups 2 and 3 of the handlers, 100.0 and 0.0 for the template pool's),
// the saved rows left alone.
TEST(BmTables, TheReplayTakesTheSavedGroupsAndEntersTheOthers) {
  C14mWorld::run({}, [](C14mWorld& world) {
    const std::vector<uint8_t> saved[] = {C14mWorld::row_area(shareOf(0, 0, 30.0)),
                                          C14mWorld::row_area(shareOf(0, 1, 70.0)),
                                          C14mWorld::row_area(shareOf(1, 2, 0.0))};
    for (const std::vector<uint8_t>& row : saved) world.broker().store("C14GroupResourceConfig", row);
    C14Cfg::c14.numSessions = 8192;  // the TTE's boot: 8192 TCB buffers
    world.startByLsm();
    ASSERT_EQ(world.texts_until(c14m_boot_done).back(), "Booting completed");
    const BmTable& bm = gC14MgrData.bmTable;
    EXPECT_EQ(bm.percentPrivate[0], (std::array<double, 4>{30.0, 70.0, 0.0, 0.0}));
    EXPECT_EQ(bm.percentPrivate[1], (std::array<double, 4>{50.0, 50.0, 0.0, 0.0}));
    EXPECT_EQ(bm.percentPrivate[4], (std::array<double, 4>{100.0, 0.0, 0.0, 0.0}));
    EXPECT_EQ(bm.rsrcLimit[0][1], 5734u) << "70 percent of 8192";
    const cairn::test::FakeTable& table = *world.broker().table("C14GroupResourceConfig");
    EXPECT_EQ(table.rows.size(), 20u);
    const auto held = [&](const std::vector<uint8_t>& area) {
      return std::count_if(table.rows.begin(), table.rows.end(), [&](const auto& row) { return row.second == area; });
    };
    for (const std::vector<uint8_t>& row : saved) EXPECT_EQ(held(row), 1) << "a saved row as it was";
    EXPECT_EQ(held(C14mWorld::row_area(shareOf(0, 2, 0.0))), 1) << "a handler's group 2 entered";
    EXPECT_EQ(held(C14mWorld::row_area(shareOf(4, 0, 100.0))), 1) << "the template pool's group 0 entered";
    EXPECT_EQ(held(C14mWorld::row_area(shareOf(4, 1, 0.0))), 1);
  });
}

// The walks of the system tables: the pools after a key before the own
// slot, then each type in turn, 37 after the last; the groups within each
// type, 37 after (4, 3) and for another slot.
TEST(BmTables, NextWalksThePoolsAndTheGroupsOfTheOwnSlot) {
  withTables([](C14mWorld& world) {
    const auto next = [&](const char* table, const Fill& key) {
      return cairn::test::askRow(world.c14m(),
                                 {.number = cairn::CAIRN_NEXT, .table = world.broker().table(table)->id, .fill = key});
    };
    std::vector<uint32_t> types;
    cairn::test::RowAnswer a = next("BufferManagerResourceStatistics", keyOf(0, 0));
    while (a.result == 0 && types.size() < 8) {
      EXPECT_EQ(a.u32(256), 1u);
      types.push_back(a.u32(257));
      a = next("BufferManagerResourceStatistics", keyOf(1, int(types.back())));
    }
    EXPECT_EQ(types, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(a.result, uint32_t(cairn::CAIRN_NO_ENTRY));
    const cairn::test::RowAnswer templates =
        world.ask(cairn::CAIRN_GET, "BufferManagerResourceStatistics", keyOf(1, 4));
    ASSERT_EQ(templates.result, 0u);
    EXPECT_EQ(templates.u32(259), 4096u) << "the templates provisioned";
    for (uint32_t tag : {260u, 261u, 262u, 263u, 264u}) EXPECT_EQ(templates.u32(tag), 0u) << tag;

    struct Step {
      int type, group;
      uint32_t result, nextType, nextGroup;
    };
    const Step steps[] = {{0, 1, 0, 0, 2}, {0, 3, 0, 1, 0}, {3, 3, 0, 4, 0}, {4, 3, 37, 0, 0}, {5, 0, 37, 0, 0}};
    for (const Step& st : steps) {
      SCOPED_TRACE(std::to_string(st.type) + "," + std::to_string(st.group));
      const cairn::test::RowAnswer n = next("C14GroupResourceStats", keyOf(1, st.type, st.group));
      ASSERT_EQ(n.result, st.result);
      if (st.result != 0) continue;
      EXPECT_EQ(n.u32(257), st.nextType);
      EXPECT_EQ(n.u32(258), st.nextGroup);
      EXPECT_EQ(n.u32(260), gC14MgrData.bmTable.rsrcLimit[st.nextType][st.nextGroup]);
    }
    EXPECT_EQ(next("C14GroupResourceStats", keyOf(0, 0, 0)).u32(258), 0u) << "before the own slot: (0, 0)";
    EXPECT_EQ(next("C14GroupResourceStats", keyOf(2, 0, 0)).result, uint32_t(cairn::CAIRN_NO_ENTRY))
        << "after the own slot";
    EXPECT_EQ(world.ask(cairn::CAIRN_GET, "C14GroupResourceStats", keyOf(1, 0, 4)).result,
              uint32_t(cairn::CAIRN_NO_ENTRY));
    // A get that leaves a key out, straight to the control point after one
    // that gave every key: refused as an invalid request (35).
    const auto get = [&](const char* table, const Fill& key) {
      return cairn::test::askRow(world.c14m(),
                                 {.number = cairn::CAIRN_GET, .table = world.broker().table(table)->id, .fill = key});
    };
    ASSERT_EQ(get("C14GroupResourceStats", keyOf(1, 3, 2)).result, 0u);
    EXPECT_EQ(get("C14GroupResourceStats", keyOf(1, 3)).result, uint32_t(cairn::CAIRN_INVALID_FIELD)) << "no group";
    EXPECT_EQ(get("BufferManagerResourceStatistics", keyOf(1)).result, uint32_t(cairn::CAIRN_INVALID_FIELD))
        << "no type";
  });
}

// The vSwitches' classes answer only vSwitches 0..61: 62 and 255 get 37.
TEST(BmTables, TheClassesAnswerOnlyTheServedVSwitches) {
  withTables([](C14mWorld& world) {
    const auto ask = [&](ose::SIGSELECT op, uint32_t v, const Fill& fill) {
      const cairn::test::FakeTable* t = world.broker().table("BufferManagerSubResourceStatistics");
      return cairn::test::askRow(world.c14m(), {.number = op, .table = t->id, .subRealm = v << 8, .fill = fill});
    };
    const cairn::test::RowAnswer three = ask(cairn::CAIRN_GET, 3, keyOf(1, 0, 0));
    ASSERT_EQ(three.result, 0u);
    EXPECT_EQ(three.u32(260), gC14MgrData.bmTable.subRows[0][3][0].minimum);
    EXPECT_EQ(ask(cairn::CAIRN_NEXT, 3, keyOf(1, 0, 3)).u32(257), 1u);
    for (uint32_t v : {62u, 255u}) {
      SCOPED_TRACE(v);
      EXPECT_EQ(ask(cairn::CAIRN_GET, v, keyOf(1, 0, 0)).result, uint32_t(cairn::CAIRN_NO_ENTRY));
      EXPECT_EQ(ask(cairn::CAIRN_NEXT, v, keyOf(0, 0, 0)).result, uint32_t(cairn::CAIRN_NO_ENTRY));
    }
  });
}

// The group configuration: the 20 default rows after the replay; a share
// the check refuses (the sum above 100, negative, NaN, either infinity)
// answered 35 with the field named and nothing changed; a valid one
// recomputes the type's groups and reaches the handler; groups 2 and 3,
// removals 42; a second create 38; a type or group outside the pools 37; a
// row without its keys refused.
TEST(BmTables, TheGroupSharesAreCheckedAndReachTheHandler) {
  withTables([](C14mWorld& world) {
    const BmTable& bm = gC14MgrData.bmTable;
    EXPECT_EQ(world.broker().table("C14GroupResourceConfig")->rows.size(), 20u) << "a default row per group";
    struct Case {
      const char* name;
      ose::SIGSELECT op;
      Fill fill;
      uint32_t result;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Fill noKeys = [](cairn::cairn_SignalBuffer& b) {
      b.putTag(259);
      cairn::toSignal(10.0, b);
    };
    const Fill slotOnly = [](cairn::cairn_SignalBuffer& b) {
      keyOf(1)(b);
      b.putTag(259);
      cairn::toSignal(10.0, b);
      cairn::test::put_u32(b, 260, 0);
    };
    const Case cases[] = {
        {"group 2", cairn::CAIRN_MODIFY, shareOf(0, 2, 0.0), 42},
        {"60 beside 50", cairn::CAIRN_MODIFY, shareOf(0, 0, 60.0), 35},
        {"negative", cairn::CAIRN_MODIFY, shareOf(0, 0, -5.0), 35},
        {"not a number", cairn::CAIRN_MODIFY, shareOf(0, 1, nan), 35},
        {"infinity", cairn::CAIRN_MODIFY, shareOf(0, 1, inf), 35},
        {"minus infinity", cairn::CAIRN_MODIFY, shareOf(0, 1, -inf), 35},
        {"a second create", cairn::CAIRN_CREATE, shareOf(0, 0, 10.0), 38},
        {"type 5", cairn::CAIRN_CREATE, shareOf(5, 0, 10.0), 37},
        {"group 4", cairn::CAIRN_CREATE, shareOf(0, 4, 10.0), 37},
        {"a removal", cairn::CAIRN_DELETE, keyOf(1, 0, 0), 42},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const cairn::test::RowAnswer a = world.ask(c.op, "C14GroupResourceConfig", c.fill);
      EXPECT_EQ(a.result, c.result);
      if (c.result == 35) {
        EXPECT_EQ(a.errors, std::vector<uint32_t>{3}) << "percentPrivate named";
      }
      EXPECT_EQ(bm.percentPrivate[0][0], 50.0);
      EXPECT_EQ(bm.percentPrivate[0][1], 50.0);
    }
    ASSERT_EQ(world.ask(cairn::CAIRN_MODIFY, "C14GroupResourceConfig", shareOf(0, 1, 25.0)).result, 0u);
    EXPECT_EQ(bm.rsrcLimit[0][1], 2048u) << "a quarter of 8192";
    // Without its keys, straight to the control point (past the broker's
    // own check): no row (37) or an invalid request (35), and no share taken
    // from what an earlier request left in the key fields.
    const cairn::test::FakeTable* config = world.broker().table("C14GroupResourceConfig");
    for (const Fill& fill : {noKeys, slotOnly}) {
      for (const ose::SIGSELECT op : {cairn::CAIRN_MODIFY, cairn::CAIRN_CREATE}) {
        SCOPED_TRACE(op);
        const cairn::test::RowAnswer a =
            cairn::test::askRow(world.c14m(), {.number = op, .table = config->id, .fill = fill});
        EXPECT_TRUE(a.result == cairn::CAIRN_NO_ENTRY || a.result == cairn::CAIRN_INVALID_FIELD) << a.result;
        EXPECT_EQ(bm.percentPrivate[0][1], 25.0);
      }
    }
    hw::c14::C14Model* model = world.sys().model();
    for (int waited = 0; waited < 200 && ose::get32(hw::c14::c14_register(model, kTteHandler + 0x2fff4, 4), 0) != 2048;
         ++waited)
      ose::delay(10);
    EXPECT_EQ(ose::get32(hw::c14::c14_register(model, kTteHandler + 0x2fff4, 4), 0), 2048u)
        << "group 1's limit in the handler";
  });
}

// The tick copies the handlers' use registers into the mirrors the tables
// show (cut to their fields' widths): the grand, shared, failure and peak
// counts, the groups' and vSwitch 3's class use; the template pool's from
// the template manager.
TEST(BmTables, TheTickMirrorsTheHandlersUseRegisters) {
  withTables([](C14mWorld& world) {
    hw::c14::C14Model* model = world.sys().model();
    const auto preset = [&](uint32_t offset, uint32_t value) {
      ose::put32(hw::c14::c14_register(model, kTteHandler + offset, 4), 0, value);
    };
    preset(0x18, 0x7f000123);     // grand use
    preset(0x14, 0x45);           // shared use
    preset(0x10, 0xff0010);       // shared limit: 16 units
    preset(0x08, 0x12345);        // failures: the low 16 bits
    preset(0x1c, 0x200);          // peak
    preset(0x4fff4, 0x77);        // group 1's use
    preset(0xc0000 + 4 * 12, 9);  // vSwitch 3's class of group 0
    const auto pool = [&] { return world.ask(cairn::CAIRN_GET, "BufferManagerResourceStatistics", keyOf(1, 0)); };
    for (int waited = 0; waited < 100 && pool().u32(260) != 0x123; ++waited) ose::delay(500);
    const cairn::test::RowAnswer row = pool();
    EXPECT_EQ(row.u32(260), 0x123u) << "grand use, 24 bits";
    EXPECT_EQ(row.u32(261), 16u << C14Cfg::c14.tte.bm.scale) << "shared limit in buffers";
    EXPECT_EQ(row.u32(262), 0x45u);
    EXPECT_EQ(row.u32(263), 0x2345u);
    EXPECT_EQ(row.u32(264), 0x200u);
    EXPECT_EQ(world.ask(cairn::CAIRN_GET, "C14GroupResourceStats", keyOf(1, 0, 1)).u32(261), 0x77u);
    const cairn::test::FakeTable* classes = world.broker().table("BufferManagerSubResourceStatistics");
    const cairn::test::RowAnswer three = cairn::test::askRow(
        world.c14m(), {.number = cairn::CAIRN_GET, .table = classes->id, .subRealm = 3 << 8, .fill = keyOf(1, 0, 0)});
    EXPECT_EQ(three.u32(262), 9u);
    EXPECT_EQ(world.ask(cairn::CAIRN_GET, "C14GroupResourceStats", keyOf(1, 4, 0)).u32(261), 0u)
        << "no template in use";
  });
}

}  // namespace
}  // namespace duza::c14m
