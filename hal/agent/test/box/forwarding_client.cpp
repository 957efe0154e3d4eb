// The forwarding client of the agents' box test, an IP layer's stand-in
// beside strata: the process "fwdClient" gives eth.1.1 (port 0 of NP 2)
// 10.1.0.1/24 and eth.1.5 (port 0 of NP 3) 10.2.0.1/24 through the broker,
// so that strata opens IP on both ports, and writes the ports' router MACs
// once the NPs hold them. Given the two hosts' MACs in "/ftl0/fwd.macs", it
// adds the routes 10.9.0.0/24 through 10.2.0.2 on eth.1.5 and 10.1.0.0/24
// on eth.1.1 (4420) and the hosts' ARP entries (4426) at the master agent; at "/ftl0/fwd.rm" it
// removes the route (4422); at "/ftl0/fwd.count" it writes how many packets
// NP 2 found no route for. Each step's outcome goes to "/ftl0/fwd.log".
#include <cstdio>
#include <string>

#include "board/np_devices.h"
#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "agent_requests.h"
#include "client_log.h"
#include "fwd_rows_tables.h"
#include "hal/agent/hal_signals.h"
#include "hw/np4gs3/np_ipps.h"
#include "loadmod/lmdef.h"
#include "mgmt_box.h"
#include "ose/bytes.h"

namespace fwd_box {
namespace {

namespace box_test = strata::box_test;
using anvil_box::ask;
using anvil_box::masterAgent;
using anvil_box::request;
namespace np4 = hw::np4gs3;

constexpr uint32_t kEth11 = 0x81010000, kEth15 = 0x81050000;
constexpr uint32_t kHostA = 0x0A010002, kHostB = 0x0A020002, kFar = 0x0A090000;
constexpr uint32_t kCounterNoRoute = 5;

void log(const std::string& line) { anvil_box::appendLine("/ftl0/fwd.log", line); }

std::string readFile(const char* path) {
  const int fd = ose::open(path, ose::EFS_O_RDONLY);
  if (fd < 0) return {};
  char text[256] = {};
  const int n = ose::read(fd, text, sizeof text - 1);
  ose::close(fd);
  return n > 0 ? std::string(text, size_t(n)) : std::string();
}

void awaitFile(const char* path) {
  while (ose::open(path, ose::EFS_O_RDONLY) < 0) ose::delay(100);
}

std::string macText(const uint8_t* m) {
  char text[20];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return text;
}

bool parseMac(const std::string& text, uint8_t* mac) {
  unsigned b[6];
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return false;
  for (int i = 0; i < 6; ++i) mac[i] = uint8_t(b[i]);
  return true;
}

// Port 0 of the card's NP `index` once strata opened IP on it (or after
// 90 s): its IP interface in the model.
np4::NpIpPort ipPort(uint32_t index) {
  np4::NpIpPort port;
  for (int tries = 0; tries < 900; ++tries, ose::delay(100)) {
    np4::NpDevice* np = board::card_np_model(index);
    if (np && (port = np4::np_ipps_port(np, 0)).ipOpened && (port.mac[0] | port.mac[5])) break;
  }
  return port;
}

// A /24 route added (next hop and ifIndex) or removed.
int route(ose::PROCESS agent, bool add, uint32_t address, uint32_t nextHop = 0, uint32_t ifIndex = 0) {
  using A = hal::hal_vipr_fwd_entry_add_s;
  ose::SIGNAL* sig = request(add ? hal::HalViprFwdAddReq::kNumber : hal::HalViprFwdRmReq::kNumber,
                             ose::OSBUFSIZE(hal::HalViprFwdAddReq::kEntry + (add ? A::kSize : 8)));
  ose::put16(sig, hal::HalViprFwdAddReq::kCount, 1);
  const size_t at = hal::HalViprFwdAddReq::kEntry;
  ose::put32(sig, at + A::kDestination, address);
  ose::put32(sig, at + A::kPrefixLength, 24);
  if (add) {
    ose::put32(sig, at + A::kNextHop, nextHop);
    ose::put32(sig, at + A::kIpIfIndex, ifIndex);
  }
  return ask(agent, sig);
}

int arp(ose::PROCESS agent, uint32_t address, uint32_t ifIndex, const uint8_t* mac) {
  using A = hal::HalViprArpAddReq;
  ose::SIGNAL* sig = request(A::kNumber, A::kSize);
  ose::put16(sig, A::kCount, 1);
  ose::put32(sig, A::kRecord, address);
  ose::put32(sig, A::kRecord + 4, ifIndex);
  for (int i = 0; i < 6; ++i) ose::put8(sig, A::kRecord + 8 + i, mac[i]);
  return ask(agent, sig);
}

uint64_t noRoute() {
  uint64_t value = 0;
  np4::np_ipps_counter(board::card_np_model(0), kCounterNoRoute, 0, false, &value);
  return value;
}

void fwdClient_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  for (const auto& [port, address] : {std::pair{"eth.1.1", "10.1.0.1"}, std::pair{"eth.1.5", "10.2.0.1"}})
    log(std::string("ipIfAddr ") + port + " " +
        std::to_string(box_test::createRow(tables::smdb_table__ipIfAddr, box_test::inSubRealm(0).get(),
                                           {port, address, "255.255.255.0"})));
  log("router " + macText(ipPort(0).mac) + " " + macText(ipPort(1).mac));

  awaitFile("/ftl0/fwd.macs");
  const std::string macs = readFile("/ftl0/fwd.macs");
  uint8_t macA[6], macB[6];
  if (macs.size() < 35 || !parseMac(macs.substr(0, 17), macA) || !parseMac(macs.substr(18, 17), macB)) {
    log("bad macs " + macs);
    anvil_box::idle();
  }
  const ose::PROCESS agent = masterAgent();
  log("route " + std::to_string(route(agent, true, kFar, kHostB, kEth15)));
  log("route " + std::to_string(route(agent, true, kHostA & 0xFFFFFF00, 0, kEth11)));
  log("arp " + std::to_string(arp(agent, kHostB, kEth15, macB)));
  log("arp " + std::to_string(arp(agent, kHostA, kEth11, macA)));

  awaitFile("/ftl0/fwd.rm");
  log("noroute " + std::to_string(noRoute()));
  log("rm " + std::to_string(route(agent, false, kFar)));
  awaitFile("/ftl0/fwd.count");
  log("noroute " + std::to_string(noRoute()));
  anvil_box::idle();
}

}  // namespace

VAZI_POCDEF(fwdClient_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "fwdClient", "1.0", 0, fwdClient_main, 32768, 20, 0,
            262144, loadmod::vazi_default_sigsizes, 262144, 0, "%p");

}  // namespace fwd_box
