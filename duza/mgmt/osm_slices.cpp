// The slice registry: creating and removing slices, running their queues,
// and the liaison with the health-check results process.
#include "duza/mgmt/osm_slices.h"

#include <cstdio>
#include <vector>

#include "duza/mgmt/osm_global_data.h"
#include "duza/mgmt/osm_output.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/mgmt/scpitlv.h"
#include "duza/system/util/util_line.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/ezns.h"

namespace duza {
namespace {

constexpr size_t kSequence = 8;

osm_GlobalData& global(uint32_t user) { return *ose::fromWord32<osm_GlobalData>(user); }

ose::SIGNAL* liaison_signal(ose::SIGSELECT number, uint32_t sequence) {
  ose::SIGNAL* sig = ose::alloc(kShcLiaisonSize, number);
  ose::put32(sig, 4, 0);
  ose::put32(sig, kSequence, sequence);
  return sig;
}

void post_sequence(const char* text, uint32_t sequence) {
  utilLineTerse(__FILE__, __LINE__, "", false) << oHex << text << oDec << sequence;
  handleSyslogOut(1, oOut);
}

// The items that reset a new slice's fast path, in the order they go: every
// entity of each kind deactivated, then deconfigured, the proxy-IP ranges
// deleted, the SBlock deconfigured and configured again.
struct ResetItem {
  uint32_t number;
  bool setState;  // with the action 1 (deactivate)
  bool allOfKind;
  const char* text;  // for an allocation failure
};
constexpr ResetItem kResetItems[] = {
    {OI_VSSS, true, true, "VS set state all"}, {OI_QPSS, true, true, "QP set state all"},
    {OI_SGSS, true, true, "SG set state all"}, {OI_PPSS, true, true, "PP set state all"},
    {OI_RSSS, true, true, "RS set state all"}, {OI_VSDC, false, true, "VS deconfig all"},
    {OI_QPDC, false, true, "QP deconfig all"}, {OI_SGDC, false, true, "SG deconfig all"},
    {OI_PPDC, false, true, "PP deconfig all"}, {OI_RSDC, false, true, "RS deconfig all"},
    {OI_VRDL, false, true, "PIPP delete all"}, {OI_SBDC, false, false, "SBLOCK deconfig"},
    {OI_SBCF, false, false, "SBLOCK config"},
};

void check_tlv(int result, uint32_t number) {
  if (result == SCPITLV_OK) return;
  OSM_RAISE(duza_osm_failed_tlv_add, int(number));
  osmErrHandler::errOsmFatal();
}

// One reset item, or null after the allocation failure's fatal action.
ose::SIGNAL* reset_item(osmscpisl_SliceInfo& slice, const ResetItem& reset) {
  auto* item = reinterpret_cast<uint8_t*>(slice.allocWorkItem(kOiItemBytes));
  if (item == nullptr) {
    OSM_RAISE(duza_osm_failed_internal_allocate, reset.text);
    osmErrHandler::errOsmFatal();
    return nullptr;
  }
  ose::put32(item, 0, reset.number);
  scpitlv_ResetTLVs(item, kOiItemBytes, kOiItemCapacity);
  if (reset.allOfKind) check_tlv(scpitlv_AddTLV(item, kOiItemBytes, kScpiTlvAllOfKind, 0, nullptr), reset.number);
  if (reset.setState) {
    uint8_t deactivate[4];
    ose::put32(deactivate, 0, kAdminStateDeactivate);
    check_tlv(scpitlv_AddTLV(item, kOiItemBytes, kScpiTlvStateAction, 4, deactivate), reset.number);
  }
  return reinterpret_cast<ose::SIGNAL*>(item);
}

}  // namespace

osmscpisl::~osmscpisl() { slices_.clear(); }

uint32_t osmscpisl::init(utils::EZNS* nameService, uint8_t subscriber, uint32_t user) {
  char name[32];
  std::snprintf(name, sizeof name, kShcNameFormat, subscriber);
  return utils::ezns_SubscribeName(nameService, name, shcNSAdded, shcNSDeleted, user);
}

osmscpisl_SliceInfo* osmscpisl::getSlice(const osm_sliceId& id) const {
  const auto found = slices_.find(id);
  return found == slices_.end() ? nullptr : found->second.get();
}

osmscpisl_SliceInfo* osmscpisl::getSlice(const osm_sliceId& id, ose::PROCESS fastPath) const {
  osmscpisl_SliceInfo* slice = getSlice(id);
  return slice != nullptr && slice->fastPathPid == fastPath ? slice : nullptr;
}

bool osmscpisl::isSliceProcess(ose::PROCESS pid) const {
  for (const auto& [id, slice] : slices_)
    if (slice->fastPathPid == pid) return true;
  return false;
}

void osmscpisl::createSlice(const osm_sliceId& id, ose::PROCESS fastPath, uint8_t traceFlag, Timer* wheel) {
  OSM_RAISE(duza_osm_slice_detected);
  if (slices_.count(id) != 0) {
    OSM_RAISE(duza_osm_slice_already_exists, int(id.slot));
    osmErrHandler::errOsmFatal();
    return;
  }
  auto& slice = slices_[id];
  slice = std::make_unique<osmscpisl_SliceInfo>();
  slice->init(id, fastPath, osmscpisl_CallbackTable, wheel, this);
  slice->trace.flag = traceFlag;
  slice->debug(traceFlag != 0 ? kOsmTraceOn : 0);
  queueResetItems(*slice);
}

void osmscpisl::queueResetItems(osmscpisl_SliceInfo& slice) {
  for (const ResetItem& reset : kResetItems) {
    ose::SIGNAL* item = reset_item(slice, reset);
    if (item != nullptr) slice.addSignalToWorkQueue(&item);
  }
}

void osmscpisl::removeSlice(const osm_sliceId& id) {
  OSM_RAISE(duza_osm_slice_removed);
  const auto found = slices_.find(id);
  if (found == slices_.end()) return;
  auto& services = found->second->vsEntities;
  while (!services.empty()) {
    const auto first = services.map().begin();
    const uint32_t vsId = first->first;
    const uint32_t group = first->second.tteGroupId;
    services.Remove(vsId);
    sendVSSliceInfoToSHC(vsId, group, true);
  }
  slices_.erase(found);
}

void osmscpisl::releaseSpareWorkItems() {
  for (const auto& [id, slice] : slices_) slice->releaseSpareWorkItems();
}

void osmscpisl::processWorkQueues() {
  for (auto& [id, slice] : slices_) slice->processWorkQueue();
}

void osmscpisl::printSliceInfo(int (*print)(const char*, ...)) const {
  for (const auto& [id, slice] : slices_) {
    print("--== SCPI-SubLayer Slice (slot:%02d engineIndex:%02d) ==--\n", int(id.slot), int(id.engineIndex));
    slice->printSliceInfo(print);
    print("--== End SCPI-SubLayer Slice (slot:%02d engineIndex:%02d) ==--\n", int(id.slot), int(id.engineIndex));
  }
}

void osmscpisl::getSliceList(std::map<osm_sliceId, osm_sliceId>& list) const {
  for (const auto& [id, slice] : slices_) list[id] = id;
}

bool osmscpisl::anySliceHas(uint32_t vsId) const {
  for (const auto& [id, slice] : slices_)
    if (slice->vsExist(vsId)) return true;
  return false;
}

void osmscpisl::sendVSSliceInfoToSHC(uint32_t vsId, uint32_t tteGroupId, bool force) {
  if (shcPid_ == 0) return;
  std::vector<const osmscpisl_vsEntityInfo*> active;
  for (const auto& [id, slice] : slices_) {
    const osmscpisl_vsEntityInfo* service = slice->vsData(vsId);
    if (service != nullptr && service->tteGroupId == tteGroupId && service->state == OSMSCPISL_ENTITY_STATE_ACTIVE) {
      active.push_back(service);
    }
  }
  if (active.empty() && !force) return;
  const auto size = ose::OSBUFSIZE(kShcTteEntries + kShcTteEntryBytes * active.size());
  ose::SIGNAL* update = ose::alloc(size, kShcTteGroupUpdate);
  ose::put16(update, 4, 0);
  ose::put16(update, kShcTteGroup, uint16_t(tteGroupId));
  ose::put16(update, kShcTteCount, uint16_t(active.size()));
  size_t at = kShcTteEntries;
  for (const osmscpisl_vsEntityInfo* service : active) {
    ose::put32(update, at, service->nsh);
    ose::put16(update, at + 4, service->npId);
    ose::put16(update, at + 6, service->npPortId);
    at += kShcTteEntryBytes;
  }
  ose::send(&update, shcPid_);
}

void osmscpisl::shcNSAdded(const char* /*name*/, const char* path, uint32_t user) {
  global(user).slices.handleSHCNSAdded(path);
}

void osmscpisl::shcNSDeleted(const char* /*name*/, const char* /*path*/, uint32_t /*user*/) {
  utilLineTerse(__FILE__, __LINE__, "", false) << oHex << "SHC Name deleted";
  handleSyslogOut(1, oOut);
}

int osmscpisl::shcAlive(ose::SIGNAL* sig, uint32_t user) {
  global(user).slices.handleSHCAlive(sig);
  return 0;
}

int osmscpisl::shcDead(ose::SIGNAL* sig, uint32_t user) {
  osm_GlobalData& g = global(user);
  g.slices.handleSHCDead(sig, g.shuttingDown != 0);
  return 0;
}

void osmscpisl::handleSHCNSAdded(const char* path) {
  utilLineTerse(__FILE__, __LINE__, "", false) << oHex << "SHC Name added";
  handleSyslogOut(1, oOut);
  if (shcPid_ != 0) {
    ose::detach(&shcAttach_);
    shcPid_ = 0;
  }
  ++shcSeqNum_;
  ose::SIGNAL* hunt = liaison_signal(OO_SHAL, shcSeqNum_);
  ose::PROCESS found = 0;
  ose::hunt(path, 0, &found, &hunt);
}

void osmscpisl::handleSHCAlive(ose::SIGNAL* sig) {
  if (ose::sigsize(&sig) < kShcLiaisonSize || ose::get32(sig, kSequence) != shcSeqNum_) {
    post_sequence("Old SHC Alive shcSeqNum=", shcSeqNum_);
    return;
  }
  post_sequence("SHC Alive shcSeqNum=", shcSeqNum_);
  shcPid_ = ose::sender(&sig);
  ose::SIGNAL* watch = liaison_signal(OO_SHDE, shcSeqNum_);
  shcAttach_ = ose::attach(&watch, shcPid_);
  // Every combination with an active slice; a service no slice knows has
  // none, so its groups need no walk.
  for (uint32_t vsId = 0; vsId <= kOsmMaxVsId; ++vsId) {
    if (!anySliceHas(vsId)) continue;
    for (uint32_t group = 0; group <= kOsmMaxTteGroupId; ++group) sendVSSliceInfoToSHC(vsId, group, false);
  }
  OSM_RAISE(duza_osm_shc_alive);
}

void osmscpisl::handleSHCDead(ose::SIGNAL* sig, bool shuttingDown) {
  if (ose::sigsize(&sig) < kShcLiaisonSize || ose::get32(sig, kSequence) != shcSeqNum_) {
    post_sequence("Old SHC Dead shcSeqNum=", shcSeqNum_);
    return;
  }
  shcPid_ = 0;
  shcAttach_ = 0;
  if (!shuttingDown) loadmod::genevent(&duza_osm_shc_dead);
}

}  // namespace duza
