// The TCP termination engine's boot: its memory laid out for the TCBs, the
// templates, the output queues and the TCB handler's free stack, the
// engine's registers from the configuration keys, the statistics engine
// cleared and the engine connected to the fabric; its revision check, NMI
// forcing and clearing, TCB flush and SYN-cookie secret.
#include <algorithm>

#include "c14boot_text.h"
#include "c14boot_tte_regs.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14sys.h"
#include "tte_spec_class_vregs.h"

namespace duza {

using namespace tte;  // NOLINT(google-build-using-namespace): the chip's own registers

namespace {

// Brings the engine up in two phases that may come in one call or in separate ones. The memory
// phase creates the allocator, and the base phase carves the TCBs, the output queues, the free
// stack and the capture buffer out of it in that order. The layout is stored both in the object's
// members and in the shared configuration, where the later steps and the scrub code pick it up.
// Registers are composed from configuration keys with defaults and written as whole words. The
// fabric is enabled last, once the memory and the other registers are in place.
constexpr uint32_t kTcbUnit = 131072;  // TCBs come in multiples of it
constexpr Address k64K = 0x10000;
// Serves as both size and alignment of the output queue area, because the register that points to
// it has no room for address bits below 22.
constexpr Address kOqBytes = 4u << 20;
// Used when the key tteDbgReg is not set; bootEngineRegisters then overwrites the fields that have
// keys of their own.
constexpr uint32_t kDbgRegReset = 0x6E03F;
constexpr uint32_t kNmiMaskDefault = 0xC0000000;  // capTrigger and rdStrFault
constexpr uint32_t kFabricReset = 2;
constexpr uint32_t kUsecBase100MHz = 398;
constexpr uint32_t kStatFastCntrsBytes = 4096 * 4;
constexpr uint32_t kCongestionEntries = 64;
constexpr uint32_t kFlushedTemplates = 128;

duzaOstringstream& line(int at) { return bootLine(at, kTteUnit); }
void say(int level, int at, const char* text) {
  if (C14Boot::at(level)) c14HandleOut(line(at) << text << "\n");
}
void sliceError(int at, const char* text) { c14HandleSliceError(line(at) << "%Error: " << text); }

}  // namespace

// The handlers are given the addresses of their configuration structs, not values. bootBase fills
// in cfg.bm just before tbh.boot, so these structs must outlive the engine object.
C14BootTte::C14BootTte() : C14BootEngine("C14BootTte", C14ChipNum::TTE, &C14Cfg::c14.tte.present) {
  C14CfgTte& cfg = C14Cfg::c14.tte;
  dmc.configure(kTteDmc, kMemory, &cfg.dmc, 1);
  tbh.configure(kTteTbh, &cfg.bm, true);
  cap.configure(kTteCap);
  pcn.configure(kTtePcn);
}

// Computes the layout without touching the chip. With 131072 sessions and 4096 templates, total is
// 131072, the room left is 131072 - 4096 - 1 = 126975, and rounding down to a multiple of 32 gives
// 126944 buffers. With 100000 sessions the session count is the smaller number and stays 100000. A
// non-null fault means the other fields must not be used.
TteTcbLayout C14BootTte::sizeTcbs(uint32_t sessions, uint32_t templates, uint32_t useMemory, uint32_t setMaxTcbs) {
  // Past this test sessions is at least 33, so sessions - 1 below cannot wrap.
  if (sessions <= 32) return {.fault = sform("Num sessions is too small (%u)!\n", sessions)};
  // Rounds up to whole units: 131072 sessions need one unit, 131073 need two, which is 262144
  // TCBs.
  const uint32_t total = ((sessions - 1) / kTcbUnit + 1) * kTcbUnit;
  // Dividing the memory, rather than multiplying total by 256, keeps the comparison within 32
  // bits. One unit of 131072 TCBs takes 32 MB.
  if (total > useMemory / kTcbBytes) return {.fault = sform("Not enough room to support %u TCBs!\n", sessions)};
  // The extra 1 taken off is TCB 0, which lies in the total but is not a buffer.
  uint32_t buffers = total - templates - 1 < sessions ? total - templates - 1 : sessions;
  buffers &= ~31u;
  if (setMaxTcbs != 0) {
    if (setMaxTcbs % 32 != 0) return {.fault = sform("setMaxTcbs=%u needs to be evenly divisible by 32\n", setMaxTcbs)};
  }
  // Kept so that bootBase can log the number which setMaxTcbs replaced.
  const uint32_t computed = buffers;
  if (setMaxTcbs != 0) buffers = setMaxTcbs;
  if (buffers == 0) return {.fault = "Number of TCB buffers is negative!\n"};
  return {.total = total, .buffers = buffers, .computed = computed};
}

// The base phase depends on the allocator that the memory phase leaves in the member memory, so a
// base-only call works only after an earlier memory call on the same object. With noTteSmmBufs
// set, the memory phase still runs and the base phase is skipped.
void C14BootTte::boot(C14Acc* acc, C14BootPhase phase) {
  C14Boot::init();
  say(1, __LINE__, " Booting Tte");
  if (!present()) return say(1, __LINE__, "  Chip is null");
  C14CfgTte& cfg = C14Cfg::c14.tte;
  if (phase.has(C14BootPhase::Mem)) {
    checkRev(acc);
    dmc.bootAndClear(acc, false);
    // Each memory phase starts a fresh allocator over the whole RAM, so addresses handed out by an
    // earlier boot no longer count as taken.
    memory.emplace("TteRam", kMemory, cfg.dmc.memSize());
  }
  if (!phase.has(C14BootPhase::Base)) return;
  if (C14Cfg::c14.noTteSmmBufs != 0) return say(1, __LINE__, "     * Skipping init, noTteSmmBufs");
  if (!memory) return sliceError(__LINE__, "The TTE's memory phase did not run\n");
  bootBase(acc, cfg);
}

// The order matters here: the allocations decide the addresses, cfg.bm has to be complete before
// tbh.boot, and the capture buffer is sized from what the others leave.
void C14BootTte::bootBase(C14Acc* acc, C14CfgTte& cfg) {
  // Zero stands for the whole memory; the resolved size is written back to the configuration, so
  // later readers see the real number.
  if (cfg.useMemory == 0) cfg.useMemory = uint32_t(cfg.dmc.memSize());
  say(1, __LINE__, "     * Configuration Information");
  if (C14Boot::at(2)) {
    c14HandleOut(line(__LINE__) << "     * PE Chip        = " << c14ChipAscii(cfg.testChips[0]) << "\n");
    c14HandleOut(line(__LINE__) << "     * Object Pr Chip = " << c14ChipAscii(cfg.testChips[1]) << "\n");
    c14HandleOut(line(__LINE__) << "     * Use Memory     = " << oDec << cfg.useMemory << " bytes\n");
    c14HandleOut(line(__LINE__) << "     * TCB Templates  = " << oDec << cfg.numTcbs << "\n");
  }
  const TteTcbLayout sizing = sizeTcbs(C14Cfg::c14.numSessions, cfg.numTcbs, cfg.useMemory, cfg.setMaxTcbs);
  // Leaves before anything is allocated or programmed, so after a sizing fault this function has
  // not enabled the fabric.
  if (sizing.fault != nullptr) return sliceError(__LINE__, sizing.fault);
  if (cfg.setMaxTcbs != 0 && C14Boot::at(0))
    c14HandleOut(line(__LINE__) << "     * Overriding TCB buffers=" << oDec << sizing.computed
                                << " with setMaxTcbs=" << cfg.setMaxTcbs << "\n");
  const uint32_t total = sizing.total;
  // The area covers the templates too, since they sit at its upper end. Its 64 KB alignment lets
  // layOutTcbs round the template base within the area.
  layOutTcbs(memory->malloc(Address(total) * kTcbBytes, k64K, "M_TteTcb"), total, cfg);
  bootOutputQueues(acc);
  // One 32-bit word per TCB, sized by total rather than by the usable buffers: 131072 TCBs take
  // 512 KB.
  const Address stack = memory->malloc(Address(total) * 4, k64K, "M_TteTcbStack");
  if (C14Boot::at(2)) {
    c14HandleOut(line(__LINE__) << "     * Tot # TCBs     = " << oDec << total << " (including templates)\n");
    c14HandleOut(line(__LINE__) << "     * Usable TCBs    = " << oDec << sizing.buffers << " (excluding templates)\n");
    c14HandleOut(line(__LINE__) << "     * TCB Base Adrs  = 0x" << C14AddrText(tcbBase) << " (SessionId=0)\n");
    c14HandleOut(line(__LINE__) << "     * TCB Stack Ptr  = 0x" << C14AddrText(stack) << "\n");
  }
  cac.boot(kTteCache, acc);
  // The free stack holds TCBs 1 to buffers: TCB 0 is never handed out.
  cfg.bm.numBuffers = sizing.buffers;
  cfg.bm.stackBase = stack;
  // Buffers are named by TCB number, which is the address divided by 256. Adding 1 steps over TCB
  // 0, and the increment of 1 below moves one TCB at a time.
  cfg.bm.firstBuffer = uint32_t(tcbBase / kTcbBytes) + 1;
  cfg.bm.bufferIncrement = 1;
  tbh.boot(acc);
  bootStatEngine(acc);
  // Has to follow the mallocs above, because the trace buffer is sized from memory->avail(); a
  // malloc placed after it could find the memory used up.
  bootCapture(acc);
  pcn.boot(acc);
  bootUsecBase(acc);
  // Uses the base that layOutTcbs settled on, which can differ from the one the configured
  // template count would give.
  bootTemplates(acc, templateBase);
  if (C14Boot::at(2)) {
    c14HandleOut(line(__LINE__) << "     * Unused memory  = 0x" << C14AddrText(memory->next()) << " - 0x"
                                << C14AddrText(memory->endUnusedAddr()) << "\n");
  }
  bootEngineRegisters(acc);
  bootFabric(acc);
}

// Puts the templates at the top of the TCB area and makes their base a multiple of 64 KB, which
// bootTemplates insists on. 64 KB holds 256 TCBs, so that number decides between the two ways of
// aligning. An already aligned base is kept as it is.
void C14BootTte::layOutTcbs(Address tcbs, uint32_t total, C14CfgTte& cfg) {
  uint32_t templates = cfg.numTcbs;
  Address base = tcbs + Address(total - templates) * kTcbBytes;
  // With total 131072 and 100 templates, the base would be TCB 130972. It drops to 130816, the
  // templates take 130816 to 130915, and the 156 TCBs above them are not used.
  if (base % k64K != 0 && templates < k64K / kTcbBytes) {
    // Fewer templates than 64 KB holds would all be dropped below the next
    // boundary: their base goes down to the one below, and the TCBs above
    // them stay unused.
    base = base / k64K * k64K;
  } else if (base % k64K != 0) {
    if (C14Boot::at(1))
      c14HandleOut(line(__LINE__) << "Template Base Address Should be aligned on a 64Kbyte Boundary [0x"
                                  << C14AddrText(base) << "]!!\n");
    // Must be computed before base moves. With total 131072 and 1000 templates, the base is TCB
    // 130072, which is 24 TCBs past a boundary, so 1000 + 24 - 256 = 768 templates remain. The new
    // base is TCB 130304, and 131072 - 130304 is again 768. Templates number at least 256 here, so
    // the subtraction cannot wrap.
    const uint32_t coerced = templates + uint32_t(base % k64K) / kTcbBytes - uint32_t(k64K / kTcbBytes);
    if (C14Boot::at(1))
      c14HandleOut(line(__LINE__) << "Coercing Number of Templates from " << oDec << templates << " to " << coerced
                                  << "!!\n");
    templates = coerced;
    // Writing the reduced count back keeps the configuration in step with the layout; a repeated
    // boot with the same total then finds an aligned base and changes nothing.
    cfg.numTcbs = templates;
    base = base / k64K * k64K + k64K;
    if (C14Boot::at(1))
      c14HandleOut(line(__LINE__) << "Coercing Template Base Address to align on a 64Kbyte boundart [0x"
                                  << C14AddrText(base) << "]!!\n");
  }
  tcbBase = tcbs;
  templateBase = base;
  templateCount = templates;
  // Counts the TCBs below the templates, TCB 0 included. The epilog and the capture dump use it as
  // the bound of their walks.
  tcbCount = uint32_t((base - tcbs) / kTcbBytes);
  cfg.tcbBase = tcbs;
  cfg.templateBase = base;
  // Counted from the start of TTE memory and not from the first TCB, so it includes whatever lies
  // in front of the TCB area.
  cfg.templateSessionIdOffset = uint32_t((base - kMemory) / kTcbBytes);
  cfg.tcbCount = tcbCount;
}

void C14BootTte::bootOutputQueues(C14Acc* acc) {
  const Address area = memory->malloc(kOqBytes, kOqBytes, "M_TteOqBaseAdrs");
  if (C14Boot::at(2)) c14HandleOut(line(__LINE__) << "     * Oq Base Adrs   = 0x" << C14AddrText(area) << "\n");
  R_TteOqCfg oq{};
  // The field takes six bits, address bits 22 to 27: an area at offset 0x2C00000 is stored as 11.
  oq.setbaseAdrs(uint32_t(area >> 22) & 0x3F);
  oq.setnoFifoCache(bootFlag("tteNoFifoCache", 0));
  acc->writeLong(kTteOqCfg, oq.word(0));
  const uint32_t now = acc->readLong(kTteOqCfg);
  if (C14Boot::at(3)) c14HandleOut(line(__LINE__) << "     * OqCfg is now   = 0x" << sform("%x", now) << "\n");
}

// cap.boot is called even without a trace buffer, with address and size both 0; that happens when
// capEna is 0 or when the calculated size is 0.
void C14BootTte::bootCapture(C14Acc* acc) {
  cap.checkRev(acc);
  Address address = 0;
  uint32_t size = 0;
  if (C14Cfg::c14.capEna != 0) {
    size = cap.calcTraceBufferSize(uint32_t(memory->avail()), 2);
    if (size != 0) address = memory->malloc(size, cap.traceBufferAlignment(size), "M_TteCapBuf", true);
  }
  uint32_t ports = 0;
  if (bootKey("tteCapEnable", 1) != 0) {
    // Each port has its own bit, pic lowest and bkgd highest. With no keys set the mask is 0x1F,
    // tteCapPecEnable=0 makes it 0x1D, and tteCapEnable=0 leaves it at 0 whatever the port keys
    // say.
    ports = bootKey("tteCapPicEnable", 1) | bootKey("tteCapPecEnable", 1) << 1 | bootKey("tteCapRnpoEnable", 1) << 2 |
            bootKey("tteCapRnpiEnable", 1) << 3 | bootKey("tteCapBkgdEnable", 1) << 4;
  }
  cap.disablePorts(ports);
  if (C14Boot::at(2))
    c14HandleOut(line(__LINE__) << "     * TteCapCtrl: Ports Enabled = 0x" << sform("%x", ports) << "\n");
  cap.boot(acc, address, size);
}

// Below 100 MHz the register is left untouched, so the function then does no more than log the
// clock.
void C14BootTte::bootUsecBase(C14Acc* acc) {
  const double clock = cap.coreClock();
  if (C14Boot::at(0)) c14HandleOut(line(__LINE__) << "     * Tte Core ClockFreq = " << clock << " MHz\n");
  if (clock < 100.0) return;
  say(0, __LINE__, "     * Update TTE UsecBase Counter for 100Mhz Operation ");
  R_TteUsecBase usec{};
  usec.setbaseInterval(kUsecBase100MHz);
  acc->writeLong(kTteUsecBase, usec.word(0));
}

void C14BootTte::bootEngineRegisters(C14Acc* acc) {
  // The key seeds the whole word, but the setters that follow replace their fields from their own
  // keys or defaults. A bit given in tteDbgReg therefore survives only where no setter covers it.
  R_TteDbgReg dbg(bootKey("tteDbgReg", kDbgRegReset));
  dbg.setcookiesDisabled(bootFlag("synCookiesDisabled", 0));
  dbg.setcookieClntFirstEnabled(bootFlag("synCookieClntFirstEnabled", 1));
  // The mask keeps the value inside a three-bit field: 5 stays 5, while 9 would become 1.
  dbg.setcookieCngThreshold(bootKey("synCookieCngThreshold", 5) & 7);
  dbg.setmaskPicPecTcbCheck(bootFlag("maskPicPecTcbCheck", 0));
  dbg.setcacRdOnWriteMiss(bootFlag("cacRdOnWriteMiss", 1));
  dbg.setpecCacWriteNc(bootFlag("pecCacWriteNc", 1));
  dbg.setpicCacWriteNc(bootFlag("picCacWriteNc", 1));
  dbg.setbkgdCacWriteNc(bootFlag("bkgdCacWriteNc", 1));
  dbg.setpecRtnsInFlight(bootKey("pecRtnsInFlight", 1) & 3);
  // The key is phrased as an enable and the register bit as a disable, hence the inversion:
  // tteGetPiggy=1 writes 0.
  dbg.setdisableGetPiggyBacks(bootFlag("tteGetPiggy", 1) ^ 1);
  dbg.setdisablePicShunt(bootFlag("disablePicShunt", 1));
  dbg.setdisableFastStartTcp(bootFlag("disableFastStartTcp", 0));
  dbg.setdisableNpTimeWait(bootFlag("disableNpTimeWait", 0));
  dbg.setenableDynWindows(bootFlag("enableDynWindows", 0));
  dbg.setenableHttpMode(bootFlag("enableHttpMode", 0));
  dbg.setenableFlowMode(bootFlag("enableFlowMode", 1));
  dbg.setenableOrphans(bootFlag("enableOrphans", 1));
  dbg.setenableRxTimer(bootFlag("enableRxTimer", 1));
  dbg.setenableDelayedAcks(bootFlag("enableDelAcks", 1));
  if (C14Boot::at(1))
    c14HandleOut(line(__LINE__) << "     * TTE Dbg Register is currently set to 0x" << sform("%x", dbg.word(0))
                                << "\n");
  acc->writeLong(kTteDbgReg, dbg.word(0));

  R_TteNmiMask mask(nmiMask());
  // Replaces this bit even when tteNmiMask was set explicitly; only maskCorruptedTcb can turn it
  // on.
  mask.setcorruptedTcb(bootFlag("maskCorruptedTcb", 0));
  // The fallback is the bit already in the mask, so without the key nothing changes.
  mask.setcapTrigger(bootFlag("tteCapTrigger", mask.getcapTrigger()));
  acc->writeLong(kTteNmiMask, mask.word(0));
  if (C14Boot::at(1))
    c14HandleOut(line(__LINE__) << "     * TTE NMI Mask is currently set to 0x" << sform("%08x", mask.word(0)) << "\n");

  R_TteDbgCap capture{};
  capture.setcapConfig(0x10);
  // The limits apply to the fallback too: an unset key yields 16 and hence 56, and a key of 200
  // yields 120.
  const uint32_t snapLen = std::clamp(bootKey("tteSnapLen", 16), 56u, 120u);
  capture.setcapRnpSnapLen(snapLen);
  if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << "     * TTE RNP SNAPLEN = " << oDec << snapLen << " words\n");
  capture.setcapTriggerEnables(bootKey("tteCapTrigEnable", 0) & 0xFFF);
  capture.settrigOnAutoError(bootFlag("trigOnAutoError", 0));
  capture.settrigOnNoConnect(bootFlag("trigOnNoConnect", 0));
  capture.settrigOnNoSessId(bootFlag("trigOnNoSessId", 0));
  capture.settrigOnRxmtDropConn(bootFlag("trigOnRxmtDropConn", 0));
  capture.settrigOnSynAbort(bootFlag("trigOnSynAbort", 0));
  capture.settrigOnCongestion(bootFlag("trigOnCongestion", 0));
  acc->writeLong(kTteDbgCap, capture.word(0));
  if (C14Boot::at(1))
    c14HandleOut(line(__LINE__) << "     * TTE Cap Controller is currently set to 0x" << sform("%x", capture.word(0))
                                << "\n");

