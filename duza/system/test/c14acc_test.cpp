// The accessors through a VI on the slice's model: how transfers are cut
// into commands, the limit in flight, the wait's timeout on the virtual
// clock and the checks of single-command sends.
#include <atomic>

#include "duza/system/testing/c14vi_fixture.h"
#include "duza/system/c14acc.h"
#include "ose/kernel.h"

namespace duza::test {
namespace {

// Drives the accessors inside a run of the fixture's VI and judges them from three sides: the
// bytes in the model's DLE memory, the command and return counts, and the text collected in
// printed_. Every test goes through withAccessor, which builds one accessor on vi_ and hands it to
// the body. The counts grow through a whole body, so a later expectation includes the transfers
// before it. Injections are set just before the command they are meant for. DLE addresses are this
// base, 0x2000000000, plus an offset; dle(offset) reaches the same byte directly.
constexpr Address kDle = Address(0x20) << 32;

class C14AccTest : public ViOnModel {
 protected:
  // The accessor lives on the stack of the run's lambda, so a body must not keep the reference
  // past its own return. The default ringSize of 64 is twice the 32 commands that may be in
  // flight.
  void withAccessor(const std::function<void(C14Acc&)>& body, uint32_t ringSize = 64) {
    runGranting(
        [&] {
          C14Acc acc(vi_);
          body(acc);
        },
        ringSize);
  }
  // Points straight into the model's memory, so filling or comparing through it sends no command
  // and leaves the counts alone. The offset is not checked here.
  uint8_t* dle(uint32_t offset) { return hw::c14::c14_dle_memory(model_) + offset; }

