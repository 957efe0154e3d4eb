// The host key: read from its PEM file, its public blob, and its release.

#include "ssh/sshd_hostkey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <string>
#include <vector>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/signal_buffer.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_util.h"
#include "tessera/tessera_signals.h"
#include "utils/kalloc.h"

namespace ssh {
namespace {

// A PEM private key is far shorter: what is read of a longer file is no
// key.
constexpr size_t kMaxKeyFile = 16384;

// These texts end up in keyDiag through set_diag, which cuts them if the field is shorter.
constexpr char kNoFile[] = "The specified file does not exist, or it is not accessible.";
constexpr char kUnknownFormat[] = "The specified key is of unknown format.  Key must be DSA format.";
constexpr char kNoBroker[] = "The CAIRN/Broker management application is not responding at this time.";
constexpr char kNotConfigured[] =
    "The specified key does not yet appear to be configured under certificate/key management.";
constexpr char kNoKeyManager[] = "The certificate/key management application is not responding at this time.";
constexpr char kKeyManagerError[] = "The certificate/key management application responded with an error.";

// The key manager's request as this server sends it: the box's key pairs
// (vSwitch 0), a DER private key, no pass phrase.
constexpr ose::OSBUFSIZE kGetKeySize = 294;
// Sent with the request and compared in await_key_answer, so an answer with another tag is not
// taken for ours.
constexpr uint32_t kGetKeyTag = 0x1234;
constexpr uint32_t kGetKeyFormatDer = tessera::TESSERA_KEYFORMAT_DER;
constexpr uint8_t kKeyPairsVSwitch = 0;
constexpr uint32_t kKeyManagerWaitMs = 1000;

template <size_t N>
void set_diag(char (&diag)[N], const char* text) {
  // strncpy writes no NUL when the text fills the space, so the last byte is set by hand.
  std::strncpy(diag, text, N - 1);
  diag[N - 1] = '\0';
}

// An encrypted key would need a pass phrase: none is given, none is asked.
int no_pass_phrase(char*, int, int, void*) { return -1; }

// The unencrypted RSA or DSA private key of a PEM text, or null.
EVP_PKEY* parse_key(const std::string& pem) {
  // The BIO reads the string in place rather than copying it, so `pem` has to stay unchanged until
  // BIO_free.
  BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  if (!bio) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, no_pass_phrase, nullptr);
  BIO_free(bio);
  if (key && !EVP_PKEY_is_a(key, "RSA") && !EVP_PKEY_is_a(key, "DSA")) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  return key;
}

// Appends an SSH string: a 4-byte big-endian length, then the bytes. "ssh-rsa" becomes 00 00 00 07
// and its seven letters, 11 bytes in all.
void put_string(std::string* blob, const void* data, size_t n) {
  const uint32_t len = uint32_t(n);
  const unsigned char prefix[4] = {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)};
  blob->append(reinterpret_cast<const char*>(prefix), 4);
  blob->append(static_cast<const char*>(data), n);
}

// An SSH mpint: the length and the big-endian bytes, a leading zero byte
// when the top bit is set (BN_bn2mpi writes exactly that).
bool put_mpint(std::string* blob, const EVP_PKEY* key, const char* param) {
  BIGNUM* bn = nullptr;
  // OpenSSL allocates the number because `bn` is null, so it must be freed here. A parameter the
  // key does not have ends in false with nothing appended.
  if (!EVP_PKEY_get_bn_param(key, param, &bn)) return false;
  // The first call only reports the size, length prefix included. The exponent 65537 takes 7
  // bytes: 00 00 00 03 01 00 01.
  std::vector<unsigned char> mpi(size_t(BN_bn2mpi(bn, nullptr)));
  BN_bn2mpi(bn, mpi.data());
  BN_free(bn);
  blob->append(reinterpret_cast<const char*>(mpi.data()), mpi.size());
  return true;
}

