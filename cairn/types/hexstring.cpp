// Hex strings and the text syntax of fixed-length octet strings.

#include "cairn/types/hexstring.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <istream>
#include <ostream>

#include "cairn/types/scan.h"
#include "cairn/smdb/type_objects.h"

namespace cairn {

template <>
HexString smdb_type_instance<HexString>::minimum{};

namespace {

bool isSeparator(char c) { return c == '.' || c == ':'; }

// Where the digits start: behind a "0x" or "0X".
size_t digitsStart(std::string_view t) { return t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') ? 2 : 0; }

void writeDigits(std::ostream& os, unsigned char byte, const char* digits) {
  const char pair[2] = {digits[byte >> 4], digits[byte & 15]};
  os.write(pair, 2);
}

// One line of a stream into `line`; false when none could be read.
bool readLine(std::istream& is, char (&line)[HexString::maxText + 1]) {
  is.getline(line, sizeof line);
  return !is.fail() && line[0] != '\0';
}

template <class Parse>
std::istream& extractLine(std::istream& is, Parse&& parse) {
  char line[HexString::maxText + 1];
  if (readLine(is, line) && parse(std::string_view(line)))
    is.clear();
  else
    is.setstate(std::ios::failbit);
  return is;
}

const char upperDigits[] = "0123456789ABCDEF";
const char lowerDigits[] = "0123456789abcdef";

smdb_type_instance<HexString> hexString("HexString", sizeof(HexString), 30, nullptr, false, alignof(HexString));
smdb_type_instance<HexString> snmpHexString("HexString", sizeof(HexString), 30, "snmpHexString", false,
                                            alignof(HexString));

}  // namespace

smdb_type& smdb_type_HexString_instance = hexString;
smdb_type& smdb_type_snmpHexString_instance = snmpHexString;

// --- HexString

void HexString::separator(std::ostream&, unsigned int) const {}

void HexString::prefix(std::ostream& os) const { os.write("0x", 2); }

void HexString::print(std::ostream& os, bool uppercase) const {
  if (empty()) return;
  prefix(os);
  for (unsigned i = 0; i < size(); ++i) {
    writeDigits(os, (*this)[i], uppercase ? upperDigits : lowerDigits);
    separator(os, i);
  }
  os.setf(std::ios::dec, std::ios::basefield);
  os.unsetf(std::ios::uppercase);
}

// Bytes are built from the right, so that a group of odd length gets its
// leading zero where the text has its first digit.
bool HexString::parse(std::string_view t) {
  const size_t start = digitsStart(t);
  clear();
  for (size_t i = t.size(); i > start;) {
    if (isSeparator(t[i - 1]) && --i == start) break;
    const char low = t[--i];
    char high = '0';
    if (i > start) {
      if (!isSeparator(t[i - 1])) high = t[i - 1];
      --i;
    }
    const int byte = scan::hexPair(high, low);
    if (byte < 0) {
      clear();
      return false;
    }
    push_back(static_cast<unsigned char>(byte));
  }
  std::reverse(begin(), end());
  return true;
}

std::ostream& operator<<(std::ostream& os, const HexString& h) {
  h.print(os, true);
  return os;
}

std::istream& operator>>(std::istream& is, HexString& h) {
  h.clear();
  return extractLine(is, [&h](std::string_view line) { return h.parse(line); });
}

// --- Octet strings

void octetstr_const_base_::separator(std::ostream&, unsigned int) const {}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one scan over the groups and their digit pairs
bool octetstr_const_base_::parse_addr(std::string_view t) {
  const unsigned n = size();
  assert(n <= maxOctets);
  unsigned char octets[maxOctets];
  unsigned made = 0;
  const size_t start = digitsStart(t);
  size_t pos = start, groupEnd = start;
  auto add = [&](char high, char low) {
    const int v = scan::hexPair(high, low);
    if (v >= 0) octets[made++] = static_cast<unsigned char>(v);
    return v >= 0;
  };
  while (pos < t.size() && made < n) {
    if (pos == groupEnd) {
      if (isSeparator(t[pos])) ++pos;
      groupEnd = std::min(t.find_first_of(".:", pos), t.size());
      const size_t length = groupEnd - pos;
      if (length == 0 || (length % 2 && pos == start && groupEnd == t.size())) return false;
      if (length % 2) {
        if (!add('0', t[pos++])) return false;
        continue;
      }
    }
    if (pos + 1 >= t.size() || !add(t[pos], t[pos + 1])) return false;
    pos += 2;
  }
  if (made < n || pos < t.size()) return false;
  std::memcpy(value(), octets, n);
  return true;
}

std::ostream& operator<<(std::ostream& os, const octetstr_const_base_& o) {
  for (unsigned i = 0; i < o.size(); ++i) {
    writeDigits(os, o.data()[i], lowerDigits);
    o.separator(os, i);
  }
  os.setf(std::ios::dec, std::ios::basefield);
  return os;
}

std::istream& operator>>(std::istream& is, octetstr_const_base_& o) {
  return extractLine(is, [&o](std::string_view line) { return o.parse_addr(line); });
}

// --- The type objects

bool hextext::takeLine(std::string_view s, std::string_view& line, std::string_view& rest) {
  const size_t end = std::min(s.find('\n'), s.size());
  if (end == 0 || end > HexString::maxText) return false;
  line = s.substr(0, end);
  rest = s.substr(std::min(end + 1, s.size()));
  return true;
}

std::string hextext::format(const unsigned char* bytes, size_t n, const char* prefix, bool uppercase, char separator) {
  if (n == 0) return std::string();
  const char* digits = uppercase ? upperDigits : lowerDigits;
  const size_t start = std::strlen(prefix), step = separator ? 3 : 2;
  std::string text(start + n * step - (separator ? 1 : 0), separator);
  std::memcpy(text.data(), prefix, start);
  for (size_t i = 0; i < n; ++i) {
    text[start + i * step] = digits[bytes[i] >> 4];
    text[start + i * step + 1] = digits[bytes[i] & 15];
  }
  return text;
}

smdb_bytes hextext::bytesOf(const HexString& h) { return smdb_bytes(h.data(), int(h.size()), false); }

bool hextext::assignBytes(HexString& h, const smdb_bytes& b) {
  h.assign(b.data, b.data + b.length);
  return true;
}

bool hextext::fromText(HexString& h, const std::string& s) {
  h.clear();
  return parseText(s, [&h](std::string_view line) { return h.parse(line); });
}

template <>
smdb_bytes smdb_type_instance<HexString>::toBytes_(const HexString& v) const {
  return hextext::bytesOf(v);
}

template <>
bool smdb_type_instance<HexString>::fromBytes_(HexString& v, const smdb_bytes& b) {
  return hextext::assignBytes(v, b);
}

template <>
bool smdb_type_instance<HexString>::fromString_(HexString& v, const std::string& s) {
  return hextext::fromText(v, s);
}

template <>
std::string smdb_type_instance<HexString>::toString_(const HexString& v, const char*) const {
  return hextext::format(v.data(), v.size(), "0x", true, 0);
}

template <>
bool smdb_type_instance<HexString>::less(const void* a, const void* b) const {
  const HexString& x = of(a);
  const HexString& y = of(b);
  if (std::strcmp(name(), "snmpHexString") == 0 && x.size() != y.size()) return x.size() < y.size();
  return x < y;
}

}  // namespace cairn
