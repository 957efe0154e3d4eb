// Named indexes in the management broker: names resolved against the
// broker's own tables, indexes assigned and released as rows with named
// keys are created and removed, and recorded in index2name_map.

#include <string>

#include "cairn/util/refp.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/NamedIndex.h"
#include "cairn/types/authprofile.h"
#include "cairn/types/index2name_map.h"
#include "cairn/types/index2name_map_store.h"
#include "cairn/smdb/type_objects.h"

namespace cairn {

namespace {

smdb_type_NamedIndex_class NamedIndex_object("genericBrokerInstance", nullptr, 0, 0xFFFFFFFE);

// The message that goes back with the request. The row operations hand
// their iterator as const; its message text is what they report.
void setMessage(const smdb_iterator& it, const std::string& text) {
  const_cast<smdb_iterator&>(it).setMessageText(text);
}

// An iterator on `table` in `env` that lists the rows whose field 0 is
// `name` (every row for the empty value); null when the name is no query
// of that field. The query's exact key lets a walk read the row directly.
refp<smdb_iterator> rows_named(smdb_table& table, cairn_env& env, const NamedIndex& name) {
  refp<smdb_iterator> rows = table.makeIterator(&env);
  if (rows && !name.empty() && !rows->addQuery(0, name.name())) return nullptr;
  return rows;
}

// An iterator of index2name_map in `env` that keeps its changes out of the
// journal when the row operation of `it` does.
index2name_map_base_iterator* map_iterator(cairn_env* env, const smdb_iterator& it) {
  auto* map = static_cast<index2name_map_base_iterator*>(index2name_map_base_iterator::makeIterator(env));
  const auto* stored = dynamic_cast<const smdb_cdb_iterator*>(&it);
  if (map && stored) map->options = stored->options;
  return map;
}

std::string decimal(uint32_t n) { return std::to_string(n); }
std::string signed_decimal(uint32_t n) { return std::to_string(int32_t(n)); }

}  // namespace

smdb_type& smdb_type_NamedIndex_instance = NamedIndex_object;

smdb_iterator* namedIndexReader(smdb_table& table, cairn_env* env) { return table.makeIterator(env); }

smdb_iterator* index2name_map_makeIterator(cairn_env* env) { return index2name_map_base_iterator::makeIterator(env); }

// --- Slots of the broker's build

bool smdb_type_NamedIndex_class::isExtended(const smdb_table&, unsigned int) { return true; }

bool smdb_type_NamedIndex_class::fromString(void* v, const std::string& text) {
  return parseName(valueOf(v), text, false);
}

const smdb_bytes smdb_type_NamedIndex_class::toBytes(const void* v) const { return constValueOf(v).nameBytes(); }

bool smdb_type_NamedIndex_class::fromBytes(void* v, const smdb_bytes& b) {
  return fromString(v, std::string(reinterpret_cast<const char*>(b.data), b.length));
}

const smdb_bytes smdb_type_NamedIndex_class::toCDB(const void* v, const smdb_iterator& it) const {
  lookupIndex(v, it);
  return constValueOf(v).getBytes();
}

bool smdb_type_NamedIndex_class::fromCDB(void* v, const smdb_bytes& b, const smdb_iterator&) {
  return valueOf(v).setValue(b);
}

const smdb_bytes smdb_type_NamedIndex_class::toSignal(const void* v, const smdb_iterator& it) const {
  return toCDB(v, it);
}

bool smdb_type_NamedIndex_class::fromSignal(void* v, const smdb_bytes& b, const smdb_iterator& it) {
  NamedIndex& value = valueOf(v);
  if (!value.setValue(b)) return false;
  if (value.empty()) return true;
  if (!value.hasIndex()) {
    // A name that no row has yet keeps its unknown index.
    lookupIndex(v, it);
    return true;
  }
  return value.nameLength() > 0 || lookupName(v, it);
}

bool smdb_type_NamedIndex_class::haveChoices(const std::string&, std::vector<std::string>& choices,
                                             std::vector<std::string>& helps, const smdb_iterator*, const unsigned int&,
                                             token::action) const {
  choices.clear();
  helps.clear();
  return false;
}

void smdb_type_NamedIndex_class::htmlControl(unsigned int, const smdb_iterator*, std::ostringstream&, const char*,
                                             const char*, const char*) {}

// --- Resolution

namespace {

// The checks that precede every use of a value's base table: a name, a
// registered base table, and its context in `env`. `contextFailure` is the
// message of a missing context (null: none). Null, with the message set,
// when one of them fails.
smdb_table* base_in_context(const smdb_type_NamedIndex_class& type, const NamedIndex& value, const smdb_iterator& it,
                            cairn_env& env, const char* contextFailure) {
  if (value.empty()) {
    setMessage(it, "Name in NamedIndex cannot be NULL");
    return nullptr;
  }
  smdb_table* base = type.getTable(it);
  if (!base) {
    setMessage(it, "NamedIndex base table is NULL");
    return nullptr;
  }
  if (!type.setUpCorrectEnv(env, it, base)) {
    if (contextFailure) setMessage(it, contextFailure);
    return nullptr;
  }
  return base;
}

constexpr const char* kNoContext = "Missing or invalid vSwitch/vRouter context";

}  // namespace

bool smdb_type_NamedIndex_class::lookupIndex(const void* v, const smdb_iterator& it) const {
  NamedIndex& value = valueOf(v);
  if (value.hasIndex()) return true;
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
  smdb_table* base = base_in_context(*this, value, it, *env, nullptr);
  return base && lookupIndex(value, it, *env, base);
}

namespace {

// Whether the rows of `table` keep the indexes of their names, so that a
// name's row gives its index.
bool keeps_indexes(const smdb_table& table) {
  return table.props->persistentIds || (table.props->props & TABLE_AUTOMATIC);
}

// The row of `table` in `env` whose field 0 is `name`, not empty: read by
// its key where that field is the whole key (one lookup, where a walk that
// finds no row takes two), else the first row of a walk. Null when no row
// has the name.
refp<smdb_iterator> row_named(smdb_table& table, cairn_env& env, const NamedIndex& name) {
  if (table.nKeys() != 1) {
    refp<smdb_iterator> rows = rows_named(table, env, name);
    return rows && rows->next() ? rows : nullptr;
  }
  refp<smdb_iterator> row = table.makeIterator(&env);
  return row && row->row().fromString(0, name.name()) && row->get() ? row : nullptr;
}

}  // namespace

bool smdb_type_NamedIndex_class::lookupIndex(const NamedIndex& v, const smdb_iterator&, cairn_env& env,
                                             smdb_table* table) const {
  if (!keeps_indexes(*table)) return false;
  refp<smdb_iterator> row = row_named(*table, env, v);
  if (!row) return false;
  const_cast<NamedIndex&>(v).setIndex(rowIndex(row->row()));
  return true;
}

namespace {

// Assignment of one value's index, in the context of its base table.
class index_assignment {
 public:
  index_assignment(const smdb_type_NamedIndex_class& type, NamedIndex& value, const smdb_iterator& it, smdb_table& base,
                   cairn_env& env)
      : type_(type), value_(value), it_(it), base_(base), system_(new cairn_env(false, CAIRN_APP_INTERNAL)) {
    map_ = map_iterator(&smdb_type_NamedIndex_class::mapContext(env, *system_, base), it);
    rows_ = rows_named(base, env, value);
  }

