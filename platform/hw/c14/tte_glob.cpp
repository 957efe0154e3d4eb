// What a subscriber's scrub has the engines carry out: the TTE's glob
// command (GLOBC), every connection of the subscriber aborted and released,
// its TCBs in TTE memory given back to the TCB handler, and the answer's
// AllAborted and AllRlsd after the polls a test asks for; and the SRP's
// abort and release of one session, its CCB freed and its HSM context
// given back.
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

constexpr uint64_t kSrpCcbBaseRegister = 0x6F01000028;  // R_SrpCcbBase: Addr 31..25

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
      abort_subscriber_sessions(model, subscriber, true);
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
