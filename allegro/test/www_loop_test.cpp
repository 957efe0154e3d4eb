// The web server process's state loop: its table, the way down and up, the
// changes of ports, access mode and time-out, and what ends the module.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

#include "allegro/as_task.h"
#include "allegro/request_pool.h"
#include "loadmod/heap/heap.h"
#include "allegro/stcp.h"
#include "allegro/www_events.h"
#include "kit/httpd/httpd.h"
#include "kslsock_standin.h"
#include "www_fixture.h"

namespace allegro::test {
namespace {

// Drives the web server process through its state loop and checks what a client, the event log or
// the control block shows afterwards. Most tests start the module with with_www on a saved
// configuration, then use in_www to write new values, the matching changed flags and a loopEvent
// into the control block. The effects come later, so the tests poll with eventually for a
// listener, an event or a cleared flag before they go on. Captured standard error is either
// searched for the server's messages or dropped. The table test starts no module and steps fresh
// blocks directly.
constexpr uint32_t kStartupEvent = 0x2c0000, kShutdownEvent = 0x2c0001, kMemoryEvent = 0x2c0004;

class WebServerLoop : public WwwTest {};

TEST_F(WebServerLoop, TheTableHoldsAnActionForEveryPairAndTheRestAreAssertions) {
  // Rows: states 0-5; columns: events 0-5.
  const int expected[kLoopStates][kLoopEvents] = {
      {kPoll, kInvalid, kAdminDown, kInvalid, kInvalid, kInvalid},
      {kInvalid, kServe, kAdminDown, kInvalid, kInvalid, kConfigure},
      {kInvalid, kAdminDown, kAdminDown, kRestart, kInvalid, kAdminDown},
      {kPoll, kInvalid, kInvalid, kRestart, kInvalid, kInvalid},
      {kInvalid, kInvalid, kAdminDown, kInvalid, kPoll, kInvalid},
      {kInvalid, kInvalid, kInvalid, kInvalid, kPoll, kInvalid},
  };
  // The whole check runs as one kernel-side call, and the 0 expected at the end is that call's own
  // result. The expectations inside report their failures themselves.
  ASSERT_EQ(ose::test::in_kernel([&] {
              for (uint32_t state = 0; state < kLoopStates; ++state)
                for (uint32_t event = 0; event < kLoopEvents; ++event) {
                  EXPECT_EQ(stt[state][event], expected[state][event]) << state << "," << event;
                  // Valid pairs are compared by table value alone. Stepping them here would run
                  // real actions, such as a poll or a restart, on a block with no server behind
                  // it.
                  if (expected[state][event] != kInvalid) continue;
                  // An invalid pair asserts with the file and line, and its
                  // step ends the process that runs it.
                  testing::internal::CaptureStderr();
                  // The step gets a fresh block each time, so one pair cannot leave state behind
                  // for the next. The false expected below means that AsTaskStep did not come back
                  // to its caller.
                  const bool returned = ose::test::returns([&] {
                    ServerControlBlock block;
                    block.loopState = state;
                    block.loopEvent = event;
                    httpd::RpData* kit = nullptr;
                    AsTaskStep(&kit, &block);
                  });
                  const std::string said = testing::internal::GetCapturedStderr();
                  EXPECT_FALSE(returned) << state << "," << event;
                  // Both parts of the message are checked: the source file that asserts and the
                  // text of the assertion. An unrelated crash of the step would end the process
                  // too, but would not print them.
                  EXPECT_NE(said.find("as_task.cpp:"), std::string::npos) << said;
                  EXPECT_NE(said.find("assertion failed: the state loop's action"), std::string::npos) << said;
                }
              // Out of the table's range, too.
              testing::internal::CaptureStderr();
              EXPECT_FALSE(ose::test::returns([] {
                ServerControlBlock block;
                // States run from 0 to 5, so 6 is the first value past the table's last row. The
                // step must stop here as well instead of reading beyond the table.
                block.loopState = 6;
                httpd::RpData* kit = nullptr;
                AsTaskStep(&kit, &block);
              }));
              testing::internal::GetCapturedStderr();
            }),
            0);
}

TEST_F(WebServerLoop, HeapPagesAndTheMemoryEvent) {
  // The four results fit 8192 bytes rounded up to whole pages: 8192 / 4096 is 2, a 16384-byte page
  // still counts as 1, and 8192 / 3000 is 2.73, so 3.
  EXPECT_EQ(AsHeapExtensionPages(4096), 2u);
  EXPECT_EQ(AsHeapExtensionPages(8192), 1u);
  EXPECT_EQ(AsHeapExtensionPages(16384), 1u);
  EXPECT_EQ(AsHeapExtensionPages(3000), 3u);
  SavedConfig saved;
  saved.adminState = kAdminDisabled;
  with_www(saved, [&] {
    // get_env hands over a buffer that the caller must release, hence the free_buf once the text
    // is compared.
    char* pages = ose::get_env(www_, "OSE_HEAP_EXT_PAGES");
    ASSERT_NE(pages, nullptr);
    EXPECT_STREQ(pages, "2");  // the platform's pages are 4096 bytes
    ose::free_buf(&pages);
    in_www([](ServerControlBlock&) {
      // Two reports go in with different codes, and both calls return 0. Only one kMemoryEvent may
      // come out of the pair, which the count below checks.
      EXPECT_EQ(portico_err_hand(false, 0x820105, 0), 0u);
      EXPECT_EQ(portico_err_hand(false, 0x820106, 0), 0u);
    });
    EXPECT_EQ(event_texts(kMemoryEvent).size(), 1u);
  });
}

TEST_F(WebServerLoop, DisabledItGoesDownAndEnabledItStartsAndListensOnceTheSocketLayerIsUp) {
  SavedConfig saved;
  saved.adminState = kAdminDisabled;
  // No socket layer yet: the server may start, but it cannot listen.
  with_www(
      saved,
      [&] {
        // A disabled server still starts before it goes down, so two events are due, in this
        // order. Waiting for the count first keeps the indexing below within the list.
        ASSERT_TRUE(eventually([&] { return events().size() >= 2; }));
        EXPECT_EQ(events()[0], kStartupEvent);
        EXPECT_EQ(events()[1], kShutdownEvent);
        ServerControlBlock b = block();
        EXPECT_EQ(b.loopState, uint32_t(kDown));
        EXPECT_EQ(b.operState, kOperDown);
        EXPECT_EQ(b.certState, kCertNotApplicable);
        // Enabled as the table code does it while down.
        in_www([](ServerControlBlock& b) {
          // Both fields are needed: adminState is the configured wish, and loopEvent is what moves
          // the loop out of kDown.
          b.adminState = kAdminEnabled;
          b.loopEvent = kGoUp;
        });
        ASSERT_TRUE(eventually([&] { return events().size() >= 3; }));
        EXPECT_EQ(events()[2], kStartupEvent);
        b = block();
        // The startup event comes when the loop leaves kDown, not when the port opens. Until the
        // socket layer runs, operState therefore stays down and nothing listens.
        EXPECT_NE(b.loopState, uint32_t(kDown));
        EXPECT_EQ(b.operState, kOperDown);
        EXPECT_FALSE(listening(saved_.httpPort));
        // The capture has to begin before the socket layer starts, because the server may print
        // its line as soon as it can listen.
        testing::internal::CaptureStderr();
        kosInetApi::test::start_kslsock();
        ASSERT_TRUE(eventually([&] { return listening(saved_.httpPort); }));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("[www] serves http on 127.0.0.1:" + std::to_string(saved_.httpPort) + "\n"),
                  std::string::npos)
            << said;
        EXPECT_EQ(block().operState, kOperUp);
        // An answered request proves more than an open port: the server accepts, parses and
        // replies.
        const std::string got = http("/cgi/echo?a -u op:pw");
        EXPECT_NE(got.find("HTTP/1.1 200 OK"), std::string::npos) << got;
        // Disabled again: down, the listener closed.
        in_www([](ServerControlBlock& b) {
          b.adminState = kAdminDisabled;
          b.loopEvent = kGoDown;
        });
        ASSERT_TRUE(eventually([&] { return !listening(saved_.httpPort); }));
        // Read without a further wait, so the shutdown event must already be in the log when the
        // listener is seen closed.
        EXPECT_EQ(events().back(), kShutdownEvent);
      },
      false);
}

TEST_F(WebServerLoop, AFailingStartIsTriedAgainEveryStepUntilItSucceeds) {
  SavedConfig saved;
  saved.adminState = kAdminDisabled;
  with_www(saved, [&] {
    // The count is taken before the server is enabled, so that the events of the start can be told
    // from those of the earlier way down.
    const size_t before = events().size();
    // The module heap refuses its next allocations: each start fails at the
    // TCP layer's tables, and is tried again at the next step.
    testing::internal::CaptureStderr();
    in_www([](ServerControlBlock& b) {
      // The failure is armed inside the same call that enables the server, so no start can slip
      // through before the heap begins to refuse.
      loadmod::heap_inject_exhaustion(3000);
      b.adminState = kAdminEnabled;
      b.loopEvent = kGoUp;
    });
    ose::delay(300);
    const ServerControlBlock b = block();
    // After a failed start the loop stays in kRestarting and keeps kGoUp as its event. That pair
    // selects the start action again, so each step makes another attempt without outside help.
    EXPECT_EQ(b.loopState, uint32_t(kRestarting));
    EXPECT_EQ(b.loopEvent, uint32_t(kGoUp));
    EXPECT_FALSE(listening(saved_.httpPort));
    // The limit is longer than usual, since the refused allocations must be used up by repeated
    // starts before one can succeed.
    ASSERT_TRUE(eventually([&] { return listening(saved_.httpPort); }, 30));
    testing::internal::GetCapturedStderr();
    // Exactly one event more, however many attempts failed: a start is logged when it succeeds,
    // not when it is tried.
    ASSERT_EQ(events().size(), before + 1);
    EXPECT_EQ(events().back(), kStartupEvent);
    EXPECT_NE(http("/cgi/echo?a -u op:pw").find("200 OK"), std::string::npos);
  });
}

// Between its rounds a running server waits for a signal (a client's
// SIGIO, an answer), not out a fixed delay: also after a configure step,
// which shifts its alternation of polls and serves by one.
TEST_F(WebServerLoop, BetweenRoundsItWaitsForASignalAlsoAfterAConfigureStep) {
  with_www(SavedConfig{}, [&] {
    ASSERT_TRUE(eventually([&] { return listening(saved_.httpPort); }));
    // Takes 100 samples of the process's status, 3 ms apart, and counts the two ways of waiting. A
    // sample in another status, or one where no process block is found, adds to neither count.
    const auto waits = [&] {
      int received = 0, delayed = 0;
      for (int sample = 0; sample < 100; ++sample) {
        const std::optional<ose::Pcb> pcb = ose::get_pcb(www_);
        if (pcb && pcb->status == ose::ProcStatus::receive) ++received;
        if (pcb && pcb->status == ose::ProcStatus::delay) ++delayed;
        ose::delay(3);
      }
      return std::pair{received, delayed};
    };
    // Round 0 samples the server as it started, round 1 after one configure step has shifted the
    // alternation. The event is posted after the sampling, so the number in the message is that of
    // the steps already made.
    for (int configures = 0; configures < 2; ++configures) {
      const auto [received, delayed] = waits();
      EXPECT_GT(received, 0) << "after " << configures << " configure steps";
      // One sample in the delay status is enough to fail, as it would show a fixed pause between
      // the rounds.
      EXPECT_EQ(delayed, 0) << "after " << configures << " configure steps";
      in_www([](ServerControlBlock& b) { b.loopEvent = kReconfigure; });
    }
  });
}

TEST_F(WebServerLoop, APortChangeMovesTheListenerAndAbortsTheOldPortsConnections) {
  with_www(SavedConfig{}, [&] {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(eventually([&] { return listening(saved_.httpPort); }));
    // A keep-alive client on the old port.
    const int client = ose::blocking([&] {
      const int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(saved_.httpPort);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      const std::string get = "GET /cgi/echo?x HTTP/1.1\r\n\r\n";
      ::send(s, get.data(), get.size(), 0);
      // Reading the first answer makes sure that the server holds this connection before the port
      // moves. Without it the change could come before the server has accepted the client.
      char buffer[4096];
      ::recv(s, buffer, sizeof buffer, 0);
      return s;
    });
    // The old port is copied because saved_.httpPort is overwritten later, and the check that it
    // is closed needs the original value.
    const uint16_t old_port = saved_.httpPort, new_port = test_port();
    in_www([new_port](ServerControlBlock& b) {
      // The same three writes the table code makes for a port change: the new value, its flag and
      // kReconfigure.
      b.httpPort = new_port;
      b.httpPortChanged = 1;
      b.loopEvent = kReconfigure;
    });
    ASSERT_TRUE(eventually([&] { return listening(new_port); }));
    EXPECT_FALSE(listening(old_port));
    // A second request on it: a connection left open would answer it.
    const ssize_t got = ose::blocking([client] {
      // The 20 s limit keeps the test from hanging on a silent connection.
      const timeval wait{20, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      // MSG_NOSIGNAL matters because the server has probably dropped the connection by now; a
      // plain send could raise SIGPIPE and end the test program.
      const std::string again = "GET /cgi/echo?y HTTP/1.1\r\n\r\n";
      ::send(client, again.data(), again.size(), MSG_NOSIGNAL);
      char byte;
      return ::recv(client, &byte, 1, 0);
    });
    // recv gives 0 for a closed connection and -1 for a reset or a time-out. Only a byte of a
    // second answer gives 1 and fails the check.
    EXPECT_LE(got, 0) << "the old port's connection stays";
    ::close(client);
    saved_.httpPort = new_port;
    EXPECT_NE(http("/cgi/echo?a -u op:pw").find("200 OK"), std::string::npos);

    // With HTTPS only, a port change of HTTP opens nothing.
    const uint16_t third = test_port();
    // Mode and HTTP port change in a single configure step, so the new mode must already count
    // when the step decides whether to open the port.
    in_www([third](ServerControlBlock& b) {
      b.accessMode = kModeHttps;
      b.modeChanged = 1;
      b.httpPort = third;
      b.httpPortChanged = 1;
      b.loopEvent = kReconfigure;
    });
    // No new HTTP listener is due, so there is none to wait for. The flag going back to 0 shows
    // that the loop has handled the change, and the listener checks are meaningful only after
    // that.
    ASSERT_TRUE(eventually([&] { return block().modeChanged == 0; }));
    EXPECT_FALSE(listening(third));
    EXPECT_FALSE(listening(new_port));
    EXPECT_TRUE(listening(saved_.httpsPort));
    testing::internal::GetCapturedStderr();
  });
}

// A keep-alive client (over TLS when `tls`) on `port` of 127.0.0.1: it takes
// its first answer, creates the file "<files>ready", waits for the file
// "<files>go" and prints whether the same connection still answers ("True"
// or "False").
kosInetApi::test::Program keep_alive_client(bool tls, uint16_t port, const std::string& files) {
  // The Python text stands between double quotes, so its own strings use single ones, and the
  // doubled backslashes let Python, not C++, turn them into line ends. After 20 s without an
  // answer the socket raises an exception, which alive reports as False. The wait for the go file
  // gives up after 60 s and then probes the connection anyway.
  return kosInetApi::test::Program(
      "python3 -c \"import os,socket,ssl,time\n"
      "s=socket.create_connection(('127.0.0.1'," +
      std::to_string(port) +
      "))\n"
      "if " +
      (tls ? "True" : "False") +
      ":\n"
      "  c=ssl.create_default_context();c.check_hostname=False;c.verify_mode=ssl.CERT_NONE\n"
      "  s=c.wrap_socket(s)\n"
      "s.settimeout(20)\n"
      "s.sendall(b'GET /cgi/echo?k HTTP/1.1\\r\\n\\r\\n'); s.recv(4096)\n"
      "open('" +
      files +
      "ready','w').close()\n"
      "end=time.time()+60\n"
      "while not os.path.exists('" +
      files +
      "go') and time.time()<end: time.sleep(0.02)\n"
      "def alive(s):\n"
      "  try:\n"
      "    s.sendall(b'GET /cgi/echo?k HTTP/1.1\\r\\n\\r\\n'); return len(s.recv(4096))>0\n"
      "  except Exception: return False\n"
      "print(alive(s))\n\"");
}

// Names for a keep_alive_client's files, unique to this run.
std::string client_files(const std::string& name) {
  // The result is a prefix, to which the callers add ready or go. For process 71 and the name
  // both_tls it ends in www_71_both_tls_, so parallel runs do not see each other's files.
  return testing::TempDir() + "www_" + std::to_string(::getpid()) + "_" + name + "_";
}
// Tests for existence alone. The client creates the file after its first answer, so true means
// that its connection is established at the server.
bool client_ready(const std::string& files) { return ::access((files + "ready").c_str(), F_OK) == 0; }
// Lets the client go on.
void let_client_go(const std::string& files) { ::close(::creat((files + "go").c_str(), 0600)); }
// The results of unlink are ignored, so a file that was not created does no harm here.
void remove_client_files(const std::string& files) {
  ::unlink((files + "ready").c_str());
  ::unlink((files + "go").c_str());
}

// With HTTPS only, an HTTP port change opens no listener, yet the
// connections of the old HTTP port are aborted all the same (here HTTPS ones:
// the old HTTP port is the HTTPS port), and no others.
TEST_F(WebServerLoop, WithHttpsOnlyAnHttpPortChangeOpensNothingAndStillAbortsTheOldPortsConnections) {
  SavedConfig saved;
  saved.accessMode = kModeHttps;
  with_www(saved, [&] {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(eventually([&] { return listening(saved_.httpsPort); }));
    EXPECT_FALSE(listening(saved_.httpPort));
    // The TLS clients below need a server key for their handshake, so it has to be installed
    // before the first of them connects.
    give_key();
    // Returns once the server has cleared httpPortChanged, so a caller may check the outcome at
    // once. A failed ASSERT leaves only this lambda, and the test itself goes on.
    const auto move_http_port = [&](uint16_t port) {
      in_www([port](ServerControlBlock& b) {
        b.httpPort = port;
        b.httpPortChanged = 1;
        b.loopEvent = kReconfigure;
      });
      ASSERT_TRUE(eventually([&] { return block().httpPortChanged == 0; }));
    };

    // The old HTTP port is not the HTTPS port: the TLS client stays.
    const std::string first = client_files("mode2_first"), second = client_files("mode2_second");
    {
      // The inner block limits the client's life: its program object is gone before the next port
      // move.
      kosInetApi::test::Program client = keep_alive_client(true, saved_.httpsPort, first);
      ASSERT_TRUE(eventually([&] { return client_ready(first); }, 30));
      const uint16_t elsewhere = test_port();
      move_http_port(elsewhere);
      EXPECT_FALSE(listening(elsewhere));
      // The client is released only after the move is complete. Released earlier, it could get its
      // second answer before the server has dealt with the old port.
      let_client_go(first);
      EXPECT_EQ(client.output(), "True\n");
    }

    // The HTTP port moved onto the HTTPS port (its listener stays HTTPS's),
    // then away: the TLS client on the old HTTP port is aborted.
    move_http_port(saved_.httpsPort);
    {
      // This client must connect while the HTTP and HTTPS ports are equal, since the abort goes by
      // the port being left, not by the protocol.
      kosInetApi::test::Program client = keep_alive_client(true, saved_.httpsPort, second);
      ASSERT_TRUE(eventually([&] { return client_ready(second); }, 30));
      const uint16_t away = test_port();
      move_http_port(away);
      EXPECT_FALSE(listening(away));
      let_client_go(second);
      EXPECT_EQ(client.output(), "False\n");
    }
    // The listener outlives the abort: connections on the port are dropped, but HTTPS goes on
    // being served there.
    EXPECT_TRUE(listening(saved_.httpsPort));
    remove_client_files(first);
    remove_client_files(second);
    testing::internal::GetCapturedStderr();
  });
}

TEST_F(WebServerLoop, FromBothToHttpClosesHttpsAndAbortsOnlyTlsConnections) {
  SavedConfig saved;
  saved.accessMode = kModeBoth;
  with_www(saved, [&] {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(eventually([&] { return listening(saved_.httpPort) && listening(saved_.httpsPort); }));
    give_key();
    // One keep-alive client of each kind, each with its first answer.
    const std::string plain_files = client_files("both_plain"), tls_files = client_files("both_tls");
    {
      kosInetApi::test::Program plain = keep_alive_client(false, saved_.httpPort, plain_files);
      kosInetApi::test::Program tls = keep_alive_client(true, saved_.httpsPort, tls_files);
      // Both clients must have their first answer before the mode changes, otherwise a False could
      // come from a connection that was never made.
      ASSERT_TRUE(eventually([&] { return client_ready(plain_files) && client_ready(tls_files); }, 30));
      in_www([](ServerControlBlock& b) {
        b.accessMode = kModeHttp;
        b.modeChanged = 1;
        b.loopEvent = kReconfigure;
      });
      ASSERT_TRUE(eventually([&] { return block().modeChanged == 0; }));
      // Both go files are written after the flag has cleared, so each client probes a server that
      // already runs in the new mode.
      let_client_go(plain_files);
      let_client_go(tls_files);
      EXPECT_EQ(plain.output(), "True\n");
      EXPECT_EQ(tls.output(), "False\n");
    }
    EXPECT_FALSE(listening(saved_.httpsPort));
    EXPECT_TRUE(listening(saved_.httpPort));
    remove_client_files(plain_files);
    remove_client_files(tls_files);
    testing::internal::GetCapturedStderr();
  });
}

TEST_F(WebServerLoop, ATimeOutChangeReachesTheKitAndEverySession) {
  SavedConfig saved;
  saved.sessionTimeout = 10;
  with_www(saved, [&] {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(eventually([&] { return listening(saved_.httpPort); }));
    testing::internal::GetCapturedStderr();
    // The request logs a user in, which creates the session whose time-out is read below.
    const std::string got = http("/cgi/echo?a -u op:pw");
    EXPECT_NE(got.find("200 OK"), std::string::npos) << got;
    // Walks the kit's user slots and takes the time-out of a slot that has a name; with several,
    // the last one counts. Without a session the result stays 0, which matches neither expected
    // value.
    const auto session_timeout = [&] {
      uint32_t seconds = 0;
      in_www([&seconds](ServerControlBlock&) {
        httpd::RpUserAttributes user;
        for (unsigned i = 0; i < httpd::kRpUsers; ++i)
          if (httpd::RpGetUserAttributes(AsKitInstance(), i, &user) == 0 && user.name[0]) seconds = user.timeout;
      });
      return seconds;
    };
    // The configuration counts minutes and the kit seconds: 10 * 60 is 600, and after the change 2
    // * 60 is 120.
    EXPECT_EQ(session_timeout(), 600u);
    in_www([](ServerControlBlock& b) {
      b.sessionTimeout = 2;
      b.timeoutChanged = 1;
      b.loopEvent = kReconfigure;
    });
    // The session was opened under the old value, so reading 120 here shows that existing sessions
    // are changed too, not just later ones.
    ASSERT_TRUE(eventually([&] { return session_timeout() == 120u; }));
  });
}

TEST_F(WebServerLoop, AFailedOpenAfterAModeChangeOrTheSocketServicesDeathEndsTheModule) {
  with_www(SavedConfig{}, [&] {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(eventually([&] { return listening(saved_.httpPort); }));
    // An address the host does not have: HTTPS cannot listen.
    in_www([](ServerControlBlock& b) {
      // The address is set in the same call as the mode change, so the HTTPS listener opened by
      // that step already uses it. The HTTP listener was opened before and is not what fails.
      StcpSetListenAddress(0xC0000201);
      b.accessMode = kModeHttps;
      b.modeChanged = 1;
      b.loopEvent = kReconfigure;
    });
    ASSERT_TRUE(eventually([&] { return module_ended(); }));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("[www] a listener of the new access mode cannot be opened: the module ends"), std::string::npos)
        << said;
  });
  // The first module has ended, so the second cause gets a new one with its own start.
  with_www(SavedConfig{}, [&] {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(eventually([&] { return listening(saved_.httpPort); }));
    // The service is killed only once the server listens, so the message must come from a running
    // server and not from one still waiting for the socket layer.
    ose::kill_proc(kslsock_);
    ASSERT_TRUE(eventually([&] { return module_ended(); }));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("[www] the socket service is gone: the module ends"), std::string::npos) << said;
  });
}

