// The debug shell as an operator meets it: lines on the process's standard
// input, answers on its standard output.
#include "duza/fastpath/ope_shell.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ose/files.h"
#include "ose/test_kernel.h"

namespace ObjectProcessing {
namespace {

// The shell over `input`, in a kernel process whose descriptors 0 and 1 are
// files of its volume; what it printed.
std::string session(const std::string& input) {
  ose::test::TempDir root;
  std::filesystem::create_directories(root.path() + "/ftl0");
  std::ofstream(root.path() + "/ftl0/in") << input;
  ose::KernelConfig config = ose::test::virtual_config();
  config.root = root.path();
  EXPECT_EQ(ose::test::in_kernel(
                [] {
                  ASSERT_EQ(ose::open("/ftl0/in", ose::EFS_O_RDONLY), 0);
                  ASSERT_EQ(ose::open("/ftl0/out", ose::EFS_O_WRONLY | ose::EFS_O_CREAT), 1);
                  Tcl_Interp* interp = Tcl_CreateInterp();
                  Shell(interp);
                  Tcl_DeleteInterp(interp);
                },
                config),
            0);
  std::stringstream out;
  out << std::ifstream(root.path() + "/ftl0/out").rdbuf();
  return out.str();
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

}  // namespace
}  // namespace ObjectProcessing
