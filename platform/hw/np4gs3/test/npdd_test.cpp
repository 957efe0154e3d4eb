// The driver's calls and the fake behind them: request headers, calls
// without a driver, what the fake records, the upcalls it makes and when,
// and the guided frames the message calls build.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hw/np4gs3/fake_npdd.h"
#include "hw/np4gs3/npdd.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace hw::np4gs3 {
namespace {

using namespace ose::test;

// A driver's buffer with `room` payload bytes, in the arena, as the host's
// system services lay it out; released ones are counted.
int g_released = 0;
// `rbuf` starts 4 bytes into its allocation (see `new_rbuf`), so the step back by 4 gives the
// address the arena handed out. The count lets a test see the moment a buffer goes back.
void release(uint8_t* rbuf) {
  ++g_released;
  ose::arena::free(rbuf - 4);
}
uint8_t* new_rbuf(uint32_t room) {
  auto* xbuf = static_cast<uint8_t*>(ose::arena::alloc(room + 72));
  uint8_t* rbuf = xbuf + 4;
  // Clears the header only; payload bytes hold whatever the arena left there, so a test that
  // compares them must write them and set `kLength` first.
  std::memset(rbuf, 0, np_rbuf::kHeaderBytes);
  ose::put32(rbuf, np_rbuf::kGuard1, np_rbuf::kGuard);
  ose::put32(rbuf, np_rbuf::kGuard2, np_rbuf::kGuard);
  ose::put32(rbuf, np_rbuf::kXbuf, ose::toWord32(xbuf));
  ose::put32(rbuf, np_rbuf::kXbufSize, room + 72);
  ose::put32(rbuf, np_rbuf::kPayload, ose::toWord32(rbuf + np_rbuf::kHeaderBytes));
  // The hook is set without naming a buffer, and setting it here means no test can hand out a
  // buffer whose release goes uncounted.
  np_rbuf_set_release(release);
  return rbuf;
}

// The upcalls a test registration saw.
struct Seen {
  // The process the upcall ran in, kept so a test can check that upcalls run in the process that
  // made the request.
  ose::PROCESS process;
  np_upcall_s upcall;
  // A copy taken during the upcall, so the test can compare the bytes after the upcall has
  // returned.
  std::vector<uint8_t> data;
};
// Its address also serves as the `user` pointer of the registrations, which `record_upcall` checks
// on every upcall.
std::vector<Seen> g_seen;
uint32_t record_upcall(void* user, const np_upcall_s& u) {
  EXPECT_EQ(user, &g_seen);
  g_seen.push_back({ose::current_process(), u, std::vector<uint8_t>(u.data, u.data + u.bytes)});
  return 0;
}

// Delivers the fake's upcalls until `ms` of quiet.
void serve(FakeNpdd& fake, ose::OSTIME ms) {
  // A select list begins with its count, here one signal number. Other signals stay in the queue,
  // and the wait of `ms` starts anew after each delivery, so `ms` must exceed the longest delay a
  // test sets with `after`.
  const ose::SIGSELECT upcalls[] = {1, FakeNpdd::kUpcallSig};
  while (ose::SIGNAL* sig = ose::receive_w_tmo(ms, upcalls)) EXPECT_TRUE(fake.deliver(&sig));
}

class Npdd : public ::testing::Test {
 protected:
  // Both globals outlive a single test, so counts and upcalls of an earlier one would otherwise
  // spoil the exact numbers expected here.
  void SetUp() override {
    g_seen.clear();
    g_released = 0;
  }
};

TEST_F(Npdd, TheRequestHeaderIsSixteenBigEndianBytes) {
  // Handle and correlator fill bytes 0 to 7, the destination type byte 8 and the targets bytes 10
  // and 11. In the mask NP n is the bit 0x8000 >> n, so 0x3800 means NPs 2, 3 and 4.
  const np_req_header_s h = np_req_header(0x11223344, 0x01020304, NP_DEST_NP_MASK, 0x3800);
  const uint8_t expected[16] = {0x11, 0x22, 0x33, 0x44, 1, 2, 3, 4, 1, 0, 0x38, 0x00, 0, 1, 0, 0};
  EXPECT_EQ(std::memcmp(h.bytes, expected, 16), 0);
  EXPECT_EQ(np_req_targets(h), 0x3800);
  // A single NP is given by number and turned into the same mask: 0x8000 >> 2 is 0x2000. Number 16
  // has no bit in 16, which leaves no target.
  EXPECT_EQ(np_req_targets(np_req_header(1, 1, NP_DEST_ONE_NP, 2)), 0x2000);
  EXPECT_EQ(np_req_targets(np_req_header(1, 1, NP_DEST_ONE_NP, 16)), 0) << "no NP above 15";
}

TEST_F(Npdd, WithoutADriverEveryCallIsRefusedAndTheBufferGoesBack) {
  in_kernel([] {
    const np_req_header_s h = np_req_header(1, 1, NP_DEST_NP_MASK, 0x8000);
    const uint8_t record[84] = {};
    uint32_t handle = 0;
    EXPECT_EQ(np_ams_add_fwd_ucMACEntry(h, 1, record), NP_RC_NOT_INITIALIZED);
    EXPECT_EQ(np_ipps_rcvCtrl_register(&g_seen, record_upcall, &handle), NP_RC_NOT_INITIALIZED);
    EXPECT_EQ(np_ims_interface_create(record, &handle), NP_RC_NOT_INITIALIZED);
    // The missing callback is reported although there is no driver either, so the parameter check
    // comes before the driver check.
    EXPECT_EQ(np_ipps_rcvCtrl_register(&g_seen, nullptr, &handle), NP_RC_BADPARMS);
    uint8_t* rbuf = new_rbuf(64);
    // Building a frame only writes into the buffer and so succeeds with no driver; the send is the
    // first step that needs one.
    ASSERT_EQ(np_msg_setup_guided_frame(rbuf, 0, 0, 4, 0), NP_RC_SUCCESS);
    EXPECT_EQ(np_msg_send_to_ts(rbuf, h), NP_RC_NOT_INITIALIZED);
    EXPECT_EQ(g_released, 1) << "send takes the buffer in every case";
    EXPECT_EQ(np_ts_receive(new_rbuf(64)), NP_RC_NOT_INITIALIZED);
    EXPECT_EQ(g_released, 2) << "so does a received frame";
  });
}

TEST_F(Npdd, AReceivedFrameIsTheDriversDuringTheCallAndGoesBackAfterIt) {
  in_kernel([] {
    FakeNpdd fake;
    uint8_t* rbuf = new_rbuf(100);
    const uint8_t frame[5] = {1, 2, 3, 4, 5};
    std::memcpy(np_rbuf_payload(rbuf), frame, 5);
    // The recorded data follows this length, 5 bytes, and not the 100 bytes of room.
    ose::put32(rbuf, np_rbuf::kLength, 5);
    EXPECT_EQ(np_ts_receive(rbuf), NP_RC_SUCCESS);
    EXPECT_EQ(g_released, 1);
    FakeNpdd::Answer refused;
    refused.rc = NP_RC_BADPARMS;
    // `answer` stands for every later call, unlike `answerNext`. The refused call is still
    // recorded, hence two entries below.
    fake.answer(NpddCall::ts_receive, refused);
    EXPECT_EQ(np_ts_receive(new_rbuf(10)), NP_RC_BADPARMS);
    EXPECT_EQ(g_released, 2) << "whatever the driver answers";
    const auto received = fake.callsOf(NpddCall::ts_receive);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].data, std::vector<uint8_t>(frame, frame + 5));
    EXPECT_EQ(received[0].args[0], 100u) << "the room behind the payload";
  });
}

