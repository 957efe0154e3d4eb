// The socket service in the running box: an application in another module
// than the service makes its calls through the client library, against
// Linux peers where the realm's sockets are (in the realm's namespace when
// the box has the rights), and sees the service's death as error 4.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "box_fixture.h"
#include "hw/testing/free_port.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

std::string profile() {
  return "system.name = box\n"
         "card.0.kind = management\n"
         "module.kslbox_sock.cards = 0\n"
         "module.kslbox_sock.arena = 32M\n"
         "module.kslbox_sock.program = " KSLBOX_SOCK_PROGRAM
         "\n"
         "module.kslbox_app.cards = 0\n"
         "module.kslbox_app.arena = 32M\n"
         "module.kslbox_app.program = " KSLBOX_APP_PROGRAM "\n";
}

// Linux peers started in the background, killed with the object.
class Peers {
 public:
  explicit Peers(std::string prefix) : prefix_(std::move(prefix)) {}
  ~Peers() { std::system(("kill " + pids_ + " 2>/dev/null").c_str()); }
  void start(const std::string& command) {
    const std::string file = "/tmp/kslbox-peer-" + std::to_string(::getpid());
    std::system((prefix_ + command + " >/dev/null 2>&1 & echo $! > " + file).c_str());
    std::ifstream in(file);
    std::string pid;
    in >> pid;
    pids_ += " " + pid;
    std::remove(file.c_str());
  }
  bool listening(const std::string& protocol, uint16_t port) const {
    const std::string probe = prefix_ + "ss -Hl" + protocol + "n sport = :" + std::to_string(port);
    FILE* f = ::popen(probe.c_str(), "r");
    char line[256];
    const bool some = f && std::fgets(line, sizeof line, f);
    if (f) ::pclose(f);
    return some;
  }

 private:
  std::string prefix_;
  std::string pids_;
};

TEST(KslBox, AnApplicationOfAnotherModuleThroughTheService) {
  BoxRun box(profile());
  auto file = [&](const char* name) { return box.volume_file(0, name); };
  ASSERT_TRUE(eventually([&] { return !file("realm_netns").empty(); }, 60)) << box.stderr_text() << box.box_log();
  const std::string where = file("realm_netns");
  if (::geteuid() == 0) {
    EXPECT_NE(where, "host") << "with the rights, the realm has a namespace";
  }
  const bool own = where != "host";
  Peers peers(own ? "nsenter --net=" + where + " " : "");
  const uint16_t tcp = own ? 7777 : hw::testing::test_port(), udp = own ? 7778 : hw::testing::test_port();
  peers.start("socat TCP-LISTEN:" + std::to_string(tcp) + ",bind=127.0.0.1,reuseaddr,fork PIPE");
  peers.start("socat UDP-RECVFROM:" + std::to_string(udp) + ",bind=127.0.0.1,fork PIPE");
  ASSERT_TRUE(eventually([&] { return peers.listening("t", tcp) && peers.listening("u", udp); }, 10));
  std::ofstream(box.root() / "card0" / "ftl0" / "peer_ports") << tcp << " " << udp << "\n";

  auto report = [&] { return file("ksl_app.txt"); };
  ASSERT_TRUE(eventually([&] { return report().find("waiting\n") != std::string::npos; }, 60))
      << report() << box.box_log();
  EXPECT_NE(report().find("tcp 102400 port " + std::to_string(tcp) + "\n"), std::string::npos) << report();
  EXPECT_NE(report().find("udp ping from " + std::to_string(udp) + "\n"), std::string::npos) << report();

  const pid_t service = box.module_pid("kslbox_sock");
  ASSERT_GT(service, 0);
  ::kill(service, SIGKILL);
  EXPECT_TRUE(eventually([&] { return report().find("recv -1 error 4\n") != std::string::npos; }, 30)) << report();
}

// The socket service of realm 0 up before the broker, beside the system
// logger (which opens its socket through the service at once) and
// provisioning, whose tables the schema parser must put in the broker.
TEST(KslBox, ASocketServiceUpFirstHoldsNoModuleBack) {
  BoxRun box(
      "system.name = box\n"
      "card.0.kind = management\n"
      "module.appMgr.cards = 0\n"
      "module.bedrock.cards = 0\n"
      "module.bedrock.start = evtMgr; sysLogger; CDBJournal\n"
      "module.cairn.cards = 0\n"
      "module.cairn.start = CAIRNBroker\n"
      "module.kslbox_sock.cards = 0\n"
      "module.kslbox_sock.arena = 32M\n"
      "module.kslbox_sock.program = " KSLBOX_SOCK_PROGRAM
      "\n"
      "module.roster.cards = 0\n"
      "module.roster.start = roster\n");
  const auto log = [&] { return appmgr::test::read_text(box.root() / "card0" / "ram" / "appMgr.log"); };
  // Before the application manager's 20 s for the tables, whatever they do.
  EXPECT_TRUE(
      eventually([&] { return log().find("start roster on card 0: roster status 0") != std::string::npos; }, 18))
      << log() << box.stderr_text();
  EXPECT_NE(log().find("tables of roster on card 0 in the broker"), std::string::npos) << log();
}

}  // namespace
