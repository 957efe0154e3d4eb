// The buffer manager's resource model: group and class limits, the gMin
// admission check, the validation of a group's share, the class index.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14mgr_bm.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m/c14mgr_rosterlayer.h"
#include "duza/system/c14m/testing/c14m_world.h"

namespace duza::c14m {
namespace {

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

}  // namespace
}  // namespace duza::c14m
