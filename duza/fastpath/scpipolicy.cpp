// The request and response policies: twins that differ in their signals,
// the TLV of their id, their own fields and the words of their texts, told
// apart by a traits record.
#include "duza/fastpath/scpipolicy.h"

#include <cstring>
#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/scpitlv.h"
#include "loadmod/event.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "utils/dbg.h"
#include "scpivs_support.h"

namespace duza {
namespace {

using scpivs::tlvPresent;
using scpivs::tlvValue;
using scpivs::trace;

// Configures, removes and switches request and response policies, with one set of templates for
// both kinds. Each handler finds its policy by the id TLV, changes the table entry and sends one
// status. A policy may have a sorry answer, which is written into a chunk of the shared stream; a
// completion callback later attaches that chunk to the entry. The write is tracked by a token and
// the policy's configuration epoch, so a result that comes too late is freed instead of being
// attached to a changed policy.
constexpr char kModule[] = "scpipolicy";
constexpr uint16_t kTlvSorry = 45;
// The block is a 4-byte action followed by its fixed-size data.
constexpr uint32_t kSorryBlockBytes = 4 + kScpiSorryDataBytes;
constexpr uint32_t kActionUp = 0;
constexpr uint32_t kActionDown = 1;
// One byte is kept for the closing NUL, so at most 511 bytes of a page are used.
constexpr uint32_t kPageBytes = 512;
constexpr uint32_t kOpenRetryMs = 10;

enum SorryAction : uint32_t { SA_CLOSE = 0, SA_REDIRECT = 1, SA_PAGE = 2, SA_RESET = 3 };

void warn(int line, const std::string& text) { scpivs::warn(line, text, kModule); }
void fatal(int line, const std::string& text) { scpivs::fatal(line, text, kModule); }
uint32_t be32(const uint8_t* p) { return ose::get32(p, 0); }

// The table and the stream manager each have their own struct for the same pair of positions;
// these two convert between them.
_fpssmm_chunk_s chunkOf(const scpitable_StreamChunk& c) { return {c.ssn, c.nsn}; }
scpitable_StreamChunk streamOf(const _fpssmm_chunk_s& c) { return {c.start, c.end}; }

// What the templates need to know of a request policy. Both traits records must offer the same
// names, since the templates use them without knowing the kind.
struct RequestPolicy {
  using Entry = scpitable_RequestPolicyEntry;
  static constexpr scpiframe_Kind kKind = SCPIFRAME_QP;
  static constexpr uint16_t kIdTag = 6;
  static constexpr uint32_t kMaxId = kScpiMaxQpId;
  static constexpr const char* kName = "QP";
  static constexpr const char* kId = "qpId";
  static constexpr const char* kLower = "qp";
  static const loadmod::EventRecord& configEvent() { return duza_fp_qp_config; }
  static const loadmod::EventRecord& stateEvent() { return duza_fp_qp_state; }
  static Entry* get(scpitable_Tables& t, uint32_t id) { return t.getQP(id); }
  static void dump(scpitable_Tables& t, uint32_t id) { t.dumpQPEntry(id, utils::dbgprintf); }
  static bool allocate(scpitable_Tables& t, uint32_t id) { return t.allocateQPEntry(id); }
  static void deallocate(scpitable_Tables& t, uint32_t id) { t.deallocateQPEntry(id); }

