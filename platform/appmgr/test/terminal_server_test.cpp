// The terminal server with pseudo-terminals whose master is the test, and
// users that reach them through served devices of the file library.

#include "appmgr/terminal_server.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ose/files.h"
#include "ose/test_kernel.h"

namespace appmgr::test {
namespace {

using namespace ose::test;
namespace term = ose::term;

uint8_t* bytes_of(ose::SIGNAL* sig) { return reinterpret_cast<uint8_t*>(sig); }

// The test is the master of its pseudo-terminals.
struct Master {
  // Started as the object is built, so a Master has to be made inside in_kernel.
  ose::PROCESS server = start_terminal_server();

  // Creates the terminal `name` and registers it as a device of that name.
  uint32_t create(const char* name) {
    // The process that calls this becomes the terminal's master: outputs go to it, input is
    // accepted from it, and its death ends the terminal.
    ose::SIGNAL* reply = ask(server, term::kCreate, 8 + term::kNameBytes, term::kCreateReply,
                             [&](ose::SIGNAL* s) { ose::put_text(s, 8, term::kNameBytes, name); });
    EXPECT_EQ(ose::get32(reply, 8), 0u) << name;
    uint32_t handle = ose::get32(reply, 4);
    ose::free_buf(&reply);
    ose::register_device(name, ose::served_terminal(term::kServerName, name));
    return handle;
  }

  // Types `bytes`; whether the server took them (and lets the next come).
  bool type(uint32_t handle, const std::string& bytes, ose::OSTIME wait = 1000) {
    // Input carries the handle at +4, the byte count at +8 and the bytes from +12. The count is
    // what delimits them, so no NUL is added.
    ose::SIGNAL* input = ose::alloc(12 + uint32_t(bytes.size()), term::kInput);
    ose::put32(input, 4, handle);
    ose::put32(input, 8, uint32_t(bytes.size()));
    std::memcpy(bytes_of(input) + 12, bytes.data(), bytes.size());
    ose::send(&input, server);
    return taken(wait);
  }

  bool taken(ose::OSTIME wait) {
    // Only the arrival of the answer counts here, not its status. An answer that misses `wait` can
    // still be collected by a later call, which the test of the held-back master relies on.
    ose::SIGNAL* reply = ose::receive_from(wait, Sel{term::kInputTaken}, server);
    if (!reply) return false;
    ose::free_buf(&reply);
    return true;
  }

  // What the terminal wrote until now, each output answered.
  std::string output() {
    std::string text;
    // Ends after 50 ms without an output, so each call costs at least that long.
    while (ose::SIGNAL* out = ose::receive_from(50, Sel{term::kOutput}, server)) {
      text.append(reinterpret_cast<const char*>(out) + 12, ose::get32(out, 8));
      // The received buffer becomes the answer by overwriting its signal number; handle and count
      // stay in place. Sending gives it away, so it is not freed here.
      ose::put32(out, 0, term::kOutputDone);
      ose::send(&out, server);
    }
    return text;
  }
};

// A process that reads `path` until the end and reports every read.
struct Reader {
  // One element for each successful read, so a test sees where the server split the input and not
  // just the bytes.
  std::vector<std::string> reads;
  int error = 0;
  bool ended = false;

