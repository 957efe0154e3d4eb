// The GP host driver against an NP side played by the test on the same
// control block, rings and mailbox registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "hw/np4gs3/gp.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace hw::np4gs3 {
namespace {

// Runs the GP host driver against a simulated NP that shares its memory: g_mbx holds the mailbox
// registers, g_pool the buffers, and Np reads and moves the ring counts in the control block. Each
// test body goes through GpDriver::run, which builds fresh memory and configuration, and most then
// call open to start the driver. The driver's callbacks record what they get in g_seen and give
// the buffers back to the pool. The tests compare those records, the ring counts and the number of
// buffers still out.
constexpr uint32_t kBufSize = 256, kBuffers = 64;
// The buffers take 64 * 256 = 16384 bytes, and the 4096 after them hold the control block and
// rings, at cbAddr().
constexpr uint32_t kWindow = kBuffers * kBufSize + 4096;

// The mailbox: the doorbell and the status are cleared by writing the bits.
uint8_t* g_mbx = nullptr;
uint32_t& reg(uint32_t offset) { return *reinterpret_cast<uint32_t*>(g_mbx + offset); }
void mbx_write(uint32_t address, uint32_t value) {
  const uint32_t offset = address - ose::toWord32(g_mbx);
  if (offset == GP_MBX_E2H_DOORBELL || offset == GP_MBX_INT_STATUS)
    reg(offset) &= ~value;
  else
    reg(offset) = value;
}
void mbx_read(uint32_t address, uint32_t* value) { *value = reg(address - ose::toWord32(g_mbx)); }

// The host's buffers: the window's first kBuffers of kBufSize, each handed
// out once at a time.
struct Pool {
  uint8_t* window = nullptr;
  std::vector<uint32_t> free;
  std::vector<uint32_t> types;
  uint32_t outstanding() const { return kBuffers - uint32_t(free.size()); }
};
Pool g_pool;
// A return of 0 means no buffer. The correlator is always 7, so pool_free can check that the
// driver carried it along unchanged, and the type is logged to show the order in which queues are
// filled.
uint32_t pool_alloc(uint32_t length, uint32_t* correlator, uint32_t type) {
  if (length > kBufSize || g_pool.free.empty()) return 0;
  g_pool.types.push_back(type);
  const uint32_t buffer = g_pool.free.back();
  g_pool.free.pop_back();
  *correlator = 7;
  return buffer;
}
void pool_free(uint32_t buffer, uint32_t correlator) {
  EXPECT_EQ(correlator, 7u);
  // A buffer already on the free list has come back a second time, which would let two users hold
  // it at once.
  EXPECT_EQ(std::count(g_pool.free.begin(), g_pool.free.end(), buffer), 0) << "twice";
  g_pool.free.push_back(buffer);
}

struct Seen {
  std::vector<std::vector<uint8_t>> received;
  std::vector<uint32_t> completed, completedErrors;
  std::vector<std::pair<uint32_t, uint32_t>> exceptions;
};
Seen g_seen;
void on_receive(uint32_t length, uint32_t buffer, uint32_t correlator, uint32_t, uint32_t) {
  const auto* bytes = static_cast<const uint8_t*>(ose::fromWord32(buffer));
  // The bytes are copied before the buffer is freed, because the pool may hand it out again at
  // once.
  g_seen.received.emplace_back(bytes, bytes + length);
  pool_free(buffer, correlator);
}
void on_xmit_complete(uint32_t, uint32_t buffer, uint32_t correlator, uint32_t errors) {
  g_seen.completed.push_back(buffer);
  g_seen.completedErrors.push_back(errors);
  pool_free(buffer, correlator);
}
void on_exception(uint32_t type, uint32_t data) { g_seen.exceptions.emplace_back(type, data); }

// qsize sets the transmit, short data and control receive rings together; the other sizes are
// fixed. It reads g_mbx and g_pool.window, so both must be allocated first.
GP_config_s config(uint16_t qsize = 8) {
  return GP_config_s{.sc_bufsize = kBufSize,
                     .lc_bufsize = kBufSize,
                     .sd_bufsize = kBufSize,
                     .ld_bufsize = kBufSize,
                     .mailbox_base = ose::toWord32(g_mbx),
                     .memory_base = ose::toWord32(g_pool.window),
                     .xmit_qsize = qsize,
                     .rba_sc_qsize = 2,
                     .rba_lc_qsize = 2,
                     .rba_sd_qsize = qsize,
                     .rba_ld_qsize = 2,
                     .rcv_c_qsize = qsize,
                     .rcv_d_qsize = 32,
                     .unused = 0,
                     .mbxwrite = mbx_write,
                     .mbxread = mbx_read};
}

// The NP's side of the queues.
struct Np {
  uint8_t* cb;
  // A queue's descriptor holds the ring's offset from the control block at 0, its number of
  // entries at 4, and two counts from 8 on: which 0 is the producer's, 1 the consumer's.
  uint32_t& count(uint32_t q, uint32_t which) {
    return *reinterpret_cast<uint32_t*>(cb + GP_CB_QUEUES + q * GP_QUEUE_DESC + 8 + 4 * which);
  }
  uint8_t* slot(uint32_t q, uint32_t n) {
    const uint8_t* d = cb + GP_CB_QUEUES + q * GP_QUEUE_DESC;
    // The counts run on without wrapping, and only the index is reduced: count 9 in a ring of 8 is
    // entry 1.
    return cb + ose::get32(d, 0) + (n % ose::get32(d, 4)) * GP_ENTRY;
  }
  // A frame the NP sends up through a receive buffer of `rba`.
  void send_up(uint32_t rba, uint32_t rcv, const std::vector<uint8_t>& frame) {
    // The NP consumes one entry of the receive buffer queue and produces one on the receive queue,
    // so both counts move.
    uint8_t* given = slot(rba, count(rba, 1)++);
    uint8_t* posted = slot(rcv, count(rcv, 0)++);
    std::memcpy(ose::fromWord32(ose::get32(given, 0)), frame.data(), frame.size());
    // The first 8 bytes of the entry go back as the driver posted them, starting with the buffer's
    // address; only the length at 8 is the NP's.
    std::memcpy(posted, given, 8);
    ose::put32(posted, 8, uint32_t(frame.size()));
    ring(rcv == GP_Q_RCV_D ? GPH_RECEIVE_DATA : GPH_RECEIVE_CONTROL);
  }
  void ring(uint32_t bit) {
    // The doorbell says what happened and the status says that the doorbell rang. Both are set
    // directly, since mbx_write would clear these bits.
    reg(GP_MBX_E2H_DOORBELL) |= bit;
    reg(GP_MBX_INT_STATUS) |= GP_INT_E2H_DOORBELL;
  }
};

class GpDriver : public ::testing::Test {
 protected:
  void run(const std::function<void()>& body, uint16_t qsize = 8) {
    ose::test::in_kernel([&] {
      g_mbx = static_cast<uint8_t*>(ose::arena::alloc(256));
      std::memset(g_mbx, 0, 256);
      g_pool = Pool{};
      g_pool.window = static_cast<uint8_t*>(ose::arena::alloc_pages(kWindow));
      for (uint32_t i = 0; i < kBuffers; ++i) g_pool.free.push_back(ose::toWord32(g_pool.window + i * kBufSize));
      g_seen = Seen{};
      // The configuration takes the addresses of the mailbox and window, so it can only be made
      // once both exist.
      cfg = config(qsize);
      body();
      ose::arena::free_pages(g_pool.window, kWindow);
      ose::arena::free(g_mbx);
    });
  }
  uint32_t cbAddr() const { return ose::toWord32(g_pool.window + kBuffers * kBufSize); }
  void open() {
    uint32_t needed = 0;
    // GP_init has to accept the configuration before GP_open, which otherwise answers
    // GP_RC_NOT_INIT.
    ASSERT_EQ(GP_init(&cfg, &needed), GP_RC_OK);
    ASSERT_EQ(GP_open(cbAddr(), pool_alloc, pool_free, on_receive, on_xmit_complete, on_exception, 7, 3000), GP_RC_OK);
  }
  Np np() const { return Np{static_cast<uint8_t*>(ose::fromWord32(cbAddr()))}; }
  GP_config_s cfg{};
};

TEST_F(GpDriver, AConfigurationWithoutSizesOrRoutinesIsRefused) {
  run([&] {
    uint32_t needed = 0;
    EXPECT_EQ(GP_open(cbAddr(), pool_alloc, pool_free, on_receive, on_xmit_complete, on_exception, 7, 3000),
              GP_RC_NOT_INIT);
    // Each bad configuration starts as a copy of the good one with a single field spoilt, so the
    // refusal can only come from that field.
    GP_config_s bad = cfg;
    bad.rcv_d_qsize = 0;
    EXPECT_EQ(GP_init(&bad, &needed), GP_RC_BAD_CONFIG);
    bad = cfg;
    bad.ld_bufsize = 1558;
    EXPECT_EQ(GP_init(&bad, &needed), GP_RC_BAD_CONFIG);
    bad = cfg;
    bad.mbxread = nullptr;
    EXPECT_EQ(GP_init(&bad, &needed), GP_RC_BAD_CONFIG);
    ASSERT_EQ(GP_init(&cfg, &needed), GP_RC_OK);
    // The sum lists the rings in the order of the configuration: transmit 8, the four receive
    // buffer queues 2, 2, 8 and 2, control receive 8 and data receive 32, together 62 entries.
    EXPECT_EQ(needed, GP_RINGS_OFFSET + (8 + 2 + 2 + 8 + 2 + 8 + 32) * GP_ENTRY);
  });
}

TEST_F(GpDriver, OpeningFillsTheReceiveQueuesAndEnablesTheDoorbell) {
  run([&] {
    open();
    Np n = np();
    EXPECT_EQ(ose::get32(n.cb, 0), GP_CB_MAGIC);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(n.cb + GP_CB_STATE), GP_STATE_OPEN);
    EXPECT_EQ(n.count(GP_Q_RBA_SC, 0), 2u);
    EXPECT_EQ(n.count(GP_Q_RBA_SD, 0), 8u);
    // One buffer for each entry of the four receive buffer queues: 2 + 2 + 8 + 2 = 14.
    EXPECT_EQ(g_pool.outstanding(), 14u);
    // Control queues first (type 2), then the data queues (type 1).
    EXPECT_EQ(std::count(g_pool.types.begin(), g_pool.types.begin() + 4, 2u), 4);
    EXPECT_EQ(std::count(g_pool.types.begin() + 4, g_pool.types.end(), 1u), 10);
    EXPECT_EQ(reg(GP_MBX_INT_ENABLE) & GP_INT_E2H_DOORBELL, GP_INT_E2H_DOORBELL);
    EXPECT_EQ(GP_close(), GP_RC_OK);
    // Closing also returns the buffers that were posted but never used.
    EXPECT_EQ(g_pool.outstanding(), 0u);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(n.cb + GP_CB_STATE), GP_STATE_CLOSED);
  });
}

