// The realm master hands profile and service-group changes on: the exact
// messages each recording process (the results process, the probes)
// receives for profiles made through the broker and groups sent by corral.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_signals.h"
#include "fulcrum/shc_utility.h"
#include "ose/bytes.h"
#include "shc_realm_master_fixture.h"

namespace fulcrum::test {
namespace {

using ShcPropagation = RealmMasterTest;
using Lines = std::vector<std::string>;

// Also the key of the results process in received(), where each recorder files its signals under
// its own process name.
constexpr char kResults[] = "shcDatabase.1";
// A shared HTTP probe: x stands where an unshared probe has its group's id, and the last number is
// the realm.
constexpr char kHttp[] = "shcHttp.x.0";

// Drops the keys along with the signals, so a later size() or empty() on received() counts only
// processes that heard something since, or that seen() was asked about.
void forget() { received().clear(); }

TEST_F(ShcPropagation, AProfileNoGroupUsesReachesOnlyTheResultsProcess) {
  withRealmMaster([&] {
    forget();
    ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, profile("h1", kShcTypeHttp)).result, 0u);
    EXPECT_EQ(seen(kResults), Lines{"3089/0/1 h1"});
    const Seen& s = received()[kResults][0];
    // The profile form carries number, form and action in its first 12 bytes, and the record
    // follows; hence the 12 added to each field offset below.
    EXPECT_EQ(s.size, 632u);
    // The record is a list node in the realm master, and its link must arrive as zero rather than
    // as an address of the sender's list.
    EXPECT_EQ(ose::get32(s.bytes.data(), 12 + kShcProfileNext), 0u) << "no links";
    EXPECT_EQ(ose::get32(s.bytes.data(), 12 + kShcProfileType), kShcTypeHttp);
    EXPECT_EQ(named(kHttp), 0u);
  });
}

TEST_F(ShcPropagation, ANewGroupGetsItsProbeWhichLearnsTheGroupAndTheProfile) {
  withRealmMaster([&] {
    ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, profile("h1", kShcTypeHttp)).result, 0u);
    forget();
    addGroup(1, "h1", 0, 2);
    // Both processes hear the same two messages, group first and then profile, but under different
    // numbers: 3090 for the results process, 3089 for the probe.
    EXPECT_EQ(seen(kResults), (Lines{"3090/1000/1 g1 h1", "3090/0/1 h1"}));
    EXPECT_EQ(seen(kHttp), (Lines{"3089/1000/1 g1 h1", "3089/0/1 h1"}));
    const Seen& group = received()[kHttp][0];
    // A 164-byte head, two records of 92 bytes and a tail of 108: 164 + 184 + 108 = 456, which is
    // 272 + 92 * 2.
    EXPECT_EQ(group.size, 272u + 92 * 2);
    EXPECT_EQ(ose::get32(group.bytes.data(), 16), 2u) << "numEntries";
    EXPECT_EQ(ose::get32(group.bytes.data(), 164 + kShcRealServiceAddress), 0x0A000001u);
    EXPECT_EQ(ose::get32(group.bytes.data(), 164 + 92 + kShcRealServiceAddress), 0x0A000002u);
    // With two records the tail starts at byte 348 and must be all zero.
    EXPECT_TRUE(std::all_of(group.bytes.end() - 108, group.bytes.end(), [](uint8_t b) { return b == 0; }));

    // Real services added: their chain record goes to both, nothing is made anew.
    const ose::PROCESS http = named(kHttp);
    forget();
    addRealServices(1, 500, 1);
    EXPECT_EQ(seen(kResults), Lines{"3090/1000/4 g1 h1"});
    EXPECT_EQ(seen(kHttp), Lines{"3089/1000/4 g1 h1"});
    // Only the added service travels, not the group's earlier two: one record, so 272 + 92 = 364
    // bytes.
    EXPECT_EQ(received()[kHttp][0].size, 272u + 92);
    EXPECT_EQ(ose::get32(received()[kHttp][0].bytes.data(), 164 + kShcRealServiceId), 500u);
    EXPECT_EQ(named(kHttp), http);

    // A request that changes nothing sends nothing.
    forget();
    // Type 99 is refused, so the profile list stays as it was and there is no change to hand on.
    EXPECT_NE(askProfile(cairn::CAIRN_CREATE, Fields{"bad", {{Row::type_fx, 99}}, {}, {}}).result, 0u);
    cairn::test::settle();
    // This holds only because seen() was not called after forget(): seen() would insert an empty
    // entry for the name it looks up.
    EXPECT_TRUE(received().empty());
  });
}

