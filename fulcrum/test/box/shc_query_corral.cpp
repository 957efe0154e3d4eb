// corral as the health checker's box test builds it: the vSwitch's real
// virtual-services layer, which also takes the test's request for one of its
// status queries to the results database in place of the status tables that
// will ask them. The request names the object (`shc_query.h`); the layer
// sends its query for it, files the request as the query's waiting get, and
// answers it with what it read of the database's answer.

#include <algorithm>
#include <cstring>

#include "loadmod/lmdef.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "shc_query.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_rs.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_vs.h"
#include "utils/dispatch.h"
#include "utils/kalloc.h"

namespace strata {
namespace {

using namespace shc_query;

Corral& corral_of(uint32_t user) { return *ose::fromWord32<Corral>(user); }

ose::SIGNAL* reply(uint32_t kind) {
  ose::SIGNAL* sig = utils::bkalloc(kReplySize, kReplyNumber);
  if (sig) ose::put32(sig, kKind, kind);
  return sig;
}

// Sends the query of `kind` for the object `name`: the wait-to-do kind and
// the object's index when it went.
bool send_query(Corral& corral, uint32_t kind, const char* name, uint32_t* waits, uint16_t* index) {
  switch (kind) {
    case kService:
      if (VirtServiceTableStruct* vs = corral.virtualServices->entities.findEntity(name)) {
        *waits = kWtdVsShcState, *index = vs->index;
        return corral.sendShcDatabaseVSQuery(vs, 0);
      }
      return false;
    case kGroup:
      if (ServiceGroupTableStruct* group = corral.serviceGroups->entities.findEntity(name)) {
        *waits = kWtdSgShcState, *index = group->index;
        return corral.sendShcDatabaseSGQuery(group, 0);
      }
      return false;
    case kRealService:
      if (RealServiceTableStruct* rs = corral.realServices->entities.findEntity(name)) {
        *waits = kWtdRsShcState, *index = rs->index;
        return corral.sendShcDatabaseRSQuery(rs);
      }
      return false;
    default: return false;
  }
}

int corral_testAsk(ose::SIGNAL* sig, uint32_t user) {
  Corral& corral = corral_of(user);
  if (ose::sigsize(&sig) < kAskSize) {
    ose::free_buf(&sig);
    return 1;
  }
  const uint32_t kind = ose::get32(sig, kKind);
  char name[kNameBytes + 1] = {};
  std::memcpy(name, reinterpret_cast<const char*>(sig) + kName, kNameBytes);
  uint32_t waits = 0;
  uint16_t index = 0;
  const bool sent = send_query(corral, kind, name, &waits, &index);
  const cairn::cairn_err filed = sent ? corral.addToWtdQueue(sig, waits, index) : cairn::CAIRN_NO_ENTRY;
  corral.LOGEVT(7, "SHC test query %u %s index %u sent %d filed %d", unsigned(kind), name, unsigned(index), int(sent),
                int(filed));
  if (filed == cairn::CAIRN_SUCCESS) return 1;
  // Not asked: the requester learns it at once.
  ose::SIGNAL* none = reply(kind);
  if (none) ose::send(&none, ose::sender(&sig));
  ose::free_buf(&sig);
  return 1;
}

uint32_t kind_of_answer(ose::SIGNAL* answer) {
  switch (ose::get32(answer, 0)) {
    case 0xc1d: return kService;
    case 0xc1f: return kGroup;
    default: return kRealService;
  }
}

// The answer read: to the requester of the waiting get.
void complete(wtdQueueStruct& entry, ose::SIGNAL* answer, const Corral::ShcAnswer& read) {
  ose::SIGNAL* sig = reply(kind_of_answer(answer));
  if (sig) {
    ose::put32(sig, kAnswered, 1);
    ose::put32(sig, kServers, read.servers);
    ose::put32(sig, kActive, read.active);
    ose::put32(sig, kUp, read.up);
    ose::put32(sig, kOutOfService, read.outOfService);
    const size_t ids = std::min(read.activeRs.size(), kMostIds);
    ose::put32(sig, kIdCount, uint32_t(ids));
    for (size_t i = 0; i < ids; ++i) ose::put16(sig, kIds + 2 * i, read.activeRs[i]);
    ose::send(&sig, ose::sender(&entry.request));
  }
  ose::free_buf(&entry.request);
}

const utils::dispatch_map_s kTestEntries[] = {{kAskNumber, corral_testAsk}};

void query_corral_main(int, char**) {
  uint8_t standalone = 0, vSwitch = 0, vRouter = 0, slot = 0;
  utils::Dispatcher* dispatcher = nullptr;
  if (!Layer::l_getEnv(standalone, vSwitch, vRouter, slot) ||
      utils::dispatch_Init(&dispatcher) != utils::DISPATCH_DONE) {
    ose::stop(ose::current_process());
    return;
  }
  {
    Corral corral(vSwitch, dispatcher);
    uint32_t id = 0;
    utils::dispatch_Register(dispatcher, kTestEntries, 1, &id, ose::toWord32(&corral));
    corral.shcCompletion = complete;
    corral.l_main();
  }
  utils::dispatch_Cleanup(dispatcher);
}

}  // namespace

using loadmod::VAZI_ANCHOR_ADDRESS;

// As corral's own process, "corral.<vSwitch>".
const uint32_t kQueryCorralSigSizes[] = {16, 64, 128, 256, 1024, 4096, 8192, 12288, 0};
VAZI_POCDEF(corral_main, VAZI_ANCHOR_ADDRESS + 0x30, "corral", "1.0", 0, query_corral_main, 12288, 20, 0, 100000,
            kQueryCorralSigSizes, 0x400000, 0, "corral.%s");

}  // namespace strata
