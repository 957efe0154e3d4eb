// The SSL record processor's boot: its memory (what the command processor
// leaves of its own, or the SRP's DIMMs) laid out from the top for the
// CCBs, the off-chip queue with the statistics area, the HSM handler's
// stack, the TPD handler's stack and pool and the capture buffer; the two
// buffer handlers, the capture and the counters booted; the engine's
// registers from the configuration keys; its revision check and NMI
// clearing.
#include "c14boot_srp_regs.h"
#include "c14boot_text.h"
#include "common_spec_class_vregs.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14sys.h"
#include "srp_spec_class_vregs.h"

namespace duza {

using namespace srp;  // NOLINT(google-build-using-namespace): the chip's own registers

namespace {

constexpr uint32_t kMinRev = 0x200;
constexpr uint32_t kMaxRev = 0x255;

constexpr Address kMB = 0x100000;
constexpr Address kCmpLessMemory = 0x6008000000;  // where the SRP's memory lies without the CMP's allocator
constexpr Address kCmpLessBytes = 128 * kMB;
constexpr uint32_t kCcbUnit = 262144;  // CCBs come in multiples of it
constexpr Address kCcbAlignment = 0x2000000;
constexpr Address kOcqBytes = 0x600000;
constexpr Address kStatsBytes = 0x2000;
constexpr Address kOcqAlignment = 0x800000;
constexpr Address kStackAlignment = 0x10000;
constexpr uint32_t kTpdBytes = 64;
constexpr uint32_t kNmiMaskBase = 0x889C0400;  // bits 31, 27, 23, 20, 19, 18 and 10
// These bits join the mask only when the "srpNmiMask" key is absent; a key set to 0 yields the
// base bits without them.
constexpr uint32_t kNmiMaskUnset = 1u << 30 | 1u << 21 | 1u << 17;

duzaOstringstream& line(int at) { return bootLine(at, kSrpUnit); }
duzaOstringstream& listed(int at) { return line(at) << "     * "; }
void say(int level, int at, const char* text) {
  if (C14Boot::at(level)) c14HandleOut(line(at) << text);
}
void sliceError(int at, const char* text) { c14HandleSliceError(line(at) << "%Error: " << text); }

}  // namespace

// The two buffer handlers receive the addresses of cfg.bm[0] and cfg.bm[1], not finished settings.
// bootHandlers fills those same entries later, so the index used here and the one used there must
// stay paired.
C14BootSrp::C14BootSrp() : C14BootEngine("C14BootSrp", C14ChipNum::SRP, &C14Cfg::c14.srp.present) {
  C14CfgSrp& cfg = C14Cfg::c14.srp;
  dmc.configure(kSrpDmc, kMemory, &cfg.dmc, 1);
  tbh.configure(kSrpTbh, &cfg.bm[0], true);
  hsm.configure(kSrpHsm, &cfg.bm[1], true);
  cap.configure(kSrpCap);
  pcn.configure(kSrpPcn);
}

void C14BootSrp::checkRev(C14Acc* acc) { C14BootUtil::checkRev(acc, kSrpRev, "Srp", kMinRev, kMaxRev, ""); }

uint32_t C14BootSrp::forceNmi(C14Acc*) {
  say(0, __LINE__, "SRP chip cannot force its NMI output.\n");
  return 0;
}

// Returns the state read back after clearing, so a nonzero result means bits are still set or were
// raised again. A zero state returns at once, which leaves the memory controller's own NMIs
// untouched in that case.
uint32_t C14BootSrp::clearNmiAll(C14Acc* acc, bool quiet) {
  const uint32_t state = acc->readLong(kSrpNmiState);
  if (state == 0) return 0;
  if (!quiet && C14Boot::at(0))
    c14HandleOut(listed(__LINE__) << "Clearing NMI bits: " << R_SrpNmiState(state).dump(", ") << "\n");
  dmc.clearNmiAll(acc, quiet);
  if (acc->direct()) C14Sys::simWaitNs(45);
  // Writes back just the bits read above, so a bit that came up in the meantime is not part of the
  // written value and can still show in the result.
  acc->writeLong(kSrpNmiState, state);
  return acc->readLong(kSrpNmiState);
}

uint32_t C14BootSrp::blockingRead(C14Acc* acc) { return acc->readLong(kSrpTbh); }

// Rounds down to a multiple of both 2^scale and 128. With scale 3, 1000 contexts become 896; with
// scale 8 they become 768. A scale of 7 or less changes nothing beyond the 128 rule, and fewer
// than 128 contexts come out as 0.
uint32_t C14BootSrp::hsmContexts(uint32_t contexts, uint32_t scale) { return contexts & ~((1u << scale) - 1) & ~127u; }

// The two phases may come in one call or in separate ones, because the region made by the memory
// phase stays in the member `memory`. The memory phase has to come first.
void C14BootSrp::boot(C14Acc* acc, C14BootPhase phase) {
  C14Boot::init();
  if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << " Booting Srp" << (hasCmp ? " (has CMP)" : "") << "\n");
  if (!present()) return say(1, __LINE__, "  Chip is null\n");
  if (phase.has(C14BootPhase::Mem)) bootMem(acc);
  if (!phase.has(C14BootPhase::Base)) return;
  // Also stops the base phase when bootMem gave up early on an empty CMP region, since bootMem
  // returns no status of its own.
  if (!memory) return sliceError(__LINE__, "The SRP's memory phase did not run\n");
  bootBase(acc);
}

