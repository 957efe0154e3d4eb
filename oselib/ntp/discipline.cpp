// The clock discipline: the clock update after a selection, the local-clock
// state machine with its phase- and frequency-locked loops, the per-second
// adjustment, the three ways a correction reaches the OS clock (a rate, a
// small step, a full step), the trend weight, the hardware clock, and the
// drift report.
//
// The OS clock is the card's calendar (ose::rtc_*): a correction moves the
// calendar that the modules of the card read, never the host's clock.

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "appmgr/signals/platproc_signals.h"
#include "ntp_impl.h"
#include "ose/bytes.h"
#include "utils/kalloc.h"
#include "utils/platinfo.h"

namespace ntpk {

// Turns the offset of the selected peer into corrections of the OS clock. ntpClockUpdate feeds a
// new sample to ntpLocalClock, which picks regime_one or regime_two by the step threshold; these
// step the clock or leave a remaining offset and a drift in `ntp`. ntpAdjHostClock then works that
// offset off in small portions through ntpAdjTime, as a rate or as small steps. ntpLoopfilterInit
// has to set the threshold and the first state before samples arrive. `discipline` holds the
// state, the time and offset of the last update and the poll counter between calls.
Discipline discipline;

namespace {

constexpr double kStepThreshold = 0.128;  // s
constexpr double kAllanIntercept = 1024;  // s
constexpr double kMaxDrift = 0.01;        // s/s
constexpr double kPanicSeconds = 1000;
constexpr double kPhi = 15e-6;  // s/s
constexpr int kPollAdjustLimit = 30;
constexpr uint8_t kResetPoll = 6;

// Indexed directly by discipline.state, so the order has to follow the values of the state
// constants.
const char* const stateString[] = {"S_NSET\n", "S_FSET\n", "S_TSET\n", "S_FREQ\n", "S_SYNC\n", "S_SPIC\n"};

// The bound of 0.01 s/s is 10000 ppm in either direction.
double limit_drift(double d) { return std::clamp(d, -kMaxDrift, kMaxDrift); }

// The frequency a change of offset over `mu` seconds shows; none over no time.
double frequency(double offset, double mu) { return mu > 0 ? (offset - ntp.clockOffset) / mu : 0; }

// The OS clock moved by `x` seconds: whole seconds and the rest rounded to
// microseconds, carried and borrowed at a second. `before` and `after`
// receive the times around the move.
void move_clock(double x, ose::TimePair* before, ose::TimePair* after) {
  // The sign is split off first, because a negative double cannot be converted to the unsigned
  // seconds.
  const bool back = x < 0;
  const double magnitude = std::fabs(x);
  uint32_t seconds = uint32_t(magnitude);
  uint32_t micros = uint32_t(std::lround((magnitude - seconds) * 1000000));
  // Rounding can fill up a whole second: a move of 1.9999996 s gives 1 s and 1000000 us, which
  // becomes 2 s and 0 us.
  if (micros >= 1000000) {
    ++seconds;
    micros -= 1000000;
  }
  ose::rtc_get_time(before);
  *after = *before;
  if (back) {
    // Borrows a second before subtracting, so the microseconds do not go below zero. Moving
    // 10.100000 back by 1.25 s gives 1100000 - 250000 = 850000 us and 10 - 1 - 1 = 8 s.
    if (after->micros < micros) {
      after->micros += 1000000;
      --after->seconds;
    }
    after->micros -= micros;
    after->seconds -= seconds;
  } else {
    after->micros += micros;
    if (after->micros >= 1000000) {
      after->micros -= 1000000;
      ++after->seconds;
    }
    after->seconds += seconds;
  }
  ose::rtc_set_time(after);
}

NtpTimestamp timestamp_of(const ose::TimePair& t) {
  // Scales microseconds to units of 2^-32 s: 500000 becomes 0x80000000. The result fits 32 bits
  // only while micros is below 1000000.
  const uint64_t fraction = (uint64_t(t.micros) << 32) / 1000000;
  return {t.seconds + kNtpEpochOffset, uint32_t(fraction)};
}

// The common end of an update with frequency change `f`.
void common_update(Peer* peer, double f) {
  // Callers compute `f` from the old ntp.clockOffset and set the new offset before coming here,
  // since the poll control and lastOffset below read it.
  ntp.drift = limit_drift(ntp.drift + f);
  // A running root mean square that moves a quarter of the way to the new square: from 0, a change
  // of 2e-6 gives 1e-6.
  ntp.frequencyError =
      std::sqrt(ntp.frequencyError * ntp.frequencyError + (f * f - ntp.frequencyError * ntp.frequencyError) / 4);
  // The floor of 1024 s holds until the frequency error passes 1.024e-8; an error of 2e-8 gives
  // 2000 s.
  ntp.allanIntercept = std::max(kAllanIntercept, ntp.frequencyError * 1e11);
  if (discipline.state == S_SYNC) {
    if (ntp.frequencyError < 2e-6 && std::fabs(ntp.clockOffset) < 4 * ntp.clockJitter) {
      // Stable updates add the poll exponent and unstable ones take off twice as much, so the
      // interval shrinks faster than it grows. From 0 at poll 6 the sixth stable update reaches
      // 36, passes 30 and raises the poll to 7; three unstable ones reach -36 and lower it. At the
      // peer's limit the counter stays at the bound.
      discipline.tcCounter += ntp.sysPoll;
      if (discipline.tcCounter > kPollAdjustLimit) {
        discipline.tcCounter = kPollAdjustLimit;
        if (ntp.sysPoll < peer->maxpoll) {
          discipline.tcCounter = 0;
          ++ntp.sysPoll;
        }
      }
    } else {
      discipline.tcCounter -= 2 * ntp.sysPoll;
      if (discipline.tcCounter < -kPollAdjustLimit) {
        discipline.tcCounter = -kPollAdjustLimit;
        if (ntp.sysPoll > peer->minpoll) {
          discipline.tcCounter = 0;
          --ntp.sysPoll;
        }
      }
    }
  }
  // The next `mu` counts from here. Paths that return without this function or a state reset that
  // sets lastTime let the interval go on growing.
  discipline.lastTime = ntp.currentTime;
  discipline.lastOffset = ntp.clockOffset;
  // peer->jitter enters as a variance and is not squared, unlike ntp.clockJitter. The increment is
  // at least 0.01 s.
  ntp.rootDispersion =
      peer->rootDispersion + std::max(peer->disp + std::sqrt(peer->jitter + ntp.clockJitter * ntp.clockJitter), 0.01);
  ntp_dbgprintf3("ntpLocalClock: jitter %.6f freq %.3f stab %.3f poll %d count %d\n", ntp.clockJitter, ntp.drift * 1e6,
                 ntp.frequencyError * 1e6, ntp.sysPoll, int(discipline.tcCounter));
}

// An offset above the step threshold.
int regime_one(Peer* peer, double offset, double mu) {
  ntp_dbgprintf3("ntpLocalClock:  Regime-1, fp_offset > clockMax\n");
  double f = 0;
  switch (discipline.state) {
    case S_TSET:
      ntp_dbgprintf3("ntpLocalClock:  R-1 S_TSET\n");
      ntpResetClock(S_FREQ);
      ntp.clockOffset = discipline.lastOffset = offset;
      return 0;
    case S_FREQ:
      ntp_dbgprintf3("ntpLocalClock:  R-1 S_FREQ\n");
      // The frequency measurement needs a long enough interval. Until then the sample is dropped
      // and lastTime stays, so `mu` keeps growing, unless the option permits a short one.
      if (mu < ntp.stepoutSeconds) {
        if (!(ntp.timeOptions & NTP_TIME_NO_STEPOUT_WAIT)) {
          ntp_dbgprintf3("ntpLocalClock:  R-1 less than minstep %f<%f\n", mu, double(ntp.stepoutSeconds));
          return 0;
        }
        ntp_dbgprintf3("ntpLocalClock:  R-1 less than minstep %f<%f, allow it.\n", mu, double(ntp.stepoutSeconds));
      }
      // Has to precede the assignment below, because frequency() compares the new offset with the
      // stored one.
      f = frequency(offset, mu);
      ntp.clockOffset = offset;
      common_update(peer, f);
      return 0;
    case S_SYNC:
      ntp_dbgprintf3("ntpLocalClock:  R-1 S_SYNC\n");
      // A large offset is ignored until it has lasted for the stepout time. S_SPIK then leaves the
      // decision to the next sample: another large one goes on to the correction below, a small
      // one returns to S_SYNC in regime_two.
      if (mu >= ntp.stepoutSeconds) ntpResetClock(S_SPIK);
      return 0;
    case S_SPIK:
      ntp_dbgprintf3("ntpLocalClock:  R-1 S_SPIK\n");
      f = frequency(offset, mu);
      break;
    default: break;
  }
  ntp_dbgprintf3("ntpLocalClock:  R-1 'default'...\n");
  // Without permission to step, the offset is stored for ntpAdjHostClock to work off gradually,
  // and the frequency is measured afresh. The `f` of S_SPIK is not used on this path.
  if (!(ntp.parameters & NTP_PARAM_ALLOW_STEP)) {
    ntp_dbgprintf3("ntpLocalClock: time slew %.6f s\n", offset);
    ntpResetClock(S_FREQ);
    ntp.clockOffset = discipline.lastOffset = offset;
    return 0;
  }
  ntp_dbgprintf3("ntpLocalClock: time reset %.6f s\n", offset);
  ntpStepTime(offset);
  // Clears the stored offset, which the step has just removed; otherwise ntpAdjHostClock would
  // correct it a second time.
  ntpResetClock(S_TSET);
  common_update(peer, f);
  // Tells ntpClockUpdate that the clock jumped and the peers have to be cleared.
  return 1;
}

// An offset within the step threshold.
int regime_two(Peer* peer, double offset, double mu) {
  ntp_dbgprintf3("ntpLocalClock:  Regime-2, fp_offset < clockMax\n");
  double f = 0;
  switch (discipline.state) {
    case S_FSET:
      ntp_dbgprintf3("ntpLocalClock:  R-2 S_FSET, returning\n");
      // The reset to S_TSET zeroes both offsets, so they are assigned after it.
      ntpResetClock(S_TSET);
      ntp.clockOffset = discipline.lastOffset = offset;
      return 0;
    case S_TSET:
    case S_SPIK:
      ntp_dbgprintf3("ntpLocalClock:  R-2 S_TSET, S_SPIK (%d)\n", discipline.state);
      ntpResetClock(S_SYNC);
      common_update(peer, 0);
      return 0;
    case S_FREQ:
      if (!(ntp.timeOptions & NTP_TIME_NO_STEPOUT_WAIT) && mu < ntp.stepoutSeconds) {
        ntp_dbgprintf3("ntpLocalClock:  R-2 less than minstep %f<%f\n", mu, double(ntp.stepoutSeconds));
        return 0;
      }
      // Taken before clockOffset is overwritten and before the state changes to S_SYNC, so it
      // covers the whole measuring interval.
      f = frequency(offset, mu);
      ntp.clockOffset = offset;
      ntpResetClock(S_SYNC);
      common_update(peer, f);
      return 0;
    default: break;
  }
  ntp_dbgprintf3("ntpLocalClock:  R-2 'default'\n");
  // Drops a single outlier: a jump of more than ten jitters that comes soon, within 128 s at poll
  // 6. Since lastOffset takes the new value, a second sample near it passes.
  if (std::fabs(offset - discipline.lastOffset) > 10 * ntp.clockJitter && mu < std::ldexp(1.0, ntp.sysPoll + 1)) {
    ntp_dbgprintf3("ntpLocalClock: popcorn %.6f %.6f\n", offset, discipline.lastOffset);
    discipline.lastOffset = offset;
    return 0;
  }
  // The weight of the frequency-locked part rises from 0 at 256 s to 1 at 1280 s; at 768 s it is
  // 0.5.
  const double w = std::min(std::max(mu - 256, 0.0) / 1024, 1.0);
  const double fll = offset * w / (4 * std::max(mu, ntp.allanIntercept));
  const double span = std::ldexp(1.0, ntp.sysPoll + 6);
  // At poll 6 the span is 4096 s. With an offset of 0.01 s, `mu` 768 and an intercept of 1024, fll
  // is about 1.22e-6 and pll about 0.46e-6, together 1.68 ppm.
  const double pll = offset * mu / (span * span);
  f = fll + pll;
  ntp.clockOffset = offset;
  ntp_dbgprintf3("ntpLocalClock: mu %.0f allan %.0f fadj %.3f fll %.3f pll %.3f\n", mu, ntp.allanIntercept, f * 1e6,
                 fll * 1e6, pll * 1e6);
  common_update(peer, f);
  return 0;
}

}  // namespace

void ntpLoopfilterInit(double drift) {
  ntp.stepThreshold = kStepThreshold;
  ntp.drift = drift;
  // Zero stands for no known drift: the machine then starts in S_NSET, where the first accepted
  // sample steps the clock. A known drift starts in S_FSET and keeps its frequency.
  if (drift != 0) {
    ntpResetClock(S_FSET);
    ntp.drift = limit_drift(drift);
  } else {
    ntpResetClock(S_NSET);
  }
}

// Enters a state and resets only what that state starts afresh. S_SPIK touches nothing else,
// S_SYNC keeps lastTime and the offsets, S_FREQ restarts the interval but keeps the offsets, and
// the remaining states clear the offsets too.
void ntpResetClock(int state) {
  discipline.state = state;
  switch (state) {
    case S_FREQ:
      ntp_dbgprintf3("ntpResetClock: state S_FREQ\n");
      ntp.sysPoll = kResetPoll;
      ntp.allanIntercept = kAllanIntercept;
      discipline.lastTime = ntp.currentTime;
      break;
    case S_SYNC:
      ntp_dbgprintf3("ntpResetClock: state S_SYNQ\n");
      ntp.sysPoll = kResetPoll;
      ntp.allanIntercept = kAllanIntercept;
      discipline.tcCounter = 0;
      break;
    case S_SPIK: ntp_dbgprintf3("ntpResetClock: state S_SPIK\n"); break;
    default:
      ntp_dbgprintf3("ntpResetClock: state 'default' %d, seting clockoffset to 0\n", state);
      ntp.sysPoll = kResetPoll;
      ntp.allanIntercept = kAllanIntercept;
      discipline.lastTime = ntp.currentTime;
      ntp.clockOffset = discipline.lastOffset = 0;
  }
}

// Returns 1 after a step, -1 for an offset beyond the panic limit and 0 otherwise, which includes
// ignored samples. `epsilon` is a variance, although the trace calls it jitter.
int ntpLocalClock(Peer* peer, double offset, double epsilon) {
  const double mu = double(ntp.currentTime - discipline.lastTime);
  ntp_dbgprintf3("ntpLocalClock: offset %.6f jitter %.6f state %s\n", offset, epsilon, stateString[discipline.state]);
  if (!(ntp.parameters & NTP_PARAM_DISCIPLINE)) {
    ntp_dbgprintf3("ntpLocalClock: NTP is DISABLED\n");
    return 0;
  }
  ntp_dbgprintf3("ntpLocalClock: NTP is ENABLED, continue...\n");
  // Written as a negated "less than" so that a NaN offset also counts as a panic. It comes before
  // the first setting, so that step is limited too.
  if (!(ntp.parameters & NTP_PARAM_ALLOW_PANIC) && !(std::fabs(offset) < kPanicSeconds)) {
    ntp_dbgprintf3("ntpLocalClock: time error %.0f over %f seconds\n", offset, mu);
    return -1;
  }
  if (discipline.state == S_NSET) {
    ntp_dbgprintf3("ntpLocalClock: S_NSET!, time set %.6f s\n", offset);
    ntpStepTime(offset);
    // Both resets are needed: S_TSET clears the offsets, which S_FREQ alone would keep, and S_FREQ
    // then starts the frequency measurement. This first step does not ask for
    // NTP_PARAM_ALLOW_STEP.
    ntpResetClock(S_TSET);
    ntpResetClock(S_FREQ);
    return 1;
  }
  // Averages the variances with a weight of one quarter: from 0, an `epsilon` of 0.0004 gives a
  // jitter of 0.01 s.
  ntp.clockJitter = std::sqrt(ntp.clockJitter * ntp.clockJitter + (epsilon - ntp.clockJitter * ntp.clockJitter) / 4);
  ntp.clockStatistic = uint32_t(mu);
  return std::fabs(offset) > ntp.stepThreshold ? regime_one(peer, offset, mu) : regime_two(peer, offset, mu);
}

void ntpClockUpdate() {
  Peer* peer = ntp.sysPeer;
  if (!peer || !peer->newSample || peer->burst > 0) {
    ntp_dbgprintf3("ntpClockUpdate: nothing to do\n");
    return;
  }
  // Marked as used before the outcome is known, so a sample that is ignored is not offered again.
  peer->newSample = 0;
  switch (ntpLocalClock(peer, sysOffset, sys_epsil)) {
    case 1:
      ntp_dbgprintf3("ntpClockUpdate: Clock was stepped\n");
      // The peers' samples were measured against the clock before the step, so they are cleared,
      // and the system has no peer until a new selection.
      for (Peer* p = ntp.peerList; p; p = p->next) ntpPeerClear(p);
      if (ntp.sysPeer) ntpNotify(NTP_NOTIFY_NO_SYSTEM_PEER, nullptr);
      ntp.sysPeer = nullptr;
      sysStratum = 16;
      return;
    case -1:
      ntp_dbgprintf3("ntpClockUpdate: panic stop\n");
      ose::error(NTP_ERR_PANIC);
      return;
    default: break;
  }
  const uint8_t previousLeap = sysLeap;
  sysStratum = uint8_t(peer->stratum + 1);
  // A stratum 1 system passes on the reference id of its source; a higher one names its peer by
  // address.
  sysRefid = sysStratum == 1 ? peer->refid : peer->address;
  sysReftime = peer->rec;
  sysRootdelay = peer->rootDelay + std::fabs(peer->delay);
  sysLeap = leap_consensus;
  // Notifications go out only when the leap value changes, not with each update. A change to 1 or
  // 2 is silent, and a change from there to 0 reports synchronised again.
  if (sysLeap == previousLeap) return;
  if (sysLeap == 0) ntpNotify(NTP_NOTIFY_SYNCHRONISED, nullptr);
  if (sysLeap == 3) ntpNotify(NTP_NOTIFY_UNSYNCHRONISED, nullptr);
}

void ntpAdjHostClock() {
  // Comes before the discipline check, so the dispersion grows by 15 us a call even while the
  // discipline is off.
  ntp.rootDispersion += kPhi;
  ntp_dbgprintf3("ntpAdjHostClock: clockOffset %.6f\n", ntp.clockOffset);
  if (!(ntp.parameters & NTP_PARAM_DISCIPLINE)) {
    ntp_dbgprintf3("ntpAdjHostClock: NTP is DISABLED\n");
    return;
  }
  ntp_dbgprintf3("ntpAdjHostClock: NTP is ENABLED, continue\n");
  // Takes a fixed share, so the offset decays exponentially. At poll 6 the divisor is 1024: an
  // offset of 0.1024 s gives 0.0001 s now and leaves 0.1023 s.
  const double adj = ntp.clockOffset / std::ldexp(1.0, ntp.sysPoll + 4);
  ntp.clockOffset -= adj;
  ntp_dbgprintf3("ntpAdjHostClock: calling ntpAdjTime, adj: %f, drift: %f, both: %f\n", adj, ntp.drift,
                 adj + ntp.drift);
  ntpAdjTime(adj + ntp.drift);
  ntp_dbgprintf3("ntpAdjHostClock: NTP is ENABLED finished\n");
}

void ntpAdjTime(double x) {
  if (ntp.timeOptions & NTP_TIME_SMALL_STEPS) {
    ntp_dbgprintf3("ntpAdjTime: Allowing for BumpTime... %f\n", x);
    ntpBumpTime(x);
    return;
  }
  ntp_dbgprintf3("ntpAdjTime: at the top, no 'allowStepTime'..\n");
  const bool negative = x < 0;
  // The clamp keeps the rate between 0.99e9 and 1.01e9, within 32 bits. 1e9 is the nominal speed,
  // so an `x` of 0.0001 gives 1000100000.
  const double dtemp = std::min(std::fabs(x), kMaxDrift);
  const double f = (1 + (negative ? -dtemp : dtemp)) * 1e9;
  const uint32_t rate = uint32_t(std::lround(f));
  ose::rtc_set_scale(rate);
  ntp_dbgprintf3("ntpAdjTime: calling 'rtc_set_scale', neg: %d,  dtemp: %f, f= %f, u32= %lu\n", int(negative), dtemp, f,
                 static_cast<unsigned long>(rate));
}

void ntpBumpTime(double x) {
  // Called even when weighting is off, because it also keeps the trend state up to date; its
  // result is then left unused.
  const double w = ntpBumpWeight(x);
  if (ntp.timeOptions & NTP_TIME_WEIGHTED) {
    ntp_dbgprintf3("ntpBumpTime: delta %f, weight %f, dtemp %f, bDrift %f bOffset %f, Offset %f\n", x, ntp.weight,
                   x + w, ntp.drift, ntp.weightOffset, ntp.clockOffset);
    x += w;
    // The extra part of the move comes off the remaining offset, so that it is not corrected again
    // later.
    ntp.clockOffset -= w;
  } else {
    ntp_dbgprintf3("ntpBumpTime: non-weighted dtemp %f\n", x);
  }
  ose::TimePair before, after;
  move_clock(x, &before, &after);
  ntp_dbgprintf3("ntpBumpTime: called 'rtc_set_time', delta %f, adjust + %lu.%lu\n", x,
                 static_cast<unsigned long>(after.seconds), static_cast<unsigned long>(after.micros));
}

void ntpStepTime(double x) {
  if (ntp.timeOptions & NTP_TIME_CLEAR_WEIGHTS) {
    ntp_dbgprintf3("ntpStepTime: calling 'rtc_set_time', clearing 'weights'\n");
    ntpClearWeights();
  } else {
    ntp_dbgprintf3("ntpStepTime: calling 'rtc_set_time', but 'weights' are NOT cleared\n");
  }
  ose::TimePair before, after;
  move_clock(x, &before, &after);
  char text[64];
  char* end = ntpDumpTime(text, timestamp_of(before));
  // strcpy returns the start of the arrow, so 2 is added to reach its terminator, where the second
  // time begins. Both times, the arrow and the terminator take 49 of the 64 bytes.
  end = std::strcpy(end, "->") + 2;
  ntpDumpTime(end, timestamp_of(after));
  ntpNotify(NTP_NOTIFY_CLOCK_SET, text);
}

void ntpClearWeights() { ntp.prevOffset = ntp.weight = ntp.lastDrop = ntp.weightBase = ntp.weightOffset = 0; }

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the weighting's steps in their order, in one place
double ntpBumpWeight(double delta) {
  const double S = ntp.weightOffset;
  int caseid = 0;
  if (ntp.prevOffset == 0) ntp.prevOffset = S;
  const double step = double(ntp.weightParam1 / 100);  // NOLINT(bugprone-integer-division): 10 / 100 is 0
  const double limit = ntp.weightParam3, band = ntp.weightParam5;
  // A reference, so ntpClearWeights also zeroes W and with it the result. `S` is a copy and
  // survives the clearing.
  double& W = ntp.weight;
  if (std::fabs(S) > limit) {
    caseid = 1;
    ntpClearWeights();
  } else if (!ntp.packetReceived) {
    caseid = 2;
    if (delta > 0 && W < 0) {
      ntp_dbgprintf3("ntpBumpWeight: non-NewSample, +delta, -driftComp, CLEARING drift\n");
      ntpClearWeights();
    } else if (delta < 0 && W > 0) {
      ntp_dbgprintf3("ntpBumpWeight: non-NewSample, -delta, +driftComp, CLEARING drift\n");
      ntpClearWeights();
    }
  } else if (S == ntp.prevOffset) {
    caseid = 3;
  } else {
    ntp.weightBase = (-band < S && S < band) ? ntp.weightParam4 : ntp.weightParam2;
    const double a = ntp.weightBase / 100, b = ntp.weightBase / 300;
    double drop = 0;
    if (delta > 0) {
      // Negative when the offset grew, otherwise 0. From 2 to 5 it is -3, which is not above a
      // lastDrop of 0: case 4. From 5 to 6 it is -1, above -3, so growth has slowed: case 5.
      drop = ntp.prevOffset < S ? ntp.prevOffset - S : 0;
      if (!(drop > ntp.lastDrop)) {
        caseid = 4;
        if (S <= 0) {
          if (!(W < b)) W -= b;
        } else if (S >= 1 && S > 0.8 * ntp.prevOffset) {
          W += a / 2;
        }
      } else {
        caseid = 5;
        if (W > 0 && S <= 0) {
          if (!(W < b)) W -= b;
        } else if (W < 0) {
          ntp_dbgprintf3("ntpBumpWeight: forward  clearing driftComp %f\n", W);
          W = 0;
        } else if (W > 0) {
          W += a;
        } else {
          W += step;
        }
      }
      ntp.lastDrop = drop;
    } else if (delta < 0) {
      // Mirrors the positive direction: from -2 to -5 the drop is -3.
      drop = ntp.prevOffset > S ? S - ntp.prevOffset : 0;
      if (!(drop > ntp.lastDrop)) {
        caseid = 6;
        if (S >= 0) {
          if (!(W > b)) W += b;
        } else if (S <= -1 && S < 0.8 * ntp.prevOffset) {
          W -= a / 2;
        }
      } else {
        caseid = 7;
        if (W < 0 && S >= 0) {
          if (!(W > b)) W += b;
        } else if (W > 0) {
          ntp_dbgprintf3("ntpBumpWeight: backward  clearing driftComp %f\n", W);
          W = 0;
        } else if (W < 0) {
          W -= a;
        } else {
          W = -step;
        }
      }
      ntp.lastDrop = drop;
    } else {
      caseid = 8;
      ntp_dbgprintf3("ntpBumpWeight: delta is zero %f\n", delta);
      ntpClearWeights();
    }
    // Set after the branches, because the clearing in case 8 would otherwise leave it at 0.
    ntp.prevOffset = S;
    ntp.packetReceived = 0;
  }
  // The result takes the sign of `delta` whatever the sign of W, so weighting can only enlarge a
  // move: -0.002 with a weight of 0.5 gives -0.001.
  const double result = std::copysign(std::fabs(delta * W), delta);
  ntp_dbgprintf3("ntpBumpWeight: delta is zero %f, weight is %f, caseid: %d, sizeid: %d\n", delta, W, caseid,
                 int(ntp.weightBase));
  return result;
}

void ntpRtcUpdate() {
  // The interval is in minutes, and 0 turns the update off.
  if (!ntp.rtcInterval || ntp.lastRtcUpdate + ntp.rtcInterval * 60 > ntp.operTime) return;
  ntp_dbgprintf3("ntpRtcUpdate: setting the RTC-Clock chip. last-update: %lu cfg-interval: %lu, current-oper: %lu\n",
                 static_cast<unsigned long>(ntp.lastRtcUpdate), static_cast<unsigned long>(ntp.rtcInterval),
                 static_cast<unsigned long>(ntp.operTime));
  // Set before the write, so a failed write waits for a full interval too.
  ntp.lastRtcUpdate = ntp.operTime;
  ose::TimePair now;
  ose::rtc_get_time(&now);
  // The zone offset is added by hand and gmtime_r splits the sum, which keeps the host's own time
  // zone out of the result.
  const time_t local = time_t(now.seconds) + ose::get_time_zone();
  tm broken{};
  gmtime_r(&local, &broken);
  // The values go out as struct tm has them: months from 0 and years since 1900. tm_isdst is 0, as
  // gmtime_r sets it.
  const int fields[] = {broken.tm_sec,  broken.tm_min,  broken.tm_hour, broken.tm_mday, broken.tm_mon,
                        broken.tm_year, broken.tm_wday, broken.tm_yday, broken.tm_isdst};
  uint8_t record[appmgr::kTimeRecordBytes];
  for (size_t i = 0; i < std::size(fields); ++i) ose::put32(record, 4 * i, uint32_t(fields[i]));
  if (utils::platSetHwClock(0, record) != 0)
    ntp_dbgprintf1("ntpRtcUpdate: ERROR! platform-rtc with error\n");
  else
    ntp_dbgprintf3("ntpRtcUpdate: platform-rtc set OK\n");
}

void ntp_SaveClockOperStats() {
  ntp.savedState = uint32_t(discipline.state);
  ntp.savedTcCounter = uint32_t(discipline.tcCounter);
  ntp.savedLastTime = discipline.lastTime;
  ntp.savedLastOffset = discipline.lastOffset;
}

void ntpSendDrift() {
  ose::SIGNAL* sig = utils::kalloc(kDriftBytes, NTP_NEW_DRIFT);
  if (!sig) return;
  // Zeroes all but the signal number in the first four bytes, so bytes that no field covers have a
  // defined value.
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kDriftBytes - 4);
  uint64_t bits;
  // Copies the bit pattern of the double; a conversion to an integer would lose the fraction, and
  // the drift is far below 1.
  std::memcpy(&bits, &ntp.drift, sizeof bits);
  ose::put64(sig, kDriftDrift, bits);
  std::memcpy(&bits, &ntp.clockOffset, sizeof bits);
  ose::put64(sig, kDriftOffset, bits);
  ose::put32(sig, kDriftRate, ose::rtc_get_scale());
  ose::send_w_s(&sig, ntp.mainPid, ntp.managerPid);
}

}  // namespace ntpk
