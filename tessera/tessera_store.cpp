// The key-pair store: the records of every vSwitch, their rows, the name
// checks and the show text.

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "loadmod/event.h"
#include "tessera/tessera.h"
#include "tessera/tessera_evt.h"
#include "tessera/tessera_keyRep.h"
#include "tessera/tessera_keypairs.h"
#include "tessera/tessera_sigHandlers.h"
#include "tessera/tessera_signals.h"
#include "tessera_ossl.h"

namespace tessera {

using namespace cairn;

namespace {

// `tessera_kpmap`: (vSwitch × 65536 + index) to the record, which it owns.
std::map<uint32_t, tessera_row_t*> gKpmap;

constexpr uint32_t keyOf(uint8_t subscriber, uint32_t index) { return uint32_t(subscriber) << 16 | (index & 0xFFFF); }
constexpr uint32_t subRealmOf(uint8_t subscriber) { return uint32_t(subscriber) << 8; }
constexpr uint32_t kLastIndex = 0xFFFF;

// The table object ready for one client request: no fields, no message.
tessera_keypairsTable& freshTable() {
  tessera_keypairsTable& table = *tessera_getCairnTable();
  table.resetState();
  return table;
}

// A blob copied from a row's field into the library's allocator (an empty
// field gives a blob of length 0, which no decoding accepts).
tessera_rc copyBlob(const std::vector<uint8_t>& from, uint8_t** blob, uint32_t* length) {
  *blob = static_cast<uint8_t*>(OPENSSL_malloc(from.empty() ? 1 : from.size()));
  if (!*blob) return TESSERA_NO_MEM;
  if (!from.empty()) std::memcpy(*blob, from.data(), from.size());
  *length = uint32_t(from.size());
  return TESSERA_OK;
}

std::vector<uint8_t> bytesOf(const uint8_t* blob, uint32_t length) { return std::vector<uint8_t>(blob, blob + length); }

// Releases the blobs of `row` that `keep` (when given) does not refer to.
void freeBlobs(tessera_row_t* row, const tessera_row_t* keep) {
  if (row->privkey && (!keep || keep->privkey != row->privkey))
    tessera_freePkey(row->algo, row->privkey, row->privkey_len);
  if (row->pubkey && (!keep || keep->pubkey != row->pubkey))
    tessera_freePubkey(row->algo, row->pubkey_type, row->pubkey);
  for (int slot = 0; slot < kTesseraCaSlots; ++slot)
    if (row->ca_cert[slot] && (!keep || keep->ca_cert[slot] != row->ca_cert[slot]))
      tessera_freeCaCert(row->ca_cert[slot]);
}

// The table's answer to a row write as the store's code.
tessera_rc writeFailure(cairn_err result) {
  return result == CAIRN_RESOURCE_LIMIT ? TESSERA_NO_SPACE : TESSERA_CAIRN_ERROR;
}

// The show text's certificate blocks: the key's certificate and each filled
// CA slot, up to six.
tessera_rc printCertificates(BIO* out, const tessera_row_t& row, bool verbose) {
  std::vector<ossl::Cert> certs;
  if (const tessera_rc rc = ossl::rowCertificates(row, &certs); rc != TESSERA_OK) return rc;
  for (const ossl::Cert& cert : certs) {
    const bool printed = verbose ? BIO_puts(out, "\nX509 Certificate:\n") > 0 && X509_print(out, cert.get()) == 1
                                 : tessera_printX509Summary(out, cert.get());
    if (!printed) return tessera_libFailure(TESSERA_LIB_FAILED);
  }
  return TESSERA_OK;
}

tessera_rc showText(BIO* out, const tessera_row_t& row, bool verbose) {
  if (row.unusable) {
    return BIO_puts(out, "this key pair is unusable; it may have been encrypted under an old value of privateKeySalt") >
                   0
               ? TESSERA_OK
               : tessera_libFailure(TESSERA_LIB_FAILED);
  }
  if (tessera_rowType(row) == TESSERA_KP_EMPTY) return TESSERA_STORED_CORRUPT;
  bool written = BIO_puts(out, "Fingerprint: ") > 0;
  for (size_t i = 0; written && i < kTesseraFingerprintBytes; ++i)
    written = BIO_printf(out, i + 1 < kTesseraFingerprintBytes ? "%.2x:" : "%.2x", row.fingerprint[i]) > 0;
  if (!written) return tessera_libFailure(TESSERA_LIB_FAILED);
  if (row.pubkey && row.pubkey_type == TESSERA_PKTYPE_X509) return printCertificates(out, row, verbose);
  return BIO_puts(out, "\n") > 0 ? TESSERA_OK : tessera_libFailure(TESSERA_LIB_FAILED);
}

}  // namespace

std::map<uint32_t, tessera_row_t*>& tessera_kpmap() { return gKpmap; }

tessera_kptype tessera_rowType(const tessera_row_t& row) {
  const bool certified = row.pubkey_type == TESSERA_PKTYPE_X509;
  if (row.privkey && row.pubkey) return certified ? TESSERA_KP_CERTIFIED_PAIR : TESSERA_KP_UNCERTIFIED_PAIR;
  if (row.privkey) return TESSERA_KP_PRIVATE_KEY;
  if (row.pubkey) return certified ? TESSERA_KP_CERTIFICATE : TESSERA_KP_PUBLIC_KEY;
  return TESSERA_KP_EMPTY;
}

tessera_row_t* tessera_allocRow() {
  void* block = OPENSSL_malloc(sizeof(tessera_row_t));
  return block ? new (block) tessera_row_t : nullptr;
}

void tessera_freeRow(tessera_row_t* row) {
  if (!row) return;
  freeBlobs(row, nullptr);
  OPENSSL_clear_free(row, sizeof *row);
}

tessera_row_t* tessera_getRow(uint8_t subscriber, uint32_t index) {
  if (index > kLastIndex) return nullptr;
  const auto found = gKpmap.find(keyOf(subscriber, index));
  return found == gKpmap.end() ? nullptr : found->second;
}

tessera_row_t* tessera_getNextRow(uint8_t subscriber, uint32_t index) {
  if (index >= kLastIndex) return nullptr;
  const auto next = gKpmap.upper_bound(keyOf(subscriber, index));
  return next == gKpmap.end() || next->first >> 16 != subscriber ? nullptr : next->second;
}

tessera_rc tessera_cacheRow(uint8_t subscriber, tessera_row_t* row) {
  return gKpmap.emplace(keyOf(subscriber, row->index), row).second ? TESSERA_OK : TESSERA_STORED_CORRUPT;
}

tessera_rc tessera_uncacheRow(uint8_t subscriber, tessera_row_t* row) {
  return gKpmap.erase(keyOf(subscriber, row->index)) ? TESSERA_OK : TESSERA_NO_ROW;
}

void tessera_updateRow(tessera_row_t* row, const tessera_row_t& copy) {
  freeBlobs(row, &copy);
  *row = copy;
}

void tessera_freeTmpCopy(const tessera_row_t& row, tessera_row_t* copy) { freeBlobs(copy, &row); }

void tessera_clearStore() {
  for (auto& [key, row] : gKpmap) tessera_freeRow(row);
  gKpmap.clear();
}

tessera_rc tessera_isNameNew(uint8_t subscriber, const char* name, uint16_t* index) {
  if (!name || !*name || std::strlen(name) > kTesseraMaxName) return TESSERA_BAD_NAME;
  cairn_NamedIndex_t key;
  if (!key.setName(name)) return TESSERA_NO_MEM;
  tessera_keypairsTable& table = freshTable();
  table.set_key_id(key);
  const cairn_err result = table.get(subRealmOf(subscriber));
  if (result == CAIRN_NO_ENTRY) return TESSERA_OK;
  const uint32_t found = table.key_id.index;
  if (result != CAIRN_SUCCESS || found == 0 || found > kLastIndex) return TESSERA_CAIRN_ERROR;
  if (index) *index = uint16_t(found);
  return TESSERA_NAME_EXISTS;
}

bool tessera_keyPairExists(uint8_t subscriber, const uint8_t* fingerprint) {
  for (auto it = gKpmap.lower_bound(keyOf(subscriber, 0)); it != gKpmap.end() && it->first >> 16 == subscriber; ++it)
    if (!it->second->unusable && std::memcmp(it->second->fingerprint, fingerprint, kTesseraFingerprintBytes) == 0)
      return true;
  return false;
}

tessera_rc tessera_cairnWrite(uint8_t subscriber, const char* name, tessera_row_t* row) {
  if (!tessera_saltIsSet()) return TESSERA_NO_USER_SALT;
  const tessera_kptype type = tessera_rowType(*row);
  if (type == TESSERA_KP_EMPTY) return TESSERA_STORED_CORRUPT;
  uint8_t* stored = nullptr;
  uint32_t storedLength = 0;
  if (row->privkey)
    if (const tessera_rc rc = tessera_encryptPkey(row->privkey, row->privkey_len, &stored, &storedLength);
        rc != TESSERA_OK)
      return rc;
  tessera_keypairsTable& table = freshTable();
  table.set_onbox(row->onbox != 0);
  table.set_algo(row->algo);
  table.set_key_len(row->key_len);
  if (row->pubkey_type != TESSERA_PKTYPE_NONE) table.set_pubkey_type(row->pubkey_type);
  table.set_row_type(type);
  if (stored) table.set_privkey(bytesOf(stored, storedLength));
  OPENSSL_clear_free(stored, storedLength);
  if (row->pubkey) table.set_pubkey(bytesOf(row->pubkey, row->pubkey_len));
  std::vector<uint8_t>* caFields[kTesseraCaSlots] = {&table.ca_cert0, &table.ca_cert1, &table.ca_cert2, &table.ca_cert3,
                                                     &table.ca_cert4};
  for (int slot = 0; slot < kTesseraCaSlots; ++slot)
    if (row->ca_cert[slot]) {
      *caFields[slot] = bytesOf(row->ca_cert[slot], row->ca_cert_len[slot]);
      table.setPresent(tessera_keypairsTable::ca_cert0_fx + unsigned(slot));
    }
  tessera_rc rc = TESSERA_OK;
  cairn_NamedIndex_t key(row->index ? row->index : cairn_NamedIndex_t::kNoIndex, nullptr);
  if (!row->index && !key.setName(name)) {
    rc = TESSERA_NO_MEM;
  } else {
    table.set_key_id(key);
    const cairn_err result = row->index ? table.modify(subRealmOf(subscriber)) : table.create(subRealmOf(subscriber));
    const uint32_t assigned = table.key_id.index;
    if (result != CAIRN_SUCCESS)
      rc = writeFailure(result);
    else if (!row->index && (assigned == 0 || assigned > kLastIndex))
      rc = TESSERA_CAIRN_ERROR;
    else if (!row->index)
      row->index = uint16_t(assigned);
  }
  // The encrypted key would stay in the object until its next use.
  OPENSSL_cleanse(table.privkey.data(), table.privkey.size());
  table.privkey.clear();
  ERR_clear_error();
  return rc;
}

tessera_rc tessera_cairnDelete(uint8_t subscriber, const tessera_row_t& row) {
  tessera_keypairsTable& table = freshTable();
  table.set_key_id(cairn_NamedIndex_t(row.index, nullptr));
  return table.remove(subRealmOf(subscriber)) == CAIRN_SUCCESS ? TESSERA_OK : TESSERA_CAIRN_ERROR;
}

tessera_rc tessera_loadRow(uint8_t subscriber, uint32_t index, bool onbox, uint32_t algo, uint32_t key_len,
                           uint32_t pubkey_type, tessera_field privkey, tessera_field pubkey,
                           const tessera_field (&caCerts)[kTesseraCaSlots]) {
  if (index == 0 || index > kLastIndex) {
    loadmod::genevent_s(&tessera_TableDataWarning, subscriber);
    return TESSERA_CORRUPT;
  }
  if (tessera_getRow(subscriber, index)) {
    loadmod::genevent_s(&tessera_TableDataWarning, subscriber);
    return TESSERA_NAME_EXISTS;
  }
  tessera_row_t* row = tessera_allocRow();
  if (!row) return TESSERA_NO_MEM;
  row->index = uint16_t(index);
  if (const tessera_rc rc = tessera_cacheRow(subscriber, row); rc != TESSERA_OK) {
    tessera_freeRow(row);
    return rc;
  }
  row->onbox = onbox ? 1 : 0;
  row->algo = algo;
  row->key_len = key_len;
  row->pubkey_type = pubkey_type;
  tessera_rc rc = TESSERA_OK;
  if (privkey) {
    rc = copyBlob(*privkey, &row->privkey, &row->privkey_len);
    // A key that does not decrypt stays as its ciphertext, the pair unusable.
    const tessera_rc decrypted = rc == TESSERA_OK ? tessera_decryptRowKey(row) : rc;
    if (decrypted == TESSERA_CORRUPT || decrypted == TESSERA_NO_USER_SALT) {
      row->unusable = 1;
      loadmod::genevent_s(&tessera_TableDataWarning, subscriber);
    } else {
      rc = decrypted;
    }
  }
  if (rc == TESSERA_OK && pubkey) rc = copyBlob(*pubkey, &row->pubkey, &row->pubkey_len);
  for (int slot = 0; rc == TESSERA_OK && slot < kTesseraCaSlots; ++slot)
    if (caCerts[slot])
      rc = caCerts[slot]->empty() ? TESSERA_STORED_CORRUPT
                                  : copyBlob(*caCerts[slot], &row->ca_cert[slot], &row->ca_cert_len[slot]);
  if (rc == TESSERA_OK) rc = tessera_hashRow(row);
  if (rc != TESSERA_OK) {
    tessera_uncacheRow(subscriber, row);
    tessera_freeRow(row);
  }
  ERR_clear_error();
  return rc;
}

bool tessera_printX509Summary(BIO* out, X509* cert) {
  return BIO_puts(out, "\nX509 Issuer: ") > 0 && X509_NAME_print(out, X509_get_issuer_name(cert), 15) == 1 &&
         BIO_puts(out, "\nX509 Subject: ") > 0 && X509_NAME_print(out, X509_get_subject_name(cert), 16) == 1;
}

tessera_rc tessera_handleShow(bool next, bool verbose, uint8_t subscriber, uint16_t* index, uint32_t* algo,
                              uint32_t* key_len, uint32_t* kptype, BUF_MEM** text) {
  *text = nullptr;
  const tessera_row_t* row = next ? tessera_getNextRow(subscriber, *index) : tessera_getRow(subscriber, *index);
  if (!row) return TESSERA_NO_ROW;
  if (next) *index = row->index;
  *algo = row->algo;
  *key_len = row->key_len;
  // The type is given even when the text cannot be made.
  *kptype = row->unusable ? TESSERA_KP_MALFORMED : tessera_rowType(*row);
  BIO* out = BIO_new(BIO_s_mem());
  if (!out) return tessera_libFailure(TESSERA_LIB_FAILED);
  tessera_rc rc = showText(out, *row, verbose);
  if (rc == TESSERA_OK && BIO_write(out, "", 1) != 1) rc = tessera_libFailure(TESSERA_LIB_FAILED);
  if (rc == TESSERA_OK) {
    BIO_get_mem_ptr(out, text);
    BIO_set_close(out, BIO_NOCLOSE);
  }
  BIO_free(out);
  ERR_clear_error();
  return rc;
}

}  // namespace tessera
