// The layer-7 engine's boot: the engine's configuration from "useDle" and
// its keys, its DRAM placed (its own controller's, or what the command
// processor leaves when it sits on the DLE) and laid out from both ends
// (the Get-Object rings and the parser's global tables at the bottom, the
// session context blocks and the capture buffer at the top, the rest the
// control point's), the chip's RAMs cleared and its parsers enabled with
// empty tables; its revision and error checks, NMI forcing and clearing.
#include <algorithm>

#include "c14boot_dle_regs.h"
#include "c14boot_text.h"
#include "dle_spec_class_vregs.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14sys.h"
#include "ose/bytes.h"

namespace duza {

using namespace dle;  // NOLINT(google-build-using-namespace): the chip's own registers

namespace {

// The rings take 0x7C000 bytes, 496 KB, from the bottom of the memory; layOut refuses a chip whose
// global tables would start below that offset.
constexpr Address kGetObjRingsBytes = 0x7C000;
constexpr Address kGblTablesBytes = 0x5000;   // five 4 KB slots
constexpr Address kCmpWindow = 0x2048000000;  // the CMP's memory the DLE takes without an allocator
constexpr Address kCmpWindowBytes = 128 * kMB;
// An absolute chip address, like the two below it, so layOut and bootCapture compare it with
// allocated addresses directly and not with offsets.
constexpr Address kScbFloor = 0x2043000000;  // 48 MB above the window's start
constexpr Address kCapFloor = 0x2043C00000;  // 60 MB
constexpr Address kCapLowestFit = 0x2044000000;
constexpr uint32_t kValidBucketRecords = 16;
constexpr uint32_t kSymRecordBytes = 8;

duzaOstringstream& line(int at) { return bootLine(at, kDleUnit); }
// Returns nothing, so a void method can report and leave in one statement, as boot does with
// "return say(...)". The text is dropped when the debug level is too low, but the return still
// happens.
void say(int level, int at, const char* text) {
  if (C14Boot::at(level)) c14HandleOut(line(at) << text);
}
void sliceError(int at, const char* text) { c14HandleSliceError(line(at) << "%Error: " << text); }

// A register written whole from its key, when the key is nonzero.
template <class Reg>
void writeFromKey(C14Acc* acc, const char* key, Address address, const char* name) {
  // An absent key reads as 0 and is treated like a key set to 0: the register keeps what it holds.
  // A key therefore cannot be used to write zero.
  const Reg reg(C14Sys::varLong(key, 0));
  if (reg.word(0) == 0) return;
  if (C14Boot::at(1))
    c14HandleOut(line(__LINE__) << "     * Setting " << name << " to " << key << "=0x" << sform("%x", reg.word(0))
                                << ":\n\t" << reg.dump(", ") << "\n");
  writeReg(acc, address, reg);
}

// The records of a symbol table whose size code is `code`: 256, 512 or
// 1024, 0 for a table not present.
uint32_t symTableRecords(uint32_t code) { return code >= 1 && code <= 3 ? 128u << code : 0; }

// The chip's generation as its features show it.
const char* generation(const R_DleGblRev& rev, const R_DleParsFeat2& feat2) {
  // The tests go from the highest generation down and the first match wins, so a chip with both a
  // policy engine and a parser is a "4", not a "3".
  if (rev.getnumPolicyEngs() != 0) return "4";
  if (rev.getnumParsers() != 0) return "3";
  return feat2.getstrmCachePerCtx() != 0 ? "2.3" : "2";
}

}  // namespace

C14BootDle::C14BootDle() : C14BootEngine("C14BootDle", C14ChipNum::DLE, &C14Cfg::c14.dle.present) {
  // The controller gets a pointer to the configuration's own dmc entry, the same one from which
  // bootMem and placeMemory take the memory size.
  dmc.configure(kDleDmc, kDleRam, &C14Cfg::c14.dle.dmc, 1);
  cap.configure(kDleCap);
  pcn.configure(kDlePcn);
}

// Callers place it straight after a register write and drop the value: what counts is that a read
// has to come back before the code goes on. Direct access lets 45 ns of simulated time pass first.
uint32_t C14BootDle::blockingRead(C14Acc* acc) {
  if (acc->direct()) C14Sys::simWaitNs(45);
  return acc->readLong(kDleGblSubscrErrs);
}

// fullDle changes just the text of the message; the revision arguments are the same for both uses.
uint32_t C14BootDle::checkRev(C14Acc* acc, bool fullDle) {
  return C14BootUtil::checkAndGetRev(acc, kDleGblRev, "DLE", 0x218, 0x220,
                                     fullDle ? "(using full DLE)" : "(using SPE only)");
}

// The phases may come in one call or in separate ones, but Mem has to run before Base: bootBase
// needs the dleRam that placeMemory creates and the kept_ flag that bootMem sets.
void C14BootDle::boot(C14Acc* acc, C14BootPhase phase) {
  C14Boot::init();
  if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << "Booting DLE" << (m_hasCmp ? " (has CMP)" : "") << "\n");
  if (!present()) return say(1, __LINE__, "  Chip is null.\n");
  if (phase.has(C14BootPhase::Mem)) bootMem(acc);
  if (phase.has(C14BootPhase::Base)) bootBase(acc);
}

