// The idle state's work-item callback: work items become SCPI requests.
#include "duza/mgmt/osm_scpi_messages.h"

#include <cstdint>
#include <cstring>

#include "duza/mgmt/osm_changed_fields.h"
#include "duza/mgmt/osm_output.h"
#include "duza/mgmt/osm_scpi_machine.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/mgmt/scpitlv.h"
#include "duza/osmapi/osmapi.h"
#include "ose/bytes.h"

namespace duza {

namespace {

constexpr uint16_t kTlvTteGroup = 28;
constexpr uint16_t kTlvKeyMaterial = 35;
constexpr uint32_t kKeyMaterialHeader = 16;
constexpr uint16_t kTlvPolicyAddrSpace = 38;
constexpr uint16_t kTlvWriteSpaces = 39;
constexpr uint16_t kTlvPeBlockParams = 40;
constexpr uint16_t kTlvPeBlockInvalidation = 41;
constexpr uint16_t kTlvParentInactive = 54;
constexpr uint16_t kTlvPoolId = 56;
constexpr uint16_t kTlvPoolRangesAdd = 57;
constexpr uint16_t kTlvPoolRangesDelete = 58;

// A level-1 debug line: every line here is posted with handleSyslogOut(1).
duzaOstringstream& line(int at) { return osm_syslogLine(1, __FILE__, at) << oDec; }

void log1(int at, const char* text) {
  line(at) << text;
  handleSyslogOut(1, oOut);
}
void log1(int at, const char* text, uint32_t number) {
  line(at) << text << number;
  handleSyslogOut(1, oOut);
}

void fatal(const char* text) {
  OSM_RAISE(duza_osm_unexpected_internal_app_error, text);
  osmErrHandler::errOsmFatal();
}

// An item's TLV, read only within the item.
struct Item {
  ose::SIGNAL** sig;
  const uint8_t* msg() const { return reinterpret_cast<const uint8_t*>(*sig); }
  uint32_t bytes() const { return osmscpisl_workItemBytes(*sig); }
  uint32_t number() const { return ose::get32(msg(), 0); }
  bool has(uint16_t tag) const { return scpitlv_GetTLV(msg(), bytes(), tag, nullptr, nullptr) == SCPITLV_OK; }
  // The value of `tag` with at least `needed` bytes, or null.
  const uint8_t* value(uint16_t tag, uint16_t needed, uint16_t* length = nullptr) const {
    uint16_t held = 0;
    const uint8_t* v = nullptr;
    if (scpitlv_GetTLV(msg(), bytes(), tag, &held, &v) != SCPITLV_OK || held < needed) return nullptr;
    if (length != nullptr) *length = held;
    return v == nullptr ? msg() : v;  // a tag without value still counts as present
  }
  bool word(uint16_t tag, uint32_t* out) const {
    const uint8_t* v = value(tag, 4);
    if (v == nullptr) return false;
    *out = ose::get32(v, 0);
    return true;
  }
};

// One kind of entity: its work items, requests, wait states, texts and
// operations on the slice.
struct Kind {
  uint32_t configureItem, deconfigureItem, setStateItem;
  uint16_t idTag;
  ose::SIGSELECT configure, deconfigure, setState;
  uint32_t configureCapacity;
  uint32_t initialWait, modifyWait, deconfigureWait, setStateWait;
  osmscpisl_cfgEntityType peOwner;  // 0: no policy memory
  const char* configureText;
  const char* noChangeText;
  const char* deconfigureText;
  const char* setStateText;
  const char* sendingText;
  const char* setStateNoChangeText;
  const char* allText;
  bool (*exist)(osmscpisl_SliceInfo&, uint32_t);
  osmscpisl_EntityState (*state)(osmscpisl_SliceInfo&, uint32_t);
  void (*setStateAction)(osmscpisl_SliceInfo&, uint32_t, scpitlv_AdminStateAction);
  void (*setStateActionAll)(osmscpisl_SliceInfo&, scpitlv_AdminStateAction);
  osmscpisl_peBlock* (*peBlock)(osmscpisl_SliceInfo&, uint32_t);
};

#define OSM_KIND_OPS(p)                                                                                    \
  [](osmscpisl_SliceInfo& s, uint32_t id) { return s.p##Exist(id); },                                      \
      [](osmscpisl_SliceInfo& s, uint32_t id) { return s.p##GetState(id); },                               \
      [](osmscpisl_SliceInfo& s, uint32_t id, scpitlv_AdminStateAction a) { s.p##SetStateAction(id, a); }, \
      [](osmscpisl_SliceInfo& s, scpitlv_AdminStateAction a) { s.p##SetStateActionAll(a); }

const Kind kKinds[] = {
    {OI_VSCF,
     OI_VSDC,
     OI_VSSS,
     2,
     OS_VSCF,
     OS_VSDC,
     OS_VSSS,
     kScpiLargeCapacity,
     5,
     10,
     16,
     22,
     OSMSCPISL_CFG_ENTITY_VS,
     "Request to config vsId=",
     "No change, ignoring config vsId=",
     "Request to deconfig vsId=",
     "Request to set state vsId=",
     "Sending request to set state vsId=",
     "No change, ignoring VS set state request vsId=",
     "Sending request to set state ALL VS to state=",
     OSM_KIND_OPS(vs),
     [](osmscpisl_SliceInfo& s, uint32_t id) { return s.vsExist(id) ? s.vsData(id)->peBlock : nullptr; }},
    {OI_QPCF,
     OI_QPDC,
     OI_QPSS,
     6,
     OS_QPCF,
     OS_QPDC,
     OS_QPSS,
     kScpiCapacity,
     4,
     9,
     15,
     21,
     0,
     "Request to config qpId=",
     "No change, ignoring config qpId=",
     "Request to deconfig qpId=",
     "Request to set state qpId=",
     "Sending request to set state qpId=",
     "No change, ignoring QP set state request qpId=",
     "Sending request to set state ALL QP to state=",
     OSM_KIND_OPS(qp),
     nullptr},
    {OI_SGCF,
     OI_SGDC,
     OI_SGSS,
     11,
     OS_SGCF,
     OS_SGDC,
     OS_SGSS,
     kScpiCapacity,
     2,
     7,
     13,
     19,
     OSMSCPISL_CFG_ENTITY_SG,
     "Request to config sgId=",
     "No change, ignoring config sgId=",
     "Request to deconfig sgId=",
     "Request to set state sgId=",
     "Sending request to set state sgId=",
     "No change, ignoring SG set state request sgId=",
     "Sending request to set state ALL SG to state=",
     OSM_KIND_OPS(sg),
     [](osmscpisl_SliceInfo& s, uint32_t id) { return s.sgExist(id) ? s.sgData(id)->peBlock : nullptr; }},
    {OI_RSCF,
     OI_RSDC,
     OI_RSSS,
     22,
     OS_RSCF,
     OS_RSDC,
     OS_RSSS,
     kScpiLargeCapacity,
     1,
     6,
     12,
     18,
     0,
     "Request to config rsId=",
     "No change, ignoring config rsId=",
     "Request to deconfig rsId=",
     "Request to set state rsId=",
     "Sending request to set state rsId=",
     "No change, ignoring RS set state request rsId=",
     "Sending request to set state ALL RS to state=",
     OSM_KIND_OPS(rs),
     nullptr},
    {OI_PPCF,
     OI_PPDC,
     OI_PPSS,
     71,
     OS_PPCF,
     OS_PPDC,
     OS_PPSS,
     kScpiCapacity,
     3,
     8,
     14,
     20,
     0,
     "Request to config ppId=",
     "No change, ignoring config ppId=",
     "Request to deconfig ppId=",
     "Request to set state ppId=",
     "Sending request to set state ppId=",
     "No change, ignoring PP set state request ppId=",
     "Sending request to set state ALL PP to state=",
     OSM_KIND_OPS(pp),
     nullptr},
};
#undef OSM_KIND_OPS

// The request being built for one item; freed (its key material zeroed)
// unless sent.
class Request {
 public:
  explicit Request(osmscpisl_SliceInfo* slice) : slice_(slice) {}
  ~Request() {
    if (sig_ == nullptr) return;
    osmscpism_ZeroKeyMaterial(reinterpret_cast<uint8_t*>(sig_), ose::sigsize(&sig_));
    ose::free_buf(&sig_);
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // Allocates the request and adds its transaction word.
  void start(ose::SIGSELECT number, uint32_t capacity, bool all) {
    sig_ = ose::alloc(kScpiTlvData + capacity, number);
    osmscpism_InitSCPISignalData(&sig_, capacity, slice_);
    const uint32_t sequence = slice_->opaqueSequence++;
    slice_->opaqueData = (all ? kOsmOpaqueAllEntities : 0) | sequence;
    add32(kScpiTlvOpaque, slice_->opaqueData);
  }
  void add(uint16_t tag, uint16_t length, const void* value) { osmscpism_AddRequestTLV(sig_, tag, length, value); }
  void add32(uint16_t tag, uint32_t value) {
    uint8_t bytes[4];
    ose::put32(bytes, 0, value);
    add(tag, 4, bytes);
  }
  // Copies the item's TLV unchanged (its own length).
  void copy(const Item& item, uint16_t tag) {
    uint16_t length = 0;
    const uint8_t* value = item.value(tag, 0, &length);
    if (value != nullptr) add(tag, length, length == 0 ? nullptr : value);
  }
  void sendTo(uint32_t state) {
    ose::send(&sig_, slice_->fastPathPid);
    sig_ = nullptr;
    osmscpism_EnterWaitState(slice_, state);
  }
  void discard() {
    ose::free_buf(&sig_);
    sig_ = nullptr;
  }
  ose::SIGNAL** signal() { return &sig_; }

 private:
  osmscpisl_SliceInfo* slice_;
  ose::SIGNAL* sig_ = nullptr;
};

// TLV values travel big-endian, while the slice's PE-block records are
// filled in the platform's order: each 32-bit word is turned on the way
// out, but for the PE block parameters' word of header bytes.
constexpr size_t kNoByteWord = SIZE_MAX;
constexpr size_t kPeBlockHeaderBytesAt = 8;
template <class Record>
void add_big_endian(Request& request, uint16_t tag, const Record& record, size_t byteWordAt = kNoByteWord) {
  static_assert(sizeof(Record) % 4 == 0);
  uint8_t bytes[sizeof(Record)];
  std::memcpy(bytes, &record, sizeof bytes);
  for (size_t at = 0; at < sizeof bytes; at += 4) {
    if (at == byteWordAt) continue;
    uint32_t word;
    std::memcpy(&word, bytes + at, sizeof word);
    ose::put32(bytes, at, word);
  }
  request.add(tag, sizeof bytes, bytes);
}

// The policy step of a virtual service or group: the PE block records for
// the new program. False when the request was discarded.
bool policy_step(osmscpisl_SliceInfo* slice, Request& request, const Kind& kind, uint32_t id,
                 const babelPolicyAddrSpace_t& record, bool modification) {
  const int result = slice->allocatePeBlock(kind.peOwner, {id}, &record);
  switch (result) {
    case kOsmPeBlockReady: {
      scpiWritePolicyMemSpaces_t spaces;
      slice->getInFlightWritePolicyMemorySpaces(&spaces, &record, id);
      add_big_endian(request, kTlvWriteSpaces, spaces);
      scpiPeBlockParams_t params;
      slice->getInFlightPeBlockParameters(&params);
      add_big_endian(request, kTlvPeBlockParams, params, kPeBlockHeaderBytesAt);
      return true;
    }
    case kOsmPeBlockNoProgram:
      if (slice->inFlightPeBlock.valid != 0) {
        scpiPeBlockInvalidation_t invalidation;
        slice->getInFlightPeBlockInvalidation(&invalidation);
        add_big_endian(request, kTlvPeBlockInvalidation, invalidation);
      }
      return true;
    case kOsmPeBlockMemoryShort:
      request.discard();
      osmscpism_RecoverAllocatePeBlockFailure(slice);
      return false;
    case kOsmPeBlockExhausted:
      request.discard();
      if (modification && kind.peOwner == OSMSCPISL_CFG_ENTITY_VS) {
        OSM_RAISE(duza_osm_unexpected_internal_app_error, "peBlock allocation failure");
      }
      osmErrHandler::errOsmFatal();
      return false;
    default:
      request.discard();
      fatal(modification && kind.peOwner == OSMSCPISL_CFG_ENTITY_VS && result == kOsmPeBlockInvalidOwner
                ? "peBlock allocation error"
                : "bad allocatePeBlock response");
      return false;
  }
}

bool read_tte_group(osmscpisl_SliceInfo* slice, const Item& item, const char* missing) {
  if (item.word(kTlvTteGroup, &slice->currentTteGroup)) return true;
  OSM_RAISE(duza_osm_missing_tlv, missing);
  osmErrHandler::errOsmFatal();
  return false;
}

void configure(osmscpisl_SliceInfo* slice, const Item& item, const Kind& kind, Request& request) {
  uint32_t id = 0;
  if (!item.word(kind.idTag, &id)) {
    fatal("work queue TLV error.");
    return;
  }
  log1(__LINE__, kind.configureText, id);
  const bool modification = kind.exist(*slice, id);
  if (modification && !item.has(kScpiTlvChangedFields)) {
    log1(__LINE__, kind.noChangeText, id);
    return;
  }
  request.start(kind.configure, kind.configureCapacity, false);
  request.add32(kind.idTag, id);
  slice->currentEntityId = id;
  if (kind.peOwner == OSMSCPISL_CFG_ENTITY_VS) read_tte_group(slice, item, "no TTE group in VS config signal");
  if (kind.peOwner != 0 && (!modification || osmscpism_CheckForChangedField(item.sig, kTlvPolicyAddrSpace) != 0)) {
    const uint8_t* value = item.value(kTlvPolicyAddrSpace, babelPolicyAddrSpace_t::kSize);
    if (value == nullptr) {
      fatal("work queue TLV error.");
      return;
    }
    babelPolicyAddrSpace_t record;
    std::memcpy(record.bytes, value, sizeof record.bytes);
    if (!policy_step(slice, request, kind, id, record, modification)) return;
  }
  if (modification) {
    osmscpism_SetupCfgRequestWithChangedFields(request.signal(), item.sig);
    request.sendTo(kind.modifyWait);
  } else {
    osmscpism_SetupCfgRequestWithAllFields(request.signal(), item.sig);
    request.sendTo(kind.initialWait);
  }
}

void deconfigure(osmscpisl_SliceInfo* slice, const Item& item, const Kind& kind, Request& request) {
  uint32_t id = 0;
  if (item.word(kind.idTag, &id)) {
    log1(__LINE__, kind.deconfigureText, id);
    if (!kind.exist(*slice, id)) return;
    request.start(kind.deconfigure, kScpiSmallCapacity, false);
    request.add32(kind.idTag, id);
    if (kind.peBlock != nullptr && kind.peBlock(*slice, id) != nullptr) {
      slice->invalidatePeBlock(kind.peOwner, {id});
      scpiPeBlockInvalidation_t invalidation;
      slice->getInFlightPeBlockInvalidation(&invalidation);
      add_big_endian(request, kTlvPeBlockInvalidation, invalidation);
    }
    slice->currentEntityId = id;
    if (kind.peOwner == OSMSCPISL_CFG_ENTITY_VS) read_tte_group(slice, item, "no TTE group in VS config signal");
  } else if (item.has(kScpiTlvAllOfKind)) {
    request.start(kind.deconfigure, kScpiSmallCapacity, true);
    request.add(kScpiTlvAllOfKind, 0, nullptr);
  } else {
    fatal("no valid deconfig address.");
    return;
  }
  request.sendTo(kind.deconfigureWait);
}

bool read_action(const Item& item, scpitlv_AdminStateAction* action) {
  if (item.word(kScpiTlvStateAction, action)) return true;
  OSM_RAISE(duza_osm_missing_set_state_tlv);
  osmErrHandler::errOsmFatal();
  return false;
}

void set_state(osmscpisl_SliceInfo* slice, const Item& item, const Kind& kind, Request& request) {
  uint32_t id = 0;
  scpitlv_AdminStateAction action = 0;
  if (item.word(kind.idTag, &id)) {
    log1(__LINE__, kind.setStateText, id);
    if (!kind.exist(*slice, id)) return;
    slice->currentEntityId = id;
    if (kind.peOwner == OSMSCPISL_CFG_ENTITY_VS) read_tte_group(slice, item, "no TTE Group in VS Config");
    if (!read_action(item, &action)) return;
    const osmscpisl_EntityState state = kind.state(*slice, id);
    if ((action == kAdminStateActivate && state == OSMSCPISL_ENTITY_STATE_ACTIVE) ||
        (action == kAdminStateDeactivate && state == OSMSCPISL_ENTITY_STATE_INACTIVE)) {
      line(__LINE__) << kind.setStateNoChangeText << id << " current state=" << uint32_t(state);
      handleSyslogOut(1, oOut);
      return;
    }
    line(__LINE__) << kind.sendingText << id << " to state=" << action;
    handleSyslogOut(1, oOut);
    request.start(kind.setState, kScpiSmallCapacity, false);
    request.add32(kind.idTag, id);
    request.copy(item, kScpiTlvStateAction);
    kind.setStateAction(*slice, id, action);
    if (item.has(kTlvParentInactive)) request.copy(item, kTlvParentInactive);
  } else if (item.has(kScpiTlvAllOfKind)) {
    request.start(kind.setState, kScpiSmallCapacity, true);
    request.add(kScpiTlvAllOfKind, 0, nullptr);
    if (!read_action(item, &action)) return;
    line(__LINE__) << kind.allText << oHex << action;
    handleSyslogOut(1, oOut << oDec);
    kind.setStateActionAll(*slice, action);
    request.copy(item, kScpiTlvStateAction);
  } else {
    fatal("no valid set state address.");
    return;
  }
  request.sendTo(kind.setStateWait);
}

void sblock(osmscpisl_SliceInfo* slice, uint32_t number, Request& request) {
  if (number == OI_SBCF) {
    log1(__LINE__, "Request to config SBlock");
    if (slice->sBlockValid != 0) {
      OSM_RAISE(duza_osm_sblock_already_configured);
      osmErrHandler::errOsmFatal();
      return;
    }
    request.start(OS_SBCF, kScpiCapacity, false);
    uint8_t place[8];
    ose::put32(place, 0, slice->sBlockBase);
    ose::put32(place, 4, slice->sBlockLength);
    request.add(kScpiTlvSBlock, sizeof place, place);
    request.sendTo(OSMSCPISL_SMSTATE_CFG_SBLOCK_RESP_WAIT);
    return;
  }
  log1(__LINE__, "Request to deconfig SBlock");
  request.start(OS_SBDC, kScpiSmallCapacity, false);
  request.sendTo(OSMSCPISL_SMSTATE_DECFG_SBLOCK_RESP_WAIT);
}

// The ranges of a proxy-IP pool, added (57) or deleted (58).
void pool_ranges(osmscpisl_SliceInfo* slice, const Item& item, Request& request) {
  const bool adding = item.number() == OI_VRAD;
  log1(__LINE__, adding ? "Request to add proxy IP pool ranges" : "Request to delete proxy IP pool ranges");
  uint32_t pool = 0;
  const uint32_t state =
      adding ? OSMSCPISL_SMSTATE_ADD_RANGES_PIPP_RESP_WAIT : OSMSCPISL_SMSTATE_DELETE_RANGES_PIPP_RESP_WAIT;
  if (item.word(kTlvPoolId, &pool)) {
    request.start(adding ? OS_VRAD : OS_VRDL, kScpiCapacity, false);
    request.add32(kTlvPoolId, pool);
    slice->currentEntityId = pool;
    const uint16_t rangesTag = adding ? kTlvPoolRangesAdd : kTlvPoolRangesDelete;
    if (item.has(rangesTag)) {
      request.copy(item, rangesTag);
    } else {
      OSM_RAISE(adding ? duza_osm_missing_add_proxy_ip_pool_ranges_tlv
                       : duza_osm_missing_delete_proxy_ip_pool_ranges_tlv);
      osmErrHandler::errOsmFatal();
    }
  } else if (!adding && item.has(kScpiTlvAllOfKind)) {
    request.start(OS_VRDL, kScpiCapacity, true);
    request.add(kScpiTlvAllOfKind, 0, nullptr);
  } else {
    fatal(adding ? "no valid add proxy ip pool address." : "no valid delete proxy ip pool address.");
    return;
  }
  request.sendTo(state);
}

void dispatch(osmscpisl_SliceInfo* slice, const Item& item, Request& request) {
  const uint32_t number = item.number();
  if (number < OI_VSCF || number > OI_PPCL) {
    fatal("unknown work queue message.");
    return;
  }
  if (osmscpisl_isClosureItem(number)) {
    idle_handleClosureCallback(slice, item.sig);
    return;
  }
  for (const Kind& kind : kKinds) {
    if (number == kind.configureItem) return configure(slice, item, kind, request);
    if (number == kind.deconfigureItem) return deconfigure(slice, item, kind, request);
    if (number == kind.setStateItem) return set_state(slice, item, kind, request);
  }
  if (number == OI_SBCF || number == OI_SBDC) return sblock(slice, number, request);
  pool_ranges(slice, item, request);
}

}  // namespace

void osmscpism_InitSCPISignalData(ose::SIGNAL** signal, unsigned int capacity, osmscpisl_SliceInfo* slice) {
  auto* msg = reinterpret_cast<uint8_t*>(*signal);
  const uint32_t bytes = ose::sigsize(signal);
  scpitlv_ResetTLVs(msg, bytes, capacity);
  ose::put32(msg, 4, 0);
  ose::put32(msg, kScpiSlot, slice->sliceSlotId());
  ose::put32(msg, kScpiEngineIndex, slice->sliceEngineIndexId());
}

void osmscpism_ZeroKeyMaterial(uint8_t* msg, uint32_t bytes) {
  uint16_t length = 0;
  const uint8_t* value = nullptr;
  if (scpitlv_GetTLV(msg, bytes, kTlvKeyMaterial, &length, &value) != SCPITLV_OK || length <= kKeyMaterialHeader)
    return;
  // The value lies inside `msg`, which the caller may write.
  std::memset(msg + (value - msg) + kKeyMaterialHeader, 0, length - kKeyMaterialHeader);
}

int idle_WorkQueueCallback(osmscpisl_SliceInfo* slice, ose::SIGNAL** item) {
  if (item == nullptr || *item == nullptr) {
    log1(__LINE__, "No work queue signal");
    return 0;
  }
  {
    Request request(slice);
    dispatch(slice, Item{item}, request);
  }
  osmscpism_ZeroKeyMaterial(reinterpret_cast<uint8_t*>(*item), osmscpisl_workItemBytes(*item));
  return 0;
}

}  // namespace duza
