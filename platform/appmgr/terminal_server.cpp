// The terminal server.
//
// One process serves every terminal; the bytes of each terminal come and go
// through its master. The box console's master is a pair of processes of the
// server's own: one reads the console (waiting in the file library) and
// hands what it read over as input, the other writes the output.

#include "appmgr/terminal_server.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ose/bytes.h"
#include "ose/files.h"

namespace appmgr {
namespace {

using namespace ose::term;
using ose::PROCESS;
using ose::SIGNAL;
using ose::SIGSELECT;

constexpr SIGSELECT kReady = 0x75FB;       // server to its starter: the console is open
constexpr SIGSELECT kReaderGone = 0x75FC;  // attach: a process whose reads wait died
constexpr SIGSELECT kMasterGone = 0x75FD;  // attach: a master died
constexpr SIGSELECT kServerGone = 0x75FE;  // attach: the console's processes see the server die
constexpr uint32_t kTypedLimit = 4096;     // typed bytes waiting for readers before the master is held
constexpr size_t kOutputLimit = 16;        // outputs queued (echo included) before the master is held
constexpr uint32_t kLineLimit = 255;       // characters of a line being typed in line mode
constexpr uint32_t kModeBits = ose::EFS_TERM_ECHO | ose::EFS_TERM_LINE;
constexpr uint32_t kConsoleChunk = 256;  // bytes the console's reader takes at a time

uint8_t* bytes_of(SIGNAL* sig) { return reinterpret_cast<uint8_t*>(sig); }

// Answers `to` with a new signal of `size` bytes: the number, the handle and
// the status; `fill` adds the rest.
template <class Fill>
void answer(PROCESS to, SIGSELECT number, uint32_t size, uint32_t handle, uint32_t status, Fill fill) {
  SIGNAL* sig = ose::alloc(size, number);
  std::memset(bytes_of(sig) + 4, 0, size - 4);
  ose::put32(sig, 4, handle);
  ose::put32(sig, 8, status);
  fill(sig);
  ose::send(&sig, to);
}

void answer(PROCESS to, SIGSELECT number, uint32_t size, uint32_t handle, uint32_t status) {
  answer(to, number, size, handle, status, [](SIGNAL*) {});
}

struct PendingRead {
  PROCESS reader;
  uint32_t most;  // 1 .. kMaxTransfer
  bool wait;      // false: answer at once, with what there is
};

// Bytes on their way to the master: a writer's request (renumbered as the
// output), or the echo of what was typed (writer 0).
struct Output {
  PROCESS writer;
  uint32_t count;
  SIGNAL* sig;  // null once sent to the master
};

struct Terminal {
  uint32_t handle;
  std::string name;
  PROCESS master;     // input and close come from it; its death ends the terminal
  PROCESS output_to;  // takes the output: the master, or the console's writer
  ose::OSATTREF master_ref = 0;
  uint32_t mode = ose::EFS_TERM_ECHO | ose::EFS_TERM_LINE;
  std::string typed;        // delivered input, for the readers
  std::string line;         // the line being typed, in line mode
  bool after_cr = false;    // a line feed or NUL after a carriage return is dropped
  bool input_owed = false;  // the master waits for kInputTaken
  std::deque<PendingRead> reads;
  std::vector<PROCESS> waits;  // the processes waiting for typed input, in order
  std::deque<Output> output;   // the front is at the master when its sig is null
};

class Server {
 public:
  void open_console();
  void serve();

 private:
  void take_console();

  void handle(SIGNAL* sig);
  Terminal* terminal(SIGNAL* sig, uint32_t min_size, SIGSELECT reply);
  Terminal* add(std::string name, PROCESS master, PROCESS output_to);
  void end(Terminal& t);

  void on_open(SIGNAL* sig);
  void on_create(SIGNAL* sig);
  void on_read(SIGNAL* sig);
  void on_write(SIGNAL* sig);
  void on_info(SIGNAL* sig);
  void on_configure(SIGNAL* sig);
  void on_ctrl_c_query(SIGNAL* sig);
  void on_wait(SIGNAL* sig);
  void on_input(SIGNAL* sig);
  void on_output_done(SIGNAL* sig);
  void on_close(SIGNAL* sig);
  void on_reader_gone(PROCESS reader);
  void on_master_gone(PROCESS master);

  void type(Terminal& t, uint8_t c, std::string& echo);
  void serve_reads(Terminal& t);
  void answer_read(Terminal& t, const PendingRead& r);
  void release_master(Terminal& t);
  void queue_output(Terminal& t, PROCESS writer, uint32_t count, SIGNAL* sig);
  void send_output(Terminal& t);
  void watch_reader(PROCESS reader);

