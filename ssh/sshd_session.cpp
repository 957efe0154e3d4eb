// The session process: one connection's transport over the protocol kit,
// driven by the socket service's input notices, ended by the connection,
// the daemon or its slot's kill code.

#include <cstdio>
#include <cstring>
#include <string>

#include "kit/ssh2/kex.h"
#include "kit/ssh2/transport.h"
#include "kosInetApi/ksl.h"
#include "kosInetApi/ksl_signals.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/ose.h"
#include "ssh/sshd_daemon.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_evt.h"
#include "ssh/sshd_kex.h"
#include "ssh/sshd_signals.h"
#include "ssh/sshd_util.h"
#include "utils/kalloc.h"
#include "utils/text.h"
#include "utils/unixSignal/unixSignal.h"

namespace ssh {
namespace {

using namespace kosInetApi;

// The socket service's notice of waiting input (SIGIO).
constexpr ose::SIGSELECT kInputReady = utils::SIG_POSIX_BASE + 23;
constexpr uint8_t kMsgServiceRequest = 5;
constexpr uint32_t kServiceNotAvailable = 7;
constexpr uint32_t kSessionNegotiating = 2;
constexpr ose::OSTIME kSendPollMs = 20, kSendStallMs = 60000, kNoSlotWaitMs = 500;
constexpr int kReadChunk = 4096;
constexpr char kSessionVariable[] = "SSHD_SESSION";

[[noreturn]] void end_self() {
  ose::kill_proc(ose::current_process());
  for (;;) ose::delay(1000);
}

class Session {
 public:
  Session(int socket, SshdSession* slot)
      : socket_(socket),
        slot_(slot),
        transport_(sshd_software_version()),
        kex_(transport_, sshd_kex_proposal(), get_hostkey_by_type) {
    transport_.set_handler(kMsgServiceRequest, [](ssh2::Transport& t, std::span<const uint8_t>) {
      t.disconnect(kServiceNotAvailable, "user authentication is not available");
    });
    ose::set_envp(ose::current_process(), kSessionVariable, reinterpret_cast<ose::OSADDRESS>(this));
  }
  ~Session() { ose::set_envp(ose::current_process(), kSessionVariable, 0); }

  // The session's disconnect for a kill code (sshd_CheckKillState).
  static void disconnect_hook(SshdSession*, const char* reason) {
    auto* self = reinterpret_cast<Session*>(ose::get_envp(ose::current_process(), kSessionVariable));
    if (self) self->transport_.disconnect(ssh2::kByApplication, reason ? reason : "");
  }

  void run(ose::PROCESS daemon) {
    watch_input();
    read_client();
    while (flush() && !transport_.closed()) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      handle(&sig, daemon);
      if (sig) ose::free_buf(&sig);
      if (slot_) {
        slot_->lastLoopTimeSession = sshd_GetTicks();
        sshd_CheckKillState(slot_);
      }
      note_kex();
    }
    if (slot_ && !slot_->sesTermCause[0])
      utils::strlcpy(slot_->sesTermCause, transport_.close_reason().c_str(), sizeof slot_->sesTermCause);
  }

 private:
  void watch_input() {
    int on = 1;
    ksl_ioctl(socket_, BSD_FIONBIO, &on);
    ksl_ioctl(socket_, BSD_FIOSETOWN, int(ose::current_process()));
    ksl_ioctl(socket_, BSD_FIOASYNC, &on);
  }

  void handle(ose::SIGNAL** sig, ose::PROCESS daemon) {
    const ose::SIGSELECT number = ose::get32(*sig, 0);
    const ose::PROCESS from = ose::sender(sig);
    if (number == kInputReady) {
      // The proxy wants its notice back once handled when byte +4 is 1.
      if (ose::sigsize(sig) >= 8 && ose::get8(*sig, 4) == 1) ose::send(sig, from);
      read_client();
    } else if (number == SSHD_DAEMON_ATTACH_SIG && from == daemon) {
      transport_.disconnect(ssh2::kByApplication, "server is going down");
    } else if (number == SSHD_WAKEUP) {
      // The kill state is looked at after every signal.
    } else {
      _sshd_dSignal("sshd_session: signal 0x%x from 0x%x dropped\n", unsigned(number), unsigned(from));
    }
  }

