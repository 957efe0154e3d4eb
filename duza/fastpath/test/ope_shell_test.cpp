// The debug shell as an operator meets it: lines on the process's standard
// input, answers on its standard output.
#include "duza/fastpath/ope_shell.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "duza/fastpath/xtte_engines.h"
#include "ose/files.h"
#include "ose/services.h"
#include "ose/test_kernel.h"

namespace ObjectProcessing {
namespace {

// `body` over `input`, in a kernel process whose descriptors 0 and 1 are
// files of its volume; what it printed.
std::string in_session(const std::string& input, const std::function<void()>& body) {
  ose::test::TempDir root;
  std::filesystem::create_directories(root.path() + "/ftl0");
  std::ofstream(root.path() + "/ftl0/in") << input;
  ose::KernelConfig config = ose::test::virtual_config();
  config.root = root.path();
  EXPECT_EQ(ose::test::in_kernel(
                [&body] {
                  ASSERT_EQ(ose::open("/ftl0/in", ose::EFS_O_RDONLY), 0);
                  ASSERT_EQ(ose::open("/ftl0/out", ose::EFS_O_WRONLY | ose::EFS_O_CREAT), 1);
                  body();
                },
                config),
            0);
  std::stringstream out;
  out << std::ifstream(root.path() + "/ftl0/out").rdbuf();
  return out.str();
}

std::string session(const std::string& input) {
  return in_session(input, [] {
    Tcl_Interp* interp = Tcl_CreateInterp();
    Shell(interp);
    Tcl_DeleteInterp(interp);
  });
}

TEST(OpeShell, LinesAndTheirAnswers) {
  EXPECT_EQ(session("set a 5\n\nexpr {$a * 2}\nerror boom\nquit\nputs never\n"),
            "spe> 5\nspe> spe> 10\nspe> ERROR: boom\nspe> ");
  EXPECT_EQ(session("exit\n"), "spe> ");
  EXPECT_EQ(session("quitting now\nset b 1\n"), "spe> ") << "the first four characters decide";
}

TEST(OpeShell, EndOfInput) {
  EXPECT_EQ(session(""), "spe> gets failed quitting\n");
  EXPECT_EQ(session("set c 7"), "spe> 7\nspe> gets failed quitting\n") << "a last line without its newline";
}

// The command as the OS shell runs it: registered per subscriber; a
// process that names no fast path's global data has no engine to reach.
TEST(OpeShell, TheSubscribersShellCommand) {
  int result = -1;
  EXPECT_EQ(in_session("",
                       [&result] {
                         duza::install_ope_commands(3);
                         const uint32_t handle = ose::shell_find_cmd("ope3::shell");
                         ASSERT_NE(handle, 0u);
                         const ose::ShellCommand* command = ose::shell_cmd(handle);
                         EXPECT_EQ(command->description, "OPE shell");
                         EXPECT_EQ(command->options[0], 242u);
                         EXPECT_EQ(command->options[1], 255u);
                         EXPECT_EQ(command->options[2], 0x20000u);
                         char name[] = "ope3::shell";
                         char* argv[] = {name, nullptr};
                         result = ose::shell_run_cmd(handle, 1, argv);
                       }),
            "Can't find OPE\n");
  EXPECT_EQ(result, 20);
}

}  // namespace
}  // namespace ObjectProcessing
