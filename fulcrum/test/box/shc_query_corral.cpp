// corral as the health checker's box test builds it: the vSwitch's real
// virtual-services layer, which also takes the test's request for one of its
// status queries to the results database in place of the status tables that
// will ask them. The request names the object (`shc_query.h`); the layer
// sends its query for it, files the request as the query's waiting get, and
// writes what it read of the database's answer as its debug line.

#include <cstring>
#include <string>

#include "loadmod/lmdef.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "shc_query.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_rs.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_vs.h"
#include "utils/dispatch.h"

namespace strata {
namespace {

using namespace shc_query;

Corral& corral_of(uint32_t user) { return *ose::fromWord32<Corral>(user); }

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
  if (send_query(corral, kind, name, &waits, &index) && corral.addToWtdQueue(sig, waits, index) == 0) return 1;
  corral.LOGEVT(7, "SHC test %s not asked", name);
  ose::free_buf(&sig);
  return 1;
}

// What the layer read of an answer, as its debug line; the waiting get
// leaves.
void complete(Corral& corral, wtdQueueStruct& entry, ose::SIGNAL* answer, const Corral::ShcAnswer& read) {
  std::string ids;
  for (uint16_t id : read.activeRs) ids += " " + std::to_string(id);
  corral.LOGEVT(7, "SHC test answer 0x%x index %u servers %u active %u up %u out %u ids%s",
                unsigned(ose::get32(answer, 0)), unsigned(entry.index), unsigned(read.servers), unsigned(read.active),
                unsigned(read.up), unsigned(read.outOfService), ids.c_str());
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
    corral.shcCompletion = [&corral](wtdQueueStruct& entry, ose::SIGNAL* answer, const Corral::ShcAnswer& read) {
      complete(corral, entry, answer, read);
    };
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
