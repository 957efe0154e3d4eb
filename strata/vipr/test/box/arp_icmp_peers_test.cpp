// ARP and ICMP of a vRouter against Linux's own tools: the vRouter lab
// (vSwitch 1, vRouter 1, 192.0.2.1/24) on a TAP in a network namespace,
// with arping, ping, hping3, tshark and scapy as its peer 192.0.2.2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hw/testing/netns.h"
#include "shell.h"

namespace {

using hw::testing::TestNetns;
using strata::box_test::output;

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The lab as a child process: its standard input a pipe the test writes
// lines to, its standard output read line by line.
class Lab {
 public:
  Lab(const TestNetns& netns, const std::string& tap, const std::vector<std::string>& rows, bool mgmtPort) {
    rows_ = std::filesystem::temp_directory_path() / ("lab_rows" + std::to_string(::getpid()));
    std::ofstream(rows_) << [&] {
      std::string text;
      for (const std::string& r : rows) text += r + "\n";
      return text;
    }();
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      std::vector<const char*> argv = {VROUTER_LAB_PROGRAM,  "--tap",  tap.c_str(),  "--netns",
                                       netns.name().c_str(), "--rows", rows_.c_str()};
      if (mgmtPort) {
        argv.push_back("--port");
        argv.push_back("ethMgmt");
      }
      argv.push_back(nullptr);
      ::execv(VROUTER_LAB_PROGRAM, const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~Lab() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    std::filesystem::remove(rows_);
  }
  // The next line within `seconds`, or "" at the time-out.
  std::string line(int seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n > 0)
        buffer_.append(buf, size_t(n));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }
  // A command's output lines up to its "result" line, or the one line of a
  // get.
  std::vector<std::string> ask(const std::string& command) {
    const std::string l = command + "\n";
    if (::write(in_, l.data(), l.size()) != ssize_t(l.size())) return {};
    std::vector<std::string> lines;
    for (std::string got; !(got = line()).empty();) {
      lines.push_back(got);
      if (got.rfind("result ", 0) == 0 || command.rfind("get ", 0) == 0) break;
    }
    return lines;
  }

