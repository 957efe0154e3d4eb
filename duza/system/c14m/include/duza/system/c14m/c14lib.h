// The control point's C14 support library: plain functions through which the
// components and the debug shell reach the C14 without building command
// messages themselves.
//
// - Platform and chip set-up at phase 1: the platform record (and the
//   "FAKE_OUT_ZOD" override, which reports platform type 3), and per engine
//   chip its bit in the board's control register and the DIMM data of its
//   memory controllers, copied into the C14 configuration.
// - Memory reads (RDMEMC) and writes (WRMEMC) over a VI with a completion
//   callback, and DMA registration of memory with the VI.
// - Byte-register helpers and a TCB printed on the console.
//
// The memory command, 16 bytes (other fields 0): word 0 bits 31-28 the
// destination chip (1, the CMP, for 0x00_80000000..0x00_FFFFFFFF, else the
// address's bits 39-36), 27-21 the command code, 20 NoAck (no callback given),
// 15-0 the byte count; word 2 bits 7-0 the address's bits 39-32; word 3 its
// low word.
#pragma once

#include <cstdint>

#include "duza/system/c14vi.h"
#include "hw/api/c14_types.h"

namespace duza {
class Tcb;
}  // namespace duza

namespace duza::c14m {

inline constexpr uint32_t kC14libMemCmdBytes = 16;

// True when the configuration key "FAKE_OUT_ZOD" exists with a decimal value
// other than 0.
bool c14lib_fakeZod();
// 3 under "FAKE_OUT_ZOD", else the platform's type.
uint32_t c14lib_platGetPlatType(const uint8_t* platform);

struct C14lib_Platform {
  const uint8_t* platform = nullptr;
  bool fakeZod = false;
  // fakeZod, then the platform information (waiting for the platform process).
  void init();
};

// One engine chip: its bit in the board's control register, and where its
// memory controllers' DIMM data goes. init fills the record by the platform
// type (2: register and mask; 8 and 11: both, and the DIMM data; any other
// type: a cleared record).
struct C14lib_Chip {
  uint32_t ctlRegAddr = 0;
  uint8_t ctlMask = 0;
  int init(const uint8_t* platform);

 protected:
  enum class Chip { srp, tte, dle, smm };
  explicit C14lib_Chip(Chip chip) : chip_(chip) {}

 private:
  void loadDimms(const uint8_t* platform);
  Chip chip_;
};

struct C14lib_ChipSrp : C14lib_Chip {
  C14lib_ChipSrp() : C14lib_Chip(Chip::srp) {}
};
struct C14lib_ChipTte : C14lib_Chip {
  C14lib_ChipTte() : C14lib_Chip(Chip::tte) {}
};
struct C14lib_ChipDle : C14lib_Chip {
  C14lib_ChipDle() : C14lib_Chip(Chip::dle) {}
};
struct C14lib_ChipSmm : C14lib_Chip {
  C14lib_ChipSmm() : C14lib_Chip(Chip::smm) {}
};

// The library's platform and chip records, filled at phase 1 (the platform
// first, then the SRP, TTE, SMM and DLE).
extern C14lib_Platform c14lib_Plat;
extern C14lib_ChipSrp c14lib_Srp;
extern C14lib_ChipTte c14lib_Tte;
extern C14lib_ChipSmm c14lib_Smm;
extern C14lib_ChipDle c14lib_Dle;

// A memory read of `length` bytes at *address into `destination` (by DMA),
// and a memory write of `length` bytes from `source`, queued on `vi`;
// `callback` gets the response with `user`. The result is cmdSendGuts's.
int c14lib_ReadCb(C14Vi* vi, C14RespCallback callback, const Address* address, void* destination, uint32_t length,
                  void* user);
int c14lib_WriteCopyCb(C14Vi* vi, C14RespCallback callback, const void* source, const Address* address, uint32_t length,
                       void* user);
// The memory command's 16 bytes (the library's layout, above).
void c14lib_memCmd(uint8_t* msg, uint32_t code, Address address, uint32_t length, bool withCallback);

// Registers [memory, memory + length) for DMA with `vi`; its result.
uint32_t c14lib_RegisterMem(C14Vi* vi, const void* memory, uint32_t length);

// Byte registers: write, set bits, clear bits, read, and a reset pulse on
// active-low bits (cleared, 200 ms, set, 200 ms).
void c14lib_regWrite(volatile uint8_t* reg, uint8_t value);
void c14lib_regSet(volatile uint8_t* reg, uint8_t mask);
void c14lib_regClear(volatile uint8_t* reg, uint8_t mask);
uint8_t c14lib_regState(const volatile uint8_t* reg);
void c14lib_regReset(volatile uint8_t* reg, uint8_t mask);

// Prints "Tcb:\n<the TCB's fields>\n" on the console (standard output);
// oOut is emptied.
void c14lib_printTcb(const Tcb& tcb);

}  // namespace duza::c14m
