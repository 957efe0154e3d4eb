// The layer-7 services' fixture: request policies, object rules and
// services listing policies made through the broker, beside the layer-4
// fixture's host, real services and groups, and the status of a row.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "l4_fixture.h"
#include "strata/corral/corral_objrules.h"
#include "strata/corral/corral_policies.h"

namespace strata::test {

using QP = RequestPolicyTableBaseTable;
constexpr uint32_t kAppHttp = 5;

inline void put_text(cairn_SignalBuffer& b, unsigned fx, const std::string& value) {
  b.putTag(256 + fx);
  toSignal(value, b);
}
inline void put_word(cairn_SignalBuffer& b, unsigned fx, uint32_t value) {
  b.putTag(256 + fx);
  toSignal(value, b);
}

class CorralLayer7 : public CorralL4Services {
 protected:
  // The request policy `name` of `index` with what `more` adds.
  uint32_t policy(ose::SIGSELECT op, const char* name, uint32_t index,
                  const std::function<void(cairn_SignalBuffer&)>& more, uint32_t* message = nullptr) {
    return ask(
        op, "RequestPolicyTable", kTestVSwitch,
        [&](cairn_SignalBuffer& b) {
          key(b, QP::name_fx, index, name);
          if (op == cairn::CAIRN_CREATE) word(b, QP::action_fx, kQpForward);
          if (more) more(b);
        },
        message);
  }
  // A layer-7 service of `type` listing `policies`, without a group of its
  // own, and what `more` adds.
  uint32_t layer7(const char* name, uint32_t index, uint32_t type, uint32_t port,
                  const std::vector<std::string>& policies,
                  const std::function<void(cairn_SignalBuffer&)>& more = nullptr) {
    return service(layer7Row(name, index, type, port, policies, more));
  }
  ServiceRow layer7Row(const char* name, uint32_t index, uint32_t type, uint32_t port,
                       const std::vector<std::string>& policies,
                       const std::function<void(cairn_SignalBuffer&)>& more = nullptr) {
    ServiceRow row{name, index, type, kVip, port};
    row.group.clear();
    row.more = [policies, more](cairn_SignalBuffer& b) {
      names(b, VS::requestPolicyList_fx, policies);
      if (more) more(b);
    };
    return row;
  }
  // The create of `row` sent, its answer not waited for: it comes once the
  // data path has the service.
  std::unique_ptr<FrontEnd> createService(const ServiceRow& row) {
    auto front = std::make_unique<FrontEnd>(
        broker.pid(),
        cairn::test::Request{cairn::CAIRN_CREATE, tableId("CORRAL"), kTestVSwitch << 8, flags, cairn::CAIRN_SIG_VERSION,
                             1, [this, row](cairn_SignalBuffer& b) { fill(b, row); }});
    return front;
  }
  // The object rule `name` of `index` (the compiler must lint it).
  uint32_t objectRule(const char* name, uint32_t index, const std::string& predicate) {
    return ask(cairn::CAIRN_CREATE, "ObjectRules", kTestVSwitch, [&](cairn_SignalBuffer& b) {
      key(b, ObjectRulesBaseTable::name_fx, index, name);
      put_text(b, ObjectRulesBaseTable::predicate_fx, predicate);
    });
  }
  // The operational status a status table (`table`, whose status field is
  // `fx`) gives for the row `index`; 0xFF without an answer holding it.
  uint8_t operStatus(const std::string& table, unsigned fx, uint32_t index, const char* name) {
    FrontEnd front(broker.pid(), {cairn::CAIRN_GET, tableId(table), kTestVSwitch << 8, 0, cairn::CAIRN_SIG_VERSION, 1,
                                  [&](cairn_SignalBuffer& b) { key(b, 0, index, name); }});
    if (!await([&] { return front.answered(); }) || front.fields.empty()) return 0xFF;
    const auto it = front.fields.back().find(256 + fx);
    return it == front.fields.back().end() || it->second.empty() ? 0xFF : it->second.back();
  }
  static const ReqPolicyTableStruct* qp(CorralProcess& process, uint16_t index) {
    return process.corral->requestPolicies->entities.findEntity(index);
  }
};

}  // namespace strata::test
