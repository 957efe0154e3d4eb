// The ports' and the module's tables as the broker asks them: the
// configuration rows checked and sent to the fake agent, the statistics and
// status rows answered from its replies, the bandwidth rows of the
// vSwitches and the data sources.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "cairn/embmgt/signal_buffer.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "port_fixture.h"
#include "strata/eth/eth_tables.h"
#include "strata/layer/if_tables.h"

namespace strata::test {
namespace {

using Fill = std::function<void(cairn::cairn_SignalBuffer&)>;
using cairn::test::put_u32;
using hal::HalHeader;

// Port 1 is told it is copper in the configuration test. Tests that need a gigabit port without
// that notice use port 2 by its plain number.
constexpr uint32_t kGigabitPort = 1, kFastPort = 5;

// The value is the index in four bytes followed by the name with its terminating zero, so "v10"
// with index 10 takes 4 + 4 = 8 bytes. The tag must go in before its value.
void putNamed(cairn::cairn_SignalBuffer& b, uint32_t tag, uint32_t index, const std::string& name) {
  uint8_t word[4];
  ose::put32(word, 0, index);
  b.putTag(tag);
  b.put(4, word, uint32_t(name.size() + 1), name.c_str());
}
// A boolean field is one byte wide, unlike the four-byte fields put_u32 writes.
void putBool(cairn::cairn_SignalBuffer& b, uint32_t tag, bool value) {
  const uint8_t byte = value ? 1 : 0;
  b.putTag(tag);
  b.put(1, &byte);
}
// The row fields of an answer (tags from 256; the agent adds its own).
size_t rowFields(const RowAnswer& a) {
  // The key counts too, since its tag is 256. A count of 1 therefore means that the row came back
  // with its key and no values.
  size_t n = 0;
  for (const auto& [tag, value] : a.fields) n += tag >= 256 && tag < 512 ? 1 : 0;
  return n;
}
// Six bytes are read whatever the vector's size, so callers must pass a full address.
void putMac(cairn::cairn_SignalBuffer& b, uint32_t tag, const std::vector<uint8_t>& mac) {
  b.putTag(tag);
  b.put(6, mac.data());
}

// Fixture for the row tests. The IP layer is a member so that it stays connected after stackIp
// returns. As a member of the derived class it is destroyed before the Port base it is connected
// to.
class Tables : public Port {
 protected:
  // A row request of `table` for the port `number` (its key first), from
  // vSwitch `vSwitch`.
  RowAnswer ask(ose::SIGSELECT op, const std::string& table, uint16_t number, const Fill& fill = {},
                uint8_t vSwitch = 0, uint32_t id = 7) {
    // The key is written as tag 256 before fill runs, so a fill starts at 257. Field f of a row
    // has tag 256 + f: a bad value under tag 258 is reported in errors as field 2. The vSwitch
    // goes into the second byte of the realm word, 3 becoming 0x300.
    const uint32_t key = portIndex(number).word;
    return askRow(modulePid, {op, tableId(table), uint32_t(vSwitch) << 8, 0, cairn::CAIRN_SIG_VERSION, id,
                              [&](cairn::cairn_SignalBuffer& b) {
                                put_u32(b, 256, key);
                                if (fill) fill(b);
                              }});
  }
  // The numbers of the port requests the agent got for `port` since `from`.
  std::vector<uint32_t> sequence(uint16_t number, size_t from) {
    // Order of arrival is kept, because the tests compare the whole sequence and not just which
    // requests were sent. Callers take agent->requests.size() as `from` right before the action,
    // which leaves out what start-up and stacking sent.
    std::vector<uint32_t> out;
    for (size_t i = from; i < agent->requests.size(); ++i) {
      const hal::test::FakeRequest& r = agent->requests[i];
      // The port's index word sits at byte 28 of these requests. The number range covers 0x118a
      // disable, 0x1186 configure and 0x1188 enable, and drops the statistics and other queries.
      if (r.u32(28) == portIndex(number).word && r.number >= 0x1186 && r.number <= 0x118a) out.push_back(r.number);
    }
    return out;
  }
  // Port `number` stacked under an IP layer, enabled and with link.
  void stackIp(uint16_t number) {
    // modulePid is set before connect, as with the other upper layers here. The link notice comes
    // after the connection and brings the port to kUp. A failed ASSERT returns from this helper
    // alone, and the calling test goes on.
    ip = std::make_unique<Upper>("ip.0", kIp, 0);
    ip->modulePid = modulePid;
    ASSERT_EQ(ip->connect(number), 0u);
    linkNotice(number, 1);
    ASSERT_EQ(port(number)->l_getState(), kUp);
  }
  std::unique_ptr<Upper> ip;
};

// ---------------------------------------------------------------------------
// dot3PortConfig

struct ConfigCase {
  const char* what;
  uint16_t port;
  Fill fill;
  // 35 for a refused row and 0 for an accepted one. The message tells refusals apart where there
  // is one; values plainly out of range are refused with message 0.
  uint32_t result;
  uint32_t message;
  // Field numbers, not tags: {7} is the field sent under tag 263.
  std::vector<uint32_t> flagged;
};

TEST_F(Tables, PortConfigRefusesWhatThePortCannotRun) {
  run({1, 2}, [&] {
    start();
    // Port 2 gets no such notice. The same value 3 in field 2 is thus refused on port 1 with
    // message 4 and accepted on port 2.
    agent->sendMediaNotice(modulePid, 0, 0x1);  // port 1 copper
    // The notice travels as a message, so it has to be handled before the first case relies on the
    // media.
    settle();
    // Speeds are 0 for 10M, 1 for 100M, 2 for 1000M and 3 for auto. The two accepted rows stand
    // last and do change their ports; the checks after the loop read what they left.
    const ConfigCase cases[] = {
        {"auto on copper gigabit", kGigabitPort, [](auto& b) { put_u32(b, 258, 3); }, 35, 4, {2}},
        {"100M on gigabit", 2, [](auto& b) { put_u32(b, 258, 1); }, 35, 3, {2}},
        {"1000M on 10/100", kFastPort, [](auto& b) { put_u32(b, 258, 2); }, 35, 5, {2}},
        {"half duplex on gigabit", 2, [](auto& b) { put_u32(b, 259, 0); }, 35, 6, {3}},
        {"advertisement on gigabit", 2, [](auto& b) { put_u32(b, 261, 1); }, 35, 7, {5}},
        {"duplex advertisement on gigabit", 2, [](auto& b) { put_u32(b, 262, 2); }, 35, 7, {6}},
        {"1000M advertised on 10/100", kFastPort, [](auto& b) { put_u32(b, 261, 2); }, 35, 5, {5}},
        {"default VLAN 0", kFastPort, [](auto& b) { putNamed(b, 263, 0, "zero"); }, 35, 0, {7}},
        {"default VLAN above 4095", kFastPort, [](auto& b) { putNamed(b, 263, 4096, "big"); }, 35, 0, {7}},
        {"speed out of range", kFastPort, [](auto& b) { put_u32(b, 258, 9); }, 35, 0, {2}},
        {"auto on fibre gigabit", 2, [](auto& b) { put_u32(b, 258, 3); }, 0, 0, {}},
        {"10M on 10/100", kFastPort, [](auto& b) { put_u32(b, 258, 0); }, 0, 0, {}},
    };
    for (const ConfigCase& c : cases) {
      // A copy of the 48 configuration bytes, taken before the request. A pointer would follow the
      // port's own bytes and compare them with themselves.
      const std::vector<uint8_t> before(port(c.port)->config().bytes, port(c.port)->config().bytes + 48);
      const RowAnswer a = ask(cairn::CAIRN_MODIFY, "dot3PortConfig", c.port, c.fill);
      // The ASSERT leaves the lambda when no answer came, so the fields below are not compared on
      // an empty answer.
      ASSERT_TRUE(a.answered) << c.what;
      EXPECT_EQ(a.result, c.result) << c.what;
      EXPECT_EQ(a.message, c.message) << c.what;
      EXPECT_EQ(a.errors, c.flagged) << c.what;
      if (c.result) {
        EXPECT_EQ(std::vector<uint8_t>(port(c.port)->config().bytes, port(c.port)->config().bytes + 48), before)
            << c.what << ": a refused row changes nothing";
      }
    }
    // Port 2 kept auto from its accepted row. Port 5 was given the fixed speed 0, which also turns
    // its autonegotiation off.
    EXPECT_EQ(port(2)->config().u8(EthConfig::kAutoNeg), 1);
    EXPECT_EQ(port(kFastPort)->config().u8(EthConfig::kAutoNeg), 0);
    EXPECT_EQ(port(kFastPort)->config().u8(EthConfig::kSpeed), EthConfig::kSpeed10);
    // "discard" is no VLAN.
    ASSERT_EQ(
        ask(cairn::CAIRN_MODIFY, "dot3PortConfig", kFastPort, [](auto& b) { putNamed(b, 263, 10, "v10"); }).result, 0u);
    // Both parts of the named value are kept: the index as the VLAN id and the name beside it. The
    // name is what a system VLAN is later matched against.
    EXPECT_EQ(port(kFastPort)->config().u32(EthConfig::kDefVlan), 10u);
    EXPECT_EQ(port(kFastPort)->defVlanName(), "v10");
    ask(cairn::CAIRN_MODIFY, "dot3PortConfig", kFastPort,
        [](auto& b) { putNamed(b, 263, cairn::cairn_NamedIndex_t::kNoIndex, "discard"); });
    // kNoIndex is stored as 4095, the value that stands for no default VLAN in these tests,
    // although 4096 sent as an index is refused.
    EXPECT_EQ(port(kFastPort)->config().u32(EthConfig::kDefVlan), 4095u);
    // The port's own row cannot go; another key is not the port's.
    EXPECT_EQ(ask(cairn::CAIRN_DELETE, "dot3PortConfig", kFastPort).result, 42u);
    EXPECT_EQ(ask(cairn::CAIRN_DELETE, "PortRtrMACConfig", kFastPort).result, 42u);
  });
}

TEST_F(Tables, PortConfigChangesReachTheAgentWithTheirMasks) {
  run({1, 2}, [&] {
    start();
    // The port has to be up under a layer here, so that a change made to a running port shows its
    // disable and enable around the configure request.
    stackIp(kFastPort);
    struct Change {
      const char* what;
      Fill fill;
      // The mask expected in the single configure request, or 0 when no configure request may be
      // sent.
      uint32_t mask;
      std::vector<uint32_t> sequence;  // disable, configure, enable; or configure only
    };
    const std::vector<uint32_t> cycle = {0x118a, 0x1186, 0x1188};
    // The rows build on each other. Jumbo set by the first is still set at the last, which sends
    // the same value and must cause no request. A new speed sets three mask bits (0x61 is 0x40 +
    // 0x20 + 0x01), the other changes one. The default VLAN is changed without taking the port
    // down.
    const Change changes[] = {
        {"jumbo", [](auto& b) { putBool(b, 260, true); }, 0x10, cycle},
        {"speed", [](auto& b) { put_u32(b, 258, 0); }, 0x61, cycle},
        {"loopback", [](auto& b) { put_u32(b, 257, 1); }, 0x80, cycle},
        {"default VLAN", [](auto& b) { putNamed(b, 263, 20, "v20"); }, 0x4000, {0x1186}},
        {"unchanged", [](auto& b) { putBool(b, 260, true); }, 0, {}},
    };
    for (const Change& c : changes) {
      // Taken anew for each change, so that a row is judged by its own requests and not by those
      // of the rows before it.
      const size_t from = agent->requests.size();
      ASSERT_EQ(ask(cairn::CAIRN_MODIFY, "dot3PortConfig", kFastPort, c.fill).result, 0u) << c.what;
      EXPECT_EQ(sequence(kFastPort, from), c.sequence) << c.what;
      EXPECT_EQ(masks(kFastPort, from), c.mask ? std::vector<uint32_t>{c.mask} : std::vector<uint32_t>{}) << c.what;
    }
    // The agent's record is read at the same EthConfig offsets as the port's own configuration,
    // which shows that the values arrived and not just their masks.
    EXPECT_EQ(record(kFastPort)[EthConfig::kJumbo], 1);
    EXPECT_EQ(record(kFastPort)[EthConfig::kMode], 1);
    // In loopback the agent's link notices are only remembered; leaving it
    // restores the link they gave.
    linkNotice(kFastPort, 0);
    // The notice of link 0 has no effect yet. Setting field 1 back to 0 below ends the loopback,
    // and the remembered 0 then takes the port down without a further notice.
    EXPECT_TRUE(port(kFastPort)->linkIsUp());
    ask(cairn::CAIRN_MODIFY, "dot3PortConfig", kFastPort, [](auto& b) { put_u32(b, 257, 0); });
    EXPECT_FALSE(port(kFastPort)->linkIsUp());
    EXPECT_EQ(port(kFastPort)->l_getState(), kDown);
  });
}

TEST_F(Tables, JumboAndDefaultVlanOfALagMemberAreAcceptedAndChangeNothing) {
  run({1, 2}, [&] {
    start();
    Upper lag("lag.1", kLag, 1, 4);
    lag.modulePid = modulePid;
    ASSERT_EQ(lag.connect(kFastPort), 0u);
    // Taken after the LAG has connected, so requests caused by the stacking do not count as a
    // reaction to the row.
    const size_t from = agent->requests.size();
    const RowAnswer a = ask(cairn::CAIRN_MODIFY, "dot3PortConfig", kFastPort, [](auto& b) {
      putBool(b, 260, true);
      putNamed(b, 263, 30, "v30");
    });
    EXPECT_EQ(a.result, 0u);
    // The result is 0 even though both values were dropped. Message 1 is what tells the caller, so
    // the two must be checked together.
    EXPECT_EQ(a.message, 1u);
    EXPECT_EQ(port(kFastPort)->config().u8(EthConfig::kJumbo), 0);
    EXPECT_EQ(port(kFastPort)->config().u32(EthConfig::kDefVlan), 4095u);
    EXPECT_EQ(port(kFastPort)->defVlanName(), "discard");
    EXPECT_TRUE(masks(kFastPort, from).empty());
  });
}

// ---------------------------------------------------------------------------
// PortRtrMACConfig

TEST_F(Tables, RouterMacIsUnicastZeroSelectsTheModulesAndAChangeReconfigures) {
  run({1, 2}, [&] {
    start();
    stackIp(kFastPort);
    // The lowest bit of the first byte marks a group address: 01 has it set and is refused with
    // field 1 flagged, while 02 in the address below has it clear and passes.
    const RowAnswer group = ask(cairn::CAIRN_MODIFY, "PortRtrMACConfig", kFastPort, [](auto& b) {
      putMac(b, 257, {1, 0, 0x5e, 0, 0, 1});
    });
    EXPECT_EQ(group.result, 35u);
    EXPECT_EQ(group.errors, std::vector<uint32_t>{1});
    const std::vector<uint8_t> mac = {0x02, 0x42, 0, 0, 0, 0x99};
    size_t from = agent->requests.size();
    ASSERT_EQ(ask(cairn::CAIRN_MODIFY, "PortRtrMACConfig", kFastPort, [&](auto& b) { putMac(b, 257, mac); }).result,
              0u);
    // Unlike a new default VLAN, a new router MAC takes the running port through the full cycle of
    // disable, configure and enable.
    EXPECT_EQ(sequence(kFastPort, from), (std::vector<uint32_t>{0x118a, 0x1186, 0x1188}));
    EXPECT_EQ(masks(kFastPort, from), std::vector<uint32_t>{0x04});
    EXPECT_EQ(EthMac(record(kFastPort).data() + EthConfig::kRouterMac), EthMac(mac.data()));
    // The layer above must hear of the new address too. The pointer is null when it was given no
    // link state, hence the ASSERT before bytes are read from it.
    const std::vector<uint8_t>* state = ip->linkState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(EthMac(state->data() + 38), EthMac(mac.data())) << "the uplink's third MAC";
    from = agent->requests.size();
    ask(cairn::CAIRN_MODIFY, "PortRtrMACConfig", kFastPort, [&](auto& b) { putMac(b, 257, mac); });
    EXPECT_TRUE(masks(kFastPort, from).empty()) << "the same MAC changes nothing";
    // The zeros are not passed on: the agent's record then holds the module's base MAC.
    ask(cairn::CAIRN_MODIFY, "PortRtrMACConfig", kFastPort, [&](auto& b) { putMac(b, 257, {0, 0, 0, 0, 0, 0}); });
    EXPECT_EQ(EthMac(record(kFastPort).data() + EthConfig::kRouterMac), module->baseMac());
  });
}

// ---------------------------------------------------------------------------
// Statistics

TEST_F(Tables, Dot3StatsAnswersOnceBothRepliesAreInWithTheSums) {
  run({1, 2}, [&] {
    start();
    hal::test::FakePort& fake = agent->ports[idOf(kFastPort)];
    // The values name their source: 1010 is receive counter 10 and 2016 is transmit counter 16. A
    // field filled from the wrong counter or the wrong reply shows at once.
    for (uint32_t k = 0; k < 21; ++k) fake.rxCounters.push_back(1000 + k);
    for (uint32_t k = 0; k < 24; ++k) fake.txCounters.push_back(2000 + k);
    // The silence covers one transmit query. The second request below is answered in full, while
    // the first stays pending with its receive reply in.
    agent->plan(hal::HalEthIfQueryTxStatsReq::kNumber, hal::test::Answer::silent);
    EXPECT_FALSE(ask(cairn::CAIRN_GET, "dot3Stats", kFastPort).answered) << "the transmit reply is missing";
    EXPECT_EQ(port(kFastPort)->pendingStats(), 1u);
    // A different id from the first request, which is still waiting under 7.
    const RowAnswer a = ask(cairn::CAIRN_GET, "dot3Stats", kFastPort, {}, 0, 8);
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.result, 0u);
    const auto R = [](uint32_t k) { return 1000 + k; };
    const auto T = [](uint32_t k) { return 2000 + k; };
    EXPECT_EQ(a.u32(256), portIndex(kFastPort).word);
    EXPECT_EQ(a.u32(257), R(10));
    EXPECT_EQ(a.u32(258), T(16));
    EXPECT_EQ(a.u32(259), T(12));
    EXPECT_EQ(a.u32(260), T(13));
    EXPECT_EQ(a.u32(261), T(14));
    EXPECT_EQ(a.u32(262), T(10));
    EXPECT_EQ(a.u32(263), T(17));
    EXPECT_EQ(a.u32(264), T(23));
    EXPECT_EQ(a.u32(265), R(8));
    EXPECT_EQ(a.u32(266), R(15));
    // Fields 11 and 12 carry the same sum, 1000 + 2000 = 3000.
    EXPECT_EQ(a.u32(267), R(0) + T(0));
    EXPECT_EQ(a.u32(268), R(0) + T(0));
    EXPECT_EQ(a.u32(269), R(14));
    // Six transmit counters are added up: 6 * 2000 + (2 + 3 + 4 + 5 + 6 + 7) = 12027.
    EXPECT_EQ(a.u32(270), T(2) + T(3) + T(4) + T(5) + T(6) + T(7));
    EXPECT_EQ(a.u32(271), R(9) + T(9));
    EXPECT_EQ(a.u32(272), R(20) + T(22));
    EXPECT_EQ(a.u32(273), 0u) << "half duplex";
    EXPECT_EQ(port(kFastPort)->pendingStats(), 1u) << "the first one still waits";
    // A port without an agent answers the key at once.
    const RowAnswer none = ask(cairn::CAIRN_GET, "dot3Stats", 3);
    ASSERT_TRUE(none.answered);
    EXPECT_EQ(none.result, 0u);
    // The key counts as one, so no statistics field came with it. Result 0 with a bare key is the
    // answer here, not an error.
    EXPECT_EQ(rowFields(none), 1u);
    EXPECT_EQ(ask(cairn::CAIRN_GET, "dot3Stats", 6, {}, 0, 9).u32(256), portIndex(6).word);
  });
}

TEST_F(Tables, ExtendedStatisticsAreTheRepliesWordForWord) {
  run({1, 2}, [&] {
    start();
    hal::test::FakePort& fake = agent->ports[idOf(kFastPort)];
    for (uint32_t k = 0; k < 21; ++k) fake.rxCounters.push_back(100 + k);
    for (uint32_t k = 0; k < 24; ++k) fake.txCounters.push_back(500 + k);
    const RowAnswer rx = ask(cairn::CAIRN_GET, "etherRXStats", kFastPort);
    ASSERT_EQ(rx.result, 0u);
    // Fields 1 to 16 are receive counters 0 to 15. Counters 16 and 17 have no field in the row, so
    // field 17 is counter 18 with the value 118, and field 19 is counter 20. The transmit row
    // below has no such gap.
    for (uint32_t f = 1; f <= 16; ++f) EXPECT_EQ(rx.u32(256 + f), 100 + f - 1) << "rx field " << f;
    for (uint32_t f = 17; f <= 19; ++f) EXPECT_EQ(rx.u32(256 + f), 100 + f + 1) << "rx field " << f;
    const RowAnswer tx = ask(cairn::CAIRN_GET, "etherTXStats", kFastPort);
    ASSERT_EQ(tx.result, 0u);
    for (uint32_t f = 1; f <= 24; ++f) EXPECT_EQ(tx.u32(256 + f), 500 + f - 1) << "tx field " << f;
    // A failed reply gives the key only.
    agent->handlers[hal::HalEthIfQueryRxStatsReq::kNumber].handle = [](ose::SIGNAL**, ose::PROCESS) {
      return hal::test::Outcome::failed();
    };
    const RowAnswer failed = ask(cairn::CAIRN_GET, "etherRXStats", kFastPort);
    // The failure does not reach the result. A caller sees it by the missing fields.
    EXPECT_EQ(failed.result, 0u);
    EXPECT_EQ(rowFields(failed), 1u);
    // A next answers the port above the key, not the key's own.
    const RowAnswer next = ask(cairn::CAIRN_NEXT, "etherTXStats", kFastPort);
    EXPECT_EQ(next.u32(256), portIndex(6).word);
  });
}

TEST_F(Tables, PortConfigOperReportsTypeStateAutonegotiationAndLagMembership) {
  run({1, 2}, [&] {
    start();
    stackIp(kFastPort);
    // A reference to the agent's port, so that changing it between two requests changes the next
    // reply.
    hal::test::FakePort& fake = agent->ports[idOf(kFastPort)];
    fake.autoNegComplete = 1;
    fake.duplex = 1;
    fake.speed = 0;
    fake.link = 1;
    // Not const, because the map's operator[] is used on the fields further down.
    RowAnswer a = ask(cairn::CAIRN_GET, "portConfigOper", kFastPort);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.u32(257), portIndex(kFastPort).word);
    EXPECT_EQ(a.u32(258), 1u) << "fastEthernet";
    EXPECT_EQ(a.u32(259), 1u) << "up";
    EXPECT_EQ(EthMac(a.fields[260].data()), port(kFastPort)->operMac());
    EXPECT_EQ(a.u32(261), 0u) << "complete";
    EXPECT_EQ(a.u32(262), 1u) << "full";
    EXPECT_EQ(a.u32(263), 0u) << "10M";
    EXPECT_EQ(a.u32(264), 1u) << "linkPass";
    fake.autoNegComplete = 0;
    fake.link = 0;
    a = ask(cairn::CAIRN_GET, "portConfigOper", kFastPort);
    EXPECT_EQ(a.u32(261), 1u) << "in progress";
    // The duplex field is left out while autonegotiation runs, rather than sent with an old or
    // made-up value.
    EXPECT_EQ(a.fields.count(262), 0u);
    EXPECT_EQ(a.u32(264), 0u);
    // No link notice was sent: the link 0 in the reply to this query is enough to turn the state
    // from up to down.
    EXPECT_EQ(a.u32(259), 0u) << "down without link";
    // A gigabit port without autonegotiation; and a LAG member.
    a = ask(cairn::CAIRN_GET, "portConfigOper", 2);
    EXPECT_EQ(a.u32(258), 0u) << "gigEthernet";
    EXPECT_EQ(a.u32(261), 2u) << "disabled";
    Upper lag("lag.7", kLag, 7, 4);
    lag.modulePid = modulePid;
    ASSERT_EQ(lag.connect(6), 0u);
    a = ask(cairn::CAIRN_GET, "portConfigOper", 6);
    // The LAG was made with instance 7, and the member's row carries that number.
    EXPECT_EQ(a.u32(265), 7u) << "the LAG's instance";
    EXPECT_EQ(a.fields.count(266), 1u);
    EXPECT_EQ(a.fields[267], std::vector<uint8_t>{0}) << "the LAG's jumbo setting";
  });
}

