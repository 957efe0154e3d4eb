// The key manager's client: the key manager found by its name and watched,
// and the fetch of an SSL service's private key and certificate. A fetch
// waits for its answer, as the tables need the material to answer their
// request; the wait is bounded and ends with the key manager, and takes
// only the key manager's answer with the fetch's own tag.

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "cairn/embmgt/em.h"
#include "evtMgr/evtmgr_signals.h"
#include "loadmod/signals/event_signals.h"
#include "corral_peer_link.h"
#include "ose/bytes.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_evt.h"
#include "strata/corral/corral_rs.h"
#include "strata/corral/corral_vs.h"
#include "tessera/tessera_signals.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/kalloc.h"

namespace strata {

using namespace tessera;

namespace {

// The link's own hunt and attach signals, and the attach that watches a
// fetch's wait.
enum : ose::SIGSELECT {
  kTesseraAttach = 0x2703,
  kTesseraPresent = 0x2704,
  kTesseraFetchEnded = 0x2705,
  kEvtMgrAttach = 0x2707,
  kEvtMgrPresent = 0x2708,
};
// The key manager's key-pair events, and where their relay holds the
// vSwitch and the pair's name.
constexpr uint32_t kKeyPairCreated = 0x210000, kKeyPairDeleted = 0x210001, kKeyPairModified = 0x210002;
constexpr size_t kEventVSwitch = loadmod::EVT_OFF_SUBSCRIBER, kEventKeyName = loadmod::EVT_HEADER_BYTES;
constexpr ose::OSTIME kTesseraWaitMs = 5000;
// What the engines take: a private key and certificate together, a
// certificate chain.
constexpr uint64_t kMaxKeyMaterial = 7500, kMaxCertChain = 6988;
constexpr uint8_t kCertLiteral = 1;
// A fetch that got no answer (time-out, the key manager's end, no buffer).
constexpr uint32_t kTesseraNoAnswer = 0xFFFFFFFF;
constexpr uint32_t kResultNameUnknown = 2;

constexpr CorralPeerLink kTessera{&Corral::tesseraPid,
                                  &Corral::tesseraWatched,
                                  kTesseraPresent,
                                  kTesseraAttach,
                                  "TESSERA",
                                  "CORRAL detected TESSERA process %d",
                                  "CORRAL detected TESSERA restarted"};

constexpr CorralPeerLink kEvtMgr{&Corral::evtMgrPid,
                                 &Corral::evtMgrWatched,
                                 kEvtMgrPresent,
                                 kEvtMgrAttach,
                                 "EVTMGR",
                                 "CORRAL detected EVTMGR process %d",
                                 "CORRAL detected EVTMGR restarted"};

void corral_EvtMgrAdded(const char*, const char* path, uint32_t user) { peer_added(kEvtMgr, path, user); }
void corral_EvtMgrDeleted(const char*, const char*, uint32_t user) { peer_deleted(kEvtMgr, user); }
// The event manager found: it is asked for the key manager's key-pair
// events, on every appearance.
int corral_evtMgrPresent(ose::SIGNAL* sig, uint32_t user) {
  if (!peer_present(kEvtMgr, sig, user)) return 1;
  const ose::PROCESS evtMgr = corral_of(user).evtMgrPid;
  for (uint32_t id : {kKeyPairCreated, kKeyPairDeleted, kKeyPairModified}) {
    if (!utils::kalloc_fits(evtMgr::REG_BYTES)) break;
    ose::SIGNAL* reg = utils::bkalloc(evtMgr::REG_BYTES, evtMgr::EVT_MGR_REG_OBS);
    if (!reg) break;
    ose::put32(reg, 4, 0);
    ose::put32(reg, evtMgr::REG_OFF_KEY, id);
    ose::put32(reg, evtMgr::REG_OFF_WINDOW, 0);
    ose::put32(reg, evtMgr::REG_OFF_STATUS, 0);
    ose::send(&reg, evtMgr);
  }
  return 1;
}
int corral_evtMgrAttach(ose::SIGNAL* sig, uint32_t user) {
  peer_ended(kEvtMgr, sig, user);
  return 1;
}
// A relayed event: taken from the event manager alone, its pair's name
// ending inside the signal.
int corral_handleEvtmgrEvent(ose::SIGNAL* sig, uint32_t user) {
  Corral& corral = corral_of(user);
  const ose::OSBUFSIZE size = ose::sigsize(&sig);
  const auto* bytes = reinterpret_cast<const char*>(sig);
  if (!corral.evtMgrPid || ose::sender(&sig) != corral.evtMgrPid) {
    corral.LOGEVT(7, "Event from 0x%x ignored", unsigned(ose::sender(&sig)));
  } else if (size <= kEventKeyName || !std::memchr(bytes + kEventKeyName, 0, size - kEventKeyName)) {
    corral.LOGEVT(7, "Event 0x%x without a key-pair name ignored", unsigned(ose::get32(sig, loadmod::EVT_OFF_ID)));
  } else if (ose::get8(sig, kEventVSwitch) == corral.l_vSwitch()) {
    corral.handleTesseraEvents(ose::get32(sig, loadmod::EVT_OFF_ID), bytes + kEventKeyName);
  }
  ose::free_buf(&sig);
  return 1;
}

void corral_TesseraAdded(const char*, const char* path, uint32_t user) { peer_added(kTessera, path, user); }
void corral_TesseraDeleted(const char*, const char*, uint32_t user) { peer_deleted(kTessera, user); }
int corral_tesseraPresent(ose::SIGNAL* sig, uint32_t user) {
  peer_present(kTessera, sig, user);
  return 1;
}
int corral_tesseraAttach(ose::SIGNAL* sig, uint32_t user) {
  peer_ended(kTessera, sig, user);
  return 1;
}

const utils::dispatch_map_s kTesseraEntries[] = {
    {kTesseraAttach, corral_tesseraAttach},
    {kTesseraPresent, corral_tesseraPresent},
    {kEvtMgrAttach, corral_evtMgrAttach},
    {kEvtMgrPresent, corral_evtMgrPresent},
    {evtMgr::EVT_MGR_EVENT, corral_handleEvtmgrEvent},
};

struct TesseraError {
  uint32_t result;
  const loadmod::EventRecord* event;
};
const TesseraError kTesseraErrors[] = {
    {2, &corral_evt_tessera_row_empty},    {3, &corral_evt_tessera_pkey_empty}, {4, &corral_evt_tessera_cert_empty},
    {6, &corral_evt_tessera_bad_format},   {14, &corral_evt_tessera_not_rsa},   {15, &corral_evt_tessera_not_certified},
    {20, &corral_evt_tessera_no_passwd},   {21, &corral_evt_tessera_no_mem},    {24, &corral_evt_tessera_no_user_salt},
    {27, &corral_evt_tessera_row_corrupt},
};

// A 0x150e of `format` for the pair `index`; none without a buffer.
ose::SIGNAL* cert_request(uint8_t vSwitch, uint32_t index, uint32_t format) {
  if (!utils::kalloc_fits(TesseraGetCert::kSize)) return nullptr;
  ose::SIGNAL* request = utils::bkalloc(TesseraGetCert::kSize, tessera_GetCertSig);
  if (!request) return nullptr;
  ose::put32(request, TesseraRequest::kWord, TesseraRequest::kWordValue);
  ose::put8(request, TesseraRequest::kVSwitch, vSwitch);
  ose::put16(request, TesseraRequest::kIndex, uint16_t(index));
  ose::put32(request, TesseraGetCert::kFormat, format);
  return request;
}

void wipe(std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
  std::vector<uint8_t>().swap(bytes);
}

}  // namespace

CorralVsKeys& CorralVsKeys::operator=(const CorralVsKeys& other) {
  if (this == &other) return *this;
  wipeKey();
  name = other.name;
  present = other.present;
  keyBits = other.keyBits;
  key = other.key;
  cert = other.cert;
  result = other.result;
  return *this;
}

void CorralVsKeys::wipeKey() { wipe(key); }

void Corral::corralTesseraInit() {
  tesseraPid = tesseraWatched = 0;
  uint32_t id = 0;
  if (utils::dispatch_Init(&tesseraDispatch) != utils::DISPATCH_DONE) {
    tesseraDispatch = nullptr;
    return;
  }
  utils::dispatch_Register(tesseraDispatch, kTesseraEntries, std::size(kTesseraEntries), &id, ose::toWord32(this));
  utils::ezns_SubscribeName(l_ezns, kTesseraServiceName, corral_TesseraAdded, corral_TesseraDeleted,
                            ose::toWord32(this));
  evtMgrPid = evtMgrWatched = 0;
  utils::ezns_SubscribeName(l_ezns, evtMgr::kEventMgrService, corral_EvtMgrAdded, corral_EvtMgrDeleted,
                            ose::toWord32(this));
}

void Corral::handleTesseraEvents(uint32_t id, const char* name) {
  const char* what = id == kKeyPairCreated    ? "create"
                     : id == kKeyPairDeleted  ? "delete"
                     : id == kKeyPairModified ? "modify"
                                              : nullptr;
  if (!what) {
    loadmod::genevent(&corral_evt_tessera_unexpected_event, int32_t(id));
    return;
  }
  LOGEVT(7, "Received %s event from TESSERA for %s", what, name);
  updateVsKeyAndCert(id == kKeyPairDeleted, name);
  updateRsCertAndPubkey(id == kKeyPairDeleted, name);
}

void Corral::updateVsKeyAndCert(bool deleted, const char* name) {
  // By index: configuring a service may free another's record.
  for (VirtServiceTableStruct* vs = findNextVirtService(0); vs;) {
    const uint16_t index = vs->index;
    if (vs->keys.name == name) {
      LOGEVT(7, "Found VS %s matching keyname", vs->name.c_str());
      if (deleted) {
        vs->keys.wipeKey();
        vs->keys.cert.clear();
        vs->keys.present = 0;
        loadmod::genevent(&corral_evt_vs_tessera_disable, vs->name.c_str());
      } else {
        vs->keys.present = corralTesseraGetKeyAndCert(name, *vs) ? 1 : 0;
        LOGEVT(7, "%s VS %s due to TESSERA key change", vs->keys.present ? "Enabling" : "Disabling", vs->name.c_str());
      }
      virtualServices->configureEntity(vs);
    }
    vs = findNextVirtService(index);
  }
}

void Corral::updateRsCertAndPubkey(bool deleted, const char* name) {
  std::vector<uint16_t> reconfigure;
  for (RealServiceTableStruct* rs = findNextRealService(0); rs; rs = findNextRealService(rs->index)) {
    if (rs->certName != name) continue;
    LOGEVT(7, "Found RS %s matching keyname", rs->name.c_str());
    if (deleted) {
      rs->sslAuth.cert.clear();
      rs->sslAuth.publicKey.clear();
      rs->sslAuth.certPresent = 0;
    } else {
      corralTesseraGetBackendCert(*rs);
    }
    if (rs->encryption == 1) reconfigure.push_back(rs->index);
  }
  for (uint16_t index : reconfigure)
    if (RealServiceTableStruct* rs = realServices->entities.findEntity(index)) realServices->configureEntity(rs);
}

void Corral::generateTesseraError(uint32_t result) {
  for (const TesseraError& e : kTesseraErrors)
    if (e.result == result) {
      loadmod::genevent(e.event, int32_t(result));
      return;
    }
  loadmod::genevent(&corral_evt_bad_tessera, int32_t(result));
}

ose::SIGNAL* Corral::tesseraExchange(ose::SIGNAL** request, ose::SIGSELECT answer) {
  const ose::PROCESS peer = tesseraPid;
  if (++tesseraTag == 0) ++tesseraTag;
  const uint32_t tag = tesseraTag;
  ose::put32(*request, TesseraRequest::kTag, tag);
  ose::SIGNAL* ended = peer_link_signal(kTesseraFetchEnded);
  if (!ended) {
    ose::free_buf(request);
    loadmod::genevent(&corral_evt_bad_tessera, int32_t(kTesseraNoAnswer));
    return nullptr;
  }
  ose::OSATTREF watch = ose::attach(&ended, peer);
  ose::send(request, peer);
  const ose::SIGSELECT wanted[] = {2, answer, kTesseraFetchEnded};
  const ose::OSTICK start = ose::get_ticks();
  ose::SIGNAL* got = nullptr;
  for (ose::OSTICK waited = 0; !got && waited < kTesseraWaitMs; waited = ose::get_ticks() - start) {
    ose::SIGNAL* sig = ose::receive_from(kTesseraWaitMs - waited, wanted, peer);
    if (!sig) break;
    if (ose::get32(sig, 0) == kTesseraFetchEnded) {
      // The key manager ended: the attach has fired.
      ose::free_buf(&sig);
      watch = 0;
      break;
    }
    if (ose::sigsize(&sig) >= TesseraKeyAndCertAnswer::kResult + 4 && ose::get32(sig, TesseraRequest::kTag) == tag) {
      got = sig;
      break;
    }
    LOGEVT(7, "TESSERA answer 0x%x of another request freed", unsigned(ose::get32(sig, 0)));
    ose::free_buf(&sig);
  }
  if (watch) ose::detach(&watch);
  if (!got) {
    LOGEVT(7, "TESSERA gave no answer 0x%x", unsigned(answer));
    loadmod::genevent(&corral_evt_bad_tessera, int32_t(kTesseraNoAnswer));
  }
  return got;
}

bool Corral::corralTesseraGetKeyAndCert(const char* name, VirtServiceTableStruct& vs) {
  if (!tesseraPid) {
    loadmod::genevent(&corral_evt_invalid_tessera_pid, int32_t(tesseraPid));
    return false;
  }
  uint32_t index = 0;
  if (cairn::em_resolveName(cairn::em_getBrokerPid(l_emHandle()), "tessera_keypairs", name, uint32_t(l_vSwitch()) << 8,
                            &index) != cairn::CAIRN_SUCCESS ||
      index == 0xFFFFFFFF) {
    vs.keys.result = kResultNameUnknown;
    return false;
  }
  using Request = TesseraGetKeyAndCert;
  if (!utils::kalloc_fits(Request::kSize)) return false;
  ose::SIGNAL* request = utils::bkalloc(Request::kSize, tessera_GetKeyAndCertSig);
  if (!request) return false;
  ose::put32(request, TesseraRequest::kWord, TesseraRequest::kWordValue);
  ose::put8(request, TesseraRequest::kVSwitch, l_vSwitch());
  ose::put16(request, TesseraRequest::kIndex, uint16_t(index));
  ose::put8(request, Request::kFlag, 1);
  ose::put32(request, Request::kKeyFormat, kTesseraFormatRsaKey);
  ose::put32(request, Request::kCertFormat, kTesseraFormatCertChain);
  ose::SIGNAL* answer = tesseraExchange(&request, tessera_GetKeyAndCertAck);
  if (!answer) return false;

  using A = TesseraKeyAndCertAnswer;
  const ose::OSBUFSIZE size = ose::sigsize(&answer);
  const uint32_t result = ose::get32(answer, A::kResult);
  bool stored = false;
  if (result != 0) {
    vs.keys.result = result;
    generateTesseraError(result);
  } else if (size < A::kData) {
    LOGEVT(7, "TESSERA answer 0x%x too short", unsigned(tessera_GetKeyAndCertAck));
    loadmod::genevent(&corral_evt_bad_tessera, int32_t(kTesseraNoAnswer));
  } else {
    const uint64_t keyLength = ose::get32(answer, A::kKeyLength), certLength = ose::get32(answer, A::kCertLength);
    if (keyLength > kMaxKeyMaterial || certLength > kMaxKeyMaterial || keyLength + certLength > kMaxKeyMaterial) {
      loadmod::genevent(&corral_evt_tessera_too_big, 0, "key+certificate");
    } else if (A::kData + keyLength + certLength > size) {
      // Copied only as far as the answer holds it: a length beyond it is a
      // faulty answer, and nothing is stored half.
      LOGEVT(7, "TESSERA answer claims %u bytes beyond its size", unsigned(A::kData + keyLength + certLength - size));
      loadmod::genevent(&corral_evt_bad_tessera, int32_t(kTesseraNoAnswer));
    } else {
      const auto* data = reinterpret_cast<uint8_t*>(answer) + A::kData;
      vs.keys.wipeKey();
      vs.keys.key.assign(data, data + keyLength);
      vs.keys.cert.assign(data + keyLength, data + keyLength + certLength);
      vs.keys.keyBits = ose::get16(answer, A::kKeyBits);
      vs.keys.present = 1;
      vs.keys.result = 0;
      stored = true;
    }
    // The answer's copy of the private key goes too.
    explicit_bzero(reinterpret_cast<uint8_t*>(answer) + A::kData,
                   size_t(std::min<uint64_t>(keyLength, size - A::kData)));
  }
  ose::free_buf(&answer);
  return stored;
}

std::optional<std::vector<uint8_t>> Corral::tesseraCertData(uint32_t index, uint32_t format, uint64_t limit,
                                                            const char* what, uint32_t& result) {
  ose::SIGNAL* request = cert_request(l_vSwitch(), index, format);
  if (!request) return std::nullopt;
  ose::SIGNAL* answer = tesseraExchange(&request, tessera_GetCertAck);
  if (!answer) return std::nullopt;
  using A = TesseraCertAnswer;
  const ose::OSBUFSIZE size = ose::sigsize(&answer);
  std::optional<std::vector<uint8_t>> data;
  if (const uint32_t code = ose::get32(answer, A::kResult); code != 0) {
    result = code;
    generateTesseraError(code);
  } else if (size < A::kData) {
    LOGEVT(7, "TESSERA answer 0x%x too short", unsigned(tessera_GetCertAck));
    loadmod::genevent(&corral_evt_bad_tessera, int32_t(kTesseraNoAnswer));
  } else if (const uint64_t length = ose::get32(answer, A::kLength); length > limit) {
    loadmod::genevent(&corral_evt_tessera_too_big, 0, what);
  } else if (A::kData + length > size) {
    LOGEVT(7, "TESSERA answer claims %u bytes beyond its size", unsigned(A::kData + length - size));
    loadmod::genevent(&corral_evt_bad_tessera, int32_t(kTesseraNoAnswer));
  } else {
    const auto* bytes = reinterpret_cast<uint8_t*>(answer) + A::kData;
    data.emplace(bytes, bytes + length);
    result = 0;
  }
  ose::free_buf(&answer);
  return data;
}

bool Corral::corralTesseraGetCert(const char* name, RealServiceTableStruct& rs) {
  uint32_t index = 0;
  if (cairn::em_resolveName(cairn::em_getBrokerPid(l_emHandle()), "tessera_keypairs", name, uint32_t(l_vSwitch()) << 8,
                            &index) != cairn::CAIRN_SUCCESS)
    return false;
  rs.sslAuth.keyPairIndex = index;
  LOGEVT(7, "Sending SSL tesseraId %d to get certificate", int(index));
  if (!tesseraPid) {
    loadmod::genevent(&corral_evt_invalid_tessera_pid, int32_t(tesseraPid));
    return false;
  }
  std::optional<std::vector<uint8_t>> cert =
      tesseraCertData(index, kTesseraFormatCertChain, kMaxCertChain, "certificate", rs.sslAuth.result);
  if (!cert) return false;
  loadmod::genevent(&corral_evt_tessera_cert_success, int32_t(cert->size()));
  rs.sslAuth.cert = std::move(*cert);
  rs.sslAuth.certPresent = 1;
  return true;
}

bool Corral::corralTesseraGetPublicKey(RealServiceTableStruct& rs) {
  const uint32_t index = rs.sslAuth.keyPairIndex;
  if (index == 0 || index == 0xFFFFFFFF) return false;
  LOGEVT(7, "Sending SSL tesseraId %d to get Public Key", int(index));
  if (!tesseraPid) {
    loadmod::genevent(&corral_evt_invalid_tessera_pid, int32_t(tesseraPid));
    return false;
  }
  std::optional<std::vector<uint8_t>> key =
      tesseraCertData(index, kTesseraFormatRsaKey, UINT32_MAX, "public key", rs.sslAuth.result);
  if (!key) return false;
  rs.sslAuth.publicKey = std::move(*key);
  rs.sslAuth.publicKeyPresent = 1;
  return true;
}

int Corral::corralTesseraGetBackendCert(RealServiceTableStruct& rs) {
  if (corralTesseraGetCert(rs.certName.c_str(), rs) && rs.certType == kCertLiteral) {
    corralTesseraGetPublicKey(rs);
    return 1;
  }
  rs.sslAuth.publicKeyPresent = 0;
  rs.sslAuth.publicKey.clear();
  return 1;
}

}  // namespace strata
