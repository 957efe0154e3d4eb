// The redundancy process: its start, the event manager's observations and
// their renewal, the service, query and redirect requests, the chassis
// events, its event records and its traces, and the signals it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "evtMgr/evtmgr_signals.h"
#include "loadmod/signals/event_signals.h"
#include "ose/bytes.h"
#include "tandem/tandem_evt.h"
#include "tandem/tandem_signals.h"
#include "tandem/tandem_trace.h"
#include "tandem_fixture.h"

namespace tandem::test {
namespace {

constexpr uint32_t kGroupA = 0x250028, kGroupB = 0x25002a;

// A service request of vSwitch `sub` for service `id`.
std::vector<std::pair<size_t, uint32_t>> service(uint8_t sub, uint32_t id) {
  return {{TandemHeader::kTag, TandemHeader::kClientTag},
          {TandemHeader::kVSwitch, uint32_t(sub) << 24},
          {TandemServiceSig::kService, id}};
}

// An event signal of event `id` to `to`, in the name of `from`.
void deliver_event(ose::PROCESS from, ose::PROCESS to, uint32_t id, ose::OSBUFSIZE size = loadmod::EVT_HEADER_BYTES) {
  ose::SIGNAL* sig = ose::alloc(size, evtMgr::EVT_MGR_EVENT);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  if (size >= loadmod::EVT_OFF_ID + 4) ose::put32(sig, loadmod::EVT_OFF_ID, id);
  ose::send_w_s(&sig, from, to);
}

class TandemAgent : public TandemTest {};

TEST_F(TandemAgent, StartsInOrderRegistersItsTablesSystemWideAndTicks) {
  in_tandem([&] {
    EXPECT_EQ(events(0x4c0000).size(), 1u) << "TANDEM started";
    std::vector<std::string> own;
    for (const std::string& t : broker.registered)
      if (t.rfind("TANDEM", 0) == 0 || t == "ipRedirectTraffic") own.push_back(t);
    EXPECT_EQ(own, (std::vector<std::string>{"TANDEMNode", "TANDEMNodeDynamic", "TANDEMPeer", "TANDEMPeerDynamic",
                                             "TANDEMSession", "TANDEMSessionDynamic", "ipRedirectTraffic"}));
    for (const cairn::test::FakeRegistration& r : broker.registrations) {
      const std::string& name = broker.table(r.table)->name;
      if (name.rfind("TANDEM", 0) == 0) {
        EXPECT_EQ(r.subRealm, 0u) << "system-wide: subscriber 255, realm 0 masked to the system level";
        EXPECT_FALSE(r.observer) << name;
      }
      if (name == "ipRedirectTraffic") {
        EXPECT_TRUE(r.observer) << "the second owner";
        EXPECT_EQ(r.subRealm & 0xffu, 1u) << "any vRouter, masked to the table's level";
      }
    }
    EXPECT_EQ(std::count(broker.replayed.begin(), broker.replayed.end(), "ipRedirectTraffic"), 2)
        << "its own replay, and the replay of all";
    EXPECT_TRUE(agent().replayDone) << "the replay of all ended";
    const std::string ring = this->ring();
    const size_t starting = ring.find("\"starting TANDEM...\"");
    const size_t tables = ring.find("\"Registering for CAIRN tables\"");
    const size_t timer = ring.find("\"startTimer\"");
    EXPECT_NE(starting, std::string::npos) << ring;
    EXPECT_LT(starting, tables);
    EXPECT_LT(tables, timer);
    // A tick a second: the first election falls due 60 of them after the
    // node was made.
    createNode(3);
    ticks(59);
    EXPECT_FALSE(node()->isActive());
    ticks(1);
    EXPECT_TRUE(node()->isActive());
  });
}

TEST_F(TandemAgent, ObservesTheNineChassisEventsInOrderAndAgainAfterTheEventManagerReturns) {
  in_tandem([&] {
    // The event manager stops; the stand-ins of the test take its name in
    // turn and see what the agent registers.
    ose::kill_proc(evtmgr);
    for (int round = 0; round < 2; ++round) {
      Watcher manager("evtMgr:255.0");
      ose::delay(50);
      std::vector<uint32_t> ids;
      for (const SeenSignal& s : manager.seen) {
        if (s.number != evtMgr::EVT_MGR_REG_OBS) continue;
        EXPECT_EQ(s.size(), evtMgr::REG_BYTES);
        EXPECT_EQ(s.u32(4), 0u);
        EXPECT_EQ(s.u32(evtMgr::REG_OFF_WINDOW), 0u);
        ids.push_back(s.u32(evtMgr::REG_OFF_KEY));
      }
      EXPECT_EQ(ids, std::vector<uint32_t>(std::begin(kTandemChassisEvents), std::end(kTandemChassisEvents)))
          << "round " << round;
      EXPECT_EQ(agent().evtMgr, manager.pid);
      ose::kill_proc(manager.pid);
      ose::delay(20);
      EXPECT_EQ(agent().evtMgr, 0u) << "its death is seen";
    }
  });
}

TEST_F(TandemAgent, ServiceRegistrationsAreAnsweredOnlyOnceANodeExists) {
  in_tandem([&] {
    Watcher client("vsl:1.0");
    client.send(TANDEM_REGISTER_SERVICE, TandemServiceSig::kSize, tandem, service(1, 77));
    ose::delay(20);
    EXPECT_EQ(client.count(TANDEM_ACTIVATE_SERVICE) + client.count(TANDEM_DEACTIVATE_SERVICE), 0)
        << "no node: freed unanswered";
    createNode(9);
    client.send(TANDEM_REGISTER_SERVICE, TandemServiceSig::kSize, tandem, service(1, 77));
    ose::delay(20);
    const SeenSignal* answer = client.last(TANDEM_DEACTIVATE_SERVICE);
    ASSERT_NE(answer, nullptr) << "backup: deactivate";
    EXPECT_EQ(answer->size(), TandemServiceSig::kSize);
    EXPECT_EQ(answer->u32(TandemHeader::kZero), 0u);
    EXPECT_EQ(answer->u32(TandemHeader::kTag), 1234u);
    EXPECT_EQ(answer->u32(TandemHeader::kWord), 9u);
    EXPECT_EQ(answer->u32(TandemHeader::kVSwitch), 1u << 24);
    EXPECT_EQ(answer->u32(TandemServiceSig::kService), 77u);
    // Deregistered, the service hears nothing more.
    client.send(TANDEM_DEREGISTER_SERVICE, TandemServiceSig::kSize, tandem, service(1, 77));
    ticks(60);
    EXPECT_TRUE(node()->isActive());
    EXPECT_EQ(client.count(TANDEM_ACTIVATE_SERVICE), 0);
    EXPECT_TRUE(node()->services.empty());
  });
}

TEST_F(TandemAgent, ServiceRequestsOfAnotherVSwitchOrTooShortAreDropped) {
  in_tandem([&] {
    createNode(1);
    Watcher client("vsl:1.0");
    Watcher other("vsl:2.0");
    struct Case {
      Watcher* from;
      uint8_t sub;
      ose::OSBUFSIZE size;
      const char* what;
    };
    for (const Case& c : {Case{&client, 2, TandemServiceSig::kSize, "naming vSwitch 2 from vSwitch 1"},
                          Case{&client, 1, TandemServiceSig::kSize - 4, "shorter than its layout"}}) {
      c.from->send(TANDEM_REGISTER_SERVICE, c.size, tandem, service(c.sub, 5));
      ose::delay(20);
      EXPECT_EQ(c.from->seen.size(), 0u) << c.what;
      EXPECT_TRUE(node()->services.empty()) << c.what;
    }
    other.send(TANDEM_REGISTER_SERVICE, TandemServiceSig::kSize, tandem, service(2, 5));
    ose::delay(20);
    ASSERT_EQ(node()->services.size(), 1u);
    // vSwitch 1 can neither take it over nor deregister it.
    client.send(TANDEM_REGISTER_SERVICE, TandemServiceSig::kSize, tandem, service(2, 5));
    client.send(TANDEM_DEREGISTER_SERVICE, TandemServiceSig::kSize, tandem, service(2, 5));
    ose::delay(20);
    ASSERT_EQ(node()->services.size(), 1u);
    EXPECT_EQ(node()->services.begin()->second->owner, other.pid);
    EXPECT_EQ(other.count(TANDEM_DEACTIVATE_SERVICE), 1);

    // A process named by a template of its own is of the vSwitch its
    // runtime started it for; without one it is of none.
    Watcher layer("corral.3"), bare("corral.4");
    ose::set_env(layer.pid, "VAZI_SUBSCRIBER", "3");
    bare.send(TANDEM_REGISTER_SERVICE, TandemServiceSig::kSize, tandem, service(4, 1));
    layer.send(TANDEM_REGISTER_SERVICE, TandemServiceSig::kSize, tandem, service(3, 1));
    ose::delay(20);
    EXPECT_EQ(bare.seen.size(), 0u);
    EXPECT_EQ(node()->services.size(), 2u);
    EXPECT_EQ(layer.count(TANDEM_DEACTIVATE_SERVICE), 1);
  });
}

TEST_F(TandemAgent, TheStateQueryAnswersWhetherTheLocalNodeIsElected) {
  in_tandem([&] {
    Watcher monitor("ip.0");
    const auto ask = [&](ose::OSBUFSIZE size) {
      monitor.seen.clear();
      monitor.send(TANDEM_QUERY_REQ, size, tandem);
      ose::delay(20);
      return monitor.last(TANDEM_QUERY_RSP);
    };
    const SeenSignal* answer = ask(kTandemQuerySize);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->size(), kTandemQuerySize);
    EXPECT_EQ(answer->u16(kTandemQueryAnswer), 1u) << "no node";
    EXPECT_EQ(ask(kTandemQuerySize - 4), nullptr) << "too short: freed unanswered";
    createNode(1);
    createPeer(1, 2);
    createSession(1, 2, 1, "red", 0x0a000002);
    TANDEM_Peer* peer = node()->firstPeer();
    peer->setLastReported(500, kTandemActive);
    peer->firstSession()->setContact(true);
    node()->runElection();
    ASSERT_EQ(node()->electedNodeId, 2u);
    answer = ask(kTandemQuerySize);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->u16(kTandemQueryAnswer), 0u) << "the node lost";
  });
}

