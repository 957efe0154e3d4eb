// The frame around a module's main process: its arguments and the ARGV of
// its block, in a child that runs one module alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "loader/loader.h"
#include "ose/ose.h"

namespace loader {
namespace {

int g_out = -1;  // the pipe the module's main writes what it saw into

// Writes "<argc> <argv...>|<ARGV of the block>".
void report(int argc, char** argv) {
  std::string seen = std::to_string(argc);
  for (int i = 0; i < argc; ++i) seen += std::string(" ") + argv[i];
  char* text = ose::get_env(ose::get_bid(ose::current_process()), "ARGV");
  seen += std::string("|") + (text ? text : "(none)");
  if (text) ose::free_buf(&text);
  if (::write(g_out, seen.data(), seen.size()) < 0) _exit(3);
}

// What the main process of a module with configuration text `text` saw.
std::string run_alone(const std::string& text) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    ::close(fds[0]);
    g_out = fds[1];
    _exit(run_module(text.c_str(), report));
  }
  ::close(fds[1]);
  std::string seen;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, size_t(n));
  ::close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return seen;
}

TEST(ModuleFrame, AModuleWithoutArgumentLineHasItsNameAsARGV) {
  EXPECT_EQ(run_alone("OSE_LM_IDENTITY=probe\n"), "1 probe|probe");
  EXPECT_EQ(run_alone("OSE_LM_IDENTITY=probe\nARGV=mesh 12\n"), "3 probe mesh 12|mesh 12");
}

}  // namespace
}  // namespace loader
