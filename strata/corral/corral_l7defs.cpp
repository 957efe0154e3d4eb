// The stores of the HTTP object definitions: resolution of references by
// namespace precedence, the link steps, the chaining rule, the compiler's
// input, and which object rules and services use a definition.

#include "strata/corral/corral_l7defs.h"

#include <algorithm>
#include <string>

#include "loadmod/event.h"
#include "strata/babel/babel.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_evt.h"
#include "strata/corral/corral_objrules.h"
#include "strata/corral/corral_policies.h"
#include "strata/corral/corral_vs.h"

namespace strata {

const char* http_type_token(uint32_t type) {
  switch (type) {
    case kTypeString: return "string";
    case kTypeInteger: return "integer";
    case kTypeKeyword: return "keyword";
    case kTypeKeywordSet: return "keywordSet";
    default: return "";
  }
}

std::string_view l7_namespace_of(std::string_view scoped) { return scoped.substr(0, scoped.find(':')); }

std::string_view l7_bare_of(std::string_view reference) {
  const size_t colon = reference.find(':');
  return colon == std::string_view::npos ? reference : reference.substr(colon + 1);
}

std::string l7_sort_key(std::string_view scoped) {
  return std::string(l7_bare_of(scoped)) + "!" + std::string(l7_namespace_of(scoped));
}

bool l7_name_matches(std::string_view name, std::string_view given) {
  if (given.find(':') != std::string_view::npos) return name == given;
  return l7_bare_of(name) == given;
}

// --- Namespaces

NamespacePrecedenceStruct* CorralL7Definitions::findNamespace(std::string_view name) const {
  for (const auto& [precedence, record] : namespacePrecedenceMap)
    if (record->name == name) return record.get();
  return nullptr;
}

NamespacePrecedenceStruct* CorralL7Definitions::findNamespacePrecedence(uint32_t precedence) const {
  const auto it = namespacePrecedenceMap.find(precedence);
  return it == namespacePrecedenceMap.end() ? nullptr : it->second.get();
}

NamespacePrecedenceStruct* CorralL7Definitions::findNextNamespacePrecedence(uint32_t precedence) const {
  const auto it = namespacePrecedenceMap.upper_bound(precedence);
  return it == namespacePrecedenceMap.end() ? nullptr : it->second.get();
}

bool CorralL7Definitions::addNamespacePrecedence(std::unique_ptr<NamespacePrecedenceStruct> record) {
  const uint32_t precedence = record->precedence;
  return namespacePrecedenceMap.try_emplace(precedence, std::move(record)).second;
}

std::unique_ptr<NamespacePrecedenceStruct> CorralL7Definitions::rmNamespacePrecedence(uint32_t precedence) {
  auto it = namespacePrecedenceMap.find(precedence);
  if (it == namespacePrecedenceMap.end()) return nullptr;
  corral_.LOGEVT(7, "Freeing namespacePrecedence %u -- %s", unsigned(precedence), it->second->name.c_str());
  std::unique_ptr<NamespacePrecedenceStruct> record = std::move(it->second);
  namespacePrecedenceMap.erase(it);
  return record;
}

// --- Definitions

namespace {

// Resolves `ref` from `text` again when its bare part is `bare`.
template <class Target, class Finder>
void relink(const std::string& text, Target*& ref, std::string_view bare, Finder&& find) {
  if (!text.empty() && l7_bare_of(text) == bare) ref = find(text);
}

}  // namespace

void CorralL7Definitions::linkHttpHeader(std::string_view bare) {
  const auto find = [&](const std::string& t) { return findHttpHeader(t); };
  for (auto& [key, v] : httpParsedVariableMap) relink(v->header, v->headerRef, bare, find);
  for (auto& [key, l] : httpParsedListMap) relink(l->header, l->headerRef, bare, find);
}

void CorralL7Definitions::linkHttpRegularExpression(std::string_view bare) {
  const auto find = [&](const std::string& t) { return findHttpRegularExpression(t); };
  for (auto& [key, v] : httpParsedVariableMap) relink(v->regularExpression, v->regularExpressionRef, bare, find);
}

void CorralL7Definitions::linkHttpParsedVariable(std::string_view bare) {
  const auto find = [&](const std::string& t) { return findHttpParsedVariable(t); };
  for (auto& [key, v] : httpParsedVariableMap) relink(v->parsedVariable, v->parsedVariableRef, bare, find);
  for (auto& [key, l] : httpParsedListMap) relink(l->parsedVariable, l->parsedVariableRef, bare, find);
}

void CorralL7Definitions::linkHttpParsedList(std::string_view bare) {
  const auto find = [&](const std::string& t) { return findHttpParsedList(t); };
  for (auto& [key, v] : httpParsedVariableMap) relink(v->parsedList, v->parsedListRef, bare, find);
}

bool CorralL7Definitions::checkHttpParsedVariableRecursionDepth() const {
  for (const auto& [key, v] : httpParsedVariableMap) {
    if (const HttpParsedVariableTableStruct* p = v->parsedVariableRef) {
      if (!p->parsedVariable.empty()) return false;
      if (p->parsedListRef && !p->parsedListRef->parsedVariable.empty()) return false;
    }
    if (const HttpParsedListTableStruct* l = v->parsedListRef; l && l->parsedVariableRef) {
      const HttpParsedVariableTableStruct* q = l->parsedVariableRef;
      if (!q->parsedVariable.empty()) return false;
      if (q->parsedListRef && !q->parsedListRef->parsedVariable.empty()) return false;
    }
  }
  return true;
}

namespace {

// A definition's source chain as the kinds it passes ('V' variable, 'L'
// list, 'H' header) after the definition itself, as far as it resolves;
// `printed` tells whether every definition on it is written already. The
// chains that count are at most five links long.
struct Chain {
  std::string kinds;
  bool resolved = true, printed = true;
};

struct ChainNode {
  const HttpParsedVariableTableStruct* v = nullptr;
  const HttpParsedListTableStruct* l = nullptr;
};

// The current source: the first of header, variable, list with a text.
template <class Node>
void step(const Node& n, Chain& chain, ChainNode& next, bool& header) {
  if (!n.header.empty()) {
    header = true;
    chain.kinds += 'H';
    chain.resolved = chain.resolved && n.headerRef;
    chain.printed = chain.printed && n.headerRef && n.headerRef->printed;
    return;
  }
  if (!n.parsedVariable.empty()) {
    chain.kinds += 'V';
    next.v = n.parsedVariableRef;
    chain.resolved = chain.resolved && next.v;
    chain.printed = chain.printed && next.v && next.v->printed;
    return;
  }
  if constexpr (requires { n.parsedList; }) {
    if (!n.parsedList.empty()) {
      chain.kinds += 'L';
      next.l = n.parsedListRef;
      chain.resolved = chain.resolved && next.l;
      chain.printed = chain.printed && next.l && next.l->printed;
      return;
    }
  }
  chain.resolved = false;
}

Chain chain_of(ChainNode node) {
  Chain chain;
  for (int links = 0; links < 6 && chain.resolved; ++links) {
    ChainNode next;
    bool header = false;
    if (node.v)
      step(*node.v, chain, next, header);
    else
      step(*node.l, chain, next, header);
    if (header || !chain.resolved) break;
    node = next;
  }
  return chain;
}

template <size_t N>
bool shape_counts(const Chain& chain, const std::string_view (&shapes)[N]) {
  return chain.resolved && std::find(std::begin(shapes), std::end(shapes), chain.kinds) != std::end(shapes);
}

constexpr std::string_view kVariableShapes[] = {"H", "VH", "VLH", "LH", "LVH", "LVLH"};
constexpr std::string_view kListShapes[] = {"H", "VH", "VLH", "VLVH", "VLVLH"};

}  // namespace

bool CorralL7Definitions::checkHttpParsedVariableFullyResolved(const HttpParsedVariableTableStruct& v) const {
  return shape_counts(chain_of({&v, nullptr}), kVariableShapes);
}
bool CorralL7Definitions::checkHttpParsedVariableDependenciesPrinted(const HttpParsedVariableTableStruct& v) const {
  const Chain chain = chain_of({&v, nullptr});
  return shape_counts(chain, kVariableShapes) && chain.printed;
}
bool CorralL7Definitions::checkHttpParsedListFullyResolved(const HttpParsedListTableStruct& l) const {
  return shape_counts(chain_of({nullptr, &l}), kListShapes);
}
bool CorralL7Definitions::checkHttpParsedListDependenciesPrinted(const HttpParsedListTableStruct& l) const {
  const Chain chain = chain_of({nullptr, &l});
  return shape_counts(chain, kListShapes) && chain.printed;
}

namespace {

template <class Node>
std::string source_of(const Node& n) {
  if (!n.header.empty() && n.headerRef) return n.headerRef->scopedName;
  if (!n.parsedVariable.empty() && n.parsedVariableRef) return n.parsedVariableRef->scopedName;
  if constexpr (requires { n.parsedList; })
    if (!n.parsedList.empty() && n.parsedListRef) return n.parsedListRef->scopedName;
  return {};
}

template <class Map>
void clear_printed(Map& map) {
  for (auto& [key, record] : map) record->printed = 0;
}

}  // namespace

bool CorralL7Definitions::parsedPass(BabelConfig& config) {
  bool met = false, wrote = false;
  for (auto& [key, l] : httpParsedListMap) {
    if (l->printed || !checkHttpParsedListFullyResolved(*l)) continue;
    met = true;
    if (!checkHttpParsedListDependenciesPrinted(*l)) continue;
    config.parsed.push_back(BabelParsedListDef{l->scopedName, source_of(*l), l->splitChar});
    l->printed = wrote = true;
  }
  for (auto& [key, v] : httpParsedVariableMap) {
    if (v->printed || !checkHttpParsedVariableFullyResolved(*v)) continue;
    met = true;
    if (!checkHttpParsedVariableDependenciesPrinted(*v)) continue;
    const std::string re = v->regularExpressionRef ? v->regularExpressionRef->scopedName : v->regularExpression;
    config.parsed.push_back(
        BabelParsedVariableDef{v->scopedName, source_of(*v), re, v->regularExpressionField, v->typeName, v->keywords});
    v->printed = wrote = true;
  }
  return met && wrote;
}

BabelConfig CorralL7Definitions::pendingConfig() {
  BabelConfig config;
  for (const auto& [precedence, ns] : namespacePrecedenceMap) config.namespaces.push_back(ns->name);
  for (auto& [key, h] : httpHeaderMap) {
    config.headers.push_back({h->scopedName, h->text});
    h->printed = 1;
  }
  for (auto& [key, r] : httpRegularExpressionMap) {
    config.regularExpressions.push_back({r->scopedName, r->pattern, r->speHandle});
    r->printed = 1;
  }
  // Passes until one meets nothing left to write; one that writes nothing
  // ends them too, so no chain can hold them for ever.
  while (parsedPass(config)) {
  }
  for (auto& [key, d] : httpDerivedVariableMap) config.derived.push_back({d->scopedName, d->expression, d->typeName});
  clear_printed(httpHeaderMap);
  clear_printed(httpRegularExpressionMap);
  clear_printed(httpParsedListMap);
  clear_printed(httpParsedVariableMap);
  clear_printed(httpDerivedVariableMap);
  return config;
}

// --- Use

std::vector<ObjectRuleTableStruct*> CorralL7Definitions::rulesUsing(const L7RuleUse& uses) const {
  std::vector<ObjectRuleTableStruct*> rules;
  for (ObjectRuleTableStruct* rule = corral_.findNextObjectRule(nullptr); rule;
       rule = corral_.findNextObjectRule(rule->name.c_str()))
    if (uses(*rule)) rules.push_back(rule);
  return rules;
}

bool CorralL7Definitions::vsUses(const VirtServiceTableStruct& vs, const L7RuleUse& uses) const {
  for (const ObjectRuleTableStruct* rule : rulesUsing(uses))
    if (corral_.vsUsesObjectRule(vs, rule->name, false)) return true;
  return false;
}

bool CorralL7Definitions::acksPending(const L7RuleUse& uses) const {
  return corral_users_have_acks_pending(corral_, [&](const VirtServiceTableStruct& vs) { return vsUses(vs, uses); });
}

bool CorralL7Definitions::configureUsers(const L7RuleUse& uses) const {
  return corral_for_each_user(
      corral_, [&](const VirtServiceTableStruct& vs) { return vsUses(vs, uses); },
      [&](VirtServiceTableStruct& vs) { corral_.virtualServices->configureEntity(&vs); });
}

namespace {

bool names_match(const std::vector<std::string>& names, std::string_view given) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return l7_name_matches(n, given); });
}

}  // namespace

