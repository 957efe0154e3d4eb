// The two processes: start, forwarding, configuration, the checks, events.

#include <cstring>

#include "ntp_fixture.h"
#include "ose/bytes.h"

namespace ntpk::test {
namespace {

using ServiceTest = NtpTest;

// Drives the service's two processes from the manager's side: `tq_ntp`, which takes the start and
// passes requests on, and its handler, which carries them out and runs the periodic checks. The
// tests look at replies, raised events, the ring's text and the counters in `ntp`. Time is the
// kernel's virtual clock, so the waits are exact and place a check just before or after a tick. A
// start has to be accepted before any other request is answered. This helper returns the reply's
// eleven configuration words in order; word 0 is the admin mode.
std::vector<uint32_t> config_words(ose::SIGNAL* reply) {
  std::vector<uint32_t> words;
  for (size_t i = 0; i < 11; ++i) words.push_back(ose::get32(reply, kConfigWords + 4 * i));
  return words;
}

// Operation 1 reads the configuration without changing it. The reply carries the request's number
// plus one, and the caller frees it.
ose::SIGNAL* get_config(ose::PROCESS to) {
  return ask(to, NTP_GLOBAL_CONFIG_REQUEST, kConfigBytes, NTP_GLOBAL_CONFIG_REQUEST + 1,
             [](ose::SIGNAL* s) { ose::put32(s, kConfigOperation, 1); });
}

// The search resumes one character after each hit, so overlapping matches count too; `what` is
// expected to be non-empty.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A request sent before the start is neither lost nor answered early: it stays queued until the
// start has been handled.
TEST_F(ServiceTest, WaitsForTheStartAloneAndForwardsWhatCameBeforeWithTheDefaults) {
  run([&] {
    service_ = spawn("tq_ntp", 20, [] { ose_ntp(0, nullptr); });
    ose::SIGNAL* early = ose::alloc(kConfigBytes, NTP_GLOBAL_CONFIG_REQUEST);
    // Clearing begins at byte 4, because the first word holds the signal number.
    std::memset(reinterpret_cast<uint8_t*>(early) + 4, 0, kConfigBytes - 4);
    ose::put32(early, kConfigOperation, 1);
    ose::send(&early, service_);
    const ose::SIGSELECT config_reply[] = {1, NTP_GLOBAL_CONFIG_REQUEST + 1};
    EXPECT_EQ(ose::receive_w_tmo(2000, config_reply), nullptr);  // not before the start

    const char name[] = "tq_ntp";
    ose::SIGNAL* start = ose::alloc(kStartName + sizeof name, NTP_START_REQUEST);
    std::memset(reinterpret_cast<uint8_t*>(start) + 4, 0, kStartName - 4);
    ose::put32(start, kStartManager, ose::current_process());
    std::memcpy(reinterpret_cast<char*>(start) + kStartName, name, sizeof name);
    ose::send(&start, service_);
    // Listening for both replies at once proves their order: the start reply has to be the first
    // to arrive, ahead of the earlier request's.
    const ose::SIGSELECT replies[] = {2, NTP_START_REPLY, NTP_GLOBAL_CONFIG_REQUEST + 1};
    ose::SIGNAL* first = ose::receive_w_tmo(1000, replies);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(number_of(first), NTP_START_REPLY);
    EXPECT_EQ(ose::get32(first, 4), NTP_OK);
    ose::free_buf(&first);
    ose::SIGNAL* forwarded = ose::receive_w_tmo(1000, config_reply);
    ASSERT_NE(forwarded, nullptr);
    EXPECT_EQ(ose::sender(&forwarded), service_);  // replies come from tq_ntp
    EXPECT_EQ(config_words(forwarded), (std::vector<uint32_t>{2, 3, 0x13, 900, 10, 15, 60, 5, 1, 10, 10}));
    ose::free_buf(&forwarded);
  });
}

// The null reply means that a full wait passed without an answer. The first start stays in force,
// and the second leaves just the warning.
TEST_F(ServiceTest, ASecondStartIsRefusedWithAWarningAndNeverAnswered) {
  run([&] {
    ASSERT_EQ(start_service(), NTP_OK);
    EXPECT_EQ(ask_service(NTP_START_REQUEST, 40, [](ose::SIGNAL* s) { ose::put_text(s, kStartName, 8, "x"); }),
              nullptr);
    auto warnings = events_of(0x540005);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text, "tq_ntp: received unexpected 'Start' signal");
    auto starts = events_of(0x540000);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].text, "waiting for NTP Mgr");
    EXPECT_EQ(starts[1].text, "received start signal from NTP Mgr");
  });
}

