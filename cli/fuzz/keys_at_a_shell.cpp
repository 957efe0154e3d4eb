// The shell over keys typed at its terminal, in a load module of its own.

#include "keys_at_a_shell.h"

#include <tcl.h>

#include <string>
#include <utility>

#include "ami_testing.h"
#include "cli/tcl_shell.h"
#include "ose/ose.h"
#include "ose/test_kernel.h"
#include "runtime_fixture.h"

namespace cli::fuzzing {

namespace {

constexpr ose::OSTIME kPollMs = 5;
// Polls without output before the terminal closes (the session then waits
// for keys), polls between two Ctrl-Cs, and polls in all.
constexpr int kQuietPolls = 3, kPollsPerCtrlC = 20, kPollsAtMost = 6000;
// The shell's polls of running Tcl code (every 20 ms of it) before the
// session's editor gets a Ctrl-C.
constexpr int kTclPollsAtMost = 50;

}  // namespace

void type_at_a_shell(std::string_view keys) {
  // On the real clock: code that runs on does not let a virtual one move.
  ose::KernelConfig config = ose::test::virtual_config();
  config.virtual_clock = false;
  loadmod::test::in_fresh_kernel_to_the_end(
      [&](const std::string&) {
        ose::test::start_card_block("card0", 0, "sys");
        cairn::test::test_terminal terminal;
        bool done = false;
        cairn::test::session_options unpaged;
        unpaged.pageLength = 0;
        const ose::PROCESS session = cairn::test::start_session(
            "/telnet/1",
            [&](cairn::ami& s) {
              tcl_shell shell(s);
              // Tcl code that runs on keeps this kernel's terminal server and
              // the session busy between them, and the terminal's master gets
              // no turn to type a Ctrl-C: after a second of it, the session's
              // editor gets one of its own.
              int polls = 0;
              Tcl_LimitAddHandler(
                  shell.interp(), TCL_LIMIT_TIME,
                  [](ClientData data, Tcl_Interp*) {
                    auto& [session, count] = *static_cast<std::pair<cairn::ami*, int*>*>(data);
                    if (++*count >= kTclPollsAtMost) session->rl->ctrlC();
                  },
                  new std::pair<cairn::ami*, int*>(&s, &polls),
                  [](ClientData data) { delete static_cast<std::pair<cairn::ami*, int*>*>(data); });
              shell.run();
              done = true;
            },
            unpaged);
        terminal.paste(std::string(keys));
        bool closed = false;
        // Set by the session's process, which runs while this one waits.
        const auto ended = [&done] { return done; };
        for (int polls = 1, quiet = 0; !ended(); ++polls) {
          const std::string shown = terminal.output(kPollMs);
          fputs(shown.c_str(), stderr);
          quiet = shown.empty() ? quiet + 1 : 0;
          if (!closed && quiet >= kQuietPolls) {
            terminal.close();
            closed = true;
          } else if (!closed && polls % kPollsPerCtrlC == 0) {
            terminal.type("\x03", 0);
          }
          if (polls == kPollsAtMost) __builtin_trap();
        }
        ose::kill_proc(session);
      },
      config);
}

}  // namespace cli::fuzzing