  R_TtePrefetchCfg prefetch{};
  prefetch.setsubscrTrig(bootKey("subscrTrig", 0) & 0xFF);
  prefetch.setsubscrMask(bootKey("subscrMask", 0) & 0xFF);
  acc->writeLong(kTtePrefetchCfg, prefetch.word(0));
  if (C14Boot::at(1))
    c14HandleOut(line(__LINE__) << "     * TTE Prefetch Cfg Register is currently set to 0x"
                                << sform("%x", prefetch.word(0)) << "\n");

  // The key seeds the word, then the two disable bits are overwritten from their own keys.
  R_TteCongestionState congestion(bootKey("tteCongState", 0));
  congestion.setServDisabled(bootFlag("tteServCngDis", 1));
  congestion.setClntDisabled(bootFlag("tteClntCngDis", 0));
  // The 64 entries start out identical; they are consecutive 32-bit words, the last one at byte
  // offset 252.
  for (uint32_t s = 0; s < kCongestionEntries; ++s) acc->writeLong(kTteCongestionState + 4 * s, congestion.word(0));
}

// Distinguishes an unset key, an explicit zero and an explicit value. An explicit value is
// returned unchanged, without the extra bits that the unset case adds.
uint32_t C14BootTte::nmiMask() {
  // "tteNmiMask" read with two defaults that differ in every bit tells
  // whether it is set at all.
  const uint32_t set = bootKey("tteNmiMask", kNmiMaskDefault);
  // A set key returns the same number from both reads, and no number equals its own complement. An
  // unset key returns the two fallbacks, which are complements, so the test holds.
  if (~set == bootKey("tteNmiMask", ~kNmiMaskDefault)) {
    R_TteNmiMask mask(kNmiMaskDefault);
    // Runs through pointers to the setters, so masking one more source by default takes one more
    // entry in the list.
    for (auto setter :
         {&R_TteNmiMask::setstatEngErr, &R_TteNmiMask::setrnpi, &R_TteNmiMask::setrnpo, &R_TteNmiMask::setsmmbRtn,
          &R_TteNmiMask::setsmmbOut, &R_TteNmiMask::setpicRnpTx, &R_TteNmiMask::setpicSnoop, &R_TteNmiMask::setpicFxbm,
          &R_TteNmiMask::setpicCmd, &R_TteNmiMask::setpecTcps, &R_TteNmiMask::setpecSnoop, &R_TteNmiMask::setpecFxbm,
          &R_TteNmiMask::setpecCmd, &R_TteNmiMask::setpecCmdBp})
      (mask.*setter)(1);
    return mask.word(0);
  }
  // An explicit 0 selects the plain default 0xC0000000 rather than an empty mask.
  return set == 0 ? kNmiMaskDefault : set;
}

