// The registry of the slice's registers and the register dump list: each
// chip's register map (the CMP, the DLE, the TTE, the SRP, the SMM) and the
// CMP's wait buffers, which its map leaves out.
#include "duza/system/c14regs.h"

#include "duza/system/cmp_spec_info.h"
#include "duza/system/dle_spec_info.h"
#include "duza/system/smm_spec_info.h"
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

constexpr Register kRegisters[] = {
    // The wait buffers, which the CMP's map leaves out, where the slice's
    // model keeps them.
    {"R_CmpWaitBuf", 0xD0050000, 64, 64, 0, 256},
};

}  // namespace

// Each range lies in one of the model's register windows; a capture buffer
// is read in pieces of at most 32 KiB. The TTE's ranges follow its map: the
// buffer heap, the cache (not its write-only tag CAM), the statistics
// arrays, its own registers up to the SYN-cookie secret (which no dump may
// hold) and the congestion array, the memory controller, the performance
// counters and the capture unit. The SRP's follow its map too: the capture
// unit, the performance counters, the memory controller, its own registers
// and the statistics array. So do the DLE's, of which a context's window
// is read as far as its dump registers reach (the start registers and the
// parse-parameter FIFO are written only), and the SMM's: its own registers,
// the page and stream managers' registers, the memory controllers, the
// capture unit and the performance counters.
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
    // The global registers and the memory configuration.
    {0x2034000000, 0x108, 0},
    // The subscribers' memory registers and the contexts' segments and subscribers.
    {0x2034001000, 0xa40, 0},
    // The pre-parse contexts' dump windows.
    {0x2034010000, 0x30, 0},
    {0x2034010100, 0x30, 0},
    {0x2034010200, 0x30, 0},
    {0x2034010300, 0x30, 0},
    {0x2034010400, 0x30, 0},
    {0x2034010500, 0x30, 0},
    {0x2034010600, 0x30, 0},
    {0x2034010700, 0x30, 0},
    {0x2034010800, 0x30, 0},
    {0x2034010900, 0x30, 0},
    {0x2034010A00, 0x30, 0},
    {0x2034010B00, 0x30, 0},
    {0x2034010C00, 0x30, 0},
    {0x2034010D00, 0x30, 0},
    {0x2034010E00, 0x30, 0},
    {0x2034010F00, 0x30, 0},
    // The scan contexts' dump windows.
    {0x2034012000, 0x30, 0},
    {0x2034012100, 0x30, 0},
    {0x2034012200, 0x30, 0},
    {0x2034012300, 0x30, 0},
    // The object formatter's parameters.
    {0x2034013000, 0x40, 0},
    // The scan controller's registers up to the parse-parameter FIFO, which a read would take from.
    {0x203401F000, 0x28, 0},
    {0x203401F02C, 0x4, 0},
    // The work queues' and object buffers' flags.
    {0x203401F100, 0x80, 0},
    // The work queues' heads and tails.
    {0x203401F800, 0x800, 0},
    // The capture unit, but its trace control, which is written only.
    {0x2034020000, 0x20, 0},
    {0x2034020024, 0xc, 0},
    // The Get-Object rings and the processing status.
    {0x2034030000, 0x480, 0},
    // The contexts' register RAMs.
    {0x2034040000, 0x400, 0},
    {0x2034041000, 0x400, 0},
    {0x2034042000, 0x400, 0},
    {0x2034043000, 0x400, 0},
    {0x2034044000, 0x400, 0},
    {0x2034045000, 0x400, 0},
    {0x2034046000, 0x400, 0},
    {0x2034047000, 0x400, 0},
    {0x2034048000, 0x400, 0},
    {0x2034049000, 0x400, 0},
    {0x203404A000, 0x400, 0},
    {0x203404B000, 0x400, 0},
    {0x203404C000, 0x400, 0},
    {0x203404D000, 0x400, 0},
    {0x203404E000, 0x400, 0},
    {0x203404F000, 0x400, 0},
    // The contexts' stream RAMs.
    {0x2034060000, 0x1000, 0},
    {0x2034061000, 0x400, 0},
    {0x2034062000, 0x400, 0},
    {0x2034063000, 0x400, 0},
    {0x2034064000, 0x400, 0},
    {0x2034065000, 0x400, 0},
    {0x2034066000, 0x400, 0},
    {0x2034067000, 0x400, 0},
    {0x2034068000, 0x400, 0},
    {0x2034069000, 0x400, 0},
    {0x203406A000, 0x400, 0},
    {0x203406B000, 0x400, 0},
    {0x203406C000, 0x400, 0},
    {0x203406D000, 0x400, 0},
    {0x203406E000, 0x400, 0},
    {0x203406F000, 0x400, 0},
    // The stream tags.
    {0x203407FC00, 0x80, 0},
    // The performance counters.
    {0x20340A0000, 0x8, 0},
    {0x20340B0000, 0x800, 0},
    // The policy engines' instruction caches.
    {0x20340E0000, 0x184, 0},
    {0x20340E1000, 0x184, 0},
    {0x20340E2000, 0x184, 0},
    {0x20340E3000, 0x184, 0},
    {0x20340E4000, 0x184, 0},
    {0x20340E5000, 0x184, 0},
    {0x20340E6000, 0x184, 0},
    {0x20340E7000, 0x184, 0},
    {0x20340E8000, 0x184, 0},
    {0x20340E9000, 0x184, 0},
    {0x20340EA000, 0x18, 0},
    {0x20340EA100, 0x8, 0},
    {0x20340EB000, 0x40, 0},
    {0x20340F0000, 0x200, 0},
    {0x20340F1000, 0x200, 0},
    // Their general registers.
    {0x20340F2000, 0xc0, 0},
    {0x20340F2100, 0xc0, 0},
    {0x20340F2200, 0xc0, 0},
    {0x20340F2300, 0xc0, 0},
    {0x20340F2400, 0xc0, 0},
    {0x20340F2500, 0xc0, 0},
    {0x20340F2600, 0xc0, 0},
    {0x20340F2700, 0xc0, 0},
    {0x20340F2800, 0xc0, 0},
    {0x20340F2900, 0xc0, 0},
    {0x20340F2A00, 0x40, 0},
    // Their string buffers.
    {0x20340F4000, 0x54, 0},
    {0x20340F4100, 0x54, 0},
    {0x20340F4200, 0x54, 0},
    {0x20340F4300, 0x54, 0},
    {0x20340F4400, 0x54, 0},
    {0x20340F4500, 0x54, 0},
    {0x20340F4600, 0x54, 0},
    {0x20340F4700, 0x54, 0},
    {0x20340F4800, 0x54, 0},
    {0x20340F4900, 0x54, 0},
    {0x20340FF000, 0x8, 0},
    // The parsers' features, tables, symbol tables, backlogs and configurations.
    {0x203413F000, 0x8, 0},
    {0x203413F010, 0x4, 0},
    {0x203413F020, 0x18, 0},
    {0x203413F080, 0x80, 0},
    // Parser P's symbol tables, header parameters, character sets and codes, programs.
    {0x2034140000, 0x800, 0},
    {0x2034142000, 0x800, 0},
    {0x2034144000, 0x800, 0},
    {0x2034146000, 0x800, 0},
    {0x2034148000, 0x800, 0},
    {0x203414A000, 0x800, 0},
    {0x203414C000, 0xc00, 0},
    {0x2034151000, 0x3000, 0},
    // Parser Q's symbol tables, header parameters, character sets and codes, programs.
    {0x2034160000, 0x800, 0},
    {0x2034162000, 0x800, 0},
    {0x2034164000, 0x800, 0},
    {0x2034166000, 0x800, 0},
    {0x2034168000, 0x800, 0},
    {0x203416A000, 0x800, 0},
    {0x203416C000, 0xc00, 0},
    {0x2034171000, 0x3000, 0},
    // The DRAM controller.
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
    {0x4000000000, 0x2C, 0},
    {0x4000000030, 4, 0},
    {0x4000000040, 4, 0},
    {0x4000100000, 0x20, 0},
    {0x4000200000, 0x20, 0},
    DMC_RANGE(0x4000300000),
    DMC_RANGE(0x4000400000),
    {0x4000500000, 0x30, 0},
    {0x4000600000, 8, 0},
    {0x4000610000, 2048, 0},
    DMC_RANGE(0x4000700000),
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
  dle_spec_info::add_registers(&registry);
  tte_spec_info::add_registers(&registry);
  srp_spec_info::add_registers(&registry);
  smm_spec_info::add_registers(&registry);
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
