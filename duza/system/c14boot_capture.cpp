// The bring-up's entry points into the captures and the diagnostics: the
// dump chain it builds, the DMA test of its last phase and the memory test
// of a DRAM range.
#include <memory>
#include <set>
#include <string>

#include "duza/system/c14acc.h"
#include "duza/system/c14boot.h"
#include "duza/system/c14diag.h"
#include "duza/system/c14dump.h"
#include "duza/system/c14regs.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "ose/ose.h"
#include "utils/platinfo.h"

namespace duza {

// Builds the dump chain and runs the two boot tests over a VI. captureDump lets a reader pass its
// data through a C14DumpZlib stage to the chosen sink. bootTest opens and closes a VI of its own
// around the DMA test, while diagMem borrows the accessor's VI and polls the memory test until it
// is done. Neither test runs unless a setting turns it on.
Address C14Boot::cmpTestArea = 0;

namespace {

constexpr Address kDleMemory = Address(0x20) << 32;
constexpr uint32_t kDmaDebug = 5;
constexpr uint32_t kMemBurst = 2048;

void error(int at, const char* unit, const std::string& text) {
  c14HandleSliceError(utilLine(__FILE__, at, unit, 0) << "%Error: " << text.c_str());
}

std::unique_ptr<C14DumpClass> sinkFor(C14BootC14::DumpTo to) {
  switch (to) {
    case C14BootC14::DumpTo::flash: return std::make_unique<C14DumpFlash>();
    case C14BootC14::DumpTo::chunnel: return std::make_unique<C14DumpChun>();
    case C14BootC14::DumpTo::console: break;
  }
  return std::make_unique<C14DumpBase>(C14BootC14::kConsoleDumpName);
}

// What the chips' capture functions will dump once their tables exist: the
// DLE's memory, every register of the dump list chip by chip, the slot.
void captureChips(C14DumpReadVi& reader) {
  if (hw::c14::C14Model* slice = C14Sys::model())
    reader.memDump(kDleMemory, uint32_t(hw::c14::c14_dle_memory_bytes(slice)));
  std::set<uint32_t> chips;
  // Only the upper 32 address bits are kept, and the set folds the registers of one chip together:
  // 0x2035000028 gives 0x20. The bound r + 1 leaves out the table's last entry and also holds for
  // an empty table.
  for (uint32_t r = 0; r + 1 < dump_info_count; ++r) chips.insert(uint32_t(dump_info_values[r].start >> 32));
  for (uint32_t high : chips) reader.regsDump(Address(high) << 32, 0xFFFFFFFF);
  reader.strgDump("slot", std::to_string(utils::platGetLocalSlot()).c_str());
}

}  // namespace

void C14BootC14::captureDump(C14Acc* acc, DumpTo to, uint32_t options) {
  C14Vi* vi = acc != nullptr ? acc->vip() : nullptr;
  if (vi == nullptr) return error(__LINE__, "C14BootC14", "captureDump without a VI\n");
  std::unique_ptr<C14DumpClass> sink = sinkFor(to);
  // Each stage is given a bare pointer to the one declared before it, so this order makes the
  // reader go first and the sink last on return.
  C14DumpZlib zlib(sink.get());
  C14DumpReadVi reader(vi, &zlib, options);
  reader.direct = C14Sys::varLong("capDirect", 1) != 0;
  captureChips(reader);
  reader.close();
}

uint32_t C14Boot::bootTest() {
  if (C14Sys::varLong("diagDma", 0) == 0) return 0;
  C14Vi* vi = C14Vi::open(C14ChipNum::DUZA, 0, false);
  if (vi == nullptr) return 0;  // the open reported it
  uint32_t errors = 0;
  {
    // The inner block destroys the test before the VI it works on is closed, so the error count is
    // copied out first.
    C14DiagDma test(vi, cmpTestArea, C14Sys::varLong("numOps", 100000), kDmaDebug);
    test.start();
    errors = test.errors();
  }
  vi->close();
  return errors;
}

bool C14BootDmc::diagMem(C14Acc* acc, Address address, uint32_t bytes) {
  // A test that is switched off counts as passed.
  if (C14Sys::varLong("bootDiagMem", 0) == 0 && !C14Sys::platGetDiagMem()) return true;
  C14Vi* vi = acc != nullptr ? acc->vip() : nullptr;
  if (vi == nullptr) {
    error(__LINE__, "C14BootDmc", "diagMem without a VI\n");
    return false;
  }
  C14DiagMem test(vi, address, bytes);
  test.testType = 0;
  test.stopAtFirstError = true;
  test.burstSize(kMemBurst);
  test.start();
  while (!test.done()) {
    test.poll();
    // The pause is taken only when respCall returns zero; otherwise the loop goes straight back to
    // sending.
    if (!vi->respCall()) ose::delay(1);
  }
  if (test.errors() == 0) return true;
  c14HandleSliceError(utilLine(__FILE__, __LINE__, "C14BootDmc", 0)
                      << "%Error: Memory test from 0x" << C14AddrText(address)
                      << " failed: " << std::to_string(test.errors()).c_str() << " errors\n");
  return false;
}

}  // namespace duza
