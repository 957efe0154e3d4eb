// The statistics poll's reads.
#include "duza/system/c14m/c14mgr_stats.h"

#include "duza/system/c14m/c14lib.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14viprov.h"
#include "duza/system/util/util_line.h"

namespace duza::c14m {

int32_t readsInFlight = 0;
bool lastStatPollCompleted = false;
uint32_t accumIncompletePolls = 0;

void c14_readInChunks(Address address, void* destination, uint32_t length, StatPollCompletion completion) {
  auto* next = static_cast<uint8_t*>(destination);
  for (uint32_t remaining = length; remaining > 0;) {
    const uint32_t chunk = remaining < kStatPollChunkBytes ? remaining : kStatPollChunkBytes;
    // The completion function rides with the last read as its user word.
    void* user = chunk == remaining ? reinterpret_cast<void*>(completion) : nullptr;
    c14lib_ReadCb(C14ViProv::s_provVip, callBackC14StatPollRead, &address, next, chunk, user);
    ++readsInFlight;
    address += chunk;  // a carry out of the low word goes into the high one
    next += chunk;
    remaining -= chunk;
  }
}

void callBackC14StatPollRead(C14Vi* vi, void* user, C14RespWrap* response, void* /*userHandle*/) {
  if (readsInFlight <= 0) {
    handleSliceError(utilLine(__FILE__, __LINE__, "", 0) << "%Error: "
                                                         << "Stat poll read callback, but inflight already 0!"
                                                         << " in flight count=" << oHex << readsInFlight << oEndl);
  }
  if (user != nullptr) reinterpret_cast<StatPollCompletion>(user)();
  vi->respDestroy(response);
  --readsInFlight;
}

void c14mgr_statPollAccounting() {
  lastStatPollCompleted = readsInFlight == 0;
  accumIncompletePolls = lastStatPollCompleted ? 0 : accumIncompletePolls + 1;
}

}  // namespace duza::c14m
