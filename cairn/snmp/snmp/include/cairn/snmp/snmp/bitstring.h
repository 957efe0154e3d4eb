// Bits and runs of bits in a caller's byte buffer, at a given bit position
// or at a cursor that advances by what was transferred.
//
// Bit i of the string is bit i mod 8 of byte i div 8, counted from the least
// significant bit; a multi-bit value travels least significant bit first
// (bit j of the value is string bit pos + j). Nothing is allocated and
// nothing is written outside the buffer: a run stops at the first bit
// outside it (a negative position, or a byte at or past `length`), the bits
// before it transferred.
//
// Results: writebit/readbit 1, or 0 when the bit lies outside the buffer;
// the runs the number of bits transferred, the count capped by the scalar's
// width when all fit. The forms without `pos` work at `position` and advance
// it by what they transferred. The caller's arrays hold `n` bits.
#pragma once

#include <cstdint>

namespace cairn {

class bitstring {
 public:
  bitstring(char* buffer, int length) : buffer_(buffer), length_(length) {}

  void reset() { position_ = 0; }
  // All `length` bytes become 0; the cursor stays.
  void erase();
  int position() const { return position_; }

  int writebit(char value, int pos);  // string bit pos becomes bit 0 of value
  int readbit(char& out, int pos);    // out becomes 0 or 1

  unsigned writebits(char value, unsigned n, int pos);   // at most 8 bits
  unsigned writebits(short value, unsigned n, int pos);  // at most 16
  unsigned writebits(long value, unsigned n, int pos);   // at most 32
  unsigned writebits(const char* src, unsigned n, int pos);
  unsigned writebits(const int* src, unsigned n, int pos);

  // Into a scalar: it is cleared first, then the bits read are ORed in.
  unsigned readbits(char& out, unsigned n, int pos);
  unsigned readbits(short& out, unsigned n, int pos);
  unsigned readbits(long& out, unsigned n, int pos);
  // Into an array: the units the run covers are cleared first (of a partial
  // last unit only its low bits), then the bits read are ORed in.
  unsigned readbits(char* dst, unsigned n, int pos);
  unsigned readbits(int* dst, unsigned n, int pos);

  int writebit(char value) { return advance(writebit(value, position_)); }
  int readbit(char& out) { return advance(readbit(out, position_)); }
  unsigned writebits(char value, unsigned n) { return advance(writebits(value, n, position_)); }
  unsigned writebits(short value, unsigned n) { return advance(writebits(value, n, position_)); }
  unsigned writebits(long value, unsigned n) { return advance(writebits(value, n, position_)); }
  unsigned writebits(const char* src, unsigned n) { return advance(writebits(src, n, position_)); }
  unsigned writebits(const int* src, unsigned n) { return advance(writebits(src, n, position_)); }
  unsigned readbits(char& out, unsigned n) { return advance(readbits(out, n, position_)); }
  unsigned readbits(short& out, unsigned n) { return advance(readbits(out, n, position_)); }
  unsigned readbits(long& out, unsigned n) { return advance(readbits(out, n, position_)); }
  unsigned readbits(char* dst, unsigned n) { return advance(readbits(dst, n, position_)); }
  unsigned readbits(int* dst, unsigned n) { return advance(readbits(dst, n, position_)); }

 private:
  bool inside(int64_t pos) const { return pos >= 0 && pos / 8 < length_; }
  template <class N>
  N advance(N bits) {
    position_ += int(bits);
    return bits;
  }
  // The low min(n, width) bits of `value` from `pos` on.
  unsigned writeValue(uint32_t value, unsigned n, unsigned width, int pos);
  // min(n, width) bits from `pos` on into the low bits of the result.
  unsigned readValue(uint32_t& value, unsigned n, unsigned width, int pos);
  // A run against an array of 8- or 32-bit units.
  template <class U>
  unsigned writeArray(const U* src, unsigned n, int pos);
  template <class U>
  unsigned readArray(U* dst, unsigned n, int pos);

  char* buffer_;
  int length_;
  int position_ = 0;
};

}  // namespace cairn
