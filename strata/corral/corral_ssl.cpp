#include "strata/corral/corral_ssl.h"

#include <algorithm>

#include "strata/corral/corral.h"
#include "strata/corral/corral_vs.h"

namespace strata {

void normalizeSslCiphers(SslCipherSlots& out, uint32_t& count, const uint16_t* list, uint32_t n, bool addWeak) {
  out.fill(kNoCipher);
  count = 0;
  for (uint32_t i = 0; i < n && count < out.size(); ++i) out[count++] = list[i];
  if (!addWeak) return;
  for (uint16_t weak : corralWeakCipherList) {
    if (count == out.size()) break;
    if (std::find(out.begin(), out.begin() + count, weak) == out.begin() + count) out[count++] = weak;
  }
}

void normalizeSslProtos(SslProtoSlots& out, uint32_t& count, const uint16_t* list, uint32_t n) {
  out.fill(kNoProto);
  count = 0;
  const auto listed = [&](uint16_t proto) { return std::find(list, list + n, proto) != list + n; };
  if (listed(kTlsv1)) out[count++] = kTlsv1;
  if (listed(kSslv3)) out[count++] = kSslv3;
}

bool holdsWeakCipher(const uint16_t* list, uint32_t n) {
  return std::any_of(list, list + n, [](uint16_t cipher) {
    return std::find(corralWeakCipherList.begin(), corralWeakCipherList.end(), cipher) != corralWeakCipherList.end();
  });
}

void Corral::getSSLCiphersInUse(const VirtServiceTableStruct& vs, uint32_t& count, SslCipherSlots& list) const {
  normalizeSslCiphers(list, count, vs.ciphers.data(), vs.cipherCount, vs.exportCiphers != 0);
}

}  // namespace strata
