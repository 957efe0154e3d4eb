// The pieces that every entity entry shares: its lines, its guard, its work
// items and the answer of its requests.
#include "duza/mgmt/osmcairntable_entry.h"

#include "duza/mgmt/osm_changed_fields.h"
#include "duza/mgmt/osm_output.h"
#include "duza/mgmt/osm_requests.h"
#include "duza/mgmt/osm_scpi_messages.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/mgmt/osm_slice_info.h"
#include "duza/mgmt/osm_slices.h"
#include "duza/mgmt/scpitlv.h"
#include "duza/osmapi/osm_signals.h"
#include "loadmod/heap/heap.h"

namespace duza {

osmcairntable_WorkItem::osmcairntable_WorkItem(const osmcairntable_ItemKind& kind, const char* allocText,
                                               osmscpisl_SliceInfo& slice)
    : slice_(slice), bytes_(kind.bytes) {
  auto* buffer = reinterpret_cast<uint8_t*>(slice.allocWorkItem(kind.bytes));
  if (buffer == nullptr) {
    OSM_RAISE(duza_osm_failed_internal_allocate, allocText);
    osmErrHandler::errOsmFatal();
    return;
  }
  ose::put32(buffer, 0, kind.code);
  ose::put32(buffer, 4, 0);
  ose::put32(buffer, 8, 0);
  ose::put32(buffer, 12, 0);
  scpitlv_ResetTLVs(buffer, kind.bytes, kind.capacity);
  item_ = reinterpret_cast<ose::SIGNAL*>(buffer);
}

osmcairntable_WorkItem::~osmcairntable_WorkItem() {
  if (item_ == nullptr) return;
  osmscpism_ZeroKeyMaterial(reinterpret_cast<uint8_t*>(item_), bytes_);
  loadmod::free(item_);
}

void osmcairntable_WorkItem::add(uint16_t tag, uint32_t length, const void* value) {
  if (item_ == nullptr) return;
  const int result = length > 0xFFFF
                         ? SCPITLV_NO_ROOM
                         : scpitlv_AddTLV(reinterpret_cast<uint8_t*>(item_), bytes_, tag, uint16_t(length), value);
  if (result == SCPITLV_OK) return;
  OSM_RAISE(duza_osm_failed_tlv_add, result);
  osmErrHandler::errOsmFatal();
}

void osmcairntable_WorkItem::add32(uint16_t tag, uint32_t value) {
  uint8_t bytes[4];
  ose::put32(bytes, 0, value);
  add(tag, 4, bytes);
}

void osmcairntable_WorkItem::add16(uint16_t tag, uint16_t value) {
  uint8_t bytes[2];
  ose::put16(bytes, 0, value);
  add(tag, 2, bytes);
}

void osmcairntable_WorkItem::add8(uint16_t tag, uint8_t value) { add(tag, 1, &value); }

void osmcairntable_WorkItem::addChangedFields(const osmcairntable_ChangedFields& fields) {
  std::vector<uint8_t> list(osmutil_changedFieldListBytes(uint32_t(fields.tags().size())));
  ose::put32(list.data(), 0, 0);
  for (uint16_t tag : fields.tags()) osmutil_PutChangedFieldID(list.data(), tag);
  add(kOsmTlvChangedFields, uint16_t(list.size()), list.data());
}

void osmcairntable_WorkItem::queue() {
  if (item_ != nullptr) slice_.addSignalToWorkQueue(&item_);
}

namespace osmcairntable_common {

duzaOstringstream& plainLine(const char* file, int line) { return osm_syslogLine(1, file, line) << oDec; }

duzaOstringstream& entryLine(const osmcairntable_Kind& kind, uint32_t id, const char* file, int line) {
  return plainLine(file, line) << kind.abbreviation << " " << kind.idName << id;
}

duzaOstringstream& operator<<(duzaOstringstream& out, const osm_sliceId& slice) {
  return out << " sliceId.slot=" << slice.slot << " sliceId.engineIdx=" << slice.engineIndex;
}

void postLine() { handleSyslogOut(1, oOut); }

void guard(uint8_t initialized, uint32_t id) {
  if (initialized != 0) return;
  OSM_RAISE(duza_osm_entity_not_initialized, id);
  osmErrHandler::errOsmFatal();
}

void internalError(const char* text) {
  OSM_RAISE(duza_osm_unexpected_internal_app_error, text);
  osmErrHandler::errOsmFatal();
}

void parentMissing(const char* kind) {
  OSM_RAISE(duza_osm_parent_does_not_exist, kind);
  osmErrHandler::errOsmFatal();
}

ose::SIGSELECT replyOf(const osmcairntable_Kind& kind, ose::SIGSELECT request) {
  if (request == kind.addRequest || request == kind.deleteRequest || request == kind.deactivateRequest)
    return osm_completion(request);
  return 0;
}

void answer(ose::SIGNAL** request) { osm_answerRequest(request); }

void freeRequest(ose::SIGNAL** request) {
  if (*request != nullptr) ose::free_buf(request);
}

void registrySlices(osmscpisl* registry, osmcairntable_SliceList& list) {
  if (registry != nullptr) registry->getSliceList(list);
}

void closureCountNotZero(const osmcairntable_Kind& kind, uint32_t id, const char* handler) {
  char text[64];
  std::snprintf(text, sizeof text, "Closure count not 0 in %s %s handler", kind.abbreviation, handler);
  OSM_RAISE(duza_osm_unexpected_internal_app_error, text);
  plainLine() << "Closure count not 0 in " << handler << " handler for " << kind.idName << id;
  postLine();
  osmErrHandler::errOsmFatal();
}

void sentAtOnce(const osmcairntable_Kind& kind, uint32_t id, const char* handler) {
  plainLine() << "Closure count 0 in " << handler << " handler send ACK for " << kind.idName << id;
  postLine();
}

void closureLine(const osmcairntable_Kind& kind, uint32_t id, uint16_t count, ose::SIGNAL* closure) {
  entryLine(kind, id) << " OSMSCPISL closure (count = " << unsigned(count)
                      << ") for sliceId.slot=" << ose::get32(closure, kScpiSlot)
                      << " sliceId.engineIdx=" << ose::get32(closure, kScpiEngineIndex);
  postLine();
}

void epochMismatch(const osmcairntable_Kind& kind, uint32_t id, uint16_t epoch, ose::SIGNAL* closure) {
  entryLine(kind, id) << " OSMSCPISL closure epoch mismatch.  Current:Signal=" << unsigned(epoch) << ":"
                      << closureEpochOf(closure) << " for sliceId.slot=" << ose::get32(closure, kScpiSlot)
                      << " sliceId.engineIdx=" << ose::get32(closure, kScpiEngineIndex);
  postLine();
}

void closureDone(const osmcairntable_Kind& kind, uint32_t id) {
  plainLine() << "Closure count 0 in closure handler send ACK for " << kind.idName << id;
  postLine();
}

uint32_t closureEpochOf(ose::SIGNAL* closure) { return ose::get32(closure, kOoClosureEpoch); }

void addSslRecord(uint32_t (&into)[4], const scpiVsSslStats_t& record) {
  into[0] = record.words[0];
  into[1] = record.words[1];
  into[2] += record.words[2];
  into[3] += record.words[3];
}

}  // namespace osmcairntable_common
}  // namespace duza
