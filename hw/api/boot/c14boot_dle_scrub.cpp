// The layer-7 engine's part of a subscriber's scrub: the subscriber cut off
// from the DLE's memory, its Get-Object ring replaced by a ring of tags
// (probed, so that a chip that ignores it is caught), barriers pushed
// through the DLE towards the TTE and the SRP, its work queues drained
// while the ring is kept stocked, every session context block of its
// released, and at the end the ring emptied and the error registers
// restored.
#include <algorithm>
#include <cstring>

#include "c14boot_dle_regs.h"
#include "c14boot_text.h"
#include "common_spec_class_vregs.h"
#include "dle_private_class_vregs.h"
#include "dle_spec_class_vregs.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14vi.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14_message.h"
#include "hw/api/c14sys.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/platinfo.h"

namespace duza {

using namespace dle;  // NOLINT(google-build-using-namespace): the chip's own registers

// The caller steps a scrub through these methods in order: scrubStart, scrubSdsBarrier, scrubDrain
// until it returns true, scrubRelsSess until it returns true, then scrubSessDone. They share one
// ScrubCtx in m_scrubp, which holds the register copies, the error baseline, the ring's state and
// the pass count. The pass count serves the drain first and the session release after it, so a
// step sets it back to 0 when it finishes. Ring refills go through scrubReplaceGorTags, which also
// probes the result. A subscriber found not enabled sets the skip flag, and the later steps then
// do little more than log and restore.
uint32_t C14BootDle::eventTags[C14BootDle::kGorTags];

namespace {

// Ring entry i holds kTag | i, so entry 5 is 0x0D1E0005. The upper half marks an entry as still
// untouched by the chip, and the lower half has to have room for the index.
constexpr uint32_t kTag = 0x0D1E0000;
constexpr uint32_t kMaxRefill = 1000;
constexpr uint32_t kRefillBelow = 500;
constexpr uint32_t kOkErrs = 0x4000;  // ofRejectCmd: what the scrub's probes cause
constexpr uint32_t kErrBits = 0x3FFFFFF;
constexpr uint32_t kTrigFirstRev = 0x213;
constexpr uint32_t kHoldForNmi = 0x20000000;
constexpr uint32_t kScbBytes = DleSessCtxBlk::kBytes;
constexpr uint32_t kSess256k = 262144;
constexpr uint32_t kStuckWarnings = 10;
constexpr uint32_t kRestartBarrierWord0 = 0x22790100;
constexpr uint32_t kRestartBarrierWord4 = 0x00004000;
constexpr Subscr kMaxUser = 62;  // Subscr::MAXUSER
// Room for 2048 four-byte tags for one subscriber; the rings lie one after another, indexed by
// subscriber.
constexpr Address kGorRingBytes = 8192;

duzaOstringstream& line(int at) { return bootLine(at, kDleUnit); }
void sliceError(int at, const char* text) { c14HandleSliceError(line(at) << "%Error: " << text << "\n"); }
double nowNs() { return double(utils::timeFromStartupInUsec()) * 1000.0; }

Address ringRegister(Subscr s) { return kDleOfGetObjRings + 4 * Address(s); }
Address memSubscrRegister(Subscr s) { return kDleMemSubscr + 8 * Address(s); }
// Work queue q of subscriber s is queue s + 64 q.
uint32_t queueOf(Subscr s, uint32_t q) { return s + 64 * q; }
// One register covers 16 queues. Queue 2 of subscriber 37 is queue 165, so its flag is in register
// 10, at offset 40, bit 5. As 64 q is a multiple of 16, the bit is the subscriber modulo 16
// whichever queue it is.
Address queueFlagsRegister(uint32_t n) { return kDleScWorkQueFlags + 4 * Address(n / 16); }

// Tells the receive-wait states, which scanScbs releases without counting them as stuck, from the
// states that it warns about.
bool releasedQuietly(uint32_t state) {
  switch (state) {
    case DleSc_ScbStateE::RXWAIT_SCAN:
    case DleSc_ScbStateE::RXWAIT_SKIP:
    case DleSc_ScbStateE::RXWAIT_ENDSES:
    case DleSc_ScbStateE::RXWAIT_EOE:
    case DleSc_ScbStateE::RXWAIT_PARSE:
    case DleSc_ScbStateE::RXWAIT_END: return true;
    default: return false;
  }
}

// The VI's printing of returns with a nonzero status held off while the
// scrub's probes expect them.
class QuietReturns {
 public:
  // The destructor sets the flag to false instead of bringing back its earlier value, so two of
  // these must not be nested: the inner one would end the quiet for the outer one.
  explicit QuietReturns(C14Vi* vi) : vi_(vi) { vi_->quietNonZeroStat = true; }
  ~QuietReturns() { vi_->quietNonZeroStat = false; }
  QuietReturns(const QuietReturns&) = delete;
  QuietReturns& operator=(const QuietReturns&) = delete;

