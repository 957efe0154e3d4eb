// An event's line for a system-event notification: the header of each
// level, the conversions with their flags, widths and precisions, and what
// stays inside the line and the event signal.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cairn/snmp/trap/system_event_msg.h"
#include "loadmod/heap/heap.h"
#include "loadmod/signals/event_signals.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "utils/fmt_table.h"

namespace cairn {
namespace {

using Bytes = std::vector<uint8_t>;

// A registered format of `text` at `level` whose arguments lie one after
// the other in the event's argument area, of the sizes of `args`.
Bytes entry_of(const std::string& text, const std::vector<Bytes>& args, uint32_t level = 3) {
  Bytes e(utils::FMT_OFF_TEXT + text.size() + 1, 0);
  ose::put32(e.data(), utils::FMT_OFF_LEVEL, level);
  uint32_t offset = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    ose::put32(e.data(), utils::FMT_OFF_ARG_OFFSETS + 4 * uint32_t(i), offset);
    ose::put32(e.data(), utils::FMT_OFF_ARG_SIZES + 4 * uint32_t(i), uint32_t(args[i].size()));
    offset += uint32_t(args[i].size());
  }
  ose::put32(e.data(), utils::FMT_OFF_LENGTH, uint32_t(text.size() + 1));
  std::memcpy(e.data() + utils::FMT_OFF_TEXT, text.data(), text.size());
  return e;
}

// An event of version 2 raised by "tester" (process 0x1a2b), its arguments
// `args` in its argument area.
Bytes event_of(const std::vector<Bytes>& args) {
  Bytes ev(loadmod::EVT_HEADER_BYTES, 0);
  ose::put16(ev.data(), loadmod::EVT_OFF_ZERO, 2);
  ose::put32(ev.data(), loadmod::EVT_OFF_PID, 0x1a2b);
  std::memcpy(ev.data() + loadmod::EVT_OFF_NAME, "tester", 6);
  for (const Bytes& a : args) ev.insert(ev.end(), a.begin(), a.end());
  return ev;
}

const std::string kHeader = "v2 tester[1a2b] [ERROR]: ";

// The line and its allocated length.
struct Written {
  std::string text;
  uint32_t length;
};

Written write(const Bytes& entry, Bytes& event) {
  Written w{"", 0};
  EXPECT_EQ(ose::test::in_kernel([&] {
              char* text = nullptr;
              w.length = SystemEventMsg::writeMsg(utils::LogFmtEntry(entry.data()), event.data(), event.size(), &text);
              if (text) {
                w.text = text;
                EXPECT_LE(w.text.size(), w.length) << "the line ends inside its length";
                loadmod::free(text);
              }
            }),
            0);
  return w;
}

std::string body(const std::string& format, const std::vector<Bytes>& args) {
  Bytes event = event_of(args);
  const Written w = write(entry_of(format, args), event);
  EXPECT_EQ(w.text.rfind(kHeader, 0), 0u) << w.text;
  return w.text.substr(std::min(w.text.size(), kHeader.size()));
}

TEST(EventMsgFormatter, ConversionsWriteAsThePrintfOfTheEventsArguments) {
  struct Case {
    const char* format;
    std::vector<Bytes> args;
    const char* written;
  };
  const Case cases[] = {
      {"%5d", {{7}}, "    7"},
      {"%-5s|", {{'a', 'b', 0}}, "ab  |"},
      {"%#x", {{0, 0, 0, 255}}, "0xff"},
      {"%#X", {{0xab, 0xcd}}, "0XABCD"},
      {"%#o", {{8}}, "010"},
      {"%+d", {{5}}, "+5"},
      {"% d", {{5}}, " 5"},
      {"%hd", {{0xFF, 0xFF}}, "-1"},
      {"%d %u", {{0xFF, 0xFF, 0xFF, 0xFE}, {0xFF, 0xFF, 0xFF, 0xFE}}, "-2 4294967294"},
      // Only the first four bytes make the number.
      {"%x", {{1, 2, 3, 4, 5}}, "1020304"},
      {"%05d|%-4d|%.3d|%08.3d", {{42}, {1}, {5}, {5}}, "00042|1   |005|00000005"},
      {"%-05d|", {{7}}, "7    |"},
      {"%*d|%-*d|", {{0, 0, 0, 6}, {9}, {0xFF, 0xFF, 0xFF, 0xFD}, {4}}, "     9|4  |"},
      {"%.*d", {{0, 0, 0, 4}, {3}}, "0003"},
      {"%c%3c%-3c|", {{'z'}, {'y'}, {'x'}}, "z  yx  |"},
      {"%s and %s", {{'o', 'n', 'e', 0, 'x'}, {'t', 'w', 'o'}}, "one and two"},
      {"%ld %Lu %hu", {{1}, {2}, {0xFF, 0xFF}}, "1 2 65535"},
      {"100%%", {}, "100%"},
      {"%q", {}, "%q"},
      {"at the end %", {}, "at the end %"},
      {"no conversions", {}, "no conversions"},
      {"%d of none", {{}}, "0 of none"},
  };
  for (const Case& c : cases) EXPECT_EQ(body(c.format, c.args), c.written) << c.format;
}

TEST(EventMsgFormatter, TheHeaderNamesTheRaiserAndTheLevel) {
  const char* const levels[] = {"EMERGENCY", "ALERT", "CRITICAL", "ERROR", "WARNING", "NOTICE", "INFO", "DEBUG"};
  for (uint32_t level = 0; level < 8; ++level) {
    Bytes event = event_of({});
    const Written w = write(entry_of("text", {}, level), event);
    const std::string header = std::string("v2 tester[1a2b] [") + levels[level] + "]: ";
    EXPECT_EQ(w.text, header + "text");
    // The base length (terminator included) and the header's.
    EXPECT_EQ(w.length, header.size() + 5);
  }
  // A name of all its 20 bytes, without a terminator, is taken whole.
  Bytes event = event_of({});
  std::memset(event.data() + loadmod::EVT_OFF_NAME, 'n', 20);
  EXPECT_EQ(write(entry_of("x", {}), event).text, "v2 " + std::string(20, 'n') + "[1a2b] [ERROR]: x");
}

TEST(EventMsgFormatter, TheLineStaysInsideItsLengthAndTheArgumentsInsideTheSignal) {
  // A width beyond what the line was sized for is cut at its end.
  {
    Bytes event = event_of({{7}});
    const Written w = write(entry_of("%500d", {{7}}), event);
    EXPECT_EQ(w.length, kHeader.size() + 6 + 1);
    EXPECT_EQ(w.text, kHeader + std::string(7, ' '));
  }
  {
    Bytes event = event_of({{'a', 'b', 'c'}});
    const Written w = write(entry_of("%-300s!", {{'a', 'b', 'c'}}), event);
    EXPECT_EQ(w.text, kHeader + "abc" + std::string(8, ' '));
  }
  // Places past the signal's end are empty arguments: 0, "", no width.
  {
    Bytes entry = entry_of("%d|%s|%*d|%c|", {{1}, {2}, {3}, {4}, {5}});
    ose::put32(entry.data(), utils::FMT_OFF_ARG_OFFSETS, 1000);
    ose::put32(entry.data(), utils::FMT_OFF_ARG_OFFSETS + 4, 0xFFFFFFF0);
    ose::put32(entry.data(), utils::FMT_OFF_ARG_SIZES + 8, 0xFFFFFFFF);
    ose::put32(entry.data(), utils::FMT_OFF_ARG_OFFSETS + 16, 5);
    Bytes event = event_of({{1}, {2}, {3}, {4}, {5}});
    EXPECT_EQ(write(entry, event).length, 0u) << "an argument of 4 GB makes no line";
    ose::put32(entry.data(), utils::FMT_OFF_ARG_SIZES + 8, 4);
    EXPECT_EQ(write(entry, event).text, kHeader + "0||4||");
  }
  // %n stores the count so far into its place, big-endian, only inside
  // the signal.
  {
    const Bytes place = {0, 0, 0, 0};
    Bytes event = event_of({{'a', 'b', 0}, place});
    EXPECT_EQ(write(entry_of("%s%n", {{'a', 'b', 0}, place}), event).text, kHeader + "ab");
    EXPECT_EQ(ose::get32(event.data(), loadmod::EVT_HEADER_BYTES + 3), kHeader.size() + 2);
    Bytes entry = entry_of("%n", {place});
    ose::put32(entry.data(), utils::FMT_OFF_ARG_OFFSETS, 2);
    Bytes shorter = event_of({place});
    const Bytes before = shorter;
    write(entry, shorter);
    EXPECT_EQ(shorter, before);
    // A place of one byte takes no count of four.
    Bytes narrow = event_of({{0}, {0xAA, 0xAA, 0xAA}});
    const Bytes unchanged = narrow;
    write(entry_of("%n", {{0}, {0xAA, 0xAA, 0xAA}}), narrow);
    EXPECT_EQ(narrow, unchanged);
  }
  // %p: the argument's offset in the signal, never an address.
  EXPECT_EQ(body("%p", {Bytes(6, 0)}), "00000050");
  EXPECT_EQ(body("%d%3p", {{1}, Bytes(4, 0)}), "1 51");
  // An event shorter than its header makes no line.
  Bytes cut(loadmod::EVT_HEADER_BYTES - 1, 0);
  EXPECT_EQ(write(entry_of("x", {}), cut).length, 0u);
}

TEST(EventMsgFormatter, NumbersAndDigits) {
  char buffer[40];
  const auto written = [&](uint32_t value, int base, int width, int precision, unsigned flags) {
    char* end = SystemEventMsg::number(buffer, buffer + sizeof buffer, value, base, width, precision, flags);
    return std::string(buffer, end);
  };
  EXPECT_EQ(written(255, 2, -1, -1, 0), "11111111");
  EXPECT_EQ(written(35, 36, -1, -1, SystemEventMsg::kUpper), "Z");
  EXPECT_EQ(written(0, 16, -1, -1, SystemEventMsg::kSpecial), "0x0");
  EXPECT_EQ(written(7, 1, 5, -1, 0), "") << "base 1";
  EXPECT_EQ(written(7, 37, 5, -1, 0), "") << "base 37";
  // The end is never reached: a width of 100 in 10 bytes.
  char* end = SystemEventMsg::number(buffer, buffer + 10, 1, 10, 100, -1, 0);
  EXPECT_EQ(end, buffer + 10);
  uint32_t value = 47;
  EXPECT_EQ(SystemEventMsg::do_div(value, 10), 7u);
  EXPECT_EQ(value, 4u);
  const char* digits = "123x";
  EXPECT_EQ(SystemEventMsg::skip_atoi(digits), 123);
  EXPECT_STREQ(digits, "x");
  const char* huge = "99999999999999";
  EXPECT_EQ(SystemEventMsg::skip_atoi(huge), INT32_MAX);
}

}  // namespace
}  // namespace cairn
