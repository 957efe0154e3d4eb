// The value codecs of the field area, and the named index.

#include <cstring>

#include "cairn/embmgt/signal_buffer.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"

namespace cairn {
namespace {

// A fixed-size value: exactly `N` bytes, written and read by the caller.
template <size_t N, class Write>
bool put_fixed(cairn_SignalBuffer& b, Write write) {
  uint8_t bytes[N];
  write(bytes);
  return b.put(N, bytes);
}

template <size_t N, class Read>
bool get_fixed(cairn_SignalBuffer& b, Read read) {
  uint32_t n;
  const uint8_t* data;
  if (!b.getValue(&n, &data) || n != N) return false;
  read(data);
  return true;
}

constexpr size_t kTmWords = 9;

}  // namespace

// ---------------------------------------------------------------------------
// Scalars

bool toSignal(double v, cairn_SignalBuffer& b) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return b.put64(bits);
}

bool fromSignal(double& v, cairn_SignalBuffer& b) {
  uint64_t bits;
  if (!b.get64(&bits)) return false;
  std::memcpy(&v, &bits, 8);
  return true;
}

bool toSignal(const tm& v, cairn_SignalBuffer& b) {
  return put_fixed<4 * kTmWords>(b, [&](uint8_t* d) {
    const int fields[kTmWords] = {v.tm_sec,  v.tm_min,  v.tm_hour, v.tm_mday, v.tm_mon,
                                  v.tm_year, v.tm_wday, v.tm_yday, v.tm_isdst};
    for (size_t i = 0; i < kTmWords; ++i) ose::put32(d, 4 * i, uint32_t(fields[i]));
  });
}

bool fromSignal(tm& v, cairn_SignalBuffer& b) {
  return get_fixed<4 * kTmWords>(b, [&](const uint8_t* d) {
    int* fields[kTmWords] = {&v.tm_sec,  &v.tm_min,  &v.tm_hour, &v.tm_mday, &v.tm_mon,
                             &v.tm_year, &v.tm_wday, &v.tm_yday, &v.tm_isdst};
    for (size_t i = 0; i < kTmWords; ++i) *fields[i] = int(ose::get32(d, 4 * i));
  });
}

bool toSignal(const cairn_MacAddress_t& v, cairn_SignalBuffer& b) { return b.put(6, v.octets); }
bool toSignal(const cairn_UdpAddress_t& v, cairn_SignalBuffer& b) { return b.put(8, v.bytes); }

bool toSignal(const cairn_ConnIfIndex_t& v, cairn_SignalBuffer& b) {
  return put_fixed<8>(b, [&](uint8_t* d) {
    ose::put32(d, 0, v.first);
    ose::put32(d, 4, v.second);
  });
}

bool fromSignal(cairn_MacAddress_t& v, cairn_SignalBuffer& b) {
  return get_fixed<6>(b, [&](const uint8_t* d) { std::memcpy(v.octets, d, 6); });
}

bool fromSignal(cairn_UdpAddress_t& v, cairn_SignalBuffer& b) {
  return get_fixed<8>(b, [&](const uint8_t* d) { std::memcpy(v.bytes, d, 8); });
}

bool fromSignal(cairn_ConnIfIndex_t& v, cairn_SignalBuffer& b) {
  return get_fixed<8>(b, [&](const uint8_t* d) {
    v.first = ose::get32(d, 0);
    v.second = ose::get32(d, 4);
  });
}

// ---------------------------------------------------------------------------
// Texts and vectors

bool toSignal(const std::vector<uint8_t>& v, cairn_SignalBuffer& b) { return b.put(uint32_t(v.size()), v.data()); }

bool fromSignal(std::vector<uint8_t>& v, cairn_SignalBuffer& b) {
  uint32_t n;
  const uint8_t* data;
  if (!b.getValue(&n, &data)) return false;
  v.assign(data, data + n);
  return true;
}

