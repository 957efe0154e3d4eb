// File helpers on the volumes, and the POSIX functions.

#include <cstring>
#include <string>
#include <vector>

#include "box_fixture.h"
#include "ose/files.h"
#include "utils/fileutil.h"
#include "utils/posix.h"

namespace utils::test {
namespace {

using FileHelpers = BoxTest;

// Replaces whatever the file held. Results are not checked here; a file that could not be written
// shows in a later get().
void put(const char* path, const std::string& text, int mode = 0640) {
  int fd = ose::open(path, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC, mode);
  ose::write(fd, text.data(), text.size());
  ose::close(fd);
}

std::string get(const char* path) {
  int fd = ose::open(path, ose::EFS_O_RDONLY);
  // Keeps a missing file apart from an empty one, which gives "".
  if (fd < 0) return "<none>";
  std::string text;
  char buf[1000];
  // Reads on until 0 at the end or a negative result on failure, so a file longer than the buffer
  // comes whole: 10000 characters take at least ten reads.
  for (ssize_t n; (n = ose::read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  ose::close(fd);
  return text;
}

TEST_F(FileHelpers, CopyIntoFilesAndDirectoriesWithinTheVolumes) {
  run([&] {
    std::string big(10000, 'b');
    put("/ftl0/a.cfg", big, 0640);
    ose::mkdir("/ftl0/dir");
    ose::mkdir("/ram/sub");
    struct Case {
      const char* source;
      const char* destination;
      int result;
      const char* written;  // where the copy lands
    };
    // A directory as destination, with or without the final slash, takes the copy under the
    // source's own name. A path that climbs out of the volumes is refused.
    const Case cases[] = {
        {"/ftl0/a.cfg", "/ram/b.cfg", 0, "/ram/b.cfg"},
        {"/ftl0/a.cfg", "/ftl0/dir", 0, "/ftl0/dir/a.cfg"},
        {"/ftl0/a.cfg", "/ram/sub/", 0, "/ram/sub/a.cfg"},
        {"/ftl0/dir", "/ram/x", ose::BSD_EISDIR, nullptr},
        {"/ftl0/none", "/ram/x", ose::BSD_ENOENT, nullptr},
        {"/ftl0/a.cfg", "/ftl0/a.cfg", ose::BSD_EINVAL, nullptr},  // onto itself: the file stays
        {"/ftl0/a.cfg", "/ftl0/../../etc/passwd", ose::BSD_EACCES, nullptr},
        {"/ftl0/a.cfg", "/ram/nodir/x", ose::BSD_ENOENT, nullptr},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(util_cp(c.source, c.destination), c.result) << c.destination;
      if (c.written) {
        EXPECT_EQ(get(c.written), big) << c.written;
      }
    }
    // The source is still whole after the refused copy onto itself, which would have emptied it
    // had the destination been truncated first.
    EXPECT_EQ(get("/ftl0/a.cfg"), big);
    ose::Stat st;
    ASSERT_EQ(ose::stat("/ram/b.cfg", &st), 0);
    // The copy takes the source's mode with the owner's read and write added; for 0640 that
    // changes nothing.
    EXPECT_EQ(st.mode & 0777, 0640u | 0600u);
    // 5 + 248 characters for the directory and 6 for "/a.cfg". The directory's own path is still
    // accepted by mkdir; only the joined path is too long.
    std::string deep = "/ram/" + std::string(248, 'd');  // the copy's path in it: 259 characters
    ASSERT_EQ(ose::mkdir(deep.c_str()), 0);
    EXPECT_EQ(util_cp("/ftl0/a.cfg", deep.c_str()), ose::BSD_ENAMETOOLONG);
  });
}

TEST_F(FileHelpers, RenameRemovesTheSourceOnlyAfterACopy) {
  run([&] {
    put("/ftl0/old", "data");
    EXPECT_EQ(util_rename("/ftl0/old", "/ram/new"), 0);
    EXPECT_EQ(get("/ram/new"), "data");
    EXPECT_EQ(get("/ftl0/old"), "<none>");
    EXPECT_EQ(util_rename("/ftl0/old", "/ram/other"), ose::BSD_ENOENT);
    // Copying and then removing the source would lose the file when both names are the same, so
    // this is refused and the data stays.
    EXPECT_EQ(util_rename("/ram/new", "/ram/new"), ose::BSD_EINVAL);
    EXPECT_EQ(get("/ram/new"), "data");
  });
}

TEST_F(FileHelpers, ConcatenateStopsAtTheFirstFailure) {
  run([&] {
    put("/ram/1", "one\n");
    put("/ram/2", std::string(5000, '2'));
    put("/ram/out", "old contents, longer than the new ones will be............................");
    const char* good[] = {"/ram/1", "/ram/2", "/ram/1"};
    EXPECT_EQ(util_cat(good, 3, "/ram/out"), 0);
    EXPECT_EQ(get("/ram/out"), "one\n" + std::string(5000, '2') + "one\n");
    const char* bad[] = {"/ram/1", "/ram/missing", "/ram/2"};
    EXPECT_EQ(util_cat(bad, 3, "/ram/out"), ose::BSD_ENOENT);
    // The output held 5008 characters from the call before. Now it holds only the first source: it
    // was truncated at the start, what was copied before the failure stays, and /ram/2 is never
    // reached.
    EXPECT_EQ(get("/ram/out"), "one\n");
    EXPECT_EQ(util_cat(good, 1, "/nowhere/out"), ose::BSD_ENOENT);
  });
}

TEST_F(FileHelpers, GlobCallsTheFunctionForEachMatchingName) {
  run([&] {
    // The last two must not match "*.cfg": one goes on after ".cfg", the other has no dot.
    for (const char* name : {"/ftl0/a.cfg", "/ftl0/b.cfg", "/ftl0/c.cfg.bak", "/ftl0/cfg"}) put(name, "x");
    std::vector<std::string> names;
    // Captures nothing, so it converts to a plain function pointer; the vector travels through
    // `arg`.
    auto collect = [](const char* name, void* arg) { static_cast<std::vector<std::string>*>(arg)->push_back(name); };
    EXPECT_EQ(glob_forEach("/ftl0", "*.cfg", collect, &names), 2);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.cfg", "b.cfg"}));
    // A missing directory counts as no matches and is not reported as an error.
    EXPECT_EQ(glob_forEach("/ftl0/none", "*", collect, &names), 0);
  });
}

TEST_F(FileHelpers, PosixFunctionsAnswerAsTheSystemExpects) {
  run([&] {
    char name[64] = "untouched";
    EXPECT_EQ(gethostname(name, sizeof name), 0);
    EXPECT_STREQ(name, "box_0");
    char small[4];
    gethostname(small, sizeof small);
    // A name that does not fit is cut and still terminated: three characters and the NUL.
    EXPECT_STREQ(small, "box");
    // Without PARENT_PID in the environment the answer is all ones; once set, the variable is read
    // as hexadecimal.
    EXPECT_EQ(getppid(), ~ose::PROCESS(0));
    ose::set_env(ose::current_process(), "PARENT_PID", "0x1234");
    EXPECT_EQ(getppid(), 0x1234u);
    EXPECT_EQ(setsid(), ose::current_process());
    uint32_t groups[2] = {9, 9};
    EXPECT_EQ(getgroups(2, groups), 1);
    EXPECT_EQ(groups[0], 0u);
    // With room for no group the call only tells how many there are, so a null array is allowed.
    EXPECT_EQ(getgroups(0, nullptr), 1);
    EXPECT_EQ(execve("/bin/sh", nullptr, nullptr), -1);
    EXPECT_EQ(crypt("key", "ab"), nullptr);
    ose::OSTICK t0 = ose::get_ticks();
    EXPECT_EQ(utils::sleep(3), 0u);
    // Three seconds are 3000 ticks, a tick being one millisecond here.
    EXPECT_EQ(ose::get_ticks() - t0, 3000u);
  });
}

}  // namespace
}  // namespace utils::test
