// The session process: one connection's transport over the protocol kit,
// driven by the socket service's input notices, ended by the connection,
// the daemon, its slot's kill code or the end of its CLI login. Once the
// user is authenticated it is the master of a pseudo-terminal
// "/sshdTty_<address>:<port>" at the terminal server, on which a login
// process runs the CLI: what the client types on its session channel is
// the terminal's input, what the CLI writes goes back as channel data.

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kit/ssh2/kex.h"
#include "kit/ssh2/transport.h"
#include "kit/ssh2/userkey.h"
#include "kosInetApi/ksl.h"
#include "kosInetApi/ksl_signals.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/ose.h"
#include "ssh/sshd_auth.h"
#include "ssh/sshd_autologin.h"
#include "ssh/sshd_connection.h"
#include "ssh/sshd_daemon.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_evt.h"
#include "ssh/sshd_kex.h"
#include "ssh/sshd_patches.h"
#include "ssh/sshd_sftp.h"
#include "ssh/sshd_signals.h"
#include "ssh/sshd_util.h"
#include "utils/kalloc.h"
#include "utils/login.h"
#include "utils/text.h"
#include "utils/unixSignal/unixSignal.h"

namespace ssh {
namespace {

using namespace kosInetApi;
namespace term = ose::term;

// The socket service's notice of waiting input (SIGIO).
constexpr ose::SIGSELECT kInputReady = utils::SIG_POSIX_BASE + 23;
constexpr uint32_t kSessionNegotiating = 2, kSessionDown = 3;
constexpr uint32_t kPrivSession = 2;
// The CLI's output the client has yet to take, beyond which the terminal's
// writers wait.
constexpr size_t kHeldOutputBytes = 32768;
constexpr ose::OSTIME kLoopTickMs = 1000, kClientCloseWaitMs = 5000;
constexpr ose::OSTIME kSendPollMs = 20, kSendStallMs = 60000, kNoSlotWaitMs = 500;
// What one receive asks: a window of client data, of which the socket
// library gives what one signal of the caller's pool holds (8 KiB for the
// SSH server's); pieces of 4 KiB took nine calls to the socket service a
// write of a put.
constexpr size_t kReadChunk = 32768;
constexpr char kSessionVariable[] = "SSHD_SESSION";
constexpr ose::OSADDRESS kSftpStack = 16384;
constexpr ose::OSPRIORITY kSftpPriority = 20;
// Client bytes for the SFTP process go in signals of at most this many
// (as its answers).
constexpr size_t kSftpForwardPiece = kSftpReplyPiece;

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
        kex_(transport_, sshd_kex_proposal(), get_hostkey_by_type),
        auth_(transport_, kex_, slot, [this] { authenticated(); }) {
    kex_.offer_server_sig_algs(std::string(ssh2::kUserSignatureAlgorithms));
    ose::set_envp(ose::current_process(), kSessionVariable, reinterpret_cast<ose::OSADDRESS>(this));
  }
  ~Session() {
    close_terminal();
    if (sftp_) {
      ose::kill_proc(sftp_);
      if (slot_) slot_->sftpPid = 0;
    }
    ose::set_envp(ose::current_process(), kSessionVariable, 0);
  }

  // The session's disconnect for a kill code (sshd_CheckKillState).
  static void disconnect_hook(SshdSession*, const char* reason) {
    auto* self = reinterpret_cast<Session*>(ose::get_envp(ose::current_process(), kSessionVariable));
    if (self) self->transport_.disconnect(ssh2::kByApplication, reason ? reason : "");
  }

