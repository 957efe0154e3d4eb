// The calls of the socket client library: each builds its request, waits for
// the reply and copies back what the reply gives, bounded by the caller's
// lengths and by the reply's size.

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "ksl_impl.h"
#include "kosInetApi/ksl_signals.h"
#include "ose/arena.h"
#include "ose/files.h"
#include "utils/dbg.h"

namespace kosInetApi {

using namespace detail;
using ose::get32;
using ose::put32;
using ose::SIGNAL;

namespace {

constexpr Call kSocket{KSL_SOCKET, "ksl_env_socket", ksl_fixed(KSL_SOCKET)};
constexpr Call kBind{KSL_BIND, "ksl_bind", ksl_fixed(KSL_BIND)};
constexpr Call kListen{KSL_LISTEN, "ksl_listen", ksl_fixed(KSL_LISTEN)};
constexpr Call kAccept{KSL_ACCEPT, "ksl_accept", ksl_fixed(KSL_ACCEPT)};
constexpr Call kConnect{KSL_CONNECT, "ksl_connect", ksl_fixed(KSL_CONNECT)};
constexpr Call kSocketpair{KSL_SOCKETPAIR, "ksl_socketpair", ksl_fixed(KSL_SOCKETPAIR)};
constexpr Call kGetsockname{KSL_GETSOCKNAME, "ksl_getsockname", ksl_fixed(KSL_GETSOCKNAME)};
constexpr Call kGetpeername{KSL_GETPEERNAME, "ksl_getpeername", ksl_fixed(KSL_GETPEERNAME)};
constexpr Call kFcntl{KSL_FCNTL, "ksl_fcntl", ksl_fixed(KSL_FCNTL)};
constexpr Call kIoctl{KSL_IOCTL, "ksl_ioctl", ksl_fixed(KSL_IOCTL)};
constexpr Call kSelect{KSL_SELECT, "ksl_select", ksl_fixed(KSL_SELECT)};
constexpr Call kShutdown{KSL_SHUTDOWN, "ksl_shutdown", ksl_fixed(KSL_SHUTDOWN)};
constexpr Call kClose{KSL_CLOSE, "ksl_close", ksl_fixed(KSL_CLOSE)};
constexpr Call kSendto{KSL_SENDTO, "ksl_sendto", ksl_fixed(KSL_SENDTO)};
constexpr Call kWrite{KSL_WRITE, "ksl_write", ksl_fixed(KSL_WRITE)};
constexpr Call kRecvfrom{KSL_RECVFROM, "ksl_recvfrom", ksl_fixed(KSL_RECVFROM)};
constexpr Call kRead{KSL_READ, "ksl_read", ksl_fixed(KSL_READ)};
constexpr Call kGetsockopt{KSL_GETSOCKOPT, "ksl_getsockopt", ksl_fixed(KSL_GETSOCKOPT)};
constexpr Call kSetsockopt{KSL_SETSOCKOPT, "ksl_setsockopt", ksl_fixed(KSL_SETSOCKOPT)};
constexpr Call kRecvmsg{KSL_RECVMSG, "ksl_recvmsg", ksl_fixed(KSL_RECVMSG)};
constexpr Call kSendmsg{KSL_SENDMSG, "ksl_sendmsg", ksl_fixed(KSL_SENDMSG)};

// The empty IPv4 address of send and recv.
constexpr uint8_t kEmptyInet[KSL_SOCKADDR_IN_BYTES] = {KSL_SOCKADDR_IN_BYTES, BSD_AF_INET};

const auto kNothingBack = [](SIGNAL*, uint32_t) { return true; };

uint8_t* bytes(SIGNAL* sig, size_t offset) { return reinterpret_cast<uint8_t*>(sig) + offset; }
void arg(SIGNAL* sig, unsigned n, uint32_t value) { put32(sig, ksl_arg(n), value); }
int32_t result_of(SIGNAL* reply) { return int32_t(get32(reply, KSL_RESULT)); }

// The end of a call whose reply the caller does not keep: `read` takes what
// the reply gives back (false: it cannot be used).
template <class Read>
int conclude(const Call& call, SIGNAL** reply, Read&& read) {
  const uint32_t size = usable_size(*reply, call);
  if (!size || !read(*reply, size)) return malformed(reply);
  return finish(reply);
}

template <class Read>
int exchange_and_conclude(ksl_env_t* env, const Call& call, SIGNAL** request, Read&& read) {
  SIGNAL* reply = exchange(env, request, call);
  if (!reply) return -1;
  return conclude(call, &reply, read);
}

// One call: the request of `size` bytes filled by `fill`, the reply read by
// `read`.
template <class Fill, class Read>
int run(ksl_env_t* env, const Call& call, uint64_t size, Fill&& fill, Read&& read) {
  if (!ready(env)) return -1;
  SIGNAL* request = new_request(call, size);
  if (!request) return -1;
  fill(request);
  return exchange_and_conclude(env, call, &request, read);
}

// Copies an address (or option value) area back with its length word: as
// many bytes as the reply's length says, at most the caller's length.
bool copy_back_with_length(SIGNAL* reply, uint32_t size, unsigned area_arg, unsigned length_arg, void* out,
                           int* length) {
  uint8_t* word;
  if (!ksl_area(reply, size, length_arg, 4, &word) || !word) return false;
  const uint32_t n = std::min(get32(word, 0), uint32_t(*length));
  uint8_t* area;
  if (!ksl_area(reply, size, area_arg, n, &area) || (n && !area)) return false;
  if (n) std::memcpy(out, area, n);
  *length = int(n);
  return true;
}

// The address area of `length` bytes at `offset`, with the caller's bytes in
// and its length word right behind `data_bytes` more.
void put_name_and_length(SIGNAL* request, uint32_t offset, const void* name, uint32_t length, uint32_t length_word) {
  std::memcpy(bytes(request, offset), name, length);
  put32(request, length_word, length);
}

bool bad_buffer(const void* buffer, const int* length) { return !buffer || !length || *length <= 0; }

int name_call(ksl_env_t* env, const Call& call, int s, void* name, int* namelen) {
  if (bad_buffer(name, namelen)) return fail(ose::BSD_EINVAL);
  const uint32_t len = uint32_t(*namelen);
  return run(
      env, call, uint64_t(call.fixed) + len,
      [&](SIGNAL* r) {
        arg(r, 0, uint32_t(s));
        point(r, 1, 52);
        point(r, 2, 52 + len);
        put_name_and_length(r, 52, name, len, 52 + len);
      },
      [&](SIGNAL* reply, uint32_t size) { return copy_back_with_length(reply, size, 1, 2, name, namelen); });
}

int connect_call(ksl_env_t* env, int s, const void* name, int namelen, uint32_t routeTo) {
  if (!name || namelen <= 0) return fail(ose::BSD_EINVAL);
  return run(
      env, kConnect, uint64_t(kConnect.fixed) + uint32_t(namelen),
      [&](SIGNAL* r) {
        arg(r, 0, uint32_t(s));
        point(r, 1, 56);
        arg(r, 2, uint32_t(namelen));
        arg(r, 3, routeTo);
        std::memcpy(bytes(r, 56), name, size_t(namelen));
      },
      kNothingBack);
}

// A read asks at most what one signal holds beside the request's `overhead`
// (the reply is the same size); a read that cannot ask one byte is refused
// when its request is made.
uint32_t one_signal_of(uint32_t length, uint64_t overhead) {
  const uint32_t largest = largest_signal();
  return largest > overhead ? std::min<uint64_t>(length, largest - overhead) : length;
}

// A reply that the caller keeps: the result, with the error number set,
// the reply in *reply and its data area (of at most `length` bytes) in *data.
int hand_over(SIGNAL* reply, uint32_t size, unsigned data_arg, uint32_t length, SIGNAL** out, void** data) {
  const int32_t result = result_of(reply);
  uint8_t* area;
  if (!ksl_area(reply, size, data_arg, std::min(uint32_t(std::max(result, 0)), length), &area))
    return malformed(&reply);
  *ksl_errno() = int(get32(reply, KSL_ERRNO));
  *out = reply;
  *data = area;
  return result;
}

// A recvfrom request of `len` bytes into a source area of `alen` bytes.
SIGNAL* recvfrom_request(ksl_env_t* env, int s, uint32_t len, int flags, uint32_t alen) {
  SIGNAL* q = new_request(kRecvfrom, uint64_t(kRecvfrom.fixed) + len + alen, env->burst);
  if (!q) return nullptr;
  arg(q, 0, uint32_t(s));
  point(q, 1, 76 + alen);
  arg(q, 2, len);
  arg(q, 3, uint32_t(flags));
  point(q, 4, 76);
  point(q, 5, 76 + alen + len);
  put32(q, 76 + alen + len, alen);
  return q;
}

// The receives sent behind a read of a stream read ahead, each of a
// signal's worth (`len`) with MSG_DONTWAIT, so that none waits.
struct Extras {
  int sent = 0;
  uint32_t len = 0;
};

Extras send_extra_receives(ksl_env_t* env, int s, int flags) {
  Extras x;
  x.len = one_signal_of(KSL_LARGEST_REQUEST, uint64_t(kRecvfrom.fixed) + KSL_SOCKADDR_IN_BYTES);
  const int wanted = extra_receives(env, s, flags, x.len);
  while (x.sent < wanted) {
    SIGNAL* q = recvfrom_request(env, s, x.len, BSD_MSG_DONTWAIT, KSL_SOCKADDR_IN_BYTES);
    if (!q) break;
    if (!send_request(env, &q)) {
      ose::free_buf(&q);
      break;
    }
    ++x.sent;
  }
  return x;
}

// The replies of the extra receives, in their order: their bytes held
// behind the read's own, an error kept for the read after them. The read's
// error number stands.
void take_extra_receives(ksl_env_t* env, int s, const Extras& x) {
  const int error = *ksl_errno();
  int full = 0;
  for (int i = 0; i < x.sent; ++i) {
    SIGNAL* reply = await_reply(env, kRecvfrom);
    if (!reply) break;  // the socket layer died, and the socket with it
    const uint32_t size = usable_size(reply, kRecvfrom);
    const int32_t result = size ? std::min(result_of(reply), int32_t(x.len)) : -1;
    uint8_t* area = nullptr;
    if (result > 0 && ksl_area(reply, size, 1, uint32_t(result), &area) && area) {
      hold_more(env, s, area, uint32_t(result));
      full += uint32_t(result) == x.len;
    } else if (result < 0 && size) {
      note_error(env, s, int(get32(reply, KSL_ERRNO)));
    }
    ose::free_buf(&reply);
  }
  extras_taken(env, s, x.sent, full);
  *ksl_errno() = error;
}

// The reply of a recvfrom or read: one the socket layer queued already in
// burst mode, or the answer to a new request built by `build`, sent with the
// extra receives of a stream read ahead (in *extras; their replies follow).
template <class Build>
SIGNAL* burst_or_request(ksl_env_t* env, const Call& call, int fd, int flags, Extras* extras, Build&& build) {
  if (env->burst)
    if (SIGNAL* queued = queued_reply(env, call)) return queued;
  SIGNAL* request = build();
  if (!request) return nullptr;
  if (!send_request(env, &request)) {
    ose::free_buf(&request);
    return nullptr;
  }
  *extras = send_extra_receives(env, fd, flags);
  return await_reply(env, call);
}

int recvfrom_nc(ksl_env_t* env, int s, int length, int flags, void* from, int* fromlen, SIGNAL** reply, void** data);

// A receive served from the input held, in a reply made here of the call's
// layout (its data area argument 1, its length argument 2); with
// MSG_WAITALL what is held is topped up by a receive of the rest.
int held_reply(ksl_env_t* env, const Call& call, int s, int length, int flags, void* from, int* fromlen, SIGNAL** reply,
               void** data) {
  const uint32_t room = one_signal_of(uint32_t(length), call.fixed);
  SIGNAL* r = new_request(call, uint64_t(call.fixed) + room);
  if (!r) return -1;
  point(r, 1, call.fixed);
  arg(r, 2, room);
  uint8_t* area = bytes(r, call.fixed);
  int n = take_held(env, s, flags, area, room, from, fromlen);
  if (n < 0) {
    ose::free_buf(&r);
    return n;
  }
  if ((flags & BSD_MSG_WAITALL) && !(flags & BSD_MSG_PEEK) && uint32_t(n) < room) {
    uint8_t source[KSL_SOCKADDR_IN_BYTES];
    std::memcpy(source, kEmptyInet, sizeof source);
    int sourcelen = KSL_SOCKADDR_IN_BYTES;
    SIGNAL* more;
    void* more_data;
    const int m = recvfrom_nc(env, s, int(room) - n, flags, source, &sourcelen, &more, &more_data);
    if (m > 0 && more_data) std::memcpy(area + n, more_data, size_t(m));
    if (more) ose::free_buf(&more);
    n += std::max(m, 0);
    *ksl_errno() = 0;  // what came before an error or the end is the result
  }
  put32(r, KSL_RESULT, uint32_t(n));
  *reply = r;
  *data = area;
  return n;
}

int recvfrom_nc(ksl_env_t* env, int s, int length, int flags, void* from, int* fromlen, SIGNAL** reply, void** data) {
  *reply = nullptr;
  *data = nullptr;
  if (length < 0 || bad_buffer(from, fromlen)) return fail(ose::BSD_EINVAL);
  if (length == 0) return *ksl_errno() = 0;
  if (!ready(env)) return -1;
  if (served_from_held(env, s, flags)) return held_reply(env, kRecvfrom, s, length, flags, from, fromlen, reply, data);
  const uint32_t alen = uint32_t(*fromlen);
  const uint32_t len = one_signal_of(ask_length(env, s, flags, uint32_t(length)), uint64_t(kRecvfrom.fixed) + alen);
  Extras extras;
  SIGNAL* r =
      burst_or_request(env, kRecvfrom, s, flags, &extras, [&] { return recvfrom_request(env, s, len, flags, alen); });
  if (!r) return -1;
  const uint32_t size = usable_size(r, kRecvfrom);
  int given;
  if (!size || !copy_back_with_length(r, size, 4, 5, from, fromlen)) {
    given = malformed(&r);
  } else {
    const int result = hand_over(r, size, 1, len, reply, data);
    given = after_read(env, s, flags, uint32_t(length), len, result, static_cast<uint8_t*>(*data), from, fromlen);
  }
  take_extra_receives(env, s, extras);
  return given;
}

int read_nc(ksl_env_t* env, int fd, int length, SIGNAL** reply, void** data) {
  *reply = nullptr;
  *data = nullptr;
  if (length < 0) return fail(ose::BSD_EINVAL);
  if (length == 0) return *ksl_errno() = 0;
  if (!ready(env)) return -1;
  if (served_from_held(env, fd, 0)) return held_reply(env, kRead, fd, length, 0, nullptr, nullptr, reply, data);
  const uint32_t len = one_signal_of(ask_length(env, fd, 0, uint32_t(length)), kRead.fixed);
  Extras extras;
  SIGNAL* r = burst_or_request(env, kRead, fd, 0, &extras, [&]() -> SIGNAL* {
    SIGNAL* q = new_request(kRead, uint64_t(kRead.fixed) + len, env->burst);
    if (!q) return nullptr;
    arg(q, 0, uint32_t(fd));
    point(q, 1, 52);
    arg(q, 2, len);
    return q;
  });
  if (!r) return -1;
  const uint32_t size = usable_size(r, kRead);
  int given;
  if (!size) {
    given = malformed(&r);
  } else {
    const int result = hand_over(r, size, 1, len, reply, data);
    given = after_read(env, fd, 0, uint32_t(length), len, result, static_cast<uint8_t*>(*data), nullptr, nullptr);
  }
  take_extra_receives(env, fd, extras);
  return given;
}

int sendto_alloc(ksl_env_t* env, int s, int length, int flags, const void* to, int tolen, uint32_t routeTo,
                 SIGNAL** request, void** data) {
  if (length <= 0 || !to || tolen <= 0) return fail(ose::BSD_EINVAL);
  const uint32_t alen = uint32_t(tolen);
  SIGNAL* r = new_request(kSendto, uint64_t(kSendto.fixed) + alen + uint32_t(length), env ? env->burst : 0);
  if (!r) return -1;
  arg(r, 0, uint32_t(s));
  point(r, 1, 80 + alen);
  arg(r, 2, uint32_t(length));
  arg(r, 3, uint32_t(flags));
  point(r, 4, 80);
  arg(r, 5, alen);
  arg(r, 6, routeTo);
  std::memcpy(bytes(r, 80), to, alen);
  *request = r;
  *data = bytes(r, 80 + alen);
  return 0;
}

int write_alloc(ksl_env_t* env, int fd, int length, SIGNAL** request, void** data) {
  if (length < 0) return fail(ose::BSD_EINVAL);
  if (length == 0) return *ksl_errno() = 0;
  const uint32_t len = uint32_t(length);
  SIGNAL* r = new_request(kWrite, uint64_t(kWrite.fixed) + len + len % 4, env ? env->burst : 0);
  if (!r) return -1;
  arg(r, 0, uint32_t(fd));
  point(r, 1, 52);
  arg(r, 2, len);
  *request = r;
  *data = bytes(r, 52);
  return 0;
}

int send_prepared(ksl_env_t* env, const Call& call, SIGNAL** request) {
  if (!ready(env)) return -1;
  return exchange_and_conclude(env, call, request, kNothingBack);
}

// One copying send: the data into a request built by alloc(length, ...),
// then the request sent; a datagram that needs no answer goes with the burst
// flag, which the socket layer answers only when the send fails, and its
// count is the result (a failure is the next call's, as a stack reports an
// asynchronous error).
template <class Alloc>
int copy_and_send_one(ksl_env_t* env, const Call& call, int s, int flags, const uint8_t* data, int length,
                      Alloc& alloc) {
  SIGNAL* request = nullptr;
  void* area = nullptr;
  if (alloc(length, &request, &area) != 0) return -1;
  std::memcpy(area, data, size_t(length));
  if (send_unanswered(env, s, flags)) {
    ose::put8(request, KSL_BURST, 1);
    if (send_request(env, &request)) {
      ++env->unanswered;
      *ksl_errno() = 0;
      return length;
    }
  }
  int result = send_prepared(env, call, &request);
  if (request) ose::free_buf(&request);
  return result;
}

// Whether `s` carries a stream of bytes: anything but a datagram socket.
bool is_stream(ksl_env_t* env, int s) {
  int type = 0, length = sizeof type;
  return ksl_env_getsockopt(env, s, BSD_SOL_SOCKET, BSD_SO_TYPE, &type, &length) != 0 || type != BSD_SOCK_DGRAM;
}

// A copying send of `length` bytes, whose request needs `overhead` bytes
// beside them. What one signal holds goes as one request; more goes in
// requests of one signal's worth on a stream (the count sent, short when the
// socket layer took less), and is refused with BSD_EMSGSIZE on a datagram
// socket.
template <class Alloc>
int copy_and_send(ksl_env_t* env, const Call& call, int s, int flags, const void* data, int length, uint32_t overhead,
                  Alloc&& alloc) {
  if (!ready(env)) return -1;
  if (env->unanswered) take_send_answers(env);
  if (const int error = take_send_error(env, s)) return fail(error);
  const auto* bytes = static_cast<const uint8_t*>(data);
  const uint32_t largest = largest_signal();
  if (uint64_t(length) + overhead <= largest) return copy_and_send_one(env, call, s, flags, bytes, length, alloc);
  if (largest <= overhead + 4 || !is_stream(env, s)) return fail(BSD_EMSGSIZE);
  const int piece = int((largest - overhead) & ~3u);  // whole words: a write pads its data to them
  int sent = 0;
  while (sent < length) {
    const int n = std::min(piece, length - sent);
    const int result = copy_and_send_one(env, call, s, flags, bytes + sent, n, alloc);
    if (result < 0) return sent ? sent : result;
    sent += result;
    if (result < n) break;
  }
  return sent;
}

int sendto_call(ksl_env_t* env, int s, const void* data, int length, int flags, const void* to, int tolen,
                uint32_t routeTo) {
  if (!data || length < 0 || !to || tolen <= 0) return fail(ose::BSD_EINVAL);
  if (length == 0) return *ksl_errno() = 0;
  return copy_and_send(
      env, kSendto, s, flags, data, length, kSendto.fixed + uint32_t(tolen),
      [&](int n, SIGNAL** r, void** area) { return sendto_alloc(env, s, n, flags, to, tolen, routeTo, r, area); });
}

// The message size of recvmsg and sendmsg: the header, the name, vector and
// control areas, and the data of every vector with a base.
uint64_t message_bytes(const ksl_msghdr* msg) {
  uint64_t n =
      KSL_MSGHDR_BYTES + uint64_t(msg->msg_namelen) + uint64_t(KSL_IOVEC_BYTES) * msg->msg_iovlen + msg->msg_controllen;
  for (uint32_t i = 0; i < msg->msg_iovlen; ++i)
    if (msg->msg_iov[i].iov_base) n += msg->msg_iov[i].iov_len;
  return n;
}

// The header copy at 52 and its areas, the caller's contents copied in.
void put_message(SIGNAL* r, const ksl_msghdr* msg) {
  constexpr uint32_t kHeader = 52;
  const uint32_t name = kHeader + KSL_MSGHDR_BYTES;
  const uint32_t vectors = name + msg->msg_namelen;
  const uint32_t control = vectors + KSL_IOVEC_BYTES * msg->msg_iovlen;
  uint32_t data = control + msg->msg_controllen;
  const uint32_t base = ose::toWord32(r);
  put32(r, kHeader + 0, msg->msg_name ? base + name : 0);
  put32(r, kHeader + 4, msg->msg_namelen);
  put32(r, kHeader + 8, base + vectors);
  put32(r, kHeader + 12, msg->msg_iovlen);
  put32(r, kHeader + 16, msg->msg_control ? base + control : 0);
  put32(r, kHeader + 20, msg->msg_controllen);
  put32(r, kHeader + 24, uint32_t(msg->msg_flags));
  if (msg->msg_name) std::memcpy(bytes(r, name), msg->msg_name, msg->msg_namelen);
  if (msg->msg_control) std::memcpy(bytes(r, control), msg->msg_control, msg->msg_controllen);
  for (uint32_t i = 0; i < msg->msg_iovlen; ++i) {
    const ksl_iovec& v = msg->msg_iov[i];
    if (!v.iov_base) continue;
    put32(r, vectors + KSL_IOVEC_BYTES * i, base + data);
    put32(r, vectors + KSL_IOVEC_BYTES * i + 4, v.iov_len);
    std::memcpy(bytes(r, data), v.iov_base, v.iov_len);
    data += v.iov_len;
  }
}

// Copies a returned area of the header copy back: as many bytes as the
// reply says, at most `*length`, which then holds the count.
bool copy_back_area(SIGNAL* reply, uint32_t size, size_t pointer_word, uint32_t returned, void* out, uint32_t* length) {
  const uint32_t n = std::min(returned, *length);
  uint8_t* area;
  if (!ksl_area_at(reply, size, pointer_word, n, &area)) return false;
  if (out && area) std::memcpy(out, area, n);
  *length = area ? n : 0;
  return true;
}

// What recvmsg gives back: the name, the control data, and each vector's
// received length and data, into the caller's header.
bool get_message(SIGNAL* reply, uint32_t size, ksl_msghdr* msg) {
  uint8_t* header;
  if (!ksl_area(reply, size, 1, KSL_MSGHDR_BYTES, &header) || !header) return false;
  const size_t h = size_t(header - bytes(reply, 0));
  if (!copy_back_area(reply, size, h + 0, get32(header, 4), msg->msg_name, &msg->msg_namelen)) return false;
  if (!copy_back_area(reply, size, h + 16, get32(header, 20), msg->msg_control, &msg->msg_controllen)) return false;
  const uint32_t count = std::min(get32(header, 12), msg->msg_iovlen);
  uint8_t* vectors;
  if (!ksl_area_at(reply, size, h + 8, KSL_IOVEC_BYTES * count, &vectors) || (count && !vectors)) return false;
  const size_t v = size_t(vectors - bytes(reply, 0));
  for (uint32_t i = 0; i < count; ++i) {
    ksl_iovec& iov = msg->msg_iov[i];
    if (!iov.iov_base) continue;
    const size_t entry = v + KSL_IOVEC_BYTES * i;
    if (!copy_back_area(reply, size, entry, get32(reply, entry + 4), iov.iov_base, &iov.iov_len)) return false;
  }
  msg->msg_iovlen = count;
  msg->msg_flags = int32_t(get32(header, 24));
  return true;
}

template <class Read>
int message_call(ksl_env_t* env, const Call& call, int s, const ksl_msghdr* msg, int flags, Read&& read) {
  if (!msg || (msg->msg_iovlen && !msg->msg_iov)) return fail(ose::BSD_EINVAL);
  return run(
      env, call, uint64_t(call.fixed) + message_bytes(msg),
      [&](SIGNAL* r) {
        arg(r, 0, uint32_t(s));
        point(r, 1, 52);
        arg(r, 2, uint32_t(flags));
        put_message(r, msg);
      },
      read);
}

// A descriptor the socket layer just made (or -1): no input of an earlier
// socket of that number is held for it.
int new_descriptor(ksl_env_t* env, int fd) {
  if (fd >= 0) {
    forget_input(env, fd);
    forget_posted(env, fd);
  }
  return fd;
}

// A recvmsg served from the input held: the vectors filled in turn, the
// source the bytes came with, no control data.
int held_message(ksl_env_t* env, int s, ksl_msghdr* msg, int flags) {
  int source_length = int(msg->msg_namelen);
  int total = 0;
  bool first = true;
  for (uint32_t i = 0; i < msg->msg_iovlen; ++i) {
    ksl_iovec& v = msg->msg_iov[i];
    // A peek fills the first vector only: the next would see the same bytes.
    const bool more = first ? holds_input(env, s) : held_length(env, s) > 0;  // an error only ends the first
    if (!v.iov_base || !more || (!first && (flags & BSD_MSG_PEEK))) {
      v.iov_len = 0;
      continue;
    }
    const int n = take_held(env, s, flags, static_cast<uint8_t*>(v.iov_base), v.iov_len,
                            first ? msg->msg_name : nullptr, first ? &source_length : nullptr);
    if (n < 0) return n;
    v.iov_len = uint32_t(n);
    total += n;
    first = false;
  }
  msg->msg_namelen = msg->msg_name ? uint32_t(source_length) : 0;
  msg->msg_controllen = 0;
  msg->msg_flags = 0;
  *ksl_errno() = 0;
  return total;
}

// After an ioctl of `result`: the mode FIONBIO set is known, and the input
// held counts in FIONREAD's answer (`out`, when it was read back).
void after_ioctl(ksl_env_t* env, int fd, uint32_t request, uint32_t value, int result, bool read_back, uint8_t* out) {
  if (result != 0) return;
  if (request == BSD_FIONBIO) note_nonblocking(env, fd, value != 0);
  if (request == BSD_FIONREAD && read_back) put32(out, 0, get32(out, 0) + held_length(env, fd));
}

// Whether a copying receive of `length` bytes is served from the input held
// straight into the caller's buffer: a reply signal would only carry the
// bytes from one copy to the next. MSG_WAITALL may need more than is held.
bool copied_from_held(const ksl_env_t* env, int s, int length, int flags) {
  return length > 0 && env && env->sock && !(flags & BSD_MSG_WAITALL) && served_from_held(env, s, flags);
}

}  // namespace

int detail::vioctl(ksl_env_t* env, int fd, uint32_t request, va_list args) {
  constexpr uint32_t kIn = 0x80000000, kOut = 0x40000000;
  constexpr uint32_t kArea = 4;
  uint32_t value = 0;
  if (request & kIn) {
    if (request == BSD_FIONBIO || request == BSD_FIOASYNC) {
      const int* p = va_arg(args, const int*);
      if (!p) return fail(ose::BSD_EINVAL);
      value = uint32_t(*p);
    } else if (request == BSD_FIOSETOWN) {
      value = uint32_t(va_arg(args, int));
    } else {
      return fail(ose::BSD_EINTR);
    }
  }
  const uint32_t out_bytes = request & kOut ? request >> 16 & 0x7F : 0;
  if (out_bytes > kArea) return fail(ose::BSD_EINTR);  // more than the argument area holds
  uint8_t out[kArea] = {};
  bool read_back = false;
  int result = run(
      env, kIoctl, kIoctl.fixed,
      [&](SIGNAL* r) {
        arg(r, 0, uint32_t(fd));
        arg(r, 1, request);
        point(r, 2, 52);
        if (request & kIn) put32(r, 52, value);
      },
      [&](SIGNAL* reply, uint32_t size) {
        uint8_t* area;
        if (!ksl_area(reply, size, 2, kArea, &area) || !area) return false;
        std::memcpy(out, area, kArea);
        read_back = true;
        return true;
      });
  after_ioctl(env, fd, request, value, result, read_back, out);
  if (!read_back) return result;
  uint32_t i = 0;
  for (; i + 4 <= out_bytes; i += 4)
    if (auto* word = va_arg(args, uint32_t*)) *word = get32(out, i);
  for (; i < out_bytes; ++i)
    if (auto* byte = va_arg(args, uint8_t*)) *byte = out[i];
  return result;
}

// ---------------------------------------------------------------------------
// The calls on a record

int ksl_env_socket(ksl_env_t* env, int domain, int type, int protocol) {
  return new_descriptor(env, run(
                                 env, kSocket, kSocket.fixed,
                                 [&](SIGNAL* r) {
                                   arg(r, 0, uint32_t(domain));
                                   arg(r, 1, uint32_t(type));
                                   arg(r, 2, uint32_t(protocol));
                                 },
                                 kNothingBack));
}

int ksl_env_bind(ksl_env_t* env, int s, const void* name, int namelen) {
  if (!name || namelen <= 0) return fail(ose::BSD_EINVAL);
  return run(
      env, kBind, uint64_t(kBind.fixed) + uint32_t(namelen),
      [&](SIGNAL* r) {
        arg(r, 0, uint32_t(s));
        point(r, 1, 52);
        arg(r, 2, uint32_t(namelen));
        std::memcpy(bytes(r, 52), name, size_t(namelen));
      },
      kNothingBack);
}

int ksl_env_listen(ksl_env_t* env, int s, int backlog) {
  return run(
      env, kListen, kListen.fixed,
      [&](SIGNAL* r) {
        arg(r, 0, uint32_t(s));
        arg(r, 1, uint32_t(backlog));
      },
      kNothingBack);
}

int ksl_env_accept(ksl_env_t* env, int s, void* addr, int* addrlen) {
  if (bad_buffer(addr, addrlen)) return fail(ose::BSD_EINVAL);
  const uint32_t len = uint32_t(*addrlen);
  const int fd = new_descriptor(
      env, run(
               env, kAccept, uint64_t(kAccept.fixed) + len,
               [&](SIGNAL* r) {
                 arg(r, 0, uint32_t(s));
                 point(r, 1, 56);
                 point(r, 2, 52);
                 put_name_and_length(r, 56, addr, len, 52);
               },
               [&](SIGNAL* reply, uint32_t size) { return copy_back_with_length(reply, size, 1, 2, addr, addrlen); }));
  // Only a stream is accepted.
  if (fd >= 0) note_stream(env, fd);
  return fd;
}

int ksl_env_connect(ksl_env_t* env, int s, const void* name, int namelen) {
  return connect_call(env, s, name, namelen, 0);
}

int ksl_env_connect_routeto(ksl_env_t* env, int s, const void* name, int namelen, uint32_t routeTo) {
  return connect_call(env, s, name, namelen, routeTo);
}

int ksl_env_socketpair(ksl_env_t* env, int domain, int type, int protocol, int sv[2]) {
  if (!sv) return fail(ose::BSD_EINVAL);
  return run(
      env, kSocketpair, kSocketpair.fixed,
      [&](SIGNAL* r) {
        arg(r, 0, uint32_t(domain));
        arg(r, 1, uint32_t(type));
        arg(r, 2, uint32_t(protocol));
        point(r, 3, 60);
      },
      [&](SIGNAL* reply, uint32_t size) {
        uint8_t* pair;
        if (!ksl_area(reply, size, 3, 8, &pair) || !pair) return false;
        sv[0] = new_descriptor(env, int(get32(pair, 0)));
        sv[1] = new_descriptor(env, int(get32(pair, 4)));
        return true;
      });
}

int ksl_env_getsockname(ksl_env_t* env, int s, void* name, int* namelen) {
  return name_call(env, kGetsockname, s, name, namelen);
}

int ksl_env_getpeername(ksl_env_t* env, int s, void* name, int* namelen) {
  return name_call(env, kGetpeername, s, name, namelen);
}

int ksl_env_fcntl(ksl_env_t* env, int fd, int cmd, int value) {
  switch (cmd) {
    case BSD_F_DUPFD:
    case BSD_F_GETFD:
    case BSD_F_SETFD:
    case BSD_F_SETFL:
    case BSD_F_SETOWN: break;
    case BSD_F_GETFL:
    case BSD_F_GETOWN: value = 0; break;
    default: utils::dbgprintf("KOS Socket: Unsupported fcntl() call.\n"); return fail(ose::BSD_EINTR);
  }
  const int result = run(
      env, kFcntl, kFcntl.fixed,
      [&](SIGNAL* r) {
        arg(r, 0, uint32_t(fd));
        arg(r, 1, uint32_t(cmd));
        arg(r, 2, uint32_t(value));
      },
      kNothingBack);
  if (cmd == BSD_F_SETFL && result == 0) note_nonblocking(env, fd, value & BSD_O_NONBLOCK);
  return result;
}

int ksl_env_ioctl(ksl_env_t* env, int fd, uint32_t request, ...) {
  va_list args;
  va_start(args, request);
  int result = vioctl(env, fd, request, args);
  va_end(args);
  return result;
}

int ksl_env_select(ksl_env_t* env, int nfds, ksl_fd_set* readfds, ksl_fd_set* writefds, ksl_fd_set* exceptfds,
                   const ksl_timeval* timeout) {
  // Input held is ready now: the socket layer only says what else is.
  ksl_fd_set held;
  const bool some_held = held_readable(env, nfds, readfds, &held) > 0;
  const ksl_timeval now{0, 0};
  if (some_held) timeout = &now;
  ksl_fd_set* const sets[] = {readfds, writefds, exceptfds};
  int result = run(
      env, kSelect, kSelect.fixed,
      [&](SIGNAL* r) {
        arg(r, 0, uint32_t(nfds));
        for (unsigned i = 0; i < 3; ++i) {
          if (!sets[i]) continue;
          const uint32_t at = uint32_t(KSL_SELECT_SETS + KSL_FD_SET_BYTES * i);
          point(r, 1 + i, at);
          std::memcpy(bytes(r, at), sets[i]->bits, KSL_FD_SET_BYTES);
        }
        if (timeout) {
          point(r, 4, KSL_SELECT_TIMEOUT);
          put32(r, KSL_SELECT_TIMEOUT, uint32_t(timeout->tv_sec));
          put32(r, KSL_SELECT_TIMEOUT + 4, uint32_t(timeout->tv_usec));
        }
      },
      [&](SIGNAL* reply, uint32_t size) {
        for (unsigned i = 0; i < 3; ++i) {
          if (!sets[i]) continue;
          uint8_t* set;
          if (!ksl_area(reply, size, 1 + i, KSL_FD_SET_BYTES, &set) || !set) return false;
          std::memcpy(sets[i]->bits, set, KSL_FD_SET_BYTES);
        }
        return true;
      });
  if (result < 0 || !some_held) return result;
  for (int fd = 0; fd < nfds; ++fd)
    if (KSL_FD_ISSET(fd, &held) && !KSL_FD_ISSET(fd, readfds)) {
      KSL_FD_SET(fd, readfds);
      ++result;
    }
  return result;
}

int ksl_env_shutdown(ksl_env_t* env, int s, int how) {
  return run(
      env, kShutdown, kShutdown.fixed,
      [&](SIGNAL* r) {
        arg(r, 0, uint32_t(s));
        arg(r, 1, uint32_t(how));
      },
      kNothingBack);
}

int ksl_env_close(ksl_env_t* env, int fd) {
  forget_input(env, fd);
  forget_posted(env, fd);
  const int result = run(
      env, kClose, kClose.fixed, [&](SIGNAL* r) { arg(r, 0, uint32_t(fd)); }, kNothingBack);
  // The answer to a write posted before the close came before its reply:
  // taken from the queue now (and dropped), it can never reach the next
  // socket of the same number.
  const int error = *ksl_errno();
  if (env && env->posted && env->sock) take_send_answers(env);
  *ksl_errno() = error;
  return result;
}

int ksl_env_sendto(ksl_env_t* env, int s, const void* data, int length, int flags, const void* to, int tolen) {
  return sendto_call(env, s, data, length, flags, to, tolen, 0);
}

int ksl_env_sendto_routeto(ksl_env_t* env, int s, const void* data, int length, int flags, const void* to, int tolen,
                           uint32_t routeTo) {
  return sendto_call(env, s, data, length, flags, to, tolen, routeTo);
}

int ksl_env_send(ksl_env_t* env, int s, const void* data, int length, int flags) {
  return sendto_call(env, s, data, length, flags, kEmptyInet, KSL_SOCKADDR_IN_BYTES, 0);
}

int ksl_env_send_routeto(ksl_env_t* env, int s, const void* data, int length, int flags, uint32_t routeTo) {
  return sendto_call(env, s, data, length, flags, kEmptyInet, KSL_SOCKADDR_IN_BYTES, routeTo);
}

int ksl_env_write(ksl_env_t* env, int fd, const void* data, int length) {
  if (!data || length < 0) return fail(ose::BSD_EINVAL);
  if (length == 0) return *ksl_errno() = 0;
  return copy_and_send(env, kWrite, fd, 0, data, length, kWrite.fixed + 3,
                       [&](int n, SIGNAL** r, void** area) { return write_alloc(env, fd, n, r, area); });
}

int ksl_env_recvfrom(ksl_env_t* env, int s, void* buffer, int length, int flags, void* from, int* fromlen) {
  if (!buffer) return fail(ose::BSD_EINVAL);
  if (copied_from_held(env, s, length, flags) && !bad_buffer(from, fromlen))
    return take_held(env, s, flags, static_cast<uint8_t*>(buffer), uint32_t(length), from, fromlen);
  SIGNAL* reply;
  void* data;
  int result = recvfrom_nc(env, s, length, flags, from, fromlen, &reply, &data);
  if (!reply) return result;
  if (result > 0 && data) std::memcpy(buffer, data, size_t(std::min(result, length)));
  ose::free_buf(&reply);
  return result;
}

int ksl_env_recv(ksl_env_t* env, int s, void* buffer, int length, int flags) {
  uint8_t from[KSL_SOCKADDR_IN_BYTES];
  std::memcpy(from, kEmptyInet, sizeof from);
  int fromlen = KSL_SOCKADDR_IN_BYTES;
  return ksl_env_recvfrom(env, s, buffer, length, flags, from, &fromlen);
}

int ksl_env_read(ksl_env_t* env, int fd, void* buffer, int length) {
  if (!buffer) return fail(ose::BSD_EINVAL);
  if (copied_from_held(env, fd, length, 0))
    return take_held(env, fd, 0, static_cast<uint8_t*>(buffer), uint32_t(length), nullptr, nullptr);
  SIGNAL* reply;
  void* data;
  int result = read_nc(env, fd, length, &reply, &data);
  if (!reply) return result;
  // The whole requested length: bytes past the result are the reply's own.
  const uint32_t size = ose::sigsize(&reply);
  const uint32_t len = std::min(uint32_t(length), get32(reply, ksl_arg(2)));
  uint8_t* area;
  if (ksl_area(reply, size, 1, len, &area) && area) std::memcpy(buffer, area, len);
  ose::free_buf(&reply);
  return result;
}

int ksl_env_getsockopt(ksl_env_t* env, int s, int level, int optname, void* optval, int* optlen) {
  if (bad_buffer(optval, optlen)) return fail(ose::BSD_EINVAL);
  const uint32_t len = uint32_t(*optlen);
  return run(
      env, kGetsockopt, uint64_t(kGetsockopt.fixed) + len,
      [&](SIGNAL* r) {
        arg(r, 0, uint32_t(s));
        arg(r, 1, uint32_t(level));
        arg(r, 2, uint32_t(optname));
        point(r, 3, 68);
        point(r, 4, 68 + len);
        put_name_and_length(r, 68, optval, len, 68 + len);
      },
      [&](SIGNAL* reply, uint32_t size) { return copy_back_with_length(reply, size, 3, 4, optval, optlen); });
}

int ksl_env_setsockopt(ksl_env_t* env, int s, int level, int optname, const void* optval, int optlen) {
  if (!optval || optlen <= 0) return fail(ose::BSD_EINVAL);
  // Input this library holds could reach neither the taker of a hand-over
  // nor the delivery of the socket layer.
  const bool moves_input = uint32_t(optname) == SO_HANDOVER || uint32_t(optname) == SO_ASYNC_DELIVERY;
  if (moves_input && holds_input(env, s)) return fail(ose::BSD_EBUSY);
  if (uint32_t(optname) == SO_HANDOVER) {
    forget_input(env, s);
    forget_posted(env, s);
  }
  return run(
      env, kSetsockopt, uint64_t(kSetsockopt.fixed) + uint32_t(optlen),
      [&](SIGNAL* r) {
        arg(r, 0, uint32_t(s));
        arg(r, 1, uint32_t(level));
        arg(r, 2, uint32_t(optname));
        point(r, 3, 68);
        arg(r, 4, uint32_t(optlen));
        std::memcpy(bytes(r, 68), optval, size_t(optlen));
      },
      kNothingBack);
}

int ksl_env_recvmsg(ksl_env_t* env, int s, ksl_msghdr* msg, int flags) {
  if (msg && (!msg->msg_iovlen || msg->msg_iov) && served_from_held(env, s, flags))
    return held_message(env, s, msg, flags);
  return message_call(env, kRecvmsg, s, msg, flags,
                      [&](SIGNAL* reply, uint32_t size) { return get_message(reply, size, msg); });
}

int ksl_env_sendmsg(ksl_env_t* env, int s, const ksl_msghdr* msg, int flags) {
  return message_call(env, kSendmsg, s, msg, flags, kNothingBack);
}

int ksl_env_sendto_alloc(ksl_env_t* env, int s, int length, int flags, const void* to, int tolen, uint32_t routeTo,
                         SIGNAL** request, void** data) {
  return sendto_alloc(env, s, length, flags, to, tolen, routeTo, request, data);
}

int ksl_env_write_alloc(ksl_env_t* env, int fd, int length, SIGNAL** request, void** data) {
  return write_alloc(env, fd, length, request, data);
}

int ksl_env_sendto_nc(ksl_env_t* env, SIGNAL** request) { return send_prepared(env, kSendto, request); }

int ksl_env_write_nc(ksl_env_t* env, SIGNAL** request) { return send_prepared(env, kWrite, request); }

int ksl_env_recvfrom_nc(ksl_env_t* env, int s, int length, int flags, void* from, int* fromlen, SIGNAL** reply,
                        void** data) {
  return recvfrom_nc(env, s, length, flags, from, fromlen, reply, data);
}

int ksl_env_recv_nc(ksl_env_t* env, int s, int length, int flags, SIGNAL** reply, void** data) {
  uint8_t from[KSL_SOCKADDR_IN_BYTES];
  std::memcpy(from, kEmptyInet, sizeof from);
  int fromlen = KSL_SOCKADDR_IN_BYTES;
  return recvfrom_nc(env, s, length, flags, from, &fromlen, reply, data);
}

int ksl_env_read_nc(ksl_env_t* env, int fd, int length, SIGNAL** reply, void** data) {
  return read_nc(env, fd, length, reply, data);
}

}  // namespace kosInetApi
