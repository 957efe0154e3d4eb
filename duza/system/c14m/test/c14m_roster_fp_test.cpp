// C14M's forwarding processes from its entry (and the scrub of a
// vSwitch whose process ended): each asks the agent for a VI
// (0x802), which the roster layer accepts, denies or pends as roster's row
// of its vSwitch stands; an accepted one is attached to once and gets its
// provisioning update (0x874) after each VI granted and each modify; its
// memory status (0x875) tells the others once until the all-clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "board/devices.h"
#include "hw/api/boot/c14boot.h"
#include "hw/crypto/arena_buffer.h"
#include "hw/crypto/nitrox.h"
#include "hw/crypto/rsa_call.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/testing/c14m_world.h"
#include "duza/system/c14vi_signals.h"
#include "duza/system/c14viprov.h"
#include "kos/ddal.h"
#include "ose/test_kernel.h"

namespace duza::c14m {
namespace {

using test::C14mWorld;

// The slice's base sizes: half the sessions of the world's model (300).
constexpr uint32_t kHalfTheSessions = 150;
namespace vi = duza::vi_signals;

// The test to a forwarding process: ask for a VI, report a memory status
// (+4), end. The process to the test: a VI answer's status (+4), and each
// provisioning update it got, renumbered (its words from +4).
constexpr ose::SIGSELECT kAskVi = 0x7E80, kReport = 0x7E81, kStop = 0x7E82;
constexpr ose::SIGSELECT kAnswered = 0x7E83, kUpdated = 0x7E84;

// A forwarding process of vSwitch `v` in the card's block.
class Fp {
 public:
  Fp(C14mWorld& world, uint8_t v) : c14m_(world.c14m()) {
    const ose::PROCESS test = ose::current_process();
    const ose::PROCESS c14m = c14m_;
    pid_ = ose::test::spawn(("fp." + std::to_string(v)).c_str(), 16, [test, c14m, v] { serve(test, c14m, v); },
                            world.card());
  }
  ~Fp() {
    if (pid_ != 0) ose::test::send_new(kStop, pid_);
  }
  Fp(const Fp&) = delete;
  Fp& operator=(const Fp&) = delete;

  // The status of the agent's answer to a new VI (~0 when none came).
  uint32_t askVi() {
    ose::test::send_new(kAskVi, pid_);
    const ose::SIGSELECT sel[] = {1, kAnswered};
    ose::SIGNAL* answer = ose::receive_from(2000, sel, pid_);
    if (answer == nullptr) return ~0u;
    const uint32_t status = ose::get32(answer, 4);
    ose::free_buf(&answer);
    return status;
  }
  void report(uint32_t status) {
    ose::SIGNAL* sig = ose::alloc(8, kReport);
    ose::put32(sig, 4, status);
    ose::send(&sig, pid_);
  }
  // The updates the process got within `ms`, each its eight words.
  std::vector<std::vector<uint32_t>> updates(ose::OSTIME ms = 100) {
    std::vector<std::vector<uint32_t>> got;
    const ose::SIGSELECT sel[] = {1, kUpdated};
    while (ose::SIGNAL* sig = ose::receive_from(ms, sel, pid_)) {
      std::vector<uint32_t> words;
      for (uint32_t at = 4; at + 4 <= ose::sigsize(&sig); at += 4) words.push_back(ose::get32(sig, at));
      got.push_back(words);
      ose::free_buf(&sig);
    }
    return got;
  }
  // The process ends at once.
  void kill() {
    ose::kill_proc(pid_);
    pid_ = 0;
  }
  ose::PROCESS pid() const { return pid_; }

 private:
  static void serve(ose::PROCESS test, ose::PROCESS c14m, uint8_t v) {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      const ose::SIGSELECT number = ose::get32(sig, 0);
      if (number == kStop) {
        ose::free_buf(&sig);
        return;
      }
      if (number == kAskVi) {
        ose::free_buf(&sig);
        ose::SIGNAL* ask = ose::alloc(vi::kViNewBytes, vi::kViNew);
        std::memset(reinterpret_cast<uint8_t*>(ask) + 4, 0, vi::kViNewBytes - 4);
        ose::put32(ask, 12, uint32_t(C14ChipNum::DLE));
        ose::put32(ask, 16, v);
        ose::send(&ask, c14m);
      } else if (number == kReport) {
        ose::put32(sig, 0, kC14mFpMemStatus);
        ose::send(&sig, c14m);
      } else if (number == vi::kViNewAnswer) {
        ose::put32(sig, 0, kAnswered);
        ose::put32(sig, 4, ose::get32(sig, 8));
        ose::send(&sig, test);
      } else if (number == kC14mProvisioningUpdate) {
        ose::put32(sig, 0, kUpdated);
        ose::send(&sig, test);
      } else {
        ose::free_buf(&sig);
      }
    }
  }

