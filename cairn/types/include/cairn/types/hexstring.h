// Byte strings in hexadecimal: HexString, a byte string of any length, with
// its type objects "HexString" and "snmpHexString"; and
// octetstr_const_base_, the base of the fixed-length octet strings (MAC
// addresses, random bits, SPANS addresses), which owns their text syntax.
//
// A HexString prints as "0x" and uppercase digit pairs (0x0A1B) and reads
// hexadecimal text with an optional "0x" and "." or ":" between bytes; its
// byte, saved and signal forms are its bytes. Subclasses change the printed
// form through `separator` and `prefix`. "snmpHexString" orders shorter
// values first, as SNMP orders octet-string indexes.
//
// An octet string prints as lowercase digit pairs with its class's
// separator and reads plain digits, "0x" and then digits, or groups of
// digits separated by "." or ":".
//
// A HexString is a contiguous range of bytes, so it converts to the
// OctetString view that CryptoUtil's password-to-key conversion takes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "cairn/smdb/smdb_type_instance.h"

namespace cairn {

class HexString : public std::vector<unsigned char> {
 public:
  // The longest text a reader takes, as a line of a stream.
  static constexpr unsigned maxText = 127;

  HexString() = default;
  HexString(const unsigned char* bytes, unsigned int n) : vector(bytes, bytes + n) {}
  HexString(const HexString&) = default;
  HexString(HexString&&) = default;
  // Assignment copies the bytes only: the target keeps its class and so its
  // printed form.
  HexString& operator=(const HexString&) = default;
  HexString& operator=(HexString&&) = default;
  virtual ~HexString() = default;

  void append(const unsigned char* bytes, unsigned int n) { insert(end(), bytes, bytes + n); }

  // Written after the byte at `index` while printing. Here: nothing.
  virtual void separator(std::ostream& os, unsigned int index) const;
  // Written once before the first byte. Here: "0x".
  virtual void prefix(std::ostream& os) const;

  // Reads hexadecimal text, from its end: an optional "0x" or "0X", then
  // bytes of two digits, where a "." or ":" ends a byte (a group of odd
  // length gets a leading zero) and a separator at either end is stepped
  // over. On failure the value is empty and the result false.
  bool parse(std::string_view text);

  // The prefix, then every byte as two digits, each followed by its
  // separator; the stream is left in decimal and lowercase. Nothing for
  // the empty value.
  void print(std::ostream& os, bool uppercase) const;
};

// `print` with uppercase digits.
std::ostream& operator<<(std::ostream& os, const HexString& h);
// One line of at most 127 characters read by `parse`; the stream's state is
// cleared on success and failed otherwise.
std::istream& operator>>(std::istream& is, HexString& h);

class octetstr_const_base_ {
 public:
  // The most octets of any octet string.
  static constexpr unsigned maxOctets = 256;

  virtual ~octetstr_const_base_() = default;
  // Written after octet `index` while printing. Base: nothing.
  virtual void separator(std::ostream& os, unsigned int index) const;
  virtual unsigned char* value() = 0;
  virtual const unsigned char* data() const = 0;
  // The fixed number of octets, at most maxOctets.
  virtual unsigned int size() const = 0;
  // Reads exactly size() octets from an optional "0x" and then either
  // plain digit pairs, or groups separated by "." or ":" (one leading
  // separator allowed), where a group of odd length takes its first digit
  // alone. Without separators the number of digits must be even. false
  // leaves the octets unchanged.
  virtual bool parse_addr(std::string_view text);

 protected:
  octetstr_const_base_() = default;
  octetstr_const_base_(const octetstr_const_base_&) = default;
  octetstr_const_base_& operator=(const octetstr_const_base_&) = default;
};

// The octets as lowercase digit pairs, each followed by its separator.
std::ostream& operator<<(std::ostream& os, const octetstr_const_base_& o);
// One line of at most 127 characters read by `parse_addr`.
std::istream& operator>>(std::istream& is, octetstr_const_base_& o);

namespace hextext {

// The text that a stream's line read of at most maxText characters takes
// from the start of `s`, and in `rest` what remains behind it (the line's
// end is taken too). false when no character or more than maxText would be
// read.
bool takeLine(std::string_view s, std::string_view& line, std::string_view& rest);

// The template's whole-text rule for the line readers: a line that `parse`
// accepts, and nothing behind it.
template <class Parse>
bool parseText(const std::string& s, Parse&& parse) {
  std::string_view line, rest;
  return takeLine(s, line, rest) && parse(line) && rest.empty();
}

// What the type objects of HexString and its subclasses share: the byte
// form is the bytes themselves, any number of bytes decodes, and the text
// is one line that `HexString::parse` accepts, with nothing behind it (the
// value is empty when it is refused).
smdb_bytes bytesOf(const HexString& h);
bool assignBytes(HexString& h, const smdb_bytes& b);
bool fromText(HexString& h, const std::string& s);

// The printed form of `n` bytes without a stream: `prefix` unless there
// are none, then each byte as two digits (uppercase or lowercase), with
// `separator` between them when it is not 0. The type objects print their
// own classes' values this way; the stream operators print any subclass
// through its `prefix` and `separator`, to the same text.
std::string format(const unsigned char* bytes, size_t n, const char* prefix, bool uppercase, char separator);

}  // namespace hextext

// The empty string.
template <>
HexString smdb_type_instance<HexString>::minimum;

// The bytes of the value, not copied; any number of bytes decodes.
template <>
smdb_bytes smdb_type_instance<HexString>::toBytes_(const HexString& v) const;
template <>
bool smdb_type_instance<HexString>::fromBytes_(HexString& v, const smdb_bytes& b);
template <>
bool smdb_type_instance<HexString>::fromString_(HexString& v, const std::string& s);
template <>
std::string smdb_type_instance<HexString>::toString_(const HexString& v, const char*) const;
// "snmpHexString": fewer bytes first, then byte by byte; "HexString": byte
// by byte, a proper prefix first.
template <>
bool smdb_type_instance<HexString>::less(const void* a, const void* b) const;

}  // namespace cairn
