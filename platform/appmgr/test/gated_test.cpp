// The routing daemon against a stand-in of its IP layer: the lists read in
// chunks, the static routes installed, route queries answered by the longest
// prefix, wake-ups and purges, the layer's and the daemon's ends, and what
// the daemon does with a layer that does not answer as it should.

#include "appmgr/gated.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "appmgr/signals/gated_signals.h"
#include "appmgr/signals/process_signals.h"
#include "appmgr/testing/ip_layer_stand_in.h"
#include "ose/test_kernel.h"

namespace appmgr::test {
namespace {

using namespace ose::test;

constexpr uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }
constexpr uint32_t kMask24 = 0xFFFFFF00, kMask16 = 0xFFFF0000;
// The lower layer of downlink `id`: a port of the Ethernet module.
constexpr uint32_t port(unsigned id) { return 0x80010000 | id; }

IpIfAddr address(uint32_t a, uint32_t mask, uint32_t flags = 0) {
  IpIfAddr r;
  r.address = a;
  r.mask = mask;
  r.flags = flags;
  return r;
}

// `n` connected downlinks, downlink i on port(i) with 10.0.i.1/24.
std::vector<StandInDownlink> downlinks(unsigned n) {
  std::vector<StandInDownlink> d(n);
  for (unsigned i = 1; i <= n; ++i) d[i - 1] = {port(i), kUp, {address(ip(10, 0, i, 1), kMask24)}};
  return d;
}

StaticRoute via(uint32_t destination, uint32_t mask, uint32_t next_hop) { return {destination, mask, next_hop, 0}; }
StaticRoute dev(uint32_t destination, uint32_t mask, uint32_t if_index) { return {destination, mask, 0, if_index}; }

// Lets the exchanges that are under way run to their end.
void settle() { ose::delay(50); }

// The daemon of vRouter 0 with `routes` beside the stand-in "ip.0", whose
// interfaces the test sets before start(); the daemon's lines kept.
struct Daemon {
  StandInIpLayer layer;
  std::vector<std::string> lines;
  ose::PROCESS pid = 0;  // the layer's
  ose::PROCESS daemon;