TEST_F(Npdd, TheFakeRecordsEachCallWithItsArguments) {
  in_kernel([] {
    FakeNpdd fake;
    uint8_t entries[48];
    for (uint32_t i = 0; i < sizeof entries; ++i) entries[i] = uint8_t(i);
    // Count 2 at 24 bytes a record takes all 48 bytes of `entries`; the mask 0x3000 is NPs 2 and
    // 3.
    EXPECT_EQ(np_ams_add_fwd_ucMACEntry(np_req_header(0x101, 9, NP_DEST_NP_MASK, 0x3000), 2, entries), 0u);
    EXPECT_EQ(np_mid_modify_egress_request(np_req_header(0x102, 10, NP_DEST_ONE_NP, 3), 77, 0, 1500, 1, 2, entries),
              0u);
    // Two items of 8 and 12 bytes: the list is 20 bytes long.
    uint8_t list[20] = {0, 1, 0, 8, 0, 0, 0, 0, 0, 13, 0, 12};
    // Bytes 2 and 3 of each item hold its length, which leads to the next item: 8 bytes from
    // offset 0, then 12 from offset 8, which ends at 20.
    EXPECT_EQ(np_ims_interface_configure(0xABC, 2, list, np_req_header(0x103, 11, NP_DEST_NP_MASK, 0x8000)), 0u);
    // With length 2 the first item would end inside its own 4-byte head. The refused call leaves
    // no record, so four calls are counted below and only one of this kind.
    list[3] = 2;
    EXPECT_EQ(np_ims_interface_configure(0xABC, 2, list, np_req_header(0x103, 12, NP_DEST_NP_MASK, 0x8000)),
              NP_RC_BADPARMS)
        << "an item shorter than its own length word";
    // A tree-search-memory write names its data by arena address.
    auto* data = static_cast<uint8_t*>(ose::arena::alloc(64));
    for (int i = 0; i < 64; ++i) data[i] = uint8_t(0x40 + i);
    uint8_t frame[12] = {}, command[24] = {0x50};
    // Entry size 32 at offset 16, entry count 2 at offset 18 and the data's address at offset 20:
    // the fake reads 32 * 2 = 64 bytes from there.
    ose::put8(command, 16, 32);
    ose::put16(command, 18, 2);
    ose::put32(command, 20, ose::toWord32(data));
    EXPECT_EQ(np_msg_fmt_guided_command_1s(np_req_header(0x104, 13, NP_DEST_NP_MASK, 0x8000), frame, command), 0u);

    ASSERT_EQ(fake.calls.size(), 4u);
    const FakeNpdd::Call& mac = fake.calls[0];
    EXPECT_EQ(mac.name, "np_ams_add_fwd_ucMACEntry");
    EXPECT_EQ(mac.process, ose::current_process());
    EXPECT_TRUE(mac.hasHeader);
    EXPECT_EQ(mac.userHandle, 0x101u);
    EXPECT_EQ(mac.correlator, 9u);
    EXPECT_EQ(mac.destType, NP_DEST_NP_MASK);
    EXPECT_EQ(mac.targets, 0x3000);
    EXPECT_EQ(mac.responseType, NP_RESPONSE_UPCALL);
    EXPECT_EQ(mac.count, 2u);
    EXPECT_EQ(mac.records, std::vector<uint8_t>(entries, entries + 48)) << "two records of 24 bytes";
    const FakeNpdd::Call& mid = fake.calls[1];
    EXPECT_EQ(mid.targets, 0x1000) << "NP 3 alone";
    EXPECT_EQ(mid.args[0], 77u);
    EXPECT_EQ(mid.args[2], 1500u);
    EXPECT_EQ(mid.args[3], 1u);
    EXPECT_EQ(mid.records.size(), 32u);
    EXPECT_EQ(fake.calls[2].records.size(), 20u);
    EXPECT_EQ(fake.calls[2].args[0], 0xABCu);
    EXPECT_EQ(fake.calls[3].data, std::vector<uint8_t>(data, data + 64)) << "32 bytes a entry, 2 entries";
    EXPECT_EQ(fake.callsOf(NpddCall::ims_interface_configure).size(), 1u);
    // Freed only after the comparison above, which still reads the block.
    ose::arena::free(data);
  });
}

