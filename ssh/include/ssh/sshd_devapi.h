// The developers' OS-shell command "sshd": it dumps the live records of the
// SSH server of its block, sets configuration fields directly (unchecked,
// unsaved: atoi of a text that is not a number gives 0), ends sessions,
// forces a client-key reload, and tries out the trace classes, the events,
// the clock, the host patterns, the key manager, the random numbers, the
// test patch and the memory monitor. Everything it prints goes to the
// console of its shell (descriptor 1). It never prints key bytes or a
// password: "act:get-keypair" says only whether a key came back, and the
// dumps leave the automatic login's password out.
#pragma once

namespace ssh {

// Registers "sshd" ("Development interface for sshd") with the card's shell
// daemon, run in the proxy of the caller's block, so that it finds the
// server's records there; without a shell daemon (a card under test) only
// in the module's registry. The main process calls it once at its start.
// Returns 0.
int sshd_DevApi_Init();

// The command: argv[1] the subcommand ("help" when missing), argv[2] to
// argv[4] its arguments, each word cut to 80 characters and a missing one
// empty. Prints the caller, argc and the words, then runs the subcommand
// (an unknown one prints which arguments came). Returns 0.
int sshd_api(int argc, char** argv);

}  // namespace ssh
