// The clock filter and the selection, fed with scripted samples.

#include <cmath>
#include <cstring>
#include <limits>

#include "ntp_fixture.h"
#include "ntp_impl.h"
#include "ose/bytes.h"

namespace ntpk::test {
namespace {

// Feeds chosen offsets and delays straight into the clock filter, then runs the selection by hand
// and checks the system peer, the statuses, the combined offset and the notices. The service is
// started but left disabled, so its own tick does not advance `ntp.currentTime` and the tests
// alone set the age of samples. `with_sources` builds the associations and hands them over in a
// fixed order, `sample` plays the part of a received packet, and `ntpClockSelect` must follow the
// samples it is to judge. NaN stands for "no sample", since 0 is a real offset.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

class SelectTest : public NtpTest {
 protected:
  // The service (disabled: nothing runs the protocol but the test) with
  // servers 10.0.0.1 .. 10.0.0.<count>, the local clock when asked for.
  void with_sources(int count, bool local, const std::function<void(std::vector<Peer*>&)>& body) {
    // The kernel is fresh for each call, so a table of cases can call this in a loop without one
    // case's samples reaching the next.
    run([&] {
      ASSERT_EQ(start_service(), NTP_OK);
      std::vector<Peer*> peers;
      for (int i = 1; i <= count; ++i) {
        ASSERT_EQ(add_ip(NTP_ADD_IP_SERVER_REQUEST, 0x0A000000u + uint32_t(i), 4, 10), NTP_OK);
        peers.push_back(ntpFindExistingIp(0x0A000000u + uint32_t(i), nullptr, MODE_CLIENT));
      }
      if (local) {
        ASSERT_EQ(result(NTP_ADD_LOCAL_CLOCK_REQUEST, 9, [](ose::SIGNAL* s) { ose::put8(s, kLocalStratum, 3); }),
                  NTP_OK);
        peers.push_back(ntp.localClock);
      }
      // The queue is emptied here, so that the notices compared later come only from the
      // selection.
      notices();  // those of the start
      // Starting at 100 leaves room to date something 100 s back without the unsigned time
      // wrapping below zero.
      ntp.currentTime = 100;
      body(peers);
    });
  }

  // A valid sample, as a packet of stratum 2 leaves it; the delay tells the
  // sources apart (the first the closest).
  static void sample(Peer* p, double offset, double delay) {
    // The local clock keeps the stratum it was added with; the other sources get what a packet
    // would have set.
    if (!(p->flags & PEER_LOCAL_CLOCK)) {
      p->stratum = 2;
      p->leap = 0;
      p->refid = 0x7F7F0101;
      p->precision = -20;
    }
    p->reach |= 1;
    ntpClockFilter(p, offset, delay, 0.0001);
  }

