// The static NAT table through the broker: the checks of its ranges and of
// the NAT addresses against the address database, the entry in the fake HAL
// agent and its NAT range in the IP layer, a modify that deletes and adds
// again, the NAT vRouter's state, the counters, and a virtual service whose
// VIP a NAT range holds.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "l4_fixture.h"
#include "ose/bytes.h"
#include "strata/corral/corral_snat.h"
#include "strata/vipr/vipr_lcm.h"

namespace strata::test {
namespace {

using SN = StaticNatTableBaseTable;
using SNStats = StaticNatStatsBaseTable;
using SnatAdd = hal::HalCorralSnatAddSig;
using SnatReq = hal::HalCorralSnatReq;
using hal::hal_static_nat_s;

uint32_t u32(const std::vector<uint8_t>& v, size_t off) { return ose::get32(v.data(), off); }

// A static NAT row: the ranges (none: not sent), the NAT vRouter "default"
// unless `inDefault` is false, and the state (none: not sent).
struct NatRow {
  std::string name;
  uint32_t index;
  std::optional<std::string> host = std::nullopt;
  std::optional<std::string> nat = std::nullopt;
  // False leaves the NAT vRouter out of the request altogether, and a create then falls back to
  // "system:shared" rather than to the vSwitch's own vRouter.
  bool inDefault = true;
  std::optional<bool> enabled = std::nullopt;
};

class CorralStaticNat : public CorralL4Services {
 protected:
  CorralStaticNat() {
    startPeers = [this] {
      broker.declare("StaticNatTable", 1, true, 1);
      broker.declare("StaticNatStats", 1, false, 1);
      agent.start();
      ip = std::make_unique<TestIpLayer>(kDefault);
    };
  }
  // Sends one request for the row and returns the result code, 0 for an accepted one. Ranges and
  // state left at none are not put in the signal, so a modify can send one range and have its size
  // checked against the other range as stored.
  uint32_t nat(ose::SIGSELECT op, const NatRow& row, uint32_t* message = nullptr) {
    return ask(
        op, "StaticNatTable", kTestVSwitch,
        [&](cairn_SignalBuffer& b) {
          key(b, SN::name_fx, row.index, row.name.c_str());
          text(b, SN::hostIPRange_fx, row.host);
          text(b, SN::natIPRange_fx, row.nat);
          if (row.inDefault) key(b, SN::vrouter_fx, kTestVSwitch << 8 | kDefault, "vs3:default");
          if (row.enabled) {
            b.putTag(256 + SN::adminState_fx);
            toSignal(*row.enabled, b);
          }
        },
        message);
  }
  // Writes a text field as its tag, 256 plus the field's index, and then the value. No value
  // writes neither, which is not the same as sending an empty string.
  static void text(cairn_SignalBuffer& b, unsigned fx, const std::optional<std::string>& value) {
    if (!value) return;
    b.putTag(256 + fx);
    toSignal(*value, b);
  }
  // The vSwitch provisioned, the agent registered and the downlink to the
  // IP layer of "default" up.
  void ready(CorralProcess& process) {
    // Registration and the downlink both complete some time after they are set off, so each is
    // awaited. The downlink has to be up before an entry is made, because the entry's record
    // carries the downlink's id. A failed ASSERT in here returns from this helper alone.
    provision();
    ASSERT_TRUE(await([&] { return process.corral->registeredWithHal(); }));
    process.act([&] { process.corral->makeDownLink(kDefault); });
    ASSERT_TRUE(await([&] { return process.corral->findVdl(kDefault) != nullptr; }));
  }
  static StaticNatTableStruct* entry(CorralProcess& process, uint16_t index) {
    return process.corral->staticNats->entities.findEntity(index);
  }
  // Keeps the requests numbered from the add up to the delete, in order of arrival. Clear
  // agent.requests first to see the requests of one step alone.
  std::vector<ose::SIGSELECT> halOrder() const {
    std::vector<ose::SIGSELECT> out;
    for (const hal::test::FakeRequest& r : agent.requests)
      if (r.number >= SnatAdd::kNumber && r.number <= SnatReq::kDelete) out.push_back(r.number);
    return out;
  }
  // The first four bytes of a recorded message are its signal number. Messages reach the IP layer
  // some time after a request is answered, so the tests await the size of this list before they
  // compare its order.
  std::vector<ose::SIGSELECT> ipOrder() const {
    std::vector<ose::SIGSELECT> out;
    for (const auto& got : ip->got)
      if (const ose::SIGSELECT n = ose::get32(got.data(), 0); n == VIPR_LCM_addNatRange || n == VIPR_LCM_rmNatRange)
        out.push_back(n);
    return out;
  }
  uint32_t setVrouterAdmin(uint32_t admin) {
    return vrouter(cairn::CAIRN_MODIFY, kTestVSwitch, kDefault, "default", admin);
  }
};

// The checks of the ranges come before the search for addresses in use: the third row's NAT range
// lies inside the one the first row has taken, yet the answer is the size mismatch.
TEST_F(CorralStaticNat, TheRangesOfAnEntry) {
  start([&](CorralProcess& process) {
    ready(process);
    struct Case {
      const char* host;
      const char* nat;
      uint32_t result;
      uint32_t message;
      const char* event;  // none: no refusal
    };
    const Case cases[] = {
        {"10.1.0.1-10.1.4.1", "20.1.0.1-20.1.4.1", 0, 0, nullptr},  // 1025 addresses
        {"10.1.0.1-10.1.4.2", "20.1.0.1-20.1.4.2", 35, 2, "maximum number of allowed Static Nat addresses exceeded"},
        {"10.1.0.1-10.1.0.9", "20.1.0.1-20.1.0.8", 36, 1, "nat/host range mismatch"},
        {"10.1.0.1-10.1.0.9", "0.0.0.0-0.0.0.8", 35, 0, "cannot use 0 address"},
        {"0.0.0.0-0.0.0.8", "20.1.0.1-20.1.0.9", 35, 0, "cannot use 0 address"},
        {"10.1.0.1-10.1.0.9", "255.255.255.247-255.255.255.255", 35, 0, "cannot use FF.FF.FF.FF as address"},
        {"255.255.255.247-255.255.255.255", "20.1.0.1-20.1.0.9", 35, 0, "cannot use FF.FF.FF.FF as address"},
        {"10.1.0.1-10.1.0.9", "20.1.0.9-20.1.0.1", 35, 0, "lower address is greater than upper"},
        {"10.1.0.1-10.1.0.9", "255.255.255.250-0.0.0.3", 35, 0, "lower address is greater than upper"},
        {"10.1.0.1-10.1.0.9", "20.1.0.1 - 20.1.0.9", 35, 0, "nat IP range invalid"},
        {"10.1.0.1-10.1.0.9", "100.100.100.100-100.100.100.1089", 35, 0, "nat range string too long"},
        {"10.1.0.1-10.1.0.9", "any", 35, 0, "cannot use 0 address"},
        {"10.1.0.1-10.1.0.9x", "20.1.0.1-20.1.0.9", 35, 0, "host IP range invalid"},
        {"100.100.100.100-100.100.100.1089", "20.1.0.1-20.1.0.9", 35, 0, "host range string too long"},
        // 31 characters; a mask whose top bit is 0 is a wildcard.
        {"100.100.100.100-100.100.100.101", "30.1.0.0/0.0.0.1", 0, 0, nullptr},
        {"10.2.0.0/255.255.255.0", "30.2.0.0/0.0.0.255", 0, 0, nullptr},
    };
    // The index advances for refused rows too, so the sixteenth row is entry 16, which the checks
    // after the loop use.
    uint32_t index = 1;
    for (const Case& c : cases) {
      // Refusals add up over the loop, so a row's own event is the difference from this count and
      // the last one in the list.
      const int before = events(corral_evt_sn_config_failed.id);
      uint32_t message = 0;
      EXPECT_EQ(nat(cairn::CAIRN_CREATE, {"n" + std::to_string(index), index, c.host, c.nat}, &message), c.result)
          << c.host << " " << c.nat;
      EXPECT_EQ(message, c.message) << c.nat;
      if (c.event) {
        ASSERT_EQ(events(corral_evt_sn_config_failed.id), before + 1) << c.nat;
        EXPECT_EQ(failuresOf(corral_evt_sn_config_failed).back(), c.event);
      }
      EXPECT_EQ(entry(process, uint16_t(index)) != nullptr, c.result == 0) << c.nat;
      ++index;
    }
    const StaticNatTableStruct* wildcard = entry(process, 16);
    ASSERT_NE(wildcard, nullptr);
    EXPECT_EQ(wildcard->natLow, 0x1E020000u);
    EXPECT_EQ(wildcard->natHigh, 0x1E0200FFu);
    EXPECT_EQ(wildcard->hostVrouterName, "vs3:default") << "the vSwitch's default vRouter";

    // A modify giving one range of another size is refused too.
    uint32_t message = 0;
    // Only the NAT range is sent, and it is measured against the stored host range of 256
    // addresses: a /24 matches, a /25 has 128 and is refused. The ten host addresses further down
    // are measured against the stored NAT range in the same way.
    EXPECT_EQ(nat(cairn::CAIRN_MODIFY, {"n16", 16, std::nullopt, "30.2.0.0/24"}, &message), 0u);
    EXPECT_EQ(nat(cairn::CAIRN_MODIFY, {"n16", 16, std::nullopt, "30.2.0.0/25"}, &message), 36u);
    EXPECT_EQ(message, 1u);
    EXPECT_EQ(nat(cairn::CAIRN_MODIFY, {"n16", 16, "10.2.0.0-10.2.0.9", std::nullopt}, &message), 36u);
    EXPECT_EQ(message, 1u);
    EXPECT_EQ(entry(process, 16)->natHigh, 0x1E0200FFu) << "a refused modify keeps the entry";
  });
}

TEST_F(CorralStaticNat, NatAddressesInUseInTheVrouter) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(nat(cairn::CAIRN_CREATE, {"a", 1, "10.1.0.1-10.1.0.9", "20.1.0.1-20.1.0.9"}), 0u);
    uint32_t message = 0;
    // Overlapping the other entry's NAT range at either end.
    EXPECT_EQ(nat(cairn::CAIRN_CREATE, {"b", 2, "10.2.0.1-10.2.0.9", "20.1.0.9-20.1.0.17"}, &message), 35u);
    EXPECT_EQ(message, 3u);
    EXPECT_EQ(failuresOf(corral_evt_sn_config_failed).back(), "Nat IP address used by other Static NAT entry");
    // Another vRouter has room for it; a modify into "default" has not.
    EXPECT_EQ(nat(cairn::CAIRN_CREATE, {"b", 2, "10.2.0.1-10.2.0.9", "20.1.0.9-20.1.0.17", false}), 0u);
    EXPECT_EQ(ask(
                  cairn::CAIRN_MODIFY, "StaticNatTable", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, SN::name_fx, 2, "b");
                    key(b, SN::vrouter_fx, kTestVSwitch << 8 | kDefault, "vs3:default");
                  },
                  &message),
              35u);
    EXPECT_EQ(message, 3u);
    // A VIP inside the range: the service is refused, not the range.
    udpIndex = 0;
    provisionGroup("sg", 1, 1, 1);
    EXPECT_EQ(service({"v1", 1, kAppL4Fulcrum, 0x14010005}, &message), 35u);
    EXPECT_EQ(message, 6u);
    EXPECT_EQ(service({"v1", 1, kAppL4Fulcrum, 0x1401000A}), 0u);
    EXPECT_EQ(nat(cairn::CAIRN_CREATE, {"c", 3, "10.3.0.1-10.3.0.9", "20.1.0.10-20.1.0.18"}, &message), 35u);
    EXPECT_EQ(message, 4u);
    EXPECT_EQ(failuresOf(corral_evt_sn_config_failed).back(), "Nat IP address used by VirtualService");
    // The range goes with its entry.
    ASSERT_EQ(nat(cairn::CAIRN_DELETE, {"a", 1}), 0u);
    EXPECT_EQ(nat(cairn::CAIRN_CREATE, {"d", 4, "10.4.0.1-10.4.0.3", "20.1.0.1-20.1.0.3"}), 0u);
  });
}

