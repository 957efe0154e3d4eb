// A terminated layer-4 service through the subscriber manager: its real
// services, its group and itself once HAL holds them, each sent once until
// the manager has answered; the deactivations and deletes; the replay to a
// manager that presents itself; and the layer's steps when no manager is
// there.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <ostream>
#include <vector>

#include "duza/osmapi/fake_osm.h"
#include "duza/osmapi/osm_signals.h"
#include "duza/osmapi/osmapi.h"
#include "l4_fixture.h"
#include "strata/corral/corral_evt.h"

namespace strata::test {
namespace {

constexpr uint32_t kAppL4FulcrumAdv = 1;
// kVsAdd is the lowest of these numbers and kRsDeactivate the highest, and requests() filters by
// that range. A new request number outside it would be missing from the sequences compared below.
constexpr ose::SIGSELECT kVsAdd = 0x2104, kVsDelete = 0x2105, kVsDeactivate = 0x2106, kSgAdd = 0x210a,
                         kSgDelete = 0x210b, kSgDeactivate = 0x210c, kRsAdd = 0x210d, kRsDelete = 0x210e,
                         kRsDeactivate = 0x210f;
using duza::OsmRsAdd;
using duza::OsmSgAdd;
using duza::OsmVsAdd;

class CorralOsmPush : public CorralL4Services {
 protected:
  // The manager is there and known to the layer.
  void startManager(CorralProcess& process) {
    osm.start();
    // The wait is needed: until the layer knows the manager's process it acts as if there were
    // none and acknowledges every step itself.
    ASSERT_TRUE(await([&] { return process.corral->osmData && process.corral->osmData->osmPid == osm.pid(); }));
  }
  // The manager's requests about services, groups and real services, in
  // order.
  std::vector<ose::SIGSELECT> requests() const {
    std::vector<ose::SIGSELECT> out;
    for (const ose::test::SeenSignal& r : osm.requests)
      if (r.number >= kVsAdd && r.number <= kRsDeactivate) out.push_back(r.number);
    return out;
  }
  // The group "sg" of rs1 and rs2, one engine, and the terminated service
  // v1 over the group.
  void terminatedService(CorralProcess& process) {
    // The engine is set up before the service, because a service that finds no suitable engine is
    // marked with kFaultNoEngine.
    ready(process);
    engine(1);
    ASSERT_EQ(service({"v1", 1, kAppL4FulcrumAdv, kVip, 81}), 0u);
  }
  // A missing record reads as 0 and so looks like one that waits for nothing. The waits below
  // therefore pair a cleared kEntityWaitOsm with a condition on the adds that the manager has
  // seen.
  static uint16_t flags(const VirtServiceTableStruct* record) { return record ? record->flags : 0; }
  void pushAgain(CorralProcess& process) {
    // The push runs inside the layer's own process and calls sendAddToOSM directly, so no row
    // changes and no flag is set on the way.
    process.act([&] {
      Corral& corral = *process.corral;
      corral.sendAddToOSM(corral.serviceGroups->entities.findEntity("sg"), vs(process, 1));
    });
  }

  // A service's create whose answer waits for the manager's answers.
  std::unique_ptr<FrontEnd> serviceAsked(const ServiceRow& row) {
    // Unlike service(), this returns with the request still open. The caller keeps the front end
    // until answered() holds and then reads its results. The row is captured by copy, as the
    // function may run after this call has returned.
    return std::make_unique<FrontEnd>(
        broker.pid(),
        cairn::test::Request{cairn::CAIRN_CREATE, tableId("CORRAL"), kTestVSwitch << 8, 0, cairn::CAIRN_SIG_VERSION, 1,
                             [this, row](cairn_SignalBuffer& b) { fill(b, row); }});
  }

