// Support functions of the health checker (see shc_utility.h).
#include "fulcrum/shc_utility.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "cairn/util/md5.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "utils/dbg.h"

namespace fulcrum {

// Holds the settings word block shcEnv and the helpers that the health checker's code shares:
// tracing, time, name and address formatting, target lists, request strings and digests. shcTrace
// is the common way out for messages and is gated by the bits of shcEnv.debugLevel. For a probe's
// request text, shc_BuildRequestString first tries shc_RequestString_Expand, which relies on
// shc_RequestString_IsSimple and the table of short forms, and substitutes the server address only
// if that gives nothing. Results are written into the caller's buffers.
ShcEnv shcEnv;

void shcTrace(uint32_t bit, const char* format, ...) {
  if ((shcEnv.debugLevel & bit) == 0) return;
  // A longer message is cut to 1023 characters.
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // Passed as an argument, not as the format, so a percent sign in the finished text is not read
  // again.
  utils::dbgprintf("%s", line);
  // Every printed line holds the caller for a millisecond, which adds up in long dumps.
  shc_delay(1);
}

// ---------------------------------------------------------------------------
// Time and delay

void shc_TimeDiff(const ShcTimeval* a, const ShcTimeval* b, ShcTimeval* result) {
  // With any pointer null the result is left as it was.
  if (a == nullptr || b == nullptr || result == nullptr) return;
  auto micros = [](const ShcTimeval* t) { return int64_t{t->tv_sec} * 1000000 + t->tv_usec; };
  // b minus a, in 64 bits so that the microseconds do not overflow. From 1.900000 to 3.100000 the
  // difference is 1200000, stored as 1 and 200000. If b is the earlier, neither part is positive:
  // -1 and -200000.
  int64_t diff = micros(b) - micros(a);
  result->tv_sec = static_cast<int32_t>(diff / 1000000);
  result->tv_usec = static_cast<int32_t>(diff % 1000000);
}

void shc_TimeClear(ShcTimeval* tv) {
  if (tv != nullptr) *tv = {0, 0};
}

void shc_TimeDump(const ShcTimeval* tv, const char* processName, uint32_t address, uint32_t port, const char* message) {
  if ((shcEnv.debugLevel & kShcDbgTimeStamp) == 0) return;
  ose::TimePair now{};
  // Without a time to print, the current clock is taken.
  if (tv == nullptr) {
    ose::rtc_get_time(&now);
  } else {
    now = {static_cast<uint32_t>(tv->tv_sec), static_cast<uint32_t>(tv->tv_usec)};
  }
  ose::OSTICK micros = 0;
  ose::OSTICK ticks = ose::get_systime(&micros);
  shcTrace(kShcDbgTimeStamp, "shc_TimeDump: %s, %d.%d.%d.%d:%d, time: %lu.%06lu, sys-time: 0x%08x 0x%08x, %s\n",
           processName != nullptr ? processName : "?procName?", int(address >> 24), int(address >> 16 & 0xFF),
           int(address >> 8 & 0xFF), int(address & 0xFF), int(port), static_cast<unsigned long>(now.seconds),
           static_cast<unsigned long>(now.micros), unsigned(ticks), unsigned(micros),
           message != nullptr ? message : "?msg?");
}

uint32_t shcGetEpochTime() {
  ose::TimePair now{};
  ose::rtc_get_time(&now);
  return now.seconds;
}

uint32_t shcGetOperTime() {
  // Ticks times the microseconds per tick, in double because the product soon exceeds 32 bits.
  // 5500 ticks of 1000 microseconds give 5; the fraction is dropped.
  return static_cast<uint32_t>(double(ose::get_ticks()) * double(ose::system_tick()) / 1000000.0);
}

void shc_delay(uint32_t ms) { ose::delay(ms); }

// ---------------------------------------------------------------------------
// Names and formatters

const char* shc_CfgOperationToName(uint32_t operation) {
  static const char* const kNames[] = {"CREATE-OPER", "MODIFY-OPER", "DELETE-OPER", "ADD-RS-OPER", "DEL-RS-OPER"};
  return operation >= 1 && operation <= 5 ? kNames[operation - 1] : "Unknown-operation";
}

const char* shc_StandbyCause_ToString(uint32_t cause) {
  static const char* const kCauses[] = {"--", "for low volume flashCrowd support", "for high volume flashCrowd support",
                                        "as a replacementService"};
  return cause <= 3 ? kCauses[cause] : "unknown";
}

int shc_FormatHistoryString(uint32_t history, int samples, char* buffer, int size, int* percentOk) {
  constexpr int kColumns = 32;
  // The 32 columns and the terminator need 33 bytes. A smaller buffer is not written at all.
  if (buffer == nullptr || size < kColumns + 1) {
    if (percentOk != nullptr) *percentOk = 0;
    shcTrace(kShcDbgError, "shc_FormatHistoryString: buffer too small %d\n", size);
    return -1;
  }
  std::memset(buffer, 0, size_t(size));
  std::memset(buffer, ' ', kColumns);
  // More than 32 samples count as 32, the width of the history word.
  int n = std::min(samples, kColumns);
  int successes = 0;
  for (int i = 0; i < n; ++i) {
    // The top bit is read first and goes to the rightmost column, later ones to its left. History
    // 0xC0000000 with 3 samples gives 29 blanks and "-++", and 2 * 100 / 3 makes 66 percent.
    bool ok = (history >> (31 - i) & 1) != 0;
    buffer[kColumns - 1 - i] = ok ? '+' : '-';
    successes += ok ? 1 : 0;
  }
  // The check on n keeps zero samples from dividing by zero.
  if (percentOk != nullptr) *percentOk = n > 0 ? successes * 100 / n : 0;
  return n;
}

const char* shc_searchProfileList(const char* list, const char* name) {
  if (list == nullptr || name == nullptr) {
    shcTrace(kShcDbgError, "shc_searchProfileList: null argument\n");
    return nullptr;
  }
  std::string_view wanted(name);
  for (const char* item = list; *item != '\0';) {
    const char* end = std::strchr(item, ' ');
    size_t length = end != nullptr ? size_t(end - item) : std::strlen(item);
    // Whole items are compared, so "http" does not match "http1". The pointer returned lies inside
    // list, and the text there runs on past the item.
    if (std::string_view(item, length) == wanted) return item;
    if (end == nullptr) break;
    item = end + 1;
  }
  return nullptr;
}

int shc_StringToIp(const char* text, uint32_t* address) {
  if (text == nullptr || address == nullptr) return -1;
  // Reads at most 16 characters, so a long or unterminated text is refused without being followed
  // to its end.
  size_t length = strnlen(text, 16);
  if (length < 7 || length > 15) return -1;
  if (std::count(text, text + length, '.') != 3) return -1;
  // With exactly three dots, none at either end and none adjacent, there are four parts of at
  // least one digit.
  if (text[0] == '.' || text[length - 1] == '.' || std::strstr(text, "..") != nullptr) return -1;
  uint32_t value = 0;
  uint32_t part = 0;
  for (size_t i = 0; i <= length; ++i) {
    if (i == length || text[i] == '.') {
      value = value << 8 | part;
      part = 0;
      continue;
    }
    bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    part = part * 10 + uint32_t(text[i] - '0');
    // Checked after each character, so part cannot grow past 255 unnoticed. *address stays
    // unwritten on failure.
    if (!digit || part > 255) return -1;
  }
  *address = value;
  return 1;
}

int shc_CalculateRSLongName(const char* serviceGroupName, const char* realServiceName, char* buffer, int length) {
  if (serviceGroupName == nullptr || realServiceName == nullptr || buffer == nullptr || length <= 0) return -1;
  // Cleared before the remaining checks, so a refused name leaves an empty string in the buffer.
  std::memset(buffer, 0, size_t(length));
  size_t sg = std::strlen(serviceGroupName);
  size_t rs = std::strlen(realServiceName);
  if (rs == 0) return -1;
  // The 3 stands for " (" and ")". "web" in group "grp" makes 9 characters and fits a length of
  // 10, but not 9.
  if (sg + rs + 3 > size_t(length - 1)) {
    shcTrace(kShcDbgError, "shc_CalculateRSLong: buff too small %d, sg %d, rs %d\n", length, int(sg), int(rs));
    return -1;
  }
  // "rs (sg)", its terminator from the clearing above: the room is checked.
  char* out = std::copy_n(realServiceName, rs, buffer);
  out = std::copy_n(" (", 2, out);
  out = std::copy_n(serviceGroupName, sg, out);
  *out = ')';
  return 1;
}

// ---------------------------------------------------------------------------
// Probe targets

int shc_CountTargetsOnTheWire(const ShcProbeTarget* targets) {
  if (targets == nullptr) {
    shcTrace(kShcDbgError, "shc_CountTargetsOnTheWire: null target list\n");
    return 0;
  }
  int count = 0;
  for (const ShcProbeTarget* t = targets; t != nullptr; t = t->next) count += t->onTheWire != 0 ? 1 : 0;
  return count;
}

ShcProbeTarget* shc_srcAddressInProbeList(uint32_t address, ShcProbeTarget* targets) {
  for (ShcProbeTarget* t = targets; t != nullptr; t = t->next) {
    // A target of this address whose probeStatus is already set is passed over, so the same
    // address listed twice yields the next one still at 0.
    if (ose::get32(t->address, 0) == address && t->probeStatus == 0) return t;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Service-group records

void shcSortRealServices(uint8_t* serviceGroup) {
  if (serviceGroup == nullptr) return;
  // The count is taken from the record and trusted as the number of entries that follow.
  uint32_t count = ose::get32(serviceGroup, kShcGroupNumEntries);
  uint8_t* entries = serviceGroup + kShcGroupEntries;
  auto name = [&](uint32_t i) {
    return reinterpret_cast<const char*>(entries + i * kShcRealServiceSize + kShcRealServiceName);
  };
  for (bool swapped = true; swapped;) {
    swapped = false;
    // Written as i + 1 < count because count - 1 would wrap for an empty group.
    for (uint32_t i = 0; i + 1 < count; ++i) {
      // The compare stops at the field's width, as a name may fill it without a terminator. Only a
      // strictly greater name is swapped: equal names keep their order and the passes come to an
      // end.
      if (std::strncmp(name(i), name(i + 1), kShcRealServiceNameWidth) > 0) {
        // Whole records change places, so a pointer to an entry may refer to another service after
        // the sort.
        std::swap_ranges(entries + i * kShcRealServiceSize, entries + (i + 1) * kShcRealServiceSize,
                         entries + (i + 1) * kShcRealServiceSize);
        swapped = true;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// HTTP request strings

namespace {

constexpr const char* kHttp10 = "GET %s HTTP/1.0\r\nHOST: \r\n\r\n";
constexpr const char* kHttp11 = "GET %s HTTP/1.1\r\nHOST: \r\n\r\n";
// The format's own length, with the two characters of %s counted in.
constexpr size_t kLongestFormat = 27;  // an expansion's length beyond its path
constexpr size_t kPrefixCompared = 19;
constexpr std::string_view kTerminator = "\r\n\r\n";

}  // namespace

// The prefix length leaves out the terminator, so it is also the offset of the path. Empty rows
// have a null prefix and are skipped by the search.
const shcSimpleRequestEntry shcSimpleRequestTable[5] = {
    {"GET ", 1, kHttp10, std::char_traits<char>::length("GET ")},
    {"GET-1.0 ", 10, kHttp10, std::char_traits<char>::length("GET-1.0 ")},
    {"GET-1.1 ", 11, kHttp11, std::char_traits<char>::length("GET-1.1 ")},
    {nullptr, 0, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};

namespace {

// The length of a simple request without its trailing terminator.
size_t simple_request_length(std::string_view text) {
  // 9 is "GET ", one character of path and the terminator. "GET \r\n\r\n" has only 8, keeps its
  // line ends and is therefore refused as a simple request.
  return text.size() >= 9 && text.ends_with(kTerminator) ? text.size() - kTerminator.size() : text.size();
}

}  // namespace

uint32_t shc_RequestString_IsSimple(const char* text, int bufferLength, const shcSimpleRequestEntry** entry) {
  if (text == nullptr || bufferLength <= 30) return 0;
  std::string_view whole(text);
  // The whole text plus the format must stay below the buffer length, so the expansion fits uncut.
  if (whole.size() <= 4 || whole.size() + kLongestFormat >= size_t(bufferLength)) return 0;
  std::string_view request = whole.substr(0, simple_request_length(whole));
  bool terminated = request.size() != whole.size();
  // A line break left after the trailing terminator is taken off means a request written out in
  // full.
  if (request.find_first_of("\r\n") != std::string_view::npos) return 0;
  // The one blank allowed is the prefix's own, so a path with blanks or an added protocol version
  // is not simple.
  if (std::count(request.begin(), request.end(), ' ') != 1) return 0;
  char upper[kPrefixCompared + 1] = {};
  for (size_t i = 0; i < kPrefixCompared && i < request.size(); ++i) {
    // Only this copy is raised to upper case, so "get /a" matches while the path keeps its case.
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(request[i])));
  }
  for (const shcSimpleRequestEntry& e : shcSimpleRequestTable) {
    if (e.prefix == nullptr || std::strncmp(upper, e.prefix, e.prefixLength) != 0) continue;
    if (entry != nullptr) *entry = &e;
    // The form's type, plus 1000 if the text ended in the terminator: "GET-1.1 /a" gives 11, and
    // with the terminator 1011.
    return e.requestType + (terminated ? 1000 : 0);
  }
  return 0;
}

int shc_RequestString_SimpleTypeTranslate(char* text) {
  if (text == nullptr) {
    shcTrace(kShcDbgError, "shc_RequestString_SimpleTypeTranslate: null text\n");
    return 0;
  }
  // Below 1000 covers both a text that is not simple and one with no terminator to remove. The
  // length of 128 limits the text to 100 characters.
  if (shc_RequestString_IsSimple(text, 128, nullptr) < 1000) return 0;
  // Cannot be null here, and the first match is the trailing one, since a simple request has no
  // other line break.
  char* terminator = std::strstr(text, "\r\n\r\n");
  std::memset(terminator, 0, kTerminator.size());
  return 1;
}

namespace {

// Appends `piece` to the text of `length` characters in a buffer of `size`
// bytes, cut to size - 1 characters with the trace named by `what`.
void append_cut(char* buffer, int size, size_t& length, std::string_view piece, const char* what) {
  // length must not exceed size - 1 on entry, or max - length would wrap. The cut below keeps that
  // true for the next call.
  size_t max = size_t(size - 1);
  size_t copy = piece.size();
  if (length + copy > max) {
    shcTrace(kShcDbgError,
             "shc_BuildRequestString: %s growing too big, truncating! cpylen: %d, buf: %d, total: %d, max: %d\n", what,
             int(copy), size, int(length), int(max));
    copy = max - length;
  }
  std::memcpy(buffer + length, piece.data(), copy);
  length += copy;
}

}  // namespace

int shc_RequestString_Expand(const char* request, char* buffer, int bufferLength) {
  const shcSimpleRequestEntry* simple = nullptr;
  if (buffer == nullptr || shc_RequestString_IsSimple(request, bufferLength, &simple) == 0) return 0;
  // The path is what follows the prefix, without a trailing terminator: the
  // form's expansion ends the request itself.
  std::string_view whole(request);
  // A copy, because snprintf needs a terminated string and the view may end before the terminator
  // of the request.
  const std::string path(whole.substr(simple->prefixLength, simple_request_length(whole) - simple->prefixLength));
  int length = std::snprintf(buffer, size_t(bufferLength), simple->format, path.c_str());
  return std::min(length, bufferLength - 1);
}

int shc_BuildRequestString(const ShcProbeTarget* target, const uint8_t* profile, char* buffer, int bufferLength) {
  if (buffer == nullptr || bufferLength <= 0) return 0;
  // Cleared before the null checks, so callers get an empty string on a missing target. It also
  // supplies the terminator for append_cut, which copies none.
  std::memset(buffer, 0, size_t(bufferLength));
  if (target == nullptr || profile == nullptr) return 0;
  // One byte more than the profile's field, zeroed, so a request that fills the field is still
  // terminated.
  char request[kShcProfileRequestWidth + 1] = {};
  std::memcpy(request, profile + kShcProfileRequest,
              ose::text_length(profile, kShcProfileRequest, kShcProfileRequestWidth));

  if (int length = shc_RequestString_Expand(request, buffer, bufferLength); length > 0) return length;

  const uint8_t* a = target->address;
  char address[16];
  std::snprintf(address, sizeof address, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
  constexpr std::string_view kServerIp = "$SvrIP";
  std::string_view rest(request);
  size_t length = 0;
  for (size_t at; (at = rest.find(kServerIp)) != std::string_view::npos; rest.remove_prefix(at + kServerIp.size())) {
    append_cut(buffer, bufferLength, length, rest.substr(0, at), "prefix-string");
    append_cut(buffer, bufferLength, length, address, "sub-string");
  }
  append_cut(buffer, bufferLength, length, rest, "prefix-string");
  return int(length);
}

// ---------------------------------------------------------------------------
// Checksums, digests and random bytes

uint16_t shcLayerThreeIcmpChecksum(const uint8_t* buffer, uint16_t length) {
  uint32_t sum = 0;
  // The first byte of each pair is the high one. The 32-bit sum cannot overflow, since a 16-bit
  // length gives at most 32768 words.
  for (uint16_t i = 0; i + 1 < length; i += 2) sum += uint32_t(buffer[i]) << 8 | buffer[i + 1];
  // An odd last byte counts as the high half of a word padded with zero.
  if (length % 2 != 0) sum += uint32_t(buffer[length - 1]) << 8;
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  // The complement of the folded sum: the bytes 08 00 00 01 add up to 0x0801 and give 0xF7FE.
  return static_cast<uint16_t>(~sum);
}

int shc_Md5Hash(const uint8_t* data, int length, uint8_t* digest) {
  if (data == nullptr || digest == nullptr || length <= 0) {
    shcTrace(kShcDbgError, "shc_Md5Hash: bad argument, length %d\n", length);
    return 0;
  }
  cairn::MDstate md;
  cairn::MDbegin(&md);
  uint8_t block[64];  // MDupdate turns the bytes of a block in place
  size_t whole = size_t(length) / 64 * 64;
  for (size_t at = 0; at < whole; at += 64) {
    // Copied first, so the caller's data stays unchanged.
    std::memcpy(block, data + at, 64);
    cairn::MDupdate(&md, block, 512);
  }
  size_t rest = size_t(length) - whole;
  std::memcpy(block, data + whole, rest);
  // The last call is made even with nothing left. 130 bytes give two full blocks and then 16 bits;
  // 64 bytes give one block and then 0 bits.
  cairn::MDupdate(&md, block, unsigned(rest * 8));
  cairn::MDdigest(&md, digest);
  return 1;
}

uint32_t shc_GetRandom(uint8_t* buffer) {
  if (buffer == nullptr) return 0;
  // Drawn into a local array first, so a failed draw returns 0 and leaves the caller's 16 bytes as
  // they were.
  uint8_t fresh[16];
  if (RAND_bytes(fresh, sizeof fresh) != 1) return 0;
  // The old first word is read before it is overwritten, to report a draw that repeats it. The
  // buffer must therefore hold initialised bytes on entry.
  uint32_t previous = ose::get32(buffer, 0);
  std::memcpy(buffer, fresh, sizeof fresh);
  uint32_t result = ose::get32(buffer, 0);
  if (result == previous) shcTrace(kShcDbgError, "shc_GetRandom: --ERROR-- random was regenerated\n");
  return result;
}

void shc_DumpRawBytes(const char* label, const uint8_t* data, uint8_t length) {
  if ((shcEnv.debugLevel & kShcDbgRawBytes) == 0 || data == nullptr) return;
  shcTrace(kShcDbgRawBytes, "shc_DumpRawBytes: %s (%d bytes)\n", label != nullptr ? label : "", int(length));
  constexpr int kPerLine = 20;
  // Three characters for each of 20 bytes, then the line end and a terminator: 63 in all.
  char line[kPerLine * 3 + 3];
  for (int at = 0; at < length; at += kPerLine) {
    int used = 0;
    for (int i = at; i < length && i < at + kPerLine; ++i) used += std::snprintf(line + used, 4, " %02x", data[i]);
    // Only a full line ends itself. A shorter last one is closed by the trace after the loop.
    std::snprintf(line + used, 3, "%s", used == kPerLine * 3 ? "\r\n" : "");
    shcTrace(kShcDbgRawBytes, "%s", line);
  }
  shcTrace(kShcDbgRawBytes, "\r\n");
}

}  // namespace fulcrum
