// The test's side of a rows client that takes the test's steps from files
// of the card's volume, as the VLAN rows client (vlan_rows.cpp) and the LAG
// rows client (lag_rows.cpp) do: the vRouter of the vSwitch's VLAN module
// named to it (step 0), and each further step's answer, a line of the
// client's log from the step's number.
#pragma once

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>

#include "box_fixture.h"

namespace hal::test {

class RowsClientSteps {
 public:
  // `log`: the file of the card's volume the client writes its answers to.
  RowsClientSteps(const appmgr::test::BoxRun& box, std::string log) : box_(box), log_(std::move(log)) {}

  // What the client wrote so far.
  std::string rows() const { return box_.volume_file(0, log_); }
  // Once roster has started a VLAN module in a vSwitch whose number
  // `vSwitch` matches (a regular expression; 200 s at most), the client is
  // told its vSwitch and vRouter, and `variant` after them: "" then, else
  // what the box wrote meanwhile.
  std::string toldRealm(const std::string& variant = "", const std::string& vSwitch = "[0-9]+") {
    std::smatch vlanModule;
    std::string started;
    if (!appmgr::test::eventually(
            [&] {
              started = appmgr::test::read_text(box_.root() / "card0" / "ram" / "appMgr.log");
              return std::regex_search(started, vlanModule,
                                       std::regex("create vlanMod at (" + vSwitch + ")\\.([0-9]+) "));
            },
            200))
      return "no VLAN module: " + started + box_.stderr_text();
    write(0, "realm " + vlanModule[1].str() + " " + vlanModule[2].str() + variant);
    return "";
  }
  // The VLAN rows client told its vRouter makes VLAN 10, of its three
  // ports or `overLag` of the LAG lag1 and eth.1.4: "" when it did, else
  // what the box wrote meanwhile.
  std::string madeVlan(bool overLag = false) {
    if (std::string why = toldRealm(overLag ? " lag" : ""); !why.empty()) return why;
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
  // The step's file written aside and renamed into place, as the client
  // reads it once it is there.
  void write(int n, const std::string& command) const {
    const std::filesystem::path volume = box_.root() / "card0" / "ftl0", step = volume / ("step." + std::to_string(n));
    std::ofstream(step.string() + ".part") << command;
    std::filesystem::rename(step.string() + ".part", step);
  }

  const appmgr::test::BoxRun& box_;
  const std::string log_;
  int next_ = 1;
};

}  // namespace hal::test
