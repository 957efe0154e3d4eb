// The input a record holds of its stream sockets. A stream whose reads come
// back full (as many bytes as asked) is read ahead: its next read asks the
// socket layer for a signal's worth, and what comes beyond the caller's
// length is held here, so that the reads after it are served without a
// request, in the stream's order. A read that comes back short (the
// socket's queue was drained) ends the read-ahead until a read is full
// again, so that a slow or interactive stream costs no larger requests.
// Where one signal of the caller's pool is small, the read goes with further
// receives that do not wait (MSG_DONTWAIT), sent before its reply is waited
// for, so that the socket layer answers them in one go; their number grows
// while they all come back full and falls to those that did.

#include <algorithm>
#include <cstring>
#include <new>

#include "ksl_impl.h"
#include "kosInetApi/ksl_signals.h"
#include "loadmod/heap/heap.h"

namespace kosInetApi::detail {

namespace {

constexpr int kServedFlags = BSD_MSG_DONTWAIT | BSD_MSG_PEEK | BSD_MSG_WAITALL;
constexpr int kAheadFlags = BSD_MSG_DONTWAIT;

enum class Kind : uint8_t { unknown, stream, datagram, other };

}  // namespace

struct HeldInput {
  struct Entry {
    int fd = -1;
    Kind kind = Kind::unknown;
    bool ahead = false;  // the last read through the socket layer was full
    uint8_t* bytes = nullptr;
    uint32_t start = 0, length = 0;
    uint8_t from[KSL_SOCKADDR_IN_BYTES] = {};  // the source the held bytes came with
    uint32_t fromlen = 0;
    int error = 0;   // of a receive behind the bytes held, or of a send not answered: the next call's
    int extras = 1;  // receives sent behind the next read
    uint32_t sends = 0;
    enum class Mode : uint8_t { unknown, waits, nonblocking } mode = Mode::unknown;
  };
  static constexpr int kMostExtras = 7;
  static constexpr int kEntries = 16;  // the sockets of a process known at once
  Entry entries[kEntries];
};

namespace {

using Entry = HeldInput::Entry;

Entry* entry_of(const ksl_env_t* env, int fd) {
  if (!env || !env->held || fd < 0) return nullptr;
  for (Entry& e : env->held->entries)
    if (e.fd == fd) return &e;
  return nullptr;
}

void release(Entry* e) {
  loadmod::free(e->bytes);
  *e = Entry{};
}

// The entry of `fd`, or a free one taken for it, or else one that holds
// nothing and reads nothing ahead (what it knew is asked again when needed);
// null when none is.
Entry* entry_for(ksl_env_t* env, int fd) {
  if (Entry* e = entry_of(env, fd)) return e;
  if (!env->held) {
    auto* held = static_cast<HeldInput*>(loadmod::calloc(1, sizeof(HeldInput)));
    if (!held) return nullptr;
    env->held = new (held) HeldInput;
  }
  for (Entry& e : env->held->entries)
    if (e.fd < 0) {
      e.fd = fd;
      return &e;
    }
  for (Entry& e : env->held->entries)
    if (!e.length && !e.error && !e.ahead) {
      release(&e);
      e.fd = fd;
      return &e;
    }
  return nullptr;
}

Kind kind_of(ksl_env_t* env, int fd) {
  int type = 0, length = sizeof type;
  if (ksl_env_getsockopt(env, fd, BSD_SOL_SOCKET, BSD_SO_TYPE, &type, &length) != 0) return Kind::other;
  return type == BSD_SOCK_STREAM ? Kind::stream : type == BSD_SOCK_DGRAM ? Kind::datagram : Kind::other;
}

// Keeps `n` bytes that came beyond the caller's length, with their source
// (the entry has its room: a read asks ahead only then).
void hold(Entry* e, const uint8_t* data, uint32_t n, const void* from, const int* fromlen) {
  std::memcpy(e->bytes, data, n);
  e->start = 0;
  e->length = n;
  e->fromlen = from && fromlen ? uint32_t(std::clamp(*fromlen, 0, KSL_SOCKADDR_IN_BYTES)) : 0;
  if (e->fromlen) std::memcpy(e->from, from, e->fromlen);
}

}  // namespace

bool holds_input(const ksl_env_t* env, int fd) {
  const Entry* e = entry_of(env, fd);
  return e && (e->length || e->error);
}

uint32_t held_length(const ksl_env_t* env, int fd) {
  const Entry* e = entry_of(env, fd);
  return e ? e->length : 0;
}

bool served_from_held(const ksl_env_t* env, int fd, int flags) {
  return holds_input(env, fd) && !(flags & ~kServedFlags);
}

uint32_t ask_length(const ksl_env_t* env, int fd, int flags, uint32_t length) {
  const Entry* e = entry_of(env, fd);
  if (!e || !e->ahead || (flags & ~kAheadFlags) || !e->bytes) return length;
  return std::max(length, KSL_LARGEST_REQUEST);
}

int take_held(ksl_env_t* env, int fd, int flags, uint8_t* out, uint32_t length, void* from, int* fromlen) {
  Entry* e = entry_of(env, fd);
  if (!e->length) {  // only an error is left
    const int error = e->error;
    if (!(flags & BSD_MSG_PEEK)) e->error = 0;
    return fail(error);
  }
  const uint32_t n = std::min(length, e->length);
  std::memcpy(out, e->bytes + e->start, n);
  if (from && fromlen) {
    const uint32_t a = std::min(e->fromlen, uint32_t(std::max(*fromlen, 0)));
    std::memcpy(from, e->from, a);
    *fromlen = int(a);
  }
  if (!(flags & BSD_MSG_PEEK)) {
    e->start += n;
    e->length -= n;
  }
  *ksl_errno() = 0;
  return int(n);
}

int after_read(ksl_env_t* env, int fd, int flags, uint32_t length, uint32_t asked, int result, const uint8_t* data,
               const void* from, const int* fromlen) {
  Entry* e = entry_of(env, fd);
  if (result <= 0 || uint32_t(result) < length || (flags & ~kAheadFlags)) {
    if (e) e->ahead = false;
    return result;
  }
  if (asked > length && e) {  // asked ahead: what came beyond the caller's length is held
    if (uint32_t(result) > length) hold(e, data + length, std::min(uint32_t(result), asked) - length, from, fromlen);
    return int(length);
  }
  if (uint32_t(result) != length) return result;  // more than asked: the reply's own claim
  if (!e && !(e = entry_for(env, fd))) return result;
  if (e->kind == Kind::unknown) {
    const int error = *ksl_errno();  // the read's, not the question's
    e->kind = kind_of(env, fd);
    *ksl_errno() = error;
  }
  e->ahead = e->kind == Kind::stream;
  if (e->ahead && !e->bytes) e->bytes = static_cast<uint8_t*>(loadmod::malloc(KSL_LARGEST_REQUEST));
  return result;
}

int extra_receives(const ksl_env_t* env, int fd, int flags, uint32_t len) {
  const Entry* e = entry_of(env, fd);
  if (!e || !e->ahead || !e->bytes || (flags & ~kAheadFlags) || env->burst || env->waitDispatcher || !len) return 0;
  const int room = int(KSL_LARGEST_REQUEST / len) - 1;  // the read's own bytes are held first
  return std::clamp(e->extras, 0, std::min(room, HeldInput::kMostExtras));
}

void hold_more(ksl_env_t* env, int fd, const uint8_t* data, uint32_t n) {
  Entry* e = entry_of(env, fd);
  if (!e || !e->bytes || e->error) return;  // nothing comes after an error
  if (e->start) {
    std::memmove(e->bytes, e->bytes + e->start, e->length);
    e->start = 0;
  }
  const uint32_t taken = std::min(n, KSL_LARGEST_REQUEST - e->length);
  std::memcpy(e->bytes + e->length, data, taken);
  e->length += taken;
}

void note_error(ksl_env_t* env, int fd, int error) {
  Entry* e = entry_of(env, fd);
  if (e && !e->error && error != ose::BSD_EAGAIN) e->error = error;
}

void extras_taken(ksl_env_t* env, int fd, int sent, int full) {
  if (Entry* e = entry_of(env, fd)) e->extras = std::clamp(full == sent ? sent + 1 : full, 1, HeldInput::kMostExtras);
}

bool send_unanswered(ksl_env_t* env, int fd, int flags) {
  if (env->burst || env->waitDispatcher || (flags & BSD_MSG_DONTWAIT) || env->unanswered >= kMostUnanswered)
    return false;
  Entry* e = entry_for(env, fd);
  if (!e || ++e->sends < 3) return false;
  // Each is asked once: the type may be known already from a full read.
  const int error = *ksl_errno();
  if (e->kind == Kind::unknown) e->kind = kind_of(env, fd);
  if (e->kind == Kind::datagram && e->mode == Entry::Mode::unknown)
    e->mode = ksl_env_fcntl(env, fd, BSD_F_GETFL) & BSD_O_NONBLOCK ? Entry::Mode::nonblocking : Entry::Mode::waits;
  *ksl_errno() = error;
  return e->kind == Kind::datagram && e->mode == Entry::Mode::waits;
}

void note_stream(ksl_env_t* env, int fd) {
  if (Entry* e = entry_for(env, fd)) e->kind = Kind::stream;
}

void note_nonblocking(ksl_env_t* env, int fd, bool nonblocking) {
  if (Entry* e = entry_of(env, fd)) e->mode = nonblocking ? Entry::Mode::nonblocking : Entry::Mode::waits;
}

int take_send_error(ksl_env_t* env, int fd) {
  Entry* e = entry_of(env, fd);
  if (!e || !e->error || e->length) return 0;
  const int error = e->error;
  e->error = 0;
  return error;
}

void forget_input(ksl_env_t* env, int fd) {
  if (Entry* e = entry_of(env, fd)) release(e);
}

void forget_all_input(ksl_env_t* env) {
  if (!env->held) return;
  for (Entry& e : env->held->entries) release(&e);
  loadmod::free(env->held);
  env->held = nullptr;
}

int held_readable(const ksl_env_t* env, int nfds, const ksl_fd_set* readfds, ksl_fd_set* ready) {
  KSL_FD_ZERO(ready);
  if (!env || !env->held || !readfds) return 0;
  int count = 0;
  for (const Entry& e : env->held->entries)
    if ((e.length || e.error) && e.fd < nfds && KSL_FD_ISSET(e.fd, readfds)) {
      KSL_FD_SET(e.fd, ready);
      ++count;
    }
  return count;
}

}  // namespace kosInetApi::detail
