// The clock discipline: the state machine, the three ways a correction
// reaches the calendar, the trend weight, the hardware clock and the drift
// report; driven directly and by a scripted server on the virtual clock.

#include <cmath>
#include <cstring>
#include <regex>

#include "appmgr/platproc.h"
#include "appmgr/signals/platproc_signals.h"
#include "ntp_fixture.h"
#include "ntp_impl.h"
#include "ose/bytes.h"

namespace ntpk::test {
namespace {

// Seconds from `a` to `b`.
double seconds_between(const ose::TimePair& a, const ose::TimePair& b) {
  // The seconds are widened to signed 64 bits before subtracting, so an earlier `b` gives a
  // negative result instead of wrapping. From 10.9 s to 12.1 s it is 2 + (-0.8) = 1.2.
  return double(int64_t(b.seconds) - int64_t(a.seconds)) + (double(b.micros) - double(a.micros)) / 1e6;
}

ose::TimePair calendar() {
  ose::TimePair t;
  ose::rtc_get_time(&t);
  return t;
}

// How far the calendar is from the kernel's clock, in seconds.
double calendar_less_clock() {
  // Time that passes moves both readings alike and cancels out, so the change between two calls is
  // what the calendar was stepped by. The ticks count milliseconds, hence the 0.002 s tolerance of
  // the callers.
  const ose::TimePair t = calendar();
  return double(t.seconds) + t.micros / 1e6 - ose::get_ticks() / 1000.0;
}

// The box's clock `seconds` from now, as an NTP timestamp.
NtpTimestamp ahead(double seconds) {
  NtpTimestamp t;
  ntpGetTime(&t);
  // Scaling by 2^32 turns seconds into the timestamp's 32-bit fraction units: 0.5 adds 2147483648.
  // The cast through int64_t lets a negative `seconds` wrap in the unsigned sum and so move the
  // time back.
  return ts_from(ts_value(t) + uint64_t(int64_t(seconds * 4294967296.0)));
}

// The error handler is a plain function and can capture nothing, so the codes it sees collect
// here, beyond the end of a test. A test that compares them has to clear the vector first.
std::vector<ose::OSERRCODE> g_errors;
ose::OSADDRESS note_error(bool, ose::OSERRCODE code, ose::OSERRCODE) {
  g_errors.push_back(code);
  return 1;
}

// Two settings for the tests: with_server() goes through real requests and scripted replies, so a
// test sees the whole path from packet to calendar; with_association() leaves the service
// unconfigured, so that a test can set the globals and call single functions of the discipline
// without polls interfering.
class DisciplineTest : public NtpTest {
 protected:
  // The service enabled and disciplining (parameter 0x01 and `parameters`),
  // the server at 127.0.0.1 polled every 16 s.
  void with_server(const std::function<void(Peer*)>& body, uint32_t parameters = 0) {
    run([&] {
      ASSERT_EQ(start_service(), NTP_OK);
      configure(1);
      pass(100);
      ASSERT_EQ(set_parameters(NTP_PARAM_DISCIPLINE | parameters), NTP_OK);
      ASSERT_EQ(add_ip(NTP_ADD_IP_SERVER_REQUEST, kLoopback, 4, 4), NTP_OK);
      // Reading the notices also takes them away, so those of the set-up do not turn up in what
      // the body counts.
      notices();
      body(ntpFindExistingIp(kLoopback, nullptr, MODE_CLIENT));
    });
  }
  // The next request of the service, answered with `reply` made of it.
  void answer(const std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>& reply) {
    std::vector<uint8_t> request;
    sockaddr_in box{};
    ASSERT_TRUE(server_->next(&request, &box, 70000));
    server_->send(reply(request), box);
    // Gives the service time to take the reply in, so that the caller can check its effect as soon
    // as this returns.
    pass(50);
  }
  // The service disabled, its server's association to drive the state
  // machine with directly.
  void with_association(const std::function<void(Peer*)>& body) {
    run([&] {
      ASSERT_EQ(start_service(), NTP_OK);
      ASSERT_EQ(add_ip(NTP_ADD_IP_SERVER_REQUEST, kLoopback, 4, 10), NTP_OK);
      // Late enough that the tests can put `lastTime` up to 1000 s back without going below zero.
      ntp.currentTime = 10000;
      body(ntpFindExistingIp(kLoopback, nullptr, MODE_CLIENT));
    });
  }
};

TEST_F(DisciplineTest, WithTheDisciplineOffNothingTouchesTheClockButRootDispersionGrows) {
  run([&] {
    ASSERT_EQ(start_service(), NTP_OK);
    configure(1);
    pass(100);
    // With the discipline on, this offset would be worked off into the calendar bit by bit; here
    // it must still be 0.5 after 100 s.
    ntp.clockOffset = 0.5;  // something to amortise
    const double dispersion = ntp.rootDispersion;
    const ose::TimePair before = calendar();
    const ose::OSTICK t0 = ose::get_ticks();
    pass(100000);
    // Exact equality is possible because the calendar and the ticks both run on the virtual clock:
    // a single correction in the 100 s would show.
    EXPECT_DOUBLE_EQ(seconds_between(before, calendar()), (ose::get_ticks() - t0) / 1000.0);
    EXPECT_EQ(ose::rtc_get_scale(), 1'000'000'000u);
    EXPECT_EQ(ntp.clockOffset, 0.5);
    // Root dispersion grows by 15 microseconds a second, 0.0015 in 100 s. The tolerance is a
    // second and a half of growth, for where the second's tick falls.
    EXPECT_NEAR(ntp.rootDispersion - dispersion, 100 * 15e-6, 1.5 * 15e-6);
  });
}

TEST_F(DisciplineTest, AFirstOffsetOfHalfASecondStepsOnceResetsTheAssociationsAndEntersTheFrequencyState) {
  with_server([&](Peer* server) {
    const double ahead_before = calendar_less_clock();
    // Half a second is beyond the step threshold of 0.128 s, so the calendar jumps. Samples
    // measured before the jump no longer fit the new calendar, which is why the association must
    // come out of it empty.
    answer([](const std::vector<uint8_t>& req) { return reply_to(req, ahead(0.5)); });
    EXPECT_NEAR(calendar_less_clock() - ahead_before, 0.5, 0.002);
    EXPECT_EQ(discipline.state, S_FREQ);
    EXPECT_EQ(ntp.sysPeer, nullptr);
    EXPECT_EQ(server->reach, 0) << "reset";
    EXPECT_EQ(samples_of(server), 0u);
    std::vector<Notice> seen = notices();
    ASSERT_FALSE(seen.empty());
    const Notice* set = nullptr;
    for (const Notice& n : seen)
      if (n.code == NTP_NOTIFY_CLOCK_SET) set = &n;
    ASSERT_NE(set, nullptr);
    std::smatch m;
    // Groups 2 and 3 are the seconds and milliseconds before the step, groups 5 and 6 those after
    // it.
    const std::regex form(
        R"((\d{4}-\d\d-\d\d \d\d:\d\d:(\d\d)\.(\d{3}))->(\d{4}-\d\d-\d\d \d\d:\d\d:(\d\d)\.(\d{3})))");
    ASSERT_TRUE(std::regex_match(set->text, m, form)) << set->text;
    const double moved = (std::stoi(m[5]) + std::stoi(m[6]) / 1000.0) - (std::stoi(m[2]) + std::stoi(m[3]) / 1000.0);
    // The seconds within the minute are all that is compared, so a step may cross into the next
    // minute: 59.800 to 00.300 gives -59.5, and adding 60 before the remainder makes it 0.5.
    EXPECT_NEAR(std::fmod(moved + 60, 60), 0.5, 0.002) << set->text;

    // The clocks agree now: the next samples leave the calendar alone.
    for (int i = 0; i < 2; ++i) answer([](const std::vector<uint8_t>& req) { return reply_to(req); });
    size_t steps = 0, synchronised = 0;
    for (const Notice& n : notices()) {
      steps += n.code == NTP_NOTIFY_CLOCK_SET;
      synchronised += n.code == NTP_NOTIFY_SYNCHRONISED;
    }
    EXPECT_EQ(steps, 0u);
    // The step cleared the system peer, so the two good replies have to bring it back, and that is
    // announced once.
    EXPECT_EQ(synchronised, 1u);
    EXPECT_EQ(discipline.state, S_FREQ) << "the step-out interval has not passed";
  });
}

TEST_F(DisciplineTest, TheStateMachine) {
  // `mu` is the age of the last update in seconds. `result` is what ntpLocalClock() returns: 1 for
  // a step, -1 for a panic, and 0 both when the offset is ignored and when it is slewed, so `next`
  // has to tell these two apart.
  struct Case {
    const char* what;
    int state;
    uint32_t mu;
    double offset;
    uint32_t parameters;  // beside 0x01
    uint32_t options;
    int result;
    int next;
    double moved;  // how far the calendar moved
  };
  // The rows sit on the edges of the limits: 0.128 s still counts as small and 0.1281 s does not,
  // 899 s is before the step-out and 900 s reaches it, and 1000 s is already a panic in either
  // direction. Options 0x17 differ from 0x13 by the bit 0x04.
  const Case cases[] = {
      {"S_SYNC ignores a large offset before the step-out", S_SYNC, 899, 0.2, 0, 0x13, 0, S_SYNC, 0},
      {"and moves to S_SPIK at it, ignoring it too", S_SYNC, 900, 0.2, 0, 0x13, 0, S_SPIK, 0},
      {"exactly the step threshold is small", S_TSET, 10, 0.128, 0, 0x13, 0, S_SYNC, 0},
      {"just above it is large", S_TSET, 10, 0.1281, 0, 0x13, 0, S_FREQ, 0},
      {"S_FSET takes a small offset to S_TSET", S_FSET, 10, 0.05, 0, 0x13, 0, S_TSET, 0},
      {"S_SPIK slews without parameter 0x04", S_SPIK, 1000, 0.2, 0, 0x13, 0, S_FREQ, 0},
      {"and steps with it", S_SPIK, 1000, 0.2, NTP_PARAM_ALLOW_STEP, 0x13, 1, S_TSET, 0.2},
      {"S_FREQ waits for the step-out", S_FREQ, 100, 0.01, 0, 0x13, 0, S_FREQ, 0},
      {"unless time option 0x04 is set", S_FREQ, 100, 0.01, 0, 0x17, 0, S_SYNC, 0},
      {"an offset of 1000 s is a panic", S_FREQ, 100, 1000, 0, 0x13, -1, S_FREQ, 0},
      {"-1000 s too", S_SYNC, 100, -1000, 0, 0x13, -1, S_SYNC, 0},
      {"unless parameter 0x02 allows it", S_NSET, 100, 1000, NTP_PARAM_ALLOW_PANIC, 0x13, 1, S_FREQ, 1000},
  };
  with_association([&](Peer* peer) {
    for (const Case& c : cases) {
      // Each row starts from its own state with no offset left to work off; otherwise the row
      // before it would decide the outcome.
      ntpResetClock(c.state);
      ntp.clockOffset = 0;
      discipline.lastTime = ntp.currentTime - c.mu;
      ntp.parameters = NTP_PARAM_DISCIPLINE | c.parameters;
      ntp.timeOptions = c.options;
      const ose::TimePair before = calendar();
      EXPECT_EQ(ntpLocalClock(peer, c.offset, 0), c.result) << c.what;
      EXPECT_EQ(discipline.state, c.next) << c.what;
      // A slew leaves the calendar alone during the call, as its offset is worked off later, so
      // just the stepping rows have a `moved` other than 0.
      EXPECT_NEAR(seconds_between(before, calendar()), c.moved, 1e-6) << c.what;
    }
  });
}

TEST_F(DisciplineTest, APanicIsReportedAndChangesNothing) {
  with_association([&](Peer* peer) {
    g_errors.clear();
    ose::create_error_handler(ose::current_process(), note_error, 0);
    ntp.parameters = NTP_PARAM_DISCIPLINE;
    ntpResetClock(S_SYNC);
    ntp.sysPeer = peer;
    // A system peer with a new sample lets ntpClockUpdate() get as far as the discipline, where
    // the 1500 s offset is over the 1000 s limit.
    peer->newSample = 1;
    peer->stratum = 2;
    sysOffset = 1500;
    const uint8_t stratum = sysStratum;
    const ose::TimePair before = calendar();
    ntpClockUpdate();
    // Comparing the whole vector also proves that the panic is reported once and that no other
    // error comes with it.
    EXPECT_EQ(g_errors, std::vector<ose::OSERRCODE>{NTP_ERR_PANIC});
    EXPECT_EQ(seconds_between(before, calendar()), 0);
    EXPECT_EQ(sysStratum, stratum);
    EXPECT_EQ(ntp.sysPeer, peer);
  });
}

TEST_F(DisciplineTest, TheStartDriftIsKeptWithinOnePercent) {
  struct Case {
    double drift, kept;
    int state;
  };
  // A drift of 0 means that none is known, so the state is S_NSET; another value is cut to 0.01
  // either way and starts in S_FSET.
  const Case cases[] = {{0.02, 0.01, S_FSET}, {-0.02, -0.01, S_FSET}, {1e-6, 1e-6, S_FSET}, {0, 0, S_NSET}};
  for (const Case& c : cases) {
    run([&] {
      ASSERT_EQ(start_service(0, "tq_ntp", c.drift), NTP_OK);
      EXPECT_EQ(ntp.drift, c.kept) << c.drift;
      EXPECT_EQ(discipline.state, c.state) << c.drift;
      EXPECT_EQ(ntp.stepThreshold, 0.128);
    });
  }
}

TEST_F(DisciplineTest, WithoutSmallStepsACorrectionSetsTheClocksRateWithinOnePercent) {
  struct Case {
    double x;
    uint32_t rate;
  };
  // A rate of 1'000'000'000 is the normal speed, and a correction of x seconds is spread over one
  // second: 0.004 adds 4'000'000. The offsets 0.05 and -0.3 would need 5 and 30 percent and are
  // cut to 1.
  const Case cases[] = {{0.05, 1'010'000'000}, {-0.3, 990'000'000}, {0.004, 1'004'000'000}, {-1e-6, 999'999'000}};
  with_association([&](Peer*) {
    // These are the options 0x13 of the state machine's rows without the bit 0x02, so the
    // correction goes into the rate and not into small steps.
    ntp.timeOptions = 0x11;
    for (const Case& c : cases) {
      ntpAdjTime(c.x);
      EXPECT_EQ(ose::rtc_get_scale(), c.rate) << c.x;
    }
    ntpAdjTime(0.05);
    const ose::TimePair before = calendar();
    pass(1000);
    EXPECT_NEAR(seconds_between(before, calendar()), 1.01, 1e-6) << "the calendar gains 0.01 s in the second";
  });
}

TEST_F(DisciplineTest, ASmallStepCarriesAndBorrowsAtASecond) {
  struct Case {
    uint32_t micros;
    double x;
    int seconds;  // the calendar's seconds after, from before
    uint32_t after;
  };
  // In the first row 0.2 - 0.3 is -0.1 s, so a second is borrowed and 900000 microseconds remain.
  // In the fourth, 1.4 microseconds add 1 to 999999 and carry; in the last, 0.4 of a microsecond
  // adds nothing.
  const Case cases[] = {{200000, -0.3, -1, 900000},
                        {200000, 0.9, 1, 100000},
                        {500000, -2.5, -2, 0},
                        {999999, 0.0000014, 1, 0},
                        {0, 0.0000004, 0, 0}};
  with_association([&](Peer*) {
    ntp.timeOptions = 0;  // no trend weight
    for (const Case& c : cases) {
      const ose::TimePair set{1700000000, c.micros};
      ose::rtc_set_time(&set);
      ntpBumpTime(c.x);
      const ose::TimePair now = calendar();
      EXPECT_EQ(int64_t(now.seconds) - 1700000000, c.seconds) << c.x;
      EXPECT_EQ(now.micros, c.after) << c.x;
    }
  });
}

TEST_F(DisciplineTest, InSyncThePollRisesAfterSteadySmallOffsetsAndFallsAfterLargeOnes) {
  with_association([&](Peer* peer) {
    ntp.parameters = NTP_PARAM_DISCIPLINE;
    ntpResetClock(S_SYNC);
    ntp.clockJitter = 0.001;
    for (int i = 0; i < 6; ++i) {
      // The last update is put one poll interval back, 2^6 = 64 s. Each small offset then adds the
      // poll exponent 6 to the counter: after five it stands at 30 with the poll unchanged, and
      // the sixth raises the poll to 7 and clears the counter.
      discipline.lastTime = ntp.currentTime - 64;
      EXPECT_EQ(ntpLocalClock(peer, 1e-6, 1e-6), 0);
      EXPECT_EQ(ntp.sysPoll, i < 5 ? 6 : 7) << i;
      EXPECT_EQ(discipline.tcCounter, i < 5 ? 6 * (i + 1) : 0) << i;
    }
    for (int i = 0; i < 3; ++i) {
      discipline.lastTime = ntp.currentTime - 300;  // beyond the popcorn spike's reach (2^8 s)
      // 0.1 s is large beside the jitter of 1 ms but below the step threshold of 0.128 s, so it
      // still counts against the poll and is not held back as a spike.
      ntpLocalClock(peer, 0.1, 0);
    }
    EXPECT_EQ(ntp.sysPoll, 6);
    EXPECT_EQ(discipline.tcCounter, 0);
  });
}

TEST_F(DisciplineTest, TheTrendWeight) {
  // The defaults: step 10 / 100 = 0 in integers, limit 60, base 15 outside
  // the band of 1 and 5 inside it (a = base / 100, b = base / 300).
  struct Case {
    // `S` and `prev` are the present and the previous offset and `W` is the weight before the
    // call. A `lastDrop` of -1 leads a row into the "larger drop" branches, 0 keeps it out of
    // them.
    const char* what;
    double S, prev, W, lastDrop;
    uint32_t packet;
    double delta;
    double W_after;
  };
  // The number in each name is the base: rows with an offset of 0.5 or less use 5, those with an
  // offset of 2 use 15, as they lie outside the band.
  const double a5 = 0.05, b5 = 5.0 / 300, a15 = 0.15;
  const Case cases[] = {
      {"beyond the limit: cleared", 61, 1, 0.5, 0, 1, 0.1, 0},
      {"no packet, forward against a negative weight: cleared", 0.5, 0.2, -0.3, 0, 0, 0.1, 0},
      {"no packet, backward against a positive weight: cleared", 0.5, 0.2, 0.3, 0, 0, -0.1, 0},
      {"no packet, with the weight: kept", 0.5, 0.2, 0.3, 0, 0, 0.1, 0.3},
      {"the same offset: kept", 0.5, 0.5, 0.3, 0, 1, 0.1, 0.3},
      {"forward, no larger drop, S <= 0: less b", -0.5, -0.2, 0.3, 0, 1, 0.1, 0.3 - b5},
      {"forward, no larger drop, S <= 0, W below b: kept", -0.5, -0.2, 0.01, 0, 1, 0.1, 0.01},
      {"forward, no larger drop, S >= 1 above 0.8 prev: plus a / 2", 2, 1.5, 0.3, 0, 1, 0.1, 0.3 + a15 / 2},
      {"forward, no larger drop, small S: kept", 0.5, 0.2, 0.3, 0, 1, 0.1, 0.3},
      {"forward, larger drop, positive W, S <= 0: less b", -0.3, -0.4, 0.3, -1, 1, 0.1, 0.3 - b5},
      {"forward, larger drop, negative W: cleared", 0.3, 0.2, -0.3, -1, 1, 0.1, 0},
      {"forward, larger drop, positive W: plus a", 0.3, 0.2, 0.3, -1, 1, 0.1, 0.3 + a5},
      {"forward, larger drop, no weight: plus step 0", 0.3, 0.2, 0, -1, 1, 0.1, 0},
      {"backward, no larger drop, S >= 0: plus b", 0.5, 0.2, -0.3, 0, 1, -0.1, -0.3 + b5},
      {"backward, no larger drop, S >= 0, W above b: kept", 0.5, 0.2, 0.3, 0, 1, -0.1, 0.3},
      {"backward, no larger drop, S <= -1 below 0.8 prev: less a / 2", -2, -1.5, -0.3, 0, 1, -0.1, -0.3 - a15 / 2},
      {"backward, larger drop, negative W, S >= 0: plus b", 0.3, 0.4, -0.3, -1, 1, -0.1, -0.3 + b5},
      {"backward, larger drop, positive W: cleared", -0.3, -0.2, 0.3, -1, 1, -0.1, 0},
      {"backward, larger drop, negative W: less a", -0.3, -0.2, -0.3, -1, 1, -0.1, -0.3 - a5},
      {"backward, larger drop, no weight: minus step 0", -0.3, -0.2, 0, -1, 1, -0.1, 0},
      {"no delta: cleared", 0.3, 0.2, 0.3, 0, 1, 0, 0},
  };
  with_association([&](Peer*) {
    for (const Case& c : cases) {
      ntp.weightOffset = c.S;
      ntp.prevOffset = c.prev;
      ntp.weight = c.W;
      ntp.lastDrop = c.lastDrop;
      ntp.packetReceived = c.packet;
      const double result = ntpBumpWeight(c.delta);
      EXPECT_NEAR(ntp.weight, c.W_after, 1e-12) << c.what;
      // The result keeps the sign of the delta whatever the sign of the weight: a delta of -0.1
      // with a weight of 0.3 gives -0.03, and with -0.3 it gives -0.03 too.
      EXPECT_NEAR(result, std::copysign(std::fabs(c.delta * c.W_after), c.delta), 1e-12) << c.what;
      // These rows have a fresh packet with a changed offset inside the limit. For them the call
      // must remember the offset and use the packet up, so that one packet changes the weight
      // once.
      if (c.packet && c.S != c.prev && std::fabs(c.S) <= 60) {
        EXPECT_EQ(ntp.prevOffset, c.S) << c.what;
        EXPECT_EQ(ntp.packetReceived, 0u) << c.what;
      }
    }
  });
}

TEST_F(DisciplineTest, TheHardwareClockIsWrittenEveryIntervalOfOperTimeAndNeverWithZero) {
  TempDir root;
  with_standin_ = false;  // no socket: the virtual clock runs freely
  for (uint32_t interval : {1u, 0u}) {
    run([&] {
      std::string error;
      // Being static, the profile is parsed in the first pass and used again in the second.
      static const appmgr::Profile profile = *appmgr::parse_profile(appmgr::default_profile_text(), &error);
      const ose::PROCESS plat = appmgr::start_platproc(profile, *profile.card(0), root.path());
      // The time record platProc keeps: minutes, hours, day of the year.
      auto written = [&] {
        ose::SIGNAL* r =
            ask(plat, appmgr::PLAT_PROC_GETHWCONFIGINFO_REQUEST, 4, appmgr::PLAT_PROC_GETHWCONFIGINFO_REPLY);
        std::vector<uint32_t> fields;
        // Nine 32-bit fields in the order of `struct tm`, the same that now_fields() builds; a
        // record not yet written reads as nine zeros.
        for (int i = 0; i < 9; ++i) fields.push_back(ose::get32(r, 4 + appmgr::plat_info::kTimeRecord + 4 * i));
        ose::free_buf(&r);
        return fields;
      };
      auto now_fields = [] {
        ose::TimePair t = calendar();
        time_t s = t.seconds;
        tm b{};
        gmtime_r(&s, &b);
        return std::vector<uint32_t>{uint32_t(b.tm_sec),  uint32_t(b.tm_min),  uint32_t(b.tm_hour),
                                     uint32_t(b.tm_mday), uint32_t(b.tm_mon),  uint32_t(b.tm_year),
                                     uint32_t(b.tm_wday), uint32_t(b.tm_yday), uint32_t(b.tm_isdst)};
      };
      ASSERT_EQ(start_service(), NTP_OK);
      configure(1);
      ntp.rtcInterval = interval;
      const std::vector<uint32_t> none(9, 0);
      while (ntp.operTime < 59) pass(1000);
      EXPECT_EQ(written(), none) << "not before a minute of operTime";
      // Takes operTime from 59 s past the 60 s mark, where an interval of 1 minute falls due. An
      // interval of 0 turns the writing off, so the record stays empty.
      pass(2000);
      const std::vector<uint32_t> first = interval ? now_fields() : none;
      EXPECT_EQ(ntp.lastRtcUpdate, interval ? 60u : 0u);
      // The record was written at 60 s: within the two seconds just passed.
      std::vector<uint32_t> got = written();
      if (interval) {
        // The seconds were taken at the write and `first` up to two seconds later, so they are
        // made equal and the other eight fields are compared.
        got[0] = first[0];
        EXPECT_EQ(got, first);
      } else {
        EXPECT_EQ(got, none);
      }
      while (ntp.operTime < 121) pass(1000);
      EXPECT_EQ(ntp.lastRtcUpdate, interval ? 120u : 0u);
    });
  }
}

TEST_F(DisciplineTest, TheDriftIsReportedEveryDriftIntervalWithTheOffsetAndTheRate) {
  with_standin_ = false;
  for (uint32_t interval : {60u, 0u}) {
    run([&] {
      ASSERT_EQ(start_service(0, "tq_ntp", 1.5e-6, interval), NTP_OK);
      configure(1);
      pass(130000);
      const ose::SIGSELECT drift[] = {1, NTP_NEW_DRIFT};
      int reports = 0;
      // A timeout of 0 takes just the reports already queued and ends the loop when none is left.
      // 130 s cover three of them, as the fourth would come at second 181.
      while (ose::SIGNAL* d = ose::receive_w_tmo(0, drift)) {
        ++reports;
        EXPECT_EQ(ose::sigsize(&d), kDriftBytes);
        // The drift and the offset travel as the 64 bits of a double, so they are copied back bit
        // for bit and can be compared exactly.
        uint64_t bits = ose::get64(d, kDriftDrift);
        double value;
        std::memcpy(&value, &bits, 8);
        EXPECT_EQ(value, 1.5e-6);
        bits = ose::get64(d, kDriftOffset);
        std::memcpy(&value, &bits, 8);
        EXPECT_EQ(value, 0.0);
        EXPECT_EQ(ose::get32(d, kDriftRate), 1'000'000'000u);
        ose::free_buf(&d);
      }
      EXPECT_EQ(reports, interval ? 3 : 0) << "at seconds 1, 61 and 121 of currentTime";
    });
  }
}

TEST_F(DisciplineTest, BadRepliesLeaveTheCalendarAndAGoodOneStepsItByItsOffsetOnly) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> spoil;
  };
  // Each entry spoils one property of a reply that would otherwise step the calendar by 5 s. Root
  // delay and dispersion are 16.16 fixed point, so 16 << 16 is 16 s; 0xC0 sets both leap bits; the
  // last entry puts the reference time's seconds one after the transmit time's.
  const Case cases[] = {
      {"root delay 16 s", [](std::vector<uint8_t>& r) { ose::put32(r.data(), 4, 16u << 16); }},
      {"root dispersion 16 s", [](std::vector<uint8_t>& r) { ose::put32(r.data(), 8, 16u << 16); }},
      {"stratum 15", [](std::vector<uint8_t>& r) { r[1] = 15; }},
      {"stratum 16", [](std::vector<uint8_t>& r) { r[1] = 16; }},
      {"leap 3", [](std::vector<uint8_t>& r) { r[0] |= 0xC0; }},
      {"transmitted before its reference time",
       [](std::vector<uint8_t>& r) { ose::put32(r.data(), 16, ose::get32(r.data(), 40) + 1); }},
  };
  // 5 s ahead: a first offset beyond 10 s would be a spike this early.
  with_server([&](Peer* server) {
    // Taken once for the whole loop, so a shift caused by one bad reply would also show in the
    // checks of those after it.
    const ose::TimePair start = calendar();
    const ose::OSTICK t0 = ose::get_ticks();
    for (const Case& c : cases) {
      answer([&](const std::vector<uint8_t>& req) {
        std::vector<uint8_t> r = reply_to(req, ahead(5));
        c.spoil(r);
        return r;
      });
      EXPECT_EQ(samples_of(server), 0u) << c.what;
      EXPECT_NE(server->flash, 0u) << c.what;
      EXPECT_NEAR(seconds_between(start, calendar()), (ose::get_ticks() - t0) / 1000.0, 1e-3) << c.what;
    }
    const ose::TimePair before = calendar();
    const ose::OSTICK t1 = ose::get_ticks();
    answer([](const std::vector<uint8_t>& req) { return reply_to(req, ahead(5)); });
    // The wait for the next poll moves the calendar as well; taking off the elapsed ticks leaves
    // the step, which must be 5 s without a trace of the earlier bad replies.
    EXPECT_NEAR(seconds_between(before, calendar()) - (ose::get_ticks() - t1) / 1000.0, 5, 0.002);
  });
}

}  // namespace
}  // namespace ntpk::test
