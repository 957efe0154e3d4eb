// A proxy's requests: their words and areas read, the stack's calls made,
// their trace lines, and their pointers moved with the buffer.

#include "proxy_calls.h"

#include <algorithm>
#include <string>
#include <vector>

#include "bsdsocket/init/bsd_calls.h"
#include "kit/bsdnet/bsd.h"
#include "kit/bsdnet/fd_set.h"
#include "kosInetApi/ksl_signals.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "strata/layer/layer_util.h"
#include "utils/fmt.h"

namespace kosInet::detail {

using namespace kosInetApi;
using namespace bsdsocket;
using ose::get32;
using ose::put32;
using strata::DBGPRINTF;

namespace {

// Turns one request signal into one call on the socket stack. Request reads the argument words and
// resolves pointer arguments to areas inside the signal's own buffer; perform_call picks a handler
// by number, which checks the areas, calls the stack and packs the outcome with from or failed.
// Output such as an address and its length is written back into the same buffer. The trace
// functions leave the request as it is. relocate shifts the pointers and the base word when the
// buffer goes to another process; they must stay in step, because an area is found by their
// difference.
constexpr uint32_t kMsgHeaderName = 0, kMsgHeaderNamelen = 4, kMsgHeaderIov = 8, kMsgHeaderIovlen = 12,
                   kMsgHeaderControl = 16, kMsgHeaderControllen = 20, kMsgHeaderFlags = 24;

Outcome from(const BsdProc* p, int error) { return error ? failed(error) : Outcome{p->result, 0}; }

// An area with its length word behind another argument: the length word
// (argument `length_arg`, a big-endian count, needed when the area's
// pointer is given) and the area of that many bytes.
struct Sized {
  uint8_t* area = nullptr;
  uint8_t* length_word = nullptr;
  uint32_t length = 0;
};
// Reads the length word first, since it sets how many bytes of the area to check. When the area is
// optional and its pointer is 0, the length word may be missing too and counts as 0.
int sized(const Request& r, unsigned area_arg, unsigned length_arg, bool required, Sized* out) {
  const bool given = r.arg(area_arg) != 0;
  if (int e = r.area(length_arg, 4, &out->length_word, required || given)) return e;
  out->length = out->length_word ? get32(out->length_word, 0) : 0;
  return r.area(area_arg, out->length, &out->area, required);
}
void give_length(const Sized& s) {
  if (s.length_word) put32(s.length_word, 0, s.length);
}

Outcome accept_call(BsdProc* p, const Request& r) {
  Sized name;
  if (int e = sized(r, 1, 2, false, &name)) return failed(e);
  // The stack works on the local copy of the length, so the word in the request is rewritten only
  // on success.
  const int error = bsd_accept(p, r.fd(), name.area, &name.length);
  if (!error) give_length(name);
  return from(p, error);
}

Outcome name_call(BsdProc* p, const Request& r, bool peer) {
  Sized name;
  if (int e = sized(r, 1, 2, true, &name)) return failed(e);
  const int error =
      peer ? bsd_getpeername(p, r.fd(), name.area, &name.length) : bsd_getsockname(p, r.fd(), name.area, &name.length);
  if (!error) give_length(name);
  return from(p, error);
}

Outcome socketpair_call(BsdProc* p, const Request& r) {
  uint8_t* pair;
  // Checked before the call, so a bad pointer is refused before two sockets exist with nowhere to
  // report their numbers.
  if (int e = r.area(3, 8, &pair, true)) return failed(e);
  int sv[2] = {};
  const int error = bsd_socketpair(p, int(r.arg(0)), int(r.arg(1)), int(r.arg(2)), sv);
  if (!error) {
    put32(pair, 0, uint32_t(sv[0]));
    put32(pair, 4, uint32_t(sv[1]));
  }
  return from(p, error);
}

Outcome fcntl_call(BsdProc* p, const Request& r) {
  p->result = 0;
  auto value = int32_t(r.arg(2));
  // An owner of 0 goes through unchanged. With owner 0x1234 and a proxy whose pid is 0x20, the
  // stack is given 0x20.
  if (int(r.arg(1)) == bsdnet::BSD_F_SETOWN && value) value = int32_t(p->pid);
  return from(p, bsd_fcntl(p, r.fd(), int(r.arg(1)), value));
}

Outcome ioctl_call(BsdProc* p, const Request& r) {
  uint8_t* data;
  if (int e = r.area(2, 4, &data, true)) return failed(e);
  if (r.arg(1) == bsdnet::BSD_FIOSETOWN && get32(data, 0)) put32(data, 0, p->pid);
  return from(p, bsd_ioctl(p, r.fd(), r.arg(1), data));
}

Outcome select_call(BsdProc* p, const Request& r) {
  const auto nd = int32_t(r.arg(0));
  // Both 0 and BSD_FD_SETSIZE itself are allowed. The sets below are checked at their full fixed
  // size whatever nd is, and a pointer 0 leaves that set or the timeout null.
  if (nd < 0 || nd > bsdnet::BSD_FD_SETSIZE) return failed(ose::BSD_EINVAL);
  uint8_t* sets[3];
  for (unsigned i = 0; i < 3; ++i)
    if (int e = r.area(1 + i, bsdnet::BSD_FD_SET_BYTES, &sets[i])) return failed(e);
  uint8_t* timeout;
  if (int e = r.area(4, 8, &timeout)) return failed(e);
  return from(p, bsd_select(p, nd, sets[0], sets[1], sets[2], timeout));
}

// The data area of argument 1, `length` (argument 2) bytes of it.
int data_area(const Request& r, uint8_t** data) { return r.area(1, r.arg(2), data, r.arg(2) != 0); }

Outcome sendto_call(BsdProc* p, const Request& r) {
  uint8_t *data, *to;
  // Sending 0 bytes needs no data pointer: data_area then accepts a pointer 0 and leaves data
  // null.
  if (int e = data_area(r, &data)) return failed(e);
  if (int e = r.area(4, r.arg(5), &to)) return failed(e);
  return from(p, bsd_sendto(p, r.fd(), data, r.arg(2), int(r.arg(3)), to, r.arg(5), r.arg(6)));
}

Outcome recvfrom_call(BsdProc* p, const Request& r) {
  uint8_t* data;
  if (int e = data_area(r, &data)) return failed(e);
  Sized sender;
  if (int e = sized(r, 4, 5, false, &sender)) return failed(e);
  // The stack gets a length to fill only along with an address area. Without one, sender.length
  // keeps the value read from the request, and give_length puts the same number back.
  const int error =
      bsd_recvfrom(p, r.fd(), data, r.arg(2), int(r.arg(3)), sender.area, sender.area ? &sender.length : nullptr);
  if (!error) give_length(sender);
  return from(p, error);
}

Outcome io_call(BsdProc* p, const Request& r, bool write) {
  uint8_t* data;
  if (int e = data_area(r, &data)) return failed(e);
  return from(p, write ? bsd_write(p, r.fd(), data, r.arg(2)) : bsd_read(p, r.fd(), data, r.arg(2)));
}

Outcome getsockopt_call(BsdProc* p, const Request& r) {
  Sized value;
  if (int e = sized(r, 3, 4, true, &value)) return failed(e);
  const int error = bsd_getsockopt(p, r.fd(), r.arg(1), r.arg(2), value.area, &value.length);
  if (!error) give_length(value);
  return from(p, error);
}

Outcome setsockopt_call(BsdProc* p, const Request& r) {
  uint8_t* value;
  if (int e = r.area(3, r.arg(4), &value, r.arg(4) != 0)) return failed(e);
  return from(p, bsd_setsockopt(p, r.fd(), r.arg(1), r.arg(2), value, r.arg(4)));
}

// recvmsg and sendmsg: the header at argument 1 and the areas it names.
Outcome message_call(BsdProc* p, const Request& r, bool receive) {
  uint8_t* header;
  if (int e = r.area(1, KSL_MSGHDR_BYTES, &header, true)) return failed(e);
  const size_t h = r.offset_of(header);
  const uint32_t iovlen = get32(header, kMsgHeaderIovlen);
  // Bounds the count before the vector is sized by it and before the product below is passed as a
  // 32-bit length. With entries of 8 bytes, a count of 0x20000001 would shrink to a length of 8
  // there; the 64-bit product here does not wrap.
  if (uint64_t(iovlen) * KSL_IOVEC_BYTES > r.size()) return failed(ose::BSD_EINVAL);
  BsdMsg msg{};
  msg.namelen = get32(header, kMsgHeaderNamelen);
  msg.controllen = get32(header, kMsgHeaderControllen);
  msg.iovlen = iovlen;
  msg.flags = int(get32(header, kMsgHeaderFlags));
  uint8_t* vectors;
  if (int e = r.area_at(h + kMsgHeaderName, msg.namelen, &msg.name)) return failed(e);
  if (int e = r.area_at(h + kMsgHeaderControl, msg.controllen, &msg.control)) return failed(e);
  if (int e = r.area_at(h + kMsgHeaderIov, KSL_IOVEC_BYTES * iovlen, &vectors, iovlen != 0)) return failed(e);
  std::vector<BsdArea> areas(iovlen);
  for (uint32_t i = 0; i < iovlen; ++i) {
    // The offset of this entry's pointer word within the signal, the form area_at takes; the
    // entry's length is the word after it, at +4.
    const size_t entry = r.offset_of(vectors) + KSL_IOVEC_BYTES * i;
    areas[i].length = get32(r.signal(), entry + 4);
    if (int e = r.area_at(entry, areas[i].length, &areas[i].base)) return failed(e);
    // An entry with pointer 0 is handed over as empty whatever length it claimed, so the stack is
    // not given a null base with bytes to move.
    if (!areas[i].base) areas[i].length = 0;
  }
  msg.iov = areas.data();
  if (!receive) return from(p, bsd_sendmsg(p, r.fd(), &msg, int(r.arg(2))));
  const int error = bsd_recvmsg(p, r.fd(), &msg, int(r.arg(2)));
  // On failure the header words and the entry lengths are not written back.
  if (error) return failed(error);
  put32(header, kMsgHeaderNamelen, msg.namelen);
  put32(header, kMsgHeaderControllen, msg.controllen);
  put32(header, kMsgHeaderFlags, uint32_t(msg.flags));
  for (uint32_t i = 0; i < iovlen; ++i) put32(vectors, KSL_IOVEC_BYTES * i + 4, areas[i].length);
  return from(p, 0);
}

// select's sets on a trace line each: their first four words.
void trace_sets(const Request& r) {
  static const char* const kLabels[] = {"inbits: ", "oubits: ", "exbits: "};
  for (unsigned i = 0; i < 3; ++i) {
    uint8_t* set = nullptr;
    // The error is not looked at: area leaves set null when the pointer is bad, so a bad set is
    // traced as <empty>, like one that was not given.
    r.area(1 + i, bsdnet::BSD_FD_SET_BYTES, &set);
    std::string line = kLabels[i];
    if (!set) line += "<empty>";
    for (int w = 0; set && w < 4; ++w) {
      char word[40];
      utils::snprintf(word, sizeof word, "fd_mask[%d] = 0x%x ", w, get32(set, size_t(w) * 4));
      line += word;
    }
    DBGPRINTF(2, "%s\n", line.c_str());
  }
}

int sarg(const Request& r, unsigned n) { return int(r.arg(n)); }

}  // namespace

// Number and size are read once here, and the later checks rely on them. The signal is borrowed:
// the class does not free it, so it has to outlive the Request.
Request::Request(ose::SIGNAL* sig) : sig_(sig), number_(get32(sig, 0)), size_(ose::sigsize(&sig)) {}

// ksl_fixed gives 0 for a number that is no call. Without the second test such a request would
// pass, since its size is at least 0.
bool Request::complete() const { return size_ >= ksl_fixed(number_) && ksl_fixed(number_) != 0; }

// A signal that ends right after argument 0 gives 0 for argument 1, instead of bytes beyond the
// buffer.
uint32_t Request::arg(unsigned n) const { return ksl_arg(n) + 4 <= size_ ? get32(sig_, ksl_arg(n)) : 0; }

int Request::area_at(size_t word, uint32_t length, uint8_t** area, bool required) const {
  *area = nullptr;
  // The length is tested before the pointer, so a negative or oversize one is EINVAL even when the
  // pointer is 0. A length of 0xFFFFFFFF reads as -1 and stops here.
  if (int32_t(length) < 0 || length > size_) return ose::BSD_EINVAL;
  uint8_t* found = nullptr;
  // A pointer 0 leaves found null without an error, which becomes EFAULT when the area is
  // required. The caller's pointer is set after this test, so it stays null on failure.
  if (!ksl_area_at(sig_, size_, word, length, &found) || (required && !found)) return ose::BSD_EFAULT;
  *area = found;
  return 0;
}

int Request::area(unsigned n, uint32_t length, uint8_t** area, bool required) const {
  return area_at(ksl_arg(n), length, area, required);
}

Outcome failed(int32_t error) { return {-1, error}; }

Outcome perform_call(BsdProc* p, const Request& r) {
  // Cleared first, because from reports p->result on success: a call that sets no result would
  // otherwise hand back the value of the previous one.
  p->result = 0;
  switch (r.number()) {
    case KSL_SOCKET: return from(p, bsd_socket(p, sarg(r, 0), sarg(r, 1), sarg(r, 2)));
    case KSL_BIND: {
      uint8_t* name;
      // The address is required even with length 0, so a pointer 0 is refused before the stack is
      // called.
      if (int e = r.area(1, r.arg(2), &name, true)) return failed(e);
      return from(p, bsd_bind(p, r.fd(), name, r.arg(2)));
    }
    case KSL_LISTEN: return from(p, bsd_listen(p, r.fd(), sarg(r, 1)));
    case KSL_ACCEPT: return accept_call(p, r);
    case KSL_CONNECT: {
      uint8_t* name;
      if (int e = r.area(1, r.arg(2), &name, true)) return failed(e);
      return from(p, bsd_connect(p, r.fd(), name, r.arg(2), r.arg(3)));
    }
    case KSL_SOCKETPAIR: return socketpair_call(p, r);
    case KSL_GETSOCKNAME: return name_call(p, r, false);
    case KSL_GETPEERNAME: return name_call(p, r, true);
    case KSL_FCNTL: return fcntl_call(p, r);
    case KSL_IOCTL: return ioctl_call(p, r);
    case KSL_SELECT: return select_call(p, r);
    case KSL_SHUTDOWN: return from(p, bsd_shutdown(p, r.fd(), sarg(r, 1)));
    case KSL_CLOSE: return from(p, bsd_close(p, r.fd()));
    case KSL_SENDTO: return sendto_call(p, r);
    case KSL_WRITE: return io_call(p, r, true);
    case KSL_RECVFROM: return recvfrom_call(p, r);
    case KSL_READ: return io_call(p, r, false);
    case KSL_GETSOCKOPT: return getsockopt_call(p, r);
    case KSL_SETSOCKOPT: return setsockopt_call(p, r);
    case KSL_RECVMSG: return message_call(p, r, true);
    case KSL_SENDMSG: return message_call(p, r, false);
    default: return failed(ose::BSD_EINVAL);
  }
}

// Keep these cases in step with perform_call and trace_before: a new call needs its case in all
// three switches.
const char* call_name(ose::SIGSELECT number) {
  switch (number) {
    case KSL_SOCKET: return "socket";
    case KSL_BIND: return "bind";
    case KSL_LISTEN: return "listen";
    case KSL_ACCEPT: return "accept";
    case KSL_CONNECT: return "connect";
    case KSL_SOCKETPAIR: return "socketpair";
    case KSL_GETSOCKNAME: return "getsockname";
    case KSL_GETPEERNAME: return "getpeername";
    case KSL_FCNTL: return "fcntl";
    case KSL_IOCTL: return "ioctl";
    case KSL_SELECT: return "select";
    case KSL_SHUTDOWN: return "shutdown";
    case KSL_CLOSE: return "close";
    case KSL_SENDTO: return "sendto";
    case KSL_WRITE: return "write";
    case KSL_RECVFROM: return "recvfrom";
    case KSL_READ: return "read";
    case KSL_GETSOCKOPT: return "getsockopt";
    case KSL_SETSOCKOPT: return "setsockopt";
    case KSL_RECVMSG: return "recvmsg";
    case KSL_SENDMSG: return "sendmsg";
    default: return nullptr;
  }
}

void trace_before(const Request& r, const char* proxy) {
  const int a0 = sarg(r, 0), a1 = sarg(r, 1), a2 = sarg(r, 2);
  switch (r.number()) {
    case KSL_SOCKET:
      DBGPRINTF(2, "KSL: %s socket() called with domain %d, type %d, proto %d.\n", proxy, a0, a1, a2);
      break;
    case KSL_BIND: DBGPRINTF(2, "KSL: %s bind() called with socket %d.\n", proxy, a0); break;
    case KSL_LISTEN: DBGPRINTF(2, "KSL: %s listen() called with socket %d, backlog %d.\n", proxy, a0, a1); break;
    case KSL_ACCEPT: DBGPRINTF(2, "KSL: %s accept() called with socket %d.\n", proxy, a0); break;
    case KSL_CONNECT: DBGPRINTF(2, "KSL: %s connect() called with socket %d.\n", proxy, a0); break;
    case KSL_SOCKETPAIR:
      DBGPRINTF(2, "KSL: %s socketpair() called with domain %d, type %d, proto %d.\n", proxy, a0, a1, a2);
      break;
    case KSL_GETSOCKNAME: DBGPRINTF(2, "KSL: %s getsockname() called with socket %d.\n", proxy, a0); break;
    case KSL_GETPEERNAME: DBGPRINTF(2, "KSL: %s getpeername() called with socket %d.\n", proxy, a0); break;
    case KSL_FCNTL: DBGPRINTF(2, "KSL: %s fcntl() called with socket %d cmd %d arg %d.\n", proxy, a0, a1, a2); break;
    case KSL_IOCTL: DBGPRINTF(2, "KSL: %s ioctl() called with socket %d, com %d.\n", proxy, a0, a1); break;
    case KSL_SELECT:
      DBGPRINTF(2, "KSL: %s select() called with maxfd %d.\n", proxy, a0);
      trace_sets(r);
      break;
    case KSL_SHUTDOWN: DBGPRINTF(2, "KSL: %s shutdown() called with socket %d, how %d.\n", proxy, a0, a1); break;
    case KSL_CLOSE: DBGPRINTF(2, "KSL: %s close() called with fd %d\n", proxy, a0); break;
    case KSL_SENDTO: DBGPRINTF(2, "KSL: %s sendto() called with socket %d bytes %d.\n", proxy, a0, a2); break;
    case KSL_WRITE: DBGPRINTF(2, "KSL: %s write() called with socket %d, bytes %d.\n", proxy, a0, a2); break;
    case KSL_RECVFROM: DBGPRINTF(2, "KSL: %s recvfrom() called with socket %d bytes %d.\n", proxy, a0, a2); break;
    case KSL_READ:
      DBGPRINTF(2, "KSL: %s read() called with socket %d, bytes %d %s.\n", proxy, a0, a2,
                ose::get8(r.signal(), KSL_BURST) ? "burst mode enabled" : "burst mode disabled");
      break;
    case KSL_GETSOCKOPT:
      DBGPRINTF(2, "KSL: %s getsockopt() called with socket %d, level %d name %d.\n", proxy, a0, a1, a2);
      break;
    case KSL_SETSOCKOPT:
      DBGPRINTF(2, "KSL: %s setsockopt() called with socket %d, level %d name %d.\n", proxy, a0, a1, a2);
      break;
    case KSL_RECVMSG: DBGPRINTF(2, "KSL: %s recvmsg() called with socket %d, flags %d.\n", proxy, a0, a2); break;
    case KSL_SENDMSG: DBGPRINTF(2, "KSL: %s sendmsg() called with socket %d, flags %d.\n", proxy, a0, a2); break;
    default: break;
  }
}

void trace_after(const Request& r, const char* proxy, const Outcome& o) {
  // bsd_select is given the sets inside the request, so the same areas are traced again to show
  // its answer.
  if (r.number() == KSL_SELECT) trace_sets(r);
  DBGPRINTF(2, "KSL: %s %s() returning %d errno %d.\n", proxy, call_name(r.number()), o.result, o.error);
}

void relocate(ose::SIGNAL* sig) {
  // The difference is taken modulo 2^32, so it serves moves in both directions: base 0x2000 and
  // own 0x1000 give delta 0xFFFFF000, and pointer 0x2040 becomes 0x1040. Run again on the same
  // buffer, delta is 0 and nothing changes.
  const uint32_t own = ose::toWord32(sig), delta = own - get32(sig, KSL_BASE);
  const uint32_t size = ose::sigsize(&sig);
  const ose::SIGSELECT number = get32(sig, 0);
  auto move = [&](size_t word) {
    // A pointer 0 means no area and has to stay 0; adding delta would make an address of it.
    if (const uint32_t v = get32(sig, word)) put32(sig, word, v + delta);
  };
  // A signal that is no call, or is shorter than its call's fixed layout, has just its base word
  // updated.
  if (ksl_fixed(number) && size >= ksl_fixed(number)) {
    uint8_t *header = nullptr, *vectors = nullptr;
    // Inner pointers are moved before outer ones: the vector's entries, then the header's words,
    // then the arguments. The lookups go by the old pointers and the old base, so moving an outer
    // pointer first would lose the way to those inside.
    if ((number == KSL_RECVMSG || number == KSL_SENDMSG) && ksl_area(sig, size, 1, KSL_MSGHDR_BYTES, &header) &&
        header) {
      const size_t h = size_t(header - reinterpret_cast<uint8_t*>(sig));
      const uint64_t count = get32(header, kMsgHeaderIovlen);
      // If the vector does not fit in the request its entries are left alone, but the header's own
      // pointers are still moved.
      if (count * KSL_IOVEC_BYTES <= size &&
          ksl_area_at(sig, size, h + kMsgHeaderIov, uint32_t(count * KSL_IOVEC_BYTES), &vectors) && vectors)
        for (uint64_t i = 0; i < count; ++i)
          move(size_t(vectors - reinterpret_cast<uint8_t*>(sig)) + KSL_IOVEC_BYTES * i);
      for (uint32_t word : {kMsgHeaderName, kMsgHeaderIov, kMsgHeaderControl}) move(h + word);
    }
    // Bit n of ksl_pointers marks argument n as a pointer: a mask of 0x12 would move arguments 1
    // and 4.
    for (unsigned n = 0; n < 7; ++n)
      if (ksl_pointers(number) >> n & 1) move(ksl_arg(n));
  }
  // Written last, since the lookups above still need the old base.
  put32(sig, KSL_BASE, own);
}

}  // namespace kosInet::detail
