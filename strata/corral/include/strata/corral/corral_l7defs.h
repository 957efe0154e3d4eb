// The HTTP object definitions of a vSwitch that object rules are written
// with: namespaces by precedence, headers, regular expressions, parsed
// variables, parsed lists and derived variables. Definitions other than
// namespaces have a scoped name "namespace:bare"; a reference to one is
// scoped or bare, and a bare one means the definition of that bare name in
// the namespace of the greatest precedence (the lowest value) that has one.
// The definitions reach the policy compiler only as its input, written
// whole at every change and tried against the object rules the change
// touches.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "strata/babel/babel_pending_config.h"

namespace strata {

class Corral;
struct ObjectRuleTableStruct;
struct VirtServiceTableStruct;

struct NamespacePrecedenceStruct {
  uint32_t precedence = 0;
  std::string name;
  uint32_t pendingMsg = 0;
};

struct HttpHeaderTableStruct {
  uint16_t index = 0;
  std::string scopedName;
  std::string text;  // the header's name in the object; empty for the request and response lines
  uint32_t pendingMsg = 0;
  uint8_t printed = 0;
};

struct HttpRegularExpressionTableStruct {
  uint16_t index = 0;
  std::string scopedName, pattern, speHandle;
  uint32_t pendingMsg = 0;
  uint8_t printed = 0;
};

struct HttpParsedListTableStruct;

// `httpParsedVariableType`.
enum HttpParsedVariableType : uint8_t { kTypeString = 1, kTypeInteger = 2, kTypeKeyword = 3, kTypeKeywordSet = 4 };
// The token of a type code; empty for another code.
const char* http_type_token(uint32_t type);

struct HttpParsedVariableTableStruct {
  uint16_t index = 0;
  std::string scopedName;
  std::string regularExpression;
  HttpRegularExpressionTableStruct* regularExpressionRef = nullptr;
  uint32_t regularExpressionField = 1;
  std::string header;
  HttpHeaderTableStruct* headerRef = nullptr;
  std::string parsedVariable;
  HttpParsedVariableTableStruct* parsedVariableRef = nullptr;
  std::string parsedList;
  HttpParsedListTableStruct* parsedListRef = nullptr;
  uint8_t type = kTypeString;
  std::string typeName = "string";
  std::string keywords;
  uint32_t pendingMsg = 0;
  uint8_t printed = 0;
};

struct HttpParsedListTableStruct {
  uint16_t index = 0;
  std::string scopedName;
  std::string header;
  HttpHeaderTableStruct* headerRef = nullptr;
  std::string parsedVariable;
  HttpParsedVariableTableStruct* parsedVariableRef = nullptr;
  std::string splitChar;
  uint32_t pendingMsg = 0;
  uint8_t printed = 0;
};

struct HttpDerivedVariableTableStruct {
  uint16_t index = 0;
  std::string scopedName, expression;
  uint8_t type = kTypeString;
  std::string typeName = "string";
  uint32_t pendingMsg = 0;
  uint8_t printed = 0;
};

// The parts of scoped names and references.
std::string_view l7_namespace_of(std::string_view scoped);  // before the first ':'
std::string_view l7_bare_of(std::string_view reference);    // after the first ':', or the whole
// "bare!namespace": the maps run by bare name, then namespace.
std::string l7_sort_key(std::string_view scoped);
// Whether `name` is a definition's name matching `given`: equal to a scoped
// one, of the same bare name as a bare one.
bool l7_name_matches(std::string_view name, std::string_view given);

// Which object rules a change touches.
using L7RuleUse = std::function<bool(const ObjectRuleTableStruct&)>;

// The stores of the six kinds and what is asked of them.
class CorralL7Definitions {
 public:
  template <class Record>
  using Map = std::map<std::string, std::unique_ptr<Record>, std::less<>>;

  explicit CorralL7Definitions(Corral& corral) : corral_(corral) {}

  std::map<uint32_t, std::unique_ptr<NamespacePrecedenceStruct>> namespacePrecedenceMap;
  Map<HttpHeaderTableStruct> httpHeaderMap;
  Map<HttpRegularExpressionTableStruct> httpRegularExpressionMap;
  Map<HttpParsedVariableTableStruct> httpParsedVariableMap;
  Map<HttpParsedListTableStruct> httpParsedListMap;
  Map<HttpDerivedVariableTableStruct> httpDerivedVariableMap;

  // --- Namespaces
  NamespacePrecedenceStruct* findNamespace(std::string_view name) const;
  NamespacePrecedenceStruct* findNamespacePrecedence(uint32_t precedence) const;
  // 0: the lowest; else the first above `precedence`.
  NamespacePrecedenceStruct* findNextNamespacePrecedence(uint32_t precedence) const;
  // False, and nothing stored, when the precedence is taken.
  bool addNamespacePrecedence(std::unique_ptr<NamespacePrecedenceStruct> record);
  std::unique_ptr<NamespacePrecedenceStruct> rmNamespacePrecedence(uint32_t precedence);

  // --- Definitions by reference (scoped: exactly; bare: by precedence)
  template <class Record>
  Record* find(const Map<Record>& map, std::string_view reference) const;
  // The record after `scoped` in sort-key order (none: the first).
  template <class Record>
  Record* findNext(const Map<Record>& map, const std::string* scoped) const;
  // False, and nothing stored, when the scoped name is taken.
  template <class Record>
  bool add(Map<Record>& map, std::unique_ptr<Record> record);
  template <class Record>
  std::unique_ptr<Record> rm(Map<Record>& map, const Record* record);

