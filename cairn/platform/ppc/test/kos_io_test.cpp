// The terminal stream against a fake terminal server that the test drives.

#include "cairn/platform/ppc/kos_io.h"

#include <cstring>
#include <string>
#include <vector>

#include "cairn/platform/ppc/fake_cli_event.h"
#include "ose/files.h"
#include "ose/test_kernel.h"

namespace cairn {
namespace {

using namespace ose::test;
namespace term_msg = ose::term;

// A terminal server that answers opens, information, configuration and
// writes at once, and keeps read requests for the test to answer.
struct FakeServer {
  uint32_t mode = ose::EFS_TERM_ECHO | ose::EFS_TERM_LINE;
  std::vector<uint32_t> modes;  // every mode word configured
  int reads = 0;                // read requests
  std::vector<uint32_t> read_words;
  ose::PROCESS reader = 0;  // who waits for a read answer
  std::string written;
  int writes = 0;
  ose::PROCESS pid = 0;

  void start() {
    pid = spawn("fake_confm", 10, [this] { serve(); });
    ose::register_device("/tty", ose::served_terminal("fake_confm", "/tty"));
  }

  void serve() {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      ose::PROCESS from = ose::sender(&sig);
      ose::SIGSELECT number = ose::get32(sig, 0);
      if (number == term_msg::kRead) {
        ++reads;
        for (int off = 4; off < 20; off += 4) read_words.push_back(ose::get32(sig, off));
        reader = from;
      } else if (number == term_msg::kOpen) {
        reply(from, term_msg::kOpenReply, 16);
      } else if (number == term_msg::kInfo) {
        ose::SIGNAL* r = reply_signal(term_msg::kInfoReply, 52);
        ose::put32(r, 48, mode);
        ose::send(&r, from);
      } else if (number == term_msg::kConfigure) {
        mode = ose::get32(sig, 12);
        modes.push_back(mode);
        reply(from, term_msg::kConfigureReply, 16);
      } else if (number == term_msg::kWrite) {
        written.append(reinterpret_cast<const char*>(sig) + 12, ose::get32(sig, 8));
        ++writes;
        reply(from, term_msg::kWriteReply, 16);
      }
      ose::free_buf(&sig);
    }
  }

  static ose::SIGNAL* reply_signal(ose::SIGSELECT number, ose::OSBUFSIZE size) {
    ose::SIGNAL* r = ose::alloc(size, number);
    std::memset(reinterpret_cast<uint8_t*>(r) + 4, 0, size - 4);
    ose::put32(r, 4, 7);
    return r;
  }
  static void reply(ose::PROCESS to, ose::SIGSELECT number, ose::OSBUFSIZE size) {
    ose::SIGNAL* r = reply_signal(number, size);
    ose::send(&r, to);
  }