TEST_F(Tables, PolicerStatisticsAreAskedAgainWhenTheAgentSaysTryAgain) {
  run({1, 2}, [&] {
    start();
    Upper ip3("ip.3", kIp, 3, 3);
    ip3.modulePid = modulePid;
    ASSERT_EQ(ip3.connect(kFastPort), 0u);
    linkNotice(kFastPort, 1);
    // Policers are kept by vSwitch and port index, so this one answers for vSwitch 3 on port 5
    // alone.
    hal::test::FakePolicer& policer = agent->policers[{3, portIndex(kFastPort).word}];
    policer.forwarded1 = 40;
    policer.forwarded2 = 2;
    policer.discarded = 9;
    auto& service = agent->handlers[hal::HalTmPolicerStatsReq::kNumber];
    // The regular handler is copied before it is replaced. The new handler holds that copy by
    // value and calls it once the refusals are used up.
    const auto normal = service.handle;
    int refusals = 1;
    service.handle = [&, normal](ose::SIGNAL** sig, ose::PROCESS from) {
      // The test is on the value before the decrement: 1 refuses the first query, 0 lets the
      // second through.
      if (refusals-- > 0) return hal::test::Outcome::failed(HalHeader::kTryAgain);
      return normal(sig, from);
    };
    const int before = agent->count(hal::HalTmPolicerStatsReq::kNumber);
    const RowAnswer a = ask(cairn::CAIRN_GET, "portBandwidthDynamic", kFastPort, {}, 3);
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.result, 0u);
    // One refused query and one repeat, all within a single row request. The caller sees neither
    // the refusal nor the retry.
    EXPECT_EQ(agent->count(hal::HalTmPolicerStatsReq::kNumber), before + 2);
    EXPECT_EQ(a.u32(257), 9u);
    // The two forwarded counters are added: 40 + 2 = 42.
    EXPECT_EQ(a.u32(258), 42u);
    EXPECT_EQ(ask(cairn::CAIRN_GET, "portBandwidthDynamic", kFastPort, {}, 4).result, 37u) << "no resource of 4";
    // The module's table names the vSwitch and the port.
    const RowAnswer all = askRow(modulePid, {cairn::CAIRN_GET, tableId("systemPortBandwidthDynamic"), 0, 0,
                                             cairn::CAIRN_SIG_VERSION, 11, [&](cairn::cairn_SignalBuffer& b) {
                                               // This table has two keys, vSwitch and port, so its
                                               // values start one tag later: the 9 discarded are
                                               // under 258 here and under 257 in the port's own
                                               // table.
                                               put_u32(b, 256, 3);
                                               put_u32(b, 257, portIndex(kFastPort).word);
                                             }});
    ASSERT_TRUE(all.answered);
    EXPECT_EQ(all.result, 0u);
    EXPECT_EQ(all.u32(256), 3u);
    EXPECT_EQ(all.u32(258), 9u);
    EXPECT_EQ(all.u32(259), 42u);
    // Another failure answers the keys only.
    service.handle = [](ose::SIGNAL**, ose::PROCESS) { return hal::test::Outcome::failed(5); };
    const RowAnswer failed = ask(cairn::CAIRN_GET, "portBandwidthDynamic", kFastPort, {}, 3);
    EXPECT_EQ(failed.result, 0u);
    EXPECT_EQ(failed.fields.count(257), 0u);
  });
}

