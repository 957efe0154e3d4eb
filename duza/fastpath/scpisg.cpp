// The service groups' requests. A configure hands over from step to step
// through the context's state: the policy compiler's chunks, their
// WriteMems, the new PE block, its barrier, the old block's invalidation.
#include "duza/fastpath/scpisg.h"

#include <cstring>
#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_main.h"
#include "duza/fastpath/scpifulcrum.h"
#include "duza/fastpath/scpivs.h"
#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/scpitlv.h"
#include "hw/api/c14sys.h"
#include "utils/dbg.h"
#include "hw/api/c14_message.h"
#include "hw/api/c14_commands.h"
#include "loadmod/event.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "scpi_state_change.h"
#include "scpivs_support.h"

namespace duza {
namespace {

using scpivs::tlvPresent;
using scpivs::tlvValue;
using scpivs::trace;

// Runs the service-group requests as a chain of callbacks over one context,
// requestContexts[SCPIFRAME_SG]: entityId names the group and inWork keeps the request, so later
// steps can reread its TLVs. A configure stores the entry's fields, loops between asking for a
// chunk and writing it until the group's writeList is used up, then moves to the PE blocks, each
// step started by the response to the one before. Where the DLE chip is absent, the PE-block
// writes and the barrier are skipped. A deconfigure removes the entry, after invalidating the old
// block if one is named. State changes go to the shared scpistate templates, with ServiceGroup as
// their description of this table.
constexpr char kModule[] = "scpisg";
constexpr uint32_t kChunkRequest = 0x3003;

enum Tag : uint16_t {
  kSgId = 11,
  kFulcrumType = 13,
  kInlineHealthCheck = 53,
  kRetryCount = 68,
  kPeBlock = 40,
  kOldPeBlock = 41,
};

void warn(int line, const std::string& text) { scpivs::warn(line, text, kModule); }
void fatal(int line, const std::string& text) { scpivs::fatal(line, text, kModule); }
bool checkReturn(C14Vi* vi, C14RespWrap* resp, uint32_t code, const char* command) {
  return scpivs::checkReturn(vi, resp, code, command, kModule);
}

scpiframe_StateMachine& context(fp_GlobalData* gd) { return gd->requestContexts[SCPIFRAME_SG]; }
scpitable_ServiceGroupEntry* group(fp_GlobalData* gd) { return gd->tables.getSG(context(gd).entityId); }
// Reads the request kept in the context, because the response callbacks are handed gd but not the
// request signal.
const uint8_t* inWork(fp_GlobalData* gd, uint16_t tag, uint16_t bytes) {
  return tlvValue(context(gd).inWork, tag, bytes);
}
uint32_t be32(const uint8_t* p) { return ose::get32(p, 0); }
bool dleFitted() { return C14Sys::chipPresent(C14ChipNum::DLE); }

// What the shared set state needs to know of the groups.
struct ServiceGroup {
  static constexpr scpiframe_Kind kKind = SCPIFRAME_SG;
  static constexpr uint16_t kIdTag = kSgId;
  static constexpr uint32_t kMaxId = kScpiMaxSgId;
  static constexpr uint32_t kAwaitingAbort = SCPISG_AWAITING_ABORT;
  static constexpr uint32_t kGlobMask = 0x003FF000;  // a session's key carries its group in bits 21..12
  static constexpr const char* kModule = duza::kModule;
  static constexpr const char* kName = "SG";
  static constexpr const char* kId = "sgId";
  static constexpr const char* kQuiesceStateText = "Unexpected SG state in scpifp_processServiceGroupQuiesceTimeout";
  static const loadmod::EventRecord& stateEvent() { return duza_fp_sg_state; }
  static scpitable_ServiceGroupEntry* get(scpitable_Tables& t, uint32_t id) { return t.getSG(id); }
  // Shifts the id into the field that kGlobMask selects: group 5 gives 0x5000. The mask is ten
  // bits wide, so it can tell apart ids up to 1023.
  static uint32_t globKey(uint32_t id) { return id << 12; }
  static void disableSessions(fp_GlobalData* gd, uint32_t id) {
    gd->pcm.disableSG(id);
    gd->hism.disableSG(id);
  }
  static void dump(fp_GlobalData* gd, uint32_t id) { gd->tables.dumpSGEntry(id, utils::dbgprintf); }
};

// The answer to the request in work, which completes it.
void answer(fp_GlobalData* gd, uint32_t status) { scpiframe_sendResponse(gd, SCPIFRAME_SG, status); }

// A configure's answer: the health-check process learns the groups anew.
void answerConfigure(fp_GlobalData* gd, uint32_t status) {
  // The dump comes before the answer because it needs entityId, and the answer completes the
  // request that the context belongs to.
  if (status == 0 && scpivs::dumpsEntries(gd)) ServiceGroup::dump(gd, context(gd).entityId);
  answer(gd, status);
  // This follows failed configures as well as successful ones, since both are answered through
  // here.
  scpifulcrum_registerForShcSgUpdates(gd);
}

// PE-block parameters whose first two words (block address, policy offset)
// are `old`'s, the rest zero: the old block to invalidate.
scpiPeBlockParams_t oldBlockParams(const uint8_t* old) {
  scpiPeBlockParams_t params{};
  std::memcpy(params.bytes, old, 8);
  return params;
}

// --- Configure: the old PE block retired, and the answer.
void scpisg_processConfigPeBlockInvalidateViResponse(C14Vi* vi, void* user, C14RespWrap* resp, void*) {
  auto* gd = static_cast<fp_GlobalData*>(user);
  if (!checkReturn(vi, resp, C14CmdCode::WRMEMR, "Write Memory")) return;
  group(gd)->policyOffset = 0;
  answerConfigure(gd, 0);
}

void scpisg_InvalidatePeBlock(fp_GlobalData* gd) {
  const uint8_t* old = inWork(gd, kOldPeBlock, 8);
  // With no old block named, or no chip to write to, nothing is left to retire and the configure
  // ends here with success.
  if (old == nullptr || !dleFitted()) {
    answerConfigure(gd, 0);
    return;
  }
  scpiframe_StateMachine& c = context(gd);
  // The state is set before the write is started, so it already names this step when the response
  // comes. The write is given the context's own peBlockWrite, which outlives this call.
  c.state = SCPISG_OLD_BLOCK_INVALIDATING;
  gd->tables.writePeBlock(oldBlockParams(old), true, c.peBlockWrite, scpisg_processConfigPeBlockInvalidateViResponse,
                          gd, gd);
}

// --- Configure: the new PE block and its barrier.
void scpisg_processPeBlockBarrierViResponse(C14Vi* vi, void* user, C14RespWrap* resp, void*) {
  // The old block is invalidated only from the barrier's response, which keeps the new block's
  // write, the barrier and the invalidation in that order.
  if (checkReturn(vi, resp, C14CmdCode::BARRIERR, "Barrier"))
    scpisg_InvalidatePeBlock(static_cast<fp_GlobalData*>(user));
}

// Reached after a new block has been written, and also directly when the request names only an old
// block.
void sendBarrier(fp_GlobalData* gd) {
  context(gd).state = SCPISG_PE_BLOCK_BARRIER;
  const auto cmd = c14Command<BarrierCmd>(uint32_t(C14ChipNum::DLE));
  gd->vi->cmdSendGuts(cmd.bytes, BarrierCmd::kBytes, scpisg_processPeBlockBarrierViResponse, gd, nullptr, 0, 0,
                      nullptr);
}

void scpisg_processPeBlockWriteViResponse(C14Vi* vi, void* user, C14RespWrap* resp, void*) {
  if (checkReturn(vi, resp, C14CmdCode::WRMEMR, "Write Memory")) sendBarrier(static_cast<fp_GlobalData*>(user));
}

// Chooses by the TLVs present. With a new block it records the offset and writes the block; with
// only an old block it clears the offset and goes to the barrier; with neither it falls through to
// scpisg_InvalidatePeBlock, which then just answers.
void scpisg_UpdatePeBlock(fp_GlobalData* gd) {
  scpiframe_StateMachine& c = context(gd);
  if (const uint8_t* block = inWork(gd, kPeBlock, scpiPeBlockParams_t::kSize)) {
    // The second word of the block parameters is the policy offset; the first is the block's
    // address.
    group(gd)->policyOffset = be32(block + 4);
    if (!dleFitted()) {
      // The chunk loop can arrive here with the state still at SCPISG_CHUNK_WRITING. As no
      // hardware step follows, the state is put back to the plain one before the answer.
      c.state = SCPISG_CONFIGURING;
      scpisg_InvalidatePeBlock(gd);
      return;
    }
    scpiPeBlockParams_t params;
    std::memcpy(params.bytes, block, scpiPeBlockParams_t::kSize);
    c.state = SCPISG_PE_BLOCK_WRITING;
    gd->tables.writePeBlock(params, false, c.peBlockWrite, scpisg_processPeBlockWriteViResponse, gd, gd);
    return;
  }
  if (inWork(gd, kOldPeBlock, 8) != nullptr) {
    // The request takes the old block away without giving a new one, so the group is left with no
    // policy offset.
    group(gd)->policyOffset = 0;
    if (dleFitted()) {
      sendBarrier(gd);
      return;
    }
    c.state = SCPISG_CONFIGURING;
  }
  scpisg_InvalidatePeBlock(gd);
}

// --- Configure: the policy-memory spaces, chunk by chunk from the last.
void scpisg_GetNextPolicyChunk(fp_GlobalData* gd);

// The next chunk is asked for only once this write has been confirmed, so a configure has one
// chunk under way at a time.
void scpisg_processPolicyChunkWriteViResponse(C14Vi* vi, void* user, C14RespWrap* resp, void*) {
  if (checkReturn(vi, resp, C14CmdCode::WRMEMR, "Write Memory"))
    scpisg_GetNextPolicyChunk(static_cast<fp_GlobalData*>(user));
}

// One turn of the chunk loop: ask, take the compiler's answer, write it, come back here. The list
// lives in the group's entry, so it survives the returns between turns; when no chunk is left, the
// PE block is next.
void scpisg_GetNextPolicyChunk(fp_GlobalData* gd) {
  const scpitable_spaceChunkWriteDescriptor* chunk = scpivs_NextChunk(group(gd)->writeList);
  if (chunk == nullptr) {
    scpisg_UpdatePeBlock(gd);
    return;
  }
  // Set before asking, because scpisg_processBabelResponsePolicyChunkSignal takes an answer only
  // in this state.
  context(gd).state = SCPISG_CHUNK_ASKED;
  scpivs::askChunk(gd, kChunkRequest, *chunk);
}

void scpisg_WritePolicyMemorySpaces(fp_GlobalData* gd) {
  std::vector<scpitable_spaceChunkWriteDescriptor> chunks;
  // When there are no chunks to fetch, the compiler is not needed and the configure goes on even
  // if it has not been found.
  if (!scpivs::chunksOfSpaces(context(gd).inWork, chunks)) {
    scpisg_UpdatePeBlock(gd);
    return;
  }
  // The chunks just built are dropped and writeList is not filled. scpisg_resumePolicyMemory
  // recognises this wait by the empty list and calls this function again, which rebuilds them from
  // the request in work.
  if (gd->peers[SCPISUP_BABEL].process == 0) {
    context(gd).state = SCPISG_CHUNK_ASKED;  // resumed when the compiler is found
    return;
  }
  group(gd)->writeList = std::move(chunks);
  scpisg_GetNextPolicyChunk(gd);
}

// --- Configure: the entry's fields.
void configure(fp_GlobalData* gd, ose::SIGNAL* r) {
  const uint8_t* id = tlvValue(r, kSgId, 4);
  // The null test must stay first, as be32 reads through the pointer. An id equal to kScpiMaxSgId
  // is still valid.
  if (id == nullptr || be32(id) > kScpiMaxSgId) {
    warn(__LINE__, id == nullptr ? "SGID Not Found" : "SGID beyond the table: sgId=" + std::to_string(be32(id)));
    answerConfigure(gd, 4);
    return;
  }
  const uint32_t sgID = be32(id);
  context(gd).entityId = sgID;
  loadmod::genevent(&duza_fp_sg_config, "config", int(sgID));
  trace("Config SG, sgId=" + std::to_string(sgID));
  // A group that already exists keeps its entry and is updated in place; only a new id allocates.
  if (gd->tables.getSG(sgID) == nullptr && !gd->tables.allocateSGEntry(sgID)) {
    warn(__LINE__, "SG Mem Failure");
    answerConfigure(gd, 1);
    return;
  }
  scpitable_ServiceGroupEntry* sg = gd->tables.getSG(sgID);
  // Each field is optional: when its TLV is absent the stored value stays, so a configure carrying
  // only a retry count changes nothing else here.
  if (const uint8_t* v = tlvValue(r, kFulcrumType, 4)) sg->fulcrumType = be32(v);
  if (const uint8_t* v = tlvValue(r, kInlineHealthCheck, 1)) sg->inlineHealthCheck = v[0] != 0;
  if (const uint8_t* v = tlvValue(r, kRetryCount, 1)) sg->retryCount = v[0];
  // No answer is sent here on success; the last step of the chain sends it.
  scpisg_WritePolicyMemorySpaces(gd);
}

// --- Deconfigure.
void removeGroup(fp_GlobalData* gd, uint32_t sgID) {
  // The dump has to come before the deallocation, since it prints the entry. The weight table is
  // cleared by id, so it does not need the entry any more.
  if (scpivs::dumpsEntries(gd)) ServiceGroup::dump(gd, sgID);
  gd->tables.deallocateSGEntry(sgID);
  gd->fulcrum.clearSgWeightTable(sgID);
}

void scpisg_processDeconfigPeBlockInvalidateViResponse(C14Vi* vi, void* user, C14RespWrap* resp, void*) {
  auto* gd = static_cast<fp_GlobalData*>(user);
  // A response outside the expected state must not remove a group, because entityId may then
  // belong to another request. This path leaves before checkReturn, so it releases the response
  // itself.
  if (context(gd).state != SCPISG_DECONFIG_INVALIDATING) {
    vi->respRelease();
    fatal(__LINE__, "Unexpected state");
    return;
  }
  if (!checkReturn(vi, resp, C14CmdCode::WRMEMR, "Write Memory")) return;
  // The entry is removed only once the invalidation has been confirmed; until then the group stays
  // in the tables. The id comes from the context, where deconfigureOne stored it.
  removeGroup(gd, context(gd).entityId);
  answer(gd, 0);
}

void deconfigureOne(fp_GlobalData* gd, ose::SIGNAL* r, uint32_t sgID) {
  // The range test runs first, so getSG is not called with an id beyond the table.
  if (sgID > kScpiMaxSgId || gd->tables.getSG(sgID) == nullptr) {
    warn(__LINE__, "SG Deconfiguration of invalid SG: sgId=" + std::to_string(sgID));
    // An id beyond the table is answered with 4, an id in range that has no entry with 2.
    answer(gd, sgID > kScpiMaxSgId ? 4 : 2);
    return;
  }
  scpiframe_StateMachine& c = context(gd);
  c.entityId = sgID;
  loadmod::genevent(&duza_fp_sg_config, "deconfig", int(sgID));
  trace("Deconfig SG, sgId=" + std::to_string(sgID));
  const uint8_t* old = tlvValue(r, kOldPeBlock, 8);
  if (old != nullptr && dleFitted()) {
    c.state = SCPISG_DECONFIG_INVALIDATING;
    gd->tables.writePeBlock(oldBlockParams(old), true, c.peBlockWrite,
                            scpisg_processDeconfigPeBlockInvalidateViResponse, gd, gd);
    return;
  }
  removeGroup(gd, sgID);
  answer(gd, 0);
}

void deconfigureAll(fp_GlobalData* gd) {
  // The bound is inclusive, matching the ids configure accepts. No step here waits for a response,
  // so the loop finishes within the call and one answer covers all the groups, even when there
  // were none.
  for (uint32_t sgID = 0; sgID <= kScpiMaxSgId; ++sgID) {
    if (gd->tables.getSG(sgID) == nullptr) continue;
    context(gd).entityId = sgID;
    loadmod::genevent(&duza_fp_sg_config, "deconfig", int(sgID));
    trace("Deconfig(all) SG, sgId=" + std::to_string(sgID));
    removeGroup(gd, sgID);
  }
  answer(gd, 0);
}

// A group id takes precedence: if the request also carries the all-of-kind TLV, only the named
// group is removed.
void deconfigure(fp_GlobalData* gd, ose::SIGNAL* r) {
  if (const uint8_t* id = tlvValue(r, kSgId, 4)) {
    deconfigureOne(gd, r, be32(id));
  } else if (tlvPresent(r, kScpiTlvAllOfKind)) {
    deconfigureAll(gd);
  } else {
    warn(__LINE__, "SG Deconfiguration type unknown");
    answer(gd, 4);
  }
}

}  // namespace

int scpisg_processOsmConfigureSignal(ose::SIGNAL* sig, uint32_t user) {
  return scpivs::takeRequest(sig, user, SCPIFRAME_SG, SCPISG_CONFIGURING, configure);
}

int scpisg_processOsmDeconfigureSignal(ose::SIGNAL* sig, uint32_t user) {
  return scpivs::takeRequest(sig, user, SCPIFRAME_SG, SCPISG_DECONFIGURING, deconfigure);
}

int scpisg_processOsmSetStateSignal(ose::SIGNAL* sig, uint32_t user) {
  return scpivs::takeRequest(sig, user, SCPIFRAME_SG, SCPISG_SETTING_STATE, scpistate::setState<ServiceGroup>);
}

int scpisg_processBabelResponsePolicyChunkSignal(ose::SIGNAL* sig, uint32_t user) {
  auto* gd = ose::arena::fromWord32<fp_GlobalData>(user);
  scpiframe_StateMachine& c = context(gd);
  if (!scpivs::takeChunkAnswer(gd, sig, c.state == SCPISG_CHUNK_ASKED, kModule)) return 0;
  // Leaving SCPISG_CHUNK_ASKED at once means a second answer to the same question is no longer
  // expected.
  c.state = SCPISG_CHUNK_WRITING;
  // On false no write response will move the loop on, so it is continued from here. The state goes
  // back first, because the steps after an empty list may answer without setting one of their own.
  if (!scpivs::writeChunk(gd, c.inWork, group(gd)->writeList, sig, scpisg_processPolicyChunkWriteViResponse)) {
    c.state = SCPISG_CONFIGURING;
    scpisg_GetNextPolicyChunk(gd);
  }
  return 0;
}

void scpisg_resumePolicyMemory(fp_GlobalData* gd) {
  scpiframe_StateMachine& c = context(gd);
  // A chunk asked keeps its descriptor on the list until it is written; an
  // empty list in this state waits for the compiler itself.
  if (c.state != SCPISG_CHUNK_ASKED || !group(gd)->writeList.empty()) return;
  // Leaves the waiting state before starting over; if the compiler is still not there,
  // scpisg_WritePolicyMemorySpaces enters it again.
  c.state = SCPISG_CONFIGURING;
  scpisg_WritePolicyMemorySpaces(gd);
}

void scpisg_processServiceGroupQuiesceTimeout(fp_GlobalData* gd) { scpistate::processQuiesceTimeout<ServiceGroup>(gd); }

}  // namespace duza
