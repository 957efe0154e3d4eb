// The VRRP tables: the engine in a process with a management agent, its
// rows asked through the fake broker or straight from the owner as a front
// end does.

#include <gtest/gtest.h>

#include <list>

#include "agent_fixture.h"
#include "cairn/embmgt/signal_buffer.h"
#include "ose/bytes.h"
#include "strata/vrrp/vrrp_evt.h"
#include "vrrp_fixture.h"

namespace strata::test {
namespace {

using cairn::test::put_u32;
using Fill = std::function<void(cairn::cairn_SignalBuffer&)>;

constexpr uint32_t kRealm = 3;
constexpr uint32_t kLoLayer = 256, kVrid = 257, kIpAddresses = 258, kAdminState = 259, kPriority = 260, kInterval = 261,
                   kPrimary = 263, kIcmpEcho = 267;

void putList(cairn::cairn_SignalBuffer& b, uint32_t tag, const std::list<uint32_t>& v) {
  b.putTag(tag);
  cairn::toSignal(v, b);
}

Fill keys(uint32_t lower, uint32_t vrid, const Fill& more = {}) {
  return [=](cairn::cairn_SignalBuffer& b) {
    put_u32(b, kLoLayer, lower);
    put_u32(b, kVrid, vrid);
    if (more) more(b);
  };
}

class VrrpTables : public VrrpTest {
 protected:
  // Runs `body` with the engine's tables registered by the owner "ip.3".
  void inOwner(const std::function<void()>& body) {
    run(
        [&] {
          broker.declare("VirtualRouterConfig", 2, true, 3);
          broker.declare("VrrpProtocolConfig", 0, true, 3);
          broker.start();
          cairn::test::Owner process("ip.3", kRealm);
          owner = &process;
          process.act([&] {
            ose::set_env(ose::current_process(), "VAZI_REALM", "3");
            vrrp = VrrpImpl::createInstance(host);
            vrrp->vrrp_initialize(process.handle);
          });
          body();
          process.act([&] { vrrp.reset(); });
          owner = nullptr;
        },
        false);
  }
  // A request through the broker, and one straight to the owner.
  RowAnswer viaBroker(ose::SIGSELECT op, const std::string& table, const Fill& fill) {
    return askRow(broker.pid(), {op, tableId(table), kRealm, 0, cairn::CAIRN_SIG_VERSION, ++requests, fill});
  }
  RowAnswer direct(ose::SIGSELECT op, const std::string& table, const Fill& fill) {
    return askRow(owner->pid, {op, tableId(table), kRealm, 0, cairn::CAIRN_SIG_VERSION, ++requests, fill});
  }
  // Runs `what` in the owner's process.
  void inside(const std::function<void()>& what) { owner->act(what); }
  VrrpVirtRouter* router(uint8_t vrid) {
    VrrpVirtRouter* r = nullptr;
    inside([&] { r = vrrp->findVirtualRouter(kLower, vrid); });
    return r;
  }

