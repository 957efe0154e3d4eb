// The fuzz target's seeds, among them every input that once failed,
// typed at a shell in the debug build: each ends, and the module with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "keys_at_a_shell.h"

namespace {

TEST(CliFuzz, EverySeedEndsAtTheShell) {
  size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(CLI_FUZZ_SEEDS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string keys((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    cli::fuzzing::type_at_a_shell(keys);
    ++seeds;
  }
  EXPECT_GE(seeds, 6u);
}

}  // namespace
