// Devices: "/null", registered devices, the console on a terminal and on
// pipes.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "devices_builtin.h"
#include "files_fixture.h"

namespace ose::files_test {
namespace {

// Sending kInput is what lets a read of the fake terminal return; kReady is how a child tells its
// parent that it has opened the device.
constexpr SIGSELECT kInput = 200;
constexpr SIGSELECT kReady = 201;

// What a fake terminal saw.
struct DeviceLog {
  int opens = 0;
  // Counted in the device's destructor, not per close call, so descriptors that share one device
  // through dup add a single close between them.
  int closes = 0;
  int flags = 0;
  std::string written;
  uint32_t mode = 3;
};

// A terminal served by `server`: a read waits for the signal kInput and
// gives "k".
class FakeTerminal final : public DeviceFile {
 public:
  // The log is borrowed, and the destructor still writes to it. It must therefore outlive the
  // device, including one that is destroyed only when its process ends.
  FakeTerminal(DeviceLog* log, PROCESS server) : log_(log), server_(server) {}
  ~FakeTerminal() override { ++log_->closes; }

  // The wait comes before the look at n, so a read of zero bytes would consume a signal too. The
  // selection array holds its count first, then the signal number, and the signal is freed because
  // nothing in it is used.
  ssize_t read(void* buf, size_t n) override {
    const SIGSELECT input[] = {1, kInput};
    SIGNAL* sig = receive(input);
    free_buf(&sig);
    if (n == 0) return 0;
    static_cast<char*>(buf)[0] = 'k';
    return 1;
  }
  ssize_t write(const void* buf, size_t n) override {
    log_->written.append(static_cast<const char*>(buf), n);
    return static_cast<ssize_t>(n);
  }
  PROCESS server() const override { return server_; }
  uint32_t handle() const override { return 7; }
  bool is_terminal() const override { return true; }
  int configure(uint32_t item, uint32_t value) override {
    // Items other than the mode word fall through to the base class, whose refusal the tests see
    // as BSD_EINVAL for item 0x900.
    if (item != EFS_TERM_MODE) return DeviceFile::configure(item, value);
    log_->mode = value;
    return 0;
  }
  int query(uint32_t item, uint32_t* value) override {
    if (item != EFS_TERM_MODE) return DeviceFile::query(item, value);
    *value = log_->mode;
    return 0;
  }