TEST_F(Npdd, EachTargetedNpAnswersOnceWithItsCodeThroughTheRegistration) {
  in_kernel([] {
    FakeNpdd fake;
    uint32_t ams = 0;
    ASSERT_EQ(np_ams_rcvCtrl_register(&g_seen, record_upcall, &ams), 0u);
    EXPECT_EQ(fake.handleOf(np_component_t::AMS), ams);
    const uint8_t entry[24] = {1, 2, 3};
    // Only NP 3 gets completion code 4; NP 2, also in the mask 0x3000, keeps the default 0.
    fake.answerNext(NpddCall::ams_add_fwd_ucMACEntry, FakeNpdd::Answer{}.code(3, 4));
    ASSERT_EQ(np_ams_add_fwd_ucMACEntry(np_req_header(ams, 5, NP_DEST_NP_MASK, 0x3000), 1, entry), 0u);
    // Upcalls wait as signals until `serve` receives them, so a caller can finish its own
    // bookkeeping before any answer arrives.
    EXPECT_TRUE(g_seen.empty()) << "never during the call";
    EXPECT_EQ(fake.pending(), 2u);
    serve(fake, 1);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].upcall.sourceNp, 2);
    EXPECT_EQ(g_seen[0].upcall.completion, 0);
    EXPECT_EQ(g_seen[1].upcall.sourceNp, 3);
    EXPECT_EQ(g_seen[1].upcall.completion, 4);
    for (const Seen& s : g_seen) {
      EXPECT_EQ(s.process, ose::current_process());
      EXPECT_EQ(s.upcall.correlator, 5u);
      EXPECT_EQ(s.upcall.type, 1) << "an added unicast entry";
      EXPECT_EQ(s.upcall.count, 1);
      EXPECT_EQ(s.data, std::vector<uint8_t>(entry, entry + 24)) << "the request's records, echoed";
    }
    // The queued answer was for that call only.
    g_seen.clear();
    // 0x1000 is NP 3 alone, the one that answered 4 before; its 0 now shows that the queued answer
    // was used up.
    ASSERT_EQ(np_ams_add_fwd_ucMACEntry(np_req_header(ams, 6, NP_DEST_NP_MASK, 0x1000), 1, entry), 0u);
    serve(fake, 1);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].upcall.completion, 0);
    // The fake's total runs on across `g_seen.clear()`: two deliveries from the first call and one
    // from the second.
    EXPECT_EQ(fake.delivered, 3u);
  });
}

