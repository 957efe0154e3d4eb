// Password to key and key change: the sample results of RFC 3414 (A.3), the
// pauses that let the other processes run, conversions in two processes at
// once, and engine identifiers too long to localise.
#include <string>
#include <vector>

#include "cairn/util/cryptoutil.h"
#include "ose/test_kernel.h"

namespace cairn {
namespace {

using namespace ose::test;
using Bytes = std::vector<unsigned char>;

Bytes from_hex(const char* text) {
  Bytes out;
  for (const char* p = text; p[0] && p[1]; p += 2) out.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
  return out;
}

const std::string kPassword = "maplesyrup";
const Bytes kEngineId = from_hex("000000000000000000000002");

struct Algorithm {
  const char* name;
  bool (*convert)(const unsigned char*, unsigned, unsigned char*, OctetString);
  bool (*change)(const unsigned char*, const unsigned char*, const unsigned char*, unsigned, unsigned char*);
  unsigned length;
  const char* ku;   // the password's digest
  const char* kul;  // localised to kEngineId
};
const Algorithm kAlgorithms[] = {
    {"MD5", CryptoUtil::password2MD5, CryptoUtil::changekeyMD5, 16, "9faf3283884e92834ebc9847d8edd963",
     "526f5eed9fcce26f8964c2930787d82b"},
    {"SHA-1", CryptoUtil::password2SHA, CryptoUtil::changekeySHA, 20, "9fb5cc0381497b3793528939ff788d5d79145211",
     "6695febc9288e36282235fc7151f128497b38f3f"},
};

Bytes convert(const Algorithm& a, const std::string& password, const Bytes& engine) {
  Bytes key(a.length, 0xEE);
  EXPECT_TRUE(a.convert(reinterpret_cast<const unsigned char*>(password.data()), unsigned(password.size()), key.data(),
                        engine));
  return key;
}

TEST(CryptoUtil, Rfc3414SampleKeys) {
  in_kernel([] {
    for (const Algorithm& a : kAlgorithms) {
      EXPECT_EQ(convert(a, kPassword, kEngineId), from_hex(a.kul)) << a.name;
      // 32 bytes are localised, 33 are not.
      Bytes id32(32, 7), id33(33, 7);
      EXPECT_NE(convert(a, kPassword, id32), from_hex(a.ku)) << a.name;
      EXPECT_EQ(convert(a, kPassword, id33), from_hex(a.ku)) << a.name;
    }
  });
}

TEST(CryptoUtil, PausesSixtyFourTimesForTenMilliseconds) {
  in_kernel([] {
    ose::OSTICK before = ose::get_ticks();
    convert(kAlgorithms[0], kPassword, kEngineId);
    EXPECT_EQ(ose::get_ticks() - before, 640u);
  });
}

TEST(CryptoUtil, ConversionsInTwoProcessesAtOnceDoNotMix) {
  in_kernel([] {
    const Algorithm& sha = kAlgorithms[1];
    Bytes other;
    bool done = false;
    spawn("other", 16, [&] {
      other = convert(sha, "another password", kEngineId);
      done = true;
    });
    Bytes mine = convert(sha, kPassword, kEngineId);
    while (!done) ose::delay(10);
    EXPECT_EQ(mine, from_hex(sha.kul));
    EXPECT_EQ(other, convert(sha, "another password", kEngineId));
    EXPECT_NE(other, mine);
  });
}

TEST(CryptoUtil, KeyChangeRecoversTheNewKey) {
  in_kernel([] {
    for (const Algorithm& a : kAlgorithms) {
      Bytes old_key = from_hex(a.kul), random(a.length), wanted(a.length), delta(a.length), got(a.length);
      for (unsigned i = 0; i < a.length; ++i) {
        random[i] = uint8_t(i * 13 + 1);
        wanted[i] = uint8_t(0xA0 + i);
      }
      // The manager's side: delta = digest(old, random) XOR new, so a delta
      // of zero yields the digest itself.
      Bytes zero(a.length, 0), digest(a.length);
      ASSERT_TRUE(a.change(old_key.data(), random.data(), zero.data(), a.length, digest.data()));
      for (unsigned i = 0; i < a.length; ++i) delta[i] = digest[i] ^ wanted[i];
      ASSERT_TRUE(a.change(old_key.data(), random.data(), delta.data(), a.length, got.data()));
      EXPECT_EQ(got, wanted) << a.name;
      EXPECT_FALSE(a.change(old_key.data(), random.data(), delta.data(), a.length + 1, got.data()));
    }
  });
}

}  // namespace
}  // namespace cairn
