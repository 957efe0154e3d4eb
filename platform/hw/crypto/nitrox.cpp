// The Nitrox model: the cores' queue, and what each opcode computes.

#include "hw/crypto/nitrox.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "nitrox_model.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace hw::crypto {
namespace model {

uint8_t* span(uint64_t address, size_t bytes) {
  const auto low = uint32_t(address);
  const uint64_t extended = uint64_t(int64_t(int32_t(low)));
  if (address != extended || low == 0) return nullptr;
  auto* p = reinterpret_cast<uint8_t*>(uintptr_t(low));
  return ose::arena::contains(p, bytes) ? p : nullptr;
}

std::optional<List> read_list(uint64_t address, std::pair<size_t, size_t> gathers, size_t scatters) {
  const uint8_t* header = span(address, kNitroxGatherHeaderBytes);
  if (!header) return std::nullopt;
  const size_t listGathers = ose::get16(header, 4), listScatters = ose::get16(header, 6);
  if ((listGathers != gathers.first && listGathers != gathers.second) || listScatters != scatters) return std::nullopt;
  const size_t gatherGroups = (listGathers + 3) / 4, groups = gatherGroups + (listScatters + 3) / 4;
  const uint8_t* list = span(address + kNitroxGatherHeaderBytes, groups * kNitroxGatherGroupBytes);
  if (!list) return std::nullopt;
  List out;
  for (size_t i = 0; i < listGathers + listScatters; ++i) {
    const bool isScatter = i >= listGathers;
    const size_t slot = isScatter ? i - listGathers : i;
    const uint8_t* group = list + ((isScatter ? gatherGroups : 0) + slot / 4) * kNitroxGatherGroupBytes;
    const size_t length = ose::get16(group, 2 * (slot % 4));
    uint8_t* bytes = span(ose::get64(group, 8 + 8 * (slot % 4)), length);
    if (!bytes) return std::nullopt;
    (isScatter ? out.scatter : out.gather).push_back({bytes, length});
  }
  return out;
}

}  // namespace model