TEST_F(Npdd, TheClassifiersParametersAreAnsweredOncePerStage) {
  in_kernel([] {
    FakeNpdd fake;
    uint32_t cls = 0;
    ASSERT_EQ(np_cls_rcvCtrl_register(&g_seen, record_upcall, &cls), 0u);
    ASSERT_EQ(np_cls_configureForwardingParms(np_req_header(cls, 9, NP_DEST_NP_MASK, 0x3000)), 0u);
    serve(fake, 1);
    ASSERT_EQ(g_seen.size(), 4u);
    // Ordered by stage first and NP second: both NPs answer type 112 before either answers 113, so
    // one request to two NPs makes four upcalls.
    const std::pair<uint16_t, uint16_t> expected[] = {{112, 2}, {112, 3}, {113, 2}, {113, 3}};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(g_seen[i].upcall.type, expected[i].first) << i;
      EXPECT_EQ(g_seen[i].upcall.sourceNp, expected[i].second) << i;
      EXPECT_EQ(g_seen[i].upcall.correlator, 9u);
    }
    g_seen.clear();
  });
}

TEST_F(Npdd, AnswersComeLateOrNeverOrAreRefused) {
  in_kernel([] {
    FakeNpdd fake;
    uint32_t ipps = 0;
    ASSERT_EQ(np_ipps_rcvCtrl_register(&g_seen, record_upcall, &ipps), 0u);
    const uint8_t record[12] = {};
    // 0xC000 is NPs 0 and 1, so an unaltered answer makes two upcalls.
    const auto header = np_req_header(ipps, 1, NP_DEST_NP_MASK, 0xC000);

    fake.answerNext(NpddCall::ipps_query_arpEntry, FakeNpdd::Answer{}.after(5000));
    ASSERT_EQ(np_ipps_query_arpEntry(header, 1, record), 0u);
    const ose::OSTICK start = ose::get_ticks();
    // The quiet time has to be longer than the 5000 set above, or `serve` would return before the
    // first upcall.
    serve(fake, 6000);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_GE(ose::get_ticks() - start, 5000u);

    g_seen.clear();
    // The mask names the NPs that do not answer: 0x4000 is 0x8000 >> 1, NP 1.
    fake.answerNext(NpddCall::ipps_query_arpEntry, FakeNpdd::quiet(0x4000));
    ASSERT_EQ(np_ipps_query_arpEntry(header, 1, record), 0u);
    serve(fake, 10);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].upcall.sourceNp, 0) << "NP 1 stays silent";

    g_seen.clear();
    fake.answer(NpddCall::ipps_query_arpEntry, FakeNpdd::refuse(NP_RC_NO_MEMORY));
    EXPECT_EQ(np_ipps_query_arpEntry(header, 1, record), NP_RC_NO_MEMORY);
    EXPECT_EQ(np_ipps_query_arpEntry(header, 1, record), NP_RC_NO_MEMORY) << "a standing answer";
    // A refused call queues no upcalls, so its return code is the only answer the caller gets.
    EXPECT_EQ(fake.pending(), 0u);
    // Puts the default answer back; with the refusal still standing, the next request would queue
    // nothing to drop.
    fake.answer(NpddCall::ipps_query_arpEntry, FakeNpdd::Answer{});

    // An ended registration takes nothing more, also what was on its way.
    ASSERT_EQ(np_ipps_query_arpEntry(header, 1, record), 0u);
    // Two upcalls are already queued at this point. `deliver` still takes their signals, as
    // `serve` expects, but counts them as dropped and does not call `record_upcall`.
    EXPECT_EQ(np_rcvCtrl_deregister(ipps), 0u);
    EXPECT_EQ(np_rcvCtrl_deregister(ipps), NP_RC_USER_HANDLE_NOT_FOUND);
    serve(fake, 10);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(fake.dropped, 2u);
  });
}

