// The developers' shell commands (see shc_shell.h).
#include "fulcrum/shc_shell.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "fulcrum/shc_realm_master.h"
#include "fulcrum/shc_results.h"
#include "fulcrum/shc_utility.h"
#include "ose/files.h"
#include "ose/ose.h"
#include "utils/fmt.h"
#include "utils/shell.h"

namespace fulcrum {

namespace {

constexpr uint32_t kSlots = 100;
constexpr char kNoSuchGroup[] = "\n No such service group...\n";
constexpr char kEnterGroup[] = "\t Please enter a service group...";

enum Method : int {
  kL3,
  kL3R,
  kL4,
  kHttp,
  kScript,
  kUDns,
  kTDns,
  kURadius,
  kURaw,
  kTRaw,
  kRtsp,
  kFtp,
  kPop3,
  kSmtp,
  kImap4,
  kTPassThru
};

struct MethodCommand {
  const char* base;
  const char* help;  // formatted with the command's name and the vSwitch
};
constexpr MethodCommand kMethodCommands[kShcProbeMethods] = {
    {"shc-pL3", "%s dev/debug print command for SHC L3, subscriber %lu"},
    {"shc-pL3r", "%s dev/debug print command for L3-Recv, subscriber %lu"},
    {"shc-pL4", "%s dev/debug print command for SHC L4, subscriber %lu"},
    {"shc-pHttp", "%s dev/debug print command for SHC HTTP, subscriber %lu"},
    {"shc-pScript", "%s dev/debug print command for SHC SCRIPT, subscriber %lu"},
    {"shc-pUdns", "%s dev/debug print command for SHC DNS/UDP, subscriber %lu"},
    {"shc-pTdns", "%s dev/debug print command for SHC DNS/TCP, subscriber %lu"},
    {"shc-pRadius", "%s dev/debug print command for SHC RADIUS/UDP, subscriber %lu"},
    {"shc-pUraw", "%s dev/debug print command for SHC RAW/UDP, subscriber %lu"},
    {"shc-pTraw", "%s dev/debug print command for SHC RAW/TCP, subscriber %lu"},
    {"shc-pRtsp", "%s dev/debug print command for SHC RTSP, subscriber %lu"},
    {"shc-pFtp", "%s dev/debug print command for SHC FTP, subscriber %lu"},
    {"shc-pPop3", "%s dev/debug print command for SHC POP3, subscriber %lu"},
    {"shc-pSmtp", "%s dev/debug print command for SHC SMTP, subscriber %lu"},
    {"shc-pImap4", "%s dev/debug print command for SHC IMAP4, subscriber %lu"},
    {"shc-pTPassThru", "%s dev/debug print command for SHC TCP PASSTHRU, subscriber %lu"},
};

// A probe object and the process it lives in: once that process has ended
// the object is gone, and its slot is cleared instead of printed.
struct Slot {
  ShcProbePrinter* probe = nullptr;
  ose::PROCESS owner = 0;
};
Slot g_probeTables[kShcProbeMethods][kSlots];

ShcHealthCheckResults* g_results = nullptr;
ose::PROCESS g_resultsOwner = 0;
ShcRealmMaster* g_realmMaster = nullptr;
ose::PROCESS g_realmMasterOwner = 0;

bool alive(ose::PROCESS pid) {
  const uint32_t type = ose::get_ptype(pid);
  return (type & (ose::OS_ZOOMBIE | ose::OS_ILLEGAL)) == 0;
}

}  // namespace

unsigned long shcShellSubscriber() {
  char* text = ose::get_env(ose::get_bid(ose::current_process()), "VAZI_SUBSCRIBER");
  if (text == nullptr) return 0;
  const unsigned long subscriber = std::strtoul(text, nullptr, 10);
  ose::free_buf(&text);
  return subscriber;
}

namespace {

// Registers "<base>.<vSwitch>" with its usage (the name) and help text.
void registerCommand(const char* base, const char* help, int (*handler)(int, char**)) {
  const unsigned long subscriber = shcShellSubscriber();
  char name[64];
  std::snprintf(name, sizeof name, "%s.%lu", base, subscriber);
  char text[160];
  std::snprintf(text, sizeof text, help, name, subscriber);
  if (shc_shell_cmd(name, name, text, handler) != 1) {
    shcTrace(kShcDbgError, "shc_shell_cmd: '%s' not registered\n", name);
  }
}

// A slot number: decimal digits only, below 100.
bool slotIndex(const char* text, uint32_t* index) {
  if (text == nullptr || text[0] == '\0' || std::strlen(text) > 2) return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  *index = uint32_t(std::strtoul(text, nullptr, 10));
  return true;
}

int printProbe(int method, int argc, char** argv) {
  if (argc < 2) {
    utils::fdprintf(1, "%s", kEnterGroup);
    return 0;
  }
  uint32_t index = 0;
  if (!slotIndex(argv[1], &index)) {
    utils::fdprintf(1, "%s", kNoSuchGroup);
    return 0;
  }
  Slot& slot = g_probeTables[method][index];
  if (slot.probe != nullptr && !alive(slot.owner)) slot = Slot{};
  if (slot.probe == nullptr) {
    utils::fdprintf(1, "%s", kNoSuchGroup);
    return 0;
  }
  slot.probe->PrintServerHealthInfo();
  return 0;
}

template <int M>
int printFunction(int argc, char** argv) {
  return printProbe(M, argc, argv);
}

using Handler = int (*)(int, char**);
template <int... M>
constexpr auto handlers(std::integer_sequence<int, M...>) {
  return std::array<Handler, sizeof...(M)>{printFunction<M>...};
}
constexpr auto kPrintHandlers = handlers(std::make_integer_sequence<int, kShcProbeMethods>{});

void initProbeInfoShellCmd(int method, ShcProbePrinter* probe) {
  const uint32_t index = shcGetServiceGroupFromName();
  if (index >= kSlots) {
    shcTrace(kShcDbgInfo, "shc_init%sInfoShellCmd: index %u out of range\n", kMethodCommands[method].base + 5,
             unsigned(index));
    return;
  }
  Slot* table = g_probeTables[method];
  table[index] = Slot{probe, ose::current_process()};
  uint32_t held = 0;
  for (uint32_t i = 0; i < kSlots; ++i) {
    if (table[i].probe != nullptr && !alive(table[i].owner)) table[i] = Slot{};
    held += table[i].probe != nullptr ? 1 : 0;
  }
  if (held == 1) registerCommand(kMethodCommands[method].base, kMethodCommands[method].help, kPrintHandlers[method]);
}

// Runs a dump that writes to a FILE and prints it on the shell's output.
void printDump(const std::function<void(FILE*)>& dump) {
  char* text = nullptr;
  size_t length = 0;
  FILE* out = open_memstream(&text, &length);
  if (out == nullptr) return;
  dump(out);
  std::fclose(out);
  ose::write(1, text, length);
  std::free(text);
}

int printResults(int, char**) {
  if (ShcHealthCheckResults* results = shcShellResults())
    printDump([results](FILE* out) { results->PrintDatabase(out); });
  return 0;
}

int printRealmMaster(int, char**) {
  if (g_realmMaster != nullptr && alive(g_realmMasterOwner)) {
    printDump([](FILE* out) { g_realmMaster->PrintDebugInfo(out); });
  }
  return 0;
}

}  // namespace

ShcHealthCheckResults* shcShellResults() { return g_results != nullptr && alive(g_resultsOwner) ? g_results : nullptr; }

int shc_shell_cmd(const char* name, const char* usage, const char* help, int (*handler)(int argc, char** argv)) {
  return utils::shell_add_cmd_bindProxyWithAttach(name, usage, help, handler, "pid", 0, 0, 0);
}

void shcForgetShellObjects() {
  for (auto& table : g_probeTables) {
    for (Slot& slot : table) slot = Slot{};
  }
  g_results = nullptr;
  g_resultsOwner = 0;
  g_realmMaster = nullptr;
  g_realmMasterOwner = 0;
}

const char* shcProbePrintCommandBase(int method) {
  return method >= 0 && method < kShcProbeMethods ? kMethodCommands[method].base : "";
}

void shc_initL3InfoShellCmd(ShcProbePrinter* probe) { initProbeInfoShellCmd(kL3, probe); }
void shc_initL3RInfoShellCmd(ShcProbePrinter* probe) { initProbeInfoShellCmd(kL3R, probe); }
void shc_initL4InfoShellCmd(ShcProbePrinter* probe) { initProbeInfoShellCmd(kL4, probe); }
void shc_initHttpInfoShellCmd(ShcProbePrinter* probe) { initProbeInfoShellCmd(kHttp, probe); }
void shc_initScriptInfoShellCmd(ShcProbePrinter* probe) { initProbeInfoShellCmd(kScript, probe); }
void shc_initUDnsInfoShellCmd(ShcProbePrinter* probe) { initProbeInfoShellCmd(kUDns, probe); }
void shc_initTDnsInfoShellCmd(ShcProbePrinter* probe) { initProbeInfoShellCmd(kTDns, probe); }
void shc_initURadiusInfoShellCmd(ShcProbePrinter* probe) { initProbeInfoShellCmd(kURadius, probe); }
void shc_initURawInfoShellCmd(ShcProbePrinter* probe) { initProbeInfoShellCmd(kURaw, probe); }
void shc_initTRawInfoShellCmd(ShcProbePrinter* probe) { initProbeInfoShellCmd(kTRaw, probe); }
void shc_initRtspInfoShellCmd(ShcProbePrinter* probe) { initProbeInfoShellCmd(kRtsp, probe); }
void shc_initFtpInfoShellCmd(ShcProbePrinter* probe) { initProbeInfoShellCmd(kFtp, probe); }
void shc_initPop3InfoShellCmd(ShcProbePrinter* probe) { initProbeInfoShellCmd(kPop3, probe); }
void shc_initSmtpInfoShellCmd(ShcProbePrinter* probe) { initProbeInfoShellCmd(kSmtp, probe); }
void shc_initImap4InfoShellCmd(ShcProbePrinter* probe) { initProbeInfoShellCmd(kImap4, probe); }
void shc_initTPassThruInfoShellCmd(ShcProbePrinter* probe) { initProbeInfoShellCmd(kTPassThru, probe); }

void shc_initHCRPInfoShellCmd(ShcHealthCheckResults* results) {
  g_results = results;
  g_resultsOwner = ose::current_process();
  registerCommand("shc-pRslt", "%s dev/debug print command for SHC Results, subscriber %lu", printResults);
}

void shc_initRMInfoShellCmd(ShcRealmMaster* realmMaster) {
  g_realmMaster = realmMaster;
  g_realmMasterOwner = ose::current_process();
  registerCommand("shc-pRm", "%s dev/debug print command for SHC RealmMaster, subscriber %lu", printRealmMaster);
  registerCommand("shc-duza", "%s dev/debug command for shc DUZA simulator, subscriber %lu", shcDuzaTestApi);
  registerCommand("shc", "%s dev/debug command for shc, subscriber %lu", shcTestApi);
}

}  // namespace fulcrum
