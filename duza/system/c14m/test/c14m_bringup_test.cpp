// C14M's start-up steps on the slice's model, from its entry: device
// access, the services awaited, the three boot phases, the children, the
// report to the local system monitor, the start-up watchdog and the
// statistics tick, on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "duza/system/c14m/testing/c14m_world.h"
#include "hw/api/boot/c14boot.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14m/c14children.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_stats.h"
#include "duza/system/c14viprov.h"
#include "board/c14_slice.h"
#include "board/devices.h"
#include "hw/c14/c14.h"
#include "ose/services.h"
#include "appmgr/signals/pool_info.h"

namespace duza::c14m {
namespace {

using test::C14mWorld;
using test::Random;

bool has(const std::vector<std::string>& texts, const std::string& text) {
  for (const std::string& t : texts)
    if (t.find(text) != std::string::npos) return true;
  return false;
}

uint32_t calendar_now() {
  ose::TimePair now{};
  ose::rtc_get_time(&now);
  return now.seconds;
}

// Every step's work, in the order of the steps, seen in what C14M did and
// wrote at level 1.
TEST(C14mBringUp, TheStepsBootTheComplexAndReportUp) {
  C14mWorld::run({.keys = "C14M_C14MGR_DEBUG \"1\"\n"}, [](C14mWorld& world) {
    gC14MgrData.evtCounters.viNewRequests = 7;  // reset at pre-phase 1
    world.startByLsm();
    const std::vector<std::string> texts = world.texts_until(c14m_boot_done);
    ASSERT_EQ(texts.back(), "Booting completed");
    const C14MgrGdata& g = gC14MgrData;
    EXPECT_NE(g.ddal, nullptr);
    EXPECT_NE(g.c14cmp, nullptr);
    EXPECT_EQ(g.nitrox1, nullptr) << "platform 8 without the SSL hardware's part";
    EXPECT_EQ(C14Cfg::c14.ddalDevFd, g.c14cmp) << "handed to the configuration at phase 1";
    EXPECT_EQ(g.evtCounters.viNewRequests, 0u);
    EXPECT_EQ(C14Boot::s_calls.bootCmp, 1u);
    EXPECT_EQ(C14Boot::s_calls.bootMem, 1u);
    EXPECT_EQ(C14Boot::s_calls.bootBase, 1u);
    EXPECT_FALSE(C14Boot::s_calls.cmpWithVi) << "the command processor's phase reaches PCI addresses only";
    EXPECT_TRUE(C14Boot::s_calls.memWithVi);
    EXPECT_TRUE(C14Boot::s_calls.baseWithVi);
    EXPECT_EQ(C14ViProv::s_baseMbufs, Address(hw::c14::kWaitBuffers));
    EXPECT_NE(C14ViProv::s_provVip, nullptr);
    EXPECT_EQ(C14ViProv::s_provPid, world.c14m());
    EXPECT_EQ(ose::get32(hw::c14::c14_register(world.sys().model(), c14_address::R_TteSynCookie, 4), 0), 0x12345678u)
        << "the random service's four bytes, the TTE's secret";
    EXPECT_FALSE(g.startupTimerActive) << "the watchdog is cancelled at up";

    // The children know C14M as their parent and were told the C14 is up.
    EXPECT_EQ(ose::get_pcb(g.capDumpMgmt.pid)->name, "CAPDUMP.1");
    EXPECT_EQ(ose::get_pcb(g.scrubMgmt.pid)->name, "SCRUB.1");
    ose::delay(5);
    EXPECT_EQ(c14capDumpGData.parent, world.c14m());
    EXPECT_TRUE(c14capDumpGData.c14Booted);
    EXPECT_EQ(c14scrubGData.parent, world.c14m());
    EXPECT_TRUE(c14scrubGData.c14Booted);

    const test::LsmReport up = world.lsmReport();
    EXPECT_EQ(up.from, world.c14m());
    EXPECT_EQ(up.status, appmgr::LSM_STATUS_UP);

    const std::string ring = world.ring();
    const std::vector<const char*> lines = {
        "C14M DDAL Init succeeded.\n",
        "Setting watchdog timer,  for 120 secs from  now=",
        "..Date time for expiration=",
        "C14M:  BULK_SSL_SERVICE Name Added\n",
        "C14M:  RANDOM_SERVICE Name Added. Path is ",
        "Start to boot CMP.\n",
        "CMP boot complete.\n",
        "Start to boot vi provider.\n",
        "vi provider boot complete.\n",
        "Start to boot C14 mem phase.\n",
        "C14 boot mem phase complete.\n",
        "Start to boot C14 base.\n",
        "Complete boot C14 base.\n",
        "Request to cancel init watchdog timer.\n",
        "C14M-Up signal sent to LSM - PID=",
    };
    size_t from = 0;
    for (const char* line : lines) {
      const size_t at = ring.find(line, from);
      EXPECT_NE(at, std::string::npos) << line << " after offset " << from << "\n" << ring;
      if (at != std::string::npos) from = at;
    }
  });
}

// The watchdog is set 120 seconds ahead when pre-phase 1 begins, and runs
// while start-up waits.
TEST(C14mBringUp, TheWatchdogIsArmed120SecondsAhead) {
  C14mWorld::run({}, [](C14mWorld& world) {
    world.broker().holdReplays = true;  // pre-phase 1 waits for the tables' replays
    const uint32_t started = calendar_now();
    world.startByLsm();
    world.until(c14m_phase_change_event);
    ose::delay(5);  // pre-phase 1 goes on after its state's fan-out
    EXPECT_TRUE(gC14MgrData.startupTimerActive);
    EXPECT_GE(gC14MgrData.alarmAt, started + 120);
    EXPECT_LE(gC14MgrData.alarmAt, calendar_now() + 120);
    EXPECT_EQ(c14mprocGlobalData.mainLoop.initState, 1u);
  });
}

// The Nitrox is opened only on a platform with the SSL hardware.
TEST(C14mBringUp, TheNitroxIsOpenedOnlyWithTheSslHardware) {
  for (const uint32_t platform : {8u, 13u, 0u, 5u}) {
    SCOPED_TRACE(platform);
    C14mWorld::run({.platform = platform}, [&](C14mWorld& world) {
      world.startByLsm();
      world.until(c14m_boot_done);
      EXPECT_EQ(gC14MgrData.nitrox1 != nullptr, platform == 13);
    });
  }
}

// A device that cannot be queried or opened ends the slice with its text.
TEST(C14mBringUp, ADeviceThatCannotBeOpenedEndsTheSlice) {
  struct Case {
    const char* refused;
    uint32_t platform;
    const char* event;
  };
  const Case cases[] = {
      {"query c14cmp", 8, "Driver-level operation failed, ddal_sync_query of C14CMP"},
      {"open c14cmp", 8, "Driver-level operation failed, ddal_sync_open of C14CMP"},
      {"query nitrox1", 13, "Driver-level operation failed, ddal_sync_query of Nitrox1"},
      {"open nitrox1", 13, "Driver-level operation failed, ddal_sync_open of Nitrox1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    C14mWorld::run({.platform = c.platform, .ddalRefuses = c.refused}, [&](C14mWorld& world) {
      world.startByLsm();
      const std::vector<std::string> texts = world.texts_until(c14m_detected_error_fatal);
      EXPECT_TRUE(has(texts, c.event)) << c.event;
      EXPECT_FALSE(has(texts, "C14M booting, transitioning to pre phase=1"));
      EXPECT_EQ(world.lsmReport().status, appmgr::LSM_STATUS_RESET_CARD);
      EXPECT_TRUE(world.stopped());
    });
  }
}

// The random service's name before the bulk crypto service's: closure 18
// counts, and pre-phase 1 still waits for 17.
TEST(C14mBringUp, TheRandomServiceFirstStillWaitsForTheBulkCryptoService) {
  C14mWorld::run({.bulkCrypto = false}, [](C14mWorld& world) {
    world.startByLsm();
    const std::vector<std::string> texts = world.texts_until(c14m_phase_change_event_msg);
    std::vector<std::string> more = world.quiet_texts(200);
    EXPECT_TRUE(has(more, "component=Random Manager synchronization") ||
                has(texts, "component=Random Manager synchronization"));
    EXPECT_FALSE(has(more, "Booting, starting phase=1"));
    EXPECT_TRUE(gC14MgrData.initStatus[c14mgr_closureInfo(CLOSURE_RND).statusBit]);
    EXPECT_FALSE(gC14MgrData.initStatus[c14mgr_closureInfo(CLOSURE_BULK_CRYPTO).statusBit]);
    EXPECT_EQ(c14mprocGlobalData.mainLoop.initState, 1u);
    world.publishBulkCrypto();
    more = world.texts_until(c14m_boot_done);
    EXPECT_TRUE(has(more, "component=SSL bulk crypto init synchronization"));
    EXPECT_EQ(more.back(), "Booting completed");
  });
}

// A random service that does not answer: "Failed to get random", the
// slice fatal.
TEST(C14mBringUp, NoRandomValueEndsTheSlice) {
  C14mWorld::run({.random = Random::silent}, [](C14mWorld& world) {
    world.startByLsm();
    const std::vector<std::string> texts = world.texts_until(c14m_detected_error_fatal, 3000);
    EXPECT_TRUE(has(texts, "Internal application error detected - Failed to get random (c14mgr_bringup.cpp("));
    EXPECT_EQ(C14mWorld::randomRequests(), 1u);
    EXPECT_EQ(world.lsmReport().status, appmgr::LSM_STATUS_RESET_CARD);
    EXPECT_TRUE(world.stopped());
  });
}

// The card's "rootbios", refusing the command processor's re-arm.
ose::OSADDRESS refusingRearm(ose::OSADDRESS operation, ose::OSADDRESS words, ose::OSADDRESS result,
                             ose::OSADDRESS length) {
  if (words != 0 && reinterpret_cast<const uint32_t*>(words)[0] == board::C14CMP_ENABLE_INTR)
    return appmgr::DDAL_ERR_NOT_FOUND;
  return board::rootbios(operation, words, result, length);
}

// The interrupt notice comes from the command processor's driver, installed
// at the start of phase 1 and enabled again at each notice (the first at
// phase 3); a driver that refuses either ends the slice with its text. One
// that refuses from phase 2 on refuses the NMI handler's first (the memory
// phase enables it).
TEST(C14mBringUp, TheInterruptNoticeIsTheDriversAndItsRefusalEndsTheSlice) {
  C14mWorld::run({.keys = "C14M_VIPA_DEBUG \"1\"\n"}, [](C14mWorld& world) {
    world.startByLsm();
    world.until(c14m_boot_done);
    // A notice in flight disables it until C14M served it.
    for (int i = 0; i < 200 && !hw::c14::c14_interrupt_notice_enabled(world.sys().model()); ++i) ose::delay(5);
    EXPECT_TRUE(hw::c14::c14_interrupt_notice_enabled(world.sys().model()));
    EXPECT_NE(world.ring().find("ISR installed via DDAL\n"), std::string::npos) << world.ring();
    EXPECT_FALSE(world.stopped());
  });
  struct Case {
    const char* refused;
    bool fromTheStart;  // else from phase 2 on
    // Only the interrupt's re-arm is refused (else every control: a card
    // without the complex's model).
    bool onlyRearm;
    const char* event;
  };
  const Case cases[] = {
      {"install", true, false, "Driver-level operation failed, Error calling ddal_xioctl to install ISR"},
      {"the NMI handler", false, false, "Error 419430402 returned by ddal_sync_ioctl() for C14-NMI handler."},
      {"re-arm", false, true, "Driver-level operation failed, Error calling ddal_xioctl to reenable interrupt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    C14mWorld::run({}, [&](C14mWorld& world) {
      // The platform layer still reaches the world's model.
      if (c.fromTheStart) board::set_card_c14(0);
      world.startByLsm();
      while (!c.fromTheStart) {
        const std::vector<duza::test::SeenOsmEvent> seen = world.until(c14m_boot_transition);
        ASSERT_FALSE(seen.empty());
        if (seen.back().text == "Booting, starting phase=2") break;
      }
      if (c.onlyRearm)
        ose::bios_install("rootbios", refusingRearm);
      else
        board::set_card_c14(0);
      const std::vector<std::string> texts = world.texts_until(c14m_detected_error_fatal, 3000);
      EXPECT_TRUE(has(texts, c.event)) << c.event;
      EXPECT_EQ(world.lsmReport().status, appmgr::LSM_STATUS_RESET_CARD);
      EXPECT_TRUE(world.stopped());
    });
  }
}

