// Plain functions over the field area of a management signal.

#include "cairn/tlvlib/tlv.h"

#include <cstring>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "utils/kalloc.h"

namespace cairn {
namespace {

constexpr uint64_t round4(uint64_t n) { return (n + 3) & ~uint64_t(3); }

constexpr uint32_t kResponseBytes = 80;
constexpr uint64_t kSpareBelow = 8192;

}  // namespace

const uint8_t* get_field(const uint8_t* area, uint32_t length, uint32_t tag, uint32_t* field_length) {
  uint32_t scratch;
  uint32_t* len = field_length ? field_length : &scratch;
  for (uint64_t offset = 0; offset < length;) {
    if (offset + 8 > length) return nullptr;
    *len = ose::get32(area, offset + 4);
    if (offset + 8 + *len > length) return nullptr;
    if (ose::get32(area, offset) == tag) return area + offset + 8;
    offset += 8 + round4(*len);
  }
  return nullptr;
}

ose::SIGNAL* put_field(ose::SIGNAL* sig, uint32_t tag, const void* value, uint32_t n) {
  if (!sig) return nullptr;
  uint64_t area = ose::get32(sig, kAreaLength);
  uint64_t padded = round4(n);
  uint64_t needed = area + 88 + padded;
  // An area length that runs past the signal came from outside: no field
  // goes behind it.
  if (area + kArea > ose::sigsize(&sig) || needed > UINT32_MAX) {
    ose::free_buf(&sig);
    return nullptr;
  }
  if (ose::sigsize(&sig) < needed) {
    if (!ose::set_sigsize(&sig, ose::OSBUFSIZE(needed))) {
      // Room to spare for a small signal; a large one gets what it needs.
      uint64_t size = needed + 64 < kSpareBelow ? needed + 64 : needed;
      ose::SIGNAL* grown = utils::kalloc(ose::OSBUFSIZE(size), ose::get32(sig, kSigNo));
      if (grown) std::memcpy(grown, sig, ose::sigsize(&sig));
      ose::free_buf(&sig);
      if (!grown) return nullptr;
      sig = grown;
    }
  }
  auto* field = reinterpret_cast<uint8_t*>(sig) + kArea + area;
  ose::put32(field, 0, tag);
  ose::put32(field, 4, n);
  if (n) std::memcpy(field + 8, value, n);
  ose::put32(sig, kAreaLength, uint32_t(area + padded + 8));
  return sig;
}

ose::SIGNAL* make_cairn_rsp(ose::SIGNAL* request, uint32_t result) {
  ose::SIGNAL* rsp = utils::kalloc(kResponseBytes, CAIRN_RESPONSE);
  if (!rsp) return nullptr;
  ose::put32(rsp, kSigVersion, ose::get32(request, kSigVersion));
  std::memset(reinterpret_cast<uint8_t*>(rsp) + kSubRealm, 0, 64);
  for (size_t offset : {kSubRealm, kRequestId, kTableId, kTableVersion})
    ose::put32(rsp, offset, ose::get32(request, offset));
  ose::put16(rsp, kFlags, CAIRN_FLAG_NO_RESPONSE);
  ose::put32(rsp, kResult, result);
  ose::put32(rsp, kAreaLength, 0);
  ose::put8(rsp, kArea, 0);
  return rsp;
}

ose::SIGNAL* make_cairn_rsp(ose::SIGNAL* request, uint32_t result, uint32_t message) {
  ose::SIGNAL* rsp = make_cairn_rsp(request, result);
  if (!rsp || message == 0) return rsp;
  uint8_t value[4];
  ose::put32(value, 0, message);
  return put_field(rsp, 2, value, 4);
}

}  // namespace cairn
