// The virtual-service entry: its slice operations and corral's requests.
#include "duza/mgmt/osmcairntable_vs.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "duza/mgmt/osm_output.h"
#include "duza/mgmt/osm_printout.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/mgmt/osm_slice_info.h"
#include "duza/mgmt/osm_slices.h"
#include "duza/osmapi/osm_signals.h"
#include "loadmod/heap/heap.h"

namespace duza {

// In the material the private key comes first and the certificate behind it, the reverse of the
// real service's record. The header holds the key's bit length at offset 0, its byte length at 4
// and the certificate length at 12.
struct osmSslKeyAndCert_t {
  uint8_t bytes[kOsmKeyAndCertHeader];  // the header; the key and certificate follow
};

namespace {

using namespace osmcairntable_common;
using Child = osmcairntable_BaseTableEntry<unsigned int>;

constexpr osmcairntable_Kind kVsKind = {
    "VS",    "vsId=", kVsTlvId, {OI_VSCF, 8024, 8000}, {OI_VSSS, 88, 64}, {OI_VSDC, 88, 64}, {OI_VSCL, 88, 64},
    OA_VSAD, OA_VSDL, OA_VSDE,
};

// Limits how many slice pairs requestTtes reads, whatever count the request gives.
constexpr uint32_t kTteWords = OsmVsAdd::kMaxEngines;

// These offsets match the put calls in takeKeyAndCert; a change in one place needs the other.
uint32_t keyLengthOf(const osmSslKeyAndCert_t* r) { return ose::get32(r, 4); }
uint32_t certLengthOf(const osmSslKeyAndCert_t* r) { return ose::get32(r, 12); }
// The overhead covers the header and the trailer behind the material. The sum stays within 32 bits
// because takeKeyAndCert refuses larger records.
uint32_t recordBytes(const osmSslKeyAndCert_t* r) { return kOsmKeyAndCertOverhead + keyLengthOf(r) + certLengthOf(r); }
uint8_t* materialOf(osmSslKeyAndCert_t* r) { return reinterpret_cast<uint8_t*>(r) + kOsmKeyAndCertHeader; }

// Gives read access only. takeKeyAndCert, which wipes part of the request, makes its own writable
// pointer.
const uint8_t* at(ose::SIGNAL* request, size_t offset) { return reinterpret_cast<const uint8_t*>(request) + offset; }

// An id list of the request, cut to the entry's array, the rest 0xFFFFFFFF.
uint32_t requestIds(ose::SIGNAL* request, size_t ids, size_t count, uint32_t (&out)[kOsmVsMaxIds]) {
  // The cut count is what the caller gets back and stores, so the entry's count never exceeds its
  // array, whatever the request says.
  const uint32_t n = std::min(ose::get32(request, count), kOsmVsMaxIds);
  std::fill(std::begin(out), std::end(out), kOsmVsNoId);
  for (uint32_t i = 0; i < n; ++i) out[i] = ose::get32(request, ids + 4 * i);
  return n;
}

// Looks at the first n ids only, so the filler behind them cannot match.
bool listed(const uint32_t* ids, uint32_t n, uint32_t id) { return std::find(ids, ids + n, id) != ids + n; }

// Each slice takes 4 bytes of the request, the slot in the first two and the engine index in the
// next two; the third one therefore starts 8 bytes in.
std::vector<osm_sliceId> requestTtes(ose::SIGNAL* request) {
  const uint32_t n = std::min(ose::get32(request, OsmVsAdd::kEngineCount), kTteWords);
  std::vector<osm_sliceId> ttes;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t tte = OsmVsAdd::kEngines + 4 * i;
    ttes.push_back({ose::get16(request, tte), ose::get16(request, tte + 2)});
  }
  return ttes;
}

void freeFromHeap(void* record) { loadmod::free(record); }

// An id list as TLV 43 and 59 carry it: the count, the ids, a reserved word.
std::vector<uint8_t> idListValue(const uint32_t* ids, uint32_t n) {
  // Three ids make 20 bytes: the count at 0, the ids at 4, 8 and 12, and a zero word at 16. An
  // empty list is still 8 bytes, all zero.
  std::vector<uint8_t> value(8 + 4 * size_t(n), 0);
  ose::put32(value.data(), 0, n);
  for (uint32_t i = 0; i < n; ++i) ose::put32(value.data(), 4 + 4 * i, ids[i]);
  return value;
}

}  // namespace

// dropKeyAndCert releases records through this pointer, which is shared by all entries. A
// replacement receives a record whose material is already wiped but whose header is intact, and it
// becomes responsible for freeing it.
void (*osmcairntable_VirtualServiceEntry::releaseKeyAndCert)(void* record) = freeFromHeap;

// Empty places in the id lists hold kOsmVsNoId, since 0 could be read as an id. The segment
// handles at offsets 4, 12, 20 and 28 of the address space get the same value.
osmcairntable_VirtualServiceEntry::osmcairntable_VirtualServiceEntry() {
  std::fill(std::begin(requestPolicies), std::end(requestPolicies), kOsmVsNoId);
  std::fill(std::begin(serviceGroups), std::end(serviceGroups), kOsmVsNoId);
  // The four segments {handle, length} behind the parse length and mode.
  for (size_t segment = 0; segment < 4; ++segment) ose::put32(addressSpaceParameters, 4 + 8 * segment, kOsmVsNoId);
}

osmcairntable_VirtualServiceEntry::~osmcairntable_VirtualServiceEntry() { dropKeyAndCert(); }

