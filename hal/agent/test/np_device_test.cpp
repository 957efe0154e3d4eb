// The NP device as a whole: each board's DMUs and ports, and a device that
// comes up in an agent over the card's NPs of the model (the device server
// with the NPs' PHYs, the fabric driver, the model's driver).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "anvil_fixture.h"
#include "board/np_devices.h"
#include "hal/agent/haltrace.h"
#include "hw/np4gs3/np_model.h"

namespace hal::test {
namespace {

using State = device_state_t;

// Walks the DMUs in the NP's order and the ports within each; a null argument starts either walk
// and a null result ends it. The tests below rely on this order when they compare ids and names by
// position.
std::vector<NPPort*> ports_of(NP& np) {
  std::vector<NPPort*> ports;
  for (NPDMU* dmu = np.getNextDMU(nullptr); dmu; dmu = np.getNextDMU(dmu))
    for (NPPort* port = dmu->getNextPort(nullptr); port; port = dmu->getNextPort(port)) ports.push_back(port);
  return ports;
}

// A function template, so that each instantiation has the same plain signature and fits the
// function pointer in the case table. The board is handed back as its NP base.
template <class Board>
std::unique_ptr<NP> board(TestAnvil& agent, uint32_t expectedPorts) {
  return std::make_unique<Board>(uint16_t(2), agent, anvil_plat_config_s{}, bootPicocodeElfFile, daslHexFile,
                                 operationalElfFile, np3c_bootPicocodeElfFile, np3c_operationalElfFile, expectedPorts,
                                 "/pci.0/np4gs3.0");
}

class NpBoardDevice : public AnvilTest {};

// One agent process for each board, with the NP built and destroyed inside the agent.
TEST_F(NpBoardDevice, EachBoardOwnsItsDmusAndAPortForEachNameItExpects) {
  const struct {
    const char* name;
    agent_plat_type_t platform;
    std::unique_ptr<NP> (*make)(TestAnvil&, uint32_t);
    uint32_t expected;
    // An id holds the DMU's index in its low two bits and the port's number above them. Port 4 of
    // DMU C is 4 << 2 | 2 = 0x12, so Dulvex goes from 0x01 to 0x12 where Trelis goes to 0x02.
    // Losing ports 0 to 3 of that DMU also takes 22 ports down to 18.
    std::vector<uint8_t> firstIds;  // the first ports' ids in order
    uint8_t cpPort;
  } cases[] = {
      {"Vorn", agent_plat_type_t::Vorn, board<NP_Vorn>, 4, {0x00, 0x01, 0x02, 0x03}, 65},
      {"Trelis", agent_plat_type_t::Trelis, board<NP_Trelis>, 22, {0x00, 0x01, 0x02, 0x06, 0x0A}, 65},
      // DMU C of Dulvex has ports 4 to 9 only.
      {"Dulvex", agent_plat_type_t::Dulvex, board<NP_Trelis>, 18, {0x00, 0x01, 0x12, 0x16, 0x1A}, 65},
      {"Koval", agent_plat_type_t::Koval, board<NP_Koval>, 1, {0x00}, 65},
      // DMU A of the simulator hands out no port.
      {"SimTrelis", agent_plat_type_t::SimTrelis, board<NP_Sim_Trelis>, 21, {0x01, 0x02, 0x06}, 0},
  };
  runAgents([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // The platform matters beside the class: NP_Trelis serves both Trelis and Dulvex, and its
      // ports differ by the platform the agent was given.
      AgentProcess agent("anvil:255.2", 2, c.platform);
      ASSERT_TRUE(agent.act([&](TestAnvil& t) {
        std::unique_ptr<NP> np = c.make(t, c.expected);
        const std::vector<NPPort*> ports = ports_of(*np);
        // A wrong count does not stop the test here, which is why the next loop is bounded by both
        // sizes.
        EXPECT_EQ(ports.size(), c.expected);
        for (size_t i = 0; i < c.firstIds.size() && i < ports.size(); ++i)
          EXPECT_EQ(ports[i]->getPortId(), c.firstIds[i]);
        // The lookup by id must give back the very object the walk found, so a duplicate id would
        // show here.
        for (NPPort* port : ports) EXPECT_EQ(np->getPort(port->getPortId()), port) << int(port->getPortId());
        EXPECT_EQ(np->getCpPort(), c.cpPort);
        uint32_t dmus = 0;
        // DMUs are counted apart from ports because a DMU may have none: SimTrelis still has four
        // although DMU A adds nothing to the port list.
        for (NPDMU* dmu = np->getNextDMU(nullptr); dmu; dmu = np->getNextDMU(dmu)) ++dmus;
        EXPECT_EQ(dmus, c.platform == agent_plat_type_t::Koval ? 1u : 4u);
      }));
      // The agent is stopped and seen to end before the next board's agent starts.
      send_new(AnvilStopSig::kNumber, agent.pid, 4);
      EXPECT_TRUE(endsWithin(agent.pid));
    }
  });
}

TEST_F(NpBoardDevice, KovalsDmuIgnoresTheCrcAndSendsAndReceivesOnEveryPort) {
  runAgents([&] {
    AgentProcess agent("anvil:255.2", 2, agent_plat_type_t::Koval);
    ASSERT_TRUE(agent.act([&](TestAnvil& t) {
      std::unique_ptr<NP> np = board<NP_Koval>(t, 1);
      const NPDMU* dmu = np->getNextDMU(nullptr);
      // The shift binds tighter than the mask, so this tests bit 18 of word 1.
      EXPECT_TRUE(dmu->adminConfig(1) & 1u << 18) << "Ignore_CRC";
      EXPECT_EQ(dmu->adminConfig(1) & 0x3FF, 0x3FFu) << "TX_Ena";
      // Shifted first and then masked: bits 20 to 29 of word 2, ten bits as for transmit in the
      // low end of word 1.
      EXPECT_EQ(dmu->adminConfig(2) >> 20 & 0x3FF, 0x3FFu) << "RX_Ena";
      // Id 0x01 is port 0 of the second DMU, which this board does not have, so the lookup gives
      // null.
      EXPECT_EQ(np->getPort(0x01), nullptr) << "one DMU only";
    }));
    send_new(AnvilStopSig::kNumber, agent.pid, 4);
    EXPECT_TRUE(endsWithin(agent.pid));
  });
}

TEST_F(NpBoardDevice, TheGigabitListNamesThePortsAndTheLastOpenStartsTheRestUpToEnabled) {
  runAgents(
      [&] {
        AgentProcess agent("anvil:255.2", 2);
        // The qualified name runs NP's own devInit even where the device's class overrides it.
        ASSERT_TRUE(agent.act([&](TestAnvil& t) { t.device.NP::devInit(); }));
        State state = State::Genesis;
        // The start goes on after devInit returns, so the state is polled, for at most 600 rounds
        // of 10 ms on the virtual clock. It is read inside the agent and copied out.
        for (int i = 0; i < 600 && state != State::Enabled; ++i) {
          ose::delay(10);
          agent.act([&](TestAnvil& t) { state = t.device.state(); });
        }
        ASSERT_EQ(state, State::Enabled) << ring();
        ASSERT_TRUE(agent.act([&](TestAnvil& t) {
          const std::vector<NPPort*> ports = ports_of(t.device);
          ASSERT_EQ(ports.size(), 4u);
          for (size_t k = 0; k < ports.size(); ++k) {
            // Names follow the walk's order: the k-th port has the k-th device of the list.
            EXPECT_EQ(ports[k]->getPortName(), "/pci.0/np4gs3.0/npserdes." + std::to_string(k));
            EXPECT_EQ(ports[k]->getIfState(), npport_if_state_t::Unregistered) << k;
          }
          EXPECT_EQ(t.device.openedPorts(), 4u);
          for (NPDMU* dmu = t.device.getNextDMU(nullptr); dmu; dmu = t.device.getNextDMU(dmu))
            EXPECT_EQ(dmu->getState(), npdmu_state_t::Up);
        }));
        // The ports' PHYs answer from the model's carriers: without
        // autonegotiation a Gigabit port's link is its signal detect.
        ASSERT_TRUE(agent.act([&](TestAnvil& t) {
          hw::np4gs3::NpDevice* model = board::card_np_model(0);
          ASSERT_NE(model, nullptr);
          for (NPPort* port : ports_of(t.device)) {
            // Autonegotiation goes off before the carrier is touched, since the link equals signal
            // detect only without it. Reading the link with the carrier on and then off shows that
            // the value is not stuck.
            port->setAutoneg(0);
            hw::np4gs3::np_set_port_carrier(model, port->getPortId(), true);
            EXPECT_EQ(port->queryLinkState(), 1) << int(port->getPortId());
            hw::np4gs3::np_set_port_carrier(model, port->getPortId(), false);
            EXPECT_EQ(port->queryLinkState(), 0) << int(port->getPortId());
          }
        }));
        // These counts are also the baseline for the repeat below: four reconfigurations for four
        // ports and one start of the timer. The same numbers must stand after the extra state
        // event.
        EXPECT_EQ(ringCount("setPortDDalFD: calling NP's ddalInitComplete, all ports open 4"), 1);
        EXPECT_EQ(ringCount("port Reconfigured after Device Enabled"), 4) << "every port once Enabled";
        EXPECT_EQ(ringCount("STARTING CONFIG TIMER"), 1);

        // Once Enabled a DMU's state event configures nothing again; a list
        // skips its empty lines and names no port past the last.
        ASSERT_TRUE(agent.act([&](TestAnvil& t) {
          // Raises the DMU's state event a second time, now that the device is Enabled.
          t.device.getNextDMU(nullptr)->portsUp();
          NPDMU* first = t.device.getNextDMU(nullptr);
          // Five names among empty lines for four ports: the empty lines use up no port, /x/a to
          // /x/d go to ports 0 to 3, and /x/e finds no port left.
          t.device.ddalParseDevList(first->getNextPort(nullptr), first, "\n/x/a\n\n/x/b\n/x/c\n/x/d\n/x/e\n");
          const std::vector<NPPort*> ports = ports_of(t.device);
          const char* const names[] = {"/x/a", "/x/b", "/x/c", "/x/d"};
          for (size_t k = 0; k < ports.size(); ++k) EXPECT_EQ(ports[k]->getPortName(), names[k]);
        }));
        // Lets the agent work off what the calls above set going; without it the unchanged counts
        // would prove nothing.
        settle();
        EXPECT_EQ(ringCount("STARTING CONFIG TIMER"), 1);
        EXPECT_EQ(ringCount("port Reconfigured after Device Enabled"), 4);
        ASSERT_TRUE(agent.act([&](TestAnvil& t) {
          EXPECT_EQ(t.device.openedPorts(), 4u) << "the unknown devices did not open";
          // NP's own cleanup again by qualified name; it takes the device back to Genesis, and the
          // agent is stopped only afterwards.
          t.device.NP::devCleanup();
          EXPECT_EQ(t.device.state(), State::Genesis);
        }));
        send_new(AnvilStopSig::kNumber, agent.pid, 4);
        EXPECT_TRUE(endsWithin(agent.pid));
      },
      5, true);
}

// A board's ports named from the device server's PHY lists and opened
// through it: each port's link, read through the PHY it was named with,
// follows the model's carrier of that port.
TEST_F(NpBoardDevice, EachBoardsPortsReadTheirLinksThroughThePhysTheyAreNamedWith) {
  const struct {
    const char* name;
    // The number runAgents is given, while platType goes to the agent process. Both must stand for
    // the same board, so change them together.
    uint32_t platform;
    agent_plat_type_t platType;
    uint32_t ports;
  } cases[] = {
      {"Trelis", 1, agent_plat_type_t::Trelis, 22},
      {"Dulvex", 10, agent_plat_type_t::Dulvex, 18},
  };
  // Unlike the first test, each board needs a runAgents of its own, because the platform is one of
  // its arguments.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runAgents(
        [&] {
          AgentProcess agent("anvil:255.2", 2, c.platType);
          // More ports expected than the board has: the start stops once
          // they are open.
          std::unique_ptr<NP> np;
          // The NP is held outside the call because later calls into the agent use it again, for
          // the polling, the link checks and the cleanup.
          ASSERT_TRUE(agent.act([&](TestAnvil& t) {
            np = board<NP_Trelis>(t, 1000);
            np->init();
          }));
          uint32_t opened = 0;
          // Polls the count of opened ports rather than the device's state: with 1000 ports
          // expected, 22 or 18 open ones never complete the start.
          for (int i = 0; i < 600 && opened < c.ports; ++i) {
            ose::delay(10);
            agent.act([&](TestAnvil&) { opened = np->openedPorts(); });
          }
          ASSERT_EQ(opened, c.ports) << ring();
          ASSERT_TRUE(agent.act([&](TestAnvil&) {
            hw::np4gs3::NpDevice* model = board::card_np_model(0);
            ASSERT_NE(model, nullptr);
            for (NPPort* port : ports_of(*np)) {
              SCOPED_TRACE("port " + std::to_string(port->getPortId()) + " " + port->getPortName());
              port->setAutoneg(0);
              hw::np4gs3::np_set_port_carrier(model, port->getPortId(), true);
              EXPECT_EQ(port->queryLinkState(), 1);
              hw::np4gs3::np_set_port_carrier(model, port->getPortId(), false);
              EXPECT_EQ(port->queryLinkState(), 0);
            }
            np->cleanup();
            // Freed here, inside the agent that made it. Left to the end of the scope, the NP
            // would be destroyed outside the agent and after the agent had ended.
            np.reset();
          }));
          send_new(AnvilStopSig::kNumber, agent.pid, 4);
          EXPECT_TRUE(endsWithin(agent.pid));
        },
        c.platform, true);
  }
}

