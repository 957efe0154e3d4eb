// Accessors of C14 memory and registers by 40-bit address: PCI-space
// addresses directly through the platform layer, chip addresses by memory
// commands through a VI, cut into chunks with at most 32 in flight, each
// return matched to its chunk by the record's user handle.
//
// An accessor belongs to the process that owns its VI; its callbacks run
// inside its own waits, so nothing locks.
#pragma once

#include <cstdint>

#include "duza/system/c14vi.h"

namespace duza {

class C14AccVi;

// The chip that owns a C14 address: the CMP for the PCI space, else the
// chip in bits 39-36.
C14ChipNum destChip(Address address);
// The 16-byte ReadMem, WriteMem or WriteMemZero command of `bytes` at
// `address`, to the chip that owns the address.
void memCmd(uint8_t* msg, uint32_t code, Address address, uint32_t bytes, uint32_t subscriber, bool noAck);
// An agent stands for the chips in a simulator; the host has none, so the
// type is never defined here.
class C14Agent;

// One command in flight: where its data go, what its return must look
// like, and a copy of what was sent (for the error reports). Lives in the
// arena: its address is the command's user handle. A chunk destroyed waits
// among its owner's spares for the owner's next command.
struct C14AccVi_Chunk {
  static constexpr uint32_t kMaxMsg = 44;

  Address address;
  uint8_t* buffer;
  uint32_t bytes;
  C14AccVi* owner;
  uint32_t expected;
  uint32_t mask;
  uint8_t msg[kMaxMsg];
  uint32_t msgBytes;
  C14AccVi_Chunk* nextSpare;

  // Null when the arguments are refused (after the slice error).
  static C14AccVi_Chunk* make(Address address, uint8_t* buffer, uint32_t bytes, C14AccVi* owner,
                              const uint8_t* expectedRtn, bool tolerant, const uint8_t* sent);
  static void destroy(C14AccVi_Chunk* chunk);
};

class C14AccVi {
 public:
  static constexpr int kMaxInFlight = 32;
  static constexpr uint32_t kInlineRead = 28;
  static constexpr uint32_t kReadPiece = 2048;
  static constexpr uint32_t kMaxWrite = 4096;
  static constexpr uint32_t kZeroPiece = 32768;

  explicit C14AccVi(C14Vi* vi);
  ~C14AccVi();
  C14AccVi(const C14AccVi&) = delete;
  C14AccVi& operator=(const C14AccVi&) = delete;

  void readNonFatal(Address address, uint8_t* buffer, uint32_t bytes, bool nonFatal);
  void readManyTimes(Address address, uint8_t* buffer, uint32_t bytes, uint32_t count);
  void readNoWait(Address address, uint8_t* buffer, uint32_t bytes);
  void waitForRead() { waitForReturn(0, false); }
  void write(Address address, const uint8_t* buffer, uint32_t bytes);
  void writeZero(Address address, uint32_t bytes);
  void accSendWait1Rtn(const uint8_t* cmd, uint32_t cmdBytes, uint8_t* rtn, uint32_t rtnBytes, const uint8_t* expected,
                       bool tolerant);
  void accSendNoRtn(const uint8_t* cmd, uint32_t cmdBytes);
  void accTcbFlush(uint32_t sessionId);
  void accWakeMeUp(Subscr subscriber, bool scrubMode);

  // Sends `added` more once at most 32 stay in flight (none with 0: waits
  // for all), serving returns; after 10 s without progress gives up.
  void waitForReturn(int added, bool tolerant);

  static void cbReadWrite(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle);
  static void cbGenericRtn(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle);
  static void cbAccTcb(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle);

  static bool cantDmaPtr(const void* p) { return uintptr_t(p) >= 0x80000000u; }

  C14Vi* vi() const { return vi_; }
  int inFlight() const { return inFlight_; }
  bool smallReads = false;

 private:
  friend struct C14AccVi_Chunk;

  void readChunk(Address address, uint8_t* buffer, uint32_t bytes, uint32_t subscriber);
  void writeChunk(Address address, const uint8_t* buffer, uint32_t bytes);
  void sendWaited(C14AccVi_Chunk* chunk, C14RespCallback callback, const uint8_t* cmd, uint32_t cmdBytes);
  void retire(C14Vi* vi, C14AccVi_Chunk* chunk, const C14RespWrap* resp);
  bool timedOut(bool tolerant, uint32_t& startTick);

  C14Vi* vi_;
  uint32_t zeroBurst_ = 0;
  uint32_t returnsUnyielded_ = 0;  // returns a wait took since its last yield
  int inFlight_ = 0;
  bool nonFatal_ = false;
  C14AccVi_Chunk* lastChunk_ = nullptr;
  // Chunks destroyed, kept for the next commands: a read of a table walks
  // it in dozens of chunks, at most 32 of them in flight at a time.
  C14AccVi_Chunk* spares_ = nullptr;
  uint32_t sliceGeneration_;  // the arena's, when the spares were taken from it
};

class C14Acc {
 public:
  static constexpr int kDirect = 98;
  static constexpr int kNoVi = 99;

  explicit C14Acc(int magic);
  explicit C14Acc(C14Vi* vi);
  // Without an agent: an accessor without VI. An agent is a slice error.
  explicit C14Acc(C14Agent* agent);
  ~C14Acc();
  C14Acc(const C14Acc&) = delete;
  C14Acc& operator=(const C14Acc&) = delete;

  bool setDirect(bool direct);
  bool direct() const { return direct_; }
  void setAgent(C14Agent* agent);
  C14Vi* vip() const;
  uint32_t readLong(Address address);
  void writeLong(Address address, uint32_t value, int = 0, bool = false);
  void read(Address address, void* buffer, uint32_t bytes) { readNonFatal(address, buffer, bytes, false); }
  void readNonFatal(Address address, void* buffer, uint32_t bytes, bool nonFatal);
  // Starts reading a chip range into `buffer` without waiting; waitForRead
  // waits for it.
  void readNoWait(Address address, void* buffer, uint32_t bytes);
  void waitForRead(Address address, void* buffer, uint32_t bytes);
  void write(Address address, const void* buffer, uint32_t bytes, int = 0, bool = false);
  void writeZero(Address address, uint32_t bytes, int = 0, bool = false);
  void accSendWait1Rtn(const uint8_t* cmd, uint32_t cmdBytes, uint8_t* rtn, uint32_t rtnBytes, const uint8_t* expected,
                       bool tolerant);
  void accSendNoRtn(const uint8_t* cmd, uint32_t cmdBytes);
  void accTcbFlush(uint32_t sessionId);
  void accWakeMeUp(Subscr subscriber, bool scrubMode);
  // Describes a block of memory for the dumps (the platform's directInfo);
  // an observer installed by the process sees every description as well.
  static void memInfo(Address address, uint32_t bytes, const char* name);
  using MemInfoObserver = void (*)(Address address, uint32_t bytes, const char* name);
  static MemInfoObserver setMemInfoObserver(MemInfoObserver observer);
  C14AccVi* accVi() const { return accVi_; }

 private:
  bool direct_ = false;
  C14AccVi* accVi_ = nullptr;
};

}  // namespace duza