// A random service whose process is gone when C14M hunts it: the wait ends
// with the watchdog's time, as "Failed to get random"; meanwhile a hunt
// signal of anyone else is freed with a line.
TEST(C14mBringUp, ARandomServiceGoneBeforeItsHuntEndsTheWaitWithTheWatchdog) {
  C14mWorld::run({.random = Random::absent}, [](C14mWorld& world) {
    const uint32_t started = calendar_now();
    world.startByLsm();
    world.until(c14m_phase_change_event);
    ose::delay(5);  // subscribed
    world.publishAndEnd("ghost", rndmgr::kRandomService);
    ose::delay(1000);
    EXPECT_EQ(c14mprocGlobalData.rndPid, 0u);
    EXPECT_FALSE(world.stopped()) << "still waiting for the hunt";
    world.send(kC14mRndHunt);
    ose::delay(10);
    EXPECT_NE(world.ring().find(" is not the hunt for the random service: freed\n"), std::string::npos) << world.ring();
    const std::vector<std::string> texts = world.texts_until(c14m_detected_error_fatal, 130000);
    EXPECT_TRUE(has(texts, "Failed to get random"));
    EXPECT_FALSE(has(texts, "C14 Init failed due to timer expiration."));
    EXPECT_GE(calendar_now(), started + 119);
    EXPECT_LE(calendar_now(), started + 122);
    EXPECT_TRUE(world.stopped());
  });
}

