// The dynamic NAT tables through the broker: an entry and its host ranges
// made, changed and removed as a front end does, the policy routes that the
// IP layer of the NAT vRouter gets and the entries the fake HAL agent gets,
// byte for byte; the host range texts; the counters through the wait-to-do
// queue; the address database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "l4_fixture.h"
#include "strata/corral/dynNatMib.h"
#include "strata/vipr/vipr_lcm.h"

namespace strata::test {
namespace {

using DN = DynNatTableBaseTable;
using HR = NatHostIPRangeTableBaseTable;
using DnatAdd = hal::HalCorralDnatAddSig;
using DnatQuery = hal::HalCorralDnatQuerySig;
using hal::hal_dnat_subnet_s;
using hal::hal_dynamic_nat_s;

constexpr uint32_t kNat = 0x0A090909;  // 10.9.9.9
constexpr uint32_t kDefaultIndex = kTestVSwitch << 8 | kDefault;
constexpr uint8_t kOther = 6;  // a second vRouter of the vSwitch

uint32_t u32(const std::vector<uint8_t>& v, size_t off) { return ose::get32(v.data(), off); }
uint16_t u16(const std::vector<uint8_t>& v, size_t off) { return ose::get16(v.data(), off); }

class CorralDynNat : public CorralL4Services {
 protected:
  CorralDynNat() {
    startPeers = [this] {
      agent.start();
      ip = std::make_unique<TestIpLayer>(kDefault);
    };
  }

  void ready(CorralProcess& process) {
    provision();
    ASSERT_TRUE(await([&] { return process.corral->registeredWithHal(); }));
    // The NAT vRouter's downlink up before the entry: the agent's entry names
    // it.
    process.act([&] { process.corral->makeDownLink(kDefault); });
    ASSERT_TRUE(await([&] { return process.corral->findVdl(kDefault) != nullptr; }, 5000));
    process.act([&] { process.corral->tandemStateKnown = process.corral->tandemActive = 1; });
  }

  uint32_t entry(ose::SIGSELECT op, const std::function<void(cairn_SignalBuffer&)>& more, uint32_t* message = nullptr,
                 uint32_t index = 1, const char* name = "out") {
    return ask(
        op, "DynNatTable", kTestVSwitch,
        [&](cairn_SignalBuffer& b) {
          key(b, DN::name_fx, index, name);
          if (more) more(b);
        },
        message);
  }
  uint32_t createEntry(uint32_t nat = kNat, uint32_t* message = nullptr) {
    return entry(
        cairn::CAIRN_CREATE,
        [&](cairn_SignalBuffer& b) {
          word(b, DN::natIPAddress_fx, nat);
          key(b, DN::vrouter_fx, kDefaultIndex, "vs3:default");
        },
        message);
  }
  uint32_t setAdmin(bool up) {
    return entry(cairn::CAIRN_MODIFY, [&](cairn_SignalBuffer& b) {
      b.putTag(256 + DN::adminState_fx);
      toSignal(up, b);
    });
  }
  // A host range row of the entry "out" for the host vRouter `vrouter`
  // ("vs3:v<n>", or the vRouter "default").
  uint32_t ranges(ose::SIGSELECT op, const std::vector<std::string>& texts, uint32_t vrouter = kDefaultIndex,
                  uint32_t* message = nullptr) {
    const std::string name = vrouter == kDefaultIndex ? "vs3:default" : "vs3:v" + std::to_string(vrouter & 0xFF);
    return ask(
        op, "NatHostIPRangeTable", kTestVSwitch,
        [&](cairn_SignalBuffer& b) {
          key(b, HR::name_fx, 1, "out");
          key(b, HR::hostVrouter_fx, vrouter, name.c_str());
          if (op == cairn::CAIRN_DELETE) return;
          b.putTag(256 + HR::hostIPRangeList_fx);
          toSignal(std::list<std::string>(texts.begin(), texts.end()), b);
        },
        message);
  }
  static DynNatTableStruct* dnat(CorralProcess& process, uint16_t index = 1) {
    return static_cast<DynNatTableTable&>(*process.corral->dnatTable).entities.findEntity(index);
  }
  std::vector<std::vector<uint8_t>> routes(ose::SIGSELECT number) const { return ip->of(number); }
  size_t agentGot(ose::SIGSELECT number) const { return size_t(agent.count(number)); }

