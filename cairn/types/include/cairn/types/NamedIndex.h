// Named indexes: a field value that carries a row's name and the 32-bit
// index the management broker gave that name.
//
// Tables whose rows are identified by name (vSwitches, vRouters, service
// groups, LAGs ...) have a named-index key; a field of another table that
// refers to such a row holds a named index too, with the index of the row
// it names. Operators type and read the name; owners and the data path use
// the index.
//
// The type class is built twice, from two units, into two libraries:
//   cairn_types_broker  (NamedIndex.cpp) resolves names against the
//                       broker's own tables and assigns the indexes,
//                       recording them in index2name_map;
//   cairn_types_mgmtapp (mgmtAppTypes.cpp) resolves names by row requests
//                       to the broker, offers choices and web controls, and
//                       never assigns.
// A load module links exactly one of them. What both builds share (the
// operations both give alike, the context helpers) is defined once, in
// named_index_shared.cpp. The value class is the database core's
// (cairn/smdb/named_index_value.h), whose environment selects a vRouter by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "ose/bytes.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/named_index_value.h"
#include "cairn/smdb/smdb_list.h"

namespace cairn {

class cairn_env;
class smdb_iterator;
class smdb_row;
class smdb_table;

// The named-index type: label and name "NamedIndex" for every kind, so that
// the broker recognises a named-index field by its base type's name, and
// any two named-index type objects count as the same type.
class smdb_type_NamedIndex_class : public smdb_type, public named_index_ops {
 public:
  // A kind of named index: `kind` tells the kind apart ("padded..." and
  // "...NamedIndexOrNone" kinds behave differently in the management
  // applications); `baseTable` names the table whose rows the values name
  // (null: the table of the iterator the value is handled through, whose
  // key the value is); indexes are given in [minIndex, maxIndex].
  smdb_type_NamedIndex_class(const char* kind, const char* baseTable, uint32_t minIndex, uint32_t maxIndex);

  // --- The value-type interface (slots 0 to 22)
  void construct_value(void* v) override;
  void copy_constructor(void* v, const void* src) override;
  void destroy_value(void* v) override;
  void setMinimum(void* v) override;
  bool isExtended(const smdb_table& table, unsigned int fx) override;
  // The name; "" for the empty value.
  std::string toString(const void* v, const char* fmt) const override;
  std::string toHtmlString(const void* v, const char* fmt) const override;
  // At most 64 characters (a longer text is logged and refused), each a
  // letter, a digit or one of - _ . @ / :; the value then has the name and
  // no index. The management applications also refuse "..".
  bool fromString(void* v, const std::string& text) override;
  const smdb_bytes toBytes(const void* v) const override;
  bool fromBytes(void* v, const smdb_bytes& b) override;
  const smdb_bytes toCDB(const void* v, const smdb_iterator& it) const override;
  bool fromCDB(void* v, const smdb_bytes& b, const smdb_iterator& it) override;
  const smdb_bytes toSignal(const void* v, const smdb_iterator& it) const override;
  bool fromSignal(void* v, const smdb_bytes& b, const smdb_iterator& it) override;
  void copy(const void* src, void* dst) override;
  bool less(const void* a, const void* b) const override;
  bool equal(const void* a, const void* b) const override;
  bool diff(const void* a, const void* b, double& out) const override;
  bool multiply(const void* a, float factor, double& out) const override;
  bool haveChoices(const std::string& prefix, std::vector<std::string>& choices, std::vector<std::string>& helps,
                   const smdb_iterator* it, const unsigned int& fx, token::action action) const override;
  void htmlControl(unsigned int fx, const smdb_iterator* it, std::ostringstream& os, const char* name,
                   const char* value, const char* style) override;

  // --- Resolution (slots 23 to 27). `v` is the storage of a field of the
  // row that `it` works on: resolving fills it in place.

  // Fills in an unknown index from the name; true when the index is known
  // afterwards (or was).
  virtual bool lookupIndex(const void* v, const smdb_iterator& it) const;
  // Finds the value's name among the rows of `table`, read in `env`; the
  // value takes the row's index.
  virtual bool lookupIndex(const NamedIndex& v, const smdb_iterator& it, cairn_env& env, smdb_table* table) const;
  // Gives the value its index as a row of `it` is created (the broker);
  // false with `it`'s message text set when that is impossible.
  bool assignIndex(const void* v, const smdb_iterator& it) const override;
  // Releases the value's index as its row is removed (the broker).
  bool unassignIndex(const void* v, const smdb_iterator& it) const override;
  // Fills in the name from a known index through index2name_map.
  bool lookupName(const void* v, const smdb_iterator& it) const override;

  // --- Helpers of both builds

  // A condition on a field of the base table, as query text
  // (smdb_iterator::addQuery), such as "rsa" or "a|b".
  struct query_term {
    unsigned fx;
    const char* text;
  };
  // The choices of a kind that offers the names of its base table's rows,
  // for completion or help (action 1 or 2) of a field of `it`'s row: `first`
  // when not null, then field 0 of every row of the base table that follows
  // the key `prefix` in key order and meets all of `terms`, each with an
  // empty help. The rows are read by requests (sigIterator) in a new
  // environment of the system's own, in the base table's context for `it`
  // (setUpCorrectEnv). A prefix that key field 0 refuses (the empty one of
  // a required key) starts at the first row. False with both lists empty
  // when choices are not asked, the base table is not registered or the
  // context cannot be set up; else true when a choice is offered.
  bool baseRowChoices(const std::string& prefix, std::vector<std::string>& choices, std::vector<std::string>& helps,
                      const smdb_iterator* it, token::action action, const char* first,
                      std::initializer_list<query_term> terms) const;

