// The redundancy-service monitor against an event manager and a tandem
// service played by the test's process.

#include <gtest/gtest.h>

#include "ose/bytes.h"
#include "strata/vrrp/vrrp_evt.h"
#include "vrrp_fixture.h"

namespace strata::test {
namespace {

class TandemMonitor : public VrrpTest {
 protected:
  // The requests the monitor sent to the test's process: the event ids of
  // the registrations, and how many state requests.
  std::vector<uint32_t> registrations() {
    std::vector<uint32_t> ids;
    static const ose::SIGSELECT kReg[] = {1, kEvtRegReq};
    while (ose::SIGNAL* sig = ose::receive_w_tmo(0, kReg)) {
      ids.push_back(ose::get32(sig, kEvtRegEvent));
      ose::free_buf(&sig);
    }
    return ids;
  }
  int stateRequests() {
    int n = 0;
    static const ose::SIGSELECT kReq[] = {1, kTandemStateReq};
    while (ose::SIGNAL* sig = ose::receive_w_tmo(0, kReq)) {
      ++n;
      ose::free_buf(&sig);
    }
    return n;
  }
  // A signal of `number` with `word` at `at`, from the test's process.
  void deliver(ose::SIGSELECT number, size_t size, size_t at, uint32_t word, bool half = false) {
    ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(size), number);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
    if (half)
      ose::put16(sig, at, uint16_t(word));
    else
      ose::put32(sig, at, word);
    ose::send(&sig, ose::current_process());
    static const ose::SIGSELECT kAny[] = {0};
    ose::SIGNAL* got = ose::receive_w_tmo(10, kAny);
    ASSERT_NE(got, nullptr);
    if (!vrrp->vrrp_handleSignal(&got)) ose::free_buf(&got);
  }
  void regResponse(uint32_t event) { deliver(kEvtRegRsp, kEvtRegSize, kEvtRegEvent, event); }
  void stateResponse(uint16_t elected) {
    deliver(kTandemStateRsp, kTandemStateSize, kTandemStateElected, elected, true);
  }
  void election(uint32_t event) { deliver(kEvtDelivered, 16, kEvtDeliveredId, event); }