 private:
  C14Vi* vi_;
};

}  // namespace

// Takes the snapshot that the rest of the scrub works from. startErrs stays fixed as the baseline
// for restoreRegs, while lastErrs moves on with each report by checkErrs.
C14BootDle::ScrubCtx::ScrubCtx(C14Acc* acc, Subscr s)
    : subscr(s),
      okErrs(kOkErrs),
      rev(acc->readLong(kDleGblRev)),
      sliceErrs(acc->readLong(kDleGblSliceErrs)),
      startErrs(acc->readLong(kDleGblSubscrErrs)),
      startNs(nowNs()),
      scbs(static_cast<DleSessCtxBlk*>(ose::arena::alloc(kScbsPerPass * kScbBytes))) {
  if (rev.getrev() < kTrigFirstRev) {
    // On these revisions the trigger register is neither read nor written. The value put here
    // shares no bit with okErrs, so restoreRegs returns before its write as well.
    savedTrig = R_DleGblSubscrTrig(kHoldForNmi);
  } else {
    savedTrig = readReg<R_DleGblSubscrTrig>(acc, kDleGblSubscrTrig);
    // Turns off the trigger for the error that the probes provoke. With 0xC001 saved, held is
    // 0x4000 and the chip gets 0x8001; restoreRegs writes 0xC001 back at the end.
    const uint32_t held = savedTrig.word(0) & okErrs.word(0) & kErrBits;
    if (held != 0) acc->writeLong(kDleGblSubscrTrig, savedTrig.word(0) & ~held);
  }
  memConfig = readReg<R_DleMemConfig>(acc, kDleMemConfig);
  // The word after the memory configuration, the same address as kDleMemNewSpace; writeModeRegs
  // writes it back there.
  newSpace = readReg<R_DleMemNewSpace>(acc, kDleMemConfig + 4);
  acc->read(memSubscrRegister(s), memSubscr.bytes, R_DleMemSubscr::kBytes);
  if (startErrs.word(0) != 0 && C14Boot::at(0))
    c14HandleOut(
        line(__LINE__) << "  DLE scrub start: Some non-fatal errs occurred previously: \n\tR_DleGblSubscrErrs: "
                       << startErrs.dump(", ") << "\n");
  lastErrs = startErrs;
}

// scrubRelsSess leaves a read into this buffer under way between its passes, so the context must
// not be destroyed before that read has been waited for.
C14BootDle::ScrubCtx::~ScrubCtx() { ose::arena::free(scbs); }

void C14BootDle::ScrubCtx::readGorRingRegs(C14Acc* acc) {
  ring = readReg<R_DleOfGetObjRings>(acc, ringRegister(subscr));
  objBufFlags = readReg<R_DleScObjBufFlags>(acc, kDleScObjBufFlags + 4 * Address(subscr / 16));
}

// Gives one hex digit to a queue, so work on queues 0 and 2 yields 0x101. Either sign is enough,
// the flag or a nonzero tail. It looks at the copies in this object, so the answer is as old as
// the last readSubscrRegs.
uint32_t C14BootDle::ScrubCtx::nonEmptyWorkQs() const {
  uint32_t mask = 0;
  for (uint32_t q = 0; q < 4; ++q) {
    const bool flagged = (queueFlags[q].getnonEmptyMask() >> (subscr % 16) & 1) != 0;
    if (flagged || queueHT[q].gettailPtr() != 0) mask |= 1u << (4 * q);
  }
  return mask;
}

// Refreshes the ring and queue copies. With readOnly the heads and tails are read in any case and
// nothing is reported; without it they are read when a queue looks busy, and queues still busy
// afterwards are an error.
void C14BootDle::ScrubCtx::readSubscrRegs(C14Acc* acc, bool readOnly) {
  readGorRingRegs(acc);
  for (uint32_t q = 0; q < 4; ++q)
    queueFlags[q] = readReg<R_DleScWorkQueFlags>(acc, queueFlagsRegister(queueOf(subscr, q)));
  // Flags just read are combined here with tails from the previous call, so a queue that was busy
  // last time is looked at again even if its flag has dropped.
  if (readOnly || nonEmptyWorkQs() != 0) {
    for (uint32_t q = 0; q < 4; ++q) {
      const uint32_t n = queueOf(subscr, q);
      acc->read(kDleScWorkQueHT + 8 * Address(n), queueHT[q].bytes, R_DleScWorkQueHT::kBytes);
      const uint32_t bit = 1u << (subscr % 16);
      const uint32_t flags = queueFlags[q].getnonEmptyMask();
      // Flag and tail are read at different moments and can disagree. A nonzero tail wins and sets
      // the flag in the local copy, not in the chip.
      if (queueHT[q].gettailPtr() != 0)
        queueFlags[q].setnonEmptyMask(flags | bit);
      else if ((flags & bit) != 0)  // emptied meanwhile
        queueFlags[q] = readReg<R_DleScWorkQueFlags>(acc, queueFlagsRegister(n));
    }
  }
  // The error is for the release phase, when the drain has already run and no session should be
  // queued.
  if (readOnly || nonEmptyWorkQs() == 0) return;
  for (uint32_t q = 0; q < 4; ++q) {
    const uint32_t n = queueOf(subscr, q);
    c14HandleSliceError(line(__LINE__) << "%Error: "
                                       << "Unexpected sessions on work-queue, R_DleScWorkQueFlags["
                                       << sform("%u", n / 16) << "]=0x" << sform("%08x", queueFlags[q].word(0))
                                       << ", head[" << sform("%u", n) << "]=" << sform("%u", queueHT[q].getheadPtr())
                                       << ", tail[" << sform("%u", n) << "]=" << sform("%u", queueHT[q].gettailPtr())
                                       << ", headJobType=" << sform("%u", queueHT[q].getheadJobType()) << "\n");
  }
}

// Puts the edited copies into the chip; scrubStart has by then cleared the valid bit and given up
// any claim on the new space.
void C14BootDle::ScrubCtx::writeModeRegs(C14Acc* acc) {
  writeReg(acc, kDleMemConfig + 4, newSpace);
  acc->write(memSubscrRegister(subscr), memSubscr.bytes, R_DleMemSubscr::kBytes);
}

// Reports a change once: the new value becomes lastErrs, so the next call stays silent until the
// register changes again.
void C14BootDle::ScrubCtx::checkErrs(C14Acc* acc) {
  const auto now = readReg<R_DleGblSubscrErrs>(acc, kDleGblSubscrErrs);
  if (now.word(0) == lastErrs.word(0)) return;
  if (C14Boot::at(0))
    c14HandleOut(line(__LINE__) << "  DLE scrub:checkErrs(): More non-fatal errs occurred (0x"
                                << sform("%08x", now.word(0) & ~lastErrs.word(0))
                                << "): \n\tR_DleGblSubscrErrs: " << now.dump(", ") << "\n");
  lastErrs = now;
}

// Undoes the scrub's effect on the error and trigger registers. It has to follow the last probe,
// since a later one would raise the expected error again with its trigger back on.
void C14BootDle::ScrubCtx::restoreRegs(C14Acc* acc) {
  const auto read = readReg<R_DleGblSubscrErrs>(acc, kDleGblSubscrErrs);
  R_DleGblSubscrErrs added(read.word(0) & ~startErrs.word(0));
  const uint32_t errs = added.word(0) & kErrBits;
  // Clears when the new errors are nothing but expected ones. Going from 0x0001 to 0x4001 adds
  // 0x4000, which is cleared; going to 0x4003 adds 0x4002, and the register is left alone so that
  // the unexpected error stays visible.
  if (errs != 0 && (errs & ~okErrs.word(0)) == 0) {
    if (C14Boot::at(0))
      c14HandleOut(line(__LINE__) << "  DLE scrub:restoreRegs(): Clearing all non-fatal errs since scrubbing polluted "
                                     "them:\n\tR_DleGblSubscrErrs: "
                                  << read.dump(", ") << "\n");
    added.setclearAll(1);
    writeReg(acc, kDleGblSubscrErrs, added);
  }
  // Nothing was held off in the constructor when this is zero, so there is nothing to put back.
  if ((savedTrig.word(0) & okErrs.word(0) & kErrBits) == 0) return;
  if (C14Boot::at(0))
    c14HandleOut(line(__LINE__) << "  DLE scrub:restoreRegs(): Restoring R_DleGblSubscrTrig to 0x"
                                << sform("%08x", savedTrig.word(0)) << "\n");
  writeReg(acc, kDleGblSubscrTrig, savedTrig);
}

// The common entry check of the steps after scrubStart. An absent chip is a quiet no, while a
// missing context or access object is an error. The steps that return bool answer true on a no, so
// that a caller looping on them stops.
bool C14BootDle::scrubReady(const char* step, C14Acc* acc) {
  if (!present()) {
    if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << "  DLE " << step << "(): Chip is null.\n");
    return false;
  }
  if (m_scrubp && acc != nullptr) return true;
  sliceError(__LINE__, "!m_scrubp || !accp");
  return false;
}