  cairn::test::Owner* owner = nullptr;
  uint32_t requests = 100;
};

TEST_F(VrrpTables, CreateChecksTheInterfaceTheKeyAndTheAddresses) {
  host.interfaces.insert(0x81020000);
  host.addresses[0x81020000] = {0xC0000301};
  inOwner([&] {
    RowAnswer a = viaBroker(cairn::CAIRN_CREATE, "VirtualRouterConfig", keys(0x81030000, 7));
    EXPECT_EQ(a.result, 35u);
    EXPECT_EQ(a.message, 4u);
    EXPECT_EQ(viaBroker(cairn::CAIRN_CREATE, "VirtualRouterConfig", keys(kLower, 7)).result, 0u);
    EXPECT_EQ(viaBroker(cairn::CAIRN_CREATE, "VirtualRouterConfig", keys(kLower, 7)).result, 38u);
    // The primary: 0.0.0.0, or one of the interface's own.
    EXPECT_EQ(
        viaBroker(cairn::CAIRN_CREATE, "VirtualRouterConfig", keys(kLower, 8, [](auto& b) { put_u32(b, kPrimary, 0); }))
            .result,
        0u);
    a = viaBroker(cairn::CAIRN_CREATE, "VirtualRouterConfig",
                  keys(kLower, 9, [](auto& b) { put_u32(b, kPrimary, 0xC0000301); }));
    EXPECT_EQ(a.result, 35u);
    EXPECT_EQ(a.message, 2u);
    a = viaBroker(cairn::CAIRN_CREATE, "VirtualRouterConfig", keys(kLower, 9, [](auto& b) {
                    putList(b, kIpAddresses, {kVirtual, kOwnAddress});
                  }));
    EXPECT_EQ(a.result, 35u);
    EXPECT_EQ(a.message, 3u);
    a = viaBroker(cairn::CAIRN_CREATE, "VirtualRouterConfig", keys(kLower, 9, [](auto& b) {
                    std::list<uint32_t> many;
                    for (uint32_t i = 0; i < 256; ++i) many.push_back(0x0A000000 + i);
                    putList(b, kIpAddresses, many);
                  }));
    EXPECT_EQ(a.result, 35u);
    EXPECT_EQ(a.message, 5u);
    EXPECT_EQ(router(9), nullptr);
    // Stored: the broker keeps what the owner accepted.
    EXPECT_EQ(broker.table("VirtualRouterConfig")->rows.size(), 2u);
  });
}

TEST_F(VrrpTables, ModifyTestsOnlyTheNewAddressesAndStopsBeforeItChanges) {
  inOwner([&] {
    ASSERT_EQ(viaBroker(cairn::CAIRN_CREATE, "VirtualRouterConfig",
                        keys(kLower, 7,
                             [](auto& b) {
                               putList(b, kIpAddresses, {kVirtual});
                               put_u32(b, kAdminState, kVrrpEnabled);
                             }))
                  .result,
              0u);
    VrrpVirtRouter* r = router(7);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->state, kVrrpBackup);
    // The interface takes the virtual address as its own later: a modify
    // that keeps it is fine, a new one of the interface's is not.
    host.addresses[kLower].insert(kVirtual);
    EXPECT_EQ(viaBroker(cairn::CAIRN_MODIFY, "VirtualRouterConfig",
                        keys(kLower, 7,
                             [](auto& b) {
                               putList(b, kIpAddresses, {kVirtual, kVirtual + 1});
                             }))
                  .result,
              0u);
    const RowAnswer a = viaBroker(cairn::CAIRN_MODIFY, "VirtualRouterConfig",
                                  keys(kLower, 7, [](auto& b) { putList(b, kIpAddresses, {kOwnAddress}); }));
    EXPECT_EQ(a.result, 35u);
    EXPECT_EQ(a.message, 3u);
    EXPECT_EQ(r->addresses, (std::vector<uint32_t>{kVirtual, kVirtual + 1}));
    // Disabled and 150: stopped first, then the new timing.
    EXPECT_EQ(viaBroker(cairn::CAIRN_MODIFY, "VirtualRouterConfig",
                        keys(kLower, 7,
                             [](auto& b) {
                               put_u32(b, kAdminState, kVrrpDisabled);
                               put_u32(b, kPriority, 150);
                             }))
                  .result,
              0u);
    EXPECT_EQ(r->state, kVrrpInitialize);
    EXPECT_EQ(r->skewTime, 414);
    EXPECT_EQ(r->masterDownInterval, 3414u);
    // Enabled with interval 2: started with it.
    EXPECT_EQ(viaBroker(cairn::CAIRN_MODIFY, "VirtualRouterConfig",
                        keys(kLower, 7,
                             [](auto& b) {
                               put_u32(b, kAdminState, kVrrpEnabled);
                               put_u32(b, kInterval, 2);
                             }))
                  .result,
              0u);
    EXPECT_EQ(r->state, kVrrpBackup);
    EXPECT_EQ(r->masterDownInterval, 6414u);
    EXPECT_EQ(viaBroker(cairn::CAIRN_MODIFY, "VirtualRouterConfig", keys(kLower, 8)).result, 37u);
  });
}

TEST_F(VrrpTables, AMastersPrimaryTurnedToZeroReportsTheChosenAddress) {
  inOwner([&] {
    ASSERT_EQ(viaBroker(cairn::CAIRN_CREATE, "VirtualRouterConfig",
                        keys(kLower, 7,
                             [](auto& b) {
                               put_u32(b, kPrimary, kOwnAddress);
                               b.putTag(kIcmpEcho);
                               cairn::toSignal(true, b);
                             }))
                  .result,
              0u);
    EXPECT_EQ(host.icmp.back(), std::make_tuple(uint8_t(7), kLower, true));
    host.addresses[kLower].insert(kOwnAddress + 5);
    inside([&] {
      VrrpVirtRouter& r = *vrrp->findVirtualRouter(kLower, 7);
      vrrp->executeTransition(r, kVrrpBecomeMaster);
    });
    EXPECT_EQ(router(7)->masterIp, kOwnAddress);
    host.addresses[kLower].erase(kOwnAddress);
    EXPECT_EQ(
        viaBroker(cairn::CAIRN_MODIFY, "VirtualRouterConfig", keys(kLower, 7, [](auto& b) { put_u32(b, kPrimary, 0); }))
            .result,
        0u);
    const RowAnswer status = direct(cairn::CAIRN_GET, "VirtualRouterStatus", keys(kLower, 7));
    ASSERT_EQ(status.result, 0u);
    EXPECT_EQ(status.u32(261), kOwnAddress + 5);
    EXPECT_EQ(status.u32(259), 3u);  // master
  });
}

TEST_F(VrrpTables, SingleRowTablesAndTheProtocolSettings) {
  inOwner([&] {
    EXPECT_EQ(direct(cairn::CAIRN_GET, "VrrpProtocolStatus", {}).u32(256), 2u);
    EXPECT_EQ(direct(cairn::CAIRN_NEXT, "VrrpProtocolStatus", {}).u32(257), kTandemUnknown);
    EXPECT_EQ(viaBroker(cairn::CAIRN_CREATE, "VrrpProtocolConfig",
                        [](auto& b) {
                          put_u32(b, 256, kVrrpEnabled);
                          put_u32(b, 257, 40);
                        })
                  .result,
              0u);
    inside([&] {
      EXPECT_EQ(vrrp->trapsEnabled, kVrrpEnabled);
      EXPECT_EQ(vrrp->monitor.tandemPreference, 40);
      vrrp->checksumErrors = 4;
      vrrp->vridErrors = 6;
    });
    const RowAnswer stats = direct(cairn::CAIRN_GET, "VrrpStats", {});
    EXPECT_EQ(stats.u32(256), 4u);
    EXPECT_EQ(stats.u32(257), 0u);
    EXPECT_EQ(stats.u32(258), 6u);
  });
}

TEST_F(VrrpTables, TheSummaryWalksFromBelowTheRealm) {
  inOwner([&] {
    for (uint32_t vrid : {7u, 3u})
      ASSERT_EQ(viaBroker(cairn::CAIRN_CREATE, "VirtualRouterConfig", keys(kLower, vrid)).result, 0u);
    const auto summary = [&](uint32_t vRouter, uint32_t vrid) {
      return direct(cairn::CAIRN_NEXT, "sysVirtualRouterStatus", [=](auto& b) {
        put_u32(b, 256, vRouter);
        put_u32(b, 257, kLower);
        put_u32(b, 258, vrid);
      });
    };
    RowAnswer a = summary(1, 0);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.u32(256), kRealm);
    EXPECT_EQ(a.u32(258), 3u);
    a = summary(kRealm, 3);
    EXPECT_EQ(a.u32(258), 7u);
    EXPECT_EQ(summary(kRealm, 7).result, 37u);
    EXPECT_EQ(summary(kRealm + 1, 0).result, 37u);
  });
}

