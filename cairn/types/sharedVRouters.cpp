// The shared-vRouter type and the walks over the vSwitch and vRouter
// tables.

#include "cairn/types/sharedVRouters.h"

#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

namespace {

using T = smdb_type_instance_sharedVRouters;

T sharedVRouters_object("vRouter", T::shared);
T vRouter_object("vRouter", T::any);
T existingVRouter_object("vRouter", T::existing);
T paddedVRouter_object("paddedVRouter", T::any);
T paddedExistingVRouter_object("paddedExistingVRouter", T::existing);

constexpr uint32_t kTopByte = 0xFF000000u;

bool is_vrouter_name_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == ':' || c == '/';
}

void set_low16(cairn_env& env, uint32_t low) { env.subRealm = (env.subRealm & 0xFFFF0000u) | (low & 0xFFFF); }

}  // namespace

smdb_type& smdb_type_sharedVRouters_instance = sharedVRouters_object;
smdb_type& smdb_type_vRouter_instance = vRouter_object;
smdb_type& smdb_type_existingVRouter_instance = existingVRouter_object;
smdb_type& smdb_type_paddedVRouter_instance = paddedVRouter_object;
smdb_type& smdb_type_paddedExistingVRouter_instance = paddedExistingVRouter_object;

// --- Helpers

refp<cairn_env> tempEnvFrom(const cairn_env* from) {
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
  if (from) env->subRealm = from->subRealm & kTopByte;
  return env;
}

bool makeSubAndRealmIterators(refp<smdb_iterator>& vSwitches, refp<smdb_iterator>& vRouters, cairn_env* env,
                              const std::string& vSwitch, const std::string& vRouter) {
  smdb_table* vSwitchTable = smdb_table::lookupTableByName("subscriberConfig");
  smdb_table* vRouterTable = smdb_table::lookupTableByName("realmConfig");
  if (!vSwitchTable || !vRouterTable) return false;
  vSwitches = vSwitchTable->makeIterator(env);
  vRouters = vRouterTable->makeIterator(env);
  if (!vSwitches || !vRouters) return false;
  if (!vSwitch.empty() && !vSwitches->row().fromString(0, vSwitch)) return false;
  return vRouter.empty() || vRouters->row().fromString(0, vRouter);
}

void setVSwitchName(std::string& name, unsigned limit, const smdb_iterator& it) {
  const smdb_table& table = it.table();
  for (unsigned fx = 0; fx < limit && fx < table.nFields(); ++fx) {
    if (it.row().haveField(fx) && std::strcmp(table.getFieldDisplayName(fx), "vSwitch") == 0) {
      name = it.row().toString(fx);
      return;
    }
  }
}

bool walkVRouters(smdb_iterator& vSwitches, smdb_iterator& vRouters, cairn_env* env, bool oneVSwitch,
                  const std::function<uint32_t(const smdb_row& vSwitch, uint32_t word)>& context,
                  const std::function<bool(const smdb_row& vSwitch, const smdb_row& vRouter)>& visit) {
  const uint32_t saved = env ? env->subRealm : 0;
  bool found = false;
  for (bool first = true; !found; first = false) {
    if (env) env->subRealm = saved & 0xFFFF0000u;
    if (!(oneVSwitch ? first && vSwitches.get() : vSwitches.next())) break;
    if (env) env->subRealm = context(vSwitches.row(), saved);
    vRouters.row().clearAllFields();
    vRouters.clearPositioned();
    while (!found && vRouters.next()) found = visit(vSwitches.row(), vRouters.row());
  }
  if (env) env->subRealm = saved;
  return found;
}

uint32_t vSwitchContext(const smdb_row& vSwitch, uint32_t word) {
  return (word & 0xFFFF0000u) | ((fieldNumber(vSwitch, 1) << 8) & 0xFFFF);
}

bool getVRouterChoices(const std::string&, std::vector<std::string>& choices, std::vector<std::string>& descriptions,
                       const smdb_iterator* it, unsigned fx, bool shared, const char* textPrefix) {
  if (!it || !it->env()) return false;
  refp<cairn_env> env = tempEnvFrom(it->env());
  std::string vSwitchName;
  if (!shared && fx != 0) setVSwitchName(vSwitchName, fx, *it);
  refp<smdb_iterator> vSwitches, vRouters;
  if (!makeSubAndRealmIterators(vSwitches, vRouters, env.get(), vSwitchName, "")) return false;
  const size_t before = choices.size();
  // In shared mode the vRouters of vSwitch 0 are listed with bits 31-16 of
  // the word clear.
  auto context = [shared](const smdb_row& vSwitch, uint32_t word) {
    const uint32_t number = fieldNumber(vSwitch, 1);
    return vSwitchContext(vSwitch, shared && number == 0 ? 0 : word);
  };
  walkVRouters(
      *vSwitches, *vRouters, env.get(), !vSwitchName.empty(), context,
      [&](const smdb_row& vSwitch, const smdb_row& vRouter) {
        if (shared && fieldNumber(vRouter, 1) == 0) return false;
        choices.push_back(std::string(textPrefix ? textPrefix : "") + vSwitch.toString(0) + ":" + vRouter.toString(0));
        descriptions.push_back(vRouter.haveField(2) ? vRouter.toString(2) : std::string());
        return false;
      });
  return choices.size() > before;
}