TEST_F(TandemAgent, ARedirectRequestComesBackRenumberedWithTheCountItCarried) {
  in_tandem([&] {
    createNode(1);
    Watcher client("vsl:3.0");
    client.send(TandemRedirectAddressesMsg, TandemRedirectSig::kSize, tandem,
                {{TandemHeader::kTag, 1234}, {TandemHeader::kVSwitch, 3u << 24}});
    client.send(TandemRedirectAddressesMsg, TandemRedirectSig::kSize - 8, tandem);
    ose::delay(20);
    ASSERT_EQ(client.count(TANDEM_REDIRECT_ADDRESSES_RESP), 1) << "the short one is freed unanswered";
    const SeenSignal* answer = client.last(TANDEM_REDIRECT_ADDRESSES_RESP);
    EXPECT_EQ(answer->size(), TandemRedirectSig::kSize);
    EXPECT_EQ(answer->u8(TandemHeader::kVSwitch), 3u);
    EXPECT_EQ(answer->u16(TandemRedirectSig::kCount), 0u);
  });
}

TEST_F(TandemAgent, ChassisEventsElectAtOnceOrLaterAndAnotherIdChangesNothing) {
  in_tandem([&] {
    createNode(1, [](cairn::cairn_SignalBuffer& b) { cairn::test::put_u32(b, 258, 150); });
    createPeer(1, 2);
    createSession(1, 2, 1, "red", kLoopbackAddress,
                  [](cairn::cairn_SignalBuffer& b) { cairn::test::put_u32(b, 260, kTandemDisabled); });
    TANDEM_Peer* peer = node()->firstPeer();
    peer->setLastReported(60, kTandemBackup);
    peer->firstSession()->setContact(true);
    // Group B: the preference falls by the increase, the election comes 10
    // ticks later although 60 were pending.
    raiseChassisEvent(kGroupB);
    EXPECT_EQ(node()->currentElectionPreference, 50u) << "150 less 100";
    EXPECT_EQ(node()->electionDelay, kTandemChassisElectionDelay);
    ticks(9);
    EXPECT_EQ(node()->electedNodeId, kTandemNoElectedNode);
    ticks(1);
    EXPECT_EQ(node()->electedNodeId, 2u) << "the peer's 60 beats 50";
    // Back to local, then group A: preference 0 and an election at once.
    node()->setElectionPreference(100);
    node()->runElection();
    ASSERT_TRUE(node()->isActive());
    EXPECT_EQ(node()->currentElectionPreference, 200u);
    // A further group B event: 200 less 100 now.
    raiseChassisEvent(0x25002d);
    EXPECT_EQ(node()->currentElectionPreference, 100u);
    raiseChassisEvent(kGroupA);
    EXPECT_EQ(node()->currentElectionPreference, 0u);
    EXPECT_EQ(node()->electedNodeId, 2u);
    // Another id, delivered by the event manager: only the event.
    const uint16_t preference = node()->currentElectionPreference;
    const uint32_t changes = node()->electionChanges;
    deliver_event(evtmgr, tandem, 0x250099);
    ose::delay(20);
    ASSERT_EQ(events(0x4c0009).size(), 1u);
    EXPECT_EQ(events(0x4c0009)[0].arg0, 0x250099u);
    EXPECT_EQ(node()->currentElectionPreference, preference);
    EXPECT_EQ(node()->electionChanges, changes);
  });
}

