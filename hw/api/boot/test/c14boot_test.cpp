// The bring-up's sequencer and the complex's boot object on the slice's
// model: the phase mask and its printer (C14BootPhase), the entry points'
// checks, configuration keys and banners (C14Boot), and the phases, the
// presence and revision checks, the scrub's orders and states and the
// capture flags (C14BootC14). The chips' boot objects trace their calls at
// level 9, which is how the orders are seen.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14viprov.h"
#include "boot_on_model.h"
#include "capture_on_model.h"
#include "duza/system/testing/c14vi_fixture.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14sys.h"
#include "ose/arena.h"
#include "ose/ose.h"

namespace duza::test {
namespace {

// Drives the static entry points of duza::C14Boot and, beneath them, the global complex object
// c14, and judges them by the text they print and the state they leave behind. The phases are
// called in the order bootCmp, bootMem, bootBase, and phasesDone records which have run; a scrub
// goes through isolate, clean and done, with scrubPending set in between. Since that state is
// global, loops that need a fresh complex call forget() in each round, and printed_ is emptied
// where an earlier line could satisfy or spoil a later check.
TEST(C14BootPhase, ZeroIsEveryPhaseAndOnlyTheThreeNamesPrint) {
  EXPECT_EQ(C14BootPhase(0).mask(), 0xFFFFFFFFu);
  EXPECT_EQ(C14BootPhase(5).mask(), 5u);
  // Bit 0 is Cmp, bit 1 Mem and bit 2 Base; 0x18 holds none of them and prints empty brackets. 0
  // has become all ones by the time it is printed, so it shows the three names, and 0xFFFFFFF8 | 6
  // shows that higher bits are ignored.
  const std::pair<uint32_t, const char*> cases[] = {
      {1, "phases=(Cmp)"}, {3, "phases=(CmpMem)"},     {5, "phases=(CmpBase)"}, {4, "phases=(Base)"},
      {0x18, "phases=()"}, {0, "phases=(CmpMemBase)"}, {2, "phases=(Mem)"},     {0xFFFFFFF8 | 6, "phases=(MemBase)"}};
  duzaOstringstream stream;
  for (const auto& [mask, text] : cases) {
    // One stream serves all the cases and its text is compared whole, so clear() has to drop the
    // text, unlike clear() on a standard stream, which resets the error state.
    stream.clear();
    stream << C14BootPhase(mask);
    EXPECT_EQ(std::string(stream.view()), text) << mask;
  }
}

TEST(C14BootPhase, Log2IsTheHighestSetBit) {
  // 0 has no set bit and gives 0, the same as 1. The last value rules out plain floating point: as
  // a double, ~0ull rounds up to 2^64, whose logarithm is 64 and not 63.
  const std::pair<unsigned long long, uint32_t> cases[] = {
      {0, 0}, {1, 0}, {2, 1}, {3, 1}, {0x100000000ull, 32}, {0x1FFFFFFFFull, 32}, {1ull << 63, 63}, {~0ull, 63}};
  for (const auto& [value, bit] : cases) EXPECT_EQ(log2(value), bit) << value;
}

// The model's CMP revision and presence word: every chip fitted, revision 129.
constexpr uint32_t kAllFitted = 0xF0000081;

using C14Boot = BootOnModel;

TEST_F(C14Boot, ANullAccessorIsASliceErrorWhereItIsChecked) {
  run([&] {
    // These entry points share one signature and can go through a table; scrub takes a subscriber
    // as well and is called apart.
    void (*const checked[])(C14Acc*) = {duza::C14Boot::bootCmp,        duza::C14Boot::bootMem,
                                        duza::C14Boot::bootBase,       duza::C14Boot::bootAll,
                                        duza::C14Boot::epilog,         duza::C14Boot::captureStart,
                                        duza::C14Boot::captureTrigger, duza::C14Boot::captureStop,
                                        duza::C14Boot::perfStart,      duza::C14Boot::perfStop};
    for (auto* entry : checked) {
      // Without this the first entry's message would pass the check for the rest.
      printed_.errors.clear();
      entry(nullptr);
      EXPECT_TRUE(has(printed_.errors, "%Error: Null accp\n")) << printed_.errors;
    }
    printed_.errors.clear();
    duza::C14Boot::scrub(nullptr, 5);
    EXPECT_TRUE(has(printed_.errors, "%Error: Null accp\n"));
    EXPECT_EQ(duza::C14Boot::c14.phasesDone, 0u) << "no phase ran";

    printed_.errors.clear();
    C14Acc acc(vi_);
    // The accessor is valid here, so the refusal is for the operation itself.
    duza::C14Boot::bootAllDmcs(&acc);
    EXPECT_TRUE(has(printed_.errors, "%Error: Not supported\n")) << printed_.errors;
    duza::C14Boot::scrubAll(&acc);
    EXPECT_TRUE(has(printed_.errors, "%Error: Linux testing only\n")) << printed_.errors;
  });
}

TEST_F(C14Boot, ThePhasesRunInTheirOrderEachOnce) {
  keys_ = "vtesting \"1\"\n";
  runGranting([&] {
    tteMemoryOf256MB();
    // Phase Cmp works with an accessor that has no VI, which its banner shows as vip->debug=-1;
    // phase Mem below runs on vi_ and shows 0.
    C14Acc pciOnly(C14Acc::kNoVi);
    bootCmp(&pciOnly);
    EXPECT_EQ(printed_.errors, "");
    const std::string cmp = printed_.out;
    EXPECT_TRUE(has(cmp, "Booting C14 phases=(Cmp) (debug=9, vip->debug=-1)\n")) << cmp;
    EXPECT_TRUE(has(cmp, "Configuring C14 for 750000 (0x000b71b0) sessions...\n")) << cmp;
    EXPECT_TRUE(has(cmp, "     * Cmp Revision 0x81 \n")) << cmp;
    EXPECT_TRUE(has(cmp, " Checking Random CMP Register 0xRA_CmpVitRam=d0040000\n")) << cmp;
    EXPECT_TRUE(has(cmp, " Chips present: CMP  SRP  SMM  TTE  DLE  \n")) << cmp;
    EXPECT_TRUE(has(cmp, " Booting C14 Phase Complete phases=(Cmp)\n")) << cmp;
    EXPECT_EQ(calls(cmp), (std::vector<std::string>{"C14BootCmp::checkLocation()", "C14BootCmp::bootCmp()"}));
    EXPECT_LT(cmp.find(" Booting Srp (has CMP)\n"), cmp.find(" Booting Smm\n")) << "the SRP's own boot first";
    EXPECT_LT(cmp.find(" Booting Smm\n"), cmp.find(" Booting DLE\n")) << "then the SMM's";
    EXPECT_FALSE(has(cmp, "Smm Boot Mem Phase")) << "nothing of the SMM's in the CMP's phase";
    EXPECT_LT(cmp.find(" Booting DLE\n"), cmp.find(" Booting Tte\n")) << "the DLE's own boot, then the TTE's, last";
    EXPECT_EQ(C14ViProv::s_baseMbufs, Address(hw::c14::kWaitBuffers)) << "the CMP's phase tells the provider";

    // The same phase again reaches no chip.
    printed_.out.clear();
    // A finished phase is recognised by its bit in the phase mask, the 1 at the end of the
    // message. No trace follows, so the refusal comes before the CMP is touched.
    bootCmp(&pciOnly);
    EXPECT_TRUE(
        has(printed_.errors, "%Error: Booting phases phases=(Cmp) requested,  when same phase already completed: 1\n"))
        << printed_.errors;
    EXPECT_EQ(calls(printed_.out), std::vector<std::string>{});

    // Drops the refusal's error along with the output, or the check after bootMem would fail on
    // it.
    printed_ = {};
    C14Acc onVi(vi_);
    // setDirect returns the mode it replaces, so the call after bootMem reads the mode back. Mem
    // starts from false and Base from true; a boot that left one fixed value behind would fail one
    // of the two checks.
    onVi.setDirect(false);
    duza::C14Boot::bootMem(&onVi);
    EXPECT_EQ(printed_.errors, "");
    EXPECT_FALSE(onVi.setDirect(false)) << "the accessor's mode is restored";
    EXPECT_TRUE(has(printed_.out, "vip->debug=0)")) << printed_.out;
    EXPECT_EQ(calls(printed_.out), (std::vector<std::string>{"C14BootCmp::checkLocation()", "C14BootCmp::bootMem()"}));
    EXPECT_TRUE(has(printed_.out, "Completed SmmDmc, memory=1024MB\n")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, "Completed DleDmc, memory=128MB, C14 numSessions=733k\n")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, "Completed Dmc Clearing, memory=256MB")) << "the TTE's memory";

    printed_ = {};
    onVi.setDirect(true);
    duza::C14Boot::bootBase(&onVi);
    EXPECT_EQ(printed_.errors, "");
    EXPECT_TRUE(onVi.setDirect(true)) << "the accessor's mode is restored";
    EXPECT_FALSE(has(printed_.out, "* Perf Start")) << "vtesting starts no performance counter";
    EXPECT_TRUE(has(printed_.out, "* Capture Hard Start (capture will be restarted after capture dump)\n"));
    EXPECT_TRUE(has(printed_.out, "* Boot Complete ************************\n")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, "****************************************\n"));
    EXPECT_FALSE(has(printed_.out, "*-* All Finished *-*")) << "no diagDma, no diagnostic, no banner";
    EXPECT_TRUE(C14ViProv::s_readUseVi) << "the provider is told the complex booted";
    EXPECT_EQ(duza::C14Boot::c14.phasesDone, 7u);
    EXPECT_EQ(duza::C14Boot::s_calls.bootBase, 1u);
  });
}