  // Both services attached and answered: the monitor follows.
  void follow(uint16_t elected) {
    host.evtMgr = host.tandem = ose::current_process();
    vrrp->vrrp_handleEvtMgrAttached();
    vrrp->vrrp_handleTandemAttached();
    EXPECT_EQ(registrations(), (std::vector<uint32_t>{kTandemElected, kTandemNotElected}));
    regResponse(kTandemElected);
    regResponse(kTandemNotElected);
    EXPECT_EQ(stateRequests(), 1);
    stateResponse(elected);
    EXPECT_EQ(vrrp->monitor.state, strata::TandemMonitor::kFollowing);
  }
};

TEST_F(TandemMonitor, TypicalCourse) {
  inEngine([&] {
    strata::TandemMonitor& m = vrrp->monitor;
    host.evtMgr = host.tandem = ose::current_process();
    vrrp->vrrp_handleEvtMgrAttached();
    EXPECT_EQ(m.state, strata::TandemMonitor::kEvtMgrOnly);
    vrrp->vrrp_handleTandemAttached();
    EXPECT_EQ(m.state, strata::TandemMonitor::kRegistering);
    EXPECT_EQ(registrations(), (std::vector<uint32_t>{kTandemElected, kTandemNotElected}));
    regResponse(kTandemElected);
    EXPECT_EQ(m.state, strata::TandemMonitor::kAnswered);
    EXPECT_FALSE(m.registered);
    regResponse(kTandemNotElected);
    EXPECT_EQ(m.state, strata::TandemMonitor::kStateAsked);
    EXPECT_TRUE(m.registered);
    EXPECT_EQ(stateRequests(), 1);
    stateResponse(0);
    EXPECT_EQ(m.state, strata::TandemMonitor::kFollowing);
    EXPECT_EQ(m.tandemState, kTandemBackup);
    election(kTandemElected);
    EXPECT_EQ(m.tandemState, kTandemMaster);
    election(kTandemNotElected);
    EXPECT_EQ(m.tandemState, kTandemBackup);
    election(0x4c0001);
    EXPECT_EQ(m.tandemState, kTandemBackup);
    settle();
    EXPECT_EQ(texts(vrrpevt_generic_debug.id).back(), "Received an unexpected event from the event manager");
    // Every transition, with or without an action.
    EXPECT_EQ(events(vrrpevt_state_transition.id), 9);
    EXPECT_EQ(texts(vrrpevt_state_transition.id).front(), "tandemMon");
    EXPECT_EQ(events(vrrpevt_unexpected_state_transition.id), 0);
  });
}

TEST_F(TandemMonitor, NoTandemNodeMeansMaster) {
  inEngine([&] {
    follow(1);
    EXPECT_EQ(vrrp->monitor.tandemState, kTandemMaster);
    election(kTandemNotElected);
    EXPECT_EQ(vrrp->monitor.tandemState, kTandemBackup);
  });
}

TEST_F(TandemMonitor, AResponseForAnEventNotPendingChangesNothing) {
  inEngine([&] {
    strata::TandemMonitor& m = vrrp->monitor;
    host.evtMgr = host.tandem = ose::current_process();
    vrrp->vrrp_handleEvtMgrAttached();
    vrrp->vrrp_handleTandemAttached();
    registrations();
    regResponse(0x4c0001);
    EXPECT_EQ(m.pending.size(), 2u);
    EXPECT_EQ(m.state, strata::TandemMonitor::kAnswered);
    regResponse(kTandemElected);
    regResponse(kTandemNotElected);
    EXPECT_EQ(m.state, strata::TandemMonitor::kStateAsked);
  });
}

TEST_F(TandemMonitor, TheTandemServiceDyingAndComingBack) {
  inEngine([&] {
    strata::TandemMonitor& m = vrrp->monitor;
    follow(1);
    vrrp->vrrp_handleTandemDied();
    EXPECT_EQ(m.state, strata::TandemMonitor::kEvtMgrOnly);
    EXPECT_EQ(m.tandemState, kTandemUnknown);
    vrrp->vrrp_handleTandemAttached();
    EXPECT_EQ(m.state, strata::TandemMonitor::kStateAsked);
    EXPECT_TRUE(registrations().empty());
    EXPECT_EQ(stateRequests(), 1);
  });
}

TEST_F(TandemMonitor, TheEventManagerDyingForcesNewRegistrations) {
  inEngine([&] {
    strata::TandemMonitor& m = vrrp->monitor;
    follow(1);
    vrrp->vrrp_handleEvtMgrDied();
    EXPECT_EQ(m.state, strata::TandemMonitor::kTandemOnly);
    EXPECT_EQ(m.tandemState, kTandemUnknown);
    EXPECT_FALSE(m.registered);
    vrrp->vrrp_handleEvtMgrAttached();
    EXPECT_EQ(m.state, strata::TandemMonitor::kRegistering);
    EXPECT_EQ(registrations(), (std::vector<uint32_t>{kTandemElected, kTandemNotElected}));
  });
}

TEST_F(TandemMonitor, WhatDoesNotFitTheStateIsUnexpected) {
  inEngine([&] {
    host.evtMgr = ose::current_process();
    regResponse(kTandemElected);
    vrrp->vrrp_handleEvtMgrAttached();
    vrrp->vrrp_handleEvtMgrAttached();
    settle();
    EXPECT_EQ(vrrp->monitor.state, strata::TandemMonitor::kEvtMgrOnly);
    EXPECT_EQ(events(vrrpevt_unexpected_state_transition.id), 2);
  });
}

TEST_F(TandemMonitor, SignalsFromOtherProcessesAreNotTaken) {
  inEngine([&] {
    follow(0);
    host.evtMgr = host.tandem = 0x7fffff;  // someone else
    election(kTandemElected);
    stateResponse(1);
    EXPECT_EQ(vrrp->monitor.tandemState, kTandemBackup);
  });
}

TEST_F(TandemMonitor, TheServiceStateRaisesAdvertisedPriority) {
  inEngine([&] {
    vrrp->monitor.tandemPreference = 100;
    VrrpVirtRouter& r = addRouter(7, 200);
    follow(1);
    vrrp->sendAdvertisement(r, false);
    EXPECT_EQ(takeSent().at(0).priority(), 254);
    election(kTandemNotElected);
    vrrp->sendAdvertisement(r, false);
    EXPECT_EQ(takeSent().at(0).priority(), 200);
  });
}

}  // namespace
}  // namespace strata::test
