// What the capture tests share: a VI on the slice's model whose DMA the
// test provider grants, a sink that keeps what it is given, and a reader of
// the record stream.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "duza/system/testing/c14vi_fixture.h"
#include "duza/system/c14dump.h"
#include "utils/module_reset.h"

namespace duza::test {

class RecordingSink : public C14DumpClass {
 public:
  void printData(const uint8_t* data, uint32_t bytes) override { bytes_.insert(bytes_.end(), data, data + bytes); }
  void close() override { ++closes_; }
  std::vector<uint8_t> bytes_;
  int closes_ = 0;
};

// One record of the stream.
struct DumpRecord {
  uint8_t flags;
  Address address;
  std::vector<uint8_t> data;  // a data record's bytes
  std::string name, value;    // a string record's
};

struct DecodedDump {
  std::vector<uint8_t> header, trailer;
  std::vector<DumpRecord> records;
  bool ended = false;
  std::string fault;  // "" when the stream is well formed
  // The memory the data records give (missing words: zero).
  std::map<Address, uint32_t> words() const {
    std::map<Address, uint32_t> w;
    for (const DumpRecord& r : records)
      for (size_t i = 0; i + 4 <= r.data.size(); i += 4) w[r.address + i] = ose::get32(r.data.data(), i);
    return w;
  }
};

inline DecodedDump decodeDump(const std::vector<uint8_t>& s) {
  DecodedDump d;
  if (s.size() < 64) return d.fault = "no header", d;
  d.header.assign(s.begin(), s.begin() + 64);
  size_t at = 64;
  while (at + 8 <= s.size()) {
    const uint8_t* h = s.data() + at;
    const uint8_t flags = h[0];
    const uint32_t length = ose::get16(h, 2);
    const uint32_t low = ose::get32(h, 4);
    at += 8;
    if (flags == 0x80) {
      d.ended = true;
      d.trailer.assign(s.begin() + long(at), s.end());
      return d;
    }
    DumpRecord r{flags, Address(h[1]) << 32 | low, {}, {}, {}};
    if (flags == 0x00) {
      if (at + length > s.size() || length % 4 != 0 || length == 0) return d.fault = "bad data record", d;
      r.data.assign(s.begin() + long(at), s.begin() + long(at + length));
      at += length;
    } else if (flags == 0x40) {
      if (at + low + length > s.size()) return d.fault = "bad string record", d;
      r.name = reinterpret_cast<const char*>(s.data() + at);
      r.value = reinterpret_cast<const char*>(s.data() + at + low);
      at += low + length;
    } else {
      return d.fault = "bad flags", d;
    }
    d.records.push_back(std::move(r));
  }
  d.fault = "no end record";
  return d;
}

class DumpOnModel : public ViOnModel {
 protected:
  // `body` with the reader's VI loaded; the test provider grants its DMA.
  void withVi(const std::function<void()>& body) {
    static const C14ViProvider provider{.registerMem = [](uint32_t, const void* address, uint32_t bytes) {
      C14Sys::dmaRegister(kSubscr, ose::toWord32(address), bytes);
    }};
    const C14ViProvider* previous = c14ViSetProvider(&provider);
    run(
        [&] {
          utils::reset_module_state();  // this run's card and system, not an earlier run's
          C14DumpClass::rereadConfig();
          body();
        },
        256);
    c14ViSetProvider(previous);
  }
  uint8_t* dle(uint32_t offset) { return hw::c14::c14_dle_memory(model_) + offset; }
  void putWords(uint32_t offset, std::initializer_list<uint32_t> list) {
    for (uint32_t w : list) {
      ose::put32(dle(offset), 0, w);
      offset += 4;
    }
  }
};

inline constexpr Address kDle = Address(0x20) << 32;

}  // namespace duza::test
