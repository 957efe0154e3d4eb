// Every request function, one row each: the signal the agent receives
// (number, total size, tag, each field at its offset) and what comes back
// to the caller's main loop. Then the requests that send nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "hal/api/hal_eth_api.h"
#include "hal/api/hal_l2am_api.h"
#include "hal/api/hal_lag_api.h"
#include "hal/api/hal_policy_api.h"
#include "hal/api/hal_tm_api.h"
#include "hal/api/hal_vipr_api.h"
#include "hal/api/hal_vlan_api.h"
#include "hal/api/halapi.h"
#include "hal_fixture.h"
#include "strata/layer/lcm.h"

namespace hal::test {
namespace {

// Passed together with the address of abort to the functions that can be interrupted while they
// wait. No test here sends this signal, so the flag never becomes 1.
constexpr ose::SIGSELECT kAbort = strata::LCM_detach::kHalNumber;
constexpr uint32_t kTag = 0x7A6;  // the caller's
constexpr uint32_t kPortId = 7, kPort = 0x80010100, kLag = 0x60010000, kVlan = 0x50020000, kDnlink = 0x50021001,
                   kIp = 0x40010000, kIpIf = 0x40011001, kRealm = 1;

// Rising bytes, so that a block copied from the wrong place or in the wrong order does not match:
// pattern(3, 0x10) gives 0x10, 0x11, 0x12. The largest value used below is 0xDF, from pattern(64,
// 0xA0), so no call wraps past 0xFF.
std::vector<uint8_t> pattern(size_t n, uint8_t first) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(first + i);
  return bytes;
}

// Leaves kStatic alone. The table depends on that: it expects the field set in the request of
// halapi_umac_add_req and still 0 in the caller's array.
hal_l2am_mac_entry_s mac_entry(uint8_t last, uint32_t vlanId, uint32_t ifIndex) {
  hal_l2am_mac_entry_s e;
  const uint8_t mac[] = {0x02, 0, 0, 0, 0, last};
  std::memcpy(e.bytes, mac, sizeof mac);
  ose::put32(e.bytes, e.kVlanId, vlanId);
  ose::put32(e.bytes, e.kIfIndex, ifIndex);
  return e;
}

// One number in the signal. The offset counts from the signal's start, header included; the tag is
// at 24, and the requests' own fields start at 28 or later.
struct Field {
  size_t off;
  int width;  // bytes: 1, 2 or 4
  uint32_t value;
};
// A run of bytes compared as a whole, for records that are copied in from the caller.
struct Block {
  size_t off;
  std::vector<uint8_t> bytes;
};

// What becomes of the agent's answer. It decides how long the loop below waits for request + 1 and
// whether it has to find it.
enum class Back {
  reply,   // request + 1 reaches the main loop
  waited,  // the function took its reply
  none,    // the agent answers nothing
};

// One call and the signal it must produce. The tag shows who chose it: kTag where the caller
// passes one, otherwise 0, the id of the port, VLAN or interface, or HALAPI_TAG. Rows that leave
// out back expect a reply in the main loop.
struct Row {
  const char* function;
  std::function<uint32_t()> call;
  ose::SIGSELECT number;
  ose::OSBUFSIZE size;
  uint32_t tag;
  std::vector<Field> fields;
  std::vector<Block> blocks = {};
  Back back = Back::reply;
};

// Reads as many bytes as the field is wide; a width other than 1 or 2 is read as four.
uint32_t field(const FakeRequest& r, const Field& f) {
  return f.width == 1 ? r.u8(f.off) : f.width == 2 ? r.u16(f.off) : r.u32(f.off);
}

class Requests : public HalTest {};

// The request `got` is the one `row` describes, from this process.
void expectSent(const Row& row, const FakeRequest& got) {
  EXPECT_EQ(got.number, row.number);
  EXPECT_EQ(got.size(), row.size);
  EXPECT_EQ(got.from, ose::current_process());
  EXPECT_EQ(got.u32(4), 0u) << "version";
  EXPECT_EQ(got.u8(8), 0u) << "flags";
  EXPECT_EQ(got.u32(24), row.tag) << "tag";
  for (const Field& f : row.fields) {
    EXPECT_EQ(field(got, f), f.value) << "at +" << f.off;
  }
  // A block has to lie inside the signal, since the slice is taken without a check. The 48
  // configuration bytes at 32, for instance, end exactly at the size of 80.
  for (const Block& b : row.blocks) {
    EXPECT_EQ(std::vector<uint8_t>(got.bytes.begin() + b.off, got.bytes.begin() + b.off + b.bytes.size()), b.bytes)
        << "at +" << b.off;
  }
}

// The agent's reply to `got`: status 0, the tag and the unused bytes back.
void expectReply(const Row& row, const FakeRequest& got, ose::PROCESS agent, ose::SIGNAL* reply) {
  EXPECT_EQ(ose::sender(&reply), agent);
  EXPECT_EQ(ose::get8(reply, 12), 0) << "status";
  EXPECT_EQ(ose::get32(reply, 24), row.tag) << "the tag comes back";
  // These are the bytes next to the flags at 8 and the status at 12. They are compared with the
  // request and not with 0, because the agent has to hand back what it got.
  for (size_t off : {9, 10, 11, 13, 14, 15}) {
    EXPECT_EQ(ose::get8(reply, off), got.u8(off)) << "unused +" << off;
  }
}

// The most MAC entries a request from the caller's pool can hold.
size_t largest_count() {
  // The last of the pool's signal sizes is taken as the largest, so the sizes have to be in rising
  // order.
  const ose::OSBUFSIZE largest = ose::get_poolcb(ose::get_sig_poolid(ose::current_process()))->sigsizes.back();
  // Rounds down, so one entry more no longer fits. The rows below show how the size grows: 72
  // bytes for one entry and 112 for three, that is 20 for each on top of 52.
  return (largest - HalL2AmAddrReq::size(0)) / hal_l2am_mac_entry_s::kSize;
}

TEST_F(Requests, EachFunctionSendsItsSignal) {
  keys("");
  run([&] {
    // The port has to be known to the agent before the rows that register and configure it.
    agent.addPort(kPortId);
    agent.start();
    const ose::PROCESS a = agent.pid();
    // Neither 0 nor 1, so that a function which clears the flag can be told from one that leaves
    // it alone.
    uint8_t abort = 9;
    uint32_t hits[2] = {};
    const std::vector<uint8_t> config = pattern(48, 0x10);
    hal_tm_policer_parms_s parms;
    std::memcpy(parms.bytes, pattern(20, 0x40).data(), 20);
    // Three entries with different addresses, two VLANs and two interfaces, so that entries
    // swapped or repeated in the request show up.
    const hal_l2am_mac_entry_s unicast[] = {mac_entry(1, 100, kPort), mac_entry(2, 100, kPort),
                                            mac_entry(3, 101, kLag)};
    const hal_l2am_mac_entry_s group = mac_entry(0x81, 100, kPort);
    hal_vipr_fwd_entry_add_s route;
    std::memcpy(route.bytes, pattern(20, 0x60).data(), 20);
    // Overwrites part of the pattern with a destination and a prefix length of 8. The later query
    // for 0x0A020304 has the same top 8 bits.
    ose::put32(route.bytes, route.kDestination, 0x0A000000);
    ose::put32(route.bytes, route.kPrefixLength, 8);
    hal_vipr_fwd_entry_rm_s unroute;
    ose::put32(unroute.bytes, unroute.kDestination, 0x0A000000);
    ose::put32(unroute.bytes, unroute.kPrefixLength, 8);
    std::vector<uint8_t> arp = pattern(16, 0x80), unarp = pattern(8, 0x90);
    ose::put32(arp.data(), 0, 0x0A000001);
    ose::put32(unarp.data(), 0, 0x0A000001);
    hal_policy_rule_s rule;
    std::memcpy(rule.bytes, pattern(64, 0xA0).data(), 64);

    // Builds the expected block from the caller's entries, one after another from offset 32. With
    // makeStatic it sets kStatic to 1 in a copy, because halapi_umac_add_req sends its entries
    // that way; the other requests send them as given.
    const auto entries = [](const hal_l2am_mac_entry_s* e, size_t n, bool makeStatic) {
      std::vector<uint8_t> bytes;
      for (size_t i = 0; i < n; ++i) {
        hal_l2am_mac_entry_s copy = e[i];
        if (makeStatic) ose::put32(copy.bytes, copy.kStatic, 1);
        bytes.insert(bytes.end(), copy.bytes, copy.bytes + copy.kSize);
      }
      return std::vector<Block>{{32, bytes}};
    };
    std::vector<uint8_t> sentRoute(route.bytes, route.bytes + 20);
    // halapi_vipr_add_fwd sends 0 in this byte, at 36 + 16 = 52 in the signal, although the
    // pattern filled the caller's record with 0x70 there. The other 19 bytes go out unchanged.
    sentRoute[16] = 0;

    // The rows share one agent and run in this order, so what one leaves behind is there for the
    // next. The LAG, the VLAN and the realm are added before the rows that work on them and
    // removed after. halapi_vipr_query_fwd takes the abort arguments like the waited functions,
    // but its reply is left to the main loop.
    const Row rows[] = {
        {"halapi_eth_query", [&] { return halapi_eth_query(a); }, 0x1180, 44, 0, {}},
        {"halapi_eth_reg",
         [&] { return halapi_eth_reg(kPortId, kPort, a); },
         0x1182,
         36,
         kPort,
         {{28, 4, kPortId}, {32, 4, kPort}}},
        {"halapi_eth_configure",
         [&] { return halapi_eth_configure(kPort, config.data(), a); },
         0x1186,
         80,
         kPort,
         {{28, 4, kPort}},
         {{32, config}}},
        {"halapi_eth_enable", [&] { return halapi_eth_enable(kPort, a); }, 0x1188, 32, kPort, {{28, 4, kPort}}},
        {"halapi_eth_disable", [&] { return halapi_eth_disable(kPort, a); }, 0x118a, 32, kPort, {{28, 4, kPort}}},
        {"halapi_eth_query_rx_stats",
         [&] { return halapi_eth_query_rx_stats(kPort, a, kTag); },
         0x118c,
         116,
         kTag,
         {{28, 4, kPort}}},
        {"halapi_eth_query_tx_stats",
         [&] { return halapi_eth_query_tx_stats(kPort, a, kTag); },
         0x118e,
         128,
         kTag,
         {{28, 4, kPort}}},
        {"halapi_eth_query_portState",
         [&] { return halapi_eth_query_portState(kPort, a, kTag); },
         0x1192,
         48,
         kTag,
         {{28, 4, kPort}}},
        {"halapi_eth_gigMedia",
         [&] { return halapi_eth_gigMedia(kPort, 2, a); },
         0x1199,
         40,
         kPort,
         {{32, 4, kPort}, {36, 1, 2}},
         {},
         Back::none},
        {"halapi_eth_dereg", [&] { return halapi_eth_dereg(kPort, a); }, 0x1184, 36, kPort, {{28, 4, kPort}}},
        {"halapi_lag_add", [&] { return halapi_lag_add(kLag, a); }, 0x1240, 32, 0, {{28, 4, kLag}}},
        {"halapi_lag_ena", [&] { return halapi_lag_ena(kLag, a); }, 0x1244, 32, 0, {{28, 4, kLag}}},
        {"halapi_lag_dis", [&] { return halapi_lag_dis(kLag, a); }, 0x1246, 32, 0, {{28, 4, kLag}}},
        {"halapi_lag_add_if",
         [&] { return halapi_lag_add_if(kLag, kPort, 300, 1, a); },
         0x1248,
         44,
         0,
         {{28, 4, kLag}, {32, 2, 1}, {36, 4, kPort}, {40, 2, 300}, {42, 1, 1}}},
        {"halapi_lag_rm_if",
         [&] { return halapi_lag_rm_if(kLag, kPort, a); },
         0x124a,
         44,
         0,
         {{28, 4, kLag}, {32, 2, 1}, {36, 4, kPort}, {40, 2, 0}, {42, 1, 0}}},
        {"halapi_lag_rm", [&] { return halapi_lag_rm(kLag, a); }, 0x1242, 32, 0, {{28, 4, kLag}}},
        {"halapi_tm_policer_add",
         [&] { return halapi_tm_policer_add(3, kPort, &parms, a); },
         0x1264,
         56,
         kPort,
         {{28, 1, 3}, {32, 4, kPort}},
         {{36, pattern(20, 0x40)}}},
        {"halapi_tm_policer_stats",
         [&] { return halapi_tm_policer_stats(3, kPort, 1, a, kTag); },
         0x126a,
         104,
         kTag,
         {{28, 1, 0}, {32, 1, 3}, {36, 4, kPort}, {40, 1, 1}}},
        {"halapi_tm_policer_rm",
         [&] { return halapi_tm_policer_rm(3, kPort, a); },
         0x1266,
         36,
         kPort,
         {{28, 1, 3}, {32, 4, kPort}}},
        {"halapi_vlan_add_req",
         [&] { return halapi_vlan_add_req(2, kRealm, kVlan, 100, 1, 1, a); },
         0x1160,
         48,
         kVlan,
         {{28, 1, 2}, {32, 4, kRealm}, {36, 4, kVlan}, {40, 4, 100}, {44, 1, 1}, {45, 1, 1}}},
        {"halapi_vlan_add_if_req",
         [&] { return halapi_vlan_add_if_req(kVlan, kPort, kDnlink, 1, 1, a); },
         0x1164,
         44,
         kVlan,
         {{28, 4, kVlan}, {32, 4, kPort}, {36, 4, kDnlink}, {40, 1, 1}, {41, 1, 1}}},
        {"halapi_vlan_set_if_req",
         [&] { return halapi_vlan_set_if_req(kVlan, kPort, 1, 0, a); },
         0x1168,
         40,
         kVlan,
         {{28, 4, kVlan}, {32, 4, kPort}, {36, 1, 1}, {37, 1, 0}}},
        {"halapi_vlan_query_if",
         [&] { return halapi_vlan_query_if(1, 1, kVlan, kPort, kTag, a); },
         0x116a,
         80,
         kTag,
         {{28, 1, 1}, {29, 1, 1}, {32, 4, kVlan}, {36, 4, kPort}}},
        {"halapi_vlan_rm_if_req",
         [&] { return halapi_vlan_rm_if_req(kVlan, kPort, a); },
         0x1166,
         36,
         kVlan,
         {{28, 4, kVlan}, {32, 4, kPort}}},
        {"halapi_vlan_rm_req", [&] { return halapi_vlan_rm_req(kVlan, a); }, 0x1162, 32, kVlan, {{28, 4, kVlan}}},
        {"halapi_umac_add_req",
         [&] { return halapi_umac_add_req(kRealm, 3, unicast, a, kAbort, &abort); },
         0x12a0,
         112,
         HALAPI_TAG,
         {{28, 2, 3}},
         entries(unicast, 3, true),
         Back::waited},
        {"halapi_umac_query_req",
         [&] { return halapi_umac_query_req(kRealm, 1, 0, &unicast[1], kTag, a, 0xC0FFEE); },
         0x12a4,
         56,
         kTag,
         {{28, 1, 1}, {29, 1, 0}, {52, 4, 0xC0FFEE}},
         entries(&unicast[1], 1, false)},
        {"halapi_mmac_add_req",
         [&] { return halapi_mmac_add_req(kRealm, 1, &group, a, kAbort, &abort); },
         0x12a8,
         72,
         HALAPI_TAG,
         {{28, 2, 1}},
         entries(&group, 1, false),
         Back::waited},
        {"halapi_mmac_query_req",
         [&] { return halapi_mmac_query_req(kRealm, 0, 0, &group, kTag, a, 5); },
         0x12ac,
         56,
         kTag,
         {{28, 1, 0}, {29, 1, 0}, {52, 4, 5}},
         entries(&group, 1, false)},
        {"halapi_mmac_remove_req",
         [&] { return halapi_mmac_remove_req(kRealm, 1, &group, a, kAbort, &abort); },
         0x12aa,
         72,
         HALAPI_TAG,
         {{28, 2, 1}},
         entries(&group, 1, false),
         Back::waited},
        {"halapi_umac_remove_req",
         [&] { return halapi_umac_remove_req(kRealm, 1, unicast, a, kAbort, &abort); },
         0x12a2,
         72,
         HALAPI_TAG,
         {{28, 2, 1}},
         entries(unicast, 1, false),
         Back::waited},
        {"halapi_umac_purge_req",
         [&] { return halapi_umac_purge_req(100, kPort, a, kAbort, &abort); },
         0x12a6,
         36,
         HALAPI_TAG,
         {{28, 4, 100}, {32, 4, kPort}},
         {},
         Back::waited},
        {"halapi_bridge_add_req",
         [&] { return halapi_bridge_add_req(kRealm, kVlan, a, kAbort, &abort); },
         0x12ae,
         32,
         HALAPI_TAG,
         {{28, 4, kVlan}},
         {},
         Back::waited},
        {"halapi_bridge_remove_req",
         [&] { return halapi_bridge_remove_req(kRealm, kVlan, a, kAbort, &abort); },
         0x12b0,
         32,
         HALAPI_TAG,
         {{28, 4, kVlan}},
         {},
         Back::waited},
        {"halapi_l2am_send_credit",
         [&] { return halapi_l2am_send_credit(20, a); },
         0x12bd,
         32,
         HALAPI_TAG,
         {{28, 4, 20}},
         {},
         Back::none},
        {"halapi_vipr_add_realm",
         [&] { return halapi_vipr_add_realm(2, kRealm, kIp, 120, a); },
         0x1154,
         48,
         HALAPI_TAG,
         {{28, 4, kRealm}, {32, 1, 2}, {36, 4, kIp}, {40, 1, 1}, {44, 4, 120}}},
        {"halapi_vipr_add_if",
         [&] { return halapi_vipr_add_if(kRealm, kPort, 1, 1500, 2, kIpIf, a); },
         0x1140,
         56,
         kIpIf,
         {{28, 4, kRealm}, {32, 4, kPort}, {36, 4, 1}, {40, 4, 1500}, {44, 1, 2}, {48, 4, kIpIf}}},
        {"halapi_vipr_add_fwd",
         [&] { return halapi_vipr_add_fwd(kRealm, &route, a, kTag, kAbort, &abort); },
         0x1144,
         56,
         kTag,
         {{28, 4, kRealm}, {32, 2, 1}},
         {{36, sentRoute}},
         Back::waited},
        {"halapi_vipr_query_fwd",
         [&] { return halapi_vipr_query_fwd(kRealm, 0x0A020304, 32, nullptr, 7, a, kAbort, &abort); },
         0x1148,
         80,
         HALAPI_TAG,
         {{28, 4, kRealm}, {32, 1, 1}, {36, 4, 0x0A020304}, {40, 2, 32}}},
        {"halapi_vipr_rm_fwd",
         [&] { return halapi_vipr_rm_fwd(kRealm, &unroute, a, kTag, kAbort, &abort); },
         0x1146,
         44,
         kTag,
         {{28, 4, kRealm}, {32, 2, 1}, {36, 4, 0x0A000000}, {40, 4, 8}},
         {},
         Back::waited},
        {"halapi_vipr_add_arp",
         [&] { return halapi_vipr_add_arp(kRealm, arp.data(), a, kAbort, &abort); },
         0x114a,
         52,
         HALAPI_TAG,
         {{28, 4, kRealm}, {32, 2, 1}},
         {{36, arp}},
         Back::waited},
        {"halapi_vipr_rm_arp",
         [&] { return halapi_vipr_rm_arp(kRealm, unarp.data(), a, kAbort, &abort); },
         0x114c,
         44,
         HALAPI_TAG,
         {{28, 4, kRealm}, {32, 2, 1}},
         {{36, unarp}},
         Back::waited},
        {"halapi_vipr_get_ip_global_stats",
         [&] { return halapi_vipr_get_ip_global_stats(kRealm, 0, kTag, a); },
         0x1150,
         264,
         kTag,
         {{28, 4, kRealm}, {32, 1, 0}}},
        {"halapi_vipr_get_intf_stats",
         [&] { return halapi_vipr_get_intf_stats(kIpIf, 0, kTag, a); },
         0x1152,
         120,
         kTag,
         {{28, 4, kIpIf}, {32, 1, 0}}},
        {"halapi_vrid_update_state",
         [&] { return halapi_vrid_update_state(kRealm, kIpIf, 9, 1, a, kAbort, &abort); },
         0x1158,
         40,
         HALAPI_TAG,
         {{28, 4, kRealm}, {32, 4, kIpIf}, {36, 1, 1}, {37, 1, 9}},
         {},
         Back::waited},
        {"halapi_vipr_send_credit",
         [&] { return halapi_vipr_send_credit(kRealm, 20, a); },
         0x115d,
         36,
         HALAPI_TAG,
         {{28, 4, kRealm}, {32, 4, 20}},
         {},
         Back::none},
        {"halapi_vipr_rm_if",
         [&] { return halapi_vipr_rm_if(kRealm, kPort, a); },
         0x1142,
         36,
         HALAPI_TAG,
         {{28, 4, kRealm}, {32, 4, kPort}}},
        {"halapi_policy_add_rule",
         [&] { return halapi_policy_add_rule(2, kRealm, &rule, a, kTag, 4, 0); },
         0x12e0,
         116,
         kTag,
         {{28, 1, 2}, {32, 4, kRealm}, {100, 1, 1}, {101, 1, 4}, {104, 4, 0}},
         {{36, pattern(64, 0xA0)}}},
        {"halapi_policy_query_rule",
         [&] { return halapi_policy_query_rule(1, 0, hits, a, kAbort, &abort); },
         0x12e6,
         48,
         HALAPI_TAG,
         {{28, 4, 1}, {32, 1, 0}},
         {},
         Back::waited},
        {"halapi_policy_manage_download",
         [&] { return halapi_policy_manage_download(2, kRealm, 1, a, kTag); },
         0x12e4,
         40,
         kTag,
         {{28, 4, kRealm}, {32, 1, 1}}},
        {"halapi_policy_get_stats", [&] { return halapi_policy_get_stats(a); }, 0x12e8, 112, HALAPI_TAG, {}},
        {"halapi_policy_set_sub_limits",
         [&] { return halapi_policy_set_sub_limits(2, 150, a, kAbort, &abort); },
         0x12ec,
         32,
         HALAPI_TAG,
         {{28, 1, 2}, {30, 2, 150}},
         {},
         Back::waited},
        {"halapi_policy_rm_rule",
         [&] { return halapi_policy_rm_rule(2, 1, a, kTag, 0); },
         0x12e2,
         48,
         kTag,
         {{28, 1, 2}, {32, 4, 1}, {36, 1, 0}}},
        {"halapi_vipr_rm_realm",
         [&] { return halapi_vipr_rm_realm(kRealm, a); },
         0x1156,
         32,
         HALAPI_TAG,
         {{28, 4, kRealm}}},
    };

    for (const Row& row : rows) {
      SCOPED_TRACE(row.function);
      // Compared with the count after the call, this catches a function that sends nothing as well
      // as one that sends twice.
      const size_t before = agent.requests.size();
      // Set again for each row, since an earlier waited row has already left 0 here.
      abort = 9;
      ASSERT_EQ(row.call(), 0u);
      // A function that does not wait returns before the agent has run, so the request may not be
      // recorded yet.
      settle();
      ASSERT_EQ(agent.requests.size(), before + 1) << "one signal";
      const FakeRequest& got = agent.requests.back();
      expectSent(row, got);
      if (row.back == Back::waited) {
        EXPECT_EQ(abort, 0) << "the abort flag is cleared";
      }
      // An expected reply gets up to 1000; otherwise 10 is enough to show that none is queued. For
      // a waited row this also proves that the function took its reply out of the queue and left
      // no second one.
      ose::SIGNAL* reply = ose::receive_w_tmo(row.back == Back::reply ? 1000 : 10, Sel{row.number + 1});
      ASSERT_EQ(reply != nullptr, row.back == Back::reply) << "a reply in the main loop";
      // For waited and unanswered rows there is nothing more to compare.
      if (!reply) continue;
      expectReply(row, got, a, reply);
      ose::free_buf(&reply);
    }
    // halapi_umac_add_req has to set kStatic in the signal only; writing it into the array it was
    // given would show here.
    for (const hal_l2am_mac_entry_s& e : unicast) {
      EXPECT_EQ(ose::get32(e.bytes, e.kStatic), 0u) << "the caller's array is unchanged";
    }
    // The credit request gets no answer, so its effect is read from the agent: the 20 sent by
    // halapi_l2am_send_credit.
    EXPECT_EQ(agent.l2Credit, 20u);
  });
}

TEST_F(Requests, WhatIsNotSentGivesOne) {
  keys("");
  run([&] {
    agent.addPort(kPortId);
    // The agent runs although nothing may reach it; otherwise the empty request list below would
    // prove nothing.
    agent.start();
    const ose::PROCESS a = agent.pid();
    uint8_t abort = 9;
    const hal_l2am_mac_entry_s entry = mac_entry(1, 100, kPort);
    uint32_t hits[2] = {};
    const uint8_t record[16] = {};
    hal_tm_policer_parms_s parms;
    // Three reasons to send nothing: a null record, the destination 0, and more entries than a
    // buffer holds. A new call goes before the last one, because the check of abort after the loop
    // reads what the last call left. In fake mode the LAG and VLAN calls with destination 0 return
    // 0 instead.
    const std::function<uint32_t()> calls[] = {
        [&] { return halapi_eth_configure(kPort, nullptr, a); },
        [&] { return halapi_tm_policer_add(1, kPort, nullptr, a); },
        [&] { return halapi_umac_add_req(kRealm, 2, nullptr, a, kAbort, &abort); },
        [&] { return halapi_umac_query_req(kRealm, 1, 0, nullptr, kTag, a, 0); },
        [&] { return halapi_vipr_add_fwd(kRealm, nullptr, a, kTag, kAbort, &abort); },
        [&] { return halapi_vipr_add_arp(kRealm, nullptr, a, kAbort, &abort); },
        [&] { return halapi_policy_add_rule(1, kRealm, nullptr, a, kTag, 0, 0); },
        [&] { return halapi_policy_query_rule(1, 0, nullptr, a, kAbort, &abort); },
        // Destination 0.
        [&] { return halapi_eth_query(0); },
        [&] { return halapi_lag_add(kLag, 0); },
        [&] { return halapi_vlan_add_req(1, kRealm, kVlan, 100, 1, 0, 0); },
        [&] { return halapi_tm_policer_add(1, kPort, &parms, 0); },
        [&] { return halapi_umac_add_req(kRealm, 1, &entry, 0, kAbort, &abort); },
        [&] { return halapi_vipr_add_arp(kRealm, record, 0, kAbort, &abort); },
        [&] { return halapi_policy_query_rule(1, 0, hits, 0, kAbort, &abort); },
        // One entry more than the largest buffer of the caller's pool holds.
        [&] {
          // One entry too many for the pool's largest buffer. The count is passed as 16 bits, so
          // this works only while it stays below 65536.
          std::vector<hal_l2am_mac_entry_s> many(largest_count() + 1, entry);
          return halapi_umac_add_req(kRealm, uint16_t(many.size()), many.data(), a, kAbort, &abort);
        },
    };
    int i = 0;
    for (const auto& call : calls) {
      abort = 9;
      EXPECT_EQ(call(), 1u) << "call " << i;
      // Calls that do not wait leave the 9 and waited ones may clear it to 0, so the only value
      // ruled out for all of them is 1.
      EXPECT_NE(abort, 1) << "call " << i;
      ++i;
    }
    // The value comes from the last call in the list, the one with too many entries: it clears the
    // flag even though its request is never sent.
    EXPECT_EQ(abort, 0) << "a waited request clears the flag first";
    settle();
    EXPECT_TRUE(agent.requests.empty());
    // No reply or other signal may be left for the caller either.
    EXPECT_EQ(ose::receive_w_tmo(10, ose::kAnySignal), nullptr);

    // Comes after the check for an empty list, because this request is really sent. Together with
    // the refused call above it fixes the limit exactly: largest_count() passes and one more does
    // not.
    std::vector<hal_l2am_mac_entry_s> most(largest_count(), entry);
    EXPECT_EQ(halapi_umac_add_req(kRealm, uint16_t(most.size()), most.data(), a, kAbort, &abort), 0u)
        << "the most that fit are sent";
    // No settle is needed first: the function waits for the agent's reply, so the agent has
    // recorded the request by the time it returns.
    EXPECT_EQ(agent.last(HalL2AmAddrReq::kUcAdd)->u16(HalL2AmAddrReq::kCount), most.size());
  });
}

TEST_F(Requests, NoBufferSendsNothing) {
  keys("");
  run([&] {
    agent.start();
    uint8_t abort = 9;
    const hal_l2am_mac_entry_s entry = mac_entry(1, 100, kPort);
    // A sample over several families: two requests whose replies go to the main loop, one that
    // waits for its reply, and one that gets no answer. The waited one also has to return 1, as no
    // reply can come for a request that was not sent.
    const std::function<uint32_t()> calls[] = {
        [&] { return halapi_eth_query(agent.pid()); },
        [&] { return halapi_lag_add(kLag, agent.pid()); },
        [&] { return halapi_umac_add_req(kRealm, 1, &entry, agent.pid(), kAbort, &abort); },
        [&] { return halapi_vipr_send_credit(kRealm, 20, agent.pid()); },
    };
    for (const auto& call : calls) {
      // Injected inside the loop because it covers a single allocation; set once before the loop,
      // it would fail only the first call.
      ose::pool_inject_exhaustion(ose::get_sig_poolid(ose::current_process()), 1);
      EXPECT_EQ(call(), 1u);
    }
    // Without this pause a request that had slipped out might not be recorded when the list is
    // checked.
    settle();
    EXPECT_TRUE(agent.requests.empty());
  });
}

}  // namespace
}  // namespace hal::test
