// Certificate chains as the imports read them, and the check of a chain
// before it is stored.
#pragma once

#include "tessera/tessera_types.h"

struct x509_st;

namespace tessera {

inline constexpr int kTesseraChainSlots = 1 + kTesseraCaSlots;

// Six slots of certificates, owned: slot 0 is the key's own certificate and
// each next slot holds the issuer of the one before. Filled slots come
// first; the first empty one ends the chain.
struct tessera_X509s {
  x509_st* slot[kTesseraChainSlots] = {};

  tessera_X509s() = default;
  tessera_X509s(const tessera_X509s&) = delete;
  tessera_X509s& operator=(const tessera_X509s&) = delete;
  ~tessera_X509s() { release(); }
  // Frees every slot and empties it.
  void release();
  // The filled slots before the first empty one.
  int count() const;
};

// Checks the chain: no self-signed certificate before its end, each
// certificate issued and signed by the next (the last one of a rooted chain
// by itself) under the issuer's keyUsage, basicConstraints and path length,
// and each valid now. A chain that ends without a self-signed certificate is
// taken when `allowNoRoot`. 0, or 100 to 112, 21.
tessera_rc tessera_verifyCertChain(const tessera_X509s& certs, bool allowNoRoot);

}  // namespace tessera
