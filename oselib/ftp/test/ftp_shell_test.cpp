// The shell command "ftp" over the socket-service stand-in: its command
// lookup (whole names, prefixes, ambiguity), and sessions typed at its
// terminal (a volume file as the command's standard input, another as its
// output) against Debian's pyftpdlib: the answers without a session, a
// login and a get, the help, the session's end by quit and by the input's
// end, and lines far longer than the terminal reads.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ksl_fixture.h"
#include "ose/files.h"
#include "ose/services.h"
#include "oselib/ftp/ftp_shell.h"
#include "ftp_servers.h"

namespace oselib::ftp {
namespace {

namespace fs = std::filesystem;

TEST(FtpShellCommands, AWordNamesACommandWholeOrByThePrefixOfOneNameOnly) {
  struct Case {
    const char* word;
    const char* command;  // "": ambiguous; null: none
  };
  const Case cases[] = {
      {"get", "get"},
      {"di", ""},
      {"dis", "disconnect"},
      {"dir", "dir"},
      {"m", ""},
      {"mg", "mget"},
      {"x", nullptr},
      {"?", "?"},
      {"_", "_"},
      {"h", ""},
      {"pa", "passive"},
      {"getx", nullptr},
      {"rh", "rhelp"},
      {"r", ""},
      {"", ""},
      {"close", "close"},
      {"verbose", "verbose"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const FtpShellCommand* found = ftp_getcmd(c.word);
    if (!c.command) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->name, c.command);
    EXPECT_EQ(found->operation == nullptr, *c.command == '\0');
  }
}

class FtpShell : public kosInetApi::test::SocketTest {
 protected:
  FtpShell() {
    config_.root = root_.path();
    fs::create_directories(served_);
    fs::create_directories(volume_ / "dist");
  }
  void SetUp() override {
    if (!test::have_pyftpdlib()) GTEST_SKIP() << "no pyftpdlib (tools/setup installs python3-pyftpdlib)";
  }

  // Runs "ftp" with `words` in a process whose terminal gives `typed`:
  // what it printed.
  std::string session(const std::vector<std::string>& words, const std::string& typed) {
    std::ofstream(volume_ / "typed") << typed;
    std::string said;
    run([&] {
      ose::PROCESS done = 0;
      bool ended = false;
      done = ose::create_process(
          ose::OS_PRI_PROC, "shell",
          [&] {
            ose::dup2(ose::open("/ftl0/typed", ose::EFS_O_RDONLY), 0);
            ose::dup2(ose::open("/ftl0/said", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC), 1);
            ASSERT_EQ(initFtpCmds(), 0) << "no shell daemon in the test";
            std::vector<char*> argv;
            std::vector<std::string> copies = words;
            for (std::string& w : copies) argv.push_back(w.data());
            EXPECT_EQ(ose::shell_run_cmd(ose::shell_find_cmd("ftp"), int(argv.size()), argv.data()), 0);
            ended = true;
            ose::receive(ose::kAnySignal);
          },
          0, 20, 0, 0, nullptr, 0, 0);
      ose::start(done);
      for (int i = 0; i < 3000 && !ended; ++i) ose::delay(10);
      EXPECT_TRUE(ended) << "the session ended";
      ose::kill_proc(done);
    });
    std::ifstream in(volume_ / "said");
    said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return said;
  }

  const fs::path volume_ = fs::path(root_.path()) / "ftl0";
  const fs::path served_ = fs::path(root_.path()) / "served";
};

TEST_F(FtpShell, TheOperatorTypesCommandsAndEndsTheSession) {
  std::ofstream(served_ / "b.bin", std::ios::binary) << std::string(5000, 'b');
  test::PyFtpd server(served_);
  ASSERT_TRUE(server.up());
  const std::string said =
      session({"ftp"}, "x\nm\n\nget b.bin\nstatus\nhelp get\nopen 127.0.0.1 " + std::to_string(server.port()) +
                           " op op-secret-1\nbinary\nget b.bin /ftl0/b.bin\nquit\n"
                           "status\n");
  for (const char* line : {"Unknown command 'x'.\n", "?Ambiguous command m\n", "Not connected. Use open first.\n",
                           "Not connected.\n", "get                 receive file\n", "Connected to 127.0.0.1.\n",
                           "230 Login successful.\n", "Received 5000 bytes in "})
    EXPECT_NE(said.find(line), std::string::npos) << line << " in " << said;
  EXPECT_EQ(fs::exists(volume_ / "b.bin") ? fs::file_size(volume_ / "b.bin") : 0u, 5000u);
  // The prompt after each line, none after quit: the last status is never
  // read.
  EXPECT_EQ(said.find("ftp> "), 0u) << said;
  EXPECT_EQ(said.substr(said.size() - 1), "\n") << said;
  EXPECT_EQ(said.rfind("Not connected.\n"), said.find("Not connected.\n")) << said;
  EXPECT_EQ(said.find("op-secret-1"), std::string::npos);
}

TEST_F(FtpShell, AHostOnTheCommandLineOpensAtOnceAndTheInputsEndEndsTheSession) {
  test::PyFtpd server(served_);
  ASSERT_TRUE(server.up());
  const std::string words(4000, 'w');
  std::string many;
  for (int i = 0; i < 200; ++i) many += "get" + std::to_string(i) + " ";
  const std::string port = std::to_string(server.port());
  const std::string said = session({"ftp", "127.0.0.1", port},
                                   words + "\n" + many + "\npwd\nopen 127.0.0.1 " + port + " op op-secret-1\npwd");
  // Connected, but nobody logged in (the engine asks for no user name).
  EXPECT_NE(said.find("Connected to 127.0.0.1.\n"), std::string::npos) << said;
  EXPECT_NE(said.find("Not connected. Use open first.\n"), std::string::npos) << said;
  EXPECT_NE(said.find("Unknown command '" + std::string(255, 'w') + "'.\n"), std::string::npos)
      << "a line is read to 255 characters";
  EXPECT_NE(said.find("Unknown command 'get0'.\n"), std::string::npos) << said;
  EXPECT_NE(said.find("257 \"/\""), std::string::npos) << "the last line, without its line end: " << said;
}

}  // namespace
}  // namespace oselib::ftp
