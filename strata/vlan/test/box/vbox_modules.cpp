// The processes of the VLAN module's box test, in one test module beside
// strata: the fake broker with the VLAN tables; the fake agent in place of
// anvil, with the 21 ports of the simulator; and a process that creates a
// VLAN with a member in each of strata's two VLAN module processes through
// the broker, brings the members' links up, and writes what the agent got
// to "/ftl0/vlan.log", once for each start of strata.

#include <set>
#include <string>

#include "cairn/embmgt/signal_buffer.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "sim_box.h"

namespace vlan_box {
namespace {

using namespace loadmod;
namespace box_test = strata::box_test;
using strata::box_test::agent;
using strata::box_test::broker;
using strata::box_test::find;

constexpr uint32_t kPort5 = 0x81050000, kPort6 = 0x81060000;

void anvil_main(int, char**) { box_test::runAgent(); }

void broker_main(int, char**) {
  cairn::test::FakeBroker& b = broker();
  box_test::declarePortTables(b);
  cairn::test::FakeTable& ids = b.declare("vlanId", 1, true, 3);
  ids.named = true;
  ids.low = 1;
  ids.high = 4094;
  b.declare("vlanCfg", 1, true, 3);
  b.declare("vlanStaticAddrs", 2, true, 3).byName = true;
  b.declare("vlanIfCfg", 2, true, 3).byName = true;
  b.declare("vlanIfAdd", 2, true, 3).byName = true;
  b.declare("realmConfig", 1, true, 2);
  b.declare("subscriberConfig", 1, true);
  b.run();
}

void log(const std::string& line) { box_test::log(line, "/ftl0/vlan.log"); }

// A row of `table` created through the broker for the vRouter `realm`: the
// broker's answer.
uint32_t create(const char* table, uint32_t realm, const std::string& vlan, uint32_t index, uint32_t value) {
  cairn::cairn_SignalBuffer b;
  b.putTag(256);
  cairn::toSignal(cairn::cairn_NamedIndex_t(index, vlan.c_str()), b);
  b.putTag(257);
  cairn::toSignal(value, b);
  cairn::cairn_Signal_t* sig = b.signalBuffer();
  ose::put32(sig, cairn::kSigNo, cairn::CAIRN_CREATE);
  ose::put32(sig, cairn::kSigVersion, cairn::CAIRN_SIG_VERSION);
  ose::put32(sig, cairn::kSubRealm, realm);
  ose::put32(sig, cairn::kRequestId, index);
  ose::put32(sig, cairn::kEnvWord, ose::current_process());
  ose::put32(sig, cairn::kTableId, broker().table(table)->id);
  ose::put32(sig, cairn::kTableVersion, 1);
  ose::send(&sig, broker().pid());
  const ose::SIGSELECT answers[] = {1, cairn::CAIRN_RESPONSE};
  ose::SIGNAL* answer = ose::receive_w_tmo(20000, answers);
  if (!answer) return 0xFFFFFFFF;
  const uint32_t result = ose::get32(answer, cairn::kResult);
  ose::free_buf(&answer);
  return result;
}

// Waits (20 s at most) until `count` processes registered rows of `table`.
void awaitRegistrations(const char* table, size_t count) {
  for (const ose::OSTICK start = ose::get_ticks(); ose::get_ticks() - start < 20000; ose::delay(50)) {
    std::set<ose::PROCESS> owners;
    for (const auto& r : broker().registrations)
      if (r.table == broker().table(table)->id && !r.observer) owners.insert(r.pid);
    if (owners.size() >= count) return;
  }
}

// Waits (30 s at most) until the agent has both VLANs, each with its member,
// telling the module every second that the members' links are up.
bool bothVlansWithMembers(ose::PROCESS eth) {
  for (ose::OSTICK start = ose::get_ticks(), told = 0; ose::get_ticks() - start < 30000; ose::delay(50)) {
    if (ose::get_ticks() - told >= 1000) {
      told = ose::get_ticks();
      for (uint32_t port : {kPort5, kPort6}) {
        box_test::linkUp(agent().pid(), port, eth);
      }
    }
    size_t members = 0;
    for (const auto& [index, vlan] : agent().vlans) members += vlan.members.size();
    if (agent().vlans.size() == 2 && members == 2) return true;
  }
  return false;
}

void asker_main(int, char**) {
  hal::test::await_clients_built_after_agent({"vlan.2", "vlan.3"});
  for (int run = 1; run <= 2; ++run) {
    const ose::PROCESS eth = find("eth.1"), red = find("vlan.2"), blue = find("vlan.3");
    if (!eth || !red || !blue || !find("anvil")) {
      log("no module\n");
      break;
    }
    if (run == 1) {
      log("vlanId " + std::to_string(create("vlanId", 2, "red", 1, 10)) + " " +
          std::to_string(create("vlanId", 3, "blue", 2, 20)) + "\n");
      // A VLAN takes its members' rows once its own registration is in.
      awaitRegistrations("vlanIfAdd", 2);
      log("vlanIfAdd " + std::to_string(create("vlanIfAdd", 2, "red", 1, kPort5)) + " " +
          std::to_string(create("vlanIfAdd", 3, "blue", 2, kPort6)) + "\n");
    } else {
      // The agent keeps what the first strata gave it: start afresh.
      for (auto& [index, vlan] : agent().vlans) vlan.members.clear();
    }
    const bool ready = bothVlansWithMembers(eth);
    log("run " + std::to_string(run) + (ready ? " vlans 2 members 2" : " incomplete") + " adds " +
        std::to_string(box_test::vlanAdds(10)) + " " + std::to_string(box_test::vlanAdds(20)) + "\n");
    if (run == 2) break;
    // The next run begins when strata's VLAN module ends.
    box_test::awaitEnd(red);
  }
  log("done\n");
  box_test::idle();
}

constexpr uint32_t At(uint32_t i) { return VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(broker_main, At(2), "broker", "1.0", 0, broker_main, 16384, 20, 0, 1048576, vazi_default_sigsizes, 262144,
            0, "%p");
VAZI_POCDEF(anvil_main, At(3), "anvil", "1.0", 0, anvil_main, 16384, 20, 0, 262144, vazi_default_sigsizes, 262144, 0,
            "%p");
VAZI_POCDEF(asker_main, At(5), "asker", "1.0", 0, asker_main, 8192, 20, 0, 65536, vazi_default_sigsizes, 32768, 0,
            "%p");

}  // namespace vlan_box
