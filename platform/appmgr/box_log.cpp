// The box log and the terminal.

#include "appmgr/box_log.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace appmgr {

// ---------------------------------------------------------------------------
// The terminal

// A regular file takes every write at once: it is written through a copy
// of the descriptor, so that its offset stays the one the shell shares. A
// pipe, a terminal or a device gets a description of our own through
// /proc/self/fd/<fd>, so that O_NONBLOCK stays ours. A socket cannot be
// opened so; a copy of it is written with MSG_DONTWAIT. Either way the
// stream is kept when `fd` itself is later pointed elsewhere.
Terminal::Terminal(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return;
  if (S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode)) {
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    socket_ = S_ISSOCK(st.st_mode);
  } else {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  }
}

Terminal::~Terminal() {
  if (fd_ >= 0) ::close(fd_);
}

ssize_t Terminal::write_some(const char* data, size_t n) {
  if (fd_ < 0) return ssize_t(n);  // no terminal: nothing to show it on
  return socket_ ? ::send(fd_, data, n, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd_, data, n);
}

// Whether nothing waits any more. A stream that went (a pipe without a
// reader) takes nothing ever again: what waits is dropped.
bool Terminal::drain() {
  while (!pending_.empty()) {
    ssize_t n = write_some(pending_.data(), pending_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) {
      pending_.clear();
      break;
    }
    pending_.erase(0, size_t(n));
  }
  return true;
}

// A line the stream takes nothing of is left out; the rest of one it took
// in part waits, so that no line is torn.
void Terminal::line(std::string_view text) {
  if (!drain()) {
    ++not_shown_;
    return;
  }
  std::string out = not_shown_ ? std::to_string(not_shown_) + " lines not shown\n" : "";
  out.append(text);
  out += '\n';
  ssize_t n;
  do n = write_some(out.data(), out.size());
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    ++not_shown_;
    return;
  }
  not_shown_ = 0;
  if (n > 0) pending_ = out.substr(size_t(n));
  drain();
}

void Terminal::flush() { drain(); }

// ---------------------------------------------------------------------------
// The log file

namespace {

// "2024-05-01T12:00:00.123Z"
std::string utc_stamp() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm t;
  gmtime_r(&now.tv_sec, &t);
  char text[40];
  size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &t);
  std::snprintf(text + n, sizeof text - n, ".%03ldZ", now.tv_nsec / 1000000);
  return text;
}

void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

}  // namespace

BoxLog::BoxLog(std::string path, size_t limit, int out, int err)
    : path_(std::move(path)), limit_(limit), out_(out), err_(err) {}

BoxLog::~BoxLog() {
  stop_reader();
  if (file_ >= 0) ::close(file_);
  if (epoll_ >= 0) ::close(epoll_);
  if (wakeup_ >= 0) ::close(wakeup_);
  for (auto& [fd, pipe] : pipes_) ::close(fd);
}

