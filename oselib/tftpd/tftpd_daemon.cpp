// The TFTP server's daemon, which owns the server's port and makes a session
// process of each request it takes, and its cleanup process.

#include <cstdio>
#include <cstring>
#include <string>

#include "kosInetApi/ksl.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "oselib/tftpd/tftp_family.h"
#include "oselib/tftpd/tftpd_main.h"
#include "oselib/tftpd/tftpd_session.h"
#include "tftpd_events.h"
#include "utils/dbg.h"
#include "utils/kalloc.h"
#include "utils/operator_port.h"
#include "utils/proc.h"
#include "utils/text.h"

namespace oselib::tftpd {

using namespace kosInetApi;

namespace {

constexpr uint16_t kTftpdDefaultPort = 69;
constexpr ose::OSTIME kBindRetryMs = 5000;
constexpr ose::OSADDRESS kSessionStack = 2000, kErrorHandlerStack = 1024;
constexpr ose::OSERRCODE kNoSocket = 0x80690000, kNoBind = 0x80690100;
constexpr ose::SIGSELECT kSessionEnded[] = {1, ose::OS_ATTACH_SIG};
constexpr ose::SIGSELECT kHookupAnswer[] = {1, TFTPD_SESSION_HOOKUP};

// The configuration's port, whose default stands for the card's "port.tftp"
// when the card has one (the configuration replayed without a saved row
// has the default).
uint16_t listen_port() {
  const uint16_t configured = tftpd_get_conf_port();
  if (configured != kTftpdDefaultPort && configured != 0) return configured;
  const uint16_t card = utils::operator_port("port.tftp", kTftpdDefaultPort);
  return card ? card : kTftpdDefaultPort;
}

// The line of a port not served, and the 5 s before the next try.
void cannot_serve(const std::string& where, int error) {
  std::fprintf(stderr, "[tftpd] cannot serve tftp on %s: %s; trying again in %u s\n", where.c_str(),
               utils::listen_cause(error).c_str(), unsigned(kBindRetryMs / 1000));
  ose::delay(kBindRetryMs);
}

// The server's socket bound to `port`; an address in use is tried again
// every 5 s for as long as it takes. Another failure is the daemon's fatal
// error, 5 s after its line: the main process makes the daemon again, so a
// port the box may not have is tried every 5 s, not at once.
int bound_socket(uint32_t address, uint16_t port, const std::string& where) {
  const int fd = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
  if (fd < 0) {
    const int error = *ksl_errno();
    cannot_serve(where, error);
    ose::error(kNoSocket | uint32_t(error));
  }
  const auto name = ksl_sockaddr_in(address, port);
  while (ksl_bind(fd, name.data(), int(name.size())) < 0) {
    const int error = *ksl_errno();
    if (error == ose::BSD_EADDRINUSE) loadmod::genevent(&tftpd_evt_bind_failed_msg, unsigned(port));
    cannot_serve(where, error);
    if (error != ose::BSD_EADDRINUSE) {
      ksl_close(fd);
      ose::error(kNoBind | uint32_t(error));
    }
  }
  return fd;
}

// The session processes the daemon made that have not been seen to end.
struct Sessions {
  int16_t running = 0;

