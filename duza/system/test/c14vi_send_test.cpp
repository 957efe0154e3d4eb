// The VI's send path: each refused command is a slice error with its text
// and never reaches the window; accepted ones are written as the command
// processor reads them.
#include "duza/system/testing/c14vi_fixture.h"
#include "hw/api/c14_message.h"

namespace duza::test {
namespace {

// A callback for commands that must name one. It does nothing, not even give the record back,
// because these tests look at the window and the counters rather than at replies.
void noCallback(C14Vi*, void*, C14RespWrap*, void*) {}

class C14ViSend : public ViOnModel {};

// Runs each case on the same open VI and looks for its text in the printed errors, then checks
// that the model counted no command and that the trigger word is still zero. The counts are not
// cleared between cases, so a command that slipped through would also fail the cases after it.
TEST_F(C14ViSend, EachRefusedCommandIsASliceErrorThatReachesNoWindow) {
  struct Case {
    // Sought right after the error prefix, so it need hold only the beginning of the message.
    const char* text;
    std::function<void(C14Vi* vi, uint8_t* dma)> send;
  };
  // Each message is shaped to run into one particular check, so the other arguments are chosen to
  // get past the checks that come before it.
  const std::vector<Case> cases = {
      {"msgp = NULL\n",
       [](C14Vi* vi, uint8_t*) { vi->cmdSendGuts(nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr); }},
      {"Sending on closed VI\n",
       [](C14Vi* vi, uint8_t*) {
         auto m = words({w0(65), 0, 0, 0});
         // The cases share one VI, so it is opened again right after the call; otherwise the later
         // cases would stop at this check.
         vi->isOpen = false;
         vi->cmdSendGuts(m.data(), 0, noCallback, nullptr, nullptr, 0, 0, nullptr);
         vi->isOpen = true;
       }},
      {"Sending invalid message CmdCode:\n\tCmd=?E [NON-BULK] [CMD] Subscr=s00 Src=DUZA Tag=0 Dest=DLE",
       [](C14Vi* vi, uint8_t*) {
         auto m = words({w0(1), 0, 0, 0});
         vi->cmdSendGuts(m.data(), 16, noCallback, nullptr, nullptr, 0, 0, nullptr);
       }},
      {"Sending invalid message CmdCode:\n\tNULLC: s00, tag=0x00000000, noAck=0",
       [](C14Vi* vi, uint8_t*) {
         // Code 0 has a name, NULLC, but is refused as invalid all the same.
         auto m = words({w0(0), 0, 0});
         vi->cmdSendGuts(m.data(), 0, noCallback, nullptr, nullptr, 0, 0, nullptr);
       }},
      {"Sending duza not allowed message CmdCode:\n\tSENDSTRR: s00, tag=0x00000000, st=OK, sessId=0",
       [](C14Vi* vi, uint8_t*) {
         // 43 is a reply code, 11 plus 32. It is known by name, yet it may not be sent from this
         // side.
         auto m = words({w0(43), 0, 0});
         vi->cmdSendGuts(m.data(), 0, noCallback, nullptr, nullptr, 0, 0, nullptr);
       }},
      {"Missized message 20!=16\n",
       [](C14Vi* vi, uint8_t*) {
         // Five words are 20 bytes, while command 65 has a fixed size of 16. Passing 0 as the
         // size, as most cases do, skips this comparison.
         auto m = words({w0(65), 0, 0, 0, 0});
         vi->cmdSendGuts(m.data(), 20, noCallback, nullptr, nullptr, 0, 0, nullptr);
       }},
      {"length>FIFO size\n",
       [](C14Vi* vi, uint8_t* dma) {
         // 0x10000 is the first length that no longer fits in the descriptor's 16 length bits.
         auto m = words({w0(66), 0, 0, 0});
         vi->cmdSendGuts(m.data(), 0, noCallback, nullptr, dma, 0x10000, C14Vi::kCDma, nullptr);
       }},
      {"CDMA only for variable lengthed commands\n",
       [](C14Vi* vi, uint8_t* dma) {
         // 65 is a read: the command itself has no variable part that could be fetched by DMA.
         auto m = words({w0(65), 0, 0, 0});
         vi->cmdSendGuts(m.data(), 0, noCallback, nullptr, dma, 64, C14Vi::kCDma, nullptr);
       }},
      {"RDMA only for variable lengthed responses\n",
       [](C14Vi* vi, uint8_t* dma) {
         // The reverse of the case before: 66 is a write, whose reply brings no data back.
         auto m = words({w0(66, 0, 64), 0, 0, 0});
         vi->cmdSendGuts(m.data(), 0, noCallback, nullptr, dma, 64, C14Vi::kRDma, nullptr);
       }},
      {"Callback should be NULL with noack commands.\n",
       [](C14Vi* vi, uint8_t*) {
         // 0x10 in the second argument of w0 sets the no-ack bit.
         auto m = words({w0(67, 0x10), 0, 0, 0});
         vi->cmdSendGuts(m.data(), 0, noCallback, nullptr, nullptr, 0, 0, nullptr);
       }},
      {"UserHandle should be NULL with noack commands.\n",
       [](C14Vi* vi, uint8_t* dma) {
         // The callback is null here, so the command passes the callback check and stops at the
         // user handle.
         auto m = words({w0(67, 0x10), 0, 0, 0});
         vi->cmdSendGuts(m.data(), 0, nullptr, nullptr, nullptr, 0, 0, dma);
       }},
      {"No RDMA with noack commands (wouldn't know when to free buffer).\n",
       [](C14Vi* vi, uint8_t* dma) {
         // Both callback and user handle are null, which leaves the reply DMA as the thing to
         // refuse.
         auto m = words({w0(65, 0x10), 0, 0, 0});
         vi->cmdSendGuts(m.data(), 0, nullptr, nullptr, dma, 64, C14Vi::kRDma, nullptr);
       }},
      {"Length of requested transaction doesn't match command's length: 18!=10+4\n\tWRMEMC: s00, tag=0x00000000, "
       "noAck=0, addr=0000000000, len=8",
       [](C14Vi* vi, uint8_t* dma) {
         // The numbers in the text are hexadecimal. The command announces 16 + 8 = 0x18 bytes, but
         // the caller supplies 16 of message and 4 of data, 0x10 + 4.
         auto m = words({w0(66, 0, 8), 0, 0, 0});
         vi->cmdSendGuts(m.data(), 0, noCallback, nullptr, dma, 4, 0, nullptr);
       }},
      {"DMA pointer specified with no length for dma\n",
       [](C14Vi* vi, uint8_t* dma) {
         auto m = words({w0(66), 0, 0, 0});
         vi->cmdSendGuts(m.data(), 0, noCallback, nullptr, dma, 0, C14Vi::kCDma, nullptr);
       }},
      {"DMA address too big for Cmp: 90000000\n",
       [](C14Vi* vi, uint8_t*) {
         auto m = words({w0(65), 0, 0, 0});
         vi->cmdSendGuts(m.data(), 0, noCallback, nullptr, reinterpret_cast<void*>(0x90000000), 64, C14Vi::kRDma,
                         nullptr);
       }},
      {"C14Vi::sendCopy results in > 44 byte message\n",
       [](C14Vi* vi, uint8_t* dma) {
         // 16 bytes of message and 32 of inline data make 48, over the limit of 44. With 28 bytes
         // of data the sum is exactly 44 and the write is accepted, as a later test shows.
         auto m = words({w0(66, 0, 32), 0, 0, 0});
         vi->cmdSendGuts(m.data(), 0, noCallback, nullptr, dma, 32, 0, nullptr);
       }},
      {"UserHandle not in shared memory\n",
       [](C14Vi* vi, uint8_t*) {
         // A static variable lives in the program's own data, not in the arena, so its address
         // cannot be passed as a handle.
         static int outsideTheArena = 0;
         auto m = words({w0(65), 0, 0, 0});
         vi->cmdSendGuts(m.data(), 0, noCallback, nullptr, nullptr, 0, 0, &outsideTheArena);
       }},
      {"Message too long for CMP\n",
       [](C14Vi* vi, uint8_t* dma) { vi->macroSendGuts(17, dma, 52, noCallback, nullptr, nullptr, 0, 0, nullptr); }},
  };
  run([&] {
    uint8_t* dma = arenaBytes(4096);
    for (const Case& c : cases) {
      printed_.errors.clear();
      c.send(vi_, dma);
      EXPECT_NE(printed_.errors.find(std::string("%Error: ") + c.text), std::string::npos)
          << "want: " << c.text << "\ngot: " << printed_.errors;
      EXPECT_EQ(counters().commands, 0u) << c.text;
      EXPECT_EQ(windowWord(C14Vi::kTriggerWord), 0u) << c.text;
    }
    EXPECT_EQ(vi_->msgsSent, 0u);
  });
}

// With both flags given, the command's code decides which one survives: a write keeps cDma, a read
// keeps rDma. This holds although either flag alone on the wrong code is an error.
TEST_F(C14ViSend, BothDmaFlagsKeepCDmaOnlyForVariableLengthCodes) {
  run([&] {
    uint8_t* dma = arenaBytes(4096);
    auto write = words({w0(66, 0, 64), 0, kSubscr << 24 | 0x20, 0});
    EXPECT_EQ(vi_->cmdSendGuts(write.data(), 0, noCallback, nullptr, dma, 64, C14Vi::kCDma | C14Vi::kRDma, nullptr), 0);
    // The two flags are bits 27 and 26 of the descriptor, so after the shift 2 means cDma and 1
    // means rDma.
    EXPECT_EQ(windowWord(12) >> 26, 2u) << "cDma kept, rDma dropped";
    auto read = words({w0(65, 0, 64), 0, kSubscr << 24 | 0x20, 0});
    EXPECT_EQ(vi_->cmdSendGuts(read.data(), 0, noCallback, nullptr, dma, 64, C14Vi::kCDma | C14Vi::kRDma, nullptr), 0);
    EXPECT_EQ(windowWord(12) >> 26, 1u) << "rDma kept, cDma dropped";
    EXPECT_EQ(windowWord(12) & 0xFFFF, 64u);
    EXPECT_EQ(windowWord(8), ose::toWord32(dma));
    EXPECT_EQ(printed_.errors, "");
  });
}

// Sends an inline write, a message without data and a macro in turn, and reads the window after
// each. In all three the trigger word ends up with the last word sent.
TEST_F(C14ViSend, TheTriggerWordTakesTheLastWordOfDataOrElseOfTheMessage) {
  run([&] {
    hw::c14::c14_inject(model_, 66, 0, true);
    uint8_t* data = arenaBytes(28);
    // Byte values 1 to 28 make each word's position visible: the last four bytes, 25 to 28, read
    // as 0x191A1B1C.
    for (uint32_t i = 0; i < 28; ++i) data[i] = uint8_t(i + 1);
    auto write = words({w0(66, 0, 28), 0x77, kSubscr << 24 | 0x20, 0x100});
    ASSERT_EQ(vi_->cmdSendGuts(write.data(), 16, noCallback, nullptr, data, 28, 0, nullptr), 0);
    EXPECT_EQ(windowWord(C14Vi::kTriggerWord), 0x191A1B1Cu) << "the last data word";
    // The first 16 bytes of the window are the head, so the message starts at 16 and the data
    // after its four words at 32.
    EXPECT_EQ(windowWord(16), w0(66, 0, 28));
    EXPECT_EQ(windowWord(16 + 16), 0x01020304u) << "data follows the message";
    EXPECT_EQ(windowWord(16 + 16 + 20), 0x15161718u);
    EXPECT_EQ(windowWord(12), 0u) << "inline: no descriptor";

    // Six words and no data, so the trigger takes the sixth; the fifth is found at its usual
    // place, offset 32.
    auto send = words({w0(11, 0, 0, 3), 1, 2, 3, 4, 0x5E5E5E5E});
    vi_->cmdSendGuts(send.data(), 0, noCallback, nullptr, nullptr, 0, 0, nullptr);
    EXPECT_EQ(windowWord(C14Vi::kTriggerWord), 0x5E5E5E5Eu) << "the last message word";
    EXPECT_EQ(windowWord(16 + 16), 4u);

    auto macro = words({0x11, 0x22, 0x33});
    // The three words carry no command code, because macroSendGuts takes the macro's number
    // separately and places it in the descriptor.
    vi_->macroSendGuts(0x1A5, macro.data(), 12, noCallback, nullptr, nullptr, 0, 0, nullptr);
    EXPECT_EQ(windowWord(12), 0x1A5u << 16) << "MacroNum in bits 24-16";
    EXPECT_EQ(windowWord(C14Vi::kTriggerWord), 0x33u);
    EXPECT_EQ(vi_->macrosSent, 1u);
    // Messages and macros are counted apart on the VI, while the model counts all three as
    // commands.
    EXPECT_EQ(vi_->msgsSent, 2u);
    EXPECT_EQ(counters().commands, 3u);
    EXPECT_EQ(printed_.errors, "");
  });
}

TEST_F(C14ViSend, TheBaseForwardsTheMessageAndItsDmaFlags) {
  run([&] {
    uint8_t* dma = arenaBytes(4096);
    uint8_t* handle = arenaBytes(8);
    auto read = words({w0(65, 0, 64), 0x55, kSubscr << 24 | 0x20, 0x100});
    Message m(read.data(), 16);
    // Calls through the base type, where the message is a Message object and the two DMA flags are
    // separate bools, cDma first and then rDma.
    C14ViBase* base = vi_;
    ASSERT_EQ(base->cmdSendGuts(&m, 0, noCallback, handle, dma, 64, false, true), 0);
    EXPECT_EQ(windowWord(4), ose::toWord32(handle)) << "the user handle";
    EXPECT_EQ(windowWord(8), ose::toWord32(dma));
    EXPECT_EQ(windowWord(12), 1u << 26 | 64) << "rDma";
    EXPECT_EQ(windowWord(16 + 4), 0x55u);
    // Word 0 is zero when no callback was given, so a nonzero word shows that the callback was
    // entered.
    EXPECT_NE(windowWord(0), 0u) << "a callback handle";
    auto write = words({w0(66, 0, 64), 0, kSubscr << 24 | 0x20, 0});
    Message w(write.data(), 16);
    ASSERT_EQ(base->cmdSendGuts(&w, 16, nullptr, nullptr, dma, 64, true, false), 0);
    EXPECT_EQ(windowWord(12), 1u << 27 | 64) << "cDma";
    EXPECT_EQ(windowWord(0), 0u) << "no callback";
    // A null message through the base ends in the same error as a direct call, and the count of
    // sent messages stays at 2.
    base->cmdSendGuts(nullptr, 0, nullptr, nullptr, nullptr, 0, false, false);
    EXPECT_NE(printed_.errors.find("msgp = NULL\n"), std::string::npos);
    EXPECT_EQ(vi_->msgsSent, 2u);
  });
}

TEST_F(C14ViSend, ALargeReadAtDebugOneIsFlaggedAndStillSent) {
  run([&] {
    vi_->debugLevel = 1;
    uint8_t* dma = arenaBytes(4096);
    // 2049 is 0x801, one byte over 2 KB. The printed address joins the 0x20 of the third word with
    // the 0x1000 of the fourth and leaves out the subscriber in the top byte.
    auto read = words({w0(65, 0, 2049), 0, kSubscr << 24 | 0x20, 0x1000});
    EXPECT_EQ(vi_->cmdSendGuts(read.data(), 0, noCallback, nullptr, dma, 2049, C14Vi::kRDma, nullptr), 0);
    EXPECT_NE(printed_.out.find("ReadMemCmd to 2000001000 l=801 exceeds future 2KB limit\n"), std::string::npos)
        << printed_.out;
    vi_->debugLevel = 0;
    printed_.out.clear();
    // The same command at level 0 is sent without the notice, so the limit is advisory.
    EXPECT_EQ(vi_->cmdSendGuts(read.data(), 0, noCallback, nullptr, dma, 2049, C14Vi::kRDma, nullptr), 0);
    EXPECT_EQ(printed_.out.find("exceeds"), std::string::npos);
  });
}

// The VI remembers one registered range. A request inside it returns 0 and does not reach the
// provider, an overlapping one that runs past the end extends it, and one apart from it takes its
// place.
TEST_F(C14ViSend, RegisterMemSendsOnlyWhatIsNotCoveredYet) {
  // Static because the provider's lambda has no captures and can reach only such variables; it is
  // emptied at the start since it outlives one run.
  static std::vector<std::pair<uint32_t, uint32_t>> sent;
  sent.clear();
  static const C14ViProvider provider{.registerMem = [](uint32_t, const void* address, uint32_t bytes) {
    sent.emplace_back(ose::toWord32(address), bytes);
  }};
  // The former provider is kept and put back at the end, so that later tests do not register
  // through this recorder.
  const C14ViProvider* previous = c14ViSetProvider(&provider);
  run([&] {
    uint8_t* memory = arenaBytes(0x3000);
    uint32_t base = ose::toWord32(memory);
    EXPECT_EQ(vi_->registerMem(memory, 0x1000), C14Vi::kMemHandle);
    EXPECT_EQ(vi_->registerMem(memory + 0x100, 0x100), 0u) << "inside: nothing sent";
    // Covers 0x800 to 0x1800 against a known range of 0 to 0x1000: the start stays and the end
    // becomes 0x1800.
    EXPECT_EQ(vi_->registerMem(memory + 0x800, 0x1000), C14Vi::kMemHandle) << "reaching beyond grows the end";
    EXPECT_EQ(vi_->regStart, base);
    EXPECT_EQ(vi_->regEnd, base + 0x1800);
    EXPECT_EQ(vi_->registerMem(memory + 0x1000, 0x800), 0u) << "inside the grown range";
    EXPECT_EQ(vi_->registerMem(memory + 0x2000, 0x100), C14Vi::kMemHandle) << "elsewhere replaces";
    EXPECT_EQ(vi_->regStart, base + 0x2000);
    // Deregistering takes the handle, cast to a pointer, rather than the memory's address. It
    // empties the range, so the next request is sent again even though the same bytes were
    // registered before.
    vi_->deregisterMem(reinterpret_cast<void*>(uintptr_t(C14Vi::kMemHandle)));
    EXPECT_EQ(vi_->regEnd, 0u);
    EXPECT_EQ(vi_->registerMem(memory + 0x2000, 0x100), C14Vi::kMemHandle) << "registered again after deregister";
    // Six requests were made and four sent: the first, the extension, the range elsewhere and the
    // one after deregistering.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1], std::make_pair(base + 0x800, 0x1000u)) << "exactly the range given";
    EXPECT_EQ(sent[2], std::make_pair(base + 0x2000, 0x100u));
  });
  c14ViSetProvider(previous);
}

}  // namespace
}  // namespace duza::test
