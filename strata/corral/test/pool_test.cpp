// The proxy-IP pool table through the broker: its range lists, the pools in
// the fake HAL agent, the subscriber manager and the IP layer, a list that
// grows while a real service uses the pool, the refusals while one does, the
// standby addresses, a real service whose pool is in another vRouter than
// its host, and the pools before the services when the manager presents
// itself.
#include <gtest/gtest.h>

#include <list>
#include <optional>
#include <string>
#include <vector>

#include "duza/osmapi/fake_osm.h"
#include "duza/osmapi/osm_signals.h"
#include "duza/osmapi/osmapi.h"
#include "l4_fixture.h"
#include "ose/bytes.h"
#include "strata/corral/corral_pip_table.h"
#include "strata/vipr/vipr_lcm.h"
#include "tandem/fake_tandem.h"

namespace strata::test {
namespace {

using PIP = ProxyIPTableBaseTable;
using PipAdd = hal::HalCorralPipAddSig;
using duza::OsmPoolRanges;
using duza::OsmRsAdd;

// Given to a service in the last test, which then expects that service at the subscriber manager
// as a kOsmVsAdd.
constexpr uint32_t kAppL4FulcrumAdv = 1;
// Request numbers as the fake subscriber manager records them; the tests count, find and order its
// requests by these.
constexpr ose::SIGSELECT kOsmPoolAdd = 0x2110, kOsmPoolDelete = 0x2111, kOsmVsAdd = 0x2104, kOsmRsAdd = 0x210d;
constexpr uint8_t kOther = 6;  // a second vRouter of the vSwitch

uint32_t u32(const std::vector<uint8_t>& v, size_t off) { return ose::get32(v.data(), off); }

// Each test body runs inside start(), against a live process. What the process sends to the agent,
// the IP layer and the subscriber manager is read back from the fakes' records, so a test that
// wants just the later traffic clears those records or remembers their size first.
class CorralPools : public CorralL4Services {
 protected:
  // The peers are set as one function, to be in place before a test calls start(). A test that
  // needs another table declared replaces the whole function and so has to repeat these steps.
  CorralPools() {
    startPeers = [this] {
      broker.declare("ProxyIPTable", 1, true, 1);
      agent.start();
      ip = std::make_unique<TestIpLayer>(kDefault);
    };
  }
  // A pool row: its list (none: not sent), its type (none: not sent) and
  // the vRouter "vs3:other" when `inOther`.
  uint32_t pool(ose::SIGSELECT op, const std::string& name, uint32_t index,
                const std::optional<std::list<std::string>>& ranges, std::optional<uint32_t> type = std::nullopt,
                bool inOther = false, uint32_t* message = nullptr, uint32_t* question = nullptr) {
    // Columns left out of the arguments are left out of the signal too, so a CAIRN_MODIFY can
    // change the list, the type or the vRouter alone, and a CAIRN_DELETE carries just the key.
    return ask(
        op, "ProxyIPTable", kTestVSwitch,
        [&](cairn_SignalBuffer& b) {
          key(b, PIP::name_fx, index, name.c_str());
          if (ranges) {
            // A list column has no helper here, so its tag is written by hand: 256 plus the column
            // number, the same numbering by which the statistics test looks up its answer fields.
            b.putTag(256 + PIP::ipRangeList_fx);
            toSignal(*ranges, b);
          }
          // The vRouter key holds the vSwitch number above the low byte and the vRouter number in
          // it. The record made from this row is expected to have vrouter 6, the low byte alone.
          if (inOther) key(b, PIP::hostVrouter_fx, kTestVSwitch << 8 | kOther, "vs3:other");
          if (type) word(b, PIP::appServiceType_fx, *type);
        },
        message, question);
  }
  // rs1 translates client addresses from the pool `name`.
  uint32_t translate(const char* name, uint32_t* message = nullptr) {
    return ask(
        cairn::CAIRN_MODIFY, "Real_Svc_Table", kTestVSwitch,
        [&](cairn_SignalBuffer& b) {
          key(b, RS::name_fx, 1, "rs1");
          // The index sent is 1 whatever the pool. The last test names "term", whose index is 2,
          // and expects the manager to be told pool 2, so it is the name that selects the pool.
          key(b, RS::proxyIpPool_fx, 1, name);
          // The mask leaves the low 8 bits clear, and HAL is expected to get that as the number 8
          // in kTranslationBits.
          word(b, RS::clientAddressTranslationMask_fx, 0xFFFFFF00);
        },
        message);
  }
  // The vSwitch provisioned, the agent registered, the downlink to the IP
  // layer of "default" up and the layer active.
  void readyPools(CorralProcess& process) {
    ready(process, 2);
    // The process's own state is touched inside act() here and in the tests. The link appears some
    // time after the call, hence the wait on the next line; without it a pool could be created
    // before there is a link to send its addresses over.
    process.act([&] { process.corral->makeDownLink(kDefault); });
    ASSERT_TRUE(await([&] { return process.corral->findVdl(kDefault) != nullptr; }));
  }
  // Gives the live row of the process's table, not a copy, or null when no pool has that name.
  // Tests use null to show that a refused pool was not kept, and one test writes to the row
  // directly.
  static ProxyIPTableStruct* record(CorralProcess& process, const char* name) {
    return process.corral->proxyIpPools->entities.findEntity(name);
  }
  // The addresses of the pool route messages the IP layer got, with the
  // standby flag and redirect address of each.
  struct Address {
    uint32_t address;
    uint16_t standby;
    uint32_t redirect;
    // Lets whole vectors be compared in one EXPECT_EQ, so that order, standby flag and redirect
    // address are checked together with the address.
    bool operator==(const Address&) const = default;
  };
  // Flattens the set messages into one list in order of arrival, so a test need not know how the
  // addresses were split over messages. Removals and changes are other message numbers and are not
  // seen here; a removed address stays in the list until ip->got is cleared.
  std::vector<Address> addresses() const {
    std::vector<Address> out;
    for (const auto& got : ip->of(VIPR_LCM_setPolRts)) {
      const uint16_t n = ose::get16(got.data(), VIPR_LCM_polRts::kCount);
      // A message shorter than its own count calls for is skipped whole, so the loop does not read
      // entries past its end. The test then fails on the missing addresses.
      if (got.size() < VIPR_LCM_polRts::kEntries + ViprPolicyEntry::kSize * n) continue;
      // Entries whose first word is not 2 are passed over but still advance the offset. This keeps
      // routes of other kinds, such as that of a service's own address, out of the pool's count.
      for (size_t i = 0, at = VIPR_LCM_polRts::kEntries; i < n; ++i, at += ViprPolicyEntry::kSize)
        if (u32(got, at) == 2)
          out.push_back({u32(got, at + ViprPolicyEntry::kAddress),
                         ose::get16(got.data(), at + ViprPolicyEntry::kStandby), u32(got, at + 36)});
    }
    return out;
  }
  static std::vector<Address> run_of(uint32_t low, uint32_t high, uint16_t standby = 0, uint32_t redirect = 0) {
    std::vector<Address> out;
    for (uint32_t a = low; a <= high; ++a) out.push_back({a, standby, redirect});
    return out;
  }
  // The HAL adds' ranges: {lower, upper} per range.
  std::vector<std::pair<uint32_t, uint32_t>> halRanges() const {
    // Ranges are collected over all recorded adds in order, whether they came in one message or
    // several. For the ranges of a single step, agent.requests has to be cleared before it.
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const hal::test::FakeRequest& r : agent.requests) {
      if (r.number != PipAdd::kNumber) continue;
      for (uint32_t i = 0; i < r.u32(PipAdd::kCount); ++i) {
        const size_t at = PipAdd::kRanges + hal::hal_pip_range_s::kSize * i;
        out.emplace_back(r.u32(at + hal::hal_pip_range_s::kLower), r.u32(at + hal::hal_pip_range_s::kUpper));
      }
    }
    return out;
  }
};

TEST_F(CorralPools, TheRangeListOfAPool) {
  start([&](CorralProcess& process) {
    readyPools(process);
    // An accepted case gives the bounds expected in the record; a refused one gives the result,
    // the message number and the text of the failure event.
    struct Case {
      std::list<std::string> ranges;
      uint32_t result;
      uint32_t message;
      const char* event;  // none: accepted, as {low, high} of one range
      uint32_t low = 0, high = 0;
    };
    const Case cases[] = {
        {{"1.1.1.0/255.255.255.192"}, 0, 0, nullptr, 0x01010100, 0x0101013F},
        {{"1.1.1.0/0.0.0.63"}, 0, 0, nullptr, 0x01010100, 0x0101013F},
        {{"1.1.1.0/26"}, 0, 0, nullptr, 0x01010100, 0x0101013F},
        {{"1.1.1.1/26"}, 36, 0, "Proxy IP range invalid"},
        {{"1.1.1.1-1.1.1.64"}, 0, 0, nullptr, 0x01010101, 0x01010140},
        {{"1.1.1.1-1.1.1.65"}, 35, 1, "Too many PIP addresses"},
        {{"1.1.1.1-1.1.1.10", "1.1.1.5-1.1.1.20"}, 35, 2, "PIP addresses overlap"},
        {{"1.1.1.7", "1.1.1.7"}, 0, 0, nullptr, 0x01010107, 0x01010107},
        {{"any"}, 35, 0, "Proxy IP address cannot be 0"},
        {{"0.0.0.0-0.0.0.3"}, 35, 0, "Proxy IP address cannot be 0"},
        {{"10.0.0.1-255.255.255.255"}, 35, 1, "Too many PIP addresses"},
        {{"1.1.1.1 -1.1.1.5"}, 36, 0, "Proxy IP range invalid"},
        {{"100.100.100.100-100.100.100.101"}, 0, 0, nullptr, 0x64646464, 0x64646465},
        {{"100.100.100.100-100.100.100.1010"}, 36, 0, "Proxy IP string too long"},
    };
    uint32_t index = 1;
    for (const Case& c : cases) {
      const std::string name = "p" + std::to_string(index);
      // The count so far is kept because refusals add up over the loop; each refused case must add
      // exactly one event, whose text is then the last in the list.
      const int before = events(corral_evt_pip_config_failed.id);
      uint32_t message = 0;
      EXPECT_EQ(pool(cairn::CAIRN_CREATE, name, index, c.ranges, std::nullopt, false, &message), c.result)
          << c.ranges.front();
      EXPECT_EQ(message, c.message) << c.ranges.front();
      if (c.event) {
        ASSERT_EQ(events(corral_evt_pip_config_failed.id), before + 1) << c.ranges.front();
        EXPECT_EQ(failuresOf(corral_evt_pip_config_failed).back(), c.event);
        EXPECT_EQ(record(process, name.c_str()), nullptr);
      } else {
        const ProxyIPTableStruct* made = record(process, name.c_str());
        ASSERT_NE(made, nullptr) << c.ranges.front();
        ASSERT_EQ(made->ranges.size(), 1u) << "a text twice is one range";
        EXPECT_EQ(made->ranges[0].low, c.low);
        EXPECT_EQ(made->ranges[0].high, c.high);
        // The row named no vRouter, so the pool was put in the default one.
        EXPECT_EQ(made->vrouterName, "vs3:default");
        // The next one may use the same addresses.
        EXPECT_EQ(pool(cairn::CAIRN_DELETE, name, index, std::nullopt), 0u);
      }
      ++index;
    }
    // Two pools of one vRouter do not share addresses.
    ASSERT_EQ(pool(cairn::CAIRN_CREATE, "a", 20, std::list<std::string>{"2.2.2.1-2.2.2.10"}), 0u);
    uint32_t message = 0;
    EXPECT_EQ(
        pool(cairn::CAIRN_CREATE, "b", 21, std::list<std::string>{"2.2.2.10-2.2.2.12"}, std::nullopt, false, &message),
        35u);
    EXPECT_EQ(message, 7u);
    EXPECT_EQ(failuresOf(corral_evt_pip_config_failed).back(), "PIP address used by other PIP entry");
  });
}

TEST_F(CorralPools, ALayer4PoolGoesToHalAndATerminatedOneToTheSubscriberManager) {
  duza::test::FakeOsm osm{uint8_t(kTestVSwitch)};
  start([&](CorralProcess& process) {
    readyPools(process);
    osm.start();
    // osmData can still be null at first, so it is tested before its pid is read. The manager has
    // to be known to the process before the terminated pool is created, as that pool's add is sent
    // to it.
    ASSERT_TRUE(await([&] { return process.corral->osmData && process.corral->osmData->osmPid == osm.pid(); }));
    ASSERT_EQ(pool(cairn::CAIRN_CREATE, "l4", 3, std::list<std::string>{"2.2.2.1-2.2.2.3", "2.2.3.1"}), 0u);
    const hal::test::FakeRequest* add = agent.last(PipAdd::kNumber);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->u32(PipAdd::kPoolId), 3u);
    EXPECT_EQ(add->u32(PipAdd::kRanges + hal::hal_pip_range_s::kRealm), kDefault);
    EXPECT_EQ(halRanges(),
              (std::vector<std::pair<uint32_t, uint32_t>>{{0x02020201, 0x02020203}, {0x02020301, 0x02020301}}));
    // The IP layer gets its messages on its own time, so they are waited for, while the agent's
    // requests are checked as soon as the pool's answer is in. Three addresses of the first range
    // and one of the second make four.
    ASSERT_TRUE(await([&] { return addresses().size() == 4; }));
    std::vector<Address> expected = run_of(0x02020201, 0x02020203);
    expected.push_back({0x02020301, 0, 0});
    EXPECT_EQ(addresses(), expected) << "active: not standing by";
    EXPECT_EQ(osm.count(kOsmPoolAdd), 0);

    ASSERT_EQ(pool(cairn::CAIRN_CREATE, "term", 4, std::list<std::string>{"3.3.3.1-3.3.3.2"}, kPipTerminated), 0u);
    ASSERT_TRUE(await([&] { return osm.count(kOsmPoolAdd) == 1; }));
    const ose::test::SeenSignal* sent = osm.last(kOsmPoolAdd);
    EXPECT_EQ(sent->u32(OsmPoolRanges::kPool), 4u);
    EXPECT_EQ(sent->u32(OsmPoolRanges::kCount), 1u);
    // A range is two words, the lower address and then the upper one 4 bytes on.
    EXPECT_EQ(sent->u32(OsmPoolRanges::kRanges), 0x03030301u);
    EXPECT_EQ(sent->u32(OsmPoolRanges::kRanges + 4), 0x03030302u);
    // The count is still 1 although the layer-4 pool has two ranges: both went in one add.
    EXPECT_EQ(agent.count(PipAdd::kNumber), 1) << "HAL has only the layer-4 pool";

    // Removed: each from where it went.
    ASSERT_EQ(pool(cairn::CAIRN_DELETE, "term", 4, std::nullopt), 0u);
    ASSERT_TRUE(await([&] { return osm.count(kOsmPoolDelete) == 1; }));
    EXPECT_EQ(osm.last(kOsmPoolDelete)->u32(OsmPoolRanges::kPool), 4u);
    // The delete carries the ranges as well as the pool number, so they must still be at hand when
    // it is sent.
    EXPECT_EQ(osm.last(kOsmPoolDelete)->u32(OsmPoolRanges::kRanges + 4), 0x03030302u);
    ASSERT_EQ(pool(cairn::CAIRN_DELETE, "l4", 3, std::nullopt), 0u);
    EXPECT_EQ(agent.count(hal::HalCorralPipDeleteSig::kNumber), 2) << "one per range";
    EXPECT_EQ(events(corral_evt_pip_hal_add_failed.id), 0);
    // One removal message per range: two for "l4" and one for "term". The terminated pool's
    // addresses were therefore at the IP layer too, although HAL never got that pool.
    ASSERT_TRUE(await([&] { return ip->of(VIPR_LCM_rmPolRts).size() == 3; }));
  });
}

