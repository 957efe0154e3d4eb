// The test's side of the VLAN rows client (vlan_rows.cpp) in a running
// box: the profile lines that run it, the vRouter of the vSwitch's VLAN
// module named to it (step 0), and each further step's answer.
#pragma once

#include <fstream>
#include <regex>
#include <string>

#include "box_fixture.h"
#include "test_modules.h"

namespace hal::test {

inline std::string vlan_rows_module() { return card0_module("vlan_rows_client", "16M", VLAN_ROWS_CLIENT_PROGRAM); }

class VlanRowsSteps {
 public:
  explicit VlanRowsSteps(const appmgr::test::BoxRun& box) : box_(box) {}

  // What the client wrote so far.
  std::string rows() const { return box_.volume_file(0, "vlan_rows.log"); }
  // Once roster has started the vSwitch's VLAN module (200 s at most), the
  // client is told its vRouter and makes VLAN 10, of its three ports or
  // `overLag` of the LAG lag1 and eth.1.4: "" when it did, else what the
  // box wrote meanwhile.
  std::string madeVlan(bool overLag = false) {
    std::smatch vlanModule;
    std::string started;
    if (!appmgr::test::eventually(
            [&] {
              started = appmgr::test::read_text(box_.root() / "card0" / "ram" / "appMgr.log");
              return std::regex_search(started, vlanModule, std::regex("create vlanMod at ([0-9]+)\\.([0-9]+) "));
            },
            200))
      return "no VLAN module: " + started + box_.stderr_text();
    write(0, "realm " + vlanModule[1].str() + " " + vlanModule[2].str() + (overLag ? " lag" : ""));
    const std::string last = overLag ? "vlanIfAdd " : "tagging ";
    if (!appmgr::test::eventually([&] { return rows().find(last) != std::string::npos; }, 200))
      return "no VLAN: " + rows() + box_.stderr_text();
    return "";
  }
  // The client's answer to the next step, `command` (its line, from the
  // step's number; "" when none came within 60 s).
  std::string answer(const std::string& command) {
    const int n = next_++;
    write(n, command);
    const std::string head = "\n" + std::to_string(n) + " ";
    if (!appmgr::test::eventually([&] { return rows().find(head) != std::string::npos; }, 60)) return "";
    const std::string log = rows();
    const size_t at = log.find(head) + 1;
    return log.substr(at, log.find('\n', at) - at);
  }

 private:
  void write(int n, const std::string& command) const {
    std::ofstream(box_.root() / "card0" / "ftl0" / ("vlan." + std::to_string(n))) << command;
  }

  const appmgr::test::BoxRun& box_;
  int next_ = 1;
};

}  // namespace hal::test