// The host key `pkey` into serverKey; whether it was stored.
bool keep_key(SshdData* data, EVP_PKEY* pkey) {
  // Takes over `pkey` in either case: it is stored in the new record or, if there is no memory,
  // freed here. Callers must not free it afterwards.
  auto* key = static_cast<SshdServerKey*>(loadmod::malloc(sizeof(SshdServerKey)));
  if (!key) {
    EVP_PKEY_free(pkey);
    sshd_MemoryFailure("sshd_load_ServerPrivateKey", sizeof(SshdServerKey));
    return false;
  }
  key->pkey = pkey;
  key->rsa = EVP_PKEY_is_a(pkey, "RSA");
  // Replaces the pointer without freeing a previous key; sshd_load_ServerPrivateKey makes sure
  // there is none.
  data->serverKey = key;
  return true;
}

ose::SIGNAL* get_key_request(uint16_t index) {
  using R = tessera::TesseraRequest;
  using G = tessera::TesseraGetKey;
  ose::SIGNAL* request = utils::kalloc(kGetKeySize, tessera::tessera_GetKeySig);
  if (!request) return nullptr;
  // The first 4 bytes hold the signal number and are left alone. The rest is zeroed so that fields
  // not set below go out as 0.
  std::memset(reinterpret_cast<uint8_t*>(request) + 4, 0, kGetKeySize - 4);
  ose::put32(request, R::kWord, R::kWordValue);
  ose::put32(request, R::kTag, kGetKeyTag);
  ose::put8(request, R::kVSwitch, kKeyPairsVSwitch);
  ose::put16(request, R::kIndex, index);
  ose::put32(request, G::kFormat, kGetKeyFormatDer);
  return request;
}

uint32_t elapsed_ms(ose::OSTICK since) {
  // The unsigned difference stays right when the tick counter wraps, and the product is formed in
  // 64 bits. With a tick of 4000 us, 25 ticks make 100 ms.
  return uint32_t(uint64_t(ose::get_ticks() - since) * ose::system_tick() / 1000);
}

// The key manager's answer to this server's request, waited for at most
// `timeoutMs`; an answer of another process or another request is freed
// with a trace.
ose::SIGNAL* await_key_answer(ose::PROCESS keyManager, uint32_t timeoutMs) {
  // An OSE selection list: the count of signal numbers, then the numbers. Other signals stay in
  // the queue.
  static const ose::SIGSELECT kAnswer[] = {1, tessera::tessera_GetKeyAck};
  const ose::OSTICK start = ose::get_ticks();
  // Each round waits only for the time left, so stray answers cannot prolong the wait. If one
  // arrives after 300 of 1000 ms, the next wait is 700 ms.
  for (uint32_t waited = 0; waited < timeoutMs; waited = elapsed_ms(start)) {
    ose::SIGNAL* sig = ose::receive_w_tmo(timeoutMs - waited, kAnswer);
    if (!sig) return nullptr;
    const ose::PROCESS from = ose::sender(&sig);
    // The size is tested before the tag is read, and it also covers the result word that
    // key_of_answer reads first.
    if (from == keyManager && ose::sigsize(&sig) >= tessera::TesseraAnswer::kResult + 4 &&
        ose::get32(sig, tessera::TesseraRequest::kTag) == kGetKeyTag)
      return sig;
    _sshd_dError("sshd_tessera_GetDsaKey: answer of 0x%x freed (the key manager is 0x%x)\n", unsigned(from),
                 unsigned(keyManager));
    ose::free_buf(&sig);
  }
  return nullptr;
}

