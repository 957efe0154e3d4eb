// Captures of the C14 chips' state: the reader fetches memory and register
// ranges through a VI with up to four reads in flight and writes them as a
// record stream into a chain of sinks: the gzip compressor, then the
// console (base64 lines), a flash dump section or the remote print process
// on the other processor. The bring-up builds reader -> C14DumpZlib -> one
// of C14DumpBase, C14DumpFlash, C14DumpChun, dumps, closes the reader and
// deletes the sinks.
//
// The stream (big-endian): a 64-byte header {0x12121969, 2, the options,
// 52 zero bytes}; records of an 8-byte head {flags (0x00 data, 0x40
// string, 0x80 end), address bits 39-32, length, address bits 31-0} and
// their bytes (data: whole words; string: name and value, each with its
// zero byte, padded to words); the end record, then the header again.
// Memory of a dumped range that no record covers is zero.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

#include "appmgr/signals/rprint_signals.h"
#include "duza/system/c14vi.h"
#include "ose/ose.h"

namespace duza {

class C14DumpClass {
 public:
  virtual ~C14DumpClass() = default;
  virtual void printData(const uint8_t* data, uint32_t bytes) = 0;
  virtual void close() = 0;
  // The configuration variable "capDevNull" above 0: the console and flash
  // sinks discard what they would emit. Read once and kept, until
  // rereadConfig (a new start of the card's configuration).
  static bool capDevNull();
  static void rereadConfig();
};

// The console: 1024-byte blocks, each encoded in base64 and printed as
// lines "~ " of 93 input bytes (124 characters).
class C14DumpBase : public C14DumpClass {
 public:
  static constexpr uint32_t kBlock = 1024;
  static constexpr uint32_t kLineInput = 93;
  explicit C14DumpBase(const char* name);
  ~C14DumpBase() override;
  void printData(const uint8_t* data, uint32_t bytes) override;
  void close() override { flush(); }

 private:
  void flush();
  uint32_t fill_ = 0;
  uint8_t buffer_[kBlock];
};

// gzip (RFC 1952) of everything printed, passed to the downstream sink.
class C14DumpZlib : public C14DumpClass {
 public:
  static constexpr uint32_t kBuffer = 4096;
  explicit C14DumpZlib(C14DumpClass* downstream);
  ~C14DumpZlib() override;
  void printData(const uint8_t* data, uint32_t bytes) override;
  void close() override;
  // Deflates a short text and inflates it back; false after the error.
  static bool test();

 private:
  void emptyBuf(bool finish);
  C14DumpClass* downstream_;
  z_stream* zs_;
  uLong crc_;
  uLong total_ = 0;
  bool open_ = true;
  uint32_t fill_ = 0;
  uint8_t in_[kBuffer];
  uint8_t out_[kBuffer];
};

// The flash dump section of this slot (slot + 6), written in 1024-byte
// pieces; any failure disables it with a warning.
class C14DumpFlash : public C14DumpClass {
 public:
  static constexpr uint32_t kBlock = 1024;
  C14DumpFlash();
  ~C14DumpFlash() override;
  void printData(const uint8_t* data, uint32_t bytes) override;
  void close() override;
  static uint32_t sectionNum();
  // Bytes the section takes: "capFlashSize" in MiB when set, else the
  // section's own size (0 when unknown).
  static uint32_t flashSectionSize();
  uint32_t section() const { return section_; }

 private:
  void flush();
  uint32_t section_ = 0;
  uint32_t fill_ = 0;
  uint8_t buffer_[kBlock];
};

// The remote print process "kos_0/rprint": signals 0x4A01 {number, slot,
// acknowledgement request, length, data} of at most 1380 bytes, ten before
// an acknowledgement; a signal without data ends the stream.
class C14DumpChun : public C14DumpClass {
 public:
  static constexpr uint32_t kBlock = 1380;
  static constexpr uint32_t kCredit = 10;
  static constexpr ose::SIGSELECT kHuntReply = appmgr::RPRINT_HUNT_SIG;
  static constexpr ose::SIGSELECT kRemotePrint = appmgr::RPRINT_DATA_SIG;
  static constexpr ose::OSTIME kHuntMs = 20000;
  static constexpr const char* kPeer = "kos_0/rprint";
  C14DumpChun();
  ~C14DumpChun() override;
  void printData(const uint8_t* data, uint32_t bytes) override;
  void close() override { flush(); }
  // The process named, hunted for at most `timeout` ms; 0 when none came.
  static ose::PROCESS huntTimed(const char* name, ose::OSTIME timeout);
  ose::PROCESS peer() const { return peer_; }
  uint32_t credit() const { return credit_; }