// Three cases set the region: without a CMP, the size reported for the SRP's own DIMMs; with a CMP
// that has an allocator, what that allocator has left; with a CMP but no allocator, a fixed 128 MB
// window.
void C14BootSrp::bootMem(C14Acc* acc) {
  C14BootCmp& cmp = C14Boot::c14.cmp;
  if (!(hasCmp && cmp.present())) {
    dmc.bootAndClear(acc, false);
    const uint64_t size = C14Cfg::c14.srp.dmc.memSize();
    if (C14Boot::at(2))
      c14HandleOut(listed(__LINE__) << "Completed SrpDmc, memory=" << oDec << uint32_t(size >> 20) << "MB\n");
    memory.emplace("SrpRam", kMemory, size);
    return;
  }
  // The SRP takes all the command processor leaves of its memory.
  Address start = kCmpLessMemory, size = kCmpLessBytes;
  if (cmp.region) {
    if (cmp.region->size() == 0) return sliceError(__LINE__, "C14BootSrp::boot():  CMP memory size is 0!\n");
    // Cut down to whole megabytes to match the alignment requested below: 0x5A80000 bytes
    // available become 0x5A00000.
    size = cmp.region->avail() & ~(kMB - 1);
    const Address taken = cmp.region->malloc(size, kMB, "CMP leftover...", true);
    // Keeps the low 29 bits of the CMP's address, an offset within 512 MB, and rebases it onto the
    // SRP's own view of the memory.
    start = kMemory + (taken & 0x1FFFFFFF);
  }
  memory.emplace("SrpRam", start, size);
}

void C14BootSrp::bootBase(C14Acc* acc) {
  if (C14BootUtil::checkAndGetRev(acc, kSrpRev, "Srp", kMinRev, kMaxRev, "") == 0) return;
  acc->readLong(kSrpRev);
  // The order of these calls decides the layout, as each takes its piece from the top of what is
  // left. A failure in either one ends the base phase before the handlers, capture or engine
  // registers are touched.
  if (!bootCcbs(acc) || !bootOffChipQueue(acc)) return;
  bootHandlers(acc);
  bootCapture(acc, *memory, true, "M_SrpCapBuf");
  pcn.boot(acc);
  bootEngineRegisters(acc);
  if (C14Boot::at(2))
    c14HandleOut(listed(__LINE__) << "Unused memory   = 0x" << C14AddrText(memory->next()) << " - 0x"
                                  << C14AddrText(memory->endUnusedAddr()) << "\n");
}