  // Answers the waiting read with `bytes`, its count said to be `count`,
  // with the status `status`.
  void answer(const std::string& bytes, ose::SIGSELECT number = term_msg::kReadReply, uint32_t count = ~0u,
              uint32_t status = 0) {
    ose::SIGNAL* r = reply_signal(number, 16 + uint32_t(bytes.size()));
    ose::put32(r, 8, status);
    ose::put32(r, 12, count == ~0u ? uint32_t(bytes.size()) : count);
    std::memcpy(reinterpret_cast<uint8_t*>(r) + 16, bytes.data(), bytes.size());
    ose::send_w_s(&r, pid, reader);
  }
};

// The caller's descriptors 0, 1 and 2 on the fake's terminal.
void open_terminal() {
  ose::open("/tty", ose::EFS_O_RDONLY);
  ose::open("/tty", ose::EFS_O_WRONLY);
  ose::open("/tty", ose::EFS_O_WRONLY);
}

TEST(KosIo, InitSavesTheModeAndSetsCharacterModeUntilShutdown) {
  in_kernel([] {
    FakeServer server;
    server.start();
    open_terminal();
    kos_io io;
    ASSERT_TRUE(io.init());
    EXPECT_EQ(io.inputServer, server.pid);
    EXPECT_EQ(io.outputServer, server.pid);
    EXPECT_EQ(io.inputHandle, 7u);
    EXPECT_EQ(io.savedMode, ose::EFS_TERM_ECHO | ose::EFS_TERM_LINE);
    EXPECT_EQ(server.modes, (std::vector<uint32_t>{0}));
    io.closeStdin();
    io.reopenStdin();
    io.shutdown();
    EXPECT_EQ(server.modes, (std::vector<uint32_t>{0, 3, 0, 3}));
  });
}

TEST(KosIo, InitFailsWithoutADescriptorToExamine) {
  in_kernel([] {
    kos_io io;
    EXPECT_FALSE(io.init());
  });
}

TEST(KosIo, WaitsWithOneReadOutstanding) {
  in_kernel([] {
    cairn::testing::cli_events() = {};
    FakeServer server;
    server.start();
    open_terminal();
    kos_io io;
    ASSERT_TRUE(io.init());
    std::string input;
    EXPECT_EQ(io.waitForInput(0, input), 0);  // a poll: nothing yet
    EXPECT_EQ(io.waitForInput(0, input), 0);
    EXPECT_EQ(server.reads, 1);  // the request stays outstanding
    EXPECT_EQ(server.read_words, (std::vector<uint32_t>{7, uint32_t(-2), 1, 1}));
    ose::OSTICK t0 = ose::get_ticks();
    EXPECT_EQ(io.waitForInput(3, input), 0);
    EXPECT_EQ(ose::get_ticks() - t0, 3000u);
    EXPECT_EQ(cairn::testing::cli_events().receives, 3);  // events taken on every wait

    struct Case {
      ose::SIGSELECT number;
      std::string bytes;
      uint32_t count;
      int result;
      std::string input;
    };
    const Case cases[] = {
        {term_msg::kReadReply, "ab", ~0u, 0x75CF, "ab"},
        {term_msg::kReadReply, "", ~0u, 0, ""},  // nothing read: the next call asks again
        {term_msg::kInterrupt, "\x03", ~0u, 0x3100, "\x03"},
        {term_msg::kReadReply, "xyz", 4000, 0x75CF, "xyz"},  // only what the answer carries
    };
    int reads = server.reads;
    for (const Case& c : cases) {
      server.answer(c.bytes, c.number, c.count);
      input.clear();
      EXPECT_EQ(io.waitForInput(1, input), c.result) << c.bytes;
      EXPECT_EQ(input, c.input);
      EXPECT_FALSE(io.readPending);
      io.waitForInput(0, input);
      EXPECT_EQ(server.reads, ++reads);
    }
  });
}

// A command's answer goes to the terminal with the prompt after it, in one
// write when the session waits for the operator, not one per piece or line.
TEST(KosIo, AnAnswerAndItsPromptReachTheTerminalInOneWrite) {
  in_kernel([] {
    cairn::testing::cli_events() = {};
    FakeServer server;
    server.start();
    open_terminal();
    kos_io io;
    ASSERT_TRUE(io.init());
    for (const char* piece : {"row", " 1\r\n", "row 2\r\n", "\r\nveyco> "}) io.display(piece);
    std::string input;
    EXPECT_EQ(io.waitForInput(0, input), 0);  // a poll: the session goes on writing
    EXPECT_EQ(server.writes, 0);              // held until it waits for the operator
    EXPECT_EQ(io.waitForInput(1, input), 0);
    EXPECT_EQ(server.written, "row 1\r\nrow 2\r\n\r\nveyco> ");
    EXPECT_EQ(server.writes, 1);
    io.display("bye\r\n");
    io.shutdown();  // what is held goes before the terminal is given back
    EXPECT_EQ(server.written, "row 1\r\nrow 2\r\n\r\nveyco> bye\r\n");
  });
}

TEST(KosIo, OnlyTheTerminalServerTypesIntoTheSession) {
  in_kernel([] {
    FakeServer server;
    server.start();
    open_terminal();
    kos_io io;
    ASSERT_TRUE(io.init());
    std::string input;
    EXPECT_EQ(io.waitForInput(0, input), 0);  // the read request goes out
    ose::PROCESS session = ose::current_process();
    // Another process of the box sends answers and interrupts of its own
    // through the wait; they neither count as input nor end the wait early.
    ose::PROCESS intruder = spawn("intruder", 10, [session] {
      for (ose::SIGSELECT number : {term_msg::kReadReply, term_msg::kInterrupt, term_msg::kReadReply}) {
        ose::delay(300);
        ose::SIGNAL* forged = FakeServer::reply_signal(number, 16 + 6);
        ose::put32(forged, 12, 6);
        std::memcpy(reinterpret_cast<uint8_t*>(forged) + 16, "reboot", 6);
        ose::send(&forged, session);
      }
    });
    ose::OSTICK t0 = ose::get_ticks();
    EXPECT_EQ(io.waitForInput(2, input), 0);
    EXPECT_EQ(ose::get_ticks() - t0, 2000u) << "the wait keeps its deadline";
    EXPECT_EQ(input, "");
    EXPECT_TRUE(io.readPending) << "the server's answer is still to come";
    ose::kill_proc(intruder);
    server.answer("ls");
    EXPECT_EQ(io.waitForInput(1, input), 0x75CF);
    EXPECT_EQ(input, "ls");
    EXPECT_EQ(server.reads, 1);
  });
}

// The server refuses the read of a terminal that closed (EIO) or that it
// no longer knows (EBADF): no more input comes. An empty answer without a
// status is only nothing yet.
TEST(KosIo, ARefusedReadEndsTheInput) {
  const struct {
    uint32_t status;
    int result;
  } cases[] = {{0, 0}, {ose::BSD_EIO, -1}, {ose::BSD_EBADF, -1}};
  for (const auto& c : cases) {
    in_kernel([&] {
      FakeServer server;
      server.start();
      open_terminal();
      kos_io io;
      ASSERT_TRUE(io.init());
      std::string input;
      EXPECT_EQ(io.waitForInput(0, input), 0);
      server.answer("", term_msg::kReadReply, ~0u, c.status);
      EXPECT_EQ(io.waitForInput(1, input), c.result) << c.status;
      EXPECT_EQ(input, "");
    });
  }
}

TEST(KosIo, AfterTheParentDiedNoMoreInputComes) {
  in_kernel([] {
    cairn::testing::cli_events() = {};
    FakeServer server;
    server.start();
    open_terminal();
    ose::PROCESS parent = spawn("parent", 16, [] { ose::delay(1000000); });
    char id[16];
    std::snprintf(id, sizeof id, "0x%x", parent);
    ose::set_env(ose::current_process(), "PARENT", id);
    kos_io io;
    ASSERT_TRUE(io.init());
    std::string input;
    EXPECT_EQ(io.waitForInput(0, input), 0);
    ose::kill_proc(parent);
    EXPECT_EQ(io.waitForInput(1, input), -1);
    EXPECT_TRUE(io.parentGone);
    EXPECT_EQ(io.waitForInput(1, input), -1);
    EXPECT_EQ(io.waitForInput(1, input), -1);
    EXPECT_EQ(server.reads, 1);
    EXPECT_EQ(cairn::testing::cli_events().receives, 4);
  });
}

TEST(KosIo, TheSessionEndsWhenTheTerminalServerDies) {
  for (bool during_init : {false, true}) {
    in_kernel([during_init] {
      FakeServer server;
      server.start();
      bool waited = false;
      ose::PROCESS session = spawn("session", 16, [&] {
        open_terminal();
        if (during_init) ose::kill_proc(server.pid);
        kos_io io;
        io.init();
        ose::SIGNAL* watch = ose::alloc(4, kos_io::kServerGone);
        ose::attach(&watch, io.inputServer);
        std::string input;
        for (;;) {
          io.waitForInput(1, input);
          waited = true;
        }
      });
      ose::delay(10);
      if (!during_init) ose::kill_proc(server.pid);
      ose::delay(10);
      EXPECT_EQ(ose::get_ptype(session), ose::OS_ZOOMBIE) << during_init;
      if (during_init) {
        EXPECT_FALSE(waited);
      }
    });
  }
}

TEST(KosIo, ABatchSessionWritesToTheScriptOutput) {
  TempDir root;
  ose::KernelConfig config = virtual_config();
  config.root = root.path();
  in_kernel(
      [] {
        std::string log;
        spawn("script", 16, [&] {
          ose::set_env(ose::current_process(), "SCRIPT_OUT", "/ram/script.out");
          kos_io io;
          EXPECT_TRUE(io.initBatch());
          EXPECT_TRUE(io.batch);
          char buf[4];
          EXPECT_EQ(ose::read(0, buf, sizeof buf), 0);  // "/null"
          io << "hello " << std::string("there") << '\n';
          io << true << 42 << 7u << 2.5;
          ose::write(2, "err\n", 4);  // standard error is the output too
        });
        ose::delay(1);
        ose::FILE* f = ose::fopen("/ram/script.out", "r");
        ASSERT_NE(f, nullptr);
        char buf[200] = {};
        ose::fread(buf, 1, sizeof buf - 1, f);
        ose::fclose(f);
        EXPECT_STREQ(buf, "hello there\ntrue427Don't know how to print double.\nerr\n");
        ose::Stat st;
        ASSERT_EQ(ose::stat("/ram/script.out", &st), 0);
        EXPECT_EQ(st.mode & 0777, 0644u);
      },
      config);
}

TEST(KosIo, WritesGoToTheTerminalAndTheLog) {
  TempDir root;
  ose::KernelConfig config = virtual_config();
  config.root = root.path();
  in_kernel(
      [] {
        FakeServer server;
        server.start();
        open_terminal();
        kos_io io;
        ASSERT_TRUE(io.init());
        io.logFile = ose::fopen("/ram/cli.log", "w");
        io.logging = true;
        io << "shown " << 'c' << std::string(" logged\n");
        io << false << -3 << (unsigned char)'x' << 1LL << 1.5f << (const void*)nullptr;
        ose::fclose(io.logFile);
        EXPECT_EQ(server.written,
                  "shown c logged\nfalse-3Don't know how to print unsigned char.\n"
                  "Don't know how to print long long.\nDon't know how to print float.\n"
                  "Don't know how to print void*.\n");
        ose::FILE* f = ose::fopen("/ram/cli.log", "r");
        char buf[100] = {};
        ose::fread(buf, 1, sizeof buf - 1, f);
        ose::fclose(f);
        EXPECT_STREQ(buf, "shown c logged\n");
      },
      config);
}

}  // namespace
}  // namespace cairn
