// Rendering an event's body from its format, the body of an event without a
// format, the priority, and the process name a line shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "loadmod/event.h"
#include "ose/bytes.h"
#include "sysLogger/defs.h"
#include "sysLogger/message.h"
#include "utils/fmt_table.h"

namespace sysLogger {
namespace {

using loadmod::EVT_HEADER_BYTES;

struct Arg {
  uint32_t offset;  // from 0x50
  uint32_t size;
};

// Builds a format-table entry in one zero-filled buffer. Slots beyond args keep offset 0 and size
// 0, which the tests expect to read as no argument. Nothing here bounds the list, so pass at most
// twenty args, the number of slots.
std::vector<uint8_t> format_entry(const std::string& format, const std::vector<Arg>& args) {
  std::vector<uint8_t> e(utils::FMT_OFF_TEXT + format.size() + 1, 0);
  for (size_t i = 0; i < args.size(); ++i) {
    ose::put32(e.data(), utils::FMT_OFF_ARG_OFFSETS + 4 * i, args[i].offset);
    ose::put32(e.data(), utils::FMT_OFF_ARG_SIZES + 4 * i, args[i].size);
  }
  // The length includes the terminating zero, which the zero-filled buffer already holds: "%5d" is
  // stored with length 4.
  ose::put32(e.data(), utils::FMT_OFF_LENGTH, uint32_t(format.size() + 1));
  std::memcpy(e.data() + utils::FMT_OFF_TEXT, format.data(), format.size());
  return e;
}

// The header stays zero apart from id and version, so tests patch further header fields in the
// returned buffer. The argument area follows the header directly.
std::vector<uint8_t> event_of(const std::vector<uint8_t>& area, uint32_t id = 0x420001) {
  std::vector<uint8_t> e(EVT_HEADER_BYTES + area.size(), 0);
  ose::put32(e.data(), loadmod::EVT_OFF_ID, id);
  ose::put32(e.data(), loadmod::EVT_OFF_VERSION, 2);
  std::copy(area.begin(), area.end(), e.begin() + EVT_HEADER_BYTES);
  return e;
}

// The body the format renders from the argument area, without its newline.
std::string render(const std::string& format, const std::vector<Arg>& args, const std::vector<uint8_t>& area) {
  std::vector<uint8_t> entry = format_entry(format, args);
  std::vector<uint8_t> event = event_of(area);
  SyslogMessage m;
  m.add_formatted_text(entry.data(), {event.data(), event.size()});
  std::string body = m.get_msg_text();
  EXPECT_FALSE(body.empty());
  // EXPECT_FALSE does not stop the function, and back() on an empty string is undefined, hence the
  // second check.
  if (!body.empty()) {
    EXPECT_EQ(body.back(), '\n');
    body.pop_back();
  }
  return body;
}

std::vector<uint8_t> bytes(std::initializer_list<uint8_t> b) { return b; }
// Pads with zeros or cuts to exactly size bytes. text("abcd", 4) therefore has no terminator, and
// the "%3s|" case shows that the argument's size ends the text.
std::vector<uint8_t> text(const std::string& t, size_t size) {
  std::vector<uint8_t> b(size, 0);
  std::memcpy(b.data(), t.data(), std::min(t.size(), size));
  return b;
}

TEST(Render, OneTableOfRenderings) {
  struct Case {
    const char* format;
    std::vector<Arg> args;
    std::vector<uint8_t> area;
    const char* expected;
  };
  // Argument integers are big-endian and as wide as their slot says, whatever the length modifier:
  // "%ld" reads the two bytes {0, 10} as 10. A single byte 0xFF under "%5d" stays 255, while two
  // bytes under "%hd" become -1. In "%*d|" the first slot, 0xFFFFFFFC, is a width of -4, so 9 is
  // left-aligned in four columns. An unknown conversion or a lone percent sign comes out as
  // written.
  const std::vector<Case> cases = {
      {"%5d", {{0, 1}}, bytes({0xFF}), "  255"},
      {"%hd", {{0, 2}}, bytes({0xFF, 0xFF}), "-1"},
      {"%hu", {{0, 2}}, bytes({0xFF, 0xFF}), "65535"},
      {"%d", {{0, 4}}, bytes({0xFF, 0xFF, 0xFF, 0xFF}), "-1"},
      {"%u", {{0, 4}}, bytes({0xFF, 0xFF, 0xFF, 0xFF}), "4294967295"},
      {"%-6s|", {{0, 4}}, text("ab", 4), "ab  |"},
      {"%6s|", {{0, 4}}, text("ab", 4), "  ab|"},
      {"%3s|", {{0, 4}}, text("abcd", 4), "abcd|"},
      {"%08x", {{0, 4}}, bytes({0, 0, 0, 0x1F}), "0000001f"},
      {"%#x", {{0, 4}}, bytes({0, 0, 0, 0x1F}), "0x1f"},
      {"%#X", {{0, 4}}, bytes({0, 0, 0, 0x1F}), "0X1F"},
      {"%#o", {{0, 4}}, bytes({0, 0, 0, 8}), "010"},
      {"%p", {{0, 4}}, bytes({0, 0, 0, 0x1F}), "0000001f"},
      {"%+d % d", {{0, 1}, {1, 1}}, bytes({5, 6}), "+5  6"},
      {"%-5d|%.3d", {{0, 1}, {1, 1}}, bytes({7, 7}), "7    |007"},
      {"%*d|", {{0, 4}, {4, 1}}, bytes({0xFF, 0xFF, 0xFF, 0xFC, 9}), "9   |"},
      {"%c%3c", {{0, 1}, {1, 1}}, text("xy", 2), "x  y"},
      {"%q", {}, {}, "%q"},
      {"50%", {}, {}, "50%"},
      {"100%%", {}, {}, "100%"},
      {"%ld %Lx", {{0, 2}, {2, 2}}, bytes({0, 10, 0, 11}), "10 b"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.format, c.args, c.area), c.expected) << c.format;
}

TEST(Render, ArgumentsBeyondTheEventReadAsNothing) {
  // The area has five bytes. The text claims bytes 4 to 11, and although its 'a' is present, the
  // argument is dropped whole rather than shortened.
  EXPECT_EQ(render("[%d] [%s] [%c]", {{0, 4}, {4, 8}, {100, 1}}, bytes({0, 0, 0, 3, 'a'})), "[3] [] []")
      << "a text that passes the end, a character far beyond it";
  // In 32 bits, 0xFFFFFFF0 + 0x20 wraps to 0x10, so the end of the range looks smaller than its
  // start.
  EXPECT_EQ(render("%d", {{0xFFFFFFF0, 0x20}}, {}), "0") << "an offset that wraps";
  EXPECT_EQ(render("%d %d %d", {{0, 1}}, bytes({4})), "4 0 0") << "slots without an argument";
  std::string many;
  for (int i = 0; i < 22; ++i) many += "%d";
  std::vector<Arg> args;
  std::vector<uint8_t> area;
  for (uint8_t i = 0; i < 20; ++i) {
    args.push_back({i, 1});
    area.push_back(1);
  }
  EXPECT_EQ(render(many, args, area), std::string(20, '1') + "00") << "there are twenty slots";
}

TEST(Render, PercentNWritesNothing) {
  std::vector<uint8_t> entry = format_entry("a%nb", {{0, 4}});
  std::vector<uint8_t> event = event_of(bytes({1, 2, 3, 4}));
  // The copy shows that %n leaves the event's bytes alone, not just that it prints nothing.
  std::vector<uint8_t> before = event;
  SyslogMessage m;
  m.add_formatted_text(entry.data(), {event.data(), event.size()});
  EXPECT_STREQ(m.get_msg_text(), "ab\n");
  EXPECT_EQ(event, before);
}

TEST(Render, WidthsAndTextsStayInsideTheBuffer) {
  for (const char* format : {"%2147483647d", "%.2147483647d", "%2147483647s", "%-2000000000c", "%*d"}) {
    // For "%*d" these bytes are the width, 0x7FFFFFFF; the number itself then has no slot.
    std::vector<uint8_t> area = bytes({0x7F, 0xFF, 0xFF, 0xFF});
    std::string body = render(format, {{0, 4}}, area);
    // The body starts at kHeadingOffset. Of the space behind it, one byte goes to the newline that
    // render removes and one to the terminating zero.
    EXPECT_LE(body.size(), SyslogMessage::kTextBytes - SyslogMessage::kHeadingOffset - 2) << format;
  }
  SyslogMessage m;
  std::string text(5000, 'x');
  std::vector<uint8_t> entry = format_entry(text + "%s", {});
  std::vector<uint8_t> event = event_of({});
  m.add_formatted_text(entry.data(), {event.data(), event.size()});
  EXPECT_EQ(m.length(), SyslogMessage::kTextBytes - 1) << "cut, the newline kept";
  EXPECT_EQ(m.text[m.length() - 1], '\n');
}

TEST(Render, AnEventWithoutAFormatNamesItsModuleVersionsAndId) {
  sysLoggerUpdateDefs();
  // The expected line takes the 2 from the version event_of stores and prints the id in
  // hexadecimal.
  std::vector<uint8_t> event = event_of({}, 0x420007);
  SyslogMessage m;
  m.add_generic_text({event.data(), event.size()});
  EXPECT_STREQ(m.get_msg_text(), "                 NTP:0:2 [420007]\n");
}

TEST(Render, ThePriorityTakesAtMostFiveColumns) {
  struct Case {
    int32_t level;
    uint32_t facility;
    const char* start;
  };
  // The number is facility plus level, 128 + 6 = 134, and kNoLevel counts as 3, giving 131. With
  // 1016 + 5 the closing bracket would be a sixth character, so it is lost and the blank before x
  // survives.
  for (Case c : {Case{6, 128, "<134> x"}, Case{kNoLevel, 128, "<131> x"}, Case{kNoLevel, 0, "<3>   x"},
                 Case{7, 0, "<7>   x"}, Case{5, 1016, "<1021 x"}}) {
    char line[] = "      x";
    SyslogMessage::set_priority(line, c.level, c.facility);
    EXPECT_STREQ(line, c.start) << c.level << " " << c.facility;
  }
}

TEST(ProcessName, ByModuleAndVirtualization) {
  sysLoggerUpdateDefs();
  struct Case {
    uint32_t id;
    uint8_t subscriber, realm;
    const char* raiser;
    const char* name;
  };
  // The suffix depends on the module: none for NTP, the subscriber for HealthChecks, subscriber
  // and realm for IP, the raiser's own part after the dot for Eth. NetProcessor shows its realm in
  // the 2, 3 case but nothing for 255, 0.
  for (Case c : {Case{0x420001, 3, 1, "ntp", "NTP"}, Case{0x2B0001, 5, 1, "hc", "HealthChecks.5"},
                 Case{0x2E0001, 5, 1, "ip.1", "IP.5.1"}, Case{0x320001, 255, 0, "eth.port7", "Eth.port7"},
                 Case{0x330001, 255, 0, "lagMgr", "LAG"}, Case{0x450001, 255, 0, "np", "NetProcessor"},
                 Case{0x450001, 2, 3, "np", "NetProcessor.3"}, Case{0x7F0001, 1, 1, "x", "Unknown"}}) {
    std::vector<uint8_t> event = event_of({}, c.id);
    ose::put8(event.data(), loadmod::EVT_OFF_SUBSCRIBER, c.subscriber);
    ose::put8(event.data(), loadmod::EVT_OFF_REALM, c.realm);
    ose::put_text(event.data(), loadmod::EVT_OFF_NAME, 20, c.raiser);
    char name[100];
    SyslogMessage::get_process_name({event.data(), event.size()}, name);
    EXPECT_STREQ(name, c.name) << std::hex << c.id;
  }
}

TEST(Defs, TheFilterTestOfADestination) {
  EXPECT_TRUE(event_filter_profile_set(uint64_t{1} << 40, 40));
  EXPECT_FALSE(event_filter_profile_set(uint64_t{1} << 40, 41));
  // All bits are set, so just the range check can make these false; shifting a 64-bit value by -1
  // or 64 would be undefined.
  EXPECT_FALSE(event_filter_profile_set(~uint64_t{0}, -1));
  EXPECT_FALSE(event_filter_profile_set(~uint64_t{0}, 64));
  EXPECT_EQ(syslog_find_event_virtualization(0x2E0005), kPerVRouter);
  EXPECT_EQ(syslog_find_event_virtualization(0x7F0005), kSystemWide);
}

}  // namespace
}  // namespace sysLogger
