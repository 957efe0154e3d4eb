// Stand-ins of the TLS engines' crypto layer: every call counted, every
// init a success unless refused.
#include "duza/fastpath/tls_crypto.h"

namespace duza {

tls_StandinCalls tls_standinCalls;

int Capi::init(kos::DdalClient* /*ddal*/, kos::DdalHandle* nitrox, ose::PROCESS /*owner*/) {
  ++tls_standinCalls.capiInit;
  tls_standinCalls.capiDevice = nitrox;
  return tls_standinCalls.refuseCapi ? 0 : 1;
}

int Hapi::init(kos::DdalClient* /*ddal*/) {
  ++tls_standinCalls.hapiInit;
  return tls_standinCalls.refuseHapi ? 0 : 1;
}

int TlsRandom::init(Capi* capi, uint32_t itemBytes, uint32_t items) {
  const uint32_t call = tls_standinCalls.randomInit++;
  if (call < 2) {
    tls_standinCalls.randomItemBytes[call] = itemBytes;
    tls_standinCalls.randomItems[call] = items;
  }
  if (itemBytes != 0 && itemBytes == tls_standinCalls.refuseRandomItemBytes) return 0;
  capi_ = capi;
  return 1;
}

int TlsRandom::doPoll() {
  ++tls_standinCalls.randomPolls;
  return tls_standinCalls.failPolls ? 0 : 1;
}

int TlssSidCache::init(uint32_t entries) {
  ++tls_standinCalls.sidCacheInit;
  tls_standinCalls.sidCacheEntries = entries;
  return tls_standinCalls.refuseSidCache ? 0 : 1;
}

}  // namespace duza
