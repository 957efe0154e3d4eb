// The host's side of one NP's frames, for tests and benchmarks.

#include "hw/np4gs3/gp_host.h"

#include <algorithm>
#include <cstring>

#include "hw/np4gs3/gp.h"
#include "ose/arena.h"

namespace hw::np4gs3::testing {
namespace {

// Keeps one shared pool of equal buffers and gives the GP host driver the callbacks that take from
// it and return to it. GpHost::open must come first: it resets the state, fills the pool and hands
// the callbacks over. After that write copies a frame into a buffer and queues it, and serve runs
// the driver's interrupt work. The callbacks copy received frames into the up list and count
// finished transmissions, and both return the buffer to the pool. The functions at the end build
// control-point frames as byte vectors, the form write takes.
struct State {
  std::vector<uint32_t> free;
  std::vector<std::vector<uint8_t>> up;
  uint32_t completed = 0;
};
State g_host;

uint32_t take_buffer(uint32_t length, uint32_t* correlator, uint32_t) {
  // Zero means no buffer, whether the frame exceeds 1600 bytes or the pool is empty, and write
  // tests for it.
  if (length > GpHost::kBuffer || g_host.free.empty()) return 0;
  *correlator = 1;
  // The pool is a stack: the buffer given back last is the next one used.
  const uint32_t buffer = g_host.free.back();
  g_host.free.pop_back();
  return buffer;
}
void give_buffer(uint32_t buffer, uint32_t) { g_host.free.push_back(buffer); }
void frame_up(uint32_t length, uint32_t buffer, uint32_t correlator, uint32_t, uint32_t) {
  const auto* bytes = static_cast<const uint8_t*>(ose::fromWord32(buffer));
  // Copied before the buffer goes back, because the next taker may overwrite it.
  g_host.up.emplace_back(bytes, bytes + length);
  give_buffer(buffer, correlator);
}
void transmitted(uint32_t, uint32_t buffer, uint32_t correlator, uint32_t) {
  ++g_host.completed;
  give_buffer(buffer, correlator);
}
void exception(uint32_t, uint32_t) {}

}  // namespace

uint32_t GpHost::open(NpDevice* np) {
  // Frames and counts from an earlier open are discarded here, including those seen through a
  // reference that up returned.
  g_host = State{};
  const uint32_t d6 = np_d6_base(np);
  // Buffers lie end to end, the last one starting at d6 + 63 * 1600 = d6 + 100800.
  for (uint32_t i = 0; i < kBuffers; ++i) g_host.free.push_back(d6 + i * kBuffer);
  const GP_config_s config{.sc_bufsize = kBuffer,
                           .lc_bufsize = kBuffer,
                           .sd_bufsize = kBuffer,
                           .ld_bufsize = kBuffer,
                           .mailbox_base = np_mailbox_base(np),
                           .memory_base = d6,
                           .xmit_qsize = 8,
                           .rba_sc_qsize = 2,
                           .rba_lc_qsize = 2,
                           .rba_sd_qsize = 8,
                           .rba_ld_qsize = 8,
                           .rcv_c_qsize = 4,
                           .rcv_d_qsize = 16,
                           .unused = 0,
                           .mbxwrite = np_mbx_write,
                           .mbxread = np_mbx_read};
  uint32_t needed = 0;
  if (const uint32_t rc = GP_init(&config, &needed); rc != GP_RC_OK) return rc;
  // The driver's own memory starts behind the pool's 102400 bytes, rounded up to a multiple of
  // 128: a D6 base of 100 gives 102500, which becomes 102528.
  return GP_open((d6 + kBuffers * kBuffer + 127) & ~127u, take_buffer, give_buffer, frame_up, transmitted, exception, 1,
                 0);
}

bool GpHost::serve(const NpDevice* np) {
  if (!np_interrupt_asserted(np)) return false;
  uint32_t more = 0, doorbell = 0;
  // One pass may leave work behind, so the call repeats until the driver reports no more.
  do GP_interrupt(&more, &doorbell);
  while (more);
  return true;
}

bool GpHost::write(const std::vector<uint8_t>& frame) {
  uint32_t correlator = 0;
  const uint32_t buffer = take_buffer(uint32_t(frame.size()), &correlator, 2);
  if (!buffer) return false;
  std::memcpy(ose::fromWord32(buffer), frame.data(), frame.size());
  // Once accepted, the buffer is the driver's until transmitted returns it; a refused one is given
  // back below, or the pool would shrink with each refusal.
  if (GP_write(buffer, correlator, uint32_t(frame.size())) == GP_RC_OK) return true;
  give_buffer(buffer, correlator);
  return false;
}

std::vector<std::vector<uint8_t>>& GpHost::up() { return g_host.up; }
uint32_t GpHost::completed() { return g_host.completed; }
// Buffers that the driver holds at the moment are not counted.
uint32_t GpHost::free_buffers() { return uint32_t(g_host.free.size()); }

namespace {

// A data frame of subtype `subtype` around `payload`: the Ethernet header,
// the 18-byte layout (zeros but its subtype) and the 4 bytes behind the
// payload, which are not sent.
std::vector<uint8_t> data_frame(uint8_t subtype, const uint8_t* payload, uint32_t length) {
  // All bytes start as filler and the first 32 are then zeroed, so after the payload is copied
  // only the last 4 keep 0xEE. A payload of 100 bytes makes a vector of 136.
  std::vector<uint8_t> f(14 + 18 + length + 4, 0xEE);
  std::fill(f.begin(), f.begin() + 14 + 18, 0);
  // Byte 13 stays zero, which makes the Ethernet type 0xD200.
  f[12] = 0xD2;
  f[14] = subtype;
  std::copy(payload, payload + length, f.begin() + 14 + 18);
  return f;
}

void put32(uint8_t* at, uint32_t value) {
  // Most significant byte first: 0x0A000001 is stored as 0A 00 00 01.
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (24 - 8 * i));
}

}  // namespace

