// The bandwidth resources through the real broker, with roster's own load
// records and the application manager's stand-in: the shares of the function
// cards and their limits, a share's removal in its phases, the ports'
// bandwidth and the system-wide views.
#include <gtest/gtest.h>

#include <cstring>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "roster/load_records.h"
#include "roster/resource_tables.h"
#include "roster_fixture.h"

namespace roster::test {
namespace {

using cairn::cairn_SignalBuffer;
using cairn::test::put_u32;
using Fill = std::function<void(cairn_SignalBuffer&)>;

const RosterTest::Box kReal{.realBroker = true, .loadRecords = true};
constexpr char kShares[] = "serviceEngineBandwidthResource", kSystemShares[] = "systemServiceEngineBandwidthResource";
constexpr char kPorts[] = "portBandwidthResource", kSystemPorts[] = "systemPortBandwidthResource";
constexpr int kSlotFx = 0, kMinFx = 2, kMaxFx = 3;
const std::string
    kTooMuch = "The total allocated percent cannot exceed 100% on a functionCard.",
    kTooLittleMax =
        "The absolute maximum percent must be greater than or equal to the guaranteedMin on a functionCard.",
    kNoCard1 =
        "FunctionCard 1 is not present. You cannot assign service bandwidth on a function card that "
        "is not present.",
    kNoCard2 =
        "FunctionCard 2 is not present. You cannot assign service bandwidth on a function card that "
        "is not present.";
const RosterTest::Outcome kDone{cairn::CAIRN_SUCCESS, "", -1};

// A share of the card in `slot`; 0 leaves a percent out.
Fill share(uint32_t slot, uint32_t minimum, uint32_t maximum = 0) {
  return [=](cairn_SignalBuffer& b) {
    put_u32(b, 256, slot);
    if (minimum) put_u32(b, 258, minimum);
    if (maximum) put_u32(b, 259, maximum);
  };
}

Fill port(uint32_t ifIndex, uint32_t bandwidth = 10) {
  return [=](cairn_SignalBuffer& b) {
    put_u32(b, 256, ifIndex);
    for (uint32_t tag = 257; tag <= 260; ++tag) put_u32(b, tag, bandwidth + tag - 257);
  };
}

class RosterResources : public RosterTest {
 protected:
  // Sends the request through the broker and waits (virtual time) for its
  // answer, held ones too.
  Outcome send(ose::SIGSELECT op, const std::string& table, const Fill& fill, uint32_t subRealm) {
    return answerOf(brokerProcess(), op, table, fill, subRealm);
  }
  // The same request straight to roster, as the broker would pass it on:
  // what roster answers where the broker answers first.
  Outcome direct(ose::SIGSELECT op, const std::string& table, const Fill& fill, uint32_t subRealm, uint16_t flags = 0) {
    return answerOf(rosterPid, op, table, fill, subRealm, flags);
  }
  Outcome answerOf(ose::PROCESS to, ose::SIGSELECT op, const std::string& table, const Fill& fill, uint32_t subRealm,
                   uint16_t flags = 0) {
    FrontEnd fe(to, request(op, table, fill, subRealm, flags));
    for (int i = 0; i < 1200 && fe.results.empty(); ++i) ose::delay(100);
    return outcome(fe.answer());
  }
  // Creates a user vSwitch, answered once its processes run; its sub-realm.
  uint32_t vSwitch(const std::string& name) {
    EXPECT_EQ(
        send(
            cairn::CAIRN_CREATE, "subscriberConfig", [name](cairn_SignalBuffer& b) { put_name(b, 256, name); }, 0),
        kDone);
    uint8_t id = 0;
    inRoster([&] {
      if (subscriberConfigStruct* s = rosterData().findSubscriber(name.c_str())) id = s->id;
    });
    EXPECT_NE(id, 0);
    return uint32_t(id) << 8;
  }
  bandwidthResourceStruct resource(bwResource_t type, uint32_t subRealm, uint8_t slot, uint8_t port = 0) {
    bandwidthResourceStruct out{};
    out.slot = 0xFF;
    inRoster([&] {
      if (bandwidthResourceStruct* r = rosterData().findBandwidthResource(type, {uint8_t(subRealm >> 8), slot, port}))
        out = *r;
    });
    return out;
  }
  std::vector<uint32_t> removePhases() const {
    std::vector<uint32_t> out;
    for (const cairn::test::SeenEvent& e : seenEvents)
      if (e.id == 0x230021) out.push_back(ose::get32(e.args.data(), 0));
    return out;
  }
  void scrubDone(uint32_t subRealm, uint32_t slot) {
    helm->act([&] {
      ose::SIGNAL* done = ose::alloc(kScrubSubscriberBytes, ROSTER_SCRUB_SUBSCRIBER_DONE);
      std::memset(reinterpret_cast<uint8_t*>(done) + 4, 0, kScrubSubscriberBytes - 4);
      ose::put32(done, kScrubOffSubscriber, subRealm >> 8);
      ose::put32(done, kScrubOffSlot, slot);
      ose::send(&done, rosterPid);
    });
    settle();
  }
  // The indexes of the link-aggregation groups whose processes run.
  std::vector<uint32_t> runningGroups() {
    std::vector<uint32_t> groups;
    inRoster([&] {
      for (const loadRecordsStruct* lr = rosterData().findLoadRecordNext({0, 0, APP_ELAG - 1, 0});
           lr && lr->application == APP_ELAG; lr = rosterData().findLoadRecordNext(lr->key()))
        if (lr->operState == LR_RUNNING) groups.push_back(lr->rowId);
    });
    return groups;
  }
  bool duzaFwdRuns(uint32_t subRealm, uint32_t slot) {
    bool runs = false;
    inRoster([&] {
      const loadRecordsStruct* lr = rosterData().findLoadRecord({uint8_t(subRealm >> 8), 0, APP_DUZA_FWD, slot * 100});
      runs = lr && lr->operState == LR_RUNNING;
    });
    return runs;
  }
};

TEST_F(RosterResources, SharesOfTheCardsAreCheckedAgainstWhatTheCardHolds) {
  run(
      [&] {
        startRoster();
        const uint32_t t1 = vSwitch("t1"), t2 = vSwitch("t2"), t3 = vSwitch("t3");
        struct Case {
          const char* what;
          uint32_t subRealm;
          Fill fill;
          Outcome expected;
          uint32_t storedMax;  // of the resource afterwards; 0: none stored
        } cases[] = {
            {"60 on slot 1", t1, share(1, 60, 80), kDone, 80},
            {"40 more on slot 1", t2, share(1, 40), kDone, 80},
            {"1 more on a full slot 1", t3, share(1, 1), {35, kTooMuch, kMinFx}, 0},
            {"30 without a maximum", t3, share(2, 30), kDone, 60},
            {"70 without a maximum", t2, share(2, 70), kDone, 100},
            {"a maximum below the minimum", t1, share(0, 20, 10), {35, kTooLittleMax, kMaxFx}, 0},
        };
        for (const Case& c : cases) {
          EXPECT_EQ(send(cairn::CAIRN_CREATE, kShares, c.fill, c.subRealm), c.expected) << c.what;
          cairn_SignalBuffer b;
          c.fill(b);
          cairn::cairn_Signal_t* sig = b.signalBuffer();
          cairn_SignalBuffer r(sig, false);
          uint32_t slot = 0;
          ASSERT_TRUE(r.seek(256) && r.get32(&slot));
          cairn::cairn_free_buf(&sig);
          const bandwidthResourceStruct stored = resource(BW_SERVICE_ENGINE, c.subRealm, uint8_t(slot));
          if (c.storedMax == 0) continue;
          EXPECT_EQ(stored.absoluteMaxPercent, c.storedMax) << c.what;
          EXPECT_TRUE(duzaFwdRuns(c.subRealm, slot)) << c.what;
        }
        EXPECT_EQ(resource(BW_SERVICE_ENGINE, t3, 1).slot, 0xFF) << "the refused share is not kept";
        // The missing cards of slots 1 and 2 are named.
        cardsIn[1] = cardsIn[2] = false;
        EXPECT_EQ(send(cairn::CAIRN_CREATE, kShares, share(1, 1), t3), (Outcome{35, kNoCard1, kSlotFx}));
        EXPECT_EQ(send(cairn::CAIRN_CREATE, kShares, share(2, 1), t1), (Outcome{35, kNoCard2, kSlotFx}));
        cardsIn[1] = cardsIn[2] = true;
        // A stored share again is the broker's duplicate; nothing changes.
        EXPECT_EQ(send(cairn::CAIRN_CREATE, kShares, share(1, 10), t1).code, uint32_t(cairn::CAIRN_DUPLICATE_ENTRY));
        EXPECT_EQ(resource(BW_SERVICE_ENGINE, t1, 1).guaranteedMinPercent, 60u);

        struct Change {
          const char* what;
          Fill fill;
          Outcome expected;
          uint32_t min, max;  // stored afterwards
        } changes[] = {
            {"a maximum below the stored minimum", share(1, 0, 50), {35, kTooLittleMax, kMaxFx}, 60, 80},
            {"a minimum above the stored maximum", share(1, 90), {35, kTooLittleMax, kMinFx}, 60, 80},
            {"a minimum the slot cannot take", share(1, 61, 90), {35, kTooMuch, kMinFx}, 60, 80},
            {"both within the slot", share(1, 50, 90), kDone, 50, 90},
        };
        for (const Change& c : changes) {
          EXPECT_EQ(send(cairn::CAIRN_MODIFY, kShares, c.fill, t1), c.expected) << c.what;
          const bandwidthResourceStruct stored = resource(BW_SERVICE_ENGINE, t1, 1);
          EXPECT_EQ(stored.guaranteedMinPercent, c.min) << c.what;
          EXPECT_EQ(stored.absoluteMaxPercent, c.max) << c.what;
        }
      },
      kReal);
}

TEST_F(RosterResources, ARemovedShareIsAnsweredOnceTheCardScrubbedIt) {
  run(
      [&] {
        startRoster();
        const uint32_t t1 = vSwitch("t1");
        ASSERT_EQ(send(cairn::CAIRN_CREATE, kShares, share(1, 60), t1), kDone);
        ASSERT_TRUE(duzaFwdRuns(t1, 1));
        FrontEnd remove(brokerProcess(), request(cairn::CAIRN_DELETE, kShares, share(1, 0), t1));
        for (int i = 0; i < 100 && removePhases().size() < 2; ++i) ose::delay(100);
        EXPECT_EQ(removePhases(), (std::vector<uint32_t>{0, 1}));
        // The process stops, yet the answer waits for the card.
        for (int i = 0; i < 600 && duzaFwdRuns(t1, 1); ++i) ose::delay(100);
        settle();
        EXPECT_TRUE(remove.results.empty());
        EXPECT_EQ(resource(BW_SERVICE_ENGINE, t1, 1).state, 4u);
        scrubDone(t1 + (1u << 8), 1);  // another vSwitch's scrub moves nothing
        EXPECT_EQ(removePhases(), (std::vector<uint32_t>{0, 1}));
        scrubDone(t1, 1);
        for (int i = 0; i < 100 && remove.results.empty(); ++i) ose::delay(100);
        EXPECT_EQ(removePhases(), (std::vector<uint32_t>{0, 1, 2, 3}));
        EXPECT_EQ(remove.results, std::vector<uint32_t>{0});
        EXPECT_EQ(resource(BW_SERVICE_ENGINE, t1, 1).slot, 0xFF);
        // Its room on the card is free again.
        EXPECT_EQ(send(cairn::CAIRN_CREATE, kShares, share(1, 100), t1), kDone);
      },
      kReal);
}

// A share made from the command line (a requester that takes progress
// messages) is answered with the exchange's last message, which ends the
// requester's wait, once its process runs.
TEST_F(RosterResources, AShareMadeWithProgressEndsItsExchange) {
  run(
      [&] {
        startRoster();
        const uint32_t t1 = vSwitch("t1");
        FrontEnd made(brokerProcess(), request(cairn::CAIRN_CREATE, kShares, share(1, 60), t1, cairn::CAIRN_FLAG_PUSH));
        const auto answered = [&] { return !made.results.empty() && made.results.back() == cairn::CAIRN_SUCCESS; };
        for (int i = 0; i < 1200 && !answered(); ++i) ose::delay(100);
        settle();
        ASSERT_TRUE(answered());
        EXPECT_TRUE(duzaFwdRuns(t1, 1));
        ASSERT_FALSE(made.endings.empty()) << "no message ends the exchange";
        EXPECT_EQ(made.endings.back(), std::pair(uint32_t{cairn::CAIRN_SUCCESS}, true));
      },
      kReal);
}

TEST_F(RosterResources, TheSystemViewOfTheSharesAnswersTheLowestOneAndWalksAll) {
  run(
      [&] {
        startRoster();
        auto get = [&](ose::SIGSELECT op, uint32_t subscriber, uint32_t slot) {
          return ask(op, kSystemShares, [=](cairn_SignalBuffer& b) {
            put_u32(b, 256, subscriber);
            put_u32(b, 257, slot);
          });
        };
        EXPECT_EQ(outcome(get(cairn::CAIRN_GET, 0, 0)).code, uint32_t(cairn::CAIRN_NO_ENTRY));
        const uint32_t t1 = vSwitch("t1");
        ASSERT_EQ(send(cairn::CAIRN_CREATE, kShares, share(0, 10), 0), kDone);
        ASSERT_EQ(send(cairn::CAIRN_CREATE, kShares, share(1, 20), t1), kDone);
        // A get answers the system's share of slot 0 whatever it asks for.
        for (uint32_t subscriber : {0u, t1 >> 8}) {
          cairn::cairn_Signal_t* answer = get(cairn::CAIRN_GET, subscriber, 1);
          EXPECT_EQ(result_of(answer), 0u);
          EXPECT_EQ(u32_of(answer, 256), 0u);
          EXPECT_EQ(u32_of(answer, 257), 0u);
          EXPECT_EQ(u32_of(answer, 261), 10u);
          cairn::cairn_free_buf(&answer);
        }
        // A walk from the empty key.
        std::vector<std::pair<uint32_t, uint32_t>> walked;
        uint32_t subscriber = 0, slot = 0;
        for (;;) {
          cairn::cairn_Signal_t* answer = get(cairn::CAIRN_NEXT, subscriber, slot);
          const bool found = result_of(answer) == 0;
          subscriber = u32_of(answer, 256);
          slot = u32_of(answer, 257);
          cairn::cairn_free_buf(&answer);
          if (!found) break;
          walked.emplace_back(subscriber, slot);
          ASSERT_LT(walked.size(), 5u);
        }
        EXPECT_EQ(walked, (std::vector<std::pair<uint32_t, uint32_t>>{{t1 >> 8, 1}}))
            << "next starts after the key it is given";
      },
      kReal);
}

TEST_F(RosterResources, PortBandwidthIsRecordedByPortAndShownForEveryVSwitch) {
  run(
      [&] {
        startRoster();
        const uint32_t t1 = vSwitch("t1");
        const uint32_t port3 = portIfIndex(1, 3, 0x12);
        EXPECT_EQ(send(cairn::CAIRN_CREATE, kPorts, port(port3), t1).code, 0u);
        const bandwidthResourceStruct stored = resource(BW_PORT, t1, 1, 3);
        EXPECT_EQ(stored.bandwidthAllocation, 10u);
        EXPECT_EQ(stored.burstSizeMaximum, 13u);
        EXPECT_EQ(send(cairn::CAIRN_CREATE, kPorts, port(port3), t1).code, uint32_t(cairn::CAIRN_DUPLICATE_ENTRY));
        // The walk rebuilds the port's index with the low bits it was given.
        cairn::cairn_Signal_t* answer = ask(cairn::CAIRN_NEXT, kSystemPorts, [](cairn_SignalBuffer& b) {
          put_u32(b, 256, 0);
          put_u32(b, 257, 0x80000000u | 0xBEEF);
        });
        EXPECT_EQ(result_of(answer), 0u);
        EXPECT_EQ(u32_of(answer, 256), t1 >> 8);
        EXPECT_EQ(u32_of(answer, 257), portIfIndex(1, 3, 0xBEEF));
        EXPECT_EQ(cairn::test::text_of(answer, 258), "t1");
        EXPECT_EQ(u32_of(answer, 259), 10u);
        cairn::cairn_free_buf(&answer);
        answer = ask(cairn::CAIRN_GET, kSystemPorts, [&](cairn_SignalBuffer& b) {
          put_u32(b, 256, t1 >> 8);
          put_u32(b, 257, port3);
        });
        EXPECT_EQ(result_of(answer), 0u);
        EXPECT_EQ(u32_of(answer, 262), 13u);
        cairn::cairn_free_buf(&answer);
        // It goes with its vSwitch.
        EXPECT_EQ(send(
                      cairn::CAIRN_DELETE, "subscriberConfig", [](cairn_SignalBuffer& b) { put_name(b, 256, "t1"); }, 0)
                      .code,
                  0u);
        EXPECT_EQ(resource(BW_PORT, t1, 1, 3).slot, 0xFF);
      },
      kReal);
}

Fill group(uint32_t index) {
  return [index](cairn_SignalBuffer& b) { put_name(b, 256, "lag" + std::to_string(index), index); };
}

Fill vlan(const std::string& name, uint32_t id = 0) {
  return [=](cairn_SignalBuffer& b) {
    put_name(b, 256, name, id ? id : cairn::cairn_NamedIndex_t::kNoIndex);
    if (id) put_u32(b, 257, id);
  };
}

TEST_F(RosterResources, AtMost22LinkAggregationGroupsRunEachWithItsProcess) {
  run(
      [&] {
        startRoster();
        for (uint32_t index = 1; index <= kMaxLags; ++index)
          ASSERT_EQ(send(cairn::CAIRN_CREATE, "lagId", group(index), 0), kDone) << index;
        const auto elags = [&] { return runningGroups().size(); };
        EXPECT_EQ(elags(), size_t{kMaxLags});
        EXPECT_EQ(send(cairn::CAIRN_CREATE, "lagId", group(30), 0),
                  (Outcome{35, "Only 22 ethLags can be created.", 0}));
        // A group that was never made lowers nothing: the broker answers its
        // remove, and so does roster when it gets one.
        EXPECT_EQ(send(cairn::CAIRN_DELETE, "lagId", group(31), 0).code, uint32_t(cairn::CAIRN_NO_ENTRY));
        EXPECT_EQ(direct(cairn::CAIRN_DELETE, "lagId", group(31), 0), kDone);
        EXPECT_EQ(send(cairn::CAIRN_CREATE, "lagId", group(30), 0).code, 35u);
        EXPECT_EQ(send(cairn::CAIRN_DELETE, "lagId", group(5), 0), kDone);
        for (int i = 0; i < 600 && elags() != kMaxLags - 1; ++i) ose::delay(100);
        EXPECT_EQ(elags(), size_t{kMaxLags - 1}) << "its process stops";
        EXPECT_EQ(send(cairn::CAIRN_CREATE, "lagId", group(30), 0), kDone);
      },
      kReal);
}

// While the stored rows are replayed, roster takes every change as a
// replayed row: a management application's changes wait for the end of
// the replay, answered "application is currently unavailable", and change
// nothing; the replay's own rows are taken.
TEST_F(RosterResources, ChangesOfManagementApplicationsWaitForTheEndOfTheReplay) {
  run(
      [&] {
        startRoster();
        inRoster([&] { rosterData().initComplete = 0; });
        const std::pair<const char*, Fill> early[] = {
            {"subscriberConfig", [](cairn_SignalBuffer& b) { put_name(b, 256, "system"); }},
            {"lagId", group(3)},
            {"vlanId", vlan("early", 30)},
        };
        for (const auto& [table, fill] : early)
          EXPECT_EQ(direct(cairn::CAIRN_CREATE, table, fill, 0).code, uint32_t(cairn::CAIRN_APP_UNAVAILABLE)) << table;
        EXPECT_EQ(direct(cairn::CAIRN_DELETE, "lagId", group(3), 0).code, uint32_t(cairn::CAIRN_APP_UNAVAILABLE));
        inRoster([&] {
          EXPECT_EQ(rosterData().subscribers().size(), 1u);
          EXPECT_EQ(rosterData().lagGroups.size(), 0u);
          EXPECT_EQ(rosterData().findVlan(uint16_t(30)), nullptr);
        });
        EXPECT_EQ(direct(cairn::CAIRN_CREATE, "vlanId", vlan("early", 30), 0, cairn::CAIRN_FLAG_REPLAYED), kDone);
        inRoster([&] { rosterData().initComplete = 1; });
        EXPECT_EQ(direct(cairn::CAIRN_CREATE, "lagId", group(3), 0), kDone) << "asked again after the replay";
      },
      kReal);
}

// A group stored by a stand-in owner before roster ever ran comes back in
// the replay, before the start makes the system vSwitch and its vRouter:
// its process runs once they are made.
TEST_F(RosterResources, AGroupReplayedBeforeTheSystemVSwitchExistsRunsOnceTheStartIsComplete) {
  run(
      [&] {
        ASSERT_NO_FATAL_FAILURE(storeWithoutRoster("lagId", group(7)));
        startRoster();
        ASSERT_TRUE(published());
        for (int i = 0; i < 600 && runningGroups().empty(); ++i) ose::delay(100);
        EXPECT_EQ(runningGroups(), std::vector<uint32_t>{7});
      },
      kReal);
}

TEST_F(RosterResources, VlanIdsAndNamesHaveOneOwnerEach) {
  run(
      [&] {
        startRoster();
        // The system's shared vRouter and its management one.
        uint32_t home = 0;
        const uint32_t other = 0;
        inRoster([&] { home = rosterData().findRealm(uint8_t(0), "shared")->realmId; });
        ASSERT_NE(home, 0u);
        const std::string numeric =
            "Characters following the last '.' in a VLAN name cannot be all numeric characters.";
        constexpr int kNameFx = 0, kIdFx = 1;
        struct Case {
          const char* what;
          Fill fill;
          Outcome expected;
        } cases[] = {
            {"id 1", vlan("v1", 1), kDone},
            {"id 4094", vlan("v4094", 4094), kDone},
            {"digits after the last dot", vlan("a.12", 12), {35, numeric, kNameFx}},
            {"nothing after the last dot", vlan("a.", 13), {35, numeric, kNameFx}},
            {"a letter after the last dot", vlan("a.b2", 14), kDone},
            {"digits without a dot", vlan("12", 15), kDone},
            {"the reserved name", vlan("discard", 16), {35, "VLAN Name 'discard' is reserved.", kNameFx}},
            {"an id in use", vlan("v1b", 1), {35, "VLAN Id 1 already being used.", kIdFx}},
        };
        for (const Case& c : cases) EXPECT_EQ(send(cairn::CAIRN_CREATE, "vlanId", c.fill, home), c.expected) << c.what;
        // Ids 0 and 4095 are refused (the broker knows the names' range too).
        EXPECT_EQ(send(cairn::CAIRN_CREATE, "vlanId", vlan("v0", 0), home).code, 35u) << "id 0";
        EXPECT_EQ(send(cairn::CAIRN_CREATE, "vlanId", vlan("v4095", 4095), home).code, 35u) << "id 4095";
        // Past the broker, roster refuses them itself.
        const std::string range = "#8";
        EXPECT_EQ(direct(cairn::CAIRN_CREATE, "vlanId", vlan("v4095", 4095), home), (Outcome{35, range, kIdFx}));
        const Fill zeroId = [](cairn_SignalBuffer& b) {
          put_name(b, 256, "v0", 20);
          put_u32(b, 257, 0);
        };
        EXPECT_EQ(direct(cairn::CAIRN_CREATE, "vlanId", zeroId, home), (Outcome{35, range, kIdFx}));
        // The system's list names each VLAN under its id, with its owner.
        cairn::cairn_Signal_t* row =
            ask(cairn::CAIRN_GET, "systemVlan", [](cairn_SignalBuffer& b) { put_name(b, 256, "v4094", 4094); });
        EXPECT_EQ(result_of(row), 0u);
        EXPECT_EQ(u32_of(row, 257), 4094u);
        EXPECT_EQ(u32_of(row, 258), 0u);
        EXPECT_EQ(u32_of(row, 259), home & 0xFF);
        cairn::cairn_free_buf(&row);
        row = ask(cairn::CAIRN_GET, "systemVlan", [](cairn_SignalBuffer& b) { put_name(b, 256, "discard", 4095); });
        EXPECT_EQ(result_of(row), 0u) << "the reserved VLAN's row";
        cairn::cairn_free_buf(&row);
        // Another vRouter cannot remove it; its owner can.
        EXPECT_EQ(direct(cairn::CAIRN_DELETE, "vlanId", vlan("v1"), other), (Outcome{35, "", kIdFx}));
        EXPECT_EQ(send(cairn::CAIRN_DELETE, "vlanId", vlan("v1"), home), kDone);
        inRoster([&] { EXPECT_EQ(rosterData().findVlan(uint16_t(1)), nullptr); });
        // A modify keeps the id it was given.
        EXPECT_EQ(direct(cairn::CAIRN_MODIFY, "vlanId", vlan("v4094", 7), home), (Outcome{35, "", kIdFx}));
        EXPECT_EQ(direct(cairn::CAIRN_MODIFY, "vlanId", vlan("v4094", 4094), home), kDone);
        inRoster([&] { EXPECT_EQ(rosterData().findVlan(uint16_t(7)), nullptr); });
        // A VLAN nobody owns goes without error.
        EXPECT_EQ(direct(cairn::CAIRN_DELETE, "vlanId", vlan("nobody"), other), kDone);
        // During the replay a VLAN is kept without its row.
        inRoster([&] { rosterData().initComplete = 0; });
        EXPECT_EQ(direct(cairn::CAIRN_CREATE, "vlanId", vlan("replayed", 300), home, cairn::CAIRN_FLAG_REPLAYED),
                  kDone);
        inRoster([&] { rosterData().initComplete = 1; });
        row = ask(cairn::CAIRN_GET, "systemVlan", [](cairn_SignalBuffer& b) { put_name(b, 256, "replayed", 300); });
        EXPECT_EQ(result_of(row), uint32_t(cairn::CAIRN_NO_ENTRY));
        cairn::cairn_free_buf(&row);
        inRoster([&] { EXPECT_NE(rosterData().findVlan(uint16_t(300)), nullptr); });
        // A VLAN whose row the system's list refuses (here: a row of that name
        // is there already) is not kept, and its create gets the refusal.
        inRoster([&] {
          systemVlanTable& list = *roster().tables.systemVlan;
          list.resetState();
          list.set_vlanName(cairn::cairn_NamedIndex_t(600, "ghost"));
          list.set_vlanId(600);
          EXPECT_TRUE(ownRowWritten(list.create()));
        });
        EXPECT_EQ(direct(cairn::CAIRN_CREATE, "vlanId", vlan("ghost", 600), home).code,
                  uint32_t(cairn::CAIRN_DUPLICATE_ENTRY));
        inRoster([&] { EXPECT_EQ(rosterData().findVlan(uint16_t(600)), nullptr); });
      },
      kReal);
}

}  // namespace
}  // namespace roster::test
