// Parse and print of the scalar value types, through their type objects as
// rows and front ends call them.

#include <benchmark/benchmark.h>

#include <string>

#include "bench_main.h"
#include "cairn/types/enumerations.h"
#include "cairn/types/randombits.h"
#include "cairn/smdb/type_objects.h"

namespace {

using cairn::smdb_type;

struct ScalarCase {
  const char* name;
  smdb_type& type;
  const char* text;  // null: no text parses; print the value of counting octets
};

const ScalarCase kCases[] = {
    {"unsigned32", cairn::smdb_type_unsigned_instance, "4000000000"},
    {"unsigned32_hex", cairn::smdb_type_unsigned_instance, "0xEE6B2800"},
    {"slotIndex", cairn::smdb_type_slotIndex_instance, "12"},
    {"counter32", cairn::smdb_type_counter32_instance, "123456789"},
    {"integer32", cairn::smdb_type_signed_instance, "-2000000000"},
    {"unsigned64", cairn::smdb_type_unsigned64_instance, "18000000000000000000"},
    {"counter64", cairn::smdb_type_counter64_instance, "0x123456789ABCDEF"},
    {"unsigned_chartable", cairn::smdb_type_unsigned_chartable_instance, "4000000000"},
    {"uint_or_NA", cairn::smdb_type_uint_or_NA_instance, "2000000000"},
    {"HexUInt", cairn::smdb_type_HexUInt_instance, "0xDEADBEEF"},
    {"OnOff", cairn::smdb_type_OnOff_instance, "on"},
    {"storagetype", cairn::smdb_type_storagetype_instance, "nonVolatile"},
    {"double", cairn::smdb_type_double_instance, "3.14159"},
    {"Date", cairn::smdb_type_Date_instance, "THU DEC 17 00:15:33 2026"},
    {"DateAndTime", cairn::smdb_type_DateAndTime_instance, "12/5/2005-09:03:07,+05:30"},
    {"RandomBits", cairn::smdb_type_RandomBits_instance, nullptr},
};

// Value storage of any scalar type.
struct Storage {
  explicit Storage(smdb_type& t) : type(t) { type.construct_value(bytes); }
  ~Storage() { type.destroy_value(bytes); }
  smdb_type& type;
  alignas(16) unsigned char bytes[512];
};

void parse(benchmark::State& state, const ScalarCase& c) {
  Storage v(c.type);
  const std::string text = c.text;
  for (auto _ : state) {
    bool ok = c.type.fromString(v.bytes, text);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("refused");
  }
}

// A value of counting octets, through the byte form.
bool set_counting(Storage& v) {
  unsigned char octets[256];
  for (unsigned i = 0; i < sizeof octets; ++i) octets[i] = static_cast<unsigned char>(i);
  return v.type.fromBytes(v.bytes, cairn::smdb_bytes(octets, sizeof octets, false));
}

void print(benchmark::State& state, const ScalarCase& c) {
  Storage v(c.type);
  if (!(c.text ? c.type.fromString(v.bytes, c.text) : set_counting(v))) state.SkipWithError("refused");
  for (auto _ : state) {
    std::string text = c.type.toString(v.bytes, nullptr);
    benchmark::DoNotOptimize(text);
  }
}

const bool registered = [] {
  for (const ScalarCase& c : kCases) {
    if (c.text) benchmark::RegisterBenchmark((std::string("parse/") + c.name).c_str(), parse, c);
    benchmark::RegisterBenchmark((std::string("print/") + c.name).c_str(), print, c);
  }
  return true;
}();

}  // namespace