TEST_F(CorralStaticNat, AnEntryInHalAndTheIpLayerAndAModifyThatAddsItAgain) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(nat(cairn::CAIRN_CREATE, {"out", 7, "10.1.0.1-10.1.0.4", "20.1.0.1-20.1.0.4"}), 0u);
    const hal::test::FakeRequest* add = agent.last(SnatAdd::kNumber);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->size(), 80u);
    EXPECT_EQ(add->u32(SnatAdd::kId), 7u);
    const auto at = [](size_t off) { return SnatAdd::kRecord + off; };
    const uint32_t downlinkId = process.corral->findVdl(kDefault)->lif_ifIndex().word;
    // The record is eleven words: vRouter, lowest address, highest address and downlink for the
    // NAT side, the same four for the host side, then the client range and a zero. With no client
    // range sent, it spans 0 to 0xFFFFFFFF.
    const std::vector<uint32_t> expected = {kDefault,   0x14010001, 0x14010004, downlinkId, kDefault, 0x0A010001,
                                            0x0A010004, downlinkId, 0,          0xFFFFFFFF, 0};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(add->u32(at(4 * i)), expected[i]) << "word " << i;
    ASSERT_TRUE(await([&] { return ip->of(VIPR_LCM_addNatRange).size() == 1; }));
    const auto range = ip->of(VIPR_LCM_addNatRange)[0];
    ASSERT_EQ(range.size(), 36u);
    EXPECT_EQ(ose::get16(range.data(), VIPR_LCM_natRange::kCount), 1);
    // The IP layer's id for a range has the vSwitch number in the upper half and the entry's index
    // in the lower: entry 7 of vSwitch 3 would be 0x00030007. Equal indexes in two vSwitches thus
    // stay apart.
    EXPECT_EQ(u32(range, 24), kTestVSwitch * 65536 + 7);
    EXPECT_EQ(u32(range, 28), 0x14010001u);
    EXPECT_EQ(u32(range, 32), 0x14010004u);
    EXPECT_EQ(entry(process, 7)->flags & (kEntityInHal | kSnatRangeInstalled), kEntityInHal | kSnatRangeInstalled);

    // Any change deletes the entry in both and adds it again.
    agent.requests.clear();
    ip->got.clear();
    // The client range is not part of the IP layer's message, yet changing it alone still
    // withdraws the NAT range there and adds it again. In both places the old entry leaves before
    // the new one comes.
    ASSERT_EQ(ask(cairn::CAIRN_MODIFY, "StaticNatTable", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, SN::name_fx, 7, "out");
                    text(b, SN::clientSrcIPRange_fx, "30.0.0.0/8");
                  }),
              0u);
    EXPECT_EQ(halOrder(), (std::vector<ose::SIGSELECT>{SnatReq::kDelete, SnatAdd::kNumber}));
    EXPECT_EQ(agent.last(SnatAdd::kNumber)->u32(at(hal_static_nat_s::kClientLow)), 0x1E000000u);
    EXPECT_EQ(agent.last(SnatAdd::kNumber)->u32(at(hal_static_nat_s::kClientHigh)), 0x1EFFFFFFu);
    ASSERT_TRUE(await([&] { return ipOrder().size() == 2; }));
    EXPECT_EQ(ipOrder(), (std::vector<ose::SIGSELECT>{VIPR_LCM_rmNatRange, VIPR_LCM_addNatRange}));
    const auto removed = ip->of(VIPR_LCM_rmNatRange)[0];
    // A removal is 28 bytes against the 36 of an add: it carries a count of one and the id,
    // without addresses, so the id must be the one the range was added under.
    ASSERT_EQ(removed.size(), 28u);
    EXPECT_EQ(u32(removed, 20), 1u);
    EXPECT_EQ(u32(removed, 24), kTestVSwitch * 65536 + 7);

    // The document's default client range, braced as the broker stores it
    // for a row made without one: every client.
    agent.requests.clear();
    ip->got.clear();
    ASSERT_EQ(ask(cairn::CAIRN_MODIFY, "StaticNatTable", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, SN::name_fx, 7, "out");
                    text(b, SN::clientSrcIPRange_fx, "{0.0.0.0-255.255.255.255}");
                  }),
              0u);
    ASSERT_NE(agent.last(SnatAdd::kNumber), nullptr);
    EXPECT_EQ(agent.last(SnatAdd::kNumber)->u32(at(hal_static_nat_s::kClientLow)), 0u);
    EXPECT_EQ(agent.last(SnatAdd::kNumber)->u32(at(hal_static_nat_s::kClientHigh)), 0xFFFFFFFFu);
    // Waiting for both messages keeps a late one from landing after the next clear, where it would
    // be counted as part of the disabling.
    ASSERT_TRUE(await([&] { return ipOrder().size() == 2; }));

    // Disabled: deleted, not added again; removed: deleted again.
    agent.requests.clear();
    ip->got.clear();
    ASSERT_EQ(nat(cairn::CAIRN_MODIFY, {"out", 7, std::nullopt, std::nullopt, false, false}), 0u);
    EXPECT_EQ(halOrder(), (std::vector<ose::SIGSELECT>{SnatReq::kDelete}));
    ASSERT_TRUE(await([&] { return ipOrder().size() == 1; }));
    EXPECT_EQ(ipOrder(), (std::vector<ose::SIGSELECT>{VIPR_LCM_rmNatRange}));
    // The disabled entry is already out of HAL, yet its removal sends a delete once more. The list
    // is not cleared in between, so it ends up holding both.
    ASSERT_EQ(nat(cairn::CAIRN_DELETE, {"out", 7}), 0u);
    EXPECT_EQ(entry(process, 7), nullptr);
    EXPECT_EQ(halOrder(), (std::vector<ose::SIGSELECT>{SnatReq::kDelete, SnatReq::kDelete}));
  });
}

