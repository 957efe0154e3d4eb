// The driver's system services: buffers, trace, start-up, memory, patches,
// semaphores, and the guided-frame dump.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_gfd.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_tim.h"
#include "hw/np4gs3/npdd_els.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"

namespace hal::test {
namespace {

uint32_t heap_free() {
  // The heap call reports total and free together; the tests compare the free count before and
  // after a step to see whether memory was given back.
  uint32_t total = 0, free = 0;
  loadmod::vazi_heap_status(&total, &free);
  return free;
}

class NpssBuffers : public AsoTest {};

TEST_F(NpssBuffers, ABufferSitsInItsGuardedBlockWithThePayloadBehindItsHeader) {
  runAso([&] {
    act([&] {
      uint8_t* rbuf = np_ss_get_Rbuf(100);
      ASSERT_NE(rbuf, nullptr);
      // The block begins with a 4-byte guard word, and the 68-byte buffer header follows it. A
      // request for 100 bytes therefore makes a block of 4 + 68 + 100 = 172, the size checked at
      // offset 8.
      const uint8_t* xbuf = rbuf - 4;
      EXPECT_EQ(ose::get32(xbuf, 0), 0xDEADBEEFu);
      EXPECT_EQ(ose::get32(rbuf, 0), 0xDEADBEADu);
      EXPECT_EQ(ose::get32(rbuf, 28), 0xDEADBEADu);
      // Offset 4 leads back to the block's start, 12 to the payload, and 16 holds the payload
      // length. The words at 0 and 28 are the two magic values that a return checks.
      EXPECT_EQ(ose::get32(rbuf, 4), ose::toWord32(xbuf));
      EXPECT_EQ(ose::get32(rbuf, 8), 172u);
      EXPECT_EQ(ose::get32(rbuf, 12), ose::toWord32(rbuf + 68));
      EXPECT_EQ(ose::get32(rbuf, 16), 0u);
      // A reset points the payload back and keeps the guards.
      ose::put32(rbuf, 12, ose::toWord32(rbuf + 40));
      // Payload address and length are changed as a user of the buffer would change them, so the
      // reset has something to undo.
      ose::put32(rbuf, 16, 9);
      np_ss_reset_Rbuf(rbuf);
      EXPECT_EQ(ose::get32(rbuf, 12), ose::toWord32(rbuf + 68));
      EXPECT_EQ(ose::get32(rbuf, 16), 0u);
      EXPECT_EQ(ose::get32(rbuf, 0), 0xDEADBEADu);
      EXPECT_EQ(ose::get32(rbuf, 28), 0xDEADBEADu);
      np_ss_ret_Rbuf(rbuf);
    });
    EXPECT_EQ(ringCount("Bad RBUF"), 0);
  });
}

TEST_F(NpssBuffers, ASecondReturnIsTracedAndFreesNothing) {
  runAso([&] {
    act([&] {
      uint8_t* rbuf = np_ss_get_Rbuf(100);
      ASSERT_NE(rbuf, nullptr);
      np_ss_ret_Rbuf(rbuf);
      const uint32_t freeAfterOne = heap_free();
      // The first return turns both magic words into 0xDEADBEAE. The second return finds them,
      // reports both and leaves the heap alone, which the unchanged free count shows.
      np_ss_ret_Rbuf(rbuf);
      EXPECT_EQ(heap_free(), freeAfterOne);
      np_ss_ret_Rbuf(nullptr);
    });
    // One error comes from the second return and one from the null buffer.
    EXPECT_EQ(ringCount("Comp: UTIL, Lvl: ERR"), 2) << ring();
    EXPECT_EQ(ringCount("Bad RBUF magic data, magic1 is 0xDEADBEAE, should be 0xDEADBEAD; magic2 is 0xDEADBEAE, "
                        "should be 0xDEADBEAD"),
              1)
        << ring();
    EXPECT_EQ(ringCount("\"Null Rbuf!!\""), 1);
  });
}

TEST_F(NpssBuffers, BrokenBlocksNullFreesAndAFullHeapRaiseTheirEvents) {
  runAso([&] {
    act([&] {
      start_system_services(process->dispatcher);
      uint8_t* xbuf = np_ss_mgr_get_Xbuf(16);
      ASSERT_NE(xbuf, nullptr);
      // With its guard overwritten the block is refused, and it stays allocated. Putting the guard
      // back lets the second return free it, so the test leaks nothing and the trace appears once.
      ose::put32(xbuf, 0, 0x12345678);
      np_ss_mgr_ret_Xbuf(xbuf);  // traced, kept
      ose::put32(xbuf, 0, kXbufGuard);
      np_ss_mgr_ret_Xbuf(xbuf);
      np_ss_free(nullptr, "test");
      np_ss_free_shared(nullptr, "test");
      // Allocation is made to fail for this one request and is restored right after it. The
      // failure is reported with the block size, 172, not with the 100 bytes asked for.
      loadmod::heap_inject_exhaustion(1);
      EXPECT_EQ(np_ss_get_Rbuf(100), nullptr);
      loadmod::heap_inject_exhaustion(0);
      uint8_t cleared[4] = {1, 2, 3, 4};
      // A length of 3 must leave the fourth byte as it was. The null call must return without
      // raising an event, since the two invalid-pointer traces counted below belong to the two
      // frees.
      np_ss_memclr(cleared, 3);
      np_ss_memclr(nullptr, 3);
      EXPECT_EQ(std::vector<uint8_t>(cleared, cleared + 4), (std::vector<uint8_t>{0, 0, 0, 4}));
    });
    EXPECT_EQ(ringCount("ASO[SS  ]: Xbuf 0x"), 1) << ring();
    EXPECT_EQ(ringCount("ASO[SS  ]: Invalid pointer passed to np_ss_free_xxx: 0x00000000"), 2);
    EXPECT_EQ(ringCount("ASO[SS  ]: Unable to get Xbuf of size 172"), 1);
  });
}

class NpssTrace : public AsoTest {};

TEST_F(NpssTrace, ErrorsPassWithoutTheComponentFilterAndDebugLinesNeedIt) {
  runAso([&] {
    act([&] {
      np_ss_mgr_set_trace_enabled(1);
      // With an empty component filter the error and the fatal line still come out, while the
      // debug line needs its component's bit. Switching traces off stops errors as well.
      np_ss_mgr_set_comp_filter(0);
      SS_TERROR(NP_SS_COMPONENT, "an error %d", 1);
      SS_TDEBUG(NP_SS_COMPONENT, "a debug line %d", 2);
      ss_Tfatal("f.cpp", 1, "f", NP_PTS_COMPONENT, 0, "fatal %s", "end");
      np_ss_mgr_set_comp_filter(1u << NP_SS_COMPONENT);
      SS_TDEBUG(NP_SS_COMPONENT, "a debug line %d", 3);
      SS_TDEBUG(NP_PTS_COMPONENT, "another component's");
      np_ss_mgr_set_trace_enabled(0);
      SS_TERROR(NP_SS_COMPONENT, "switched off");
    });
    EXPECT_EQ(ringCount("Comp: SUPPORT, Lvl: ERR, File: np_ss_test.cpp"), 1) << ring();
    EXPECT_EQ(ringCount("\"ASO[SS  ]: an error 1\"\n"), 1) << ring();
    EXPECT_EQ(ringCount("a debug line 2"), 0);
    // The heading reads SUPPORT for this component too; the prefix in front of the text is what
    // tells PTS and SS apart.
    EXPECT_EQ(ringCount("Comp: SUPPORT, Lvl: FATAL, File: f.cpp, Line: 1, Func: f\n\"ASO[PTS ]: fatal end\""), 1);
    EXPECT_EQ(ringCount("Lvl: DEBUG, File: np_ss_test.cpp"), 1);
    EXPECT_EQ(ringCount("\"ASO[SS  ]: a debug line 3\""), 1);
    EXPECT_EQ(ringCount("another component's"), 0);
    EXPECT_EQ(ringCount("switched off"), 0);
  });
}

TEST_F(NpssTrace, FiltersChangeByOperationAndEventsPrintOnlyInFormatOne) {
  runAso([&] {
    act([&] {
      start_system_services(process->dispatcher);
      struct Case {
        uint32_t operation, mask, expected;
      };
      // The rows build on each other. Operation 4 adds its bits to the filter the first row left,
      // 0 changes nothing and only reports, 2 clears everything whatever the mask says, and 1 sets
      // the mask as the new filter. The last value still lets this component's events through.
      const Case cases[] = {
          {3, 0x0C000000, 0x0C000000}, {4, 0x1, 0x0C000001}, {0, 0xFF, 0x0C000001}, {2, 0xFF, 0},
          {1, 0x04000000, 0x04000000},
      };
      for (const Case& c : cases) EXPECT_EQ(np_ss_trc_comp_filter(c.operation, c.mask), c.expected) << c.operation;
      EXPECT_EQ(np_ss_trc_level_filter(1, 0x12345), 0x2345u) << "cut to 16 bits";
      // The added bits all lie above the 16 the level filter keeps, so the result stays 0x2345.
      EXPECT_EQ(np_ss_trc_level_filter(4, 0xF0000), 0x2345u);
      np_ss_trc_level_filter(1, 0xFFFF);
      EXPECT_EQ(np_ss_trc_format(2), 2u);
      SS_TEVENT(NP_SS_COMPONENT, NP_SS_EVT_INVALID_SEM);  // format 2: quiet
      np_ss_trc_format(1);
      np_ss_trc_level_filter(1, 0x0020);
      SS_TEVENT(NP_SS_COMPONENT, NP_SS_EVT_INVALID_SEM);  // an error level: filtered
      np_ss_trc_level_filter(1, 0x0001);
      SS_TEVENT(NP_SS_COMPONENT, NP_SS_EVT_INVALID_SEM);
      // All levels are opened again before the switch is tested, so that a missing start or stop
      // event cannot be due to the level filter.
      np_ss_trc_level_filter(1, 0xFFFF);
      np_ss_trc_trace_on(0);
      np_ss_trc_trace_on(1);
    });
    EXPECT_EQ(ringCount("Comp: SUPPORT, Lvl: INFO, File: np_ss_test.cpp"), 1) << ring();
    EXPECT_EQ(ringCount("\"ASO[SS  ]: Invalid Semaphore\""), 1) << ring();
    EXPECT_EQ(ringCount("\"ASO[SS  ]: New trace comp filter 0x0C000000\""), 1);
    EXPECT_EQ(ringCount("New trace comp filter 0x00000000"), 0) << "cleared, its own event is filtered";
    // The stop event is raised before the switch goes off, so it is still printed.
    EXPECT_EQ(ringCount("\"ASO[SS  ]: Traces stopped\""), 1);
    EXPECT_EQ(ringCount("Traces started"), 0) << "raised while still switched off";
  });
}

TEST_F(NpssTrace, BufferDumpsShowTheHeaderEightWordsALineAndTheRestByteWise) {
  runAso([&] {
    uint32_t payloadAddr = 0;
    act([&] {
      start_system_services(process->dispatcher);
      // With this level alone the filter lets buffer dumps through. The value 0xFF set later does
      // not contain the bit, so the second dump, the receive one, leaves no RCV line.
      np_ss_mgr_set_level_filter(NP_SS_LEVEL_RBUF);
      uint8_t* rbuf = np_ss_get_Rbuf(64);
      uint8_t* payload = rbuf + 68;
      // The 40 bytes fill one line of 32 and leave 8 over. The dump follows the length stored at
      // offset 16, not the 64 bytes the buffer has room for.
      for (uint32_t i = 0; i < 40; ++i) payload[i] = uint8_t(i);
      ose::put32(rbuf, 16, 40);
      ose::put8(rbuf, 24, 3);
      payloadAddr = ose::get32(rbuf, 12);
      SS_TRBUF(NP_SS_COMPONENT, rbuf, 1);
      np_ss_mgr_set_level_filter(0xFF);
      SS_TRBUF(NP_SS_COMPONENT, rbuf, 0);  // no buffer bit: quiet
      np_ss_ret_Rbuf(rbuf);
    });
    char header[160];
    // BSize is the whole block, 4 + 68 + 64 = 136. The address was read inside act() and is needed
    // here to build the expected text.
    std::snprintf(header, sizeof header, "BSize: 136, PLAddr: 0x%08X, PLLen: 40]", payloadAddr);
    EXPECT_EQ(ringCount("\"ASO[SS  ]: [(SND:3-IPC ): M1 0xDEADBEAD, M2: 0xDEADBEAD, BAddr: 0x"), 1) << ring();
    EXPECT_EQ(ringCount(header), 1) << ring();
    EXPECT_EQ(ringCount("\"ASO[SS  ]: 00010203 04050607 08090A0B 0C0D0E0F  10111213 14151617 18191A1B 1C1D1E1F\""), 1);
    EXPECT_EQ(ringCount("\"ASO[SS  ]: 20212223 24252627 \""), 1);
    EXPECT_EQ(ringCount("RCV"), 0);
  });
}

TEST_F(NpssTrace, ATextLongerThanTheTraceBufferIsCut) {
  runAso([&] {
    act([&] {
      start_system_services(process->dispatcher);
      const std::string longest(20000, 'x');
      SS_TERROR(NP_SS_COMPONENT, "%s", longest.c_str());
      // The text fills the buffer up to its last byte, which is left for the terminating zero.
      EXPECT_EQ(std::strlen(np_ss_gd()->ss_tracebuf), np_ss_gd_s::kTraceBufBytes - 1);
    });
    EXPECT_EQ(ringCount("\"ASO[SS  ]: " + std::string(9990, 'x')), 1);
  });
}

class NpssStartup : public AsoTest {};

TEST_F(NpssStartup, StartUpTakesTheSettingsAndRegistersTheComponent) {
  runAso([&] {
    act([&] {
      static int block = 0;
      // The slot is filled before start-up so that the check for a null pointer shows that
      // start-up cleared it.
      np_ss_install_shared_patch_put(1, &block, 7);
      np_ss_init_s init;
      init.dispatcher = process->dispatcher;
      init.traceEnabled = 1;
      init.compFilter = 0x0C000000;
      init.levelFilter = 0x21;
      init.traceFormat = 1;
      init.timerUnit = 1;
      ASSERT_EQ(np_ss_init_primary(&init), 0u);
      // The global data is looked up by process, and the calling process must get the same block
      // both ways.
      const np_ss_gd_s* gd = np_ss_gd_of(ose::current_process());
      ASSERT_EQ(gd, np_ss_gd());
      EXPECT_EQ(gd->compFilter, 0x0C000000u);
      EXPECT_EQ(gd->levelFilter, 0x21);
      EXPECT_EQ(gd->patches[1].pointer, nullptr) << "the slots are emptied";
      EXPECT_STREQ(hw::np4gs3::np_els_get_component_name(NP_SS_COMPONENT), "ss");
      EXPECT_EQ(hw::np4gs3::np_els_get_event_count(NP_SS_COMPONENT), 17u);
      EXPECT_EQ(hw::np4gs3::np_els_get_level(NP_SS_COMPONENT, 13), 0x20);
      // The two lookups count differently. The same event is 16 for the format, where 17 already
      // gives an empty text, and 17 for the long description, whose text carries SS.017.
      EXPECT_STREQ(hw::np4gs3::np_els_get_format(NP_SS_COMPONENT, 16, 1), "Unable to get Xbuf of size %u");
      EXPECT_STREQ(hw::np4gs3::np_els_get_long_desc(NP_SS_COMPONENT, 17), "SS.017 Unable to get Xbuf of size %u\r\n");
      EXPECT_STREQ(hw::np4gs3::np_els_get_format(NP_SS_COMPONENT, 17, 1), "");
      // A dispatcher of its own: the time-out is its only signal, and its
      // handler takes it.
      utils::Dispatcher* own = nullptr;
      ASSERT_EQ(utils::dispatch_Init(&own), utils::DISPATCH_DONE);
      init.dispatcher = own;
      ASSERT_EQ(np_ss_init_primary(&init), 0u);
      ose::SIGSELECT* numbers = nullptr;
      ASSERT_EQ(utils::dispatch_GenerateSigSelectList(own, &numbers), utils::DISPATCH_DONE);
      ASSERT_NE(numbers, nullptr);
      // The list starts with the count of the signal numbers that follow, here 1. It is allocated
      // for the caller, who frees it.
      EXPECT_EQ(std::vector<ose::SIGSELECT>(numbers, numbers + 2), (std::vector<ose::SIGSELECT>{1, 0x1101}));
      loadmod::free(numbers);
      ose::SIGNAL* timeout = ose::alloc(4, NP_SS_TIMEOUT);
      uint8_t kept = 0;
      EXPECT_EQ(utils::dispatch_DispatchSignal(own, timeout, &kept), utils::DISPATCH_DONE);
      // The flag is set to 1 by the handler, which means the signal now belongs to it. The test
      // must not free the signal after that.
      EXPECT_EQ(kept, 1);
      utils::dispatch_Cleanup(own);
      init.dispatcher = nullptr;
      // Without a dispatcher the time-out cannot be registered, so start-up reports that failure.
      EXPECT_EQ(np_ss_init_primary(&init), NP_SS_TIMER_REG_FAILED);
    });
  });
}

TEST_F(NpssStartup, PatchSlotsAndSemaphores) {
  runAso([&] {
    act([&] {
      start_system_services(process->dispatcher);
      int block = 0;
      void* got = &block;
      np_ss_install_shared_patch_put(0, &block, 80);
      np_ss_install_shared_patch_put(5, &block, 80);  // ignored
      EXPECT_EQ(np_ss_install_shared_patch_get(5, &got, 80), -1);
      EXPECT_EQ(np_ss_install_shared_patch_get(-1, &got, 80), -1);
      // The pointer is cleared before each successful get, so finding the block's address in it
      // proves that the call wrote it.
      got = nullptr;
      EXPECT_EQ(np_ss_install_shared_patch_get(0, &got, 80), 0);
      EXPECT_EQ(got, &block);
      got = nullptr;
      // A size that differs from the stored one is traced, but the pointer is handed out all the
      // same and the call returns 0.
      EXPECT_EQ(np_ss_install_shared_patch_get(0, &got, 120), 0);
      EXPECT_EQ(got, &block);
      uint32_t sem = 0;
      EXPECT_EQ(np_ss_create_sem(&sem), 0u);
      EXPECT_EQ(sem, 0x1337F00Du);
      EXPECT_EQ(np_ss_get_sem(sem), 0u);
      EXPECT_EQ(np_ss_rel_sem(sem), 0u);
      EXPECT_EQ(np_ss_delete_sem(sem), 0u);
      // A foreign handle also gets 0; the event is the sole sign of it. Counting that event once
      // shows that the four calls with the real handle raised none.
      EXPECT_EQ(np_ss_get_sem(7), 0u);
      EXPECT_EQ(np_ss_mask_reset(np_ss_mask_set()), 0u);
    });
    EXPECT_EQ(ringCount("Patch Size Mismatch nr=0, req_size=120, act_size=80"), 1) << ring();
    EXPECT_EQ(ringCount("Invalid Semaphore"), 1);
  });
}

// A guided frame: the FCI, `correlators` and the commands' words.
std::vector<uint8_t> guided_frame(uint32_t correlators, const std::vector<uint32_t>& words) {
  // Three header words come first, the third holding the number of correlators. The number is not
  // limited here, because some cases need a count the dump refuses.
  std::vector<uint8_t> frame(12 + 4 * correlators + 4 * words.size());
  ose::put32(frame.data(), 0, 0x00A50003);
  ose::put32(frame.data(), 4, 0x00070002);
  ose::put32(frame.data(), 8, correlators);
  for (uint32_t i = 0; i < correlators; ++i) ose::put32(frame.data(), 12 + 4 * i, 0xC0000000 + i);
  for (size_t i = 0; i < words.size(); ++i) ose::put32(frame.data(), 12 + 4 * correlators + 4 * i, words[i]);
  return frame;
}

// A CCI word: length in words and type.
uint32_t cci(uint32_t words, uint32_t type) { return words << 16 | type; }

class GuidedFrameDump : public AsoTest {};

TEST_F(GuidedFrameDump, TheHeadersCorrelatorsAndCommandsPrintAsTheFrameHasThem) {
  runAso([&] {
    const std::vector<uint8_t> frame = guided_frame(4, {cci(1, 0)});
    EXPECT_EQ(np_ss_dump_gf(frame.data(), uint32_t(frame.size())), 0);
    // In the first word 0x00A50003, byte 1 is 1010 0101 and is printed bit by bit from the top, so
    // resp/req is 1 and ack/noack 0. The second word 0x00070002 gives port 7 and blade 2.
    const std::string expected =
        "\nFCI Word 1: (0x00A50003)\n Byte 0 (Reserved): (0000 0000)\n Byte 1 (Control Bits): (1010 0101)\n"
        "   resp/req:  1\n   ack/noack: 0\n   use/learn: 1\n   neg/all:   0\n   up/down:   0\n   gth/gfh:   1\n"
        "   ind/chnd:  0\n   res:       1\n Byte 2/3 (Target Blade): (0x0003)\n\nFCI Word 2: (0x00070002)\n"
        " Byte 0: (Reserved): (0000 0000)\n Byte 1: (Source Port): (7)\n Byte 2/3: (Source Blade): (2)\n"
        "\nNum Correlators = 4\n\nCorrelator Word 1: (0xC0000000)\n\nCorrelator Word 2: (0xC0000001)\n"
        "\nCorrelator Word 3: (0xC0000002)\n\nCorrelator Word 4: (0xC0000003)\n\nCCI Word: (0x00010000)\n"
        "Command: End_Delimiter\nEnd of Guided Frame\n";
    EXPECT_EQ(ringCount(expected), 1) << ring();
  });
}

TEST_F(GuidedFrameDump, EveryWalkEndsAtItsFirstFault) {
  const uint32_t kUnknown = kGfLengthUnknown;
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    uint32_t length;  // of the frame, or kUnknown
    std::vector<std::string> lines, absent;
  };
  std::vector<uint8_t> noFci = guided_frame(1, {});
  // Each frame breaks at one point. The Read_Leaf steps three words on, so the word that looks
  // like an Insert_Leaf is data and must not be printed. The command of 9 words has 2 left. The
  // one without a delimiter ends exactly at the frame's end, where the next CCI is looked for.
  // With 20 bytes given, 12 are header and 2 of the 4 correlators fit.
  const std::vector<Case> cases = {
      {"five correlators",
       guided_frame(5, {cci(1, 0)}),
       0,
       {"Invalid Number of Correlators... Aborting GF Dump\n"},
       {"Correlator Word", "End of Guided Frame"}},
      {"no correlator", guided_frame(0, {cci(1, 0)}), 0, {"Invalid Number of Correlators"}, {"End of Guided"}},
      {"type 57",
       guided_frame(1, {cci(2, 57), 0}),
       0,
       {"Undefined Guided Command... Aborting GF Dump\nEnd of Guided Frame\n"},
       {"Command: "}},
      {"a Read_Leaf of three words",
       guided_frame(1, {cci(3, 10), 0xAAAAAAAA, cci(9, 8), cci(1, 0)}),
       kUnknown,
       {"Command: Read_Leaf\n\nCCI Word: (0x00010000)\nCommand: End_Delimiter\nEnd of Guided Frame\n"},
       {"Insert_Leaf"}},
      {"length 0",
       guided_frame(1, {cci(0, 8), cci(1, 0)}),
       0,
       {"Command: Insert_Leaf\nGuided Command of length 0... Aborting GF Dump\nEnd of Guided Frame\n"},
       {"End_Delimiter"}},
      {"past the frame",
       guided_frame(1, {cci(9, 5), cci(1, 0)}),
       0,
       {"Command: Duplicat_Write_Raw\nGuided Command past the frame... Aborting GF Dump\n"},
       {"End_Delimiter"}},
      {"no delimiter",
       guided_frame(1, {cci(1, 2)}),
       0,
       {"Command: Software_Action\nGuided Command past the frame... Aborting GF Dump\nEnd of Guided Frame\n"},
       {}},
      {"shorter than its header", guided_frame(1, {}), 10, {"Frame too short... Aborting GF Dump\n"}, {"FCI"}},
      {"correlators past the frame",
       guided_frame(4, {}),
       20,
       {"Correlators past the frame... Aborting GF Dump\n"},
       {"Correlator Word"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runAso([&] {
      // A length of 0 in the table stands for the frame's whole size. Each case has a runAso of
      // its own, because texts forbidden in one case are printed by another.
      np_ss_dump_gf(c.frame.data(), c.length ? c.length : uint32_t(c.frame.size()));
      for (const std::string& line : c.lines) EXPECT_EQ(ringCount(line), 1) << ring();
      for (const std::string& line : c.absent) EXPECT_EQ(ringCount(line), 0) << ring();
    });
  }
  runAso([&] {
    np_ss_dump_gf(nullptr);
    EXPECT_EQ(ringCount("Invalid Arguments... Aborting GF Dump\n"), 1);
  });
}

TEST_F(GuidedFrameDump, AddressWordsNameTheirMemory) {
  struct Case {
    uint32_t word;
    std::string lines;
  };
  // In 0x45600000 the bits 26 to 23 are 1010, which is memory 10, and bits 22 and 21 are both set,
  // which is bank 3. In the first word, 7, the low two bits are quadword 3 and the rest is buffer
  // 1.
  const Case cases[] = {
      {0x00000007, " Type: Ingress Data Store:\n Reserved: 0x0\n Start Buffer: 0x1\n Start Quadword: 3\n"},
      {0x2A000010, " Type: SPM\n Burst Length: 1\n Address: 0x10\n"},
      {0x41000005, " Type: Control Store Memories\n MemoryID: 2\n Bank: 0\n Offset: 5\n Name: H0\n"},
      {0x45600000, " MemoryID: 10\n Bank: 3\n Offset: 0\n Name: D2 bank d\n"},
      {0x40200000, " MemoryID: 0\n Bank: 1\n Offset: 0\n Name: Reserved\n"},
      {0x80800003,
       " Type: Egress Data Store\n Buffer Id: 1\n Start Quadword: 0\n Start Buffer: 0x1\n Buffer Twin: odd\n"},
      {0x18000000, " Type: Unknown\n"},
  };
  runAso([&] {
    for (const Case& c : cases) {
      np_ss_dump_Address(c.word);
      EXPECT_EQ(ringCount(c.lines), 1) << std::hex << c.word << "\n" << ring();
    }
  });
}

}  // namespace
}  // namespace hal::test