  ose::PROCESS c14m_;
  ose::PROCESS pid_ = 0;
};

C14MgrRosterLayer& layer() { return gC14MgrData.rosterLayer; }

// The registration events' texts among those raised within 50 ms.
std::vector<std::string> registrationEvents(C14mWorld& world) {
  std::vector<std::string> texts;
  for (const std::string& t : world.quiet_texts())
    if (t.rfind("Fast path tried", 0) == 0 || t.rfind("Attaching", 0) == 0) texts.push_back(t);
  return texts;
}

std::string accepted(uint32_t v) {
  return "Fast path tried to register, was accepted, vSwitch id=" + std::to_string(v) + ".";
}
std::string attaching(uint32_t v, const Fp& fp) {
  char pid[16];
  std::snprintf(pid, sizeof pid, "0x%x", unsigned(fp.pid()));
  return "Attaching to fast path, vSwitch id=" + std::to_string(v) + ", pid=" + pid + ".";
}

void boot(C14mWorld& world) {
  world.startByLsm();
  ASSERT_EQ(world.texts_until(c14m_boot_done).back(), "Booting completed");
}

// Before phase 3 the agent does not serve: a new VI is refused (status 1)
// with the agent's warning, and nothing registers.
TEST(C14RosterFp, ANewViBeforePhaseThreeIsRefusedWithAWarning) {
  C14mWorld::run({.bulkCrypto = false}, [](C14mWorld& world) {
    world.storeVSwitch(3, 30, 50);
    world.startByLsm();
    world.texts_until(c14m_phase_change_event_msg);
    ASSERT_LT(gC14MgrData.state, uint32_t(C14MGR_PHASE_3));
    Fp early(world, 3);
    EXPECT_EQ(early.askVi(), vi::kStatusFailed);
    EXPECT_NE(world.ring().find("%Warning: vipa_NonCallbackSigProcess sigNo=802"), std::string::npos) << world.ring();
    EXPECT_FALSE(layer().subs[3].fpRegistered);
    EXPECT_TRUE(early.updates().empty());
  });
}

TEST(C14RosterFp, AForwardingProcessIsAcceptedDeniedOrPendedAsItsVSwitchStands) {
  C14mWorld::run({}, [](C14mWorld& world) {
    world.storeVSwitch(3, 30, 50);
    boot(world);

    Fp stranger(world, 7);
    EXPECT_EQ(stranger.askVi(), vi::kStatusFailed) << "roster has not created vSwitch 7";
    EXPECT_EQ(registrationEvents(world), std::vector<std::string>{"Fast path tried to register, but was denied, "
                                                                  "vSwitch id=7 not provisioned."});
    EXPECT_TRUE(stranger.updates().empty());
    EXPECT_FALSE(layer().subs[7].fpRegistered);

    Fp fp(world, 3);
    EXPECT_EQ(fp.askVi(), vi::kStatusOk);
    EXPECT_EQ(registrationEvents(world), (std::vector<std::string>{accepted(3), attaching(3, fp)}));
    EXPECT_EQ(fp.updates().size(), 1u);
    EXPECT_EQ(fp.askVi(), vi::kStatusOk) << "a second VI";
    EXPECT_EQ(registrationEvents(world), std::vector<std::string>{accepted(3)}) << "attached to once";
    EXPECT_EQ(fp.updates().size(), 1u);
    EXPECT_TRUE(layer().subs[3].fpRegistered);
    EXPECT_EQ(layer().subs[3].fpPid, fp.pid());

    Fp system(world, 0);
    EXPECT_EQ(system.askVi(), vi::kStatusOk) << "vSwitch 0 takes no registration";
    EXPECT_EQ(registrationEvents(world), std::vector<std::string>{});
    EXPECT_TRUE(system.updates().empty());
    EXPECT_FALSE(layer().subs[0].fpRegistered);

    layer().subs[3].scrubPending = true;
    Fp during(world, 3);
    EXPECT_EQ(during.askVi(), vi::kStatusPending) << "vSwitch 3 is being scrubbed";
    EXPECT_EQ(registrationEvents(world),
              std::vector<std::string>{"Fast path tried to register, but was pended, vSwitch id=3."});
    EXPECT_TRUE(during.updates().empty());
    EXPECT_EQ(layer().subs[3].fpPid, fp.pid());
  });
}

// Every new-VI request is counted with its outcome and raises its event;
// the VI granted or the provider's refusal raises another, a refusal of the
// registration (refused, pended) only its own, that of vSwitch 254 none.
TEST(C14RosterFp, TheAgentCountsEachNewViRequestAndRaisesItsEvents) {
  C14mWorld::run({}, [](C14mWorld& world) {
    world.storeVSwitch(3, 30, 50);
    boot(world);
    const auto viEvents = [&] {
      std::vector<std::string> texts;
      for (const std::string& t : world.quiet_texts())
        if (t.find("for VI") != std::string::npos || t.rfind("Fast path tried", 0) == 0) texts.push_back(t);
      return texts;
    };
    const auto pid = [](const Fp& fp) {
      char text[16];
      std::snprintf(text, sizeof text, "0x%x", unsigned(fp.pid()));
      return std::string(text);
    };
    const C14EvtCounters& counters = gC14MgrData.evtCounters;
    const auto granted = [&](const Fp& fp) {
      uint32_t vinum = 0;
      while (vinum < C14ViProv::kVis && C14ViProv::vinToPid(vinum) != fp.pid()) ++vinum;
      char text[16];
      std::snprintf(text, sizeof text, "0x%x", unsigned(vinum));
      return "Request for VI succeeded for pid=" + pid(fp) + ", vin=" + text + ".";
    };

    Fp fp(world, 3);
    ASSERT_EQ(fp.askVi(), vi::kStatusOk);
    EXPECT_EQ(viEvents(), (std::vector<std::string>{"Received request for VI from pid=" + pid(fp) + ".", accepted(3),
                                                    granted(fp)}));
    EXPECT_EQ(std::make_tuple(counters.viNewRequests, counters.viNewSuccess, counters.viNewFailures),
              std::make_tuple(1u, 1u, 0u));

    Fp stranger(world, 7);
    EXPECT_EQ(stranger.askVi(), vi::kStatusFailed);
    EXPECT_EQ(viEvents(),
              (std::vector<std::string>{"Received request for VI from pid=" + pid(stranger) + ".",
                                        "Fast path tried to register, but was denied, vSwitch id=7 not provisioned."}));
    EXPECT_EQ(std::make_tuple(counters.viNewRequests, counters.viNewSuccess, counters.viNewFailures),
              std::make_tuple(2u, 1u, 1u));

    Fp system(world, 0);
    EXPECT_EQ(system.askVi(), vi::kStatusOk);
    EXPECT_EQ(viEvents(),
              (std::vector<std::string>{"Received request for VI from pid=" + pid(system) + ".", granted(system)}))
        << "vSwitch 0 takes no registration";

    layer().subs[3].scrubPending = true;
    Fp during(world, 3);
    EXPECT_EQ(during.askVi(), vi::kStatusPending);
    EXPECT_EQ(viEvents(), (std::vector<std::string>{"Received request for VI from pid=" + pid(during) + ".",
                                                    "Fast path tried to register, but was pended, vSwitch id=3."}));
    Fp shared(world, 254);
    EXPECT_EQ(shared.askVi(), vi::kStatusFailed) << "the shared pages' vSwitch has no VI";
    EXPECT_EQ(viEvents(), std::vector<std::string>{"Received request for VI from pid=" + pid(shared) + "."});
    EXPECT_EQ(std::make_tuple(counters.viNewRequests, counters.viNewSuccess, counters.viNewFailures),
              std::make_tuple(5u, 2u, 3u));
  });
}

// A vSwitch whose first process registered, died and was scrubbed: a second
// process is accepted, unless vSwitch-fatal errors do not reboot the card.
TEST(C14RosterFp, ASecondProcessOfAVSwitchIsPendedOnlyWithoutErrorReboot) {
  struct Case {
    std::string keys;
    uint32_t status;
  };
  for (const Case& c : {Case{"", vi::kStatusOk}, Case{"errorReboot \"1\"\n", vi::kStatusOk},
                        Case{"errorReboot \"0\"\n", vi::kStatusPending}}) {
    SCOPED_TRACE(c.keys);
    C14mWorld::run({.keys = c.keys}, [&](C14mWorld& world) {
      world.storeVSwitch(4, 20, 40);
      boot(world);
      {
        Fp first(world, 4);
        ASSERT_EQ(first.askVi(), vi::kStatusOk);
      }
      // Its end and scrub, as the layer records them.
      layer().subs[4].fpRegistered = false;
      Fp second(world, 4);
      EXPECT_EQ(second.askVi(), c.status);
      EXPECT_EQ(second.updates().size(), c.status == vi::kStatusOk ? 1u : 0u);
    });
  }
}

// The update's words: the slice's memory status, gMin, aMax within
// gMin..100, the base run interval, half the sessions twice, the HSM
// contexts the SRP's boot gave its handler and the DLE's longest header as
// latched since the last state step.
TEST(C14RosterFp, TheUpdateCarriesTheVSwitchsShareAndTheSlicesBaseSizes) {
  struct Case {
    uint32_t gMin, aMax, sentAMax;
  };
  for (const Case& c : {Case{30, 20, 30}, Case{30, 150, 100}, Case{30, 60, 60}, Case{100, 100, 100}}) {
    SCOPED_TRACE(std::to_string(c.gMin) + "/" + std::to_string(c.aMax));
    C14mWorld::run({}, [&](C14mWorld& world) {
      world.storeVSwitch(6, c.gMin, std::min(c.aMax, 100u));
      C14Cfg::c14.srp.hsmContexts = 1234;
      boot(world);
      layer().subs[6].aMax = c.aMax;
      Fp fp(world, 6);
      ASSERT_EQ(fp.askVi(), vi::kStatusOk);
      EXPECT_EQ(fp.updates(), (std::vector<std::vector<uint32_t>>{
                                  {0, c.gMin, c.sentAMax, 800000, kHalfTheSessions, kHalfTheSessions, 1152, 8192}}))
          << "the SRP's boot keeps the HSM contexts in multiples of 128";
    });
  }
}

TEST(C14RosterFp, TheDleHeaderLengthIsLatchedAndAModifySendsTheNewShare) {
  C14mWorld::run({}, [](C14mWorld& world) {
    world.storeVSwitch(6, 30, 60);
    boot(world);
    Fp fp(world, 6);
    ASSERT_EQ(fp.askVi(), vi::kStatusOk);
    ASSERT_EQ(fp.updates().size(), 1u);
    prov_p->setDleMaxHdrLen(4096);
    ASSERT_EQ(fp.askVi(), vi::kStatusOk);
    const std::vector<std::vector<uint32_t>> again = fp.updates();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0][7], 8192u) << "latched at the first update since the last state step";

    // Roster's modify of the vSwitch reaches its process with the record's
    // memory state.
    layer().subs[6].memUse.state = C14MgrRosterLayer::MEM_USE_GMIN_NOT_MET;
    const cairn::test::RowAnswer modified =
        cairn::test::askRow(world.c14m(), {.number = cairn::CAIRN_MODIFY,
                                           .table = world.broker().table("serviceEngineBandwidthResource")->id,
                                           .subRealm = 6 << 8,
                                           .flags = cairn::CAIRN_FLAG_OBSERVER,
                                           .fill = [](cairn::cairn_SignalBuffer& b) {
                                             cairn::test::put_u32(b, C14mWorld::kBandwidthSlot, 1);
                                             cairn::test::put_u32(b, C14mWorld::kBandwidthEngine, 0);
                                             cairn::test::put_u32(b, C14mWorld::kBandwidthGMin, 40);
                                             cairn::test::put_u32(b, C14mWorld::kBandwidthAMax, 70);
                                           }});
    ASSERT_TRUE(modified.answered);
    EXPECT_EQ(
        fp.updates(),
        (std::vector<std::vector<uint32_t>>{{1, 40, 70, 800000, kHalfTheSessions, kHalfTheSessions, 240000, 8192}}));
    EXPECT_EQ(layer().subs[6].memUse.state, C14MgrRosterLayer::MEM_USE_GMIN_NOT_MET);
  });
}

