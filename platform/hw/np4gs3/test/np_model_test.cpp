// The NP model's register windows, and the GP host driver and CAB library
// against its side of the queues and its register file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hw/np4gs3/cab.h"
#include "hw/np4gs3/gp.h"
#include "hw/np4gs3/gp_host.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_port_frames.h"
#include "hw/np4gs3/np_ports.h"
#include "hw/np4gs3/np_simulator.h"
#include "hw/np4gs3/scapy_port.h"
#include "np_model_test_support.h"
#include "hw/testing/free_port.h"
#include "hw/testing/netns.h"
#include "ose/arena.h"
#include "ose/test_kernel.h"

namespace hw::np4gs3 {
namespace {

constexpr uint32_t kSmall = 256, kLarge = 1560, kSmalls = 64, kLarges = 32;
constexpr uint32_t kCorrSmall = 1, kCorrLarge = 2;

// The host's buffers, laid out from the D6 base: small ones, then large.
struct HostPool {
  std::vector<uint32_t> small, large;
  uint32_t end = 0;
  uint32_t out() const { return kSmalls + kLarges - uint32_t(small.size() + large.size()); }
};
HostPool g_pool;

uint32_t pool_alloc(uint32_t length, uint32_t* correlator, uint32_t) {
  std::vector<uint32_t>& from = length <= kSmall ? g_pool.small : g_pool.large;
  if (length > kLarge || from.empty()) return 0;
  *correlator = length <= kSmall ? kCorrSmall : kCorrLarge;
  const uint32_t buffer = from.back();
  from.pop_back();
  return buffer;
}
void pool_free(uint32_t buffer, uint32_t correlator) {
  (correlator == kCorrSmall ? g_pool.small : g_pool.large).push_back(buffer);
}

struct Seen {
  std::vector<std::vector<uint8_t>> received;
  uint32_t completed = 0;
  std::vector<std::pair<uint32_t, uint32_t>> exceptions;
};
Seen g_seen;
void on_receive(uint32_t length, uint32_t buffer, uint32_t correlator, uint32_t, uint32_t) {
  const auto* bytes = static_cast<const uint8_t*>(ose::fromWord32(buffer));
  g_seen.received.emplace_back(bytes, bytes + length);
  pool_free(buffer, correlator);
}
void on_xmit_complete(uint32_t, uint32_t buffer, uint32_t correlator, uint32_t) {
  ++g_seen.completed;
  pool_free(buffer, correlator);
}
void on_exception(uint32_t type, uint32_t data) { g_seen.exceptions.emplace_back(type, data); }

std::vector<uint8_t> frame_of(uint32_t length, uint8_t seed) {
  std::vector<uint8_t> frame(length);
  for (uint32_t i = 0; i < length; ++i) frame[i] = uint8_t(seed + i * 7);
  return frame;
}

// Pages of [p, p + bytes) backed by memory.
size_t resident_pages(const void* p, size_t bytes) {
  std::vector<unsigned char> pages(bytes / ose::arena::kPage);
  if (mincore(const_cast<void*>(p), bytes, pages.data()) != 0) return SIZE_MAX;
  size_t n = 0;
  for (unsigned char page : pages) n += page & 1;
  return n;
}

class NpModelWindows : public ::testing::Test {
 protected:
  void run(const std::function<void()>& body) {
    ose::test::in_kernel([&] {
      model = NpModel::create(2);
      ASSERT_NE(model, nullptr);
      np = model->device(0);
      g_seen = Seen{};
      g_pool = HostPool{};
      uint32_t at = np_d6_base(np);
      for (uint32_t i = 0; i < kSmalls; ++i, at += kSmall) g_pool.small.push_back(at);
      for (uint32_t i = 0; i < kLarges; ++i, at += kLarge) g_pool.large.push_back(at);
      g_pool.end = (at + 127) & ~127u;
      body();
      model.reset();
    });
  }
  uint32_t mbx(uint32_t offset) const {
    uint32_t value = 0;
    np_mbx_read(np_mailbox_base(np) + offset, &value);
    return value;
  }
  // The host's GP driver on the model's mailbox, its block behind the pool.
  void open_host() {
    const GP_config_s config{.sc_bufsize = kSmall,
                             .lc_bufsize = kLarge,
                             .sd_bufsize = kSmall,
                             .ld_bufsize = kLarge,
                             .mailbox_base = np_mailbox_base(np),
                             .memory_base = np_d6_base(np),
                             .xmit_qsize = 8,
                             .rba_sc_qsize = 4,
                             .rba_lc_qsize = 4,
                             .rba_sd_qsize = 40,
                             .rba_ld_qsize = 16,
                             .rcv_c_qsize = 16,
                             .rcv_d_qsize = 64,
                             .unused = 0,
                             .mbxwrite = np_mbx_write,
                             .mbxread = np_mbx_read};
    uint32_t needed = 0;
    ASSERT_EQ(GP_init(&config, &needed), GP_RC_OK);
    ASSERT_EQ(GP_open(g_pool.end, pool_alloc, pool_free, on_receive, on_xmit_complete, on_exception, 7, 3000),
              GP_RC_OK);
  }
  // The host's doorbell work until no more is left.
  void serve_doorbell() {
    uint32_t more = 0, doorbell = 0;
    do GP_interrupt(&more, &doorbell);
    while (more);
  }
  std::unique_ptr<NpModel> model;
  NpDevice* np = nullptr;
};

TEST_F(NpModelWindows, TheWindowsLieApartAndTheMailboxRegistersClearByWritingTheirBits) {
  run([&] {
    const NpDevice* other = model->device(1);
    EXPECT_EQ(model->device(2), nullptr);
    EXPECT_EQ(np_mailbox_base(np), np_cab_base(np) + 0x10000);
    EXPECT_EQ(np_d6_base(np) % 128, 0u);
    EXPECT_GE(uint64_t(np_cab_base(other)), uint64_t(np_d6_base(np)) + (32u << 20));
    EXPECT_EQ(resident_pages(ose::fromWord32(np_d6_base(np)), 32u << 20), 0u);
    np_ring_e2h(np, GPH_RECEIVE_DATA | GPH_TRANSMIT_COMPLETE);
    EXPECT_EQ(mbx(GP_MBX_E2H_DOORBELL), GPH_RECEIVE_DATA | GPH_TRANSMIT_COMPLETE);
    EXPECT_EQ(mbx(GP_MBX_INT_STATUS), GP_INT_E2H_DOORBELL);
    EXPECT_FALSE(np_interrupt_asserted(np));  // not enabled
    np_mbx_write(np_mailbox_base(np) + GP_MBX_INT_ENABLE, GP_INT_E2H_DOORBELL);
    EXPECT_TRUE(np_interrupt_asserted(np));
    np_mbx_write(np_mailbox_base(np) + GP_MBX_E2H_DOORBELL, GPH_TRANSMIT_COMPLETE);
    EXPECT_EQ(mbx(GP_MBX_E2H_DOORBELL), GPH_RECEIVE_DATA);
    np_mbx_write(np_mailbox_base(np) + GP_MBX_INT_STATUS, GP_INT_E2H_DOORBELL);
    EXPECT_FALSE(np_interrupt_asserted(np));
    EXPECT_EQ(mbx(GP_MBX_INT_ENABLE), GP_INT_E2H_DOORBELL);
    // The other NP saw nothing of it.
    uint32_t value = 1;
    np_mbx_read(np_mailbox_base(other) + GP_MBX_E2H_DOORBELL, &value);
    EXPECT_EQ(value, 0u);
    // No register at the offset, or no window at the address: a write does
    // nothing and a read gives all ones.
    np_mbx_read(np_mailbox_base(np) + 0x40, &value);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    for (const uint32_t nowhere : {np_d6_base(np) + 0x5000, 0x10u, 0xFFFFF000u}) {
      np_mbx_write(nowhere + GP_MBX_INT_ENABLE, 1);
      np_cab_bus_write(nowhere + CAB_ADDRESS, 1);
      np_mbx_read(nowhere + GP_MBX_INT_ENABLE, &value);
      EXPECT_EQ(value, 0xFFFFFFFFu);
      np_cab_bus_read(nowhere + CAB_STATUS, &value);
      EXPECT_EQ(value, 0xFFFFFFFFu);
    }
  });
}

TEST_F(NpModelWindows, TheCabLibraryReachesTheRegisterFileUntilAResetRestoresIt) {
  run([&] {
    ASSERT_EQ(cab_init(np_cab_base(np), np_cab_bus_write, np_cab_bus_read), CAB_RC_OK);
    uint32_t value = 0;
    EXPECT_EQ(cab_read(0x200008F0, &value), CAB_RC_OK);
    EXPECT_EQ(value, 0x131u);
    EXPECT_EQ(cab_write(0xA0010043, 0x3C00), CAB_RC_OK);
    EXPECT_EQ(cab_masked_write(0xA0000110, 0xFFFFFFFF, 0x00200000), CAB_RC_OK);
    EXPECT_TRUE(np_cab_value(np, 0xA0010043, &value));
    EXPECT_EQ(value, 0x3C00u);
    EXPECT_TRUE(np_cab_value(np, 0xA0000110, &value));
    EXPECT_EQ(value, 0x00200000u);
    value = 9;
    EXPECT_EQ(cab_read(0xB0000000, &value), CAB_RC_NO_REGISTER);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(cab_write(0xB0000000, 1), CAB_RC_NO_REGISTER);
    EXPECT_FALSE(np_cab_value(np, 0xB0000000, &value));
    // The file holds as many registers as it has room for.
    uint32_t defined = 0;
    while (np_cab_define(np, 0x30000000 + defined, defined)) ++defined;
    EXPECT_LT(defined, NP_CAB_REGISTERS);
    EXPECT_TRUE(np_cab_define(np, 0x30000000, 77));  // one that is there is set
    EXPECT_EQ(cab_read(0x30000000, &value), CAB_RC_OK);
    EXPECT_EQ(value, 77u);
    np_reset(np);
    EXPECT_EQ(cab_read(0x30000000, &value), CAB_RC_NO_REGISTER);
    EXPECT_EQ(cab_read(0xA0010043, &value), CAB_RC_OK);
    EXPECT_EQ(value, 0u);
  });
}

TEST_F(NpModelWindows, FramesCrossTheGpQueuesBothWaysByteForByte) {
  run([&] {
    open_host();
    EXPECT_EQ(mbx(GP_MBX_CONTROL_BLOCK), g_pool.end);
    EXPECT_FALSE(np_interrupt_asserted(np));
    // 25 data frames of both buffer sizes and a control frame go up.
    std::vector<std::vector<uint8_t>> up;
    for (uint32_t i = 0; i < 25; ++i) {
      up.push_back(frame_of(i % 3 ? 60 + i : 1500 + i, uint8_t(i)));
      ASSERT_TRUE(np_gp_send_up(np, GP_Q_RCV_D, up.back().data(), uint32_t(up.back().size()))) << i;
    }
    ASSERT_TRUE(np_gp_send_up(np, GP_Q_RCV_C, up[0].data(), 20));
    EXPECT_TRUE(np_interrupt_asserted(np));
    serve_doorbell();
    EXPECT_FALSE(np_interrupt_asserted(np));
    EXPECT_EQ(mbx(GP_MBX_INT_ENABLE) & GP_INT_E2H_DOORBELL, GP_INT_E2H_DOORBELL);
    ASSERT_EQ(g_seen.received.size(), 26u);
    EXPECT_EQ(g_seen.received[0], std::vector(up[0].begin(), up[0].begin() + 20));
    EXPECT_EQ(std::vector(g_seen.received.begin() + 1, g_seen.received.end()), up);
    // Frames the host queues leave the NP as they were written.
    std::vector<std::vector<uint8_t>> down, sent;
    for (const uint32_t length : {60u, 61u, 1514u, 1518u}) {
      sent.push_back(frame_of(length, uint8_t(length)));
      uint32_t correlator = 0;
      const uint32_t buffer = pool_alloc(length, &correlator, 2);
      std::memcpy(ose::fromWord32(buffer), sent.back().data(), length);
      ASSERT_EQ(GP_write(buffer, correlator, length), GP_RC_OK);
    }
    EXPECT_EQ(np_wait_h2e_doorbell(np, 1000), PPC_TRANSMIT_FRAME);
    EXPECT_EQ(np_gp_take_transmits(np, [&](const uint8_t* f, uint32_t n) { down.emplace_back(f, f + n); }), 4u);
    EXPECT_EQ(down, sent);
    EXPECT_EQ(mbx(GP_MBX_E2H_DOORBELL), GPH_TRANSMIT_COMPLETE);
    serve_doorbell();
    EXPECT_EQ(g_seen.completed, 4u);
    const NpCounters counters = np_counters(np);
    EXPECT_EQ(counters.received, 26u);
    EXPECT_EQ(counters.transmitted, 4u);
    EXPECT_EQ(GP_close(), GP_RC_OK);
    EXPECT_EQ(g_pool.out(), 0u);
    // A closed block takes nothing.
    EXPECT_FALSE(np_gp_send_up(np, GP_Q_RCV_D, up[0].data(), 60));
    // Only the pages written are backed.
    EXPECT_LT(resident_pages(ose::fromWord32(np_d6_base(np)), 32u << 20), 64u);
  });
}

TEST_F(NpModelWindows, AFrameWithoutABufferIsDroppedAndCorruptHostQueuesNeverReachOutsideTheWindow) {
  run([&] {
    open_host();
    const std::vector<uint8_t> small = frame_of(100, 1), huge = frame_of(kLarge + 1, 2);
    EXPECT_FALSE(np_gp_send_up(np, GP_Q_RCV_D, huge.data(), uint32_t(huge.size())));
    // The control queues hold four small and four large buffers.
    for (uint32_t i = 0; i < 8; ++i) ASSERT_TRUE(np_gp_send_up(np, GP_Q_RCV_C, small.data(), 100)) << i;
    EXPECT_FALSE(np_gp_send_up(np, GP_Q_RCV_C, small.data(), 100));
    EXPECT_EQ(mbx(GP_MBX_E2H_DOORBELL) & GPH_NO_BUFFERS, GPH_NO_BUFFERS);
    EXPECT_EQ(np_counters(np).noBuffers, 2u);
    serve_doorbell();  // the host takes them and refills
    EXPECT_TRUE(np_gp_send_up(np, GP_Q_RCV_C, small.data(), 100));
    serve_doorbell();
    EXPECT_EQ(g_seen.received.size(), 9u);
    // A transmit whose buffer lies outside the window is skipped; the next
    // goes out.
    auto* cb = static_cast<uint8_t*>(ose::fromWord32(g_pool.end));
    uint8_t* xmitDesc = cb + GP_CB_QUEUES + GP_Q_XMIT * GP_QUEUE_DESC;
    uint8_t* ring = cb + ose::get32(xmitDesc, 0);
    auto& head = *reinterpret_cast<uint32_t*>(xmitDesc + 8);
    ose::put32(ring, 0, np_cab_base(np));
    ose::put32(ring, 8, 64);
    ose::put32(ring + GP_ENTRY, 0, np_d6_base(np));
    ose::put32(ring + GP_ENTRY, 8, 64);
    head = 2;
    uint32_t taken = 0;
    EXPECT_EQ(np_gp_take_transmits(np, [&](const uint8_t*, uint32_t) { ++taken; }), 2u);
    EXPECT_EQ(taken, 1u);
    EXPECT_EQ(np_counters(np).transmitErrors, 1u);
    // A producer count beyond the ring closes the NP's side: the host reads
    // the fatal code and closes too.
    head = 100;
    EXPECT_EQ(np_gp_take_transmits(np, [&](const uint8_t*, uint32_t) { ++taken; }), 0u);
    EXPECT_EQ(taken, 1u);
    EXPECT_EQ(ose::get32(cb, GP_CB_FATAL), NP_GP_FATAL_QUEUES);
    head = 2;
    serve_doorbell();
    ASSERT_FALSE(g_seen.exceptions.empty());
    EXPECT_EQ(g_seen.exceptions.back(), std::make_pair(0u, NP_GP_FATAL_QUEUES));
    EXPECT_EQ(GP_close(), GP_RC_NOT_OPEN);
    // A block named outside the window is not one.
    np_mbx_write(np_mailbox_base(np) + GP_MBX_CONTROL_BLOCK, np_cab_base(np));
    EXPECT_FALSE(np_gp_send_up(np, GP_Q_RCV_C, small.data(), 100));
  });
}

TEST_F(NpModelWindows, WaitsEndOnTheLineOrTheDoorbellAndOtherwiseAtTheirDeadline) {
  run([&] {
    EXPECT_FALSE(np_wait_interrupt(np, 10));
    EXPECT_EQ(np_wait_h2e_doorbell(np, 10), 0u);
    std::thread waiter([&] {
      EXPECT_TRUE(np_wait_interrupt(np, 60'000));
      EXPECT_EQ(np_wait_h2e_doorbell(np, 60'000), PPC_TRANSMIT_FRAME);
    });
    np_ring_e2h(np, GPH_RECEIVE_DATA);
    np_mbx_write(np_mailbox_base(np) + GP_MBX_INT_ENABLE, GP_INT_E2H_DOORBELL);  // raises the line
    np_mbx_write(np_mailbox_base(np) + GP_MBX_H2E_DOORBELL, PPC_TRANSMIT_FRAME);
    waiter.join();
    EXPECT_EQ(mbx(GP_MBX_H2E_DOORBELL), 0u);  // taken by the wait
  });
}

// A d205 of variant uj3 from the control point: `payload` out of port
// `port` of NP `np`.
std::vector<uint8_t> d205_to(uint8_t np, uint8_t port, const std::vector<uint8_t>& payload) {
  return np4gs3::testing::d205_to(np, port, payload.data(), uint32_t(payload.size()));
}

// The card's ports over UDP links, with the host's GP driver on the NP's
// queues and the test at the far end of each link.
class NpModelPorts : public NpModelWindows {
 protected:
  // Serves the host's doorbell until `done`, for at most 10 s.
  bool serve_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (np_wait_interrupt(np, 20)) serve_doorbell();
    }
    return true;
  }
  void queue(const std::vector<uint8_t>& frame) {
    uint32_t correlator = 0;
    const uint32_t buffer = pool_alloc(uint32_t(frame.size()), &correlator, 2);
    ASSERT_NE(buffer, 0u);
    std::memcpy(ose::fromWord32(buffer), frame.data(), frame.size());
    ASSERT_EQ(GP_write(buffer, correlator, uint32_t(frame.size())), GP_RC_OK);
  }
};

TEST_F(NpModelPorts, FramesOfEverySizeCrossBetweenALinkAndTheHostAndTheRestIsDroppedAndCounted) {
  run([&] {
    open_host();
    std::vector<NpPortLink> links;
    const std::unique_ptr<FrameLink> far = udp_port(&links, 3);
    ASSERT_NE(far, nullptr);
    const std::unique_ptr<FrameLink> farOfNp1 = udp_port(&links, 3);
    ASSERT_NE(farOfNp1, nullptr);
    links.back().np = 1;
    std::string error;
    links.push_back({7, 1, FrameLink::open_udp(0, hw::testing::test_port(), &error)});  // no such NP
    NpPorts ports(*model, std::move(links));
    const std::vector<uint32_t> lengths = {60, 61, 1514, 1518};
    for (const uint32_t length : lengths) ASSERT_TRUE(far->send(frame_of(length, uint8_t(length)).data(), length));
    const std::vector<uint8_t> tooLong = frame_of(NpPorts::kMaxFrame + 1, 9);
    ASSERT_TRUE(far->send(tooLong.data(), tooLong.size()));
    ASSERT_TRUE(serve_until([&] { return ports.counters().received == 5; }));
    ASSERT_TRUE(serve_until([&] { return g_seen.received.size() == 4; }));
    for (size_t i = 0; i < lengths.size(); ++i) {
      const std::vector<uint8_t> frame = frame_of(lengths[i], uint8_t(lengths[i]));
      EXPECT_EQ(g_seen.received[i], np_port_d204(0, 3, frame.data(), lengths[i], uint16_t(i))) << lengths[i];
    }
    // Down: each size out of port 3; one for NP 1 (by its target blade),
    // though queued to NP 0, out of NP 1's port 3; a port without a link, an NP the card lacks
    // and a frame that is no d205 go nowhere.
    for (const uint32_t length : lengths) queue(d205_to(0, 3, frame_of(length, uint8_t(length + 1))));
    np_set_target_blade(model->device(1), 3);  // as its agent's registration names it
    queue(d205_to(3, 3, frame_of(70, 5)));
    queue(d205_to(0, 4, frame_of(60, 0)));
    queue(d205_to(7, 1, frame_of(60, 0)));
    queue(frame_of(80, 0));
    for (const uint32_t length : lengths) EXPECT_EQ(next_frame(*far), frame_of(length, uint8_t(length + 1)));
    EXPECT_EQ(next_frame(*farOfNp1), frame_of(70, 5));
    ASSERT_TRUE(serve_until([&] { return g_seen.completed == 8; }));
    const NpPortCounters counters = ports.counters();
    EXPECT_EQ(counters.sentUp, 4u);
    EXPECT_EQ(counters.upDropped, 1u);
    EXPECT_EQ(counters.transmitted, 8u);
    EXPECT_EQ(counters.sentOut, 5u);
    EXPECT_EQ(counters.outDropped, 3u);
    EXPECT_NE(np_port_counts(model->device(1), 3, 2), std::vector<uint32_t>(NP_PORT_TX_COUNTERS)) << "NP 1 counts it";
    // Port 3's counter blocks: on the wire (with the check sequence) 64,
    // 65, 1518 and 1522 bytes each way; in one multicast (an odd first
    // byte), out three.
    std::vector<uint32_t> rx(NP_PORT_RX_COUNTERS), tx(NP_PORT_TX_COUNTERS);
    for (uint32_t place : {2, 3, 7, 8}) rx[place] = tx[place] = 1;
    rx[11] = 3, rx[13] = 1, rx[14] = 4, rx[18] = 3169;
    tx[18] = 1, tx[20] = 3, tx[21] = 3169;
    EXPECT_EQ(np_port_counts(np, 3, 1), rx);
    EXPECT_EQ(np_port_counts(np, 3, 3), rx) << "the packet-over-SONET numbers of the same";
    EXPECT_EQ(np_port_counts(np, 3, 2), tx);
    EXPECT_EQ(np_port_counts(np, 4, 2), std::vector<uint32_t>(NP_PORT_TX_COUNTERS)) << "port 4 has no link";
    EXPECT_TRUE(np_port_counts(np, 3, 5).empty());
    EXPECT_TRUE(np_port_counts(np, 64, 1).empty());
    // Once NP 0's agent has named it blade 2, its d204s name it so too.
    np_set_target_blade(np, 2);
    const std::vector<uint8_t> named = frame_of(60, 6);
    ASSERT_TRUE(far->send(named.data(), named.size()));
    ASSERT_TRUE(serve_until([&] { return g_seen.received.size() == 5; }));
    EXPECT_EQ(g_seen.received[4], np_port_d204(2, 3, named.data(), 60, 4));
    EXPECT_EQ(GP_close(), GP_RC_OK);
    EXPECT_EQ(g_pool.out(), 0u);
    np_reset(np);
    EXPECT_EQ(np_port_counts(np, 3, 1), std::vector<uint32_t>(NP_PORT_RX_COUNTERS));
  });
}

// Port mirroring: the frames in and out of the mirrored port, each
// direction as asked, copied out of the observing port; none once stopped
// or while the observing port is not the NP's.
TEST_F(NpModelPorts, AMirroredPortsFramesAreCopiedOutOfTheObservingPortPerDirection) {
  run([&] {
    open_host();
    std::vector<NpPortLink> links;
    const std::unique_ptr<FrameLink> mirrored = udp_port(&links, 1);
    const std::unique_ptr<FrameLink> observing = udp_port(&links, 2);
    ASSERT_NE(mirrored, nullptr);
    ASSERT_NE(observing, nullptr);
    NpPorts ports(*model, std::move(links));
    const auto quiet = [](FrameLink& end) {
      pollfd fd{end.fd(), POLLIN, 0};
      return ::poll(&fd, 1, 200) == 0;
    };
    const struct {
      bool in, out, observed;
    } cases[] = {{true, true, true}, {true, false, true}, {false, true, true}, {true, true, false}};
    uint32_t sent = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.in) + std::to_string(c.out) + std::to_string(c.observed));
      np_set_observing_port(np, c.observed, 2);
      np_set_mirroring(np, {true, 1, c.in, c.out, np_cab_base(np), 2});
      const std::vector<uint8_t> in = frame_of(60, 0x10), out = frame_of(61, 0x20);
      ASSERT_TRUE(mirrored->send(in.data(), in.size()));
      ++sent;
      ASSERT_TRUE(serve_until([&] { return g_seen.received.size() == sent; }));
      if (c.in && c.observed) {
        EXPECT_EQ(next_frame(*observing), in);
      }
      queue(d205_to(0, 1, out));
      EXPECT_EQ(next_frame(*mirrored), out);
      if (c.out && c.observed) {
        EXPECT_EQ(next_frame(*observing), out);
      }
      EXPECT_TRUE(quiet(*observing)) << "no other copy";
    }
    np_set_observing_port(np, true, 2);
    np_set_mirroring(np, {});
    const std::vector<uint8_t> frame = frame_of(100, 0x30);
    ASSERT_TRUE(mirrored->send(frame.data(), frame.size()));
    ++sent;
    ASSERT_TRUE(serve_until([&] { return g_seen.received.size() == sent; }));
    EXPECT_TRUE(quiet(*observing)) << "stopped";
    EXPECT_EQ(GP_close(), GP_RC_OK);
  });
}

// A Gigabit port's TBI status follows its link's carrier: a UDP link is
// always up, a TAP's as Linux has it; no other port's register changes.
TEST_F(NpModelPorts, AGigabitPortsTbiStatusFollowsItsLinksCarrier) {
  hw::testing::TestNetns netns("npcar");
  run([&] {
    const auto status = [&](uint32_t dmu) {
      uint32_t value = 0;
      np_cab_value(np, NpPorts::kTbiStatusBase + dmu * NpPorts::kTbiStride, &value);
      return value;
    };
    const auto within = [](const std::function<bool()>& done) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return true;
    };
    constexpr uint32_t kUp = NpPorts::kTbiAnegComplete | NpPorts::kTbiLink;
    std::vector<NpPortLink> links;
    const std::unique_ptr<FrameLink> far = udp_port(&links, 1);
    ASSERT_NE(far, nullptr);
    const std::unique_ptr<FrameLink> fastEthernet = udp_port(&links, 4 | 2);
    ASSERT_NE(fastEthernet, nullptr);
    const std::string tap = "npc" + std::to_string(::getpid());
    std::string error;
    const bool withTap = netns.made();
    if (withTap) {
      links.push_back({0, 3, FrameLink::open_tap(tap, &error, netns.name())});
      ASSERT_NE(links.back().link, nullptr) << error;
      ASSERT_EQ(netns.run("ip link set dev " + tap + " up"), 0);
    }
    NpPorts ports(*model, std::move(links));
    EXPECT_TRUE(within([&] { return status(1) == kUp; })) << std::hex << status(1);
    EXPECT_EQ(status(0), 0u);
    EXPECT_EQ(status(2), 0u) << "port 6 is no DMU's Gigabit port";
    if (!withTap) GTEST_SKIP() << "no namespace for the TAP: " << netns.why();
    EXPECT_TRUE(within([&] { return status(3) == kUp; })) << std::hex << status(3);
    ASSERT_EQ(netns.run("ip link set dev " + tap + " down"), 0);
    EXPECT_TRUE(within([&] { return status(3) == 0; })) << std::hex << status(3);
    ASSERT_EQ(netns.run("ip link set dev " + tap + " up"), 0);
    EXPECT_TRUE(within([&] { return status(3) == kUp; })) << std::hex << status(3);
  });
}

