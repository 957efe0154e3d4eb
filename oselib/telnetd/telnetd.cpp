// The telnet server: the listener "telnetd" and a session process per
// connection, the master of its pseudo-terminal.

#include "oselib/telnetd/telnetd.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kosInetApi/ksl.h"
#include "kosInetApi/ksl_signals.h"
#include "loadmod/event.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "oselib/telnetd/telnet_protocol.h"
#include "utils/dbg.h"
#include "utils/login.h"
#include "utils/operator_port.h"
#include "utils/unixSignal/unixSignal.h"

namespace telnetd {
namespace {

using namespace kosInetApi;
namespace term = ose::term;

constexpr const char* kRefusal = "Too many telnet sessions, try again later.\r\n";
// The listener's word to a new session: +4 the socket, +8 the peer's
// address, +12 its port, +16 the terminal's number.
constexpr ose::SIGSELECT kSessionStart = 0x7E80;
constexpr ose::OSBUFSIZE kSessionStartBytes = 20;
// The stack's signal of waiting input.
constexpr ose::SIGSELECT kInputReady = utils::SIG_POSIX_BASE + 23;
// A session's word to the listener that it refused its connection: +4 the
// peer's address, +8 its port.
constexpr ose::SIGSELECT kSessionRefused = 0x7E81;
constexpr ose::OSBUFSIZE kSessionRefusedBytes = 12;
// The listener's time-out: the refusals of the second since the last line
// are told.
constexpr ose::SIGSELECT kRefusalsDue = 0x7E82;
constexpr ose::OSTIME kRefusalPeriodMs = 1000;
constexpr int kChunk = 1024;
constexpr size_t kStallPoll = 20, kStallLimit = 60000;  // ms
// The connections that wait to be accepted. A burst beyond it is lost to
// the kernel's defence against SYN floods, without a word: the client holds
// a connection the box has forgotten, and waits for a prompt for ever. A
// burst within it gets its prompts and, beyond the sessions, its refusals.
constexpr int kBacklog = 1024;

ose::PROCESS terminal_server() {
  ose::PROCESS pid = 0;
  return ose::hunt(term::kServerName, 0, &pid, nullptr) ? pid : 0;
}

// Sends all of `bytes` on the non-blocking socket, waiting while the client
// does not read, for at most kStallLimit ms without progress. False when the
// connection failed or stalled.
bool send_all(int fd, const std::string& bytes) {
  for (size_t sent = 0, waited = 0; sent < bytes.size();) {
    const int n = ksl_send(fd, bytes.data() + sent, int(bytes.size() - sent), 0);
    if (n > 0) {
      sent += size_t(n);
      waited = 0;
    } else if (n < 0 && *ksl_errno() == ose::BSD_EAGAIN && waited < kStallLimit) {
      ose::delay(kStallPoll);
      waited += kStallPoll;
    } else {
      return false;
    }
  }
  return true;
}

// Makes the socket non-blocking, its waiting input told to the caller.
void watch_input(int fd) {
  int on = 1;
  ksl_ioctl(fd, BSD_FIONBIO, &on);
  ksl_ioctl(fd, BSD_FIOSETOWN, int(ose::current_process()));
  ksl_ioctl(fd, BSD_FIOASYNC, &on);
}

// The stack's signal of waiting input: the proxy wants it back once handled
// when its byte +4 is 1.
void input_noticed(ose::SIGNAL** sig) {
  if (ose::sigsize(sig) >= 8 && ose::get8(*sig, 4) == 1) ose::send(sig, ose::sender(sig));
}

// The server's event (event module 0x4F, of its own): connections refused
// since the last one, for want of a session.
constexpr loadmod::EventArg kCountArg[] = {loadmod::evt_arg(loadmod::EVT_KIND_INT, loadmod::EVT_HEADER_BYTES, 4)};
const loadmod::EventRecord telnetd_evt_refused =
    loadmod::evt_record(0x4F0000, 4, "Telnet server refused %d connections: too many telnet sessions", kCountArg);
const loadmod::EventRecord* const kEventRecords[] = {&telnetd_evt_refused, nullptr};
const loadmod::EventTable kEvents(kEventRecords);

std::string peer_text(uint32_t address, uint32_t port) {
  return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
         std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF) + ":" + std::to_string(port);
}

// The refused connections, told in the box log and the event log at most
// once a second: the first at once, those that follow within the second in
// one line with their count once it is over. A burst of connections beyond
// the sessions costs a line a second, not one each.
class Refusals {
 public:
  // One refused, from `address`:`port`.
  void refused(uint32_t address, uint32_t port) {
    ++count_;
    last_from_ = peer_text(address, port);
    if (due_) return;
    const ose::OSTICK now = ose::get_ticks();
    if (told_once_ && ose::OSTICK(now - told_at_) < kRefusalPeriodMs) {
      arm(kRefusalPeriodMs - (now - told_at_));
      return;
    }
    tell();
    arm(kRefusalPeriodMs);
  }

