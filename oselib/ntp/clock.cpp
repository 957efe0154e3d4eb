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
  time_t seconds = time_t(uint32_t(t.seconds - kNtpEpochOffset));
  tm broken{};
  gmtime_r(&seconds, &broken);
  size_t n = strftime(text, 21, "%Y-%m-%d %T", &broken);
  n += size_t(std::snprintf(text + n, 6, ".%03lu", static_cast<unsigned long>(t.fraction / 4294967)));
  return text + n;
}

}  // namespace ntpk
