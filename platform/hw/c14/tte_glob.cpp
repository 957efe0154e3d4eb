// What a subscriber's scrub has the engines carry out: the TTE's glob
// command (GLOBC), every connection of the subscriber aborted and released,
// its TCBs in TTE memory given back to the TCB handler, and the answer's
// AllAborted and AllRlsd after the polls a test asks for; and the SRP's
// abort and release of one session, its CCB freed and its HSM context
// given back.
#include <algorithm>

#include "model_state.h"
#include "ose/bytes.h"

namespace hw::c14 {
namespace {

constexpr uint32_t kGlobStart = 1u << 0;
constexpr uint32_t kGlobSessAbort = 1u << 1;
constexpr uint32_t kGlobSessRelease = 1u << 2;
constexpr uint32_t kGlobSessScrub = 1u << 3;
// GLOBR's word 0.
constexpr uint32_t kAllRlsd = 1u << 0;
constexpr uint32_t kAllAborted = 1u << 1;

constexpr uint32_t kTcbBytes = 256;
constexpr uint32_t kTqWord = 7;  // TqSubscr 7..0, TqSubscrValid 8
constexpr uint32_t kTqSubscrValid = 1u << 8;
constexpr uint64_t kTteOqCfg = 0x3F4450004C;  // baseAdrs 31..22: the output queues follow the TCBs
constexpr uint64_t kTcbHandler = kBufferHandlers[0];
constexpr uint64_t kSrpCcbBaseRegister = 0x6F01000028;  // R_SrpCcbBase: Addr 31..25
constexpr uint64_t kGrandUse = 0x18;
constexpr uint64_t kClassUse = 0xc0000;
constexpr uint32_t kInUseMask = 0xFFFFFF;
constexpr uint32_t kClassSubscribers = 63;  // the class words' 252 entries, four a subscriber

// The end of the TCBs in TTE memory: where the output queues begin (0
// before the boot laid them out: no TCB is walked).
uint64_t tcbs_end(C14Model* model) {
  const uint32_t oq = ose::get32(c14_register(model, kTteOqCfg, 4), 0) & 0xFFC00000u;
  return oq == 0 ? kTteMemory : kTteMemory + oq;
}

// Lowers the use of the subscriber's four classes in the buffer handler at
// `handler` by up to `most` buffers, the first classes first, and its grand
// use by as much.
void take_class_use(C14Model* model, uint64_t handler, uint32_t subscriber, uint32_t most) {
  if (subscriber >= kClassSubscribers) return;
  uint8_t* classes = c14_register(model, handler + kClassUse + 16 * subscriber, 16);
  uint32_t taken = 0;
  for (uint32_t c = 0; c < 4 && taken < most; ++c) {
    const uint32_t word = ose::get32(classes, 4 * c);
    const uint32_t n = std::min(word & kInUseMask, most - taken);
    ose::put32(classes, 4 * c, word - n);
    taken += n;
  }
  uint8_t* grand = c14_register(model, handler + kGrandUse, 4);
  const uint32_t word = ose::get32(grand, 0);
  ose::put32(grand, 0, word - std::min(word & kInUseMask, taken));
}

// The subscriber's TCBs no longer its: TqSubscrValid cleared in each TCB
// of TTE memory that it marks as the subscriber's (pages never written
// hold none), the handler's use of the subscriber's classes back to 0 and
// its grand use lowered by as much.
void release_tcbs(C14Model* model, uint32_t subscriber) {
  const uint64_t end = tcbs_end(model);
  for (uint64_t page = kTteMemory; page < end; page += kPageBytes) {
    if (!model::paged_page_made(model, page)) continue;
    for (uint64_t tcb = page; tcb < std::min(end, page + kPageBytes); tcb += kTcbBytes) {
      uint8_t tq[4];
      c14_read_paged_memory(model, tcb + 4 * kTqWord, tq, 4);
      const uint32_t word = ose::get32(tq, 0);
      if ((word & kTqSubscrValid) == 0 || (word & 0xFF) != subscriber) continue;
      ose::put32(tq, 0, word & ~kTqSubscrValid);
      c14_write_paged_memory(model, tcb + 4 * kTqWord, tq, 4);
    }
  }
  take_class_use(model, kTcbHandler, subscriber, ~0u);
}

// One poll of a count a test set: true once it is used up.
bool poll_done(uint32_t& pollsLeft) {
  if (pollsLeft == 0) return true;
  --pollsLeft;
  return false;
}

}  // namespace

uint32_t model::glob_command(C14Model* model, const uint8_t* msg) {
  const uint32_t word0 = ose::get32(msg, 0);
  const uint32_t subscriber = ose::get32(msg, 8) >> 24;
  // A glob by key (the fast path's, GlobKey and GlobMask naming its
  // sessions) finds every such session released already: the engines end
  // theirs one by one.
  if (ose::get32(msg, 12) != 0 || ose::get32(msg, 16) != 0) return kAllRlsd;
  if ((word0 & kGlobStart) != 0) {
    if ((word0 & (kGlobSessScrub | kGlobSessAbort)) != 0) {
      abort_subscriber_sessions(model, subscriber);
      release_tcbs(model, subscriber);
    }
    return 0;
  }
  if ((word0 & kGlobSessAbort) != 0)
    return poll_done(model->globAbortPolls) ? kAllAborted | (model->globReleasePolls == 0 ? kAllRlsd : 0) : 0;
  if ((word0 & kGlobSessRelease) != 0) return poll_done(model->globReleasePolls) ? kAllRlsd : 0;
  return 0;
}

bool model::srp_release_ccb(C14Model* model, const uint8_t* msg) {
  constexpr uint32_t kAbortRelease = 1u << 11 | 1u << 10;
  constexpr uint32_t kCcbBytes = 128;
  constexpr uint32_t kCcbStateMask = 0xFu << 20;
  const uint32_t word0 = ose::get32(msg, 0);
  const uint32_t base = ose::get32(c14_register(model, kSrpCcbBaseRegister, 4), 0) & 0x1E000000u;
  if ((word0 & kAbortRelease) != kAbortRelease || base == 0) return false;
  const uint32_t subscriber = ose::get32(msg, 8) >> 24;
  const uint64_t at = kSrpMemory + base + uint64_t(kCcbBytes) * (ose::get32(msg, 8) & 0xFFFFF);
  uint8_t head[4];
  if (!c14_read_paged_memory(model, at, head, 4)) return false;
  const uint32_t ccb = ose::get32(head, 0);
  if ((ccb & kCcbStateMask) == 0 || ccb >> 24 != subscriber) return false;
  ose::put32(head, 0, ccb & ~kCcbStateMask);
  c14_write_paged_memory(model, at, head, 4);
  take_class_use(model, kSrpHsmHandler, subscriber, 1);
  return true;
}

void c14_set_glob_polls(C14Model* model, uint32_t abortPolls, uint32_t releasePolls) {
  model::ModelLocked held(model);
  model->globAbortPolls = abortPolls;
  model->globReleasePolls = releasePolls;
}

}  // namespace hw::c14
