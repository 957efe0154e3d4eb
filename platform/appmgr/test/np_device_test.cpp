// The card's network processors as devices of its device server: names and
// information, reset, and interrupts delivered once per arming.
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "appmgr/ddal_server.h"
#include "appmgr/signals/ddal_signals.h"
#include "board/devices.h"
#include "board/np_devices.h"
#include "hw/np4gs3/gp.h"
#include "hw/np4gs3/np_model.h"
#include "ose/test_kernel.h"

namespace appmgr::test {

using namespace ose::test;
namespace np4 = hw::np4gs3;
namespace {

constexpr ose::SIGSELECT kDoorbell = 0x1100;

// The next doorbell, waited for in real time: the interrupts come from
// threads, for which virtual time does not wait. Null after about 10 s.
ose::SIGNAL* next_doorbell() {
  for (int i = 0; i < 500; ++i)
    if (ose::SIGNAL* sig = ose::receive_w_tmo(1, Sel{kDoorbell})) return sig;
  return nullptr;
}

// Direct control of the card's device `name`, as "rootbios" passes it.
bool direct(const char* name, uint32_t code, uint32_t a = 0, uint32_t b = 0) {
  const board::Device* device = board::device_by_id(board::device_id(name));
  const uint32_t args[4] = {a, b, 0, 0};
  uint32_t answer = 0;
  return device && device->direct(code, args, &answer) && answer == board::kRootbiosDone;
}

// The device server's answer to a control request of device `id` with
// `words` as its data.
uint32_t ioctl_status(ose::PROCESS ddal, uint32_t id, uint32_t code, std::initializer_list<uint32_t> words = {}) {
  const auto bytes = ose::OSBUFSIZE(ddal_ioctl::kHeaderBytes + 4 * words.size());
  ose::SIGNAL* reply = ask(ddal, DDAL_IOCTL_REQUEST, bytes, DDAL_IOCTL_REPLY, [&](ose::SIGNAL* s) {
    ose::put32(s, ddal_ioctl::kDevice, id);
    ose::put32(s, ddal_ioctl::kCode, code);
    ose::put32(s, ddal_ioctl::kLength, uint32_t(4 * words.size()));
    size_t at = ddal_ioctl::kData;
    for (uint32_t w : words) ose::put32(s, std::exchange(at, at + 4), w);
  });
  if (!reply) return UINT32_MAX;
  const uint32_t status = ose::get32(reply, ddal_ioctl::kStatus);
  ose::free_buf(&reply);
  return status;
}

void enable_doorbell(np4::NpDevice* np) { np4::np_mbx_write(np4::np_mailbox_base(np) + np4::GP_MBX_INT_ENABLE, 8); }

TEST(NpDevice, ACardsNpsAreItsDevicesWithTheirWindows) {
  in_kernel([] {
    auto nps = board::CardNps::create(0, 2);
    ASSERT_NE(nps, nullptr);
    ose::PROCESS ddal = start_ddal(&nps->interrupts());
    EXPECT_EQ(board::device_ids().size(), 7u + 2 * (2 + 20))
        << "testdev, hifn7951, nitrox1, hifn8154, c14cmp, two NPs and their PHYs";
    EXPECT_EQ(board::device_id("/pci.0/np4gs3.2"), 0u);
    ose::SIGNAL* reply = ask(ddal, DDAL_QUERY_REQUEST, ddal_query::kBytes, DDAL_QUERY_REPLY, [](ose::SIGNAL* s) {
      ose::put32(s, ddal_query::kClass, uint32_t(DDAL_QUERY_TYPE));
      ose::put_text(s, ddal_query::kFirst, kDdalNameBytes, "np4gs3");
    });
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(reply) + ddal_query::kResult, "/pci.0/np4gs3.0 /pci.0/np4gs3.1");
    ose::free_buf(&reply);
    // The PHYs of a type under an NP, one a line; a device's type without a
    // parent.
    const struct {
      const char* first;
      const char* parent;
      std::string result;
    } queries[] = {
        {"npserdes", "/pci.0/np4gs3.1", "/pci.0/np4gs3.1/npserdes.0\n/pci.0/np4gs3.1/npserdes.1"},
        {"BRCM5228", "/pci.0/np4gs3.0", ""},  // filled below: its twenty
        {"npserdes", "/pci.0/np4gs3.2", ""},
        {"npserdes", "/pci.0/np4gs3", ""},
        {"/pci.0/np4gs3.0/npserdes.1", "", "npserdes"},
    };
    for (const auto& q : queries) {
      reply = ask(ddal, DDAL_QUERY_REQUEST, ddal_query::kBytes, DDAL_QUERY_REPLY, [&](ose::SIGNAL* s) {
        ose::put32(s, ddal_query::kClass, uint32_t(DDAL_QUERY_DEVICE));
        ose::put_text(s, ddal_query::kFirst, kDdalNameBytes, q.first);
        ose::put_text(s, ddal_query::kSecond, kDdalNameBytes, q.parent);
      });
      ASSERT_NE(reply, nullptr);
      std::string expected = q.result;
      if (std::string(q.first) == "BRCM5228")
        for (uint32_t k = 0; k < 20; ++k)
          expected += (k ? "\n" : "") + std::string("/pci.0/np4gs3.0/brcm5228.") + std::to_string(k);
      EXPECT_EQ(reinterpret_cast<char*>(reply) + ddal_query::kResult, expected) << q.first << " under " << q.parent;
      ose::free_buf(&reply);
    }

    for (uint32_t n = 0; n < 2; ++n) {
      const uint32_t id = board::device_id("/pci.0/np4gs3." + std::to_string(n));
      reply = ask(ddal, DDAL_INFO_REQUEST, ddal_info::kBytes, DDAL_INFO_REPLY,
                  [&](ose::SIGNAL* s) { ose::put32(s, ddal_info::kDevice, id); });
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::get32(reply, ddal_info::kStatus), 1u);
      EXPECT_EQ(ose::get32(reply, ddal_info::kBlock), np4::np_d6_base(nps->model().device(n))) << n;
      EXPECT_EQ(ose::get32(reply, ddal_info::kBlock + 4), np4::np_cab_base(nps->model().device(n))) << n;
      ose::free_buf(&reply);
    }

    // A reset through the server: the NP's registers back at power-on.
    np4::NpDevice* np = nps->model().device(1);
    enable_doorbell(np);
    ASSERT_TRUE(np4::np_cab_define(np, 0x200008F0, 0x999));
    EXPECT_EQ(ioctl_status(ddal, board::device_id("/pci.0/np4gs3.1"), board::NP_RESET), 1u);
    uint32_t value = 0, enable = 0;
    EXPECT_TRUE(np4::np_cab_value(np, 0x200008F0, &value));
    EXPECT_EQ(value, 0x131u);
    np4::np_mbx_read(np4::np_mailbox_base(np) + np4::GP_MBX_INT_ENABLE, &enable);
    EXPECT_EQ(enable, 0u);
    EXPECT_EQ(ioctl_status(ddal, board::device_id("/pci.0/np4gs3.1"), 0x40000001), 0u) << "not a command";
    // A registration through the server, its words big-endian.
    EXPECT_EQ(ioctl_status(ddal, board::device_id("/pci.0/np4gs3.1"), board::NP_INIT_ISR, {0x10203, 0x1100}), 1u);
    EXPECT_EQ(board::np_interrupt_state(nps->table(), 1).process, 0x10203u);
    EXPECT_EQ(board::np_interrupt_state(nps->table(), 1).signal, 0x1100u);

    nps.reset();
    EXPECT_EQ(board::device_ids().size(), 5u) << "the card's NPs are gone with them";
  });
}

