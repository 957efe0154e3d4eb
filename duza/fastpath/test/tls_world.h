// The TLS engines' world on the recording VI: the SRP's GOR buffers and
// the general buffers, a GETOBJR of the SRP delivered to the frame, the
// entries the engines post, the commands they send.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fpframe.h"
#include "duza/fastpath/tls_glue.h"
#include "duza/fastpath/xtte_engines.h"
#include "duza/system/testing/c14_double.h"
#include "l4_world.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza::test {

constexpr uint32_t kSession = 0x4321;
constexpr uint32_t kSppStream = 0x400000 | kSession;
constexpr uint32_t kReceiveStream = 0x800000 | kSession;
constexpr uint32_t kSrpBufferBytes = 1024;
constexpr uint32_t kHfnSession = 0x377;  // within the HIFN's 1024 contexts

// What the SRP says of an object: the fields of its GETOBJR.
struct SrpGor {
  bool first = true, last = false, full = true, ccs = false;
  uint32_t result = 0;
  uint32_t sessStat = 1;
  std::string record;  // the record's bytes in the buffer
  uint32_t srpPeHandle = 0x01A45045;
};

struct TlsWorld {
  L4World& w;
  fp_GlobalData* gd;

  explicit TlsWorld(L4World& world) : w(world), gd(world.gd.get()) {
    fpframe_initializeSTT(gd);
    gd->srpGorBuffers.callback = fpframe_sppGorHandler;
    gd->srpGorBuffers.initialize(kSrpBufferBytes, 8, "gor_blk_srp_test", true, true, &w.vi);
    gd->srpGorBuffers.setCapacity(1, 2);
    gd->srpGorBuffers.maxGocsInFlight = 4;
    gd->sslBuffers.initialize(20480, 2, "ssl_blk_test", false, true, nullptr);
    gd->sslBuffers.setCapacity(1, 2);
  }

  // The SRP answers one of its posted buffers with `g`; the buffer.
  uint8_t* deliver(const SrpGor& g, uint32_t session = kSession) {
    auto* buffer = static_cast<uint8_t*>(gd->srpGorBuffers.allocBuf());
    const uint32_t preamble = g.first ? 20 : 0;
    std::memcpy(buffer + preamble, g.record.data(), g.record.size());
    const uint32_t length = g.record.empty() ? 0 : preamble + uint32_t(g.record.size());
    std::vector<uint8_t> bytes(16 + 48, 0);
    uint8_t* m = bytes.data() + 16;
    ose::put32(bytes.data(), 8, ose::toWord32(buffer));
    ose::put32(m, 0, 117u << 21 | 48);
    ose::put32(m, 8, session);
    ose::put32(m, 12, uint32_t(g.first) << 31 | uint32_t(g.last) << 30 | g.result << 25 | 1u << 24 | kReceiveStream);
    ose::put32(m, 16, uint32_t(g.full) << 31 | uint32_t(g.ccs) << 30 | kSppStream);
    ose::put32(m, 20, 0x1005);
    ose::put32(m, 24, length << 16 | (preamble / 4) << 12);
    ose::put32(m, 28, g.sessStat << 24 | uint32_t(g.record.size()));
    ose::put32(m, 36, kHfnSession);
    ose::put32(m, 40, g.srpPeHandle);
    w.vi.queueResponse(bytes, fpframe_sppGorHandler, gd, nullptr);
    w.vi.respCall();
    return buffer;
  }
  // Answers the write macro `c` with `status` and `written` bytes at word `at`.
  void answerMacro(const C14ViDouble::Command& c, uint32_t status, uint32_t at, uint32_t written) {
    std::vector<uint8_t> rtn(16 + 32, 0);
    ose::put32(rtn.data(), 16, 63u << 21 | status << 16);
    ose::put32(rtn.data(), 16 + 4 * at, written);
    w.vi.queueResponse(rtn, c.callback, c.user, c.userHandle);
    w.vi.respCall();
  }
  tlsgContext_t* context(uint32_t session = kSession) {
    return static_cast<tlsgContext_t*>(gd->contextRegistry.findContext(session, XTTE_TLSG));
  }
  // The one entry the engine posted upwards.
  iqEntry posted() {
    EXPECT_FALSE(gd->interlayerQ.empty());
    const iqEntry e = gd->interlayerQ.front();
    gd->interlayerQ.removeHead();
    EXPECT_TRUE(gd->interlayerQ.empty()) << "one entry only";
    return e;
  }
  void toEngine(tlsgContext_t* ctx, uint32_t code, const void* body, size_t bytes) {
    iqEntry e;
    e.dst = ctx;
    e.src = ctx->upstream;
    e.msgCode = code;
    std::memcpy(e.body, body, bytes);
    fpframe_processIQEvent(&e, gd);
  }
  // The application side's release of the session.
  void release(uint32_t flags, uint32_t session = kSession) { answer(15, flags, session); }
  // A three-word response with return `code` for `session`, dispatched as
  // session command responses are.
  void answer(uint32_t code, uint32_t flags, uint32_t session = kSession) {
    std::vector<uint8_t> bytes(16 + 12, 0);
    ose::put32(bytes.data(), 16, code << 21 | flags);
    ose::put32(bytes.data(), 24, session);
    w.vi.queueResponse(bytes, fpframe_sessionCmdHandler, gd, nullptr);
    w.vi.respCall();
  }
  // The words of each command sent since the last look.
  std::vector<std::vector<uint32_t>> sent() {
    std::vector<std::vector<uint32_t>> all;
    for (const C14ViDouble::Command& c : w.sent()) {
      std::vector<uint32_t> words;
      for (size_t at = 0; at < c.msg.size(); at += 4) words.push_back(word_at(c.msg, at));
      all.push_back(words);
    }
    return all;
  }
  // A session opened by a client's hello, its server context bound.
  tlsgContext_t* open() {
    SrpGor g;
    g.record = std::string("\x16\x03\x01\x00\x05\x01\x00\x00\x01x", 10);
    deliver(g);
    posted();
    sent();
    return context();
  }
};

inline void in_tls_world(const std::function<void(TlsWorld&)>& body) {
  in_l4_world(1, 0xC0A80001, [&](L4World& w) {
    TlsWorld t(w);
    body(t);
  });
}

}  // namespace duza::test
