// The broker's checks of a user's row request.

#include "cairn/broker/checks.h"

#include <cstring>
#include <new>
#include <string>

#include "cairn/broker/broker.h"
#include "cairn/broker/events/broker_events.h"
#include "cairn/cairn/cairn_module.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_bytes.h"
#include "cairn/smdb/smdb_error.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/NamedIndex.h"
#include "cairn/types/index2name_map.h"
#include "ose/bytes.h"

namespace cairn {
namespace {

// What a failed lookup's memory event names.
constexpr uint32_t kLookupBytes = 216;
constexpr char kSubscriberView[] = "subscriberView";

std::string profile_of(const CairnHeader& header) {
  const auto* name = reinterpret_cast<const char*>(header.bytes + CairnHeader::kProfile);
  return std::string(name, strnlen(name, CairnHeader::kProfileChars));
}

uint32_t word_of(const CairnHeader& header) { return ose::get32(header.bytes, CairnHeader::kSubRealm); }

// Whether `table` has the row whose named key (field 0) has `index`, read
// in the context of `word`'s low 16 bits. A table that cannot be had, or no
// iterator, raises its event and counts as no row.
bool has_row(const char* name, uint32_t index, uint32_t word, const char* handler) {
  smdb_table* table = broker_table(name);
  if (!table) {
    loadmod::genevent(&cairn_evt_table_notfound, name);
    return false;
  }
  refp<cairn_env> env = new (std::nothrow) cairn_env(false, CAIRN_APP_INTERNAL);
  refp<smdb_iterator> it = env ? table->makeIterator(env.get()) : nullptr;
  if (!it) {
    broker_memory_event(kLookupBytes, "heap", handler);
    return false;
  }
  env->subRealm = word & 0xFFFF;
  // The key by its index alone: the row's name is looked up.
  const uint8_t key[5] = {uint8_t(index >> 24), uint8_t(index >> 16), uint8_t(index >> 8), uint8_t(index), 0};
  return it->row().fromSignal(0, smdb_bytes(key, sizeof key, false), *it) && it->get();
}

bool refused(smdb_iterator& it, const char* text) {
  it.setResult(CAIRN_CMD_FAILED);
  it.setMessageText(text);
  return true;
}

// Whether the user's profile binds it to one vSwitch.
bool bound(const CairnHeader& header) {
  const std::string profile = profile_of(header);
  return profile == "vSwitchAdmin" || profile == "vSwitchOperator" || (word_of(header) >> 24) != 0;
}

// The name of vSwitch number `vSwitch`; false when it has none.
bool vswitch_name(uint8_t vSwitch, std::string& name) {
  if (!smdb_type_NamedIndex_class::setSubscriberTablePtr()) return false;
  const smdb_table* subscribers = smdb_type_NamedIndex_class::subscriber_tablep;
  refp<cairn_env> env = new (std::nothrow) cairn_env(false, CAIRN_APP_INTERNAL);
  refp<smdb_iterator> entry = env ? index2name_map_makeIterator(env.get()) : nullptr;
  if (!entry) return false;
  setIndex2NameKeys(*entry, subscribers->id(), vSwitch);
  if (!entry->get()) return false;
  name = entry->row().toString(I2N_NAME);
  return true;
}

// Listing "subscriberView": only the bound vSwitch's row, by its name.
bool keep_to_vswitch(smdb_iterator& it, uint8_t vSwitch) {
  std::string name;
  return vswitch_name(vSwitch, name) && it.addQuery(0, name);
}

// Whether the row the request names is the bound vSwitch's: by its index,
// or by its name when the request gives the name alone (as a front end
// does, which knows no index).
bool names_vswitch(const smdb_iterator& it, uint8_t vSwitch) {
  if (!it.row().haveField(0)) return false;
  const auto& key = *static_cast<const NamedIndex*>(it.row().value(0));
  if (key.empty()) return false;
  if (key.hasIndex()) return key.index() == vSwitch;
  std::string name;
  return vswitch_name(vSwitch, name) && name == key.name();
}

}  // namespace

bool invalidSubscriber(const unsigned& word, smdb_iterator& it) {
  if (has_row("subscriberConfig", (word >> 8) & 0xFF, word, "invalidSubscriber()")) return false;
  return refused(it, "Invalid vSwitch context");
}

bool invalidRealm(const unsigned& word, smdb_iterator& it) {
  if (has_row("realmConfig", word & 0xFF, word, "invalidRealm()")) return false;
  return refused(it, "Invalid vRouter context");
}

bool invalidSubRealm(refp<smdb_iterator>& it, const CairnHeader& header) {
  if (!it) return true;
  if (profile_of(header).empty()) return false;
  const unsigned word = word_of(header);
  switch (it->table().level()) {
    case Virtualization::system: return false;
    case Virtualization::vSwitch: return invalidSubscriber(word, *it);
    default: return invalidRealm(word, *it);
  }
}

bool subscriberViewAuth(refp<smdb_iterator>& it, const CairnHeader& header, bool listing) {
  // Only the table of that name can be the view: other tables pass without
  // a lookup.
  if (!it || !it->env() || std::strcmp(it->table().getName(), kSubscriberView) != 0) return true;
  const smdb_table* view = broker_table(kSubscriberView);
  if (!view || it->table().id() != view->id() || it->table().version() != view->version()) return true;
  if (!bound(header)) return true;
  const uint8_t vSwitch = uint8_t(word_of(header) >> 24);
  const bool passes = listing ? keep_to_vswitch(*it, vSwitch) : names_vswitch(*it, vSwitch);
  if (!passes) it->setResult(CAIRN_NOT_AUTHORIZED);
  return passes;
}

bool generateEvent(unsigned long number, const smdb_iterator& it) {
  const cairn_err code = it.result();
  if ((it.env() && !it.env()->profile.empty()) || code < CAIRN_INVALID_SIGVERS) return false;
  if ((number == CAIRN_GET || number == CAIRN_NEXT || number == CAIRN_DELETE) && code == CAIRN_NO_ENTRY) return false;
  return !(number == CAIRN_CREATE && code == CAIRN_DUPLICATE_ENTRY);
}

}  // namespace cairn

namespace cairn {

void (*aclview_initialize)(smdb_iterator& aclview) = nullptr;

namespace {

// After the built-in access rules (order 1), which it derives the view from.
constexpr int kAclOrder = 2;

class cairn_acl_module final : public cairn_app_module {
 public:
  cairn_acl_module() : cairn_app_module(kAclOrder) {}
  void module_init() override {
    smdb_table* aclview = smdb_registry::lookup("aclview");
    smdb_table* acl = smdb_registry::lookup("acl");
    if (!aclview_initialize || !aclview || !acl) return;
    refp<smdb_iterator> view = aclview->makeIterator(nullptr);
    refp<smdb_iterator> lists = acl->makeIterator(nullptr);
    if (view && lists) aclview_initialize(*view);
  }
};

cairn_acl_module the_acl_module;

}  // namespace
}  // namespace cairn
