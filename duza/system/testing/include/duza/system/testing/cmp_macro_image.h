// Test support: the CMP's macro table as the command processor must find
// it, written out word by word from the six programs' entries, for tests
// that compare what bring-up writes against it.
#pragma once

#include <cstdint>
#include <vector>

namespace duza::test {

// Words 0 to 6 and 7 (Const2) of one program entry; words 8 to 15 are 0.
struct CmpMacroImageEntry {
  uint32_t index;
  uint32_t w0to6[7];
  uint32_t const2;
};

// The 48 program entries in index order.
const std::vector<CmpMacroImageEntry>& cmpMacroProgramEntries();
// The 16 words of the default instruction.
const uint32_t (&cmpMacroDefaultWords())[16];
// The whole 32768-byte table, big-endian words.
std::vector<uint8_t> cmpMacroTableImage();

}  // namespace duza::test
