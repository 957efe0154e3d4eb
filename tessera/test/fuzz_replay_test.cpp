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

class TesseraFuzzReplay : public KeyManagerTest {};

TEST_F(TesseraFuzzReplay, EveryReaderAnswersACodeForSeedsAndTheirMutations) {
  runBox([&] {
    ASSERT_EQ(tessera_loadExportKey(false), TESSERA_OK);
    const Material& m = material();
    const std::vector<std::vector<uint8_t>> seeds = {
        seedOf(1, internalBlock(true)), seedOf(1, internalBlock(false)),
        seedOf(0, internalBlock(true)), seedOf(2, textOf(m.dir + "/rsa.pub.pem")),
        seedOf(1, textOf(m.rsa.pem)),   seedOf(3, m.rsa.der),
        seedOf(4, m.dsa.der),           seedOf(5, m.rsa.spki),
        seedOf(6, m.rsaCert),           seedOf(6, m.leaf)};
    // The seeds read as they are.
    EXPECT_EQ(fuzz::read_one(seeds[0].data(), seeds[0].size()), TESSERA_OK);
    EXPECT_EQ(fuzz::read_one(seeds[1].data(), seeds[1].size()), TESSERA_OK);
    EXPECT_EQ(fuzz::read_one(seeds[5].data(), seeds[5].size()), TESSERA_OK);
    EXPECT_EQ(fuzz::read_one(seeds[8].data(), seeds[8].size()), TESSERA_OK);
    std::mt19937 bits(13);
    const tessera_rc known[] = {TESSERA_OK,     TESSERA_CORRUPT,    TESSERA_NO_PASSWORD,
                                TESSERA_NO_MEM, TESSERA_LIB_FAILED, TESSERA_STORED_CORRUPT};
    for (int round = 0; round < 3000; ++round) {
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
      EXPECT_NE(std::find(std::begin(known), std::end(known), rc), std::end(known)) << round << ": " << rc;
    }
    tessera_eraseExportKey();
  });
}

}  // namespace
}  // namespace tessera::test