  ose::PROCESS start(const char* path, int flags = ose::EFS_O_RDONLY) {
    // The process writes into this object through `this`, so the Reader must live until the
    // process has ended or no longer runs.
    return spawn("reader", 16, [this, path, flags] {
      int fd = ose::open(path, flags);
      if (fd < 0) {
        error = errno;
        ended = true;
        return;
      }
      char buf[64];
      for (ssize_t n; (n = ose::read(fd, buf, sizeof buf)) > 0;) reads.emplace_back(buf, size_t(n));
      // Taken directly after the failing read, before another call can change errno.
      error = errno;
      ended = true;
    });
  }
};

// A request of the users' side sent by hand; its answer.
ose::SIGNAL* request(ose::PROCESS server, ose::SIGSELECT number, ose::OSBUFSIZE size, ose::SIGSELECT reply,
                     std::initializer_list<uint32_t> words) {
  // Puts the words at +4, +8 and so on, without checking them against `size`: a caller with n
  // words needs at least 4 + 4n bytes.
  return ask(server, number, size, reply, [&](ose::SIGNAL* s) {
    size_t off = 4;
    for (uint32_t w : words) {
      ose::put32(s, off, w);
      off += 4;
    }
  });
}

TEST(TerminalServer, LineModeEchoesAndDeliversWholeLines) {
  in_kernel([] {
    Master m;
    uint32_t h = m.create("/telnet/1");
    Reader r;
    r.start("/telnet/1");
    // Lets the reader open the terminal and block in its first read before anything is typed.
    ose::delay(1);
    EXPECT_TRUE(m.type(h, "ab"));
    EXPECT_EQ(m.output(), "ab");
    EXPECT_TRUE(r.reads.empty());       // no line yet
    EXPECT_TRUE(m.type(h, "\bc\r\n"));  // CR LF ends one line
    // The backspace rubs out the "b" with back, blank, back; then come "c" and one line end. The
    // LF after the CR adds neither an echo nor an empty line.
    EXPECT_EQ(m.output(), "\b \bc\r\n");
    // The literal is split because "\x7fd" would be read as one longer hex escape.
    EXPECT_TRUE(m.type(h,
                       "\x7f"
                       "d\n"));  // a delete on an empty line erases nothing
    EXPECT_EQ(m.output(), "d\r\n");
    ose::delay(1);
    // The erased "b" is missing, and either way of ending a line arrives as a single LF.
    EXPECT_EQ(r.reads, (std::vector<std::string>{"ac\n", "d\n"}));
  });
}

TEST(TerminalServer, ModesChangeEchoAndDelivery) {
  in_kernel([] {
    Master m;
    uint32_t h = m.create("/telnet/1");
    struct Case {
      uint32_t mode;
      std::string typed, echo;
      std::vector<std::string> reads;
    };
    // Without line mode the bytes pass unchanged, so CR stays CR and a backspace is data. With it
    // CR becomes LF. Echo is independent: "pw\r" in line mode alone is delivered but shows
    // nothing, while an echoed LF goes out as CR LF.
    const Case cases[] = {
        {0, "ab\r", "", {"ab\r"}},
        {ose::EFS_TERM_ECHO, "x\b", "x\b", {"x\b"}},
        {ose::EFS_TERM_LINE, "pw\r", "", {"pw\n"}},
        {ose::EFS_TERM_LINE | ose::EFS_TERM_ECHO, "u\n", "u\r\n", {"u\n"}},
    };
    // The cases share one terminal, so each reader sets its own mode first and takes all that was
    // typed, leaving nothing for the next case.
    for (const Case& c : cases) {
      Reader r;
      spawn("reader", 16, [&] {
        int fd = ose::open("/telnet/1", ose::EFS_O_RDWR);
        ASSERT_EQ(ose::efs_configure(fd, ose::EFS_TERM_MODE, c.mode), 0);
        // A value no case uses, so the query has to fill it in for the comparison to hold.
        uint32_t mode = 99;
        ASSERT_EQ(ose::efs_query(fd, ose::EFS_TERM_MODE, &mode), 0);
        EXPECT_EQ(mode, c.mode);
        char buf[64];
        ssize_t n = ose::read(fd, buf, sizeof buf);
        // A failed read returns -1, which as a size_t would be a huge length; clamped to 0 it adds
        // an empty string and the comparison below fails.
        r.reads.emplace_back(buf, size_t(std::max<ssize_t>(n, 0)));
        ose::close(fd);
      });
      // The mode has to be set before the typing, as it decides how the bytes are echoed and
      // delivered.
      ose::delay(1);
      EXPECT_TRUE(m.type(h, c.typed));
      EXPECT_EQ(m.output(), c.echo) << c.mode;
      ose::delay(1);
      EXPECT_EQ(r.reads, c.reads) << c.mode;
    }
  });
}

TEST(TerminalServer, TheInterruptKeyComesAtOnceAsItsOwnAnswer) {
  in_kernel([] {
    Master m;
    uint32_t h = m.create("/telnet/1");
    ASSERT_TRUE(m.type(h, "half a line"));
    // Takes and answers the echo of the half line, so that it does not stay outstanding.
    m.output();
    ose::SIGNAL* reply = ask(m.server, term::kRead, 20, term::kInterrupt, [&](ose::SIGNAL* s) {
      ose::put32(s, 4, h);
      ose::put32(s, 8, uint32_t(-2));
      ose::put32(s, 12, 1);
      ose::put32(s, 16, 1);
    });
    // Null only means that no answer came in time. The request stays pending at the server, and
    // the receive below collects its answer.
    EXPECT_EQ(reply, nullptr);  // nothing to deliver before Ctrl-C
    ASSERT_TRUE(m.type(h, "\x03"));
    // Selects the ordinary read answer too, so a wrong kind of answer shows up at once and not as
    // a timeout.
    reply = ose::receive_from(1000, Sel{term::kInterrupt, term::kReadReply}, m.server);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(number_of(reply), term::kInterrupt);
    EXPECT_EQ(ose::get32(reply, 12), 1u);
    // The count at +12 is 1 and the bytes start at +16: just the Ctrl-C byte, 3, without "half a
    // line" before it.
    EXPECT_EQ(ose::get8(reply, 16), 3u);  // the half line is gone
    ose::free_buf(&reply);
  });
}

TEST(TerminalServer, AWriteIsAnsweredOnceTheMasterTookIt) {
  in_kernel([] {
    Master m;
    m.create("/telnet/1");
    // A value a write of 5 bytes does not give on success, so it shows that the call has not
    // returned.
    ssize_t written = -1;
    spawn("writer", 16, [&] {
      int fd = ose::open("/telnet/1", ose::EFS_O_WRONLY);
      written = ose::write(fd, "hello", 5);
    });
    // Received by hand because Master::output() would answer at once, and the test needs the time
    // between output and answer.
    ose::SIGNAL* out = ose::receive_from(1000, Sel{term::kOutput}, m.server);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out) + 12, ose::get32(out, 8)), "hello");
    ose::delay(10);
    EXPECT_EQ(written, -1);  // not before the master answered
    ose::put32(out, 0, term::kOutputDone);
    // This answer is what lets the writer's call return.
    ose::send(&out, m.server);
    ose::delay(1);
    EXPECT_EQ(written, 5);
  });
}

