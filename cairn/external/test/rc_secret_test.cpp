// Sealed passwords: a round trip, and what does not open.
#include <gtest/gtest.h>

#include <string>

#include "cairn/external/rc_secret.h"
#include "ose/test_kernel.h"

namespace cairn {
namespace {

TEST(RcSecret, SealedUnderTheExportPasswordOpensOnlyWithIt) {
  EXPECT_EQ(ose::test::in_kernel([] {
              auto key = rc_secret_key::make("export me");
              ASSERT_TRUE(key);
              const std::string a = key->seal("s3cret pass"), b = key->seal("s3cret pass");
              EXPECT_EQ(a.rfind(kSealedPrefix, 0), 0u);
              EXPECT_EQ(a.find_first_of(" \"{}$[]\\"), std::string::npos) << "one word of the script: " << a;
              EXPECT_NE(a, b) << "a nonce of its own per value";
              EXPECT_TRUE(rc_secret_opener::isSealed(a));
              EXPECT_FALSE(rc_secret_opener::isSealed("plain"));
              EXPECT_FALSE(rc_secret_opener::isSealed(std::string(kSealedPrefix) + "not base64!"));

              std::string secret;
              rc_secret_opener opener("export me");
              ASSERT_TRUE(opener.open(a, secret));
              EXPECT_EQ(secret, "s3cret pass");
              ASSERT_TRUE(opener.open(b, secret)) << "the key of the salt is kept";
              EXPECT_TRUE(key->open(b, secret));
              EXPECT_TRUE(opener.open(key->seal(""), secret));
              EXPECT_EQ(secret, "");

              secret = "unchanged";
              rc_secret_opener wrong("export you");
              EXPECT_FALSE(wrong.open(a, secret));
              std::string changed = a;
              changed[changed.size() - 5] = changed[changed.size() - 5] == 'A' ? 'B' : 'A';
              EXPECT_FALSE(opener.open(changed, secret));
              EXPECT_EQ(secret, "unchanged");
              EXPECT_FALSE(rc_secret_key::make("other")->open(a, secret)) << "another salt";
            }),
            0);
}

}  // namespace
}  // namespace cairn
