// Table schema records and the table descriptor.
//
// Every management table is declared by static schema data that the schema
// generator writes: one table_properties record and one field_properties
// descriptor per field (keys first, then values, then deprecated fields).
// smdb_table is the run-time descriptor built from a record: it adds the
// byte offset of each field inside a row, the row size, the table's field
// masks, debug switches and a change counter, and answers the per-field
// questions of the rest of the framework.
//
// Tables are static objects, constructed (and registered, cairn/smdb/registry.h)
// by static initialisation; the start-up module table_init then lays out the
// rows of every registered table once. Records are read-only afterwards but
// for the table id (written at registration, and in the broker once more as
// it numbers its tables at start); the debug options and the change counter
// change under the framework's global mutex.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/smdb/fieldset.h"

namespace cairn {

class cairn_env;
class smdb_iterator;
class smdb_table;
class smdb_type;
struct view_props;

// How a field's value is written in a signal, as its table laid it out
// from the type's signal form and size: the big-endian image of its 4 or 8
// bytes, a text with one zero behind it, or whatever the type answers.
enum class smdb_field_form : uint8_t { asked, number4, number8, text };

// A range record: the bounds (compared as signed 32-bit numbers) and the
// kind that chooses the value type: 0 `signed` when the minimum is negative,
// else `unsigned`; 1 `TestAndIncr`; 2 `HexUInt`.
struct field_range {
  int32_t minimum;
  int32_t maximum;
  uint32_t kind;
};

// The type member of a field: a value type, or for a range field (flag
// FIELD_RANGE) its range record.
union field_type_ref {
  constexpr field_type_ref(const smdb_type* t) : type(t) {}     // NOLINT: records name types directly
  constexpr field_type_ref(const field_range* r) : range(r) {}  // NOLINT
  const smdb_type* type;
  const field_range* range;
};

// Field flags.
inline constexpr uint32_t FIELD_CREATABLE = 1u << 31;
inline constexpr uint32_t FIELD_MODIFIABLE = 1u << 30;
inline constexpr uint32_t FIELD_PERSISTENT = 1u << 29;
inline constexpr uint32_t FIELD_DEPRECATED = 1u << 28;
inline constexpr uint32_t FIELD_REQUIRED = 1u << 27;
inline constexpr uint32_t FIELD_CHARTABLE = 1u << 26;
inline constexpr unsigned FIELD_LIST_SHIFT = 24;  // 2 bits: 0 scalar, 1 list, 2 ordered list, 3 inline enumeration
inline constexpr uint32_t FIELD_RANGE = 1u << 23;
inline constexpr unsigned FIELD_DEFAULT_DEP_SHIFT = 8;  // 8 bits: 0 none, else 1 + the selecting field

struct field_properties {
  uint32_t flags;
  const char* name;         // CLI keyword, query name
  const char* header;       // column heading; null: the display name
  const char* description;  // help text
  field_type_ref type;
  const char* const* defaults;  // null, or null-terminated default texts
  const char* displayName;      // null: the name
};

// A type-based view: a value of the trigger field and the table that
// describes the rest of such a row.
struct tbview {
  const char* name;
  smdb_table* table;
};

// Table property word.
inline constexpr uint32_t TABLE_CREATABLE = 1u << 31;
inline constexpr uint32_t TABLE_MODIFIABLE = 1u << 30;
inline constexpr uint32_t TABLE_DEPRECATED = 1u << 29;
inline constexpr uint32_t TABLE_RESETABLE = 1u << 28;
inline constexpr uint32_t TABLE_INITABLE = 1u << 27;
inline constexpr uint32_t TABLE_COUNTER_CLEARING = 1u << 26;
inline constexpr uint32_t TABLE_AUTOMATIC = 1u << 25;
inline constexpr unsigned TABLE_KIND_SHIFT = 23;       // 2 bits: 0 table, 1 action, 2 view
inline constexpr unsigned TABLE_LEVEL_SHIFT = 21;      // 2 bits: Virtualization::Level
inline constexpr uint32_t TABLE_BIT19 = 1u << 19;      // set in every generated record
inline constexpr unsigned TABLE_CLI_LEVEL_SHIFT = 16;  // 3 bits
inline constexpr unsigned TABLE_VERSION_SHIFT = 10;    // 6 bits
inline constexpr uint32_t TABLE_TRIGGER_MASK = 0xFF;

// Table option word.
inline constexpr uint32_t TABLE_OWNER_REQUIRED = 1u << 31;
inline constexpr uint32_t TABLE_CONFIRM_PASSWORD = 1u << 30;

enum table_kind : uint32_t { KIND_TABLE = 0, KIND_ACTION = 1, KIND_VIEW = 2 };

struct table_counts {
  uint8_t Keys;
  uint8_t Values;
  uint8_t Deprecated;
  uint8_t Messages;  // entries of the message list, entry 0 included
};

struct table_properties {
  table_counts num;
  uint32_t props;    // property word
  uint32_t options;  // option word
  uint32_t id;       // 16 significant bits; 0 until registration assigns one
  const char* name;  // the registry key
  const char* description;
  const field_properties* fields;
  smdb_iterator* (*makeIterator)(cairn_env*);  // null: the default factory
  const uint8_t* persistentIds;                // null: not stored; else count, then the field of each id
  const char* const* messages;                 // null, or null-terminated; number n selects entry n - 1
  const tbview* tbviews;                       // null, or null-terminated
  const void* extension;                       // a view's description, or a stored table built from metadata
  const char* displayName;                     // null: the name
};

struct Virtualization {
  enum Level : uint32_t { system = 0, vSwitch = 1, vRouter = 2, any = 3 };
  Level level;
  // "system", "vSwitch", "vRouter" or "Any/All".
  const char* text() const;
};

class smdb_table {
 public:
  // Builds the descriptor of `record` and registers it. Offsets are set by
  // init_offsets.
  explicit smdb_table(table_properties& record);
  smdb_table(const smdb_table&) = delete;
  smdb_table& operator=(const smdb_table&) = delete;

