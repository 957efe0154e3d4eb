/*
 * Turns rows given as field texts into dump images, and moves such images between buffers, byte
 * vectors and hex text files. encode and encodeRecord both pass their sets through writeSet, which
 * builds the rows, hands them to the dump and deletes them again. contents then copies the buffer
 * out, which has to happen before release empties it. Failed steps are reported as test failures,
 * and the helpers that return a value still return one.
 */
#include "format_fixture.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cairn/cdb/smdb_cdb_dump.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"
#include "cairn/smdb/smdb_bytes.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn::test {

std::string hexOf(const Bytes& bytes) {
  std::string out;
  char two[4];
  for (unsigned char b : bytes) {
    // Two digits with a leading zero for every byte, so 0x0A gives "0A" and the text is always
    // twice as long as the bytes.
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

void in_module(const std::function<void()>& body) { EXPECT_EQ(loadmod::test::in_module(body), 0); }

// The caller owns the row and deletes it. The list may be shorter than the table's fields: {"1",
// "", "7"} sets fields 0 and 2 and leaves the others as newInstance made them.
smdb_row* rowOf(smdb_table& table, const std::vector<std::string>& fields) {
  smdb_row* row = smdb_row::newInstance(table);
  for (unsigned fx = 0; fx < fields.size(); ++fx) {
    if (!fields[fx].empty()) {
      EXPECT_TRUE(row->fromString(fx, fields[fx])) << fields[fx];
    }
  }
  return row;
}

namespace {

template <class Sink>
void writeSet(smdb_cdb_dump<Sink>& dump, const RowSet& set) {
  std::vector<smdb_row*> rows;
  for (const auto& fields : set.rows) rows.push_back(rowOf(*set.table, fields));
  smdb_iterator context(*set.table, nullptr);
  EXPECT_TRUE(dump.writeTable(*set.table, set.key, set.nextId, set.upgradePending, context, rows));
  for (smdb_row* row : rows) delete row;
}

Bytes contents(cdb_buffer& buffer) {
  Bytes bytes(buffer.getSize());
  // get reads from the current position, so it is moved back to the start first.
  EXPECT_TRUE(buffer.seek(0));
  EXPECT_TRUE(buffer.get(bytes.data(), uint32_t(bytes.size())));
  return bytes;
}

}  // namespace

Bytes encode(const std::vector<RowSet>& sets) {
  cdb_buffer buffer;
  smdb_cdb_dump<cdb_buffer> dump(buffer);
  dump.writeHeader(kVersion);
  for (const RowSet& set : sets) writeSet(dump, set);
  EXPECT_TRUE(buffer.writeMD5());
  Bytes bytes = contents(buffer);
  release(buffer);
  return bytes;
}

Bytes encodeRecord(const RowSet& set) {
  cdb_buffer buffer;
  smdb_cdb_dump<cdb_buffer> dump(buffer);
  writeSet(dump, set);
  Bytes bytes = contents(buffer);
  // The counting pass agrees with the writer byte for byte.
  cdb_size_counter counter;
  smdb_cdb_dump<cdb_size_counter> count(counter);
  writeSet(count, set);
  EXPECT_EQ(counter.getSize(), bytes.size());
  release(buffer);
  return bytes;
}

Bytes withTrailer(const Bytes& records) {
  cdb_buffer buffer;
  load(buffer, records);
  EXPECT_TRUE(buffer.writeMD5());
  Bytes bytes = contents(buffer);
  release(buffer);
  return bytes;
}

void release(cdb_buffer& buffer) {
  buffer.setSize(0);
  buffer.removePages(0);
}

void load(cdb_buffer& buffer, const Bytes& bytes) {
  // A failed ASSERT returns from load alone, and the caller runs on. It needs a function returning
  // void, which is why the helpers with a result use EXPECT.
  ASSERT_TRUE(buffer.setSize(0));
  ASSERT_TRUE(buffer.put(bytes.data(), uint32_t(bytes.size())));
  ASSERT_TRUE(buffer.seek(0));
}

std::string goldenPath(const std::string& name) { return std::string(CDB_GOLDEN_DIR) + "/" + name + ".hex"; }

Bytes readGolden(const std::string& name) {
  std::ifstream in(goldenPath(name));
  EXPECT_TRUE(in.good()) << goldenPath(name);
  return hex(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

void writeGolden(const std::string& name, const Bytes& file) {
  const std::string digits = hexOf(file);
  std::ofstream out(goldenPath(name));
  // substr clips the last line: 70 digits give one line of 64 and one of 6.
  for (size_t at = 0; at < digits.size(); at += 64) out << digits.substr(at, 64) << '\n';
}

std::vector<std::string> goldenNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(CDB_GOLDEN_DIR)) {
    // The stem leaves out ".hex", which goldenPath adds again.
    if (entry.path().extension() == ".hex") names.push_back(entry.path().stem().string());
  }
  // A directory is listed in no fixed order. Sorting gives each name the same index in every run,
  // which the seeded choice of files in the mutation tests relies on.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace cairn::test
