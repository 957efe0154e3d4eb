// Client public keys read from their blobs, and their signatures: what a
// blob must hold, which algorithm each key type signs with, and a
// signature that verifies only over its own data with its own key.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kit/ssh2/compat.h"
#include "kit/ssh2/kex.h"
#include "kit/ssh2/userkey.h"
#include "kit/ssh2/wire.h"
#include "user_keys.h"

namespace ssh2 {
namespace {

using Bytes = std::vector<uint8_t>;
using test::UserKeyPair;

// Each blob breaks one rule of the format or of the accepted keys, and parse_user_key() must give
// a key that tests false. The uncut RSA blob is parsed last, to show that the refusals come from
// the damage.
TEST(Ssh2UserKey, BlobsThatAreNoKeyAreRefused) {
  const UserKeyPair rsa("ssh-rsa"), small("ssh-rsa", 512);
  Bytes negative;
  put_string(negative, "ssh-rsa");
  // An mpint with its top bit set is negative, so the single byte 0x81 makes the exponent
  // negative. The modulus begins with 0x7f and stays positive, leaving the exponent as the fault.
  put_string(negative, Bytes{0x81});
  put_string(negative, Bytes(257, 0x7f));
  Bytes short_point;
  put_string(short_point, "ssh-ed25519");
  // An Ed25519 public key is 32 bytes; the string is well formed and just one byte short.
  put_string(short_point, Bytes(31, 1));
  Bytes dss, other_type;
  put_string(dss, "ssh-dss");
  put_string(other_type, "ssh-foo");
  const Bytes whole = rsa.blob();
  // Cutting the last byte makes the modulus's length prefix promise one byte more than is left.
  // The blob with a byte left over holds a complete key, so it is refused only if the parser
  // insists on reaching the end.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"cut short", Bytes(whole.begin(), whole.end() - 1)},
      {"a byte left over", rsa.blob({0})},
      {"a negative exponent", negative},
      {"a 512-bit modulus", small.blob()},
      {"an ed25519 point of 31 bytes", short_point},
      {"ssh-dss without its numbers", dss},
      {"another type", other_type},
  };
  for (const auto& [name, blob] : cases) EXPECT_FALSE(parse_user_key(blob)) << name;
  const UserKey key = parse_user_key(whole);
  ASSERT_TRUE(key);
  EXPECT_EQ(key.type, "ssh-rsa");
}

// A signature must match in key, requested algorithm, name, digest and data; the invalid cases
// each get something of these wrong. The same cases then run in the old format, which carries no
// name.
TEST(Ssh2UserKey, ASignatureVerifiesWithItsKeyItsAlgorithmAndItsData) {
  const UserKeyPair rsa("ssh-rsa"), other("ssh-rsa"), ed("ssh-ed25519"), dss("ssh-dss");
  const UserKey rsa_key = parse_user_key(rsa.blob()), ed_key = parse_user_key(ed.blob()),
                dss_key = parse_user_key(dss.blob());
  ASSERT_TRUE(rsa_key);
  ASSERT_TRUE(ed_key);
  ASSERT_TRUE(dss_key);
  const Bytes data{1, 2, 3, 4}, changed{1, 2, 3, 5};
  struct Case {
    const char* name;
    const UserKey* key;
    std::string_view algorithm;
    Bytes signature;
    bool valid;
  };
  // The name and the digest are varied separately: one case is a sound SHA-256 signature whose
  // name differs from the request, another bears the requested name over the wrong digest.
  const std::vector<Case> cases = {
      {"rsa-sha2-512", &rsa_key, "rsa-sha2-512", rsa.sign("SHA512", "rsa-sha2-512", data), true},
      {"rsa-sha2-256", &rsa_key, "rsa-sha2-256", rsa.sign("SHA256", "rsa-sha2-256", data), true},
      {"ssh-rsa", &rsa_key, "ssh-rsa", rsa.sign("SHA1", "ssh-rsa", data), true},
      {"ssh-ed25519", &ed_key, "ssh-ed25519", ed.sign(nullptr, "ssh-ed25519", data), true},
      {"ssh-dss", &dss_key, "ssh-dss", dss.sign("ssh-dss", data), true},
      {"ssh-dss over other data", &dss_key, "ssh-dss", dss.sign("ssh-dss", changed), false},
      {"over other data", &rsa_key, "rsa-sha2-256", rsa.sign("SHA256", "rsa-sha2-256", changed), false},
      {"by another key", &rsa_key, "rsa-sha2-256", other.sign("SHA256", "rsa-sha2-256", data), false},
      {"named apart from the request", &rsa_key, "rsa-sha2-512", rsa.sign("SHA256", "rsa-sha2-256", data), false},
      {"a digest other than its name's", &rsa_key, "rsa-sha2-512", rsa.sign("SHA256", "rsa-sha2-512", data), false},
      {"an ed25519 name for an RSA key", &rsa_key, "ssh-ed25519", ed.sign(nullptr, "ssh-ed25519", data), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(verify_user_signature(*c.key, c.algorithm, c.signature, data), c.valid) << c.name;
  // Clients of the old signature format send the bytes without the name.
  for (const Case& c : cases) {
    // Skips the name and takes the inner string, the raw signature. The case named apart from the
    // request stays invalid without its name, because its SHA-256 digest does not fit
    // rsa-sha2-512.
    ssh2::WireReader in(c.signature);
    in.text();
    const std::span<const uint8_t> bare = in.bytes();
    EXPECT_EQ(verify_user_signature(*c.key, c.algorithm, bare, data, kCompatSigBlob), c.valid) << "bare " << c.name;
    // The flag selects one format and does not add a second: bare bytes fail without it, and named
    // ones fail with it, even where the signature itself is good.
    EXPECT_FALSE(verify_user_signature(*c.key, c.algorithm, bare, data)) << "bare without the flag " << c.name;
    EXPECT_FALSE(verify_user_signature(*c.key, c.algorithm, c.signature, data, kCompatSigBlob))
        << "named with the flag " << c.name;
  }
  Bytes cut = cases[0].signature;
  cut.pop_back();
  EXPECT_FALSE(verify_user_signature(rsa_key, "rsa-sha2-512", cut, data)) << "a signature cut short";
  // The same blob parsed twice gives two objects, so the comparison has to go by the key's
  // contents.
  EXPECT_TRUE(same_user_key(rsa_key, parse_user_key(rsa.blob())));
  EXPECT_FALSE(same_user_key(rsa_key, parse_user_key(other.blob())));
}

// A failed read is remembered, so a parser may read several fields and check once at the end.
TEST(Ssh2Wire, AReadPastTheEndFailsEveryLaterRead) {
  Bytes payload;
  put_u32(payload, 7);
  put_string(payload, "ab");
  WireReader in(payload);
  EXPECT_EQ(in.u32(), 7u);
  EXPECT_EQ(in.text(), "ab");
  EXPECT_TRUE(in.done());
  EXPECT_EQ(in.byte(), 0);
  EXPECT_FALSE(in.ok());
  // done() means that all was read and nothing failed; having no bytes left is not enough.
  EXPECT_FALSE(in.done());
  Bytes past;
  // The prefix promises 100 bytes and one follows. The failed read also gives up that byte, so
  // remaining() is 0 and not 1.
  put_u32(past, 100);
  past.push_back('x');
  WireReader cut(past);
  EXPECT_TRUE(cut.bytes().empty());
  EXPECT_FALSE(cut.ok());
  EXPECT_EQ(cut.remaining(), 0u);
}

}  // namespace
}  // namespace ssh2
