// The debug service module on an agent of the NP model: the memories read
// and written, the reads of tree-search memory, and the event trace polled
// into the agent's trace.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "anvil_fixture.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/utils/np4gsx/aso_object.h"
#include "hw/np4gs3/cab.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_tsm.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

using Mem = HalDbgMemReq;
namespace npdd = hw::np4gs3;

// Fixture for the tests that talk to the agent by signal. The members `agent` and `np` are set
// just before `body` runs, so the helpers below work only from inside a `body`. They reach the
// hardware state by two routes: `ask` and what is built on it go through the agent, while
// `postEvent` and `traceEntry` touch the model directly, so a test can check one route by the
// other.
class NpDebugSvc : public AnvilTest {
 protected:
  // Runs `body` with the agent of NP 2 up on the model.
  void runAgent(const std::function<void()>& body) { runAgentOnceItTraces("(DEVICE_STATE): Opened >> Enabled", body); }
  // Runs `body` with the agent of NP 2 on the model once it traced `ready`.
  void runAgentOnceItTraces(const char* ready, const std::function<void()>& body) {
    // The steps run in a lambda returning void, as the ASSERT macros need. A failing ASSERT here
    // leaves the lambda, so `body` does not run against an agent that never came up.
    runAgents(
        [&] {
          // Both files are written before startAgent, so they are in place when the agent starts.
          // An empty string writes no file, which is why derived fixtures set these members ahead
          // of the run.
          if (!cfgUtil.empty()) writeVolumeFile("cfgUtil", cfgUtil);
          if (!anvilParms.empty()) writeVolumeFile("anvil.parms", anvilParms);
          agent = startAgent(2);
          ASSERT_TRUE(ringGets(ready)) << ring();
          np = board::card_np_model(0);
          ASSERT_NE(np, nullptr);
          body();
          // The agent is stopped after every body that returns, and its ending is itself checked:
          // a request that left it hanging fails the test here.
          send_new(AnvilStopSig::kNumber, agent, 4);
          EXPECT_TRUE(endsWithin(agent));
        },
        5, true);
  }
  // A zero-filled request filled by `fill`, sent to the agent: its reply
  // within `wait` (virtual: the agent may still be configuring its ports),
  // or null.
  ose::SIGNAL* ask(ose::SIGSELECT number, ose::OSBUFSIZE size, const std::function<void(ose::SIGNAL*)>& fill,
                   ose::OSTIME wait = 60000) {
    // alloc has already put the signal number in the first 4 bytes, so the clearing starts behind
    // it and covers size - 4 bytes. Fields that `fill` leaves alone therefore go out as zero.
    ose::SIGNAL* sig = ose::alloc(size, number);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
    fill(sig);
    ose::send(&sig, agent);
    // A reply bears the request's number plus one, and only one from the agent is taken. The
    // caller owns the buffer returned and frees it.
    return ose::receive_from(wait, Sel{number + 1}, agent);
  }
  // Builds a memory read or write. `size` is the size of the signal, not of the data, and the
  // tests vary it apart from `length` to try requests that are too small for what they claim.
  ose::SIGNAL* memory(ose::SIGSELECT number, uint32_t address, uint32_t length, const char* name,
                      ose::OSBUFSIZE size = Mem::kReadSize, uint32_t data = 0) {
    return ask(number, size, [&](ose::SIGNAL* sig) {
      ose::put32(sig, Mem::kAddress, address);
      ose::put32(sig, Mem::kLength, length);
      ose::put_text(sig, Mem::kMemory, Mem::kMemoryBytes, name);
      // The data word goes in only where the signal has room for all 4 bytes. Data starts at 48,
      // so a write of 52 bytes holds exactly one word.
      if (size >= Mem::kData + 4) ose::put32(sig, Mem::kData, data);
    });
  }
  // An event in entry `entry` of the trace.
  void postEvent(uint32_t entry, uint16_t type, uint16_t code, uint16_t thread, uint32_t firstWord = 0) {
    // The 64 bytes are one whole trace entry. Type, code and thread are 16-bit values at 4, 6 and
    // 10, and `firstWord` at 16 starts the event's own data, which the tests look for in the trace
    // lines.
    uint8_t e[64] = {};
    ose::put32(e, 0, 0xDEADBEEF);
    ose::put16(e, 4, type);
    ose::put16(e, 6, code);
    ose::put16(e, 10, thread);
    ose::put32(e, 16, firstWord);
    ASSERT_TRUE(npdd::np_tsm_write(np, npdd::NP_TSM_EVENT_TRACE, entry, 1, 64, e, 64));
  }
  // Reads the entry from the model without asking the agent, so it shows what the agent left in
  // the table.
  std::vector<uint8_t> traceEntry(uint32_t entry) const {
    std::vector<uint8_t> e(64);
    npdd::np_tsm_read(np, npdd::NP_TSM_EVENT_TRACE, entry, 1, 0, 64, e.data());
    return e;
  }
  // Masks not given stay zero, since `ask` clears the request first: `{}` sends all of them as
  // zero. Word i goes to kMasks + 4 * i.
  ose::SIGNAL* configureTrace(uint32_t seconds, std::vector<uint32_t> masks) {
    return ask(HalDbgEventTraceReq::kNumber, HalDbgEventTraceReq::kSize, [&](ose::SIGNAL* sig) {
      ose::put32(sig, HalDbgEventTraceReq::kPollSeconds, seconds);
      for (size_t i = 0; i < masks.size(); ++i) ose::put32(sig, HalDbgEventTraceReq::kMasks + 4 * i, masks[i]);
    });
  }

  ose::PROCESS agent = 0;
  npdd::NpDevice* np = nullptr;
  std::string cfgUtil;     // the agent's configuration keys, when given
  std::string anvilParms;  // its diagnostics parameters, when given
};

// Checks the two header fields that make up an answer: status 0 goes with a request that was
// served and 1 with a refused or failed one, while the meaning of `rc` depends on the service.
void expectAnswer(ose::SIGNAL* reply, uint8_t status, uint32_t rc) {
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), status);
  EXPECT_EQ(ose::get32(reply, HalHeader::kReturnCode), rc);
}

