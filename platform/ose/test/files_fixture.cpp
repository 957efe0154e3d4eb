/*
 * Gives each file test a kernel on its own temporary directory, which the destructor deletes with
 * everything in it. Tests act through the platform's calls inside run() and check the result from
 * Linux through the host helpers, which put the root before a platform path. The process helper
 * must be called from inside a run, since it uses the current process.
 */
#include "files_fixture.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ose::files_test {

FilesTest::FilesTest() {
  // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/ose_files_XXXXXX";
  // Canonical, as Linux names the files it has open.
  root_ = std::filesystem::canonical(::mkdtemp(pattern)).string();
  config_ = test::virtual_config();
  config_.root = root_;
}

FilesTest::~FilesTest() { std::filesystem::remove_all(root_); }

void FilesTest::run(const std::function<void()>& body) { EXPECT_EQ(ose::run(config_, "test", body), 0); }

void FilesTest::put_host(const std::string& platform_path, const std::string& content) const {
  std::ofstream(host(platform_path), std::ios::binary) << content;
}

std::optional<std::string> FilesTest::get_host(const std::string& platform_path) const {
  std::ifstream in(host(platform_path), std::ios::binary);
  // Tells a missing file from an empty one, which gives an empty string.
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

int failure(long result) { return result == -1 ? errno : 0; }

PROCESS spawn_sharing(const char* name, std::function<void()> body) {
  PROCESS pid = create_process(OS_PRI_PROC, name, std::move(body), 0, get_pri(current_process()), 0, 0, nullptr, 0, 0);
  // Descriptors are handed over before the start, so the body finds them from its first statement.
  efs_clone(pid);
  start(pid);
  return pid;
}

std::vector<int> linux_fds_on(const std::string& host_path) {
  std::vector<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    char target[PATH_MAX];
    ssize_t n = ::readlink(entry.path().c_str(), target, sizeof target - 1);
    if (n < 0) continue;
    // readlink does not terminate the text, so the length comes from n.
    if (std::string(target, static_cast<size_t>(n)) == host_path) {
      fds.push_back(std::atoi(entry.path().filename().c_str()));
    }
  }
  return fds;
}

std::string read_all(int fd) {
  std::string content;
  char chunk[512];
  ssize_t n;
  while ((n = ose::read(fd, chunk, sizeof chunk)) > 0) content.append(chunk, static_cast<size_t>(n));
  return content;
}

}  // namespace ose::files_test