TEST_F(C14Boot, ThePerformanceCountersStartAfterTheBaseUnlessVtesting) {
  runGranting([&] {
    C14Acc onVi(vi_);
    tteMemoryOf256MB();
    C14Acc pciOnly(C14Acc::kNoVi);
    bootCmp(&pciOnly);
    duza::C14Boot::bootMem(&onVi);
    // The same three phases without the vtesting key: this time bootBase starts both the TCP and
    // the SSL counters.
    duza::C14Boot::bootBase(&onVi);
    EXPECT_EQ(printed_.errors, "");
    EXPECT_TRUE(has(printed_.out, "* Perf Start\n")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, " **** tcpPerfStart @0x300bef") && has(printed_.out, " **** sslPerfStart @0x6"))
        << printed_.out;
  });
}

TEST_F(C14Boot, TheConfigurationKeysOfTheBoot) {
  // The two capture keys carry opposite values, so the 0 found below shows which one decides.
  // c14NumSessions replaces the 750,000 sessions configured when the key is missing; phase Cmp
  // alone is enough to apply these keys.
  keys_ = "testCap \"1\"\ncapEna \"0\"\nc14NumSessions \"1000\"\n";
  run([&] {
    C14Acc pciOnly(C14Acc::kNoVi);
    bootCmp(&pciOnly);
    EXPECT_EQ(C14Cfg::c14.capEna, 0) << "capEna wins over testCap";
    EXPECT_EQ(C14Cfg::c14.numSessions, 1000u);
    EXPECT_TRUE(has(printed_.out, "Configuring C14 for 1000 (0x000003e8) sessions...\n")) << printed_.out;
  });
}

