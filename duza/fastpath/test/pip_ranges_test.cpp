// The subscriber manager's proxy-IP pool requests as the fast path works
// them: the pools they change and the answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duza/fastpath/scpipipp.h"
#include "duza/mgmt/scpitlv.h"
#include "ose/bytes.h"
#include "request_world.h"

namespace duza {
namespace {

using namespace test;

// A TLV 57 or 58 value: room for 128 ranges, `count` of them used.
std::vector<uint8_t> range_list(std::initializer_list<std::pair<uint32_t, uint32_t>> list, uint32_t count = ~0u) {
  // The size is 4 bytes of count plus 128 ranges of 8 bytes, 1028 in all. The list may hold at
  // most 128 pairs, because the loop writes through the raw pointer without checking the end.
  std::vector<uint8_t> v(1028, 0);
  uint32_t i = 0;
  for (const auto& [low, high] : list) {
    // Range i starts at byte 4 + 8 * i with its low address, and the high one follows 4 bytes
    // later. The second range thus takes bytes 12 to 19.
    ose::put32(v.data(), 4 + 8 * i, low);
    ose::put32(v.data(), 8 + 8 * i, high);
    ++i;
  }
  // Left at its default, the count is the number of pairs listed. A caller passes its own count to
  // make it disagree with the ranges, such as 129 with one pair filled in.
  ose::put32(v.data(), 0, count == ~0u ? i : count);
  return v;
}

// Shortens a TLV value without touching its count, so the count can promise more ranges than the
// bytes hold.
std::vector<uint8_t> cut(std::vector<uint8_t> v, size_t bytes) {
  v.resize(bytes);
  return v;
}

// Reads one pool's size through a call that returns the pool after a given id, so pool 3 is asked
// for with 2. If another pool comes back the result is ~0u, which keeps a missing pool apart from
// an empty one, whose size is 0.
uint32_t addresses(RequestWorld& w, uint32_t poolId) {
  osmPippStats_t s{};
  w.gd->pipAgent.getNextPoolStats(poolId == 0 ? 256 : poolId - 1, s);
  return s.poolId == poolId ? s.addrsInPool : ~0u;
}

// The steps share one world and build on each other, so the expected sizes depend on their order.
TEST(FpPipRanges, AddsAndDeletesChangeThePoolsAndAnswer0) {
  in_request_world(false, [](RequestWorld& w) {
    request(w, OS_VRAD, "a0", {{56, be({3})}, {57, range_list({}, 0)}});
    EXPECT_EQ(answers(w, OS_VRAD), (Answers{{"a0", 0}}));
    EXPECT_EQ(addresses(w, 3), 0u) << "count 0: an empty pool";
    // Both ends of a range belong to it: 0x0A000001 to 0x0A000004 is four addresses. A second add
    // that was simply summed would give 8.
    request(w, OS_VRAD, "a1", {{56, be({3})}, {57, range_list({{0x0A000001, 0x0A000004}})}});
    request(w, OS_VRAD, "a2", {{56, be({3})}, {57, range_list({{0x0A000001, 0x0A000004}})}});
    EXPECT_EQ(answers(w, OS_VRAD), (Answers{{"a1", 0}, {"a2", 0}}));
    EXPECT_EQ(addresses(w, 3), 4u) << "added twice, held once";
    // A second pool, so that the delete of all pools further down has more than one to remove.
    request(w, OS_VRAD, "a3", {{56, be({9})}, {57, range_list({{1, 1}})}});
    EXPECT_EQ(answers(w, OS_VRAD), (Answers{{"a3", 0}}));
    // Takes one address out of the middle of the held range, which leaves the one below it and the
    // two above it, 4 - 1 = 3.
    request(w, OS_VRDL, "d1", {{56, be({3})}, {58, range_list({{0x0A000002, 0x0A000002}})}});
    EXPECT_EQ(answers(w, OS_VRDL), (Answers{{"d1", 0}}));
    EXPECT_EQ(addresses(w, 3), 3u);
    request(w, OS_VRDL, "d2", {{56, be({200})}, {58, range_list({{1, 1}})}});
    EXPECT_EQ(answers(w, OS_VRDL), (Answers{{"d2", 0}})) << "a pool that does not exist: nothing to delete";
    // TLV 8 has no value. Its presence alone selects every pool, so neither a pool id nor a range
    // list goes with it.
    request(w, OS_VRDL, "all", {{8, {}}});
    EXPECT_EQ(answers(w, OS_VRDL), (Answers{{"all", 0}}));
    EXPECT_EQ(w.gd->pipAgent.statsToGather(), 0) << "every pool gone";
    EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_PIPP].state, SCPIPIPP_IDLE);
  });
}

