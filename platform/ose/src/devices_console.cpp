// The console device: the Linux process's standard input and output.

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "devices_builtin.h"
#include "files_flags.h"
#include "files_state.h"

namespace ose::detail {

namespace {

uint32_t mode_word(const termios& t) {
  return ((t.c_lflag & ECHO) ? EFS_TERM_ECHO : 0) | ((t.c_lflag & ICANON) ? EFS_TERM_LINE : 0);
}

// `base` changed only where `value` asks for another mode than it has, so
// that the mode word of `base` gives `base` back unchanged.
termios with_mode(termios base, uint32_t value) {
  uint32_t differs = value ^ mode_word(base);
  if (differs & EFS_TERM_ECHO) {
    if (value & EFS_TERM_ECHO) {
      base.c_lflag |= ECHO | ECHOE | ECHOK;
    } else {
      base.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL);
    }
  }
  if (differs & EFS_TERM_LINE) {
    if (value & EFS_TERM_LINE) {
      base.c_lflag |= ICANON | ISIG | IEXTEN;
      base.c_iflag |= ICRNL | IXON;
    } else {
      // Every byte as typed, one at a time: no editing, no signal keys (the
      // line editor takes Ctrl-C itself), no translation, no flow control.
      base.c_lflag &= ~(ICANON | ISIG | IEXTEN);
      base.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON);
      base.c_cc[VMIN] = 1;
      base.c_cc[VTIME] = 0;
    }
  }
  return base;
}

// The terminal behind a console, shared by all its opens: one terminal has
// one mode.
class ConsoleTerminal {
 public:
  ConsoleTerminal(int in_fd, int out_fd) : in_fd(in_fd), out_fd(out_fd) {}

  // The descriptor whose termios is the console's mode; -1 when neither is
  // a terminal.
  int tty_fd() const {
    if (::isatty(in_fd)) return in_fd;
    return ::isatty(out_fd) ? out_fd : -1;
  }

  int mode(uint32_t* value) const {
    int fd = tty_fd();
    termios now;
    if (fd < 0) return fail(BSD_EINVAL);
    if (::tcgetattr(fd, &now) != 0) return fail(bsd_errno(errno));
    *value = mode_word(now);
    return 0;
  }

  // Sets the mode word `value`. *holding tells whether the caller's open
  // file holds a mode other than the one found before the first change.
  int set_mode(uint32_t value, bool* holding) {
    int fd = tty_fd();
    if (fd < 0) return fail(BSD_EINVAL);
    if (holders_ == 0 && ::tcgetattr(fd, &original_) != 0) return fail(bsd_errno(errno));
    termios wanted = with_mode(original_, value);
    if (::tcsetattr(fd, TCSANOW, &wanted) != 0) return fail(bsd_errno(errno));
    bool changed = mode_word(wanted) != mode_word(original_);
    if (changed != *holding) {
      holders_ += changed ? 1 : -1;
      *holding = changed;
    }
    return 0;
  }

  // The caller's open file closes: the original mode comes back when no
  // other open file holds a changed one.
  void release(bool* holding) {
    if (!*holding) return;
    *holding = false;
    int fd = tty_fd();
    if (--holders_ == 0 && fd >= 0) ::tcsetattr(fd, TCSANOW, &original_);
  }

  const int in_fd;
  const int out_fd;

 private:
  termios original_{};
  int holders_ = 0;  // open files holding a changed mode
};

// One direction of an open console.
struct Channel {
  ~Channel() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  bool own_description = false;  // fd is a non-blocking description of its own
  bool waitable = false;         // epoll can watch fd (not so for a regular file or /dev/null)
  PROCESS waiter = 0;            // the process parked in wait_fd on fd
};

bool pollable(int fd) {
  int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) return false;
  epoll_event event{};
  bool result = ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
  ::close(epoll);
  return result;
}