// Opens a scrub and cuts the subscriber off. One scrub can be open at a time, for subscribers 1 to
// 61; the super subscriber is refused because its ring is needed by the probe.
void C14BootDle::scrubStart(C14Acc* acc, Subscr s) {
  if (!present()) {
    if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << "  DLE scrubStart(): Chip is null.\n");
    return;
  }
  if (m_scrubp || acc == nullptr) return sliceError(__LINE__, "m_scrubp || !accp");
  if (s == 0 || s > kMaxUser - 1) return sliceError(__LINE__, "subscr == Subscr::SUPER || subscr > Subscr::MAXUSER-1");
  // Disables the super subscriber's ring, entry 0. The second command in probeRing counts on this
  // to be answered with WRONGSUBSCR.
  acc->writeLong(kDleOfGetObjRings, 0);
  m_scrubp = std::make_unique<ScrubCtx>(acc, s);
  ScrubCtx& c = *m_scrubp;
  // Has to come before the checks below, because memValid, gorEnabled and the log line work from
  // the register copies.
  c.readSubscrRegs(acc, true);
  if (C14Boot::at(0))
    c14HandleOut(line(__LINE__) << " DLE scrubStart(" << subscrText(s) << ", debug=" << sform("%d", C14Boot::s_debug)
                                << ") has memValid=" << int(c.memValid()) << ", isMoving=" << int(c.isMoving())
                                << ", gorEnabled=" << int(c.gorEnabled()) << ", gorDepth=" << sform("%u", c.gorDepth())
                                << "\n");
  logSubscrResrcs(s, &c.memSubscr, &c.ring);
  // Skipping needs both signs to be off. A subscriber with just one of them on is logged as partly
  // enabled and scrubbed in full.
  if (!c.memValid() && !c.gorEnabled()) {
    c.skip = true;
    c14HandleSliceWarn(line(__LINE__) << "%Warning: "
                                      << "In Dle::scrubStart(), subscriber was not enabled; skipping DLE scrubbing.\n");
  } else if (!(c.memValid() && c.gorEnabled()) && C14Boot::at(0)) {
    c14HandleOut(line(__LINE__) << "     * In Dle::scrubStart(), subscriber was not fully enabled.\n");
  }
  if (c.isMoving()) {
    c14HandleSliceWarn(line(__LINE__) << "%Warning: "
                                      << "In Dle::scrubStart(), subscriber owns NewSpace (rare! tricky?)\n");
    // Hands the new space to subscriber 0, so that it no longer names the subscriber being
    // scrubbed.
    c.newSpace.setsubscr(0);
  }
  // Done for a skipped subscriber too. The memory is made invalid before the ring is replaced, so
  // the tags that follow are never handed out with the old mapping valid.
  c.memSubscr.setvalid(0);
  c.writeModeRegs(acc);
  for (uint32_t i = 0; i < kGorTags; ++i) eventTags[i] = kTag | i;
  if (!c.skip) {
    const ArenaBytes image(sizeof eventTags);
    // A block write carries raw bytes, so the tags are put into the chip's word order here, while
    // eventTags keeps them as host values.
    for (uint32_t i = 0; i < kGorTags; ++i) ose::put32(image.data(), 4 * i, eventTags[i]);
    acc->write(gorRing(s), image.data(), sizeof eventTags);
    // The ring's memory must hold the tags by now, since the refill points the chip at them and
    // the probe checks two of them.
    scrubReplaceGorTags(acc, kMaxRefill);
    // Starts the estimate of used tags afresh after the first fill.
    c.drained = 0;
  }
  blockingRead(acc);
}