TEST_F(CorralPools, AGrowingListSendsOnlyTheNewAddressesWhileARealServiceUsesThePool) {
  start([&](CorralProcess& process) {
    readyPools(process);
    ASSERT_EQ(pool(cairn::CAIRN_CREATE, "p", 1, std::list<std::string>{"1.1.1.1-1.1.1.10"}), 0u);
    ASSERT_EQ(translate("p"), 0u);
    ASSERT_EQ(service({"v1", 1}), 0u);
    // The service must be active before the records are cleared below, or its own requests would
    // mix with those of the growing list.
    ASSERT_TRUE(await([&] { return (realService(process, 1)->flags & kEntityActive) != 0; }));
    const hal::test::FakeRequest* rs = nullptr;
    for (const hal::test::FakeRequest& r : agent.requests)
      if (r.number == SgAdd::kNumber) rs = &r;
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->u32(SgAdd::kRecords + hal::hal_real_service_s::kPoolIndex), 1u) << "rs1 names pool 1";
    EXPECT_EQ(rs->u8(SgAdd::kRecords + hal::hal_real_service_s::kTranslationBits), 8);

    agent.requests.clear();
    ip->got.clear();
    ASSERT_EQ(pool(cairn::CAIRN_MODIFY, "p", 1, std::list<std::string>{"1.1.1.1-1.1.1.20"}), 0u);
    EXPECT_EQ(halRanges(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x0101010B, 0x01010114}}));
    EXPECT_EQ(agent.count(hal::HalCorralPipDeleteSig::kNumber), 0);
    ASSERT_TRUE(await([&] { return addresses().size() == 10; }));
    EXPECT_EQ(addresses(), run_of(0x0101010B, 0x01010114));
    EXPECT_TRUE(ip->of(VIPR_LCM_rmPolRts).empty());

    uint32_t message = 0, question = 0;
    EXPECT_EQ(
        pool(cairn::CAIRN_MODIFY, "p", 1, std::list<std::string>{"1.1.1.1-1.1.1.15"}, std::nullopt, false, &message),
        36u);
    EXPECT_EQ(message, 3u);
    EXPECT_EQ(record(process, "p")->ranges[0].high, 0x01010114u) << "the refused list is not taken";
    EXPECT_EQ(pool(cairn::CAIRN_MODIFY, "p", 1, std::nullopt, kPipTerminated, false, &message), 36u);
    EXPECT_EQ(message, 5u) << "a layer-4 service uses it";
    // An interactive request could be answered with a question to confirm. The flag is set so that
    // the zero in `question` shows the delete is refused outright.
    flags = cairn::CAIRN_FLAG_INTERACTIVE;
    EXPECT_EQ(pool(cairn::CAIRN_DELETE, "p", 1, std::nullopt, std::nullopt, false, &message, &question), 36u);
    EXPECT_EQ(message, 6u);
    EXPECT_EQ(question, 0u) << "a refusal, not a question";
    EXPECT_EQ(failuresOf(corral_evt_pip_config_failed).back(), "RS using PIP, could not delete");
    EXPECT_NE(record(process, "p"), nullptr);
  });
}