TEST_F(C14Boot, AScrubKeepsItsDebugLevelAndStartsCaptureWhenAsked) {
  keys_ = "C14M_BOOT_DEBUG_SCRUB \"2\"\nscrubCapStart \"1\"\n";
  run([&] {
    C14Acc onVi(vi_);
    // No phase is booted in this test: a scrub runs without one.
    duza::C14Boot::scrub(&onVi, 5);
    EXPECT_EQ(printed_.errors, "");
    // s_debug is static, so the 2 taken from the key goes on governing calls made after the scrub,
    // and traces at level 9 stay hidden.
    EXPECT_EQ(duza::C14Boot::s_debug, 2) << "the level is not restored";
    EXPECT_TRUE(has(printed_.out, "* Scrub s05 (debug=2, was 9)\n")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, "* Capture Hard Start")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, "* Scrub Complete s05 *******************\n")) << printed_.out;
    EXPECT_EQ(calls(printed_.out), std::vector<std::string>{}) << "level 2 hides the chips' traces";
    EXPECT_EQ(duza::C14Boot::c14.scrubPending, 0u);
    EXPECT_EQ(duza::C14Boot::s_calls.scrubs, 1u);
    EXPECT_EQ(duza::C14Boot::s_calls.lastScrubbed, 5u);
  });
}

