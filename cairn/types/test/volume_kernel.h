// Test support of the value types that read the volumes: a standalone
// kernel whose box root is a fresh directory, and files put into its
// volumes from outside.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "loadmod/runtime.h"
#include "ose/test_kernel.h"

namespace cairn::test {

// Runs `body` as a process of a fresh kernel on the virtual clock whose
// volumes lie under a temporary root, which it is given.
inline void in_volumes(const std::function<void(const std::string& root)>& body) {
  ose::test::TempDir root;
  ose::KernelConfig config = ose::test::virtual_config();
  config.root = root.path();
  const int status = ose::test::in_kernel(
      [&] {
        loadmod::reset_module_state();
        body(root.path());
      },
      config);
  EXPECT_EQ(status, 0);
}

// Writes `content` into the file `path` of a volume ("/ftl0/...") under
// `root`, making its directories.
inline void put_file(const std::string& root, const std::string& path, const std::string& content) {
  const std::filesystem::path file = root + path;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

}  // namespace cairn::test
