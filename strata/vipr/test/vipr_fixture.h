// Running the IP layer in a test: the layers' test kernel on a card of the
// board asked for (its platform type and management address), the fake
// broker with the tables the layer replays, the fake HAL agent, lower
// layers played by the test, and the layer "ip.<vRouter>", whose steps the
// test runs inside its process.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hal/api/fake_hal_agent.h"
#include "layer_fixture.h"
#include "strata/vipr/vipr.h"

namespace strata::test {

using hal::test::FakeHalAgent;

struct Board {
  uint32_t platform = 5;
  std::string ip = "10.0.0.1";
  std::string mask = "255.255.255.0";
  bool fakeHal = false;  // FAKE_OUT_HAL set
};

// The layer with a step hook, as TestLayer has one.
class TestVipr : public Vipr {
 public:
  using Layer::l_halPid;
  using Layer::l_halWanted;
  using Layer::l_printLevel;
  using Vipr::Vipr;
  bool l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) override;
  std::function<void()> step;
};

// The second share as the tests see it: the default objects, but a
// loopback layer that keeps what it is handed, and its tables known by
// their names (no field, the agent's default operations).
struct StandInShare : ViprShareFactory {
  std::unique_ptr<Icmp> makeIcmp(Vipr& l) override { return viprDefaultShare().makeIcmp(l); }
  std::unique_ptr<ArpCache> makeArpCache(ViprDnlink& i) override { return viprDefaultShare().makeArpCache(i); }
  std::unique_ptr<AclTbl> makeAclTbl(Vipr& l) override { return viprDefaultShare().makeAclTbl(l); }
  std::unique_ptr<SessionTbl> makePingTbl(Vipr& l) override { return viprDefaultShare().makePingTbl(l); }
  std::unique_ptr<SessionTbl> makeTraceRtTbl(Vipr& l) override { return viprDefaultShare().makeTraceRtTbl(l); }
  std::unique_ptr<Vrrp> makeVrrp(Vipr& l) override { return viprDefaultShare().makeVrrp(l); }
  std::unique_ptr<Loopback> makeLoopback(Vipr& l) override;
  std::unique_ptr<EchoResponder> makeEchoResponder(Vipr& l) override { return viprDefaultShare().makeEchoResponder(l); }
  std::unique_ptr<RedirectTrafficTable> makeRedirectTraffic(Vipr& l) override {
    return viprDefaultShare().makeRedirectTraffic(l);
  }
  std::unique_ptr<if_cfgBaseTable> makeIfCfgClient(Vipr& l, uint32_t s) override {
    return viprDefaultShare().makeIfCfgClient(l, s);
  }
  std::unique_ptr<cairn::em_Table> makeSystemPing(Vipr& l, bool web, const cairn::cairn_NamedIndex_t& v) override;
  std::unique_ptr<cairn::em_Table> makeTable(Vipr& l, ShareTable w, cairn::em_RegType_t t, uint32_t s) override;
  std::vector<ose::SIGSELECT> loopbackSignals;
};

class ViprTest : public LayerTest {
 protected:
  // Runs `body` as the first process of a fresh kernel on `board`.
  void run(const Board& board, const std::function<void()>& body);

  // Makes the layers built from now on use `share`.
  void installShare() { viprInstallShare(&share); }
  void TearDown() override { viprInstallShare(nullptr); }
  StandInShare share;

  // Starts the broker with the layer's tables declared.
  void startBroker();
  // Starts the fake agent (with its services published).
  FakeHalAgent& startAgent();
  // A lower layer's process: it accepts every connect and then reports its
  // link up to the connecting interface.
  FakePeer& lower(const char* name);
  // Starts the layer of vRouter `vRouter` of vSwitch 0 on slot 1.
  void startIp(uint8_t vRouter);
  // Runs `what` in the layer's process and waits until it is done.
  void act(const std::function<void()>& what);
  // Lets the processes run `ms` milliseconds of the clock.
  static void pass(ose::OSTIME ms) { ose::delay(ms); }

  // A row request to the layer, as the broker routes it, and its answer;
  // `wait` 0 sends it and takes no answer.
  RowAnswer row(ose::SIGSELECT op, const std::string& table, std::function<void(cairn::cairn_SignalBuffer&)> fill,
                uint16_t flags = 0, uint32_t requestId = 7);
  uint32_t subRealm() const { return vRouter_; }

  // The downlink over `lower`, read in the layer's process.
  ViprDnlink* dnlink(uint32_t lower);

  // A row request through the broker, which stores what the layer accepts,
  // and its answer.
  RowAnswer viaBroker(ose::SIGSELECT op, const std::string& table, std::function<void(cairn::cairn_SignalBuffer&)> fill,
                      uint16_t flags = 0);
  // The broker, the agent, Ethernet ports played by "eth.1" and the layer
  // of `vRouter`, settled.
  void startOverPorts(uint8_t vRouter);

  TestVipr* ip = nullptr;
  ose::PROCESS ipPid = 0;
  std::unique_ptr<FakeHalAgent> agent;
  std::vector<std::unique_ptr<FakePeer>> peers;

 private:
  uint8_t vRouter_ = 0;
  uint32_t brokerRequests_ = 100;
};

// Lower-layer indexes of slot 1.
constexpr uint32_t kMgmtPort = 0x71000000;
constexpr uint32_t ethPort(uint32_t port) { return 0x81000000 | port << 16; }

// Writers of the ipIfAdd and ipIfAddr fields.
std::function<void(cairn::cairn_SignalBuffer&)> ifAddRow(uint32_t lower);
std::function<void(cairn::cairn_SignalBuffer&)> addrRow(uint32_t lower, uint32_t address, uint32_t mask = 0);

}  // namespace strata::test
