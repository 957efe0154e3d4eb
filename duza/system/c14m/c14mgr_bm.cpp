// The buffer manager's resource model.

#include "duza/system/c14m/c14mgr_bm.h"

#include <cstdio>
#include <iterator>

#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14m/c14lib.h"
#include "duza/system/c14m/c14mProc.h"
#include "duza/system/c14m/c14mgr_stats.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m/c14mgr_rosterlayer.h"
#include "duza/system/c14m_debug.h"
#include "duza/system/c14viprov.h"
#include "duza/system/util/util_line.h"
#include "loadmod/event.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"

namespace duza::c14m {

// Turns pool sizes and percentages into buffer limits per pool type, per group and per vSwitch,
// and reads the usage counters back. Limits are held as register images in scaled units, which
// stay in memory until phaseTransition reaches C14MGR_UP, sets limitWritesEnabled and writes them
// out. After that, roster layer callbacks, which find the table through bm_p, recompute and write
// the limits of a single vSwitch. Each timer tick starts reads into bhMirrors, and takeMirrors
// copies them into the table's own counters when the last one completes. The template pool has no
// registers here and goes through tcbMgr instead.
int32_t BmTable::s_debugLevel = 0;
BmTable* bm_p = nullptr;

namespace {

duzaOstringstream& line(int at) { return utilLine(__FILE__, at, "", 0); }

// Drops the fraction of a non-negative count.
uint32_t truncate(double value) { return static_cast<uint32_t>(value); }

// count * percent / 100.0, the product first.
double percentOf(double count, double percent) { return count * percent / 100.0; }

// One row per pool type, one column per group, each row adding up to 100. The last row, the
// templates, gives everything to group 0, which is the only split groupCheckPercentPrivate accepts
// for that type.
constexpr double kDefaultPercent[BmTable::kTypes][BmTable::kGroups] = {{50.0, 50.0, 0.0, 0.0},
                                                                       {50.0, 50.0, 0.0, 0.0},
                                                                       {50.0, 50.0, 0.0, 0.0},
                                                                       {50.0, 50.0, 0.0, 0.0},
                                                                       {100.0, 0.0, 0.0, 0.0}};

// A register base in two parts, 8 high bits above 32 low ones, plus the chip it belongs to. Row 0
// below stands for 0x3f44100000.
struct HandlerBase {
  uint8_t high;
  uint32_t low;
  C14ChipNum chip;
};
// Indexed by pool type. The templates have no row, so this table must not be read with their type.
constexpr HandlerBase kHandlerBase[4] = {{0x3f, 0x44100000, C14ChipNum::TTE},
                                         {0x40, 0x00100000, C14ChipNum::SMM},
                                         {0x40, 0x00200000, C14ChipNum::SMM},
                                         {0x6f, 0x01200000, C14ChipNum::SRP}};

}  // namespace

// prePhase1 loads the same defaults again, so shares changed between construction and that phase
// do not last.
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

// Converts buffers to hardware units of 2^scale buffers, rounding down. With a scale of 4, 1000
// buffers are 62 units. Shifts of 32 and more give 0, since shifting a 32-bit value that far is
// undefined in C++.
uint32_t BmTable::c14_PoolScaled(bufferManagerType type, double count) const {
  const uint32_t shift = scale[type] % 64;
  return shift >= 32 ? 0 : truncate(count) >> shift;
}

// The way back from c14_PoolScaled, without the remainder lost there: with a scale of 4, 1000
// buffers become 62 units and come back as 992. Stored limits go through both, so they match what
// the hardware counts.
uint32_t BmTable::unitsToBuffers(bufferManagerType type, uint32_t units) const {
  const uint32_t shift = scale[type] % 64;
  return shift >= 32 ? 0 : units << shift;
}

// Checks a new private share for one group without storing it. The group's old share is left out
// of the sum: with shares of 50 and 50, asking 40 for group 0 gives 90 and passes, while 60 gives
// 110 and fails.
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
  // Templates are all held in group 0, so the other groups may only have a share of zero.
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

// Derives each group's limit from the pool total. With 10000 buffers, a share of 50 percent and a
// scale of 4, the group gets 5000 buffers, or 312 units, and rsrcLimit becomes 4992. It must run
// again whenever the total, the scale or a share changes.
void BmTable::groupRenormalize(bufferManagerType type) {
  for (uint32_t group = 0; group < kGroups; ++group) {
    const uint32_t size = truncate(percentOf(noRsrcTotal[type], percentPrivate[type][group]));
    const uint32_t units = c14_PoolScaled(type, size);
    rsrcLimit[type][group] = unitsToBuffers(type, units);
    // Only the low 16 bits carry the limit; the upper half of the word is kept as it was.
    groupLimitImage[type][group] = (groupLimitImage[type][group] & 0xffff0000u) | (units & 0xffffu);
    c14_GroupWriteLimits(type, group);
    // The vSwitch limits are percentages of rsrcLimit, so they are worked out again after it
    // changes. The pass made after the last group sees all the new group limits.
    if (header.state >= 5) classRenormalizeLimits(type);
  }
}

void BmTable::classRenormalizeLimits(bufferManagerType type) {
  if (header.state < 5) return;
  for (uint32_t v = 0; v < kServedVSwitches; ++v) {
    for (uint32_t group = 0; group < kGroups; ++group) c14_ClassCopyLimit(type, uint8_t(v), group);
  }
}

// Computes one vSwitch's private and total limit in one group. Take a group limit of 4992, gMin
// 10, aMax 200, a pool of 10000 and a scale of 4: private is 499 buffers or 31 units, total is
// 9984 or 624 units. The image word is then 0x001f0270, and the row shows 496 and 9984.
void BmTable::c14_ClassCopyLimit(bufferManagerType type, uint8_t vSwitch, uint32_t group) {
  const double limit = rsrcLimit[type][group];
  const uint32_t gMin = truncate(getGMinPercent(vSwitch));
  uint32_t priv = truncate(percentOf(limit, gMin));
  uint32_t total = truncate(percentOf(limit, aMaxOf(vSwitch)));
  // An aMax above 100 may reach past the group's limit but not past the whole pool. The floor
  // comes after the cap, so total never ends below private, which c14_ClassWriteLimit would refuse
  // to write.
  if (total > noRsrcTotal[type]) total = noRsrcTotal[type];
  if (total < priv) total = priv;
  if (s_debugLevel >= 1) {
    handleOut(line(__LINE__) << "c14_CLassCopyLimit group total =" << oDec << rsrcLimit[type][group] << " gmin=" << gMin
                             << " priv=" << priv << " total=" << total << oEndl);
  }
  const uint32_t privUnits = c14_PoolScaled(type, priv);
  const uint32_t totalUnits = c14_PoolScaled(type, total);
  // Private units in the upper half, total units in the lower. The word has to be stored before
  // the write call, which reads it back from the image.
  classLimitImage[type][classTableIndex(vSwitch, group)] = (privUnits & 0xffffu) << 16 | (totalUnits & 0xffffu);
  c14_ClassWriteLimit(type, vSwitch, group);
  SubResourceRow& row = subRows[type][vSwitch][group];
  row.minimum = unitsToBuffers(type, privUnits);
  row.maximum = unitsToBuffers(type, totalUnits);
}

// Clears the image word only; the register and the row in subRows are left alone. initSub follows
// it with setGMinPercent, which computes the word afresh.
void BmTable::c14_ClassResetLimit(bufferManagerType type, uint8_t vSwitch, uint32_t group) {
  classLimitImage[type][classTableIndex(vSwitch, group)] = 0;
}

// Read from the roster layer on each call, so this table has no copy that could go stale. Without
// a roster layer the share is 0.
double BmTable::getGMinPercent(uint8_t vSwitch) const {
  return header.rosterLayer == nullptr ? 0.0 : double(header.rosterLayer->subs[vSwitch].gMin);
}

uint32_t BmTable::aMaxOf(uint8_t vSwitch) const {
  return header.rosterLayer == nullptr ? 0 : header.rosterLayer->subs[vSwitch].aMax;
}

// Adds up the minimum shares of the provisioned vSwitches only; the others hold no claim on the
// pool.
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
  // A provisioned vSwitch's own share is already in the sum, so it is added back to find what it
  // may ask for. With a sum of 90, of which 20 is its own, the bound is 30.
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

// Lays the table out vSwitch by vSwitch with the groups side by side; with four groups, vSwitch 3
// and group 2 give 14. Limit images, usage counters and registers share this order, so whole
// tables can be moved as one block.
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
  // Cleared before the setGMinPercent calls below, so the sum they take no longer counts this
  // vSwitch. The flag belongs to the vSwitch as a whole, not to one pool type.
  subProvisioned[vSwitch] = false;
  classUse[type][classTableIndex(vSwitch, 0)] = 0;
  for (uint32_t group = 0; group < kGroups; ++group) {
    c14_ClassResetLimit(type, vSwitch, group);
    setGMinPercent(type, vSwitch, group, 0.0);
  }
}

