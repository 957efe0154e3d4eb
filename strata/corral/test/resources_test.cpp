// The vRouters of every vSwitch and the state of this one, as the fake
// broker's provisioning rows bring them; and the host table over them: its
// default vRouter, its address checks, its application ARP entries, whether
// a host is active.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "corral_fixture.h"
#include "ose/bytes.h"
#include "strata/corral/corral_host.h"
#include "strata/corral/corral_resources.h"
#include "strata/vipr/vipr_lcm.h"
#include "switchProvisioning_schema.h"

namespace strata::test {
namespace {

using cairn::cairn_SignalBuffer;
using roster::realmConfigBaseTable;
using roster::subscriberConfigBaseTable;

constexpr uint32_t kOtherVSwitch = 7;

class ResourcesTest : public CorralRowsTest {
 protected:
  static corralRealmConfigTable& realms(CorralProcess& process) {
    return static_cast<corralRealmConfigTable&>(*process.corral->realmConfigTable);
  }
};

class CorralVrouters : public ResourcesTest {};

TEST_F(CorralVrouters, TheVSwitchsVrouterDefaultAndTheVrouterRowsOfEveryVSwitch) {
  start([&](CorralProcess& process) {
    Corral& corral = *process.corral;
    EXPECT_EQ(corral.vswitchAdminUp, 1) << "enabled before its row comes";
    ASSERT_EQ(vswitch(cairn::CAIRN_CREATE, kTestVSwitch, "vs3", 1), 0u);
    EXPECT_TRUE(hasLine("Setting vSwitch 3 adminState to enabled"));
    EXPECT_EQ(corral.getDefaultVrouterName(), "vs3:default");

    ASSERT_EQ(vrouter(cairn::CAIRN_CREATE, kTestVSwitch, kDefault, "default", 1), 0u);
    EXPECT_EQ(corral.defaultVrouter, kDefault);
    EXPECT_EQ(corral.defaultVrouterAdmin, 1);
    EXPECT_TRUE(hasLine("Default vrouter set to default 4, admin=1"));
    EXPECT_TRUE(hasLine("checking if vrouter vs3:default 4 used by entities"));
    // The broker answers for the observers; a second create keeps the first.
    vrouter(cairn::CAIRN_CREATE, kTestVSwitch, kDefault, "default", 3);
    EXPECT_EQ(realms(process).findVrouter(kTestVSwitch, kDefault)->admin, 1);

    // Another vSwitch's rows are kept; that vSwitch has no name here, so
    // nobody is reconfigured.
    ASSERT_EQ(vrouter(cairn::CAIRN_CREATE, kOtherVSwitch, kDefault, "default", 3), 0u);
    ASSERT_NE(realms(process).findVrouter(kOtherVSwitch, kDefault), nullptr);
    EXPECT_EQ(realms(process).findVrouter(kOtherVSwitch, kDefault)->admin, 0);
    EXPECT_EQ(corral.defaultVrouterAdmin, 1);
    ASSERT_EQ(events(corral_evt_cairn_em_resolve_failed.id), 1);
    EXPECT_EQ(last(corral_evt_cairn_em_resolve_failed.id)->word(0x50), kOtherVSwitch);
    EXPECT_EQ(countLines("checking if vrouter vs3:default 4 used by entities"), 1);

    // A modify keeping the state reconfigures nothing; a change does.
    ASSERT_EQ(vrouter(cairn::CAIRN_MODIFY, kTestVSwitch, kDefault, "default", 1), 0u);
    EXPECT_EQ(countLines("checking if vrouter vs3:default 4 used by entities"), 1);
    // A modify without the state (its description, say) leaves it enabled,
    // whatever state the request before it (another vRouter's) gave.
    ASSERT_EQ(vrouter(cairn::CAIRN_CREATE, kTestVSwitch, 10, "spare", 3), 0u);
    EXPECT_EQ(realms(process).findVrouter(kTestVSwitch, 10)->admin, 0);
    ASSERT_EQ(vrouter(cairn::CAIRN_MODIFY, kTestVSwitch, kDefault, "default", std::nullopt), 0u);
    EXPECT_EQ(countLines("checking if vrouter vs3:default 4 used by entities"), 1);
    EXPECT_EQ(realms(process).findVrouter(kTestVSwitch, kDefault)->admin, 1);
    ASSERT_EQ(vrouter(cairn::CAIRN_MODIFY, kTestVSwitch, kDefault, "default", 3), 0u);
    EXPECT_EQ(countLines("checking if vrouter vs3:default 4 used by entities"), 2);
    EXPECT_EQ(corral.defaultVrouterAdmin, 0);
    vrouter(cairn::CAIRN_MODIFY, kTestVSwitch, 9, "other", 1);
    EXPECT_EQ(realms(process).findVrouter(kTestVSwitch, 9), nullptr);

    ASSERT_EQ(vrouter(cairn::CAIRN_DELETE, kTestVSwitch, kDefault, "default", std::nullopt), 0u);
    EXPECT_EQ(corral.defaultVrouter, 0);
    EXPECT_TRUE(hasLine("Default vrouter removed"));
    EXPECT_EQ(countLines("checking if vrouter vs3:default 4 used by entities"), 3);
    EXPECT_EQ(realms(process).findVrouter(kTestVSwitch, kDefault), nullptr);
    EXPECT_NE(realms(process).findVrouter(kOtherVSwitch, kDefault), nullptr);
  });
}

TEST_F(CorralVrouters, TheFullNameIsCutAt128Characters) {
  start([&](CorralProcess&) {
    const std::string vSwitchName(70, 's'), vRouterName(100, 'r');
    ASSERT_EQ(vswitch(cairn::CAIRN_CREATE, kTestVSwitch, vSwitchName.c_str(), 1), 0u);
    ASSERT_EQ(vrouter(cairn::CAIRN_CREATE, kTestVSwitch, 9, vRouterName.c_str(), 1), 0u);
    // The broker names the vSwitch with at most 63 characters.
    const std::string full = (std::string(63, 's') + ":" + vRouterName).substr(0, 128);
    EXPECT_TRUE(hasLine("checking if vrouter " + full + " 9 used by entities"));
  });
}

TEST_F(CorralVrouters, RowsWithoutTheirKeyOrOutsideTheirRangeAreRefused) {
  start([&](CorralProcess& process) {
    // The broker answers for the observers: nothing is stored of them.
    vrouter(cairn::CAIRN_CREATE, kTestVSwitch, 2, "low", 1);
    vrouter(cairn::CAIRN_CREATE, kTestVSwitch, 255, "high", 1);
    ask(cairn::CAIRN_CREATE, "realmConfig", kTestVSwitch,
        [](cairn_SignalBuffer& b) { word(b, realmConfigBaseTable::adminState_fx, 1); });
    EXPECT_EQ(realms(process).size(), 0u);
    for (uint32_t index : {0u, 251u})
      ask(cairn::CAIRN_CREATE, "subscriberConfig", kTestVSwitch, [=](cairn_SignalBuffer& b) {
        key(b, subscriberConfigBaseTable::subscriberName_fx, index, "out");
        word(b, subscriberConfigBaseTable::subscriberID_fx, kTestVSwitch);
        word(b, subscriberConfigBaseTable::adminState_fx, 3);
      });
    EXPECT_EQ(process.corral->vswitchAdminUp, 1);
  });
}

TEST_F(CorralVrouters, OnlyAChangeOfTheVSwitchsStateCounts) {
  start([&](CorralProcess& process) {
    ASSERT_EQ(vswitch(cairn::CAIRN_CREATE, kTestVSwitch, "vs3", 3), 0u);
    EXPECT_EQ(process.corral->vswitchAdminUp, 0);
    ASSERT_EQ(vswitch(cairn::CAIRN_MODIFY, kTestVSwitch, "vs3", 3), 0u);
    EXPECT_EQ(countLines("Setting vSwitch 3 adminState to disabled"), 1);
    ASSERT_EQ(vswitch(cairn::CAIRN_MODIFY, kTestVSwitch, "vs3", 1), 0u);
    EXPECT_EQ(process.corral->vswitchAdminUp, 1);
    EXPECT_EQ(countLines("Setting vSwitch 3 adminState to enabled"), 1);
    // Another vSwitch's rows and a remove change nothing.
    ASSERT_EQ(vswitch(cairn::CAIRN_CREATE, kOtherVSwitch, "vs7", 3), 0u);
    ASSERT_EQ(vswitch(cairn::CAIRN_DELETE, kTestVSwitch, "vs3", std::nullopt), 0u);
    EXPECT_EQ(process.corral->vswitchAdminUp, 1);
  });
}

class CorralHosts : public ResourcesTest {};

TEST_F(CorralHosts, AHostWithoutVrouterLivesInTheDefaultOneAndAnnouncesItsAddress) {
  start([&](CorralProcess& process) {
    provision();
    TestIpLayer ip(kDefault);
    ASSERT_EQ(host(cairn::CAIRN_CREATE, kTestVSwitch, 1, "web", 0x0A000001), 0u);
    const HostTableStruct* web = process.corral->hosts->entities.findEntity("web");
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->vrouterName, "vs3:default");
    EXPECT_EQ(web->vrouter, kDefault);
    const corralIpAddrMgmtStruct* stored = process.corral->ipAddrDb.getIpAddressDbEntry(kTestVSwitch, kKindHost, 1);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->vrouter, "vs3:default") << "the stored row names the vRouter";
    // No downlink at the add: the entry follows once the downlink is up.
    ASSERT_TRUE(await([&] { return !ip.of(VIPR_LCM_appArp).empty(); }));
    EXPECT_EQ(ose::get32(ip.of(VIPR_LCM_appArp)[0].data(), 32), 0x0A000001u);
    EXPECT_EQ(ip.of(VIPR_LCM_appArp)[0][24], 1);
    EXPECT_TRUE(process.corral->hostIsActive("web"));

    // An address change: the old entry goes, the new one comes.
    ASSERT_EQ(host(cairn::CAIRN_MODIFY, kTestVSwitch, 1, "web", 0x0A000009), 0u);
    const auto sent = ip.of(VIPR_LCM_appArp);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1][24], 0);
    EXPECT_EQ(ose::get32(sent[1].data(), 32), 0x0A000001u);
    EXPECT_EQ(sent[2][24], 1);
    EXPECT_EQ(ose::get32(sent[2].data(), 32), 0x0A000009u);

