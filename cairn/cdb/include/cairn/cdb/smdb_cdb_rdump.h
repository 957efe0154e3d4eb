// smdb_cdb_rdump: the reader of the configuration database's file.
//
// It reads the records of an image whose trailer has been checked and
// removed (cdb_buffer::checkMD5) and hands what it decodes to a consumer:
// the restorer when the broker starts, or a printer. A damaged table record
// is read to its end and only the rows before its first error are created;
// damage that leaves no way to find the next record ends the read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cairn {

class cdb_buffer;

// What the reader hands over. The consumer owns the row that the values go
// into; a field coded "same as the previous row" keeps the value that row
// still holds (for the first row of a record: a fresh row's).
class cdb_consumer {
 public:
  virtual ~cdb_consumer() = default;
  // A table record begins: the table's name, the vSwitch/vRouter key of its
  // rows, the table's next test-and-increment identifier for the key, and
  // the schema version the rows were written under (0 before format 2).
  virtual void newTable(const std::string& name, uint32_t key, uint32_t nextId, uint32_t version) = 0;
  // A row's values begin: the row's fields are no longer set (their values
  // stay).
  virtual void clearRow() = 0;
  // Field `number` (a CDB field number, 1 to 255) of the row holds the
  // value: an integer as its 4-byte big-endian word, a byte string as its
  // bytes. False refuses the value.
  virtual bool setField(unsigned number, const unsigned char* data, uint32_t length) = 0;
  // Field `number` is set and keeps the value it holds.
  virtual void keepField(unsigned number) = 0;
  // Every field of the row has been handed over.
  virtual void create() = 0;
  // The file's format record and its text record (the software version
  // that wrote the file) were met; nothing by default.
  virtual void formatVersion(unsigned /*version*/) {}
  virtual void softwareVersion(const std::string& /*text*/) {}
};

class smdb_cdb_rdump {
 public:
  // The reader's error codes.
  enum error_code : int {
    kNoError = 0,
    kNoFieldCount = 1,     // data ends where a table record's field-slot count is expected
    kTruncatedRecord = 2,  // data ends inside a format-version or text record
    kBadFormat = 3,        // format version above 2
    kBadRecordCode = 4,    // unknown record code
    kNoStep = 5,           // data ends where an extended field-number step is expected
    kNoSmall = 6,          // data ends inside a small-integer value
    kNoInt16 = 7,          // data ends inside a 16-bit value
    kNoInt32 = 8,          // data ends inside a 32-bit value
    kNoLength = 9,         // data ends where a byte-string length is expected
    kNoLongLength = 10,    // data ends inside an extended byte-string length
    kNoLongBytes = 11,     // data ends inside a byte string longer than 256 bytes
    kNoBytes = 12,         // data ends inside a byte string of at most 256 bytes
    kCode11 = 13,          // field code 11 met
    kCode12 = 14,          // field code 12 met
    kNoNameLength = 15,    // data ends where a table name's length is expected
    kNoName = 16,          // data ends inside a table name
    kRefused = 17,         // the consumer refused a field value
    kBadNumber = 18,       // a field number beyond the table record's field-slot count
  };

  // Reads every record of `in` from its position into `consumer`: true when
  // the read reached the end of the data. The last error (also of a table
  // record the read went past) stays in error().
  bool restore(cdb_buffer& in, cdb_consumer& consumer);
  int error() const { return error_; }

 private:
  // False when the read must end.
  bool restoreTableRecord(cdb_buffer& in, cdb_consumer& consumer, int format);
  // The rows of a record with `count` field numbers; false when one failed.
  bool restoreTable(cdb_buffer& in, cdb_consumer& consumer, unsigned count);
  // Reads the value of field `number` coded `code` and hands it over (not
  // for number 0); false on an error of the value.
  bool readValue(cdb_buffer& in, cdb_consumer& consumer, unsigned number, uint8_t code);
  bool fail(int error) {
    error_ = error;
    return false;
  }

  int error_ = kNoError;
  std::vector<unsigned char> bytes_;  // the value of a byte string
};

}  // namespace cairn