TEST_F(VrrpTables, AssociatedAddressesWalkInListOrderPastRoutersWithout) {
  inOwner([&] {
    const auto cfg = [&](uint32_t vrid, std::list<uint32_t> addresses) {
      return viaBroker(cairn::CAIRN_CREATE, "VirtualRouterConfig",
                       keys(kLower, vrid, [=](auto& b) { putList(b, kIpAddresses, addresses); }))
          .result;
    };
    ASSERT_EQ(cfg(1, {0x0A000002, 0x0A000001}), 0u);
    ASSERT_EQ(cfg(2, {}), 0u);
    ASSERT_EQ(cfg(3, {0x0A000009}), 0u);
    inside([&] { vrrp->findVirtualRouter(kLower, 1)->modifyIpAddresses({0x0A000002, 0x0A000001}); });
    std::vector<std::pair<uint32_t, uint32_t>> walked;
    uint32_t vrid = 0, address = 0;
    for (int i = 0; i < 5; ++i) {
      const RowAnswer a =
          direct(cairn::CAIRN_NEXT, "AssoIpAddr", keys(kLower, vrid, [=](auto& b) { put_u32(b, 258, address); }));
      if (a.result != 0) break;
      vrid = a.u32(257);
      address = a.u32(258);
      walked.emplace_back(vrid, address);
    }
    EXPECT_EQ(walked, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0x0A000002}, {3, 0x0A000009}}));
    const auto asso = [&](ose::SIGSELECT op, uint32_t vrid, uint32_t address) {
      return direct(op, "AssoIpAddr", keys(kLower, vrid, [=](auto& b) { put_u32(b, 258, address); })).result;
    };
    EXPECT_EQ(asso(cairn::CAIRN_CREATE, 9, 0x0A000005), 36u);
    EXPECT_EQ(asso(cairn::CAIRN_CREATE, 2, 0x0A000005), 0u);
    EXPECT_EQ(asso(cairn::CAIRN_GET, 2, 0x0A000005), 0u);
    EXPECT_EQ(asso(cairn::CAIRN_DELETE, 2, 0x0A000005), 0u);
    EXPECT_EQ(asso(cairn::CAIRN_GET, 2, 0x0A000005), 37u);
    EXPECT_EQ(asso(cairn::CAIRN_DELETE, 9, 0x0A000005), 0u);
  });
}