TEST_F(ServiceTest, AStartWithoutATerminatedNameIsDroppedAndTheNextOneTaken) {
  run([&] {
    service_ = spawn("tq_ntp", 20, [] { ose_ntp(0, nullptr); });
    // The eight 'n' fill the signal to its last byte, so no terminator lies within it. Its 36
    // bytes are the 28 before the name and these 8, the size the ring text reports.
    ose::SIGNAL* bad = ask(service_, NTP_START_REQUEST, kStartName + 8, NTP_START_REPLY,
                           [](ose::SIGNAL* s) { std::memset(reinterpret_cast<char*>(s) + kStartName, 'n', 8); });
    EXPECT_EQ(bad, nullptr);
    EXPECT_EQ(ask_service(NTP_START_REQUEST, 20, {}), nullptr);  // too short for a name
    EXPECT_EQ(events_of(0x540005).size(), 2u);
    EXPECT_NE(ring_text().find("tq_ntp: malformed Start signal of 36 bytes"), std::string::npos) << ring_text();
    // Seven bytes just hold "tq_ntp" and its terminator. That this start is answered shows that
    // the two malformed ones left the service still waiting.
    ose::SIGNAL* good = ask(service_, NTP_START_REQUEST, kStartName + 7, NTP_START_REPLY,
                            [](ose::SIGNAL* s) { ose::put_text(s, kStartName, 7, "tq_ntp"); });
    ASSERT_NE(good, nullptr);
    ose::free_buf(&good);
    EXPECT_STREQ(ntp.ownName, "tq_ntp");
  });
}

// The set as a whole is still taken: mode 3 becomes 2, but the debug mask is stored and the
// configuration counts as received.
TEST_F(ServiceTest, AnAdminModeOtherThanOneOrTwoIsStoredAsDisabled) {
  run([&] {
    ASSERT_EQ(start_service(), NTP_OK);
    configure(3);
    ose::SIGNAL* reply = get_config(service_);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(config_words(reply)[0], 2u);
    EXPECT_EQ(config_words(reply)[1], 0x1Fu);
    ose::free_buf(&reply);
    EXPECT_EQ(ntp.haveConfig, 1u);
    EXPECT_NE(ring_text().find("L1-tq_ntp_hand: unexpected adminMode value 3\n"), std::string::npos);
  });
}

TEST_F(ServiceTest, AsksTheManagerEveryThirtySecondsOfOperTimeUntilASetArrives) {
  run([&] {
    ASSERT_EQ(start_service(), NTP_OK);
    const ose::SIGSELECT request[] = {1, NTP_REQUEST_CONFIG};
    std::vector<uint32_t> asked_at;
    const ose::OSTICK t0 = ose::get_ticks();
    while (ose::get_ticks() - t0 < 75000)
      if (ose::SIGNAL* sig = ose::receive_w_tmo(1000, request)) {
        asked_at.push_back(ntp.operTime);
        EXPECT_EQ(ose::sigsize(&sig), 8u);
        ose::free_buf(&sig);
      }
    // operTime moves by 1 at the first tick, then by 10 every ten seconds.
    EXPECT_EQ(asked_at, (std::vector<uint32_t>{1, 32, 62}));
    configure(2);
    // A minute is longer than the 30 s interval plus a ten-second tick, so a request still due
    // would have come.
    pass(60000);
    EXPECT_EQ(ose::receive_w_tmo(0, request), nullptr);
  });
}

TEST_F(ServiceTest, TheSocketCheckRetriesEveryTenSecondsOfOperTime) {
  with_standin_ = false;  // no socket service: every open fails
  run([&] {
    ASSERT_EQ(start_service(), NTP_OK);
    configure(1);
    // The tries come right after the set and then about 10 and 20 s later; 25.5 s ends well before
    // a fourth.
    pass(25500);
    EXPECT_EQ(count_of(ring_text(), "ose_NtpHandler_CheckSocket: socket not open, attempting...\n"), 3u) << ring_text();
    EXPECT_EQ(ntp.socketOpen, 0u);
    EXPECT_TRUE(events_of(0x540002).empty());  // never initialised without its socket
  });
}

