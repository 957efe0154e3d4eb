// The board around the complex: the chips' debug registers, the NMI wired
// from the TTE to the processor's driver and proven at boot, the NMI
// registers' dump, and the epilog's check of the Galileo controller's SDRAM
// ECC registers on the boards that carry one.
#include <cstdint>

#include "bryle_spec_class_vregs.h"
#include "c14boot_text.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "duza/system/util/util_line.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/boot/c14nmi_drv.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "kos/ddal.h"
#include "tte_spec_class_vregs.h"

namespace duza {
namespace {

// Prepares the board in step with the chips' boot phases: the Cmp phase writes the debug
// registers, the Mem phase turns the NMI handler on, and the Base phase proves the NMI path and
// turns the handler on again. The NMI path has two gates, the enable bit in the TTE's fabric state
// and the driver's handler reached by ioctl, and nmiEnable() sets them in that order. The field
// handlerEnabled_ remembers between calls whether the handler should still be armed. At shutdown
// the epilog reports recorded memory errors and the NMI registers that are not zero.
constexpr const char* kBootBoardUnit = "hw/api/C14BootBoard";
constexpr Address kTteFabricState = 0x3F44500000;
constexpr Address kTteNmiState = 0x3F44500010;
constexpr uint32_t kDebugRegister = 0x90000000;

duzaOstringstream& line(int at) { return bootLine(at, kBootBoardUnit); }

// The printed name of a board type ("?" and the number for one without).
const char* boardName(uint32_t type) {
  switch (type) {
    case 0: return "UNKNOWN";
    case 2: return "KOVAL";
    case 8: return "BRYLE";
    case 9: return "C14SIM";
    case 11: return "QUESSA";
    default: return sform("?%u", type);
  }
}

// The boards with the Galileo controller.
bool hasGalileo(uint32_t type) { return type == 8 || type == 11; }

// A Galileo register, read at its address.
template <class R>
R galileo() {
  return R(C14Sys::pciReadLong(R::kOffset));
}

// Reads the count and the error address first and returns when neither shows an error, so the
// other four registers are read only when there is something to report.
void checkGalileo() {
  const auto count = galileo<R_GalileoSdEccCount>();
  const auto address = galileo<R_GalileoSdErrAddr>();
  if (count.getCount() == 0 && address.getErrType() == 0) return;
  const auto dataHi = galileo<R_GalileoSdErrDataHi>();
  const auto dataLo = galileo<R_GalileoSdErrDataLo>();
  const auto received = galileo<R_GalileoSdRecEcc>();
  const auto calculated = galileo<R_GalileoSdCalcEcc>();
  c14HandleSliceWarn(line(__LINE__) << oHex << "%Warning: "
                                    << "Galileo ECC errors detected @ " << sform("%02x", 0u)
                                    << sform("%08x", address.word(0)) << "\n\tR_GalileoSdEccCount: " << count.dump(", ")
                                    << "\n\tR_GalileoSdErrAddr: " << address.dump(", ") << "\n\tR_GalileoSdErrDataHi: "
                                    << dataHi.dump(", ") << "\n\tR_GalileoSdErrDataLo: " << dataLo.dump(", ")
                                    << "\n\tR_GalileoSdRecEcc: " << received.dump(", ")
                                    << "\n\tR_GalileoSdCalcEcc: " << calculated.dump(", ") << "\n");
}

bool ttePresent() { return C14Boot::c14.tte.present(); }

// Returns the whole word; callers mask the low four bits before comparing them with chipBits().
uint32_t tteNmiState(C14Acc* acc) { return acc->readLong(kTteNmiState); }

// The NMI test's error mask and the warning of each stage that added bits.
class NmiTestErrors {
 public:
  // Warns only when bits brings something not yet in the mask, so a stage that passes with 0 stays
  // silent.
  void stage(uint32_t bits, const char* text) {
    if ((bits & ~errors_) == 0) return;
    errors_ |= bits;
    c14HandleSliceWarn(line(__LINE__) << "%Warning: " << text);
  }
  uint32_t errors() const { return errors_; }