bool BoxLog::open(std::string* error) {
  file_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (file_ < 0) {
    *error = "cannot open the box log " + path_ + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  size_ = ::fstat(file_, &st) == 0 ? size_t(st.st_size) : 0;
  return true;
}

// box.log.2 becomes box.log.3 (the oldest kept), ..., box.log box.log.1.
void BoxLog::rotate() {
  ::close(file_);
  for (int i = kKeep - 1; i >= 1; --i)
    std::rename((path_ + "." + std::to_string(i)).c_str(), (path_ + "." + std::to_string(i + 1)).c_str());
  std::rename(path_.c_str(), (path_ + ".1").c_str());
  file_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  size_ = 0;
}

void BoxLog::write_file(std::string_view source, std::string_view text) {
  if (file_ < 0) return;
  std::string line = utc_stamp();
  line += ' ';
  line.append(source);
  line += ": ";
  line.append(text);
  line += '\n';
  if (size_ && size_ + line.size() > limit_) rotate();
  if (file_ < 0) return;
  write_all(file_, line);
  size_ += line.size();
}

namespace {

// A line as the terminal shows it: the box log's line without its time.
std::string shown(std::string_view source, std::string_view text) {
  std::string line(source);
  line += ": ";
  line.append(text);
  return line;
}

}  // namespace

void BoxLog::line(std::string_view source, std::string_view text) {
  std::lock_guard lock(mutex_);
  write_file(source, text);
  err_.line(shown(source, text));
}

void BoxLog::module_line(std::string_view source, std::string_view text, int stream) {
  std::lock_guard lock(mutex_);
  write_file(source, text);
  note_served(text);
  (stream == 1 ? out_ : err_).line(shown(source, text));
}

void BoxLog::note_served(std::string_view text) {
  constexpr std::string_view kServes = "] serves ", kOn = " on ";
  if (text.empty() || text[0] != '[') return;
  const size_t at = text.find(kServes);
  if (at == std::string_view::npos) return;
  const std::string_view what = text.substr(at + kServes.size());
  const size_t on = what.find(kOn);
  if (on == std::string_view::npos || on == 0 || on + kOn.size() == what.size()) return;
  const std::string port(what.substr(0, on));
  std::erase_if(served_, [&](const std::string& entry) { return entry.compare(0, port.size() + 1, port + " ") == 0; });
  served_.push_back(port + " " + std::string(what.substr(on + kOn.size())));
}

std::vector<std::string> BoxLog::served_ports() {
  std::lock_guard lock(mutex_);
  return served_;
}

void BoxLog::notice(std::string_view text) {
  std::lock_guard lock(mutex_);
  write_file("appliance", text);
  out_.line("appliance: " + std::string(text));
}

// ---------------------------------------------------------------------------
// The pipes

namespace {

constexpr uint64_t kWakeup = ~uint64_t{0};
constexpr size_t kLongestLine = 64 * 1024;  // a longer one goes out in pieces

}  // namespace

void BoxLog::start_reader() {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wakeup_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeup;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeup_, &ev);
  std::lock_guard lock(pipes_mutex_);
  for (auto& [fd, pipe] : pipes_) {
    epoll_event pe{};
    pe.events = EPOLLIN;
    pe.data.u64 = uint64_t(fd);
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &pe);
  }
  reader_ = std::thread([this] { read_loop(); });
}

void BoxLog::add_pipe(int read_fd, std::string source, int stream) {
  ::fcntl(read_fd, F_SETFL, ::fcntl(read_fd, F_GETFL) | O_NONBLOCK);
  std::lock_guard lock(pipes_mutex_);
  pipes_[read_fd] = Pipe{std::move(source), stream, {}};
  if (epoll_ < 0) return;  // the reader adds it when it starts
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = uint64_t(read_fd);
  epoll_ctl(epoll_, EPOLL_CTL_ADD, read_fd, &ev);
}

void BoxLog::stop_reader() {
  if (!reader_.joinable()) return;
  stopping_ = true;
  uint64_t one = 1;
  ssize_t ignored = ::write(wakeup_, &one, sizeof one);
  (void)ignored;
  reader_.join();
}

void BoxLog::read_loop() {
  while (!stopping_) {
    epoll_event events[16];
    int n = epoll_wait(epoll_, events, 16, -1);
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 != kWakeup) {
        take(int(events[i].data.u64));
        continue;
      }
      uint64_t count;
      ssize_t ignored = ::read(wakeup_, &count, sizeof count);
      (void)ignored;
    }
  }
  // The end: what every pipe still holds goes out first.
  std::vector<int> open;
  {
    std::lock_guard lock(pipes_mutex_);
    for (const auto& [fd, pipe] : pipes_) open.push_back(fd);
  }
  for (int fd : open) take(fd);
  std::lock_guard lock(mutex_);
  out_.flush();
  err_.flush();
}

// What one pipe holds: its whole lines go out; at its end, the rest too.
void BoxLog::take(int fd) {
  std::vector<char> buffer(16 * 1024);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;  // nothing more now
    std::unique_lock lock(pipes_mutex_);
    auto it = pipes_.find(fd);
    if (it == pipes_.end()) return;
    Pipe& pipe = it->second;
    if (n == 0) {
      Pipe gone = std::move(pipe);
      pipes_.erase(it);
      epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
      ::close(fd);
      lock.unlock();
      if (!gone.partial.empty()) module_line(gone.source, gone.partial, gone.stream);
      return;
    }
    pipe.partial.append(buffer.data(), size_t(n));
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = pipe.partial.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(pipe.partial.substr(start, end - start));
    pipe.partial.erase(0, start);
    if (pipe.partial.size() >= kLongestLine) {
      lines.push_back(pipe.partial);
      pipe.partial.clear();
    }
    std::string source = pipe.source;
    int stream = pipe.stream;
    lock.unlock();
    for (const std::string& line : lines) module_line(source, line, stream);
  }
}

}  // namespace appmgr