// Base 0 stands for failure, so callers test `base` before using the region. `end` is exclusive,
// and the printed size drops fractions of a megabyte: the 0x602000 bytes of the queue area show as
// 6MB.
SrpRegion C14BootSrp::takeTop(Address size, Address alignment, const char* name, bool allowWaste, const char* label) {
  const Address base = memory->mallocTop(size, alignment, name, allowWaste);
  if (base == 0) return {};
  const SrpRegion region{base, base + size};
  if (C14Boot::at(2))
    c14HandleOut(listed(__LINE__) << label << "= 0x" << C14AddrText(region.base) << " - 0x" << C14AddrText(region.end)
                                  << "  (" << oDec << uint32_t(size >> 20) << "MB)\n");
  return region;
}

bool C14BootSrp::bootCcbs(C14Acc* acc) {
  const uint32_t sessions = C14Cfg::c14.numSessions;
  if (sessions <= 16) {
    sliceError(__LINE__, sform("Num sessions is too small (%u)!\n", sessions));
    return false;
  }
  // Rounds up to the next whole unit: 300000 sessions give 524288, while exactly 262144 stay at
  // 262144. The check above keeps `sessions - 1` from wrapping at zero.
  const uint32_t rounded = ((sessions - 1) / kCcbUnit + 1) * kCcbUnit;
  if (C14Boot::at(2)) c14HandleOut(listed(__LINE__) << "Number of CCBs  = " << oDec << rounded / 1024 << "K\n");
  ccb = takeTop(Address(rounded) * kCcbBytes, kCcbAlignment, "R_SrpCcb", true, "CCB Memory      ");
  if (ccb.base == 0) return false;
  R_SrpCcbBase base{};
  // The register takes the base in 32 MB units, from the low 32 address bits. The shift of 25
  // matches kCcbAlignment (2^25), so no set bits are shifted out; change the two together.
  base.setAddr(uint32_t(ccb.base) >> 25);
  acc->writeLong(kSrpCcbBase, base.word(0));
  return true;
}

bool C14BootSrp::bootOffChipQueue(C14Acc* acc) {
  ocq = takeTop(kOcqBytes + kStatsBytes, kOcqAlignment, "R_SrpOcq", true, "Off-Chip Q      ");
  if (ocq.base == 0) return false;
  // Queue and statistics share one allocation, so the statistics begin right after the queue's
  // 0x600000 bytes and fill the last 0x2000.
  stats = ocq.base + kOcqBytes;
  if (stats >= ocq.end) {
    sliceError(__LINE__, "Perf stats memory was improperly calculated!\n");
    return false;
  }
  R_SrpOcqBase base{};
  // In 8 MB units; the shift of 23 goes with kOcqAlignment in the same way.
  base.setAddr(uint32_t(ocq.base) >> 23);
  acc->writeLong(kSrpOcqBase, base.word(0));
  return true;
}

void C14BootSrp::bootHandlers(C14Acc* acc) {
  C14CfgSrp& cfg = C14Cfg::c14.srp;
  // The scale is read from the handler's configuration register on the chip, so the context count
  // depends on hardware state as well as on the configuration. The rounded count sizes everything
  // below.
  const uint32_t contexts = hsmContexts(cfg.hsmContexts, R_BhLCfg(acc->readLong(kSrpHsm)).getScale());
  const SrpRegion hsmStack =
      takeTop(Address(contexts) * 4, kStackAlignment, "R_SrpHsmStack", false, "HSM Stack       ");
  C14CfgBm& hsmCfg = cfg.bm[1];
  hsmCfg.numBuffers = contexts;
  hsmCfg.stackBase = hsmStack.base;
  hsmCfg.sharedRatio = 1.0f;
  hsmCfg.overSubscRatio = 248.0f;
  hsmCfg.firstBuffer = 1;
  hsmCfg.bufferIncrement = 1;
  hsm.boot(acc);

  // Two TPDs per context, each with a 4-byte stack entry and 64 bytes of pool: 896 contexts give
  // 1792 TPDs, a 7168-byte stack and a 114688-byte pool.
  const uint32_t tpds = 2 * contexts;
  tpdStack = takeTop(Address(tpds) * 4, kStackAlignment, "R_SrpTpdStack", false, "TPD Stack       ");
  tpdPool = takeTop(Address(tpds) * kTpdBytes, kTpdBytes, "R_SrpTpdPool", false, "TPD Pool        ");
  C14CfgBm& tpdCfg = cfg.bm[0];
  tpdCfg.numBuffers = tpds;
  tpdCfg.stackBase = tpdStack.base;
  // A TPD's number is its address in 64-byte units, 24 bits of it.
  tpdCfg.firstBuffer = uint32_t(tpdPool.base >> 6) & 0xFFFFFF;
  // One step in number is 64 bytes of address, which equals kTpdBytes, so consecutive numbers name
  // adjacent TPDs in the pool.
  tpdCfg.bufferIncrement = 1;
  tbh.boot(acc);
}