  // Constructed for every test but started only by startManager(); a test that does not call that
  // runs without a manager.
  duza::test::FakeOsm osm{uint8_t(kTestVSwitch)};
};

TEST_F(CorralOsmPush, RealServicesThenTheGroupThenTheServiceWithItsOwnEngine) {
  start([&](CorralProcess& process) {
    startManager(process);
    terminatedService(process);
    // The add alone is not enough to wait for. The flags checked below settle only when the
    // manager's answer has been handled, which clears kEntityWaitOsm.
    ASSERT_TRUE(await([&] { return osm.count(kVsAdd) == 1 && !(flags(vs(process, 1)) & kEntityWaitOsm); }));
    // The group's add names real services by index and the service's add names the group by index,
    // so each object is sent before the one that refers to it.
    EXPECT_EQ(requests(), (std::vector<ose::SIGSELECT>{kRsAdd, kRsAdd, kSgAdd, kVsAdd}));

    const ose::test::SeenSignal& rs1 = osm.requests[0];
    EXPECT_EQ(rs1.u16(OsmRsAdd::kIndex), 1);
    EXPECT_EQ(rs1.u32(OsmRsAdd::kHostAddress), kWeb);
    EXPECT_EQ(rs1.u16(OsmRsAdd::kPort), 1001);
    EXPECT_EQ(rs1.u32(OsmRsAdd::kServiceType), kAppL4FulcrumAdv);
    // Real services count in the odd statistics group 2n - 1 of virtual switch n and virtual
    // services in the even one 2n: switch 3 would have 5 and 6.
    EXPECT_EQ(realService(process, 1)->statsGroup, 2 * kTestVSwitch - 1);

    const ose::test::SeenSignal* sg = osm.last(kSgAdd);
    EXPECT_EQ(sg->u32(OsmSgAdd::kIndex), 1u);
    EXPECT_EQ(sg->u32(OsmSgAdd::kRsCount), 2u);
    EXPECT_EQ(sg->u16(OsmSgAdd::kRealServices), 1);
    // The indexes are packed as 16-bit values, so the second one starts two bytes further on.
    EXPECT_EQ(sg->u16(OsmSgAdd::kRealServices + 2), 2);

    const ose::test::SeenSignal* add = osm.last(kVsAdd);
    EXPECT_EQ(add->u32(OsmVsAdd::kIndex), 1u);
    EXPECT_EQ(add->u32(OsmVsAdd::kServiceType), kAppL4FulcrumAdv);
    EXPECT_EQ(add->u32(OsmVsAdd::kGroupCount), 1u);
    EXPECT_EQ(add->u32(OsmVsAdd::kGroups), 1u);
    EXPECT_EQ(add->u32(OsmVsAdd::kPolicyCount), 0u);
    EXPECT_EQ(add->u32(OsmVsAdd::kEngineCount), 1u);
    EXPECT_EQ(add->u16(OsmVsAdd::kEngines), 1) << "the engine's slot";
    EXPECT_NE(add->u32(OsmVsAdd::kHandle), 0u) << "the data path's handle from HAL";
    EXPECT_EQ(add->u32(OsmVsAdd::kListenAddress), kVip) << "its place, which the slices of a layer-4 type ignore";
    EXPECT_EQ(add->u16(OsmVsAdd::kListenPort), 81);
    EXPECT_EQ(add->u8(OsmVsAdd::kListenRealm), kDefault);
    EXPECT_TRUE(hasLine("VS v1 using TTE slot 1"));
    // The push has taken the engine for v1 and counts as its one user; the count has to fall again
    // when the service lets it go.
    EXPECT_EQ(users(process, 1), 1);

    const VirtServiceTableStruct* v1 = vs(process, 1);
    EXPECT_EQ(v1->statsGroup, 2 * kTestVSwitch);
    EXPECT_EQ(v1->handle, 0xFFFFFFFFu);
    EXPECT_EQ(v1->flags & (kEntityInOsm | kEntityActiveOsm | kEntityActive | kEntityWaitOsm | kEntityChanged),
              kEntityInOsm | kEntityActiveOsm | kEntityActive)
        << "its acknowledgement clears changed";
    for (uint16_t i : {1, 2})
      EXPECT_EQ(realService(process, i)->flags & (kEntityInOsm | kEntityActiveOsm | kEntityWaitOsm),
                kEntityInOsm | kEntityActiveOsm)
          << i;
    EXPECT_EQ(group(process, "sg")->flags & (kEntityInOsm | kEntityWaitOsm), kEntityInOsm);

    // Installed and answered: the real services are listed, not sent again.
    pushAgain(process);
    // A second group add marks the end of the repeated push, so the count of real-service adds can
    // be compared right after it.
    ASSERT_TRUE(await([&] { return osm.count(kSgAdd) == 2; }));
    EXPECT_EQ(osm.count(kRsAdd), 2);
    EXPECT_EQ(osm.last(kSgAdd)->u32(OsmSgAdd::kRsCount), 2u);
  });
}

// A manager that stops answering: nothing is sent twice while it waits,
// and the service stays changed; once a manager presents itself, the
// terminated services go again from the start, the others never.
TEST_F(CorralOsmPush, NothingGoesTwiceWhileWaitingAndAPresenceReplaysTerminatedServices) {
  start([&](CorralProcess& process) {
    startManager(process);
    terminatedService(process);
    // The plain service gets a group and a real service of its own, so a request about them would
    // stand out in the replay.
    groupOfItsOwn("sg2", 2, "rs9", 9);
    ASSERT_EQ(service({"plain", 2, kAppL4Fulcrum, kVip, 90, kVsProtocolTcp, "sg2"}), 0u);
    ASSERT_TRUE(await([&] { return osm.count(kVsAdd) == 1 && !(flags(vs(process, 1)) & kEntityWaitOsm); }));
    // The manager falls silent only after the first round is answered, so the pushes below start
    // from a service that waits for nothing.
    osm.silent = true;
    // The flag is set by hand, since a direct push changes no row. It has to outlast the
    // unanswered push, so that the change is not taken as delivered.
    process.act([&] { vs(process, 1)->flags |= kEntityChanged; });
    pushAgain(process);
    pushAgain(process);
    // That nothing more is sent cannot be awaited, so pending work is given time to finish before
    // the counts are read.
    settle();
    EXPECT_EQ(osm.count(kRsAdd), 2);
    // One add is from the first round and one from the first of the two pushes. The second push
    // finds the group still waiting and sends nothing.
    EXPECT_EQ(osm.count(kSgAdd), 2) << "once until answered";
    EXPECT_EQ(flags(vs(process, 1)) & (kEntityWaitOsm | kEntityChanged), kEntityWaitOsm | kEntityChanged)
        << "changed until the manager answers";

    // The replay is read from this position onwards. The manager must answer again before it
    // presents itself, or the replay would stop at its first unanswered step.
    const size_t before = osm.requests.size();
    osm.silent = false;
    osm.present(process.pid);
    // A service add comes last in the replay, so such an add at the end of the list, with its
    // answer handled, marks the replay as complete.
    ASSERT_TRUE(await([&] {
      return osm.requests.size() > before && osm.requests.back().number == kVsAdd &&
             !(flags(vs(process, 1)) & kEntityWaitOsm);
    }));
    EXPECT_TRUE(hasLine("Replaying config to OSM"));
    EXPECT_EQ(flags(vs(process, 1)) & kEntityChanged, 0);
    std::vector<ose::SIGSELECT> replayed;
    for (size_t i = before; i < osm.requests.size(); ++i) {
      replayed.push_back(osm.requests[i].number);
      if (osm.requests[i].number != kVsAdd) continue;
      EXPECT_EQ(osm.requests[i].u32(OsmVsAdd::kIndex), 1u) << "a non-terminated service never goes";
    }
    EXPECT_EQ(replayed, (std::vector<ose::SIGSELECT>{kRsAdd, kRsAdd, kSgAdd, kVsAdd}))
        << "the new manager holds none of them";
    // Several pushes have allocated an engine for v1, yet the engine has one user; without giving
    // back the earlier one the count would grow with every push.
    EXPECT_EQ(users(process, 1), 1) << "each push gives back the engine of the one before";
  });
}

// The sharing move configures a service again while the manager still owes
// the answer to its add: the manager takes no second add for it then, so
// it goes once that answer is in, with the group's engine.
TEST_F(CorralOsmPush, TheSharingMoveWaitsForTheAnswerToTheAddBeforeIt) {
  start([&](CorralProcess& process) {
    startManager(process);
    ready(process);
    engine(1);
    engine(2);
    // Holding keeps the answers back until release(), whereas silent, as used above, gives none.
    // It keeps v1 in the state in which its add is sent but not acknowledged.
    osm.holding = true;
    // A plain service() call would wait for a result that cannot come while the answers are held.
    const std::unique_ptr<FrontEnd> first = serviceAsked({"v1", 1, kAppL4FulcrumAdv, kVip, 81});
    ASSERT_TRUE(await([&] { return osm.count(kVsAdd) == 1; }));
    EXPECT_EQ(osm.last(kVsAdd)->u16(OsmVsAdd::kEngines), 1);

    // v2 uses the same group as v1. Its arrival moves the group to slot 2, so v1 has to be
    // configured again while its first add is still open.
    const std::unique_ptr<FrontEnd> second = serviceAsked({"v2", 2, kAppL4FulcrumAdv, kVip, 82});
    ASSERT_TRUE(await([&] { return hasLine("Reconfiguring vs v1 from slot 1 to slot 2"); }));
    // Lists the service index of each add in the order sent. It is not empty when back() is called
    // on it below, because v1's add has already been counted.
    const auto added = [&] {
      std::vector<uint32_t> indexes;
      for (const ose::test::SeenSignal& r : osm.requests)
        if (r.number == kVsAdd) indexes.push_back(r.u32(OsmVsAdd::kIndex));
      return indexes;
    };
    ASSERT_TRUE(await([&] { return added().back() == 2; })) << "v2 goes";
    settle();
    EXPECT_EQ(added(), (std::vector<uint32_t>{1, 2})) << "nothing more for v1 while its add is unanswered";

    // Holding ends before the release, so that the answers to adds sent as a consequence, such as
    // the owed one for v1, are not held back as well.
    osm.holding = false;
    osm.release();
    ASSERT_TRUE(await([&] {
      return osm.count(kVsAdd) == 3 && !(flags(vs(process, 1)) & kEntityWaitOsm) &&
             !(flags(vs(process, 2)) & kEntityWaitOsm);
    }));
    settle();
    // The three are v1 on slot 1, v2, and v1 once more on slot 2. The pause before the count would
    // let a fourth one show up.
    EXPECT_EQ(osm.count(kVsAdd), 3) << "exactly the add it owed";
    const ose::test::SeenSignal* owed = osm.last(kVsAdd);
    EXPECT_EQ(owed->u32(OsmVsAdd::kIndex), 1u);
    EXPECT_EQ(owed->u16(OsmVsAdd::kEngines), 2) << "the group's engine";
    EXPECT_FALSE(vs(process, 1)->osmAddOwed);
    // With v1 moved to slot 2, nobody uses engine 1 any more.
    EXPECT_EQ(users(process, 1), 0);
    // Both creates are answered only now, after the manager's answers, and the delayed add has
    // made neither of them fail.
    ASSERT_TRUE(await([&] { return first->answered() && second->answered(); }));
    EXPECT_EQ(first->results.back(), 0u);
    EXPECT_EQ(second->results.back(), 0u);
  });
}

// A real service with SSL to its server needs an engine that can do SSL,
// as the push would allocate it.
TEST_F(CorralOsmPush, AnSslRealServiceNeedsAnSslCapableEngine) {
  start([&](CorralProcess& process) {
    ready(process);
    engine(1);
    // The log line is the precondition of the test: the only engine here cannot do SSL.
    ASSERT_TRUE(hasLine("could not get platInfo for 1 0")) << "an engine without SSL";
    sslRealService();
    groupOfItsOwn("plainGroup", 3, "plain", 7);
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "SG_Table", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, SG::name_fx, 2, "sslGroup");
                    word(b, SG::loadBalanceType_fx, kLbWeightedHash);
                    names(b, SG::cfgRealServices_fx, {"ssl"});
                  }),
              0u);
    // The row is accepted with result 0 all the same. The lack of an engine is kept as a fault on
    // the record and does not refuse the configuration.
    ASSERT_EQ(service({"v1", 1, kAppL4FulcrumAdv, kVip, 81, kVsProtocolTcp, "sslGroup"}), 0u);
    EXPECT_EQ(vs(process, 1)->faultBits, kFaultNoEngine);
    ASSERT_EQ(service({"v2", 2, kAppL4FulcrumAdv, kVip, 82, kVsProtocolTcp, "plainGroup"}), 0u);
    // The same engine does for v2, whose group has no real service with SSL. Only this one fault
    // is ruled out; the test makes no statement about others.
    EXPECT_NE(vs(process, 2)->faultBits, kFaultNoEngine);
  });
}

