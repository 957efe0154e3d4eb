// The registry of the slice's registers and the register dump list. The
// chips with a register map of their own (the CMP, the TTE, the SRP) add
// it; for the others, until theirs exist, the registry holds the registers
// the slice's model keeps, and the dump list its ranges.
#include "duza/system/c14regs.h"

#include "duza/system/cmp_spec_info.h"
#include "duza/system/srp_spec_info.h"
#include "duza/system/tte_spec_info.h"

namespace duza {
namespace {

// The slice's registers: name, address, size, stride, first and end index.
struct Register {
  const char* name;
  Address address;
  Address size;
  Address stride;
  uint32_t first, end;
};

// Every DRAM controller has the same registers.
#define DMC_REGISTERS(chip, base)                                                                                     \
  {"R_" chip "DmcBusCfg", (base) + 0x00, 4, 0, 0, 0}, {"R_" chip "DmcIntCfg", (base) + 0x04, 4, 0, 0, 0},             \
      {"R_" chip "DmcPopCfg", (base) + 0x08, 4, 0, 0, 0}, {"R_" chip "DmcEccIntStatus", (base) + 0x28, 4, 0, 0, 0}, { \
    "R_" chip "DmcEccErrStatus", (base) + 0x2C, 4, 0, 0, 0                                                            \
  }

constexpr Register kRegisters[] = {
    // The wait buffers, which the CMP's map leaves out, where the slice's
    // model keeps them.
    {"R_CmpWaitBuf", 0xD0050000, 64, 64, 0, 256},
    {"R_DleEngine", 0x2034000000, 1024, 0, 0, 0},
    {"R_DleMemSubscr", 0x2034001000, 8, 8, 0, 256},
    {"R_DleOfGetObjRings", 0x2034030000, 4, 4, 0, 256},
    {"R_DleParser", 0x2034040000, 1024, 0x1000, 0, 16},
    {"R_DleCapture", 0x20340A0000, 0x10800, 0, 0, 0},
    DMC_REGISTERS("Dle", 0x2035000000),
    {"R_SmmEngine", 0x4000000000, 4096, 0, 0, 0},
    DMC_REGISTERS("Smm0", 0x4000300000),
    DMC_REGISTERS("Smm1", 0x4000400000),
    {"R_SmmCapture", 0x4000600000, 0x10800, 0, 0, 0},
    {"R_SmmCaptureCtl", 0x4000700000, 0x40, 0, 0, 0},
};
#undef DMC_REGISTERS

}  // namespace

// Each range lies in one of the model's register windows; a capture buffer
// is read in pieces of at most 32 KiB. The TTE's ranges follow its map: the
// buffer heap, the cache (not its write-only tag CAM), the statistics
// arrays, its own registers up to the SYN-cookie secret (which no dump may
// hold) and the congestion array, the memory controller, the performance
// counters and the capture unit. The SRP's follow its map too: the capture
// unit, the performance counters, the memory controller, its own registers
// and the statistics array.
#define DMC_RANGE(base) \
  { base, 0x40, 0 }
const C14RegDumpInfo dump_info_values[] = {
    {0xD0000000, 4, 0},
    {0xD0000004, 4, 0},
    {0xD0000008, 4, 0},
    {0xD000000C, 16, 0},
    {0xD0000028, 4, 0},
    {0xD0000200, 512, 0},
    {0xD0010000, 4, 0},
    {0xD0040000, 8192, 0},
    {0xD0050000, 16384, 0},
    {0xD0080000, 131072, 0},
    DMC_RANGE(0xD0F00000),
    {0xDFFF0080, 4, 0},
    {0x2034000000, 1024, 0},
    {0x2034001000, 2048, 0},  // the subscribers' memory registers
    {0x2034030000, 1024, 0},  // their Get-Object rings
    {0x2034040000, 1024, 0},
    {0x2034041000, 1024, 0},
    {0x2034042000, 1024, 0},
    {0x2034043000, 1024, 0},
    {0x2034044000, 1024, 0},
    {0x2034045000, 1024, 0},
    {0x2034046000, 1024, 0},
    {0x2034047000, 1024, 0},
    {0x2034048000, 1024, 0},
    {0x2034049000, 1024, 0},
    {0x203404A000, 1024, 0},
    {0x203404B000, 1024, 0},
    {0x203404C000, 1024, 0},
    {0x203404D000, 1024, 0},
    {0x203404E000, 1024, 0},
    {0x203404F000, 1024, 0},
    {0x20340A0000, 32768, 0},
    {0x20340A8000, 32768, 0},
    {0x20340B0000, 2048, 0},
    DMC_RANGE(0x2035000000),
    {0x3F44100000, 0x20, 0},
    {0x3F44300000, 4, 0},
    {0x3F44301000, 0x200, 0},
    {0x3F44302000, 0x2000, 0},
    {0x3F44410000, 0x4000, 0},
    {0x3F44420000, 0x8000, 0},
    {0x3F44430000, 0x8000, 0},
    {0x3F44500000, 0x64, 0},
    {0x3F44501000, 0x100, 0},
    DMC_RANGE(0x3F44600000),
    {0x3F44700000, 8, 0},
    {0x3F44710000, 2048, 0},
    {0x3F44800000, 0x30, 0},
    {0x4000000000, 4096, 0},
    DMC_RANGE(0x4000300000),
    DMC_RANGE(0x4000400000),
    {0x4000600000, 32768, 0},
    {0x4000608000, 32768, 0},
    {0x4000610000, 2048, 0},
    {0x4000700000, 64, 0},
    {0x6F00600000, 0x30, 0},
    {0x6F00700000, 8, 0},
    {0x6F00710000, 2048, 0},
    DMC_RANGE(0x6F00F00000),
    {0x6F01000000, 0x30, 0},
    {0x6F01004000, 0x1000, 0},
    {0, 0, 0},
};
#undef DMC_RANGE
const uint32_t dump_info_count = sizeof dump_info_values / sizeof dump_info_values[0];

VregsRegInfo* C14Regs::s_reginfop = nullptr;

void C14Regs::init() {
  if (s_reginfop != nullptr) return;
  static VregsRegInfo registry;
  s_reginfop = &registry;
  for (const Register& r : kRegisters)
    registry.add_register(r.address, r.size, r.name, r.stride, r.first, r.end, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0);
  cmp_spec_info::add_registers(&registry);
  tte_spec_info::add_registers(&registry);
  srp_spec_info::add_registers(&registry);
}

char* C14Regs::addr_name(Address a, char* buffer, Address size) {
  init();
  return s_reginfop->addr_name(a, buffer, size);
}

bool C14Regs::nextRegToDump(Address from, Address* next, uint32_t* bytes) {
  // Compared by high then low word, as the list is ordered.
  const C14RegDumpInfo* r = dump_info_values;
  while (r->bytes != 0 && r->start < from) ++r;
  if (r->bytes == 0) return false;
  *next = r->start;
  *bytes = r->bytes;
  return true;
}

namespace {
// The registry exists from the module's start, as its users expect.
const bool kRegistryMade = (C14Regs::init(), true);
}  // namespace

}  // namespace duza
