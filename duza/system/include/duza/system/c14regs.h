// The process's one register registry, and the register dump list: the
// C14 register ranges a register dump reads, in ascending address order,
// ending with the zero record.
#pragma once

#include <cstdint>

#include "duza/system/vregs_reg_info.h"

namespace duza {

struct C14RegDumpInfo {
  Address start;
  uint32_t bytes;
  uint32_t zero;
};

// The ranges of the CMP (PCI space), then of the DLE, TTE, SMM and SRP.
extern const C14RegDumpInfo dump_info_values[];
extern const uint32_t dump_info_count;  // with the zero record

class C14Regs {
 public:
  // Creates the registry once, with the registers of the slice's chips.
  static void init();
  static VregsRegInfo* reginfo() { return s_reginfop; }
  static char* addr_name(Address a, char* buffer, Address size);
  // The first range starting at or after `from`: its start and byte count;
  // false at the end of the list.
  static bool nextRegToDump(Address from, Address* next, uint32_t* bytes);

 private:
  static VregsRegInfo* s_reginfop;
};

}  // namespace duza
