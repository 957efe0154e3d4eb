// The backlog for remote hosts: its size by platform, slots, order, and the
// count of what did not fit.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "loadmod/event.h"
#include "module_fixture.h"
#include "ose/bytes.h"
#include "sysLogger/message.h"
#include "sysLogger/msg_list.h"
#include "utils/fmt_table.h"

namespace sysLogger {
namespace {

using evtMgr::test::ModuleTest;
using loadmod::EVT_HEADER_BYTES;

// Adds nothing to ModuleTest but a suite name. The second argument of run sets the platform type,
// which decides the backlog's size.
class Backlog : public ModuleTest {};

// Repeats n in every whole word after the header, so a slot lost or out of place in a long event
// shows up in a comparison. The size must cover at least the header.
std::vector<uint8_t> event(uint32_t n, size_t size) {
  std::vector<uint8_t> e(size, 0);
  ose::put32(e.data(), loadmod::EVT_OFF_ID, 0x420001);
  for (size_t i = EVT_HEADER_BYTES; i + 4 <= size; i += 4) ose::put32(e.data(), i, n);
  return e;
}

TEST_F(Backlog, ItsSizeFollowsThePlatformType) {
  struct Case {
    uint32_t platform;
    uint32_t slots;
  };
  for (Case c : {Case{1, 24576}, Case{5, 24576}, Case{10, 24576}, Case{3, 2048}, Case{2, 2048}})
    run(
        [&] {
          // Constructed inside run, so that it sees the platform type of this case.
          SysLoggerMsgList backlog;
          EXPECT_EQ(backlog.slots(), c.slots) << c.platform;
          EXPECT_TRUE(backlog.has_storage());
        },
        c.platform);
}

TEST_F(Backlog, WhatDoesNotFitIsCountedAndReportedLast) {
  run(
      [] {
        SysLoggerMsgList backlog;
        for (uint32_t n = 1; n <= 3000; ++n) {
          // Both sizes fit a single slot, so 3000 events ask for 3000 slots. Of the 2048 on
          // platform 3, events fill 2046, which leaves 3000 - 2046 = 954 dropped.
          std::vector<uint8_t> e = event(n, n % 2 ? 88 : 128);
          backlog.add(e.data(), e.size());
        }
        EXPECT_EQ(backlog.stored(), 2046u);
        EXPECT_EQ(backlog.dropped(), 954u);
        size_t bytes = 0;
        for (uint32_t n = 1; n <= 2046; ++n) {
          const uint8_t* e = backlog.pop(&bytes);
          ASSERT_NE(e, nullptr) << n;
          ASSERT_EQ(ose::get32(e, EVT_HEADER_BYTES), n) << "in arrival order";
          // The size reported is that of the slots taken, not of the event: an event of 88 bytes
          // also comes back as one full slot.
          EXPECT_EQ(bytes, SysLoggerMsgList::kSlotBytes);
        }
        const uint8_t* overflow = backlog.pop(&bytes);
        ASSERT_NE(overflow, nullptr);
        // Saved because the next pop gets the same variable. The record itself is formatted after
        // that pop, so its bytes must still be readable then.
        size_t overflow_bytes = bytes;
        EXPECT_EQ(ose::get32(overflow, loadmod::EVT_OFF_ID), SysLoggerMsgList::kOverflowEventId);
        EXPECT_EQ(ose::get32(overflow, EVT_HEADER_BYTES), 954u);
        EXPECT_EQ(ose::get8(overflow, loadmod::EVT_OFF_LOGGABLE), 1u);
        EXPECT_EQ(ose::get32(overflow, loadmod::EVT_OFF_ADDRESS), 0x01000000u);
        EXPECT_EQ(backlog.pop(&bytes), nullptr) << "nothing after it";

        // As the event manager's module registers the record's format.
        const std::string text = "Memory limit hit. %d messages dropped.";
        std::vector<uint8_t> entry(utils::FMT_OFF_TEXT + text.size() + 1, 0);
        ose::put32(entry.data(), utils::FMT_OFF_ID, SysLoggerMsgList::kOverflowEventId);
        ose::put32(entry.data(), utils::FMT_OFF_LEVEL, 4);
        // Slot 0 keeps offset 0 and gets size 4, so %d reads the first word after the header, the
        // count 954.
        ose::put32(entry.data(), utils::FMT_OFF_ARG_SIZES, 4);
        ose::put32(entry.data(), utils::FMT_OFF_LENGTH, uint32_t(text.size() + 1));
        std::memcpy(entry.data() + utils::FMT_OFF_TEXT, text.data(), text.size());
        utils::FormatTable formats;
        formats.addFmt(entry.data(), entry.size());
        SyslogMessage line;
        sysLoggerFormatMessage(line, formats, {overflow, overflow_bytes});
        EXPECT_STREQ(line.get_msg_text(), "Memory limit hit. 954 messages dropped.\n");
      },
      3);
}

TEST_F(Backlog, ALongEventTakesSeveralSlotsAndComesBackWhole) {
  run([] {
    SysLoggerMsgList backlog;
    std::vector<uint8_t> small = event(1, 100), large = event(2, 300), after = event(3, 128);
    for (auto* e : {&small, &large, &after}) backlog.add(e->data(), e->size());
    size_t bytes = 0;
    EXPECT_EQ(ose::get32(backlog.pop(&bytes), EVT_HEADER_BYTES), 1u);
    const uint8_t* whole = backlog.pop(&bytes);
    EXPECT_EQ(bytes, 3 * SysLoggerMsgList::kSlotBytes);
    ASSERT_NE(whole, nullptr);
    // Compares the first 300 bytes, since the three slots together are longer than the event.
    EXPECT_EQ(std::vector<uint8_t>(whole, whole + large.size()), large);
    EXPECT_EQ(ose::get32(backlog.pop(&bytes), EVT_HEADER_BYTES), 3u);
    EXPECT_EQ(backlog.pop(&bytes), nullptr) << "nothing dropped: no overflow record";
  });
}

}  // namespace
}  // namespace sysLogger
