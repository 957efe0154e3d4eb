// The fixture of the box tests that run Linux's tools against the vRouter
// lab: the lab on a TAP in a network namespace, the peer's end of the TAP
// as 192.0.2.2/24, and on demand a host 198.51.100.2 behind the peer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lab_process.h"
#include "shell.h"

namespace strata::box_test {

// The lab on a TAP whose peer is 192.0.2.2 in the namespace, with the
// tools the tests run there.
class LabPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!netns.made()) GTEST_SKIP() << "no network namespace for the TAP (CAP_NET_ADMIN): " << netns.why();
    for (const char* tool : {"arping", "ping", "tshark", "hping3"})
      if (std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0)
        GTEST_SKIP() << tool << " is missing (tools/setup installs it)";
    if (std::system("/usr/bin/python3 -c 'import scapy' 2>/dev/null") != 0)
      GTEST_SKIP() << "python3-scapy is missing (tools/setup installs it)";
  }
  // The lab on the TAP (over the management port, with the realm's socket
  // layer), and the peer's end up as 192.0.2.2/24: the interface's MAC, ""
  // when it did not come up.
  std::string start(bool mgmtPort = false, bool sock = false) {
    std::vector<std::string> options;
    if (mgmtPort) options.insert(options.end(), {"--port", "ethMgmt"});
    if (sock) options.emplace_back("--sock");
    if (host) options.insert(options.end(), {"--routes", std::string(kHostNet) + " via 192.0.2.2"});
    lab = std::make_unique<Lab>(netns, tap, std::vector<std::string>{address(mgmtPort)}, options);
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
  // Before start(): the host 198.51.100.2/24 in a namespace of its own,
  // on a veth whose other end, 198.51.100.1/24, is in the peer's
  // namespace, which forwards between the TAP and the host (Linux as the
  // router at hop 1). The lab's vRouter then routes 198.51.100.0/24 through
  // the peer. Whether the host came up (host->why() when its namespace did
  // not).
  bool addRoutedHost() {
    host = std::make_unique<TestNetns>("labhost");
    if (!host->made()) return false;
    const std::string pid = std::to_string(::getpid());
    const std::string router = "rtr" + pid, hostEnd = "hst" + pid;
    const std::string veth = "ip link add " + router + " netns " + netns.name() + " type veth peer name " + hostEnd +
                             " netns " + host->name();
    // No rate limit on the ICMP errors that answer the probes.
    const std::string unlimited = "sysctl -qw net.ipv4.icmp_ratelimit=0";
    return std::system(veth.c_str()) == 0 && netns.run("ip addr add 198.51.100.1/24 dev " + router) == 0 &&
           netns.run("ip link set " + router + " up") == 0 && netns.run("sysctl -qw net.ipv4.ip_forward=1") == 0 &&
           netns.run(unlimited) == 0 &&
           host->run("ip addr add " + std::string(kHostAddress) + "/24 dev " + hostEnd) == 0 &&
           host->run("ip link set " + hostEnd + " up") == 0 &&
           host->run("ip route add default via 198.51.100.1") == 0 && host->run(unlimited) == 0;
  }
  // Runs a scapy script inside the namespace.
  std::string scapy(const std::string& script) const {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("lab" + std::to_string(::getpid()) + ".py");
    std::ofstream(file) << "from scapy.all import *\nconf.verb = 0\n" << script;
    std::string out = output(in() + "/usr/bin/python3 " + file.string() + " 2>&1");
    std::filesystem::remove(file);
    return out;
  }

  static constexpr const char* kHostNet = "198.51.100.0/24";
  static constexpr const char* kHostAddress = "198.51.100.2";

  TestNetns netns{"labns"};
  const std::string tap = "lab" + std::to_string(::getpid());
  std::unique_ptr<TestNetns> host;  // addRoutedHost()'s
  std::unique_ptr<Lab> lab;
};

}  // namespace strata::box_test