namespace {

using model::Component;
using model::Instruction;
using model::span;

Instruction decode(const uint8_t* p) {
  return {p[0],
          p[1],
          p[2],
          p[3],
          ose::get16(p, 4),
          ose::get16(p, 6),
          ose::get64(p, 8),
          ose::get64(p, 16),
          ose::get64(p, 24)};
}

void write_completion(uint8_t* word, uint8_t code) {
  std::memset(word, 0, kNitroxCompletionBytes - 1);
  __atomic_store_n(word + kNitroxCompletionBytes - 1, code, __ATOMIC_RELEASE);
}

// The modulus length M of an RSA instruction: the mode's low bits 4 for
// moduli up to 128 bytes, else the larger ones.
size_t modulus_bytes(const Instruction& in) {
  const size_t words = in.byte3 & 0x7F;
  return ((in.mode & 0x7F) == 0x04 ? words + 1 : words + 17) * 8;
}

bool is_rsa(const Instruction& in) { return in.opcode == kNitroxOpRsaPrivate || in.opcode == kNitroxOpRsaPublic; }

// How many result bytes lie in front of the completion word; none for an
// opcode the model does not know.
std::optional<size_t> result_bytes(const Instruction& in) {
  if (in.opcode == kNitroxOpRandom) return size_t(in.parameter1()) * 8;
  if (is_rsa(in)) return modulus_bytes(in);
  if (model::is_handshake(in)) return model::handshake_result_bytes(in);
  return std::nullopt;
}

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;
using BnCtx = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

Bn bn() { return Bn(BN_new(), BN_clear_free); }

// A number field of the key layout: 8-byte words from the least
// significant, each big-endian.
Bn field(const uint8_t* p, size_t length) {
  std::vector<uint8_t> big(length);
  for (size_t i = 0; i < length; i += 8) std::memcpy(big.data() + length - 8 - i, p + i, 8);
  Bn n(BN_bin2bn(big.data(), int(length), nullptr), BN_clear_free);
  OPENSSL_cleanse(big.data(), big.size());
  return n;
}

// The key of an RSA instruction, from its component.
struct RsaKey {
  Bn n = bn(), exponent = bn();  // e or d
  Bn p = bn(), q = bn(), dp = bn(), dq = bn(), qinv = bn();
  bool crt = false;
};

std::optional<RsaKey> read_key(bool isPrivate, bool crt, const Component& key, size_t m, BN_CTX* ctx) {
  RsaKey k;
  k.crt = isPrivate && crt;
  const size_t half = m / 2;
  if (key.length < (k.crt ? 5 * half : 2 * m)) return std::nullopt;
  if (k.crt) {
    k.q = field(key.bytes, half);
    k.dq = field(key.bytes + half, half);
    k.p = field(key.bytes + 2 * half, half);
    k.dp = field(key.bytes + 3 * half, half);
    k.qinv = field(key.bytes + 4 * half, half);
    if (!k.p || !k.q || BN_is_zero(k.p.get()) || BN_is_zero(k.q.get()) || !BN_mul(k.n.get(), k.p.get(), k.q.get(), ctx))
      return std::nullopt;
    for (BIGNUM* secret : {k.p.get(), k.q.get(), k.dp.get(), k.dq.get(), k.qinv.get()})
      BN_set_flags(secret, BN_FLG_CONSTTIME);
  } else {
    k.n = field(key.bytes, m);
    k.exponent = field(key.bytes + m, m);
    if (isPrivate && k.exponent) BN_set_flags(k.exponent.get(), BN_FLG_CONSTTIME);
  }
  if (!k.n || !k.exponent || !BN_is_odd(k.n.get())) return std::nullopt;
  return k;
}

// x^key mod n, with the CRT parts when the key has them (the two halves'
// powers computed side by side, which OpenSSL vectorises for equal sizes
// where the processor can: half the time of one after the other).
bool rsa_power(const RsaKey& k, bool isPrivate, const BIGNUM* x, BIGNUM* out, BN_CTX* ctx) {
  if (!isPrivate) return BN_mod_exp_mont(out, x, k.exponent.get(), k.n.get(), ctx, nullptr);
  if (!k.crt) return BN_mod_exp_mont_consttime(out, x, k.exponent.get(), k.n.get(), ctx, nullptr);
  Bn m1 = bn(), m2 = bn(), h = bn(), xp = bn(), xq = bn();
  return BN_nnmod(xp.get(), x, k.p.get(), ctx) && BN_nnmod(xq.get(), x, k.q.get(), ctx) &&
         BN_mod_exp_mont_consttime_x2(m1.get(), xp.get(), k.dp.get(), k.p.get(), nullptr, m2.get(), xq.get(),
                                      k.dq.get(), k.q.get(), nullptr, ctx) &&
         BN_mod_sub(h.get(), m1.get(), m2.get(), k.p.get(), ctx) &&
         BN_mod_mul(h.get(), h.get(), k.qinv.get(), k.p.get(), ctx) && BN_mul(out, h.get(), k.q.get(), ctx) &&
         BN_add(out, out, m2.get());
}

// A PKCS #1 v1.5 block of `m` bytes around the message: type 1 (FF
// padding) or type 2 (random non-zero padding).
bool pad(uint8_t type, const uint8_t* message, size_t length, uint8_t* block, size_t m) {
  const size_t padding = m - 3 - length;
  block[0] = 0;
  block[1] = type;
  if (type == 1) {
    std::memset(block + 2, 0xFF, padding);
  } else {
    if (RAND_bytes(block + 2, int(padding)) != 1) return false;
    for (size_t i = 2; i < 2 + padding; ++i)
      while (block[i] == 0)
        if (RAND_bytes(block + i, 1) != 1) return false;
  }
  block[2 + padding] = 0;
  std::memcpy(block + 3 + padding, message, length);
  return true;
}

// Whether `block` is a type-`type` block around a message of `length`
// bytes, without a branch on its bytes.
bool padded(uint8_t type, const uint8_t* block, size_t m, size_t length) {
  const size_t padding = m - 3 - length;
  unsigned bad = block[0] | (block[1] ^ type) | block[2 + padding];
  for (size_t i = 2; i < 2 + padding; ++i) {
    const unsigned zero = (unsigned(block[i]) - 1) >> 8 & 1;  // 1 when the byte is 0
    bad |= type == 1 ? (block[i] ^ 0xFFu) : zero;
  }
  return bad == 0;
}

uint8_t run_random(uint8_t* result, size_t length) {
  return RAND_bytes(result, int(length)) == 1 ? kNitroxDone : kNitroxBadRecord;
}

// x^key mod n for the M-byte `block` into `block`; 11 when the key or the
// value does not fit, 0 when computed.
uint8_t rsa_block(bool isPrivate, bool crt, const Component& keyBytes, uint8_t* block, size_t m) {
  BnCtx ctx(BN_CTX_new(), BN_CTX_free);
  if (!ctx) return kNitroxBadRecord;
  const std::optional<RsaKey> key = read_key(isPrivate, crt, keyBytes, m, ctx.get());
  if (!key) return kNitroxBadSize;
  Bn x(BN_bin2bn(block, int(m), nullptr), BN_clear_free), y = bn();
  if (!x || BN_cmp(x.get(), key->n.get()) >= 0) return kNitroxBadSize;
  const bool computed =
      rsa_power(*key, isPrivate, x.get(), y.get(), ctx.get()) && BN_bn2binpad(y.get(), block, int(m)) == int(m);
  return computed ? kNitroxDone : kNitroxBadRecord;
}

// The message of a decrypted or recovered block; a bad block still costs
// the whole computation and leaves random bytes, so that its answer tells
// nothing of the key.
uint8_t unpad(uint8_t type, const uint8_t* block, size_t m, uint8_t* message, size_t length) {
  std::vector<uint8_t> random(length);
  if (RAND_bytes(random.data(), int(length)) != 1) return kNitroxBadRecord;
  const bool good = padded(type, block, m, length);
  const uint8_t mask = uint8_t(0) - uint8_t(good);
  for (size_t i = 0; i < length; ++i) message[i] = uint8_t((block[m - length + i] & mask) | (random[i] & ~mask));
  return good ? kNitroxDone : kNitroxBadPkcsPad;
}

uint8_t run_rsa(const Instruction& in, uint8_t* result, size_t m) {
  const bool isPrivate = in.opcode == kNitroxOpRsaPrivate;
  const uint8_t type = in.byte2;
  const size_t length = size_t(in.parameter3) * 8;
  if (!(in.mode & kNitroxModeGather) || length + 11 > m) return kNitroxBadSize;
  const auto list = model::read_list(in.input, {2, 2}, 0);
  if (!list || list->gather[0].length < m) return kNitroxBadSize;
  if (type != 1 && type != 2) return kNitroxBadPkcsType;

  // Encrypting and signing pad the message; decrypting and recovering
  // take the whole block.
  const Component& input = list->gather[0];
  const bool padsFirst = isPrivate == (type == 1);
  std::vector<uint8_t> block(m);
  if (padsFirst) {
    if (!pad(type, input.bytes, length, block.data(), m)) return kNitroxBadRecord;
  } else {
    std::memcpy(block.data(), input.bytes, m);
  }
  uint8_t code = rsa_block(isPrivate, in.byte3 & 0x80, list->gather[1], block.data(), m);
  if (code == kNitroxDone && padsFirst) std::memcpy(result, block.data(), m);
  if (code == kNitroxDone && !padsFirst) code = unpad(type, block.data(), m, result, length);
  OPENSSL_cleanse(block.data(), block.size());
  return code;
}

// The completion word of an instruction; null when the model does not
// know the opcode or the word lies outside the arena.
uint8_t* completion_word(const Instruction& in, size_t* resultBytes) {
  const std::optional<size_t> bytes = result_bytes(in);
  if (!bytes) return nullptr;
  *resultBytes = *bytes;
  return span(in.result + *bytes, kNitroxCompletionBytes);
}

}  // namespace

