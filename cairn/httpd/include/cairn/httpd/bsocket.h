// A buffered TCP socket over the socket client library, with the two
// HTTP/1.0 answers of the framework's web support: the headers of a file
// download and a final status page.
//
// Writes are gathered in a send buffer of one Ethernet TCP segment; a write
// that does not fit goes out directly. Reads come through a 512-byte receive
// buffer, also up to a delimiter (the multipart boundary of file uploads).
// Every socket failure sets `failed` (never cleared) and `error` (the
// library's error number, or 60 for a time-out or a peer that closed) and is
// returned as -1, or as the failed flag; the object stays usable for
// inspection. A socket belongs to one process.
#pragma once

#include <cstdint>
#include <string>

namespace cairn {

class bsocket {
 public:
  // The socket library's numbers.
  enum family { inet = 2 };
  enum type { stream = 1, dgram = 2 };
  enum protocol { ip = 0, tcp = 6, udp = 17 };

  static constexpr int kTimedOut = 60;
  static constexpr int kSendBufferSize = 1460;
  static constexpr int kReceiveBufferSize = 512;

  // With create, opens a socket and sets SO_REUSEADDR on it; otherwise only
  // the fields are set (descriptor -1). `receiveTimeout` is in seconds;
  // negative waits without limit.
  bsocket(bool create, family f = inet, type t = stream, protocol p = ip, int receiveTimeout = -1);
  bsocket(const bsocket&) = delete;
  bsocket& operator=(const bsocket&) = delete;

  // Unbuffered: up to `length` (> 0) bytes as they arrive, waiting at most
  // the receive time-out; a positive count, or -1.
  virtual int receive(void* buffer, int length);
  // Unbuffered: sends `length` (> 0) bytes; the count sent (short: failed).
  virtual int transmit(const void* buffer, int length);

  // Flushes, shuts down both directions and closes an open descriptor.
  virtual ~bsocket();

  // IPv4 address and port as numbers (first byte most significant). Each
  // returns the failed flag; connect sets connected.
  virtual bool ksl_bind(unsigned short port, unsigned long address);
  virtual bool ksl_connect(unsigned short port, unsigned long address);
  // A new socket on the accepted connection (null when it cannot be made)
  // with this one's receive time-out, and the peer's address.
  virtual bool ksl_accept(bsocket*& accepted, unsigned long& peer);
  bool ksl_listen(int backlog);

  // Buffered writes: the count taken (0 when the buffered bytes could not
  // all be sent first), or -1 without a connection.
  int ksl_write(const void* buffer, int length);
  bsocket& operator<<(const std::string& text);
  bsocket& operator<<(const char* text);
  bsocket& operator<<(char c);
  bsocket& operator<<(unsigned int value);  // in decimal
  // Sends the send buffer; the count sent (0 when empty or unconnected).
  int flushBufferedData();

  // Buffered reads: up to `length` (>= 0) bytes, receiving when nothing is
  // held; the count, or the receive's -1.
  int ksl_read(void* buffer, int length);
  // Appends all input held (receiving when none is), nothing on failure.
  bsocket& operator>>(std::string& text);

  // Reads up to and including `delimiter` (not empty, at most bufLen and 512
  // bytes) into `buffer`: `found` and the count with the delimiter; without
  // it, what comes before partly matched delimiter bytes (those stay).
  int readWithDelimiter(char* buffer, int bufLen, const char* delimiter, bool& found);
  // The same, but a found delimiter is not counted (its bytes are still
  // copied).
  int readWithoutDelimiter(char* buffer, int bufLen, const char* delimiter, bool& found);
  // Appends pieces until the delimiter is found (true) or a read fails.
  bool readStringWithDelimiter(std::string& text, const char* delimiter);
  // Reads file data up to the line end before the boundary.
  int readFile(char* buffer, int length, bool& found);
  // Discards all input held and arriving; the last receive's result.
  int drainReceiveData();

  // "HTTP/1.0 200 OK" with the headers of a download of `fileName`. True
  // when the socket has not failed; false, nothing written, for a content
  // type that holds a CR or LF.
  bool writeDownloadHeaders(const std::string& fileName, const std::string& contentType);
  // A final HTML page with `text`; then the socket is shut down and closed.
  bool displayFinalStatusMessage(const std::string& text);

  // True while the peer has neither sent anything nor closed.
  bool isPeerConnected();

  bool failed = false;
  bool connected = false;
  int descriptor = -1;
  int error = 0;
  int receiveTimeout;
  uint8_t sendBuffer[kSendBufferSize];
  int sendCount = 0;
  uint8_t receiveBuffer[kReceiveBufferSize];
  int readPosition = 0;
  int readCount = 0;
  std::string boundary;  // the multipart boundary that readFile looks for

 private:
  int fail(int number);
  bool address_call(bool connect, unsigned short port, unsigned long address);
  int read_until(char* buffer, int bufLen, const char* delimiter, bool& found, bool count_delimiter);
  void close_descriptor();
};

}  // namespace cairn
