// What every part of the key manager shares: the result codes, the
// enumerations of its schema and records, and the key-pair record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessera {

// The result of every operation of the key manager, carried in every
// key-service answer (0 is success).
enum tessera_rc : uint32_t {
  TESSERA_OK = 0,
  TESSERA_NAME_EXISTS = 1,  // a pair holds the name; on import also: the private key differs from the pair's
  TESSERA_NO_ROW = 2,       // no pair of that index
  TESSERA_NO_PKEY = 3,
  TESSERA_NO_PUBKEY = 4,
  TESSERA_CORRUPT = 5,  // the data is corrupt, or its password wrong
  TESSERA_BAD_FORMAT = 6,
  TESSERA_NO_SPACE = 7,  // the table refused the new row
  TESSERA_MISMATCH = 8,  // the import does not match the pair's other half
  TESSERA_KEY_EXISTS = 9,
  TESSERA_BAD_BITLENGTH = 10,
  TESSERA_BAD_PKCS12 = 11,
  TESSERA_BAD_MAC = 12,
  TESSERA_NOT_RSA = 14,
  TESSERA_NOT_CERTIFIED = 15,
  TESSERA_BAD_NAME = 16,
  TESSERA_INTERRUPTED = 17,
  TESSERA_BAD_ALG = 18,
  TESSERA_BAD_CSR_FIELD = 19,
  TESSERA_NO_PASSWORD = 20,
  TESSERA_NO_MEM = 21,
  TESSERA_PLATFORM_ERROR = 22,  // a platform call or the random service failed
  TESSERA_CAIRN_ERROR = 23,     // a table read, write or delete through the broker failed
  TESSERA_NO_USER_SALT = 24,
  TESSERA_SALT_UNCHANGED = 25,  // the salt could not be changed; nothing was stored
  TESSERA_SALT_MIDWAY = 26,     // the change failed after the salt was stored
  TESSERA_ROW_CORRUPT = 27,     // the stored private key does not decrypt under the box key
  TESSERA_X509_SS_MIDCHAIN = 100,
  TESSERA_X509_NO_SS = 101,
  TESSERA_X509_BAD_KEYUSAGE = 102,
  TESSERA_X509_SUBJ_ISSUER_MISMATCH = 103,
  TESSERA_X509_BAD_BASIC_CONSTRAINTS = 104,
  TESSERA_X509_PATHLEN_EXCEEDED = 105,
  TESSERA_X509_DECODE_ERROR = 106,
  TESSERA_X509_BAD_SIGNATURE = 107,
  TESSERA_X509_NOT_YET_VALID = 108,
  TESSERA_X509_CERT_EXPIRED = 109,
  TESSERA_X509_CHAIN_TOO_LONG = 110,
  TESSERA_X509_V1_MIDCHAIN = 112,
  TESSERA_LIB_FAILED = 200,      // the library failed while building output
  TESSERA_STORED_CORRUPT = 201,  // stored data does not decode, or the records disagree
};

// `tessera_alg`; 3 in a fresh record.
enum tessera_alg : uint32_t { TESSERA_ALG_DSA = 1, TESSERA_ALG_RSA = 2, TESSERA_ALG_NONE = 3 };

// `tessera_bitlength`; 2049 in a fresh record.
inline constexpr uint32_t kTesseraFreshKeyLen = 2049;
inline bool tessera_validBitlength(uint32_t bits) { return bits == 512 || bits == 1024 || bits == 2048; }

// `tessera_pktype`: what the public half is; 3 when there is none.
enum tessera_pktype : uint32_t { TESSERA_PKTYPE_RAW = 1, TESSERA_PKTYPE_X509 = 2, TESSERA_PKTYPE_NONE = 3 };

// `tessera_kptype`: what a pair holds.
enum tessera_kptype : uint32_t {
  TESSERA_KP_CERTIFIED_PAIR = 1,
  TESSERA_KP_UNCERTIFIED_PAIR = 2,
  TESSERA_KP_PRIVATE_KEY = 3,
  TESSERA_KP_PUBLIC_KEY = 4,
  TESSERA_KP_CERTIFICATE = 5,
  TESSERA_KP_EMPTY = 6,  // never stored
  TESSERA_KP_MALFORMED = 7,
};

inline constexpr int kTesseraCaSlots = 5;
inline constexpr size_t kTesseraMaxName = 64;

// A key pair in memory, `tessera_row_t`. The blobs are DER, each in a block
// of the library's allocator (OPENSSL_malloc); the private key is clear in
// memory and encrypted only in its table row. A record's blobs are its own,
// except in a working copy, which shares the record's until an operation
// replaces one (the copy then owns the new one).
struct tessera_row_t {
  uint16_t index = 0;    // the row index in `tessera_keypairs`, 0 while the record has no row
  uint8_t unusable = 0;  // the stored private key did not decrypt: `privkey` holds its ciphertext
  uint8_t onbox = 0;     // generated on an appliance
  uint32_t algo = TESSERA_ALG_NONE;
  uint32_t key_len = kTesseraFreshKeyLen;
  uint8_t* privkey = nullptr;
  uint8_t* pubkey = nullptr;               // a SubjectPublicKeyInfo or the key's certificate, by `pubkey_type`
  uint8_t* ca_cert[kTesseraCaSlots] = {};  // slot 0 issued the pair's certificate; filled slots first
  uint32_t privkey_len = 0, pubkey_len = 0;
  uint32_t ca_cert_len[kTesseraCaSlots] = {};
  uint8_t fingerprint[16] = {};
  uint32_t pubkey_type = TESSERA_PKTYPE_NONE;
};

// What a record holds, by the key-pair type rule (6 for neither half; the
// caller gives 7 to an unusable record).
tessera_kptype tessera_rowType(const tessera_row_t& row);

}  // namespace tessera