TEST_F(C14Boot, ACaptureDumpRaisesThePriorityAndResumesOnlyAHardStartedCapture) {
  // The reader's buffers are DMA targets: the test, as provider, grants them.
  runGranting([&] {
    C14Acc onVi(vi_);
    ose::set_pri(12);
    // After captureStop, captureRestart is false. The dump still stops and writes the capture, but
    // then prints that it does not start it again.
    duza::C14Boot::captureStop(&onVi);
    duza::C14Boot::captureDump(&onVi, 0);
    EXPECT_EQ(ose::get_pri(ose::current_process()), 20) << "raised and left there";
    EXPECT_TRUE(has(printed_.out, "* Capture Soft Stop (capture will resume after dumping)\n")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, "* Capture Soft Start (not starting because restart after dump is NOT SET)\n"));
    EXPECT_TRUE(has(printed_.out, "* Capture logs/capture_dump.dat.gz\n"));
    EXPECT_TRUE(has(printed_.out, "* Capture Complete *********************\n"));
    EXPECT_FALSE(duza::C14Boot::c14.captureRestart);

    printed_.out.clear();
    // captureStart sets captureRestart. The dump reads the flag and leaves it set, so a further
    // dump would resume the capture as well.
    duza::C14Boot::captureStart(&onVi);
    duza::C14Boot::captureDump(&onVi, 0);
    EXPECT_TRUE(has(printed_.out, "* Capture Soft Start (capture is now resumed)\n")) << printed_.out;
    EXPECT_TRUE(duza::C14Boot::c14.captureRestart);
    EXPECT_EQ(printed_.errors, "");
  });
}

TEST_F(C14Boot, BootTestWithoutDiagDmaPrintsNothing) {
  run([&] {
    C14Acc onVi(vi_);
    // Without the diagDma key the call returns 0 before it prints even a banner.
    EXPECT_EQ(duza::C14Boot::bootTest(&onVi), 0u);
    EXPECT_EQ(printed_.out, "");
  });
}

using C14BootC14 = BootOnModel;

TEST_F(C14BootC14, PresenceBitsClearChipsAndRevisionsOutsideTheRangeAreRefused) {
  struct Case {
    uint32_t word;
    const char* out;    // expected in the output
    const char* error;  // expected among the errors, "" for none
  };
  // The top four bits tell which chips are fitted beside the CMP: 0xC leaves out the SMM and the
  // TTE, 0x3 the SRP and the DLE. The revision is the low 16 bits, as all ones is reported as
  // 0xffff. Revisions 0x80 to 0x82 are supported, so a word of all ones, as a failed PCI read
  // gives, and a word of zeros are both refused.
  const Case cases[] = {
      {0xC0000081, " Chips present: CMP  SRP  noSMM  noTTE  DLE  \n", ""},
      {0x30000080, " Chips present: CMP  noSRP  SMM  TTE  noDLE  \n", ""},
      {0xF0000083, "     * Cmp Revision 0x83 \n",
       "%Error: Cmp Revision Mismatch: HW is rev 0x83, SW supports rev 0x80-82 \n"
       "Probably need newer C14 API code, or a newer or older chip.\n"},
      {0xFFFFFFFF, "", "HW is rev 0xffff, SW supports rev 0x80-82"},
      {0x00000000, "", "HW is rev 0x0, SW supports rev 0x80-82"},
  };
  for (const Case& c : cases) {
    // Each case boots phase Cmp again, which a complex with that phase already completed would
    // refuse.
    forget();
    run([&] {
      setCmpRev(c.word);
      C14Acc pciOnly(C14Acc::kNoVi);
      bootCmp(&pciOnly);
      EXPECT_TRUE(has(printed_.out, c.out)) << std::hex << c.word << ": " << printed_.out;
      if (*c.error == '\0')
        EXPECT_EQ(printed_.errors, "") << std::hex << c.word;
      else
        EXPECT_TRUE(has(printed_.errors, c.error)) << std::hex << c.word << ": " << printed_.errors;
    });
  }
  EXPECT_EQ(kAllFitted, hw::c14::kCmpRevision) << "the model's word fits every chip";
}

