// Two redundancy nodes in two running boxes: each box in a network
// namespace of its own, the two joined by a veth pair (10.99.0.1/30 and
// .2), vRouter "management"'s sockets in the box's namespace. A client
// module in each configures its node, the other as its peer and a session
// to the other's address; the sessions meet over TCP port 4121, the
// election makes node 2 active (equal preferences: the higher id), and a
// service registered in each box is active only on the winner. The
// winner's redirect address, written into the IP layer's table through its
// broker, reaches the backup in the HELLOs, which tshark reads on the veth
// as their layout says, and the backup's answer to its service's question.
// While the winner's redundancy process is stopped the other takes over;
// once it runs again one election leaves one node active.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "box_fixture.h"
#include "hw/testing/netns.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using hw::testing::TestNetns;

std::string profile(int node) {
  return "system.name = pair" + std::to_string(node) +
         "\n"
         "system.platform = 5\n"
         "card.0.kind = management\n"
         "card.0.nps = 0\n"
         "card.0.mac = 02:00:5e:00:00:1" +
         std::to_string(node) +
         "\n"
         "realm.0.0.netns = no\n"
         "module.appMgr.cards = 0\n"
         "module.bedrock.cards = 0\n"
         "module.bedrock.start = evtMgr; sysLogger; CDBJournal\n"
         "module.cairn.cards = 0\n"
         "module.cairn.start = CAIRNBroker\n"
         "module.roster.cards = 0\n"
         "module.roster.start = roster\n"
         "module.tandem_pair_client.cards = 0\n"
         "module.tandem_pair_client.start = pairClient\n"
         "module.tandem_pair_client.arena = 32M\n"
         "module.tandem_pair_client.program = " TANDEM_PAIR_CLIENT_PROGRAM
         "\n"
         // After the client, which brings the IP layer's tables: the agent's
         // registrations find them.
         "module.tandem.cards = 0\n"
         "module.tandem.start = tandem\n";
}

std::string output(const std::string& command) {
  std::string text;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    ::pclose(f);
  }
  return text;
}

int count_lines(const std::string& text) {
  std::istringstream lines(text);
  int n = 0;
  for (std::string l; std::getline(lines, l);) n += !l.empty();
  return n;
}

// Whether the last answer to service 7 in `log` activated it.
bool active(const std::string& log) {
  std::istringstream lines(log);
  bool is = false;
  for (std::string l; std::getline(lines, l);)
    if (l == "activate 7" || l == "deactivate 7") is = l == "activate 7";
  return is;
}

// One box of the pair: its namespace, its end of the veth, the box itself.
struct Node {
  Node(int id, const char* prefix) : id(id), netns(prefix) {}
  const int id;
  TestNetns netns;
  std::unique_ptr<BoxRun> box;

  std::string log() const { return box->volume_file(0, "tandem_pair.log"); }
  // The established TCP connections of port 4121 that ss sees in the
  // namespace.
  std::string sessions() const {
    return output("ip netns exec " + netns.name() + " ss -Htn state established '( sport = :4121 or dport = :4121 )'");
  }
  // The box in the namespace; its client configures node `id` with `peer`
  // at `address`, and the redirect address `redirect` when one is given.
  void start(int peer, const std::string& address, const std::string& redirect = "") {
    box = std::make_unique<BoxRun>(profile(id), std::vector<std::string>{}, appmgr::test::Output::files,
                                   std::filesystem::path{},
                                   std::vector<std::string>{"/usr/bin/nsenter", "--net=/run/netns/" + netns.name()});
    std::filesystem::create_directories(box->root() / "card0" / "ftl0");
    std::ofstream(box->root() / "card0" / "ftl0" / "pair")
        << id << " " << peer << " " << address << " " << redirect << "\n";
  }
};

// Node 2's redirect address, of vRouter "management" in vSwitch "system"
// (vSwitch 0, vRouter 0 on either box).
constexpr char kRedirect[] = "192.0.2.12";

// Node 2's HELLOs while active, with its redirect address: length 56,
// HELLO, version 1; node 2, hello time 1, election mode 2, the preference
// 100 + 100, the state active; an area of 24 bytes: the address, the
// name's length 17, "system:management" and its 0 byte; 2 bytes of padding.
constexpr size_t kHelloBytes = 56;
constexpr char kHello[] =
    "0038"
    "0001"
    "0001"
    "0000"
    "00000002"
    "00010000"
    "00000002"
    "00c80000"
    "00000001"
    "0018"
    "c000020c"
    "0011"
    "73797374656d3a6d616e6167656d656e74"
    "00"
    "0000";

// The segments that node 2 sends from port 4121 or to it with a HELLO's
// payload (BPF: the IP length less the IP and TCP headers).
const std::string kHellosOfNodeTwo =
    "src host 10.99.0.2 and tcp port 4121 and ip[2:2] - ((ip[0] & 0xf) << 2) - ((tcp[12] & 0xf0) >> 2) == " +
    std::to_string(kHelloBytes);

