// The benchmarks' table of 50 fields: a row served from its fields.
#pragma once

#include "bench_row_schema.h"

namespace bench {

class BenchRowTable : public benchRowBaseTable {
 public:
  using benchRowBaseTable::benchRowBaseTable;

  // Sets every field.
  void fill();

 protected:
  cairn::cairn_err get_imp() override;
};

}  // namespace bench