TEST(TerminalServer, RefusesWhatNamesNoTerminalOrBreaksItsLayout) {
  in_kernel([] {
    Master m;
    uint32_t h = m.create("/telnet/1");
    struct Case {
      const char* what;
      ose::SIGSELECT number;
      ose::OSBUFSIZE size;
      ose::SIGSELECT reply;
      // The words' backing arrays live as long as `cases` only because the aggregate
      // initialization below extends them, as it would for a bound reference. A constructor taking
      // the list would leave it dangling.
      std::initializer_list<uint32_t> words;
      uint32_t status;
    };
    // The words start at +4. The write of 16 bytes has room for 4 after its header but claims 40;
    // the input of 12 bytes has room for none and claims 9. `h + 7` stands for a handle that was
    // never given out.
    const Case cases[] = {
        {"read, unknown handle", term::kRead, 20, term::kReadReply, {h + 7, 1, 1, 1}, ose::BSD_EBADF},
        {"read, short", term::kRead, 12, term::kReadReply, {h, 1}, ose::BSD_EINVAL},
        {"write, says more than it carries", term::kWrite, 16, term::kWriteReply, {h, 40}, ose::BSD_EINVAL},
        {"information, unknown handle", term::kInfo, 8, term::kInfoReply, {0}, ose::BSD_EBADF},
        {"configure, another item", term::kConfigure, 16, term::kConfigureReply, {h, 0x801, 0}, ose::BSD_EINVAL},
        {"configure, unknown bits", term::kConfigure, 16, term::kConfigureReply, {h, 0x800, 0x10}, ose::BSD_EINVAL},
        {"open, no name", term::kOpen, 8, term::kOpenReply, {0}, ose::BSD_EINVAL},
        {"create, not a path", term::kCreate, 8 + 64, term::kCreateReply, {0, 0x61620000}, ose::BSD_EINVAL},
        {"input, says more than it carries", term::kInput, 12, term::kInputTaken, {h, 9}, ose::BSD_EINVAL},
    };
    for (const Case& c : cases) {
      ose::SIGNAL* reply = request(m.server, c.number, c.size, c.reply, c.words);
      ASSERT_NE(reply, nullptr) << c.what;
      // The answers of all these kinds carry their status at +8, which is why one loop can check
      // them.
      EXPECT_EQ(ose::get32(reply, 8), c.status) << c.what;
      ose::free_buf(&reply);
    }
    // Input from another process than the master is not typed.
    spawn("intruder", 16, [&] {
      // Handle, count and size are all correct, so the sender is the one thing that can get this
      // input refused.
      ose::SIGNAL* input = ose::alloc(14, term::kInput);
      ose::put32(input, 4, h);
      ose::put32(input, 8, 2);
      ose::put8(input, 12, 'z');
      ose::put8(input, 13, '\r');
      ose::send(&input, m.server);
    });
    ose::delay(1);
    // A read with 0 at +12 does not wait. The CR would have completed a line, so had the input
    // been typed, this would bring back "z\n" and not 0 bytes.
    ose::SIGNAL* poll = request(m.server, term::kRead, 20, term::kReadReply, {h, 0, 0, 1});
    ASSERT_NE(poll, nullptr);
    EXPECT_EQ(ose::get32(poll, 12), 0u);
    ose::free_buf(&poll);
    // The terminal lives on: a line still comes through.
    Reader r;
    r.start("/telnet/1");
    ose::delay(1);
    EXPECT_TRUE(m.type(h, "ok\r"));
    ose::delay(1);
    EXPECT_EQ(r.reads, (std::vector<std::string>{"ok\n"}));
  });
}