  explicit Daemon(std::vector<StaticRoute> routes = {}, unsigned interfaces = 1) {
    layer.downlinks = downlinks(interfaces);
    GatedConfig config;
    config.routes = std::move(routes);
    config.log = [this](const std::string& line) { lines.push_back(line); };
    daemon = start_gated(std::move(config));
  }
  ose::PROCESS start() {
    pid = layer.start();
    settle();
    return pid;
  }
  bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  // Whether the line `format` with the calling process's id for its %x was logged.
  bool logged_of_caller(const char* format) const {
    char line[96];
    std::snprintf(line, sizeof line, format, unsigned(ose::current_process()));
    return logged(line);
  }
  long requests(const std::string& what) const {
    return std::count(layer.requests.begin(), layer.requests.end(), what);
  }
};

struct RouteCase {
  const char* what;
  uint32_t destination;
  bool found;
  uint32_t next_hop;
  uint32_t if_index;
};

void expect_routes(ose::PROCESS layer, const std::vector<RouteCase>& cases) {
  for (const RouteCase& c : cases) {
    const QueryResult r = route_to(layer, c.destination);
    EXPECT_EQ(r.found, c.found) << c.what;
    EXPECT_EQ(r.next_hop, c.next_hop) << c.what;
    EXPECT_EQ(r.if_index, c.if_index) << c.what;
  }
}

TEST(Gated, ReadsTheListsChunkByChunkAndRoutesByTheLongestPrefix) {
  in_kernel([] {
    Daemon d({via(0, 0, ip(10, 0, 1, 254)), via(ip(10, 9, 0, 0), kMask16, ip(10, 0, 3, 9)),
              dev(ip(10, 9, 8, 0), kMask24, port(5)), via(ip(10, 7, 0, 0), kMask16, ip(10, 99, 0, 1)),
              via(ip(10, 0, 2, 0), kMask24, ip(10, 0, 4, 1))},
             25);
    const ose::PROCESS pid = d.start();

    EXPECT_EQ(d.layer.if_answers, (std::vector<unsigned>{10, 10, 5}));
    EXPECT_EQ(d.layer.addr_answers, (std::vector<unsigned>{10, 10, 5}));
    EXPECT_EQ(d.layer.requests, (std::vector<std::string>{"ifRqst", "ifRqst", "ifRqst", "addrRqst", "addrRqst",
                                                          "addrRqst", "setRts add 5 reply"}))
        << "one request for each chunk, the routes once the lists are read";
    ASSERT_EQ(d.layer.routes.size(), 5u);
    const StandInRoute& r = d.layer.routes.at({ip(10, 9, 0, 0), kMask16});
    EXPECT_EQ(r.proto, VIPR_LCM_setRts::kProtoStatic);
    EXPECT_EQ(r.cfg.type, IpRtCfg::kRemote);
    EXPECT_EQ(r.cfg.next_hop, ip(10, 0, 3, 9));
    EXPECT_EQ(r.state, VIPR_LCM_setRts::kActive);
    EXPECT_EQ(d.layer.routes.at({ip(10, 9, 8, 0), kMask24}).cfg.if_index, downlink_index(5))
        << "the layer applies a route named by its lower layer to its own interface";
    EXPECT_TRUE(d.logged("5 static routes in ip.0: 4 active, 1 inactive, 0 refused"));

    expect_routes(pid, {
                           {"a subnet of the last chunk", ip(10, 0, 25, 7), true, 0, port(25)},
                           {"a static route by its next hop", ip(10, 9, 1, 1), true, ip(10, 0, 3, 9), port(3)},
                           {"a longer static route by its interface", ip(10, 9, 8, 1), true, 0, port(5)},
                           {"an unreachable next hop gives way to the default", ip(10, 7, 0, 1), true,
                            ip(10, 0, 1, 254), port(1)},
                           {"the connected subnet wins a tie", ip(10, 0, 2, 5), true, 0, port(2)},
                           {"the default route", ip(192, 0, 2, 1), true, ip(10, 0, 1, 254), port(1)},
                       });
  });
}

TEST(Gated, KnowsOnlyTheAddressesOfInterfacesThatAreUpAndNotStandby) {
  in_kernel([] {
    Daemon d({}, 3);  // three interfaces of four addresses
    std::vector<StandInDownlink>& links = d.layer.downlinks;
    for (unsigned i = 1; i <= 3; ++i)
      for (unsigned k = 2; k <= 4; ++k) links[i - 1].addrs.push_back(address(ip(10, i, k, 1), kMask24));
    links[1].addrs.push_back(address(ip(10, 2, 9, 1), kMask24, IpIfAddr::kStandby));
    links[2].state = kDown;
    links.push_back({0, kUp, {address(ip(10, 5, 0, 1), kMask16)}});  // not connected
    const ose::PROCESS pid = d.start();

    EXPECT_EQ(d.layer.if_answers, (std::vector<unsigned>{3}));
    EXPECT_EQ(d.layer.addr_answers, (std::vector<unsigned>{10, 2}));
    EXPECT_EQ(d.layer.requests, (std::vector<std::string>{"ifRqst", "addrRqst", "addrRqst"}))
        << "no routes, no route request";
    expect_routes(pid, {
                           {"an address of interface 2", ip(10, 2, 4, 20), true, 0, port(2)},
                           {"a standby address", ip(10, 2, 9, 20), false, 0, 0},
                           {"an interface that is down", ip(10, 3, 2, 1), false, 0, 0},
                           {"an interface not connected", ip(10, 5, 1, 1), false, 0, 0},
                       });
  });
}

TEST(Gated, LogsTheRoutesTheLayerRefusesAndSendsThirtyTwoToASignal) {
  in_kernel([] {
    std::vector<StaticRoute> routes = {via(ip(10, 5, 0, 0), kMask16, ip(127, 0, 0, 1)),
                                       via(ip(10, 6, 0, 0), kMask16, ip(10, 99, 0, 1))};
    for (unsigned i = 0; i < 38; ++i) routes.push_back(via(ip(20, i, 0, 0), kMask16, ip(10, 0, 1, 2)));
    Daemon d(routes);
    const ose::PROCESS pid = d.start();

    EXPECT_EQ(std::vector<std::string>(d.layer.requests.begin() + 2, d.layer.requests.end()),
              (std::vector<std::string>{"setRts add 32 reply", "setRts add 8 reply"}));
    EXPECT_EQ(d.layer.routes.size(), 39u);
    EXPECT_TRUE(d.logged("ip.0 refused the static route 10.5.0.0/16 via 127.0.0.1"));
    EXPECT_TRUE(d.logged("32 static routes in ip.0: 30 active, 1 inactive, 1 refused"));
    EXPECT_TRUE(d.logged("8 static routes in ip.0: 8 active, 0 inactive, 0 refused"));
    expect_routes(pid, {{"the last route", ip(20, 37, 1, 1), true, ip(10, 0, 1, 2), port(1)}});
  });
}

TEST(Gated, AcknowledgesEachWakeUpAndReadsTheListsAgain) {
  in_kernel([] {
    Daemon d;
    const ose::PROCESS pid = d.start();
    d.layer.downlinks = downlinks(2);
    tell(pid, kDoWakeUp, 2);  // two wake-ups before the acknowledgement
    settle();
    EXPECT_EQ(d.layer.wake_ups_sent, 2u) << "one POSIX signal, and one more at the acknowledgement";
    EXPECT_EQ(d.layer.acknowledgements, 2u);
    EXPECT_EQ(d.requests("ifRqst"), 3);
    expect_routes(pid, {{"the new interface", ip(10, 0, 2, 9), true, 0, port(2)}});

    // A wake-up that asks for no acknowledgement gets none, and is read.
    ose::SIGNAL* plain = ose::alloc(GatedWakeUp::kSize, GatedWakeUp::kNumber);
    ose::put8(plain, GatedWakeUp::kAcknowledge, 0);
    ose::send_w_s(&plain, pid, d.daemon);
    settle();
    EXPECT_EQ(d.layer.acknowledgements, 2u);
    EXPECT_EQ(d.requests("ifRqst"), 4);

    // One of another process is refused: no acknowledgement, no reading.
    ose::SIGNAL* stranger = ose::alloc(GatedWakeUp::kSize, GatedWakeUp::kNumber);
    ose::put8(stranger, GatedWakeUp::kAcknowledge, 1);
    ose::send(&stranger, d.daemon);
    EXPECT_EQ(ose::receive_w_tmo(100, Sel{GatedWakeUp::kNumber}), nullptr);
    EXPECT_EQ(d.requests("ifRqst"), 4);
    EXPECT_TRUE(d.logged_of_caller("a wake-up from 0x%x, not ip.0, refused"));
  });
}

TEST(Gated, APurgeTakesTheRoutesOutAndBackAroundItsAnswer) {
  in_kernel([] {
    Daemon d({via(0, 0, ip(10, 0, 1, 254)), via(ip(10, 9, 0, 0), kMask16, ip(10, 0, 1, 9))});
    const ose::PROCESS pid = d.start();
    d.layer.requests.clear();
    tell(pid, kDoPurge, 1);
    settle();

    EXPECT_TRUE(d.layer.forwarding_enabled) << "forwarding enabled follows forwarding configured at the answer";
    EXPECT_EQ(d.layer.requests, (std::vector<std::string>{"setRts remove 2", "purgeResp", "ifRqst", "addrRqst",
                                                          "setRts add 2 reply", "ifRqst", "addrRqst"}))
        << "the removal wants no reply; the wake-up after the answer reads the lists once more";
    EXPECT_EQ(d.layer.routes.size(), 2u);
    EXPECT_FALSE(std::any_of(d.lines.begin(), d.lines.end(),
                             [](const std::string& l) { return l.find("did not answer") != std::string::npos; }));

    // A purge of another process is refused.
    send_new(VIPR_LCM_purgeRqst::kNumber, d.daemon, VIPR_LCM_purgeRqst::kSize);
    EXPECT_EQ(ose::receive_w_tmo(100, Sel{VIPR_LCM_purgeRqst::kReplyNumber}), nullptr);
    EXPECT_TRUE(d.logged_of_caller("a purge from 0x%x, not ip.0, refused"));
  });
}

TEST(Gated, AnswersRouteQueriesWhileItWaitsForTheLayer) {
  in_kernel([] {
    Daemon d({}, 12);
    const ose::PROCESS pid = d.start();
    d.layer.query_first = ip(10, 0, 12, 5);  // asked before each list answer of the next reading
    tell(pid, kDoWakeUp, 1);
    settle();
    ASSERT_EQ(d.layer.queries_first.size(), 4u) << "two interface answers, two address answers";
    for (const QueryResult& r : d.layer.queries_first) {
      EXPECT_TRUE(r.found);
      EXPECT_EQ(r.if_index, port(12));
      EXPECT_EQ(r.waited, 0u) << "answered at once, from the lists of the reading before";
    }
  });
}

TEST(Gated, AcknowledgesThePreShutdownNoticeOfItsVSwitchAndRunsFirstItsStartHook) {
  in_kernel([] {
    bool hooked = false;
    const ose::PROCESS daemon = start_gated({1, 4, {}, [](const std::string&) {}, [&hooked] { hooked = true; }});
    settle();
    EXPECT_TRUE(hooked);
    ose::SIGNAL* ack = ask(daemon, ROSTER_PRE_SHUTDOWN_NOTIFICATION, 8, ROSTER_PRE_SHUTDOWN_ACK);
    ASSERT_NE(ack, nullptr);
    ose::free_buf(&ack);
    ose::kill_proc(daemon);
  });
}

TEST(Gated, TheDaemonsEndReachesTheLayerThroughBothItsWatches) {
  in_kernel([] {
    Daemon d;
    const ose::PROCESS pid = d.start();
    tell(pid, kDoWakeUp, 1);
    route_to(pid, ip(10, 0, 1, 1));
    settle();
    ASSERT_EQ(d.layer.daemon, d.daemon);
    ASSERT_EQ(d.layer.query_process, d.daemon);
    ose::kill_proc(d.daemon);
    settle();
    EXPECT_EQ(d.layer.daemon, 0u);
    EXPECT_EQ(d.layer.query_process, 0u);
    EXPECT_FALSE(route_to(pid, ip(10, 0, 1, 1)).found) << "no daemon, no route";
  });
}

TEST(Gated, InstallsItsRoutesAgainInTheNextLayer) {
  in_kernel([] {
    Daemon d({via(0, 0, ip(10, 0, 1, 254))});
    const ose::PROCESS old = d.start();
    ASSERT_EQ(d.layer.routes.size(), 1u);
    ose::kill_proc(old);
    settle();
    EXPECT_TRUE(d.logged("ip.0 ended"));

    // Meanwhile no route is known.
    ose::SIGNAL* query = ose::alloc(GatedRouteQuery::kSize, GatedRouteQuery::kNumber);
    ose::put32(query, GatedRouteQuery::kDestination, ip(10, 0, 1, 1));
    ose::send(&query, d.daemon);
    query = ose::receive(Sel{GatedRouteQuery::kNumber});
    EXPECT_EQ(ose::get32(query, GatedRouteQuery::kIfIndex), 0u);
    ose::free_buf(&query);

    StandInIpLayer next;
    next.downlinks = downlinks(2);
    const ose::PROCESS pid = next.start();
    settle();
    EXPECT_EQ(next.routes.size(), 1u);
    expect_routes(pid, {{"the new layer's subnet", ip(10, 0, 2, 1), true, 0, port(2)}});
  });
}

// The layer ends while the daemon reads its lists: what it sent before its
// end and the reading skipped over is dropped with it, not refused as a
// stranger's, and the next layer is served.
TEST(Gated, WhatTheLayerSentBeforeItsEndIsDroppedWithIt) {
  in_kernel([] {
    Daemon d;
    const ose::PROCESS old = d.start();
    d.layer.mute = true;
    tell(old, kDoWakeUp, 1);
    settle();  // the daemon waits for the interface list
    ose::SIGNAL* wake = ose::alloc(GatedWakeUp::kSize, GatedWakeUp::kNumber);
    ose::put8(wake, GatedWakeUp::kAcknowledge, 1);
    ose::send_w_s(&wake, old, d.daemon);
    send_new(VIPR_LCM_purgeRqst::kNumber, d.daemon, VIPR_LCM_purgeRqst::kSize);
    ose::kill_proc(old);
    settle();
    EXPECT_TRUE(d.logged("ip.0 ended"));
    EXPECT_TRUE(d.logged_of_caller("a purge from 0x%x, not ip.0, refused")) << "a stranger's is still refused";
    EXPECT_FALSE(std::any_of(d.lines.begin(), d.lines.end(),
                             [](const std::string& l) { return l.find("wake-up") != std::string::npos; }));

    StandInIpLayer next;
    next.downlinks = downlinks(1);
    const ose::PROCESS pid = next.start();
    settle();
    expect_routes(pid, {{"the next layer's subnet", ip(10, 0, 1, 1), true, 0, port(1)}});
  });
}

TEST(Gated, ALayerThatDoesNotKeepToTheExchangeLeavesTheListsAsTheyWere) {
  in_kernel([] {
    Daemon d({}, 2);
    const ose::PROCESS pid = d.start();
    d.layer.downlinks = downlinks(1);

    d.layer.mute = true;
    tell(pid, kDoWakeUp, 1);
    ose::delay(2100);
    EXPECT_TRUE(d.logged("ip.0 did not answer with 0xf0c within 2000 ms"));
    d.layer.mute = false;
    d.layer.malformed = true;
    tell(pid, kDoWakeUp, 1);
    settle();
    EXPECT_TRUE(d.logged("an answer 0xf0c of 48 bytes that does not hold its 11 entries ended the reading"));
    expect_routes(pid, {{"a subnet of the lists before", ip(10, 0, 2, 1), true, 0, port(2)}});

    // A short route query and a stray signal are refused; the daemon lives on.
    send_new(GatedRouteQuery::kNumber, d.daemon, 8);
    send_new(0x1234, d.daemon, 8);
    settle();
    EXPECT_TRUE(d.logged_of_caller("a route query of 8 bytes from 0x%x refused"));
    EXPECT_TRUE(d.logged_of_caller("signal 0x1234 from 0x%x ignored"));
    d.layer.malformed = false;
    tell(pid, kDoWakeUp, 1);
    settle();
    expect_routes(pid, {{"the interface that went", ip(10, 0, 2, 1), false, 0, 0}});
  });
}

TEST(Gated, SignalLayouts) {
  // The offsets both sides read and write, as the layer's tables give them.
  EXPECT_EQ(VIPR_LCM_ifResp::kSize, VIPR_LCM_ifResp::kEntries + VIPR_LCM_ifResp::kEntryBytes);
  EXPECT_EQ(VIPR_LCM_ifResp::kSizeMany, VIPR_LCM_ifResp::kEntries + 10 * VIPR_LCM_ifResp::kEntryBytes);
  EXPECT_EQ(VIPR_LCM_addrResp::kSize, VIPR_LCM_addrResp::kEntries + VIPR_LCM_addrResp::kEntryBytes);
  EXPECT_EQ(VIPR_LCM_addrResp::kSizeMany, VIPR_LCM_addrResp::kEntries + 10 * VIPR_LCM_addrResp::kEntryBytes);
  EXPECT_EQ(VIPR_LCM_setRts::size(1), 80u);
  EXPECT_EQ(gated_name(2, 3), "gatedCore:2.3");
  EXPECT_EQ(ip_layer_name(7), "ip.7");
  EXPECT_EQ(ip_layer_index(7), 0x40070000u);

  uint8_t buf[VIPR_LCM_addrResp::kSizeMany] = {};
  auto* sig = reinterpret_cast<ose::SIGNAL*>(buf);
  IpIfAddr a = address(0x0A000001, kMask24, IpIfAddr::kRedirectTraffic);
  a.selector = 0x5A;
  a.rule_handle = 0x01020304;
  VIPR_LCM_addrResp::put_entry(sig, 1, {0x80010003, kUp, a});
  const uint8_t image[28] = {0x80, 0x01, 0x00, 0x03, 0, 0, 0, 3, 0x0A, 0, 0,    1, 0xFF, 0xFF,
                             0xFF, 0,    0x5A, 0,    0, 0, 1, 2, 3,    4, 0x40, 0, 0,    0};
  EXPECT_EQ(std::memcmp(buf + 28 + 28, image, sizeof image), 0);
  ose::put16(buf, VIPR_LCM_addrResp::kCount, 2);
  EXPECT_TRUE(VIPR_LCM_addrResp::fits(sig, 84));
  EXPECT_FALSE(VIPR_LCM_addrResp::fits(sig, 83));
  const AddrListEntry back = VIPR_LCM_addrResp::entry(sig, 1);
  EXPECT_EQ(back.addr.rule_handle, 0x01020304u);
  EXPECT_EQ(back.addr.selector, 0x5A);
  ose::put16(buf, VIPR_LCM_addrResp::kCount, 11);
  EXPECT_FALSE(VIPR_LCM_addrResp::fits(sig, sizeof buf)) << "at most ten entries";

  ose::put8(buf, VIPR_LCM_setRts::kCount, 5);
  EXPECT_TRUE(VIPR_LCM_setRts::fits(sig, VIPR_LCM_setRts::size(5)));
  EXPECT_FALSE(VIPR_LCM_setRts::fits(sig, VIPR_LCM_setRts::size(5) - 1));
}

}  // namespace
}  // namespace appmgr::test
