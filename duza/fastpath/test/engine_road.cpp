/*
 * Runs the fast path's engines inside a test, on the slice's model, with clients and servers on
 * kernel sockets. The constructor fills the global data, engines, service tables and event
 * handlers, and opens the listeners last, so a connection finds them in place. Set-up failures are
 * left as text in tteError, which the test must check before it sends traffic. Afterwards pump()
 * does the work of one turn of the fast path's loop, and allReleased() and state() read the counts
 * that show whether a client left something behind.
 */
#include "engine_road.h"

#include <functional>
#include <memory>
#include <new>
#include <string>

#include "duza/fastpath/fp_main.h"
#include "duza/fastpath/fp_startup.h"
#include "duza/fastpath/fpframe.h"
#include "duza/fastpath/fpssmm.h"
#include "hw/c14/c14.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/kernel.h"

namespace duza::test {
namespace {

using hw::c14::DleFraming;

constexpr uint32_t kGorBytes = 2048;
constexpr uint32_t kInitParserCmd = 18, kSessionCmd = 15;
}  // namespace

// The steps depend on each other: configureFtp() and the fulcrumType and retryCount lines write to
// table entries that group() allocates, and writeSharedTexts() waits on the model, so the engines
// must be bound by then.
EngineRoad::EngineRoad(const RoadPlaces& p)
    : places(p),
      slice(kRoadSubscr, p.sessions),
      gd(new (ose::arena::alloc_pages(sizeof(fp_GlobalData))) fp_GlobalData()) {
  gd->ticksPerUsec = ose::time_base_rate();
  gd->vi = slice.vi(0);
  contexts = std::make_unique<ContextManagers>(gd);
  bindEngines();
  group(kRoadFtpVs, APPSVC_FTP, kRoadFtpSg, kRoadFtpRs, {places.ftpServer});
  configureFtp();
  group(kRoadL4Vs, APPSVC_L4, kRoadL4Sg, kRoadL4Rs, places.l4Servers);
  gd->tables.getSG(kRoadL4Sg)->fulcrumType = places.l4Method;
  gd->tables.getSG(kRoadL4Sg)->retryCount = places.l4Retries;
  subscribeEvents();
  writeSharedTexts();
  listen();
}

EngineRoad::~EngineRoad() {
  if (tte != nullptr) hw::c14::c14_tte_stop(tte);
  // The destructor of fp_GlobalData destroys these two members again, so each is rebuilt in place
  // straight after its early end; without that it would be destroyed twice.
  std::destroy_at(&gd->sslBuffers);
  std::construct_at(&gd->sslBuffers);
  std::destroy_at(&gd->dleGorBuffers);
  std::construct_at(&gd->dleGorBuffers);
  fp_freeFtpPattern(gd->ftpPattern);
  contexts.reset();
  // The object was built by placement new in arena pages, so it is destroyed by hand and its pages
  // are freed with the size they were allocated with.
  gd->~fp_GlobalData();
  ose::arena::free_pages(gd, sizeof(fp_GlobalData));
}

void EngineRoad::bindEngines() {
  fpframe_initializeSTT(gd);
  gd->ftpPattern = fp_compileFtpPattern();
  gd->dleGorBuffers.callbackUser = gd;
  gd->dleGorBuffers.init(kGorBytes, 4, "gor_blk_dle", slice.vi(1), fpframe_duzaGorHandler);
  gd->sslBuffers.initialize(3072, 8, "ssl_blk", false, true, nullptr);
  gd->sslBuffers.setCapacity(1, 1);
  gd->pipAgent.init(1, 0);
  osmProxyIpPoolRanges_t range;
  // One range with the same address at both ends.
  range.ranges[range.count++] = {places.proxy, places.proxy};
  gd->pipAgent.addAddr(kRoadPool, range);
  gd->pcm.initialize(gd);
  gd->hism.init(gd);
  fp::fp_publishFatalSettings(gd);
}

// Service `vsId` over a group of `servers` in equal shares, real services
// `firstRs` on, reached from the proxy address.
void EngineRoad::group(uint32_t vsId, uint32_t appType, uint32_t sgId, uint32_t firstRs,
                       const std::vector<RoadServer>& servers) {
  scpitable_Tables& t = gd->tables;
  t.allocateVSEntry(vsId);
  t.allocateSGEntry(sgId);
  gd->vsAppType[vsId] = appType;
  scpitable_VirtualServiceEntry* vs = t.getVS(vsId);
  vs->state = ACTIVE;
  vs->appSvcType = appType;
  vs->firstSgId = sgId;
  t.getSG(sgId)->state = ACTIVE;
  t.getSG(sgId)->policyOffset = 0x41;
  // Held in a member because setSgWeightTable() is handed a pointer into it, which thus stays
  // valid after this call; the pointer is taken only once the last share is pushed.
  std::vector<scpifulcrum_TargetEntry>& shares = weights[sgId == kRoadFtpSg ? 0 : 1];
  for (uint32_t i = 0; i < servers.size(); ++i) {
    const uint32_t rsId = firstRs + 16 * i;
    t.allocateRSEntry(rsId);
    scpitable_RealServiceEntry* rs = t.getRS(rsId);
    rs->state = ACTIVE;
    rs->ipAddress = servers[i].address;
    rs->port = servers[i].port;
    rs->realm = kRoadRealm;
    rs->proxyIpPool = kRoadPool;
    rs->catMask = places.catMask;
    rs->ilShcFailureRateThreshold = 1000;
    // The group's 0x41 sits above the low 12 bits and the service's id in them: id 5 gives
    // 0x41005. An id of 4096 or more would run into the upper part.
    rs->dlePeHandle = 0x41 << 12 | vsId;
    // The last server takes the remainder, so the shares add up to exactly 0xFFFF: four servers
    // get 16383, 16383, 16383 and 16386. With no servers the loop, and so the division, is never
    // reached.
    const auto share = uint16_t(0xFFFF / servers.size() + (i + 1 == servers.size() ? 0xFFFF % servers.size() : 0));
    shares.push_back({uint16_t(rsId), share});
  }
  gd->fulcrum.setSgWeightTable({uint16_t(sgId), 0xFFFF, 0, 0, uint16_t(shares.size()), shares.data()});
}

void EngineRoad::configureFtp() {
  scpitable_Tables& t = gd->tables;
  scpitable_VirtualServiceEntry* vs = t.getVS(kRoadFtpVs);
  vs->policyOffset = 0x21;
  vs->ftpDataVsId = kRoadDataVs;
  t.allocateVSEntry(kRoadDataVs);
  gd->vsAppType[kRoadDataVs] = APPSVC_FTP_DATA;
  scpitable_VirtualServiceEntry* data = t.getVS(kRoadDataVs);
  data->state = ACTIVE;
  data->appSvcType = APPSVC_FTP_DATA;
  data->activeDataPort = kRoadActiveDataPort;
  data->policyOffset = 0x31;
  // The upper bound here is one past the last port of the entry in listen(): 31000 with 4 ports
  // gives 31004 here and 31003 there. The two must change together.
  data->portMgr.init(places.passiveLow, uint16_t(places.passiveLow + places.passivePorts));
}

// The table's INITPARSC and SESC entries, as the fast path's VI sets them.
void EngineRoad::subscribeEvents() {
  const auto wait = [this](const std::function<bool()>& done) { return until(done); };
  if (!subscribe_event<fpframe_initParserCmdDefaultHandler>(slice, kRoadSubscr, kInitParserCmd, gd, wait) ||
      !subscribe_event<fpframe_sessionCmdHandler>(slice, kRoadSubscr, kSessionCmd, gd, wait))
    tteError = "no barrier's return";
}

// The FTP control service and the layer-4 service by the TTE's own
// listeners; the data service's passive ports as one listen entry of their
// range, as the slice's configure leaves it.
void EngineRoad::listen() {
  tte = hw::c14::c14_tte_start(slice.model(), {places.netns}, &tteError);
  // The reason is already in tteError, and the destructor copes with a null tte.
  if (tte == nullptr) return;
  const uint32_t vip = places.vip;
  std::string error;
  // The ports clients connect to come back in ftpPort and l4Port. The chain stops at the first
  // failure; the last call takes no error text, so its failure leaves the message without a
  // reason.
  if (!hw::c14::c14_tte_listen(tte, {vip, places.ftpPort, kRoadFtpVs, 0x21, kRoadRealm, DleFraming::lines, kRoadSubscr},
                               &error, &ftpPort) ||
      !hw::c14::c14_tte_listen(
          tte, {vip, places.l4Port, kRoadL4Vs, 0x11, kRoadRealm, DleFraming::deferred, kRoadSubscr}, &error, &l4Port) ||
      !hw::c14::c14_listen_add(
          slice.model(), {vip, places.passiveLow, kRoadDataVs, 0x31, kRoadRealm, DleFraming::deferred, kRoadSubscr, 0,
                          uint16_t(places.passiveLow + places.passivePorts - 1)})) {
    tteError = "no listener: " + error;
    return;
  }
  // Only the passive range is expected in this list, hence exactly one entry; the wait ends once
  // it has left the waiting state, whether it listens or failed.
  const bool taken = until([&] {
    const std::vector<hw::c14::ListenStatus> listens = hw::c14::c14_listens(slice.model());
    return listens.size() == 1 && listens[0].state != hw::c14::ListenState::waiting;
  });
  const std::vector<hw::c14::ListenStatus> listens = hw::c14::c14_listens(slice.model());
  // `taken` is tested first, since the list may be empty when the wait gave up.
  if (!taken || listens[0].state != hw::c14::ListenState::listening) {
    tteError = "the passive ports do not listen (" + std::to_string(listens.size()) + " listen entries";
    for (const hw::c14::ListenStatus& l : listens)
      tteError += ", state " + std::to_string(int(l.state)) + " bound " + std::to_string(l.bound) + ": " + l.note;
    tteError += ")";
  }
}

// The stream of constant texts the engines send (the FTP control engine's
// 421 and ABOR), as the fast path's start-up writes it. Its writes go on
// the VI ahead of every command that sends from it.
void EngineRoad::writeSharedTexts() {
  gd->sharedStream.initialize(gd, fp_fpssmmInitCb, nullptr);
  if (!until([&] { return gd->sharedStream.streamId != 0; })) tteError = "no shared stream";
}

// VI 1 is polled only when VI 0 has nothing to return. The interlayer queue is drained after the
// returns, so work they put there is done in the same turn.
void EngineRoad::pump() {
  // A batch of returns a turn, as the fast path's loop takes them: a server
  // that answers at once (a flood's refusals) never empties the queues.
  constexpr int kReturnsPerTurn = 4096;
  for (int n = 0; n < kReturnsPerTurn && (slice.vi(0)->respCall() || slice.vi(1)->respCall()); ++n) {
  }
  while (!gd->interlayerQ.empty()) fp_ProcessInterlayerIq(gd);
  while (gd->shortTimers.nextTimerIsExpired()) fp_ProcessExpiredShortTimer(gd);
}

// Streams are not counted here, because the shared stream stays held as long as the road; a test
// compares their number with one taken before its clients.
bool EngineRoad::allReleased() {
  return gd->fwdContexts.inUse() == 0 && hw::c14::c14_sessions_held(slice.model()) == 0 &&
         gd->sslBuffers.bufsInUse == 0 && proxyPortsInUse() == 0;
}

uint32_t EngineRoad::proxyPortsInUse() const {
  // Zeroed first, so a pool that is not found reads as no ports in use. The call looks for the
  // pool after the given id, hence one less than kRoadPool.
  osmPippStats_t s{};
  gd->pipAgent.getNextPoolStats(kRoadPool - 1, s);
  return s.portsInUse;
}

std::string EngineRoad::state() const {
  return "contexts " + std::to_string(gd->fwdContexts.inUse()) + ", sessions " +
         std::to_string(hw::c14::c14_sessions_held(slice.model())) + ", buffers " +
         std::to_string(gd->sslBuffers.bufsInUse) + ", proxy ports " + std::to_string(proxyPortsInUse()) +
         ", fault \"" + hw::c14::c14_model_fault(slice.model()) + "\"";
}

}  // namespace duza::test