// Wipes first and releases afterwards, because both lengths are read from the record itself. The
// pointer is then cleared, which is why the destructor can call this again after virtSvcDelete
// without harm.
void osmcairntable_VirtualServiceEntry::dropKeyAndCert() {
  if (keyAndCert == nullptr) return;
  explicit_bzero(materialOf(keyAndCert), keyLengthOf(keyAndCert) + certLengthOf(keyAndCert));
  releaseKeyAndCert(keyAndCert);
  keyAndCert = nullptr;
}

// The id comes from the request as 32 bits and is stored in vsId and namedIndex.index, which have
// to agree.
void osmcairntable_VirtualServiceEntry::initTableEntryData(ose::SIGNAL** request, osmscpisl* registry,
                                                           osmcairntable_t* entityTables, uint8_t /*subscriber*/,
                                                           uint16_t epoch) {
  vsId = ose::get32(*request, OsmVsAdd::kIndex);
  namedIndex.index = vsId;
  initCommon(registry, entityTables, epoch);
}

// Parents of a virtual service are slices, whereas its own children know it by vsId. Registering a
// slice twice leaves one entry. Nothing is sent here; configuring the slice is up to the caller.
void osmcairntable_VirtualServiceEntry::registerParentEntity(osm_sliceId parent) {
  entryLine(kVsKind, vsId) << " register parent entity" << parent;
  postLine();
  guard(initialized, vsId);
  parents.emplace(parent, parent);
}

// Only the map changes, and a slice that is not in it is ignored. Taking the service off the slice
// is a separate call to deconfigureSelfToSlice.
void osmcairntable_VirtualServiceEntry::deregisterParentEntity(osm_sliceId parent) {
  entryLine(kVsKind, vsId) << " deregister parent entity" << parent;
  postLine();
  guard(initialized, vsId);
  parents.erase(parent);
}

// Three things must hold before the slice is configured: it is known, it is a parent of this
// service, and the service has been configured by an add. Until that add there are no settings to
// send.
void osmcairntable_VirtualServiceEntry::pushDownSliceCfg(osm_sliceId slice) {
  entryLine(kVsKind, vsId) << " push down slice config," << slice;
  postLine();
  guard(initialized, vsId);
  if (slices->getSlice(slice) == nullptr || parents.count(slice) == 0) return;
  entryLine(kVsKind, vsId) << " slice is parent," << slice;
  postLine();
  if (virtSvcConfigured != 0) configureSelfToSlice(slice);
}

// Acts only if the slice is no longer a parent, so the caller has to deregister it first. For a
// slice still in the parents this call changes nothing.
void osmcairntable_VirtualServiceEntry::pushDownSliceDecfg(osm_sliceId slice, bool parentInactive) {
  entryLine(kVsKind, vsId) << " push down slice deconfig," << slice;
  postLine();
  guard(initialized, vsId);
  osmcairntable_SliceList still;
  getSliceList(&still);
  if (still.count(slice) == 0 && slices->getSlice(slice) != nullptr) deconfigureSelfToSlice(slice, parentInactive);
}

// Unlike the deconfigure push, this one does not look at the parents: a known slice is deactivated
// even while it remains a parent.
void osmcairntable_VirtualServiceEntry::pushDownSliceDeactivate(osm_sliceId slice, bool parentInactive) {
  entryLine(kVsKind, vsId) << " push down slice deactivate," << slice;
  postLine();
  guard(initialized, vsId);
  if (slices->getSlice(slice) != nullptr) deactivateSelfToSlice(slice, parentInactive);
}

// Adds to the caller's list without clearing it, and leaves out parents that the slice registry
// does not know. It moves the member loopIterator, so it must not be called during another walk of
// this entry that uses it.
void osmcairntable_VirtualServiceEntry::getSliceList(osmcairntable_SliceList* list) {
  entryLine(kVsKind, vsId) << " get slice list";
  postLine();
  guard(initialized, vsId);
  for (loopIterator = parents.begin(); loopIterator != parents.end(); ++loopIterator) {
    if (slices->getSlice(loopIterator->first) != nullptr) list->emplace(loopIterator->first, loopIterator->first);
  }
}

// The FTP and SSL parts depend on the service type, although takeFields stores their values for
// every type.
void osmcairntable_VirtualServiceEntry::printInfo(int (*printer)(const char*, ...)) {
  printer("   -= Virtual Service (%d) =-\n", vsId);
  printer("      virtSvcConfigured: %d\n", virtSvcConfigured);
  printer("      Admin State: %s\n", osm_adminStateToString(adminState));
  printer("      Assigned to slices:\n");
  for (loopIterator = parents.begin(); loopIterator != parents.end(); ++loopIterator)
    printer("         slot:%02d engineIndex:%02d\n", loopIterator->first.slot, loopIterator->first.engineIndex);
  printer("      tteGroupId: %d\n", tteGroupId);
  printer("      appServiceType: %s\n", osm_appSvcTypeToString(appServiceType));
  printer("      Number of Request Policies: %d\n", numRequestPolicies);
  for (uint32_t i = 0; i < numRequestPolicies; ++i) printer("         %03d\n", requestPolicies[i]);
  printer("      Number of Service Groups: %d\n", numServiceGroups);
  for (uint32_t i = 0; i < numServiceGroups; ++i) printer("         %03d\n", serviceGroups[i]);
  printer("      srcAddrPersist: %s\n", srcAddrPersist != 0 ? "enabled" : "disabled");
  printer("      srcAddrMask: %d\n", srcAddrMask);
  printer("      clientFirstProtocol: %d\n", clientFirstProtocol);
  printer("      disableSynCookies: %d\n", disableSynCookies);
  printTcb(printer);
  osm_printAddressSpace(printer, addressSpaceParameters);
  if (osm_isFtpAppSvcType(appServiceType)) printFtp(printer);
  if (osm_isSslAppSvcType(appServiceType)) printSsl(printer);
  printer("   -= End Virtual Service (%d) =-\n", vsId);
}

