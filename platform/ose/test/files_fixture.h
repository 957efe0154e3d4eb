// What the file library's module tests share: a kernel on a fresh box root,
// and helpers for processes and for looking at the files from Linux.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ose/files.h"
#include "ose/kernel.h"
#include "ose/ose.h"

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

// Creates a process running `body` at the caller's priority, gives it the
// caller's descriptors (unless told not to) and starts it.
PROCESS spawn(const char* name, std::function<void()> body, bool clone_files = true);

// A 4-byte signal `signo` to `to`, and the wait for one.
void notify(PROCESS to, SIGSELECT signo);
void await_signal(SIGSELECT signo);

// The Linux descriptors of this Linux process open on `host_path`.
std::vector<int> linux_fds_on(const std::string& host_path);

// Reads the whole of descriptor `fd` from its offset.
std::string read_all(int fd);

}  // namespace ose::files_test
