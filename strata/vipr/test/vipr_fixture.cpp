/*
 * Runs a real IP layer as a process of a simulated board and gives the test a way into it. run()
 * prepares the profile and the platform; its body then starts the broker, the agent and the lower
 * layers, and the layer after them, since it talks to them as it comes up. Rows reach the layer
 * directly or through the broker. For its inner state, act() leaves a function in `step` and
 * signals the layer, which runs it between its own signals and reports back. `ip` points to an
 * object on that process's stack, so it is usable only after startIp() and within run().
 */
#include "vipr_fixture.h"

#include <fstream>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "hal/api/halapi.h"
#include "strata/layer/lcm.h"

namespace strata::test {
namespace {

// The two halves of the act() handshake. TestVipr takes kStep before Vipr sees it, so the number
// must not be one the layer handles itself.
constexpr ose::SIGSELECT kStep = 0x7E30, kStepDone = 0x7E31;

class KeepingLoopback : public Loopback {
 public:
  explicit KeepingLoopback(std::vector<ose::SIGSELECT>& kept) : kept_(kept) {}
  void l_initMgt(uint32_t) override {}
  // Returning kHandled means the signal has been dealt with, so it is freed here once its number
  // is noted. The list belongs to StandInShare and has to outlive the layer.
  int l_rxCtl(ose::SIGNAL** sig) override {
    kept_.push_back(ose::get32(*sig, 0));
    ose::free_buf(sig);
    return Layer::kHandled;
  }

 private:
  std::vector<ose::SIGSELECT>& kept_;
};

// Both conversions report success without touching a field, so such a table can be registered and
// replayed but carries no data.
class NamedTable : public cairn::em_Table {
 public:
  using em_Table::em_Table;
  bool toSignal_(cairn::cairn_SignalBuffer&) override { return true; }
  bool fromSignal_(cairn::cairn_SignalBuffer&) override { return true; }
};

cairn::em_TableProps_t propsOf(const char* name) { return {name, 1, 0, nullptr, 0}; }
// makeTable() indexes this array by the ShareTable value, so the names have to stand in the order
// of that enumeration.
const cairn::em_TableProps_t kShareTables[] = {
    propsOf("ipAddrMib"),     propsOf("ipPing"),           propsOf("webIpPing"),
    propsOf("ipTraceRt"),     propsOf("webIpTraceRt"),     propsOf("ip_arp_dynamic"),
    propsOf("ip_arp_static"), propsOf("ip_arp_stats"),     propsOf("ip_arp_settings"),
    propsOf("arp_flush"),     propsOf("icmp_cfg"),         propsOf("icmp_stats"),
    propsOf("realmConfig"),   propsOf("subscriberConfig"), propsOf("ip_acl_cfg"),
    propsOf("ip_acl_status"), propsOf("ip_acl_rule_cfg"),  propsOf("ip_acl_rule_status"),
    propsOf("ip_if_acl_cfg"), propsOf("ip_if_acl_status"), propsOf("ip_if_acl_rule_status"),
};
static_assert(std::size(kShareTables) == size_t(ShareTable::ip_if_acl_rule_status) + 1);
const cairn::em_TableProps_t kSystemPing = propsOf("systemPing"), kSystemWebPing = propsOf("systemWebPing");

}  // namespace

std::unique_ptr<cairn::em_Table> StandInShare::makeSystemPing(Vipr& layer, bool web, const cairn::cairn_NamedIndex_t&) {
  return std::make_unique<NamedTable>(layer.l_agent(), web ? &kSystemWebPing : &kSystemPing, cairn::OWNER,
                                      cairn::kDefaultSubRealm);
}

std::unique_ptr<cairn::em_Table> StandInShare::makeTable(Vipr& layer, ShareTable which, cairn::em_RegType_t type,
                                                         uint32_t subRealm) {
  return std::make_unique<NamedTable>(layer.l_agent(), &kShareTables[size_t(which)], type, subRealm);
}

std::unique_ptr<Loopback> StandInShare::makeLoopback(Vipr&) {
  return std::make_unique<KeepingLoopback>(loopbackSignals);
}

// The done signal goes out only after step() has returned, so whatever the step changed is
// complete when act() continues.
bool TestVipr::l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) {
  if (ose::get32(*sig, 0) != kStep) return Vipr::l_rxSig(sig, sender);
  ose::free_buf(sig);
  step();
  ose::SIGNAL* done = ose::alloc(4, kStepDone);
  ose::send(&done, sender);
  return true;
}

void ViprTest::run(const Board& board, const std::function<void()>& body) {
  // Written before LayerTest::run(), so the file is in place when the platform starts.
  if (board.fakeHal) std::ofstream(root.path() + "/ftl0/cfgUtil", std::ios::binary) << "FAKE_OUT_HAL \"1\"\n";
  LayerTest::run(
      [&] {
        hal::halapi_reset_module_state();
        startPlatform(profileWith({{"system.platform = 5", "system.platform = " + std::to_string(board.platform)},
                                   {"card.0.ip = 10.0.0.1", "card.0.ip = " + board.ip},
                                   {"card.0.mask = 255.255.255.0", "card.0.mask = " + board.mask}}));
        body();
        // The peers and the agent are released here, inside the kernel's first process, before
        // LayerTest::run() returns.
        ip = nullptr;
        peers.clear();
        agent.reset();
      },
      false);
}

