// What a session's transport needs of the server: the algorithm lists the
// protocol kit supports and those the server offers, the software
// identifier of its version line, the proposal of its key exchange, the
// host key by algorithm, and the server's random numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/ssh2/kexinit.h"

struct evp_pkey_st;

namespace ssh {

// The supported lists the status table reports: the kit's cipher and MAC
// tables, compression "none", the user-authentication methods and the
// form of the allowed-host patterns.
std::string sshd_supported_Encrypt();
std::string sshd_supported_Hmac();
std::string sshd_supported_Compress();
std::string sshd_supported_UserAuthentication();
std::string sshd_supported_HostAuthentication();

// The key exchanges offered, in order of preference; the legacy
// "diffie-hellman-group1-sha1" goes last, and only with `legacy` (the
// card's configuration key "SSHD_LEGACY_KEX" is 1: sshd_LegacyKexAllowed).
std::string sshd_offered_Keyex(bool legacy);
bool sshd_LegacyKexAllowed();

// The software identifier of the server's version line "SSH-2.0-<it>":
// the product name with underscores for blanks, "_", the version.
std::string sshd_software_version();

// The server's ten-entry proposal from the operational lists: operKeyex,
// operPublicKey, operEncryption and operHmac (each cut to what the kit
// has), operCompression; no languages. Empty lists without records.
ssh2::KexInit sshd_kex_proposal();

// The host-key source of the key exchange: the loaded key when it serves
// `algorithm` and the server is up (operState 1). No key loaded: the
// server-key error is counted and, rate-limited, raised; null. The key
// stays the server's.
evp_pkey_st* get_hostkey_by_type(std::string_view algorithm);

// One 32-bit random value for what else asks the server (key material
// comes from the crypto library's generator, never from here). With the
// hardware generator present and in use, the crypto library's generator
// seeded once from 256 of its bytes (rngState 1; -1 when the read failed,
// never retried); otherwise the software generator, an MD5 chained over
// the tick count. rngSource 'H' or 'S'. A value equal to the one before is
// an error: traced, counted in operRngErrors, the event raised.
uint32_t sshd_Random();

// Reads `length` bytes from the hardware generator "HIFN7951" (control
// request 11) through the device-access client. 1, or -1 with the failed
// steps' bits traced (1 init, 2 query, 4 open, 8 read, 16 close, 32 end).
int sshd_GetHwRngData(uint8_t* buffer, uint32_t length);

}  // namespace ssh
