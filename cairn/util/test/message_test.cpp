// Log messages: the event of each level, the limits of the text, the
// formatted and error-number forms, the event records, and the receiver set.

#include "cairn/util/message.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

#include "loadmod/event.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"

namespace cairn {
namespace {

using namespace loadmod::test;
using loadmod::EventRecord;

// Has the test process act as event manager inside a module, logs a line, then takes the resulting
// event from that process's own queue and compares its fields. Log and raised() must alternate,
// because raised() takes one event per call and an unread one would be matched against the next
// line. The record test walks the linked event tables instead, and the receiver tests work on
// streams directly, with no module around them.
struct Raised {
  uint32_t id = 0;  // 0: nothing was raised
  uint32_t level = 0;
  uint32_t size = 0;
  std::string text;
};

// The event the test process raised last, if any.
Raised raised() {
  // A zero timeout only polls: the event must already be queued when the log call returns, and an
  // empty queue gives id 0 instead of a hang.
  ose::SIGNAL* sig = ose::receive_w_tmo(0, Sel{loadmod::EVT_SIGNAL});
  if (!sig) return {};
  // All fields are read, the text into a string of its own, before free_buf() gives the buffer
  // back.
  Raised r{ose::get32(sig, loadmod::EVT_OFF_ID), ose::get32(sig, loadmod::EVT_OFF_LEVEL), ose::sigsize(&sig),
           text_at(sig, loadmod::EVT_HEADER_BYTES, 192)};
  ose::free_buf(&sig);
  return r;
}

TEST(Message, EveryLevelRaisesItsEvent) {
  struct Case {
    int level;
    uint32_t id;
  };
  // Levels 0 to 7 have their own events; 8 maps to 5 and 48 to 6, and the other values tried,
  // negative ones included, fall back to 3.
  const Case cases[] = {{0, 0x3D0000}, {1, 0x3D0001},  {2, 0x3D0002},  {3, 0x3D0003},  {4, 0x3D0004},
                        {5, 0x3D0005}, {6, 0x3D0006},  {7, 0x3D0007},  {8, 0x3D0005},  {48, 0x3D0006},
                        {9, 0x3D0003}, {47, 0x3D0003}, {49, 0x3D0003}, {-1, 0x3D0003}, {-8, 0x3D0003}};
  in_module([&] {
    be_the_event_manager();
    for (const Case& c : cases) {
      message::log(c.level, std::string("a line"));
      Raised r = raised();
      EXPECT_EQ(r.id, c.id) << c.level;
      // The low three bits of the id give the level: 48 raises 0x3D0006, and 0x3D0006 & 7 is 6.
      EXPECT_EQ(r.level, c.id & 7) << c.level;
      EXPECT_EQ(r.size, 0x110u) << c.level;
      EXPECT_EQ(r.text, "a line") << c.level;
    }
  });
}

TEST(Message, TheEventCarriesAtMost191Characters) {
  const std::string long_text(300, 'x');
  in_module([&] {
    be_the_event_manager();
    message::log(3, long_text.c_str());
    EXPECT_EQ(raised().text, long_text.substr(0, 191));
    message::log(3, long_text);
    EXPECT_EQ(raised().text, long_text.substr(0, 191)) << "the record's text field holds 191";
    // A short text after the long ones must arrive with nothing of them behind it.
    message_log(6, "ten chars.");
    Raised r = raised();
    EXPECT_EQ(r.id, 0x3D0006u);
    EXPECT_EQ(r.text, "ten chars.");
    // A null text still raises its event. The id is checked too, since raised() also returns an
    // empty text when nothing came.
    message::log(3, static_cast<const char*>(nullptr));
    r = raised();
    EXPECT_EQ(r.id, 0x3D0003u);
    EXPECT_EQ(r.text, "");
  });
}

TEST(Message, FormattedLinesWithAndWithoutPrefix) {
  const std::string long_prefix(2000, 'p');
  const std::string long_value(2000, 'v');
  struct Case {
    const char* prefix;
    std::string expected;
  };
  // The colon and blank appear only with a prefix; empty and null both drop them. The
  // 2000-character prefix fills all 191 places, leaving none for the formatted part.
  const Case cases[] = {
      {"snmp", "snmp: 3 of 4 sent"},
      {"", "3 of 4 sent"},
      {nullptr, "3 of 4 sent"},
      {long_prefix.c_str(), long_prefix.substr(0, 191)},
  };
  in_module([&] {
    be_the_event_manager();
    for (const Case& c : cases) {
      message_fmt(5, c.prefix, "%d of %d %s", 3, 4, "sent");
      Raised r = raised();
      EXPECT_EQ(r.id, 0x3D0005u);
      // Streaming a null char pointer is undefined, so the null prefix gets a printable name.
      EXPECT_EQ(r.text, c.expected) << (c.prefix ? c.prefix : "(null)");
    }
    message_fmt(7, "x", "%s", long_value.c_str());
    // The prefix and separator take 3 of the 191 characters, which leaves 188 for the value.
    EXPECT_EQ(raised().text, "x: " + long_value.substr(0, 188)) << "a line longer than the buffer is cut";
  });
}

TEST(Message, TheErrorNumbersText) {
  in_module([] {
    be_the_event_manager();
    message_errno(3, "open", ENOENT);
    Raised r = raised();
    EXPECT_EQ(r.id, 0x3D0003u);
    EXPECT_EQ(r.text, std::string("open: ") + std::strerror(ENOENT));
  });
}

TEST(Message, TheRecordsAreInTheModulesEventList) {
  // The array index serves as the level below, so the records must stay in this order.
  const EventRecord* const records[] = {&cairn_mlog_evt_emerg, &cairn_mlog_evt_alert,   &cairn_mlog_evt_crit,
                                        &cairn_mlog_evt_err,   &cairn_mlog_evt_warning, &cairn_mlog_evt_notice,
                                        &cairn_mlog_evt_info,  &cairn_mlog_evt_debug};
  for (uint32_t level = 0; level < 8; ++level) {
    const EventRecord* rec = records[level];
    EXPECT_EQ(rec->id, 0x3D0000 + level);
    EXPECT_EQ(rec->level, level);
    EXPECT_EQ(rec->size, 0x110u);
    EXPECT_STREQ(rec->format, "%s");
    ASSERT_EQ(rec->nargs, 1u);
    EXPECT_EQ(rec->args[0].word, 0xA0000050u);
    EXPECT_EQ(rec->args[0].size, 192u);
    bool listed = false;
    // Each table's record array ends with a null pointer. The match is by address, so an equal
    // copy of a record would not count.
    for (loadmod::EventTable* t = loadmod::EventTable::EventRecordList; t && !listed; t = t->next)
      for (const EventRecord* const* r = t->records; *r && !listed; ++r) listed = *r == rec;
    EXPECT_TRUE(listed) << level;
  }
}

TEST(Message, LogDoesNotHandLinesToTheReceivers) {
  in_module([] {
    be_the_event_manager();
    std::ostringstream out;
    message_stream stream(out, true, 0x7FFFFFFF);
    message::log(3, "to the event manager only");
    // Shows that the line really was logged; otherwise the empty stream would prove nothing.
    EXPECT_EQ(raised().id, 0x3D0003u);
    EXPECT_EQ(out.str(), "");
  });
}

TEST(MessageReceiver, AStreamListensFromItsConstructionUntilItIsDestroyed) {
  std::ostringstream out;
  const message::receiver* gone;
  {
    message_stream stream(out, true, 0x7FFFFFFF);
    gone = &stream;
    EXPECT_TRUE(message::isListening(&stream));
    // If the set held the stream twice, the single terminate() below would leave it listening.
    stream.listen();  // once, however often
    message::terminate(stream);
    EXPECT_FALSE(message::isListening(&stream));
    // Listening again matters: the stream must be in the set when it is destroyed, or the last
    // check would pass without the destructor doing anything.
    stream.listen();
    EXPECT_TRUE(message::isListening(&stream));
  }
  EXPECT_FALSE(message::isListening(gone)) << "a destroyed receiver leaves the set";
}

TEST(MessageReceiver, AStreamEndsEveryLine) {
  struct Case {
    std::string text;
    std::string written;
  };
  // A text that already ends in a newline is written unchanged, even without a carriage return;
  // any other, the empty one included, gets both.
  const Case cases[] = {{"a line", "a line\r\n"}, {"ends\n", "ends\n"}, {"", "\r\n"}, {"two\r\n", "two\r\n"}};
  for (const Case& c : cases) {
    std::ostringstream out;
    message_stream stream(out, true, 0x7FFFFFFF);
    stream.receiveMessage(3, c.text);
    EXPECT_EQ(out.str(), c.written) << c.text;
  }
}

}  // namespace
}  // namespace cairn