// The private key of a successful answer: DER of the algorithm it names
// (DSA 1, RSA 2); null with the reason in keyDiag otherwise.
EVP_PKEY* key_of_answer(ose::SIGNAL* answer, SshdData* data) {
  using A = tessera::TesseraKeyAnswer;
  const ose::OSBUFSIZE size = ose::sigsize(&answer);
  if (ose::get32(answer, A::kResult) != 0) {
    set_diag(data->keyDiag, kKeyManagerError);
    return nullptr;
  }
  // The first test keeps the unsigned subtraction from wrapping; the second rejects a length that
  // reaches past the end of the signal.
  if (size < A::kData || ose::get32(answer, A::kLength) > size - A::kData) {
    _sshd_dError("sshd_tessera_GetDsaKey: answer of %u bytes holds no key\n", unsigned(size));
    set_diag(data->keyDiag, kKeyManagerError);
    return nullptr;
  }
  const uint32_t alg = ose::get32(answer, A::kAlg);
  // An algorithm other than these two leaves `type` null, so nothing is parsed and the key is
  // reported as of unknown format.
  const char* type = alg == tessera::kTesseraAlgDsa ? "DSA" : alg == tessera::kTesseraAlgRsa ? "RSA" : nullptr;
  const uint32_t length = ose::get32(answer, A::kLength);
  auto* der = reinterpret_cast<uint8_t*>(answer) + A::kData;
  const unsigned char* in = der;
  // d2i_AutoPrivateKey moves `in` forward, so `der` keeps the start of the data for the wipe.
  EVP_PKEY* pkey = type ? d2i_AutoPrivateKey(nullptr, &in, long(length)) : nullptr;
  // Erases the private key from the signal, whether or not it could be parsed, before the caller
  // gives the buffer back.
  OPENSSL_cleanse(der, length);
  // A key that parses but is not of the algorithm named in the answer is dropped as well.
  if (pkey && !EVP_PKEY_is_a(pkey, type)) {
    EVP_PKEY_free(pkey);
    pkey = nullptr;
  }
  if (!pkey) set_diag(data->keyDiag, kUnknownFormat);
  return pkey;
}

}  // namespace

// Resolves the name to an index through the broker, finds the key manager and asks it for the key
// at that index. Despite its name it also returns RSA keys. The caller owns the result.
EVP_PKEY* sshd_tessera_GetDsaKey(const char* name, uint32_t timeoutMs) {
  SshdData* data = sshd_GetDataPtr();
  if (!data) return nullptr;
  const ose::PROCESS broker = data->emHandle ? cairn::em_getBrokerPid(data->emHandle) : 0;
  if (!broker) {
    set_diag(data->keyDiag, kNoBroker);
    return nullptr;
  }
  uint32_t index = cairn::cairn_NamedIndex_t::kNoIndex;
  // The index has to fit the 16-bit field of the request, so a larger one is treated like a name
  // that was not found.
  if (cairn::em_resolveName(broker, "tessera_keypairs", name, uint32_t(kKeyPairsVSwitch) << 8, &index) !=
          cairn::CAIRN_SUCCESS ||
      index > UINT16_MAX) {
    set_diag(data->keyDiag, kNotConfigured);
    // The search for the key manager still runs after a failed lookup. If that fails too, its
    // reason replaces this one in keyDiag.
    index = cairn::cairn_NamedIndex_t::kNoIndex;
  }
  ose::PROCESS keyManager = 0;
  if (!ose::hunt(tessera::kTesseraProcessName, 0, &keyManager, nullptr)) {
    set_diag(data->keyDiag, kNoKeyManager);
    return nullptr;
  }
  if (index == cairn::cairn_NamedIndex_t::kNoIndex) return nullptr;
  data->pidTessera = keyManager;
  ose::SIGNAL* request = get_key_request(uint16_t(index));
  if (!request) return nullptr;
  // Sending gives the buffer away, so the request is not freed here.
  ose::send(&request, keyManager);
  ose::SIGNAL* answer = await_key_answer(keyManager, timeoutMs);
  if (!answer) {
    set_diag(data->keyDiag, kNoKeyManager);
    return nullptr;
  }
  EVP_PKEY* pkey = key_of_answer(answer, data);
  ose::free_buf(&answer);
  return pkey;
}

// Builds the blob in the order SSH prescribes: the type name, then e and n for RSA, or p, q, g and
// the public value for DSA. One missing number makes the whole result empty.
std::string sshd_PublicKeyBlob(const SshdServerKey& key) {
  std::string blob;
  const char* type = key.rsa ? "ssh-rsa" : "ssh-dss";
  put_string(&blob, type, std::strlen(type));
  const std::vector<const char*> params =
      key.rsa ? std::vector<const char*>{OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_N}
              : std::vector<const char*>{OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q, OSSL_PKEY_PARAM_FFC_G,
                                         OSSL_PKEY_PARAM_PUB_KEY};
  for (const char* param : params)
    if (!put_mpint(&blob, key.pkey, param)) return "";
  return blob;
}

