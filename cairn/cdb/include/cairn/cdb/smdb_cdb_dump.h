// smdb_cdb_dump: the writer of the configuration database's file.
//
// It writes the header records (the format version and the software
// version) and one table record per stored row set into a sink: the
// store's cdb_buffer for a dump, or a cdb_size_counter that only adds up
// the bytes, to learn the exact size of the next dump. Both passes make the
// same decisions over the same rows. The trailer is the buffer's
// (cdb_buffer::writeMD5).
//
// A row is coded against the previous row of its record: a field whose code
// stays costs nothing in the row's code bytes, an equal value no value
// bytes, so a row that repeats the previous one but for a small key costs
// two bytes. The writer yields the processor before each table record and
// after every 101st row, so that a large configuration does not hold back
// the processes of its priority.
#pragma once

#include <cstdint>
#include <string>

#include "cairn/smdb/smdb_bytes.h"

namespace cairn {

class smdb_cdb;
class smdb_iterator;
class smdb_row;
class smdb_table;
class smdb_type;

// A sink that counts what it is given.
class cdb_size_counter {
 public:
  bool put(const void*, uint32_t n) {
    size_ += n;
    return true;
  }
  bool put(uint8_t) { return put(nullptr, 1); }
  bool failed() const { return false; }
  uint64_t getSize() const { return size_; }

 private:
  uint64_t size_ = 0;
};

template <class Sink>
class smdb_cdb_dump {
 public:
  explicit smdb_cdb_dump(Sink& out) : out_(out) {}

  // The whole dump of `store`: the header, then one table record per
  // non-empty row set that is to be dumped, table by table in the store's
  // order and key by key in ascending order, with the persistence mutex
  // held. False when the sink failed or a value was too long.
  bool dumpAll(const smdb_cdb& store, const std::string& softwareVersion);

  // The format-version record, then the text record of `softwareVersion`
  // (its first length-modulo-256 bytes).
  void writeHeader(const std::string& softwareVersion);

  // One table record: the rows of `table` stored under the vSwitch/vRouter
  // `key`, in key order, with the table's next test-and-increment `nextId`
  // for the key (0: none). Fields beyond the keys and values are written
  // only when `upgradePending` (the key's rows still await an upgrade, so
  // their deprecated fields must stay). `context` is an iterator of the
  // table in the key's environment, which value types that name other rows
  // consult. Nothing is written for an empty set. False when the sink
  // failed (checked before each row) or a value was longer than the format
  // holds.
  template <class Rows>
  bool writeTable(const smdb_table& table, uint32_t key, uint32_t nextId, bool upgradePending,
                  const smdb_iterator& context, const Rows& rows) {
    if (rows.begin() == rows.end()) return true;
    if (!beginTable(table, key, nextId, upgradePending)) return false;
    bool written = true;
    // Rows are blocks of their own: the one after next is fetched while
    // this one is written.
    auto ahead = rows.begin();
    for (int i = 0; i < kRowsAhead && ahead != rows.end(); ++i) ++ahead;
    for (const smdb_row* row : rows) {
      if (ahead != rows.end()) prefetch(*ahead++);
      if (!(written = writeRow(*row, context))) break;
    }
    return endTable() && written;
  }

 private:
  static constexpr int kRowsAhead = 2;
  // The first cache lines of a row: its presence and most values.
  static void prefetch(const smdb_row* row) {
    const auto* bytes = reinterpret_cast<const char*>(row);
    for (int line = 0; line < 4; ++line) __builtin_prefetch(bytes + 64 * line);
  }

  bool beginTable(const smdb_table& table, uint32_t key, uint32_t nextId, bool upgradePending);
  bool writeRow(const smdb_row& row, const smdb_iterator& context);
  bool endTable();

  // The code that field number i wants in `row`; its value is kept in
  // values_[i].
  uint8_t wantedCode(const smdb_row& row, unsigned i, const smdb_iterator& context);
  void putCode(unsigned number, uint8_t code, bool last);
  bool putValue(unsigned number);
  void put32(uint32_t v);

  Sink& out_;
  const smdb_table* table_ = nullptr;
  const uint8_t* map_ = nullptr;  // the table's persistence map: count, then a field per number
  unsigned count_ = 0;            // CDB field numbers of the table
  unsigned limit_ = 0;            // field indexes at or beyond it are written as absent
  smdb_row* fresh_ = nullptr;     // the previous row of the record's first row
  const smdb_row* previous_ = nullptr;
  unsigned rows_ = 0;
  unsigned lastNumber_ = 0;  // of the code byte emitted before in the row
  // The field and type of each field number written; no type for a number
  // written as absent (unmapped, or a deprecated field).
  struct field {
    unsigned fx = 0;
    uint16_t offset = 0;  // of the value in a row
    const smdb_type* type = nullptr;
  } fields_[256];
  uint8_t codes_[256];
  // The value of each field number in the row being written: the integer
  // (codes 0-9) or the bytes (code 10).
  int32_t integers_[256];
  smdb_bytes forms_[256];
};

extern template class smdb_cdb_dump<cdb_size_counter>;
class cdb_buffer;
extern template class smdb_cdb_dump<cdb_buffer>;

}  // namespace cairn
