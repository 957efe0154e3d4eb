// The agent network: discovery, supervision, adverts and broadcasts between
// agents, with test agents and fake peers that publish the network's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "anvil_fixture.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/haltrace.h"
#include "loadmod/heap/heap.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace hal::test {
namespace {

// A process that publishes "ANVILNET" and keeps what it receives.
struct FakePeer {
  explicit FakePeer(const char* name) {
    ose::PROCESS block = ose::create_block((std::string(name) + ".blk").c_str(), 0, false, 0, false);
    ose::set_block_card(block, 0);
    pid = spawn(
        name, 20,
        [this] {
          utils::Dispatcher* dispatcher = nullptr;
          utils::EZNS* ezns = nullptr;
          utils::dispatch_Init(&dispatcher);
          utils::ezns_Init(&ezns, dispatcher);
          utils::ezns_RegisterName(ezns, kAgentNetName);
          for (;;) {
            ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
            const auto* b = reinterpret_cast<const uint8_t*>(sig);
            if (ose::get32(sig, 0) == AgentNetAdvertSig::kNumber)
              got.push_back({ose::sender(&sig), std::vector<uint8_t>(b, b + ose::sigsize(&sig))});
            else if (ose::get32(sig, 0) == kProbe)
              probes.push_back(std::vector<uint8_t>(b, b + ose::sigsize(&sig)));
            uint8_t kept = 0;
            utils::dispatch_DispatchSignal(dispatcher, sig, &kept);
            if (!kept) ose::free_buf(&sig);
          }
        },
        block);
  }

  struct Got {
    ose::PROCESS from;
    std::vector<uint8_t> bytes;
  };
  int advertsFrom(ose::PROCESS agent) const {
    return int(std::count_if(got.begin(), got.end(), [&](const Got& g) { return g.from == agent; }));
  }

  static constexpr ose::SIGSELECT kProbe = 0x7E70;
  ose::PROCESS pid = 0;
  std::vector<Got> got;
  std::vector<std::vector<uint8_t>> probes;
};

// An advert as `from` sends it to `to`.
void advertise(ose::PROCESS from, ose::PROCESS to, uint8_t available, uint32_t fabricAddr, uint32_t hwType = 0,
               uint32_t version = 0, ose::OSBUFSIZE size = AgentNetAdvertSig::kSize) {
  ose::SIGNAL* sig = ose::alloc(size, AgentNetAdvertSig::kNumber);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  ose::put32(sig, HalHeader::kVersion, version);
  if (size >= AgentNetAdvertSig::kSize) {
    ose::put8(sig, AgentNetAdvertSig::kAvailable, available);
    ose::put32(sig, AgentNetAdvertSig::kFabricAddr, fabricAddr);
    ose::put32(sig, AgentNetAdvertSig::kHwType, hwType);
    ose::put32(sig, AgentNetAdvertSig::kPlatType, 4);
  }
  ose::send_w_s(&sig, from, to);
}

// Ends the test program with `why` unless destroyed within `seconds` of
// real time. Agents that answer each other's adverts for ever never all
// wait: the virtual clock stands still, and so would the test, until
// ctest's time-out says nothing of the cause.
class Deadline {
 public:
  Deadline(int seconds, std::string why)
      : watchdog_([this, seconds, why = std::move(why)] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (ended_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) return;
          std::fprintf(stderr, "%s\n", why.c_str());
          std::_Exit(1);
        }) {}
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    watchdog_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread watchdog_;  // last: it starts once the rest is made
};

class AgentNetTest : public AnvilTest {
 protected:
  Deadline deadline_{20,
                     "AgentNet: the test did not end within 20 s; agents that answer each other's adverts without "
                     "end keep its virtual clock from moving"};

  static std::vector<ose::PROCESS> peersOf(AgentProcess& agent) {
    std::vector<ose::PROCESS> pids;
    agent.act([&](TestAnvil& a) {
      for (const auto& [pid, entry] : a.agentNet.peers) pids.push_back(pid);
    });
    return pids;
  }
  template <class T>
  static T in(AgentProcess& agent, T (*read)(TestAnvil&)) {
    T value{};
    agent.act([&](TestAnvil& a) { value = read(a); });
    return value;
  }
  std::string hex(ose::PROCESS pid) const {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", pid);
    return text;
  }
};

