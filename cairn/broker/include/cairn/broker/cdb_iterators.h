// The classes of persistent tables and of the configuration commands, as the
// schema units of the broker's tables name them in every build.
//
// In the broker they hold and serve the stored rows. In a management
// application (the build of cairn_broker_mgmtapp) they hold nothing: the
// row operations of a persistent table are forwarded to the broker through
// a request iterator, and the operations that only the broker performs
// refuse with 36 "command failed" and the event 0x38000C.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"

namespace cairn {

class sig_iterator;
class smdb_cdb;
class smdb_table;

// The rows of one persistent table: an ordered row set per masked
// vSwitch/vRouter word, and the next test-and-increment identifier per word.
class smdb_cdb_table {
 public:
  struct row_less {
    bool operator()(const smdb_row* a, const smdb_row* b) const { return *a < *b; }
  };
  using row_set = std::set<smdb_row*, row_less>;

  // The row store of `table` in `store` (the application build keeps no
  // store and joins none).
  smdb_cdb_table(smdb_table& table, smdb_cdb* store);
  // Deletes the rows and the counters.
  ~smdb_cdb_table();
  smdb_cdb_table(const smdb_cdb_table&) = delete;
  smdb_cdb_table& operator=(const smdb_cdb_table&) = delete;

  smdb_table& getTable() const { return table_; }

 private:
  std::map<uint32_t, row_set> rowSets_;
  std::map<uint32_t, uint32_t*> counters_;
  smdb_table& table_;
  smdb_cdb* store_ = nullptr;
};

// The row operations of a persistent table.
class smdb_cdb_iterator : public smdb_iterator {
 public:
  smdb_cdb_iterator(smdb_table& table, cairn_env* env, smdb_cdb_table* rows);

  cairn_err get_imp() override;
  cairn_err next_imp() override;
  cairn_err nextseq_imp() override;
  cairn_err create_imp() override;
  cairn_err modify_imp() override;
  cairn_err remove_imp() override;
  cairn_err notify_imp(op_t op) override;
  void copyKeyFields(const smdb_row& other) override;
  virtual cairn_err upgrade_imp(op_t op, uint32_t version);
  virtual cairn_err downgrade_imp(op_t op, uint32_t version);

  // Steps through the rows and modifies each again: the last result of the
  // walk (37 after the last row).
  cairn_err replay();

 protected:
  smdb_cdb_table* rows_;

 private:
  cairn_err forward(cairn_err (sig_iterator::*op)());
};

// The broker's iterator of the persistent tables of owners.
class sigcdb_iterator : public smdb_cdb_iterator {
 public:
  using smdb_cdb_iterator::smdb_cdb_iterator;
  cairn_err notify_imp(op_t op) override;
  bool extern_imp(bool& flag) override;
  cairn_err upgrade_imp(op_t op, uint32_t version) override;
  cairn_err downgrade_imp(op_t op, uint32_t version) override;
};

// The configuration commands: save to flash, remove from flash, the
// journal's switch and its state.
class cdb_save_cmd_iterator : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  cairn_err create_imp() override;
};

class cdb_remove_cmd_iterator : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  cairn_err create_imp() override;
};

class cdbjournal_iterator : public smdb_cdb_iterator {
 public:
  using smdb_cdb_iterator::smdb_cdb_iterator;
  cairn_err notify_imp(op_t op) override;
};

class cdbjournal_dyn_iterator : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  cairn_err get_imp() override;
};

}  // namespace cairn
