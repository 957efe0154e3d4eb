// The benchmarks' table of 50 fields: a row served from its fields, and the
// same row's values encoded and decoded by hand, the floor of the codecs.
#pragma once

#include <cstdint>
#include <string>

#include "bench_row_schema.h"

namespace benchmark {
class State;
}

namespace bench {

class BenchRowTable : public benchRowBaseTable {
 public:
  using benchRowBaseTable::benchRowBaseTable;

  // Sets every field.
  void fill();

 protected:
  cairn::cairn_err get_imp() override;
};

// The 50 values of a benchRow row as plain members (fields 0, 1-24, 25-34,
// 35-44 and 45-49 of the table), and their row block written and read by
// hand: per field its tag (256 + the field's number), its length and its
// value, padded to 4 bytes; texts with their NUL, numbers big-endian, as the
// codecs write them. Truth values take `flagBytes` bytes (the agent writes
// one, the database core an enumeration's four); `stamped`, the block ends
// with the two time items of the core's (tags 24 and 23).
struct BareRow {
  std::string name;
  uint32_t counts[24] = {};
  std::string texts[10];
  uint64_t wides[10] = {};
  bool flags[5] = {};
  uint32_t flagBytes = 1;
  bool stamped = false;
  uint64_t stamp64 = 0;
  uint32_t stamp32 = 0;

  // The agent's row of the table's values.
  void fill();
  // The bytes of the block.
  uint32_t size() const;
  // Writes the block to `out`, which holds size() bytes.
  void encode(uint8_t* out) const;
  // Reads a block of `length` bytes; false at an item that overruns it, a
  // tag of neither a field nor a time, or a number of the wrong length.
  bool decode(const uint8_t* in, uint32_t length);
};

// The floors of the codecs' benchmarks, once per iteration of `state`:
// `row`'s block written into a new buffer of its size; the block read back
// into `row`.
void measureBareEncode(benchmark::State& state, const BareRow& row);
void measureBareDecode(benchmark::State& state, BareRow& row);

}  // namespace bench
