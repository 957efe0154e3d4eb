// snmpAddressMap as its observers change it, step by step, and what the
// security models then get from OverrideUserVrouter for each address; the
// address a notification of a vRouter leaves from.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cairn/snmp/agent/address_map.h"
#include "cairn/snmp/security/agent_services.h"

namespace cairn {
namespace {

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
constexpr uint32_t kAddress = ip(10, 1, 1, 1), kOther = ip(10, 1, 1, 2), kNone = ip(10, 1, 1, 9);
constexpr uint32_t kUntouched = 0xDEAD;

// The word OverrideUserVrouter gives for `address`, kUntouched when it
// declines (and leaves the word alone).
uint32_t overridden(uint32_t address) {
  uint32_t word = kUntouched;
  const bool taken = OverrideUserVrouter(address, word);
  EXPECT_EQ(taken, word != kUntouched) << std::hex << address;
  return word;
}

class SnmpAddressMap : public testing::Test {
 protected:
  void SetUp() override { map.clear(); }
  void TearDown() override { map.clear(); }
  cairn::SnmpAddressMap& map = snmpAddressMap();
};

TEST_F(SnmpAddressMap, ObservedChangesStepByStep) {
  struct Step {
    const char* what;
    std::function<void(cairn::SnmpAddressMap&)> change;
    uint32_t address;  // then asked for
    uint32_t word;
  };
  const Step steps[] = {
      // An address without snmpVirt, and one whose vRouter is not yet known.
      {"without snmpVirt", [](auto& m) { EXPECT_EQ(m.addAddress(kNone, nullptr), CAIRN_SUCCESS); }, kNone, kUntouched},
      {"empty snmpVirt", [](auto& m) { EXPECT_EQ(m.addAddress(kOther, ""), CAIRN_SUCCESS); }, kOther, kUntouched},
      {"s1:r1 before its numbers", [](auto& m) { EXPECT_EQ(m.addAddress(kAddress, "s1:r1"), CAIRN_SUCCESS); }, kAddress,
       kUntouched},
      // Completed by the vSwitch, then by the vRouter of that vSwitch only.
      {"vSwitch s1 = 5", [](auto& m) { m.vswitchCreated("s1", 5); }, kAddress, kUntouched},
      {"r1 of another vSwitch", [](auto& m) { m.vrouterCreated(6, "r1", 3); }, kAddress, kUntouched},
      {"r1 of s1 = 3", [](auto& m) { m.vrouterCreated(5, "r1", 3); }, kAddress, 0x0503},
      // A duplicate create leaves the entry as it was.
      {"duplicate", [](auto& m) { EXPECT_EQ(m.addAddress(kAddress, ""), CAIRN_DUPLICATE_ENTRY); }, kAddress, 0x0503},
      // The vRouter removed: no override; created again with a new number:
      // that number.
      {"r1 removed", [](auto& m) { m.vrouterRemoved(5, "r1"); }, kAddress, kUntouched},
      {"r1 again = 7", [](auto& m) { m.vrouterCreated(5, "r1", 7); }, kAddress, 0x0507},
      // snmpVirt changed to another known vRouter: at once.
      {"system:management",
       [](auto& m) {
         m.vswitchCreated("system", 0);
         m.vrouterCreated(0, "management", 0);
         m.setAddress(kAddress, "system:management");
       },
       kAddress, 0x0000},
      {"back to s1:r1", [](auto& m) { m.setAddress(kAddress, "s1:r1"); }, kAddress, 0x0507},
      // A modify of an address not in the map adds it.
      {"modify adds", [](auto& m) { m.setAddress(ip(10, 1, 1, 3), "s1:r1"); }, ip(10, 1, 1, 3), 0x0507},
      // The vSwitch removed: its entries unknown, so that a later vSwitch of
      // the same number does not take them over; created again by name: back.
      {"s1 removed", [](auto& m) { m.vswitchRemoved("s1"); }, kAddress, kUntouched},
      {"s2 takes 5",
       [](auto& m) {
         m.vswitchCreated("s2", 5);
         m.vrouterCreated(5, "r1", 7);
       },
       kAddress, kUntouched},
      {"s1 again = 8",
       [](auto& m) {
         m.vswitchCreated("s1", 8);
         m.vrouterCreated(8, "r1", 4);
       },
       kAddress, 0x0804},
      // A name without ":" names no vRouter.
      {"no colon", [](auto& m) { m.setAddress(kOther, "r1"); }, kOther, kUntouched},
      // Removed; removing it again is refused.
      {"removed", [](auto& m) { EXPECT_EQ(m.removeAddress(kAddress), CAIRN_SUCCESS); }, kAddress, kUntouched},
      {"removed twice", [](auto& m) { EXPECT_EQ(m.removeAddress(kAddress), CAIRN_NO_ENTRY); }, kAddress, kUntouched},
      // An address never in the map: the user's own vRouter stays.
      {"not in the map", [](auto&) {}, ip(192, 0, 2, 1), kUntouched},
  };
  for (const Step& step : steps) {
    step.change(map);
    EXPECT_EQ(overridden(step.address), step.word) << step.what;
  }
  EXPECT_EQ(map.find(kAddress), nullptr);
  ASSERT_NE(map.find(kOther), nullptr);
  EXPECT_EQ(map.find(kOther)->vrouter, "r1");
  EXPECT_EQ(map.find(kOther)->index, cairn::SnmpAddressMap::kUnknown);
}

// A notification leaves from its vRouter's lowest address, else from the
// lowest address of no vRouter, else from any (0).
TEST_F(SnmpAddressMap, ANotificationLeavesFromItsVRoutersAddress) {
  map.vswitchCreated("s1", 5);
  map.vrouterCreated(5, "r1", 3);
  map.vrouterCreated(5, "r2", 4);
  EXPECT_EQ(map.sourceFor(0x0503), 0u) << "an empty map";
  map.addAddress(ip(10, 0, 0, 9), "s1:r1");
  map.addAddress(ip(10, 0, 0, 7), "s1:r1");
  map.addAddress(ip(10, 0, 0, 8), "s1:r2");
  map.addAddress(ip(10, 0, 0, 5), "s2:r1");
  EXPECT_EQ(map.sourceFor(0xFF00), 0u) << "every address has a vRouter";
  map.addAddress(ip(10, 0, 0, 6), "");
  map.addAddress(ip(10, 0, 0, 4), nullptr);
  const struct {
    uint32_t word, source;
  } cases[] = {
      {0x0503, ip(10, 0, 0, 7)},  // the lower of r1's two
      {0x0504, ip(10, 0, 0, 8)},
      {0xFF00, ip(10, 0, 0, 4)},  // the cold start: the lowest of no vRouter
      {0x0600, ip(10, 0, 0, 4)},  // s2:r1's vSwitch unknown: not its address
  };
  for (const auto& c : cases) EXPECT_EQ(map.sourceFor(c.word), c.source) << std::hex << c.word;
}

}  // namespace
}  // namespace cairn