  // The set signal 0xf03 as the entry fills it: 104 bytes, the header words
  // of the downlink, one route of kind 3 with the entry's index, its NAT
  // address as a host route, standby 0 and no redirect, the rest zero.
  static void expectSet(const std::vector<uint8_t>& sig, uint32_t nat) {
    ASSERT_EQ(sig.size(), 104u);
    EXPECT_EQ(u32(sig, 0), uint32_t(VIPR_LCM_setPolRts));
    EXPECT_EQ(u32(sig, 8), 0u);
    EXPECT_NE(u32(sig, 12), 0u) << "the IP layer's interface";
    EXPECT_NE(u32(sig, 16), 0u) << "the downlink's interface";
    EXPECT_EQ(u16(sig, 20), 1);
    EXPECT_EQ(u32(sig, 24), 3u);
    EXPECT_EQ(u32(sig, 28), 1u);
    for (size_t off : {32, 36, 40}) EXPECT_EQ(u32(sig, off), 0u) << off;
    EXPECT_EQ(u32(sig, 44), nat);
    EXPECT_EQ(u32(sig, 48), 0xFFFFFFFFu);
    for (size_t off : {52, 54, 56}) EXPECT_EQ(u16(sig, off), 0) << off;
    EXPECT_EQ(u16(sig, 58), 0);
    EXPECT_EQ(u32(sig, 60), 0u);
    for (size_t off = 64; off < 104; ++off) EXPECT_EQ(sig[off], 0) << off;
  }
};

TEST_F(CorralDynNat, AnEntryGoesOutWithItsFirstHostRangeThenChangesAndComesBackAfterADisable) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(createEntry(), 0u);
    EXPECT_TRUE(routes(VIPR_LCM_setPolRts).empty()) << "nothing before a host range";
    EXPECT_EQ(agentGot(DnatAdd::kNumber), 0u);

    ASSERT_EQ(ranges(cairn::CAIRN_CREATE, {"10.0.0.1-10.0.0.9", "10.0.1.0/24"}), 0u);
    ASSERT_TRUE(await([&] { return routes(VIPR_LCM_setPolRts).size() == 1; }));
    expectSet(routes(VIPR_LCM_setPolRts)[0], kNat);
    const std::vector<uint8_t> set = routes(VIPR_LCM_setPolRts)[0];

    const hal::test::FakeRequest& add = *agent.last(DnatAdd::kNumber);
    ASSERT_EQ(add.size(), DnatAdd::size(2));
    const auto record = [](size_t off) { return DnatAdd::kRecord + off; };
    EXPECT_EQ(add.u32(record(hal_dynamic_nat_s::kId)), 1u);
    EXPECT_EQ(add.u32(record(hal_dynamic_nat_s::kRealm)), kDefault);
    EXPECT_EQ(add.u32(record(hal_dynamic_nat_s::kAddress)), kNat);
    EXPECT_EQ(add.u32(record(hal_dynamic_nat_s::kDownlink)), u32(set, 16)) << "corral's downlink";
    EXPECT_EQ(add.u32(record(hal_dynamic_nat_s::kRgId)), 0u);
    EXPECT_EQ(add.u32(DnatAdd::kCount), 2u);
    // The hosts in the order of their texts: "10.0.0.1-..." before "10.0.1.0/24".
    const auto host = [](uint32_t i, size_t off) { return DnatAdd::kSubnets + i * hal_dnat_subnet_s::kSize + off; };
    EXPECT_EQ(add.u32(host(0, hal_dnat_subnet_s::kRealm)), kDefault);
    EXPECT_EQ(add.u32(host(0, hal_dnat_subnet_s::kLower)), 0x0A000001u);
    EXPECT_EQ(add.u32(host(0, hal_dnat_subnet_s::kUpper)), 0x0A000009u);
    EXPECT_EQ(add.u32(host(0, hal_dnat_subnet_s::kDownlink)), u32(set, 16));
    EXPECT_EQ(add.u32(host(1, hal_dnat_subnet_s::kLower)), 0x0A000100u);
    EXPECT_EQ(add.u32(host(1, hal_dnat_subnet_s::kUpper)), 0x0A0001FFu);
    ASSERT_TRUE(await([&] { return dnat(process)->flags & kEntityInHal; })) << "the agent's acknowledgement";
    EXPECT_EQ(dnat(process)->flags & (kEntityActive | kEntityRouteInstalled), kEntityActive | kEntityRouteInstalled);

