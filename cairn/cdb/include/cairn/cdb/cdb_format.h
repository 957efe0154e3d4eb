// The byte layout of the configuration database's file: record codes, field
// codes and the integer code of a value. The writer (smdb_cdb_dump) and the
// reader (smdb_cdb_rdump) share these.
//
// A file is a sequence of records, each starting with a record code, and the
// 16-byte MD5 trailer (cdb_md5). A table record holds the rows of one table
// for one vSwitch/vRouter key: its header, then rows delta-coded against the
// previous row of the record through a code table of one 4-bit field code
// per CDB field number, then kEndOfTable. Multi-byte integers are
// big-endian.
#pragma once

#include <cstdint>

namespace cairn::cdbfmt {

// Record codes.
inline constexpr uint8_t kTableRecord = 1;
inline constexpr uint8_t kFormatVersion = 2;  // 1 byte: the version
inline constexpr uint8_t kText = 3;           // 1 byte length L, then L bytes

// The format this system writes; a reader takes 0 to kFormat. Format 2 adds
// the table's schema version (three times) to the table record's header.
inline constexpr uint8_t kFormat = 2;

// Field codes: how a value is held in a row encoding.
//   0-7: small integer, 1 byte b: value = code * 256 + b - 10
inline constexpr uint8_t kInt32 = 8;       // 4 bytes, signed
inline constexpr uint8_t kInt16 = 9;       // 2 bytes, unsigned (2039 to 65535)
inline constexpr uint8_t kBytes = 10;      // length (1 byte below 255, else 0xFF and 2 bytes), bytes
inline constexpr uint8_t kBadCode11 = 11;  // never written
inline constexpr uint8_t kBadCode12 = 12;  // never written
inline constexpr uint8_t kAbsent = 13;     // the field is not set
inline constexpr uint8_t kSame = 14;       // set, equal to the previous row's
inline constexpr uint8_t kNoCode = 15;     // a code byte that changes no code

// Code bytes: bit 7 ends a row's code bytes, bits 6-4 the field-number step
// (0: the step follows in the next byte), bits 3-0 the field code.
inline constexpr uint8_t kLastCode = 0x80;
// In place of a row's first code byte: the table record ends.
inline constexpr uint8_t kEndOfTable = 0x0F;
// A row whose codes are all those of the previous row.
inline constexpr uint8_t kUnchangedRow = 0x8F;

inline constexpr int32_t kSmallMin = -10;
inline constexpr int32_t kSmallBias = 10;
inline constexpr uint32_t kLongLength = 255;  // a byte-string length this long or more takes 3 bytes
inline constexpr uint32_t kMaxBytes = 65535;  // the longest byte string

// The code of a 32-bit value: 0-7 for -10 to 2037, 8 for 2038 (and for
// every value whose upper 16 bits are not zero), 9 for the rest (2039 to
// 65535).
inline uint8_t getIntegerCode(int32_t v) {
  if (v >= kSmallMin && v <= 2038) return uint8_t((v + kSmallBias) / 256);
  if ((uint32_t(v) >> 16) == 0) return kInt16;
  return kInt32;
}

}  // namespace cairn::cdbfmt
