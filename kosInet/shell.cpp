// The developer commands of the socket service, and its trace buffer.

#include <cstdlib>
#include <map>
#include <string>

#include "kosInet_impl.h"
#include "ose/files.h"
#include "ose/services.h"
#include "strata/layer/layer_util.h"
#include "utils/fmt.h"

namespace kosInet::detail {
namespace {

constexpr int kWrongCount = 20;
constexpr size_t kTraceEntries = 100;

// The trace buffer of a realm's service: entries of four words, of which
// nothing in the system writes any; kslbuffer shows them.
struct TraceEntry {
  uint32_t tag, pid, callout, arg;
};
struct TraceBuffer {
  uint32_t index = 0;
  TraceEntry entries[kTraceEntries] = {};
};
std::map<std::string, TraceBuffer> g_buffers;  // by realm

void print(int fd, const char* text) { ose::write(fd, text, std::char_traits<char>::length(text)); }

int wrong_count() {
  print(1, "Number of params wrong.\n");
  return kWrongCount;
}

// ksldebug <subId> <realmId> <level>: the trace threshold of the block of
// that realm's server.
int ksldebug(int argc, char** argv) {
  if (argc != 4) return wrong_count();
  const std::string server = std::string("kslSock:") + argv[1] + "." + argv[2];
  ose::PROCESS pid = 0;
  if (!ose::hunt(server.c_str(), 0, &pid, nullptr)) return 0;
  if (const ose::PROCESS block = ose::get_bid(pid))
    strata::DBGPRINTF_SET_PRI(block, int32_t(std::strtol(argv[3], nullptr, 10)));
  return 0;
}

// kslbuffer.<sub>.<realm> [pid]: the realm's trace buffer on standard error,
// the entries of one pid (hexadecimal) only when it is given.
int kslbuffer(const std::string& realm, int argc, char** argv) {
  if (argc > 2) return wrong_count();
  const bool one = argc == 2;
  const uint32_t pid = one ? uint32_t(std::strtoul(argv[1], nullptr, 16)) : 0;
  const TraceBuffer& b = g_buffers[realm];
  char line[128];
  utils::snprintf(line, sizeof line, "index %d\n\n", int(b.index));
  print(2, line);
  print(2, "index\ttag\tpid\tcallout\t\targ\n");
  for (size_t i = 0; i < kTraceEntries; ++i) {
    const TraceEntry& e = b.entries[i];
    if (!e.tag || (one && e.pid != pid)) continue;
    utils::snprintf(line, sizeof line, "%d\t%d\t0x%x\t0x%x\t0x%x\n", int(i), int(e.tag), e.pid, e.callout, e.arg);
    print(2, line);
  }
  return 0;
}

}  // namespace

void register_shell_commands() {
  const std::string realm = realm_text();
  g_buffers[realm] = {};
  ose::shell_add_cmd("ksldebug", "ksldebug <subId> <realmId> <level>", "change socket debug level.", ksldebug, 0, 0, 0);
  const std::string name = std::string("kslbuffer.") + kSubscriber + "." + realm;
  ose::shell_add_cmd(
      name.c_str(), (name + " ").c_str(), "Dump the KSL trace buffer.",
      [realm](int argc, char** argv) { return kslbuffer(realm, argc, argv); }, 0, 0, 0);
}

}  // namespace kosInet::detail