  // The listener's time-out came: what the second refused is told.
  void due() {
    due_ = false;
    if (count_ == 0) return;
    tell();
    arm(kRefusalPeriodMs);
  }

 private:
  void tell() {
    std::fprintf(stderr, "[telnetd] refused %u telnet connection%s (too many telnet sessions), the last from %s\n",
                 count_, count_ == 1 ? "" : "s", last_from_.c_str());
    loadmod::genevent(&telnetd_evt_refused, count_);
    count_ = 0;
    told_at_ = ose::get_ticks();
    told_once_ = true;
  }
  void arm(ose::OSTIME ms) {
    ose::SIGNAL* sig = ose::alloc(4, kRefusalsDue);
    ose::request_tmo(ms, &sig);
    due_ = true;
  }

  uint32_t count_ = 0;  // refused since the last line
  std::string last_from_;
  ose::OSTICK told_at_ = 0;
  bool told_once_ = false;
  bool due_ = false;  // a time-out is on its way
};

class Session {
 public:
  Session(int fd, uint32_t number, const ose::OSENTRYPOINT& login)
      : fd_(fd), name_("/telnet/" + std::to_string(number)), login_body_(login) {}

  [[noreturn]] void run(uint32_t address, uint32_t port, ose::PROCESS listener) {
    server_ = terminal_server();
    if (!server_ || !create_terminal()) refuse(address, port, listener);
    watch_input(fd_);
    if (!send_all(fd_, TelnetProtocol::greeting()) || !start_login(address, port)) end();
    ose::attach(nullptr, server_);
    read_client();
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      handle(&sig);
      if (sig) ose::free_buf(&sig);
    }
  }

 private:
  // The terminal server refused its terminal: the listener counts it with
  // its own refusals.
  [[noreturn]] void refuse(uint32_t address, uint32_t port, ose::PROCESS listener) {
    send_all(fd_, kRefusal);
    ksl_close(fd_);
    ose::SIGNAL* told = ose::alloc(kSessionRefusedBytes, kSessionRefused);
    ose::put32(told, 4, address);
    ose::put32(told, 8, port);
    ose::send(&told, listener);
    ose::kill_proc(ose::current_process());
    for (;;) ose::delay(1000);
  }

  [[noreturn]] void end() {
    if (login_) ose::kill_proc(login_);
    if (handle_) utils::close_pseudo_terminal(server_, handle_, name_);
    ksl_close(fd_);
    ose::kill_proc(ose::current_process());
    for (;;) ose::delay(1000);
  }

  bool create_terminal() {
    handle_ = utils::create_pseudo_terminal(server_, name_);
    return handle_ != 0;
  }

  // The login process, on the terminal as its descriptors 0, 1 and 2.
  bool start_login(uint32_t address, uint32_t port) {
    login_ = utils::start_terminal_login(name_, ("login" + name_).c_str(), login_body_, address, port);
    return login_ != 0;
  }

  void handle(ose::SIGNAL** sig) {
    const ose::SIGSELECT number = ose::get32(*sig, 0);
    const ose::PROCESS from = ose::sender(sig);
    if (number == ose::OS_ATTACH_SIG) {
      if (from != login_ && from != server_) return;
      if (from == login_) login_ = 0;  // it is gone already
      end();
    } else if (number == kInputReady) {
      input_noticed(sig);
      read_client();
    } else if (from == server_ && number == term::kInputTaken) {
      input_busy_ = false;
      read_client();
    } else if (from == server_ && number == term::kOutput && ose::sigsize(sig) >= 12) {
      write_client(sig);
    } else {
      utils::dbgprintf("telnetd %s: signal 0x%x from 0x%x dropped\n", name_.c_str(), unsigned(number), unsigned(from));
    }
  }