void BmTable::c14_setC14BmDefaults(bufferManagerType type) {
  // Templates have no handler on a chip. The test also keeps the index inside the four rows of
  // kHandlerBase.
  if (type >= bufferManagerType_TCBTemplates) return;
  const HandlerBase& base = kHandlerBase[type];
  c14Bm[type] = PoolDescriptor{base.high, base.low, base.chip, true};
}

void BmTable::phaseTransition(c14mgr_State state) {
  // Set first, because groupRenormalize and classRenormalizeLimits look at the state to decide
  // whether the vSwitch limits are recomputed.
  header.state = state;
  tcbMgr->phaseTransition(state);
  switch (state) {
    case C14MGR_PRE_PHASE_1: prePhase1(); break;
    case C14MGR_PHASE_1: roster_RegisterWithRosterLayer(); break;
    case C14MGR_PRE_PHASE_2:
      printC14Bm();
      // The register bases must be in place before the first limit write or counter read, since
      // registerAddress builds every address from them.
      for (uint32_t type = 0; type < kTypes; ++type) c14_setC14BmDefaults(bufferManagerType(type));
      tcbMgr->init(this, C14ViProv::s_provVip);
      c14_PrePhase2();
      printC14Bm();
      break;
    case C14MGR_PRE_PHASE_3:
      printC14Bm();
      c14_PrePhase3();
      // The template total comes from the template manager, not from a chip's configuration as for
      // the other pools. It has to be set before the renormalize, which takes its percentages from
      // it.
      noRsrcTotal[bufferManagerType_TCBTemplates] = tcbMgr->noProvisioned();
      poolRenormalize(bufferManagerType_TCBTemplates);
      em_ClassReadConfig();
      printC14Bm();
      break;
    case C14MGR_UP:
      printC14Bm();
      // Must come before the calls below: the template part of c14_ClassWriteAllLimits goes
      // through c14_ClassWriteLimit, which does nothing while this is false. From here on, each
      // change of a limit is also written out at once.
      limitWritesEnabled = true;
      c14_ClassWriteAllLimits();
      c14_GroupWriteAllLimits();
      printC14Bm();
      c14_InitStats();
      break;
    default:
      if (state <= C14MGR_UP) printC14Bm();
      break;
  }
  StandInComponent::phaseTransition(state);
}