TEST_F(CorralOsmPush, WithoutAManagerEveryStepIsAcknowledgedAtOnce) {
  start([&](CorralProcess& process) {
    terminatedService(process);
    // The service's acknowledgement is the last of the chain, so once its line is there the
    // earlier ones can be checked without waiting.
    ASSERT_TRUE(await([&] { return hasLine("OSM Add VS 1 ACK"); }));
    for (const char* line : {"OSM Add RS 1 ACK", "OSM Add RS 2 ACK", "OSM Add SG 1 ACK"})
      EXPECT_TRUE(hasLine(line)) << line;
    EXPECT_EQ(flags(vs(process, 1)) & (kEntityWaitOsm | kEntityChanged), 0);
    EXPECT_EQ(group(process, "sg")->flags & kEntityWaitOsm, 0);
    for (uint16_t i : {1, 2}) EXPECT_EQ(realService(process, i)->flags & kEntityWaitOsm, 0) << i;
  });
}

// The deactivations go first; each delete follows its object's
// acknowledgement, and HAL's delete the manager's.
TEST_F(CorralOsmPush, DeactivationsThenDeletesAfterTheirAcknowledgements) {
  start([&](CorralProcess& process) {
    startManager(process);
    terminatedService(process);
    ASSERT_TRUE(await([&] { return osm.count(kVsAdd) == 1 && !(flags(vs(process, 1)) & kEntityWaitOsm); }));
    // Taken after the add has been answered, so that what follows this position belongs to the
    // delete alone.
    const size_t before = requests().size();
    ASSERT_EQ(
        ask(cairn::CAIRN_DELETE, "CORRAL", kTestVSwitch, [](cairn_SignalBuffer& b) { key(b, VS::name_fx, 1, "v1"); }),
        0u);
    ASSERT_TRUE(await([&] { return vs(process, 1) == nullptr; }));
    const std::vector<ose::SIGSELECT> seen = requests();
    const std::vector<ose::SIGSELECT> after(seen.begin() + std::ptrdiff_t(before), seen.end());
    // The group is deactivated but not deleted, and its real services get no request at all: their
    // rows are still configured and only the service has gone.
    EXPECT_EQ(after, (std::vector<ose::SIGSELECT>{kVsDeactivate, kSgDeactivate, kVsDelete}));
    EXPECT_EQ(osm.last(kVsDeactivate)->u32(8), 1u);
    EXPECT_EQ(agent.count(hal::HalCorralVirtualServiceDeleteSig::kNumber), 1);
    // In HAL the group goes together with its last service, although its row stays until it is
    // deleted below.
    ASSERT_TRUE(await([&] { return agent.count(hal::HalCorralServiceGroupDeleteSig::kNumber) == 1; }));
    EXPECT_EQ(users(process, 1), 0) << "the service gave its engine back";

    // The group and a real service go from the manager too.
    ASSERT_EQ(
        ask(cairn::CAIRN_DELETE, "SG_Table", kTestVSwitch, [](cairn_SignalBuffer& b) { key(b, SG::name_fx, 1, "sg"); }),
        0u);
    ASSERT_TRUE(await([&] { return group(process, "sg") == nullptr; }));
    EXPECT_EQ(osm.count(kSgDelete), 1);
    ASSERT_EQ(ask(cairn::CAIRN_DELETE, "Real_Svc_Table", kTestVSwitch,
                  [](cairn_SignalBuffer& b) { key(b, RS::name_fx, 1, "rs1"); }),
              0u);
    ASSERT_TRUE(await([&] { return realService(process, 1) == nullptr; }));
    const std::vector<ose::SIGSELECT> all = requests();
    // Just the last two requests are compared. The real service goes the same way as the service:
    // first its deactivation, then its delete.
    EXPECT_EQ(std::vector<ose::SIGSELECT>(all.end() - 2, all.end()),
              (std::vector<ose::SIGSELECT>{kRsDeactivate, kRsDelete}));
  });
}

