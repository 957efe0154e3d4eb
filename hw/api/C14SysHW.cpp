// The platform layer's touches of the board: the PCI window and the
// diagnostic bus, on this platform the slice's engine-complex model.
#include <atomic>
#include <cstring>

#include "duza/system/util/util_line.h"
#include "duza/system/util/vipasupp.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "ose/bytes.h"

namespace duza {
namespace {

// A model attached by the process (a test's), else the card's (the box's
// slice model, which the module's frame installed).
hw::c14::C14Model* attached = nullptr;

hw::c14::C14Model* slice() { return attached != nullptr ? attached : hw::c14::c14_card_model(); }

// The last value written on each chip's diagnostic bus.
uint32_t diagBusLast[16] = {};

// The I/O ordering barrier between accesses to the window.
void eieio() { std::atomic_thread_fence(std::memory_order_seq_cst); }

duzaOstringstream& errorLine(int line) { return utilLine(__FILE__, line, "C14Sys", 0) << "%Error: "; }

// The window's bytes at a PCI-space address, or a slice error: an address
// outside what the board maps would otherwise be a wild store.
uint8_t* window(Address address, uint32_t bytes, int line) {
  uint8_t* p = nullptr;
  if (hw::c14::C14Model* model = slice(); model != nullptr && (address >> 32) == 0)
    p = hw::c14::c14_map(model, uint32_t(address), bytes);
  if (p == nullptr) {
    errorLine(line) << "Address " << C14AddrText(address) << " outside the C14 window\n";
    c14HandleSliceError(oOut);
  }
  return p;
}

// The slice's model when [address, address + bytes) lies in its CMP DRAM,
// whose pages are not one block of bytes: it is read and written through
// the model.
hw::c14::C14Model* dram(Address address, uint32_t bytes) {
  hw::c14::C14Model* model = slice();
  return model != nullptr && (address >> 32) == 0 && hw::c14::c14_in_paged_memory(address, bytes) ? model : nullptr;
}

// A write of `from` (nullptr: zeros) into the CMP DRAM, or a slice error
// when the model has no room left for it.
void dramWrite(hw::c14::C14Model* model, Address address, const void* from, uint32_t bytes, int line) {
  if (hw::c14::c14_write_paged_memory(model, address, from, bytes)) return;
  errorLine(line) << "Address " << C14AddrText(address) << " beyond the CMP memory the C14 model holds\n";
  c14HandleSliceError(oOut);
}

// Whether the bus master-aborts a read of the window (it then answers all
// ones).
bool readAborted(Address address, uint32_t bytes) {
  hw::c14::C14Model* model = slice();
  return model != nullptr && hw::c14::c14_pci_read_aborted(model, uint32_t(address), bytes);
}

// Tells the model what was read of the window (a read can finish what the
// hardware was asked, a cache's flush).
void windowRead(Address address, uint32_t bytes) {
  if (hw::c14::C14Model* model = slice()) hw::c14::c14_pci_window_read(model, uint32_t(address), bytes);
}

bool aligned(uint64_t value) { return (value & 3) == 0; }

struct DiagWindows {
  uint32_t read;
  uint32_t write;
};

// The chip's windows on the board's diagnostic bus; false for a board
// without one (after the warning) or a chip without access (after the error).
bool diagWindows(C14ChipNum chip, DiagWindows& windows) {
  uint32_t board = C14Sys::getBoardType();
  if (board != 2 && board != 8 && board != 11) {
    utilLine(__FILE__, __LINE__, "C14Sys", 0)
        << "%Warning: "
        << "C14Sys::diagBusXx() methods are not yet implemented for platform=" << oHex << board << "\n";
    c14HandleSliceWarn(oOut);
    return false;
  }
  uint32_t base = board == 2 ? 0xFFA00000 : 0xFED00000;
  uint32_t offset = 0;
  switch (chip) {
    case C14ChipNum::TTE: offset = 0x00; break;
    case C14ChipNum::DLE: offset = 0x20; break;
    case C14ChipNum::SMM: offset = 0x40; break;
    case C14ChipNum::SRP: offset = 0x60; break;
    default:
      errorLine(__LINE__) << "C14ChipNum=" << c14ChipAscii(chip) << " has no C14 DiagBus access.\n";
      c14HandleSliceError(oOut);
      return false;
  }
  windows = {base + offset, base + offset + 0x10};
  return true;
}

}  // namespace

hw::c14::C14Model* C14Sys::attach(hw::c14::C14Model* model) {
  hw::c14::C14Model* previous = attached;
  attached = model;
  return previous;
}

hw::c14::C14Model* C14Sys::model() { return slice(); }

int C14Sys::viWakeDescriptor(uint32_t vinum) {
  hw::c14::C14Model* model = slice();
  return model != nullptr ? hw::c14::c14_vi_wake_descriptor(model, vinum) : -1;
}

void C14Sys::viAwait(uint32_t vinum) {
  if (hw::c14::C14Model* model = slice()) hw::c14::c14_vi_await(model, vinum);
}

bool C14Sys::isPciCtlAddr(Address address) {
  return (address >> 32) == 0 && (uint32_t(address) & ~0xFFu) == 0xDFFF0000;
}

void C14Sys::pciRead(Address address, void* buffer, uint32_t bytes) {
  eieio();
  if (hw::c14::C14Model* model = dram(address, bytes)) {
    hw::c14::c14_read_paged_memory(model, address, buffer, bytes);
    return;
  }
  uint8_t* p = window(address, bytes, __LINE__);
  if (p == nullptr) return;
  if (readAborted(address, bytes))
    std::memset(buffer, 0xFF, bytes);
  else
    std::memcpy(buffer, p, bytes);
  windowRead(address, bytes);
}

uint32_t C14Sys::pciReadLong(Address address) {
  if (!aligned(address)) {
    errorLine(__LINE__) << "pciReadLong() arg not word aligned\n";
    c14HandleSliceError(oOut);
    return 0;
  }
  eieio();
  if (dram(address, 4) != nullptr) {
    uint8_t word[4];
    pciRead(address, word, 4);
    return ose::get32(word, 0);
  }
  uint8_t* p = window(address, 4, __LINE__);
  if (p == nullptr) return 0;
  const uint32_t value = readAborted(address, 4) ? 0xFFFFFFFF : ose::get32(p, 0);
  windowRead(address, 4);
  return value;
}

void C14Sys::pciWrite(Address address, const void* buffer, uint32_t bytes) {
  if (hw::c14::C14Model* model = dram(address, bytes)) return dramWrite(model, address, buffer, bytes, __LINE__);
  if (uint8_t* p = window(address, bytes, __LINE__)) std::memcpy(p, buffer, bytes);
}

void C14Sys::pciWriteLong(Address address, uint32_t value) {
  if (!aligned(address)) {
    errorLine(__LINE__) << "pciWriteLong() arg not word aligned\n";
    c14HandleSliceError(oOut);
    return;
  }
  if (dram(address, 4) != nullptr) {
    uint8_t word[4];
    ose::put32(word, 0, value);
    return pciWrite(address, word, 4);
  }
  if (uint8_t* p = window(address, 4, __LINE__)) ose::put32(p, 0, value);
}

void C14Sys::pciWriteLongRing(Address address, uint32_t value) {
  if (!aligned(address)) {
    errorLine(__LINE__) << "pciWriteLong() arg not word aligned\n";
    c14HandleSliceError(oOut);
    return;
  }
  uint8_t* p = window(address, 4, __LINE__);
  if (p == nullptr) return;
  ose::put32(p, 0, value);
  std::atomic_thread_fence(std::memory_order_release);
  hw::c14::c14_doorbell(slice(), uint32_t(address));
}

void C14Sys::pciWriteZero(Address address, uint32_t bytes) {
  if (!aligned(address) || !aligned(bytes)) {
    errorLine(__LINE__) << "Pci only supported for LW aligned dests " << C14AddrText(address) << "\n";
    c14HandleSliceError(oOut);
    return;
  }
  if (hw::c14::C14Model* model = dram(address, bytes)) return dramWrite(model, address, nullptr, bytes, __LINE__);
  uint8_t* p = window(address, bytes, __LINE__);
  if (p == nullptr) return;
  // A yield every 4 MiB, so a large clear does not hold the processor.
  constexpr uint32_t kWordsPerYield = 1048576;
  uint32_t words = bytes / 4;
  for (uint32_t done = 0; done < words;) {
    uint32_t run = std::min(words - done, kWordsPerYield);
    std::memset(p + size_t(done) * 4, 0, size_t(run) * 4);
    done += run;
    if (done < words) poll();
  }
}

void C14Sys::pciLwAlignedCopy(uint32_t* destination, const uint32_t* source, uint32_t bytes) {
  auto to = reinterpret_cast<uintptr_t>(destination);
  auto from = reinterpret_cast<uintptr_t>(source);
  if (!aligned(to) || !aligned(from) || !aligned(bytes)) {
    errorLine(__LINE__) << "Pci only supported for LW aligned xfers " << C14AddrText(uint32_t(to)) << " -> "
                        << C14AddrText(uint32_t(from)) << " " << oHex << bytes << "\n";
    c14HandleSliceError(oOut);
    return;
  }
  for (uint32_t i = 0; i < bytes / 4; ++i) destination[i] = source[i];
}

void* C14Sys::mapIOPage(Subscr, Address address, uint32_t bytes) {
  return vipasupp_GetAndMapIOSharedRegion(0, 0, uint32_t(address), bytes);
}

void C14Sys::capTrigger() {
  if (debug() >= 2) {
    oOut << "capTrigger\n";
    c14HandleOut(oOut);
  }
  // A slice whose model is not there has nothing to freeze.
  if (slice() != nullptr) pciWriteLongRing(kCaptureTrigger, 1);
}

uint32_t C14Sys::diagBusReadLong(C14ChipNum chip) {
  DiagWindows windows;
  if (!diagWindows(chip, windows)) return 0;
  uint8_t* p = slice() != nullptr ? hw::c14::c14_map(slice(), windows.read, 16) : nullptr;
  if (p == nullptr) return 0;
  windowRead(windows.read, 16);
  eieio();
  uint32_t value = 0;
  for (uint32_t offset = 0; offset < 16; offset += 4) {
    eieio();
    value = value << 8 | p[offset];
  }
  return value;
}

void C14Sys::diagBusWriteLong(C14ChipNum chip, uint32_t value) {
  DiagWindows windows;
  if (!diagWindows(chip, windows)) return;
  diagBusLast[uint32_t(chip)] = value;
  uint8_t* p = slice() != nullptr ? hw::c14::c14_map(slice(), windows.write, 16) : nullptr;
  if (p == nullptr) return;
  eieio();
  for (uint32_t i = 0; i < 4; ++i) p[i * 4] = uint8_t(value >> (24 - 8 * i));
  eieio();
}

uint32_t C14Sys::diagBusReadReg(C14ChipNum chip, uint32_t reg) {
  uint32_t last = uint32_t(chip) < 16 ? diagBusLast[uint32_t(chip)] : 0;
  diagBusWriteLong(chip, 0xA0000000u | (reg & 0xFF) << 8 | (last & 0xFF));
  return diagBusReadLong(chip);
}

}  // namespace duza