// With a start of 2 and subscriber 5 this is 0x2040000000 + 0x2000000 + 0xA000 = 0x204200A000. It
// reads the open context, so it must not be called without one.
Address C14BootDle::gorRing(Subscr s) const {
  return kDleRam + Address(m_scrubp->memConfig.getstartAddr16MB()) * k16MB + Address(s) * kGorRingBytes;
}

// Restocks the ring to about newCount tags, or empties and disables it for 0. The tags in memory
// are reused: setting the depth makes them available again, and just the one entry altered by the
// last probe needs rewriting.
void C14BootDle::scrubReplaceGorTags(C14Acc* acc, uint32_t newCount) {
  if (!scrubReady("scrubReplaceGorTags", acc)) return;
  ScrubCtx& c = *m_scrubp;
  if (C14Boot::at(0))
    c14HandleOut(line(__LINE__) << "     * DLE scrubReplaceGorTags(" << subscrText(c.subscr)
                                << ") newCount=" << sform("%u", newCount) << ", gorEnabled=" << int(c.gorEnabled())
                                << ", gorDepth=" << sform("%u", c.gorDepth())
                                << ", prevZappedTags=" << sform("%d", c.zappedIndex) << "\n");
  if (newCount > kMaxRefill) return sliceError(__LINE__, "newCount > 1000");
  if (c.zappedIndex >= 0) {
    const auto zapped = uint32_t(c.zappedIndex);
    // Estimates the use since the last refill. If entry 999 was taken then and the depth is now
    // 400, 599 more tags are counted. The depth is the copy last read, so callers refresh the
    // registers first.
    if (zapped > c.gorDepth()) c.drained += zapped - c.gorDepth();
    // The probe made the chip alter this entry. Without its tag back, a later check could not tell
    // a new take from the old one.
    acc->writeLong(gorRing(c.subscr) + 4 * zapped, kTag | zapped);
    c.zappedIndex = -1;
  }
  // The depth is also the index of the entry taken next: 1000 gives depth 999, and the probe then
  // expects entry 999 to go.
  const uint32_t count = newCount == 0 ? 0 : newCount - 1;
  R_DleOfGetObjRings refill(0);
  // A nonzero payload limit is what enables the ring, so it is set even for a count of 0, or the
  // probe could not take its entry.
  refill.setpayldLimit256B(1);
  refill.setdepth(count);
  writeReg(acc, ringRegister(c.subscr), refill);
  blockingRead(acc);
  probeRing(acc, count);
  // The probe needed an enabled ring, so disabling it has to wait until the probe is over.
  if (newCount == 0) acc->writeLong(ringRegister(c.subscr), 0);
  c.readGorRingRegs(acc);
  const uint32_t depth = c.ring.getdepth();
  const uint32_t head = c.ring.gethead();
  // The margins allow for tags used between the refill and this read. For 1000 the depth must be
  // above 500 and the head at most 501; for 0 the depth must be 0 with no buffers left.
  const bool ok = c.haveBufs() == (newCount != 0) && (newCount == 0 ? depth == 0 : depth > newCount / 2) &&
                  head <= newCount / 2 + 1;
  if (!ok)
    c14HandleSliceWarn(line(__LINE__) << "%Warning: "
                                      << "scrubReplaceGorTags(newCount=" << sform("%u", newCount)
                                      << ") failed: depth=" << sform("%u", depth) << ", head=" << sform("%u", head)
                                      << ", haveBufs=" << int(c.haveBufs()) << "\n");
}

