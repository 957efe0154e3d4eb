// The control point's own signals: the framework's time-outs, the notices of
// its children and of roster, and the report to the local system monitor.
#pragma once

#include "appmgr/signals/lsm_signals.h"
#include "ose/ose.h"

namespace duza::c14m {

// The start-up watchdog's alarm and the statistics tick's time-out: only
// from C14M itself (the alarm and time-out it requested).
inline constexpr ose::SIGSELECT kC14mInitTimerExpiry = 0x866;
inline constexpr ose::SIGSELECT kC14mStatTimerExpiry = 0x868;

// The children found: the reply of C14M's hunt for each, from the child (its
// end reaches C14M through the application's death callback).
inline constexpr ose::SIGSELECT kC14mCapDumpAlive = 0x86e;
inline constexpr ose::SIGSELECT kC14mScrubAlive = 0x870;

// Roster: the hunt signal of C14M's hunt for "ROSTER", and the attach signal
// of its attach to the process found.
// Both 12 bytes: +4 1, +8 the hunt's sequence number.
inline constexpr ose::SIGSELECT kC14mRosterAlive = 0x872;
inline constexpr ose::SIGSELECT kC14mRosterDead = 0x873;
inline constexpr ose::OSBUFSIZE kC14mRosterReturnBytes = 12;
// The roster layer to roster: the slice announced as a scrubbing entity (16
// bytes: +4 1, +8 the slot, +12 the slice); a vSwitch's scrub started and
// done (20 bytes: +4 1, +8 the vSwitch, +12 the slot, +16 the slice).
inline constexpr ose::SIGSELECT kRosterScrubEntityInitialized = 0x4401;
inline constexpr ose::OSBUFSIZE kRosterScrubEntityBytes = 16;
inline constexpr ose::SIGSELECT kRosterScrubStart = 0x4402;
inline constexpr ose::SIGSELECT kRosterScrubDone = 0x4403;
inline constexpr ose::OSBUFSIZE kRosterScrubBytes = 20;

// The forwarding processes of the slice's vSwitches. The provisioning
// update, to a registered process (36 bytes: +4 the slice's memory status
// 0 or 1, +8 gMin, +12 aMax within gMin..100, +16 the base run interval in
// microseconds, +20 and +24 the clients' and servers' session totals, +28
// the SSL buffer total, +32 the DLE's longest header). The memory status,
// from a registered process (8 bytes: +4 1 when its guaranteed minimum of
// memory is not met). The attach signal of a registered process, at its
// end (12 bytes: +4 1, +8 the vSwitch).
inline constexpr ose::SIGSELECT kC14mProvisioningUpdate = 0x874;
inline constexpr ose::OSBUFSIZE kC14mProvisioningUpdateBytes = 36;
inline constexpr ose::SIGSELECT kC14mFpMemStatus = 0x875;
inline constexpr ose::OSBUFSIZE kC14mFpMemStatusBytes = 8;
inline constexpr ose::SIGSELECT kC14mFpAttachDied = 0x87c;
inline constexpr ose::OSBUFSIZE kC14mFpAttachDiedBytes = 12;

// A vSwitch's scrub: the roster layer's request to SCRUB, and SCRUB's answer
// in the request's buffer (12 bytes: +4 1, +8 the vSwitch).
inline constexpr ose::SIGSELECT kC14mScrubRequest = 0x3f03;
inline constexpr ose::SIGSELECT kC14mScrubDone = 0x3f04;
inline constexpr ose::OSBUFSIZE kC14mScrubBytes = 12;

// The lock service "vipaAtomicAccess" (4 bytes or more, only the number
// read): a request, its grant in the request's buffer, a release; and the
// service's attach signal of the holder, at the holder's end.
inline constexpr ose::SIGSELECT kVipaLockRequest = 0x809;
inline constexpr ose::SIGSELECT kVipaLockGranted = 0x80a;
inline constexpr ose::SIGSELECT kVipaLockRelease = 0x80b;
inline constexpr ose::SIGSELECT kVipaHolderEnded = 0x80e;
inline constexpr ose::OSBUFSIZE kVipaHolderEndedBytes = 4;
inline constexpr const char* kVipaAtomicAccessName = "vipaAtomicAccess";
inline constexpr uint32_t kVipaAtomicStack = 4096;

// The C14 booted, to the children at phase 3 (8 bytes: +4 the word 1).
inline constexpr ose::SIGSELECT kC14mCapDumpBooted = 0x4202;
inline constexpr ose::SIGSELECT kC14mScrubBooted = 0x3f02;
inline constexpr ose::OSBUFSIZE kC14mBootedBytes = 8;
// The children's hunt signals for C14M (8 bytes: +4 the word 1).
inline constexpr ose::SIGSELECT kC14mCapDumpHunt = 0x4201;
inline constexpr ose::SIGSELECT kC14mScrubHunt = 0x3f01;
// A capture dump to flash asked of CAPDUMP (4 bytes or more, from anyone),
// and its answer in the request's buffer, the rest unchanged.
inline constexpr ose::SIGSELECT kC14mCapDumpRequest = 0x4203;
inline constexpr ose::SIGSELECT kC14mCapDumpDone = 0x4204;

// The hunt signal of the hunt for the random service: only the buffer handed
// over.
inline constexpr ose::SIGSELECT kC14mRndHunt = 0x4206;

// Replay completions the management agent sends back when a table's stored
// rows have been replayed (12 bytes: +8 a word of the owner's): the
// provisioning table's (8, its closure), roster's bandwidth resources'
// (10, the roster layer's closure) and the buffer manager's groups. Only from the management agent, that is
// C14M itself.
inline constexpr ose::SIGSELECT kC14mProvReplayDone = 0x869;
inline constexpr ose::SIGSELECT kC14mBwResourceReplayDone = 0x87b;
// The buffer manager's group configuration (14, its closure).
inline constexpr ose::SIGSELECT kC14mBhgReplayDone = 0x86d;
inline constexpr ose::OSBUFSIZE kC14mReplayDoneBytes = 12;

// C14 words read and written for another process of helm (the debug shell).
// The read, answered in the same buffer: +12 status (0 done, 1 busy, 2 a
// count outside 1..128 or a buffer too short for it), +16 and +20 the
// address's high and low words, +24 the count of words, the words read from
// +28. The write: +12 status, +16 and +20 the address, +24 the word.
inline constexpr ose::SIGSELECT kC14mReadRequest = 0x896;
inline constexpr ose::SIGSELECT kC14mReadReply = 0x897;
inline constexpr ose::SIGSELECT kC14mPokeRequest = 0x89a;
inline constexpr ose::SIGSELECT kC14mPokeReply = 0x89b;
inline constexpr ose::OSBUFSIZE kC14mReadHeaderBytes = 28;
inline constexpr ose::OSBUFSIZE kC14mReadRequestBytes = 544;
inline constexpr ose::OSBUFSIZE kC14mPokeBytes = 28;
inline constexpr uint32_t kC14mReadMaxWords = 128;
inline constexpr uint32_t kC14mOffStatus = 12, kC14mOffAddrHigh = 16, kC14mOffAddrLow = 20, kC14mOffCount = 24,
                          kC14mOffWord = 24, kC14mOffWords = 28;
inline constexpr uint32_t kC14mReadDone = 0, kC14mReadBusy = 1, kC14mReadRefused = 2;

// The TCB templates of the slice, asked for and given back by the forwarding
// processes. The request (20 bytes: +4 1, +8 the tag, +12 the requester's
// VI, +16 the template key); the release (20 bytes: +4 1, +8 2, +12 the
// template handle, +16 the VI); the answer to a request (28 bytes: +4 1, +8
// the status, +12 the tag, +16 the handle or all ones, +20 the session id,
// +24 the key installed).
inline constexpr ose::SIGSELECT kTcbTemplateAlloc = 0x807;
inline constexpr ose::SIGSELECT kTcbTemplateFree = 0x808;
inline constexpr ose::SIGSELECT kTcbTemplateAllocReply = 0x835;
inline constexpr ose::OSBUFSIZE kTcbTemplateRequestBytes = 20;
inline constexpr ose::OSBUFSIZE kTcbTemplateReplyBytes = 28;

// A vSwitch's template rows, to C14M from itself (12 bytes, +8 the row
// manager's handle: the vSwitch in bits 0-7, its generation above): the
// rows' registration, sent when the manager was made (inside the roster
// layer's callback, where the replay could not wait for the broker), and
// the end of their replay, sent back by the management agent.
inline constexpr ose::SIGSELECT kTcbSubMgrRegister = 0x847;
inline constexpr ose::SIGSELECT kTcbSubMgrReplayClosure = 0x846;
inline constexpr ose::OSBUFSIZE kTcbSubMgrSignalBytes = 12;
// The policy memory's replay completions (kC14mReplayDoneBytes, +8 4 for
// the card's row, 6 for the vSwitches' rows), from the management agent,
// that is C14M itself. The blocks' signals 0x88e-0x891 are the forwarding
// processes' (duza/system/c14vi_signals.h).
inline constexpr ose::SIGSELECT kC14mSBlockReplayDone = 0x88c;
inline constexpr ose::SIGSELECT kC14mSubSBlockReplayDone = 0x88d;
// A TCB read back for the debug shell of helm, answered in the same buffer
// (at least 288 bytes): +12 the status (0 done, 1 busy), +20 the Id, +24 0
// when the Id is a session id, else a template handle; the reply +28 64, the
// TCB's 64 words from +32.
inline constexpr ose::SIGSELECT kC14mTcbReadRequest = 0x898;
inline constexpr ose::SIGSELECT kC14mTcbReadReply = 0x899;
inline constexpr ose::OSBUFSIZE kC14mTcbReadBytes = 288;
inline constexpr uint32_t kC14mTcbReadOffStatus = 12, kC14mTcbReadOffId = 20, kC14mTcbReadOffIsTemplate = 24,
                          kC14mTcbReadOffWords = 28, kC14mTcbReadOffTcb = 32;

// The answer's status.
enum viprovider_response_t : uint32_t {
  VIPROVIDER_SUCCESS = 0,
  VIPROVIDER_ALLOWED_MAX = 3,
  VIPROVIDER_BELOW_GMIN_EXHAUSTED = 4,
  VIPROVIDER_EXHAUSTED = 5,
  VIPROVIDER_NOT_PROVISIONED = 6,
};

// To the local system monitor "lsm" (its layout is the monitor's).
inline constexpr ose::SIGSELECT kC14mLsmReport = appmgr::LSM_C14M_REPORT;

}  // namespace duza::c14m
