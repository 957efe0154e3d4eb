// The FTP engine's control connection: the connect, commands and their
// numbered replies.

#include "oselib/ftp/ftp_engine.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kosInetApi/ksl.h"
#include "ose/files.h"
#include "ose/ose.h"

namespace oselib::ftp {

using namespace kosInetApi;

namespace {

// Opens an FTP control connection, sends command lines over it and gathers each numbered reply.
// hookup connects without blocking, then makes the socket blocking with a receive time-out, on
// which every later read relies to end its wait. Bytes go from next_byte through c.pending into
// read_line, and the lines into FtpReply, until ftpReadAnswer has a whole reply and stores its
// code in c.reply. The connection object carries all the state, so bytes read past one reply wait
// in c.pending for the next. A reply code of 0 means failure.
constexpr int kConnectRounds = 10;
// Ten rounds of this length bound the connect at about 10 seconds, with one dot told for each
// round that passes.
constexpr int kRoundMs = 1000;
constexpr ose::OSERRCODE kFtpSocketError = 0x6f2001;  // fatal: no socket, with the error number

// Text longer than the buffer is cut, still NUL-terminated. The argument list is used up here, so
// a caller may only end it afterwards.
void vline(const ftp_connection& c, const char* format, va_list args) {
  if (!c.lines) return;
  char text[kFtpLineBytes + 64];
  std::vsnprintf(text, sizeof text, format, args);
  c.lines(text);
}

// 2500 ms becomes 2 seconds and 500 * 1000 = 500000 microseconds.
ksl_timeval timeval_of(int milliseconds) { return {milliseconds / 1000, milliseconds % 1000 * 1000}; }

// Waits up to `milliseconds` for `socket` to become writable: 1, 0 at the
// time-out, -1 on an error.
int wait_writable(int socket, int milliseconds) {
  ksl_fd_set writable;
  KSL_FD_ZERO(&writable);
  KSL_FD_SET(socket, &writable);
  const ksl_timeval wait = timeval_of(milliseconds);
  // The first argument is the highest descriptor plus one, not a count. The call overwrites the
  // set, which is why it is built afresh for each wait.
  const int n = ksl_select(socket + 1, nullptr, &writable, nullptr, &wait);
  return n < 0 ? -1 : n > 0 ? 1 : 0;
}

// Waits up to `milliseconds` for `socket` to become readable: 1, 0 at the
// time-out, -1 on an error.
int wait_readable(int socket, int milliseconds) {
  ksl_fd_set readable;
  KSL_FD_ZERO(&readable);
  KSL_FD_SET(socket, &readable);
  const ksl_timeval wait = timeval_of(milliseconds);
  const int n = ksl_select(socket + 1, &readable, nullptr, nullptr, &wait);
  return n < 0 ? -1 : n > 0 ? 1 : 0;
}

// The connect of a non-blocking socket carried to its end: true when it is
// connected.
bool finish_connect(ftp_connection& c, int socket, const ksl_sockaddr& to) {
  bool dots = false;
  for (int round = 0; round < kConnectRounds; ++round) {
    const int ready = wait_writable(socket, kRoundMs);
    if (ready < 0) return false;
    if (ready > 0) {
      // Writable only says that the attempt has ended, well or badly. A second connect tells
      // which: success or "already connected" means the link is up, any other error that it
      // failed.
      const bool connected =
          ksl_connect(socket, to.data(), KSL_SOCKADDR_IN_BYTES) == 0 || *ksl_errno() == ose::BSD_EISCONN;
      if (connected && dots) ftp_say(c, "\n");
      return connected;
    }
    ftp_say(c, ".");
    dots = true;
  }
  // Ends the row of dots after the last round has timed out.
  ftp_say(c, "\n");
  return false;
}

bool set_blocking(int socket, bool blocking) {
  // The present flags are read first so that only the non-blocking bit changes.
  const int flags = ksl_fcntl(socket, BSD_F_GETFL);
  if (flags < 0) return false;
  return ksl_fcntl(socket, BSD_F_SETFL, blocking ? flags & ~BSD_O_NONBLOCK : flags | BSD_O_NONBLOCK) >= 0;
}

// What a read of the control connection brought.
enum class Got { byte, waited_out, failed, closed };

// The next byte of the control connection, awaited up to the answer wait
// (the socket's receive time-out): what is read comes in pieces and is kept.
Got next_byte(ftp_connection& c, char* byte) {
  // The socket is read only when nothing is kept, so a second line that came in the same piece is
  // served without a wait.
  if (c.pending.empty()) {
    char piece[kFtpLineBytes];
    const int n = ksl_read(c.ctrl, piece, int(sizeof piece));
    // On a blocking socket with a receive time-out, EAGAIN is how the expired wait shows; other
    // errors are real failures.
    if (n < 0) return *ksl_errno() == ose::BSD_EAGAIN ? Got::waited_out : Got::failed;
    if (n == 0) return Got::closed;
    c.pending.assign(piece, size_t(n));
  }
  *byte = c.pending.front();
  c.pending.erase(0, 1);
  return Got::byte;
}

// A level of 0 keeps failures quiet even on a verbose connection.
bool shows(const ftp_connection& c, uint8_t level) { return c.verbose && level; }

// One line of a reply, CR LF cut (a line ends after CR LF or at 255
// bytes): false on a failure, told with `level`.
bool read_line(ftp_connection& c, uint8_t level, bool first, std::string* line) {
  line->clear();
  if (c.debug && c.verbose) ftp_say(c, "DEBUG: Reading response\n");
  // A line that reaches the limit is returned as it is; its remainder is read as the next line.
  while (line->size() < size_t(kFtpLineBytes - 1)) {
    char byte = 0;
    const Got got = next_byte(c, &byte);
    // A close by the server is told by no message here, unlike a time-out or an error.
    if (got == Got::closed) return false;
    if (got != Got::byte) {
      // "No answer" is kept for a time-out before the first byte of the reply. Once a byte or a
      // line has come, a time-out says "No data".
      if (shows(c, level))
        ftp_say(c, got == Got::failed       ? "Communication error\n"
                   : first && line->empty() ? "No answer from remote server\n"
                                            : "No data from remote server\n");
      return false;
    }
    if (ftp_line_ends(line, byte)) break;
  }
  if (c.debug && c.verbose) ftp_say(c, "DEBUG: %d bytes read\n", int(line->size()));
  return true;
}

}  // namespace

// Tries the text as a dotted address first and asks the resolver only if that fails; 0 means no
// address.
uint32_t ftp_host_address(const char* host) {
  const uint32_t address = ksl_inet_addr(host);
  if (address != 0xFFFFFFFF) return address;
  if (!*host) return 0;
  // The system's resolver may wait on a name server: off the kernel's
  // thread, so that the box's other processes run meanwhile.
  return ose::blocking([host]() -> uint32_t {
    addrinfo hints{};
    // Only IPv4 results are asked for, which is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return 0;
    const uint32_t resolved = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return resolved;
  });
}

void ftp_say(const ftp_connection& c, const char* format, ...) {
  if (!c.verbose) return;
  va_list args;
  va_start(args, format);
  vline(c, format, args);
  va_end(args);
}

// Unlike ftp_say, this reaches the connection's line sink whether or not it is verbose.
void ftp_tell(const ftp_connection& c, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vline(c, format, args);
  va_end(args);
}

uint16_t get_ftp_port() {
  char* text = ose::get_env(ose::current_process(), "OSE_FTP_PORT");
  // 21 is the standard FTP control port.
  if (!text) return 21;
  const auto port = uint16_t(std::strtoul(text, nullptr, 10));
  ose::free_buf(&text);
  return port;
}

uint32_t ftp_reply_code(const std::string& line, bool* opens_block) {
  // Exactly three leading digits count: "220", "220 Ready" and "220-Hello" all give 220, while
  // "2201" gives 0. Only "220-Hello" sets opens_block.
  const bool digits = line.size() >= 3 && std::isdigit(uint8_t(line[0])) && std::isdigit(uint8_t(line[1])) &&
                      std::isdigit(uint8_t(line[2])) && (line.size() == 3 || !std::isdigit(uint8_t(line[3])));
  if (opens_block) *opens_block = digits && line.size() > 3 && line[3] == '-';
  return digits ? uint32_t(std::atoi(line.substr(0, 3).c_str())) : 0;
}

bool ftp_parse_pasv(const std::string& line, uint32_t* address, uint16_t* port) {
  // "227 Entering Passive Mode (10,0,0,5,4,1)" gives address 0x0A000005 and port 4 * 256 + 1 =
  // 1025. The outputs are written only on success.
  const size_t open = line.find('(');
  if (open == std::string::npos) return false;
  unsigned n[6];
  char close = 0;
  // The seventh conversion catches the character after the last number, so a missing parenthesis
  // or a seventh number is rejected.
  if (std::sscanf(line.c_str() + open + 1, "%u,%u,%u,%u,%u,%u%c", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &close) !=
          7 ||
      close != ')')
    return false;
  // Each number must fit one byte, or it would spill into its neighbour when shifted together.
  for (unsigned v : n)
    if (v > 255) return false;
  *address = n[0] << 24 | n[1] << 16 | n[2] << 8 | n[3];
  *port = uint16_t(n[4] << 8 | n[5]);
  return true;
}

bool ftp_line_ends(std::string* line, char byte) {
  line->push_back(byte);
  // Only the pair CR LF ends a line; a lone CR or LF stays in the text.
  if (line->size() < 2 || line->compare(line->size() - 2, 2, "\r\n") != 0) return false;
  line->resize(line->size() - 2);
  return true;
}

bool FtpReply::take(const std::string& line) {
  bool opens = false;
  const uint32_t line_code = ftp_reply_code(line, &opens);
  // The first code seen stays the code of the whole reply.
  if (!code_) code_ = line_code;
  // The first "ddd-" line fixes the block's code. With "220-Welcome", "331 text" and "220 Ready",
  // only the third line ends the reply.
  if (block_ == 0 && opens) block_ = line_code;
  last_ = line;
  const bool closes_block = block_ && line_code == block_ && line.size() > 3 && line[3] == ' ';
  // Outside a block, a line without a code does not end the reply, so reading goes on to the next
  // one.
  return closes_block || (block_ == 0 && line_code);
}

// The last line taken is the one parsed, so in a reply of several lines the address must stand in
// the closing line.
bool FtpReply::passive(uint32_t* address, uint16_t* port) const { return ftp_parse_pasv(last_, address, port); }

uint32_t ftpReadAnswer(ftp_connection& c, uint8_t level) {
  if (c.debug && c.verbose) ftp_say(c, "DEBUG: Waiting for response\n");
  FtpReply reply;
  std::string line;
  for (bool first = true;; first = false) {
    if (!read_line(c, level, first, &line)) return 0;
    if (level == kFtpEveryLine || c.verbose == kFtpEveryLine) ftp_say(c, "%s\n", line.c_str());
    if (reply.take(line)) break;
  }
  // A 227 reply without a readable address counts as a failure, since there would be nowhere to
  // open the data connection.
  if (reply.code() == 227 && !reply.passive(&c.pasv_addr, &c.port)) return 0;
  c.reply = reply.code();
  return c.reply;
}

uint32_t ftpSendCmd(ftp_connection& c, const char* command, const char* argument, uint8_t level) {
  if (!command) return 0;
  std::string line = command;
  if (argument) line += std::string(" ") + argument;
  // For PASS only the command word is told, which keeps the password out of the debug lines.
  if (c.debug && c.verbose) ftp_say(c, "Command: %s\n", std::strcmp(command, "PASS") == 0 ? command : line.c_str());
  line += "\r\n";
  // A short write counts as a failure, and no reply is awaited after it.
  if (ksl_write(c.ctrl, line.data(), int(line.size())) != int(line.size())) return 0;
  // Stored here as well because ftpReadAnswer leaves c.reply alone when it fails; this turns the
  // old code into 0.
  c.reply = ftpReadAnswer(c, level);
  return c.reply;
}

int hookup(ftp_connection& c, const char* host, uint16_t port) {
  const uint32_t address = host ? ftp_host_address(host) : 0;
  if (!address) return 0;
  c.ctrl = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
  if (c.ctrl < 0) ose::error2(kFtpSocketError, ose::OSERRCODE(*ksl_errno()));
  const ksl_sockaddr to = ksl_sockaddr_in(address, port);
  bool connected = set_blocking(c.ctrl, false);
  // A connect still in progress is the usual result and is waited for in finish_connect; one that
  // succeeds at once skips the wait.
  if (connected && ksl_connect(c.ctrl, to.data(), KSL_SOCKADDR_IN_BYTES) < 0)
    connected = *ksl_errno() == ose::BSD_EINPROGRESS && finish_connect(c, c.ctrl, to);
  const ksl_timeval wait = timeval_of(kFtpAnswerWaitMs);
  // Blocking mode and the receive time-out go together: without the time-out, a silent server
  // would hold next_byte for good.
  if (connected)
    connected = set_blocking(c.ctrl, true) &&
                ksl_setsockopt(c.ctrl, BSD_SOL_SOCKET, BSD_SO_RCVTIMEO, &wait, int(sizeof wait)) == 0;
  if (!connected) {
    ftp_close_sockets(c);
    return 0;
  }
  c.server = address;
  // Bytes left from an earlier connection must not be taken for this server's greeting.
  c.pending.clear();
  ftp_say(c, "Connected to %s.\n", host);
  return ftpReadAnswer(c, kFtpSilent) ? 1 : 0;
}

int ftpi_reset(ftp_connection& c, int, const char* const*) {
  constexpr int kQueueWaitMs = 250;
  if (c.debug && c.verbose) ftp_say(c, "DEBUG: Flushing socket.\n");
  for (;;) {
    // Bytes already kept would not show in a select on the socket, so the wait is made only when
    // none are left. The loop ends with 1 after 250 quiet milliseconds, or with 0 on an error or a
    // close.
    if (c.pending.empty()) {
      const int ready = wait_readable(c.ctrl, kQueueWaitMs);
      if (ready < 0) return 0;
      if (ready == 0) {
        ftp_say(c, "Queue empty.\n");
        return 1;
      }
    }
    if (!ftpReadAnswer(c, kFtpSilent)) return 0;
  }
}

void ftp_close_sockets(ftp_connection& c) {
  for (int32_t* socket : {&c.ctrl, &c.data, &c.data_conn}) {
    // Setting each descriptor to -1 after its close lets a repeated call pass over it instead of
    // closing a number that has since been reused.
    if (*socket >= 0) ksl_close(*socket);
    *socket = -1;
  }
  c.pending.clear();
  c.connected = 0;
}

}  // namespace oselib::ftp
