// The TCP echo responder: the IP layer's side and the responder process.

#include "strata/vipr/vipr_echo.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kosInetApi/ksl.h"
#include "ose/bytes.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_lcm.h"
#include "utils/dbg.h"
#include "utils/proc.h"

namespace strata {
namespace {

using namespace kosInetApi;

constexpr const char* kPrefix = "EchoResponder-";
constexpr uint32_t kEnabled = 1, kDisabled = 2;
constexpr uint32_t kDefaultPort = 7;
// The attach signal: +8 1, +12 the kind, +16 the watched process.
constexpr ose::OSBUFSIZE kAttachSize = 20;
constexpr uint32_t kIpLayerEnded = 1;
// ipEchoResponderOperState
constexpr uint32_t kOperInitializing = 1, kOperUp = 2, kOperDown = 3;

ose::SIGNAL* attachSignal(uint32_t kind, ose::PROCESS watched) {
  ose::SIGNAL* sig = ose::alloc(kAttachSize, VIPR_GEN_echoAttach);
  if (!sig) return nullptr;
  ose::put32(sig, 4, 0);
  ose::put32(sig, 8, 1);
  ose::put32(sig, kEchoAttachKind, kind);
  ose::put32(sig, 16, watched);
  return sig;
}

// A number of the process's environment, or `otherwise`.
uint32_t envNumber(ose::PROCESS pid, const char* name, uint32_t otherwise) {
  char* text = ose::get_env(pid, name);
  if (!text) return otherwise;
  const uint32_t value = uint32_t(std::strtoul(text, nullptr, 0));
  ose::free_buf(&text);
  return value;
}

void setNumber(ose::PROCESS pid, const char* name, uint32_t value) {
  ose::set_env(pid, name, std::to_string(value).c_str());
}

}  // namespace

// ---------------------------------------------------------------------------
// The IP layer's side

std::string EchoResponderImpl::nameOf(ose::PROCESS ipLayer) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%08x", kPrefix, unsigned(ipLayer));
  return name;
}

ose::PROCESS EchoResponderImpl::find(ose::PROCESS ipLayer) {
  ose::PROCESS pid = 0;
  return ose::hunt(nameOf(ipLayer).c_str(), 0, &pid, nullptr) ? pid : 0;
}

void EchoResponderImpl::configUpdate(const char*) {
  const uint32_t adminState = layer_.echoAdminState() == 1 ? kEnabled : kDisabled;
  const ose::PROCESS pid = find(ose::current_process());
  if (!pid && adminState == kEnabled)
    create(adminState, layer_.echoReceivePort());
  else if (pid)
    vipr_EchoResponder_SetConfigEnv(pid, adminState, layer_.echoReceivePort());
}

void EchoResponderImpl::create(uint32_t adminState, uint32_t port) {
  const ose::PROCESS self = ose::current_process();
  const ose::PROCESS pid = ose::create_process(ose::OS_PRI_PROC, nameOf(self).c_str(), vipr_EchoResponder_Task, 8192,
                                               20, 0, 0, nullptr, 0, 0);
  if (!pid) return;
  if (ose::SIGNAL* watch = attachSignal(kEchoResponderEnded, pid)) ose::attach(&watch, pid);
  vipr_EchoResponder_SetConfigEnv(pid, adminState, port);
  setNumber(pid, kEchoParentEnv, self);
  ose::start(pid);
}

const EchoCounters* EchoResponderImpl::counters() const {
  const ose::PROCESS pid = find(ose::current_process());
  return pid ? reinterpret_cast<const EchoCounters*>(ose::get_envp(pid, kEchoCountersEnv)) : nullptr;
}

void EchoResponderImpl::getOper(ipStatusBaseTable& row) {
  const EchoCounters* c = counters();
  row.set_tcpResponderOperState(!c ? kOperDown : c->listening == 1 ? kOperUp : kOperInitializing);
}

void EchoResponderImpl::getStats(ipCtrsBaseTable& row) {
  const EchoCounters* c = counters();
  if (!c) return;
  row.set_tcpResponderCurrentConnections(c->current);
  row.set_tcpResponderTotalConnections(c->accepted);
  row.set_tcpResponderTotalBytes(c->bytes);
  if (c->refused + c->misses) row.set_tcpResponderErrors(c->refused + c->misses);
}

