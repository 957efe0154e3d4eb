// The Nitrox model's handshake opcodes: the RSA key exchange, the SSL 3.0
// and TLS 1.0 key derivation, both Finished records encrypted under the new
// keys, and each direction's record keys left in the crypto buffer for the
// HIFN installation.

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "hw/crypto/nitrox.h"
#include "nitrox_model.h"
#include "ose/bytes.h"

namespace hw::crypto::model {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kResumeBit = 0x40, kMd5Bit = 0x01, kSsl3Bit = 0x02;
constexpr uint8_t kModeServerFullSmall = 0x85, kModeServerFullLarge = 0x83, kModeClientFull = 0x8A, kModeResume = 0x8C;
constexpr uint16_t kRc4Variant7 = 0x8000;
constexpr size_t kRandomBytes = 32, kMasterBytes = 48, kPreMasterBytes = 48, kSlotBytes = 16;
constexpr size_t kKeyHeaderBytes = 8, kContextBytes = 816, kClientPreMaster = 128;
constexpr size_t kMacOffset = 0, kSequenceOffset = 24, kStateOffset = 56;

enum class Bulk { kRc4, kDes, kTripleDes, kAes };

// What an opcode (with the RC4 variant bit of parameter 2) names.
struct Suite {
  Bulk bulk;
  bool md5, ssl3;
  size_t keyBytes;       // key material taken from the key block
  size_t finalKeyBytes;  // the cipher's key: larger for an export suite
  size_t ivBytes;
  size_t blockOffsets[2];  // client's and server's writing direction
  bool exportable() const { return keyBytes != finalKeyBytes; }
  size_t macBytes() const { return md5 ? 16 : 20; }
  size_t blockBytes() const { return bulk == Bulk::kAes ? 16 : bulk == Bulk::kRc4 ? 1 : 8; }
  size_t keyOffset() const { return bulk == Bulk::kAes ? 72 : 64; }
};

std::optional<Suite> suite_of(const Instruction& in) {
  const uint8_t base = uint8_t((in.opcode | kResumeBit) & ~(kMd5Bit | kSsl3Bit));
  const bool md5 = in.opcode & kMd5Bit, ssl3 = in.opcode & kSsl3Bit;
  const bool variant7 = in.parameter2 & kRc4Variant7;
  switch (base) {
    case 0xE0: return Suite{Bulk::kRc4, md5, ssl3, 16, 16, 0, {176, 496}};
    case 0xE4: return Suite{Bulk::kRc4, md5, ssl3, size_t(variant7 ? 7 : 5), 16, 0, {176, 496}};
    case 0xF0: return Suite{Bulk::kDes, md5, ssl3, 8, 8, 8, {176, 272}};
    case 0xF4: return Suite{Bulk::kDes, md5, ssl3, 5, 8, 8, {176, 272}};
    case 0xF8: return Suite{Bulk::kTripleDes, md5, ssl3, 24, 24, 8, {176, 272}};
    case 0xFC: return Suite{Bulk::kDes, md5, ssl3, 7, 8, 8, {176, 272}};
    case 0xE8: return Suite{Bulk::kAes, md5, ssl3, 16, 16, 16, {176, 304}};
    default: return std::nullopt;
  }
}

bool is_resume(const Instruction& in) { return !(in.opcode & kResumeBit); }

size_t scatter_count(const Instruction& in) { return in.mode == kModeResume ? 2 : 3; }

// The gather components a mode takes: the client's optional message may be
// left out.
std::pair<size_t, size_t> gather_counts(const Instruction& in) {
  if (in.mode == kModeResume) return {5, 5};
  return in.mode == kModeClientFull ? std::pair<size_t, size_t>{7, 8} : std::pair<size_t, size_t>{8, 8};
}

bool known_mode(const Instruction& in) {
  if (is_resume(in)) return in.mode == kModeResume;
  return in.mode == kModeServerFullSmall || in.mode == kModeServerFullLarge || in.mode == kModeClientFull;
}

// The Finished record (message and MAC) and the area it is given: room for
// a block cipher's padding.
size_t record_bytes(const Suite& s) { return (s.ssl3 ? 40 : 16) + s.macBytes(); }
size_t area_bytes(const Suite& s) {
  const size_t l = record_bytes(s), block = s.blockBytes();
  return block == 1 ? (l + 7) / 8 * 8 : (l + block) / block * block;
}

Bytes cat(std::initializer_list<std::basic_string_view<uint8_t>> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
std::basic_string_view<uint8_t> view(const Bytes& b) { return {b.data(), b.size()}; }
std::basic_string_view<uint8_t> view(const char* text) {
  return {reinterpret_cast<const uint8_t*>(text), std::strlen(text)};
}

Bytes digest(const EVP_MD* md, std::initializer_list<std::basic_string_view<uint8_t>> parts) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned length = 0;
  const Bytes all = cat(parts);
  EVP_Digest(all.data(), all.size(), out.data(), &length, md, nullptr);
  out.resize(length);
  return out;
}

// TLS 1.0's PRF, OpenSSL's own.
Bytes prf(const Bytes& secret, const char* label, const Bytes& seed, size_t length) {
  Bytes out(length);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  EVP_KDF_free(kdf);
  const Bytes fullSeed = cat({view(label), view(seed)});
  // The KDF takes no empty secret (the export IV block); an HMAC key of
  // zeros up to the block size is the same key, and 128 zero bytes give
  // each half of the PRF 64 of them.
  const Bytes key = secret.empty() ? Bytes(128, 0) : secret;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(SN_md5_sha1), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<uint8_t*>(key.data()), key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, const_cast<uint8_t*>(fullSeed.data()), fullSeed.size()),
      OSSL_PARAM_construct_end()};
  if (!ctx || EVP_KDF_derive(ctx, out.data(), out.size(), params) != 1) out.clear();
  EVP_KDF_CTX_free(ctx);
  return out;
}

