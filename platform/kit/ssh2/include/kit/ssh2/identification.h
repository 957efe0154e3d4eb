// The identification exchange: the client's version line, how it is read
// and which protocol versions are taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ssh2 {

// A client's version line is read until a line feed, at most this many bytes
// (the line feed counted); a longer line is cut here and what follows it is
// left for the packet layer.
inline constexpr size_t kMaxIdentificationLine = 255;

// What the server answers a client whose line names another major version.
inline constexpr std::string_view kVersionRefusal = "Protocol majer versions differ.  Only SSH-2.0 is supported\n";

// Collects a client's version line from the bytes of its connection.
class IdentificationReader {
 public:
  // Takes bytes until the line is whole: a line feed, or
  // kMaxIdentificationLine bytes without one.
  // Returns the number of bytes used (the rest belongs to the packet layer).
  size_t feed(const uint8_t* data, size_t size);

  bool complete() const { return complete_; }

  // The line without its end: it stops at the first carriage return, line
  // feed or NUL. Only meaningful once complete().
  const std::string& line() const { return line_; }

 private:
  std::string raw_;
  std::string line_;
  bool complete_ = false;
};

// True when `client_line` may speak SSH-2 with a server whose line is
// `server_line`: its first seven characters are the server's ("SSH-2.0"),
// or it begins with "SSH-1.99" (a client that speaks both).
bool accepts_protocol_2(std::string_view client_line, std::string_view server_line);

}  // namespace ssh2
