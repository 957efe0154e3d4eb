// The policy routes of the IP layer: the table kept in name order with its
// host buckets, the most specific match for a packet, the description and
// the routes' states.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "strata/vipr/vipr_policy.h"
#include "vipr_fixture.h"

namespace strata::test {
namespace {

constexpr uint32_t kHost = 0xFFFFFFFF;
constexpr uint16_t kTcp = 6, kUdp = 17, kIcmp = 1;

// Each part has to be within 0 to 255, or it spills into its neighbour. addr(10, 9, 9, 9) is
// 0x0A090909.
constexpr uint32_t addr(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

IpPolRtSel select(uint32_t src, uint32_t srcMask, uint32_t dst, uint32_t dstMask, uint16_t protocol = kTcp,
                  uint16_t srcPort = 0, uint16_t dstPort = 0) {
  // A mask of 0 matches any address and a port of 0 any port, but protocol 0 is no wildcard and
  // matches no packet. The incoming interface keeps its default unless a test sets it.
  IpPolRtSel s;
  s.srcAddr = src;
  s.srcMask = srcMask;
  s.dstAddr = dst;
  s.dstMask = dstMask;
  s.protocol = protocol;
  s.srcPort = srcPort;
  s.dstPort = dstPort;
  return s;
}

// An IPv4 header of 20 bytes and the two port words after it.
std::array<uint8_t, 24> packet(uint32_t src, uint32_t dst, uint8_t protocol = kTcp, uint16_t srcPort = 1024,
                               uint16_t dstPort = 80) {
  std::array<uint8_t, 24> p{};
  // Version 4 with a header of five words, so the ports start at byte 20. The fields not set here,
  // such as length and checksum, stay 0.
  p[0] = 0x45;
  p[9] = protocol;
  ose::put32(p.data(), 12, src);
  ose::put32(p.data(), 16, dst);
  ose::put16(p.data(), 20, srcPort);
  ose::put16(p.data(), 22, dstPort);
  return p;
}

class PolicyRoutes : public ViprTest {
 protected:
  void start() { startOverPorts(5); }
  ViprPolRtTbl& table() const { return ip->polRtTbl(); }
  uint32_t add(const char* name, const IpPolRtSel& sel, IpPolRtDst dst = {addr(10, 9, 9, 9), 0}) {
    uint32_t result = 0;
    // The last two arguments make a route internal and have it checked without being added. Both
    // are false, so this adds an ordinary static route.
    act([&] { result = table().addPolRt(name, sel, dst, false, false); });
    return result;
  }
  // The name of the best route for `p` (empty: none).
  std::string best(const std::array<uint8_t, 24>& p, size_t length = 24) {
    std::string name;
    act([&] {
      // The name is copied out inside act(), so no pointer to a route of the table is kept beyond
      // it.
      if (const ViprPolRt* rt = table().bestPolRt(p.data(), length)) name = rt->name();
    });
    return name;
  }
};

TEST_F(PolicyRoutes, TheMostSpecificMatchWinsWhateverTheOrder) {
  run({}, [&] {
    start();
    EXPECT_EQ(best(packet(addr(1, 2, 3, 4), addr(5, 6, 7, 8))), "") << "an empty table";

    // The /32 source is visited first (its bucket) and by name last.
    ASSERT_EQ(add("z-host", select(addr(1, 2, 3, 4), kHost, 0, 0)), kViprOk);
    ASSERT_EQ(add("a-net", select(addr(1, 2, 3, 0), 0xFFFFFF00, 0, 0)), kViprOk);
    EXPECT_EQ(best(packet(addr(1, 2, 3, 4), addr(5, 6, 7, 8))), "z-host");
    EXPECT_EQ(best(packet(addr(1, 2, 3, 5), addr(5, 6, 7, 8))), "a-net");
    act([&] { EXPECT_EQ(table().rmPolRt("z-host"), kViprOk); });
    // The same selector under a name that sorts before "a-net", as digits come before letters. The
    // result has to stay the host route, whichever of the two is met first.
    ASSERT_EQ(add("0-host", select(addr(1, 2, 3, 4), kHost, 0, 0)), kViprOk);
    EXPECT_EQ(best(packet(addr(1, 2, 3, 4), addr(5, 6, 7, 8))), "0-host") << "first by name now";

    // Protocol, then ports, decide between equal masks; no wildcard
    // protocol.
    ASSERT_EQ(add("web", select(addr(1, 2, 3, 0), 0xFFFFFF00, 0, 0, kTcp, 0, 80)), kViprOk);
    ASSERT_EQ(add("udp", select(addr(1, 2, 3, 0), 0xFFFFFF00, 0, 0, kUdp)), kViprOk);
    ASSERT_EQ(add("any-proto", select(addr(9, 0, 0, 0), 0xFF000000, 0, 0, 0)), kViprOk);
    EXPECT_EQ(best(packet(addr(1, 2, 3, 5), addr(5, 6, 7, 8), kTcp, 1024, 80)), "web");
    // Port 81 rules out "web", leaving the route of the same mask that names no port.
    EXPECT_EQ(best(packet(addr(1, 2, 3, 5), addr(5, 6, 7, 8), kTcp, 1024, 81)), "a-net");
    EXPECT_EQ(best(packet(addr(1, 2, 3, 5), addr(5, 6, 7, 8), kUdp)), "udp");
    for (uint8_t protocol : {kTcp, kUdp, kIcmp})
      EXPECT_EQ(best(packet(addr(9, 1, 1, 1), addr(5, 6, 7, 8), protocol)), "") << "protocol 0 matches none";
    // The port words end at byte 24, so 21 bytes do not hold them. "web" needs the destination
    // port and drops out, while "a-net" needs none and still matches.
    EXPECT_EQ(best(packet(addr(1, 2, 3, 5), addr(5, 6, 7, 8), kTcp, 1024, 80), 21), "a-net")
        << "a packet too short for its ports does not match a port";
    EXPECT_EQ(best(packet(addr(1, 2, 3, 5), addr(5, 6, 7, 8)), 19), "") << "shorter than a header";
  });
}

TEST_F(PolicyRoutes, ABucketMatchHidesTheNameList) {
  run({}, [&] {
    start();
    // More specific by its source mask, but only in the name list.
    ASSERT_EQ(add("list", select(addr(1, 2, 3, 0), 0xFFFFFF00, addr(5, 6, 7, 0), 0xFFFFFF00)), kViprOk);
    // A full /32 mask on the destination is enough to put a route into a host bucket. Once a
    // bucket gives a match, the list is not searched, even for a route with a longer source mask.
    ASSERT_EQ(add("bucket", select(0, 0, addr(5, 6, 7, 8), kHost)), kViprOk);
    EXPECT_EQ(best(packet(addr(1, 2, 3, 4), addr(5, 6, 7, 8))), "bucket");
    // This destination is outside the bucket route's /32, so the search goes on to the list.
    EXPECT_EQ(best(packet(addr(1, 2, 3, 4), addr(5, 6, 7, 9))), "list");
    act([&] {
      EXPECT_EQ(table().rmPolRt("bucket"), kViprOk);
      EXPECT_EQ(table().rmPolRt("bucket"), kViprNotFound);
    });
    EXPECT_EQ(best(packet(addr(1, 2, 3, 4), addr(5, 6, 7, 8))), "list") << "its bucket left with it";
  });
}

TEST_F(PolicyRoutes, RoutesAreKeptByNameAndDescribed) {
  run({}, [&] {
    start();
    for (const char* name : {"b", "a", "c"}) ASSERT_EQ(add(name, select(addr(1, 0, 0, 0), 0xFF000000, 0, 0)), kViprOk);
    act([&] {
      std::vector<std::string> names;
      table().forEachPolRt([&](const ViprPolRt& rt) { names.push_back(rt.name()); });
      EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));

      IpPolRtSel sel = select(addr(1, 2, 3, 4), 0xFFFF0000, 0, 0);
      EXPECT_EQ(table().addPolRt("a", sel, {}, false, false), kViprPresent);
      // The check passes and returns kViprOk, but nothing is stored, as the lookup after it shows.
      EXPECT_EQ(table().addPolRt("d", sel, {}, false, true), kViprOk) << "checked only";
      EXPECT_EQ(table().findPolRt("d"), nullptr);
      // Mask 0 turns both addresses into 0, which would leave a route that selects neither source
      // nor destination.
      EXPECT_EQ(table().addPolRt("zero", select(addr(1, 2, 3, 4), 0, addr(5, 0, 0, 1), 0), {}, false, false),
                kViprInvalid)
          << "both masked addresses 0";

      // The description prints this in decimal: 0x40051003 is 1074073603.
      sel.inIfIndex = 0x40051003;
      sel.dstAddr = addr(5, 6, 7, 8);
      sel.dstMask = kHost;
      sel.srcPort = 7;
      sel.dstPort = 9;
      ASSERT_EQ(table().addPolRt("internal", sel, {}, true, false), kViprOk);
      IpPolRtSel read;
      ASSERT_TRUE(table().getPolRt("internal", read));
      EXPECT_EQ(read.srcAddr, addr(1, 2, 0, 0)) << "kept masked";
      EXPECT_FALSE(table().getPolRt("none", read));
      // The search includes the given name itself, so a walk through the table has to pass a name
      // beyond the last one it saw or it stays where it is.
      EXPECT_EQ(table().nextPolRt("internal"), table().findPolRt("internal"));
      EXPECT_EQ(table().findPolRt("internal")->allocDescr(),
                "internal inIf:1074073603 dynamic src:1.2.0.0/16 dst:5.6.7.8/32\n"
                "proto:6 srcPort:7 dstPort:9 nexthop:<internal>");
      ASSERT_EQ(table().addPolRt("hop", sel, {addr(10, 9, 9, 9), 0}, false, false), kViprOk);
      // Eleven characters reach just to the first two digits of the interface number 1074073603.
      EXPECT_EQ(table().findPolRt("hop")->allocDescr().substr(0, 11), "hop inIf:10");
      EXPECT_NE(table().findPolRt("hop")->allocDescr().find("static"), std::string::npos);
      EXPECT_NE(table().findPolRt("hop")->allocDescr().find("nexthop:10.9.9.9"), std::string::npos);
    });
  });
}

TEST_F(PolicyRoutes, RoutesAreActiveWhileTheirInterfacesAreUp) {
  run({}, [&] {
    start();
    // Two interfaces, so that the layer stays up with one of them.
    for (uint32_t port : {1u, 2u}) {
      const RowAnswer a =
          askRow(broker.pid(), {cairn::CAIRN_CREATE, tableId("ipIfAddr"), subRealm(), 0, cairn::CAIRN_SIG_VERSION,
                                400 + port, addrRow(ethPort(port), addr(10, 9, port, 1), 0xFFFFFF00)});
      ASSERT_EQ(a.result, 0u);
      // Lets the new address take effect before the next request and before the states are read.
      pass(20);
    }
    ViprDnlink* lif = dnlink(ethPort(1));
    ASSERT_NE(lif, nullptr);
    act([&] {
      // A route names its outgoing interface by the low 12 bits of the interface id, while the
      // incoming one below is given as the whole index word.
      const uint16_t id = uint16_t(lif->lif_ifIndex().ifId() & 0xFFF);
      ASSERT_EQ(
          table().addPolRt("any", select(addr(1, 0, 0, 0), 0xFF000000, 0, 0), {addr(10, 9, 9, 9), 0}, false, false),
          kViprOk);
      IpPolRtSel in = select(addr(2, 0, 0, 0), 0xFF000000, 0, 0);
      in.inIfIndex = lif->lif_ifIndex().word;
      ASSERT_EQ(table().addPolRt("in", in, {}, false, false), kViprOk);
      ASSERT_EQ(table().addPolRt("out", select(addr(3, 0, 0, 0), 0xFF000000, 0, 0), {0, id}, false, false), kViprOk);
      // 0xABC stands for no interface of this layer, so the route is accepted but cannot become
      // active.
      ASSERT_EQ(table().addPolRt("gone", select(addr(4, 0, 0, 0), 0xFF000000, 0, 0), {0, 0xABC}, false, false),
                kViprOk);
      EXPECT_EQ(table().findPolRt("out")->allocDescr().substr(table().findPolRt("out")->allocDescr().rfind(':') + 1),
                lif->lif_nameStr())
          << "the outgoing interface by name";
      EXPECT_EQ(table().findPolRt("gone")->allocDescr().back(), ':') << "no such interface";

      ASSERT_EQ(ip->l_getState(), kUp);
      // rehash() returns how many routes changed state, not how many are active: three become
      // active here, and a second call finds nothing to change.
      EXPECT_EQ(table().rehash(), 3u) << "all but the one whose interface is missing";
      EXPECT_EQ(table().rehash(), 0u);
      lif->lif_updateState(kDown);
      ASSERT_EQ(ip->l_getState(), kUp);
      // "in" and "out" depend on the interface that went down. "any" goes by its next hop address
      // and stays active, in state 4, while an inactive route is in state 2.
      EXPECT_EQ(table().rehash(), 2u);
      EXPECT_EQ(table().findPolRt("any")->state(), 4u);
      EXPECT_EQ(table().findPolRt("in")->state(), 2u);
      ip->l_updateState(kDown);
      // Just "any" was still active, so it is the one route that changes now.
      EXPECT_EQ(table().rehash(), 1u) << "the layer down: none active";
      EXPECT_EQ(table().findPolRt("any")->state(), 2u);
    });
  });
}

}  // namespace
}  // namespace strata::test