// Builds the word from a constant instead of reading the register, so an earlier fabric state is
// not carried over. setFabricEnable is the one that preserves the other bits.
void C14BootTte::bootFabric(C14Acc* acc) {
  R_TteFabricState fabric(kFabricReset);
  fabric.setnmiEna(bootFlag("disconnectOnNmi", 1));
  fabric.setmasked(bootFlag("disableTteNmi", 0));
  fabric.setenabled(1);
  acc->writeLong(kTteFabricState, fabric.word(0));
  blockingRead(acc);
  if (C14Boot::at(0))
    c14HandleOut(line(__LINE__) << "     * TTE is now Connected to the Fabric, via TTE-NP (R_TteFabricState=0x"
                                << sform("%x", fabric.word(0)) << ")\n");
  c14HandleOut(line(__LINE__) << "\n");
}

void C14BootTte::bootTemplates(C14Acc* acc, Address base) {
  C14Boot::init();
  if (C14Boot::at(2)) {
    c14HandleOut(line(__LINE__) << "     * TCB Templates  = " << oDec << C14Cfg::c14.tte.numTcbs << "\n");
    c14HandleOut(line(__LINE__) << "     * Template Base  = 0x" << C14AddrText(base) << "\n");
  }
  // The layout step already delivers an aligned base, so this catches a caller passing some other
  // address; the register is then not written.
  if (base % k64K != 0) {
    return c14HandleSliceError(line(__LINE__)
                               << "%Error: Template Base Address Should be aligned on a 64Kbyte Boundary ["
                               << C14AddrText(base) << "]\n!!");
  }
  setTemplateBaseAddr(acc, uint32_t(base));
}

