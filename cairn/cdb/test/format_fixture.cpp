#include "format_fixture.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cdb/smdb_cdb_dump.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"
#include "smdb/smdb_bytes.h"
#include "smdb/smdb_iterator.h"
#include "smdb/smdb_row.h"
#include "smdb/smdb_table.h"

namespace cairn::test {

Bytes hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

std::string hexOf(const Bytes& bytes) {
  std::string out;
  char two[4];
  for (unsigned char b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

void in_module(const std::function<void()>& body) { EXPECT_EQ(loadmod::test::in_module(body), 0); }

smdb_row* rowOf(smdb_table& table, const std::vector<std::string>& fields) {
  smdb_row* row = smdb_row::newInstance(table);
  for (unsigned fx = 0; fx < fields.size(); ++fx) {
    if (!fields[fx].empty()) {
      EXPECT_TRUE(row->fromString(fx, fields[fx])) << fields[fx];
    }
  }
  return row;
}

std::string rowText(const smdb_row& row) {
  std::string text;
  const smdb_table& table = row.table();
  for (unsigned fx = 0; fx < table.nFields() + table.nDeprecatedFields(); ++fx) {
    if (fx) text += " ";
    text += row.haveField(fx) ? row.toString(fx) : "~";
  }
  return text;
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

void release(cdb_buffer& buffer) {
  buffer.setSize(0);
  buffer.removePages(0);
}

void load(cdb_buffer& buffer, const Bytes& bytes) {
  ASSERT_TRUE(buffer.setSize(0));
  ASSERT_TRUE(buffer.put(bytes.data(), uint32_t(bytes.size())));
  ASSERT_TRUE(buffer.seek(0));
}

TextConsumer::~TextConsumer() { delete row_; }

void TextConsumer::newTable(const std::string& name, uint32_t key, uint32_t nextId, uint32_t version) {
  delete row_;
  row_ = nullptr;
  table_ = smdb_table::lookupTableByName(name.c_str());
  if (table_ && !table_->props->persistentIds) table_ = nullptr;
  if (table_) row_ = smdb_row::newInstance(*table_);
  lines.push_back(name + " " + std::to_string(key) + " " + std::to_string(nextId) + " " + std::to_string(version));
}

void TextConsumer::clearRow() {
  if (row_) row_->clearAllFields();
}

int TextConsumer::field(unsigned number) const {
  if (!table_) return -1;
  const uint8_t* map = table_->props->persistentIds;
  if (number == 0 || number > map[0] || map[number] == 255) return -1;
  return map[number];
}

bool TextConsumer::setField(unsigned number, const unsigned char* data, uint32_t length) {
  if (number == refuse) return false;
  const int fx = field(number);
  if (fx < 0) return true;
  smdb_iterator context(*table_, nullptr);
  return row_->fromCDB(unsigned(fx), smdb_bytes(data, int(length), false), context);
}

void TextConsumer::keepField(unsigned number) {
  const int fx = field(number);
  if (fx >= 0) row_->markField(unsigned(fx));
}

void TextConsumer::create() {
  if (row_) lines.push_back("  " + rowText(*row_));
}

Decoded decode(const Bytes& file) {
  Decoded out;
  cdb_buffer buffer;
  load(buffer, file);
  out.checksum = buffer.checkMD5();
  if (out.checksum) {
    TextConsumer consumer;
    smdb_cdb_rdump reader;
    out.read = reader.restore(buffer, consumer);
    out.error = reader.error();
    out.lines = consumer.lines;
  }
  release(buffer);
  return out;
}

std::string goldenPath(const std::string& name) { return std::string(CDB_GOLDEN_DIR) + "/" + name + ".cdb"; }

Bytes readGolden(const std::string& name) {
  std::ifstream in(goldenPath(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << goldenPath(name);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> goldenNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(CDB_GOLDEN_DIR)) {
    if (entry.path().extension() == ".cdb") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace cairn::test
