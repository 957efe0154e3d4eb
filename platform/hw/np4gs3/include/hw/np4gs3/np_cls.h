// The classifier's static rules as the driver keeps them: the blocks of a
// rule (key, description, action), the packet key of a search, the search
// results, and the software table of one registration, which answers the
// driver's table calls and matches packets (README "Classifier").
//
// All blocks are big-endian, read and written with ose::get/put.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "hw/np4gs3/npdd.h"

namespace hw::np4gs3 {

// The rule key: address ranges, then mask and value of realm, extension,
// corral and the two interface contexts, and the fragment byte (mask in
// its high nibble, value in its low one).
struct np_cls_rule_key {
  static constexpr uint32_t kSize = 32;
  static constexpr uint32_t kSal = 0, kSau = 4, kDal = 8, kDau = 12, kRealmMask = 16, kRealmValue = 17, kExtMask = 18,
                            kExtValue = 19, kCorralMask = 20, kCorralValue = 21, kInCtxMask = 22, kInCtxValue = 24,
                            kOutCtxMask = 26, kOutCtxValue = 28, kFragment = 30;
};

// The description of a rule, by kind: a protocol range (IP), with two
// further header bytes' mask and value (IP extended), or port ranges (UDP;
// TCP with the connection-established bits' mask and value).
enum class np_cls_kind : uint8_t { IP = 0, IP_EXTENDED = 1, UDP = 2, TCP = 3 };
struct np_cls_description {
  static constexpr uint32_t kSize = 12;
  static constexpr uint32_t kProtoLow = 0, kProtoHigh = 1, kByte1Mask = 2, kByte1Value = 3, kByte2Mask = 4,
                            kByte2Value = 5;
  static constexpr uint32_t kSrcLow = 0, kSrcHigh = 2, kDstLow = 4, kDstHigh = 6, kEstMask = 8, kEstValue = 9;
};

// The action: its type, permit flag, redirect selector and status check,
// policing flag and policer token, and two words of the selector's data:
// 1 local CP {target blade (16), port (8), flags (8)}; 3 IP redirection
// {interface handle, next hop}; 4 next hop {next hop}; 7 server load
// balancing {subscriber (8 at 1), PCB index (16 at 2)}.
struct np_cls_action {
  static constexpr uint32_t kSize = 20;
  static constexpr uint32_t kType = 0, kPermit = 1, kSelector = 2, kStatusCheck = 3, kPolicing = 4, kToken = 8,
                            kData1 = 12, kData2 = 16;
};
inline constexpr uint8_t NP_CLS_REDIRECT_NONE = 0, NP_CLS_REDIRECT_LOCAL_CP = 1, NP_CLS_REDIRECT_FIXED_CP = 2,
                         NP_CLS_REDIRECT_IP = 3, NP_CLS_REDIRECT_IP_NH = 4, NP_CLS_REDIRECT_MPLS_TRUNK = 5,
                         NP_CLS_REDIRECT_MPLS_TUNNEL = 6, NP_CLS_REDIRECT_SLB = 7, NP_CLS_REDIRECT_MPLS = 8;

// The block np_cls_addStaticRule_* hands the driver: key, description,
// action and the call's flags word.
struct np_cls_rule_record {
  static constexpr uint32_t kKey = 0, kDescription = np_cls_rule_key::kSize,
                            kAction = kDescription + np_cls_description::kSize, kFlags = kAction + np_cls_action::kSize,
                            kSize = kFlags + 4;
};

// A packet as a search names it: addresses, realm, extension and corral
// bits, fragment bits, the two contexts, then by kind the protocol (with
// two header bytes for IP extended) or the ports (with the established
// bits for TCP).
struct np_cls_packet_key {
  static constexpr uint32_t kSize = 24;
  static constexpr uint32_t kSa = 0, kDa = 4, kRealm = 8, kExt = 9, kCorral = 10, kFragment = 11, kInCtx = 12,
                            kOutCtx = 14, kProto = 16, kByte1 = 17, kByte2 = 18, kSrcPort = 16, kDstPort = 18,
                            kEstablished = 20;
};

// A search's result block: the count, then one entry per rule matched.
struct np_cls_result {
  static constexpr uint32_t kCount = 0, kFirst = 4;
  static constexpr uint32_t kSize = 32;
  static constexpr uint32_t kHandle = 0, kPriority = 4, kCounter = 6, kCategory = 8, kAction = 12;
};

// The fourteen statistics words of a table (numberOfRules first).
inline constexpr uint32_t NP_CLS_STATS_WORDS = 14, NP_CLS_STATS_BYTES = 4 * NP_CLS_STATS_WORDS;
// The selection block of np_cls_selectStaticTable.
struct np_cls_selection {
  static constexpr uint32_t kSize = 4, kCategoryMask = 0, kLowRealm = 1, kHighRealm = 2, kOperation = 3;
  static constexpr uint8_t kDelete = 1;
};

// The upcall types of the classifier's answers.
inline constexpr uint16_t NP_CLS_ASYN_FWD_PARMS_1 = 112, NP_CLS_ASYN_FWD_PARMS_2 = 113, NP_CLS_ASYN_RULE_COUNT = 114,
                          NP_CLS_ASYN_DOWNLOAD = 116, NP_CLS_ASYN_RESET = 136;

// One registration's software table.
class NpClsTable {
 public:
  struct Rule {
    np_cls_kind kind = np_cls_kind::IP;
    uint8_t category = 0;
    uint16_t priority = 0;
    uint16_t counter = 0xFFFF;
    uint8_t key[np_cls_rule_key::kSize] = {};
    uint8_t description[np_cls_description::kSize] = {};
    uint8_t action[np_cls_action::kSize] = {};
  };

