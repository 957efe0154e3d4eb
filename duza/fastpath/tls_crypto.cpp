// The stand-in of the session-id cache: every call counted, every init a
// success unless refused.
#include "duza/fastpath/tls_crypto.h"

namespace duza {

tls_StandinCalls tls_standinCalls;

int TlssSidCache::init(uint32_t entries) {
  ++tls_standinCalls.sidCacheInit;
  tls_standinCalls.sidCacheEntries = entries;
  return tls_standinCalls.refuseSidCache ? 0 : 1;
}

}  // namespace duza