// The template is kept as raw bytes, so its fields are read by offset. The lines here stand
// between the head and the TOS part, which the real service prints with the same helpers.
void osmcairntable_VirtualServiceEntry::printTcb(int (*printer)(const char*, ...)) const {
  const uint8_t* t = tcbTemplateParams;
  osm_printTcbHead(printer, t);
  printer("         rcvWndDisabled: %d\n", t[26]);
  printer("         rcvMss: %d\n", ose::get32(t, 28));
  printer("         xmtMss: %d\n", ose::get32(t, 32));
  printer("         enableHttpMode: %d\n", t[36]);
  printer("         initParseWithData: %d\n", t[37]);
  printer("         rxUseLongTime: %d\n", t[39]);
  osm_printTcbTos(printer, t);
}

// The block is kept as the request sent it: a 32-bit service id at 0, then three 16-bit ports at
// 4, 6 and 8.
void osmcairntable_VirtualServiceEntry::printFtp(int (*printer)(const char*, ...)) const {
  printer("         FTP Parameters:\n");
  printer("           Data VS: %d\n", ose::get32(ftpParams, 0));
  printer("           Active Data Port: %d\n", ose::get16(ftpParams, 4));
  printer("           Pasv Start Port: %d\n", ose::get16(ftpParams, 6));
  printer("           Pasv End Port: %d\n", ose::get16(ftpParams, 8));
}

// Of the private key, only its lengths are printed. The return after "absent" protects the lines
// below, which read the record's header.
void osmcairntable_VirtualServiceEntry::printSsl(int (*printer)(const char*, ...)) const {
  printer("         SSL Parameters:\n");
  osm_printSslCodes(printer, sslProtos, sslCiphers);
  printer("           Renegotiation support: %s\n", osm_yesNo(reneg));
  printer("           SGC support          : %s\n", osm_yesNo(sgcSupport));
  printer("           Resumption support   : %s\n", osm_yesNo(resume));
  printer("           Statistics Group     : %u\n", statisticsGroup);
  printer("           Key and Certificate  : %s\n", keyAndCert != nullptr ? "present" : "absent");
  if (keyAndCert == nullptr) return;
  printer("           Private Key Bit len  : %u\n", unsigned(ose::get16(keyAndCert, 0)));
  printer("           Private Key Length   : %u\n", keyLengthOf(keyAndCert));
  printer("           Private Key          : (scrubbed)\n");
  printer("           Certificate Length   : %u\n", certLengthOf(keyAndCert));
  printer("           Certificate          :\n");
  // The certificate follows the key, which is never printed.
  osm_printCertificate(printer, materialOf(keyAndCert) + keyLengthOf(keyAndCert), certLengthOf(keyAndCert));
}

// Writes the full configuration each time, including what did not change, so the item does not
// depend on what the slice already holds.
void osmcairntable_VirtualServiceEntry::addConfigureEntries(osmcairntable_WorkItem& item) const {
  item.add32(kVsTlvId, vsId);
  item.add32(kVsTlvTteGroup, tteGroupId);
  const std::vector<uint8_t> policies = idListValue(requestPolicies, numRequestPolicies);
  item.add(kVsTlvRequestPolicies, uint32_t(policies.size()), policies.data());
  const std::vector<uint8_t> groups = idListValue(serviceGroups, numServiceGroups);
  item.add(kVsTlvServiceGroups, uint32_t(groups.size()), groups.data());
  item.add(kVsTlvTcb, sizeof tcbTemplateParams, tcbTemplateParams);
  item.add(kVsTlvAddrSpace, sizeof addressSpaceParameters, addressSpaceParameters);
  item.add32(kVsTlvAppServiceType, appServiceType);
  item.add(kVsTlvFtp, sizeof ftpParams, ftpParams);
  item.add32(kVsTlvPassThrough, passThroughValue);
  item.add8(kVsTlvDisableSynCookies, disableSynCookies);
  item.add8(kVsTlvClientFirst, clientFirstProtocol);
  item.add8(kVsTlvSrcAddrPersist, srcAddrPersist);
  item.add32(kVsTlvSrcAddrMask, srcAddrMask);
  // The options follow the 8 bytes of the request: three flags, a zero byte and the statistics
  // group at offset 4. takeFields builds the same form for its comparison.
  uint8_t protos[4], ciphers[18], options[8] = {reneg, sgcSupport, resume, 0};
  for (size_t i = 0; i < 2; ++i) ose::put16(protos, 2 * i, sslProtos[i]);
  for (size_t i = 0; i < 9; ++i) ose::put16(ciphers, 2 * i, sslCiphers[i]);
  ose::put32(options, 4, statisticsGroup);
  item.add(kVsTlvSslProtos, sizeof protos, protos);
  item.add(kVsTlvSslCiphers, sizeof ciphers, ciphers);
  item.add(kVsTlvSslOptions, sizeof options, options);
  if (keyAndCert != nullptr) {
    item.add(kVsTlvKeyAndCert, recordBytes(keyAndCert), keyAndCert);
  } else {
    // A service without key and certificate still sends the tag, as an all-zero record whose two
    // lengths are 0.
    const uint8_t none[kOsmKeyAndCertOverhead] = {};
    item.add(kVsTlvKeyAndCert, sizeof none, none);
  }
  item.add(kVsTlvListenPlace, sizeof listenPlace, listenPlace);
  // The list of changes is left out when it is empty. That happens when a slice gets its first
  // configuration through pushDownSliceCfg, after an earlier add has cleared the marks.
  if (!changedFields.empty()) item.addChangedFields(changedFields);
}

