// The real services' requests. A configure stores the server's fields,
// its SSL block and PE handles, then finds it a TCB template: one of equal
// parameters shared, its own changed in place, or a new one asked of the
// control point (0x807) and written word pair by word pair.
#include "duza/fastpath/scpirs.h"

#include <cstring>
#include <new>
#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/scpifulcrum.h"
#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/scpitlv.h"
#include "hw/api/c14_message.h"
#include "loadmod/event.h"
#include "utils/dbg.h"
#include "ose/bytes.h"
#include "scpi_state_change.h"
#include "scpivs_support.h"

namespace duza {
namespace {

using scpivs::tlvValue;
using scpivs::trace;

constexpr char kModule[] = "scpirs";
constexpr uint32_t kRealServiceSide = 2;
constexpr uint32_t kCvtLiteral = 1;
constexpr uint32_t kKeyAndCertFixedBytes = 20;

enum Tag : uint16_t {
  kRsId = 22,
  kAddress = 23,
  kNpHandle = 44,
  kCookieKey = 48,
  kPersistNameKey = 63,
  kAddressTranslationMask = 60,
  kProxyIpPool = 56,
  kFailureRateThreshold = 55,
  kQuiescing = 77,
  kKeyAndCert = 35,
  kSslProtos = 31,
  kSslCiphers = 33,
  kSslFlags = 34,
  kTcbParams = 25,
};

// Configuring states of an entry: back to INACTIVE or ACTIVE when answered.
constexpr uint32_t kConfiguringInactive = 3;
constexpr uint32_t kConfiguringActive = 4;

void warn(int line, const std::string& text) { scpivs::warn(line, text, kModule); }
void fatal(int line, const std::string& text) { scpivs::fatal(line, text, kModule); }
uint32_t be32(const uint8_t* p) { return ose::get32(p, 0); }
// Widens each byte before joining them, high byte first: 0x1F, 0x90 gives 0x1F90, port 8080.
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

scpiframe_StateMachine& context(fp_GlobalData* gd) { return gd->requestContexts[SCPIFRAME_RS]; }
// Null when the current entityId has no entry. The template functions below use the result
// unchecked, so they may run only while the server is in the table.
scpitable_RealServiceEntry* server(fp_GlobalData* gd) { return gd->tables.getRS(context(gd).entityId); }
uint32_t viIndex(fp_GlobalData* gd) { return gd->vi != nullptr ? gd->vi->viIndex : 0; }

// What the shared set state needs to know of the real services.
struct RealService {
  static constexpr scpiframe_Kind kKind = SCPIFRAME_RS;
  static constexpr uint16_t kIdTag = kRsId;
  static constexpr uint32_t kMaxId = kScpiMaxRsId;
  static constexpr uint32_t kAwaitingAbort = SCPIRS_AWAITING_ABORT;
  // The mask keeps the low 12 bits of a key: 0xABC005 & 0xFFF is 0x005, server 5.
  static constexpr uint32_t kGlobMask = 0xFFF;  // a session's key carries its server in bits 11..0
  static constexpr const char* kModule = duza::kModule;
  static constexpr const char* kName = "RS";
  static constexpr const char* kId = "rsId";
  static constexpr const char* kQuiesceStateText = "Unexpected RS state in scpirs_processRealServiceQuiesceTimeout";
  static const loadmod::EventRecord& stateEvent() { return duza_fp_rs_state; }
  static scpitable_RealServiceEntry* get(scpitable_Tables& t, uint32_t id) { return t.getRS(id); }
  static uint32_t globKey(uint32_t id) { return id; }
  static void disableSessions(fp_GlobalData* gd, uint32_t id) {
    gd->pcm.disableRS(id);
    gd->hism.disableRS(id);
  }
  static void dump(fp_GlobalData* gd, uint32_t id) { gd->tables.dumpRSEntry(id, utils::dbgprintf, true); }
};

// On false, params stays uninitialised; callers must test the result before reading a byte of it.
bool paramsOf(const uint8_t* tcb, osmTcbTemplateParams_t& params) {
  if (tcb == nullptr) return false;
  std::memcpy(params.bytes, tcb, osmTcbTemplateParams_t::kSize);
  return true;
}

void scpirs_SendTCBDealloc(uint32_t templateId, fp_GlobalData* gd) {
  scpivs::sendTcbAllocSignal(gd, scpivs::kTcbAllocRelease, templateId, viIndex(gd), kRealServiceSide);
}

// The timer is calculated from the tables, so this is called after a template entry has been
// added, changed or removed, not before.
void setPcmIdleTimer(fp_GlobalData* gd) { gd->pcm.setTimer(gd->tables.calculatePCMIdleTimer()); }

// One user less; the last one gives the template back. The entry no longer
// refers to it either way.
void releaseTemplate(fp_GlobalData* gd, scpitable_RealServiceEntry* rs) {
  scpitable_TcbTemplateEntry* used = rs->tcbTemplate;
  rs->tcbTemplate = nullptr;
  if (used->inUseCount > 1) {
    --used->inUseCount;
    return;
  }
  scpirs_SendTCBDealloc(used->templateId, gd);
  gd->tables.deallocateTcbTemplateEntry(used);
  setPcmIdleTimer(gd);
}

// The server gone from the slice: its template released, its keys out of
// the selection tables.
void removeServer(fp_GlobalData* gd, uint32_t rsId) {
  scpitable_RealServiceEntry* rs = gd->tables.getRS(rsId);
  if (rs->tcbTemplate != nullptr) releaseTemplate(gd, rs);
  gd->fulcrum.removeRsAllHashEntries(RS_HASH_COOKIE, rs->smcKey, rsId);
  gd->fulcrum.removeRsAllHashEntries(RS_HASH_MATCH, rs->persistNameKey, rsId);
  if (scpivs::dumpsEntries(gd)) RealService::dump(gd, rsId);
  gd->tables.deallocateRSEntry(rsId);
}

// Also ends the configuring state of the entry: 3 goes back to INACTIVE and 4 to ACTIVE, whatever
// the status, so a failed configure does not leave the entry in between. Without an entry only the
// answer is sent. Any other state is fatal and sends no answer from here.
void scpirs_SendConfigureResponse(uint32_t status, fp_GlobalData* gd) {
  if (scpitable_RealServiceEntry* rs = server(gd)) {
    switch (rs->state) {
      case INACTIVE:
      case ACTIVE: break;
      case kConfiguringInactive: rs->state = INACTIVE; break;
      case kConfiguringActive: rs->state = ACTIVE; break;
      default: fatal(__LINE__, "RS bad entity state in send config response"); return;
    }
    if (scpivs::dumpsEntries(gd)) RealService::dump(gd, context(gd).entityId);
  }
  scpiframe_sendResponse(gd, SCPIFRAME_RS, status);
}

// --- The template step.
void scpirs_processTcbAccessViResponse(C14Vi* vi, void* user, C14RespWrap* resp, void*);

// Expects the server to hold no template at this point. The two awaiting states remember whether
// the entry is new, and the answer handler uses that to return to the matching configuring state.
// Nothing is answered to the requester yet.
void askTemplate(fp_GlobalData* gd, const osmTcbTemplateParams_t& params) {
  scpiframe_StateMachine& c = context(gd);
  c.state = c.state == SCPIRS_CONFIGURING_NEW ? SCPIRS_NEW_AWAITING_TEMPLATE : SCPIRS_AWAITING_TEMPLATE;
  scpivs::sendTcbAllocSignal(gd, scpivs::kTcbAllocRequest, viIndex(gd), ose::get32(params.bytes, 0), kRealServiceSide);
}

// Does as much of the write as it can and keeps its place in c.tcbWrite. When writeTcbTemplate
// returns true the request is answered with 0; otherwise the state becomes a writing one, and
// scpirs_processTcbAccessViResponse comes back through scpirs_UpdateTCB with first false. Passing
// true there would start again at word 0 after every answer and never finish a longer write.
void writeTemplate(fp_GlobalData* gd, const osmTcbTemplateParams_t& params, bool first) {
  scpiframe_StateMachine& c = context(gd);
  if (first) {
    c.tcbWrite.writeState = 1;
    c.tcbWrite.wordIndex = 0;
  }
  if (gd->tables.writeTcbTemplate(server(gd)->tcbTemplate, params, 0, 0, 0, 0, c.tcbWrite,
                                  scpirs_processTcbAccessViResponse, gd->vi, gd)) {
    scpirs_SendConfigureResponse(0, gd);
    return;
  }
  // Both states count as new because the first pass arrives in the configuring state and later
  // passes in the writing state.
  const bool newEntry = c.state == SCPIRS_CONFIGURING_NEW || c.state == SCPIRS_NEW_WRITING_TEMPLATE;
  c.state = newEntry ? SCPIRS_NEW_WRITING_TEMPLATE : SCPIRS_WRITING_TEMPLATE;
}

// An existing entry with a template configured anew.
void retemplate(fp_GlobalData* gd, const osmTcbTemplateParams_t& params) {
  scpitable_RealServiceEntry* rs = server(gd);
  if (scpitable_TcbTemplateEntry* equal = gd->tables.tcbConfigMatchExistingTemplate(params)) {
    // The match can be the server's own template, as when the same parameters are sent again.
    // Releasing it then could free the entry that is about to be written, so the counts are left
    // alone.
    if (equal != rs->tcbTemplate) {
      releaseTemplate(gd, rs);
      ++equal->inUseCount;
      rs->tcbTemplate = equal;
    }
    writeTemplate(gd, params, true);
    return;
  }
  // A change in place reaches every user of the template, so it is allowed only to a sole user,
  // and only under the same key (the first four bytes of the parameters). With two users, or with
  // key 7 replaced by key 9, the server lets go of this template and asks for another.
  if (rs->tcbTemplate->inUseCount == 1 && rs->tcbTemplate->params.tcbTemplateKey == ose::get32(params.bytes, 0)) {
    gd->tables.modifyExistingTcbTemplateEntry(rs->tcbTemplate, params);
    setPcmIdleTimer(gd);
    writeTemplate(gd, params, true);
    return;
  }
  releaseTemplate(gd, rs);
  askTemplate(gd, params);
}

// The one step function of the template work, entered from configure, after a granted template and
// after each write answer. It decides from two things: whether the server has a template, and
// c.state.
void scpirs_UpdateTCB(fp_GlobalData* gd) {
  scpiframe_StateMachine& c = context(gd);
  scpitable_RealServiceEntry* rs = server(gd);
  // Later passes of the same request find the entry already at 3 or 4 and leave it there, so the
  // state to return to survives until the answer.
  if (rs->state == INACTIVE) rs->state = kConfiguringInactive;
  if (rs->state == ACTIVE) rs->state = kConfiguringActive;
  if (rs->state != kConfiguringInactive && rs->state != kConfiguringActive) {
    fatal(__LINE__, "RS bad entity state in TCB Config");
    return;
  }
  osmTcbTemplateParams_t params;
  // The parameters are not kept between passes; each pass reads them again from the request held
  // in c.inWork, which must therefore stay in place until the answer is sent.
  const bool withParams = paramsOf(tlvValue(c.inWork, kTcbParams, osmTcbTemplateParams_t::kSize), params);
  if (rs->tcbTemplate == nullptr) {
    if (!withParams) {
      warn(__LINE__, "Can't find TCB config");
      scpirs_SendConfigureResponse(4, gd);
    } else if (scpitable_TcbTemplateEntry* equal = gd->tables.tcbConfigMatchExistingTemplate(params)) {
      ++equal->inUseCount;
      rs->tcbTemplate = equal;
      scpirs_SendConfigureResponse(0, gd);  // already in the engines
    } else {
      askTemplate(gd, params);
    }
    return;
  }
  switch (c.state) {
    case SCPIRS_CONFIGURING:
      // Without parameters an existing server keeps the template it has, and the configure
      // succeeds with its other fields updated.
      if (withParams) {
        retemplate(gd, params);
      } else {
        scpirs_SendConfigureResponse(0, gd);
      }
      return;
    case SCPIRS_CONFIGURING_NEW:
      if (withParams) {
        // The template here was granted for this very entry, so there is nothing to compare or
        // release and the write starts at its first word.
        writeTemplate(gd, params, true);
      } else {
        scpirs_SendConfigureResponse(0, gd);
      }
      return;
    case SCPIRS_WRITING_TEMPLATE:
    case SCPIRS_NEW_WRITING_TEMPLATE:
      if (withParams) {
        writeTemplate(gd, params, false);
      } else {
        warn(__LINE__, "Can't find TCB config");
        scpirs_SendConfigureResponse(4, gd);
      }
      return;
    default: fatal(__LINE__, "RS bad state for TCB Config"); return;
  }
}

void scpirs_processTcbAccessViResponse(C14Vi* vi, void* user, C14RespWrap* resp, void*) {
  if (scpivs::checkReturn(vi, resp, C14CmdCode::ACCTCBR, "Access TCB", kModule))
    scpirs_UpdateTCB(static_cast<fp_GlobalData*>(user));
}

// --- The entry's fields.
void storeFields(fp_GlobalData* gd, uint32_t rsId, ose::SIGNAL* r) {
  scpitable_RealServiceEntry* rs = gd->tables.getRS(rsId);
  // Of the 12 bytes, 0 to 3 are the address, 4 and 5 the port and 8 to 11 the realm; 6 and 7 are
  // not read.
  if (const uint8_t* v = tlvValue(r, kAddress, 12)) {
    rs->ipAddress = be32(v);
    rs->port = be16(v + 4);
    rs->realm = be32(v + 8);
  }
  if (const uint8_t* v = tlvValue(r, kCookieKey, 4)) {
    rs->smcKey = be32(v);
    gd->fulcrum.updateRsAllHashEntries(RS_HASH_COOKIE, rs->smcKey, rsId);
  }
  if (const uint8_t* v = tlvValue(r, kPersistNameKey, 4)) {
    // The old key has to leave the table before the field is overwritten, since the removal looks
    // it up by value. A new key of 0 means none: the server is taken out and not entered again.
    gd->fulcrum.removeRsAllHashEntries(RS_HASH_MATCH, rs->persistNameKey, rsId);
    rs->persistNameKey = be32(v);
    if (rs->persistNameKey != 0) gd->fulcrum.updateRsAllHashEntries(RS_HASH_MATCH, rs->persistNameKey, rsId);
  }
  if (const uint8_t* v = tlvValue(r, kAddressTranslationMask, 4)) rs->catMask = be32(v);
  if (const uint8_t* v = tlvValue(r, kProxyIpPool, 4)) rs->proxyIpPool = be32(v);
  if (const uint8_t* v = tlvValue(r, kFailureRateThreshold, 4)) rs->ilShcFailureRateThreshold = be32(v);
  if (const uint8_t* v = tlvValue(r, kQuiescing, 1)) rs->quiescing = v[0];
}

void freeSslBlock(scpitable_RealServiceEntry* rs) {
  if (rs->sslBlock == nullptr) return;
  delete[] rs->sslBlock->certChain;
  delete rs->sslBlock;
  rs->sslBlock = nullptr;
}

// Lengths are compared before contents, so memcmp never runs past the stored certificate or key. A
// block just created has no certChain and counts as changed.
bool unchanged(const scpitable_RsSslBlock* ssl, uint8_t type, const uint8_t* cert, uint32_t certLength,
               const uint8_t* key, uint32_t keyLength) {
  return ssl->certChain != nullptr && ssl->certChainLength == certLength && ssl->publicKeyLength == keyLength &&
         ssl->certType == type && std::memcmp(ssl->certChain, cert, certLength) == 0 &&
         std::memcmp(ssl->publicKey, key, keyLength) == 0;
}

// TLV 35: the server's certificate and public key (no certificate: no SSL
// to the server). False after a fatal error.
bool storeKeyAndCert(fp_GlobalData* gd, uint32_t rsId, const uint8_t* v, uint16_t length) {
  scpitable_RealServiceEntry* rs = gd->tables.getRS(rsId);
  const uint32_t keyLength = be32(v + 4);
  const uint8_t type = be32(v + 8) == kCvtLiteral ? 1 : 0;
  const uint32_t certLength = be32(v + 12);
  // The sum is made in 64 bits because both lengths come from the message: 20 + 0xFFFFFFF0 + 0x10
  // would wrap to 20 in 32 bits and pass. A certificate of 1000 bytes with a key of 256 needs a
  // TLV of at least 1276. The check also keeps both lengths within 16 bits for the casts below.
  if (uint64_t(kKeyAndCertFixedBytes) + certLength + keyLength > length) {
    warn(__LINE__, "RS key and certificate longer than their TLV: taken as missing, rsId=" + std::to_string(rsId));
    return true;
  }
  if (certLength == 0) {
    freeSslBlock(rs);
    return true;
  }
  if (rs->sslBlock == nullptr) rs->sslBlock = new (std::nothrow) scpitable_RsSslBlock{};
  scpitable_RsSslBlock* ssl = rs->sslBlock;
  if (ssl == nullptr) {
    fatal(__LINE__, "malloc() failed in scpi_rs");
    return false;
  }
  const uint8_t* cert = v + 16;
  const uint8_t* key = cert + certLength;
  // A key is kept only for type 1. For type 0 the comparison uses length 0, matching the
  // publicKeyLength stored for such a certificate; the length sent would make it look changed each
  // time.
  const uint32_t storedKeyLength = type == 1 ? keyLength : 0;
  if (unchanged(ssl, type, cert, certLength, key, storedKeyLength)) return true;
  // Reached only for a real change: the cached session and the verify result belonged to the old
  // certificate. Sending the same certificate again keeps them.
  ++rs->certGeneration;
  ssl->cachedSessionValid = 0;
  ssl->certVerifyState = kCertVerifyEmpty;
  // The buffer is reused when the stored length is enough: 900 bytes go into a buffer of 1200. The
  // length then reads 900, so a following certificate of 1000 gets a new buffer. The pointer is
  // cleared after the delete so that a failed allocation leaves no dangling one for freeSslBlock.
  if (ssl->certChain != nullptr && ssl->certChainLength < certLength) {
    delete[] ssl->certChain;
    ssl->certChain = nullptr;
  }
  if (ssl->certChain == nullptr) ssl->certChain = new (std::nothrow) uint8_t[certLength];
  if (ssl->certChain == nullptr) {
    fatal(__LINE__, "malloc() failed in scpi_rs");
    return false;
  }
  std::memcpy(ssl->certChain, cert, certLength);
  ssl->certChainLength = uint16_t(certLength);
  ssl->certType = type;
  // Cleared before the type and length tests, so leaving early never pairs the new certificate
  // with the old key.
  ssl->publicKeyLength = 0;
  if (type == 0) return true;
  // Takes 48 to 512 bytes in steps of 16: 256 passes, 260 does not. The certificate has already
  // been replaced when a key is refused.
  if (keyLength < 48 || keyLength > 512 || keyLength % 16 != 0) {
    fatal(__LINE__, "bad public key length: " + std::to_string(keyLength));
    return false;
  }
  std::memcpy(ssl->publicKey, key, keyLength);
  ssl->publicKeyLength = uint16_t(keyLength);
  return true;
}

// Protocols, ciphers and flags count only for a server with an SSL block. They are ignored if the
// certificate TLV has just removed the block or none was ever stored.
void storeSsl(fp_GlobalData* gd, uint32_t rsId, ose::SIGNAL* r) {
  scpitable_RsSslBlock* ssl = gd->tables.getRS(rsId)->sslBlock;
  if (ssl == nullptr) return;
  if (const uint8_t* v = tlvValue(r, kSslProtos, 4)) gd->tables.modifyRsSslProto(rsId, {{be16(v), be16(v + 2)}});
  if (const uint8_t* v = tlvValue(r, kSslCiphers, 2 * kScpiCiphers)) {
    osmSslCiphers_t ciphers;
    for (uint32_t i = 0; i < kScpiCiphers; ++i) ciphers.suites[i] = be16(v + 2 * i);
    gd->tables.modifyRsSslCiphers(rsId, ciphers);
  }
  if (const uint8_t* v = tlvValue(r, kSslFlags, 8)) {
    ssl->renegSupported = v[0] != 0;
    ssl->resumeSupported = v[2] != 0;
    ssl->sslStatsGroup = be32(v + 4);
  }
}

// Server 0x123 gets dlePeHandle 0x10000123 and, with stats group 5, srpPeHandle 0x1B005123. Only
// 12 bits of the id and 8 of the group fit. The group is read from the SSL block, so this must run
// after storeSsl.
void scpirs_updateHandles(scpitable_RealServiceEntry* rs, uint32_t rsId) {
  rs->dlePeHandle = 0x10000000 | (rsId & 0xFFF);
  if (rs->sslBlock != nullptr)
    rs->srpPeHandle = 0x1B000000 | (rs->sslBlock->sslStatsGroup & 0xFF) << 12 | (rsId & 0xFFF);
}

void configure(fp_GlobalData* gd, ose::SIGNAL* r) {
  const uint8_t* id = tlvValue(r, kRsId, 4);
  if (id == nullptr || be32(id) > kScpiMaxRsId) {
    warn(__LINE__, id == nullptr ? "RSID Not Found" : "RSID beyond the table: rsId=" + std::to_string(be32(id)));
    // Answered directly, because entityId still names an earlier server and
    // scpirs_SendConfigureResponse would act on that one's state.
    scpiframe_sendResponse(gd, SCPIFRAME_RS, 4);
    return;
  }
  const uint32_t rsId = be32(id);
  scpiframe_StateMachine& c = context(gd);
  c.entityId = rsId;
  loadmod::genevent(&duza_fp_rs_config, "config", int(rsId));
  trace("Config RS, rsId=" + std::to_string(rsId));
  if (gd->tables.getRS(rsId) == nullptr) {
    // Marks the entry as new for the whole request; the awaiting and writing states each have a
    // variant that carries the mark on.
    c.state = SCPIRS_CONFIGURING_NEW;
    if (!gd->tables.allocateRSEntry(rsId)) {
      warn(__LINE__, "RS Mem Failure");
      scpiframe_sendResponse(gd, SCPIFRAME_RS, 1);
      return;
    }
  }
  storeFields(gd, rsId, r);
  uint16_t length = 0;
  const uint8_t* keyAndCert = nullptr;
  const auto* msg = reinterpret_cast<const uint8_t*>(r);
  // The certificate comes before storeSsl because it creates or frees the block that storeSsl
  // fills. A missing or too short TLV leaves the stored certificate as it is.
  if (scpitlv_GetTLV(msg, ose::sigsize(&r), kKeyAndCert, &length, &keyAndCert) == SCPITLV_OK &&
      length >= kKeyAndCertFixedBytes && !storeKeyAndCert(gd, rsId, keyAndCert, length)) {
    return;
  }
  storeSsl(gd, rsId, r);
  scpitable_RealServiceEntry* rs = gd->tables.getRS(rsId);
  scpirs_updateHandles(rs, rsId);
  if (const uint8_t* v = tlvValue(r, kNpHandle, 4)) rs->npHandle = be32(v);
  // Byte 4 is the one right after the template key.
  if (const uint8_t* v = tlvValue(r, kTcbParams, osmTcbTemplateParams_t::kSize)) rs->tcbStatOffset = v[4];
  scpirs_UpdateTCB(gd);
}

// --- Deconfigure.
void removeWithTrace(fp_GlobalData* gd, uint32_t rsId, const char* traceText) {
  context(gd).entityId = rsId;
  loadmod::genevent(&duza_fp_rs_config, "deconfig", int(rsId));
  trace(traceText + std::to_string(rsId));
  removeServer(gd, rsId);
}

// One server by id, or all of them. An id beyond the table gives status 4 and an id without an
// entry gives 2; removing all succeeds even when the table is empty.
void deconfigure(fp_GlobalData* gd, ose::SIGNAL* r) {
  uint32_t status = 0;
  if (const uint8_t* id = tlvValue(r, kRsId, 4)) {
    const uint32_t rsId = be32(id);
    if (rsId <= kScpiMaxRsId && gd->tables.getRS(rsId) != nullptr) {
      removeWithTrace(gd, rsId, "Deconfig RS, rsId=");
    } else {
      warn(__LINE__, "RS Deconfiguration of invalid RS: rsId=" + std::to_string(rsId));
      status = rsId > kScpiMaxRsId ? 4 : 2;
    }
  } else if (scpivs::tlvPresent(r, kScpiTlvAllOfKind)) {
    for (uint32_t rsId = 0; rsId <= kScpiMaxRsId; ++rsId) {
      if (gd->tables.getRS(rsId) != nullptr) removeWithTrace(gd, rsId, "Deconfig RS(all), rsId=");
    }
  } else {
    warn(__LINE__, "RS Deconfiguration type unknown");
    status = 4;
  }
  scpiframe_sendResponse(gd, SCPIFRAME_RS, status);
}

// A configure that cannot have its template: the server leaves the slice.
void dropServer(fp_GlobalData* gd, uint32_t status) {
  scpirs_SendConfigureResponse(status, gd);
  removeServer(gd, context(gd).entityId);
}

}  // namespace

int scpirs_processOsmConfigureSignal(ose::SIGNAL* sig, uint32_t user) {
  return scpivs::takeRequest(sig, user, SCPIFRAME_RS, SCPIRS_CONFIGURING, configure);
}

int scpirs_processOsmDeconfigureSignal(ose::SIGNAL* sig, uint32_t user) {
  return scpivs::takeRequest(sig, user, SCPIFRAME_RS, SCPIRS_DECONFIGURING, deconfigure);
}

int scpirs_processOsmSetStateSignal(ose::SIGNAL* sig, uint32_t user) {
  return scpivs::takeRequest(sig, user, SCPIFRAME_RS, SCPIRS_SETTING_STATE, scpistate::setState<RealService>);
}

void scpirs_processC14VIAllocTCBResponseSignal(ose::SIGNAL** sig, fp_GlobalData* gd) {
  scpivs::TcbAllocAnswer answer;
  if (!scpivs::readTcbAllocAnswer(sig, answer, kModule)) return;
  const auto [status, templateId, sessionId, grantedKey] = answer;
  scpiframe_StateMachine& c = context(gd);
  if (c.state != SCPIRS_AWAITING_TEMPLATE && c.state != SCPIRS_NEW_AWAITING_TEMPLATE) {
    // The grant came after the request had moved on. Giving the template back keeps it from
    // staying allocated with no entry to release it later.
    if (status == 0) scpirs_SendTCBDealloc(templateId, gd);  // nobody waits for it
    return;
  }
  // The server's old template, if it had one, was released before asking, so a refusal leaves it
  // with none and the entry is dropped, even one that existed before this configure.
  if (status != 0) {
    dropServer(gd, 3);
    return;
  }
  osmTcbTemplateParams_t params;
  if (!paramsOf(tlvValue(c.inWork, kTcbParams, osmTcbTemplateParams_t::kSize), params)) {
    scpirs_SendTCBDealloc(templateId, gd);
    dropServer(gd, 4);
    return;
  }
  const uint32_t key = ose::get32(params.bytes, 0);
  // A template granted under another key is still used; the difference is only logged.
  if (grantedKey != key) {
    warn(__LINE__, "RS TCB Template allocated from default template key instead of key=" + std::to_string(key));
  }
  scpitable_TcbTemplateEntry* entry = gd->tables.allocateTcbTemplateEntry(templateId, sessionId, false, params);
  if (entry == nullptr) {
    scpirs_SendTCBDealloc(templateId, gd);
    warn(__LINE__, "TCB Template allocation failed key=" + std::to_string(templateId));
    dropServer(gd, 1);
    return;
  }
  setPcmIdleTimer(gd);
  // The template must be attached and the state set back to configuring before scpirs_UpdateTCB
  // runs: with a null template it would look for one again, and in an awaiting state it would end
  // in the fatal default.
  server(gd)->tcbTemplate = entry;
  c.state = c.state == SCPIRS_NEW_AWAITING_TEMPLATE ? SCPIRS_CONFIGURING_NEW : SCPIRS_CONFIGURING;
  scpirs_UpdateTCB(gd);
}

void scpirs_processRealServiceQuiesceTimeout(fp_GlobalData* gd) { scpistate::processQuiesceTimeout<RealService>(gd); }

}  // namespace duza