TEST_F(GpDriver, TransmitsQueueUntilFullAndComeBackOnceTheNpTookThem) {
  run([&] {
    open();
    Np n = np();
    std::vector<uint32_t> sent;
    uint32_t correlator = 0;
    for (uint32_t i = 0; i < 8; ++i) {
      sent.push_back(pool_alloc(100, &correlator, 2));
      // The lengths run from 60 to 67, so an entry can be told by its length: entry 3 must hold
      // 63.
      ASSERT_EQ(GP_write(sent.back(), correlator, 60 + i), GP_RC_OK);
    }
    EXPECT_EQ(reg(GP_MBX_H2E_DOORBELL), PPC_TRANSMIT_FRAME);
    const uint32_t ninth = pool_alloc(100, &correlator, 2);
    // All eight entries are taken, so the ninth frame is refused and its buffer stays with the
    // caller, who sends it again below.
    EXPECT_EQ(GP_write(ninth, correlator, 60), GP_RC_QUEUE_FULL);
    // The control block begins just past the last buffer. The ring is still full here, so the
    // answer also shows that the buffer is checked before the room.
    EXPECT_EQ(GP_write(cbAddr(), correlator, 60), GP_RC_BAD_BUFFER);
    EXPECT_EQ(ose::get32(n.slot(GP_Q_XMIT, 3), 8), 63u);
    n.count(GP_Q_XMIT, 1) = 5;  // the NP took five
    GP_check_xmit_complete();
    // The second call finds the count unchanged and must not complete the same five frames again.
    GP_check_xmit_complete();
    EXPECT_EQ(g_seen.completed, std::vector<uint32_t>(sent.begin(), sent.begin() + 5));
    EXPECT_EQ(GP_write(ninth, correlator, 60), GP_RC_OK);
    // A consumer count past the producer is the NP's fault: nothing comes back.
    n.count(GP_Q_XMIT, 1) = 100;
    // Nine frames were written, so a count of 100 cannot be true. The driver reports exception 1
    // with the queue's number and completes nothing.
    GP_check_xmit_complete();
    EXPECT_EQ(g_seen.completed.size(), 5u);
    ASSERT_EQ(g_seen.exceptions.size(), 1u);
    EXPECT_EQ(g_seen.exceptions[0], std::make_pair(1u, uint32_t(GP_Q_XMIT)));
    // A believable count is put back before closing. Five of the nine frames have completed, and
    // GP_close returns the other four with error 1, the sixth among them although the NP's count
    // covers it.
    n.count(GP_Q_XMIT, 1) = 6;
    EXPECT_EQ(GP_close(), GP_RC_OK);  // the rest come back failed
    EXPECT_EQ(g_seen.completed.size(), 9u);
    EXPECT_EQ(std::count(g_seen.completedErrors.begin(), g_seen.completedErrors.end(), 1u), 4);
    EXPECT_EQ(g_pool.outstanding(), 0u);
    EXPECT_EQ(GP_write(ninth, correlator, 60), GP_RC_NOT_OPEN);
  });
}