  HttpHeaderTableStruct* findHttpHeader(std::string_view r) const { return find(httpHeaderMap, r); }
  HttpRegularExpressionTableStruct* findHttpRegularExpression(std::string_view r) const {
    return find(httpRegularExpressionMap, r);
  }
  HttpParsedVariableTableStruct* findHttpParsedVariable(std::string_view r) const {
    return find(httpParsedVariableMap, r);
  }
  HttpParsedListTableStruct* findHttpParsedList(std::string_view r) const { return find(httpParsedListMap, r); }
  HttpDerivedVariableTableStruct* findHttpDerivedVariable(std::string_view r) const {
    return find(httpDerivedVariableMap, r);
  }

  // Every reference of the kind whose bare part is `bare` resolved again.
  void linkHttpHeader(std::string_view bare);
  void linkHttpRegularExpression(std::string_view bare);
  void linkHttpParsedVariable(std::string_view bare);
  void linkHttpParsedList(std::string_view bare);

  // The chaining rule over every parsed variable: a variable is defined on
  // another variable or a list only when that one reaches a header without
  // a second variable in between.
  bool checkHttpParsedVariableRecursionDepth() const;
  bool checkHttpParsedVariableFullyResolved(const HttpParsedVariableTableStruct& v) const;
  bool checkHttpParsedVariableDependenciesPrinted(const HttpParsedVariableTableStruct& v) const;
  bool checkHttpParsedListFullyResolved(const HttpParsedListTableStruct& l) const;
  bool checkHttpParsedListDependenciesPrinted(const HttpParsedListTableStruct& l) const;

  // The compiler's input from the stores: namespaces by precedence, headers
  // and expressions in sort-key order, the lists and variables each once
  // its chain is written (those that reach no header left out), derived
  // variables. Every printed flag is clear again afterwards.
  BabelConfig pendingConfig();

  // --- Use by object rules and virtual services

  // The object rules a test holds for, in rule order.
  std::vector<ObjectRuleTableStruct*> rulesUsing(const L7RuleUse& uses) const;
  bool vsUses(const VirtServiceTableStruct& vs, const L7RuleUse& uses) const;
  bool acksPending(const L7RuleUse& uses) const;
  // Every service that uses what `uses` tells configured again; whether
  // there was one.
  bool configureUsers(const L7RuleUse& uses) const;

  // A rule's committed lists name the definition (by `given`, scoped or
  // bare).
  static bool ruleNamesParsedVariable(const ObjectRuleTableStruct& rule, std::string_view given);
  static bool ruleNamesParsedList(const ObjectRuleTableStruct& rule, std::string_view given);
  static bool ruleNamesDerivedVariable(const ObjectRuleTableStruct& rule, std::string_view given);
  // The parsed variables and lists a rule's committed lists name, resolved;
  // a name without a definition raises its event for `search`.
  std::vector<const HttpParsedVariableTableStruct*> ruleVariables(const ObjectRuleTableStruct& rule,
                                                                  const char* search) const;
  std::vector<const HttpParsedListTableStruct*> ruleLists(const ObjectRuleTableStruct& rule, const char* search) const;
  bool ruleUsesHeader(const ObjectRuleTableStruct& rule, const HttpHeaderTableStruct* header, const char* search) const;
  bool ruleUsesRegularExpression(const ObjectRuleTableStruct& rule, const HttpRegularExpressionTableStruct* re,
                                 const char* search) const;
  bool ruleUsesNamespace(const ObjectRuleTableStruct& rule, std::string_view ns, const char* search) const;

  // --- The compile check

  // Writes the compiler's input and lints every rule of `rules` into its
  // pending lists. On the first refusal the pending lists of every rule are
  // abandoned, the input dropped, and false returned with the compiler's
  // text; otherwise the rules' lists committed and the input kept.
  bool compileCheck(const std::vector<ObjectRuleTableStruct*>& rules, std::string& error);

  // The start-up replay of the definitions runs until the last kind's
  // notice: its rows are stored unchecked and the compiler's input is
  // written once at the end.
  bool replaying = true;
  void replayFinished();

 private:
  // One pass over the lists, then the variables: those whose chains are
  // written go in. Whether another pass is worth it.
  bool parsedPass(BabelConfig& config);
  void writeInput();
  Corral& corral_;
};

template <class Record>
Record* CorralL7Definitions::find(const Map<Record>& map, std::string_view reference) const {
  if (reference.find(':') != std::string_view::npos) {
    const auto it = map.find(l7_sort_key(reference));
    return it == map.end() ? nullptr : it->second.get();
  }
  for (const auto& [precedence, ns] : namespacePrecedenceMap) {
    const auto it = map.find(std::string(reference) + "!" + ns->name);
    if (it != map.end()) return it->second.get();
  }
  return nullptr;
}

template <class Record>
Record* CorralL7Definitions::findNext(const Map<Record>& map, const std::string* scoped) const {
  const auto it = scoped ? map.upper_bound(l7_sort_key(*scoped)) : map.begin();
  return it == map.end() ? nullptr : it->second.get();
}

template <class Record>
bool CorralL7Definitions::add(Map<Record>& map, std::unique_ptr<Record> record) {
  std::string key = l7_sort_key(record->scopedName);
  return map.try_emplace(std::move(key), std::move(record)).second;
}

template <class Record>
std::unique_ptr<Record> CorralL7Definitions::rm(Map<Record>& map, const Record* record) {
  auto it = record ? map.find(l7_sort_key(record->scopedName)) : map.end();
  if (it == map.end()) return nullptr;
  std::unique_ptr<Record> out = std::move(it->second);
  map.erase(it);
  return out;
}

}  // namespace strata
