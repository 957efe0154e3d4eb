// The handshake engines' world on the crypto model: the random pools filled
// by the Nitrox, the records of the peer handed through the record engine,
// the device's calls awaited; and the peer's side of a TLS 1.0 AES128-SHA
// handshake computed with OpenSSL.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "appmgr/ddal_server.h"
#include "board/devices.h"
#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fpframe.h"
#include "duza/fastpath/tls_base.h"
#include "duza/fastpath/tls_crypto.h"
#include "duza/fastpath/tls_glue.h"
#include "hw/crypto/tls_prf.h"
#include "kos/ddal.h"
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include "ose/arena.h"
#include "ose/ose.h"
#include "tls_codec_support.h"
#include "tls_world.h"

namespace duza::test {

// A handshake engine's peer: what it sends goes through the record engine,
// what the engine posts is collected.
struct TlsPeer {
  TlsWorld& t;
  fp_GlobalData* gd;
  kos::DdalClient* ddal = nullptr;
  kos::DdalHandle* nitrox = nullptr;

  uint32_t gocsPosted = 0;  // SRP buffers posted in the commands looked past

  explicit TlsPeer(TlsWorld& world) : t(world), gd(world.gd) {}
  ~TlsPeer() {
    if (nitrox != nullptr) kos::ddal_sync_close(ddal, nitrox);
    if (ddal != nullptr) kos::ddal_finalize(&ddal);
  }
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  // The crypto device and its nonce and pre-master-secret pools, filled.
  void bringUpNonces() {
    board::install_rootbios();
    appmgr::start_ddal();
    ASSERT_EQ(kos::ddal_sync_init(&ddal), kos::DDAL_SUCCESS);
    ASSERT_EQ(kos::ddal_sync_open(ddal, "nitrox1", "x", &nitrox), kos::DDAL_SUCCESS);
    ASSERT_TRUE(gd->capi.init(ddal, nitrox, ose::current_process()));
    TlsRandom& nonces = gd->random[kFpNoncePool];
    TlsRandom& secrets = gd->random[kFpPreMasterPool];
    ASSERT_TRUE(nonces.init(&gd->capi, 32, 16));
    ASSERT_TRUE(secrets.init(&gd->capi, 48, 16));
    // The model's device runs on the machine's clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(nonces.fillCompleted() && secrets.fillCompleted()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_TRUE(nonces.fillCompleted() && secrets.fillCompleted());
  }
  // The record engine's world for the bulk context: the HIFN behind the
  // record processor's interface.
  void bringUpHifn() { ASSERT_TRUE(gd->hapi.init(ddal)); }
  // Every entry posted since the last look, in order.
  std::vector<iqEntry> drain() {
    std::vector<iqEntry> all;
    while (!gd->interlayerQ.empty()) {
      all.push_back(gd->interlayerQ.front());
      gd->interlayerQ.removeHead();
    }
    return all;
  }
  // `entries` (the record engine's) handed to the handshake engine; what it
  // posted.
  std::vector<iqEntry> pass(const std::vector<iqEntry>& entries) {
    for (const iqEntry& e : entries) {
      EXPECT_EQ(e.msgCode, TLSGMSG_TLS_MSG_RECD);
      iqEntry copy = e;
      fpframe_processIQEvent(&copy, gd);
    }
    skipCommands();
    return drain();
  }
  // The commands sent since the last look, passed over; the SRP buffers
  // among them counted.
  void skipCommands() {
    for (const C14ViDouble::Command& c : t.w.sent())
      if (c.macro == -1 && (word_at(c.msg, 0) >> 21 & 0x7F) == 21) ++gocsPosted;
  }
  // A later record of the peer, with its FIN when asked, behind its
  // ChangeCipherSpec when asked.
  std::vector<iqEntry> later(const Bytes& record, bool fin = false, bool ccs = false, uint32_t session = kSession) {
    SrpGor g;
    g.first = false;
    g.ccs = ccs;
    g.last = fin;
    g.sessStat = fin ? 3 : 1;
    g.record.assign(record.begin(), record.end());
    t.deliver(g, session);
    return pass(drain());
  }
};

// What the engines asked of the C14 answered as the peer's side goes:
// the write macros written, a stream read cut short by the peer's
// close; the rest (session commands, restarts) answers nothing. The
// entries they posted handed on, until nothing moves. The SRP buffers
// posted meanwhile are counted into `posted`.
inline void settle(TlsPeer& s, uint32_t& posted) {
  for (int round = 0; round < 50; ++round) {
    bool moved = false;
    for (iqEntry e : s.drain()) {
      fpframe_processIQEvent(&e, s.gd);
      moved = true;
    }
    for (const C14ViDouble::Command& c : s.t.w.sent()) {
      const uint32_t code = word_at(c.msg, 0) >> 21 & 0x7F;
      if (c.macro == 1 || c.macro == 7) {
        s.t.answerMacro(c, 0, c.macro == 1 ? 4 : 5, word_at(c.msg, c.macro == 1 ? 0 : 8) & 0xFFFF);
        moved = true;
      } else if (c.macro == -1 && code == 6) {
        std::vector<uint8_t> rtn(16 + 16, 0);
        ose::put32(rtn.data(), 16, 38u << 21 | 20u << 16);
        s.t.w.vi.queueResponse(rtn, c.callback, c.user, c.userHandle);
        s.t.w.vi.respCall();
        moved = true;
      } else if (c.macro == -1 && code == 21) {
        ++posted;
      }
    }
    if (!moved) return;
  }
  ADD_FAILURE() << "the engines never settled";
}

// A SEND_HANDSHAKE written by the record engine in one macro, answered as
// written; the bytes it wrote.
inline Bytes writeThrough(TlsPeer& s, iqEntry write) {
  fpframe_processIQEvent(&write, s.gd);
  const auto macro = s.t.w.sent();
  EXPECT_EQ(macro.size(), 1u);
  if (macro.size() != 1) return {};
  s.t.answerMacro(macro[0], 0, 4, uint32_t(macro[0].dma.size()));
  return Bytes(macro[0].dma.begin(), macro[0].dma.end());
}

// The bulk context of `install` (a TLSGMSG_RECEIVE with it) installed on
// the HIFN by the record engine, which then restarts the parser for the
// layer-7 engine of `dlePeHandle`.
inline void installAndRestart(TlsPeer& s, iqEntry install, uint32_t dlePeHandle, uint32_t session = kSession) {
  tlsgContext_t* glue = s.t.context(session);
  ASSERT_NE(glue, nullptr);
  fpframe_processIQEvent(&install, s.gd);
  ASSERT_EQ(glue->state, TLSG_WF_CTX_INSTALL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (__atomic_load_n(reinterpret_cast<uint32_t*>(glue->writeBack + 12), __ATOMIC_ACQUIRE) == 0xFFFFFFFF &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  iqEntry timer;
  timer.dst = timer.src = glue;
  timer.msgCode = kTimerFired;
  fpframe_processIQEvent(&timer, s.gd);
  EXPECT_EQ(glue->state, TLSG_IDLE);
  EXPECT_EQ(s.t.sent(),
            (std::vector<std::vector<uint32_t>>{{0x62700000u | 1u << 11 | 1u << 10, 0, session, 0, dlePeHandle}}));
  EXPECT_EQ(s.gd->sslBuffers.bufsInUse, 0u) << "the crypto buffer went back once installed";
}

// The HIFN's context of the session: the appliance's own direction in the
// first half, the peer's in the second, each with its key, MAC secret and
// the IV its last record left (the last block of `ownLast` and `peerLast`),
// its next sequence number 1.
inline void expectHifnDirections(const Bytes& ownKey, const Bytes& ownMac, const Bytes& ownLast, const Bytes& peerKey,
                                 const Bytes& peerMac, const Bytes& peerLast) {
  const uint8_t* hifn = board::card_hifn().context(kHfnSession);
  ASSERT_NE(hifn, nullptr);
  struct Half {
    const char* what;
    uint32_t at;
    const Bytes &key, &mac, &lastBlock;
  } halves[] = {{"the appliance's", 0, ownKey, ownMac, ownLast}, {"the peer's", 512, peerKey, peerMac, peerLast}};
  for (const Half& half : halves) {
    SCOPED_TRACE(half.what);
    const uint8_t* at = hifn + half.at;
    EXPECT_EQ(Bytes(at + 264, at + 280), half.key);
    EXPECT_EQ(Bytes(at + 280, at + 296), Bytes(half.lastBlock.end() - 16, half.lastBlock.end())) << "the IV";
    EXPECT_EQ(Bytes(at + 364, at + 384), half.mac);
    EXPECT_EQ(Bytes(at + 344, at + 352), (Bytes{0, 0, 0, 0, 0, 0, 0, 1})) << "the next sequence number";
  }
}

inline void fireTimer(fp_GlobalData* gd, tlsxContext_t* ctx) {
  iqEntry timer;
  timer.dst = ctx;
  timer.msgCode = kTimerFired;
  fpframe_processIQEvent(&timer, gd);
}

// The device's completion of the context's call awaited (the model runs
// on the machine's clock), then the poll timer fired.
inline void completeCall(TlsPeer& s, tlsxContext_t* ctx) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (capi_completionCode(ctx->poll) == CAPI_NOT_DONE && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  ASSERT_NE(capi_completionCode(ctx->poll), CAPI_NOT_DONE);
  fireTimer(s.gd, ctx);
}

// A record's body: the handshake message behind its header.
inline Bytes behindHeader(const Bytes& record) { return Bytes(record.begin() + 5, record.end()); }

// The fatal alert of a connection the engine ended, if that is what it posted.
inline std::optional<uint32_t> fatalAlert(const std::vector<iqEntry>& posted) {
  if (posted.size() != 1 || posted[0].msgCode != TLSGMSG_ACTIVE_SHUTDOWN) return std::nullopt;
  const auto m = tlsgMsg_body<tlsgMsg_activeShutdown>(posted[0]);
  if (!m.sendAlert || m.alert.level != kTlsAlertFatal || !m.sendFin) return std::nullopt;
  return m.alert.description;
}

// The handshake message (or record) a SEND_HANDSHAKE carries.
struct SentHandshake {
  tlsgMsg_sendHandshake m{};
  Bytes bytes;
  explicit SentHandshake(const iqEntry& e) {
    EXPECT_EQ(e.msgCode, TLSGMSG_SEND_HANDSHAKE);
    m = tlsgMsg_body<tlsgMsg_sendHandshake>(e);
    const auto* p = static_cast<const uint8_t*>(ose::fromWord32(m.buf));
    bytes.assign(p, p + m.len);
  }
  uint16_t version() const { return uint16_t(bytes[4] << 8 | bytes[5]); }
  Bytes sessionId() const { return {bytes.begin() + 39, bytes.begin() + 39 + bytes[38]}; }
  uint16_t cipher() const {
    const size_t at = 39 + bytes[38];
    return uint16_t(bytes[at] << 8 | bytes[at + 1]);
  }
  // What follows the compression method.
  Bytes extensions() const { return {bytes.begin() + 39 + bytes[38] + 3, bytes.end()}; }
};

// Both sides' secrets of a full TLS 1.0 handshake with AES128-SHA, computed
// with OpenSSL from the pre-master secret: the master secret and the key
// block by the PRF, each side's Finished message over the handshake
// messages, sealed as the first record of its direction.
struct PeerKeys {
  Bytes messages;  // the handshake messages so far
  Bytes master, clientMac, serverMac, clientKey, serverKey, clientIv, serverIv;

  PeerKeys(const Bytes& preMaster, const Bytes& clientRandom, const Bytes& serverRandom)
      : PeerKeys(FromMaster{},
                 hw::crypto::test::tls_prf(preMaster, "master secret", cat({clientRandom, serverRandom}), 48),
                 clientRandom, serverRandom) {}
  // A resumed session's, from its master secret.
  struct FromMaster {};
  PeerKeys(FromMaster, const Bytes& masterSecret, const Bytes& clientRandom, const Bytes& serverRandom)
      : master(masterSecret) {
    const Bytes block = hw::crypto::test::tls_prf(master, "key expansion", cat({serverRandom, clientRandom}), 104);
    const auto part = [&block](size_t at, size_t n) { return Bytes(block.begin() + at, block.begin() + at + n); };
    clientMac = part(0, 20);
    serverMac = part(20, 20);
    clientKey = part(40, 16);
    serverKey = part(56, 16);
    clientIv = part(72, 16);
    serverIv = part(88, 16);
  }
  static Bytes digest(const EVP_MD* md, const Bytes& in) {
    Bytes out(EVP_MD_get_size(md));
    unsigned n = 0;
    EXPECT_EQ(EVP_Digest(in.data(), in.size(), out.data(), &n, md, nullptr), 1);
    return out;
  }
  // The Finished message (handshake type 20) of the side whose label is given.
  Bytes finished(const char* label) const {
    const Bytes hashes = cat({digest(EVP_md5(), messages), digest(EVP_sha1(), messages)});
    return cat({{20, 0, 0, 12}, hw::crypto::test::tls_prf(master, label, hashes, 12)});
  }
  // A direction's first record (sequence 0): the message, its MAC and the
  // CBC padding, encrypted; or, opened, the message (empty when the MAC or
  // padding is wrong).
  static Bytes mac(const Bytes& secret, const Bytes& message) {
    const Bytes header = cat({Bytes(8, 0), {22, 3, 1}, u16(uint32_t(message.size())), message});
    Bytes out(20);
    unsigned n = 0;
    HMAC(EVP_sha1(), secret.data(), int(secret.size()), header.data(), header.size(), out.data(), &n);
    return out;
  }
  static Bytes crypt(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 16);
    int n = 0, tail = 0;
    EXPECT_EQ(EVP_CipherInit_ex(c, EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0), 1);
    EVP_CIPHER_CTX_set_padding(c, 0);
    EXPECT_EQ(EVP_CipherUpdate(c, out.data(), &n, in.data(), int(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(c, out.data() + n, &tail), 1);
    EVP_CIPHER_CTX_free(c);
    out.resize(size_t(n) + size_t(tail));
    return out;
  }
  static Bytes seal(const Bytes& macSecret, const Bytes& key, const Bytes& iv, const Bytes& message) {
    Bytes plain = cat({message, mac(macSecret, message)});
    const uint8_t pad = uint8_t(15 - plain.size() % 16);
    plain.insert(plain.end(), pad + 1u, pad);
    return crypt(true, key, iv, plain);
  }
  static Bytes open(const Bytes& macSecret, const Bytes& key, const Bytes& iv, const Bytes& sealed) {
    const Bytes plain = crypt(false, key, iv, sealed);
    if (plain.empty() || plain.back() + 1u + 20 > plain.size()) return {};
    const Bytes message(plain.begin(), plain.end() - plain.back() - 1 - 20);
    const Bytes tag(plain.end() - plain.back() - 1 - 20, plain.end() - plain.back() - 1);
    return tag == mac(macSecret, message) ? message : Bytes{};
  }
};

}  // namespace duza::test