// Without a NAT vRouter an entry takes the document's "system:shared" as
// one that names it does: the agent gets that vRouter's number and its IP
// layer the NAT range.
TEST_F(CorralStaticNat, AnEntryWithoutANatVrouterGoesToTheSharedVrouter) {
  constexpr uint8_t kShared = 2;
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(vswitch(cairn::CAIRN_CREATE, 0, "system", 1), 0u);
    ASSERT_EQ(vrouter(cairn::CAIRN_CREATE, 0, kShared, "shared", 1), 0u);
    // A second IP layer, for vRouter 2, beside the fixture's one for "default", so the test can
    // tell which of them receives the range.
    TestIpLayer shared(kShared);
    process.act([&] { process.corral->makeDownLink(kShared); });
    ASSERT_TRUE(await([&] { return process.corral->findVdl(kShared) != nullptr; }));
    NatRow row{"out", 7, "10.1.0.1-10.1.0.4", "20.1.0.1-20.1.0.4"};
    row.inDefault = false;
    ASSERT_EQ(nat(cairn::CAIRN_CREATE, row), 0u);
    const hal::test::FakeRequest* add = agent.last(SnatAdd::kNumber);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->u32(SnatAdd::kRecord), kShared) << "the NAT vRouter's number";
    EXPECT_EQ(add->u32(SnatAdd::kRecord + 12), process.corral->findVdl(kShared)->lif_ifIndex().word);
    EXPECT_EQ(entry(process, 7)->natVrouterName, "system:shared");
    ASSERT_TRUE(await([&] { return shared.of(VIPR_LCM_addNatRange).size() == 1; }));
    EXPECT_EQ(u32(shared.of(VIPR_LCM_addNatRange)[0], 28), 0x14010001u);
    EXPECT_TRUE(ip->of(VIPR_LCM_addNatRange).empty()) << "not in the vSwitch's own vRouter";
  });
}

