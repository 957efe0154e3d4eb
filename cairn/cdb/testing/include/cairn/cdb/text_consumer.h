// A consumer of the reader for tests and the fuzzer: the rows of the tests'
// tables as text.
#pragma once

#include <string>
#include <vector>

#include "cairn/cdb/smdb_cdb_rdump.h"

namespace cairn {
class smdb_row;
class smdb_table;
}  // namespace cairn

namespace cairn::test {

// The fields of a row as text, "~" for an absent one, joined by blanks.
std::string rowText(const smdb_row& row);

// Decodes into "<table> <key> <nextId> <version>" lines and row lines
// ("  " then the row's text), mapping CDB field numbers through each
// table's persistence map; unknown tables' rows are dropped, numbers mapped
// to 255 or beyond the map ignored.
class TextConsumer : public cdb_consumer {
 public:
  ~TextConsumer() override;
  void newTable(const std::string& name, uint32_t key, uint32_t nextId, uint32_t version) override;
  void clearRow() override;
  bool setField(unsigned number, const unsigned char* data, uint32_t length) override;
  void keepField(unsigned number) override;
  void create() override;

  std::vector<std::string> lines;
  // Refuse the values of this field number (0: none).
  unsigned refuse = 0;

 private:
  int field(unsigned number) const;
  smdb_table* table_ = nullptr;
  smdb_row* row_ = nullptr;
};

// What reading a whole file image gives: whether its checksum holds, whether
// its records were read, the reader's error, and the TextConsumer's lines.
// Run in a process of a module (the buffer lives on its heap).
struct Decoded {
  bool checksum = false;
  bool read = false;
  int error = 0;
  std::vector<std::string> lines;
};
Decoded decode(const std::vector<unsigned char>& file);

}  // namespace cairn::test