// Composes the word from zero, so each call sets the error injection and drop fields anew from
// their keys; unset keys leave them at 0.
void C14BootTte::setTemplateBaseAddr(C14Acc* acc, uint32_t baseLow) {
  if (!present()) return;
  R_TteTemplateBaseAddr word{};
  word.setaddrHi(baseLow >> 20);
  word.settcpErrInject(bootKey("tteErrInject", 0) & 0xFF);
  word.setfixRcvWnd(bootFlag("fixRcvWnd", 0));
  word.settxDropsLog2(bootKey("txDropsLog2", 0) & 7);
  word.setrxDropsLog2(bootKey("rxDropsLog2", 0) & 7);
  acc->writeLong(kTteTemplateBaseAddr, word.word(0));
  const uint32_t now = acc->readLong(kTteTemplateBaseAddr);
  if (C14Boot::at(1))
    c14HandleOut(line(__LINE__) << "     * TTE TemplateBase/Tcp Err0r Register is now = 0x" << sform("%x", now)
                                << "\n");
}

void C14BootTte::bootStatEngine(C14Acc* acc) {
  say(1, __LINE__, "  bootStatEngine():: Initializing the Stat Engine");
  // The value that setDirect returns is handed back after the clearing, so the access mode chosen
  // for these 16 KB does not outlast the function.
  const bool direct = acc->setDirect(C14Sys::isBootFast(1));
  acc->writeZero(kTteStatFastCntrs, kStatFastCntrsBytes);
  acc->setDirect(direct);
  say(1, __LINE__, "     * Completed Stat Engine initialization");
}