TEST_F(CorralStaticNat, TheNatVrouterDisabledWithdrawsEntriesAndEnabledRestoresTheEnabledOnes) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(nat(cairn::CAIRN_CREATE, {"on", 1, "10.1.0.1", "20.1.0.1"}), 0u);
    ASSERT_EQ(nat(cairn::CAIRN_CREATE, {"off", 2, "10.1.0.2", "20.1.0.2", true, false}), 0u);
    EXPECT_EQ(agent.count(SnatAdd::kNumber), 1) << "a disabled entry stays out";
    agent.requests.clear();
    ip->got.clear();
    ASSERT_EQ(setVrouterAdmin(0), 0u);
    EXPECT_TRUE(hasLine("disabling StaticNat 1 due to vrouter disabled"));
    // Both entries are deleted in HAL, also "off", which was not added there. The IP layer gets
    // one removal, because only "on" had its range installed.
    EXPECT_EQ(agent.count(SnatReq::kDelete), 2);
    ASSERT_TRUE(await([&] { return ip->of(VIPR_LCM_rmNatRange).size() == 1; }));
    EXPECT_EQ(u32(ip->of(VIPR_LCM_rmNatRange)[0], 24), kTestVSwitch * 65536 + 1);
    ASSERT_NE(entry(process, 1), nullptr) << "the entry is kept";

    agent.requests.clear();
    ip->got.clear();
    ASSERT_EQ(setVrouterAdmin(1), 0u);
    EXPECT_TRUE(hasLine("enabling StaticNat 1 due to vrouter enabled"));
    EXPECT_FALSE(hasLine("enabling StaticNat 2 due to vrouter enabled"));
    // Restoring sends an add with no delete before it, unlike a modify. "off" keeps its own
    // disabled state through the vRouter's change and stays out.
    EXPECT_EQ(halOrder(), (std::vector<ose::SIGSELECT>{SnatAdd::kNumber}));
    EXPECT_EQ(agent.last(SnatAdd::kNumber)->u32(SnatAdd::kId), 1u);
    ASSERT_TRUE(await([&] { return ip->of(VIPR_LCM_addNatRange).size() == 1; }));
  });
}