TEST_F(ShcPropagation, AGroupOfTheProfileNoneIsNotPolled) {
  withRealmMaster([&] {
    forget();
    addGroup(2, "none");
    // No step here creates the profile "none", yet the results process hears it, and ahead of its
    // group, the reverse of the order for a newly made HTTP profile.
    EXPECT_EQ(seen(kResults), (Lines{"3090/0/1 none", "3090/1000/1 g2 none"}));
    // The one key is the results process; a probe that had received anything would add a second.
    EXPECT_EQ(received().size(), 1u) << "no probe";
    inRealmMaster([](ShcRealmMaster& master) { EXPECT_EQ(master.probeListHead(), nullptr); });
  });
}

TEST_F(ShcPropagation, DeletingAUsedProfileTearsItsProbesDown) {
  withRealmMaster([&] {
    ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, profile("h1", kShcTypeHttp)).result, 0u);
    ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, profile("h2", kShcTypeHttp)).result, 0u);
    addGroup(1, "h1");
    addGroup(2, "h2");
    const ose::PROCESS http = named(kHttp);
    forget();
    ASSERT_EQ(askProfile(cairn::CAIRN_DELETE, Fields{"h1", {}, {}, {}}).result, 0u);
    // Action 3 is the deletion. The results process gets it in profile form, while the probe below
    // gets it in group form, naming the group that loses its check.
    EXPECT_EQ(seen(kResults), Lines{"3089/0/3 h1"});
    EXPECT_EQ(seen(kHttp), Lines{"3089/1000/3 g1 h1"}) << "the shared process is told and stays";
    EXPECT_EQ(named(kHttp), http);
    inRealmMaster([](ShcRealmMaster& master) { EXPECT_EQ(master.LookupProbeListEntry(1, 0), nullptr); });
    ASSERT_EQ(askProfile(cairn::CAIRN_DELETE, Fields{"h2", {}, {}, {}}).result, 0u);
    // The pid kept from before is tested, so a new process under the same name could not hide the
    // end of this one.
    EXPECT_EQ(ose::get_ptype(http), ose::OS_ZOOMBIE) << "the last group's probe goes";
  });
}

TEST_F(ShcPropagation, DeletingAProfileTearsDownTheProbesOfEveryGroupThatUsesIt) {
  withRealmMaster([&] {
    ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, profile("h1", kShcTypeHttp)).result, 0u);
    ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, profile("h2", kShcTypeHttp)).result, 0u);
    addGroup(1, "h1");
    addGroup(2, "h1");
    addGroup(3, "h2");
    // Groups 1 and 2 both use h1, so the teardown has to go on after the first match in the probe
    // list.
    ASSERT_EQ(askProfile(cairn::CAIRN_DELETE, Fields{"h1", {}, {}, {}}).result, 0u);
    inRealmMaster([](ShcRealmMaster& master) {
      EXPECT_EQ(master.LookupProbeListEntry(1, 0), nullptr);
      EXPECT_EQ(master.LookupProbeListEntry(2, 0), nullptr) << "the second group of the profile too";
      EXPECT_NE(master.LookupProbeListEntry(3, 0), nullptr) << "another profile's group keeps its probe";
    });
  });
}