TEST_F(Tables, InterfaceStatisticsCarryThePortsAddressAndTheAgentsIpCounters) {
  run({1, 2}, [&] {
    start();
    auto& service = agent->handlers[hal::HalViprIntfStatsReq::kNumber];
    int refusals = 1;
    service.handle = [&](ose::SIGNAL** sig, ose::PROCESS) {
      if (refusals-- > 0) return hal::test::Outcome::failed(HalHeader::kTryAgain);
      for (uint32_t k = 0; k < 8; ++k) {
        // Counters are 64 bits wide with the high word first. Counter k is 10 * (k + 1), and
        // counter 1 has its high word set as well, making it 2^32 + 20.
        ose::put32(*sig, hal::HalViprQueryIpIntfStatsSig::kCounters + 8 * k, k == 1 ? 1 : 0);
        ose::put32(*sig, hal::HalViprQueryIpIntfStatsSig::kCounters + 8 * k + 4, 10 * (k + 1));
      }
      return hal::test::Outcome{};
    };
    const RowAnswer a = ask(cairn::CAIRN_GET, "if_stat", kFastPort);
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.result, 0u);
    // No query was sent before this row, so the total is the refused one plus its repeat.
    EXPECT_EQ(agent->count(hal::HalViprIntfStatsReq::kNumber), 2);
    // A missing or short field gives 0xDEAD, which no expected value equals, instead of a read
    // past its end.
    const auto u64 = [&](uint32_t tag) {
      auto it = a.fields.find(tag);
      return it == a.fields.end() || it->second.size() < 8
                 ? 0xDEADull
                 : uint64_t(ose::get32(it->second.data(), 0)) << 32 | ose::get32(it->second.data(), 4);
    };
    // Counters 1 and 5 are added: 4294967316 + 60 = 4294967376. The sum is right only if the high
    // word is carried through; in 32 bits it would come out as 80.
    EXPECT_EQ(u64(256 + if_statTable::inOctets64_fx), (1ull << 32 | 20) + 60);
    EXPECT_EQ(u64(256 + if_statTable::inUcastPkts64_fx), 10u);
    EXPECT_EQ(u64(256 + if_statTable::inBcastPkts64_fx), 50u);
    // The outgoing octets are likewise two counters, 3 and 7: 40 + 80 = 120.
    EXPECT_EQ(u64(256 + if_statTable::outOctets64_fx), 40u + 80u);
    EXPECT_EQ(u64(256 + if_statTable::outUcastPkts64_fx), 30u);
    EXPECT_EQ(u64(256 + if_statTable::outBcastPkts64_fx), 70u);
    EXPECT_EQ(a.u32(256 + if_statTable::speed_fx), 100000u);
    EXPECT_EQ(a.u32(256 + if_statTable::type_fx), 62u);
    service.handle = [](ose::SIGNAL**, ose::PROCESS) { return hal::test::Outcome::failed(); };
    // A plain failure is an error for this table, unlike the port statistics, which answer result
    // 0 and the bare key.
    EXPECT_EQ(ask(cairn::CAIRN_GET, "if_stat", kFastPort).result, 37u);
  });
}