TEST(NpPortLinks, AProfileValueOpensAUdpLinkOrATapAndABadOneNothing) {
  std::string description, error;
  const uint16_t local = hw::testing::test_port(), peer = hw::testing::test_port();
  const std::string udp = "udp:" + std::to_string(local) + ":" + std::to_string(peer);
  std::unique_ptr<FrameLink> link = np_open_port_link(udp, &description, &error);
  ASSERT_NE(link, nullptr) << error;
  EXPECT_EQ(description, "udp 127.0.0.1:" + std::to_string(local) + " to :" + std::to_string(peer));
  // A TAP name opens the TAP with the rights, else UDP between free ports.
  const std::string tap = "npt" + std::to_string(::getpid() % 100000);
  link = np_open_port_link(tap, &description, &error);
  ASSERT_NE(link, nullptr) << error;
  EXPECT_EQ(description, link->is_tap() ? "TAP " + tap
                                        : "udp 127.0.0.1:" + std::to_string(link->local_port()) +
                                              " to :" + std::to_string(link->peer_port()));
  link.reset();
  // <name>@<netns>: the TAP is made in the namespace.
  if (hw::testing::TestNetns netns("npat"); netns.made()) {
    link = np_open_port_link(tap + "@" + netns.name(), &description, &error);
    ASSERT_NE(link, nullptr) << error;
    EXPECT_EQ(description, "TAP " + tap);
    EXPECT_EQ(netns.run("ip link show dev " + tap + " >/dev/null"), 0) << "in the namespace";
    EXPECT_NE(std::system(("ip link show dev " + tap + " >/dev/null 2>&1").c_str()), 0) << "not beside the box";
    link.reset();
  }
  for (const char* bad : {"udp:1", "udp:a:2", "udp:70000:1", "udp:1:", "udp::1", "udp:1:2:3"}) {
    error.clear();
    EXPECT_EQ(np_open_port_link(bad, &description, &error), nullptr) << bad;
    EXPECT_EQ(error, "\"" + std::string(bad) + "\" is not udp:<local>:<peer>") << bad;
  }
}

