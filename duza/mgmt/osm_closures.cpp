// The closure items of a slice's work queue: each becomes the closure
// signal that the process sends itself, so that the entity's owner learns
// that the slice has caught up with the entity's earlier work.
#include "duza/mgmt/osm_output.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/mgmt/osm_slice_info.h"
#include "duza/mgmt/scpitlv.h"
#include "duza/system/util/util_line.h"
#include "ose/bytes.h"

namespace duza {
namespace {

constexpr uint16_t kTlvClosureEpoch = 51;

struct ClosureKind {
  uint32_t item;
  uint16_t idTag;  // 0: the purge, which carries no id
  const char* text;
  ose::SIGSELECT signal;
};
constexpr ClosureKind kClosures[] = {
    {OI_VSCL, 2, "Request for closure vsId=", OO_VSCL},  {OI_QPCL, 6, "Request for closure qpId=", OO_QPCL},
    {OI_SGCL, 11, "Request for closure sgId=", OO_SGCL}, {OI_RSCL, 22, "Request for closure rsId=", OO_RSCL},
    {OI_CLPG, 0, "Request for closure PURGE", OO_PUCL},  {OI_VRCL, 56, "Request for closure pippId=", OO_PRCL},
    {OI_PPCL, 71, "Request for closure ppId=", OO_PPCL},
};

const ClosureKind* kind_of(uint32_t item) {
  for (const ClosureKind& kind : kClosures)
    if (kind.item == item) return &kind;
  return nullptr;
}

// The value of `tag`, up to 32 bits, big-endian; false when absent.
bool read_value(const uint8_t* item, uint32_t bytes, uint16_t tag, uint32_t* value) {
  uint16_t length = 0;
  const uint8_t* at = nullptr;
  if (scpitlv_GetTLV(item, bytes, tag, &length, &at) != SCPITLV_OK || length == 0) return false;
  *value = 0;
  for (uint16_t i = 0; i < length && i < 4; ++i) *value = (*value << 8) | at[i];
  return true;
}

void internal_error(const char* what, bool fatal) {
  OSM_RAISE(duza_osm_unexpected_internal_app_error, what);
  if (fatal) osmErrHandler::errOsmFatal();
}

}  // namespace

int idle_handleClosureCallback(osmscpisl_SliceInfo* slice, ose::SIGNAL** item) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(*item);
  const uint32_t size = osmscpisl_workItemBytes(*item);
  uint32_t epoch = 0;
  if (!read_value(bytes, size, kTlvClosureEpoch, &epoch)) {
    internal_error("no valid closure epoch.", true);
    return 0;
  }
  const ClosureKind* kind = kind_of(ose::get32(*item, 0));
  if (kind == nullptr) {
    internal_error("not a valid closure signal.", false);
    return 0;
  }
  uint32_t id = 0;
  if (kind->idTag != 0 && !read_value(bytes, size, kind->idTag, &id)) {
    internal_error("no valid closure address.", true);
    return 0;
  }
  duzaOstringstream& out = utilLineTerse(__FILE__, __LINE__, "", false) << oDec << kind->text;
  if (kind->idTag != 0) out << id;
  handleSyslogOut(1, oOut);
  const bool purge = kind->idTag == 0;
  ose::SIGNAL* closure = ose::alloc(purge ? kOoPurgeClosureSize : kOoClosureSize, kind->signal);
  ose::put32(closure, 4, 0);
  ose::put32(closure, kScpiSlot, slice->sliceSlotId());
  ose::put32(closure, kScpiEngineIndex, slice->sliceEngineIndexId());
  if (!purge) {
    ose::put32(closure, kOoClosureId, id);
    ose::put32(closure, kOoClosureEpoch, epoch & 0xFFFF);
  }
  ose::send(&closure, ose::current_process());
  return 0;
}

}  // namespace duza