uint8_t model::rsa_decrypt(const uint8_t* key, size_t keyBytes, bool crt, size_t m, const uint8_t* block,
                           uint8_t* message, size_t length) {
  std::vector<uint8_t> x(block, block + m);
  uint8_t code = rsa_block(true, crt, {const_cast<uint8_t*>(key), keyBytes}, x.data(), m);
  if (code == kNitroxDone) code = unpad(2, x.data(), m, message, length);
  OPENSSL_cleanse(x.data(), x.size());
  return code;
}

uint8_t nitrox_execute(uint32_t instruction, int forcedCode) {
  const uint8_t* p = span(instruction, kNitroxInstructionBytes);
  if (!p) return kNitroxNotDone;
  const Instruction in = decode(p);
  size_t length = 0;
  uint8_t* word = completion_word(in, &length);
  if (!word || forcedCode == Nitrox::kSilent) return kNitroxNotDone;
  uint8_t code = uint8_t(forcedCode);
  if (forcedCode == Nitrox::kNoForcedCode) {
    uint8_t* result = span(in.result, length);
    code = !result                        ? kNitroxBadSize
           : in.opcode == kNitroxOpRandom ? run_random(result, length)
           : is_rsa(in)                   ? run_rsa(in, result, length)
                                          : model::run_handshake(in, result);
  }
  write_completion(word, code);
  return code;
}

