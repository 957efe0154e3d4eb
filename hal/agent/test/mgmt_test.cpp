// The agent's management process and its two tables, with the test playing
// its agent (the sender of the start signal) and front ends asking rows as
// the broker routes them.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <map>
#include <memory>

#include "anvil_fixture.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "hal/agent/hal_mgmt.h"
#include "hal/agent/hal_signals.h"
#include "loadmod/heap/heap.h"

namespace hal::test {
namespace {

using cairn::test::put_u32;
using strata::test::RowAnswer;
using Pico = HalCorralPicoQueryReq;
using Cab = HalDiagCabReq;

class HalMgmtTest : public AnvilTest {
 protected:
  // The broker with the two tables.
  void startBroker() {
    broker.declare("picoCodeCounters", 1, false);
    broker.declare("cabRegister", 1, false);
    broker.start();
  }
  // A halMgmt started by the test as its agent with `fabricAddr`, once its
  // rows are registered.
  ose::PROCESS startMgmt(uint32_t fabricAddr, ose::OSBUFSIZE startSize = HalMgmtStartSig::kSize) {
    ose::PROCESS block = ose::create_block("halMgmt.blk", 0, false, 0, false);
    ose::set_block_card(block, 0);
    mgmt = spawn(kHalMgmtName, 20, hal_mgmt_main, block);
    ose::SIGNAL* start = ose::alloc(startSize, HalMgmtStartSig::kNumber);
    std::memset(reinterpret_cast<uint8_t*>(start) + 4, 0, startSize - 4);
    if (startSize >= HalMgmtStartSig::kSize) ose::put32(start, HalMgmtStartSig::kFabricAddr, fabricAddr);
    ose::send(&start, mgmt);
    for (int i = 0; i < 100 && registeredKeys(mgmt).size() < 2; ++i) ose::delay(10);
    return mgmt;
  }
  // The keys a halMgmt registered, by table.
  std::map<std::string, uint32_t> registeredKeys(ose::PROCESS by) {
    std::map<std::string, uint32_t> keys;
    for (const cairn::test::FakeRegistration& r : broker.registrations)
      if (r.pid == by && r.keys.size() >= 4 &&
          (r.table == tableId("picoCodeCounters") || r.table == tableId("cabRegister")))
        keys[broker.table(r.table)->name] = ose::get32(r.keys.data(), r.keys.size() - 4);
    return keys;
  }

  // A front end's request to halMgmt for agent `key`, in a process of its
  // own; its answer is in `answer` once `answered`.
  struct FrontEnd {
    FrontEnd(ose::PROCESS to, const cairn::test::Request& request, ose::OSTIME wait = 70000) {
      pid = spawn("frontEnd", 20, [this, to, request, wait] {
        ose::SIGNAL* sig = cairn::test::make_request(request);
        ose::send(&sig, to);
        answer = strata::test::takeRow(wait);
        answered = true;
      });
    }
    RowAnswer answer;
    bool answered = false;
    ose::PROCESS pid = 0;
  };
  cairn::test::Request row(const char* table, ose::SIGSELECT op, uint32_t key,
                           const std::vector<std::pair<uint32_t, uint32_t>>& fields = {}) {
    cairn::test::Request r{op, tableId(table), 0, 0, cairn::CAIRN_SIG_VERSION, 1, {}};
    r.fill = [key, fields](cairn::cairn_SignalBuffer& b) {
      put_u32(b, 256, key);
      for (const auto& [tag, value] : fields) put_u32(b, tag, value);
    };
    return r;
  }

  // The next request halMgmt sends its agent.
  ose::SIGNAL* nextRequest(ose::OSTIME ms = 1000) { return ose::receive_from(ms, ose::kAnySignal, mgmt); }
  // Answers it (as request + 1) with `status`.
  void answer(ose::SIGNAL** sig, uint8_t status) {
    ose::put32(*sig, 0, ose::get32(*sig, 0) + 1);
    ose::put8(*sig, HalHeader::kStatus, status);
    ose::send(sig, mgmt);
  }
  // Answers a counters request with the block's counters block * 100 + n.
  void answerCounters(ose::SIGNAL** sig, uint8_t status = 0) {
    const uint32_t block = ose::get8(*sig, Pico::kBlock);
    for (uint32_t n = 0; n < Pico::kCount; ++n) ose::put64(*sig, Pico::kCounters + 8 * n, block * 100 + n);
    answer(sig, status);
  }

