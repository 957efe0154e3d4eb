// libFuzzer over the reader of the configuration database's file: into the
// format tests' tables as text, and through the restorer into the stored
// tables of the store's tests, whose rows go after each input. Each input is
// the records of a file: the fuzzer appends a fresh trailer, so that the
// reader (not the checksum) meets every mutation. Build with the fuzz preset
// and run by hand, seeded with the golden files and a file the store wrote
// (seeds/, records only), which the build writes as bytes from their hex text:
//
//   cmake --preset fuzz && cmake --build --preset fuzz -j 5
//   build/fuzz/cairn/cdb/cdb_fuzz -max_total_time=600 corpus build/fuzz/cairn/cdb/seeds
//
// The rows live on a load module's heap, so every input is read inside a
// process of one kernel that runs for the whole session on a thread of its
// own; the fuzzer's thread hands it the inputs one at a time.

#include <cstddef>
#include <cstdint>

#include "cairn/platform/ppc/startup_module.h"
#include "cairn/cdb/cdb_buffer.h"
#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/smdb_cdb_iterator.h"
#include "cairn/cdb/smdb_cdb_rdump.h"
#include "cairn/cdb/smdb_cdb_restore.h"
#include "cairn/cdb/smdb_cdb_table.h"
#include "cairn/smdb/smdb_table.h"
#include "ose/fuzz_kernel.h"
#include "cairn/cdb/text_consumer.h"

namespace {

// Outside the process's stack, which lies in the arena, where the leak
// checker does not look for the pointers to what it holds.
cairn::cdb_buffer g_buffer;

// The iterator of a stored table, without owners to tell.
cairn::smdb_iterator* stored_rows(cairn::cairn_env* env, cairn::smdb_table& table) {
  cairn::smdb_cdb_table* rows = cairn::smdb_cdb::default_cdb()->lookup(table);
  return rows ? new cairn::smdb_cdb_iterator(table, env, rows) : nullptr;
}

// Reads one input as a file's records, as text and into the store, whose
// rows then go.
void readOne(cairn::cdb_buffer& buffer, const uint8_t* data, size_t size) {
  buffer.setSize(0);
  buffer.put(data, uint32_t(size));
  if (!buffer.writeMD5() || !buffer.checkMD5()) __builtin_trap();
  {
    cairn::test::TextConsumer consumer;
    cairn::smdb_cdb_rdump reader;
    reader.restore(buffer, consumer);
  }
  if (!buffer.seek(0)) __builtin_trap();
  {
    cairn::smdb_cdb_restore restorer;
    cairn::smdb_cdb_rdump reader;
    reader.restore(buffer, restorer);
  }
  cairn::smdb_cdb::default_cdb()->eraseMemCdb();
}

// Once, in the kernel's process: the stored tables' iterators and the
// module's tables.
void setUp() {
  cairn::smdb_table::defaultMakeIterator = stored_rows;
  cairn::module::startup("cairn0");
}

// One input, its buffer's pages given back after it.
void takeOne(const uint8_t* data, size_t size) {
  readOne(g_buffer, data, size);
  g_buffer.setSize(0);
  g_buffer.removePages(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ose::fuzz::start_kernel(setUp, takeOne);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return -1;
  ose::fuzz::hand_over(data, size);
  return 0;
}