  // A TLV that is absent leaves its field as it was, so configuring an existing policy again can
  // change just some of its fields.
  static void fieldsBeforeSorry(Entry* qp, ose::SIGNAL* r) {
    if (const uint8_t* v = tlvValue(r, 11, 4)) qp->sgId = be32(v);
  }
  static void fieldsAfterSorry(Entry* qp, ose::SIGNAL* r) {
    if (const uint8_t* v = tlvValue(r, 46, 4)) qp->reqPolicyAction = be32(v);
    if (const uint8_t* v = tlvValue(r, 61, 1)) qp->usePooledConnections = v[0] != 0;
    if (const uint8_t* v = tlvValue(r, 62, 4)) qp->persistType = be32(v);
    if (const uint8_t* v = tlvValue(r, 49, 4)) qp->srcAddrMask = be32(v);
  }
};

// The response policy's counterpart, with its own id TLV, table calls and fields.
struct ResponsePolicy {
  using Entry = scpitable_ResponsePolicyEntry;
  static constexpr scpiframe_Kind kKind = SCPIFRAME_PP;
  static constexpr uint16_t kIdTag = 71;
  static constexpr uint32_t kMaxId = kScpiMaxPpId;
  static constexpr const char* kName = "PP";
  static constexpr const char* kId = "ppId";
  static constexpr const char* kLower = "pp";
  static const loadmod::EventRecord& configEvent() { return duza_fp_pp_config; }
  static const loadmod::EventRecord& stateEvent() { return duza_fp_pp_state; }
  static Entry* get(scpitable_Tables& t, uint32_t id) { return t.getPP(id); }
  static void dump(scpitable_Tables& t, uint32_t id) { t.dumpPPEntry(id, utils::dbgprintf); }
  static bool allocate(scpitable_Tables& t, uint32_t id) { return t.allocatePPEntry(id); }
  static void deallocate(scpitable_Tables& t, uint32_t id) { t.deallocatePPEntry(id); }

