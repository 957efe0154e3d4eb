// The notification originator's target selection.

#include "cairn/snmp/trap/target_selection.h"

#include <cstring>
#include <sstream>
#include <utility>

#include "cairn/smdb/named_index_value.h"
#include "cairn/snmp/security/usm.h"
#include "cairn/types/hexstring.h"
#include "cairn/util/message.h"
#include "snmp_agent_tables.h"
#include "snmp_trap_tables.h"
#include "stored_rows.h"

namespace cairn {
namespace {

using namespace trap_rows;

// snmpTargetAddr's, snmpTargetParams', snmpNotify's, the filter tables' and
// notifications' fields.
constexpr unsigned kTargetName = 0, kTargetAddress = 2, kTargetTags = 3, kTargetParams = 4, kTargetTimeout = 6,
                   kTargetRetries = 7;
constexpr unsigned kMpModel = 1, kSecurityModel = 2, kSecurityName = 3, kSecurityLevel = 4;
constexpr unsigned kNotifyTag = 1, kNotifyType = 2;
constexpr unsigned kProfileName = 1;
constexpr unsigned kFilterProfile = 0, kFilterSubtree = 1, kFilterMask = 2, kFilterType = 3;
constexpr unsigned kDestinationFilter = 5;
constexpr uint32_t kInform = 2, kExcluded = 2;
constexpr const char* kSystemEvent = "veycoAppSwitchTrapSystemEvent";

// The row of `table` whose first key is `key`, read into `it`; false when
// there is none (or it cannot be read).
bool get(std::unique_ptr<smdb_iterator>& it, smdb_table& table, const std::string& key) {
  it = stored(table);
  if (!it) return false;
  put(it->row(), 0, key);
  return it->get();
}

// A system event's destination filter: whether the target passes it.
bool passes_destination_filter(const std::string& target, uint64_t mask) {
  std::unique_ptr<smdb_iterator> destination;
  if (!get(destination, smdb_table__notifications, target)) return true;
  if (!destination->row().haveField(kDestinationFilter)) return false;
  const auto& profile = field<NamedIndex>(destination->row(), kDestinationFilter);
  if (!profile.hasIndex() || profile.index() >= 64) return false;
  return (mask >> profile.index()) & 1;
}

struct Filter {
  Oid subtree;
  HexString mask;
  uint32_t type;
};

// Of the filters containing `oid`, the one `better` prefers to all that
// come after it; null for none.
template <class Better>
const Filter* choose(const std::vector<Filter>& filters, const Oid& oid, Better better) {
  const Filter* chosen = nullptr;
  for (const Filter& f : filters)
    if (snmpV3SecModel::IsUnderSubtree(f.subtree, f.mask, oid) && (!chosen || better(f, *chosen))) chosen = &f;
  return chosen;
}

// Whether the profile `name`'s filters let the notification through.
bool passes_profile(const std::string& name, const Oid& notification, const std::vector<Oid>& bindings) {
  std::vector<Filter> filters;
  walk(smdb_table__snmpNotifyFilter, [&](const smdb_row& row) {
    if (text(row, kFilterProfile) == name)
      filters.push_back({field<Oid>(row, kFilterSubtree),
                         row.haveField(kFilterMask) ? field<HexString>(row, kFilterMask) : HexString(),
                         number(row, kFilterType)});
    return true;
  });
  if (filters.empty()) return true;
  const Filter* greatest =
      choose(filters, notification, [](const Filter& a, const Filter& b) { return b.subtree < a.subtree; });
  if (!greatest || greatest->type == kExcluded) return false;
  for (const Oid& binding : bindings) {
    const Filter* longest = choose(
        filters, binding, [](const Filter& a, const Filter& b) { return a.subtree.count() > b.subtree.count(); });
    if (longest && longest->type == kExcluded) return false;
  }
  return true;
}

bool models_match(uint32_t mp, uint32_t security) {
  return (mp == 0 && security == 1) || (mp == 1 && security == 2) || (mp == 3 && security == 3);
}

// One selected target: checked, then handed on.
void send_notification(const smdb_row& target, const smdb_row& notify, const smdb_row& params,
                       const NotificationSender& send) {
  NotificationTarget t;
  t.mpModel = number(params, kMpModel);
  t.securityModel = number(params, kSecurityModel);
  if (!models_match(t.mpModel, t.securityModel)) {
    message_fmt(3, "snmp trap", "MPModel and Security Model mismatch - this trap will be dropped");
    return;
  }
  t.inform = number(notify, kNotifyType) == kInform;
  if (t.inform && t.mpModel != 3) {
    message_fmt(3, "snmp trap", "Incompatible trap type/message model, this trap will be dropped");
    return;
  }
  t.target = text(target, kTargetName);
  t.notify = text(notify, 0);
  t.securityName = text(params, kSecurityName);
  t.securityLevel = number(params, kSecurityLevel);
  if (target.haveField(kTargetAddress)) t.address = field<UdpAddress>(target, kTargetAddress);
  t.retryCount = number(target, kTargetRetries);
  t.timeout = number(target, kTargetTimeout);
  send(t);
}

}  // namespace

bool holdsTag(const std::string& tagList, const std::string& tag) {
  std::istringstream elements(tagList);
  for (std::string element; elements >> element;)
    if (element == tag) return true;
  return false;
}

uint32_t validateEvent(const snmpEventDefinition& definition, uint64_t mask, const std::vector<Oid>& bindings,
                       const NotificationSender& send) {
  const bool systemEvent = std::strcmp(definition.name, kSystemEvent) == 0;
  const Oid notification = notificationOid(definition);
  walk(smdb_table__snmpNotify, [&](const smdb_row& notify) {
    walk(smdb_table__snmpTargetAddr, [&](const smdb_row& target) {
      if (!holdsTag(text(target, kTargetTags), text(notify, kNotifyTag))) return true;
      if (systemEvent && !passes_destination_filter(text(target, kTargetName), mask)) return true;
      std::unique_ptr<smdb_iterator> params, profile;
      if (!get(params, smdb_table__snmpTargetParams, text(target, kTargetParams))) return true;
      if (get(profile, smdb_table__snmpNotifyFilterProfile, text(target, kTargetParams)) &&
          !passes_profile(text(profile->row(), kProfileName), notification, bindings))
        return true;
      send_notification(target, notify, params->row(), send);
      return true;
    });
    return true;
  });
  return 0;
}

}  // namespace cairn