// Opens `ch` on the Linux descriptor `linux_fd` for `access` (O_RDONLY or
// O_WRONLY): a new non-blocking description of the same file where Linux
// gives one (a terminal, a pipe), so that the description the Linux process
// shares with others stays as it is; a duplicate otherwise (a socket, a
// regular file, whose offset must stay shared). 0 or a BSD error.
int open_channel(int linux_fd, int access, Channel* ch) {
  struct ::stat st;
  if (::fstat(linux_fd, &st) != 0) return bsd_errno(errno);
  if (!S_ISREG(st.st_mode)) {
    std::string same_file = "/proc/self/fd/" + std::to_string(linux_fd);
    ch->fd = ::open(same_file.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ch->own_description = ch->fd >= 0;
  }
  if (ch->fd < 0) ch->fd = ::fcntl(linux_fd, F_DUPFD_CLOEXEC, 0);
  if (ch->fd < 0) return bsd_errno(errno);
  ch->waitable = pollable(ch->fd);
  return 0;
}

// Parks the caller until `ch` is ready for `events`. The kernel watches a
// descriptor for one process per direction: one that comes while another
// waits takes its turn after it. False (errno EAGAIN) when the open file
// may not wait.
bool await(Channel& ch, uint32_t events, bool may_wait) {
  if (!may_wait) {
    errno = BSD_EAGAIN;
    return false;
  }
  while (ch.waiter != 0 && is_live_local_process(ch.waiter)) delay(1);
  ch.waiter = current_process();
  wait_fd(ch.fd, events);
  ch.waiter = 0;
  return true;
}

bool ready_now(int fd, short events) {
  pollfd probe{fd, events, 0};
  return ::poll(&probe, 1, 0) > 0;
}

// Moves bytes through `ch` with `io` (a read or write on a descriptor),
// waiting while it is not ready: the count, or -1 with a BSD errno.
template <class Io>
ssize_t transfer(Channel& ch, bool input, bool may_wait, Io io) {
  uint32_t events = input ? EPOLLIN : EPOLLOUT;
  // A shared blocking description: wait first, then the call does not block.
  if (ch.waitable && !ch.own_description && !ready_now(ch.fd, input ? POLLIN : POLLOUT) &&
      !await(ch, events, may_wait)) {
    return -1;
  }
  for (;;) {
    ssize_t count = io(ch.fd);
    if (count >= 0) return count;
    if (errno == EINTR) continue;
    if (errno != EAGAIN || !ch.waitable) return fail(bsd_errno(errno));
    if (!await(ch, events, may_wait)) return -1;
  }
}

class ConsoleFile final : public DeviceFile {
 public:
  ConsoleFile(std::shared_ptr<ConsoleTerminal> terminal, bool nonblocking)
      : terminal_(std::move(terminal)), may_wait_(!nonblocking) {}
  ~ConsoleFile() override { terminal_->release(&holds_mode_); }

  ssize_t read(void* buf, size_t n) override {
    if (input.fd < 0) return fail(BSD_EBADF);
    if (n == 0) return 0;
    return transfer(input, true, may_wait_, [&](int fd) { return ::read(fd, buf, n); });
  }

  // Writes everything, as a write to a terminal does; a non-blocking open
  // may write less.
  ssize_t write(const void* buf, size_t n) override {
    if (output.fd < 0) return fail(BSD_EBADF);
    const char* bytes = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n) {
      ssize_t count = transfer(output, false, may_wait_, [&](int fd) { return ::write(fd, bytes + done, n - done); });
      if (count < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
      done += static_cast<size_t>(count);
    }
    return static_cast<ssize_t>(n);
  }

  bool is_terminal() const override { return terminal_->tty_fd() >= 0; }

  int configure(uint32_t item, uint32_t value) override {
    if (item != EFS_TERM_MODE) return fail(BSD_EINVAL);
    return terminal_->set_mode(value, &holds_mode_);
  }

  int query(uint32_t item, uint32_t* value) override {
    if (item != EFS_TERM_MODE) return fail(BSD_EINVAL);
    return terminal_->mode(value);
  }

  Channel input;   // fd -1 unless open for reading
  Channel output;  // fd -1 unless open for writing

 private:
  std::shared_ptr<ConsoleTerminal> terminal_;
  bool may_wait_;
  bool holds_mode_ = false;
};

}  // namespace

DeviceOpen console_device(int in_fd, int out_fd) {
  auto terminal = std::make_shared<ConsoleTerminal>(in_fd, out_fd);
  return [terminal](int flags) -> std::shared_ptr<DeviceFile> {
    auto file = std::make_shared<ConsoleFile>(terminal, (flags & EFS_O_NONBLOCK) != 0);
    int error = 0;
    if (can_read(flags)) error = open_channel(terminal->in_fd, O_RDONLY, &file->input);
    if (error == 0 && can_write(flags)) error = open_channel(terminal->out_fd, O_WRONLY, &file->output);
    if (error != 0) {
      errno = error;
      return nullptr;
    }
    return file;
  };
}

}  // namespace ose::detail
