// The TLS layer's server settings, read from the context: TLS 1.2 at the
// least, and none of the broken or unauthenticated suites.

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <string>

#include "../tls.h"

namespace httpd {
namespace {

TEST(HttpKitTls, TheContextAllowsTls12AndLaterAndNoWeakOrAnonymousSuite) {
  TlsContext context;
  ASSERT_TRUE(context.ok());
  EXPECT_EQ(SSL_CTX_get_min_proto_version(context.get()), TLS1_2_VERSION);
  SSL* ssl = SSL_new(context.get());
  ASSERT_NE(ssl, nullptr);
  STACK_OF(SSL_CIPHER)* suites = SSL_get1_supported_ciphers(ssl);
  ASSERT_NE(suites, nullptr);
  EXPECT_GT(sk_SSL_CIPHER_num(suites), 0);
  for (int i = 0; i < sk_SSL_CIPHER_num(suites); ++i) {
    const SSL_CIPHER* suite = sk_SSL_CIPHER_value(suites, i);
    const std::string name = SSL_CIPHER_get_name(suite);
    for (const char* weak : {"RC4", "EXP", "NULL", "ADH", "AECDH", "DES-CBC-", "MD5"})
      EXPECT_EQ(name.find(weak), std::string::npos) << name;
    EXPECT_NE(SSL_CIPHER_get_auth_nid(suite), NID_auth_null) << name;
    EXPECT_NE(SSL_CIPHER_get_cipher_nid(suite), NID_undef) << name;
  }
  sk_SSL_CIPHER_free(suites);
  SSL_free(ssl);
}

}  // namespace
}  // namespace httpd
