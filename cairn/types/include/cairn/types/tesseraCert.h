// The key-pair types: fields that name a key pair of the certificate and key
// manager (the HTTPS server's RSA key, the SSH server's DSA key, an SSL
// virtual service's certificate and key) hold a named index into its table
// "tessera_keypairs". "rsaCert" and "dsaCert" are the named-index type but
// for the choices they offer: the key pairs usable for their algorithm.
//
// Fields of "tessera_keypairs" that the choices read: 0 key_id (the key
// pair's name, its named-index key), 1 algo (an enumeration naming "rsa"
// and "dsa"), 2 row_type (an enumeration of entry kinds naming
// "certifiedPair" and "uncertifiedPair").
//
// Both builds of the named-index type carry these kinds alike.
#pragma once

#include <string>
#include <vector>

#include "cairn/types/NamedIndex.h"

namespace cairn {

class smdb_type_instance_tesseraCert : public smdb_type_NamedIndex_class {
 public:
  enum algorithm_selector : uint32_t { rsa = 0, dsa = 1 };

  smdb_type_instance_tesseraCert(const char* kind, algorithm_selector algorithm);

  // For completion and help (action 1 or 2) of a field of `it`'s row: the
  // key pairs that follow `prefix` in key order (all of them when key_id
  // refuses it, as it does the empty text) and that serve the algorithm:
  // for RSA the certified pairs of algo rsa, for DSA the certified and
  // uncertified pairs of algo dsa; each with an empty help. The table is
  // read by requests in its context for `it` (baseRowChoices); false
  // without choices when it is not registered, when that context cannot be
  // had (no environment on `it` for a table that is not system-wide), or
  // when no key pair serves.
  bool haveChoices(const std::string& prefix, std::vector<std::string>& choices, std::vector<std::string>& helps,
                   const smdb_iterator* it, const unsigned int& fx, token::action action) const override;

  const algorithm_selector algorithm;
};

extern smdb_type& smdb_type_rsaCert_instance;
extern smdb_type& smdb_type_dsaCert_instance;

}  // namespace cairn