  // Every source with an offset in `offsets` (kNone: none) takes a sample.
  static void round(std::vector<Peer*>& peers, const std::vector<double>& offsets) {
    for (size_t i = 0; i < offsets.size(); ++i)
      if (!std::isnan(offsets[i])) sample(peers[i], offsets[i], 0.001 * double(i + 1));
  }
};

TEST_F(SelectTest, TheSystemPeerOfIntersectionClusteringAndPrefer) {
  struct Case {
    const char* what;
    int servers;
    bool local;
    int prefer;                               // the index of the prefer association, -1 none
    std::vector<std::vector<double>> rounds;  // samples, then a selection, each round
    int peer;                                 // the system peer's index; -1 none
    std::vector<uint8_t> status;
    std::vector<Notice> notices;
  };
  const Case cases[] = {
      {"one reachable server is its own intersection", 1, false, -1, {{0.01}}, 0, {6}, {{5, "10.0.0.1"}, {3, ""}}},
      {"disjoint intervals: no majority and no local clock",
       2,
       false,
       -1,
       {{0.0, kNone}, {kNone, 100}},
       -1,
       {1, 1},
       {{5, "10.0.0.1"}, {3, ""}, {4, ""}}},
      {"the local clock without another source",
       0,
       true,
       -1,
       {{0.0}},
       0,
       {6},
       {{5, "Undisciplined Local Clock"}, {3, ""}}},
      {"without a majority and a system peer, the local clock alone is too few of three reachable",
       2,
       true,
       -1,
       {{0.0, 100, 0.0}},
       -1,
       {1, 1, 3},
       {}},
      {"of four survivors the one far off is clustered out",
       4,
       false,
       -1,
       {{0.0, 0.001, 0.002, 0.5}},
       0,
       {6, 4, 4, 3},
       {{5, "10.0.0.1"}, {3, ""}}},
      {"unless it is the prefer association",
       4,
       false,
       3,
       {{0.0, 0.001, 0.002, 0.5}},
       3,
       {4, 4, 4, 6},
       {{5, "10.0.0.4"}, {3, ""}}},
  };
  for (const Case& c : cases) {
    with_sources(c.servers, c.local, [&](std::vector<Peer*>& peers) {
      if (c.prefer >= 0) peers[size_t(c.prefer)]->flags |= PEER_PREFER;
      for (const std::vector<double>& offsets : c.rounds) {
        ++ntp.currentTime;
        round(peers, offsets);
        ntpClockSelect();
      }
      EXPECT_EQ(ntp.sysPeer, c.peer < 0 ? nullptr : peers[size_t(c.peer)]) << c.what;
      for (size_t i = 0; i < peers.size(); ++i) EXPECT_EQ(peers[i]->status, c.status[i]) << c.what << " " << i;
      EXPECT_EQ(notices(), c.notices) << c.what;
      // With a prefer association the system offset is its own 0.5, not an average with the three
      // others.
      if (c.prefer >= 0) {
        EXPECT_EQ(sysOffset, 0.5) << c.what;
      }
      // The average covers the three survivors only. It has to stay below 0.002, the largest of
      // their offsets, which a share of the fourth source's 0.5 would upset.
      if (c.servers == 4 && c.prefer < 0) {
        Peer* const three[] = {peers[0], peers[1], peers[2]};
        EXPECT_DOUBLE_EQ(sysOffset, ntpClockCombine(three, 3)) << c.what;
        EXPECT_LT(sysOffset, 0.002) << c.what;
      }
    });
  }
}

TEST_F(SelectTest, ASampleTooOldForTheFilterTakesNoPartInTheAverage) {
  struct Case {
    uint8_t sysPoll;  // the age limit: 8 x 2^sysPoll s, at most 1024 s
    uint32_t age;
    bool counted;
  };
  // The pairs lie on either side of the limit: 8 x 2^6 is 512 s, between 500 and 600; 8 x 2^10
  // would be 8192 s, so the cap of 1024 s decides between 1000 and 1100.
  const Case cases[] = {{6, 500, true}, {6, 600, false}, {10, 1000, true}, {10, 1100, false}};
  for (const Case& c : cases) {
    with_sources(1, false, [&](std::vector<Peer*>& peers) {
      Peer* p = peers[0];
      p->flags |= PEER_BURST;  // its offset is the filter's weighted average
      ntp.sysPoll = c.sysPoll;
      sample(p, 1.0, 0.001);
      ntp.currentTime += c.age;
      sample(p, 0.0, 0.001);
      if (c.counted) {
        EXPECT_GT(p->offset, 0.01) << c.age;  // weighted by distance: the old sample's is larger
        EXPECT_LT(p->offset, 0.5) << c.age;
        // Jitter is kept as a mean square, without the root: (1 + 0) / 2 = 0.5.
        EXPECT_NEAR(p->jitter, 0.5, 1e-9) << "(1 - 0)^2 over two samples";
      } else {
        EXPECT_EQ(p->offset, 0.0) << c.age;
        EXPECT_EQ(p->jitter, 0.0) << c.age;
      }
    });
  }
}

TEST_F(SelectTest, AJumpOfMoreThanTenSecondsWithinTwiceTheSystemPollIsASpike) {
  struct Case {
    uint32_t after;  // s since the last sample used; twice the system poll is 128 s
    double jump;
    bool taken;
  };
  // Both conditions are needed for a spike: 12 s after 100 s is dropped, but after 130 s, or with
  // a jump of 9 s, the sample is used. The last row shows that the size of the jump counts, not
  // its sign.
  const Case cases[] = {{100, 12, false}, {130, 12, true}, {100, 9, true}, {100, -12, false}};
  for (const Case& c : cases) {
    with_sources(1, false, [&](std::vector<Peer*>& peers) {
      Peer* p = peers[0];
      sample(p, 0.0, 0.001);
      ASSERT_EQ(p->newSample, 1u);
      // Clearing the mark as if the sample had been consumed lets the second sample show whether
      // it sets it again.
      p->newSample = 0;
      const uint32_t epoch = p->epoch;
      ntp.currentTime += c.after;
      sample(p, c.jump, 0.001);
      EXPECT_EQ(p->newSample, c.taken ? 1u : 0u) << c.after << " " << c.jump;
      EXPECT_EQ(p->epoch, c.taken ? ntp.currentTime : epoch) << c.after << " " << c.jump;
    });
  }
}

TEST_F(SelectTest, RootDistanceFilterAndCombiningFollowTheirFormulas) {
  with_sources(2, false, [&](std::vector<Peer*>& peers) {
    Peer* a = peers[0];
    sample(a, 0.25, -0.02);
    // One sample: the rest of the filter's slots are empty (dispersion 16).
    const double stored = std::ldexp(1.0, -20) + std::ldexp(1.0, ntp.sysPrecision) + 0.0001;
    EXPECT_DOUBLE_EQ(newest_sample(a).dispersion, stored);
    double disp = 0;
    // Folding in the seven empty slots first gives 8, 12, 14, 15, 15.5, 15.75 and 15.875; the real
    // sample is folded in last and so weighs half. The result is about 7.94.
    for (int i = 0; i < 7; ++i) disp = (disp + 16) * 0.5;
    disp = (disp + stored) * 0.5;
    EXPECT_DOUBLE_EQ(a->disp, disp);
    EXPECT_EQ(a->offset, 0.25);
    EXPECT_EQ(a->delay, -0.02);
    EXPECT_DOUBLE_EQ(a->jitter, 7 * 0.25 * 0.25 / 8) << "the empty slots are young enough to count";

    a->rootDelay = 0.1;
    a->rootDispersion = 0.05;
    a->disp = 0.3;
    a->jitter = 0.04;
    a->update = ntp.currentTime - 100;
    // The negative delay counts by its size, and the jitter of 0.04 enters as its root, 0.2. Over
    // 100 s the clock drift adds 0.0015, for a total of 0.06 + 0.05 + 0.3 + 0.2 + 0.0015 = 0.6115.
    EXPECT_DOUBLE_EQ(ntpRootDistance(a), (0.02 + 0.1) / 2 + 0.05 + 0.3 + 0.2 + 15e-6 * 100);

    Peer* b = peers[1];  // twice a's distance
    b->offset = 0.75;
    b->delay = a->delay;
    b->rootDelay = a->rootDelay;
    b->rootDispersion = a->rootDispersion;
    b->jitter = a->jitter;
    b->update = a->update;
    // All other terms equal a's, so adding a's whole distance to the dispersion doubles it. With
    // weights 1/d and 1/(2d) the average is (0.25 + 0.375) / 1.5, about 0.417.
    b->disp = a->disp + ntpRootDistance(a);
    Peer* const both[] = {a, b};
    const double d = ntpRootDistance(a);
    EXPECT_DOUBLE_EQ(ntpClockCombine(both, 2), (0.25 / d + 0.75 / (2 * d)) / (1 / d + 1 / (2 * d)));
  });
}

// The same sample runs with and without the fast update option. With it, the offset is only
// recorded: the clock, the discipline state and the sample's mark stay as they were. Without it,
// the first update steps the clock by 0.25 s and moves the state on.
TEST_F(SelectTest, AFastUpdateMovesTheClockOffsetAndLeavesTheDiscipline) {
  for (bool fast : {true, false}) {
    with_sources(1, false, [&](std::vector<Peer*>& peers) {
      ntp.parameters |= NTP_PARAM_DISCIPLINE;
      if (fast) ntp.timeOptions |= NTP_TIME_FAST_UPDATE;
      ASSERT_EQ(discipline.state, S_NSET);
      ose::TimePair before, after;
      ose::rtc_get_time(&before);
      sample(peers[0], 0.25, 0.001);
      ntpClockSelect();
      ose::rtc_get_time(&after);
      const double moved = double(after.seconds) - before.seconds + (double(after.micros) - before.micros) / 1e6;
      if (fast) {
        EXPECT_EQ(ntp.clockOffset, 0.25);
        EXPECT_EQ(discipline.state, S_NSET);
        EXPECT_EQ(moved, 0.0);
        EXPECT_EQ(peers[0]->newSample, 1u) << "no clock update took it";
      } else {
        EXPECT_EQ(discipline.state, S_FREQ);
        EXPECT_NEAR(moved, 0.25, 1e-6) << "the first update steps";
      }
    });
  }
}

}  // namespace
}  // namespace ntpk::test