// Fields are set in layers and the last setter wins: fixed values first, then the configuration
// keys.
uint32_t C14BootSrp::miscCfg(bool alternateIsn) {
  R_SrpMiscCfg misc{};
  misc.setBcTest(1);
  misc.setMaxInflightRecord(27);
  misc.setUseAlternateIsn(alternateIsn ? 1 : 0);
  misc.setFetchHfnSesId(1);
  misc.setMaxInflightRecord(15);
  // The value set from the argument serves as the key's default, so this has to follow the earlier
  // setter.
  misc.setUseAlternateIsn(bootFlag("UseAlternateIsn", misc.getUseAlternateIsn()));
  misc.setHsiLoopback(bootFlag("HsiLoopback", 0));
  misc.setFetchHfnSesId(bootFlag("FetchHfnSesId", 1));
  misc.setTurnOffDeadLock(bootFlag("TurnOffDeadLock", 0));
  // Masked to five bits, so a key of 40 ends up as 8, not as the maximum of 31.
  misc.setMaxInflightRecord(bootKey("MaxInflightRecord", 15) & 0x1F);
  misc.setInflightHysteresis(bootFlag("InflightHysteresis", 0));
  misc.setInhibitFxbTimeout(bootFlag("InhibitFxbTimeout", 0));
  misc.setCaptureFirstNmi(bootFlag("CaptureFirstNmi", 0));
  return misc.word(0);
}

uint32_t C14BootSrp::nmiMask() {
  // "srpNmiMask" read with two defaults that differ in every bit tells
  // whether it is set at all.
  const uint32_t set = bootKey("srpNmiMask", kNmiMaskBase);
  // With the key absent the two reads return their complementary defaults and the test holds,
  // giving 0xC8BE0400. With the key set, both reads return the same value, which can never equal
  // its own complement, so even a key equal to the base mask is recognised as set.
  if (~set == bootKey("srpNmiMask", ~kNmiMaskBase)) return kNmiMaskBase | kNmiMaskUnset;
  // Zero selects the plain base mask and does not mask out every bit; any other value is used as
  // given.
  return set == 0 ? kNmiMaskBase : set;
}

void C14BootSrp::bootEngineRegisters(C14Acc* acc) {
  const uint32_t misc = miscCfg(C14Cfg::c14.srp.useAlternateIsn != 0);
  acc->writeLong(kSrpMiscCfg, misc);
  if (C14Boot::at(2)) c14HandleOut(listed(__LINE__) << "SRP Misc Cfg    = 0x" << sform("%08x", misc) << "\n");
  const uint32_t mask = nmiMask();
  acc->writeLong(kSrpNmiMask, mask);
  if (C14Boot::at(2)) c14HandleOut(listed(__LINE__) << "SRP NMI Mask    = 0x" << sform("%08x", mask) << "\n");
  R_SrpTxRecordCfg record{};
  record.setMinLength(0);
  // Only 16 bits are kept, so a key of 65536 becomes a maximum length of 0.
  record.setMaxLength(bootKey("SrpTxRecCfgMaxLen", 4096) & 0xFFFF);
  acc->writeLong(kSrpTxRecordCfg, record.word(0));
  if (C14Boot::at(2))
    c14HandleOut(listed(__LINE__) << "SRP Tx Record Config    = 0x" << sform("%08x", record.word(0)) << "\n");
}

}  // namespace duza
