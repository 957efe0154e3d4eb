// The PCI transport against the NP model's side of the GP queues, its
// mailbox and its CAB registers: frames out in the buffer their length
// calls for, frames up in slices with the doorbell's continuation, the poll
// helper, and the device server's commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/support/np4gsx/aso/pts/ose/d6mms.h"
#include "hal/agent/support/np4gsx/aso/pts/ose/np_pts.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "hw/np4gs3/np_model.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

using npdd::NpDevice;
using npdd::NpModel;

// A driver's buffer holding `length` bytes of a pattern.
uint8_t* frame_buffer(uint32_t length) {
  uint8_t* rbuf = np_ss_get_Rbuf(length);
  uint8_t* payload = npdd::np_rbuf_payload(rbuf);
  for (uint32_t i = 0; i < length; ++i) payload[i] = uint8_t(i * 3 + 1);
  ose::put32(rbuf, npdd::np_rbuf::kLength, length);
  return rbuf;
}

class PciTransport : public AsoTest {
 protected:
  void run(const std::function<void()>& body) {
    runAso([&] {
      model = NpModel::create(1);
      ASSERT_NE(model, nullptr);
      np = model->device(0);
      act([&] { start_system_services(process->dispatcher); });
      body();
      model.reset();
    });
  }
  std::vector<uint8_t> config(uint8_t polling, uint32_t transport = NP_PTS_TRANSPORT_PCI) const {
    std::vector<uint8_t> c(np_pts_config_s::kBytes);
    ose::put32(c.data(), np_pts_config_s::kTransport, transport);
    ose::put32(c.data(), np_pts_config_s::kDispatcher, ose::toWord32(process->dispatcher));
    ose::put32(c.data(), np_pts_config_s::kD6Base, npdd::np_d6_base(np));
    ose::put32(c.data(), np_pts_config_s::kMailboxBase, npdd::np_mailbox_base(np));
    ose::put32(c.data(), np_pts_config_s::kCabBase, npdd::np_cab_base(np));
    ose::put8(c.data(), np_pts_config_s::kPolling, polling);
    return c;
  }
  // Starts and opens the transport in the agent process; `started` runs
  // between the two (opening fills the receive queues, whose allocations'
  // traces fill the debug ring).
  void start(
      uint8_t polling, const std::function<void()>& started = [] {}) {
    act([&] {
      const std::vector<uint8_t> c = config(polling);
      ASSERT_EQ(pts_init(c.data()), 0u);
    });
    started();
    act([&] { ASSERT_EQ(pts_open(), 0u); });
  }
  // The frames the NP took from the transmit queue, with their offsets in D6.
  struct Sent {
    std::vector<uint8_t> bytes;
    uint32_t offset;
  };
  std::vector<Sent> take_sent() {
    std::vector<Sent> sent;
    const uint8_t* d6 = ose::fromWord32<uint8_t>(npdd::np_d6_base(np));
    npdd::np_gp_take_transmits(np, [&](const uint8_t* f, uint32_t n) {
      sent.push_back({{f, f + n}, uint32_t(f - d6)});
    });
    return sent;
  }
  uint32_t mbx(uint32_t offset) const {
    uint32_t value = 0;
    npdd::np_mbx_read(npdd::np_mailbox_base(np) + offset, &value);
    return value;
  }
  std::unique_ptr<NpModel> model;
  NpDevice* np = nullptr;
};

constexpr uint32_t kSmallPoolEnd = 65010 * 256, kLargePoolEnd = kSmallPoolEnd + 8005 * 1560;

TEST_F(PciTransport, NothingRunsBeforeInitAndAnUnknownTransportStartsNothing) {
  run([&] {
    act([&] {
      uint8_t* rbuf = frame_buffer(60);
      uint32_t value = 0;
      const pts_cab_request_s read{NP_PTS_CAB_READ, 0x200008F0, &value, 0};
      EXPECT_EQ(pts_transmit(rbuf), NP_RC_PTS_NOT_INITIALIZED);
      EXPECT_EQ(pts_open(), NP_RC_PTS_NOT_INITIALIZED);
      EXPECT_EQ(pts_cab_access(&read), NP_RC_PTS_NOT_INITIALIZED);
      const std::vector<uint8_t> c = config(1, 2);
      EXPECT_EQ(pts_init(c.data()), NP_RC_PTS_NOT_IMPLEMENTED);
      EXPECT_EQ(pts_transmit(rbuf), NP_RC_PTS_NOT_INITIALIZED) << "nothing was started";
      np_ss_ret_Rbuf(rbuf);
    });
    EXPECT_EQ(ringCount("initializing GPDD"), 0);
  });
}

