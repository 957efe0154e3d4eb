// Two Linux hosts that the NP model forwards between in the running box, as
// the agents' traffic box tests set them up (root only): a namespace on the
// TAP of port 0 of each of the default box's NPs (host A on NP 2's eth.1.1,
// host B on NP 3's eth.1.5), joined to it by a bridge of the machine's
// namespace; A 10.1.0.2/24, B 10.2.0.2/24 with 10.9.0.2 on its loopback,
// each routing through the box's port. The forwarding client
// (forwarding_client.cpp, FORWARDING_CLIENT_PROGRAM) gives the ports their
// addresses through the broker and writes the route and ARP entries at the
// master agent.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "box_fixture.h"
#include "hw/testing/netns.h"
#include "test_modules.h"

namespace hal::test {

// What `command` writes on its standard output, without the trailing
// blanks.
inline std::string output_of(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[256];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
    ::pclose(pipe);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// How many times `text` holds `what`.
inline size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The value of the last "<key> <value>" line of `log`.
inline std::string last_value(const std::string& log, const std::string& key) {
  const size_t at = log.rfind(key + " ");
  if (at == std::string::npos) return {};
  const size_t from = at + key.size() + 1;
  return log.substr(from, log.find('\n', from) - from);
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

// The two hosts and their namespaces ("<prefix>a", "<prefix>b"); the box is
// the caller's, its profile from profile().
class ForwardedHosts {
 public:
  explicit ForwardedHosts(const std::string& prefix)
      : a(prefix + "a"),
        b(prefix + "b"),
        tapA(prefix + "ta" + std::to_string(::getpid())),
        tapB(prefix + "tb" + std::to_string(::getpid())),
        prefix_(prefix) {}

  // The profile lines that put the ports on the TAPs and run the
  // forwarding client.
  std::string profile() const {
    return "np.0.port.0 = " + tapA + "\nnp.1.port.0 = " + tapB + "\n" +
           card0_module("forwarding_client", "16M", FORWARDING_CLIENT_PROGRAM);
  }

  // The forwarding client's log.
  static std::string log(const appmgr::test::BoxRun& box) { return box.volume_file(0, "fwd.log"); }

  // Brings the hosts up once the box made the TAPs, and has the client
  // write the routes and ARP entries: "" once they are in place, else what
  // went wrong.
  std::string setUp(appmgr::test::BoxRun& box) {
    using appmgr::test::eventually;
    if (!a.made() || !b.made()) return a.why() + b.why();
    if (!eventually(
            [&] {
              const std::string started = box.box_log();
              return started.find("np 0 port 0: TAP " + tapA) != std::string::npos &&
                     started.find("np 1 port 0: TAP " + tapB) != std::string::npos;
            },
            60))
      return "the box made no TAPs: " + box.box_log() + box.stderr_text();
    const std::string pid = std::to_string(::getpid());
    linkA = std::make_unique<HostLink>(prefix_ + "a" + pid, tapA, a);
    linkB = std::make_unique<HostLink>(prefix_ + "b" + pid, tapB, b);
    if (!linkA->made() || !linkB->made()) return "the bridges to the TAPs failed";
    const struct {
      const hw::testing::TestNetns& ns;
      std::string device, address, router, extra;
    } hosts[] = {{a, linkA->inner(), "10.1.0.2/24", "10.1.0.1", ""},
                 {b, linkB->inner(), "10.2.0.2/24", "10.2.0.1", "10.9.0.2/32"}};
    std::string macs;
    for (const auto& h : hosts) {
      h.ns.run("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
      if (h.ns.run("ip link set dev lo up") != 0 || h.ns.run("ip addr add " + h.address + " dev " + h.device) != 0 ||
          h.ns.run("ip link set dev " + h.device + " up") != 0 ||
          h.ns.run("ip route add default via " + h.router) != 0 ||
          (!h.extra.empty() && h.ns.run("ip addr add " + h.extra + " dev lo") != 0))
        return "host " + h.address + " did not come up";
      const std::string mac =
          output_of("ip netns exec " + h.ns.name() + " cat /sys/class/net/" + h.device + "/address");
      if (mac.size() != 17) return "no MAC of " + h.device + ": " + mac;
      macs += mac + " ";
    }
    macA = macs.substr(0, 17);
    macB = macs.substr(18, 17);

    // Once strata opened IP on both ports, their router MACs are known.
    if (!eventually([&] { return log(box).find("router ") != std::string::npos; }, 240))
      return "no router MACs: " + log(box) + box.stderr_text();
    if (log(box).find("ipIfAddr eth.1.1 0\nipIfAddr eth.1.5 0\n") == std::string::npos)
      return "the ports' addresses were refused: " + log(box);
    const std::string routers = last_value(log(box), "router");
    if (routers.size() != 35) return "no router MACs: " + log(box);
    routerA = routers.substr(0, 17);
    routerB = routers.substr(18);
    if (routerA == "00:00:00:00:00:00" || routerB == "00:00:00:00:00:00")
      return "strata opened IP on one port only: " + log(box);
    for (const auto& [h, mac] : {std::pair{&hosts[0], routerA}, std::pair{&hosts[1], routerB}})
      if (h->ns.run("ip neigh replace " + h->router + " lladdr " + mac + " dev " + h->device + " nud permanent") != 0)
        return "no neighbour entry for " + h->router;
    std::ofstream(box.root() / "card0" / "ftl0" / "fwd.macs") << macs << "\n";
    if (!eventually([&] { return log(box).find("route 0\narp 0\narp 0\n") != std::string::npos; }, 60))
      return "the routes and ARP entries were refused: " + log(box);
    return "";
  }

  hw::testing::TestNetns a, b;
  const std::string tapA, tapB;
  std::unique_ptr<HostLink> linkA, linkB;
  std::string macA, macB, routerA, routerB;

 private:
  std::string prefix_;
};

}  // namespace hal::test