  ose::PROCESS mgmt = 0;
};

using HalMgmt = HalMgmtTest;

TEST_F(HalMgmt, ItRegistersItsAgentsRowsAndABadFabricAddressIsZero) {
  const struct {
    uint32_t fabricAddr;
    ose::OSBUFSIZE size;
    uint32_t key;
  } cases[] = {
      {2, HalMgmtStartSig::kSize, 2},
      {5, HalMgmtStartSig::kSize, 5},
      {7, HalMgmtStartSig::kSize, 0},
      {3, HalMgmtStartSig::kSize - 1, 0},  // too short: no address
  };
  runAgents([&] {
    startBroker();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.fabricAddr);
      const ose::PROCESS process = startMgmt(c.fabricAddr, c.size);
      EXPECT_EQ(registeredKeys(process),
                (std::map<std::string, uint32_t>{{"cabRegister", c.key}, {"picoCodeCounters", c.key}}));
    }
    EXPECT_EQ(ringCount("\"bad fabric address: 7\""), 1);
    EXPECT_EQ(std::count(broker.replayed.begin(), broker.replayed.end(), "picoCodeCounters"), 4);
    EXPECT_EQ(std::count(broker.replayed.begin(), broker.replayed.end(), "cabRegister"), 4);
  });
}

TEST_F(HalMgmt, TheCountersAreTheFourBlocksOfEveryNp) {
  runAgents([&] {
    startBroker();
    startMgmt(2);
    FrontEnd get(mgmt, row("picoCodeCounters", cairn::CAIRN_GET, 2));
    for (uint32_t block = 0; block < 4; ++block) {
      ose::SIGNAL* sig = nextRequest();
      ASSERT_NE(sig, nullptr) << block;
      EXPECT_EQ(ose::get32(sig, 0), Pico::kNumber);
      EXPECT_EQ(ose::sigsize(&sig), 168u);
      EXPECT_EQ(ose::get32(sig, HalHeader::kVersion), 0u);
      EXPECT_EQ(ose::get8(sig, HalHeader::kFlags), 0);
      EXPECT_EQ(ose::get32(sig, HalHeader::kTag), 0u);
      EXPECT_EQ(ose::get8(sig, Pico::kBlock), block);
      EXPECT_EQ(ose::get16(sig, Pico::kNpMask), 0xFFFF);
      answerCounters(&sig);
    }
    ose::delay(10);
    ASSERT_TRUE(get.answered);
    EXPECT_EQ(get.answer.result, 0u);
    // Blocks 1, 2 and 3 whole, then the first 15 counters of block 0.
    EXPECT_EQ(std::count_if(get.answer.fields.begin(), get.answer.fields.end(),
                            [](const auto& field) { return field.first >= 256; }),
              64);
    for (uint32_t k = 0; k < 63; ++k) {
      const std::vector<uint8_t>& value = get.answer.fields[257 + k];
      ASSERT_EQ(value.size(), 8u) << k;
      const uint64_t expected = k < 48 ? (k / 16 + 1) * 100 + k % 16 : k - 48;
      EXPECT_EQ(ose::get64(value.data(), 0), expected) << "field " << k + 1;
    }
    EXPECT_EQ(nextRequest(10), nullptr);
    // One row per agent: next answers 37.
    FrontEnd next(mgmt, row("picoCodeCounters", cairn::CAIRN_NEXT, 2));
    ose::delay(10);
    EXPECT_EQ(next.answer.result, cairn::CAIRN_NO_ENTRY);
  });
}

TEST_F(HalMgmt, AFailedOrSilentBlockEndsTheRequestWith37) {
  runAgents([&] {
    startBroker();
    startMgmt(2);
    {
      FrontEnd get(mgmt, row("picoCodeCounters", cairn::CAIRN_GET, 2));
      ose::SIGNAL* first = nextRequest();
      ASSERT_NE(first, nullptr);
      answerCounters(&first);
      ose::SIGNAL* second = nextRequest();
      ASSERT_NE(second, nullptr);
      answerCounters(&second, 1);
      EXPECT_EQ(nextRequest(10), nullptr) << "no third block";
      ose::delay(10);
      EXPECT_EQ(get.answer.result, cairn::CAIRN_NO_ENTRY);
    }
    // No answer for 60 s (virtual): 37; the late answer is not taken for the
    // next request's.
    FrontEnd silent(mgmt, row("picoCodeCounters", cairn::CAIRN_GET, 2));
    ose::SIGNAL* unanswered = nextRequest();
    ASSERT_NE(unanswered, nullptr);
    ose::delay(59990);
    EXPECT_FALSE(silent.answered);
    ose::delay(20);
    EXPECT_TRUE(silent.answered);
    EXPECT_EQ(silent.answer.result, cairn::CAIRN_NO_ENTRY);
    FrontEnd again(mgmt, row("picoCodeCounters", cairn::CAIRN_GET, 2));
    ose::SIGNAL* fresh = nextRequest();
    ASSERT_NE(fresh, nullptr);
    answerCounters(&unanswered);  // late, with the earlier request's number, while halMgmt waits
    answerCounters(&fresh);
    for (uint32_t block = 1; block < 4; ++block) {
      ose::SIGNAL* sig = nextRequest();
      ASSERT_NE(sig, nullptr) << "the late answer was not taken for block 0's";
      EXPECT_EQ(ose::get8(sig, Pico::kBlock), block);
      answerCounters(&sig);
    }
    ose::delay(10);
    EXPECT_EQ(again.answer.result, 0u);
  });
}

