// The SBlock requests: each configure or deconfigure waits in the SBlock
// context for the control point's answer; the copy is answered at once.
#include "duza/fastpath/scpisblock.h"

#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "duza/mgmt/duza_events.h"
#include "loadmod/event.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "scpivs_support.h"
#include "utils/dbg.h"

namespace duza {
namespace {

// Serves three SBlock requests that share one context, requestContexts[SCPIFRAME_SBLOCK], whose
// state says which control-point answer may be taken. configure and a deconfigure of an allocated
// block only send a signal to gd->c14m and return; the matching response handler finishes the
// request later. That handler first passes the signal through awaited, then updates gd->sblock and
// the memory range held by gd->ope, and answers last. Errors found before anything is sent are
// answered at once, so a request is never left waiting for a signal that was not sent.
constexpr char kModule[] = "scpisblock";
constexpr uint16_t kTlvSBlockConfig = 30;
constexpr uint16_t kTlvPolicyMemoryChunk = 42;
// Each size serves twice: to allocate the question and as the least length awaited accepts for the
// answer, because the answer's fields are read at offsets inside it.
constexpr uint32_t kAllocBytes = vi_signals::kAllocSBlockBytes;
constexpr uint32_t kFreeBytes = vi_signals::kFreeSBlockBytes;

enum Status : uint32_t {
  kOk = 0,
  kMissingTlv = 4,
  kNoRoom = 7,
  kStillAllocated = 8,
  kNoneAllocated = 9,
  kFailed = 10,
};

void warn(int line, const std::string& text) { scpivs::warn(line, text, kModule); }
fp_GlobalData* gd_of(uint32_t user) { return ose::arena::fromWord32<fp_GlobalData>(user); }
scpiframe_StateMachine& context(fp_GlobalData* gd) { return gd->requestContexts[SCPIFRAME_SBLOCK]; }
void answer(fp_GlobalData* gd, uint32_t status, std::initializer_list<scpiframe_Tlv> data = {}) {
  scpiframe_sendResponse(gd, SCPIFRAME_SBLOCK, status, data);
}

// Turns the control point's alloc result into the requester's status: 2 becomes 8 and 4 becomes 7,
// while an unlisted code such as 5 becomes 10.
uint32_t allocStatus(uint32_t result) {
  switch (result) {
    case 0: return kOk;
    case 2: return kStillAllocated;
    case 4: return kNoRoom;
    default: return kFailed;
  }
}

// The free has its own numbering: 3 means nothing was allocated and becomes 9, and other nonzero
// results become 10.
uint32_t freeStatus(uint32_t result) { return result == 0 ? kOk : result == 3 ? kNoneAllocated : kFailed; }

void dumpWhenDebugging(fp_GlobalData* gd) {
  if (scpivs::dumpsEntries(gd)) gd->sblock.dumpSBlockEntry(utils::dbgprintf);
}

void configure(fp_GlobalData* gd, ose::SIGNAL* request) {
  context(gd).entityId = 0;
  loadmod::genevent(&duza_fp_sb_config, "config", 0);
  scpivs::trace("Config SBLOCK, sblockId=0");
  // Eight bytes are asked for because the words at offsets 0 and 4 are both copied into the
  // question below.
  const uint8_t* config = scpivs::tlvValue(request, kTlvSBlockConfig, 8);
  if (config == nullptr) {
    warn(__LINE__, "SBLOCK Configuration Not Found");
    answer(gd, kMissingTlv);
    return;
  }
  ose::SIGNAL* ask = ose::alloc(kAllocBytes, kC14mAllocSBlock);
  ose::put32(ask, 4, 1);
  ose::put32(ask, 8, gd->subscriber);
  ose::put32(ask, 12, ose::get32(config, 0));
  ose::put32(ask, 16, ose::get32(config, 4));
  // The answer carries its result in this word, and the granted base and length in the two words
  // before it.
  ose::put32(ask, 20, 0);
  // Sending gives the buffer away, so ask must not be used afterwards. The request stays open
  // until the alloc response handler answers it.
  ose::send(&ask, gd->c14m);
}

void deconfigure(fp_GlobalData* gd, ose::SIGNAL*) {
  // With nothing allocated there is nothing to free, so a repeated deconfigure succeeds without
  // asking the control point.
  if (gd->sblock.state != SCPISBLOCK_STATE_ALLOCATED) {
    answer(gd, kOk);
    return;
  }
  context(gd).entityId = 0;
  loadmod::genevent(&duza_fp_sb_config, "deconfig", 0);
  scpivs::trace("Deconfig SBLOCK, sblockId=0");
  ose::SIGNAL* ask = ose::alloc(kFreeBytes, kC14mFreeSBlock);
  ose::put32(ask, 4, 1);
  ose::put32(ask, 8, gd->subscriber);
  // In the free signal the result comes back at offset 12, not at 20 as for the alloc.
  ose::put32(ask, 12, 0);
  ose::send(&ask, gd->c14m);
}

void copyChunk(fp_GlobalData* gd, ose::SIGNAL* request) {
  context(gd).entityId = 0;
  // The chunk's format is not settled: its presence is all that is checked.
  if (!scpivs::tlvPresent(request, kTlvPolicyMemoryChunk)) {
    warn(__LINE__, "DLE Copy Memory Chunk Not Found");
    answer(gd, kMissingTlv);
    return;
  }
  answer(gd, kOk);
}

// A control-point answer the context can take: from the control point, long
// enough, and awaited (otherwise the warning `unexpected`: a late or
// repeated answer changes nothing).
bool awaited(fp_GlobalData* gd, ose::SIGNAL* sig, uint32_t bytes, uint32_t state, const char* unexpected) {
  // The zero test comes first because without a known control point no sender can be the right
  // one.
  if (gd->c14m == 0 || ose::sender(&sig) != gd->c14m) {
    warn(__LINE__, "SBLOCK answer 0x" + fp::fp_hex(ose::get32(sig, 0)) + " from unexpected sender 0x" +
                       fp::fp_hex(ose::sender(&sig)) + ": dropped");
    return false;
  }
  // This must pass before the callers read their fields; the alloc handler reads up to offset 20,
  // which a short signal would not hold.
  if (ose::sigsize(&sig) < bytes) {
    warn(__LINE__, "SBLOCK answer 0x" + fp::fp_hex(ose::get32(sig, 0)) + " shorter than its fields: dropped");
    return false;
  }
  // The state also tells the two kinds apart: an alloc answer that comes while the context is in
  // SCPISBLOCK_FREEING is dropped.
  if (context(gd).state != state) {
    warn(__LINE__, unexpected);
    return false;
  }
  return true;
}

}  // namespace

const char* scpiSBlockManager::getStateDescription(uint32_t state) {
  switch (state) {
    case SCPISBLOCK_STATE_DEALLOCATED: return "SCPISBLOCK_STATE_DEALLOCATED";
    case SCPISBLOCK_STATE_ALLOCATED: return "SCPISBLOCK_STATE_ALLOCATED";
    default: return "SCPISBLOCK_STATE ILLEGAL";
  }
}

void scpiSBlockManager::dumpSBlockEntry(scpitable_PrintFn print) const {
  print("--== SBlock Entry ==--\n");
  print("State: %s\n", getStateDescription(state));
  print("Base: %08x\n", base);
  print("Length: %08x\n", length);
  print("--== End of SBlock Entry ==--\n");
}

int scpisblock_processOsmConfigureSignal(ose::SIGNAL* sig, uint32_t user) {
  return scpivs::takeRequest(sig, user, SCPIFRAME_SBLOCK, SCPISBLOCK_ALLOCATING, configure);
}

int scpisblock_processOsmDeconfigureSignal(ose::SIGNAL* sig, uint32_t user) {
  return scpivs::takeRequest(sig, user, SCPIFRAME_SBLOCK, SCPISBLOCK_FREEING, deconfigure);
}

int scpisblock_processOsmCopyPolicyMemoryChunkSignal(ose::SIGNAL* sig, uint32_t user) {
  return scpivs::takeRequest(sig, user, SCPIFRAME_SBLOCK, SCPISBLOCK_COPYING, copyChunk);
}

int scpisblock_processC14MAllocSBlockResponseSignal(ose::SIGNAL* sig, uint32_t user) {
  fp_GlobalData* gd = gd_of(user);
  if (!awaited(gd, sig, kAllocBytes, SCPISBLOCK_ALLOCATING, "Unexpected SBLOCK alloc response.")) return 0;
  const uint32_t result = ose::get32(sig, 20);
  // A refused alloc is answered before gd->sblock is touched, so the earlier record stays as it
  // was.
  if (result != 0) {
    answer(gd, allocStatus(result));
    return 0;
  }
  scpiSBlockManager& m = gd->sblock;
  // The block is recorded as the control point granted it, not as the request asked for it.
  m.base = ose::get32(sig, 12);
  m.length = ose::get32(sig, 16);
  m.state = SCPISBLOCK_STATE_ALLOCATED;
  gd->ope.setDleMemSubscr(m.base, m.length);
  dumpWhenDebugging(gd);
  // The response returns the block under the request's own tag and layout: base in bytes 0 to 3,
  // length in bytes 4 to 7.
  uint8_t block[8];
  ose::put32(block, 0, m.base);
  ose::put32(block, 4, m.length);
  answer(gd, kOk, {{kTlvSBlockConfig, 8, block}});
  return 0;
}

int scpisblock_processC14MFreeSBlockResponseSignal(ose::SIGNAL* sig, uint32_t user) {
  fp_GlobalData* gd = gd_of(user);
  if (!awaited(gd, sig, kFreeBytes, SCPISBLOCK_FREEING, "Unexpected SBLOCK free response.")) return 0;
  const uint32_t result = ose::get32(sig, 12);
  // Only a zero result clears the record and the range in gd->ope. After any other result the
  // state is unchanged, and a later deconfigure asks the control point again.
  if (result == 0) {
    gd->sblock = scpiSBlockManager{};
    gd->ope.setDleMemSubscr(0, 0);
    dumpWhenDebugging(gd);
  }
  answer(gd, freeStatus(result));
  return 0;
}

}  // namespace duza
