// The PCI transport against the NP model's side of the GP queues, its
// mailbox and its CAB registers: frames out in the buffer their length
// calls for, frames up in slices with the doorbell's continuation, the poll
// helper, and the device server's commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/support/np4gsx/aso/npdd/ts/np_ts.h"
#include "hal/agent/support/np4gsx/aso/npdd/ts/np_ts_data_fmt.h"
#include "hal/agent/support/np4gsx/aso/pts/ose/d6mms.h"
#include "hal/agent/support/np4gsx/aso/pts/ose/np_pts.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_port_frames.h"
#include "hw/np4gs3/npdd_ts.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

using npdd::NpDevice;
using npdd::NpModel;

// A driver's buffer holding `length` bytes of a pattern.
uint8_t* frame_buffer(uint32_t length) {
  // The payload bytes run 1, 4, 7 and so on, wrapping modulo 256, so shifted or lost bytes show up
  // in a comparison. The test owns the buffer until a send returns 0; after a refusal it must
  // return it with np_ss_ret_Rbuf.
  uint8_t* rbuf = np_ss_get_Rbuf(length);
  uint8_t* payload = npdd::np_rbuf_payload(rbuf);
  for (uint32_t i = 0; i < length; ++i) payload[i] = uint8_t(i * 3 + 1);
  ose::put32(rbuf, npdd::np_rbuf::kLength, length);
  return rbuf;
}

// Makes the pattern at `packet` an IPv4 packet of `length` bytes: version
// 4, a 20-byte header, its total length.
void ipv4_header(uint8_t* packet, uint16_t length) {
  // 0x45 is version 4 and a header of 5 words of 4 bytes. The other header fields, checksum and
  // addresses included, keep the pattern's bytes.
  packet[0] = 0x45;
  ose::put16(packet, 2, length);
}

// Each test puts its work in run(), which supplies the NP model, and wraps calls that must happen
// in the agent process in act(). The transport should be closed before the body ends, because the
// model behind its addresses goes away right after.
class PciTransport : public AsoTest {
 protected:
  void run(const std::function<void()>& body) {
    runAso([&] {
      model = NpModel::create(1);
      // A failed ASSERT inside a lambda leaves only that lambda; here it skips the body, so no
      // test code runs with np still null.
      ASSERT_NE(model, nullptr);
      np = model->device(0);
      act([&] { start_system_services(process->dispatcher); });
      body();
      // Released last: config() hands the transport D6, mailbox and CAB addresses that belong to
      // this device, and np points into the model too.
      model.reset();
    });
  }
  // Builds the configuration block as bytes, with pointers stored as 32-bit words. Bytes not set
  // here stay zero. A polling value of 1 selects polling, 0 interrupt mode; a transport other than
  // the default is used to provoke a refusal.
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
    // The hook is the one chance to check what pts_init traced, before the traces of opening push
    // it out of the ring.
    started();
    act([&] { ASSERT_EQ(pts_open(), 0u); });
  }
  // The frames the NP took from the transmit queue, with their offsets in D6.
  struct Sent {
    std::vector<uint8_t> bytes;
    // Distance from the start of D6, which tells the pool the transport took its buffer from.
    uint32_t offset;
  };
  // Empties the transmit queue, so a call returns just the frames sent since the previous one. An
  // empty result after a refused send therefore proves that nothing went out.
  std::vector<Sent> take_sent() {
    std::vector<Sent> sent;
    const uint8_t* d6 = ose::fromWord32<uint8_t>(npdd::np_d6_base(np));
    npdd::np_gp_take_transmits(np, [&](const uint8_t* f, uint32_t n) {
      // The bytes are copied because f points into D6, where the buffer can be used again once its
      // completion is handled.
      sent.push_back({{f, f + n}, uint32_t(f - d6)});
    });
    return sent;
  }
  // A frame the NP took, as the NP reads it: a data frame's d205.
  static bool decode_d205(const Sent& sent, np_d205_s* d205) {
    // The decoders work on a driver's buffer, not on plain bytes, so the frame is copied into one
    // of the same length. The pattern is overwritten; only the buffer and its length field matter.
    uint8_t* got = frame_buffer(uint32_t(sent.bytes.size()));
    std::memcpy(npdd::np_rbuf_payload(got), sent.bytes.data(), sent.bytes.size());
    np_eth_header_s header;
    // The order matters: the d205 is decoded only after the header decoded well and carried the
    // data ethertype. On false the caller's d205 is not to be used.
    const bool decoded = np_ts_fmt_dec_header(got, &header, 0) == 0 && header.ethertype == NP_ETHERTYPE_DATA &&
                         np_ts_fmt_dec_d205(got, d205, 0) == 0;
    np_ss_ret_Rbuf(got);
    return decoded;
  }
  // Takes the transport's last completions and closes it.
  static void finish() {
    // Call it inside act(), after the last send. The completions are taken first so that the
    // buffers of sent frames are given back before the close; the two results are not needed here.
    uint32_t more = 0, doorbell = 0;
    npdd::GP_interrupt(&more, &doorbell);
    EXPECT_EQ(pts_close(), 0u);
  }

  // Reads one mailbox register of the model; offset counts from the mailbox base.
  uint32_t mbx(uint32_t offset) const {
    uint32_t value = 0;
    npdd::np_mbx_read(npdd::np_mailbox_base(np) + offset, &value);
    return value;
  }
  std::unique_ptr<NpModel> model;
  // Borrowed from model and valid only while the body of run() executes.
  NpDevice* np = nullptr;
};