TEST_F(CorralOsmPush, ThePoolRangesAnswersAskNothing) {
  start([&](CorralProcess& process) {
    startManager(process);
    provision();
    const duza::osmProxyIpPoolRange_t range{0x01010101, 0x0101010A};
    // Both calls run inside the layer's process, because they use its connection to the manager.
    process.act([&] {
      duza::osmapi_AddPIPP(process.corral->osmData, 7, 1, &range);
      duza::osmapi_DeletePIPP(process.corral->osmData, 7, 1, &range);
    });
    // The delete is the second of the two requests, so once it has arrived the add has gone out as
    // well.
    ASSERT_TRUE(await([&] { return osm.count(duza::OA_VRDL) == 1; }));
    settle();
    // The manager's answers to the two pool requests must not be reported as acknowledgements with
    // an invalid id.
    EXPECT_EQ(events(corral_evt_osm_ack_invalid_id.id), 0);
  });
}

// The TCP template each add carries: the virtual service's tuning as its
// row sets it (or the row's defaults), with the statistics group's byte,
// and the real services' defaults. Parsing with the first data makes the
// service client-first.
using Template = std::array<uint8_t, 40>;
// A field of the row, in the row's order; booleans go as such.
struct TuningField {
  unsigned fx;
  uint32_t value;
  // Selects how the value is written: false sends it as a number with word(), true as a tag
  // followed by a bool.
  bool boolean = false;
};
struct TcbCase {
  const char* name;
  std::vector<TuningField> tuning;
  Template vsTemplate;
  uint8_t clientFirst;
};

