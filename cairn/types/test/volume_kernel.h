// Test support of the value types that read the volumes: a standalone
// kernel whose box root is a fresh directory, and files put into its
// volumes from outside.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "runtime_fixture.h"

namespace cairn::test {

// Runs `body` as a process of a fresh kernel on the virtual clock whose
// volumes lie under a temporary root, which it is given.
inline void in_volumes(const std::function<void(const std::string& root)>& body) {
  EXPECT_EQ(loadmod::test::in_fresh_kernel_to_the_end(body), 0);
}

// Writes `content` into the file `path` of a volume ("/ftl0/...") under
// `root`, making its directories.
inline void put_file(const std::string& root, const std::string& path, const std::string& content) {
  const std::filesystem::path file = root + path;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

}  // namespace cairn::test
