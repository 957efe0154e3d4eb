// The Nitrox model's handshake opcodes against OpenSSL: libssl's own TLS 1.0
// handshakes replayed through the model byte for byte, the SSL 3.0 and TLS
// 1.0 derivations for known inputs, and what the model refuses.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sanitizer/asan_interface.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "hw/crypto/arena_buffer.h"
#include "hw/crypto/hifn.h"
#include "hw/crypto/nitrox.h"
#include "hw/crypto/test_key.h"
#include "hw/crypto/tls_prf.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace hw::crypto {
namespace {

using Bytes = std::vector<uint8_t>;
using test::ArenaBuffer;
using test::TestKey;
using test::tls_prf;

// The model is given addresses as 32-bit words, so each pointer put into a list or an instruction
// goes through here first.
uint32_t word(const void* p) { return ose::toWord32(p); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }
Bytes slice(const uint8_t* p, size_t n) { return Bytes(p, p + n); }

// A handshake call as the crypto API lays it out: the key material at the
// crypto buffer's start, the instruction at 816, the list at 848, the
// result slots at 1016; inputs and results (at unaligned addresses) in a
// second buffer.
struct Call {
  // The crypto buffer's 2048 bytes and room behind them for whatever a
  // spoilt instruction names from inside them (a length is at most 16 bits),
  // so that the device never writes past the allocation.
  static constexpr size_t kCryptoBytes = 2048, kCryptoRoom = kCryptoBytes + (1 << 16) + 1024, kDataBytes = 1 << 17;
  ArenaBuffer crypto{kCryptoRoom}, data{kDataBytes};
  size_t used = 0;
  // Each entry is a component's 32-bit address and its length. prepare() writes both vectors into
  // the list, and the scatter entries also tell run(), result() and completion() where the outputs
  // lie.
  std::vector<std::pair<uint32_t, size_t>> gathers, scatters;
  // These three pointers are computed from crypto.p, so the buffers have to be declared above
  // them.
  uint8_t* instruction = crypto.p + 816;
  uint8_t* list = crypto.p + 848;
  uint8_t* slots = crypto.p + 1016;

  uint8_t* take(size_t n) {
    // Every offset comes out as 3 modulo 8, with 11 to 18 unused bytes in front of it. From 0 the
    // first offset is 11; after 48 bytes there, used is 59 and the next offset is 75. Odd offsets
    // make the scatter outputs need the head and tail copies in run().
    used = (used + 15) / 8 * 8 + 3;
    uint8_t* p = data.p + used;
    used += n;
    return p;
  }
  // Copies the bytes into the data buffer and lists that copy, so spoiling the call later never
  // touches the caller's bytes.
  void gather(const Bytes& b) {
    uint8_t* p = take(b.size());
    std::memcpy(p, b.data(), b.size());
    gathers.push_back({word(p), b.size()});
  }
  // Lists bytes that already lie in the arena. The key blob needs this: only its 8-byte header is
  // a component, while the rest of the blob has to follow it in memory.
  void gather_at(const uint8_t* p, size_t n) { gathers.push_back({word(p), n}); }
  void scatter(size_t n) { scatters.push_back({word(take(n)), n}); }
  const uint8_t* scattered(size_t i) const { return ose::fromWord32<uint8_t>(scatters[i].first); }
  Bytes result(size_t i) const { return slice(scattered(i), scatters[i].second); }
  // The completion word follows one 16-byte slot per scatter component, so with three of them it
  // is at slots + 48, offset 1064 of the crypto buffer. It goes by the scatters the call was built
  // with, even when a test has changed the count in the list.
  const uint8_t* completion() const { return slots + 16 * scatters.size(); }