void C14BootDle::bootMem(C14Acc* acc) {
  C14CfgDle& cfg = C14Cfg::c14.dle;
  cfg.validate(true);
  cfg.validate(false);
  // One enabled unit is enough: disabParser == 0 counts as full even with useDle at 0 and the
  // policy engine disabled.
  const bool fullDle = cfg.useDle == 1 || cfg.disabParser == 0 || cfg.disabPolicyEng == 0;
  checkRev(acc, fullDle);
  checkErrors(acc, true);
  // Decided before the first configuration write, since it guards the writes that follow in both
  // phases. A kept engine is still measured and laid out, so that the allocator knows which memory
  // is taken.
  kept_ = C14Boot::c14.cmp.running();
  if (kept_) say(1, __LINE__, "  DLE running for an earlier control point: kept as it is\n");
  if (!kept_) {
    writeConfig(acc, cfg);
    writeFromKey<R_DleGblDebugCtls>(acc, "dleDebugCtls", kDleGblDebugCtls, "R_DleGblDebugCtls");
    writeFromKey<R_DleGblSubscrTrig>(acc, "dleSubscrTrig", kDleGblSubscrTrig, "R_DleGblSubscrTrig");
  }
  // A provisional setting, with the largest size and one session unit, for placeMemory to write
  // while the memory is brought up. The real codes replace it below, in the same object, so the
  // start address that placeMemory fills in is carried along.
  R_DleMemConfig memConfig(0);
  memConfig.setmemSizeCode(DleMemCfgSizeE::MEM_1GB);
  memConfig.setnumSess256k(1);
  const uint64_t memMB = cfg.dmc.memSize() >> 20;
  // Rounded up to whole thousands of 1024: 262144 sessions give 256, one more gives 257 and so a
  // second 256k unit below.
  const uint32_t sessK = (C14Cfg::c14.numSessions + 1023) / 1024;
  placeMemory(acc, memConfig, memMB, sessK);
  // placeMemory has no result; an empty dleRam is how it shows that it failed, and bootBase stops
  // on the same test.
  if (!dleRam) return;
  // The code rounds the size down to 128, 256 or 512 MB, which layOut turns back into an end
  // address: 200 MB gives code 0 and 128 MB used, 256 MB gives code 1.
  memConfig.setmemSizeCode(memMB < 256 ? 0 : memMB < 512 ? 1 : 2);
  // Units of 256k sessions, rounded up: 300k sessions need 2 units. Anything above 768k gets 4,
  // the largest value given here.
  memConfig.setnumSess256k(sessK <= 256 ? 1 : sessK <= 512 ? 2 : sessK <= 768 ? 3 : 4);
  // Memory stays disabled until bootBase has cleared the chip's RAMs and laid out the DRAM; it
  // sets this bit near its end.
  memConfig.setenable(0);
  if (!kept_) writeReg(acc, kDleMemConfig, memConfig);
}