TEST(NpDevice, APhyAcknowledgesThePortsSettingsThatNeedNoAnswer) {
  in_kernel([] {
    auto nps = board::CardNps::create(0, 1);
    ASSERT_NE(nps, nullptr);
    const struct {
      const char* phy;
      uint32_t command;
      bool done;
    } cases[] = {
        {"/pci.0/np4gs3.0/npserdes.1", 0, true},   // loopback on
        {"/pci.0/np4gs3.0/npserdes.1", 1, true},   // loopback off
        {"/pci.0/np4gs3.0/npserdes.1", 2, false},  // the media code: an answer block
        {"/pci.0/np4gs3.0/npserdes.1", 4, true},   // link LED off
        {"/pci.0/np4gs3.0/npserdes.1", 6, true},   // port enable
        {"/pci.0/np4gs3.0/npserdes.1", 7, false},  // signal detect: an answer block
        {"/pci.0/np4gs3.0/npserdes.1", 10, false}, {"/pci.0/np4gs3.0/brcm5228.19", 0, true},  // reset
        {"/pci.0/np4gs3.0/brcm5228.19", 2, true},                                             // loopback off
        {"/pci.0/np4gs3.0/brcm5228.19", 3, false},                                            // not a command
        {"/pci.0/np4gs3.0/brcm5228.19", 9, false},  // the query: an answer block
        {"/pci.0/np4gs3.0/brcm5228.19", 10, true},  // duplex and speed
        {"/pci.0/np4gs3.0/brcm5228.19", 11, true},  // autonegotiation
    };
    for (const auto& c : cases) EXPECT_EQ(direct(c.phy, c.command), c.done) << c.phy << " " << c.command;
  });
}

