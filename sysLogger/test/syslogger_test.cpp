// The logger's process: its start-up, its registration with the event
// manager and its renewal, the priority of format registrations, the IP
// layer's address request, its process variables, and what it refuses.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "evtMgr/evt_mgr.h"
#include "loadmod/event.h"
#include "loadmod/vazi/vazi.h"
#include "logger_fixture.h"
#include "ose/bytes.h"
#include "sysLogger/destination.h"
#include "sysLogger/syslogger.h"
#include "utils/fmt_table.h"

namespace sysLogger::test {
namespace {

using namespace loadmod;

// Each test runs a logger process beside a broker, an IP layer and an event manager from the
// fixture, and judges it by what comes out: replies, console lines, requests to the IP layer and
// the state in sl_state. Tests about start-up and restart use run and start the processes
// themselves, because the order is what they check; the others begin from in_logger and act on a
// logger that is already up. The delays are part of the checks, since they give the other
// processes time to act before an expectation is read.
constexpr char kConsole[] = "SYSLOG_HOST_0 \"0 0 0: 127.0.0.1 0 128\"\n";

// A record the runtime does not register: the test registers it itself.
const EventArg kLateArgs[] = {evt_arg(EVT_KIND_INT, EVT_HEADER_BYTES, 4)};
// The size leaves room for the header and the one 4-byte integer that kLateArgs places directly
// behind it.
const EventRecord kLate = {0x420003, EVT_HEADER_BYTES + 4, 0, 5, "late %d", 1, kLateArgs};

// The logger's window with the event manager, 0 when it is not observed.
uint32_t logger_window(ose::PROCESS logger) {
  // Reads the event manager's own context, so an event manager must have been started before this
  // is called.
  auto key = evtMgr::emctx->keys.find(evtMgr::EVT_MGR_LOGGABLE_KEY);
  if (key == evtMgr::emctx->keys.end()) return 0;
  for (const evtMgr::Observer* o : key->second)
    if (o->pid == logger) return o->window;
  return 0;
}

bool has(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// A format registration of `length` bytes announcing `text_length`.
ose::SIGNAL* registration(uint32_t id, const std::string& text, ose::OSBUFSIZE size, uint32_t text_length) {
  // The clearing starts at byte 4 because the signal number that alloc stored occupies the first
  // four bytes.
  ose::SIGNAL* sig = ose::alloc(size, EVT_FORMAT);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  ose::put8(sig, 0x08, 1);
  // The text starts at 0xBC, so a smaller signal gets no entry; otherwise size - 0xBC would wrap
  // around. A size of 191 still passes and takes 191 - 188 = 3 bytes of text.
  if (size >= 0xBC) {
    ose::put32(sig, 0x0C, id);
    // The announced length is written as given and not derived from the text, which lets a test
    // announce more or less than the signal holds.
    ose::put32(sig, 0x0C + utils::FMT_OFF_LENGTH, text_length);
    std::memcpy(reinterpret_cast<uint8_t*>(sig) + 0xBC, text.data(), std::min<size_t>(text.size(), size - 0xBC));
  }
  return sig;
}

TEST_F(LoggerTest, StartsUpInTheOrderOfItsSteps) {
  configure(kConsole);
  run([this] {
    broker.declare("sysloghosts", 2, true);
    broker.start();
    ip = std::make_unique<IpLayer>(0);
    load_bedrock();
    // The logger is started while there is no event manager. Two seconds later neither its table
    // nor its address request may have appeared, which shows that it waits before both steps.
    logger = start("sysLogger");
    ose::delay(2000);
    EXPECT_FALSE(has(broker.registered, "sysloghosts")) << "it waits for the event manager";
    EXPECT_TRUE(ip->requests.empty());

    evtmgr = start("evtMgr");
    ose::delay(2000);
    EXPECT_EQ(logger_window(logger), 100u) << "it observes every loggable event";
    EXPECT_TRUE(has(broker.registered, "sysloghosts"));
    EXPECT_TRUE(has(broker.replayed, "sysloghosts")) << "the replay follows the registration";
    ASSERT_NE(broker.table("sysloghosts"), nullptr);
    // kConsole holds a single SYSLOG_HOST key, hence one row.
    EXPECT_EQ(broker.table("sysloghosts")->rows.size(), 1u) << "the console of the configuration file, entered";
    EXPECT_EQ(ip->requests.size(), 1u) << "the IP layer is asked last";
    EXPECT_EQ(vazi_logmgr_pid, logger) << "its name is published";
  });
}

TEST_F(LoggerTest, AfterTheEventManagersRestartItRegistersBeforeAnythingElse) {
  run([this] {
    broker.start();
    ip = std::make_unique<IpLayer>(0);
    load_bedrock();
    evtmgr = start("evtMgr", 255, 0, 0, true);
    logger = start("sysLogger");
    ose::delay(2000);
    ASSERT_EQ(logger_window(logger), 100u);
    ose::kill_proc(evtmgr);
    // Gives the logger time to notice the death before the registration arrives; sent at once, it
    // could be handled in the ordinary way.
    ose::delay(10);
    // The announced length of 2 counts \"x\" and its terminator.
    ose::SIGNAL* format = registration(0x420010, "x", 0xC0 + 2, 2);
    ose::send(&format, logger);
    ose::delay(100);
    EXPECT_EQ(ose::receive_w_tmo(0, Sel{EVT_FORMAT_REPLY}), nullptr) << "nothing is handled meanwhile";

    evtmgr = start("evtMgr", 255, 0, 0, true);
    // Waiting here also lets the logger find the new event manager. The window is read once the
    // wait is over, so it must be back at 100 by the time the answer has arrived.
    ose::SIGNAL* answer = ose::receive_w_tmo(1000, Sel{EVT_FORMAT_REPLY});
    EXPECT_EQ(logger_window(logger), 100u) << "registered again, with window 100";
    ASSERT_NE(answer, nullptr) << "then the registration is answered";
    ose::free_buf(&answer);
  });
}

TEST_F(LoggerTest, AFormatRegistrationQueuedBehindEventsIsHandledFirst) {
  configure(kConsole);
  in_logger([this] {
    ose::stop(logger);
    // Without a signal to wake it the logger would stay in its receive and the stop would not take
    // hold before the events are sent.
    send_new(0x7E77, logger);  // the stop takes effect at its next receive
    ose::delay(5);
    for (uint32_t n = 1; n <= 5; ++n) genevent(&kLate, n);
    ose::delay(5);
    // Exactly five: the waking signal has been consumed and the events are all still waiting.
    ASSERT_EQ(ose::get_pcb(logger)->signals_in_queue, 5u);
    // Queued last, behind the five events. Handled in order of arrival, it would come too late for
    // them to be printed with their text.
    vazi_register_event(logger, &kLate);
    ose::start(logger);
    ose::delay(5);
    std::vector<std::string> lines = console_lines(" v0 NTP [");
    ASSERT_EQ(lines.size(), 5u) << ring();
    // The first and last lines also show that the events keep their own order, although the
    // registration overtook them.
    EXPECT_NE(lines[0].find("[NOTICE]: late 1\n"), std::string::npos) << lines[0];
    EXPECT_NE(lines[4].find("[NOTICE]: late 5\n"), std::string::npos) << lines[4];
  });
}

TEST_F(LoggerTest, TheAddressRequestByteForByteAndItsRepetition) {
  LoggerOptions options;
  options.realm = 3;
  options.usable = false;
  in_logger(
      [this] {
        // Long enough for the first request and one repetition a second later, but not for a
        // second repetition.
        ose::delay(1500);
        ASSERT_GE(ip->requests.size(), 2u);
        // The vector starts as zeros and is compared whole, so the bytes outside the three fields
        // set here must be zero too.
        std::vector<uint8_t> expected(24, 0);
        ose::put32(expected.data(), 0, 0xF0D);
        ose::put16(expected.data(), 0x0C, 0x4003);
        ose::put8(expected.data(), 0x14, 0x71);
        EXPECT_EQ(ip->requests[0], expected);
        EXPECT_EQ(ip->times[1] - ip->times[0], 1000u) << "asked again after a second";
        EXPECT_FALSE(UDPLogger::mgmtIfcUp);

        // The entry with 7 comes first, so the logger has to look past it to find the one that
        // matches the realm of 3.
        ip->second_words = {7, 3};
        ose::delay(1000);
        size_t asked = ip->requests.size();
        EXPECT_TRUE(UDPLogger::mgmtIfcUp) << "an entry whose second word is 3";
        // Five repetition periods pass, so a timer still running would raise the count.
        ose::delay(5000);
        EXPECT_EQ(ip->requests.size(), asked) << "and not asked again";
      },
      options);
}

TEST_F(LoggerTest, TheRamLogsSizesComeFromTheProcessVariables) {
  in_logger([] {
    EXPECT_EQ(sl_state->evtlog_entries, 128u);
    EXPECT_EQ(sl_state->evtlog_size, 65536u);
  });
  LoggerOptions options;
  // The variables are set before the logger starts, so that they are there when it sizes its log.
  options.before_start = [](ose::PROCESS logger) {
    ose::set_env(logger, "EVTLOG_NUM_ENTRIES", "256");
    // The leading zero tells the number bases apart: read as octal, 010000 would give 4096.
    ose::set_env(logger, "EVTLOG_SIZE", "010000");
  };
  in_logger(
      [] {
        EXPECT_EQ(sl_state->evtlog_entries, 256u);
        EXPECT_EQ(sl_state->evtlog_size, 10000u) << "decimal";
      },
      options);
}

TEST_F(LoggerTest, WhatItRefuses) {
  in_logger([this] {
    size_t formats = sl_state->formats.size();
    // One byte below the limit of 192, with an announced length that counts \"short\" and its
    // terminator.
    ose::SIGNAL* short_one = registration(0x420011, "short", 191, 6);
    ose::send(&short_one, logger);
    ose::SIGNAL* answer = ose::receive_w_tmo(100, Sel{EVT_FORMAT_REPLY});
    ASSERT_NE(answer, nullptr) << "a refused registration is still answered";
    ose::free_buf(&answer);
    EXPECT_EQ(sl_state->formats.size(), formats) << "shorter than 192 bytes";

    // The signal has 199 bytes, so 11 remain from 0xBC on, far fewer than the 100 announced.
    ose::SIGNAL* beyond = registration(0x420012, "beyond", 0xC0 + 7, 100);
    ose::send(&beyond, logger);
    // The seven characters fill the 195-byte signal to its end, so no zero byte follows them. The
    // announced length of 3 must end the stored text after \"abc\".
    ose::SIGNAL* unterminated = registration(0x420013, "abcXYZW", 0xC0 + 3, 3);
    ose::send(&unterminated, logger);
    ose::delay(5);
    while (ose::SIGNAL* a = ose::receive_w_tmo(0, Sel{EVT_FORMAT_REPLY})) ose::free_buf(&a);
    EXPECT_EQ(sl_state->formats.findFmt(0x420012, 0), nullptr) << "a length beyond the signal";
    const uint8_t* kept = sl_state->formats.findFmt(0x420013, 0);
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(utils::LogFmtEntry(kept).text(), "abc");

    // The event has room for four bytes of text, \"new\" and its terminator: 1000 runs past the
    // end and 4 fits exactly.
    for (uint32_t length : {1000u, 4u}) {
      ose::SIGNAL* update = ose::alloc(EVT_HEADER_BYTES + utils::FMT_OFF_TEXT + 4, EVT_SIGNAL);
      std::memset(reinterpret_cast<uint8_t*>(update) + 4, 0, EVT_HEADER_BYTES + utils::FMT_OFF_TEXT);
      ose::put32(update, EVT_OFF_ID, evtMgr::EVT_MGR_LOGGABLE_KEY);
      // Adding the length gives the two entries different ids, 0x4203FC and 0x420018, so each can
      // be looked up by itself.
      ose::put32(update, EVT_HEADER_BYTES + utils::FMT_OFF_ID, 0x420014 + length);
      ose::put32(update, EVT_HEADER_BYTES + utils::FMT_OFF_LENGTH, length);
      std::memcpy(reinterpret_cast<uint8_t*>(update) + EVT_HEADER_BYTES + utils::FMT_OFF_TEXT, "new", 4);
      // Sent to the event manager under the loggable key, so it reaches the logger as an observed
      // event.
      ose::send(&update, evtmgr);
    }
    ose::delay(5);
    EXPECT_EQ(sl_state->formats.findFmt(0x420014 + 1000, 0), nullptr) << "an entry beyond its event";
    EXPECT_NE(sl_state->formats.findFmt(0x420014 + 4, 0), nullptr) << "a format that came in an event";

    // Taken after the format events, so that the two signals below are the sole candidates to
    // change it.
    uint32_t received = numRcvd;
    ose::SIGNAL* stranger = ose::alloc(EVT_HEADER_BYTES, EVT_SIGNAL);
    std::memset(reinterpret_cast<uint8_t*>(stranger) + 4, 0, EVT_HEADER_BYTES - 4);
    // Goes straight to the logger, so its sender is this test and not the event manager.
    ose::send(&stranger, logger);
    ose::SIGNAL* tiny = ose::alloc(0x40, EVT_SIGNAL);
    ose::send(&tiny, evtmgr);
    ose::delay(5);
    EXPECT_EQ(numRcvd, received) << "events of anyone but the event manager, and short ones";
  });
}

}  // namespace
}  // namespace sysLogger::test
