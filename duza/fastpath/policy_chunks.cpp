// The policy-memory chunks of a configure: fetched one at a time from the
// policy compiler and written into the slice's image and the DLE. The
// virtual services and the service groups share them.
#include <cstring>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/scpivs.h"
#include "duza/mgmt/scpitlv.h"
#include "hw/api/c14sys.h"
#include "hw/api/c14_commands.h"
#include "ose/bytes.h"
#include "scpivs_support.h"

namespace duza::scpivs {
namespace {

constexpr uint16_t kTlvSpaces = 39;
constexpr Address kDlePolicyMemoryBase = 0x2040000000ull;
// The handles of spaces 0 and 1 in TLV 39, after its first word: the
// parser's and the policy engine's programs when the DLE runs the bring-up
// ones.
constexpr uint32_t kParserHandleAt = 4;
constexpr uint32_t kPolicyEngineHandleAt = 16;

// The bytes the DLE takes for `chunk`: the compiler's `data`, or with
// "useDle" 1 those of the bring-up programs for the spaces of `request`'s
// TLV 39 (there, or no chunk would have been asked).
void stageChunk(fp_GlobalData* gd, ose::SIGNAL* request, const scpitable_spaceChunkWriteDescriptor& chunk,
                const uint8_t* data) {
  if (gd->settings.useDle != 1) {
    std::memcpy(gd->policyChunkStaging, data, chunk.length);
    return;
  }
  const uint8_t* spaces = tlvValue(request, kTlvSpaces, kPolicyEngineHandleAt + 4);
  scpivs_StageBootPolicyChunk(gd->dle, ose::get32(spaces, kParserHandleAt), ose::get32(spaces, kPolicyEngineHandleAt),
                              chunk, gd->policyChunkStaging);
}

}  // namespace

bool chunksOfSpaces(ose::SIGNAL* request, std::vector<scpitable_spaceChunkWriteDescriptor>& list) {
  uint16_t length = 0;
  const uint8_t* spaces = nullptr;
  const auto* msg = reinterpret_cast<const uint8_t*>(request);
  if (scpitlv_GetTLV(msg, ose::sigsize(&request), kTlvSpaces, &length, &spaces) != SCPITLV_OK) return false;
  return scpivs_WriteDescriptorsOfSpaces(spaces, length, list);
}

void askChunk(fp_GlobalData* gd, uint32_t number, const scpitable_spaceChunkWriteDescriptor& chunk) {
  ose::SIGNAL* request = ose::alloc(kScpivsChunkSignalBytes, number);
  scpivs_FillChunkRequest(reinterpret_cast<uint8_t*>(request), gd->subscriber, chunk, number);
  gd->babelChunkOutstanding = true;
  ose::send(&request, gd->peers[SCPISUP_BABEL].process);
}

bool takeChunkAnswer(fp_GlobalData* gd, ose::SIGNAL* answer, bool waiting, const char* module) {
  const ose::PROCESS babel = gd->peers[SCPISUP_BABEL].process;
  if (babel == 0 || ose::sender(&answer) != babel) {
    warn(__LINE__, "BABEL request from unknown BABEL", module);
    return false;
  }
  if (ose::sigsize(&answer) < kScpivsChunkSignalBytes) {
    warn(__LINE__, "BABEL chunk answer too short: dropped", module);
    return false;
  }
  const bool asked = gd->babelChunkOutstanding;
  gd->babelChunkOutstanding = false;
  if (!asked || !waiting) {
    fatal(__LINE__, "Unexpected BABEL response policy response", module);
    return false;
  }
  switch (ose::get32(answer, 8)) {
    case 0: return true;
    case 1: fatal(__LINE__, "BABEL does not recognize handle for requested policy chunk", module); return false;
    case 2: fatal(__LINE__, "BABEL declares length mismatch for requested policy chunk", module); return false;
    default: fatal(__LINE__, "BABEL unknown error for requested policy chunk", module); return false;
  }
}

bool writeChunk(fp_GlobalData* gd, ose::SIGNAL* request, std::vector<scpitable_spaceChunkWriteDescriptor>& list,
                ose::SIGNAL* answer, C14RespCallback callback) {
  const scpitable_spaceChunkWriteDescriptor chunk = list.back();
  list.pop_back();
  const uint8_t* data = reinterpret_cast<const uint8_t*>(answer) + kScpivsChunkDataOffset;
  gd->ope.writeMem(chunk.address, data, chunk.length);
  if (!C14Sys::chipPresent(C14ChipNum::DLE)) return false;
  stageChunk(gd, request, chunk, data);
  const auto cmd = c14WriteMem(kDlePolicyMemoryBase + chunk.address, chunk.length);
  gd->vi->cmdSendGuts(cmd.bytes, WriteMemCmd::kBytes, callback, gd, gd->policyChunkStaging, (chunk.length + 3) & ~3u,
                      C14Vi::kCDma, nullptr);
  return true;
}

}  // namespace duza::scpivs