  // Time passes while the accessor waits: a peer of its priority moves the
  // virtual clock whenever the accessor yields.
  void whileTimePasses(const std::function<void()>& body) {
    // Static because the spawned lambda captures nothing and could not reach a local of this call.
    static std::atomic<bool> done;
    // Must be cleared before the spawn: an earlier call leaves it true, and the clock process
    // would then end without a single tick.
    done = false;
    ose::PROCESS clock = ose::test::spawn(
        "clock", ose::get_pri(ose::current_process()),
        [] {
          // Setting its own priority to the value it already has is how a process yields to others
          // of the same priority. Without that step this loop would hold on to the processor and
          // the body could not go on.
          while (!done) {
            ose::clock_advance(1);
            ose::set_pri(ose::get_pri(ose::current_process()));
          }
        },
        ose::get_bid(ose::current_process()));
    body();
    done = true;
    // One more yield after the flag is raised gives the clock process the turn in which it sees
    // the flag and leaves.
    ose::set_pri(ose::get_pri(ose::current_process()));
    (void)clock;
  }
};

TEST_F(C14AccTest, ReadsUpTo28BytesComeInlineAndLongerOnesByDma) {
  withAccessor([&](C14Acc& acc) {
    for (uint32_t i = 0; i < 64; ++i) *dle(0x100 + i) = uint8_t(i * 7);
    uint8_t* buffer = arenaBytes(64);
    acc.read(kDle + 0x100, buffer, 28);
    EXPECT_EQ(windowWord(12), 0u) << "inline: no DMA";
    EXPECT_EQ(std::memcmp(buffer, dle(0x100), 28), 0);
    // Cleared so that bytes left by the inline read can't pass for those of the DMA read.
    std::memset(buffer, 0, 64);
    acc.read(kDle + 0x100, buffer, 29);
    // Bit 26 marks the DMA and the length sits below it: 0x04000000 | 29 = 0x0400001D. The word at
    // 8 then names the buffer as the destination.
    EXPECT_EQ(windowWord(12), 1u << 26 | 29) << "rDma of 29 bytes";
    EXPECT_EQ(windowWord(8), ose::toWord32(buffer));
    EXPECT_EQ(std::memcmp(buffer, dle(0x100), 29), 0);
    EXPECT_EQ(acc.readLong(kDle + 0x104), ose::get32(dle(0x104), 0));
    // One command each for the 28-byte read, the 29-byte read and readLong; whether data comes
    // inline or by DMA doesn't change the count.
    EXPECT_EQ(counters().commands, 3u);
    EXPECT_EQ(printed_.errors, "");
  });
}

TEST_F(C14AccTest, WritesAreCutIntoInlineNoAckPiecesBelow256BytesAndOneDmaCommandAbove) {
  withAccessor([&](C14Acc& acc) {
    uint8_t* data = arenaBytes(4097);
    for (uint32_t i = 0; i < 4097; ++i) data[i] = uint8_t(i * 13 + 1);
    acc.write(kDle + 0x1000, data, 200);
    EXPECT_EQ(counters().commands, 8u) << "7 x 28 + 4";
    EXPECT_EQ(vi_->respsReceived, 0u) << "no acknowledgements";
    EXPECT_EQ(std::memcmp(dle(0x1000), data, 200), 0);
    acc.write(kDle + 0x2000, data, 300);
    // The 300 bytes add a single command to the eight before. Unlike the inline pieces it asks for
    // an acknowledgement, which is why respsReceived moves from 0 to 1.
    EXPECT_EQ(counters().commands, 9u);
    EXPECT_EQ(windowWord(12), 1u << 27 | 300) << "cDma of 300 bytes";
    EXPECT_EQ(vi_->respsReceived, 1u);
    EXPECT_EQ(std::memcmp(dle(0x2000), data, 300), 0);
    // One byte over the 4096 allowed. The write is refused as a whole, not shortened: the count
    // stays at 9, so not even a first part goes out.
    acc.write(kDle + 0x3000, data, 4097);
    EXPECT_NE(printed_.errors.find("%Error: AccVi only supports lengths<=4KB: to 2000003000\n"), std::string::npos)
        << printed_.errors;
    EXPECT_EQ(counters().commands, 9u);
    C14AccVi withoutVi(nullptr);
    // Four bytes to a valid DLE address, so the missing VI is the one reason left for the error.
    withoutVi.write(kDle + 0x3000, data, 4);
    EXPECT_NE(printed_.errors.find("%Error: NULL?\n"), std::string::npos) << printed_.errors;
    EXPECT_EQ(counters().commands, 9u);
  });
}

TEST_F(C14AccTest, ReadManyTimesTagsPassKWithSubscriberK) {
  withAccessor([&](C14Acc& acc) {
    uint8_t* buffer = arenaBytes(3000);
    std::memset(dle(0x4000), 0x5A, 3000);
    acc.accVi()->readManyTimes(kDle + 0x4000, buffer, 3000, 3);
    // Passes 0, 1 and 2 each set the bit of their subscriber: 1 | 2 | 4 = 7.
    EXPECT_EQ(counters().subscrSeen, 0x7u);
    EXPECT_EQ(counters().commands, 6u) << "2048 + 952, three times";
    EXPECT_EQ(buffer[2999], 0x5A);
  });
}

TEST_F(C14AccTest, ZeroingAcknowledgesEveryFourth32KiBPiece) {
  withAccessor([&](C14Acc& acc) {
    // Filled with a non-zero value so that the zero found later in the last of the five pieces can
    // only come from writeZero.
    std::memset(dle(0), 0xEE, 5 * 32768);
    acc.writeZero(kDle, 3 * 32768);
    EXPECT_EQ(counters().commands, 3u);
    EXPECT_EQ(vi_->respsReceived, 0u) << "three pieces, none acknowledged";
    // The first piece of this call is the fourth since the accessor was built, because the count
    // carries over from the three pieces above; that one is acknowledged and the next is not.
    acc.writeZero(kDle + 3 * 32768, 2 * 32768);
    EXPECT_EQ(vi_->respsReceived, 1u) << "the burst counts across calls: the fourth piece is acknowledged";
    EXPECT_EQ(*dle(5 * 32768 - 1), 0);
    acc.writeZero(kDle, 4 * 32768 + 100);
    EXPECT_EQ(vi_->respsReceived, 2u) << "the eighth piece; the short ninth is not";
  });
}

TEST_F(C14AccTest, NeverMoreThan32InFlight) {
  withAccessor([&](C14Acc& acc) {
    // 64 pieces of 2048 bytes are twice the limit, so the accessor has to take returns back before
    // it can send the rest. A maximum of exactly 32 shows the limit is reached as well as kept.
    constexpr uint32_t kBytes = 64 * 2048;
    uint8_t* buffer = static_cast<uint8_t*>(ose::arena::alloc_pages(kBytes));
    std::memset(dle(0), 0x33, kBytes);
    acc.read(kDle, buffer, kBytes);
    EXPECT_EQ(counters().commands, 64u);
    EXPECT_EQ(counters().maxInFlight, 32u);
    // Nothing may be outstanding when the pages are freed below, since a DMA still under way would
    // write into memory given back.
    EXPECT_EQ(acc.accVi()->inFlight(), 0);
    EXPECT_EQ(buffer[kBytes - 1], 0x33);
    ose::arena::free_pages(buffer, kBytes);
  });
}

// A wait whose returns are there already still lets the module's other
// processes of its priority run: once every 16 returns at the least.
TEST_F(C14AccTest, AWaitThatFindsItsReturnsThereStillYields) {
  withAccessor([&](C14Acc& acc) {
    constexpr uint32_t kBytes = 128 * 2048;
    static std::atomic<bool> done;
    static std::atomic<uint32_t> turns;
    // Both statics are reset before the spawn, as the peer's lambda captures nothing and reads
    // them from its first turn.
    done = false;
    turns = 0;
    const ose::OSPRIORITY priority = ose::get_pri(ose::current_process());
    ose::test::spawn(
        "peer", priority,
        [] {
          while (!done) {
            ++turns;
            ose::set_pri(ose::get_pri(ose::current_process()));
          }
        },
        ose::get_bid(ose::current_process()));
    ose::set_pri(priority);  // the peer under way
    uint8_t* buffer = static_cast<uint8_t*>(ose::arena::alloc_pages(kBytes));
    // Taken after the peer has had its first turn, so the difference counts just the turns it gets
    // while the read runs.
    const uint32_t before = turns;
    acc.read(kDle, buffer, kBytes);
    const uint32_t during = turns - before;
    done = true;
    ose::set_pri(priority);
    // One yield per 16 returns makes 128 / 16 = 8 turns; one fewer is accepted, so at least 7.
    EXPECT_GE(during, 128u / 16 - 1) << "the peer's turns during 128 returns";
    EXPECT_EQ(acc.accVi()->inFlight(), 0);
    ose::arena::free_pages(buffer, kBytes);
  });
}

// The provider reads the CMP's tables this way: 28-byte pieces, the later
// ones sent in the chunks the earlier ones gave back.
TEST_F(C14AccTest, SmallReadsWalkATableIn28BytePieces) {
  withAccessor([&](C14Acc& acc) {
    // i * 31 alone repeats every 256 bytes, as 31 * 256 is a multiple of 256. Adding i / 256
    // shifts each block by one, so a piece fetched from the wrong block fails the comparison.
    for (uint32_t i = 0; i < 2048; ++i) *dle(0x8000 + i) = uint8_t(i * 31 + i / 256);
    uint8_t* buffer = arenaBytes(2048);
    // Without this flag the transfer would be cut at 2048 bytes and fit in one DMA command; with
    // it each piece stays within the 28 bytes that come inline.
    acc.accVi()->smallReads = true;
    acc.accVi()->readManyTimes(kDle + 0x8000, buffer, 2048, 1);
    EXPECT_EQ(counters().commands, 74u) << "73 x 28 + 4";
    EXPECT_EQ(counters().maxInFlight, 32u);
    EXPECT_EQ(acc.accVi()->inFlight(), 0);
    EXPECT_EQ(std::memcmp(buffer, dle(0x8000), 2048), 0);
  });
}

TEST_F(C14AccTest, ANonFatalInlineReadWithBadStatusGivesZeros) {
  withAccessor([&](C14Acc& acc) {
    uint8_t* buffer = arenaBytes(16);
    std::memset(buffer, 0xFF, 16);
    // Makes the model answer a command of opcode 65, the memory read, with status 2, which returns
    // print as NOBUFF. One injection serves one command, so it is repeated before the second read.
    hw::c14::c14_inject(model_, 65, 2, false);
    acc.readNonFatal(kDle, buffer, 16, true);
    EXPECT_EQ(printed_.errors, "");
    // The buffer held 0xFF before, so the zeros are written by the accessor: a caller of
    // readNonFatal gets zeros for a failed read, not stale bytes, and no error is printed.
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(buffer[i], 0) << i;
    hw::c14::c14_inject(model_, 65, 2, false);
    acc.read(kDle, buffer, 16);
    EXPECT_NE(printed_.errors.find("%Error: VI returned bad status "), std::string::npos);
    EXPECT_NE(
        printed_.out.find("Last chunk sent out this msg:\n\tRDMEMC: s00, tag=0x00000000, noAck=0, addr=2000000000, "
                          "len=16"),
        std::string::npos)
        << printed_.out;
  });
}

TEST_F(C14AccTest, TheWaitGivesUpAfterTenSecondsOnTheVirtualClock) {
  withAccessor([&](C14Acc& acc) {
    uint8_t* buffer = arenaBytes(16);
    whileTimePasses([&] {
      // The last argument withholds the return altogether, so the wait can end only by its
      // deadline.
      hw::c14::c14_inject(model_, 65, 0, true);
      ose::OSTICK start = ose::get_ticks();
      acc.read(kDle, buffer, 4);
      // Ticks are milliseconds here: ten seconds are 10000. The upper bound catches a wait that
      // starts its deadline over or checks it too rarely.
      EXPECT_GE(ose::get_ticks() - start, 10000u);
      EXPECT_LT(ose::get_ticks() - start, 11000u) << "given up soon after ten seconds";
      EXPECT_NE(printed_.errors.find("%Error: Timeout in waitForDone: RDMEMC: s00, tag=0x00000000, noAck=0, "
                                     "addr=2000000000, len=4"),
                std::string::npos)
          << printed_.errors;
      EXPECT_NE(printed_.errors.find("\n\tinFlight=1\n\tCmpError=AnyErr=0 RtnBitsErr=0 MacLoopErr=0 UserErr=0 BufErr=0 "
                                     "FlightInvErr=0 ViInvErr=0 CinLengthErr=0 CinCmdErr=0 CinTwoViErr=0 CinAddrErr=0 "
                                     "RouDmaErr=0 CouNoDuzaErr=0 CouLengthErr=0 MacroInvErr=0 SubCmdErr=0 RdmaErr=0\n"),
                std::string::npos)
          << printed_.errors;
      // Tolerant with a clean error register: one command given up, no error.
      printed_.errors.clear();
      // Opcode 17 is the command accTcbFlush sends. Its wait tolerates a lost return and warns
      // instead; session 0x123 appears in the text in decimal, 291.
      hw::c14::c14_inject(model_, 17, 0, true);
      acc.accTcbFlush(0x123);
      EXPECT_EQ(printed_.errors, "");
      EXPECT_NE(printed_.warnings.find("%Warning: Timeout in waitForDone, ignoring: ACCTCBC: s00, tag=0x00000000, "
                                       "noAck=0, sessId=291, word=0"),
                std::string::npos)
          << printed_.warnings;
      // Tolerant, but the CMP reports an error.
      hw::c14::c14_set_cmp_error(model_, 0x00000400);
      hw::c14::c14_inject(model_, 17, 0, true);
      acc.accTcbFlush(0x123);
      EXPECT_NE(printed_.errors.find("Timeout in waitForDone: "), std::string::npos);
      // AnyErr prints the whole register in hex and the names after it print single bits: 0x400 is
      // bit 10, shown as ViInvErr=1. A non-zero register turns the tolerated timeout into an
      // error.
      EXPECT_NE(printed_.errors.find("CmpError=AnyErr=400 RtnBitsErr=0 MacLoopErr=0 UserErr=0 BufErr=0 FlightInvErr=0 "
                                     "ViInvErr=1 CinLengthErr=0"),
                std::string::npos)
          << printed_.errors;
    });
  });
}

TEST_F(C14AccTest, SingleCommandSendsCheckTheirReturn) {
  struct Case {
    const char* text;
    uint32_t expected;  // word 0 of the expected return
    uint32_t rtnBytes;
    uint32_t injectStat;
  };
  // A return's opcode starts at bit 21 of word 0 and is the command's plus 32: 65 is answered by
  // 97 and 66 by 98. So the second case expects the wrong return for a read. In the last, 16 bytes
  // hold the 12-byte header but not the 8 bytes of payload after it, which need 20.
  const Case cases[] = {
      {"Bad rtnBytes=8 for msg RDMEMC: s00, tag=0x00000000, noAck=0, addr=2000000010, len=8", 97u << 21, 8, 0},
      {"Unexpected cmd RDMEMR: s00, tag=0x20000000, st=OK, lowAddr=0x0, len=8", 98u << 21, 44, 0},
      {"Unexpected stat RDMEMR: s00, tag=0x20000000, st=NOBUFF, lowAddr=0x0, len=0", 97u << 21, 44, 2},
      {"GenericRtn buf size=16 is too small for hdrSize=12 + simpPayldSize=8", 97u << 21, 16, 0},
  };
  withAccessor([&](C14Acc& acc) {
    uint8_t* rtn = arenaBytes(44);
    // A read of 8 bytes in four words: the last two form the address, 0x20 and 0x10 giving
    // 0x2000000010 as printed in the first case.
    auto read = words({w0(65, 0, 8), 0, 0x20, 0x10});
    for (const Case& c : cases) {
      printed_.errors.clear();
      if (c.injectStat != 0) hw::c14::c14_inject(model_, 65, c.injectStat, false);
      auto expected = words({c.expected});
      acc.accSendWait1Rtn(read.data(), 16, rtn, c.rtnBytes, expected.data(), false);
      EXPECT_NE(printed_.errors.find(c.text), std::string::npos) << c.text << "\ngot: " << printed_.errors;
    }
    printed_.errors.clear();
    std::memcpy(dle(0x10), "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    auto expected = words({97u << 21});
    acc.accSendWait1Rtn(read.data(), 16, rtn, 44, expected.data(), false);
    EXPECT_EQ(printed_.errors, "");
    // The payload follows the 12-byte header, so its 8 bytes fill offsets 12 to 19 and offset 20
    // is the first past them.
    EXPECT_EQ(ose::get32(rtn, 12), 0x01020304u) << "header and payload copied";
    EXPECT_EQ(ose::get32(rtn, 20), 0u);
    // A multi-return expected with an ack bit the return does not carry.
    auto writeMem = words({w0(66, 0, 4), 0, 0x20, 0x10, 0xAABBCCDD});
    // The opcode, 98, is the right one for a memory write, so the check of the command passes and
    // the difference in bit 15 is what gets reported.
    auto acked = words({98u << 21 | 0x8000});
    acc.accSendWait1Rtn(writeMem.data(), 20, rtn, 12, acked.data(), false);
    EXPECT_NE(printed_.errors.find("Unexpected ackResp "), std::string::npos) << printed_.errors;
  });
}

TEST_F(C14AccTest, TcbFlushTakesStat19) {
  withAccessor([&](C14Acc& acc) {
    // A flush accepts status 19 as an ordinary answer; the same call with status 2 below is
    // reported, so the tolerance is for that status and not for failures in general.
    hw::c14::c14_inject(model_, 17, 19, false);
    acc.accTcbFlush(7);
    EXPECT_EQ(printed_.errors, "");
    hw::c14::c14_inject(model_, 17, 2, false);
    acc.accTcbFlush(7);
    EXPECT_NE(printed_.errors.find("%Error: VI returned bad status ACCTCBR: s00, tag=0x30000000, st=NOBUFF"),
              std::string::npos)
        << printed_.errors;
    printed_.errors.clear();
    acc.accWakeMeUp(4, true);
    EXPECT_EQ(printed_.errors, "");
    EXPECT_EQ(acc.accVi()->inFlight(), 0);
  });
}

TEST_F(C14AccTest, OneMebibyteWrittenToDleMemoryIn4KiBPiecesReadsBackEqual) {
  withAccessor([&](C14Acc& acc) {
    constexpr uint32_t kBytes = 1 << 20;
    auto* out = static_cast<uint8_t*>(ose::arena::alloc_pages(kBytes));
    auto* in = static_cast<uint8_t*>(ose::arena::alloc_pages(kBytes));
    uint32_t state = 132;
    // The fixed seed gives the same bytes on each run, so a failure can be repeated. The product
    // wraps modulo 2^32 as intended, and bits 16 to 23 are taken because the low bits of such a
    // generator repeat after short periods.
    for (uint32_t i = 0; i < kBytes; ++i) out[i] = uint8_t((state = state * 1103515245 + 12345) >> 16);
    std::memset(in, 0, kBytes);
    // 4096 is the longest length one write accepts, so the mebibyte takes 256 calls.
    for (uint32_t offset = 0; offset < kBytes; offset += 4096) acc.write(kDle + offset, out + offset, 4096);
    for (uint32_t offset = 0; offset < kBytes; offset += 4096) acc.read(kDle + offset, in + offset, 4096);
    EXPECT_EQ(std::memcmp(in, out, kBytes), 0);
    EXPECT_EQ(printed_.errors, "");
    ose::arena::free_pages(out, kBytes);
    ose::arena::free_pages(in, kBytes);
  });
}

TEST_F(C14AccTest, AddressClassesAndMissingViAreReported) {
  withAccessor([&](C14Acc& acc) {
    uint8_t buffer[8] = {};
    acc.read(0x00001000, buffer, 4);
    EXPECT_NE(printed_.errors.find("Not implemented 0000001000"), std::string::npos);
    acc.writeLong(0xD0000004, 0x11223344);
    EXPECT_EQ(acc.readLong(0xD0000004), 0x11223344u) << "PCI space directly";
    C14Acc none(C14Acc::kNoVi);
    none.read(kDle, buffer, 4);
    EXPECT_NE(printed_.errors.find("Call setVi(C14Vi* vip) before read(non-PCI-address).\n"), std::string::npos);
    none.accTcbFlush(1);
    EXPECT_NE(printed_.errors.find("Call setVi(C14Vi* vip) before accTcbFlush()\n"), std::string::npos);
    none.readNoWait(kDle, buffer, 4);
    EXPECT_NE(printed_.errors.find("Call setVi(C14Vi* vip) before readNoWait(src_addr).\n"), std::string::npos);
    acc.readNoWait(0x0070000000, buffer, 4);
    EXPECT_NE(printed_.errors.find("Invalid readNoWait(src_addr=0x0070000000).\n"), std::string::npos);
    // The source is valid this time, so the destination alone is refused. The check has to come
    // before the read is sent, as the address is not a buffer of this test.
    acc.readNoWait(kDle, reinterpret_cast<uint8_t*>(0x90000000), 4);
    EXPECT_NE(printed_.errors.find("Invalid buffer readNoWait(destp=0x90000000, bytes=0x4)\n"), std::string::npos);
    uint8_t* later = arenaBytes(4096);
    std::memset(dle(0x8000), 0x42, 4096);
    // Between these two calls the transfer may still be under way: the buffer must stay in place
    // and its bytes count only after waitForRead, which gets the same address, buffer and length.
    acc.readNoWait(kDle + 0x8000, later, 4096);
    acc.waitForRead(kDle + 0x8000, later, 4096);
    EXPECT_EQ(later[4095], 0x42);
    EXPECT_EQ(acc.accVi()->inFlight(), 0);
    C14Acc bad(5);
    EXPECT_NE(printed_.errors.find("Bad call to C14Acc creator\n"), std::string::npos);
    printed_.errors.clear();
    // The cast selects the constructor for agents; a bare nullptr would not tell it from the one
    // that takes a VI.
    C14Acc noAgent(static_cast<C14Agent*>(nullptr));
    EXPECT_EQ(noAgent.vip(), nullptr);
    EXPECT_EQ(printed_.errors, "") << "no agent: an accessor without VI";
    // The buffer serves merely as a non-null address. The accessor is still built after the error,
    // but without a VI.
    C14Acc agent(reinterpret_cast<C14Agent*>(later));
    EXPECT_NE(printed_.errors.find("Agents are a simulator, not host feature\n"), std::string::npos);
    EXPECT_EQ(agent.vip(), nullptr);
    acc.writeZero(0x00001000, 8);
    EXPECT_NE(printed_.errors.find("writeZero() to host memory (addr=0x0000001000) not implemented!\n"),
              std::string::npos);
  });
}

}  // namespace
}  // namespace duza::test