 private:
  DeviceLog* log_;
  PROCESS server_;
};

// Each open builds a new FakeTerminal on the same log, so opens and closes add up over all of
// them, while flags holds those of the latest open. The lambda copies the log's pointer, not the
// log.
DeviceOpen fake_terminal(DeviceLog* log, PROCESS server) {
  return [log, server](int flags) {
    ++log->opens;
    log->flags = flags;
    return std::make_shared<FakeTerminal>(log, server);
  };
}

TEST_F(FilesTest, NullReadsNothingAndTakesEverything) {
  run([&] {
    int fd = open("/null", EFS_O_RDWR);
    char buf[4];
    // Zero bytes is the end of file, so a reader of "/null" stops at once instead of waiting.
    EXPECT_EQ(read(fd, buf, sizeof buf), 0);
    EXPECT_EQ(write(fd, "12345", 5), 5);
    EXPECT_EQ(failure(lseek(fd, 0, SEEK_SET)), BSD_ESPIPE);
    Stat st{};
    EXPECT_EQ(fstat(fd, &st), 0);
    EXPECT_TRUE(S_ISCHR(st.mode));
    // A "no" from isatty is 0 rather than -1, which failure() would report as no error; errno is
    // therefore compared directly.
    EXPECT_EQ(isatty(fd), 0);
    EXPECT_EQ(errno, BSD_ENOTTY);
    EXPECT_EQ(failure(efs_configure(fd, EFS_TERM_MODE, 0)), BSD_EINVAL);
  });
}

TEST_F(FilesTest, EfsExamineFdTellsServerHandleAndDevice) {
  run([&] {
    DeviceLog log;
    // The server does nothing but wait, so that its process number stays valid for the comparisons
    // until the test kills it.
    PROCESS server = spawn("server", kPriority, [] { take(kInput); });
    register_device("/telnet/3", fake_terminal(&log, server));
    // Files report the volume they lie in, while a device reports its own normalised name:
    // "/telnet//3/" opens and is reported as "/telnet/3". Server and handle stay 0 except where
    // the device object supplies them, as the fake terminal does with 7.
    struct ExamineCase {
      const char* path;
      int flags;
      PROCESS server;
      uint32_t handle;
      const char* device;
    } cases[] = {
        {"/ftl0/file", 11, 0, 0, "/ftl0"},
        {"/ram/file", 11, 0, 0, "/ram"},
        {"/null", EFS_O_RDONLY, 0, 0, "/null"},
        {"/tty", EFS_O_WRONLY, 0, 0, "/tty"},
        {"/telnet/3", EFS_O_RDWR, server, 7, "/telnet/3"},
        {"/telnet//3/", EFS_O_RDWR, server, 7, "/telnet/3"},
    };
    for (const ExamineCase& c : cases) {
      int fd = open(c.path, c.flags);
      ASSERT_GE(fd, 0) << c.path;
      // Filled with values that no row expects, so a field that efs_examine_fd left untouched
      // shows up as a mismatch, also where the expected value is 0.
      FdInfo info{99, 99, "?"};
      EXPECT_EQ(efs_examine_fd(fd, &info), 0) << c.path;
      EXPECT_EQ(info.server, c.server) << c.path;
      EXPECT_EQ(info.handle, c.handle) << c.path;
      EXPECT_EQ(info.device, c.device) << c.path;
      close(fd);
    }
    kill_proc(server);
  });
}

TEST_F(FilesTest, RegisteredDevicesReadWriteAndConfigure) {
  DeviceLog log;  // outlives the process, whose end closes the last two files
  run([&] {
    register_device("/telnet/3", fake_terminal(&log, 0));
    int fd = open("/telnet/3", EFS_O_RDWR | EFS_O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(log.opens, 1);
    // The opener receives the open flags whole, with the non-blocking bit, and decides itself what
    // to do with them.
    EXPECT_EQ(log.flags, EFS_O_RDWR | EFS_O_NONBLOCK);
    EXPECT_EQ(write(fd, "hi", 2), 2);
    EXPECT_EQ(log.written, "hi");
    // The process sends the signal to itself first, so that the device's receive finds it queued.
    // In the other order the read would wait for a signal that nobody is left to send.
    send_new(kInput, current_process());
    char byte = 0;
    EXPECT_EQ(read(fd, &byte, 1), 1);
    EXPECT_EQ(byte, 'k');
    EXPECT_EQ(isatty(fd), 1);

    // Starts at 99 so that the 0 read back must come from the query and not from the initial
    // value.
    uint32_t mode = 99;
    EXPECT_EQ(efs_configure(fd, EFS_TERM_MODE, 0), 0);
    EXPECT_EQ(efs_query(fd, EFS_TERM_MODE, &mode), 0);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(failure(efs_configure(fd, 0x900, 1)), BSD_EINVAL);
    EXPECT_EQ(failure(efs_query(fd, 0x900, &mode)), BSD_EINVAL);
    int file = open("/ftl0/f", 11);
    // An ordinary file knows no terminal mode and answers EINVAL, as a device does for an item it
    // does not know. EBADF is kept for a number that is no open descriptor.
    EXPECT_EQ(failure(efs_configure(file, EFS_TERM_MODE, 0)), BSD_EINVAL);
    EXPECT_EQ(failure(efs_query(file, EFS_TERM_MODE, &mode)), BSD_EINVAL);
    EXPECT_EQ(failure(efs_configure(99, EFS_TERM_MODE, 0)), BSD_EBADF);
    EXPECT_EQ(isatty(file), 0);

    // The device goes when its last descriptor closes.
    int copy = dup(fd);
    close(fd);
    EXPECT_EQ(log.closes, 0);
    close(copy);
    EXPECT_EQ(log.closes, 1);

    // Access is checked before the device is called. Were it not, the read through write_only
    // would enter the fake terminal and wait for a kInput that never comes.
    int read_only = open("/telnet/3", EFS_O_RDONLY);
    EXPECT_EQ(failure(write(read_only, "x", 1)), BSD_EBADF);
    int write_only = open("/telnet/3", EFS_O_WRONLY);
    EXPECT_EQ(failure(read(write_only, &byte, 1)), BSD_EBADF);
  });
  // One close came from the dup pair inside the body; the other two are read_only and write_only,
  // closed by the end of the process.
  EXPECT_EQ(log.closes, 3);
}

TEST_F(FilesTest, DeviceRegistrationsReplaceAndGo) {
  // The logs outlive the process: its end closes the files it left open.
  DeviceLog first, second;
  run([&] {
    register_device("/telnet/1", fake_terminal(&first, 0));
    int old_fd = open("/telnet/1", EFS_O_WRONLY);
    // Replacing a registration affects later opens alone: old_fd keeps the device that the first
    // opener made, which the separate logs show below.
    register_device("/telnet/1", fake_terminal(&second, 0));
    int new_fd = open("/telnet/1", EFS_O_WRONLY);
    EXPECT_EQ(first.opens, 1);
    EXPECT_EQ(second.opens, 1);

    unregister_device("/telnet/1");
    EXPECT_EQ(failure(open("/telnet/1", EFS_O_WRONLY)), BSD_ENOENT);
    Stat st;
    EXPECT_EQ(failure(stat("/telnet/1", &st)), BSD_ENOENT);
    EXPECT_EQ(write(old_fd, "a", 1), 1);  // open files outlive the registration
    EXPECT_EQ(write(new_fd, "b", 1), 1);
    EXPECT_EQ(first.written, "a");
    EXPECT_EQ(second.written, "b");

    // Openers that fail report their error, or EIO when they set none.
    register_device("/busy", [](int) -> std::shared_ptr<DeviceFile> {
      // The opener sets a platform error number, and open passes it on unchanged.
      errno = BSD_EBUSY;
      return nullptr;
    });
    register_device("/mute", [](int) -> std::shared_ptr<DeviceFile> { return nullptr; });
    EXPECT_EQ(failure(open("/busy", EFS_O_RDONLY)), BSD_EBUSY);
    EXPECT_EQ(failure(open("/mute", EFS_O_RDONLY)), BSD_EIO);

    // A name in a volume, or "/", is no device name.
    register_device("/ftl0/dev", fake_terminal(&first, 0));
    // The refusal is silent at registration and shows at open: "/ftl0/dev" is looked up as a file
    // in the volume and is not there, and the first log still counts a single open.
    register_device("/", fake_terminal(&first, 0));
    EXPECT_EQ(failure(open("/ftl0/dev", EFS_O_RDONLY)), BSD_ENOENT);
    EXPECT_EQ(first.opens, 1);
    // Neither the replacement nor the removal closed a device that still has a descriptor.
    EXPECT_EQ(first.closes + second.closes, 0);
  });
  EXPECT_EQ(first.closes, 1);
  EXPECT_EQ(second.closes, 1);
}

TEST_F(FilesTest, AProcessKilledWhileItReadsADeviceClosesIt) {
  run([&] {
    // The log may live inside the body here, because the reader that holds the device is killed
    // before the body returns.
    DeviceLog log;
    register_device("/telnet/2", fake_terminal(&log, 0));
    PROCESS parent = current_process();
    PROCESS reader = spawn("reader", kPriority, [&] {
      int fd = open("/telnet/2", EFS_O_RDONLY);
      send_new(kReady, parent);
      char byte;
      read(fd, &byte, 1);  // waits for ever
    });
    take(kReady);
    // kReady is sent before the read starts, so the parent steps aside for a tick to let the
    // reader reach its receive. The status check then proves that it is killed in the middle of a
    // read.
    delay(1);
    EXPECT_EQ(get_pcb(reader)->status, ProcStatus::receive);
    EXPECT_EQ(log.closes, 0);
    kill_proc(reader);
    // The close has happened by the time kill_proc returns; nothing has to run in between.
    EXPECT_EQ(log.closes, 1);
  });
}

// ---------------------------------------------------------------------------
// The console

class ConsoleTest : public FilesTest {
 protected:
  // The slave end plays the console's terminal, and the master end is the person at it: bytes
  // written to the master are typed input, and bytes read from it are what the screen would show.
  ConsoleTest() { EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
  ~ConsoleTest() override {
    ::close(master_);
    ::close(slave_);
  }

  // Opens the console on the pseudo-terminal as "/pty".
  int open_console(int flags) {
    // The same descriptor serves as input and output, unlike the pipe test, which passes two
    // different ones.
    register_device("/pty", detail::console_device(slave_, slave_));
    return open("/pty", flags);
  }

  // What the terminal's other end received, waiting up to a second.
  std::string typed_out() {
    pollfd ready{master_, POLLIN, 0};
    if (::poll(&ready, 1, 1000) <= 0) return "";
    char buf[64];
    ssize_t n = ::read(master_, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

  termios terminal() const {
    // Asked from Linux directly, so the tests compare the real terminal state with what the mode
    // word claims.
    termios t;
    ::tcgetattr(slave_, &t);
    return t;
  }

  int master_ = -1;
  int slave_ = -1;
};

// Compares the settings that a mode switch is checked for and leaves out the rest of the
// structure, such as speeds and other control characters.
bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
         a.c_cc[VTIME] == b.c_cc[VTIME];
}

TEST_F(ConsoleTest, TheModeWordSwitchesTheTerminalAndComesBack) {
  run([&] {
    const termios original = terminal();
    int fd = open_console(EFS_O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(isatty(fd), 1);
    uint32_t saved = 99;
    EXPECT_EQ(efs_query(fd, EFS_TERM_MODE, &saved), 0);
    // A fresh pseudo-terminal echoes and collects lines, which the mode word expresses as these
    // two bits.
    EXPECT_EQ(saved, EFS_TERM_ECHO | EFS_TERM_LINE);

    EXPECT_EQ(efs_configure(fd, EFS_TERM_MODE, 0), 0);
    termios raw = terminal();
    // With mode word 0 a byte is delivered as typed: no line collecting, no echo, no signal from
    // control characters, and no carriage return turned into a newline. VMIN of 1 lets a read
    // return with the first byte.
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    uint32_t mode = 99;
    EXPECT_EQ(efs_query(fd, EFS_TERM_MODE, &mode), 0);
    EXPECT_EQ(mode, 0u);

    EXPECT_EQ(efs_configure(fd, EFS_TERM_MODE, EFS_TERM_LINE), 0);  // lines, no echo
    EXPECT_EQ(terminal().c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON));
    EXPECT_EQ(efs_configure(fd, EFS_TERM_MODE, saved), 0);
    EXPECT_TRUE(same_mode(terminal(), original));
    EXPECT_EQ(failure(efs_configure(fd, 0x801, 0)), BSD_EINVAL);

    // Closing the console gives back the mode it found.
    EXPECT_EQ(efs_configure(fd, EFS_TERM_MODE, 0), 0);
    // The saved mode comes back with the last descriptor, not the first close, since the copy
    // still uses the terminal.
    int copy = dup(fd);
    close(fd);
    EXPECT_FALSE(same_mode(terminal(), original));  // still open through the copy
    close(copy);
    EXPECT_TRUE(same_mode(terminal(), original));
  });
}

TEST_F(ConsoleTest, AReadWaitsWhileTheOtherProcessesRun) {
  run([&] {
    int fd = open_console(EFS_O_RDWR);
    // Without line mode a lone "k" is readable at once; in line mode the read would go on waiting
    // for a newline. Echo is off as well, so the "k" does not turn up in typed_out() before "out".
    ASSERT_EQ(efs_configure(fd, EFS_TERM_MODE, 0), 0);
    std::vector<std::string> events;
    // The typist has the caller's priority and gets its turn when the caller waits in read. If
    // that read held up the whole kernel, the byte would never be written and the test would hang.
    spawn_sharing("typist", [&] {
      events.push_back("typing");
      ::write(master_, "k", 1);
    });
    char buf[8];
    ssize_t n = read(fd, buf, sizeof buf);
    ASSERT_EQ(n, 1);
    events.push_back("read " + std::string(buf, 1));
    EXPECT_EQ(events, (std::vector<std::string>{"typing", "read k"}));

    // A non-blocking open does not wait.
    int nonblocking = open("/pty", EFS_O_RDONLY | EFS_O_NONBLOCK);
    // The single byte typed was already consumed, so there is nothing to read and the call must
    // fail rather than wait.
    EXPECT_EQ(failure(read(nonblocking, buf, sizeof buf)), BSD_EAGAIN);

    EXPECT_EQ(write(fd, "out", 3), 3);
    EXPECT_EQ(typed_out(), "out");
  });
}

TEST_F(ConsoleTest, ProcessesSharingTheConsoleTakeTurnsWaiting) {
  run([&] {
    int fd = open_console(EFS_O_RDONLY);
    ASSERT_EQ(efs_configure(fd, EFS_TERM_MODE, 0), 0);
    std::string got;
    // Both processes run this same lambda on the same descriptor number, which spawn_sharing
    // copied to them; each leaves after one byte.
    auto reader = [&] {
      char byte;
      if (read(fd, &byte, 1) == 1) got += byte;
    };
    PROCESS first = spawn_sharing("first", reader);
    PROCESS second = spawn_sharing("second", reader);
    delay(2);  // both wait now
    ::write(master_, "a", 1);
    // Gives the woken reader time to take its byte before the next one arrives. The other must go
    // on waiting and not be lost: "ab" and two ended processes show that both were served,
    // whichever came first.
    delay(5);
    ::write(master_, "b", 1);
    delay(5);
    EXPECT_EQ(got, "ab");
    EXPECT_EQ(get_ptype(first), OS_ZOOMBIE);
    EXPECT_EQ(get_ptype(second), OS_ZOOMBIE);
  });
}

TEST_F(FilesTest, AConsoleOnPipesWaitsForInputAndSeesItsEnd) {
  // Made outside the kernel run, because the test's own ends are Linux descriptors and are closed
  // after it. The writer process closes in[1] itself, so it is missing from the closes at the end.
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  run([&] {
    register_device("/pipe", detail::console_device(in[0], out[1]));
    int fd = open("/pipe", EFS_O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(isatty(fd), 0);
    uint32_t mode;
    EXPECT_EQ(failure(efs_query(fd, EFS_TERM_MODE, &mode)), BSD_EINVAL);
    EXPECT_EQ(failure(efs_configure(fd, EFS_TERM_MODE, 0)), BSD_EINVAL);
    spawn_sharing("writer", [&] {
      ::write(in[1], "line\n", 5);
      ::close(in[1]);
    });
    char buf[16];
    // A read returns what is there, 5 bytes of a possible 16, without waiting to fill the buffer.
    EXPECT_EQ(read(fd, buf, sizeof buf), 5);
    EXPECT_EQ(read(fd, buf, sizeof buf), 0);  // the writer closed its end
    EXPECT_EQ(write(fd, "ok", 2), 2);
    EXPECT_EQ(::read(out[0], buf, sizeof buf), 2);
    // The descriptions the Linux process shares stay blocking.
    EXPECT_EQ(::fcntl(in[0], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(::fcntl(out[1], F_GETFL) & O_NONBLOCK, 0);
  });
  ::close(in[0]);
  ::close(out[0]);
  ::close(out[1]);
}

}  // namespace
}  // namespace ose::files_test