using AgentNet = AgentNetTest;

TEST_F(AgentNet, TwoAgentsRecordEachOtherOnceAndIgnoreThemselves) {
  runAgents([&] {
    AgentProcess a("anvil:255.2", 2), b("anvil:255.3", 3);
    settle();
    EXPECT_EQ(peersOf(a), std::vector<ose::PROCESS>{b.pid});
    EXPECT_EQ(peersOf(b), std::vector<ose::PROCESS>{a.pid});
    EXPECT_EQ(ringCount("\"hunt sig received from " + hex(a.pid) + "\""), 2) << "its own, and b's";
    ose::OSATTREF ref = 0;
    ASSERT_TRUE(a.act([&](TestAnvil& t) {
      EXPECT_EQ(t.agentNet.peers.at(b.pid).path, "anvil:255.3");
      EXPECT_EQ(t.agentNet.peers.at(b.pid).advertised, 0u);
      ref = t.agentNet.peers.at(b.pid).attachRef;
      // The name service reports b again: one entry, the first attach.
      hal::AgentNet::agentnet_ezns_addcb("ANVILNET-box", "anvil:255.3", t.agentNet.handle());
      hal::AgentNet::agentnet_ezns_addcb("OTHER-box", "anvil:255.3", t.agentNet.handle());
      hal::AgentNet::agentnet_ezns_addcb(nullptr, "anvil:255.3", t.agentNet.handle());
    }));
    EXPECT_NE(ref, 0u);
    settle();
    ASSERT_TRUE(a.act([&](TestAnvil& t) {
      EXPECT_EQ(t.agentNet.peers.size(), 1u);
      EXPECT_EQ(t.agentNet.peers.at(b.pid).attachRef, ref);
    }));
    EXPECT_EQ(ringCount("Adding Agent: pid("), 2);
    // The master agent of Vorn is NP 2's, by its process name.
    EXPECT_EQ(in<ose::PROCESS>(a, [](TestAnvil& t) { return t.agentNet.masterProcess(); }), a.pid);
    EXPECT_EQ(in<ose::PROCESS>(b, [](TestAnvil& t) { return t.agentNet.masterProcess(); }), 0u);
  });
}

