// The interface and stack tables on the standalone kernel: row requests as
// the broker routes them to a layer's process, with the fake broker keeping
// the registrations and the saved rows.
#include <gtest/gtest.h>

#include <list>
#include <vector>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/signal_buffer.h"
#include "strata/layer/layer_if.h"
#include "strata/layer/lcm.h"
#include "layer_fixture.h"

namespace strata::test {
namespace {

using cairn::CAIRN_CREATE;
using cairn::CAIRN_DELETE;
using cairn::CAIRN_GET;
using cairn::CAIRN_MODIFY;
using cairn::CAIRN_NEXT;
using cairn::cairn_SignalBuffer;

constexpr uint32_t kTrapDown = 0x3b0000, kTrapUp = 0x3b0001;
// These are ip.0 with its downlinks 1 and 2, then lag.3, and last the first uplink of eth.1.1,
// whose layer word is 0x81010000 and whose uplink 1 adds 0x2001.
constexpr uint32_t kIpIndex = 0x40000000, kIpDn1 = 0x40001001, kIpDn2 = 0x40001002;
constexpr uint32_t kLagIndex = 0x60030000, kEthUp1 = 0x81012001;

const LayerDescr* descr(LayerType type) { return LayerDescr::ld_find(type); }

// The fields of a request, in tag order.
using Fill = std::function<void(cairn_SignalBuffer&)>;
// The fields are written in the order given, so callers list them by rising tag. The list is
// captured by value because the returned function runs after the caller's temporary is gone.
Fill u32s(const std::vector<std::pair<uint32_t, uint32_t>>& fields) {
  return [fields](cairn_SignalBuffer& b) {
    for (auto [tag, value] : fields) cairn::test::put_u32(b, tag, value);
  };
}
// A nullopt leaves the field out of the request altogether, which is not the same as sending an
// empty name: the disconnect action then takes the current peer.
Fill texts2(const std::optional<std::string>& hi, const std::optional<std::string>& lo) {
  return [hi, lo](cairn_SignalBuffer& b) {
    if (hi) cairn::test::put_text(b, 256, *hi);
    if (lo) cairn::test::put_text(b, 257, *lo);
  };
}
// Both words of the key travel under the single tag 256, so this key cannot be built with u32s,
// which would write two separate fields.
Fill connIndex(uint32_t a, uint32_t c) {
  return [a, c](cairn_SignalBuffer& b) {
    b.putTag(256);
    cairn::toSignal(cairn::cairn_ConnIfIndex_t{a, c}, b);
  };
}

// The elements of a list field.
std::vector<uint32_t> listOf(const std::vector<uint8_t>& value) {
  // The value starts with a count word, followed by elements of 8 bytes whose second word is the
  // number wanted. A list of one is 12 bytes long, and its number is read at offset 4 + 4 = 8.
  std::vector<uint32_t> out;
  if (value.size() < 4) return out;
  const uint32_t n = ose::get32(value.data(), 0);
  // Both limits are needed: the count ends the list, and the size check keeps a count larger than
  // the data from reading past the end.
  for (size_t at = 4; out.size() < n && at + 8 <= value.size(); at += 8)
    out.push_back(ose::get32(value.data(), at + 4));
  return out;
}

// Requests can be sent in two ways. row() waits for the answer and suits most tables, while send()
// returns at once, for an action whose answer arrives later and is collected with takeRow().
class Tables : public LayerTest {
 protected:
  // A row request of `table` to the layer's process.
  RowAnswer row(ose::PROCESS layer, ose::SIGSELECT op, const std::string& table, Fill fill, uint16_t flags = 0) {
    // The id is raised before use, so the first request carries 1 and both helpers draw from the
    // same sequence.
    return askRow(layer, {op, tableId(table), 0, flags, cairn::CAIRN_SIG_VERSION, ++requestId, std::move(fill)});
  }
  void send(ose::PROCESS layer, ose::SIGSELECT op, const std::string& table, Fill fill, uint16_t flags = 0) {
    ose::SIGNAL* sig = cairn::test::make_request(
        {op, tableId(table), 0, flags, cairn::CAIRN_SIG_VERSION, ++requestId, std::move(fill)});
    // Sending hands the signal over to the receiver, so it is not freed here.
    ose::send(&sig, layer);
  }
  uint32_t requestId = 0;
};

// An IP layer whose downlink 1 runs over the uplink of eth.1.1 (up) and
// downlink 2 over the management port's.
struct IpOverPorts {
  // The broker must be running before this is built. The two stackings are made in this order so
  // that eth.1.1 gets downlink 1 and the management port downlink 2.
  IpOverPorts() : eth("eth.1"), mgmt("ethMgmt.0"), ip("ip.0", descr(kIp), 0) {
    ip.act([&] {
      ip.layer->l_stack(kEth, 0x101, false, false, nullptr, nullptr);
      ip.layer->l_stack(kEthMgmt, 0x001, false, false, nullptr, nullptr);
    });
    settle();
    ose::SIGNAL* up = ose::alloc(LCM_linkState::kSize, LCM_linkState::kNumber);
    // The first 4 bytes hold the signal number set by alloc and must be kept; the rest is cleared
    // so that fields not filled in below read as zero.
    std::memset(reinterpret_cast<uint8_t*>(up) + 4, 0, LCM_linkState::kSize - 4);
    ose::put32(up, LCM_linkState::kPeer, kIpDn1);
    ose::put32(up, LCM_linkState::kSender, kEthUp1);
    ose::put32(up, LCM_linkState::kState, kUp);
    // The signal is sent in the name of the peer's process, as a real link report would be.
    // Downlink 2 gets no such report and stays down, which the status checks rely on.
    ose::send_w_s(&up, eth.pid, ip.pid);
    settle();
  }
  LayerIf& dn(uint16_t id) { return *ip.layer->l_dns.at(id); }
  // Members are constructed in the order of declaration, so both peers exist before ip starts
  // stacking onto them, and ip is destroyed first.
  FakePeer eth, mgmt;
  LayerProcess ip;
};

// ---------------------------------------------------------------------------
// ifTable.ktc

TEST_F(Tables, InterfaceStatisticsWalkTheLayerAndItsInterfaces) {
  run([&] {
    startBroker();
    IpOverPorts ip;
    // These are the field tags of the answer, with the row's key under 256.
    constexpr uint32_t kDescr = 257, kName = 276, kIndexNum = 292, kOperStatus = 261;
    // NEXT returns the first row whose index is above the given key, so 0 starts the walk and each
    // answer's index is the key for the next request.
    RowAnswer first = row(ip.ip.pid, CAIRN_NEXT, "if_stat", u32s({{256, 0}}));
    ASSERT_TRUE(first.answered);
    EXPECT_EQ(first.result, 0u);
    EXPECT_EQ(first.u32(256), kIpIndex) << "the lowest index";
    EXPECT_EQ(first.text(kName), "ip.0");
    EXPECT_EQ(first.text(kDescr), descr(kIp)->ld_descr);
    EXPECT_EQ(first.u32(kIndexNum), kIpIndex);
    // One live downlink is enough: downlink 2 is down, and the layer still reports 1.
    EXPECT_EQ(first.u32(kOperStatus), 1u) << "up: a downlink is up";
    RowAnswer second = row(ip.ip.pid, CAIRN_NEXT, "if_stat", u32s({{256, kIpIndex}}));
    EXPECT_EQ(second.u32(256), kIpDn1);
    EXPECT_EQ(second.text(kName), "ip.0.1");
    RowAnswer third = row(ip.ip.pid, CAIRN_NEXT, "if_stat", u32s({{256, kIpDn1}}));
    EXPECT_EQ(third.u32(256), kIpDn2);
    EXPECT_EQ(third.u32(kOperStatus), 2u) << "down";
    // Result 37 ends the walk, and a GET for an index that does not exist answers the same.
    EXPECT_EQ(row(ip.ip.pid, CAIRN_NEXT, "if_stat", u32s({{256, kIpDn2}})).result, 37u);
    EXPECT_EQ(row(ip.ip.pid, CAIRN_GET, "if_stat", u32s({{256, kIpDn1}})).text(kName), "ip.0.1");
    EXPECT_EQ(row(ip.ip.pid, CAIRN_GET, "if_stat", u32s({{256, 0x40001005}})).result, 37u);
  });
}

TEST_F(Tables, ASystemWideLayerAnswersItsRows) {
  run([&] {
    startBroker();
    LayerProcess eth("eth.1", descr(kEth), 0x101, {{"VAZI_SUBSCRIBER", "255"}});
    settle();
    // The request is built by hand because row() puts 0 in the third field, where this one needs
    // 0xFF00, which has the process's 255 in its upper byte.
    RowAnswer answer = askRow(
        eth.pid, {CAIRN_GET, tableId("if_stat"), 0xFF00, 0, cairn::CAIRN_SIG_VERSION, 1, u32s({{256, 0x81010000}})});
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.result, 0u);
    EXPECT_EQ(answer.text(276), "eth.1.1");
  });
}

TEST_F(Tables, TheMtuOfAnInterface) {
  run([&] {
    startBroker();
    IpOverPorts ip;
    // Instance 0x201 makes the layer's word 0x82010000, the index used for the Ethernet rows
    // below.
    LayerProcess eth("eth.2", descr(kEth), 0x201);
    settle();
    struct Case {
      const char* name;
      ose::PROCESS layer;
      uint32_t index, mtu, result, message;
    };
    // The cases share the same interfaces and run in order. Downlink 1 takes 1400 and then refuses
    // 500, so the final check for 1400 also shows that a refused value changes nothing. Over the
    // management port 1500 passes since it is the current value, while 1400 is refused.
    const Case cases[] = {
        {"an IP interface", ip.ip.pid, kIpDn1, 1400, 0, 0},
        {"an IP interface, below 576", ip.ip.pid, kIpDn1, 500, 35, 3},
        {"an IP interface over the management port", ip.ip.pid, kIpDn2, 1400, 35, 2},
        {"the same MTU over the management port", ip.ip.pid, kIpDn2, 1500, 0, 0},
        {"an Ethernet layer's own row, 1500", eth.pid, 0x82010000, 1500, 0, 0},
        {"an Ethernet layer's own row, 9000", eth.pid, 0x82010000, 9000, 35, 1},
        {"an IP layer's own row, 1500", ip.ip.pid, kIpIndex, 1500, 0, 0},
        {"an IP layer's own row, 1400", ip.ip.pid, kIpIndex, 1400, 35, 1},
    };
    for (const Case& c : cases) {
      RowAnswer answer = row(c.layer, CAIRN_MODIFY, "if_cfg", u32s({{256, c.index}, {262, c.mtu}}));
      ASSERT_TRUE(answer.answered) << c.name;
      EXPECT_EQ(answer.result, c.result) << c.name;
      EXPECT_EQ(answer.message, c.message) << c.name;
      // A refusal names the field at fault by number, here the tag less 256: the MTU is sent under
      // 262, so it is 6.
      EXPECT_EQ(answer.errors, c.result ? std::vector<uint32_t>{6} : std::vector<uint32_t>{}) << c.name << ": mtu";
    }
    EXPECT_EQ(ip.dn(1).lif_getMtu(), 1400u) << "applied";
    EXPECT_EQ(ip.dn(2).lif_getMtu(), 1500u);
  });
}

TEST_F(Tables, ConfiguringAndResettingAnInterface) {
  run([&] {
    startBroker();
    IpOverPorts ip;
    LayerIf& dn = ip.dn(1);
    // Creates are counted from here, because setting up the layer may already have sent some. The
    // later checks show that neither a change nor a reset writes a row back to the broker.
    const int creates = broker.received[CAIRN_CREATE];
    // Fields left out of a request keep their settings, so a request with nothing but the key
    // succeeds and the three values below are those the interface started with.
    EXPECT_EQ(row(ip.ip.pid, CAIRN_MODIFY, "if_cfg", u32s({{256, kIpDn1}})).result, 0u) << "the key alone";
    EXPECT_EQ(dn.lif_admin(), 1);
    EXPECT_EQ(dn.lif_getPrintLevel(), 6);
    EXPECT_EQ(dn.lif_linkUpDownTrap(), 0);
    // linkUpDownTrap, the field at index 5 of the schema, travels under tag 259.
    EXPECT_EQ(row(ip.ip.pid, CAIRN_MODIFY, "if_cfg", u32s({{256, kIpDn1}, {258, 4}, {259, 1}})).result, 0u);
    EXPECT_EQ(dn.lif_linkUpDownTrap(), 1);
    EXPECT_EQ(dn.lif_getPrintLevel(), 4);
    // The field under tag 257 is a boolean and not a word, so u32s cannot write it. The trap was
    // switched on in the previous request, which is why disabling the interface now raises one.
    RowAnswer disable = row(ip.ip.pid, CAIRN_MODIFY, "if_cfg", [](cairn_SignalBuffer& b) {
      cairn::test::put_u32(b, 256, kIpDn1);
      b.putTag(257);
      cairn::toSignal(false, b);
    });
    EXPECT_EQ(disable.result, 0u);
    EXPECT_EQ(dn.lif_getState(), kDown);
    ASSERT_EQ(events(kTrapDown), 1);
    EXPECT_EQ(last(kTrapDown)->word(0x50), kIpDn1);
    EXPECT_EQ(broker.received[CAIRN_CREATE], creates) << "no row written";

    // Deleting the configuration row resets the interface but does not remove it, so dn stays
    // valid for the checks that follow.
    EXPECT_EQ(row(ip.ip.pid, CAIRN_DELETE, "if_cfg", u32s({{256, kIpDn1}})).result, 0u);
    EXPECT_EQ(dn.lif_admin(), 1) << "enabled again";
    // No new link report is sent. Enabling the interface is enough to bring it up, because its
    // link never went down.
    EXPECT_EQ(dn.lif_getState(), kUp);
    EXPECT_EQ(events(kTrapUp), 1) << "traps on";
    EXPECT_EQ(dn.lif_linkUpDownTrap(), 1);
    EXPECT_EQ(dn.lif_packetTrace(), 1) << "packet trace on, not the schema's default";
    EXPECT_EQ(dn.lif_getPrintLevel(), 6);
    EXPECT_EQ(dn.lif_getMtu(), 1500u);
    EXPECT_EQ(broker.received[CAIRN_CREATE], creates) << "still no row";
    EXPECT_EQ(row(ip.ip.pid, CAIRN_DELETE, "if_cfg", u32s({{256, 0x40001009}})).result, 37u);
  });
}

TEST_F(Tables, TheConnectionMap) {
  run([&] {
    startBroker();
    LayerProcess lag("lag.3", descr(kLag), 3);
    LayerProcess ip("ip.0", descr(kIp), 0);
    settle();
    RowAnswer own = row(ip.pid, CAIRN_NEXT, "if_conn_map", connIndex(0, 0));
    ASSERT_TRUE(own.answered);
    EXPECT_EQ(own.result, 0u);
    // The key comes back as 8 bytes, the two words one after the other with the high byte first:
    // 0x40000000 for ip.0, then 0 for no peer.
    EXPECT_EQ(own.fields[256], (std::vector<uint8_t>{0x40, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(own.u32(257), kIpIndex);
    EXPECT_EQ(row(ip.pid, CAIRN_NEXT, "if_conn_map", connIndex(kIpIndex, 0)).result, 37u) << "no connection";
    ip.act([&] { ip.layer->l_stack(kLag, 3, false, false, nullptr, nullptr); });
    settle();
    RowAnswer next = row(ip.pid, CAIRN_NEXT, "if_conn_map", connIndex(kIpIndex, 0));
    EXPECT_EQ(next.result, 0u);
    // The second word is the peer's layer, 0x60030000 for lag.3, and not the uplink it is
    // connected to. The downlink that carries the connection is the value under tag 257.
    EXPECT_EQ(next.fields[256], (std::vector<uint8_t>{0x40, 0, 0, 0, 0x60, 0x03, 0, 0})) << "the peer layer";
    EXPECT_EQ(next.u32(257), kIpDn1);
    RowAnswer get = row(ip.pid, CAIRN_GET, "if_conn_map", connIndex(kIpIndex, kLagIndex));
    EXPECT_EQ(get.result, 0u) << "its row is registered";
    EXPECT_EQ(get.u32(257), kIpDn1);
    EXPECT_EQ(row(ip.pid, CAIRN_NEXT, "if_conn_map", connIndex(kIpIndex, kLagIndex)).result, 37u);
    ip.act([&] { ip.layer->l_unstack("ip.0.1", "lag.3", false); });
    settle();
    EXPECT_EQ(row(ip.pid, CAIRN_GET, "if_conn_map", connIndex(kIpIndex, kLagIndex)).result, 37u) << "withdrawn";
  });
}

// ---------------------------------------------------------------------------
// ifStack.ktc

// A peer that holds the connect request until kRelease.
constexpr ose::SIGSELECT kRelease = 0x7E50;
// The handler keeps a reference to the caller's pointer, so that variable must outlive the peer.
// Setting *sig to null marks the signal as taken, and the request then stays with held until it is
// answered.
FakePeer::Handler holding(ose::SIGNAL*& held) {
  return [&held](ose::SIGNAL** sig) {
    if (number_of(*sig) == LCM_connRqst::kNumber) {
      held = *sig;
      *sig = nullptr;
    } else if (number_of(*sig) == kRelease && held) {
      // The release signal is just a trigger and is freed; the answer is made from the connect
      // request that was kept. A release with nothing held falls through to the last branch and is
      // freed there.
      ose::free_buf(sig);
      answerConnect(&held);
    } else {
      ose::free_buf(sig);
    }
  };
}

// The connect request is answered with the given result, and other signals are freed, since the
// handler owns what it receives.
FakePeer::Handler refusing(uint32_t result) {
  return [result](ose::SIGNAL** sig) {
    if (number_of(*sig) == LCM_connRqst::kNumber)
      answerConnect(sig, result);
    else
      ose::free_buf(sig);
  };
}

TEST_F(Tables, TheConnectActionAnswersWhenTheConnectionIsMade) {
  run([&] {
    startBroker();
    ose::SIGNAL* held = nullptr;
    FakePeer lag("lag.3", holding(held));
    LayerProcess ip("ip.0", descr(kIp), 0);
    settle();
    // send() is used because row() would wait for an answer that cannot come until the peer has
    // been released.
    send(ip.pid, CAIRN_CREATE, "if_stack_connect", texts2("ip.0", "lag.3"));
    EXPECT_FALSE(takeRow(100).answered) << "pending: no answer yet";
    // The request must have reached the peer by now; otherwise the release below would find
    // nothing to answer.
    ASSERT_NE(held, nullptr);
    send_new(kRelease, lag.pid);
    RowAnswer answer = takeRow(1000);
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.result, 0u);
    EXPECT_EQ(answer.message, 0u);
    const std::set<std::pair<uint32_t, uint32_t>> rows{{kIpIndex, kIpDn1}, {kIpDn1, kLagIndex}};
    EXPECT_EQ(stackRows(), rows) << "saved once connected";
  });
}

TEST_F(Tables, StackingRefusalsAnswerAsEachTableMapsThem) {
  run([&] {
    startBroker();
    FakePeer eth("eth.1", refusing(kStackInLag));  // its port is in a LAG
    LayerProcess ip("ip.0", descr(kIp), 0);
    settle();
    struct Case {
      // In errors, 0 stands for the higher name or index and 1 for the lower one.
      const char* name;
      const char* table;
      Fill fill;
      uint16_t flags;
      uint32_t result, message;
      std::vector<uint32_t> errors;
    };
    // The first two cases meet the same refusal from the peer, but each table words it in its own
    // way: the action blames field 0 without a message, while the replayed row blames field 1 with
    // message 5. Result 37, for something not found, names no field.
    const Case cases[] = {
        {"the action, a port in a LAG", "if_stack_connect", texts2("ip.0", "eth.1.1"), 0, 35, 0, {0}},
        {"a replayed row, a port in a LAG",
         "if_stack_cfg",
         u32s({{256, kIpIndex}, {257, 0x81010000}}),
         cairn::CAIRN_FLAG_REPLAYED,
         35,
         5,
         {1}},
        {"a higher name that names nothing", "if_stack_connect", texts2("bogus", "eth.1.1"), 0, 35, 0, {0}},
        {"a lower name that names nothing", "if_stack_connect", texts2("ip.0", "bogus"), 0, 35, 0, {1}},
        {"another layer's interface", "if_stack_connect", texts2("ip.1", "eth.1.1"), 0, 37, 0, {}},
        {"a peer that is not there", "if_stack_connect", texts2("ip.0", "lag.4"), 0, 37, 0, {}},
        {"a type that may not stack there", "if_stack_connect", texts2("ip.0", "sock.0"), 0, 35, 3, {0}},
    };
    for (const Case& c : cases) {
      RowAnswer answer = row(ip.pid, CAIRN_CREATE, c.table, c.fill, c.flags);
      ASSERT_TRUE(answer.answered) << c.name;
      EXPECT_EQ(answer.result, c.result) << c.name;
      EXPECT_EQ(answer.message, c.message) << c.name;
      EXPECT_EQ(answer.errors, c.errors) << c.name;
    }
    settle();
    EXPECT_TRUE(ip.layer->l_dns.empty()) << "the interfaces made for them went";
    EXPECT_TRUE(stackRows().empty());
  });
}

TEST_F(Tables, DisconnectingByNames) {
  run([&] {
    startBroker();
    FakePeer eth("eth.1");
    LayerProcess ip("ip.0", descr(kIp), 0);
    ip.act([&] { ip.layer->l_stack(kEth, 0x101, false, true, nullptr, nullptr); });
    settle();
    ASSERT_EQ(stackRows().size(), 2u);
    // The downlink is connected here, so it is the unreadable lower name that fails, reported as
    // field 1.
    RowAnswer wrong = row(ip.pid, CAIRN_CREATE, "if_stack_disconnect", texts2("ip.0.1", "bogus"));
    EXPECT_EQ(wrong.result, 35u);
    EXPECT_EQ(wrong.message, 2u);
    EXPECT_EQ(wrong.errors, std::vector<uint32_t>{1});
    RowAnswer done = row(ip.pid, CAIRN_CREATE, "if_stack_disconnect", texts2("ip.0.1", std::nullopt));
    EXPECT_EQ(done.result, 0u) << "its current peer";
    // The downlink is already disconnected when the action answers, before settle(). The notice to
    // the peer is looked for after it.
    EXPECT_EQ(ip.layer->l_dns.at(1)->lif_connState(), kDisconnected);
    settle();
    const std::vector<uint8_t>* notice = eth.last(LCM_disconnect::kNumber);
    ASSERT_NE(notice, nullptr);
    // The notice is read as raw bytes: the word at offset 8 is the peer's own uplink, 0x81012001,
    // and the byte at 16 tells the peer to remove it.
    EXPECT_EQ(ose::get32(notice->data(), 8), kEthUp1);
    EXPECT_EQ(notice->at(16), 1) << "the peer removes its interface";
    const std::set<std::pair<uint32_t, uint32_t>> rows{{kIpIndex, kIpDn1}};
    EXPECT_EQ(stackRows(), rows) << "the downlink's row went";
    // With the downlink now unconnected, naming a peer finds no such stacking and gives 37,
    // whereas leaving the name out gives 35.
    EXPECT_EQ(row(ip.pid, CAIRN_CREATE, "if_stack_disconnect", texts2("ip.0.1", "eth.1.1")).result, 37u)
        << "not stacked";
    EXPECT_EQ(row(ip.pid, CAIRN_CREATE, "if_stack_disconnect", texts2("ip.0.1", std::nullopt)).result, 35u)
        << "no peer to take";
  });
}

TEST_F(Tables, AStoredRowStacksAndItsRemovalUnstacks) {
  run([&] {
    startBroker();
    LayerProcess lag("lag.3", descr(kLag), 3);
    LayerProcess ip("ip.0", descr(kIp), 0);
    settle();
    // The higher index is the layer itself, so the row asks for a new downlink. It is made with id
    // 1 and is connected by the time the answer is in.
    RowAnswer created = row(ip.pid, CAIRN_CREATE, "if_stack_cfg", u32s({{256, kIpIndex}, {257, kLagIndex}}));
    ASSERT_TRUE(created.answered);
    EXPECT_EQ(created.result, 0u);
    ASSERT_EQ(ip.layer->l_dns.size(), 1u);
    EXPECT_EQ(ip.layer->l_dns.at(1)->lif_connState(), kConnected);
    EXPECT_TRUE(stackRows().empty()) << "the row itself is the broker's to keep";
    // The removal names the downlink and not the layer as the higher side. It disconnects the
    // downlink without deleting it, so the same request a second time finds no stacking and
    // answers 37.
    EXPECT_EQ(row(ip.pid, CAIRN_DELETE, "if_stack_cfg", u32s({{256, kIpDn1}, {257, kLagIndex}})).result, 0u);
    EXPECT_EQ(ip.layer->l_dns.at(1)->lif_connState(), kDisconnected);
    EXPECT_EQ(row(ip.pid, CAIRN_DELETE, "if_stack_cfg", u32s({{256, kIpDn1}, {257, kLagIndex}})).result, 37u);
  });
}

TEST_F(Tables, TheStackStatusMapAndDownlinks) {
  run([&] {
    startBroker();
    LayerProcess lag("lag.3", descr(kLag), 3);
    LayerProcess ip("ip.0", descr(kIp), 0);
    settle();
    // These are the answer's tags; the two index words that form the key come before them, under
    // 256 and 257.
    constexpr uint32_t kHiName = 258, kLoName = 259, kAdmin = 260, kConn = 262;
    RowAnswer alone = row(ip.pid, CAIRN_NEXT, "if_stack_status", u32s({{256, 0}, {257, 0}}));
    ASSERT_EQ(alone.result, 0u);
    EXPECT_EQ(alone.u32(256), kIpIndex);
    EXPECT_EQ(alone.u32(257), 0u);
    EXPECT_EQ(alone.text(kHiName), "ip.0");
    // With nothing below the layer, the lower name is a single space, not an empty text, and the
    // connection status is left out.
    EXPECT_EQ(alone.text(kLoName), " ");
    EXPECT_EQ(alone.fields.count(kConn), 0u) << "no connection status";
    EXPECT_EQ(row(ip.pid, CAIRN_NEXT, "if_stack_status", u32s({{256, kIpIndex}, {257, 0}})).result, 37u);
    RowAnswer downlinks = row(ip.pid, CAIRN_NEXT, "if_stack_dnlinks", u32s({{256, 0}}));
    EXPECT_EQ(downlinks.u32(256), kIpIndex) << "exactly one row";
    EXPECT_EQ(listOf(downlinks.fields[257]), std::vector<uint32_t>{});
    EXPECT_EQ(row(ip.pid, CAIRN_NEXT, "if_stack_dnlinks", u32s({{256, kIpIndex}})).result, 37u);

    ip.act([&] { ip.layer->l_stack(kLag, 3, false, false, nullptr, nullptr); });
    settle();
    RowAnswer layerRow = row(ip.pid, CAIRN_GET, "if_stack_status", u32s({{256, kIpIndex}, {257, kIpDn1}}));
    EXPECT_EQ(layerRow.text(kLoName), "ip.0.1");
    EXPECT_EQ(layerRow.u32(kConn), 3u);
    // The walk continues from the layer's row to its downlink's row: the key {ip.0, ip.0.1} is
    // followed by {ip.0.1, lag.3}.
    RowAnswer ifRow = row(ip.pid, CAIRN_NEXT, "if_stack_status", u32s({{256, kIpIndex}, {257, kIpDn1}}));
    EXPECT_EQ(ifRow.u32(256), kIpDn1);
    EXPECT_EQ(ifRow.u32(257), kLagIndex);
    EXPECT_EQ(ifRow.text(kHiName), "ip.0.1");
    EXPECT_EQ(ifRow.text(kLoName), "lag.3");
    EXPECT_EQ(ifRow.fields[kAdmin], std::vector<uint8_t>{1});
    EXPECT_EQ(ifRow.u32(kConn), 3u);
    // 0x60040000 is lag.4, which is not what downlink 1 runs over, so an existing higher index
    // alone does not make a match.
    EXPECT_EQ(row(ip.pid, CAIRN_GET, "if_stack_status", u32s({{256, kIpDn1}, {257, 0x60040000}})).result, 37u);

    // This table has one row for each downlink and none for the layer, so a key of 0 leads
    // straight to ip.0.1. The row gives its own layer under 257 and the peer's layer under 259.
    RowAnswer map = row(ip.pid, CAIRN_NEXT, "if_stack_map", u32s({{256, 0}}));
    EXPECT_EQ(map.u32(256), kIpDn1);
    EXPECT_EQ(map.u32(257), kIpIndex);
    EXPECT_EQ(map.u32(258), 0u);
    EXPECT_EQ(map.u32(259), kLagIndex);
    EXPECT_EQ(row(ip.pid, CAIRN_NEXT, "if_stack_map", u32s({{256, kIpDn1}})).result, 37u);
    downlinks = row(ip.pid, CAIRN_GET, "if_stack_dnlinks", u32s({{256, kIpIndex}}));
    // Despite the table's name, the list holds the layers below, here lag.3, and not the downlink
    // ip.0.1 that leads there.
    EXPECT_EQ(listOf(downlinks.fields[257]), std::vector<uint32_t>{kLagIndex});
  });
}

}  // namespace
}  // namespace strata::test
