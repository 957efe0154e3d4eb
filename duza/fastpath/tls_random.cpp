// The random pools: device-made random bytes filled in one instruction and
// handed out in chunks, refilled once the last chunk has gone.
#include <cstdio>
#include <cstring>
#include <string>

#include "duza/fastpath/tls_crypto.h"
#include "loadmod/heap/heap.h"
#include "ose/ose.h"
#include "utils/platinfo.h"

namespace duza {
namespace {

constexpr uint32_t kPoolLimit = 65535;  // what one random instruction fills
// The completion bytes are added to the pool's size both when it is allocated and when it is
// wiped, so the two sums must stay alike.
constexpr uint32_t kCompletionBytes = 8, kInstructionBytes = 32;

// Events take 32-bit arguments, so a 64-bit tick count goes out as two words: 0x123456789 becomes
// 1 and 0x23456789.
uint32_t high(uint64_t v) { return uint32_t(v >> 32); }
uint32_t low(uint64_t v) { return uint32_t(v); }

// Clears secret bytes so that the compiler cannot drop the writes.
void cleanse(uint8_t* p, size_t n) { explicit_bzero(p, n); }

}  // namespace

TlsRandom::~TlsRandom() {
  // A null capi_ means init never got as far as owning memory, or freed it itself, so there is
  // nothing to release.
  if (capi_ == nullptr) return;
  const uint64_t now = utils::gettbr();
  loadmod::genevent(&capi_tls_random_destructor, uint32_t(chunkSize_), high(now), low(now));
  if (outstanding_ != nullptr) {
    if (capi_->pollUntilDone(outstanding_, kCapiRandomWait) == CAPI_NOT_DONE) {
      capi_->finishCall(instruction_, handle_);
      loadmod::genevent(&capi_hardware_unresponsive_error);
      // The device may still write the pool: it stays allocated.
      loadmod::free(instruction_);
      return;
    }
    const capiRc_t rc = capi_->finishCall(instruction_, handle_);
    if (rc != CAPI_OK) loadmod::genevent(&capi_finish_call_error, capi_rcToString(rc));
  }
  // Wiping must wait until no call is pending, or the device could write fresh random bytes behind
  // it.
  cleanse(pool_, size_t(chunkSize_) * chunkCount_ + kCompletionBytes);
  loadmod::free(pool_);
  loadmod::free(instruction_);
}

// Sizes are checked before anything is allocated: 32 * 2047 = 65504 passes, 32 * 2048 = 65536 does
// not. The limit also lets updateCache pass the product as 16 bits. A chunk has at least 8 bytes,
// which leaves room for the version getRandom may write.
bool TlsRandom::init(Capi* capi, uint16_t chunkSize, uint16_t chunkCount) {
  if (capi_ != nullptr || chunkSize == 0 || chunkSize % 8 != 0 || chunkCount == 0 ||
      uint32_t(chunkSize) * chunkCount > kPoolLimit)
    return false;
  // Widened before the multiplication, so the product is computed in 64 bits, in the ticks that
  // gettbr counts.
  maxLatencyTicks_ = uint64_t(capi->maxLatency()) * ose::time_base_rate();
  pool_ = static_cast<uint8_t*>(loadmod::malloc(size_t(chunkSize) * chunkCount + kCompletionBytes));
  instruction_ = static_cast<uint8_t*>(loadmod::calloc(1, kInstructionBytes));
  if (pool_ == nullptr || instruction_ == nullptr) {
    loadmod::free(pool_);
    loadmod::free(instruction_);
    pool_ = instruction_ = nullptr;
    return false;
  }
  chunkSize_ = chunkSize;
  chunkCount_ = chunkCount;
  readPos_ = pool_;
  // Set only once both buffers exist. If the first fill then fails, the object stays initialised:
  // a second init is refused, but getRandom starts the fill again.
  capi_ = capi;
  return updateCache();
}

// Starts a fill of the whole pool, so it may run only when no chunk is left and no call is
// pending. remaining_ stays 0 until doPoll sees the call complete.
bool TlsRandom::updateCache() {
  uint32_t wait = 0;
  const capiRc_t rc =
      capi_->random(instruction_, uint16_t(chunkSize_ * chunkCount_), pool_, &outstanding_, &wait, &handle_);
  if (rc == CAPI_OK) {
    deadline_ = utils::gettbr() + maxLatencyTicks_;
    return true;
  }
  // After this return code handle_ carries the driver's error rather than a request handle.
  if (rc == CAPI_BAD_IOCTL) {
    loadmod::genevent(&capi_ddal_error, nitrox1_err(int32_t(handle_)), handle_);
  } else {
    loadmod::genevent(&capi_initial_call_error, capi_rcToString(rc));
  }
  // A non-null outstanding_ means a pending call everywhere else, so a failed start must leave it
  // null.
  outstanding_ = nullptr;
  return false;
}

// Never blocks. True means output holds one chunk; false with a nonzero wait means ask again after
// that time, and false with zero means failure.
bool TlsRandom::getRandom(uint8_t* output, uint32_t* wait, uint16_t version) {
  if (outstanding_ != nullptr) {
    if (!doPoll()) {
      *wait = 0;
      return false;
    }
    // doPoll also answers true while the call is still running; only a cleared outstanding_ tells
    // that it has finished.
    if (outstanding_ != nullptr) {
      *wait = kCapiRandomWait;
      return false;
    }
  }
  if (remaining_ == 0) {
    // A pool whose fill failed: try again, and have the caller wait for it.
    *wait = capi_ != nullptr && updateCache() ? kCapiRandomWait : 0;
    return false;
  }
  std::memcpy(output, readPos_, chunkSize_);
  // What was handed out is no one else's: a pre-master secret must not
  // linger in the pool.
  cleanse(readPos_, chunkSize_);
  // The version replaces the first two random bytes, high byte first: 0x0301 gives 03 01.
  if (version != 0) {
    output[0] = uint8_t(version >> 8);
    output[1] = uint8_t(version);
  }
  readPos_ += chunkSize_;
  // With three chunks, two calls return here and the third starts the refill, which the next call
  // then polls.
  if (--remaining_ > 0) return true;
  if (updateCache()) return true;
  *wait = 0;
  return false;
}

bool TlsRandom::doPoll() {
  if (outstanding_ == nullptr) return true;
  const uint8_t code = capi_completionCode(outstanding_);
  const uint64_t now = utils::gettbr();
  // The completion code is read before the clock, so a finished call counts even when it is seen
  // after the deadline.
  if (code == CAPI_NOT_DONE && now <= deadline_) return true;
  // Cleared before the outcome is judged, so that after a failure the next getRandom starts a new
  // fill instead of polling a dead call.
  outstanding_ = nullptr;
  if (code == CAPI_OK) {
    const capiRc_t rc = capi_->finishCall(instruction_, handle_);
    if (rc != CAPI_OK) {
      loadmod::genevent(&capi_finish_call_error, capi_rcToString(rc));
      return false;
    }
    remaining_ = chunkCount_;
    readPos_ = pool_;
    return true;
  }
  if (code == CAPI_NOT_DONE) {
    loadmod::genevent(&capi_hardware_unresponsive_error);
    loadmod::genevent(&capi_tls_random_debug, high(maxLatencyTicks_), low(maxLatencyTicks_), high(deadline_),
                      low(deadline_), high(now), low(now));
  } else {
    loadmod::genevent(&capi_hardware_broken_error, uint32_t(code));
  }
  capi_->finishCall(instruction_, handle_);
  return false;
}

std::string TlsRandom::dump() const {
  char text[160];
  std::string out;
  std::snprintf(text, sizeof text, "Random remaining in buf [chunks = %d, total bytes = %d]\n", remaining_,
                remaining_ * chunkSize_);
  out += text;
  std::snprintf(text, sizeof text, "Capi = 0x%08lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(capi_)));
  out += text;
  if (outstanding_ == nullptr) return out + "no outstanding hardware call\n";
  std::snprintf(text, sizeof text, " Nitrox Instr. queue handle = %08x\n", handle_);
  return out + "outstanding hardware call:\n" + text;
}

}  // namespace duza
