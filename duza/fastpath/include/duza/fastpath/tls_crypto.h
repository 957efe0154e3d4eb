// What the fast path calls of the TLS engines' crypto layer: the public-key
// interface on the Nitrox device and the random pools refilled from it, the
// record processor's interface on the HIFN.
#pragma once

#include <cstdint>
#include <string>

#include "loadmod/event.h"
#include "ose/ose.h"

namespace kos {
struct DdalClient;
struct DdalHandle;
}  // namespace kos

namespace duza {

// Results of the public-key interface: the device's completion codes and
// the interface's own.
enum capiRc_t : uint32_t {
  CAPI_OK = 0,
  CAPI_BAD_RECORD = 2,
  CAPI_BAD_SIZE_OR_DLEN_VAL = 11,
  CAPI_BAD_PKCS_PAD_OR_LENGTH = 12,
  CAPI_BAD_PKCS_TYPE = 14,
  CAPI_NOT_DONE = 255,
  CAPI_BAD_IOCTL = 258,
  CAPI_KEY_ALLOC_FAILURE = 259,
  CAPI_BAD_KEY_HANDLE = 260,
  CAPI_ILLEGAL_INPUT_LENGTH = 384,
  CAPI_ILLEGAL_OUTPUT_LENGTH = 385,
  CAPI_ILLEGAL_KEY_LENGTH = 386,
  CAPI_ILLEGAL_INPUT_ALIGNMENT = 387,
};

const char* capi_rcToString(uint32_t rc);
// The Nitrox driver's error texts; any other code has the device layer's.
const char* nitrox1_err(int32_t code);
// The modulus length of a private key blob of `length` bytes.
uint16_t capi_pkeyModLen(const uint8_t* blob, uint16_t length);

// The argument block of an operation: arena addresses and values, 32 bits
// each as the device's callers lay it out. The further words depend on the
// operation, each taking them as its enum below names them.
struct capiArg_t {
  uint32_t cryptoBuf;
  uint32_t hash;  // 1 MD5, 0 SHA-1
  uint32_t proto;
  uint32_t bulkCipher;
  uint32_t variant;
  uint32_t clientRandom, serverRandom;
  uint32_t msgA, msgALen, msgB, msgBLen;
  uint32_t completion;  // where the completion word's address goes
  uint32_t wait;        // where the wait (microseconds) goes
  uint32_t handle;      // where the request handle goes
  uint32_t result1, result2;
  uint32_t result1Len, result2Len;  // where the 16-bit lengths go
  uint32_t masterSecret;
  uint32_t further[9];
};
enum capiRsaWord_t : uint32_t {
  CAPI_RSA_KEY_TYPE,
  CAPI_RSA_KEY,
  CAPI_RSA_KEY_LEN,
  CAPI_RSA_INPUT,
  CAPI_RSA_BLOCK_TYPE
};
enum capiServerWord_t : uint32_t {
  CAPI_SRV_KEY,
  CAPI_SRV_KEY_LEN,
  CAPI_SRV_ENC_PRE_MASTER,  // right-aligned to the modulus length
  CAPI_SRV_CERT_SHD,
  CAPI_SRV_CERT_SHD_LEN,
  CAPI_SRV_CKE,
  CAPI_SRV_CKE_LEN
};
enum capiClientWord_t : uint32_t {
  CAPI_CLI_PRE_MASTER_LEN,
  CAPI_CLI_CERT,
  CAPI_CLI_CERT_LEN,
  CAPI_CLI_OPTIONAL,
  CAPI_CLI_OPTIONAL_LEN,  // 0 when absent
  CAPI_CLI_SHD,
  CAPI_CLI_SHD_LEN,
  CAPI_CLI_CKE,
  CAPI_CLI_CKE_LEN
};
inline constexpr uint32_t kTlsProtoSsl3 = 768;
inline constexpr uint32_t kCapiPrivateKey = 1;

// Where an operation lays out its instruction and gather list in the
// caller's crypto buffer.
inline constexpr uint32_t kCapiInstructionOffset = 816;
inline constexpr uint32_t kCapiGatherOffset = 848;
inline constexpr uint32_t kCapiRandomWait = 2550;

// The public-key interface, bound to the Nitrox device. Every operation
// queues one instruction and returns; the caller polls its completion word
// and finishes the call once the word shows completion.
class Capi {
 public:
  bool init(kos::DdalClient* ddal, kos::DdalHandle* nitrox, ose::PROCESS owner);

  capiRc_t sendInstruction(uint8_t* instruction, uint32_t* handle);
  capiRc_t finishCall(const uint8_t* instruction, uint32_t handle);
  // Polls the completion code every wait / 1000 + 1 ms, pollLimit times at
  // most: the code, or CAPI_NOT_DONE.
  uint32_t pollUntilDone(const uint8_t* completion, uint32_t wait) const;

  capiRc_t random(uint8_t* instruction, uint16_t length, uint8_t* output, uint8_t** completion, uint32_t* wait,
                  uint32_t* handle);
  capiRc_t rsaEncrypt(const capiArg_t& arg);
  // The handshakes' key derivation and Finished records: CAPI_ILLEGAL_INPUT_LENGTH
  // (nothing sent) when their messages exceed 65535 bytes together.
  capiRc_t rsaServerFull(const capiArg_t& arg);
  capiRc_t otherFull(const capiArg_t& arg);
  capiRc_t resume(const capiArg_t& arg);

  bool initialised() const { return initialised_ != 0; }
  uint32_t maxLatency() const { return maxLatency_; }
  uint32_t pollLimit() const { return pollLimit_; }

