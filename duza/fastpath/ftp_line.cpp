// The FTP control lines that carry a data-connection address.
#include "duza/fastpath/ftp_line.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace duza {
namespace {

// The pattern's groups: 1 the prefix, 2 the keyword, 3 the whole address,
// 4 to 9 its numbers, 10 the trailer.
constexpr uint32_t kPrefixGroup = 1;
constexpr uint32_t kKeywordGroup = 2;
constexpr uint32_t kAddressGroup = 3;
constexpr uint32_t kTrailerGroup = 10;
constexpr uint32_t kGroups = 11;  // with the whole match

struct NumberText {
  char text[4];
  uint32_t length;
};

constexpr std::array<NumberText, 256> kNumberTexts = [] {
  std::array<NumberText, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    NumberText& t = table[n];
    if (n >= 100) t.text[t.length++] = char('0' + n / 100);
    if (n >= 10) t.text[t.length++] = char('0' + n / 10 % 10);
    t.text[t.length++] = char('0' + n % 10);
  }
  return table;
}();

struct MatchDataFree {
  void operator()(pcre2_match_data* match) const { pcre2_match_data_free(match); }
};

// The six bytes the new address is written as: the address from its most
// significant byte, then the port's high and low byte.
std::array<uint8_t, 6> address_bytes(const ftp_addr_t& a) {
  return {uint8_t(a.address >> 24), uint8_t(a.address >> 16), uint8_t(a.address >> 8),
          uint8_t(a.address),       uint8_t(a.port >> 8),     uint8_t(a.port)};
}

}  // namespace

ftp_lineType parse_data(const pcre2_code* pattern, const char* line, ftp_ctldata_t& ctldata, uint32_t length) {
  if (pattern == nullptr || line == nullptr) return FTP_NOMATCH;
  const std::unique_ptr<pcre2_match_data, MatchDataFree> match(pcre2_match_data_create(kGroups, nullptr));
  if (match == nullptr) return FTP_NOMATCH;
  if (pcre2_match(pattern, reinterpret_cast<PCRE2_SPTR>(line), length, 0, 0, match.get(), nullptr) <
      int(kTrailerGroup + 1)) {
    return FTP_NOMATCH;
  }
  const PCRE2_SIZE* at = pcre2_get_ovector_pointer(match.get());
  ctldata.line = line;
  ctldata.prefixStart = uint32_t(at[2 * kPrefixGroup]);
  for (uint32_t g = 0; g < 7; ++g) {
    ctldata.groupStart[g] = uint32_t(at[2 * (kAddressGroup + g)]);
    ctldata.groupEnd[g] = uint32_t(at[2 * (kAddressGroup + g) + 1]);
  }
  ctldata.trailerStart = uint32_t(at[2 * kTrailerGroup]);
  ctldata.trailerEnd = uint32_t(at[2 * kTrailerGroup + 1]);
  return line[at[2 * kKeywordGroup]] == '2' ? FTP_227 : FTP_PORT;
}

ftp_addr_t ftp_parse_ip_port(const char* line, const ftp_ctldata_t& ctldata) {
  uint32_t numbers[6] = {};
  for (uint32_t i = 0; i < 6; ++i) {
    char digits[4] = {};
    const uint32_t start = ctldata.groupStart[1 + i];
    const uint32_t end = ctldata.groupEnd[1 + i];
    std::memcpy(digits, line + start, end - start < 3 ? end - start : 3);
    numbers[i] = uint32_t(std::atoi(digits));
  }
  ftp_addr_t a;
  a.address = numbers[0] << 24 | (numbers[1] & 0xFF) << 16 | (numbers[2] & 0xFF) << 8 | (numbers[3] & 0xFF);
  a.port = uint16_t(numbers[4] << 8 | (numbers[5] & 0xFF));
  return a;
}

bool rewrite(const char* line, const ftp_ctldata_t& ctldata, const ftp_addr_t& address, char* out, uint32_t room,
             uint32_t& length) {
  const uint32_t prefix = ctldata.groupStart[0] - ctldata.prefixStart;
  const uint32_t trailer = ctldata.trailerEnd - ctldata.trailerStart;
  const std::array<uint8_t, 6> bytes = address_bytes(address);
  uint32_t numbers = uint32_t(bytes.size()) - 1;  // the commas
  for (uint8_t b : bytes) numbers += kNumberTexts[b].length;
  if (uint64_t(prefix) + numbers + trailer + 1 > room) return false;
  char* at = out;
  std::memcpy(at, line + ctldata.prefixStart, prefix);
  at += prefix;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) *at++ = ',';
    uint32_t n = 0;
    const char* text = numtoasc(bytes[i], n);
    std::memcpy(at, text, n);
    at += n;
  }
  std::memcpy(at, line + ctldata.trailerStart, trailer);
  at += trailer;
  *at = '\0';
  length = uint32_t(at - out);
  return true;
}

const char* numtoasc(uint8_t byte, uint32_t& length) {
  length = kNumberTexts[byte].length;
  return kNumberTexts[byte].text;
}

const char* ftp_print_ip_addr(uint32_t address, char* buffer) {
  std::memset(buffer, 0, kFtpIpTextBytes);
  char* at = buffer;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) *at++ = '.';
    uint32_t n = 0;
    const char* text = numtoasc(uint8_t(address >> shift), n);
    std::memcpy(at, text, n);
    at += n;
  }
  return buffer;
}

bool ftp_portCommandAllowed(uint32_t controlClientAddress, const ftp_addr_t& named) {
  return named.address == controlClientAddress && named.port >= kFtpFirstUnprivilegedPort;
}

ftp_addr_t ftp_passiveTarget(uint32_t realServiceAddress, const ftp_addr_t& named, bool& otherHost) {
  otherHost = named.address != realServiceAddress;
  return {realServiceAddress, named.port};
}

}  // namespace duza
