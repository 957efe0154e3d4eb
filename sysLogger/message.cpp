// Log messages: the heading, the process name, the generic body, and the
// lookup of an event's format.

#include "sysLogger/message.h"

#include <cstring>
#include <ctime>

#include "loadmod/event.h"
#include "ose/bytes.h"
#include "sysLogger/defs.h"
#include "sysLogger/roster_ifc.h"
#include "utils/fmt.h"
#include "utils/fmt_table.h"

namespace sysLogger {

namespace {

using loadmod::EVT_OFF_ADDRESS;
using loadmod::EVT_OFF_ID;
using loadmod::EVT_OFF_NAME;
using loadmod::EVT_OFF_PID;
using loadmod::EVT_OFF_REALM;
using loadmod::EVT_OFF_SUBSCRIBER;
using loadmod::EVT_OFF_TIME;
using loadmod::EVT_OFF_VERSION;
using loadmod::EVT_OFF_ZERO;

// Turns a raw event into one line of text. sysLoggerFormatMessage looks up the event's format,
// then has the message write its heading and after it the body, either from the format or as a
// generic line of numbers. The heading starts kHeadingOffset bytes into the buffer; the blanks
// before it are where set_priority writes the priority without moving the text. The heading must
// come first, because it restarts the buffer, while the body is appended at the terminating NUL.
constexpr size_t kProcessNameBytes = 100;
constexpr size_t kRaiserNameBytes = 20;

// The modules whose process name is qualified by the raiser's, and the
// network processor's, which is qualified by the realm alone.
constexpr uint32_t kEthModule = 0x320000;
constexpr uint32_t kLagModule = 0x330000;
constexpr uint32_t kNetProcessorModule = 0x450000;

// A vSwitch or vRouter as the heading shows it: by its name, or by its
// number while it has none.
void put_name(char* out, size_t size, const char* name, uint32_t n) {
  if (name)
    utils::snprintf(out, size, "%s", name);
  else
    utils::snprintf(out, size, "%u", n);
}

}  // namespace

// `out` takes exactly 20 characters and the NUL: 0 seconds in UTC gives "Jan  1 00:00:00 1970".
void time_text(uint32_t seconds, bool utc, char out[21]) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The zone's offset is added first and the sum is broken down as UTC, so the C library's own
  // time zone plays no part.
  time_t t = time_t(seconds) + (utc ? 0 : ose::get_time_zone());
  struct tm tm {};
  gmtime_r(&t, &tm);
  utils::snprintf(out, 21, "%s %2d %02d:%02d:%02d %d", kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_year + 1900);
}

SyslogMessage::SyslogMessage() {
  // The blanks keep a NUL out of the reserve: length() of a new message is kHeadingOffset, not 0,
  // and add_text appends behind the reserve.
  std::memset(text, ' ', kHeadingOffset);
  text[kHeadingOffset] = 0;
}

size_t SyslogMessage::length() const { return strnlen(text, kTextBytes); }

// `out` must have room for kProcessNameBytes. The upper half of the event id selects the module:
// id 0x330012 belongs to 0x330000, kLagModule.
void SyslogMessage::get_process_name(EventView event, char* out) {
  const uint8_t* e = event.bytes;
  uint32_t module = ose::get32(e, EVT_OFF_ID) & 0xFFFF0000;
  const char* name = sysLoggerFindDefs(module)->name;
  uint8_t subscriber = ose::get8(e, EVT_OFF_SUBSCRIBER);
  uint8_t realm = ose::get8(e, EVT_OFF_REALM);
  if (module == kEthModule || module == kLagModule) {
    // One byte longer than the field and zeroed, so strchr finds an end even when the name fills
    // its 20 bytes. A raiser "abc.3" adds ".3" to the module's name; without a dot the module's
    // name stands alone.
    char raiser[kRaiserNameBytes + 1] = {};
    std::memcpy(raiser, e + EVT_OFF_NAME, kRaiserNameBytes);
    const char* dot = std::strchr(raiser, '.');
    if (dot)
      utils::snprintf(out, kProcessNameBytes, "%s.%s", name, dot + 1);
    else
      utils::snprintf(out, kProcessNameBytes, "%s", name);
    return;
  }
  if (module == kNetProcessorModule) {
    // vSwitch 255 with vRouter 0 gets the bare name. Otherwise only the vRouter is added, so
    // vRouter 5 gives the name and ".5" whatever the vSwitch.
    if (subscriber == 255 && realm == 0)
      utils::snprintf(out, kProcessNameBytes, "%s", name);
    else
      utils::snprintf(out, kProcessNameBytes, "%s.%u", name, uint32_t(realm));
    return;
  }
  char vswitch[kProcessNameBytes], vrouter[kProcessNameBytes];
  // Both tables are null until the logger creates them; until then the numbers are shown, as for a
  // row without a name.
  put_name(vswitch, sizeof vswitch, subscribers ? subscribers->find(subscriber) : nullptr, subscriber);
  put_name(vrouter, sizeof vrouter, realms ? realms->find(realm) : nullptr, realm);
  switch (sysLoggerFindDefs(module)->virtualization) {
    case kSystemWide: utils::snprintf(out, kProcessNameBytes, "%s", name); break;
    case kPerVSwitch: utils::snprintf(out, kProcessNameBytes, "%s.%s", name, vswitch); break;
    case kPerVRouter: utils::snprintf(out, kProcessNameBytes, "%s.%s.%s", name, vswitch, vrouter); break;
    default: out[0] = 0;
  }
}