// The master agent is the simulator's NP 0, Dulvex's NP 3 and NP 2 on
// every other platform: of agents 0, 2 and 3 of a platform, only that one
// takes itself for the master.
TEST_F(AgentNet, TheMasterAgentsFabricAddressIsThePlatforms) {
  const struct {
    agent_plat_type_t platform;
    uint32_t master;
  } cases[] = {
      {agent_plat_type_t::SimTrelis, 0}, {agent_plat_type_t::Trelis, 2}, {agent_plat_type_t::Koval, 2},
      {agent_plat_type_t::Vorn, 2},      {agent_plat_type_t::Dulvex, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(str_agent_plat_type(c.platform));
    runAgents([&] {
      AgentProcess a0("anvil:255.0", 0, c.platform), a2("anvil:255.2", 2, c.platform), a3("anvil:255.3", 3, c.platform);
      settle();
      for (AgentProcess* a : {&a0, &a2, &a3}) {
        const uint32_t fabricAddr = in<uint32_t>(*a, [](TestAnvil& t) { return t.fabricAddr; });
        const bool master = fabricAddr == c.master;
        EXPECT_EQ(in<ose::PROCESS>(*a, [](TestAnvil& t) { return t.agentNet.masterProcess(); }), master ? a->pid : 0u)
            << "agent " << fabricAddr;
        EXPECT_EQ(in<bool>(*a, [](TestAnvil& t) { return t.tmMaster(); }), master) << "agent " << fabricAddr;
      }
    });
  }
}

TEST_F(AgentNet, AnAgentThatIsEnabledAdvertisesOnceToEachPeerInOrderAndIsAnsweredOnce) {
  runAgents([&] {
    AgentProcess a("anvil:255.2", 2), b("anvil:255.3", 3);
    FakePeer p1("peer1"), p2("peer2");
    settle();
    ASSERT_EQ(peersOf(a).size(), 3u);
    ASSERT_TRUE(a.act([](TestAnvil& t) { t.device.setState(device_state_t::Enabled); }));
    settle();
    // One advert each, ascending.
    std::vector<size_t> at;
    const std::string all = ring();
    for (ose::PROCESS peer : {b.pid, p1.pid, p2.pid})
      at.push_back(all.find("txAdvert: pid(" + hex(peer) + "), avail(T)"));
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()) && at.back() != std::string::npos) << all;
    for (FakePeer* p : {&p1, &p2}) {
      ASSERT_EQ(p->advertsFrom(a.pid), 1);
      const std::vector<uint8_t>& advert = p->got[0].bytes;
      ASSERT_EQ(advert.size(), 44u);
      EXPECT_EQ(ose::get32(advert.data(), HalHeader::kVersion), 0u);
      EXPECT_EQ(ose::get8(advert.data(), HalHeader::kFlags), 0);
      EXPECT_EQ(ose::get32(advert.data(), HalHeader::kTag), 0u);
      EXPECT_EQ(ose::get8(advert.data(), AgentNetAdvertSig::kAvailable), 1);
      EXPECT_EQ(ose::get32(advert.data(), AgentNetAdvertSig::kFabricAddr), 2u);
      EXPECT_EQ(ose::get32(advert.data(), AgentNetAdvertSig::kHwType), 0u);
      EXPECT_EQ(ose::get32(advert.data(), AgentNetAdvertSig::kPlatType), 4u);
    }
    // b answered a's first advert with its own state (not Enabled), which
    // was a's first from b, answered in turn: a heard NP 3 is down, b twice
    // that NP 2 is up.
    EXPECT_EQ(in<std::vector<uint32_t>>(a, [](TestAnvil& t) { return t.recorder.remoteDowns; }),
              std::vector<uint32_t>{3});
    EXPECT_EQ(in<std::vector<uint32_t>>(b, [](TestAnvil& t) { return t.recorder.remoteUps; }),
              (std::vector<uint32_t>{2, 2}));
    EXPECT_EQ(ringCount("txAdvert: pid(" + hex(a.pid) + ")"), 1);
    EXPECT_EQ(ringCount("txAdvert: pid(" + hex(b.pid) + ")"), 2);
    // b comes up: a hears it and does not answer again.
    ASSERT_TRUE(b.act([](TestAnvil& t) { t.device.setState(device_state_t::Enabled); }));
    settle();
    EXPECT_EQ(in<std::vector<uint32_t>>(a, [](TestAnvil& t) { return t.recorder.remoteUps; }),
              std::vector<uint32_t>{3});
    EXPECT_EQ(ringCount("txAdvert: pid(" + hex(b.pid) + ")"), 2);
    EXPECT_EQ(in<np_mask_t>(a, [](TestAnvil& t) { return t.ts.activeNps; }), 0x3000);
    // A peer's first advert is answered, its second not.
    advertise(p1.pid, a.pid, 1, 5);
    settle();
    EXPECT_EQ(p1.advertsFrom(a.pid), 2);
    advertise(p1.pid, a.pid, 1, 5);
    settle();
    EXPECT_EQ(p1.advertsFrom(a.pid), 2);
    EXPECT_EQ(in<std::vector<uint32_t>>(a, [](TestAnvil& t) { return t.recorder.remoteUps; }),
              (std::vector<uint32_t>{3, 5, 5}));
  });
}

TEST_F(AgentNet, AdvertsOfStrangersOfAnotherVersionOrTooShortAreDropped) {
  runAgents([&] {
    AgentProcess a("anvil:255.2", 2);
    FakePeer p1("peer1");
    settle();
    const ose::PROCESS stranger = spawn("stranger", 20, [] { ose::receive(ose::kAnySignal); });
    advertise(stranger, a.pid, 1, 7);
    advertise(p1.pid, a.pid, 1, 8, 0, 1);
    advertise(p1.pid, a.pid, 1, 9, 0, 0, AgentNetAdvertSig::kSize - 1);
    settle();
    EXPECT_EQ(p1.advertsFrom(a.pid), 0) << "none answered";
    EXPECT_TRUE(in<std::vector<uint32_t>>(a, [](TestAnvil& t) { return t.recorder.remoteUps; }).empty());
    EXPECT_EQ(ringCount("rxAdvert: pid(" + hex(stranger) + ")"), 1) << "traced, then ignored";
    EXPECT_EQ(ringCount("rxAdvert: pid(" + hex(p1.pid) + ")"), 0);
  });
}