// Takes one of two routes by cache revision: one flush call to the cache, or a command per
// template for at most 128 templates. The scrub, epilog and dump code call this before they read
// TCBs from memory.
void C14BootTte::flushTcbs(C14Acc* acc) {
  if (cac.revB()) {
    cac.flush(acc, true);
    return;
  }
  // Turns the address into a 20-bit TCB number: low address bits 0x01FD0000 give 0x1FD00.
  const uint32_t first = uint32_t(templateBase) / kTcbBytes & 0xFFFFF;
  for (uint32_t i = 0; i < std::min(kFlushedTemplates, templateCount); ++i) acc->accTcbFlush(first + i);
}

uint32_t C14BootTte::checkRev(C14Acc* acc) {
  return C14BootUtil::checkAndGetRev(acc, kTteRev, "Tte", 0x832, 0x850, "");
}

uint32_t C14BootTte::forceNmi(C14Acc* acc) {
  const uint32_t state = acc->readLong(kTteNmiState);
  // Keeps the low four bits as they were read and sets the other 28. The write goes to the alias
  // address, not to the register clearNmiAll uses.
  acc->writeLong(kTteNmiStateAlias, (state & 0xF) | 0xFFFFFFF0);
  C14Sys::simWaitNs(45);
  acc->readLong(kTteNmiState);
  return 0;
}

