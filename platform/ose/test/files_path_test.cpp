// The file library's pure parts: path resolution, open flags, stream modes
// and error numbers.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "files_flags.h"
#include "files_path.h"
#include "ose/files.h"

namespace ose::detail {
namespace {

using Kind = ResolvedPath::Kind;

// The defaults describe a refusal, so a row that expects an error needs just the directory, the
// path and the error number.
struct ResolveCase {
  const char* cwd;
  std::string path;
  int error;
  Kind kind = Kind::root;
  const char* absolute = "";
  int volume = -1;
  const char* relative = "";
};

class ResolvePath : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolvePath, GivesTheNormalisedPathOrRefuses) {
  const ResolveCase& c = GetParam();
  ResolvedPath out;
  ASSERT_EQ(resolve_path(c.cwd, c.path, &out), c.error) << c.cwd << " + " << c.path;
  // After a refusal the result is not looked at, so nothing is promised about its content.
  if (c.error != 0) return;
  EXPECT_EQ(out.kind, c.kind);
  EXPECT_EQ(out.absolute, c.absolute);
  EXPECT_EQ(out.volume, c.volume);
  EXPECT_EQ(out.relative, c.relative);
}

// Chosen for the limit of 255: "/ftl0/" is 6 characters, and 6 + 249 is exactly the longest path
// accepted.
const std::string k249(249, 'x');

// Volume 0 is "/ftl0" and volume 1 is "/ram". A name counts as a volume only when the whole first
// component matches with its case, so "/ftl0x/a" and "/FTL0" are devices. A path that leaves a
// volume is refused even if it would end in another one, as "/ftl0/../ram/x" does. In the last row
// 254 characters are given and the long component is cancelled again, so it passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolvePath,
    testing::Values(
        // Relative and absolute paths into the volumes.
        ResolveCase{"/ftl0", "a.txt", 0, Kind::volume, "/ftl0/a.txt", 0, "a.txt"},
        ResolveCase{"/ftl0/dir", "../b", 0, Kind::volume, "/ftl0/b", 0, "b"},
        ResolveCase{"/ftl0", "/ram/x/./y//z/", 0, Kind::volume, "/ram/x/y/z", 1, "x/y/z"},
        ResolveCase{"/ftl0", ".", 0, Kind::volume, "/ftl0", 0, "."},
        ResolveCase{"/ftl0", "/ram/", 0, Kind::volume, "/ram", 1, "."},
        ResolveCase{"/ftl0", "d/e/../f", 0, Kind::volume, "/ftl0/d/f", 0, "d/f"},
        ResolveCase{"/", "ftl0/a", 0, Kind::volume, "/ftl0/a", 0, "a"},
        // The root and device names.
        ResolveCase{"/ftl0", "/", 0, Kind::root, "/", -1, ""}, ResolveCase{"/ftl0", "//", 0, Kind::root, "/", -1, ""},
        ResolveCase{"/ftl0", "/null", 0, Kind::device, "/null", -1, ""},
        ResolveCase{"/ftl0", "/telnet/3", 0, Kind::device, "/telnet/3", -1, ""},
        ResolveCase{"/ftl0", "/ftl0x/a", 0, Kind::device, "/ftl0x/a", -1, ""},
        ResolveCase{"/ftl0", "/FTL0", 0, Kind::device, "/FTL0", -1, ""},
        // ".." that would leave the volume: refused, never clamped.
        ResolveCase{"/ftl0", "..", BSD_EACCES}, ResolveCase{"/ftl0", "/ftl0/..", BSD_EACCES},
        ResolveCase{"/ftl0", "/ftl0/../ram/x", BSD_EACCES}, ResolveCase{"/ftl0/a", "../../ram", BSD_EACCES},
        ResolveCase{"/ftl0", "a/../..", BSD_EACCES}, ResolveCase{"/ftl0", "/..", BSD_EACCES},
        ResolveCase{"/ftl0", "/telnet/../ftl0", BSD_EACCES},
        // Empty and over-long paths.
        ResolveCase{"/ftl0", "", BSD_ENOENT}, ResolveCase{"/ftl0", "/ftl0/" + k249 + "y", BSD_ENAMETOOLONG},
        ResolveCase{"/ftl0", k249 + "y", BSD_ENAMETOOLONG},  // 250 given, 256 resolved
        ResolveCase{"/ftl0", "./" + k249 + "/..", 0, Kind::volume, "/ftl0", 0, "."}));

TEST(ResolvePathLimit, TakesExactly255Characters) {
  ResolvedPath out;
  ASSERT_EQ(resolve_path("/ftl0", "/ftl0/" + k249, &out), 0);
  EXPECT_EQ(out.absolute.size(), kPathMax);
  // These 256 slashes would shrink to "/", so the length is checked on the path as given as well
  // as on the resolved one.
  EXPECT_EQ(resolve_path("/ftl0", std::string(256, '/'), &out), BSD_ENAMETOOLONG);
}