TEST_F(AgentNet, APeerThatAdvertisedAndEndsIsWithdrawnASilentOneIsNot) {
  runAgents([&] {
    AgentProcess a("anvil:255.2", 2), b("anvil:255.3", 3);
    FakePeer p1("peer1"), p2("peer2");
    settle();
    advertise(p1.pid, a.pid, 1, 5);
    settle();
    EXPECT_EQ(in<np_mask_t>(a, [](TestAnvil& t) { return t.ts.activeNps; }), np_bit(5));
    ose::kill_proc(p1.pid);
    settle();
    EXPECT_EQ(in<std::vector<uint32_t>>(a, [](TestAnvil& t) { return t.recorder.remoteDowns; }),
              std::vector<uint32_t>{5});
    EXPECT_EQ(in<np_mask_t>(a, [](TestAnvil& t) { return t.ts.activeNps; }), 0) << "every module withdrew it";
    ose::kill_proc(p2.pid);
    settle();
    EXPECT_EQ(in<std::vector<uint32_t>>(a, [](TestAnvil& t) { return t.recorder.remoteDowns; }),
              std::vector<uint32_t>{5});
    EXPECT_EQ(peersOf(a), std::vector<ose::PROCESS>{b.pid});
    // b, Enabled, is stopped: its network goes before its state, so a
    // learns of it from b's end, never from an advert.
    ASSERT_TRUE(b.act([](TestAnvil& t) { t.device.setState(device_state_t::Enabled); }));
    settle();
    send_new(AnvilStopSig::kNumber, b.pid, 4);
    ASSERT_TRUE(endsWithin(b.pid));
    settle();
    EXPECT_EQ(in<std::vector<uint32_t>>(a, [](TestAnvil& t) { return t.recorder.remoteDowns; }),
              (std::vector<uint32_t>{5, 3}));
    EXPECT_EQ(ringCount("rxAdvert: pid(" + hex(b.pid) + "), avail(F)"), 0);
    EXPECT_EQ(ringCount("attach sig received from " + hex(b.pid)), 1);
  });
}

TEST_F(AgentNet, ForgedHuntAndAttachSignalsAreDropped) {
  runAgents([&] {
    AgentProcess a("anvil:255.2", 2), b("anvil:255.3", 3);
    settle();
    const auto forge = [&](ose::SIGSELECT number, uint32_t length, const std::string& path, ose::PROCESS as) {
      ose::SIGNAL* sig = ose::alloc(AgentNetHuntSig::size(uint32_t(path.size())), number);
      ose::put32(sig, AgentNetHuntSig::kPathLength, length);
      std::memcpy(reinterpret_cast<char*>(sig) + AgentNetHuntSig::kPath, path.c_str(), path.size() + 1);
      ose::send_w_s(&sig, as, a.pid);
    };
    const ose::PROCESS stranger = spawn("stranger", 20, [] { ose::receive(ose::kAnySignal); });
    forge(AgentNetHuntSig::kHunt, 400, "stranger", stranger);     // a length past the signal
    forge(AgentNetHuntSig::kHunt, 8, "anvil:255.9", stranger);    // a name it does not hold
    forge(AgentNetHuntSig::kHunt, 11, "anvil:255.9", stranger);   // the same
    forge(AgentNetHuntSig::kAttach, 11, "anvil:255.3", b.pid);    // b lives
    forge(AgentNetHuntSig::kAttach, 4000, "anvil:255.3", b.pid);  // past the signal
    settle();
    EXPECT_EQ(ringCount("hunt sig from " + hex(stranger) + " dropped"), 3);
    EXPECT_EQ(ringCount("attach sig from " + hex(b.pid) + " dropped"), 2);
    EXPECT_EQ(peersOf(a), std::vector<ose::PROCESS>{b.pid});
  });
}

