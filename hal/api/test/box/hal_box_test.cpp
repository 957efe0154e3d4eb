// The fake agent in the running box, in place of anvil: a client module binds
// to it across the hub by its process and service names, is answered, and
// learns of its end.
#include <gtest/gtest.h>

#include <signal.h>

#include "box_fixture.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::read_text;

std::string profile() {
  return "system.name = box\n"
         "card.0.kind = management\n"
         "module.anvil.cards = 0\n"
         "module.anvil.arena = 32M\n"
         "module.anvil.program = " FAKE_ANVIL_PROGRAM
         "\n"
         "module.hal_client.cards = 0\n"
         "module.hal_client.arena = 32M\n"
         "module.hal_client.program = " HAL_CLIENT_PROGRAM "\n";
}

// The Linux process of the box's fake agent module, or 0.
pid_t fake_agent(pid_t box) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string stat = read_text(entry.path() / "stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t parent;
    rest >> state >> parent;
    if (parent == box && stat.substr(open + 1, close - open - 1) == "hal_fake_anvil") return std::stoi(stat);
  }
  return 0;
}

TEST(HalBox, AClientModuleBindsToTheFakeAgentAndLearnsOfItsEnd) {
  BoxRun box(profile());
  auto log = [&] { return box.volume_file(0, "hal_client.log"); };
  ASSERT_TRUE(eventually([&] { return log().find("ready\n") != std::string::npos; }, 60)) << log() << box.stderr_text();
  EXPECT_EQ(log(),
            "bound, the service is the agent\n"
            "unicast add 0\n"
            "unicast add of VLAN 4095 1\n"
            "ports 2\n"
            "ready\n");
  const pid_t agent = fake_agent(box.pid());
  ASSERT_NE(agent, 0);
  ::kill(agent, SIGKILL);
  EXPECT_TRUE(eventually([&] { return log().find("the agent ended\n") != std::string::npos; }, 30)) << log();
  EXPECT_EQ(box.stop(), 0);
}

}  // namespace