TEST_F(CorralPools, StandingByTheAddressesCarryTheRedirectAddress) {
  start([&](CorralProcess& process) {
    readyPools(process);
    process.act([&] {
      Corral& corral = *process.corral;
      // The state is written straight into the process before the pool exists, so the addresses
      // have to carry the standby flag from their first message on, without a later change.
      corral.tandemActive = 0;
      corral.redirectAddrCount = 2;
      // This entry is for the same vSwitch but for vRouter 9, and it stands first. The expected
      // address is that of the second entry, so the match has to include the vRouter and not just
      // take the first.
      corral.redirectAddrs[0] = {uint16_t(kTestVSwitch), 9, 0x0A0000FD};
      corral.redirectAddrs[1] = {uint16_t(kTestVSwitch), kDefault, 0x0A0000FE};
    });
    ASSERT_EQ(pool(cairn::CAIRN_CREATE, "p", 1, std::list<std::string>{"1.1.1.1-1.1.1.2"}), 0u);
    ASSERT_TRUE(await([&] { return addresses().size() == 2; }));
    EXPECT_EQ(addresses(), run_of(0x01010101, 0x01010102, 1, 0x0A0000FE));
  });
}

TEST_F(CorralPools, TheStandbyPushChangesThePoolAddressesAndTheServicesRoutes) {
  start([&](CorralProcess& process) {
    readyPools(process);
    ASSERT_EQ(pool(cairn::CAIRN_CREATE, "p", 1, std::list<std::string>{"1.1.1.1-1.1.1.2"}), 0u);
    ASSERT_EQ(service({"v1", 1}), 0u);
    // Two set messages are expected, the pool's and the service's. Both must be in before the
    // records are cleared and the redundancy process appears, since it is these routes that get
    // changed.
    ASSERT_TRUE(await([&] { return addresses().size() == 2 && ip->of(VIPR_LCM_setPolRts).size() == 2; }));
    agent.requests.clear();
    ip->got.clear();
    // The redundancy process appears and stands the service by.
    tandem::test::FakeTandem tandem;
    tandem.active = false;
    tandem.redirects = {{kTestVSwitch, kDefault, 0x0A0000FE}};
    tandem.start();
    // Three messages for three addresses, the service's and the pool's two. One address comes in
    // each, which is why the loop reads just the first entry.
    ASSERT_TRUE(await([&] { return ip->of(VIPR_LCM_changePolRts).size() == 3; }));
    std::vector<std::pair<uint32_t, uint32_t>> changed;  // {address, redirect}, standby 1 each
    for (const auto& got : ip->of(VIPR_LCM_changePolRts)) {
      EXPECT_EQ(ose::get16(got.data(), VIPR_LCM_polRts::kEntries + ViprPolicyEntry::kStandby), 1);
      changed.emplace_back(u32(got, VIPR_LCM_polRts::kEntries + ViprPolicyEntry::kAddress),
                           u32(got, VIPR_LCM_polRts::kEntries + 36));
    }
    // The order is checked too: the service's address comes before those of the pool.
    EXPECT_EQ(changed, (std::vector<std::pair<uint32_t, uint32_t>>{
                           {kVip, 0x0A0000FE}, {0x01010101, 0x0A0000FE}, {0x01010102, 0x0A0000FE}}));
    EXPECT_EQ(agent.count(PipAdd::kNumber), 0) << "the IP layer only";

    // Elected: the same changes, not standing by.
    ip->got.clear();
    tandem.sendState(process.pid, 1, true);
    ASSERT_TRUE(await([&] { return ip->of(VIPR_LCM_changePolRts).size() == 3; }));
    for (const auto& got : ip->of(VIPR_LCM_changePolRts)) {
      EXPECT_EQ(ose::get16(got.data(), VIPR_LCM_polRts::kEntries + ViprPolicyEntry::kStandby), 0);
      // An active unit's addresses carry no redirect address, so the one set while standing by has
      // to be cleared and not just ignored.
      EXPECT_EQ(u32(got, VIPR_LCM_polRts::kEntries + 36), 0u);
    }
  });
}

