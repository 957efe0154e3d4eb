// The simulator transport's receive reassembly.

#include "hal/agent/support/np4gsx/aso/pts/ose/sim/np_pts_sim.h"

#include <algorithm>
#include <cstring>

#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"

namespace hal {
namespace {

uint32_t body_length(const uint8_t* header) { return ose::get16(header, 2); }

// Starts keeping a message of `length` body bytes from its first `n` bytes
// (header included); without a copy its bytes are only counted.
void keep(sim_pts_rcv_state_s* s, const uint8_t* from, uint32_t n, uint32_t length) {
  s->save_buf = static_cast<uint8_t*>(loadmod::malloc(length + SIM_HEADER_BYTES));
  if (s->save_buf) std::memcpy(s->save_buf, from, n);
  s->bytes_saved = n;
  s->bytes_remaining = length + SIM_HEADER_BYTES - n;
}

void forget(sim_pts_rcv_state_s* s) {
  loadmod::free(s->save_buf);
  s->save_buf = nullptr;
  s->bytes_saved = 0;
  s->bytes_remaining = 0;
}

// Completes a header begun in an earlier read; the bytes taken.
uint32_t complete_header(sim_pts_rcv_state_s* s, const uint8_t* p, uint32_t n, sim_pts_deliver_t deliver) {
  SS_TDEBUG(NP_PTS_COMPONENT, "continuing command header spanning multiple buffers");
  const uint32_t take = std::min(n, SIM_HEADER_BYTES - s->bytes_saved);
  std::memcpy(s->header + s->bytes_saved, p, take);
  s->bytes_saved += take;
  if (s->bytes_saved < SIM_HEADER_BYTES) return take;
  const uint32_t length = body_length(s->header);
  SS_TDEBUG(NP_PTS_COMPONENT, "finally got command header spanning multiple buffers, cmd_size = %d", int(length));
  if (length == 0) {
    // An empty body is complete with its header: nothing stays saved.
    deliver(0, s->header + SIM_HEADER_BYTES);
    forget(s);
  } else {
    keep(s, s->header, SIM_HEADER_BYTES, length);
  }
  return take;
}

// Adds to the body of a message begun in an earlier read; the bytes taken.
uint32_t continue_body(sim_pts_rcv_state_s* s, const uint8_t* p, uint32_t n, sim_pts_deliver_t deliver) {
  if (n < s->bytes_remaining) {
    SS_TDEBUG(NP_PTS_COMPONENT, "received %d more bytes of command spanning multiple buffers", int(n));
    if (s->save_buf) std::memcpy(s->save_buf + s->bytes_saved, p, n);
    s->bytes_saved += n;
    s->bytes_remaining -= n;
    return n;
  }
  const uint32_t take = s->bytes_remaining;
  if (s->save_buf) {
    std::memcpy(s->save_buf + s->bytes_saved, p, take);
    const uint32_t length = body_length(s->save_buf);
    SS_TDEBUG(NP_PTS_COMPONENT, "received remainder of spanning command, size = %d", int(length));
    deliver(length, s->save_buf + SIM_HEADER_BYTES);
  }
  forget(s);
  return take;
}

// A message that starts in this read; the bytes taken.
uint32_t start_message(sim_pts_rcv_state_s* s, const uint8_t* p, uint32_t n, sim_pts_deliver_t deliver) {
  if (n < SIM_HEADER_BYTES) {
    SS_TDEBUG(NP_PTS_COMPONENT, "rcv_size: %d, less than a command header", int(n));
    std::memcpy(s->header, p, n);
    s->bytes_saved = n;
    s->bytes_remaining = SIM_HEADER_PENDING;
    return n;
  }
  const uint32_t length = body_length(p);
  if (length > n - SIM_HEADER_BYTES) {
    SS_TDEBUG(NP_PTS_COMPONENT, "received command that spans buffer (cmd_size %d, rcv_size %d)", int(length), int(n));
    keep(s, p, n, length);
    return n;
  }
  SS_TDEBUG(NP_PTS_COMPONENT, "rcv_size: %d, cmd_size: %d", int(n), int(length));
  deliver(length, p + SIM_HEADER_BYTES);
  return length + SIM_HEADER_BYTES;
}

}  // namespace

void sim_pts_parse(sim_pts_rcv_state_s* state, const uint8_t* data, uint32_t n, sim_pts_deliver_t deliver) {
  while (n > 0) {
    uint32_t taken = 0;
    if (state->bytes_remaining == SIM_HEADER_PENDING)
      taken = complete_header(state, data, n, deliver);
    else if (state->bytes_remaining != 0)
      taken = continue_body(state, data, n, deliver);
    else
      taken = start_message(state, data, n, deliver);
    data += taken;
    n -= taken;
  }
}

void sim_pts_rcv_reset(sim_pts_rcv_state_s* state) { forget(state); }

}  // namespace hal
