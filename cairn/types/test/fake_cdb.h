// The broker's configuration database as the named-index types meet it, in
// test code: the rows of each table per vSwitch/vRouter context, in key
// order. As in the broker, a create first resolves the names of the row's
// named-index keys from their indexes and, when one does not resolve,
// assigns the indexes of all its named-index fields (released again when
// the row cannot be stored); a remove releases them; reads resolve the
// named keys first.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cairn/cdb/smdb_cdb_table.h"
#include "cairn/util/refp.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"

namespace cairn::test {

class fake_cdb {
 public:
  // Serves every table without a factory of its own through the default
  // factory while it exists, and empties index2name_map.
  fake_cdb();
  ~fake_cdb();
  fake_cdb(const fake_cdb&) = delete;
  fake_cdb& operator=(const fake_cdb&) = delete;

  // Kept as the broker's store keeps a table's rows; the rows are this
  // object's.
  using Rows = smdb_cdb_table::row_set;

  // The rows of `table` in `context` (the word masked to the table's level).
  Rows& rows(const smdb_table& table, uint32_t context);

 private:
  std::map<std::pair<const smdb_table*, uint32_t>, Rows> rows_;
  smdb_iterator* (*savedFactory_)(cairn_env*, smdb_table&);
};

class fake_cdb_iterator : public smdb_iterator {
 public:
  fake_cdb_iterator(smdb_table& table, cairn_env* env, fake_cdb& store) : smdb_iterator(table, env), store_(store) {}

 protected:
  cairn_err get_imp() override;
  cairn_err next_imp() override;
  cairn_err nextseq_imp() override;
  cairn_err create_imp() override;
  cairn_err remove_imp() override;

 private:
  fake_cdb::Rows& rows();
  // The named-index fields of the row: each key's name from its index
  // (false at the first that fails), every field's index assigned (false
  // at the first that fails, which becomes the invalid field), every
  // field's index of `row` released.
  bool lookupNames();
  bool assignIndexes();
  void unassignIndexes(const smdb_row& stored);
  cairn_err show(fake_cdb::Rows::iterator at);

  fake_cdb& store_;
};

// A row operation of the tests: its environment and its iterator, which
// holds the row, the result and the message.
struct row_op {
  refp<cairn_env> env;
  refp<smdb_iterator> it;
  smdb_iterator* operator->() const { return it.get(); }
};

// Creates a row of `table` in the vSwitch/vRouter context `context` from
// the texts of its fields (empty: absent); 35 with the field when a text
// does not parse. `given` names fields whose named index carries an index,
// as a restored row's does.
row_op create_row(smdb_table& table, uint32_t context, const std::vector<std::string>& fields,
                  const std::map<unsigned, uint32_t>& given = {});
// Removes the row whose keys the texts give.
row_op remove_row(smdb_table& table, uint32_t context, const std::vector<std::string>& keys);
// An iterator of `table` in `context` whose key fields hold the texts.
row_op keyed_row(smdb_table& table, uint32_t context, const std::vector<std::string>& keys);

// A vSwitch/vRouter context of the system's own.
refp<cairn_env> context_env(uint32_t subRealm);

}  // namespace cairn::test