TEST_F(GpDriver, DataFramesArriveInSlicesOfElevenAndTheDoorbellIsReEnabledAfterTheLast) {
  run(
      [&] {
        open();
        Np n = np();
        std::vector<std::vector<uint8_t>> frames;
        // 25 data frames and two control frames.
        for (uint8_t i = 0; i < 25; ++i) {
          // Each frame has its own length and fill byte, so the comparison at the end catches a
          // lost, swapped or shortened frame.
          frames.push_back(std::vector<uint8_t>(60 + i, i));
          n.send_up(GP_Q_RBA_SD, GP_Q_RCV_D, frames.back());
        }
        // The control frames are posted after the data frames, yet they must be received first.
        n.send_up(GP_Q_RBA_SC, GP_Q_RCV_C, {0xC0});
        n.send_up(GP_Q_RBA_SC, GP_Q_RCV_C, {0xC1});
        reg(GP_MBX_INT_ENABLE) &= ~GP_INT_E2H_DOORBELL;  // as the poll helper masks it
        const uint32_t rung = reg(GP_MBX_E2H_DOORBELL);
        uint32_t more = 0, word = 0;
        // With more at 0 the call takes its word from the doorbell and clears both doorbell and
        // status. The 27 frames then come in three calls: 2 control and 11 data, 11 data, and the
        // last 3.
        GP_interrupt(&more, &word);
        EXPECT_EQ(more, 1u);
        EXPECT_EQ(word, rung);
        EXPECT_EQ(reg(GP_MBX_E2H_DOORBELL), 0u);
        EXPECT_EQ(reg(GP_MBX_INT_STATUS), 0u);
        EXPECT_EQ(g_seen.received.size(), 13u);  // both control frames and eleven data frames
        // The doorbell stays masked while frames are left, as the caller is still polling.
        EXPECT_EQ(reg(GP_MBX_INT_ENABLE) & GP_INT_E2H_DOORBELL, 0u);
        // A continuation works from the word it is given, not the register.
        reg(GP_MBX_E2H_DOORBELL) = GPH_TRANSMIT_COMPLETE;
        GP_interrupt(&more, &word);
        EXPECT_EQ(more, 1u);
        EXPECT_EQ(word, rung);
        // The bit that rang in between is neither taken nor cleared, so it is still there for the
        // next fresh call.
        EXPECT_EQ(reg(GP_MBX_E2H_DOORBELL), GPH_TRANSMIT_COMPLETE);
        GP_interrupt(&more, &word);
        EXPECT_EQ(more, 0u);
        EXPECT_EQ(reg(GP_MBX_INT_ENABLE) & GP_INT_E2H_DOORBELL, GP_INT_E2H_DOORBELL);
        ASSERT_EQ(g_seen.received.size(), 27u);
        EXPECT_EQ(g_seen.received[0], std::vector<uint8_t>{0xC0});
        EXPECT_EQ(g_seen.received[1], std::vector<uint8_t>{0xC1});
        EXPECT_EQ(std::vector(g_seen.received.begin() + 2, g_seen.received.end()), frames);
        // Every buffer taken went back onto a receive queue.
        EXPECT_EQ(n.count(GP_Q_RBA_SD, 0) - n.count(GP_Q_RBA_SD, 1), 32u);
        EXPECT_EQ(GP_close(), GP_RC_OK);
        EXPECT_EQ(g_pool.outstanding(), 0u);
      },
      32);
}

