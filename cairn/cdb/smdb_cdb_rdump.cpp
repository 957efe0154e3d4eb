// The reader of the configuration database's file.

#include "cairn/cdb/smdb_cdb_rdump.h"

#include <algorithm>
#include <vector>

#include "cairn/cdb/cdb_buffer.h"
#include "cairn/cdb/cdb_format.h"
#include "cairn/cdb/cdb_messages.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace cairn {

namespace {

constexpr unsigned kRowsPerYield = 100;
constexpr uint32_t kShortBytes = 256;  // longer strings that end early are error 11, others 12

// Sets the process's priority to the value it already has, so the priority doesn't change. It's
// called after each table record and after every hundredth created row.
void yield() { ose::set_pri(ose::get_pri(ose::current_process())); }

bool atEnd(const cdb_buffer& in) { return in.getPos() >= in.getSize(); }

// On failure v keeps its value, so a caller can preset a default and ignore the result, as
// restoreTableRecord does for key and nextId.
bool get32(cdb_buffer& in, uint32_t& v) {
  unsigned char word[4];
  if (!in.get(word, 4)) return false;
  v = ose::get32(word, 0);
  return true;
}

}  // namespace

// The image may end only between records: the end is tested before a record code is read, and a
// record cut short later is an error or a logged table failure. format stays 0 until a version
// record comes, so tables ahead of one are read without the version words.
bool smdb_cdb_rdump::restore(cdb_buffer& in, cdb_consumer& consumer) {
  int format = 0;
  for (;;) {
    uint8_t code;
    if (atEnd(in)) return true;
    in.get(code);
    switch (code) {
      case cdbfmt::kFormatVersion: {
        uint8_t version;
        if (!in.get(version)) return fail(kTruncatedRecord);
        consumer.formatVersion(version);
        // Only a newer format is refused. The consumer has been told the version by then, even
        // when the read fails here.
        if (version > cdbfmt::kFormat) {
          cdb_log(CDB_BADVSN, "version " + std::to_string(version));
          return fail(kBadFormat);
        }
        format = version;
        break;
      }
      case cdbfmt::kText: {
        uint8_t length;
        // 255 is the most that the one-byte length can ask for, so the read can't overrun the
        // array.
        unsigned char text[255];
        if (!in.get(length) || !in.get(text, length)) return fail(kTruncatedRecord);
        consumer.softwareVersion(std::string(reinterpret_cast<const char*>(text), length));
        break;
      }
      case cdbfmt::kTableRecord:
        if (!restoreTableRecord(in, consumer, format)) return false;
        yield();
        break;
      default: return fail(kBadRecordCode);
    }
  }
}

