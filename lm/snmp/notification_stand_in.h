// A stand-in of the notification process "trap:255.0" until the load
// module carries the real one: it only takes the agent's SNMP_AGENT_UP
// (0x2802), which the agent's start waits to send it, and sends no
// notification.
#pragma once

namespace snmp {

// Takes every 0x2802 of the agent, for ever; a 0x2802 of another process
// is freed with a log line.
[[noreturn]] void take_agent_up();

}  // namespace snmp
