// The "Vs and Rs TCP config template resource manager": the slice's pool of
// TCB templates (256-byte TCBs in TTE memory from which the TTE starts a
// connection), handed to the forwarding processes on request (0x807) and
// taken back on release (0x808), each charged to the vSwitch of the
// requesting VI and held between the vSwitch's guaranteed minimum and its
// allowed maximum. A template taken is written with one of the vSwitch's
// template rows (TcbSubMgr) before the answer 0x835 goes to the owner of
// the requesting VI; a template released, scrubbed or deleted is reset and
// goes back at once.
//
// Template states: 0 not provisioned, 4 free, 3 installing, 2 allocated, 1
// pending free. The free list is first in, first out; a vSwitch's list holds
// its templates most recently taken first.
//
// Everything runs in the control point's process: the handlers from its
// dispatcher, the completions from the provider VI's answers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "duza/system/c14m/c14mgr_component.h"
#include "duza/system/c14m/tcbSubMgr.h"
#include "duza/system/c14vi.h"
#include "duza/system/dbl_ll.h"
#include "hw/api/c14_types.h"
#include "ose/ose.h"

namespace duza::c14m {

class BmTable;

class TcbMgr {
 public:
  static constexpr uint32_t kTemplates = 4096;
  static constexpr uint32_t kVSwitches = 256;
  static constexpr uint32_t kTemplateBytes = 256;
  static constexpr uint32_t kNoTemplate = 0xFFFFFFFF;
  // The vSwitches of the shared-use sum; the records init clears.
  static constexpr uint32_t kSharedVSwitches = 62;
  static constexpr uint32_t kInitVSwitches = 250;

  enum TemplateState : uint32_t { kNotProvisioned = 0, kPendingFree = 1, kAllocated = 2, kInstalling = 3, kFree = 4 };

  struct Entry {
    uint32_t handle = 0;
    uint32_t state = kNotProvisioned;
    uint8_t vSwitch = 0;
    uint32_t viNumber = 0;
    uint32_t templateKey = 0;
    Address address = 0;
    dbl_ll_link link;
    // The installation whose answers are outstanding (state 3).
    TcbSubMgr::Installation* installing = nullptr;
  };
  struct SubRecord {
    uint8_t configured = 0;
    uint32_t gMin = 0;
    uint32_t aMax = 0;
    uint32_t inUse = 0;
    uint32_t peakInUse = 0;
    dbl_ll_list templates;
  };

  static int32_t s_debugLevel;

  TcbMgr();
  ~TcbMgr();
  TcbMgr(const TcbMgr&) = delete;
  TcbMgr& operator=(const TcbMgr&) = delete;

  // The process is gone: each row manager's table stops answering, the row
  // managers are deleted, a kept read-back request (the process's buffer)
  // is dropped.
  void forget();

  C14MgrComponentHeader header;

  // State 0: the handlers' manager; 2: init; 4: provisioning from the C14
  // configuration and the template area zeroed; 5: the closure; 6: the
  // handlers registered.
  void phaseTransition(c14mgr_State state);
  void timerTick() {}
  // The trace level, the owner, every count 0, every entry not
  // provisioned, every list empty, no row manager.
  void init(BmTable* owner, C14Vi* providerVi);
  // Templates 0..count-1 free in order, template h at base + 256 h and
  // session offset + h.
  void setNoProvisioned(uint32_t count, Address base, uint32_t sessionIdOffset);

  // The vSwitch's row manager, made once; with a management agent and a
  // dispatcher, its rows' registration follows from the dispatcher
  // (kTcbSubMgrRegister to this process).
  void subCreate(uint8_t vSwitch);
  // scrubSubscriber, then the row manager is deleted.
  void subDelete(uint8_t vSwitch);
  // Every template of the vSwitch reset and freed, most recent first; gMin
  // and aMax 0. Returns 1.
  int scrubSubscriber(uint8_t vSwitch, uint32_t = 0);
  void subMgrConfigured(uint8_t vSwitch);

  uint32_t getSubGMin(uint8_t vSwitch) const { return vSwitch > kInitVSwitches ? 0 : subs_[vSwitch].gMin; }
  uint32_t getSubAMax(uint8_t vSwitch) const { return vSwitch > kInitVSwitches ? 0 : subs_[vSwitch].aMax; }
  uint32_t getSubInUse(uint8_t vSwitch) const { return subs_[vSwitch].inUse; }
  uint32_t getSubPeakTcbsInUse(uint8_t vSwitch) const { return subs_[vSwitch].peakInUse; }
  // Templates in use beyond the guaranteed minimums of vSwitches 0..61.
  uint32_t getNoSharedInUse() const;
  // The free list's length, walked.
  uint32_t getWalkFree() const;
  // The vSwitch's templates from `cursor` (null: the first): 0 when there
  // is none, else the entry's key and session id and the next cursor (null
  // at the end).
  void* walkSubList(uint8_t vSwitch, uint32_t* key, uint32_t* sessionId, void* cursor) const;
  // The owner's flag (none: not provisioned).
  bool isSubscriberProvisioned(uint8_t vSwitch) const;
  // The free list's head taken (kNoTemplate when empty).
  uint32_t getFreeTemplate();