TEST_F(AgentNet, ABroadcastCopiesTheWholeSignalToEveryPeerItCan) {
  runAgents([&] {
    AgentProcess lone("anvil:255.2", 2);
    settle();
    ASSERT_TRUE(lone.act([](TestAnvil& t) {
      ose::SIGNAL* sig = ose::alloc(60, FakePeer::kProbe);
      const uint32_t inUse = ose::get_poolcb(ose::get_sig_poolid(ose::current_process()))->buffers_in_use;
      t.agentNet.broadcast(&sig);
      EXPECT_EQ(sig, nullptr);
      EXPECT_EQ(ose::get_poolcb(ose::get_sig_poolid(ose::current_process()))->buffers_in_use, inUse - 1)
          << "freed, with no peers";
      ose::SIGNAL* none = nullptr;
      t.agentNet.broadcast(&none);
    }));
  });
  runAgents([&] {
    AgentProcess a("anvil:255.2", 2);
    FakePeer p1("peer1"), p2("peer2"), p3("peer3");
    settle();
    const auto send = [&](bool short1, agent_hw_type_t* only) {
      ASSERT_TRUE(a.act([&](TestAnvil& t) {
        ose::SIGNAL* sig = ose::alloc(60, FakePeer::kProbe);
        for (uint32_t at = 4; at < 60; ++at) ose::put8(sig, at, uint8_t(at));
        if (short1) ose::pool_inject_exhaustion(ose::get_sig_poolid(ose::current_process()), 1);
        if (only)
          t.agentNet.multicast(&sig, *only);
        else
          t.agentNet.broadcast(&sig);
        EXPECT_EQ(sig, nullptr);
      }));
      settle();
    };
    send(false, nullptr);
    for (FakePeer* p : {&p1, &p2, &p3}) {
      ASSERT_EQ(p->probes.size(), 1u);
      ASSERT_EQ(p->probes[0].size(), 60u);
      for (uint32_t at = 4; at < 60; ++at) EXPECT_EQ(p->probes[0][at], at);
    }
    // A copy that cannot be had skips that peer only (the first).
    send(true, nullptr);
    EXPECT_EQ(p1.probes.size(), 1u);
    EXPECT_EQ(p2.probes.size(), 2u);
    EXPECT_EQ(p3.probes.size(), 2u);
    EXPECT_EQ(ringCount("no copy of signal 32368 for " + hex(p1.pid)), 1);
    // A multicast reaches the peers of one hardware type.
    advertise(p2.pid, a.pid, 1, 6, 1);
    settle();
    agent_hw_type_t np4gs3 = agent_hw_type_t::NP4GS3;
    send(false, &np4gs3);
    EXPECT_EQ(p1.probes.size(), 2u);
    EXPECT_EQ(p2.probes.size(), 2u);
    EXPECT_EQ(p3.probes.size(), 3u);
  });
}

TEST_F(AgentNet, NameServiceAndDispatcherFaultsAtCleanupAreFatal) {
  const struct {
    int after;  // allocations that succeed before one fails; -1: the dispatcher is gone
    const char* fatal;
  } cases[] = {
      {0, "level: Fatal, rc: [0x0000000F] (EZNS_UNSUB_FAIL), ANVILNET"},
      {1, "level: Fatal, rc: [0x0000000D] (EZNS_DEREG_FAIL), ANVILNET"},
      {-1, "level: Fatal, rc: [0x00000002] (DISPATCH_DEREG_FAIL), agent network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fatal);
    // A long namespace suffix: the name service's names do not fit its
    // short texts, so that each call allocates.
    runAgents([&] {
      AgentProcess a("anvil:255.2", 2, agent_plat_type_t::Vorn, "-a-long-system-name");
      settle();
      EXPECT_FALSE(a.act([&](TestAnvil& t) {
        if (c.after < 0)
          t.dispatcher_ = nullptr;
        else
          loadmod::heap_inject_exhaustion(1, uint32_t(c.after));
        t.agentNet.cleanup();
      }));
      loadmod::heap_inject_exhaustion(0);
      EXPECT_TRUE(endsWithin(a.pid));
      EXPECT_EQ(ringCount(c.fatal), 1) << ring();
    });
  }
}

}  // namespace
}  // namespace hal::test