  // The base table: the iterator's own table when the kind names none,
  // else the named table (looked up once it is registered); null when it
  // is not registered.
  smdb_table* getTable(const smdb_iterator& it) const;
  // Gives `env` the vSwitch/vRouter context in which `table` is read: the
  // word of `it`'s environment masked to the table's level, a vRouter
  // context checked first. False without an environment for a table that
  // is not system-wide, or for a vRouter context that names no vRouter.
  bool setUpCorrectEnv(cairn_env& env, const smdb_iterator& it, smdb_table* table) const;
  // Checks a vSwitch/vRouter word for a vRouter-level table and stores its
  // low 16 bits in `env`: the system context and vSwitches 1 to 250 pass;
  // otherwise the vRouter (2 to 254) must belong to some vSwitch, whose
  // number is not written (env keeps the word as given).
  bool setSubscriberId(cairn_env& env, unsigned int word) const;
  // Bind subscriber_tablep to "subscriberConfig" and realm_tablep to
  // "realmConfig" once they are registered; true once bound.
  static bool setSubscriberTablePtr();
  static bool setRealmTablePtr();
  // The text syntax of both builds; `noDoubleDot` refuses "..".
  static bool parseName(NamedIndex& v, const std::string& text, bool noDoubleDot);
  // The environment in which the index2name_map entries of `base` are read:
  // `system` (the system context) for vRouters, whose indexes are unique
  // over the appliance, else `corrected`, the base table's context.
  static cairn_env& mapContext(cairn_env& corrected, cairn_env& system, const smdb_table& base);
  // Reads the index2name_map entry (table id of `base`, `index`) through
  // `reader`, an iterator of that table that the call releases; its name
  // into `name`.
  static bool readMapEntry(smdb_iterator* reader, const smdb_table& base, uint32_t index, std::string& name);
  // The name of the value's index in `base`'s entries of index2name_map
  // (`corrected`: the base table's context), given to the value.
  static bool nameFromMap(NamedIndex& v, cairn_env& corrected, const smdb_table& base);
  // The value takes `name` and then `index`; false when the name cannot be
  // stored.
  static bool rename(NamedIndex& v, const std::string& name, uint32_t index);
  // The index of a row's field 0, a named index (a row of a base table);
  // unknown when the field is absent or no named index.
  static uint32_t rowIndex(const smdb_row& row);

  // The value of `v`'s storage. The row operations hand a field's storage
  // as const, and resolving it fills it in place.
  static NamedIndex& valueOf(const void* v) { return *static_cast<NamedIndex*>(const_cast<void*>(v)); }
  static const NamedIndex& constValueOf(const void* v) { return *static_cast<const NamedIndex*>(v); }

  const char* const kindName;
  const char* const baseTableName;
  const uint32_t minIndex;
  const uint32_t maxIndex;

  // The empty value.
  static const NamedIndex minimum;
  static smdb_table* subscriber_tablep;
  static smdb_table* realm_tablep;

 private:
  // The base table once it was found by name.
  mutable smdb_table* cachedBaseTable_ = nullptr;
};

// Field `fx` of `row` as an unsigned 32-bit number (an "unsigned32" field);
// 0xFFFFFFFF when it is absent.
uint32_t fieldNumber(const smdb_row& row, unsigned fx);

// The start of a value type's choice list: both lists emptied; true when
// `action` asks for choices (completion or help) of a field of `it`'s row.
bool choicesAsked(std::vector<std::string>& choices, std::vector<std::string>& helps, const smdb_iterator* it,
                  token::action action);

// The vSwitch that has a vRouter whose index2name_map entry is `vRouter`:
// the lowest-indexed vSwitch with a vRouter of that entry's name, into
// `vSwitch`. False when the tables are not registered or none has it.
bool getSubIdFromRealm(unsigned char& vSwitch, unsigned char vRouter);

// Whether the view `t` is built, directly or through other views, on the
// table named `name`: 1 when it is, 0 when not or `t` is no view, -1 for a
// view without its description (the management applications' build).
int isViewDerrivedFromTable(smdb_table& t, const char* name);

// An iterator that sends each row operation on `table` in `env` as a
// management request, whatever factory the table names: the load module's
// default factory (in a management application the broker client). Null
// when the module has none.
smdb_iterator* sigIterator(smdb_table& table, cairn_env* env);

// The named indexes that are value types of their own, by the names that
// schema documents give their fields' types: "sharedVRouters"
// (sharedVRouters.h), "rsaCert" and "dsaCert" (tesseraCert.h), "shcHttp"
// (shcHttp.h). Null for any other name. Both builds carry them alike.
smdb_type* namedIndexValueType(const std::string& name);

// --- What each build defines for the code both share

// An iterator that reads `table` in `env` as this build reads the tables
// that values name: in the broker through the table's own factory (its
// store), in a management application through the broker client.
smdb_iterator* namedIndexReader(smdb_table& table, cairn_env* env);

}  // namespace cairn
