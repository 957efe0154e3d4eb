// The parts of the virtual interface every user shares.
#include "duza/system/c14vi.h"

namespace duza {

bool C14RespWrap::word(uint32_t offset, uint32_t& value) const {
  if (msg == nullptr || length < 4 || offset > length - 4) return false;
  const uint8_t* p = msg + offset;
  value = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  return true;
}

uint32_t C14RespWrap::headWord(uint32_t index) const {
  uint32_t value = 0;
  return index < 4 && word(4 * index, value) ? value : 0;
}

uint32_t C14RespWrap::returnCode() const {
  uint32_t header = 0;
  return word(kMsgOffset, header) ? (header >> 21) & 0x7F : 0;
}

uint32_t C14RespWrap::status() const {
  uint32_t header = 0;
  return word(kMsgOffset, header) ? (header >> 16) & 0x1F : 0;
}

}  // namespace duza
