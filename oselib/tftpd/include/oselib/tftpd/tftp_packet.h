// The packets of the Trivial File Transfer Protocol (RFC 1350) as the
// server and the client of the box speak them: the checks of what comes in
// and the error packets that go out. All numbers are big-endian; the
// largest packet handled is 516 bytes (a 512-byte block and its header).
#pragma once

#include <cstddef>
#include <cstdint>

namespace oselib::tftpd {

inline constexpr uint16_t TFTPD_RRQ = 1;   // read request: opcode, name, NUL, mode, NUL
inline constexpr uint16_t TFTPD_WRQ = 2;   // write request: the same
inline constexpr uint16_t kTftpData = 3;   // opcode, block, 0 to 512 bytes
inline constexpr uint16_t kTftpAck = 4;    // opcode, block
inline constexpr uint16_t kTftpError = 5;  // opcode, code, text, NUL

inline constexpr size_t kTftpHeader = 4;
inline constexpr size_t kTftpBlock = 512;
inline constexpr size_t kTftpMaxPacket = kTftpHeader + kTftpBlock;

// The signal the daemon builds of each datagram on its port and hands to
// the session process that serves it.
struct TftpdFirstPacket {
  static constexpr uint32_t kNumber = 1000;
  static constexpr size_t kSize = 540;
  static constexpr size_t kAddress = 4;    // the client's address in the socket library's 16-byte layout
  static constexpr size_t kReceived = 20;  // int32, big-endian: bytes received, or -1
  static constexpr size_t kDatagram = 24;  // up to kTftpMaxPacket bytes
};

// Whether `bytes` holds a NUL among its first `limit` bytes: 1 or 0.
int string_ok(const uint8_t* bytes, size_t limit);

// A first packet the server takes: a read or write request of at least 4
// bytes whose name and mode each end with a NUL inside the packet, the mode
// exactly "netascii" or "octet" (options after it are not read). 1 or 0.
int first_packet_ok(const uint8_t* packet, int length);
// The same, of the datagram a first-packet signal holds.
int first_packet_ok(const void* first_packet_signal);

// Exactly an acknowledgement of `block`: 1 or 0.
int is_proper_ack(const uint8_t* packet, int length, uint16_t block);
// A data packet of `block` (at least its header): 1 or 0.
int is_proper_data(const uint8_t* packet, int length, uint16_t block);

// The kinds of error packet the server sends, each with its code and the
// text its message starts with.
enum TftpdErrorKind : int {
  kTftpdErrOther = 0,
  kTftpdErrRead = 1,
  kTftpdErrOpen = 2,
  kTftpdErrWrite = 3,
  kTftpdErrClose = 4,
  kTftpdErrCreate = 5,
  kTftpdErrSessions = 6,
  kTftpdErrRequest = 7,
  // A name outside the session's directory or one of the box's secret
  // stores: code 2, access violation.
  kTftpdErrAccess = 8,
};

// Writes `error` in decimal (a leading "-" when it is negative) into the
// `size` bytes of `buffer`, cut to fit and always ended with a NUL.
void errno_to_str(char* buffer, size_t size, int error);

// Builds the error packet of `kind` (a kind outside 0-8 counts as 0) into
// `packet` (kTftpMaxPacket bytes): the kind's text, for kinds 1 to 5 and 8 the
// file's `name`, ", errno " and `error`, within a 512-byte text, and its
// NUL. Returns the packet's length.
size_t tftpd_error_packet(uint8_t* packet, int kind, const char* name, int error);

}  // namespace oselib::tftpd
