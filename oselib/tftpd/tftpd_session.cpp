// The session of one TFTP transfer: the lock-step exchanges, the file moved
// each way, and the session process.

#include "oselib/tftpd/tftpd_session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kosInetApi/ksl.h"
#include "oselib/tftpd/netascii.h"
#include "oselib/tftpd/tftpd_main.h"
#include "oselib/tftpd/tftpd_names.h"
#include "tftpd_events.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/ose.h"
#include "utils/secret_stores.h"

namespace oselib::tftpd {

using namespace kosInetApi;

namespace {

constexpr int kAttempts = 4;
// A file being uploaded lies beside its target under this ending until it is whole.
constexpr char kUploadEnding[] = ".tftp-upload";

void raise(const loadmod::EventRecord& event, const TftpdSession& s, const std::string& path, int number = 0) {
  const uint32_t a = s.client_address;
  loadmod::genevent(&event, path.c_str(), int(a >> 24), int(a >> 16 & 0xFF), int(a >> 8 & 0xFF), int(a & 0xFF),
                    int(s.client_port), number);
}

void count_sent(const TftpdSession* s, int n) {
  if (!s || !s->listed || n <= 0) return;
  tftpd_set_session_bytes_tx(s->client_address, s->client_port,
                             tftpd_get_session_bytes_tx(s->client_address, s->client_port) + uint32_t(n));
}

void count_received(const TftpdSession& s, int n) {
  if (!s.listed || n <= 0) return;
  tftpd_set_session_bytes_rx(s.client_address, s.client_port,
                             tftpd_get_session_bytes_rx(s.client_address, s.client_port) + uint32_t(n));
}

// Reads what comes within the session's wait into `buffer`: its length,
// kNothingCame, or -1 on an error.
int take_answer(TftpdSession& s, uint8_t* buffer) {
  const int n = read_within(s.socket, &s.read_limit_ms, s.wait_ms, buffer, int(kTftpMaxPacket));
  count_received(s, n);
  return n;
}

// The path of a requested name, or empty when the session may not open it.
std::string allowed_path(const char* name) {
  std::string path;
  if (!tftpd_resolve(name, ose::getcwd(), &path)) return {};
  ose::Stat st;
  if (ose::stat(path.c_str(), &st) == 0 && utils::is_secret_store(st)) return {};
  return path;
}

void refuse(const TftpdSession& s, const char* name) {
  errno = ose::BSD_EACCES;
  send_tftpd_error(s.socket, name, kTftpdErrAccess, nullptr, 0, &s);
}

// Sends the file block by block; the last is shorter than 512 bytes (empty
// when the length is a multiple of 512).
void transmit_file(TftpdSession& s, const char* name, const std::string& path, ose::FILE* file) {
  raise(tftpd_evt_download_started_msg, s, path);
  uint8_t packet[kTftpMaxPacket];
  int owed = kNothingOwed;
  uint16_t block = 1;
  int total = 0;
  for (int n = int(kTftpBlock); n == int(kTftpBlock); ++block) {
    n = s.binary ? int(ose::fread(packet + kTftpHeader, 1, kTftpBlock, file))
                 : readAscii(&owed, file, packet + kTftpHeader, int(kTftpBlock));
    if (n < 0 || (n == 0 && ose::ferror(file))) {
      const int error = errno;
      send_tftpd_error(s.socket, name, kTftpdErrRead, nullptr, 0, &s);
      raise(tftpd_evt_download_read_failure_msg, s, path, error);
      break;
    }
    if (!send_tftpd_data(s, block, packet, n + int(kTftpHeader))) {
      raise(tftpd_evt_download_send_failure_msg, s, path);
      break;
    }
    total += n;
  }
  raise(tftpd_evt_download_finished_msg, s, path, total);
}

// Takes the file block by block: 1 once the short last block is written and
// acknowledged, 0 on a failure.
// Takes the data blocks into `file` up to the last one (shorter than a
// block): 1 with the bytes in *total and the last block's number in *last,
// which the caller acknowledges once the file is in place.
int retrieve_file(TftpdSession& s, const char* name, const std::string& path, ose::FILE* file, int* total,
                  uint16_t* last) {
  raise(tftpd_evt_upload_started_msg, s, path);
  uint8_t packet[kTftpMaxPacket];
  bool cr_seen = false;
  *total = 0;
  for (uint16_t ack = 0;; ++ack) {
    int length = 0;
    if (!receive_tftpd_data(s, ack, packet, &length)) {
      raise(tftpd_evt_upload_receive_failure_msg, s, path);
      return 0;
    }
    const int n = length - int(kTftpHeader);
    const int taken = s.binary ? int(ose::fwrite(packet + kTftpHeader, 1, size_t(n), file))
                               : writeAscii(&cr_seen, file, packet + kTftpHeader, n);
    if (taken != n) {
      const int error = errno;
      send_tftpd_error(s.socket, name, kTftpdErrWrite, nullptr, 0, &s);
      raise(tftpd_evt_upload_write_failure_msg, s, path, error);
      return 0;
    }
    *total += n;
    if (n != int(kTftpBlock)) {
      *last = uint16_t(ack + 1);
      return 1;
    }
  }
}

void read_session(TftpdSession& s, const char* name) {
  const std::string path = allowed_path(name);
  if (path.empty()) return refuse(s, name);
  ose::FILE* file = ose::fopen(path.c_str(), s.binary ? "rb" : "r");
  if (!file) return send_tftpd_error(s.socket, name, kTftpdErrOpen, nullptr, 0, &s);
  transmit_file(s, name, path, file);
  ose::fclose(file);
}

void write_session(TftpdSession& s, const char* name) {
  const std::string path = allowed_path(name);
  if (path.empty()) return refuse(s, name);
  const std::string upload = path + kUploadEnding;
  ose::FILE* file = ose::fopen(upload.c_str(), s.binary ? "wb" : "w");
  if (!file) return send_tftpd_error(s.socket, name, kTftpdErrCreate, nullptr, 0, &s);
  int total = 0;
  uint16_t last = 0;
  const bool whole = retrieve_file(s, name, path, file, &total, &last);
  const bool closed = ose::fclose(file) == 0;
  // The last block is acknowledged only once the file is in place: a client
  // told the upload is done finds it there.
  if (whole && closed && ose::rename(upload.c_str(), path.c_str()) == 0) {
    send_tftpd_ack(s, last);
    raise(tftpd_evt_upload_finished_msg, s, path, total);
    return;
  }
  if (whole) send_tftpd_error(s.socket, name, kTftpdErrClose, nullptr, 0, &s);
  ose::unlink(upload.c_str());
}

}  // namespace

int read_within(int socket, int* limit, int milliseconds, uint8_t* buffer, int size, void* from) {
  if (*limit != milliseconds) {
    const ksl_timeval wait{milliseconds / 1000, milliseconds % 1000 * 1000};
    if (ksl_setsockopt(socket, BSD_SOL_SOCKET, BSD_SO_RCVTIMEO, &wait, int(sizeof wait)) < 0) return -1;
    *limit = milliseconds;
  }
  int from_length = KSL_SOCKADDR_IN_BYTES;
  const int n = from ? ksl_recvfrom(socket, buffer, size, 0, from, &from_length) : ksl_read(socket, buffer, size);
  return n < 0 && *ksl_errno() == ose::BSD_EAGAIN ? kNothingCame : n;
}

int send_tftpd_data(TftpdSession& s, uint16_t block, uint8_t* packet, int length) {
  ose::put16(packet, 0, kTftpData);
  ose::put16(packet, 2, block);
  uint8_t answer[kTftpMaxPacket];
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (ksl_write(s.socket, packet, length) < 0) return 0;
    count_sent(&s, length);
    const int n = take_answer(s, answer);
    if (n == kNothingCame) continue;
    if (n < 0) return 0;
    if (is_proper_ack(answer, n, block)) return 1;
  }
  return 0;
}

