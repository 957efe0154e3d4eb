// What the stand-ins of corral's box tests record of a request: one line
// "<number> <bytes from `from` in hex>" in a file of the flash, which
// outlives the processes and modules the tests kill, so that a test can
// compare what came before and after.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim_box.h"

namespace corral_box {

inline void recordRequest(const char* file, uint32_t number, const std::vector<uint8_t>& bytes, size_t from) {
  std::string line(16 + 2 * bytes.size(), '\0');
  size_t at = size_t(std::snprintf(line.data(), line.size(), "0x%x ", unsigned(number)));
  for (size_t i = from; i < bytes.size(); ++i) at += size_t(std::snprintf(line.data() + at, 3, "%02x", bytes[i]));
  line.resize(at);
  strata::box_test::log(line + "\n", file);
}

}  // namespace corral_box
