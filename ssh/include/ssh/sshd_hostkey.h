// The SSH server's host key: loaded by the main process's daemon check
// from the configured serverKeyId (a PEM file when it begins with "/", the
// name of a key pair of the box at the key manager otherwise),
// held in SshdData::serverKey, with its public blob in Base64 in
// SshdData::svrPublicKey. Why a key could not be had is SshdData::keyDiag,
// in words. The private key is never traced, shown or stored elsewhere.
#pragma once

#include <cstdint>
#include <string>

struct evp_pkey_st;

namespace ssh {

// The loaded host key: an RSA key (offered as "rsa-sha2-512,rsa-sha2-256")
// or a DSA one (offered as "ssh-dss", for stored configurations).
struct SshdServerKey {
  evp_pkey_st* pkey;
  bool rsa;
};

// Loads the host key when none is loaded: clears keyDiag, then reads the
// file serverKeyId names or asks the key manager for the pair of that
// name (waiting up to a second). A file that cannot be read, or that holds
// no unencrypted RSA or DSA private key, or a pair the key manager cannot
// hand out, leaves no key and says why in keyDiag.
void sshd_load_ServerPrivateKey();
// The private key of the box's key pair `name` (vSwitch 0 of
// "tessera_keypairs"): the broker resolves the name, "tessera:255.0" is
// asked for its DER key, and its answer (from that process, to this
// request) awaited up to `timeoutMs`. An RSA or DSA key, or null with the
// reason in keyDiag. The answer's copy of the key is wiped. Records the
// key manager in pidTessera.
evp_pkey_st* sshd_tessera_GetDsaKey(const char* name, uint32_t timeoutMs);
// Writes the Base64 of the loaded key's SSH public-key blob into
// svrPublicKey; an error trace and an empty text when it does not fit.
void sshd_load_ServerPublicKey();
// Frees the host key and clears svrPublicKey.
void sshd_clear_KeyInfo();

// The SSH public-key blob of `key` ("ssh-rsa" e n, or "ssh-dss" p q g y,
// each a length-prefixed string); empty when its numbers cannot be had.
std::string sshd_PublicKeyBlob(const SshdServerKey& key);

}  // namespace ssh