TEST(TerminalServer, NamesAreUniqueAndOpensFindOnlyLiveTerminals) {
  in_kernel([] {
    Master m;
    m.create("/telnet/1");
    // Sent by hand, since Master::create expects status 0 and would also register the device
    // again.
    ose::SIGNAL* reply = ask(m.server, term::kCreate, 8 + term::kNameBytes, term::kCreateReply,
                             [](ose::SIGNAL* s) { ose::put_text(s, 8, term::kNameBytes, "/telnet/1"); });
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get32(reply, 8), uint32_t(ose::BSD_EEXIST));
    ose::free_buf(&reply);
    // Registering succeeds without such a terminal, or below without such a server; the error
    // appears only when the device is opened.
    ose::register_device("/telnet/9", ose::served_terminal(term::kServerName, "/telnet/9"));
    ose::register_device("/nowhere", ose::served_terminal("no_server", "/tty"));
    Reader none, nowhere;
    none.start("/telnet/9");
    nowhere.start("/nowhere");
    ose::delay(1);
    // Shows that both opens came back and did not block; the errors alone would not tell why they
    // were still unset.
    EXPECT_TRUE(none.ended && nowhere.ended);
    EXPECT_EQ(none.error, ose::BSD_ENOENT);
    EXPECT_EQ(nowhere.error, ose::BSD_ENOENT);
  });
}

// A wait {+8 handle, +12 1}: its answer's status and the bytes waiting;
// null when none came within `within` ms.
ose::SIGNAL* wait_for_input(ose::PROCESS server, uint32_t handle, ose::OSBUFSIZE size = 20, ose::OSTIME within = 50) {
  ose::SIGNAL* sig = ose::alloc(size, term::kWait);
  std::memset(bytes_of(sig) + 4, 0, size - 4);
  // The word at +12 ends at byte 16, so a shorter signal has no room for the two fields. At
  // exactly 16 both fit, yet the server refuses the request, which the test below uses.
  if (size >= 16) ose::put32(sig, 8, handle);
  if (size >= 16) ose::put32(sig, 12, 1);
  ose::send(&sig, server);
  // After a timeout the wait is still pending at the server, and its answer can be received later
  // without asking again.
  return ose::receive_from(within, Sel{term::kWaitReply}, server);
}

// {status, bytes waiting} of a wait's answer, freed.
std::pair<uint32_t, uint32_t> waited(ose::SIGNAL* reply) {
  // Both words are read before the buffer is freed. The caller must have ruled out a null reply.
  std::pair<uint32_t, uint32_t> got{ose::get32(reply, 8), ose::get32(reply, 12)};
  ose::free_buf(&reply);
  return got;
}