void PrintTo(const TcbCase& c, std::ostream* out) { *out << c.name; }

class CorralOsmTemplates : public CorralOsmPush, public testing::WithParamInterface<TcbCase> {
 protected:
  // Copies the 40 template bytes one by one. The offset is a parameter because the template has
  // its own place in each of the two kinds of add.
  static Template templateOf(const ose::test::SeenSignal& add, size_t at) {
    Template out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = add.u8(at + i);
    return out;
  }
};

TEST_P(CorralOsmTemplates, EachAddCarriesItsServicesTuning) {
  start([&](CorralProcess& process) {
    startManager(process);
    ready(process);
    engine(1);
    ServiceRow row{"v1", 1, kAppL4FulcrumAdv, kVip, 81};
    row.more = [](cairn_SignalBuffer& b) {
      // GetParam() is static, so the lambda can call it without capturing the fixture. With no
      // tuning listed the loop writes nothing and the row keeps its defaults.
      for (const TuningField& f : GetParam().tuning) {
        if (!f.boolean) {
          word(b, f.fx, f.value);
          continue;
        }
        b.putTag(256 + f.fx);
        toSignal(f.value != 0, b);
      }
    };
    ASSERT_EQ(service(row), 0u);
    // The real services were sent before the service, so their adds can be read as soon as this
    // one is there.
    ASSERT_TRUE(await([&] { return osm.count(kVsAdd) == 1; }));
    const ose::test::SeenSignal* add = osm.last(kVsAdd);
    EXPECT_EQ(templateOf(*add, OsmVsAdd::kTcb), GetParam().vsTemplate);
    EXPECT_EQ(add->u8(OsmVsAdd::kClientFirst), GetParam().clientFirst);
    EXPECT_EQ(add->u8(OsmVsAdd::kNoSynCookies), 1) << "the row's default";
    // The expected bytes are the same for each case: a virtual service's tuning must not reach the
    // templates of its real services. The statistics group is a constant in a braced list of
    // bytes, so a switch number too large for one byte would not compile.
    const Template realServiceDefaults{0,    0,    0,  0,    2 * kTestVSwitch - 1,
                                       0,    8,    10, 0,    0,
                                       0,    0,    4,  4,    0,
                                       0,    0,    0,  0x50, 0,
                                       0,    0,    0,  6,    0,
                                       1,    0,    0,  0,    0,
                                       0x05, 0xB4, 0,  0,    0x05,
                                       0xB4, 0,    0,  1,    1};
    ASSERT_EQ(osm.count(kRsAdd), 2);
    EXPECT_EQ(templateOf(*osm.last(kRsAdd), OsmRsAdd::kTcb), realServiceDefaults);
  });
}