TEST_F(CorralStaticNat, AnEntryRemovedWhileHalIsAwayLeavesTheIpLayerToo) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(nat(cairn::CAIRN_CREATE, {"out", 1, "10.1.0.1", "20.1.0.1"}), 0u);
    ASSERT_TRUE(await([&] { return ip->of(VIPR_LCM_addNatRange).size() == 1; }));
    agent.kill();
    ASSERT_TRUE(await([&] { return !process.corral->registeredWithHal(); }));
    // The removal is accepted though HAL cannot be told: the failure is raised as an event with
    // the entry's name, and the table and the IP layer give the entry up regardless.
    ASSERT_EQ(nat(cairn::CAIRN_DELETE, {"out", 1}), 0u);
    EXPECT_EQ(failuresOf(corral_evt_sn_hal_delete_failed), std::vector<std::string>{"out"});
    ASSERT_TRUE(await([&] { return ip->of(VIPR_LCM_rmNatRange).size() == 1; }));
    EXPECT_EQ(entry(process, 1), nullptr);
  });
}

TEST_F(CorralStaticNat, ADownlinkUpAndAnAgentRegisteringSendTheEntriesAgain) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(nat(cairn::CAIRN_CREATE, {"on", 1, "10.1.0.1", "20.1.0.1"}), 0u);
    ASSERT_EQ(nat(cairn::CAIRN_CREATE, {"off", 2, "10.1.0.2", "20.1.0.2", true, false}), 0u);
    ASSERT_TRUE(await([&] { return ipOrder().size() == 1; }));
    ip->got.clear();
    // The downlink is up again.
    process.act([&] { process.corral->corral_ifStateChanged(*process.corral->findVdl(kDefault)); });
    ASSERT_TRUE(await([&] { return ipOrder().size() == 1; }));
    EXPECT_EQ(u32(ip->of(VIPR_LCM_addNatRange)[0], 24), kTestVSwitch * 65536 + 1) << "only the enabled entry";

    // The agent registered again: the range goes and comes back with the
    // entry.
    agent.requests.clear();
    ip->got.clear();
    // The replay sends HAL an add without a delete, while the IP layer sees the range withdrawn
    // first and then added, so the two orders differ.
    process.act([&] { process.corral->replayToHal(); });
    EXPECT_EQ(halOrder(), (std::vector<ose::SIGSELECT>{SnatAdd::kNumber}));
    ASSERT_TRUE(await([&] { return ipOrder().size() == 2; }));
    EXPECT_EQ(ipOrder(), (std::vector<ose::SIGSELECT>{VIPR_LCM_rmNatRange, VIPR_LCM_addNatRange}));
  });
}

