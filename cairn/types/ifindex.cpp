// Interface indexes: the "IfName", "vRouterIfIndex" and "ConnIfName" types,
// interface names and the lookups behind them.

#include "cairn/types/ifindex.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cairn/util/refp.h"
#include "cairn/util/token.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/sharedVRouters.h"
#include "cairn/smdb/type_objects.h"
#include "utils/fmt.h"

namespace cairn {

namespace {

using IfIndexType = smdb_type_instance<LayerIfIndex>;
using ConnType = smdb_type_instance<smdb_type_ConnIfIndex>;

IfIndexType IfIndex_object("IfName", 4, 25, "IfName", false, 4);
IfIndexType vRouterIfIndex_object("IfName", 4, 25, "vRouterIfIndex", false, 4);
ConnType ConnIfIndex_object("ConnIfName", 8, 25, "ConnIfName", false, 4);

constexpr uint32_t kNotAName = 0xFFFFFFFF;
constexpr uint32_t kLoopback = uint32_t(LayerIfIndex::loopback) << 28;

bool is_vrouter_type(const smdb_type& type) { return std::strcmp(type.name(), "vRouterIfIndex") == 0; }

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The table registered under `name` and an iterator on it in `env`.
refp<smdb_iterator> iterator_on(const char* name, cairn_env* env) {
  smdb_table* table = smdb_table::lookupTableByName(name);
  return table ? table->makeIterator(env) : nullptr;
}

// Key field 0 of `it`'s row holds `n` ("unsigned32").
void set_number_key(smdb_iterator& it, uint32_t n) {
  smdb_row& row = it.row();
  row.table().getFieldType(0)->fromBytes(row.value(0), smdb_bytes::number(n));
  row.markField(0);
  if (it.nKeys()) it.clearPositioned();
}

// The index a vRouter name "vSwitch:vRouter" resolves to.
bool resolve_vrouter(const std::string& name, uint32_t& index) {
  smdb_type_auto_ptr scratch(smdb_type_vRouter_instance);
  if (!smdb_type_vRouter_instance.fromString(scratch.get(), name)) return false;
  index = smdb_type_NamedIndex_class::constValueOf(scratch.get()).index();
  return index != NamedIndex::kNoIndex;
}

// Bits 31-16 of `v` become those of layer `type` and `instance`.
void set_layer(LayerIfIndex& v, uint32_t type, uint32_t instance) {
  v.word = (type << 28) | ((instance & 0xFFF) << 16) | (v.word & 0xFFFF);
}

// A VLAN or LAG name, optionally followed by "." and an interface number:
// the name resolved by `numberOf`, then the number form.
bool parse_named_layer(const std::string& rest, const char* prefix, bool (*numberOf)(unsigned&, const std::string&),
                       LayerIfIndex& v) {
  std::string name = rest, interface;
  const size_t dot = rest.rfind('.');
  if (dot != std::string::npos && dot != 0 && dot + 1 < rest.size() &&
      rest.find_first_not_of("0123456789", dot + 1) == std::string::npos) {
    name = rest.substr(0, dot);
    interface = rest.substr(dot + 1);
  }
  unsigned number = 0;
  if (!numberOf(number, name)) return false;
  std::string text = prefix + std::to_string(number);
  if (!interface.empty()) text += "." + interface;
  v = parseIfName(text.c_str());
  return v.word != kNotAName;
}

// A loopback interface of a row signal is the loopback of the request's
// vRouter.
void loopback_of_request(const LayerIfIndex& v, const smdb_iterator& it) {
  if (!it.env() || v.layerType() != LayerIfIndex::loopback) return;
  // The row keeps the instance it is sent with.
  set_layer(const_cast<LayerIfIndex&>(v), LayerIfIndex::loopback, it.env()->vRouter());
}

// Visits the row `get` reads, if any, then each row `next` reads.
template <class Visit>
void read_rows(smdb_iterator& rows, Visit visit) {
  for (bool more = rows.get(); more || rows.next(); more = false) visit(rows.row());
}

bool has_prefix_nocase(const std::string& text, const std::string& prefix) {
  return cmp_nocase(text.substr(0, prefix.size()), prefix) == 0;
}

}  // namespace

smdb_type& smdb_type_IfIndex_instance = IfIndex_object;
smdb_type& smdb_type_vRouterIfIndex_instance = vRouterIfIndex_object;
smdb_type& smdb_type_ConnIfIndex_instance = ConnIfIndex_object;

// --- Names

bool getVSwitchName(std::string& out, unsigned int vSwitch) {
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
  refp<smdb_iterator> vSwitches = iterator_on("subscriberConfig", env.get());
  while (vSwitches && vSwitches->next()) {
    if (fieldNumber(vSwitches->row(), 1) == vSwitch) {
      out += vSwitches->row().toString(0);
      return true;
    }
  }
  return false;
}

bool getVRouterName(std::string& out, unsigned int vRouter) {
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
  refp<smdb_iterator> vSwitches, vRouters;
  if (!makeSubAndRealmIterators(vSwitches, vRouters, env.get(), "", "")) return false;
  return walkVRouters(*vSwitches, *vRouters, env.get(), false, vSwitchContext,
                      [&](const smdb_row& vs, const smdb_row& vr) {
                        if (fieldNumber(vr, 1) != vRouter) return false;
                        out += vs.toString(0) + ":" + vr.toString(0);
                        return true;
                      });
}

bool getVlanName(std::string& out, unsigned int vlan) {
  refp<smdb_iterator> vlans = iterator_on("systemVlanId", nullptr);
  if (!vlans) return false;
  set_number_key(*vlans, vlan);
  if (!vlans->next() || fieldNumber(vlans->row(), 0) != vlan) return false;
  out += vlans->row().toString(1);
  return true;
}

bool getVlanId(unsigned int& id, const std::string& name) {
  refp<smdb_iterator> vlans = iterator_on("systemVlan", nullptr);
  if (!vlans || !vlans->row().fromString(0, name) || !vlans->get()) return false;
  id = fieldNumber(vlans->row(), 1);
  return true;
}

bool getLagName(std::string& out, unsigned int lag) {
  refp<smdb_iterator> lags = iterator_on("lagId", nullptr);
  if (!lags || !dynamic_cast<smdb_type_NamedIndex_class*>(lags->table().getFieldType(0))) return false;
  smdb_type_NamedIndex_class::valueOf(lags->row().value(0)).setIndex(lag);
  lags->row().markField(0);
  if (lags->nKeys()) lags->clearPositioned();
  if (!lags->get()) return false;
  out += lags->row().toString(0);
  return true;
}

bool getLagId(unsigned int& id, const std::string& name) {
  refp<smdb_iterator> lags = iterator_on("lagId", nullptr);
  if (!lags || !lags->row().fromString(0, name) || !lags->get()) return false;
  id = smdb_type_NamedIndex_class::rowIndex(lags->row());
  return true;
}

void getVRouterChoices(std::vector<LayerIfIndex>& values, std::vector<std::string>& names, const smdb_iterator* it,
                       const unsigned int& fx) {
  if (!it || !it->env()) return;
  refp<cairn_env> env = tempEnvFrom(it->env());
  std::string vSwitchName;
  if (fx != 0) setVSwitchName(vSwitchName, fx, *it);
  refp<smdb_iterator> vSwitches, vRouters;
  if (!makeSubAndRealmIterators(vSwitches, vRouters, env.get(), vSwitchName, "")) return;
  const uint32_t ownVSwitch = it->env()->vSwitch(), ownVRouter = it->env()->vRouter();
  walkVRouters(*vSwitches, *vRouters, env.get(), !vSwitchName.empty(), vSwitchContext,
               [&](const smdb_row& vs, const smdb_row& vr) {
                 const uint32_t vRouter = fieldNumber(vr, 1);
                 if (fieldNumber(vs, 1) == ownVSwitch || (vRouter & 0xFF) == ownVRouter) return false;
                 names.push_back("ip." + vs.toString(0) + ":" + vr.toString(0));
                 values.push_back(LayerIfIndex{uint32_t(LayerIfIndex::ip) << 28 | (vRouter & 0xFFF) << 16});
                 return false;
               });
}

// --- The choice-table map

const choiceTableMapIterator::slot_t choiceTableMapIterator::choiceTablesMap[13] = {
    {"ipIfAddr", 1, "ipIfAdd", 0},
    {"irdpInterfaces", 1, "ipIfAdd", 0},
    {"ip_fwd_cfg", 1, "ipIfAdd", 0},
    {"ip_if_acl", 0, "ipIfAdd", 0},
    {"VirtualRouter", 0, "ipIfAdd", 0},
    {"PortMirrorConfig", 0, "dot3PortConfig", 0},
    {"portMirrorView", 0, "dot3PortConfig", 0},
    {"lagIfView", 0, "dot3PortConfig", 0},
    {"vlanIfView", 0, "dot3PortConfig", 0},
    {"vlanIfView", 0, "lagView", 1},
    {"arp_flush", 0, "ipIfAdd", 0},
    {"vlanStaticAddrs", 0, "vlanIfAdd", 1},
    {nullptr, 0, nullptr, 0},
};

int choiceTableMapIterator::findNextEntry(const char* table, unsigned, int from) {
  for (int slot = std::max(from, 0); validChoiceMapIndex(slot) && choiceTablesMap[slot].table; ++slot)
    if (std::strcmp(choiceTablesMap[slot].table, table) == 0) return slot;
  return -1;
}

bool choiceTableMapIterator::next() {
  if (firstStep_) {
    firstStep_ = false;
    current_ = findNextEntry(table_, fx_, 0);
    return true;
  }
  if (!validChoiceMapIndex(current_)) return false;
  current_ = findNextEntry(table_, fx_, current_ + 1);
  return validChoiceMapIndex(current_);
}

smdb_table* choiceTableMapIterator::getChoiceTable() const {
  return smdb_table::lookupTableByName(validChoiceMapIndex(current_) ? choiceTablesMap[current_].choiceTable : table_);
}

unsigned choiceTableMapIterator::getFieldIndex() const {
  return validChoiceMapIndex(current_) ? choiceTablesMap[current_].choiceField : fx_;
}

// --- IfName and vRouterIfIndex

template <>
LayerIfIndex IfIndexType::minimum{};

template <>
bool IfIndexType::isExtended(const smdb_table& table, unsigned int fx) {
  const int slot = choiceTableMapIterator::findNextEntry(table.getName(), fx, 0);
  return slot < 0 || choiceTableMapIterator::choiceTablesMap[slot].extended != 0;
}

template <>
std::string IfIndexType::toString_(const LayerIfIndex& v, const char*) const {
  if (v.word == 0) return is_vrouter_type(*this) ? "unspecified" : "0";
  std::string text;
  bool named = false;
  switch (v.layerType()) {
    case LayerIfIndex::corral:
      text = "corral.";
      named = getVSwitchName(text, v.instance());
      break;
    case LayerIfIndex::sock:
    case LayerIfIndex::ip:
      text = v.layerType() == LayerIfIndex::ip ? "ip." : "sock.";
      named = getVRouterName(text, v.instance());
      break;
    case LayerIfIndex::vlan:
      text = "vlan.";
      named = getVlanName(text, v.instance());
      break;
    case LayerIfIndex::lag:
      text = "lag.";
      named = getLagName(text, v.instance());
      break;
    default: break;
  }
  if (named) {
    if (v.layerType() != LayerIfIndex::corral && v.direction() == 1) text += "." + std::to_string(v.interfaceId());
    return text;
  }
  if (std::unique_ptr<char[]> number = allocIfName(v)) return number.get();
  char hex[11];
  utils::snprintf(hex, sizeof hex, "%x", v.word);
  return hex;
}

template <>
bool IfIndexType::fromString_(LayerIfIndex& v, const std::string& s) {
  if (s == "unspecified" || s == "0") {
    v.word = 0;
    return true;
  }
  uint32_t index = 0;
  if (starts_with(s, "corral.")) {
    const std::string vSwitch = s.substr(7);
    if (vSwitch == "system") {
      set_layer(v, LayerIfIndex::corral, 0);
      return true;
    }
    if (!resolve_vrouter(vSwitch + ":default", index)) return false;
    set_layer(v, LayerIfIndex::corral, (index >> 8) & 0xFF);
    return true;
  }
  if (starts_with(s, "vlan.")) return parse_named_layer(s.substr(5), "vlan.", getVlanId, v);
  if (starts_with(s, "lag.")) return parse_named_layer(s.substr(4), "lag.", getLagId, v);
  const bool ip = starts_with(s, "ip.");
  if ((ip || starts_with(s, "sock.")) && s.find(':') != std::string::npos) {
    if (!resolve_vrouter(s.substr(ip ? 3 : 5), index)) return false;
    set_layer(v, ip ? LayerIfIndex::ip : LayerIfIndex::sock, index & 0xFF);
    return true;
  }
  v = parseIfName(s.c_str());
  return v.word != kNotAName;
}

template <>
smdb_bytes IfIndexType::toBytes_(const LayerIfIndex& v) const {
  return smdb_bytes::number(v.word);
}

template <>
bool IfIndexType::fromBytes_(LayerIfIndex& v, const smdb_bytes& b) {
  return b.convert(v.word);
}

template <>
smdb_bytes IfIndexType::toSignal_(const LayerIfIndex& v, const smdb_iterator& it) const {
  loopback_of_request(v, it);
  return toBytes_(v);
}

template <>
bool IfIndexType::haveChoices(const std::string& prefix, std::vector<std::string>& choices,
                              std::vector<std::string>& helps, const smdb_iterator* it, const unsigned int& fx,
                              token::action action) const {
  if (!choicesAsked(choices, helps, it, action)) return false;
  choiceTableMapIterator cursor(it->table().getName(), fx);
  std::vector<LayerIfIndex> values;
  unsigned f = fx;
  while (cursor.next()) {
    smdb_table* table = cursor.getChoiceTable();
    f = cursor.getFieldIndex();
    refp<smdb_iterator> rows = table ? table->makeIterator(it->env()) : nullptr;
    if (!rows) continue;
    rows->copySameNamedKeyFields(it->row(), false);
    if (f < table->nKeys()) rows->clearPositioned();
    rows->row().clearField(f);
    read_rows(*rows, [&](const smdb_row& row) {
      if (has_prefix_nocase(row.toString(f), prefix)) values.push_back(LayerIfIndex{fieldNumber(row, f)});
    });
  }
  if (is_vrouter_type(*this)) {
    values.push_back(LayerIfIndex{0});
    values.push_back(LayerIfIndex{kLoopback});
    std::vector<std::string> names;
    getVRouterChoices(values, names, it, f);
  }
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  for (const LayerIfIndex& v : values) {
    choices.push_back(toString(&v, nullptr));
    helps.emplace_back();
  }
  return !choices.empty();
}

template <>
bool IfIndexType::operator==(const smdb_type& other) const {
  return &other == this || std::strcmp(other.name(), "IfName") == 0 || std::strcmp(other.name(), "vRouterIfIndex") == 0;
}

// --- ConnIfName

template <>
smdb_type_ConnIfIndex ConnType::minimum{};

template <>
std::string ConnType::toString_(const smdb_type_ConnIfIndex& v, const char*) const {
  std::string text = smdb_type_IfIndex_instance.toString(&v.first, nullptr);
  if (v.second.word != 0) text += "/" + smdb_type_IfIndex_instance.toString(&v.second, nullptr);
  return text;
}

template <>
bool ConnType::fromString_(smdb_type_ConnIfIndex& v, const std::string& s) {
  const size_t slash = s.find('/');
  if (!smdb_type_IfIndex_instance.fromString(&v.first, s.substr(0, slash))) return false;
  const std::string second = slash == std::string::npos ? "" : s.substr(slash + 1);
  if (second.empty()) {
    v.second.word = 0;
    return true;
  }
  return smdb_type_IfIndex_instance.fromString(&v.second, second);
}

template <>
smdb_bytes ConnType::toBytes_(const smdb_type_ConnIfIndex& v) const {
  return smdb_bytes::number(uint64_t(v.first.word) << 32 | v.second.word);
}

template <>
bool ConnType::fromBytes_(smdb_type_ConnIfIndex& v, const smdb_bytes& b) {
  uint64_t words = 0;
  if (!b.convert(words)) return false;
  v.first.word = uint32_t(words >> 32);
  v.second.word = uint32_t(words);
  return true;
}

template <>
smdb_bytes ConnType::toSignal_(const smdb_type_ConnIfIndex& v, const smdb_iterator& it) const {
  loopback_of_request(v.first, it);
  loopback_of_request(v.second, it);
  return toBytes_(v);
}

template <>
bool ConnType::haveChoices(const std::string& prefix, std::vector<std::string>& choices,
                           std::vector<std::string>& helps, const smdb_iterator* it, const unsigned int& fx,
                           token::action action) const {
  if (!choicesAsked(choices, helps, it, action)) return false;
  refp<smdb_iterator> rows = it->table().makeIterator(it->env());
  if (!rows) return false;
  read_rows(*rows, [&](const smdb_row& row) {
    std::string text = row.toString(fx);
    if (!has_prefix_nocase(text, prefix)) return;
    choices.push_back(std::move(text));
    helps.emplace_back();
  });
  return !choices.empty();
}

}  // namespace cairn