TEST(C14RosterFp, AMissedMinimumTellsTheOthersOnceUntilTheAllClear) {
  C14mWorld::run({.keys = "C14M_ROSTERLAYER_DEBUG \"1\"\n"}, [](C14mWorld& world) {
    for (uint32_t v : {3u, 5u, 7u}) world.storeVSwitch(v, 20, 50);
    boot(world);
    Fp three(world, 3), five(world, 5), seven(world, 7);
    for (Fp* fp : {&three, &five, &seven}) {
      ASSERT_EQ(fp->askVi(), vi::kStatusOk);
      ASSERT_EQ(fp->updates().size(), 1u);
    }
    const auto statuses = [&] {
      std::vector<size_t> counts;
      std::vector<uint32_t> slice;
      for (Fp* fp : {&three, &five, &seven}) {
        const auto got = fp->updates();
        counts.push_back(got.size());
        for (const auto& u : got) slice.push_back(u[0]);
      }
      return std::make_pair(counts, slice);
    };
    // Each was told at its grant: nothing until the all-clear.
    five.report(1);
    EXPECT_EQ(statuses().first, (std::vector<size_t>{0, 0, 0}));
    five.report(0);
    EXPECT_EQ(statuses().first, (std::vector<size_t>{0, 0, 0})) << "the all-clear sends nothing";
    EXPECT_FALSE(layer().subs[3].memUse.updateSent);

    five.report(1);
    const auto told = statuses();
    EXPECT_EQ(told.first, (std::vector<size_t>{1, 0, 1}));
    EXPECT_EQ(told.second, (std::vector<uint32_t>{1, 1})) << "the slice's minimum is not met";
    EXPECT_EQ(layer().getSliceMemUseStatus(), 1u);

    five.report(1);
    EXPECT_EQ(statuses().first, (std::vector<size_t>{0, 0, 0}));
    EXPECT_NE(world.ring().find("Spurious fp mem use status update? subscriber=5 subState in signal=1 current "
                                "c14m state=1"),
              std::string::npos)
        << world.ring();
    seven.report(1);
    five.report(0);
    EXPECT_EQ(statuses().first, (std::vector<size_t>{0, 0, 0}));
    EXPECT_TRUE(layer().subs[3].memUse.updateSent) << "vSwitch 7 is still short";
    seven.report(0);
    EXPECT_EQ(statuses().first, (std::vector<size_t>{0, 0, 0}));
    for (uint32_t v : {3u, 5u, 7u}) EXPECT_FALSE(layer().subs[v].memUse.updateSent) << v;
    EXPECT_EQ(layer().getSliceMemUseStatus(), 0u);
  });
}