TEST_F(PciTransport, FramesGoOutInTheBufferTheirLengthCallsFor) {
  run([&] {
    start(1);
    struct Case {
      uint32_t payload;
      uint32_t rc;
      uint32_t poolEnd;  // the frame lies below it (0: not sent)
    };
    const Case cases[] = {
        {252, 0, kSmallPoolEnd},
        {253, 0, kLargePoolEnd},
        {1556, 0, kLargePoolEnd},
        {14336, 0, UINT32_MAX},
        {14337, NP_RC_PTS_TX_DATA_TOO_LARGE, 0},
        {65661, NP_RC_PTS_TX_DATA_TOO_LARGE, 0},
    };
    for (const Case& c : cases) {
      act([&] {
        uint8_t* rbuf = frame_buffer(c.payload);
        std::vector<uint8_t> payload(npdd::np_rbuf_payload(rbuf), npdd::np_rbuf_payload(rbuf) + c.payload);
        ASSERT_EQ(pts_transmit(rbuf), c.rc) << c.payload;
        if (c.rc) np_ss_ret_Rbuf(rbuf);  // still the caller's
        const std::vector<Sent> sent = take_sent();
        if (!c.poolEnd) {
          EXPECT_TRUE(sent.empty()) << c.payload;
          return;
        }
        ASSERT_EQ(sent.size(), 1u) << c.payload;
        payload.insert(payload.end(), 4, 0);  // the NP reads 4 bytes behind the payload
        EXPECT_EQ(sent[0].bytes, payload) << c.payload;
        EXPECT_LT(sent[0].offset, c.poolEnd) << c.payload;
        EXPECT_GE(sent[0].offset, c.poolEnd == kLargePoolEnd   ? kSmallPoolEnd
                                  : c.poolEnd == kSmallPoolEnd ? 0
                                                               : kLargePoolEnd)
            << c.payload;
      });
    }
    EXPECT_EQ(ringCount("Rbuf data too large for D6 buffers."), 1) << ring();
    EXPECT_EQ(ringCount("buffer payload length is too large"), 1);
    // With the small pool empty a small frame goes in a large buffer.
    act([&] {
      std::vector<std::pair<uint32_t, uint32_t>> drained;
      for (uint32_t correlator = 0;;) {
        const uint32_t buffer = d6mms_alloc(100, &correlator, D6MMS_BUF_CTRL);
        if (!buffer) break;
        drained.emplace_back(buffer, correlator);
      }
      ASSERT_EQ(pts_transmit(frame_buffer(100)), 0u);
      const std::vector<Sent> sent = take_sent();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_GE(sent[0].offset, kSmallPoolEnd);
      EXPECT_EQ(ringCount("no small buffers left, try for a large."), 1);
      for (const auto& [buffer, correlator] : drained) d6mms_free(buffer, correlator);
    });
    // Closing gives every D6 buffer back.
    act([&] {
      uint32_t more = 0, doorbell = 0;
      npdd::GP_interrupt(&more, &doorbell);  // the completions
      EXPECT_EQ(pts_close(), 0u);
      for (const d6_pool_s& pool : d6mms_cb()->pools) EXPECT_EQ(pool.out, 0u);
    });
  });
}