// A serverKeyId that begins with '/' is the path of a PEM file; any other is a name for the key
// manager. A key already loaded stays until sshd_clear_KeyInfo is called.
void sshd_load_ServerPrivateKey() {
  const SshdConfig* config = sshd_GetCfgPtr();
  SshdData* data = sshd_GetDataPtr();
  if (!config || !data) return;
  if (data->serverKey) {
    _sshd_dInfo("sshd_load_ServerPrivateKey: key already loaded\n");
    return;
  }
  // Cleared first, so a reason left from an earlier attempt does not outlive a successful load.
  data->keyDiag[0] = '\0';
  const char* id = config->serverKeyId;
  if (!id[0]) {
    _sshd_dError("sshd_load_ServerPrivateKey: unexpected serverKeyId '%s'\n", id);
    return;
  }
  if (id[0] != '/') {
    EVP_PKEY* pkey = sshd_tessera_GetDsaKey(id, kKeyManagerWaitMs);
    if (pkey && keep_key(data, pkey))
      _sshd_dInfo("sshd_load_ServerPrivateKey: tessera %s key loaded OK.\n", data->serverKey->rsa ? "rsa" : "dsa");
    return;
  }
  std::string pem;
  if (!sshd_ReadKeyFile(id, kMaxKeyFile, &pem)) {
    set_diag(data->keyDiag, kNoFile);
    return;
  }
  EVP_PKEY* pkey = parse_key(pem);
  // The PEM text holds the private key in readable form and is wiped once parsed, also when
  // parsing failed.
  OPENSSL_cleanse(pem.data(), pem.size());
  if (!pkey) {
    set_diag(data->keyDiag, kUnknownFormat);
    return;
  }
  if (keep_key(data, pkey))
    _sshd_dInfo("sshd_load_ServerPrivateKey: %s key loaded OK.\n", data->serverKey->rsa ? "rsa" : "dsa");
}

// Needs the private key loaded first, since the public numbers are taken from it.
void sshd_load_ServerPublicKey() {
  SshdData* data = sshd_GetDataPtr();
  if (!data || !data->serverKey) {
    _sshd_dError("sshd_load_ServerPublicKey: no key loaded\n");
    return;
  }
  // Emptied before the work starts, so a failure below leaves no text of an earlier key.
  data->svrPublicKey[0] = '\0';
  const std::string blob = sshd_PublicKeyBlob(*data->serverKey);
  if (blob.empty()) {
    _sshd_dError("sshd_load_ServerPublicKey: the key's numbers could not be had\n");
    return;
  }
  // Base64 takes 4 characters for every 3 bytes, and a NUL.
  const size_t textLength = (blob.size() + 2) / 3 * 4;
  // Equality is refused too, because EVP_EncodeBlock adds a NUL. A 2048-bit RSA key with exponent
  // 65537 has a blob of 279 bytes, so 372 characters, and needs a field of at least 373.
  if (textLength >= sizeof data->svrPublicKey) {
    _sshd_dError("sshd_load_ServerPublicKey: the public key takes %u characters\n", unsigned(textLength));
    return;
  }
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(data->svrPublicKey),
                  reinterpret_cast<const unsigned char*>(blob.data()), int(blob.size()));
}

// Frees the OpenSSL key before the record that points to it. Resetting serverKey lets
// sshd_load_ServerPrivateKey load again, and a second call finds nothing to free.
void sshd_clear_KeyInfo() {
  SshdData* data = sshd_GetDataPtr();
  if (!data) return;
  if (SshdServerKey* key = data->serverKey) {
    EVP_PKEY_free(key->pkey);
    loadmod::free(key);
    data->serverKey = nullptr;
  }
  data->svrPublicKey[0] = '\0';
}

}  // namespace ssh