// useDle == 1 overrides both disable keys, so the parser and the policy engine are asked for
// whatever those keys say. bootBase later has honoured() check that the chip really shows them.
void C14BootDle::writeConfig(C14Acc* acc, const C14CfgDle& cfg) {
  R_DleGblConfig config(0);
  const bool full = cfg.useDle == 1;
  config.setdisabParser(full ? 0 : cfg.disabParser);
  config.setdisabPolicyEng(full ? 0 : cfg.disabPolicyEng);
  // Only bit 28 of the key counts. The default 0x10000000 gives 1, so the timeout is off unless
  // the key is given with that bit clear.
  config.setnoPosOutTimeout((C14Sys::varLong("dleTimeout", 0x10000000) >> 28) & 1);
  config.setobjDestChip(0);
  config.setuseAlternateIsn(cfg.useAlternateIsn);
  config.setdeferParse0Len(cfg.deferParse0Len);
  if (C14Boot::at(1))
    c14HandleOut(line(__LINE__) << "     * Setting R_DleGblConfig for config useDle=0x" << sform("%x", cfg.useDle)
                                << ":\n\t" << config.dump(", ") << "\n");
  writeReg(acc, kDleGblConfig, config);
}

// Creates dleRam as its last step on either path and returns without it on an error. On the shared
// path it also stores the start address in the caller's memConfig, which bootMem writes again with
// the final sizes.
void C14BootDle::placeMemory(C14Acc* acc, R_DleMemConfig& memConfig, uint64_t memMB, uint32_t sessK) {
  const C14BootCmp& cmp = C14Boot::c14.cmp;
  if (!(m_hasCmp && cmp.present())) {
    // A kept engine has live data in this memory, so its controller is neither booted nor cleared
    // again.
    if (!kept_) {
      writeReg(acc, kDleMemConfig, memConfig);
      // Makes sure the memory configuration has reached the chip before the controller is started
      // on it.
      blockingRead(acc);
      dmc.bootAndClear(acc, false);
    }
    if (C14Boot::at(1))
      c14HandleOut(line(__LINE__) << "     * Completed DleDmc, memory=" << oDec << uint32_t(memMB)
                                  << "MB, C14 numSessions=" << sessK << "k\n"
                                  << oHex);
    dleRam.emplace("DleRam", kDleRam, C14Cfg::c14.dle.dmc.memSize());
    return;
  }
  // The DLE takes what the command processor leaves of its memory.
  Address window = kCmpWindow, size = kCmpWindowBytes;
  if (cmp.region) {
    // Reached through the global object because cmp above is a const reference, while taking
    // memory needs a region that can change.
    C14ResrcMem& region = C14Boot::c14.cmp.region.value();
    if (region.size() == 0) return sliceError(__LINE__, "C14BootDle::boot():  CMP memory size is 0!\n");
    // Rounded down to whole 16 MB, the unit in which the start address is expressed: 100 MB
    // available gives 96 MB.
    size = region.avail() & ~(k16MB - 1);
    const Address taken = region.malloc(size, k16MB, "CMP leftover...", true);
    // Moves the allocated address into the DLE's view: the low 29 bits are kept, bit 30 is set and
    // the upper word becomes 0x20. Low bits of 0x08000000 give 0x2048000000, which is also the
    // fixed window's start.
    window = Address(0x20) << 32 | ((taken & 0x1FFFFFFF) | 0x40000000);
  }
  const auto low = uint32_t(window);
  // The field has six bits and counts 16 MB steps. For the fixed window the low word is
  // 0x48000000, so 0x48 & 0x3F leaves 8, or 128 MB.
  memConfig.setstartAddr16MB((low >> 24) & 0x3F);
  // Turning the field back into bytes shows whether anything was lost: a low word of 0x48800000
  // also gives 8, but 0x08000000 differs from 0x08800000 and the boot stops.
  if (Address(memConfig.getstartAddr16MB()) * k16MB != (low & 0x3FFFFFFF))
    return sliceError(__LINE__, "C14BootDle::boot():  Allocated memory doesn't fit in startAddr16MB() field!\n");
  // No controller boot on this path: the memory belongs to the command processor, and the DLE
  // needs just its start address.
  if (!kept_) {
    writeReg(acc, kDleMemConfig, memConfig);
    blockingRead(acc);
  }
  if (C14Boot::at(1))
    c14HandleOut(line(__LINE__) << "     * Completed DleDmc, memory=" << oDec << uint32_t(memMB) << "MB (DLE starts at "
                                << C14AddrText(window) << "), C14 numSessions=" << sessK << "k\n"
                                << oHex);
  dleRam.emplace("DleRam", window, size);
}

