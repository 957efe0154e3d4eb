// The NP model forwards real traffic in the running box: two namespaces,
// each on the TAP of port 0 of one of the default box's NPs (NP 2 and NP
// 3), ping each other through the box once a test client has written the
// route and ARP entries through the master agent; the model rewrites and
// forwards each packet without the agent seeing it, and once the route is
// removed the packets go up to the control point, counted by the model as
// having no route.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "default_box.h"
#include "box_fixture.h"
#include "hw/testing/netns.h"
#include "hw/testing/tshark.h"
#include "test_modules.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

// What `command` writes on its standard output.
std::string output_of(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[256];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
    ::pclose(pipe);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A bridge of the machine's namespace joining a port's TAP to a veth pair
// whose other end lives in a test namespace, removed when it goes (the TAP
// goes with the box, the pair with the namespace).
class HostLink {
 public:
  HostLink(const std::string& name, const std::string& tap, const hw::testing::TestNetns& ns)
      : bridge_("br" + name), outer_("vo" + name), inner_("vi" + name) {
    made_ =
        std::system(("ip link add " + bridge_ + " type bridge && sysctl -qw net.ipv6.conf." + bridge_ +
                     ".disable_ipv6=1 && ip link add " + outer_ + " type veth peer name " + inner_ + " netns " +
                     ns.name() + " && sysctl -qw net.ipv6.conf." + outer_ + ".disable_ipv6=1 && ip link set " + outer_ +
                     " master " + bridge_ + " && ip link set " + tap + " master " + bridge_ + " && ip link set " +
                     outer_ + " up && ip link set " + tap + " up && ip link set " + bridge_ + " up")
                        .c_str()) == 0;
  }
  ~HostLink() {
    std::system(("ip link del " + bridge_ + " 2>/dev/null; ip link del " + outer_ + " 2>/dev/null").c_str());
  }
  HostLink(const HostLink&) = delete;
  HostLink& operator=(const HostLink&) = delete;

  bool made() const { return made_; }
  const std::string& inner() const { return inner_; }

 private:
  std::string bridge_, outer_, inner_;
  bool made_ = false;
};

// The value of the last "<key> <value>" line of `log`.
std::string last_value(const std::string& log, const std::string& key) {
  const size_t at = log.rfind(key + " ");
  if (at == std::string::npos) return {};
  const size_t from = at + key.size() + 1;
  return log.substr(from, log.find('\n', from) - from);
}

TEST(ModelForwarding, APingBetweenNamespacesIsForwardedByTheModelUntilItsRouteGoesThenTheNpSendsItUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "the namespaces and the ports' TAPs need root";
  if (std::system("command -v tshark >/dev/null") != 0) GTEST_SKIP() << "no tshark (tools/setup installs it)";
  hw::testing::TestNetns a("mfa"), b("mfb");
  ASSERT_TRUE(a.made() && b.made()) << a.why() << b.why();
  const std::string pid = std::to_string(::getpid()), tapA = "mfta" + pid, tapB = "mftb" + pid;
  BoxRun box(appmgr::test::default_box() + hal::test::probe_module() + "np.0.port.0 = " + tapA + "\nnp.1.port.0 = " +
             tapB + "\n" + hal::test::card0_module("forwarding_client", "16M", FORWARDING_CLIENT_PROGRAM));
  const auto ring = [&] { return box.volume_file(0, "ring.txt"); };
  const auto log = [&] { return box.volume_file(0, "fwd.log"); };
  ASSERT_TRUE(eventually(
      [&] {
        return box.box_log().find("np 0 port 0: TAP " + tapA) != std::string::npos &&
               box.box_log().find("np 1 port 0: TAP " + tapB) != std::string::npos;
      },
      60))
      << box.box_log();

  // Host A, 10.1.0.2 behind eth.1.1; host B, 10.2.0.2 behind eth.1.5 and
  // 10.9.0.2 on its loopback; each routes through the box's port.
  HostLink linkA("mfa" + pid, tapA, a), linkB("mfb" + pid, tapB, b);
  ASSERT_TRUE(linkA.made() && linkB.made());
  const struct {
    const hw::testing::TestNetns& ns;
    std::string device, address, router, extra;
  } hosts[] = {{a, linkA.inner(), "10.1.0.2/24", "10.1.0.1", ""},
               {b, linkB.inner(), "10.2.0.2/24", "10.2.0.1", "10.9.0.2/32"}};
  std::string macs;
  for (const auto& h : hosts) {
    h.ns.run("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
    ASSERT_EQ(h.ns.run("ip link set dev lo up"), 0);
    ASSERT_EQ(h.ns.run("ip addr add " + h.address + " dev " + h.device), 0);
    ASSERT_EQ(h.ns.run("ip link set dev " + h.device + " up"), 0);
    ASSERT_EQ(h.ns.run("ip route add default via " + h.router), 0);
    if (!h.extra.empty()) {
      ASSERT_EQ(h.ns.run("ip addr add " + h.extra + " dev lo"), 0);
    }
    const std::string mac = output_of("ip netns exec " + h.ns.name() + " cat /sys/class/net/" + h.device + "/address");
    ASSERT_EQ(mac.size(), 17u) << mac;
    macs += mac + " ";
  }
  const std::string macA = macs.substr(0, 17), macB = macs.substr(18, 17);

  // Once strata opened IP on both ports, their router MACs are known.
  ASSERT_TRUE(eventually([&] { return log().find("router ") != std::string::npos; }, 240))
      << log() << ring() << box.stderr_text();
  EXPECT_NE(log().find("ipIfAddr eth.1.1 0\nipIfAddr eth.1.5 0\n"), std::string::npos) << log();
  const std::string routers = last_value(log(), "router");
  ASSERT_EQ(routers.size(), 35u) << log();
  const std::string routerA = routers.substr(0, 17), routerB = routers.substr(18);
  ASSERT_NE(routerA, "00:00:00:00:00:00") << "strata opened IP on eth.1.1\n" << log();
  ASSERT_NE(routerB, "00:00:00:00:00:00") << "strata opened IP on eth.1.5";
  for (const auto& [h, mac] : {std::pair{&hosts[0], routerA}, std::pair{&hosts[1], routerB}})
    ASSERT_EQ(h->ns.run("ip neigh replace " + h->router + " lladdr " + mac + " dev " + h->device + " nud permanent"),
              0);
  std::ofstream(box.root() / "card0" / "ftl0" / "fwd.macs") << macs << "\n";
  ASSERT_TRUE(eventually([&] { return log().find("route 0\narp 0\narp 0\n") != std::string::npos; }, 60))
      << log() << ring();

  // The TTL, source and destination MAC and IP length of each echo request
  // to B.
  hw::testing::Tshark capture({.netns = b.name(),
                               .device = linkB.inner(),
                               .displayFilter = "icmp.type == 8 && ip.dst == 10.9.0.2",
                               .fields = {"ip.ttl", "eth.src", "eth.dst", "ip.len"}});
  ASSERT_TRUE(capture.capturing()) << capture.errors();
  EXPECT_EQ(a.run("ping -c 5 -i 0.2 -W 5 -q 10.9.0.2 >/dev/null"), 0) << ring();
  ASSERT_TRUE(eventually([&] { return capture.frames().size() >= 3; }, 30)) << capture.errors();
  std::string forwarded = "63\t";
  forwarded += routerB + "\t";
  forwarded += macB + "\t84";
  for (const std::string& line : capture.frames())
    EXPECT_EQ(line, forwarded) << "TTL one lower, eth.1.5's router MAC, the ARP entry's MAC";
  const std::string seen = "IP pkt rcvd: da: 10.9.0.2, sa: 10.1.0.2, protocol 1";
  EXPECT_EQ(count(ring(), seen), 0u) << "the agent saw none of them";

  // Without the route NP 2 sends each request up with no route (reason 6)
  // and counts it; the agent hands them to the IP layer.
  std::ofstream(box.root() / "card0" / "ftl0" / "fwd.rm").close();
  ASSERT_TRUE(eventually([&] { return log().find("rm 0\n") != std::string::npos; }, 30)) << log();
  const long before = std::atol(last_value(log(), "noroute").c_str());
  // Echoes of another size, told apart in the capture.
  EXPECT_NE(a.run("ping -c 3 -i 0.2 -W 1 -s 200 -q 10.9.0.2 >/dev/null"), 0);
  EXPECT_TRUE(eventually([&] { return count(ring(), seen) >= 3; }, 30)) << ring();
  std::ofstream(box.root() / "card0" / "ftl0" / "fwd.count").close();
  ASSERT_TRUE(eventually([&] { return count(log(), "noroute ") == 2; }, 30)) << log();
  EXPECT_EQ(std::atol(last_value(log(), "noroute").c_str()) - before, 3) << log();
  for (const std::string& line : capture.frames())
    EXPECT_FALSE(line.ends_with("\t228")) << "none forwarded without the route";
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

}  // namespace