std::vector<uint8_t> d203_of(uint8_t realm, uint32_t lookup, const std::vector<uint8_t>& packet, bool ttlKept) {
  std::vector<uint8_t> f = data_frame(3, packet.data(), uint32_t(packet.size()));
  // Offsets in d count from the start of the 18-byte layout, where d[0] already holds the subtype.
  uint8_t* d = f.data() + 14;
  put32(d + 2, lookup);
  d[10] = 0xC0;  // protocol: IP, with the kit's high bit
  d[15] = realm;
  // Gives 0xC1 when the TTL is kept and 0xC0 otherwise.
  d[16] = uint8_t(12 << 4 | (ttlKept ? 1 : 0));
  return f;
}

std::vector<uint8_t> d205_u1_to(uint8_t np, uint8_t port, uint8_t realm, uint32_t nextHop,
                                const std::vector<uint8_t>& packet) {
  std::vector<uint8_t> f = data_frame(5, packet.data(), uint32_t(packet.size()));
  uint8_t* d = f.data() + 14;
  d[2] = np;
  d[3] = port;
  d[5] = realm;
  d[8] = port;  // the lid's target port
  d[10] = 1;    // fhf: IP
  // Fills d[14] to d[17], the end of the layout, so d[17] is the next hop's low byte here and not
  // an action as in d205_to.
  put32(d + 14, nextHop);
  return f;
}

std::vector<uint8_t> d201_of(const std::vector<uint8_t>& frame) {
  return data_frame(1, frame.data(), uint32_t(frame.size()));
}

std::vector<uint8_t> d205_to(uint8_t np, uint8_t port, const uint8_t* payload, uint32_t length) {
  std::vector<uint8_t> f = data_frame(5, payload, length);
  uint8_t* d = f.data() + 14;
  d[2] = np;
  d[3] = port;
  d[8] = port;   // the lid's target port
  d[10] = 0x0F;  // fhf: software jump
  d[17] = 3;     // action: data
  return f;
}

}  // namespace hw::np4gs3::testing
