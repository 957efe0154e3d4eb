// For the tests of a spanning tree against Linux bridges in a network
// namespace: a bridge made with iproute2 at the short times the tests run
// (forward delay 4 s, max age 6 s, hello 2 s), what iproute2 says of its
// ports, and the BPDUs that tshark's STP dissector reads on a device.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hw/testing/netns.h"
#include "hw/testing/tshark.h"

namespace hw::testing {

// What iproute2 prints of `device` of `netns` in detail (ip -d link show).
inline std::string linkDetails(const TestNetns& netns, const std::string& device) {
  std::string text;
  if (FILE* p = ::popen(("ip netns exec " + netns.name() + " ip -d link show dev " + device).c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    ::pclose(p);
  }
  return text;
}

// The word after `key` in iproute2's detailed output, "" when it has none.
inline std::string detailField(const std::string& text, const std::string& key) {
  const size_t at = text.find(" " + key + " ");
  if (at == std::string::npos) return {};
  const size_t from = at + key.size() + 2;
  return text.substr(from, text.find_first_of(" \n", from) - from);
}

// A bridge id (priority and MAC, 8 bytes) as iproute2 prints it:
// "1000.2:0:5e:0:0:11".
inline std::string linuxBridgeId(const uint8_t* id) {
  char text[40];
  std::snprintf(text, sizeof text, "%02x%02x.%x:%x:%x:%x:%x:%x", id[0], id[1], id[2], id[3], id[4], id[5], id[6],
                id[7]);
  return text;
}

// A MAC address as tshark prints it: "02:00:5e:00:00:11".
inline std::string macText(const uint8_t* mac) {
  char text[20];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

// The Linux bridge `name` in `netns` with spanning tree at `priority`, the
// short times and `ports`, up: "" when made, else the command that failed.
inline std::string makeStpBridge(const TestNetns& netns, const std::string& name, uint32_t priority,
                                 const std::vector<std::string>& ports) {
  std::vector<std::string> commands = {"ip link add " + name + " type bridge stp_state 1 priority " +
                                       std::to_string(priority) + " forward_delay 400 max_age 600 hello_time 200"};
  for (const std::string& port : ports) {
    std::string command = "ip link set dev " + port;
    command += " master " + name;
    commands.push_back(command);
  }
  commands.push_back("ip link set dev " + name + " up");
  for (const std::string& command : commands)
    if (netns.run(command) != 0) return command;
  return "";
}

// Whether the kernel makes VLAN devices (its 8021q module): tried on a veth
// pair of `netns` named after `tag`, removed again.
inline bool makesVlanDevices(const TestNetns& netns, const std::string& tag) {
  const bool made = netns.run("ip link add vp" + tag + " type veth peer name vr" + tag) == 0 &&
                    netns.run("ip link add link vp" + tag + " name vq" + tag + " type vlan id 7 2>/dev/null") == 0;
  netns.run("ip link del vp" + tag + " 2>/dev/null");
  return made;
}

// The STP fields of tshark's dissector that a BPDU capture reads, in its
// column order.
inline const std::vector<std::string>& stpFields() {
  static const std::vector<std::string> fields = {"eth.src",     "vlan.id",       "stp.protocol",    "stp.version",
                                                  "stp.type",    "stp.flags.tc",  "stp.flags.tcack", "stp.root.prio",
                                                  "stp.root.hw", "stp.root.cost", "stp.bridge.prio", "stp.bridge.hw",
                                                  "stp.port",    "stp.max_age",   "stp.hello",       "stp.forward"};
  return fields;
}

// tshark on `device` of `netns` reading the frames for the bridge group
// address, both ways, by stpFields().
inline Tshark::Reading bpduReading(const TestNetns& netns, const std::string& device) {
  return {netns.name(), device, "ether dst 01:80:c2:00:00:00", "", stpFields()};
}

// One BPDU as tshark decoded it: its fields by name ("" when absent).
struct DecodedBpdu {
  std::map<std::string, std::string> fields;
  const std::string& operator[](const std::string& name) const { return fields.at(name); }
};

// The BPDUs of a bpduReading read so far whose `field` is `value`, oldest
// first.
inline std::vector<DecodedBpdu> bpdusWith(const Tshark& capture, const std::string& field, const std::string& value) {
  std::vector<DecodedBpdu> out;
  for (const std::string& line : capture.frames()) {
    DecodedBpdu d;
    std::istringstream columns(line);
    for (const std::string& f : stpFields()) std::getline(columns, d.fields[f], '\t');
    if (d[field] == value) out.push_back(d);
  }
  return out;
}

// What a test expects of a configuration BPDU, by tshark's fields as it
// prints them; a field left out is not checked.
struct ExpectedBpdu {
  std::optional<std::string> rootPrio{}, rootHw{}, rootCost{}, bridgePrio{}, bridgeHw{}, port{}, vlan{};
};

// How the configuration BPDU `d` differs from `expected` and from the short
// times: "<field> <got> (wanted <value>); " for each field that does, ""
// when none.
inline std::string configBpduDiff(const DecodedBpdu& d, const ExpectedBpdu& expected) {
  const std::pair<const char*, std::optional<std::string>> wanted[] = {{"stp.protocol", "0x0000"},
                                                                       {"stp.version", "0"},
                                                                       {"stp.type", "0x00"},
                                                                       {"stp.max_age", "6"},
                                                                       {"stp.hello", "2"},
                                                                       {"stp.forward", "4"},
                                                                       {"stp.root.prio", expected.rootPrio},
                                                                       {"stp.root.hw", expected.rootHw},
                                                                       {"stp.root.cost", expected.rootCost},
                                                                       {"stp.bridge.prio", expected.bridgePrio},
                                                                       {"stp.bridge.hw", expected.bridgeHw},
                                                                       {"stp.port", expected.port},
                                                                       {"vlan.id", expected.vlan}};
  std::string diff;
  for (const auto& [field, value] : wanted)
    if (value && d[field] != *value) diff += std::string(field) + " " + d[field] + " (wanted " + *value + "); ";
  return diff;
}

}  // namespace hw::testing
