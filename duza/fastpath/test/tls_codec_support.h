// Records as the SSL record processor hands them up, written byte by byte
// for the codec's tests: a 5-byte record header, then the message.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace duza::test {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes u16(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes u24(uint32_t v) { return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// `body` behind a record header of `type`, version 0x0301 and its length.
inline Bytes record(uint8_t type, const Bytes& body) { return cat({{type, 3, 1}, u16(uint32_t(body.size())), body}); }

// A handshake record: the handshake header (`type`, the body's length), the body.
inline Bytes handshake(uint8_t type, const Bytes& body) {
  return record(22, cat({{type}, u24(uint32_t(body.size())), body}));
}

inline Bytes random32(uint8_t first) {
  Bytes r(32);
  for (uint32_t i = 0; i < 32; ++i) r[i] = uint8_t(first + i);
  return r;
}

// A TLS-format ClientHello; `cipherBytes` is the raw list (its length is
// written as given), `tail` follows the compression methods.
inline Bytes clientHello(uint16_t version, const Bytes& sessionId, const Bytes& cipherBytes,
                         const Bytes& compressions = {0}, const Bytes& tail = {}) {
  return handshake(1, cat({u16(version),
                           random32(0x10),
                           {uint8_t(sessionId.size())},
                           sessionId,
                           u16(uint32_t(cipherBytes.size())),
                           cipherBytes,
                           {uint8_t(compressions.size())},
                           compressions,
                           tail}));
}

// An SSL 2.0 CLIENT-HELLO behind the processor's header of type 128.
inline Bytes ssl2ClientHello(uint16_t version, const Bytes& ciphers, const Bytes& sessionId, const Bytes& challenge) {
  return record(128, cat({{1},
                          u16(version),
                          u16(uint32_t(ciphers.size())),
                          u16(uint32_t(sessionId.size())),
                          u16(uint32_t(challenge.size())),
                          ciphers,
                          sessionId,
                          challenge}));
}

inline Bytes serverHello(uint16_t version, const Bytes& sessionId, uint16_t cipher, uint8_t compression,
                         const Bytes& tail = {}) {
  return handshake(
      2, cat({u16(version), random32(0x40), {uint8_t(sessionId.size())}, sessionId, u16(cipher), {compression}, tail}));
}

// A Certificate message of these certificates (each behind its 24-bit length).
inline Bytes certificateList(std::initializer_list<Bytes> certificates) {
  Bytes entries;
  for (const Bytes& c : certificates) entries = cat({entries, u24(uint32_t(c.size())), c});
  return cat({u24(uint32_t(entries.size())), entries});
}

}  // namespace duza::test
