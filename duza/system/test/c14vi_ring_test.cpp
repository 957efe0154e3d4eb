// The VI's ring: records served in order to the callbacks they name, the
// consumer index handed back through the response-head register, and the
// debug printing of what comes back.
#include <random>

#include "duza/system/testing/c14vi_fixture.h"

namespace duza::test {
namespace {

// The bridge between a test and its callback: a test passes a Seen as the user pointer of a send,
// and record below fills it in when respCall serves the reply. With destroy set to false the
// callback keeps the record, which leaves its slot outstanding until the test gives it back
// itself.
struct Seen {
  uint32_t calls = 0;
  uint32_t lastTag = 0;
  void* lastUser = nullptr;
  void* lastHandle = nullptr;
  bool destroy = true;
};

// Message words start at byte 16 of a record, so offset 20 is the second one, the tag. The top
// four bits are masked off before the tag is kept for comparison.
void record(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle) {
  auto* seen = static_cast<Seen*>(user);
  ++seen->calls;
  uint32_t tag = 0;
  resp->word(20, tag);
  seen->lastTag = tag & 0x0FFFFFFF;
  seen->lastUser = user;
  seen->lastHandle = userHandle;
  // Giving the record back here lets the next respCall go on; without it that call reports an
  // undestroyed message.
  if (seen->destroy) vi->respDestroy(resp);
}

class C14ViRing : public ViOnModel {
 protected:
  // The test as the command processor: a record written into the ring,
  // then the producer index.
  void produce(uint32_t callbackWord, std::initializer_list<uint32_t> message, uint32_t descriptor = 0,
               uint32_t dma = 0) {
    // respFill runs freely and is masked only to find the slot: in a ring of 4, index 5 lands in
    // slot 1.
    uint8_t* slot = vi_->ring + (vi_->respFill & vi_->ringMask) * C14Vi::kRecordBytes;
    // A slot is reused after a full lap, so whatever the earlier record left there is cleared
    // first.
    std::memset(slot, 0, C14Vi::kRecordBytes);
    ose::put32(slot, 0, callbackWord);
    ose::put32(slot, 8, dma);
    ose::put32(slot, 12, descriptor);
    uint32_t offset = 16;
    for (uint32_t w : message) ose::put32(slot, offset, w), offset += 4;
    // The index moves after the record is complete, the order in which a consumer may rely on it.
    ++vi_->respFill;
  }
  // Sends a 4-byte read (code 65) whose reply the model puts into the ring, ready for the next
  // respCall. The tag comes back in the reply, which lets a test tell one record from another.
  void readCommand(uint32_t tag, Seen* seen, void* handle = nullptr) {
    auto read = words({w0(65, 0, 4), tag, kSubscr << 24 | 0x20, 0});
    ASSERT_EQ(vi_->cmdSendGuts(read.data(), 0, record, seen, nullptr, 0, 0, handle), 0);
  }
  // The consumer index as the model holds it: the fifth word, at byte 16, of this VI's 32-byte
  // register block.
  uint32_t modelHead() { return ose::get32(hw::c14::c14_map(model_, hw::c14::kCmpVi + 32 * kVinum, 32), 16); }
};

TEST_F(C14ViRing, AnEmptyRingCallsNothing) {
  run([&] {
    EXPECT_FALSE(vi_->respCall());
    EXPECT_EQ(printed_.errors, "");
  });
}

// A ring of 4 whose index starts at 0xFFFFFFFE. The six records use slots 2, 3, 0, 1, 2 and 3, so
// the run crosses both the end of the ring and the 32-bit overflow of the index; masking keeps the
// slots in sequence across both.
TEST_F(C14ViRing, TheConsumerIndexPassesTheRingSizeAndIsPublished) {
  run(
      [&] {
        Seen seen;
        uint8_t* handle = arenaBytes(16);
        for (uint32_t tag = 1; tag <= 6; ++tag) {
          readCommand(tag, &seen, handle);
          EXPECT_TRUE(vi_->respCall());
          EXPECT_EQ(seen.lastTag, tag) << "record " << (vi_->respConsumed - 1) << " & mask";
          EXPECT_EQ(seen.lastHandle, handle) << "the user handle travels through the record";
          EXPECT_EQ(modelHead(), vi_->respConsumed) << "published through the response-head register";
        }
        EXPECT_EQ(vi_->respConsumed, 4u) << "0xFFFFFFFE + 6";
        // This counter starts at zero, unlike the index beside it, and so reads 6 rather than 4.
        EXPECT_EQ(vi_->respsConsumed, 6u);
        EXPECT_FALSE(vi_->respCall());
        EXPECT_EQ(printed_.errors, "");
      },
      4, 0xFFFFFFFE);
}

// Walks one VI through a chain of wrong uses. The steps depend on each other: which record is
// outstanding at one step follows from the releases before it.
TEST_F(C14ViRing, MisuseOfTheRingIsASliceError) {
  run([&] {
    Seen seen;
    seen.destroy = false;
    readCommand(1, &seen);
    readCommand(2, &seen);
    EXPECT_TRUE(vi_->respCall());
    // The first record is still held, so this call reports the error and does not hand the second
    // record to the callback; calls stays at 1.
    vi_->respCall();
    EXPECT_NE(printed_.errors.find("%Error: respDestroy wasn't called on last message\n"), std::string::npos);
    EXPECT_EQ(seen.calls, 1u);
    vi_->respDestroy(nullptr);
    EXPECT_NE(printed_.errors.find("%Error: Null respDestroy\n"), std::string::npos);
    // The VI is marked closed just for this one release, then open again so that the following
    // releases reach the count of outstanding records.
    vi_->isOpen = false;
    vi_->respRelease();
    EXPECT_NE(printed_.errors.find("%Error: respDestroy on closed VI\n"), std::string::npos);
    vi_->isOpen = true;
    vi_->respRelease();
    // One record was outstanding, so the second release in a row has nothing left to give back.
    vi_->respRelease();
    EXPECT_NE(printed_.errors.find("%Error: respDestroy with no undestroyed requests existing\n"), std::string::npos);
    printed_.errors.clear();
    // The second read's reply is still waiting in the ring and is served now. Its callback again
    // keeps the record, hence the release by hand.
    EXPECT_TRUE(vi_->respCall());
    vi_->respRelease();
    produce(0, {w0(98, 0, 0, 0), 0, 0});
    EXPECT_TRUE(vi_->respCall());
    EXPECT_NE(printed_.errors.find("%Error: Null Vi callback\n"), std::string::npos);
    // 999 is not zero, yet it names no entry of the callback table, and it ends in the same error
    // as a zero callback word.
    produce(999, {w0(98, 0, 0, 0), 0, 0});
    printed_.errors.clear();
    vi_->respCall();
    EXPECT_NE(printed_.errors.find("Null Vi callback"), std::string::npos) << "a handle no one gave";
    EXPECT_EQ(printed_.errors.find("respDestroy wasn't called"), std::string::npos) << "its slot was given back";
  });
}

// A no-ack command has no callback, yet a failure of it is answered: its
// session may have gone under it (a peer's reset). That is a warning, its
// slot given back, and the ring goes on; a success with no callback is
// still a slice error.
TEST_F(C14ViRing, AFailedCommandWithoutCallbackIsAWarning) {
  run([&] {
    // A reply code is its command's code plus 32, so 43 answers command 11. The 20 is its status,
    // and a status other than zero is a failure.
    produce(0, {w0(11 + 32, 20, 0, 3), 0, 7});
    EXPECT_TRUE(vi_->respCall());
    EXPECT_EQ(printed_.errors, "");
    EXPECT_NE(printed_.warnings.find("%Warning: A command sent without callback failed\n"), std::string::npos);
    EXPECT_NE(printed_.out.find("respMsg: "), std::string::npos) << "the record printed";
    EXPECT_EQ(vi_->respsConsumed, 1u) << "its slot was given back";
    // The same record with status 0: the status alone turns the warning into an error.
    produce(0, {w0(11 + 32, 0, 0, 3), 0, 7});
    EXPECT_TRUE(vi_->respCall());
    EXPECT_EQ(printed_.errors.find("respDestroy wasn't called"), std::string::npos);
    EXPECT_NE(printed_.errors.find("%Error: Null Vi callback\n"), std::string::npos);
  });
}

TEST_F(C14ViRing, OnlyInterestingResponsesArePrintedBelowLevelNine) {
  struct Case {
    uint32_t code;
    uint32_t stat;
    bool named;  // a callback
    bool printed;
  };
  // Code and status decide together. Status 2 is printed for 98 and 45, while 20 is quiet for 45
  // and 22 is quiet for 117. A record without a callback is printed even when it reports success.
  const Case cases[] = {
      {98, 0, true, false},   {98, 2, true, true},   {45, 20, true, false}, {45, 2, true, true},
      {117, 22, true, false}, {117, 18, true, true}, {98, 0, false, true},  {14, 3, true, false},
  };
  run([&] {
    Seen seen;
    uint32_t handle = 0;
    // A callback handle of the module's table, taken the way a send takes it.
    readCommand(1, &seen);
    vi_->respCall();
    // respCall has already advanced the index, so the record just served is at respConsumed - 1.
    // Its bytes stay in the ring until a later record takes the slot, which is why the handle can
    // still be read from word 0.
    uint8_t* served = vi_->ring + ((vi_->respConsumed - 1) & vi_->ringMask) * C14Vi::kRecordBytes;
    handle = ose::get32(served, 0);
    for (const Case& c : cases) {
      printed_.out.clear();
      // The code goes in from bit 21 and the status from bit 16: 45 with status 20 gives
      // 0x05B40000.
      produce(c.named ? handle : 0, {c.code << 21 | c.stat << 16, 0, 0});
      vi_->respCall();
      if (!c.named) vi_->respRelease();
      EXPECT_EQ(printed_.out.find("respMsg: ") != std::string::npos, c.printed) << c.code << "/" << c.stat;
    }
    vi_->debugLevel = 9;
    printed_.out.clear();
    // This is the 45/20 record that stayed quiet in the table above.
    produce(handle, {45u << 21 | 20u << 16, 0, 0});
    vi_->respCall();
    EXPECT_NE(printed_.out.find("respMsg: "), std::string::npos) << "level 9 prints every record";
    EXPECT_NE(printed_.out.find("vi001: respCall "), std::string::npos);
  });
}

TEST_F(C14ViRing, AnObjectReturnIsPrintedInItsShortFormFromLevelOne) {
  run([&] {
    Seen seen;
    readCommand(1, &seen);
    vi_->respCall();
    uint8_t* served = vi_->ring + ((vi_->respConsumed - 1) & vi_->ringMask) * C14Vi::kRecordBytes;
    uint32_t handle = ose::get32(served, 0);
    // Connection information as the printer reads it: 0x00500051 holds remote port 80 in its upper
    // half and local port 81 in its lower half, followed by the remote and then the local address.
    uint8_t* info = arenaBytes(20);
    ose::put32(info, 4, 0x77);
    ose::put32(info, 8, 0x00500051);
    ose::put32(info, 12, 0x0A000001);
    ose::put32(info, 16, 0x0A000002);
    // A first object return whose preamble is the connection information.
    std::initializer_list<uint32_t> rtn = {117u << 21 | 20, 0, kSubscr << 24 | 0x31, 0x80000000, 0, 0, 5u << 12, 0x14};
    vi_->debugLevel = 1;
    // Bit 26 marks data delivered by DMA and the low bits give its length: 20 bytes, the five
    // preamble words.
    produce(handle, rtn, 1u << 26 | 20, ose::toWord32(info));
    vi_->respCall();
    const std::string fixedPart =
        "GETOBJR: s05, tag=0x00000000, st=OK, len=20, sessId=49, sesStat2=LISTEN, strId=0x000000, nsn=0x00000000\n"
        "\tobjSsn=0x00000000, numObjBytes=0x14, preamblWds=0x5, objInfoWds=0x0, gorRxLength=0x0 (pad=0)\n"
        "\tobjRes=GOODOBJ, ( FIRST Active ), truncScan=0x00, polyOffs=0x0, spHandl=0x0, realm=0x0";
    // The read took record 0, so this return is shown as 1-2 and the next one as 2-3.
    EXPECT_NE(printed_.out.find("vi001: respCall 1-2 " + fixedPart +
                                "\n\tDfaGetObjSessInfo: Local/srcIp=(0x0a000002:81), Remote/destIp=(0x0a000001:80), "
                                "npHandle=0x00000077\n"),
              std::string::npos)
        << printed_.out;
    printed_.out.clear();
    // The same return with a DMA address outside the arena: the short form is still printed, but
    // the session line is left out.
    produce(handle, rtn, 1u << 26 | 20, 0x90000000);
    vi_->respCall();
    EXPECT_NE(printed_.out.find("respCall 2-3 " + fixedPart + "\n"), std::string::npos)
        << "a buffer outside the arena is not read: " << printed_.out;
  });
}

TEST_F(C14ViRing, DumpMsgPrintsMessageHeadAndData) {
  run([&] {
    // The record is built on the stack, since dumpMsg needs no ring. After the 16-byte head come
    // three message words, then from byte 28 the two data words that the length of 8 covers.
    uint8_t record[64] = {};
    ose::put32(record, 0, 0xC0);
    ose::put32(record, 4, 0x20001000);
    ose::put32(record, 12, 1u << 29 | 3u << 16);
    ose::put32(record, 16, 97u << 21 | 8);
    ose::put32(record, 28, 0xA1A2A3A4);
    ose::put32(record, 32, 0xB1B2B3B4);
    C14RespWrap resp{record, 64};
    C14Vi::dumpMsg(&resp, nullptr, nullptr);
    const std::string& out = printed_.out;
    // rfind with position 0 matches only at the very start, so this checks what the dump begins
    // with.
    EXPECT_EQ(
        out.rfind(
            "Cmd=RDMEMR [BULK] [RTN] [VAR-LEN]\n\tSubscr=s00\n\tSrc=DUZA\n\tTag=0\n\tDest=DUZA\n\tLength=8\n\tStat=OK",
            0),
        0u)
        << out;
    EXPECT_NE(out.find("\n\t\t0c200008 00000000 00000000\n\t"), std::string::npos) << out;
    EXPECT_NE(out.find("\tUserHandle=20001000 Callback=c0 MacroNum=3 = SPPWRSENDSTREAMMACRO_WSRTN0BAD Trunc=1\n\t\t"
                       "000000c0 20001000 00000000 20030000"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n\tData:a1a2a3a4 b1b2b3b4\n"), std::string::npos) << out;
  });
}

// Records as a faulty command processor might write them: dumping and
// serving them reads nothing past the record or the DMA buffer.
TEST_F(C14ViRing, RandomRecordsAreServedWithinTheirBounds) {
  run([&] {
    vi_->debugLevel = 9;
    Seen seen;
    readCommand(1, &seen);
    vi_->respCall();
    uint32_t handle = ose::get32(vi_->ring + ((vi_->respConsumed - 1) & vi_->ringMask) * 64, 0);
    uint8_t* dma = arenaBytes(64);
    // The seed is fixed, so a failing record can be met again by running the same build.
    std::mt19937 random(132);
    for (int i = 0; i < 500; ++i) {
      // Keeps the truncation bit, both DMA bits and the macro number random. The length is either
      // the buffer's true 64 bytes or any 16-bit value, so a record may claim up to 65535 bytes.
      uint32_t descriptor = (random() & (1u << 29 | 3u << 26 | 0x1FFu << 16)) | (random() % 2 ? random() & 0xFFFF : 64);
      // About one record in three points at a random address instead of the real buffer.
      uint32_t dmaWord = random() % 3 == 0 ? uint32_t(random()) : ose::toWord32(dma);
      produce(random() % 4 == 0 ? 0 : handle, {uint32_t(random()), uint32_t(random()), uint32_t(random())}, descriptor,
              dmaWord);
      uint8_t* slot = vi_->ring + ((vi_->respFill - 1) & vi_->ringMask) * 64;
      // produce wrote three message words and left zeros from byte 28 on; the rest of the slot is
      // randomised before it is served.
      for (uint32_t offset = 28; offset < 64; offset += 4) ose::put32(slot, offset, random());
      bool hadCallback = ose::get32(slot, 0) != 0;
      vi_->respCall();
      if (!hadCallback) vi_->respRelease();
      printed_.out.clear();
      printed_.errors.clear();
    }
    EXPECT_EQ(vi_->respConsumed, vi_->respFill);
  });
}

}  // namespace
}  // namespace duza::test