// SSL 3.0's expansion: MD5(secret + SHA-1("A" + secret + seed)), then "BB",
// "CCC", ... until `length` bytes.
Bytes ssl3_expand(const Bytes& secret, const Bytes& seed, size_t length) {
  Bytes out;
  for (uint8_t i = 0; out.size() < length; ++i) {
    const Bytes salt(i + 1, uint8_t('A' + i));
    const Bytes inner = digest(EVP_sha1(), {view(salt), view(secret), view(seed)});
    const Bytes block = digest(EVP_md5(), {view(secret), view(inner)});
    out.insert(out.end(), block.begin(), block.end());
  }
  out.resize(length);
  return out;
}

struct Direction {
  Bytes mac, key, iv;
};

struct Keys {
  Bytes master;
  Direction client, server;
};

// The master secret and the key block, the export suites' final keys and
// IVs derived as each protocol has them.
Keys derive(const Suite& s, const Bytes& master, const Bytes& clientRandom, const Bytes& serverRandom) {
  const Bytes cs = cat({view(clientRandom), view(serverRandom)}), sc = cat({view(serverRandom), view(clientRandom)});
  const size_t md = s.macBytes(), iv = s.exportable() ? 0 : s.ivBytes;
  const size_t blockBytes = 2 * (md + s.keyBytes + iv);
  const Bytes block = s.ssl3 ? ssl3_expand(master, sc, blockBytes) : prf(master, "key expansion", sc, blockBytes);
  Keys k{master, {}, {}};
  if (block.size() != blockBytes) return k;
  auto take = [&, at = size_t(0)](size_t n) mutable {
    Bytes b(block.begin() + at, block.begin() + at + n);
    at += n;
    return b;
  };
  k.client.mac = take(md);
  k.server.mac = take(md);
  k.client.key = take(s.keyBytes);
  k.server.key = take(s.keyBytes);
  k.client.iv = take(iv);
  k.server.iv = take(iv);
  if (!s.exportable()) return k;
  if (s.ssl3) {
    k.client.key = digest(EVP_md5(), {view(k.client.key), view(cs)});
    k.server.key = digest(EVP_md5(), {view(k.server.key), view(sc)});
    k.client.iv = digest(EVP_md5(), {view(cs)});
    k.server.iv = digest(EVP_md5(), {view(sc)});
  } else {
    k.client.key = prf(k.client.key, "client write key", cs, s.finalKeyBytes);
    k.server.key = prf(k.server.key, "server write key", cs, s.finalKeyBytes);
    const Bytes ivs = prf({}, "IV block", cs, 2 * s.ivBytes);
    if (k.client.key.empty() || k.server.key.empty() || ivs.size() != 2 * s.ivBytes) return Keys{master, {}, {}};
    k.client.iv.assign(ivs.begin(), ivs.begin() + s.ivBytes);
    k.server.iv.assign(ivs.begin() + s.ivBytes, ivs.end());
  }
  k.client.key.resize(s.finalKeyBytes);
  k.server.key.resize(s.finalKeyBytes);
  k.client.iv.resize(s.ivBytes);
  k.server.iv.resize(s.ivBytes);
  return k;
}

