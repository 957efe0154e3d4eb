// The bounded output stream on which the subscriber manager, the forwarding
// processes and the control point build their diagnostic lines.
//
// A stream is a fixed 65536-byte buffer that never allocates: a write that
// does not fit ends the text in "TRUNCATED\n" (the last ten characters of
// the buffer), so a runaway printout costs a marker instead of memory; a
// full stream has one byte of room, and every further write truncates
// again. Numbers print in the stream's radix ('h' hexadecimal at first,
// never with "0x"; 'd' decimal); the manipulators oDec and oHex set the
// radix of the process-wide stream oOut whatever stream they are given,
// which is how every caller uses them (oOut << oHex << ...).
//
// Formats per inserted type, radix 'd' / 'h':
//   const char*            the text / the text
//   const unsigned char*   "%p" (the pointer, not the text) / "%p"
//   char                   the character
//   int, long              "%d" / "%x"
//   unsigned               "%u" / "%x"
//   unsigned long          hexadecimal in both (a 40-bit address prints so)
//   const void*            hexadecimal in both
//   float, double          "%f"
//   unsigned long long     below 2^31 "%u", else "0x%02x%08x" of its two
//                          halves / "%02x%08x" of its two halves
//
// A stream checks itself before each insertion: a write position out of
// range or a null text is reported through the debug print as
// "%Error: duzaOstringstream: (<operation>): <reason>" and the calling
// process stops (the forwarding deliverable turns the checks off; a null
// text then writes nothing).
//
// oOut is one object of the load module, shared by its processes without
// locking: processes of one module never pre-empt each other, and each
// process builds and hands over a line within one handler, never waiting
// for a signal in between.
#pragma once

#include <cstdint>
#include <string_view>

namespace duza {

class duzaOstringstream {
 public:
  static constexpr uint32_t kBufferBytes = 65536;
  static constexpr char kTruncated[] = "TRUNCATED\n";

  // Every byte 'U', empty, hexadecimal.
  duzaOstringstream();
  virtual ~duzaOstringstream() = default;
  duzaOstringstream(const duzaOstringstream&) = delete;
  duzaOstringstream& operator=(const duzaOstringstream&) = delete;

  // Inline, so that a dropping stream costs its writers no call.
  duzaOstringstream& operator<<(const char* text) { return dropping_ ? *this : put(text); }
  duzaOstringstream& operator<<(const unsigned char* pointer) { return dropping_ ? *this : put(pointer); }
  duzaOstringstream& operator<<(char c) { return dropping_ ? *this : put(c); }
  duzaOstringstream& operator<<(int value) { return dropping_ ? *this : put(value); }
  duzaOstringstream& operator<<(unsigned value) { return dropping_ ? *this : put(value); }
  duzaOstringstream& operator<<(long value) { return dropping_ ? *this : put(value); }
  duzaOstringstream& operator<<(unsigned long value) { return dropping_ ? *this : put(value); }
  duzaOstringstream& operator<<(unsigned long long value) { return dropping_ ? *this : put(value); }
  duzaOstringstream& operator<<(float value) { return dropping_ ? *this : put(double(value)); }
  duzaOstringstream& operator<<(double value) { return dropping_ ? *this : put(value); }
  duzaOstringstream& operator<<(const void* pointer) { return dropping_ ? *this : put(pointer); }
  duzaOstringstream& operator<<(duzaOstringstream& (*manipulator)(duzaOstringstream&)) { return manipulator(*this); }

  // Appends printf-formatted text, truncated as any insertion.
  duzaOstringstream& form(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The common tail of a formatted insertion: `written` characters were
  // reported by the formatter at the write position, which had `available`
  // bytes of room. 0 <= written < available advances the write position;
  // anything else (a failed or cut format) ends the text in the marker.
  void handleSnprintfResult(int32_t written, int32_t available);

  // Appends `n` bytes of `text` (the unformatted writing path).
  void write(const char* text, uint32_t n);
  // Appends a line break (oEndl's insertion into oOut).
  void endLine();

  // 0 when nothing is buffered, else the number of buffered characters plus
  // one (the terminating zero).
  uint32_t getStringSize() const { return length_ == 0 ? 0 : length_ + 1; }
  const char* c_str() const { return buffer_; }
  std::string_view view() const { return {buffer_, length_}; }
  // Bytes from the write position to the end of the buffer.
  uint32_t available() const { return kBufferBytes - length_; }

  // Empties the stream and ends dropping; the radix stays, the bytes behind
  // the write position are not cleared.
  void clear();
  // While dropping, the stream keeps what it holds and drops every write:
  // a line no one would read costs no formatting. Until the next clear.
  void dropUntilClear() { dropping_ = true; }
  bool dropping() const { return dropping_; }

  // 'h' hexadecimal or 'd' decimal.
  char base() const { return base_; }
  void setBase(char base) { base_ = base; }

  // Whether the streams of the load module check themselves (true unless the
  // deliverable turned it off).
  static bool checked() { return s_checked; }
  static void setChecked(bool on) { s_checked = on; }

 private:
  duzaOstringstream& put(const char* text);
  duzaOstringstream& put(const unsigned char* pointer);
  duzaOstringstream& put(char c);
  duzaOstringstream& put(int value);
  duzaOstringstream& put(unsigned value);
  duzaOstringstream& put(long value);
  duzaOstringstream& put(unsigned long value);
  duzaOstringstream& put(unsigned long long value);
  duzaOstringstream& put(double value);
  duzaOstringstream& put(const void* pointer);

  // The checks before an insertion by `operation`: false (after the report,
  // and the stop of the calling process) when the stream is corrupt.
  bool sound(const char* operation);
  // Reports a broken stream or argument and stops the calling process.
  static void fail(const char* operation, const char* reason);

  char buffer_[kBufferBytes];
  uint32_t length_;  // the write position: the terminating zero is at buffer_[length_]
  char base_ = 'h';
  bool dropping_ = false;
  static bool s_checked;
};

// The process-wide stream of the load module.
extern duzaOstringstream oOut;

// Set the radix of oOut to decimal or hexadecimal and return `stream`
// unchanged (its own radix stays as it was when it is another stream).
duzaOstringstream& oDec(duzaOstringstream& stream);
duzaOstringstream& oHex(duzaOstringstream& stream);
// Appends a line break to oOut and returns `stream`.
duzaOstringstream& oEndl(duzaOstringstream& stream);

}  // namespace duza