// Covers the limits of a memory request: the address, the memory's name, and the length against
// both the reply's maximum and the signal's own size.
TEST_F(NpDebugSvc, MemoryRequestsAreCheckedThenServedByTheDebugServices) {
  runAgent([&] {
    const struct {
      ose::SIGSELECT number;
      uint32_t address;
      const char* name;
      uint8_t status;
      uint32_t rc;
    } cases[] = {
        {Mem::kRead, 0xFFFFFF, "D0", 0, 0},
        {Mem::kRead, 0x1000000, "D0", 1, Mem::kAddressTooHigh},
        {Mem::kRead, 0x10, "X1", 1, Mem::kBadMemoryName},
        {Mem::kWrite, 0x1000000, "D0", 1, Mem::kAddressTooHigh},
        {Mem::kWrite, 0x10, "X1", 1, Mem::kBadMemoryName},
        {Mem::kRead, 0x10, "REGS", 0, 0},
        {Mem::kRead, 0x10, "S", 0, 0},
    };
    // 0xFFFFFF is the last address accepted and 0x1000000 the first one refused. Both writes in
    // the table are refused ones, so the memories are still all zero when the checks after the
    // loop start.
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.number) + " " + c.name + " " + std::to_string(c.address));
      ose::SIGNAL* reply = memory(c.number, c.address, 4, c.name, c.number == Mem::kRead ? Mem::kReadSize : 52);
      expectAnswer(reply, c.status, c.rc);
      ose::free_buf(&reply);
    }
    // X1 is asked for once by a read and once by a write, hence two lines.
    EXPECT_EQ(ringCount("Bad memory name X1"), 2) << ring();

    // A word written reads back; the view comes in whole units.
    ose::SIGNAL* reply = memory(Mem::kWrite, 0x123, 4, "D0", 52, 0x11223344);
    expectAnswer(reply, 0, 0);
    ose::free_buf(&reply);
    reply = memory(Mem::kRead, 0x123, 4, "D0");
    expectAnswer(reply, 0, 0);
    // The request was for 4 bytes and the unit is 8, so 8 come back: the word written, then a zero
    // word nobody wrote.
    EXPECT_EQ(ose::get16(reply, Mem::kReplyLength), 8);
    EXPECT_EQ(ose::get32(reply, Mem::kReplyData), 0x11223344u);
    EXPECT_EQ(ose::get32(reply, Mem::kReplyData + 4), 0u);
    ose::free_buf(&reply);
    reply = memory(Mem::kRead, 0x123, 4, "D1");
    EXPECT_EQ(ose::get32(reply, Mem::kReplyData), 0u) << "another memory";
    ose::free_buf(&reply);

    // A view of 300 units: the reply's 2048 bytes.
    reply = memory(Mem::kRead, 0, 300 * 8, "D0");
    expectAnswer(reply, 0, 0);
    // 300 units of 8 bytes are 2400, more than a reply carries, so the length is cut to 2048 and
    // the answer still has status 0.
    EXPECT_EQ(ose::get16(reply, Mem::kReplyLength), 2048);
    ose::free_buf(&reply);
    // A reply too short for the data keeps within it.
    reply = memory(Mem::kRead, 0x120, 64, "D0", 60);
    expectAnswer(reply, 0, 0);
    EXPECT_EQ(ose::get16(reply, Mem::kReplyLength), 10);
    ose::free_buf(&reply);
  });
}

// Two ways a write must leave memory unchanged: a length larger than the data sent with it, and a
// sender outside the agent's module. Each is followed by a read that still finds zero.
TEST_F(NpDebugSvc, AWriteMustHoldItsDataAndComeFromTheAgentsModule) {
  runAgent([&] {
    // 48 + 8 bytes do not fit a request of 52.
    ose::SIGNAL* reply = memory(Mem::kWrite, 0x10, 8, "D0", 52, 0xAABBCCDD);
    expectAnswer(reply, 1, INVALID_ARG);
    ose::free_buf(&reply);
    reply = memory(Mem::kRead, 0x10, 8, "D0");
    EXPECT_EQ(ose::get32(reply, Mem::kReplyData), 0u) << "nothing written";
    ose::free_buf(&reply);

    // From a process of another module: freed, never served.
    const ose::PROCESS outsider = ose::create_process(ose::OS_PHANTOM, "shell", nullptr, 0, 0, 0, 0, nullptr, 0, 0);
    // The memory write is well formed, with 4 bytes for D0 and the data present, so the sender is
    // the one reason left to refuse it. The same bytes are reused for the trace request.
    for (ose::SIGSELECT number : {Mem::kWrite, HalDbgEventTraceReq::kNumber}) {
      ose::SIGNAL* sig = ose::alloc(56, number);
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, 52);
      ose::put32(sig, Mem::kLength, 4);
      ose::put_text(sig, Mem::kMemory, Mem::kMemoryBytes, "D0");
      ose::put32(sig, Mem::kData, 0x55555555);
      ose::send_w_s(&sig, outsider, agent);
    }
    // A refused signal gets no reply to wait for, so the test lets the agent settle before it
    // counts the lines, one for each of the two requests.
    settle();
    EXPECT_EQ(ringCount("of another module refused"), 2) << ring();
    // The outsider's write left its address at zero, so address 0 is where 0x55555555 would show.
    reply = memory(Mem::kRead, 0, 4, "D0");
    EXPECT_EQ(ose::get32(reply, Mem::kReplyData), 0u) << "nothing written";
    ose::free_buf(&reply);
  });
}

