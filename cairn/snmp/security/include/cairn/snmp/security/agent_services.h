// What the security models take from the SNMP agent: the configured SNMP
// users' table ("snmpusers"), the names of its profile values and the
// agent's map of local addresses to vRouters. The agent's load module
// defines the two functions; until it exists the engine's tests define
// them (cairn/snmp/test/agent_services.cpp), with these contracts.
#pragma once

#include <cstdint>
#include <string>

namespace cairn {

// The fields of an "snmpusers" row, keyed by user name and method.
enum snmpUsersField : unsigned {
  kUserName = 0,    // a named index: the community or the USM user name
  kUserMethod = 1,  // kCommunityMethod or kUsmMethod
  kUserProfile = 2,
  kUserVRouter = 3,  // a vRouter's named index: vSwitch number in bits 8-15, vRouter in 0-7
  kUserAddress = 4,  // IPv4; absent: 0.0.0.0
  kUserMask = 5,     // IPv4; absent: 255.255.255.255
};
enum snmpUsersMethod : uint32_t { kCommunityMethod = 1, kUsmMethod = 2 };

// The name of an operator profile value: 1 "systemAdmin", 2
// "systemOperator", 3 "vSwitchAdmin", 4 "vSwitchOperator"; "" for any
// other.
std::string profileEnum2profileString(uint32_t profile);

// The vRouter that owns the local IPv4 address (host order) in the SNMP
// address map: true with its index in `vrouter` when the map has the
// address with an index other than all ones; else false, `vrouter`
// untouched.
bool OverrideUserVrouter(uint32_t localAddress, uint32_t& vrouter);

}  // namespace cairn