TEST(TerminalServer, AWaitIsAnsweredOnceInputWaitsAndTakesNone) {
  in_kernel([] {
    Master m;
    uint32_t h = m.create("/telnet/1");
    EXPECT_EQ(wait_for_input(m.server, h), nullptr) << "nothing typed";
    ASSERT_TRUE(m.type(h, "half"));
    m.output();
    // No new wait is sent here: this still listens for the answer to the first one, as does the
    // receive after the CR.
    EXPECT_EQ(ose::receive_from(50, Sel{term::kWaitReply}, m.server), nullptr) << "a line being typed is not input yet";
    ASSERT_TRUE(m.type(h, "\r"));
    ose::SIGNAL* reply = ose::receive_from(1000, Sel{term::kWaitReply}, m.server);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get32(reply, 4), h);
    // Status 0 and five bytes: "half" and the LF that the CR became.
    EXPECT_EQ(waited(reply), std::pair(0u, 5u));
    // Input that waits already answers the next wait at once; a read still gets all of it.
    reply = wait_for_input(m.server, h);
    ASSERT_NE(reply, nullptr);
    // The same 5 bytes again, as the first wait consumed nothing.
    EXPECT_EQ(waited(reply), std::pair(0u, 5u));
    Reader r;
    r.start("/telnet/1");
    ose::delay(5);
    EXPECT_EQ(r.reads, (std::vector<std::string>{"half\n"}));
    // Refused: a short request, a handle the server does not know.
    reply = wait_for_input(m.server, h, 16);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(waited(reply).first, uint32_t(ose::BSD_EINVAL));
    reply = wait_for_input(m.server, h + 7);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(waited(reply).first, uint32_t(ose::BSD_EBADF));
    // One that waits as the terminal ends gets EIO.
    EXPECT_EQ(wait_for_input(m.server, h), nullptr);
    // Sent by the process that created the terminal, while the wait above is still pending.
    ose::SIGNAL* close = ose::alloc(8, term::kClose);
    ose::put32(close, 4, h);
    ose::send(&close, m.server);
    reply = ose::receive_from(1000, Sel{term::kWaitReply}, m.server);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(waited(reply).first, uint32_t(ose::BSD_EIO));
    // The earlier waits have all had their answers, so a second one here would come from a request
    // the server failed to forget.
    EXPECT_EQ(ose::receive_from(50, Sel{term::kWaitReply}, m.server), nullptr) << "one answer, to the live waiter";
  });
}

TEST(TerminalServer, ItsEndGivesReadersWhatWasTypedThenEIO) {
  // The terminal ends once by the master's kClose and once by the master's death; readers must see
  // the same in both cases.
  for (bool by_death : {false, true}) {
    in_kernel([by_death] {
      Master m;
      uint32_t h = 0;
      // A process of its own creates the terminal, so the master can be killed without ending the
      // test.
      ose::PROCESS master = spawn("master", 16, [&] {
        h = m.create("/telnet/1");
        m.type(h, "last\r");
        // Blocks until the test sends 0x7000. In the other variant the process is killed while it
        // waits here, and the close is never sent.
        take(0x7000);  // the readers wait
        ose::SIGNAL* close = ose::alloc(8, term::kClose);
        ose::put32(close, 4, h);
        ose::send(&close, m.server);
        // Stays alive after the close, so that the close and not a death is what ends the
        // terminal.
        ose::delay(100000);
      });
      // The terminal has to exist, with its line typed, before the readers open it.
      ose::delay(1);
      Reader a, b;
      a.start("/telnet/1");
      b.start("/telnet/1");
      ose::delay(5);
      if (by_death) {
        ose::kill_proc(master);
      } else {
        send_new(0x7000, master);
      }
      ose::delay(5);
      // The first reader takes the line and blocks in its next read; the second blocks in its
      // first. The end then has to wake both.
      EXPECT_EQ(a.reads, (std::vector<std::string>{"last\n"})) << by_death;
      EXPECT_TRUE(a.ended && b.ended) << by_death;
      EXPECT_EQ(a.error, ose::BSD_EIO) << by_death;
      EXPECT_EQ(b.error, ose::BSD_EIO) << by_death;
      Reader late;
      late.start("/telnet/1");
      ose::delay(1);
      // After the end the name is gone as well: a new open fails at once and does not get as far
      // as a read.
      EXPECT_EQ(late.error, ose::BSD_ENOENT) << by_death;
      if (!by_death) ose::kill_proc(master);
    });
  }
}

