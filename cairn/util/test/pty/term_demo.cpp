// The terminal tests' program on a kernel of its own: the terminal server
// serves its console (the pseudo-terminal it runs on), and the session reads
// it through the served "/tty". The program ends with the session.

#include "appmgr/terminal_server.h"
#include "demo_session.h"
#include "ose/files.h"
#include "ose/kernel.h"

int main() {
  ose::KernelConfig config;
  config.name = "term_demo";
  return ose::run(config, "main", [] {
    appmgr::start_terminal_server();
    ose::register_device("/tty", ose::served_terminal(ose::term::kServerName, "/tty"));
    ose::PROCESS session =
        ose::create_process(ose::OS_PRI_PROC, "session", cairn::test::demo_session, 0, 16, 0, 0, nullptr, 0, 0);
    ose::attach(nullptr, session);
    ose::start(session);
    const ose::SIGSELECT ended[] = {1, ose::OS_ATTACH_SIG};
    ose::SIGNAL* sig = ose::receive(ended);
    ose::free_buf(&sig);
  });
}