TEST_F(Npdd, AStrangersUpcallSignalIsFreedAndDeliversNothing) {
  in_kernel([] {
    FakeNpdd fake;
    uint32_t ams = 0;
    ASSERT_EQ(np_ams_rcvCtrl_register(&g_seen, record_upcall, &ams), 0u);
    const uint8_t entry[24] = {};
    // The delay keeps the real upcall away during the 10 ms wait below, so the first signal
    // received is the stranger's.
    fake.answerNext(NpddCall::ams_add_fwd_ucMACEntry, FakeNpdd::Answer{}.after(100));
    ASSERT_EQ(np_ams_add_fwd_ucMACEntry(np_req_header(ams, 1, NP_DEST_NP_MASK, 0x8000), 1, entry), 0u);
    // Another process sends, before it, the delivery it names.
    const ose::PROCESS test = ose::current_process();
    spawn("stranger", 16, [test] {
      // Eight bytes: the signal number in the first four, then the word that names a delivery.
      ose::SIGNAL* sig = ose::alloc(8, FakeNpdd::kUpcallSig);
      ose::put32(sig, 4, 1);
      ose::send(&sig, test);
    });
    const ose::SIGSELECT upcalls[] = {1, FakeNpdd::kUpcallSig};
    ose::SIGNAL* forged = ose::receive_w_tmo(10, upcalls);
    ASSERT_NE(forged, nullptr);
    EXPECT_TRUE(fake.deliver(&forged)) << "taken and freed";
    EXPECT_TRUE(g_seen.empty());
    serve(fake, 200);
    EXPECT_EQ(g_seen.size(), 1u) << "the own delivery still comes";
    EXPECT_EQ(fake.delivered, 1u);
    ose::SIGNAL* other = ose::alloc(8, 0x1234);
    // False leaves the signal with the caller, who must pass it on or free it, as the next line
    // does.
    EXPECT_FALSE(fake.deliver(&other)) << "another signal is the caller's";
    ose::free_buf(&other);
  });
}

TEST_F(Npdd, MessageCallsBuildGuidedFramesAndSendTakesTheBuffer) {
  in_kernel([] {
    FakeNpdd fake;
    uint8_t* rbuf = new_rbuf(1500);
    ASSERT_EQ(np_msg_setup_guided_frame(rbuf, 0, 0, 4, 0), 0u);
    const uint8_t operand[4] = {0, 0, 0x12, 0x34};
    ASSERT_EQ(np_msg_fmt_software_action_indirect(rbuf, 178, 4, operand), 0u);
    np_correlator_s corr;
    np_correlator_init(&corr, 42);
    ASSERT_EQ(np_msg_send_to_ts(rbuf, np_req_header(0x200, corr.value, NP_DEST_NP_MASK, 0x8000)), 0u);
    EXPECT_EQ(g_released, 1);
    ASSERT_EQ(fake.calls.size(), 1u);
    const FakeNpdd::Call& c = fake.calls[0];
    EXPECT_EQ(c.correlator, 42u);
    // Header, the software action (3 words: its word, code and length, the
    // operand), the end.
    const std::vector<uint8_t> frame = {0, 0, 4, 0, 0, 3, 0, 0x42, 0, 178, 4, 0, 0, 0, 0x12, 0x34, 0, 1, 0, 0};
    EXPECT_EQ(c.records, frame);

    // A buffer without room refuses the command and keeps its frame.
    uint8_t* small = new_rbuf(8);
    ASSERT_EQ(np_msg_setup_guided_frame(small, 0, 0, 4, 0), 0u);
    EXPECT_EQ(np_msg_fmt_software_action_indirect(small, 178, 4, operand), NP_RC_BADPARMS);
    // Still the 4 header bytes, so a refused command leaves no partial action behind.
    EXPECT_EQ(ose::get32(small, np_rbuf::kLength), 4u);
    ose::put32(small, np_rbuf::kGuard2, 0);
    EXPECT_EQ(np_msg_setup_guided_frame(small, 0, 0, 4, 0), NP_RC_BADPARMS) << "a broken guard word";
    ose::put32(small, np_rbuf::kGuard2, np_rbuf::kGuard);
    // This buffer was never sent, so it still belongs to the test, which has to release it itself.
    release(small);
  });
}

}  // namespace
}  // namespace hw::np4gs3