bool smdb_cdb_rdump::restoreTableRecord(cdb_buffer& in, cdb_consumer& consumer, int format) {
  uint8_t count, nameLength;
  char name[255];
  if (!in.get(count)) return fail(kNoFieldCount);
  if (!in.get(nameLength)) return fail(kNoNameLength);
  if (!in.get(name, nameLength)) return fail(kNoName);
  // A record cut inside these ends at the next read.
  uint32_t key = 0, nextId = 1, version = 0, copy;
  get32(in, key);
  get32(in, nextId);
  // Only the current format has these three words. The last two are read just to move past them,
  // and for an older format version stays 0, which newTable gets as the table's version.
  if (format == cdbfmt::kFormat && !(get32(in, version) && get32(in, copy) && get32(in, copy))) return false;
  const std::string table(name, nameLength);
  consumer.newTable(table, key, nextId, version);
  // A failed table is logged but the result is still true, so restore goes on with the next
  // record.
  if (!restoreTable(in, consumer, count)) {
    cdb_log(CDB_BAD_TRANSACTION, "table " + table + ", error " + std::to_string(error_));
  }
  return true;
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one case per record of a table
bool smdb_cdb_rdump::restoreTable(cdb_buffer& in, cdb_consumer& consumer, unsigned count) {
  // Slot 0 is never read as a field, so a count of 255 needs all 256 slots. The codes outlive the
  // row: a row lists only those that differ from the row before. rowOk is never set back to true,
  // so after one bad row the rest of the table is read but not created.
  uint8_t codes[256];
  std::fill_n(codes, count + 1, cdbfmt::kAbsent);
  unsigned number = 0, created = 0;
  bool rowOk = true;
  for (;;) {
    uint8_t b;
    if (atEnd(in)) return rowOk;
    in.get(b);
    // The low four bits are the code and the next three the step to the field number. Upper bits
    // of 0x30 mean step 3; a step of 0 means that the step is in the byte that follows.
    const uint8_t code = b & 0x0F;
    if (code == cdbfmt::kNoCode) {
      // Without the last-code bit this byte ends the table. With it, the row changes no more codes
      // and its values follow.
      if (!(b & cdbfmt::kLastCode)) return rowOk;
    } else {
      uint8_t step = (b >> 4) & 7;
      if (step == 0 && !in.get(step)) {
        rowOk = fail(kNoStep);
        continue;
      }
      // The sum wraps, so a step can also lead to a lower number: from 250, step 10 gives 260,
      // which is number 4.
      number = (number + step) % 256;
      // A number beyond the record's count names no slot of the code table.
      if (number > count)
        rowOk = fail(kBadNumber);
      else
        codes[number] = code;
      if (!(b & cdbfmt::kLastCode)) continue;
    }
    if (rowOk) consumer.clearRow();
    for (unsigned i = 1; i <= count; ++i) {
      // Number 0 makes readValue consume the value without passing it on, which keeps the position
      // right for the next row.
      if (!readValue(in, consumer, rowOk ? i : 0, codes[i])) rowOk = false;
    }
    if (rowOk) {
      consumer.create();
      if (++created % kRowsPerYield == 0) yield();
    }
    number = 0;
  }
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one case per value code
bool smdb_cdb_rdump::readValue(cdb_buffer& in, cdb_consumer& consumer, unsigned number, uint8_t code) {
  unsigned char word[4] = {};
  const unsigned char* data = word;
  uint32_t length = 4;
  if (code < cdbfmt::kInt32) {
    uint8_t b;
    if (!in.get(b)) return fail(kNoSmall);
    // The code itself carries the high part of a small number: code 1 with byte 5 gives 261 less
    // the bias. A negative result is stored as its 32-bit two's complement.
    ose::put32(word, 0, uint32_t(int32_t(code) * 256 + b - cdbfmt::kSmallBias));
  } else if (code == cdbfmt::kInt32) {
    if (!in.get(word, 4)) return fail(kNoInt32);
  } else if (code == cdbfmt::kInt16) {
    // The two bytes fill the low half and the upper half stays zero: 12 34 becomes 00 00 12 34,
    // with no sign extension.
    if (!in.get(word + 2, 2)) return fail(kNoInt16);
  } else if (code == cdbfmt::kBytes) {
    uint8_t first;
    if (!in.get(first)) return fail(kNoLength);
    length = first;
    if (first == cdbfmt::kLongLength) {
      unsigned char extended[2];
      if (!in.get(extended, 2)) return fail(kNoLongLength);
      length = ose::get16(extended, 0);
    }
    // At least one byte is kept so that data() points at storage for an empty string too.
    bytes_.resize(std::max<size_t>(length, 1));
    if (!in.get(bytes_.data(), length)) return fail(length <= kShortBytes ? kNoBytes : kNoLongBytes);
    data = bytes_.data();
  } else if (code == cdbfmt::kBadCode11) {
    return fail(kCode11);
  } else if (code == cdbfmt::kBadCode12) {
    return fail(kCode12);
  } else {
    // Absent, or kept from the previous row.
    if (code == cdbfmt::kSame && number) consumer.keepField(number);
    return true;
  }
  // A row that failed is read to its end without handing its values over.
  if (number && !consumer.setField(number, data, length)) return fail(kRefused);
  return true;
}

}  // namespace cairn
