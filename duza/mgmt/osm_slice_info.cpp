// One forwarding slice's record: its work queue, the entry points of its
// responses and timer, and its construction and destruction.
#include "duza/mgmt/osm_slice_info.h"

#include "duza/mgmt/osm_output.h"
#include "duza/mgmt/osm_scpi_messages.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/mgmt/scpitlv.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"

namespace duza {

namespace {

constexpr char kNoMnemonic[] = "       ";
constexpr const char* kWorkItemMnemonics[kOiCount] = {
    "OI_SIGB", "OI_VSCF", "OI_VSDC", "OI_VSSS", "OI_VSCL", "OI_QPCF", "OI_QPDC", "OI_QPSS", "OI_QPCL",
    "OI_SGCF", "OI_SGDC", "OI_SGSS", "OI_SGCL", "OI_RSCF", "OI_RSDC", "OI_RSSS", "OI_RSCL", "OI_SBCF",
    "OI_SBDC", "OI_CLPG", "OI_VRAD", "OI_VRDL", "OI_VRCL", "OI_PPCF", "OI_PPDC", "OI_PPSS", "OI_PPCL"};

// The wheel ticks every 5 seconds.
constexpr uint32_t kSecondsPerTick = 5;

// A debug line for handleSyslogOut(level).
duzaOstringstream& line(uint32_t level, int at) { return osm_syslogLine(level, __FILE__, at) << oDec; }

uint32_t item_number(const ose::SIGNAL* item) { return ose::get32(item, 0); }

}  // namespace

const char* osmscpisl_signalMnemonic(uint32_t number) {
  const uint32_t low = number & 0xFFFF;
  return (low >> 8) == 0x1d && (low & 0xFF) < kOiCount ? kWorkItemMnemonics[low & 0xFF] : kNoMnemonic;
}

bool osmscpisl_isClosureItem(uint32_t number) {
  switch (number) {
    case OI_VSCL:
    case OI_QPCL:
    case OI_SGCL:
    case OI_RSCL:
    case OI_CLPG:
    case OI_VRCL:
    case OI_PPCL: return true;
    default: return false;
  }
}

// The item sizes whose buffers a slice keeps: those of the entities' items.
constexpr size_t kSpareWorkItemSizes = 4;

uint32_t osmscpisl_workItemBytes(const ose::SIGNAL* item) { return kScpiTlvData + ose::get32(item, kScpiTlvCapacity); }

// The entry point of one response: its column, its line's texts and the
// name its event gives it.
struct osmscpisl_SliceInfo::Response {
  enum class Line { entity, sblock, state };
  uint32_t column;
  const char* text;
  const char* allText;  // null: no form for every entity
  const char* event;
  Line form = Line::entity;
};

osmscpisl_SliceInfo::osmscpisl_SliceInfo() {
  for (uint32_t number = kOsmFirstPeBlock; number <= kOsmLastPeBlock; ++number) {
    auto* block = new osmscpisl_peBlock();
    block->policyOffset = number;
    peBlocks[number] = block;
    freePeBlocks.push_back(block);
  }
  Timer::initTimerNode(&sliceTimerNode);
  trace.flag = 0;
  debug(0);
}

osmscpisl_SliceInfo::~osmscpisl_SliceInfo() {
  vsEntities.RemoveAll();
  qpEntities.RemoveAll();
  ppEntities.RemoveAll();
  sgEntities.RemoveAll();
  rsEntities.RemoveAll();
  cleanWorkQueue();
  releaseSpareWorkItems();
  copyPolicyMemSpaces.clear();
  deinitSBlock();
  freePeBlocks.clear();
  for (uint32_t number = kOsmFirstPeBlock; number <= kOsmLastPeBlock; ++number) {
    delete peBlocks[number];
    peBlocks[number] = nullptr;
  }
  scpiSmState = OSMSCPISL_SMSTATE_IDLE;
  cancelSliceTimer();
}

void osmscpisl_SliceInfo::init(osm_sliceId id, ose::PROCESS fastPath, const osmscpisl_smStateCallback* table,
                               Timer* wheel, osmscpisl* registry) {
  sliceId = id;
  fastPathPid = fastPath;
  callbackTable = table;
  timerWheel = wheel;
  owner = registry;
  sBlockValid = 0;
}

void osmscpisl_SliceInfo::addSignalToWorkQueue(ose::SIGNAL** item) {
  const uint32_t number = item_number(*item);
  line(2, __LINE__) << "Add signal " << osmscpisl_signalMnemonic(number) << " 0x" << oHex << number << oDec
                    << " to work queue slot=" << sliceId.slot;
  handleSyslogOut(2, oOut);
  workQueue.push_back(*item);
  *item = nullptr;
}

void osmscpisl_SliceInfo::processWorkQueue() {
  while (scpiSmState == OSMSCPISL_SMSTATE_IDLE && !workQueue.empty()) {
    ose::SIGNAL* item = workQueue.front();
    workQueue.pop_front();
    if (item == nullptr) {
      OSM_RAISE(duza_osm_unexpected_internal_app_error, "NULL Signal from work queue");
      return;
    }
    const uint32_t number = item_number(item);
    line(2, __LINE__) << "Processing work queue signal " << osmscpisl_signalMnemonic(number) << " 0x" << oHex << number
                      << oDec << " for slot=" << sliceId.slot;
    handleSyslogOut(2, oOut);
    const osmscpisl_WorkCallback callback = row().workQueue;
    if (callback == nullptr) {
      OSM_RAISE(duza_osm_unexpected_workqueue_callback, int(scpiSmState));
      osmErrHandler::errOsmFatal();
    } else {
      callback(this, &item);
    }
    freeWorkItem(item);
  }
}

void osmscpisl_SliceInfo::cleanWorkQueue() {
  while (!workQueue.empty()) {
    ose::SIGNAL* item = workQueue.front();
    workQueue.pop_front();
    if (item == nullptr) continue;
    if (osmscpisl_isClosureItem(item_number(item))) idle_handleClosureCallback(this, &item);
    freeWorkItem(item);
  }
}

void osmscpisl_SliceInfo::freeWorkItem(ose::SIGNAL* item) {
  if (item == nullptr) return;
  const uint32_t bytes = osmscpisl_workItemBytes(item);
  // No freed or kept buffer keeps a service's key.
  osmscpism_ZeroKeyMaterial(reinterpret_cast<uint8_t*>(item), bytes);
  for (SpareWorkItems& spare : spareWorkItems) {
    if (spare.bytes != bytes) continue;
    spare.items.push_back(item);
    return;
  }
  if (spareWorkItems.size() < kSpareWorkItemSizes) {
    spareWorkItems.push_back({bytes, {item}});
    return;
  }
  loadmod::free(item);
}

ose::SIGNAL* osmscpisl_SliceInfo::allocWorkItem(uint32_t bytes) {
  for (SpareWorkItems& spare : spareWorkItems) {
    if (spare.bytes != bytes || spare.items.empty()) continue;
    ose::SIGNAL* item = spare.items.back();
    spare.items.pop_back();
    return item;
  }
  return static_cast<ose::SIGNAL*>(loadmod::malloc(bytes));
}

void osmscpisl_SliceInfo::releaseSpareWorkItems() {
  for (SpareWorkItems& spare : spareWorkItems) {
    for (ose::SIGNAL* item : spare.items) loadmod::free(item);
  }
  spareWorkItems.clear();
}

int osmscpisl_SliceInfo::processResponse(const Response& entry, ose::SIGNAL** response) {
  duzaOstringstream& out = line(1, __LINE__);
  switch (entry.form) {
    case Response::Line::entity:
      if (entry.allText != nullptr && (opaqueData & kOsmOpaqueAllEntities) != 0) {
        out << entry.allText;
      } else {
        out << entry.text << currentEntityId;
      }
      out << " slot=" << sliceId.slot << " scpiSmState=" << scpiSmState;
      break;
    case Response::Line::sblock:
      out << entry.text << oHex << sliceId.slot << oDec << " scpiSmState=" << scpiSmState;
      break;
    case Response::Line::state: out << entry.text << scpiSmState; break;
  }
  handleSyslogOut(1, oOut);
  const osmscpisl_ResponseCallback callback = row().responses[entry.column - 1];
  if (callback == nullptr) {
    OSM_RAISE(duza_osm_unexpected_fp_callback, entry.event, int(scpiSmState));
    osmErrHandler::errOsmFatal();
    return 0;
  }
  return callback(this, response);
}

#define OSMSCPISL_RESPONSE(function, ...)                     \
  int osmscpisl_SliceInfo::function(ose::SIGNAL** response) { \
    static const Response kEntry{__VA_ARGS__};                \
    return processResponse(kEntry, response);                 \
  }

OSMSCPISL_RESPONSE(processConfigureRSResponse, 1, "Processing config RS response for rsId=", nullptr,
                   "ConfigRS response")
OSMSCPISL_RESPONSE(processSetStateRSResponse, 2,
                   "Processing set state RS response for rsId=", "Processing set state RS response for rsId=ALL",
                   "SetStateRS response")
OSMSCPISL_RESPONSE(processDeconfigureRSResponse, 3,
                   "Processing deconfig RS response for rsId=", "Processing deconfig RS response for rsId=ALL",
                   "DeconfigRS response")
OSMSCPISL_RESPONSE(processConfigureSGResponse, 4, "Processing config SG response for sgId=", nullptr,
                   "ConfigSG response")
OSMSCPISL_RESPONSE(processSetStateSGResponse, 5,
                   "Processing set state SG response  for sgId=", "Processing set state SG response  for sgId=ALL",
                   "SetStateSG response")
OSMSCPISL_RESPONSE(processDeconfigureSGResponse, 6,
                   "Processing deconfig SG response for sgId=", "Processing deconfig SG response for sgId=ALL",
                   "DeconfigSG response")
OSMSCPISL_RESPONSE(processConfigurePPResponse, 7, "Processing config PP response for ppId=", nullptr,
                   "ConfigPP response")
OSMSCPISL_RESPONSE(processSetStatePPResponse, 8,
                   "Processing set state PP response for ppId=", "Processing set state PP response for ppId=ALL",
                   "SetStatePP response")
OSMSCPISL_RESPONSE(processDeconfigurePPResponse, 9,
                   "Processing deconfig PP response for ppId=", "Processing deconfig PP response for ppId=ALL",
                   "DeconfigPP response")
OSMSCPISL_RESPONSE(processConfigureQPResponse, 10, "Processing config QP response for qpId=", nullptr,
                   "ConfigQP response")
OSMSCPISL_RESPONSE(processSetStateQPResponse, 11,
                   "Processing set state QP response for qpId=", "Processing set state QP response for qpId=ALL",
                   "SetStateQP response")
OSMSCPISL_RESPONSE(processDeconfigureQPResponse, 12,
                   "Processing deconfig QP response for qpId=", "Processing deconfig QP response for qpId=ALL",
                   "DeconfigQP response")
OSMSCPISL_RESPONSE(processConfigureVSResponse, 13, "Processing config VS response for vsId=", nullptr,
                   "ConfigVS response")
OSMSCPISL_RESPONSE(processSetStateVSResponse, 14,
                   "Processing set state VS response for vsId=", "Processing set state VS response for vsId=ALL",
                   "SetStateVS response")
OSMSCPISL_RESPONSE(processDeconfigureVSResponse, 15,
                   "Processing deconfig VS response for vsId=", "Processing deconfig VS response for vsId=ALL",
                   "DeconfigVS response")
OSMSCPISL_RESPONSE(processAddRangesPIPPResponse, 16, "Processing add ranges PIPP response for pippId=", nullptr,
                   "AddRangesPIPP response")
OSMSCPISL_RESPONSE(processDeleteRangesPIPPResponse, 17, "Processing delete ranges PIPP response for pippId=",
                   "Processing delete ranges PIPP response for pippId=ALL", "DeleteRangesPIPP response")
OSMSCPISL_RESPONSE(processConfigureSBlockResponse, 18, "Processing config SBLOCK response for slot=", nullptr,
                   "ConfigSBlock response", Response::Line::sblock)
OSMSCPISL_RESPONSE(processDeconfigureSBlockResponse, 19, "Processing deconfig SBLOCK response for slot=", nullptr,
                   "DeconfigSBlock response", Response::Line::sblock)
OSMSCPISL_RESPONSE(processCopyPolicyMemoryResponse, 20, "Processing copy policy mem response.  scpiSmState=", nullptr,
                   "CopyPolicyMemory response", Response::Line::state)

#undef OSMSCPISL_RESPONSE

int osmscpisl_SliceInfo::processTimerExpiry(osmTimerNode* node) {
  if (node != &sliceTimerNode) {
    OSM_RAISE(duza_osm_timer_wrong_node, int(scpiSmState));
    osmErrHandler::errOsmFatal();
    return 0;
  }
  const osmscpisl_TimerCallback callback = row().timerExpiry;
  if (node->scpiSmState != scpiSmState || callback == nullptr) {
    OSM_RAISE(duza_osm_timer_unexpected_expiry, int(scpiSmState));
    osmErrHandler::errOsmFatal();
    return 0;
  }
  line(1, __LINE__) << "Processing timer expiry.  scpiSmState=" << scpiSmState;
  handleSyslogOut(1, oOut);
  return callback(this, node);
}

int osmscpisl_SliceInfo::startSliceTimer(uint32_t seconds) {
  if (sliceTimerNode.armed != 0) timerWheel->disarmTimer(&sliceTimerNode);
  sliceTimerNode.ownerType = kOsmTimerOwnerSlice;
  sliceTimerNode.slice = sliceId;
  sliceTimerNode.scpiSmState = scpiSmState;
  const uint32_t ticks = seconds / kSecondsPerTick;
  return timerWheel->armTimer(&sliceTimerNode, ticks == 0 ? 1 : ticks) ? 1 : 0;
}

void osmscpisl_SliceInfo::cancelSliceTimer() {
  if (sliceTimerNode.armed != 0 && timerWheel != nullptr) timerWheel->disarmTimer(&sliceTimerNode);
}

}  // namespace duza
