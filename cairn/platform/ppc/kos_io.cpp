// The terminal stream.

#include "cairn/platform/ppc/kos_io.h"

#include <termios.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cairn/platform/ppc/cli_event.h"
#include "ose/bytes.h"
#include "utils/dbg.h"
#include "utils/fmt.h"

namespace cairn {

namespace term_msg = ose::term;

namespace {

// The process variable `name` as a process id ("0x2a" or decimal); 0 when
// it is not set.
ose::PROCESS process_variable(const char* name) {
  char* text = ose::get_env(ose::current_process(), name);
  if (!text) return 0;
  // Base 0 lets the prefix choose the radix: "0x2a" and "42" both give 42, but a leading zero
  // means octal. Text without a number gives 0, which callers treat like an unset variable.
  ose::PROCESS pid = ose::PROCESS(std::strtoul(text, nullptr, 0));
  ose::free_buf(&text);
  return pid;
}

// Writes straight to the stream and flushes, without going through display(), so what is printed
// here reaches neither the log file nor the held output of a prompt.
void print(const char* text) {
  ose::fputs(text, ose::stdout_stream());
  ose::fflush(ose::stdout_stream());
}

template <class... Args>
void print_formatted(const char* format, Args... args) {
  char buf[64];
  utils::snprintf(buf, sizeof buf, format, args...);
  print(buf);
}

// The terminal-information request and its reply; null when the server died
// meanwhile (`gone` then holds the signal that said so: the attach signal or
// the parent's 252).
ose::SIGNAL* terminal_information(ose::PROCESS server, uint32_t handle, ose::SIGNAL** gone) {
  // The attach comes before the request: if the server dies at any moment after that, kServerGone
  // arrives and ends the receive below, which has no time-out.
  ose::SIGNAL* watch = ose::alloc(4, kos_io::kServerGone);
  ose::OSATTREF ref = ose::attach(&watch, server);
  ose::SIGNAL* request = ose::alloc(8, term_msg::kInfo);
  ose::put32(request, 4, handle);
  ose::send(&request, server);
  // The first element counts the signal numbers after it, so it must change with the list.
  const ose::SIGSELECT selection[] = {3, term_msg::kInfoReply, ose::OS_ATTACH_SIG, kos_io::kServerGone};
  ose::SIGNAL* reply = ose::receive(selection);
  if (ose::get32(reply, 0) == term_msg::kInfoReply) {
    ose::detach(&ref);
    return reply;
  }
  // When kServerGone arrived, the attach has already fired and there is nothing to cancel. After
  // the parent's signal it is still armed, and left alone it could deliver a kServerGone later.
  if (ose::get32(reply, 0) != kos_io::kServerGone) ose::detach(&ref);
  *gone = reply;
  return nullptr;
}

// The next of the signals in `selection` within `timeout` ms (0 polls), or
// null. Read answers and interrupts count only from `server`, the session's
// terminal server: any other process's are dropped, and the wait goes on to
// the same deadline.
ose::SIGNAL* receive_input(ose::PROCESS server, ose::OSTIME timeout, const ose::SIGSELECT* selection) {
  const ose::OSTICK start = ose::get_ticks();
  for (;;) {
    const ose::OSTICK waited = ose::get_ticks() - start;
    // Each round waits only for what is left: with a timeout of 2000, a signal dropped at 300
    // leaves 1700. Past the deadline the wait becomes a poll, so signals already queued are still
    // looked at.
    ose::SIGNAL* sig = ose::receive_w_tmo(waited < timeout ? timeout - waited : 0, selection);
    if (!sig) return nullptr;
    const ose::SIGSELECT number = ose::get32(sig, 0);
    const bool input = number == term_msg::kReadReply || number == term_msg::kInterrupt;
    if (!input || ose::sender(&sig) == server) return sig;
    utils::dbgprintf("kos_io::waitForInput: unexpected signal %08x\n", number);
    ose::free_buf(&sig);
  }
}

}  // namespace

// On failure the outputs keep their former values, which reopenStdin() relies on because it
// ignores the result.
bool kos_io::examine(int fd, ose::PROCESS* server, uint32_t* handle) {
  ose::FdInfo info;
  if (ose::efs_examine_fd(fd, &info) != 0) return false;
  *server = info.server;
  *handle = info.handle;
  return true;
}

void kos_io::setMode(uint32_t mode) { ose::efs_configure(0, ose::EFS_TERM_MODE, mode); }

bool kos_io::init() {
  if (!examine(0, &inputServer, &inputHandle) || !examine(1, &outputServer, &outputHandle)) return false;
  // Attached without a signal of its own, so the parent's death arrives as OS_ATTACH_SIG, which
  // both the information request and waitForInput() select.
  if (ose::PROCESS parent = process_variable("PARENT")) ose::attach(nullptr, parent);
  parentGone = false;
  ose::SIGNAL* gone = nullptr;
  if (outputServer == 0) {
    // Not a served terminal: its mode is the file library's own.
    ose::efs_query(1, ose::EFS_TERM_MODE, &savedMode);
  } else if (ose::SIGNAL* reply = terminal_information(outputServer, outputHandle, &gone)) {
    // The mode word occupies bytes 48 to 51, hence the minimum of 52. A short reply or a non-zero
    // status leaves savedMode as it was.
    if (ose::sigsize(&reply) >= 52 && ose::get32(reply, 8) == 0) savedMode = ose::get32(reply, 48);
    ose::free_buf(&reply);
  }
  // Must follow the query above; otherwise savedMode would hold this 0 and shutdown() could not
  // give the terminal its former mode back.
  setMode(0);
  // With full buffering the pieces given to display() collect until a flush, so an answer and its
  // prompt can leave in one write.
  ose::set_buffering(ose::stdout_stream(), _IOFBF);
  readPending = false;
  // The request has consumed the death signal, so no later wait would see it. Here either death,
  // the server's or the parent's, ends the process.
  if (gone) ose::kill_proc(ose::current_process());
  return true;
}

bool kos_io::initBatch() {
  std::string output;
  if (char* path = ose::get_env(ose::current_process(), "SCRIPT_OUT")) {
    // Keeps at most 49 characters of the path; a longer one is cut there.
    output.assign(path, std::min<size_t>(std::strlen(path), 49));
    ose::free_buf(&path);
  }
  batch = true;
  // Only EBADF means that the descriptor is not open; lseek can also fail on an open one that
  // cannot seek.
  auto missing = [](int fd) { return ose::lseek(fd, 0, SEEK_CUR) < 0 && errno == ose::BSD_EBADF; };
  if (missing(0)) ose::open("/null", ose::EFS_O_RDONLY);
  // The script's output is the operator's, not everybody's.
  if (missing(1) && !output.empty())
    ose::open(output.c_str(), ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC, 0644);
  // The three steps go in ascending order because open and dup take the lowest free number: the
  // input must fill 0 before the output can land on 1 and its copy on 2.
  if (missing(2)) ose::dup(1);
  return true;
}

void kos_io::shutdown() {
  flush();
  setMode(savedMode);
}

// The descriptor stays open; only the mode that init() found is put back. reopenStdin() is the
// counterpart and leaves savedMode alone, so shutdown() still restores the first mode.
void kos_io::closeStdin() { setMode(savedMode); }

void kos_io::reopenStdin() {
  examine(0, &inputServer, &inputHandle);
  setMode(0);
}

// Returns -1 when no more input will come, 0 when there is nothing yet, or else the number of the
// signal whose bytes were appended to `input`. The read request outlives the call: readPending
// stays set after a time-out, so the next call waits for the same answer instead of sending a
// second request.
int kos_io::waitForInput(int seconds, std::string& input) {
  if (seconds > 0) flush();  // a poll does not wait: its caller goes on writing
  int result = -1;
  if (!parentGone) {
    if (!readPending) {
      readPending = true;
      ose::SIGNAL* request = ose::alloc(20, term_msg::kRead);
      ose::put32(request, 4, inputHandle);
      ose::put32(request, 8, uint32_t(-2));
      ose::put32(request, 12, 1);
      ose::put32(request, 16, 1);
      ose::send(&request, inputServer);
    }
    const ose::SIGSELECT selection[] = {4, ose::OS_ATTACH_SIG, kServerGone, term_msg::kInterrupt, term_msg::kReadReply};
    result = 0;
    if (ose::SIGNAL* sig = receive_input(inputServer, ose::OSTIME(seconds) * 1000, selection)) {
      ose::SIGSELECT number = ose::get32(sig, 0);
      // Only the bytes the answer carries, whatever its count says.
      uint32_t size = ose::sigsize(&sig);
      // The bytes start at offset 16. A 19-byte answer that claims 4000 yields 3, and the test for
      // less than 16 keeps the unsigned subtraction from wrapping.
      uint32_t count = size < 16 ? 0 : std::min(ose::get32(sig, 12), size - 16);
      const char* bytes = reinterpret_cast<const char*>(sig) + 16;
      switch (number) {
        case ose::OS_ATTACH_SIG:
          utils::dbgprintf("kos_io::waitForInput: received OS-ATTACH, killing proc, %08x (parent died)\n", number);
          // This sticks: later calls skip the wait and return -1 at once. The process is not
          // killed here; the caller has to act on the result.
          parentGone = true;
          result = -1;
          break;
        case kServerGone:
          utils::dbgprintf("kos_io::waitForInput: received CONFM-ATTACH, killing proc, %08x (con-FM died)\n", number);
          ose::free_buf(&sig);
          ose::kill_proc(ose::current_process());
          break;
        case term_msg::kInterrupt:
          utils::dbgprintf("kos_io::waitForInput: received CTRL-C %08x\n", number);
          input.append(bytes, count);
          result = int(term_msg::kInterrupt);
          // An interrupt uses up the outstanding read just as a reply does, so the next call must
          // send a new request.
          readPending = false;
          break;
        case term_msg::kReadReply:
          input.append(bytes, count);
          // An empty answer looks like a time-out to the caller, but readPending is cleared, so
          // the next call asks again.
          result = count > 0 ? int(term_msg::kReadReply) : 0;
          // A read the server refuses (the terminal closed or unknown) ends
          // the input, as a closed terminal does.
          if (count == 0 && size >= 12 && ose::get32(sig, 8) != 0) result = -1;
          readPending = false;
          break;
        default: utils::dbgprintf("kos_io::waitForInput: unexpected signal %08x\n", number); break;
      }
      ose::free_buf(&sig);
    }
  }
  // Runs on every call that returns, even a poll or one after the parent's death, so events are
  // still taken when input has ended.
  cli::cli_CliEvent_ReceiveEvents();
  return result;
}

void kos_io::display(const std::string& text) {
  if (batch) {
    // Bypasses the stream and writes by length, so embedded NUL bytes get through, while fputs
    // below stops at the first. The order with print() holds because print() flushes its own text
    // each time.
    ose::write(1, text.data(), text.size());
    ose::fflush(ose::stdout_stream());
  } else {
    ose::fputs(text.c_str(), ose::stdout_stream());
  }
  if (logging && logFile) {
    ose::fputs(text.c_str(), logFile);
    // Flushed per piece, unlike the terminal's text, so the log is up to date even if the process
    // is killed.
    ose::fflush(logFile);
  }
}

void kos_io::flush() { ose::fflush(ose::stdout_stream()); }

void kos_io::getTermInfo() {
  ose::SIGNAL* gone = nullptr;
  ose::SIGNAL* reply = terminal_information(outputServer, outputHandle, &gone);
  if (gone) {
    // As a wait for input would have taken it.
    bool server_gone = ose::get32(gone, 0) == kServerGone;
    ose::free_buf(&gone);
    if (server_gone) ose::kill_proc(ose::current_process());
    parentGone = true;
    return;
  }
  // A reply too short to hold the mode shows as "Flags [0000]"; a mode of 3 shows as "Flags
  // [0003]".
  uint32_t mode = ose::sigsize(&reply) >= 52 ? ose::get32(reply, 48) : 0;
  ose::free_buf(&reply);
  print_formatted("Flags [%4.4X]\n", mode);
}

kos_io& kos_io::operator<<(char c) {
  display(std::string(1, c));
  return *this;
}

kos_io& kos_io::operator<<(const char* text) {
  display(text);
  return *this;
}

kos_io& kos_io::operator<<(const std::string& text) {
  display(text);
  return *this;
}

kos_io& kos_io::operator<<(bool b) {
  print(b ? "true" : "false");
  return *this;
}

kos_io& kos_io::operator<<(int v) {
  print_formatted("%d", v);
  return *this;
}

kos_io& kos_io::operator<<(long v) { return *this << int(v); }
kos_io& kos_io::operator<<(short v) { return *this << int(v); }

kos_io& kos_io::operator<<(unsigned int v) {
  print_formatted("%u", v);
  return *this;
}

kos_io& kos_io::operator<<(unsigned long v) { return *this << static_cast<unsigned int>(v); }
kos_io& kos_io::operator<<(unsigned short v) { return *this << static_cast<unsigned int>(v); }

namespace {
// The overloads that end here catch types that would otherwise convert silently: an unsigned char
// would print as an int, and a void pointer as "true" or "false".
kos_io& complain(kos_io& io, const char* what) {
  print("Don't know how to print ");
  print(what);
  print(".\n");
  return io;
}
}  // namespace

kos_io& kos_io::operator<<(unsigned char) { return complain(*this, "unsigned char"); }
kos_io& kos_io::operator<<(const unsigned char*) { return complain(*this, "unsigned char*"); }
kos_io& kos_io::operator<<(long long) { return complain(*this, "long long"); }
kos_io& kos_io::operator<<(unsigned long long) { return complain(*this, "unsigned long long"); }
kos_io& kos_io::operator<<(double) { return complain(*this, "double"); }
kos_io& kos_io::operator<<(float) { return complain(*this, "float"); }
kos_io& kos_io::operator<<(const void*) { return complain(*this, "void*"); }
kos_io& kos_io::operator<<(std::ostream& (*)(std::ostream&)) { return complain(*this, "endl"); }

void stdin_raw() {}
void stdin_cooked() {}
void stdin_reset() { stdin_cooked(); }

namespace {
// Both flags change together because IGNBRK overrides BRKINT: setting BRKINT alone would have no
// effect while breaks are ignored. Returns -1 when `fd` is not a terminal.
int set_break(int fd, bool enable) {
  termios t;
  if (::tcgetattr(fd, &t) != 0) return -1;
  if (enable) {
    t.c_iflag |= BRKINT;
    t.c_iflag &= ~tcflag_t(IGNBRK);
  } else {
    t.c_iflag &= ~tcflag_t(BRKINT);
    t.c_iflag |= IGNBRK;
  }
  return ::tcsetattr(fd, TCSANOW, &t);
}
}  // namespace

int enable_int(int fd) { return set_break(fd, true); }
int disable_int(int fd) { return set_break(fd, false); }

}  // namespace cairn