// Checks that a second table read is refused while one is outstanding, and that an error from the
// NP itself reaches the requester as the return code.
TEST_F(NpDebugSvc, TsmReadsThroughATableOneAtATime) {
  runAgent([&] {
    postEvent(7, 21, 3, 9, 0xCAFEF00D);
    // Sends without waiting, unlike `ask`, so that two requests can be under way together. An
    // element of 32 bytes is the first half of the 64-byte entry and still takes in the word at
    // 16.
    const auto readi = [&](uint16_t entry, ose::SIGSELECT number = HalDbgTsmReadiReq::kNumber) {
      using R = HalDbgTsmReadiReq;
      ose::SIGNAL* sig = ose::alloc(R::kShellSize, number);
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, R::kShellSize - 4);
      ose::put8(sig, R::kLocal, 1);
      ose::put8(sig, R::kDbaType, 1);
      ose::put16(sig, R::kOrdinal, npdd::NP_TSM_EVENT_TRACE);
      ose::put16(sig, R::kEntry, entry);
      ose::put8(sig, R::kElementSize, 32);
      ose::put16(sig, R::kCount, 1);
      ose::send(&sig, agent);
    };
    readi(7);
    readi(7);  // before the first is answered
    // Both replies have the same number, so they are told apart by their order of arrival alone.
    ose::SIGNAL* first = ose::receive_from(60000, Sel{HalDbgTsmReadiReq::kNumber + 1}, agent);
    ose::SIGNAL* second = ose::receive_from(60000, Sel{HalDbgTsmReadiReq::kNumber + 1}, agent);
    // These stop the body if a reply is missing, because the lines below read from both buffers.
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The refused one comes first: it is answered at once.
    expectAnswer(first, 1, 1);
    expectAnswer(second, 0, 0);
    EXPECT_EQ(ose::get32(second, HalDbgTsmReadiReq::kReplyData), 0xDEADBEEFu);
    EXPECT_EQ(ose::get32(second, HalDbgTsmReadiReq::kReplyData + 16), 0xCAFEF00Du);
    ose::free_buf(&first);
    ose::free_buf(&second);
    EXPECT_EQ(ringCount("addObject failed"), 1);

    // A table the NP does not have: its completion code as the return code.
    ose::SIGNAL* reply = ask(HalDbgTsmReadiReq::kNumber, HalDbgTsmReadiReq::kShellSize, [](ose::SIGNAL* sig) {
      ose::put8(sig, HalDbgTsmReadiReq::kLocal, 1);
      ose::put16(sig, HalDbgTsmReadiReq::kOrdinal, 99);
      ose::put8(sig, HalDbgTsmReadiReq::kElementSize, 32);
      ose::put16(sig, HalDbgTsmReadiReq::kCount, 1);
    });
    expectAnswer(reply, 1, npdd::NP_CC_NO_ENTRY_TO_READ_OR_UPDATE);
    ose::free_buf(&reply);
  });
}

// Direct reads by address and tree walks go through the agent to the stubbed driver, first with
// data prepared for NP 2 and then with an NP that does not answer.
TEST_F(NpDebugSvc, WalksAndDirectReadsOfTreeSearchMemory) {
  runAgent([&] {
    using R = HalDbgTsmReadReq;
    using W = HalDbgTableWalkReq;
    // Each of these addresses holds 8 bytes. The read starts at element 1, so 0x2400000 + 1 is its
    // first address and 0x2400002 its second.
    driver->setTsmAddress(2, 0x2400001, {1, 2, 3, 4, 5, 6, 7, 8});
    driver->setTsmAddress(2, 0x2400002, {9, 10, 11, 12, 13, 14, 15, 16});
    // Start element 1 from 0x2400000: two elements of 8 bytes at 52.
    ose::SIGNAL* reply = ask(R::kNumber, R::kShellSize, [](ose::SIGNAL* sig) {
      ose::put8(sig, R::kLocal, 1);
      ose::put32(sig, R::kAddress, 0x2400000);
      ose::put16(sig, R::kStartElement, 1);
      ose::put8(sig, R::kElementSize, 8);
      ose::put16(sig, R::kCount, 2);
    });
    expectAnswer(reply, 0, 0);
    EXPECT_EQ(ose::get32(reply, R::kReplyData), 0x01020304u);
    // Offset 12 is byte 4 of the second element, that is 13, 14, 15, 16, or 0x0D0E0F10. It proves
    // that the second element follows the first without a gap.
    EXPECT_EQ(ose::get32(reply, R::kReplyData + 12), 0x0D0E0F10u);
    ose::free_buf(&reply);

    // Sends a walk and waits for the next walk reply, whichever request it belongs to. The silent
    // case below relies on that.
    const auto walk = [&](uint16_t tree) {
      ose::SIGNAL* sig = ose::alloc(W::kShellSize, W::kNumber);
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, W::kShellSize - 4);
      ose::put8(sig, W::kLocal, 1);
      ose::put16(sig, W::kTree, tree);
      ose::put16(sig, W::kLeafWidth, 8);
      ose::send(&sig, agent);
      return ose::receive_from(60000, Sel{W::kNumber + 1}, agent);
    };
    std::vector<uint8_t> leaf(W::kLeafBytes);
    // Counting from 1 makes neighbouring bytes differ and starts with a nonzero one, so neither a
    // cleared reply nor a shifted one passes the comparison.
    for (uint32_t i = 0; i < W::kLeafBytes; ++i) leaf[i] = uint8_t(i + 1);
    driver->setTreeLeaves(2, 19, {leaf});
    reply = walk(19);
    expectAnswer(reply, 0, 0);
    EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(reply) + W::kReplyData, leaf.data(), W::kLeafBytes), 0);
    ose::free_buf(&reply);

    // A silent NP: a second walk while the first waits is refused at once;
    // the first ends unanswered (209).
    driver->silence(2, true);
    // The first walk is sent by hand because `walk` would block on its reply. The `walk(2)` after
    // it then receives the refusal of the second request, with 1 as its code.
    ose::SIGNAL* sig = ose::alloc(W::kShellSize, W::kNumber);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, W::kShellSize - 4);
    ose::put8(sig, W::kLocal, 1);
    ose::send(&sig, agent);
    reply = walk(2);
    expectAnswer(reply, 1, 1);
    ose::free_buf(&reply);
    // This wait is ten times the usual one, since the first walk fails only when the agent gives
    // up on the NP. Its late reply must be collected too, with 209 to tell it from the refusal.
    reply = ose::receive_from(600000, Sel{W::kNumber + 1}, agent);
    expectAnswer(reply, 1, 209);
    ose::free_buf(&reply);
    // The NP answers again before the body ends, so the agent is not stopped against a silent one.
    driver->silence(2, false);
  });
}

