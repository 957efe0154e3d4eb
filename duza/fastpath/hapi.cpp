// The record processor's interface: session contexts installed on the HIFN
// from its templates and the handshake's key material, in one request each.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "appmgr/signals/ddal_signals.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/tls_crypto.h"
#include "duza/system/util/duza_ostringstream.h"
#include "kos/ddal.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza {
namespace {

constexpr const char* kHapi = "HAPI";
constexpr uint32_t kStart = 12, kReadRegisters = 13, kDeleteContext = 14, kInstall = 16, kTemplates = 17,
                   kZeroMemory = 18;
constexpr uint32_t kContextBytes = 1024;
constexpr uint32_t kSslV3 = 768;
constexpr uint32_t kHalf = 512;  // the second direction's part of a context

// The context's fields of one direction (add kHalf for the other).
constexpr uint32_t kRc4State = 32, kKey = 264, kDesIv = 288, kAesIv = 280, kMac2 = 344, kMac1 = 364;

// Where one direction's material lies in its key block of the buffer: the
// two MAC values, then the RC4 state or the IV and key.
constexpr uint32_t kMac1Src = 0, kMac2Src = 24, kStateSrc = 56, kIvSrc = 56, kDesKeySrc = 64, kAesKeySrc = 72;

enum class Cipher { kNone, kRc4, kDes, kAes };

Cipher cipher_of(uint32_t suite) {
  switch (suite) {
    case 3:
    case 4:
    case 5:
    case 100: return Cipher::kRc4;
    case 8:
    case 9:
    case 10:
    case 98: return Cipher::kDes;
    case 47: return Cipher::kAes;
    default: return Cipher::kNone;
  }
}

// The template word of a suite and protocol; -1 for none.
int template_word(uint32_t suite, uint32_t proto) {
  switch (suite) {
    case 3:
    case 4: return proto == kSslV3 ? 0 : 1;
    case 5:
    case 100: return 2;
    case 8:
    case 9:
    case 98: return 3;
    case 10: return 4;
    case 47: return 5;
    default: return -1;
  }
}

uint32_t word_of(const uint8_t* p) { return ose::toWord32(p); }

void report_error(int line, const char* text) { fp::fp_errorLine(kHapi, line, text); }

}  // namespace

uint32_t tls_hashOf(uint32_t suite) { return suite == 3 || suite == 4 ? 1 : 0; }

uint32_t tls_desOf(uint32_t suite) {
  switch (suite) {
    case 8: return 1;
    case 9: return 0;
    case 10: return 2;
    case 98: return 3;
    default: return 4;
  }
}

uint32_t tls_aesOf(uint32_t suite) { return suite == 47 ? 0 : 1; }

bool Hapi::init(kos::DdalClient* ddal) {
  std::memset(templates_, 0, sizeof templates_);
  ready_ = false;
  if (ddal == nullptr) {
    report_error(__LINE__, "HapiHw: ddalHandle is NULL!");
    return false;
  }
  ddal_ = ddal;
  char* name = nullptr;
  if (kos::ddal_sync_query(ddal_, appmgr::DDAL_QUERY_DEVICE, "HIFN8154", "", &name) != kos::DDAL_SUCCESS) {
    report_error(__LINE__, "HapiHw: Failed to get Hifn device name!");
    return false;
  }
  const int32_t opened = kos::ddal_sync_open(ddal_, name, "x", &device_);
  loadmod::free(name);
  if (opened != kos::DDAL_SUCCESS) {
    report_error(__LINE__, "HapiHw: DDAL sync_open failed on Hifn!");
    return false;
  }
  uint32_t answer[6] = {};
  ready_ = kos::ddal_sync_ioctl(&ddal_, &device_, kStart, nullptr, 0, nullptr, 0) == kos::DDAL_SUCCESS &&
           kos::ddal_sync_ioctl(&ddal_, &device_, kTemplates, nullptr, 0, answer, sizeof answer) == kos::DDAL_SUCCESS;
  if (ready_) std::memcpy(templates_, answer, sizeof templates_);
  return ready_;
}