    // The next configuration changes the route: 64 bytes, no count.
    ASSERT_EQ(ranges(cairn::CAIRN_MODIFY, {"10.0.0.1-10.0.0.20"}), 0u);
    ASSERT_TRUE(await([&] { return routes(VIPR_LCM_changePolRts).size() == 1; }));
    const std::vector<uint8_t> change = routes(VIPR_LCM_changePolRts)[0];
    ASSERT_EQ(change.size(), 64u);
    EXPECT_EQ(u32(change, 0), uint32_t(VIPR_LCM_changePolRts));
    EXPECT_EQ(std::vector<uint8_t>(change.begin() + 4, change.begin() + 20),
              std::vector<uint8_t>(set.begin() + 4, set.begin() + 20));
    EXPECT_EQ(u16(change, 20), 0) << "no count";
    EXPECT_EQ(std::vector<uint8_t>(change.begin() + 24, change.end()),
              std::vector<uint8_t>(set.begin() + 24, set.begin() + 64));
    EXPECT_EQ(routes(VIPR_LCM_setPolRts).size(), 1u);
    EXPECT_EQ(agentGot(DnatAdd::kNumber), 2u);
    EXPECT_EQ(agent.last(DnatAdd::kNumber)->u32(DnatAdd::kCount), 1u);

    // A disable: the agent's disable, the route removed; enabled again, the
    // route is set again.
    ASSERT_EQ(setAdmin(false), 0u);
    ASSERT_TRUE(await([&] { return routes(VIPR_LCM_rmPolRts).size() == 1; }));
    EXPECT_EQ(agentGot(hal::HalCorralDnatReq::kDisable), 1u);
    EXPECT_EQ(agent.last(hal::HalCorralDnatReq::kDisable)->u32(hal::HalCorralDnatReq::kId), 1u);
    EXPECT_EQ(dnat(process)->flags & (kEntityActive | kEntityRouteInstalled), 0);
    ASSERT_EQ(setAdmin(true), 0u);
    ASSERT_TRUE(await([&] { return routes(VIPR_LCM_setPolRts).size() == 2; }));
    expectSet(routes(VIPR_LCM_setPolRts)[1], kNat);
    EXPECT_EQ(routes(VIPR_LCM_changePolRts).size(), 1u);
  });
}

TEST_F(CorralDynNat, TheRemovalDeletesTheAgentEntryTheRouteAndTheRangeRows) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(createEntry(), 0u);
    ASSERT_EQ(ranges(cairn::CAIRN_CREATE, {"10.0.0.1"}), 0u);
    ASSERT_EQ(ranges(cairn::CAIRN_CREATE, {"10.0.0.2"}, kTestVSwitch << 8 | kOther), 0u);
    ASSERT_EQ(broker.table("NatHostIPRangeTable")->rows.size(), 2u);
    ASSERT_EQ(entry(cairn::CAIRN_DELETE, nullptr), 0u);
    EXPECT_EQ(agentGot(hal::HalCorralDnatReq::kDelete), 1u);
    EXPECT_EQ(agent.last(hal::HalCorralDnatReq::kDelete)->u32(hal::HalCorralDnatReq::kId), 1u);
    ASSERT_TRUE(await([&] { return routes(VIPR_LCM_rmPolRts).size() == 1; }));
    const std::vector<uint8_t> rm = routes(VIPR_LCM_rmPolRts)[0];
    const std::vector<uint8_t> set = routes(VIPR_LCM_setPolRts)[0];
    ASSERT_EQ(rm.size(), 32u);
    EXPECT_EQ(u32(rm, 0), uint32_t(VIPR_LCM_rmPolRts));
    EXPECT_EQ(u32(rm, 8), 0u);
    EXPECT_EQ(u32(rm, 12), u32(set, 12));
    EXPECT_EQ(u32(rm, 16), u32(set, 16));
    EXPECT_EQ(u16(rm, 20), 1);
    EXPECT_EQ(u32(rm, 24), 3u);
    EXPECT_EQ(u32(rm, 28), 1u);
    EXPECT_EQ(dnat(process), nullptr);
    EXPECT_TRUE(broker.table("NatHostIPRangeTable")->rows.empty()) << "the range rows left the store";
    process.act(
        [&] { EXPECT_EQ(process.corral->ipAddrDb.getIpAddressDbEntry(kTestVSwitch, kKindDynamicNat, 1), nullptr); });
  });
}

