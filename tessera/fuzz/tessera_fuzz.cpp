// libFuzzer over the key manager's readers of outside and stored data (see
// readers.h). Build with the fuzz preset and run by hand, seeded with keys
// the openssl command made (seeds/), which the build writes as bytes from
// their hex text:
//
//   cmake --preset fuzz && cmake --build --preset fuzz -j 5 --target tessera_fuzz
//   build/fuzz/tessera/tessera_fuzz -max_total_time=600 corpus build/fuzz/tessera/seeds
//
// Without a box's export key the internal format's reader stops at its
// check; tessera_module_test replays the readers with one
// (TesseraFuzzReplay).

#include <cstddef>
#include <cstdint>

#include "readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessera::fuzz::read_one(data, size);
  return 0;
}