TEST_F(CorralPools, ADownlinkUpAndAnAgentRegisteringSendThePoolsAgain) {
  start([&](CorralProcess& process) {
    readyPools(process);
    ASSERT_EQ(pool(cairn::CAIRN_CREATE, "p", 1, std::list<std::string>{"1.1.1.1-1.1.1.2"}), 0u);
    ASSERT_TRUE(await([&] { return addresses().size() == 2; }));
    agent.requests.clear();
    ip->got.clear();
    // The downlink is up again.
    process.act([&] { process.corral->corral_ifStateChanged(*process.corral->findVdl(kDefault)); });
    ASSERT_TRUE(await([&] { return addresses().size() == 2; }));
    EXPECT_EQ(addresses(), run_of(0x01010101, 0x01010102));
    EXPECT_EQ(agent.count(PipAdd::kNumber), 0) << "the IP layer only";

    // The agent registered again: the pool is deleted and added again.
    agent.requests.clear();
    ip->got.clear();
    // Called directly in place of a new registration. Unlike the downlink case, this also takes
    // the addresses from the IP layer and sets them again.
    process.act([&] { process.corral->replayToHal(); });
    EXPECT_EQ(agent.count(hal::HalCorralPipDeleteSig::kNumber), 1);
    EXPECT_EQ(halRanges(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x01010101, 0x01010102}}));
    ASSERT_TRUE(await([&] { return addresses().size() == 2; }));
    ASSERT_EQ(ip->of(VIPR_LCM_rmPolRts).size(), 1u);
    // The removal is one message holding both addresses, as they form one range.
    EXPECT_EQ(ose::get16(ip->of(VIPR_LCM_rmPolRts)[0].data(), VIPR_LCM_polRts::kCount), 2);
  });
}