    // A disabled vRouter makes its hosts inactive.
    ASSERT_EQ(vrouter(cairn::CAIRN_MODIFY, kTestVSwitch, kDefault, "default", 3), 0u);
    EXPECT_FALSE(process.corral->hostIsActive("web"));
    EXPECT_TRUE(hasLine("vrouter 3.4 for host web disabled or doesn't exist"));
    EXPECT_FALSE(process.corral->hostIsActive("none"));

    // Removed without a question: no active real service uses it.
    uint32_t message = 0;
    ASSERT_EQ(host(cairn::CAIRN_DELETE, kTestVSwitch, 1, "web", std::nullopt, nullptr, 0, &message), 0u);
    EXPECT_EQ(message, 0u);
    EXPECT_EQ(ip.of(VIPR_LCM_appArp).back()[24], 0);
  });
}

// The downlink stacked on the real IP layer of the vRouter: the host's
// address becomes an application ARP entry of the layer, held for corral's
// process, follows an address change and goes with the host.
TEST_F(CorralHosts, AHostIsAnApplicationArpEntryOfTheRealIpLayer) {
  start([&](CorralProcess& process) {
    provision();
    RealIpLayer ip(kDefault);
    const auto holds = [&](std::vector<uint32_t> addresses) {
      return await([&] {
        std::vector<uint32_t> held;
        for (const auto& [key, entry] : ip.layer->appArpEntries())
          if (entry.process == process.pid) held.push_back(entry.address);
        return held == addresses && ip.layer->appArpEntries().size() == addresses.size();
      });
    };
    ASSERT_EQ(host(cairn::CAIRN_CREATE, kTestVSwitch, 1, "web", 0x0A000001), 0u);
    EXPECT_TRUE(holds({0x0A000001}));
    const CorralDnlink* dnlink = process.corral->findVdl(kDefault);
    ASSERT_NE(dnlink, nullptr);
    EXPECT_EQ(dnlink->lif_peerPid(), ip.pid) << "stacked on the real layer";
    ASSERT_EQ(host(cairn::CAIRN_MODIFY, kTestVSwitch, 1, "web", 0x0A000009), 0u);
    EXPECT_TRUE(holds({0x0A000009}));
    ASSERT_EQ(host(cairn::CAIRN_DELETE, kTestVSwitch, 1, "web", std::nullopt), 0u);
    EXPECT_TRUE(holds({}));
  });
}