// Two GetObject commands: the subscriber's, which must take exactly the
// ring's entry at `count`, and the super subscriber's, whose disabled ring
// answers WRONGSUBSCR once the first is done.
void C14BootDle::probeRing(C14Acc* acc, uint32_t count) {
  ScrubCtx& c = *m_scrubp;
  C14Vi* vi = acc->vip();
  if (vi == nullptr) return sliceError(__LINE__, "!vip");
  {
    // Covers the wait below, whose expected answer has a nonzero status.
    QuietReturns quiet(vi);
    auto take = c14Command<GetObjectCmd>(uint32_t(C14ChipNum::DLE), true);
    take.setWord(2, uint32_t(c.subscr) << 24);
    acc->accSendNoRtn(take.bytes, GetObjectCmd::kBytes);
    // Remembered so that the next refill can repair this entry and count from it.
    c.zappedIndex = int32_t(count);
    const auto wrong = c14Command<GetObjectCmd>(uint32_t(C14ChipNum::DLE), false);
    GetObjectRtn rtn{};
    GetObjectRtn expected{};
    expected.setWord(0, c14Word0(C14ChipNum::DLE, GetObjectRtn::kCode, C14StatCode::WRONGSUBSCR, 0));
    // The first command sends no answer, so this one's answer is the sign that it has been carried
    // out. Reading the ring's memory earlier could show the entry still untouched.
    acc->accSendWait1Rtn(wrong.bytes, GetObjectCmd::kBytes, rtn.bytes, GetObjectRtn::kBytes, expected.bytes, false);
  }
  const Address entry = gorRing(c.subscr) + 4 * Address(count);
  uint8_t tags[8];
  acc->read(entry, tags, sizeof tags);
  const uint32_t taken = ose::get32(tags, 0);
  const uint32_t next = ose::get32(tags, 4);
  if (C14Boot::at(0))
    c14HandleOut(line(__LINE__) << "     * scrubReplaceGorTags() GOC #1 @" << sform("%02x", uint32_t(entry >> 32))
                                << sform("%08x", uint32_t(entry)) << " index=0x" << sform("%x", count) << " tag=0x"
                                << sform("%x", taken) << ", next tag=0x" << sform("%x", next) << "\n");
  // For count 999, entry 999 must have lost its 0x0D1E half and entry 1000 must still be
  // 0x0D1E03E8. The first proves that the chip used the new ring, the second that it took the
  // right entry.
  if ((taken >> 16) == (kTag >> 16) || next != (kTag | (count + 1)))
    sliceError(__LINE__, sform("Unexpected GOC tag[0x%x]=0x%08x or tag[0x%x]=0x%08x", count, taken, count + 1, next));
}

// Pushes out what the subscriber had under way before the drain begins. Each destination is
// optional, and the TTE goes first when both are asked for.
void C14BootDle::scrubSdsBarrier(C14Acc* acc, bool doTte, bool doSrp) {
  if (!scrubReady("scrubSdsBarrier", acc)) return;
  ScrubCtx& c = *m_scrubp;
  // Also starts the clock against which scrubDrain measures its time limit.
  c.startNs = nowNs();
  if (C14Boot::at(0))
    c14HandleOut(line(__LINE__) << "  DLE scrubSdsBarrier(" << subscrText(c.subscr)
                                << ", debug=" << sform("%d", C14Boot::s_debug) << ", doTte=" << int(doTte)
                                << ", doSrp=" << int(doSrp) << ")" << (c.skip ? "--SKIPPED" : "") << "\n");
  if (c.skip) return;
  C14Vi* vi = acc->vip();
  if (vi == nullptr) return sliceError(__LINE__, "!vip");
  {
    QuietReturns quiet(vi);
    if (doTte) barrierTowards(acc, C14ChipNum::TTE, "TTE", true);
    if (doSrp) barrierTowards(acc, C14ChipNum::SRP, "SRP", false);
  }
  c.checkErrs(acc);
  // The drain counts its passes from 0, so a leftover count would upset its limit.
  if (c.m_passes != 0) sliceError(__LINE__, "m_scrubp->m_passes != 0");
}

