// The virtual-services processes of one module at scale: the module's
// address database holds each vSwitch's records once; each row reaches the
// module's observers twice at most, however many processes run (its
// vSwitch's process, and the module's observers of every vSwitch, which one
// process holds); and those observers pass to another process when their
// holder ends, which then writes the records of the vSwitch without its
// process.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corral_fixture.h"
#include "strata/corral/corral_types.h"

namespace strata::test {
namespace {

class CorralScaleMemory : public CorralRowsTest {
 protected:
  // The vSwitch `v` with its vRouter "default", and its Corral.
  std::unique_ptr<CorralProcess> vSwitch(uint8_t v) {
    EXPECT_EQ(vswitch(cairn::CAIRN_CREATE, v, ("vs" + std::to_string(v)).c_str(), 1), 0u);
    EXPECT_EQ(vrouter(cairn::CAIRN_CREATE, v, 10 + v, "default", 1), 0u);
    auto process = std::make_unique<CorralProcess>(v);
    EXPECT_TRUE(await([&] { return process->corral->cairnInitComplete != 0; }));
    return process;
  }
  static uint32_t address(uint8_t v, uint32_t i) { return 0x0A000000u | uint32_t(v) << 16 | i; }
  // The observer registrations of the host table: (process, sub-realm).
  std::vector<std::pair<ose::PROCESS, uint32_t>> hostObservers() {
    std::vector<std::pair<ose::PROCESS, uint32_t>> out;
    for (const cairn::test::FakeRegistration& r : broker.registrations)
      if (r.observer && r.table == broker.table("Host_Table")->id) out.emplace_back(r.pid, r.subRealm);
    return out;
  }
  static constexpr uint32_t kEveryVSwitch = 0xFE00;
};

TEST_F(CorralScaleMemory, EachRowReachesTheModuleTwiceAtMostAndItsDatabaseHoldsItOnce) {
  run([&] {
    startBroker();
    std::vector<std::unique_ptr<CorralProcess>> processes;
    for (uint8_t v : {3, 4, 5, 6}) processes.push_back(vSwitch(v));
    const int before = broker.observed["Host_Table"];
    constexpr uint32_t kHosts = 25;
    for (uint8_t v : {3, 4, 5, 6})
      for (uint32_t i = 1; i <= kHosts; ++i)
        ASSERT_EQ(host(cairn::CAIRN_CREATE, v, i, ("h" + std::to_string(i)).c_str(), address(v, i)), 0u);
    const CorralAddressBook& db = processes.back()->corral->ipAddrDb;
    for (uint8_t v : {3, 4, 5, 6})
      for (uint32_t i = 1; i <= kHosts; ++i) {
        const corralIpAddrMgmtStruct* record = db.getIpAddressDbEntry(v, kKindHost, uint16_t(i));
        ASSERT_NE(record, nullptr) << int(v) << " " << i;
        EXPECT_EQ(record->address, address(v, i));
      }
    EXPECT_EQ(db.size(), 4 * kHosts) << "once each, in one database";
    EXPECT_LE(broker.observed["Host_Table"] - before, int(2 * 4 * kHosts)) << "not once a process and row";
    std::vector<std::pair<ose::PROCESS, uint32_t>> expected;
    for (const auto& p : processes) expected.emplace_back(p->pid, uint32_t(p->corral->l_vSwitch()) << 8);
    expected.insert(expected.begin() + 1, {processes.front()->pid, kEveryVSwitch});
    EXPECT_EQ(hostObservers(), expected) << "each process its own vSwitch's, the first every vSwitch's";
  });
}

TEST_F(CorralScaleMemory, TheModulesObserversPassOnWhenTheirHolderEnds) {
  run([&] {
    startBroker();
    std::unique_ptr<CorralProcess> first = vSwitch(3), second = vSwitch(4);
    const CorralAddressBook& db = second->corral->ipAddrDb;
    constexpr uint8_t kWithoutProcess = 9;
    ASSERT_EQ(host(cairn::CAIRN_CREATE, kWithoutProcess, 1, "far", address(kWithoutProcess, 1)), 0u);
    ASSERT_NE(db.getIpAddressDbEntry(kWithoutProcess, kKindHost, 1), nullptr) << "written by the module's observers";
    ASSERT_EQ(host(cairn::CAIRN_CREATE, 3, 1, "near", address(3, 1)), 0u);

    ose::kill_proc(first->pid);
    ASSERT_TRUE(await([&] {
      const auto observers = hostObservers();
      return std::count(observers.begin(), observers.end(), std::make_pair(second->pid, kEveryVSwitch)) == 1;
    })) << "the second takes them";
    EXPECT_EQ(db.getIpAddressDbEntry(3, kKindHost, 1)->address, address(3, 1)) << "its records stay";
    ASSERT_EQ(host(cairn::CAIRN_CREATE, kWithoutProcess, 2, "farther", address(kWithoutProcess, 2)), 0u);
    EXPECT_NE(db.getIpAddressDbEntry(kWithoutProcess, kKindHost, 2), nullptr);
    ASSERT_EQ(host(cairn::CAIRN_MODIFY, 3, 1, "near", address(3, 7)), 0u) << "its process gone, the broker keeps it";
    EXPECT_EQ(db.getIpAddressDbEntry(3, kKindHost, 1)->address, address(3, 7)) << "the module's observers write it";
  });
}

}  // namespace
}  // namespace strata::test