// Action 0 means active and any other value inactive. adminState belongs to the entry and not to
// the slice, so it shows the state queued last, whichever slice that was for.
void osmcairntable_VirtualServiceEntry::queueSetState(osmscpisl_SliceInfo& slice, uint32_t action, bool parentInactive,
                                                      const char* allocText) {
  osmcairntable_WorkItem item(kVsKind.setState, allocText, slice);
  item.add32(kVsTlvId, vsId);
  item.add32(kVsTlvTteGroup, tteGroupId);
  adminState = action == 0 ? ADMINSTATE_ACTIVE : ADMINSTATE_INACTIVE;
  item.add32(kOsmTlvStateAction, action);
  // The entry has no value: its presence alone tells that a parent is inactive.
  if (parentInactive) item.add(kOsmTlvParentInactive, 0, nullptr);
  item.queue();
}

// Called for each slice after an add, and from pushDownSliceCfg when a single slice needs the
// service. Both ways, the children are configured as well and the service is set active at the
// end.
void osmcairntable_VirtualServiceEntry::configureSelfToSlice(osm_sliceId slice) {
  entryLine(kVsKind, vsId) << " Config self to slice," << slice;
  postLine();
  guard(initialized, vsId);
  osmscpisl_SliceInfo* queue = slices->getSlice(slice);
  if (queue == nullptr) {
    OSM_RAISE(duza_osm_unknown_slice, slice.slot);
    osmErrHandler::errOsmFatal();
    return;
  }
  // This lookup creates the record if the slice has none yet, with the other methods using find so
  // as not to do so.
  osmVsData_t& record = sliceData[slice];
  // Nothing is resent when no field is marked and the slice already has the service. The children
  // still get the push, since they may have changes or gaps of their own.
  if (changedFields.empty() && record.configured != 0) {
    pushSliceCfgToChildren(slice);
    entryLine(kVsKind, vsId) << " Not submitting to slice, no change," << slice;
    postLine();
  } else {
    // The item is filled first but queued after the push, so whatever the children queue for this
    // slice goes ahead of the service that refers to them.
    osmcairntable_WorkItem item(kVsKind.configure, "VS config", *queue);
    addConfigureEntries(item);
    pushSliceCfgToChildren(slice);
    item.queue();
    // Set when the item is queued, without waiting for the slice to answer. markSliceNotConfigured
    // takes it back.
    record.configured = 1;
  }
  // Sent on both paths, so a service that was deactivated becomes active again even when its
  // configuration did not change.
  queueSetState(*queue, 0, false, "VS config set state");
}

// Runs opposite to configuring: the service is set inactive, then removed, and the children are
// told last, when nothing on the slice refers to them through this service any more.
void osmcairntable_VirtualServiceEntry::deconfigureSelfToSlice(osm_sliceId slice, bool parentInactive) {
  entryLine(kVsKind, vsId) << " Deconfig self from slice," << slice << " parentInactive=" << unsigned(parentInactive);
  postLine();
  guard(initialized, vsId);
  const auto record = sliceData.find(slice);
  // Cleared before the slice is looked up, so that a slice that has gone missing gets the full
  // configuration if it comes back.
  if (record != sliceData.end()) record->second.configured = 0;
  osmscpisl_SliceInfo* queue = slices->getSlice(slice);
  if (queue == nullptr) return;
  queueSetState(*queue, 1, parentInactive, "VS deconfig set state");
  osmcairntable_WorkItem item(kVsKind.deconfigure, "VS deconfig", *queue);
  item.add32(kVsTlvId, vsId);
  item.add32(kVsTlvTteGroup, tteGroupId);
  item.queue();
  // The children always get true here, whatever this call was given, because for them this service
  // is the inactive parent.
  pushSliceDecfgToChildren(slice, true);
}

// The slice record keeps its configured flag. If the slice is later pushed with no marked changes,
// the set-state item is enough to bring the service back.
void osmcairntable_VirtualServiceEntry::deactivateSelfToSlice(osm_sliceId slice, bool parentInactive) {
  entryLine(kVsKind, vsId) << " Deactivate self on slice," << slice << " parentInactive=" << unsigned(parentInactive);
  postLine();
  guard(initialized, vsId);
  osmscpisl_SliceInfo* queue = slices->getSlice(slice);
  if (queue == nullptr) return;
  queueSetState(*queue, 1, parentInactive, "VS deactivate set state");
  pushSliceDeactivateToChildren(slice, true);
}

