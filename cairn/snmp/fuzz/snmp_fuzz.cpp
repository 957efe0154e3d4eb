// libFuzzer over the SNMP engine's decoders, its inbound path and its
// applications (see datagrams.h). Build with the fuzz preset and run by
// hand, seeded with the golden encodings and net-snmp's datagrams (seeds/,
// kept as hex text):
//
//   cmake --preset fuzz && cmake --build --preset fuzz -j 4
//   build/fuzz/cairn/snmp/snmp_fuzz -max_total_time=600 corpus build/fuzz/cairn/snmp/seeds
//
// What the decoders log needs a kernel, so every input is read inside a
// process of one kernel that runs for the whole session on a thread of its
// own; the fuzzer's thread hands it the inputs one at a time.
// cairn_snmp_engine_fuzz_replay_test replays the seeds and their mutations
// (SnmpFuzzReplay).

#include <cstddef>
#include <cstdint>

#include "datagrams.h"
#include "ose/fuzz_kernel.h"

namespace {

void takeOne(const uint8_t* data, size_t size) { cairn::snmp_fuzz::read_one(data, size); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ose::fuzz::start_kernel(cairn::snmp_fuzz::set_up, takeOne);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ose::fuzz::hand_over(data, size);
  return 0;
}
