// The debug shell's "dbg" menu: each leaf's words, its request and what it
// prints, against a scripted agent and the agent of the NP model.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hal/agent/hal_signals.h"
#include "hw/np4gs3/np_tsm.h"
#include "ose/bytes.h"
#include "shell_fixture.h"

namespace hal::test {
namespace {

using Mem = HalDbgMemReq;
namespace npdd = hw::np4gs3;

class HalDbgMenus : public ShellTest {
 protected:
  // What the scripted agent does with a request: fills the reply (the
  // request renumbered), or holds it when `hold`.
  using Answer = std::function<void(ose::SIGNAL* reply)>;
  // Runs `body` with a scripted agent selected.
  void runScripted(const std::function<void()>& body) {
    runShell([&] {
      strata::test::FakePeer peer("agent", [this](ose::SIGNAL** sig) {
        const ose::SIGSELECT number = ose::get32(*sig, 0);
        const auto it = answers.find(number);
        if (it == answers.end()) {
          held.push_back(*sig);
          return;
        }
        ose::put32(*sig, 0, number + 1);
        it->second(*sig);
        ose::send(sig, ose::sender(sig));
      });
      agent = &peer;
      hal_pid = peer.pid;
      body();
      for (ose::SIGNAL* sig : held) ose::free_buf(&sig);
      agent = nullptr;
    });
  }
  // The requests of `number` the agent got.
  std::vector<std::vector<uint8_t>> got(ose::SIGSELECT number) const {
    std::vector<std::vector<uint8_t>> of;
    for (const auto& sig : agent->got)
      if (ose::get32(sig.data(), 0) == number) of.push_back(sig);
    return of;
  }

