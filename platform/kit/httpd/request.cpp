// The kit's request reader.

#include "kit/httpd/request.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "kit/httpd/httpd.h"

namespace httpd {
namespace {

// A request line longer than this is refused before its end comes: the
// method, two blanks, the longest target and "HTTP/1.1".
constexpr size_t kMaxRequestLine = kMaxUrl + 32;
// A chunk-size line with its extensions.
constexpr size_t kMaxChunkLine = 1024;

bool is_token_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::string lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  const size_t b = text.find_first_not_of(" \t");
  // An all-blank value must leave here: substr with npos as its start would throw.
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of(" \t") - b + 1);
}

// Calls `each` with every comma-separated element, trimmed and lower-case.
template <typename F>
void for_each_element(const std::string& value, F each) {
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    // At the last element comma is npos, and substr cuts the oversized count to the end of the
    // value. Empty elements are dropped: "close, ,Keep-Alive" yields "close" and "keep-alive".
    const std::string element = lower(trim(value.substr(start, comma - start)));
    if (!element.empty()) each(element);
    if (comma == std::string::npos) return;
    start = comma + 1;
  }
}

int method_of(const std::string& name) {
  if (name == "GET") return kRpGet;
  if (name == "HEAD") return kRpHead;
  if (name == "POST") return kRpPost;
  if (name == "M-POST") return kRpMPost;
  return 0;
}

}  // namespace

void RequestReader::reset() { *this = RequestReader(); }

// Leaving Status::incomplete is what ends feed's loop, so the first error stands and the callers
// only need to return.
void RequestReader::fail(int status) {
  status_ = Status::failed;
  error_ = status;
  partial_.clear();
}

// Holds only between an accepted head and the first body byte. head_done refuses an oversized
// Content-Length with 413 before it enters the body phase, so such a client isn't told to send.
bool RequestReader::wants_continue() const {
  return request_.expects_continue && !continue_sent_ && status_ == Status::incomplete &&
         (phase_ == Phase::body || phase_ == Phase::chunk_size) && request_.body.empty();
}

// Gathers a line in partial_ over as many calls as it takes and hands it out without its line end.
// False means either that the LF hasn't come yet, with all the bytes taken, or that fail was
// called; status_ tells them apart.
bool RequestReader::take_line(const char* data, size_t length, size_t* used, std::string* line) {
  const bool in_head = phase_ == Phase::request_line || phase_ == Phase::headers || phase_ == Phase::trailers;
  const void* lf = std::memchr(data, '\n', length);
  const size_t take = lf ? size_t(static_cast<const char*>(lf) - data) + 1 : length;
  if (in_head) {
    head_bytes_ += take;
    if (head_bytes_ > kMaxHead) {
      fail(431);
      return false;
    }
  }
  partial_.append(data, take);
  *used = take;
  // Only an unfinished line is judged here; a complete one goes on to request_line, which checks
  // the target itself. What follows the first blank counts as the target so far: over kMaxUrl it
  // is 414, while an overlong method gives 400.
  if (phase_ == Phase::request_line && partial_.size() > kMaxRequestLine && !lf) {
    const size_t blank = partial_.find(' ');
    fail(blank != std::string::npos && partial_.size() - blank - 1 > kMaxUrl ? 414 : 400);
    return false;
  }
  if (phase_ == Phase::chunk_size && partial_.size() > kMaxChunkLine) {
    fail(400);
    return false;
  }
  if (!lf) return false;
  partial_.pop_back();
  if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
  // What is left of CR and NUL inside a line is a fault: a bare CR may end
  // a header in one reader and not in the next.
  if (partial_.find('\r') != std::string::npos || partial_.find('\0') != std::string::npos) {
    fail(400);
    return false;
  }
  *line = std::move(partial_);
  partial_.clear();
  return true;
}

size_t RequestReader::feed(const char* data, size_t length) {
  size_t consumed = 0;
  // Completion stops the loop too: bytes after the request stay unconsumed, and the returned count
  // tells the caller where the next one starts.
  while (consumed < length && status_ == Status::incomplete) {
    // Blank lines before a request are skipped (a client's CR LF after a
    // body, RFC 9112 2.2).
    if (phase_ == Phase::request_line && partial_.empty() && (data[consumed] == '\r' || data[consumed] == '\n') &&
        !started_) {
      ++consumed;
      continue;
    }
    started_ = true;
    if (phase_ == Phase::body || phase_ == Phase::chunk_data) {
      const size_t take = std::min(remaining_, length - consumed);
      request_.body.append(data + consumed, take);
      consumed += take;
      remaining_ -= take;
      // Tested right after the copy, since the loop needs another byte to run again. Neither phase
      // is entered with remaining_ at 0: head_done completes such a request itself, and
      // chunk_size_line goes on to the trailers.
      if (remaining_ == 0) {
        if (phase_ == Phase::body) {
          phase_ = Phase::done;
          status_ = Status::complete;
        } else {
          phase_ = Phase::chunk_end;
        }
      }
      continue;
    }
    size_t used = 0;
    std::string line;
    const bool whole = take_line(data + consumed, length - consumed, &used, &line);
    consumed += used;
    if (!whole) continue;
    switch (phase_) {
      case Phase::request_line: request_line(line); break;
      case Phase::headers: header_line(line); break;
      case Phase::chunk_size: chunk_size_line(line); break;
      // The data of a chunk is followed by a line end of its own, so anything but an empty line
      // here means that the size and the data disagree.
      case Phase::chunk_end:
        if (!line.empty())
          fail(400);
        else
          phase_ = Phase::chunk_size;
        break;
      case Phase::trailers: trailer_line(line); break;
      default: break;
    }
  }
  return consumed;
}

