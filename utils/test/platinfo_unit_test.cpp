// The accessors of the platform information record and the hardware
// configuration record, on records made here.
#include <gtest/gtest.h>

#include <vector>

#include "appmgr/signals/platproc_signals.h"
#include "ose/bytes.h"
#include "utils/platinfo.h"

namespace utils {
namespace {

namespace pi = appmgr::plat_info;

// A record whose processor 1 has two controllers, the second with one DIMM.
std::vector<uint8_t> memory_record() {
  std::vector<uint8_t> rec(appmgr::kPlatInfoBytes);
  size_t proc = pi::kMemory + pi::kProcMemoryBytes;
  ose::put32(rec.data(), proc, 2);
  size_t ctrl = proc + 4 + pi::kControllerBytes;
  ose::put32(rec.data(), ctrl, 1);
  rec[ctrl + 4 + 255] = 0x77;
  return rec;
}

TEST(PlatRecord, MemoryChecksInTheirOrder) {
  std::vector<uint8_t> rec = memory_record();
  const uint8_t* r = rec.data();
  struct Case {
    int proc, ctrl, dimm, byte;
    uint8_t value;
    uint32_t error;
  };
  const Case cases[] = {
      {1, 1, 0, 255, 0x77, PLAT_ERRNO_NONE},       {1, 1, 0, 256, 0, PLAT_ERRNO_BAD_SPD_BYTE},
      {1, 1, 1, 0, 0, PLAT_ERRNO_BAD_DIMM},  // dimm equal to the count
      {1, 2, 0, 0, 0, PLAT_ERRNO_BAD_CONTROLLER},  {4, 0, 0, 0, 0, PLAT_ERRNO_BAD_PROC},
      {-1, 0, 0, 0, 0, PLAT_ERRNO_BAD_PROC},  // no reading before the record
      {1, -2, 0, 0, 0, PLAT_ERRNO_BAD_CONTROLLER}, {1, 1, -1, 0, 0, PLAT_ERRNO_BAD_DIMM},
      {1, 1, 0, -1, 0, PLAT_ERRNO_BAD_SPD_BYTE},   {0, 0, 0, 0, 0, PLAT_ERRNO_BAD_CONTROLLER},  // processor 0 has none
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platGetSpdData(r, c.proc, c.ctrl, c.dimm, c.byte), c.value) << c.proc << c.ctrl << c.dimm << c.byte;
    EXPECT_EQ(platGetErrno(), c.error) << c.proc << c.ctrl << c.dimm << c.byte;
  }
  EXPECT_EQ(platGetNumControllers(r, 1), 2u);
  EXPECT_EQ(platGetNumDimms(r, 1, 1), 1u);
  EXPECT_EQ(platGetNumDimms(r, 1, 0), 0u);
  EXPECT_EQ(platGetSpdData(nullptr, 1, 1, 0, 0), 0);
  EXPECT_EQ(platGetErrno(), PLAT_ERRNO_NO_RECORD);

  // Counts beyond the two places the record has are not followed.
  ose::put32(rec.data(), pi::kMemory + 3 * pi::kProcMemoryBytes, 1000);
  EXPECT_EQ(platGetNumDimms(r, 3, 2), 0u);
  EXPECT_EQ(platGetErrno(), PLAT_ERRNO_BAD_CONTROLLER);
}

TEST(PlatRecord, StatisticsAndNullRecords) {
  std::vector<uint8_t> rec(appmgr::kPlatInfoBytes);
  uint8_t* r = rec.data();
  r[pi::kStatsTemps + 2] = 41;
  r[pi::kStatsPowerBdc] = 1;
  ose::put32(r, pi::kStatsFanSpeedHigh, 5);
  EXPECT_EQ(platGetStatsPowerBdc(r), 1);
  EXPECT_EQ(platGetStatsIsFanSpeedHi(r), 1);
  ose::put32(r, pi::kStats, 1);  // unavailable
  EXPECT_EQ(platGetStatsPowerBdc(r), 0);
  EXPECT_EQ(platGetErrno(), PLAT_ERRNO_NO_STATS);
  EXPECT_EQ(platGetStatsTemp(r, 2), 41) << "the temperatures whatever the status";
  EXPECT_EQ(platGetErrno(), PLAT_ERRNO_NONE);

  EXPECT_EQ(platGetPlatType(nullptr), 0u);
  EXPECT_EQ(platGetErrno(), PLAT_ERRNO_NO_RECORD);
  EXPECT_EQ(platGetMacAddress(nullptr), nullptr);
  EXPECT_EQ(platGetSerialNumber(nullptr), nullptr);
  EXPECT_EQ(platIsChabric(nullptr), 0);
  EXPECT_EQ(platHasFeature(nullptr, 1), 0);
}

}  // namespace
}  // namespace utils
