// The card's local system monitor in the running box, with a helm whose
// control point runs from its real entry: the monitor has C14M started, a
// fatal error at its first start makes the monitor ask for the card's reset,
// the box starts the card's modules again, the monitor starts C14M again,
// and the control point boots and reports itself up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "box_fixture.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A box root of the test's, removed at its end.
struct TestRoot {
  TestRoot() {
    char pattern[] = "/tmp/lsmbox-root-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TestRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

TEST(C14mLsmBox, AFatalErrorResetsTheCardAndTheControlPointComesUpAgain) {
  const TestRoot testRoot;
  const std::filesystem::path& root = testRoot.path;
  std::filesystem::create_directories(root / "card1" / "ftl0");
  std::ofstream(root / "card1" / "ftl0" / "c14m_fail_once") << "once\n";
  {
    BoxRun box(
        "system.name = lsmbox\n"
        "system.platform = 5\n"  // the random service's generator
        "card.0.kind = management\n"
        "card.1.kind = function\n"
        "module.appMgr.cards = 0\n"
        "module.appMgr.arena = 32M\n"
        // The control point's broker, random service and roster (whose
        // bandwidth resources it observes).
        "module.bedrock.cards = 0\n"
        "module.bedrock.start = evtMgr; sysLogger; rndmgr; CDBJournal\n"
        "module.cairn.cards = 0\n"
        "module.cairn.start = CAIRNBroker\n"
        "module.roster.cards = 0\n"
        "module.roster.start = roster\n"
        "module.helm.cards = 1\n"
        "module.helm.program = " LSM_BOX_HELM_PROGRAM "\n",
        {}, appmgr::test::Output::files, root);
    // The monitor's routine goes to the card's record, what the operator must
    // know to the box log.
    const auto record = [&] { return appmgr::test::read_text(root / "card1" / "ram" / "lsm.log"); };
    ASSERT_TRUE(eventually([&] { return record().find(" is up\n") != std::string::npos; }, 120))
        << record() << box.box_log();
    const std::string routine = record();
    const std::string log = box.box_log();
    EXPECT_EQ(count(routine, "lsm card 1: C14M.1 started (pid 0x"), 2u) << routine;
    const size_t again = routine.find("lsm card 1: the module helm ended: its control point starts with it again\n");
    EXPECT_LT(again, routine.rfind("lsm card 1: C14M.1 started")) << routine;
    EXPECT_LT(again, routine.find(" is up")) << routine;
    const size_t fatal = log.find("lsm card 1: the control point 0x");
    EXPECT_NE(log.find("met a fatal error: the card is reset", fatal), std::string::npos) << log;
    EXPECT_LT(fatal, log.find("card 1 reset: module helm ends and starts again")) << log;
    EXPECT_NE(log.find("module helm on card 1 starts again"), std::string::npos) << log;
    EXPECT_EQ(log.find(" is up"), std::string::npos) << "the routine stays off the operator's log";
    EXPECT_FALSE(std::filesystem::exists(root / "card1" / "ftl0" / "c14m_fail_once"));
  }
}

}  // namespace