void RequestReader::request_line(const std::string& line) {
  const size_t first = line.find(' ');
  const size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
  if (first == 0 || second == std::string::npos || line.find(' ', second + 1) != std::string::npos) return fail(400);
  const std::string method = line.substr(0, first);
  const std::string target = line.substr(first + 1, second - first - 1);
  const std::string version = line.substr(second + 1);
  if (!std::all_of(method.begin(), method.end(), [](char c) { return is_token_char(uint8_t(c)); })) return fail(400);
  if (target.size() > kMaxUrl) return fail(414);
  if (target.empty() || target[0] != '/') return fail(400);
  if (version.size() != 8 || version.compare(0, 5, "HTTP/") != 0 || !std::isdigit(uint8_t(version[5])) ||
      version[6] != '.' || !std::isdigit(uint8_t(version[7])))
    return fail(400);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return fail(505);
  request_.method = method_of(method);
  if (!request_.method) return fail(501);
  request_.minor_version = version[7] - '0';
  const size_t question = target.find('?');
  request_.path = target.substr(0, question);
  if (question != std::string::npos) {
    request_.has_query = true;
    request_.query = target.substr(question + 1);
  }
  phase_ = Phase::headers;
}

void RequestReader::header_line(const std::string& line) {
  if (line.empty()) return head_done();
  const size_t colon = line.find(':');
  if (colon == 0 || colon == std::string::npos) return fail(400);
  for (size_t i = 0; i < colon; ++i)
    if (!is_token_char(uint8_t(line[i]))) return fail(400);  // also a folded line, or a blank before the colon
  const std::string name = lower(line.substr(0, colon));
  const std::string value = trim(line.substr(colon + 1));
  if (name == "content-length") return content_length(value);
  if (name == "transfer-encoding") return transfer_encoding(value);
  if (name == "connection") {
    for_each_element(value, [&](const std::string& option) {
      if (option == "close") connection_close_ = true;
      if (option == "keep-alive") connection_keep_alive_ = true;
    });
  } else if (name == "expect") {
    if (lower(value) == "100-continue") request_.expects_continue = true;
  } else if (name == "authorization") {
    request_.authorization = value;
  } else if (name == "host") {
    request_.host = value;
  } else if (name == "origin") {
    // Several origins are no one origin: as a page of another.
    request_.origin = request_.origin.empty() ? value : "null";
  } else if (name == "sec-fetch-site") {
    request_.fetch_site = lower(value);
  }
}

void RequestReader::content_length(const std::string& value) {
  // A second Content-Length is refused even when it repeats the first. Eighteen digits fit in 64
  // bits, so stoull can't overflow; the size itself is judged in head_done.
  if (have_length_ || value.empty() || value.size() > 18 ||
      !std::all_of(value.begin(), value.end(), [](char c) { return std::isdigit(uint8_t(c)); }))
    return fail(400);
  have_length_ = true;
  remaining_ = std::stoull(value);
}

void RequestReader::transfer_encoding(const std::string& value) {
  bool other = false;
  size_t codings = 0;
  // chunked_ carries over between header lines, so a repeated "chunked" counts as another coding
  // wherever it stands. "gzip, chunked" and "chunked, chunked" both end in 501.
  for_each_element(value, [&](const std::string& coding) {
    ++codings;
    if (coding != "chunked" || chunked_) other = true;
    chunked_ = true;
  });
  if (codings == 0) return fail(400);
  if (other) return fail(501);
}

// Runs at the empty line, because the checks need all the headers, whatever their order. Two
// framings could put the end of the body in two places, so both together are refused.
void RequestReader::head_done() {
  if (chunked_ && have_length_) return fail(400);
  // HTTP/1.1 stays open unless "close" was given; HTTP/1.0 only with "keep-alive", and "close"
  // wins over it.
  request_.keep_alive = request_.minor_version == 1 ? !connection_close_ : connection_keep_alive_ && !connection_close_;
  if (request_.minor_version == 0) request_.expects_continue = false;
  if (chunked_) {
    phase_ = Phase::chunk_size;
    return;
  }
  // The limit comes before the reserve below, so a client's number alone can't ask for more memory
  // than kMaxBody.
  if (remaining_ > kMaxBody) return fail(413);
  if (remaining_ == 0) {
    phase_ = Phase::done;
    status_ = Status::complete;
    return;
  }
  request_.body.reserve(remaining_);
  phase_ = Phase::body;
}

void RequestReader::chunk_size_line(const std::string& line) {
  const std::string size = trim(line.substr(0, line.find(';')));
  // Extensions after ';' are ignored: "1A;x=y" is 26 bytes. Eight hex digits reach at most
  // FFFFFFFF, which fits unsigned long even where it has 32 bits.
  if (size.empty() || size.size() > 8 ||
      !std::all_of(size.begin(), size.end(), [](char c) { return std::isxdigit(uint8_t(c)); }))
    return fail(400);
  const size_t bytes = std::stoul(size, nullptr, 16);
  if (bytes == 0) {
    head_bytes_ = 0;  // the trailers get a head's room of their own
    phase_ = Phase::trailers;
    return;
  }
  // The limit holds for the decoded body as a whole and is checked before the chunk's data is
  // taken.
  if (request_.body.size() + bytes > kMaxBody) return fail(413);
  remaining_ = bytes;
  phase_ = Phase::chunk_data;
}

// The empty line after the last trailer, or directly after the zero chunk, completes the request.
void RequestReader::trailer_line(const std::string& line) {
  if (!line.empty()) {
    // Trailers are read and dropped: none of them may change the request.
    if (line.find(':') == std::string::npos || line[0] == ' ' || line[0] == '\t') fail(400);
    return;
  }
  phase_ = Phase::done;
  status_ = Status::complete;
}

}  // namespace httpd