// Follows the trace through its life: configured, polled with several events waiting, then
// switched off. Entry 0 of the table holds the configuration, so events start at entry 1.
TEST_F(NpDebugSvc, TheEventTraceIsPolledAndABurstDrained) {
  runAgent([&] {
    ose::SIGNAL* reply = configureTrace(2, {0x11111111, 0x22222222, 0x33333333, 0x44444444});
    expectAnswer(reply, 0, 0);
    ose::free_buf(&reply);
    settle();
    const std::vector<uint8_t> config = traceEntry(0);
    // Entry 0 is a zero word followed by the four masks as sent: for i = 2 the word at 12 must be
    // 0x33333333.
    EXPECT_EQ(ose::get32(config.data(), 0), 0u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ose::get32(config.data(), 4 + 4 * i), 0x11111111u * (i + 1)) << i;

    // The three codes take the three ways a code is printed: 3 has a name of its own, 40 is
    // printed as NP_TRACE_EVENT_40, and 70 as a bare number. The types differ as well, and each
    // prints its data in another layout.
    postEvent(1, 1, 3, 5);
    postEvent(2, 21, 40, 6, 0x0BADCAFE);
    postEvent(3, 2, 70, 7, 0x12345678);
    // The period is 2 seconds, so 2100 ms spans one poll with a little to spare. All three events
    // have to come out of that single poll.
    ose::delay(2100);
    settle();
    EXPECT_EQ(ringCount("NpTraceEvent: event: NP_TRACE_EVENT_TTE_EGRESS_ENTER, NP: 2 (mask 0x2000), thread: 5"), 1)
        << ring();
    EXPECT_EQ(ringCount("ConfigQw: 00 00 00 00"), 1);
    EXPECT_EQ(ringCount("NpTraceEvent: event: NP_TRACE_EVENT_40, NP: 2 (mask 0x2000), thread: 6"), 1);
    // The word posted at offset 16 of the entry comes out as W0 here, and as the first word of
    // TSR0 for the event of type 2 below.
    EXPECT_EQ(ringCount("W0:0BADCAFE W2:00000000"), 1);
    EXPECT_EQ(ringCount("NpTraceEvent: Event: 70, NP: 2 (mask 0x2000), thread: 7"), 1);
    EXPECT_EQ(ringCount("TSR0[0:47]:  12345678 00000000"), 1);
    // An entry that was read is overwritten with 0xEE in all 64 bytes, so a later poll does not
    // take the old event for a new one.
    for (uint32_t entry = 1; entry <= 3; ++entry)
      EXPECT_EQ(traceEntry(entry), std::vector<uint8_t>(64, 0xEE)) << "cleared " << entry;

    // Period 0 while polling: the timer fires once more, and not again.
    postEvent(4, 1, 0, 1);
    reply = configureTrace(0, {});
    expectAnswer(reply, 0, 0);
    ose::free_buf(&reply);
    ose::delay(2100);
    settle();
    // The comma in the pattern keeps it from matching longer names that begin the same way.
    EXPECT_EQ(ringCount("NpTraceEvent: event: NP_TRACE_EVENT_0,"), 1) << "the last fire read entry 4";
    // Entry 5 is where the next poll would look. Ten seconds would be five of the old periods, so
    // an unchanged count shows the timer is no longer armed.
    postEvent(5, 1, 0, 1);
    ose::delay(10000);
    EXPECT_EQ(ringCount("NpTraceEvent: event: NP_TRACE_EVENT_0,"), 1) << "no more polls";
  });
}

// Events occupy entries 1 to 1023, and reading goes from 1023 back to 1, passing over entry 0 with
// its configuration.
TEST_F(NpDebugSvc, TheTraceReadsEntry1AfterEntry1023) {
  runAgent([&] {
    // Fills every event entry before polling starts, so that one poll has to go through the whole
    // table and stand at its end.
    for (uint32_t entry = 1; entry <= 1023; ++entry) postEvent(entry, 1, 2, 0);
    ose::SIGNAL* reply = configureTrace(1, {});
    ose::free_buf(&reply);
    ose::delay(1100);
    settle();
    // The ring keeps the last lines only: the entries cleared tell.
    for (uint32_t entry : {1u, 512u, 1023u})
      EXPECT_EQ(traceEntry(entry), std::vector<uint8_t>(64, 0xEE)) << "read and cleared " << entry;
    // Code 4 was not used in the fill, which had code 2, so the single line counted below can come
    // only from this new event.
    postEvent(1, 1, 4, 0);
    ose::delay(1100);
    settle();
    EXPECT_EQ(ringCount("NP_TRACE_EVENT_TTE_EGRESS_FLOW_MISS"), 1) << "entry 1 again";
    EXPECT_EQ(traceEntry(1), std::vector<uint8_t>(64, 0xEE));
  });
}

// ---------------------------------------------------------------------------
// The diagnostics module on the same agent.

class NpDiagSvc : public NpDebugSvc {
 protected:
  // One layout serves read, write and masked write. A read's result comes back in the same kData
  // field that carries the value of a write.
  ose::SIGNAL* cab(ose::SIGSELECT number, uint32_t address, uint32_t value = 0, uint32_t mask = 0) {
    return ask(number, HalDiagCabReq::kSize, [&](ose::SIGNAL* sig) {
      ose::put32(sig, HalDiagCabReq::kAddress, address);
      ose::put32(sig, HalDiagCabReq::kData, value);
      ose::put32(sig, HalDiagCabReq::kMask, mask);
    });
  }
  // Words not given are sent as zero, so `{}` is a configuration of zeros for that DMU.
  ose::SIGNAL* dmuConfig(uint32_t dmu, std::vector<uint32_t> words) {
    return ask(HalDiagDmuConfigReq::kNumber, HalDiagDmuConfigReq::kSize, [&](ose::SIGNAL* sig) {
      ose::put32(sig, HalDiagDmuConfigReq::kDmu, dmu);
      for (size_t i = 0; i < words.size(); ++i) ose::put32(sig, HalDiagDmuConfigReq::kConfig + 4 * i, words[i]);
    });
  }
};

// Requests with version 1 in the header are tried against both groups: those that compare the
// version and answer SIG_VERSION_MISMATCH, and those that serve the request regardless.
TEST_F(NpDiagSvc, VersionOneIsRefusedWhereTheModuleChecksIt) {
  runAgent([&] {
    constexpr uint32_t kRegister = 0xA0004080;
    // The register must exist, or the CAB read in the table would fail for want of it and not show
    // that its version goes unchecked.
    ASSERT_TRUE(npdd::np_cab_define(np, kRegister, 2));
    // The checked ones are refused; the others served (status 0).
    const struct {
      ose::SIGSELECT number;
      ose::OSBUFSIZE size;
      bool checked;
    } cases[] = {
        {HalDiagDmuConfigReq::kNumber, HalDiagDmuConfigReq::kSize, true},
        {HalDiagWrapReq::kStart, HalDiagWrapReq::kSize, true},
        {HalDiagWrapReq::kPortTest, HalDiagWrapReq::kPortTestSize, true},
        {HalDiagCabReq::kRead, HalDiagCabReq::kSize, false},
        {HalDiagTraceReq::kComponent, HalDiagTraceReq::kSize, false},
        {HalDiagTraceReq::kTsFormat, HalDiagTraceReq::kSize, false},
    };
    for (const auto& c : cases) {
      ose::SIGNAL* reply = ask(c.number, c.size, [&](ose::SIGNAL* sig) {
        ose::put32(sig, HalHeader::kVersion, 1);
        // Meant for the CAB read. It is put in every request to keep the loop uniform, and
        // elsewhere it falls on whatever field lies at that offset.
        ose::put32(sig, HalDiagCabReq::kAddress, kRegister);
      });
      ASSERT_NE(reply, nullptr) << c.number;
      if (c.checked)
        expectAnswer(reply, 1, SIG_VERSION_MISMATCH);
      else
        expectAnswer(reply, 0, 0);
      ose::free_buf(&reply);
    }
  });
}

