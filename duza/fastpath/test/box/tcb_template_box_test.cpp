// The control point's TCB templates in the running box: the slice's fast
// path asks one for its HTTP service's connections, the control point
// writes it with the vSwitch's default row before it answers, and curl
// gets nginx's page through the service.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "http_box.h"

namespace duza::http_box_test {
namespace {

// The box with the template manager's trace on (card 1's cfgUtil), which
// tells each template taken and each installation answered.
class TcbTemplateBox : public HttpBox {
 protected:
  fs::path boxRoot() override { return rootWithCard1Config("C14M_TCBMGR_DEBUG \"1\"\n"); }
  // What the box logged and card 1's debug print, where the control point
  // traces.
  std::string printed() const { return box_->box_log() + read_text(box_->root() / "card1" / "ram" / "debug.log"); }
};

// The service's connections start from a template the control point handed
// out: taken for the vSwitch, written, then answered; curl gets the back
// ends' pages through the service.
TEST_F(TcbTemplateBox, AnHttpServiceRunsOnTheControlPointsTemplate) {
  ASSERT_NO_FATAL_FAILURE(serve("roundRobin"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(curl({"/"}).transfers(), std::vector<std::string>{"1 200"});
  // The debug print reaches its file a while after the lines were written.
  ASSERT_TRUE(eventually([&] { return printed().find("TcbMgr::templateInitialized") != std::string::npos; }, 30))
      << printed();
  const std::string trace = printed();
  const std::regex given("TcbMgr: sub id=([0-9a-f]+) has [0-9a-f]+ templates currently, about to give hdl=([0-9a-f]+)");
  std::smatch taken;
  ASSERT_TRUE(std::regex_search(trace, taken, given)) << trace;
  EXPECT_NE(trace.find("TcbMgr::templateInitialized, call back from sub mgr, tcbHdl=" + taken[2].str()),
            std::string::npos)
      << "the template taken was written and answered\n"
      << trace;
  EXPECT_EQ(trace.find("TcbMgr::sendAllocFailureResp"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("%Error"), std::string::npos) << trace;
}

}  // namespace
}  // namespace duza::http_box_test