// A status from vSwitch 0's process, which never registers, or from any
// other process: a warning, nothing changes.
TEST(C14RosterFp, AStatusFromAProcessNotRegisteredDrawsAWarning) {
  C14mWorld::run({}, [](C14mWorld& world) {
    world.storeVSwitch(3, 20, 50);
    boot(world);
    Fp three(world, 3), system(world, 0);
    ASSERT_EQ(three.askVi(), vi::kStatusOk);
    ASSERT_EQ(system.askVi(), vi::kStatusOk);
    three.updates();
    system.report(1);
    world.send(kC14mFpMemStatus, kC14mFpMemStatusBytes);
    EXPECT_TRUE(three.updates().empty());
    const std::string ring = world.ring();
    for (ose::PROCESS pid : {system.pid(), ose::current_process()}) {
      char text[96];
      std::snprintf(text, sizeof text, "%%Warning: Could not lookup subscriber id from pid, pid=%x", unsigned(pid));
      EXPECT_NE(ring.find(text), std::string::npos) << text << "\n" << ring;
    }
    EXPECT_EQ(layer().getSliceMemUseStatus(), 0u);
  });
}

// The callbacks' operations seen, in order.
std::vector<uint32_t> g_operations;
void record_operation(RosterCbOperType op, unsigned char, unsigned int) { g_operations.push_back(op); }