// The register check writes VI 0's table word and reads it back; a bus that
// aborts the read (all ones) fails it, and the word is not put back from a
// read as broken.
TEST_F(C14BootC14, TheRegisterCheckRefusesAWordReadBackOtherThanWritten) {
  // The held word differs from the pattern 0x12345678 and from all ones, so a restored word, a
  // leftover pattern and an aborted read can be told apart.
  constexpr uint32_t kVitRam = hw::c14::kCmpVi, kHeld = 0xABCD0001;  // VI 0's table word
  for (const bool aborted : {false, true}) {
    forget();
    run([&] {
      // This pointer reaches the model's memory directly, so it shows the word even while PCI
      // reads of it are aborted.
      uint8_t* vit = hw::c14::c14_map(model_, kVitRam, 4);
      ose::put32(vit, 0, kHeld);
      // Reads of these four bytes now give all ones while writes still land, which is why the
      // pattern is found in memory at the end.
      if (aborted) hw::c14::c14_abort_pci_reads(model_, kVitRam, 4);
      C14Acc pciOnly(C14Acc::kNoVi);
      duza::C14Boot::c14.checkRegs(&pciOnly);  // phase Cmp clears the VI table after it
      EXPECT_EQ(C14Sys::pciReadLong(kVitRam), aborted ? 0xFFFFFFFFu : kHeld) << "a word's read aborted alike";
      // An empty window lifts the abort again.
      hw::c14::c14_abort_pci_reads(model_, 0, 0);
      const std::string broken = "%Error: Read/writes of registers appears broken.\nExp=12345678 Got=ffffffff\n";
      EXPECT_EQ(has(printed_.errors, broken), aborted) << printed_.errors;
      EXPECT_EQ(ose::get32(vit, 0), aborted ? 0x12345678u : kHeld) << "the word put back only after a sound check";
    });
  }
}