TEST_F(ShcPropagation, AListOfHttpProfilesIsServedByOneHttpProcess) {
  withRealmMaster([&] {
    for (const char* child : {"c1", "c2", "c3"})
      ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, profile(child, kShcTypeHttp)).result, 0u);
    Fields list{
        "lst", {{Row::type_fx, kShcTypeList}, {Row::interval_fx, 5}, {Row::retries_fx, 3}}, {}, {"c1", "c2", "c3"}};
    ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, list).result, 0u);
    forget();
    addGroup(5, "lst");
    // The list itself takes one slot and its three children one each. All four slots hold the same
    // process, so it hears the group 1 + 3 = 4 times, then the four profiles.
    EXPECT_EQ(seen(kHttp), (Lines{"3089/1000/1 g5 lst", "3089/1000/1 g5 lst", "3089/1000/1 g5 lst",
                                  "3089/1000/1 g5 lst", "3089/0/1 lst", "3089/0/1 c1", "3089/0/1 c2", "3089/0/1 c3"}))
        << "the group once per slot, each profile of the entry";
    // The results process hears the group once and only the list's own profile; the children are
    // not sent to it here.
    EXPECT_EQ(seen(kResults), (Lines{"3090/1000/1 g5 lst", "3090/0/1 lst"}));
    inRealmMaster([](ShcRealmMaster& master) {
      const ShcProbeProcessListEntry* entry = master.LookupProbeListEntry(5, 0);
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->checkType, kShcTypeList);
      const char* names[] = {"lst", "c1", "c2", "c3"};
      for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(entry->profileNames[i], names[i]);
        EXPECT_EQ(entry->processes[i].pid, entry->processes[0].pid);
        // Slot 0 carries the method the process really runs, and the child slots carry the list
        // type, so a lookup by HTTP type finds the process in slot 0.
        EXPECT_EQ(entry->processes[i].type, i == 0 ? kShcTypeHttp : kShcTypeList);
      }
    });
    // Four slots of the entry name the same process. Were the entry's other slots counted as
    // users, the process would never be seen as unused and would outlive its last group.
    deleteGroup(5);
    EXPECT_EQ(named(kHttp), 0u) << "its own slots do not keep it alive";
  });
}

TEST_F(ShcPropagation, AListOfDifferentMethodsGivesEachChildItsOwnProcesses) {
  withRealmMaster([&] {
    ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, profile("c1", kShcTypeHttp)).result, 0u);
    ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, profile("t1", kShcTypeTcp)).result, 0u);
    // The rules allow no such list: it stands in the records as one replayed
    // from an older configuration would.
    inRealmMaster([](ShcRealmMaster& master) {
      // "c1 t1" mixes two methods, ",x c1" starts with a word that is no profile name, and the
      // empty text has no first word at all.
      for (const auto& [name, list] :
           {std::pair{"mix", "c1 t1"}, std::pair{"punct", ",x c1"}, std::pair{"empty", ""}}) {
        auto* record = static_cast<uint8_t*>(shc_bmalloc(kShcProfileSize));
        ose::put_text(record, kShcProfileName, kShcProfileNameWidth, name);
        ose::put32(record, kShcProfileType, kShcTypeList);
        ose::put_text(record, kShcProfileRequest, kShcProfileRequestWidth, list);
        // The record goes into the realm master's own list and is not freed here. Adding it inside
        // the master's process keeps the change between two signals.
        master.profiles().AddHealthCheckListEntry(record);
      }
    });
    CardServices card;
    // The error lines checked at the end are written only at this debug level; withRealmMaster
    // puts the default back afterwards.
    shcEnv.debugLevel = kShcDbgError;
    addGroup(6, "mix");
    EXPECT_NE(named(kHttp), 0u);
    EXPECT_NE(named("shcLayerFour.x.0"), 0u);
    // Each child has its own process here, so the group message names the child t1 and not the
    // list "mix".
    EXPECT_EQ(seen("shcLayerFour.x.0").front(), "3089/1000/1 g6 t1") << "named by its own child";
    inRealmMaster([](ShcRealmMaster& master) {
      const ShcProbeProcessListEntry* entry = master.LookupProbeListEntry(6, 0);
      ASSERT_NE(entry, nullptr);
      // Slot 0 holds the first child, unlike a list of one method, where slot 0 holds the list's
      // own name. The entry's checkType is the list type in both cases.
      EXPECT_STREQ(entry->profileNames[0], "c1");
      EXPECT_STREQ(entry->profileNames[1], "t1");
      EXPECT_EQ(entry->checkType, kShcTypeList);
    });
    // A list whose first word is no profile name: no probe, an Error line.
    addGroup(7, "punct");
    addGroup(8, "empty");
    inRealmMaster([](ShcRealmMaster& master) {
      EXPECT_EQ(master.LookupProbeListEntry(7, 0), nullptr);
      EXPECT_EQ(master.LookupProbeListEntry(8, 0), nullptr);
    });
    const std::string ring = card.ring();
    for (const char* name : {"punct", "empty"})
      EXPECT_NE(ring.find(std::string("ShcRealmMaster::CreateAggregateCheck: '") + name + "' lists no first profile"),
                std::string::npos)
          << ring;
  });
}

}  // namespace
}  // namespace fulcrum::test