void BmTable::prePhase1() {
  int32_t level = -1;
  c14m_readDebugKey("C14M_BH_DEBUG", &level);
  s_debugLevel = level < 0 ? 0 : level;
  // The roster callback and takeMirrors are handed no table pointer and reach the table through
  // this one. It has to be set before the callbacks are registered in C14MGR_PHASE_1.
  bm_p = this;
  C14Cfg::c14.smm.smmKStreams = kSmmStreams;
  tcbMgr->header = header;
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "poolAppInit:" << oEndl);
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "groupAppInit" << oEndl);
  for (uint32_t type = 0; type < kTypes; ++type) {
    for (uint32_t group = 0; group < kGroups; ++group) {
      isConfigured[type][group] = false;
      percentPrivate[type][group] = kDefaultPercent[type][group];
    }
    groupRenormalize(bufferManagerType(type));
  }
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "classAppInit" << oEndl);
  // Holds back the writes while initSub fills the images for every vSwitch; they go out together
  // in C14MGR_UP.
  limitWritesEnabled = false;
  for (uint32_t type = 0; type < kTypes; ++type) {
    for (uint32_t v = 0; v < kServedVSwitches; ++v) initSub(bufferManagerType(type), uint8_t(v));
  }
  // Comes after the defaults, so nothing it sets is overwritten by them.
  em_PoolReadConfig();
}

