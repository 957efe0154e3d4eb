// The key manager's key generation against OpenSSL's bare one in the same
// process: tessera_genKeyPair for RSA 2048 (exponent 65537, its progress
// written to the debug output with a yield at every step) and DSA 1024 (on
// the built-in parameters) beside EVP_PKEY_keygen of the same keys (RSA with
// exponent 65537, DSA on the same parameters), each key one repetition, the
// repetitions interleaved; medians and their ratios.
//
//   build/release/bench/tessera_keygen_bench
//
// The goal: at most 1.2 of the bare generation. Medians of 50 RSA keys of one
// code differ up to 1.3x, so each side takes 200 keys at least.

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <chrono>

#include "bench_main.h"
#include "ose/kernel.h"
#include "ose/ose.h"
#include "tessera/tessera_genKeys.h"
#include "tessera/tessera_sigHandlers.h"

namespace {

constexpr int kKeys = 200;

// Each key in a process of a fresh kernel (the generation yields between its
// steps); only the generation is timed.
template <class Generate>
void timeOne(benchmark::State& state, Generate generate) {
  ose::KernelConfig config;
  config.name = "bench";
  ose::run(config, "bench", [&] {
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      const bool made = generate();
      state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (!made) state.SkipWithError("no key");
    }
  });
}

bool tesseraKey(uint32_t alg, uint16_t bits) {
  tessera::tessera_row_t* row = tessera::tessera_allocRow();
  const bool made = tessera::tessera_genKeyPair(row, alg, bits, 0, 0) == tessera::TESSERA_OK;
  tessera::tessera_freeRow(row);
  return made;
}

bool bareRsa() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  BIGNUM* e = BN_new();
  BN_set_word(e, 65537);
  EVP_PKEY* key = nullptr;
  const bool made = EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) == 1 &&
                    EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e) == 1 && EVP_PKEY_keygen(ctx, &key) == 1;
  EVP_PKEY_free(key);
  BN_free(e);
  EVP_PKEY_CTX_free(ctx);
  return made;
}

// A key of the built-in DSA parameters of 1024 bits: the library's
// generator takes a new key's parameters from it.
EVP_PKEY* dsaParameters() {
  static EVP_PKEY* params = [] {
    tessera::tessera_rc rc = tessera::TESSERA_OK;
    return tessera::tessera_genDsaKeyPair(1024, &rc);
  }();
  return params;
}

bool bareDsa() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(dsaParameters(), nullptr);
  EVP_PKEY* key = nullptr;
  const bool made = EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &key) == 1;
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  return made;
}

void BM_TesseraRsa2048(benchmark::State& state) {
  timeOne(state, [] { return tesseraKey(2, 2048); });
}
void BM_BareRsa2048(benchmark::State& state) { timeOne(state, bareRsa); }
void BM_TesseraDsa1024(benchmark::State& state) {
  timeOne(state, [] { return tesseraKey(1, 1024); });
}
void BM_BareDsa1024(benchmark::State& state) { timeOne(state, bareDsa); }

#define KEYGEN_BENCH(fn) BENCHMARK(fn)->UseManualTime()->Iterations(1)->Repetitions(kKeys)->ReportAggregatesOnly(true)
KEYGEN_BENCH(BM_TesseraRsa2048);
KEYGEN_BENCH(BM_BareRsa2048);
KEYGEN_BENCH(BM_TesseraDsa1024);
KEYGEN_BENCH(BM_BareDsa1024);

const bool kRatios = [] {
  bench::report_ratio("an RSA 2048 key pair against OpenSSL's bare generation", "BM_TesseraRsa2048", "BM_BareRsa2048");
  bench::report_ratio("a DSA 1024 key pair on the built-in parameters against OpenSSL's bare generation",
                      "BM_TesseraDsa1024", "BM_BareDsa1024");
  return true;
}();

}  // namespace
