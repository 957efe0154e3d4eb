// The tests' TLS material as the engines take it, from files `openssl`
// made: a private key read from PEM, a PEM file's certificates as a TLS
// certificate list.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace duza::test {

// `openssl <arguments>` run in `dir`, its output appended to openssl.log
// there: its exit status.
inline int run_openssl(const std::string& dir, const std::string& arguments) {
  const std::string command = "cd '" + dir + "' && openssl " + arguments + " >>openssl.log 2>&1";
  return std::system(command.c_str());
}

// The DER bytes of each certificate in a PEM file, as a certificate_list
// vector: its 24-bit length, then each behind its own.
inline std::vector<uint8_t> certificate_list(const std::string& pem) {
  std::vector<uint8_t> list(3, 0);
  FILE* f = std::fopen(pem.c_str(), "r");
  if (f == nullptr) return {};
  while (X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(x, &der);
    X509_free(x);
    if (n <= 0) break;
    list.insert(list.end(), {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    list.insert(list.end(), der, der + n);
    OPENSSL_free(der);
  }
  std::fclose(f);
  const size_t body = list.size() - 3;
  list[0] = uint8_t(body >> 16);
  list[1] = uint8_t(body >> 8);
  list[2] = uint8_t(body);
  return list;
}

// The private key of a PEM file (null when it has none), the caller's.
inline EVP_PKEY* read_key(const std::string& pem) {
  FILE* f = std::fopen(pem.c_str(), "r");
  if (f == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return key;
}

}  // namespace duza::test