TEST_F(CorralHosts, AHostNamingAVrouterTakesItsNumberAndDownlinkWhenTheVrouterComes) {
  start([&](CorralProcess& process) {
    provision();
    TestIpLayer ip(9);
    // Named before its vRouter exists, with a number that is not yet its.
    ASSERT_EQ(host(cairn::CAIRN_CREATE, kTestVSwitch, 1, "web", 0x0A000001, "vs3:other", 200 + 256 * kTestVSwitch), 0u);
    EXPECT_EQ(process.corral->hosts->entities.findEntity("web")->vrouter, 200);
    EXPECT_FALSE(process.corral->hostIsActive("web"));
    ASSERT_EQ(vrouter(cairn::CAIRN_CREATE, kTestVSwitch, 9, "other", 1), 0u);
    EXPECT_EQ(process.corral->hosts->entities.findEntity("web")->vrouter, 9);
    EXPECT_TRUE(process.corral->hostIsActive("web"));
    ASSERT_TRUE(await([&] { return !ip.of(VIPR_LCM_appArp).empty(); }));
    EXPECT_EQ(ose::get32(ip.of(VIPR_LCM_appArp)[0].data(), 32), 0x0A000001u);
  });
}

TEST_F(CorralHosts, AnAddressIsTakenOncePerVrouterOfTheVSwitch) {
  start([&](CorralProcess& process) {
    provision();
    ASSERT_EQ(host(cairn::CAIRN_CREATE, kTestVSwitch, 1, "web", 0x0A000001), 0u);
    uint32_t message = 0;
    EXPECT_EQ(host(cairn::CAIRN_CREATE, kTestVSwitch, 2, "www", 0x0A000001, nullptr, 0, &message), 35u);
    EXPECT_EQ(message, 4u);
    EXPECT_EQ(process.corral->hosts->entities.findEntity("www"), nullptr);
    EXPECT_EQ(failuresOf(corral_evt_host_config_failed).back(),
              "IP address/vrouter defined on another host in this vSwitch");
    // In another vRouter, and in another vSwitch, the address is free.
    EXPECT_EQ(host(cairn::CAIRN_CREATE, kTestVSwitch, 2, "www", 0x0A000001, "vs3:other", 9 + 256 * kTestVSwitch), 0u);
    EXPECT_EQ(host(cairn::CAIRN_CREATE, kOtherVSwitch, 1, "web", 0x0A000001, "vs7:default", 4 + 256 * kOtherVSwitch),
              0u);
    EXPECT_NE(process.corral->ipAddrDb.getIpAddressDbEntry(kOtherVSwitch, kKindHost, 1), nullptr);
  });
}