  static void fieldsBeforeSorry(Entry* pp, ose::SIGNAL* r) {
    if (const uint8_t* v = tlvValue(r, 74, 4)) pp->ppAction = be32(v);
  }
  static void fieldsAfterSorry(Entry* pp, ose::SIGNAL* r) {
    if (const uint8_t* v = tlvValue(r, 75, 1)) pp->insertCookie = v[0] != 0;
    if (const uint8_t* v = tlvValue(r, 76, 1)) pp->inlineHcFailure = v[0] != 0;
  }
};

template <typename Kind>
std::string idText(uint32_t id) {
  return std::string(Kind::kId) + "=" + std::to_string(id);
}

// --- The sorry stream.
template <typename Kind>
void sorrySvcReleaseStream(fp_GlobalData* gd, typename Kind::Entry* entry) {
  if (entry->sorryStreamValid == 0) return;
  gd->sharedStream.freeChunk(chunkOf(entry->sorryStream));
  entry->sorryStreamValid = 0;
}

template <typename Kind>
void sorrySvcPrintfCb(fp_GlobalData* gd, void* argument, bool ok) {
  auto& inFlight = gd->sorryWrites.inFlight;
  const auto found = inFlight.find(reinterpret_cast<uintptr_t>(argument));
  if (found == inFlight.end()) return;
  // Copied, because the erase below destroys the map's own record.
  const scpipolicy_SorryWrites::Write write = found->second;
  inFlight.erase(found);
  typename Kind::Entry* entry = Kind::get(gd->tables, write.id);
  // A slot that was removed and configured again has an entry but a newer epoch, so comparing ids
  // alone would attach an outdated answer.
  if (entry == nullptr || entry->configEpoch != write.epoch) {
    gd->sharedStream.freeChunk(write.chunk);  // its policy is gone or configured anew
    return;
  }
  // The old stream goes whether or not the new write succeeded; after a failed one the policy has
  // no sorry stream.
  sorrySvcReleaseStream<Kind>(gd, entry);
  if (!ok) {
    gd->sharedStream.freeChunk(write.chunk);
    return;
  }
  // The chunk now belongs to the entry, and sorrySvcReleaseStream frees it later.
  entry->sorryStream = streamOf(write.chunk);
  entry->sorryStreamValid = 1;
}

// Starts the write of a sorry answer (`format` with its one argument, if
// any) into a new chunk of the shared stream.
template <typename Kind, typename... Args>
void writeSorry(fp_GlobalData* gd, uint32_t id, typename Kind::Entry* entry, const char* format, Args... args) {
  const uintptr_t token = gd->sorryWrites.nextToken++;
  // The record is made before the write starts, because printfChunk fills in its chunk and the
  // callback finds it by its token.
  auto& write = gd->sorryWrites.inFlight[token];
  write = {id, entry->configEpoch, {}};
  if (gd->sharedStream.printfChunk(write.chunk, true, sorrySvcPrintfCb<Kind>, reinterpret_cast<void*>(token), format,
                                   args...)) {
    entry->sorryStreamInWriting = streamOf(write.chunk);
  } else {
    // A write that did not start leaves no record behind.
    gd->sorryWrites.inFlight.erase(token);
  }
}

template <typename Kind>
void writePage(fp_GlobalData* gd, uint32_t id, typename Kind::Entry* entry, const char* path) {
  const std::string openFailed = std::string("Failed to fopen() sorry page: ") + Kind::kLower + " is NULL";
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (ose::FILE* file = ose::fopen(path, "r")) {
      char page[kPageBytes];
      // A longer file is cut after 511 bytes, which leaves room for the NUL.
      const size_t bytes = ose::fread(page, 1, kPageBytes - 1, file);
      page[bytes] = '\0';
      if (bytes > 0) {
        // The page is passed as an argument and not as the format, so percent signs in it are not
        // taken as conversions.
        writeSorry<Kind>(gd, id, entry, kScpiSorryPage, static_cast<const char*>(page));
      } else {
        warn(__LINE__, "Failed fread() sorry page: fbufsize=" + std::to_string(bytes));
      }
      ose::fclose(file);
      return;
    }
    warn(__LINE__, openFailed);
    ose::delay(kOpenRetryMs);
  }
  writeSorry<Kind>(gd, id, entry, kScpiSorryDefaultPage);
}

template <typename Kind>
void sorrySvcBuildStream(uint32_t action, const char* data, fp_GlobalData* gd, uint32_t id,
                         typename Kind::Entry* entry) {
  switch (action) {
    case SA_CLOSE: writeSorry<Kind>(gd, id, entry, kScpiSorryClose); return;
    case SA_REDIRECT:
      // A line break in the location would start a header of its own; a
      // cut answer would end in the middle of one.
      if (std::strpbrk(data, "\r\n") != nullptr) {
        warn(__LINE__, "Sorry redirect location holds a line break: not written, " + idText<Kind>(id));
      } else if (std::strlen(kScpiSorryRedirect) - 2 + std::strlen(data) > FPSharedStreamMM::kLongestText) {
        warn(__LINE__, "Sorry redirect location too long: not written, " + idText<Kind>(id));
      } else {
        writeSorry<Kind>(gd, id, entry, kScpiSorryRedirect, data);
      }
      return;
    case SA_PAGE: writePage<Kind>(gd, id, entry, data); return;
    default: return;  // SA_RESET and others: the stream stays as it is
  }
}

// --- Configure.
template <typename Kind>
void configure(fp_GlobalData* gd, ose::SIGNAL* r) {
  const uint8_t* idValue = tlvValue(r, Kind::kIdTag, 4);
  // Checked before any table access; the highest id is itself valid.
  if (idValue == nullptr || be32(idValue) > Kind::kMaxId) {
    warn(__LINE__, idValue == nullptr
                       ? std::string(Kind::kName) + "ID Not Found " + Kind::kId + "="
                       : std::string(Kind::kName) + "ID beyond the table: " + idText<Kind>(be32(idValue)));
    scpiframe_sendResponse(gd, Kind::kKind, 4);
    return;
  }
  const uint32_t id = be32(idValue);
  gd->requestContexts[Kind::kKind].entityId = id;
  loadmod::genevent(&Kind::configEvent(), "config", int(id));
  trace(std::string("Config ") + Kind::kName + ", " + idText<Kind>(id));
  if (Kind::get(gd->tables, id) == nullptr && !Kind::allocate(gd->tables, id)) {
    warn(__LINE__, std::string(Kind::kName) + " Mem Failure");
    scpiframe_sendResponse(gd, Kind::kKind, 1);
    return;
  }
  typename Kind::Entry* entry = Kind::get(gd->tables, id);
  // A new epoch disowns writes still in flight from the earlier configuration. It has to be set
  // before the sorry stream is built, since the new write records it.
  entry->configEpoch = gd->sorryWrites.configEpoch++;
  Kind::fieldsBeforeSorry(entry, r);
  if (const uint8_t* sorry = tlvValue(r, kTlvSorry, kSorryBlockBytes)) {
    entry->sorryActionType = be32(sorry);
    std::memcpy(entry->sorryActionData, sorry + 4, kScpiSorryDataBytes);
    // The data may fill the block without a NUL, so a terminated copy is needed for the string
    // functions.
    char data[kScpiSorryDataBytes + 1];  // up to the first NUL within the block
    std::memcpy(data, sorry + 4, kScpiSorryDataBytes);
    data[kScpiSorryDataBytes] = '\0';
    sorrySvcBuildStream<Kind>(entry->sorryActionType, data, gd, id, entry);
  }
  Kind::fieldsAfterSorry(entry, r);
  scpiframe_sendResponse(gd, Kind::kKind, 0);
}

// --- Deconfigure.
template <typename Kind>
void removePolicy(fp_GlobalData* gd, uint32_t id, const char* traceText) {
  gd->requestContexts[Kind::kKind].entityId = id;
  loadmod::genevent(&Kind::configEvent(), "deconfig", int(id));
  trace(traceText + idText<Kind>(id));
  if (scpivs::dumpsEntries(gd)) Kind::dump(gd->tables, id);
  // Comes before the entry is deallocated, because the entry holds the record of which chunk to
  // free. A write still in flight is freed by its callback.
  sorrySvcReleaseStream<Kind>(gd, Kind::get(gd->tables, id));
  Kind::deallocate(gd->tables, id);
}

template <typename Kind>
void deconfigure(fp_GlobalData* gd, ose::SIGNAL* r) {
  uint32_t status = 0;
  const std::string name = Kind::kName;
  if (const uint8_t* idValue = tlvValue(r, Kind::kIdTag, 4)) {
    const uint32_t id = be32(idValue);
    if (id <= Kind::kMaxId && Kind::get(gd->tables, id) != nullptr) {
      removePolicy<Kind>(gd, id, ("Deconfig " + name + ", ").c_str());
    } else {
      warn(__LINE__, name + " Deconfiguration of invalid " + name + ": " + idText<Kind>(id));
      // 4 means that the id is beyond the table, 2 that it is in range but not configured.
      status = id > Kind::kMaxId ? 4 : 2;
    }
  } else if (tlvPresent(r, kScpiTlvAllOfKind)) {
    for (uint32_t id = 0; id <= Kind::kMaxId; ++id) {
      if (Kind::get(gd->tables, id) != nullptr) removePolicy<Kind>(gd, id, ("Deconfig(all) " + name + ", ").c_str());
    }
  } else {
    warn(__LINE__, name + " Deconfiguration type unknown");
    status = 4;
  }
  scpiframe_sendResponse(gd, Kind::kKind, status);
}

// --- Set state: every change takes effect at once.
template <typename Kind>
void processStateChange(fp_GlobalData* gd, uint32_t id, uint32_t action, uint32_t& status) {
  typename Kind::Entry* entry = Kind::get(gd->tables, id);
  const auto outcome = [id](const char* text) {
    trace(std::string("Set state ") + Kind::kName + ", " + idText<Kind>(id) + text);
  };
  const auto event = [id](const char* state) { loadmod::genevent(&Kind::stateEvent(), int(id), state); };
  if (action == kActionUp) {
    event("Up");
    outcome(" ACTIVE");
    // Up is accepted from any state.
    entry->state = ACTIVE;
    return;
  }
  if (action != kActionDown) {
    warn(__LINE__, std::string(Kind::kLower) + "Id unexpected set stat action");
    status = 4;
    return;
  }
  // Down goes straight to INACTIVE, also from DEACTIVATING; if already there, the event is still
  // raised.
  switch (entry->state) {
    case INACTIVE:
      event("Down");
      outcome(" INACTIVE (no change)");
      return;
    case ACTIVE:
    case DEACTIVATING:
      entry->state = INACTIVE;
      event("Down");
      outcome(" INACTIVE (skip glob abort)");
      return;
    default: fatal(__LINE__, std::string("Unknown ") + Kind::kName + " state"); return;
  }
}

const uint8_t* stateAction(ose::SIGNAL* r) {
  const uint8_t* action = tlvValue(r, kScpiTlvStateAction, 4);
  if (action == nullptr) warn(__LINE__, "State Action Not Found");
  return action;
}

template <typename Kind>
uint32_t setStateStatus(fp_GlobalData* gd, ose::SIGNAL* r) {
  const auto* msg = reinterpret_cast<const uint8_t*>(r);
  // The null arguments ask just whether the TLV is there; its content is not read.
  if (const int rc = scpitlv_GetTLV(msg, ose::sigsize(&r), kScpiTlvOpaque, nullptr, nullptr); rc != SCPITLV_OK) {
    warn(__LINE__, "SCPI Opaque Data Not Found: tlvRtn=" + std::to_string(rc));
    return 4;
  }
  const std::string name = Kind::kName;
  uint32_t status = 0;
  if (const uint8_t* idValue = tlvValue(r, Kind::kIdTag, 4)) {
    const uint32_t id = be32(idValue);
    // As with removal, 4 stands for an id out of range and 2 for one that is not configured.
    if (id > Kind::kMaxId || Kind::get(gd->tables, id) == nullptr) {
      warn(__LINE__, name + " Not Configured: " + idText<Kind>(id));
      return id > Kind::kMaxId ? 4 : 2;
    }
    gd->requestContexts[Kind::kKind].entityId = id;
    const uint8_t* action = stateAction(r);
    if (action == nullptr) return 4;
    processStateChange<Kind>(gd, id, be32(action), status);
    return status;
  }
  if (!tlvPresent(r, kScpiTlvAllOfKind)) {
    warn(__LINE__, name + " set state type unknown");
    return 4;
  }
  const uint8_t* action = stateAction(r);
  if (action == nullptr) return 4;
  // Stops at the first failure. As one action serves all, an unknown one already fails at the
  // first configured policy, before any state has changed.
  for (uint32_t id = 0; id <= Kind::kMaxId && status == 0; ++id) {
    if (Kind::get(gd->tables, id) == nullptr) continue;
    gd->requestContexts[Kind::kKind].entityId = id;
    processStateChange<Kind>(gd, id, be32(action), status);
  }
  return status;
}

template <typename Kind>
void setState(fp_GlobalData* gd, ose::SIGNAL* r) {
  scpiframe_sendResponse(gd, Kind::kKind, setStateStatus<Kind>(gd, r));
}

}  // namespace