 private:
  // Sets the completion word at `completionOffset` of the crypto buffer and
  // sends the handshake instruction laid out there.
  capiRc_t sendHandshake(const capiArg_t& arg, uint32_t completionOffset, uint32_t wait);

  int32_t initialised_ = 0;
  uint32_t maxLatency_ = 0;  // microseconds
  uint32_t pollLimit_ = 0;
  kos::DdalClient* ddal_ = nullptr;
  kos::DdalHandle* device_ = nullptr;
  ose::PROCESS owner_ = 0;
};

// The handshake opcode of a hash, protocol, bulk cipher and variant.
uint8_t capi_handshakeOpcode(uint32_t hash, uint32_t proto, uint32_t bulkCipher, uint32_t variant);

// The completion code of a completion word.
uint8_t capi_completionCode(const uint8_t* completion);

// The record processor's interface: one HIFN context per TLS session,
// installed from a template of the session's cipher suite and the keys the
// handshake left in its key-material buffer.
struct hifn_frag_t {
  uint32_t length;
  uint32_t source;  // arena address
  uint32_t offset;  // in the session's 1024-byte context
};
inline constexpr uint32_t kHifnMaxFrags = 9;

struct hifn_reg_t {
  uint32_t mips_int_stat, sync_stat, sdram_cfg, chip_cfg, ecc_multi_addr, ecc_single_addr, ecc_single_ecc,
      ecc_single_cnt, ecc_multi_ecc, ecc_multi_datal, ecc_multi_datah, ecc_single_datal, ecc_single_datah;
};

// Cipher-suite helpers: the MAC (1 MD5, 0 SHA-1), the DES variant and the
// AES variant of a suite.
uint32_t tls_hashOf(uint32_t suite);
uint32_t tls_desOf(uint32_t suite);
uint32_t tls_aesOf(uint32_t suite);

// Where an installation lays out its request and write-back area in the
// key-material buffer.
inline constexpr uint32_t kHapiWriteBackOffset = 816;
inline constexpr uint32_t kHapiRequestOffset = 832;
inline constexpr uint32_t kHapiRequestBytes = 124;
inline constexpr uint32_t kHapiWriteBackBytes = 16;

class duzaOstringstream;

class Hapi {
 public:
  bool init(kos::DdalClient* ddal);
  // 0 when the driver took the request, else 258 (also for a suite without
  // a template, which is never sent).
  uint32_t installCtx(uint8_t* ctxBuf, uint8_t** writeBack, uint32_t sessionId, uint32_t suite, uint32_t proto,
                      bool isServer);
  // Fills up to kHifnMaxFrags fragments (*count 0 for an unknown suite);
  // gives the suite's tls_hashOf.
  uint32_t buildCtxFrags(hifn_frag_t* frags, uint32_t* count, const uint8_t* ctxBuf, uint32_t suite, uint32_t proto,
                         bool isServer) const;
  uint32_t deleteCtx(uint32_t sessionId);
  uint32_t zeroMem(uint32_t address, uint32_t length);
  // The device layer's result, 1 on success.
  int32_t readRegisters(hifn_reg_t* regs);
  bool ready() const { return ready_; }
  uint32_t templateAddress(uint32_t word) const { return templates_[word]; }

 private:
  uint32_t control(uint32_t code, uint32_t a, uint32_t b);

  kos::DdalClient* ddal_ = nullptr;
  kos::DdalHandle* device_ = nullptr;
  uint32_t templates_[6] = {};
  bool ready_ = false;
};

// The register summary, or "HIFN REGISTER READ FAILURE".
duzaOstringstream& operator<<(duzaOstringstream& out, Hapi& hapi);

// A pool of random bytes refilled from the device in one instruction and
// handed out in chunks of a fixed size.
class TlsRandom {
 public:
  TlsRandom() = default;
  ~TlsRandom();
  TlsRandom(const TlsRandom&) = delete;
  TlsRandom& operator=(const TlsRandom&) = delete;

  bool init(Capi* capi, uint16_t chunkSize, uint16_t chunkCount);
  // One chunk into `output`; a non-zero version takes its first two bytes.
  // False with *wait the microseconds to wait (0: the pool failed).
  bool getRandom(uint8_t* output, uint32_t* wait, uint16_t version = 0);
  // Serves the outstanding fill: false when it failed.
  bool doPoll();
  std::string dump() const;
  bool initialized() const { return capi_ != nullptr; }
  uint16_t chunksRemaining() const { return remaining_; }
  const uint8_t* pool() const { return pool_; }
  bool fillOutstanding() const { return outstanding_ != nullptr; }
  // Whether the device has written the outstanding fill's completion word.
  bool fillCompleted() const { return outstanding_ != nullptr && capi_completionCode(outstanding_) != CAPI_NOT_DONE; }

 private:
  bool updateCache();

  uint16_t chunkSize_ = 0;
  uint16_t chunkCount_ = 0;
  uint8_t* pool_ = nullptr;
  uint8_t* readPos_ = nullptr;
  uint16_t remaining_ = 0;
  uint8_t* instruction_ = nullptr;
  Capi* capi_ = nullptr;
  uint8_t* outstanding_ = nullptr;
  uint32_t handle_ = 0;
  uint64_t maxLatencyTicks_ = 0;
  uint64_t deadline_ = 0;
};

// The crypto interface's events.
extern const loadmod::EventRecord capi_initial_call_error;
extern const loadmod::EventRecord capi_finish_call_error;
extern const loadmod::EventRecord capi_hardware_unresponsive_error;
extern const loadmod::EventRecord capi_hardware_broken_error;
extern const loadmod::EventRecord capi_ddal_error;
extern const loadmod::EventRecord capi_tls_random_debug;
extern const loadmod::EventRecord capi_tls_random_destructor;

}  // namespace duza