// Roster's remove of vSwitch `v`'s share, as the broker passes it to C14M.
void removeShare(C14mWorld& world, uint32_t v) {
  const cairn::test::RowAnswer removed =
      cairn::test::askRow(world.c14m(), {.number = cairn::CAIRN_DELETE,
                                         .table = world.broker().table("serviceEngineBandwidthResource")->id,
                                         .subRealm = v << 8,
                                         .flags = cairn::CAIRN_FLAG_OBSERVER,
                                         .fill = [](cairn::cairn_SignalBuffer& b) {
                                           cairn::test::put_u32(b, C14mWorld::kBandwidthSlot, 1);
                                           cairn::test::put_u32(b, C14mWorld::kBandwidthEngine, 0);
                                         }});
  ASSERT_TRUE(removed.answered);
}

// A registered process ends: its vSwitch is scrubbed through SCRUB, and at
// the answer a removed vSwitch is deleted, a kept one provisioned again.
TEST(C14Scrub, AProcessEndScrubsItsVSwitchAndTheAnswerDeletesOrReprovisionsIt) {
  struct Case {
    bool removed;
    std::vector<uint32_t> operations;
    std::string last;
  };
  for (const Case& c :
       {Case{true, {ROSTER_CB_SCRUB, ROSTER_CB_POST_SCRUB, ROSTER_CB_DELETE}, "Delete vSwitch id=3."},
        Case{false, {ROSTER_CB_SCRUB, ROSTER_CB_POST_SCRUB, ROSTER_CB_MODIFY}, "Reprovision vSwitch id=3."}}) {
    SCOPED_TRACE(c.last);
    C14mWorld::run({}, [&](C14mWorld& world) {
      world.storeVSwitch(3, 20, 50);
      boot(world);
      void* handle = layer().registerCallback(record_operation, 0);
      Fp fp(world, 3);
      ASSERT_EQ(fp.askVi(), vi::kStatusOk);
      if (c.removed) removeShare(world, 3);
      world.quiet_texts();
      g_operations.clear();
      fp.kill();
      const std::vector<std::string> texts =
          world.texts_until(c.removed ? c14m_rosterlayer_delete_subscriber : c14m_rosterlayer_reprovision_subscriber);
      EXPECT_EQ(texts, (std::vector<std::string>{"Scrub starting for vSwitch id=3.", "Scrub finished for vSwitch id=3.",
                                                 c.last}));
      world.quiet_texts();  // the callbacks follow the event
      EXPECT_EQ(g_operations, c.operations);
      EXPECT_EQ(C14Boot::s_calls.scrubs, 1u);
      EXPECT_EQ(C14Boot::s_calls.lastScrubbed, 3u);
      EXPECT_EQ(layer().scrubsOutstanding, 0u);
      EXPECT_FALSE(layer().subs[3].scrubPending);
      EXPECT_FALSE(layer().subs[3].fpRegistered);
      Fp next(world, 3);
      EXPECT_EQ(next.askVi(), c.removed ? vi::kStatusFailed : vi::kStatusOk) << "the vSwitch is gone, or back";
      layer().deregisterCallback(handle);
    });
  }
}

