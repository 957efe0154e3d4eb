// The prebuilt Certificate-plus-ServerHelloDone message.
#include "duza/fastpath/tls_record.h"

#include <cstring>

namespace duza {
namespace {

constexpr uint32_t kHandshakeHeader = 4;
constexpr uint32_t kFraming = 2 * kHandshakeHeader;  // both messages' headers
constexpr uint8_t kCertificate = 11;
constexpr uint8_t kServerHelloDone = 14;

}  // namespace

uint16_t TlsRecord::buildCertificateShd(uint8_t* buffer, const uint8_t* list, uint16_t listLength) {
  const uint32_t total = uint32_t(listLength) + kFraming;
  if (total > 0xFFFF) return 0;
  if (buffer != nullptr) {
    buffer[0] = kCertificate;
    buffer[1] = 0;
    buffer[2] = uint8_t(listLength >> 8);
    buffer[3] = uint8_t(listLength);
    if (listLength != 0) std::memcpy(buffer + kHandshakeHeader, list, listLength);
    uint8_t* done = buffer + kHandshakeHeader + listLength;
    done[0] = kServerHelloDone;
    done[1] = done[2] = done[3] = 0;
  }
  return uint16_t(total);
}

bool TlsRecord::certificateShdEquals(const uint8_t* message, uint16_t messageLength, const uint8_t* list,
                                     uint16_t listLength) {
  if (messageLength < kFraming || messageLength - kFraming != listLength) return false;
  return listLength == 0 || std::memcmp(message + kHandshakeHeader, list, listLength) == 0;
}

}  // namespace duza
