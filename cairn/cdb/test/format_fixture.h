// What the file format's tests share: rows of the tests' tables from texts,
// whole file images encoded from them, a consumer that decodes images back
// into row texts, and the golden files.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cairn/cdb/cdb_buffer.h"
#include "cairn/cdb/smdb_cdb_rdump.h"
#include "cairn/cdb/text_consumer.h"
#include "value_fixture.h"

namespace cairn {
class smdb_row;
class smdb_table;
}  // namespace cairn

namespace cairn::test {

std::string hexOf(const Bytes& bytes);

// The software version the tests' dumps carry.
inline constexpr const char* kVersion = "1.0";

// One row set of a table: the rows as field texts ("" absent).
struct RowSet {
  smdb_table* table;
  uint32_t key = 0;
  uint32_t nextId = 0;
  std::vector<std::vector<std::string>> rows;
  bool upgradePending = false;
};

// Runs `body` in a process of a fresh module (the rows live on its heap).
void in_module(const std::function<void()>& body);

// A row of `table` from its field texts; a text that does not parse fails
// the test.
smdb_row* rowOf(smdb_table& table, const std::vector<std::string>& fields);

// The whole file of the sets: header records, a table record per set,
// trailer.
Bytes encode(const std::vector<RowSet>& sets);
// The bytes of the table record of one set alone.
Bytes encodeRecord(const RowSet& set);
// The file of `records` with its trailer.
Bytes withTrailer(const Bytes& records);
// The image in a buffer (position 0).
void load(cdb_buffer& buffer, const Bytes& bytes);
// Frees the buffer's pages (the module heap would keep them otherwise).
void release(cdb_buffer& buffer);

// The golden files under test/golden, each file's bytes as hex text (64
// digits a line), so that a change of one shows in a diff.
std::string goldenPath(const std::string& name);
Bytes readGolden(const std::string& name);
void writeGolden(const std::string& name, const Bytes& file);
std::vector<std::string> goldenNames();

}  // namespace cairn::test
