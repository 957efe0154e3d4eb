// What the parts of the socket service share.
#pragma once

#include <cstdint>
#include <string>

#include "ose/ose.h"

namespace kosInet::detail {

inline constexpr ose::OSPRIORITY kPriority = 20;
inline constexpr ose::OSADDRESS kStackSize = 4096;
inline constexpr ose::OSADDRESS kErrorHandlerStack = 1000;
inline constexpr char kSubscriber[] = "0";
// A request shorter than its header cannot even be answered: it is dropped.
inline constexpr uint32_t kHeaderBytes = 28;

// "<base>:0.<realm>", the realm that of the caller's block.
std::string service_name(const char* base);

// The caller's block's realm ("REALM"), as text.
std::string realm_text();

// A pointer variable of the caller (or its block) as a process id.
ose::PROCESS pid_variable(const char* name);

// The caller's name, for trace lines.
struct Name {
  char text[80];
};
Name own_name();

// The shell commands of the service of the caller's realm, and its trace
// buffer, cleared.
void register_shell_commands();

}  // namespace kosInet::detail