Bytes master_of(const Suite& s, const Bytes& preMaster, const Bytes& clientRandom, const Bytes& serverRandom) {
  const Bytes cs = cat({view(clientRandom), view(serverRandom)});
  return s.ssl3 ? ssl3_expand(preMaster, cs, kMasterBytes) : prf(preMaster, "master secret", cs, kMasterBytes);
}

const EVP_MD* md_of(const Suite& s) { return s.md5 ? EVP_md5() : EVP_sha1(); }
size_t ssl3_pad_bytes(const Suite& s) { return s.md5 ? 48 : 40; }

// The Finished handshake message of one side over the messages so far.
Bytes finished_message(const Suite& s, const Bytes& master, const Bytes& messages, bool client) {
  Bytes body;
  if (s.ssl3) {
    const Bytes sender = client ? Bytes{'C', 'L', 'N', 'T'} : Bytes{'S', 'R', 'V', 'R'};
    for (const EVP_MD* md : {EVP_md5(), EVP_sha1()}) {
      const size_t padBytes = md == EVP_md5() ? 48 : 40;
      const Bytes pad1(padBytes, 0x36), pad2(padBytes, 0x5C);
      const Bytes inner = digest(md, {view(messages), view(sender), view(master), view(pad1)});
      const Bytes outer = digest(md, {view(master), view(pad2), view(inner)});
      body.insert(body.end(), outer.begin(), outer.end());
    }
  } else {
    const Bytes hashes = cat({view(digest(EVP_md5(), {view(messages)})), view(digest(EVP_sha1(), {view(messages)}))});
    body = prf(master, client ? "client finished" : "server finished", hashes, 12);
  }
  return cat({view(Bytes{20, 0, 0, uint8_t(body.size())}), view(body)});
}

// The record MAC of the first record under the new keys (sequence 0) of a
// handshake record holding `message`.
Bytes record_mac(const Suite& s, const Bytes& secret, const Bytes& message) {
  const Bytes sequence(8, 0);
  const uint8_t length[2] = {uint8_t(message.size() >> 8), uint8_t(message.size())};
  if (s.ssl3) {
    const Bytes pad1(ssl3_pad_bytes(s), 0x36), pad2(ssl3_pad_bytes(s), 0x5C);
    const Bytes inner =
        digest(md_of(s), {view(secret), view(pad1), view(sequence), view(Bytes{22}), {length, 2}, view(message)});
    return digest(md_of(s), {view(secret), view(pad2), view(inner)});
  }
  const Bytes header = cat({view(sequence), view(Bytes{22, 3, 1}), {length, 2}, view(message)});
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  HMAC(md_of(s), secret.data(), int(secret.size()), header.data(), header.size(), out.data(), &n);
  out.resize(n);
  return out;
}

// RC4, kept here so that the state after the record can be handed on.
struct Rc4 {
  uint8_t s[256];
  uint32_t i = 0, j = 0;
  explicit Rc4(const Bytes& key) {
    for (int k = 0; k < 256; ++k) s[k] = uint8_t(k);
    for (uint32_t k = 0, m = 0; k < 256; ++k) {
      m = (m + s[k] + key[k % key.size()]) & 0xFF;
      std::swap(s[k], s[m]);
    }
  }
  void apply(uint8_t* p, size_t n) {
    for (size_t k = 0; k < n; ++k) {
      i = (i + 1) & 0xFF;
      j = (j + s[i]) & 0xFF;
      std::swap(s[i], s[j]);
      p[k] ^= s[(s[i] + s[j]) & 0xFF];
    }
  }
};

// Single DES lives in OpenSSL's legacy provider, loaded into a library
// context of its own the first time a DES suite needs it.
const EVP_CIPHER* single_des() {
  struct Legacy {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* provider = ctx ? OSSL_PROVIDER_load(ctx, "legacy") : nullptr;
    EVP_CIPHER* des = provider ? EVP_CIPHER_fetch(ctx, "DES-CBC", nullptr) : nullptr;
    ~Legacy() {
      EVP_CIPHER_free(des);
      if (provider) OSSL_PROVIDER_unload(provider);
      OSSL_LIB_CTX_free(ctx);
    }
  };
  static const Legacy legacy;
  return legacy.des;
}

const EVP_CIPHER* cbc_cipher(Bulk bulk) {
  switch (bulk) {
    case Bulk::kDes: return single_des();
    case Bulk::kTripleDes: return EVP_des_ede3_cbc();
    default: return EVP_aes_128_cbc();
  }
}

