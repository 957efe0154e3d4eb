// VRRP of a vRouter against keepalived: the vRouter lab (192.0.2.1/24, one
// virtual router of VRID 7 for 192.0.2.100) on a TAP in a network
// namespace, keepalived as its peer 192.0.2.2 on the namespace's end with
// the same VRID, interval and address, tshark reading what goes by.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lab_process.h"

namespace {

using strata::box_test::Capture;
using strata::box_test::Lab;
using strata::box_test::output;
using strata::box_test::TestNetns;
using Clock = std::chrono::steady_clock;

// keepalived in the namespace, VRRP only, in the foreground.
class Keepalived {
 public:
  // Writes keepalived's configuration, then forks and starts it. The file names carry this
  // process's pid, so test programs running side by side do not share them. `master` sets only the
  // state keepalived starts in; after that the priorities decide.
  Keepalived(const TestNetns& netns, const std::string& tap, int priority, bool master) : netns_(netns), tap_(tap) {
    const std::string stem = (std::filesystem::temp_directory_path() / ("ka" + std::to_string(::getpid()))).string();
    conf_ = stem + ".conf";
    pid_file_ = stem + ".pid";
    vrrp_pid_file_ = stem + ".vrrp.pid";
    std::ofstream(conf_) << "global_defs {\n  router_id lab\n}\n"
                         << "vrrp_instance lab {\n  state " << (master ? "MASTER" : "BACKUP") << "\n  interface " << tap
                         << "\n  virtual_router_id 7\n  priority " << priority
                         << "\n  advert_int 1\n  virtual_ipaddress {\n    192.0.2.100/24\n  }\n}\n";
    // The child becomes ip, which executes keepalived in its own place, and -n keeps keepalived
    // from forking away. So pid_ is keepalived's main process, and kill() can signal it and wait
    // for it directly.
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string log = stem + ".log";
      // Both streams go to one log: the first open empties it, the second appends to it.
      std::freopen(log.c_str(), "w", stdout);
      std::freopen(log.c_str(), "a", stderr);
      ::execlp("ip", "ip", "netns", "exec", netns.name().c_str(), "keepalived", "-P", "-n", "-l", "-D", "-f",
               conf_.c_str(), "-p", pid_file_.c_str(), "-r", vrrp_pid_file_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // Stops keepalived before its files go. After an explicit kill() the call here does nothing,
  // because pid_ is 0 by then.
  ~Keepalived() {
    kill(SIGTERM);
    for (const std::string& f : {conf_, pid_file_, vrrp_pid_file_}) std::filesystem::remove(f);
  }
  // Whether it is master: it holds the virtual address on its interface.
  bool master() const {
    // keepalived adds the virtual address to the interface when it becomes master and takes it off
    // when it falls back, so the address list shows its state without asking it.
    return output("ip -n " + netns_.name() + " -4 addr show dev " + tap_).find("192.0.2.100") != std::string::npos;
  }
  // Waits at most `ms` for master() to be `wanted`: whether it came.
  bool await(bool wanted, int ms) const {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (; Clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(20)))
      if (master() == wanted) return true;
    // A last look after the deadline, for a change that came during the final sleep.
    return master() == wanted;
  }
  // Ends it with `signal`, the VRRP process first (its pid file).
  void kill(int signal) {
    if (pid_ <= 0) return;
    // The VRRP work is done in a child of keepalived's main process. SIGKILL gives the main
    // process no chance to pass the signal on, so a child not signalled itself could go on
    // advertising.
    std::ifstream vrrp(vrrp_pid_file_);
    if (pid_t child = 0; vrrp >> child && child > 0) ::kill(child, signal);
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    // Marks it as gone, so that a second call cannot signal a pid the system may have given to
    // another process.
    pid_ = 0;
  }

 private:
  // Kept by reference: the namespace has to outlive this object. In the tests it belongs to the
  // fixture and the peer is a local of the test body.
  const TestNetns& netns_;
  std::string tap_, conf_, pid_file_, vrrp_pid_file_;
  pid_t pid_ = 0;
};

// An advertisement in the capture.
struct Advert {
  double time = 0;
  std::string ethSrc, ipSrc;
  // Priority 0 is a real value on the wire, sent by a master that gives up, so -1 stands for
  // unset.
  int ttl = 0, priority = -1;
};

class VrrpKeepalived : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the rights for a namespace, or without one of the tools, the test is skipped and
    // does not fail.
    if (!netns.made()) GTEST_SKIP() << "no network namespace for the TAP (CAP_NET_ADMIN): " << netns.why();
    for (const char* tool : {"keepalived", "tshark", "arping", "ping"})
      if (std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0)
        GTEST_SKIP() << tool << " is missing (tools/setup installs it)";
  }
  // The lab with its interface and the router row `router` (fields after
  // the key), the peer's end up as 192.0.2.2/24: false when it did not
  // come up.
  bool start(const std::string& router) {
    lab = std::make_unique<Lab>(
        netns, tap,
        std::vector<std::string>{
            "ipIfAddr loLayer=eth.1.1 ipAddr=192.0.2.1 netMask=255.255.255.0",
            "VirtualRouterConfig loLayer=eth.1.1 vrid=7 interval=1 ipAddresses=192.0.2.100 " + router});
    std::string ready;
    // Reads the lab's output up to the line that starts with "ready " and keeps what follows those
    // six characters. An empty line ends the loop with `ready` still empty, and start() then
    // returns false.
    for (std::string l; ready.empty() && !(l = lab->line(90)).empty();)
      if (l.rfind("ready ", 0) == 0) ready = l.substr(6);
    return !ready.empty() && netns.run("ip addr add 192.0.2.2/24 dev " + tap) == 0;
  }
  // Our router's state (1 initialize, 2 backup, 3 master), 0 when unread.
  int ours() {
    // The state is the number after "operState=", which is 10 characters long; atoi stops at the
    // first character that is no digit.
    const std::vector<std::string> row = lab->ask("get VirtualRouterStatus loLayer=eth.1.1 vrid=7");
    const size_t at = row.empty() ? std::string::npos : row[0].find("operState=");
    return at == std::string::npos ? 0 : std::atoi(row[0].c_str() + at + 10);
  }
  // Polls every 50 ms, and each look is a command to the lab. There is no last look after the
  // deadline, so the limits in the tests are well above the expected times.
  bool awaitOurs(int state, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (; Clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
      if (ours() == state) return true;
    return false;
  }
  std::string in() const { return "ip netns exec " + netns.name() + " "; }
  static std::vector<Advert> adverts(const Capture& capture) {
    // tshark prints one line for each packet with the fields in the order of the -e options; the
    // extraction below has to keep that order. A line that lacks a field fails to parse and is
    // left out.
    std::istringstream lines(
        capture.read("vrrp", "-e frame.time_epoch -e eth.src -e ip.src -e ip.ttl -e vrrp.prio -E separator=' '"));
    std::vector<Advert> out;
    for (std::string l; std::getline(lines, l);) {
      std::istringstream f(l);
      Advert a;
      if (f >> a.time >> a.ethSrc >> a.ipSrc >> a.ttl >> a.priority) out.push_back(a);
    }
    return out;
  }
  // Keeps the order of the capture, which the interval checks and back() depend on.
  static std::vector<Advert> from(const std::vector<Advert>& all, const std::string& ip) {
    std::vector<Advert> out;
    for (const Advert& a : all)
      if (a.ipSrc == ip) out.push_back(a);
    return out;
  }

  // Declared before `lab`, so it is destroyed after it: the lab works on a TAP in this namespace.
  TestNetns netns{"vrrpns"};
  const std::string tap = "vr" + std::to_string(::getpid());
  std::unique_ptr<Lab> lab;
};

// Both sides run VRID 7, we at priority 200 and keepalived at 100. The test follows the capture
// from our first advertisements to the one of priority 0.
TEST_F(VrrpKeepalived, AtTwoHundredWeAreMasterAndGivingUpHandsOverAtOnce) {
  ASSERT_TRUE(start("priority=200 adminState=1")) << "the lab's interface came up";
  Capture capture(netns, tap, "vrrp or arp");
  Keepalived peer(netns, tap, 100, false);
  // A backup waits three intervals plus its skew time, here 3 + (256 - 200) / 256 = 3.22 s, before
  // it becomes master. The 6 s leave room for that.
  ASSERT_TRUE(awaitOurs(3, 6000)) << "we became master";
  // Four of our advertisements went by: keepalived heard them and stays backup.
  EXPECT_TRUE(capture.holds("vrrp && ip.src == 192.0.2.1 && vrrp.prio == 200", 4, 30));
  EXPECT_FALSE(peer.master());
  // The virtual address answers ARP with the virtual MAC; echo only when
  // asked for.
  const std::string arping = output(in() + "arping -c 2 -I " + tap + " 192.0.2.100 2>&1");
  EXPECT_NE(arping.find("Unicast reply from 192.0.2.100 [00:00:5E:00:01:07]"), std::string::npos) << arping;
  // The space before the 0 keeps a count such as "10 received" from matching.
  EXPECT_NE(output(in() + "ping -c 2 -i 0.2 -W 1 192.0.2.100 2>&1").find(" 0 received"), std::string::npos);
  ASSERT_EQ(lab->ask("modify VirtualRouterConfig loLayer=eth.1.1 vrid=7 icmpEcho=true").back(), "result 0");
  const std::string ping = output(in() + "ping -c 2 -i 0.2 -W 1 192.0.2.100 2>&1");
  EXPECT_NE(ping.find(" 2 received"), std::string::npos) << ping;

  // Giving up: one advertisement of priority 0, and the peer is master at
  // its skew time.
  const auto disabled = Clock::now();
  // The clock was read before this command, so the 1300 ms below include the time the lab takes to
  // answer it.
  ASSERT_EQ(lab->ask("modify VirtualRouterConfig loLayer=eth.1.1 vrid=7 adminState=2").back(), "result 0");
  // After priority 0 a backup waits only its skew time, (256 - 100) / 256 = 0.61 s at priority
  // 100, and not the whole 3.61 s of its master down interval.
  EXPECT_TRUE(peer.await(true, 1000)) << "keepalived took over within a second";
  EXPECT_LT(Clock::now() - disabled, std::chrono::milliseconds(1300));
  EXPECT_TRUE(capture.holds("vrrp && ip.src == 192.0.2.1 && vrrp.prio == 0", 1, 30));
  capture.stop();

  const std::vector<Advert> mine = from(adverts(capture), "192.0.2.1");
  // The four advertisements of priority 200 awaited above and the one of priority 0.
  ASSERT_GE(mine.size(), 5u);
  int zero = 0;
  for (size_t i = 0; i < mine.size(); ++i) {
    EXPECT_EQ(mine[i].ethSrc, "00:00:5e:00:01:07");
    EXPECT_EQ(mine[i].ttl, 255);
    if (mine[i].priority == 0) {
      ++zero;
      continue;
    }
    EXPECT_EQ(mine[i].priority, 200);
    // Only two regular advertisements in a row are an interval apart. The one of priority 0 goes
    // out when the router is disabled, at any point of the interval, and is passed over by the
    // `continue` above.
    if (i > 0 && mine[i - 1].priority != 0) {
      EXPECT_NEAR(mine[i].time - mine[i - 1].time, 1.0, 0.2);
    }
  }
  EXPECT_EQ(zero, 1);
  EXPECT_EQ(mine.back().priority, 0);
  const std::string gratuitous =
      capture.read("arp.src.proto_ipv4 == 192.0.2.100 && arp.src.hw_mac == 00:00:5e:00:01:07", "-e arp.opcode");
  EXPECT_FALSE(gratuitous.empty()) << "our gratuitous ARP announced the virtual MAC";
}

// The peer has the higher priority and dies without a word, so we have to find out by its silence.
// The time is taken from the capture and not from the polling, whose steps would blur it.
TEST_F(VrrpKeepalived, AKilledMasterIsReplacedAfterTheMasterDownInterval) {
  ASSERT_TRUE(start("priority=100 adminState=1")) << "the lab's interface came up";
  Keepalived peer(netns, tap, 150, false);
  ASSERT_TRUE(peer.await(true, 12000)) << "keepalived became master";
  // Both sides are checked: the peer may hold the address shortly before we have left the master
  // state.
  ASSERT_TRUE(awaitOurs(2, 3000)) << "we are backup";
  Capture capture(netns, tap, "vrrp");
  // One advertisement of the peer has to be in the capture before the kill, or there is no start
  // to measure from.
  ASSERT_TRUE(capture.holds("vrrp && ip.src == 192.0.2.2", 1, 30)) << "keepalived's advertisements";
  // SIGKILL and not SIGTERM: a keepalived that ends in good order sends priority 0, and we would
  // wait only the skew time.
  peer.kill(SIGKILL);
  ASSERT_TRUE(awaitOurs(3, 6000)) << "we became master";
  EXPECT_TRUE(capture.holds("vrrp && ip.src == 192.0.2.1", 1, 30)) << "our first advertisement";
  capture.stop();
  const std::vector<Advert> all = adverts(capture);
  const std::vector<Advert> theirs = from(all, "192.0.2.2");
  ASSERT_FALSE(theirs.empty());
  double ourFirst = 0;
  // Takes our first advertisement after the peer's last one; an earlier one of ours says nothing
  // about the takeover.
  for (const Advert& a : from(all, "192.0.2.1"))
    if (a.time > theirs.back().time) {
      ourFirst = a.time;
      break;
    }
  ASSERT_GT(ourFirst, 0.0);
  // The master down interval at priority 100 and 1 s: 3 * 1 + (256 - 100) / 256 = 3.609 s.
  EXPECT_NEAR(ourFirst - theirs.back().time, 3.609, 0.2);
}

// Our router starts disabled, so keepalived becomes master unopposed at 100. Once enabled at 150
// we have to displace a master that is alive and advertising, and it has to give the address up
// again.
TEST_F(VrrpKeepalived, WithPreemptAHigherPriorityTakesOverFromTheMaster) {
  ASSERT_TRUE(start("priority=150 adminState=2")) << "the lab's interface came up";
  Keepalived peer(netns, tap, 100, true);
  ASSERT_TRUE(peer.await(true, 8000)) << "keepalived became master";
  ASSERT_EQ(lab->ask("modify VirtualRouterConfig loLayer=eth.1.1 vrid=7 adminState=1").back(), "result 0");
  EXPECT_TRUE(awaitOurs(3, 6000)) << "we became master";
  EXPECT_TRUE(peer.await(false, 3000)) << "keepalived went back to backup";
}

}  // namespace
