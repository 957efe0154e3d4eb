// The guided-frame dump.

#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_gfd.h"

#include <cstdio>

#include "ose/bytes.h"
#include "utils/dbg.h"

namespace hal {
namespace {

// Indexed by the command type from the low six bits of a CCI word, so the order is part of the
// format. Six bits reach up to 63; readers must compare with kGuidedCommandTypes first.
const char* const kGcNames[kGuidedCommandTypes] = {
    "End_Delimiter",
    "Build_TSE_Free_List",
    "Software_Action",
    "Unsolicited",
    "Block_Write_Raw",
    "Duplicat_Write_Raw",
    "Read_Raw",
    "Write_Bits_Raw",
    "Insert_Leaf",
    "Update_Leaf",
    "Read_Leaf",
    "Delete_Leaf",
    "Define_Tree",
    "Purge_Tree",
    "Swap_Tree_Entries",
    "Read_TSM_Data",
    "Write_TSM_Data",
    "Register_Roping_User",
    "Deregister_Roping_User",
    "Zap_Leaves",
    "View_Leaves",
    "Read_And_Branch",
    "Warm_Boot",
    "Read_Exception_Counters",
    "Clear_Exception_Counters",
    "Enable_Threads",
    "Disable_Threads",
    "Debug",
    "Undebug",
    "Status",
    "Step",
    "Breakpoint",
    "Go",
    "Trace",
    "Register",
    "Diagnostic",
    "Allocate_Memory_Block",
    "Associate_Mem_Elements",
    "Update_Counter",
    "Swap_Memory_Blocks",
    "Read_Exception_Reporting_Options",
    "Select_Exception_Reporting_Options",
    "Counter_Block_Management",
    "Update_Counter_Block",
    "Read_Counter_Block",
    "Begin_Command_Group",
    "End_Command_Group",
    "DASL_Control",
    "Define_Timer",
    "Start_Timer",
    "Stop_Timer",
    "Restart_Timer",
    "Force_Timer",
    "Delete_Timer",
    "Plug_And_Play_Applet",
    "Read_Applet_Information",
    "Write_TSM_Bits",
};

// The FCI is two words long; the correlator count follows it at offset 8 and the correlators at
// offset 12.
constexpr uint32_t kFciBytes = 8, kMaxCorrelators = 4;

// A byte's eight bits as text.
struct Bits {
  // Two groups of four digits, a blank and the terminator take ten bytes.
  char text[12];
  explicit Bits(uint8_t byte) {
    // Highest bit first: 0xA5 becomes "1010 0101".
    std::snprintf(text, sizeof text, "%u%u%u%u %u%u%u%u", byte >> 7 & 1, byte >> 6 & 1, byte >> 5 & 1, byte >> 4 & 1,
                  byte >> 3 & 1, byte >> 2 & 1, byte >> 1 & 1, byte & 1);
  }
};

// Reads eight bytes without a check of its own; np_ss_dump_gf has tested the length before.
void print_fci(const uint8_t* frame) {
  const uint8_t control = frame[1];
  utils::dbgprintf("\n");
  utils::dbgprintf("FCI Word 1: (0x%08X)\n", ose::get32(frame, 0));
  utils::dbgprintf(" Byte 0 (Reserved): (%s)\n", Bits(frame[0]).text);
  utils::dbgprintf(" Byte 1 (Control Bits): (%s)\n", Bits(control).text);
  static const char* const kControl[8] = {"   resp/req:  %u\n", "   ack/noack: %u\n", "   use/learn: %u\n",
                                          "   neg/all:   %u\n", "   up/down:   %u\n", "   gth/gfh:   %u\n",
                                          "   ind/chnd:  %u\n", "   res:       %u\n"};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // Entry i shows bit 7 - i, so the names run from the highest bit down: a control byte of 0x80
  // prints 1 for resp/req and 0 for the rest. Each format must hold exactly one %u, since the
  // compiler's check is off here.
  for (uint32_t i = 0; i < 8; ++i) utils::dbgprintf(kControl[i], control >> (7 - i) & 1);
#pragma GCC diagnostic pop
  utils::dbgprintf(" Byte 2/3 (Target Blade): (0x%04X)\n", ose::get16(frame, 2));
  utils::dbgprintf("\n");
  utils::dbgprintf("FCI Word 2: (0x%08X)\n", ose::get32(frame, 4));
  utils::dbgprintf(" Byte 0: (Reserved): (%s)\n", Bits(frame[4]).text);
  utils::dbgprintf(" Byte 1: (Source Port): (%u)\n", frame[5]);
  utils::dbgprintf(" Byte 2/3: (Source Blade): (%u)\n", ose::get16(frame, 6));
}

// One command at `at` (with `left` bytes of the frame from there): its CCI
// and name; the offset of the next command, or 0 when the walk ends.
uint32_t dump_command(const uint8_t* at, uint32_t left) {
  // Also reached when the last command ends exactly at the frame's end and no End_Delimiter
  // follows: then nothing is left.
  if (left < 4) {
    utils::dbgprintf("Guided Command past the frame... Aborting GF Dump\n");
    return 0;
  }
  const uint32_t cci = ose::get32(at, 0);
  // Bits 16 to 30 give the length in words, the CCI word included, and bits 0 to 5 the type.
  // 0x0003000C is a Define_Tree of three words, so the next command starts 12 bytes on.
  const uint32_t words = cci >> 16 & 0x7FFF, type = cci & 0x3F;
  utils::dbgprintf("\nCCI Word: (0x%08X)\n", cci);
  if (type >= kGuidedCommandTypes) {
    utils::dbgprintf("Undefined Guided Command... Aborting GF Dump\n");
    return 0;
  }
  utils::dbgprintf("Command: %s\n", kGcNames[type]);
  // Tested ahead of the length, so an End_Delimiter of length 0 ends the walk without an abort
  // message.
  if (type == 0) return 0;
  if (words == 0) {
    utils::dbgprintf("Guided Command of length 0... Aborting GF Dump\n");
    return 0;
  }
  // Keeps the step within the bytes left; otherwise the caller's unsigned length - at would wrap
  // and the walk would read past the frame.
  if (uint64_t{words} * 4 > left) {
    utils::dbgprintf("Guided Command past the frame... Aborting GF Dump\n");
    return 0;
  }
  return words * 4;
}

}  // namespace

// An unknown type gives an empty string rather than null.
const char* np_ss_gc_name(uint32_t type) { return type < kGuidedCommandTypes ? kGcNames[type] : ""; }

// Returns 0 on every path; a malformed frame shows only in the printed text.
int np_ss_dump_gf(const uint8_t* frame, uint32_t length) {
  if (!frame) {
    utils::dbgprintf("Invalid Arguments... Aborting GF Dump\n");
    return 0;
  }
  // The FCI and the correlator count, 12 bytes together, are read before any further length check.
  if (length < kFciBytes + 4) {
    utils::dbgprintf("Frame too short... Aborting GF Dump\n");
    return 0;
  }
  print_fci(frame);
  const uint32_t correlators = ose::get32(frame, kFciBytes);
  utils::dbgprintf("\nNum Correlators = %u\n", correlators);
  // Two correlators put the first command at 8 + 4 + 8 = 20. A huge count could wrap this sum, but
  // the value is used only once the count is known to be 1 to 4.
  const uint32_t first = kFciBytes + 4 + 4 * correlators;
  if (correlators == 0 || correlators > kMaxCorrelators) {
    utils::dbgprintf("Invalid Number of Correlators... Aborting GF Dump\n");
    return 0;
  }
  if (first > length) {
    utils::dbgprintf("Correlators past the frame... Aborting GF Dump\n");
    return 0;
  }
  for (uint32_t i = 0; i < correlators; ++i)
    utils::dbgprintf("\nCorrelator Word %u: (0x%08X)\n", i + 1, ose::get32(frame, kFciBytes + 4 + 4 * i));
  // Each step is at most the bytes left, so at never passes length; a step of 0 ends the walk,
  // both at the delimiter and after an abort.
  for (uint32_t at = first, step = 0; (step = dump_command(frame + at, length - at)) != 0;) at += step;
  utils::dbgprintf("End of Guided Frame\n");
  return 0;
}

void np_ss_dump_Address(uint32_t word) {
  utils::dbgprintf("\nAddress Word: (0x%08X)\n", word);
  // The top five bits choose the memory, and with it the layout of the other 27.
  const uint32_t memory = word >> 27;
  // Takes width bits from bit at upwards: bits(2, 21) is bits 21 and 22. The width must stay below
  // 32 for the shift to be defined.
  const auto bits = [word](uint32_t width, uint32_t at) { return word >> at & ((1u << width) - 1); };
  switch (memory) {
    case 0:
      utils::dbgprintf(" Type: Ingress Data Store:\n");
      utils::dbgprintf(" Reserved: 0x%X\n", bits(14, 13));
      utils::dbgprintf(" Start Buffer: 0x%X\n", bits(11, 2));
      utils::dbgprintf(" Start Quadword: %u\n", bits(2, 0));
      break;
    case 5:
      utils::dbgprintf(" Type: SPM\n");
      utils::dbgprintf(" Burst Length: %u\n", bits(2, 25));
      utils::dbgprintf(" Address: 0x%X\n", bits(25, 0));
      break;
    case 8: {
      // 0x44A00010 has memory 8, id 9, bank 1 and offset 16, and is named D1 bank b.
      const uint32_t id = bits(4, 23), bank = bits(2, 21);
      utils::dbgprintf(" Type: Control Store Memories\n");
      utils::dbgprintf(" MemoryID: %u\n", id);
      utils::dbgprintf(" Bank: %u\n", bank);
      utils::dbgprintf(" Offset: %u\n", bits(21, 0));
      // The offset plays no part in the name: id 0 with bank 0 prints as a null pointer whatever
      // the offset. Ids 0, 1 and 3 are named for bank 0 only, and their other banks fall through
      // to Reserved.
      if (id == 0 && bank == 0)
        utils::dbgprintf(" Name: Null Pointer\n");
      else if (id == 1 && bank == 0)
        utils::dbgprintf(" Name: S\n");
      else if (id == 2)
        utils::dbgprintf(" Name: H%u\n", bank);
      else if (id == 3 && bank == 0)
        utils::dbgprintf(" Name: H4\n");
      else if (id >= 8 && id <= 14)
        utils::dbgprintf(" Name: D%u bank %c\n", id - 8, char('a' + bank));
      else
        utils::dbgprintf(" Name: Reserved\n");
      break;
    }
    case 16:
      utils::dbgprintf(" Type: Egress Data Store\n");
      utils::dbgprintf(" Buffer Id: %u\n", bits(4, 23));
      utils::dbgprintf(" Start Quadword: %u\n", bits(2, 21));
      // The lowest bit tells the twin and the 19 bits above it the buffer: low bits of 0x7 give
      // start buffer 0x3, odd.
      utils::dbgprintf(" Start Buffer: 0x%X\n", bits(19, 1));
      utils::dbgprintf(" Buffer Twin: %s\n", bits(1, 0) ? "odd" : "even");
      break;
    default: utils::dbgprintf(" Type: Unknown\n"); break;
  }
}

}  // namespace hal