// One direction's Finished record, encrypted, and the direction's key
// material as it stands after it, laid out for the HIFN installation.
struct Sealed {
  Bytes record;  // the area: the record and its padding (RC4: zeros)
  Bytes block;   // the direction's block of the key material
};

std::optional<Sealed> seal(const Suite& s, const Direction& d, const Bytes& message, size_t blockBytes) {
  Sealed out{cat({view(message), view(record_mac(s, d.mac, message))}), Bytes(blockBytes, 0)};
  std::memcpy(out.block.data() + kMacOffset, d.mac.data(), d.mac.size());
  out.block[kSequenceOffset + 7] = 1;  // the next record's sequence number
  if (s.bulk == Bulk::kRc4) {
    Rc4 rc4(d.key);
    rc4.apply(out.record.data(), out.record.size());
    out.record.resize(area_bytes(s), 0);
    std::memcpy(out.block.data() + kStateOffset, rc4.s, sizeof rc4.s);
    ose::put32(out.block.data(), kStateOffset + 256, rc4.i);
    ose::put32(out.block.data(), kStateOffset + 260, rc4.j);
    return out;
  }
  const size_t area = area_bytes(s), padding = area - out.record.size();
  out.record.resize(area, uint8_t(padding - 1));
  const EVP_CIPHER* cipher = cbc_cipher(s.bulk);
  EVP_CIPHER_CTX* ctx = cipher ? EVP_CIPHER_CTX_new() : nullptr;
  int n = 0;
  const bool sealed = ctx && EVP_EncryptInit_ex(ctx, cipher, nullptr, d.key.data(), d.iv.data()) == 1 &&
                      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                      EVP_EncryptUpdate(ctx, out.record.data(), &n, out.record.data(), int(area)) == 1 &&
                      size_t(n) == area;
  EVP_CIPHER_CTX_free(ctx);
  if (!sealed) return std::nullopt;
  // The next IV is the record's last cipher block.
  std::memcpy(out.block.data() + kStateOffset, out.record.data() + area - s.ivBytes, s.ivBytes);
  std::memcpy(out.block.data() + s.keyOffset(), d.key.data(), d.key.size());
  return out;
}

size_t direction_block_bytes(const Suite& s) { return s.bulk == Bulk::kRc4 ? 320 : s.bulk == Bulk::kAes ? 128 : 96; }

// The inputs of a handshake, read from the gather list; nothing when the
// list does not have the mode's components or their lengths do not fit.
struct Inputs {
  const uint8_t* keyHeader = nullptr;  // server full
  const uint8_t* encryptedSecret = nullptr;
  size_t m = 0;
  Bytes preMaster, master;  // client full, resume
  Bytes clientRandom, serverRandom, messages;
};

Bytes copy(const Component& c) { return {c.bytes, c.bytes + c.length}; }

std::optional<Inputs> read_inputs(const Instruction& in, const List& list, const uint8_t* context) {
  const std::vector<Component>& g = list.gather;
  Inputs out;
  size_t first;  // the first message's component
  if (in.mode == kModeResume) {
    if (g[0].length != kMasterBytes) return std::nullopt;
    out.master = copy(g[0]);
    first = 1;
  } else if (in.mode == kModeClientFull) {
    const size_t secretBytes = (size_t(in.parameter2 & ~kRc4Variant7) + 1) * 4;
    if (secretBytes != kPreMasterBytes) return std::nullopt;
    out.preMaster.assign(context + kClientPreMaster, context + kClientPreMaster + secretBytes);
    first = 0;
  } else {
    if (g[0].length != kKeyHeaderBytes) return std::nullopt;
    const size_t words = in.parameter2 & ~kRc4Variant7;
    out.m = (in.mode == kModeServerFullSmall ? words + 1 : words + 17) * 8;
    if (g[1].length != out.m || out.m < kPreMasterBytes + 11) return std::nullopt;
    out.keyHeader = g[0].bytes;
    out.encryptedSecret = g[1].bytes;
    first = 2;
  }
  if (g[first].length != kRandomBytes || g[first + 1].length != kRandomBytes) return std::nullopt;
  size_t total = 0;
  for (size_t i = first + 2; i < g.size(); ++i) total += g[i].length;
  if (total != in.parameter1()) return std::nullopt;
  out.clientRandom = copy(g[first]);
  out.serverRandom = copy(g[first + 1]);
  for (size_t i = first + 2; i < g.size(); ++i)
    out.messages.insert(out.messages.end(), g[i].bytes, g[i].bytes + g[i].length);
  return out;
}