// The end of a process gives up what it left queued on the Nitrox, through
// the driver, on a platform with the SSL hardware; a driver that refuses
// ends the slice.
TEST(C14Scrub, AProcessEndReleasesItsNitroxRequestsWithTheSslHardware) {
  struct Case {
    uint32_t platform;
    bool closed;    // the Nitrox's handle closed before the end
    uint32_t held;  // the process's requests the model still holds after
  };
  for (const Case& c : {Case{13, false, 0}, Case{8, false, 1}, Case{13, true, 1}}) {
    SCOPED_TRACE(std::to_string(c.platform) + (c.closed ? " closed" : ""));
    C14mWorld::run({.platform = c.platform}, [&](C14mWorld& world) {
      world.storeVSwitch(3, 20, 50);
      boot(world);
      Fp fp(world, 3);
      ASSERT_EQ(fp.askVi(), vi::kStatusOk);
      hw::crypto::Nitrox& nitrox = board::card_nitrox();
      nitrox.set_latency(std::chrono::seconds(60));  // still queued at the end
      hw::crypto::test::ArenaBuffer call(32 + 16 + 8);
      hw::crypto::test::put_instruction(call.p, hw::crypto::kNitroxOpRandom, 1, 0, 2, 0, 0, 0,
                                        ose::toWord32(call.p + 32));
      const ose::PROCESS pid = fp.pid();
      ASSERT_NE(nitrox.submit(ose::toWord32(call.p), pid), 0u);
      if (c.closed) {
        world.lsmReport();  // the slice's up
        ASSERT_EQ(kos::ddal_sync_close(gC14MgrData.ddal, gC14MgrData.nitrox1), kos::DDAL_SUCCESS);
        gC14MgrData.nitrox1 = nullptr;
      }
      world.quiet_texts();
      fp.kill();
      if (c.closed) {
        const std::vector<std::string> texts = world.texts_until(c14m_detected_error_fatal);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "Driver-level operation failed, ddal_sync_ioctl of Nitrox1"),
                  1);
        EXPECT_EQ(world.lsmReport().status, appmgr::LSM_STATUS_RESET_CARD);
        EXPECT_TRUE(world.stopped());
      } else {
        world.texts_until(c14m_rosterlayer_reprovision_subscriber);
      }
      EXPECT_EQ(nitrox.release_owner(pid), c.held);
      nitrox.set_latency(std::chrono::microseconds(0));
    });
  }
}

// Scrub-subscriber off: the vSwitch is declared fatal, not scrubbed, and
// stays pended.
TEST(C14Scrub, WithoutScrubbingTheVSwitchIsFatalAndItsNextProcessPended) {
  C14mWorld::run({.keys = "C14M_SCRUB_SUB \"0\"\nerrorReboot \"0\"\n"}, [](C14mWorld& world) {
    world.storeVSwitch(3, 20, 50);
    boot(world);
    Fp fp(world, 3);
    ASSERT_EQ(fp.askVi(), vi::kStatusOk);
    world.quiet_texts();
    fp.kill();
    const std::vector<std::string> texts = world.texts_until(c14m_vswitch_scrub);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(),
              "vSwitch removal requested, vSwitch id=3 - vSwitch cleanup on function card not implemented in beta");
    EXPECT_EQ(C14Boot::s_calls.scrubs, 0u);
    EXPECT_EQ(layer().scrubsOutstanding, 0u);
    EXPECT_TRUE(layer().subs[3].scrubPending);
    Fp next(world, 3);
    EXPECT_EQ(next.askVi(), vi::kStatusPending);
  });
}

