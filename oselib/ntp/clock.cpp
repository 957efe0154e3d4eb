// NTP timestamps of the OS clock, and their text.

#include <time.h>

#include <cstdio>

#include "ntp_impl.h"
#include "ose/bytes.h"

namespace ntpk {

NtpTimestamp get_ts(const uint8_t* p, size_t off) { return {ose::get32(p, off), ose::get32(p, off + 4)}; }

void put_ts(uint8_t* p, size_t off, NtpTimestamp t) {
  ose::put32(p, off, t.seconds);
  ose::put32(p, off + 4, t.fraction);
}

void ntpGetTime(NtpTimestamp* now) {
  ose::TimePair t;
  ose::rtc_get_time(&t);
  uint64_t fraction = (uint64_t(t.micros) << 32) / 1000000;
  uint32_t seconds = t.seconds + kNtpEpochOffset;
  if (fraction >> 32) {
    ++seconds;
    fraction &= 0xFFFFFFFF;
  }
  *now = {seconds, uint32_t(fraction)};
}

char* ntpDumpTime(char* text, NtpTimestamp t) {
  // The last 296 fractions of a second come to 1000 ms: the next second.
  uint32_t millis = t.fraction / 4294967;
  uint32_t whole = t.seconds;
  if (millis == 1000) {
    millis = 0;
    ++whole;
  }
  time_t seconds = time_t(uint32_t(whole - kNtpEpochOffset));
  tm broken{};
  gmtime_r(&seconds, &broken);
  size_t n = strftime(text, 21, "%Y-%m-%d %T", &broken);
  n += size_t(std::snprintf(text + n, 6, ".%03u", millis));
  return text + n;
}

}  // namespace ntpk
