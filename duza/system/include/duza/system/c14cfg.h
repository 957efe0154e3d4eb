// The static configuration of the C14 complex: a record per chip, each DRAM
// controller's register images derived from the SPD data of its DIMMs, the
// buffer-manager settings and the complex-wide values. One instance,
// `C14Cfg::c14`, built with its defaults at start; on boards with SPD data
// the control point refills the tables and derives again.
#pragma once

#include <cstdint>

#include "hw/api/c14_types.h"

namespace kos {
struct DdalClient;
struct DdalHandle;
}  // namespace kos

namespace duza {

// The 256 SPD bytes of one DIMM socket (JEDEC DDR layout).
struct I2cSpdTable {
  static constexpr uint32_t kBytes = 256;
  uint8_t table[kBytes] = {};

  // A Micron Rev B part cannot run above 84 MHz (unless it is the dual-bank
  // part with byte 31 0x20).
  void checkSpd(double clockMHz) const;
};

struct I2cSpd {
  I2cSpdTable spd;
  uint8_t valid = 0;
};

class C14CfgDmc {
 public:
  static constexpr uint32_t kSockets = 4;
  static constexpr uint32_t kChipSelects = 4;

  // R_DmcBusCfg
  static constexpr uint32_t kMmc = 1u << 31, kMmcCasLat25 = 1u << 30, kMemClrFunc = 1u << 29;
  static constexpr uint32_t kBrstLenShift = 5, kCasLatShift = 3, kRegDimms = 1u << 2, kDrvStrength = 1u << 1,
                            kClkFreq = 1u << 0;
  // R_DmcIntCfg
  static constexpr uint32_t kEccCorIntEn = 1u << 17, kEccUncIntEn = 1u << 16, kRefIntervalShift = 4, kUseEcc = 1u << 3,
                            kHoldRowOpen = 1u << 2;
  // R_DmcPopCfg
  static constexpr uint32_t kPop = 1u << 15, kMaxAddrShift = 5, kMaxAddrMask = 0x3FF, kRowSizeShift = 3;

  C14CfgDmc() = default;

  void spdCfgDmc();
  void spdCfgCheck(double clockMHz) const;
  void spdCfgDump() const;
  void spdCfgDump(unsigned char socket) const;
  // 0 when the table is null: the socket no longer takes part.
  void setSpdTable(unsigned char socket, const I2cSpdTable* table);

  uint8_t encodeRowSize(unsigned char rows) const;
  uint8_t encodeColSize(unsigned char cols) const;
  // The end of the highest populated chip select, in bytes.
  uint64_t memSize() const;

  uint32_t busCfg = 0;
  uint32_t intCfg = 0;
  uint32_t popCfg[kChipSelects] = {};
  int32_t debugLevel = 0;
  I2cSpd dimm[kSockets];
  uint8_t ecc = 0;

 private:
  // The checks of one socket; false after an error. `registered` is that
  // of the sockets before (-1 none yet); `total` the controller's memory so
  // far in 32 MiB units.
  bool checkSocket(unsigned socket, int& registered, uint32_t& total, bool& burst4);
  // The checksum, the type and the geometry; the chip-select images.
  bool checkGeometry(unsigned socket, uint32_t& total);
};

// The buffer-manager settings of one handler: ten words (4 and 5 floats).
// The boot stores the Scale the hardware presents into `scale`.
struct C14CfgBm {
  uint32_t numBuffers = 0;
  uint32_t word1 = 0;
  Address stackBase = 0;  // the free-buffer stack in chip memory
  float sharedRatio = 0.25f;
  float overSubscRatio = 2.0f;
  uint32_t word6 = 0;
  uint32_t firstBuffer = 0;  // the stack's first entry; the next ones bufferIncrement apart
  uint32_t bufferIncrement = 1;
  uint32_t scale = 0;
};

struct C14CfgCmp {
  // True after load; the bring-up clears it when it finds the chip missing.
  uint8_t present = 1;
  uint32_t word0 = 0;
  uint32_t word1 = 0x400;  // low 24 bits 1024, high 8 bits 0
  uint8_t byte0 = 1;
};

struct C14CfgDle {
  C14CfgDle();
  // True after load; the bring-up clears it when it finds the chip missing.
  uint8_t present = 1;
  // Takes "useDle" (2 unless set); clears the disabled byte when `enable`.
  // True when the DLE is enabled.
  bool validate(bool enable);

  uint8_t disabled = 1;
  uint32_t capSize = 0x2000000;  // the capture buffer asked for
  int32_t useDle = 0;
  uint8_t useAlternateIsn = 0;
  uint8_t disabParser = 1;
  uint8_t disabPolicyEng = 1;
  uint8_t deferParse0Len = 0;
  uint8_t sizeMemory = 1;  // tested by the CMP bring-up before it sizes the DLE's memory
  C14CfgDmc dmc;
};

struct C14CfgSmm {
  void init();
  // True after load; the bring-up clears it when it finds the chip missing.
  uint8_t present = 1;

