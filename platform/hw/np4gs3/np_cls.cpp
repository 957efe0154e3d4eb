// The classifier's software tables.

#include "hw/np4gs3/np_cls.h"

#include <algorithm>
#include <cstring>

#include "ose/bytes.h"

namespace hw::np4gs3 {
namespace {

using K = np_cls_rule_key;
using D = np_cls_description;
using P = np_cls_packet_key;

constexpr uint8_t kUdp = 17, kTcp = 6;

// A zero mask matches any value, and bits of wanted outside the mask are ignored: value 0x35 with
// mask 0xF0 and wanted 0x3F matches, as both sides become 0x30.
bool masked(uint32_t value, uint32_t mask, uint32_t wanted) { return (value & mask) == (wanted & mask); }

// Both bounds count as inside. A range with low above high matches nothing, and one with low equal
// to high takes a single value.
bool within(uint32_t value, uint32_t low, uint32_t high) { return low <= value && value <= high; }

// Every field has to agree. The fields treat zero differently: a zero mask leaves its field open,
// but an address range of 0 to 0 takes address 0 alone, so a rule for any address needs 0 to
// 0xFFFFFFFF.
bool key_matches(const uint8_t* key, const uint8_t* packet) {
  // The rule packs mask and wanted value into one byte, high nibble first. With the bits
  // np_ipps.cpp sets (1 for a fragment, 2 for a nonzero offset), 0x31 takes just a first fragment
  // and 0x10 just whole packets.
  const uint8_t fragment = key[K::kFragment];
  return within(ose::get32(packet, P::kSa), ose::get32(key, K::kSal), ose::get32(key, K::kSau)) &&
         within(ose::get32(packet, P::kDa), ose::get32(key, K::kDal), ose::get32(key, K::kDau)) &&
         masked(packet[P::kRealm], key[K::kRealmMask], key[K::kRealmValue]) &&
         masked(packet[P::kExt], key[K::kExtMask], key[K::kExtValue]) &&
         masked(packet[P::kCorral], key[K::kCorralMask], key[K::kCorralValue]) &&
         masked(ose::get16(packet, P::kInCtx), ose::get16(key, K::kInCtxMask), ose::get16(key, K::kInCtxValue)) &&
         masked(ose::get16(packet, P::kOutCtx), ose::get16(key, K::kOutCtxMask), ose::get16(key, K::kOutCtxValue)) &&
         masked(packet[P::kFragment], fragment >> 4, fragment & 0x0F);
}

// A UDP or TCP key implies its protocol, and the port key built in np_ipps.cpp leaves kProto zero,
// so the byte is read for the IP kinds only.
uint8_t protocol_of(np_cls_kind kind, const uint8_t* packet) {
  if (kind == np_cls_kind::UDP) return kUdp;
  if (kind == np_cls_kind::TCP) return kTcp;
  return packet[P::kProto];
}

bool ports_match(const uint8_t* d, const uint8_t* packet) {
  return within(ose::get16(packet, P::kSrcPort), ose::get16(d, D::kSrcLow), ose::get16(d, D::kSrcHigh)) &&
         within(ose::get16(packet, P::kDstPort), ose::get16(d, D::kDstLow), ose::get16(d, D::kDstHigh));
}

// The rule's kind says how its description bytes are laid out; the kind argument says which fields
// the packet key carries. An IP rule tests the protocol alone and so takes keys of every kind: a
// range of 6 to 17 takes a TCP key. The other rules need a key of their own kind.
bool description_matches(const NpClsTable::Rule& rule, np_cls_kind kind, const uint8_t* packet) {
  const uint8_t* d = rule.description;
  switch (rule.kind) {
    case np_cls_kind::IP: return within(protocol_of(kind, packet), d[D::kProtoLow], d[D::kProtoHigh]);
    case np_cls_kind::IP_EXTENDED:
      return kind == np_cls_kind::IP_EXTENDED && within(packet[P::kProto], d[D::kProtoLow], d[D::kProtoHigh]) &&
             masked(packet[P::kByte1], d[D::kByte1Mask], d[D::kByte1Value]) &&
             masked(packet[P::kByte2], d[D::kByte2Mask], d[D::kByte2Value]);
    case np_cls_kind::UDP: return kind == np_cls_kind::UDP && ports_match(d, packet);
    case np_cls_kind::TCP:
      return kind == np_cls_kind::TCP && ports_match(d, packet) &&
             masked(packet[P::kEstablished], d[D::kEstMask], d[D::kEstValue]);
  }
  return false;
}

// Maps both the add calls and the search calls, so a rule and a packet key get their kind from the
// same place. The plain IP calls fall to the default.
np_cls_kind add_kind(NpddCall call) {
  switch (call) {
    case NpddCall::cls_addStaticRule_ipExtended:
    case NpddCall::cls_search_StaticTable_ipExtended: return np_cls_kind::IP_EXTENDED;
    case NpddCall::cls_addStaticRule_udp:
    case NpddCall::cls_search_StaticTable_udp: return np_cls_kind::UDP;
    case NpddCall::cls_addStaticRule_tcp:
    case NpddCall::cls_search_StaticTable_tcp: return np_cls_kind::TCP;
    default: return np_cls_kind::IP;
  }
}

// The request is checked before a handle is drawn, so a refused call changes neither the handle
// counter nor the table.
uint32_t add_rule(NpClsTables& tables, NpClsTable& table, const NpddRequest& r) {
  if (!r.records || r.bytes < np_cls_rule_record::kSize || !r.out) return NP_RC_BADPARMS;
  NpClsTable::Rule rule;
  rule.kind = add_kind(r.call);
  // The arguments are cut to the field's width: a category of 0x105 is stored as 5.
  rule.category = uint8_t(r.args[1]);
  rule.priority = uint16_t(r.args[2]);
  rule.counter = uint16_t(r.args[3]);
  std::memcpy(rule.key, r.records + np_cls_rule_record::kKey, sizeof rule.key);
  std::memcpy(rule.description, r.records + np_cls_rule_record::kDescription, sizeof rule.description);
  std::memcpy(rule.action, r.records + np_cls_rule_record::kAction, sizeof rule.action);
  *r.out = tables.nextRule++;
  // Handles come from one counter shared by the tables of all users, which lets NpClsTables::rule
  // look a rule up without knowing its user.
  table.add(*r.out, rule);
  return NP_RC_SUCCESS;
}

// Deletion is the one operation accepted. The two realm bytes of the record are compared with the
// rules' category, and the call succeeds even when no rule lies in the range.
uint32_t select_rules(NpClsTable& table, const NpddRequest& r) {
  using S = np_cls_selection;
  if (!r.records || r.bytes < S::kSize || r.records[S::kOperation] != S::kDelete) return NP_RC_BADPARMS;
  table.removeCategories(r.records[S::kLowRealm], r.records[S::kHighRealm]);
  return NP_RC_SUCCESS;
}

}  // namespace

bool NpClsTable::remove(uint32_t handle) { return rules_.erase(handle) != 0; }

// The result points into rules_, so use it before the rule is removed.
const NpClsTable::Rule* NpClsTable::find(uint32_t handle) const {
  auto it = rules_.find(handle);
  return it == rules_.end() ? nullptr : &it->second;
}

// Both ends are included: 2 to 4 removes categories 2, 3 and 4. Returns how many rules went.
uint32_t NpClsTable::removeCategories(uint8_t low, uint8_t high) {
  return uint32_t(std::erase_if(rules_, [&](const auto& r) { return within(r.second.category, low, high); }));
}

// Returns the handles of all matching rules, not just the best one, with the lowest priority
// number first.
std::vector<uint32_t> NpClsTable::search(np_cls_kind kind, const uint8_t* packetKey) const {
  std::vector<uint32_t> found;
  for (const auto& [handle, rule] : rules_)
    if (np_cls_matches(rule, kind, packetKey)) found.push_back(handle);
  // Rules of equal priority keep the order in which rules_ yielded them. Since
  // np_cls_write_results cuts the list at its end, this order also decides which matches a short
  // result block loses.
  std::stable_sort(found.begin(), found.end(),
                   [&](uint32_t a, uint32_t b) { return rules_.at(a).priority < rules_.at(b).priority; });
  return found;
}

// Clears the whole block first, so out must have room for NP_CLS_STATS_BYTES and the fields not
// set here read as zero.
void NpClsTable::stats(uint8_t* out) const {
  constexpr uint32_t kNumberOfRules = 0, kStoredRuleCount = 8;
  std::memset(out, 0, NP_CLS_STATS_BYTES);
  ose::put32(out, kNumberOfRules, size());
  ose::put32(out, kStoredRuleCount, size());
}

const NpClsTable::Rule* NpClsTables::rule(uint32_t handle) const {
  for (const auto& [user, table] : byUser)
    if (const NpClsTable::Rule* r = table.find(handle)) return r;
  return nullptr;
}

bool np_cls_matches(const NpClsTable::Rule& rule, np_cls_kind kind, const uint8_t* packetKey) {
  return key_matches(rule.key, packetKey) && description_matches(rule, kind, packetKey);
}

// The handles must come from a search of this same table with no removal in between, because each
// lookup is dereferenced unchecked. The block needs room for the header and for as many entries as
// are written.
void np_cls_write_results(const NpClsTable& table, const std::vector<uint32_t>& handles, uint32_t capacity,
                          uint8_t* results) {
  using R = np_cls_result;
  // The count stored is that of the entries written, not of the matches: 5 matches with a capacity
  // of 3 store 3.
  const uint32_t count = std::min(capacity, uint32_t(handles.size()));
  ose::put32(results, R::kCount, count);
  for (uint32_t n = 0; n < count; ++n) {
    const NpClsTable::Rule& rule = *table.find(handles[n]);
    uint8_t* e = results + R::kFirst + n * R::kSize;
    std::memset(e, 0, R::kSize);
    ose::put32(e, R::kHandle, handles[n]);
    ose::put16(e, R::kPriority, rule.priority);
    ose::put16(e, R::kCounter, rule.counter);
    e[R::kCategory] = rule.category;
    std::memcpy(e + R::kAction, rule.action, sizeof rule.action);
  }
}

// The range test relies on the table calls standing together in NpddCall; a call added between the
// two ends is routed here too.
bool np_cls_is_table_call(NpddCall call) {
  return call == NpddCall::cls_getRuleCntrIndex ||
         (call >= NpddCall::cls_defineActionType && call <= NpddCall::cls_selectStaticTable);
}

// The meaning of args[0] depends on the call: a rule handle for cls_getRuleCntrIndex, the user for
// the rest. The first is therefore answered before a table is chosen.
uint32_t np_cls_serve(NpClsTables& tables, const NpddRequest& r) {
  if (r.call == NpddCall::cls_getRuleCntrIndex) {
    const NpClsTable::Rule* rule = tables.rule(r.args[0]);
    if (!rule || !r.out) return NP_RC_BADPARMS;
    *r.out = rule->counter;
    return NP_RC_SUCCESS;
  }
  // Indexing creates an empty table for a user not seen before, even if the call then fails.
  NpClsTable& table = tables.byUser[r.args[0]];
  switch (r.call) {
    case NpddCall::cls_defineActionType:
      // The kit's number of a class is the class itself.
      if (!r.out) return NP_RC_BADPARMS;
      *r.out = r.args[1];
      return NP_RC_SUCCESS;
    // Accepted without effect on the table; fragments are matched by each rule's own key.
    case NpddCall::cls_updateFragmentHandling: return NP_RC_SUCCESS;
    case NpddCall::cls_addStaticRule_ip:
    case NpddCall::cls_addStaticRule_ipExtended:
    case NpddCall::cls_addStaticRule_udp:
    case NpddCall::cls_addStaticRule_tcp: return add_rule(tables, table, r);
    // Only this user's table is searched, so a handle belonging to another user answers
    // NP_RC_BADPARMS.
    case NpddCall::cls_deleteStaticRule: return table.remove(r.args[1]) ? NP_RC_SUCCESS : NP_RC_BADPARMS;
    case NpddCall::cls_queryStaticStats:
      if (!r.outBlock) return NP_RC_BADPARMS;
      table.stats(r.outBlock);
      return NP_RC_SUCCESS;
    case NpddCall::cls_search_StaticTable_ip:
    case NpddCall::cls_search_StaticTable_ipExtended:
    case NpddCall::cls_search_StaticTable_udp:
    case NpddCall::cls_search_StaticTable_tcp:
      // args[1] is the caller's capacity in results, and outBlock must have room for that many.
      if (!r.records || r.bytes < np_cls_packet_key::kSize || !r.outBlock) return NP_RC_BADPARMS;
      np_cls_write_results(table, table.search(add_kind(r.call), r.records), r.args[1], r.outBlock);
      return NP_RC_SUCCESS;
    case NpddCall::cls_selectStaticTable: return select_rules(table, r);
    default: return NP_RC_BADPARMS;
  }
}

}  // namespace hw::np4gs3