TEST_F(PciTransport, FramesComeUpInSlicesAndThePollHelperRingsUntilTheLast) {
  run([&] {
    start(1);
    std::vector<std::vector<uint8_t>> up;
    for (uint32_t i = 0; i < 25; ++i) up.push_back(std::vector<uint8_t>(60 + i, uint8_t(i)));
    up.push_back(std::vector<uint8_t>(1558, 0x58));
    for (const auto& f : up) ASSERT_TRUE(npdd::np_gp_send_up(np, npdd::GP_Q_RCV_D, f.data(), uint32_t(f.size())));
    const std::vector<uint8_t> tooLong(1559, 1);
    ASSERT_TRUE(npdd::np_gp_send_up(np, npdd::GP_Q_RCV_D, tooLong.data(), 1559));
    ASSERT_TRUE(npdd::np_gp_send_up(np, npdd::GP_Q_RCV_D, tooLong.data(), 0));
    for (int waited = 0; callsOf(NpddCall::ts_receive) < up.size() && waited < 50; ++waited) ose::delay(100);
    const auto received = driver->callsOf(NpddCall::ts_receive);
    ASSERT_EQ(received.size(), up.size());
    for (size_t i = 0; i < up.size(); ++i) EXPECT_EQ(received[i].data, up[i]) << i;
    EXPECT_EQ(received.back().args[0], 2058u) << "room for the frame and 500 bytes";
    // 28 data frames: slices of 11, 11 and 6.
    EXPECT_EQ(ringCount("there is still work, sending continue signal"), 2) << ring();
    EXPECT_EQ(ringCount("Received doorbell interrupt continue signal"), 2);
    EXPECT_EQ(ringCount("pci_pts_gp_receive error: dataLen = 1559, truncating for debug"), 1);
    EXPECT_EQ(ringCount("pci_pts_gp_receive error: dataLen = 0"), 1);
    EXPECT_EQ(mbx(npdd::GP_MBX_INT_ENABLE) & npdd::GP_INT_E2H_DOORBELL, npdd::GP_INT_E2H_DOORBELL)
        << "the poll helper masked it; the last slice enabled it again";
    EXPECT_EQ(ringCount("ddal_sync_ioctl (NP_ENABLE_INTR): error"), 0) << "polling mode";
    act([&] { EXPECT_EQ(pts_close(), 0u); });
  });
}

TEST_F(PciTransport, InterruptModeAsksTheDeviceServerAndTheCabReachesTheNp) {
  run([&] {
    start(0, [&] { EXPECT_EQ(ringCount("ddal_sync_ioctl (NP_INIT_ISR): error"), 1) << "no device server here"; });
    act([&] {
      uint32_t value = 0;
      const pts_cab_request_s read{NP_PTS_CAB_READ, 0x200008F0, &value, 0};
      EXPECT_EQ(pts_cab_access(&read), 0u);
      EXPECT_EQ(value, 0x131u);
      uint32_t bits = 0x00200000;
      const pts_cab_request_s masked{NP_PTS_CAB_MASKED_WRITE, 0xA0000110, &bits, 0x00200000};
      EXPECT_EQ(pts_cab_access(&masked), 0u);
      const pts_cab_request_s nowhere{NP_PTS_CAB_READ, 0xB0000000, &value, 0};
      const pts_cab_request_s unknown{9, 0x200008F0, &value, 0};
      EXPECT_EQ(pts_cab_access(&nowhere), 2u);
      EXPECT_EQ(pts_cab_access(&unknown), 2u);
    });
    uint32_t value = 0;
    EXPECT_TRUE(npdd::np_cab_value(np, 0xA0000110, &value));
    EXPECT_EQ(value, 0x00200000u);
    EXPECT_EQ(ringCount("Error on CAB access"), 2);
    // A doorbell: the slice, then the interrupt enabled again through the
    // device server.
    const std::vector<uint8_t> frame(64, 7);
    ASSERT_TRUE(npdd::np_gp_send_up(np, npdd::GP_Q_RCV_D, frame.data(), 64));
    ose::SIGNAL* doorbell = ose::alloc(4, NP_PTS_DOORBELL);
    ose::send(&doorbell, process->pid);
    // A continuation from anyone but the agent is not taken.
    ose::SIGNAL* forged = ose::alloc(NP_PTS_CONTINUE_BYTES, NP_PTS_DOORBELL_CONTINUE);
    ose::put32(forged, NP_PTS_CONTINUE_MORE, 1);
    ose::send(&forged, process->pid);
    for (int waited = 0; callsOf(NpddCall::ts_receive) < 1 && waited < 50; ++waited) ose::delay(10);
    ose::delay(10);
    EXPECT_EQ(callsOf(NpddCall::ts_receive), 1u);
    EXPECT_EQ(ringCount("ddal_sync_ioctl (NP_ENABLE_INTR): error"), 1);
    EXPECT_EQ(ringCount("not from this process: dropped"), 1) << ring();
    act([&] {
      for (ose::SIGNAL* kept : {process->take(NP_PTS_DOORBELL), process->take(NP_PTS_DOORBELL_CONTINUE)})
        if (kept) ose::free_buf(&kept);
      EXPECT_EQ(pts_close(), 0u);
    });
  });
}

}  // namespace
}  // namespace hal::test
