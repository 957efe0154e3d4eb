// The bring-up's entry points into the captures and the diagnostics: the
// dump chain of a capture dump, the DMA test after the last phase and the
// memory test of a DRAM range.
#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "duza/system/c14acc.h"
#include "duza/system/c14diag.h"
#include "duza/system/c14dump.h"
#include "duza/system/c14regs.h"
#include "duza/system/util/util_line.h"
#include "c14boot_text.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "ose/ose.h"
#include "utils/platinfo.h"

namespace duza {

Address C14Boot::cmpTestArea = 0;

namespace {

constexpr Address kDleMemory = Address(0x20) << 32;
constexpr uint32_t kDmaDebug = 5;
constexpr uint32_t kMemBurst = 2048;

void error(int at, const char* unit, const std::string& text) {
  c14HandleSliceError(utilLine(__FILE__, at, unit, 0) << "%Error: " << text.c_str());
}

std::unique_ptr<C14DumpClass> sinkFor(bool toFlash, bool toRemote) {
  if (toFlash) return std::make_unique<C14DumpFlash>();
  if (toRemote) return std::make_unique<C14DumpChun>();
  return std::make_unique<C14DumpBase>(C14BootC14::kConsoleDumpName);
}

}  // namespace

// What the chips' capture functions will dump once their tables exist: the
// DLE's memory, every register of the dump list chip by chip, the slot.
void C14BootBoard::captureDump(C14Acc*, C14DumpReadVi* reader) {
  if (hw::c14::C14Model* slice = C14Sys::model())
    reader->memDump(kDleMemory, uint32_t(hw::c14::c14_dle_memory_bytes(slice)));
  std::set<uint32_t> chips;
  for (uint32_t r = 0; r + 1 < dump_info_count; ++r) chips.insert(uint32_t(dump_info_values[r].start >> 32));
  for (uint32_t high : chips) reader->regsDump(Address(high) << 32, 0xFFFFFFFF);
  reader->strgDump("slot", std::to_string(utils::platGetLocalSlot()).c_str());
}

void C14BootC14::captureDump(C14Acc* acc, uint32_t level, bool toFlash, bool toRemote) {
  const char* name = toRemote ? "*CHUNNEL*" : toFlash ? "*FLASH*" : kConsoleDumpName;
  if (C14Boot::at(1)) {
    bootStars(__LINE__, kBootC14Unit);
    c14HandleOut(bootLine(__LINE__, kBootC14Unit) << "* Capture " << name << "\n");
  }
  C14Vi* vi = acc != nullptr ? acc->vip() : nullptr;
  if (vi == nullptr) return error(__LINE__, kBootC14Unit, "captureDump without a VI\n");
  captureStop(acc, true);
  const bool direct = acc->setDirect(C14Sys::isBootFast(1));
  {
    std::unique_ptr<C14DumpClass> sink = sinkFor(toFlash, toRemote);
    C14DumpZlib zlib(sink.get());
    C14DumpReadVi reader(vi, &zlib, level);
    reader.direct = C14Sys::varLong("capDirect", 1) != 0;
    board.captureDump(acc, &reader);
    cmp.captureDump(acc, &reader);
    tte.captureDump(acc, &reader);
    smm.captureDump(acc, &reader);
    srp.captureDump(acc, &reader);
    dle.captureDump(acc, &reader);
    reader.close();
    acc->setDirect(direct);
    captureStart(acc, true);
  }
  if (C14Boot::at(1)) {
    bootBanner(__LINE__, kBootC14Unit, "* Capture Complete ");
    bootStars(__LINE__, kBootC14Unit);
  }
}

uint32_t C14Boot::bootTest(C14Acc*) {
  if (C14Sys::varLong("diagDma", 0) == 0) return 0;
  C14Vi* vi = C14Vi::open(C14ChipNum::DUZA, 0, false);
  if (vi == nullptr) return 0;  // the open reported it
  uint32_t errors = 0;
  {
    C14DiagDma test(vi, cmpTestArea, C14Sys::varLong("numOps", 100000), kDmaDebug);
    test.start();
    errors = test.errors();
  }
  vi->close();
  if (at(0)) bootStars(__LINE__, kBootUnit);
  if (at(1)) bootBanner(__LINE__, kBootUnit, "* Tests Complete ");
  oOut << "\n\n*-* All Finished *-*\n\n";
  if (at(0)) bootStars(__LINE__, kBootUnit);
  return errors;
}

bool C14BootDmc::diagMemWanted() { return C14Sys::varLong("bootDiagMem", 0) != 0 || C14Sys::platGetDiagMem(); }

namespace {

// The memory test takes 32-bit lengths: a memory of 4 GB or more is tested
// in pieces of 2 GB, one after the other.
constexpr uint64_t kDiagPiece = uint64_t(1) << 31;

// Whether the memory test of one piece found an error.
bool diagPieceFails(C14Vi* vi, Address address, uint32_t bytes) {
  C14DiagMem test(vi, address, bytes);
  test.testType = 0;
  test.stopAtFirstError = true;
  test.burstSize(kMemBurst);
  test.start();
  bool failed = false;
  while (!test.done()) {
    test.poll();
    if (!vi->respCall()) ose::delay(1);
    failed = failed || test.errors() != 0;
    C14Sys::poll();
  }
  return failed;
}

}  // namespace

bool C14BootDmc::diagMem(C14Acc*, Address address, uint64_t bytes) {
  if (!diagMemWanted()) return true;
  if (C14Boot::at(1)) c14HandleOut(utilLine(__FILE__, __LINE__, "C14BootDmc", 0) << "Memory diagnostic running...\n");
  C14Vi* vi = C14Vi::open(C14ChipNum::DUZA, 0, false);
  if (vi == nullptr) return false;  // the open reported it
  vi->debugLevel = 0;
  bool failed = false;
  for (uint64_t done = 0; done < bytes && !failed; done += kDiagPiece)
    failed = diagPieceFails(vi, address + done, uint32_t(std::min(kDiagPiece, bytes - done)));
  vi->close();
  if (failed) {
    error(__LINE__, "C14BootDmc", "Memory diagnostic failed\n");
    return false;
  }
  if (C14Boot::at(1)) c14HandleOut(utilLine(__FILE__, __LINE__, "C14BootDmc", 0) << "Memory diagnostic passed\n");
  return true;
}

}  // namespace duza
