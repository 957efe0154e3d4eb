// A policy engine bound to recording virtual interfaces and a dispatcher
// whose replies the test keeps, with its pools on a memory service of the
// test's own and one slot installed with fake programs: the DLE's objects
// are handed to it as the DLE's GetObject returns, the chip's responses
// answer the commands it sent.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "appmgr/memory_service.h"
#include "duza/system/testing/c14_double.h"
#include "ope_fakes.h"
#include "ose/ose.h"

namespace duza::test {

// Also keeps where each command's DMA data lay (the GOR buffers it posts).
class PostingVi : public C14ViDouble {
 public:
  int cmdSendGuts(const uint8_t* msg, uint32_t length, C14RespCallback callback, void* user, const void* dma,
                  uint32_t dmaLength, uint32_t flags, void* userHandle) override {
    posted.push_back(const_cast<void*>(dma));
    return C14ViDouble::cmdSendGuts(msg, length, callback, user, dma, dmaLength, flags, userHandle);
  }
  // Once a callback gives its record back, the slot is the command
  // processor's again: with `landOnDestroy` the next return lands there at
  // once (the record's bytes are overwritten), as one that waited for room.
  void respDestroy(const C14RespWrap* resp) override {
    C14ViDouble::respDestroy(resp);
    if (landOnDestroy && resp->msg != nullptr) std::memset(const_cast<uint8_t*>(resp->msg), 0xA5, resp->length);
  }
  std::vector<void*> posted;
  bool landOnDestroy = false;
};

// What one GetObject return says.
struct Gor {
  uint32_t session = 0x12345;
  uint32_t status = 0;
  bool first = true;
  bool passive = true;
  uint32_t result = 0;
  uint32_t stream = 0xABCDEF;
  uint32_t objSsn = 0x1000;  // its low 3 bits are the object's offset
  uint32_t preambleWords = 5;
  uint32_t sessStat = 3;
  uint32_t vsId = 0x123;
  std::string object = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  int numObjBytes = -1;  // -1: the object's length (plus the offset)
  int received = -1;     // GorRxLength; -1: the object's length plus the offset
};

// A reply or announcement the dispatcher delivered.
struct Delivered {
  uint32_t type;
  uint32_t userContext;
  MFP::RxObjRtn rx;
  MFP::TxObjRtn tx;
  MFP::NewSessionCmd session;
};

class OpeWorld {
 public:
  static constexpr uint32_t kSlot = 7;
  static constexpr uint32_t kGorBytes = 512;
  static constexpr uint32_t kXformBytes = 256;

  explicit OpeWorld(uint32_t contexts = 8);
  // The engine's commands on `engineVi` and its GetObject buffers on
  // `gorVi` instead (VIs of the slice's model): their returns come when
  // the test lets the VIs call back, a GETOBJR into GetObject.
  OpeWorld(C14Vi* engineVi, C14Vi* gorVi, uint32_t contexts = 8);
  ~OpeWorld();
  OpeWorld(const OpeWorld&) = delete;
  OpeWorld& operator=(const OpeWorld&) = delete;

  // Installs kSlot with the fake programs; the slot's fakes.
  void install();
  // Hands the engine an object; the GOR buffer it came in.
  void* deliver(const Gor& gor);
  // Whether the engine gave `buffer` back to the GOR manager.
  bool returned(void* buffer);
  // Sends the HTTP engine's requests through the dispatcher.
  // A read of the session's next object, with the session's policy offset.
  void rxObj(uint32_t session, uint32_t handle = 0, uint32_t userContext = 0x77, uint32_t policyOffset = kSlot);
  void txObj(const MFP::TxObjCmd& cmd);
  void freeObj(uint32_t session);
  // Answers command `index` of the engine's VI with `status`, the
  // multi-return flags `acks` (bits 15-12) and `words` after the header.
  void respond(size_t index, uint32_t status, const std::vector<uint32_t>& words = {}, uint32_t acks = 0);
  // The first word of each command sent since `from`.
  std::vector<uint32_t> words(size_t from = 0) const;
  const std::vector<uint8_t>& command(size_t index) const { return vi.commands.at(index).msg; }

  std::vector<Delivered> delivered;
  PostingVi vi;
  PostingVi gorVi;
  MFP mfp;
  OPE ope;
  std::unique_ptr<FakePrograms> programs;

 private:
  appmgr::RegionTable regions_;
  ose::PROCESS service_;
  ose::PROCESS cleanup_;
  DleGorBlkMgr gor_;
  XFormBlkMgr xform_;
  std::set<void*> delivered_;
};

uint32_t word_of(const std::vector<uint8_t>& bytes, size_t offset);

}  // namespace duza::test
