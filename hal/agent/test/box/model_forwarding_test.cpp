// The NP model forwards real traffic in the running box: two namespaces,
// each on the TAP of port 0 of one of the default box's NPs (NP 2 and NP
// 3), ping each other through the box once a test client has written the
// route and ARP entries through the master agent; the model rewrites and
// forwards each packet without the agent seeing it, and once the route is
// removed the packets go up to the control point, counted by the model as
// having no route.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "box_fixture.h"
#include "default_box.h"
#include "forwarded_hosts.h"
#include "hw/testing/tshark.h"
#include "test_modules.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using hal::test::count_of;
using hal::test::last_value;

TEST(ModelForwarding, APingBetweenNamespacesIsForwardedByTheModelUntilItsRouteGoesThenTheNpSendsItUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "the namespaces and the ports' TAPs need root";
  if (std::system("command -v tshark >/dev/null") != 0) GTEST_SKIP() << "no tshark (tools/setup installs it)";
  hal::test::ForwardedHosts hosts("mf");
  BoxRun box(appmgr::test::default_box() + hal::test::probe_module() + hosts.profile());
  const auto ring = [&] { return box.volume_file(0, "ring.txt"); };
  const auto log = [&] { return hal::test::ForwardedHosts::log(box); };
  const std::string why = hosts.setUp(box);
  ASSERT_EQ(why, "") << ring();
  hw::testing::TestNetns &a = hosts.a, &b = hosts.b;
  const std::string &macB = hosts.macB, &routerB = hosts.routerB;

  // The TTL, source and destination MAC and IP length of each echo request
  // to B.
  hw::testing::Tshark capture({.netns = b.name(),
                               .device = hosts.linkB->inner(),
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
  EXPECT_EQ(count_of(ring(), seen), 0u) << "the agent saw none of them";

  // Without the route NP 2 sends each request up with no route (reason 6)
  // and counts it; the agent hands them to the IP layer.
  std::ofstream(box.root() / "card0" / "ftl0" / "fwd.rm").close();
  ASSERT_TRUE(eventually([&] { return log().find("rm 0\n") != std::string::npos; }, 30)) << log();
  const long before = std::atol(last_value(log(), "noroute").c_str());
  // Echoes of another size, told apart in the capture.
  EXPECT_NE(a.run("ping -c 3 -i 0.2 -W 1 -s 200 -q 10.9.0.2 >/dev/null"), 0);
  EXPECT_TRUE(eventually([&] { return count_of(ring(), seen) >= 3; }, 30)) << ring();
  std::ofstream(box.root() / "card0" / "ftl0" / "fwd.count").close();
  ASSERT_TRUE(eventually([&] { return count_of(log(), "noroute ") == 2; }, 30)) << log();
  EXPECT_EQ(std::atol(last_value(log(), "noroute").c_str()) - before, 3) << log();
  for (const std::string& line : capture.frames())
    EXPECT_FALSE(line.ends_with("\t228")) << "none forwarded without the route";
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

}  // namespace
