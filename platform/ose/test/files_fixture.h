// What the file library's module tests share: a kernel on a fresh box root,
// and helpers for processes and for looking at the files from Linux.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ose/test_kernel.h"
#include "ose/files.h"

namespace ose::files_test {

class FilesTest : public ::testing::Test {
 protected:
  FilesTest();
  ~FilesTest() override;

  // Runs `body` as the first process of a fresh kernel (virtual clock) on
  // the root; expects the run to end normally.
  void run(const std::function<void()>& body);

  // Where a platform path ("/ftl0/a") lies on Linux.
  std::string host(const std::string& platform_path) const { return root_ + platform_path; }
  void put_host(const std::string& platform_path, const std::string& content) const;
  // The content of a file, none when it is missing.
  std::optional<std::string> get_host(const std::string& platform_path) const;

  std::string root_;
  KernelConfig config_;
};

// The errno a call left when it returned -1, 0 when it did not fail.
int failure(long result);

using test::send_new;
using test::spawn;
using test::take;

// Creates a process running `body` at the caller's priority, gives it the
// caller's descriptors and working directory, and starts it.
PROCESS spawn_sharing(const char* name, std::function<void()> body);

// The first process's priority, which processes of the tests share.
inline constexpr OSPRIORITY kPriority = 16;

// The Linux descriptors of this Linux process open on `host_path`.
std::vector<int> linux_fds_on(const std::string& host_path);

// Reads the whole of descriptor `fd` from its offset.
std::string read_all(int fd);

}  // namespace ose::files_test