void ViprTest::startBroker() {
  broker.declare("if_cfg", 1, true, 3);
  broker.declare("if_stack_cfg", 2, true, 3);
  broker.declare("ipCfg", 0, true, 3);
  broker.declare("ipIfAdd", 1, true, 3);
  broker.declare("ipIfCfg", 1, true, 3);
  broker.declare("ipIfAddr", 2, true, 3);
  broker.declare("ipRedirectTraffic", 1, true, 3);
  broker.declare("ip_arp_static", 2, true, 3);
  for (const char* table : {"ip_arp_settings", "icmp_cfg"}) broker.declare(table, 0, true, 3);
  broker.start();
}

FakeHalAgent& ViprTest::startAgent() {
  agent = std::make_unique<FakeHalAgent>();
  agent->start();
  // Lets the agent publish its services before a layer looks for them.
  settle();
  return *agent;
}

FakePeer& ViprTest::lower(const char* name) {
  peers.push_back(std::make_unique<FakePeer>(name, [](ose::SIGNAL** sig) {
    if (ose::get32(*sig, 0) != LCM_connRqst::kNumber) {
      ose::free_buf(sig);
      return;
    }
    // These fields are read out first because answerConnect() is handed the signal and they are
    // needed after it.
    const LayerIfIndex requester{ose::get32(*sig, LCM_connRqst::kRequester)};
    const ose::PROCESS to = ose::get32(*sig, LCM_connRqst::kPid);
    LayerIfIndex asked{ose::get32(*sig, LCM_connRqst::kAsked)};
    // A request for interface 0 names no particular one, so it is given number 1 with the same
    // layer and direction.
    if (idOf(asked.ifId()) == 0) asked = makeIfIndex(asked.layerId(), makeLayerIfId(dirOf(asked.ifId()), 1));
    answerConnect(sig);
    LcmMac mac;
    // 0x02 in the first octet marks a locally administered address. The last octet is the low byte
    // of the layer id, which tells ports apart.
    mac.octets[0] = 0x02;
    mac.octets[5] = uint8_t(asked.layerId());
    ose::SIGNAL* link = LCM_linkState::make(requester, asked, kUp, mac, {}, mac, 1000);
    ose::send(&link, to);
  }));
  // The reference survives later calls, because the vector holds pointers and growing it does not
  // move the peers.
  return *peers.back();
}

void ViprTest::startIp(uint8_t vRouter) {
  vRouter_ = vRouter;
  const std::string name = "ip." + std::to_string(vRouter);
  // The process does not run until ose::start(), so the environment set below is complete before
  // the layer can read it.
  ipPid = ose::create_process(
      ose::OS_PRI_PROC, name.c_str(),
      [this, vRouter] {
        TestVipr self(0, vRouter);
        ip = &self;
        self.l_main();
      },
      0, 16, 0, 0, nullptr, 0, 0);
  for (auto [key, value] : {std::pair{"VAZI_SUBSCRIBER", "0"}, std::pair{"LAYER_MGR", "1"}, std::pair{"SLOT", "1"}})
    ose::set_env(ipPid, key, value);
  ose::set_env(ipPid, "VAZI_REALM", std::to_string(vRouter).c_str());
  ose::start(ipPid);
  // Gives the new process time to build the layer and set `ip`, which act() relies on.
  pass(20);
}

// Blocks until the step is done, so `what` may capture the caller's locals by reference. It must
// not be called from inside a step, where the layer would wait for itself.
void ViprTest::act(const std::function<void()>& what) {
  ip->step = what;
  send_new(kStep, ipPid);
  take(kStepDone);
}

RowAnswer ViprTest::row(ose::SIGSELECT op, const std::string& table,
                        std::function<void(cairn::cairn_SignalBuffer&)> fill, uint16_t flags, uint32_t requestId) {
  return askRow(ipPid, {op, tableId(table), subRealm(), flags, cairn::CAIRN_SIG_VERSION, requestId, std::move(fill)});
}

RowAnswer ViprTest::viaBroker(ose::SIGSELECT op, const std::string& table,
                              std::function<void(cairn::cairn_SignalBuffer&)> fill, uint16_t flags) {
  // Ids start at 101 and rise with each call, which keeps them apart from the 7 that row() uses by
  // default.
  RowAnswer answer = askRow(broker.pid(), {op, tableId(table), subRealm(), flags, cairn::CAIRN_SIG_VERSION,
                                           ++brokerRequests_, std::move(fill)});
  pass(20);
  return answer;
}

// Returns null when there is no interface over `lower`. The object belongs to the layer, so its
// members should be read inside act().
ViprDnlink* ViprTest::dnlink(uint32_t lower) {
  ViprDnlink* found = nullptr;
  act([&] { found = static_cast<ViprDnlink*>(ip->l_findIfConn({lower})); });
  return found;
}

void ViprTest::startOverPorts(uint8_t vRouter) {
  startBroker();
  startAgent();
  lower("eth.1");
  startIp(vRouter);
  pass(50);
}

std::function<void(cairn::cairn_SignalBuffer&)> ifAddRow(uint32_t lower) {
  return [lower](cairn::cairn_SignalBuffer& b) { cairn::test::put_u32(b, 256, lower); };
}

std::function<void(cairn::cairn_SignalBuffer&)> addrRow(uint32_t lower, uint32_t address, uint32_t mask) {
  return [=](cairn::cairn_SignalBuffer& b) {
    cairn::test::put_u32(b, 256, lower);
    cairn::test::put_u32(b, 257, address);
    // A mask of 0 leaves field 258 out altogether instead of sending a zero mask.
    if (mask) cairn::test::put_u32(b, 258, mask);
  };
}

}  // namespace strata::test
