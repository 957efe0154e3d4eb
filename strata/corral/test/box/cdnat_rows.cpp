// The dynamic NAT rows of corral's box test, a management application on
// the default box beside the real agents: the process "dnatRows" makes the
// vSwitch "d1" through the broker ("created <result>"), notes the rules the
// classifier table of each NP of the card holds ("rules" and " <count>" per
// NP), then in vSwitch 1 makes the dynamic NAT entry "out" (10.9.9.9 in the
// vRouter "d1:default", "entry <result>") and its host range 10.1.1.0/24
// of that vRouter ("range <result>"), all in "/ftl0/dnat_rows.log". Each
// later step n, the file "/ftl0/dnat.<n>" (from 1) that the test leaves, is
// "np", for which it logs "n" and per NP of the card what its memory holds
// of a dynamic NAT (" np<target blade>", then " rules <count>", " out
// <PCB>/<subscriber>" for each outer PCB (type 5), " in <PCB>/<NAT
// address>/<outer PCB>/<table>" for each inner PCB (type 4) and " table
// <address>/<first port>-<last port>" for the one-address table that inner
// PCB names), or "stats", for which it logs "n" and the entry's row of
// DynNatStats as the broker shows it.
#include <cstdio>
#include <string>
#include <vector>

#include "board/np_devices.h"
#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cdnat_tables_tables.h"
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

void log(const std::string& line) { box_test::log(line + "\n", "/ftl0/dnat_rows.log"); }

// The first vSwitch of a fresh box.
constexpr uint32_t kVSwitch = 1;

// The PCB table and the proxy-IP tables of an NP's tree-search memory; a
// PCB's type at 0, an outer DNAT's subscriber at 7, an inner one's NAT
// address at 3, its table at 7 and its outer PCB at 17; a table entry's
// address at 0 and its ports at 4 and 6.
constexpr uint16_t kPcbTable = 130, kProxyIpTable = 135;
constexpr uint8_t kInDnat = 4, kOutDnat = 5;
constexpr size_t kOutSubscriber = 7, kInVip = 3, kInTable = 7, kInOuter = 17;

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string rulesOfEachNp() {
  std::string line;
  for (uint32_t n = 0; np4gs3::NpDevice* np = board::card_np_model(n); ++n)
    line += " " + std::to_string(np4gs3::np_cls_installed(np));
  return line;
}

// What NP `np` holds of dynamic NATs: its rules, its DNAT PCBs and the
// tables their inner PCBs name.
std::string dnatsOf(const np4gs3::NpDevice* np) {
  std::string out, in, tables;
  for (uint32_t pcb = 0; pcb < np4gs3::NP_TSM_ENTRIES; ++pcb) {
    const std::vector<uint8_t> e = np4gs3::np_tsm_entry(np, kPcbTable, pcb);
    if (e.size() <= kInOuter + 1) continue;
    if (e[0] == kOutDnat) out += " out " + std::to_string(pcb) + "/" + std::to_string(e[kOutSubscriber]);
    if (e[0] != kInDnat) continue;
    const uint16_t table = ose::get16(e.data(), kInTable);
    in += " in " + std::to_string(pcb) + "/" + hex(ose::get32(e.data(), kInVip)) + "/" +
          std::to_string(ose::get16(e.data(), kInOuter)) + "/" + std::to_string(table);
    const std::vector<uint8_t> t = np4gs3::np_tsm_entry(np, kProxyIpTable, table);
    if (t.size() >= 8)
      tables += " table " + hex(ose::get32(t.data(), 0)) + "/" + std::to_string(ose::get16(t.data(), 4)) + "-" +
                std::to_string(ose::get16(t.data(), 6));
  }
  return " rules " + std::to_string(np4gs3::np_cls_installed(np)) + out + in + tables;
}

std::string npMemory() {
  std::string line;
  for (uint32_t n = 0; np4gs3::NpDevice* np = board::card_np_model(n); ++n)
    line += " np" + std::to_string(np4gs3::np_target_blade(np)) + dnatsOf(np);
  return line;
}

// The text of step `step` once the test has left it.
std::string awaitStep(int step) {
  const std::string path = "/ftl0/dnat." + std::to_string(step);
  int fd;
  while ((fd = ose::open(path.c_str(), ose::EFS_O_RDONLY)) < 0) ose::delay(100);
  char text[32] = {};
  const int n = ose::read(fd, text, sizeof text - 1);
  ose::close(fd);
  std::string command(text, n > 0 ? size_t(n) : 0);
  while (!command.empty() && (command.back() == '\n' || command.back() == ' ')) command.pop_back();
  return command;
}

void dnatRows_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  log("created " + std::to_string(box_test::createRow(tables::smdb_table__subscriberConfig, nullptr, {"d1"})));
  log("rules" + rulesOfEachNp());
  const cairn::refp<cairn::cairn_env> inVSwitch = box_test::inSubRealm(kVSwitch << 8);
  log("entry " + std::to_string(box_test::createRow(tables::smdb_table__DynNatTable, inVSwitch.get(),
                                                    {"out", "10.9.9.9", "enabled", "d1:default"})));
  log("range " + std::to_string(box_test::createRow(tables::smdb_table__NatHostIPRangeTable, inVSwitch.get(),
                                                    {"out", "d1:default", "10.1.1.0/24"})));
  for (int step = 1;; ++step) {
    const std::string command = awaitStep(step);
    if (command == "np")
      log(std::to_string(step) + npMemory());
    else if (command == "stats")
      log(std::to_string(step) + box_test::rowText(tables::smdb_table__DynNatStats, inVSwitch.get(), {"out"}));
    else
      log(std::to_string(step) + " unknown");
  }
}

}  // namespace

VAZI_POCDEF(dnatRows_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "dnatRows", "1.0", 0, dnatRows_main, 32768, 20, 0,
            65536, loadmod::vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace corral_box
