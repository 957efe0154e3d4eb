// The key manager's key service, its key-pair store and the protection of
// the stored private keys.
//
// Key service (tessera_sigHandlers.cpp): one handler per request of
// tessera/tessera_signals.h. Each takes a request of at least its record's
// size (the process's loop refuses shorter ones), leaves it to the caller,
// and returns a new answer from kalloc (an allocation failure ends the
// program, tessera_kalloc_failed). Every request is answered, a failure with
// its `tessera_rc` and the failure values: fingerprint zero, index 0, alg 3,
// bits 0, every length 0 and no data. The management tables build the same
// records and call the handlers inside the process.
//
// Store (tessera_store.cpp): the records of every vSwitch in one map,
// `tessera_kpmap`, by (vSwitch, index), each the in-memory copy of its row
// of `tessera_keypairs`, which only the store writes (through the table
// object the process registered, `tessera_setCairnTable`). A record enters
// the map only with a row and changes only by `tessera_updateRow` after its
// row was written from a working copy.
//
// Protection (tessera_boxKey.cpp): the box key, 24 bytes of DES-EDE3 key
// derived with the TLS 1.0 PRF from the box secret, the board's serial
// number and the operator's salt; a stored private key is an 8-byte IV and
// its DES-EDE3-CBC encryption under that key.
//
// Everything here runs in the key manager's process.
#pragma once

#include <cstdint>
#include <vector>

#include "ose/ose.h"
#include "tessera/tessera_types.h"

struct buf_mem_st;
struct bio_st;
struct x509_st;

