// Key generation and seeding: new RSA and DSA pairs that openssl checks,
// the priority of a long generation, its progress and its abort, the
// seeding from the random service; and the hand-outs of the key service as
// its clients ask for them.

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <memory>

#include "mem_watch.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"
#include "tessera/tessera.h"
#include "tessera/tessera_evt.h"
#include "tessera/tessera_genKeys.h"
#include "tessera/tessera_keyRep.h"
#include "tessera/tessera_sigHandlers.h"
#include "tessera_fixture.h"
#include "tessera_ossl.h"

namespace tessera::test {
namespace {

using ossl::Bn;
using ossl::bnParam;

// A generated record, released with the test's scope.
struct Generated {
  // Must stay declared before rc: members are initialised in declaration order, and the
  // initialiser of rc already hands row to tessera_genKeyPair.
  tessera_row_t* row = tessera_allocRow();
  tessera_rc rc;
  Generated(uint32_t alg, uint16_t bits, ose::PROCESS appPid = 0, uint32_t emHandle = 0)
      : rc(tessera_genKeyPair(row, alg, bits, appPid, emHandle)) {}
  ~Generated() { tessera_freeRow(row); }
  // The destructor frees the record, so a copy would free the same one twice.
  Generated(const Generated&) = delete;
  Generated& operator=(const Generated&) = delete;
  // Copies the key out, so the bytes outlive the record. It reads through privkey, so it belongs
  // after a generation that succeeded.
  std::vector<uint8_t> privateDer() const { return {row->privkey, row->privkey + row->privkey_len}; }
};

class TesseraGenKeys : public SaltedKeyManagerTest {};

TEST_F(TesseraGenKeys, NewPairsAreSoundKeysOfTheirSizeWithTheFingerprintOfTheirPublicKey) {
  runBox([&] {
    for (uint32_t alg : {TESSERA_ALG_RSA, TESSERA_ALG_DSA})
      for (uint16_t bits : {512, 1024, 2048}) {
        SCOPED_TRACE(std::to_string(alg) + " " + std::to_string(bits));
        const Generated g(alg, bits);
        ASSERT_EQ(g.rc, TESSERA_OK);
        EXPECT_EQ(g.row->onbox, 1);
        EXPECT_EQ(g.row->pubkey_type, uint32_t(TESSERA_PKTYPE_RAW));
        EXPECT_EQ(g.row->algo, alg);
        EXPECT_EQ(g.row->key_len, bits);
        EVP_PKEY* pub = nullptr;
        // Decoded from the stored public blob alone, so the hash below owes nothing to the private
        // half.
        ASSERT_EQ(tessera_pubkey2Evp(&pub, alg, TESSERA_PKTYPE_RAW, g.row->pubkey, g.row->pubkey_len), TESSERA_OK);
        EXPECT_EQ(EVP_PKEY_get_bits(pub), bits);
        uint8_t fingerprint[16];
        ASSERT_EQ(tessera_hashEvp(fingerprint, pub), TESSERA_OK);
        EXPECT_EQ(std::memcmp(fingerprint, g.row->fingerprint, 16), 0) << "of its public key alone";
        EVP_PKEY_free(pub);
        // openssl checks the pair (a DSA key of 512 bits is below what
        // OpenSSL 3 takes as domain parameters at all).
        if (alg == TESSERA_ALG_DSA && bits == 512) continue;
        // The same file is overwritten for each size, and five of the six combinations get here;
        // the command must therefore run before the next turn of the loop.
        writeFile(material().dir + "/gen.der", g.privateDer());
        bool checked = false;
        sh("openssl pkey -inform DER -in " + material().dir + "/gen.der -check -noout", &checked);
        EXPECT_TRUE(checked);
      }
  });
}

TEST_F(TesseraGenKeys, DsaPairsUseTheBuiltInParametersOfTheirSize) {
  runBox([&] {
    for (uint16_t bits : {512, 1024, 2048}) {
      tessera_rc rc = TESSERA_OK;
      // Two pairs of one size are compared: p, q and g must be equal while the private numbers
      // differ, which shows that just x and y are new each time.
      EVP_PKEY* a = tessera_genDsaKeyPair(bits, &rc);
      EVP_PKEY* b = tessera_genDsaKeyPair(bits, &rc);
      ASSERT_TRUE(a && b) << bits;
      for (const char* name : {OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q, OSSL_PKEY_PARAM_FFC_G})
        EXPECT_EQ(BN_cmp(bnParam(a, name).get(), bnParam(b, name).get()), 0) << bits << name;
      EXPECT_NE(BN_cmp(bnParam(a, OSSL_PKEY_PARAM_PRIV_KEY).get(), bnParam(b, OSSL_PKEY_PARAM_PRIV_KEY).get()), 0);
      // p prime of its size, q of 160 bits dividing p - 1, y = g^x mod p.
      const Bn p = bnParam(a, OSSL_PKEY_PARAM_FFC_P), q = bnParam(a, OSSL_PKEY_PARAM_FFC_Q);
      EXPECT_EQ(BN_num_bits(p.get()), bits);
      EXPECT_EQ(BN_num_bits(q.get()), 160);
      BN_CTX* ctx = BN_CTX_new();
      EXPECT_EQ(BN_check_prime(p.get(), ctx, nullptr), 1);
      EXPECT_EQ(BN_check_prime(q.get(), ctx, nullptr), 1);
      Bn p1(BN_dup(p.get())), rem(BN_new()), y(BN_new());
      // BN_sub_word works in place, hence the duplicate; p itself is still needed as the modulus
      // below.
      BN_sub_word(p1.get(), 1);
      BN_mod(rem.get(), p1.get(), q.get(), ctx);
      EXPECT_TRUE(BN_is_zero(rem.get()));
      // Recomputes the public number from g and x, so a pair whose halves do not belong together
      // fails even when both look sound.
      BN_mod_exp(y.get(), bnParam(a, OSSL_PKEY_PARAM_FFC_G).get(), bnParam(a, OSSL_PKEY_PARAM_PRIV_KEY).get(), p.get(),
                 ctx);
      EXPECT_EQ(BN_cmp(y.get(), bnParam(a, OSSL_PKEY_PARAM_PUB_KEY).get()), 0);
      BN_CTX_free(ctx);
      EVP_PKEY_free(a);
      EVP_PKEY_free(b);
    }
  });
}

TEST_F(TesseraGenKeys, OtherSizesAndAlgorithmsAreRefusedAndLeaveTheRecordEmpty) {
  runBox([&] {
    // The first entry spells out the tuple type because the list's type is deduced from it; the
    // bare braces of the others then convert to that type.
    for (const auto& [alg, bits, rc] : {std::tuple<uint32_t, uint16_t, tessera_rc>{2, 4096, TESSERA_BAD_BITLENGTH},
                                        {2, 768, TESSERA_BAD_BITLENGTH},
                                        {1, 4096, TESSERA_BAD_BITLENGTH},
                                        {3, 1024, TESSERA_BAD_ALG}}) {
      const Generated g(alg, bits);
      EXPECT_EQ(g.rc, rc) << alg << " " << bits;
      EXPECT_EQ(g.row->privkey, nullptr);
      EXPECT_EQ(g.row->pubkey, nullptr);
    }
  });
}

// A long generation runs below the module's other work and gives it turns;
// a short one and a DSA one do neither.
TEST_F(TesseraGenKeys, ALongRsaGenerationRunsAStepBelowAndShowsItsProgress) {
  runBox([&] {
    // Shared by the generator and the peer, which run as two processes: the flag tells the peer
    // whether to sample, the vector holds what it saw.
    struct Seen {
      bool generating = false;
      std::vector<ose::OSPRIORITY> priorities;
    } seen;
    ose::PROCESS generator = 0;
    // A peer one step below the generator: it runs only while the generator
    // is down there with it and yields.
    const ose::PROCESS peer = spawn("peer", 21, [&] {
      // Between generations the peer blocks in receive; during one it notes the generator's
      // priority and yields, so that the generator gets on with its work.
      for (;;) {
        if (!seen.generating) {
          ose::receive(Sel{0x7E41});
          continue;
        }
        seen.priorities.push_back(ose::get_pri(generator));
        ose::yield();
      }
    });
    // Runs one generation at priority 20 and answers its code with the text it added to the ring.
    // The samples are cleared first, so they belong to this run alone. Cutting at the old length
    // assumes that the ring text has only grown since.
    const auto generate = [&](uint32_t alg, uint16_t bits) {
      seen.priorities.clear();
      const std::string ringBefore = ring();
      tessera_rc rc = TESSERA_OK;
      ose::OSPRIORITY after = 0;
      const bool returned = returns(
          [&] {
            // The process id and the flag are set before the signal goes out, because the peer
            // reads both as soon as it gets a turn.
            generator = ose::current_process();
            seen.generating = true;
            send_new(0x7E41, peer);
            const Generated g(alg, bits);
            rc = g.rc;
            seen.generating = false;
            after = ose::get_pri(generator);
          },
          20);
      EXPECT_TRUE(returned);
      EXPECT_EQ(after, 20);
      return std::make_pair(rc, ring().substr(ringBefore.size()));
    };
    const auto [rsa2048, progress] = generate(TESSERA_ALG_RSA, 2048);
    EXPECT_EQ(rsa2048, TESSERA_OK);
    ASSERT_FALSE(seen.priorities.empty()) << "the peer had turns";
    // A larger number is a lower priority: started at 20, the generator is seen at 21, level with
    // the peer, and is back at 20 once it is done.
    EXPECT_TRUE(std::all_of(seen.priorities.begin(), seen.priorities.end(), [](auto p) { return p == 21; }));
    EXPECT_NE(progress.find_first_of(".+*"), std::string::npos) << progress;
    EXPECT_EQ(progress.find_first_not_of(".+*\n"), std::string::npos) << progress;
    // At 1024 bits progress is still printed, but the generator stays at 20, so the peer at 21 is
    // woken and yet takes no sample.
    const auto [rsa1024, shortProgress] = generate(TESSERA_ALG_RSA, 1024);
    EXPECT_EQ(rsa1024, TESSERA_OK);
    EXPECT_TRUE(seen.priorities.empty()) << "the priority stays";
    EXPECT_NE(shortProgress.find_first_of(".+*"), std::string::npos);
    const auto [dsa, dsaProgress] = generate(TESSERA_ALG_DSA, 2048);
    EXPECT_EQ(dsa, TESSERA_OK);
    EXPECT_TRUE(seen.priorities.empty());
    EXPECT_EQ(dsaProgress, "") << "no progress callback";
    const auto [big, nothing] = generate(TESSERA_ALG_RSA, 4096);
    EXPECT_EQ(big, TESSERA_BAD_BITLENGTH);
    // The peer's loop has no way out, so it has to be killed here.
    ose::kill_proc(peer);
  });
}

TEST_F(TesseraGenKeys, AGenerationWhosePushFailsIsInterrupted) {
  runBox([&] {
    // The generation below runs inside the key service's own process, with the event handle that
    // service holds, so the service has to be up first.
    startTessera();
    // A management application that is not asking: the first push fails.
    const ose::PROCESS frontEnd = spawn("frontEnd", 16, [] { ose::receive(Sel{0x7E42}); });
    tessera_rc rc = TESSERA_OK;
    bool empty = false;
    inTessera([&] {
      // The record is freed at the end of this lambda, so the code and the emptiness of both
      // halves are noted in outer variables before that.
      const Generated g(TESSERA_ALG_RSA, 2048, frontEnd, tessera_getEmHandle());
      rc = g.rc;
      empty = !g.row->privkey && !g.row->pubkey;
    });
    EXPECT_EQ(rc, TESSERA_INTERRUPTED);
    EXPECT_TRUE(empty);
    ose::kill_proc(frontEnd);
  });
}

TEST_F(TesseraGenKeys, AGenerateRequestStoresANewPairThatTheHandOutsServe) {
  runBox([&] {
    startTessera();
    for (const auto& [name, alg, bits] :
         {std::tuple<const char*, uint32_t, uint16_t>{"rsa", 2, 1024}, {"dsa", 1, 1024}}) {
      ose::SIGNAL* request = newRequest(tessera_GenKeySig, TesseraGenKey::kSize, 1, 0, name);
      ose::put16(request, TesseraGenKey::kBits, bits);
      ose::put32(request, TesseraGenKey::kAlg, alg);
      ose::SIGNAL* answer = ask(request, tessera_GenKeyAck);
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(ose::get32(answer, TesseraIndexAnswer::kResult), 0u);
      const uint16_t index = ose::get16(answer, TesseraIndexAnswer::kIndex);
      EXPECT_NE(index, 0);
      ose::free_buf(&answer);
      EXPECT_TRUE(storedField(1, name, 261)) << "its row, the key encrypted";
      EXPECT_EQ(storedField(1, name, 259), std::vector<uint8_t>{1}) << "onbox";
      // The count runs on over both turns: 1 after the RSA pair (algorithm 2), 2 after the DSA
      // pair.
      EXPECT_EQ(count(tessera_KeyPairCreatedEvt, 1), alg == 2 ? 1 : 2);
    }
    // Out of memory for the record: 21.
    ose::SIGNAL* request = newRequest(tessera_GenKeySig, TesseraGenKey::kSize, 1, 0, "starved");
    ose::put16(request, TesseraGenKey::kBits, 1024);
    ose::put32(request, TesseraGenKey::kAlg, 2);
    ose::SIGNAL* answer = nullptr;
    // The handler is called directly, not through ask, so that the refusal of memory covers
    // nothing but its own work. It is lifted before anything else allocates, and the test then
    // frees both the request and the answer itself.
    inTessera([&] {
      mem::refuseAfter(0);
      answer = tessera_handleGenKey(request, 0);
      mem::refuseNone();
    });
    EXPECT_EQ(ose::get32(answer, TesseraIndexAnswer::kResult), uint32_t(TESSERA_NO_MEM));
    ose::free_buf(&answer);
    ose::free_buf(&request);
  });
}

class TesseraSeed : public SaltedKeyManagerTest {};

TEST_F(TesseraSeed, AShortAnswerOfTheRandomServiceSeedsWhenNotAllZero) {
  // Set before the box runs, so that it is in place when startTessera seeds.
  random.delivered = 200;
  runBox([&] {
    startTessera();
    EXPECT_TRUE(published());
    EXPECT_EQ(count(tessera_BrokenRngFailure), 0);
  });
}

TEST_F(TesseraSeed, TwoStartsInInsecureModeGenerateDifferentPairs) {
  platformType = 3;
  randomService = false;
  std::vector<std::vector<uint8_t>> keys;
  runBox([&] {
    loadmod::test::set_config("tessera_developmentSalt=48150372649158203716");
    for (int start = 0; start < 2; ++start) {
      startTessera();
      ASSERT_TRUE(published());
      inTessera([&] {
        const Generated g(TESSERA_ALG_RSA, 512);
        keys.push_back(g.privateDer());
      });
      // Ends the first instance, so that the second turn starts and seeds a new one instead of
      // drawing further from the same generator state.
      ose::kill_proc(tesseraPid);
    }
  });
  // A failed ASSERT inside the box leaves just the lambda, so fewer than two keys may have
  // arrived; without this check the indexing below would run past the end.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_NE(keys[0], keys[1]);
}

}  // namespace
}  // namespace tessera::test