TEST_F(CorralPools, APoolInAnotherVrouterThanItsRealServicesHost) {
  start([&](CorralProcess& process) {
    readyPools(process);
    // The second vRouter is created first, because the next row refers to it.
    ASSERT_EQ(vrouter(cairn::CAIRN_CREATE, kTestVSwitch, kOther, "other", 1), 0u);
    ASSERT_EQ(pool(cairn::CAIRN_CREATE, "far", 1, std::list<std::string>{"1.1.1.1"}, std::nullopt, true), 0u);
    EXPECT_EQ(record(process, "far")->vrouter, kOther);
    uint32_t message = 0;
    // The rule that a pool and the host of its real service share a vRouter can be broken from
    // three tables, so it is tried from each: here by the real service, then by the pool, then by
    // the host. Each table has its own message number for it.
    EXPECT_EQ(translate("far", &message), 36u);
    EXPECT_EQ(message, 20u);
    EXPECT_EQ(failuresOf(corral_evt_rs_config_failed).back(), "ProxyIpPool vrouter does not match Host vrouter");
    // The pool's own table refuses to move a pool away from its real
    // services' hosts.
    ASSERT_EQ(pool(cairn::CAIRN_CREATE, "near", 2, std::list<std::string>{"1.1.1.2"}), 0u);
    ASSERT_EQ(translate("near"), 0u);
    EXPECT_EQ(pool(cairn::CAIRN_MODIFY, "near", 2, std::nullopt, std::nullopt, true, &message), 36u);
    EXPECT_EQ(message, 4u);
    // Nor the host's table a host away from its real services' pools.
    message = 0;
    // No address is sent, so the vRouter is the one change asked for. The row must keep its old
    // vRouter name after the refusal.
    EXPECT_EQ(host(cairn::CAIRN_MODIFY, kTestVSwitch, 1, "web", std::nullopt, "vs3:other", kTestVSwitch << 8 | kOther,
                   &message),
              36u);
    EXPECT_EQ(message, 3u);
    EXPECT_EQ(failuresOf(corral_evt_host_config_failed).back(), "Host vrouter does not match ProxyIPPool vrouter");
    EXPECT_EQ(process.corral->hosts->entities.findEntity("web")->vrouterName, "vs3:default");
    // A change of its address alone moves no pool.
    EXPECT_EQ(host(cairn::CAIRN_MODIFY, kTestVSwitch, 1, "web", kWeb + 1), 0u);
  });
}