// Values wider than a byte go with the high byte first. In the second case RcvMss 1200 gives 0x04,
// 0xB0, XmtMss 1000 gives 0x03, 0xE8 and RcvWnd 4096 gives 0x10, 0, while without tuning both
// segment sizes are 0x05, 0xB4, that is 1460. The number after each template is the client-first
// byte, which is 1 only where InitParseWithData is set.
INSTANTIATE_TEST_SUITE_P(Rows, CorralOsmTemplates,
                         testing::Values(TcbCase{"Defaults",
                                                 {},
                                                 Template{0,    0,    0,  0,    2 * kTestVSwitch,
                                                          0,    9,    10, 0,    0,
                                                          0,    0,    4,  4,    0,
                                                          0,    0,    0,  0x50, 0,
                                                          0,    0,    0,  12,   0,
                                                          1,    0,    0,  0,    0,
                                                          0x05, 0xB4, 0,  0,    0x05,
                                                          0xB4, 0,    0,  0,    0},
                                                 0},
                                         TcbCase{"GivenTimers",
                                                 {{VS::TcbTemplateKey_fx, 7},
                                                  {VS::IpTos_fx, 16},
                                                  {VS::XmtRetryLimit_fx, 6},
                                                  {VS::EstRetryLimit_fx, 3},
                                                  {VS::ShortRxTimer_fx, 4},
                                                  {VS::LongRxTimer_fx, 6},
                                                  {VS::RcvWnd_fx, 4096},
                                                  {VS::XmtRTT_fx, 8},
                                                  {VS::SmmStreamLimit_fx, 2},
                                                  {VS::EstShortTimeout_fx, 0},
                                                  {VS::RcvWndDisabled_fx, 1, true},
                                                  {VS::RcvMss_fx, 1200},
                                                  {VS::XmtMss_fx, 1000},
                                                  {VS::EnableHttpMode_fx, 1, true},
                                                  {VS::InitParseWithData_fx, 1, true},
                                                  {VS::RxUseLongTime_fx, 1, true}},
                                                 Template{0,    0,    0, 7,    2 * kTestVSwitch,
                                                          0,    4,    6, 0,    0,
                                                          0,    16,   6, 3,    0,
                                                          0,    0,    0, 0x10, 0,
                                                          0,    0,    0, 8,    2,
                                                          0,    1,    0, 0,    0,
                                                          0x04, 0xB0, 0, 0,    0x03,
                                                          0xE8, 1,    1, 0,    1},
                                                 1}),
                         [](const testing::TestParamInfo<TcbCase>& info) { return info.param.name; });

}  // namespace
}  // namespace strata::test