TEST_F(Tables, APortDeletedWithQueriesPendingAnswersThem37) {
  run({1, 2}, [&] {
    start();
    // The test owns this port, so it can destroy it while the module and the agent go on running.
    std::unique_ptr<Eth> extra;
    act([&] { extra = module->newPort(45, agent->pid()); });
    settle();
    agent->plan(hal::HalEthIfQueryRxStatsReq::kNumber, hal::test::Answer::silent);
    EXPECT_FALSE(ask(cairn::CAIRN_GET, "etherRXStats", 45).answered);
    EXPECT_EQ(extra->pendingStats(), 1u);
    act([&] { extra.reset(); });
    // The answer belongs to the request made above, which had been left open. Deleting the port
    // must answer it, or the broker would wait for a reply that can no longer come.
    const RowAnswer a = takeRow(1000);
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.result, 37u);
  });
}

TEST_F(Tables, ASystemVlanNamedAsAPortsDefaultVlanGivesItsId) {
  run({1, 2}, [&] {
    start();
    stackIp(kFastPort);
    // The port starts with the name "green" and the id 40. The row created below has the same name
    // and another id.
    ASSERT_EQ(
        ask(cairn::CAIRN_MODIFY, "dot3PortConfig", kFastPort, [](auto& b) { putNamed(b, 263, 40, "green"); }).result,
        0u);
    const auto vlan = [&](ose::SIGSELECT op, uint32_t id) {
      return askRow(modulePid, {op, tableId("systemVlan"), 0, cairn::CAIRN_FLAG_OBSERVER, cairn::CAIRN_SIG_VERSION, 9,
                                [&](cairn::cairn_SignalBuffer& b) {
                                  putNamed(b, 256, 1, "green");
                                  put_u32(b, 257, id);
                                }});
    };
    size_t from = agent->requests.size();
    // 0x70000 | 300 is 459052; the bits above the low 16 must not reach the port, which takes 300.
    EXPECT_EQ(vlan(cairn::CAIRN_CREATE, 0x70000 | 300).result, 0u);
    EXPECT_EQ(port(kFastPort)->config().u32(EthConfig::kDefVlan), 300u) << "the low 16 bits";
    EXPECT_EQ(masks(kFastPort, from), std::vector<uint32_t>{0x4000});
    EXPECT_EQ(vlan(cairn::CAIRN_DELETE, 300).result, 0u);
    // Deleting the VLAN does not bring back the 40 that was configured first: the port is left
    // without a default VLAN.
    EXPECT_EQ(port(kFastPort)->config().u32(EthConfig::kDefVlan), 4095u);
  });
}