// A single component has "." as its parent, never an empty string, which matches how resolve_path
// names a volume's own directory.
TEST(SplitParent, GivesTheDirectoryAndTheLastComponent) {
  struct Case {
    const char* relative;
    const char* parent;
    const char* last;
  } cases[] = {{"a", ".", "a"}, {"a/b", "a", "b"}, {"a/b/c.txt", "a/b", "c.txt"}};
  for (const Case& c : cases) {
    std::string parent, last;
    split_parent(c.relative, &parent, &last);
    EXPECT_EQ(parent, c.parent) << c.relative;
    EXPECT_EQ(last, c.last) << c.relative;
  }
}

TEST(LinuxOpenFlags, TranslatesThePlatformFlags) {
  // The platform numbers access from 1 for reading, while Linux uses 0 for O_RDONLY. Access
  // therefore has to be translated and not copied, and a platform value of 0 or a lone EFS_O_CREAT
  // has no access mode and gives -1. Undefined bits are refused rather than dropped.
  struct Case {
    int efs;
    int linux_flags;
  } cases[] = {
      {1, O_RDONLY},
      {2, O_WRONLY},
      {3, O_RDWR},
      {11, O_RDWR | O_CREAT},               // write access, creating the file
      {74, O_WRONLY | O_CREAT | O_TRUNC},   // a copy's destination
      {14, O_WRONLY | O_APPEND | O_CREAT},  // appending
      {EFS_O_RDONLY | EFS_O_EXCL | EFS_O_NONBLOCK, O_RDONLY | O_EXCL | O_NONBLOCK},
      {0, -1},  // no access mode
      {EFS_O_CREAT, -1},
      {0x80 | EFS_O_RDONLY, -1},  // a bit the platform does not define
      {-1, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(linux_open_flags(c.efs), c.linux_flags) << c.efs;
}

TEST(StreamOpenFlags, TakesTheSixModesWithOptionalB) {
  // The letter comes first; "b" and "+" may follow in either order, each at most once. So "r+b"
  // equals "rb+", while "br", "rbb" and "r++" are refused. Plain "r+" neither creates nor
  // truncates, unlike "w+".
  struct Case {
    const char* mode;
    int flags;
  } cases[] = {
      {"r", EFS_O_RDONLY},
      {"rb", EFS_O_RDONLY},
      {"w", EFS_O_WRONLY | EFS_O_CREAT | EFS_O_TRUNC},
      {"wb", EFS_O_WRONLY | EFS_O_CREAT | EFS_O_TRUNC},
      {"a", EFS_O_WRONLY | EFS_O_CREAT | EFS_O_APPEND},
      {"r+", EFS_O_RDWR},
      {"rb+", EFS_O_RDWR},
      {"r+b", EFS_O_RDWR},
      {"w+", EFS_O_RDWR | EFS_O_CREAT | EFS_O_TRUNC},
      {"a+", EFS_O_RDWR | EFS_O_CREAT | EFS_O_APPEND},
      {"ab+", EFS_O_RDWR | EFS_O_CREAT | EFS_O_APPEND},
      {"", -1},
      {"x", -1},
      {"rw", -1},
      {"r++", -1},
      {"rbb", -1},
      {"rb+b", -1},
      {"br", -1},
      {"a+x", -1},
      {nullptr, -1},
  };
  for (const Case& c : cases) {
    // A null mode is a valid case for the function but must not be streamed as text, hence the
    // substitute word.
    EXPECT_EQ(stream_open_flags(c.mode), c.flags) << (c.mode ? c.mode : "null");
  }
}

TEST(BsdErrno, TranslatesLinuxNumbers) {
  // Numbers up to 34 mostly agree, which makes the exceptions easy to miss: Linux has EAGAIN as 11
  // and EDEADLK as 35, and the platform has them the other way round. Passed on untranslated, "try
  // again" would read as a deadlock. Numbers without a counterpart, 0 and 9999 here, become
  // BSD_EIO, so a failure is never reported as error 0.
  struct Case {
    int linux_errno;
    int bsd;
  } cases[] = {
      {ENOENT, 2},        {EINTR, 4},        {EBADF, 9},         {EISDIR, 21},        {EINVAL, 22},
      {EAGAIN, 35},       {EWOULDBLOCK, 35}, {EDEADLK, 11},      {EINPROGRESS, 36},   {ETIMEDOUT, 60},
      {ECONNREFUSED, 61}, {ELOOP, 62},       {ENAMETOOLONG, 63}, {ENOTEMPTY, 66},     {ENOSYS, 78},
      {EOPNOTSUPP, 45},   {EADDRINUSE, 48},  {ERANGE, 34},       {0, BSD_EIO},        {9999, BSD_EIO},
      {EFAULT, 14},       {EMFILE, 24},      {EPIPE, 32},        {EALREADY, 37},      {EDESTADDRREQ, 39},
      {ENOPROTOOPT, 42},  {ENOTSUP, 45},     {EAFNOSUPPORT, 47}, {EADDRNOTAVAIL, 49}, {ENETUNREACH, 51},
      {ECONNRESET, 54},   {ENOBUFS, 55},     {EISCONN, 56},      {ENOTCONN, 57},      {EHOSTUNREACH, 65},
  };
  for (const Case& c : cases) EXPECT_EQ(bsd_errno(c.linux_errno), c.bsd) << c.linux_errno;
}

}  // namespace
}  // namespace ose::detail