bool CorralL7Definitions::ruleNamesParsedVariable(const ObjectRuleTableStruct& rule, std::string_view given) {
  return names_match(rule.deps.parsedVariables, given);
}
bool CorralL7Definitions::ruleNamesParsedList(const ObjectRuleTableStruct& rule, std::string_view given) {
  return names_match(rule.deps.parsedLists, given);
}
bool CorralL7Definitions::ruleNamesDerivedVariable(const ObjectRuleTableStruct& rule, std::string_view given) {
  return names_match(rule.deps.derivedVariables, given);
}

std::vector<const HttpParsedVariableTableStruct*> CorralL7Definitions::ruleVariables(const ObjectRuleTableStruct& rule,
                                                                                     const char* search) const {
  std::vector<const HttpParsedVariableTableStruct*> out;
  for (const std::string& name : rule.deps.parsedVariables) {
    if (const HttpParsedVariableTableStruct* v = findHttpParsedVariable(name))
      out.push_back(v);
    else
      loadmod::genevent(&corral_evt_or_parsed_variable_not_found, search, unsigned(__LINE__), name.c_str());
  }
  return out;
}

std::vector<const HttpParsedListTableStruct*> CorralL7Definitions::ruleLists(const ObjectRuleTableStruct& rule,
                                                                             const char* search) const {
  std::vector<const HttpParsedListTableStruct*> out;
  for (const std::string& name : rule.deps.parsedLists) {
    if (const HttpParsedListTableStruct* l = findHttpParsedList(name))
      out.push_back(l);
    else
      loadmod::genevent(&corral_evt_or_parsed_list_not_found, search, unsigned(__LINE__), name.c_str());
  }
  return out;
}