TEST_F(CorralDynNat, HostRangeTextsAreCheckedInOneRowOnly) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(createEntry(), 0u);
    ASSERT_EQ(ranges(cairn::CAIRN_CREATE, {"10.5.0.1"}), 0u);
    const std::string thirtyOne = "100.100.100.100-100.100.100.200";
    ASSERT_EQ(thirtyOne.size(), 31u);
    std::vector<std::string> thousand;
    for (int i = 0; i < 1000; ++i) thousand.push_back("10.7." + std::to_string(i % 200) + ".1");
    struct Case {
      std::vector<std::string> texts;
      uint32_t result;
      uint32_t message;
      const char* event;  // none: accepted
      std::vector<DynNatHostRange> ranges;
    };
    const std::vector<Case> cases = {
        {{"10.0.0.1-10.0.0.9", "10.0.0.5"}, 35, 1, "DNAT addresses overlap", {}},
        {{"10.0.0.1-10.0.0.9", "10.0.0.9-10.0.0.12"}, 35, 1, "DNAT addresses overlap", {}},
        {{"10.1.1.0/24"}, 0, 0, nullptr, {{0x0A010100, 0x0A0101FF}}},
        {{"10.1.1.0/255.255.255.0"}, 0, 0, nullptr, {{0x0A010100, 0x0A0101FF}}},
        {{"10.1.1.0/0.0.0.255"}, 0, 0, nullptr, {{0x0A010100, 0x0A0101FF}}},
        {{"10.1.1.7/24"}, 35, 0, "Host IP range invalid", {}},
        {{"10.0.0.9-10.0.0.1"}, 35, 0, "Host IP range lower address greater than upper", {}},
        {{"10.1.0.0/255.0.255.0"}, 35, 0, "Host IP range invalid", {}},
        {{"10.1.0.0/0.255.0.255"}, 35, 0, "Host IP range invalid", {}},
        {{"10.0.0.0/7"}, 35, 0, "Host IP range invalid", {}},
        {{"10.0.0.0/33"}, 35, 0, "Host IP range invalid", {}},
        {{"0.0.0.0-10.0.0.1"}, 35, 0, "Host IP address cannot be 0", {}},
        {{"any"}, 35, 0, "Host IP address cannot be 0", {}},
        {{"10.0.0.1-255.255.255.255"}, 35, 0, "Host IP address cannot be 0xFFFFFFFF", {}},
        {{thirtyOne + "0"}, 35, 0, "Host IP range string too long", {}},
        {{thirtyOne}, 0, 0, nullptr, {{0x64646464, 0x646464C8}}},
        {{"10.0.0.3", "10.0.0.3", "10.0.0.2"}, 0, 0, nullptr, {{0x0A000002, 0x0A000002}, {0x0A000003, 0x0A000003}}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.texts.front());
      const std::vector<DynNatHostRange> before = dnat(process)->hostRanges[0]->ranges;
      const size_t events = failuresOf(corral_evt_dn_config_failed).size();
      uint32_t message = 0;
      EXPECT_EQ(ranges(cairn::CAIRN_MODIFY, c.texts, kDefaultIndex, &message), c.result);
      EXPECT_EQ(message, c.message);
      if (c.event) {
        ASSERT_EQ(failuresOf(corral_evt_dn_config_failed).size(), events + 1);
        EXPECT_EQ(failuresOf(corral_evt_dn_config_failed).back(), c.event);
        EXPECT_EQ(dnat(process)->hostRanges[0]->ranges, before) << "the record stays";
      } else {
        EXPECT_EQ(dnat(process)->hostRanges[0]->ranges, c.ranges);
      }
    }
    // A thousand texts with repeats: each read once.
    process.act([&] {
      auto& table = static_cast<NatHostIPRangeTableTable&>(*process.corral->natHostRangeTable);
      table.resetState();
      table.set_hostIPRangeList(std::list<std::string>(thousand.begin(), thousand.end()));
      std::vector<DynNatHostRange> parsed;
      EXPECT_EQ(table.parseHostRangeList(parsed), cairn::CAIRN_SUCCESS);
      EXPECT_EQ(parsed.size(), 200u);
      table.hostIPRangeList.push_back("10.7.3.0/24");
      EXPECT_EQ(table.parseHostRangeList(parsed), cairn::CAIRN_INVALID_FIELD) << "one overlap among them";
      EXPECT_TRUE(table.fieldFlagged(HR::hostIPRangeList_fx)) << "error bit 2";
      table.resetState();
    });
    // Overlaps across host vRouters are not compared.
    EXPECT_EQ(ranges(cairn::CAIRN_MODIFY, {"10.0.0.1-10.0.0.9"}), 0u);
    EXPECT_EQ(ranges(cairn::CAIRN_CREATE, {"10.0.0.5"}, kTestVSwitch << 8 | kOther), 0u);
  });
}

