/*
 * Turns the bytes of a stored file into text lines that a test can compare. decode() copies the
 * bytes into a buffer, checks the MD5 and lets the reader drive a TextConsumer: newTable() selects
 * the table and allocates its one reused row, setField() and keepField() fill that row, and
 * create() prints it.
 */
#include "cairn/cdb/text_consumer.h"

#include "cairn/cdb/cdb_buffer.h"
#include "cairn/smdb/smdb_bytes.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn::test {

std::string rowText(const smdb_row& row) {
  std::string text;
  const smdb_table& table = row.table();
  for (unsigned fx = 0; fx < table.nFields() + table.nDeprecatedFields(); ++fx) {
    if (fx) text += " ";
    text += row.haveField(fx) ? row.toString(fx) : "~";
  }
  return text;
}

TextConsumer::~TextConsumer() { delete row_; }

void TextConsumer::newTable(const std::string& name, uint32_t key, uint32_t nextId, uint32_t version) {
  delete row_;
  row_ = nullptr;
  table_ = smdb_table::lookupTableByName(name.c_str());
  // A table without a number map is treated like an unknown one: row_ stays null and its rows are
  // skipped, yet its header line is still recorded.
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
  // map[0] is the highest number the map covers and 255 marks a number without a field: with the
  // map {3, 0, 255, 1}, number 3 gives field 1 and number 2 gives -1.
  if (number == 0 || number > map[0] || map[number] == 255) return -1;
  return map[number];
}

bool TextConsumer::setField(unsigned number, const unsigned char* data, uint32_t length) {
  if (number == refuse) return false;
  const int fx = field(number);
  // An unknown number counts as taken; false comes only from `refuse` or a failed fromCDB().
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

Decoded decode(const std::vector<unsigned char>& file) {
  Decoded out;
  cdb_buffer buffer;
  if (buffer.setSize(0) && buffer.put(file.data(), uint32_t(file.size())) && buffer.seek(0)) {
    out.checksum = buffer.checkMD5();
    if (out.checksum) {
      TextConsumer consumer;
      smdb_cdb_rdump reader;
      out.read = reader.restore(buffer, consumer);
      out.error = reader.error();
      out.lines = consumer.lines;
    }
  }
  // The module heap keeps the buffer's pages otherwise.
  buffer.setSize(0);
  buffer.removePages(0);
  return out;
}

}  // namespace cairn::test
