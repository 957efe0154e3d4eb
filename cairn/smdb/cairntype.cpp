// The value-type interface: construction and registration, and the base
// behaviour of the operations a type need not override.

#include "smdb/cairntype.h"

#include <cstring>

#include "cairn/cairn_assert.h"
#include "loadmod/heap.h"
#include "smdb/registry.h"

namespace cairn {

smdb_type::smdb_type(const char* label, unsigned short size, unsigned short width, const char* name,
                     bool chartable, unsigned short align)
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

void smdb_type::htmlControl(unsigned int, const smdb_iterator*, std::ostringstream&, const char*, const char*,
                            const char*) {}

bool smdb_type::operator==(const smdb_type& other) const {
  return &other == this || std::strcmp(other.name_, name_) == 0;
}

smdb_scratch_value::smdb_scratch_value(smdb_type& type)
    : type_(type), storage_(loadmod::malloc(type.size() ? type.size() : 1)) {
  void* typeStorage = storage_;
  CAIRN_ASSERT(typeStorage);
  type_.construct_value(storage_);
}

smdb_scratch_value::~smdb_scratch_value() {
  type_.destroy_value(storage_);
  loadmod::free(storage_);
}

}  // namespace cairn