class TandemPairBox : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const TestNetns* ns : {&one.netns, &two.netns})
      if (!ns->made()) GTEST_SKIP() << "no network namespace for the pair (CAP_NET_ADMIN): " << ns->why();
    if (std::system("command -v ss >/dev/null") != 0) GTEST_SKIP() << "ss is missing (iproute2)";
    const std::string pid = std::to_string(::getpid());
    ends = {"tpa" + pid, "tpb" + pid};
    const std::string &a = ends[0], &b = ends[1];
    ASSERT_EQ(std::system(("ip link add " + a + " netns " + one.netns.name() + " type veth peer name " + b + " netns " +
                           two.netns.name())
                              .c_str()),
              0);
    ASSERT_EQ(one.netns.run("ip addr add 10.99.0.1/30 dev " + a), 0);
    ASSERT_EQ(two.netns.run("ip addr add 10.99.0.2/30 dev " + b), 0);
    for (const auto& [ns, dev] : {std::pair{&one.netns, a}, std::pair{&two.netns, b}}) {
      ASSERT_EQ(ns->run("ip link set " + dev + " up"), 0);
      ASSERT_EQ(ns->run("ip link set lo up"), 0);
    }
    one.start(2, "10.99.0.2");
    two.start(1, "10.99.0.1", kRedirect);
  }

  std::string both_logs() const {
    return "node 1:\n" + one.log() + one.box->box_log() + one.box->stderr_text() + "node 2:\n" + two.log() +
           two.box->box_log() + two.box->stderr_text();
  }

  std::array<std::string, 2> ends;  // the veth's ends: node 1's, node 2's
  Node one{1, "tpone"};
  Node two{2, "tptwo"};
};

TEST_F(TandemPairBox, OneSessionOverTcpTheHigherIdActiveAndTheBackupWhileTheActiveIsStopped) {
  ASSERT_TRUE(eventually(
      [&] {
        return count_lines(one.sessions()) == 1 && count_lines(two.sessions()) == 1 && active(two.log()) &&
               one.log().find("deactivate 7") != std::string::npos &&
               one.log().find("\nactivate 7") == std::string::npos;
      },
      120))
      << one.sessions() << two.sessions() << both_logs();
  for (const Node* n : {&one, &two}) {
    const std::string text = n->log();
    for (const char* line : {"node 0\n", "peer 0\n", "session 0\n"})
      EXPECT_NE(text.find(line), std::string::npos) << "node " << n->id << ": " << line << text;
  }
  // The winner's redirect address, written (create and modify answered 0)
  // once its service is active, in the backup's answer to its service:
  // vSwitch 0, vRouter 0 there too.
  EXPECT_TRUE(eventually(
      [&] {
        return two.log().find("redirect 0 0\n") != std::string::npos &&
               one.log().find(std::string("redirects 1: 0.0 ") + kRedirect + "\n") != std::string::npos;
      },
      30))
      << both_logs();
  // Node 2, the higher id, connects to node 1's port.
  EXPECT_NE(two.sessions().find("10.99.0.1:4121"), std::string::npos) << two.sessions();
  EXPECT_NE(one.sessions().find("10.99.0.1:4121"), std::string::npos) << one.sessions();

  // On the wire: node 2's HELLOs, as tshark captures them on node 1's end of
  // the veth, each in a segment of its own.
  if (std::system("command -v tshark >/dev/null") == 0) {
    const std::string captured = output("timeout 30 ip netns exec " + one.netns.name() + " tshark -q -i " + ends[0] +
                                        " -f '" + kHellosOfNodeTwo + "' -c 2 -T fields -e tcp.payload 2>/dev/null");
    EXPECT_EQ(count_lines(captured), 2) << captured;
    std::istringstream hellos(captured);
    for (std::string hex; std::getline(hellos, hex);) EXPECT_EQ(hex, kHello) << hex;
  } else {
    std::printf("tshark is missing (tools/setup installs it): the capture is not checked\n");
  }

  // Node 2's redundancy process stopped: node 1 misses its HELLOs and
  // becomes active; once it runs again one election leaves one active.
  const pid_t tandem = two.box->module_pid("tandem");
  ASSERT_GT(tandem, 0);
  ASSERT_EQ(::kill(tandem, SIGSTOP), 0);
  EXPECT_TRUE(eventually([&] { return active(one.log()); }, 60)) << both_logs();
  ASSERT_EQ(::kill(tandem, SIGCONT), 0);
  EXPECT_TRUE(eventually(
      [&] {
        return count_lines(one.sessions()) == 1 && count_lines(two.sessions()) == 1 &&
               active(one.log()) != active(two.log());
      },
      60))
      << both_logs();
  EXPECT_EQ(one.box->stop(), 0) << one.box->stderr_text();
  EXPECT_EQ(two.box->stop(), 0) << two.box->stderr_text();
}

}  // namespace
