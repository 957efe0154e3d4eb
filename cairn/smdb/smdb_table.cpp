// The table descriptor.

#include "cairn/smdb/smdb_table.h"

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_list.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/view_props.h"

namespace cairn {

smdb_iterator* (*smdb_table::defaultMakeIterator)(cairn_env*, smdb_table&) = nullptr;

const char* Virtualization::text() const {
  static const char* const texts[] = {"system", "vSwitch", "vRouter", "Any/All"};
  return texts[level & 3];
}

smdb_table::smdb_table(table_properties& record)
    : props(&record),
      masks(record),
      offsets_(new uint16_t[record.num.Keys + record.num.Values + record.num.Deprecated]()),
      types_(new smdb_type*[record.num.Keys + record.num.Values + record.num.Deprecated]()),
      fieldForms_(new smdb_field_form[record.num.Keys + record.num.Values + record.num.Deprecated]()) {
  smdb_registry::add(*this);
}

namespace {

// How a field of `type` is written in a signal.
smdb_field_form field_form(const smdb_type& type) {
  switch (type.signalForm()) {
    case smdb_signal_form::big_endian:
      if (type.size() == 4) return smdb_field_form::number4;
      return type.size() == 8 ? smdb_field_form::number8 : smdb_field_form::asked;
    case smdb_signal_form::text: return smdb_field_form::text;
    default: return smdb_field_form::asked;
  }
}

}  // namespace

void smdb_table::init_offsets() {
  uint16_t at = 0;
  constructed_.clear();
  for (unsigned fx = 0; fx < masks.nFields_; ++fx) {
    smdb_type* type = types_[fx] = typeOf(fx);
    const bool list = fieldIsList(fx) != 0;
    if (list || !type->zeroInitial()) constructed_.set(fx);
    fieldForms_[fx] = list ? smdb_field_form::asked : field_form(*type);
    const uint16_t align = type->align() ? type->align() : 1;
    if (at != 0) at = uint16_t((at + align - 1) / align * align);
    offsets_[fx] = at;
    at = uint16_t(at + type->size());
  }
  rowSize = at;
  lay_out_zero_runs();
  laidOut_ = true;
}

void smdb_table::lay_out_zero_runs() {
  zeroRuns_.clear();
  bool open = false;
  for (unsigned fx = 0; fx < masks.nFields_; ++fx) {
    if (constructed_.test(fx)) {
      open = false;
      continue;
    }
    const uint16_t end = uint16_t(offsets_[fx] + types_[fx]->size());
    if (open)
      zeroRuns_.back().second = uint16_t(end - zeroRuns_.back().first);
    else
      zeroRuns_.emplace_back(offsets_[fx], uint16_t(end - offsets_[fx]));
    open = true;
  }
}

void smdb_table::init_all_offsets() {
  for (smdb_table* t = smdb_registry::next(""); t; t = smdb_registry::next(t->getName())) t->init_offsets();
}

const char* smdb_table::kindText() const {
  switch (kind()) {
    case KIND_VIEW: return "View";
    case KIND_ACTION: return "Action";
    default:
      if (!props->persistentIds) return "Dynamic Table";
      return (props->props & TABLE_AUTOMATIC) ? "Automatic Table" : "Persistent Table";
  }
}

const char* smdb_table::getFieldDisplayName(unsigned fx) const {
  const field_properties& f = field(fx);
  return f.displayName ? f.displayName : f.name;
}

const char* smdb_table::getFieldHeader(unsigned fx) const {
  const field_properties& f = field(fx);
  return f.header ? f.header : getFieldDisplayName(fx);
}

const field_range& smdb_table::fieldRange(unsigned fx) const {
  CAIRN_ASSERT(fieldIsRange(fx));
  return *field(fx).type.range;
}

namespace {

// A type object that a schema record names only by its role (the range
// types), found by name once all types are registered.
smdb_type* registered(const char* name, smdb_type*& cache) {
  if (!cache) cache = cairn_types_registry.lookup(name);
  CAIRN_ASSERT(cache != nullptr);
  return cache;
}

smdb_type* range_type(const field_range& range) {
  static smdb_type* signed_type = nullptr;
  static smdb_type* unsigned_type = nullptr;
  static smdb_type* test_and_incr = nullptr;
  static smdb_type* hex_uint = nullptr;
  switch (range.kind) {
    case 1: return registered("TestAndIncr", test_and_incr);
    case 2: return registered("HexUInt", hex_uint);
    default: return range.minimum < 0 ? registered("integer32", signed_type) : registered("unsigned32", unsigned_type);
  }
}

}  // namespace

smdb_type* smdb_table::getBaseType(unsigned fx) const {
  const field_properties& f = field(fx);
  if (f.flags & FIELD_RANGE) return range_type(*f.type.range);
  return const_cast<smdb_type*>(f.type.type);
}

smdb_type* smdb_table::typeOf(unsigned fx) const {
  return fieldIsList(fx) ? &smdb_type_list_instance : getBaseType(fx);
}

unsigned smdb_table::fieldIsList(unsigned fx) const {
  const unsigned kind = (field(fx).flags >> FIELD_LIST_SHIFT) & 3;
  return kind == 1 || kind == 2 ? kind : 0;
}

bool smdb_table::isReadOnly(unsigned fx) const { return (field(fx).flags & (FIELD_CREATABLE | FIELD_MODIFIABLE)) == 0; }

std::string smdb_table::rangeText(unsigned fx) const {
  const field_range& range = fieldRange(fx);
  const smdb_type* type = getBaseType(fx);
  return type->toString(&range.minimum, nullptr) + ".." + type->toString(&range.maximum, nullptr);
}

bool smdb_table::fieldIsManglable(unsigned fx) const {
  if (!(props->props & TABLE_COUNTER_CLEARING)) return false;
  const char* type = getFieldType(fx)->name();
  return std::strcmp(type, "counter32") == 0 || std::strcmp(type, "counter64") == 0;
}

bool smdb_table::isTvField(unsigned fx) const {
  checked(fx);
  if (props->tbviews && fx == (props->props & TABLE_TRIGGER_MASK)) return true;
  return view_props::isTvField(fx, *props);
}

const view_props* smdb_table::viewProps() const {
  return isView() ? static_cast<const view_props*>(props->extension) : nullptr;
}

bool view_props::isTvField(unsigned fx, const table_properties& props) {
  const auto* view = static_cast<const view_props*>(props.extension);
  const bool isView = ((props.props >> TABLE_KIND_SHIFT) & 3) == KIND_VIEW;
  if (!isView || !view || fx >= unsigned(props.num.Keys) + props.num.Values) return false;
  smdb_table* base = view->base_tables[view->table_map ? view->table_map[fx] : 0];
  return base && base->isTvField(view->field_map[fx]);
}

smdb_table* smdb_table::getTvView(const char* value) const {
  const tbview* views = props->tbviews;
  if (!views) return nullptr;
  for (const tbview* v = views; v->name; ++v)
    if (std::strcmp(v->name, value) == 0) return v->table;
  return std::strcmp(views[0].name, "(default)") == 0 ? views[0].table : nullptr;
}

namespace {

bool has_field_named(const smdb_table& table, const char* name) {
  for (unsigned fx = 0; fx < table.nFields(); ++fx)
    if (std::strcmp(table.getFieldName(fx), name) == 0) return true;
  return false;
}

}  // namespace

bool smdb_table::addTvModifyQuery(smdb_iterator& it) const {
  const tbview* views = props->tbviews;
  if (!views) return true;
  if (it.table().id() != id() || it.table().version() != version()) return false;
  const unsigned trigger = props->props & TABLE_TRIGGER_MASK;
  for (const tbview* v = views; v->name; ++v) {
    bool usable = true;
    for (unsigned fx = trigger; fx < nFields() && usable; ++fx)
      usable = !it.row().haveField(fx) || has_field_named(*v->table, getFieldName(fx));
    if (!usable) it.addQuery(trigger, std::string("!") + v->name);
  }
  return true;
}

void smdb_table::htmlControl(unsigned fx, const smdb_iterator* it, std::ostringstream& os, const char* name,
                             const char* value, const char* style) const {
  if (fieldIsRange(fx) && int64_t(fieldRange(fx).maximum) - fieldRange(fx).minimum <= 15) {
    const field_range& range = fieldRange(fx);
    const smdb_type* type = getBaseType(fx);
    std::vector<std::string> labels, helps, values;
    for (int64_t v = range.minimum; v <= range.maximum; ++v) {
      const int32_t number = int32_t(v);
      labels.push_back(type->toString(&number, nullptr));
      helps.emplace_back();
    }
    HtmlForm::MakeFieldDropDown(os, *this, fx, name, labels, helps, values, value ? value : "", style);
  } else if (const unsigned kind = fieldIsList(fx)) {
    smdb_type_list_instance.htmlControlBT(*getBaseType(fx), kind == 2, fx, it, os, name, value, style);
  } else {
    getBaseType(fx)->htmlControl(fx, it, os, name, value, style);
  }
}

smdb_iterator* smdb_table::makeIterator(cairn_env* env) {
  if (props->makeIterator) return props->makeIterator(env);
  return defaultMakeIterator ? defaultMakeIterator(env, *this) : nullptr;
}

smdb_table* smdb_table::lookupTableByName(const char* name) { return smdb_registry::lookup(name); }

smdb_table* smdb_table::lookupTableByDisplayName(const char* name) { return smdb_registry::displayNameLookup(name); }

uint32_t smdb_table::getMaskedSubRealm(Virtualization::Level level, uint32_t id) {
  static const uint32_t masks[] = {0, 0xFF00, 0x00FF, 0xFFFF};
  return id & masks[level & 3];
}

namespace {

// Lays out the rows of every registered table, once all tables exist.
class table_init_module : public module {
 public:
  table_init_module() : module("cairn0", 0) {}
  void module_init() override { smdb_table::init_all_offsets(); }
};

table_init_module table_init;

}  // namespace

}  // namespace cairn
