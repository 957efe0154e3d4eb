// The layer's records of a test, looked up by name as the compiler looks
// them up in the layer.
#pragma once

#include <map>
#include <string>

#include "strata/babel/process/babel_source.h"

namespace strata::babel {

// The layer's records by name, as a test fills them.
struct TableRecords final : BabelRecords {
  // std::map keeps its elements in place, so the references and pointers handed out below survive
  // later insertions.
  std::map<std::string, ReqPolicyTableStruct> qps;
  std::map<std::string, RespPolicyTableStruct> pps;
  std::map<std::string, ReqTransformTableStruct> qts;
  std::map<std::string, RespTransformTableStruct> pts;
  std::map<std::string, ObjectRuleTableStruct> rules;
  std::map<std::string, CookiePersistenceTableStruct> cookies;

  // Uses find and not operator[], so asking for an unknown name answers null and leaves no empty
  // record behind.
  template <class T>
  static T* in(std::map<std::string, T>& table, const std::string& name) {
    const auto found = table.find(name);
    return found == table.end() ? nullptr : &found->second;
  }
  ReqPolicyTableStruct* requestPolicy(const std::string& n) override { return in(qps, n); }
  RespPolicyTableStruct* responsePolicy(const std::string& n) override { return in(pps, n); }
  ReqTransformTableStruct* requestTransform(const std::string& n) override { return in(qts, n); }
  RespTransformTableStruct* responseTransform(const std::string& n) override { return in(pts, n); }
  // Rules and cookie profiles are handed out as const; the four kinds above are not, since a fault
  // is marked on the record itself.
  const ObjectRuleTableStruct* objectRule(const std::string& n) override { return in(rules, n); }
  const CookiePersistenceTableStruct* cookieProfile(const std::string& n) override { return in(cookies, n); }

  // Creates the rule, or replaces the predicate of one already there.
  void rule(const std::string& name, const std::string& predicate) {
    rules[name].name = name;
    rules[name].predicate = predicate;
  }
  // The name is both key and field, so the two agree. The reference lets a test set further
  // fields.
  ReqPolicyTableStruct& qp(const std::string& name, uint16_t index, const std::string& rule) {
    ReqPolicyTableStruct& p = qps[name];
    p.name = name;
    p.index = index;
    p.objectRule = rule;
    return p;
  }
  ReqTransformTableStruct& qt(const std::string& name, const std::string& rule) {
    ReqTransformTableStruct& t = qts[name];
    t.name = name;
    t.objectRule = rule;
    return t;
  }
};

}  // namespace strata::babel
