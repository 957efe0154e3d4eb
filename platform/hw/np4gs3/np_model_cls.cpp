// The classifier table an NP took with its last download, in its window,
// and the verdict its forwarding asks of it.

#include <algorithm>
#include <cstring>
#include <vector>

#include "hw/np4gs3/np_ipps.h"
#include "np_model_state.h"
#include "ose/robust_lock.h"

namespace hw::np4gs3 {
namespace {

// One rule of the table, with the packets it took.
struct Installed {
  NpClsTable::Rule rule;
  uint32_t handle;
  uint64_t hits;
};

// Zero bytes are an empty table: an NP reset gives the pages back.
struct Table {
  uint32_t count;
  Installed rules[NP_CLS_INSTALLED];  // by priority, then handle
};
static_assert(sizeof(Table) <= kClsBytes);

Table* table(const NpDevice* np) { return reinterpret_cast<Table*>(window(np) + kClsOffset); }

struct Held : ose::RobustLocked {
  explicit Held(const NpDevice* np) : ose::RobustLocked(&state(np)->ippsLock) {}
};

}  // namespace

bool np_cls_install(NpDevice* np, const NpClsTable& rules) {
  if (rules.size() > NP_CLS_INSTALLED) return false;
  std::vector<std::pair<uint32_t, const NpClsTable::Rule*>> order;
  order.reserve(rules.size());
  for (const auto& [handle, rule] : rules.rules()) order.emplace_back(handle, &rule);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.second->priority < b.second->priority; });
  Held held(np);
  Table* t = table(np);
  for (uint32_t i = 0; i < order.size(); ++i) t->rules[i] = {*order[i].second, order[i].first, 0};
  t->count = uint32_t(order.size());
  return true;
}

uint32_t np_cls_installed(const NpDevice* np) {
  Held held(np);
  return table(np)->count;
}

uint64_t np_cls_hits(const NpDevice* np, uint16_t counter) {
  Held held(np);
  const Table* t = table(np);
  uint64_t hits = 0;
  for (uint32_t i = 0; i < t->count; ++i)
    if (t->rules[i].rule.counter == counter) hits += t->rules[i].hits;
  return hits;
}

NpClsVerdict np_cls_classify(NpDevice* np, const uint8_t* ipKey, const uint8_t* portKey, np_cls_kind portKind) {
  Held held(np);
  Table* t = table(np);
  for (uint32_t i = 0; i < t->count; ++i) {
    Installed& r = t->rules[i];
    const bool ports = r.rule.kind == np_cls_kind::UDP || r.rule.kind == np_cls_kind::TCP;
    if (ports ? !np_cls_matches(r.rule, portKind, portKey) : !np_cls_matches(r.rule, np_cls_kind::IP_EXTENDED, ipKey))
      continue;
    ++r.hits;
    // Any redirection is the control point's in this model.
    if (r.rule.action[np_cls_action::kSelector] != NP_CLS_REDIRECT_NONE) return NpClsVerdict::toControlPoint;
    return r.rule.action[np_cls_action::kPermit] ? NpClsVerdict::pass : NpClsVerdict::deny;
  }
  return NpClsVerdict::pass;
}

}  // namespace hw::np4gs3
