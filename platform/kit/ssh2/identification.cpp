/*
 * Gathers the client's version line over as many feed calls as it takes, and judges from its
 * prefix whether the client can speak SSH-2.
 */
#include "kit/ssh2/identification.h"

namespace ssh2 {

size_t IdentificationReader::feed(const uint8_t* data, size_t size) {
  size_t used = 0;
  while (!complete_ && used < size) {
    const char byte = static_cast<char>(data[used++]);
    raw_.push_back(byte);
    complete_ = byte == '\n' || raw_.size() == kMaxIdentificationLine;
  }
  // "SSH-2.0-x\r\n" becomes "SSH-2.0-x"; if no end character is found, all 255 bytes are kept.
  if (complete_) line_ = raw_.substr(0, raw_.find_first_of(std::string_view("\r\n\0", 3)));
  return used;
}

bool accepts_protocol_2(std::string_view client_line, std::string_view server_line) {
  constexpr size_t kCompared = 7;  // "SSH-2.0"
  if (server_line.size() >= kCompared && client_line.size() >= kCompared &&
      client_line.substr(0, kCompared) == server_line.substr(0, kCompared))
    return true;
  return client_line.starts_with("SSH-1.99");
}

}  // namespace ssh2