TEST(FpPipRanges, MalformedRequestsAnswer4AndChangeNothing) {
  struct Case {
    const char* name;
    ose::SIGSELECT number;
    std::vector<Tlv> tlvs;
    const char* warning;
  };
  // The ranges are picked so that a request worked by mistake would show in pool 3, which starts
  // with addresses 1 to 4: adding 5 to 6 would make 6 addresses, deleting 1 to 2 would leave 2. In
  // the last case 16 bytes hold the count, one whole range and half of the second, so even the
  // whole range must stay undeleted.
  const Case cases[] = {
      {"an add without TLV 56", OS_VRAD, {{57, range_list({{5, 6}})}}, "%Warning: PIPPID Not Found pippId="},
      {"an add without TLV 57", OS_VRAD, {{56, be({3})}}, "%Warning: PIPP ADD_RANGES Not Found pippId=3\n"},
      {"a delete with neither 56 nor 8", OS_VRDL, {{58, range_list({{1, 2}})}}, "%Warning: PIPPID Not Found pippId="},
      {"a delete without TLV 58", OS_VRDL, {{56, be({3})}}, "%Warning: PIPP DELETE_RANGES Not Found pippId=3\n"},
      {"a pool above 256",
       OS_VRAD,
       {{56, be({257})}, {57, range_list({{5, 6}})}},
       "%Warning: PIPPID beyond the pools: pippId=257\n"},
      {"a count above 128",
       OS_VRAD,
       {{56, be({3})}, {57, range_list({{5, 6}}, 129)}},
       "%Warning: PIPP ranges beyond their TLV: pippId=3\n"},
      {"ranges beyond their TLV",
       OS_VRDL,
       {{56, be({3})}, {58, cut(range_list({{1, 2}}, 2), 16)}},
       "%Warning: PIPP ranges beyond their TLV: pippId=3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_request_world(false, [&](RequestWorld& w) {
      request(w, OS_VRAD, "setup", {{56, be({3})}, {57, range_list({{1, 4}})}});
      // Takes the setup answer away. Otherwise it would stand before "bad" in the cases that send
      // an add.
      answers(w, OS_VRAD);
      request(w, c.number, "bad", c.tlvs);
      EXPECT_EQ(answers(w, c.number), (Answers{{"bad", 4}}));
      EXPECT_EQ(addresses(w, 3), 4u);
      // No case names pool 5. The number appears only as the low address of a range, so a pool 5
      // would mean that an address was taken for a pool id.
      EXPECT_FALSE(w.gd->pipAgent.hasPool(5));
      EXPECT_NE(w.printed().find(c.warning), std::string::npos) << w.printed();
    });
  }
}