TEST_F(C14BootC14, TheScrubStepsRunOverTheChipsInTheirOrders) {
  run([&] {
    C14Acc onVi(vi_);
    duza::C14Boot::scrub(&onVi, 5);
    EXPECT_EQ(printed_.errors, "");
    EXPECT_EQ(calls(printed_.out),
              (std::vector<std::string>{"C14BootCmp::scrubIsolate(s05)", "C14BootCmp::scrubClean(s05)",
                                        "C14BootCmp::scrubDone(s05)"}));
    // The chips' own steps (the DLE's subscriber not enabled: each only
    // prints), in their places among the others'. The engine answers the
    // first abort poll with everything released: no release step.
    const std::string& out = printed_.out;
    // The CMP is isolated first, cleaned last and then finished first. The TTE, SRP, DLE and SMM
    // keep that order among themselves in all three steps, with the DLE printing two lines in the
    // middle one.
    const size_t steps[] = {out.find("C14BootCmp::scrubIsolate(s05)"),
                            out.find(" TTE scrubIsolate(s05)\n"),
                            out.find(" Scrub Isolate Srp s05\n"),
                            out.find(" DLE scrubStart(s05"),
                            out.find(" Scrub Isolate Smm s05\n"),
                            out.find(" TTE scrubAbort(s05)\n"),
                            out.find(" Scrub Clean Srp s05\n"),
                            out.find("  DLE scrubSdsBarrier(s05, debug=9, doTte=1, doSrp=1)--SKIPPED"),
                            out.find("  DLE scrubRelsSess(s05, debug=9) passes=0 --SKIPPED"),
                            out.find(" Scrub Clean Smm s05\n"),
                            out.find("C14BootCmp::scrubClean(s05)"),
                            out.find("C14BootCmp::scrubDone(s05)"),
                            out.find(" TTE scrubDone(s05)\n"),
                            out.find(" Scrub Done Srp s05\n"),
                            out.find(" DLE scrubSessDone(s05, debug=9) --SKIPPED"),
                            out.find(" Scrub Done Smm s05\n")};
    EXPECT_FALSE(has(out, "TTE scrubRelease")) << out;
    for (size_t i = 0; i < std::size(steps); ++i) {
      // find() returns npos, the largest size_t, for a missing line, and that would pass as coming
      // after its predecessor; hence this separate check.
      EXPECT_NE(steps[i], std::string::npos) << i << "\n" << out;
      if (i > 0) {
        EXPECT_LT(steps[i - 1], steps[i]) << i;
      }
    }
    EXPECT_TRUE(has(printed_.out, "C14 scrubIsolate(s05)\n"));
    EXPECT_TRUE(has(printed_.out, "* Scrub s05 (debug=9, was 9)\n")) << printed_.out;
  });
}

TEST_F(C14BootC14, TheScrubsStatesRefuseWhatIsOutOfTurn) {
  run([&] {
    C14Acc onVi(vi_);
    struct Step {
      void (duza::C14BootC14::*step)(C14Acc*, Subscr);
      Subscr s;
      const char* error;
    };
    // The rows are one sequence, not separate cases, because the pending scrub carries over from
    // row to row. Subscriber 0 is refused with nothing pending. Once 5 is isolated, 6 can be
    // neither isolated nor cleaned, and those refusals leave 5 pending, so its clean and done
    // pass. Done ends the scrub, and a second done is refused just like the first row.
    const Step steps[] = {
        {&duza::C14BootC14::scrubDone, 5, "%Error: Scrub without scrubIsolate\n"},
        {&duza::C14BootC14::scrubClean, 5, "%Error: Scrub without scrubIsolate\n"},
        {&duza::C14BootC14::scrubIsolate, 0, "%Error: Can't Scrub super subscriber\n"},
        {&duza::C14BootC14::scrubIsolate, 5, ""},
        {&duza::C14BootC14::scrubIsolate, 6, "%Error: Scrub with scrub already pending\n"},
        {&duza::C14BootC14::scrubClean, 6, "%Error: Scrub without scrubIsolate\n"},
        {&duza::C14BootC14::scrubClean, 5, ""},
        {&duza::C14BootC14::scrubDone, 5, ""},
        {&duza::C14BootC14::scrubDone, 5, "%Error: Scrub without scrubIsolate\n"},
    };
    for (const Step& step : steps) {
      // Empties the messages but keeps the scrub state, on which the next row depends.
      printed_.errors.clear();
      (duza::C14Boot::c14.*step.step)(&onVi, step.s);
      if (*step.error == '\0')
        EXPECT_EQ(printed_.errors, "");
      else
        EXPECT_TRUE(has(printed_.errors, step.error)) << step.error << " / " << printed_.errors;
    }
    EXPECT_EQ(duza::C14Boot::c14.scrubPending, 0u);
  });
}