void C14BootDle::bootBase(C14Acc* acc) {
  if (!dleRam) return sliceError(__LINE__, "The DLE's memory phase did not run\n");
  // What the chip reports is used from here on, not what was asked for, so the layout follows the
  // start address, sizes and units the hardware shows. For a kept engine these are the earlier
  // control point's settings.
  const auto rev = readReg<R_DleGblRev>(acc, kDleGblRev);
  const auto memConfig = readReg<R_DleMemConfig>(acc, kDleMemConfig);
  const auto features = readReg<R_DleParsFeatures>(acc, kDleParsFeatures);
  const auto feat2 = readReg<R_DleParsFeat2>(acc, kDleParsFeat2);
  if (C14Boot::at(1))
    c14HandleOut(line(__LINE__) << "     * Initializing DLE Chip-" << generation(rev, feat2) << ", global config:\n"
                                << "\tR_DleGblRev:    " << rev.dump(", ") << ", rev=0x" << sform("%x", rev.getrev())
                                << "\n\tR_DleMemConfig: " << memConfig.dump(", ") << "\n\tR_DleParsFeat.: "
                                << features.dump(", ") << "\n\tR_DleParsFeat2: " << feat2.dump(", ") << "\n");
  if (!honoured(rev)) return;
  // For a kept engine this is bookkeeping alone: the regions are marked as taken, but no RAM is
  // cleared and no parser is enabled.
  if (kept_) {
    layOut(acc, rev, memConfig, features);
    return;
  }
  // The call hands back the previous access mode, which is restored after the memory has been
  // enabled.
  const bool direct = acc->setDirect(C14Sys::isBootFast(1));
  // Has to come before the parsers and the memory are enabled, or they would start on whatever the
  // RAMs held.
  clearChipRams(acc, rev, features, feat2);
  if (!layOut(acc, rev, memConfig, features)) return;
  // The epilog makes the same distinction: on such a chip it expects contexts 4 to 15 to be busy
  // and does not report them.
  if (feat2.getstrmCachePerCtx() == 0) {
    // Only pre-parser contexts 0 to 3 are used: all sixteen set busy, the
    // four written as 1 cleared.
    R_DleScBusyPpCntxs busy(0);
    busy.setsetAllW1C(1);
    busy.setbusyMask(0xF);
    writeReg(acc, kDleScBusyPpCntxs, busy);
  }
  enableParsers(acc, rev);
  // A copy of the value read back with just the enable bit changed, so size, start address and
  // session units stay as the layout above assumed.
  R_DleMemConfig enabled = memConfig;
  enabled.setenable(1);
  writeReg(acc, kDleMemConfig, enabled);
  if (C14Cfg::c14.dle.useDle == 1) C14BootDleSpe::loadGlobals(acc);
  acc->setDirect(direct);
  // Fatal, so any bit that the steps above raised is reported as an error and the dleSubscrErrOk
  // mask does not apply.
  checkErrors(acc, true);
  if (C14Boot::at(1))
    c14HandleOut(line(__LINE__) << "     * Unused memory (for DuZA): 0x" << C14AddrText(dleRam->next()) << "..0x"
                                << C14AddrText(dleRam->endUnusedAddr()) << " (" << oDec
                                << uint32_t(dleRam->avail() >> 20) << "MB).\n"
                                << oHex);
}

bool C14BootDle::honoured(const R_DleGblRev& rev) {
  C14CfgDle& cfg = C14Cfg::c14.dle;
  cfg.validate(false);
  if (cfg.useDle == 1) {
    // Full use needs both units; any nonzero count will do, unlike the exact test on the policy
    // engines further down.
    if (rev.getnumParsers() != 0 && rev.getnumPolicyEngs() != 0) return true;
    sliceError(__LINE__, "DLE chip did not honor config useDle=1 (to test full DLE while using SPE).\n");
    return false;
  }
  // Compares two yes-or-no answers, so one parser or two both satisfy disabParser == 0, and a
  // parser that shows up although disabled fails too.
  if ((rev.getnumParsers() != 0) != (cfg.disabParser == 0)) {
    c14HandleSliceError(line(__LINE__) << "%Error: DLE chip did not honor cfg.disabParser=" << oDec
                                       << uint32_t(cfg.disabParser) << "\n"
                                       << oHex);
    return false;
  }
  // An exact count: with the policy engine wanted, 1 passes while 0 and 2 both fail.
  if (rev.getnumPolicyEngs() != (cfg.disabPolicyEng == 0 ? 1u : 0u)) {
    c14HandleSliceError(line(__LINE__) << "%Error: DLE chip did not honor cfg.disabPolicyEng=" << oDec
                                       << uint32_t(cfg.disabPolicyEng) << "\n"
                                       << oHex);
    return false;
  }
  return true;
}

