// The HIFN model: its templates and context memory, and installations.

#include "hw/crypto/hifn.h"

#include <cstring>

#include "ose/arena.h"
#include "ose/bytes.h"

namespace hw::crypto {
namespace {

// Keeps session contexts and six fixed templates in arena pages and answers the driver's controls
// on them. An install request is checked in full first, then carried out either at once on the
// caller's thread or later by the model's thread, which takes the queue in order. Both ways, and
// the zeroing of contexts, run under one lock, so none sees another's copy half made.
enum Cipher : uint8_t { kRc4 = 1, kDes = 2, kTripleDes = 3, kAes128 = 4 };
enum Mac : uint8_t { kMd5 = 1, kSha1 = 2 };

struct TemplateKind {
  Cipher cipher;
  Mac mac;
  uint16_t protocol;  // 0: either
};
// The order is part of the answer: the templates control returns addresses by this index.
constexpr TemplateKind kTemplates[kHifnTemplateCount] = {
    {kRc4, kMd5, 768}, {kRc4, kMd5, 769},      {kRc4, kSha1, 0},
    {kDes, kSha1, 0},  {kTripleDes, kSha1, 0}, {kAes128, kSha1, 0},
};
constexpr size_t kHalf = kHifnContextBytes / 2;

void write_templates(uint8_t* at) {
  std::memset(at, 0, kHifnTemplateCount * kHifnContextBytes);
  for (size_t t = 0; t < kHifnTemplateCount; ++t)
    for (uint8_t half = 0; half < 2; ++half) {
      // Each template fills both halves of a context, alike but for byte 8. Template 1's second
      // half starts at 1024 + 512 = 1536.
      uint8_t* d = at + t * kHifnContextBytes + half * kHalf;
      std::memcpy(d, "HIFN", 4);
      d[4] = kTemplates[t].cipher;
      d[5] = kTemplates[t].mac;
      ose::put16(d, 6, kTemplates[t].protocol);
      d[8] = half;
    }
}

uint8_t* arena_bytes(uint32_t address, size_t length) {
  // Address 0 is refused whatever the length, so even an empty fragment needs an address inside
  // the arena.
  auto* p = reinterpret_cast<uint8_t*>(uintptr_t(address));
  return address && ose::arena::contains(p, length) ? p : nullptr;
}

}  // namespace

Hifn::Hifn(uint32_t sessions)
    : sessions_(sessions),
      generation_(ose::arena::slice_generation()),
      memory_(static_cast<uint8_t*>(ose::arena::alloc_pages(size_t(sessions) * kHifnContextBytes))),
      templates_(static_cast<uint8_t*>(ose::arena::alloc_pages(kHifnTemplateCount * kHifnContextBytes))) {
  if (memory_) std::memset(memory_, 0, size_t(sessions) * kHifnContextBytes);
  if (templates_) write_templates(templates_);
  // Started last, once the members that the thread uses are set up.
  thread_ = std::thread([this] { serve(); });
}

Hifn::~Hifn() {
  // The thread copies into these pages, so it is joined before they are freed.
  halt();
  // Pages of an earlier kernel's slice are no longer this module's to free.
  if (generation_ != ose::arena::slice_generation()) return;
  if (memory_) ose::arena::free_pages(memory_, size_t(sessions_) * kHifnContextBytes);
  if (templates_) ose::arena::free_pages(templates_, kHifnTemplateCount * kHifnContextBytes);
}

void Hifn::halt() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Set under the lock, so that the thread cannot miss the wake-up between its check and its
    // sleep.
    stopping_ = true;
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
}

const uint8_t* Hifn::context(uint32_t id) const {
  return memory_ && id < sessions_ ? memory_ + size_t(id) * kHifnContextBytes : nullptr;
}

bool Hifn::control(uint32_t code, const uint8_t* data, size_t length, std::vector<uint8_t>* reply) {
  if (!memory_ || !templates_) return false;
  reply->clear();
  switch (code) {
    case kHifnStart: return true;
    case kHifnTemplates:
      reply->resize(4 * kHifnTemplateCount);
      for (size_t t = 0; t < kHifnTemplateCount; ++t)
        ose::put32(reply->data(), 4 * t, ose::toWord32(template_bytes(t)));
      return true;
    case kHifnReadRegisters:
      reply->assign(4 * kHifnRegisterCount, 0);
      // Register 3 alone is non-zero.
      ose::put32(reply->data(), 4 * 3, kHifnChipCfg);
      return true;
    case kHifnInstall: return accept_install(data, length);
    case kHifnDeleteContext:
    case kHifnZeroMemory: return zero(data, length);
    default: return false;
  }
}

