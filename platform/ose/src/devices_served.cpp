// Served terminals: a device whose every call is a request to the terminal
// server.

#include <algorithm>
#include <cstring>
#include <utility>

#include "files_state.h"
#include "ose/bytes.h"

namespace ose {

using detail::fail;

namespace {

// The attach signal of one exchange: the server died meanwhile.
constexpr SIGSELECT kServerGone = 0x75FE;

// Sends `request` to `server` and waits for its answer `reply` (or an
// interrupt answer too, when `interrupt_too`). Null with errno EIO when the
// server dies first.
SIGNAL* exchange(PROCESS server, SIGNAL* request, SIGSELECT reply, bool interrupt_too = false) {
  // The attach is in place before the request goes out, so a server that dies while the caller
  // waits still ends the wait.
  SIGNAL* gone = alloc(4, kServerGone);
  OSATTREF ref = attach(&gone, server);
  send(&request, server);
  // The first entry counts the signal numbers after it. Without interrupts the reply is listed
  // twice, which keeps the count at 3.
  const SIGSELECT selection[] = {3, reply, interrupt_too ? term::kInterrupt : reply, kServerGone};
  SIGNAL* answer = receive_from(OS_NO_TIMEOUT, selection, server);
  if (get32(answer, 0) == kServerGone) {
    free_buf(&answer);
    errno = BSD_EIO;
    return nullptr;
  }
  // Only a live server's answer gets here: the attach is still pending and must be withdrawn,
  // while in the branch above its signal has already come and been freed.
  detach(&ref);
  return answer;
}

// The status of an answer (EIO for one too short to hold it); 0 or -1 with
// errno set. Frees the answer when it failed.
int answer_status(SIGNAL** answer, OSBUFSIZE size) {
  // `size` is the shortest valid answer, tested first so that the status word at offset 8 is read
  // only when the answer holds it.
  int status = sigsize(answer) < size ? BSD_EIO : int(get32(*answer, 8));
  if (status == 0) return 0;
  free_buf(answer);
  return fail(status);
}

class ServedTerminal final : public DeviceFile {
 public:
  ServedTerminal(PROCESS server, uint32_t handle, bool nonblocking)
      : server_(server), handle_(handle), nonblocking_(nonblocking) {}

  ssize_t read(void* buf, size_t n) override {
    if (n == 0) return 0;
    SIGNAL* request = alloc(20, term::kRead);
    put32(request, 4, handle_);
    put32(request, 8, uint32_t(std::min<size_t>(n, term::kMaxTransfer)));
    // The word at 12 asks the server to wait for input; a non-blocking open sends 0 and may get an
    // empty answer.
    put32(request, 12, nonblocking_ ? 0 : 1);
    put32(request, 16, 1);
    SIGNAL* answer = exchange(server_, request, term::kReadReply, true);
    if (answer == nullptr || answer_status(&answer, 16) != 0) return -1;
    uint32_t count = get32(answer, 12);
    // The subtraction cannot wrap, as answer_status has demanded at least 16 bytes. A 20-byte
    // answer may thus claim 4 bytes of data at most.
    if (count > sigsize(&answer) - 16 || count > n) {  // more than it carries, or than was asked
      free_buf(&answer);
      return fail(BSD_EIO);
    }
    std::memcpy(buf, reinterpret_cast<const uint8_t*>(answer) + 16, count);
    free_buf(&answer);
    // An empty answer means "nothing yet" to a non-blocking open, but is handed on as 0, the end
    // of input, to a blocking one.
    if (count == 0 && nonblocking_) return fail(BSD_EAGAIN);
    return ssize_t(count);
  }

  ssize_t write(const void* buf, size_t n) override {
    const uint8_t* bytes = static_cast<const uint8_t*>(buf);
    size_t done = 0;
    while (done < n) {
      uint32_t chunk = uint32_t(std::min<size_t>(n - done, term::kMaxTransfer));
      SIGNAL* request = alloc(12 + chunk, term::kWrite);
      put32(request, 4, handle_);
      put32(request, 8, chunk);
      std::memcpy(reinterpret_cast<uint8_t*>(request) + 12, bytes + done, chunk);
      SIGNAL* answer = exchange(server_, request, term::kWriteReply);
      // Chunks taken before the failure are reported as a short count: if the third chunk fails,
      // the caller gets twice kMaxTransfer, and -1 only when the first one failed.
      if (answer == nullptr || answer_status(&answer, 16) != 0) return done > 0 ? ssize_t(done) : -1;
      free_buf(&answer);
      done += chunk;
    }
    return ssize_t(n);
  }

  PROCESS server() const override { return server_; }
  uint32_t handle() const override { return handle_; }
  bool is_terminal() const override { return true; }

  int configure(uint32_t item, uint32_t value) override {
    SIGNAL* request = alloc(16, term::kConfigure);
    put32(request, 4, handle_);
    put32(request, 8, item);
    put32(request, 12, value);
    SIGNAL* answer = exchange(server_, request, term::kConfigureReply);
    if (answer == nullptr || answer_status(&answer, 12) != 0) return -1;
    free_buf(&answer);
    return 0;
  }

  int query(uint32_t item, uint32_t* value) override {
    // Other items are refused here without asking the server, whereas configure passes each item
    // on and leaves the verdict to it.
    if (item != EFS_TERM_MODE) return fail(BSD_EINVAL);
    SIGNAL* request = alloc(8, term::kInfo);
    put32(request, 4, handle_);
    SIGNAL* answer = exchange(server_, request, term::kInfoReply);
    // The mode is the word at offset 48, so the answer must have 48 + 4 = 52 bytes.
    if (answer == nullptr || answer_status(&answer, 52) != 0) return -1;
    *value = get32(answer, 48);
    free_buf(&answer);
    return 0;
  }

 private:
  const PROCESS server_;
  const uint32_t handle_;
  const bool nonblocking_;
};

}  // namespace

// The server is hunted by name at each open, not when the opener is made. A file keeps the pid it
// was opened with, so after a server restart only new opens reach the new one.
DeviceOpen served_terminal(std::string server, std::string terminal) {
  return [server = std::move(server), terminal = std::move(terminal)](int flags) -> std::shared_ptr<DeviceFile> {
    PROCESS pid = 0;
    if (!hunt(server.c_str(), 0, &pid, nullptr)) {
      errno = BSD_ENOENT;
      return nullptr;
    }
    SIGNAL* request = alloc(8 + term::kNameBytes, term::kOpen);
    put32(request, 4, 0);
    put_text(request, 8, term::kNameBytes, terminal.c_str());
    SIGNAL* answer = exchange(pid, request, term::kOpenReply);
    if (answer == nullptr || answer_status(&answer, 12) != 0) return nullptr;
    uint32_t handle = get32(answer, 4);
    free_buf(&answer);
    return std::make_shared<ServedTerminal>(pid, handle, (flags & EFS_O_NONBLOCK) != 0);
  };
}

}  // namespace ose