TEST_F(NpBoardDevice, ForItsDiagnosticTestTheNpIsActiveForDiagnosticsAndItsDmusGoToTheDiagnostics) {
  runAgents(
      [&] {
        // Written before the agent starts, so that the setting is there when it comes up; np2 goes
        // with the 2 given to startAgent.
        writeVolumeFile("anvil.parms", "np2=diag-test\n");
        // This agent is a bare process without act(), so everything below is judged from the debug
        // ring and from the model's registers.
        const ose::PROCESS agent = startAgent(2);
        ASSERT_TRUE(ringGets("State Notification: NP_NPMS_ACTIVE_DIAGS")) << ring();
        // Twenty virtual seconds for the configurations to arrive, and for anything unwanted to
        // show itself: the checks for zero lines below mean something only after such a wait.
        ose::delay(20000);
        EXPECT_EQ(ringCount("NP: Initializing DMU Config "), 4) << ring();
        // Each DMU's configuration reached the NP through the diagnostics:
        // every port's transmit on in its first word.
        hw::np4gs3::NpDevice* np = board::card_np_model(0);
        ASSERT_NE(np, nullptr);
        // One base for each DMU, differing in a single bit from 0x10 to 0x80. The word at base + 1
        // is the first configuration word, whose low ten bits are the transmit enables that
        // adminConfig(1) gave in the Koval test.
        for (uint32_t base : {0xA0010010u, 0xA0010020u, 0xA0010040u, 0xA0010080u}) {
          uint32_t config1 = 0;
          EXPECT_TRUE(hw::np4gs3::np_cab_value(np, base + 1, &config1)) << std::hex << base;
          EXPECT_EQ(config1 & 0x3FF, 0x3FFu) << std::hex << base;
        }
        EXPECT_EQ(ringCount("np_diag_dmu_cfg error"), 0);
        // The DMUs are configured by the diagnostics but must not come up as ports' DMUs do in a
        // normal start.
        EXPECT_EQ(ringCount("(DEVICE_STATE): Opened >> Enabled"), 0) << "no DMU came up";
        EXPECT_EQ(ringCount("semaphore_error_summary"), 0);
        send_new(AnvilStopSig::kNumber, agent, 4);
        EXPECT_TRUE(endsWithin(agent));
      },
      5, true);
}

}  // namespace
}  // namespace hal::test
