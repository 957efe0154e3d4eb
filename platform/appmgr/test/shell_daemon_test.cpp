// The shell daemon: its registry of commands, the proxies it runs them
// through, and the users of terminals.

#include "appmgr/shell_daemon.h"

#include <cstring>
#include <string>

#include "appmgr/signals/shell_signals.h"
#include "ose/files.h"
#include "ose/test_kernel.h"

namespace appmgr::test {
namespace {

using namespace ose::test;

// Packs one SHELLD_ADD_CMD. `texts` holds name, usage and help back to back, each ended by a NUL,
// and the words at +4, +8 and +12 carry their offsets counted from kShelldAddTexts, where the
// first text lies at 12. For "go\0usage\0help\0" they are 12, 15 and 21. `name_off` lets a caller
// send a name offset that lies outside the signal.
void register_command(ose::PROCESS daemon, const std::string& texts, uint32_t proxy, uint32_t handle,
                      uint32_t name_off = 12) {
  ose::SIGNAL* sig = ose::alloc(uint32_t(kShelldAddTexts + 12 + texts.size()), SHELLD_ADD_CMD);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kShelldAddTexts + 8);
  ose::put32(sig, 4, name_off);
  // `texts` needs at least its first two NULs, as both offsets are derived from them.
  size_t usage = texts.find('\0') + 1;
  ose::put32(sig, 8, uint32_t(12 + usage));
  // With the help text left out this points just past the end: "bad\0usage\0" is 10 bytes long and
  // gives 22, the size of the whole text area.
  ose::put32(sig, 12, uint32_t(12 + texts.find('\0', usage) + 1));
  ose::put32(sig, kShelldProxy, proxy);
  ose::put32(sig, kShelldHandle, handle);
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + kShelldAddTexts + 12, texts.data(), texts.size());
  ose::send(&sig, daemon);
}

// Returns the status of the daemon's answer, or ~0u when none came, so a silent daemon differs
// from the statuses expected here.
uint32_t execute(ose::PROCESS daemon, const char* line) {
  ose::SIGNAL* reply = ask(daemon, SHELLD_EXECUTE, kShelldExecuteBytes, SHELLD_EXECUTE_REPLY,
                           [&](ose::SIGNAL* s) { ose::put_text(s, kShelldLine, kShelldPathBytes, line); });
  uint32_t status = reply ? ose::get32(reply, kShelldStatus) : ~0u;
  if (reply) ose::free_buf(&reply);
  return status;
}

TEST(ShellDaemon, RunsCommandsThroughTheirProxyUntilItDies) {
  in_kernel([] {
    ose::PROCESS daemon = start_shell_daemon();
    uint32_t handle_seen = 0;
    std::string args_seen;
    // Answers a single SHELLD_RUN and then sleeps, so only one successful execution can be asked
    // of it. The captured locals outlive it, as the test kills it before they go.
    ose::PROCESS proxy = spawn("proxy", 16, [&] {
      ose::SIGNAL* run = ose::receive(Sel{SHELLD_RUN});
      handle_seen = ose::get32(run, kShelldRunHandle);
      args_seen = reinterpret_cast<const char*>(run) + kShelldRunTexts + ose::get32(run, kShelldRunArgs);
      ose::SIGNAL* reply = ose::alloc(kShelldRunReplyBytes, SHELLD_RUN_REPLY);
      ose::put32(reply, 4, 0x4242);
      // The sender is read from `run`, so this has to come before the buffer is freed.
      ose::send(&reply, ose::sender(&run));
      ose::free_buf(&run);
      ose::delay(1000000);
    });
    // The explicit length keeps the inner NULs; built from the bare literal, the string would end
    // after "go".
    register_command(daemon, std::string("go\0usage\0help\0", 14), proxy, 77);
    register_command(daemon, std::string("bad\0usage\0", 10), proxy, 78);      // no help text: dropped
    register_command(daemon, std::string("far\0u\0h\0", 8), proxy, 79, 4000);  // a name outside: dropped
    ose::SIGNAL* reply = ask(daemon, SHELLD_EXECUTE, kShelldExecuteBytes, SHELLD_EXECUTE_REPLY,
                             [](ose::SIGNAL* s) { ose::put_text(s, kShelldLine, kShelldPathBytes, "  go a b"); });
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get32(reply, kShelldStatus), 0u);
    // The word the proxy put at +4 of its reply comes back as the process of the execution.
    EXPECT_EQ(ose::get32(reply, kShelldProcess), 0x4242u);
    ose::free_buf(&reply);
    EXPECT_EQ(handle_seen, 77u);
    // The leading blanks do not hinder the lookup of "go", and the proxy still gets the line
    // unchanged, command name included.
    EXPECT_EQ(args_seen, "  go a b");
    EXPECT_EQ(execute(daemon, "bad"), uint32_t(ose::BSD_ENOENT));
    EXPECT_EQ(execute(daemon, "far"), uint32_t(ose::BSD_ENOENT));
    EXPECT_EQ(execute(daemon, "x"), uint32_t(ose::BSD_ENOENT));
    ose::kill_proc(proxy);
    // Gives the daemon a turn to notice the death before it is asked again.
    ose::delay(1);
    EXPECT_EQ(execute(daemon, "go"), uint32_t(ose::BSD_ENOENT));  // its commands went with it
    // A request of 8 bytes instead of kShelldExecuteBytes is still answered, with an error.
    reply = ask(daemon, SHELLD_EXECUTE, 8, SHELLD_EXECUTE_REPLY);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get32(reply, kShelldStatus), uint32_t(ose::BSD_EINVAL));
    ose::free_buf(&reply);
  });
}

TEST(ShellDaemon, KnowsTheUserOfATerminalWhileItsShellLives) {
  in_kernel([] {
    ose::PROCESS daemon = start_shell_daemon();
    // Does nothing but exist: the entry set below is bound to its lifetime.
    ose::PROCESS shell = spawn("shell", 16, [] { ose::delay(1000000); });
    auto user_of = [&](const char* terminal) {
      ose::SIGNAL* reply = ask(daemon, SHELLD_GET_USER, kShelldUserBytes, SHELLD_GET_USER_REPLY, [&](ose::SIGNAL* s) {
        ose::put_text(s, kShelldTerminal, kShelldTerminalBytes, terminal);
      });
      std::string user = reinterpret_cast<const char*>(reply) + kShelldUser;
      ose::free_buf(&reply);
      return user;
    };
    ose::SIGNAL* set = ose::alloc(kShelldUserBytes, SHELLD_SET_USER);
    std::memset(reinterpret_cast<uint8_t*>(set) + 4, 0, kShelldUserBytes - 4);
    ose::put32(set, kShelldShell, shell);
    ose::put_text(set, kShelldTerminal, kShelldTerminalBytes, "/tty");
    ose::put_text(set, kShelldUser, kShelldUserNameBytes, "maint");
    // No answer is awaited; the query that follows is sent after it to the same daemon.
    ose::send(&set, daemon);
    EXPECT_EQ(user_of("/tty"), "maint");
    // A terminal without a known user still gets an answer, with an empty name.
    EXPECT_EQ(user_of("/telnet/1"), "");
    ose::kill_proc(shell);
    ose::delay(1);
    EXPECT_EQ(user_of("/tty"), "");
  });
}

}  // namespace
}  // namespace appmgr::test
