// The box of the traffic test and its benchmark: a platform without network
// processors, the broker and bedrock, strata, the address client
// (PING_CLIENT_PROGRAM) and the management vRouter's routing daemon.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "box_fixture.h"
#include "hw/testing/netns.h"
#include "shell.h"

namespace strata::box_test {

inline const std::string kBoxMac = "02:00:5e:00:00:10";

// The profile, with `link` the lines that say how the management port's
// frames travel (its TAP, or its UDP ports).
inline std::string pingProfile(const std::string& link) {
  return "system.name = box\n"
         "system.platform = 3\n"
         "card.0.kind = management\n"
         "card.0.nps = 0\n"
         "card.0.mac = " +
         kBoxMac + "\n" + link +
         "module.appMgr.cards = 0\n"
         "module.appMgr.arena = 32M\n"
         "module.bedrock.cards = 0\n"
         "module.bedrock.arena = 64M\n"
         "module.bedrock.start = evtMgr; sysLogger; CDBJournal\n"
         "module.cairn.cards = 0\n"
         "module.cairn.arena = 64M\n"
         "module.cairn.start = CAIRNBroker\n"
         "module.strata.cards = 0\n"
         "module.strata.arena = 64M\n"
         "module.strata.start = ethMgmt; ip at 0.0\n"
         "module.ping_client.cards = 0\n"
         "module.ping_client.arena = 32M\n"
         "module.ping_client.program = " PING_CLIENT_PROGRAM
         "\n"
         "gated.0.0 =\n";
}

// The replies ping counted: "N received" in its summary, -1 when none.
inline int received(const std::string& ping) {
  std::smatch m;
  return std::regex_search(ping, m, std::regex(R"((\d+) received)")) ? std::stoi(m[1]) : -1;
}

// The responses arping counted, -1 when its summary is missing.
inline int responses(const std::string& arping) {
  std::smatch m;
  return std::regex_search(arping, m, std::regex(R"(Received (\d+) response)")) ? std::stoi(m[1]) : -1;
}

// The Linux tools the traffic runs use, or what is missing.
inline std::string missingTool() {
  for (const char* tool : {"arping", "ping", "tshark"})
    if (std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0)
      return std::string(tool) + " is missing (tools/setup installs it)";
  if (output("arping -V 2>&1").find("iputils") == std::string::npos) return "arping is not iputils-arping";
  return "";
}

// The profile's lines of a management port on the TAP `tap`, moved into
// `netns`.
inline std::string tapLink(const hw::testing::TestNetns& netns, const std::string& tap) {
  return "card.0.mgmt_tap = " + tap + "\ncard.0.mgmt_netns = " + netns.name() + "\n";
}

// Brings the namespace's end of the TAP up as 192.0.2.2/24 and waits until
// the box's IP layer answers ARP for 192.0.2.1: "" then, else what failed.
inline std::string peerUp(const hw::testing::TestNetns& netns, const std::string& tap) {
  using appmgr::test::eventually;
  if (!eventually([&] { return netns.run("ip link show dev " + tap + " >/dev/null 2>&1") == 0; }, 30))
    return "the TAP never reached its namespace";
  if (netns.run("sysctl -qw net.ipv6.conf." + tap + ".disable_ipv6=1") != 0 ||
      netns.run("ip addr add 192.0.2.2/24 dev " + tap) != 0 || netns.run("ip link set dev " + tap + " up") != 0)
    return "the namespace's end of the TAP did not come up";
  // The layer has its address once strata started and its tables were
  // replayed: a few seconds after the box.
  const std::string arping = "ip netns exec " + netns.name() + " arping -c 1 -w 1 -I " + tap + " 192.0.2.1 2>&1";
  if (!eventually([&] { return responses(output(arping)) == 1; }, 100)) return "the IP layer never answered ARP";
  return "";
}

}  // namespace strata::box_test