// The ends and answers of the scrub come only from whom they may: 0x87c of
// an attach the layer made, 0x3f04 from the recorded SCRUB, 0x3f03 (to
// SCRUB) from its control point.
TEST(C14Scrub, StrangersEndsAndScrubSignalsAreFreedWithALine) {
  C14mWorld::run({}, [](C14mWorld& world) {
    world.storeVSwitch(3, 20, 50);
    boot(world);
    Fp fp(world, 3);
    ASSERT_EQ(fp.askVi(), vi::kStatusOk);
    for (const ose::SIGSELECT number : {kC14mFpAttachDied, kC14mScrubDone}) {
      ose::SIGNAL* sig = ose::alloc(12, number);
      ose::put32(sig, 4, 1);
      ose::put32(sig, 8, 3);
      ose::send(&sig, world.c14m());
    }
    ose::SIGNAL* request = ose::alloc(kC14mScrubBytes, kC14mScrubRequest);
    ose::put32(request, 4, 1);
    ose::put32(request, 8, 3);
    ose::send(&request, gC14MgrData.scrubMgmt.pid);
    ose::delay(50);
    const std::string ring = world.ring();
    for (const char* line :
         {"is not the end of a forwarding process attached to: freed", "is not the answer of the recorded SCRUB: freed",
          "%Warning: SCRUB request from unknown C14M"})
      EXPECT_NE(ring.find(line), std::string::npos) << line << "\n" << ring;
    const ose::SIGSELECT done[] = {1, kC14mScrubDone};
    EXPECT_EQ(ose::receive_w_tmo(50, done), nullptr) << "no answer to a stranger";
    EXPECT_TRUE(layer().subs[3].fpRegistered);
    EXPECT_FALSE(layer().subs[3].scrubPending);
    EXPECT_EQ(C14Boot::s_calls.scrubs, 0u);
  });
}

// Waits up to `ms` (the world's clock) for `done`.
bool within(ose::OSTIME ms, const std::function<bool()>& done) {
  for (ose::OSTIME waited = 0; !done() && waited < ms; waited += 100) ose::delay(100);
  return done();
}

