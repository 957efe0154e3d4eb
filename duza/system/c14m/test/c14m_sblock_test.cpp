// C14M's policy memory from its entry, through the broker's stand-in: the
// card's row created or replayed and the pool split by its ratio, the
// vSwitches' rows the component writes, replays and removes, and the four
// tables' requests with their refusals.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/testing/c14m_world.h"

namespace duza::c14m {
namespace {

using cairn::cairn_SignalBuffer;
using cairn::test::put_u32;
using cairn::test::RowAnswer;
using test::C14mWorld;
using Fill = std::function<void(cairn_SignalBuffer&)>;

constexpr char kConfig[] = "PolicyMemoryResourceConfig";
constexpr char kStatistics[] = "PolicyMemoryResourceStatistics";
constexpr char kSubConfig[] = "PolicyMemorySubResourceConfig";
constexpr char kSubStatistics[] = "PolicyMemorySubResourceStatistics";
// The tags: the key, then the fields in the document's order.
constexpr uint32_t kSlot = 256, kRatio = 257, kEngine = 258;
constexpr uint32_t kPagesMax = 257, kSubEngine = 258;
constexpr uint32_t kStatEngine = 257, kTotal = 258, kPrivate = 259, kShared = 260, kFree = 261, kLargest = 262;
constexpr uint32_t kAllocated = 258;

const SBlockTable& component() { return gC14MgrData.sBlockTable; }

Fill ratio_row(uint32_t slot, double ratio, uint32_t engine = 0) {
  return [=](cairn_SignalBuffer& b) {
    put_u32(b, kSlot, slot);
    b.putTag(kRatio);
    cairn::toSignal(ratio, b);
    put_u32(b, kEngine, engine);
  };
}

Fill pages_row(uint32_t slot, uint32_t pagesMax, uint32_t engine = 0) {
  return [=](cairn_SignalBuffer& b) {
    put_u32(b, kSlot, slot);
    put_u32(b, kPagesMax, pagesMax);
    put_u32(b, kSubEngine, engine);
  };
}

Fill keys(uint32_t slot, uint32_t engine) {
  return [=](cairn_SignalBuffer& b) {
    put_u32(b, kSlot, slot);
    put_u32(b, kStatEngine, engine);
  };
}
// The lowest keys, as a front end's first next carries them.
Fill first_keys() {
  return [](cairn_SignalBuffer& b) { put_u32(b, kSlot, 0); };
}

// A request of vSwitch `v` through the broker, or (direct) straight to
// C14M, as the broker passes a row of another key.
RowAnswer ask(C14mWorld& world, ose::SIGSELECT op, const char* table, const Fill& fill, uint32_t v = 0,
              bool direct = false) {
  return cairn::test::askRow(
      direct ? world.c14m() : world.broker().pid(),
      {.number = op, .table = world.broker().table(table)->id, .subRealm = v << 8, .fill = fill});
}

void boot(C14mWorld& world) {
  world.startByLsm();
  ASSERT_EQ(world.texts_until(c14m_boot_done).back(), "Booting completed");
}

// The vSwitch table's row of v as stored, or nothing.
std::vector<uint8_t> stored_sub_row(C14mWorld& world, uint8_t v) {
  for (const auto& [key, row] : world.broker().table(kSubConfig)->rows)
    if (key[0] == v) return row;
  return {};
}

// No stored card row: the replay's end creates the default {own slot, 0.0,
// own slice} and its closures follow; at state 4 every page is private.
// A stored ratio comes back with the replay and splits the pool.
TEST(PolicyMemoryTables, TheCardsRowIsCreatedOrReplayedAndSplitsThePool) {
  C14mWorld::run({}, [](C14mWorld& world) {
    world.startByLsm();
    const std::vector<std::string> texts = world.texts_until(c14m_boot_done);
    for (const char* closure : {"Dle memory resource manager", "Dle memory status",
                                "Dle vSwitch memory resource manager", "Dle vSwitch memory status"})
      EXPECT_NE(std::find(texts.begin(), texts.end(),
                          std::string("C14M sub-component initialization completed, component=") + closure),
                texts.end())
          << closure;
    const cairn::test::FakeTable* t = world.broker().table(kConfig);
    ASSERT_EQ(t->rows.size(), 1u);
    EXPECT_EQ(t->rows.begin()->second, C14mWorld::row_area(ratio_row(1, 0.0)));
    EXPECT_EQ(component().totalPages, 444u) << "111 MiB";
    EXPECT_EQ(component().totalPagesShared, 0u);
    EXPECT_EQ(component().noPagesShared, 0u);
  });
  C14mWorld::run({}, [](C14mWorld& world) {
    world.broker().store(kConfig, C14mWorld::row_area(ratio_row(1, 0.375)));
    boot(world);
    EXPECT_EQ(component().sharedRatio, 0.375);
    // 444 pages at 0.375 (166.5 shared): the private part drops its
    // fraction, the shown shared part its own.
    EXPECT_EQ(component().totalPagesPrivate, 277u);
    EXPECT_EQ(component().totalPagesShared, 167u);
    EXPECT_EQ(component().noPagesShared, 166u);
    EXPECT_EQ(component().noPagesPrivate, 278u);
    EXPECT_EQ(world.broker().table(kConfig)->rows.begin()->second, C14mWorld::row_area(ratio_row(1, 0.375)))
        << "no default row in its place";
  });
}

// The card's row: the ratio's range ends (NaN and the infinities too), a
// remove, another card's and another slice's rows, a second create; a
// refusal changes nothing. A ratio taken after state 4 only is stored.
TEST(PolicyMemoryTables, TheCardsRowIsCheckedAndKeptOnce) {
  struct Case {
    const char* name;
    ose::SIGSELECT op;
    Fill fill;
    uint32_t result;
    std::vector<uint32_t> flagged;
    double after;
    bool direct = false;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"1.0", cairn::CAIRN_MODIFY, ratio_row(1, 1.0), 0, {}, 1.0},
      {"-0.0", cairn::CAIRN_MODIFY, ratio_row(1, -0.0), 0, {}, 0.0},
      {"1.0000001", cairn::CAIRN_MODIFY, ratio_row(1, 1.0000001), 35, {1}, 0.0},
      {"-0.5", cairn::CAIRN_MODIFY, ratio_row(1, -0.5), 35, {1}, 0.0},
      {"NaN", cairn::CAIRN_MODIFY, ratio_row(1, nan), 35, {1}, 0.0},
      {"infinity", cairn::CAIRN_MODIFY, ratio_row(1, inf), 35, {1}, 0.0},
      {"a create over the default row", cairn::CAIRN_CREATE, ratio_row(1, 0.5), 0, {}, 0.5},
      {"remove", cairn::CAIRN_DELETE, ratio_row(1, 0.5), 42, {}, 0.0},
      {"the other card", cairn::CAIRN_MODIFY, ratio_row(2, 0.5), 37, {}, 0.0, true},
      {"another slice", cairn::CAIRN_MODIFY, ratio_row(1, 0.5, 1), 37, {}, 0.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    C14mWorld::run({}, [&](C14mWorld& world) {
      boot(world);
      const RowAnswer answer = ask(world, c.op, kConfig, c.fill, 0, c.direct);
      ASSERT_TRUE(answer.answered);
      EXPECT_EQ(answer.result, c.result);
      EXPECT_EQ(answer.errors, c.flagged);
      EXPECT_EQ(component().sharedRatio, c.after);
      EXPECT_EQ(component().totalPagesShared, 0u) << "the pool was split at state 4";
    });
  }
  // The default row written at the replay's end is not one accepted: the
  // first create is, a second is a duplicate.
  C14mWorld::run({}, [&](C14mWorld& world) {
    boot(world);
    EXPECT_EQ(ask(world, cairn::CAIRN_CREATE, kConfig, ratio_row(1, 0.5)).result, 0u);
    EXPECT_EQ(ask(world, cairn::CAIRN_CREATE, kConfig, ratio_row(1, 0.75)).result, 38u);
    EXPECT_EQ(component().sharedRatio, 0.5);
  });
}

// The pool's one row: a next from the lowest keys gives it, from its own keys
// nothing more; a get of another card's row 37. Its free pages follow the
// block service's pool.
TEST(PolicyMemoryTables, TheStatisticsRowIsTheSlicesOwn) {
  C14mWorld::run({}, [](C14mWorld& world) {
    boot(world);
    const RowAnswer first = ask(world, cairn::CAIRN_NEXT, kStatistics, first_keys(), 0, true);
    ASSERT_TRUE(first.answered);
    EXPECT_EQ(first.result, 0u);
    EXPECT_EQ(first.u32(kSlot), 1u);
    EXPECT_EQ(first.u32(kStatEngine), 0u);
    EXPECT_EQ(first.u32(kTotal), 444u);
    EXPECT_EQ(first.u32(kPrivate), 444u);
    EXPECT_EQ(first.u32(kShared), 0u);
    EXPECT_EQ(first.u32(kFree), 444u);
    EXPECT_EQ(first.u32(kLargest), 444u);
    EXPECT_EQ(ask(world, cairn::CAIRN_NEXT, kStatistics, keys(1, 0), 0, true).result, 37u);
    EXPECT_EQ(ask(world, cairn::CAIRN_GET, kStatistics, keys(1, 0)).result, 0u);
    EXPECT_EQ(ask(world, cairn::CAIRN_GET, kStatistics, keys(2, 0), 0, true).result, 37u);
  });
}

// A vSwitch's row from the operator: the limit taken in place of the
// derived one, kept once (38), its range ends, the slice's vSwitches
// only (70: 37), a remove that leaves the limit; the vSwitch's block
// figures: a get only for a vSwitch the roster layer created, a next for
// any.
TEST(PolicyMemoryTables, AVSwitchsRowSetsItsLimitAndItsFiguresAreShown) {
  C14mWorld::run({}, [](C14mWorld& world) {
    boot(world);
    EXPECT_EQ(ask(world, cairn::CAIRN_CREATE, kSubConfig, pages_row(1, 5), 9).result, 0u);
    EXPECT_EQ(component().pagesMax[9], 5u);
    EXPECT_EQ(component().subConfigState[9], SBlockTable::subCfgConfigured);
    EXPECT_EQ(ask(world, cairn::CAIRN_CREATE, kSubConfig, pages_row(1, 6), 9).result, 38u);
    for (const uint32_t pages : {0u, 65u}) {
      const RowAnswer refused = ask(world, cairn::CAIRN_MODIFY, kSubConfig, pages_row(1, pages), 9);
      EXPECT_EQ(refused.result, 35u) << pages;
      EXPECT_EQ(refused.errors, std::vector<uint32_t>{1}) << pages;
    }
    EXPECT_EQ(ask(world, cairn::CAIRN_MODIFY, kSubConfig, pages_row(1, 64), 9).result, 0u);
    EXPECT_EQ(component().pagesMax[9], 64u);
    EXPECT_EQ(ask(world, cairn::CAIRN_CREATE, kSubConfig, pages_row(1, 5), 70, true).result, 37u);
    EXPECT_EQ(ask(world, cairn::CAIRN_MODIFY, kSubConfig, pages_row(2, 5), 9, true).result, 37u);
    EXPECT_EQ(ask(world, cairn::CAIRN_DELETE, kSubConfig, pages_row(1, 64), 9).result, 0u);
    EXPECT_EQ(component().pagesMax[9], 64u) << "the limit stays";

    EXPECT_EQ(ask(world, cairn::CAIRN_GET, kSubStatistics, keys(1, 0), 9).result, 37u) << "not created";
    const RowAnswer next = ask(world, cairn::CAIRN_NEXT, kSubStatistics, first_keys(), 9, true);
    EXPECT_EQ(next.result, 0u);
    EXPECT_EQ(next.u32(kSlot), 1u);
    EXPECT_EQ(next.u32(kAllocated), 0u);
  });
}

// The vSwitches' rows across the start: a stored row of a vSwitch the
// roster layer creates wins over the derived limit and is not written
// again; a stored row of a vSwitch it does not create goes at state 6.
TEST(PolicyMemoryTables, TheVSwitchesRowsFollowTheRosterLayer) {
  C14mWorld::run({}, [](C14mWorld& world) {
    world.storeVSwitch(3, 30, 50);
    world.broker().store(kSubConfig, C14mWorld::row_area(pages_row(1, 10)), 3 << 8);
    world.broker().store(kSubConfig, C14mWorld::row_area(pages_row(1, 7)), 5 << 8);
    boot(world);
    EXPECT_EQ(component().pagesMax[3], 10u) << "not derived: 30 x 444 + 1 would be 64";
    EXPECT_EQ(component().subConfigState[3], SBlockTable::subCfgConfigured);
    EXPECT_EQ(stored_sub_row(world, 3), C14mWorld::row_area(pages_row(1, 10)));
    EXPECT_TRUE(stored_sub_row(world, 5).empty()) << "vSwitch 5 was not created here";
    EXPECT_EQ(component().subConfigState[5], SBlockTable::subCfgNone);
    EXPECT_EQ(component().pagesMax[5], 0u);
  });
}

}  // namespace
}  // namespace duza::c14m