// Real frames of Linux's through a TAP port: scapy sends UDP frames of 60,
// 61 and 1514 bytes and a tagged one of 1518 into the port, and sniffs
// what the host sends out of it.
TEST_F(NpModelPorts, LinuxFramesOfEverySizeCrossATapPortBothWays) {
  if (!ScapyPort::available()) GTEST_SKIP() << "python3-scapy is missing (tools/setup installs it)";
  hw::testing::TestNetns netns("npns");
  if (!netns.made()) GTEST_SKIP() << "no namespace for the TAP: " << netns.why();
  run([&] {
    open_host();
    std::string error;
    const std::string tap = "npt" + std::to_string(::getpid());
    std::vector<NpPortLink> links;
    links.push_back({0, 3, FrameLink::open_tap(tap, &error, netns.name())});
    ASSERT_NE(links[0].link, nullptr) << error;
    ASSERT_EQ(netns.run("ip link set dev " + tap + " up"), 0);
    NpPorts ports(*model, std::move(links));
    ScapyPort scapy(netns.name(), tap);
    const std::vector<std::vector<uint8_t>> in = scapy.send();
    ASSERT_EQ(in.size(), 4u);
    // Linux sends frames of its own too: each of scapy's is among the d204s.
    const auto came_up = [&](const std::vector<uint8_t>& frame) {
      return std::any_of(g_seen.received.begin(), g_seen.received.end(), [&](const std::vector<uint8_t>& d204) {
        return d204.size() == frame.size() + 36 && std::equal(frame.begin(), frame.end(), d204.begin() + 36) &&
               d204[14 + 12] == 3 && d204[14 + 13] == 6;  // IPv4, a unicast forwarding miss
      });
    };
    ASSERT_TRUE(serve_until([&] { return std::all_of(in.begin(), in.end(), came_up); }));
    ASSERT_TRUE(scapy.start_sniff(4));
    std::vector<std::vector<uint8_t>> out;
    for (std::vector<uint8_t> frame : in) {
      frame.back() ^= 0xFF;  // the host's, not Linux's own
      out.push_back(frame);
      queue(d205_to(0, 3, frame));
    }
    EXPECT_EQ(scapy.sniffed(), out);
    ASSERT_TRUE(serve_until([&] { return g_seen.completed == 4; }));
    EXPECT_EQ(GP_close(), GP_RC_OK);
  });
}

