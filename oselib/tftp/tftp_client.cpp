// The TFTP client's transfers: the requests with their answers, the lock-step
// data exchanges both ways, the whole-file sessions and the streaming upload.

#include "oselib/tftp/tftp_client.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/ose.h"
#include "oselib/tftpd/netascii.h"
#include "oselib/tftpd/tftp_packet.h"
#include "oselib/tftpd/tftpd_session.h"

namespace oselib::tftp {

using namespace kosInetApi;
using tftpd::kTftpAck;
using tftpd::kTftpData;
using tftpd::kTftpError;
using tftpd::kTftpHeader;

namespace {

constexpr uint16_t kOptionAck = 6;
constexpr uint16_t kClassicBlock = 512;
constexpr int kAnswerBytes = 1436;  // an acknowledgement or an answer to a write request
constexpr int kFollowUps = 10;      // packets read past a block from further ahead
constexpr int kDownloadAttempts = 4;
constexpr uint16_t kErrorUnknownTransfer = 5, kErrorOption = 8;
// The lower limit for an acknowledged block size; the size asked for is the upper one.
constexpr uint32_t kMinOptionBlock = 8;
constexpr uint32_t kMaxTimeoutMs = 300000;
constexpr size_t kMaxErrorText = 1432;

// Text beyond 511 characters is cut to fit the buffer with its zero. Without a callback nothing is
// formatted.
void vtell(const tftp_env& env, const char* format, va_list args) {
  if (!env.lines) return;
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  env.lines(text);
}

// A line to the user; say only in verbose mode, announce always.
void say(const tftp_env& env, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Dropped in quiet mode, unlike announce, so lines that a quiet user must still see have to go
// through the other one.
void say(const tftp_env& env, const char* format, ...) {
  if (!env.verbose) return;
  va_list args;
  va_start(args, format);
  vtell(env, format, args);
  va_end(args);
}
void announce(const tftp_env& env, const char* format, ...) __attribute__((format(printf, 2, 3)));
void announce(const tftp_env& env, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vtell(env, format, args);
  va_end(args);
}

// The tick length is in microseconds, hence the division by 1000.
uint32_t get_millis() { return ose::get_ticks() * ose::system_tick() / 1000; }

// The prefix is "\n" during a data exchange, because a progress line ends in "\r" and the message
// would otherwise be written over it.
uint32_t socket_failure(const tftp_env& env, const char* prefix, const char* call) {
  // errno is saved first, since formatting the line and the user's callback may change it before
  // it goes into the result.
  const int error = errno;
  say(env, "%s%s() failed, %s (errno %lu).\n", prefix, call, std::strerror(error), static_cast<unsigned long>(error));
  return kTftpSocketError + uint32_t(error);
}

uint32_t address_of(const ksl_sockaddr& a) { return ose::get32(a.data(), 4); }

// An error packet of `code` with `text`, to `to` (or the connected peer).
void send_tftp_error(const tftp_env& env, uint16_t code, const char* text, const ksl_sockaddr* to = nullptr) {
  // Opcode and code go into these four bytes, then the text and its zero. Without an address the
  // packet goes out by ksl_write, so the socket must be connected by then. The outcome of the
  // sending is not reported to the caller.
  std::string packet(4, '\0');
  ose::put16(packet.data(), 0, kTftpError);
  ose::put16(packet.data(), 2, code);
  packet.append(text, std::min(std::strlen(text), kMaxErrorText));
  packet.push_back('\0');
  if (to)
    ksl_sendto(env.sd, packet.data(), int(packet.size()), 0, to->data(), KSL_SOCKADDR_IN_BYTES);
  else
    ksl_write(env.sd, packet.data(), int(packet.size()));
}

// May be called with no socket open. The read limit belongs to the socket, so it is reset too, and
// the next create_socket starts without anything from the old one.
void close_socket(tftp_env& env) {
  if (env.sd >= 0) ksl_close(env.sd);
  env.sd = -1;
  env.read_limit = -1;
  env.connected = false;
}

// Reads what comes within the transfer's wait: its length, kNothingCame,
// or -1 on an error.
int read_answer(tftp_env& env, uint8_t* packet, int size, ksl_sockaddr* from = nullptr) {
  // The sender's address is asked for while a request is unanswered. Once the socket is connected,
  // the data exchanges leave it out.
  return tftpd::read_within(env.sd, &env.read_limit, int(env.timeout), packet, size, from ? from->data() : nullptr);
}

// Checks the host before it opens anything, and closes the socket again when the bind fails, so a
// failure leaves no socket behind.
uint32_t create_socket(tftp_env& env) {
  if (env.host.empty()) {
    say(env, "No host specified.\n");
    return kTftpUnknownHost;
  }
  const uint32_t address = ksl_inet_addr(env.host.c_str());
  if (address == 0xFFFFFFFF) {
    say(env, "Unknown host '%s'.\n", env.host.c_str());
    return kTftpUnknownHost;
  }
  env.sd = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
  if (env.sd < 0) return socket_failure(env, "", "socket");
  // Port 0 lets the system choose the local port, by which the server tells this transfer from
  // others.
  const ksl_sockaddr any = ksl_sockaddr_in(0, 0);
  if (ksl_bind(env.sd, any.data(), KSL_SOCKADDR_IN_BYTES) < 0) {
    const uint32_t failed = socket_failure(env, "", "bind");
    close_socket(env);
    return failed;
  }
  // This is the port for requests. connect_to replaces it with the port that the server picks for
  // the transfer.
  env.server = ksl_sockaddr_in(address, uint16_t(env.port));
  return 0;
}

// The server's error packet told to the user: its result.
uint32_t server_error(const tftp_env& env, const uint8_t* packet) {
  // Call this for packets that is_error has accepted: its check of the closing zero is what keeps
  // the text below within the packet. Code 1 gives 0x20001.
  const uint16_t code = ose::get16(packet, 2);
  say(env, "Server error %d: '%s'.\n", int(code), reinterpret_cast<const char*>(packet + 4));
  return kTftpServerError + code;
}

// Connects the socket to the server's transfer port, which its first answer
// came from.
uint32_t connect_to(tftp_env& env, const ksl_sockaddr& from) {
  // From here on ksl_write reaches the server's transfer port, and packets from other senders no
  // longer arrive on the socket.
  if (ksl_connect(env.sd, from.data(), KSL_SOCKADDR_IN_BYTES) < 0) return socket_failure(env, "", "connect");
  env.server = from;
  env.connected = true;
  return 0;
}

// The block size the server acknowledged: taken when it is 8 or more and
// not above the size asked; otherwise error 8 to the server and 0x20008.
uint32_t take_option_ack(tftp_env& env, const uint8_t* packet, int length) {
  const uint32_t size = oack_block_size(packet, length);
  // A size of 0, meaning no readable blksize, falls under the lower limit as well. When 1432 was
  // asked, 600 is taken and 1433 refused. The socket must be connected before this point, as the
  // error packet is sent without an address.
  if (size < kMinOptionBlock || size > env.block_size) {
    send_tftp_error(env, kErrorOption, "blksize");
    say(env, "Server acknowledged a block size of %lu.\n", static_cast<unsigned long>(size));
    return kTftpBadOptionAck;
  }
  env.block_size = size;
  // The buffer follows the agreed size, header included: 600 gives 604 bytes. Reads take their
  // limit from the buffer, so the two must change together.
  env.buffer.assign(kTftpHeader + size, '\0');
  return 0;
}

std::string request(uint16_t opcode, const char* remote, const tftp_env& env) {
  std::string r(2, '\0');
  ose::put16(r.data(), 0, opcode);
  // Each part is followed by a zero byte. For "file.bin" in binary mode with 1432 the request is 2
  // + 9 + 6 + 8 + 5 = 30 bytes.
  for (const std::string& part : {std::string(remote), std::string(env.binary ? "octet" : "netascii"),
                                  std::string("blksize"), std::to_string(env.block_size)})
    r += part + '\0';
  return r;
}

// What one wait for an answer to a request brought.
enum class Waited { nothing, answer, failed };

// Waits for an answer from the server's address into `packet`: a packet
// from elsewhere gets error 5 and is passed over.
Waited await_answer(tftp_env& env, uint8_t* packet, int size, int* length, ksl_sockaddr* from, uint32_t* failure) {
  *length = read_answer(env, packet, size, from);
  if (*length == tftpd::kNothingCame) return Waited::nothing;
  if (*length < 0) {
    *failure = socket_failure(env, "", "recvfrom");
    return Waited::failed;
  }
  // Addresses are compared without ports, because a server answers a request from a new port of
  // its own and not from the one it was sent to.
  if (address_of(*from) != address_of(env.server)) {
    send_tftp_error(env, kErrorUnknownTransfer, "Unknown transfer ID", from);
    // Reported as if nothing had come, so the caller sends its request again, and that counts as
    // one of the tries.
    return Waited::nothing;
  }
  return Waited::answer;
}

uint32_t receive_tftp_data(tftp_env& env, uint16_t ack, int* length);

// Starts the transfer from the server's answer to a request when it is one
// (*started): 0, or the result that ends the transfer. A read request's
// first data block goes into the buffer, its length in *first.
uint32_t start_from(tftp_env& env, uint16_t opcode, const uint8_t* answer, int n, const ksl_sockaddr& from, int* first,
                    bool* started) {
  *started = true;
  // From here each return ends the request loop, with success or a failure, unless the packet
  // proves below to be no answer at all.
  if (is_error(answer, n)) return server_error(env, answer);
  if (is_proper_oack(answer, n)) {
    if (const uint32_t failed = connect_to(env, from)) return failed;
    if (const uint32_t refused = take_option_ack(env, answer, n)) return refused;
    // For a download, acknowledging block 0 accepts the options and brings data block 1. For an
    // upload, the server now waits for the first data block, so nothing more is read here.
    return opcode == tftpd::TFTPD_RRQ ? receive_tftp_data(env, 0, first) : 0;
  }
  // A server that ignores the options answers in the plain way: data block 1 to a read request,
  // acknowledgement 0 to a write request.
  const bool reading = opcode == tftpd::TFTPD_RRQ;
  const bool classic = reading ? tftpd::is_proper_data(answer, n, 1) : tftpd::is_proper_ack(answer, n, 0);
  *started = classic;
  // Something else came. The 0 is no success here, as the caller looks at *started first and sends
  // the request again.
  if (!classic) return 0;
  if (const uint32_t failed = connect_to(env, from)) return failed;
  // The size must drop to 512 before data moves, because a block shorter than block_size is what
  // ends a transfer. If 1432 stayed, the first full 512-byte block would look like the last.
  env.block_size = kClassicBlock;
  if (reading) {
    *first = std::min<int>(n, kTftpHeader + kClassicBlock);
    env.buffer.assign(answer, answer + *first);
    // The answer may be shorter than a block, say 104 bytes. The buffer is brought back to 516 so
    // that the next block can be read whole, while *first keeps the 104.
    env.buffer.resize(kTftpHeader + kClassicBlock);
  }
  return 0;
}

// Sends a read or write request until an answer the transfer can go on
// with: 0, or the result that ends it.
uint32_t send_request(tftp_env& env, uint16_t opcode, const char* remote, int* first) {
  // Built once, so that a repeated request is the same as the first, with the block size that was
  // asked for.
  const std::string packet = request(opcode, remote, env);
  // The answer has a buffer of its own because start_from assigns env.buffer anew while it still
  // reads the answer.
  std::string answer(std::max<size_t>(kAnswerBytes, env.buffer.size()), '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(answer.data());
  const int limit = opcode == tftpd::TFTPD_RRQ ? std::min<int>(kAnswerBytes, int(env.buffer.size())) : kAnswerBytes;
  // The first sending is not a retry: with 3 retries the request goes out up to four times, with 0
  // once.
  for (uint32_t sent = 0; sent <= env.retries; ++sent) {
    if (ksl_sendto(env.sd, packet.data(), int(packet.size()), 0, env.server.data(), KSL_SOCKADDR_IN_BYTES) < 0)
      return socket_failure(env, "", "sendto");
    int n = 0;
    ksl_sockaddr from{};
    uint32_t result = 0;
    const Waited waited = await_answer(env, bytes, limit, &n, &from, &result);
    if (waited == Waited::failed) return result;
    if (waited == Waited::nothing) continue;
    bool started = false;
    result = start_from(env, opcode, bytes, n, from, first, &started);
    if (started) return result;
  }
  say(env, "Failed to connect to server.\n");
  return kTftpNoAnswer;
}

// The line break moves off the progress line, which may still be standing there.
uint32_t timed_out(const tftp_env& env) {
  say(env, "\nConnection timed out.\n");
  return kTftpNoAnswer;
}

// Sends data block `block` of `length` bytes (after the buffer's header)
// until it is acknowledged.
uint32_t send_tftp_data(tftp_env& env, uint16_t block, int length) {
  auto* packet = reinterpret_cast<uint8_t*>(env.buffer.data());
  // The caller has already put the data behind the header's place, so just the header is filled
  // in. A length of 0 is allowed and sends the header alone, which ends an upload whose last block
  // was full.
  ose::put16(packet, 0, kTftpData);
  ose::put16(packet, 2, block);
  // Answers are read into an array of their own, which leaves the block in env.buffer intact for
  // sending it again.
  uint8_t answer[kAnswerBytes];
  for (uint32_t sent = 0; sent <= env.retries; ++sent) {
    if (ksl_write(env.sd, packet, int(kTftpHeader) + length) < 0) return socket_failure(env, "\n", "write");
    const int n = read_answer(env, answer, kAnswerBytes);
    if (n == tftpd::kNothingCame) continue;
    if (n < 0) return socket_failure(env, "\n", "read");
    if (is_error(answer, n)) return server_error(env, answer);
    // An acknowledgement for another block, such as a late duplicate, is no success. The loop then
    // sends the block again, and this uses up one try.
    if (tftpd::is_proper_ack(answer, n, block)) return 0;
  }
  return timed_out(env);
}

// Gives a failure back without telling the user a line.
uint32_t send_tftp_ack(tftp_env& env, uint16_t block) {
  uint8_t ack[4];
  ose::put16(ack, 0, kTftpAck);
  ose::put16(ack, 2, block);
  return ksl_write(env.sd, ack, sizeof ack) < 0 ? kTftpSocketError + uint32_t(errno) : 0;
}

// Acknowledges block `ack` until data block `ack` + 1 comes into the buffer:
// 0 with its length in *length. A block from further ahead makes it read a
// few more packets before it acknowledges again.
uint32_t receive_tftp_data(tftp_env& env, uint16_t ack, int* length) {
  // The new block is read over the old one, so the caller must have written the old block to its
  // file before it calls this.
  auto* packet = reinterpret_cast<uint8_t*>(env.buffer.data());
  // Block numbers have 16 bits: after 65535 the next one expected is 0, and long files go on from
  // there.
  const auto expected = uint16_t(ack + 1);
  const int size = int(env.buffer.size());
  for (uint32_t sent = 0; sent <= env.retries; ++sent) {
    if (const uint32_t failed = send_tftp_ack(env, ack)) return failed;
    // Up to 11 packets are read for one acknowledgement. When nothing comes, the inner loop ends
    // and the acknowledgement is sent again.
    for (int read = 0; read <= kFollowUps; ++read) {
      const int n = read_answer(env, packet, size);
      if (n == tftpd::kNothingCame) break;
      if (n < 0) return socket_failure(env, "\n", "read");
      if (is_error(packet, n)) return server_error(env, packet);
      if (tftpd::is_proper_data(packet, n, expected)) {
        *length = n;
        return 0;
      }
      // If block 5 is expected, block 7 makes it read on for 5, while a repeated block 4 leads
      // straight to a new acknowledgement.
      const bool ahead = n >= 4 && ose::get16(packet, 0) == kTftpData && ose::get16(packet, 2) > expected;
      if (!ahead) break;
    }
  }
  return timed_out(env);
}

// The progress line once a second, and the totals at the end.
struct Progress {
  // A reference, so the env must outlive the Progress. In both uses it is the transfer's own env.
  const tftp_env& env;
  const char* verb;  // "transmitted", "received"
  // The order matters: shown is worked out from start, and members are initialised in the order of
  // their declaration.
  uint32_t start = get_millis(), shown = start / 1000;
  unsigned long total = 0;

  void add(int bytes) {
    total += unsigned(bytes);
    const uint32_t second = get_millis() / 1000;
    // Prints when the number of the second changes, not per block. The "\r" at the line's end lets
    // the next line overwrite it.
    if (second == shown) return;
    shown = second;
    say(env, "bytes %s %lu.\r", verb, total);
  }
  void done(const char* summary) const {
    const uint32_t elapsed = get_millis() - start;
    // The spaces cover what is left of the longer progress line.
    say(env, "done                        \n");
    // The tenths are cut, not rounded: 2345 ms is shown as 2.3 seconds.
    say(env, "%s %lu bytes in %lu.%lu seconds.\n", summary, total, static_cast<unsigned long>(elapsed / 1000),
        static_cast<unsigned long>(elapsed / 100 % 10));
    // A transfer within one tick can take 0 ms, which cannot be divided by. The product is formed
    // in 64 bits, since total times 1000 soon exceeds 32. 5000 bytes in 250 ms give 20000
    // bytes/second.
    if (elapsed)
      say(env, "%s %lu bytes/second.\n", summary, static_cast<unsigned long>(uint64_t(total) * 1000 / elapsed));
  }
};

// "<what> '<path>', <cause> (errno <n>).": the file call's result.
uint32_t file_failure(const tftp_env& env, const char* what, const char* path) {
  const int error = errno;
  say(env, "%s '%s', %s (errno %lu).\n", what, path, std::strerror(error), static_cast<unsigned long>(error));
  return kTftpFileError + uint32_t(error);
}

uint32_t transmit_file(tftp_env& env, ose::FILE* file) {
  Progress progress{env, "transmitted"};
  // File data is read straight into its place behind the header, so send_tftp_data needs no copy.
  // The pointer stays valid because the buffer is not resized while blocks are being sent.
  auto* data = reinterpret_cast<uint8_t*>(env.buffer.data()) + kTftpHeader;
  for (uint16_t block = 1;; ++block) {
    // In text mode the line ends are converted. env.pending goes along from call to call, as a
    // converted line end can fall across two blocks.
    const int n = env.binary ? int(ose::fread(data, 1, env.block_size, file))
                             : tftpd::readAscii(&env.pending, file, data, int(env.block_size));
    // A count of 0 without a file error is just the end of the file and must still be sent as an
    // empty block.
    if ((n <= 0 && ose::ferror(file)) || n < 0) {
      const int error = errno;
      say(env, "Error reading file, %s (errno %lu).\n", std::strerror(error), static_cast<unsigned long>(error));
      // Tells the server that the upload is off, so that it need not wait for further blocks.
      send_tftp_error(env, 0, "error");
      return kTftpFileError + uint32_t(error);
    }
    if (const uint32_t failed = send_tftp_data(env, block, n)) return failed;
    progress.add(n);
    // A short block is the end mark. A file of 2864 bytes with blocks of 1432 needs a third, empty
    // block before this is true.
    if (uint32_t(n) < env.block_size) {
      progress.done("Transmitted");
      return 0;
    }
  }
}

uint32_t tftp_transmit_session(tftp_env& env, const char* local, const char* remote) {
  // Opened before the socket, so a missing local file is reported without any request being sent.
  ose::FILE* file = ose::fopen(local, env.binary ? "rb" : "r");
  if (!file) return file_failure(env, "Failed to open file", local);
  uint32_t result = create_socket(env);
  int unused = 0;
  // Each step runs when those before it gave 0, and the closing below is shared by success and
  // failure. A read request would return its first block's length in the last argument; a write
  // request has none.
  if (!result) result = send_request(env, tftpd::TFTPD_WRQ, remote, &unused);
  if (!result) result = transmit_file(env, file);
  if (!result) say(env, "Successfully transferred '%s' to %s into '%s'.\n", local, env.host.c_str(), remote);
  close_socket(env);
  ose::fclose(file);
  return result;
}

// One attempt of a download into `file`: the request, then every block.
uint32_t retrieve_file(tftp_env& env, const char* remote, ose::FILE* file) {
  Progress progress{env, "received"};
  int length = 0;
  if (const uint32_t failed = send_request(env, tftpd::TFTPD_RRQ, remote, &length)) return failed;
  // An earlier attempt may have stopped right after a carriage return, and that must not affect
  // the start of this one.
  env.cr_seen = false;
  for (uint16_t block = 1;; ++block) {
    const int n = length - int(kTftpHeader);
    const auto* data = reinterpret_cast<const uint8_t*>(env.buffer.data()) + kTftpHeader;
    const int taken =
        env.binary ? int(ose::fwrite(data, 1, size_t(n), file)) : tftpd::writeAscii(&env.cr_seen, file, data, n);
    // Fewer bytes taken than the block held means that the write failed, for example on a full
    // volume.
    if (taken != n) {
      const int error = errno;
      say(env, "Error writing file, %s (errno %lu).\n", std::strerror(error), static_cast<unsigned long>(error));
      send_tftp_error(env, 0, "error");
      return kTftpFileError + uint32_t(error);
    }
    progress.add(n);
    if (uint32_t(n) < env.block_size) {
      // No receive follows the last block, so it is acknowledged here. The result is passed over,
      // as the data is complete on this side whether or not the packet gets out.
      send_tftp_ack(env, block);
      progress.done("Received");
      return 0;
    }
    // Comes after the write on purpose: this acknowledges the block just stored and reads the next
    // one over it.
    if (const uint32_t failed = receive_tftp_data(env, block, &length)) return failed;
  }
}

// Steps down towards 512. A size outside the steps, such as 600 taken from a server's
// acknowledgement, is kept, and so is 512.
uint32_t smaller_block(uint32_t size) {
  switch (size) {
    case 1432: return 1268;
    case 1268: return 1000;
    case 1000: return 750;
    case 750: return 512;
    default: return size;
  }
}

uint32_t tftp_retrieve_session(tftp_env& env, const char* local, const char* remote) {
  // The socket comes before the file, so a bad host leaves an existing local file as it was.
  uint32_t result = create_socket(env);
  if (result) return result;
  for (int attempt = 1;; ++attempt) {
    // Each attempt starts the file anew, so that it holds one copy.
    ose::FILE* file = ose::fopen(local, env.binary ? "wb" : "w");
    if (!file) {
      result = file_failure(env, "\nFailed to create file", local);
      break;
    }
    result = retrieve_file(env, remote, file);
    if (!result) {
      // Buffered data may reach the volume as late as the close, so success is told after it, and
      // a file that fails here is removed.
      if (ose::fclose(file) != 0) {
        result = file_failure(env, "\nFailed to close file", local);
        ose::unlink(local);
      } else {
        say(env, "Successfully transferred '%s' from %s into '%s'.\n", remote, env.host.c_str(), local);
      }
      break;
    }
    ose::fclose(file);
    // Starting from 1432, the fourth and last attempt uses 750. The incomplete file is then
    // removed, so a failed download leaves none.
    if (attempt == kDownloadAttempts) {
      const int error = errno;
      say(env, "\nFailed to transfer file '%s' from %s, %s (errno %lu).\n", remote, env.host.c_str(),
          std::strerror(error), static_cast<unsigned long>(error));
      ose::unlink(local);
      break;
    }
    env.block_size = smaller_block(env.block_size);
    env.buffer.assign(kTftpHeader + env.block_size, '\0');
    // A new socket gets a new local port, so late packets of the failed attempt do not mix with
    // the next one. The old one may also be connected to a transfer port that is finished.
    close_socket(env);
    announce(env, "Dropping block size down to %d and retrying.\n", int(env.block_size));
    if ((result = create_socket(env)) != 0) {
      // The file of the failed attempt is still on the volume at this point and has to go as well.
      ose::unlink(local);
      break;
    }
  }
  close_socket(env);
  return result;
}

tftp_env new_env(const char* host, bool binary, bool verbose, uint32_t block_size, const TftpLines& lines) {
  tftp_env env;
  env.host = host ? host : "";
  env.port = get_tftp_port();
  env.block_size = block_size;
  env.buffer.assign(kTftpHeader + block_size, '\0');
  env.binary = binary;
  env.verbose = verbose;
  env.lines = lines;
  return env;
}

}  // namespace

uint16_t get_tftp_port() {
  char* text = ose::get_env(ose::current_process(), "OSE_TFTP_PORT");
  if (!text) return 69;
  const auto port = uint16_t(std::strtoul(text, nullptr, 10));
  // The text comes in a buffer that the caller owns, so it is freed once the number has been read.
  ose::free_buf(&text);
  return port;
}

int is_proper_oack(const uint8_t* packet, int length) { return length >= 4 && ose::get16(packet, 0) == kOptionAck; }

int is_error(const uint8_t* packet, int length) {
  // Five bytes are the least: opcode, code and the zero of an empty text. The last byte must be
  // zero so that the text can be printed as a string.
  return length >= 5 && ose::get16(packet, 0) == kTftpError && packet[length - 1] == 0;
}

uint32_t oack_block_size(const uint8_t* packet, int length) {
  if (!is_proper_oack(packet, length)) return 0;
  const char* at = reinterpret_cast<const char*>(packet) + 2;
  const char* end = reinterpret_cast<const char*>(packet) + length;
  while (at < end) {
    const char* name_end = static_cast<const char*>(std::memchr(at, '\0', size_t(end - at)));
    if (!name_end) return 0;
    const char* value = name_end + 1;
    const char* value_end =
        value < end ? static_cast<const char*>(std::memchr(value, '\0', size_t(end - value))) : nullptr;
    // Name and value must both end inside the packet before they are compared or converted, since
    // strcasecmp and strtoul run on until a zero.
    if (!value_end) return 0;
    if (strcasecmp(at, "blksize") == 0) {
      char* digits_end = nullptr;
      const unsigned long size = std::strtoul(value, &digits_end, 10);
      // The digits must reach right to the value's zero, which refuses "12x", and an empty value
      // is refused separately because strtoul stops at once there. The first blksize found
      // decides.
      return digits_end == value_end && value != value_end && size <= kTftpMaxBlockSize ? uint32_t(size) : 0;
    }
    at = value_end + 1;
  }
  return 0;
}

uint32_t parse_tags(tftp_env& env, const int* tags) {
  // Tags and values come in pairs up to the single end tag, and a null list counts as empty.
  // Values taken before a refused tag stay in env, so on a refusal the caller should drop it.
  for (; tags && tags[0] != kTftpTagEnd; tags += 2) {
    const int tag = tags[0], value = tags[1];
    const auto out_of_range = [&](bool refused) { return refused ? kTftpTagRange + uint32_t(tag) : 0; };
    switch (tag) {
      case kTftpTagPort:
        if (value < 0 || value > 65535) return out_of_range(true);
        env.port = uint32_t(value);
        break;
      case kTftpTagBlockSize:
        if (value < int(kClassicBlock) || value > int(kTftpMaxBlockSize)) return out_of_range(true);
        env.block_size = uint32_t(value);
        break;
      case kTftpTagRetries: env.retries = uint32_t(value); break;
      case kTftpTagTimeout:
        if (value < 1 || value > int(kMaxTimeoutMs)) return out_of_range(true);
        env.timeout = uint32_t(value);
        break;
      default: return kTftpUnknownTag + uint32_t(tag);
    }
  }
  return 0;
}

uint32_t tftp_put_file_common(const char* host, const char* remote, const char* local, bool binary, bool verbose,
                              uint32_t block_size, const TftpLines& lines) {
  tftp_env env = new_env(host, binary, verbose, block_size, lines);
  errno = 0;
  return tftp_transmit_session(env, local, remote);
}

uint32_t tftp_get_file_common(const char* host, const char* remote, const char* local, bool binary, bool verbose,
                              uint32_t block_size, const TftpLines& lines) {
  tftp_env env = new_env(host, binary, verbose, block_size, lines);
  // The last failure line of a download prints errno, which a server error or a timeout need not
  // set. Clearing it keeps out a value from before the transfer.
  errno = 0;
  return tftp_retrieve_session(env, local, remote);
}

uint32_t tftp_put_file(const char* host, const char* remote, const char* local, bool binary, bool verbose,
                       const TftpLines& lines) {
  return tftp_put_file_common(host, remote, local, binary, verbose, kTftpDefaultBlockSize, lines);
}

uint32_t tftp_get_file(const char* host, const char* remote, const char* local, bool binary, bool verbose,
                       const TftpLines& lines) {
  return tftp_get_file_common(host, remote, local, binary, verbose, kTftpDefaultBlockSize, lines);
}

uint32_t tftp_put_open(tftp_env** handle, const char* host, const char* remote, const int* tags) {
  *handle = nullptr;
  // A streamed upload is binary and quiet, with no lines for a user. The unique_ptr frees the env
  // on each failing return, and *handle stays null until the server has accepted the request.
  auto env = std::make_unique<tftp_env>(new_env(host, true, false, kTftpDefaultBlockSize, nullptr));
  if (const uint32_t refused = parse_tags(*env, tags)) return refused;
  // A tag may have changed the block size, so the buffer is made anew after the tags are read.
  env->buffer.assign(kTftpHeader + env->block_size, '\0');
  uint32_t result = create_socket(*env);
  int unused = 0;
  if (!result) result = send_request(*env, tftpd::TFTPD_WRQ, remote, &unused);
  if (result) {
    close_socket(*env);
    return result;
  }
  *handle = env.release();
  return 0;
}

// Gathers the bytes in the buffer and sends a block when it is full. With 512-byte blocks, 600
// bytes send one block and keep 88 for the next call or the close.
uint32_t tftp_put_data(tftp_env* handle, const void* bytes, uint32_t count) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  while (count) {
    const uint32_t room = handle->block_size - handle->buflen;
    const uint32_t taken = std::min(room, count);
    std::memcpy(handle->buffer.data() + kTftpHeader + handle->buflen, in, taken);
    handle->buflen += taken;
    in += taken;
    count -= taken;
    if (handle->buflen < handle->block_size) break;
    // Returns after the server has acknowledged the block, so the caller is held to the server's
    // pace. The handle stays open on a failure, and tftp_put_close is still needed to free it.
    if (const uint32_t failed = send_tftp_data(*handle, handle->block++, int(handle->buflen))) return failed;
    handle->buflen = 0;
  }
  return 0;
}

uint32_t tftp_put_close(tftp_env* handle) {
  // Sends what is left, even if that is nothing: 1024 bytes in blocks of 512 need an empty third
  // block to end the file. The handle is gone afterwards whatever the result, so it must not be
  // used again.
  const uint32_t result = send_tftp_data(*handle, handle->block, int(handle->buflen));
  close_socket(*handle);
  delete handle;
  return result;
}

}  // namespace oselib::tftp
