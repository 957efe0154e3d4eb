// The box log and the terminal: lines stamped and named, the file rotated,
// a terminal that takes nothing never waited on.

#include "appmgr/box_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace appmgr {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What a pipe holds now.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  // On an empty non-blocking pipe read gives -1, which ends the loop; on a blocking one it would
  // wait for as long as a write end stays open, so callers set O_NONBLOCK on the read end first.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  return text;
}

class BoxLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/box-log-XXXXXX";
    // mkdtemp fills in the X's in place, so the pattern has to be a writable array; each test gets
    // a directory of its own and finds no log or rotated file of another.
    dir_ = mkdtemp(pattern);
    null_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  void TearDown() override {
    ::close(null_);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  int null_ = -1;
};

TEST_F(BoxLogTest, LinesAreStampedInUtcAndNameTheirSource) {
  BoxLog log((dir_ / "box.log").string(), BoxLog::kRotateBytes, null_, null_);
  std::string error;
  ASSERT_TRUE(log.open(&error)) << error;
  log.line("appliance", "module x on card 0 ended");
  log.module_line("helm card 2", "[helm] a line of its own", 2);
  log.notice("system box runs");
  std::string text = read_text(dir_ / "box.log");
  std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (appliance|helm card 2): [^\n]*\n)");
  // Every well-formed line is cut out, so whatever remains is a line with a bad stamp, source or
  // ending, and the failure prints the whole log.
  std::string rest = std::regex_replace(text, line, "");
  EXPECT_EQ(rest, "") << text;
  EXPECT_NE(text.find("Z appliance: module x on card 0 ended\n"), std::string::npos);
  EXPECT_NE(text.find("Z helm card 2: [helm] a line of its own\n"), std::string::npos);
  EXPECT_NE(text.find("Z appliance: system box runs\n"), std::string::npos);
}

// The terminal shows the file's lines without their time, a module's on
// the stream it wrote them to.
TEST_F(BoxLogTest, TheTerminalShowsTheLinesOfTheFileWithoutTheirTime) {
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  // Only the read ends: drain can then stop at an empty pipe, while the log writes to ordinary
  // blocking ends.
  for (int fd : {out[0], err[0]}) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  {
    BoxLog log((dir_ / "box.log").string(), BoxLog::kRotateBytes, out[1], err[1]);
    std::string error;
    ASSERT_TRUE(log.open(&error)) << error;
    log.line("appliance", "module x on card 0 ended");
    log.module_line("kiosk card 0", "[auth] accounting start: user op", 2);
    log.module_line("helm card 2", "[helm] a line of its own", 1);
    EXPECT_EQ(drain(err[0]), "appliance: module x on card 0 ended\nkiosk card 0: [auth] accounting start: user op\n");
    EXPECT_EQ(drain(out[0]), "helm card 2: [helm] a line of its own\n");
  }
  for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
}

TEST_F(BoxLogTest, TheFileIsAppendedAndRotatedKeepingThree) {
  fs::path path = dir_ / "box.log";
  // The temporary stream closes at the end of this statement, so the old line is on disk before
  // the log opens the file.
  std::ofstream(path) << "from an earlier run\n";
  {
    BoxLog log(path.string(), 200, null_, null_);
    std::string error;
    ASSERT_TRUE(log.open(&error)) << error;
    for (int i = 0; i < 40; ++i) log.line("appliance", "line " + std::to_string(i));
  }
  for (const char* name : {"box.log", "box.log.1", "box.log.2", "box.log.3"}) {
    ASSERT_TRUE(fs::exists(dir_ / name)) << name;
    EXPECT_LE(fs::file_size(dir_ / name), 200u) << name;
  }
  EXPECT_FALSE(fs::exists(dir_ / "box.log.4"));
  EXPECT_NE(read_text(path).find("appliance: line 39\n"), std::string::npos) << "the newest in box.log";
  EXPECT_EQ(read_text(dir_ / "box.log.3").find("from an earlier run"), std::string::npos) << "the oldest went";
}

// A full pipe takes nothing: the lines are left out, the writer goes on, and
// the count comes once the pipe takes again. The pipe's own descriptor stays
// blocking (the shell shares it).
TEST_F(BoxLogTest, ATerminalThatTakesNothingLosesLinesAndIsToldHowMany) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ::fcntl(p[0], F_SETFL, O_NONBLOCK);
  ::fcntl(p[1], F_SETFL, O_NONBLOCK);
  std::string fill(4096, 'f');
  while (::write(p[1], fill.data(), fill.size()) > 0) {
  }
  // A 4096-byte write to a non-blocking pipe is all or nothing and fails while some room is left;
  // single bytes use up that rest, so that not even a short line fits.
  while (::write(p[1], "f", 1) > 0) {
  }
  ::fcntl(p[1], F_SETFL, 0);
  {
    Terminal terminal(p[1]);
    for (int i = 0; i < 5; ++i) terminal.line("lost " + std::to_string(i));
    // O_NONBLOCK belongs to the open file description, so setting it here would change it for
    // every process that shares the terminal.
    EXPECT_EQ(::fcntl(p[1], F_GETFL) & O_NONBLOCK, 0) << "the shared descriptor keeps its flags";
    // This also empties the pipe, which gives the next line room.
    std::string old = drain(p[0]);
    EXPECT_EQ(old.find("lost"), std::string::npos);
    terminal.line("shown");
    EXPECT_EQ(drain(p[0]), "5 lines not shown\nshown\n");
  }
  ::close(p[0]);
  ::close(p[1]);
}

TEST_F(BoxLogTest, PipesAreReadLineByLineUntilTheirEnd) {
  BoxLog log((dir_ / "box.log").string(), BoxLog::kRotateBytes, null_, null_);
  std::string error;
  ASSERT_TRUE(log.open(&error)) << error;
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  log.add_pipe(p[0], "kiosk card 0", 2);
  log.start_reader();
  std::string text = "first\nsecond\nunfinished";
  ASSERT_EQ(::write(p[1], text.data(), text.size()), ssize_t(text.size()));
  ::close(p[1]);
  // The write end is closed by now, so the reader meets the pipe's end; the file is checked right
  // after this call, the piece without a newline included.
  log.stop_reader();
  std::string file = read_text(dir_ / "box.log");
  for (const char* line : {"kiosk card 0: first\n", "kiosk card 0: second\n", "kiosk card 0: unfinished\n"})
    EXPECT_NE(file.find(line), std::string::npos) << file;
}

}  // namespace
}  // namespace appmgr
