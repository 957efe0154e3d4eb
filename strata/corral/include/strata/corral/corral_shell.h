// The layer's two debug commands for field diagnosis: every virtual service
// and every real service of the vSwitch with their state flags, data-path
// handles and SSL settings. They run in the shell's process; the layer's
// process is held still while they print.
#pragma once

#include <cstdint>

namespace strata {

class Corral;

// Where the records go: a printf of the debug shell's kind.
using CorralPrintFn = int (*)(const char* format, ...);

// "S<n>_corralshell_showVS" and "S<n>_corralshell_showRS", with the OS shell
// and the debug shell service.
void corralshell_installCmds(uint8_t vSwitch);

// The commands: the layer found through "CORRAL_PTR" and "CORRAL_PID" of the
// caller's block; 20 with the error line when either is missing, else 0.
int corralshell_showVS(int argc, char** argv);
int corralshell_showRS(int argc, char** argv);

// Every virtual (real) service in ascending index through `print`.
void dumpVSInfo(const Corral& corral, CorralPrintFn print);
void dumpRSInfo(const Corral& corral, CorralPrintFn print);

}  // namespace strata
