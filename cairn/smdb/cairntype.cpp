// The value-type interface: construction and registration, and the base
// behaviour of the operations a type need not override.

#include "cairn/smdb/cairntype.h"

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <sstream>

#include "cairn/platform/ppc/cairn_assert.h"
#include "loadmod/heap/heap.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_iterator.h"

namespace cairn {

smdb_type::smdb_type(const char* label, unsigned short size, unsigned short width, const char* name, bool chartable,
                     unsigned short align)
    : label_(label), name_(name ? name : label), size_(size), width_(width), chartable_(chartable), align_(align) {
  if (chartable)
    chartable_types_registry.add(*this);
  else
    chartable_types_registry.remove(name_);
  cairn_types_registry.add(*this);
}

bool smdb_type::isExtended(const smdb_table&, unsigned int) { return true; }

std::string smdb_type::toHtmlString(const void* v, const char* fmt) const { return toString(v, fmt); }

const smdb_bytes smdb_type::toCDB(const void* v, const smdb_iterator&) const { return toBytes(v); }

bool smdb_type::fromCDB(void* v, const smdb_bytes& b, const smdb_iterator&) { return fromBytes(v, b); }

const smdb_bytes smdb_type::toSignal(const void* v, const smdb_iterator&) const { return toBytes(v); }

bool smdb_type::fromSignal(void* v, const smdb_bytes& b, const smdb_iterator&) { return fromBytes(v, b); }

const char* smdb_type::showCommand(bool&) { return nullptr; }

namespace {

// The value as the type writes it back, or the text itself when the type
// refuses it. A small value is parsed on the stack: a form writes a control
// for each field of every row.
std::string shown_text(smdb_type& type, const char* value) {
  alignas(std::max_align_t) unsigned char local[64];
  std::optional<smdb_type_auto_ptr> onHeap;
  void* scratch = local;
  if (type.size() > sizeof local)
    scratch = onHeap.emplace(type).get();
  else
    type.construct_value(local);
  std::string text = type.fromString(scratch, value) ? type.toString(scratch, nullptr) : value;
  if (!onHeap) type.destroy_value(local);
  return text;
}

}  // namespace

// The default control: a drop-down of the type's choices (with a text box
// for free entry when the field takes other values), a text box when the
// type has no choices, or the disabled "No choices" control when the field
// can take no value at all.
void smdb_type::htmlControl(unsigned int fx, const smdb_iterator* it, std::ostringstream& os, const char* name,
                            const char* value, const char* style) {
  CAIRN_ASSERT(it != nullptr);
  const smdb_table& table = it->table();
  const std::string current = value ? shown_text(*this, value) : std::string();
  std::vector<std::string> choices, helps, values;
  const bool withChoices = haveChoices("", choices, helps, it, fx, token::completion);
  const bool extended = isExtended(table, fx);
  if (withChoices && extended) {
    const bool isChoice = value && HtmlForm::findInVector(choices, current.c_str()) >= 0;
    const std::string other = std::string("<") + name_ + ">";
    HtmlForm::MakeExtendedDropDown(os, name, choices, helps, values, other.c_str(), isChoice, width_,
                                   HtmlForm::orDefault(current), style);
  } else if (withChoices) {
    HtmlForm::MakeFieldDropDown(os, table, fx, name, choices, helps, values, current, style);
  } else if (extended || value) {
    const std::string size = HtmlForm::sizeText(width_);
    HtmlForm::AddInput(os, "text", name, HtmlForm::orDefault(current), HtmlForm::orDefault(size), DEFAULT, false, false,
                       style);
  } else {
    HtmlForm::MakeNoChoices(os, name);
  }
}

bool smdb_type::operator==(const smdb_type& other) const {
  return &other == this || std::strcmp(other.name_, name_) == 0;
}

smdb_type_auto_ptr::smdb_type_auto_ptr(smdb_type& type)
    : type_(&type), storage_(loadmod::malloc(type.size() ? type.size() : 1)) {
  void* typeStorage = storage_;
  CAIRN_ASSERT(typeStorage);
  type_->construct_value(storage_);
}

smdb_type_auto_ptr::smdb_type_auto_ptr(smdb_type_auto_ptr&& other) noexcept
    : type_(other.type_), storage_(std::exchange(other.storage_, nullptr)) {}

smdb_type_auto_ptr::~smdb_type_auto_ptr() {
  if (!storage_) return;
  type_->destroy_value(storage_);
  loadmod::free(storage_);
}

}  // namespace cairn