bool CorralL7Definitions::ruleUsesHeader(const ObjectRuleTableStruct& rule, const HttpHeaderTableStruct* header,
                                         const char* search) const {
  if (!header) return false;
  bool uses = false;
  for (const auto* v : ruleVariables(rule, search)) uses = uses || v->headerRef == header;
  for (const auto* l : ruleLists(rule, search)) uses = uses || l->headerRef == header;
  return uses;
}

bool CorralL7Definitions::ruleUsesRegularExpression(const ObjectRuleTableStruct& rule,
                                                    const HttpRegularExpressionTableStruct* re,
                                                    const char* search) const {
  if (!re) return false;
  bool uses = false;
  for (const auto* v : ruleVariables(rule, search)) uses = uses || v->regularExpressionRef == re;
  return uses;
}

bool CorralL7Definitions::ruleUsesNamespace(const ObjectRuleTableStruct& rule, std::string_view ns,
                                            const char* search) const {
  const auto in = [&](const auto* record) { return record && l7_namespace_of(record->scopedName) == ns; };
  bool uses = false;
  for (const auto* v : ruleVariables(rule, search))
    uses = uses || in(v) || in(v->headerRef) || in(v->regularExpressionRef);
  for (const auto* l : ruleLists(rule, search)) uses = uses || in(l) || in(l->headerRef);
  for (const std::string& name : rule.deps.derivedVariables) {
    if (findHttpDerivedVariable(name))
      uses = uses || l7_namespace_of(name) == ns;
    else
      loadmod::genevent(&corral_evt_or_derived_variable_not_found, search, unsigned(__LINE__), name.c_str());
  }
  return uses;
}

