// The debug shell's platform menu: the record's setters and displays, its
// check and the platform initialisation command it sends the agent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"
#include "shell_fixture.h"

namespace hal::test {
namespace {

using Rec = anvil_plat_config_s;
using Sig = AnvilPlatInitSig;

// Each test passes its steps to runWithAgent(), which runs them in a shell process with a FakePeer
// standing in for the agent. Printed text is checked through script(), and bytes sent through
// sent() and word(). The last two read `agent`, which is set only while the body runs, so they
// must be called from inside it.
class HalPlatMenu : public ShellTest {
 protected:
  // Runs `body` with a process that keeps what the shell sends as the
  // selected agent.
  void runWithAgent(const std::function<void()>& body) {
    runShell([&] {
      // The handler frees each signal and sends no answer. What the tests read later is the copy
      // of the bytes that the peer keeps in `got`, so freeing here loses nothing.
      strata::test::FakePeer peer("anvil:255.2", [](ose::SIGNAL** sig) { ose::free_buf(sig); });
      agent = &peer;
      // Set before the body runs, because the menu sends its commands to the process named here.
      hal_pid = peer.pid;
      body();
      // The peer is a local of this step, so the pointer is cleared before it goes away. A failed
      // ASSERT in the body returns from the body alone, so this line is still reached.
      agent = nullptr;
    });
  }
  // Runs each line and compares what it prints.
  void script(const std::vector<std::pair<std::string, std::string>>& lines) {
    // The lines run in order against one record, so an expectation depends on the lines before it.
    // EXPECT rather than ASSERT lets the later lines run after a mismatch, which can then cause
    // further ones.
    for (const auto& [line, out] : lines) EXPECT_EQ(hal("plat " + line), out) << "hal plat " << line;
  }
  // The commands the agent got.
  size_t sent() const { return agent->got.size(); }
  // Reads from the newest signal only. At least one must have arrived, as back() of an empty list
  // is undefined; callers assert sent() first.
  uint32_t word(size_t off) const { return ose::get32(agent->got.back().data(), off); }