// ---------------------------------------------------------------------------
// The watchdog

// Start-up not done in 120 seconds (the stand-in VI agent holds closure 11
// of the up gate): the state and the closures that came, slice fatal.
TEST(C14mWatchdog, StartUpNotDoneIn120SecondsEndsTheSlice) {
  C14mWorld::run({}, [](C14mWorld& world) {
    C14mStandIns::s_heldClosures = 1u << CLOSURE_VI_PROVIDER;
    world.startByLsm();
    world.until(c14m_phase_change_event_msg);
    ose::delay(100000);
    EXPECT_EQ(gC14MgrData.state, uint32_t(C14MGR_PHASE_3)) << "waits in phase 3";
    EXPECT_FALSE(world.stopped());
    const std::vector<std::string> texts = world.texts_until(c14m_detected_error_fatal, 30000);
    EXPECT_TRUE(has(texts,
                    "Booting Quorlan failed - C14 Init failed due to timer expiration., state=5, "
                    "initialization status=0x7dfff"));
    EXPECT_EQ(world.lsmReport().status, appmgr::LSM_STATUS_RESET_CARD);
    EXPECT_TRUE(world.stopped());
  });
}

// The watchdog's signal after the up step cancelled it: only the trace.
TEST(C14mWatchdog, AnExpiryAfterTheCancelOnlyTraces) {
  C14mWorld::run({.keys = "C14M_C14MGR_DEBUG \"1\"\n"}, [](C14mWorld& world) {
    world.startByLsm();
    world.until(c14m_boot_done);
    ose::SIGNAL* alarm = ose::alloc(16, kC14mInitTimerExpiry);
    std::memset(reinterpret_cast<uint8_t*>(alarm) + 4, 0, 12);
    ose::send_w_s(&alarm, world.c14m(), world.c14m());
    ose::delay(10);
    EXPECT_NE(world.ring().find("Handling watchdog timer expiration signal\n"), std::string::npos);
    EXPECT_EQ(world.quiet_texts(), std::vector<std::string>{});
    EXPECT_FALSE(world.stopped());
  });
}

