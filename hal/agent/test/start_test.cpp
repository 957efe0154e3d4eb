// The agent process: platform and board, the platform configuration, the
// simulator's wait for the platform initialisation command, the boot mode,
// the start-up faults, the receive loop and the management process.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "anvil_fixture.h"
#include "hal/agent/anvil_main.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_evt.h"
#include "hal/agent/hal_mgmt.h"
#include "hal/agent/shell/hal_shell.h"
#include "hal/agent/testing/sim_listener.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "hal/agent/support/np4gsx/npdd_startup.h"
#include "hw/np4gs3/npdd_els.h"
#include "loadmod/heap/heap.h"

namespace hal::test {
namespace {

class AnvilStart : public AnvilTest {
 protected:
  // Writes the four simulator keys in the order the agent reads them. Without the boot file the
  // third is missing and the fourth still there, which shows that reading stops at the gap.
  void simKeys(bool withBootFile, const std::string& address = "10.1.2.3", uint16_t port = 5010) {
    std::string text = "NP_SIM_IP_ADDR \"" + address + "\"\nNP_SIM_TCP_PORT \"" + std::to_string(port) + "\"\n";
    if (withBootFile) text += "NP_SIM_BOOTFILE \"boot.elf\"\n";
    text += "NP_SIM_OPFILE \"op.elf\"\n";
    writeVolumeFile("cfgUtil", text);
  }
  // The agent's parameters as anvil_main prints them.
  static std::string params(const char* platform, uint32_t fabricAddr) {
    // The lines are one string, so a match in the ring ties the platform to its fabric address.
    return std::string("anvil_main: Agent Params:\n  Platform: ") + platform +
           "\n  Fabric Address: " + std::to_string(fabricAddr) + "\n  HW Type: NP4GS3\n";
  }
  // Sends the platform initialisation command with `platform` and the file
  // names given (without their terminator when they are 201 characters).
  static void sendPlatInit(ose::PROCESS to, uint32_t platform, ose::OSBUFSIZE size = AnvilPlatInitSig::kSize,
                           const std::string& opFile = "op.elf") {
    ose::SIGNAL* sig = ose::alloc(size, AnvilPlatInitSig::kNumber);
    // Clears all behind the 4 bytes of the signal number, so fields not set below are 0.
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
    // A smaller size makes a short command with no fields; writing them would run past the buffer.
    if (size >= AnvilPlatInitSig::kSize) {
      ose::put32(sig, AnvilPlatInitSig::kConfig + anvil_plat_config_s::kPlatform, platform);
      // Copies at most kFileBytes and adds no terminator: a shorter name ends at the zeros from
      // above, a longer one fills the field and has none.
      std::memcpy(reinterpret_cast<uint8_t*>(sig) + AnvilPlatInitSig::kConfig + anvil_plat_config_s::kSimOpFile,
                  opFile.data(), std::min<size_t>(opFile.size(), anvil_plat_config_s::kFileBytes));
    }
    ose::send(&sig, to);
  }
  // Stops an agent with the stop signal; whether it ended.
  static bool stop(ose::PROCESS agent) {
    // The stop signal is its number alone, 4 bytes.
    send_new(AnvilStopSig::kNumber, agent, 4);
    return endsWithin(agent, 5000);
  }
};

// Types 0 and 99 fall back to the family of type 3, the simulator, but each with a line of its
// own; type 3 gives that family silently.
TEST_F(AnvilStart, PlatformTypesChooseTheBoardFamily) {
  const struct {
    uint32_t type;
    agent_plat_type_t family;
    const char* line;
  } cases[] = {
      {0, agent_plat_type_t::SimTrelis, "Platform type undefined??\n"},
      {1, agent_plat_type_t::Trelis, nullptr},
      {7, agent_plat_type_t::Trelis, nullptr},
      {2, agent_plat_type_t::Koval, nullptr},
      {8, agent_plat_type_t::Koval, nullptr},
      {11, agent_plat_type_t::Koval, nullptr},
      {3, agent_plat_type_t::SimTrelis, nullptr},
      {5, agent_plat_type_t::Vorn, nullptr},
      {10, agent_plat_type_t::Dulvex, nullptr},
      {99, agent_plat_type_t::SimTrelis, "Unrecognized plat type 99?\n"},
  };
  runAgents([&] {
    for (const auto& c : cases) {
      // The ring keeps the text of the earlier cases, so only what this call added is compared. An
      // expected empty text thus means that the call printed nothing.
      const std::string before = ring();
      EXPECT_EQ(platform_type_to_agent_plat_type(c.type), c.family) << c.type;
      EXPECT_EQ(ring().substr(before.size()), c.line ? c.line : "") << c.type;
    }
  });
  // Platform types 8 and 11 take the fabric address from the slot.
  const struct {
    // For types 8 and 11 slot 2 gives address 1, and slots 1 and 0 both give 0. The other types
    // ignore the slot: type 5 with realm 3 on slot 2 has address 3.
    uint32_t type, realm, slot, fabricAddr;
  } addresses[] = {{8, 5, 2, 1}, {11, 5, 2, 1}, {8, 5, 1, 0}, {11, 3, 0, 0}, {5, 3, 2, 3}, {1, 2, 0, 2}};
  for (const auto& a : addresses)
    EXPECT_EQ(agent_fabric_address(a.type, a.realm, a.slot), a.fabricAddr) << a.type << " on slot " << a.slot;
}

TEST_F(AnvilStart, EachPlatformBuildsItsBoardAgentAndComesUp) {
  const struct {
    uint32_t platform, realm;
    const char* family;
    uint32_t fabricAddr;
    const char* opened;  // the last port's open: the board's expected ports
    uint32_t transport;  // the first word of the driver's record
  } cases[] = {
      {1, 2, "Trelis", 2, "calling NP's ddalInitComplete, all ports open 22", 4},
      {10, 3, "Dulvex", 3, "calling NP's ddalInitComplete, all ports open 18", 2},
      {2, 0, "Koval", 0, "PTS Init: base addrs", 4},
      {5, 3, "Vorn", 3, "calling NP's ddalInitComplete, all ports open 4", 5},
      {3, 2, "SimTrelis", 0, "NP::init(): initializing PTS", 4},
  };
  // The simulator's control channel: a listener the simulator's agent
  // connects to.
  const testing::SimListener simulator;
  // Without a listening port the simulator's agent would have nothing to connect to.
  ASSERT_NE(simulator.port(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    runAgents(
        [&] {
          // The keys are written for each platform; the null simOpFile checked below shows that
          // the boards do not take them.
          simKeys(true, "127.0.0.1", simulator.port());
          const ose::PROCESS agent = startAgent(c.realm);
          // Each line as it comes: the ports' bring-up that follows fills
          // the ring.
          for (const std::string& line : {params(c.family, c.fabricAddr), std::string(c.opened),
                                          std::string("(DEVICE_STATE): Opened >> Enabled")}) {
            // ringGets waits for the line to come, ringCount then checks that it came once. They
            // are done line by line because a line can be pushed out of the ring by later ones.
            EXPECT_TRUE(ringGets(line)) << line << ring();
            EXPECT_EQ(ringCount(line), 1) << line << ring();
          }
          EXPECT_EQ(events(hal_event_id(9)), 1) << "the agent is operational";
          EXPECT_EQ(hal_pid, agent) << "the shell's agent";
          EXPECT_EQ(ringCount("MUST CREATE LAG SVCMOD LAST"), 0) << "the LAG module found its neighbours";
          const NpddStandIn& driver = npdd_stand_in();
          EXPECT_EQ(driver.calls, 1u);
          EXPECT_EQ(driver.npdd.components, 0x2FFFFEu);
          EXPECT_EQ(driver.npdd.head[0], c.transport);
          EXPECT_EQ(driver.npdd.tail[1], 8188u);
          EXPECT_EQ(driver.npdd.tsTraceFormat, 3);
          // Looked up by the agent's process and read while the agent still runs, before stop().
          const np_ss_gd_s* ss = np_ss_gd_of(agent);
          ASSERT_NE(ss, nullptr) << "the agent's system services started";
          EXPECT_EQ(ss->traceEnabled, 1);
          EXPECT_EQ(ss->timerUnit, 1u);
          EXPECT_EQ(ss->levelFilter, 0xFFFF);
          EXPECT_EQ(ss->traceFormat, 1);
          EXPECT_EQ(hw::np4gs3::np_els_get_event_count(NP_SS_COMPONENT), kNpSsEvents);
          // Only the simulator hands the two file names to the driver. It also traces with all
          // filter bits set, where the boards have a single bit.
          if (c.platform == 3) {
            EXPECT_EQ(ss->compFilter, 0xFFFFFFFFu);
            EXPECT_STREQ(driver.npdd.simOpFile, "op.elf");
            EXPECT_STREQ(driver.npdd.simBootFile, "boot.elf");
            EXPECT_EQ(driver.npdd.head[3], 4u);
          } else {
            EXPECT_EQ(ss->compFilter, 0x10000000u);
            EXPECT_EQ(driver.npdd.simOpFile, nullptr);
            EXPECT_EQ(driver.npdd.head[3], 2u);
          }
          EXPECT_TRUE(stop(agent));
        },
        c.platform, true);
  }
}

TEST_F(AnvilStart, TheSimulatorWithoutItsKeysWaitsForThePlatformCommand) {
  runAgents(
      [&] {
        // Three of the four keys are not enough to start by themselves, so this agent has to wait
        // for the command.
        simKeys(false);
        const ose::PROCESS agent = startAgent(2);
        settle();
        EXPECT_EQ(ringCount("NP_SIM_IP_ADDR: 10.1.2.3\nNP_SIM_TCP_PORT: 5010\n"), 1) << ring();
        EXPECT_EQ(ringCount("NP_SIM_OPFILE: "), 0) << "reading stops at the first missing key";
        EXPECT_EQ(ringCount("anvil_main: to enable NPSim Autostart, build cfgUtil file with NP_SIM_IP_ADDR, "
                            "NP_SIM_TCP_PORT, NP_SIM_BOOTFILE, NP_SIM_OPFILE\n"),
                  1);
        EXPECT_EQ(ringCount("anvil_main: waiting for Platform Initialization Command\n"), 1);
        // A request meanwhile waits; a short command, or one from another
        // module, is dropped and the wait goes on.
        // (An empty text frame: the test-frame module refuses it without a
        // driver.)
        const ose::SIGSELECT request = HalTsTextFrameSig::kNumber;
        // Sent before any valid command, to show that a request of another kind stays queued and
        // is not dropped by the wait.
        ose::SIGNAL* early = ose::alloc(44, request);
        std::memset(reinterpret_cast<uint8_t*>(early) + 4, 0, 40);
        ose::send(&early, agent);
        sendPlatInit(agent, 3, 100);
        // A phantom process runs no code; placed in slot 5 it serves as a sender from another
        // module.
        ose::PROCESS outsider = ose::create_process(ose::OS_PHANTOM, "shell", nullptr, 0, 0, 0, 0, nullptr, 0, 0);
        ose::set_phantom_slot(outsider, 5);
        ose::SIGNAL* foreign = ose::alloc(AnvilPlatInitSig::kSize, AnvilPlatInitSig::kNumber);
        std::memset(reinterpret_cast<uint8_t*>(foreign) + 4, 0, AnvilPlatInitSig::kSize - 4);
        // Sends with the phantom as the sender. The buffer has the full size, so the sender is the
        // only reason left to drop it.
        ose::send_w_s(&foreign, outsider, agent);
        settle();
        EXPECT_EQ(ringCount("anvil_main: Agent Params"), 0);
        // One line for the short command and one for the foreign one.
        EXPECT_EQ(ringCount("Platform Initialization Command of "), 2) << ring();
        // Platform 3 is Koval's second NP; the early request is served after.
        sendPlatInit(agent, 3);
        // The reply arrives only after the valid command: the agent served the queued request once
        // it was up.
        ose::SIGNAL* reply = ose::receive_from(1000, Sel{request + 1}, agent);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(ose::get32(reply, HalTsTextFrameSig::kCount), HalTsTextFrameSig::kTooLong);
        ose::free_buf(&reply);
        EXPECT_EQ(ringCount(params("Koval", 1)), 1) << ring();
        EXPECT_TRUE(stop(agent));
      },
      3);
}

TEST_F(AnvilStart, ThePlatformCommandNamesBoardAndFabricAddress) {
  // The command's platform numbers are not the platform types of the other tests: here 5 is Trelis
  // with address 3, while type 5 is Vorn. 4 and 5 share the family and differ in address, as do 2
  // and 3; the other numbers give the simulator with address 0.
  const struct {
    uint32_t platform;
    const char* family;
    uint32_t fabricAddr;
  } cases[] = {{0, "SimTrelis", 0}, {1, "SimTrelis", 0}, {2, "Koval", 0},     {3, "Koval", 1},
               {4, "Trelis", 2},    {5, "Trelis", 3},    {6, "SimTrelis", 0}, {9, "SimTrelis", 0}};
  runAgents(
      [&] {
        simKeys(false);
        for (const auto& c : cases) {
          SCOPED_TRACE(c.platform);
          // Several cases expect the same text, and one ring serves them all, so the count is
          // compared with the one before.
          const int before = ringCount(params(c.family, c.fabricAddr));
          const ose::PROCESS agent = startAgent(0);
          // 300 characters fill the file field completely, leaving no terminator in the command.
          sendPlatInit(agent, c.platform, AnvilPlatInitSig::kSize, std::string(300, 'f'));
          settle();
          EXPECT_EQ(ringCount(params(c.family, c.fabricAddr)), before + 1);
          // A file name of 201 characters or more is cut to 200.
          if (std::strcmp(c.family, "SimTrelis") == 0) {
            // The driver gets a terminated name nevertheless, cut to 200 characters.
            EXPECT_EQ(std::strlen(npdd_stand_in().npdd.simOpFile), 200u);
          }
          EXPECT_TRUE(stop(agent));
        }
      },
      3);
}

TEST_F(AnvilStart, TheBootModeComesFromTheParametersFileOrTheKey) {
  // Without a usable np2 line the mode is 0x11, as for "normal"; an unknown word like "fast" gives
  // it without an error. A malformed line ends the reading: in the three cases with formatError a
  // good np2=diag-post follows and is not used. A carriage return before the line end does no
  // harm.
  const struct {
    const char* file;  // null: none
    const char* key;   // np2-boot, null: none
    uint32_t flags;
    bool formatError;
  } cases[] = {
      {"np2=diag-test\n", nullptr, 0x51, false},
      {"np2=diag-epost\n", nullptr, 0x14, false},
      {"np2=diag-post\r\n", nullptr, 0x12, false},
      {"np3=diag-post\nnp2=normal", nullptr, 0x11, false},
      {"np3=diag-post\n", nullptr, 0x11, false},
      {"np2=fast\n", nullptr, 0x11, false},
      {"x2=normal\nnp2=diag-post\n", nullptr, 0x11, true},
      {"np2 diag-post\nnp2=diag-post\n", nullptr, 0x11, true},
      {"np4=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\nnp2=diag-post\n", nullptr, 0x11, true},
      {"", "diag-post", 0x11, false},
      {nullptr, "diag-epost", 0x14, false},
      {nullptr, "diag-test", 0x51, false},
      {nullptr, nullptr, 0x11, false},
  };
  runAgents([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.file ? c.file : "(no file)");
      // The file of the case before has to go, because a file that exists, even an empty one,
      // keeps the key from being looked up: "" with the key diag-post still gives 0x11.
      std::filesystem::remove(root.path() + "/ftl0/anvil.parms");
      if (c.file) writeVolumeFile("anvil.parms", c.file);
      writeVolumeFile("cfgUtil", c.key ? std::string("np2-boot \"") + c.key + "\"\n" : "");
      // Errors add up in the ring over the cases, so each case checks the difference.
      const int errors = ringCount("ERROR: anvil.parms file format incorrect\n");
      EXPECT_EQ(anvil_boot_mode(anvil_read_diag_parms(2)), c.flags);
      EXPECT_EQ(ringCount("ERROR: anvil.parms file format incorrect\n") - errors, c.formatError ? 1 : 0);
    }
    // Only the three cases without a file look for the key, and two of them have one.
    EXPECT_EQ(ringCount("looking for cfgUtil tag np2-boot\n"), 3);
    EXPECT_EQ(ringCount("found cfgUtil tag np2-boot\n"), 2);
  });
}

TEST_F(AnvilStart, TheTraceKeysAreAppliedEachWithALine) {
  runAgents(
      [&] {
        // The values are read in different bases and cut to their fields: "ABC" is hex 0xABC,
        // "12345" is hex and keeps its low 16 bits, 0x2345, and "258" is decimal, 0x102, of which
        // the low byte 2 remains. HALTRACE_COMP_FATAL is left out to show that a missing key
        // prints no line.
        writeVolumeFile("cfgUtil",
                        "NP_SS_TRACE_COMP \"ABC\"\nNP_SS_TRACE_LEVEL \"12345\"\nNP_TS_TRACE_FORMAT \"258\"\n"
                        "HALTRACE_COMP_DEBUG \"0\"\nHALTRACE_COMP_ERR \"2\"\nHALTRACE_VERBOSE \"0\"\n"
                        "HALTRACE_COMP_INFO \"zz\"\n");
        const ose::PROCESS agent = startAgent(2);
        settle();
        EXPECT_EQ(ringCount("anvil_main: get NP_SS_TRACE_COMP succeeded: buffer[0] == A, buffer_len == 3\n"), 1);
        EXPECT_EQ(ringCount("anvil_main: get HALTRACE_VERBOSE succeeded: buffer[0] == 0, buffer_len == 1\n"), 1);
        EXPECT_EQ(ringCount("anvil_main: HALTRACE_COMP_INFO \"zz\" is no number\n"), 1);
        EXPECT_EQ(ringCount("HALTRACE_COMP_FATAL"), 0);
        const NpddStandIn& driver = npdd_stand_in();
        const np_ss_gd_s* ss = np_ss_gd_of(agent);
        ASSERT_NE(ss, nullptr);
        EXPECT_EQ(ss->compFilter, 0xABCu);
        EXPECT_EQ(ss->levelFilter, 0x2345);
        EXPECT_EQ(driver.npdd.tsTraceFormat, 2);
        // The agent has a trace control of its own, found through a pointer kept as text of its
        // environment variable HALTRACE_CB; the keys change that one and not haltrace_control().
        const auto* own = reinterpret_cast<const HalTraceControl*>(ose::get_envp(agent, "HALTRACE_CB"));
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->masks[HAL_LVL_DEBUG], 0u);
        EXPECT_EQ(own->masks[HAL_LVL_INFO], 0xCu);
        EXPECT_EQ(own->masks[HAL_LVL_ERR], 0x2u);
        EXPECT_EQ(own->verbose, 0);
        EXPECT_EQ(own->fabricAddr, 2u);
        EXPECT_EQ(haltrace_control().masks[HAL_LVL_ERR], 0x3FFFFu) << "the module's own is untouched";
        EXPECT_TRUE(stop(agent));
      },
      5);
}

