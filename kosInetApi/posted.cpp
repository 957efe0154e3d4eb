// Writes posted without waiting: the request goes, and its answer is kept
// here when it comes, for the caller to take when it asks. A caller with many
// sockets (a server's connections) posts a write on each and goes on, and the
// socket layer takes them all at one wake-up. The answer is the write's own,
// count or error, as exact as a write that waited.

#include <algorithm>
#include <cstring>
#include <new>

#include "ksl_impl.h"
#include "kosInetApi/ksl_signals.h"
#include "loadmod/heap/heap.h"

namespace kosInetApi {

namespace detail {

struct PostedWrites {
  struct Slot {
    int fd = -1;
    bool answered = false;
    int result = 0, error = 0;
  };
  static constexpr int kSlots = 32;  // writes out at once, one a socket
  Slot slots[kSlots];
};

namespace {

using Slot = PostedWrites::Slot;

Slot* slot_of(const ksl_env_t* env, int fd) {
  if (!env || !env->posted || fd < 0) return nullptr;
  for (Slot& s : env->posted->slots)
    if (s.fd == fd) return &s;
  return nullptr;
}

Slot* free_slot(ksl_env_t* env) {
  if (!env->posted) {
    void* room = loadmod::calloc(1, sizeof(PostedWrites));
    if (!room) return nullptr;
    env->posted = new (room) PostedWrites;
  }
  for (Slot& s : env->posted->slots)
    if (s.fd < 0) return &s;
  return nullptr;
}

constexpr Call kWrite{KSL_WRITE, "ksl_write", ksl_fixed(KSL_WRITE)};

}  // namespace

bool is_posted_answer(ose::SIGNAL* sig) {
  return ose::get32(sig, 0) == KSL_WRITE && ose::sigsize(&sig) >= kWrite.fixed &&
         ose::get8(sig, KSL_BURST) == KSL_POSTED;
}

void keep_write_answer(ksl_env_t* env, ose::SIGNAL* sig) {
  Slot* s = slot_of(env, int(ose::get32(sig, ksl_arg(0))));
  // None: its socket closed while it was out.
  if (!s || s->answered) return;
  s->answered = true;
  s->result = int(ose::get32(sig, KSL_RESULT));
  s->error = int(ose::get32(sig, KSL_ERRNO));
}

void forget_posted(ksl_env_t* env, int fd) {
  if (Slot* s = slot_of(env, fd)) *s = Slot{};
}

void forget_all_posted(ksl_env_t* env) {
  loadmod::free(env->posted);
  env->posted = nullptr;
}

}  // namespace detail

using namespace detail;

int ksl_env_write_post(ksl_env_t* env, int fd, const void* data, int length) {
  if (!data || length <= 0 || fd < 0) return fail(ose::BSD_EINVAL);
  if (!ready(env)) return -1;
  if (slot_of(env, fd)) return fail(ose::BSD_EBUSY);
  if (env->unanswered) take_send_answers(env);
  if (const int error = take_send_error(env, fd)) return fail(error);
  // What one request holds goes; the answer's count tells the rest.
  const uint32_t largest = largest_signal();
  if (largest <= kWrite.fixed + 8) return fail(ose::BSD_EMSGSIZE);
  const uint32_t room = (largest - kWrite.fixed - 3) & ~3u;
  const uint32_t n = std::min(uint32_t(length), room);
  Slot* s = free_slot(env);
  if (!s) return fail(ose::BSD_ENOBUFS);
  ose::SIGNAL* request = new_request(kWrite, uint64_t(kWrite.fixed) + n + n % 4, KSL_POSTED);
  if (!request) return -1;
  ose::put32(request, ksl_arg(0), uint32_t(fd));
  point(request, 1, 52);
  ose::put32(request, ksl_arg(2), n);
  std::memcpy(reinterpret_cast<uint8_t*>(request) + 52, data, n);
  s->fd = fd;
  send_request(env, &request);
  *ksl_errno() = 0;
  return 0;
}

int ksl_env_write_answer(ksl_env_t* env, int fd, int* result) {
  Slot* s = slot_of(env, fd);
  if (!s) return fail(ose::BSD_EINVAL);
  if (!s->answered && env->sock) take_send_answers(env);
  if (!s->answered) return 0;
  *result = s->result;
  *ksl_errno() = s->error;
  *s = Slot{};
  return 1;
}

bool ksl_env_take_write_answer(ksl_env_t* env, ose::SIGNAL* sig) {
  if (!env || !env->sock || ose::sender(&sig) != env->sock || !is_posted_answer(sig)) return false;
  keep_write_answer(env, sig);
  return true;
}

}  // namespace kosInetApi
