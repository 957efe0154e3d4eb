// The zorm source of a virtual service's or a service group's programs,
// formed from the layer's records: which record field becomes which
// statement is the table of this directory's README.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "strata/babel/babel.h"
#include "strata/corral/corral_objrules.h"
#include "strata/corral/corral_policies.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_transforms.h"
#include "strata/corral/corral_vs.h"

namespace strata::babel {

// The records a service or a group names, looked up by name in the layer;
// none for a name that names nothing.
class BabelRecords {
 public:
  virtual ~BabelRecords() = default;
  virtual ReqPolicyTableStruct* requestPolicy(const std::string& name) = 0;
  virtual RespPolicyTableStruct* responsePolicy(const std::string& name) = 0;
  virtual ReqTransformTableStruct* requestTransform(const std::string& name) = 0;
  virtual RespTransformTableStruct* responseTransform(const std::string& name) = 0;
  virtual const ObjectRuleTableStruct* objectRule(const std::string& name) = 0;
  virtual const CookiePersistenceTableStruct* cookieProfile(const std::string& name) = 0;
};

// One choice of the policy or one decision of the transform: the object
// rule's predicate, the statements of its block, and what marks its record
// when the compiler refuses the lines it gave.
struct BabelSourceRule {
  std::string name;
  std::string predicate;
  std::vector<std::string> statements;
  std::function<void()> markFault;
  // A field that cannot be written as a statement: the compile fails here.
  bool refused = false;
  size_t firstLine = 0, lastLine = 0;  // of the source, filled by text()
};

struct BabelSourceProgram {
  bool response = false;  // a group's response program ("-s")
  std::string programName;
  std::string host;  // none for a group
  uint16_t port = 0;
  std::vector<BabelSourceRule> policies, transforms;
};

class BabelSource {
 public:
  // The compiler's definitions every source includes, and the pending
  // ones a lint may ask for.
  static constexpr const char* kConfig = "config.h";
  static constexpr const char* kPendingConfig = "pendingConfig.h";

  // The program of a service: one choice per request policy in list order,
  // one decision per header action of each request transform. A listed
  // policy, transform or rule that names nothing is left out.
  static BabelSourceProgram ofService(const VirtServiceTableStruct& vs, BabelRecords& records);
  // The response program of a group: its response policies and transforms.
  static BabelSourceProgram ofGroup(const ServiceGroupTableStruct& group, BabelRecords& records);

  // The statements of one record's fields.
  static std::vector<std::string> statementsOf(const ReqPolicyTableStruct& policy,
                                               const CookiePersistenceTableStruct* cookie);
  static std::vector<std::string> statementsOf(const RespPolicyTableStruct& policy);
  // A transform's header actions, each a decision of its own: the engine
  // takes one header action per decision.
  static std::vector<std::string> statementsOf(const ReqTransformTableStruct& transform);
  static std::vector<std::string> statementsOf(const RespTransformTableStruct& transform);

  // The whole source; each rule's lines are recorded in it.
  static std::string text(BabelSourceProgram& program);
  // The lint's source: the definitions and one choice over the predicate.
  static std::string lintText(const std::string& predicate, bool usePending);

  // The rule whose lines hold `line`, or none.
  static BabelSourceRule* ruleAt(BabelSourceProgram& program, size_t line);
  // The line of the first ERROR of a compiler listing, 0 when none.
  static size_t firstErrorLine(std::string_view listing);
  // The text of the first ERROR of a listing ("line:column: ERROR: ..."),
  // empty when none.
  static std::string firstError(std::string_view listing);

  // The file a source named after an operator's name is written to: every
  // character but letters, digits, "_", "-" and "@" replaced by "_", so
  // that the name stays one component of the compiler's directory and
  // keeps its ".err" listing beside it.
  static std::string fileName(std::string_view name);
  // A zorm string literal holding `text` as it is ("\"" and "\\" escaped).
  static std::string literal(std::string_view text);
  // The scoped names of the parsed variables ("field"), lists ("split") and
  // derived variables ("derived") of `config` that `predicate` names, each
  // once in the order named; a bare name resolves through the namespaces in
  // the order the configuration gives them.
  static BabelDependencies dependencies(std::string_view config, std::string_view predicate);
  // Whether a compiler listing of a predicate read alone shows it parses:
  // no syntax report (undefined names are the full compile's to report).
  static bool parsesAlone(std::string_view listing);
};

}  // namespace strata::babel