// ---------------------------------------------------------------------------
// The statistics tick

// The pool service of the card refusing C14M's buffers of `size` bytes.
void refuse_buffers_of(ose::PROCESS c14m, ose::OSBUFSIZE size) {
  static ose::PROCESS refusedTo;
  static ose::OSBUFSIZE refusedSize;
  refusedTo = c14m;
  refusedSize = size;
  ose::bios_install("kos_pool_info", [](ose::OSADDRESS address, ose::OSADDRESS, ose::OSADDRESS, ose::OSADDRESS) {
    namespace pool = appmgr::pool_info;
    auto* request = reinterpret_cast<uint8_t*>(address);
    if (ose::get32(request, pool::kCaller) != refusedTo || ose::get32(request, pool::kSize) != refusedSize)
      return ose::OSADDRESS(0);
    ose::put32(request, pool::kGiven, 0);
    ose::put32(request, pool::kBuffer, 0);
    return ose::OSADDRESS(1);
  });
}

using Fill = std::function<void(cairn::cairn_SignalBuffer&)>;

Fill period(uint32_t seconds) {
  return [seconds](cairn::cairn_SignalBuffer& b) {
    cairn::test::put_u32(b, 256, 1);  // the world's slot
    cairn::test::put_u32(b, 260, seconds);
  };
}

