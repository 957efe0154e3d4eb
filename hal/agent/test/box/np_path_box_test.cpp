// The control point's packet path through the running box: the default
// box, a port of each NP a TAP in a namespace of its own, and an address of
// the management vRouter on each (given through the broker by a client
// module). Linux pings each address: the frames come in through the NP
// model, up to their NP's agent (the second NP's relays them to the
// master), to the vRouter's IP layer, and its replies leave through the
// master and the model out of the port they came in on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "appmgr/profile.h"
#include "box_fixture.h"
#include "hw/testing/netns.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::read_text;

const std::string kProbe =
    "module.anvil_probe.cards = 0\n"
    "module.anvil_probe.arena = 8M\n"
    "module.anvil_probe.program = " ANVIL_PROBE_PROGRAM "\n";

const std::string kRowsClient =
    "module.np_path_rows_client.cards = 0\n"
    "module.np_path_rows_client.arena = 16M\n"
    "module.np_path_rows_client.program = " NP_PATH_ROWS_CLIENT_PROGRAM "\n";

// What a command printed on its standard output.
std::string output(const std::string& command) {
  std::string text;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    ::pclose(p);
  }
  return text;
}

// The replies ping counted: "N received" in its summary, -1 when none.
int received(const std::string& ping) {
  std::smatch m;
  return std::regex_search(ping, m, std::regex(R"((\d+) received)")) ? std::stoi(m[1]) : -1;
}