// Takes one register through read, write and masked write, then tries the same three on an address
// with no register.
TEST_F(NpDiagSvc, CabRegistersAreReadAndWrittenOnTheNp) {
  runAgent([&] {
    constexpr uint32_t kRegister = 0xA0004020, kNone = 0xA7777770;
    ASSERT_TRUE(npdd::np_cab_define(np, kRegister, 0x12345678));
    ose::SIGNAL* reply = cab(HalDiagCabReq::kRead, kRegister);
    expectAnswer(reply, 0, 0);
    EXPECT_EQ(ose::get32(reply, HalDiagCabReq::kData), 0x12345678u);
    ose::free_buf(&reply);
    reply = cab(HalDiagCabReq::kWrite, kRegister, 0xCAFE0000);
    expectAnswer(reply, 0, 0);
    ose::free_buf(&reply);
    // The register holds 0xCAFE0000 from the write before. Mask 0x0000FF00 picks 0xBE00 out of
    // 0x0000BEEF and leaves the rest, giving 0xCAFEBE00.
    reply = cab(HalDiagCabReq::kMaskedWrite, kRegister, 0x0000BEEF, 0x0000FF00);
    expectAnswer(reply, 0, 0);
    ose::free_buf(&reply);
    uint32_t value = 0;
    // The value is taken from the model and not through the agent's own read, so a fault shared by
    // the agent's read and write could not hide here.
    ASSERT_TRUE(npdd::np_cab_value(np, kRegister, &value));
    EXPECT_EQ(value, 0xCAFEBE00u) << "the mask's bits from the value, the others kept";
    // No register there: the access's code, and the failure traced.
    const struct {
      ose::SIGSELECT number;
      const char* trace;
    } failures[] = {
        {HalDiagCabReq::kRead, "CAB read of address 0xA7777770 failed"},
        {HalDiagCabReq::kWrite, "CAB write of address 0xA7777770 failed, data: 0x00000001"},
        {HalDiagCabReq::kMaskedWrite,
         "CAB masked-write of address 0xA7777770 failed, data: 0x00000001, mask: 0x00000002"},
    };
    for (const auto& f : failures) {
      // All three get value 1 and mask 2, although the read has no use for them: the trace line
      // names the data only for the writes, and the mask only for the masked one.
      reply = cab(f.number, kNone, 1, 2);
      expectAnswer(reply, 1, npdd::CAB_RC_NO_REGISTER);
      ose::free_buf(&reply);
      EXPECT_EQ(ringCount(f.trace), 1) << f.trace;
    }
  });
}

// Success is checked in the NP's registers, failure by the driver's refusal, and then the rule of
// one configuration at a time.
TEST_F(NpDiagSvc, ADmuConfigurationIsAnsweredOnceTheNpTookIt) {
  runAgent([&] {
    ose::SIGNAL* reply = dmuConfig(1, {0, 0x11, 0x22, 0x33});
    expectAnswer(reply, 0, 0);
    ose::free_buf(&reply);
    // Word k of the request lands in register 0xA0010020 + k: for k = 2, 0xA0010022 must hold
    // 0x22.
    for (uint32_t k = 1; k <= 3; ++k) {
      uint32_t value = 0;
      ASSERT_TRUE(npdd::np_cab_value(np, 0xA0010020 + k, &value)) << k;
      EXPECT_EQ(value, 0x11 * k) << k;
    }
    // A DMU the NP does not have: the driver refuses it.
    reply = dmuConfig(7, {});
    expectAnswer(reply, 1, HalDiagDmuConfigReq::kFailed);
    ose::free_buf(&reply);
    EXPECT_EQ(ringCount("SvcMod_DIAG_NP: np_diag_dmu_cfg error: rc = "), 1);
    // A silent NP keeps the first; a second one meanwhile is refused.
    driver->silence(2, true);
    // Sent by hand because `dmuConfig` would wait for its reply. With the NP silent it stays
    // pending, and that is what makes the next request a second one.
    ose::SIGNAL* sig = ose::alloc(HalDiagDmuConfigReq::kSize, HalDiagDmuConfigReq::kNumber);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, HalDiagDmuConfigReq::kSize - 4);
    ose::send(&sig, agent);
    reply = dmuConfig(0, {});
    // This refusal has return code 0, so the status alone marks it as refused. The debug services
    // answer the same situation with code 1.
    expectAnswer(reply, 1, 0);
    ose::free_buf(&reply);
    driver->silence(2, false);
  });
}

TEST_F(NpDiagSvc, TraceSettingsCancelAndEpost) {
  runAgent([&] {
    for (const ose::SIGSELECT number : {HalDiagTraceReq::kComponent, HalDiagTraceReq::kTsFormat}) {
      ose::SIGNAL* reply = ask(number, HalDiagTraceReq::kSize,
                               [](ose::SIGNAL* sig) { ose::put32(sig, HalDiagTraceReq::kValue, 0x104); });
      expectAnswer(reply, 0, 0);
      ose::free_buf(&reply);
    }
    // A cancel is freed, never answered.
    EXPECT_EQ(ask(
                  kHalDiagCancel, HalHeader::kSize, [](ose::SIGNAL*) {}, 2000),
              nullptr);
    // EPOST: answered at once, the NP booted again into its self test.
    const char* kBooted = "NP_NPMS_STATE_NOTIFICATION: NP_NPMS_STATE_BOOT_COMPLETE";
    // The agent has already booted the NP once, so the line may be in the ring before the request.
    // Only an increase over this count shows a new boot.
    const int boots = ringCount(kBooted);
    // One second is enough because the answer does not wait for the NP to boot.
    ose::SIGNAL* reply = ask(
        kHalDiagEpost, HalHeader::kSize, [](ose::SIGNAL*) {}, 1000);
    expectAnswer(reply, 0, 0);
    ose::free_buf(&reply);
    // Looks every 100 ms for up to a minute and stops as soon as another boot line shows, so a
    // quick boot does not cost the full wait.
    for (int waited = 0; waited < 60000 && ringCount(kBooted) == boots; waited += 100) ose::delay(100);
    EXPECT_GT(ringCount(kBooted), boots) << ring();
  });
}

