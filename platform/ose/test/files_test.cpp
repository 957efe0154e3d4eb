// Descriptors, names, directory walks, the working directory and the
// confinement of paths to their volumes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "files_fixture.h"

namespace ose::files_test {
namespace {

// ---------------------------------------------------------------------------
// Open flags

struct OpenCase {
  const char* what;
  int flags;
  const char* initial;  // the file before the open; null: missing
  int error;            // of the open; 0: it succeeds
  const char* after;    // the file after writing "xy"; null: the write fails (EBADF)
};

// Writing "xy" shows where the offset starts and what was kept: over "abc" it gives "xyc" when the
// content stays, "xy" after truncation and "abcxy" when appending.
const OpenCase kOpenCases[] = {
    {"read", 1, "abc", 0, nullptr},
    {"read of a missing file", 1, nullptr, BSD_ENOENT, nullptr},
    {"read-write, creating (11)", 11, nullptr, 0, "xy"},
    {"read-write keeps the content (11)", 11, "abc", 0, "xyc"},
    {"write, creating, truncating (74)", 74, "abc", 0, "xy"},
    {"append, creating (14)", 14, "abc", 0, "abcxy"},
    {"append creates (14)", 14, nullptr, 0, "xy"},
    {"exclusive create of an existing file", EFS_O_WRONLY | EFS_O_CREAT | EFS_O_EXCL, "abc", BSD_EEXIST, nullptr},
    {"write without create", EFS_O_WRONLY, nullptr, BSD_ENOENT, nullptr},
    {"no access mode", EFS_O_CREAT, nullptr, BSD_EINVAL, nullptr},
    {"a bit the platform lacks", 0x80 | EFS_O_RDONLY, "abc", BSD_EINVAL, nullptr},
};

TEST_F(FilesTest, OpenFlagsActAsThePlatformDefinesThem) {
  run([&] {
    int i = 0;
    for (const OpenCase& c : kOpenCases) {
      // Each case has a file of its own, so nothing left by one case can change the next.
      std::string path = "/ftl0/open" + std::to_string(i++);
      if (c.initial) put_host(path, c.initial);
      int fd = open(path.c_str(), c.flags, 0644);
      EXPECT_EQ(failure(fd), c.error) << c.what;
      if (fd < 0) continue;
      ssize_t written = write(fd, "xy", 2);
      if (c.after) {
        EXPECT_EQ(written, 2) << c.what;
      } else {
        EXPECT_EQ(failure(written), BSD_EBADF) << c.what;
      }
      EXPECT_EQ(close(fd), 0);
      // A descriptor without write access must leave the file as it was. Such a row therefore
      // needs a non-null initial, because the content is compared with it here.
      EXPECT_EQ(get_host(path), c.after ? c.after : c.initial) << c.what;
    }
  });
}

TEST_F(FilesTest, OpenRefusesDirectoriesForWritingAndTheRoot) {
  run([&] {
    ASSERT_EQ(mkdir("/ftl0/dir"), 0);
    // A directory refuses writing only, whereas the root refuses even a read-only open. A first
    // component that names no volume or device is simply missing.
    EXPECT_EQ(failure(open("/ftl0/dir", EFS_O_WRONLY)), BSD_EISDIR);
    EXPECT_EQ(failure(open("/", EFS_O_RDONLY)), BSD_EISDIR);
    EXPECT_EQ(failure(open("/nowhere/x", EFS_O_RDONLY)), BSD_ENOENT);
    // A directory opens for reading, but reads nothing.
    int fd = open("/ftl0/dir", EFS_O_RDONLY);
    char byte;
    EXPECT_EQ(failure(read(fd, &byte, 1)), BSD_EISDIR);
    close(fd);
  });
}

TEST_F(FilesTest, OpenCreatesWithTheModeAndTakesTheLowestDescriptor) {
  run([&] {
    int first = open("/ftl0/a", EFS_O_WRONLY | EFS_O_CREAT, 0600);
    int second = open("/ram/b", EFS_O_WRONLY | EFS_O_CREAT, 0644);
    EXPECT_EQ(first, 0);  // a new process has no descriptors
    EXPECT_EQ(second, 1);
    close(first);
    // Descriptor 1 is still in use, so the freed 0 is the lowest and is taken again, not 2.
    EXPECT_EQ(open("/ftl0/a", EFS_O_RDONLY), 0);
    struct ::stat st;
    ASSERT_EQ(::stat(host("/ftl0/a").c_str(), &st), 0);
    // The mask drops the file type bits. 0600 has no group or other bits, so a usual umask such as
    // 022 does not alter it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(std::filesystem::exists(host("/ram/b")));
  });
}

// ---------------------------------------------------------------------------
// Transfers, offsets and stat

TEST_F(FilesTest, ReadWriteSeekAndStat) {
  run([&] {
    int fd = open("/ftl0/data", 11);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "hello world", 11), 11);
    char buf[16] = {};
    // Offset 6 of 11 leaves five bytes, so the read comes back short although the buffer has room
    // for 16.
    EXPECT_EQ(lseek(fd, 6, SEEK_SET), 6);
    EXPECT_EQ(read(fd, buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_EQ(read(fd, buf, sizeof buf), 0);  // the end
    // Counted from the end, 11 - 5 is 6; counted from there, 6 - 1 is 5.
    EXPECT_EQ(lseek(fd, -5, SEEK_END), 6);
    EXPECT_EQ(lseek(fd, -1, SEEK_CUR), 5);
    // Seeking past the end is allowed and does not grow the file by itself. The one byte written
    // at offset 20 does, to the size of 21 checked below.
    EXPECT_EQ(lseek(fd, 20, SEEK_SET), 20);
    EXPECT_EQ(write(fd, "!", 1), 1);
    // Two ways to fail: 7 is no known origin, and -100 would put the offset before the start.
    EXPECT_EQ(failure(lseek(fd, 0, 7)), BSD_EINVAL);
    EXPECT_EQ(failure(lseek(fd, -100, SEEK_SET)), BSD_EINVAL);

    Stat st{};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_TRUE(S_ISREG(st.mode));
    EXPECT_EQ(st.size, 21u);
    EXPECT_GT(st.mtime, 0u);
    // The file is still open here, so the name and the descriptor must agree on the size.
    Stat by_name{};
    ASSERT_EQ(stat("/ftl0/data", &by_name), 0);
    EXPECT_EQ(by_name.size, 21u);
    close(fd);

    struct StatCase {
      const char* path;
      int error;
      uint32_t type;
    } cases[] = {
        {"/", 0, S_IFDIR},
        {"/ftl0", 0, S_IFDIR},
        {"/ram/", 0, S_IFDIR},
        {"/null", 0, S_IFCHR},
        {"/tty", 0, S_IFCHR},
        {"/ftl0/missing", BSD_ENOENT, 0},
        {"/telnet/9", BSD_ENOENT, 0},
        {"/ftl0/data/x", BSD_ENOTDIR, 0},
    };
    for (const StatCase& c : cases) {
      Stat s{};
      EXPECT_EQ(failure(stat(c.path, &s)), c.error) << c.path;
      // The type column counts only for a call that succeeds; the failing rows leave it 0.
      if (c.error == 0) {
        EXPECT_EQ(s.mode & S_IFMT, c.type) << c.path;
      }
    }
  });
}

TEST_F(FilesTest, EveryNameOfAFileGivesItsIdentity) {
  namespace fs = std::filesystem;
  fs::create_directories(host("/ftl0/sub"));
  put_host("/ftl0/sub/f", "f");
  put_host("/ftl0/g", "g");
  // The target is relative to the link's own directory, so it means /ftl0/sub/f and stays within
  // the volume.
  fs::create_symlink("sub/f", host("/ftl0/link"));
  fs::create_hard_link(host("/ftl0/sub/f"), host("/ftl0/hard"));
  run([&] {
    Stat f{};
    ASSERT_EQ(stat("/ftl0/sub/f", &f), 0);
    EXPECT_NE(f.ino, 0u);
    // Doubled slashes, "." and ".." steps, a path relative to the working directory /ftl0, a
    // symbolic link and a hard link all have to lead to the same pair of dev and ino.
    for (const char* name : {"/ftl0//sub/./f", "sub/f", "/ftl0/sub/../sub/f", "/ftl0/link", "/ftl0/hard"}) {
      Stat s{};
      ASSERT_EQ(stat(name, &s), 0) << name;
      EXPECT_EQ(s.dev, f.dev) << name;
      EXPECT_EQ(s.ino, f.ino) << name;
    }
    int fd = open("/ftl0/link", EFS_O_RDONLY);
    Stat open_file{};
    ASSERT_EQ(fstat(fd, &open_file), 0);
    // Opening through the link opens its target, so fstat gives the identity of the file and not
    // that of the link.
    EXPECT_EQ(open_file.ino, f.ino);
    close(fd);
    Stat other{};
    ASSERT_EQ(stat("/ftl0/g", &other), 0);
    EXPECT_NE(other.ino, f.ino);
    Stat device{};
    ASSERT_EQ(stat("/null", &device), 0);
    // Devices carry no identity: their ino is 0, which is why a volume file's must not be.
    EXPECT_EQ(device.ino, 0u);
  });
}

TEST_F(FilesTest, DescriptorsThatAreNotOpenGiveEbadf) {
  run([&] {
    char byte;
    Stat st;
    FdInfo info;
    // One below the range, two within the table but unused, as a new process has no descriptors,
    // and one beyond the table's 1024 entries.
    for (int fd : {-1, 0, 5, 5000}) {
      EXPECT_EQ(failure(read(fd, &byte, 1)), BSD_EBADF);
      EXPECT_EQ(failure(write(fd, &byte, 1)), BSD_EBADF);
      EXPECT_EQ(failure(lseek(fd, 0, SEEK_SET)), BSD_EBADF);
      EXPECT_EQ(failure(close(fd)), BSD_EBADF);
      EXPECT_EQ(failure(dup(fd)), BSD_EBADF);
      EXPECT_EQ(failure(fstat(fd, &st)), BSD_EBADF);
      EXPECT_EQ(failure(efs_examine_fd(fd, &info)), BSD_EBADF);
      // isatty answers 0 and not -1 on failure, so errno has to be looked at directly.
      EXPECT_EQ(isatty(fd), 0);
      EXPECT_EQ(errno, BSD_EBADF);
    }
  });
}

// ---------------------------------------------------------------------------
// Duplication

TEST_F(FilesTest, DupAndDup2ShareTheOpenFile) {
  run([&] {
    int fd = open("/ftl0/shared", 11);
    int copy = dup(fd);
    EXPECT_EQ(copy, fd + 1);
    EXPECT_EQ(write(fd, "ab", 2), 2);
    EXPECT_EQ(write(copy, "cd", 2), 2);  // the offset is shared
    EXPECT_EQ(dup2(fd, 7), 7);
    // Duplicating a descriptor onto itself must return it without closing it.
    EXPECT_EQ(dup2(fd, fd), fd);
    EXPECT_EQ(close(fd), 0);
    // The offset stands at 4 after "ab" and "cd". The open file lives on until its last descriptor
    // is closed, so "ef" still arrives through 7.
    EXPECT_EQ(write(7, "ef", 2), 2);  // still open through its copies
    EXPECT_EQ(get_host("/ftl0/shared"), "abcdef");

    // dup2 over an open descriptor closes what it had.
    int other = open("/ram/other", 11);
    std::string other_host = host("/ram/other");
    EXPECT_EQ(linux_fds_on(other_host).size(), 1u);
    // Descriptor other was the only one on its file, so replacing it must also close the Linux
    // descriptor behind it.
    EXPECT_EQ(dup2(copy, other), other);
    EXPECT_TRUE(linux_fds_on(other_host).empty());

    // The target must lie in 0 to 1023, and the source must be open: -1 and 1024 fail on the first
    // rule, 99 on the second.
    EXPECT_EQ(failure(dup2(copy, -1)), BSD_EBADF);
    EXPECT_EQ(failure(dup2(copy, 1024)), BSD_EBADF);
    EXPECT_EQ(failure(dup2(99, 3)), BSD_EBADF);
  });
}

TEST_F(FilesTest, TheTableHoldsAtMost1024Descriptors) {
  run([&] {
    int fd = open("/null", EFS_O_RDWR);
    int last = fd;
    // Keeps the last descriptor that was granted and stops at the first failure. Starting from 0
    // in a new process, a full table of 1024 ends at 1023.
    for (int copy; (copy = dup(fd)) >= 0;) last = copy;
    EXPECT_EQ(errno, BSD_EMFILE);
    EXPECT_EQ(last, 1023);
    EXPECT_EQ(failure(open("/null", EFS_O_RDONLY)), BSD_EMFILE);
    close(500);
    // The table is full apart from the slot just freed, so the open can only return 500.
    EXPECT_EQ(open("/null", EFS_O_RDONLY), 500);
  });
}

// ---------------------------------------------------------------------------
// Names

enum class NameOp { mkdir, rmdir, unlink, rename };

struct NameStep {
  NameOp op;
  const char* path;
  const char* to;  // rename only
  int error;
};

// In order, on a volume holding the file "/ftl0/file".
const NameStep kNameSteps[] = {
    {NameOp::mkdir, "/ftl0/d", nullptr, 0},
    {NameOp::mkdir, "/ftl0/d", nullptr, BSD_EEXIST},
    {NameOp::mkdir, "d/e", nullptr, 0},  // relative to the working directory
    {NameOp::mkdir, "/ftl0/x/y", nullptr, BSD_ENOENT},
    {NameOp::mkdir, "/ftl0", nullptr, BSD_EEXIST},
    {NameOp::mkdir, "/", nullptr, BSD_EEXIST},
    {NameOp::mkdir, "/null", nullptr, BSD_EEXIST},
    {NameOp::mkdir, "/nowhere", nullptr, BSD_ENOENT},
    {NameOp::rmdir, "/ftl0/d", nullptr, BSD_ENOTEMPTY},
    {NameOp::rmdir, "/ftl0/d/e", nullptr, 0},
    {NameOp::rmdir, "/ftl0/file", nullptr, BSD_ENOTDIR},
    {NameOp::rmdir, "/ftl0", nullptr, BSD_EACCES},
    {NameOp::unlink, "/ftl0/d", nullptr, BSD_EISDIR},
    {NameOp::unlink, "/ftl0/missing", nullptr, BSD_ENOENT},
    {NameOp::unlink, "/ram", nullptr, BSD_EACCES},
    {NameOp::unlink, "/null", nullptr, BSD_EACCES},
    {NameOp::unlink, "/", nullptr, BSD_EACCES},
    {NameOp::rename, "/ftl0/file", "/ftl0/d/moved", 0},
    {NameOp::rename, "/ftl0/file", "/ftl0/again", BSD_ENOENT},
    {NameOp::rename, "/ftl0/d/moved", "/ram/moved", BSD_EXDEV},
    {NameOp::rename, "/ftl0/d/moved", "/null", BSD_EXDEV},
    {NameOp::rename, "/ftl0", "/ftl0/d/x", BSD_EACCES},
    {NameOp::rename, "/null", "/ftl0/d/x", BSD_EACCES},
    {NameOp::rename, "/ftl0/d/moved", "/ftl0", BSD_EACCES},
};

// Passes the raw result on. The error is read from errno, so no other call may come between this
// one and failure().
int apply(const NameStep& step) {
  switch (step.op) {
    case NameOp::mkdir: return mkdir(step.path);
    case NameOp::rmdir: return rmdir(step.path);
    case NameOp::unlink: return unlink(step.path);
    case NameOp::rename: return rename(step.path, step.to);
  }
  return 0;
}

TEST_F(FilesTest, NameCallsChangeOneVolumeAndRefuseTheRest) {
  run([&] {
    put_host("/ftl0/file", "content");
    // The rows build on each other, so their order matters. Directory d cannot be removed while it
    // holds e, and once "file" has moved to d/moved, a second rename from the old name finds
    // nothing.
    for (const NameStep& step : kNameSteps) {
      EXPECT_EQ(failure(apply(step)), step.error) << step.path << (step.to ? " -> " : "") << (step.to ? step.to : "");
    }
    // The refused renames after the successful one must have left the file where it was.
    EXPECT_EQ(get_host("/ftl0/d/moved"), "content");
    EXPECT_FALSE(get_host("/ftl0/file"));
    EXPECT_FALSE(get_host("/ram/moved"));
  });
}

TEST_F(FilesTest, RenameReplacesAnExistingFile) {
  run([&] {
    put_host("/ram/new", "new");
    put_host("/ram/old", "old");
    // Both names exist beforehand: the target's content is replaced and the source name
    // disappears.
    EXPECT_EQ(rename("/ram/new", "/ram/old"), 0);
    EXPECT_EQ(get_host("/ram/old"), "new");
    EXPECT_FALSE(get_host("/ram/new"));
  });
}

// ---------------------------------------------------------------------------
// Directory walks

std::set<std::string> walk(const char* path) {
  // A set, because the order in which readdir gives the entries is not part of the test. An
  // opendir that fails comes back as a single made-up name holding errno, so a mismatch prints the
  // reason.
  std::set<std::string> names;
  DIR* dir = opendir(path);
  if (dir == nullptr) return {"<error " + std::to_string(errno) + ">"};
  while (dirent* entry = readdir(dir)) names.insert(entry->d_name);
  EXPECT_EQ(readdir(dir), nullptr);  // the end stays the end
  EXPECT_EQ(closedir(dir), 0);
  return names;
}

TEST_F(FilesTest, DirectoryWalksListTheEntries) {
  run([&] {
    mkdir("/ftl0/w");
    mkdir("/ftl0/w/c");
    put_host("/ftl0/w/a", "");
    put_host("/ftl0/w/b", "");
    put_host("/ftl0/plain", "");
    using Names = std::set<std::string>;
    // Only the entries themselves are listed: no "." or "..", and nothing from inside the
    // subdirectory c.
    EXPECT_EQ(walk("/ftl0/w"), (Names{"a", "b", "c"}));
    EXPECT_EQ(walk("/ftl0/w/c"), Names{});
    // The root lists the volumes but not the devices, although /null and /tty can be named.
    EXPECT_EQ(walk("/"), (Names{"ftl0", "ram"}));
    EXPECT_EQ(walk("/ram"), Names{});
    // opendir returns a pointer, so the result is turned into 0 or -1 for failure(), which then
    // reports errno.
    EXPECT_EQ(failure(opendir("/ftl0/plain") ? 0 : -1), BSD_ENOTDIR);
    EXPECT_EQ(failure(opendir("/ftl0/missing") ? 0 : -1), BSD_ENOENT);
    EXPECT_EQ(failure(opendir("/null") ? 0 : -1), BSD_ENOTDIR);
    EXPECT_EQ(failure(opendir("/telnet") ? 0 : -1), BSD_ENOENT);
    EXPECT_EQ(failure(opendir("/ftl0/..") ? 0 : -1), BSD_EACCES);
  });
}

TEST_F(FilesTest, TheRootListsOnlyTheVolumesThatAreThere) {
  // Cleared before run, so the processes inside find no volume from the start.
  config_.root.clear();  // no box root: no volumes
  run([&] {
    DIR* dir = opendir("/");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(readdir(dir), nullptr);
    closedir(dir);
    EXPECT_EQ(failure(open("/ftl0/x", 11)), BSD_ENOENT);
    // Devices need no box root, so they still open.
    EXPECT_GE(open("/null", EFS_O_RDONLY), 0);
  });
}

// ---------------------------------------------------------------------------
// The working directory

std::string cwd_variable() {
  // get_env gives a buffer that the caller has to free, or null when the variable is unset. The
  // text is copied before the buffer goes.
  char* value = get_env(current_process(), "CWD");
  std::string result = value ? value : "<unset>";
  if (value) free_buf(&value);
  return result;
}

TEST_F(FilesTest, ChdirMovesTheWorkingDirectoryAndSetsCwd) {
  run([&] {
    EXPECT_EQ(getcwd(), "/ftl0");
    // A process begins in /ftl0 without the variable; only a successful chdir sets it.
    EXPECT_EQ(cwd_variable(), "<unset>");
    mkdir("sub");
    EXPECT_EQ(chdir("sub"), 0);
    EXPECT_EQ(getcwd(), "/ftl0/sub");
    EXPECT_EQ(cwd_variable(), "/ftl0/sub");
    int fd = open("here", 11);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(get_host("/ftl0/sub/here"));

    // Each row starts where the one before it ended, the first in /ftl0/sub. A refused chdir must
    // leave the directory alone, so its row repeats the previous cwd.
    struct ChdirCase {
      const char* path;
      int error;
      const char* cwd;  // after the call
    } cases[] = {
        {"..", 0, "/ftl0"},
        {"..", BSD_EACCES, "/ftl0"},  // out of the volume: refused, not clamped
        {"/ram", 0, "/ram"},
        {"/ftl0/sub/here", BSD_ENOTDIR, "/ram"},
        {"missing", BSD_ENOENT, "/ram"},
        {"/null", BSD_ENOTDIR, "/ram"},
        {"/telnet/1", BSD_ENOENT, "/ram"},
        {"/", 0, "/"},
        {"ftl0/sub", 0, "/ftl0/sub"},
    };
    for (const ChdirCase& c : cases) {
      EXPECT_EQ(failure(chdir(c.path)), c.error) << c.path;
      EXPECT_EQ(getcwd(), c.cwd) << c.path;
    }
    // The variable has followed to the last row, where "ftl0/sub" was taken relative to "/".
    EXPECT_EQ(cwd_variable(), "/ftl0/sub");
  });
}

TEST_F(FilesTest, AProcessStartsWhereItsCwdVariableSays) {
  run([&] {
    mkdir("/ram/home");
    std::string seen_with_variable, seen_without, seen_cloned;
    PROCESS with_variable = create_process(
        OS_PRI_PROC, "a", [&] { seen_with_variable = getcwd(); }, 16384, get_pri(current_process()), 0, 0, nullptr, 0,
        0);
    // Set between creation and start, so the variable is in place before the entry asks for its
    // directory.
    set_env(with_variable, "CWD", "/ram/home");
    start(with_variable);
    spawn("b", kPriority, [&] { seen_without = getcwd(); });
    // Moves only the parent. "b" shares nothing with it and still reports /ftl0, whereas "c" is
    // spawned afterwards with the parent's files and takes the new directory along.
    chdir("/ram/home");
    spawn_sharing("c", [&] { seen_cloned = getcwd(); });
    // Lets the three processes write their strings, which they hold by reference, before they are
    // compared.
    delay(1);
    EXPECT_EQ(seen_with_variable, "/ram/home");
    EXPECT_EQ(seen_without, "/ftl0");
    EXPECT_EQ(seen_cloned, "/ram/home");
  });
}

// ---------------------------------------------------------------------------
// Confinement

enum class Access { read, create, stat, walk, chdir, mkdir, unlink, rename };

struct ConfineCase {
  const char* what;
  Access access;
  const char* path;
  int error;
  const char* to = nullptr;  // rename
};

// Leaving a volume gives BSD_EACCES even when the path ends in another volume, while a rename
// between two plainly named volumes gives BSD_EXDEV. The unlink of /ftl0/secret has to stay last,
// because earlier rows go through that link and it is gone afterwards.
const ConfineCase kConfineCases[] = {
    {"'..' out of the volume", Access::create, "/ftl0/../ram/x", BSD_EACCES},
    {"'..' from the working directory", Access::create, "../ram/x", BSD_EACCES},
    {"an absolute link to another volume", Access::create, "/ftl0/abs/x", BSD_EACCES},
    {"an absolute link to /etc", Access::read, "/ftl0/etc/passwd", BSD_EACCES},
    {"a relative link out", Access::create, "/ftl0/up/x", BSD_EACCES},
    {"a link to a file outside", Access::read, "/ftl0/secret", BSD_EACCES},
    {"stat through a link out", Access::stat, "/ftl0/secret", BSD_EACCES},
    {"a walk through a link out", Access::walk, "/ftl0/up", BSD_EACCES},
    {"chdir through a link out", Access::chdir, "/ftl0/abs", BSD_EACCES},
    {"mkdir through a link out", Access::mkdir, "/ftl0/up/d", BSD_EACCES},
    {"unlink through a link out", Access::unlink, "/ftl0/up/victim", BSD_EACCES},
    {"rename into a link out", Access::rename, "/ftl0/sub/f", BSD_EACCES, "/ftl0/up/f"},
    {"rename out of a link out", Access::rename, "/ftl0/up/victim", BSD_EACCES, "/ftl0/sub/g"},
    {"rename across volumes", Access::rename, "/ftl0/sub/f", BSD_EXDEV, "/ram/f"},
    {"a link inside the volume", Access::create, "/ftl0/inside/ok", 0},
    {"a link that goes up and stays inside", Access::read, "/ftl0/sub/back/f", 0},
    {"unlink of a link out removes the link", Access::unlink, "/ftl0/secret", 0},
};

int attempt(const ConfineCase& c) {
  Stat st;
  switch (c.access) {
    case Access::read: return open(c.path, EFS_O_RDONLY);
    // 74 creates and truncates, so a path that got out would leave a file behind in /ram for the
    // checks after the run to find.
    case Access::create: return open(c.path, 74);
    case Access::stat: return stat(c.path, &st);
    case Access::walk: {
      // A walk that opens is closed again at once; only whether it opens matters here.
      DIR* dir = opendir(c.path);
      if (dir == nullptr) return -1;
      return closedir(dir);
    }
    case Access::chdir: return chdir(c.path);
    case Access::mkdir: return mkdir(c.path);
    case Access::unlink: return unlink(c.path);
    case Access::rename: return rename(c.path, c.to);
  }
  return 0;
}

TEST_F(FilesTest, NoPathLeavesItsVolume) {
  namespace fs = std::filesystem;
  fs::create_directories(host("/ftl0/sub"));
  fs::create_directories(host("/ram"));
  put_host("/ftl0/sub/f", "f");
  put_host("/ram/victim", "victim");
  put_host("/outside", "secret");  // in the root, but in no volume
  // "abs" and "up" both lead to the existing directory of /ram, one by an absolute and one by a
  // relative target. The calls through them would work if confinement did not stop them, so a
  // refusal cannot come from a missing target.
  fs::create_directory_symlink(host("/ram"), host("/ftl0/abs"));
  fs::create_directory_symlink("/etc", host("/ftl0/etc"));
  fs::create_directory_symlink("../ram", host("/ftl0/up"));
  fs::create_symlink(host("/outside"), host("/ftl0/secret"));
  fs::create_directory_symlink("sub", host("/ftl0/inside"));
  // From /ftl0/sub the target "../sub" goes up one level and back down, so sub/back/f is sub/f
  // itself. An upward step alone must not be refused.
  fs::create_directory_symlink("../sub", host("/ftl0/sub/back"));

  run([&] {
    for (const ConfineCase& c : kConfineCases) EXPECT_EQ(failure(attempt(c)), c.error) << c.what;
    // The refused chdir must not have moved the process.
    EXPECT_EQ(getcwd(), "/ftl0");
  });
  // Error codes alone do not prove that nothing happened, so the volumes are inspected from the
  // Linux side after the run.
  EXPECT_FALSE(fs::exists(host("/ram/x")));
  EXPECT_FALSE(fs::exists(host("/ram/d")));
  EXPECT_FALSE(fs::exists(host("/ram/f")));
  EXPECT_EQ(get_host("/ram/victim"), "victim");
  EXPECT_EQ(get_host("/outside"), "secret");
  EXPECT_EQ(get_host("/ftl0/sub/f"), "f");
  // The create through "inside" must have landed in the link's target.
  EXPECT_TRUE(fs::exists(host("/ftl0/sub/ok")));
  // is_symlink looks at the link and not at what it points to. The link is gone, while the content
  // of /outside was found unchanged above.
  EXPECT_FALSE(fs::is_symlink(host("/ftl0/secret")));
}

TEST_F(FilesTest, AVolumeDirectoryHasItsLinuxPath) {
  namespace fs = std::filesystem;
  fs::create_directories(host("/ram/babel.1"));
  put_host("/ram/file", "f");
  fs::create_directory_symlink("/etc", host("/ram/etc"));
  run([&] {
    // A name gets a Linux path only if it resolves to a directory within its volume; the others
    // give an empty string. For "/ram" that is the volume's own directory.
    const std::pair<const char*, std::string> cases[] = {
        {"/ram/babel.1", host("/ram/babel.1")},
        {"/ram", host("/ram")},
        {"/ram/babel.1/../babel.1", host("/ram/babel.1")},
        {"/ram/file", ""},     // no directory
        {"/ram/missing", ""},  // nothing there
        {"/ram/../ftl0", ""},  // out of its volume
        {"/ram/etc", ""},      // a link that leads out
        {"/tty", ""},          // a device
        {"/", ""},             // no volume
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(linux_directory(path), expected) << path;
  });
}

TEST_F(FilesTest, AnEntrysRealPathHasItsLinksAndParentStepsResolvedWithinItsVolume) {
  namespace fs = std::filesystem;
  fs::create_directories(host("/ftl0/www/sub"));
  put_host("/ftl0/www/a.htm", "a");
  put_host("/ftl0/secret", "s");
  fs::create_symlink("a.htm", host("/ftl0/www/in"));
  fs::create_symlink("../secret", host("/ftl0/www/up"));
  fs::create_directory_symlink("/etc", host("/ftl0/www/etc"));
  run([&] {
    // The results are platform paths, not Linux ones. "/ftl0/www/up" shows the limit of the check:
    // it leaves www but not the volume, so it resolves without error.
    const struct {
      const char* path;
      std::string resolved;
      int error;
    } cases[] = {
        {"/ftl0/www/a.htm", "/ftl0/www/a.htm", 0},
        {"/ftl0/www/sub/../a.htm", "/ftl0/www/a.htm", 0},
        {"/ftl0/www/in", "/ftl0/www/a.htm", 0},
        {"/ftl0/www/up", "/ftl0/secret", 0},  // inside the volume: the caller confines further
        {"/ftl0/www/sub", "/ftl0/www/sub", 0},
        {"/ftl0", "/ftl0", 0},
        {"/ftl0/www/etc", "", BSD_EACCES},  // a link that leads out
        {"/ftl0/../ram", "", BSD_EACCES},   // above its volume
        {"/ftl0/www/missing", "", BSD_ENOENT},
        {"/tty", "", 0},  // a device
        {"/", "", BSD_EINVAL},
    };
    for (const auto& c : cases) {
      // Cleared for each row, so an error left by the row before cannot pass for this one's. The
      // /tty row gives an empty path with error 0, and its errno is not checked.
      errno = 0;
      EXPECT_EQ(realpath(c.path), c.resolved) << c.path;
      if (c.error) {
        EXPECT_EQ(errno, c.error) << c.path;
      }
    }
  });
}

TEST_F(FilesTest, PathsAbove255CharactersAreTooLong) {
  run([&] {
    const std::string name249(249, 'n');
    const std::string fits = "/ftl0/" + name249;  // 255
    // The longest path that fits is 6 + 249 = 255 characters. The file made here also serves as
    // the existing source of the rename below, so that call can fail only because of its target.
    EXPECT_GE(open(fits.c_str(), 74), 0);
    const std::string too_long = fits + "x";
    const std::string relative = name249 + "x";  // 250 given, 256 resolved
    Stat st;
    // The limit holds for the path as given and for the resolved one. The 250 relative characters
    // fit by themselves but become 6 + 250 = 256 under /ftl0, and 300 slashes are refused although
    // they mean no more than "/".
    for (const std::string& path : {too_long, relative, std::string(300, '/')}) {
      const char* p = path.c_str();
      EXPECT_EQ(failure(open(p, 74)), BSD_ENAMETOOLONG);
      EXPECT_EQ(failure(stat(p, &st)), BSD_ENAMETOOLONG);
      EXPECT_EQ(failure(mkdir(p)), BSD_ENAMETOOLONG);
      EXPECT_EQ(failure(rmdir(p)), BSD_ENAMETOOLONG);
      EXPECT_EQ(failure(unlink(p)), BSD_ENAMETOOLONG);
      EXPECT_EQ(failure(chdir(p)), BSD_ENAMETOOLONG);
      EXPECT_EQ(failure(rename(fits.c_str(), p)), BSD_ENAMETOOLONG);
      EXPECT_EQ(failure(opendir(p) ? 0 : -1), BSD_ENAMETOOLONG);
    }
  });
}

// A plain TEST without the fixture, so no process of the platform is running. Even close(0) then
// gives BSD_EINVAL and not BSD_EBADF, and calls that return a string or a pointer give an empty or
// null one.
TEST(FilesOutsideAKernel, CallsFailWithEinval) {
  errno = 0;
  EXPECT_EQ(failure(open("/ftl0/x", EFS_O_RDONLY)), BSD_EINVAL);
  EXPECT_EQ(failure(close(0)), BSD_EINVAL);
  EXPECT_EQ(getcwd(), "");
  EXPECT_EQ(fopen("/ftl0/x", "r"), nullptr);
}

}  // namespace
}  // namespace ose::files_test