// Device `name`'s answer block to direct control `code` with `length`
// bytes; empty when it refused.
std::vector<uint8_t> into(const std::string& name, uint32_t code, uint32_t length) {
  const board::Device* device = board::device_by_id(board::device_id(name));
  const uint32_t args[4] = {};
  std::vector<uint8_t> block(length, 0xEE);
  uint32_t answer = 0;
  if (!device || !device->direct_into(code, args, block.data(), length, &answer) || answer != board::kRootbiosDone)
    block.clear();
  return block;
}

// A Fast Ethernet PHY's answer to its query with the link `link`.
std::vector<uint8_t> fe_query(uint32_t link) {
  const uint32_t words[6] = {0x8000, 1, 1, link, 0, 0};
  const auto* p = reinterpret_cast<const uint8_t*>(words);
  return std::vector<uint8_t>(p, p + sizeof words);
}

// The PHYs' queries, answered into their blocks from their ports' carriers:
// Gigabit PHY k serves port k, Fast Ethernet PHY k port k of DMU C (port id
// 4k + 2), from 10 on of DMU D.
TEST(NpDevice, APhyAnswersItsQueriesFromItsPortsCarrier) {
  in_kernel([] {
    auto nps = board::CardNps::create(0, 2);
    ASSERT_NE(nps, nullptr);
    np4::NpDevice* np1 = nps->model().device(1);
    const auto half = [](uint16_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)}; };
    const auto query = fe_query;
    const struct {
      uint8_t port;  // its carrier up
      const char* phy;
      uint32_t code, length;
      std::vector<uint8_t> answer;  // empty: refused
    } cases[] = {
        {1, "/pci.0/np4gs3.1/npserdes.1", 7, 2, half(0)},
        {0, "/pci.0/np4gs3.1/npserdes.1", 7, 2, half(1)},
        {1, "/pci.0/np4gs3.0/npserdes.1", 7, 2, half(1)},  // the other NP's port
        {1, "/pci.0/np4gs3.1/npserdes.1", 2, 2, half(0)},  // the media code
        {1, "/pci.0/np4gs3.1/npserdes.1", 7, 1, {}},
        {1, "/pci.0/np4gs3.1/npserdes.1", 9, 24, {}},
        {4 * 3 + 2, "/pci.0/np4gs3.1/brcm5228.3", 9, 24, query(1)},
        {4 * 3 + 3, "/pci.0/np4gs3.1/brcm5228.13", 9, 24, query(1)},
        {4 * 3 + 2, "/pci.0/np4gs3.1/brcm5228.13", 9, 24, query(0)},
        {4 * 3 + 2, "/pci.0/np4gs3.1/brcm5228.3", 9, 20, {}},
        {4 * 3 + 2, "/pci.0/np4gs3.1/brcm5228.3", 7, 2, {}},
    };
    for (const auto& c : cases) {
      np4::np_reset(np1);
      np4::np_set_port_carrier(np1, c.port, true);
      EXPECT_EQ(into(c.phy, c.code, c.length), c.answer) << c.phy << " " << c.code << " port " << int(c.port);
    }
  });
}

// Each board's PHYs, as many as it has of each type, each answering from
// the carrier of the port the agent names with it: Gigabit PHY k DMU k's
// port 0; the Fast Ethernet PHYs DMU C's ports from the board's first, then
// DMU D's.
TEST(NpDevice, EachBoardsPhysServeItsPortsInTheAgentsOrder) {
  struct Served {
    const char* phy;  // under the NP
    uint8_t port;     // the port id it serves
  };
  const struct {
    const char* board;
    uint32_t platform;
    uint32_t gigabit, fastEthernet;
    std::vector<Served> served;
  } cases[] = {
      {"Trelis",
       1,
       2,
       20,
       {{"npserdes.0", 0},
        {"npserdes.1", 1},
        {"brcm5228.0", 0 << 2 | 2},
        {"brcm5228.9", 9 << 2 | 2},
        {"brcm5228.10", 0 << 2 | 3},
        {"brcm5228.19", 9 << 2 | 3}}},
      {"Dulvex",
       10,
       2,
       16,
       {{"npserdes.1", 1},
        {"brcm5228.0", 4 << 2 | 2},
        {"brcm5228.5", 9 << 2 | 2},
        {"brcm5228.6", 0 << 2 | 3},
        {"brcm5228.15", 9 << 2 | 3}}},
      {"Vorn", 5, 4, 0, {{"npserdes.0", 0}, {"npserdes.3", 3}}},
  };
  const auto answer = [](const std::string& phy, bool carrier) {
    if (phy.starts_with("brcm5228")) return into("/pci.0/np4gs3.0/" + phy, 9, 24) == fe_query(carrier ? 1 : 0);
    const std::vector<uint8_t> detect = {uint8_t(carrier ? 0 : 1), 0};
    return into("/pci.0/np4gs3.0/" + phy, 7, 2) == detect;
  };
  in_kernel([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.board);
      const board::NpPhyLayout layout = board::np_phy_layout(c.platform);
      auto nps = board::CardNps::create(0, 1, layout);
      ASSERT_NE(nps, nullptr);
      const std::pair<const char*, uint32_t> counts[] = {{"npserdes.", c.gigabit}, {"brcm5228.", c.fastEthernet}};
      for (const auto& [type, count] : counts) {
        const std::string phys = std::string("/pci.0/np4gs3.0/") + type;
        if (count) {
          EXPECT_NE(board::device_id(phys + std::to_string(count - 1)), 0u) << type;
        }
        EXPECT_EQ(board::device_id(phys + std::to_string(count)), 0u) << type << ": one past the board's";
      }
      EXPECT_EQ(board::np_gigabit_phys(layout), c.gigabit);
      EXPECT_EQ(board::np_fast_ethernet_phys(layout), c.fastEthernet);
      np4::NpDevice* np = nps->model().device(0);
      for (const Served& s : c.served) {
        np4::np_reset(np);
        np4::np_set_port_carrier(np, s.port, true);
        EXPECT_TRUE(answer(s.phy, true)) << s.phy << ", port " << int(s.port);
        np4::np_set_port_carrier(np, s.port, false);
        EXPECT_TRUE(answer(s.phy, false)) << s.phy << ", port " << int(s.port);
      }
    }
  });
}

