// The TFTP client of the box: one file moved between the flash volume and a
// remote server (RFC 1350), asking for a block size with the "blksize"
// option (RFC 2348) and falling back to 512-byte blocks when the server does
// not answer it. Whole-file transfers, and a streaming upload.
//
// Only the server's address answers a transfer: the first answer from it
// names its transfer port, which the socket is then connected to; a packet
// from elsewhere before that gets error 5 "Unknown transfer ID" and counts
// for nothing. The server's acknowledged block size is used when it is 8 or
// more and not above the size asked; another one ends the transfer with
// error 8 (result 0x20008).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kosInetApi/ksl.h"

namespace oselib::tftp {

// Result codes: 0 is success.
inline constexpr uint32_t kTftpNoAnswer = 0x10000;     // no answer after every transmission
inline constexpr uint32_t kTftpServerError = 0x20000;  // + the code of the server's error packet
inline constexpr uint32_t kTftpSocketError = 0x30000;  // + the socket call's error number
inline constexpr uint32_t kTftpUnknownHost = 0x30031;
inline constexpr uint32_t kTftpNotIpv4 = 0x3002f;
inline constexpr uint32_t kTftpFileError = 0x40000;     // + the file call's error number
inline constexpr uint32_t kTftpUnknownTag = 0x50000;    // + the tag
inline constexpr uint32_t kTftpTagRange = 0x60000;      // + the tag
inline constexpr uint32_t kTftpBadOptionAck = 0x20008;  // the server's block size refused

// Option tags of the streaming open, pairs of tag and value ended by -1.
inline constexpr int kTftpTagPort = 256;       // 0 to 65535
inline constexpr int kTftpTagBlockSize = 257;  // 512 to 65535
inline constexpr int kTftpTagRetries = 258;    // any
inline constexpr int kTftpTagTimeout = 259;    // milliseconds, 1 to 300000
inline constexpr int kTftpTagEnd = -1;

inline constexpr uint32_t kTftpDefaultBlockSize = 1432;
inline constexpr uint32_t kTftpMaxBlockSize = 65535;

// The lines a transfer tells its user (progress, results, errors).
using TftpLines = std::function<void(const std::string& line)>;

// One transfer.
struct tftp_env {
  std::string host;
  uint32_t port = 69;  // the low 16 bits
  uint32_t block_size = kTftpDefaultBlockSize;
  uint32_t retries = 3;     // transmissions after the first
  uint32_t timeout = 3000;  // for each answer, milliseconds
  std::string buffer;       // one packet: the header and block_size bytes
  int sd = -1;
  int read_limit = -1;  // the socket's receive time-out, once set
  kosInetApi::ksl_sockaddr server{};
  bool cr_seen = false;  // netascii received: a CR was the last byte
  int pending = -1;      // netascii sent: the byte owed to the next block
  bool binary = true;    // "octet"; "netascii" otherwise
  bool verbose = false;  // progress and error lines
  uint16_t block = 1;    // of the streaming upload
  uint32_t buflen = 0;   // bytes held in the buffer (streaming)
  bool connected = false;
  TftpLines lines;
};

// The server's port: the calling process's variable "OSE_TFTP_PORT" (a
// decimal text, its low 16 bits), else 69.
uint16_t get_tftp_port();

// Whole-file transfers of `local` (a path of the volume) to or from
// `remote` on `host` (a dotted-quad address), in octet (`binary`) or
// netascii mode, with `block_size` asked: the result code. A failed
// download leaves no local file; an upload never changes one.
uint32_t tftp_put_file_common(const char* host, const char* remote, const char* local, bool binary, bool verbose,
                              uint32_t block_size, const TftpLines& lines = nullptr);
uint32_t tftp_get_file_common(const char* host, const char* remote, const char* local, bool binary, bool verbose,
                              uint32_t block_size, const TftpLines& lines = nullptr);
uint32_t tftp_put_file(const char* host, const char* remote, const char* local, bool binary, bool verbose,
                       const TftpLines& lines = nullptr);
uint32_t tftp_get_file(const char* host, const char* remote, const char* local, bool binary, bool verbose,
                       const TftpLines& lines = nullptr);

// The streaming upload in octet mode, without progress lines: open (the
// transfer in *handle, none on a failure), data (sent a block at a time),
// close (the rest as the last block; the handle is gone).
uint32_t tftp_put_open(tftp_env** handle, const char* host, const char* remote, const int* tags);
uint32_t tftp_put_data(tftp_env* handle, const void* bytes, uint32_t count);
uint32_t tftp_put_close(tftp_env* handle);

// Applies the option tags to the transfer: 0, or the code of the first
// unknown tag or value out of range.
uint32_t parse_tags(tftp_env& env, const int* tags);

// An option acknowledgement: at least 4 bytes, opcode 6. An error packet: at
// least 5 bytes, opcode 5, its last byte a NUL.
int is_proper_oack(const uint8_t* packet, int length);
int is_error(const uint8_t* packet, int length);
// The "blksize" value of an option acknowledgement; 0 when it has none or
// its value is no number (options are NUL-terminated name and value pairs).
uint32_t oack_block_size(const uint8_t* packet, int length);

}  // namespace oselib::tftp