// Leaves the state of the entry and of the slice record alone; the item carries just the id and
// the current closure epoch.
void osmcairntable_VirtualServiceEntry::closureSelfToSlice(osm_sliceId slice) {
  entryLine(kVsKind, vsId) << " Closure self on slice," << slice;
  postLine();
  guard(initialized, vsId);
  osmscpisl_SliceInfo* queue = slices->getSlice(slice);
  if (queue == nullptr) return;
  osmcairntable_WorkItem item(kVsKind.closure, "VS closure", *queue);
  item.add32(kVsTlvId, vsId);
  item.add16(kOsmTlvClosureEpoch, closureEpoch);
  item.queue();
}

// Sends nothing. Clearing the flag makes the next configureSelfToSlice send the full item even if
// no field is marked.
void osmcairntable_VirtualServiceEntry::markSliceNotConfigured(osm_sliceId slice) {
  entryLine(kVsKind, vsId) << " Mark self not configured on slice," << slice;
  postLine();
  guard(initialized, vsId);
  const auto record = sliceData.find(slice);
  if (record != sliceData.end()) record->second.configured = 0;
}

// Word 0 is a level and words 1 to 6 are increments. The stored array keeps a peak at index 1, so
// word i is added at i + 1: a report of {5, 2, ...} sets s[0] to 5, raises s[1] to at least 5 and
// adds 2 to s[2].
void osmcairntable_VirtualServiceEntry::updateBasicStats(const scpiVsBasicStats_t* stats, uint32_t slot,
                                                         uint32_t engineIndex) {
  const uint32_t* w = stats->words;
  const auto record = sliceData.find(osm_sliceId{slot, engineIndex});
  if (record != sliceData.end()) {
    uint32_t* s = record->second.basic;
    s[0] = w[0];
    s[1] = std::max(s[1], w[0]);
    for (size_t i = 1; i <= 6; ++i) s[i + 1] += w[i];
  }
  // These are added even if the slice has no record, unlike the level below, which is summed from
  // the records.
  for (size_t i = 1; i <= 6; ++i) basicStats[i + 1] += w[i];
  // Summed afresh from the slices, since adding each reported level would count it again and
  // again. Slices at 4 and 6 give 10, and after the second drops to 1 the value is 5 while the
  // peak stays 10.
  uint32_t current = 0;
  for (const auto& [slice, data] : sliceData) current += data.basic[0];
  basicStats[0] = current;
  basicStats[1] = std::max(basicStats[1], current);
}

// Adds the same report twice, to the slice's record if there is one and to the service's totals in
// any case.
void osmcairntable_VirtualServiceEntry::updateSSLStats(const scpiVsSslStats_t* stats, uint32_t slot,
                                                       uint32_t engineIndex) {
  const auto record = sliceData.find(osm_sliceId{slot, engineIndex});
  if (record != sliceData.end()) addSslRecord(record->second.ssl, *stats);
  addSslRecord(sslStats, *stats);
}

namespace {

// One walk over a list of children: `what` names the push in its lines.
template <class Push>
void pushTo(osmcairntable_Map<Child>& map, const uint32_t* ids, uint32_t n, uint32_t vsId, const char* what,
            const char* idName, Push push) {
  // An id without an entry in the table is passed over, so the lists may name children that have
  // not been added yet.
  for (uint32_t i = 0; i < n; ++i) {
    Child* child = map.find(ids[i]);
    if (child == nullptr) continue;
    entryLine(kVsKind, vsId) << " push " << what << " to child, " << idName << ids[i];
    postLine();
    push(*child);
  }
}

}  // namespace

// Service groups come before request policies here. The deconfigure and deactivate pushes below go
// the other way round, so what was set up last is taken down first.
void osmcairntable_VirtualServiceEntry::pushSliceCfgToChildren(osm_sliceId slice) {
  entryLine(kVsKind, vsId) << " push config to children," << slice;
  postLine();
  guard(initialized, vsId);
  const auto push = [&](Child& child) { child.pushDownSliceCfg(slice); };
  pushTo(tables->serviceGroups, serviceGroups, numServiceGroups, vsId, "config", "sgId=", push);
  pushTo(tables->requestPolicies, requestPolicies, numRequestPolicies, vsId, "config", "qpId=", push);
}

void osmcairntable_VirtualServiceEntry::pushSliceDecfgToChildren(osm_sliceId slice, bool parentInactive) {
  entryLine(kVsKind, vsId) << " push deconfig to children," << slice;
  postLine();
  guard(initialized, vsId);
  const auto push = [&](Child& child) { child.pushDownSliceDecfg(slice, parentInactive); };
  pushTo(tables->requestPolicies, requestPolicies, numRequestPolicies, vsId, "deconfig", "qpId=", push);
  pushTo(tables->serviceGroups, serviceGroups, numServiceGroups, vsId, "deconfig", "sgId=", push);
}

void osmcairntable_VirtualServiceEntry::pushSliceDeactivateToChildren(osm_sliceId slice, bool parentInactive) {
  entryLine(kVsKind, vsId) << " push deactivate to children," << slice;
  postLine();
  guard(initialized, vsId);
  const auto push = [&](Child& child) { child.pushDownSliceDeactivate(slice, parentInactive); };
  pushTo(tables->requestPolicies, requestPolicies, numRequestPolicies, vsId, "deactivate", "qpId=", push);
  pushTo(tables->serviceGroups, serviceGroups, numServiceGroups, vsId, "deactivate", "sgId=", push);
}

// ---- corral's requests

