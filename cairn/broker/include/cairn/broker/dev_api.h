// The broker's developer command "cairnbroker" of the OS shell: it prints
// what the broker knows (its tables and their schema properties, the
// process registry, the rows of a table) and the content of a configuration
// database file, and changes nothing.
//
// The command runs in a shell proxy's process of the broker's load module and
// reads the broker's registries directly, without locking them: a listing
// taken while the broker changes registrations may be inconsistent.
#pragma once

namespace cairn {

// Registers "cairnbroker" with the card's shell daemon, one proxy per
// calling process, priority 20 and stack 4096 (the daemon found within 5 s);
// a failed registration prints "broker_DevApi_Init: add command failed\n" on
// the debug output. 0.
int broker_DevApi_Init();

// The command: "cairnbroker <cmd> <arg1> ... <arg4>" (each word cut to 79
// characters, "help" without a command), printed on the caller's standard
// output. 0.
int broker_dev_api(int argc, char** argv);

}  // namespace cairn
