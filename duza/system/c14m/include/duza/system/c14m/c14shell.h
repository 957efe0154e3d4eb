// The control point's debug shell: commands named "c14shell_..." on the OS
// shell (and most on the debug-command registry) that show the control
// point's state, set its components' debug levels, read and write C14 words
// and read TCBs through the control point, and hand out random bytes. Each
// runs in the process the shell calls it from, inside helm's module, reads
// the control point's data without a lock and returns 0, or 20 on failure.
//
// A request to the control point carries a sequence number in its word at
// offset 8, which the control point leaves as it answers in the same
// buffer: a command takes only the reply of its own request (one that came
// after an earlier command's 40-second wait is freed with a line).
#pragma once

#include <cstdint>

#include "hw/api/c14_types.h"

namespace duza::c14m {

inline constexpr int kShellFailed = 20;
inline constexpr uint32_t kShellWaitMs = 40000;

// Registers the commands in the table's order: each with the card's shell
// daemon where it has one (run in a process of helm's block, through a
// proxy that ends with the control point), with the OS shell (name, usage,
// description, handler, 0, 20, no attributes) and, all but
// "c14shell_ccbBase" and "c14shell_nmi", with the debug-command registry.
void c14shell_installCmds();

int c14shell_showStatus(int argc, char** argv);
int c14shell_showTcbMgrStatus(int argc, char** argv);
int c14shell_setDebug(int argc, char** argv);
int c14shell_setViDebug(int argc, char** argv);
int c14shell_showRoster(int argc, char** argv);
// The buffer manager's pools, groups and every provisioned vSwitch's
// classes, of each type or of the one type asked (another prints the title
// alone).
int c14shell_showBm(int argc, char** argv);
// The policy-memory pool and each provisioned vSwitch's limit and block.
int c14shell_showSBlock(int argc, char** argv);
int c14shell_readC14(int argc, char** argv);
int c14shell_pokeC14(int argc, char** argv);
int c14shell_readTcb(int argc, char** argv);
int c14shell_ccbBase(int argc, char** argv);
// Capture, dumps and counters, each on a VI of its own (chip 0, vSwitch 0).
int c14shell_c14Start(int argc, char** argv);
int c14shell_c14Stop(int argc, char** argv);
int c14shell_c14Trigger(int argc, char** argv);
int c14shell_c14Epilog(int argc, char** argv);
int c14shell_c14Dump(int argc, char** argv);
int c14shell_c14DumpChun(int argc, char** argv);
int c14shell_c14Flash(int argc, char** argv);
int c14shell_c14Perf(int argc, char** argv);
int c14shell_c14Nmi(int argc, char** argv);
int c14shell_random(int argc, char** argv);

// The address of connection control block 0 ("c14shell_ccbBase").
extern Address ccbBaseAddress;

}  // namespace duza::c14m
