// The VRRP engine in a test: a fresh kernel on the virtual clock whose first
// process runs the engine, its IP layer played by a recorder (FakeHost),
// advertisements built byte by byte, the engine's timers taken from the
// process's queue and handed back to it as the layer would.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "layer_fixture.h"
#include "strata/vrrp/vrrp.h"
#include "strata/vrrp/vrrp_host.h"

namespace strata::test {

// The lower layer of the interface the tests use, and its own address.
inline constexpr uint32_t kLower = 0x81010000;       // eth.1.1
inline constexpr uint32_t kOwnAddress = 0xC0000201;  // 192.0.2.1
inline constexpr uint32_t kVirtual = 0xC0000264;     // 192.0.2.100
inline constexpr uint32_t kPeer = 0xC0000202;        // 192.0.2.2

// What the engine told the IP layer.
struct AddressUpdate {
  uint32_t lower;
  uint8_t vrid;  // from the virtual MAC
  std::vector<uint32_t> added, removed;
  bool operator==(const AddressUpdate&) const = default;
};

struct FakeHost : VrrpHost {
  bool l_findIfConn(uint32_t lower) const override { return interfaces.count(lower) != 0; }
  void vipr_vrrpRouterState(uint8_t vrid, uint32_t lower, uint8_t state) override {
    states.emplace_back(vrid, lower, state);
  }
  void vipr_vrrpAddressUpdate(uint32_t lower, const uint8_t* mac, const std::vector<uint32_t>& added,
                              const std::vector<uint32_t>& removed) override {
    updates.push_back({lower, mac[5], added, removed});
  }
  void vipr_vrrpIcmpState(uint8_t vrid, uint32_t lower, bool on) override { icmp.emplace_back(vrid, lower, on); }
  bool vipr_vrrpIsIfUp(uint32_t lower) const override { return up.count(lower) != 0; }
  bool vipr_addrValidForIf(uint32_t address, uint32_t lower) const override;
  uint32_t vipr_getNextIfAddr(uint32_t lower, uint32_t address) const override;
  ose::SIGNAL* l_allocPdu(uint16_t length, uint16_t room) override;
  bool vipr_sendPdu(ose::SIGNAL** pdu) override;
  ose::PROCESS evtMgrPid() const override { return evtMgr; }
  ose::PROCESS tandemPid() const override { return tandem; }

  std::set<uint32_t> interfaces{kLower}, up{kLower};
  std::map<uint32_t, std::set<uint32_t>> addresses{{kLower, {kOwnAddress}}};
  bool noPdus = false;
  std::vector<std::tuple<uint8_t, uint32_t, uint8_t>> states;  // vrid, lower, VrrpFwdState
  std::vector<AddressUpdate> updates;
  std::vector<std::tuple<uint8_t, uint32_t, bool>> icmp;
  // The packets sent: the signal's bytes.
  std::vector<std::vector<uint8_t>> sent;
  ose::PROCESS evtMgr = 0, tandem = 0;
};

// An advertisement as a peer sends it, and how it is spoilt.
struct Advert {
  uint8_t verType = 0x21;
  uint8_t vrid = 7;
  uint8_t priority = 100;
  int count = -1;  // -1: the number of addresses
  uint8_t interval = 1;
  std::vector<uint32_t> addresses{kVirtual};
  uint32_t src = kPeer;
  uint8_t ttl = 255;
  uint8_t ihl = 5;
  bool badChecksum = false;
  int cut = 0;  // bytes left off the end of the frame
};
inline Advert advert(const std::function<void(Advert&)>& change) {
  Advert a;
  change(a);
  return a;
}

// A sent advertisement, read back.
struct SentAdvert {
  std::vector<uint8_t> eth, ip, vrrp;  // the headers and the message
  uint32_t ipFlags = 0;
  uint8_t priority() const { return vrrp.at(2); }
};
SentAdvert readAdvert(const std::vector<uint8_t>& pdu);

class VrrpTest : public LayerTest {
 protected:
  // Runs `body` with a new engine over `host` in the kernel's first
  // process.
  void inEngine(const std::function<void()>& body);

  // A router over kLower of `vrid` with the virtual address, added to the
  // engine.
  VrrpVirtRouter& addRouter(uint8_t vrid = 7, uint8_t priority = 100, std::vector<uint32_t> addresses = {kVirtual},
                            uint32_t preempt = kVrrpTrue, uint16_t interval = 1);
  // A router started and brought to backup, or to master by its master-down
  // timer.
  VrrpVirtRouter& backupRouter(uint8_t priority = 100);
  VrrpVirtRouter& masterRouter(uint8_t priority = 100);

  // The advertisement handed to the engine as received over `lower`.
  void receive(const Advert& a, uint32_t lower = kLower);
  // Waits at most `ms` for the engine's next timer signal and hands it
  // back: its kind, or -1 when none came. `at` gets the time it came.
  int fire(ose::OSTIME ms, ose::OSTICK* at = nullptr);
  // The advertisements sent so far, and forgets them.
  std::vector<SentAdvert> takeSent();

  FakeHost host;
  std::unique_ptr<VrrpImpl> vrrp;
};

}  // namespace strata::test