Nitrox::Nitrox(uint32_t cores) {
  // OpenSSL loads what the cores fetch, and sets up its exit cleanup, now:
  // before the model's owner can arrange to halt the cores at exit, so that
  // they are halted first.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  for (uint32_t i = 0; i < cores; ++i) cores_.emplace_back([this] { serve(); });
}

Nitrox::~Nitrox() { halt(); }

void Nitrox::halt() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& core : cores_)
    if (core.joinable()) core.join();
}

uint32_t Nitrox::submit(uint32_t instruction, uint32_t owner) {
  const uint8_t* bytes = span(instruction, kNitroxInstructionBytes);
  if (!bytes) return 0;
  uint32_t handle;
  bool now = false;
  int forced = kNoForcedCode;
  {
    std::lock_guard<std::mutex> hold(lock_);
    do handle = nextHandle_++;
    while (handle == 0 || requests_.count(handle));
    // Random bytes cost microseconds: behind the cores' public-key work they
    // would miss the driver's deadline whenever the cores are busy.
    now = bytes[0] == kNitroxOpRandom && latency_.count() == 0;
    forced = forcedCode_;
    requests_.emplace(handle, Request{instruction, owner, std::chrono::steady_clock::now() + latency_,
                                      now ? State::kRunning : State::kQueued});
    if (!now) queue_.push_back(handle);
  }
  if (!now) {
    work_.notify_one();
    return handle;
  }
  nitrox_execute(instruction, forced);
  std::lock_guard<std::mutex> hold(lock_);
  requests_.at(handle).state = State::kDone;
  done_.notify_all();
  return handle;
}

bool Nitrox::finish(uint32_t handle) {
  std::unique_lock<std::mutex> hold(lock_);
  const auto it = requests_.find(handle);
  if (it == requests_.end()) return false;
  if (it->second.state == State::kQueued) {
    // Given up by its caller: never carried out, so that nothing is
    // written into buffers the caller takes back. A core that took it and
    // waits for its latency lets it go.
    const auto queued = std::find(queue_.begin(), queue_.end(), handle);
    if (queued != queue_.end()) {
      queue_.erase(queued);
      requests_.erase(it);
    } else {
      it->second.state = State::kGivenUp;
    }
    return false;
  }
  if (it->second.state == State::kGivenUp) return false;
  // A caller may see the completion word before its core has let go of the
  // request: that takes no longer than the word's last write.
  done_.wait(hold, [&] { return it->second.state == State::kDone; });
  requests_.erase(it);
  return true;
}

uint32_t Nitrox::release_owner(uint32_t owner) {
  std::vector<uint32_t> handles;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& [handle, request] : requests_)
      if (request.owner == owner && request.state != State::kGivenUp) handles.push_back(handle);
  }
  // One at a time, the lock let go between: a running one is waited for.
  for (const uint32_t handle : handles) finish(handle);
  return uint32_t(handles.size());
}

void Nitrox::set_latency(std::chrono::microseconds latency) {
  std::lock_guard<std::mutex> hold(lock_);
  latency_ = latency;
}

void Nitrox::set_forced_code(int code) {
  std::lock_guard<std::mutex> hold(lock_);
  forcedCode_ = code;
}

void Nitrox::serve() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    work_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    const uint32_t handle = queue_.front();
    queue_.pop_front();
    const Request request = requests_.at(handle);
    if (work_.wait_until(hold, request.due, [this] { return stopping_; })) return;
    if (requests_.at(handle).state == State::kGivenUp) {
      requests_.erase(handle);
      continue;
    }
    requests_.at(handle).state = State::kRunning;
    const int forced = forcedCode_;
    hold.unlock();
    nitrox_execute(request.instruction, forced);
    hold.lock();
    requests_.at(handle).state = State::kDone;
    done_.notify_all();
  }
}

}  // namespace hw::crypto
