// The daemon: the listening socket, the accept loop, the refusals and the
// making of each session process.

#include "ssh/sshd_daemon.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "kosInetApi/ksl.h"
#include "kosInetApi/ksl_signals.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/ose.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_evt.h"
#include "ssh/sshd_main.h"
#include "ssh/sshd_signals.h"
#include "ssh/sshd_util.h"
#include "utils/kalloc.h"
#include "utils/operator_port.h"
#include "utils/text.h"
#include "utils/unixSignal/unixSignal.h"

namespace ssh {
namespace {

using namespace kosInetApi;

constexpr int kBacklog = 10;
// The socket service's notice of waiting input (SIGIO).
constexpr ose::SIGSELECT kInputReady = utils::SIG_POSIX_BASE + 23;
constexpr ose::OSTIME kFailureWaitMs = 5000, kListenSettleMs = 100, kHookupWaitMs = 5000;
constexpr ose::OSADDRESS kSessionStack = 16384;
constexpr ose::OSPRIORITY kPriority = 20;

using Address = std::array<uint8_t, KSL_SOCKADDR_IN_BYTES>;

Address socket_address(uint32_t address, uint16_t port) {
  Address a{};
  a[0] = KSL_SOCKADDR_IN_BYTES;
  a[1] = uint8_t(BSD_AF_INET);
  ose::put16(a.data(), 2, port);
  ose::put32(a.data(), 4, address);
  return a;
}

std::string dotted(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(address >> 24), unsigned(address >> 16 & 0xFF),
                unsigned(address >> 8 & 0xFF), unsigned(address & 0xFF));
  return text;
}

[[noreturn]] void end_daemon() {
  ose::delay(kFailureWaitMs);
  sshd_evt_IntError("sshd_daemon: process is terminating.");
  ose::kill_proc(ose::current_process());
  for (;;) ose::delay(1000);
}

// The family's numbers of this daemon.
struct Family {
  uint32_t subscriber, realm;
};

Family own_family() {
  const auto number = [](const char* name) {
    char* text = ose::get_env(ose::current_process(), name);
    const uint32_t value = text ? uint32_t(std::strtoul(text, nullptr, 10)) : 0;
    if (text) ose::free_buf(&text);
    return value;
  };
  return {number("VAZI_SUBSCRIBER"), number("VAZI_REALM")};
}

// The proxy wants its input notice back once handled when byte +4 is 1.
void acknowledge(ose::SIGNAL** notice) {
  if (ose::sigsize(notice) >= 8 && ose::get8(*notice, 4) == 1)
    ose::send(notice, ose::sender(notice));
  else
    ose::free_buf(notice);
}

class Daemon {
 public:
  explicit Daemon(int socket) : socket_(socket), family_(own_family()) {}

  // Waits for connections without holding the socket service (its notice
  // of waiting input), accepts each and only then looks at what else came.
  void run() {
    int on = 1;
    ksl_ioctl(socket_, BSD_FIONBIO, &on);
    ksl_ioctl(socket_, BSD_FIOSETOWN, int(ose::current_process()));
    ksl_ioctl(socket_, BSD_FIOASYNC, &on);
    static const ose::SIGSELECT kWaiting[] = {2, kInputReady, KSL_ATTACH_SIG};
    for (;;) {
      if (SshdOper* oper = sshd_GetOperPtr()) oper->operLastLoopDaemon = sshd_GetTicks();
      if (!accept_waiting()) return;
      ose::SIGNAL* sig = ose::receive(kWaiting);
      const bool ended = ose::get32(sig, 0) == KSL_ATTACH_SIG;
      if (ended)
        ose::free_buf(&sig);
      else
        acknowledge(&sig);
      if (ended) {
        _sshd_dError("sshd_listen_on_port: Daemon Terminate - KSL Proxy died\n");
        sshd_evt_IntError("sshd_listen_on_port: received 'KSL Attach'");
        return;
      }
    }
  }

 private:
  // Serves every connection that waits; false when the daemon is to end.
  bool accept_waiting() {
    for (;;) {
      Address peer{};
      int length = int(peer.size());
      const int fd = ksl_accept(socket_, peer.data(), &length);
      if (fd < 0 && *ksl_errno() == ose::BSD_EAGAIN) return true;
      if (!drain()) return false;
      if (fd < 0) {
        _sshd_dError("sshd_listen_on_port: Daemon Terminate - socket accept failed\n");
        sshd_evt_IntError("sshd_listen_on_port: socket accept failed");
        return false;
      }
      serve(fd, ose::get32(peer.data(), 4), ose::get16(peer.data(), 2));
    }
  }