TEST_F(TandemAgent, ChassisEventsFromAnyOtherSenderAreDropped) {
  in_tandem([&] {
    createNode(1);
    Watcher stranger("chassisMgr");
    for (ose::OSBUFSIZE size : {loadmod::EVT_HEADER_BYTES, ose::OSBUFSIZE(8)}) {
      stranger.send(evtMgr::EVT_MGR_EVENT, size, tandem, {{loadmod::EVT_OFF_ID, kGroupA}});
      ose::delay(20);
      EXPECT_EQ(node()->currentElectionPreference, 100u);
      EXPECT_FALSE(node()->isActive());
    }
    deliver_event(evtmgr, tandem, kGroupA, 8);
    ose::delay(20);
    EXPECT_EQ(node()->currentElectionPreference, 100u) << "too short, even from the event manager";
    EXPECT_EQ(traces("received unexpected event signal").size(), 3u);
  });
}

// ---------------------------------------------------------------------------
// Events and traces

TEST(TandemAgentRecords, EventsOfModule4cCarryTheirIdsLevelsAndTexts) {
  struct Case {
    const loadmod::EventRecord* record;
    uint32_t id;
    uint32_t level;
    const char* text;
    uint32_t args;
  };
  const Case cases[] = {
      {&tandemEvtRec_Started, 0x4c0000, 6, "TANDEM started", 0},
      {&tandemEvtRec_Debug, 0x4c0001, 7, "%s", 1},
      {&tandemEvtRec_PeerContacted, 0x4c0002, 6, "TANDEM has contacted Peer %d (ip address: , port:", 1},
      {&tandemEvtRec_LocalNodeElected, 0x4c0003, 6,
       "TANDEM Election results: switch %u (local) is now active (previous active switch was %u)", 2},
      {&tandemEvtRec_LocalNodeUnelected, 0x4c0004, 6,
       "TANDEM Election results: switch %u is now active (previous active switch was %u (local))", 2},
      {&tandemEvtRec_OtherNodeElected, 0x4c0005, 6,
       "TANDEM Election results: switch %u is now active (previous active switch was %u)", 2},
      {&tandemEvtRec_PeerSessionEstablished, 0x4c0006, 6,
       "TANDEM Session established with peer node: %u, (vRouter: %u, IP Address:  %d.%d.%d.%d, TCP Port: %u)", 7},
      {&tandemEvtRec_PeerSessionLost, 0x4c0007, 6,
       "TANDEM Session lost with peer node: %u, (vRouter: %u, IP Address: %d.%d.%d.%d, TCP Port: %u)", 7},
      {&tandemEvtRec_ResourceError, 0x4c0008, 6, "TANDEM could not allocate a signal", 0},
      {&tandemEvtRec_unexpectedEvent, 0x4c0009, 6, "TANDEM received unexpected event: %u ", 1},
      {&tandemIntEvtRec_LocalNodeElected, 0x4c000a, 7, nullptr, 2},
      {&tandemIntEvtRec_LocalNodeUnelected, 0x4c000b, 7, nullptr, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.record->id, c.id);
    EXPECT_EQ(c.record->level, c.level) << std::hex << c.id;
    EXPECT_EQ(c.record->nargs, c.args) << std::hex << c.id;
    if (c.text)
      EXPECT_STREQ(c.record->format, c.text);
    else
      EXPECT_EQ(c.record->format, nullptr);
  }
}