uint32_t Hapi::buildCtxFrags(hifn_frag_t* frags, uint32_t* count, const uint8_t* ctxBuf, uint32_t suite, uint32_t proto,
                             bool isServer) const {
  const int word = template_word(suite, proto);
  const Cipher cipher = cipher_of(suite);
  *count = 0;
  if (word < 0) return tls_hashOf(suite);
  const uint32_t md = tls_hashOf(suite) == 1 ? 16 : 20;
  const uint32_t buf = word_of(ctxBuf);
  // The blocks of the two directions: the context's first half takes the
  // server's own direction's block for a server, the other for a client.
  const uint32_t low = 176, high = cipher == Cipher::kRc4 ? 496 : cipher == Cipher::kDes ? 272 : 304;
  const uint32_t first = buf + (isServer ? high : low), second = buf + (isServer ? low : high);
  uint32_t n = 0;
  const auto add = [&](uint32_t length, uint32_t source, uint32_t offset) { frags[n++] = {length, source, offset}; };
  add(kContextBytes, templates_[word], 0);
  if (cipher == Cipher::kRc4) {
    add(264, first + kStateSrc, kRc4State);
    add(264, second + kStateSrc, kHalf + kRc4State);
  } else {
    const uint32_t keyBytes = cipher == Cipher::kAes ? 16 : suite == 10 ? 24 : 8;
    const uint32_t keySrc = cipher == Cipher::kAes ? kAesKeySrc : kDesKeySrc;
    const uint32_t ivBytes = cipher == Cipher::kAes ? 16 : 8, ivAt = cipher == Cipher::kAes ? kAesIv : kDesIv;
    add(keyBytes, first + keySrc, kKey);
    add(keyBytes, second + keySrc, kHalf + kKey);
    add(ivBytes, first + kIvSrc, ivAt);
    add(ivBytes, second + kIvSrc, kHalf + ivAt);
  }
  add(md, first + kMac2Src, kMac2);
  add(md, second + kMac2Src, kHalf + kMac2);
  add(md, first + kMac1Src, kMac1);
  add(md, second + kMac1Src, kHalf + kMac1);
  *count = n;
  return tls_hashOf(suite);
}

uint32_t Hapi::installCtx(uint8_t* ctxBuf, uint8_t** writeBack, uint32_t sessionId, uint32_t suite, uint32_t proto,
                          bool isServer) {
  uint8_t* request = ctxBuf + kHapiRequestOffset;
  hifn_frag_t frags[kHifnMaxFrags] = {};
  uint32_t count = 0;
  buildCtxFrags(frags, &count, ctxBuf, suite, proto, isServer);
  *writeBack = ctxBuf + kHapiWriteBackOffset;
  if (count == 0) return CAPI_BAD_IOCTL;
  std::memset(request, 0, kHapiRequestBytes);
  ose::put32(request, 0, sessionId * 4);
  ose::put32(request, 4, word_of(request));
  ose::put32(request, 8, word_of(*writeBack));
  for (uint32_t f = 0; f < count; ++f) {
    ose::put32(request, 12 + 12 * f, frags[f].length);
    ose::put32(request, 16 + 12 * f, frags[f].source);
    ose::put32(request, 20 + 12 * f, frags[f].offset);
  }
  ose::put32(request, 120, count);
  std::memset(*writeBack, 0xFF, kHapiWriteBackBytes);
  return control(kInstall, word_of(request), kHapiRequestBytes);
}

uint32_t Hapi::deleteCtx(uint32_t sessionId) { return control(kDeleteContext, sessionId * 4, kContextBytes); }

uint32_t Hapi::zeroMem(uint32_t address, uint32_t length) { return control(kZeroMemory, address, length); }

int32_t Hapi::readRegisters(hifn_reg_t* regs) {
  return kos::ddal_sync_ioctl(&ddal_, &device_, kReadRegisters, nullptr, 0, regs, sizeof *regs);
}

uint32_t Hapi::control(uint32_t code, uint32_t a, uint32_t b) {
  const uint32_t args[2] = {a, b};
  return kos::ddal_sync_ioctl(&ddal_, &device_, code, args, sizeof args, nullptr, 0) == kos::DDAL_SUCCESS
             ? CAPI_OK
             : CAPI_BAD_IOCTL;
}

duzaOstringstream& operator<<(duzaOstringstream& out, Hapi& hapi) {
  hifn_reg_t regs;
  if (hapi.readRegisters(&regs) != kos::DDAL_SUCCESS) return out << "HIFN REGISTER READ FAILURE";
  static const char* const kLabels[] = {
      "mips_int_stat = 0x",    "sync_stat = 0x",       "sdram_cfg = 0x",       "chip_cfg = 0x",
      "ecc_multi_addr = 0x",   "ecc_single_addr = 0x", "ecc_single_ecc = 0x",  "ecc_single_cnt = 0x",
      "ecc_multi_ecc = 0x",    "ecc_multi_datal = 0x", "ecc_multi_datah = 0x", "ecc_single_datal = 0x",
      "ecc_single_datah = 0x",
  };
  static_assert(sizeof kLabels / sizeof *kLabels == sizeof(hifn_reg_t) / 4);
  uint32_t values[sizeof(hifn_reg_t) / 4];
  std::memcpy(values, &regs, sizeof values);
  out << "Hifn Register Summary" << '\n';
  for (size_t i = 0; i < std::size(values); ++i) {
    out << kLabels[i];
    char hex[9];
    std::snprintf(hex, sizeof hex, "%x", values[i]);
    out << hex;
    if (i + 1 < std::size(values)) out << '\n';
  }
  return out;
}

}  // namespace duza
