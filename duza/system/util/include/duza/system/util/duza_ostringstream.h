// The bounded output stream on which the subscriber manager, the forwarding
// processes and the control point build their diagnostic lines.
//
// A stream is a fixed 65536-byte buffer that never allocates: a write that
// does not fit ends the text in "TRUNCATED\n", so a runaway printout costs a
// marker instead of memory. Integers print in the stream's number base
// (hexadecimal at first, never with "0x"); the manipulators oDec and oHex set
// the base of the process-wide stream oOut whatever stream they are given,
// which is how every caller uses them (oOut << oHex << ...).
//
// oOut is one object of the load module, shared by its processes without
// locking: processes of one module never pre-empt each other, and each
// process builds and flushes a line within one handler.
#pragma once

#include <cstdint>
#include <string_view>

namespace duza {

class duzaOstringstream {
 public:
  static constexpr uint32_t kBufferBytes = 65536;
  static constexpr char kTruncated[] = "TRUNCATED\n";

  duzaOstringstream() { clear(); }
  duzaOstringstream(const duzaOstringstream&) = delete;
  duzaOstringstream& operator=(const duzaOstringstream&) = delete;

  // Text unchanged (null writes nothing); int and unsigned in the current
  // base (hexadecimal: an int's 32-bit pattern); unsigned long and pointers
  // in hexadecimal. Inline, so that a dropping stream costs its writers no
  // call.
  duzaOstringstream& operator<<(const char* text) { return dropping_ ? *this : put(text); }
  duzaOstringstream& operator<<(int value) { return dropping_ ? *this : put(value); }
  duzaOstringstream& operator<<(unsigned value) { return dropping_ ? *this : put(value); }
  duzaOstringstream& operator<<(unsigned long value) { return dropping_ ? *this : put(value); }
  duzaOstringstream& operator<<(const void* pointer) { return dropping_ ? *this : put(pointer); }
  duzaOstringstream& operator<<(char c) { return dropping_ ? *this : put(c); }
  duzaOstringstream& operator<<(duzaOstringstream& (*manipulator)(duzaOstringstream&)) { return manipulator(*this); }

  // Appends `n` bytes of `text` (the stream's one writing path).
  void write(const char* text, uint32_t n);

  // 0 when nothing is buffered, else the number of buffered characters plus
  // one (the terminating zero).
  uint32_t getStringSize() const { return length_ == 0 ? 0 : length_ + 1; }
  const char* c_str() const { return buffer_; }
  std::string_view view() const { return {buffer_, length_}; }

  // Empties the stream and ends dropping; the number base stays.
  void clear();

  // While dropping, the stream keeps what it holds and drops every write:
  // a line no one would read costs no formatting. Until the next clear.
  void dropUntilClear() { dropping_ = true; }
  bool dropping() const { return dropping_; }

  // 'h' hexadecimal or 'd' decimal.
  char base() const { return base_; }
  void setBase(char base) { base_ = base; }

 private:
  duzaOstringstream& put(const char* text);
  duzaOstringstream& put(int value);
  duzaOstringstream& put(unsigned value);
  duzaOstringstream& put(unsigned long value);
  duzaOstringstream& put(const void* pointer);
  duzaOstringstream& put(char c);

  char buffer_[kBufferBytes];
  uint32_t length_;  // the write position: the terminating zero is at buffer_[length_]
  char base_ = 'h';
  bool dropping_ = false;
};

// The process-wide stream of the load module.
extern duzaOstringstream oOut;

// Set the number base of oOut to decimal or hexadecimal and return `stream`
// unchanged (its own base stays as it was when it is another stream).
duzaOstringstream& oDec(duzaOstringstream& stream);
duzaOstringstream& oHex(duzaOstringstream& stream);

// Appends a line break to oOut and returns `stream`.
duzaOstringstream& oEndl(duzaOstringstream& stream);

}  // namespace duza