// The entry points from here on choose the policy kind through the template argument and pass the
// matching frame kind and state, which must agree with it.
int scpiqp_processOsmConfigureSignal(ose::SIGNAL* sig, uint32_t user) {
  return scpivs::takeRequest(sig, user, SCPIFRAME_QP, kScpipolicyConfiguring, configure<RequestPolicy>);
}
int scpiqp_processOsmDeconfigureSignal(ose::SIGNAL* sig, uint32_t user) {
  return scpivs::takeRequest(sig, user, SCPIFRAME_QP, kScpipolicyDeconfiguring, deconfigure<RequestPolicy>);
}
int scpiqp_processOsmSetStateSignal(ose::SIGNAL* sig, uint32_t user) {
  return scpivs::takeRequest(sig, user, SCPIFRAME_QP, kScpipolicySettingState, setState<RequestPolicy>);
}
int scpipp_processOsmConfigureSignal(ose::SIGNAL* sig, uint32_t user) {
  return scpivs::takeRequest(sig, user, SCPIFRAME_PP, kScpipolicyConfiguring, configure<ResponsePolicy>);
}
int scpipp_processOsmDeconfigureSignal(ose::SIGNAL* sig, uint32_t user) {
  return scpivs::takeRequest(sig, user, SCPIFRAME_PP, kScpipolicyDeconfiguring, deconfigure<ResponsePolicy>);
}
int scpipp_processOsmSetStateSignal(ose::SIGNAL* sig, uint32_t user) {
  return scpivs::takeRequest(sig, user, SCPIFRAME_PP, kScpipolicySettingState, setState<ResponsePolicy>);
}

}  // namespace duza