TEST_F(CorralDynNat, FifteenHostVroutersAndAnUnresolvedOneAddsNoHost) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(createEntry(), 0u);
    // Unresolved alone: no host entry, nothing configured.
    ASSERT_EQ(ranges(cairn::CAIRN_CREATE, {"10.0.0.1"}, 0xFFFFFFFF), 0u);
    EXPECT_EQ(dnat(process)->hostRanges[0]->vrouter, kDynNatNoVrouter);
    EXPECT_EQ(dnat(process)->flags & kEntityActive, 0);
    EXPECT_EQ(agentGot(DnatAdd::kNumber), 0u);
    EXPECT_TRUE(routes(VIPR_LCM_setPolRts).empty());
    for (uint32_t v = 1; v < 15; ++v)
      ASSERT_EQ(ranges(cairn::CAIRN_CREATE, {"10.0." + std::to_string(v) + ".1"}, kTestVSwitch << 8 | v), 0u) << v;
    EXPECT_EQ(ranges(cairn::CAIRN_CREATE, {"10.0.99.1"}, kTestVSwitch << 8 | 20), 41u) << "a sixteenth";
    const hal::test::FakeRequest& add = *agent.last(DnatAdd::kNumber);
    EXPECT_EQ(add.u32(DnatAdd::kCount), 14u) << "the unresolved record's range is not sent";
    for (uint32_t i = 0; i < 14; ++i)
      EXPECT_NE(add.u32(DnatAdd::kSubnets + i * hal_dnat_subnet_s::kSize + hal_dnat_subnet_s::kRealm), 255u);
  });
}

TEST_F(CorralDynNat, AnAddressInUseIsRefusedAndTheObserverKeepsTheDatabase) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(createEntry(), 0u);
    ASSERT_EQ(ranges(cairn::CAIRN_CREATE, {"10.0.0.1"}), 0u);
    constexpr uint32_t kUsed = 0x0A000064;
    process.act([&] {
      process.corral->ipAddrDb.addToIpAddressDatabase(kTestVSwitch, kKindVirtualService, 7, kUsed, 80, 6, "vs3:default",
                                                      {}, nullptr);
    });
    uint32_t message = 0;
    EXPECT_EQ(entry(
                  cairn::CAIRN_MODIFY, [&](cairn_SignalBuffer& b) { word(b, DN::natIPAddress_fx, kUsed); }, &message),
              35u);
    EXPECT_EQ(message, 2u);
    EXPECT_EQ(failuresOf(corral_evt_dn_config_failed).back(), "Nat IP address used by VirtualService");
    EXPECT_EQ(dnat(process)->natAddress, kNat) << "the old address stays";
    process.act([&] {
      auto& table = static_cast<DynNatTableTable&>(*process.corral->dnatTable);
      table.resetState();
      table.set_natIPAddress(kUsed);
      EXPECT_EQ(table.checkEntity(dnat(process), false), cairn::CAIRN_INVALID_FIELD);
      EXPECT_TRUE(table.fieldFlagged(DN::natIPAddress_fx)) << "error bit 1";
      table.resetState();
    });
    // A second entry of the same address: message 1.
    EXPECT_EQ(entry(
                  cairn::CAIRN_CREATE,
                  [&](cairn_SignalBuffer& b) {
                    word(b, DN::natIPAddress_fx, kNat);
                    key(b, DN::vrouter_fx, kDefaultIndex, "vs3:default");
                  },
                  &message, 2, "second"),
              35u);
    EXPECT_EQ(message, 1u);
    // The observer's record: a static NAT of the address is refused.
    process.act([&] {
      uint8_t kind = 0;
      const CorralAddressBook& db = process.corral->ipAddrDb;
      const corralIpAddrMgmtStruct* record = db.getIpAddressDbEntry(kTestVSwitch, kKindDynamicNat, 1);
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->address, kNat);
      EXPECT_TRUE(db.ipAddressInUse(kTestVSwitch, 9, kNat, kKindStaticNat, 0, "vs3:default", 0, &kind));
      EXPECT_EQ(kind, kKindDynamicNat);
    });
  });
}