bool Hifn::zero(const uint8_t* data, size_t length) {
  if (length < 8) return false;
  // Counted in 64 bits, so a large unit number cannot wrap. With 2 sessions (2048 bytes), unit 4
  // starts at 1024 and leaves at most 1024 bytes to clear.
  const uint64_t from = uint64_t(ose::get32(data, 0)) * kHifnUnitBytes, bytes = ose::get32(data, 4);
  if (from > uint64_t(sessions_) * kHifnContextBytes || bytes > uint64_t(sessions_) * kHifnContextBytes - from)
    return false;
  std::lock_guard<std::mutex> hold(lock_);  // not under an installation's copy
  std::memset(memory_ + from, 0, bytes);
  return true;
}

bool Hifn::accept_install(const uint8_t* request, size_t length) {
  if (length < kHifnInstallBytes) return false;
  const uint32_t address = ose::get32(request, 0), count = ose::get32(request, 120);
  // A context spans 4 units, so an install address is a multiple of 4: address 4 is session 1, at
  // byte 1024.
  if (address % (kHifnContextBytes / kHifnUnitBytes) || address / 4 >= sessions_ || count > kHifnFragments ||
      !arena_bytes(ose::get32(request, 8), kHifnWriteBackBytes))
    return false;
  for (uint32_t f = 0; f < count; ++f) {
    const uint8_t* frag = request + 12 + 12 * f;
    const uint32_t bytes = ose::get32(frag, 0), offset = ose::get32(frag, 8);
    // The offset is tested first, so that the subtraction cannot wrap.
    if (!arena_bytes(ose::get32(frag, 4), bytes) || offset > kHifnContextBytes || bytes > kHifnContextBytes - offset)
      return false;
  }
  Install job;
  // Only the request is copied. The fragments' bytes are read when the install is carried out, so
  // they must stay in place until then.
  std::memcpy(job.request, request, kHifnInstallBytes);
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Accepted but dropped: the write-back area is never touched.
    if (silent_) return true;
    // The chip takes a context within microseconds, long before the
    // driver's first look; a thread of the model may not run for
    // milliseconds on a loaded machine, so without a latency the
    // installation is done here, unless earlier ones still wait.
    if (latency_.count() == 0 && queue_.empty()) {
      install(job.request);
      return true;
    }
    job.due = std::chrono::steady_clock::now() + latency_;
    queue_.push_back(job);
  }
  work_.notify_one();
  return true;
}

// Called with the lock held: the copies, then the write-back area.
void Hifn::install(const uint8_t* request) {
  const uint32_t address = ose::get32(request, 0), count = ose::get32(request, 120);
  uint8_t* ctx = memory_ + size_t(address) * kHifnUnitBytes;
  for (uint32_t f = 0; f < count; ++f) {
    const uint8_t* frag = request + 12 + 12 * f;
    // No checks here: accept_install has tested each range.
    std::memcpy(ctx + ose::get32(frag, 8), arena_bytes(ose::get32(frag, 4), ose::get32(frag, 0)), ose::get32(frag, 0));
  }
  uint8_t* writeBack = arena_bytes(ose::get32(request, 8), kHifnWriteBackBytes);
  ose::put32(writeBack, 0, address);
  ose::put32(writeBack, 4, count);
  ose::put32(writeBack, 8, 0);
  // Written last, with release order: a reader that loads this zero with acquire order also sees
  // the context and the other three words.
  __atomic_store_n(reinterpret_cast<uint32_t*>(writeBack + 12), 0u, __ATOMIC_RELEASE);
}

void Hifn::set_latency(std::chrono::microseconds latency) {
  std::lock_guard<std::mutex> hold(lock_);
  // Requests already queued keep the due time they were given.
  latency_ = latency;
}

void Hifn::set_silent(bool silent) {
  std::lock_guard<std::mutex> hold(lock_);
  silent_ = silent;
}

void Hifn::serve() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    work_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    // Copied, as pop_front destroys the entry before install reads it. It stays queued during the
    // wait, so a new request sees a non-empty queue and cannot overtake it.
    const Install job = queue_.front();
    // True only on a stop, which leaves the job undone. A wake-up for another request goes back to
    // waiting, and a due time already past goes straight on.
    if (work_.wait_until(hold, job.due, [this] { return stopping_; })) return;
    queue_.pop_front();
    install(job.request);
  }
}

}  // namespace hw::crypto