  void run(ose::PROCESS daemon) {
    watch_input();
    read_client();
    while (pump() && !transport_.closed()) {
      ose::SIGNAL* sig = ose::receive_w_tmo(kLoopTickMs, ose::kAnySignal);
      if (sig) handle(&sig, daemon);
      if (sig) ose::free_buf(&sig);
      if (connection_) connection_->keep_alive();
      if (ending_ && connection_ && !channels_closed_ && !kex_.exchanging()) {
        connection_->close_channels(0);
        channels_closed_ = true;
      }
      if (ending_ && ose::OSTICK(ose::get_ticks() - ended_at_) >= kClientCloseWaitMs)
        transport_.disconnect(ssh2::kByApplication, "session closed");
      if (slot_) {
        slot_->lastLoopTimeSession = sshd_GetTicks();
        sshd_CheckKillState(slot_);
      }
      note_kex();
    }
    pump();
    if (slot_) {
      slot_->operState = kSessionDown;
      if (!slot_->sesTermCause[0])
        utils::strlcpy(slot_->sesTermCause, transport_.close_reason().c_str(), sizeof slot_->sesTermCause);
    }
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
      // The kill state is looked at after every signal; the SFTP process
      // asks for the session's end.
      if (from == sftp_ && ose::sigsize(sig) >= wakeup::kBytes &&
          ose::get32(*sig, wakeup::kCommand) == wakeup::kSftpFailed)
        sftp_failed(*sig);
    } else if ((number == SSHD_SFTP_REPLY_SIG || number == SSHD_SFTP_REPLY_FRAG_SIG) && from == sftp_ && sftp_) {
      sftp_answered(sig);
    } else if (number == ose::OS_ATTACH_SIG && sftp_ && from == sftp_) {
      sftp_ = 0;
      transport_.disconnect(ssh2::kByApplication, "the SFTP server ended");
    } else if (number == ose::OS_ATTACH_SIG && terminal_ && (from == login_ || from == server_)) {
      if (from == login_) login_ = 0;  // it is gone already
      cli_ended();
    } else if (from == server_ && number == term::kInputTaken) {
      input_busy_ = false;
      send_input();
    } else if (from == server_ && number == term::kOutput && ose::sigsize(sig) >= 12) {
      cli_wrote(sig);
    } else {
      _sshd_dSignal("sshd_session: signal 0x%x from 0x%x dropped\n", unsigned(number), unsigned(from));
    }
  }

  void read_client() {
    while (!transport_.closed()) {
      const int n = ksl_recv(socket_, received_.data(), int(received_.size()), 0);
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
      transport_.feed(received_.data(), size_t(n));
      // The server's KEXINIT follows the client's line.
      if (!kex_started_ && transport_.phase() == ssh2::Transport::Phase::packets) {
        kex_started_ = true;
        if (slot_)
          utils::strlcpy(slot_->clientVersionString, transport_.client_version().c_str(),
                         sizeof slot_->clientVersionString);
        sshd_ApplyPatches(slot_);
        // The kit's flags are the patch bits of the same value.
        if (slot_) kex_.set_compat(slot_->sesPatchMask);
        if (!kex_.start()) transport_.disconnect(ssh2::kProtocolError, "cannot start the key exchange");
      }
      if (!flush()) return;
    }
  }

  // Sends what the transport and the channels have to say, until nothing
  // more goes; the CLI's held writes are answered once the client took
  // their bytes. False when the connection failed.
  bool pump() {
    for (;;) {
      if (!flush()) return false;
      if (!connection_ || transport_.closed()) return true;
      connection_->poll();
      if (held_output_ && connection_->unsent() <= kHeldOutputBytes) ose::send(&held_output_, server_);
      if (transport_.pending_output().empty()) return true;
    }
  }

  // The user is authenticated: the privilege of a CLI session, then its
  // terminal and login, then the connection service.
  void authenticated() {
    sshd_UserValidate_Profile(slot_);
    if (!sshd_UserValidate_Privs(slot_, kPrivSession)) {
      _sshd_dError("sshd_session: user priv failed\n");
      return;
    }
    if (!open_terminal()) {
      sshd_evt_IntError("ose_sshd_spawn: create login failed");
      transport_.disconnect(ssh2::kByApplication, "the CLI session cannot be started");
      return;
    }
    SshdConnection::Relay relay;
    relay.to_app = [this](std::span<const uint8_t> bytes) { return sftp_ ? to_sftp(bytes) : to_cli(bytes); };
    relay.start_sftp = [this] { return start_sftp(); };
    connection_ = std::make_unique<SshdConnection>(transport_, kex_, slot_, std::move(relay));
  }