// ---------------------------------------------------------------------------
// Bandwidth rows

TEST_F(Tables, BandwidthRowsAreCheckedOnePerVSwitch) {
  run({1, 2}, [&] {
    start();
    // Fills the four values under tags 257 to 260. The inner lambda copies its arguments, since it
    // runs after this call has returned.
    const auto values = [](uint32_t allocation, uint32_t maximum, uint32_t burst, uint32_t maxBurst) {
      return [=](cairn::cairn_SignalBuffer& b) {
        put_u32(b, 257, allocation);
        put_u32(b, 258, maximum);
        put_u32(b, 259, burst);
        put_u32(b, 260, maxBurst);
      };
    };
    struct Refusal {
      Fill fill;
      uint32_t message, field;
    };
    // Allocation and burst must not be 0 (message 1), the maximum must reach the allocation
    // (message 2) and the largest burst must reach the burst (message 3). A maximum equal to the
    // allocation passes: the last two rows have 50 and 50 and are refused for their bursts.
    const Refusal refusals[] = {
        {values(0, 50, 100, 100), 1, 1},
        {values(50, 40, 100, 100), 2, 2},
        {values(50, 50, 0, 100), 1, 3},
        {values(50, 50, 100, 99), 3, 4},
    };
    for (const Refusal& r : refusals) {
      const RowAnswer a = ask(cairn::CAIRN_CREATE, "portBandwidthResource", kFastPort, r.fill, 5);
      EXPECT_EQ(a.result, 35u);
      EXPECT_EQ(a.message, r.message);
      EXPECT_EQ(a.errors, std::vector<uint32_t>{r.field});
    }
    // None of the four refusals may leave a half-made row behind, or the create below would be
    // answered as a duplicate.
    EXPECT_EQ(port(kFastPort)->findBandwidthResource(5), nullptr);
    const RowAnswer made = ask(
        cairn::CAIRN_CREATE, "portBandwidthResource", kFastPort,
        [&](cairn::cairn_SignalBuffer& b) {
          values(50, 60, 100, 200)(b);
          put_u32(b, 261, 1);
        },
        5);
    EXPECT_EQ(made.result, 0u);
    const bandwidthResource_t* resource = port(kFastPort)->findBandwidthResource(5);
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(resource->allocation, 50u);
    EXPECT_EQ(resource->maxBurst, 200u);
    EXPECT_EQ(resource->autoGenerated, 0u) << "after the replay";
    // The same row again is refused with 38, even though its values are valid.
    EXPECT_EQ(ask(cairn::CAIRN_CREATE, "portBandwidthResource", kFastPort, values(50, 60, 100, 200), 5).result, 38u);
    EXPECT_EQ(ask(
                  cairn::CAIRN_MODIFY, "portBandwidthResource", kFastPort, [](auto& b) { put_u32(b, 258, 70); }, 5)
                  .result,
              0u);
    EXPECT_EQ(port(kFastPort)->findBandwidthResource(5)->maximum, 70u);
    // Just the maximum is sent, and it is checked against the stored allocation: 10 is below 50.
    // The 70 sent before passed by the same rule.
    EXPECT_EQ(ask(
                  cairn::CAIRN_MODIFY, "portBandwidthResource", kFastPort, [](auto& b) { put_u32(b, 258, 10); }, 5)
                  .message,
              2u)
        << "below the allocation kept";
    EXPECT_EQ(ask(cairn::CAIRN_DELETE, "portBandwidthResource", kFastPort, {}, 5).result, 0u);
    EXPECT_EQ(port(kFastPort)->findBandwidthResource(5), nullptr);
    EXPECT_EQ(ask(cairn::CAIRN_DELETE, "portBandwidthResource", kFastPort, {}, 5).result, 37u);
  });
}

