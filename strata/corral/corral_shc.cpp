// The link to the vSwitch's health checker: its realm master and results
// database found by name and watched, the service groups replayed to the
// realm master whenever it appears, the group deletes, the status queries
// to the database and its answers.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <iterator>

#include "cairn/embmgt/em.h"
#include "hal/agent/hal_signals.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "corral_peer_link.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_evt.h"
#include "strata/corral/corral_lists.h"
#include "strata/corral/corral_policies.h"
#include "strata/corral/corral_rs.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_status_tables.h"
#include "strata/corral/corral_vs.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/kalloc.h"

namespace strata {

namespace {

// The link's own hunt and attach signals (8 bytes: the number, then 1).
enum : ose::SIGSELECT {
  kShcMasterAttach = 0x2701,
  kShcMasterPresent = 0x2702,
  kShcDatabaseAttach = 0x2709,
  kShcDatabasePresent = 0x270a,
};

// The status queries and their answers (the query's buffer, renumbered).
enum : ose::SIGSELECT {
  kVsQuery = 0xc1c,
  kVsAnswer = 0xc1d,
  kSgQuery = 0xc1e,
  kSgAnswer = 0xc1f,
  kRsQuery = 0xc20,
  kRsAnswer = 0xc21,
};
constexpr ose::OSBUFSIZE kVsQuerySize = 280, kSgQueryBase = 32, kRsQuerySize = 20;
constexpr size_t kQueryVersion = 4, kQueryIndex = 8;
constexpr size_t kVsGroups = 12, kVsSummary = 268, kVsServers = 272, kVsActive = 276;
constexpr size_t kVsMaxGroups = 128;
constexpr size_t kSgPolicy = 12, kSgIsGroup = 16, kSgServers = 20, kSgActive = 24, kSgSlots = 28;
constexpr size_t kRsUp = 12, kRsOutOfService = 16;

// A zeroed buffer of `size` bytes numbered `number`, its version word 1 for
// the queries; none when the pool has none.
ose::SIGNAL* shc_buffer(ose::OSBUFSIZE size, ose::SIGSELECT number) {
  if (!utils::kalloc_fits(size)) return nullptr;
  return utils::bkalloc(size, number);
}

ose::SIGNAL* query(ose::OSBUFSIZE size, ose::SIGSELECT number, uint32_t index) {
  ose::SIGNAL* sig = shc_buffer(size, number);
  if (!sig) return nullptr;
  ose::put16(sig, kQueryVersion, 1);
  ose::put32(sig, kQueryIndex, index);
  return sig;
}

constexpr CorralPeerLink kMaster{
    &Corral::shcMasterPid,           &Corral::shcMasterWatched,    kShcMasterPresent, kShcMasterAttach, "SHC",
    "SHC realm master 0x%x present", "SHC realm master 0x%x ended"};
constexpr CorralPeerLink kDatabase{&Corral::shcDatabasePid,
                                   &Corral::shcDatabaseWatched,
                                   kShcDatabasePresent,
                                   kShcDatabaseAttach,
                                   "SHC",
                                   "SHC results database 0x%x present",
                                   "SHC results database 0x%x ended"};

void corral_ShcAdded(const char*, const char* path, uint32_t user) { peer_added(kMaster, path, user); }
void corral_ShcDeleted(const char*, const char*, uint32_t user) { peer_deleted(kMaster, user); }
void corral_ShcDatabaseAdded(const char*, const char* path, uint32_t user) { peer_added(kDatabase, path, user); }
void corral_ShcDatabaseDeleted(const char*, const char*, uint32_t user) { peer_deleted(kDatabase, user); }

int corral_shcPresent(ose::SIGNAL* sig, uint32_t user) {
  if (peer_present(kMaster, sig, user)) corral_of(user).replayToSHC();
  return 1;
}
int corral_shcAttach(ose::SIGNAL* sig, uint32_t user) {
  peer_ended(kMaster, sig, user);
  return 1;
}
int corral_shcDatabasePresent(ose::SIGNAL* sig, uint32_t user) {
  peer_present(kDatabase, sig, user);
  return 1;
}
int corral_shcDatabaseAttach(ose::SIGNAL* sig, uint32_t user) {
  // The gets that wait for it will not be answered.
  if (peer_ended(kDatabase, sig, user)) corral_of(user).purgeShcDbWtdQueue();
  return 1;
}

// What an answer says, read only as far as it holds it; none when it is
// shorter than its fixed part.
std::optional<Corral::ShcAnswer> read_answer(Corral& corral, ose::SIGNAL* sig) {
  const ose::OSBUFSIZE size = ose::sigsize(&sig);
  Corral::ShcAnswer read;
  switch (ose::get32(sig, 0)) {
    case kVsAnswer:
      if (size < kVsQuerySize) return std::nullopt;
      read.servers = ose::get32(sig, kVsServers);
      read.active = ose::get32(sig, kVsActive);
      return read;
    case kSgAnswer: {
      if (size < kSgSlots) return std::nullopt;
      read.servers = ose::get32(sig, kSgServers);
      const uint32_t claimed = ose::get32(sig, kSgActive);
      const auto slots = uint32_t((size - kSgSlots) / 2);
      read.active = std::min(claimed, slots);
      if (claimed > slots)
        corral.LOGEVT(7, "SHC SG answer counts %u active, holds %u: cut", unsigned(claimed), unsigned(slots));
      for (uint32_t i = 0; i < read.active; ++i) read.activeRs.push_back(ose::get16(sig, kSgSlots + 2 * size_t(i)));
      return read;
    }
    default:
      if (size < kRsQuerySize) return std::nullopt;
      read.up = ose::get32(sig, kRsUp);
      read.outOfService = ose::get32(sig, kRsOutOfService);
      return read;
  }
}

// An answer of the results database: taken from it alone, matched to its
// waiting get, which is completed and leaves.
int corral_shcDatabaseAnswer(ose::SIGNAL* sig, uint32_t user) {
  Corral& corral = corral_of(user);
  const unsigned number = ose::get32(sig, 0);
  const ose::PROCESS from = ose::sender(&sig);
  std::optional<Corral::ShcAnswer> read;
  if (!corral.shcDatabasePid || from != corral.shcDatabasePid) {
    corral.LOGEVT(7, "SHC answer 0x%x from 0x%x ignored", number, unsigned(from));
  } else if (!(read = read_answer(corral, sig))) {
    corral.LOGEVT(7, "SHC answer 0x%x too short", number);
  } else if (wtdQueueStruct* entry = corral.findMatchedReq(sig)) {
    if (corral.shcCompletion)
      corral.shcCompletion(*entry, sig, *read);
    else if (number == kSgAnswer && !ose::get8(sig, kSgIsGroup))
      QP_ShcDbQueryComplete(corral, *entry, read->active);
    else if (completeStatusShc(corral, *entry, sig, *read))
      ;
    else if (entry->request)
      cairn::em_sendResponse(corral.l_emHandle(), &entry->request, cairn::CAIRN_NO_ENTRY);
    for (auto it = corral.shcDbWtdQueue.begin(); it != corral.shcDbWtdQueue.end(); ++it)
      if (it->second.get() == entry) {
        corral.shcDbWtdQueue.erase(it);
        break;
      }
  } else {
    corral.LOGEVT(7, "SHC answer 0x%x matches no waiting get", number);
  }
  ose::free_buf(&sig);
  return 1;
}

const utils::dispatch_map_s kShcEntries[] = {
    {kShcMasterAttach, corral_shcAttach},           {kShcMasterPresent, corral_shcPresent},
    {kShcDatabaseAttach, corral_shcDatabaseAttach}, {kShcDatabasePresent, corral_shcDatabasePresent},
    {kVsAnswer, corral_shcDatabaseAnswer},          {kSgAnswer, corral_shcDatabaseAnswer},
    {kRsAnswer, corral_shcDatabaseAnswer},
};

}  // namespace

void Corral::corralShcInit() {
  shcMasterPid = shcDatabasePid = 0;
  uint32_t id = 0;
  if (utils::dispatch_Init(&shcDispatch) != utils::DISPATCH_DONE) {
    shcDispatch = nullptr;
    return;
  }
  utils::dispatch_Register(shcDispatch, kShcEntries, std::size(kShcEntries), &id, ose::toWord32(this));
  char name[21];
  std::snprintf(name, sizeof name, "shcRealmMaster.%d", int(l_vSwitch()));
  utils::ezns_SubscribeName(l_ezns, name, corral_ShcAdded, corral_ShcDeleted, ose::toWord32(this));
  std::snprintf(name, sizeof name, "shcDatabase.%d", int(l_vSwitch()));
  utils::ezns_SubscribeName(l_ezns, name, corral_ShcDatabaseAdded, corral_ShcDatabaseDeleted, ose::toWord32(this));
}

void Corral::replayToSHC() {
  for (VirtServiceTableStruct* vs = findNextVirtService(0); vs; vs = findNextVirtService(vs->index)) {
    if (!(vs->flags & kEntityEnabled)) continue;
    for (ServiceGroupTableStruct* group = findNextSGInVS(*vs, nullptr); group; group = findNextSGInVS(*vs, group)) {
      if (!(group->flags & kEntityEnabled) || countRSinList(group, true) == 0) continue;
      // As the group's push: quiescing real services only where nothing else is.
      const bool withQuiescing = countRSinList(group, false) == 0;
      sendSgAddToSHC(*group, vs->index, vs->appServiceType,
                     createRSList(vs->index, vs->appServiceType, *group, withQuiescing));
    }
  }
}

void Corral::sendSgDeleteToSHC(const ServiceGroupTableStruct& group) {
  using SgDelete = hal::HalCorralServiceGroupDeleteSig;
  if (!shcMasterPid) return;
  ose::SIGNAL* sig = shc_buffer(SgDelete::kSize, SgDelete::kNumber);
  if (!sig) {
    loadmod::genevent(&corral_evt_mem_alloc_error, "sendSgDeleteToSHC", unsigned(__LINE__));
    return;
  }
  ose::put8(sig, hal::HalCorralHeader::kSubscriber, l_vSwitch());
  ose::put32(sig, SgDelete::kSgId, group.index);
  LOGEVT(7, "Deleting Service Group %s from SHC", group.name.c_str());
  ose::send(&sig, shcMasterPid);
}

bool Corral::sendShcDatabaseVSQuery(const VirtServiceTableStruct* vs, uint8_t summary) {
  if (!shcDatabasePid || !vs) return false;
  ose::SIGNAL* sig = query(kVsQuerySize, kVsQuery, vs->index);
  if (!sig) return false;
  size_t n = 0;
  for (const ServiceGroupTableStruct* group = findNextSGInVS(*vs, nullptr); group && n < kVsMaxGroups;
       group = findNextSGInVS(*vs, group))
    ose::put16(sig, kVsGroups + 2 * n++, group->index);
  ose::put8(sig, kVsSummary, summary);
  ose::send(&sig, shcDatabasePid);
  return true;
}

bool Corral::sendShcDatabaseSGQuery(const ServiceGroupTableStruct* group, uint16_t qpIndex) {
  if (!shcDatabasePid || !group) return false;
  size_t n = 0;
  for (const _corralNameList* node = group->allRs; node; node = node->next) ++n;
  ose::SIGNAL* sig = query(ose::OSBUFSIZE(kSgQueryBase + 2 * n), kSgQuery, group->index);
  if (!sig) return false;
  ose::put32(sig, kSgPolicy, qpIndex);
  ose::put8(sig, kSgIsGroup, qpIndex == 0);
  ose::send(&sig, shcDatabasePid);
  return true;
}

bool Corral::sendShcDatabaseRSQuery(const RealServiceTableStruct* rs) {
  if (!shcDatabasePid || !rs) return false;
  ose::SIGNAL* sig = query(kRsQuerySize, kRsQuery, rs->index);
  if (!sig) return false;
  ose::send(&sig, shcDatabasePid);
  return true;
}

}  // namespace strata