  int console_ = -1;  // the box console, until a process first opens it
  std::map<uint32_t, Terminal> terminals_;
  std::map<PROCESS, ose::OSATTREF> readers_;  // processes watched for their reads
  uint32_t next_handle_ = 1;
};

// ---------------------------------------------------------------------------
// The console's master: a reader and a writer on the server's descriptor.

void console_reader(PROCESS server, int fd, uint32_t handle) {
  SIGNAL* gone = ose::alloc(4, kServerGone);
  ose::attach(&gone, server);
  const SIGSELECT taken[] = {2, kInputTaken, kServerGone};
  uint8_t buf[kConsoleChunk];
  for (;;) {
    ssize_t n = ose::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    SIGNAL* input = ose::alloc(12 + uint32_t(n), kInput);
    ose::put32(input, 4, handle);
    ose::put32(input, 8, uint32_t(n));
    std::memcpy(bytes_of(input) + 12, buf, size_t(n));
    ose::send(&input, server);
    SIGNAL* reply = ose::receive_from(ose::OS_NO_TIMEOUT, taken, server);
    bool server_gone = ose::get32(reply, 0) == kServerGone;
    ose::free_buf(&reply);
    if (server_gone) return;
  }
  SIGNAL* close = ose::alloc(8, kClose);
  ose::put32(close, 4, handle);
  ose::send(&close, server);
}

void console_writer(PROCESS server, int fd) {
  SIGNAL* gone = ose::alloc(4, kServerGone);
  ose::attach(&gone, server);
  const SIGSELECT selection[] = {2, kOutput, kServerGone};
  for (;;) {
    SIGNAL* sig = ose::receive_from(ose::OS_NO_TIMEOUT, selection, server);
    if (ose::get32(sig, 0) == kServerGone) {
      ose::free_buf(&sig);
      return;
    }
    ose::write(fd, bytes_of(sig) + 12, ose::get32(sig, 8));
    ose::put32(sig, 0, kOutputDone);
    ose::set_sigsize(&sig, 8);
    ose::send(&sig, server);
  }
}

PROCESS start_console_process(const char* name, ose::OSENTRYPOINT body) {
  PROCESS pid = ose::create_process(ose::OS_PRI_PROC, name, std::move(body), 0, 10, 0, 0, nullptr, 0, 0);
  ose::efs_clone(pid);
  ose::start(pid);
  return pid;
}

// The box console, when the Linux process has one: "/tty" of this kernel,
// held from the start (so that the name can serve others afterwards) but
// left as it is until a process first opens it: until then it is the
// terminal of whoever runs the appliance, whose Ctrl-C still stops the box.
void Server::open_console() {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return;
  console_ = ose::open("/tty", ose::EFS_O_RDWR);
}

// The console's first user: character mode, and the pair of processes that
// carry its bytes.
void Server::take_console() {
  int fd = std::exchange(console_, -1);
  if (ose::efs_configure(fd, ose::EFS_TERM_MODE, 0) != 0) {
    ose::close(fd);
    return;
  }
  PROCESS server = ose::current_process();
  uint32_t handle = next_handle_;
  PROCESS writer = start_console_process("confm_out", [server, fd] { console_writer(server, fd); });
  PROCESS reader = start_console_process("confm_in", [server, fd, handle] { console_reader(server, fd, handle); });
  ose::close(fd);  // the two processes hold it
  add("/tty", reader, writer);
}

// ---------------------------------------------------------------------------
// Terminals

Terminal* Server::add(std::string name, PROCESS master, PROCESS output_to) {
  uint32_t handle = next_handle_++;
  Terminal& t = terminals_[handle];
  t.handle = handle;
  t.name = std::move(name);
  t.master = master;
  t.output_to = output_to;
  SIGNAL* gone = ose::alloc(4, kMasterGone);
  t.master_ref = ose::attach(&gone, master);
  return &t;
}

// The terminal a request names, its size checked; null otherwise, answered
// with EINVAL or EBADF under `reply` (none for 0).
Terminal* Server::terminal(SIGNAL* sig, uint32_t min_size, SIGSELECT reply) {
  PROCESS from = ose::sender(&sig);
  uint32_t reply_size = reply == kInfoReply ? 52 : 16;
  if (ose::sigsize(&sig) < min_size) {
    if (reply) answer(from, reply, reply_size, 0, ose::BSD_EINVAL);
    return nullptr;
  }
  uint32_t handle = ose::get32(sig, 4);
  auto it = terminals_.find(handle);
  if (it == terminals_.end()) {
    if (reply) answer(from, reply, reply_size, handle, ose::BSD_EBADF);
    return nullptr;
  }
  return &it->second;
}

// The terminal is gone: its readers get what was typed, then EIO; its
// writers EIO.
void Server::end(Terminal& t) {
  t.typed += t.line;
  t.line.clear();
  for (PendingRead& r : t.reads) {
    if (t.typed.empty()) {
      answer(r.reader, kReadReply, 16, t.handle, ose::BSD_EIO);
    } else {
      answer_read(t, r);
    }
  }
  for (PROCESS waiter : t.waits) answer(waiter, kWaitReply, 16, t.handle, ose::BSD_EIO);
  for (Output& o : t.output) {
    if (o.sig) ose::free_buf(&o.sig);
    if (o.writer) answer(o.writer, kWriteReply, 16, t.handle, ose::BSD_EIO);
  }
  if (t.output_to != t.master) ose::kill_proc(t.output_to);  // the console's writer
  terminals_.erase(t.handle);
}

// ---------------------------------------------------------------------------
// Requests

void Server::serve() {
  for (;;) {
    SIGNAL* sig = ose::receive(ose::kAnySignal);
    handle(sig);
  }
}

void Server::handle(SIGNAL* sig) {
  switch (ose::get32(sig, 0)) {
    case kOpen: on_open(sig); break;
    case kCreate: on_create(sig); break;
    case kRead: on_read(sig); break;
    case kWrite: on_write(sig); return;  // the request becomes the output
    case kInfo: on_info(sig); break;
    case kConfigure: on_configure(sig); break;
    case kCtrlCQuery: on_ctrl_c_query(sig); break;
    case kWait: on_wait(sig); break;
    case kInput: on_input(sig); break;
    case kOutputDone: on_output_done(sig); break;
    case kClose: on_close(sig); break;
    case kReaderGone: on_reader_gone(ose::sender(&sig)); break;
    case kMasterGone: on_master_gone(ose::sender(&sig)); break;
    default: break;
  }
  if (sig) ose::free_buf(&sig);
}

std::string name_of(SIGNAL* sig) {
  uint32_t size = ose::sigsize(&sig);
  if (size <= 8) return {};
  return std::string(reinterpret_cast<const char*>(sig) + 8, ose::text_length(sig, 8, std::min(size - 8, kNameBytes)));
}

void Server::on_open(SIGNAL* sig) {
  PROCESS from = ose::sender(&sig);
  std::string name = name_of(sig);
  if (name == "/tty" && console_ >= 0) take_console();
  auto it = std::find_if(terminals_.begin(), terminals_.end(), [&](const auto& t) { return t.second.name == name; });
  if (name.empty() || it == terminals_.end()) {
    answer(from, kOpenReply, 16, 0, name.empty() ? ose::BSD_EINVAL : ose::BSD_ENOENT);
    return;
  }
  answer(from, kOpenReply, 16, it->first, 0);
}

// A name as a device path has it: "/" and printable characters, no "..".
bool valid_name(const std::string& name) {
  if (name.size() < 2 || name.size() >= kNameBytes || name[0] != '/') return false;
  if (name.find("..") != std::string::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

void Server::on_create(SIGNAL* sig) {
  PROCESS from = ose::sender(&sig);
  std::string name = name_of(sig);
  if (!valid_name(name)) {
    answer(from, kCreateReply, 16, 0, ose::BSD_EINVAL);
    return;
  }
  bool taken = std::any_of(terminals_.begin(), terminals_.end(), [&](const auto& t) { return t.second.name == name; });
  if (taken) {
    answer(from, kCreateReply, 16, 0, ose::BSD_EEXIST);
    return;
  }
  Terminal* t = add(std::move(name), from, from);
  answer(from, kCreateReply, 16, t->handle, 0);
}

void Server::on_read(SIGNAL* sig) {
  Terminal* t = terminal(sig, 20, kReadReply);
  if (!t) return;
  int32_t most = int32_t(ose::get32(sig, 8));
  PendingRead r{ose::sender(&sig), most <= 0 ? kMaxTransfer : std::min(uint32_t(most), kMaxTransfer),
                ose::get32(sig, 12) != 0};
  watch_reader(r.reader);
  t->reads.push_back(r);
  serve_reads(*t);
}

void Server::on_write(SIGNAL* sig) {
  Terminal* t = terminal(sig, 12, kWriteReply);
  uint32_t count = t ? ose::get32(sig, 8) : 0;
  if (t && (count > ose::sigsize(&sig) - 12 || count > kMaxTransfer)) {
    answer(ose::sender(&sig), kWriteReply, 16, t->handle, ose::BSD_EINVAL);
    t = nullptr;
  }
  if (!t) {
    ose::free_buf(&sig);
    return;
  }
  queue_output(*t, ose::sender(&sig), count, sig);
}

void Server::on_info(SIGNAL* sig) {
  Terminal* t = terminal(sig, 8, kInfoReply);
  if (!t) return;
  uint32_t mode = t->mode;
  answer(ose::sender(&sig), kInfoReply, 52, t->handle, 0, [mode](SIGNAL* reply) { ose::put32(reply, 48, mode); });
}

// A session polls for Ctrl-C while a command runs and no read waits: the
// key and what was typed before it are taken.
void Server::on_ctrl_c_query(SIGNAL* sig) {
  Terminal* t = terminal(sig, 8, kCtrlCReply);
  if (!t) return;
  const size_t at = t->typed.find(char(kInterruptKey));
  if (at != std::string::npos) t->typed.erase(0, at + 1);
  answer(ose::sender(&sig), kCtrlCReply, 16, t->handle, 0,
         [&](SIGNAL* reply) { ose::put32(reply, 12, at != std::string::npos ? 1 : 0); });
}

// A session that waits for input without reading it; the handle stands at
// +8 here.
void Server::on_wait(SIGNAL* sig) {
  const PROCESS from = ose::sender(&sig);
  if (ose::sigsize(&sig) < 20) {
    answer(from, kWaitReply, 16, 0, ose::BSD_EINVAL);
    return;
  }
  auto it = terminals_.find(ose::get32(sig, 8));
  if (it == terminals_.end()) {
    answer(from, kWaitReply, 16, ose::get32(sig, 8), ose::BSD_EBADF);
    return;
  }
  watch_reader(from);
  it->second.waits.push_back(from);
  serve_reads(it->second);
}

void Server::on_configure(SIGNAL* sig) {
  Terminal* t = terminal(sig, 16, kConfigureReply);
  if (!t) return;
  uint32_t item = ose::get32(sig, 8);
  uint32_t mode = ose::get32(sig, 12);
  if (item != ose::EFS_TERM_MODE || (mode & ~kModeBits) != 0) {
    answer(ose::sender(&sig), kConfigureReply, 16, t->handle, ose::BSD_EINVAL);
    return;
  }
  if (!(mode & ose::EFS_TERM_LINE)) {  // what was typed of a line goes as it is
    t->typed += t->line;
    t->line.clear();
  }
  t->mode = mode;
  answer(ose::sender(&sig), kConfigureReply, 16, t->handle, 0);
  serve_reads(*t);
}

// ---------------------------------------------------------------------------
// The master's side

void Server::on_input(SIGNAL* sig) {
  Terminal* t = terminal(sig, 12, kInputTaken);
  if (!t || ose::sender(&sig) != t->master) return;
  uint32_t count = ose::get32(sig, 8);
  if (count > ose::sigsize(&sig) - 12) {
    answer(t->master, kInputTaken, 16, t->handle, ose::BSD_EINVAL);
    return;
  }
  std::string echo;
  for (uint32_t i = 0; i < count; ++i) type(*t, ose::get8(sig, 12 + i), echo);
  if (!echo.empty()) {
    SIGNAL* out = ose::alloc(12 + uint32_t(echo.size()), kOutput);
    ose::put32(out, 4, t->handle);
    ose::put32(out, 8, uint32_t(echo.size()));
    std::memcpy(bytes_of(out) + 12, echo.data(), echo.size());
    queue_output(*t, 0, uint32_t(echo.size()), out);
  }
  t->input_owed = true;
  serve_reads(*t);
}

// One typed byte, as the terminal's mode has it.
void Server::type(Terminal& t, uint8_t c, std::string& echo) {
  const bool echoing = t.mode & ose::EFS_TERM_ECHO;
  if (c == kInterruptKey) {
    t.line.clear();
    t.typed.push_back(char(c));
    return;
  }
  if (!(t.mode & ose::EFS_TERM_LINE)) {
    t.typed.push_back(char(c));
    if (echoing) echo.push_back(char(c));
    return;
  }
  const bool after_cr = std::exchange(t.after_cr, c == '\r');
  if (after_cr && (c == '\n' || c == '\0')) return;
  if (c == '\r' || c == '\n') {
    t.typed += t.line;
    t.typed.push_back('\n');
    t.line.clear();
    if (echoing) echo += "\r\n";
  } else if (c == 0x08 || c == 0x7F) {
    if (t.line.empty()) return;
    t.line.pop_back();
    if (echoing) echo += "\b \b";
  } else if (t.line.size() < kLineLimit) {
    t.line.push_back(char(c));
    if (echoing) echo.push_back(char(c));
  }
}

void Server::on_output_done(SIGNAL* sig) {
  Terminal* t = terminal(sig, 8, 0);
  if (!t || ose::sender(&sig) != t->output_to || t->output.empty() || t->output.front().sig) return;
  Output done = t->output.front();
  t->output.pop_front();
  if (done.writer)
    answer(done.writer, kWriteReply, 16, t->handle, 0, [&](SIGNAL* r) { ose::put32(r, 12, done.count); });
  send_output(*t);
  release_master(*t);
}

void Server::on_close(SIGNAL* sig) {
  Terminal* t = terminal(sig, 8, 0);
  if (!t || ose::sender(&sig) != t->master) return;
  ose::detach(&t->master_ref);
  end(*t);
}

void Server::on_master_gone(PROCESS master) {
  std::vector<uint32_t> gone;
  for (auto& [handle, t] : terminals_)
    if (t.master == master) gone.push_back(handle);
  for (uint32_t handle : gone) end(terminals_.at(handle));
}

void Server::on_reader_gone(PROCESS reader) {
  readers_.erase(reader);
  for (auto& [handle, t] : terminals_) {
    std::erase_if(t.reads, [reader](const PendingRead& r) { return r.reader == reader; });
    std::erase(t.waits, reader);
  }
}

// ---------------------------------------------------------------------------
// Moving the bytes

void Server::watch_reader(PROCESS reader) {
  if (readers_.count(reader)) return;
  SIGNAL* gone = ose::alloc(4, kReaderGone);
  readers_[reader] = ose::attach(&gone, reader);
}

void Server::serve_reads(Terminal& t) {
  if (!t.typed.empty()) {
    const uint32_t waiting = uint32_t(t.typed.size());
    for (PROCESS waiter : t.waits)
      answer(waiter, kWaitReply, 16, t.handle, 0, [waiting](SIGNAL* reply) { ose::put32(reply, 12, waiting); });
    t.waits.clear();
  }
  while (!t.reads.empty() && (!t.typed.empty() || !t.reads.front().wait)) {
    PendingRead r = t.reads.front();
    t.reads.pop_front();
    answer_read(t, r);
  }
  release_master(t);
}

// Lets the master send its next input once the readers and the output have
// room for it.
void Server::release_master(Terminal& t) {
  if (!t.input_owed || t.typed.size() >= kTypedLimit || t.output.size() >= kOutputLimit) return;
  t.input_owed = false;
  answer(t.master, kInputTaken, 16, t.handle, 0);
}

void Server::answer_read(Terminal& t, const PendingRead& r) {
  uint32_t count = std::min(uint32_t(t.typed.size()), r.most);
  bool interrupt = t.typed.find(char(kInterruptKey), 0) < count;
  answer(r.reader, interrupt ? kInterrupt : kReadReply, 16 + count, t.handle, 0, [&](SIGNAL* reply) {
    ose::put32(reply, 12, count);
    std::memcpy(bytes_of(reply) + 16, t.typed.data(), count);
  });
  t.typed.erase(0, count);
}

void Server::queue_output(Terminal& t, PROCESS writer, uint32_t count, SIGNAL* sig) {
  ose::put32(sig, 0, kOutput);
  t.output.push_back({writer, count, sig});
  if (t.output.size() == 1) send_output(t);
}

void Server::send_output(Terminal& t) {
  if (t.output.empty() || !t.output.front().sig) return;
  ose::send(&t.output.front().sig, t.output_to);
}

}  // namespace

ose::PROCESS start_terminal_server() {
  PROCESS starter = ose::current_process();
  PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, kServerName,
      [starter] {
        Server server;
        server.open_console();
        SIGNAL* ready = ose::alloc(4, kReady);
        ose::send(&ready, starter);
        server.serve();
      },
      0, 10, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  const SIGSELECT ready[] = {1, kReady};
  SIGNAL* sig = ose::receive_from(ose::OS_NO_TIMEOUT, ready, pid);
  ose::free_buf(&sig);
  return pid;
}

}  // namespace appmgr
