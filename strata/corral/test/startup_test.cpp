// The start-up of the virtual-services process against the fake broker: its
// tables registered and replayed in their order, the completion notice, the
// process entry and its environment, its debug lines, the HAL registration,
// the application manager's shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "cairn/embmgt/em_events.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "corral_fixture.h"
#include "hal/api/fake_hal_agent.h"
#include "ose/bytes.h"

namespace strata::test {
namespace {

using Names = std::vector<std::string>;

class CorralStartup : public CorralTest {
 protected:
  // The broker's records from the first of the process's own tables on.
  static Names fromRealm(const Names& names) {
    // Drops what the broker recorded before "realmConfig". If that name is missing the result is
    // empty, so a comparison fails instead of reading past the end.
    auto first = std::find(names.begin(), names.end(), "realmConfig");
    return Names(first, names.end());
  }
  // The lines that report the tables' replays.
  Names replayLines() const {
    Names out;
    for (const std::string& line : debugLines())
      if (line.find("Replaying") != std::string::npos) out.push_back(line);
    return out;
  }
  // The setting is a file under the test's root, so it must be written before the process is made.
  void fakeHal() {
    std::filesystem::create_directories(root.path() + "/ftl0");
    std::ofstream(root.path() + "/ftl0/cfgUtil") << "FAKE_OUT_HAL \"1\"\n";
  }
};

TEST_F(CorralStartup, TablesAreRegisteredAndReplayedInTheirOrder) {
  run([&] {
    broker.start();
    CorralProcess process(kTestVSwitch);
    // A name that comes twice in a row is a table replayed to two registrations, as Host_Table is
    // for its owner and for the vSwitch's observer. DynNatTable is split: its second replay comes
    // only after NatHostIPRangeTable. The six names at the end are the third replay of the address
    // tables, for every vSwitch.
    EXPECT_EQ(
        fromRealm(broker.replayed),
        (Names{"realmConfig", "realmConfig", "subscriberConfig", "serviceEngineBandwidthResource",
               "ServerHealthCheckType", "namespacePrecedence_table", "httpHeader_table", "httpRegularExpression_table",
               "httpParsedVariable_table", "httpParsedList_table", "httpDerivedVariable_table", "Host_Table",
               "Host_Table", "ProxyIPTable", "ProxyIPTable", "Real_Svc_Table", "Real_Svc_Table", "ObjectRules",
               "RequestPolicyTable", "RequestTransformTable", "ResponsePolicyTable", "ResponseTransformTable",
               "SG_Table", "CookiePersistence", "SorryDataTable", "VSGroup", "CORRAL", "CORRAL", "StaticNatTable",
               "StaticNatTable", "DynNatTable", "NatHostIPRangeTable", "DynNatTable",
               // The module's observers of every vSwitch: the
               // module's first process holds them.
               "Host_Table", "ProxyIPTable", "Real_Svc_Table", "CORRAL", "StaticNatTable", "DynNatTable"}));
    // The realm table once for every vSwitch, once for this one.
    auto realm = std::find(broker.replayed.begin(), broker.replayed.end(), "realmConfig") - broker.replayed.begin();
    // replayRealms runs parallel to replayed, so the position found there picks the realm of the
    // same replay. Two entries are read from it, hence the check of the size first.
    ASSERT_GE(broker.replayRealms.size(), size_t(realm + 2));
    // 0xFE00 has 0xFE in the byte where a vSwitch's realm has its number, and stands for every
    // vSwitch.
    EXPECT_EQ(broker.replayRealms[realm], 0xFE00u);
    EXPECT_EQ(broker.replayRealms[realm + 1], kTestVSwitch << 8);

    // Every table is registered; the status tables are never replayed. The
    // tables of addresses three times: owned, observed for the vSwitch, and
    // observed for every vSwitch by the module.
    std::map<std::string, int> registrations;
    for (const std::string& name : fromRealm(broker.registered)) ++registrations[name];
    // These are distinct names, not registrations: a table registered three times counts once
    // here.
    EXPECT_EQ(registrations.size(), 48u);
    for (const char* observed :
         {"Host_Table", "ProxyIPTable", "Real_Svc_Table", "CORRAL", "StaticNatTable", "DynNatTable"}) {
      EXPECT_EQ(registrations[observed], 3) << observed;
      std::vector<uint32_t> observers;
      for (const cairn::test::FakeRegistration& r : broker.registrations)
        if (r.observer && r.table == broker.table(observed)->id) observers.push_back(r.subRealm);
      // The order counts too: the vSwitch's own observer registers before the one for every
      // vSwitch.
      EXPECT_EQ(observers, (std::vector<uint32_t>{kTestVSwitch << 8, 0xFE00})) << observed;
    }
    for (const char* registeredOnly :
         {"httpDerivedVariable_dynTable", "RS_dyn", "RS_oper", "SG_dynTable", "QP_oper", "QT_oper", "PP_oper",
          "PT_oper", "CORRAL_dyn", "CORRAL_oper", "VS_Summary", "CORRAL_SSL_Key", "RS_SSL_Key", "StaticNatStats",
          "ProxyIPPoolStats", "DynNatStats", "www_vsw_testRule"}) {
      EXPECT_EQ(registrations[registeredOnly], 1) << registeredOnly;
      EXPECT_EQ(std::count(broker.replayed.begin(), broker.replayed.end(), registeredOnly), 0) << registeredOnly;
    }
    // A table has one line here however often it is replayed: Host_Table is replayed three times
    // and reported once.
    EXPECT_EQ(replayLines(), (Names{"Replaying Realm Config table",
                                    "Replaying Subscriber config table",
                                    "Replaying SE bandwidth table",
                                    "Replaying SHC Config table",
                                    "Replaying Namespace Precedence table",
                                    "Replaying Http Header table",
                                    "Replaying Http Regular Expression table",
                                    "Replaying Http ParsedVariable table",
                                    "Replaying Http ParsedList table",
                                    "Replaying Http Derived Variable table",
                                    "Replaying Host table",
                                    "Replaying Proxy IP Pool table",
                                    "Replaying Real Service table",
                                    "Replaying Object Rule table",
                                    "Replaying Request Policy table",
                                    "Replaying Request Transform table",
                                    "Replaying Response Policy table",
                                    "Replaying Response Transform table",
                                    "Replaying Service Group table",
                                    "Replaying Cookie table",
                                    "Replaying Sorry Data table",
                                    "Replaying VS Group table",
                                    "Replaying Virtual Service table",
                                    "Replaying Static Nat table",
                                    "Replaying Dynamic Nat table",
                                    "Replaying Nat Host range table"}));
  });
}

TEST_F(CorralStartup, TheNoticeOfTheLastReplayEndsTheStartUp) {
  run([&] {
    broker.holdReplays = true;
    broker.start();
    CorralProcess process(kTestVSwitch);
    // A stranger's notice changes nothing.
    send_new(kCorralInitComplete, process.pid, 4);
    // Letting the process run first means that a flag still at 0 shows the notice ignored, not
    // merely unread.
    settle();
    EXPECT_EQ(process.corral->cairnInitComplete, 0);
    // Each turn lets the start-up go on a step. Until the replay of NatHostIPRangeTable shows up,
    // it must not count as complete.
    while (std::find(broker.replayed.begin(), broker.replayed.end(), "NatHostIPRangeTable") == broker.replayed.end()) {
      // Without this the loop would never end once the process stopped asking for replays.
      ASSERT_GT(broker.held(), 0u);
      EXPECT_EQ(process.corral->cairnInitComplete, 0);
      broker.release();
      settle();
    }
    EXPECT_EQ(process.corral->cairnInitComplete, 1);
    EXPECT_EQ(countLines("CAIRN Init Complete"), 1);
    // What follows NatHostIPRangeTable are the replays of DynNatTable and of the observers for
    // every vSwitch. They neither hold back the completion nor repeat its line.
    while (broker.held()) {
      broker.release();
      settle();
    }
    EXPECT_EQ(countLines("CAIRN Init Complete"), 1);
  });
}

// The agent's "replay done" is the start-up the application manager waits
// for: it comes once every table is replayed, also the health-check
// profiles of fulcrum's document. While the broker has no such table, only
// the layer's own start-up is done; the table's later registration ends it.
TEST_F(CorralStartup, TheStartUpIsDoneForTheBoxOnceEveryTableIsReplayed) {
  run([&] {
    // The table is refused as missing. The layer's own flag is set all the same, while the event
    // for the box stays away until the table has been replayed.
    broker.refuse("ServerHealthCheckType", cairn::CAIRN_NO_TABLE, 1);
    broker.start();
    CorralProcess process(kTestVSwitch);
    EXPECT_EQ(process.corral->cairnInitComplete, 1);
    EXPECT_EQ(events(cairn::embmgtevt_replay_done.id), 0);
    // Just over a minute, long enough for the refused registration to be tried again.
    ose::delay(61000);
    settle();
    EXPECT_EQ(events(cairn::embmgtevt_replay_done.id), 1);
    EXPECT_EQ(std::count(broker.replayed.begin(), broker.replayed.end(), "ServerHealthCheckType"), 1);
  });
}

TEST_F(CorralStartup, ARowReplayedIntoATableNotServedYetStaysStored) {
  run([&] {
    broker.declare("Host_Table", 1, true, 1);
    broker.start();
    // The stored row is taken from a real request: a create is built, and its data area, which
    // starts at kArea and has the length held at kAreaLength, becomes the broker's row.
    cairn::cairn_Signal_t* row = cairn::test::make_request(host_request(cairn::CAIRN_CREATE, 0, "web", 5));
    const auto* area = reinterpret_cast<const uint8_t*>(row) + cairn::kArea;
    broker.store("Host_Table", std::vector<uint8_t>(area, area + ose::get32(row, cairn::kAreaLength)));
    // The vector has copied the bytes by now; area points into this buffer and must not be used
    // after it is freed.
    ose::free_buf(&row);
    CorralProcess process(kTestVSwitch);
    EXPECT_EQ(process.corral->cairnInitComplete, 1);
    // Replaying a row that the process cannot take yet must not make the broker drop it.
    EXPECT_EQ(broker.table("Host_Table")->rows.size(), 1u);
  });
}

TEST_F(CorralStartup, TheProcessEntryPublishesTheCorral) {
  run([&] {
    broker.start();
    const ose::PROCESS block = ose::create_block("corralBlock", 0, false, 0, false);
    // The process with a vSwitch goes first, because the other is judged by what the first one
    // left in the broker's records.
    for (bool withVSwitch : {true, false}) {
      // The process does not run until start, which leaves time to set the environment its entry
      // reads. LAYER_MGR and SLOT are given in both turns, so VAZI_SUBSCRIBER is the one variable
      // that is missing in the second.
      const ose::PROCESS pid = ose::create_process(
          ose::OS_PRI_PROC, withVSwitch ? "corral.3" : "corral.x", [] { corral_main(0, nullptr); }, 0, 20, 0, block,
          nullptr, 0, 0);
      if (withVSwitch) ose::set_env(pid, "VAZI_SUBSCRIBER", "3");
      ose::set_env(pid, "LAYER_MGR", "1");
      ose::set_env(pid, "SLOT", "1");
      ose::start(pid);
      settle();
      if (withVSwitch) {
        // The pid and the object's address are published in the block's environment, not in that
        // of the process, so they are looked up through the block.
        EXPECT_EQ(ose::get_envp(block, "CORRAL_PID"), ose::OSADDRESS(pid));
        auto* corral = reinterpret_cast<Corral*>(ose::get_envp(block, "CORRAL_PTR"));
        ASSERT_NE(corral, nullptr);
        EXPECT_EQ(corral->l_vSwitch(), 3);
        EXPECT_EQ(corral->cairnInitComplete, 1);
      } else {
        // It stopped itself before it made anything.
        EXPECT_EQ(std::count(broker.registered.begin(), broker.registered.end(), "realmConfig"), 1);
      }
    }
  });
}

TEST_F(CorralStartup, DebugLinesGoOutAtSevenAndEightOnly) {
  run([&] {
    broker.start();
    CorralProcess process(kTestVSwitch);
    seen.clear();
    process.act([&] {
      Corral& c = *process.corral;
      // Levels 4 and 6 return 1 and send nothing, which the total of two events at the end
      // confirms.
      EXPECT_EQ(c.LOGEVT(4, "not at %d", 4), 1);
      EXPECT_EQ(c.LOGEVT(6, "not at %d", 6), 1);
      c.LOGEVT(7, "debug %d", 7);
      c.LOGEVT(8, "trace %s", std::string(300, 'x').c_str());
    });
    settle();
    EXPECT_EQ(texts(corral_evt_debug_msg.id), (Names{"debug 7"}));
    // The line is cut at 199 characters: "trace " takes 6 and leaves room for 193 of the 300 x.
    EXPECT_EQ(texts(corral_evt_trace_msg.id), (Names{"trace " + std::string(193, 'x')}));
    EXPECT_EQ(events(corral_evt_debug_msg.id) + events(corral_evt_trace_msg.id), 2);
  });
}

TEST_F(CorralStartup, InFakeModeTheLayerCountsAsRegistered) {
  fakeHal();
  run([&] {
    broker.start();
    hal::test::FakeHalAgent agent;
    agent.start();
    CorralProcess process(kTestVSwitch);
    EXPECT_TRUE(process.corral->registeredWithHal());
    // An agent is running, so the empty list shows that the layer did not try to register, rather
    // than that nobody was there to ask.
    EXPECT_TRUE(agent.requests.empty());
  });
}

TEST_F(CorralStartup, TheAgentRegistersTheLayerAndItsDeathTakesItDown) {
  run([&] {
    broker.start();
    hal::test::FakeHalAgent agent;
    agent.start();
    CorralProcess process(kTestVSwitch);
    settle();
    ASSERT_EQ(agent.requests.size(), 1u);
    const hal::test::FakeRequest& reg = agent.requests[0];
    EXPECT_EQ(reg.number, 0x11a0u);
    EXPECT_EQ(reg.size(), 32u);
    EXPECT_EQ(reg.u8(28), kTestVSwitch);
    EXPECT_EQ(reg.u8(29), 1);
    EXPECT_TRUE(hasLine("HAL registration complete, replaying config to Hal"));
    EXPECT_TRUE(process.corral->registeredWithHal());
    // Past the framework's HAL test: down only for want of a downlink.
    EXPECT_EQ(process.corral->l_getState(), kDown);

    // A counter get waits; the agent's death answers it.
    ose::SIGNAL* get = process.holdGet();
    ose::SIGNAL* health = process.holdGet();
    // Two gets are queued under different kinds: one for counters that HAL delivers, one for a
    // health-check state. The agent's death must end the first wait and leave the second.
    process.act([&] {
      process.corral->addToWtdQueue(get, kWtdRsCounters, 1);
      process.corral->addToWtdQueue(health, kWtdRsShcState, 1);
    });
    agent.kill();
    settle();
    // A timeout of 0 takes what has already arrived, which is enough after settle. One answer is
    // there, with result 37; the second receive finds none, so the health-check get is still
    // waiting.
    ose::SIGNAL* answer = ose::receive_w_tmo(0, Sel{cairn::CAIRN_RESPONSE});
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ose::get32(answer, cairn::kResult), 37u);
    ose::free_buf(&answer);
    EXPECT_EQ(ose::receive_w_tmo(0, Sel{cairn::CAIRN_RESPONSE}), nullptr);
    EXPECT_EQ(process.corral->l_getState(), kDown);
    EXPECT_FALSE(process.corral->registeredWithHal());
  });
}

TEST_F(CorralStartup, ARefusedRegistrationRaisesItsEvent) {
  run([&] {
    broker.start();
    hal::test::FakeHalAgent agent;
    // The failing handler is put in before the process is made, since the layer registers as it
    // starts.
    agent.handlers[0x11a0] = {32, [](ose::SIGNAL**, ose::PROCESS) { return hal::test::Outcome::failed(); }};
    agent.start();
    CorralProcess process(kTestVSwitch);
    settle();
    EXPECT_EQ(events(corral_evt_bad_hal_reg.id), 1);
    EXPECT_FALSE(process.corral->registeredWithHal());
    EXPECT_NE(process.corral->l_getState(), kUp);
  });
}

TEST_F(CorralStartup, OnlyTheApplicationManagerShutsTheProcessDown) {
  run([&] {
    broker.start();
    CorralProcess process(kTestVSwitch);
    // A stranger's request is dropped unanswered.
    ose::SIGNAL* stranger = ask(process.pid, kCorralShutdownRequest, 16, kCorralShutdownAnswer);
    // The stranger asks first, while the process is still running. The same request sent by a
    // process named "appMgr" is then answered, so the sender makes the difference.
    EXPECT_EQ(stranger, nullptr);
    bool answered = false;
    uint32_t echoed = 0;
    spawn("appMgr", 16, [&] {
      ose::SIGNAL* answer = ask(process.pid, kCorralShutdownRequest, 16, kCorralShutdownAnswer,
                                [](ose::SIGNAL* sig) { ose::put32(sig, 8, 0x1234); });
      answered = answer != nullptr;
      if (answer) echoed = ose::get32(answer, 8);
      ose::free_buf(&answer);
    });
    // The spawned process writes the two locals by reference, so they may be read only after
    // settle has let it finish.
    settle();
    EXPECT_TRUE(answered);
    EXPECT_EQ(echoed, 0x1234u);  // the same buffer back
    EXPECT_TRUE(hasLine("Shutdown request"));
    EXPECT_TRUE(hasLine("Shutdown complete sending response to appMgr"));
  });
}

}  // namespace
}  // namespace strata::test
