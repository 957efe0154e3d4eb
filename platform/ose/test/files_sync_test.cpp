// Writing volume files through to the medium, and the hook that names each
// step which changes a volume file.

#include <string>
#include <utility>
#include <vector>

#include "files_fixture.h"

namespace ose::files_test {
namespace {

TEST_F(FilesTest, FsyncTakesVolumeFilesAndDirectoriesOnly) {
  run([&] {
    ASSERT_EQ(mkdir("/ftl0/dir"), 0);
    int fd = open("/ftl0/dir/a", EFS_O_WRONLY | EFS_O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "abc", 3), 3);
    EXPECT_EQ(fsync(fd), 0);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(failure(fsync(fd)), BSD_EBADF);
    EXPECT_EQ(get_host("/ftl0/dir/a"), "abc");

    // The device opens, so its refusal is BSD_EINVAL, unlike the BSD_EBADF of the closed
    // descriptor above.
    int null = open("/null", EFS_O_WRONLY);
    ASSERT_GE(null, 0);
    EXPECT_EQ(failure(fsync(null)), BSD_EINVAL);
    EXPECT_EQ(close(null), 0);

    EXPECT_EQ(fsync_dir("/ftl0/dir"), 0);
    EXPECT_EQ(fsync_dir("/ftl0"), 0);
    EXPECT_EQ(failure(fsync_dir("/ftl0/dir/a")), BSD_ENOTDIR);
    EXPECT_EQ(failure(fsync_dir("/ftl0/missing")), BSD_ENOENT);
    EXPECT_EQ(failure(fsync_dir("/")), BSD_EINVAL);
    EXPECT_EQ(failure(fsync_dir("/null")), BSD_EINVAL);
    // Climbing out of the volume is an error of its own. Clamped to "/", the path would give
    // BSD_EINVAL as two lines up.
    EXPECT_EQ(failure(fsync_dir("/ftl0/../..")), BSD_EACCES);
  });
}

// The hook gets no context argument, so it reaches the test's vector through this pointer. It must
// be set before the hook is installed and stay valid until the hook is removed.
std::vector<std::pair<std::string, std::string>>* g_steps = nullptr;

void record_step(const char* step, const char* path) { g_steps->emplace_back(step, path); }

TEST_F(FilesTest, TheStepHookNamesEveryChangeOfAVolumeFileBeforeItHappens) {
  std::vector<std::pair<std::string, std::string>> steps;
  g_steps = &steps;
  run([&] {
    set_file_step_hook(record_step);
    int fd = open("/ftl0/new", EFS_O_WRONLY | EFS_O_CREAT, 0600);
    EXPECT_EQ(write(fd, "abc", 3), 3);
    EXPECT_EQ(fsync(fd), 0);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(rename("/ftl0/new", "/ftl0/old"), 0);
    EXPECT_EQ(fsync_dir("/ftl0"), 0);
    EXPECT_EQ(unlink("/ftl0/old"), 0);
    // Devices are no volume files.
    int null = open("/null", EFS_O_WRONLY);
    EXPECT_EQ(write(null, "x", 1), 1);
    EXPECT_EQ(close(null), 0);
    set_file_step_hook(nullptr);
    // The hook is gone, so this call must add no step to the list.
    EXPECT_EQ(unlink("/ftl0/none"), -1);
  });
  g_steps = nullptr;
  // One step for each call on a volume, in call order. A rename is reported under its old name,
  // and the write and close of /null leave no trace.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"open", "/ftl0/new"},   {"write", "/ftl0/new"}, {"fsync", "/ftl0/new"},  {"close", "/ftl0/new"},
      {"rename", "/ftl0/new"}, {"fsync_dir", "/ftl0"}, {"unlink", "/ftl0/old"},
  };
  EXPECT_EQ(steps, expected);
}

}  // namespace
}  // namespace ose::files_test
