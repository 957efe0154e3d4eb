// The SSH data types of a message (RFC 4251 5): reading a payload strictly
// and appending to one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ssh2 {

// Reads a payload front to back. A read past the end marks the reader
// failed and gives zero or an empty string; every later read fails too, so
// a handler reads all its fields and asks ok() or done() once.
class WireReader {
 public:
  explicit WireReader(std::span<const uint8_t> payload) : payload_(payload) {}

  uint8_t byte();
  bool boolean() { return byte() != 0; }
  uint32_t u32();
  // A string: its 32-bit length, then its bytes.
  std::span<const uint8_t> bytes();
  std::string_view text();

  bool ok() const { return ok_; }
  size_t remaining() const { return ok_ ? payload_.size() - at_ : 0; }
  // Read without fault and nothing left over.
  bool done() const { return ok_ && at_ == payload_.size(); }

 private:
  std::span<const uint8_t> take(size_t size);

  std::span<const uint8_t> payload_;
  size_t at_ = 0;
  bool ok_ = true;
};

void put_u8(std::vector<uint8_t>& out, uint8_t value);
void put_u32(std::vector<uint8_t>& out, uint32_t value);
void put_string(std::vector<uint8_t>& out, std::span<const uint8_t> bytes);
void put_string(std::vector<uint8_t>& out, std::string_view text);

}  // namespace ssh2