  // Takes the end notices that came, without waiting.
  void collect_ends() {
    while (ose::SIGNAL* ended = ose::receive_w_tmo(0, kSessionEnded)) {
      ose::free_buf(&ended);
      if (running > 0) --running;
    }
  }
};

std::string client_text(uint32_t address, uint16_t port) {
  return std::string(utils::ipAddrToChar(address)) + ":" + std::to_string(port);
}

// Lists a new session with the main process: the hook-up comes back once
// the session is in the list.
void hook_up(ose::PROCESS session, uint32_t address, uint16_t port) {
  const auto main = ose::PROCESS(tftpd_get_tftpd_main_pid());
  ose::SIGNAL* hookup = utils::kalloc(kTftpdSignalBytes, TFTPD_SESSION_HOOKUP);
  if (!hookup) return;
  ose::put32(hookup, hookup::kProcess, session);
  ose::put32(hookup, hookup::kAddress, address);
  ose::put16(hookup, hookup::kPort, port);
  ose::send(&hookup, main);
  ose::SIGNAL* answer = ose::receive_from(ose::OS_NO_TIMEOUT, kHookupAnswer, main);
  ose::free_buf(&answer);
}

// A session process for the request of `first` (which it takes), listed
// before it starts. It lives in the daemon's block: in a block of its own
// the box's socket service is not found by the socket library (its socket
// fails with EINTR).
void start_session(ose::SIGNAL** first, Sessions& sessions) {
  const uint8_t* peer = reinterpret_cast<const uint8_t*>(*first) + TftpdFirstPacket::kAddress;
  const uint16_t port = ose::get16(peer, 2);
  const uint32_t address = ose::get32(peer, 4);
  const std::string client = client_text(address, port);
  char name[64];
  std::snprintf(name, sizeof name, "tftpdSession:%u.%u.%s", unsigned(loadmod::own_subscriber()),
                unsigned(loadmod::own_realm()), client.c_str());
  const ose::PROCESS session = ose::create_process(ose::OS_PRI_PROC, name, ose_tftpd_spawn, kSessionStack,
                                                   ose::get_pri(ose::current_process()), 0, 0, nullptr, 0, 0);
  hook_up(session, address, port);
  ose::set_env(session, "VAZI_SUBSCRIBER", std::to_string(loadmod::own_subscriber()).c_str());
  ose::set_env(session, "VAZI_REALM", std::to_string(loadmod::own_realm()).c_str());
  tftpd_set_session_addr(session, address);
  tftpd_set_session_port(session, port);
  ose::create_error_handler(session, utils::process_err_hnd, kErrorHandlerStack);
  ose::start(session);
  ose::send(first, session);
  ose::attach(nullptr, session);
  ++sessions.running;
}

// Answers a first packet refused with an error packet of `kind` to its
// sender.
void refuse(int socket, ose::SIGNAL** first, int kind) {
  const uint8_t* peer = reinterpret_cast<const uint8_t*>(*first) + TftpdFirstPacket::kAddress;
  send_tftpd_error(socket, "", kind, peer, KSL_SOCKADDR_IN_BYTES, nullptr);
  ose::free_buf(first);
}

}  // namespace

void listen_on_port(int socket) {
  Sessions sessions;
  for (;;) {
    ose::SIGNAL* first = utils::kalloc(TftpdFirstPacket::kSize, TftpdFirstPacket::kNumber);
    if (!first) return;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(first);
    int from_length = KSL_SOCKADDR_IN_BYTES;
    const int received = ksl_recvfrom(socket, bytes + TftpdFirstPacket::kDatagram, int(kTftpMaxPacket), 0,
                                      bytes + TftpdFirstPacket::kAddress, &from_length);
    ose::put32(first, TftpdFirstPacket::kReceived, uint32_t(received));
    if (received < 0) {
      const int error = *ksl_errno();
      loadmod::genevent(&tftpd_evt_recvfrom_failed_msg, std::strerror(error), unsigned(error));
      ose::free_buf(&first);
      return;
    }
    if (!first_packet_ok(first)) {
      refuse(socket, &first, kTftpdErrRequest);
      continue;
    }
    sessions.collect_ends();
    if (uint32_t(sessions.running) >= tftpd_get_conf_max_sessions()) {
      refuse(socket, &first, kTftpdErrSessions);
      continue;
    }
    start_session(&first, sessions);
  }
}

void tftpd() {
  const uint16_t port = listen_port();
  const uint32_t address = utils::operator_listen_address();
  const std::string where = utils::listen_where(address, port);
  const int socket = bound_socket(address, port, where);
  tftpd_set_oper_state_up();
  loadmod::genevent(&tftpd_evt_started_msg, unsigned(port));
  std::fprintf(stderr, "[tftpd] serves tftp on %s\n", where.c_str());
  listen_on_port(socket);
  loadmod::genevent(&tftpd_evt_stopped_msg);
  tftpd_set_oper_state_down();
  ksl_close(socket);
  ose::kill_proc(ose::current_process());
}

void tftpd_cleanup() { tftp_serve_cleanup(tftpd_get_parent_pid(), "tftpdCleanup"); }

}  // namespace oselib::tftpd