  // Lays out a row: each field, deprecated ones included, at the running
  // offset rounded up to its type's alignment (the first at 0); the row
  // size is the end of the last field. Keeps each field's type, which rows
  // ask for every value they hold.
  void init_offsets();
  // Lays out the rows of every registered table: a process that makes rows
  // does it once all tables exist, before its first row.
  static void init_all_offsets();

  // --- The table
  const char* getName() const { return props->name; }
  const char* getDisplayName() const { return props->displayName ? props->displayName : props->name; }
  unsigned nKeys() const { return props->num.Keys; }
  unsigned nValues() const { return props->num.Values; }
  unsigned nDeprecatedFields() const { return props->num.Deprecated; }
  unsigned nFields() const { return nKeys() + nValues(); }  // keys and values
  unsigned nMessages() const { return props->num.Messages; }
  uint32_t id() const { return props->id; }
  // The id the table travels under in management signals: the broker's id
  // for it once a management application has learnt that (brokerId), else
  // the table's own.
  uint32_t signalId() const { return brokerId ? brokerId : id(); }
  uint32_t version() const { return (props->props >> TABLE_VERSION_SHIFT) & 0x3F; }
  table_kind kind() const { return table_kind((props->props >> TABLE_KIND_SHIFT) & 3); }
  bool isAction() const { return kind() == KIND_ACTION; }
  bool isView() const { return kind() == KIND_VIEW; }
  // The record of a view (null for any other table).
  const view_props* viewProps() const;
  Virtualization::Level level() const { return Virtualization::Level((props->props >> TABLE_LEVEL_SHIFT) & 3); }
  // "View", "Action", "Persistent Table", "Automatic Table" or "Dynamic
  // Table".
  const char* kindText() const;