  void setSubShares(uint8_t vSwitch, uint32_t gMin, uint32_t aMax) {
    subs_[vSwitch].gMin = gMin;
    subs_[vSwitch].aMax = aMax;
  }
  // The dispatcher's handlers of 0x807 and 0x808 (the buffer stays the
  // dispatcher's).
  static int tcbMgrAllocHandler(ose::SIGNAL* sig, uint32_t);
  static int tcbMgrFreeHandler(ose::SIGNAL* sig, uint32_t);
  // The row managers' registration and replay closure, only from this
  // process, each naming its manager by handle: one deleted meanwhile (or
  // made again) leaves the signal freed with a line.
  static int tcbSubMgrSignal(ose::SIGNAL* sig, uint32_t);
  void alloc_(ose::SIGNAL* sig);
  void free_(ose::SIGNAL* sig);
  // The TCB read-back 0x898, only from helm's own processes: a session's
  // TCB (or a template's) in eight reads of eight words, the request kept
  // as the reply 0x899 until the last answer; answered busy (status 1) at
  // once while another read of the control point runs. Keeps the buffer.
  static int c14ReadTcb(ose::SIGNAL* sig, uint32_t);
  // A read's answer: its eight words into the slot `user`.
  static void tcbReadCallback(C14Vi* vi, void* user, C14RespWrap* answer, void*);

  // Completions of the row manager: all writes of the installation answered
  // (state 2, the answer to the VI's owner); the reset sent (back on the
  // free list).
  void templateInitialized(uint32_t handle, uint32_t tag);
  void templateResetDone(void* handle);

  const Entry& entry(uint32_t handle) const { return entries_[handle]; }
  const SubRecord& sub(uint8_t vSwitch) const { return subs_[vSwitch]; }
  TcbSubMgr* subMgr(uint8_t vSwitch) const { return subMgrs_[vSwitch].get(); }
  uint32_t noProvisioned() const { return noProvisioned_; }
  uint32_t noFree() const { return noFree_; }
  uint32_t peakInUse() const { return peakInUse_; }
  uint32_t sessionId(uint32_t handle) const { return sessionIdOffset_ + handle; }
  uint32_t sessionIdOffset() const { return sessionIdOffset_; }
  C14Vi* providerVi() const { return providerVi_; }

 private:
  friend class TcbSubMgr;

  // The vSwitch of VI `vinum`, when the VI is open and `from` owns it.
  // The row manager of `handle`, null when it is gone.
  TcbSubMgr* subMgrOfHandle(uint32_t handle) const;
  static bool viOfSender(uint32_t vinum, ose::PROCESS from, uint8_t* vSwitch);
  void sendAllocFailureResp(ose::PROCESS to, uint32_t status, uint32_t tag);
  void sendAllocReply(ose::PROCESS to, uint32_t status, uint32_t tag, uint32_t handle, uint32_t key);
  // The vSwitch's row manager deleted, its rows withdrawn first.
  void dropSubMgr(uint8_t vSwitch);
  void refuseFree(const char* text, int at);

  void readTcb(ose::SIGNAL* sig);
  void tcbReadAnswered(uint8_t* slot, const C14RespWrap* answer);

  BmTable* owner_ = nullptr;
  Address base_ = 0;
  uint32_t sessionIdOffset_ = 0;
  C14Vi* providerVi_ = nullptr;
  uint32_t noProvisioned_ = 0;
  uint32_t noFree_ = 0;
  uint32_t peakInUse_ = 0;
  dbl_ll_list freeList_;
  // Heap tables: the process resets its data by assigning a temporary.
  std::vector<Entry> entries_;
  std::vector<SubRecord> subs_;
  std::vector<std::unique_ptr<TcbSubMgr>> subMgrs_;
  // Counts the row managers made, for their handles.
  uint32_t subMgrGeneration_ = 0;
  bool subMgrMapRegistered_ = false;
  // The read-back: its eight slots of eight words, the answers to come, the
  // request kept for the reply.
  std::vector<uint8_t> c14ReadBuffer_;
  uint32_t c14ReadBufferReturnsExpected_ = 0;
  ose::SIGNAL* c14TcbRead_p_ = nullptr;
};

// The manager the handlers serve, set in state 0.
extern TcbMgr* tcbMgr_p;

}  // namespace duza::c14m
