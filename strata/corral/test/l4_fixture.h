// The layer-4 services' fixture: a host, real services and a service group
// made through the broker, pushed to the fake HAL agent, and what the agent
// got.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corral_fixture.h"
#include "hal/agent/hal_signals.h"
#include "hal/api/fake_hal_agent.h"
#include "strata/corral/corral_host.h"
#include "strata/corral/corral_rs.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_types.h"
#include "strata/corral/corral_vs.h"
#include "switchProvisioning_schema.h"

namespace strata::test {

using SgAdd = hal::HalCorralServiceGroupAddSig;
using RsAdd = hal::HalCorralRealServiceAddSig;
using cairn::cairn_SignalBuffer;
using hal::hal_real_service_s;
using RS = Real_Svc_TableBaseTable;
using SG = SG_TableBaseTable;
using VS = CORRALBaseTable;

constexpr uint32_t kWeb = 0x0A000001;
constexpr uint32_t kVip = 0x0A000164;  // 10.0.1.100

// A service row: name and index, type, the vRouter "default", and what
// `more` adds. The fields go in their order, as the codec reads them.
struct ServiceRow {
  std::string name;
  uint32_t index;
  uint32_t type = kAppL4Fulcrum;
  std::optional<uint32_t> vip = kVip;
  uint32_t port = 80;
  std::optional<uint32_t> protocol = kVsProtocolTcp;
  std::string group = "sg";
  std::string range = {};
  // Fields after the group's, in their order.
  std::function<void(cairn_SignalBuffer&)> more = nullptr;
  // The vRouter's index as the row gives it with the name "vs3:default"
  // (none: a row of the saved configuration loaded before the vRouter's).
  uint32_t vrouterIndex = kTestVSwitch << 8 | kDefault;
};

class CorralL4Services : public CorralRowsTest {
 protected:
  CorralL4Services() {
    startPeers = [this] { agent.start(); };
  }
  // The real service "ssl" (6) of the host "web", with SSL to its server.
  void sslRealService() {
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "Real_Svc_Table", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, RS::name_fx, 6, "ssl");
                    key(b, RS::hostName_fx, 1, "web");
                    word(b, RS::port_fx, 1006);
                    word(b, RS::encryption_fx, 1);
                  }),
              0u);
  }
  // The host "web" and the real services rs1..rsN on ports 1..N (the one
  // of udpIndex over UDP), and the group `group` listing the first
  // `configured` of them configured and the rest standby.
  void provisionGroup(const std::string& group, uint32_t groupIndex, uint32_t count, uint32_t configured) {
    provision();
    ASSERT_EQ(host(cairn::CAIRN_CREATE, kTestVSwitch, 1, "web", kWeb), 0u);
    std::vector<std::string> cfg, standby;
    for (uint32_t i = 1; i <= count; ++i) {
      const std::string name = "rs" + std::to_string(i);
      ASSERT_EQ(ask(cairn::CAIRN_CREATE, "Real_Svc_Table", kTestVSwitch,
                    [&](cairn_SignalBuffer& b) {
                      key(b, RS::name_fx, i, name.c_str());
                      key(b, RS::hostName_fx, 1, "web");
                      word(b, RS::port_fx, 1000 + i);
                      word(b, RS::weight_fx, i);
                      if (i == udpIndex) word(b, RS::protocol_fx, kRsProtocolUdp);
                    }),
                0u);
      (i <= configured ? cfg : standby).push_back(name);
    }
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "SG_Table", kTestVSwitch,
                  [&](cairn_SignalBuffer& b) {
                    key(b, SG::name_fx, groupIndex, group.c_str());
                    word(b, SG::loadBalanceType_fx, kLbWeightedHash);
                    names(b, SG::cfgRealServices_fx, cfg);
                    if (!standby.empty()) names(b, SG::standbyRealServices_fx, standby);
                  }),
              0u);
  }
  // One more group `group` of one real service `rs` of its own on "web"
  // (after provisionGroup): services that may not share have a group each.
  void groupOfItsOwn(const std::string& group, uint32_t groupIndex, const std::string& rs, uint32_t rsIndex,
                     uint8_t lbType = kLbWeightedHash) {
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "Real_Svc_Table", kTestVSwitch,
                  [&](cairn_SignalBuffer& b) {
                    key(b, RS::name_fx, rsIndex, rs.c_str());
                    key(b, RS::hostName_fx, 1, "web");
                    word(b, RS::port_fx, 2000 + rsIndex);
                  }),
              0u);
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "SG_Table", kTestVSwitch,
                  [&](cairn_SignalBuffer& b) {
                    key(b, SG::name_fx, groupIndex, group.c_str());
                    word(b, SG::loadBalanceType_fx, lbType);
                    names(b, SG::cfgRealServices_fx, {rs});
                  }),
              0u);
  }
  // Pushes the group for the service `vsIndex` of type `type`: whether every
  // batch went.
  bool push(CorralProcess& process, const char* group, uint16_t vsIndex, uint32_t type = kAppL4Fulcrum) {
    bool went = false;
    process.act([&] {
      Corral& corral = *process.corral;
      const ServiceGroupTableStruct* sg = corral.serviceGroups->entities.findEntity(group);
      went = corral.sendSgAddToHal(*sg, vsIndex, type, corral.createRSList(vsIndex, type, *sg, true));
    });
    return went;
  }
  // The batches the agent got: (number, count, last flag).
  struct Batch {
    ose::SIGSELECT number;
    uint32_t count;
    uint8_t last;
    bool operator==(const Batch&) const = default;
  };
  std::vector<Batch> batches() const {
    std::vector<Batch> out;
    for (const hal::test::FakeRequest& r : agent.requests) {
      if (r.number == SgAdd::kNumber) out.push_back({r.number, r.u32(SgAdd::kCount), r.u8(SgAdd::kLast)});
      if (r.number == RsAdd::kNumber) out.push_back({r.number, r.u32(RsAdd::kCount), r.u8(RsAdd::kLast)});
    }
    return out;
  }
  static const ServiceGroupTableStruct* group(CorralProcess& process, const char* name) {
    return process.corral->serviceGroups->entities.findEntity(name);
  }
  static const RealServiceTableStruct* realService(CorralProcess& process, uint16_t index) {
    return process.corral->realServices->entities.findEntity(index);
  }
  void pushesInBatches(uint32_t count, const std::vector<Batch>& expected);
  // An answer to the group add that announces `count` records for the group
  // `sgId` is refused.
  void refusesAnswer(uint32_t count, uint32_t sgId);
  void TearDown() override { ip.reset(); }
  void fill(cairn_SignalBuffer& b, const ServiceRow& row) {
    key(b, VS::name_fx, row.index, row.name.c_str());
    word(b, VS::appServiceType_fx, row.type);
    key(b, VS::vrouter_fx, row.vrouterIndex, "vs3:default");
    if (row.vip) word(b, VS::IPaddress_fx, *row.vip);
    if (!row.range.empty()) {
      b.putTag(256 + VS::ipAddressRange_fx);
      toSignal(row.range, b);
    }
    if (row.protocol) word(b, VS::protocol_fx, *row.protocol);
    word(b, VS::port_fx, row.port);
    if (!row.group.empty()) key(b, VS::serviceGroupName_fx, 1, row.group.c_str());
    if (row.more) row.more(b);
  }
  uint32_t service(const ServiceRow& row, uint32_t* message = nullptr) {
    return ask(
        cairn::CAIRN_CREATE, "CORRAL", kTestVSwitch, [&](cairn_SignalBuffer& b) { fill(b, row); }, message);
  }
  uint32_t setAdmin(const std::string& name, uint32_t index, bool up) {
    return ask(cairn::CAIRN_MODIFY, "CORRAL", kTestVSwitch, [&](cairn_SignalBuffer& b) {
      key(b, VS::name_fx, index, name.c_str());
      b.putTag(256 + VS::adminState_fx);
      toSignal(up, b);
    });
  }
  // The service engine of `slot` for the vSwitch, as the provisioning
  // gives it (the broker answers for the observers: the Corral has it once
  // it has looked up the engine's card), and how many services and groups
  // it carries.
  void engine(uint32_t slot) {
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "serviceEngineBandwidthResource", kTestVSwitch,
                  [&](cairn_SignalBuffer& b) {
                    b.putTag(256 + roster::serviceEngineBandwidthResourceBaseTable::slotIndex_fx);
                    toSignal(slot, b);
                  }),
              0u);
    ASSERT_TRUE(await([&] { return hasLine("adding service engine " + std::to_string(slot) + " 0"); }, 5000));
  }
  static int users(CorralProcess& process, uint32_t slot) {
    auto& engines = static_cast<corralServiceEngineBandwidthResourceTable&>(*process.corral->seBandwidthTable);
    return engines.findServiceEngine(slot << 16)->users;
  }
  static VirtServiceTableStruct* vs(CorralProcess& process, uint16_t index) {
    return process.corral->virtualServices->entities.findEntity(index);
  }
  // The agent's requests of the services, groups and continuations, in order.
  std::vector<ose::SIGSELECT> order() const {
    std::vector<ose::SIGSELECT> out;
    for (const hal::test::FakeRequest& r : agent.requests)
      if (r.number >= 0x11a4 && r.number <= 0x11d4 && r.number != 0x11a0) out.push_back(r.number);
    return out;
  }
  // A group of `count` real services, the IP layer of "default" up and the
  // layer active, the agent registered.
  void ready(CorralProcess& process, uint32_t count = 2) {
    udpIndex = 0;
    provisionGroup("sg", 1, count, count);
    ASSERT_TRUE(await([&] { return process.corral->registeredWithHal(); }));
    process.act([&] { process.corral->tandemStateKnown = process.corral->tandemActive = 1; });
  }

  hal::test::FakeHalAgent agent;
  // The IP layer of "default", for the tests that start it.
  std::unique_ptr<TestIpLayer> ip;
  uint32_t udpIndex = 2;  // the real service over UDP (0: none)
};

}  // namespace strata::test