// The socket is already open after 100 ms while the configuration event has yet to be raised.
// Initialization must wait for that event rather than go by the socket alone.
TEST_F(ServiceTest, TheConfigurationEventPrecedesInitializedEachOnceAlsoWhenTheSocketOpenedFirst) {
  run([&] {
    ASSERT_EQ(start_service(), NTP_OK);
    configure(1);
    pass(100);
    EXPECT_EQ(ntp.socketOpen, 1u);  // opened by the handler's check after the set
    EXPECT_EQ(ntp.configEventTime, 0u);
    pass(30000);
    std::vector<uint32_t> ids;
    for (const SeenEvent& e : events_) ids.push_back(e.id);
    // The whole list is compared, so a repeated event during the 30 s would fail as well as a
    // wrong order.
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x540000, 0x540000, 0x540001, 0x540002}));
    EXPECT_LE(ntp.configEventTime, ntp.initEventTime);
  });
}

// While disabled, the ticks come at 1 s and 11 s. The checks at 1.5, 10.5 and 11.5 s therefore
// read 2, 2 and 12.
TEST_F(ServiceTest, TheTickIsOneSecondEnabledAndTenDisabled) {
  run([&] {
    ASSERT_EQ(start_service(), NTP_OK);
    pass(1500);  // the first tick comes after a second
    const uint32_t start = ntp.operTime;
    EXPECT_EQ(start, 2u);
    pass(9000);
    EXPECT_EQ(ntp.operTime, start);
    pass(1000);
    EXPECT_EQ(ntp.operTime, start + 10);
    EXPECT_EQ(ntp.currentTime, 0u);  // the protocol runs only while enabled
    configure(1);
    // Enabling does not cut short the tick already set for 21 s. The wait ends at 21.5 s, after
    // it, so that the next 3 s hold exactly three one-second ticks.
    pass(10000);  // the pending ten-second tick, then one a second
    const uint32_t enabled = ntp.operTime, protocol = ntp.currentTime;
    pass(3000);
    EXPECT_EQ(ntp.operTime, enabled + 3);
    EXPECT_EQ(ntp.currentTime, protocol + 3);
  });
}

TEST_F(ServiceTest, UnknownSignalsRaiseTheWarningWithTheirNumber) {
  run([&] {
    ASSERT_EQ(start_service(), NTP_OK);
    send_new(0x1234, service_);
    // This one goes directly to the handler, so that each process meets an unknown number itself
    // and warns under its own name.
    send_new(0x4321, ntp.handlerPid);
    pass(100);
    auto warnings = events_of(0x540005);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].text, "tq_ntp:unknown singal received 00001234");
    EXPECT_EQ(warnings[1].text, "tq_ntp_hand: received unexpected signal 00004321");
    EXPECT_EQ(ntp.operTime, 1u);  // both go on
    EXPECT_NE(ask_service(NTP_GET_PARAMETERS_REQUEST, 12), nullptr);
  });
}

TEST_F(ServiceTest, ARequestShorterThanItsFieldsIsRefusedAndTheServiceGoesOn) {
  run([&] {
    ASSERT_EQ(start_service(), NTP_OK);
    struct Case {
      ose::SIGSELECT number;
      ose::OSBUFSIZE size;
    };
    // Each size ends before the request's last required field. The local clock's stratum, for
    // instance, is the byte at offset 8, so the request needs 9 bytes and 8 are too few.
    const Case cases[] = {{NTP_ADD_IP_SERVER_REQUEST, 26}, {NTP_ADD_LNH_SERVER_REQUEST, 18},
                          {NTP_DEL_IP_PEER_REQUEST, 8},    {NTP_ADD_BROADCAST_REQUEST, 22},
                          {NTP_AUTH_KEYS_REQUEST, 8},      {NTP_GLOBAL_CONFIG_REQUEST, 48},
                          {NTP_SET_PARAMETERS_REQUEST, 8}, {NTP_ADD_LOCAL_CLOCK_REQUEST, 8}};
    for (const Case& c : cases) EXPECT_EQ(ask_service(c.number, c.size), nullptr) << std::hex << c.number;
    EXPECT_EQ(events_of(0x540005).size(), std::size(cases));
    // The handler's events arrive in the order of the table, so the first one names the number of
    // the server add.
    EXPECT_EQ(events_of(0x540005)[0].text, "tq_ntp_hand: received short signal 00008536");
    EXPECT_EQ(associations(), 0);
    // The same 8 bytes are enough for a delete of the local clock, which has no field to read; its
    // normal answer shows the handler still working.
    EXPECT_EQ(result(NTP_DEL_LOCAL_CLOCK_REQUEST, 8), NTP_NOT_FOUND);
  });
}

