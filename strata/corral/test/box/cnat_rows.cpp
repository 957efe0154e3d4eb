// The NAT and proxy-IP rows of corral's box tests, a management application
// on the default box beside the real agents: the process "natRows" makes
// the vSwitch "d1" through the broker ("created <result>") and notes the
// rules the classifier table of each NP of the card holds ("rules" and "
// <count>" per NP), all in "/ftl0/nat_rows.log". Each later step n, the
// file "/ftl0/nat.<n>" (from 1) that the test leaves, is answered by a line
// from "n", in vSwitch 1, in its vRouter "d1:default":
// - "dnat": the dynamic NAT entry "out" (10.9.9.9) and its host range
//   10.1.1.0/24 made (" <entry's result> <range's result>");
// - "snat <NAT range>": the static NAT entry "sn" of the hosts
//   10.1.1.10-10.1.1.11 made with that NAT range, or given it when it is
//   there (" <result>");
// - "pool": the layer-4 proxy-IP pool "pool" of 30.0.0.1-30.0.0.4 made
//   (" <result>");
// - "np": per NP of the card what its memory holds of them (" np<target
//   blade>", then " rules <count>", " out <PCB>/<subscriber>" for each outer
//   dynamic NAT PCB (type 5), " in <PCB>/<NAT address>/<outer PCB>/<table>"
//   for each inner one (type 4), " snat <PCB>/<NAT first>-<NAT last>/<host
//   first>-<host last>" for each static NAT PCB (type 6), " pip
//   <address>/<first port>-<last port>" for each address of its proxy-IP
//   tables, and " route <address>/<realm>" for each of the addresses above
//   that the NP routes as a host route);
// - "stats": the dynamic NAT entry's row of DynNatStats as the broker shows
//   it.
#include <cstdio>
#include <string>
#include <vector>

#include "board/np_devices.h"
#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cnat_tables_tables.h"
#include "hw/np4gs3/np_ipps.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_tsm.h"
#include "loadmod/lmdef.h"
#include "mgmt_box.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "sim_box.h"