TEST_F(CorralDynNat, CountersBeforeTheAcknowledgementAndWhileOneIsParked) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(createEntry(), 0u);
    const auto read = [&](std::map<uint32_t, std::vector<uint8_t>>* fields) {
      FrontEnd front(broker.pid(), {cairn::CAIRN_GET, tableId("DynNatStats"), kTestVSwitch << 8, 0,
                                    cairn::CAIRN_SIG_VERSION, 1, [](cairn_SignalBuffer& b) { key(b, 0, 1, "out"); }});
      if (!await([&] { return front.answered(); }, 5000)) return 0xFFFFFFFFu;
      if (fields) *fields = front.fields.back();
      return front.results.back();
    };
    std::map<uint32_t, std::vector<uint8_t>> fields;
    EXPECT_EQ(read(&fields), 0u) << "not in the agent yet";
    EXPECT_EQ(fields.count(256), 1u);
    EXPECT_EQ(fields.count(257), 0u) << "the key alone";

    ASSERT_EQ(ranges(cairn::CAIRN_CREATE, {"10.0.0.1"}), 0u);
    ASSERT_TRUE(await([&] { return dnat(process)->flags & kEntityInHal; }));
    agent.corral.vSwitches[kTestVSwitch].dynamicNat[1].counters = {0x1111'0000'0011, 0x2222'0000'0022, 0x3333, 0x4444};
    EXPECT_EQ(read(&fields), 0u);
    const auto counter64 = [&](uint32_t tag) { return ose::get64(fields.at(tag).data(), 0); };
    const auto counter32 = [&](uint32_t tag) { return ose::get32(fields.at(tag).data(), 0); };
    EXPECT_EQ(counter64(257), 0x4444u) << "bytes received";
    EXPECT_EQ(counter64(258), 0x3333u) << "bytes transmitted";
    EXPECT_EQ(counter32(259), 0x22u) << "packets received";
    EXPECT_EQ(counter32(260), 0x11u) << "packets transmitted";

    // A read while one waits for the agent.
    agent.plan(DnatQuery::kNumber, hal::test::Answer::late, 500);
    FrontEnd first(broker.pid(), {cairn::CAIRN_GET, tableId("DynNatStats"), kTestVSwitch << 8, 0,
                                  cairn::CAIRN_SIG_VERSION, 1, [](cairn_SignalBuffer& b) { key(b, 0, 1, "out"); }});
    ASSERT_TRUE(await([&] { return !process.corral->dnatWtdQueue.empty(); }));
    EXPECT_EQ(read(nullptr), 42u);
    ASSERT_TRUE(await([&] { return first.answered(); }, 5000));
    EXPECT_EQ(first.results.back(), 0u);

    // The entry removed while its read waits: the late answer finds no
    // entry, the read is answered 37.
    agent.plan(DnatQuery::kNumber, hal::test::Answer::late, 500);
    FrontEnd orphan(broker.pid(), {cairn::CAIRN_GET, tableId("DynNatStats"), kTestVSwitch << 8, 0,
                                   cairn::CAIRN_SIG_VERSION, 1, [](cairn_SignalBuffer& b) { key(b, 0, 1, "out"); }});
    ASSERT_TRUE(await([&] { return !process.corral->dnatWtdQueue.empty(); }));
    ASSERT_EQ(entry(cairn::CAIRN_DELETE, nullptr), 0u);
    ASSERT_TRUE(await([&] { return orphan.answered(); }, 5000));
    EXPECT_EQ(orphan.results.back(), 37u);
    EXPECT_TRUE(process.corral->dnatWtdQueue.empty());
  });
}