// Returns the bits still set after the clearing, so 0 means that none remain. When nothing is
// pending it returns early, without touching the DMC.
uint32_t C14BootTte::clearNmiAll(C14Acc* acc, bool quiet) {
  const uint32_t state = acc->readLong(kTteNmiState);
  if (state == 0) return 0;
  if (!quiet && C14Boot::at(0))
    c14HandleOut(line(__LINE__) << "     * Clearing NMI bits: " << R_TteNmiState(state).dump(", ") << "\n");
  dmc.clearNmiAll(acc, quiet);
  C14Sys::simWaitNs(45);
  // Writes back exactly the bits read at the start; one that was raised in the meantime is not in
  // this word and shows up in the returned state.
  acc->writeLong(kTteNmiState, state);
  return acc->readLong(kTteNmiState);
}

// A read-modify-write, so the nmiEna and masked bits chosen by bootFabric stay as they are when
// the epilog disconnects.
void C14BootTte::setFabricEnable(C14Acc* acc, bool enable) {
  if (!present()) return;
  R_TteFabricState fabric(acc->readLong(kTteFabricState));
  fabric.setenabled(enable ? 1 : 0);
  acc->writeLong(kTteFabricState, fabric.word(0));
  acc->readLong(kTteFabricState);
}

// bootFabric ignores the value; it makes the call for the read itself, after writing the fabric
// state.
uint32_t C14BootTte::blockingRead(C14Acc* acc) { return acc->readLong(kTteTbhLCfg); }

// The key tteSynCookie, when set, takes precedence over the argument. The log line leaves the
// secret's value out.
void C14BootTte::setSynCookieSecret(C14Acc* acc, uint32_t secret) {
  say(1, __LINE__, "     * TTE SYN cookie secret register set");
  acc->writeLong(kTteSynCookie, bootKey("tteSynCookie", secret));
}

}  // namespace duza