// The time-out bounds the time between SCRUB's answers while scrubs are
// outstanding, counted in statistics ticks (5 s): past 600 s by default,
// past the key's seconds, never at 0; the slice is then fatal.
TEST(C14Scrub, TheTimeOutEndsTheSliceOnceTheTicksSinceTheLastAnswerPassIt) {
  struct Case {
    const char* keys;
    bool enabled;
    uint32_t limit;
  };
  const Case cases[] = {{"", true, 600},
                        {"C14M_ROSTERLAYER_SCRUB_TIMEOUT_SECS \"20\"\n", true, 20},
                        {"C14M_ROSTERLAYER_SCRUB_TIMEOUT_SECS \"0\"\n", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    C14mWorld::run({.keys = c.keys}, [&](C14mWorld& world) {
      boot(world);
      world.lsmReport();  // the slice's up
      C14MgrRosterLayer& l = layer();
      ASSERT_EQ(l.scrubTimeoutEnabled, c.enabled);
      // A request SCRUB has not answered, one tick short of the limit.
      l.scrubDoneTimeoutAccumSecs = c.enabled ? c.limit - 5 : 100000;
      l.scrubsOutstanding = 1;
      if (!c.enabled) {
        ose::delay(20000);
        EXPECT_EQ(l.scrubDoneTimeoutAccumSecs, 100000u) << "not counted";
        EXPECT_FALSE(world.stopped());
        l.scrubsOutstanding = 0;
        return;
      }
      EXPECT_TRUE(within(10000, [&] { return l.scrubDoneTimeoutAccumSecs == c.limit; }));
      EXPECT_FALSE(world.stopped()) << "at the limit, not past it";
      world.texts_until(c14m_rosterlayer_scrub_timeout_exceeded, 10000);
      EXPECT_EQ(world.lsmReport().status, appmgr::LSM_STATUS_RESET_CARD);
      EXPECT_TRUE(world.stopped());
    });
  }
}

// Each answer of SCRUB starts the time-out again and counts one request
// off; an answer with none outstanding is a slice error, which ends the
// slice.
TEST(C14Scrub, AnAnswerCountsOneRequestOffAndNoneOutstandingIsASliceError) {
  for (const uint32_t outstanding : {2u, 0u}) {
    SCOPED_TRACE(outstanding);
    C14mWorld::run({}, [&](C14mWorld& world) {
      world.storeVSwitch(3, 20, 50);
      boot(world);
      C14MgrRosterLayer& l = layer();
      l.subs[3].scrubPending = true;
      l.scrubsOutstanding = outstanding;
      l.scrubDoneTimeoutAccumSecs = 15;
      ose::SIGNAL* done = ose::alloc(kC14mScrubBytes, kC14mScrubDone);
      ose::put32(done, 4, 1);
      ose::put32(done, 8, 3);
      ose::send_w_s(&done, gC14MgrData.scrubMgmt.pid, world.c14m());
      const std::string negative = "%Error: Outstanding SCRUB requests attempted to go negative";
      if (outstanding == 2) {
        world.texts_until(c14m_rosterlayer_reprovision_subscriber);
        EXPECT_FALSE(l.subs[3].scrubPending);
        EXPECT_EQ(l.scrubsOutstanding, 1u);
        EXPECT_EQ(l.scrubDoneTimeoutAccumSecs, 0u);
        EXPECT_EQ(world.ring().find(negative), std::string::npos);
      } else {
        world.texts_until(c14m_detected_error_fatal);
        EXPECT_NE(world.ring().find(negative), std::string::npos) << world.ring();
        EXPECT_EQ(l.scrubsOutstanding, 0u) << "not below 0";
        EXPECT_TRUE(world.stopped());
      }
    });
  }
}

// The words from +4 of the next signal `number` from `roster` (none within
// two seconds: empty).
std::vector<uint32_t> toldRoster(ose::PROCESS roster, ose::SIGSELECT number) {
  const ose::SIGSELECT sel[] = {1, number};
  ose::SIGNAL* sig = ose::receive_from(2000, sel, roster);
  std::vector<uint32_t> words;
  if (sig == nullptr) return words;
  for (uint32_t at = 4; at + 4 <= ose::sigsize(&sig); at += 4) words.push_back(ose::get32(sig, at));
  ose::free_buf(&sig);
  return words;
}

// Roster, found by its name: told the slice as a scrubbing entity, then the
// start and the end of each scrub; once it ends, a warning, and a roster
// started again is found and told again. Hunt and attach returns from
// anyone else are freed with a line.
TEST(C14Scrub, RosterIsToldOfTheSliceAndOfEachScrubAndFoundAgainAfterItsEnd) {
  C14mWorld::run({}, [](C14mWorld& world) {
    world.storeVSwitch(3, 20, 50);
    boot(world);
    const uint32_t slot = layer().header.slot, slice = layer().header.slice;
    const ose::PROCESS roster = world.startRoster("roster");
    EXPECT_EQ(toldRoster(roster, kRosterScrubEntityInitialized), (std::vector<uint32_t>{1, slot, slice}));
    EXPECT_EQ(layer().rosterPid, roster);

    for (const ose::SIGSELECT number : {kC14mRosterAlive, kC14mRosterDead}) {
      ose::SIGNAL* stranger = ose::alloc(kC14mRosterReturnBytes, number);
      ose::put32(stranger, 4, 1);
      ose::put32(stranger, 8, layer().rosterHuntSeq);
      ose::send(&stranger, world.c14m());
    }
    Fp fp(world, 3);
    ASSERT_EQ(fp.askVi(), vi::kStatusOk);
    fp.kill();
    EXPECT_EQ(toldRoster(roster, kRosterScrubStart), (std::vector<uint32_t>{1, 3, slot, slice}));
    EXPECT_EQ(toldRoster(roster, kRosterScrubDone), (std::vector<uint32_t>{1, 3, slot, slice}));
    const std::string ring = world.ring();
    for (const char* line : {"is not the hunt for ROSTER: freed", "is not the attach to ROSTER: freed"})
      EXPECT_NE(ring.find(line), std::string::npos) << line << "\n" << ring;
    EXPECT_EQ(layer().rosterPid, roster) << "the strangers changed nothing";
    EXPECT_EQ(toldRoster(roster, kRosterScrubEntityInitialized), std::vector<uint32_t>{}) << "told once";

    ose::kill_proc(roster);
    for (int waited = 0; waited < 200 && layer().rosterPid != 0; ++waited) ose::delay(10);
    ASSERT_EQ(layer().rosterPid, 0u);
    EXPECT_NE(world.ring().find("%Warning: C14M: ROSTER Dead"), std::string::npos) << world.ring();
    const ose::PROCESS again = world.startRoster("roster2");
    EXPECT_EQ(toldRoster(again, kRosterScrubEntityInitialized), (std::vector<uint32_t>{1, slot, slice}));
    EXPECT_EQ(layer().rosterPid, again);
  });
}

}  // namespace
}  // namespace duza::c14m