namespace {

// Keeps one id list of the request; the children it no longer names (and
// that have an entry) lose the service as parent and are gathered in
// `removed`. Every child named gets the service as parent.
struct IdList {
  // count and ids refer to the entry's own members, so takeIdList changes the entry directly.
  // requestIds and requestCount are offsets into the request, not values.
  uint32_t& count;
  uint32_t (&ids)[kOsmVsMaxIds];
  osmcairntable_Map<Child>& children;
  size_t requestIds, requestCount;
  uint16_t tag;
};

// With {3, 5} stored and {5, 8} requested, child 3 loses this parent and goes into removed, 5
// stays, and 8 gains it in the last loop. The order counts as well: {5, 3} after {3, 5} is marked
// as changed, though no child leaves.
void takeIdList(IdList list, ose::SIGNAL* request, uint32_t vsId, bool wasConfigured, std::vector<uint32_t>& removed,
                osmcairntable_ChangedFields& changed) {
  uint32_t fresh[kOsmVsMaxIds];
  const uint32_t n = requestIds(request, list.requestIds, list.requestCount, fresh);
  // The counts are compared first, so equal lists are judged by their used ids alone.
  const bool same = wasConfigured && n == list.count && std::memcmp(fresh, list.ids, 4 * size_t(n)) == 0;
  if (!same) {
    // Needs the old ids and therefore runs before the copy below. A service that is not configured
    // has no earlier list to clean up.
    if (wasConfigured) {
      for (uint32_t i = 0; i < list.count; ++i) {
        Child* child = listed(fresh, n, list.ids[i]) ? nullptr : list.children.find(list.ids[i]);
        if (child == nullptr) continue;
        child->deregisterParentEntity(vsId);
        removed.push_back(list.ids[i]);
      }
    }
    list.count = n;
    // Copies the whole array with its filler, so a shorter list leaves no old ids behind its end.
    std::memcpy(list.ids, fresh, sizeof fresh);
    changed.mark(list.tag);
  }
  // Done even for an unchanged list: a child that had no entry at the last add may have one now
  // and would otherwise never learn of this parent.
  for (uint32_t i = 0; i < list.count; ++i) {
    if (Child* child = list.children.find(list.ids[i])) child->registerParentEntity(vsId);
  }
}

// A field of the request: stored and marked when the service was not
// configured or the value differs.
template <class T>
void takeValue(T& field, T value, uint16_t tag, bool wasConfigured, osmcairntable_ChangedFields& changed) {
  if (wasConfigured && field == value) return;
  field = value;
  changed.mark(tag);
}

// The caller passes the size of the field, and value must have at least that many bytes. The
// comparison is bytewise, so it also suits blocks that lie unaligned in the request.
void takeBytes(uint8_t* field, const uint8_t* value, size_t n, uint16_t tag, bool wasConfigured,
               osmcairntable_ChangedFields& changed) {
  if (wasConfigured && std::memcmp(field, value, n) == 0) return;
  std::memcpy(field, value, n);
  changed.mark(tag);
}

// N comes from the array itself, so the same code reads the two protocols and the nine ciphers.
// Each code is read with get16, which puts it in the form of the stored ones before they are
// compared.
template <size_t N>
void takeCodes(uint16_t (&field)[N], ose::SIGNAL* request, size_t offset, uint16_t tag, bool wasConfigured,
               osmcairntable_ChangedFields& changed) {
  uint16_t codes[N];
  for (size_t i = 0; i < N; ++i) codes[i] = ose::get16(request, offset + 2 * i);
  if (wasConfigured && std::equal(codes, codes + N, field)) return;
  std::copy(codes, codes + N, field);
  changed.mark(tag);
}

}  // namespace

// Runs before takeParentSlices, so a slice that is given up there pushes to the new children only.
// The removed ones are returned and dealt with at the end of virtSvcAdd.
void osmcairntable_VirtualServiceEntry::takeIdLists(ose::SIGNAL* request, std::vector<uint32_t>& removedPolicies,
                                                    std::vector<uint32_t>& removedGroups, bool wasConfigured) {
  takeIdList({numRequestPolicies, requestPolicies, tables->requestPolicies, OsmVsAdd::kPolicies, OsmVsAdd::kPolicyCount,
              kVsTlvRequestPolicies},
             request, vsId, wasConfigured, removedPolicies, changedFields);
  takeIdList({numServiceGroups, serviceGroups, tables->serviceGroups, OsmVsAdd::kGroups, OsmVsAdd::kGroupCount,
              kVsTlvServiceGroups},
             request, vsId, wasConfigured, removedGroups, changedFields);
}