TEST_F(GpDriver, CorruptEntriesAreDroppedAndAFatalErrorClosesTheDriver) {
  run([&] {
    open();
    Np n = np();
    // Good frames stand before and after the two bad entries, to show that a bad one is skipped
    // without stopping the queue.
    n.send_up(GP_Q_RBA_SD, GP_Q_RCV_D, {1, 2, 3});
    // A buffer outside the window, then one longer than any receive buffer.
    uint8_t* bad = n.slot(GP_Q_RCV_D, n.count(GP_Q_RCV_D, 0)++);
    // The first byte past the buffers is the nearest address that is not one. No receive buffer
    // was consumed for this entry, so none has to come back.
    ose::put32(bad, 0, cbAddr());
    ose::put32(bad, 8, 4);
    bad = n.slot(GP_Q_RCV_D, n.count(GP_Q_RCV_D, 0)++);
    // This entry carries a real receive buffer, with a length of 257 against the 256 it holds. The
    // driver has to drop the frame but keep track of the buffer, which the last check counts.
    std::memcpy(bad, n.slot(GP_Q_RBA_SD, n.count(GP_Q_RBA_SD, 1)++), 8);
    ose::put32(bad, 8, kBufSize + 1);
    n.send_up(GP_Q_RBA_SD, GP_Q_RCV_D, {4});
    uint32_t more = 0, word = 0;
    GP_interrupt(&more, &word);
    EXPECT_EQ(g_seen.received, (std::vector<std::vector<uint8_t>>{{1, 2, 3}, {4}}));
    ASSERT_EQ(g_seen.exceptions.size(), 2u);
    // Exception 2 carries the address from the bad entry.
    EXPECT_EQ(g_seen.exceptions[0], std::make_pair(2u, cbAddr()));
    EXPECT_EQ(g_seen.exceptions[1].first, 2u);
    // A producer count beyond the ring: nothing is taken.
    n.count(GP_Q_RCV_C, 0) = 1000;
    GP_interrupt(&more, &word);
    EXPECT_EQ(g_seen.received.size(), 2u);
    EXPECT_EQ(g_seen.exceptions.back(), std::make_pair(1u, uint32_t(GP_Q_RCV_C)));
    // The count is put right so that the next call meets only the fatal error.
    n.count(GP_Q_RCV_C, 0) = 0;
    // The reason is stored before the doorbell rings, because the driver reads it while handling
    // the bit and passes it on with exception 0.
    ose::put32(n.cb, GP_CB_FATAL, 2);
    n.ring(GPH_FATAL_ERROR);
    GP_interrupt(&more, &word);
    EXPECT_EQ(word, GPH_FATAL_ERROR);
    EXPECT_EQ(g_seen.exceptions.back(), std::make_pair(0u, 2u));
    EXPECT_STREQ(GP_exception_data_text(2), "GPH out of receive buffers");
    // The interrupt call has already closed the driver, so there is nothing left to close, and the
    // buffers came back without a GP_close.
    EXPECT_EQ(GP_close(), GP_RC_NOT_OPEN);
    // The buffer of the entry with the wrong length went back too.
    EXPECT_EQ(g_pool.outstanding(), 0u);
  });
}

}  // namespace
}  // namespace hw::np4gs3