// --- The type

smdb_type_instance_sharedVRouters::smdb_type_instance_sharedVRouters(const char* kindName_, vrouter_kind kind_)
    : smdb_type_NamedIndex_class(kindName_, "name2index_map", 0, 0xFFFFFFFE), kind(kind_) {}

bool smdb_type_instance_sharedVRouters::isExtended(const smdb_table&, unsigned int) { return kind != existing; }

bool smdb_type_instance_sharedVRouters::fromString(void* v, const std::string& text) {
  for (char c : text)
    if (!is_vrouter_name_character(c)) return false;
  if (text.find(':') == std::string::npos) return false;
  if (kind == shared && text == "system:management") return false;
  NamedIndex& value = valueOf(v);
  if (!value.fromString(text)) return false;
  const bool resolved = lookupVRouter(value, nullptr, nullptr);
  return kind != existing || resolved;
}

bool smdb_type_instance_sharedVRouters::lookupVRouter(const NamedIndex& v, const smdb_iterator* it,
                                                      const cairn_env* env) const {
  NamedIndex& value = const_cast<NamedIndex&>(v);
  value.setIndex(NamedIndex::kNoIndex);
  std::string vSwitchName, vRouterName;
  if (!splitSubAndRealmNames(value.name(), vSwitchName, vRouterName)) return false;
  const bool systemVRouter = kind == shared && vSwitchName == "system" && vRouterName != "management";
  refp<cairn_env> lookup = tempEnvFrom(systemVRouter ? nullptr : env ? env : it ? it->env() : nullptr);
  refp<smdb_iterator> vSwitches, vRouters;
  if (!makeSubAndRealmIterators(vSwitches, vRouters, lookup.get(), vSwitchName, vRouterName)) return false;
  if (!vSwitches->get()) return false;
  const uint32_t vSwitch = fieldNumber(vSwitches->row(), 1);
  set_low16(*lookup, vSwitch << 8);
  if (!vRouters->get()) return false;
  value.setIndex((vSwitch << 8) | fieldNumber(vRouters->row(), 1));
  return true;
}

bool smdb_type_instance_sharedVRouters::haveChoices(const std::string& prefix, std::vector<std::string>& choices,
                                                    std::vector<std::string>& helps, const smdb_iterator* it,
                                                    const unsigned int& fx, token::action action) const {
  if (!choicesAsked(choices, helps, it, action)) return false;
  return getVRouterChoices(prefix, choices, helps, it, fx, kind == shared, nullptr);
}

bool smdb_type_instance_sharedVRouters::lookupIndex(const void* v, const smdb_iterator& it) const {
  return lookupVRouter(constValueOf(v), &it, nullptr);
}

bool smdb_type_instance_sharedVRouters::lookupIndex(const NamedIndex& v, const smdb_iterator& it, cairn_env& env,
                                                    smdb_table*) const {
  return lookupVRouter(v, &it, &env);
}

bool smdb_type_instance_sharedVRouters::assignIndex(const void* v, const smdb_iterator& it) const {
  lookupVRouter(constValueOf(v), &it, nullptr);
  return true;
}

bool smdb_type_instance_sharedVRouters::unassignIndex(const void*, const smdb_iterator&) const { return true; }

bool smdb_type_instance_sharedVRouters::lookupName(const void* v, const smdb_iterator& it) const {
  if (!setSubscriberTablePtr() || !setRealmTablePtr()) return false;
  NamedIndex& value = valueOf(v);
  cairn_env* env = it.env();
  refp<smdb_iterator> vSwitches = subscriber_tablep->makeIterator(env);
  refp<smdb_iterator> vRouters = realm_tablep->makeIterator(env);
  if (!vSwitches || !vRouters) return false;
  const uint32_t wanted = value.index() & 0xFF;
  std::string name;
  // A vSwitch's vRouters are read in the context of its named index; the
  // vSwitch byte of the value's index is not compared.
  auto context = [](const smdb_row& vSwitch, uint32_t word) {
    return (word & 0xFFFF0000u) | ((rowIndex(vSwitch) << 8) & 0xFFFF);
  };
  const bool found =
      walkVRouters(*vSwitches, *vRouters, env, false, context, [&](const smdb_row& vSwitch, const smdb_row& vRouter) {
        if (rowIndex(vRouter) != wanted) return false;
        name = vSwitch.toString(0) + ":" + vRouter.toString(0);
        return true;
      });
  return found && value.fromString(name);
}

}  // namespace cairn