TEST(NpDevice, AnInterruptReachesTheRegisteredProcessOncePerArming) {
  in_kernel([] {
    auto nps = board::CardNps::create(0, 2);
    ASSERT_NE(nps, nullptr);
    ose::PROCESS ddal = start_ddal(&nps->interrupts());
    const ose::PROCESS me = ose::current_process();
    np4::NpDevice* np = nps->model().device(0);
    EXPECT_FALSE(direct("/pci.0/np4gs3.0", board::NP_ENABLE_INTR)) << "nothing registered";
    EXPECT_FALSE(direct("/pci.0/np4gs3.0", board::NP_INIT_ISR, 0, kDoorbell)) << "no process";
    EXPECT_FALSE(direct("/pci.0/np4gs3.0", board::NP_INIT_ISR, me, 0)) << "no signal";
    ASSERT_TRUE(direct("/pci.0/np4gs3.0", board::NP_INIT_ISR, me, kDoorbell));
    EXPECT_TRUE(direct("/pci.0/np4gs3.0", board::NP_RESET)) << "the registration outlives it";

    // Rung while the doorbell is masked: no line, no interrupt, until it
    // is enabled.
    np4::np_ring_e2h(np, 0x40000000);
    EXPECT_TRUE(board::np_interrupt_state(nps->table(), 0).armed);
    enable_doorbell(np);
    ose::SIGNAL* sig = next_doorbell();
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(ose::sender(&sig), ddal);
    EXPECT_EQ(ose::sigsize(&sig), 4u);
    ose::free_buf(&sig);
    board::NpInterruptState state = board::np_interrupt_state(nps->table(), 0);
    EXPECT_FALSE(state.armed) << "delivered once";
    EXPECT_EQ(state.delivered, 1u);
    EXPECT_EQ(state.process, me);

    // The line stays up, and rings again: nothing more until re-enabled,
    // then exactly one.
    np4::np_ring_e2h(np, 0x40000000);
    EXPECT_FALSE(board::np_interrupt_state(nps->table(), 0).armed);
    ASSERT_TRUE(direct("/pci.0/np4gs3.0", board::NP_ENABLE_INTR));
    sig = next_doorbell();
    ASSERT_NE(sig, nullptr);
    ose::free_buf(&sig);
    state = board::np_interrupt_state(nps->table(), 0);
    EXPECT_FALSE(state.armed);
    EXPECT_EQ(state.delivered, 2u);
    EXPECT_EQ(ose::receive_w_tmo(0, Sel{kDoorbell}), nullptr);

    // Served: the host clears the line and enables again; the next ring
    // comes through. The other NP, never registered, delivers nothing.
    np4::np_mbx_write(np4::np_mailbox_base(np) + np4::GP_MBX_INT_STATUS, 8);
    ASSERT_TRUE(direct("/pci.0/np4gs3.0", board::NP_ENABLE_INTR));
    enable_doorbell(nps->model().device(1));
    np4::np_ring_e2h(nps->model().device(1), 0x40000000);
    np4::np_ring_e2h(np, 0x40000000);
    sig = next_doorbell();
    ASSERT_NE(sig, nullptr);
    ose::free_buf(&sig);
    EXPECT_EQ(board::np_interrupt_state(nps->table(), 0).delivered, 3u);
    EXPECT_EQ(board::np_interrupt_state(nps->table(), 1).delivered, 0u);
  });
}

}  // namespace
}  // namespace appmgr::test