// An arena pointer as the device addresses it: sign-extended.
uint64_t device_address(const uint8_t* p) { return uint64_t(int64_t(int32_t(uint32_t(uintptr_t(p))))); }

// The server's pre-master secret: the blob's components lie behind its
// header. A block that does not decrypt leaves a random secret, computed
// on to the end, and code 12.
uint8_t decrypt_secret(const Inputs& inputs, Bytes* preMaster) {
  const bool crt = inputs.keyHeader[1] & 1;
  const size_t keyBytes = crt ? 5 * inputs.m / 2 : 2 * inputs.m;
  const uint8_t* key = span(device_address(inputs.keyHeader + kKeyHeaderBytes), keyBytes);
  if (!key) return kNitroxBadSize;
  preMaster->resize(kPreMasterBytes);
  return rsa_decrypt(key, keyBytes, crt, inputs.m, inputs.encryptedSecret, preMaster->data(), kPreMasterBytes);
}

// Writes `bytes` to a scatter component as the device does: the aligned
// words in place, the unaligned head and tail into the component's slot.
void scatter(const Component& to, const Bytes& bytes, uint8_t* slot) {
  const size_t address = uintptr_t(to.bytes), head = 8 - address % 8, tail = (address + to.length) % 8;
  std::memcpy(slot, bytes.data(), head);
  std::memcpy(to.bytes + head, bytes.data() + head, to.length - head - tail);
  std::memcpy(slot + 8, bytes.data() + to.length - tail, tail);
}

}  // namespace

bool is_handshake(const Instruction& in) { return suite_of(in) && known_mode(in); }

size_t handshake_result_bytes(const Instruction& in) { return scatter_count(in) * kSlotBytes; }

uint8_t run_handshake(const Instruction& in, uint8_t* result) {
  const Suite s = *suite_of(in);
  uint8_t* context = span(in.context, kContextBytes);
  const std::optional<List> list = read_list(in.input, gather_counts(in), scatter_count(in));
  if (!context || !list) return kNitroxBadSize;
  const size_t area = area_bytes(s);
  const bool resume = is_resume(in);
  for (size_t i = 0; i < list->scatter.size(); ++i)
    if (list->scatter[i].length != (i == 2 ? kMasterBytes : area)) return kNitroxBadSize;
  std::optional<Inputs> inputs = read_inputs(in, *list, context);
  if (!inputs) return kNitroxBadSize;

  uint8_t code = kNitroxDone;
  if (inputs->keyHeader) {
    code = decrypt_secret(*inputs, &inputs->preMaster);
    if (code != kNitroxDone && code != kNitroxBadPkcsPad) return code;
  }
  const Bytes master =
      resume ? inputs->master : master_of(s, inputs->preMaster, inputs->clientRandom, inputs->serverRandom);
  OPENSSL_cleanse(inputs->preMaster.data(), inputs->preMaster.size());
  const Keys keys = derive(s, master, inputs->clientRandom, inputs->serverRandom);
  if (master.size() != kMasterBytes || keys.client.mac.empty()) return kNitroxBadRecord;

  // A full handshake's client speaks first; a resumed one's server.
  Bytes messages = inputs->messages;
  const Bytes first = finished_message(s, master, messages, !resume);
  messages.insert(messages.end(), first.begin(), first.end());
  const Bytes second = finished_message(s, master, messages, resume);
  const Bytes& clientMessage = resume ? second : first;
  const Bytes& serverMessage = resume ? first : second;
  const size_t blockBytes = direction_block_bytes(s);
  const std::optional<Sealed> client = seal(s, keys.client, clientMessage, blockBytes);
  const std::optional<Sealed> server = seal(s, keys.server, serverMessage, blockBytes);
  if (!client || !server || first.empty() || second.empty()) return kNitroxBadRecord;

  std::memcpy(context + s.blockOffsets[0], client->block.data(), blockBytes);
  std::memcpy(context + s.blockOffsets[1], server->block.data(), blockBytes);
  const std::vector<const Bytes*> outputs = resume
                                                ? std::vector<const Bytes*>{&client->record, &server->record}
                                                : std::vector<const Bytes*>{&server->record, &client->record, &master};
  for (size_t i = 0; i < outputs.size(); ++i) scatter(list->scatter[i], *outputs[i], result + i * kSlotBytes);
  return code;
}

}  // namespace hw::crypto::model