TEST_F(NpDiagSvc, WhatChangesTheNpIsTakenOnlyFromTheAgentsModule) {
  runAgent([&] {
    constexpr uint32_t kRegister = 0xA0004080;
    ASSERT_TRUE(npdd::np_cab_define(np, kRegister, 2));
    // Reads the register through the agent. Without a reply it returns 0, which fails the
    // comparison with 2.
    const auto read = [&] {
      ose::SIGNAL* reply = cab(HalDiagCabReq::kRead, kRegister);
      expectAnswer(reply, 0, 0);
      const uint32_t value = reply ? ose::get32(reply, HalDiagCabReq::kData) : 0;
      ose::free_buf(&reply);
      return value;
    };
    EXPECT_EQ(read(), 2u) << "the agent serves";
    const ose::PROCESS outsider = ose::create_process(ose::OS_PHANTOM, "shell", nullptr, 0, 0, 0, 0, nullptr, 0, 0);
    const ose::SIGSELECT changes[] = {HalDiagDmuConfigReq::kNumber, HalDiagWrapReq::kStart,
                                      HalDiagCabReq::kWrite,        HalDiagCabReq::kMaskedWrite,
                                      HalDiagTraceReq::kComponent,  HalDiagTraceReq::kTsFormat,
                                      HalDiagWrapReq::kPortTest,    kHalDiagEpost};
    for (ose::SIGSELECT number : changes) {
      ose::SIGNAL* sig = ose::alloc(HalDiagWrapReq::kPortTestSize, number);
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, HalDiagWrapReq::kPortTestSize - 4);
      // All ones as both value and mask: a write or masked write that slipped through would turn
      // the 2 into 0xFFFFFFFF and be seen.
      ose::put32(sig, HalDiagCabReq::kAddress, kRegister);
      ose::put32(sig, HalDiagCabReq::kData, 0xFFFFFFFF);
      ose::put32(sig, HalDiagCabReq::kMask, 0xFFFFFFFF);
      ose::send_w_s(&sig, outsider, agent);
    }
    // A read is served whoever asks.
    ose::SIGNAL* sig = ose::alloc(HalDiagCabReq::kSize, HalDiagCabReq::kRead);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, HalDiagCabReq::kSize - 4);
    ose::put32(sig, HalDiagCabReq::kAddress, kRegister);
    ose::send_w_s(&sig, outsider, agent);
    // This read is sent after the outsider's signals, so they are ahead of it in the agent's
    // queue.
    EXPECT_EQ(read(), 2u) << "nothing written";
    // One line for each of the changing requests and none for the outsider's read, which must not
    // count as refused.
    EXPECT_EQ(ringCount("of another module refused"), int(std::size(changes))) << ring();
    // A selection for receive_w_tmo starts with the number of signals that follow, here 1.
    const ose::SIGSELECT readReply[] = {1, HalDiagCabReq::kRead + 1};
    // With a timeout of 0 this only looks at what has already arrived. `read` has collected its
    // own reply, so a CAB read reply found here would be the outsider's, sent to the wrong
    // process.
    ose::SIGNAL* answered = ose::receive_w_tmo(0, readReply);
    EXPECT_EQ(answered, nullptr) << "the outsider's read is answered to the outsider";
    if (answered) ose::free_buf(&answered);
  });
}

// ---------------------------------------------------------------------------
// The wrap and port tests on the same agent.

class NpWrapSvc : public NpDiagSvc {
 protected:
  using W = HalDiagWrapReq;
  using P = HalWrapParams;
  using R = HalWrapResult;
  // Runs `body` with the agent of NP 2 booted for its diagnostic tests
  // (its ports never come up).
  void runDiagnostics(const std::function<void()>& body) {
    // Set before the run because the file is written just ahead of the agent's start. Since the
    // ports stay down, the run waits for the diagnostics state and not for a port to be enabled.
    anvilParms = "np2=diag-test\n";
    runAgentOnceItTraces("State Notification: NP_NPMS_ACTIVE_DIAGS", body);
  }
  // A test's request as the shell fills it: 64 to 1518 bytes by 160, ten
  // loops, tag 0x7A9.
  void fillTest(ose::SIGNAL* sig, uint8_t dmu, uint8_t port, uint8_t loopback) {
    // The test's parameters are a record inside the signal, so the P offsets count from here,
    // while the tag and the loopback count from the start of the signal.
    uint8_t* p = reinterpret_cast<uint8_t*>(sig) + W::kParams;
    p[P::kDmu] = dmu;
    // Sending and receiving port are the same one, so a frame has to come back where it went out.
    p[P::kTx] = p[P::kRx] = port;
    ose::put16(p, P::kMinsz, 64);
    ose::put16(p, P::kMaxsz, 1518);
    // From 64 in steps of 160 there are ten sizes up to 1504, as 1664 would pass the maximum of
    // 1518. Ten loops of ten sizes make 100 frames.
    ose::put16(p, P::kIncsz, 160);
    ose::put16(p, P::kLoop, 10);
    ose::put32(sig, HalHeader::kTag, 0x7A9);
    // The loopback field is written only when the signal reaches past its offset, so the same
    // function can fill both kinds of request.
    if (ose::sigsize(&sig) > W::kLoopback) ose::put8(sig, W::kLoopback, loopback);
  }
  ose::SIGNAL* wrapTest(ose::SIGSELECT number, uint8_t dmu, uint8_t port, uint8_t loopback = 0) {
    return ask(number, number == W::kStart ? W::kSize : W::kShellPortTestSize,
               [&](ose::SIGNAL* sig) { fillTest(sig, dmu, port, loopback); });
  }
  // The frames the model counted through `port`: out, in.
  std::pair<uint32_t, uint32_t> frames(uint8_t port) const {
    const auto sum = [&](uint32_t block, std::initializer_list<uint32_t> classes) {
      const std::vector<uint32_t> counts = npdd::np_port_counts(np, port, block);
      uint32_t n = 0;
      for (uint32_t c : classes) n += counts.at(c);
      return n;
    };
    return {sum(2, {18, 19, 20}), sum(1, {11, 12, 13})};  // unicast, broadcast, multicast
  }
};

