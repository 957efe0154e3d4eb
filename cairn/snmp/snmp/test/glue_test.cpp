// The engine's glue: the up-time as last sampled, and the fixed addresses.

#include "cairn/snmp/snmp/snmp_glue.h"

#include <gtest/gtest.h>

#include "cairn/system/sysuptime.h"
#include "cairn/types/hexstring.h"
#include "ose/kernel.h"
#include "ose/test_kernel.h"

namespace cairn {
namespace {

TEST(SnmpGlue, TheUpTimeMovesOnlyWithASample) {
  ose::test::in_kernel([] {
    SnmpSysUpTime::init();
    ose::clock_advance(1234);
    SnmpSysUpTime::update();
    const uint32_t first = snmp_sysUpTime();
    EXPECT_EQ(first, 123u);
    ose::clock_advance(5000);
    EXPECT_EQ(snmp_sysUpTime(), first) << "no new sample";
    SnmpSysUpTime::update();
    EXPECT_EQ(snmp_sysUpTime(), first + 500) << "the hundredths elapsed";
  });
}

TEST(SnmpGlue, FixedAddresses) {
  for (unsigned destination : {0u, 0x0A000001u, 0xFFFFFFFFu}) EXPECT_EQ(snmpGetRouteIpAddr(destination), 0u);
  EXPECT_EQ(getIpAddr(), 0u);
  HexString mac;
  mac.push_back(0x12);
  getMyMACAddr(mac);
  EXPECT_EQ(mac.size(), 1u);
  EXPECT_EQ(mac[0], 0x12);
}

}  // namespace
}  // namespace cairn
