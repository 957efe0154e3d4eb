// C14M's roster layer from its entry: roster's bandwidth-resource rows of
// the slot and slice, stored before the start or sent through the broker's
// stand-in as roster's changes reach an observer, or handed to C14M
// directly as the broker routes another key's; the vSwitches' records, the
// sum of guaranteed minimums, the events and the callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/testing/c14m_world.h"
#include "hw/c14/c14.h"
#include "ose/bytes.h"

namespace duza::c14m {
namespace {

using cairn::cairn_SignalBuffer;
using cairn::test::put_u32;
using test::C14mWorld;

constexpr char kBandwidth[] = "serviceEngineBandwidthResource";
constexpr uint32_t kSlot = C14mWorld::kBandwidthSlot, kEngine = C14mWorld::kBandwidthEngine,
                   kGMin = C14mWorld::kBandwidthGMin, kAMax = C14mWorld::kBandwidthAMax;
constexpr uint32_t kAbsent = ~0u;  // a field the row leaves out

// One of roster's rows, as a request of vSwitch `v` carries it.
struct Row {
  ose::SIGSELECT op;
  uint32_t v;
  uint32_t gMin = kAbsent;
  uint32_t aMax = kAbsent;
  uint32_t slot = 1;
  uint32_t engine = 0;
};

std::function<void(cairn_SignalBuffer&)> fill(const Row& r) {
  return [r](cairn_SignalBuffer& b) {
    put_u32(b, kSlot, r.slot);
    put_u32(b, kEngine, r.engine);
    if (r.gMin != kAbsent) put_u32(b, kGMin, r.gMin);
    if (r.aMax != kAbsent) put_u32(b, kAMax, r.aMax);
  };
}

Row create(uint32_t v, uint32_t gMin, uint32_t aMax) { return {cairn::CAIRN_CREATE, v, gMin, aMax}; }
Row modify(uint32_t v, uint32_t gMin, uint32_t aMax) { return {cairn::CAIRN_MODIFY, v, gMin, aMax}; }
Row remove(uint32_t v) { return {cairn::CAIRN_DELETE, v}; }

// The row straight to C14M, as the broker passes it to an observer; its
// answer's result (~0 when none came).
uint32_t to_c14m(C14mWorld& world, const Row& r) {
  const cairn::test::RowAnswer answer =
      cairn::test::askRow(world.c14m(), {.number = r.op,
                                         .table = world.broker().table(kBandwidth)->id,
                                         .subRealm = r.v << 8,
                                         .flags = cairn::CAIRN_FLAG_OBSERVER,
                                         .fill = fill(r)});
  return answer.answered ? answer.result : ~0u;
}

// The texts of the events a row raises, the event text's source and line
// cut off. The layer answers 0 to every row it is given; the agent itself
// answers 37 to one no registration takes.
std::vector<std::string> events_of(C14mWorld& world, const Row& r, uint32_t result = 0) {
  EXPECT_EQ(to_c14m(world, r), result);
  std::vector<std::string> texts;
  for (const std::string& t : world.quiet_texts()) {
    // A vSwitch created has its template rows replayed: the agent's events.
    if (t.empty() || t.find("after replaying table TCB_Template") != std::string::npos) continue;
    texts.push_back(t.substr(0, t.find(" (c14mgr_rosterlayer.cpp(")));
  }
  return texts;
}

const C14MgrRosterLayer::SubRecord& record(uint32_t v) { return gC14MgrData.rosterLayer.subs[v]; }

// The most pages of v's policy-memory row as the broker stores it (its
// field after the key), kAbsent without the row.
uint32_t sub_row_pages(C14mWorld& world, uint8_t v) {
  for (const auto& [key, row] : world.broker().table("PolicyMemorySubResourceConfig")->rows)
    // Each field a tag, a length and its value: the slot's, then noPagesMax's.
    if (key[0] == v)
      return row.size() >= 24 && ose::get32(row.data(), 12) == 257 ? ose::get32(row.data(), 20) : kAbsent;
  return kAbsent;
}

// The callbacks seen: the registrant (0 the buffer manager's, 1 the policy
// memory's), the operation, the vSwitch and the user word.
std::vector<std::tuple<int, uint32_t, uint32_t, uint32_t>> g_calls;
void bm_callback(RosterCbOperType op, unsigned char v, unsigned int user) { g_calls.emplace_back(0, op, v, user); }
void sblock_callback(RosterCbOperType op, unsigned char v, unsigned int user) { g_calls.emplace_back(1, op, v, user); }

void boot(C14mWorld& world) {
  world.startByLsm();
  ASSERT_EQ(world.texts_until(c14m_boot_done).back(), "Booting completed");
}

std::string create_text(uint32_t v, uint32_t gMin, uint32_t aMax) {
  return "Create vSwitch id=" + std::to_string(v) + ", with guaranteed minimum percentage of " + std::to_string(gMin) +
         " and absolute maximum percentage of " + std::to_string(aMax) + ".";
}
std::string modify_text(uint32_t v, uint32_t gMin, uint32_t aMax) {
  std::string text = create_text(v, gMin, aMax);
  return text.replace(0, 6, "Modify");
}
std::string error(const std::string& why) { return "Internal application error detected - " + why; }

// Rows stored before the start come with the replay and create their
// vSwitches before the replay's end, closure 10; changes roster makes
// reach the layer as an observer's notices.
TEST(C14RosterLayer, TheReplayCreatesTheStoredVSwitchesBeforeItsClosure) {
  C14mWorld::run({}, [](C14mWorld& world) {
    world.broker().store(kBandwidth, C14mWorld::row_area(fill(create(3, 30, 50))), 3 << 8);
    world.startByLsm();
    const std::vector<std::string> texts = world.texts_until(c14m_boot_done);
    const auto created = std::find(texts.begin(), texts.end(), create_text(3, 30, 50));
    const auto closure =
        std::find(texts.begin(), texts.end(),
                  "C14M sub-component initialization completed, component=roster layer resource manager");
    ASSERT_NE(created, texts.end());
    EXPECT_LT(created, closure);
    EXPECT_TRUE(record(3).created);
    EXPECT_EQ(record(3).gMin, 30u);
    EXPECT_EQ(record(3).aMax, 50u);

    // Roster's create through the broker, as its observer is told.
    ASSERT_EQ(world.ask(cairn::CAIRN_CREATE, kBandwidth, fill(create(0, 70, 100))).answered, true);
    EXPECT_EQ(world.texts_until(c14m_rosterlayer_create_subscriber).back(), create_text(0, 70, 100));
    EXPECT_EQ(gC14MgrData.rosterLayer.getSumGMin(), 100u);
  });
}

// A sequence of rows from a booted control point: the events of the last
// one and the records after it.
TEST(C14RosterLayer, RowsChangeTheRecordsWithinTheSumOfGuaranteedMinimums) {
  struct Case {
    const char* name;
    std::vector<Row> before;
    Row last;
    std::vector<std::string> events;
    uint32_t v;  // the record looked at
    bool created;
    uint32_t gMin, aMax;
    uint32_t sum;
    uint32_t result = 0;  // the answer
  };
  const std::string gMinOver = "C14MgrRosterLayer::vSwitchCreate roster allowed create with guaranteed min > 100";
  const Case cases[] = {
      {"a sum of exactly 100", {create(1, 60, 80)}, create(2, 40, 50), {create_text(2, 40, 50)}, 2, true, 40, 50, 100},
      {"a sum of 101", {create(1, 60, 80)}, create(2, 41, 50), {error(gMinOver)}, 2, false, 0, 0, 60},
      {"the same row again", {create(1, 10, 20)}, create(1, 10, 20), {}, 1, true, 10, 20, 10},
      {"another row for a created vSwitch",
       {create(1, 10, 20)},
       create(1, 11, 20),
       {error("C14MgrRosterLayer::vSwitchCreate cairn create conflicts with stored c14m configuration.")},
       1,
       true,
       10,
       20,
       10},
      {"a modify keeping its gMin at a sum of 100",
       {create(1, 60, 80), create(2, 40, 50)},
       modify(2, 40, 90),
       {modify_text(2, 40, 90)},
       2,
       true,
       40,
       90,
       100},
      {"a modify past 100",
       {create(1, 60, 80), create(2, 40, 50)},
       modify(2, 41, 90),
       {error("C14MgrRosterLayer::vSwitchModify roster allowed modify with guaranteed min > 100")},
       2,
       true,
       40,
       50,
       100},
      {"a modify of a vSwitch not created",
       {},
       modify(2, 10, 20),
       {error("C14MgrRosterLayer::vSwitchModify, roster allowed modify yet vSwitch not created on this slice")},
       2,
       false,
       0,
       0,
       0},
      {"vSwitch 62 outside the sum",
       {create(62, 100, 100)},
       create(1, 100, 100),
       {create_text(1, 100, 100)},
       62,
       true,
       100,
       100,
       100},
      {"a remove", {create(5, 20, 30)}, remove(5), {"Remove vSwitch id=5."}, 5, false, 0, 0, 0},
      {"a remove of a vSwitch not created",
       {},
       remove(5),
       {error("C14MgrRosterLayer::vSwitchRemove, roster allowed remove yet vSwitch not created on this slice")},
       5,
       false,
       0,
       0,
       0},
      {"another slot's row, which the registration's keys keep from the layer",
       {},
       {cairn::CAIRN_CREATE, 1, 10, 20, 2},
       {},
       1,
       false,
       0,
       0,
       0,
       cairn::CAIRN_NO_ENTRY},
      {"another slice's create",
       {},
       {cairn::CAIRN_CREATE, 1, 10, 20, 1, 1},
       {error("serviceEngineBandwidthResourceTable::create_imp, key error")},
       1,
       false,
       0,
       0,
       0},
      {"another slice's modify",
       {create(1, 10, 20)},
       {cairn::CAIRN_MODIFY, 1, 30, 40, 1, 1},
       {error("serviceEngineBandwidthResourceTable::modify_imp, key error")},
       1,
       true,
       10,
       20,
       10},
      {"another slice's remove",
       {create(1, 10, 20)},
       {cairn::CAIRN_DELETE, 1, kAbsent, kAbsent, 1, 1},
       {error("serviceEngineBandwidthResourceTable::remove_imp, key error")},
       1,
       true,
       10,
       20,
       10},
      {"a create without gMin",
       {},
       create(1, kAbsent, 20),
       {error("serviceEngineBandwidthResourceTable::create_imp, a share missing or outside 1..100")},
       1,
       false,
       0,
       0,
       0},
      {"a create without aMax",
       {},
       create(1, 10, kAbsent),
       {error("serviceEngineBandwidthResourceTable::create_imp, a share missing or outside 1..100")},
       1,
       false,
       0,
       0,
       0},
      {"a modify of aMax 101",
       {create(1, 10, 20)},
       modify(1, 10, 101),
       {error("serviceEngineBandwidthResourceTable::modify_imp, a share missing or outside 1..100")},
       1,
       true,
       10,
       20,
       10},
      {"a modify of aMax alone keeps gMin",
       {create(1, 10, 20)},
       modify(1, kAbsent, 30),
       {modify_text(1, 10, 30)},
       1,
       true,
       10,
       30,
       10},
      {"the system's vSwitch 255, which the registration for every vSwitch leaves out",
       {},
       create(255, 10, 20),
       {},
       255,
       false,
       0,
       0,
       0,
       cairn::CAIRN_NO_ENTRY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    C14mWorld::run({}, [&](C14mWorld& world) {
      boot(world);
      for (const Row& r : c.before) to_c14m(world, r);
      world.quiet_texts();
      EXPECT_EQ(events_of(world, c.last, c.result), c.events);
      EXPECT_EQ(record(c.v).created, c.created);
      EXPECT_EQ(record(c.v).gMin, c.gMin);
      EXPECT_EQ(record(c.v).aMax, c.aMax);
      EXPECT_EQ(gC14MgrData.rosterLayer.getSumGMin(), c.sum);
    });
  }
}

// The callbacks run in registration order for every accepted change; a
// remove while the vSwitch's forwarding process is registered clears its
// shares at once and waits (no event, no callback).
TEST(C14RosterLayer, CallbacksFollowTheChangesInRegistrationOrder) {
  C14mWorld::run({}, [](C14mWorld& world) {
    boot(world);
    C14MgrRosterLayer& layer = gC14MgrData.rosterLayer;
    g_calls.clear();
    std::vector<void*> handles;
    for (uint32_t type = 0; type < 5; ++type) handles.push_back(layer.registerCallback(bm_callback, type));
    handles.push_back(layer.registerCallback(sblock_callback, 0));
    ASSERT_EQ(std::count(handles.begin(), handles.end(), nullptr), 0);

    ASSERT_EQ(events_of(world, create(7, 10, 20)), std::vector<std::string>{create_text(7, 10, 20)});
    using Call = std::tuple<int, uint32_t, uint32_t, uint32_t>;
    EXPECT_EQ(g_calls,
              (std::vector<Call>{{0, 0, 7, 0}, {0, 0, 7, 1}, {0, 0, 7, 2}, {0, 0, 7, 3}, {0, 0, 7, 4}, {1, 0, 7, 0}}));

    g_calls.clear();
    layer.deregisterCallback(handles[1]);
    layer.deregisterCallback(nullptr);
    events_of(world, modify(7, 10, 30));
    EXPECT_EQ(g_calls, (std::vector<Call>{{0, 2, 7, 0}, {0, 2, 7, 2}, {0, 2, 7, 3}, {0, 2, 7, 4}, {1, 2, 7, 0}}));

    g_calls.clear();
    events_of(world, create(8, 10, 20));
    gC14MgrData.rosterLayer.subs[8].fpRegistered = true;
    g_calls.clear();
    EXPECT_EQ(events_of(world, remove(8)), std::vector<std::string>{});
    EXPECT_TRUE(g_calls.empty());
    EXPECT_FALSE(record(8).created);
    EXPECT_EQ(record(8).gMin, 0u);
    EXPECT_EQ(record(8).aMax, 0u);
    EXPECT_EQ(events_of(world, create(8, 10, 20)),
              std::vector<std::string>{error("C14MgrRosterLayer::vSwitchCreate roster allowed create before clean-up "
                                             "of previous vSwitch instance.")});
    for (void* h : handles) layer.deregisterCallback(h == handles[1] ? nullptr : h);
  });
}

// The policy-memory component follows the roster layer: a created vSwitch
// gets min(64, gMin x private pages + 1), written as its row at once (the
// control point is up), and its Get-Object ring emptied with the payload
// limit (8192-byte headers: 32); a modify derives the limit again and
// rewrites the row; a delete forgets it and removes the row. The pool: the
// 111 MiB the DLE's boot leaves, 444 private pages.
TEST(C14mSBlock, TheRosterLayersChangesSetTheLimitsAndTheGetObjectRing) {
  C14mWorld::run({}, [](C14mWorld& world) {
    boot(world);
    const SBlockTable& t = gC14MgrData.sBlockTable;
    EXPECT_EQ(t.totalPagesPrivate, 444u);
    uint8_t* ring7 = hw::c14::c14_register(world.sys().model(), SBlockTable::kDleOfGetObjRings + 4 * 7, 4);
    ose::put32(ring7, 0, 0x00123456);  // a ring with objects in it
    events_of(world, create(7, 10, 20));
    EXPECT_TRUE(t.subProvisioned[7]);
    EXPECT_EQ(t.pagesMax[7], 64u) << "10 x 444 + 1, at most 64";
    EXPECT_EQ(t.subConfigState[7], SBlockTable::subCfgWritten);
    EXPECT_EQ(sub_row_pages(world, 7), 64u);
    for (int waited = 0; ose::get32(ring7, 0) != 0x20000000u && waited < 5000; waited += 5) ose::delay(5);
    EXPECT_EQ(ose::get32(ring7, 0), 0x20000000u) << "payload limit 32, the ring empty";

    events_of(world, modify(7, 20, 30));
    EXPECT_EQ(t.pagesMax[7], 64u) << "20 x 444 + 1, at most 64";
    EXPECT_EQ(t.subConfigState[7], SBlockTable::subCfgWritten);
    EXPECT_EQ(sub_row_pages(world, 7), 64u);

    events_of(world, remove(7));
    EXPECT_FALSE(t.subProvisioned[7]);
    EXPECT_EQ(t.pagesMax[7], 0u);
    EXPECT_EQ(t.subConfigState[7], SBlockTable::subCfgNone);
    EXPECT_EQ(sub_row_pages(world, 7), kAbsent) << "the row removed";
  });
}

// The replay ends (0x869, 0x87b) come only from the management agent, that
// is C14M itself: from anyone else they are freed with a line.
TEST(C14RosterLayer, ReplayEndsFromAnotherProcessAreFreed) {
  for (const ose::SIGSELECT number : {kC14mProvReplayDone, kC14mBwResourceReplayDone}) {
    SCOPED_TRACE(number);
    C14mWorld::run({}, [&](C14mWorld& world) {
      boot(world);
      world.send(number, kC14mReplayDoneBytes);
      ose::delay(20);
      char hex[8];
      std::snprintf(hex, sizeof hex, "%x", unsigned(number));
      EXPECT_NE(world.ring().find(std::string("Signal 0x") + hex + " from pid 0x"), std::string::npos) << world.ring();
      EXPECT_NE(world.ring().find("is not the management agent's replay end: freed"), std::string::npos);
      EXPECT_EQ(world.quiet_texts(), std::vector<std::string>{}) << "no closure again";
    });
  }
}

}  // namespace
}  // namespace duza::c14m