// Session id 0's context block made a finished object from `chip`, then
// restarted: the DLE hands the restart on towards `chip` behind everything
// the subscriber had sent there, and answers at its end.
void C14BootDle::barrierTowards(C14Acc* acc, C14ChipNum chip, const char* name, bool checked) {
  DleSessCtxBlk scb{};
  scb.fieldsZero();
  scb.setscbState(DleSc_ScbStateE::OBJDONE);
  scb.setsourceChip(uint32_t(chip));
  // The memory's last block, the one scbAddress gives for id 0. It overwrites what was there, and
  // the blockingRead comes before the command that depends on it.
  acc->write(m_dleRamEndAddr - kScbBytes, scb.bytes, kScbBytes);
  blockingRead(acc);
  if (C14Boot::at(3)) c14HandleOut(line(__LINE__) << "     * DLE scrubSdsBarrier() dest=" << name << ", WMUC #1...\n");
  sendBarrier(acc, checked);
  // The second barrier is sent at debug level 5 and above.
  if (!C14Boot::at(5)) return;
  c14HandleOut(line(__LINE__) << "     * DLE scrubSdsBarrier() dest=" << name << ", WMUC #2...\n");
  sendBarrier(acc, checked);
}

// Sends one restart and waits for its answer. With checked the answer should carry
// INVALIDDFASTATE, a nonzero status, which is why scrubSdsBarrier keeps the VI quiet around it;
// without it a zero status is expected.
void C14BootDle::sendBarrier(C14Acc* acc, bool checked) {
  RestartParserCmd barrier{};
  barrier.setWord(0, kRestartBarrierWord0);
  barrier.setWord(4, kRestartBarrierWord4);
  RestartParserRtn rtn{};
  RestartParserRtn expected{};
  constexpr uint32_t kAckResp1 = 1u << 14;
  expected.setWord(
      0, c14Word0(C14ChipNum::DLE, RestartParserRtn::kCode, checked ? C14StatCode::INVALIDDFASTATE : 0, 0) | kAckResp1);
  acc->accSendWait1Rtn(barrier.bytes, RestartParserCmd::kBytes, rtn.bytes, RestartParserRtn::kBytes, expected.bytes,
                       !checked);
}

// One pass of the drain, called until it returns true. True means that the caller may go on, not
// that the queues are empty: it is also returned for a skipped scrub and after a timeout.
bool C14BootDle::scrubDrain(C14Acc* acc) {
  if (!scrubReady("scrubDrain", acc)) return true;
  ScrubCtx& c = *m_scrubp;
  if (c.skip) return true;
  c.readSubscrRegs(acc, true);
  const uint32_t depth = c.ring.getdepth();
  const uint32_t mask = c.nonEmptyWorkQs();
  const bool drainedNow = mask == 0;
  // The first pass and the one that finds the queues empty are logged at level 0, passes that
  // refill at 3, and the rest at 99, to keep a long drain from flooding the log.
  const int level = c.m_passes == 0 || drainedNow ? 0 : depth < kRefillBelow ? 3 : 99;
  if (C14Boot::at(level)) {
    c14HandleOut(line(__LINE__) << "  DLE scrubDrain(" << subscrText(c.subscr)
                                << ", debug=" << sform("%d", C14Boot::s_debug) << ") passes=" << sform("%u", c.m_passes)
                                << ", drained=~" << sform("%u", c.drained) << ", gorDepth=" << sform("%u", depth)
                                << ", haveBufs=" << int(c.haveBufs()) << ", nonEmptyWorkQs=0x" << sform("%x", mask)
                                << "\n");
    duzaOstringstream& heads = line(__LINE__) << "     * ";
    for (uint32_t q = 0; q < 3; ++q)
      heads << (q == 0 ? "" : ", ") << "q" << q << "Head=" << DleSc_JobTypeE::ascii(c.queueHT[q].getheadJobType())
            << ":" << sform("%u", c.queueHT[q].getheadPtr());
    c14HandleOut(heads << "\n");
  }
  // Sessions being drained use up tags, and a ring run dry would leave them waiting. The refill
  // also updates drained, so it comes before the limit is worked out.
  if (depth < kRefillBelow) scrubReplaceGorTags(acc, kMaxRefill);
  const double elapsedMs = (nowNs() - c.startNs) / 1000000.0;
  // A second, plus a millisecond for every ten tags used: 25000 tags allow 3500 ms.
  const uint32_t limitMs = c.drained / 10 + 1000;
  c.m_passes += 1;
  if (drainedNow) {
    c.m_passes = 0;
    c.startNs = nowNs();
    return true;
  }
  // Both time and passes must run out, so a caller that steps slowly does not cause a timeout by
  // itself. With numSess256k at 2, at least 1024 passes are needed.
  if (elapsedMs > limitMs && c.m_passes >= c.memConfig.getnumSess256k() * 512) {
    c14HandleSliceError(line(__LINE__) << "%Error: "
                                       << "DLE scrubDrain() did not finish within " << sform("%u", limitMs)
                                       << " ms; passes=" << sform("%u", c.m_passes) << ", drained=~"
                                       << sform("%u", c.drained) << ", gorDepth=" << sform("%u", depth) << ", haveBufs="
                                       << int(c.haveBufs()) << ", nonEmptyWorkQs=0x" << sform("%x", mask) << "\n");
    // Gives up but still leaves the count at 0, because scrubRelsSess uses it as its position in
    // the session table.
    c.m_passes = 0;
    c.startNs = nowNs();
    return true;
  }
  return false;
}