TEST(TerminalServer, ReadsOfADeadProcessAreDropped) {
  in_kernel([] {
    Master m;
    uint32_t h = m.create("/telnet/1");
    Reader dead, alive;
    ose::PROCESS first = dead.start("/telnet/1");
    // Makes sure this read is queued before the other reader's. Left in the queue after the kill,
    // it would swallow the line typed below.
    ose::delay(1);
    alive.start("/telnet/1");
    ose::delay(1);
    ose::kill_proc(first);
    ose::delay(1);
    EXPECT_TRUE(m.type(h, "x\r"));
    ose::delay(1);
    EXPECT_EQ(alive.reads, (std::vector<std::string>{"x\n"}));
  });
}

TEST(TerminalServer, AMasterAheadOfItsReadersIsHeldBackAndLosesNothing) {
  in_kernel([] {
    Master m;
    uint32_t h = m.create("/telnet/1");
    // Mode 0 means no line editing and no echo: the chunks hold no line end, so they count as
    // input directly and cause no outputs to answer.
    ose::SIGNAL* raw = request(m.server, term::kConfigure, 16, term::kConfigureReply, {h, 0x800, 0});
    ose::free_buf(&raw);
    std::string chunk(1000, 'k');
    int taken = 0;
    while (taken < 10 && m.type(h, chunk, 100)) ++taken;
    // 4000 bytes are still accepted and 5000 are not. The server keeps the fifth chunk and only
    // delays its answer, so the test must not type it again.
    EXPECT_EQ(taken, 4);  // the fifth makes 5000 typed bytes: held
    std::string all;
    spawn("reader", 16, [&] {
      int fd = ose::open("/telnet/1", ose::EFS_O_RDONLY | ose::EFS_O_NONBLOCK);
      char buf[4096];
      // Reads without blocking until nothing is left. The room this makes lets the held chunk in,
      // and the same loop picks that up too.
      for (ssize_t n; (n = ose::read(fd, buf, sizeof buf)) > 0;) all.append(buf, size_t(n));
      EXPECT_EQ(errno, ose::BSD_EAGAIN);  // a poll that finds nothing
    });
    // Collects the late answer to the fifth chunk, which type() gave up on after 100 ms.
    EXPECT_TRUE(m.taken(1000));  // room again
    ose::delay(1);
    // Five chunks of 1000, the held one included, each exactly once.
    EXPECT_EQ(all, std::string(5000, 'k'));
  });
}

TEST(TerminalServer, APollIsAnsweredAtOnceAndAReadTakesNoMoreThanAsked) {
  in_kernel([] {
    Master m;
    uint32_t h = m.create("/telnet/1");
    // With 0 at +12 the server answers at once, here with 0 bytes as nothing is typed yet.
    ose::SIGNAL* reply = request(m.server, term::kRead, 20, term::kReadReply, {h, uint32_t(-2), 0, 1});
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get32(reply, 12), 0u);
    ose::free_buf(&reply);
    m.type(h, "abcdef\r");
    m.output();
    // The word at +8 limits the read to 4 of the 7 bytes that wait, "abcdef" and its LF.
    reply = request(m.server, term::kRead, 20, term::kReadReply, {h, 4, 1, 1});
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply) + 16, ose::get32(reply, 12)), "abcd");
    // The signal is just as large as it needs to be: 16 bytes of header and the 4 delivered.
    EXPECT_EQ(ose::sigsize(&reply), 20u);
    ose::free_buf(&reply);
    // A 0 at +8 sets no such limit: the rest of the line, kept from the previous read, comes in
    // one answer.
    reply = request(m.server, term::kRead, 20, term::kReadReply, {h, 0, 1, 1});
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply) + 16, ose::get32(reply, 12)), "ef\n");
    ose::free_buf(&reply);
  });
}

}  // namespace
}  // namespace appmgr::test