  std::map<ose::SIGSELECT, Answer> answers;
  std::vector<ose::SIGNAL*> held;
  strata::test::FakePeer* agent = nullptr;
};

void fail(ose::SIGNAL* reply, uint32_t rc, uint32_t detail = 0) {
  ose::put8(reply, HalHeader::kStatus, 1);
  ose::put32(reply, HalHeader::kReturnCode, rc);
  ose::put32(reply, HalHeader::kDetail, detail);
}

TEST_F(HalDbgMenus, MemoryLeavesOnTheAgentOfTheModel) {
  runShellOnAgent([&] {
    const struct {
      const char* line;
      std::string out;
    } cases[] = {
        {"dbg wrmem 100 4 D0 11223344", "wrmem succeeded\n"},
        {"dbg rdmem 100 16 D0", "00000100: 11 22 33 44 00 00 00 00 00 00 00 00 00 00 00 00\n"},
        {"dbg rdmem 0x100 8 D0", "00000000: 00 00 00 00 00 00 00 00\n"},  // no prefix: address 0
        {"dbg rdmem 1000000 4 D0", "rdmem failed: addr 0x01000000 too high (use 24 bits)\n"},
        {"dbg rdmem 10 4 X1",
         "rdmem failed: bad mem name (H0,H1,H2,H3,Z0,D0,D1,D2,D3,D4,D6,S,U_DS,D_DS0,D_DS1,REGS)\n"},
        {"dbg wrmem 1000000 4 D0 1", "wrmem failed: addr 0x01000000 too high (use 24 bits)\n"},
        {"dbg wrmem 10 4 Q 1",
         "wrmem failed: bad mem name (H0,H1,H2,H3,Z0,D0,D1,D2,D3,D4,D6,S,U_DS,D_DS0,D_DS1,REGS)\n"},
        {"dbg rdmem 10 4", "rdmem: invalid number of args: 2\n"},
        {"dbg wrmem 10 4 D0",
         "wrmem: invalid args: 3\nUsage:  wrmem hexaddr> len> memname> data> \n"
         "Beware: wrmem currently only writes 32 bits of the data you entered \n"},
    };
    for (const auto& c : cases) EXPECT_EQ(hal(c.line), c.out) << c.line;
  });
}

TEST_F(HalDbgMenus, TableReadsOnTheAgentOfTheModel) {
  runShellOnAgent([&] {
    uint8_t e[64] = {};
    for (uint32_t i = 0; i < 16; ++i) ose::put32(e, 4 * i, 0x01010101u * i);
    ASSERT_TRUE(npdd::np_tsm_write(np, npdd::NP_TSM_EVENT_TRACE, 9, 1, 64, e, 64));
    EXPECT_EQ(hal("dbg tmsreadi 125 9 1"),
              "tsmreadi succeeded\n 00000000 01010101 02020202 03030303 04040404 05050505 06060606 07070707\n");
    EXPECT_EQ(hal("dbg tmsreadi 99 9 1"), "tsmreadi failed\n") << "a table the NP does not have";
    EXPECT_EQ(hal("dbg tmsreadi 125 9"), "readi: invalid number of args: 2\n");
    EXPECT_EQ(hal("dbg event 2 1 2 3 4"), "event trace config succeeded\n");
    settle();
    uint8_t config[20] = {};
    ASSERT_TRUE(npdd::np_tsm_read(np, npdd::NP_TSM_EVENT_TRACE, 0, 1, 0, 20, config));
    EXPECT_EQ(ose::get32(config, 4), 1u);
    EXPECT_EQ(ose::get32(config, 16), 4u);
  });
}

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(HalDbgMenus, TheProfileLeavesReadAndClearTheAgentsProfiler) {
  runShellOnAgent([&] {
    char head[64];
    std::snprintf(head, sizeof head, "HAL CPU profile for PID 0x%08x\n", unsigned(hal_pid));
    const std::string shown = hal("dbg profile show");
    EXPECT_EQ(occurrences(shown, head), 1) << shown;
    EXPECT_EQ(occurrences(shown, "Path  "), 1) << "one header over three chunks";
    for (const char* path : {"CHECK_COMMON_PARMS ", "CLIST_DEL_ELEM ", "SORT_W_HELP "})
      EXPECT_EQ(occurrences(shown, path), 1) << path << shown;
    EXPECT_EQ(occurrences(shown, "0x0000000000000000\n"), 28) << "no samples yet";
    const std::string verbose = hal("dbg profile show-verbose");
    EXPECT_NE(verbose.find("min usec"), std::string::npos) << verbose;
    EXPECT_EQ(hal("dbg profile clear"), "");
  });
}

TEST_F(HalDbgMenus, AProfileReplyThatDoesNotHoldItsEntriesIsNotRead) {
  runScripted([&] {
    // The profiler's reply has no HAL header: the script answers 4897 with 4898.
    answers[HalProfileReq::kNumber] = [](ose::SIGNAL* reply) { ose::put32(reply, HalProfileReply::kCount, 5); };
    EXPECT_EQ(hal("dbg profile show"), "profile: bad reply of 12 bytes\n");
    EXPECT_EQ(hal("dbg profile clear"), "");
    settle();
    EXPECT_EQ(got(kHalProfileClear).size(), 1u);
  });
}

TEST_F(HalDbgMenus, RdmemPrintsSixteenBytesALine) {
  runScripted([&] {
    uint32_t length = 0;
    answers[Mem::kRead] = [&](ose::SIGNAL* reply) {
      ose::put16(reply, Mem::kReplyLength, uint16_t(length));
      for (uint32_t i = 0; i < length && Mem::kReplyData + i < ose::sigsize(&reply); ++i)
        ose::put8(reply, Mem::kReplyData + i, uint8_t(0xA0 + i));
    };
    const struct {
      uint32_t length;
      std::string out;
    } cases[] = {
        {16, "00000020: A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF\n"},
        {17, "00000020: a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af\n00000030: B0\n"},
        {3, "00000020: A0 A1 A2\n"},
        {2051, "rdmem failed: status extra1: 0x00000000, extra2: 0x00000000\n"},  // more than the reply holds
    };
    for (const auto& c : cases) {
      length = c.length;
      EXPECT_EQ(hal("dbg rdmem 20 " + std::to_string(c.length) + " D3"), c.out) << c.length;
    }
    const std::vector<uint8_t> sent = got(Mem::kRead).back();
    EXPECT_EQ(sent.size(), size_t{Mem::kReadSize});
    EXPECT_EQ(ose::get32(sent.data(), Mem::kAddress), 0x20u);
    EXPECT_STREQ(reinterpret_cast<const char*>(sent.data()) + Mem::kMemory, "D3");
    answers[Mem::kRead] = [](ose::SIGNAL* reply) { fail(reply, 7, 9); };
    EXPECT_EQ(hal("dbg rdmem 20 4 D3"), "rdmem failed: status extra1: 0x00000007, extra2: 0x00000009\n");
  });
}

TEST_F(HalDbgMenus, EventTraceLeaf) {
  runScripted([&] {
    answers[HalDbgEventTraceReq::kNumber] = [](ose::SIGNAL*) {};
    EXPECT_EQ(hal("dbg event 5"), "event trace config succeeded\n");
    std::vector<uint8_t> sent = got(HalDbgEventTraceReq::kNumber).back();
    EXPECT_EQ(sent.size(), size_t{HalDbgEventTraceReq::kSize});
    EXPECT_EQ(ose::get32(sent.data(), HalHeader::kVersion), 0u);
    EXPECT_EQ(ose::get32(sent.data(), HalDbgEventTraceReq::kPollSeconds), 5u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ose::get32(sent.data(), 32 + 4 * i), 0xFFFFFFFFu) << i;
    EXPECT_EQ(hal("dbg event 0 abc 12"), "event trace config succeeded\n");
    sent = got(HalDbgEventTraceReq::kNumber).back();
    EXPECT_EQ(ose::get32(sent.data(), 32), 0xABCu);
    EXPECT_EQ(ose::get32(sent.data(), 36), 0x12u);
    EXPECT_EQ(ose::get32(sent.data(), 40), 0xFFFFFFFFu);
    EXPECT_EQ(hal("dbg event"), "hal: Invalid number of params 0.\n");
    answers[HalDbgEventTraceReq::kNumber] = [](ose::SIGNAL* reply) { fail(reply, 33); };
    EXPECT_EQ(hal("dbg event 1"), "event trace config failed: rc = 1\n") << "the status byte";
    answers.erase(HalDbgEventTraceReq::kNumber);
    const ose::OSTICK start = ose::get_ticks();
    EXPECT_EQ(hal("dbg event 1"), "event trace config failed: receive timeout\n");
    EXPECT_GE(ose::get_ticks() - start, kReplyWait);
  });
}

TEST_F(HalDbgMenus, DirectReadLeaves) {
  runScripted([&] {
    answers[HalDbgTsmReadReq::kNumber] = [](ose::SIGNAL* reply) {
      const uint32_t firsts[] = {0, 0x00000010, 0x40000000, 0x80000000, 0xC0000000, 0x3FFFFFF0, 0x0000000F};
      for (uint32_t i = 0; i < 32; ++i)
        ose::put32(reply, HalDbgTsmReadReq::kReplyData + 8 * i, firsts[i % std::size(firsts)]);
    };
    const size_t before = agent->got.size();
    EXPECT_EQ(hal("dbg tmsread 100 257 0 0"), "tmsread: can only read 256 bytes of data\n");
    EXPECT_EQ(hal("dbg tmsread 100 24 0 0"), "bad length 24 ?\n");
    EXPECT_EQ(hal("dbg tmsread 100 24 0"), "tmsread: invalid number of args: 3\n");
    EXPECT_EQ(hal("dbg dtcheck 100 4"), "emptyDt: 0, dtPointsToPscb: 0, dtPointsToLeaf: 0, invalidDt: 0\n");
    EXPECT_EQ(agent->got.size(), before) << "nothing sent";
    EXPECT_EQ(hal("dbg tmsread 100 8 3 0 3"), " 00000000 00000000\n");
    std::vector<uint8_t> sent = got(HalDbgTsmReadReq::kNumber).back();
    EXPECT_EQ(sent.size(), size_t{HalDbgTsmReadReq::kShellSize});
    EXPECT_EQ(ose::get32(sent.data(), HalDbgTsmReadReq::kAddress), 0x100u);
    EXPECT_EQ(sent[HalDbgTsmReadReq::kWidth], 3);
    EXPECT_EQ(sent[HalDbgTsmReadReq::kLocal], 0) << "an NP given";
    EXPECT_EQ(ose::get16(sent.data(), HalDbgTsmReadReq::kNp), 3);
    // 2^5 / 32: one read of 32 entries.
    EXPECT_EQ(hal("dbg dtcheck 100 5"), "emptyDt: 9, dtPointsToPscb: 9, dtPointsToLeaf: 5, invalidDt: 9\n");
    EXPECT_EQ(got(HalDbgTsmReadReq::kNumber).size(), 2u);
    sent = got(HalDbgTsmReadReq::kNumber).back();
    EXPECT_EQ(sent[HalDbgTsmReadReq::kLocal], 1);
    EXPECT_EQ(sent[HalDbgTsmReadReq::kElementSize], 8);
    EXPECT_EQ(ose::get16(sent.data(), HalDbgTsmReadReq::kCount), 32);
    EXPECT_EQ(hal("dbg dtcheck 100 7"), "emptyDt: 36, dtPointsToPscb: 36, dtPointsToLeaf: 20, invalidDt: 36\n");
    EXPECT_EQ(ose::get16(got(HalDbgTsmReadReq::kNumber).back().data(), HalDbgTsmReadReq::kStartElement), 96)
        << "the fourth read starts at 96";
  });
}

TEST_F(HalDbgMenus, ListLeavesReadTheirTables) {
  runScripted([&] {
    answers[HalDbgTsmReadiReq::kNumber] = [](ose::SIGNAL* reply) {
      const uint32_t ordinal = ose::get16(reply, HalDbgTsmReadiReq::kOrdinal);
      for (uint32_t i = 0; i < 8; ++i) ose::put32(reply, HalDbgTsmReadiReq::kReplyData + 4 * i, ordinal * 16 + i);
    };
    EXPECT_EQ(hal("dbg agelist"),
              "SLOW/PERM Aging List:   head: 000001F0, tail: 000001F1, elements: 498\n"
              "FAST/2MSL Aging List:   head: 00000200, tail: 00000201, elements: 514\n"
              "SLOW/PERM Aging B List: head: 00000210, tail: 00000211, elements: 530\n"
              "FAST/2MSL Aging B List: head: 00000220, tail: 00000221, elements: 546\n"
              "Flow Aged List: head: 000001E0, elements: 481\n");
    EXPECT_EQ(hal("dbg freelist 13 2"),
              "Freelist: 13  head: 000001B0, tail: 000001B1, elements: 434, lastword: 000001B7\n");
    const std::vector<uint8_t> sent = got(HalDbgTsmReadiReq::kNumber).back();
    EXPECT_EQ(ose::get16(sent.data(), HalDbgTsmReadiReq::kEntry), 13);
    EXPECT_EQ(ose::get16(sent.data(), HalDbgTsmReadiReq::kNp), 2);
    EXPECT_EQ(hal("dbg freelist"), "freelist: invalid number of args: 0\n");
    // A failed list goes on with the next; a time-out ends the leaf.
    answers[HalDbgTsmReadiReq::kNumber] = [](ose::SIGNAL* reply) { fail(reply, 8); };
    EXPECT_EQ(hal("dbg agelist"),
              "tsmreadi failed\ntsmreadi failed\ntsmreadi failed\ntsmreadi failed\ntsmreadi failed\n");
    answers.erase(HalDbgTsmReadiReq::kNumber);
    EXPECT_EQ(hal("dbg agelist"), "tsmreadi failed: receive timeout\n");
  });
}

}  // namespace
}  // namespace hal::test