TEST_F(NpModelPorts, TenThousandRoundTripsLeaveEveryBufferInThePool) {
  run([&] {
    open_host();
    std::vector<NpPortLink> links;
    const std::unique_ptr<FrameLink> far = udp_port(&links, 0);
    ASSERT_NE(far, nullptr);
    NpPorts ports(*model, std::move(links));
    for (uint32_t i = 0; i < 10'000; ++i) {
      const std::vector<uint8_t> frame = frame_of(60 + i % 1459, uint8_t(i));
      ASSERT_TRUE(far->send(frame.data(), frame.size())) << i;
      ASSERT_TRUE(serve_until([&] { return g_seen.received.size() == 1; })) << i;
      const std::vector<uint8_t> up = g_seen.received.back();
      g_seen.received.clear();
      ASSERT_EQ(up.size(), frame.size() + 36) << i;
      queue(d205_to(0, 0, std::vector<uint8_t>(up.begin() + 36, up.end())));
      ASSERT_EQ(next_frame(*far), frame) << i;
    }
    ASSERT_TRUE(serve_until([&] { return g_seen.completed == 10'000; }));
    EXPECT_EQ(ports.counters().outDropped + ports.counters().upDropped, 0u);
    EXPECT_EQ(GP_close(), GP_RC_OK);
    EXPECT_EQ(g_pool.out(), 0u);
  });
}

// The simulator front end of NP 1 with the agent's end of its connection
// played by the test.
class NpSimulatorPorts : public NpModelPorts {
 protected:
  // Waits up to 10 s for `done`: the front end counts on its own thread.
  template <typename Done>
  static bool within_10s(Done done) {
    for (int waited = 0; !done() && waited < 1000; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }
  // A connection to the front end, once it took it (-1 when it did not).
  static int connect_to(const NpSimulator& sim, uint64_t connections) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(sim.port());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return -1;
    return within_10s([&] { return sim.connections() >= connections; }) && sim.connections() == connections ? fd : -1;
  }
  static std::vector<uint8_t> message(uint16_t flags, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> m = {uint8_t(flags >> 8), uint8_t(flags), uint8_t(body.size() >> 8), uint8_t(body.size())};
    m.insert(m.end(), body.begin(), body.end());
    return m;
  }
  // `n` bytes from the connection, or fewer when none came within 10 s.
  static std::vector<uint8_t> read_bytes(int fd, size_t n) {
    std::vector<uint8_t> got(n);
    size_t have = 0;
    pollfd wait{fd, POLLIN, 0};
    while (have < n && ::poll(&wait, 1, 10'000) == 1) {
      const ssize_t r = ::recv(fd, got.data() + have, n - have, 0);
      if (r <= 0) break;
      have += size_t(r);
    }
    got.resize(have);
    return got;
  }
};

TEST_F(NpSimulatorPorts, FramesCrossBetweenAPortAndTheConnectionAndCommandsAreOnlyCounted) {
  std::string error;
  std::vector<NpPortLink> links;
  const std::unique_ptr<FrameLink> far = udp_port(&links, 3);
  ASSERT_NE(far, nullptr);
  links[0].np = 1;
  const std::unique_ptr<FrameLink> otherNp = udp_port(&links, 3);  // NP 0's: closed
  std::unique_ptr<NpSimulator> sim = NpSimulator::create(1, std::move(links), 0, &error);
  ASSERT_NE(sim, nullptr) << error;
  // Without a connection a port's frame goes nowhere.
  const std::vector<uint8_t> early = frame_of(60, 1);
  ASSERT_TRUE(far->send(early.data(), early.size()));
  within_10s([&] { return sim->counters().upDropped >= 1; });
  EXPECT_EQ(sim->counters().upDropped, 1u);

  int agent = connect_to(*sim, 1);
  ASSERT_GE(agent, 0);
  const std::vector<uint8_t> up = frame_of(61, 2);
  ASSERT_TRUE(far->send(up.data(), up.size()));
  const std::vector<uint8_t> d204 = np_port_d204(1, 3, up.data(), 61, 1);
  EXPECT_EQ(read_bytes(agent, 4 + d204.size()), message(0, d204));

  // A command, then a d205 cut in two writes: the frame leaves port 3.
  const std::vector<uint8_t> out = frame_of(1514, 3);
  std::vector<uint8_t> stream = message(1, std::vector<uint8_t>(12, 0x11));
  const std::vector<uint8_t> d205 = message(0, d205_to(1, 3, out));
  stream.insert(stream.end(), d205.begin(), d205.end());
  const size_t cut = stream.size() - 700;
  ASSERT_EQ(::send(agent, stream.data(), cut, 0), ssize_t(cut));
  ASSERT_EQ(::send(agent, stream.data() + cut, stream.size() - cut, 0), ssize_t(stream.size() - cut));
  EXPECT_EQ(next_frame(*far), out);
  EXPECT_EQ(sim->commands(), 1u);

  // A connection that ends mid-message loses that message only: the next
  // one is served from its start.
  const std::vector<uint8_t> partial = {0, 0, 0, 100, 1, 2, 3};
  ASSERT_EQ(::send(agent, partial.data(), partial.size(), 0), ssize_t(partial.size()));
  ::close(agent);
  agent = connect_to(*sim, 2);
  ASSERT_GE(agent, 0);
  const std::vector<uint8_t> again = message(0, d205_to(1, 3, frame_of(60, 4)));
  ASSERT_EQ(::send(agent, again.data(), again.size(), 0), ssize_t(again.size()));
  EXPECT_EQ(next_frame(*far), frame_of(60, 4));
  ::close(agent);
  // The frame leaves its port before the front end counts it.
  within_10s([&] { return sim->counters().sentOut >= 2; });
  const NpPortCounters counters = sim->counters();
  EXPECT_EQ(counters.sentUp, 1u);
  EXPECT_EQ(counters.sentOut, 2u);
  EXPECT_EQ(counters.outDropped, 0u);
}

}  // namespace
}  // namespace hw::np4gs3
