// Rows kept in memory behind the iterator: the tests' stand-in for the
// broker and the configuration database. A table attached to a store makes
// its iterators (smdb_table::makeIterator) over it; the store counts the
// hook calls, so that tests see which hooks an operation reached.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"

namespace cairn::test {

class memory_store {
 public:
  // Serves the iterators of `table` (through the default factory) until
  // the store is gone.
  explicit memory_store(smdb_table& table);
  ~memory_store();
  memory_store(const memory_store&) = delete;
  memory_store& operator=(const memory_store&) = delete;

  // The store of `table`, or null.
  static memory_store* of(const smdb_table& table);

  // A row given as the texts of its fields (empty: absent), stored as it is
  // once `adjust` (when given) has set what no text gives.
  void put(const std::vector<std::string>& fields, const std::function<void(smdb_row&)>& adjust = nullptr);
  size_t size() const { return rows_.size(); }
  // The stored row with the keys of `key`, or null.
  smdb_row* find(const smdb_row& key) const;

  smdb_table& table;
  std::map<std::string, int> calls;  // hook name -> calls
  // What every hook answers instead when set (0: serve).
  cairn_err failWith = 0;
  // What one hook ("modify_imp" ...) answers instead (0 or absent: serve);
  // an answer 35 names the field `invalidField`.
  std::map<std::string, cairn_err> failures;
  unsigned invalidField = 0;
  // What a hook answers on its call number `call` (from 1) instead of
  // serving, when set and not 0; asked before the failures above.
  std::function<cairn_err(const std::string& hook, int call)> answer;
  // The context word of the environment and the keys the row held (names
  // and values, as getSimpleQueryString writes them) of the iterator whose
  // hook was called last.
  uint32_t lastContext = 0;
  std::string lastKeys;
  // The confirmation a hook ("modify_imp" ...) asks before it serves: the
  // hook answers 1 (confirmation needed) until the request comes back with
  // the question answered.
  std::map<std::string, std::string> confirmations;
  // What the owner puts into the row of a create it serves, before it is
  // stored (an action's answer fields).
  std::function<void(smdb_row&)> onCreate;
  // The message of every successful create, modify and remove.
  std::string warning;
  // The message a hook that refuses (`answer` or a failure above) answers
  // with.
  std::string refusal;
  // Each successful create, modify and remove: the hook and the fields the
  // row held ("modify_imp name=a mtu=9000").
  std::vector<std::string> writes;
  // The writes of every store in their order, each line behind its table's
  // name ("vCfg modify_imp ...").
  static std::vector<std::string> journal;

 private:
  friend class memory_iterator;
  std::vector<std::unique_ptr<smdb_row>> rows_;  // in key order
};

class memory_iterator : public smdb_iterator {
 public:
  memory_iterator(smdb_table& table, cairn_env* env, memory_store& store);

 protected:
  cairn_err get_imp() override;
  cairn_err next_imp() override;
  cairn_err nextseq_imp() override;
  cairn_err create_imp() override;
  cairn_err modify_imp() override;
  cairn_err remove_imp() override;

 private:
  // The first stored row after the row's keys (all of them present), or
  // the first row.
  cairn_err stepFrom(const char* hook);
  // The hook's call counted; what it is to answer instead of serving (0:
  // serve).
  cairn_err called(const char* hook);
  // A refusal `code` with the store's refusal text, when it has one.
  cairn_err refused(cairn_err code);
  // A served write: its message and its line in the store's writes.
  void written(const char* hook);
  memory_store& store_;
};

}  // namespace cairn::test
