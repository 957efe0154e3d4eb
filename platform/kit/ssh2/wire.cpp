/*
 * Takes SSH wire values off a payload and appends them to a byte vector. The reads all go through
 * take, whose first failure sticks, so a caller can read a whole message and check once at the
 * end. The spans and text returned point into the payload.
 */
#include "kit/ssh2/wire.h"

#include "ose/bytes.h"

namespace ssh2 {

std::span<const uint8_t> WireReader::take(size_t size) {
  // Compares with what is left, as at_ + size could wrap. With 5 bytes and at_ at 4, a u32 fails
  // and at_ stays.
  if (!ok_ || payload_.size() - at_ < size) {
    ok_ = false;
    return {};
  }
  const std::span<const uint8_t> taken = payload_.subspan(at_, size);
  at_ += size;
  return taken;
}

uint8_t WireReader::byte() {
  const std::span<const uint8_t> b = take(1);
  return b.empty() ? 0 : b[0];
}

uint32_t WireReader::u32() {
  const std::span<const uint8_t> b = take(4);
  return b.empty() ? 0 : ose::get32(b.data(), 0);
}

std::span<const uint8_t> WireReader::bytes() {
  const uint32_t size = u32();
  return take(size);
}

std::string_view WireReader::text() {
  const std::span<const uint8_t> b = bytes();
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

void put_u8(std::vector<uint8_t>& out, uint8_t value) { out.push_back(value); }

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
  out.resize(out.size() + 4);
  ose::put32(out.data(), out.size() - 4, value);
}

void put_string(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  put_u32(out, uint32_t(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void put_string(std::vector<uint8_t>& out, std::string_view text) {
  put_string(out, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace ssh2
