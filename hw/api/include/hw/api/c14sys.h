// The C14 platform layer: every touch of the board by the C14 access layer
// goes through these static operations: the PCI window that maps the C14
// space, the CMP's table of host pages that DMA may reach, the chips'
// diagnostic bus, the board type and its chips, configuration variables and
// yielding the processor.
//
// On Linux the board is the slice's engine-complex model (hw/c14): the
// process attaches the model of its slice, and PCI-space addresses are
// offsets into that model's window. Host addresses are arena addresses; the
// host memory size is the arena's end.
//
// Errors go to the slice-error handler of the process (c14_report.h).
#pragma once

#include <cstdint>

#include "hw/api/c14_types.h"
#include "ose/ose.h"

namespace hw::c14 {
struct C14Model;
}

namespace duza {

class C14Sys {
 public:
  // The CMP registers the layer itself writes.
  static constexpr uint32_t kPageTable = 0xD0080000;
  static constexpr uint32_t kCaptureTrigger = 0xD0010000;
  static constexpr uint32_t kPageTableEntries = 32768;
  static constexpr Subscr kSharedPage = 254;
  static constexpr uint32_t kBiosDmaExpect = 0x40000007;

  // The model of the process's slice (none: no window, no chip but those
  // the board type names).
  static hw::c14::C14Model* attach(hw::c14::C14Model* model);
  static hw::c14::C14Model* model();

  static bool isBootFast(int) { return true; }
  static bool isPciCtlAddr(Address address);

  static void pciRead(Address address, void* buffer, uint32_t bytes);
  static uint32_t pciReadLong(Address address);
  static void pciWrite(Address address, const void* buffer, uint32_t bytes);
  static void pciWriteLong(Address address, uint32_t value);
  static void pciWriteZero(Address address, uint32_t bytes);
  // pciWriteLong, then the slice's doorbell: the store to a register the
  // board acts on (a VI's trigger word or response-head register, the
  // capture trigger), which a plain store cannot make it see.
  static void pciWriteLongRing(Address address, uint32_t value);
  static void pciLwAlignedCopy(uint32_t* destination, const uint32_t* source, uint32_t bytes);

  static void directRead(Address address, void* buffer, uint32_t bytes) { pciRead(address, buffer, bytes); }
  static uint32_t directReadLong(Address address) { return pciReadLong(address); }
  static void directWrite(Address address, const void* buffer, uint32_t bytes) { pciWrite(address, buffer, bytes); }
  static void directWriteLong(Address address, uint32_t value) { pciWriteLong(address, value); }
  static void directWriteZero(Address address, uint32_t bytes) { pciWriteZero(address, bytes); }
  static void directReadHO(Address address, void* buffer, uint32_t bytes) { directRead(address, buffer, bytes); }
  static void directWriteHO(Address address, const void* buffer, uint32_t bytes) {
    directWrite(address, buffer, bytes);
  }
  static void directInfo(Address, uint32_t, const char*) {}

  // The processor pointer of `bytes` bytes at a PCI-space address (the
  // subscriber is not used), as the card's "ose_mms" maps the card's complex
  // (vipasupp_GetAndMapIOSharedRegion); nullptr outside the window, and
  // without the service.
  static void* mapIOPage(Subscr subscriber, Address address, uint32_t bytes);

  static int dmaRegister(Subscr subscriber, Address address, uint32_t bytes);
  static int dmaPageScrub(Subscr subscriber, Address address);
  static void dmaExpect(Subscr subscriber, Address address, uint32_t bytes, bool, bool);
  static int dmaDone(Subscr, Address, uint32_t, bool) { return 1; }

  static void capTrigger();

  static uint32_t getBoardType();
  static bool platformSupportsEcc();
  static bool chipPresent(C14ChipNum chip);
  static uint32_t platGetLocalSlot();
  static bool platGetDiagMem();
  static uint32_t hostMemSize();

  static uint32_t varLong(const char* name, uint32_t fallback);
  static void varString(const char* name, char* buffer, uint32_t size, const char*) {
    varStringEnv(name, buffer, size);
  }
  static void varStringEnv(const char* name, char* buffer, uint32_t size);
  static void varShowUnused(bool) {}

  // Kept in the interface; nothing to do on this platform.
  static void open() {}
  static void close() {}
  static void done(int) {}
  static void simWaitNs(uint32_t) {}
  static void atomicBegin() {}
  static void atomicEnd() {}

  [[noreturn]] static void exit(int code);
  static void poll();

  static int debug();
  static int debug(int level);

  static uint32_t diagBusReadLong(C14ChipNum chip);
  static void diagBusWriteLong(C14ChipNum chip, uint32_t value);
  static uint32_t diagBusReadReg(C14ChipNum chip, uint32_t reg);

  // The CMP page-table index of a host address for `hostBytes` of host memory.
  static uint32_t pageIndex(Address address, uint64_t hostBytes);

  // The owner of VI `vinum` waits for its returns on a descriptor of its
  // own, which the model itself makes readable (hw::c14::c14_vi_wake_descriptor);
  // -1 without a model. viAwait marks it waiting, before its last look at
  // the ring.
  static int viWakeDescriptor(uint32_t vinum);
  static void viAwait(uint32_t vinum);

  // Forgets what was fetched and registered (a new module run).
  static void reset();
};

void c14sys_done(int code);

}  // namespace duza