TEST_F(CorralDynNat, AMoveToAnotherVrouterWithdrawsTheOldRouteAndAgentEntryFirst) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(createEntry(), 0u);
    ASSERT_EQ(ranges(cairn::CAIRN_CREATE, {"10.0.0.1"}), 0u);
    ASSERT_TRUE(await([&] { return dnat(process)->flags & kEntityInHal; }));
    const size_t before = seen.size();
    ASSERT_EQ(entry(cairn::CAIRN_MODIFY,
                    [&](cairn_SignalBuffer& b) { key(b, DN::vrouter_fx, kTestVSwitch << 8 | kOther, "vs3:v6"); }),
              0u);
    EXPECT_EQ(agentGot(hal::HalCorralDnatReq::kDelete), 1u) << "the old agent entry";
    ASSERT_TRUE(await([&] { return routes(VIPR_LCM_rmPolRts).size() == 1; })) << "off the old vRouter";
    EXPECT_EQ(u32(routes(VIPR_LCM_rmPolRts)[0], 28), 1u);
    // Then on the new one: its downlink is not there yet, the agent gets the
    // entry with the new realm.
    EXPECT_EQ(agentGot(DnatAdd::kNumber), 2u);
    EXPECT_EQ(agent.last(DnatAdd::kNumber)->u32(DnatAdd::kRecord + hal_dynamic_nat_s::kRealm), kOther);
    const auto missing = std::find_if(seen.begin() + long(before), seen.end(),
                                      [](const SeenEvent& e) { return e.id == corral_evt_dn_dnlnk_available.id; });
    ASSERT_NE(missing, seen.end());
    EXPECT_EQ(missing->word(loadmod::EVT_HEADER_BYTES), kOther);
    EXPECT_EQ(dnat(process)->natVrouter, kOther);
    EXPECT_EQ(dnat(process)->flags & kEntityRouteInstalled, 0);
  });
}

TEST_F(CorralDynNat, AStandbyVSwitchRedirectsUntilItIsActivated) {
  start([&](CorralProcess& process) {
    ready(process);
    process.act([&] {
      Corral& corral = *process.corral;
      corral.tandemActive = 0;
      corral.redirectAddrCount = 1;
      corral.redirectAddrs[0] = {uint16_t(kTestVSwitch), kDefault, 0x0B000001};
    });
    ASSERT_EQ(createEntry(), 0u);
    ASSERT_EQ(ranges(cairn::CAIRN_CREATE, {"10.0.0.1"}), 0u);
    ASSERT_TRUE(await([&] { return routes(VIPR_LCM_setPolRts).size() == 1; }));
    EXPECT_EQ(u16(routes(VIPR_LCM_setPolRts)[0], 58), 1) << "standby";
    EXPECT_EQ(u32(routes(VIPR_LCM_setPolRts)[0], 60), 0x0B000001u) << "the peer's address";
    process.act([&] { process.corral->tandemServiceActivated(1); });
    ASSERT_TRUE(await([&] { return routes(VIPR_LCM_changePolRts).size() == 1; }));
    EXPECT_EQ(u16(routes(VIPR_LCM_changePolRts)[0], 58), 0);
    EXPECT_EQ(u32(routes(VIPR_LCM_changePolRts)[0], 60), 0u);
    EXPECT_EQ(u32(routes(VIPR_LCM_changePolRts)[0], 44), kNat);
  });
}

// A stored row as the broker replays it.
void store(cairn::test::FakeBroker& broker, const std::string& table,
           const std::function<void(cairn_SignalBuffer&)>& fill) {
  cairn::cairn_Signal_t* row =
      cairn::test::make_request({cairn::CAIRN_CREATE, 0, 0, 0, cairn::CAIRN_SIG_VERSION, 1, fill});
  const auto* area = reinterpret_cast<const uint8_t*>(row) + cairn::kArea;
  broker.store(table, std::vector<uint8_t>(area, area + ose::get32(row, cairn::kAreaLength)));
  ose::free_buf(&row);
}