  // Call this after the last gather and scatter, because it freezes their counts, lengths and
  // addresses into the list. Later spoiling works directly on the instruction and list bytes, so
  // calling it again would undo that.
  void prepare(uint8_t opcode, uint8_t mode, uint16_t p1, uint16_t p2) {
    std::memset(instruction, 0, kNitroxInstructionBytes);
    instruction[0] = opcode;
    instruction[1] = mode;
    ose::put16(instruction, 2, p1);
    ose::put16(instruction, 4, p2);
    ose::put16(instruction, 6, 16);
    // word() is widened with zeros here, which equals the sign-extended form the model expects
    // only for addresses below 2^31.
    ose::put64(instruction, 8, word(list));
    ose::put64(instruction, 16, word(slots));
    ose::put64(instruction, 24, word(crypto.p));
    // Components go four to a group, and scatters start in a group of their own even if the last
    // gather group has room. Eight gathers and three scatters take 2 + 1 groups; seven gathers
    // take 2 as well, with one entry left zero.
    const size_t gatherGroups = (gathers.size() + 3) / 4, groups = gatherGroups + (scatters.size() + 3) / 4;
    std::memset(list, 0, 8 + groups * kNitroxGatherGroupBytes);
    ose::put16(list, 4, uint16_t(gathers.size()));
    ose::put16(list, 6, uint16_t(scatters.size()));
    for (size_t i = 0; i < gathers.size() + scatters.size(); ++i) {
      const bool s = i >= gathers.size();
      const size_t k = s ? i - gathers.size() : i;
      const auto& c = s ? scatters[k] : gathers[k];
      uint8_t* group = list + 8 + ((s ? gatherGroups : 0) + k / 4) * kNitroxGatherGroupBytes;
      // A group holds four 16-bit lengths and then four 64-bit addresses. Gather component 5 is
      // entry 1 of the second group, so its length goes to byte 2 and its address to byte 16 of
      // that group.
      ose::put16(group, 2 * (k % 4), uint16_t(c.second));
      ose::put64(group, 8 + 8 * (k % 4), c.first);
    }
  }
  // Carries the call out and, as the crypto API's finish does, copies each
  // scatter component's head and tail from its slot into place.
  uint8_t run() {
    const uint8_t code = nitrox_execute(word(instruction));
    // The code is returned and also stored in the last byte of the completion word; both have to
    // agree on every run, including refused ones.
    EXPECT_EQ(completion()[7], code);
    // After a refusal the slots hold no results, so copying them would overwrite data that the
    // test for bad lists expects unchanged.
    for (size_t i = 0; i < scatters.size() && code != kNitroxBadSize; ++i) {
      const uint32_t a = scatters[i].first, end = a + uint32_t(scatters[i].second);
      // For 48 bytes at an address that is 3 modulo 8, the head is 5 bytes and the tail 3, and the
      // 40 bytes between must already be in place. A component that ends on a multiple of 8 gets
      // no tail. The copies presume a component of at least 8 bytes.
      std::memcpy(ose::fromWord32<uint8_t>(a), slots + 16 * i, 8 - a % 8);
      std::memcpy(ose::fromWord32<uint8_t>(end - end % 8), slots + 16 * i + 8, end % 8);
    }
    return code;
  }
};

// ---- OpenSSL's side ----

Bytes hash(const char* name, const Bytes& in) {
  // The buffer starts at the largest digest size and is cut to what the digest wrote, 16 bytes for
  // MD5 and 20 for SHA1.
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  EVP_Digest(in.data(), in.size(), out.data(), &n, EVP_get_digestbyname(name), nullptr);
  out.resize(n);
  return out;
}

// SSL 3.0 as RFC 6101 gives it.
Bytes ssl3_block(const Bytes& secret, const Bytes& seed, size_t n) {
  // Round i puts i + 1 copies of the letter 'A' + i in front (A, BB, CCC) and adds 16 bytes of MD5
  // output. A 48-byte master secret takes three rounds; a 104-byte key block takes seven, cut down
  // from 112 bytes.
  Bytes out;
  for (int i = 0; out.size() < n; ++i)
    out = cat({out, hash("MD5", cat({secret, hash("SHA1", cat({Bytes(i + 1, uint8_t('A' + i)), secret, seed}))}))});
  out.resize(n);
  return out;
}
// The body is an MD5 and then a SHA1 nested hash, each with its own pad length, which gives 16 +
// 20 = 36 bytes, the length in the message header. The sender text is what makes the two sides'
// values differ over the same messages.
Bytes ssl3_finished(const Bytes& master, const Bytes& messages, const char* sender) {
  Bytes body;
  for (const auto& [name, pad] : {std::pair{"MD5", 48}, std::pair{"SHA1", 40}})
    body = cat({body, hash(name, cat({master, Bytes(pad, 0x5C),
                                      hash(name, cat({messages, text(sender), master, Bytes(pad, 0x36)}))}))});
  return cat({{20, 0, 0, 36}, body});
}
Bytes ssl3_mac(const char* md, const Bytes& secret, const Bytes& message) {
  const size_t pad = std::string(md) == "MD5" ? 48 : 40;
  // The MAC covers a zero sequence number, the record type 22 and a two-byte length, but no
  // protocol version, unlike tls_mac(). The length's high byte is fixed at 0, so messages must be
  // shorter than 256 bytes; a Finished here is 40.
  const Bytes header = cat({Bytes(8, 0), {22, 0, uint8_t(message.size())}});
  return hash(md, cat({secret, Bytes(pad, 0x5C), hash(md, cat({secret, Bytes(pad, 0x36), header, message}))}));
}
Bytes tls_finished(const Bytes& master, const Bytes& messages, const char* label) {
  // The PRF's seed is the MD5 and SHA1 digests of the messages joined, 36 bytes, and its output is
  // cut to the 12 bytes the header announces.
  return cat({{20, 0, 0, 12}, tls_prf(master, label, cat({hash("MD5", messages), hash("SHA1", messages)}), 12)});
}
Bytes tls_mac(const char* md, const Bytes& secret, const Bytes& message) {
  // Sequence number 0, type 22, version 3.1 and a length that must fit in one byte come before the
  // message. The sequence number is 0 because a Finished is the first record under new keys.
  const Bytes header = cat({Bytes(8, 0), {22, 3, 1, 0, uint8_t(message.size())}, message});
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  HMAC(EVP_get_digestbyname(md), secret.data(), int(secret.size()), header.data(), header.size(), out.data(), &n);
  out.resize(n);
  return out;
}

// TLS 1.0's PRF with an empty secret (the export IV block), which OpenSSL's
// KDF does not take: P_MD5 and P_SHA1 with an empty HMAC key.
Bytes iv_block(const Bytes& randoms, size_t n) {
  const Bytes seed = cat({text("IV block"), randoms});
  Bytes out(n, 0);
  // The PRF splits its secret between an MD5 and a SHA1 stream and XORs the two. Both halves of an
  // empty secret are empty, so the same empty key serves both passes.
  for (const char* md : {"MD5", "SHA1"}) {
    const EVP_MD* type = EVP_get_digestbyname(md);
    auto hmac = [&](const Bytes& in) {
      Bytes h(EVP_MAX_MD_SIZE);
      unsigned len = 0;
      HMAC(type, "", 0, in.data(), in.size(), h.data(), &len);
      h.resize(len);
      return h;
    };
    Bytes a = seed, stream;
    while (stream.size() < n) {
      // a starts as the seed and is hashed again before each output block, so it must be advanced
      // first. MD5 yields 16 bytes a round and SHA1 20, so the last block may run past n; only n
      // bytes are XORed.
      a = hmac(a);
      stream = cat({stream, hmac(cat({a, seed}))});
    }
    for (size_t i = 0; i < n; ++i) out[i] ^= stream[i];
  }
  return out;
}

// Decrypts a record with OpenSSL's cipher (RC4 and DES from the legacy
// provider, in a library context of the test's own).
Bytes decrypt(const char* cipherName, const Bytes& key, const Bytes& iv, const Bytes& record) {
  // Built on the first call and kept until the process ends. Loading a provider explicitly turns
  // off the automatic loading of the default one in that context, so both are loaded by name, and
  // OpenSSL's global context stays as it was.
  static OSSL_LIB_CTX* libctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_load(c, "default");
    OSSL_PROVIDER_load(c, "legacy");
    return c;
  }();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(libctx, cipherName, nullptr);
  EXPECT_NE(cipher, nullptr) << cipherName;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(record.size());
  int n = 0;
  // No key length is set, so the key must have the cipher's default length: 16 bytes for RC4 and
  // AES-128, 8 for DES, 24 for triple DES. Export suites therefore have to pass their final key,
  // not the 5 or 7 bytes from the key block.
  EVP_DecryptInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data());
  // With padding on, OpenSSL would hold back the last block for a final call that is not made
  // here. The record's padding also follows TLS, where 12 bytes of padding each hold 11, and the
  // callers check it themselves.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_DecryptUpdate(ctx, out.data(), &n, record.data(), int(record.size()));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return out;
}

// ---- libssl's TLS 1.0 handshake in memory ----

X509* self_signed(EVP_PKEY* key) {
  // The caller owns the certificate and frees it. The signature comes last since it covers every
  // field set before it; the subject doubles as the issuer. The clients here leave peer
  // verification at OpenSSL's default for clients, off, so no trust store is needed.
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const uint8_t*>("model"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509_sign(x, key, EVP_sha256());
  return x;
}

// TLS 1.0 with one RSA suite, no extended master secret, no tickets (so
// that a resumed handshake has the session id's two hellos).
SSL_CTX* tls10(const SSL_METHOD* method, const char* suite) {
  SSL_CTX* ctx = SSL_CTX_new(method);
  // Newer OpenSSL releases refuse TLS 1.0 at higher security levels, so the level is lowered both
  // here and in the cipher string.
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_cipher_list(ctx, (std::string(suite) + ":@SECLEVEL=0").c_str());
  // An extended master secret would be derived from a hash of the messages instead of the two
  // randoms, and encrypt-then-MAC would compute the MAC over ciphertext. Either would make the
  // recorded bytes differ from the derivation replayed here.
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_EXTENDED_MASTER_SECRET | SSL_OP_NO_ENCRYPT_THEN_MAC);
  return ctx;
}

