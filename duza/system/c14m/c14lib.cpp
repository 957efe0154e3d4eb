// The control point's C14 support library.
#include "duza/system/c14m/c14lib.h"

#include <cstdio>
#include <cstdlib>

#include "duza/system/c14cfg.h"
#include "duza/system/util/duza_ostringstream.h"
#include "hw/api/c14_message.h"
#include "hw/api/tte_structs.h"
#include "tte_spec_class_vregs.h"
#include "ose/ose.h"
#include "utils/cfgutil.h"
#include "utils/platinfo.h"

namespace duza::c14m {
namespace {

// A chip's bit in the board's control register, by platform type.
struct ChipControl {
  // One register serves the board's chips, and each mask picks one chip's bit in it. A mask of 0
  // means the board has no bit for that chip.
  uint32_t reg;
  uint8_t tte, smm, srp, dle;
};
constexpr ChipControl kType2{0xFFC00004, 0x08, 0x02, 0x04, 0};
constexpr ChipControl kType8{0xFEC00004, 0x10, 0x48, 0x80, 0x20};

// c14lib_regReset waits this long twice, so one reset holds its caller for about 400 ms.
constexpr ose::OSTIME kResetPulseMs = 200;

// Stores big-endian whatever the host's byte order: index 2 with 0x12345678 fills msg[8] to
// msg[11] with 12 34 56 78. The buffer must hold at least 4 * index + 4 bytes.
void put_word(uint8_t* msg, uint32_t index, uint32_t value) {
  for (uint32_t i = 0; i < 4; ++i) msg[4 * index + i] = uint8_t(value >> (24 - 8 * i));
}

}  // namespace

C14lib_Platform c14lib_Plat;
C14lib_ChipSrp c14lib_Srp;
C14lib_ChipTte c14lib_Tte;
C14lib_ChipSmm c14lib_Smm;
C14lib_ChipDle c14lib_Dle;

// A key that can't be read counts as off, and so does text with no leading number, since strtol
// then gives 0.
bool c14lib_fakeZod() {
  char text[100];
  uint32_t length = sizeof text;
  if (utils::cfgUtilGetField(nullptr, "FAKE_OUT_ZOD", text, &length) != 0) return false;
  return std::strtol(text, nullptr, 10) != 0;
}

// Type 3 matches no control register in C14lib_Chip::init, so a faked platform leaves the chips
// without a register address and loads no DIMM data.
uint32_t c14lib_platGetPlatType(const uint8_t* platform) {
  return c14lib_fakeZod() ? 3 : utils::platGetPlatType(platform);
}

void C14lib_Platform::init() {
  fakeZod = c14lib_fakeZod();
  platform = utils::platGetInfoWait();
}

int C14lib_Chip::init(const uint8_t* platform) {
  const uint32_t type = c14lib_platGetPlatType(platform);
  // Type 11 shares type 8's register and bits. Any other type but 2 clears both fields and returns
  // 0 as well, so callers tell a missing register by ctlRegAddr being 0, not by the result.
  const ChipControl* control = type == 2 ? &kType2 : (type == 8 || type == 11) ? &kType8 : nullptr;
  if (control == nullptr) {
    ctlRegAddr = 0;
    ctlMask = 0;
    return 0;
  }
  ctlMask = chip_ == Chip::tte   ? control->tte
            : chip_ == Chip::smm ? control->smm
            : chip_ == Chip::srp ? control->srp
                                 : control->dle;
  // Type 2 has no DLE bit.
  ctlRegAddr = ctlMask != 0 ? control->reg : 0;
  if (type != 2) loadDimms(platform);
  return 0;
}

// Fills the global C14Cfg::c14 rather than this object, from the SPD bytes the platform
// information holds.
void C14lib_Chip::loadDimms(const uint8_t* platform) {
  C14Cfg& cfg = C14Cfg::c14;
  // Index of the chip in the platform's memory information, and its
  // controllers in the configuration.
  int32_t index = 0;
  C14CfgDmc* controllers[2] = {};
  uint32_t count = 1;
  switch (chip_) {
    case Chip::srp: index = 0, controllers[0] = &cfg.srp.dmc; break;
    case Chip::tte: index = 1, controllers[0] = &cfg.tte.dmc; break;
    case Chip::dle: index = 2, controllers[0] = &cfg.dle.dmc; break;
    case Chip::smm:
      index = 3, controllers[0] = &cfg.smm.dmc[0], controllers[1] = &cfg.smm.dmc[1];
      // Only the SMM can have a second controller. The count is cut to 2 because controllers has
      // two entries; for the other chips the second stays null and the count of 1 keeps the loop
      // off it.
      count = utils::platGetNumControllers(platform, index);
      if (count > 2) count = 2;
      break;
  }
  controllers[0]->setSpdTable(0, nullptr);
  for (uint32_t c = 0; c < count; ++c) {
    C14CfgDmc& dmc = *controllers[c];
    const uint32_t dimms = utils::platGetNumDimms(platform, index, int32_t(c));
    for (uint32_t d = 0; d < dimms && d < C14CfgDmc::kSockets; ++d) {
      I2cSpdTable table;
      for (uint32_t b = 0; b < I2cSpdTable::kBytes; ++b)
        table.table[b] = utils::platGetSpdData(platform, index, int32_t(c), int32_t(d), int32_t(b));
      dmc.setSpdTable(uint8_t(d), &table);
      // The SMM's settings are worked out once per controller, after its sockets are filled. The
      // other chips do it after each DIMM, so two DIMMs mean two passes and an empty controller
      // none.
      if (chip_ != Chip::smm) dmc.spdCfgDmc();
    }
    if (chip_ == Chip::smm) dmc.spdCfgDmc();
  }
}

// The top four of the 40 address bits choose the destination: 0x3000001000 gives high 0x30 and
// destination 3. Below 4 GB, addresses from 0x80000000 up go to CMP instead. Bit 20 is set when no
// callback waits. The length field has 16 bits, so 0x10000 would be sent as 0.
void c14lib_memCmd(uint8_t* msg, uint32_t code, Address address, uint32_t length, bool withCallback) {
  const auto high = uint32_t(address >> 32) & 0xFF;
  const auto low = uint32_t(address);
  const uint32_t dest = high == 0 && low >= 0x80000000u ? uint32_t(C14ChipNum::CMP) : (high >> 4);
  put_word(msg, 0, dest << 28 | (code & 0x7F) << 21 | (withCallback ? 0 : 1u << 20) | (length & 0xFFFF));
  put_word(msg, 1, 0);
  put_word(msg, 2, high);
  put_word(msg, 3, low);
}

int c14lib_ReadCb(C14Vi* vi, C14RespCallback callback, const Address* address, void* destination, uint32_t length,
                  void* user) {
  uint8_t msg[kC14libMemCmdBytes];
  c14lib_memCmd(msg, C14CmdCode::RDMEMC, *address, length, callback != nullptr);
  return vi->cmdSendGuts(msg, sizeof msg, callback, user, destination, length, C14Vi::kRDma, nullptr);
}

int c14lib_WriteCopyCb(C14Vi* vi, C14RespCallback callback, const void* source, const Address* address, uint32_t length,
                       void* user) {
  uint8_t msg[kC14libMemCmdBytes];
  c14lib_memCmd(msg, C14CmdCode::WRMEMC, *address, length, callback != nullptr);
  return vi->cmdSendGuts(msg, sizeof msg, callback, user, source, length, 0, nullptr);
}

uint32_t c14lib_RegisterMem(C14Vi* vi, const void* memory, uint32_t length) { return vi->registerMem(memory, length); }

void c14lib_regWrite(volatile uint8_t* reg, uint8_t value) { *reg = value; }
// A read followed by a write, which keeps the other chips' bits. Two callers changing the same
// register must not interleave, or one change is lost.
void c14lib_regSet(volatile uint8_t* reg, uint8_t mask) { *reg = uint8_t(*reg | mask); }
void c14lib_regClear(volatile uint8_t* reg, uint8_t mask) { *reg = uint8_t(*reg & ~mask); }
uint8_t c14lib_regState(const volatile uint8_t* reg) { return *reg; }

// The bit is active low: with mask 0x08, a register of 0x0E drops to 0x06 and returns to 0x0E. The
// second wait gives the chip time to come up before the caller touches it.
void c14lib_regReset(volatile uint8_t* reg, uint8_t mask) {
  c14lib_regClear(reg, mask);
  ose::delay(kResetPulseMs);
  c14lib_regSet(reg, mask);
  ose::delay(kResetPulseMs);
}

// Formats through the shared oOut, so a caller must not have unfinished text of its own in it.
void c14lib_printTcb(const Tcb& tcb) {
  oOut << tcb;
  std::printf("Tcb:\n%s\n", oOut.c_str());
  std::fflush(stdout);
  oOut.clear();
}

}  // namespace duza::c14m