TEST_F(CorralStaticNat, TheCountersOfAnEntry) {
  start([&](CorralProcess& process) {
    ready(process);
    // Sends a get for one entry's counters through the broker and hands the whole front end back,
    // so that its results and fields stay available to the caller.
    const auto get = [&](uint32_t index, const char* name) {
      auto front = std::make_unique<FrontEnd>(
          broker.pid(), cairn::test::Request{cairn::CAIRN_GET, tableId("StaticNatStats"), kTestVSwitch << 8, 0,
                                             cairn::CAIRN_SIG_VERSION, 1,
                                             [=](cairn_SignalBuffer& b) { key(b, SNStats::name_fx, index, name); }});
      EXPECT_TRUE(await([&] { return front->answered(); }));
      return front;
    };
    // HAL has not acknowledged the entry: the key alone, and the change is
    // answered all the same.
    agent.plan(SnatAdd::kNumber, hal::test::Answer::silent);
    ASSERT_EQ(nat(cairn::CAIRN_CREATE, {"quiet", 1, "10.1.0.1", "20.1.0.1"}), 0u);
    auto front = get(1, "quiet");
    ASSERT_EQ(front->results, std::vector<uint32_t>{0});
    EXPECT_EQ(front->fields[0].count(256 + SNStats::hostBytesReceived_fx), 0u);
    // HAL is not asked about an entry it has not acknowledged. The get still succeeds, and the
    // counter fields are absent rather than zero.
    EXPECT_EQ(agent.count(hal::HalCorralSnatQuerySig::kNumber), 0);

    // Acknowledged: HAL is asked and its counters answer.
    agent.handlers[hal::HalCorralSnatQuerySig::kNumber].handle = [](ose::SIGNAL** sig, ose::PROCESS) {
      using Q = hal::HalCorralSnatQuerySig;
      // The two incoming counters need more than 32 bits, which shows what each field keeps: the
      // bytes come back whole in 8 bytes, while the packets 0x700000003 come back as 3 in 4 bytes.
      ose::put64(*sig, Q::kBytesIn, 0x100000001ull);
      ose::put64(*sig, Q::kBytesOut, 2);
      ose::put64(*sig, Q::kPacketsIn, 0x700000003ull);
      ose::put64(*sig, Q::kPacketsOut, 4);
      return hal::test::Outcome{};
    };
    ASSERT_EQ(nat(cairn::CAIRN_CREATE, {"loud", 2, "10.1.0.2", "20.1.0.2"}), 0u);
    front = get(2, "loud");
    ASSERT_EQ(front->results, std::vector<uint32_t>{0});
    const auto& fields = front->fields[0];
    // Gives an empty vector for a field that is not in the answer, so that a size check fails
    // before the value is read.
    const auto field = [&](unsigned fx) {
      return fields.count(256 + fx) ? fields.at(256 + fx) : std::vector<uint8_t>{};
    };
    ASSERT_EQ(field(SNStats::hostBytesReceived_fx).size(), 8u);
    EXPECT_EQ(ose::get64(field(SNStats::hostBytesReceived_fx).data(), 0), 0x100000001ull);
    ASSERT_EQ(field(SNStats::hostPacketsReceived_fx).size(), 4u);
    EXPECT_EQ(ose::get32(field(SNStats::hostPacketsReceived_fx).data(), 0), 3u) << "the low word";
    EXPECT_EQ(ose::get32(field(SNStats::hostPacketsTransmitted_fx).data(), 0), 4u);
    EXPECT_TRUE(process.corral->snatWtdQueue.empty());
    // No such entry.
    EXPECT_EQ(get(9, "none")->results, std::vector<uint32_t>{37});
  });
}

}  // namespace
}  // namespace strata::test