void SyslogMessage::add_heading(EventView event, int32_t level_) {
  const uint8_t* e = event.bytes;
  level = level_;
  event_id = ose::get32(e, EVT_OFF_ID);
  time = ose::get32(e, EVT_OFF_TIME);
  card = ose::get32(e, EVT_OFF_ADDRESS) >> 16;
  pid = ose::get32(e, EVT_OFF_PID);
  heading_offset = kHeadingOffset;

  char when[21];
  time_text(time, false, when);
  uint32_t address = ose::get32(e, EVT_OFF_ADDRESS);
  char card_text[8];
  // The low half decides the form: 0x01020304 shows as "020304", while 0x01020000 shows as just
  // "2".
  if (address & 0xFFFF)
    utils::snprintf(card_text, sizeof card_text, "%02x%02x%02x", address >> 16 & 0xFF, address >> 8 & 0xFF,
                    address & 0xFF);
  else
    utils::snprintf(card_text, sizeof card_text, "%x", address >> 16 & 0xFF);
  char process[kProcessNameBytes];
  get_process_name(event, process);

  std::memset(text, ' ', kHeadingOffset);
  char* heading = text + kHeadingOffset;
  size_t room = kTextBytes - kHeadingOffset;
  uint32_t version = ose::get16(e, EVT_OFF_ZERO);
  if (level == kNoLevel)
    utils::snprintf(heading, room, "%s v%d %s [%s/%x]: ", when, version, process, card_text, pid);
  else
    utils::snprintf(heading, room, "%s v%d %s [%s/%x] [%s]: ", when, version, process, card_text, pid,
                    LogLevelPrint(level));
  // Counted from the start of `text`, so it includes the blanks before the heading.
  body_offset = uint32_t(length());
}

// `more` needs no NUL within its `n` bytes. Text that does not fit is cut off, since one byte is
// kept back for the NUL.
void SyslogMessage::add_text(const char* more, size_t n) {
  size_t at = length();
  size_t room = kTextBytes - 1 - at;
  n = strnlen(more, n < room ? n : room);
  std::memcpy(text + at, more, n);
  text[at + n] = 0;
}

void SyslogMessage::add_generic_text(EventView event) {
  const uint8_t* e = event.bytes;
  char body[64];
  utils::snprintf(body, sizeof body, "%20s:%1d:%1d [%x]\n",
                  sysLoggerFindDefs(ose::get32(e, EVT_OFF_ID) & 0xFFFF0000)->name, ose::get16(e, EVT_OFF_ZERO),
                  ose::get32(e, EVT_OFF_VERSION), ose::get32(e, EVT_OFF_ID));
  // The size is only an upper bound: add_text stops at the NUL in `body`.
  add_text(body, sizeof body);
}

// `line` must start with the blank reserve of a message. A line without a level counts as level 3;
// otherwise the low three bits of the level are used, so facility 128 with level 6 gives 134.
void SyslogMessage::set_priority(char* line, int32_t level, uint32_t facility) {
  uint32_t value = facility | (level == kNoLevel ? 3u : uint32_t(level) & 7);
  char priority[6];
  utils::snprintf(priority, sizeof priority, "<%d> ", value);
  // Copied without its NUL, which would end the line before its heading.
  std::memcpy(line, priority, std::strlen(priority));
}

const uint8_t* sysLoggerFindFormat(const utils::FormatTable& table, EventView event) {
  return table.findFmt(ose::get32(event.bytes, EVT_OFF_ID), ose::get16(event.bytes, EVT_OFF_ZERO));
}

void sysLoggerFormatMessage(SyslogMessage& message, const utils::FormatTable& table, EventView event) {
  if (const uint8_t* entry = sysLoggerFindFormat(table, event)) {
    message.add_heading(event, int32_t(utils::LogFmtEntry(entry).level()));
    message.add_formatted_text(entry, event);
  } else {
    // The level comes from the format, so without one the heading leaves out its level bracket.
    message.add_heading(event, kNoLevel);
    message.add_generic_text(event);
  }
}

}  // namespace sysLogger
