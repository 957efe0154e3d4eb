// One transfer of the TFTP server: a read or write request served from a
// UDP socket connected to the client (its fresh local port is the server's
// transfer identifier, and only the client's address and port reach it),
// in lock step: each exchange is tried four times, 5 s apart, then the
// transfer ends without an error packet (its events tell why).
#pragma once

#include <cstdint>

#include "oselib/tftpd/tftp_packet.h"

namespace oselib::tftpd {

struct TftpdSession {
  int socket = -1;     // connected to the client
  bool binary = true;  // "octet"; "netascii" otherwise
  uint32_t client_address = 0;
  uint16_t client_port = 0;
  // The bytes each packet sent and read are added to the client's entry
  // of the server's session list.
  bool listed = false;
  int wait_ms = 5000;      // for each answer
  int read_limit_ms = -1;  // the socket's receive time-out, once set
};

// What read_within brings when no datagram came in time.
inline constexpr int kNothingCame = -2;

// Reads one datagram of `socket` into `buffer` (`size` bytes), waiting up
// to `milliseconds` for it: its length, kNothingCame when none came in
// time, or -1 on an error; its sender into `from` (KSL_SOCKADDR_IN_BYTES)
// when given. The wait is the socket's receive time-out, set again only
// when it differs from *limit (the one set last; -1: none yet): a wait and
// its read are one request to the socket layer, a lock-step transfer's
// every block one request fewer.
int read_within(int socket, int* limit, int milliseconds, uint8_t* buffer, int size, void* from = nullptr);

// Sends data block `block` (`packet` holds kTftpHeader bytes of room, then
// `length` - kTftpHeader bytes) until its acknowledgement comes: 1, or 0
// after the fourth attempt or a socket error.
int send_tftpd_data(TftpdSession& s, uint16_t block, uint8_t* packet, int length);
int send_tftpd_ack(TftpdSession& s, uint16_t block);
// Acknowledges `ack` until data block `ack` + 1 comes into `buffer`
// (kTftpMaxPacket bytes): 1 with its length in *length, or 0.
int receive_tftpd_data(TftpdSession& s, uint16_t ack, uint8_t* buffer, int* length);

// An error packet of `kind` for `name` with the process's error number: to
// `peer` (a socket address of `peer_length` bytes) when given, else on the
// connected socket. Counted as sent when `session` is given and listed.
void send_tftpd_error(int socket, const char* name, int kind, const void* peer, int peer_length,
                      const TftpdSession* session);

// Serves the request of a first-packet signal (checked by first_packet_ok)
// on the session's socket. Names resolve in the process's working directory
// and may not leave it nor name a secret store of the box (an access
// violation, no file touched). An upload goes to a file beside its target,
// renamed over it once whole: a failed one leaves the target as it was.
void tftpd_session(TftpdSession& s, const void* first_packet_signal);

// The entry of a session process: waits for its first-packet signal, serves
// it from a fresh socket connected to the client, in the working directory
// "/ftl0/dist" ("/ftl0" when it is missing), and ends. A process the daemon
// made (it has the client's variables) keeps its entry of the session list:
// up while the transfer runs, down after it, and the bytes moved.
void ose_tftpd_spawn();

}  // namespace oselib::tftpd
