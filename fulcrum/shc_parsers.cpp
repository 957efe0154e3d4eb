// The parsers of the probes' configuration texts (see shc_parsers.h).
#include "fulcrum/shc_parsers.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "fulcrum/shc_utility.h"

namespace fulcrum {

namespace {

// A profile's request or response text: at most the 128 characters of its
// slot.
constexpr size_t kSlotText = kShcProfileRequestWidth - 1;

// A null text reads as an empty one, and strnlen stops at max, so a slot that lacks its NUL is not
// read past its end.
std::string_view bounded(const char* text, size_t max) {
  return text != nullptr ? std::string_view(text, strnlen(text, max)) : std::string_view();
}

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// A decimal number of 1 to 10 digits below 2^32 that is the whole text.
bool parse_number(std::string_view text, uint32_t* value) {
  // Ten digits at most keep v below 10^10, so the 64-bit sum cannot wrap before the range check at
  // the end.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (!is_digit(c)) return false;
    v = v * 10 + uint64_t(c - '0');
  }
  // Needed besides the length check: 4294967296 has ten digits and is one too large.
  if (v > 0xFFFFFFFFu) return false;
  *value = uint32_t(v);
  return true;
}

// One attribute "id-type-value" (without its braces) into *a: 0 or a code.
int parse_attribute(std::string_view element, ShcRadiusAttr* a) {
  size_t first = element.find('-');
  // The type is exactly one character between two dashes. In "7-I-5" the first dash is at 1, the
  // second at 3, and the value starts at 4; it may hold further dashes.
  if (first == std::string_view::npos || first + 2 >= element.size() || element[first + 2] != '-') {
    return kShcRadiusAttrFormatError;
  }
  uint32_t id = 0;
  // An id that is missing or not all digits is a format error. One of digits outside 1 to 254
  // passes here and gets the error code of its type instead, through id_ok.
  if (first == 0 || !std::all_of(element.begin(), element.begin() + long(first), is_digit)) {
    return kShcRadiusAttrFormatError;
  }
  const char type = char(std::toupper(static_cast<unsigned char>(element[first + 1])));
  const std::string_view value = element.substr(first + 3);
  const bool id_ok = parse_number(element.substr(0, first), &id) && id >= 1 && id <= 254;
  // An id out of range is cut to eight bits here, which does no harm: the caller drops the
  // attribute on a nonzero result.
  a->id = uint8_t(id);
  a->type = type;
  switch (type) {
    case 'I': return id_ok && parse_number(value, &a->value) ? 0 : kShcRadiusAttrIntegerError;
    case 'A': {
      const std::string address(value.substr(0, 15));
      return id_ok && value.size() <= 15 && shc_StringToIp(address.c_str(), &a->value) == 1
                 ? 0
                 : kShcRadiusAttrAddressError;
    }
    case 'S':
      if (!id_ok || value.empty() || value.size() > kShcRadiusAttrStringMax) return kShcRadiusAttrStringError;
      std::memcpy(a->text, value.data(), value.size());
      a->text[value.size()] = '\0';
      return 0;
    // An unknown type wins over an id out of range: "300-X-1" gives the type error.
    default: return kShcRadiusAttrTypeError;
  }
}

bool is_separator(char c) { return c == ',' || c == ' ' || c == '\t'; }

}  // namespace

// Reads elements such as "{1-S-bob}, {6-I-2}" in turn and returns how many were good, here 2. The
// first fault stops the reading: "{1-S-bob}{x}" returns 1 with the format error in *code. With a
// null attributes the elements are checked and counted only.
int shc_RadiusOptAttrs(const uint8_t* record, ShcRadiusAttr* attributes, int max, int* code) {
  int fault = 0;
  int read = 0;
  if (record == nullptr) {
    fault = kShcRadiusAttrFormatError;
  } else {
    std::string_view rest = bounded(reinterpret_cast<const char*>(record + kShcProfileRequest), kSlotText);
    // Text after the max-th attribute is not looked at, so a fault there leaves *code at 0.
    while (read < max) {
      while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
      if (rest.empty()) break;
      size_t close = rest.find('}');
      if (rest.front() != '{' || close == std::string_view::npos) {
        fault = kShcRadiusAttrFormatError;
        break;
      }
      const std::string_view element = rest.substr(1, close - 1);
      // An opening brace inside the element means that the one before it was not closed, as in
      // "{1-S-a{2-I-3}".
      if (element.find('{') != std::string_view::npos) {
        fault = kShcRadiusAttrFormatError;
        break;
      }
      // Parsed into a local, so that the caller's array receives only attributes without a fault.
      ShcRadiusAttr attribute;
      fault = parse_attribute(element, &attribute);
      if (fault != 0) break;
      if (attributes != nullptr) attributes[read] = attribute;
      ++read;
      rest.remove_prefix(close + 1);
    }
  }
  if (code != nullptr) *code = fault;
  return read;
}

