// The bring-up's diagnostics through a VI: C14DiagDma checks that the
// CMP's DMA into and out of a host cache line gives what the processor
// must then see; C14DiagMem writes patterns over a range of C14 memory,
// reads them back and checks the DRAM controllers' ECC status, with up to
// 64 transactions in flight. Both tag their commands' user data with the
// magic 0x12083369 and refuse callbacks without it.
#pragma once

#include <cstdint>

#include "duza/system/c14rand.h"
#include "duza/system/c14vi.h"

namespace duza {

inline constexpr uint32_t kC14DiagMagic = 0x12083369;

class C14DiagDma {
 public:
  static constexpr uint32_t kLine = 64;
  static constexpr uint32_t kBufferBytes = 0x200100;

  // `testAddress`: 64 bytes of CMP-reachable memory (a PCI-space address);
  // the patterns come from `random` (the shared generator by default).
  C14DiagDma(C14Vi* vi, Address testAddress, uint32_t patterns, int debug, C14Rand* random = nullptr);
  ~C14DiagDma();
  C14DiagDma(const C14DiagDma&) = delete;
  C14DiagDma& operator=(const C14DiagDma&) = delete;

  void start();
  void onePattern(uint8_t* line, bool inCache, uint32_t dirtyLo, uint32_t dirtyHi, uint32_t dmaLo, uint32_t dmaHi,
                  bool dmaRead);
  uint8_t* line() const { return line_; }
  uint32_t errors() const { return errors_; }
  uint32_t dmas() const { return dmas_; }

  static void cbReadDisp(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle);

 private:
  void doDmaWrite(Address address, uint8_t* host, uint32_t length);
  void doDmaRead(Address address, uint8_t* host, uint32_t length);
  void send(uint32_t code, Address address, uint8_t* host, uint32_t length, const char* what);
  void waitForReturn();
  void cbRead(C14Vi* vi, C14RespWrap* resp);
  void flushCache(uint8_t* line);
  void printLine(const char* label, const uint8_t* bytes, const uint8_t* mask, bool show);

  uint32_t magic_ = kC14DiagMagic;
  int debug_;
  C14Vi* vi_;
  int inFlight_ = 0;
  uint32_t patterns_;
  Address testAddress_;
  uint32_t errors_ = 0;
  uint32_t dmas_ = 0;
  volatile uint8_t lastRead_ = 0;
  C14Rand* random_;
  uint8_t* buffer_;  // in the arena, registered for DMA
  uint8_t* line_;
};

class C14DiagMem {
 public:
  static constexpr int kMaxInFlight = 64;
  static constexpr uint32_t kMaxBurst = 2048;
  using ErrorCallback = void (*)(const char* text);

  // The generator: where the next transaction goes and what it carries.
  struct AddrState {
    Address next = 0;
    uint32_t pattern = 0;
    bool done = false;
    uint32_t phase = 0;  // 0 write, 1 read back, 2 and 3 ECC checks
    uint32_t spare = 0;
  };

  C14DiagMem(C14Vi* vi, Address start, uint32_t length);
  ~C14DiagMem();
  C14DiagMem(const C14DiagMem&) = delete;
  C14DiagMem& operator=(const C14DiagMem&) = delete;

  void burstSize(uint32_t bytes);
  void start();
  void poll();
  bool done() const;
  void reportError(const char* text);
  // Fills `bytes` of data for the generator's next transaction and moves it
  // on; the phase the data is for.
  uint32_t makeData(uint8_t* buffer, uint32_t bytes, AddrState& state);

  int debug = 0;
  uint32_t testType = 0;
  bool stopAtFirstError = false;
  bool repeat = false;
  ErrorCallback errorCallback = nullptr;
  uint32_t errors() const { return errors_; }
  uint32_t mismatches() const { return mismatches_; }
  uint64_t bytesDone() const { return bytesDone_; }
  const AddrState& generator() const { return gen_; }

  static void cbWriteDisp(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle);
  static void cbReadDisp(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle);
  static void cbCheckDisp(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle);

  struct Chunk;

 private:
  Chunk* pushTrans(const AddrState& state);
  uint32_t popTrans(Chunk* chunk);
  // The common checks of a callback; the chunk, or null after the error.
  static Chunk* taken(C14Vi* vi, C14RespWrap* resp, void* userHandle, uint32_t code, const char* badStatus);
  void cbWrite(Chunk* chunk);
  void cbRead(Chunk* chunk);
  void cbCheck(Chunk* chunk, uint32_t status);
  void progress();
  uint32_t nextLength();
  bool fillData(uint8_t* buffer, uint32_t bytes, const AddrState& state);
  void advance(AddrState& state, uint32_t bytes);
  // Sends the transaction of `phase`; false when it could not be sent.
  bool sendTrans(Chunk* chunk, uint32_t phase, Address address, uint32_t length);
  // The ECC interrupt-status register of the DRAM controller serving
  // `address` (the SMM's second controller in phase 3); 0 after the error.
  static Address eccStatusAddress(Address address, uint32_t phase);
  Address endAddress() const { return start_ + length_; }
  double nowNs() const;

  Address start_;
  uint32_t length_;
  uint32_t burst_ = 0;
  uint32_t errors_ = 0;
  C14Vi* vi_;
  uint32_t mismatches_ = 0;
  double startNs_ = 0;
  uint64_t bytesDone_ = 0;
  uint64_t reportAt_ = 0;
  bool running_ = false;
  int inFlight_ = 0;
  AddrState gen_;
  Chunk* chunks_[kMaxInFlight] = {};
  uint8_t expected_[kMaxBurst];
};

struct C14DiagMem::Chunk {
  static constexpr uint32_t kBufferBytes = 2064;
  uint32_t magic = kC14DiagMagic;
  C14DiagMem* owner = nullptr;
  uint8_t* buffer = nullptr;  // in the arena, registered for 2048 bytes of DMA
  bool busy = false;
  uint32_t length = 0;
  AddrState state;
};

}  // namespace duza
