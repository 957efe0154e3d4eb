// What the file-transfer benchmarks share: their options (--mib N, --rounds
// R), the file they send (random bytes of a fixed seed) and its comparison
// with what came back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace bench {

struct TransferOptions {
  int mib, rounds;
};

// The options of the command line, `defaults` where none is given.
inline TransferOptions transfer_options(int argc, char** argv, TransferOptions defaults) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mib") == 0) defaults.mib = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--rounds") == 0) defaults.rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  return defaults;
}

inline void make_file(const std::filesystem::path& path, size_t bytes) {
  std::mt19937_64 random(20270103);
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> block(1 << 13);
  for (size_t written = 0; written < bytes; written += block.size() * 8) {
    for (uint64_t& word : block) word = random();
    out.write(reinterpret_cast<const char*>(block.data()),
              std::streamsize(std::min(bytes - written, block.size() * 8)));
  }
}

inline bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  return std::system(("cmp -s " + a.string() + " " + b.string()).c_str()) == 0;
}

}  // namespace bench