// A wrap test that ran has status 0 even if no frame came back: the verdict is in the result
// record. Status 1 is for a test that could not run or never completed.
TEST_F(NpWrapSvc, AWrapTestAnswersItsResultRecordAndAPortTestNeedsTheDiagnostics) {
  runAgent([&] {
    ose::SIGNAL* reply = wrapTest(W::kStart, 1, 1);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::sigsize(&reply), W::kReplySize);
    expectAnswer(reply, 0, 0);
    EXPECT_EQ(ose::get32(reply, HalHeader::kTag), 0x7A9u) << "the request's header";
    EXPECT_EQ(ose::get8(reply, W::kResult + R::kOk), 1) << "wrapped inside the DMU";
    EXPECT_EQ(ose::get16(reply, W::kResult + R::kLoopCount), 10);
    // The record keeps the last size sent, 1504, and not the maximum of 1518 that was asked for.
    EXPECT_EQ(ose::get16(reply, W::kResult + R::kFrameSize), 64 + 9 * 160);
    ose::free_buf(&reply);
    std::vector<uint8_t> pattern(256);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i);
    // The driver was given the frame's fill pattern, the 256 byte values in order.
    EXPECT_EQ(driver->wrapPattern(2), pattern);
    // Through the port without a plug: the first frame never comes back.
    reply = wrapTest(W::kStart, 0, 1);
    ASSERT_NE(reply, nullptr);
    expectAnswer(reply, 0, 0);
    EXPECT_EQ(ose::get8(reply, W::kResult + R::kOk), 0);
    EXPECT_EQ(ose::get8(reply, W::kResult + R::kCompletion), 2);
    ose::free_buf(&reply);
    reply = wrapTest(W::kPortTest, 0, 1);
    // The agent is in normal operation here, so the port test is turned down with code 2 and the
    // trace names the state it lacks.
    expectAnswer(reply, 1, 2);
    ose::free_buf(&reply);
    EXPECT_EQ(ringCount("SvcMod_DIAG_NP: handlePortTestReqSig but not in ACTIVE_DIAGS"), 1) << ring();
    // A test that never completes: 209 after the query's retries.
    driver->silence(2, true);
    // Calls `ask` directly to wait 120 seconds, twice its default, because the failure comes only
    // after the retries.
    reply = ask(
        W::kStart, W::kSize, [&](ose::SIGNAL* sig) { fillTest(sig, 1, 1, 0); }, 120000);
    expectAnswer(reply, 1, SvcMod_ASO_Query_Object::kQueryFailed);
    ose::free_buf(&reply);
    driver->silence(2, false);
  });
}

// Runs with the NP in its diagnostics state, where port tests are allowed. The model's counters
// and its loopback flag show what the port really did.
TEST_F(NpWrapSvc, PortTestsLoopTheirPortOnlyInternallyAndOneAtATime) {
  runDiagnostics([&] {
    const auto before = frames(1);
    ose::SIGNAL* reply = wrapTest(W::kPortTest, 0, 1, 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::sigsize(&reply), W::kReplySize);
    expectAnswer(reply, 0, 0);
    EXPECT_EQ(ose::get8(reply, W::kResult + R::kOk), 1) << "looped at the port's PHY";
    ose::free_buf(&reply);
    const auto looped = frames(1);
    EXPECT_EQ(looped.first - before.first, 100u) << "ten loops of ten sizes out of the port";
    EXPECT_EQ(looped.second - before.second, 100u) << "and back in";
    // The loop is set for the test alone. A port left looped would return its own frames to the NP
    // and spoil the external test that follows.
    EXPECT_FALSE(npdd::np_port_loopback(np, 1)) << "unlooped after the test";
    // External: the port is not looped, and there is no plug.
    reply = wrapTest(W::kPortTest, 0, 1, 1);
    // The request itself succeeds in being answered; kOk 0 with completion 2 is the same record as
    // for the wrap test without a plug.
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, W::kResult + R::kOk), 0);
    EXPECT_EQ(ose::get8(reply, W::kResult + R::kCompletion), 2);
    ose::free_buf(&reply);
    EXPECT_EQ(frames(1), looped) << "nothing through the port";
    // A second test before the first is answered is refused.
    for (int i = 0; i < 2; ++i) {
      ose::SIGNAL* sig = ose::alloc(W::kShellPortTestSize, W::kPortTest);
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, W::kShellPortTestSize - 4);
      fillTest(sig, 0, 2, 0);
      // Written after fillTest, which puts 0x7A9 there. The tags 0 and 1 tell the two replies
      // apart.
      ose::put32(sig, HalHeader::kTag, i);
      ose::send(&sig, agent);
    }
    const Sel answer{W::kPortTest + 1};
    ose::SIGNAL* first = ose::receive_from(60000, answer, agent);
    ose::SIGNAL* second = ose::receive_from(60000, answer, agent);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Request 0 is running when request 1 arrives, so the reply with tag 1 overtakes the one with
    // tag 0.
    EXPECT_EQ(ose::get32(first, HalHeader::kTag), 1u) << "the refusal comes first";
    expectAnswer(first, 1, 0);
    expectAnswer(second, 0, 0);
    EXPECT_EQ(ose::get8(second, W::kResult + R::kOk), 1);
    ose::free_buf(&first);
    ose::free_buf(&second);
    // A cancel is freed, never answered.
    ose::SIGNAL* cancel = ask(
        kHalDiagCancel, HalHeader::kSize, [](ose::SIGNAL*) {}, 2000);
    EXPECT_EQ(cancel, nullptr);
  });
}

// ---------------------------------------------------------------------------
// The test-frame module on the same agent.

