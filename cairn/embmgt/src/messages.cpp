// Helpers of the agent for building management messages.

#include "messages.h"

#include <cstring>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"

namespace cairn {

cairn_Signal_t* new_message(ose::SIGSELECT number, uint32_t area) {
  cairn_Signal_t* sig = cairn_kalloc(ose::OSBUFSIZE(kArea + 4 + area), number);
  if (!sig) return nullptr;
  uint16_t heap = ose::get16(sig, kFlags) & CAIRN_FLAG_HEAP;
  std::memset(reinterpret_cast<uint8_t*>(sig) + kSigVersion, 0, kArea - kSigVersion);
  ose::put32(sig, kSigVersion, CAIRN_SIG_VERSION);
  ose::put16(sig, kFlags, heap);
  ose::put32(sig, kAreaLength, area);
  return sig;
}

void answer_in_place(cairn_Signal_t* sig, cairn_err result) {
  ose::put32(sig, kSigNo, CAIRN_RESPONSE);
  ose::put32(sig, kSigVersion, CAIRN_SIG_VERSION);
  ose::put32(sig, kResult, result);
  std::memset(reinterpret_cast<uint8_t*>(sig) + kProfile, 0, kProfileBytes);
  ose::put32(sig, kAreaLength, 0);
  ose::put8(sig, kArea, 0);
}

void elapsed_since(const ose::TimePair& start, uint32_t* seconds, uint32_t* micros) {
  ose::TimePair now;
  ose::rtc_get_time(&now);
  uint64_t from = uint64_t(start.seconds) * 1000000 + start.micros;
  uint64_t to = uint64_t(now.seconds) * 1000000 + now.micros;
  uint64_t d = to > from ? to - from : 0;
  *seconds = uint32_t(d / 1000000);
  *micros = uint32_t(d % 1000000);
}

}  // namespace cairn