// D6 offsets where the pools end: 65010 buffers of 256 bytes end at 16,642,560, and 8005 buffers
// of 1560 bytes after them end at 29,130,360. Larger buffers lie above that. The tests deduce the
// chosen pool from these limits, so they must follow the transport's pool layout.
constexpr uint32_t kSmallPoolEnd = 65010 * 256, kLargePoolEnd = kSmallPoolEnd + 8005 * 1560;

TEST_F(PciTransport, NothingRunsBeforeInitAndAnUnknownTransportStartsNothing) {
  run([&] {
    act([&] {
      uint8_t* rbuf = frame_buffer(60);
      uint32_t value = 0;
      const pts_cab_request_s read{NP_PTS_CAB_READ, 0x200008F0, &value, 0};
      // These three calls have to come before any pts_init, since they test the state in which no
      // transport exists.
      EXPECT_EQ(pts_transmit(rbuf), NP_RC_PTS_NOT_INITIALIZED);
      EXPECT_EQ(pts_open(), NP_RC_PTS_NOT_INITIALIZED);
      EXPECT_EQ(pts_cab_access(&read), NP_RC_PTS_NOT_INITIALIZED);
      // Transport 2 is not one the code implements; the rest of the block is valid, so the refusal
      // can only come from the transport number.
      const std::vector<uint8_t> c = config(1, 2);
      EXPECT_EQ(pts_init(c.data()), NP_RC_PTS_NOT_IMPLEMENTED);
      EXPECT_EQ(pts_transmit(rbuf), NP_RC_PTS_NOT_INITIALIZED) << "nothing was started";
      // Both transmits refused the buffer, so it still belongs to the test and is returned exactly
      // once.
      np_ss_ret_Rbuf(rbuf);
    });
    // The trace count confirms that the refused pts_init stopped before it set up any of the PCI
    // transport.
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
    // The limits follow from the 4 bytes the NP reads behind the payload: 252 + 4 = 256 just fills
    // a small buffer, 253 + 4 = 257 needs a large one, and 1556 + 4 = 1560 just fills that. 14336
    // is the longest payload taken, and 14337 the first refused.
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
        // Copied before the send, because after a successful pts_transmit the buffer is no longer
        // the test's to read.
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
        // The lower limit, with the upper one above, pins the frame to one pool. For 253 bytes the
        // offset must lie from 16,642,560 up to but not including 29,130,360; for 14336 bytes only
        // the lower limit counts.
        EXPECT_GE(sent[0].offset, c.poolEnd == kLargePoolEnd   ? kSmallPoolEnd
                                  : c.poolEnd == kSmallPoolEnd ? 0
                                                               : kLargePoolEnd)
            << c.payload;
      });
    }
    // The two refused lengths are caught by different checks, so each message appears once
    // although both return the same code.
    EXPECT_EQ(ringCount("Rbuf data too large for D6 buffers."), 1) << ring();
    EXPECT_EQ(ringCount("buffer payload length is too large"), 1);
    // With the small pool empty a small frame goes in a large buffer.
    act([&] {
      // Buffer and correlator are kept as a pair because d6mms_free needs both.
      std::vector<std::pair<uint32_t, uint32_t>> drained;
      for (uint32_t correlator = 0;;) {
        // Runs until the allocator returns 0. It does not fall back to the large pool by itself;
        // that second try is the transmit path's, as the trace checked below shows.
        const uint32_t buffer = d6mms_alloc(100, &correlator, D6MMS_BUF_CTRL);
        if (!buffer) break;
        drained.emplace_back(buffer, correlator);
      }
      ASSERT_EQ(pts_transmit(frame_buffer(100)), 0u);
      const std::vector<Sent> sent = take_sent();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_GE(sent[0].offset, kSmallPoolEnd);
      EXPECT_EQ(ringCount("no small buffers left, try for a large."), 1);
      // The drained buffers must go back here, or the pools would still count them as out in the
      // check after the close.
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

TEST_F(PciTransport, TheKitsSendersFrameRawFramesAndRoutedPacketsForTheNp) {
  using Bytes = std::vector<uint8_t>;
  run([&] {
    start(1);
    // An address record starts with its IP version, followed by the address bytes: {4, 10, 0, 0,
    // 1} is 10.0.0.1.
    const uint8_t lookup[NP_TS_ADDR_BYTES] = {4, 10, 0, 0, 1}, source[NP_TS_ADDR_BYTES] = {4, 10, 0, 0, 2},
                  ipv6[NP_TS_ADDR_BYTES] = {6, 10, 0, 0, 1};
    // The protocol field is left at its default, which the sender accepts; one of the refused
    // blocks below changes just that.
    np_ts_prot_parms_s parms;
    parms.lookup = lookup;
    parms.source = source;
    // Wider than the frame's field on purpose: only the low 12 bits go out, so 0x1ABC appears as
    // 0x0A, 0xBC in the expected d203 bytes.
    parms.ifId = 0x1ABC;
    parms.baTable = 5;
    parms.flags = 0x06;
    parms.realm = 3;
    parms.subscriber = 9;
    act([&] {
      uint8_t* rbuf = frame_buffer(60);
      EXPECT_EQ(np_ts_sndData_raw(rbuf, nullptr), npdd::NP_RC_NOT_INITIALIZED) << "before the services start";
      np_ss_ret_Rbuf(rbuf);
      // Starts the services. The same raw send that was refused above succeeds from here on.
      npdd::np_ts_init(0);

      rbuf = frame_buffer(60);
      const Bytes payload(npdd::np_rbuf_payload(rbuf), npdd::np_rbuf_payload(rbuf) + 60);
      const uint32_t zero = 0;
      ASSERT_EQ(np_ts_sndData_raw(rbuf, &zero), 0u);
      std::vector<Sent> sent = take_sent();
      ASSERT_EQ(sent.size(), 1u);
      // The expected header is 12 zero bytes, the ethertype 0xD200, the subtype 1 and 17 zero
      // bytes: 12 + 3 + 17 = 32. With 60 bytes of payload and 4 trailing zeros the frame has 96
      // bytes.
      Bytes d201(12, 0);
      d201.insert(d201.end(), {0xD2, 0x00, 0x01});
      d201.insert(d201.end(), 17, 0);
      d201.insert(d201.end(), payload.begin(), payload.end());
      d201.insert(d201.end(), 4, 0);
      EXPECT_EQ(sent[0].bytes, d201);

      rbuf = frame_buffer(20);
      ipv4_header(npdd::np_rbuf_payload(rbuf), 20);
      ASSERT_EQ(np_ts_sndData_prot(rbuf, &parms), 0u);
      sent = take_sent();
      ASSERT_EQ(sent.size(), 1u);
      ASSERT_EQ(sent[0].bytes.size(), 32u + 20 + 4);
      // The same 32-byte layout with subtype 3. The lookup address stands at offset 16 and the
      // source address at offset 20.
      const Bytes d203 = {0,  0, 0, 0, 0,  0, 0, 0, 0,    0,    0,    0,    0xD2, 0x00, 0x03, 0x00,
                          10, 0, 0, 1, 10, 0, 0, 2, 0xC0, 0x00, 0x0A, 0xBC, 0xD4, 0x03, 0xC1, 0x09};
      EXPECT_EQ(Bytes(sent[0].bytes.begin(), sent[0].bytes.begin() + 32), d203);
      // The NP model routes it on its lookup address in its realm, its TTL kept.
      npdd::NpCpPacket routed;
      ASSERT_TRUE(npdd::np_cp_packet_of(sent[0].bytes.data(), uint32_t(sent[0].bytes.size()), &routed));
      EXPECT_TRUE(routed.routed);
      EXPECT_EQ(routed.address, 0x0A000001u);
      EXPECT_EQ(routed.realm, 3u);
      EXPECT_TRUE(routed.ttlKept);
      EXPECT_EQ(routed.length, 20u);
      // The result points into the frame rather than at a copy, so sent must outlive routed.
      EXPECT_EQ(routed.packet, sent[0].bytes.data() + 32);
    });
    // Refused blocks leave the buffer the caller's and send nothing.
    for (const auto& refuse : std::initializer_list<std::function<void(np_ts_prot_parms_s&)>>{
             [](np_ts_prot_parms_s& p) { p.protocol = 0x0800; },
             [&](np_ts_prot_parms_s& p) { p.lookup = ipv6; },
             [&](np_ts_prot_parms_s& p) { p.source = nullptr; },
         }) {
      act([&] {
        // Each case changes one field in a fresh copy of the good block, so the refusal can have
        // no other cause.
        np_ts_prot_parms_s refused = parms;
        refuse(refused);
        uint8_t* rbuf = frame_buffer(20);
        EXPECT_EQ(np_ts_sndData_prot(rbuf, &refused), npdd::NP_RC_BADPARMS);
        np_ss_ret_Rbuf(rbuf);
      });
    }
    act([&] {
      // No room in front of the payload.
      uint8_t* rbuf = frame_buffer(20);
      // Points the payload at the start of the work area. The senders put their 32-byte header in
      // front of the payload within the same buffer, and here that space is gone.
      ose::put32(rbuf, npdd::np_rbuf::kPayload, ose::toWord32(rbuf + npdd::np_rbuf::kWork));
      EXPECT_EQ(np_ts_sndData_raw(rbuf, nullptr), npdd::NP_RC_BADPARMS);
      np_ss_ret_Rbuf(rbuf);
      // One check covers all the refusals above, since nothing was taken from the queue after the
      // good d203 frame.
      EXPECT_TRUE(take_sent().empty());
      finish();
    });
  });
}

TEST_F(PciTransport, TheInterfaceSenderAddressesAnIpPacketToItsPortsNp) {
  run([&] {
    start(1);
    act([&] {
      npdd::np_ts_init(0);
      // Byte 3 is the NP and byte 4 the port: this interface is port 7 of NP 3, which the decoded
      // frame must name.
      const uint8_t port[8] = {1, 0, 0, 3, 7, 0, 0, 0};
      uint32_t itf = 0;
      ASSERT_EQ(npdd::np_ims_interface_create(port, &itf), 0u);
      // The options are switch priority 1, queue index 5 and fcinfo 12, in that order, as the
      // decoded fields below show.
      const uint8_t nextHop[NP_TS_ADDR_BYTES] = {4, 10, 0, 0, 9}, options[NP_TS_OPTION_BYTES] = {1, 5, 12};
      np_ts_prot_itf_parms_s parms;
      parms.handle = itf;
      parms.nextHop = nextHop;
      parms.options = options;
      parms.realm = 3;
      parms.subscriber = 9;
      parms.ifId = 0x1ABC;
      uint8_t* rbuf = frame_buffer(40);
      ipv4_header(npdd::np_rbuf_payload(rbuf), 40);
      const std::vector<uint8_t> payload(npdd::np_rbuf_payload(rbuf), npdd::np_rbuf_payload(rbuf) + 40);
      ASSERT_EQ(np_ts_sndData_prot_itf(rbuf, &parms), 0u);
      std::vector<Sent> sent = take_sent();
      ASSERT_EQ(sent.size(), 1u);
      ASSERT_EQ(sent[0].bytes.size(), 32u + 40 + 4);
      // Cuts off the 32-byte header and the 4 bytes behind the payload, leaving the packet, which
      // must be unchanged.
      EXPECT_EQ(std::vector<uint8_t>(sent[0].bytes.begin() + 32, sent[0].bytes.end() - 4), payload);

      // What the NP reads of it.
      np_d205_s d205;
      ASSERT_TRUE(decode_d205(sent[0], &d205));
      EXPECT_EQ(d205.subtype, 5u);
      EXPECT_EQ(d205.dest_np, 3u);
      EXPECT_EQ(d205.dest_port, 7u);
      EXPECT_EQ(d205.realm, 3u);
      EXPECT_EQ(d205.subscriber, 9u);
      EXPECT_EQ(d205.fhf, NP_FHF_IP);
      EXPECT_EQ(d205.fcinfo, 12u);
      EXPECT_EQ(d205.switch_priority, 1u);
      // The low 12 bits of ifId 0x1ABC.
      EXPECT_EQ(d205.egress_context, 0xABCu);
      EXPECT_EQ(d205.lid.type, NP_HFH_U1);
      EXPECT_EQ(d205.lid.u.u1.queue_index, 5u);
      EXPECT_EQ(d205.lid.u.u1.target_port, 7u);
      EXPECT_EQ(d205.fhe.u.u1.next_hop_ip_addr, 0x0A000009u);
      // The NP model sends it out of that port of that NP toward the next hop.
      npdd::NpCpPacket toNextHop;
      ASSERT_TRUE(npdd::np_cp_packet_of(sent[0].bytes.data(), uint32_t(sent[0].bytes.size()), &toNextHop));
      EXPECT_FALSE(toNextHop.routed);
      EXPECT_EQ(toNextHop.np, 3u);
      EXPECT_EQ(toNextHop.port, 7u);
      EXPECT_EQ(toNextHop.realm, 3u);
      EXPECT_EQ(toNextHop.address, 0x0A000009u);
      EXPECT_FALSE(toNextHop.ttlKept);
      EXPECT_EQ(std::vector<uint8_t>(toNextHop.packet, toNextHop.packet + toNextHop.length), payload);

      // Without options: fcinfo 15, priority 0. Refused: another protocol,
      // a next hop not IPv4, a handle of no port interface.
      parms.options = nullptr;
      ASSERT_EQ(np_ts_sndData_prot_itf(frame_buffer(20), &parms), 0u);
      sent = take_sent();
      ASSERT_EQ(sent.size(), 1u);
      // Offset 25 is 11 bytes past the 14-byte Ethernet header. The value holds two fields: 15 <<
      // 4 | 0 = 0xF0.
      EXPECT_EQ(sent[0].bytes[14 + 11], 0xF0) << "fcinfo 15 in bits 7-4, priority 0";
      const uint8_t ipv6[NP_TS_ADDR_BYTES] = {6, 10, 0, 0, 9};
      for (const auto& refuse :
           std::initializer_list<std::pair<std::function<void(np_ts_prot_itf_parms_s&)>, uint32_t>>{
               {[](np_ts_prot_itf_parms_s& p) { p.protocol = 0x0800; }, npdd::NP_RC_BADPARMS},
               {[&](np_ts_prot_itf_parms_s& p) { p.nextHop = ipv6; }, npdd::NP_RC_BADPARMS},
               {[](np_ts_prot_itf_parms_s& p) { p.handle += 1; }, npdd::NP_RC_ITF_HANDLE_NOT_FOUND},
           }) {
        // The copies also carry the null options set above, which were just accepted, so the one
        // changed field decides the returned code.
        np_ts_prot_itf_parms_s refused = parms;
        refuse.first(refused);
        uint8_t* kept = frame_buffer(20);
        EXPECT_EQ(np_ts_sndData_prot_itf(kept, &refused), refuse.second);
        np_ss_ret_Rbuf(kept);
      }
      EXPECT_TRUE(take_sent().empty());
      finish();
    });
  });
}

TEST_F(PciTransport, ARawFrameLeavesByItsInterfacesPortOnceTheServicesRun) {
  run([&] {
    start(1);
    act([&] {
      const uint8_t port[8] = {1, 0, 0, 2, 11, 0, 0, 0};
      uint32_t itf = 0;
      ASSERT_EQ(npdd::np_ims_interface_create(port, &itf), 0u);
      // The record holds the interface handle in its first 4 bytes, then one byte for each
      // setting.
      uint8_t record[NP_TS_RAW_ITF_BYTES] = {};
      ose::put32(record, 0, itf);
      record[4] = 1;   // switch priority
      record[5] = 6;   // queue index
      record[6] = 15;  // fcinfo
      record[7] = 3;   // the packet's priority
      // Installs the transport's sender behind np_ts_sndData_raw_itf. Installing it is not enough:
      // until np_ts_init runs, frames still go to the driver.
      ASSERT_EQ(npdd::np_ts_set_raw_itf_send(np_ts_snd_raw_itf), 0u);
      uint8_t* rbuf = frame_buffer(60);
      ASSERT_EQ(npdd::np_ts_sndData_raw_itf(rbuf, record), 0u);
      EXPECT_EQ(callsOf(NpddCall::ts_sndData_raw_itf), 1u) << "to the driver while the services do not run";
      EXPECT_TRUE(take_sent().empty());

      npdd::np_ts_init(0);
      // 1514 bytes is a full Ethernet frame without its checksum. With the 32-byte header and the
      // 4 trailing bytes it takes 1550, which still fits a 1560-byte buffer.
      rbuf = frame_buffer(1514);
      const std::vector<uint8_t> payload(npdd::np_rbuf_payload(rbuf), npdd::np_rbuf_payload(rbuf) + 1514);
      ASSERT_EQ(npdd::np_ts_sndData_raw_itf(rbuf, record), 0u);
      // The count stays at 1 from the first frame, so this one did not go to the driver as well.
      EXPECT_EQ(callsOf(NpddCall::ts_sndData_raw_itf), 1u);
      std::vector<Sent> sent = take_sent();
      ASSERT_EQ(sent.size(), 1u);
      ASSERT_EQ(sent[0].bytes.size(), 32u + 1514 + 4);
      EXPECT_EQ(std::vector<uint8_t>(sent[0].bytes.begin() + 32, sent[0].bytes.end() - 4), payload);
      np_d205_s d205;
      ASSERT_TRUE(decode_d205(sent[0], &d205));
      EXPECT_EQ(d205.dest_np, 2u);
      EXPECT_EQ(d205.dest_port, 11u);
      EXPECT_EQ(d205.fhf, NP_FHF_SOFTWARE_JUMP);
      EXPECT_EQ(d205.fcinfo, 15u);
      EXPECT_EQ(d205.switch_priority, 1u);
      // A raw frame uses the software-jump form, so queue and port are found in uj3, not in the u1
      // member that the IP sender fills.
      EXPECT_EQ(d205.lid.type, NP_HFH_UJ3);
      EXPECT_EQ(d205.lid.u.uj3.queue_index, 6u);
      EXPECT_EQ(d205.lid.u.uj3.target_port, 11u);
      EXPECT_EQ(d205.fhe.u.uj3.action, NP_FHE_ACTION_DATA);
      EXPECT_EQ(d205.fhe.u.uj3.crc_action, 0u);
      // The NP model reads its NP and port and sends the frame as it was
      // given.
      uint8_t targetNp = 0, target = 0;
      const uint8_t* out = nullptr;
      uint32_t outLength = 0;
      ASSERT_TRUE(npdd::np_port_of_d205(sent[0].bytes.data(), uint32_t(sent[0].bytes.size()), &targetNp, &target, &out,
                                        &outLength));
      EXPECT_EQ(targetNp, 2u);
      EXPECT_EQ(target, 11u);
      EXPECT_EQ(std::vector<uint8_t>(out, out + outLength), payload);

      // No interface was created with this handle, so the lookup fails and the buffer stays the
      // test's.
      ose::put32(record, 0, itf + 1);
      rbuf = frame_buffer(60);
      EXPECT_EQ(npdd::np_ts_sndData_raw_itf(rbuf, record), npdd::NP_RC_ITF_HANDLE_NOT_FOUND);
      np_ss_ret_Rbuf(rbuf);
      EXPECT_TRUE(take_sent().empty());
      finish();
    });
  });
}

TEST_F(PciTransport, FramesComeUpInSlicesAndThePollHelperRingsUntilTheLast) {
  run([&] {
    start(1);
    std::vector<std::vector<uint8_t>> up;
    // Every frame has its own length, 60 to 84, and its own fill byte, so a lost, repeated or
    // reordered frame is noticed.
    for (uint32_t i = 0; i < 25; ++i) up.push_back(std::vector<uint8_t>(60 + i, uint8_t(i)));
    // 1558 bytes is the longest frame that is passed up; one byte more, sent below, is reported as
    // an error.
    up.push_back(std::vector<uint8_t>(1558, 0x58));
    for (const auto& f : up) ASSERT_TRUE(npdd::np_gp_send_up(np, npdd::GP_Q_RCV_D, f.data(), uint32_t(f.size())));
    const std::vector<uint8_t> tooLong(1559, 1);
    ASSERT_TRUE(npdd::np_gp_send_up(np, npdd::GP_Q_RCV_D, tooLong.data(), 1559));
    ASSERT_TRUE(npdd::np_gp_send_up(np, npdd::GP_Q_RCV_D, tooLong.data(), 0));
    // Waits outside act() so that the agent process can work, and gives up after 50 rounds. No
    // doorbell is sent by the test: in polling mode the helper has to ring it.
    for (int waited = 0; callsOf(NpddCall::ts_receive) < up.size() && waited < 50; ++waited) ose::delay(100);
    const auto received = driver->callsOf(NpddCall::ts_receive);
    // 28 frames were queued, but the 1559-byte and the empty one must not reach the driver, which
    // leaves 26.
    ASSERT_EQ(received.size(), up.size());
    for (size_t i = 0; i < up.size(); ++i) EXPECT_EQ(received[i].data, up[i]) << i;
    // 1558 + 500 = 2058.
    EXPECT_EQ(received.back().args[0], 2058u) << "room for the frame and 500 bytes";
    // 28 data frames: slices of 11, 11 and 6.
    EXPECT_EQ(ringCount("there is still work, sending continue signal"), 2) << ring();
    // The first two slices end with frames still waiting, and each sends one continuation; the
    // third empties the queue and sends none.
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
    // Interrupt mode asks the device server to install the interrupt routine. The failure is only
    // traced: start() still requires pts_init to return 0.
    start(0, [&] { EXPECT_EQ(ringCount("ddal_sync_ioctl (NP_INIT_ISR): error"), 1) << "no device server here"; });
    act([&] {
      uint32_t value = 0;
      const pts_cab_request_s read{NP_PTS_CAB_READ, 0x200008F0, &value, 0};
      EXPECT_EQ(pts_cab_access(&read), 0u);
      EXPECT_EQ(value, 0x131u);
      uint32_t bits = 0x00200000;
      // The last member is the mask of the bits to write. The model is read back below to see that
      // the value arrived.
      const pts_cab_request_s masked{NP_PTS_CAB_MASKED_WRITE, 0xA0000110, &bits, 0x00200000};
      EXPECT_EQ(pts_cab_access(&masked), 0u);
      const pts_cab_request_s nowhere{NP_PTS_CAB_READ, 0xB0000000, &value, 0};
      const pts_cab_request_s unknown{9, 0x200008F0, &value, 0};
      // An address nobody answers and an operation that does not exist both return 2, and each
      // leaves one trace.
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
    // The frame is queued before the doorbell signal goes out, so the slice finds it waiting.
    ASSERT_TRUE(npdd::np_gp_send_up(np, npdd::GP_Q_RCV_D, frame.data(), 64));
    ose::SIGNAL* doorbell = ose::alloc(4, NP_PTS_DOORBELL);
    // Sending gives the signal away and clears the pointer, so the test must not free it.
    ose::send(&doorbell, process->pid);
    // A continuation from anyone but the agent is not taken.
    ose::SIGNAL* forged = ose::alloc(NP_PTS_CONTINUE_BYTES, NP_PTS_DOORBELL_CONTINUE);
    ose::put32(forged, NP_PTS_CONTINUE_MORE, 1);
    ose::send(&forged, process->pid);
    for (int waited = 0; callsOf(NpddCall::ts_receive) < 1 && waited < 50; ++waited) ose::delay(10);
    // The driver's count rises before the slice is finished, so this leaves time for the interrupt
    // to be enabled and the forged signal to be handled.
    ose::delay(10);
    EXPECT_EQ(callsOf(NpddCall::ts_receive), 1u);
    // Exactly one: the doorbell's slice asked for the interrupt again, and the dropped
    // continuation did not cause a second request.
    EXPECT_EQ(ringCount("ddal_sync_ioctl (NP_ENABLE_INTR): error"), 1);
    EXPECT_EQ(ringCount("not from this process: dropped"), 1) << ring();
    act([&] {
      // Either signal may have been kept by the process; take() gives null when there is none, and
      // what it does give must be freed here.
      for (ose::SIGNAL* kept : {process->take(NP_PTS_DOORBELL), process->take(NP_PTS_DOORBELL_CONTINUE)})
        if (kept) ose::free_buf(&kept);
      EXPECT_EQ(pts_close(), 0u);
    });
  });
}

}  // namespace
}  // namespace hal::test
