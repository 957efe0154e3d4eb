// The operators' tables of the key manager.

#include "tessera/tessera_mgt.h"

#include <openssl/buffer.h>
#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <vector>

#include "cairn/embmgt/em.h"
#include "ose/bytes.h"
#include "ose/kernel.h"
#include "tessera/tessera.h"
#include "tessera/tessera_keypairs.h"
#include "tessera/tessera_sigHandlers.h"
#include "tessera/tessera_signals.h"
#include "utils/kalloc.h"

namespace tessera {
namespace {

using ::cairn::CAIRN_APP_MESSAGES;
using ::cairn::CAIRN_CONFIRM_NEEDED;
using ::cairn::cairn_err;
using ::cairn::CAIRN_INVALID_FIELD;
using ::cairn::CAIRN_NO_ENTRY;
using ::cairn::CAIRN_RESOURCE_LIMIT;
using ::cairn::CAIRN_SUCCESS;
using ::cairn::em_Table;

constexpr int kNoField = -1;
constexpr size_t kMostName = kTesseraNameBytes - 1;
constexpr size_t kMostPassword = kTesseraPasswordBytes - 1;

// What a handler's code, or a refused field, becomes: the answer, a message
// of the table's list (0 for none) and the field to blame.
struct Verdict {
  cairn_err answer = CAIRN_SUCCESS;
  uint8_t message = 0;
  int field = kNoField;
};
Verdict refused(uint8_t message, int field) { return {CAIRN_INVALID_FIELD, message, field}; }
Verdict failed(uint8_t message) { return {CAIRN_RESOURCE_LIMIT, message, kNoField}; }

cairn_err answerWith(em_Table& table, const Verdict& v) {
  if (v.message) table.message(v.message);
  if (v.field != kNoField) table.flagField(unsigned(v.field));
  return v.answer;
}

// A missing field of a request: blamed, no message.
cairn_err missing(em_Table& table, unsigned field) { return answerWith(table, refused(0, int(field))); }

bool lengthWithin(const std::string& text, size_t least, size_t most) {
  return text.size() >= least && text.size() <= most;
}

std::string nameOf(const ::cairn::cairn_NamedIndex_t& key) { return key.name() ? key.name() : ""; }

// A field of the request that the answer must not carry back: a secret
// or the pasted key material. When the operation ends, whichever way, its
// member is overwritten and emptied and the field is no longer present, so
// that the answer, encoded from the present fields, holds none of it.
template <typename Value>
class Forgotten {
 public:
  Forgotten(em_Table& table, unsigned field, Value& value) : table_(table), field_(field), value_(value) {}
  ~Forgotten() {
    if (!value_.empty()) OPENSSL_cleanse(value_.data(), value_.size());
    value_.clear();
    table_.clearPresent(field_);
  }
  Forgotten(const Forgotten&) = delete;
  Forgotten& operator=(const Forgotten&) = delete;