TEST_F(CorralHosts, AnActiveRealServiceOfTheHostMakesAnAddressChangeAskAndFollowsTheHost) {
  start([&](CorralProcess& process) {
    provision();
    Corral& corral = *process.corral;
    // A real service naming the host, as its observer and its table keep it.
    TestTable* services = nullptr;
    process.act([&] {
      corral.ipAddrDb.addToIpAddressDatabase(kTestVSwitch, kKindRealService, 7, 0, 80, 1, nullptr, {}, "web");
      services = new TestTable(&corral, kKindRealService);
      auto* rs = new TestRecord;
      rs->index = 7;
      rs->name = "rs7";
      services->entities.addEntity(rs);
    });
    ASSERT_EQ(host(cairn::CAIRN_CREATE, kTestVSwitch, 1, "web", 0x0A000001), 0u);
    const corralIpAddrMgmtStruct* rs = corral.ipAddrDb.getIpAddressDbEntry(kTestVSwitch, kKindRealService, 7);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->address, 0x0A000001u);
    EXPECT_EQ(rs->vrouter, "vs3:default");

    flags = cairn::CAIRN_FLAG_INTERACTIVE;
    struct Case {
      uint16_t rsFlags;
      ose::SIGSELECT op;
      std::optional<uint32_t> address;
      uint32_t result;
      uint32_t message;
    };
    const Case cases[] = {
        {0, cairn::CAIRN_MODIFY, 0x0A000002, 0, 0},                // not active: no question
        {kEntityActive, cairn::CAIRN_MODIFY, 0x0A000002, 0, 0},    // the address it has
        {kEntityActive, cairn::CAIRN_MODIFY, 0x0A000003, 1, 2},    // a new one: asked
        {kEntityActive, cairn::CAIRN_DELETE, std::nullopt, 1, 1},  // removal asked
        {0, cairn::CAIRN_DELETE, std::nullopt, 0, 0},              // not active: removed
    };
    for (const Case& c : cases) {
      process.act([&] { services->entities.findEntity(uint16_t(7))->flags = c.rsFlags; });
      uint32_t question = 0;
      EXPECT_EQ(host(c.op, kTestVSwitch, 1, "web", c.address, nullptr, 0, nullptr, &question), c.result)
          << c.op << " " << c.address.value_or(0);
      EXPECT_EQ(question, c.message) << c.op;
    }
    EXPECT_EQ(corral.ipAddrDb.getIpAddressDbEntry(kTestVSwitch, kKindHost, 1), nullptr);
    rs = corral.ipAddrDb.getIpAddressDbEntry(kTestVSwitch, kKindRealService, 7);
    EXPECT_EQ(rs->address, 0u) << "the removed host's address leaves its real services";
    EXPECT_EQ(rs->vrouter, "vs3:default");
    process.act([&] { delete services; });
  });
}

}  // namespace
}  // namespace strata::test
