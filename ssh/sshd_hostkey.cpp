// The host key: read from its PEM file, its public blob, and its release.

#include "ssh/sshd_hostkey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <string>
#include <vector>

#include "loadmod/heap/heap.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_util.h"

namespace ssh {
namespace {

// A PEM private key is far shorter: what is read of a longer file is no
// key.
constexpr size_t kMaxKeyFile = 16384;

constexpr char kNoFile[] = "The specified file does not exist, or it is not accessible.";
constexpr char kUnknownFormat[] = "The specified key is of unknown format.  Key must be DSA format.";

template <size_t N>
void set_diag(char (&diag)[N], const char* text) {
  std::strncpy(diag, text, N - 1);
  diag[N - 1] = '\0';
}

// An encrypted key would need a pass phrase: none is given, none is asked.
int no_pass_phrase(char*, int, int, void*) { return -1; }

// The unencrypted RSA or DSA private key of a PEM text, or null.
EVP_PKEY* parse_key(const std::string& pem) {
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
  if (!EVP_PKEY_get_bn_param(key, param, &bn)) return false;
  std::vector<unsigned char> mpi(size_t(BN_bn2mpi(bn, nullptr)));
  BN_bn2mpi(bn, mpi.data());
  BN_free(bn);
  blob->append(reinterpret_cast<const char*>(mpi.data()), mpi.size());
  return true;
}

}  // namespace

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

void sshd_load_ServerPrivateKey() {
  const SshdConfig* config = sshd_GetCfgPtr();
  SshdData* data = sshd_GetDataPtr();
  if (!config || !data) return;
  if (data->serverKey) {
    _sshd_dInfo("sshd_load_ServerPrivateKey: key already loaded\n");
    return;
  }
  data->keyDiag[0] = '\0';
  const char* id = config->serverKeyId;
  if (!id[0]) {
    _sshd_dError("sshd_load_ServerPrivateKey: unexpected serverKeyId '%s'\n", id);
    return;
  }
  if (id[0] != '/') {
    _sshd_dError("sshd_load_ServerPrivateKey: keys of the key manager are not served yet: '%s'\n", id);
    return;
  }
  std::string pem;
  if (!sshd_ReadKeyFile(id, kMaxKeyFile, &pem)) {
    set_diag(data->keyDiag, kNoFile);
    return;
  }
  EVP_PKEY* pkey = parse_key(pem);
  OPENSSL_cleanse(pem.data(), pem.size());
  if (!pkey) {
    set_diag(data->keyDiag, kUnknownFormat);
    return;
  }
  auto* key = static_cast<SshdServerKey*>(loadmod::malloc(sizeof(SshdServerKey)));
  if (!key) {
    EVP_PKEY_free(pkey);
    sshd_MemoryFailure("sshd_load_ServerPrivateKey", sizeof(SshdServerKey));
    return;
  }
  key->pkey = pkey;
  key->rsa = EVP_PKEY_is_a(pkey, "RSA");
  data->serverKey = key;
  _sshd_dInfo("sshd_load_ServerPrivateKey: %s key loaded OK.\n", key->rsa ? "rsa" : "dsa");
}

void sshd_load_ServerPublicKey() {
  SshdData* data = sshd_GetDataPtr();
  if (!data || !data->serverKey) {
    _sshd_dError("sshd_load_ServerPublicKey: no key loaded\n");
    return;
  }
  data->svrPublicKey[0] = '\0';
  const std::string blob = sshd_PublicKeyBlob(*data->serverKey);
  if (blob.empty()) {
    _sshd_dError("sshd_load_ServerPublicKey: the key's numbers could not be had\n");
    return;
  }
  // Base64 takes 4 characters for every 3 bytes, and a NUL.
  const size_t textLength = (blob.size() + 2) / 3 * 4;
  if (textLength >= sizeof data->svrPublicKey) {
    _sshd_dError("sshd_load_ServerPublicKey: the public key takes %u characters\n", unsigned(textLength));
    return;
  }
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(data->svrPublicKey),
                  reinterpret_cast<const unsigned char*>(blob.data()), int(blob.size()));
}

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
