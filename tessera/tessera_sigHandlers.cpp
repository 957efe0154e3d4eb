// The key service: one handler per request, each answering with a new
// signal.

#include "tessera/tessera_sigHandlers.h"

#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cstring>

#include "cairn/embmgt/em.h"
#include "loadmod/event.h"
#include "ose/bytes.h"
#include "tessera/tessera.h"
#include "tessera/tessera_evt.h"
#include "tessera/tessera_genCsr.h"
#include "tessera/tessera_genKeys.h"
#include "tessera/tessera_getKeys.h"
#include "tessera/tessera_setKeys.h"
#include "tessera/tessera_signals.h"
#include "utils/kalloc.h"

namespace tessera {
namespace {

using Q = TesseraRequest;

uint8_t subscriberOf(ose::SIGNAL* request) { return ose::get8(request, Q::kVSwitch); }
uint16_t indexOf(ose::SIGNAL* request) { return ose::get16(request, Q::kIndex); }

// A text field of a request, ended at its last byte first, so that a longer
// text is cut.
const char* textField(ose::SIGNAL* request, size_t at, size_t bytes) {
  auto* field = reinterpret_cast<char*>(request) + at;
  field[bytes - 1] = 0;
  return field;
}

const char* nameOf(ose::SIGNAL* request) { return textField(request, Q::kName, kTesseraNameBytes); }

// The password of a request, or null when it says it carries none.
const char* passwordOf(ose::SIGNAL* request, size_t flagAt, size_t at) {
  const char* password = textField(request, at, kTesseraPasswordBytes);
  return ose::get8(request, flagAt) == 1 ? password : nullptr;
}

// A new answer of `size` bytes to `request`: every byte zero but its
// number, the version 1, the request's tag and vSwitch, so that it carries
// the failure values until it is filled (alg 3 at `algAt` when given).
ose::SIGNAL* newAnswer(ose::SIGNAL* request, ose::SIGSELECT number, ose::OSBUFSIZE size, size_t algAt = 0) {
  ose::SIGNAL* answer = tessera_kalloc(size, number);
  std::memset(reinterpret_cast<uint8_t*>(answer) + 4, 0, size - 4);
  ose::put32(answer, Q::kWord, Q::kWordValue);
  ose::put32(answer, Q::kTag, ose::get32(request, Q::kTag));
  ose::put8(answer, Q::kVSwitch, subscriberOf(request));
  if (algAt) ose::put32(answer, algAt, kTesseraAlgNone);
  return answer;
}

ose::SIGNAL* failed(ose::SIGNAL* answer, tessera_rc rc) {
  ose::put32(answer, TesseraAnswer::kResult, rc);
  return answer;
}

// An answer too large for the pool would end the process: such data is
// refused as memory the process does not have.
bool fits(uint64_t size) { return utils::kalloc_fits(size); }

void putFingerprint(ose::SIGNAL* answer, size_t at, const tessera_row_t& row) {
  std::memcpy(reinterpret_cast<uint8_t*>(answer) + at, row.fingerprint, kTesseraFingerprintBytes);
}

void putData(ose::SIGNAL* answer, size_t at, const BUF_MEM* data) {
  std::memcpy(reinterpret_cast<uint8_t*>(answer) + at, data->data, data->length);
}

// BUF_MEM_free for a hand-out that may hold a private key: wiped first.
void freeHandedOut(BUF_MEM* data) {
  if (!data) return;
  OPENSSL_cleanse(data->data, data->max);
  BUF_MEM_free(data);
}

void raiseKeyPairEvent(const loadmod::EventRecord* record, uint8_t subscriber, const char* name,
                       const tessera_row_t& row) {
  loadmod::genevent_s(record, subscriber, name, row.fingerprint);
}

ose::SIGNAL* indexAnswer(ose::SIGNAL* answer, const tessera_row_t& row) {
  putFingerprint(answer, TesseraIndexAnswer::kFingerprint, row);
  ose::put16(answer, TesseraIndexAnswer::kIndex, row.index);
  return failed(answer, TESSERA_OK);
}

// A record that has its new row goes into the store; when it cannot, its row
// is deleted again.
tessera_rc storeNew(uint8_t subscriber, const char* name, tessera_row_t* row) {
  if (const tessera_rc rc = tessera_cairnWrite(subscriber, name, row); rc != TESSERA_OK) return rc;
  if (const tessera_rc rc = tessera_cacheRow(subscriber, row); rc != TESSERA_OK) {
    tessera_cairnDelete(subscriber, *row);
    return rc;
  }
  raiseKeyPairEvent(&tessera_KeyPairCreatedEvt, subscriber, name, *row);
  return TESSERA_OK;
}

// The stored pair of a request by index that the hand-outs and the
// certificate requests need: 0, 24, 2 or 27.
tessera_rc usableRow(ose::SIGNAL* request, tessera_row_t** row) {
  if (!tessera_saltIsSet()) return TESSERA_NO_USER_SALT;
  *row = tessera_getRow(subscriberOf(request), indexOf(request));
  if (!*row) return TESSERA_NO_ROW;
  return (*row)->unusable ? TESSERA_ROW_CORRUPT : TESSERA_OK;
}

// The import's data: 0, or 5 when its length runs past the request.
tessera_rc dataOf(ose::SIGNAL* request, const uint8_t** data, uint32_t* length) {
  *length = ose::get32(request, TesseraSetKey::kLength);
  *data = reinterpret_cast<const uint8_t*>(request) + TesseraSetKey::kData;
  return *length <= ose::sigsize(&request) - TesseraSetKey::kData ? TESSERA_OK : TESSERA_CORRUPT;
}

using Importer = tessera_rc (*)(uint8_t, tessera_row_t*, uint32_t, const uint8_t*, uint32_t, const char*);

// The import of one half (5387, 5389) into a new pair or into a working copy
// of the pair of the name.
ose::SIGNAL* importHalf(ose::SIGNAL* request, ose::SIGSELECT number, Importer import) {
  ose::SIGNAL* answer = newAnswer(request, number, TesseraIndexAnswer::kSize);
  if (!tessera_saltIsSet()) return failed(answer, TESSERA_NO_USER_SALT);
  const uint8_t subscriber = subscriberOf(request);
  const char* name = nameOf(request);
  const uint32_t format = ose::get32(request, TesseraSetKey::kFormat);
  const char* password = passwordOf(request, TesseraSetKey::kHasPassword, TesseraSetKey::kPassword);
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  if (const tessera_rc rc = dataOf(request, &data, &length); rc != TESSERA_OK) return failed(answer, rc);
  uint16_t index = 0;
  tessera_rc rc = tessera_isNameNew(subscriber, name, &index);
  if (rc == TESSERA_OK) {
    tessera_row_t* row = tessera_allocRow();
    if (!row) return failed(answer, TESSERA_NO_MEM);
    rc = import(subscriber, row, format, data, length, password);
    if (rc == TESSERA_OK) rc = storeNew(subscriber, name, row);
    if (rc == TESSERA_OK) return indexAnswer(answer, *row);
    tessera_freeRow(row);
    return failed(answer, rc);
  }
  if (rc != TESSERA_NAME_EXISTS) return failed(answer, rc);
  tessera_row_t* row = tessera_getRow(subscriber, index);
  if (!row) {
    loadmod::genevent_s(&tessera_UncachedRowError, subscriber, unsigned(index), name);
    return failed(answer, TESSERA_CAIRN_ERROR);
  }
  if (row->unusable) return failed(answer, TESSERA_ROW_CORRUPT);
  tessera_row_t copy = *row;
  rc = import(subscriber, &copy, format, data, length, password);
  if (rc == TESSERA_OK) rc = tessera_cairnWrite(subscriber, nullptr, &copy);
  if (rc != TESSERA_OK) {
    tessera_freeTmpCopy(*row, &copy);
    return failed(answer, rc);
  }
  tessera_updateRow(row, copy);
  raiseKeyPairEvent(&tessera_KeyPairModifiedEvt, subscriber, name, *row);
  return indexAnswer(answer, *row);
}

// A certificate request (5383, 5384), with a test certificate when asked.
ose::SIGNAL* certificateRequest(ose::SIGNAL* request, ose::SIGSELECT number, const tessera_IpAltName& ip) {
  using C = TesseraGenCsr;
  using A = TesseraCsrAnswer;
  ose::SIGNAL* answer = newAnswer(request, number, A::kHeader);
  tessera_row_t* row = nullptr;
  if (const tessera_rc rc = usableRow(request, &row); rc != TESSERA_OK) return failed(answer, rc);
  if (!row->privkey) return failed(answer, TESSERA_NO_PKEY);
  const uint8_t subscriber = subscriberOf(request);
  const tessera_DnFields dn = {
      textField(request, C::kCountry, C::kCountryBytes),         textField(request, C::kState, C::kStateBytes),
      textField(request, C::kLocality, C::kLocalityBytes),       textField(request, C::kOrgName, C::kOrgNameBytes),
      textField(request, C::kOrgUnitName, C::kOrgUnitNameBytes), textField(request, C::kFqdn, C::kFqdnBytes)};
  const char* email = textField(request, C::kEmail, C::kEmailBytes);
  const char* challenge = textField(request, C::kChallengePassword, C::kChallengePasswordBytes);
  const bool isCa = ose::get8(request, C::kIsCa) == 1;
  tessera_row_t copy = *row;
  tessera_rc rc = TESSERA_OK;
  BUF_MEM* text = tessera_genCsr(copy, dn, email, isCa, challenge, ip, &rc);
  if (text && ose::get8(request, C::kMakeTestCert) == 1) {
    rc = tessera_genTestCert(&copy, dn, email, ose::get16(request, C::kTestCertDays), isCa, ip);
    if (rc == TESSERA_OK) rc = tessera_cairnWrite(subscriber, nullptr, &copy);
    if (rc == TESSERA_OK) {
      tessera_updateRow(row, copy);
      char name[kTesseraNameBytes];
      tessera_indexName(subscriber, row->index, name);
      raiseKeyPairEvent(&tessera_KeyPairModifiedEvt, subscriber, name, *row);
    }
  }
  if (rc == TESSERA_OK && !fits(uint64_t(A::kHeader) + text->length)) rc = TESSERA_NO_MEM;
  if (rc != TESSERA_OK) {
    tessera_freeTmpCopy(*row, &copy);
    BUF_MEM_free(text);
    return failed(answer, rc);
  }
  ose::free_buf(&answer);
  answer = newAnswer(request, number, ose::OSBUFSIZE(A::kHeader + text->length));
  putFingerprint(answer, A::kFingerprint, *row);
  ose::put32(answer, A::kLength, uint32_t(text->length));
  putData(answer, A::kData, text);
  BUF_MEM_free(text);
  return failed(answer, TESSERA_OK);
}

// The private key and the public half of a hand-out, as the request asks:
// 0 or the first failure's code.
struct HandOut {
  BUF_MEM* key = nullptr;
  BUF_MEM* pub = nullptr;
  ~HandOut() {
    freeHandedOut(key);
    BUF_MEM_free(pub);
  }
};

void putKeyFields(ose::SIGNAL* answer, size_t algAt, size_t bitsAt, size_t fingerprintAt, const tessera_row_t& row) {
  ose::put32(answer, algAt, row.algo);
  ose::put16(answer, bitsAt, uint16_t(row.key_len));
  putFingerprint(answer, fingerprintAt, row);
}

// 5388 and 5390: one part, in the answer's data from 48.
ose::SIGNAL* handOutOne(ose::SIGNAL* request, ose::SIGSELECT number, bool privateKey) {
  using A = TesseraKeyAnswer;
  ose::SIGNAL* answer = newAnswer(request, number, A::kHeader, A::kAlg);
  tessera_row_t* row = nullptr;
  if (const tessera_rc rc = usableRow(request, &row); rc != TESSERA_OK) return failed(answer, rc);
  if (privateKey ? !row->privkey : !row->pubkey)
    return failed(answer, privateKey ? TESSERA_NO_PKEY : TESSERA_NO_PUBKEY);
  HandOut out;
  tessera_rc rc = TESSERA_OK;
  if (privateKey)
    out.key =
        tessera_getPkey(*row, ose::get32(request, TesseraGetKey::kFormat), ose::get8(request, TesseraGetKey::kCrt) == 1,
                        passwordOf(request, TesseraGetKey::kHasPassword, TesseraGetKey::kPassword), &rc);
  else
    out.pub = tessera_getPubkey(*row, ose::get32(request, TesseraGetCert::kFormat), &rc);
  const BUF_MEM* data = privateKey ? out.key : out.pub;
  if (!data) return failed(answer, rc);
  if (!fits(uint64_t(A::kHeader) + data->length)) return failed(answer, TESSERA_NO_MEM);
  ose::free_buf(&answer);
  answer = newAnswer(request, number, ose::OSBUFSIZE(A::kHeader + data->length));
  putKeyFields(answer, A::kAlg, A::kBits, A::kFingerprint, *row);
  ose::put32(answer, A::kLength, uint32_t(data->length));
  putData(answer, A::kData, data);
  return failed(answer, TESSERA_OK);
}

}  // namespace

void tessera_indexName(uint8_t subscriber, uint16_t index, char* name) {
  constexpr char kUnresolved[] = "CAIRN error converting index to name";
  // The agent's resolution writes at most 64 bytes, its NUL included.
  std::memset(name, 0, kTesseraNameBytes);
  if (cairn::em_resolveIndex(cairn::em_getBrokerPid(tessera_getEmHandle()), "tessera_keypairs", index,
                             uint32_t(subscriber) << 8, name) != cairn::CAIRN_SUCCESS)
    std::strncpy(name, kUnresolved, kTesseraNameBytes - 1);
}

ose::SIGNAL* tessera_handleGenKey(ose::SIGNAL* request, ose::PROCESS progress) {
  ose::SIGNAL* answer = newAnswer(request, tessera_GenKeyAck, TesseraIndexAnswer::kSize);
  if (!tessera_saltIsSet()) return failed(answer, TESSERA_NO_USER_SALT);
  const uint8_t subscriber = subscriberOf(request);
  const char* name = nameOf(request);
  if (const tessera_rc rc = tessera_isNameNew(subscriber, name, nullptr); rc != TESSERA_OK) return failed(answer, rc);
  tessera_row_t* row = tessera_allocRow();
  if (!row) return failed(answer, TESSERA_NO_MEM);
  tessera_rc rc = tessera_genKeyPair(row, ose::get32(request, TesseraGenKey::kAlg),
                                     ose::get16(request, TesseraGenKey::kBits), progress, tessera_getEmHandle());
  if (rc == TESSERA_OK) rc = storeNew(subscriber, name, row);
  if (rc == TESSERA_OK) return indexAnswer(answer, *row);
  tessera_freeRow(row);
  return failed(answer, rc);
}

ose::SIGNAL* tessera_handleGenIpsecCsr(ose::SIGNAL* request) {
  const tessera_IpAltName ip{true, ose::get32(request, TesseraGenCsr::kIpAddress), true};
  return certificateRequest(request, tessera_GenIpsecCsrAck, ip);
}

ose::SIGNAL* tessera_handleGenSslCsr(ose::SIGNAL* request) {
  return certificateRequest(request, tessera_GenSslCsrAck, tessera_IpAltName{});
}

ose::SIGNAL* tessera_handleSetKey(ose::SIGNAL* request) {
  return importHalf(request, tessera_SetKeyAck, tessera_setPkey);
}

ose::SIGNAL* tessera_handleSetCert(ose::SIGNAL* request) {
  return importHalf(request, tessera_SetCertAck, tessera_setPubkey);
}

ose::SIGNAL* tessera_handleSetKeyPair(ose::SIGNAL* request) {
  ose::SIGNAL* answer = newAnswer(request, tessera_SetKeyPairAck, TesseraIndexAnswer::kSize);
  if (!tessera_saltIsSet()) return failed(answer, TESSERA_NO_USER_SALT);
  const uint8_t subscriber = subscriberOf(request);
  const char* name = nameOf(request);
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  if (const tessera_rc rc = dataOf(request, &data, &length); rc != TESSERA_OK) return failed(answer, rc);
  // This request never fills an existing pair.
  if (const tessera_rc rc = tessera_isNameNew(subscriber, name, nullptr); rc != TESSERA_OK) return failed(answer, rc);
  tessera_row_t* row = tessera_allocRow();
  if (!row) return failed(answer, TESSERA_NO_MEM);
  tessera_rc rc = tessera_setAll(subscriber, row, ose::get32(request, TesseraSetKey::kFormat), data, length,
                                 passwordOf(request, TesseraSetKey::kHasPassword, TesseraSetKey::kPassword));
  if (rc == TESSERA_OK) rc = storeNew(subscriber, name, row);
  if (rc == TESSERA_OK) return indexAnswer(answer, *row);
  tessera_freeRow(row);
  return failed(answer, rc);
}

ose::SIGNAL* tessera_handleGetKey(ose::SIGNAL* request) { return handOutOne(request, tessera_GetKeyAck, true); }

ose::SIGNAL* tessera_handleGetCert(ose::SIGNAL* request) { return handOutOne(request, tessera_GetCertAck, false); }

ose::SIGNAL* tessera_handleGetKeyAndCert(ose::SIGNAL* request) {
  using A = TesseraKeyAndCertAnswer;
  using G = TesseraGetKeyAndCert;
  ose::SIGNAL* answer = newAnswer(request, tessera_GetKeyAndCertAck, A::kHeader, A::kAlg);
  tessera_row_t* row = nullptr;
  if (const tessera_rc rc = usableRow(request, &row); rc != TESSERA_OK) return failed(answer, rc);
  if (!row->privkey) return failed(answer, TESSERA_NO_PKEY);
  if (!row->pubkey) return failed(answer, TESSERA_NO_PUBKEY);
  HandOut out;
  tessera_rc rc = TESSERA_OK;
  out.key = tessera_getPkey(*row, ose::get32(request, G::kKeyFormat), ose::get8(request, G::kFlag) == 1,
                            passwordOf(request, G::kHasPassword, G::kPassword), &rc);
  if (out.key) out.pub = tessera_getPubkey(*row, ose::get32(request, G::kCertFormat), &rc);
  if (!out.pub) return failed(answer, rc);
  if (!fits(uint64_t(A::kHeader) + out.key->length + out.pub->length)) return failed(answer, TESSERA_NO_MEM);
  ose::free_buf(&answer);
  answer = newAnswer(request, tessera_GetKeyAndCertAck, ose::OSBUFSIZE(A::kHeader + out.key->length + out.pub->length));
  putKeyFields(answer, A::kAlg, A::kKeyBits, A::kFingerprint, *row);
  ose::put32(answer, A::kKeyLength, uint32_t(out.key->length));
  ose::put32(answer, A::kCertLength, uint32_t(out.pub->length));
  putData(answer, A::kData, out.key);
  putData(answer, A::kData + out.key->length, out.pub);
  return failed(answer, TESSERA_OK);
}

ose::SIGNAL* tessera_handleDeleteKeyPair(ose::SIGNAL* request, bool tableDeleting) {
  ose::SIGNAL* answer = newAnswer(request, tessera_DeleteKeyPairAck, TesseraDeleteAnswer::kSize);
  const uint8_t subscriber = subscriberOf(request);
  tessera_row_t* row = tessera_getRow(subscriber, indexOf(request));
  if (!row) return failed(answer, TESSERA_NO_ROW);
  // The name is looked up while the row still exists: the event tells the
  // users of the pair by its name.
  char name[kTesseraNameBytes];
  tessera_indexName(subscriber, row->index, name);
  if (!tableDeleting) tessera_cairnDelete(subscriber, *row);
  tessera_uncacheRow(subscriber, row);
  raiseKeyPairEvent(&tessera_KeyPairDeletedEvt, subscriber, name, *row);
  putFingerprint(answer, TesseraDeleteAnswer::kFingerprint, *row);
  tessera_freeRow(row);
  return failed(answer, TESSERA_OK);
}

}  // namespace tessera
