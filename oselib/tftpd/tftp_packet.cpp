// Checks of incoming TFTP packets and the server's error packets.

#include "oselib/tftpd/tftp_packet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ose/bytes.h"

namespace oselib::tftpd {
namespace {

struct ErrorKind {
  uint16_t code;
  const char* text;
  bool names_file;
};

constexpr ErrorKind kErrorKinds[] = {
    {0, "unknown error ", false},
    {0, "error reading file ", true},
    {1, "failed to open file ", true},
    {2, "error writing file ", true},
    {2, "failed to close file ", true},
    {2, "failed to create file ", true},
    {0, "no more requests can be handled ", false},
    {4, "invalid TFTPD request ", false},
    {2, "access violation ", true},
};

// The message of an error packet, its NUL included.
constexpr size_t kErrorText = 512;

}  // namespace

int string_ok(const uint8_t* bytes, size_t limit) { return std::memchr(bytes, 0, limit) ? 1 : 0; }

int first_packet_ok(const uint8_t* packet, int length) {
  if (length < int(kTftpHeader) || length > int(kTftpMaxPacket)) return 0;
  const uint16_t opcode = ose::get16(packet, 0);
  if (opcode != TFTPD_RRQ && opcode != TFTPD_WRQ) return 0;
  const uint8_t* name = packet + 2;
  const uint8_t* end = packet + length;
  if (!string_ok(name, size_t(end - name))) return 0;
  const uint8_t* mode = name + std::strlen(reinterpret_cast<const char*>(name)) + 1;
  if (mode >= end || !string_ok(mode, size_t(end - mode))) return 0;
  const char* m = reinterpret_cast<const char*>(mode);
  return std::strcmp(m, "netascii") == 0 || std::strcmp(m, "octet") == 0 ? 1 : 0;
}

int first_packet_ok(const void* first_packet_signal) {
  const auto* sig = static_cast<const uint8_t*>(first_packet_signal);
  const auto received = int32_t(ose::get32(sig, TftpdFirstPacket::kReceived));
  return first_packet_ok(sig + TftpdFirstPacket::kDatagram, received);
}

int is_proper_ack(const uint8_t* packet, int length, uint16_t block) {
  return length == int(kTftpHeader) && ose::get16(packet, 0) == kTftpAck && ose::get16(packet, 2) == block ? 1 : 0;
}

int is_proper_data(const uint8_t* packet, int length, uint16_t block) {
  return length >= int(kTftpHeader) && ose::get16(packet, 0) == kTftpData && ose::get16(packet, 2) == block ? 1 : 0;
}

void errno_to_str(char* buffer, size_t size, int error) {
  if (size == 0) return;
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", error);
  const size_t n = std::min(std::strlen(digits), size - 1);
  std::memcpy(buffer, digits, n);
  buffer[n] = 0;
}

size_t tftpd_error_packet(uint8_t* packet, int kind, const char* name, int error) {
  const ErrorKind& k = kErrorKinds[kind >= 0 && kind <= kTftpdErrAccess ? kind : kTftpdErrOther];
  char text[kErrorText];
  const int head = std::snprintf(text, sizeof text, "%s%s, errno ", k.text, k.names_file && name ? name : "");
  size_t used = std::min(size_t(std::max(head, 0)), sizeof text - 1);
  errno_to_str(text + used, sizeof text - used, error);
  used += std::strlen(text + used);
  ose::put16(packet, 0, kTftpError);
  ose::put16(packet, 2, k.code);
  std::memcpy(packet + kTftpHeader, text, used + 1);
  return kTftpHeader + used + 1;
}

}  // namespace oselib::tftpd