  // Reads what waits while the terminal takes input: each read becomes one
  // input, the next after the server took it.
  void read_client() {
    while (!input_busy_) {
      if (typed_.empty()) {
        char buffer[kChunk];
        const int n = ksl_recv(fd_, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && *ksl_errno() != ose::BSD_EAGAIN)) end();
        if (n < 0) return;
        std::string reply;
        protocol_.receive({buffer, size_t(n)}, &typed_, &reply);
        if (!reply.empty() && !send_all(fd_, reply)) end();
      }
      if (!typed_.empty()) send_input();
    }
  }

  void send_input() {
    typed_.erase(0, utils::send_terminal_input(server_, handle_, typed_));
    input_busy_ = true;
  }

  void write_client(ose::SIGNAL** sig) {
    const uint32_t count = std::min(ose::get32(*sig, 8), ose::sigsize(sig) - 12);
    std::string out;
    protocol_.send({reinterpret_cast<const char*>(*sig) + 12, count}, &out);
    if (!send_all(fd_, out)) end();
    ose::put32(*sig, 0, term::kOutputDone);
    ose::send(sig, server_);
  }

  int fd_;
  std::string name_;
  ose::OSENTRYPOINT login_body_;
  ose::PROCESS server_ = 0, login_ = 0;
  uint32_t handle_ = 0;
  TelnetProtocol protocol_;
  std::string typed_;
  bool input_busy_ = false;
};

class Listener {
 public:
  explicit Listener(TelnetdConfig config) : config_(std::move(config)), sessions_(config_.sessions, 0) {}

  int listen() {
    fd_ = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
    if (fd_ < 0) return *ksl_errno();
    int on = 1;
    ksl_setsockopt(fd_, BSD_SOL_SOCKET, BSD_SO_REUSEADDR, &on, sizeof on);
    const auto address = socket_address(config_.address, config_.port);
    if (ksl_bind(fd_, address.data(), int(address.size())) < 0 || ksl_listen(fd_, kBacklog) < 0) return *ksl_errno();
    return 0;
  }

  // Accepts the connections as they are noticed; the ended sessions'
  // numbers are free again.
  [[noreturn]] void run() {
    watch_input(fd_);
    accept_waiting();
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      const ose::SIGSELECT number = ose::get32(sig, 0);
      if (number == kInputReady) {
        input_noticed(&sig);
        accept_waiting();
      } else if (number == ose::OS_ATTACH_SIG) {
        for (ose::PROCESS& s : sessions_)
          if (s == ose::sender(&sig)) s = 0;
      } else if (number == kSessionRefused && ose::sigsize(&sig) >= kSessionRefusedBytes &&
                 is_session(ose::sender(&sig))) {
        refusals_.refused(ose::get32(sig, 4), ose::get32(sig, 8));
      } else if (number == kRefusalsDue && ose::sender(&sig) == ose::current_process()) {
        refusals_.due();
      } else {
        utils::dbgprintf("telnetd: signal 0x%x from 0x%x dropped\n", unsigned(number), unsigned(ose::sender(&sig)));
      }
      if (sig) ose::free_buf(&sig);
    }
  }

 private:
  static std::array<uint8_t, KSL_SOCKADDR_IN_BYTES> socket_address(uint32_t address, uint16_t port) {
    std::array<uint8_t, KSL_SOCKADDR_IN_BYTES> a{};
    a[0] = KSL_SOCKADDR_IN_BYTES;
    a[1] = uint8_t(BSD_AF_INET);
    a[2] = uint8_t(port >> 8);
    a[3] = uint8_t(port);
    for (int i = 0; i < 4; ++i) a[4 + i] = uint8_t(address >> (24 - 8 * i));
    return a;
  }

  void accept_waiting() {
    for (;;) {
      std::array<uint8_t, KSL_SOCKADDR_IN_BYTES> peer{};
      int length = int(peer.size());
      const int fd = ksl_accept(fd_, peer.data(), &length);
      if (fd < 0) return;
      // An interactive session: its small writes (the echo, the lines, the
      // prompt) go at once, not held for the client's delayed ACK.
      int on = 1;
      ksl_setsockopt(fd, BSD_IPPROTO_TCP, BSD_TCP_NODELAY, &on, sizeof on);
      const uint32_t address = uint32_t(peer[4]) << 24 | uint32_t(peer[5]) << 16 | uint32_t(peer[6]) << 8 | peer[7];
      serve(fd, address, uint32_t(peer[2]) << 8 | peer[3]);
    }
  }

  // A connection the box cannot serve gets the refusal line and is closed.
  void refuse(int fd, uint32_t address, uint32_t port) {
    send_all(fd, kRefusal);
    ksl_close(fd);
    refusals_.refused(address, port);
  }

  bool is_session(ose::PROCESS pid) const {
    return std::find(sessions_.begin(), sessions_.end(), pid) != sessions_.end();
  }

  void serve(int fd, uint32_t address, uint32_t port) {
    size_t slot = 0;
    while (slot < sessions_.size() && sessions_[slot]) ++slot;
    if (slot == sessions_.size()) return refuse(fd, address, port);
    const auto number = uint32_t(slot);
    const std::string name = "telnet/" + std::to_string(number);
    const ose::OSENTRYPOINT login = config_.login;
    const ose::PROCESS session = ose::create_process(
        ose::OS_PRI_PROC, name.c_str(),
        [number, login] {
          const ose::SIGSELECT start[] = {1, kSessionStart};
          ose::SIGNAL* sig = ose::receive(start);
          Session s(int(ose::get32(sig, 4)), number, login);
          const uint32_t peer_address = ose::get32(sig, 8), peer_port = ose::get32(sig, 12);
          const ose::PROCESS listener = ose::sender(&sig);
          ose::free_buf(&sig);
          s.run(peer_address, peer_port, listener);
        },
        8192, ose::get_pri(ose::current_process()), 0, 0, nullptr, 0, 0);
    const auto pid = uint32_t(session);
    // A session the socket service has no room for (the hand-over
    // refused) is refused as one beyond the limit.
    if (!session || ksl_setsockopt(fd, BSD_SOL_SOCKET, int(SO_HANDOVER), &pid, 4) < 0) {
      if (session) ose::kill_proc(session);
      return refuse(fd, address, port);
    }
    sessions_[slot] = session;
    ose::attach(nullptr, session);
    ose::SIGNAL* start = ose::alloc(kSessionStartBytes, kSessionStart);
    ose::put32(start, 4, uint32_t(fd));
    ose::put32(start, 8, address);
    ose::put32(start, 12, port);
    ose::put32(start, 16, number);
    ose::send(&start, session);
    ose::start(session);
  }

  TelnetdConfig config_;
  std::vector<ose::PROCESS> sessions_;
  Refusals refusals_;
  int fd_ = -1;
};

}  // namespace