  // The signals queued since the last connection: a session's end frees
  // its place; the socket service's end ends the daemon.
  bool drain() {
    while (ose::SIGNAL* sig = ose::receive_w_tmo(0, ose::kAnySignal)) {
      const ose::SIGSELECT number = ose::get32(sig, 0);
      const ose::PROCESS from = ose::sender(&sig);
      // An input notice goes back to the proxy, or it sends no more: the
      // accept loop takes what it announced.
      if (number == kInputReady) {
        acknowledge(&sig);
        continue;
      }
      ose::free_buf(&sig);
      if (number == ose::OS_ATTACH_SIG && active_ > 0) {
        --active_;
      } else if (number == KSL_ATTACH_SIG) {
        _sshd_dError("sshd_listen_on_port: Daemon Terminate - KSL Proxy died\n");
        sshd_evt_IntError("sshd_listen_on_port: received 'KSL Attach'");
        return false;
      } else {
        _sshd_dSignal("sshd_listen_on_port: unknown signal 0x%x from 0x%x\n", unsigned(number), unsigned(from));
      }
    }
    return true;
  }

  void serve(int fd, uint32_t address, uint16_t port) {
    const std::string host = dotted(address);
    const bool allowed = sshd_allowed_host(host.c_str()) == 1;
    if (!allowed || active_ >= get_sshd_conf_max_sessions()) {
      _sshd_dWarn("sshd_listen_on_port: reject session '%s'\n", allowed ? "tooMany" : "badHost");
      sshd_SessionRejectReq(host.c_str(), allowed ? kSshdRejectTooMany : kSshdRejectBadHost);
      ksl_close(fd);
      return;
    }
    if (!spawn(fd, address, port, host)) {
      _sshd_dError("sshd_listen_on_port: session for %s:%u not made\n", host.c_str(), unsigned(port));
      ksl_close(fd);
    }
  }

  // The session process lives in the daemon's block: in a block of its
  // own, the box's socket service reset the connection it was handed.
  bool spawn(int fd, uint32_t address, uint16_t port, const std::string& host) {
    char name[64];
    std::snprintf(name, sizeof name, "sshdS:%u.%u.%s:%u", unsigned(family_.subscriber), unsigned(family_.realm),
                  host.c_str(), unsigned(port));
    const ose::PROCESS pid =
        ose::create_process(ose::OS_PRI_PROC, name, ose_sshd_spawn, kSessionStack, kPriority, 0, 0, nullptr, 0, 0);
    const auto handed = uint32_t(pid);
    // A socket the socket service cannot hand over is closed like a refusal:
    // the daemon serves on.
    if (!pid || ksl_setsockopt(fd, BSD_SOL_SOCKET, int(SO_HANDOVER), &handed, 4) < 0) {
      if (pid) ose::kill_proc(pid);
      return false;
    }
    ose::create_error_handler(pid, sshd_ErrorHandler_Spawn, kSshdErrorHandlerStack);
    if (SshdSession* slot = sshd_GetNewSessionPtr()) {
      slot->spawnPid = pid;
      slot->clientIp = address;
      slot->clientPort = port;
      slot->sockId = fd;
      utils::strlcpy(slot->sesName, name, sizeof slot->sesName);
      utils::strlcpy(slot->clientAddrText, host.c_str(), sizeof slot->clientAddrText);
    } else {
      _sshd_dError("sshd_listen_on_port/spawn: error getting new session ptr\n");
    }
    hook_up(address, port, pid, name);
    sshd_Adopt(pid, family_.subscriber, family_.realm);
    ose::attach(nullptr, pid);
    ose::start(pid);
    ose::SIGNAL* accepted = utils::kalloc(accept::kBytes, SSHD_ACCEPT_SIG);
    if (accepted) {
      ose::put32(accepted, accept::kSocket, uint32_t(fd));
      ose::put32(accepted, accept::kAddressLength, accept::kAddressBytes);
      const Address peer = socket_address(address, port);
      std::memcpy(reinterpret_cast<uint8_t*>(accepted) + accept::kAddress, peer.data(), peer.size());
      ose::send(&accepted, pid);
    }
    ++active_;
    return true;
  }

