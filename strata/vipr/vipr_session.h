// What the ping and traceroute sessions share: their line formatting, the
// clock of their round trips and their timer signal.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ose/bytes.h"
#include "ose/ose.h"
#include "strata/vipr/vipr.h"

namespace strata::session {

// A line of at most 199 characters.
inline std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* fmt, ...) {
  char text[200];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

// The time in µs, as the echo requests carry it.
inline uint32_t nowMicros() { return uint32_t(ose::get_ticks() * ose::system_tick()); }

// The session timer (0xf09 and 0xf0a alike, 28 bytes): the session, 0, the
// layer's own interface as destination and source, the target, the step the
// timer belongs to (16 bits) and the session's key.
inline constexpr ose::OSBUFSIZE kTmoSize = 28;
inline constexpr size_t kTmoSession = 4, kTmoDest = 12, kTmoSource = 16, kTmoTarget = 20, kTmoStep = 24, kTmoKey = 26;

// Restarts the one timer `ref` of a session.
inline void setTmr(ose::OSTMOREF& ref, ose::SIGSELECT number, const Vipr& layer, uint16_t key, uint32_t target,
                   uint16_t step, ose::OSTIME ms) {
  if (ref) {
    ose::SIGNAL* old = ose::cancel_tmo(&ref);
    if (old) ose::free_buf(&old);
  }
  ose::SIGNAL* sig = ose::alloc(kTmoSize, number);
  if (!sig) return;
  const uint32_t self = layer.l_ifIndex().word;
  ose::put32(sig, kTmoSession, key);
  ose::put32(sig, 8, 0);
  ose::put32(sig, kTmoDest, self);
  ose::put32(sig, kTmoSource, self);
  ose::put32(sig, kTmoTarget, target);
  ose::put16(sig, kTmoStep, step);
  ose::put16(sig, kTmoKey, key);
  ref = ose::request_tmo(ms, &sig);
}

inline void canTmr(ose::OSTMOREF& ref) {
  if (!ref) return;
  ose::SIGNAL* sig = ose::cancel_tmo(&ref);
  if (sig) ose::free_buf(&sig);
  ref = 0;
}

// Whether `sig` is a session timer of the process itself (else logged).
inline bool ownTimer(Vipr& layer, ose::SIGNAL** sig, const char* what) {
  if (ose::sender(sig) == ose::current_process() && ose::sigsize(sig) >= kTmoSize) return true;
  layer.LOGEVT(7, "%s dropping a %s timer of %u bytes from 0x%x", layer.l_nameStr(), what, unsigned(ose::sigsize(sig)),
               unsigned(ose::sender(sig)));
  return false;
}

}  // namespace strata::session