void vipr_EchoResponder_SetConfigEnv(ose::PROCESS pid, uint32_t adminState, uint32_t port) {
  setNumber(pid, kEchoAdminEnv, adminState == kEnabled ? kEnabled : kDisabled);
  setNumber(pid, kEchoPortEnv, port ? port : kDefaultPort);
  // The realm as text, and as the number the socket library reads.
  const ose::PROCESS self = ose::current_process();
  char* realm = ose::get_env(self, "VAZI_REALM");
  if (realm) ose::set_env(pid, "VAZI_REALM", realm);
  const ose::OSADDRESS number = ose::get_envp(self, "VAZI_REALM");
  ose::set_envp(pid, "VAZI_REALM", number ? number : realm ? std::strtoul(realm, nullptr, 0) : 0);
  if (realm) ose::free_buf(&realm);
}

bool vipr_EchoResponder_Delete(ose::PROCESS pid) {
  char name[80] = {};
  if (!utils::get_proc_name(pid, name, sizeof name) || std::strncmp(name, kPrefix, std::strlen(kPrefix)) != 0)
    return false;
  ose::kill_proc(pid);
  return true;
}

// ---------------------------------------------------------------------------
// The responder process

namespace {

class ViprEchoResponder {
 public:
  static constexpr size_t kSlots = 100;
  static constexpr int kChunk = 256;
  static constexpr uint32_t kPeriod = 10;  // s between configuration checks and waits

  ViprEchoResponder() {
    pid_ = ose::current_process();
    utils::get_proc_name(pid_, name_, sizeof name_);
    for (Slot& slot : slots_) slot.fd = -1;
    ose::set_envp(pid_, kEchoCountersEnv, reinterpret_cast<ose::OSADDRESS>(&counters_));
  }
  ~ViprEchoResponder() { closeAll(); }

  [[noreturn]] void run() {
    const ose::PROCESS parent = envNumber(pid_, kEchoParentEnv, 0);
    if (parent)
      if (ose::SIGNAL* watch = attachSignal(kIpLayerEnded, parent)) ose::attach(&watch, parent);
    static const ose::SIGSELECT kAttach[] = {1, VIPR_GEN_echoAttach};
    for (;;) {
      if (ose::SIGNAL* sig = ose::receive_w_tmo(0, kAttach)) {
        const bool parentEnded = ose::sigsize(&sig) >= kAttachSize && ose::get32(sig, kEchoAttachKind) == kIpLayerEnded;
        ose::free_buf(&sig);
        if (parentEnded) end();
      }
      waitForData();
      checkConfig();
    }
  }

 private:
  struct Slot {
    int fd;
    uint32_t address;
    uint16_t port;
  };

  // Its connections closed first, so that no socket outlives it.
  [[noreturn]] void end() {
    closeAll();
    vipr_EchoResponder_Delete(pid_);
    for (;;) ose::delay(kPeriod * 1000);
  }

  void waitForData() {
    KSL_FD_ZERO(&readSet_);
    int highest = -1, count = 0;
    const auto add = [&](int fd) {
      KSL_FD_SET(fd, &readSet_);
      highest = std::max(highest, fd);
      ++count;
    };
    if (listenFd_ >= 0) add(listenFd_);
    for (const Slot& slot : slots_)
      if (slot.fd >= 0) add(slot.fd);
    if (!count) {
      ose::delay(kPeriod * 1000);
      return;
    }
    ksl_fd_set writeSet{};
    const ksl_timeval timeout{int32_t(kPeriod), 0};
    if (ksl_select(highest + 1, &readSet_, &writeSet, nullptr, &timeout) <= 0) return;
    for (int fd = 0; fd <= highest; ++fd) {
      if (!KSL_FD_ISSET(fd, &readSet_)) continue;
      if (fd == listenFd_)
        acceptOne();
      else
        echo(fd);
    }
  }