void BmTable::roster_RegisterWithRosterLayer() {
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "Register callbacks with roster layer" << oEndl);
  if (header.rosterLayer == nullptr) return;
  // The type is passed as the user value, so one event on a vSwitch comes back once per pool type
  // and each call deals with its own type.
  for (uint32_t type = 0; type < kTypes; ++type) header.rosterLayer->registerCallback(roster_RosterLayerCallback, type);
}

void BmTable::c14_PrePhase2() {
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "Configure shared and oversubscribe ratios." << oEndl);
  for (C14CfgBm* bm : {&C14Cfg::c14.tte.bm, &C14Cfg::c14.smm.bm[0], &C14Cfg::c14.smm.bm[1], &C14Cfg::c14.srp.bm[0]}) {
    bm->sharedRatio = 1.0f;
    bm->overSubscRatio = 0.0f;
  }
}

void BmTable::c14_PrePhase3() {
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "Sample API for one timer parameters." << oEndl);
  // In order of pool type, since it is indexed by type below: type 1 takes smm.bm[1] and type 2
  // takes smm.bm[0]. Swapping the two would give each pool the other's size and scale.
  const C14CfgBm* cfg[] = {&C14Cfg::c14.tte.bm, &C14Cfg::c14.smm.bm[1], &C14Cfg::c14.smm.bm[0], &C14Cfg::c14.srp.bm[0]};
  for (uint32_t type = 0; type < 4; ++type) scale[type] = cfg[type]->scale;
  // Template limits are therefore counted in pairs: 1001 templates are 500 units and come back as
  // 1000. All scales are set before the first poolRenormalize, which needs them to convert.
  scale[bufferManagerType_TCBTemplates] = 1;
  for (bufferManagerType type : {bufferManagerType_TCPControlBlocks, bufferManagerType_SMMStream,
                                 bufferManagerType_SMMPage, bufferManagerType_SrpTpd}) {
    noRsrcTotal[type] = cfg[type]->numBuffers;
    poolRenormalize(type);
  }
}

void BmTable::printC14Bm() const {
  if (s_debugLevel < 1) return;
  for (uint32_t type = 0; type < kTypes; ++type) {
    char address[16];
    std::snprintf(address, sizeof address, "%02x%08x", unsigned(c14Bm[type].baseHigh), unsigned(c14Bm[type].baseLow));
    handleOut(line(__LINE__) << "c14Bm[" << oDec << type << "]"
                             << "  addr " << address << " chip " << c14ChipAscii(c14Bm[type].chip) << oEndl);
  }
}

Address BmTable::registerAddress(bufferManagerType type, uint32_t offset) const {
  // The high byte is widened before the shift, as shifting a plain int by 32 would be undefined.
  // Pool type 0 with offset 0x18 gives 0x3f44100018.
  return (Address(c14Bm[type].baseHigh) << 32 | c14Bm[type].baseLow) + offset;
}

// Puts the words into byte form and posts them to consecutive registers. The buffer has room for
// kGroups words, so count must not exceed that, and it lives only until this method returns.
void BmTable::postWords(bufferManagerType type, uint32_t offset, const uint32_t* words, uint32_t count) const {
  uint8_t bytes[4 * kGroups];
  for (uint32_t i = 0; i < count; ++i) ose::put32(bytes, 4 * i, words[i]);
  const Address at = registerAddress(type, offset);
  c14lib_WriteCopyCb(C14ViProv::s_provVip, nullptr, bytes, &at, 4 * count, nullptr);
}

void BmTable::c14_GroupWriteLimits(bufferManagerType type, uint32_t group) {
  if (s_debugLevel >= 1)
    handleOut(line(__LINE__) << "c14_GroupWriteLimits"
                             << " type=" << oDec << unsigned(type) << " group=" << group << oEndl);
  // Templates have no group registers. For the other pools the words of all groups are sent
  // together even when one has changed; the group argument serves the trace alone.
  if (!limitWritesEnabled || type == bufferManagerType_TCBTemplates) return;
  traceGroupWrite("BmTable::c14_GroupWriteLimits", type);
  postWords(type, kGroupLimitOffset, groupLimitImage[type].data(), kGroups);
}

// Does not look at limitWritesEnabled, so it must be called only once the register bases and
// images are final, as phaseTransition does.
void BmTable::c14_GroupWriteAllLimits() {
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "GroupWriteAllLimits" << oEndl);
  for (uint32_t type = 0; type < bufferManagerType_TCBTemplates; ++type) {
    traceGroupWrite("BmTable::c14_GroupWriteAllLimits", bufferManagerType(type));
    postWords(bufferManagerType(type), kGroupLimitOffset, groupLimitImage[type].data(), kGroups);
  }
}