TEST_F(WebServerLoop, APortHeldByAnotherProgramIsTriedAgainAndSaidSo) {
  SavedConfig saved;
  // The port is chosen here so that the test can occupy it before the server starts.
  saved.httpPort = test_port();
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(saved.httpPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  testing::internal::CaptureStderr();  // www's first try comes before its loop runs
  with_www(saved, [&] {
    // The holder keeps the port during this pause, so the server's first attempts meet an address
    // in use.
    ose::delay(300);
    ::close(holder);
    // The holder is closed by now, so a listener on the port is the server's own. The limit of 5
    // leaves room for several tries at one-second intervals.
    ASSERT_TRUE(eventually([&] { return listening(saved_.httpPort) && !module_ended(); }, 5));
    // The port can be seen open slightly before the server has printed its line; the pause lets
    // the text arrive before the capture ends.
    ose::delay(100);
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string where = "127.0.0.1:" + std::to_string(saved_.httpPort);
    EXPECT_NE(said.find("[www] cannot serve http on " + where + ": address already in use; trying again in 1 s\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("[www] serves http on " + where + "\n"), std::string::npos) << said;
    EXPECT_NE(http("/cgi/echo?a -u op:pw").find("200 OK"), std::string::npos);
  });
}

}  // namespace
}  // namespace allegro::test
