// The broker in a running box: the application manager starts it, an owner
// module registers its table, and a management application's module gets,
// lists, creates, modifies and deletes rows through it, under the broker's
// ids for the table, and reads back a stored row that the broker holds; a
// stop from that module is refused. When the broker's
// module is killed, the box starts it again, the owner registers again and
// the application greets the new broker.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>
#include <string>

#include "box_fixture.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

std::string profile() {
  return "system.name = box\n"
         "card.0.kind = management\n"
         "module.appMgr.cards = 0\n"
         "module.appMgr.arena = 32M\n"
         "module.bbx_cairn.cards = 0\n"
         "module.bbx_cairn.arena = 64M\n"
         "module.bbx_cairn.program = " BBX_CAIRN
         "\n"
         "module.bbx_cairn.start = CAIRNBroker\n"
         "module.bbx_owner.cards = 0\n"
         "module.bbx_owner.arena = 32M\n"
         "module.bbx_owner.program = " BBX_OWNER
         "\n"
         "module.bbx_client.cards = 0\n"
         "module.bbx_client.arena = 32M\n"
         "module.bbx_client.program = " BBX_CLIENT "\n";
}

TEST(BrokerBox, RowsThroughTheRealBrokerAndAfterItsRestart) {
  BoxRun box(profile());
  auto log = [&] { return box.volume_file(0, "client.log"); };
  ASSERT_TRUE(eventually([&] { return log().find("get 0 keep 7 broker") != std::string::npos; }, 60))
      << log() << box.stderr_text();
  const std::string first = log();
  for (const char* line : {"stop refused\n", "create 0\n", "get 0 a 1\n", "modify 0\n", "next 0 a 2\n", "delete 0\n",
                           "get 37\n", "stored create 0\n", "stored get 0 5 9\n", "stored next 0 5 9\n"})
    EXPECT_NE(first.find(line), std::string::npos) << line << first;
  std::smatch ids;
  ASSERT_TRUE(std::regex_search(first, ids, std::regex("ids local (\\d+) broker (\\d+)"))) << first;
  EXPECT_NE(ids[1], ids[2]) << "the application numbers its tables apart from the broker";
  std::smatch greeted;
  ASSERT_TRUE(std::regex_search(first, greeted, std::regex("greeted (0x[0-9a-f]+)"))) << first;
  const std::string broker = greeted[1];

  const pid_t cairn = box.module_pid("bbx_cairn");
  ASSERT_GT(cairn, 0);
  ::kill(cairn, SIGKILL);
  const std::regex again("get 0 keep 7 broker (0x[0-9a-f]+)");
  auto restarted = [&] {
    const std::string text = log();
    for (std::sregex_iterator it(text.begin(), text.end(), again), end; it != end; ++it)
      if ((*it)[1] != broker) return true;
    return false;
  };
  EXPECT_TRUE(eventually(restarted, 60)) << log() << box.stderr_text();
  EXPECT_EQ(box.stop(), 0);
}

}  // namespace