 private:
  uint32_t errors_ = 0;
};

// Bits 3..0 in the order of the TTE's NMI state (SRP, SMM, DLE, TTE).
uint32_t chipBits(bool srp, bool smm, bool dle, bool tte) {
  // SRP and DLE alone give 8 | 2 = 0xA.
  return uint32_t(srp) << 3 | uint32_t(smm) << 2 | uint32_t(dle) << 1 | uint32_t(tte);
}

}  // namespace

void C14BootBoard::boot(C14Acc* acc, C14BootPhase phase) {
  if (phase.has(C14BootPhase::Cmp)) {
    if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << " Booting Board: " << boardName(C14Sys::getBoardType()) << "\n");
    setDbgReg(C14ChipNum::DLE, "dleDbg");
    setDbgReg(C14ChipNum::SMM, "smmDbg");
    setDbgReg(C14ChipNum::SRP, "srpDbg");
    setDbgReg(C14ChipNum::TTE, "tteDbg");
    if (C14Boot::at(1))
      c14HandleOut(line(__LINE__) << "     * Slot Number = " << sform("%u", C14Sys::platGetLocalSlot()) << "\n");
  }
  if (phase.has(C14BootPhase::Mem)) nmiEnable(acc, true, true);
  if (phase.has(C14BootPhase::Base)) {
    // The test leaves the handler off, so the nmiEnable() after it is needed to arm it again.
    testNmi(acc);
    nmiEnable(acc, true, true);
  }
}

void C14BootBoard::setDbgReg(C14ChipNum chip, const char* name) {
  const uint32_t value = C14Sys::varLong(name, 0);
  // The variable is read with two different defaults, and the results agree only if it is set.
  // Unset gives 0 and 1, and the register is left alone; a variable set to 0 gives 0 twice and is
  // still written.
  if (value != C14Sys::varLong(name, 1)) return;
  // A variable of 0x12 goes out as 0x90000012.
  const uint32_t word = value | kDebugRegister;
  if (C14Boot::at(2))
    c14HandleOut(line(__LINE__) << "     * Setting " << name << " = 0x" << sform("%08x", word) << "\n");
  C14Sys::diagBusWriteLong(chip, word);
}

// Reads over the diagnostic bus and not through a C14Acc, and keeps only the low four bits.
uint32_t C14BootBoard::getChipNmis() { return C14Sys::diagBusReadReg(C14ChipNum::TTE, 0) & 0xF; }

// Sets the fabric enable and the driver's handler, and returns whether the driver reports the NMI
// as asserted. An NMI that is already up is reported and dumped, but does not stop the enabling.
bool C14BootBoard::nmiEnable(C14Acc* acc, bool enable, bool fabricEnable) {
  const uint32_t nmis = getChipNmis();
  if (nmis != 0 && handlerEnabled_) {
    if (C14Boot::at(0))
      c14HandleOut(line(__LINE__) << "nmiEnable(): Enabled earlier, the C14-NMI handler should have fired a ways "
                                     "back.\n");
    // An NMI still up while the handler counts as armed means the handler is no longer relied on;
    // clearing the flag also lets the enabling message below appear again.
    handlerEnabled_ = false;
  }
  if (nmis != 0 && enable) {
    c14HandleSliceWarn(line(__LINE__) << "%Warning: "
                                      << "nmiEnable(): C14-NMI is already asserted (chipNmis=0x" << sform("%x", nmis)
                                      << ").\n");
    dumpNmiRegs(true);
  }
  // Without a TTE there is no register to read, so the word is chosen from fabricEnable.
  R_TteFabricState fabric(ttePresent() ? acc->readLong(kTteFabricState) : fabricEnable ? 2u : 0u);
  if (enable && !handlerEnabled_ && C14Boot::at(0))
    c14HandleOut(line(__LINE__) << "     * Enabling C14-NMI handler (TTE fabric nmiEna=" << fabric.getnmiEna() << "-->"
                                << uint32_t(fabricEnable) << ")\n");
  // Only a differing enable bit is written, into the word just read, so the other fields of the
  // register keep their values.
  if (fabric.getnmiEna() != uint32_t(fabricEnable)) {
    fabric.setnmiEna(uint32_t(fabricEnable));
    acc->writeLong(kTteFabricState, fabric.word(0));
  }
  const uint32_t asserted = c14brd_ioctl_nmi(enable, 0, nullptr);
  if (asserted != 0 && enable && C14Boot::at(0))
    c14HandleOut(line(__LINE__) << "nmiEnable(): Just enabled, the C14-NMI handler should have fired and disabled "
                                   "itself.\n");
  // The handler disables itself when it fires, so it counts as armed only if it was asked for and
  // no NMI was up: enable with an answer of 1 leaves this false.
  handlerEnabled_ = enable && asserted == 0;
  return asserted != 0;
}