// What one handshake left behind, all of it seen from the client. The messages are in plain text
// with their 4-byte headers, while the two Finished bodies are as encrypted on the wire. session
// is a reference of its own that the receiver of the struct must free.
struct Wire {
  Bytes clientRandom, serverRandom, master;
  std::vector<Bytes> messages;           // the handshake messages in order
  Bytes clientFinished, serverFinished;  // the encrypted records' bodies
  SSL_SESSION* session = nullptr;
};

// The body of the first handshake record behind a ChangeCipherSpec.
struct Records {
  // bytes collects one direction's whole traffic from the start. Each take() parses it again from
  // the beginning, so a record split over two calls is found once its remainder has arrived.
  Bytes bytes, finished;
  void take(BIO* from, BIO* to) {
    char chunk[4096];
    for (int n; (n = BIO_read(from, chunk, sizeof chunk)) > 0;) {
      BIO_write(to, chunk, n);
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    bool ccs = false;
    for (size_t at = 0; at + 5 <= bytes.size();) {
      const size_t length = size_t(bytes[at + 3]) << 8 | bytes[at + 4];
      // The rest of this record has not arrived yet, so it is left for the next take().
      if (at + 5 + length > bytes.size()) break;
      // Type 22 is a handshake record and 20 a ChangeCipherSpec. Only the first handshake record
      // after the change is kept, and the empty() test stops later passes from replacing it.
      if (ccs && bytes[at] == 22 && finished.empty()) finished = slice(&bytes[at + 5], length);
      ccs = ccs || bytes[at] == 20;
      at += 5 + length;
    }
  }
};

Wire handshake(SSL_CTX* server, SSL_CTX* client, SSL_SESSION* resume) {
  Wire wire;
  SSL *c = SSL_new(client), *s = SSL_new(server);
  BIO *cIn = BIO_new(BIO_s_mem()), *cOut = BIO_new(BIO_s_mem());
  BIO *sIn = BIO_new(BIO_s_mem()), *sOut = BIO_new(BIO_s_mem());
  // SSL_set_bio hands both BIOs to the connection, so SSL_free releases them. Nothing links the
  // two ends but the loop below, which carries each side's output to the other's input.
  SSL_set_bio(c, cIn, cOut);
  SSL_set_bio(s, sIn, sOut);
  if (resume) SSL_set_session(c, resume);
  // The callback on the client alone sees every handshake message, sent and received, in order and
  // before encryption or after decryption. Other content types are dropped, so the indices in
  // messages count handshake messages only.
  SSL_set_msg_callback(c, [](int, int, int type, const void* buf, size_t len, SSL*, void* arg) {
    if (type == SSL3_RT_HANDSHAKE)
      static_cast<Wire*>(arg)->messages.push_back(slice(static_cast<const uint8_t*>(buf), len));
  });
  SSL_set_msg_callback_arg(c, &wire);
  SSL_set_connect_state(c);
  SSL_set_accept_state(s);
  Records fromClient, fromServer;
  // The bound of 20 rounds makes a handshake that gets stuck end in the failed expectation below
  // instead of looping for ever.
  for (int i = 0; i < 20 && !(SSL_is_init_finished(c) && SSL_is_init_finished(s)); ++i) {
    SSL_do_handshake(c);
    fromClient.take(cOut, sIn);
    SSL_do_handshake(s);
    fromServer.take(sOut, cIn);
  }
  EXPECT_TRUE(SSL_is_init_finished(c) && SSL_is_init_finished(s));
  // A resumption that libssl silently turned into a full handshake would yield other messages and
  // keys, so it is caught here.
  EXPECT_EQ(SSL_session_reused(c), resume != nullptr);
  wire.clientFinished = fromClient.finished;
  wire.serverFinished = fromServer.finished;
  wire.clientRandom.resize(32);
  wire.serverRandom.resize(32);
  wire.master.resize(48);
  SSL_get_client_random(c, wire.clientRandom.data(), 32);
  SSL_get_server_random(c, wire.serverRandom.data(), 32);
  SSL_SESSION_get_master_key(SSL_get_session(c), wire.master.data(), 48);
  wire.session = SSL_get1_session(c);
  // A connection freed without a shutdown takes its session out of the
  // cache.
  SSL_set_shutdown(c, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  SSL_set_shutdown(s, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  SSL_free(c);
  SSL_free(s);
  return wire;
}

// Sums the messages from `from` up to but not including `to`; both must lie within the vector. The
// result becomes parameter 1, so the range has to cover exactly the messages that are gathered.
size_t total(const std::vector<Bytes>& messages, size_t from, size_t to) {
  size_t n = 0;
  for (size_t i = from; i < to; ++i) n += messages[i].size();
  return n;
}

// key, iv and area are byte counts; blockAt gives the offsets of the client's and server's blocks
// in the crypto buffer, and keyAt the cipher key's offset within a block. The area of 48 is a
// 16-byte Finished and 20-byte MAC, padded to whole AES blocks.
struct LibsslCase {
  const char* suite;
  uint8_t opcode;
  unsigned bits;
  size_t key, iv, area;
  size_t blockAt[2], keyAt;
};

// Each direction's MAC secret and key from OpenSSL's key block, its IV the
// wire record's last cipher block, its next sequence number 1.
void expect_keys(const Call& call, const LibsslCase& k, const Wire& wire) {
  const Bytes keyBlock =
      tls_prf(wire.master, "key expansion", cat({wire.serverRandom, wire.clientRandom}), 2 * (20 + k.key + k.iv));
  for (int side = 0; side < 2; ++side) {
    SCOPED_TRACE(side == 0 ? "client" : "server");
    const Bytes& record = side == 0 ? wire.clientFinished : wire.serverFinished;
    const uint8_t* block = call.crypto.p + k.blockAt[side];
    // The key block holds both MAC secrets, then both keys, then both IVs. With 16-byte keys the
    // client's secret is at 0, the server's at 20, the client's key at 40 and the server's at 56.
    // The seed above has the server's random first, the reverse of the master secret's.
    EXPECT_EQ(slice(block, 20), slice(&keyBlock[20 * side], 20));
    EXPECT_EQ(slice(block + k.keyAt, k.key), slice(&keyBlock[40 + k.key * side], k.key));
    EXPECT_EQ(slice(block + 56, k.iv), slice(record.data() + record.size() - k.iv, k.iv));
    EXPECT_EQ(slice(block + 24, 8), (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
  }
}

// In a full handshake the outputs are the server's Finished, the client's Finished and the master
// secret, in that order. The ASSERT leaves only this helper, so the caller carries on with its
// next replay.
void expect_full(Call& call, const LibsslCase& k, const Wire& wire) {
  ASSERT_EQ(call.run(), kNitroxDone);
  EXPECT_EQ(call.result(0), wire.serverFinished);
  EXPECT_EQ(call.result(1), wire.clientFinished);
  EXPECT_EQ(call.result(2), wire.master);
  expect_keys(call, k, wire);
}

// The server's full handshake decrypts the secret itself.
void replay_server_full(const LibsslCase& k, const TestKey& key, const Wire& wire) {
  const std::vector<Bytes>& msg = wire.messages;
  Call call;
  // The whole blob is copied, but only its first 8 bytes are listed, so the remaining parts must
  // stay directly behind the header.
  uint8_t* blob = call.take(key.crt.size());
  std::memcpy(blob, key.crt.data(), key.crt.size());
  call.gather_at(blob, 8);
  // Message 4 is the client's key exchange: 4 bytes of header and 2 of length come before the
  // encrypted secret, hence the 6. Certificate and done are joined to keep the list at eight
  // gather components; the hash over them is the same.
  for (const Bytes& b : {slice(msg[4].data() + 6, k.bits / 8), wire.clientRandom, wire.serverRandom, msg[0], msg[1],
                         cat({msg[2], msg[3]}), msg[4]})
    call.gather(b);
  for (size_t n : {k.area, k.area, size_t(48)}) call.scatter(n);
  // Both sizes of modulus give 15 here: 1024 / 64 - 1 and 2048 / 64 - 17. Only the mode, 0x85 or
  // 0x83, tells them apart, so the two values have to be chosen together.
  const uint16_t size = uint16_t(k.bits <= 1024 ? k.bits / 64 - 1 : k.bits / 64 - 17);
  call.prepare(k.opcode, k.bits <= 1024 ? 0x85 : 0x83, uint16_t(total(msg, 0, 5)), size);
  expect_full(call, k, wire);
}

// The client's has the secret in the crypto buffer.
void replay_client_full(const LibsslCase& k, const TestKey& key, const Wire& wire) {
  const std::vector<Bytes>& msg = wire.messages;
  Call call;
  // libssl does not hand out the pre-master secret, so it is recovered by decrypting the key
  // exchange with the server's private key. The master secret in the third output then confirms
  // it.
  const Bytes secret = key.openssl(EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, slice(msg[4].data() + 6, k.bits / 8));
  std::memcpy(call.crypto.p + 128, secret.data(), 48);
  for (const Bytes& b : {wire.clientRandom, wire.serverRandom, msg[0], msg[1], msg[2], msg[3], msg[4]}) call.gather(b);
  for (size_t n : {k.area, k.area, size_t(48)}) call.scatter(n);
  call.prepare(k.opcode, 0x8A, uint16_t(total(msg, 0, 5)), 11);
  expect_full(call, k, wire);
}

// A resumed one: the server's Finished comes first.
void replay_resume(const LibsslCase& k, const Bytes& master, const Wire& wire) {
  // Two hellos and two Finished. A handshake that fell back to the full form would have seven
  // messages, and the indices below would mean something else.
  ASSERT_EQ(wire.messages.size(), 4u);
  Call call;
  for (const Bytes& b : {master, wire.clientRandom, wire.serverRandom, wire.messages[0], wire.messages[1]})
    call.gather(b);
  for (size_t n : {k.area, k.area}) call.scatter(n);
  // The opcode is the full handshake's with bit 0x40 cleared, so 0xE8 becomes 0xA8. The master
  // secret is an input here, so there are two outputs instead of three, and only the two hellos
  // count towards parameter 1.
  call.prepare(uint8_t(k.opcode & ~0x40), 0x8C, uint16_t(total(wire.messages, 0, 2)), 0);
  ASSERT_EQ(call.run(), kNitroxDone);
  // The outputs swap places against a full handshake: the client's Finished is first, because it
  // is the later of the two here.
  EXPECT_EQ(call.result(0), wire.clientFinished);
  EXPECT_EQ(call.result(1), wire.serverFinished);
}

TEST(CryptoModel, LibsslHandshakesReplayedThroughTheModelGiveTheirFinishedRecordsAndKeys) {
  // This libssl's only TLS 1.0 RSA suite, with both sizes of modulus.
  const LibsslCase cases[] = {
      {"AES128-SHA", 0xE8, 1024, 16, 16, 48, {176, 304}, 72},
      {"AES128-SHA", 0xE8, 2048, 16, 16, 48, {176, 304}, 72},
  };
  ose::test::in_kernel([&] {
    for (const LibsslCase& k : cases) {
      SCOPED_TRACE(testing::Message() << k.suite << " with " << k.bits << " bits");
      TestKey key(k.bits);
      SSL_CTX *server = tls10(TLS_server_method(), k.suite), *client = tls10(TLS_client_method(), k.suite);
      X509* cert = self_signed(key.pkey);
      SSL_CTX_use_certificate(server, cert);
      SSL_CTX_use_PrivateKey(server, key.pkey);
      // This run has to come first: it puts the session in the server's cache and supplies the one
      // the second run offers.
      const Wire full = handshake(server, client, nullptr);
      const Wire again = handshake(server, client, full.session);
      // hellos, certificate, done, key exchange, two Finished
      EXPECT_EQ(full.messages.size(), 7u);
      // The replays index the messages without checks of their own, so they run only when all
      // seven were seen.
      if (full.messages.size() == 7) {
        replay_server_full(k, key, full);
        replay_client_full(k, key, full);
        // The resumed handshake shares the first one's master secret but has new randoms, so its
        // Finished records come from a new key block.
        replay_resume(k, full.master, again);
      }
      // Each handshake() returned a counted reference, also when both refer to the same session,
      // so both are released.
      SSL_SESSION_free(full.session);
      SSL_SESSION_free(again.session);
      X509_free(cert);
      SSL_CTX_free(server);
      SSL_CTX_free(client);
    }
  });
}

// The next `n` bytes of key stream from an RC4 state as the model leaves
// it: the permutation, then i and j.
Bytes rc4_stream(const uint8_t* state, size_t n) {
  // Works on a copy, so the state in the crypto buffer is left as the model wrote it. The
  // permutation and two 32-bit indices take 264 bytes; starting at 56 in the client's block at 176
  // they end at 496, where the server's block begins.
  Bytes s(state, state + 256);
  uint32_t i = ose::get32(state, 256), j = ose::get32(state, 260);
  Bytes out(n);
  for (uint8_t& b : out) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    b = s[(s[i] + s[j]) & 0xFF];
  }
  return out;
}

// key is what each side takes from the key block, finalKey what the cipher is given. They differ
// only for export suites, where 5 or 7 bytes are stretched to 16 for RC4 or 8 for DES. variant is
// ORed into parameter 2.
struct SuiteCase {
  uint8_t opcode;
  uint16_t variant;
  const char* cipher;
  size_t key, finalKey, iv, otherBlock, keyAt;

  // The digest and the protocol are read off the opcode's two lowest bits: 0xE4 is SHA1 on TLS
  // 1.0, 0xE7 is MD5 on SSL 3.0.
  bool md5() const { return opcode & 1; }
  bool ssl3() const { return opcode & 2; }
  bool rc4() const { return iv == 0; }
  bool exportable() const { return key != finalKey; }
  const char* md() const { return md5() ? "MD5" : "SHA1"; }
  size_t mdBytes() const { return md5() ? 16 : 20; }
  // A Finished with its header is 4 + 36 bytes in SSL 3.0 and 4 + 12 in TLS 1.0, and the MAC
  // follows it.
  size_t record() const { return (ssl3() ? 40 : 16) + mdBytes(); }
  // RC4 records are rounded up to 8 bytes: 36 becomes 40 and 32 stays 32. Block ciphers need at
  // least one byte of padding, so they go to the next higher multiple: 36 becomes 48 for AES and
  // 40 for DES, and an exact multiple would gain a whole block.
  size_t area() const { return rc4() ? (record() + 7) / 8 * 8 : (record() + iv) / iv * iv; }
};

struct KnownInputs {
  Bytes preMaster = Bytes(48), clientRandom = Bytes(32), serverRandom = Bytes(32);
  std::vector<Bytes> messages = {text("client hello"), text("server hello"), text("certificate"), text("done"),
                                 text("key exchange")};
  // Initialised from messages, so it must stay declared after it.
  Bytes transcript = cat({messages[0], messages[1], messages[2], messages[3], messages[4]});
  KnownInputs() {
    for (size_t i = 0; i < 48; ++i) preMaster[i] = uint8_t(3 * i + 1);
    // The two randoms share no byte value, so swapping them anywhere in the derivation changes the
    // result.
    for (size_t i = 0; i < 32; ++i) clientRandom[i] = uint8_t(0xC0 + i), serverRandom[i] = uint8_t(0x50 ^ i);
  }
};

// What OpenSSL (and RFC 6101) derive for the known inputs.
struct Reference {
  // Index 0 is the client and 1 the server in each array. For export suites the constructor first
  // fills keys with the short values from the key block, and export_keys() replaces them.
  Bytes master, keyBlock, keys[2], iv[2], messages[2];

  // An export suite's cipher keys and IVs from its key material.
  void export_keys(const SuiteCase& k, const Bytes& cs, const Bytes& sc) {
    if (k.ssl3()) {
      // SSL 3.0 hashes each side's short key with the randoms, in opposite orders for the two
      // sides. The 16-byte digest is then cut to the cipher's key or IV length.
      keys[0] = slice(hash("MD5", cat({keys[0], cs})).data(), k.finalKey);
      keys[1] = slice(hash("MD5", cat({keys[1], sc})).data(), k.finalKey);
      iv[0] = slice(hash("MD5", cs).data(), k.iv);
      iv[1] = slice(hash("MD5", sc).data(), k.iv);
      return;
    }
    // TLS 1.0 uses the client's random first for both sides; the label is what separates them. The
    // IVs need no secret at all, and one block yields the client's and then the server's.
    keys[0] = tls_prf(keys[0], "client write key", cs, k.finalKey);
    keys[1] = tls_prf(keys[1], "server write key", cs, k.finalKey);
    const Bytes ivBlock = k.iv ? iv_block(cs, 2 * k.iv) : Bytes(2 * k.iv);
    iv[0] = slice(ivBlock.data(), k.iv);
    iv[1] = slice(ivBlock.data() + k.iv, k.iv);
  }

  Reference(const SuiteCase& k, const KnownInputs& in) {
    // Both orders are needed: the master secret is seeded with the client's random first, the key
    // block with the server's first.
    const Bytes cs = cat({in.clientRandom, in.serverRandom}), sc = cat({in.serverRandom, in.clientRandom});
    master = k.ssl3() ? ssl3_block(in.preMaster, cs, 48) : tls_prf(in.preMaster, "master secret", cs, 48);
    // Export suites take no IVs from the key block. A 5-byte RC4 suite with MD5 needs 2 * (16 + 5)
    // = 42 bytes, while plain DES with SHA1 needs 2 * (20 + 8 + 8) = 72.
    const size_t md = k.mdBytes(), ivs = k.exportable() ? 0 : k.iv, blockBytes = 2 * (md + k.key + ivs);
    keyBlock = k.ssl3() ? ssl3_block(master, sc, blockBytes) : tls_prf(master, "key expansion", sc, blockBytes);
    for (int side = 0; side < 2; ++side) {
      keys[side] = slice(&keyBlock[2 * md + side * k.key], k.key);
      iv[side] = slice(&keyBlock[2 * (md + k.key) + side * ivs], ivs);
    }
    if (k.exportable()) export_keys(k, cs, sc);
    messages[0] = k.ssl3() ? ssl3_finished(master, in.transcript, "CLNT")
                           : tls_finished(master, in.transcript, "client finished");
    // The server's Finished also covers the client's, in plain text and with its header, so the
    // client's has to be built first.
    const Bytes withClient = cat({in.transcript, messages[0]});
    messages[1] =
        k.ssl3() ? ssl3_finished(master, withClient, "SRVR") : tls_finished(master, withClient, "server finished");
  }
};

// One side's sealed Finished and key material against the reference.
void expect_side(const SuiteCase& k, const Reference& ref, const Call& call, int side) {
  SCOPED_TRACE(side == 0 ? "client" : "server");
  const Bytes& message = ref.messages[side];
  const Bytes secret = slice(&ref.keyBlock[side * k.mdBytes()], k.mdBytes());
  const Bytes mac = k.ssl3() ? ssl3_mac(k.md(), secret, message) : tls_mac(k.md(), secret, message);
  const Bytes sealed = call.result(side == 0 ? 1 : 0);
  const size_t record = k.record(), area = k.area();
  // For RC4 only the record itself is decrypted, since the bytes up to the end of the area are
  // zero fill and not ciphertext. For block ciphers the area is the record with its padding.
  const Bytes plain = decrypt(k.cipher, ref.keys[side], ref.iv[side], slice(sealed.data(), k.rc4() ? record : area));
  EXPECT_EQ(slice(plain.data(), message.size()), message);
  EXPECT_EQ(slice(plain.data() + message.size(), k.mdBytes()), mac);
  const uint8_t* block = call.crypto.p + (side == 0 ? 176 : k.otherBlock);
  EXPECT_EQ(slice(block, k.mdBytes()), secret);
  if (k.rc4()) {
    // The state after the record: the stream goes on from there.
    const Bytes stream = decrypt(k.cipher, ref.keys[side], {}, Bytes(record + 16, 0));
    // Decrypting zeros gives the bare key stream. Sealing a 36-byte record used bytes 0 to 35, so
    // the state left by the model must go on with bytes 36 to 51.
    EXPECT_EQ(rc4_stream(block + 56, 16), slice(stream.data() + record, 16));
    EXPECT_EQ(slice(sealed.data() + record, area - record), Bytes(area - record, 0));
  } else {
    // Each padding byte holds the padding's length less one. A 36-byte record in a 48-byte area
    // ends in 12 bytes of value 11.
    EXPECT_EQ(slice(plain.data() + record, area - record), Bytes(area - record, uint8_t(area - record - 1)));
    // The next record is chained to this one, so the IV left in the block must be the last
    // ciphertext block.
    EXPECT_EQ(slice(block + 56, k.iv), slice(sealed.data() + area - k.iv, k.iv));
    EXPECT_EQ(slice(block + k.keyAt, k.finalKey), ref.keys[side]);
  }
}

TEST(CryptoModel, EverySuiteDerivesAndSealsAsSsl3AndTls10Have) {
  const SuiteCase cases[] = {
      {0xE0, 0, "RC4", 16, 16, 0, 496, 0},
      {0xE1, 0, "RC4", 16, 16, 0, 496, 0},
      {0xE2, 0, "RC4", 16, 16, 0, 496, 0},
      {0xE3, 0, "RC4", 16, 16, 0, 496, 0},
      {0xE5, 0, "RC4", 5, 16, 0, 496, 0},
      {0xE7, 0, "RC4", 5, 16, 0, 496, 0},
      {0xE4, 0x8000, "RC4", 7, 16, 0, 496, 0},
      {0xE6, 0x8000, "RC4", 7, 16, 0, 496, 0},
      {0xF0, 0, "DES-CBC", 8, 8, 8, 272, 64},
      {0xF2, 0, "DES-CBC", 8, 8, 8, 272, 64},
      {0xF4, 0, "DES-CBC", 5, 8, 8, 272, 64},
      {0xF6, 0, "DES-CBC", 5, 8, 8, 272, 64},
      {0xFC, 0, "DES-CBC", 7, 8, 8, 272, 64},
      {0xFE, 0, "DES-CBC", 7, 8, 8, 272, 64},
      {0xF8, 0, "DES-EDE3-CBC", 24, 24, 8, 272, 64},
      {0xFA, 0, "DES-EDE3-CBC", 24, 24, 8, 272, 64},
      {0xE8, 0, "AES-128-CBC", 16, 16, 16, 304, 72},
      {0xEB, 0, "AES-128-CBC", 16, 16, 16, 304, 72},
  };
  const KnownInputs in;
  ose::test::in_kernel([&] {
    for (const SuiteCase& k : cases) {
      SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << int(k.opcode));
      // Worked out with OpenSSL alone and before the model runs, so no output of the model feeds
      // into what it is compared with.
      const Reference ref(k, in);
      Call call;
      std::memcpy(call.crypto.p + 128, in.preMaster.data(), 48);
      for (const Bytes& b : {in.clientRandom, in.serverRandom, in.messages[0], in.messages[1], in.messages[2],
                             in.messages[3], in.messages[4]})
        call.gather(b);
      for (size_t n : {k.area(), k.area(), size_t(48)}) call.scatter(n);
      call.prepare(k.opcode, 0x8A, uint16_t(in.transcript.size()), uint16_t(11 | k.variant));
      ASSERT_EQ(call.run(), kNitroxDone);
      EXPECT_EQ(call.result(2), ref.master);
      for (int side = 0; side < 2; ++side) expect_side(k, ref, call, side);
    }
  });
}

// A server's full handshake of known inputs with a 1024-bit key: the blob
// behind its 8-byte header component, the secret encrypted by OpenSSL.
struct ServerFull : Call {
  static constexpr size_t kArea = 48;  // AES with SHA-1 on TLS 1.0
  explicit ServerFull(const TestKey& key, const Bytes& encrypted) {
    uint8_t* blob = take(key.crt.size());
    std::memcpy(blob, key.crt.data(), key.crt.size());
    gather_at(blob, 8);
    for (const Bytes& b : {encrypted, Bytes(32, 0xC1), Bytes(32, 0x5E), text("hello"), text("hello back"),
                           text("certificate and done"), text("key exchange")})
      gather(b);
    for (size_t n : {kArea, kArea, size_t(48)}) scatter(n);
    // The sum is the lengths of the four message texts, 47 in all, and has to change with them.
    // The 15 stands for a 1024-bit modulus in mode 0x85, as in replay_server_full().
    prepare(0xE8, 0x85, 5 + 10 + 20 + 12, 15);
  }
  // Gives the group that holds component i; the caller adds the place within it, 2 * (i % 4) for
  // the length or 8 + 8 * (i % 4) for the address. Eight gathers fill two groups exactly, so index
  // 8 is the first scatter component.
  uint8_t* component(size_t i) { return list + 8 + (i / 4) * kNitroxGatherGroupBytes; }
};

TEST(CryptoModel, AHandshakeWhoseSecretDoesNotDecryptGoesOnWithARandomOneAndGivesTwelve) {
  ose::test::in_kernel([] {
    TestKey key(1024);
    const Bytes secret(48, 0x03);
    const Bytes encrypted = key.openssl(EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, secret);
    const Bytes master = tls_prf(secret, "master secret", cat({Bytes(32, 0xC1), Bytes(32, 0x5E)}), 48);
    ServerFull good(key, encrypted);
    ASSERT_EQ(good.run(), kNitroxDone);
    EXPECT_EQ(good.result(2), master);

    Bytes notPadded(128, 0);
    // The block is the number 2, which is below the modulus, so the RSA operation itself can go
    // through and it is the padding of its result that is wrong.
    notPadded[127] = 2;
    Bytes masters[2];
    for (Bytes& m : masters) {
      ServerFull bad(key, notPadded);
      EXPECT_EQ(bad.run(), kNitroxBadPkcsPad);
      // run() skips its copies only for kNitroxBadSize, so the outputs of this failed call are
      // complete, heads and tails included.
      m = bad.result(2);
      EXPECT_NE(m, Bytes(48, 0xFF));  // computed to the end
      EXPECT_NE(bad.result(0), Bytes(ServerFull::kArea, 0xFF));
    }
    EXPECT_NE(masters[0], masters[1]);  // each from a random secret
  });
}

TEST(CryptoModel, AHandshakeWithABadListGivesElevenAndWritesNothing) {
  struct Case {
    const char* what;
    void (*spoil)(ServerFull&);
  };
  // Gather 0 is the key blob's header, 1 the encrypted secret, 2 and 3 the randoms and 4 to 7 the
  // messages. In a group, byte 8 starts the first address and byte 16 the second.
  const Case cases[] = {
      {"the list outside the arena", [](ServerFull& c) { ose::put64(c.instruction, 8, 0x10); }},
      {"the list's address not sign-extended",
       [](ServerFull& c) { ose::put64(c.instruction, 8, word(c.list) | 1ull << 40); }},
      {"a message outside the arena", [](ServerFull& c) { ose::put64(c.component(4), 8, 0x10); }},
      {"a message running past the arena",
       [](ServerFull& c) { ose::put64(c.component(4), 8, ose::arena::kBase + ose::arena::kMaxSize - 2); }},
      {"a scatter area outside the arena", [](ServerFull& c) { ose::put64(c.component(8), 16, 0x10); }},
      {"the crypto buffer outside the arena", [](ServerFull& c) { ose::put64(c.instruction, 24, 0x10); }},
      {"messages not adding up to parameter 1", [](ServerFull& c) { ose::put16(c.instruction, 2, 46); }},
      {"message lengths overflowing 16 bits",
       [](ServerFull& c) {
         // 0x8005 + 0x800A is 0x1000F, which in 16 bits is 15, the same as the true lengths 5 +
         // 10. The total would again match parameter 1's 47, so only a wider sum notices the
         // difference.
         ose::put16(c.component(4), 0, 0x8005);
         ose::put16(c.component(4), 2, 0x800A);
       }},
      {"nine gather components", [](ServerFull& c) { ose::put16(c.list, 4, 9); }},
      {"a count far beyond the list", [](ServerFull& c) { ose::put16(c.list, 4, 0xFFFF); }},
      {"four scatter components", [](ServerFull& c) { ose::put16(c.list, 6, 4); }},
      {"a key blob shorter than its header", [](ServerFull& c) { ose::put16(c.component(0), 0, 7); }},
      {"an encrypted secret not of the modulus' length", [](ServerFull& c) { ose::put16(c.component(0), 2, 127); }},
      {"a Finished area too small", [](ServerFull& c) { ose::put16(c.component(8), 8, 40); }},
      {"the modulus' length from another key", [](ServerFull& c) { ose::put16(c.instruction, 4, 31); }},
  };
  ose::test::in_kernel([&] {
    TestKey key(1024);
    const Bytes encrypted = key.openssl(EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, Bytes(48, 0x03));
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      // A fresh call for each case, so that the refusal comes from this one change alone.
      ServerFull call(key, encrypted);
      k.spoil(call);
      // Taken after the spoiling and before the run, so what differs afterwards was written by the
      // model.
      const Bytes crypto = slice(call.crypto.p, 2048), data = slice(call.data.p, call.used);
      EXPECT_EQ(call.run(), kNitroxBadSize);
      Bytes after = slice(call.crypto.p, 2048);
      // The completion word is the one place a refused call may write. It is set to 0xFF, the fill
      // the snapshot has there, so that everything else can be compared in one go.
      std::memset(after.data() + (call.completion() - call.crypto.p), 0xFF, 8);
      EXPECT_EQ(after, crypto);
      EXPECT_EQ(slice(call.data.p, call.used), data);
    }
  });
}

// Buffers of a test whose bytes are poisoned for the sanitizer but for the
// ranges an instruction or request names, so that any other access of a
// model fails the test.
class Fence {
 public:
  // First name every range, then raise(), then run the model. The destructor opens the buffers
  // again, so a fence has to be destroyed before the buffers it covers.
  explicit Fence(std::vector<std::pair<uint8_t*, size_t>> buffers) : buffers_(std::move(buffers)) {}
  // A range as the device addresses it; ignored unless sign-extended.
  void name(uint64_t address, size_t n) {
    // The upper half must repeat bit 31. A value such as 1 << 40 plus a valid address opens
    // nothing, so a model that merely dropped the upper bits would run into poisoned memory.
    if (address != uint64_t(int64_t(int32_t(uint32_t(address))))) return;
    const uintptr_t a = uint32_t(address);
    for (auto [p, size] : buffers_) {
      // The range is cut to each buffer it overlaps. An address such as 0x10 overlaps none and
      // adds nothing, and a length that runs over a buffer's end opens only the part inside.
      const uintptr_t lo = std::max(a, uintptr_t(p)), hi = std::min(a + n, uintptr_t(p) + size);
      if (lo < hi) named_.push_back({lo, hi - lo});
    }
  }
  // True if one named range holds all n bytes; neighbouring ranges are not joined. The test asks
  // this before following a spoilt address itself, so that its own reads stay inside the buffers.
  bool readable(uint64_t address, size_t n) const {
    for (auto [a, length] : named_)
      if (uint32_t(address) >= a && uint32_t(address) + n <= a + length && address >> 32 == 0) return true;
    return false;
  }
  // The order matters, since poisoning last would close the named ranges again. The sanitizer
  // tracks memory in 8-byte units, so opening a range that starts inside a unit also opens the few
  // bytes before it in that unit.
  void raise() {
    for (auto [p, size] : buffers_) ASAN_POISON_MEMORY_REGION(p, size);
    for (auto [a, length] : named_) ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(a), length);
  }
  ~Fence() {
    for (auto [p, size] : buffers_) ASAN_UNPOISON_MEMORY_REGION(p, size);
  }

 private:
  std::vector<std::pair<uint8_t*, size_t>> buffers_;
  std::vector<std::pair<uintptr_t, size_t>> named_;
};

// Everything an instruction may name by the device's contract, read as the
// test sees the bytes (a superset over the opcodes' readings).
void name_instruction(Fence& fence, const uint8_t* instruction) {
  fence.name(word(instruction), kNitroxInstructionBytes);
  const uint8_t opcode = instruction[0];
  const uint64_t input = ose::get64(instruction, 8), result = ose::get64(instruction, 16);
  // The top bit of parameter 2 is the variant flag the suite cases set, so it is masked off before
  // the rest is taken as a length.
  const size_t p1 = ose::get16(instruction, 2), p2 = ose::get16(instruction, 4) & 0x7FFF;
  // Both are upper bounds that take the larger of the two size formulas: 15 gives (15 + 17) * 8 =
  // 256 bytes even when the mode means a 128-byte modulus.
  const size_t rsaM = ((instruction[3] & 0x7F) + 17) * 8, handshakeM = (p2 + 17) * 8;
  // The largest of the possible result sizes, where 48 is three 16-byte slots, plus the 8-byte
  // completion word behind them.
  fence.name(result, std::max({p1 * 8, rsaM, size_t(48)}) + 8);
  fence.name(ose::get64(instruction, 24), 816);
  fence.name(input, 8);
  // The counts below are read through the spoilt address, so it must first prove to lie within a
  // buffer. If it does not, the list can name nothing more.
  if (opcode == 1 || !fence.readable(input, 8)) return;
  const uint8_t* header = ose::fromWord32<uint8_t>(uint32_t(input));
  const size_t gathers = ose::get16(header, 4), scatters = ose::get16(header, 6);
  const size_t gatherGroups = (gathers + 3) / 4, groups = gatherGroups + (scatters + 3) / 4;
  fence.name(input + 8, groups * kNitroxGatherGroupBytes);
  // A spoilt count can make the list run past the buffer. Its entries are then not read here, and
  // no component is opened.
  if (!fence.readable(input + 8, groups * kNitroxGatherGroupBytes)) return;
  for (size_t i = 0; i < gathers + scatters; ++i) {
    const bool scatter = i >= gathers;
    const size_t k = scatter ? i - gathers : i;
    const uint8_t* group = header + 8 + ((scatter ? gatherGroups : 0) + k / 4) * kNitroxGatherGroupBytes;
    const uint64_t address = ose::get64(group, 8 + 8 * (k % 4));
    fence.name(address, ose::get16(group, 2 * (k % 4)));
    // Five components of half a modulus each: 640 bytes for the 256-byte bound, of which a
    // 1024-bit key uses 320.
    if (i == 0) fence.name(address + 8, 5 * handshakeM / 2);  // a key blob's components behind its header
  }
}

// A seeded source of spoilt values for one call's buffers: addresses in
// them, outside the arena, or not sign-extended.
struct Spoiler {
  // The seed is fixed, so every run of the test sees the same stream and a failure can be
  // repeated.
  std::mt19937 random{133};
  size_t pick(size_t n) { return size_t(random() % n); }
  uint64_t somewhere(const ServerFull& call) {
    switch (pick(4)) {
      case 0: return 0x10;
      case 1: return uint64_t(random()) << 32 | random();
      // The address lies inside the crypto buffer's 2048 bytes, so it may hit the key material,
      // the instruction, the list or the result slots.
      case 2: return word(call.crypto.p + pick(2048));
      default: return word(call.data.p + pick(call.used + 64));
    }
  }
};

// A HIFN install request from the call's bytes, spoilt; the fence names
// what it names.
void install_spoilt(Hifn& hifn, Spoiler& spoil, const ServerFull& call, Fence& fence) {
  uint8_t request[kHifnInstallBytes] = {};
  ose::put32(request, 0, uint32_t(4 * spoil.pick(5)));
  ose::put32(request, 8, word(call.crypto.p + 816));
  // At most nine fragments of 12 bytes, starting at 12, so they end at 120, where the count is
  // stored.
  const size_t frags = 1 + spoil.pick(9);
  for (size_t i = 0; i < frags; ++i) {
    ose::put32(request, 12 + 12 * i, uint32_t(1 + spoil.pick(300)));
    ose::put32(request, 16 + 12 * i, word(call.data.p + spoil.pick(call.used)));
    ose::put32(request, 20 + 12 * i, uint32_t(spoil.pick(1024)));
  }
  ose::put32(request, 120, uint32_t(frags));
  // None, one or two changes, so about a third of the requests go in as built and the installation
  // itself is exercised too.
  for (size_t n = spoil.pick(3); n > 0; --n) {
    if (spoil.pick(2))
      ose::put32(request, 4 * spoil.pick(31), uint32_t(spoil.somewhere(call)));
    else
      request[spoil.pick(124)] = uint8_t(spoil.random());
  }
  // Read back from the request, because the changes above may have replaced the address; the fence
  // has to follow what the model will see.
  const uint32_t writeBack = ose::get32(request, 8);
  fence.name(writeBack, 16);
  // A spoilt count can be huge, so the loop is held to the number of fragments a request has room
  // for.
  for (size_t i = 0; i < std::min<size_t>(ose::get32(request, 120), kHifnFragments); ++i)
    fence.name(ose::get32(request, 16 + 12 * i), ose::get32(request, 12 + 12 * i));
  const bool watched = fence.readable(writeBack, 16);
  uint8_t* done = watched ? ose::fromWord32<uint8_t>(writeBack) : nullptr;
  // The last byte must differ from 0 before the request goes in, since its turning 0 is the sign
  // of completion. Filling it afterwards could wipe out an answer already written.
  if (done) std::memset(done, 0xFF, 16);
  fence.raise();
  std::vector<uint8_t> reply;
  if (!hifn.control(kHifnInstall, request, sizeof request, &reply) || !done) return;
  // The installation runs on the model's thread; the fence stays up until
  // it is done.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The acquire load makes the writes that came before the model's final store visible here. The
  // deadline keeps a lost completion from hanging the test.
  while (__atomic_load_n(done + 15, __ATOMIC_ACQUIRE) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// One of the opcodes on the call's list, instruction and list spoilt;
// the completion code.
uint8_t execute_spoilt(Spoiler& spoil, ServerFull& call, Fence& fence) {
  const uint8_t opcodes[] = {0x01, 0x13, 0xE8, 0xE3, 0xA8, 0xF8};
  call.instruction[0] = opcodes[spoil.pick(sizeof opcodes)];
  if (call.instruction[0] == 0x13) call.instruction[3] = 15;
  for (size_t n = 1 + spoil.pick(4); n > 0; --n) {
    // The position is picked over the instruction, the list's header and its three groups
    // together, so each byte of them is equally likely to be hit.
    const size_t at = spoil.pick(32 + 8 + 3 * kNitroxGatherGroupBytes);
    const bool inInstruction = at < 32;
    // One change in three replaces a whole 64-bit field with an address from the spoiler; the
    // others set a single byte, which also reaches opcode, mode, counts and lengths.
    if (spoil.pick(3) == 0)
      ose::put64(inInstruction ? call.instruction : call.list,
                 inInstruction ? 8 + 8 * spoil.pick(3) : 16 + 8 * spoil.pick(16), spoil.somewhere(call));
    else
      (inInstruction ? call.instruction[at] : call.list[at - 32]) = uint8_t(spoil.random());
  }
  // Done after the changes, which may have altered the opcode or this parameter. It keeps the
  // parameter between 0 and 63, and so the result at no more than 504 bytes.
  if (call.instruction[0] == 0x01) ose::put16(call.instruction, 2, uint16_t(spoil.pick(64)));
  name_instruction(fence, call.instruction);
  fence.raise();
  // Called directly and not through run(), whose copies go to the scatter addresses the call was
  // built with; the fence may have closed those.
  return nitrox_execute(word(call.instruction));
}

TEST(CryptoModel, ASeededStreamOfSpoiltInstructionsAndInstallsTouchesOnlyWhatTheyName) {
  ose::test::in_kernel([] {
    TestKey key(1024);
    const Bytes encrypted = key.openssl(EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, Bytes(48, 0x03));
    Spoiler spoil;
    Hifn hifn(4);
    std::vector<uint8_t> reply;
    // The device has to be started before the first install request of the loop.
    ASSERT_TRUE(hifn.control(kHifnStart, nullptr, 0, &reply));
    size_t codes[256] = {};
    for (int round = 0; round < 1500; ++round) {
      ServerFull call(key, encrypted);
      // Declared after the call, so it is destroyed first and the buffers are open again when they
      // are released. It covers the room behind the crypto buffer as well.
      Fence fence({{call.crypto.p, Call::kCryptoRoom}, {call.data.p, Call::kDataBytes}});
      // Every fourth round is an install: 375 of the 1500, against 1125 instructions.
      if (round % 4 == 3)
        install_spoilt(hifn, spoil, call, fence);
      else
        ++codes[execute_spoilt(spoil, call, fence)];
    }
    // The stream reaches the computations as well as the refusals.
    EXPECT_GT(codes[kNitroxDone], 0u);
    EXPECT_GT(codes[kNitroxBadSize], 0u);
  });
}

}  // namespace
}  // namespace hw::crypto