// Walks the session blocks as a two-stage pipeline: a pass scans the batch fetched by the previous
// one, then starts reading the next. The chip's transfer thus overlaps the caller's other work.
bool C14BootDle::scrubRelsSess(C14Acc* acc) {
  if (!scrubReady("scrubRelsSess", acc)) return true;
  ScrubCtx& c = *m_scrubp;
  const int64_t endSessId = int64_t(c.memConfig.getnumSess256k()) * kSess256k;
  const int64_t fetchSessId = int64_t(c.m_passes) * kScbsPerPass;
  // Negative on pass 0, when there is nothing to scan yet; the signed type is needed for that.
  const int64_t scanSessId = fetchSessId - kScbsPerPass;
  const int level = c.m_passes % 100 == 0 ? 0 : 9;
  if (C14Boot::at(level))
    c14HandleOut(line(__LINE__) << "  DLE scrubRelsSess(" << subscrText(c.subscr)
                                << ", debug=" << sform("%d", C14Boot::s_debug) << ") passes=" << sform("%u", c.m_passes)
                                << (c.skip ? " --SKIPPED" : "") << "\n");
  if (c.skip) return true;
  if (c.m_passes == 0) c.checkErrs(acc);
  // Blocks are counted down from the memory's end, so a table too large would run below its start.
  // For 524288 sessions of 64 bytes the end must be at least 0x2042000000.
  if (m_dleRamEndAddr < kDleRam + Address(kScbBytes) * Address(endSessId)) {
    sliceError(__LINE__, "m_dleRamEndAddr < (RA_DleRam + sizeof(DleSessCtxBlk) * endSessId)");
    return true;
  }
  c.readSubscrRegs(acc, false);
  if (C14Boot::at(level))
    c14HandleOut(line(__LINE__) << "     * gorDepth=" << sform("%u", c.ring.getdepth()) << ", haveBufs="
                                << int(c.haveBufs()) << ", nonEmptyWorkQs=0x" << sform("%x", c.nonEmptyWorkQs())
                                << ", scanSessId=0x" << sform("%llx", (long long)scanSessId) << ", fetchSessId=0x"
                                << sform("%llx", (long long)fetchSessId) << "\n");
  // The scan must come before the fetch, because both use the same buffer and the fetch overwrites
  // it.
  if (scanSessId >= 0)
    scanScbs(acc, uint32_t(scanSessId), uint32_t(std::min<int64_t>(endSessId - scanSessId, kScbsPerPass)));
  if (fetchSessId < endSessId)
    fetchScbs(acc, uint32_t(fetchSessId), uint32_t(std::min<int64_t>(endSessId - fetchSessId, kScbsPerPass)));
  c.m_passes += 1;
  // The scan runs one batch behind, so one more pass is needed after the last fetch. That pass
  // finds fetchSessId at or past the end, scans the last batch and falls through to the summary.
  if (fetchSessId + int64_t(kScbsPerPass) < endSessId || scanSessId + int64_t(kScbsPerPass) < endSessId) return false;
  if (C14Boot::at(0))
    c14HandleOut(line(__LINE__) << "  DLE scrubRelsSess() found " << sform("%u", c.released) << " SCBs for "
                                << subscrText(c.subscr) << "\n");
  if (c.stuck != 0)
    c14HandleSliceWarn(line(__LINE__) << "%Warning: "
                                      << "DLE scrubRelsSess() found " << sform("%u", c.stuck) << " stuck SCBs out of "
                                      << sform("%u", c.released) << " SCBs for " << subscrText(c.subscr) << "\n");
  c.m_passes = 0;
  return true;
}

// The block of session id `id`: 64 bytes below the one of id - 1, from the
// memory's end down.
Address C14BootDle::scbAddress(uint32_t id) const { return m_dleRamEndAddr - Address(kScbBytes) * (Address(id) + 1); }

// Starts the read of blocks first to first + n - 1 into the buffer's last n
// entries, in address order (the highest id first); sentinels of the
// scrubbed subscriber in a state no block may hold (FREE_CONTEXT) show up
// as stuck blocks where the read did not fill the buffer.
void C14BootDle::fetchScbs(C14Acc* acc, uint32_t first, uint32_t n) {
  DleSessCtxBlk* buffer = m_scrubp->scbs;
  DleSessCtxBlk sentinel{};
  sentinel.setsubscr(m_scrubp->subscr);
  sentinel.setscbState(DleSc_ScbStateE::FREE_CONTEXT);
  // Index 1020 has to lie inside the buffer, so kScbsPerPass must be larger than that. On a short
  // last batch, sentinels in front of the last n entries are never looked at.
  for (const uint32_t i : {0u, 255u, 510u, 765u, 1020u}) buffer[i] = sentinel;
  // The transfer goes on after the return, so the buffer must be left alone until scanScbs has
  // waited for it.
  acc->readNoWait(scbAddress(first + n - 1), buffer + (kScbsPerPass - n), n * kScbBytes);
}