void BmTable::traceGroupWrite(const char* who, bufferManagerType type) const {
  if (s_debugLevel < 1) return;
  const Address at = registerAddress(type, kGroupLimitOffset);
  char address[16];
  // The address is printed in two parts, the byte above bit 32 and then the low 32 bits, as %x
  // takes only an unsigned int.
  std::snprintf(address, sizeof address, "%02x%08x", unsigned(at >> 32 & 0xFF), unsigned(at));
  duzaOstringstream& out = line(__LINE__) << who << " writing address=" << address;
  for (uint32_t group = 0; group < kGroups; ++group)
    out << " group limit[" << oDec << group << "]=" << (groupLimitImage[type][group] & 0xffffu);
  handleOut(out << oEndl);
}

void BmTable::c14_ClassWriteLimit(bufferManagerType type, uint8_t vSwitch, uint32_t group) {
  if (s_debugLevel >= 1)
    handleOut(line(__LINE__) << "c14_classWriteLimit"
                             << " type=" << oDec << unsigned(type) << " sub=" << unsigned(vSwitch) << " group=" << group
                             << oEndl);
  if (!limitWritesEnabled) return;
  const uint32_t index = classTableIndex(vSwitch, group);
  const uint32_t word = classLimitImage[type][index];
  const uint32_t privUnits = word >> 16, totalUnits = word & 0xffffu;
  // An inconsistent pair is reported and not sent, so the register keeps its previous value.
  if (privUnits > totalUnits) {
    C14M_RAISE(c14m_internal_app_error,
               "BmTable::c14_ClassWriteLimit, vSwitch private exceeds total resource allocation.");
    return;
  }
  // Templates stop here for every group. Only group 0 is passed on, as it is the one group allowed
  // a share of that pool.
  if (type == bufferManagerType_TCBTemplates) {
    // The template manager counts templates, not units of the pool.
    if (group == 0) tcbMgr->setSubShares(vSwitch, unitsToBuffers(type, privUnits), unitsToBuffers(type, totalUnits));
    return;
  }
  if (s_debugLevel >= 1) {
    const Address at = registerAddress(type, kClassLimitOffset + 4 * index);
    char address[16];
    std::snprintf(address, sizeof address, "%02x%08x", unsigned(at >> 32 & 0xFF), unsigned(at));
    handleOut(line(__LINE__) << "BmTable::c14_ClassWriteLimit, sub=" << oDec << unsigned(vSwitch) << " priv="
                             << privUnits << " total=" << totalUnits << " writing address=" << address << oEndl);
  }
  // Each entry is one 4-byte word, so index 14 lies 56 bytes past the start of the table.
  postWords(type, kClassLimitOffset + 4 * index, &word, 1);
}

// Sends each hardware pool's whole vSwitch table in a single write. postWords cannot be used for
// this, as its buffer holds just one word per group.
void BmTable::c14_ClassWriteAllLimits() {
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "classWriteAllLimits" << oEndl);
  constexpr uint32_t kClasses = kServedVSwitches * kGroups;
  for (uint32_t type = 0; type < bufferManagerType_TCBTemplates; ++type) {
    uint8_t bytes[4 * kClasses];
    for (uint32_t i = 0; i < kClasses; ++i) ose::put32(bytes, 4 * i, classLimitImage[type][i]);
    C14AccVi(C14ViProv::s_provVip)
        .write(registerAddress(bufferManagerType(type), kClassLimitOffset), bytes, sizeof bytes);
  }
  // Templates have no table to write, so their shares are handed to tcbMgr one vSwitch at a time.
  for (uint32_t v = 0; v < kServedVSwitches; ++v) c14_ClassWriteLimit(bufferManagerType_TCBTemplates, uint8_t(v), 0);
}

void BmTable::timerTick() {
  c14_collectStats();
  StandInComponent::timerTick();
}

void BmTable::forget() {
  forgetTable(poolTable);
  forgetTable(groupConfigTable);
  forgetTable(groupStatsTable);
  forgetTable(classTable);
  // With a null pointer here c14_collectStats returns at once, until c14_InitStats allocates the
  // mirrors again.
  bhMirrors = nullptr;
  tcbMgr->forget();
}

