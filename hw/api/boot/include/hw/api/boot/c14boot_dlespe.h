// The software policy engine's files: `C14BootDleSpe`, which fills the
// default policy-rule block, loads the engine's global tables from
// "dle_spe_global.bin" into the DLE's parser tables (the DLE's base phase,
// when "useDle" is 1), and reads the parser and policy-engine programs
// ("dle_spe_pa.bin", "dle_spe_pe.bin") once for the forwarding processes,
// which run the engine. Files are read whole from the flash volume
// ("/ftl0/" and the name); what they hold is refused by its slice error
// before anything of it reaches the chip.
#pragma once

#include <cstdint>

#include "dle_private_class_vregs.h"
#include "duza/system/c14dump.h"

namespace duza {

class C14Acc;

class C14BootDleSpe {
 public:
  static constexpr char kGlobalFile[] = "dle_spe_global.bin";
  static constexpr char kParserFile[] = "dle_spe_pa.bin";
  static constexpr char kPolicyEngineFile[] = "dle_spe_pe.bin";
  // Each global table has a 4 KB slot in the DLE memory: 16 units of 256
  // bytes at most.
  static constexpr uint32_t kSlotUnits = 16;

  // The default PR block (DlePrBlock): D1E4900D 00000033 EEEEEFFF
  // EEEEEEEE; a null block is the slice error "prBlkp == 0".
  static void getDefaultPrBlock(DlePrBlock* block);
  // Copies the global tables of "dle_spe_global.bin" into their slots and
  // sets their sizes in R_DleParsGblTables; a file that is missing, short,
  // of another magic, of another length than its tables or with a table
  // longer than its slot is a slice error, and nothing is written.
  static void loadGlobals(C14Acc* acc);
  // Table `tblNum` (3 to 7: the parser's selectors of tables 1 to 5): its
  // size field, then its `count` words at its slot.
  static void loadSymTab(C14Acc* acc, int tblNum, const uint32_t* words, uint32_t count);

  // Reads both program files once, each buffer rounded up to `roundTo`; a
  // caller that comes while the first reads waits for it. An empty or
  // missing file is the slice error "Download of '<name>' failed.".
  void getPolicyFiles(uint32_t roundTo);
  bool gotFiles() const { return m_gotFiles; }
  // A program's bytes (null when its file was empty), its size into
  // `sizep` when one is given; before getPolicyFiles the slice error
  // "m_gotFiles == 0" (null).
  const uint8_t* paDatap(uint32_t* sizep = nullptr) const { return contents(m_paFile, sizep); }
  const uint8_t* peDatap(uint32_t* sizep = nullptr) const { return contents(m_peFile, sizep); }

 private:
  const uint8_t* contents(const C14FileBits& file, uint32_t* sizep) const;

  bool started_ = false;
  bool m_gotFiles = false;
  C14FileBits m_paFile;
  C14FileBits m_peFile;
};

}  // namespace duza
