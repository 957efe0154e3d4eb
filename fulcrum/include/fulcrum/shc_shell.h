// The developers' shell commands of the health checker, registered with the
// card's shell daemon: one print command per probe method, one for the
// results database ("shc-pRslt") and one for the realm master ("shc-pRm").
// Every name ends in "." and the vSwitch number, so that the commands of
// several vSwitches live side by side.
//
// Each command runs in a shell proxy bound to the process that registered it
// ("pid" binding, with an attach, so the proxy ends with that process). The
// proxy is a process of this module, and the module's processes never
// pre-empt each other: a command reads the lists of the results database, the
// realm master or a probe only between that process's kernel calls, never
// while a list is half changed, so it takes no lock.
#pragma once

#include <cstdint>

namespace fulcrum {

class ShcHealthCheckResults;
class ShcRealmMaster;

// What a probe object offers its method's print command: its state, printed
// to the shell's standard output (descriptor 1). No password or RADIUS
// secret is printed.
class ShcProbePrinter {
 public:
  virtual void PrintServerHealthInfo() const = 0;

 protected:
  ~ShcProbePrinter() = default;
};

// Registers a shell command through the shell daemon, bound to the calling
// process: 1 when registered, 0 without a daemon, -1 for a missing text.
int shc_shell_cmd(const char* name, const char* usage, const char* help, int (*handler)(int argc, char** argv));

// The probe methods' print commands. Each init function stores the probe
// object in its method's table of 100 slots, at the number after the first
// "." of the calling process's name; an index of 100 or more is refused.
// When the table then holds exactly one object, it registers the command
// "<base>.<vSwitch>" (for example "shc-pL4.2"); later processes of the method
// only fill their slot. A shared probe process ("shcHttp.x.<realm>") has no
// digits after its first ".", so every shared process of a method takes
// slot 0 and the last one stored wins.
//
// "<base>.<vSwitch> <index>" prints the object in that slot; an index
// outside 0 to 99, an empty slot, or the slot of a probe process that has
// ended (whose slot is then cleared) prints "No such service group".
void shc_initL3InfoShellCmd(ShcProbePrinter* probe);
void shc_initL3RInfoShellCmd(ShcProbePrinter* probe);
void shc_initL4InfoShellCmd(ShcProbePrinter* probe);
void shc_initHttpInfoShellCmd(ShcProbePrinter* probe);
void shc_initScriptInfoShellCmd(ShcProbePrinter* probe);
void shc_initUDnsInfoShellCmd(ShcProbePrinter* probe);
void shc_initTDnsInfoShellCmd(ShcProbePrinter* probe);
void shc_initURadiusInfoShellCmd(ShcProbePrinter* probe);
void shc_initURawInfoShellCmd(ShcProbePrinter* probe);
void shc_initTRawInfoShellCmd(ShcProbePrinter* probe);
void shc_initRtspInfoShellCmd(ShcProbePrinter* probe);
void shc_initFtpInfoShellCmd(ShcProbePrinter* probe);
void shc_initPop3InfoShellCmd(ShcProbePrinter* probe);
void shc_initSmtpInfoShellCmd(ShcProbePrinter* probe);
void shc_initImap4InfoShellCmd(ShcProbePrinter* probe);
void shc_initTPassThruInfoShellCmd(ShcProbePrinter* probe);

// "shc-pRslt.<vSwitch>": the results database's dump (PrintDatabase); its
// arguments are ignored.
void shc_initHCRPInfoShellCmd(ShcHealthCheckResults* results);
// "shc-pRm.<vSwitch>": the realm master's dump (PrintDebugInfo); and
// "shc.<vSwitch>" and "shc-duza.<vSwitch>", the developer commands.
void shc_initRMInfoShellCmd(ShcRealmMaster* realmMaster);

// "shc <sub-command> [arguments]": sets and prints the tunables of shcEnv,
// drives the probe-request scheduler (one operation of it per sub-command)
// and runs the self-tests; "help" lists them. Arguments are cut to 39
// characters; a number with other characters than digits, above 32 bits, or
// more arguments than a sub-command takes print its usage and change
// nothing.
int shcTestApi(int argc, char** argv);

// "shc-duza <sub-command> [arguments]": a forwarding process's side of the
// in-line exchange, played by the test process "ShcDuzaTestProc-1" ("my-init"
// prints a session). Each request to the test process sets its pending
// action and wakes it with signal 3072; after 20 s without a signal it
// performs the pending action too.
int shcDuzaTestApi(int argc, char** argv);

// The vSwitch of the calling process's block ("VAZI_SUBSCRIBER"), 0 without.
unsigned long shcShellSubscriber();

// The results database of the dump command while its process runs, else
// null (a process ended by another keeps no object behind).
ShcHealthCheckResults* shcShellResults();

// Forgets every stored object, as when the module is loaded anew.
void shcForgetShellObjects();

// The command names of the print commands ("help" of "shc" lists them).
inline constexpr int kShcProbeMethods = 16;
const char* shcProbePrintCommandBase(int method);

}  // namespace fulcrum
