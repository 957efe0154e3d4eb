// The fuzzer's readers replayed in bounded time, with a box's export key:
// seeds the openssl command and the key manager made, and mutations of
// them (bytes changed, cut, grown), each answering a code, nothing read past
// its input, nothing leaked (the sanitizers).

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>

#include <random>

#include "readers.h"
#include "tessera/tessera_getKeys.h"
#include "tessera/tessera_kestranePem.h"
#include "tessera/tessera_sigHandlers.h"
#include "tessera_fixture.h"

namespace tessera::test {
namespace {

std::vector<uint8_t> seedOf(int reader, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> seed(bytes.size() + 1);
  seed[0] = uint8_t(reader);
  std::copy(bytes.begin(), bytes.end(), seed.begin() + 1);
  return seed;
}

std::vector<uint8_t> textOf(const std::string& path) { return readFile(path); }

// A block of the internal format of the material's RSA key, under "fuzz",
// with and without the inner layer.
std::vector<uint8_t> internalBlock(bool onbox) {
  tessera_row_t* row = tessera_allocRow();
  row->algo = TESSERA_ALG_RSA;
  row->onbox = onbox;
  row->privkey = static_cast<uint8_t*>(OPENSSL_memdup(material().rsa.der.data(), material().rsa.der.size()));
  row->privkey_len = uint32_t(material().rsa.der.size());
  tessera_rc rc = TESSERA_OK;
  BUF_MEM* out = tessera_getPkey(*row, TESSERA_KEYFORMAT_INTERNAL, false, "fuzz", &rc);
  std::vector<uint8_t> block = out ? std::vector<uint8_t>(out->data, out->data + out->length) : std::vector<uint8_t>();
  BUF_MEM_free(out);
  tessera_freeRow(row);
  return block;
}

// Containers of `openssl pkcs12` of the material's chain (one iteration, so
// that the replay stays quick), under "fuzz" and the empty password.
std::vector<uint8_t> pkcs12Of(const std::string& password, const std::string& options) {
  const std::string d = material().dir + "/";
  sh("cat " + d + "inter.pem " + d + "root.pem > " + d + "fuzz.chain");
  sh("openssl pkcs12 -export " + options + " -noiter -nomaciter -inkey " + material().rsa2.pem + " -in " + d +
     "leaf.pem -certfile " + d + "fuzz.chain -passout pass:" + password + " -out " + d + "fuzz.p12");
  return readFile(d + "fuzz.p12");
}

bool isCode(uint32_t rc) {
  return rc <= TESSERA_ROW_CORRUPT ? rc != 13
                                   : (rc >= TESSERA_X509_SS_MIDCHAIN && rc <= TESSERA_X509_V1_MIDCHAIN && rc != 111) ||
                                         rc == TESSERA_LIB_FAILED || rc == TESSERA_STORED_CORRUPT;
}

class TesseraFuzzReplay : public KeyManagerTest {};

TEST_F(TesseraFuzzReplay, EveryReaderAnswersACodeForSeedsAndTheirMutations) {
  runBox([&] {
    ASSERT_EQ(tessera_loadExportKey(false), TESSERA_OK);
    const Material& m = material();
    const std::vector<std::vector<uint8_t>> seeds = {
        seedOf(1, internalBlock(true)),
        seedOf(1, internalBlock(false)),
        seedOf(0, internalBlock(true)),
        seedOf(2, textOf(m.dir + "/rsa.pub.pem")),
        seedOf(1, textOf(m.rsa.pem)),
        seedOf(3, m.rsa.der),
        seedOf(4, m.dsa.der),
        seedOf(5, m.rsa.spki),
        seedOf(6, m.rsaCert),
        seedOf(6, m.leaf),
        seedOf(7, textOf(m.rsa2.pem)),
        seedOf(8, m.rsa2.der),
        seedOf(9, textOf(m.dir + "/leaf.pem") + textOf(m.dir + "/inter.pem") + textOf(m.dir + "/root.pem")),
        seedOf(10, m.leaf),
        seedOf(11, pkcs12Of("fuzz", "")),
        seedOf(11, pkcs12Of("fuzz", "-legacy")),
        seedOf(12, pkcs12Of("", "-legacy")),
        seedOf(13, iis4KeyOf(m.dir, m.rsa2.der, "fuzz", false) + iis4CertOf(m.leaf)),
        seedOf(14, iis4CertOf(m.leaf)),
        seedOf(15, internalBlock(true))};
    // The seeds read as they are.
    EXPECT_EQ(fuzz::read_one(seeds[0].data(), seeds[0].size()), TESSERA_OK);
    EXPECT_EQ(fuzz::read_one(seeds[1].data(), seeds[1].size()), TESSERA_OK);
    EXPECT_EQ(fuzz::read_one(seeds[5].data(), seeds[5].size()), TESSERA_OK);
    EXPECT_EQ(fuzz::read_one(seeds[8].data(), seeds[8].size()), TESSERA_OK);
    for (size_t i = 10; i < seeds.size(); ++i)
      EXPECT_EQ(fuzz::read_one(seeds[i].data(), seeds[i].size()), TESSERA_OK) << i;
    std::mt19937 bits(13);
    for (int round = 0; round < 4000; ++round) {
      std::vector<uint8_t> input = seeds[bits() % seeds.size()];
      switch (bits() % 4) {
        case 0:
          for (int flips = 1 + int(bits() % 8); flips > 0 && input.size() > 1; --flips)
            input[1 + bits() % (input.size() - 1)] = uint8_t(bits());
          break;
        case 1: input.resize(bits() % (input.size() + 1)); break;
        case 2: input.insert(input.begin() + long(bits() % input.size()), bits() % 64, uint8_t(bits())); break;
        default: input[0] = uint8_t(bits()); break;
      }
      // An exact copy of the input, so that the sanitizers see a read past it.
      auto* exact = static_cast<uint8_t*>(std::malloc(input.size() ? input.size() : 1));
      std::memcpy(exact, input.data(), input.size());
      const uint32_t rc = fuzz::read_one(exact, input.size());
      std::free(exact);
      EXPECT_TRUE(isCode(rc)) << round << ": " << rc;
    }
    tessera_eraseExportKey();
  });
}

}  // namespace
}  // namespace tessera::test
