// The configuration commands' layouts.
#include "hw/include/c14_commands.h"

namespace duza {
namespace {

template <typename Cmd>
void commandWord(Cmd& cmd, C14ChipNum chip, uint32_t code) {
  cmd.set(kCmdChip, uint32_t(chip));
  cmd.set(kCmdCode, code);
}

}  // namespace

WriteMemCmd::WriteMemCmd(Address address, uint32_t length, uint32_t tag) {
  commandWord(*this, C14ChipNum(uint32_t(address >> 36) & 0xF), C14CmdCode::WRMEMC);
  set(Length, (length + 3) & ~3u);
  set(Tag, tag);
  set(AddressHigh, uint32_t(address >> 32));
  set(AddressLow, uint32_t(address));
}

BarrierCmd::BarrierCmd(C14ChipNum chip) { commandWord(*this, chip, C14CmdCode::BARRIERC); }

GlobCmd c14GlobAbort(C14ChipNum chip, bool start, uint32_t globKey, uint32_t globMask) {
  auto cmd = c14Command<GlobCmd>(uint32_t(chip));
  cmd.setSessAbort(1);
  cmd.setStart(start ? 1 : 0);
  cmd.setGlobKey(globKey);
  cmd.setGlobMask(globMask);
  return cmd;
}

bool c14GlobAllReleased(uint32_t word0) {
  GlobRtn rtn{};
  rtn.setWord(0, word0);
  return rtn.getAllRlsd() != 0;
}

AccessTcbCmd::AccessTcbCmd(C14ChipNum chip, uint32_t wordOffset, uint32_t sessionId, uint32_t mask0, uint32_t mask1,
                           uint32_t data0, uint32_t data1) {
  commandWord(*this, chip, C14CmdCode::ACCTCBC);
  set(WordOffset, wordOffset);
  set(SessionId, sessionId);
  set(BitMask0, mask0);
  set(BitMask1, mask1);
  set(BitData0, data0);
  set(BitData1, data1);
}

}  // namespace duza
