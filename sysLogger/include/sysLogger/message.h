// A log message: one event made into one line.
//
// The line is a heading (time, format version, process name, card, process
// id, level) and a body rendered from the event's registered format with the
// logger's own printf-style engine, which reads each argument from its place
// in the event signal. Columns 0-5 are kept for the priority "<%d> " that
// each destination writes with its own facility; the heading starts in
// column 6; the body ends in a newline. The text is never terminated in what
// a destination is handed to write.
//
// Everything an event signal says is read within the signal's size: an
// argument that lies beyond it reads as 0 or as the empty text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/fmt_table.h"

namespace sysLogger {

// "EMERGENCY" ... "DEBUG" for levels 0-7.
using utils::LogLevelPrint;

// A level of an event without a registered format.
inline constexpr int32_t kNoLevel = -1;

// An event as the logger reads it: its bytes and how many there are.
struct EventView {
  const uint8_t* bytes;
  size_t size;
};

class SyslogMessage {
 public:
  static constexpr size_t kTextBytes = 4092;
  static constexpr uint32_t kHeadingOffset = 6;

  // Spaces in the priority columns, level 7, subscriber 255, realm 0.
  SyslogMessage();

  // Writes the heading for the event at `level` (kNoLevel: none shown) and
  // takes level, id, time, card, process id and the body's offset from it.
  void add_heading(EventView event, int32_t level);
  // Appends the body rendered from the format entry, and a newline.
  void add_formatted_text(const uint8_t* entry, EventView event);
  // Appends the body of an event without a registered format.
  void add_generic_text(EventView event);
  // Appends at most `length` characters, never beyond the text buffer.
  void add_text(const char* more, size_t n);

  // The module's name, and the part of the raiser's process name that
  // qualifies it, into the 100 bytes at `out`.
  static void get_process_name(EventView event, char* out);

  // Offers the message to every destination in key order (the live line of
  // an event from the card at `address`, or, with `replay`, a line of the
  // backlog, which only destinations that need the network take). Each
  // destination writes its own priority into the text.
  void send(uint32_t address, bool replay);

  // Writes "<facility | level> " (at most 5 characters) over the priority
  // columns of `text`, without a terminator.
  static void set_priority(char* line, int32_t level, uint32_t facility);

  const char* get_msg_text() const { return text + body_offset; }
  uint32_t get_pid() const { return pid; }
  uint32_t get_eventid() const { return event_id; }
  size_t length() const;

  char text[kTextBytes];
  int32_t level = 7;
  uint32_t event_id = 0;
  uint32_t time = 0;
  uint32_t card = 0;  // the platform address of the raising card, shifted right by 16
  uint32_t pid = 0;
  uint32_t body_offset = kHeadingOffset;
  uint32_t heading_offset = kHeadingOffset;
  uint64_t mask = 0;
  uint8_t subscriber = 255;
  uint8_t realm = 0;
};

// The time text of a heading: "Mmm dd hh:mm:ss yyyy" (20 characters and a
// terminator into `out`), of `seconds` in the OS's local time, or in UTC.
void time_text(uint32_t seconds, bool utc, char out[21]);

// The format of an event, by its id and format version; null when none is
// registered.
const uint8_t* sysLoggerFindFormat(const utils::FormatTable& table, EventView event);

// Makes the event into the message: the heading at the registered level and
// the rendered body, or, without a format, the heading without level and the
// generic body.
void sysLoggerFormatMessage(SyslogMessage& message, const utils::FormatTable& table, EventView event);

}  // namespace sysLogger
