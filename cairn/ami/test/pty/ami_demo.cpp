// A CLI session over the tests' command tree on the console of a kernel of
// its own (the pseudo-terminal it runs on, served as "/tty"), with the
// command search of the tests. Its commands:
//   greet          prints "hello, operator"
//   lines <n>      prints n numbered lines (the pager stops every 10 rows)
//   sessions, settings, system info
// The program ends when the terminal's input does.

#include <ostream>
#include <string>

#include "ami_testing.h"
#include "appmgr/terminal_server.h"
#include "ose/files.h"
#include "ose/kernel.h"

namespace {

using namespace cairn;
using namespace cairn::test;

cairn::amicmd::cmdState print_lines(ami_words& words, ami* s) {
  const int n = words.empty() ? 0 : std::atoi(words[0]->text.c_str());
  for (int i = 1; i <= n; ++i) {
    s->out.paginate("row " + std::to_string(i));
    s->out << std::endl;
  }
  return amicmd::done;
}

void session() {
  for (int fd = 0; fd < 3; ++fd) ose::close(fd);
  ose::open("/tty", ose::EFS_O_RDONLY);
  ose::open("/tty", ose::EFS_O_WRONLY);
  ose::open("/tty", ose::EFS_O_WRONLY);
  test_tree tree;
  tree.add("greet", "Say hello").run = [](ami_words&, ami* s) {
    s->out.paginate("hello, operator");
    s->out << std::endl;
    return amicmd::done;
  };
  tree.add("lines", "Print numbered lines").run = print_lines;
  tree.add("sessions", "The sessions");
  tree.add("settings", "The settings");
  tree.add("system info", "About the system");
  ami s("op", "password", "console", "/tty", "", 0, 0, false, 10, nullptr, "systemAdmin");
  s.setPrompt("demo");
  read_and_process(s);
  s.io.shutdown();
}

}  // namespace

int main() {
  ose::KernelConfig config;
  config.name = "ami_demo";
  return ose::run(config, "main", [] {
    appmgr::start_terminal_server();
    ose::register_device("/tty", ose::served_terminal(ose::term::kServerName, "/tty"));
    ose::PROCESS pid = ose::create_process(ose::OS_PRI_PROC, "session", session, 0, 16, 0, 0, nullptr, 0, 0);
    ose::attach(nullptr, pid);
    ose::start(pid);
    const ose::SIGSELECT ended[] = {1, ose::OS_ATTACH_SIG};
    ose::SIGNAL* sig = ose::receive(ended);
    ose::free_buf(&sig);
  });
}
