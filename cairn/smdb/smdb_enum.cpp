// The enumeration value type.

#include "cairn/smdb/smdb_enum.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/util/token.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/smdb_iterator.h"

namespace cairn {

const char* const smdb_enum::escapestr_for_extended = "<integer";

namespace {

int32_t& value_of(void* v) { return *static_cast<int32_t*>(v); }
int32_t value_of(const void* v) { return *static_cast<const int32_t*>(v); }

// strtol of the range item: true when a number was read without error.
bool parse_bound(const char* text, const char** end, int32_t& out) {
  char* stop;
  errno = 0;
  long v = std::strtol(text, &stop, 0);
  if (errno != 0 || stop == text) return false;
  out = int32_t(v);
  *end = stop;
  return true;
}

// A whole text as an unsigned 32-bit number (base 0; a leading minus sign
// negates modulo 2^32); false when it is not one.
bool parse_u32(const std::string& text, uint32_t& out) {
  const char* p = text.c_str();
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  char* stop;
  errno = 0;
  unsigned long long v = std::strtoull(p, &stop, 0);
  if (errno != 0 || *stop != '\0' || v > 0xFFFFFFFFull) return false;
  out = negative ? uint32_t(0u - uint32_t(v)) : uint32_t(v);
  return true;
}

}  // namespace

smdb_enum::smdb_enum(const enum_strings_map* map, unsigned count, const char* choices, const char* name)
    : smdb_type(choices, 4, 20, name, false, 4), map_(map), count_(count) {
  minimum_ = count ? map[0].value : 0;
  maximum_ = count ? map[count - 1].value : 0;
  if (!count || std::strncmp(map[0].text, escapestr_for_extended, 8) != 0) return;
  const char* at;
  int32_t low, high;
  if (!parse_bound(map[0].text + 8, &at, low)) return;
  while (*at && !std::isdigit(static_cast<unsigned char>(*at))) ++at;
  if (!parse_bound(at, &at, high)) return;
  minimum_ = low;
  maximum_ = high;
  extended_ = true;
}

const char* smdb_enum::help(const enum_strings_map& item) { return item.text + std::strlen(item.text) + 1; }

bool smdb_enum::isEnumItem(int32_t value, const char*& name, uint32_t& status) const {
  for (unsigned i = 0; i < count_; ++i) {
    if (map_[i].value == value) {
      name = map_[i].text;
      status = map_[i].status;
      return true;
    }
  }
  return false;
}

bool smdb_enum::isEnumItem(const char* text, int32_t& value, uint32_t& status) const {
  for (unsigned i = 0; i < count_; ++i) {
    if (cmp_nocase(map_[i].text, text) == 0) {
      value = map_[i].value;
      status = map_[i].status;
      return true;
    }
  }
  return false;
}

// A value of the range (extended) or of an item (any, or selectable ones).
bool smdb_enum::isValue(int32_t v, bool anyStatus) const {
  if (extended_ && minimum_ <= v && v <= maximum_) return true;
  for (unsigned i = 0; i < count_; ++i)
    if (map_[i].value == v && (anyStatus || map_[i].status == 0)) return true;
  return false;
}

void smdb_enum::construct_value(void* v) { value_of(v) = 0; }
void smdb_enum::copy_constructor(void* v, const void* src) { value_of(v) = value_of(src); }
void smdb_enum::setMinimum(void* v) { value_of(v) = minimum_; }
bool smdb_enum::isExtended(const smdb_table&, unsigned int) { return extended_; }

std::string smdb_enum::toString(const void* v, const char*) const {
  const char* name;
  uint32_t status;
  if (isEnumItem(value_of(v), name, status)) return name;
  return std::to_string(value_of(v));
}

bool smdb_enum::fromString(void* v, const std::string& text) {
  if (extended_) {
    uint32_t number;
    if (parse_u32(text, number)) {
      if (int32_t(number) < minimum_ || int32_t(number) > maximum_) return false;
      value_of(v) = int32_t(number);
      return true;
    }
  }
  if (text.find(escapestr_for_extended) != std::string::npos) return false;
  int32_t value;
  uint32_t status;
  if (!isEnumItem(text.c_str(), value, status) || status != 0) return false;
  value_of(v) = value;
  return true;
}

const smdb_bytes smdb_enum::toBytes(const void* v) const { return smdb_bytes::number(value_of(v)); }

bool smdb_enum::fromBytes(void* v, const smdb_bytes& b) {
  int32_t value;
  if (!b.convert(value) || !isValue(value, extended_)) return false;
  value_of(v) = value;
  return true;
}

const smdb_bytes smdb_enum::toCDB(const void* v, const smdb_iterator&) const { return toBytes(v); }

bool smdb_enum::fromCDB(void* v, const smdb_bytes& b, const smdb_iterator&) { return b.convert(value_of(v)); }

bool smdb_enum::fromSignal(void* v, const smdb_bytes& b, const smdb_iterator&) { return b.convert(value_of(v)); }

void smdb_enum::copy(const void* src, void* dst) { value_of(dst) = value_of(src); }
bool smdb_enum::less(const void* a, const void* b) const { return value_of(a) < value_of(b); }
bool smdb_enum::equal(const void* a, const void* b) const { return value_of(a) == value_of(b); }

bool smdb_enum::haveChoices(const std::string&, std::vector<std::string>& choices, std::vector<std::string>& helps,
                            const smdb_iterator*, const unsigned int&, token::action) const {
  choices.clear();
  helps.clear();
  for (unsigned i = extended_ ? 1 : 0; i < count_; ++i) {
    if (map_[i].status != 0) continue;
    choices.emplace_back(map_[i].text);
    helps.emplace_back(help(map_[i]));
  }
  if (extended_ && !helps.empty()) {
    std::string& last = helps.back();
    if (!last.empty()) last += "\n";
    last += std::string("or ") + map_[0].text;
  }
  return true;
}

void smdb_enum::htmlControl(unsigned int fx, const smdb_iterator* it, std::ostringstream& os, const char* name,
                            const char* value, const char* style) {
  CAIRN_ASSERT(it != nullptr);
  std::string current;
  if (value) {
    int32_t scratch = 0;
    current = fromString(&scratch, value) ? toString(&scratch, nullptr) : value;
  }
  std::vector<std::string> choices, helps, values;
  haveChoices("", choices, helps, it, fx, token::completion);
  if (extended_) {
    // The free entry is named by the range item, "<integer MIN..MAX>".
    const bool isChoice = value && HtmlForm::findInVector(choices, current.c_str()) >= 0;
    HtmlForm::MakeExtendedDropDown(os, name, choices, helps, values, map_[0].text, isChoice, width(),
                                   HtmlForm::orDefault(current), style);
  } else {
    HtmlForm::MakeFieldDropDown(os, it->table(), fx, name, choices, helps, values, current, style);
  }
}

}  // namespace cairn