 private:
  void flush();
  void send(const uint8_t* data, uint32_t bytes);
  // Waits for the peer's acknowledgement; false when the peer died.
  bool awaitAck();
  uint32_t fill_ = 0;
  uint8_t slot_;
  uint8_t buffer_[kBlock];
  ose::PROCESS peer_ = 0;
  ose::OSATTREF attached_ = 0;
  uint32_t credit_ = kCredit;
};

class C14DumpReadVi;

struct C14DumpReadVi_Chunk {
  static constexpr uint32_t kBytes = 2048;
  Address address = 0;
  C14DumpReadVi* owner = nullptr;
  uint8_t* buffer = nullptr;  // in the arena, registered with the VI
  bool busy = false;
};

class C14DumpReadVi {
 public:
  static constexpr uint32_t kMagic = 0x12121969;
  static constexpr uint32_t kVersion = 2;
  static constexpr uint32_t kHeaderBytes = 64;
  static constexpr uint32_t kRegsDump = 2;  // option bit: regsDump reads registers
  static constexpr uint32_t kDefaultOptions = 0xFFFFFFFB;
  static constexpr int kMaxChunks = 4;

  C14DumpReadVi(C14Vi* vi, C14DumpClass* sink, uint32_t options);
  ~C14DumpReadVi();
  C14DumpReadVi(const C14DumpReadVi&) = delete;
  C14DumpReadVi& operator=(const C14DumpReadVi&) = delete;

  void memDump(Address address, uint32_t bytes);
  // Every register of the dump list in [start, start + length] (a chip's
  // whole range may pass 4 GB), when the options ask for registers.
  void regsDump(Address start, Address length);
  void regLongDump(Address address, uint32_t value);
  void strgDump(const char* name, const char* value);
  void poll();
  void close();
  void spewOutput();

  int maxInFlight() const { return maxInFlight_; }
  uint32_t chunkBytes() const { return chunkBytes_; }
  uint32_t options() const { return options_; }
  bool direct = true;  // the bring-up sets it from "capDirect"

  static void cbReadDisp(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle);

 private:
  void launchChunk();
  void cbRead(C14DumpReadVi_Chunk* chunk, uint32_t length);
  void printAddrData(Address address, const uint8_t* data, uint32_t length);
  void record(uint8_t flags, uint8_t high, uint16_t length, uint32_t low);
  void header();
  void drain();

  C14Vi* vi_;
  C14DumpClass* sink_;
  int inFlight_ = 0;
  int maxInFlight_;
  uint32_t chunkBytes_;
  Address address_ = 0;
  uint32_t remaining_ = 0;
  uint32_t options_;
  int debug_;
  C14DumpReadVi_Chunk* chunks_[kMaxChunks] = {};
};

// A whole file (such as a DLE program) in memory.
class C14FileBits {
 public:
  C14FileBits() { init(); }
  explicit C14FileBits(const char* file);
  ~C14FileBits();
  C14FileBits(const C14FileBits&) = delete;
  C14FileBits& operator=(const C14FileBits&) = delete;

  // Reads the file (a name without "/" lies in "/ftl0"), its buffer rounded
  // to `blockAlign` when above 1; a file that cannot be read leaves the
  // holder as it was (a new one empty).
  void readFile(const char* file, uint32_t blockAlign);
  void prepBlock(uint32_t bytes);
  void init();

  uint32_t size = 0;
  uint32_t capacity = 0;
  uint8_t* buffer = nullptr;
  std::string name;
};

}  // namespace duza
