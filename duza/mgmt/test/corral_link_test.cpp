// The running OSM process and corral's virtual-services process, through
// corral's real client: the hunt, the presence, the name "OSM.<vSwitch>"
// published once the replay is done and corral was seen, a new holder of
// corral's name, corral's end; and the creation and erase lines of the
// entries at debug level 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/osm_global_data.h"
#include "duza/mgmt/osmcairntable_rs.h"
#include "duza/osmapi/osm_signals.h"
#include "duza/osmapi/osmapi.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "osm_box.h"
#include "osm_corral_client.h"
#include "osm_entry_fixture.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace duza {
namespace {

using test::contains;
using test::eventually;
using test::OsmBox;

// The holders of "OSM.5".
size_t osm_names(const OsmBox& box) {
  size_t n = 0;
  // With position 0 as the search start, rfind is a prefix test: "OSM.5" and a name that continues
  // after it count, a name that merely contains it does not. Two publications of the name would
  // give 2.
  for (const auto& h : box.registry().holders) n += h.name.rfind("OSM.5", 0) == 0 ? 1 : 0;
  return n;
}

// Another process that publishes "corral.5" and records what reaches it.
struct SecondCorral {
  SecondCorral() {
    // The process's function captures `this`, so the object has to stay where it is for as long as
    // the process runs. The name is registered inside the new process, which makes that process
    // the holder.
    pid = ose::test::spawn("corral5.second", 16, [this] {
      utils::Dispatcher* dispatcher = nullptr;
      utils::EZNS* ezns = nullptr;
      utils::dispatch_Init(&dispatcher);
      utils::ezns_Init(&ezns, dispatcher);
      utils::ezns_RegisterName(ezns, "corral.5");
      for (;;) {
        ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
        // The number is read before the dispatch, because a consumed signal belongs to the
        // dispatcher and must not be touched afterwards. One that was not consumed is freed below.
        received.push_back(ose::get32(sig, 0));
        uint8_t consumed = 0;
        utils::dispatch_DispatchSignal(dispatcher, sig, &consumed);
        if (!consumed) ose::free_buf(&sig);
      }
    });
  }
  ose::PROCESS pid = 0;
  // Filled by the spawned process and read by the test, so the test polls it with eventually().
  std::vector<ose::SIGSELECT> received;
};

// A real-service entry put into the running process's tables.
void put_server(osm_GlobalData& g, uint16_t id) {
  // The entry is placed in the table directly, with no request sent to the process. The tests then
  // see from its presence alone what a change of corral does to the tables.
  auto* rs = g.tables.realServices.add<osmcairntable_RealServiceEntry>(id);
  ose::SIGNAL* creating = test::rs_request(OA_RSAD, id);
  rs->initTableEntryData(&creating, &g.slices, &g.tables, 5, 1);
  ose::free_buf(&creating);
}

TEST(OsmCorralLink, TheEightStatisticsTablesAreRegisteredForTheSubscriberBeforeTheReplay) {
  OsmBox::run("", "5", [](OsmBox& box) {
    // The registrations precede the end of the replay, so once this event is seen the broker's
    // lists can be compared without further waiting.
    box.until(duza_osm_cairn_replay_complete.id);
    const std::vector<std::string> eight = {"VS_L5_Stats",         "QP_L5_Stats", "PP_L5_Stats",  "SG_L5_Stats",
                                            "SG_L5_Summary_Stats", "RS_L5_Stats", "VS_SSL_Stats", "RS_SSL_Stats"};
    // The filter keeps the broker's order. The comparison with `eight` therefore checks the order
    // too, and a table registered twice would make the list longer and fail.
    std::vector<std::string> registered;
    for (const std::string& name : box.broker().registered)
      if (std::find(eight.begin(), eight.end(), name) != eight.end()) registered.push_back(name);
    EXPECT_EQ(registered, eight);
    size_t owned = 0;
    for (const auto& r : box.broker().registrations) {
      const cairn::test::FakeTable* t = box.broker().table(r.table);
      // The broker also lists registrations of other tables; those are passed over rather than
      // judged.
      if (t == nullptr || std::find(eight.begin(), eight.end(), t->name) == eight.end()) continue;
      ++owned;
      EXPECT_FALSE(r.observer) << t->name;
      EXPECT_EQ(r.pid, box.osm()) << t->name;
      // The bits above the low byte carry the subscriber: 0x0500 to 0x05FF all give 5. The low
      // byte is not checked here.
      EXPECT_EQ(r.subRealm >> 8, 5u) << t->name;
    }
    // Without this count the loop would also pass if none of the eight had a registration.
    EXPECT_EQ(owned, 8u);
  });
}

TEST(OsmCorralLink, TheFirstAliveAfterTheReplayPresentsTheManagerAndPublishesItsNameOnce) {
  OsmBox::run("", "5", [](OsmBox& box) {
    osm_GlobalData& g = box.global();
    box.until(duza_osm_cairn_replay_complete.id);
    // The replay alone is not enough to publish the name; the client that corral needs is created
    // just below.
    EXPECT_EQ(osm_names(box), 0u) << "corral not seen yet";
    test::CorralClient corral(5);
    // The client runs in the test's own process and makes progress only while it is pumped. That
    // is also why corralPid is compared with the current process.
    ASSERT_TRUE(corral.pump_until([&] { return osmapi_IsOsmPresent(corral.g); }));
    EXPECT_EQ(g.corralPid, ose::current_process());
    EXPECT_EQ(g.corralHuntSequence, 1u);
    // The counter starts at 1, as the test with the dropped signals shows, and the first alive
    // raises it to 2.
    EXPECT_EQ(g.corralContacts, 2u) << "the epoch moved on";
    EXPECT_EQ(g.corralSeen, 1);
    EXPECT_EQ(osm_names(box), 1u);
    EXPECT_TRUE(contains(box.quiet_texts(), "CORRAL alive"));
  });
}

TEST(OsmCorralLink, WhenCorralComesFirstTheNameWaitsForTheReplay) {
  OsmBox::run(
      "", "5",
      [](OsmBox& box) {
        osm_GlobalData& g = box.global();
        test::CorralClient corral(5);
        ASSERT_TRUE(corral.pump_until([&] { return g.corralSeen == 1; }));
        // Further pumping gives a name published too early the time to show up before the checks
        // that it is absent.
        corral.pump(100);
        EXPECT_EQ(g.replayComplete, 0);
        EXPECT_EQ(osm_names(box), 0u);
        EXPECT_FALSE(osmapi_IsOsmPresent(corral.g)) << "its presence waits for the name";
        // The broker holds the replay back in this run, as the last argument of run() asks. The
        // predicate releases on each poll whatever is held at that moment, so it works even if
        // more than one part is held in turn.
        ASSERT_TRUE(corral.pump_until([&] {
          if (box.broker().held() != 0) box.broker().release();
          return osmapi_IsOsmPresent(corral.g);
        }));
        EXPECT_EQ(g.replayComplete, 1);
        EXPECT_EQ(osm_names(box), 1u);
      },
      true);
}

TEST(OsmCorralLink, ANewHolderOfTheNameIsHuntedAndItsFirstAliveClearsTheEntities) {
  OsmBox::run("", "5", [](OsmBox& box) {
    osm_GlobalData& g = box.global();
    box.until(duza_osm_cairn_replay_complete.id);
    test::CorralClient corral(5);
    ASSERT_TRUE(corral.pump_until([&] { return osmapi_IsOsmPresent(corral.g); }));
    // This entry stands for configuration received from the first corral; it has to be gone once
    // the second one is alive.
    put_server(g, 30);

    SecondCorral second;
    // The second process takes the name "corral.5" while the first client still exists, so this is
    // a change of holder and not a loss followed by a return.
    ASSERT_TRUE(eventually([&] { return g.corralPid == second.pid; }));
    EXPECT_EQ(g.corralHuntSequence, 2u);
    // One at the start, one for the first corral's alive and one for the second's: 3. The hunt
    // sequence went from 1 to 2 in the same step.
    EXPECT_EQ(g.corralContacts, 3u);
    EXPECT_TRUE(g.tables.realServices.empty()) << "corral sends its configuration again";
    EXPECT_TRUE(eventually([&] {
      return std::find(second.received.begin(), second.received.end(), OA_PRST) != second.received.end();
    })) << "the presence goes to the new process";
    EXPECT_EQ(osm_names(box), 1u) << "never twice";

    // Corral's end: the entities stay, the loss is told once.
    put_server(g, 31);
    // Entry 31 was added after the clearing, so the size of 1 checked below can only be this entry
    // surviving the loss.
    ose::kill_proc(second.pid);
    ASSERT_TRUE(eventually([&] { return g.corralPid == 0; }));
    const std::vector<std::string> texts = box.quiet_texts(100);
    // The lines are counted, not just searched for, so that a repeated message fails as well.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) {
                              return t.rfind("Load balancing services are no longer available", 0) == 0;
                            }),
              1);
    EXPECT_EQ(g.tables.realServices.size(), 1u);
  });
}