 private:
  em_Table& table_;
  unsigned field_;
  Value& value_;
};

// A signal overwritten whole before it is freed: requests and answers that
// carried a password or key material.
void wipeAndFree(ose::SIGNAL** sig) {
  if (!*sig) return;
  OPENSSL_cleanse(reinterpret_cast<uint8_t*>(*sig) + 4, ose::sigsize(sig) - 4);
  ose::free_buf(sig);
}

// A key-service request record, zeroed, with its common fields, and the
// answer the handler gave to it; both wiped and freed when it goes.
class Call {
 public:
  Call(ose::SIGSELECT number, ose::OSBUFSIZE size, uint8_t subscriber) : request_(tessera_kalloc(size, number)) {
    std::memset(reinterpret_cast<uint8_t*>(request_) + 4, 0, size - 4);
    ose::put32(request_, TesseraRequest::kWord, TesseraRequest::kWordValue);
    ose::put32(request_, TesseraRequest::kTag, 1);
    ose::put8(request_, TesseraRequest::kVSwitch, subscriber);
  }
  ~Call() {
    wipeAndFree(&request_);
    wipeAndFree(&answer_);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  ose::SIGNAL* request() const { return request_; }
  void text(size_t at, size_t bytes, const std::string& value) const {
    ose::put_text(request_, at, bytes, value.c_str());
  }
  void index(const ::cairn::cairn_NamedIndex_t& key) const {
    ose::put16(request_, TesseraRequest::kIndex, uint16_t(key.index));
  }
  // Runs the handler; its code.
  template <typename Handler>
  uint32_t run(Handler handler) {
    answer_ = handler(request_);
    return ose::get32(answer_, TesseraAnswer::kResult);
  }
  // The answer's data (`lengthAt`, `dataAt`) as text.
  std::string data(size_t lengthAt, size_t dataAt) const {
    return std::string(reinterpret_cast<const char*>(answer_) + dataAt, ose::get32(answer_, lengthAt));
  }

 private:
  ose::SIGNAL* request_;
  ose::SIGNAL* answer_ = nullptr;
};

// ---------------------------------------------------------------------------
// Show

// The description of the pair of the key: 37 when there is none; else
// the algorithm, size, type and text (or "(out of memory)").
template <typename Table>
cairn_err describe(Table& table, bool verbose) {
  uint16_t index = uint16_t(table.key_id.index);
  uint32_t algo = 0, keyLen = 0, type = 0;
  BUF_MEM* text = nullptr;
  const tessera_rc rc = tessera_handleShow(false, verbose, table.getSubscriber(), &index, &algo, &keyLen, &type, &text);
  if (rc == TESSERA_NO_ROW) return CAIRN_NO_ENTRY;
  table.set_algo(algo);
  table.set_key_len(keyLen);
  table.set_key_type(type);
  table.set_key_desc(rc == TESSERA_OK && text ? std::string(text->data) : std::string("(out of memory)"));
  BUF_MEM_free(text);
  return CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Generate

Verdict generateVerdict(uint32_t rc) {
  using T = TESSERA_genkeypairBaseTable;
  switch (rc) {
    case TESSERA_OK: return {};
    case TESSERA_NAME_EXISTS: return refused(8, T::keyid_fx);
    case TESSERA_NO_SPACE: return failed(6);
    case TESSERA_BAD_NAME: return refused(2, T::keyid_fx);
    case TESSERA_INTERRUPTED: return failed(4);
    case TESSERA_NO_MEM: return failed(5);
    case TESSERA_CAIRN_ERROR: return failed(9);
    case TESSERA_NO_USER_SALT: return failed(7);
    default: return failed(3);
  }
}

// ---------------------------------------------------------------------------
// Import

// The requests of the imports, and which codes each answers.
enum class Half { key, cert, both };

struct ImportFields {
  int keyid, format, data, password;
};

Verdict importVerdict(uint32_t rc, Half half, const ImportFields& f) {
  const bool key = half == Half::key, cert = half == Half::cert, both = half == Half::both;
  const Verdict internal = failed(9);
  switch (rc) {
    case TESSERA_OK: return {};
    case TESSERA_NAME_EXISTS: return key || both ? refused(18, f.keyid) : internal;
    case TESSERA_CORRUPT: return refused(10, f.data);
    case TESSERA_BAD_FORMAT: return refused(4, f.format);
    case TESSERA_NO_SPACE: return failed(15);
    case TESSERA_MISMATCH: return refused(12, f.data);
    case TESSERA_KEY_EXISTS: return refused(11, f.data);
    case TESSERA_BAD_BITLENGTH: return refused(3, f.data);
    case TESSERA_BAD_PKCS12: return refused(8, f.data);
    case TESSERA_BAD_MAC: return refused(5, f.data);
    case TESSERA_BAD_NAME: return refused(6, f.keyid);
    case TESSERA_BAD_ALG: return refused(2, f.data);
    case TESSERA_NO_PASSWORD: return key ? refused(14, f.password) : internal;
    case TESSERA_NO_MEM: return failed(13);
    case TESSERA_CAIRN_ERROR: return failed(19);
    case TESSERA_NO_USER_SALT: return failed(16);
    case TESSERA_ROW_CORRUPT: return key || cert ? refused(17, f.keyid) : internal;
    default: break;
  }
  if ((cert || both) &&
      ((rc >= TESSERA_X509_SS_MIDCHAIN && rc <= TESSERA_X509_CHAIN_TOO_LONG) || rc == TESSERA_X509_V1_MIDCHAIN))
    return refused(uint8_t(rc == TESSERA_X509_V1_MIDCHAIN ? 31 : rc - 80), f.data);
  return internal;
}

// The import request of the half: the name, the format, the password when
// one is given, and the data. A request the pool cannot hold is answered
// as the handler's lack of memory, before anything is allocated.
template <typename Table, typename Bytes>
cairn_err import(Table& table, Half half, const Bytes& data, const ImportFields& f) {
  const uint64_t size = uint64_t(TesseraSetKey::kSize) + data.size();
  if (!utils::kalloc_fits(size)) return answerWith(table, importVerdict(TESSERA_NO_MEM, half, f));
  const ose::SIGSELECT number = half == Half::key    ? tessera_SetKeySig
                                : half == Half::cert ? tessera_SetCertSig
                                                     : tessera_SetKeyPairSig;
  Call call(number, ose::OSBUFSIZE(size), table.getSubscriber());
  call.text(TesseraRequest::kName, kTesseraNameBytes, nameOf(table.keyid));
  ose::put32(call.request(), TesseraSetKey::kFormat, table.format);
  if (table.isPresent(Table::password_fx)) {
    ose::put8(call.request(), TesseraSetKey::kHasPassword, 1);
    call.text(TesseraSetKey::kPassword, kTesseraPasswordBytes, table.password);
  }
  ose::put32(call.request(), TesseraSetKey::kLength, uint32_t(data.size()));
  if (!data.empty())
    std::memcpy(reinterpret_cast<uint8_t*>(call.request()) + TesseraSetKey::kData, data.data(), data.size());
  const uint32_t rc = call.run(half == Half::key    ? tessera_handleSetKey
                               : half == Half::cert ? tessera_handleSetCert
                                                    : tessera_handleSetKeyPair);
  return answerWith(table, importVerdict(rc, half, f));
}

// The checks the two imports share, in their order: the name, the fields
// every import needs, a given password. Null when they pass.
template <typename Table>
const Verdict* importRefusal(Table& table, Verdict* v) {
  if (!table.isPresent(Table::keyid_fx) || !table.valid_keyid()) return &(*v = refused(6, Table::keyid_fx));
  for (const unsigned field : {unsigned(Table::pairHalf_fx), unsigned(Table::format_fx), unsigned(Table::data_fx)})
    if (!table.isPresent(field)) return &(*v = refused(0, int(field)));
  if (table.isPresent(Table::password_fx) && !table.valid_password()) return &(*v = refused(7, Table::password_fx));
  return nullptr;
}

template <typename Table>
ImportFields importFields() {
  return {Table::keyid_fx, Table::format_fx, Table::data_fx, Table::password_fx};
}

// ---------------------------------------------------------------------------
// Export and requests

Verdict exportVerdict(uint32_t rc, bool privateKey) {
  using T = TESSERA_exportBaseTable;
  switch (rc) {
    case TESSERA_OK: return {};
    case TESSERA_NO_ROW: return refused(9, T::keyid_fx);
    case TESSERA_NO_PKEY: return privateKey ? refused(7, T::keyid_fx) : failed(4);
    case TESSERA_NO_PUBKEY: return privateKey ? failed(4) : refused(3, T::keyid_fx);
    case TESSERA_NO_MEM: return failed(5);
    case TESSERA_NO_USER_SALT: return failed(6);
    case TESSERA_ROW_CORRUPT: return refused(8, T::keyid_fx);
    default: return failed(4);
  }
}

Verdict csrVerdict(uint32_t rc) {
  using T = TESSERA_sslcsrBaseTable;
  switch (rc) {
    case TESSERA_OK: return {};
    case TESSERA_NO_ROW: return refused(14, T::keyid_fx);
    case TESSERA_NO_PKEY: return refused(12, T::keyid_fx);
    case TESSERA_NO_MEM: return failed(11);
    case TESSERA_NO_USER_SALT: return failed(15);
    case TESSERA_ROW_CORRUPT: return refused(13, T::keyid_fx);
    default: return failed(10);
  }
}

Verdict saltVerdict(tessera_rc rc) {
  switch (rc) {
    case TESSERA_OK: return {};
    case TESSERA_NO_MEM: return failed(7);
    case TESSERA_SALT_UNCHANGED: return failed(8);
    case TESSERA_SALT_MIDWAY: return failed(5);
    default: return failed(6);
  }
}

}  // namespace

// ---------------------------------------------------------------------------

cairn_err TESSERA_showTable::get_imp() {
  tessera_tableHandlerCalled(getSubscriber(), "TESSERA_showTable::get_imp() called\n");
  return describe(*this, false);
}

cairn_err TESSERA_showTable::next_imp() {
  tessera_tableHandlerCalled(getSubscriber(), "TESSERA_showTable::next_imp() called (shouldn't happen!!!)\n");
  return CAIRN_SUCCESS;
}

cairn_err TESSERA_showverboseTable::get_imp() {
  tessera_tableHandlerCalled(getSubscriber(), "TESSERA_showverboseTable::get_imp() called\n");
  return describe(*this, true);
}

cairn_err TESSERA_showverboseTable::next_imp() {
  tessera_tableHandlerCalled(getSubscriber(), "TESSERA_showverboseTable::next_imp() called (shouldn't happen!!!)\n");
  return CAIRN_SUCCESS;
}

bool TESSERA_genkeypairTable::valid_keyid() const { return lengthWithin(nameOf(keyid), 1, kMostName); }

cairn_err TESSERA_genkeypairTable::create_imp() {
  tessera_tableHandlerCalled(getSubscriber(), "TESSERA_genkeypairTable::create_imp() called\n");
  if (!isPresent(keyid_fx) || !valid_keyid()) return answerWith(*this, refused(2, keyid_fx));
  if (!isPresent(alg_fx)) return missing(*this, alg_fx);
  if (!isPresent(bitlength_fx)) return missing(*this, bitlength_fx);
  // An RSA generation takes long: the front end is answered at once and
  // hears the progress and the outcome as pushed messages.
  const bool pushed = alg == TESSERA_ALG_RSA;
  if (pushed) sendResponse(CAIRN_APP_MESSAGES);
  Call call(tessera_GenKeySig, TesseraGenKey::kSize, getSubscriber());
  call.text(TesseraRequest::kName, kTesseraNameBytes, nameOf(keyid));
  ose::put16(call.request(), TesseraGenKey::kBits, uint16_t(bitlength));
  ose::put32(call.request(), TesseraGenKey::kAlg, alg);
  const ose::PROCESS application = getMgmtAppPid();
  const uint32_t rc = call.run([&](ose::SIGNAL* request) { return tessera_handleGenKey(request, application); });
  const cairn_err answer = answerWith(*this, generateVerdict(rc));
  if (pushed) ::cairn::em_appPushMessage(tessera_getEmHandle(), application, "", answer, getErrorMessageId());
  return answer;
}

bool TESSERA_importpasteTable::valid_keyid() const { return lengthWithin(nameOf(keyid), 1, kMostName); }
bool TESSERA_importpasteTable::valid_password() const { return lengthWithin(password, 1, kMostPassword); }

cairn_err TESSERA_importpasteTable::create_imp() {
  tessera_tableHandlerCalled(getSubscriber(), "TESSERA_importpasteTable::create_imp() called\n");
  const Forgotten<std::string> forgetPassword(*this, password_fx, password), forgetData(*this, data_fx, data);
  Verdict v;
  if (importRefusal(*this, &v)) return answerWith(*this, v);
  const Half half = pairHalf == 1 ? Half::key : Half::cert;
  // A private key in the internal format is always under a password: the
  // operator is asked for it, and the request comes again with it.
  if (half == Half::key && format == TESSERA_KEYFORMAT_INTERNAL && !isPresent(password_fx)) {
    const char* given = getExportPassword();
    if (!given) return CAIRN_CONFIRM_NEEDED;
    set_password(given);
  }
  return import(*this, half, data, importFields<TESSERA_importpasteTable>());
}

bool TESSERA_importurlTable::valid_keyid() const { return lengthWithin(nameOf(keyid), 1, kMostName); }
bool TESSERA_importurlTable::valid_password() const { return lengthWithin(password, 1, kMostPassword); }

cairn_err TESSERA_importurlTable::create_imp() {
  tessera_tableHandlerCalled(getSubscriber(), "TESSERA_importurlTable::create_imp() called\n");
  const Forgotten<std::string> forgetPassword(*this, password_fx, password);
  const Forgotten<std::vector<uint8_t>> forgetData(*this, data_fx, data);
  Verdict v;
  if (importRefusal(*this, &v)) return answerWith(*this, v);
  const Half half = pairHalf == 1 ? Half::key : pairHalf == 2 ? Half::cert : Half::both;
  return import(*this, half, data, importFields<TESSERA_importurlTable>());
}

bool TESSERA_exportTable::valid_password() const { return lengthWithin(password, 4, kMostPassword); }

cairn_err TESSERA_exportTable::create_imp() {
  tessera_tableHandlerCalled(getSubscriber(), "TESSERA_exportTable::create_imp() called\n");
  const Forgotten<std::string> forgetPassword(*this, password_fx, password);
  if (!isPresent(keyid_fx)) return missing(*this, keyid_fx);
  if (!isPresent(pairHalf_fx)) return missing(*this, pairHalf_fx);
  const bool privateKey = pairHalf == 1;
  if (privateKey && (!isPresent(password_fx) || !valid_password())) return answerWith(*this, refused(2, password_fx));
  // Either half goes out in the internal format: a private key only under
  // the operator's password.
  Call call(privateKey ? tessera_GetKeySig : tessera_GetCertSig,
            privateKey ? TesseraGetKey::kSenderSize : TesseraGetCert::kSize, getSubscriber());
  call.index(keyid);
  ose::put32(call.request(), privateKey ? TesseraGetKey::kFormat : TesseraGetCert::kFormat, TESSERA_KEYFORMAT_INTERNAL);
  if (privateKey) {
    ose::put8(call.request(), TesseraGetKey::kHasPassword, 1);
    call.text(TesseraGetKey::kPassword, kTesseraPasswordBytes, password);
  }
  const uint32_t rc = call.run(privateKey ? tessera_handleGetKey : tessera_handleGetCert);
  if (rc == TESSERA_OK) set_expData(call.data(TesseraKeyAnswer::kLength, TesseraKeyAnswer::kData));
  return answerWith(*this, exportVerdict(rc, privateKey));
}

bool TESSERA_sslcsrTable::valid_country() const { return lengthWithin(country, 2, 2); }
bool TESSERA_sslcsrTable::valid_state() const { return lengthWithin(state, 0, 128); }
bool TESSERA_sslcsrTable::valid_locality() const { return lengthWithin(locality, 0, 128); }
bool TESSERA_sslcsrTable::valid_org_name() const { return lengthWithin(org_name, 0, 60); }
bool TESSERA_sslcsrTable::valid_org_unit_name() const { return lengthWithin(org_unit_name, 0, 32); }
bool TESSERA_sslcsrTable::valid_fqdn() const { return lengthWithin(fqdn, 3, 64); }
bool TESSERA_sslcsrTable::valid_email() const { return lengthWithin(email, 0, 128); }
bool TESSERA_sslcsrTable::valid_password() const { return lengthWithin(password, 0, kMostPassword); }

cairn_err TESSERA_sslcsrTable::create_imp() {
  tessera_tableHandlerCalled(getSubscriber(), "TESSERA_sslcsrTable::create_imp() called\n");
  const Forgotten<std::string> forgetPassword(*this, password_fx, password);
  using C = TesseraGenCsr;
  const Verdict refusal = [&]() -> Verdict {
    if (!isPresent(keyid_fx)) return refused(0, keyid_fx);
    if (!isPresent(fqdn_fx) || !valid_fqdn()) return refused(7, fqdn_fx);
    if (fqdn.find(',') != std::string::npos) return refused(0, fqdn_fx);
    const struct {
      unsigned field;
      bool valid;
      uint8_t message;
    } checks[] = {{country_fx, valid_country(), 2},
                  {state_fx, valid_state(), 3},
                  {locality_fx, valid_locality(), 4},
                  {org_name_fx, valid_org_name(), 5},
                  {org_unit_name_fx, valid_org_unit_name(), 6},
                  {email_fx, valid_email(), 8},
                  {password_fx, valid_password(), 9}};
    for (const auto& check : checks)
      if (isPresent(check.field) && !check.valid) return refused(check.message, int(check.field));
    for (const unsigned field : {unsigned(make_test_cert_fx), unsigned(test_cert_days_fx), unsigned(CA_fx)})
      if (!isPresent(field)) return refused(0, int(field));
    return {};
  }();
  if (refusal.answer != CAIRN_SUCCESS) return answerWith(*this, refusal);
  Call call(tessera_GenSslCsrSig, C::kSslSize, getSubscriber());
  call.index(keyid);
  call.text(C::kFqdn, C::kFqdnBytes, fqdn);
  const struct {
    unsigned field;
    const std::string& value;
    size_t at, bytes;
  } texts[] = {{country_fx, country, C::kCountry, C::kCountryBytes},
               {state_fx, state, C::kState, C::kStateBytes},
               {locality_fx, locality, C::kLocality, C::kLocalityBytes},
               {org_name_fx, org_name, C::kOrgName, C::kOrgNameBytes},
               {org_unit_name_fx, org_unit_name, C::kOrgUnitName, C::kOrgUnitNameBytes},
               {email_fx, email, C::kEmail, C::kEmailBytes},
               {password_fx, password, C::kChallengePassword, C::kChallengePasswordBytes}};
  for (const auto& t : texts)
    if (isPresent(t.field)) call.text(t.at, t.bytes, t.value);
  ose::put8(call.request(), C::kMakeTestCert, make_test_cert ? 1 : 0);
  ose::put16(call.request(), C::kTestCertDays, uint16_t(test_cert_days));
  ose::put8(call.request(), C::kIsCa, CA ? 1 : 0);
  const uint32_t rc = call.run(tessera_handleGenSslCsr);
  if (rc == TESSERA_OK) set_expData(call.data(TesseraCsrAnswer::kLength, TesseraCsrAnswer::kData));
  return answerWith(*this, csrVerdict(rc));
}

bool TESSERA_saltTable::valid_passphrase() const { return lengthWithin(passphrase, 4, kMostPassword); }

cairn_err TESSERA_saltTable::create_imp() {
  tessera_tableHandlerCalled(getSubscriber(), "TESSERA_saltTable::create_imp() called\n");
  const Forgotten<std::string> forgetPassphrase(*this, passphrase_fx, passphrase);
  if (!isPresent(passphrase_fx)) return missing(*this, passphrase_fx);
  const bool deleting = passphrase.empty();
  if (!deleting && !valid_passphrase()) return answerWith(*this, refused(4, passphrase_fx));
  // Changing or deleting a salt that is set is confirmed first (message 3
  // or 2); the first salt is not.
  if (tessera_saltIsSet() && !confirm(deleting ? 2 : 3)) return CAIRN_CONFIRM_NEEDED;
  const char* advice = nullptr;
  const tessera_rc rc = tessera_handleSalt(passphrase.c_str(), &advice);
  if (rc == TESSERA_OK && advice) set_message(advice);
  return answerWith(*this, saltVerdict(rc));
}

}  // namespace tessera