// tshark writing what crosses a device of a namespace to a file, from its
// start until it is finished (or the object goes).
class Capture {
 public:
  Capture(const hw::testing::TestNetns& netns, const std::string& device, const std::string& filter) {
    char dir[] = "/tmp/nppcap.XXXXXX";
    if (!::mkdtemp(dir)) return;
    dir_ = dir;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int err = ::open((dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err, 1);
      ::dup2(err, 2);
      ::execlp("ip", "ip", "netns", "exec", netns.name().c_str(), "tshark", "-n", "-i", device.c_str(), "-f",
               filter.c_str(), "-w", (dir_ + "/frames.pcap").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Capture() {
    stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Whether tshark captures, within 30 s.
  bool capturing() const {
    return pid_ > 0 && eventually([&] { return errors().find("Capturing on") != std::string::npos; }, 30);
  }
  std::string errors() const { return read_text(dir_ + "/err"); }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  // Each frame taken so far as tshark reads it: its `fields`
  // tab-separated, checksums verified.
  std::vector<std::string> frames(const std::vector<std::string>& fields) const {
    std::string command = "tshark -n -r " + dir_ + "/frames.pcap -o ip.check_checksum:TRUE -T fields";
    for (const std::string& field : fields) command += " -e " + field;
    std::istringstream lines(output(command + " 2>/dev/null"));
    std::vector<std::string> frames;
    for (std::string line; std::getline(lines, line);) frames.push_back(line);
    return frames;
  }

 private:
  std::string dir_;
  pid_t pid_ = 0;
};

// A port of the box seen from Linux: its TAP, in a namespace of its own,
// with an address beside the box's.
struct Peer {
  std::string tap, address, boxAddress;
};

// Brings the TAP up in its namespace, where the box moved it, with the
// peer's address: "" then, else what failed.
std::string peerUp(const hw::testing::TestNetns& netns, const Peer& peer) {
  if (!eventually([&] { return netns.run("ip link show dev " + peer.tap + " >/dev/null 2>&1") == 0; }, 60))
    return "the box never made " + peer.tap;
  if (netns.run("sysctl -qw net.ipv6.conf." + peer.tap + ".disable_ipv6=1") != 0 ||
      netns.run("ip addr add " + peer.address + "/24 dev " + peer.tap) != 0 ||
      netns.run("ip link set dev " + peer.tap + " up") != 0)
    return "the namespace's end of " + peer.tap + " did not come up";
  return "";
}

// The default box with eth.1.1 (the first NP's port 0, the master's) and
// eth.1.5 (the second NP's port 0) on TAPs, and the address client.
TEST(NpPathPing, EachPortsAddressAnswersTwentyPingsWithGoodChecksums) {
  if (::geteuid() != 0) GTEST_SKIP() << "the ports' TAPs and namespaces need root";
  for (const char* tool : {"ping", "tshark"})
    if (std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0)
      GTEST_SKIP() << tool << " is missing (tools/setup installs it)";
  const std::string pid = std::to_string(::getpid());
  const Peer peers[] = {{"npta" + pid, "192.0.2.2", "192.0.2.1"}, {"nptb" + pid, "198.51.100.2", "198.51.100.1"}};
  const hw::testing::TestNetns netns[] = {hw::testing::TestNetns("npa"), hw::testing::TestNetns("npb")};
  for (const auto& n : netns) ASSERT_TRUE(n.made()) << n.why();

  BoxRun box(appmgr::default_profile_text() + kProbe + kRowsClient + "np.0.port.0 = " + peers[0].tap + " in " +
             netns[0].name() + "\nnp.1.port.0 = " + peers[1].tap + " in " + netns[1].name() + "\n");
  const auto ring = [&] { return box.volume_file(0, "ring.txt"); };
  const auto rows = [&] { return box.volume_file(0, "np_path_rows.log"); };
  for (size_t k = 0; k < std::size(peers); ++k) ASSERT_EQ(peerUp(netns[k], peers[k]), "") << box.box_log();
  ASSERT_TRUE(eventually([&] { return rows().find("eth.1.5 ") != std::string::npos; }, 150))
      << rows() << ring() << box.stderr_text();
  EXPECT_EQ(rows(), "eth.1.1 0\neth.1.5 0\n");

  for (size_t k = 0; k < std::size(peers); ++k) {
    const Peer& peer = peers[k];
    SCOPED_TRACE(peer.tap);
    // The IP layer answers once it has stacked on the port: a first ping
    // until then.
    const std::string ping1 = "ping -c 1 -W 1 " + peer.boxAddress + " 2>&1";
    ASSERT_TRUE(eventually([&] { return netns[k].run(ping1 + " >/dev/null") == 0; }, 60)) << ring();
    // The echo replies tshark has read on the TAP (the box's address, type
    // 0), and of those the ones whose IP and ICMP checksums are good.
    Capture capture(netns[k], peer.tap, "icmp");
    ASSERT_TRUE(capture.capturing()) << capture.errors();
    const auto replies = [&](bool good) {
      size_t n = 0;
      for (const std::string& frame :
           capture.frames({"ip.src", "icmp.type", "ip.checksum.status", "icmp.checksum.status"}))
        n += frame.rfind(peer.boxAddress + "\t0\t", 0) == 0 && (!good || frame == peer.boxAddress + "\t0\t1\t1");
      return n;
    };
    // The capture runs once it has read a reply.
    ASSERT_TRUE(eventually([&] { return netns[k].run(ping1 + " >/dev/null") == 0 && replies(false) > 0; }, 30))
        << capture.errors();
    const size_t before = replies(false);
    const std::string ping =
        output("ip netns exec " + netns[k].name() + " ping -c 20 -i 0.05 -W 2 " + peer.boxAddress + " 2>&1");
    EXPECT_EQ(received(ping), 20) << ping << ring();
    EXPECT_TRUE(eventually([&] { return replies(false) >= before + 20; }, 10)) << capture.errors();
    capture.stop();
    EXPECT_EQ(replies(false), before + 20);
    EXPECT_EQ(replies(true), before + 20) << "a reply with a bad checksum";
  }
  // The second NP's frames reached the IP layer through the master: its
  // agent relayed them.
  EXPECT_TRUE(std::regex_search(ring(), std::regex("HAL\\[02\\]: [^\n]*\n\"handleViprUpcallSig\""))) << ring();
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

}  // namespace
