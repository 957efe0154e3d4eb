// The logger's table of event formats.

#include "utils/fmt_table.h"

#include <cstring>

#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "utils/dbg.h"

namespace utils {

const char* LogLevelPrint(int32_t level) {
  static const char* const kNames[] = {"EMERGENCY", "ALERT", "CRITICAL", "ERROR", "WARNING", "NOTICE", "INFO", "DEBUG"};
  return kNames[level & 7];
}

uint32_t LogFmtEntry::id() const { return ose::get32(bytes_, FMT_OFF_ID); }
uint8_t LogFmtEntry::version() const { return ose::get8(bytes_, FMT_OFF_VERSION); }
uint32_t LogFmtEntry::level() const { return ose::get32(bytes_, FMT_OFF_LEVEL); }
uint32_t LogFmtEntry::argOffset(uint32_t i) const { return ose::get32(bytes_, FMT_OFF_ARG_OFFSETS + 4 * i); }
uint32_t LogFmtEntry::argSize(uint32_t i) const { return ose::get32(bytes_, FMT_OFF_ARG_SIZES + 4 * i); }
uint32_t LogFmtEntry::length() const { return ose::get32(bytes_, FMT_OFF_LENGTH); }

FormatTable::~FormatTable() {
  for (auto& [key, entry] : entries_) loadmod::free(entry);
}

bool FormatTable::addFmt(const uint8_t* entry, size_t available) {
  if (available < FMT_OFF_TEXT) return false;
  uint32_t length = LogFmtEntry(entry).length();
  if (length > available - FMT_OFF_TEXT) return false;
  uint32_t key = extractKey(entry);
  if (entries_.count(key)) return false;
  auto* copy = static_cast<uint8_t*>(loadmod::malloc(FMT_OFF_TEXT + length + 1));
  if (!copy) return false;
  std::memcpy(copy, entry, FMT_OFF_TEXT + length);
  copy[FMT_OFF_TEXT + length] = 0;
  entries_.emplace(key, copy);
  return true;
}

const uint8_t* FormatTable::findFmt(uint32_t key) const {
  auto it = entries_.find(key);
  return it != entries_.end() ? it->second : nullptr;
}

uint32_t FormatTable::extractKey(const uint8_t* entry) {
  LogFmtEntry e(entry);
  return getHashKey(e.id(), e.version());
}

char* FormatTable::getString(const uint8_t* entry) {
  LogFmtEntry e(entry);
  size_t n = strnlen(e.text(), e.length());
  auto* text = static_cast<char*>(loadmod::malloc(n + 1));
  if (!text) return nullptr;
  std::memcpy(text, e.text(), n);
  text[n] = 0;
  return text;
}

void FormatTable::dumpTbl(int (*print)(const char*, ...)) const {
  if (!print) print = dbgprintf;
  for (const auto& [key, bytes] : entries_) {
    LogFmtEntry e(bytes);
    char* text = getString(bytes);
    print("KEY:0x%08X - EID:0x%02X VER:0x%02X LEN:%02d FMT:%s\n", key, e.id(), uint32_t(e.version()), e.length(),
          text ? text : "");
    loadmod::free(text);
  }
}

}  // namespace utils