// The tick over time: reads that never finish, the time-out, the period set
// and changed, a refused buffer.
TEST(C14mStatTick, TicksFollowThePeriodAndWatchTheReads) {
  struct Case {
    const char* name;
    std::string keys;
    std::function<void(C14mWorld&)> body;
  };
  const Case cases[] = {
      {"period 5, reads never finish: warning at the second tick, fatal at the sixth", "",
       [](C14mWorld& world) {
         readsInFlight = 1;
         ose::delay(5000 + 10);
         EXPECT_EQ(gC14MgrData.evtCounters.timerTicks, 1u);
         EXPECT_EQ(world.ring().find("Stat poll timer tick entry"), std::string::npos);
         ose::delay(5000);
         EXPECT_NE(world.ring().find("%Warning: Stat poll timer tick entry, accumulated  10 seconds without "
                                     "completing previous stat polling tasks.\n"),
                   std::string::npos)
             << world.ring();
         ose::delay(15000);
         EXPECT_FALSE(world.stopped()) << "five ticks: 25 seconds";
         EXPECT_EQ(C14Boot::s_calls.dumpNmiRegs, 0u);
         ose::delay(5000);
         EXPECT_EQ(gC14MgrData.evtCounters.timerTicks, 6u);
         EXPECT_EQ(C14Boot::s_calls.dumpNmiRegs, 1u);
         EXPECT_NE(world.ring().find("%Error: Stat poll timer tick entry, accumulated 30 seconds without completing "
                                     "previous stat polling tasks.\n"),
                   std::string::npos);
         EXPECT_EQ(world.lsmReport().status, appmgr::LSM_STATUS_RESET_CARD);
         EXPECT_TRUE(world.stopped());
       }},
      {"a stat-poll time-out of 0 is never fatal", "statPollTimeout \"0\"\n",
       [](C14mWorld& world) {
         readsInFlight = 1;
         ose::delay(10 * 5000 + 10);
         EXPECT_EQ(gC14MgrData.evtCounters.timerTicks, 10u);
         EXPECT_NE(world.ring().find("accumulated  50 seconds"), std::string::npos);
         EXPECT_EQ(C14Boot::s_calls.dumpNmiRegs, 0u);
         EXPECT_FALSE(world.stopped());
       }},
      {"reads that finish reset the count", "",
       [](C14mWorld& world) {
         readsInFlight = 1;
         ose::delay(5000 + 10);
         readsInFlight = 0;
         ose::delay(5 * 5000);
         EXPECT_EQ(accumIncompletePolls, 0u);
         EXPECT_TRUE(lastStatPollCompleted);
         EXPECT_EQ(world.ring().find("Stat poll timer tick entry"), std::string::npos);
       }},
      {"period 0 arms nothing; 2 later arms at once", "",
       [](C14mWorld& world) {
         EXPECT_EQ(world.ask(cairn::CAIRN_MODIFY, "OaSPC14Provisioning", period(0)).result, 0u);
         ose::delay(5000 + 10);  // the tick pending, then none
         EXPECT_EQ(gC14MgrData.evtCounters.timerTicks, 1u);
         EXPECT_FALSE(c14mprocGlobalData.mainLoop.tickPending);
         ose::delay(60000);
         EXPECT_EQ(gC14MgrData.evtCounters.timerTicks, 1u);
         EXPECT_EQ(world.ask(cairn::CAIRN_MODIFY, "OaSPC14Provisioning", period(2)).result, 0u);
         EXPECT_TRUE(c14mprocGlobalData.mainLoop.tickPending);
         ose::delay(2000 + 10);
         EXPECT_EQ(gC14MgrData.evtCounters.timerTicks, 2u);
       }},
      {"a change while a tick is pending arms no second one", "",
       [](C14mWorld& world) {
         EXPECT_TRUE(c14mprocGlobalData.mainLoop.tickPending);
         EXPECT_EQ(world.ask(cairn::CAIRN_MODIFY, "OaSPC14Provisioning", period(2)).result, 0u);
         ose::delay(4000);
         EXPECT_EQ(gC14MgrData.evtCounters.timerTicks, 0u) << "the pending tick keeps its 5 seconds";
         ose::delay(1000 + 10);
         EXPECT_EQ(gC14MgrData.evtCounters.timerTicks, 1u);
         ose::delay(2000);
         EXPECT_EQ(gC14MgrData.evtCounters.timerTicks, 2u) << "the new period from the next arming on";
       }},
      {"no buffer for the next tick: the slice error", "",
       [](C14mWorld& world) {
         refuse_buffers_of(world.c14m(), 8);
         ose::delay(5000 + 10);
         EXPECT_NE(world.ring().find("%Error: C14M Stats: Could not alloc signal to request TOSV stat poll event.\n"),
                   std::string::npos)
             << world.ring();
         EXPECT_TRUE(world.stopped());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    C14mWorld::run({.keys = c.keys}, [&](C14mWorld& world) {
      world.startByLsm();
      world.until(c14m_boot_done);
      world.lsmReport();
      c.body(world);
    });
  }
}

}  // namespace
}  // namespace duza::c14m