bool toSignal(const std::vector<uint32_t>& v, cairn_SignalBuffer& b) {
  std::vector<uint8_t> bytes(4 * v.size());
  for (size_t i = 0; i < v.size(); ++i) ose::put32(bytes.data(), 4 * i, v[i]);
  return b.put(uint32_t(bytes.size()), bytes.data());
}

bool fromSignal(std::vector<uint32_t>& v, cairn_SignalBuffer& b) {
  uint32_t n;
  const uint8_t* data;
  if (!b.getValue(&n, &data)) return false;
  v.resize(n / 4);
  for (size_t i = 0; i < v.size(); ++i) v[i] = ose::get32(data, 4 * i);
  return true;
}

// ---------------------------------------------------------------------------
// Named indexes

const char cairn_NamedIndex_t::nullname[] = "";

cairn_NamedIndex_t::cairn_NamedIndex_t(uint32_t index, const char* name) {
  setName(name);
  this->index = index;
}

cairn_NamedIndex_t::cairn_NamedIndex_t(const cairn_NamedIndex_t& other) { *this = other; }

cairn_NamedIndex_t& cairn_NamedIndex_t::operator=(const cairn_NamedIndex_t& other) {
  if (this == &other) return *this;
  cleanup();
  if (other.name_) {
    name_ = other.name_;
    ose::put32(name_, 0, ose::get32(name_, 0) + 1);
  }
  index = other.index;
  return *this;
}

bool cairn_NamedIndex_t::setName(const char* text) {
  char* block = nullptr;
  if (text) {
    size_t n = std::strlen(text);
    block = static_cast<char*>(loadmod::malloc(kCountBytes + n + 1));
    if (!block) return false;
    ose::put32(block, 0, 1);
    std::memcpy(block + kCountBytes, text, n + 1);
  }
  cleanup();
  name_ = block;
  index = kNoIndex;
  return true;
}

void cairn_NamedIndex_t::cleanup() {
  if (!name_) return;
  uint32_t holders = ose::get32(name_, 0) - 1;
  if (holders == 0)
    loadmod::free(name_);
  else
    ose::put32(name_, 0, holders);
  name_ = nullptr;
}

bool cairn_NamedIndex_t::operator<(const cairn_NamedIndex_t& other) const {
  if (!other.name_) return false;
  if (!name_) return true;
  return std::strcmp(name(), other.name()) < 0;
}

bool cairn_NamedIndex_t::operator==(const cairn_NamedIndex_t& other) const {
  if (index != kNoIndex && index == other.index) return true;
  if (name_ && other.name_) return std::strcmp(name(), other.name()) == 0;
  if (index == other.index) return true;
  return !name_ && !other.name_;
}

bool cairn_NamedIndex_t::operator==(const char* text) const {
  if (name_ && text) return std::strcmp(name(), text) == 0;
  return !name_ && !text;
}

bool toSignal(const cairn_NamedIndex_t& v, cairn_SignalBuffer& b) {
  uint8_t index[4];
  ose::put32(index, 0, v.index);
  const char* name = v.name() ? v.name() : cairn_NamedIndex_t::nullname;
  return b.put(4, index, uint32_t(std::strlen(name) + 1), name);
}

// A name without its NUL inside the value is cut at the value's end.
bool fromSignal(cairn_NamedIndex_t& v, cairn_SignalBuffer& b) {
  uint32_t n;
  const uint8_t* data;
  if (!b.getValue(&n, &data)) return false;
  if (n == 0) {
    v.cleanup();
    v.index = cairn_NamedIndex_t::kNoIndex;
    return true;
  }
  if (n < 4) return false;
  uint32_t index = ose::get32(data, 0);
  if (n == 4) {
    v.cleanup();
  } else {
    const char* text = reinterpret_cast<const char*>(data + 4);
    bool terminated = std::memchr(text, 0, n - 4) != nullptr;
    if (!v.setName(terminated ? text : std::string(text, n - 4).c_str())) return false;
  }
  v.index = index;
  return true;
}

}  // namespace cairn
