// The command processor's boot object: its memory controller and the
// layout of its memory, its configuration and tables, the closing of a
// subscriber's VIs and commands around a scrub, its epilog and capture dump;
// and the loading of its macro table.
#include <algorithm>

#include "c14boot_text.h"
#include "common_spec_class_vregs.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14dump.h"
#include "duza/system/c14viprov.h"
#include "duza/system/dfa_macros_instrs.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14sys.h"
#include "hw/api/vregs.h"
#include "hw/c14/c14.h"

namespace duza {

namespace {

constexpr const char* kCmpUnit = "hw/api/C14BootCmp";
constexpr Address kCmpCfg = 0xD0000000;
constexpr Address kCmpError = 0xD0000004;
constexpr Address kCmpBaseSubEvent = 0xD0000008;
constexpr Address kCmpFlightBase = 0xD000000C;
constexpr Address kCmpMacroBase = 0xD0000010;
constexpr Address kCmpFlightTop = 0xD0000014;
constexpr Address kCmpTraceBase = 0xD0000030;
constexpr Address kCmpTraceTop = 0xD0000034;
constexpr Address kCmpTraceNext = 0xD0000038;
constexpr Address kCmpCodes = 0xD0000200;  // + 4 x command code
constexpr Address kCmpUserTrigger = 0xD0010000;
constexpr Address kVitRam = 0xD0040000;  // one CmpVi per VI
constexpr uint32_t kVitBytes = 0x2000;
constexpr Address kCmpSubDmaProt = 0xD0080000;
constexpr uint32_t kSubDmaProtBytes = 0x20000;
constexpr Address kCmpMbm = 0xD0400000;
constexpr Address kCmpMbmPeakUse = 0xD040001C;
constexpr Address kCmpCac = 0xD0500000;
constexpr Address kCmpDmc = 0xD0F00000;
constexpr Address kCmpMemory = 0x80000000;
constexpr Address kPciConfig = 0xDFFF0000;
constexpr uint32_t kPciConfigBytes = 0x8C;
constexpr Address kPciRev = 0xDFFF0008;
constexpr Address kPciMemBase = 0xDFFF0010;
constexpr uint32_t kCmpRangeBytes = 0x59FF8014;  // every register from kCmpMemory on
// The peak-use registers of the SRP's and the TTE's buffer handlers.
constexpr Address kSrpBhPeakUse = 0x6F0110001C;
constexpr Address kTteBhPeakUse = 0x3F4410001C;
// A word each memory the CMP's pipeline reaches: its flush reads one.
constexpr Address kDleFlushWord = 0x2040000000;
constexpr Address kSrpFlushWord = 0x6000000000;
constexpr uint32_t kVis = 256;
constexpr uint32_t kFlushReads = 65;
constexpr uint32_t kFlightBatch = 512;  // entries read at once by the scrub's walk
constexpr uint64_t kMB = 1 << 20;
constexpr uint32_t kMaxTrace = 0x1000000;

duzaOstringstream& cmpLine(int at) { return bootLine(at, kCmpUnit); }
duzaOstringstream& detailLine(int at) { return cmpLine(at) << "     * "; }

void headline(const char* what) {
  if (C14Boot::at(1)) c14HandleOut(cmpLine(__LINE__) << " " << what << "\n");
}
void scrubHeadline(const char* what, Subscr s) {
  if (C14Boot::at(1)) c14HandleOut(cmpLine(__LINE__) << " " << what << subscrText(s) << "\n");
}
void chipIsNull() {
  if (C14Boot::at(1)) c14HandleOut(cmpLine(__LINE__) << "  Chip is null\n");
}
void sliceError(int at, const char* text) { c14HandleSliceError(cmpLine(at) << "%Error: " << text); }

// The VIs the provider holds in use for the subscriber, in VI order.
template <class Step>
void forEachViOf(Subscr s, Step step) {
  for (vinum_t v = 0; v < kVis; ++v)
    if (C14ViProv::valid(v) && C14ViProv::entry(v).subscriber == s) step(v);
}

template <class R>
R readReg(C14Acc* acc, Address address) {
  R reg{};
  acc->read(address, reg.bytes, R::kBytes);
  return reg;
}
template <class R>
void writeReg(C14Acc* acc, Address address, const R& reg) {
  acc->write(address, reg.bytes, R::kBytes);
}

// The 32-bit address the CMP's registers hold of a region in its memory.
uint32_t low(Address address) { return uint32_t(address); }

}  // namespace

C14BootDmc& C14BootCmp::memoryController() const { return onDle ? C14Boot::c14.dle.dmc : C14Boot::c14.srp.dmc; }
C14CfgDmc& C14BootCmp::memoryConfig() const { return onDle ? C14Cfg::c14.dle.dmc : C14Cfg::c14.srp.dmc; }
bool C14BootCmp::memoryPresent() const {
  return present() || (onDle ? C14Boot::c14.dle.present() : C14Boot::c14.srp.present());
}

void C14BootCmp::bootCmp(C14Acc* acc) {
  trace("bootCmp");
  if (C14Boot::at(1)) c14HandleOut(cmpLine(__LINE__) << " Booting Cmp (on " << (onDle ? "DLE" : "SRP") << ")\n");
  C14ViProv::setBaseMbufs(hw::c14::kWaitBuffers);
  // A control point started again finds the complex running the VIs the
  // last one left open, which it takes over: their tables, the CMP's memory
  // and registers stay as they are, and only the layout is made again.
  running_ = C14ViProv::earlierProvider() != 0;
  if (running_ && C14Boot::at(1))
    c14HandleOut(cmpLine(__LINE__) << "  Cmp running the VIs of an earlier control point: kept as it is\n");
  if (memoryPresent()) bootMemoryController(acc);
  if (!present()) return chipIsNull();
  checkRev(acc);
  const uint32_t host = C14Sys::hostMemSize();
  const uint32_t hostLog = log2(host - 1) + 1;
  if (C14Boot::at(2))
    c14HandleOut(detailLine(__LINE__) << "Duza Memory    = " << oDec << (host >> 20) << " MB (" << hostLog << ")\n");
  if (!running_) {
    programCfg(acc, hostLog);
    acc->writeZero(kVitRam, kVitBytes);
    acc->writeZero(kCmpSubDmaProt, kSubDmaProtBytes);
  }
  flightEntries = sizeFlightTable(memoryConfig().memSize());
  layOut(acc);
  if (!running_) {
    writeCodeTable(acc);
    cac.boot(kCmpCac, acc);
  }
  bootBufferManager(acc);
  if (C14Cfg::c14.capEna != 0) layOutTrace(acc);
  if (C14Boot::at(2))
    c14HandleOut(detailLine(__LINE__) << "Unused memory  = 0x" << C14AddrText(region->next()) << " - 0x"
                                      << C14AddrText(region->endUnusedAddr()) << "\n");
  if (C14Sys::varLong("cmpForceNmi", 0) != 0) {
    if (C14Boot::at(0)) c14HandleOut(cmpLine(__LINE__) << "Forcing NMI: ,cmpForceNmi=1\n");
    R_CmpUserTrigger trigger{};
    trigger.setNmi(1);
    C14Sys::pciWrite(kCmpUserTrigger, trigger.bytes, R_CmpUserTrigger::kBytes);
  }
}

// The memory controller where the PCI memory base puts the CMP's memory,
// booted and cleared, and the allocator of that memory.
void C14BootCmp::bootMemoryController(C14Acc* acc) {
  C14BootDmc& dmc = memoryController();
  C14CfgDmc& cfg = memoryConfig();
  dmc.configure(kCmpDmc, kCmpMemory, &cfg, 1);
  const auto memBase = readReg<R_PciMemBase>(acc, kPciMemBase);
  const auto pciRev = readReg<R_PciRev>(acc, kPciRev);
  const Address base = Address(memBase.word(0) & 0xFF) << 24;
  if (C14Boot::at(2)) {
    c14HandleOut(detailLine(__LINE__) << "PciRev         = 0x" << sform("%02x", pciRev.word(0) >> 24) << "\n");
    c14HandleOut(detailLine(__LINE__) << "PciMemBase     = " << C14AddrText(base) << "\n");
  }
  dmc.configure(kCmpDmc, base, &cfg, 1);
  if (!running_) dmc.bootAndClear(acc, true);
  if (C14Boot::at(2))
    c14HandleOut(detailLine(__LINE__) << "Completed CmpDmc, memory=" << oDec << uint32_t(cfg.memSize() >> 20)
                                      << "MB\n");
  region.emplace("CmpRam", kCmpMemory, cfg.memSize());
}

void C14BootCmp::programCfg(C14Acc* acc, uint32_t hostMemLog) {
  auto cfg = readReg<R_CmpCfg>(acc, kCmpCfg);
  cfg.setDuzaMemLog(hostMemLog & 0x3F);
  cfg.setTraceTraffic(C14Cfg::c14.capEna != 0 ? 1 : 0);
  if (C14Sys::varLong("cmpNoMbmDealloc", 0) != 0) {
    cfg.setNoMbmDealloc(1);
    if (C14Boot::at(2)) c14HandleOut(detailLine(__LINE__) << "Cmp Mbh Dealloc= disabled\n");
  }
  if (C14Sys::varLong("pci64", 1) != 0) cfg.setPci64Ena(1);
  cfg.setPciSingleThread(C14Sys::varLong("pciSingleThread", 1) != 0 ? 1 : 0);
  writeReg(acc, kCmpCfg, cfg);
}

uint32_t C14BootCmp::sizeFlightTable(uint64_t memory) {
  const bool small = memory <= kSmallMemory;
  if (small) C14Cfg::c14.numSessions = std::min(C14Cfg::c14.numSessions, kSmallMemorySessions);
  const uint32_t entries = small ? kSmallFlightEntries : kLargeFlightEntries;
  if (C14Boot::at(2)) c14HandleOut(detailLine(__LINE__) << "# Tags/Buffers = " << oDec << (entries >> 10) << "K\n");
  return entries;
}

// The flight table, the sub-event area, the buffer manager's stack and the
// macro area, bottom-up in the CMP's memory, and the registers that name
// them.
void C14BootCmp::layOut(C14Acc* acc) {
  const Address flight = region->calloc(Address(flightEntries) * CmpFlight::kBytes, kMB, "M_CmpFlight");
  zeroAndName(acc, flight, flightEntries * CmpFlight::kBytes, kCmpFlightBase);
  if (!running_) acc->writeLong(kCmpFlightTop, low(region->next()));
  if (C14Boot::at(2)) c14HandleOut(detailLine(__LINE__) << "Base Flight    = " << C14AddrText(flight) << "\n");
  const Address subEvent = region->calloc(kMB, kMB, "M_CmpSubEvent");
  zeroAndName(acc, subEvent, uint32_t(kMB), kCmpBaseSubEvent);
  if (C14Boot::at(2)) c14HandleOut(detailLine(__LINE__) << "Base SubEvent  = " << C14AddrText(subEvent) << "\n");
  mbmCfg.stackBase = region->malloc(Address(flightEntries) * 4, 0x10000, "M_CmpMbmStack");
  if (C14Boot::at(2))
    c14HandleOut(detailLine(__LINE__) << "Base Mbm Stack = " << C14AddrText(mbmCfg.stackBase) << "\n");
  const Address macros = region->calloc(kDfaMacroTableBytes, 0x10000, "M_CmpMacros");
  if (!running_) acc->writeLong(kCmpMacroBase, low(macros));
  if (C14Boot::at(2)) c14HandleOut(detailLine(__LINE__) << "Base Macros =    " << C14AddrText(macros) << "\n");
  if (!running_) loadMacros(acc, macros);
  flightTable = flight;
}

// A zeroed area of the CMP's memory and the register that names it (left
// alone while the complex runs).
void C14BootCmp::zeroAndName(C14Acc* acc, Address area, uint32_t bytes, Address reg) {
  if (running_) return;
  acc->writeZero(area, bytes);
  acc->writeLong(reg, low(area));
}

void C14BootCmp::loadMacros(C14Acc* acc, Address macros) {
  if (C14Boot::at(3)) c14HandleOut(cmpLine(__LINE__) << "  Loading Macro Instructions\n");
  const bool direct = acc->setDirect(C14Sys::isBootFast(8));
  dfa_macros_instrs__load(acc, macros);
  acc->setDirect(direct);
  if (C14Boot::at(3))
    c14HandleOut(detailLine(__LINE__) << "Macro Signature = " << sform("%08x", kMacroSignature) << "\n");
}

// One word per command code: its fixed length in words and its kind.
void C14BootCmp::writeCodeTable(C14Acc* acc) {
  for (uint32_t code = 0; code < 128; ++code) {
    const C14CmdCodeEntry& info = c14_cmd_code_info[code];
    R_CmpCodes word{};
    word.setLength(uint32_t(info.fixedLength >> 2) & 0xF);
    word.setMultiResp(info.multiRtn != 0 ? 1 : 0);
    word.setVariableLen(info.varLength != 0 ? 1 : 0);
    word.setNoDuza(info.notSendable != 0 ? 1 : 0);
    writeReg(acc, kCmpCodes + 4 * code, word);
  }
}

// The buffer manager's block and settings (set again before each use: the
// complex object is copied whole when a process starts afresh).
void C14BootCmp::configureMbm() { mbm.configure(kCmpMbm, &mbmCfg, false); }

// The buffers the CMP's buffer manager hands out: the flight entries from
// entry 256 on, named by their address.
void C14BootCmp::bootBufferManager(C14Acc* acc) {
  mbmCfg.numBuffers = flightEntries - 256;
  mbmCfg.firstBuffer = uint32_t((flightTable + 0x4000) & 0x7FFFFFFF);
  mbmCfg.bufferIncrement = CmpFlight::kBytes;
  configureMbm();
  if (!running_) mbm.boot(acc);
}

void C14BootCmp::layOutTrace(C14Acc* acc) {
  const uint32_t size = std::min(C14BootCap::calcTraceBufferSize(low(region->avail()), 1, false), kMaxTrace);
  if (C14Boot::at(2))
    c14HandleOut(detailLine(__LINE__) << "Capturing      = ENABLED, " << oDec << (size >> 16) << "KMsg Deep\n");
  const Address trace = region->calloc(size, kMB, "M_CmpTrace", true);
  zeroAndName(acc, trace, size, kCmpTraceBase);
  if (!running_) {
    acc->writeLong(kCmpTraceNext, low(trace));
    acc->writeLong(kCmpTraceTop, low(region->next()));
  }
  if (C14Boot::at(2))
    c14HandleOut(detailLine(__LINE__) << "Base Cmp Capt  = " << C14AddrText(trace) << "-" << C14AddrText(region->next())
                                      << "\n");
}

// The part of the CMP's memory that phase Cmp left free, tested.
void C14BootCmp::bootMem(C14Acc* acc) {
  headline("Booting Cmp");
  trace("bootMem");
  if (memoryPresent() && region && !running_) {
    const Address used = region->next() - region->startAddr();
    C14BootDmc::diagMem(acc, memoryController().memAddr() + used, memoryConfig().memSize() - used);
  }
  if (!present()) chipIsNull();
}

void C14BootCmp::checkLocation(C14Acc* acc) {
  trace("checkLocation");
  onDle = false;
  if (present()) {
    R_CmpRev rev{};
    const bool direct = acc->setDirect(true);
    acc->read(C14BootC14::kCmpRev, rev.bytes, R_CmpRev::kBytes);
    acc->setDirect(direct);
    onDle = rev.getOnDle() != 0;
  }
  C14Boot::c14.dle.m_hasCmp = onDle;
  C14Boot::c14.srp.hasCmp = !onDle;
}

void C14BootCmp::bootFinal(C14Acc* acc) {
  trace("bootFinal");
  headline("Booting Cmp Final");
  if (!present()) return chipIsNull();
  R_CmpCfg cfg{};
  acc->read(kCmpCfg, cfg.bytes, R_CmpCfg::kBytes);
  cfg.setTteUsageEvents(1);
  acc->write(kCmpCfg, cfg.bytes, R_CmpCfg::kBytes);
}

void C14BootCmp::scrubIsolate(C14Acc*, Subscr s) {
  trace("scrubIsolate", subscrText(s));
  scrubHeadline("Scrub Isolate Cmp ", s);
  bool first = true;
  forEachViOf(s, [&](vinum_t v) {
    if (C14Boot::at(2)) c14HandleOut(detailLine(__LINE__) << sform("vi%03x", v) << " shutdown\n");
    C14ViProv::viCloseShutdown(v);
    if (!first) return;
    first = false;
    // Every event entry of the subscriber now points at this VI, whose
    // traffic is received and dropped.
    if (C14Boot::at(2))
      c14HandleOut(detailLine(__LINE__) << sform("vi%03x", v) << " receive & drop traffic for all subscr events\n");
    C14ViProv::eventResetDeadVi(C14ChipNum::DUZA, s, 0, v);
  });
}

void C14BootCmp::scrubClean(C14Acc* acc, Subscr s) {
  trace("scrubClean", subscrText(s));
  scrubHeadline("Scrub Clean Cmp ", s);
  if (!C14Boot::s_scrubMultiSubscr) scrubFlushCmpPipe(acc, onDle ? kDleFlushWord : kSrpFlushWord);
  forEachViOf(s, [&](vinum_t v) { scrubVi(acc, s, v); });
  scrubDma(s);
}

// The subscriber's commands still in flight on VI `vi`: killed in the
// flight table, and the VI's count cleared.
void C14BootCmp::scrubVi(C14Acc* acc, Subscr s, uint32_t vi) {
  const Address at = kVitRam + CmpVi::kBytes * vi;
  CmpVi entry{};
  acc->read(at, entry.bytes, CmpVi::kBytes);
  if (entry.getValid() == 0)
    c14HandleSliceError(cmpLine(__LINE__) << "%Error: Closing VIN that isn't valid: " << sform("vi%03x", vi));
  if (entry.getFlightCnt() == 0) return;
  scrubFlightTable(acc, s, vi, entry.getFlightCnt());
  acc->writeLong(at + 4, 0);
}

// The subscriber dropped from every host page's DMA permission.
void C14BootCmp::scrubDma(Subscr s) {
  uint32_t cleared = 0;
  const uint32_t host = C14Sys::hostMemSize();
  for (uint64_t page = 0; page < host; page += 4096) {
    if (C14Sys::dmaPageScrub(s, page) == 0) continue;
    if (cleared++ == 0 && C14Boot::at(2)) c14HandleOut(cmpLine(__LINE__) << "  Scrubbing CmpDma\n");
  }
  if (cleared != 0 && C14Boot::at(2))
    c14HandleOut(detailLine(__LINE__) << "CmpDma Cleared = " << oDec << cleared << "\n");
}

void C14BootCmp::scrubFlushCmpPipe(C14Acc* acc, Address address) {
  if (C14Sys::varLong("cmpNewFlush", 0) != 0 && cac.flush(acc, true)) return;
  auto cfg = readReg<R_CmpCfg>(acc, kCmpCfg);
  cfg.setCacheFlush(1);
  writeReg(acc, kCmpCfg, cfg);
  {
    C14AccVi vi(acc->vip());
    ArenaBytes word(4);
    vi.readManyTimes(address, word.data(), 4, kFlushReads);
  }
  cfg = readReg<R_CmpCfg>(acc, kCmpCfg);
  cfg.setCacheFlush(0);
  writeReg(acc, kCmpCfg, cfg);
}

void C14BootCmp::scrubFlightTable(C14Acc* acc, Subscr, uint32_t vi, uint32_t expected) {
  if (C14Boot::at(2))
    c14HandleOut(cmpLine(__LINE__) << "  " << sform("vi%03x", vi) << ": scrub flight table, " << oDec << expected
                                   << " msgs\n");
  const Address base = acc->readLong(kCmpFlightBase), top = acc->readLong(kCmpFlightTop);
  if (C14Boot::at(9))
    c14HandleOut(detailLine(__LINE__) << "Base Flight    = " << C14AddrText(base) << " - " << C14AddrText(top) << "\n");
  if (base == 0 || top == 0) return sliceError(__LINE__, "Flight base or top address never set\n");
  static CmpFlight batch[kFlightBatch];  // 32 KB: off the fiber's stack
  uint32_t killed = 0;
  Address at = base;
  for (uint64_t left = top > base ? (top - base) / CmpFlight::kBytes : 0; killed < expected && left > 0;) {
    const auto n = uint32_t(std::min<uint64_t>(left, kFlightBatch));
    acc->read(at, batch, n * CmpFlight::kBytes);
    for (uint32_t i = 0; i < n; ++i, at += CmpFlight::kBytes) {
      CmpFlight& entry = batch[i];
      if (entry.getValid() == 0 || entry.getWaitBuf() != 0 || entry.getVin() != vi) continue;
      if (C14Boot::at(9))
        c14HandleOut(detailLine(__LINE__) << sform("vi%03x", vi) << ": Kill tag="
                                          << sform("%08x", uint32_t(((at >> 6) & 0xFFFFFF) | 0x04000000)) << " "
                                          << C14CmdCode::ascii((entry.getMsgW0() >> 21) & 0x7F) << "\n");
      entry.fieldsZero();
      acc->write(at, entry.bytes, CmpFlight::kBytes);
      ++killed;
    }
    left -= n;
    C14Sys::poll();
  }
  if (killed != expected)
    c14HandleSliceError(cmpLine(__LINE__)
                        << "%Error: Wrong # of flight buffers cleared, got " << oDec << killed << " exp " << expected);
}

void C14BootCmp::scrubDone(C14Acc*, Subscr s) {
  trace("scrubDone", subscrText(s));
  scrubHeadline("Scrub Done Cmp ", s);
  forEachViOf(s, [](vinum_t v) {
    if (C14Boot::at(2)) c14HandleOut(detailLine(__LINE__) << sform("vi%03x", v) << " close\n");
    C14ViProv::viCloseFinal(v);
  });
}

void C14BootCmp::epilog(C14Acc* acc) {
  trace("epilog");
  headline("Epilog Cmp");
  if (!present()) return chipIsNull();
  R_CmpError error{};
  acc->read(kCmpError, error.bytes, R_CmpError::kBytes);
  if (error.getAnyErr() != 0)
    c14HandleSliceWarn(cmpLine(__LINE__) << "%Warning: CmpErrors detected.  CmpError=\n\t" << error.dump("\n\t")
                                         << "\n");
  epilogVit(acc);
  if (C14Boot::at(2)) c14HandleOut(cmpLine(__LINE__) << "  Epilog CmpMbm\n");
  configureMbm();
  mbm.epilog(acc, false);
  if (C14Boot::c14.tte.present() && memoryPresent()) epilogPeakUse(acc);
}

// The VI table: the VIs the CMP holds open, and those of a subscriber with
// commands still in flight.
void C14BootCmp::epilogVit(C14Acc* acc) {
  if (C14Boot::at(2)) c14HandleOut(cmpLine(__LINE__) << "  Epilog CmpVit\n");
  static CmpVi table[kVis];  // 8 KB: off the fiber's stack
  acc->read(kVitRam, table, sizeof table);
  uint32_t open = 0;
  for (vinum_t v = 0; v < kVis; ++v) {
    const CmpVi& vi = table[v];
    if (vi.getValid() == 0) continue;
    ++open;
    if (vi.getSubscr() != 0 && vi.getFlightCnt() != 0 && C14Boot::at(2))
      c14HandleOut(detailLine(__LINE__) << sform("vi%03x", v) << "  InFlightCnt=" << oDec << vi.getFlightCnt() << "\n");
  }
  if (C14Boot::at(2)) c14HandleOut(detailLine(__LINE__) << "Vis Open       = " << oDec << open << "\n");
}

// The buffer manager's peak use beside an estimate from the SRP's and the
// TTE's buffer handlers.
void C14BootCmp::epilogPeakUse(C14Acc* acc) {
  const uint32_t actual = acc->readLong(kCmpMbmPeakUse);
  const uint32_t srp = acc->readLong(kSrpBhPeakUse), tte = acc->readLong(kTteBhPeakUse);
  const uint32_t estimate = 2 * srp + (9 * tte) / 2;
  if (!C14Boot::at(2)) return;
  c14HandleOut(detailLine(__LINE__) << "Est buf peak w/8 edits = " << oDec << estimate << "\n");
  c14HandleOut(detailLine(__LINE__) << "Act buf / est peak     = "
                                    << sform("%5.2f%%", 100.0 * actual / (estimate + 0.00001)) << "\n");
}

void C14BootCmp::captureDump(C14Acc* acc, C14DumpReadVi* reader) {
  trace("captureDump");
  headline("CaptureDump Cmp");
  if (!present()) return chipIsNull();
  scrubFlushCmpPipe(acc, kSrpFlushWord);
  reader->regLongDump(FA_CmpMacroSignature, kMacroSignature);
  reader->regsDump(kPciConfig, kPciConfigBytes);
  reader->regsDump(kCmpMemory, kCmpRangeBytes);
  if ((reader->options() & 4) != 0 && region) {
    reader->memDump(region->startAddr(), uint32_t(region->size()));
  } else if ((reader->options() & 1) != 0 && C14Cfg::c14.capEna != 0) {
    const uint32_t base = acc->readLong(kCmpTraceBase), top = acc->readLong(kCmpTraceTop);
    reader->memDump(base, top - base);
  }
}

}  // namespace duza