TEST(FpPipRanges, TheOpaqueDataIsEchoedAndStrangersAreNotAnswered) {
  in_request_world(false, [](RequestWorld& w) {
    // The length has to be given because the first byte is zero. Built from the literal alone, the
    // string would end there and be empty.
    const std::string opaque("\x00\xff\x10\x80", 4);
    request(w, OS_VRAD, opaque, {{56, be({3})}, {57, range_list({{1, 1}})}});
    // The received signal is read directly below, so the answer first gets time to arrive.
    ose::delay(1);
    ASSERT_EQ(w.osm->received.size(), 1u);
    const std::vector<uint8_t>& a = w.osm->received[0];
    EXPECT_EQ(test::word_at(a, 0), uint32_t{OS_VRAD});
    uint16_t length = 0;
    const uint8_t* value = nullptr;
    // The opaque data comes back in TLV 1. It is compared by its length, so that the zero byte
    // counts too.
    ASSERT_EQ(scpitlv_GetTLV(a.data(), uint32_t(a.size()), 1, &length, &value), SCPITLV_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), length), opaque) << "byte for byte";
    answers(w, OS_VRAD);

    // A second peer sends a well-formed delete of all pools. Only the sender differs, so pool 3
    // would be gone if the request were worked.
    PeerDouble stranger("OSM.9");
    ose::SIGNAL* sig = scpisup_InitMsgHdr(OS_VRDL, 64);
    scpitlv_AddTLV(reinterpret_cast<uint8_t*>(sig), ose::sigsize(&sig), 8, 0, nullptr);
    // The signal is copied into a vector, which lets the buffer be freed before the bytes are sent
    // in the stranger's name.
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(sig), reinterpret_cast<uint8_t*>(sig) + ose::sigsize(&sig));
    ose::free_buf(&sig);
    signal_from(w, bytes, stranger.pid());
    ose::delay(1);
    EXPECT_TRUE(stranger.received.empty());
    // The subscriber manager must not get an answer to the stranger's request either.
    EXPECT_TRUE(answers(w, OS_VRDL).empty());
    EXPECT_TRUE(w.gd->pipAgent.hasPool(3)) << "not worked";
  });
}

TEST(FpPipRanges, TheEventsTracesAndTheDeleteDoneSignal) {
  in_request_world(false, [](RequestWorld& w) {
    request(w, OS_VRAD, "a", {{56, be({3})}, {57, range_list({{1, 1}})}});
    answers(w, OS_VRAD);
    request(w, OS_VRDL, "d", {{56, be({3})}, {58, range_list({{1, 1}})}});
    request(w, OS_VRDL, "all", {{8, {}}});
    answers(w, OS_VRDL);
    // The events are expected in the order of the requests. The delete of all pools carries no TLV
    // 56, yet its event ends in id=3, while its trace line has no id.
    EXPECT_EQ(event_texts(3), (std::vector<std::string>{"add ranges request for proxy IP Pool id=3",
                                                        "delete ranges request for proxy IP Pool id=3",
                                                        "delete all ranges request for proxy IP Pool id=3"}));
    const std::string printed = w.printed();
    EXPECT_NE(printed.find("Add ranges PIPP, pippId=3\n"), std::string::npos);
    EXPECT_NE(printed.find("Delete ranges PIPP, pippId=3\n"), std::string::npos);
    EXPECT_NE(printed.find("Delete all ranges PIPP\n"), std::string::npos);
    // Creates a pool that has to outlive the signal sent next, so there is something to lose.
    request(w, OS_VRAD, "b", {{56, be({4})}, {57, range_list({{1, 1}})}});
    answers(w, OS_VRAD);
    // This signal is no request with TLVs, so it is built by hand: 16 zero bytes with the signal
    // number in the first word.
    std::vector<uint8_t> done(16, 0);
    ose::put32(done.data(), 0, 0x915);
    signal_from(w, done, w.osm->pid());
    EXPECT_NE(w.printed().find("%Error: Unexpected PIPP Delete Done response\n"), std::string::npos);
    EXPECT_TRUE(w.gd->pipAgent.hasPool(4)) << "nothing changed, the process goes on";
    EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_PIPP].state, SCPIPIPP_IDLE);
  });
}

}  // namespace
}  // namespace duza
