// The agents in the running box: the default box's two agents come up, find
// each other and serve strata's layers; agents of two modules find each
// other; on the simulator the agent starts before the layers that look for
// it once, and a management application reaches halMgmt's rows through the
// broker; an agent ended by a fatal exception report comes up again on its
// NP; strata's Ethernet module registers each port with the agent of its
// NP, configures and enables the ports an operator's rows name, and mirrors
// a port's frames out of another as an operator asks. A probe module copies the card's debug ring, where the agents
// trace, to a file, and posts the exception reports a test leaves in its volume.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "appmgr/ktc_parser.h"
#include "fatal_report.h"
#include "default_box.h"
#include "hw/np4gs3/npdd.h"
#include "box_fixture.h"
#include "hal/agent/testing/sim_listener.h"
#include "hw/testing/tshark.h"
#include "test_modules.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::read_text;

const std::string kProbe = hal::test::probe_module();

// A trace line of agent `np`, from `component` and `level`, of `message` (a
// regular expression).
std::regex traced(int np, const std::string& component, const std::string& level, const std::string& message) {
  char head[64];
  std::snprintf(head, sizeof head, "HAL\\[%02d\\]: Comp: %s, Lvl: %s, ", np, component.c_str(), level.c_str());
  return std::regex(std::string(head) + "File: [a-z_.]+, Line: [0-9]+, Func: [a-zA-Z_]+\n\"" + message + "\"");
}

bool holds(const std::string& text, const std::regex& line) { return std::regex_search(text, line); }

TEST(AnvilBox, TheDefaultBoxBringsBothAgentsUpAndStopsClean) {
  const uint16_t telnet = hw::testing::test_port();
  BoxRun box(appmgr::test::default_box(telnet) + kProbe);
  const auto ring = [&] { return box.volume_file(0, "ring.txt"); };
  const std::regex up2 = traced(2, "UTIL", "INFO", "Event: 0x00000000 \\(AGENT_STATE\\): Initialized >> Enabled");
  const std::regex up3 = traced(3, "UTIL", "INFO", "Event: 0x00000000 \\(AGENT_STATE\\): Initialized >> Enabled");
  // Each heard the other come up.
  const std::regex heard3 = traced(2, "AGENT", "DEBUG",
                                   "rxAdvert: pid\\(0x[0-9A-F]+\\), avail\\(T\\), addr\\(3\\), hw_type\\(NP4GS3\\), "
                                   "plat_type\\(Vorn\\)");
  const std::regex heard2 = traced(3, "AGENT", "DEBUG",
                                   "rxAdvert: pid\\(0x[0-9A-F]+\\), avail\\(T\\), addr\\(2\\), hw_type\\(NP4GS3\\), "
                                   "plat_type\\(Vorn\\)");
  ASSERT_TRUE(eventually(
      [&] {
        const std::string text = ring();
        return holds(text, up2) && holds(text, up3) && holds(text, heard3) && holds(text, heard2);
      },
      120))
      << ring() << box.stderr_text();
  const std::string text = ring();
  EXPECT_TRUE(
      holds(text, traced(2, "AGENT", "DEBUG", "Adding Agent: pid\\(0x[0-9A-F]+\\), path\\(anvil:255.3\\), .*")));
  EXPECT_TRUE(
      holds(text, traced(3, "AGENT", "DEBUG", "Adding Agent: pid\\(0x[0-9A-F]+\\), path\\(anvil:255.2\\), .*")));
  // Each brought its NP up: the transport opened on the card's device, then
  // Enabled.
  for (int np : {2, 3}) {
    const std::regex opened = traced(np, "UTIL", "INFO", "Event: 0x00000002 \\(DEVICE_STATE\\): Booted >> Opened");
    const std::regex enabled = traced(np, "UTIL", "INFO", "Event: 0x00000002 \\(DEVICE_STATE\\): Opened >> Enabled");
    EXPECT_TRUE(eventually([&] { return holds(ring(), opened) && holds(ring(), enabled); }, 60)) << np << ring();
  }
  // strata's IP layer binds to the master agent and adds its realm there.
  const std::regex realmAdded =
      traced(2, "SM_VIPR", "DEBUG", "handleRealmAddReqSig - realm: 0, subscriber: [0-9]+ initialPduCredit: 120");
  EXPECT_TRUE(eventually([&] { return holds(ring(), realmAdded); }, 60)) << ring();
  EXPECT_FALSE(holds(ring(), traced(3, "SM_VIPR", "DEBUG", "handleRealmAddReqSig.*"))) << "only the master's";
  // The agents start before strata's layers.
  const std::string log = box.volume_file(0, "../ram/appMgr.log");
  EXPECT_LT(log.find("start anvil on card 0: anvil status 0"), log.find("start strata on card 0: eth status 0")) << log;

  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
  std::istringstream lines(box.stderr_text());
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.rfind("appliance: management port udp ", 0) == 0 ||
                line.rfind("appliance: [gatedCore:0.0] ip.0 ", 0) == 0 || line.rfind("ktcParser: ", 0) == 0 ||
                line.rfind("appliance: [layerMgr] ", 0) == 0 ||
                line == "kiosk card 0: " + appmgr::test::telnet_served_line(telnet) ||
                line == std::string("kiosk card 0: ") + appmgr::test::kCliCommandsLine)
        << line;
}

