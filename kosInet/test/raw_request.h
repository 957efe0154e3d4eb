// Requests built by hand, for what the client library never sends: another
// base word, the burst byte, bad lengths and areas, unused numbers.
#pragma once

#include <cstdint>
#include <cstring>

#include "kosInetApi/ksl_signals.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace kosInet::test {

class Raw {
 public:
  // A zeroed request of `size` bytes; its base word says it lies `shift`
  // bytes below where it does (as if it came from another address).
  Raw(ose::SIGSELECT number, uint32_t size, uint32_t shift = 0) : sig_(ose::alloc(size, number)) {
    std::memset(bytes(4), 0, size - 4);
    if (size >= kosInetApi::KSL_BASE + 4) ose::put32(sig_, kosInetApi::KSL_BASE, ose::toWord32(sig_) - shift);
  }
  Raw(Raw&& other) noexcept : sig_(other.sig_) { other.sig_ = nullptr; }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  ~Raw() {
    if (sig_) ose::free_buf(&sig_);
  }
  uint8_t* bytes(uint32_t offset) { return reinterpret_cast<uint8_t*>(sig_) + offset; }
  Raw& arg(unsigned n, uint32_t value) {
    ose::put32(sig_, kosInetApi::ksl_arg(n), value);
    return *this;
  }
  // Pointer argument n names the bytes at `offset`.
  Raw& point(unsigned n, uint32_t offset) { return arg(n, ose::get32(sig_, kosInetApi::KSL_BASE) + offset); }
  Raw& burst(uint8_t value = 1) {
    ose::put8(sig_, kosInetApi::KSL_BURST, value);
    return *this;
  }
  // Sends it to `to` and returns the reply (its number, from `from`, or
  // `to`) that comes within `ms`; null when none does. The request is gone
  // either way.
  ose::SIGNAL* exchange(ose::PROCESS to, ose::OSTIME ms = 5000, ose::PROCESS from = 0) {
    const ose::SIGSELECT number = ose::get32(sig_, 0);
    ose::send(&sig_, to);
    const ose::SIGSELECT reply[] = {1, number};
    return ose::receive_from(ms, reply, from ? from : to);
  }

 private:
  ose::SIGNAL* sig_;
};

inline int32_t result_of(ose::SIGNAL* reply) { return int32_t(ose::get32(reply, kosInetApi::KSL_RESULT)); }
inline int32_t error_of(ose::SIGNAL* reply) { return int32_t(ose::get32(reply, kosInetApi::KSL_ERRNO)); }

}  // namespace kosInet::test
