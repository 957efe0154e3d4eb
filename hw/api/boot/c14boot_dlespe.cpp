// The software policy engine's files: the default policy-rule block, the
// global tables' load into the DLE and the programs read for the
// forwarding processes.
#include "hw/api/boot/c14boot_dlespe.h"

#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "c14boot_text.h"
#include "dle_spec_class_vregs.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14m_debug.h"
#include "hw/api/c14sys.h"
#include "ose/bytes.h"

namespace duza {

namespace {

// Loads the global tables from a file into the DLE's memory, keeps the two policy programs for
// later readers and builds the default rule block. loadGlobals checks the whole file first and
// then passes its tables one by one to loadSymTab, which sets the size in a register and writes
// the contents. The programs take a separate path: getPolicyFiles must have finished before
// contents hands out their bytes.
constexpr const char* kSpeUnit = "hw/api/C14BootDleSpe";
constexpr Address kDleRam = 0x2040000000;            // RA_DleRam
constexpr Address kDleMemConfig = 0x2034000100;      // R_DleMemConfig
constexpr Address kDleParsFeatures = 0x203413F000;   // R_DleParsFeatures
constexpr Address kDleParsGblTables = 0x203413F010;  // R_DleParsGblTables
constexpr uint32_t kGlobalMagicBytes = 4;
constexpr uint32_t kGlobalHeaderBytes = kGlobalMagicBytes + 5;  // the magic, then a length byte a table
constexpr uint32_t kUnitBytes = 256;
// Selectors 3 to 7 stand for tables 1 to 5.
constexpr int kFirstTblNum = 3;  // the selector of global table 1

void speError(int at, const char* text) { c14HandleSliceError(bootLine(at, kSpeUnit) << "%Error: " << text << "\n"); }

void speDebug(int at, const char* text) {
  if (c14m::g_debug >= 1) c14HandleOut(bootLine(at, kSpeUnit) << text);
}

// Why the global-tables file cannot be loaded, or null: its length, magic,
// each table's slot and the bytes its lengths account for are all checked
// before anything is written.
const char* globalsFault(const C14FileBits& bits, char* slotText, size_t slotTextBytes) {
  // Comes first because the magic and the five length bytes are read without further checks.
  if (bits.size < kGlobalHeaderBytes) return "bits.size() < 9";
  if (std::memcmp(bits.buffer, "DLE3", kGlobalMagicBytes) != 0) return "*bdata++ != magic()[i]";
  uint32_t bytes = kGlobalHeaderBytes;
  for (uint32_t table = 0; table < 5; ++table) {
    const uint32_t units = bits.buffer[kGlobalMagicBytes + table];
    // A table past its slot would overwrite the next one.
    if (units > C14BootDleSpe::kSlotUnits) {
      std::snprintf(slotText, slotTextBytes, "global table %u longer than its 4KB slot", table + 1);
      return slotText;
    }
    bytes += units * kUnitBytes;
  }
  return bytes != bits.size ? "bdata != begin + bits.size()" : nullptr;
}

}  // namespace

// Fills in a block whose tally must equal the number of bits set in its three masks: 8 + 19 + 24 =
// 51. A changed mask changes the tally with it.
void C14BootDleSpe::getDefaultPrBlock(DlePrBlock* block) {
  if (block == nullptr) return speError(__LINE__, "prBlkp == 0");
  constexpr uint32_t kGrMask63to0 = 0xFF, kDrMask23to0 = 0xEEEEEF, kDrMask55to24 = 0xEEEEEEEE;
  const uint32_t tally =
      uint32_t(std::popcount(kGrMask63to0) + std::popcount(kDrMask23to0) + std::popcount(kDrMask55to24));
  block->fieldsZero();
  block->setmagic(DleDefs32E::MAGIC_PRBLOCK);
  block->setgrMask63to0(kGrMask63to0);
  block->setdrMask23to0(kDrMask23to0);
  block->setdrMask55to24(kDrMask55to24);
  block->setregTally(tally);
  // Reads the tally back to show that the field was wide enough to hold it.
  if (block->regTally() != tally) speError(__LINE__, "prBlkp->regTally() != tally");
}

void C14BootDleSpe::loadGlobals(C14Acc* acc) {
  if (acc == nullptr) return speError(__LINE__, "accp == 0");
  speDebug(__LINE__, "Loading DleSpe Globals (useDle==1)\n");
  C14FileBits bits;
  bits.readFile(kGlobalFile, 0);
  if (bits.size == 0) return speError(__LINE__, sform("Download of %s failed", kGlobalFile));
  char slotText[64];
  // Past this point the lengths can be trusted to stay within the file, so the loop below moves
  // bdata on without checking it.
  if (const char* fault = globalsFault(bits, slotText, sizeof slotText)) return speError(__LINE__, fault);
  const uint8_t* bdata = bits.buffer + kGlobalHeaderBytes;
  std::vector<uint32_t> words;
  for (uint32_t table = 0; table < 5; ++table) {
    const uint32_t count = bits.buffer[kGlobalMagicBytes + table] * kUnitBytes / 4;
    // An empty table is passed over, and its size field in the chip stays as it was.
    if (count == 0) continue;
    words.resize(count);
    for (uint32_t& word : words) {
      word = ose::get32(bdata, 0);  // the file's words are big-endian
      bdata += 4;
    }
    loadSymTab(acc, kFirstTblNum + int(table), words.data(), count);
  }
}

// Takes the words as host values, a multiple of 64 of them, since sizes are kept in 256-byte
// units. The slot limit is not checked here but in globalsFault.
void C14BootDleSpe::loadSymTab(C14Acc* acc, int tblNum, const uint32_t* words, uint32_t count) {
  speDebug(__LINE__, "calling C14BootDleSpe::loadSymTab (useDle==1)\n");
  const uint32_t bytes = count * 4;
  if (bytes % kUnitBytes != 0) return speError(__LINE__, "bsize%256 != 0");
  if (tblNum < kFirstTblNum || tblNum > kFirstTblNum + 4) {
    return c14HandleSliceError(bootLine(__LINE__, kSpeUnit) << "%Error: "
                                                            << "Bad tblNum");
  }
  const uint32_t table = uint32_t(tblNum - 2);  // 1 to 5
  // The five sizes share one register, so it is read, changed in one field and written back to
  // keep the other four.
  R_DleParsGblTables sizes(acc->readLong(kDleParsGblTables));
  const uint32_t units = bytes / kUnitBytes & 63;
  switch (table) {
    case 1: sizes.settable1Size256B(units); break;
    case 2: sizes.settable2Size256B(units); break;
    case 3: sizes.settable3Size256B(units); break;
    case 4: sizes.settable4Size256B(units); break;
    default: sizes.settable5Size256B(units); break;
  }
  acc->writeLong(kDleParsGblTables, sizes.word(0));
  const R_DleMemConfig memConfig(acc->readLong(kDleMemConfig));
  const R_DleParsFeatures features(acc->readLong(kDleParsFeatures));
  // Table 0's base plus 4 KB a table. With a start of 1, a base of 0x10 and table 2 this is
  // 0x2040000000 + 0x1000000 + 0x10000 + 0x2000 = 0x2041012000.
  const Address slot = kDleRam + (Address(memConfig.getstartAddr16MB()) << 24) +
                       (Address(features.gettable0Base4kB()) << 12) + (Address(table) << 12);
  ArenaBytes staged(bytes);  // the chip takes the table by DMA, in its word order
  for (uint32_t i = 0; i < count; ++i) ose::put32(staged.data(), 4 * i, words[i]);
  acc->write(slot, staged.data(), bytes);
}

// The first call reads both files; a call made while that is going on polls until they are there.
// Later calls do not read again, so their roundTo has no effect, and a file that failed is
// reported each time.
void C14BootDleSpe::getPolicyFiles(uint32_t roundTo) {
  speDebug(__LINE__, "calling C14BootDleSpe::getPolicyFiles (useDle==1)\n");
  if (started_) {
    while (!m_gotFiles) C14Sys::poll();
  } else {
    // Set before the reads, so that a call arriving during them waits instead of starting a second
    // load.
    started_ = true;
    m_paFile.readFile(kParserFile, roundTo);
    m_peFile.readFile(kPolicyEngineFile, roundTo);
    // Means that the reads are over, not that they succeeded; a failed file is known by its size
    // of 0.
    m_gotFiles = true;
  }
  for (const auto& [file, name] : {std::pair{&m_paFile, kParserFile}, std::pair{&m_peFile, kPolicyEngineFile}}) {
    if (file->size == 0) return speError(__LINE__, sform("Download of '%s' failed.", name));
  }
}

// The pointer leads into the file object's own buffer, so the caller must not free it. An empty
// file gives null with a size of 0, while a call made too early gives null and leaves *sizep
// untouched.
const uint8_t* C14BootDleSpe::contents(const C14FileBits& file, uint32_t* sizep) const {
  if (!m_gotFiles) {
    speError(__LINE__, "m_gotFiles == 0");
    return nullptr;
  }
  if (sizep != nullptr) *sizep = file.size;
  return file.size == 0 ? nullptr : file.buffer;
}

}  // namespace duza