namespace tessera {

// ---------------------------------------------------------------------------
// Key service handlers

ose::SIGNAL* tessera_handleGenKey(ose::SIGNAL* request, ose::PROCESS progress);
ose::SIGNAL* tessera_handleGenIpsecCsr(ose::SIGNAL* request);
ose::SIGNAL* tessera_handleGenSslCsr(ose::SIGNAL* request);
ose::SIGNAL* tessera_handleSetKey(ose::SIGNAL* request);
ose::SIGNAL* tessera_handleSetCert(ose::SIGNAL* request);
ose::SIGNAL* tessera_handleSetKeyPair(ose::SIGNAL* request);
ose::SIGNAL* tessera_handleGetKey(ose::SIGNAL* request);
ose::SIGNAL* tessera_handleGetCert(ose::SIGNAL* request);
ose::SIGNAL* tessera_handleGetKeyAndCert(ose::SIGNAL* request);
// With `tableDeleting` the row is not deleted again (the table's own delete
// is under way).
ose::SIGNAL* tessera_handleDeleteKeyPair(ose::SIGNAL* request, bool tableDeleting);

// The name of `index` as the broker resolves it, for the key-pair events;
// "CAIRN error converting index to name" when it cannot. `name` holds 65
// bytes.
void tessera_indexName(uint8_t subscriber, uint16_t index, char* name);

// ---------------------------------------------------------------------------
// Store

// A fresh record, or null when memory is short. tessera_freeRow releases a
// record and its blobs (the private key overwritten first).
tessera_row_t* tessera_allocRow();
void tessera_freeRow(tessera_row_t* row);

// The cached record of exactly (subscriber, index), or null; the one of the
// same vSwitch with the next greater index, or null (at once for 65535).
tessera_row_t* tessera_getRow(uint8_t subscriber, uint32_t index);
tessera_row_t* tessera_getNextRow(uint8_t subscriber, uint32_t index);

// Inserts the record under (subscriber, its index): 0, or 201 when the key
// is taken (nothing changes). Removes that entry: 0, or 2 when there is
// none; the record itself is not released.
tessera_rc tessera_cacheRow(uint8_t subscriber, tessera_row_t* row);
tessera_rc tessera_uncacheRow(uint8_t subscriber, tessera_row_t* row);

// Releases each blob of `row` that `copy` no longer refers to, then copies
// the copy over the record.
void tessera_updateRow(tessera_row_t* row, const tessera_row_t& copy);
// Releases each blob of `copy` that `row` does not refer to.
void tessera_freeTmpCopy(const tessera_row_t& row, tessera_row_t* copy);

// Whether the name is new in the vSwitch: 0; 1 when a pair holds it (its
// index into *index when given); 16 for an empty name or one of more than
// 64 characters; 21; 23 when the broker failed.
tessera_rc tessera_isNameNew(uint8_t subscriber, const char* name, uint16_t* index);

// Whether a usable record of the vSwitch has that fingerprint.
bool tessera_keyPairExists(uint8_t subscriber, const uint8_t* fingerprint);

// Writes the record's row: a new row under `name` when its index is 0 (the
// record then takes the index the broker gave), else the row of its index.
// 0, 7 (the table is full), 21, 23, 24 (no box key), 200, or 201 (a record
// with neither half; nothing is sent).
tessera_rc tessera_cairnWrite(uint8_t subscriber, const char* name, tessera_row_t* row);
// Deletes the row of the record's index: 0 or 23.
tessera_rc tessera_cairnDelete(uint8_t subscriber, const tessera_row_t& row);

// A field of a table row: its bytes, or absent.
using tessera_field = const std::vector<uint8_t>*;

// Builds and caches the record of a table row; a private key that does not
// decrypt makes it unusable. 0; 1 (the index is loaded already), 5 (index
// 0), 21, 201 (no fingerprint), or a decryption's code.
tessera_rc tessera_loadRow(uint8_t subscriber, uint32_t index, bool onbox, uint32_t algo, uint32_t key_len,
                           uint32_t pubkey_type, tessera_field privkey, tessera_field pubkey,
                           const tessera_field (&caCerts)[kTesseraCaSlots]);

// The show text of a pair (with `next`, of the one after *index, whose
// index is written back): 0, 2 (none; nothing set), 21, 200 or 201. *text,
// a NUL-terminated buffer the caller frees with BUF_MEM_free, is set on 0.
tessera_rc tessera_handleShow(bool next, bool verbose, uint8_t subscriber, uint16_t* index, uint32_t* algo,
                              uint32_t* key_len, uint32_t* kptype, buf_mem_st** text);

// The issuer and subject lines of a certificate; false when the stream
// failed.
bool tessera_printX509Summary(bio_st* out, x509_st* cert);

// Drops every record (a process start begins with an empty store).
void tessera_clearStore();

// ---------------------------------------------------------------------------
// Protection

inline constexpr size_t kTesseraSaltBytes = 20;
inline constexpr size_t kTesseraBoxKeyBytes = 24;
inline constexpr size_t kTesseraBoxSecretBytes = 40;

// Loads the box secret from its store (utils::kTesseraBoxSecretFile),
// making the store at the first start that finds none. 0, or 22 when the
// store cannot be read or made, or holds other than 40 bytes (it is then
// left as it is: replacing it would lose every stored key).
tessera_rc tessera_loadBoxSecret();

// The salt: in insecure mode the module's setting "tessera_developmentSalt"
// (20 characters), else the platform's salt record. 0 (salt written), 24
// (none set) or 22 (the platform call failed).
tessera_rc tessera_getSalt(bool insecure, uint8_t* salt);

// Derives the box key from the salt: 0, 21 or 22 (platform or serial-number
// failure). On failure the previous key and flag stay.
tessera_rc tessera_loadBoxKey(bool insecure, const uint8_t* salt);
void tessera_eraseBoxKey();
bool tessera_saltIsSet();

// Encrypts a clear private key for storage under a fresh IV: 0, 21, 24 or
// 200. *out (OPENSSL_malloc) holds the IV and the ciphertext.
tessera_rc tessera_encryptPkey(const uint8_t* key, uint32_t length, uint8_t** out, uint32_t* outLength);
// Decrypts a stored private key in place: 0, 5 (not a ciphertext under this
// key), 21 or 24.
tessera_rc tessera_decryptPkey(uint8_t* blob, uint32_t* length);

// Decrypts a record's stored private key (its clear form replaces the
// blob) when it decrypts under the box key into a private key of the
// record's algorithm: 0, 5, 21 or 24; on failure the blob stays.
tessera_rc tessera_decryptRowKey(tessera_row_t* row);

// Sets (a non-empty passphrase) or deletes the salt, re-encrypting every
// stored key: 0, 25 or 26; *advice is a text for the operator, or null.
tessera_rc tessera_handleSalt(const char* passphrase, const char** advice);

// Forgets the box key and the box secret.
void tessera_resetProtection();

}  // namespace tessera
