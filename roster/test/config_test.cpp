// The vSwitch and vRouter tables through the broker: what each request is
// answered, the held answers of a create and a delete after the start, the
// phases of a removal, and the rule of the system's memory.
#include <gtest/gtest.h>

#include <algorithm>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "roster/config_tables.h"
#include "roster_fixture.h"

namespace roster::test {
namespace {

using cairn::cairn_Signal_t;
using cairn::cairn_SignalBuffer;
using cairn::test::put_text;
using cairn::test::put_u32;
using Fill = std::function<void(cairn_SignalBuffer&)>;

// Indexes of fields, as an Outcome names the field at fault. The tag in a signal is 256 more: the
// description, index 2, travels under 258.
constexpr uint32_t kNameFx = 0, kDescriptionFx = 2;
constexpr ose::SIGSELECT kCreate = cairn::CAIRN_CREATE, kModify = cairn::CAIRN_MODIFY, kDelete = cairn::CAIRN_DELETE;
constexpr char kVSwitches[] = "subscriberConfig", kVRouters[] = "realmConfig";

// A null description or an adminState of 0 leaves the field out of the request, so a modify
// carries just what the caller gives. The description is captured as a pointer, not as a copy: the
// string must outlive each call of the returned Fill.
Fill vswitch(const std::string& name, const std::string* description = nullptr, uint32_t adminState = 0) {
  return [=](cairn_SignalBuffer& b) {
    put_name(b, 256, name);
    if (description) put_text(b, 258, *description);
    if (adminState) put_u32(b, 259, adminState);
  };
}

// Both tables have the name, description and admin state at the same indexes, so one writer serves
// for both.
Fill vrouter(const std::string& name, const std::string* description = nullptr, uint32_t adminState = 0) {
  return vswitch(name, description, adminState);
}

// The stored area of a row that `fill` writes, as the broker keeps it.
std::vector<uint8_t> storedRow(const Fill& fill) {
  cairn_SignalBuffer b;
  fill(b);
  cairn_Signal_t* sig = b.signalBuffer();
  const auto* bytes = reinterpret_cast<const uint8_t*>(sig);
  // Copies the bytes out before the signal is freed; the length comes from the signal's own
  // header.
  std::vector<uint8_t> row(bytes + cairn::kArea, bytes + cairn::kArea + ose::get32(sig, cairn::kAreaLength));
  cairn::cairn_free_buf(&sig);
  return row;
}

class RosterConfig : public RosterTest {
 protected:
  // The sub-realm says which vSwitch a vRouter belongs to: 0 is the system vSwitch, and a user
  // vSwitch is given by its id shifted left by eight bits. For the vSwitch table it stays 0.
  Outcome create(const Fill& fill, const std::string& table = "subscriberConfig", uint32_t subRealm = 0) {
    return outcome(ask(cairn::CAIRN_CREATE, table, fill, subRealm));
  }
  // The id of the vSwitch `name`, 0 when there is none.
  uint8_t idOf(const std::string& name) {
    // The system vSwitch has the id 0 as well, so a 0 means "none" only when the name is that of a
    // user vSwitch.
    uint8_t id = 0;
    inRoster([&] {
      if (subscriberConfigStruct* s = rosterData().findSubscriber(name.c_str())) id = s->id;
    });
    return id;
  }
  // The phases that the removals went through, in their order.
  std::vector<uint32_t> phases() const {
    std::vector<uint32_t> out;
    // An event of this id has the phase as its first 32-bit argument. A phase that is entered
    // twice is listed twice, which the removal test relies on.
    for (const cairn::test::SeenEvent& e : seenEvents)
      if (e.id == 0x230020) out.push_back(ose::get32(e.args.data(), 0));
    return out;
  }
};

// An outcome is the result code, the message and the index of the field at fault, with -1 when no
// field is named.
const RosterTest::Outcome kDone{cairn::CAIRN_SUCCESS, "", -1};
const RosterTest::Outcome kStored{cairn::CAIRN_DUPLICATE_ENTRY, "", -1};
// The requests of a front end go through the broker process, which checks,
// names and stores what roster accepts.
const RosterTest::Box kRealBroker{.realBroker = true};

TEST_F(RosterConfig, RequestsThroughTheBrokerAreCheckedAsTheTablesSay) {
  run(
      [&] {
        startRoster();
        ASSERT_EQ(create(vswitch("user")), kDone);
        // The id stands above the low eight bits of a sub-realm: the id 1 would give 0x100. The
        // checks at the end shift it back.
        const uint32_t user = uint32_t(idOf("user")) << 8;
        // With 0 the vRouter cases below would address the system vSwitch and test other rules.
        ASSERT_NE(user, 0u);
        // The lengths on both sides of the limit of 64. The fills keep pointers to these strings,
        // so they must live until the last case has run.
        const std::string d64(64, 'd'), d65(65, 'd'), own = "System vSwitch", other = "mine";
        const std::string badVSwitch = "vSwitch name cannot contain a `:` character.",
                          longDescription = "vSwitch Description is limited to 64 characters.",
                          noSystem = "vSwitch 'system' cannot be removed, disabled, or modified.",
                          noManagement = "vRouter `management` cannot be removed or modified.";
        struct Case {
          const char* what;
          ose::SIGSELECT op;
          const char* table;
          Fill fill;
          uint32_t subRealm;
          Outcome expected;
        };
        // The cases run in this order on one roster and their effects stay: "d64" remains stored,
        // and "user" stays disabled for the checks after the loop. The vRouter cases need the
        // "user" made above, with the default vRouter it came with.
        const Case cases[] = {
            {"a colon in a vSwitch name", kCreate, kVSwitches, vswitch("a:b"), 0, {35, badVSwitch, int(kNameFx)}},
            {"a colon at its end", kCreate, kVSwitches, vswitch("ab:"), 0, {35, badVSwitch, int(kNameFx)}},
            {"a description of 64", kCreate, kVSwitches, vswitch("d64", &d64), 0, kDone},
            {"a description of 65",
             kCreate,
             kVSwitches,
             vswitch("d65", &d65),
             0,
             {35, longDescription, int(kDescriptionFx)}},
            // A stored name is the broker's duplicate before roster sees it.
            {"\"system\" after the start", kCreate, kVSwitches, vswitch("system"), 0, kStored},
            {"an existing vSwitch again", kCreate, kVSwitches, vswitch("user"), 0, kStored},
            {"\"system\" with its own values", kModify, kVSwitches, vswitch("system", &own, 1), 0, kDone},
            {"\"system\" with another description",
             kModify,
             kVSwitches,
             vswitch("system", &other),
             0,
             {40, noSystem, -1}},
            {"\"system\" disabled", kModify, kVSwitches, vswitch("system", nullptr, 3), 0, {40, noSystem, -1}},
            {"a description of 65 in a modify",
             kModify,
             kVSwitches,
             vswitch("user", &d65),
             0,
             {35, longDescription, int(kDescriptionFx)}},
            {"a user vSwitch disabled", kModify, kVSwitches, vswitch("user", nullptr, 3), 0, kDone},
            {"\"system\" deleted", kDelete, kVSwitches, vswitch("system"), 0, {46, noSystem, -1}},
            {"a colon in a vRouter name",
             kCreate,
             kVRouters,
             vrouter("x:y"),
             0,
             {35, "vRouter name cannot contain a `:` character.", int(kNameFx)}},
            {"\"management\" after the start", kCreate, kVRouters, vrouter("management"), 0, kStored},
            {"a second vRouter of a user vSwitch",
             kCreate,
             kVRouters,
             vrouter("second"),
             user,
             {40, "Limit of one vRouter per vSwitch.", -1}},
            {"the default vRouter deleted",
             kDelete,
             kVRouters,
             vrouter("default"),
             user,
             {46, "Warning default vRouter cannot be removed.", -1}},
            {"\"management\" deleted", kDelete, kVRouters, vrouter("management"), 0, {46, noManagement, -1}},
            {"\"management\" described anew",
             kModify,
             kVRouters,
             vrouter("management", &other),
             0,
             {40, noManagement, -1}},
        };
        for (const Case& c : cases) {
          SCOPED_TRACE(c.what);
          EXPECT_EQ(outcome(ask(c.op, c.table, c.fill, c.subRealm)), c.expected);
        }
        // The answers alone do not show what roster kept: a refused row must be absent, a refused
        // delete must have left "default" in place, and the accepted disable must have taken
        // "user" down.
        inRoster([&] {
          RosterData& data = rosterData();
          EXPECT_NE(data.findSubscriber("d64"), nullptr);
          EXPECT_EQ(data.findSubscriber("d65"), nullptr);
          EXPECT_EQ(data.findSubscriber("user")->operState, OPER_DOWN) << "disabled";
          EXPECT_NE(data.findRealm(uint8_t(user >> 8), "default"), nullptr) << "made with its vSwitch";
          EXPECT_EQ(data.findRealm(uint8_t(user >> 8), "second"), nullptr);
        });
      },
      kRealBroker);
}

// What the broker refuses as stored already reaches roster only when a
// request comes to it straight, as the broker routes a create: the names
// with their indexes.
TEST_F(RosterConfig, ACreateOfAKnownNameIsRosterOwnCase) {
  run([&] {
    startRoster();
    ASSERT_EQ(create(vswitch("user")), kDone);
    const uint8_t user = idOf("user");
    // Asks roster's own process instead of the broker, so the broker's check for duplicates does
    // not come in between.
    const auto straight = [&](const char* table, const char* name, uint32_t index) {
      return outcome(cairn::test::ask_rows(
          rosterPid, request(kCreate, table, [=](cairn_SignalBuffer& b) { put_name(b, 256, name, index); })));
    };
    // Without the real broker the message is expected as its number, such as "#7", and not as the
    // sentence seen in the tests on kRealBroker.
    EXPECT_EQ(straight(kVSwitches, "system", 0), (Outcome{40, "#7", -1})) << "ERR_NOSYSCREATE";
    EXPECT_EQ(straight(kVRouters, "management", 0), (Outcome{40, "#3", -1})) << "ERR_NOSYSCREATE";
    // A known user vSwitch is not an error for roster, unlike the two names above: it answers with
    // success and works out the processes again.
    EXPECT_EQ(straight(kVSwitches, "user", user), kDone) << "recomputed";
    const auto calcs = std::count_if(standIn.subscriberCalcs.begin(), standIn.subscriberCalcs.end(),
                                     [&](auto& c) { return c.first == user; });
    EXPECT_EQ(calcs, 2) << "recomputed by the second create";
  });
}

// A second vRouter of a user vSwitch is refused after the start but taken
// back from the broker's stored rows: a stand-in owner stores it while
// roster is gone, and roster, started again, replays it.
TEST_F(RosterConfig, ASecondVRouterOfAUserVSwitchComesBackInTheReplay) {
  run(
      [&] {
        startRoster();
        ASSERT_EQ(create(vswitch("user")), kDone);
        const uint8_t user = idOf("user");
        // Roster has to be gone before the row is stored, as it would refuse a second vRouter that
        // came in as a normal create.
        ose::kill_proc(rosterPid);
        settle();
        // A failed ASSERT inside the helper only leaves the helper; this wrapper ends the test
        // too, instead of going on without the stored row.
        ASSERT_NO_FATAL_FAILURE(storeWithoutRoster(kVRouters, vrouter("second"), uint32_t(user) << 8));
        startRoster();
        ASSERT_TRUE(published());
        inRoster([&] {
          RosterData& data = rosterData();
          EXPECT_NE(data.findRealm(user, "default"), nullptr);
          EXPECT_NE(data.findRealm(user, "second"), nullptr) << "accepted in the replay";
        });
        // The vSwitch now holds two vRouters, one more than a create may reach. The exception
        // holds for the replay alone, so a third is still refused.
        EXPECT_EQ(outcome(ask(kCreate, kVRouters, vrouter("third"), uint32_t(user) << 8)),
                  (Outcome{40, "Limit of one vRouter per vSwitch.", -1}))
            << "and refused again after it";
      },
      kRealBroker);
}

// The ids are not saved with the configuration: rows restored from it, here
// stored by a stand-in owner while roster is gone, come back in the replay
// without them, and roster writes each back with its id, by which the
// names of vRouters resolve.
TEST_F(RosterConfig, AVSwitchAndAVRouterStoredWithoutTheirIdsAreGivenThemInTheReplay) {
  run(
      [&] {
        startRoster();
        ose::kill_proc(rosterPid);
        settle();
        ASSERT_NO_FATAL_FAILURE(storeWithoutRoster(kVSwitches, vswitch("user")));
        ASSERT_NO_FATAL_FAILURE(storeWithoutRoster(kVRouters, vrouter("edge")));
        // Reads the id, tag 257, from the broker's stored row and not from roster's data. The
        // vSwitch writer serves for vRouters too, since only the name is sent.
        const auto storedId = [&](const char* table, const std::string& name) {
          cairn_Signal_t* answer = ask(cairn::CAIRN_GET, table, vswitch(name));
          const uint32_t id = u32_of(answer, 257);
          cairn::cairn_free_buf(&answer);
          return id;
        };
        // 0xFFFFFFFF is what the lookup gives for a field that is not in the row. The check makes
        // sure that the ids found later were written by the replay.
        ASSERT_EQ(storedId(kVRouters, "edge"), 0xFFFFFFFF) << "stored without its id";
        startRoster();
        ASSERT_TRUE(published());
        uint32_t user = 0, edge = 0;
        inRoster([&] {
          RosterData& data = rosterData();
          // A failed ASSERT in here leaves only the lambda; user and edge would then still be 0 in
          // the comparisons below.
          ASSERT_NE(data.findSubscriber("user"), nullptr);
          ASSERT_NE(data.findRealm(0, "edge"), nullptr);
          user = data.findSubscriber("user")->id;
          edge = data.findRealm(0, "edge")->realmId;
        });
        EXPECT_EQ(storedId(kVSwitches, "user"), user);
        EXPECT_EQ(storedId(kVRouters, "edge"), edge);
        // 0 is a real id here, to be told from the 0xFFFFFFFF of a row without one.
        EXPECT_EQ(storedId(kVRouters, "management"), 0u) << "made by roster itself";
      },
      kRealBroker);
}

TEST_F(RosterConfig, TheSystemVSwitchHoldsSixteenVRouters) {
  run(
      [&] {
        startRoster();
        // Fourteen creates reach the limit of 16, because two places are taken from the start, one
        // of them by "management". The fifteenth create is the first to be refused.
        for (int i = 0; i < 14; ++i) ASSERT_EQ(create(vrouter("r" + std::to_string(i)), "realmConfig"), kDone) << i;
        EXPECT_EQ(create(vrouter("r14"), "realmConfig"),
                  (Outcome{40, "Only 16 vRouters can be defined in the `system` vSwitch.", -1}));
      },
      kRealBroker);
}

TEST_F(RosterConfig, AVSwitchNameIsKeptTo63Characters) {
  run([&] {
    startRoster();
    const std::string name(70, 'n');
    // The 70 characters are accepted and cut to 63, not refused.
    ASSERT_EQ(create(vswitch(name)), kDone);
    // This name has 68 characters, but its first 63 are the same as those kept from the first
    // name, so after the cut the two are equal.
    EXPECT_EQ(create(vswitch(std::string(63, 'n') + "other")).code, cairn::CAIRN_DUPLICATE_ENTRY)
        << "equal in the first 63: never merged";
    // The row is found under the cut name, and the stored name has exactly 63 characters.
    inRoster(
        [&] { EXPECT_EQ(std::string(rosterData().findSubscriber(name.substr(0, 63).c_str())->name).size(), 63u); });
  });
}

TEST_F(RosterConfig, ACreateIsAnsweredWhenItsProcessesSettle) {
  run([&] {
    startRoster();
    // With records on, a create leaves load records that have yet to settle, which holds the
    // answer back. With records off, as in the tests before, a create is answered at once.
    standIn.records = true;
    // The answer is held, so the test cannot simply wait for it: the front end sends the request
    // and collects results and messages while the test goes on.
    FrontEnd front(broker.pid(),
                   request(cairn::CAIRN_CREATE, "subscriberConfig", vswitch("v1"), 0, cairn::CAIRN_FLAG_PUSH));
    const uint8_t id = idOf("v1");
    ASSERT_NE(id, 0);
    // Two and a half seconds leave room for the dots of the first and the second second, hence at
    // least two below.
    ose::delay(2500);
    EXPECT_EQ(std::count(front.results.begin(), front.results.end(), cairn::CAIRN_SUCCESS), 0) << "held";
    EXPECT_GE(std::count(front.messages.begin(), front.messages.end(), "."), 2) << "a dot every second";
    // Again while it is held.
    EXPECT_EQ(create(vswitch("v1")), (Outcome{40, "#14", -1}));
    inRoster([&] {
      RosterData& data = rosterData();
      EXPECT_EQ(data.findSubscriber(id)->operState, OPER_STARTING);
      // Still one: the refused second create has left no entry of its own. The key of the entry is
      // the id of the request.
      ASSERT_EQ(data.pendingRequests().size(), 1u);
      const uint32_t request = data.pendingRequests().begin()->first;
      // Both records (the vSwitch's and its default vRouter's) run.
      for (loadRecordsStruct* lr = data.findLoadRecordSubscriber(id); lr; lr = data.findLoadRecordNext(lr->key())) {
        // The test plays the part of the processes: it ends the wait of each record for the
        // request and marks the record as running.
        lr->outstandingRequestId = 0;
        lr->operState = kLoadRecordRunning;
      }
      // The records were changed by hand, so nothing has told roster; this call makes it look
      // again. It finds nothing left to wait for, answers the request, drops it from the pending
      // ones and sets the vSwitch to up.
      checkForAndSendPendingResponses(request, id, 0);
      EXPECT_TRUE(data.pendingRequests().empty());
      EXPECT_EQ(data.findSubscriber(id)->operState, OPER_UP);
      EXPECT_FALSE(data.findSubscriber(id)->pending);
    });
    // Gives the answer time to reach the front end before its results are read.
    settle();
    ASSERT_FALSE(front.results.empty());
    EXPECT_EQ(front.results.back(), cairn::CAIRN_SUCCESS);
    EXPECT_EQ(front.messages.back(), "\n") << "the line of dots ends";
    // The dots are progress; the line end is the last message, which ends
    // the requester's exchange before the answer comes.
    ASSERT_EQ(front.endings.size(), front.messages.size());
    // Each ending pairs the code of a message with the mark of the last one: only the line end has
    // success and true.
    EXPECT_EQ(front.endings.back(), std::pair(uint32_t{cairn::CAIRN_SUCCESS}, true));
    // Written as i + 1 < size, since size() - 1 would wrap around to a huge number for an empty
    // list.
    for (size_t i = 0; i + 1 < front.endings.size(); ++i)
      EXPECT_EQ(front.endings[i], std::pair(uint32_t{cairn::CAIRN_APP_MESSAGES}, false)) << i;
  });
}

TEST_F(RosterConfig, AVRouterOfTheSystemIsAnsweredWhenItsProcessesSettle) {
  run([&] {
    startRoster();
    standIn.records = true;
    FrontEnd made(broker.pid(), request(cairn::CAIRN_CREATE, "realmConfig", vrouter("edge")));
    ose::delay(1500);
    EXPECT_TRUE(made.results.empty()) << "held";
    uint8_t realm = 0;
    inRoster([&] {
      RosterData& data = rosterData();
      realmConfigStruct* edge = data.findRealm(0, "edge");
      ASSERT_NE(edge, nullptr);
      EXPECT_TRUE(edge->pending);
      // Kept outside the lambda, because the answer's id, the delete and the removal of the record
      // are all checked against it later.
      realm = edge->realmId;
      ASSERT_EQ(data.pendingRequests().size(), 1u);
      const uint32_t request = data.pendingRequests().begin()->first;
      // Its record runs.
      loadRecordsStruct* lr = data.findLoadRecordRealm(realm);
      ASSERT_NE(lr, nullptr);
      lr->outstandingRequestId = 0;
      lr->operState = kLoadRecordRunning;
      // The vSwitch comes before the vRouter in the arguments: here 0, the system, and the new
      // vRouter's id.
      checkForAndSendPendingResponses(request, 0, realm);
      EXPECT_FALSE(edge->pending);
    });
    settle();
    EXPECT_EQ(made.results, std::vector<uint32_t>{cairn::CAIRN_SUCCESS});
    cairn_Signal_t* answer = made.answer();
    EXPECT_EQ(u32_of(answer, 257), realm) << "the answer names the vRouter's id";
    cairn::cairn_free_buf(&answer);

    // Its delete waits for its record to go.
    const int purges = broker.received[cairn::CAIRN_PURGE];
    FrontEnd gone(broker.pid(), request(cairn::CAIRN_DELETE, "realmConfig", vrouter("edge")));
    EXPECT_TRUE(gone.results.empty());
    // Only this vRouter of vSwitch 0 is stopped. The removal of a whole vSwitch passes kAllRealms
    // in its place.
    EXPECT_EQ(standIn.cleans.back(), (std::pair<uint8_t, int>{0, realm}));
    inRoster([&] {
      RosterData& data = rosterData();
      EXPECT_EQ(data.findRealm(0, "edge")->operState, OPER_STOPPING);
      loadRecordsStruct* lr = data.findLoadRecordRealm(realm);
      EXPECT_EQ(lr->outstandingRequestId, data.pendingRequests().begin()->first) << "the stop waits for it";
      // The id is copied first, because lr must not be used once rmLoadRecord has taken the record
      // away.
      const uint32_t request = lr->outstandingRequestId;
      data.rmLoadRecord(lr->key());
      // The order counts: the record goes, then the vRouter's row, and only then is the request
      // checked, so that the success is sent when nothing of the vRouter is left.
      roster().tables.realmConfig->clean(0, realm);
      checkForAndSendPendingResponses(request, 0, realm);
    });
    settle();
    EXPECT_EQ(gone.results, std::vector<uint32_t>{cairn::CAIRN_SUCCESS});
    // One purge for the delete: the broker's stored row goes together with roster's own.
    EXPECT_EQ(broker.received[cairn::CAIRN_PURGE], purges + 1);
    inRoster([&] {
      EXPECT_EQ(rosterData().findRealm(0, "edge"), nullptr);
      EXPECT_TRUE(rosterData().pendingRequests().empty());
    });
  });
}

TEST_F(RosterConfig, ARemovalGoesThroughItsPhasesAndWaitsForTheScrub) {
  run([&] {
    startRoster();
    ASSERT_EQ(create(vswitch("gone")), kDone);
    const uint8_t id = idOf("gone");
    // Turned on only after the create, which is thereby answered at once.
    standIn.records = true;
    inRoster([&] {
      // It runs two processes and owns a share of function card 1.
      for (uint8_t realm : {uint8_t(0), rosterData().findRealm(id, "default")->realmId}) {
        auto lr = std::make_unique<loadRecordsStruct>();
        lr->subscriber = id;
        lr->realm = realm;
        // The row id is part of the key. It follows the vRouter here, so the two records can be
        // removed below as {id, 0, 0, 0} and {id, realm, 0, realm}.
        lr->rowId = realm;
        rosterData().addLoadRecord(std::move(lr));
      }
      auto share = std::make_unique<bandwidthResourceStruct>();
      share->subscriber = id;
      // The share on card 1 is what phase 2 will wait for, even when no process is left.
      share->slot = 1;
      rosterData().addBandwidthResource(BW_SERVICE_ENGINE, std::move(share));
    });
    const int purges = broker.received[cairn::CAIRN_PURGE];
    FrontEnd front(broker.pid(), request(cairn::CAIRN_DELETE, "subscriberConfig", vswitch("gone")));
    // The delete passes phase 0 and enters phase 1, where the two records hold it.
    EXPECT_EQ(phases(), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(standIn.notices, std::vector<uint8_t>{id});
    EXPECT_EQ(standIn.cleans, (std::vector<std::pair<uint8_t, int>>{{id, LoadRecordCalculator::kAllRealms}}));
    // The scrub of a vSwitch that is not going changes nothing.
    helm->act([&] {
      // The buffer is not cleared when it is allocated. The memset starts at byte 4 so that the
      // signal number in front, set by alloc, is kept; the other fields are zero unless put below.
      ose::SIGNAL* done = ose::alloc(kScrubSubscriberBytes, ROSTER_SCRUB_SUBSCRIBER_DONE);
      std::memset(reinterpret_cast<uint8_t*>(done) + 4, 0, kScrubSubscriberBytes - 4);
      // 0 is the system vSwitch, which is not being removed; the card is the right one, so only
      // the vSwitch can make the difference.
      ose::put32(done, kScrubOffSubscriber, 0);
      ose::put32(done, kScrubOffSlot, 1);
      ose::send(&done, rosterPid);
    });
    settle();
    EXPECT_EQ(phases(), (std::vector<uint32_t>{0, 1}));
    // The last record goes: phase 2 waits for the scrub of the card.
    inRoster([&] {
      RosterData& data = rosterData();
      EXPECT_EQ(data.findSubscriber(id)->operState, OPER_STOPPING);
      const uint8_t realm = data.findRealm(id, "default")->realmId;
      data.rmLoadRecord({id, 0, 0, 0});
      data.rmLoadRecord({id, realm, 0, realm});
      roster().tables.realmConfig->clean(id, realm);
      // With the records and the vRouter gone, phase 2 is started by hand. The share on card 1 is
      // still there, so the removal stops in this phase, and the front end has no result yet.
      roster().tables.subscriberConfig->subscriberRemove(REMOVE_PHASE2, *data.findSubscriber(id));
    });
    EXPECT_EQ(phases(), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_TRUE(front.results.empty());
    helm->act([&] {
      ose::SIGNAL* done = ose::alloc(kScrubSubscriberBytes, ROSTER_SCRUB_SUBSCRIBER_DONE);
      std::memset(reinterpret_cast<uint8_t*>(done) + 4, 0, kScrubSubscriberBytes - 4);
      // This time the signal names the vSwitch that is going and the card of its share.
      ose::put32(done, kScrubOffSubscriber, id);
      ose::put32(done, kScrubOffSlot, 1);
      ose::send(&done, rosterPid);
    });
    settle();
    // The scrub runs phase 2 a second time, now with no share to wait for, and it goes straight on
    // to phase 3. That is why 2 stands twice.
    EXPECT_EQ(phases(), (std::vector<uint32_t>{0, 1, 2, 2, 3}));
    EXPECT_EQ(broker.received[cairn::CAIRN_PURGE], purges + 2) << "the vRouter's rows and the vSwitch's";
    ASSERT_EQ(front.results.size(), 1u);
    EXPECT_EQ(front.results[0], cairn::CAIRN_SUCCESS);
    EXPECT_EQ(idOf("gone"), 0);
    inRoster([&] { EXPECT_TRUE(rosterData().pendingRequests().empty()); });
  });
}

TEST_F(RosterConfig, ScrubbedSlicesAdvanceTheRemovalsThatWaitForThem) {
  run([&] {
    startRoster();
    ASSERT_EQ(create(vswitch("a")), kDone);
    ASSERT_EQ(create(vswitch("b")), kDone);
    const uint8_t a = idOf("a"), b = idOf("b");
    inRoster([&] {
      RosterData& data = rosterData();
      // "a" waits in phase 1 for the scrub of card 2; "b" runs on.
      data.findSubscriber(a)->operState = OPER_STOPPING;
      // The state is set by hand instead of through a delete, so no request is pending and the
      // phases 0 and 1 never show among the events.
      data.findSubscriber(a)->removePhase = REMOVE_PHASE1;
      for (uint8_t s : {a, b}) {
        auto share = std::make_unique<bandwidthResourceStruct>();
        share->subscriber = s;
        // Both vSwitches have a share on the same card, so one signal concerns them both and only
        // their states tell them apart.
        share->slot = 2;
        data.addBandwidthResource(BW_SERVICE_ENGINE, std::move(share));
      }
    });
    helm->act([&] {
      ose::SIGNAL* up = ose::alloc(kScrubEntityBytes, ROSTER_SCRUB_ENTITY_INITIALIZED);
      std::memset(reinterpret_cast<uint8_t*>(up) + 4, 0, kScrubEntityBytes - 4);
      // The number put here is that of the card, 2: this signal is about a whole card and names no
      // vSwitch.
      ose::put32(up, kScrubOffSubscriber, 2);
      ose::send(&up, rosterPid);
    });
    settle();
    // The removal of "a" picks up after the phase it waited in: the scrub lets it through 2 and 3
    // in one go.
    EXPECT_EQ(phases(), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(events(0x23001f), 2) << "once for the slice, once for the vSwitch";
    EXPECT_EQ(idOf("a"), 0);
    // "b" is not stopping, so its share on the scrubbed card must stay.
    inRoster([&] { EXPECT_NE(rosterData().findBandwidthResource(BW_SERVICE_ENGINE, {b, 2, 0}), nullptr); });
  });
}

TEST_F(RosterConfig, ASecondHeldRequestUnderOneIdAnswersTheFirst) {
  run([&] {
    startRoster();
    // Keeps both creates open; a create that was answered at once would leave nothing for the
    // second to collide with.
    standIn.records = true;
    // Straight to roster, as the broker would send them.
    // The broker gives the names their indexes before routing a create.
    const auto named = [&](const char* name, uint32_t index) {
      return [=](cairn_SignalBuffer& b) { put_name(b, 256, name, index); };
    };
    cairn::test::Request first = request(cairn::CAIRN_CREATE, "subscriberConfig", named("one", 11));
    // Both requests get the same id, and pending requests are found by their id, so only one of
    // them can be kept.
    first.requestId = 0x4242;
    cairn::test::Request second = request(cairn::CAIRN_CREATE, "subscriberConfig", named("two", 12));
    second.requestId = 0x4242;
    FrontEnd a(rosterPid, first);
    EXPECT_TRUE(a.results.empty());
    FrontEnd b(rosterPid, second);
    // The second request takes the place of the first. Without this answer the first front end
    // would wait for a result that can no longer come.
    EXPECT_EQ(a.results, std::vector<uint32_t>{cairn::CAIRN_CMD_FAILED}) << "answered, not lost";
    EXPECT_TRUE(b.results.empty());
    inRoster([&] { EXPECT_EQ(rosterData().findPendingRequest(0x4242)->kind, PENDING_SUBSCRIBER_CONFIG); });
  });
}

TEST_F(RosterConfig, ARequestThatNamesAFieldTwiceIsRefused) {
  run([&] {
    startRoster();
    // Writes a row in which just the field of the given tag stands twice: for 256 the name, as
    // "dup" and "other", for 258 the description, as "one" and "two".
    const auto twice = [](uint32_t tag) {
      return [tag](cairn_SignalBuffer& b) {
        put_name(b, 256, "dup", 7);
        if (tag == 256) put_name(b, 256, "other", 8);
        put_text(b, 258, "one");
        if (tag == 258) put_text(b, 258, "two");
      };
    };
    for (uint32_t tag : {256u, 258u}) {
      SCOPED_TRACE(tag);
      cairn_Signal_t* answer =
          cairn::test::ask_rows(rosterPid, request(cairn::CAIRN_CREATE, "subscriberConfig", twice(tag)));
      // The whole request is refused, so neither the first nor the second value wins.
      EXPECT_EQ(result_of(answer), cairn::CAIRN_INVALID_FIELD);
      cairn::cairn_free_buf(&answer);
    }
    // Nothing was made under the first name, even though the second round had a valid name and
    // only its description was doubled.
    EXPECT_EQ(idOf("dup"), 0);
    EXPECT_TRUE(published()) << "nothing stops roster";
  });
}

// Adds nothing to the fixture; it only gives the test of the restored vSwitches a suite of its
// own.
class RosterMemory : public RosterConfig {};

// The sixth user vSwitch on a box of `memory`.
class RosterSixthVSwitch : public RosterConfig, public ::testing::WithParamInterface<std::pair<const char*, bool>> {};

TEST_P(RosterSixthVSwitch, NeedsAGigabyte) {
  const char* const memory = GetParam().first;
  const bool enough = GetParam().second;
  run(
      [&] {
        startRoster();
        // Five user vSwitches fit on each of the boxes, the smallest included; only the sixth
        // depends on the memory.
        for (int i = 1; i <= 5; ++i) ASSERT_EQ(create(vswitch("v" + std::to_string(i))), kDone);
        EXPECT_EQ(create(vswitch("v6")), (enough ? kDone : Outcome{40, "#10", -1}));
      },
      {.memory = memory});
}

// 1023M and 1024M are the two sides of the limit: a box with one megabyte less than a gigabyte
// already refuses.
INSTANTIATE_TEST_SUITE_P(Memory, RosterSixthVSwitch,
                         ::testing::Values(std::pair{"512M", false}, std::pair{"1023M", false},
                                           std::pair{"1024M", true}, std::pair{"2048M", true}));

TEST_F(RosterMemory, AStoredSixthVSwitchComesBackNotLoadedAndGoesAtOnce) {
  run([&] {
    // The rows are put in the broker's store before roster starts, each with its index and its id,
    // so they reach it as restored rows and not as creates.
    for (uint32_t i = 1; i <= 6; ++i)
      broker.store("subscriberConfig", storedRow([i](cairn_SignalBuffer& b) {
                     put_name(b, 256, "v" + std::to_string(i), i);
                     put_u32(b, 257, i);
                   }));
    startRoster();
    inRoster([&] {
      // The ids are those stored under tag 257. The fifth is still within the limit and starts;
      // the sixth is kept, but not loaded.
      EXPECT_EQ(rosterData().findSubscriber(uint8_t(5))->operState, OPER_STARTING);
      EXPECT_EQ(rosterData().findSubscriber(uint8_t(6))->operState, OPER_NOT_LOADED);
    });
    // Looks for the id 6 in the whole list, since the other vSwitches have their calculations
    // there too.
    const bool calculated = std::any_of(standIn.subscriberCalcs.begin(), standIn.subscriberCalcs.end(),
                                        [](auto& c) { return c.first == 6; });
    EXPECT_FALSE(calculated) << "no processes for it";
    const int purges = broker.received[cairn::CAIRN_PURGE];
    cairn::test::Request gone =
        request(cairn::CAIRN_DELETE, "subscriberConfig", [](cairn_SignalBuffer& b) { put_name(b, 256, "v6", 6); });
    // No process was ever started for "v6", so there is no record to wait for and the delete is
    // not held.
    FrontEnd front(broker.pid(), gone);
    EXPECT_EQ(front.results, std::vector<uint32_t>{cairn::CAIRN_SUCCESS}) << "at once";
    // One purge, where the loaded vSwitch above took two, the other being for the rows of its
    // vRouter.
    EXPECT_EQ(broker.received[cairn::CAIRN_PURGE], purges + 1);
    EXPECT_EQ(idOf("v6"), 0);
  });
}

}  // namespace
}  // namespace roster::test
