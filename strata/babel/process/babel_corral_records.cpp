// The compiler's view of corral's records: the layer object behind a
// compile request's layer handle, read in place in the same module.

#include "strata/babel/process/babel_process.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_objrules.h"
#include "strata/corral/corral_policies.h"
#include "strata/corral/corral_transforms.h"

namespace strata::babel {

namespace {

// Finds the policies, transforms, rules and cookie profiles a compilation names, as pointers into
// the layer's own tables. babel_corralRecords wraps the layer in a CorralRecords, whose overrides
// either ask the Corral object or go through find_in, which answers null for a table that does not
// exist. Nothing is cached, so each lookup sees the tables as they stand at that moment.
template <class Table>
auto* find_in(Table* table, const std::string& name) {
  return table ? table->entities.findEntity(name.c_str()) : nullptr;
}

class CorralRecords final : public BabelRecords {
 public:
  explicit CorralRecords(Corral& corral) : corral_(corral) {}
  ReqPolicyTableStruct* requestPolicy(const std::string& name) override { return corral_.findRequestPolicy(name); }
  RespPolicyTableStruct* responsePolicy(const std::string& name) override {
    return find_in(corral_.responsePolicies, name);
  }
  ReqTransformTableStruct* requestTransform(const std::string& name) override {
    return find_in(corral_.requestTransforms, name);
  }
  RespTransformTableStruct* responseTransform(const std::string& name) override {
    return find_in(corral_.responseTransforms, name);
  }
  const ObjectRuleTableStruct* objectRule(const std::string& name) override { return corral_.findObjectRule(name); }
  const CookiePersistenceTableStruct* cookieProfile(const std::string& name) override {
    return find_in(corral_.cookieProfiles, name);
  }

 private:
  // Held by reference: the layer must outlive this object.
  Corral& corral_;
};

}  // namespace

std::unique_ptr<BabelRecords> babel_corralRecords(void* layer) {
  // The cast is unchecked, so `layer` must be the address of a live Corral, never null.
  return std::make_unique<CorralRecords>(*static_cast<Corral*>(layer));
}

}  // namespace strata::babel