void osmcairntable_VirtualServiceEntry::takeFields(ose::SIGNAL* request, bool was) {
  using T = OsmVsAdd;
  // The address space of the compiled programs: always sent as changed, so
  // that every slice places the programs again.
  std::memcpy(addressSpaceParameters, at(request, T::kPolicyAddr), sizeof addressSpaceParameters);
  // Because of this mark changedFields is not empty after an add, so configureSelfToSlice sends
  // the full item to each slice then, even if the request repeats the previous one.
  changedFields.mark(kVsTlvAddrSpace);
  takeBytes(tcbTemplateParams, at(request, T::kTcb), sizeof tcbTemplateParams, kVsTlvTcb, was, changedFields);
  takeBytes(ftpParams, at(request, T::kFtp), sizeof ftpParams, kVsTlvFtp, was, changedFields);
  takeValue(passThroughValue, ose::get32(request, T::kHandle), kVsTlvPassThrough, was, changedFields);
  takeValue(disableSynCookies, ose::get8(request, T::kNoSynCookies), kVsTlvDisableSynCookies, was, changedFields);
  takeValue(clientFirstProtocol, ose::get8(request, T::kClientFirst), kVsTlvClientFirst, was, changedFields);
  takeValue(srcAddrPersist, ose::get8(request, T::kSourcePersist), kVsTlvSrcAddrPersist, was, changedFields);
  takeValue(srcAddrMask, ose::get32(request, T::kSourceMask), kVsTlvSrcAddrMask, was, changedFields);
  takeCodes(sslProtos, request, T::kSslProtocols, kVsTlvSslProtos, was, changedFields);
  takeCodes(sslCiphers, request, T::kSslCiphers, kVsTlvSslCiphers, was, changedFields);
  // The SSL options travel as the request's 8 bytes from the renegotiation
  // flag to the statistics group.
  uint8_t stored[8] = {reneg, sgcSupport, resume, 0};
  // The stored values are put into the layout of the request so that one memcmp covers all four; a
  // difference in any of the 8 bytes takes them over together under one tag.
  ose::put32(stored, 4, statisticsGroup);
  if (!was || std::memcmp(stored, at(request, T::kReneg), sizeof stored) != 0) {
    reneg = ose::get8(request, T::kReneg);
    sgcSupport = ose::get8(request, T::kSgc);
    resume = ose::get8(request, T::kResume);
    statisticsGroup = ose::get32(request, T::kStatsGroup);
    changedFields.mark(kVsTlvSslOptions);
  }
  // Built as it will be sent: the address at 0, the port at 4, the realm at 6. The rest is zeroed,
  // since takeBytes compares the whole block and stray bytes would look like a change.
  uint8_t place[sizeof listenPlace] = {};
  ose::put32(place, 0, ose::get32(request, T::kListenAddress));
  ose::put16(place, 4, ose::get16(request, T::kListenPort));
  place[6] = ose::get8(request, T::kListenRealm);
  takeBytes(listenPlace, place, sizeof place, kVsTlvListenPlace, was, changedFields);
}

// Keeps the stored record if the request repeats it, and otherwise replaces or drops it. The entry
// owns its copy, and the material in the request is wiped after use.
void osmcairntable_VirtualServiceEntry::takeKeyAndCert(ose::SIGNAL* request, bool was) {
  using T = OsmVsAdd;
  const uint32_t k = ose::get32(request, T::kKeyLength), c = ose::get32(request, T::kCertLength);
  const uint16_t bits = ose::get16(request, T::kKeyBits);
  auto* material = reinterpret_cast<uint8_t*>(request) + T::kKeyMaterial;
  // Added in 64 bits, since two large 32-bit lengths could wrap to a small sum or to 0, which
  // means that there is no key and certificate.
  const uint64_t n = uint64_t(k) + c;
  if (n == 0) {
    // With no record before and none now there is nothing to announce, not even on a first add;
    // the real service does mark its tag in that case.
    if (keyAndCert == nullptr) return;
    dropKeyAndCert();
    changedFields.mark(kVsTlvKeyAndCert);
    return;
  }
  // The two lengths are checked before memcmp, which then reads no further than the stored
  // material.
  const bool same = was && keyAndCert != nullptr && ose::get16(keyAndCert, 0) == bits && keyLengthOf(keyAndCert) == k &&
                    certLengthOf(keyAndCert) == c && std::memcmp(materialOf(keyAndCert), material, n) == 0;
  if (!same) {
    // The old record goes before the new one is allocated, so the entry never holds two keys at
    // once.
    dropKeyAndCert();
    const uint64_t bytes = kOsmKeyAndCertOverhead + n;
    // The heap takes a 32-bit size, so a larger total is handled as a failed allocation and not
    // cut down.
    void* record = bytes > 0xFFFFFFFFu ? nullptr : loadmod::malloc(uint32_t(bytes));
    if (record == nullptr) {
      // The early return would skip the wipe at the end, so the request is wiped here too.
      explicit_bzero(material, n);
      OSM_RAISE(duza_osm_failed_internal_allocate, "osmSslKeyAndCert_t VS config");
      osmErrHandler::errOsmFatal();
      return;
    }
    keyAndCert = static_cast<osmSslKeyAndCert_t*>(record);
    // Only the header and the trailer need clearing, as the copy below fills everything between
    // them.
    std::memset(keyAndCert, 0, kOsmKeyAndCertHeader);
    std::memset(materialOf(keyAndCert) + n, 0, kOsmKeyAndCertOverhead - kOsmKeyAndCertHeader);
    ose::put16(keyAndCert, 0, bits);
    ose::put32(keyAndCert, 4, k);
    ose::put32(keyAndCert, 12, c);
    std::memcpy(materialOf(keyAndCert), material, n);
    changedFields.mark(kVsTlvKeyAndCert);
  }
  // Also reached when the record was kept, so the key does not stay in the request. It has to
  // follow the comparison and the copy.
  explicit_bzero(material, n);
}

// With parents {1,0} and {2,0} and a request for {2,0} and {3,0}, slice {1,0} is deregistered and
// deconfigured and {3,0} is registered. The new slice is not configured here; virtSvcAdd does that
// once all fields are in place.
void osmcairntable_VirtualServiceEntry::takeParentSlices(ose::SIGNAL* request) {
  const std::vector<osm_sliceId> ttes = requestTtes(request);
  // The walk uses the member loopIterator, so nothing called from the loop may use it on this
  // entry. getSliceList does, which rules it out here.
  for (loopIterator = parents.begin(); loopIterator != parents.end();) {
    const osm_sliceId slice = loopIterator->first;
    ++loopIterator;  // the deregistration erases the slice
    if (std::find(ttes.begin(), ttes.end(), slice) != ttes.end()) continue;
    deregisterParentEntity(slice);
    // A service that has not been configured has nothing on the slice to remove, so leaving the
    // parents is enough.
    if (virtSvcConfigured != 0) deconfigureSelfToSlice(slice, false);
  }
  for (const osm_sliceId& slice : ttes) {
    if (parents.count(slice) == 0) registerParentEntity(slice);
  }
}