TEST_F(Tables, ABandwidthRowReplayedAsAutoGeneratedStaysSo) {
  run({1, 2}, [&] {
    // A row the port made before, as the broker replays it.
    cairn::cairn_SignalBuffer b;
    put_u32(b, 256, portIndex(kFastPort).word);
    for (uint32_t tag : {257u, 258u}) put_u32(b, tag, 100);
    put_u32(b, 259, 65534);
    put_u32(b, 260, 65535);
    put_u32(b, 261, 1);
    cairn::cairn_Signal_t* sig = b.signalBuffer();
    const auto* bytes = reinterpret_cast<const uint8_t*>(sig);
    // The row's fields lie from kArea on, for the length stored at kAreaLength. They are copied
    // out because the signal is freed on the next line.
    const std::vector<uint8_t> row(bytes + cairn::kArea, bytes + cairn::kArea + ose::get32(sig, cairn::kAreaLength));
    cairn::cairn_free_buf(&sig);
    // The table is declared and the row stored before start, so that the replay during start-up
    // finds it.
    broker.declare("portBandwidthResource", 1, true, 1);
    broker.store("portBandwidthResource", row);
    start();
    // (The test's broker replays every row under the replay's sub-realm.)
    ASSERT_EQ(port(kFastPort)->bandwidthResources().size(), 1u);
    // The mark survives here because the row comes with the replay; a row created later with the
    // same mark loses it.
    EXPECT_EQ(port(kFastPort)->bandwidthResources().begin()->second.autoGenerated, 1u);
    EXPECT_TRUE(port(6)->bandwidthResources().empty()) << "another port's row";
  });
}