// Allocates from the bottom up, then from the top down, and returns false at the first region that
// does not fit. Each later address rests on an earlier one: the tables on the rings, the capture
// buffer on the session context blocks.
bool C14BootDle::layOut(C14Acc* acc, const R_DleGblRev& rev, const R_DleMemConfig& memConfig,
                        const R_DleParsFeatures& features) {
  const uint32_t code = memConfig.getmemSizeCode();
  if (code > DleMemCfgSizeE::MEM_512MB) {
    sliceError(__LINE__, sform("Unexpected R_DleMemConfig.memSizeCode=%s.\n", DleMemCfgSizeE::ascii(code)));
    return false;
  }
  // The end is counted from kDleRam and not from the DLE's own start address: code 0 gives 128 MB,
  // code 1 gives 256 MB, code 2 gives 512 MB.
  m_dleRamEndAddr = kDleRam + (128 * kMB << code);
  if (!kept_) acc->writeZero(kDleRam, 64);
  const Address bottom = kDleRam + Address(memConfig.getstartAddr16MB()) * k16MB;
  dleRam->botAlloc(bottom, kGetObjRingsBytes, "M_DleGetObjRings");
  const Address table0 = Address(features.gettable0Base4kB()) << 12;
  // The chip dictates where its tables lie, so the layout can only check it: the field must be at
  // least 0x7C, as 0x7C << 12 is 0x7C000, the end of the rings.
  if (table0 < kGetObjRingsBytes) {
    sliceError(__LINE__, "(dleParsFeats.table0Base4kB() << 12) < GetObjRings_End\n");
    return false;
  }
  // The slots start 4 KB above the table base: with the field at 0x7C they cover offsets 0x7D000
  // to 0x81FFF.
  dleRam->botAlloc(bottom + table0 + 0x1000, kGblTablesBytes, "M_DleParsGblTables");
  // 16 MB for each 256k sessions is 64 bytes a session. Two units in a 256 MB memory put the
  // blocks at 224 MB.
  const Address scbBytes = Address(memConfig.getnumSess256k()) * k16MB;
  const Address scbs = m_dleRamEndAddr - scbBytes;
  if (C14Boot::at(1))
    c14HandleOut(line(__LINE__) << "     * Initializing (" << oDec << memConfig.getnumSess256k() << oHex
                                << " * 256k) SCBs in DLE DRAM @0x" << C14AddrText(scbs) << "+[0..0x"
                                << sform("%llx", static_cast<unsigned long long>(scbBytes)) << "-1].\n");
  dleRam->topAlloc(scbs, scbBytes, "M_DleScbs");
  if (scbs < kScbFloor) {
    sliceError(__LINE__, "Less than 48MB of DleRam left below SessCtxBlks.\n");
    return false;
  }
  if (rev.gethasCapture() != 0 && !bootCapture(acc, scbBytes)) return false;
  // Booting the counters writes to the chip, so a kept engine is left alone.
  if (rev.gethasPerfCntrs() != 0 && !kept_) pcn.boot(acc);
  return true;
}