TEST_F(HalMgmt, TheCabRowWritesReadsAndKeepsItsValues) {
  runAgents([&] {
    startBroker();
    startMgmt(3);
    const auto cab = [&](const RowAnswer& a) { return std::vector<uint32_t>{a.u32(257), a.u32(258), a.u32(259)}; };
    // A create with address and data writes and shows it at once.
    FrontEnd create(mgmt, row("cabRegister", cairn::CAIRN_CREATE, 3, {{257, 0xA0000480}, {259, 0x55}}));
    ose::SIGNAL* write = nextRequest();
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(ose::get32(write, 0), Cab::kWrite);
    EXPECT_EQ(ose::sigsize(&write), 40u);
    EXPECT_EQ(ose::get32(write, Cab::kAddress), 0xA0000480u);
    EXPECT_EQ(ose::get32(write, Cab::kData), 0x55u);
    answer(&write, 0);
    ose::delay(10);
    EXPECT_EQ(create.answer.result, 0u);
    EXPECT_EQ(cab(create.answer), (std::vector<uint32_t>{0xA0000480, 0x55, 0x55}));
    // A get touches nothing.
    FrontEnd get(mgmt, row("cabRegister", cairn::CAIRN_GET, 3));
    ose::delay(10);
    EXPECT_EQ(nextRequest(10), nullptr);
    EXPECT_EQ(cab(get.answer), (std::vector<uint32_t>{0xA0000480, 0x55, 0x55}));
    // A modify without an address reads from the last one.
    FrontEnd modify(mgmt, row("cabRegister", cairn::CAIRN_MODIFY, 3));
    ose::SIGNAL* read = nextRequest();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(ose::get32(read, 0), Cab::kRead);
    EXPECT_EQ(ose::get32(read, Cab::kAddress), 0xA0000480u);
    ose::put32(read, Cab::kData, 0x77);
    answer(&read, 0);
    ose::delay(10);
    EXPECT_EQ(cab(modify.answer), (std::vector<uint32_t>{0xA0000480, 0x77, 0x55}));
    // A failed read keeps the data and still succeeds.
    FrontEnd failed(mgmt, row("cabRegister", cairn::CAIRN_MODIFY, 3, {{257, 0x25C04000}}));
    ose::SIGNAL* refused = nextRequest();
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(ose::get32(refused, Cab::kAddress), 0x25C04000u);
    ose::put32(refused, Cab::kData, 0x99);
    answer(&refused, 1);
    ose::delay(10);
    EXPECT_EQ(failed.answer.result, 0u);
    EXPECT_EQ(cab(failed.answer), (std::vector<uint32_t>{0x25C04000, 0x77, 0x55}));
    // Remove succeeds, next has no row.
    FrontEnd remove(mgmt, row("cabRegister", cairn::CAIRN_DELETE, 3));
    FrontEnd next(mgmt, row("cabRegister", cairn::CAIRN_NEXT, 3));
    ose::delay(10);
    EXPECT_EQ(remove.answer.result, 0u);
    EXPECT_EQ(next.answer.result, cairn::CAIRN_NO_ENTRY);
    EXPECT_EQ(nextRequest(10), nullptr);
  });
}

TEST_F(HalMgmt, WithoutMemoryForItsTablesItEnds) {
  runAgents([&] {
    broker.start();
    ose::PROCESS block = ose::create_block("halMgmt.blk", 0, false, 0, false);
    mgmt = spawn(kHalMgmtName, 20, hal_mgmt_main, block);
    settle();  // it waits for its start
    loadmod::heap_inject_exhaustion(1000, 0);
    ose::SIGNAL* start = ose::alloc(HalMgmtStartSig::kSize, HalMgmtStartSig::kNumber);
    std::memset(reinterpret_cast<uint8_t*>(start) + 4, 0, HalMgmtStartSig::kSize - 4);
    ose::send(&start, mgmt);
    EXPECT_TRUE(endsWithin(mgmt));
    loadmod::heap_inject_exhaustion(0);
    EXPECT_TRUE(broker.registrations.empty());
  });
}

}  // namespace
}  // namespace hal::test