  void setPageSize(uint32_t value);
  void setHashTableBase(Address value);
  void setHashTableSize(uint32_t value);

  C14CfgDmc dmc[2];
  C14CfgBm bm[2];  // the stream-id manager's, the page manager's
  uint8_t hashTableFixedInHw = 0;
  uint8_t pageSizeFixedInHw = 0;
  uint32_t revision = 0;  // R_SmmRev's low 16 bits, from the memory phase
  uint32_t pageSize = 2048;
  uint32_t requestSize = 64;
  uint32_t smmKStreams = 0x200000;  // the number of streams
  uint32_t hashTableSize = 0x2000000;
  uint32_t smmMaxStreamLength = 0;
  uint32_t pageCount = 0xFFFFFFFF;  // the most pages the boot lays out; the boot's count after it
  uint64_t memSize = uint64_t{64} << 30;
  uint32_t searchLimit = 0;
  uint8_t smmHaltOnSearchLimit = 0;
  uint8_t smmIntOnSearchLimit = 1;
  uint32_t hashAlias = 0;
  uint32_t singleEntryBucket = 0;
  uint8_t smmIgnoreFxbTimeout = 0;
  uint8_t useAlternateIsn = 0;
  uint8_t smmDpvCapEna = 0;
  uint8_t smmHmCapEna = 0;
  uint8_t smmHmCapBucket = 0;
  uint8_t smmDisableOnNmi = 0;
  uint8_t smmInhibitAheadFull = 0;
  uint32_t smmEpochMaxIndex = 0;
  Address hashTableBase = 0;
  // Where the boot laid its structures out.
  Address streamTableBase = 0;
  Address pageHeapBase = 0;
  Address pageSctBase = 0;
  Address pageIdStackBase = 0;
  Address streamIdStackBase = 0;
  uint32_t last = 1;
};

struct C14CfgTte {
  C14CfgTte();
  // True after load; the bring-up clears it when it finds the chip missing.
  uint8_t present = 1;
  C14CfgDmc dmc;
  C14CfgBm bm;
  uint8_t byte0 = 1;
  C14ChipNum testChips[2] = {C14ChipNum::DUZA, C14ChipNum::DUZA};
  uint32_t useMemory = 0;   // the TTE memory the boot lays out, in bytes; 0: the DIMMs'
  uint32_t numTcbs = 4096;  // the TCB templates, from the provisioning's TcbTemplateMax; the boot may lower it
  // Template h: TTE session templateSessionIdOffset + h, whose TCB is the
  // 256 bytes at templateBase + 256 h in TTE memory (a session's TCB lies
  // 256 bytes a session id from the memory's start). The boot sets both.
  Address templateBase = 0x300FF00000;
  uint32_t templateSessionIdOffset = 0xFF000;
  uint32_t setMaxTcbs = 0;  // nonzero: the TCB buffers instead of the boot's count
  Address tcbBase = 0;
  uint32_t tcbCount = 0;  // the boot's: all TCBs but the templates
};

struct C14CfgSrp {
  C14CfgSrp();
  // True after load; the bring-up clears it when it finds the chip missing.
  uint8_t present = 1;
  C14CfgDmc dmc;
  C14CfgBm bm[2];          // the TPD handler's, the HSM handler's
  uint8_t sizeMemory = 1;  // tested by the CMP bring-up before it sizes the SRP's memory
  uint32_t words[2] = {};
  uint8_t useAlternateIsn = 0;
  // The HSM contexts the boot gives the HSM handler, rounded to its Scale:
  // the chip's 240000 after load; the box sets the card's, the SSL total
  // each forwarding process sizes its TLS contexts from.
  uint32_t hsmContexts = 240000;
};

struct C14Cfg {
  C14Cfg();
  static void tteTestCfg(C14ChipNum first, C14ChipNum second);

  // The device access the control point opened at phase 1: its synchronous
  // device-access context and the command processor "C14CMP", through which
  // the C14's interrupt notice is installed and re-armed and the board's
  // NMI driver is called.
  void setDevice(kos::DdalClient* context, kos::DdalHandle* cmp) {
    ddalHandle = context;
    ddalDevFd = cmp;
  }
  kos::DdalClient* ddalHandle = nullptr;
  kos::DdalHandle* ddalDevFd = nullptr;

  C14CfgCmp cmp;
  C14CfgDle dle;
  C14CfgSmm smm;
  C14CfgTte tte;
  C14CfgSrp srp;
  uint32_t word62 = 62;
  uint32_t numSessions = 750000;  // "c14NumSessions"
  uint8_t byte0 = 0;
  uint8_t capEna = 1;        // "testCap", "capEna"
  uint8_t noTteSmmBufs = 0;  // the TTE's and the SMM's boots leave their memories alone
  uint32_t phase1[2] = {};
  uint8_t scrubByte = 0;  // read by the TTE scrub and epilogue

  static C14Cfg c14;
};

// The default SPD table of a chip's controllers (DLE, SMM, TTE or SRP).
I2cSpdTable c14CfgDefaultSpd(C14ChipNum chip);

}  // namespace duza