ose::PROCESS start_telnetd(const TelnetdConfig& config, int* error) {
  const ose::PROCESS caller = ose::current_process();
  constexpr ose::SIGSELECT kListening = kSessionStart + 1;
  const ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, "telnetd",
      [config, caller] {
        Listener listener(config);
        const int error = listener.listen();
        ose::SIGNAL* told = ose::alloc(8, kListening);
        ose::put32(told, 4, uint32_t(error));
        ose::send(&told, caller);
        if (error) ose::kill_proc(ose::current_process());
        listener.run();
      },
      8192, ose::get_pri(caller), 0, 0, nullptr, 0, 0);
  ose::start(pid);
  const ose::SIGSELECT listening[] = {1, kListening};
  ose::SIGNAL* told = ose::receive_from(ose::OS_NO_TIMEOUT, listening, pid);
  const int failed = told ? int(ose::get32(told, 4)) : ose::BSD_EIO;
  if (told) ose::free_buf(&told);
  if (error) *error = failed;
  return failed ? 0 : pid;
}

void telnetd_main() {
  TelnetdConfig config;
  config.port = utils::operator_port("port.telnet", config.port);
  if (config.port == 0) {
    utils::dbgprintf("telnetd: port.telnet %s refused\n", utils::main_variable("port.telnet").c_str());
    return;
  }
  config.address = utils::operator_listen_address();
  config.login = utils::kos_login;
  const std::string where = utils::listen_where(config.address, config.port);
  // The operator learns where telnet is served, or why not yet: another
  // program may hold the port for a while.
  ose::PROCESS listener = 0;
  for (uint32_t wait = utils::kListenRetryFirstMs;; wait = utils::next_listen_retry(wait)) {
    int error = 0;
    listener = start_telnetd(config, &error);
    if (listener) break;
    std::fprintf(stderr, "[telnetd] cannot serve telnet on %s: %s; trying again in %u s\n", where.c_str(),
                 utils::listen_cause(error).c_str(), unsigned(wait / 1000));
    ose::delay(wait);
  }
  std::fprintf(stderr, "[telnetd] serves telnet on %s\n", where.c_str());
  ose::attach(nullptr, listener);
  const ose::SIGSELECT ended[] = {1, ose::OS_ATTACH_SIG};
  ose::SIGNAL* sig = ose::receive_from(ose::OS_NO_TIMEOUT, ended, listener);
  ose::free_buf(&sig);
}

}  // namespace telnetd
