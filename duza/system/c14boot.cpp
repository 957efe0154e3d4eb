// The boot phases of the complex, as far as its model needs them, and the
// board's NMI dump.
#include "duza/system/c14acc.h"
#include "duza/system/c14boot.h"
#include "duza/system/c14viprov.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"

namespace duza {

// Counts the calls and notes whether each boot phase got an accessor with a VI, all in the one
// shared s_calls. bootMem hands the size of the DLE's memory to the memory test, and bootBase
// marks the complex as booted before it starts the DMA test. The NMI dump counts itself in the
// same record.
C14BootCalls C14Boot::s_calls;

namespace {

constexpr Address kDleMemory = Address(0x20) << 32;

bool withVi(const C14Acc* acc) { return acc != nullptr && acc->vip() != nullptr; }

}  // namespace

void C14Boot::bootCmp(C14Acc* acc) {
  ++s_calls.bootCmp;
  s_calls.cmpWithVi = withVi(acc);
  c14.baseMbufs = hw::c14::kWaitBuffers;
}

void C14Boot::bootMem(C14Acc* acc) {
  ++s_calls.bootMem;
  s_calls.memWithVi = withVi(acc);
  // The size to test comes from the model; without one the phase only counts itself.
  if (hw::c14::C14Model* slice = C14Sys::model())
    C14BootDmc::diagMem(acc, kDleMemory, uint32_t(hw::c14::c14_dle_memory_bytes(slice)));
}

void C14Boot::bootBase(C14Acc* acc) {
  ++s_calls.bootBase;
  s_calls.baseWithVi = withVi(acc);
  C14ViProv::setComplexBooted();
  bootTest();
}

void C14Boot::scrub(C14Acc*, uint8_t vSwitch) {
  ++s_calls.scrubs;
  s_calls.lastScrubbed = vSwitch;
}

void C14BootBoard::dumpNmiRegs(bool all) {
  ++C14Boot::s_calls.dumpNmiRegs;
  // Without a model the value stays 0, so CmpError is then printed only when all is set.
  const uint32_t cmpError = C14Sys::model() != nullptr ? C14Sys::pciReadLong(hw::c14::kCmpError) : 0;
  duzaOstringstream& line = utilLine(__FILE__, __LINE__, "C14BootBoard", 0) << "NMI registers:";
  if (all || cmpError != 0) line << " CmpError=0x" << oHex << cmpError;
  c14HandleOut(line << "\n");
}

}  // namespace duza