TEST(TandemAgentRecords, TheTracePathLosesItsDirectoriesAndTheFunctionItsSignature) {
  for (auto [path, file] :
       {std::pair{"tandem/agent/tandem_node.cpp", "tandem_node.cpp"}, std::pair{"/abs/x.cpp", "x.cpp"},
        std::pair{"plain.cpp", "plain.cpp"}, std::pair{"dir/", ""}})
    EXPECT_STREQ(tandemtrace_truncate_path(path), file);
  char out[64];
  EXPECT_STREQ(tandemtrace_function("void tandem::TANDEM_Agent::init()", out, sizeof out), "TANDEM_Agent::init");
  EXPECT_STREQ(tandemtrace_function("int tandem::{anonymous}::f(ose::SIGNAL*, uint32_t)", out, sizeof out),
               "{anonymous}::f");
}

TEST_F(TandemAgent, TracesAreOneConsoleLineOfTheirLevelAndNoneFromLevelFour) {
  in_tandem([&] {
    const std::regex line(
        "TANDEM: Lvl: DEBUG, File: tandem_agent\\.cpp, Line: [0-9]+, Func: tandem_main\n\"starting "
        "TANDEM\\.\\.\\.\"\n");
    EXPECT_TRUE(std::regex_search(ring(), line)) << ring();
    const size_t before = ring().size();
    tandem_trace("a/b/c.cpp", 12, "F::g", 4, "never %d", 1);
    tandem_trace("a/b/c.cpp", 12, "F::g", 9, "never %d", 2);
    EXPECT_EQ(ring().size(), before);
    tandem_trace("a/b/c.cpp", 12, "F::g", TANDEM_ERR, "shown %d", 3);
    EXPECT_NE(ring().find("TANDEM: Lvl: ERR, File: c.cpp, Line: 12, Func: F::g\n\"shown 3\"\n"), std::string::npos);
    // Never raised, whatever happened.
    createNode(1);
    ticks(61);
    EXPECT_TRUE(events(0x4c0001).empty());
    EXPECT_TRUE(events(0x4c0002).empty());
  });
}

}  // namespace
}  // namespace tandem::test
