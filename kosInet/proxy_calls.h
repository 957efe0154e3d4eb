// A proxy's reading of one request, and the calls it makes of the stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bsdsocket/init/bsd_proc.h"
#include "ose/ose.h"

namespace kosInet::detail {

// A request's words and areas. A pointer argument names the bytes at its
// value minus the base word, checked with their length against the
// request's size before any is touched.
class Request {
 public:
  explicit Request(ose::SIGNAL* sig);
  ose::SIGNAL* signal() const { return sig_; }
  ose::SIGSELECT number() const { return number_; }
  uint32_t size() const { return size_; }
  // Whether it holds its call's fixed layout.
  bool complete() const;
  // Argument n; 0 past the request's end (a close holds only its first).
  uint32_t arg(unsigned n) const;
  int fd() const { return int(arg(0)); }
  // The `length` bytes pointer argument n (or the pointer word at `word`)
  // names: 0 with *area set, null for a pointer 0 (`required`: EFAULT
  // then); EINVAL (22) for a length past any request (negative ones
  // among them), EFAULT (14) for bytes outside this one.
  int area(unsigned n, uint32_t length, uint8_t** area, bool required = false) const;
  int area_at(size_t word, uint32_t length, uint8_t** area, bool required = false) const;
  size_t offset_of(const uint8_t* p) const { return size_t(p - reinterpret_cast<const uint8_t*>(sig_)); }

 private:
  ose::SIGNAL* sig_;
  ose::SIGSELECT number_;
  uint32_t size_;
};

// A call's outcome: its result and BSD error number.
struct Outcome {
  int32_t result;
  int32_t error;
};
Outcome failed(int32_t error);

// Performs the request's call on the stack for the proxy of record p (not
// the two options the proxy takes itself). The owner a fcntl or ioctl sets,
// when not 0, becomes the proxy.
Outcome perform_call(bsdsocket::BsdProc* p, const Request& r);

// What the call is called in trace lines ("socket"); null for a number
// that is no call.
const char* call_name(ose::SIGSELECT number);

// The trace line before the call (and select's sets).
void trace_before(const Request& r, const char* proxy);
void trace_after(const Request& r, const char* proxy, const Outcome& o);

// Moves every pointer of the request by the distance from its base word to
// the buffer's own address, and makes that the base word: for a buffer
// that goes on to another process.
void relocate(ose::SIGNAL* sig);

}  // namespace kosInet::detail