// The TTE's capture block booted on the model (its chip's boot will do so),
// the others absent.
class CaptureOnModel : public BootOnModel {
 protected:
  // The block is put on the model before the capture object is configured and booted on it. A
  // failing ASSERT returns from this helper alone, so the calling test would go on.
  void bootTteCapture(C14Acc* acc) {
    presentCapture(model_, platform_, root_, kTteCapture, 2, kCaptureTickNs);
    duza::C14Boot::c14.tte.cap.configure(kTteCapture);
    duza::C14Boot::c14.tte.cap.boot(acc, 0, 0);
    ASSERT_TRUE(duza::C14Boot::c14.tte.cap.exists());
  }
  void setState(uint32_t state) {
    // The state is the low part of the word at +0x10; the 2 in the top bits is the same whatever
    // state is set.
    ose::put32(hw::c14::c14_register(model_, kTteCapture + 0x10, 4), 0, 2u << 28 | state);
  }
  // The word at +0x20 shows the last command: 1 after a start, 2 after a trigger, 4 after a stop.
  uint32_t control() { return ose::get32(hw::c14::c14_register(model_, kTteCapture + 0x20, 4), 0); }

  std::optional<appmgr::Profile> platform_;
};

using C14BootCapture = CaptureOnModel;

TEST_F(C14BootCapture, AStopWaitsForEveryBlockToGoIdleAndNamesTheOneThatDidNot) {
  struct Case {
    uint32_t state;  // what the TTE's block shows after the stop
    const char* warning;
  };
  // State 0 counts as idle and ends the wait quietly. With 2 or 3 the wait runs out and gives a
  // warning, not an error, in which the TTE's busy block shows as 1 and the absent ones as 0.
  const Case cases[] = {
      {0, ""},
      {2,
       "%Warning: C14BootC14::captureStop():  Timed out waiting for capture to go IDLE!\n"
       "\tWaiting for SRP=0, TTE=1, DLE=0, SMM=0...\n"},
      {3, "\tWaiting for SRP=0, TTE=1, DLE=0, SMM=0...\n"},
  };
  for (const Case& c : cases) {
    forget();
    runGranting([&] {
      C14Acc onVi(vi_);
      bootTteCapture(&onVi);
      EXPECT_EQ(control(), 1u) << "the boot started it";
      setState(c.state);
      duza::C14Boot::captureStop(&onVi);
      // The stop command is written whether or not the block then goes idle.
      EXPECT_EQ(control(), 4u) << "stopped";
      if (*c.warning == 0)
        EXPECT_EQ(printed_.warnings, "") << c.state;
      else
        EXPECT_TRUE(has(printed_.warnings, c.warning)) << c.state << ": " << printed_.warnings;
      EXPECT_EQ(printed_.errors, "");
    });
  }
}

TEST_F(C14BootCapture, AScrubTriggersCaptureAtItsEndWhenAsked) {
  for (const bool asked : {false, true}) {
    forget();
    keys_ = asked ? "scrubCapEndTrigger \"1\"\n" : "";
    runGranting([&] {
      C14Acc onVi(vi_);
      bootTteCapture(&onVi);
      duza::C14Boot::scrub(&onVi, 5);
      EXPECT_EQ(printed_.errors, "");
      // The trigger replaces the start command in the control word; without the key the scrub
      // leaves the capture running.
      EXPECT_EQ(control(), asked ? 2u : 1u) << asked;
      EXPECT_EQ(has(printed_.out, "Triggering Cap@3f44800000--complete"), asked) << printed_.out;
    });
  }
}

TEST_F(C14BootCapture, ADumpStopsAndRestartsAHardStartedCaptureAndRecordsItsCalibration) {
  runGranting([&] {
    C14Acc onVi(vi_);
    bootTteCapture(&onVi);
    // This sets captureRestart, without which a dump does not start the capture again.
    duza::C14Boot::captureStart(&onVi);
    duza::C14Boot::captureFlash(&onVi);
    EXPECT_EQ(printed_.errors, "");
    EXPECT_TRUE(has(printed_.out, "* Capture *FLASH*\n")) << printed_.out;
    // The control word is 1 both before and after the flash, so this line is what shows that the
    // capture was stopped in between.
    EXPECT_TRUE(has(printed_.out, "  Stop Cap@3f44800000\n")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, "* Capture Soft Start (capture is now resumed)\n")) << printed_.out;
    EXPECT_EQ(control(), 1u) << "running again after the dump";
    EXPECT_TRUE(duza::C14Boot::c14.tte.cap.running());
  });
}
}  // namespace
}  // namespace duza::test