// Passes the enable to the driver and returns 1 if the NMI is asserted, else 0. Failures are
// reported and also return 0, so callers cannot tell them from a quiet line. The last two
// parameters are not used.
uint32_t C14BootBoard::c14brd_ioctl_nmi(bool enable, uint32_t, const void*) {
  C14Cfg& cfg = C14Cfg::c14;
  if (cfg.ddalHandle == nullptr || cfg.ddalDevFd == nullptr) {
    c14HandleSliceError(line(__LINE__) << "%Error: "
                                       << "C14M did not set C14Cfg::c14.ddalHandle & c14.ddalDevFd.\n");
    return 0;
  }
  const uint32_t request[3] = {uint32_t(enable), 0, 0};
  // Preset so that the check below works on a defined value even if the driver writes nothing.
  uint32_t answer = kNoAnswer;
  const int32_t rc =
      kos::ddal_sync_ioctl(&cfg.ddalHandle, &cfg.ddalDevFd, kNmiIoctl, request, sizeof request, &answer, 4);
  if (rc != kos::DDAL_SUCCESS) {
    c14HandleSliceError(line(__LINE__) << "%Error: "
                                       << "Error " << sform("%d", rc)
                                       << " returned by ddal_sync_ioctl() for C14-NMI handler.\n");
    return 0;
  }
  if (answer > 1) {
    c14HandleSliceError(line(__LINE__) << "%Error: "
                                       << "Bad result 0x" << sform("%08x", answer) << " from C14-NMI IOCtl.\n");
    return 0;
  }
  return answer;
}

// Forces an NMI from the chips, checks that it reaches the TTE and the driver, clears it and
// checks that it is gone. In the error mask bits 15..12 are chips whose state differs after
// forcing, bit 11 the driver not seeing it, bits 7..4 chips still up after clearing, and bit 3 the
// driver still seeing it.
void C14BootBoard::testNmi(C14Acc* acc) {
  C14BootC14& c14 = C14Boot::c14;
  NmiTestErrors e;
  const uint32_t saved = ttePresent() ? acc->readLong(kTteFabricState) : 0;
  // Handler and fabric enable go off before NMIs are raised on purpose; the ioctls below pass
  // false and so only ask for the state.
  nmiEnable(acc, false, false);

  const bool tte = c14.tte.forceNmi(acc) != 0;
  const bool dle = c14.dle.forceNmi(acc);
  const bool smm = c14.smm.forceNmi(acc);
  const bool srp = c14.srp.forceNmi(acc);
  const uint32_t forced = ttePresent() ? tteNmiState(acc) : 0xF;
  // If the chips report 0xF as forced and the TTE shows 0xB, the difference 0x4 becomes 0x4000,
  // the SMM's bit.
  e.stage(((forced & 0xF) ^ chipBits(srp, smm, dle, tte)) << 12,
          sform("Failed to force NMI signals from chips to TTE; R_TteNmiState=0x%08x\n", forced));
  e.stage(uint32_t(c14brd_ioctl_nmi(false, 0, nullptr) == 0) << 11, "Failed to force NMI signal from TTE to DuZA.\n");

  c14.clearNmiAll(acc, true);
  const uint32_t cleared = ttePresent() ? tteNmiState(acc) : 0;
  // Nothing should be left here, so the state itself is the error: a remaining 0x2 becomes 0x20.
  e.stage((cleared & 0xF) << 4,
          sform("Failed to clear NMI signals from chips to TTE; R_TteNmiState=0x%08x\n", cleared));
  e.stage(uint32_t(c14brd_ioctl_nmi(false, 0, nullptr) != 0) << 3, "Failed to clear NMI signal from TTE to DuZA.\n");

  if (e.errors() == 0 && C14Boot::at(2)) c14HandleOut(line(__LINE__) << "     * C14-NMI test passed.\n");
  // Puts back the fabric word that nmiEnable() changed; the driver's handler stays off.
  if (ttePresent()) acc->writeLong(kTteFabricState, saved);
}

// The call is counted at any debug level, before the registers go to the driver's dump; all false
// limits the listing to registers that are not zero.
void C14BootBoard::dumpNmiRegs(bool all) {
  ++C14Boot::s_calls.dumpNmiRegs;
  if (C14Boot::at(0)) c14HandleOut(line(__LINE__) << "  " << (all ? "" : "Non-zero ") << "NMI Registers:\n");
  c14NmiDrv__regDump(all ? 1 : 0, nullptr);
}

void C14BootBoard::epilog(C14Acc*) {
  const uint32_t board = C14Sys::getBoardType();
  if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << " Epilog Board: " << boardName(board) << "\n");
  if (hasGalileo(board)) checkGalileo();
  // Type 9 has no Galileo controller but gets the NMI dump as well.
  if (hasGalileo(board) || board == 9) dumpNmiRegs(false);
}

}  // namespace duza