// Takes everything from the request first, then configures the slices, then lets the removed
// children go, and ends with the closure barrier. Children are registered before the slices are
// configured, so the pushes down find them with this parent.
void osmcairntable_VirtualServiceEntry::virtSvcAdd(ose::SIGNAL** request) {
  entryLine(kVsKind, vsId) << " CORRAL add";
  postLine();
  guard(initialized, vsId);
  ose::SIGNAL* add = *request;
  const bool was = virtSvcConfigured != 0;
  // Collected before takeParentSlices changes the parents, because the removed children may still
  // be set up on slices that this request gives up.
  osmcairntable_SliceList oldSlices;
  getSliceList(&oldSlices);
  const uint32_t type = ose::get32(add, OsmVsAdd::kServiceType);
  if (!was || type != appServiceType) {
    appServiceType = type;
    changedFields.mark(kVsTlvAppServiceType);
    // A new type marks the TCB template too, even if takeFields then finds its bytes unchanged.
    changedFields.mark(kVsTlvTcb);
  }
  std::vector<uint32_t> removedPolicies, removedGroups;
  takeIdLists(add, removedPolicies, removedGroups, was);
  takeFields(add, was);
  takeKeyAndCert(add, was);
  takeParentSlices(add);
  // Read after takeParentSlices, so the items that remove the service from a slice still carry the
  // group id under which it was configured there.
  tteGroupId = ose::get32(add, OsmVsAdd::kIndexAgain);
  virtSvcConfigured = 1;
  osmcairntable_SliceList newSlices;
  getSliceList(&newSlices);
  for (const auto& [slice, same] : newSlices) configureSelfToSlice(slice);
  // Cleared once all slices are done. Clearing inside the loop would leave the later slices
  // without the changes.
  changedFields.clear();
  // Goes over the old slices, not the new ones. If slice {1,0} and group 3 vanish in the same
  // request, the push in takeParentSlices no longer reaches group 3, and this loop does.
  const auto leave = [&](osmcairntable_Map<Child>& map, const std::vector<uint32_t>& removed) {
    for (uint32_t id : removed) {
      for (const auto& [slice, same] : oldSlices) {
        if (Child* child = map.find(id)) child->pushDownSliceDecfg(slice, false);
      }
    }
  };
  leave(tables->requestPolicies, removedPolicies);
  leave(tables->serviceGroups, removedGroups);
  closureBarrier(kVsKind, vsId, request, newSlices, "add");
}

// Returns true when there is no request to answer, and otherwise what closureBarrier returns. A
// null request, or a pointer to a null one, therefore deletes without a barrier.
bool osmcairntable_VirtualServiceEntry::virtSvcDelete(ose::SIGNAL** request) {
  entryLine(kVsKind, vsId) << " CORRAL delete";
  postLine();
  guard(initialized, vsId);
  // The children lose this parent before the slices are deconfigured, so it no longer counts for
  // them when the push arrives.
  if (virtSvcConfigured != 0) {
    for (uint32_t i = 0; i < numRequestPolicies; ++i) {
      if (Child* child = tables->requestPolicies.find(requestPolicies[i])) child->deregisterParentEntity(vsId);
    }
    for (uint32_t i = 0; i < numServiceGroups; ++i) {
      if (Child* child = tables->serviceGroups.find(serviceGroups[i])) child->deregisterParentEntity(vsId);
    }
  }
  virtSvcConfigured = 0;
  osmcairntable_SliceList sliceSet;
  // Has to come before parents.clear, since the loop below and the barrier still need the slices.
  getSliceList(&sliceSet);
  parents.clear();
  // clear invalidates iterators into the map, so the member is given a valid position again.
  loopIterator = parents.end();
  for (const auto& [slice, same] : sliceSet) deconfigureSelfToSlice(slice, false);
  const bool eraseNow =
      request == nullptr || *request == nullptr || closureBarrier(kVsKind, vsId, request, sliceSet, "delete");
  // The material is wiped right away, even if the entry itself has to wait for the closure. The
  // deconfigure items do not carry it, so nothing still to come needs it.
  dropKeyAndCert();
  return eraseNow;
}

// Parents, fields and the configured flags stay as they are, so the service can be made active
// again without a new add for its settings.
void osmcairntable_VirtualServiceEntry::virtSvcDeactivate(ose::SIGNAL** request) {
  entryLine(kVsKind, vsId) << " CORRAL deactivate";
  postLine();
  guard(initialized, vsId);
  osmcairntable_SliceList sliceSet;
  getSliceList(&sliceSet);
  for (const auto& [slice, same] : sliceSet) deactivateSelfToSlice(slice, false);
  closureBarrier(kVsKind, vsId, request, sliceSet, "deactivate");
}

bool osmcairntable_VirtualServiceEntry::virtSvcClosure(ose::SIGNAL** closure) {
  return handleClosure(kVsKind, vsId, *closure);
}

}  // namespace duza
