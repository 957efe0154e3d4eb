// The handshake crypto on the card's Nitrox: RSA-2048 private decrypts of
// pre-master secrets through Capi::rsaEncrypt and the device model, polled
// as the engines poll (a short wait of the call's, four calls in flight as
// the device has cores), beside OpenSSL's EVP_PKEY_decrypt in the same
// process; and a nonce from the random pool beside RAND_bytes of 32 bytes.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "appmgr/ddal_server.h"
#include "appmgr/signals/ddal_signals.h"
#include "bench_main.h"
#include "board/devices.h"
#include "duza/fastpath/tls_crypto.h"
#include "hw/crypto/test_key.h"
#include "kos/ddal.h"
#include "loadmod/heap/heap.h"
#include "loadmod/runtime.h"
#include "ose/arena.h"
#include "ose/kernel.h"
#include "ose/ose.h"

namespace {

using duza::Capi;
using hw::crypto::test::TestKey;

constexpr int kDecryptsPerIteration = 16;
constexpr int kInFlight = 4;

const TestKey& key() {
  static const TestKey k(2048);
  return k;
}

// A pre-master secret encrypted by OpenSSL.
const std::vector<uint8_t>& ciphertext() {
  static const std::vector<uint8_t> c = [] {
    std::vector<uint8_t> secret(48, 0x5A);
    secret[0] = 3;
    secret[1] = 1;
    return key().openssl(EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, secret);
  }();
  return c;
}

// `body` in a kernel on the real clock with the card's Nitrox opened and a
// Capi bound to it.
void with_capi(const std::function<void(Capi&)>& body) {
  ose::KernelConfig config;
  config.name = "bench";
  ose::run(config, "bench", [&] {
    loadmod::reset_module_state();
    board::install_rootbios();
    appmgr::start_ddal();
    kos::DdalClient* ddal = nullptr;
    kos::DdalHandle* nitrox = nullptr;
    Capi capi;
    if (kos::ddal_sync_init(&ddal) != kos::DDAL_SUCCESS ||
        kos::ddal_sync_open(ddal, "nitrox1", "x", &nitrox) != kos::DDAL_SUCCESS ||
        !capi.init(ddal, nitrox, ose::current_process()))
      std::abort();
    body(capi);
    kos::ddal_sync_close(ddal, nitrox);
    kos::ddal_finalize(&ddal);
  });
}

// One decrypt call of its own crypto buffer, key and input in the arena.
struct Call {
  uint8_t* buffer = static_cast<uint8_t*>(loadmod::calloc(1, 4096));
  uint8_t* keyBytes = buffer + 1200;
  uint8_t* input = buffer + 2000;
  uint8_t* result = buffer + 2400;
  // Where the call leaves its completion word's address, wait and handle.
  uint32_t* completion = reinterpret_cast<uint32_t*>(buffer + 3000);
  uint32_t* wait = completion + 1;
  uint32_t* handle = completion + 2;
  duza::capiArg_t arg{};

  Call() {
    std::memcpy(keyBytes, key().crt.data(), key().crt.size());
    std::memcpy(input, ciphertext().data(), ciphertext().size());
    arg.cryptoBuf = ose::toWord32(buffer);
    arg.completion = ose::toWord32(completion);
    arg.wait = ose::toWord32(wait);
    arg.handle = ose::toWord32(handle);
    arg.result1 = ose::toWord32(result);
    arg.further[duza::CAPI_RSA_KEY_TYPE] = duza::kCapiPrivateKey;
    arg.further[duza::CAPI_RSA_KEY] = ose::toWord32(keyBytes);
    arg.further[duza::CAPI_RSA_KEY_LEN] = uint32_t(key().crt.size());
    arg.further[duza::CAPI_RSA_INPUT] = ose::toWord32(input);
    arg.further[duza::CAPI_RSA_BLOCK_TYPE] = 2;
  }
  ~Call() { loadmod::free(buffer); }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  const uint8_t* word() const { return reinterpret_cast<const uint8_t*>(uintptr_t(*completion)); }
};

// Finishes a call whose word shows completion; false while it runs.
bool finished(Capi& capi, Call& c) {
  const uint8_t code = duza::capi_completionCode(c.word());
  if (code == duza::CAPI_NOT_DONE) return false;
  if (code != duza::CAPI_OK || capi.finishCall(c.buffer + duza::kCapiInstructionOffset, *c.handle) != duza::CAPI_OK)
    std::abort();
  return true;
}

// kDecryptsPerIteration decrypts, each call restarted once it finished,
// the calls looked at after each call's wait as the engines' short timers
// do.
void run_decrypts(Capi& capi, Call (&calls)[kInFlight]) {
  int started = 0, done = 0;
  bool busy[kInFlight] = {};
  while (done < kDecryptsPerIteration) {
    for (int i = 0; i < kInFlight; ++i) {
      if (busy[i] && finished(capi, calls[i])) {
        busy[i] = false;
        ++done;
      }
      if (busy[i] || started == kDecryptsPerIteration) continue;
      if (capi.rsaEncrypt(calls[i].arg) != duza::CAPI_OK) std::abort();
      busy[i] = true;
      ++started;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(*calls[0].wait));
  }
}

void BM_CapiRsa2048Decrypts(benchmark::State& state) {
  with_capi([&](Capi& capi) {
    Call calls[kInFlight];
    for (auto _ : state) run_decrypts(capi, calls);
    state.SetItemsProcessed(state.iterations() * kDecryptsPerIteration);
  });
}
BENCHMARK(BM_CapiRsa2048Decrypts)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime();

void BM_OpensslRsa2048Decrypts(benchmark::State& state) {
  const std::vector<uint8_t>& in = ciphertext();
  for (auto _ : state) {
    for (int i = 0; i < kDecryptsPerIteration; ++i) {
      const std::vector<uint8_t> out = key().openssl(EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, in);
      if (out.size() != 48) std::abort();
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kDecryptsPerIteration);
}
BENCHMARK(BM_OpensslRsa2048Decrypts)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime();

// A nonce from the pool of 32-byte chunks; an empty pool's refill is waited
// for in the iteration that meets it.
void BM_TlsRandomGetRandom(benchmark::State& state) {
  with_capi([&](Capi& capi) {
    duza::TlsRandom pool;
    if (!pool.init(&capi, 32, 2047)) std::abort();
    uint8_t out[32];
    uint32_t wait = 0;
    for (auto _ : state) {
      while (!pool.getRandom(out, &wait)) {
        if (wait == 0) std::abort();
        while (!pool.fillCompleted()) std::this_thread::yield();
      }
      benchmark::DoNotOptimize(out);
    }
  });
}
BENCHMARK(BM_TlsRandomGetRandom)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_RandBytes32(benchmark::State& state) {
  uint8_t out[32];
  for (auto _ : state) {
    if (RAND_bytes(out, sizeof out) != 1) std::abort();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RandBytes32)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("16 RSA-2048 decrypts through Capi and the Nitrox against OpenSSL's", "BM_CapiRsa2048Decrypts",
                      "BM_OpensslRsa2048Decrypts");
  bench::report_ratio("a nonce from the random pool against RAND_bytes of 32", "BM_TlsRandomGetRandom",
                      "BM_RandBytes32");
  return true;
}();

}  // namespace