 private:
  std::filesystem::path rows_;
  pid_t pid_ = 0;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

// tshark on the namespace's end of the TAP, writing a capture file.
class Capture {
 public:
  Capture(const TestNetns& netns, const std::string& tap, const std::string& filter) {
    file_ = std::filesystem::temp_directory_path() / ("lab" + std::to_string(::getpid()) + ".pcap");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("ip", "ip", "netns", "exec", netns.name().c_str(), "tshark", "-q", "-i", tap.c_str(), "-f",
               filter.c_str(), "-w", file_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !std::filesystem::exists(file_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Capture() {
    stop();
    std::filesystem::remove(file_);
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  // tshark's reading of the capture: `fields` of the frames `filter` takes.
  std::string read(const std::string& filter, const std::string& fields) const {
    return output("tshark -r " + file_.string() + " -Y '" + filter + "' -T fields " + fields + " 2>/dev/null");
  }

 private:
  std::filesystem::path file_;
  pid_t pid_ = 0;
};

class ArpIcmpPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!netns.made()) GTEST_SKIP() << "no network namespace for the TAP (CAP_NET_ADMIN): " << netns.why();
    for (const char* tool : {"arping", "ping", "tshark", "hping3"})
      if (std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0)
        GTEST_SKIP() << tool << " is missing (tools/setup installs it)";
    if (std::system("/usr/bin/python3 -c 'import scapy' 2>/dev/null") != 0)
      GTEST_SKIP() << "python3-scapy is missing (tools/setup installs it)";
  }
  // The lab on the TAP, and the peer's end up as 192.0.2.2/24: the
  // interface's MAC, "" when it did not come up.
  std::string start(bool mgmtPort = false) {
    lab = std::make_unique<Lab>(netns, tap, std::vector<std::string>{address(mgmtPort)}, mgmtPort);
    std::string ready;
    for (std::string l; ready.empty() && !(l = lab->line(90)).empty();)
      if (l.rfind("ready ", 0) == 0) ready = l.substr(6);
    if (ready.empty() || netns.run("ip addr add 192.0.2.2/24 dev " + tap) != 0) return "";
    return ready;
  }
  static std::string address(bool mgmtPort) {
    return std::string("ipIfAddr loLayer=") + (mgmtPort ? "ethMgmt.1" : "eth.1.1") +
           " ipAddr=192.0.2.1 netMask=255.255.255.0";
  }
  std::string in() const { return "ip netns exec " + netns.name() + " "; }
  // Runs a scapy script inside the namespace.
  std::string scapy(const std::string& script) const {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("lab" + std::to_string(::getpid()) + ".py");
    std::ofstream(file) << "from scapy.all import *\nconf.verb = 0\n" << script;
    std::string out = output(in() + "/usr/bin/python3 " + file.string() + " 2>&1");
    std::filesystem::remove(file);
    return out;
  }

  TestNetns netns{"labns"};
  const std::string tap = "lab" + std::to_string(::getpid() % 100000);
  std::unique_ptr<Lab> lab;
};

TEST_F(ArpIcmpPeers, ArpingPingAndHpingGetTheirAnswersFromTheInterface) {
  const std::string mac = start();
  ASSERT_FALSE(mac.empty()) << "the lab's interface came up";
  const std::string arping = output(in() + "arping -c 3 -I " + tap + " 192.0.2.1 2>&1");
  EXPECT_EQ(count(arping, "Unicast reply from 192.0.2.1 [" + upper(mac) + "]"), 3) << arping;
  const std::string ping = output(in() + "ping -c 5 -i 0.2 -W 2 -s 1472 192.0.2.1 2>&1");
  EXPECT_NE(ping.find("5 received"), std::string::npos) << ping;
  const std::string mask = output(in() + "hping3 -c 1 --icmp --icmp-addr 192.0.2.1 2>&1");
  EXPECT_NE(mask.find("icmpam=255.255.255.0"), std::string::npos) << mask;
  const std::string timestamp = output(in() + "hping3 -c 1 --icmp --icmp-ts 192.0.2.1 2>&1");
  EXPECT_NE(timestamp.find("1 packets transmitted, 0 packets received"), std::string::npos) << timestamp;
  const std::vector<std::string> stats = lab->ask("get icmp_stats");
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_NE(stats[0].find("IcmpInEchos=5 "), std::string::npos) << stats[0];
  EXPECT_NE(stats[0].find("IcmpInTimestamps=1 "), std::string::npos) << stats[0];
  EXPECT_NE(stats[0].find("IcmpOutAddrMaskReps=1 "), std::string::npos) << stats[0];
}

TEST_F(ArpIcmpPeers, ASilentNextHopIsAskedThreeTimesTwoSecondsApart) {
  const std::string mac = start();
  ASSERT_FALSE(mac.empty()) << "the lab's interface came up";
  Capture capture(netns, tap, "arp");
  // An echo request from a neighbour that never answers ARP: the reply
  // waits for its MAC.
  scapy("sendp(Ether(dst='" + mac +
        "', src='02:11:22:33:44:55')/IP(src='192.0.2.77', dst='192.0.2.1')/ICMP(id=7), iface='" + tap + "')\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(6500));
  capture.stop();
  const std::string asked =
      capture.read("arp.opcode == 1 && arp.dst.proto_ipv4 == 192.0.2.77",
                   "-e frame.time_relative -e eth.dst -e eth.src -e arp.src.hw_mac -e arp.src.proto_ipv4");
  std::istringstream lines(asked);
  std::vector<double> times;
  for (std::string l; std::getline(lines, l);) {
    std::istringstream f(l);
    double t = 0;
    std::string dst, src, sha, spa;
    f >> t >> dst >> src >> sha >> spa;
    times.push_back(t);
    EXPECT_EQ(dst, "ff:ff:ff:ff:ff:ff");
    EXPECT_EQ(src, mac);
    EXPECT_EQ(sha, mac);
    EXPECT_EQ(spa, "192.0.2.1");
  }
  ASSERT_EQ(times.size(), 3u) << asked;
  for (size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 2.0, 0.3) << asked;
  // Gone with its reply after the third: nothing is left of it.
  const std::vector<std::string> entries = lab->ask("walk ip_arp_dynamic");
  for (const std::string& e : entries) EXPECT_EQ(e.find("192.0.2.77"), std::string::npos) << e;
}

TEST_F(ArpIcmpPeers, AnUnsolicitedReplyAndAConflictingSenderAreNotLearned) {
  const std::string mac = start();
  ASSERT_FALSE(mac.empty()) << "the lab's interface came up";
  const std::string sent =
      scapy("iface = '" + tap +
            "'\n"
            "sendp(Ether(dst='" +
            mac +
            "', src='02:11:22:33:44:66')/ARP(op=2, hwsrc='02:11:22:33:44:66', "
            "psrc='192.0.2.50', hwdst='" +
            mac +
            "', pdst='192.0.2.1'), iface=iface)\n"
            "sendp(Ether(dst='ff:ff:ff:ff:ff:ff', src='02:11:22:33:44:77')/ARP(op=1, hwsrc='02:11:22:33:44:77', "
            "psrc='192.0.2.1', pdst='192.0.2.1'), iface=iface)\n"
            "print('sent')\n");
  ASSERT_NE(sent.find("sent"), std::string::npos) << sent;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::vector<std::string> entries = lab->ask("walk ip_arp_dynamic");
  for (const std::string& e : entries) {
    EXPECT_EQ(e.find("192.0.2.50"), std::string::npos) << e;
    EXPECT_EQ(e.find("192.0.2.1 "), std::string::npos) << e;
  }
  const std::vector<std::string> stats = lab->ask("get ip_arp_stats loLayer=eth.1.1");
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_NE(stats[0].find("inDiscards=2 "), std::string::npos) << stats[0];
  EXPECT_NE(stats[0].find("inLearned=0 "), std::string::npos) << stats[0];
}

TEST_F(ArpIcmpPeers, OnTheManagementPortTooArpingAndPingAreAnswered) {
  const std::string mac = start(true);
  ASSERT_FALSE(mac.empty()) << "the lab's interface came up";
  const std::string arping = output(in() + "arping -c 3 -I " + tap + " 192.0.2.1 2>&1");
  EXPECT_EQ(count(arping, "Unicast reply from 192.0.2.1 [" + upper(mac) + "]"), 3) << arping;
  const std::string ping = output(in() + "ping -c 5 -i 0.2 -W 2 -s 1472 192.0.2.1 2>&1");
  EXPECT_NE(ping.find("5 received"), std::string::npos) << ping;
}

}  // namespace