  strata::test::FakePeer* agent = nullptr;
};

// Bit n of `flags` belongs to names[n], so the order of the names is the bit order. For example
// 0x11 has bits 0 and 4 set and gives Yes for initdasl and dram, and No for the other five.
std::string flagList(uint32_t flags) {
  const char* names[] = {"initdasl    :", "post        :", "epost       :", "shmem       :",
                         "dram        :", "daslbypass  :", "diagmode    :"};
  std::string text;
  // The shift binds tighter than the mask, and the mask tighter than the choice, so this tests
  // flags & (1u << bit).
  for (uint32_t bit = 0; bit < 7; ++bit) text += std::string(names[bit]) + (flags & 1u << bit ? "Yes\n" : "No\n");
  return text;
}

// The values come in as text, so a test spells out the exact digits it expects: eight upper-case
// hex digits without 0x for an address, and a decimal number or INVALID for the vector, priority
// and index.
std::string hwShow(const char* control, const char* d6, const char* mbx, const char* cab, const char* vector,
                   const char* priority, const char* index, uint32_t flags) {
  return std::string("HW Parameters\n--------------\n") + "NP Control Register Addr: 0x" + control +
         "\nBase D6 Memory Addr: 0x" + d6 + "\nBase MBX Register Addr: 0x" + mbx + "\nBase CAB Register Addr: 0x" +
         cab + "\nInterrupt Vector: " + vector + "\nInterrupt Priority: " + priority + "\nDevice Index: " + index +
         "\n" + flagList(flags);
}

// What "type show" prints depends on the platform: nothing but the Autorun line when none is set,
// the hardware block for a Pelgrin type and the simulation block for a simulator. Autorun is kept
// apart from the type, so it stays disabled through the four Pelgrin settings until it is enabled
// again.
TEST_F(HalPlatMenu, TheTypeAndAutorunAreSetAndShown) {
  runWithAgent([&] {
    // Choosing a Pelgrin type fills in no hardware value. The addresses stay 0 and the three
    // numbers stay INVALID until they are set one by one or by "hw set defaults".
    const std::string notSetHw =
        hwShow("00000000", "00000000", "00000000", "00000000", "INVALID", "INVALID", "INVALID", 0);
    script({
        {"type show", "Platform: Not Set\nAutorun is enabled\n"},
        {"autorun disable", "Successfully configured Autorun to disable\n"},
        {"type pelgrin 0", "Successfully configured platform as Pelgrin NP 0 (Koval 1)\n"},
        {"type show", "Platform: Pelgrin NP 0 (Koval 1)\n" + notSetHw + "Autorun is disabled\n"},
        {"type pelgrin 1", "Successfully configured platform as Pelgrin NP 1 (Koval 2)\n"},
        {"type pelgrin 2", "Successfully configured platform as Pelgrin NP 2 (Trelis 1)\n"},
        {"type pelgrin 3", "Successfully configured platform as Pelgrin NP 3 (Trelis 2)\n"},
        {"type show", "Platform: Pelgrin NP 3 (Trelis 2)\n" + notSetHw + "Autorun is disabled\n"},
        {"autorun enable", "Successfully configured Autorun to enable\n"},
        {"type sim r11", "Successfully configured platform as Simulator R1.1\n"},
        {"type sim r20", "Successfully configured platform as Simulator R2.0\n"},
        {"type show",
         "Platform: Simulator (R2.0)\nSimulation Parameters\n---------------------\n"
         "Sim IP Addr: 0.0.0.0\nSim TCP Port: 0\nSim Operational Picocode File:\n \"\"\n"
         "Sim Boot Picocode File:\n \"\"\nAutorun is enabled\n"},
    });
  });
}

TEST_F(HalPlatMenu, HardwareDefaultsFollowThePlatform) {
  // The device index equals the type's number in each row. Flags 0x10 stand for dram alone, and
  // 0x11 for dram with initdasl, as flagList() prints them.
  const struct {
    const char* type;
    const char* message;
    std::string shown;
  } cases[] = {
      {"0", "Defaults for Pelgrin NP 0 successfully set\n",
       hwShow("FF800000", "A8000000", "A0010000", "A0000000", "25", "31", "0", 0x10)},
      {"1", "Defaults for Pelgrin NP 1 successfully set\n",
       hwShow("FF800000", "B8000000", "B0010000", "B0000000", "25", "31", "1", 0x10)},
      {"2", "Defaults for Pelgrin NP 2 successfully set\n",
       hwShow("FF800000", "A8000000", "A0010000", "A0000000", "27", "31", "2", 0x11)},
      {"3", "Defaults for Pelgrin NP 3 successfully set\n",
       hwShow("FF800002", "B8000000", "B0010000", "B0000000", "28", "31", "3", 0x11)},
  };
  runWithAgent([&] {
    const std::string unset =
        hwShow("00000000", "00000000", "00000000", "00000000", "INVALID", "INVALID", "INVALID", 0);
    // Expected twice: with no platform chosen and with a simulator chosen. Both times "hw show"
    // must still print the unset values, so a refusal writes nothing.
    const std::string refused = "Platform is not configured for a PCI host (e.g. Pelgrin X)\n";
    script({{"hw set defaults", refused},
            {"hw show", unset},
            {"type sim r11", "Successfully configured platform as Simulator R1.1\n"},
            {"hw set defaults", refused},
            {"hw show", unset}});
    for (const auto& c : cases) {
      // The type has to be set before the defaults, which are picked by it. The record carries
      // over from case to case, so each row also shows that old values are replaced, such as
      // vector 25 by 27 when going from NP 1 to NP 2.
      hal(std::string("plat type pelgrin ") + c.type);
      script({{"hw set defaults", c.message}, {"hw show", c.shown}});
    }
  });
}

// Addresses are read as hex with or without 0x. The vector, priority and index take 0 to 31, and a
// number outside that range also drops the value held before: vector 31 shows as INVALID once 32
// has been tried. Flags add up over the commands, from 0x02 for post to 0x42 with diagmode, then
// 0x40 once post is cleared.
TEST_F(HalPlatMenu, HardwareSettersCheckTheirWords) {
  runWithAgent([&] {
    const std::string ok = "Init flags successsfully configured\n";
    // Printed both for no words at all and for a flag name without its value.
    const std::string flagsUsage = "hal plat hw set flags <initdasl/post/epost/shmem/dram/daslbypass/diagmode yes/no\n";
    script({
        {"hw set cntrl 1234abcd", "NP Control Register Address successfully configured\n"},
        {"hw set cntrl", "cntrl <hex-addr>\n"},
        {"hw set d6-base 1 2", "d6-base <hex-addr>\n"},
        {"hw set d6-base 0xA8000000", "PCI D6 Base Address successfully configured\n"},
        {"hw set mbx-base 10", "PCI MBX Base Address successfully configured\n"},
        {"hw set cab-base 1FFFFFFFF", "PCI CAB Base Address successfully configured\n"},  // the low 32 bits
        {"hw set int-vec 31", "PCI Interrupt Vector successsfully configured\n"},
        {"hw set int-pri 7", "PCI Interrupt Priority successsfully configured\n"},
        {"hw set dev-index 0", "PCI Device Id successsfully configured\n"},
        {"hw show", hwShow("1234ABCD", "A8000000", "00000010", "FFFFFFFF", "31", "7", "0", 0)},
        {"hw set int-vec 32", "<vector> must be a value between 0 and 31\n"},
        {"hw set int-pri 100", "<priority> must be a value between 0 and 31\n"},
        {"hw set dev-index 99", "<device-id> must be a value between 0 and 31\n"},
        {"hw set int-vec", "int-vec <vector>\n"},
        {"hw show", hwShow("1234ABCD", "A8000000", "00000010", "FFFFFFFF", "INVALID", "INVALID", "INVALID", 0)},
        {"hw set flags post yes", ok + flagList(0x02)},
        {"hw set flags diagmode yes", ok + flagList(0x42)},
        {"hw set flags post no", ok + flagList(0x40)},
        {"hw set flags initdasl Yes", ok + flagList(0x40)},  // only "yes" sets
        {"hw set flags bogus yes", ok + flagList(0x40)},
        {"hw set flags", flagsUsage},
        {"hw set flags diagmode", flagsUsage},  // a flag without its value changes nothing
        {"hw show", hwShow("1234ABCD", "A8000000", "00000010", "FFFFFFFF", "INVALID", "INVALID", "INVALID", 0x40)},
    });
  });
}

TEST_F(HalPlatMenu, SimulatorSettersKeepTheirFields) {
  runWithAgent([&] {
    // Longer than the field: of these 250 characters the display must give back the first 200.
    const std::string longName(250, 'f');
    // Builds the whole block, so a setter that disturbed a neighbouring field would show up as
    // well.
    const auto shown = [](const char* ip, const char* port, const std::string& op, const std::string& boot) {
      return std::string("Simulation Parameters\n---------------------\nSim IP Addr: ") + ip +
             "\nSim TCP Port: " + port + "\nSim Operational Picocode File:\n \"" + op +
             "\"\nSim Boot Picocode File:\n \"" + boot + "\"\n";
    };
    script({
        {"sim set opfile " + longName, "opfile: successfully configured operational picocode file\n"},
        {"sim set bootfile boot.elf", "bootfile: successfully configured boot picocode file\n"},
        {"sim set opfile", "opfile <filename>\n"},
        {"sim set bootfile a b", "bootfile <filename>\n"},
        {"sim set net 10.1.2.3 70001", "net: successfully configured Simulator IP Address and TCP Port\n"},
        {"sim show", shown("10.1.2.3", "4465", std::string(200, 'f'), "boot.elf")},  // 70001 & 0xFFFF
        {"sim set net 10.1.2", "net <ip-addr> <tcp-port>\n"},
        {"sim set net 10.1.2.300 80", "net: invalid ip address: 10.1.2.300"},
        {"sim show", shown("0.0.0.0", "4465", std::string(200, 'f'), "boot.elf")},
        {"sim set net 10.1.2.3 65536", "net: invalid port: 65536"},
        {"sim show", shown("0.0.0.0", "0", std::string(200, 'f'), "boot.elf")},
    });
  });
}

TEST_F(HalPlatMenu, InitChecksTheRecordBeforeItSendsIt) {
  runWithAgent([&] {
    script({
        {"init", "HAL platform not configured\n"},
        {"type sim r20", "Successfully configured platform as Simulator R2.0\n"},
        {"init",
         "Simulator operational picocode file not configured\n"
         "Simulator boot picocode file not configured\nSimulator network parameters not configured\n"},
        {"sim set opfile op.elf", "opfile: successfully configured operational picocode file\n"},
        {"sim set bootfile boot.elf", "bootfile: successfully configured boot picocode file\n"},
        {"sim set net 10.1.2.3 0", "net: invalid port: 0"},
        {"init", "Simulator network parameters not configured\n"},
        {"type pelgrin 3", "Successfully configured platform as Pelgrin NP 3 (Trelis 2)\n"},
        {"init",
         "NP Control Address not configured\nD6 Base Address not configured\nMBX Base Address not configured\n"
         "CAB Base Address not configured\nInterrupt Vector not configured\n"
         "Interrupt Priority not configured\nDevice Index not configured\n"},
        {"hw set cab-base 5", "PCI CAB Base Address successfully configured\n"},
        {"hw set int-pri 3", "PCI Interrupt Priority successsfully configured\n"},
        {"init",
         "NP Control Address not configured\nD6 Base Address not configured\nMBX Base Address not configured\n"
         "Interrupt Vector not configured\nDevice Index not configured\n"},
    });
    // The peer is a process of its own, so it gets time to receive before the count; a count of 0
    // taken at once would prove nothing.
    settle();
    EXPECT_EQ(sent(), 0u) << "nothing sent for an incomplete record";
  });
}

TEST_F(HalPlatMenu, InitSendsTheRecordOfItsPlatform) {
  runWithAgent([&] {
    hal("plat type pelgrin 3");
    hal("plat hw set defaults");
    hal("plat sim set opfile op.elf");  // not sent for hardware
    // The level and the component are read as hex and the format as decimal. The record keeps only
    // the low part of the first and third: 0x12345 becomes 0x2345, and 258, which is 0x102,
    // becomes 2.
    hal("plat trace level 12345");
    hal("plat trace component 89abcdef");
    hal("plat trace format 258");
    hal("plat trace tsformat 4");
    EXPECT_EQ(hal("plat init"), "");
    settle();
    // ASSERT, because the next line takes the last element and needs one to exist.
    ASSERT_EQ(sent(), 1u);
    // Refers to an element inside `got`, so it is read only up to the second "init", which adds
    // another signal there.
    const std::vector<uint8_t>& hw = agent->got.back();
    ASSERT_EQ(hw.size(), size_t{Sig::kSize});
    const size_t at = Sig::kConfig;
    EXPECT_EQ(word(0), Sig::kNumber);
    EXPECT_EQ(word(4), 5u) << "the type at 4";
    EXPECT_EQ(hw[8], 1) << "autorun";
    EXPECT_EQ(word(12), 0x89ABCDEFu);
    EXPECT_EQ(ose::get16(hw.data(), 16), 0x2345) << "the level's low 16 bits";
    EXPECT_EQ(hw[18], 2) << "the format's low 8 bits";
    EXPECT_EQ(hw[19], 4);
    EXPECT_EQ(hw[at + Rec::kSimOpFile], 0) << "no file for hardware";
    // In the order in which "hw show" prints them, from the control address to the flags: eight
    // words at offsets 432 to 460, holding the defaults of NP 3.
    const uint32_t pci[] = {0xFF800002, 0xB8000000, 0xB0010000, 0xB0000000, 28, 31, 3, 0x11};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(word(432 + 4 * i), pci[i]) << 432 + 4 * i;

    // The record is the same one. The operational file named while the platform was hardware was
    // kept and now goes out, so only the boot file and the network have to be added.
    hal("plat type sim r11");
    hal("plat sim set bootfile boot.elf");
    hal("plat sim set net 192.168.1.2 4000");
    hal("plat init");
    settle();
    ASSERT_EQ(sent(), 2u);
    const std::vector<uint8_t>& sim = agent->got.back();
    EXPECT_EQ(word(4), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sim.data()) + 20), "op.elf");
    // 201 bytes after the operational file at 20: room for 200 characters and the terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sim.data()) + 221), "boot.elf");
    EXPECT_EQ(word(424), 0xC0A80102u);
    EXPECT_EQ(word(428), 4000u);
    // The record still holds the NP 3 values set above, so zeros here mean that they were left out
    // on purpose for this platform.
    for (size_t off = 432; off < 464; off += 4) EXPECT_EQ(word(off), 0u) << "no PCI field for the simulator " << off;
  });
}

}  // namespace
}  // namespace hal::test
