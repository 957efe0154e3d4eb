// The debug shell's memory requests as "hal dbg rdmem" and "wrmem" build
// them, on the word the debug shell benchmarks write and read back.

#pragma once

#include <cstdint>

#include "hal/agent/hal_signals.h"
#include "hal/agent/shell/hal_shell.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace bench {

constexpr uint32_t kMemAddress = 0x100, kMemBytes = 16, kMemWord = 0x11223344;

// A read of kMemBytes, or a write of kMemWord, at kMemAddress of `memory`;
// nullptr when no buffer was had.
inline ose::SIGNAL* memory_request(ose::SIGSELECT number, ose::OSBUFSIZE size, const char* memory) {
  ose::SIGNAL* sig = hal::hal_request(number, size);
  if (!sig) return nullptr;
  ose::put32(sig, hal::HalDbgMemReq::kAddress, kMemAddress);
  ose::put32(sig, hal::HalDbgMemReq::kLength, number == hal::HalDbgMemReq::kWrite ? 4 : kMemBytes);
  ose::put_text(sig, hal::HalDbgMemReq::kMemory, hal::HalDbgMemReq::kMemoryBytes, memory);
  if (number == hal::HalDbgMemReq::kWrite) ose::put32(sig, hal::HalDbgMemReq::kData, kMemWord);
  return sig;
}

}  // namespace bench