TEST_F(ServiceTest, RepliesLongerThanTheirRequestsGetABufferOfTheirOwnSize) {
  run([&] {
    ASSERT_EQ(start_service(), NTP_OK);
    configure(1);
    ASSERT_EQ(add_ip(NTP_ADD_IP_SERVER_REQUEST, 0x0A000001, 6, 10), NTP_OK);
    struct Case {
      ose::SIGSELECT number;
      ose::OSBUFSIZE request, reply;
    };
    // Each reply needs more room than its request had, such as 192 bytes for a request of 8, so
    // writing the reply into the request's buffer would run past its end.
    const Case cases[] = {{NTP_GET_PARAMETERS_REQUEST, 4, 12},
                          {NTP_GLOBAL_OPER_REQUEST, 4, 92},
                          {NTP_PEER_OPER_REQUEST, 8, 192},
                          {NTP_DEL_LOCAL_CLOCK_REQUEST, 4, 8}};
    for (const Case& c : cases) {
      ose::SIGNAL* reply = ask_service(c.number, c.request, [](ose::SIGNAL* s) {
        // The 4-byte requests hold nothing but their number, so the address is written only where
        // there is room for it.
        if (ose::sigsize(&s) >= 8) ose::put32(s, 4, 0x0A000001);
      });
      ASSERT_NE(reply, nullptr) << std::hex << c.number;
      EXPECT_GE(ose::sigsize(&reply), c.reply);
      if (c.number == NTP_PEER_OPER_REQUEST) {
        EXPECT_EQ(ose::get32(reply, 4 * 28), 0x0A000001u);  // the address, word 28
        EXPECT_EQ(ose::get32(reply, 4 * 31), 6u);
        EXPECT_EQ(ose::get32(reply, 4 * 47), REQUEST_NEW);
        char text[20];
        std::snprintf(text, sizeof text, "%08x-", 0x0A000001);
        // Only the first nine characters are compared: the address as eight hex digits and the
        // dash.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(reply) + kPeerOperIdentifier, 9), text);
      }
      if (c.number == NTP_GLOBAL_OPER_REQUEST) {
        EXPECT_EQ(ose::get32(reply, 4), 1u);                  // enabled, configured, socket open
        EXPECT_EQ(ose::get32(reply, 20), ntp.operTime);       // word 5
        EXPECT_EQ(ose::get32(reply, 88), ntp.lastRtcUpdate);  // word 22
      }
      ose::free_buf(&reply);
    }
  });
}

TEST(NtpTimeText, MillisecondsAreCutAndTheLastFractionsCarryIntoTheNextSecond) {
  struct Case {
    uint32_t unix_seconds, fraction;
    const char* text;
  };
  // The fraction counts in units of 1/2^32 s. The cut to milliseconds gives .999 up to 4294966999;
  // from 4294967000, which is 296 units short of a full second, the time moves to the next second.
  // The last row carries through minutes, hours, day, month and year.
  const Case cases[] = {
      {1766799120, 0, "2025-12-27 01:32:00.000"},          {1766799120, 0x80000000, "2025-12-27 01:32:00.500"},
      {1766799120, 4294966999, "2025-12-27 01:32:00.999"}, {1766799120, 4294967000, "2025-12-27 01:32:01.000"},
      {1766799120, 0xFFFFFFFF, "2025-12-27 01:32:01.000"}, {1767225599, 0xFFFFFFFF, "2026-01-01 00:00:00.000"},
  };
  for (const Case& c : cases) {
    char text[32] = {};
    // The function takes NTP seconds, which count from 1900, so the Unix seconds of the table are
    // shifted by the offset first.
    const char* end = ntpDumpTime(text, {c.unix_seconds + kNtpEpochOffset, c.fraction});
    EXPECT_STREQ(text, c.text) << c.fraction;
    // The text is always 23 characters long, and the returned pointer stands at its terminator,
    // where a caller can go on writing.
    EXPECT_EQ(end, text + 23);
  }
}

}  // namespace
}  // namespace ntpk::test