namespace corral_box {
namespace {

namespace box_test = strata::box_test;
namespace np4gs3 = hw::np4gs3;

void log(const std::string& line) { box_test::log(line + "\n", "/ftl0/nat_rows.log"); }

// The first vSwitch of a fresh box.
constexpr uint32_t kVSwitch = 1;
constexpr const char* kVRouter = "d1:default";

// The PCB table and the proxy-IP tables of an NP's tree-search memory; a
// PCB's type at 0; an outer dynamic NAT's subscriber at 7, an inner one's
// NAT address at 3, its table at 7 and its outer PCB at 17; a static NAT's
// NAT range at 3 and 7 and its hosts at 11 and 15; a table entry's address
// at 0 and its ports at 4 and 6.
constexpr uint16_t kPcbTable = 130, kProxyIpTable = 135;
constexpr uint8_t kInDnat = 4, kOutDnat = 5, kSnat = 6;
constexpr size_t kOutSubscriber = 7, kInVip = 3, kInTable = 7, kInOuter = 17;
constexpr size_t kNatFirst = 3, kNatLast = 7, kHostFirst = 11, kHostLast = 15;
constexpr size_t kPcbBytes = 24;
// The addresses whose host routes are looked for, and the realms looked in.
constexpr uint32_t kRouted[] = {0x0A090909, 0x1400000A, 0x1400000B, 0x14000014, 0x14000015, 0x1E000001, 0x1E000004};
constexpr uint16_t kRealms = 4096;

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string range(const std::vector<uint8_t>& e, size_t first, size_t last) {
  return hex(ose::get32(e.data(), first)) + "-" + hex(ose::get32(e.data(), last));
}

std::string rulesOfEachNp() {
  std::string line;
  for (uint32_t n = 0; np4gs3::NpDevice* np = board::card_np_model(n); ++n)
    line += " " + std::to_string(np4gs3::np_cls_installed(np));
  return line;
}

std::string pcbsOf(const np4gs3::NpDevice* np) {
  std::string out, in, snat;
  for (uint32_t pcb = 0; pcb < np4gs3::NP_TSM_ENTRIES; ++pcb) {
    const std::vector<uint8_t> e = np4gs3::np_tsm_entry(np, kPcbTable, pcb);
    if (e.size() < kPcbBytes) continue;
    const std::string at = " " + std::to_string(pcb) + "/";
    if (e[0] == kOutDnat) out += " out" + at + std::to_string(e[kOutSubscriber]);
    if (e[0] == kInDnat)
      in += " in" + at + hex(ose::get32(e.data(), kInVip)) + "/" + std::to_string(ose::get16(e.data(), kInOuter)) +
            "/" + std::to_string(ose::get16(e.data(), kInTable));
    if (e[0] == kSnat) snat += " snat" + at + range(e, kNatFirst, kNatLast) + "/" + range(e, kHostFirst, kHostLast);
  }
  return out + in + snat;
}

std::string tablesOf(const np4gs3::NpDevice* np) {
  std::string pips;
  for (uint32_t entry = 0; entry < np4gs3::NP_TSM_ENTRIES; ++entry) {
    const std::vector<uint8_t> e = np4gs3::np_tsm_entry(np, kProxyIpTable, entry);
    if (e.size() < 8 || ose::get32(e.data(), 0) == 0) continue;
    pips += " pip " + hex(ose::get32(e.data(), 0)) + "/" + std::to_string(ose::get16(e.data(), 4)) + "-" +
            std::to_string(ose::get16(e.data(), 6));
  }
  return pips;
}

std::string routesOf(const np4gs3::NpDevice* np) {
  std::string routes;
  for (const uint32_t address : kRouted)
    for (uint16_t realm = 0; realm < kRealms; ++realm) {
      np4gs3::NpRoute route;
      if (np4gs3::np_ipps_find_route(np, realm, address, 32, &route))
        routes += " route " + hex(address) + "/" + std::to_string(realm);
    }
  return routes;
}

std::string npMemory() {
  std::string line;
  for (uint32_t n = 0; np4gs3::NpDevice* np = board::card_np_model(n); ++n)
    line += " np" + std::to_string(np4gs3::np_target_blade(np)) + " rules " +
            std::to_string(np4gs3::np_cls_installed(np)) + pcbsOf(np) + tablesOf(np) + routesOf(np);
  return line;
}

std::string code(cairn::cairn_err result) { return " " + std::to_string(result); }

// The static NAT entry made with `natRange`, or given it once it is there;
// made without a client range, so that the document's default holds.
std::string staticNat(cairn::cairn_env* inVSwitch, const std::string& natRange) {
  static bool made = false;
  if (made)
    return code(box_test::modifyRow(tables::smdb_table__StaticNatTable, inVSwitch, {{0, "sn"}, {2, natRange.c_str()}}));
  made = true;
  return code(box_test::createRow(tables::smdb_table__StaticNatTable, inVSwitch,
                                  {"sn", "10.1.1.10-10.1.1.11", natRange.c_str(), kVRouter, kVRouter}));
}

// The entry first, then its host range, which names it.
std::string dynamicNat(cairn::cairn_env* inVSwitch) {
  const std::string entry =
      code(box_test::createRow(tables::smdb_table__DynNatTable, inVSwitch, {"out", "10.9.9.9", "enabled", kVRouter}));
  return entry + code(box_test::createRow(tables::smdb_table__NatHostIPRangeTable, inVSwitch,
                                          {"out", kVRouter, "10.1.1.0/24"}));
}

// The text of step `step` once the test has left it.
std::string awaitStep(int step) {
  const std::string path = "/ftl0/nat." + std::to_string(step);
  int fd;
  while ((fd = ose::open(path.c_str(), ose::EFS_O_RDONLY)) < 0) ose::delay(100);
  char text[64] = {};
  const int n = ose::read(fd, text, sizeof text - 1);
  ose::close(fd);
  std::string command(text, n > 0 ? size_t(n) : 0);
  while (!command.empty() && (command.back() == '\n' || command.back() == ' ')) command.pop_back();
  return command;
}

std::string answer(const std::string& command, cairn::cairn_env* inVSwitch) {
  static const std::string kSnat = "snat ";
  if (command == "dnat") return dynamicNat(inVSwitch);
  if (command.rfind(kSnat, 0) == 0) return staticNat(inVSwitch, command.substr(kSnat.size()));
  if (command == "pool")
    return code(
        box_test::createRow(tables::smdb_table__ProxyIPTable, inVSwitch, {"pool", "30.0.0.1-30.0.0.4", kVRouter}));
  if (command == "np") return npMemory();
  if (command == "stats") return box_test::rowText(tables::smdb_table__DynNatStats, inVSwitch, {"out"});
  return " unknown";
}

void natRows_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  log("created " + std::to_string(box_test::createRow(tables::smdb_table__subscriberConfig, nullptr, {"d1"})));
  log("rules" + rulesOfEachNp());
  const cairn::refp<cairn::cairn_env> inVSwitch = box_test::inSubRealm(kVSwitch << 8);
  for (int step = 1;; ++step) log(std::to_string(step) + answer(awaitStep(step), inVSwitch.get()));
}

}  // namespace

VAZI_POCDEF(natRows_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "natRows", "1.0", 0, natRows_main, 32768, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace corral_box
