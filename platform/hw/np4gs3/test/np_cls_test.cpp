// The classifier's software tables: which packets a rule matches, the
// order of a search's results and the room of its block, selections, and
// rule handles unique across the registrations.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "hw/np4gs3/np_cls.h"
#include "ose/bytes.h"

namespace hw::np4gs3 {
namespace {

using K = np_cls_rule_key;
using D = np_cls_description;
using P = np_cls_packet_key;
using R = np_cls_result;

// A rule of 10.0.0.0-10.0.0.255 to anywhere in realm 3, of every protocol
// or port.
NpClsTable::Rule rule_of(np_cls_kind kind, const std::function<void(NpClsTable::Rule&)>& change = {}) {
  NpClsTable::Rule r;
  r.kind = kind;
  ose::put32(r.key, K::kSal, 0x0A000000);
  ose::put32(r.key, K::kSau, 0x0A0000FF);
  ose::put32(r.key, K::kDau, 0xFFFFFFFF);
  // A full mask compares the whole realm byte with 3. Fields not named here keep what a new Rule
  // has.
  r.key[K::kRealmMask] = 0xFF;
  r.key[K::kRealmValue] = 3;
  // The description depends on the kind: UDP and TCP rules carry port ranges, the others a
  // protocol range. Each is opened to its highest value here.
  if (kind == np_cls_kind::UDP || kind == np_cls_kind::TCP) {
    ose::put16(r.description, D::kSrcHigh, 0xFFFF);
    ose::put16(r.description, D::kDstHigh, 0xFFFF);
  } else {
    r.description[D::kProtoHigh] = 0xFF;
  }
  // The change runs last, so a case can narrow what was set above.
  if (change) change(r);
  return r;
}

// A packet with only its source and realm set. The other bytes are 0 until a case's packet
// function fills them.
struct Packet {
  uint8_t bytes[P::kSize] = {};
  Packet(uint32_t sa, uint8_t realm) {
    ose::put32(bytes, P::kSa, sa);
    bytes[P::kRealm] = realm;
  }
};

TEST(NpCls, ARuleMatchesByRangesMasksAndItsDescription) {
  // The rule's kind and the search's kind are given separately, so a case can pair a rule with a
  // packet of another protocol. Both functions may be empty.
  struct Case {
    const char* what;
    np_cls_kind ruleKind, searchKind;
    std::function<void(NpClsTable::Rule&)> change;
    uint32_t sa;
    uint8_t realm;
    std::function<void(uint8_t*)> packet;
    bool matches;
  };
  const Case cases[] = {
      {"in range", np_cls_kind::IP, np_cls_kind::IP, {}, 0x0A000010, 3, {}, true},
      {"source above", np_cls_kind::IP, np_cls_kind::IP, {}, 0x0A000100, 3, {}, false},
      {"other realm", np_cls_kind::IP, np_cls_kind::IP, {}, 0x0A000010, 4, {}, false},
      {"context low 12 bits", np_cls_kind::IP, np_cls_kind::IP,
       [](NpClsTable::Rule& r) {
         // Only the bits under the mask count: 0x1345 & 0xFFF is 0x345, which matches although the
         // packet's context has a higher bit set.
         ose::put16(r.key, K::kInCtxMask, 0xFFF);
         ose::put16(r.key, K::kInCtxValue, 0x345);
       },
       0x0A000010, 3, [](uint8_t* p) { ose::put16(p, P::kInCtx, 0x1345); }, true},
      {"other context", np_cls_kind::IP, np_cls_kind::IP,
       [](NpClsTable::Rule& r) {
         // The same rule with a packet of 0x346 differs in the low 12 bits and must fail.
         ose::put16(r.key, K::kInCtxMask, 0xFFF);
         ose::put16(r.key, K::kInCtxValue, 0x345);
       },
       0x0A000010, 3, [](uint8_t* p) { ose::put16(p, P::kInCtx, 0x346); }, false},
      {"ICMP rule, UDP packet",
       np_cls_kind::IP,
       np_cls_kind::UDP,
       [](NpClsTable::Rule& r) { r.description[D::kProtoLow] = r.description[D::kProtoHigh] = 1; },
       0x0A000010,
       3,
       {},
       false},
      {"UDP port range", np_cls_kind::UDP, np_cls_kind::UDP,
       [](NpClsTable::Rule& r) {
         // Equal bounds make a range of one port, and both ends belong to it.
         ose::put16(r.description, D::kDstLow, 53);
         ose::put16(r.description, D::kDstHigh, 53);
       },
       0x0A000010, 3, [](uint8_t* p) { ose::put16(p, P::kDstPort, 53); }, true},
      {"UDP rule, TCP packet", np_cls_kind::UDP, np_cls_kind::TCP, {}, 0x0A000010, 3, {}, false},
      {"TCP established bits", np_cls_kind::TCP, np_cls_kind::TCP,
       [](NpClsTable::Rule& r) {
         // The packet's value is 0, and 0 & 1 is not the 1 that the rule asks for.
         r.description[D::kEstMask] = 1;
         r.description[D::kEstValue] = 1;
       },
       0x0A000010, 3, [](uint8_t* p) { p[P::kEstablished] = 0; }, false},
      {"a fragment", np_cls_kind::IP, np_cls_kind::IP, [](NpClsTable::Rule& r) { r.key[K::kFragment] = 0x11; },
       0x0A000010, 3, [](uint8_t* p) { p[P::kFragment] = 1; }, true},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since all cases share one expectation.
    SCOPED_TRACE(c.what);
    Packet p(c.sa, c.realm);
    if (c.packet) c.packet(p.bytes);
    EXPECT_EQ(np_cls_matches(rule_of(c.ruleKind, c.change), c.searchKind, p.bytes), c.matches);
  }
}

TEST(NpCls, SearchesSelectionsAndHandlesAcrossTables) {
  NpClsTables tables;
  NpddRequest add{NpddCall::cls_addStaticRule_ip, np_component_t::CLS};
  uint8_t record[np_cls_rule_record::kSize] = {};
  const NpClsTable::Rule r = rule_of(np_cls_kind::IP);
  // A record is the rule's key with its description at kDescription. The same record is added
  // three times; only the arguments differ.
  std::memcpy(record, r.key, sizeof r.key);
  std::memcpy(record + np_cls_rule_record::kDescription, r.description, sizeof r.description);
  add.records = record;
  add.bytes = sizeof record;
  uint32_t handles[3] = {};
  // The first two rules belong to registration 7, the third to 8. The lower priority value is
  // added second, so the order of adding cannot pass for the order of results.
  const uint32_t priorities[3] = {9, 2, 5}, users[3] = {7, 7, 8};
  for (int n = 0; n < 3; ++n) {
    add.args[0] = users[n];
    add.args[1] = 3;  // category
    add.args[2] = priorities[n];
    // This is the counter index that cls_getRuleCntrIndex has to give back at the end.
    add.args[3] = 0xFFFF;
    add.out = &handles[n];
    ASSERT_EQ(np_cls_serve(tables, add), NP_RC_SUCCESS);
  }
  // The third rule is the first one in registration 8's table, yet its handle goes on from the
  // other table's.
  EXPECT_EQ(handles[2], 3u) << "unique across the tables";

  const Packet p(0x0A000001, 3);
  NpddRequest search{NpddCall::cls_search_StaticTable_ip, np_component_t::CLS};
  search.args[0] = 7;
  // Both rules of registration 7 match the packet, so a room of 1 forces the search to choose.
  search.args[1] = 1;  // room for one
  search.records = p.bytes;
  search.bytes = P::kSize;
  // The block is larger than the room given, so the count shows that the limit comes from the
  // argument.
  uint8_t results[R::kFirst + 2 * R::kSize] = {};
  search.outBlock = results;
  ASSERT_EQ(np_cls_serve(tables, search), NP_RC_SUCCESS);
  EXPECT_EQ(ose::get32(results, R::kCount), 1u) << "no more than the room";
  // Priority 2 comes before priority 9, so the one result is the second rule added.
  EXPECT_EQ(ose::get32(results, R::kFirst + R::kHandle), handles[1]) << "the lowest priority value first";

  uint8_t selection[np_cls_selection::kSize] = {0xFF, 3, 3, np_cls_selection::kDelete};
  NpddRequest select{NpddCall::cls_selectStaticTable, np_component_t::CLS};
  // The selection runs for registration 7 alone. Both its rules are deleted, while 8 keeps its
  // own, though that was made from the same record.
  select.args[0] = 7;
  select.records = selection;
  select.bytes = sizeof selection;
  ASSERT_EQ(np_cls_serve(tables, select), NP_RC_SUCCESS);
  EXPECT_EQ(tables.byUser[7].size(), 0u);
  EXPECT_EQ(tables.byUser[8].size(), 1u) << "another registration's rules stay";
  NpddRequest counter{NpddCall::cls_getRuleCntrIndex, np_component_t::CLS};
  uint32_t index = 0;
  counter.args[0] = handles[0];
  counter.out = &index;
  // The counter request names no registration, only a handle. The handle of a deleted rule finds
  // nothing, while the third rule's still answers.
  EXPECT_EQ(np_cls_serve(tables, counter), NP_RC_BADPARMS) << "deleted";
  counter.args[0] = handles[2];
  EXPECT_EQ(np_cls_serve(tables, counter), NP_RC_SUCCESS);
  EXPECT_EQ(index, 0xFFFFu);
}

}  // namespace
}  // namespace hw::np4gs3
