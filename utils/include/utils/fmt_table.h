// The system logger's table of event formats.
//
// An event signal carries only its id, level and raw arguments; the text of
// an event lives in its static record in the raising load module, whose
// runtime registers it with the logger. One registered format, a
// LogFmtEntry, has the same bytes in the registration signal (from offset
// 0x0C) and in the table (big-endian words):
//
//   +0x00 event id           +0x04 format version (byte)    +0x08 level 0-7
//   +0x0C 20 argument offsets, counted from offset 0x50 of the event signal
//   +0x5C 20 argument sizes in bytes (a text argument: the size of its field)
//   +0xAC format length, terminator included          +0xB0 the format text
//
// Formats are found by a 32-bit key: the event id OR the two low bits of the
// format version shifted to the id's two top bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace utils {

inline constexpr uint32_t FMT_OFF_ID = 0x00;
inline constexpr uint32_t FMT_OFF_VERSION = 0x04;
inline constexpr uint32_t FMT_OFF_LEVEL = 0x08;
inline constexpr uint32_t FMT_OFF_ARG_OFFSETS = 0x0C;
inline constexpr uint32_t FMT_OFF_ARG_SIZES = 0x5C;
inline constexpr uint32_t FMT_OFF_LENGTH = 0xAC;
inline constexpr uint32_t FMT_OFF_TEXT = 0xB0;
inline constexpr uint32_t FMT_MAX_ARGS = 20;

// Read access to an entry (in a signal or in the table).
class LogFmtEntry {
 public:
  explicit LogFmtEntry(const uint8_t* bytes) : bytes_(bytes) {}

  uint32_t id() const;
  uint8_t version() const;
  uint32_t level() const;
  // Argument i (0-19): where its storage lies from offset 0x50 of the event,
  // and its size.
  uint32_t argOffset(uint32_t i) const;
  uint32_t argSize(uint32_t i) const;
  // The announced length, terminator included, and the text.
  uint32_t length() const;
  const char* text() const { return reinterpret_cast<const char*>(bytes_ + FMT_OFF_TEXT); }

  const uint8_t* bytes() const { return bytes_; }

 private:
  const uint8_t* bytes_;
};

// The name of an event's level: "EMERGENCY", "ALERT", "CRITICAL", "ERROR",
// "WARNING", "NOTICE", "INFO", "DEBUG" for 0-7 (the level's low three bits).
const char* LogLevelPrint(int32_t level);

class FormatTable {
 public:
  FormatTable() = default;
  ~FormatTable();
  FormatTable(const FormatTable&) = delete;
  FormatTable& operator=(const FormatTable&) = delete;

  // Adds a heap copy of the entry at `entry`, of which `available` bytes may
  // be read. The copy's text is always terminated right after the announced
  // length, so a text that lacks its terminator keeps all its characters.
  // False when an entry of the same key exists (the first registration
  // stays), when the text would lie beyond `available`, or when the heap is
  // exhausted.
  bool addFmt(const uint8_t* entry, size_t available);

  // The entry of exactly `key`, or null.
  const uint8_t* findFmt(uint32_t key) const;
  const uint8_t* findFmt(uint32_t id, uint16_t version) const { return findFmt(getHashKey(id, version)); }

  static uint32_t extractKey(const uint8_t* entry);
  static uint32_t getHashKey(uint32_t id, uint32_t version) { return id | version << 30; }

  // A new heap text holding the entry's format, terminated (the caller frees
  // it with loadmod::free); null when the heap is exhausted.
  static char* getString(const uint8_t* entry);

  // Prints one line per entry in key order with `print` (utils::dbgprintf by
  // default): "KEY:0x%08X - EID:0x%02X VER:0x%02X LEN:%02d FMT:%s\n".
  void dumpTbl(int (*print)(const char*, ...) = nullptr) const;

  size_t size() const { return entries_.size(); }

  // The heap the entries lie on went with its process: they are forgotten,
  // not freed.
  void abandon() { entries_.clear(); }

 private:
  std::map<uint32_t, uint8_t*> entries_;
};

}  // namespace utils
