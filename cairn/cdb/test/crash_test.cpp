// A dump cut by SIGKILL of the store's Linux process before each of its file
// system steps in turn: the next start restores the previous save or the
// new one, never less, and the next save succeeds.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

struct ChildResult {
  int status;
  std::string output;
};

// Runs the store's process with `args` on the box root `root`.
ChildResult runChild(const std::string& root, const std::vector<std::string>& args) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    std::vector<std::string> all = {CDB_CRASH_CHILD, root};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ChildResult result{0, ""};
  char chunk[512];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) result.output.append(chunk, size_t(n));
  ::close(out[0]);
  ::waitpid(pid, &result.status, 0);
  return result;
}

bool killed(const ChildResult& r) { return WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL; }
bool exitedWell(const ChildResult& r) { return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0; }

TEST(CdbCrash, ADumpKilledAtAnyStepLeavesThePreviousSaveOrTheNewOne) {
  const std::string root = std::filesystem::temp_directory_path() / ("cdb_crash." + std::to_string(::getpid()));
  constexpr int kPrevious = 50, kNew = 80, kNext = 20;
  std::set<std::string> kinds;
  int step = 1;
  for (;; ++step) {
    std::filesystem::remove_all(root);
    ASSERT_TRUE(exitedWell(runChild(root, {"save", std::to_string(kPrevious)})));
    const ChildResult cut = runChild(root, {"save", std::to_string(kNew), std::to_string(step)});
    if (exitedWell(cut)) break;  // past the last step
    ASSERT_TRUE(killed(cut)) << cut.output;
    kinds.insert(cut.output.substr(0, cut.output.find(' ', 10)));

    const ChildResult restore = runChild(root, {"restore"});
    ASSERT_TRUE(exitedWell(restore));
    EXPECT_TRUE(restore.output == "rows " + std::to_string(kPrevious) + "\n" ||
                restore.output == "rows " + std::to_string(kNew) + "\n")
        << cut.output << restore.output;

    EXPECT_TRUE(exitedWell(runChild(root, {"save", std::to_string(kNext)}))) << cut.output;
    EXPECT_EQ(runChild(root, {"restore"}).output, "rows " + std::to_string(kNext) + "\n") << cut.output;
  }
  // The renames with the directory's syncs, the removal of an old temporary
  // file, the image (three pages) written in one piece and synced.
  EXPECT_EQ(step, 10);
  EXPECT_EQ(kinds, (std::set<std::string>{"killed at close", "killed at fsync", "killed at fsync_dir", "killed at open",
                                          "killed at rename", "killed at unlink", "killed at write"}));
  std::filesystem::remove_all(root);
}

}  // namespace