// A size of 0 means no buffer, which is not an error: the result is false only for a size that is
// no power of two or a buffer placed too low.
bool C14BootDle::bootCapture(C14Acc* acc, Address scbBytes) {
  cap.checkRev(acc);
  uint32_t size = cap.calcTraceBufferSize(C14Cfg::c14.dle.capSize, 1);
  Address address = 0;
  // From revision 2 on the buffer need not be aligned to its size and goes directly below the last
  // unused address.
  if (size != 0 && cap.revision() >= 2) {
    address = dleRam->endUnusedAddr() - size;
  } else if (size != 0) {
    // Aligned to its own size below the session context blocks: halved
    // until it fits above 64 MB, none below 4 MB.
    for (;;) {
      // Or-ing the two masks rounds scbBytes up to a multiple of size. In 256 MB with 16 MB of
      // context blocks, a 128 MB buffer would start at 0; halved to 64 MB it starts at 256 - (64 +
      // 64) = 128 MB and fits.
      address = m_dleRamEndAddr - (((scbBytes - 1) | (size - 1)) + 1 + size);
      // Tested before the fit, so the loop always ends, and a buffer that was asked for with less
      // than 4 MB is dropped as well.
      if (size < 4 * kMB) {
        size = 0;
        address = 0;
        break;
      }
      if (address >= kCapLowestFit) break;
      size /= 2;
    }
    // The rounding above works only for powers of two, and halving keeps a size that is not one
    // from becoming one.
    if (size != 0 && (size & (size - 1)) != 0) {
      sliceError(__LINE__, "! MY_IS_POWER2(capBufSize)\n");
      return false;
    }
  }
  if (size != 0) {
    dleRam->topAlloc(address, size, "M_DleCapBuf");
    // This matters for revision 2 and later; the search above has already kept older chips at 64
    // MB or higher.
    if (address < kCapFloor) {
      sliceError(__LINE__, "Less than 60MB of DleRam left below Capture buffer.\n");
      return false;
    }
  } else {
    say(1, __LINE__, "     * No room in DleRam for C14Capture buffer.\n");
  }
  // Called with address 0 and size 0 too when there is no buffer, so the capture unit is set up
  // either way.
  if (!kept_) cap.boot(acc, address, size);
  return true;
}

void C14BootDle::clearChipRams(C14Acc* acc, const R_DleGblRev& rev, const R_DleParsFeatures& features,
                               const R_DleParsFeat2& feat2) {
  // A chip without a policy engine still counts as one unit with 16 contexts.
  const uint32_t units = std::max(rev.getnumPolicyEngs(), 1u);
  const uint32_t contexts = 16 * units;
  acc->writeZero(kDleMemSubscr, 2048);
  acc->writeZero(kDleOfGetObjRings, 1024);
  acc->writeZero(kDleScWorkQueHT, 2048);
  acc->writeZero(kDleScWorkQueFlags, 64);
  acc->writeZero(kDleScObjBufFlags, 64);
  if (units > 1) return sliceError(__LINE__, "numParsPolicyUnits > 1\n");
  if (feat2.getstrmCachePerCtx() != 0) {
    if (contexts > 16) return sliceError(__LINE__, "RAC_DleCtxStreamTag < numContexts\n");
    acc->writeZero(kDleCtxStreamTag, 128);
  }
  if (rev.getnumParsers() == 0) return;
  // The valid-bucket records (DleSymTblValidBkts): no bucket valid, parity set.
  ArenaBytes records(kValidBucketRecords * kSymRecordBytes);
  for (uint32_t r = 0; r < kValidBucketRecords; ++r) {
    ose::put32(records.data(), kSymRecordBytes * r, 0);
    // A plain zero fill would not do for these tables: the second word of each eight-byte record
    // needs bit 3, the parity.
    ose::put32(records.data(), kSymRecordBytes * r + 4, 1u << 3);
  }
  // The order has to match the table index in the address below: header names 0, keywords 1,
  // policy words 2.
  const uint32_t sizes[3] = {symTableRecords(features.gethdrNamesTblSize()),
                             symTableRecords(features.getkeywordsTblSize()),
                             symTableRecords(features.getpolicyWdsTblSize())};
  // Stops on a table that is not present, whose count is 0; without a size the place of its
  // valid-bucket records is unknown.
  for (const uint32_t records : sizes)
    if (records == 0 || records % 32 != 0)
      return sliceError(__LINE__, "symRamWds[tblSel]==0 || (symRamWds[tblSel] % 32) != 0\n");
  if (rev.getnumParsers() > 2) return sliceError(__LINE__, "dleGblRev.numParsers() > 2\n");
  // Both parsers' areas are written even when the chip has one parser.
  for (uint32_t parser = 0; parser < 2; ++parser)
    for (uint32_t table = 0; table < 3; ++table)
      for (uint32_t copy = 0; copy < 2; ++copy) {
        // A copy spans 0x2000 bytes, room for the largest table of 1024 eight-byte records. Parser
        // 1, table 2, copy 1 starts at 0x20000 + 0x8000 + 0x2000 = 0x2A000.
        const Address base = kDleSymTables + 0x20000 * parser + 0x4000 * table + 0x2000 * copy;
        // The records begin where the last sixteenth of the table does: record 240 of 256, at byte
        // 0x780, or record 960 of 1024, at byte 0x1E00.
        acc->write(base + kSymRecordBytes * (sizes[table] - sizes[table] / 16), records.data(),
                   kValidBucketRecords * kSymRecordBytes);
      }
}