  // The CLI's login ended: its channels are closed (once no key exchange
  // runs), and the client, which then goes, is given a while to do so
  // before it is disconnected.
  void cli_ended() {
    if (ending_) return;
    if (slot_) utils::strlcpy(slot_->sesTermCause, "'CLI-Exit'", sizeof slot_->sesTermCause);
    ending_ = true;
    ended_at_ = ose::get_ticks();
  }

  // The pseudo-terminal at the terminal server and the login process on
  // it as descriptors 0, 1 and 2.
  bool open_terminal() {
    ose::PROCESS server = 0;
    if (!slot_ || !ose::hunt(term::kServerName, 0, &server, nullptr)) return false;
    server_ = server;
    char name[term::kNameBytes];
    std::snprintf(name, sizeof name, "/sshdTty_%s:%u", slot_->clientAddrText, unsigned(slot_->clientPort));
    name_ = name;
    utils::strlcpy(slot_->ttyName, name, sizeof slot_->ttyName);
    utils::strlcpy(slot_->devName, name + 1, sizeof slot_->devName);
    handle_ = utils::create_pseudo_terminal(server_, name_);
    if (!handle_) return false;
    terminal_ = true;
    ose::attach(nullptr, server_);
    unsigned subscriber = 0, realm = 0;
    std::sscanf(slot_->sesName, "sshdS:%u.%u.", &subscriber, &realm);
    char login[32];
    std::snprintf(login, sizeof login, "sshdL:%u.%u", subscriber, realm);
    login_ = utils::start_terminal_login(name_, login, utils::kos_login, slot_->clientIp, slot_->clientPort);
    slot_->loginPid = uint32_t(login_);
    return login_ != 0;
  }

  void close_terminal() {
    if (login_) ose::kill_proc(login_);
    login_ = 0;
    if (held_output_) ose::free_buf(&held_output_);
    if (!terminal_) return;
    utils::close_pseudo_terminal(server_, handle_, name_);
    terminal_ = false;
  }

  // "subsystem" "sftp": the SFTP state and the SFTP process "sshdF:<vs>.<vr>"
  // in the session's block; the terminal and its login, of no use to an
  // SFTP session, go.
  bool start_sftp() {
    if (!slot_ || sftp_ || sshd_sftp_init() != 1) return false;
    close_terminal();
    unsigned subscriber = 0, realm = 0;
    std::sscanf(slot_->sesName, "sshdS:%u.%u.", &subscriber, &realm);
    char name[32];
    std::snprintf(name, sizeof name, "sshdF:%u.%u", subscriber, realm);
    utils::strlcpy(slot_->sftpName, name, sizeof slot_->sftpName);
    sftp_ = ose::create_process(
        ose::OS_PRI_PROC, name, [] { sftp_spawn(); }, kSftpStack, kSftpPriority, 0, 0, nullptr, 0, 0);
    if (!sftp_) return false;
    slot_->sftpPid = uint32_t(sftp_);
    ose::attach(nullptr, sftp_);
    ose::start(sftp_);
    return true;
  }