// ---------------------------------------------------------------------------
// Simulator link and data sources

TEST_F(Tables, OnTheSimulatorAPortsLinkIsUpWhileTheModuleHasItsVariable) {
  run({3, 0}, [&] {
    // No agent: the module tests the link itself.
    startModule();
    // The variable is set on the module's own process. The last number of its name is the port.
    // Setting it to null removes it, and the next request then finds the link down.
    ASSERT_TRUE(ose::set_env(modulePid, "eth.1.5", "1"));
    RowAnswer a = ask(cairn::CAIRN_GET, "portConfigOper", 5);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.u32(264), 1u);
    EXPECT_EQ(a.u32(261), 0u) << "autonegotiation complete";
    EXPECT_EQ(a.u32(263), 1u) << "100M";
    EXPECT_TRUE(port(5)->linkIsUp());
    ASSERT_TRUE(ose::set_env(modulePid, "eth.1.5", nullptr));
    a = ask(cairn::CAIRN_GET, "portConfigOper", 5);
    EXPECT_EQ(a.u32(264), 0u);
    EXPECT_FALSE(port(5)->linkIsUp());
  });
}

TEST_F(Tables, EachPortIsADataSourceThatCanBeCopied) {
  run({1, 2}, [&] {
    start();
    // The object identifier of the standard ifIndex column, ten numbers long. A data source is
    // this column followed by a port's index as the eleventh.
    const std::vector<uint32_t> column = {1, 3, 6, 1, 2, 1, 2, 2, 1, 1};
    const auto request = [&](ose::SIGSELECT op, const std::vector<uint32_t>& object) {
      return askRow(modulePid, {op, tableId("dataSourceCaps"), 0, 0, cairn::CAIRN_SIG_VERSION, 7,
                                [object](cairn::cairn_SignalBuffer& b) {
                                  // Four bytes for each sub-identifier, so a full object is 44
                                  // bytes and the port's index starts at byte 40.
                                  std::vector<uint8_t> bytes(4 * object.size());
                                  for (size_t i = 0; i < object.size(); ++i) ose::put32(bytes.data(), 4 * i, object[i]);
                                  b.putTag(256);
                                  b.put(uint32_t(bytes.size()), bytes.data());
                                }});
    };
    std::vector<uint32_t> object = column;
    object.push_back(portIndex(kFastPort).word);
    RowAnswer a = request(cairn::CAIRN_GET, object);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.fields[257], std::vector<uint8_t>{0x00});
    EXPECT_EQ(a.fields[258], std::vector<uint8_t>{0xF7});
    EXPECT_EQ(a.u32(259), portIndex(kFastPort).word);
    EXPECT_EQ(request(cairn::CAIRN_GET, column).result, 37u) << "10 sub-identifiers";
    // Port 45 exists in another test, where it is created by hand; this module has none.
    object.back() = portIndex(45).word;
    EXPECT_EQ(request(cairn::CAIRN_GET, object).result, 37u) << "no such port";
    // The walk: from before the column to the first port, then port by port.
    a = request(cairn::CAIRN_NEXT, {1, 3, 6});
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(ose::get32(a.fields[256].data(), 40), portIndex(1).word);
    object.back() = portIndex(2).word;
    a = request(cairn::CAIRN_NEXT, object);
    EXPECT_EQ(ose::get32(a.fields[256].data(), 40), portIndex(3).word);
    // Port 44 is the last one, so the walk ends with 37 instead of starting over.
    object.back() = portIndex(44).word;
    EXPECT_EQ(request(cairn::CAIRN_NEXT, object).result, 37u);
    EXPECT_EQ(request(cairn::CAIRN_NEXT, {1, 3, 7}).result, 37u) << "above the column";
  });
}

}  // namespace
}  // namespace strata::test
