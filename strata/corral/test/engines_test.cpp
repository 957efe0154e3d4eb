// The service engines of the vSwitch, from the provisioning rows of its
// function cards: their SSL capability from the cards' platform records, the
// rows of other vSwitches left alone, and the allocation of engines to
// virtual services and groups.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "appmgr/platproc.h"
#include "appmgr/profile.h"
#include "corral_fixture.h"
#include "strata/corral/corral_resources.h"

namespace strata::test {
namespace {

using cairn::cairn_SignalBuffer;
using roster::serviceEngineBandwidthResourceBaseTable;

class CorralEngines : public CorralTest {
 protected:
  // The Corral on a card of `platform` whose function card 2 has `part`,
  // with `cfgUtil` as the card's configuration file.
  void start(uint32_t platform, const std::string& part, const std::string& cfgUtil,
             const std::function<void(CorralProcess&)>& body) {
    std::filesystem::create_directories(root.path() + "/ftl0");
    std::ofstream(root.path() + "/ftl0/cfgUtil") << cfgUtil;
    run(
        [&] {
          const std::string text =
              profileWith({{"system.platform = 5", "system.platform = " + std::to_string(platform)},
                           {"card.2.part = 510002400", "card.2.part = " + part}});
          startPlatform(text);
          startFunctionCards(text);
          broker.declare("serviceEngineBandwidthResource", 1, true, 1);
          broker.start();
          CorralProcess process(kTestVSwitch);
          ASSERT_TRUE(await([&] { return process.corral->cairnInitComplete != 0; }));
          body(process);
        },
        false);
  }
  // The platform processes of the function cards 1 and 2, each on its card.
  void startFunctionCards(const std::string& text) {
    static appmgr::Profile profile;
    std::string error;
    profile = *appmgr::parse_profile(text, &error);
    for (uint32_t slot : {1u, 2u}) {
      const ose::PROCESS block = start_card_block(("card" + std::to_string(slot)).c_str(), slot, "sys");
      constexpr ose::SIGSELECT kStarted = 0x7E58;
      const ose::PROCESS waiter = ose::current_process();
      spawn(
          "on_card", ose::get_pri(waiter),
          [&] {
            appmgr::start_platproc(profile, *profile.card(slot), root.path());
            send_new(kStarted, waiter);
          },
          block);
      take(kStarted);
    }
  }
  // A row of `slot` for `vSwitch` through the broker, which answers for the
  // observers; the Corral has taken it once it has traced `line`.
  void engine(ose::SIGSELECT op, uint32_t slot, uint32_t vSwitch = kTestVSwitch) {
    const int before =
        events(corral_evt_debug_msg.id) + events(corral_evt_se_config_failed.id) + events(corral_evt_remove_success.id);
    FrontEnd front(broker.pid(), {op, tableId("serviceEngineBandwidthResource"), vSwitch << 8, 0,
                                  cairn::CAIRN_SIG_VERSION, 1, [=](cairn_SignalBuffer& b) {
                                    b.putTag(256 + serviceEngineBandwidthResourceBaseTable::slotIndex_fx);
                                    toSignal(slot, b);
                                  }});
    ASSERT_TRUE(await([&] { return front.answered(); }));
    // What the Corral does with the row may take a look at a card's record:
    // done when it reports, or when it reports nothing (another vSwitch's
    // row) for a while.
    await(
        [&] {
          return events(corral_evt_debug_msg.id) + events(corral_evt_se_config_failed.id) +
                     events(corral_evt_remove_success.id) >
                 before;
        },
        vSwitch == kTestVSwitch ? 3000 : 50);
    settle();
  }
  static corralServiceEngineBandwidthResourceTable& engines(CorralProcess& process) {
    return static_cast<corralServiceEngineBandwidthResourceTable&>(*process.corral->seBandwidthTable);
  }
  static uint8_t ssl(CorralProcess& process, uint32_t slot) {
    const ServiceEngine* found = engines(process).findServiceEngine(slot << 16);
    return found ? found->sslCapable : 0xFF;
  }
};

TEST_F(CorralEngines, SslCapabilityComesFromTheCardsPlatformRecords) {
  struct Case {
    uint32_t platform;
    const char* part;  // of card 2; card 1 has 510002400
    const char* cfgUtil;
    uint8_t ssl1, ssl2;
  };
  const Case cases[] = {
      {8, "510002500", "", 1, 0},  // by part number
      // Card 2 of the system's type by the key; card 1, a function card of
      // part 510002400, reports its own board type, whose part number says.
      {5, "510002500", "USE_SSL \"1\"\n", 1, 1},
      {5, "510002500", "", 1, 0},
      {5, "510002400", "", 1, 1},
  };
  for (const Case& c : cases) {
    seen.clear();
    start(c.platform, c.part, c.cfgUtil, [&](CorralProcess& process) {
      engine(cairn::CAIRN_CREATE, 1);
      engine(cairn::CAIRN_CREATE, 2);
      engine(cairn::CAIRN_CREATE, 6);  // no card there
      EXPECT_EQ(ssl(process, 1), c.ssl1) << c.platform << c.part;
      EXPECT_EQ(ssl(process, 2), c.ssl2) << c.platform << c.part;
      EXPECT_EQ(ssl(process, 6), 0);
      EXPECT_TRUE(hasLine(c.ssl1 ? "service engine 1 0 SUPPORTS SSL" : "service engine 1 0 DOES NOT support SSL"));
      EXPECT_TRUE(hasLine(c.ssl2 ? "service engine 2 0 SUPPORTS SSL" : "service engine 2 0 DOES NOT support SSL"));
      EXPECT_TRUE(hasLine("could not get platInfo for 6 0"));
      EXPECT_EQ(process.corral->hwSupportsSsl(), c.ssl1 || c.ssl2);
    });
  }
}

TEST_F(CorralEngines, DuplicatesUnknownSlotsAndOtherVSwitchesChangeNothing) {
  start(8, "510002500", "", [&](CorralProcess& process) {
    EXPECT_FALSE(process.corral->serviceEngineExists());
    engine(cairn::CAIRN_CREATE, 1);
    EXPECT_TRUE(process.corral->serviceEngineExists());
    engine(cairn::CAIRN_CREATE, 1);
    EXPECT_EQ(failuresOf(corral_evt_se_config_failed),
              (std::vector<std::string>{"Duplicate service engine create attempt"}));
    engine(cairn::CAIRN_CREATE, 2, kTestVSwitch + 1);
    engine(cairn::CAIRN_DELETE, 1, kTestVSwitch + 1);
    engine(cairn::CAIRN_MODIFY, 2, kTestVSwitch + 1);
    EXPECT_EQ(engines(process).engines().size(), 1u);
    EXPECT_EQ(failuresOf(corral_evt_se_config_failed).size(), 1u);
    engine(cairn::CAIRN_MODIFY, 1);
    engine(cairn::CAIRN_MODIFY, 2);
    engine(cairn::CAIRN_DELETE, 2);
    EXPECT_EQ(failuresOf(corral_evt_se_config_failed),
              (std::vector<std::string>{"Duplicate service engine create attempt", "Cannot find ServiceEngine",
                                        "Cannot find ServiceEngine to remove"}));
    engine(cairn::CAIRN_DELETE, 1);
    EXPECT_FALSE(process.corral->serviceEngineExists());
    EXPECT_EQ(events(corral_evt_remove_success.id), 1);
  });
}

TEST_F(CorralEngines, ServicesGoToTheLeastUsedCandidateAndGroupsPreferSsl) {
  start(8, "510002500", "", [&](CorralProcess& process) {
    Corral& corral = *process.corral;
    process.act([&] {
      // No engine: the default pair, no user counted.
      EXPECT_EQ(corral.getServiceEngineByAllocation(false), nullptr);
      EXPECT_EQ(corral.getServiceEngineForGroup(), nullptr);
      EXPECT_EQ(corral.addToServiceEngine(nullptr), (CorralEnginePair{1, 0}));
    });
    engine(cairn::CAIRN_CREATE, 2);  // not SSL capable
    process.act([&] {
      EXPECT_EQ(corral.getServiceEngineByAllocation(true), nullptr) << "SSL only on a capable engine";
      EXPECT_EQ(corral.getServiceEngineForGroup()->slot, 2u) << "the last, without a capable one";
    });
    engine(cairn::CAIRN_CREATE, 1);  // SSL capable
    engine(cairn::CAIRN_CREATE, 6);  // not capable: no card
    process.act([&] {
      struct Step {
        bool ssl;
        uint16_t slot;
      };
      // Equal users: the lower slot; then the least used.
      const Step steps[] = {{false, 1}, {false, 2}, {false, 6}, {true, 1}, {false, 2}};
      for (const Step& step : steps) {
        ServiceEngine* engine = corral.getServiceEngineByAllocation(step.ssl);
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(corral.addToServiceEngine(engine), (CorralEnginePair{step.slot, 0})) << step.ssl;
      }
      EXPECT_EQ(corral.getServiceEngineForGroup()->slot, 1u) << "SSL capable, though most used";
      auto users = [&](uint32_t slot) { return int(engines(process).findServiceEngine(slot << 16)->users); };
      EXPECT_EQ(users(1), 2);
      // Only an active service of a terminated type gives its engine back.
      corral.removeFromServiceEngine({1, 0}, "vs", false);
      EXPECT_EQ(users(1), 2);
      corral.removeFromServiceEngine({1, 0}, "vs", true);
      EXPECT_EQ(users(1), 1);
      CorralEnginePair group{2, 0};
      corral.removeGroupFromServiceEngine(group, "g");
      EXPECT_EQ(users(2), 1);
      EXPECT_EQ(group, CorralEnginePair{});
      corral.removeGroupFromServiceEngine(group, "g");
      EXPECT_EQ(users(2), 1);
    });
  });
}

TEST_F(CorralEngines, InFakeModeAServiceWithoutEngineTakesSlotZero) {
  start(8, "510002500", "FAKE_OUT_HAL \"1\"\n", [&](CorralProcess& process) {
    process.act([&] { EXPECT_EQ(process.corral->addToServiceEngine(nullptr), (CorralEnginePair{0, 0})); });
    EXPECT_TRUE(hasLine("using TTE slot 0, engine 0 by default"));
  });
}

}  // namespace
}  // namespace strata::test