namespace {

// The bytes of one state (or of a plain stream): kShcRawValid or a fault.
int check_state(std::string_view state, bool response) {
  // Counts half bytes. A run of '#' stands for a transaction id of 1, 2 or 4 bytes and must start
  // on a whole byte: "12####34" makes 8 and is valid, "1##2" fails because one digit precedes the
  // run.
  size_t nibbles = 0;
  for (size_t i = 0; i < state.size();) {
    const char c = state[i];
    if (c == '#') {
      size_t run = 1;
      while (i + run < state.size() && state[i + run] == '#') ++run;
      if ((run != 2 && run != 4 && run != 8) || nibbles % 2 != 0) return kShcRawBadTransactionId;
      nibbles += run;
      i += run;
      continue;
    }
    // In a response '?' takes the place of one hex digit; a request may not hold it.
    if (!is_hex(c) && !(response && c == '?')) return kShcRawBadCharacter;
    ++nibbles;
    ++i;
  }
  // An odd digit at the end is reported as a bad character. Empty text counts 0 and is valid.
  return nibbles % 2 == 0 ? kShcRawValid : kShcRawBadCharacter;
}

int check_stream(const char* text, bool response) {
  std::string_view stream = bounded(text, kSlotText);
  if (stream.find_first_of("{}") == std::string_view::npos) return check_state(stream, response);
  // Every fault of the brackets first, then the states' bytes.
  int depth = 0;
  // States neither nest nor have anything between them, not even a space: "{12}{34}" passes, "{12}
  // {34}" does not.
  for (char c : stream) {
    if (c == '{' && ++depth > 1) return kShcRawUnbalanced;
    if (c == '}' && --depth < 0) return kShcRawUnbalanced;
    if (depth == 0 && c != '{' && c != '}') return kShcRawUnbalanced;
  }
  if (depth != 0) return kShcRawUnbalanced;
  // The bracket check above guarantees that the stream starts with '{' and that each one has its
  // '}', so neither find nor the length below can go wrong.
  for (size_t open = 0; open < stream.size(); open = stream.find('{', open + 1)) {
    const size_t close = stream.find('}', open);
    const std::string_view state = stream.substr(open + 1, close - open - 1);
    if (response && state.empty()) return kShcRawEmptyState;
    const int result = check_state(state, response);
    if (result != kShcRawValid) return result;
  }
  return kShcRawValid;
}

}  // namespace

int shc_Raw_ValidateRequestStreamConfig(const char* text) { return check_stream(text, false); }
int shc_Raw_ValidateResponseStreamConfig(const char* text) { return check_stream(text, true); }

// Counts opening braces without checking their balance. A plain stream or a null text gives 0, and
// more than nine states give 9.
int shc_GetAggregateMax(const char* text) {
  constexpr int kMaxStates = 9;
  const std::string_view stream = bounded(text, kSlotText);
  return int(std::min<long>(std::count(stream.begin(), stream.end(), '{'), kMaxStates));
}

// Copies the n-th element, counted from 1, with its braces. It returns the full size even when the
// buffer cuts it: n = 2 of "{a}{bcd}" returns 5, and a buffer of 4 holds "{bc". 0 means no such
// element, -1 an element left open at or before the n-th.
int shc_DnsListGet(const char* text, int n, char* buffer, int length) {
  if (text == nullptr || buffer == nullptr || length < 1 || n < 1) return 0;
  // The zeros end the copy below, which fills at most length - 1 bytes, and leave an empty text on
  // 0 or -1.
  std::memset(buffer, 0, size_t(length));
  std::string_view rest = bounded(text, kSlotText);
  for (int i = 1;; ++i) {
    const size_t open = rest.find('{');
    if (open == std::string_view::npos) return 0;
    const size_t close = rest.find('}', open);
    if (close == std::string_view::npos) return -1;
    if (i == n) {
      const size_t size = close - open + 1;
      std::memcpy(buffer, rest.data() + open, std::min(size, size_t(length - 1)));
      return int(size);
    }
    rest.remove_prefix(close + 1);
  }
}

namespace {

constexpr size_t kMailMax = 254;
constexpr size_t kLocalMax = 64;
constexpr size_t kLabelMax = 63;

bool local_part_ok(std::string_view local) {
  constexpr std::string_view kSpecials = "!#$%&'*+/=?^_`{|}~.-";
  if (local.empty() || local.size() > kLocalMax) return false;
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
  return std::all_of(local.begin(), local.end(),
                     [&](char c) { return is_alnum(c) || kSpecials.find(c) != std::string_view::npos; });
}

bool domain_ok(std::string_view domain) {
  int labels = 0;
  for (size_t start = 0;; ++labels) {
    size_t dot = domain.find('.', start);
    std::string_view label = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Empty labels cover a leading, a doubled and a trailing dot as well as an empty domain.
    if (label.empty() || label.size() > kLabelMax || label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), [](char c) { return is_alnum(c) || c == '-'; })) return false;
    // The counter holds the labels before this one, so a name without a dot arrives with 0 and is
    // refused.
    if (dot == std::string_view::npos) return labels + 1 >= 2;
    start = dot + 1;
  }
}

}  // namespace

int shc_Smtp_MailAddressIsValid(const char* text) {
  // One character more than allowed is read, so that a text too long shows as 255 instead of
  // passing as cut to 254.
  const std::string_view address = bounded(text, kMailMax + 1);
  if (address.size() > kMailMax) return 0;
  const size_t at = address.find('@');
  if (at == std::string_view::npos || address.find('@', at + 1) != std::string_view::npos) return 0;
  return local_part_ok(address.substr(0, at)) && domain_ok(address.substr(at + 1)) ? 1 : 0;
}

}  // namespace fulcrum