// Relies on clearChipRams having marked every bucket invalid: that is what makes the global tables
// empty when the parsers start to look at them.
void C14BootDle::enableParsers(C14Acc* acc, const R_DleGblRev& rev) {
  const uint32_t parsers = rev.getnumParsers();
  if (parsers == 0) return;
  if (C14Boot::at(2))
    c14HandleOut(line(__LINE__) << "     * Enabling " << oDec << parsers << oHex
                                << " Parser subsystems with empty global tables.\n");
  R_DleParsSymTblStat stat(0);
  stat.setparserEnable(1);
  stat.sethdrNamesC0(0);
  stat.sethdrNamesC1(1);
  stat.setkeywordsC0(0);
  stat.setkeywordsC1(1);
  writeReg(acc, kDleParsSymTblStat, stat);
  // The second parser's register follows four bytes on and gets the same value.
  if (parsers >= 2) writeReg(acc, kDleParsSymTblStat + 4, stat);
}

// Boot calls it with fatal set, the epilog without. The trigger register plays no part in the
// decision and is read for the message.
void C14BootDle::checkErrors(C14Acc* acc, bool fatal) {
  const auto slice = readReg<R_DleGblSliceErrs>(acc, kDleGblSliceErrs);
  const auto subscr = readReg<R_DleGblSubscrErrs>(acc, kDleGblSubscrErrs);
  const auto trig = readReg<R_DleGblSubscrTrig>(acc, kDleGblSubscrTrig);
  // The mask excuses subscriber errors alone: with 0x3, an error word of 0x1 passes and 0x5 is
  // reported. Slice errors are reported whatever the key says.
  const uint32_t okMask = fatal ? 0 : C14Sys::varLong("dleSubscrErrOk", 0);
  if ((subscr.geterrBits() & ~okMask) == 0 && slice.geterrBits() == 0) return;
  c14HandleSliceWarn(line(__LINE__) << "%Warning: DLE flagged some err0rs (OK mask=0x" << sform("%08x", okMask)
                                    << "): NMI=" << slice.getdleNmi() << "\n\tR_DleGblSliceErrs: " << slice.dump(", ")
                                    << "\n\tR_DleGblSubscrErrs: " << subscr.dump(", ")
                                    << "\n\tR_DleGblSubscrTrig: " << trig.dump(", ") << "\n");
  if (fatal) sliceError(__LINE__, "Caller wants DLE errors to be fatal.\n");
}

bool C14BootDle::forceNmi(C14Acc* acc) {
  R_DleGblSliceErrs force(0);
  force.setsetAll(1);
  writeReg(acc, kDleGblSliceErrs, force);
  // Lets the forced bits take effect before they are read back for the check.
  blockingRead(acc);
  const uint32_t word = acc->readLong(kDleGblSliceErrs);
  // All sixteen low bits have to read as set and the NMI has to be raised; either one missing is
  // an error.
  if ((word & 0xFFFF) != 0xFFFF || R_DleGblSliceErrs(word).getdleNmi() == 0)
    sliceError(__LINE__, sform("R_DleGblSliceErrs.setAll=1 did not force the DLE NMI (read val=0x%08x).\n", word));
  return true;
}

void C14BootDle::clearNmiAll(C14Acc* acc, bool quiet) {
  auto errs = readReg<R_DleGblSliceErrs>(acc, kDleGblSliceErrs);
  // With no error bit set nothing is touched, the memory controller included.
  if (errs.geterrBits() == 0) return;
  if (!quiet && C14Boot::at(0)) c14HandleOut(line(__LINE__) << "     * Clearing NMI bits: " << errs.dump(", ") << "\n");
  // The memory controller is cleared before the DLE's own register, so a cause still standing
  // there is dealt with first.
  dmc.clearNmiAll(acc, quiet);
  blockingRead(acc);
  // The value written back holds the error bits just read plus clearAll; the reads after it make
  // sure the write has gone through.
  errs.setclearAll(1);
  writeReg(acc, kDleGblSliceErrs, errs);
  blockingRead(acc);
  acc->readLong(kDleGblSliceErrs);
}

}  // namespace duza
