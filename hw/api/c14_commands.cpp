// The configuration commands, built through their records.
#include "hw/api/c14_commands.h"

namespace duza {

WriteMemCmd c14WriteMem(Address address, uint32_t length, uint32_t tag) {
  constexpr uint32_t kChipShift = 36;
  auto cmd = c14Command<WriteMemCmd>(uint32_t(address >> kChipShift));
  // The length is rounded up to whole words, so 5 becomes 8, and is OR-ed in to keep the header
  // bits c14Command set. The field ends at 0xFFFC, so callers must stay within that length. The
  // chip comes from the address above bit 35: 0x3000000000 goes to chip 3.
  cmd.setWord(0, cmd.word(0) | ((length + 3) & 0xFFFC));
  cmd.setWord(1, tag);
  c14SetAddress(cmd, address);
  return cmd;
}

AccessTcbCmd c14AccessTcb(C14ChipNum chip, uint32_t wordOffset, uint32_t sessionId, uint32_t mask0, uint32_t mask1,
                          uint32_t data0, uint32_t data1) {
  auto cmd = c14Command<AccessTcbCmd>(uint32_t(chip));
  cmd.setWordOffset(wordOffset);
  cmd.setSessionId(sessionId);
  cmd.setBitMask0(mask0);
  cmd.setBitMask1(mask1);
  cmd.setBitData0(data0);
  cmd.setBitData1(data1);
  return cmd;
}

GlobCmd c14GlobAbort(C14ChipNum chip, bool start, uint32_t globKey, uint32_t globMask) {
  auto cmd = c14Command<GlobCmd>(uint32_t(chip));
  cmd.setSessAbort(1);
  cmd.setStart(start ? 1 : 0);
  cmd.setGlobKey(globKey);
  cmd.setGlobMask(globMask);
  return cmd;
}

// Takes just the return's first word, which is all the flag needs.
bool c14GlobAllReleased(uint32_t word0) {
  GlobRtn rtn{};
  rtn.setWord(0, word0);
  return rtn.getAllRlsd() != 0;
}

}  // namespace duza