void BmTable::c14_InitStats() {
  constexpr uint32_t kHandlers = bufferManagerType_TCBTemplates;
  // One zeroed mirror for each hardware pool, registered below before any read is aimed at it. If
  // the allocation fails, bhMirrors stays null and no statistics are collected, but the phase
  // change goes on.
  bhMirrors = static_cast<BhMirror*>(loadmod::calloc(kHandlers, sizeof(BhMirror)));
  if (bhMirrors == nullptr) return;
  c14lib_RegisterMem(C14ViProv::s_provVip, bhMirrors, kHandlers * sizeof(BhMirror));
}

void BmTable::c14_collectStats() {
  // While the previous poll is marked as unfinished the tick is skipped, so that new reads do not
  // land in mirrors still in use. This skips the template manager's tick as well.
  if (!lastStatPollCompleted || bhMirrors == nullptr) return;
  tcbMgr->timerTick();
  // One counter read: the offset from the pool's base, a function that picks the target inside a
  // mirror, and the length in bytes. The functions capture nothing, so they convert to plain
  // pointers and the table can be constexpr.
  struct Read {
    uint32_t offset;
    uint32_t* (*to)(BhMirror&);
    uint32_t bytes;
  };
  static constexpr Read kReads[] = {
      {0x18, [](BhMirror& m) { return &m.grandUse; }, 4},
      {0x14, [](BhMirror& m) { return &m.shUse; }, 4},
      {0x10, [](BhMirror& m) { return &m.shLimit; }, 4},
      {0x08, [](BhMirror& m) { return &m.failCnt; }, 4},
      {0x1c, [](BhMirror& m) { return &m.peakUse; }, 4},
      {0x4fff0, [](BhMirror& m) { return m.groupUse; }, sizeof(BhMirror::groupUse)},
      {0xc0000, [](BhMirror& m) { return m.classUse; }, sizeof(BhMirror::classUse)},
  };
  for (uint32_t type = 0; type < bufferManagerType_TCBTemplates; ++type) {
    for (const Read& r : kReads) {
      // True only for the last read of the last hardware pool. takeMirrors copies all pools in one
      // go, so it relies on the earlier reads having completed by then.
      const bool last = type + 1 == bufferManagerType_TCBTemplates && &r == &kReads[std::size(kReads) - 1];
      c14_readInChunks(registerAddress(bufferManagerType(type), r.offset), r.to(bhMirrors[type]), r.bytes,
                       last ? takeMirrors : nullptr);
    }
  }
  constexpr auto kTemplates = bufferManagerType_TCBTemplates;
  // Template counters come straight from the manager and are current at once, while those of the
  // hardware pools wait for takeMirrors. In-use templates are the provisioned ones less the free:
  // 1000 with 940 free gives 60.
  for (uint32_t v = 0; v < kServedVSwitches; ++v)
    subRows[kTemplates][v][0].noRsrcInUse = tcbMgr->getSubInUse(uint8_t(v));
  bhGroupUse[kTemplates][0] = tcbMgr->noProvisioned() - tcbMgr->noFree();
  bhShUse[kTemplates] = tcbMgr->getNoSharedInUse();
}

// Runs as the completion of the last read. The mirrors hold words as they came from the registers,
// so each goes through get32 before it is stored as a number.
void BmTable::takeMirrors() {
  BmTable& bm = *bm_p;
  const auto value = [](const uint32_t& word) { return ose::get32(&word, 0); };
  for (uint32_t type = 0; type < bufferManagerType_TCBTemplates; ++type) {
    const BhMirror& m = bm.bhMirrors[type];
    bm.bhGrandUse[type] = value(m.grandUse);
    bm.bhShUse[type] = value(m.shUse);
    bm.bhShLimit[type] = value(m.shLimit);
    bm.bhFailCnt[type] = value(m.failCnt);
    bm.bhPeakUse[type] = value(m.peakUse);
    for (uint32_t g = 0; g < kGroups; ++g) bm.bhGroupUse[type][g] = value(m.groupUse[g]);
    // The mirror is in the order of classTableIndex, so the entries can be copied by flat index.
    for (uint32_t i = 0; i < kServedVSwitches * kGroups; ++i) bm.classUse[type][i] = value(m.classUse[i]);
  }
}