  void read_client() {
    uint8_t buffer[kReadChunk];
    while (!transport_.closed()) {
      const int n = ksl_recv(socket_, buffer, sizeof buffer, 0);
      if (n < 0 && *ksl_errno() == ose::BSD_EAGAIN) return;
      if (n <= 0) {
        transport_.disconnect(ssh2::kByApplication, "connection lost");
        lost_ = true;
        return;
      }
      if (slot_) {
        slot_->bytesReceivedTotal += uint32_t(n);
        slot_->idleStartTime = sshd_GetTicks();
      }
      transport_.feed(buffer, size_t(n));
      // The server's KEXINIT follows the client's line.
      if (!kex_started_ && transport_.phase() == ssh2::Transport::Phase::packets) {
        kex_started_ = true;
        if (slot_)
          utils::strlcpy(slot_->clientVersionString, transport_.client_version().c_str(),
                         sizeof slot_->clientVersionString);
        if (!kex_.start()) transport_.disconnect(ssh2::kProtocolError, "cannot start the key exchange");
      }
      if (!flush()) return;
    }
  }

  // Sends what the transport has to say, waiting while the client does
  // not read (at most kSendStallMs without progress). False when the
  // connection failed or stalled.
  bool flush() {
    if (lost_) return false;
    for (ose::OSTIME waited = 0; !transport_.pending_output().empty();) {
      const std::string_view out = transport_.pending_output();
      const int n = ksl_send(socket_, out.data(), int(out.size()), 0);
      if (n > 0) {
        transport_.consume_output(size_t(n));
        if (slot_) slot_->bytesSentTotal += uint32_t(n);
        waited = 0;
      } else if (n < 0 && *ksl_errno() == ose::BSD_EAGAIN && waited < kSendStallMs) {
        ose::delay(kSendPollMs);
        waited += kSendPollMs;
      } else {
        lost_ = true;
        return false;
      }
    }
    return true;
  }

  // The agreed algorithms go to the slot's negotiation texts once.
  void note_kex() {
    if (noted_ || kex_.completed() == 0 || !slot_) return;
    noted_ = true;
    const ssh2::Agreement& a = kex_.agreement();
    const std::string texts[] = {"kex " + a.kex, "hostkey " + a.host_key, "cipher " + a.cipher_to_server,
                                 "mac " + a.mac_to_server};
    for (const std::string& text : texts) sshd_LogNegInfo(slot_, text.c_str());
  }

  int socket_;
  SshdSession* slot_;
  ssh2::Transport transport_;
  ssh2::ServerKex kex_;
  bool kex_started_ = false, noted_ = false, lost_ = false;
};

}  // namespace

void sshd_session(int socket) {
  SshdSession* slot = sshd_GetPidSessionPtr();
  if (slot) slot->operState = kSessionNegotiating;
  sshd_SetDisconnectHook(Session::disconnect_hook);
  Session session(socket, slot);
  session.run(get_sshd_parent_pid());
}

void ose_sshd_spawn() {
  static const ose::SIGSELECT kAccepted[] = {1, SSHD_ACCEPT_SIG};
  const ose::PROCESS daemon = get_sshd_parent_pid();
  ose::SIGNAL* accepted = ose::receive_from(ose::OS_NO_TIMEOUT, kAccepted, daemon);
  if (ose::sigsize(&accepted) < accept::kBytes) {
    _sshd_dError("ose_sshd_spawn: short accept signal\n");
    ose::free_buf(&accepted);
    end_self();
  }
  const int socket = int(ose::get32(accepted, accept::kSocket));
  ose::free_buf(&accepted);
  if (!sshd_GetPidSessionPtr()) {
    _sshd_dError("ose_sshd_spawn: no session slot\n");
    ksl_close(socket);
    ose::delay(kNoSlotWaitMs);
    end_self();
  }
  ose::SIGNAL* attach = utils::kalloc(kSshdAttachBytes, SSHD_DAEMON_ATTACH_SIG);
  if (attach) {
    std::memset(reinterpret_cast<uint8_t*>(attach) + 4, 0, kSshdAttachBytes - 4);
    ose::attach(&attach, daemon);
  }
  int on = 1;
  if (ksl_setsockopt(socket, BSD_SOL_SOCKET, BSD_SO_KEEPALIVE, &on, sizeof on) < 0 &&
      *ksl_errno() != ose::BSD_ENOPROTOOPT)
    _sshd_dError("ose_sshd_spawn: keep-alive option refused\n");
  sshd_session(socket);
  ksl_close(socket);
  end_self();
}

}  // namespace ssh