  // A name without index: the index of the row that has the name, or the
  // lowest free one of the type's range, recorded in the map. `rowsRead`:
  // the rows were already read for the name and none has it.
  bool assignNew(bool rowsRead) {
    if (!rowsRead && rows_->next()) {
      value_.setIndex(smdb_type_NamedIndex_class::rowIndex(rows_->row()));
      return true;
    }
    uint32_t index = 0;
    if (!map_->lowestFreeIndex(base_.id(), type_.minIndex, type_.maxIndex, index)) {
      setMessage(it_, "Maximum number of entries (" + decimal(type_.maxIndex - type_.minIndex + 1) + ") reached");
      return false;
    }
    if (!record(index)) {
      setMessage(it_, "Failed assigning index " + decimal(index) + " to " + value_.name() + " with error " +
                          map_->getErrorText(false));
      return false;
    }
    value_.setIndex(index);
    return true;
  }

  // A name with the index it had (a restored row): checked against the
  // row that has the name, or against the map, and recorded.
  bool assignGiven() {
    const uint32_t index = value_.index();
    if (index > type_.maxIndex) {
      setMessage(it_, "Index specified for NamedIndex is above the expected range: " + decimal(index) + " > " +
                          decimal(type_.maxIndex));
      return false;
    }
    if (rows_->next()) {
      const uint32_t assigned = smdb_type_NamedIndex_class::rowIndex(rows_->row());
      if (assigned == index) return true;
      setMessage(it_, "Index specified for NamedIndex doesn't match what is already assigned " +
                          std::string(value_.name()) + ": " + decimal(index) + " != " + decimal(assigned));
      return false;
    }
    setIndex2NameKeys(*map_, base_.id(), index);
    if (!map_->get()) {
      if (record(index)) return true;
      setMessage(it_, "Failed assigning specified index " + signed_decimal(index) + " to " + value_.name() +
                          " with error " + map_->getErrorText(false));
      return false;
    }
    const std::string holder = map_->row().toString(I2N_NAME);
    if (holder == value_.name()) return true;
    setMessage(it_, "Index " + signed_decimal(index) + " specified for name " + value_.name() +
                        " is already assigned to " + holder);
    return false;
  }