  // --- One field (a field beyond the table's fields and deprecated fields
  // is a fatal assertion)
  const field_properties& field(unsigned fx) const { return props->fields[checked(fx)]; }
  const char* getFieldName(unsigned fx) const { return field(fx).name; }
  const char* getFieldDisplayName(unsigned fx) const;
  const char* getFieldHeader(unsigned fx) const;
  const char* getFieldDescription(unsigned fx) const { return field(fx).description; }
  bool fieldIsKey(unsigned fx) const { return fx < nKeys(); }
  bool fieldIsRequired(unsigned fx) const { return (field(fx).flags & FIELD_REQUIRED) != 0; }
  bool fieldIsRange(unsigned fx) const { return (field(fx).flags & FIELD_RANGE) != 0; }
  // The range record of a range field (else a fatal assertion).
  const field_range& fieldRange(unsigned fx) const;
  // The value type; for a range field the type its range kind chooses.
  smdb_type* getBaseType(unsigned fx) const;
  // The list type for a list or ordered list, else the base type.
  smdb_type* getFieldType(unsigned fx) const {
    smdb_type* kept = types_[checked(fx)];
    return kept ? kept : typeOf(fx);
  }
  // 1 list, 2 ordered list, else 0 (an inline enumeration is no list).
  unsigned fieldIsList(unsigned fx) const;
  // Neither creatable nor modifiable.
  bool isReadOnly(unsigned fx) const;
  const char* const* getDefaults(unsigned fx) const { return field(fx).defaults; }
  // "<minimum>..<maximum>" printed by the field type; range fields only.
  std::string rangeText(unsigned fx) const;
  // The table clears its counters per session and the field is a counter.
  bool fieldIsManglable(unsigned fx) const;
  // The web form control of field fx under the form name `name`, showing
  // `value` (null: none), with `style`: a drop-down of every value for a
  // range field of at most 16 values; the list control over the base type
  // for a list field; else the base type's control (which need `it`).
  void htmlControl(unsigned fx, const smdb_iterator* it, std::ostringstream& os, const char* name, const char* value,
                   const char* style) const;
  // The byte offset of the field's value inside a row.
  uint16_t offset(unsigned fx) const { return offsets_[checked(fx)]; }
  // Each field's signal form once the row is laid out (asked before); a
  // list field's is asked.
  const smdb_field_form* fieldForms() const { return fieldForms_.get(); }

  // --- Type-based views
  // The table has a type-based-view list and fx is its trigger field; for
  // a view, also a view field that is such a field of its base.
  bool isTvField(unsigned fx) const;
  // The table listed for the trigger value; else the first entry's when
  // it is "(default)"; null without a list.
  smdb_table* getTvView(const char* value) const;
  // Narrows a modify of the rows of `it`'s query to the types whose view
  // has every field the row sets from the trigger field on: each other
  // type's rows are left out by a query on the trigger field. True without
  // a list; false, adding nothing, when `it` is of another table.
  bool addTvModifyQuery(smdb_iterator& it) const;

  // --- Iterators
  // An iterator of the table for `env` through the record's factory, or
  // the load module's default factory; null when it cannot be made.
  smdb_iterator* makeIterator(cairn_env* env);
  // The default factory of the load module (the broker client in a
  // management application, the store's iterators in the broker); null
  // when the module has none.
  static smdb_iterator* (*defaultMakeIterator)(cairn_env* env, smdb_table& table);

  // --- Registry lookups: null when the name is not registered.
  static smdb_table* lookupTableByName(const char* name);
  static smdb_table* lookupTableByDisplayName(const char* name);

  // The vSwitch/vRouter word (vSwitch in bits 15..8, vRouter in 7..0)
  // masked to a virtualization level.
  static uint32_t getMaskedSubRealm(Virtualization::Level level, uint32_t id);

  table_properties* const props;
  uint16_t debugOptions = 0;  // bit 0 trace row operations, bit 1 trace their hooks
  uint16_t rowSize = 0;
  uint32_t changeCounter = 0;  // every create, modify and remove through an iterator
  // In a management application, whose tables are numbered in its own
  // registration order: the broker's id for the table, 0 while unknown.
  uint32_t brokerId = 0;
  const smdb_field_spec masks;  // key, value, required and all-field masks, the field count

 private:
  // Rows walk their fields through the arrays below.
  friend class smdb_row;

  // zeroRuns_ from the laid-out fields.
  void lay_out_zero_runs();
  unsigned checked(unsigned fx) const {
    CAIRN_ASSERT(fx < nFields() + nDeprecatedFields());
    return fx;
  }
  smdb_type* typeOf(unsigned fx) const;

  std::unique_ptr<uint16_t[]> offsets_;
  // Each field's type once the row is laid out (null before), and the
  // fields whose values a row constructs and destroys one by one: those
  // of types whose initial value is not zero bytes, and lists.
  std::unique_ptr<smdb_type*[]> types_;
  std::unique_ptr<smdb_field_form[]> fieldForms_;
  smdb_field_set constructed_;
  // The stretches of the row between constructed fields, as (offset,
  // bytes): a row made as new again zeroes each at once.
  std::vector<std::pair<uint16_t, uint16_t>> zeroRuns_;
  bool laidOut_ = false;
};

}  // namespace cairn