class TestFrameSvc : public NpDebugSvc {
 protected:
  // The module's debug lines traced too.
  TestFrameSvc() { cfgUtil = "HALTRACE_COMP_DEBUG \"800\"\n"; }
  // Once the agent answers a text frame too short, it has taken what was
  // sent before.
  void synced() {
    // No characters are below the minimum for a destination, so this is answered with an error and
    // sends no frame. It does leave two lines in the trace, which tests that count lines must
    // allow for.
    ose::SIGNAL* reply = textFrame(0);
    ASSERT_NE(reply, nullptr);
    ose::free_buf(&reply);
  }
  // A text frame of `characters` hexadecimal characters: an Ethernet
  // header, then an IPv4 packet to 10.9.8.7, sent by `from` (0: the test).
  ose::SIGNAL* textFrame(uint32_t characters, ose::PROCESS from = 0) {
    using T = HalTsTextFrameSig;
    const ose::OSBUFSIZE size = ose::OSBUFSIZE(T::kText + characters);
    ose::SIGNAL* sig = ose::alloc(size, T::kNumber);
    // Filling with the character '0' and not with zero bytes makes the whole text valid
    // hexadecimal, to be overwritten where the headers need values.
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, '0', size - 4);
    ose::put32(sig, T::kCount, characters);
    char* text = reinterpret_cast<char*>(sig) + T::kText;
    // Two characters stand for one byte, so the 14 + 20 bytes of both headers take 68. The
    // destination is at byte 30, characters 60 to 67, and fills the last of them.
    if (characters >= 2 * (14 + 20)) {                   // room for the packet's header
      std::memcpy(text + 2 * 12, "0800", 4);             // IPv4
      std::memcpy(text + 2 * 14, "45", 2);               // version 4, 20 bytes
      std::memcpy(text + 2 * (14 + 16), "0a090807", 8);  // its destination
    }
    // Nothing is awaited for another sender and the result is null, so the caller follows up with
    // `synced` before looking at the trace.
    if (from) {
      ose::send_w_s(&sig, from, agent);
      return nullptr;
    }
    ose::send(&sig, agent);
    return ose::receive_from(60000, Sel{T::kReply}, agent);
  }
};

TEST_F(TestFrameSvc, ATextFrameIsSentToItsPacketsDestinationUpTo5000Characters) {
  runAgent([&] {
    using T = HalTsTextFrameSig;
    // 5000 characters, or 2500 bytes, is the longest text accepted and 5001 the first refused. The
    // reply carries its result code in the field that held the count.
    ose::SIGNAL* reply = textFrame(5000);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get32(reply, T::kCount), uint32_t{T::kSent}) << ring();
    ose::free_buf(&reply);
    EXPECT_EQ(ringCount("SvcMod_TS_NP: TclSendSig entry, TCL Obj size=5000"), 1) << ring();
    reply = textFrame(5001);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get32(reply, T::kCount), uint32_t{T::kTooLong});
    ose::free_buf(&reply);
    EXPECT_EQ(ringCount("SvcMod_TS_NP: TCL object too large to convert"), 1);
    // A count past the characters the signal holds, and a text too short
    // for its packet's destination.
    for (uint32_t count : {uint32_t{61}, uint32_t{40}}) {
      ose::SIGNAL* sig = ose::alloc(T::kText + 60, T::kNumber);
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, '0', T::kText + 56);
      ose::put32(sig, T::kCount, count);
      if (count == 40) ose::put32(sig, T::kCount, 40);
      ose::send(&sig, agent);
      reply = ose::receive_from(60000, Sel{T::kReply}, agent);
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::get32(reply, T::kCount), uint32_t{T::kTooLong}) << count;
      ose::free_buf(&reply);
    }
    // From a process of another module: freed.
    const ose::PROCESS outsider = ose::create_process(ose::OS_PHANTOM, "shell", nullptr, 0, 0, 0, 0, nullptr, 0, 0);
    textFrame(100, outsider);
    // The outsider's frame brings no reply, so a frame sent after it marks the point at which it
    // has been dealt with.
    synced();
    EXPECT_EQ(ringCount("SvcMod_TS_NP: text frame from"), 1) << ring();
  });
}

TEST_F(TestFrameSvc, BinaryFramesBySendingMode) {
  runAgent([&] {
    using D = HalTsDataFrameSig;
    // `room` sets the signal's size apart from the length it claims; 0 sizes it to fit. The sync
    // at the end means that the lines of the frame are in the trace when this returns.
    const auto send = [&](uint32_t type, uint32_t ifIndex, uint32_t length, ose::OSBUFSIZE room = 0) {
      const ose::OSBUFSIZE size = room ? room : ose::OSBUFSIZE(D::kFrame + length);
      ose::SIGNAL* sig = ose::alloc(size, D::kNumber);
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
      ose::put32(sig, D::kType, type);
      ose::put32(sig, D::kIfIndex, ifIndex);
      ose::put32(sig, D::kNextHop, 0x0A090807);
      ose::put32(sig, D::kLength, length);
      ose::send(&sig, agent);
      synced();
    };
    synced();
    const struct {
      uint32_t type, ifIndex;
      const char* trace;
    } cases[] = {
        {D::kRaw, 0, "SvcMod_TS_NP: np_ts_SndData_raw returned 0(NP_RC_SUCCESS)"},
        {D::kProt, 0, "SvcMod_TS_NP: np_ts_SndData_prot returned 0(NP_RC_SUCCESS)"},
        {D::kRawItf, 0x12345, "SvcMod_TS_NP: invalid ifindex 74565"},
        {D::kProtItf, 0x12345, "SvcMod_TS_NP: invalid ifindex 74565"},
        {9, 0, "SvcMod_TS_NP: unexpected frame type 9"},
    };
    for (const auto& c : cases) {
      // Two cases expect the very same line, so each is checked as one more than before and not as
      // a fixed total.
      const int before = ringCount(c.trace);
      send(c.type, c.ifIndex, 64);
      EXPECT_EQ(ringCount(c.trace), before + 1) << c.trace << "\n" << ring();
    }
    // Type 3 sends nothing and says nothing beyond its entry (the sync's
    // text frame says two lines).
    const int lines = ringCount("SvcMod_TS_NP:");
    send(D::kNone, 0, 64);
    // Three more lines: one for the frame's entry and two from the sync inside `send`.
    EXPECT_EQ(ringCount("SvcMod_TS_NP:"), lines + 3) << ring();
    // A length past the signal: dropped with its line.
    send(D::kRaw, 0, 4000, D::kFrame + 64);
    EXPECT_EQ(ringCount("SvcMod_TS_NP: frame of 4000 bytes past its signal of 112 dropped"), 1) << ring();
  });
}

}  // namespace
}  // namespace hal::test
