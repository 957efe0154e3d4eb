// Parse and print of the text, address, object-identifier and hex-string
// value types, through their type objects as rows use them.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <string>

#include "bench_main.h"
#include "cairn/types/mac_types.h"
#include "cairn/smdb/type_objects.h"

namespace {

using cairn::smdb_type;

// A value of a type in storage of its own.
class Value {
 public:
  // The division rounds down, so the extra element covers any remainder: with a 32-byte
  // max_align_t, a 40-byte type gets two elements, 64 bytes. Even a size of 0 leaves one element
  // to construct in.
  explicit Value(smdb_type& type)
      : type_(type), storage_(new std::max_align_t[type.size() / sizeof(std::max_align_t) + 1]) {
    type_.construct_value(storage_.get());
  }
  // Runs before storage_ is released; the array frees only raw bytes and knows nothing of the
  // value built in them.
  ~Value() { type_.destroy_value(storage_.get()); }
  void* get() { return storage_.get(); }

 private:
  smdb_type& type_;
  std::unique_ptr<std::max_align_t[]> storage_;
};

struct Case {
  const char* name;
  smdb_type& type;
  const char* text;
};

// Each text must be one its type accepts, since both Parse and Print start from it and report
// "refused" otherwise.
const Case cases[] = {
    {"text", cairn::smdb_type_text_instance, "web server 1"},
    {"keyText", cairn::smdb_type_keyText_instance, "vs-1_web.a"},
    {"crlfText", cairn::smdb_type_crlfText_instance, "line one\r\nline two"},
    {"passwordText", cairn::smdb_type_passwordText_instance, "Secret-1"},
    {"IpAddress", cairn::smdb_type_IpAddress_instance, "192.168.100.200"},
    {"IpMaskContig", cairn::smdb_type_IpMaskContig_instance, "255.255.254.0"},
    {"UdpAddress", cairn::smdb_type_UdpAddress_instance, "10.1.1.1:162"},
    {"Oid", cairn::smdb_type_Oid_instance, "1.3.6.1.6.3.15.1.2.2.1.3"},
    {"HexString", cairn::smdb_type_HexString_instance, "0x800007E580F0A5B12C3D4E5F"},
    {"snmpHexString", cairn::smdb_type_snmpHexString_instance, "0x800007E580F0A5B12C3D4E5F"},
    {"MacAddress", cairn::smdb_type_MacAddress_instance, "00:1a:2b:3c:4d:5e"},
    {"UniMacAddress", cairn::smdb_type_UniMacAddress_instance, "00:1a:2b:3c:4d:5e"},
    {"PhysAddress", cairn::smdb_type_PhysAddress_instance, "8000.001a2b3c4d5e"},
};

void parse(benchmark::State& state, const Case& c) {
  Value v(c.type);
  // Built once outside the loop, so that making the string is not timed.
  const std::string text = c.text;
  for (auto _ : state) {
    // The same value is parsed into every time, so from the second iteration on this measures
    // overwriting an earlier result.
    bool ok = c.type.fromString(v.get(), text);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("refused");
  }
}

void print(benchmark::State& state, const Case& c) {
  Value v(c.type);
  // The one parse stays untimed; after a refusal the loop below runs no iterations, so no unparsed
  // value is printed.
  if (!c.type.fromString(v.get(), c.text)) state.SkipWithError("refused");
  for (auto _ : state) benchmark::DoNotOptimize(c.type.toString(v.get(), nullptr));
}

// The initializer registers the benchmarks during static initialization, before main runs them. It
// has to stay below cases, which is initialized in order of definition within this file.
const bool registered = [] {
  for (const Case& c : cases) {
    benchmark::RegisterBenchmark((std::string("Parse/") + c.name).c_str(), parse, c);
    benchmark::RegisterBenchmark((std::string("Print/") + c.name).c_str(), print, c);
  }
  return true;
}();

}  // namespace