TEST(OsmCorralLink, CorralsEndDuringPreShutdownIsNotTold) {
  OsmBox::run("", "5", [](OsmBox& box) {
    osm_GlobalData& g = box.global();
    box.until(duza_osm_cairn_replay_complete.id);
    SecondCorral second;
    ASSERT_TRUE(eventually([&] { return g.corralPid == second.pid; }));
    // The flag is set directly, before the kill, so that it already holds when the loss is
    // handled.
    g.shuttingDown = 1;
    ose::kill_proc(second.pid);
    // Waiting for the pid to become 0 proves that the loss was handled. Without it, the missing
    // text could simply mean that nothing had happened yet.
    ASSERT_TRUE(eventually([&] { return g.corralPid == 0; }));
    EXPECT_FALSE(contains(box.quiet_texts(100), "Load balancing services are no longer available"));
  });
}

TEST(OsmCorralLink, AnAliveOrDeadThatTheProcessDidNotHandOutIsDropped) {
  OsmBox::run("", "5", [](OsmBox& box) {
    osm_GlobalData& g = box.global();
    box.until(duza_osm_cairn_replay_complete.id);
    // Both numbers take the same path: each is sent without a matching hunt or attach, and each
    // has to produce its own dropped line before the next is sent.
    for (ose::SIGSELECT number : {OO_VAAL, OO_VADE}) {
      SCOPED_TRACE(number);
      box.send(number, 12, 0, [](ose::SIGNAL* sig) { ose::put32(sig, 8, 0); });
      const std::vector<std::string> texts = box.texts_until(duza_osm_unexpected_signal);
      EXPECT_TRUE(contains(texts, "is no hunt or attach of this process, dropped"));
    }
    EXPECT_EQ(g.corralPid, 0u);
    // Still the starting value: a dropped alive neither attaches a corral nor moves the epoch on.
    EXPECT_EQ(g.corralContacts, 1u);
  });
}

