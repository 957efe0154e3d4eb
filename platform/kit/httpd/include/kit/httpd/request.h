// The kit's HTTP/1.x request reader: bytes in, one request out, within
// fixed bounds.
//
// A request is refused with the status its fault calls for, and the
// connection then closes:
//   400  a malformed request line, header or chunk; NUL or a bare CR in the
//        head; Transfer-Encoding beside Content-Length; Content-Length given
//        twice or not a number; a target that does not begin with "/"
//   413  a body (also a decoded chunked one) over kMaxBody
//   414  a target over kMaxUrl characters
//   431  a head (request line and headers, or the trailers) over kMaxHead
//   501  a method the kit does not serve, a transfer coding but chunked
//   505  an HTTP version other than 1.0 and 1.1
// A line may end in CR LF or LF alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace httpd {

inline constexpr size_t kMaxUrl = 255;
inline constexpr size_t kMaxHead = 8192;
inline constexpr size_t kMaxBody = 65536;

struct HttpRequest {
  int method = 0;     // kRpGet, kRpHead, kRpPost, kRpMPost (kit/httpd/httpd.h)
  std::string path;   // the target before "?"
  std::string query;  // after the first "?", without it
  bool has_query = false;
  int minor_version = 1;
  bool keep_alive = true;  // what the client asked for, by version and Connection
  bool expects_continue = false;
  std::string authorization;  // the Authorization header's value
  std::string host;           // Host
  std::string origin;         // Origin (a browser's, of the page that made the request)
  std::string fetch_site;     // Sec-Fetch-Site, lower case
  std::string body;
};

class RequestReader {
 public:
  enum class Status { incomplete, complete, failed };

  // Takes bytes of the client's stream; returns how many belong to the
  // current request (the rest waits for the next one, after reset()).
  // Reads nothing once complete or failed.
  size_t feed(const char* data, size_t length);

  Status status() const { return status_; }
  // The refusal's status code once failed.
  int error() const { return error_; }
  // Once the head is read: whether a body is still to come for which the
  // client waits on "100 Continue".
  bool wants_continue() const;
  void continue_sent() { continue_sent_ = true; }
  // Whether any byte of the current request has come.
  bool started() const { return started_; }
  const HttpRequest& request() const { return request_; }
  HttpRequest& request() { return request_; }
  // Ready for the next request of the connection.
  void reset();

 private:
  enum class Phase { request_line, headers, body, chunk_size, chunk_data, chunk_end, trailers, done };

  void fail(int status);
  // One line of the head, without its end.
  void request_line(const std::string& line);
  void header_line(const std::string& line);
  void content_length(const std::string& value);
  void transfer_encoding(const std::string& value);
  void head_done();
  void chunk_size_line(const std::string& line);
  void trailer_line(const std::string& line);
  // Splits off the next line; false while none is complete. Counts the head
  // or trailers against kMaxHead.
  bool take_line(const char* data, size_t length, size_t* used, std::string* line);

  Status status_ = Status::incomplete;
  Phase phase_ = Phase::request_line;
  int error_ = 0;
  bool started_ = false;
  bool continue_sent_ = false;
  std::string partial_;  // an incomplete line
  size_t head_bytes_ = 0;
  size_t remaining_ = 0;  // of the body, or of the chunk
  bool have_length_ = false;
  bool chunked_ = false;
  bool connection_close_ = false, connection_keep_alive_ = false;
  HttpRequest request_;
};

}  // namespace httpd