  // Client data for the SFTP process: all of it, in request signals (the
  // last of a forwarding SSHD_SFTP_REQUEST_SIG); the window stays closed
  // while too much waits there (sshd_FlowControlSession).
  size_t to_sftp(std::span<const uint8_t> bytes) {
    for (size_t at = 0; at < bytes.size();) {
      const size_t n = std::min(bytes.size() - at, kSftpForwardPiece);
      const bool last = at + n == bytes.size();
      ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(sftp::kData + n + sftp::kSlack),
                                    last ? SSHD_SFTP_REQUEST_SIG : SSHD_SFTP_REQUEST_FRAG_SIG);
      ose::put32(sig, sftp::kLength, uint32_t(n));
      std::memcpy(reinterpret_cast<uint8_t*>(sig) + sftp::kData, bytes.data() + at, n);
      ose::send(&sig, sftp_);
      if (slot_) slot_->sftpForwardedBytes += uint32_t(n);
      at += n;
    }
    return bytes.size();
  }

  // An answer piece of the SFTP process for the client.
  void sftp_answered(ose::SIGNAL** sig) {
    const size_t size = ose::sigsize(sig);
    if (size < sftp::kData || !connection_) return;
    const size_t length = std::min<size_t>(ose::get32(*sig, sftp::kLength), size - sftp::kData);
    connection_->sftp_output(std::span(reinterpret_cast<const uint8_t*>(*sig) + sftp::kData, length));
  }

  void sftp_failed(ose::SIGNAL* sig) {
    const uint32_t length = std::min<uint32_t>(ose::get32(sig, wakeup::kLength), wakeup::kDataBytes);
    const std::string where(reinterpret_cast<const char*>(sig) + wakeup::kData, length);
    transport_.disconnect(ssh2::kByApplication, "sftp internal error in '" + where + "'");
  }

  // Client data for the CLI: one terminal input at a time, the next once
  // the server took it. Returns how much was taken.
  size_t to_cli(std::span<const uint8_t> bytes) {
    if (!terminal_ || input_busy_ || !typed_.empty()) return 0;
    const size_t n = std::min<size_t>(bytes.size(), term::kMaxTransfer);
    typed_.assign(reinterpret_cast<const char*>(bytes.data()), n);
    if (slot_) slot_->bytesReceivedCli += uint32_t(n);
    send_input();
    return n;
  }

  void send_input() {
    if (input_busy_ || typed_.empty() || !terminal_) return;
    const size_t count = utils::send_terminal_input(server_, handle_, typed_);
    OPENSSL_cleanse(typed_.data(), count);  // it may be a password
    typed_.erase(0, count);
    input_busy_ = true;
  }

  // A write of the CLI: the automatic login's, or the client's; answered
  // at once unless too much waits for the client.
  void cli_wrote(ose::SIGNAL** sig) {
    const uint32_t count = std::min(ose::get32(*sig, 8), ose::sigsize(sig) - 12);
    const std::string_view bytes(reinterpret_cast<const char*>(*sig) + 12, count);
    if (slot_) slot_->bytesSentCli += count;
    const auto show = [this](std::string_view text) { to_client(text); };
    const auto type = [this](std::string_view text) {
      typed_.append(text);
      send_input();
    };
    if (!sshd_AutoCliLogin(slot_, bytes, type, show)) to_client(bytes);
    ose::put32(*sig, 0, term::kOutputDone);
    if (connection_ && connection_->unsent() > kHeldOutputBytes && !held_output_) {
      held_output_ = *sig;
      *sig = nullptr;
      return;
    }
    ose::send(sig, server_);
  }

  void to_client(std::string_view text) {
    if (connection_) connection_->cli_output(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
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
  std::vector<uint8_t> received_ = std::vector<uint8_t>(kReadChunk);
  SshdSession* slot_;
  ssh2::Transport transport_;
  ssh2::ServerKex kex_;
  SshdUserAuth auth_;
  std::unique_ptr<SshdConnection> connection_;
  bool kex_started_ = false, noted_ = false, lost_ = false;
  // The terminal and its login.
  ose::PROCESS server_ = 0, login_ = 0, sftp_ = 0;
  uint32_t handle_ = 0;
  std::string name_, typed_;
  bool terminal_ = false, input_busy_ = false, ending_ = false, channels_closed_ = false;
  ose::OSTICK ended_at_ = 0;
  ose::SIGNAL* held_output_ = nullptr;  // a CLI write answered once the client took more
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
  // Each flush writes whole packets at once; held back for the client's
  // acknowledgement of the last one, a window adjustment behind an SFTP
  // answer waited for its delayed ACK (some 40 ms a write of a put).
  if (ksl_setsockopt(socket, BSD_IPPROTO_TCP, BSD_TCP_NODELAY, &on, sizeof on) < 0)
    _sshd_dError("ose_sshd_spawn: no-delay option refused\n");
  sshd_session(socket);
  ksl_close(socket);
  end_self();
}

}  // namespace ssh