int send_tftpd_ack(TftpdSession& s, uint16_t block) {
  uint8_t ack[kTftpHeader];
  ose::put16(ack, 0, kTftpAck);
  ose::put16(ack, 2, block);
  if (ksl_write(s.socket, ack, int(sizeof ack)) < 0) return 0;
  count_sent(&s, int(sizeof ack));
  return 1;
}

int receive_tftpd_data(TftpdSession& s, uint16_t ack, uint8_t* buffer, int* length) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!send_tftpd_ack(s, ack)) return 0;
    const int n = take_answer(s, buffer);
    if (n == kNothingCame) continue;
    if (n < 0) return 0;
    if (is_proper_data(buffer, n, uint16_t(ack + 1))) {
      *length = n;
      return 1;
    }
  }
  return 0;
}

void send_tftpd_error(int socket, const char* name, int kind, const void* peer, int peer_length,
                      const TftpdSession* session) {
  uint8_t packet[kTftpMaxPacket];
  const int n = int(tftpd_error_packet(packet, kind, name, errno));
  const int sent = peer ? ksl_sendto(socket, packet, n, 0, peer, peer_length) : ksl_write(socket, packet, n);
  count_sent(session, sent);
}

void tftpd_session(TftpdSession& s, const void* first_packet_signal) {
  const auto* datagram = static_cast<const uint8_t*>(first_packet_signal) + TftpdFirstPacket::kDatagram;
  const char* name = reinterpret_cast<const char*>(datagram + 2);
  const char* mode = name + std::strlen(name) + 1;
  s.binary = std::strcmp(mode, "octet") == 0;
  if ((datagram[0] << 8 | datagram[1]) == TFTPD_RRQ)
    read_session(s, name);
  else
    write_session(s, name);
}

namespace {

// Serves the request with the client's entry up while it runs.
void serve_listed(TftpdSession& s, const void* first_packet_signal) {
  s.listed = tftpd_is_session_process();
  if (s.listed) tftpd_set_session_state_up(s.client_address, s.client_port);
  tftpd_session(s, first_packet_signal);
  if (s.listed) tftpd_set_session_state_down(s.client_address, s.client_port);
}

}  // namespace

void ose_tftpd_spawn() {
  const ose::SIGSELECT first[] = {1, TftpdFirstPacket::kNumber};
  ose::SIGNAL* sig = ose::receive(first);
  const uint8_t* address = reinterpret_cast<const uint8_t*>(sig) + TftpdFirstPacket::kAddress;
  TftpdSession s;
  s.client_port = ose::get16(address, 2);
  s.client_address = ose::get32(address, 4);
  s.socket = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
  if (ose::chdir(kTftpdDirectory) != 0) ose::chdir(kTftpdFallbackDirectory);
  if (s.socket < 0) {
    ose::error(0x80690000 | uint32_t(*ksl_errno()));
  } else {
    if (ksl_connect(s.socket, address, KSL_SOCKADDR_IN_BYTES) < 0)
      ose::error(0x80690300 | uint32_t(*ksl_errno()));
    else
      serve_listed(s, sig);
    ksl_close(s.socket);
  }
  ose::free_buf(&sig);
  ose::kill_proc(ose::current_process());
}

}  // namespace oselib::tftpd
