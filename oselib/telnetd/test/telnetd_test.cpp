// The telnet server over the socket-service stand-in and the terminal
// server, with a stand-in login on each connection's terminal; the clients
// are Debian's telnet under pexpect and raw sockets (telnet_clients.py).

#include "oselib/telnetd/telnetd.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "appmgr/terminal_server.h"
#include "ksl_fixture.h"
#include "kslsock_standin.h"
#include "loadmod/event.h"
#include "runtime_fixture.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "utils/login.h"

namespace telnetd {
namespace {

using kosInetApi::test::Program;

std::string line_of(const std::string& typed) { return typed.substr(0, typed.find('\n')); }

// The login's stand-in: asks for a name, greets it with the peer and the
// terminal, then answers each line with its length; "spew" writes 1 MB,
// "quit" ends it.
void standin_login() {
  ose::SIGNAL* go = ose::receive(ose::test::Sel{utils::kLoginStart});
  ose::free_buf(&go);
  const auto say = [](const std::string& text) { ose::write(1, text.data(), text.size()); };
  const auto variable = [](const char* name) {
    char* text = ose::get_env(ose::current_process(), name);
    std::string value = text ? text : "";
    if (text) ose::free_buf(&text);
    return value;
  };
  ose::FdInfo terminal;
  ose::efs_examine_fd(0, &terminal);
  say("user: ");
  std::string typed;
  bool named = false;
  char buffer[4096];
  for (ssize_t n; (n = ose::read(0, buffer, sizeof buffer)) > 0;) {
    typed.append(buffer, size_t(n));
    for (size_t end; (end = typed.find('\n')) != std::string::npos; typed.erase(0, end + 1)) {
      const std::string line = line_of(typed);
      if (!named) {
        named = true;
        say("hello " + line + " from " + variable("SHELLS_KOSLOGIN_ENV_IPADDRESS") + ":" +
            variable("SHELLS_KOSLOGIN_ENV_PORTNUMBER") + " on " + terminal.device + "\n");
      } else if (line == "quit") {
        ose::kill_proc(ose::current_process());
      } else if (line == "spew") {
        const std::string block(4096, 's');
        for (int i = 0; i < 256 && ose::write(1, block.data(), block.size()) > 0; ++i) {
        }
      } else {
        say("got " + std::to_string(line.size()) + " " + line + "\n");
      }
    }
  }
}

class TelnetServer : public kosInetApi::test::SocketTest {
 protected:
  // Runs `body` with the terminal server and "telnetd" (serving `sessions`
  // at once) up, on a port of its own.
  void with_server(uint32_t sessions, const std::function<void()>& body) {
    run([&] {
      appmgr::start_terminal_server();
      const int probe = kosInetApi::test::bound_socket(SOCK_STREAM, &port_);
      ::close(probe);
      TelnetdConfig config;
      config.port = port_;
      config.sessions = sessions;
      config.login = standin_login;
      ASSERT_NE(start_telnetd(config), 0u);
      body();
    });
  }

  std::string client(const std::string& mode, const std::string& more = "") {
    Program p("python3 " TELNET_CLIENTS " " + mode + " " + std::to_string(port_) + " " + more + " 2>&1");
    return p.output();
  }

  // Waits until no login process serves a terminal (10 s at most).
  static bool logins_gone(uint32_t count) {
    for (int tries = 0; tries < 1000; ++tries) {
      bool any = false;
      for (uint32_t n = 0; n < count; ++n) {
        ose::PROCESS pid;
        any = any || ose::hunt(("login/telnet/" + std::to_string(n)).c_str(), 0, &pid, nullptr);
      }
      if (!any) return true;
      ose::delay(10);
    }
    return false;
  }

  uint16_t port_ = 0;
};

TEST_F(TelnetServer, DebianTelnetLogsInAndOut) {
  with_server(4, [&] {
    EXPECT_EQ(client("debian"), "OK\n");
    EXPECT_TRUE(logins_gone(1));
  });
}

TEST_F(TelnetServer, BadInputLeavesTheServerServing) {
  with_server(4, [&] {
    EXPECT_EQ(client("flood"), "OK\n");
    EXPECT_EQ(client("drop"), "OK\n");
    EXPECT_TRUE(logins_gone(4));
    EXPECT_EQ(client("stall"), "OK\n");
    EXPECT_TRUE(logins_gone(4));
    EXPECT_EQ(client("debian"), "OK\n");  // the first terminal's number is free again
  });
}

// The refusals go to the box log (standard error) and the event log, at
// most a line a second, each with the count since the one before.
TEST_F(TelnetServer, ConnectionsBeyondTheLimitAreRefusedWithALine) {
  with_server(3, [&] {
    loadmod::test::be_the_event_manager();
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client("hold", "8"), "prompts 3 refusals 5\n");
    std::vector<uint32_t> events;
    const auto counted = [&] {
      uint32_t n = 0;
      for (uint32_t count : events) n += count;
      return n;
    };
    for (int waits = 0; waits < 500 && counted() < 5; ++waits) {
      if (ose::SIGNAL* sig = ose::receive_w_tmo(10, ose::test::Sel{loadmod::EVT_SIGNAL})) {
        if (ose::get32(sig, loadmod::EVT_OFF_ID) == 0x4F0000)
          events.push_back(ose::get32(sig, loadmod::EVT_HEADER_BYTES));
        ose::free_buf(&sig);
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(counted(), 5u) << log;
    EXPECT_GE(events.size(), 2u) << "the first at once, the rest once its second was over";
    EXPECT_LE(double(events.size()), 1 + seconds) << "at most one a second";
    std::istringstream lines(log);
    uint32_t logged = 0;
    size_t told = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("[telnetd] refused ", 0) != 0) continue;
      EXPECT_NE(line.find(" (too many telnet sessions), the last from 127.0.0.1:"), std::string::npos) << line;
      logged += uint32_t(std::stoul(line.substr(18)));
      ++told;
    }
    EXPECT_EQ(logged, 5u) << log;
    EXPECT_EQ(told, events.size()) << log;
    EXPECT_TRUE(logins_gone(3));
    EXPECT_EQ(client("hold", "3"), "prompts 3 refusals 0\n");
  });
}

// The socket service refuses to hand a connection to its session when it
// has no room for the session: the connection gets the refusal line, and the
// next ones are served.
TEST_F(TelnetServer, AConnectionTheSocketServiceCannotHandOverIsRefusedWithALine) {
  with_server(8, [&] {
    kosInetApi::test::kslsock_refuse_handovers(2);
    EXPECT_EQ(client("hold", "4"), "prompts 2 refusals 2\n");
    EXPECT_TRUE(logins_gone(8));
    EXPECT_EQ(client("hold", "3"), "prompts 3 refusals 0\n");
  });
}

}  // namespace
}  // namespace telnetd