TEST_F(CorralDynNat, StoredRowsComeBackAtStartAndGoOutOnceTheAgentAndTheDownlinkAreThere) {
  startPeers = [this] {
    store(broker, "DynNatTable", [](cairn_SignalBuffer& b) {
      key(b, DN::name_fx, 1, "out");
      word(b, DN::natIPAddress_fx, kNat);
      key(b, DN::vrouter_fx, kDefaultIndex, "vs3:default");
    });
    store(broker, "NatHostIPRangeTable", [](cairn_SignalBuffer& b) {
      key(b, HR::name_fx, 1, "out");
      key(b, HR::hostVrouter_fx, kDefaultIndex, "vs3:default");
      b.putTag(256 + HR::hostIPRangeList_fx);
      toSignal(std::list<std::string>{"10.0.0.1-10.0.0.9"}, b);
    });
    agent.start();
    ip = std::make_unique<TestIpLayer>(kDefault);
  };
  start([&](CorralProcess& process) {
    ASSERT_NE(dnat(process), nullptr);
    ASSERT_TRUE(dnat(process)->hostRanges[0].has_value()) << "the range row found its entry";
    ready(process);
    ASSERT_TRUE(await([&] { return routes(VIPR_LCM_setPolRts).size() == 1; }, 5000));
    expectSet(routes(VIPR_LCM_setPolRts)[0], kNat);
    ASSERT_TRUE(await([&] { return agentGot(DnatAdd::kNumber) > 0; }, 5000));
    EXPECT_EQ(agent.last(DnatAdd::kNumber)->u32(DnatAdd::kCount), 1u);
    EXPECT_EQ(agent.last(DnatAdd::kNumber)->u32(DnatAdd::kSubnets + hal_dnat_subnet_s::kUpper), 0x0A000009u);
  });
}

TEST_F(CorralDynNat, TheEventsOfTheTablesAndTheReplayOrder) {
  struct Record {
    const loadmod::EventRecord& record;
    uint32_t id, level;
  };
  for (const Record& r :
       {Record{corral_evt_dn_config_failed, 0x310049, 4}, Record{corral_evt_dn_dnlnk_available, 0x31004b, 6},
        Record{corral_evt_dn_dnlnk_disabled, 0x31004c, 4}, Record{corral_evt_dn_hal_delete_failed, 0x31004d, 4},
        Record{corral_evt_mem_alloc_error, 0x31001b, 4}, Record{corral_evt_config_success, 0x31000e, 5},
        Record{corral_evt_remove_success, 0x31001d, 5}}) {
    EXPECT_EQ(r.record.id, r.id);
    EXPECT_EQ(r.record.level, r.level) << r.record.format;
  }
  start([&](CorralProcess& process) {
    const auto& replayed = broker.replayed;
    const auto at = [&](const char* table) { return std::find(replayed.begin(), replayed.end(), table); };
    ASSERT_NE(at("NatHostIPRangeTable"), replayed.end());
    EXPECT_LT(at("DynNatTable"), at("NatHostIPRangeTable")) << "every range row finds its entry";
    ready(process);
    const size_t header = loadmod::EVT_HEADER_BYTES;
    ASSERT_EQ(createEntry(), 0u);
    const SeenEvent* success = last(corral_evt_config_success.id);
    ASSERT_NE(success, nullptr);
    EXPECT_EQ(success->text(header), "Dynamic NAT");
    EXPECT_EQ(success->text(header + 32), "out");
    EXPECT_EQ(entry(cairn::CAIRN_MODIFY, nullptr, nullptr, 9, "none"), 37u);
    EXPECT_EQ(failuresOf(corral_evt_dn_config_failed).back(), "could not find");
    EXPECT_EQ(ask(cairn::CAIRN_CREATE, "NatHostIPRangeTable", kTestVSwitch,
                  [&](cairn_SignalBuffer& b) {
                    key(b, HR::name_fx, 9, "none");
                    key(b, HR::hostVrouter_fx, kDefaultIndex, "vs3:default");
                  }),
              37u);
    // An entry never configured: the agent has nothing to delete.
    ASSERT_EQ(entry(cairn::CAIRN_DELETE, nullptr), 0u);
    EXPECT_EQ(failuresOf(corral_evt_dn_hal_delete_failed).back(), "out");
    const SeenEvent* removed = last(corral_evt_remove_success.id);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->text(header), "Dynamic NAT");
    EXPECT_EQ(entry(cairn::CAIRN_DELETE, nullptr), 37u);
    EXPECT_EQ(failuresOf(corral_evt_dn_config_failed).back(), "Cannot find Dynamic NAT to remove");
    // A statistics answer from a process other than the agent changes
    // nothing.
    char self[16];
    std::snprintf(self, sizeof self, "%x", unsigned(ose::current_process()));
    ose::SIGNAL* forged = ose::alloc(160, DnatQuery::kNumber + 1);
    std::memset(reinterpret_cast<uint8_t*>(forged) + 4, 0, 156);
    ose::send(&forged, process.pid);
    ASSERT_TRUE(await([&] { return hasLine(std::string("HAL reply 0x11c9 from 0x") + self + " ignored"); }));
  });
}

}  // namespace
}  // namespace strata::test
