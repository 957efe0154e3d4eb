// The tests' configuration database of the broker.
#include "fake_cdb.h"

#include <cstring>

#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/NamedIndex.h"
#include "cairn/types/index2name_map_store.h"

namespace cairn::test {

namespace {

fake_cdb* current = nullptr;

// The broker's index2name_map, emptied.
void clear_index2name_map() {
  for (const auto& [key, rows] : index2name_map_cdb_table.rowSets()) index2name_map_cdb_table.eraseAll(key);
}

smdb_iterator* make_fake_iterator(cairn_env* env, smdb_table& table) {
  return new fake_cdb_iterator(table, env, *current);
}

// The named-index type of field fx, or null.
const smdb_type_NamedIndex_class* named_index(const smdb_table& table, unsigned fx) {
  if (std::strcmp(table.getBaseType(fx)->name(), "NamedIndex") != 0) return nullptr;
  return dynamic_cast<const smdb_type_NamedIndex_class*>(table.getBaseType(fx));
}

}  // namespace

fake_cdb::fake_cdb() : savedFactory_(smdb_table::defaultMakeIterator) {
  current = this;
  smdb_table::defaultMakeIterator = make_fake_iterator;
  clear_index2name_map();
}

fake_cdb::~fake_cdb() {
  // Each row leaves its set before it goes, as the tables' own do: a step of
  // the set's iterator may compare the row it stands on.
  for (auto& [table, rows] : rows_)
    while (!rows.empty()) {
      smdb_row* row = *rows.begin();
      rows.erase(rows.begin());
      delete row;
    }
  smdb_table::defaultMakeIterator = savedFactory_;
  current = nullptr;
  clear_index2name_map();
}

fake_cdb::Rows& fake_cdb::rows(const smdb_table& table, uint32_t context) {
  return rows_[{&table, smdb_table::getMaskedSubRealm(table.level(), context)}];
}

fake_cdb::Rows& fake_cdb_iterator::rows() { return store_.rows(table(), env() ? env()->subRealm : 0); }

bool fake_cdb_iterator::lookupNames() {
  for (unsigned fx = 0; fx < nKeys(); ++fx) {
    const smdb_type_NamedIndex_class* type = named_index(table(), fx);
    if (type && row().haveField(fx) && !type->lookupName(row().value(fx), *this)) return false;
  }
  return true;
}

bool fake_cdb_iterator::assignIndexes() {
  for (unsigned fx = 0; fx < table().nFields(); ++fx) {
    const smdb_type_NamedIndex_class* type = named_index(table(), fx);
    if (type && row().haveField(fx) && !type->assignIndex(row().value(fx), *this)) {
      setInvalidField(fx);
      return false;
    }
  }
  return true;
}

void fake_cdb_iterator::unassignIndexes(const smdb_row& stored) {
  for (unsigned fx = 0; fx < table().nFields(); ++fx)
    if (const smdb_type_NamedIndex_class* type = named_index(table(), fx)) type->unassignIndex(stored.value(fx), *this);
}

cairn_err fake_cdb_iterator::show(fake_cdb::Rows::iterator at) {
  if (at == rows().end()) return CAIRN_NO_ENTRY;
  row() = **at;
  return CAIRN_SUCCESS;
}

cairn_err fake_cdb_iterator::get_imp() {
  lookupNames();
  return show(rows().find(&row()));
}

cairn_err fake_cdb_iterator::next_imp() {
  lookupNames();
  return show(row().haveAllKeys() ? rows().upper_bound(&row()) : rows().begin());
}

cairn_err fake_cdb_iterator::nextseq_imp() { return next_imp(); }

cairn_err fake_cdb_iterator::create_imp() {
  const bool assigned = !lookupNames();
  if (assigned && !assignIndexes()) {
    unassignIndexes(row());
    return CAIRN_INVALID_FIELD;
  }
  smdb_row* copy = smdb_row::newInstance(row());
  if (!rows().insert(copy).second) {
    delete copy;
    if (assigned) unassignIndexes(row());
    return CAIRN_DUPLICATE_ENTRY;
  }
  return CAIRN_SUCCESS;
}

cairn_err fake_cdb_iterator::remove_imp() {
  lookupNames();
  auto at = rows().find(&row());
  if (at == rows().end()) return CAIRN_NO_ENTRY;
  unassignIndexes(**at);
  std::unique_ptr<smdb_row> gone(*at);
  rows().erase(at);
  return CAIRN_SUCCESS;
}

row_op keyed_row(smdb_table& table, uint32_t context, const std::vector<std::string>& keys) {
  row_op op{context_env(context), nullptr};
  op.it = table.makeIterator(op.env.get());
  for (unsigned fx = 0; fx < keys.size(); ++fx) {
    if (!keys[fx].empty() && !op->row().fromString(fx, keys[fx])) {
      op->setInvalidField(fx);
      break;
    }
  }
  return op;
}

row_op create_row(smdb_table& table, uint32_t context, const std::vector<std::string>& fields,
                  const std::map<unsigned, uint32_t>& given) {
  row_op op = keyed_row(table, context, fields);
  if (op->result() != CAIRN_SUCCESS) return op;
  for (const auto& [fx, index] : given) smdb_type_NamedIndex_class::valueOf(op->row().value(fx)).setIndex(index);
  op->create();
  return op;
}

row_op remove_row(smdb_table& table, uint32_t context, const std::vector<std::string>& keys) {
  row_op op = keyed_row(table, context, keys);
  if (op->result() == CAIRN_SUCCESS) op->remove();
  return op;
}

refp<cairn_env> context_env(uint32_t subRealm) {
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
  env->subRealm = subRealm;
  return env;
}

}  // namespace cairn::test
