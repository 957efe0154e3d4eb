// What the fast path calls of the TLS engines' crypto layer: the public-key
// interface on the Nitrox device, the bulk-crypto interface, the random
// pools refilled from the device and the server session-id cache.
//
// Stand-ins so far: each call is counted in tls_standinCalls, and an init
// answers success unless tls_standinCalls names it refused (which is how a
// start-up meets a device that does not come up). The TLS engines replace
// them.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace kos {
struct DdalClient;
struct DdalHandle;
}  // namespace kos

namespace duza {

// The public-key interface, bound to the Nitrox device.
class Capi {
 public:
  // Non-zero on success.
  int init(kos::DdalClient* ddal, kos::DdalHandle* nitrox, ose::PROCESS owner);
};

// The bulk-crypto interface.
class Hapi {
 public:
  int init(kos::DdalClient* ddal);
};

// A pool of random bytes in items of a fixed size.
class TlsRandom {
 public:
  int init(Capi* capi, uint32_t itemBytes, uint32_t items);
  // Serves the outstanding device request; zero when the poll failed.
  int doPoll();
  bool initialized() const { return capi_ != nullptr; }

 private:
  Capi* capi_ = nullptr;
};

// The TLS server's session-id cache.
class TlssSidCache {
 public:
  int init(uint32_t entries);
};

struct tls_StandinCalls {
  uint32_t capiInit = 0;
  uint32_t hapiInit = 0;
  uint32_t randomInit = 0;
  uint32_t randomPolls = 0;
  uint32_t sidCacheInit = 0;
  // The arguments of the last calls.
  kos::DdalHandle* capiDevice = nullptr;
  uint32_t randomItemBytes[2] = {};
  uint32_t randomItems[2] = {};
  uint32_t sidCacheEntries = 0;
  // Refusals: the named init answers zero; a pool of that item size refuses
  // its init, and a failing poll answers zero.
  bool refuseCapi = false;
  bool refuseHapi = false;
  bool refuseSidCache = false;
  uint32_t refuseRandomItemBytes = 0;
  bool failPolls = false;
};
extern tls_StandinCalls tls_standinCalls;

}  // namespace duza
