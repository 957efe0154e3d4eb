// smdb_bytes: the untyped holder in which encoded field values travel
// between value types, rows, the saved configuration and signals.
//
// A holder points at value bytes it may not own (a value's own storage, a
// received signal), or owns a shared copy: one heap block of the module heap
// holding an 8-bit use count and the bytes, shared by every holder copied
// from it and freed by the last. Numbers of up to 8 bytes are held as their
// big-endian image inside the holder itself, so encoding a number neither
// allocates nor depends on the host's byte order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ose/bytes.h"

namespace cairn {

class smdb_bytes {
 public:
  smdb_bytes() = default;

  // With `copy` false the holder points at `bytes`; with `copy` true it owns
  // a shared copy of the `n` bytes, or is empty when the copy cannot be
  // allocated.
  smdb_bytes(const unsigned char* bytes, int n, bool copy) {
    if (copy) {
      copyOf(bytes, n);
      return;
    }
    length = uint32_t(n);
    data = bytes;
  }

  // Copies share the block (its use count goes up) or the inline image.
  smdb_bytes(const smdb_bytes& other) { take(other); }
  smdb_bytes& operator=(const smdb_bytes& other) {
    if (this != &other) {
      cleanup();
      take(other);
    }
    return *this;
  }
  ~smdb_bytes() { cleanup(); }

  // The big-endian image of a number (an integer, an enumeration or a
  // floating-point value of at most 8 bytes).
  template <class N>
  static smdb_bytes number(N v);

  // Drops the holder's share of its block: the last holder frees it. Length
  // and data are left as they were.
  void cleanup() {
    if (shared) release();
  }

  // When the length is that of T: the bytes into `out` (a number read from
  // its big-endian image), true. Otherwise false and `out` unchanged.
  template <class T>
  bool convert(T& out) const;

  // Whether the holder holds a number's image (number()): the form of a
  // value that its type hands over as a word.
  bool isNumber() const { return data == image_; }

  uint32_t length = 0;
  const unsigned char* data = nullptr;
  // The shared block: the use count, then the bytes; data points behind the
  // count. Null when the holder owns none.
  unsigned char* shared = nullptr;

  // The empty value: length 0, no data.
  static const smdb_bytes nullBytes_;

 private:
  void copyOf(const unsigned char* bytes, int n);
  void release();
  void take(const smdb_bytes& other) {
    length = other.length;
    shared = other.shared;
    if (other.data == other.image_) {
      std::memcpy(image_, other.image_, sizeof image_);
      data = image_;
    } else {
      data = other.data;
    }
    if (shared) ++shared[0];
  }

  // A number's image; data points here when the holder holds one.
  unsigned char image_[8] = {};
};

namespace detail {

template <class T>
inline constexpr bool is_number_v = std::is_arithmetic_v<T> || std::is_enum_v<T>;

template <unsigned N>
struct uint_of_size;
template <>
struct uint_of_size<1> {
  using type = uint8_t;
};
template <>
struct uint_of_size<2> {
  using type = uint16_t;
};
template <>
struct uint_of_size<4> {
  using type = uint32_t;
};
template <>
struct uint_of_size<8> {
  using type = uint64_t;
};

template <class U>
void put_be(unsigned char* p, U v) {
  if constexpr (sizeof(U) == 1)
    ose::put8(p, 0, v);
  else if constexpr (sizeof(U) == 2)
    ose::put16(p, 0, v);
  else if constexpr (sizeof(U) == 4)
    ose::put32(p, 0, v);
  else
    ose::put64(p, 0, v);
}

template <class U>
U get_be(const unsigned char* p) {
  if constexpr (sizeof(U) == 1)
    return ose::get8(p, 0);
  else if constexpr (sizeof(U) == 2)
    return ose::get16(p, 0);
  else if constexpr (sizeof(U) == 4)
    return ose::get32(p, 0);
  else
    return ose::get64(p, 0);
}

}  // namespace detail

template <class N>
smdb_bytes smdb_bytes::number(N v) {
  static_assert(detail::is_number_v<N> && sizeof(N) <= 8);
  using U = typename detail::uint_of_size<sizeof(N)>::type;
  smdb_bytes b;
  detail::put_be<U>(b.image_, std::bit_cast<U>(v));
  b.length = sizeof(N);
  b.data = b.image_;
  return b;
}

template <class T>
bool smdb_bytes::convert(T& out) const {
  if (length != sizeof(T)) return false;
  if constexpr (detail::is_number_v<T> && sizeof(T) <= 8) {
    using U = typename detail::uint_of_size<sizeof(T)>::type;
    out = std::bit_cast<T>(detail::get_be<U>(data));
  } else {
    static_assert(std::is_trivially_copyable_v<T>, "only a plain value is its storage image");
    std::memcpy(static_cast<void*>(&out), data, sizeof(T));
  }
  return true;
}

}  // namespace cairn
