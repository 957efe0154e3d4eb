// The entity records of a slice, one table per kind: the queries of absent
// ids, adding, the set-state actions with their settling and reverting, and
// the invalid actions that end the process.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "duza/mgmt/osm_entity_states.h"
#include "duza/mgmt/osm_events_seen.h"
#include "duza/mgmt/osm_global_data.h"
#include "duza/mgmt/osm_slice_info.h"
#include "ose/test_kernel.h"
#include "osm_test_support.h"
#include "runtime_fixture.h"

namespace duza {
namespace {

using namespace loadmod::test;
using test::ends_fatally;

// Short names, so that the rows of the step table below stay readable.
constexpr osmscpisl_EntityState INVALID = OSMSCPISL_ENTITY_STATE_INVALID;
constexpr osmscpisl_EntityState INACTIVE = OSMSCPISL_ENTITY_STATE_INACTIVE;
constexpr osmscpisl_EntityState ACTIVATING = OSMSCPISL_ENTITY_STATE_ACTIVATING;
constexpr osmscpisl_EntityState ACTIVE = OSMSCPISL_ENTITY_STATE_ACTIVE;
constexpr osmscpisl_EntityState DEACTIVATING = OSMSCPISL_ENTITY_STATE_DEACTIVATING;

// The same table of cases over one kind's records.
template <class Info>
void check_kind(osmscpisl_EntityMap<Info>& kind, const std::string& text) {
  SCOPED_TRACE(text);
  // An id without a record reads as INVALID, null and time 0, and asking does not create a record,
  // as the check for an empty map below confirms.
  EXPECT_EQ(kind.GetState(7), INVALID);
  EXPECT_EQ(kind.Data(7), nullptr);
  EXPECT_EQ(kind.GetStateUpdateTime(7), 0u);
  EXPECT_FALSE(kind.Exist(7));
  kind.SetStateAction(7, kAdminStateActivate);
  kind.SetStableState(7);
  kind.RevertStableState(7);
  kind.Remove(7);
  EXPECT_TRUE(kind.empty()) << "an absent id changes nothing";
  // 7 is not an administrative state. The action is judged per record, so with no records it is
  // never looked at and no fatal event is raised.
  kind.SetStateActionAll(7);
  EXPECT_EQ(test::next_event(10).id, 0u) << "an empty kind does nothing, even with an invalid action";

  kind.Add(7);
  ASSERT_NE(kind.Data(7), nullptr);
  EXPECT_TRUE(kind.Exist(7));
  EXPECT_EQ(kind.Data(7)->state, INACTIVE);
  EXPECT_EQ(kind.Data(7)->previousState, INACTIVE);
  // Not every kind's record has this field. The test is made at compile time, so kinds without it
  // still compile.
  if constexpr (requires { kind.Data(7)->peBlock; }) {
    EXPECT_EQ(kind.Data(7)->peBlock, nullptr);
  }

  // One row: the action to run, then the current and the previous state expected after it.
  struct Step {
    const char* name;
    std::function<void()> act;
    osmscpisl_EntityState state;
    osmscpisl_EntityState previous;
  };
  // The rows form one sequence, each starting from what the row before left. An action stores the
  // current state as previous and moves to a transitional one; settling completes the move and
  // leaves the previous state alone; reverting goes back to it. So deactivating from ACTIVE gives
  // DEACTIVATING with previous ACTIVE, and settling then gives INACTIVE, still with previous
  // ACTIVE.
  const Step steps[] = {
      {"settling INACTIVE changes nothing", [&] { kind.SetStableState(7); }, INACTIVE, INACTIVE},
      {"activate", [&] { kind.SetStateAction(7, kAdminStateActivate); }, ACTIVATING, INACTIVE},
      {"revert", [&] { kind.RevertStableState(7); }, INACTIVE, INACTIVE},
      {"activate again", [&] { kind.SetStateAction(7, kAdminStateActivate); }, ACTIVATING, INACTIVE},
      {"settle", [&] { kind.SetStableState(7); }, ACTIVE, INACTIVE},
      {"settling ACTIVE changes nothing", [&] { kind.SetStableState(); }, ACTIVE, INACTIVE},
      {"deactivate all", [&] { kind.SetStateActionAll(kAdminStateDeactivate); }, DEACTIVATING, ACTIVE},
      {"settle all", [&] { kind.SetStableState(); }, INACTIVE, ACTIVE},
      {"activate all and revert all",
       [&] {
         // Activating stores INACTIVE as the previous state, so the revert returns there and not
         // to the ACTIVE left from the deactivation.
         kind.SetStateActionAll(kAdminStateActivate);
         kind.RevertStableState();
       },
       INACTIVE, INACTIVE},
      {"adding again keeps the record and makes it INACTIVE",
       [&] {
         // The record is first brought to ACTIVE, since adding again would show no effect on one
         // that is already INACTIVE.
         kind.SetStateAction(7, kAdminStateActivate);
         kind.SetStableState(7);
         kind.Add(7);
       },
       INACTIVE, INACTIVE},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_EQ(kind.GetState(7), step.state);
    EXPECT_EQ(kind.Data(7)->previousState, step.previous);
  }

  // An invalid action: the previous state is already kept, then the event
  // and the fatal action.
  kind.Data(7)->state = ACTIVE;
  EXPECT_TRUE(ends_fatally([&] { kind.SetStateAction(7, 2); }));
  test::SeenOsmEvent seen = test::next_event(100);
  // Compared as a prefix, because the text goes on after the parenthesis.
  EXPECT_EQ(seen.text.rfind("Unexpected " + text + " administrative state action, adminState=2 (", 0), 0u) << seen.text;
  // The steps ended with previous INACTIVE, so ACTIVE here was stored by the failing call itself,
  // before it examined the action.
  EXPECT_EQ(kind.Data(7)->previousState, ACTIVE);
  EXPECT_TRUE(ends_fatally([&] { kind.SetStateActionAll(9); }));
  seen = test::next_event(100);
  EXPECT_EQ(seen.text.rfind("Unexpected " + text + "-all administrative state action, adminState=9 (", 0), 0u)
      << seen.text;

  // Added after 7 and yet first in the map: the order is by id, not by time of adding.
  kind.Add(3);
  EXPECT_EQ(kind.map().begin()->first, 3u) << "in id order";
  kind.Remove(7);
  EXPECT_FALSE(kind.Exist(7));
  kind.RemoveAll();
  EXPECT_TRUE(kind.empty());
}

TEST(OsmEntityStates, EveryKindGoesThroughTheSameStates) {
  in_module([] {
    // The test process receives the events itself, which is what lets next_event() in the checks
    // read them.
    be_the_event_manager();
    auto data = std::make_unique<osm_GlobalData>();
    // The block's environment holds a bare address and does not own the data. `data` is declared
    // before `slice` and is therefore destroyed after it.
    ose::set_envp(ose::get_bid(ose::current_process()), kOsmGlobalDataVar,
                  reinterpret_cast<ose::OSADDRESS>(data.get()));
    auto slice = std::make_unique<osmscpisl_SliceInfo>();
    // Each call leaves its map empty again, and the maps are separate, so the same ids 7 and 3
    // serve for all five kinds.
    check_kind(slice->vsEntities, "VS");
    check_kind(slice->qpEntities, "QP");
    check_kind(slice->ppEntities, "PP");
    check_kind(slice->sgEntities, "SG");
    check_kind(slice->rsEntities, "RS");
    // The prefixed operations reach their kind's map.
    slice->vsAdd(5);
    slice->vsSetStateAction(5, kAdminStateActivate);
    slice->vsSetStableState(5);
    EXPECT_EQ(slice->vsGetState(5), ACTIVE);
    // Id 5 exists as a virtual service only; equal ids of different kinds do not meet.
    EXPECT_FALSE(slice->sgExist(5));
    slice->rsAdd(5);
    slice->rsRemoveAll();
    EXPECT_FALSE(slice->rsExist(5));
  });
}

TEST(OsmEntityStates, TheStateNamesEndInUnknown) {
  const std::pair<osmscpisl_EntityState, const char*> names[] = {
      {0, "OSMSCPISL_ENTITY_STATE_INVALID"},
      {1, "OSMSCPISL_ENTITY_STATE_INACTIVE"},
      {2, "OSMSCPISL_ENTITY_STATE_ACTIVATING"},
      {3, "OSMSCPISL_ENTITY_STATE_ACTIVE"},
      {4, "OSMSCPISL_ENTITY_STATE_DEACTIVATING"},
      {5, "Unknown"},
      {0xFFFFFFFF, "Unknown"},
  };
  // 5 is the first value after the last named state and 0xFFFFFFFF the largest, so both ends of
  // the unnamed range are covered.
  for (const auto& [state, name] : names) EXPECT_STREQ(getEntityStateName(state), name) << state;
}

}  // namespace
}  // namespace duza