TEST(OsmAddRequests, TheCreationAndEraseLinesAreWrittenOnlyAtDebugLevelOne) {
  // The same add and delete run once with the mask set and once with no keys, so the lines are
  // shown to be present in the first run and absent in the second.
  for (const char* keys : {"OSMTRACE_DEBUG_MASK \"1\"\n", ""}) {
    SCOPED_TRACE(keys);
    OsmBox::run(keys, "5", [&](OsmBox& box) {
      osm_GlobalData& g = box.global();
      box.until(duza_osm_cairn_replay_complete.id);
      test::TestCorral corral(5);
      g.corralPid = corral.pid();
      ose::SIGNAL* add = test::RsAdd{}.build();
      corral.send(&add, box.osm());
      // The delete is sent only after the add has been answered, so the two answers arrive in a
      // known order: 0x212a for the add, then 0x212b for the delete.
      ASSERT_TRUE(eventually([&] { return !corral.received().empty(); }));
      ose::SIGNAL* del = test::rs_request(OA_RSDL, 30);
      corral.send(&del, box.osm());
      ASSERT_TRUE(eventually([&] { return corral.received().size() == 2; }));
      EXPECT_EQ(corral.received(), (std::vector<ose::SIGSELECT>{0x212a, 0x212b}));
      const std::string ring = box.ring();
      const std::string created =
          "Created RS entry rsId=30 size=" + std::to_string(sizeof(osmcairntable_RealServiceEntry)) + "\n";
      // `*keys != '\0'` is true for the run with the mask and false for the empty one, so one line
      // checks both directions. The size in the text comes from sizeof and follows changes to the
      // entry.
      EXPECT_EQ(ring.find(created) != std::string::npos, *keys != '\0') << ring;
      EXPECT_EQ(ring.find("Erased RS entry (delete) rsId=30\n") != std::string::npos, *keys != '\0') << ring;
    });
  }
}

}  // namespace
}  // namespace duza