// Zeroes the blocks that belong to the subscriber, whatever their state, and leaves those of
// others untouched. The state decides just what is logged and whether the block counts as stuck.
void C14BootDle::scanScbs(C14Acc* acc, uint32_t first, uint32_t n) {
  ScrubCtx& c = *m_scrubp;
  DleSessCtxBlk* buffer = m_scrubp->scbs;
  // Address, buffer and length must be the same as those fetchScbs started the read with.
  acc->waitForRead(scbAddress(first + n - 1), buffer + (kScbsPerPass - n), n * kScbBytes);
  DleSessCtxBlk zero{};
  zero.fieldsZero();
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t id = first + k;
    // The read put the highest id first, so the batch's first id is in the buffer's last entry and
    // k counts backwards.
    const DleSessCtxBlk& scb = buffer[kScbsPerPass - 1 - k];
    if (scb.getsubscr() != c.subscr) continue;
    const uint32_t state = scb.getscbState();
    // These states are expected after a drain, so the branch is empty on purpose and the block
    // goes straight to its release.
    if (state == DleSc_ScbStateE::INVALID || state == DleSc_ScbStateE::OBJDONE) {
    } else if (releasedQuietly(state)) {
      if (scb.getsourceChip() != uint32_t(C14ChipNum::SRP) && C14Boot::at(0))
        c14HandleOut(line(__LINE__) << "     * DLE scrubRelsSess(): sessId=" << sform("%d", id)
                                    << " is stuck in scb.scbState=" << DleSc_ScbStateE::ascii(state)
                                    << " but scb.sourceChip=" << c14ChipAscii(C14ChipNum(scb.getsourceChip())) << "\n");
    } else if (++c.stuck <= kStuckWarnings) {
      // The condition above does the counting, so stuck goes on rising after the tenth warning and
      // the summary in scrubRelsSess has the full number.
      c14HandleSliceWarn(line(__LINE__) << "%Warning: "
                                        << "DLE scrubRelsSess(): sessId=" << sform("%d", id)
                                        << " is stuck in scb.scbState=" << DleSc_ScbStateE::ascii(state) << " ("
                                        << sform("%u", c.stuck) << " warns, max=10)\n\t" << scb.dump(", ") << "\n");
    }
    // Stuck blocks are included, which is why the summary can speak of stuck ones out of the
    // released.
    c.released += 1;
    acc->write(scbAddress(id), zero.bytes, kScbBytes);
  }
  blockingRead(acc);
}

// Closes the scrub. A new scrubStart is refused until this has run, and scrubRelsSess must have
// finished first, as its buffer goes with the context.
void C14BootDle::scrubSessDone(C14Acc* acc) {
  if (!scrubReady("scrubSessDone", acc)) return;
  ScrubCtx& c = *m_scrubp;
  if (C14Boot::at(0))
    c14HandleOut(line(__LINE__) << " DLE scrubSessDone(" << subscrText(c.subscr) << ", debug="
                                << sform("%d", C14Boot::s_debug) << ")" << (c.skip ? " --SKIPPED" : "") << "\n");
  // Refreshes the ring's depth, from which the refill below works out the last tags used.
  c.readSubscrRegs(acc, true);
  // This runs the probe once more and so can raise the expected error again; the error registers
  // are therefore restored after it.
  if (!c.skip) scrubReplaceGorTags(acc, 0);
  c.checkErrs(acc);
  c.restoreRegs(acc);
  m_scrubp.reset();
}

// Prints the fields converted to bytes, kB and tags. It takes both registers from the caller and
// needs no open scrub.
void C14BootDle::logSubscrResrcs(Subscr s, const R_DleMemSubscr* mem, const R_DleOfGetObjRings* ring) const {
  // The base counts 256 KB units, so 5 becomes 0x140000. The range is stored less one: 3 is
  // printed as 1024 kB.
  const uint32_t as0Base = mem->getbase256k() << 18;
  // The full flag stands for 1024 tags on top of the depth field.
  const uint32_t gorDepth = ring->getfull() * 1024 + ring->getdepth();
  c14HandleOut(oOut << "\t" << subscrText(s) << ": val=" << sform("%u", mem->getvalid()) << ", as0Base=0x"
                    << sform("%08x", as0Base) << ", range=" << sform("%u", mem->getrange256kM1() * 256 + 256)
                    << "kB,\tas1=+0x" << sform("%x", mem->getshared1Base4k() * 4) << "kB, as2=+0x"
                    << sform("%x", mem->getshared2Base4k() * 4) << "kB, as3=+0x"
                    << sform("%x", mem->getshared3Base4k() * 4) << "kB, GOR tags=" << sform("%u", gorDepth)
                    << ", gorEna=" << int(ring->getpayldLimit256B() != 0) << "\n");
}

}  // namespace duza
