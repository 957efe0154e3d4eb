// What a virtual service's configuration uses of the TLS engines' record
// codec: the prebuilt Certificate-plus-ServerHelloDone message of the
// service's certificate list. A stand-in of those two calls until the
// engines' codec comes.
#pragma once

#include <cstdint>

namespace duza {

class TlsRecord {
 public:
  // The message for `list` (the whole certificate_list vector, its own
  // 3-byte length included): Certificate (11, the 24-bit list length, the
  // list), then ServerHelloDone (14 and three zeros). With a null `buffer`
  // only its length; 0, with nothing written, when it would pass 65535.
  static uint16_t buildCertificateShd(uint8_t* buffer, const uint8_t* list, uint16_t listLength);
  // Whether `message` carries exactly `list`.
  static bool certificateShdEquals(const uint8_t* message, uint16_t messageLength, const uint8_t* list,
                                   uint16_t listLength);
};

}  // namespace duza