void BmTable::roster_RosterLayerCallback(RosterCbOperType op, unsigned char vSwitch, unsigned int user) {
  if (g_debug >= 1) {
    handleOut(line(__LINE__) << "Roster Layer callback, to operation=" << unsigned(op)
                             << " vswitch=" << unsigned(vSwitch) << " hdl to bm=" << user << oEndl);
  }
  // The table comes from bm_p and the pool type from the user value given at registration.
  BmTable& bm = *bm_p;
  const auto type = bufferManagerType(user);
  switch (op) {
    case ROSTER_CB_CREATE: bm.roster_SubCreate(type, vSwitch); break;
    case ROSTER_CB_DELETE: bm.roster_SubDelete(type, vSwitch); break;
    case ROSTER_CB_MODIFY: bm.roster_SubModify(type, vSwitch); break;
    // Nothing is done at this stage; the scrub work waits for ROSTER_CB_POST_SCRUB.
    case ROSTER_CB_SCRUB: break;
    case ROSTER_CB_POST_SCRUB: bm.roster_SubPostScrub(type, vSwitch); break;
    default:
      handleSliceError(line(__LINE__) << "%Error: "
                                      << "Roster Layer callback to bm, unknown op=" << unsigned(op) << oEndl);
  }
}

void BmTable::roster_SubCreate(bufferManagerType type, uint8_t vSwitch) {
  if (s_debugLevel >= 1)
    handleOut(line(__LINE__) << "BmTable::SubCreate, entered, type=" << oDec << unsigned(type)
                             << " sub=" << unsigned(vSwitch) << " gmin=" << getGMinPercent(vSwitch)
                             << " amax=" << aMaxOf(vSwitch) << oEndl);
  // Set before setGMinPercent, so that the new vSwitch's own share is part of the sum checked
  // there.
  subProvisioned[vSwitch] = true;
  tcbMgr->subCreate(vSwitch);
  setGMinPercent(type, vSwitch, getGMinPercent(vSwitch));
}

void BmTable::roster_SubModify(bufferManagerType type, uint8_t vSwitch) {
  if (s_debugLevel >= 1)
    handleOut(line(__LINE__) << "BmTable::SubModify, entered, type=" << oDec << unsigned(type)
                             << " sub=" << unsigned(vSwitch) << oEndl);
  // Nothing is passed in with a modify event: the new gMin and aMax are read from the roster
  // layer, then the limits of every group are computed again.
  setGMinPercent(type, vSwitch, getGMinPercent(vSwitch));
}

void BmTable::roster_SubDelete(bufferManagerType type, uint8_t vSwitch) {
  if (s_debugLevel >= 1)
    handleOut(line(__LINE__) << "BmTable::SubDelete, entered, type=" << oDec << unsigned(type)
                             << " sub=" << unsigned(vSwitch) << oEndl);
  // The callback comes once per pool type, so this test makes the manager drop the vSwitch once
  // per deletion. It does so before initSub resets the limits.
  if (type == bufferManagerType_TCBTemplates) {
    if (s_debugLevel >= 1)
      handleOut(line(__LINE__) << "About to enter subDelete in tcb template manager."
                               << " bmT=" << oDec << unsigned(type) << " sub=" << unsigned(vSwitch) << oEndl);
    tcbMgr->subDelete(vSwitch);
  }
  if (s_debugLevel >= 1)
    handleOut(line(__LINE__) << "About to initialize sub structure in bm."
                             << " bmT=" << oDec << unsigned(type) << " sub=" << unsigned(vSwitch) << oEndl);
  // Once writes are enabled, this also sends the recomputed limits to the registers or, for
  // templates, to tcbMgr.
  initSub(type, vSwitch);
}

void BmTable::roster_SubPostScrub(bufferManagerType type, uint8_t vSwitch) {
  if (s_debugLevel >= 1)
    handleOut(line(__LINE__) << "BmTable::SubPostScrub, entered, type=" << oDec << unsigned(type)
                             << " sub=" << unsigned(vSwitch) << oEndl);
  // Only the template pool has per-vSwitch state to scrub; for the other types the call ends with
  // the trace.
  if (type == bufferManagerType_TCBTemplates) tcbMgr->scrubSubscriber(vSwitch, 0);
}

}  // namespace duza::c14m
