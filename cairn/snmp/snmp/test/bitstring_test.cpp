// Bit strings: the positions a buffer accepts, runs cut at its end, the
// cursor, and the clearing rules of the reads.

#include "cairn/snmp/snmp/bitstring.h"

#include <gtest/gtest.h>

namespace cairn {
namespace {

TEST(SnmpBitString, TwoBytesAcceptPositionsZeroToFifteen) {
  for (int pos = 0; pos < 16; ++pos) {
    char buffer[2] = {0, 0};
    // A fresh zeroed buffer for each position means the byte compared below holds nothing but the
    // bit just written.
    bitstring bits(buffer, 2);
    ASSERT_EQ(bits.writebit(1, pos), 1) << pos;
    // Position pos lands in byte pos / 8 with weight 1 << (pos % 8): position 10 is byte 1, value
    // 4.
    EXPECT_EQ(uint8_t(buffer[pos / 8]), 1u << (pos % 8)) << pos;
    char out = 0;
    EXPECT_EQ(bits.readbit(out, pos), 1);
    EXPECT_EQ(out, 1);
    ASSERT_EQ(bits.writebit(0, pos), 1);
    EXPECT_EQ(buffer[0] | buffer[1], 0) << "writing 0 clears the bit " << pos;
  }
  for (int pos : {16, -1}) {
    char buffer[2] = {0x5A, 0x5A};
    bitstring bits(buffer, 2);
    EXPECT_EQ(bits.writebit(1, pos), 0) << pos;
    char out = 7;
    EXPECT_EQ(bits.readbit(out, pos), 0) << pos;
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_EQ(buffer[1], 0x5A);
  }
}

TEST(SnmpBitString, RunsStopAtTheBufferEnd) {
  char buffer[2] = {0, 0};
  bitstring bits(buffer, 2);
  // short(-1) supplies ones for the whole run, so bits 4 to 7 of byte 0 and all of byte 1 are set,
  // while the low nibble stays 0.
  EXPECT_EQ(bits.writebits(short(-1), 20, 4), 12u) << "20 bits at 4 of 16: 12 fit";
  EXPECT_EQ(uint8_t(buffer[0]), 0xF0);
  EXPECT_EQ(uint8_t(buffer[1]), 0xFF);

  char cursor[2] = {0, 0};
  bitstring advancing(cursor, 2);
  EXPECT_EQ(advancing.writebit(1), 1);
  // The single bit above moved the cursor to 1, so 16 - 1 = 15 of the 20 bits fit and the cursor
  // stops at 16.
  EXPECT_EQ(advancing.writebits(short(0x7FF), 20), 15u);
  EXPECT_EQ(advancing.position(), 16);
  EXPECT_EQ(advancing.writebit(1), 0);
  EXPECT_EQ(advancing.position(), 16) << "a failed bit moves nothing";
  advancing.reset();
  EXPECT_EQ(advancing.position(), 0);

  char value = 0;
  EXPECT_EQ(bits.readbits(value, 12, 0), 8u) << "a char takes 8 bits";
  EXPECT_EQ(uint8_t(value), 0xF0);
  long wide = 0;
  EXPECT_EQ(bits.readbits(wide, 40, 8), 8u) << "cut at the end, the rest zero";
  EXPECT_EQ(wide, 0xFF);
}

TEST(SnmpBitString, ValuesTravelLeastSignificantBitFirst) {
  char buffer[4] = {};
  bitstring bits(buffer, 4);
  EXPECT_EQ(bits.writebits(char(0xA5), 8, 0), 8u);
  EXPECT_EQ(uint8_t(buffer[0]), 0xA5) << "a byte at 0 stays itself";
  // The run covers bits 12 to 27: the high nibble of byte 1, all of byte 2 and the low nibble of
  // byte 3.
  EXPECT_EQ(bits.writebits(long(0x1234), 16, 12), 16u);
  long out = 0;
  EXPECT_EQ(bits.readbits(out, 16, 12), 16u);
  EXPECT_EQ(out, 0x1234);
  const int words[1] = {0x00C3};
  EXPECT_EQ(bits.writebits(words, 8, 24), 8u);
  EXPECT_EQ(uint8_t(buffer[3]), 0xC3);
  const char src[2] = {0x0F, 0x01};
  EXPECT_EQ(bits.writebits(src, 9, 0), 9u);
  EXPECT_EQ(uint8_t(buffer[0]), 0x0F);
  EXPECT_EQ(uint8_t(buffer[1]) & 1, 1);
}

TEST(SnmpBitString, ArrayReadsClearOnlyTheBitsTheRunCovers) {
  char buffer[2] = {char(0xFF), char(0x03)};
  bitstring bits(buffer, 2);
  // The second byte starts as 0xFE, so bit 0 must be set by the read while bits 2 to 7 must
  // survive it.
  char dst[2] = {char(0x55), char(0xFC | 0x02)};
  EXPECT_EQ(bits.readbits(dst, 10, 0), 10u);
  EXPECT_EQ(uint8_t(dst[0]), 0xFF);
  EXPECT_EQ(uint8_t(dst[1]), 0xFF) << "the six high bits kept, the two low ones read";

  char zeros[2] = {0, 0};
  bitstring none(zeros, 2);
  char keep[2] = {char(0xFF), char(0xFF)};
  EXPECT_EQ(none.readbits(keep, 10, 0), 10u);
  EXPECT_EQ(uint8_t(keep[0]), 0x00);
  EXPECT_EQ(uint8_t(keep[1]), 0xFC);

  int words[2] = {-1, -1};
  // Only 16 bits are read, yet clearing follows the 40 requested: all of words[0] and the low 8
  // bits of words[1] become 0.
  EXPECT_EQ(none.readbits(words, 40, 0), 16u) << "cut at the end of the buffer";
  EXPECT_EQ(words[0], 0);
  EXPECT_EQ(uint32_t(words[1]), 0xFFFFFF00u);
}

TEST(SnmpBitString, EraseClearsTheBufferAndKeepsTheCursor) {
  char buffer[3] = {1, 2, 3};
  bitstring bits(buffer, 3);
  bits.writebit(1);
  bits.erase();
  EXPECT_EQ(buffer[0] | buffer[1] | buffer[2], 0);
  EXPECT_EQ(bits.position(), 1);
  char sentinel = 9;
  // With length 0 the sentinel lies just outside the buffer, so any write by erase would show in
  // it.
  bitstring empty(&sentinel, 0);
  empty.erase();
  EXPECT_EQ(sentinel, 9);
  EXPECT_EQ(empty.writebit(1, 0), 0);
}

}  // namespace
}  // namespace cairn
