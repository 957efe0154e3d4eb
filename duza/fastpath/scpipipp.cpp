// The proxy-IP pool requests, each answered within its handler.
#include "duza/fastpath/scpipipp.h"

#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/pip_mgr_agent.h"
#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/scpitlv.h"
#include "duza/system/util/util_line.h"
#include "loadmod/event.h"
#include "ose/bytes.h"
#include "scpivs_support.h"

namespace duza {
namespace {

// Takes requests to add address ranges to a proxy-IP pool or delete them, and answers each before
// its handler returns. A handler reads the pool id, then the range list, hands both to the pool
// agent and sends one status. The request context holds the id of the pool at work. An id or list
// that is missing or unusable ends the request with an error status before the agent is called.
constexpr char kModule[] = "scpipipp";
enum Tag : uint16_t { kTlvAll = 8, kTlvPoolId = 56, kTlvAddRanges = 57, kTlvDeleteRanges = 58 };
// Also the status for a pool id out of range and for a range list that doesn't fit its TLV.
constexpr uint32_t kMissingTlv = 4;

void warn(int line, const std::string& text) { scpivs::warn(line, text, kModule); }
void answer(fp_GlobalData* gd, uint32_t status) { scpiframe_sendResponse(gd, SCPIFRAME_PIPP, status); }
scpiframe_StateMachine& context(fp_GlobalData* gd) { return gd->requestContexts[SCPIFRAME_PIPP]; }

// The pool id of TLV 56 into `poolId`; false (warned) when missing or
// beyond the pool slots.
bool poolIdOf(fp_GlobalData* gd, ose::SIGNAL* request, uint32_t& poolId) {
  const uint8_t* value = scpivs::tlvValue(request, kTlvPoolId, 4);
  if (value == nullptr) {
    warn(__LINE__, "PIPPID Not Found pippId=" + std::to_string(context(gd).entityId));
    return false;
  }
  poolId = ose::get32(value, 0);
  if (poolId >= PIPMgr_Agent::kPools) {
    warn(__LINE__, "PIPPID beyond the pools: pippId=" + std::to_string(poolId));
    return false;
  }
  // Set after the bounds check, so an id that was turned away never reaches the context.
  context(gd).entityId = poolId;
  return true;
}

// The range list of `tag` into `ranges`; false (warned with `missing`) when
// absent, or when its count is above 128 or runs beyond the value.
bool rangesOf(ose::SIGNAL* request, uint16_t tag, uint32_t poolId, const char* missing,
              osmProxyIpPoolRanges_t& ranges) {
  uint16_t length = 0;
  const uint8_t* value = nullptr;
  // The length found here goes to the range reader as well, which needs it to keep the count
  // within the value.
  if (scpitlv_GetTLV(reinterpret_cast<const uint8_t*>(request), ose::sigsize(&request), tag, &length, &value) !=
      SCPITLV_OK) {
    warn(__LINE__, missing + std::to_string(poolId));
    return false;
  }
  if (!osm_readProxyIpPoolRanges(value, length, ranges)) {
    warn(__LINE__, "PIPP ranges beyond their TLV: pippId=" + std::to_string(poolId));
    return false;
  }
  return true;
}

// Each path answers once. The event and the trace come before the range list is read, so they also
// appear for a request that then fails on its list.
void addRanges(fp_GlobalData* gd, ose::SIGNAL* request) {
  uint32_t poolId = 0;
  if (!poolIdOf(gd, request, poolId)) return answer(gd, kMissingTlv);
  loadmod::genevent(&duza_fp_pipp_add_ranges, "add ranges", int(poolId));
  scpivs::trace("Add ranges PIPP, pippId=" + std::to_string(poolId));
  osmProxyIpPoolRanges_t ranges;
  if (!rangesOf(request, kTlvAddRanges, poolId, "PIPP ADD_RANGES Not Found pippId=", ranges)) {
    return answer(gd, kMissingTlv);
  }
  gd->pipAgent.addAddr(poolId, ranges);
  answer(gd, 0);
}

// Deletes the listed ranges of one pool, or empties the pools altogether when the request names no
// pool but carries the TLV for all.
void deleteRanges(fp_GlobalData* gd, ose::SIGNAL* request) {
  // The pool id takes precedence: a request with both TLVs touches only the pool it names.
  if (!scpivs::tlvPresent(request, kTlvPoolId) && scpivs::tlvPresent(request, kTlvAll)) {
    loadmod::genevent(&duza_fp_pipp_delete_ranges, "delete all ranges", int(context(gd).entityId));
    scpivs::trace("Delete all ranges PIPP");
    gd->pipAgent.remAllPools();
    return answer(gd, 0);
  }
  uint32_t poolId = 0;
  if (!poolIdOf(gd, request, poolId)) return answer(gd, kMissingTlv);
  loadmod::genevent(&duza_fp_pipp_delete_ranges, "delete ranges", int(poolId));
  scpivs::trace("Delete ranges PIPP, pippId=" + std::to_string(poolId));
  osmProxyIpPoolRanges_t ranges;
  if (!rangesOf(request, kTlvDeleteRanges, poolId, "PIPP DELETE_RANGES Not Found pippId=", ranges)) {
    return answer(gd, kMissingTlv);
  }
  gd->pipAgent.remAddr(poolId, ranges);  // a pool that does not exist: nothing to delete
  answer(gd, 0);
}

}  // namespace

// The state and the handler function are what set this entry point apart from the delete one
// below.
int scpipipp_processOsmAddRangesSignal(ose::SIGNAL* sig, uint32_t user) {
  return scpivs::takeRequest(sig, user, SCPIFRAME_PIPP, SCPIPIPP_ADDING, addRanges);
}

int scpipipp_processOsmDeleteRangesSignal(ose::SIGNAL* sig, uint32_t user) {
  return scpivs::takeRequest(sig, user, SCPIFRAME_PIPP, SCPIPIPP_DELETING, deleteRanges);
}

int scpipipp_processFpDeleteRangesDoneSignal(ose::SIGNAL*, uint32_t) {
  // Anyone may send it and it changes nothing: reported, not fatal.
  FP_REPORT("%Error: ", ::duza::fp::handleOut, oOut << "Unexpected PIPP Delete Done response");
  return 0;
}

}  // namespace duza
