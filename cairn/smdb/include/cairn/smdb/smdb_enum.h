// smdb_enum: the value type of enumerated fields.
//
// A value is a signed 32-bit number; operators see and type item names.
// The items come from a static table: each item's text is its name, a NUL,
// then its help text; status 0 marks an item that may be typed and is
// offered as a choice, other items only print. An extended enumeration
// (first item "<integer MIN..MAX>", value 0x80000000) also takes any number
// of that range, for fields that hold a number or a named value.
#pragma once

#include <cstdint>

#include "cairn/smdb/cairntype.h"

namespace cairn {

struct enum_strings_map {
  const char* text;  // name, NUL, help text
  uint32_t status;   // 0: selectable
  int32_t value;
};

class smdb_enum : public smdb_type {
 public:
  // Registers the type under `name` with `choices` (the item names joined
  // by "|") as its label.
  smdb_enum(const enum_strings_map* map, unsigned count, const char* choices, const char* name);

  // The name and status of the first item of `value`; false when none.
  bool isEnumItem(int32_t value, const char*& name, uint32_t& status) const;
  // The value and status of the first item named `text` ignoring case;
  // false when none.
  bool isEnumItem(const char* text, int32_t& value, uint32_t& status) const;

  void construct_value(void* v) override;
  void copy_constructor(void* v, const void* src) override;
  void destroy_value(void*) override {}
  bool zeroInitial() const override { return true; }
  void setMinimum(void* v) override;
  bool isExtended(const smdb_table& table, unsigned int fx) override;
  // The first item's name (any status), else the number in decimal.
  std::string toString(const void* v, const char* fmt) const override;
  // Extended: a number of the range (a number outside it is refused
  // without looking at names). Else the name of a selectable item.
  bool fromString(void* v, const std::string& text) override;
  // The four big-endian bytes of the value.
  const smdb_bytes toBytes(const void* v) const override;
  // Exactly four bytes holding a number of the range or an item's value
  // (extended), or a selectable item's value.
  bool fromBytes(void* v, const smdb_bytes& b) override;
  const smdb_bytes toCDB(const void* v, const smdb_iterator& it) const override;
  // Any four bytes (saved and transmitted values are not checked).
  bool fromCDB(void* v, const smdb_bytes& b, const smdb_iterator& it) override;
  bool fromSignal(void* v, const smdb_bytes& b, const smdb_iterator& it) override;
  void copy(const void* src, void* dst) override;
  bool less(const void* a, const void* b) const override;
  bool equal(const void* a, const void* b) const override;
  bool diff(const void*, const void*, double&) const override { return false; }
  bool multiply(const void*, float, double&) const override { return false; }
  // Every selectable item's name and help (the range item excepted); the
  // last help of an extended enumeration ends with a line "or <range>".
  bool haveChoices(const std::string& prefix, std::vector<std::string>& choices, std::vector<std::string>& helps,
                   const smdb_iterator* it, const unsigned int& fx, token::action action) const override;
  // The web control: an extended enumeration's drop-down of the items with
  // a text box for a number of its range; otherwise the drop-down of the
  // field's closed list (HtmlForm::MakeFieldDropDown). `it` is required.
  void htmlControl(unsigned int fx, const smdb_iterator* it, std::ostringstream& os, const char* name,
                   const char* value, const char* style) override;

  // The prefix of the range item of an extended enumeration.
  static const char* const escapestr_for_extended;

  int32_t minimum() const { return minimum_; }
  int32_t maximum() const { return maximum_; }
  bool extended() const { return extended_; }

 private:
  static const char* help(const enum_strings_map& item);
  bool isValue(int32_t v, bool anyStatus) const;

  const enum_strings_map* map_;
  uint32_t count_;
  int32_t minimum_;
  int32_t maximum_;
  bool extended_ = false;
};

}  // namespace cairn