  void acceptOne() {
    std::array<uint8_t, KSL_SOCKADDR_IN_BYTES> peer{};
    int length = int(peer.size());
    const int fd = ksl_accept(listenFd_, peer.data(), &length);
    if (fd < 0) return;
    for (Slot& slot : slots_) {
      if (slot.fd >= 0) continue;
      slot = {fd, ose::get32(peer.data(), 4), ose::get16(peer.data(), 2)};
      ++counters_.current;
      ++counters_.accepted;
      return;
    }
    // No free slot: refused, and closed so that its descriptor is not lost.
    ++counters_.refused;
    ksl_close(fd);
  }

  void echo(int fd) {
    uint8_t data[kChunk];
    const int n = ksl_recv(fd, data, kChunk, 0);
    if (n < 1) {
      closeConnection(fd);
      return;
    }
    counters_.bytes += uint32_t(n);
    if (ksl_send(fd, data, n, 0) != n) closeConnection(fd);
  }

  void closeConnection(int fd) {
    ksl_close(fd);
    for (Slot& slot : slots_) {
      if (slot.fd != fd) continue;
      slot.fd = -1;
      --counters_.current;
      return;
    }
    ++counters_.misses;
  }

  void closeAll() {
    if (listenFd_ >= 0) ksl_close(listenFd_);
    listenFd_ = -1;
    for (Slot& slot : slots_) {
      if (slot.fd >= 0) ksl_close(slot.fd);
      slot.fd = -1;
    }
    counters_.current = 0;
  }

  void checkConfig() {
    ose::TimePair now{};
    ose::rtc_get_time(&now);
    // A calendar that went back counts as elapsed.
    if (checkedAt_ && now.seconds >= checkedAt_ && now.seconds - checkedAt_ < kPeriod) return;
    adminState_ = envNumber(pid_, kEchoAdminEnv, adminState_);
    port_ = envNumber(pid_, kEchoPortEnv, port_);
    if (adminState_ != kEnabled) end();
    if (listenFd_ < 0 || appliedPort_ != port_) {
      closeAll();
      setUpListenSocket();
    }
    checkedAt_ = now.seconds;
  }

  // Each step numbered for the failure message.
  void setUpListenSocket() {
    if (listenFd_ >= 0) ksl_close(listenFd_);
    listenFd_ = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
    appliedPort_ = port_;
    const int on = 1;
    std::array<uint8_t, KSL_SOCKADDR_IN_BYTES> any{};
    any[1] = uint8_t(BSD_AF_INET);
    ose::put16(any.data(), 2, uint16_t(port_));
    int failed = 0;
    if (listenFd_ < 0)
      failed = 1;
    else if (ksl_fcntl(listenFd_, BSD_F_SETFL, 32) < 0)
      failed = 2;
    else if (ksl_setsockopt(listenFd_, BSD_SOL_SOCKET, BSD_SO_REUSEADDR, &on, sizeof on) < 0)
      failed = 3;
    else if (ksl_bind(listenFd_, any.data(), int(any.size())) < 0)
      failed = 4;
    else if (ksl_listen(listenFd_, int(kSlots)) < 0)
      failed = 5;
    if (!failed) {
      counters_.listening = 1;
      return;
    }
    utils::dbgprintf(
        "viprEchoResponder_SetUpListSocket: proc: %s %08x SetUpSocekt Failed rv: %d, errId %d, errno %lu\n", name_,
        unsigned(pid_), -1, failed, static_cast<unsigned long>(failed == 1 ? 0 : *ksl_errno()));
    if (listenFd_ >= 0) ksl_close(listenFd_);
    listenFd_ = -1;
  }

  uint32_t adminState_ = 0, port_ = 0;
  uint32_t appliedPort_ = 0;  // of the listening socket
  EchoCounters counters_;
  char name_[80] = {};
  ose::PROCESS pid_ = 0;
  uint32_t checkedAt_ = 0;
  int listenFd_ = -1;
  std::array<Slot, kSlots> slots_{};
  ksl_fd_set readSet_{};
};

}  // namespace

void vipr_EchoResponder_Task() { ViprEchoResponder().run(); }

}  // namespace strata