TEST(AnvilBox, TheAgentsOfTwoModulesFindEachOtherAcrossTheHub) {
  // One anvil module on each of two cards, one agent each; each card's
  // probe copies its own ring.
  BoxRun box(
      "system.name = box\n"
      "system.platform = 5\n"
      "card.0.kind = management\n"
      "card.1.kind = management\n"
      "card.1.mac = 02:00:5e:00:00:11\n"
      "module.appMgr.cards = 0\n"
      "module.anvil.cards = 0, 1\n"
      "module.anvil.start = anvil at 255.2\n"
      "module.anvil_probe.cards = 0, 1\n"
      "module.anvil_probe.arena = 8M\n"
      "module.anvil_probe.program = " ANVIL_PROBE_PROGRAM
      "\n"
      "card.0.nps = 1\n"
      "card.1.nps = 1\n");
  const auto heard = [](const std::string& ring, const char* peer) {
    return holds(ring, traced(2, "AGENT", "DEBUG",
                              std::string("Adding Agent: pid\\(0x[0-9A-F]+\\), path\\(") + peer + "\\), .*")) &&
           holds(ring, traced(2, "AGENT", "DEBUG", "rxAdvert: pid\\(0x[0-9A-F]+\\), avail\\(T\\), addr\\(2\\), .*"));
  };
  EXPECT_TRUE(eventually([&] { return heard(box.volume_file(0, "ring.txt"), "box_1/anvil:255.2"); }, 60))
      << box.volume_file(0, "ring.txt") << box.stderr_text();
  EXPECT_TRUE(eventually([&] { return heard(box.volume_file(1, "ring.txt"), "box_0/anvil:255.2"); }, 60))
      << box.volume_file(1, "ring.txt");
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

TEST(AnvilBox, OnTheSimulatorTheAgentStartsBeforeTheLayersThatLookForItOnce) {
  char pattern[] = "/tmp/anvil-box-XXXXXX";
  const std::filesystem::path root = mkdtemp(pattern);
  std::filesystem::create_directories(root / "card0" / "ftl0");
  // The simulator's control channel: a listener the agent connects to.
  const hal::testing::SimListener simulator(4);
  ASSERT_NE(simulator.port(), 0);
  // The simulator's keys beside the schema parser's filter of the box.
  std::ofstream(root / "card0" / "ftl0" / "cfgUtil")
      << appmgr::kKtcParserFilterKeys << "NP_SIM_IP_ADDR \"127.0.0.1\"\nNP_SIM_TCP_PORT \"" << simulator.port()
      << "\"\nNP_SIM_BOOTFILE \"boot.elf\"\nNP_SIM_OPFILE \"op.elf\"\n";
  const std::string profile =
      "system.name = box\n"
      "system.platform = 3\n"
      "card.0.kind = management\n"
      "card.0.nps = 1\n"
      "card.0.mac = 02:00:5e:00:00:10\n"
      "module.appMgr.cards = 0\n"
      "module.bedrock.cards = 0\n"
      "module.bedrock.start = evtMgr; sysLogger; CDBJournal\n"
      "module.cairn.cards = 0\n"
      "module.cairn.start = CAIRNBroker\n"
      "module.anvil.cards = 0\n"
      "module.anvil.start = anvil at 255.0\n"
      "module.strata.cards = 0\n"
      "module.strata.start = eth; lag args 1 lag1; vlanMod at 1.2\n"
      "module.hal_rows_client.cards = 0\n"
      "module.hal_rows_client.arena = 32M\n"
      "module.hal_rows_client.program = " HAL_ROWS_CLIENT_PROGRAM "\n" +
      kProbe;
  {
    BoxRun box(profile, {}, appmgr::test::Output::files, root);
    // The simulator's agent had its keys; the LAG, built after it, found it
    // and asked it for its group: added, or refused by the simulator's
    // driver, which makes no trunk.
    const auto ring = [&] { return box.volume_file(0, "ring.txt"); };
    const std::regex added = traced(0, "SM_LAG", "DEBUG", "LagAdd successful, ifIndex: 0x[0-9A-F]+");
    const std::regex refused = traced(0, "SM_LAG", "ERR", "np_ims_interface_create rc: 0x[0-9A-F]+ \\(.*\\)");
    ASSERT_TRUE(eventually([&] { return holds(ring(), added) || holds(ring(), refused); }, 120))
        << ring() << box.stderr_text();
    EXPECT_NE(ring().find("anvil_main: Agent Params:\n  Platform: SimTrelis\n  Fabric Address: 0\n"),
              std::string::npos);
    // Its NP came up over the simulator's channel.
    const std::regex enabled = traced(0, "UTIL", "INFO", "Event: 0x00000002 \\(DEVICE_STATE\\): Opened >> Enabled");
    EXPECT_TRUE(eventually([&] { return holds(ring(), enabled); }, 60)) << ring();
    const std::string log = read_text(root / "card0" / "ram" / "appMgr.log");
    const size_t agent = log.find("start anvil on card 0: anvil status 0");
    EXPECT_NE(agent, std::string::npos) << log;
    EXPECT_LT(agent, log.find("start strata on card 0: lag status 0")) << log;
    EXPECT_LT(agent, log.find("start strata on card 0: vlanMod status 0")) << log;
    // halMgmt's rows through the broker: the CAB row keeps what it was
    // given (the write itself is not served yet); the picocode counters
    // are read through the virtual-service module's query (4542).
    const auto rows = [&] { return box.volume_file(0, "rows_client.log"); };
    ASSERT_TRUE(eventually([&] { return rows().find("counters ") != std::string::npos; }, 120)) << rows();
    EXPECT_EQ(rows(), "create 0\nget 0: 0x100 0x5 0x5\ncounters 0\n");
    EXPECT_EQ(box.stop(), 0) << box.stderr_text();
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

// Where the lines of agent `np` from `component` at `level` in the ring,
// from `from` on, show `steps` (regular expressions) in order (npos when
// they do not).
size_t traced_in_order(const std::string& ring, int np, const std::string& component, const std::string& level,
                       const std::vector<std::string>& steps, size_t from = 0) {
  if (from > ring.size()) return std::string::npos;
  auto at = ring.cbegin() + std::ptrdiff_t(from);
  for (const std::string& step : steps) {
    std::smatch m;
    if (!std::regex_search(at, ring.cend(), m, traced(np, component, level, step))) return std::string::npos;
    at = m[0].second;
  }
  return size_t(at - ring.cbegin());
}

// Where the events of agent `np` in the ring, from `from` on, show the NP
// come up in order (npos when they do not): the fabric driver found, the
// chip reset and booted at the fabric port's Down, opened at its Up,
// Enabled.
size_t came_up_in_order(const std::string& ring, int np, size_t from = 0) {
  return traced_in_order(ring, np, "UTIL", "INFO",
                         {
                             "Event: 0x00000003 \\(FABRIC_DRIVER_STATE\\): Up",
                             "Event: 0x00000002 \\(DEVICE_STATE\\): Genesis >> Initialized",
                             "Event: 0x00000002 \\(DEVICE_STATE\\): Initialized >> Reset",
                             "Event: 0x00000004 \\(FABRIC_PORT_STATE\\): Down",
                             "Event: 0x00000002 \\(DEVICE_STATE\\): Reset >> Booted",
                             "Event: 0x00000004 \\(FABRIC_PORT_STATE\\): Up",
                             "Event: 0x00000002 \\(DEVICE_STATE\\): Booted >> Opened",
                             "Event: 0x00000002 \\(DEVICE_STATE\\): Opened >> Enabled",
                         },
                         from);
}

bool came_up(const std::string& ring, int np) { return came_up_in_order(ring, np) != std::string::npos; }

size_t count(const std::string& text, const std::regex& line) {
  return size_t(std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator()));
}

TEST(NpBox, BothAgentsBringTheirNpsUpInTheFabricsPace) {
  const auto started = std::chrono::steady_clock::now();
  BoxRun box(appmgr::test::default_box() + kProbe);
  const auto ring = [&] { return box.volume_file(0, "ring.txt"); };
  ASSERT_TRUE(eventually([&] { return came_up(ring(), 2) && came_up(ring(), 3); }, 120)) << ring() << box.stderr_text();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::printf("box start to both agents' devices Enabled: %lld ms\n", static_cast<long long>(ms.count()));
  // Each device went through its states once.
  for (int np : {2, 3}) {
    const std::string text = ring();
    const std::regex enabled = traced(np, "UTIL", "INFO", "Event: 0x00000002 \\(DEVICE_STATE\\): Opened >> Enabled");
    EXPECT_EQ(count(text, enabled), 1u) << np;
  }
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

TEST(NpBox, AFatalReportEndsTheAgentWhichComesUpAgainOnTheSameNp) {
  BoxRun box(appmgr::test::default_box() + kProbe);
  const auto ring = [&] { return box.volume_file(0, "ring.txt"); };
  ASSERT_TRUE(eventually([&] { return came_up(ring(), 2) && came_up(ring(), 3); }, 120)) << ring() << box.stderr_text();
  // Retries exhausted, fatal, on agent 3's NP (the card's second): its
  // next poll raises it.
  hal::test::post_fatal_report(box, 1);
  const std::regex fatal(
      "HAL\\[03\\]: [^\n]*\n\"Event: 0x[0-9A-F]+ \\([A-Z_]+\\): level: Fatal, rc: \\[0x00000050\\][^\n]*Retries "
      "Exhausted\"");
  std::smatch ended;
  std::string text;
  ASSERT_TRUE(eventually(
      [&] {
        text = ring();
        return std::regex_search(text, ended, fatal) &&
               came_up_in_order(text, 3, size_t(ended.position(0) + ended.length(0))) != std::string::npos;
      },
      120))
      << ring() << box.stderr_text();
  // Its process ended (the other agent saw it go) and its new one came up;
  // the other agent stayed Enabled throughout.
  EXPECT_TRUE(holds(text, traced(2, "AGENT", "DEBUG", "Removing Agent: pid\\(0x[0-9A-F]+\\)"))) << text;
  EXPECT_EQ(count(text, traced(2, "UTIL", "INFO", "Event: 0x00000002 \\(DEVICE_STATE\\): Opened >> Enabled")), 1u);
  EXPECT_EQ(count(text, traced(2, "UTIL", "INFO", "Event: 0x00000002 \\(DEVICE_STATE\\): Enabled >> .*")), 0u);
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

// strata's Ethernet module against the real agents: each agent names its
// port service once its NP is Enabled, and strata, which subscribed to
// the name and asked the agent for its ports, registers each of the Vorn
// board's four ports of both NPs once, under its own port's ifIndex
// (eth.1.1 to eth.1.4 on the first NP, eth.1.5 to eth.1.8 on the second).
TEST(PortBox, StrataRegistersEachPortOfBothAgentsUnderItsIfIndex) {
  BoxRun box(appmgr::test::default_box() + kProbe);
  const auto ring = [&] { return box.volume_file(0, "ring.txt"); };
  const auto registration = [](int np, int port) {
    char text[96];
    std::snprintf(text, sizeof text, "IfReg Port: %d, ifIndex: 0x81%02X0000 successful", port, (np - 2) * 4 + port + 1);
    return std::string(text);
  };
  const auto registered = [&](const std::string& text, int np, int port) {
    return traced_in_order(text, np, "SM_ETH", "DEBUG",
                           {"Registered ANVIL_PORT_NP:" + std::to_string(np) + " service on Name Server",
                            registration(np, port)}) != std::string::npos;
  };
  const auto every_port_registered = [&](const std::string& text) {
    for (int np : {2, 3})
      for (int port = 0; port < 4; ++port)
        if (!registered(text, np, port)) return false;
    return true;
  };
  ASSERT_TRUE(eventually([&] { return every_port_registered(ring()); }, 120)) << ring() << box.stderr_text();
  const std::string text = ring();
  for (int np : {2, 3}) {
    EXPECT_EQ(count(text, traced(np, "SM_ETH", "DEBUG", "IfReg Port: .*")), 4u) << np;
    for (int port = 0; port < 4; ++port)
      EXPECT_EQ(count(text, traced(np, "SM_ETH", "DEBUG", registration(np, port))), 1u) << np << " " << port;
  }
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

// An operator's changes to two ports reach their agent: eth.1.1, given an
// address in the management vRouter, has the IP layer stacked on it and is
// enabled; eth.1.2's jumbo frames go out in its configuration. eth.1.1's
// link is a TAP: its Linux device going up and down reaches strata as the
// port's layer going up and down (the port is up only with its link).
TEST(PortBox, AnOperatorsRowsConfigureAndEnablePortsAndTheirLinksFollowTheirLinuxDevices) {
  if (::geteuid() != 0) GTEST_SKIP() << "the port's TAP needs root";
  const std::string tap = "pbx" + std::to_string(::getpid());
  BoxRun box(appmgr::test::default_box() + kProbe + "np.0.port.0 = " + tap + "\n" +
             hal::test::card0_module("port_rows_client", "16M", PORT_ROWS_CLIENT_PROGRAM));
  const auto ring = [&] { return box.volume_file(0, "ring.txt"); };
  const auto rows = [&] { return box.volume_file(0, "port_rows.log"); };
  ASSERT_TRUE(eventually([&] { return rows().find("jumboframes ") != std::string::npos; }, 150))
      << rows() << ring() << box.stderr_text();
  EXPECT_EQ(rows(), "ipIfAddr 0\njumboframes 0\n");
  EXPECT_NE(box.box_log().find("np 0 port 0: TAP " + tap), std::string::npos) << box.box_log();
  const auto found = [&](const std::vector<std::string>& steps) {
    return eventually([&] { return traced_in_order(ring(), 2, "SM_ETH", "DEBUG", steps) != std::string::npos; }, 60);
  };
  EXPECT_TRUE(
      found({"Enabling jumbo frames for ifindex 0x81020000", "IfConfig Port: 1, ifIndex: 0x81020000 successful"}))
      << ring();
  EXPECT_TRUE(
      found({"IfReg Port: 0, ifIndex: 0x81010000 successful", "IfConfig Port: 0, ifIndex: 0x81010000 successful",
             "IfEnable Port: 0, ifIndex: 0x81010000 successful"}))
      << ring();
  // No other port is enabled: nothing stacks on them.
  EXPECT_EQ(count(ring(), traced(2, "SM_ETH", "DEBUG", "IfEnable Port: [1-3], .*")), 0u) << ring();
  EXPECT_EQ(count(ring(), traced(3, "SM_ETH", "DEBUG", "IfEnable Port: .*")), 0u) << ring();

  // The layer manager hears of eth.1.1 going up with its device, then down.
  const auto after = [&](const std::string& line, size_t from) {
    const size_t at = box.stderr_text().find(line, from);
    return at == std::string::npos ? at : at + line.size();
  };
  const std::string up = "[layerMgr] layer eth.1.1 up", down = "[layerMgr] layer eth.1.1 down";
  EXPECT_EQ(after(up, 0), std::string::npos) << box.stderr_text();
  ASSERT_EQ(std::system(("ip link set dev " + tap + " up").c_str()), 0);
  size_t wentUp = std::string::npos;
  ASSERT_TRUE(eventually([&] { return (wentUp = after(up, 0)) != std::string::npos; }, 30))
      << box.stderr_text() << ring();
  ASSERT_EQ(std::system(("ip link set dev " + tap + " down").c_str()), 0);
  EXPECT_TRUE(eventually([&] { return after(down, wentUp) != std::string::npos; }, 30)) << box.stderr_text();
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

// How many of the frames `capture` read went to `destination` (its one
// field is the destination MAC).
size_t framesTo(const hw::testing::Tshark& capture, const std::string& destination) {
  const std::vector<std::string> frames = capture.frames();
  return size_t(std::count(frames.begin(), frames.end(), destination));
}

// `count` frames from `source` to `destination` (local experimental
// EtherType) sent out of Linux's `device`: false when one could not be.
bool sendFrames(const std::string& device, const uint8_t (&destination)[6], const uint8_t (&source)[6], int count) {
  const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (fd < 0) return false;
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_ALL);
  at.sll_ifindex = int(::if_nametoindex(device.c_str()));
  at.sll_halen = 6;
  std::memcpy(at.sll_addr, destination, 6);
  uint8_t frame[64] = {};
  std::memcpy(frame, destination, 6);
  std::memcpy(frame + 6, source, 6);
  frame[12] = 0x88;
  frame[13] = 0xB5;
  bool sent = at.sll_ifindex != 0;
  for (int k = 0; sent && k < count; ++k) {
    frame[14] = uint8_t(k);
    sent = ::sendto(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&at), sizeof at) == ssize_t(sizeof frame);
  }
  ::close(fd);
  return sent;
}

std::string macText(const uint8_t (&m)[6]) {
  char text[20];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return text;
}

// An operator mirrors eth.1.3 (port 2 of the first NP) to eth.1.4 (port 3)
// and changes the row step by step; both ports' links are TAPs. Frames
// that Linux sends into eth.1.3 come out of eth.1.4, where tshark reads
// them, while inbound frames are mirrored: inbound only, both ways, and
// enabled again after a stop; not while only outbound frames are (the box
// sends none out of eth.1.3) nor after the stop. On the way each change
// reaches the model and its completions come back to the port service:
// observing on and mirroring started when it is enabled, and as strata
// sends the mirror again once the observer's configuration is answered,
// mirroring stopped and started again; the same at each change of
// direction; mirroring stopped and observing off at the stop.
TEST(PortBox, AnOperatorsMirrorCopiesAPortsInboundFramesOutOfTheObservingPort) {
  if (::geteuid() != 0) GTEST_SKIP() << "the ports' TAPs need root";
  if (std::system("command -v tshark >/dev/null") != 0) GTEST_SKIP() << "no tshark (tools/setup installs it)";
  const std::string pid = std::to_string(::getpid());
  const std::string mirrored = "pma" + pid, observer = "pmo" + pid;
  BoxRun box(appmgr::test::default_box() + kProbe + "np.0.port.2 = " + mirrored + "\nnp.0.port.3 = " + observer + "\n" +
             hal::test::card0_module("mirror_rows_client", "16M", MIRROR_ROWS_CLIENT_PROGRAM));
  const auto ring = [&] { return box.volume_file(0, "ring.txt"); };
  const auto rows = [&] { return box.volume_file(0, "mirror_rows.log"); };
  // Both ports are registered before the operator's first step.
  ASSERT_TRUE(eventually(
      [&] {
        return traced_in_order(ring(), 2, "SM_ETH", "DEBUG",
                               {"IfReg Port: 2, ifIndex: 0x81030000 successful",
                                "IfReg Port: 3, ifIndex: 0x81040000 successful"}) != std::string::npos;
      },
      120))
      << ring() << box.stderr_text();
  EXPECT_NE(box.box_log().find("np 0 port 2: TAP " + mirrored), std::string::npos) << box.box_log();
  EXPECT_NE(box.box_log().find("np 0 port 3: TAP " + observer), std::string::npos) << box.box_log();
  // The kernel's own IPv6 frames (router solicitations, listener reports)
  // would come up as traces too, and wrap the ring whose lines are counted.
  for (const std::string& device : {mirrored, observer}) {
    std::string up = "sysctl -qw net.ipv6.conf." + device;
    up += ".disable_ipv6=1 && ip link set dev " + device + " up";
    ASSERT_EQ(std::system(up.c_str()), 0) << device;
  }
  const uint8_t source[6] = {
      0x02, 0x63, uint8_t(::getpid() >> 24), uint8_t(::getpid() >> 16), uint8_t(::getpid() >> 8), uint8_t(::getpid())};
  hw::testing::Tshark capture(
      {.device = observer, .captureFilter = "ether src " + macText(source), .fields = {"eth.dst"}});
  ASSERT_TRUE(capture.capturing()) << capture.errors();

  const std::regex pmUpcall = traced(2, "SM_ETH", "DEBUG", "pm_upcall: sourceNp: 2 \\(mask 0x2000\\)");
  const std::regex mirroring = traced(2, "SM_ETH", "DEBUG", "Mirroring port 2 to port 3 on np 2");
  const struct {
    const char* step;
    bool copied;        // eth.1.3's inbound frames come out of eth.1.4
    size_t pmUpcalls;   // the port service's completions so far
    size_t mirrorings;  // mirroring started so far
  } steps[] = {
      {"in", true, 4, 2}, {"out", false, 6, 3}, {"both", true, 8, 4}, {"stop", false, 10, 4}, {"again", true, 14, 6},
  };
  constexpr int kFrames = 3;
  const auto destination = [](size_t step) { return uint8_t(0x10 + step); };
  // Completions that never came: a step that sets the mirrored port up twice
  // may have the second set-up replace the first's writes while they are
  // still pending, and only the writes that reach the NP complete.
  size_t replaced = 0;
  for (size_t k = 0; k < std::size(steps); ++k) {
    const auto& s = steps[k];
    SCOPED_TRACE(s.step);
    std::ofstream(box.root() / "card0" / "ftl0" / ("mirror." + std::to_string(k))).close();
    ASSERT_TRUE(eventually([&] { return rows().find(std::string(s.step) + " ") != std::string::npos; }, 120))
        << rows() << ring() << box.stderr_text();
    EXPECT_NE(rows().find(std::string(s.step) + " 0\n"), std::string::npos) << rows();
    ASSERT_TRUE(eventually([&] { return count(ring(), mirroring) >= s.mirrorings; }, 30)) << ring();
    EXPECT_EQ(count(ring(), mirroring), s.mirrorings) << ring();
    const size_t setUps = s.mirrorings - (k ? steps[k - 1].mirrorings : 0);
    const size_t most = s.pmUpcalls - replaced, fewest = most - (setUps > 1 ? 2 * (setUps - 1) : 0);
    // The step's writes are done once the completions stop coming.
    size_t completions = 0;
    auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually(
        [&] {
          const size_t now = count(ring(), pmUpcall);
          if (now != completions) {
            completions = now;
            since = std::chrono::steady_clock::now();
          }
          return now >= fewest && std::chrono::steady_clock::now() - since >= std::chrono::seconds(1);
        },
        30))
        << ring();
    EXPECT_LE(completions, most) << ring();
    replaced = s.pmUpcalls - completions;
    const uint8_t to[6] = {0x02, 0x00, 0x5e, 0x63, 0x00, destination(k)};
    ASSERT_TRUE(sendFrames(mirrored, to, source, kFrames)) << std::strerror(errno);
    if (!s.copied) continue;
    // Frames of a step that copies nothing would have come out before
    // these.
    EXPECT_TRUE(eventually([&] { return framesTo(capture, macText(to)) >= size_t(kFrames); }, 30))
        << capture.errors() << ring();
    for (size_t j = 0; j <= k; ++j) {
      const uint8_t earlier[6] = {0x02, 0x00, 0x5e, 0x63, 0x00, destination(j)};
      EXPECT_EQ(framesTo(capture, macText(earlier)), steps[j].copied ? size_t(kFrames) : 0u) << steps[j].step;
    }
  }
  // The completions were each the one their object waited for.
  EXPECT_EQ(ring().find("stray response"), std::string::npos) << ring();
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

}  // namespace
