// The buffered socket.

#include "cairn/httpd/bsocket.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "cairn/platform/ppc/cairn_assert.h"
#include "kosInetApi/ksl.h"
#include "ose/bytes.h"
#include "utils/fmt.h"

namespace cairn {

using namespace kosInetApi;

namespace {

constexpr int kBothDirections = 2;

// An IPv4 socket address as the socket library takes it.
void inet_address(uint8_t out[KSL_SOCKADDR_IN_BYTES], unsigned short port, unsigned long address) {
  std::memset(out, 0, KSL_SOCKADDR_IN_BYTES);
  out[1] = BSD_AF_INET;
  ose::put16(out, 2, port);
  ose::put32(out, 4, uint32_t(address));
}

bool is_token_char(unsigned char c) { return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr; }

// The file name of Content-disposition: as it is when it is a token, else a
// quoted string, so that no name can end the header or add one. Control
// characters (a line end among them) become "_".
std::string disposition_filename(const std::string& name) {
  if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(c); })) return name;
  std::string quoted = "\"";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F)
      quoted += '_';
    else if (c == '"' || c == '\\')
      quoted += {'\\', char(c)};
    else
      quoted += char(c);
  }
  return quoted + '"';
}

// The text of the status page as HTML text.
std::string html_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

bsocket::bsocket(bool create, family f, type t, protocol p, int timeout) : receiveTimeout(timeout) {
  if (!create) return;
  descriptor = ksl_socket(f, t, p);
  if (descriptor < 0) {
    fail(*ksl_errno());
    return;
  }
  int on = 1;
  if (ksl_setsockopt(descriptor, BSD_SOL_SOCKET, BSD_SO_REUSEADDR, &on, sizeof on) < 0) fail(*ksl_errno());
}

bsocket::~bsocket() {
  if (descriptor < 0) return;
  flushBufferedData();
  close_descriptor();
}

void bsocket::close_descriptor() {
  ksl_shutdown(descriptor, kBothDirections);
  ksl_close(descriptor);
  descriptor = -1;
}

int bsocket::fail(int number) {
  failed = true;
  error = number;
  return -1;
}

bool bsocket::address_call(bool connect, unsigned short port, unsigned long address) {
  uint8_t a[KSL_SOCKADDR_IN_BYTES];
  inet_address(a, port, address);
  int r = connect ? kosInetApi::ksl_connect(descriptor, a, sizeof a) : kosInetApi::ksl_bind(descriptor, a, sizeof a);
  if (r < 0)
    fail(*ksl_errno());
  else if (connect)
    connected = true;
  return failed;
}

bool bsocket::ksl_bind(unsigned short port, unsigned long address) { return address_call(false, port, address); }

bool bsocket::ksl_connect(unsigned short port, unsigned long address) { return address_call(true, port, address); }

bool bsocket::ksl_listen(int backlog) {
  if (kosInetApi::ksl_listen(descriptor, backlog) < 0) fail(*ksl_errno());
  return failed;
}

bool bsocket::ksl_accept(bsocket*& accepted, unsigned long& peer) {
  uint8_t a[KSL_SOCKADDR_IN_BYTES] = {};
  int length = sizeof a;
  int fd = kosInetApi::ksl_accept(descriptor, a, &length);
  if (fd < 0) {
    fail(*ksl_errno());
    return failed;
  }
  accepted = new (std::nothrow) bsocket(false, inet, stream, ip, receiveTimeout);
  if (!accepted) {
    ksl_close(fd);
    return failed;
  }
  accepted->descriptor = fd;
  accepted->connected = true;
  peer = ose::get32(a, 4);
  return failed;
}

int bsocket::receive(void* buffer, int length) {
  CAIRN_ASSERT(length > 0);
  if (!connected) return -1;
  ksl_fd_set readable{};
  KSL_FD_SET(descriptor, &readable);
  ksl_timeval timeout{receiveTimeout, 0};
  int ready = ksl_select(descriptor + 1, &readable, nullptr, nullptr, receiveTimeout < 0 ? nullptr : &timeout);
  if (ready < 0) return fail(*ksl_errno());
  if (ready == 0) return fail(kTimedOut);
  int n = ksl_recv(descriptor, buffer, length, 0);
  if (n > 0) return n;
  return fail(n == 0 ? kTimedOut : *ksl_errno());
}

int bsocket::transmit(const void* buffer, int length) {
  CAIRN_ASSERT(length > 0);
  if (!connected) return -1;
  int n = ksl_send(descriptor, buffer, length, 0);
  if (n < length) fail(*ksl_errno());
  return n;
}

int bsocket::ksl_write(const void* buffer, int length) {
  CAIRN_ASSERT(length >= 0);
  if (!connected) return -1;
  if (length <= kSendBufferSize - sendCount) {
    std::memcpy(sendBuffer + sendCount, buffer, size_t(length));
    sendCount += length;
    return length;
  }
  const int pending = sendCount;
  if (pending > 0 && flushBufferedData() < pending) return 0;
  return transmit(buffer, length);
}

bsocket& bsocket::operator<<(const std::string& text) {
  ksl_write(text.data(), int(text.size()));
  return *this;
}