TEST_F(AnvilStart, DriverStartUpFaultsEndTheAgent) {
  const struct {
    uint32_t NpddStandIn::*result;
    const char* traced;
    const char* fatal;
  } cases[] = {
      {&NpddStandIn::elsResult, "np_els_init error: rc = 7",
       "level: Fatal, rc: [0x00000023] (ELS_INIT_FAIL), NP_RC_NO_MEMORY"},
      {&NpddStandIn::npddResult, "np_init_primary error: rc = 0x00000007",
       "level: Fatal, rc: [0x00000026] (NPDD_INIT_FAIL), NP_RC_NO_MEMORY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fatal);
    runAgents([&] {
      // Set before the agent starts, as the agent calls the driver while it comes up. 7 is the
      // code the fatal line then names as NP_RC_NO_MEMORY.
      npdd_stand_in().*c.result = 7;
      const ose::PROCESS agent = startAgent(2);
      // Nobody sends a stop here; the fault alone has to end the agent.
      EXPECT_TRUE(endsWithin(agent));
      EXPECT_EQ(ringCount(c.traced), 1) << ring();
      EXPECT_EQ(ringCount(c.fatal), 1) << ring();
    });
  }
}

// The allocations of the agent's init fail in turn: each that ends the
// agent ends it with the code of its step (dispatcher, name-service client,
// the system services' timers, the agent network's map, name and
// subscription, then the modules' maps).
TEST_F(AnvilStart, EachAllocationThatFailsInInitEndsTheAgentWithItsStepsCode) {
  // DISPATCH_REG_FAIL stands twice, once for the agent network's map and once for the modules'
  // maps. The two stay apart because other codes come between them.
  const std::vector<uint32_t> steps = {DISPATCH_INIT_FAIL, EZNS_INIT_FAIL, SS_INIT_FAIL,     DISPATCH_REG_FAIL,
                                       EZNS_REG_FAIL,      EZNS_SUB_FAIL,  DISPATCH_REG_FAIL};
  std::vector<uint32_t> codes;
  // Each round lets `after` allocations succeed and fails the next one, so the failure moves
  // through init step by step. The loop ends when the codes are complete; the limit of 100 keeps
  // it from running on if they never match.
  for (uint32_t after = 0; after < 100 && codes != steps; ++after) {
    runAgents([&] {
      bool survived = false;
      const ose::PROCESS agent = spawn("anvil:255.2", 20, [&] {
        // Built before the failure is armed, so the count starts with the allocations of init().
        auto* a = new TestAnvil(2, agent_plat_type_t::Vorn);
        loadmod::heap_inject_exhaustion(1, after);
        a->init();
        // Reached only if init() came back, that is, if the failed allocation was tolerated or
        // none was reached.
        loadmod::heap_inject_exhaustion(0);
        survived = true;
      });
      endsWithin(agent);
      // An agent that ended within init() never disarmed the failure itself; left armed it could
      // hit an allocation of the test.
      loadmod::heap_inject_exhaustion(0);
      const std::string all = ring();
      const size_t at = all.rfind("level: Fatal, rc: [0x");
      // Exactly one of the two must hold: the agent survived, or it left a fatal line. An end
      // without a code fails here.
      ASSERT_EQ(survived, at == std::string::npos) << after;
      // The marker is 21 characters long and the 8 hex digits of the code follow it:
      // "[0x00000023]" gives 0x23.
      const uint32_t code = survived ? 0 : uint32_t(std::stoul(all.substr(at + 21, 8), nullptr, 16));
      // A step with several allocations gives its code several times in a row, which counts once;
      // rounds the agent survived add nothing.
      if (!survived && (codes.empty() || codes.back() != code)) codes.push_back(code);
    });
  }
  EXPECT_EQ(codes, steps);
}

TEST_F(AnvilStart, TheStopSignalOfTheOwnModuleEndsTheAgentAfterItsCleanup) {
  runAgents(
      [&] {
        const ose::PROCESS agent = startAgent(2);
        // The stop has to meet an agent that is fully up, since the lines checked below start from
        // Enabled.
        ASSERT_TRUE(ringGets("(DEVICE_STATE): Opened >> Enabled")) << ring();
        ASSERT_EQ(events(hal_event_id(9)), 1);
        // A stop from another module's process is freed.
        ose::PROCESS outsider = ose::create_process(ose::OS_PHANTOM, "shell", nullptr, 0, 0, 0, 0, nullptr, 0, 0);
        ose::set_phantom_slot(outsider, 5);
        ose::SIGNAL* foreign = ose::alloc(4, AnvilStopSig::kNumber);
        ose::send_w_s(&foreign, outsider, agent);
        // Still running after 100, so the foreign stop had no effect; the same signal from the
        // test's own process then ends it.
        EXPECT_FALSE(endsWithin(agent, 100));
        EXPECT_TRUE(stop(agent));
        // The device goes first, the agent network is gone before the
        // agent's state, which is Genesis last.
        const std::string all = ring();
        const size_t device = all.find("(DEVICE_STATE): Enabled >> Genesis");
        const size_t state = all.find("(AGENT_STATE): Enabled >> Genesis");
        // find() gives npos, the largest size_t, for a missing line, so a missing state line would
        // pass the comparison below if it were not checked first.
        EXPECT_NE(device, std::string::npos);
        EXPECT_NE(state, std::string::npos);
        EXPECT_LT(device, state);
        const strata::test::SeenEvent* genesis = last(hal_event_id(8));
        ASSERT_NE(genesis, nullptr);
        EXPECT_EQ(genesis->text(loadmod::EVT_HEADER_BYTES + 4 + kHalEvtNameBytes), "Enabled >> Genesis");
      },
      5, true);
}

TEST_F(AnvilStart, AHalMgmtThatEndsIsStartedAgainWithItsAgentsAddress) {
  runAgents([&] {
    // The tables are declared before the broker starts, so they are there when halMgmt comes to
    // register.
    broker.declare("picoCodeCounters", 1, false);
    broker.declare("cabRegister", 1, false);
    broker.start();
    AgentProcess agent("anvil:255.3", 3);
    const auto registered = [&] {
      std::vector<std::pair<ose::PROCESS, uint32_t>> regs;
      // The agent's address is the last big-endian word of the row's keys. Registrations with
      // fewer than 4 key bytes are left out, as the offset size() - 4 would wrap around.
      for (const cairn::test::FakeRegistration& r : broker.registrations)
        if (r.table == tableId("picoCodeCounters") && r.keys.size() >= 4)
          regs.emplace_back(r.pid, ose::get32(r.keys.data(), r.keys.size() - 4));
      return regs;
    };
    ose::delay(100);
    ose::PROCESS first = 0;
    // The process id is read in the agent's process through act(), whose result tells whether the
    // call was carried out.
    ASSERT_TRUE(agent.act([&](TestAnvil& a) { first = a.halMgmtProcess(); }));
    EXPECT_EQ(registered(), (std::vector<std::pair<ose::PROCESS, uint32_t>>{{first, 3}}));
    // Ends halMgmt from outside; the agent has to notice it and start another within the delay.
    ose::kill_proc(first);
    ose::delay(100);
    ose::PROCESS second = 0;
    ASSERT_TRUE(agent.act([&](TestAnvil& a) { second = a.halMgmtProcess(); }));
    // A new process id shows a real restart; the row with address 3 checked next shows that the
    // new process was given its agent's address again.
    EXPECT_NE(second, first);
    EXPECT_EQ(registered(), (std::vector<std::pair<ose::PROCESS, uint32_t>>{{second, 3}}))
        << "the new one registered its agent's rows (the broker forgot the dead one's)";
    // Another process's attach signal 252 is no end of halMgmt.
    send_new(ose::OS_ATTACH_SIG, agent.pid, 4);
    settle();
    ose::PROCESS still = 0;
    ASSERT_TRUE(agent.act([&](TestAnvil& a) { still = a.halMgmtProcess(); }));
    // The signal has the number that reports a process's end, but it comes from the test and not
    // for halMgmt, so the agent must keep the process it has.
    EXPECT_EQ(still, second);
  });
}

}  // namespace
}  // namespace hal::test
