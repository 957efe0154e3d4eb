// The SNMP up-time across a wrap of the tick counter.
#include "cairn/system/sysuptime.h"
#include "ose/test_kernel.h"

namespace cairn {
namespace {

using namespace ose::test;

// Drives the up-time once by the virtual clock across a wrap and once by setting the static fields
// directly, so the second test needs neither a kernel nor init.
TEST(SnmpSysUpTime, CountsTheWrapsOfTheTickCounter) {
  in_kernel([] {
    SnmpSysUpTime::init();
    EXPECT_EQ(SnmpSysUpTime::microPerTick_, 1000u);
    ose::clock_advance(2500);
    SnmpSysUpTime::update();
    EXPECT_EQ(SnmpSysUpTime::getInSeconds(), 2u);
    EXPECT_EQ(SnmpSysUpTime::getInHundredths(), 250u);

    // From tick 2500 this reaches 4294966796; the 1500 ticks that follow pass the wrap and end at
    // 1000.
    ose::clock_advance(0xFFFFFFFFu - 2500 - 499);  // the last tick before the wrap, less 499
    SnmpSysUpTime::update();
    EXPECT_EQ(SnmpSysUpTime::overflows_, 0u);
    ose::clock_advance(1500);
    SnmpSysUpTime::update();
    EXPECT_EQ(SnmpSysUpTime::overflows_, 1u);
    EXPECT_EQ(SnmpSysUpTime::ticks_, 1000u);
    EXPECT_DOUBLE_EQ(SnmpSysUpTime::getInMicroSeconds(), (4294967296.0 + 1000) * 1000);
    // 4294968296000 microseconds are 4294968.296 seconds, cut and not rounded.
    EXPECT_EQ(SnmpSysUpTime::getInSeconds(), 4294968u);
    EXPECT_EQ(SnmpSysUpTime::getInHundredths(), 429496829u);
  });
}

TEST(SnmpSysUpTime, TheExampleOfTenMillisecondTicks) {
  SnmpSysUpTime::microPerTick_ = 10000;
  SnmpSysUpTime::ticks_ = 150;
  SnmpSysUpTime::overflows_ = 0;
  // 150 ticks of 10000 microseconds are 1.5 seconds: 1 whole second, 150 hundredths.
  EXPECT_EQ(SnmpSysUpTime::getInSeconds(), 1u);
  EXPECT_EQ(SnmpSysUpTime::getInHundredths(), 150u);
  SnmpSysUpTime::ticks_ = 0;
  SnmpSysUpTime::overflows_ = 1;
  EXPECT_DOUBLE_EQ(SnmpSysUpTime::getInMicroSeconds(), 4294967296.0 * 10000);
}

}  // namespace
}  // namespace cairn
