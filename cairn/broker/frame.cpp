// The frame of management signals.

#include "cairn/broker/frame.h"

#include <cstring>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"

namespace cairn {
namespace {

constexpr uint32_t kTagTableName = 1;
constexpr uint32_t kFieldHeader = 8;
// Only a tag's low 24 bits count.
constexpr uint32_t kTagMask = 0xFFFFFF;

}  // namespace

bool frame_payload(cairn_Signal_t* sig, const uint8_t** payload, uint32_t* length) {
  const uint64_t size = cairn_sigsize(&sig);
  if (size < kArea) return false;
  const uint32_t n = ose::get32(sig, kAreaLength);
  if (n > size - kArea) return false;
  *payload = reinterpret_cast<const uint8_t*>(sig) + kArea;
  *length = n;
  return true;
}

// A client's request carries the name behind the row's fields, a
// registration before its keys: the fields are walked until it comes. A
// field that runs past the payload ends the walk.
const char* frame_table_name(const uint8_t* payload, uint32_t length, uint32_t* end) {
  for (uint64_t at = 0; at + kFieldHeader <= length;) {
    const uint32_t n = ose::get32(payload, at + 4);
    if (n > length - at - kFieldHeader) return nullptr;
    if ((ose::get32(payload, at) & kTagMask) == kTagTableName) {
      const auto* name = reinterpret_cast<const char*>(payload + at + kFieldHeader);
      if (n == 0 || !std::memchr(name, 0, n)) return nullptr;
      if (end) *end = uint32_t(at + kFieldHeader + n);
      return name;
    }
    at += kFieldHeader + ((uint64_t(n) + 3) & ~uint64_t(3));
  }
  return nullptr;
}

bool invalidSigVer(cairn_Signal_t* sig) {
  if (cairn_sigsize(&sig) < kAreaLength) return true;
  const ose::SIGSELECT n = ose::get32(sig, kSigNo);
  const uint32_t version = ose::get32(sig, kSigVersion);
  if (n == CAIRN_REPLAY) return version != CAIRN_REPLAY_VERSION;
  const bool framed =
      (n >= CAIRN_GET && n <= CAIRN_RESPONSE) || (n >= CAIRN_REGISTER && n <= CAIRN_TABLE_ID_RESP) || n == CAIRN_PURGE;
  return !framed || version != CAIRN_SIG_VERSION;
}

bool put_field(unsigned char* at, unsigned tag, unsigned length, const void* value) {
  if (!at || (length && !value)) return false;
  ose::put32(at, 0, tag);
  ose::put32(at, 4, length);
  if (length) std::memcpy(at + 8, value, length);
  return true;
}

}  // namespace cairn
