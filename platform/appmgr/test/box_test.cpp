// The appliance driven from outside: load modules in their own Linux
// processes, one box.

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "appmgr/profile.h"
#include "box_fixture.h"
#include "default_box.h"
#include "hw/testing/free_port.h"
#include "hw/testing/netns.h"

namespace appmgr::test {
namespace {

std::string two_peers() {
  return "system.name = box\n"
         "card.0.kind = management\n"
         "module.box_alpha.cards = 0\n"
         "module.box_alpha.program = " BOX_ALPHA_PROGRAM
         "\n"
         "module.box_beta.cards = 0\n"
         "module.box_beta.program = " BOX_BETA_PROGRAM "\n";
}

std::string one_beta() {
  return "system.name = box\n"
         "card.0.kind = management\n"
         "module.box_beta.cards = 0\n"
         "module.box_beta.program = " BOX_BETA_PROGRAM "\n";
}

bool runs(const BoxRun& box) { return box.stdout_text().find("ports served") != std::string::npos; }

// When the box log's first line holding `text` was written, by its UTC
// stamp ("2024-05-01T12:00:00.123Z"); none when no line holds it.
std::optional<std::chrono::system_clock::time_point> logged_at(const std::string& log, const std::string& text) {
  const size_t at = log.find(text);
  if (at == std::string::npos) return std::nullopt;
  const size_t newline = log.rfind('\n', at);
  tm t{};
  int ms = 0;
  if (std::sscanf(log.c_str() + (newline == std::string::npos ? 0 : newline + 1), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ",
                  &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec, &ms) != 7)
    return std::nullopt;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(timegm(&t)) + std::chrono::milliseconds(ms);
}

TEST(Box, ModulesTalkAcrossLinuxProcesses) {
  BoxRun box(two_peers());
  ASSERT_TRUE(eventually([&] { return box.volume_file(0, "alpha.log").find("done") != std::string::npos; }, 30))
      << box.volume_file(0, "alpha.log") << box.stderr_text();
  std::string log = box.volume_file(0, "alpha.log");
  EXPECT_NE(log.find("found beta, type 512\n"), std::string::npos) << log;  // a phantom
  EXPECT_NE(log.find("pong intact\n"), std::string::npos) << log;
  EXPECT_NE(log.find("0x1802 to app went to control with addressee app\n"), std::string::npos) << log;
  EXPECT_NE(log.find("a variable of app set yes, read yes\n"), std::string::npos) << log;
  EXPECT_NE(log.find("64-byte name refused, 1024-byte value refused, 63 and 1023 bytes whole, 2000-byte value read "
                     "refused\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("a long name found whole\n"), std::string::npos) << log;
  EXPECT_NE(log.find("a name for beta's process refused\n"), std::string::npos) << log;
  EXPECT_NE(box.box_log().find(", a process of another module: refused"), std::string::npos) << box.box_log();
  EXPECT_NE(log.find("burst: 2000 of 2000 in order\n"), std::string::npos) << log;  // through a full ring
  EXPECT_NE(log.find("card main's SystemName box_0, type 512\n"), std::string::npos) << log;
  // What beta sent before its Linux process died arrives before the attach
  // signals of its death.
  EXPECT_NE(log.find("after the kill: last0 last1 last2 attach attach\n"), std::string::npos) << log;
  EXPECT_NE(log.find("beta is back with a new id\n"), std::string::npos) << log;
  EXPECT_NE(box.stderr_text().find("module box_beta on card 0 ended (signal 9)"), std::string::npos);
  EXPECT_EQ(box.stop(), 0);
}

// The frame a UDP end receives within 30 s, or none.
std::vector<uint8_t> next_datagram(int fd) {
  pollfd wait{fd, POLLIN, 0};
  std::vector<uint8_t> frame(2048);
  const ssize_t n = ::poll(&wait, 1, 30'000) == 1 ? ::recv(fd, frame.data(), frame.size(), 0) : -1;
  frame.resize(n > 0 ? size_t(n) : 0);
  return frame;
}

// Linux's end of the second NP's port 5: the profile value that names the
// port's link, what the box logs of it, and the frames through it.
class PortEnd {
 public:
  virtual ~PortEnd() = default;
  virtual std::string value() const = 0;
  virtual std::string logged() const = 0;
  // Once the box runs, before the first frame.
  virtual bool attach() { return true; }
  virtual bool send(const std::vector<uint8_t>& frame) = 0;
  // The next frame the port sends out within 30 s, or none.
  virtual std::vector<uint8_t> next() = 0;
};

class UdpPortEnd : public PortEnd {
 public:
  UdpPortEnd() : port_(hw::testing::test_port()) { linux_.connect(port_); }
  std::string value() const override { return "udp:" + std::to_string(port_) + ":" + std::to_string(linux_.port()); }
  std::string logged() const override {
    return "np 1 port 5: udp 127.0.0.1:" + std::to_string(port_) + " to :" + std::to_string(linux_.port());
  }
  bool send(const std::vector<uint8_t>& frame) override {
    return ::send(linux_.fd(), frame.data(), frame.size(), 0) == ssize_t(frame.size());
  }
  std::vector<uint8_t> next() override { return next_datagram(linux_.fd()); }

 private:
  hw::testing::UdpEnd linux_;
  uint16_t port_;
};

// The TAP the box makes, moved into a namespace of the test's where a
// packet socket sends and takes its frames (IPv6 off, so that Linux adds
// none of its own).
class TapPortEnd : public PortEnd {
 public:
  explicit TapPortEnd(const hw::testing::TestNetns& netns)
      : netns_(netns), tap_("npbox" + std::to_string(::getpid() % 100000)) {}
  ~TapPortEnd() override {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string value() const override { return tap_; }
  std::string logged() const override { return "np 1 port 5: TAP " + tap_; }
  bool attach() override {
    if (std::system(("ip link set dev " + tap_ + " netns " + netns_.name()).c_str()) != 0 ||
        netns_.run("sysctl -qw net.ipv6.conf." + tap_ + ".disable_ipv6=1") != 0 ||
        netns_.run("ip link set dev " + tap_ + " up") != 0)
      return false;
    fd_ = netns_.packet_socket(tap_);
    return fd_ >= 0;
  }
  bool send(const std::vector<uint8_t>& frame) override {
    return ::send(fd_, frame.data(), frame.size(), 0) == ssize_t(frame.size());
  }
  std::vector<uint8_t> next() override {
    for (;;) {
      std::vector<uint8_t> frame(2048);
      sockaddr_ll from{};
      socklen_t size = sizeof from;
      pollfd wait{fd_, POLLIN, 0};
      if (::poll(&wait, 1, 30'000) != 1) return {};
      const ssize_t n = ::recvfrom(fd_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n <= 0) return {};
      if (from.sll_pkttype == PACKET_OUTGOING) continue;  // the test's own
      frame.resize(size_t(n));
      return frame;
    }
  }

 private:
  const hw::testing::TestNetns& netns_;
  std::string tap_;
  int fd_ = -1;
};

// The card's devices, and, as the module's NP peers see them, a frame
// through the second NP's port 5: in from Linux, up to the module, and back
// out of the port as the module sends it.
void serve_devices(PortEnd& linux_end) {
  BoxRun box(
      "system.name = box\n"
      "card.0.kind = management\n"
      "card.0.nps = 2\n"
      "card.1.kind = function\n"
      "np.1.port.5 = " +
      linux_end.value() +
      "\n"
      "module.box_devices.cards = 0, 1\n"
      "module.box_devices.program = " BOX_DEVICES_PROGRAM "\n");
  ASSERT_TRUE(
      eventually([&] { return box.volume_file(0, "devices.log").find("np gp open 0") != std::string::npos; }, 30))
      << box.volume_file(0, "devices.log") << box.stderr_text();
  EXPECT_NE(box.box_log().find(linux_end.logged()), std::string::npos) << box.box_log();
  ASSERT_TRUE(linux_end.attach());
  std::vector<uint8_t> frame(60);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 5 + 1);
  frame[0] = 0x02;  // a unicast MAC
  ASSERT_TRUE(linux_end.send(frame));
  EXPECT_EQ(linux_end.next(), frame);
  for (uint32_t card : {0u, 1u}) {
    ASSERT_TRUE(eventually([&] { return box.volume_file(card, "devices.log").find("done") != std::string::npos; }, 30))
        << card << box.volume_file(card, "devices.log") << box.stderr_text();
    // Card 0's NPs are its own: card 1 has none. Each NP interrupt comes
    // from the card's device server, once per arming.
    const std::string nps = card == 0 ? "nps /pci.0/np4gs3.0 /pci.0/np4gs3.1\n"
                                        "np open DDAL_SUCCESS\n"
                                        "np windows d6 behind cab\n"
                                        "np init_isr 1\n"
                                        "np doorbell from ddal\n"
                                        "np enable 1\n"
                                        "np doorbell from ddal\n"
                                        "np gp open 0\n"
                                        "np frame up 96 bytes from np 1 port 5\n"
                                        "np frame echoed and completed\n"
                                        "np buffers back 1\n"
                                      : "";
    EXPECT_EQ(box.volume_file(card, "devices.log"),
              "init DDAL_SUCCESS\n"
              "query DDAL_SUCCESS test\n"
              "open DDAL_SUCCESS\n"
              "ioctl 1234\n"
              "devinfo DDAL_SUCCESS testdev\n"
              "close DDAL_SUCCESS\n" +
                  nps + "done\n")
        << card;
  }
  EXPECT_EQ(box.stop(), 0);
}

TEST(Box, EveryCardServesItsDevices) {
  UdpPortEnd linux_end;
  serve_devices(linux_end);
}

TEST(Box, EveryCardServesItsDevicesWithATapForAnNpPort) {
  hw::testing::TestNetns netns("npbox");
  if (!netns.made()) GTEST_SKIP() << "no namespace for the TAP: " << netns.why();
  TapPortEnd linux_end(netns);
  serve_devices(linux_end);
}

TEST(Box, TheModulesOfACardShareItsCalendarAndItsAlarmsFollowIt) {
  BoxRun box(
      "system.name = box\n"
      "card.0.kind = management\n"
      "card.1.kind = function\n"
      "card.1.calendar_offset = -30\n"
      "module.box_clock_reader.cards = 0, 1\n"
      "module.box_clock_reader.program = " BOX_CLOCK_READER_PROGRAM
      "\n"
      "module.box_clock_setter.cards = 0\n"
      "module.box_clock_setter.program = " BOX_CLOCK_SETTER_PROGRAM "\n");
  // The setter on card 0 moved its calendar 8 s ahead at twice the rate: the
  // reader beside it reads that, and its alarm (10 s ahead when asked for)
  // comes at its calendar time, long before 10 s of the host's clock.
  ASSERT_TRUE(eventually([&] { return box.volume_file(0, "calendar.log").find("alarm") != std::string::npos; }, 30))
      << box.volume_file(0, "calendar.log") << box.stderr_text();
  long long late = -1, after = -1;
  const std::string log = box.volume_file(0, "calendar.log");
  ASSERT_EQ(std::sscanf(log.substr(log.find("alarm")).c_str(), "alarm late %lld ms, after %lld ms", &late, &after), 2)
      << log;
  EXPECT_GE(late, 0) << log;
  // The alarm looks at another module's calendar every 100 ms, which runs at
  // twice the rate; the rest is room for a busy machine.
  EXPECT_LT(late, 1000) << log;
  EXPECT_LT(after, 5000) << log;
  EXPECT_EQ(log.rfind("set\n", 0), 0u) << log;
  long long ahead = 0;
  unsigned rate = 0;
  ASSERT_TRUE(eventually([&] { return clock_reader_state(box, 0, &ahead, &rate) && ahead > 9000; }));
  EXPECT_EQ(rate, 2'000'000'000u);

  // Card 1's reader keeps its own calendar: 30 s behind the host's clock, at
  // the nominal rate, its alarm still to come.
  ASSERT_TRUE(eventually([&] { return clock_reader_state(box, 1, &ahead, &rate); }));
  EXPECT_NEAR(double(ahead), -30000, 50);
  EXPECT_EQ(rate, 1'000'000'000u);
  EXPECT_EQ(box.volume_file(1, "calendar.log"), "");
  EXPECT_EQ(box.stop(), 0);
}

TEST(Box, TheDefaultProfileStartsEveryModuleAndStopsInTwoSeconds) {
  const uint16_t telnet = hw::testing::test_port();
  BoxRun box(default_box(telnet));
  std::vector<std::string> expected = {"anvil",   "appMgr",  "bedrock", "cairn",  "conduit", "conduit", "corral",
                                       "fulcrum", "helm",    "helm",    "kiosk",  "loom",    "portico", "roster",
                                       "snmp",    "steward", "strata",  "tandem", "tessera", "vigil"};
  std::vector<std::string> seen;
  ASSERT_TRUE(eventually([&] {
    seen = box.modules();
    std::sort(seen.begin(), seen.end());
    return seen == expected;
  })) << box.stderr_text();
  // Once all joined, the operator is told what runs where.
  ASSERT_TRUE(eventually([&] { return box.stdout_text().find("ports served") != std::string::npos; }))
      << box.stdout_text() << box.stderr_text();
  std::string root = box.root().string();
  const auto [own, peer] = box.management_ports();
  EXPECT_NE(own, 0) << box.box_log();
  EXPECT_EQ(box.stdout_text(),
            "appliance: system box runs 20 modules on 3 cards (appMgr card 0; bedrock card 0; cairn card 0; "
            "kiosk card 0; portico card 0; snmp card 0; vigil card 0; anvil card 0; strata card 0; corral card 0; "
            "steward card 0; tessera card 0; fulcrum card 0; roster card 0; tandem card 0; loom card 0; "
            "helm cards 1, 2; conduit cards 1, 2), root " +
                root + ", box log " + root + "/box.log, management port udp 127.0.0.1:" + std::to_string(own) +
                " to :" + std::to_string(peer) + ", ports served: none yet\n");
  // roster has the shared vRouter's processes started.
  const auto appMgrLog = [&] { return read_text(box.root() / "card0" / "ram" / "appMgr.log"); };
  for (const char* entry : {"sock", "ip", "gated", "vlanMod"})
    EXPECT_TRUE(eventually(
        [&] { return appMgrLog().find(std::string("create ") + entry + ": status 0") != std::string::npos; }, 60))
        << entry << appMgrLog();
  // The CLI tells once it has the commands of the box's tables.
  EXPECT_TRUE(eventually([&] { return box.box_log().find(kCliCommandsLine) != std::string::npos; }, 60))
      << box.box_log();
  std::vector<pid_t> modules = box.module_pids();
  const auto asked = std::chrono::system_clock::now();
  EXPECT_EQ(box.stop(30), 0) << box.stderr_text();
  // The box has stopped once its modules ended, which its line says. The
  // appliance's own end after it is not the box's stop: in a sanitizer
  // build it scans its share of the arena for the leak check, a quarter of
  // a second on an idle machine and seconds on a busy one.
  const std::optional<std::chrono::system_clock::time_point> stopped =
      logged_at(box.box_log(), " appliance: system box stopped (SIGTERM)\n");
  ASSERT_TRUE(stopped) << box.box_log();
  EXPECT_LT(*stopped - asked, std::chrono::seconds(2)) << box.box_log();
  // Nothing is left: no module, and the arena was a memory object without a
  // name, gone with its last user.
  EXPECT_EQ(BoxRun::left_behind(modules), std::vector<pid_t>{});
  // Only the box speaks of its management port, the management vRouter's
  // routing daemon of its IP layer found and ended with the box, the
  // schema parser of modules that stop with the box while it looks for or
  // reads their documents, the layer manager of the layers that come up,
  // telnetd of the port it serves and the CLI of its commands.
  std::istringstream lines(box.stderr_text());
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.rfind("appliance: management port udp ", 0) == 0 ||
                line.rfind("appliance: [gatedCore:0.0] ip.0 ", 0) == 0 || line.rfind("ktcParser: ", 0) == 0 ||
                line.rfind("appliance: [layerMgr] layer ", 0) == 0 ||
                line == "kiosk card 0: " + telnet_served_line(telnet) ||
                line == std::string("kiosk card 0: ") + kCliCommandsLine)
        << line;
  EXPECT_NE(box.stdout_text().find("appliance: system box stopped (SIGTERM)\n"), std::string::npos);
  std::string log = box.box_log();
  EXPECT_NE(log.find(" appliance: system box runs 20 modules"), std::string::npos) << log;
  EXPECT_NE(log.find(" appliance: system box stopped (SIGTERM)\n"), std::string::npos) << log;
}

// Two boxes on one machine, both on the default profile, each on a root of
// its own: each takes management ports of its own, and neither meets the
// other's.
TEST(Box, TwoBoxesOnTheDefaultProfileEachTakeTheirOwnManagementPort) {
  BoxRun first(default_box()), second(default_box());
  for (BoxRun* box : {&first, &second})
    ASSERT_TRUE(eventually([&] { return runs(*box); }, 60)) << box->stdout_text() << box->stderr_text();
  const auto ports = first.management_ports(), others = second.management_ports();
  EXPECT_NE(ports.first, 0);
  EXPECT_NE(others.first, 0);
  EXPECT_NE(ports.first, others.first);
  for (BoxRun* box : {&first, &second}) {
    EXPECT_EQ(box->box_log().find("no link for the management port"), std::string::npos) << box->box_log();
    EXPECT_EQ(box->stop(), 0);
  }
}

// The management port the profile fixes, and one the box cannot open: the
// ready line names it as it is.
TEST(Box, TheReadyLineNamesTheManagementPortAsItIs) {
  const int taken = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&at), &length), 0);
  const std::string port = std::to_string(ntohs(at.sin_port));
  struct Case {
    std::string lines;
    std::string named;
  };
  const Case cases[] = {
      {"port.ethMgmt_peer = " + port + "\n", " to :" + port + ", ports served"},
      {"port.ethMgmt = " + port + "\n", ", management port: none: udp: Address already in use, ports served"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    BoxRun box(one_beta() + c.lines);
    ASSERT_TRUE(eventually([&] { return runs(box); })) << box.stderr_text();
    EXPECT_NE(box.stdout_text().find(c.named), std::string::npos) << box.stdout_text();
    EXPECT_EQ(box.stop(), 0);
  }
  ::close(taken);
}

// A box without modules runs at once.
TEST(Box, ABoxWithoutModulesSaysAtOnceThatItRuns) {
  BoxRun box("system.name = box\ncard.0.kind = function\n");
  ASSERT_TRUE(eventually([&] { return runs(box); }, 10)) << box.stderr_text();
  EXPECT_NE(box.stdout_text().find("runs 0 modules on 1 cards (), root "), std::string::npos) << box.stdout_text();
  EXPECT_EQ(box.stop(), 0);
}

// A test killed outright (ctest's time-out ends it so) leaves no box
// running to hold its root and ports: the box ends with it.
TEST(Box, ABoxEndsWithTheTestThatStartedIt) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);  // the orphaned box comes to this process
  int told[2];
  ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
  const pid_t test = ::fork();
  if (test == 0) {
    BoxRun box("system.name = box\ncard.0.kind = function\n");
    if (!eventually([&] { return runs(box); }, 30)) ::_exit(1);
    const pid_t appliance = box.pid();
    if (::write(told[1], &appliance, sizeof appliance) != sizeof appliance) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(told[1]);
  pid_t appliance = 0;
  ASSERT_EQ(::read(told[0], &appliance, sizeof appliance), ssize_t(sizeof appliance));
  ::close(told[0]);
  ::kill(test, SIGKILL);
  ASSERT_EQ(::waitpid(test, nullptr, 0), test);
  EXPECT_TRUE(eventually([&] { return ::waitpid(appliance, nullptr, WNOHANG) == appliance; }, 10));
  ::kill(appliance, SIGKILL);
  ::waitpid(appliance, nullptr, 0);
}

// After frames through the management port, the box stops in under 2 s
// as it does without them.
TEST(Box, AStopAfterTrafficTakesUnderTwoSeconds) {
  BoxRun box(default_box());
  ASSERT_TRUE(eventually([&] { return runs(box); }, 60)) << box.stderr_text();
  const auto [own, peer] = box.management_ports();
  const int link = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{}, from{};
  to.sin_family = from.sin_family = AF_INET;
  to.sin_addr.s_addr = from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(own);
  from.sin_port = htons(peer);
  ASSERT_EQ(::bind(link, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  // Broadcast ARP requests for the port's address, 10 s of them.
  std::vector<uint8_t> arp(60, 0);
  const uint8_t head[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x08, 0x06,
                          0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55,
                          10,   0,    0,    2,    0,    0,    0,    0,    0,    0,    10,   0,    0,    1};
  std::copy(std::begin(head), std::end(head), arp.begin());
  int sent = 0;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < end;) {
    sent += ::sendto(link, arp.data(), arp.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ::close(link);
  EXPECT_GT(sent, 1000);
  std::vector<pid_t> modules = box.module_pids();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(box.stop(5), 0) << box.stderr_text();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(BoxRun::left_behind(modules), std::vector<pid_t>{});
}

TEST(Box, AModuleThatNeverJoinsStopsTheBoxAfterThreeDeaths) {
  BoxRun box(
      "system.name = box\ncard.0.kind = management\nmodule.broken.cards = 0\nmodule.broken.program = /bin/false\n");
  EXPECT_EQ(box.wait(15), 1);
  std::string err = box.stderr_text();
  EXPECT_NE(err.find("appliance: module broken on card 0 died 3 times before joining the box: the box stops\n"),
            std::string::npos)
      << err;
}

// The processes of the test itself: what a box left behind comes to it.
std::vector<pid_t> own_children() {
  std::vector<pid_t> found;
  for (const auto& [pid, name] : children_of(getpid(), true)) found.push_back(pid);
  return found;
}

TEST(Box, BadInputIsRefusedWithOneLine) {
  struct Case {
    std::string profile;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"system.name = box\ncolour = red\n", {}, "profile line 2: unknown key \"colour\""},
      {"system.name = box\ncard.0.kind = management\nmodule.x.cards = 0\nmodule.x.program = /nonexistent/x\n",
       {},
       "no program for module x: /nonexistent/x"},
      {"system.name = box\ncard.0.kind = management\nmodule.x.cards = 0\nmodule.x.arena = 1000M\n"
       "module.x.program = /bin/true\nmodule.y.cards = 0\nmodule.y.arena = 900M\nmodule.y.program = /bin/true\n",
       {},
       "no room is left for a ring between every two of its 3 module slots"},
      {"", {"--root", "/proc/forbidden"}, "the root /proc/forbidden is not a writable directory"},
      {"", {"--verbose"}, "unknown argument \"--verbose\""},
      {"", {"--profile"}, "the option --profile needs a value"},
      {"", {"--root"}, "the option --root needs a value"},
      {"", {"--profile", "/tmp"}, "the profile /tmp is a directory"},
      {"", {"--profile", ""}, "the option --profile needs a value"},
      {"system.name = box\n", {"--profile", "/dev/null"}, "the option --profile is given twice"},
      {"", {"--root", "/tmp", "--root", "/tmp"}, "the option --root is given twice"},
      {"system.name = box\nsystem.name = other\n", {}, "profile line 2: the key \"system.name\" was given on line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    BoxRun box(c.profile, c.args);
    EXPECT_EQ(box.wait(10), 2);
    std::string err = box.stderr_text();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("appliance: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(own_children(), std::vector<pid_t>{}) << "nothing started";
  }
}

TEST(Box, HelpPrintsTheOptions) {
  BoxRun box("", {"--help"});
  EXPECT_EQ(box.wait(10), 0);
  std::string out = box.stdout_text();
  for (const char* option : {"--profile FILE", "--root DIR", "--print-profile", "--help"})
    EXPECT_NE(out.find(option), std::string::npos) << out;
  EXPECT_EQ(box.stderr_text(), "");
}

// The embedded default is printed whole; its system and cards, the name
// changed, run a box of the test's module.
TEST(Box, PrintsItsDefaultProfileForACopyToChange) {
  BoxRun printer("", {"--print-profile"});
  EXPECT_EQ(printer.wait(10), 0);
  const std::string text = printer.stdout_text();
  EXPECT_EQ(text, appmgr::default_profile_text());
  EXPECT_EQ(printer.stderr_text(), "");
  EXPECT_FALSE(fs::exists(printer.root())) << "nothing started";
  std::string changed;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("card.", 0) == 0 || (line.rfind("system.", 0) == 0 && line.rfind("system.name ", 0) != 0))
      changed += line + "\n";
  BoxRun box("system.name = copied\n" + changed +
             "module.box_beta.cards = 0\nmodule.box_beta.program = " BOX_BETA_PROGRAM "\n");
  ASSERT_TRUE(eventually([&] { return runs(box); })) << box.stderr_text() << box.box_log();
  EXPECT_NE(box.stdout_text().find("system copied runs 1 modules on 3 cards"), std::string::npos) << box.stdout_text();
  EXPECT_EQ(box.stop(), 0);
}

// A second box on a root in use says so and touches nothing of the first's.
TEST(Box, OneRootHoldsOneBox) {
  BoxRun first(one_beta());
  ASSERT_TRUE(eventually([&] { return runs(first); })) << first.stderr_text();
  std::ofstream(first.root() / "card0" / "ram" / "kept") << "the first box's";
  std::vector<pid_t> modules = first.module_pids();
  {
    BoxRun second(one_beta(), {}, Output::files, first.root());
    EXPECT_EQ(second.wait(10), 2);
    EXPECT_EQ(second.stderr_text(), "appliance: the root " + first.root().string() + " is in use by the box of pid " +
                                        std::to_string(first.pid()) + "\n");
  }
  EXPECT_EQ(read_text(first.root() / "card0" / "ram" / "kept"), "the first box's");
  EXPECT_EQ(first.module_pids(), modules);
  EXPECT_EQ(first.stop(), 0);
  EXPECT_EQ(BoxRun::left_behind(modules), std::vector<pid_t>{});
}

// "/ram" starts empty; "/ftl0" keeps what it held.
TEST(Box, TheRamVolumeStartsEmpty) {
  char pattern[] = "/tmp/box-root-XXXXXX";
  fs::path root = mkdtemp(pattern);
  fs::create_directories(root / "card0" / "ram" / "old");
  fs::create_directories(root / "card0" / "ftl0");
  std::ofstream(root / "card0" / "ram" / "old" / "file") << "stale";
  std::ofstream(root / "card0" / "ftl0" / "cfgUtil") << "kept";
  {
    BoxRun box(one_beta(), {}, Output::files, root);
    ASSERT_TRUE(eventually([&] { return box.module_pids().size() == 1; })) << box.stderr_text();
    EXPECT_TRUE(fs::is_empty(root / "card0" / "ram"));
    EXPECT_EQ(read_text(root / "card0" / "ftl0" / "cfgUtil"), "kept");
    EXPECT_EQ(box.stop(), 0);
  }
  fs::remove_all(root);
}

// A terminal that takes nothing holds nothing up: a killed module is back
// in 2 s and SIGTERM is obeyed in 2 s, while a module writes without pause.
TEST(Box, AStalledTerminalHoldsNothingUp) {
  struct Case {
    const char* what;
    Output output;
  };
  const Case cases[] = {{"output to files", Output::files},
                        {"standard output and error full pipes", Output::full_pipes}};
  const std::string profile =
      "system.name = box\n"
      "card.0.kind = management\n"
      "card.1.kind = function\n"
      "module.box_chatty.cards = 0, 1\n"
      "module.box_chatty.program = " BOX_CHATTY_PROGRAM "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoxRun box(profile, {}, c.output);
    ASSERT_TRUE(eventually([&] { return box.module_pids().size() == 2; })) << box.stderr_text();
    // More lines than any pipe holds.
    ASSERT_TRUE(eventually([&] {
      std::error_code ec;
      return fs::file_size(box.root() / "box.log", ec) > 256 * 1024;
    }));
    std::vector<pid_t> before = box.module_pids();
    ASSERT_EQ(before.size(), 2u);
    ::kill(before[0], SIGKILL);
    EXPECT_TRUE(eventually(
        [&] {
          std::vector<pid_t> now = box.module_pids();
          return now.size() == 2 && std::find(now.begin(), now.end(), before[0]) == now.end();
        },
        2))
        << "the killed module is back";
    std::vector<pid_t> modules = box.module_pids();
    EXPECT_EQ(box.stop(2), 0);
    EXPECT_EQ(BoxRun::left_behind(modules), std::vector<pid_t>{});
    EXPECT_NE(box.box_log().find("appliance: module box_chatty on card "), std::string::npos);
    EXPECT_NE(box.box_log().find("box_chatty card 1: chatty line "), std::string::npos) << "the module and card named";
  }
}

// A module that takes no hub message holds nothing up: under SIGSTOP, with
// more messages for it than its channel holds (the names it hunts
// appearing), the others go on making processes, a variable read of its
// process fails within 6 s, and it is taken as dead and started again.
TEST(Box, AStoppedModuleHoldsNothingUp) {
  BoxRun box(
      "system.name = box\n"
      "card.0.kind = management\n"
      "module.box_stuck.cards = 0\n"
      "module.box_stuck.program = " BOX_STUCK_PROGRAM
      "\n"
      "module.box_maker.cards = 0\n"
      "module.box_maker.program = " BOX_MAKER_PROGRAM "\n");
  ASSERT_TRUE(eventually([&] { return box.volume_file(0, "stuck.log") == "ready\n"; })) << box.stderr_text();
  pid_t stuck = box.module_pid("box_stuck");
  ASSERT_GT(stuck, 0);
  ::kill(stuck, SIGSTOP);
  std::ofstream(box.root() / "card0" / "ftl0" / "go") << "go";
  ASSERT_TRUE(eventually([&] { return box.volume_file(0, "maker.log").find("done") != std::string::npos; }, 30))
      << box.volume_file(0, "maker.log") << box.box_log();
  EXPECT_EQ(box.volume_file(0, "maker.log"),
            "made 600, each in under 1 s\n"
            "a variable of held failed within 6 s\n"
            "done\n");
  EXPECT_TRUE(eventually(
      [&] {
        pid_t now = box.module_pid("box_stuck");
        return now > 0 && now != stuck;
      },
      30))
      << "started again";
  EXPECT_TRUE(eventually([&] { return box.volume_file(0, "stuck.log") == "ready\nready\n"; }, 30))
      << box.volume_file(0, "stuck.log");
  EXPECT_NE(box.box_log().find(": taken as dead"), std::string::npos) << box.box_log();
  std::vector<pid_t> modules = box.module_pids();
  EXPECT_EQ(box.stop(), 0);
  EXPECT_EQ(BoxRun::left_behind(modules), std::vector<pid_t>{});
}

// The regions the memory service gives come from the appliance's slice,
// which takes the arena's room that no module and no ring takes: with one
// module of 64 MiB, far more than the slice's first 192 MiB.
TEST(Box, TheMemoryServiceGrantsTheRoomNoModuleTakes) {
  BoxRun box(
      "system.name = box\ncard.0.kind = management\nmodule.box_regions.cards = 0\n"
      "module.box_regions.program = " BOX_REGIONS_PROGRAM "\n");
  ASSERT_TRUE(eventually([&] { return box.volume_file(0, "regions.log") != ""; }, 60)) << box.box_log();
  EXPECT_EQ(box.volume_file(0, "regions.log"), "granted 512 MiB\n");
  EXPECT_EQ(box.stop(), 0);
}

// A module that stops answering while its channel has room is taken as dead
// all the same, within 12 s, and joins the box again: stopped under
// SIGSTOP, or with a process that never yields its processor. The hub's
// line tells what its scheduler thread was doing.
TEST(Box, AHungModuleIsTakenAsDeadAndStartedAgain) {
  struct Case {
    const char* what;
    std::string profile;
    std::string log;  // where it says that it runs
    std::function<void(BoxRun&, pid_t)> hang;
    std::string thread;  // what the hub's line tells of its scheduler thread
  };
  const Case cases[] = {
      {"stopped", one_beta(), "", [](BoxRun&, pid_t pid) { ::kill(pid, SIGSTOP); }, "state T"},
      {"a process that never yields",
       "system.name = box\ncard.0.kind = management\nmodule.box_spin.cards = 0\n"
       "module.box_spin.program = " BOX_SPIN_PROGRAM "\n",
       "spin.log", [](BoxRun& box, pid_t) { std::ofstream(box.root() / "card0" / "ftl0" / "spin") << "spin"; },
       "state R, waiting in 0, system call running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoxRun box(c.profile);
    ASSERT_TRUE(eventually([&] { return runs(box); })) << box.stderr_text();
    const std::string module = box.modules().at(0);
    if (!c.log.empty()) {
      ASSERT_TRUE(eventually([&] { return box.volume_file(0, c.log) == "ready\n"; }));
    }
    const pid_t hung = box.module_pid(module);
    const auto t0 = std::chrono::steady_clock::now();
    c.hang(box, hung);
    ASSERT_TRUE(eventually(
        [&] {
          const pid_t now = box.module_pid(module);
          return now > 0 && now != hung;
        },
        30))
        << box.box_log();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(12));
    const std::string line = "module " + module + " on card 0";
    EXPECT_TRUE(eventually([&] { return box.box_log().find(line + " joined the box again") != std::string::npos; }))
        << box.box_log();
    const std::string log = box.box_log();
    EXPECT_NE(log.find("appliance: hub: " + line +
                       " took no hub message for 10000 ms: taken as dead (its "
                       "scheduler thread: " +
                       c.thread),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("appliance: " + line + " starts again\n"), std::string::npos) << log;
    std::vector<pid_t> modules = box.module_pids();
    EXPECT_EQ(box.stop(), 0);
    EXPECT_EQ(BoxRun::left_behind(modules), std::vector<pid_t>{});
  }
}

// A module that never joins is logged after 10 s; one that does not end at
// the box's stop is killed after 1.5 s, and the stop says so.
TEST(Box, AModuleThatNeverJoinsIsLoggedAndKilledAtTheStop) {
  char pattern[] = "/tmp/box-sleeper-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  const fs::path sleeper = dir / "sleeper";
  std::ofstream(sleeper) << "#!/bin/sh\nexec sleep 120\n";
  fs::permissions(sleeper, fs::perms::owner_all);
  BoxRun box(one_beta() + "module.sleeper.cards = 0\nmodule.sleeper.program = " + sleeper.string() + "\n");
  EXPECT_TRUE(eventually(
      [&] {
        return box.box_log().find("module sleeper on card 0 has not joined the box in 10 s") != std::string::npos;
      },
      30))
      << box.box_log();
  EXPECT_FALSE(runs(box)) << "the box waits for all its modules";
  std::vector<pid_t> modules = box.module_pids();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(box.stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_NE(box.box_log().find("appliance: module sleeper on card 0 did not end within 1500 ms: killed\n"),
            std::string::npos)
      << box.box_log();
  EXPECT_EQ(box.box_log().find("module box_beta on card 0 did not end"), std::string::npos) << box.box_log();
  EXPECT_EQ(BoxRun::left_behind(modules), std::vector<pid_t>{});
  fs::remove_all(dir);
}

// At the stop the modules that serve every other (here beta, as the
// broker's module, the event manager's or the socket layer's, and the
// application manager's) end after the rest: a module slow to end still
// finds them at its end.
TEST(Box, TheServingModulesEndAfterTheModulesTheyServe) {
  for (const char* service : {"CAIRNBroker", "evtMgr", "sock"}) {
    SCOPED_TRACE(service);
    BoxRun box(one_beta() + "module.box_beta.start = " + service +
               "\n"
               "module.box_lingerer.cards = 0\n"
               "module.box_lingerer.program = " BOX_LINGERER_PROGRAM
               "\n"
               "module.appMgr.cards = 0\n");
    const auto said = [&] { return box.volume_file(0, "lingerer.log"); };
    ASSERT_TRUE(eventually([&] { return said().find("watching beta\n") != std::string::npos; }, 30))
        << said() << box.stderr_text();
    EXPECT_EQ(box.stop(), 0) << box.stderr_text();
    EXPECT_NE(said().find("beta outlived me\n"), std::string::npos) << said();
    // roster's hunt would miss it: "Cannot attach to application manager".
    EXPECT_NE(said().find("the application manager outlived me\n"), std::string::npos) << said();
    EXPECT_EQ(box.box_log().find("did not end"), std::string::npos) << box.box_log();
  }
}

// A module that crashes as it ends makes the box's stop a failed one: the
// box says which module it lost and ends with status 1, not 0.
TEST(Box, AModuleThatCrashesAtItsEndFailsTheStop) {
  BoxRun box(one_beta() +
             "module.box_faller.cards = 0\n"
             "module.box_faller.program = " BOX_FALLER_PROGRAM "\n");
  ASSERT_TRUE(eventually([&] { return box.volume_file(0, "faller.log") == "ready\n"; }, 30)) << box.stderr_text();
  EXPECT_EQ(box.stop(), 1) << box.box_log();
  EXPECT_NE(box.box_log().find("module box_faller on card 0 ended (signal 6) as the box stopped"), std::string::npos)
      << box.box_log();
}

// A Ctrl-C (or a service manager's stop) signals the box's whole process
// group: the modules end on the signal with the box, as asked, and the stop
// is a clean one.
TEST(Box, ModulesEndedByTheSignalThatStopsTheBoxEndedAsAsked) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    BoxRun box(one_beta() +
               "module.box_faller.cards = 0\n"
               "module.box_faller.program = " BOX_FALLER_PROGRAM "\n");
    ASSERT_TRUE(eventually([&] { return box.volume_file(0, "faller.log") == "ready\n"; }, 30)) << box.stderr_text();
    // The modules first: a group's signal ends them at once, while the box
    // acts on its own in its loop. Signalled after the box, a module could
    // get the box's stop first and crash at its end.
    const std::vector<pid_t> modules = box.module_pids();
    for (pid_t module : modules) ::kill(module, signal);
    ::kill(box.pid(), signal);
    EXPECT_EQ(box.wait(10), 0) << box.box_log();
    EXPECT_EQ(box.box_log().find("as the box stopped"), std::string::npos) << box.box_log();
  }
}

// Every module sends to every other, more module pairs than the box once
// had rings, with signals up to the largest that crosses modules, while each
// receiver takes nothing until all of it came: all of it arrives.
TEST(Box, AllModulesSendingToAllLoseNothing) {
  std::string profile = "system.name = box\ncard.0.kind = management\n";
  std::string cards = "0";
  for (int card = 1; card < 12; ++card) {
    profile += "card." + std::to_string(card) + ".kind = function\n";
    cards += ", " + std::to_string(card);
  }
  profile += "module.box_mesh.cards = " + cards + "\nmodule.box_mesh.program = " BOX_MESH_PROGRAM "\n";
  BoxRun box(profile);
  for (uint32_t card = 0; card < 12; ++card) {
    SCOPED_TRACE(card);
    EXPECT_TRUE(eventually([&] { return !box.volume_file(card, "mesh.log").empty(); }, 60)) << box.box_log();
    EXPECT_EQ(box.volume_file(card, "mesh.log"), "220 of 220 whole and in order\n");
  }
  std::vector<pid_t> modules = box.module_pids();
  EXPECT_EQ(box.stop(), 0);
  EXPECT_EQ(BoxRun::left_behind(modules), std::vector<pid_t>{});
}

}  // namespace
}  // namespace appmgr::test