bsocket& bsocket::operator<<(const char* text) {
  ksl_write(text, int(std::strlen(text)));
  return *this;
}

bsocket& bsocket::operator<<(char c) {
  ksl_write(&c, 1);
  return *this;
}

bsocket& bsocket::operator<<(unsigned int value) {
  char text[12];
  int n = utils::snprintf(text, sizeof text, "%u", value);
  ksl_write(text, n);
  return *this;
}

int bsocket::flushBufferedData() {
  if (!connected || sendCount == 0) return 0;
  int n = transmit(sendBuffer, sendCount);
  if (n == sendCount) sendCount = 0;
  return n;
}

int bsocket::ksl_read(void* buffer, int length) {
  CAIRN_ASSERT(length >= 0);
  if (!connected) return -1;
  if (readCount == 0) {
    int n = receive(receiveBuffer, kReceiveBufferSize);
    if (n < 0) return n;
    readPosition = 0;
    readCount = n;
  }
  int n = std::min(length, readCount);
  std::memcpy(buffer, receiveBuffer + readPosition, size_t(n));
  readPosition += n;
  readCount -= n;
  return n;
}

bsocket& bsocket::operator>>(std::string& text) {
  char piece[kReceiveBufferSize];
  int n = ksl_read(piece, sizeof piece);
  if (n > 0) text.append(piece, size_t(n));
  return *this;
}

int bsocket::read_until(char* buffer, int bufLen, const char* delimiter, bool& found, bool count_delimiter) {
  const int recvBufferSize = kReceiveBufferSize;
  CAIRN_ASSERT(bufLen >= 0);
  CAIRN_ASSERT(delimiter != 0);
  const int length = int(std::strlen(delimiter));
  CAIRN_ASSERT(length > 0);
  CAIRN_ASSERT(bufLen >= (int)strlen(delimiter));
  CAIRN_ASSERT(recvBufferSize >= (int)strlen(delimiter));
  found = false;
  std::memmove(receiveBuffer, receiveBuffer + readPosition, size_t(readCount));
  readPosition = 0;
  if (readCount < length) {
    if (readCount == recvBufferSize) return 0;
    int n = receive(receiveBuffer + readCount, recvBufferSize - readCount);
    if (n < 0) return n;
    readCount += n;
  }
  int matched = 0, i = 0;
  const int scan = std::min(readCount, bufLen);
  while (i < scan && matched < length) {
    const char c = char(receiveBuffer[i++]);
    if (c == delimiter[matched])
      ++matched;
    else
      matched = c == delimiter[0] ? 1 : 0;
  }
  found = matched == length;
  const int taken = found ? i : i - matched;
  std::memcpy(buffer, receiveBuffer, size_t(taken));
  readPosition = taken;
  readCount -= taken;
  return found && !count_delimiter ? taken - length : taken;
}

int bsocket::readWithDelimiter(char* buffer, int bufLen, const char* delimiter, bool& found) {
  return read_until(buffer, bufLen, delimiter, found, true);
}

int bsocket::readWithoutDelimiter(char* buffer, int bufLen, const char* delimiter, bool& found) {
  return read_until(buffer, bufLen, delimiter, found, false);
}

bool bsocket::readStringWithDelimiter(std::string& text, const char* delimiter) {
  char piece[kReceiveBufferSize];
  bool found = false;
  while (!found) {
    int n = readWithDelimiter(piece, sizeof piece, delimiter, found);
    if (n < 0) return false;
    text.append(piece, size_t(n));
  }
  return true;
}

int bsocket::readFile(char* buffer, int length, bool& found) {
  return readWithoutDelimiter(buffer, length, ("\r\n" + boundary).c_str(), found);
}

int bsocket::drainReceiveData() {
  readCount = 0;
  readPosition = 0;
  int n;
  do {
    n = receive(receiveBuffer, kReceiveBufferSize);
  } while (n > 0);
  return n;
}

bool bsocket::writeDownloadHeaders(const std::string& fileName, const std::string& contentType) {
  // A line end would end the header and begin one of the caller's choice.
  if (contentType.find_first_of("\r\n") != std::string::npos) return false;
  *this << "HTTP/1.0 200 OK\r\n"
        << "Server: CAIRN\r\n"
        << "Content-disposition: attachment; filename=" << disposition_filename(fileName)
        << "\r\nContent-Type: " << contentType << "\r\n\r\n";
  return !failed;
}

bool bsocket::displayFinalStatusMessage(const std::string& text) {
  *this << "HTTP/1.0 200 OK\r\n"
        << "Server: CAIRN\r\n"
        << "Content-Type: text/html\r\n\r\n"
        << "<HTML>\r\n<BODY BGCOLOR=white>\r\n<PRE>" << html_text(text) << "</PRE>\r\n</BODY>\r\n</HTML>";
  flushBufferedData();
  if (descriptor >= 0) close_descriptor();
  return !failed;
}

bool bsocket::isPeerConnected() {
  ksl_fd_set readable{};
  KSL_FD_SET(descriptor, &readable);
  ksl_timeval now{0, 0};
  int ready = ksl_select(descriptor + 1, &readable, nullptr, nullptr, &now);
  return ready >= 0 && !KSL_FD_ISSET(descriptor, &readable);
}

}  // namespace cairn