TEST_F(CorralPools, ThePortUsageOfAPoolFromHalOrTheSubscriberManager) {
  duza::test::FakeOsm osm{uint8_t(kTestVSwitch)};
  // Replaces the function set in the constructor, repeating it with the statistics table declared
  // as well.
  startPeers = [this] {
    broker.declare("ProxyIPTable", 1, true, 1);
    broker.declare("ProxyIPPoolStats", 1, false, 1);
    agent.start();
    ip = std::make_unique<TestIpLayer>(kDefault);
  };
  start([&](CorralProcess& process) {
    readyPools(process);
    osm.start();
    ASSERT_TRUE(await([&] { return process.corral->osmData && process.corral->osmData->osmPid == osm.pid(); }));
    ASSERT_EQ(pool(cairn::CAIRN_CREATE, "l4", 1, std::list<std::string>{"2.2.2.1"}), 0u);
    ASSERT_EQ(pool(cairn::CAIRN_CREATE, "term", 2, std::list<std::string>{"3.3.3.1"}, kPipTerminated), 0u);
    using Stats = ProxyIPPoolStatsBaseTable;
    // The seven counters of an answer, none when one is missing.
    const auto get = [&](uint32_t index, const char* name, uint32_t* result) {
      FrontEnd front(broker.pid(),
                     cairn::test::Request{cairn::CAIRN_GET, tableId("ProxyIPPoolStats"), kTestVSwitch << 8, 0,
                                          cairn::CAIRN_SIG_VERSION, 1,
                                          [=](cairn_SignalBuffer& b) { key(b, Stats::name_fx, index, name); }});
      EXPECT_TRUE(await([&] { return front.answered(); }));
      *result = front.results.empty() ? 0xFFFFFFFF : front.results[0];
      std::vector<uint32_t> out;
      if (front.fields.empty()) return out;
      // Relies on the seven counter columns having consecutive numbers, from the first named to
      // the last.
      for (unsigned fx = Stats::addressesInPool_fx; fx <= Stats::portAllocationFailures_fx; ++fx) {
        const auto it = front.fields[0].find(256 + fx);
        if (it == front.fields[0].end() || it->second.size() != 4) return std::vector<uint32_t>{};
        out.push_back(ose::get32(it->second.data(), 0));
      }
      return out;
    };
    // The agent answers in the query signal itself, with 10 to 16 in its seven counters. The
    // manager's are 20 to 26, so the values show which of the two was asked.
    agent.handlers[hal::HalCorralPipQuerySig::kNumber].handle = [](ose::SIGNAL** sig, ose::PROCESS) {
      for (uint32_t i = 0; i < 7; ++i) ose::put32(*sig, hal::HalCorralPipQuerySig::kCounters + 4 * i, 10 + i);
      return hal::test::Outcome{};
    };
    osm.poolCounters = {20, 21, 22, 23, 24, 25, 26};
    uint32_t result = 0;
    EXPECT_EQ(get(1, "l4", &result), (std::vector<uint32_t>{10, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(get(2, "term", &result), (std::vector<uint32_t>{20, 21, 22, 23, 24, 25, 26}));
    EXPECT_EQ(result, 0u);
    // A query waits in one of these queues until its answer comes; both must be empty once the two
    // gets are answered.
    EXPECT_TRUE(process.corral->halPipWtdQueue.empty() && process.corral->osmPipWtdQueue.empty());
    // A failed answer, a pool without a vRouter: zeros; no pool: 37.
    agent.handlers[hal::HalCorralPipQuerySig::kNumber].handle = [](ose::SIGNAL**, ose::PROCESS) {
      return hal::test::Outcome::failed();
    };
    EXPECT_EQ(get(1, "l4", &result), std::vector<uint32_t>(7, 0));
    // The pool is made to have no vRouter by writing 255 into its record. The requests counted
    // before and after then show that the zeros came without asking the manager.
    process.act([&] { record(process, "term")->vrouter = 255; });
    const int asked = osm.count(duza::OA_PIPQ);
    EXPECT_EQ(get(2, "term", &result), std::vector<uint32_t>(7, 0));
    EXPECT_EQ(osm.count(duza::OA_PIPQ), asked) << "nothing to ask";
    get(9, "none", &result);
    EXPECT_EQ(result, 37u);
  });
}

TEST_F(CorralPools, APresenceReplaysTerminatedPoolsBeforeTheServices) {
  duza::test::FakeOsm osm{uint8_t(kTestVSwitch)};
  start([&](CorralProcess& process) {
    readyPools(process);
    osm.start();
    ASSERT_TRUE(await([&] { return process.corral->osmData && process.corral->osmData->osmPid == osm.pid(); }));
    engine(1);
    ASSERT_EQ(pool(cairn::CAIRN_CREATE, "l4", 1, std::list<std::string>{"2.2.2.1"}), 0u);
    ASSERT_EQ(pool(cairn::CAIRN_CREATE, "term", 2, std::list<std::string>{"3.3.3.1"}, kPipTerminated), 0u);
    ASSERT_EQ(translate("term"), 0u);
    ASSERT_EQ(service({"v1", 1, kAppL4FulcrumAdv, kVip, 81}), 0u);
    // The service's add is the last request of this first exchange, so the real service's add can
    // be looked for once it is in.
    ASSERT_TRUE(await([&] { return osm.count(kOsmVsAdd) == 1; }));
    const ose::test::SeenSignal* rs = nullptr;
    for (const ose::test::SeenSignal& r : osm.requests)
      if (r.number == kOsmRsAdd && r.u16(OsmRsAdd::kIndex) == 1) rs = &r;
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->u32(OsmRsAdd::kPool), 2u) << "rs1 names pool 2";

    // The requests are not cleared; their number marks where the replay starts, and the checks
    // below begin at that index.
    const size_t before = osm.requests.size();
    osm.present(process.pid);
    // The last request may already be a kOsmVsAdd from the first exchange, so the size is tested
    // as well. The replay is taken as complete when a service add stands last again.
    ASSERT_TRUE(await([&] { return osm.requests.size() > before && osm.requests.back().number == kOsmVsAdd; }));
    std::vector<ose::SIGSELECT> replayed;
    for (size_t i = before; i < osm.requests.size(); ++i) replayed.push_back(osm.requests[i].number);
    ASSERT_FALSE(replayed.empty());
    EXPECT_EQ(replayed.front(), kOsmPoolAdd) << "the pools first";
    // Two pools exist, but "l4" belongs to HAL, so a single pool add is expected and it must carry
    // the number of "term".
    EXPECT_EQ(std::count(replayed.begin(), replayed.end(), kOsmPoolAdd), 1) << "only the terminated pool";
    EXPECT_EQ(osm.requests[before].u32(OsmPoolRanges::kPool), 2u);
  });
}

}  // namespace
}  // namespace strata::test