  void add(uint32_t handle, const Rule& rule) { rules_[handle] = rule; }
  bool remove(uint32_t handle);
  const Rule* find(uint32_t handle) const;
  // Deletes the rules of categories low to high; how many went.
  uint32_t removeCategories(uint8_t low, uint8_t high);
  // The handles of the rules a packet key of `kind` matches, by priority
  // (lowest value first), then handle.
  std::vector<uint32_t> search(np_cls_kind kind, const uint8_t* packetKey) const;
  // The table's statistics (numberOfRules and storedRuleCount: the rules).
  void stats(uint8_t* out) const;
  uint32_t size() const { return uint32_t(rules_.size()); }
  const std::map<uint32_t, Rule>& rules() const { return rules_; }

 private:
  std::map<uint32_t, Rule> rules_;
};

// The software tables of a driver, by registration; rule handles count
// from 1 across them and are never handed out twice.
struct NpClsTables {
  std::map<uint32_t, NpClsTable> byUser;
  uint32_t nextRule = 1;
  // The rule of a handle in any table, or null.
  const NpClsTable::Rule* rule(uint32_t handle) const;
};

// Whether a rule matches a packet key of a search kind: addresses within
// the ranges, each masked field equal, and the description's test (an IP
// rule matches every kind whose protocol lies in its range; a UDP or TCP
// packet has protocol 17 or 6).
bool np_cls_matches(const NpClsTable::Rule& rule, np_cls_kind kind, const uint8_t* packetKey);

// Writes a search's result block: at most `capacity` entries.
void np_cls_write_results(const NpClsTable& table, const std::vector<uint32_t>& handles, uint32_t capacity,
                          uint8_t* results);

// The calls the software tables answer at once (the action types,
// fragment handling, rules, statistics, searches and selections; a rule's
// counter index).
bool np_cls_is_table_call(NpddCall call);
// Answers one of them from the table of the registration (the user handle
// of args[0]); a rule's counter from any table (NP_RC_BADPARMS for a rule
// no table holds): the call's return code.
uint32_t np_cls_serve(NpClsTables& tables, const NpddRequest& request);

}  // namespace hw::np4gs3