  bool ready() const { return map_ && rows_; }

 private:
  // Creates the entry (base table, index, the value's name).
  bool record(uint32_t index) {
    setIndex2NameKeys(*map_, base_.id(), index);
    return map_->row().fromString(I2N_NAME, value_.name()) && map_->create();
  }

  const smdb_type_NamedIndex_class& type_;
  NamedIndex& value_;
  const smdb_iterator& it_;
  smdb_table& base_;
  refp<cairn_env> system_;
  refp<index2name_map_base_iterator> map_;
  refp<smdb_iterator> rows_;
};

}  // namespace

bool smdb_type_NamedIndex_class::assignIndex(const void* v, const smdb_iterator& it) const {
  NamedIndex& value = valueOf(v);
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
  smdb_table* base = base_in_context(*this, value, it, *env, kNoContext);
  if (!base) return false;
  if (!value.hasIndex() && lookupIndex(value, it, *env, base)) return true;
  // A foreign key names a row of another table: that table gives indexes.
  if (baseTableName) return true;
  if (value.nameLength() == 0) {
    setMessage(it, "keys of type NamedIndex cannot be set to \"\"");
    return false;
  }
  index_assignment assignment(*this, value, it, *base, *env);
  if (!assignment.ready()) return false;
  return value.hasIndex() ? assignment.assignGiven() : assignment.assignNew(keeps_indexes(*base));
}

bool smdb_type_NamedIndex_class::unassignIndex(const void* v, const smdb_iterator& it) const {
  NamedIndex& value = valueOf(v);
  if (baseTableName || !value.hasIndex()) return true;
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
  smdb_table* base = base_in_context(*this, value, it, *env, kNoContext);
  if (!base) return false;
  refp<cairn_env> system = new cairn_env(false, CAIRN_APP_INTERNAL);
  refp<smdb_iterator> map = map_iterator(&mapContext(*env, *system, *base), it);
  if (!map) return false;
  setIndex2NameKeys(*map, base->id(), value.index());
  // An index that names another row (a create that failed on it) is not
  // this value's to release.
  if (map->get() && map->row().toString(I2N_NAME) != value.name()) return true;
  if (!map->remove()) {
    setMessage(it, "Failed unassigning index " + decimal(value.index()) + "  for name " + value.name());
    return false;
  }
  value.setIndex(NamedIndex::kNoIndex);
  return true;
}

bool smdb_type_NamedIndex_class::lookupName(const void* v, const smdb_iterator& it) const {
  NamedIndex& value = valueOf(v);
  if (!value.hasIndex()) return false;
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
  smdb_table* base = getTable(it);
  if (!base) {
    setMessage(it, "NamedIndex base table is NULL");
    return false;
  }
  if (!setUpCorrectEnv(*env, it, base)) return false;
  return nameFromMap(value, *env, *base);
}

// --- The authorization-profile type reads the profiles where the broker
// keeps them: through the profile table's own iterator.

smdb_iterator* authprofile_iterator(smdb_table& profiles) { return profiles.makeIterator(nullptr); }

}  // namespace cairn