TEST_F(VrrpTables, TheTwoHundredFiftySixthAssociatedAddressIsRefused) {
  inOwner([&] {
    ASSERT_EQ(viaBroker(cairn::CAIRN_CREATE, "VirtualRouterConfig", keys(kLower, 7)).result, 0u);
    inside([&] {
      std::vector<uint32_t> many;
      for (uint32_t i = 0; i < 255; ++i) many.push_back(0x0A000000 + i);
      vrrp->findVirtualRouter(kLower, 7)->modifyIpAddresses(many);
    });
    EXPECT_EQ(
        direct(cairn::CAIRN_CREATE, "AssoIpAddr", keys(kLower, 7, [](auto& b) { put_u32(b, 258, 0x0B000000); })).result,
        41u);
    EXPECT_EQ(router(7)->addresses.size(), 255u);
  });
}

TEST_F(VrrpTables, DeletingTheInterfaceRemovesTheStoredRows) {
  inOwner([&] {
    ASSERT_EQ(viaBroker(cairn::CAIRN_CREATE, "VirtualRouterConfig",
                        keys(kLower, 7, [](auto& b) { put_u32(b, kAdminState, kVrrpEnabled); }))
                  .result,
              0u);
    ASSERT_EQ(broker.table("VirtualRouterConfig")->rows.size(), 1u);
    inside([&] { vrrp->vrrp_handleIfDeleted(kLower); });
    settle();
    EXPECT_EQ(broker.table("VirtualRouterConfig")->rows.size(), 0u);
    EXPECT_EQ(router(7), nullptr);
  });
}

}  // namespace
}  // namespace strata::test