  // The main process attaches to the session process before it may end:
  // its answer is awaited.
  static void hook_up(uint32_t address, uint16_t port, ose::PROCESS pid, const char* name) {
    const SshdData* data = sshd_GetDataPtr();
    ose::SIGNAL* sig = data ? utils::kalloc(hookup::kBytes, SSHD_HOOKUP_SESSION_SIG) : nullptr;
    if (!sig) return;
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, hookup::kBytes - 4);
    ose::put32(sig, hookup::kClientAddress, address);
    ose::put32(sig, hookup::kClientPort, port);
    ose::put32(sig, hookup::kSessionPid, uint32_t(pid));
    utils::strlcpy(reinterpret_cast<char*>(sig) + hookup::kName, name, hookup::kNameBytes);
    const ose::PROCESS main = data->pidMain;
    ose::send(&sig, main);
    static const ose::SIGSELECT kAnswer[] = {1, SSHD_HOOKUP_SESSION_SIG};
    if (ose::SIGNAL* answer = ose::receive_from(kHookupWaitMs, kAnswer, main))
      ose::free_buf(&answer);
    else
      _sshd_dError("sshd_listen_on_port: no hook-up answer for %s\n", name);
  }

  int socket_;
  Family family_;
  uint32_t active_ = 0;
};

// The listening socket, or -1 with the cause in *error.
int listen_socket(uint32_t address, uint16_t port, int* error) {
  const int fd = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
  if (fd < 0) {
    _sshd_dError("sshd_daemon: socket descriptor is -1\n");
    *error = *ksl_errno();
    return -1;
  }
  int on = 1;
  ksl_setsockopt(fd, BSD_SOL_SOCKET, BSD_SO_REUSEADDR, &on, sizeof on);
  const Address where = socket_address(address, port);
  if (ksl_bind(fd, where.data(), int(where.size())) < 0) {
    *error = *ksl_errno();
    _sshd_dError("sshd_daemon: socket 'bind' failed\n");
    sshd_evt_IntError("sshd_daemon: bind failed.");
  } else if (ksl_listen(fd, kBacklog) < 0) {
    *error = *ksl_errno();
    sshd_evt_IntError("sshd_daemon: socket listen failed.");
  } else {
    return fd;
  }
  ksl_close(fd);
  return -1;
}

// The configuration's port, whose default stands for the card's "port.ssh"
// when the card has one (the configuration replayed without a saved row
// has the default).
uint16_t listen_port() {
  const auto configured = uint16_t(get_sshd_conf_port());
  if (configured != kSshdDefaultPort) return configured;
  const uint16_t card = utils::operator_port("port.ssh", kSshdDefaultPort);
  return card ? card : kSshdDefaultPort;
}

}  // namespace

void sshd_daemon() {
  _sshd_dInfo("sshd_daemon: started at %lu\n", static_cast<unsigned long>(sshd_GetTicks()));
  const uint16_t port = listen_port();
  if (SshdOper* oper = sshd_GetOperPtr()) oper->operTcpPort = port;
  const uint32_t address = utils::operator_listen_address();
  const std::string where = utils::listen_where(address, port);
  int error = 0;
  const int fd = listen_socket(address, port, &error);
  if (fd < 0) {
    std::fprintf(stderr, "[sshd] cannot serve ssh on %s: %s; trying again in %u s\n", where.c_str(),
                 utils::listen_cause(error).c_str(), unsigned(kFailureWaitMs / 1000));
    end_daemon();
  }
  std::fprintf(stderr, "[sshd] serves ssh on %s\n", where.c_str());
  sshd_listen_on_port(fd);
  ksl_close(fd);
  end_daemon();
}

void sshd_listen_on_port(int socket) {
  ose::delay(kListenSettleMs);
  SshdOper* oper = sshd_GetOperPtr();
  const SshdData* data = sshd_GetDataPtr();
  if (!oper || !data) {
    _sshd_dError("sshd_listen_on_port: null ptr\n");
    return;
  }
  oper->listening = 1;
  // The main process recomputes operState at once.
  sshd_WakeUpProcess(data->pidMain, wakeup::kCheckDaemon, nullptr, 0);
  _sshd_dInfo("sshd_listen_on_port: listening at %lu\n", static_cast<unsigned long>(sshd_GetTicks()));
  Daemon(socket).run();
  oper->listening = 0;
}

}  // namespace ssh
