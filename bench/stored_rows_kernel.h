// A fresh kernel for the benchmarks of the broker's stored rows: its one
// process runs the body with the tables laid out and a store budget that
// never runs out, and empties the store afterwards.
#pragma once

#include <benchmark/benchmark.h>

#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/stored_rows.h"
#include "cairn/platform/ppc/startup_module.h"
#include "ose/kernel.h"

namespace bench {

template <class F>
void in_broker(F body) {
  static const bool laid_out = (cairn::module::startup("cairn0"), true);
  benchmark::DoNotOptimize(laid_out);
  ose::KernelConfig config;
  config.name = "bench";
  config.arena_bytes = 256u << 20;
  ose::run(config, "bench", [&] {
    cairn::smdb_cdb_file& store = cairn::smdb_cdb_file::me();
    store.resetCdb();
    store.availStoreSpace = 1u << 30;
    body();
    cairn::test::clear_stored_rows();
  });
}

}  // namespace bench
