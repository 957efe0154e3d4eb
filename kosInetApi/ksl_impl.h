// What the parts of the socket client library share: the client record and
// the exchange of one request with the socket layer.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "kosInetApi/ksl.h"

namespace utils {
class EZNS;
}

namespace kosInetApi {

namespace detail {
struct HolderHunt;    // env.cpp
struct HeldInput;     // read_ahead.cpp
struct PostedWrites;  // posted.cpp
}  // namespace detail

struct ksl_env_t {
  ose::PROCESS owner;
  uint32_t realm;
  uint32_t subscriber;
  uint8_t useLocal;
  ose::PROCESS sock;  // the socket layer; 0 while none is known
  ose::OSATTREF attachRef;
  utils::Dispatcher* dispatcher;  // where the handlers are registered
  uint32_t dispatchId;            // 0: not registered
  uint8_t burst;
  utils::EZNS* ezns;   // the name-service client of ksl_Init; null: the process name is hunted
  uint8_t subscribed;  // the subscription to the service name of subscribedRealm is held
  uint32_t subscribedRealm;
  detail::HolderHunt* hunts;  // the holders of the service name hunted now, innermost first
  ksl_callback died;
  void* diedArg;
  ksl_callback found;  // its presence makes the search asynchronous
  void* foundArg;
  int32_t maxHuntTime;  // one-second retries of a search; -1 for ever
  utils::Dispatcher* waitDispatcher;
  ose::SIGSELECT* waitList;  // {n + 2, two reply slots, the caller's n numbers}
  uint8_t explicitRecord;
  detail::HeldInput* held;       // what is kept of its sockets (read_ahead.cpp); null while nothing is
  uint32_t unanswered;           // datagram sends sent since the last answer
  detail::PostedWrites* posted;  // the writes posted and their answers (posted.cpp); null while none was
};

namespace detail {

// What one call is called in debug lines, and the size of its request
// without variable areas (the least a reply may have).
struct Call {
  ose::SIGSELECT number;
  const char* name;
  uint32_t fixed;
};

// The calling process's name, for debug lines.
struct Name {
  char text[64];
};
Name own_name();

// Sets the error number and returns -1.
int fail(int error);

// The process's record, or null.
ksl_env_t* process_record();

// The socket layer is lost: forgets it, searches again when the search is
// asynchronous, and tells the died callback.
void kosInetSockCleanup(ksl_env_t* env);

// Whether the record knows its socket layer; sets error 4 when not.
bool ready(ksl_env_t* env);

// The largest signal of the caller's pool: no request or reply is larger.
uint32_t largest_signal();

// A zeroed request of `size` bytes under the call's number, its own address
// at +20 and `burst` at +24; null with error BSD_EMSGSIZE when the size does
// not fit a signal of the caller's pool.
ose::SIGNAL* new_request(const Call& call, uint64_t size, uint8_t burst = 0);

// Pointer argument `n` of the request names the bytes at `offset`.
void point(ose::SIGNAL* request, unsigned n, uint32_t offset);

// Sends *request and waits for its reply from the socket layer. The reply;
// or null with error 4 when the record or socket layer is missing (the
// request stays with the caller), or when the socket layer died meanwhile.
ose::SIGNAL* exchange(ksl_env_t* env, ose::SIGNAL** request, const Call& call);

// The two halves of exchange: the request sent (false with error 4, the
// request kept, when no socket layer is known), and the next reply of the
// call waited for (null with error 4 when the socket layer died).
// Every answer the socket layer gives while a reply is waited for that
// tells of a failed send with the burst flag keeps its error for the
// socket's next call.
bool send_request(ksl_env_t* env, ose::SIGNAL** request);
ose::SIGNAL* await_reply(ksl_env_t* env, const Call& call);

// The answers of sends that came already: a failed burst send's error kept
// as await_reply keeps it, a posted write's answer kept for its caller.
void take_send_answers(ksl_env_t* env);

// A burst reply of the call that the socket layer has queued already; null
// when there is none.
ose::SIGNAL* queued_reply(ksl_env_t* env, const Call& call);

// The end of a call with a reply: the error number from the reply, the
// result returned, the reply freed.
int finish(ose::SIGNAL** reply);

// A reply the library cannot use: error 4, -1, the reply freed.
int malformed(ose::SIGNAL** reply);

// The size of a reply that holds at least the call's fixed part; 0 when it
// is shorter.
uint32_t usable_size(ose::SIGNAL* reply, const Call& call);

// The input held of stream sockets (read_ahead.cpp). Whether `fd` has bytes
// held, and how many.
bool holds_input(const ksl_env_t* env, int fd);
uint32_t held_length(const ksl_env_t* env, int fd);

// Whether a receive of `fd` with `flags` is served from the input held
// first (it has some, and the flags are at most MSG_DONTWAIT, MSG_PEEK and
// MSG_WAITALL).
bool served_from_held(const ksl_env_t* env, int fd, int flags);

// How much a receive of `length` bytes of `fd` asks the socket layer for:
// `length`, or KSL_LARGEST_REQUEST (clipped to one signal by the caller)
// while the stream is read ahead.
uint32_t ask_length(const ksl_env_t* env, int fd, int flags, uint32_t length);

// Up to `length` held bytes of `fd` into `out` (kept with MSG_PEEK), the
// source they came with into `from` and *fromlen when given: the count.
int take_held(ksl_env_t* env, int fd, int flags, uint8_t* out, uint32_t length, void* from, int* fromlen);

// After a receive of `fd` for a caller of `length` bytes that asked the
// socket layer for `asked` and brought `result` bytes at `data`: holds what
// came beyond `length` and returns the caller's count; a full receive of a
// stream makes the next one read ahead, a short one ends that.
int after_read(ksl_env_t* env, int fd, int flags, uint32_t length, uint32_t asked, int result, const uint8_t* data,
               const void* from, const int* fromlen);

// How many receives of `len` bytes go behind a receive of `fd` with `flags`
// while the stream is read ahead: as many as its last ones showed data to
// come for, within what the input held has room for; 0 with a burst flag or
// a waiting dispatcher (whose handlers' calls could take their replies).
int extra_receives(const ksl_env_t* env, int fd, int flags, uint32_t len);

// What came of the extra receives of `fd`: `n` bytes held behind those held
// already; an error (but EAGAIN) given to the first read once the bytes
// held are taken; and in the end, how many of the `sent` came back full.
void hold_more(ksl_env_t* env, int fd, const uint8_t* data, uint32_t n);
void note_error(ksl_env_t* env, int fd, int error);
void extras_taken(ksl_env_t* env, int fd, int sent, int full);

// Whether a send of `fd` with `flags` goes without waiting for an answer: a
// datagram socket that waits (not non-blocking, no MSG_DONTWAIT), from its
// third send on (the type and mode are asked then, once; an accepted
// socket's type is known), while fewer than
// kMostUnanswered sends went unanswered since the last answer, and the
// record has no burst flag and no waiting dispatcher.
inline constexpr uint32_t kMostUnanswered = 16;
bool send_unanswered(ksl_env_t* env, int fd, int flags);

// The socket's mode as the caller set it (fcntl F_SETFL, ioctl FIONBIO).
void note_nonblocking(ksl_env_t* env, int fd, bool nonblocking);
// `fd` carries a stream (an accept gave it): its type is not asked.
void note_stream(ksl_env_t* env, int fd);

// The error of an earlier send of `fd` not yet given: 0, or taken (once).
int take_send_error(ksl_env_t* env, int fd);

// The input held of `fd` is dropped (closed, handed over, new), or of
// every socket (the socket layer lost, the record freed).
void forget_input(ksl_env_t* env, int fd);
void forget_all_input(ksl_env_t* env);

// The descriptors of `readfds` below `nfds` with input held, into *ready:
// their count.
int held_readable(const ksl_env_t* env, int nfds, const ksl_fd_set* readfds, ksl_fd_set* ready);

// The writes posted (posted.cpp). Whether `sig` is the answer to one; its
// count or error kept for its socket's caller (dropped when the socket has
// closed since); what is kept of `fd`'s post forgotten (closed, handed
// over, new), or of every socket.
bool is_posted_answer(ose::SIGNAL* sig);
void keep_write_answer(ksl_env_t* env, ose::SIGNAL* sig);
void forget_posted(ksl_env_t* env, int fd);
void forget_all_posted(ksl_env_t* env);

// ioctl with its further arguments.
int vioctl(ksl_env_t* env, int fd, uint32_t request, va_list args);

}  // namespace detail
}  // namespace kosInetApi