// --- The compile check

void CorralL7Definitions::writeInput() {
  bool leftover = false;
  std::vector<BabelFileReport> faults;
  Babel::writePendingConfig(corral_.l_vSwitch(), pendingConfig(), leftover, faults);
  if (leftover) corral_.LOGEVT(7, "In writePendingConfig found unexpected pendingConfig.h");
  corral_.babelFileFaults(faults);
}

bool CorralL7Definitions::compileCheck(const std::vector<ObjectRuleTableStruct*>& rules, std::string& error) {
  writeInput();
  for (ObjectRuleTableStruct* rule : rules) {
    if (Babel::lint(rule->predicate, true, error, rule->pendingDeps, corral_.l_vSwitch())) continue;
    corral_.abandonObjectRulePendingLists();
    corral_.babelFileFaults(Babel::deletePendingConfig(corral_.l_vSwitch(), false));
    return false;
  }
  for (ObjectRuleTableStruct* rule : rules) corral_.commitObjectRulePendingLists(*rule);
  corral_.babelFileFaults(Babel::deletePendingConfig(corral_.l_vSwitch(), true));
  return true;
}

void CorralL7Definitions::replayFinished() {
  replaying = false;
  writeInput();
  corral_.babelFileFaults(Babel::deletePendingConfig(corral_.l_vSwitch(), true));
}

}  // namespace strata
