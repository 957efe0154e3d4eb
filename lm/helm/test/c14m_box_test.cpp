// The control point in the default box: each function card's monitor starts
// the slice's real C14M, which boots through its steps (the broker's
// tables, roster's bandwidth resources, the random service and the bulk
// SSL crypto service among its waits) and reports itself up to the monitor.
#include <gtest/gtest.h>

#include <string>

#include "box_fixture.h"
#include "default_box.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

TEST(C14mBox, BothSlicesControlPointsBootAndReportUp) {
  BoxRun box(appmgr::test::default_box());
  const auto record = [&](int card) {
    return appmgr::test::read_text(box.root() / ("card" + std::to_string(card)) / "ram" / "lsm.log");
  };
  for (const int card : {1, 2}) {
    SCOPED_TRACE(card);
    ASSERT_TRUE(eventually([&] { return record(card).find(" is up\n") != std::string::npos; }, 60))
        << record(card) << box.box_log();
    const std::string routine = record(card);
    EXPECT_NE(routine.find("lsm card " + std::to_string(card) + ": C14M." + std::to_string(card) + " started"),
              std::string::npos)
        << routine;
    EXPECT_EQ(routine.find("fatal"), std::string::npos) << routine;
  }
  const std::string log = box.box_log();
  EXPECT_EQ(log.find("met a fatal error"), std::string::npos) << log;
  EXPECT_EQ(log.find("serviceEngineBandwidthResource"), std::string::npos) << "its registration found the table";
  EXPECT_EQ(log.find("are not in the broker"), std::string::npos) << "the monitor's wait for the tables ended";
}

}  // namespace
