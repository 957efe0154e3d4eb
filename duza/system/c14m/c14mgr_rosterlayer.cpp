// The roster layer: the vSwitches' records from roster's bandwidth-resource
// rows, and the callbacks that tell the other components of them.
#include "duza/system/c14m/c14mgr_rosterlayer.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <string>

#include "cairn/embmgt/em_lib.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mProc.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m_debug.h"
#include "duza/system/util/util_line.h"
#include "kos/ddal.h"
#include "loadmod/event.h"
#include "ose/bytes.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14m/c14mgr_c14prov.h"
#include "switchProvisioning_schema.h"
#include "utils/cfgutil.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/kalloc.h"
#include "utils/platinfo.h"

namespace duza::c14m {

int32_t C14MgrRosterLayer::s_debugLevel = 0;
C14MgrRosterLayer* rosterLayer_p = nullptr;

// Roster's rows of this slot and slice, as the management agent passes them
// to an observer. Each request is answered 0.
class serviceEngineBandwidthResourceTable : public roster::serviceEngineBandwidthResourceBaseTable {
 public:
  using serviceEngineBandwidthResourceBaseTable::serviceEngineBandwidthResourceBaseTable;

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override;

 private:
  // Whether the row is of this slot and slice; else its trace (`op`) and
  // the key error's event (`where`).
  bool ownRow(const char* op, const std::string& where) const;
  // The shares of a create or modify, checked: both in a create (a modify
  // keeps a stored share it leaves out), each 1..100. False, with the
  // event, for a row refused.
  bool shares(bool create, const std::string& where, uint32_t* gMin, uint32_t* aMax) const;
};

namespace {

duzaOstringstream& line(int at) { return utilLine(__FILE__, at, "", 0); }

bool tracing(int32_t level) { return C14MgrRosterLayer::s_debugLevel >= level; }

struct CallbackEntry {
  dbl_ll_link link;
  RosterCallback function;
  unsigned int user;
};

constexpr utils::dispatch_map_s kRosterLayerDispatch[] = {
    {kC14mBwResourceReplayDone, C14MgrRosterLayer::rosterLayerReplayTableBwResourceDone},
    {kC14mFpMemStatus, C14MgrRosterLayer::rosterLayerSubscriberProvStatus},
    {kC14mFpAttachDied, C14MgrRosterLayer::rosterLayerFpAttachDied},
    {kC14mScrubDone, C14MgrRosterLayer::rosterLayerSubscriberScrubDone},
};
constexpr uint32_t kRosterLayerDispatchEntries = sizeof kRosterLayerDispatch / sizeof kRosterLayerDispatch[0];

[[noreturn]] void embmgt_failed(const char* what, uint32_t result) {
  C14M_RAISE(c14m_unexpected_embmgt_error, what, result);
  C14MgrErrHandler::errSliceFatal();
}

void refused(const char* why) { C14M_RAISE(c14m_internal_app_error, why); }
void refused(const std::string& why) { refused(why.c_str()); }

const std::string kWhere = "serviceEngineBandwidthResourceTable::";

}  // namespace

bool serviceEngineBandwidthResourceTable::ownRow(const char* op, const std::string& where) const {
  const C14MgrRosterLayer& layer = *rosterLayer_p;
  if (slotIndex == layer.header.slot && engineIndex == layer.header.slice) {
    if (g_debug >= 1)
      handleOut(line(__LINE__) << "C14 subscriberConfigTable " << op << " vswitch=" << oDec << unsigned(getSubscriber())
                               << oEndl);
    return true;
  }
  if (g_debug >= 1)
    handleOut(line(__LINE__) << "C14 subscriberConfigTable " << op << ". Entity slot:engineIndex=" << oDec
                             << layer.header.slot << ":" << layer.header.slice << "Key slot:engineIndex=" << slotIndex
                             << ":" << engineIndex << oEndl);
  refused(where + ", key error");
  return false;
}

bool serviceEngineBandwidthResourceTable::shares(bool create, const std::string& where, uint32_t* gMin,
                                                 uint32_t* aMax) const {
  const C14MgrRosterLayer::SubRecord& stored = rosterLayer_p->subs[getSubscriber()];
  *gMin = isPresent(guaranteedMinRatio_fx) ? guaranteedMinRatio : create ? 0 : stored.gMin;
  *aMax = isPresent(absoluteMaxPercent_fx) ? absoluteMaxPercent : create ? 0 : stored.aMax;
  // A modify of a vSwitch not created is the layer's to refuse.
  if (!create && !stored.created) return true;
  if (*gMin >= 1 && *gMin <= 100 && *aMax >= 1 && *aMax <= 100) return true;
  refused(where + ", a share missing or outside 1..100");
  return false;
}

cairn::cairn_err serviceEngineBandwidthResourceTable::create_imp() {
  const std::string where = kWhere + "create_imp";
  uint32_t gMin = 0, aMax = 0;
  if (ownRow("Create", where) && shares(true, where, &gMin, &aMax))
    rosterLayer_p->subscriberCreate(getSubscriber(), gMin, aMax);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err serviceEngineBandwidthResourceTable::modify_imp() {
  const std::string where = kWhere + "modify_imp";
  uint32_t gMin = 0, aMax = 0;
  if (ownRow("Modify", where) && shares(false, where, &gMin, &aMax))
    rosterLayer_p->subscriberModify(getSubscriber(), gMin, aMax);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err serviceEngineBandwidthResourceTable::remove_imp() {
  if (ownRow("Remove", kWhere + "remove_imp")) rosterLayer_p->subscriberRemove(getSubscriber());
  return cairn::CAIRN_SUCCESS;
}

void C14MgrRosterLayer::phaseTransition(c14mgr_State state) {
  if (state == C14MGR_PRE_PHASE_1) {
    s_debugLevel = 0;
    c14m_readDebugKey("C14M_ROSTERLAYER_DEBUG", &s_debugLevel);
    readKeys();
    rosterLayer_p = this;
    initRosterLayer();
  } else if (state == C14MGR_PRE_PHASE_3) {
    readSubConfig();
  }
}

void C14MgrRosterLayer::readKeys() {
  int32_t seconds = 0;
  if (!c14m_readKey("C14M_ROSTERLAYER_SCRUB_TIMEOUT_SECS", 10, &seconds)) {
    scrubTimeoutEnabled = true;
    scrubTimeoutSecs = kDefaultScrubTimeoutSecs;
    if (tracing(0))
      handleOut(line(__LINE__) << "C14M: No entry in cfgUtil, setting default C14M_ROSTERLAYER_SCRUB_TIMEOUT_SECS="
                               << oDec << kDefaultScrubTimeoutSecs << oEndl);
  } else if (seconds != 0) {
    scrubTimeoutEnabled = true;
    scrubTimeoutSecs = uint32_t(seconds);
    if (tracing(0))
      handleOut(line(__LINE__) << "C14M: Found cfgUtil, setting C14M_ROSTERLAYER_SCRUB_TIMEOUT_SECS=" << oDec
                               << scrubTimeoutSecs << oEndl);
  } else {
    scrubTimeoutEnabled = false;
    if (tracing(0)) handleOut(line(__LINE__) << "C14M: Found cfgUtil, disabling ROSTERLAYER SCRUB timeout" << oEndl);
  }
}

void C14MgrRosterLayer::initRosterLayer() {
  dbl_ll_InitList(&callbacks);
  scrubsOutstanding = 0;
  scrubDoneTimeoutAccumSecs = 0;
  for (uint32_t v = 0; v < kServedVSwitches; ++v) subs[v] = SubRecord{};
  rosterPid = 0;
  rosterHuntSeq = 0;
  rosterAttachRef = 0;
  attached.clear();
  c14m_InitEZNS();
}

// ---------------------------------------------------------------------------
// The link to roster

namespace {

constexpr char kRosterName[] = "ROSTER";

ose::SIGNAL* rosterSignal(ose::OSBUFSIZE bytes, ose::SIGSELECT number, uint32_t word8) {
  ose::SIGNAL* sig = ose::alloc(bytes, number);
  ose::put32(sig, 4, 1);
  ose::put32(sig, 8, word8);
  return sig;
}

}  // namespace

void C14MgrRosterLayer::c14m_InitEZNS() {
  const uint32_t result =
      utils::ezns_SubscribeName(header.eznsHandle, kRosterName, c14m_ROSTERNSAdded, c14m_ROSTERNSDeleted, 0);
  if (result != 0) {
    C14M_RAISE(c14m_unexpected_ezns_return, result);
    C14MgrErrHandler::errSliceFatal();
  }
}

void C14MgrRosterLayer::c14m_ROSTERNSAdded(const char*, const char* path, unsigned int) {
  C14MgrRosterLayer& layer = *rosterLayer_p;
  if (g_debug >= 1) handleOut(line(__LINE__) << "C14M:  ROSTER Name Added" << oEndl);
  if (layer.rosterPid != 0) {
    ose::detach(&layer.rosterAttachRef);
    gC14MgrData.rosterAttach = nullptr;
    layer.rosterPid = 0;
  }
  ++layer.rosterHuntSeq;
  ose::SIGNAL* hunt = rosterSignal(kC14mRosterReturnBytes, kC14mRosterAlive, layer.rosterHuntSeq);
  gC14MgrData.rosterHunt = hunt;
  ose::hunt(path, 0, nullptr, &hunt);
}

void C14MgrRosterLayer::c14m_ROSTERNSDeleted(const char*, const char*, unsigned int) {
  // The attach tells the end of the process.
  if (g_debug >= 1) handleOut(line(__LINE__) << "C14M:  ROSTER Name Deleted" << oEndl);
}

void C14MgrRosterLayer::rosterAlive(ose::SIGNAL* sig) {
  if (ose::sigsize(&sig) < kC14mRosterReturnBytes || ose::get32(sig, 8) != rosterHuntSeq) {
    if (g_debug >= 1) handleOut(line(__LINE__) << "C14M: Old ROSTER Alive" << oEndl);
    return;
  }
  rosterPid = ose::sender(&sig);
  ose::SIGNAL* announced = rosterSignal(kRosterScrubEntityBytes, kRosterScrubEntityInitialized, header.slot);
  ose::put32(announced, 12, header.slice);
  ose::send(&announced, rosterPid);
  ose::SIGNAL* dead = rosterSignal(kC14mRosterReturnBytes, kC14mRosterDead, rosterHuntSeq);
  gC14MgrData.rosterAttach = dead;
  rosterAttachRef = ose::attach(&dead, rosterPid);
  if (g_debug >= 1) handleOut(line(__LINE__) << "C14M: ROSTER Alive" << oEndl);
}

void C14MgrRosterLayer::rosterDead(ose::SIGNAL* sig) {
  if (ose::sigsize(&sig) < kC14mRosterReturnBytes || ose::get32(sig, 8) != rosterHuntSeq) {
    if (g_debug >= 1) handleOut(line(__LINE__) << "C14M: Old ROSTER Dead" << oEndl);
    return;
  }
  rosterPid = 0;
  rosterAttachRef = 0;
  handleSliceWarn(line(__LINE__) << "%Warning: "
                                 << "C14M: ROSTER Dead" << oEndl);
}

void C14MgrRosterLayer::tellRoster(ose::SIGSELECT number, unsigned char v) {
  if (rosterPid == 0) return;
  ose::SIGNAL* told = rosterSignal(kRosterScrubBytes, number, v);
  ose::put32(told, 12, header.slot);
  ose::put32(told, 16, header.slice);
  ose::send(&told, rosterPid);
}

void C14MgrRosterLayer::readSubConfig() {
  if (tracing(1)) {
    handleOut(line(__LINE__) << "C14 Init RosterLayer, performing CAIRN registration." << oEndl);
    handleOut(line(__LINE__) << "Register for serviceEngineBandwidthResourceTable." << oEndl);
  }
  bwTable =
      new serviceEngineBandwidthResourceTable(cairn::em_Lib::fromHandle(header.emHandle), cairn::OBSERVER, 0xfe00);
  bwTable->set_slotIndex(header.slot);
  bwTable->set_engineIndex(header.slice);
  cairn::cairn_err result = bwTable->registerRows();
  if (result != cairn::CAIRN_SUCCESS)
    embmgt_failed("C14 serviceEngineBandwidthResourceTable Registration Failed", result);
  if (tracing(1)) handleOut(line(__LINE__) << "Trigger replay for serviceEngineBandwidthResourceTable." << oEndl);
  ose::SIGNAL* done = ose::alloc(kC14mReplayDoneBytes, kC14mBwResourceReplayDone);
  ose::put32(done, 4, 0);
  ose::put32(done, 8, CLOSURE_BW_RESOURCE);
  result = bwTable->replay(&done);
  if (result != cairn::CAIRN_SUCCESS)
    embmgt_failed("C14 serviceEngineBandwidthResourceTable Replay Trigger Failed.", result);
  uint32_t id = 0;
  const uint32_t registered =
      utils::dispatch_Register(header.dispatcher, kRosterLayerDispatch, kRosterLayerDispatchEntries, &id, 0);
  if (registered != utils::DISPATCH_DONE) {
    C14M_RAISE(c14m_unexpected_dispatch_return, registered);
    C14MgrErrHandler::errSliceFatal();
  }
}

int C14MgrRosterLayer::rosterLayerReplayTableBwResourceDone(ose::SIGNAL* sig, uint32_t) {
  if (ose::sender(&sig) != ose::current_process()) return c14mgr_refuse(sig, "the management agent's replay end");
  if (g_debug >= 1)
    handleOut(line(__LINE__) << "C14 rosterLayerReplayTableBwResourceDone, a replay complete callback, table=" << oDec
                             << ose::get32(sig, 8) << oEndl);
  rosterLayer_p->header.closure(CLOSURE_BW_RESOURCE);
  return 0;
}

unsigned int C14MgrRosterLayer::getSumGMin() const {
  unsigned int sum = 0;
  for (uint32_t v = 0; v < kServedVSwitches; ++v) sum += subs[v].gMin;
  return sum;
}

void C14MgrRosterLayer::subscriberCreate(unsigned char v, unsigned int gMin, unsigned int aMax) {
  SubRecord& r = subs[v];
  if (r.created) {
    if (r.gMin != gMin || r.aMax != aMax)
      refused("C14MgrRosterLayer::vSwitchCreate cairn create conflicts with stored c14m configuration.");
    return;
  }
  if (r.fpRegistered)
    return refused(
        "C14MgrRosterLayer::vSwitchCreate roster allowed create before clean-up of previous vSwitch "
        "instance.");
  if (r.scrubPending)
    return refused(
        "C14MgrRosterLayer::vSwitchCreate roster allowed create during clean-up of previous vSwitch "
        "instance.");
  if (gMin + getSumGMin() > 100)
    return refused("C14MgrRosterLayer::vSwitchCreate roster allowed create with guaranteed min > 100");
  r.created = true;
  r.gMin = gMin;
  r.aMax = aMax;
  if (tracing(0))
    handleOut(line(__LINE__) << "C14MgrRosterLayer::vSwitchCreate walking list, vswitch=" << oDec << unsigned(v)
                             << " gMin=" << gMin << " aMax=" << aMax << oEndl);
  loadmod::genevent(&c14m_rosterlayer_create_subscriber, int(v), int(gMin), int(aMax));
  raise(ROSTER_CB_CREATE, v);
}

void C14MgrRosterLayer::subscriberModify(unsigned char v, unsigned int gMin, unsigned int aMax) {
  SubRecord& r = subs[v];
  if (!r.created)
    return refused("C14MgrRosterLayer::vSwitchModify, roster allowed modify yet vSwitch not created on this slice");
  if (gMin + getSumGMin() - r.gMin > 100)
    return refused("C14MgrRosterLayer::vSwitchModify roster allowed modify with guaranteed min > 100");
  if (tracing(1))
    handleOut(line(__LINE__) << "C14MgrRosterLayer::vSwitchModify Modifying vSwitch=" << oDec << unsigned(v) << oEndl);
  r.gMin = gMin;
  r.aMax = aMax;
  // During a scrub the values are only kept: the scrub's end raises the
  // modify.
  if (r.scrubPending) return;
  if (tracing(0))
    handleOut(line(__LINE__) << "C14MgrRosterLayer::vSwitchModify walking list, vswitch=" << oDec << unsigned(v)
                             << " gMin=" << gMin << " aMax=" << aMax << oEndl);
  loadmod::genevent(&c14m_rosterlayer_modify_subscriber, int(v), int(gMin), int(aMax));
  raise(ROSTER_CB_MODIFY, v);
  if (r.fpRegistered) sendProvUpdateToFp(v, r.memUse.state);
}

void C14MgrRosterLayer::subscriberRemove(unsigned char v) {
  SubRecord& r = subs[v];
  if (!r.created)
    return refused("C14MgrRosterLayer::vSwitchRemove, roster allowed remove yet vSwitch not created on this slice");
  if (tracing(1))
    handleOut(line(__LINE__) << "C14MgrRosterLayer::vSwitchRemove Removing vSwitch=" << oDec << unsigned(v) << oEndl);
  r.created = false;
  r.fpWasRegistered = false;
  r.gMin = 0;
  r.aMax = 0;
  // A forwarding process or a scrub still there: the delete waits for the
  // scrub's end.
  if (r.fpRegistered || r.scrubPending) return;
  if (tracing(0))
    handleOut(line(__LINE__) << "C14MgrRosterLayer::vSwitchRemove walking list, vswitch=" << oDec << unsigned(v)
                             << oEndl);
  loadmod::genevent(&c14m_rosterlayer_remove_subscriber, int(v));
  raise(ROSTER_CB_DELETE, v);
}

unsigned int C14MgrRosterLayer::subscriberRegisterFp(unsigned char v, ose::PROCESS pid) {
  SubRecord& r = subs[v];
  if (!r.created) {
    if (tracing(0))
      handleOut(line(__LINE__) << "C14MgrRosterLayer::subscriberRegisterFp Deny registration, vswitch=" << oDec
                               << unsigned(v) << oEndl);
    loadmod::genevent(&c14m_rosterlayer_fp_deny_registration, int(v));
    return 1;
  }
  if (r.scrubPending || (r.fpWasRegistered && utils::cfgUtilGetFieldLong(nullptr, "errorReboot", 1) == 0)) {
    if (tracing(0))
      handleOut(line(__LINE__) << "C14MgrRosterLayer::subscriberRegisterFp Pend registration, vswitch=" << oDec
                               << unsigned(v) << oEndl);
    loadmod::genevent(&c14m_rosterlayer_fp_pend_registration, int(v));
    return 2;
  }
  if (tracing(0))
    handleOut(line(__LINE__) << "C14MgrRosterLayer::subscriberRegisterFp Accept registration, vswitch=" << oDec
                             << unsigned(v) << oEndl);
  loadmod::genevent(&c14m_rosterlayer_fp_accept_registration, int(v));
  if (!getIsPidAttached(pid)) {
    if (tracing(0))
      handleOut(line(__LINE__) << "C14MgrRosterLayer::subscriberRegisterFp Attach FP process=" << oHex << pid
                               << ", vswitch=" << oDec << unsigned(v) << oEndl);
    loadmod::genevent(&c14m_rosterlayer_fp_attach, int(v), int(pid));
    ose::SIGNAL* died = ose::alloc(kC14mFpAttachDiedBytes, kC14mFpAttachDied);
    ose::put32(died, 4, 1);
    ose::put32(died, 8, v);
    ose::attach(&died, pid);
    attached.insert(pid);
  }
  r.fpPid = pid;
  r.fpRegistered = true;
  r.fpWasRegistered = true;
  return 0;
}

void C14MgrRosterLayer::sendProvUpdateToFp(unsigned char v, memUseState_t state) {
  SubRecord& r = subs[v];
  if (!r.fpRegistered) {
    if (tracing(1)) handleOut(line(__LINE__) << "sendProvUpdateToFp, subscr not registered" << oEndl);
    return;
  }
  ose::SIGNAL* update = utils::kalloc(kC14mProvisioningUpdateBytes, kC14mProvisioningUpdate);
  if (update == nullptr) {
    static constexpr char kNoBuffer[] = "C14M: In C14MgrRosterLayer::sendProvUpdateToFp, failed to alloc signal.";
    if (tracing(0)) handleOut(line(__LINE__) << kNoBuffer << oEndl);
    refused(kNoBuffer);
    C14MgrErrHandler::errSliceFatal();
  }
  // aMax within gMin..100, in this order (a gMin above 100 wins).
  const uint32_t aMax = std::max(std::min(r.aMax, 100u), r.gMin);
  const uint32_t sessions = C14Cfg::c14.numSessions / 2;
  const uint32_t words[] = {
      getSliceMemUseStatus(),     r.gMin, aMax, kBaseRunInterval, sessions, sessions, C14Cfg::c14.srp.bm[1].numBuffers,
      prov_p->dleMaxHdrLenInUse()};
  for (uint32_t i = 0; i < std::size(words); ++i) ose::put32(update, 4 + 4 * i, words[i]);
  if (tracing(1))
    handleOut(line(__LINE__) << "sendProvUpdateToFp,"
                             << " sub mem state=" << oDec << uint32_t(state) << " sliceMemStatus=" << words[0]
                             << " gmin=" << words[1] << " amax=" << words[2] << " baseRunInterval=" << words[3]
                             << " baseTotalClnt=" << words[4] << " baseTotalSvr=" << words[5]
                             << " baseTotalSsl=" << words[6] << " dleMaxHdrLen=" << words[7] << oEndl);
  ose::send(&update, r.fpPid);
  r.memUse.updateSent = true;
  r.memUse.state = state;
}

int C14MgrRosterLayer::rosterLayerSubscriberProvStatus(ose::SIGNAL* sig, uint32_t) {
  C14MgrRosterLayer& layer = *rosterLayer_p;
  const ose::PROCESS from = ose::sender(&sig);
  const unsigned char v = layer.getSubIdFromPid(from);
  if (v == 0) {
    handleSliceWarn(line(__LINE__) << "%Warning: "
                                   << "Could not lookup subscriber id from pid, pid=" << oHex << from << oEndl);
    return 0;
  }
  if (ose::sigsize(&sig) < kC14mFpMemStatusBytes) return c14mgr_refuse(sig, "a memory status of its length");
  layer.processFpStatusUpdate(v, ose::get32(sig, 4));
  return 0;
}

void C14MgrRosterLayer::processFpStatusUpdate(unsigned char v, uint32_t status) {
  if (tracing(1))
    handleOut(line(__LINE__) << "processFpStatusUpdate, subscr=" << oDec << unsigned(v) << " gminStatus=" << status
                             << oEndl);
  MemUse& use = subs[v].memUse;
  const memUseState_t now = status == 1 ? MEM_USE_GMIN_NOT_MET : MEM_USE_GMIN_MET;
  if (now == use.state) {
    if (tracing(1))
      handleOut(line(__LINE__) << "Spurious fp mem use status update?"
                               << " subscriber=" << oDec << unsigned(v) << " subState in signal=" << status
                               << " current c14m state=" << uint32_t(use.state) << oEndl);
    return;
  }
  use.state = now;
  if (now == MEM_USE_GMIN_NOT_MET)
    sendGMinNotMetUpdates();
  else
    checkClearAllSubNotified();
}

bool C14MgrRosterLayer::getIsPidAttached(ose::PROCESS pid) const {
  for (uint32_t v = 0; v < kServedVSwitches; ++v)
    if (subs[v].fpRegistered && subs[v].fpPid == pid) return true;
  return false;
}

unsigned char C14MgrRosterLayer::getSubIdFromPid(ose::PROCESS pid) const {
  for (uint32_t v = 1; v < kServedVSwitches; ++v)
    if (subs[v].fpRegistered && subs[v].fpPid == pid) return static_cast<unsigned char>(v);
  return 0;
}

uint32_t C14MgrRosterLayer::getSliceMemUseStatus() const {
  for (const SubRecord& r : subs)
    if (r.memUse.state == MEM_USE_GMIN_NOT_MET) return 1;
  return 0;
}

void C14MgrRosterLayer::sendGMinNotMetUpdates() {
  for (uint32_t v = 0; v < std::size(subs); ++v)
    if (subs[v].memUse.state == MEM_USE_GMIN_MET && !subs[v].memUse.updateSent)
      sendProvUpdateToFp(static_cast<unsigned char>(v), MEM_USE_GMIN_MET);
}

void C14MgrRosterLayer::checkClearAllSubNotified() {
  if (getSliceMemUseStatus() != 0) return;
  for (SubRecord& r : subs) r.memUse.updateSent = false;
}

namespace {

// The Nitrox driver's release of a process's requests (board/devices.h).
constexpr uint32_t kNitroxReleaseOwner = 0x40000006;

// The Nitrox's driver gives up what the ended process left queued on the
// card's public-key processor (its buffers go back to others), on a
// platform with the SSL hardware.
void releaseNitroxRequests(ose::PROCESS pid) {
  const uint8_t* platform = utils::platGetInfoWait();
  if (platform == nullptr) {
    handleSliceError(line(__LINE__) << "%Error: "
                                    << "Couldn't get platform info!" << oEndl);
    return;
  }
  if (utils::platHasFeature(platform, 1) == 0) return;
  C14MgrGdata& g = gC14MgrData;
  const uint32_t process = pid;
  if (kos::ddal_sync_ioctl(&g.ddal, &g.nitrox1, kNitroxReleaseOwner, &process, sizeof process, nullptr, 0) !=
      kos::DDAL_SUCCESS) {
    C14M_RAISE(c14m_ddal_failed, "ddal_sync_ioctl of Nitrox1");
    C14MgrErrHandler::errSliceFatal();
  }
}

}  // namespace

int C14MgrRosterLayer::rosterLayerFpAttachDied(ose::SIGNAL* sig, uint32_t) {
  C14MgrRosterLayer& layer = *rosterLayer_p;
  const ose::PROCESS pid = ose::sender(&sig);
  if (ose::sigsize(&sig) < kC14mFpAttachDiedBytes || layer.attached.erase(pid) == 0)
    return c14mgr_refuse(sig, "the end of a forwarding process attached to");
  releaseNitroxRequests(pid);
  layer.subscriberFpAttachDied(ose::get8(sig, 11), pid);
  return 0;
}

void C14MgrRosterLayer::subscriberFpAttachDied(unsigned char v, ose::PROCESS) {
  SubRecord& r = subs[v];
  if (!r.fpRegistered)
    return refused("C14MgrRosterLayer::vSwitchFpAttachDied, FP detach received, yet FP not registered.");
  r.fpRegistered = false;
  if (tracing(0))
    handleOut(line(__LINE__) << "C14MgrRosterLayer::vSwitchFpAttachDied Scrubbing vSwitch=" << oDec << unsigned(v)
                             << oEndl);
  subscriberScrub(v);
}

void C14MgrRosterLayer::subscriberScrub(unsigned char v) {
  subs[v].scrubPending = true;
  raise(ROSTER_CB_SCRUB, v);
  if (!gC14MgrData.scrubSubscriber) {
    if (tracing(0))
      handleOut(line(__LINE__)
                << "C14M: In C14MgrRosterLayer::subscriberScrub.  Not scrubbing declaring slice fatal error instead."
                << oEndl);
    loadmod::genevent(&c14m_vswitch_scrub, int(v));
    C14MgrErrHandler::errSubscriberFatal(v);
    return;
  }
  if (tracing(0))
    handleOut(
        line(__LINE__) << "C14M: In C14MgrRosterLayer::subscriberScrub.  Sending signal to scrub process for vSwitch="
                       << oDec << unsigned(v) << oEndl);
  loadmod::genevent(&c14m_rosterlayer_scrub_start_subscriber, int(v));
  ose::SIGNAL* request = ose::alloc(kC14mScrubBytes, kC14mScrubRequest);
  ose::put32(request, 4, 1);
  ose::put32(request, 8, v);
  ose::send(&request, gC14MgrData.scrubMgmt.pid);
  ++scrubsOutstanding;
  tellRoster(kRosterScrubStart, v);
}

int C14MgrRosterLayer::rosterLayerSubscriberScrubDone(ose::SIGNAL* sig, uint32_t) {
  const ose::PROCESS scrub = gC14MgrData.scrubMgmt.pid;
  if (scrub == 0 || ose::sender(&sig) != scrub || ose::sigsize(&sig) < kC14mScrubBytes)
    return c14mgr_refuse(sig, "the answer of the recorded SCRUB");
  rosterLayer_p->subscriberScrubDone(ose::get8(sig, 11));
  return 0;
}

void C14MgrRosterLayer::subscriberScrubDone(unsigned char v) {
  SubRecord& r = subs[v];
  if (!r.scrubPending || r.fpRegistered) return refused("inconsistent state in scrub done.");
  if (tracing(0))
    handleOut(line(__LINE__) << "C14MgrRosterLayer::vSwitchScrubDone finished scrubbing vswitch=" << oDec << unsigned(v)
                             << oEndl);
  loadmod::genevent(&c14m_rosterlayer_scrub_done_subscriber, int(v));
  if (scrubsOutstanding > 0) {
    --scrubsOutstanding;
    scrubDoneTimeoutAccumSecs = 0;
  } else {
    handleSliceError(line(__LINE__) << "%Error: "
                                    << "Outstanding SCRUB requests attempted to go negative" << oEndl);
  }
  r.scrubPending = false;
  raise(ROSTER_CB_POST_SCRUB, v);
  if (r.created) {
    if (tracing(0))
      handleOut(line(__LINE__) << "C14MgrRosterLayer::subscriberScrubDone update modify vswitch=" << oDec << unsigned(v)
                               << oEndl);
    loadmod::genevent(&c14m_rosterlayer_reprovision_subscriber, int(v));
    raise(ROSTER_CB_MODIFY, v);
  } else {
    if (tracing(0))
      handleOut(line(__LINE__) << "C14MgrRosterLayer::subscriberScrubDone delete vswitch=" << oDec << unsigned(v)
                               << oEndl);
    loadmod::genevent(&c14m_rosterlayer_delete_subscriber, int(v));
    raise(ROSTER_CB_DELETE, v);
  }
  if (rosterPid == 0) {
    if (tracing(1))
      handleOut(line(__LINE__) << "C14MgrRosterLayer::subscriberScrubDone NO ROSTER to inform, vswitch=" << oDec
                               << unsigned(v) << oEndl);
    return;
  }
  if (tracing(1))
    handleOut(line(__LINE__) << "C14MgrRosterLayer::subscriberScrubDone Sending SCRUB done to ROSTER, vswitch=" << oDec
                             << unsigned(v) << oEndl);
  tellRoster(kRosterScrubDone, v);
}

void C14MgrRosterLayer::timerTick() {
  if (!scrubTimeoutEnabled || scrubsOutstanding == 0) return;
  scrubDoneTimeoutAccumSecs += gC14MgrData.provisioningTable.StatPollPeriod;
  if (scrubDoneTimeoutAccumSecs <= scrubTimeoutSecs) return;
  if (tracing(0))
    handleOut(
        line(__LINE__) << "C14Mrosterlayer: SCRUB timeout exceeded, resetting functioncard, scrubDoneTimeoutAccumSecs="
                       << oDec << scrubDoneTimeoutAccumSecs << oEndl);
  loadmod::genevent(&c14m_rosterlayer_scrub_timeout_exceeded);
  C14MgrErrHandler::errSliceFatal();
}

void* C14MgrRosterLayer::registerCallback(RosterCallback function, unsigned int user) {
  auto* entry = new (std::nothrow) CallbackEntry{{}, function, user};
  if (entry == nullptr) return nullptr;
  dbl_ll_InitLink(&entry->link, entry);
  dbl_ll_AddLinkToTail(&callbacks, &entry->link);
  return entry;
}

void C14MgrRosterLayer::deregisterCallback(void* handle) {
  if (handle == nullptr) return;
  auto* entry = static_cast<CallbackEntry*>(handle);
  dbl_ll_RemoveLink(&callbacks, &entry->link);
  delete entry;
}

void C14MgrRosterLayer::raise(RosterCbOperType operation, unsigned char vSwitch) {
  for (auto* e = static_cast<CallbackEntry*>(dbl_ll_GetFirstLink(&callbacks)); e != nullptr;
       e = static_cast<CallbackEntry*>(dbl_ll_GetNextLink(&callbacks, &e->link)))
    e->function(operation, vSwitch, e->user);
}

void C14MgrRosterLayer::forget() {
  forgetTable(bwTable);
  while (auto* e = static_cast<CallbackEntry*>(dbl_ll_GetFirstLink(&callbacks))) deregisterCallback(e);
}

}  // namespace duza::c14m
