// The buffer manager's resource model.

#include "duza/system/c14m/c14mgr_bm.h"

#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m/c14mgr_rosterlayer.h"
#include "duza/system/c14m_debug.h"
#include "duza/system/c14viprov.h"
#include "duza/system/util/util_line.h"
#include "loadmod/event.h"

namespace duza::c14m {

int32_t BmTable::s_debugLevel = 0;
BmTable* bm_p = nullptr;

namespace {

duzaOstringstream& line(int at) { return utilLine(__FILE__, at, "", 0); }

// Drops the fraction of a non-negative count.
uint32_t truncate(double value) { return static_cast<uint32_t>(value); }

// count * percent / 100.0, the product first.
double percentOf(double count, double percent) { return count * percent / 100.0; }

constexpr double kDefaultPercent[BmTable::kTypes][BmTable::kGroups] = {{50.0, 50.0, 0.0, 0.0},
                                                                       {50.0, 50.0, 0.0, 0.0},
                                                                       {50.0, 50.0, 0.0, 0.0},
                                                                       {50.0, 50.0, 0.0, 0.0},
                                                                       {100.0, 0.0, 0.0, 0.0}};

struct HandlerBase {
  uint8_t high;
  uint32_t low;
  C14ChipNum chip;
};
constexpr HandlerBase kHandlerBase[4] = {{0x3f, 0x44100000, C14ChipNum::TTE},
                                         {0x40, 0x00100000, C14ChipNum::SMM},
                                         {0x40, 0x00200000, C14ChipNum::SMM},
                                         {0x6f, 0x01200000, C14ChipNum::SRP}};

}  // namespace

BmTable::BmTable() : StandInComponent("BmTable", true) {
  for (uint32_t type = 0; type < kTypes; ++type) {
    for (uint32_t group = 0; group < kGroups; ++group) percentPrivate[type][group] = kDefaultPercent[type][group];
  }
}

const char* BmTable::getBmTypeString(uint32_t type) {
  switch (type) {
    case bufferManagerType_TCPControlBlocks: return "bufferManagerType_TCPControlBlocks";
    case bufferManagerType_SMMPage: return "bufferManagerType_SMMPage";
    case bufferManagerType_SMMStream: return "bufferManagerType_SMMStream";
    case bufferManagerType_SrpTpd: return "bufferManagerType_SrpTpd";
    case bufferManagerType_TCBTemplates: return "bufferManagerType_TCBTemplates";
    default: return "None";
  }
}

uint32_t BmTable::c14_PoolScaled(bufferManagerType type, double count) const {
  const uint32_t shift = scale[type] % 64;
  return shift >= 32 ? 0 : truncate(count) >> shift;
}

uint32_t BmTable::unitsToBuffers(bufferManagerType type, uint32_t units) const {
  const uint32_t shift = scale[type] % 64;
  return shift >= 32 ? 0 : units << shift;
}

bool BmTable::groupCheckPercentPrivate(bufferManagerType type, uint32_t group, double percent) const {
  if (s_debugLevel >= 5) handleOut(line(__LINE__) << "Checking percent=" << percent << oEndl);
  if (percent < 0.0) return false;  // -0.0 compares equal to 0
  double sum = percent;
  for (uint32_t other = 0; other < kGroups; ++other) {
    if (other != group) sum += percentPrivate[type][other];
  }
  if (s_debugLevel >= 5) {
    handleOut(line(__LINE__) << "Checking percent=" << percent << " requested new sum=" << sum << oEndl);
  }
  if (sum > 100.0) return false;
  if (type == bufferManagerType_TCBTemplates && group != 0) return percent == 0.0;
  return true;
}

void BmTable::poolRenormalize(bufferManagerType type) {
  if (s_debugLevel >= 1) {
    handleOut(line(__LINE__) << "pool renormalize type=" << oDec << unsigned(type) << " total=" << noRsrcTotal[type]
                             << oEndl);
  }
  groupRenormalize(type);
}

void BmTable::groupRenormalize(bufferManagerType type) {
  for (uint32_t group = 0; group < kGroups; ++group) {
    const uint32_t size = truncate(percentOf(noRsrcTotal[type], percentPrivate[type][group]));
    const uint32_t units = c14_PoolScaled(type, size);
    rsrcLimit[type][group] = unitsToBuffers(type, units);
    groupLimitImage[type][group] = (groupLimitImage[type][group] & 0xffff0000u) | (units & 0xffffu);
    if (header.state >= 5) classRenormalizeLimits(type);
  }
}

void BmTable::classRenormalizeLimits(bufferManagerType type) {
  if (header.state < 5) return;
  for (uint32_t v = 0; v < kServedVSwitches; ++v) {
    for (uint32_t group = 0; group < kGroups; ++group) c14_ClassCopyLimit(type, uint8_t(v), group);
  }
}

void BmTable::c14_ClassCopyLimit(bufferManagerType type, uint8_t vSwitch, uint32_t group) {
  const double limit = rsrcLimit[type][group];
  const uint32_t gMin = truncate(getGMinPercent(vSwitch));
  uint32_t priv = truncate(percentOf(limit, gMin));
  uint32_t total = truncate(percentOf(limit, aMaxOf(vSwitch)));
  if (total > noRsrcTotal[type]) total = noRsrcTotal[type];
  if (total < priv) total = priv;
  if (s_debugLevel >= 1) {
    handleOut(line(__LINE__) << "c14_CLassCopyLimit group total =" << oDec << rsrcLimit[type][group] << " gmin=" << gMin
                             << " priv=" << priv << " total=" << total << oEndl);
  }
  const uint32_t privUnits = c14_PoolScaled(type, priv);
  const uint32_t totalUnits = c14_PoolScaled(type, total);
  classLimitImage[type][classTableIndex(vSwitch, group)] = (privUnits & 0xffffu) << 16 | (totalUnits & 0xffffu);
  SubResourceRow& row = subRows[type][vSwitch][group];
  row.minimum = unitsToBuffers(type, privUnits);
  row.maximum = unitsToBuffers(type, totalUnits);
}

void BmTable::c14_ClassResetLimit(bufferManagerType type, uint8_t vSwitch, uint32_t group) {
  classLimitImage[type][classTableIndex(vSwitch, group)] = 0;
}

double BmTable::getGMinPercent(uint8_t vSwitch) const {
  return header.rosterLayer == nullptr ? 0.0 : double(header.rosterLayer->subs[vSwitch].gMin);
}

uint32_t BmTable::aMaxOf(uint8_t vSwitch) const {
  return header.rosterLayer == nullptr ? 0 : header.rosterLayer->subs[vSwitch].aMax;
}

double BmTable::getGMinProvisionedSum() const {
  double sum = 0.0;
  for (uint32_t v = 0; v < kServedVSwitches; ++v) {
    if (subProvisioned[v]) sum += getGMinPercent(uint8_t(v));
  }
  return sum;
}

void BmTable::setGMinPercent(bufferManagerType type, uint8_t vSwitch, uint32_t group, double requested) {
  if (s_debugLevel >= 1) {
    handleOut(line(__LINE__) << "setGMinPercent, type=" << oDec << unsigned(type) << " sub=" << unsigned(vSwitch)
                             << " group=" << group << " min asked for=" << requested << oEndl);
  }
  const double current = getGMinPercent(vSwitch);
  const double sum = getGMinProvisionedSum();
  const double allowed = (100.0 - sum) + current;
  const bool exceeded = requested > allowed;
  if (exceeded) {
    if (allowed < 0.0) {
      handleSliceError(line(__LINE__) << "%Error: "
                                      << "Override gMin negative value, actualGMin=" << allowed << oEndl);
    }
    C14M_RAISE(c14m_bh_vswitch_gmin_exceeded, unsigned(vSwitch), truncate(sum), truncate(requested), truncate(allowed));
  }
  if (s_debugLevel >= 1) {
    handleOut(line(__LINE__) << "setGMinPercent, actual min set=" << (exceeded ? allowed : requested) << oEndl);
  }
  const double now = getGMinProvisionedSum();
  if (now > 100.0) {
    handleSliceError(line(__LINE__) << "%Error: "
                                    << "GMinPercent exceeds 100, GMinProvisionedSum=" << now << oEndl);
  }
  c14_ClassCopyLimit(type, vSwitch, group);
}

void BmTable::setGMinPercent(bufferManagerType type, uint8_t vSwitch, double requested) {
  for (uint32_t group = 0; group < kGroups; ++group) setGMinPercent(type, vSwitch, group, requested);
}

uint32_t BmTable::classTableIndex(uint8_t vSwitch, uint32_t group) {
  if (vSwitch > kMaxClassVSwitch) {
    handleSliceError(line(__LINE__) << "%Error: "
                                    << "Bh index sub id exceeded max, sub=" << oDec << unsigned(vSwitch) << oEndl);
  }
  if (group >= kGroups) {
    handleSliceError(line(__LINE__) << "%Error: "
                                    << "Bh index class id exceeded max, class=" << oDec << group << oEndl);
  }
  return uint32_t(vSwitch) * kGroups + group;
}

void BmTable::setType(bufferManagerType type, uint8_t vSwitch) {
  for (SubResourceRow& row : subRows[type][vSwitch]) row.type = type;
}

void BmTable::initSub(bufferManagerType type, uint8_t vSwitch) {
  setType(type, vSwitch);
  subProvisioned[vSwitch] = false;
  classUse[type][classTableIndex(vSwitch, 0)] = 0;
  for (uint32_t group = 0; group < kGroups; ++group) {
    c14_ClassResetLimit(type, vSwitch, group);
    setGMinPercent(type, vSwitch, group, 0.0);
  }
}

void BmTable::c14_setC14BmDefaults(bufferManagerType type) {
  if (type >= bufferManagerType_TCBTemplates) return;
  const HandlerBase& base = kHandlerBase[type];
  c14Bm[type] = PoolDescriptor{base.high, base.low, base.chip, true};
}

void BmTable::phaseTransition(c14mgr_State state) {
  tcbMgr->phaseTransition(state);
  switch (state) {
    case C14MGR_PRE_PHASE_1:
      bm_p = this;
      tcbMgr->header = header;
      break;
    case C14MGR_PHASE_1:
      if (header.rosterLayer != nullptr)
        header.rosterLayer->registerCallback(roster_RosterLayerCallback, bufferManagerType_TCBTemplates);
      break;
    case C14MGR_PRE_PHASE_2: tcbMgr->init(this, C14ViProv::s_provVip); break;
    case C14MGR_PRE_PHASE_3:
      noRsrcTotal[bufferManagerType_TCBTemplates] = tcbMgr->noProvisioned();
      poolRenormalize(bufferManagerType_TCBTemplates);
      break;
    default: break;
  }
  StandInComponent::phaseTransition(state);
}

void BmTable::timerTick() {
  tcbMgr->timerTick();
  StandInComponent::timerTick();
}

void BmTable::roster_RosterLayerCallback(RosterCbOperType op, unsigned char vSwitch, unsigned int user) {
  if (g_debug >= 1) {
    handleOut(line(__LINE__) << "Roster Layer callback, to operation=" << unsigned(op)
                             << " vswitch=" << unsigned(vSwitch) << " hdl to bm=" << user << oEndl);
  }
  BmTable& bm = *bm_p;
  switch (op) {
    case ROSTER_CB_CREATE:
      bm.subProvisioned[vSwitch] = true;
      bm.tcbMgr->subCreate(vSwitch);
      bm.setTemplateShares(vSwitch);
      break;
    case ROSTER_CB_MODIFY: bm.setTemplateShares(vSwitch); break;
    case ROSTER_CB_SCRUB: break;
    case ROSTER_CB_POST_SCRUB: bm.tcbMgr->scrubSubscriber(vSwitch, 0); break;
    case ROSTER_CB_DELETE:
      bm.tcbMgr->subDelete(vSwitch);
      bm.initSub(bufferManagerType_TCBTemplates, vSwitch);
      break;
    default:
      handleSliceError(line(__LINE__) << "%Error: "
                                      << "Roster Layer callback to bm, unknown op=" << unsigned(op) << oEndl);
  }
}

void BmTable::setTemplateShares(uint8_t vSwitch) {
  c14_ClassCopyLimit(bufferManagerType_TCBTemplates, vSwitch, 0);
  const uint32_t limits = classLimitImage[bufferManagerType_TCBTemplates][classTableIndex(vSwitch, 0)];
  tcbMgr->setSubShares(vSwitch, limits >> 16, limits & 0xffffu);
}

}  // namespace duza::c14m
