// "shc-duza": a simulator of a forwarding process's side of the in-line
// exchange with the results database (see shc_shell.h). Its data live in the
// module, one set for all vSwitches; the test process "ShcDuzaTestProc-1"
// sends the registration and the in-line reports and takes the weight
// tables. The command and the test process are processes of this module, so
// they share the data without a lock.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fulcrum/shc_shell.h"
#include "fulcrum/shc_signals.h"
#include "fulcrum/shc_utility.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "utils/fmt.h"

namespace fulcrum {

namespace {

constexpr uint32_t SHC_DUZA_ACTION_SIG = 3072;
constexpr ose::OSTIME kIdleMs = 20000;
constexpr size_t kArgChars = 39;
constexpr int kArgs = 6;
constexpr uint32_t kEntries = 10;
constexpr uint32_t kRegistrationBytes = 32, kInLineBytes = 104;
constexpr uint32_t kRegistrationGroups = (kRegistrationBytes - kShcRegGroups) / 2;
constexpr uint32_t kInLineEntries = (kInLineBytes - kShcIlEntries) / kShcIlEntrySize;

enum Action : uint32_t { kNone = 0, kHunt = 1, kRegister = 2, kInLine = 3 };

struct TestProcess {
  ose::PROCESS pid = 0;
  ose::PROCESS database = 0;  // 0 until a hunt found it
  char databaseName[80] = {};
  uint32_t action = kNone;
  uint32_t value = 0;
  char registered[80] = {};
  char lastInLine[120] = {};
};
struct GroupEntry {
  uint32_t group = 0, sequence = 0, ack = 0;
};
struct RealEntry {
  uint32_t group = 0, rsId = 0, weight = 0;
};
struct InLineEntry {
  uint32_t group = 0, rsId = 0, weight = 0, status = 0, successes = 0;  // status: ss << 8 | ff
};

TestProcess g_process;
GroupEntry g_groups[kEntries];
RealEntry g_reals[kEntries];
InLineEntry g_inLines[kEntries];

GroupEntry* shcDuzaTest_GetServicePtr_fromId(uint32_t group) {
  for (GroupEntry& g : g_groups) {
    if (g.group == group && group != 0) return &g;
  }
  return nullptr;
}

// A decimal number of at most 32 bits.
bool number(const std::string& text, uint32_t* value) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v > 0xFFFFFFFFull) return false;
  *value = uint32_t(v);
  return true;
}

// An index from 1 to `most`, as the array index; -1 after the error line.
int index(const std::string& text, uint32_t most) {
  uint32_t i = 0;
  if (!number(text, &i) || i < 1 || i > most) {
    utils::fdprintf(1, "..error.. index isn't valid\n");
    return -1;
  }
  return int(i - 1);
}

// "ss:ff" with ss at most 2 and ff at most 255: ss << 8 | ff.
bool status(const std::string& text, uint32_t* value) {
  const size_t colon = text.find(':');
  uint32_t ss = 0, ff = 0;
  if (text.size() < 3 || colon == std::string::npos || !number(text.substr(0, colon), &ss) ||
      !number(text.substr(colon + 1), &ff) || ss > 2 || ff > 255) {
    utils::fdprintf(1, "..error.. status isn't valid, use format 'ss:ff'\n");
    utils::fdprintf(1, "   where ss: 01-dead, 02-weight, and ff: failure-count'\n");
    utils::fdprintf(1, "    and input is 2 decimal numbers separated by a colon <1-2>:<0-255>\n");
    return false;
  }
  *value = ss << 8 | ff;
  return true;
}

void sendRegistration() {
  ose::SIGNAL* sig = ose::alloc(kRegistrationBytes, SHC_SCPI_REGISTRATION_SIG);
  if (sig == nullptr) {
    utils::fdprintf(1, "shcDuzaTestProcFunction: Reg malloc failed\n");
    return;
  }
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kRegistrationBytes - 4);
  ose::put16(sig, 4, 1);
  std::string text;
  uint16_t n = 0;
  for (const GroupEntry& g : g_groups) {
    if (g.group == 0 || n == kRegistrationGroups) continue;
    ose::put16(sig, kShcRegGroups + 2 * n++, uint16_t(g.group));
    text += std::to_string(g.group) + " ";
  }
  ose::put16(sig, kShcRegCount, n);
  std::snprintf(g_process.registered, sizeof g_process.registered, "%s", text.c_str());
  ose::send(&sig, g_process.database);
}

void sendInLine(uint32_t group) {
  GroupEntry* g = shcDuzaTest_GetServicePtr_fromId(group);
  if (g == nullptr) {
    utils::fdprintf(1, "shcDuzaTestProcFunction: In-Line null matchGroup\n");
    return;
  }
  ose::SIGNAL* sig = ose::alloc(kInLineBytes, SHC_INLINE_UPDATE_SIG);
  if (sig == nullptr) {
    utils::fdprintf(1, "shcDuzaTestProcFunction: InLine malloc failed\n");
    return;
  }
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kInLineBytes - 4);
  ++g->sequence;
  ose::put16(sig, 4, 1);
  ose::put16(sig, kShcIlGroup, uint16_t(group));
  ose::put16(sig, kShcIlAck, uint16_t(g->sequence));
  ose::put16(sig, kShcIlSequence, uint16_t(g->ack));
  std::string text = "svcGrpId: " + std::to_string(group) + " ";
  uint16_t n = 0;
  for (const InLineEntry& e : g_inLines) {
    if (e.group != group || n == kInLineEntries) continue;
    const size_t at = kShcIlEntries + kShcIlEntrySize * n++;
    ose::put16(sig, at, uint16_t(e.rsId));
    ose::put16(sig, at + 2, uint16_t(e.weight));
    ose::put16(sig, at + 4, uint16_t(e.status));
    ose::put16(sig, at + 6, uint16_t(e.successes));
    char entry[64];
    std::snprintf(entry, sizeof entry, "{%u %u %u %lu} ", unsigned(e.rsId), unsigned(e.weight), unsigned(e.status),
                  static_cast<unsigned long>(e.successes));
    text += entry;
  }
  ose::put16(sig, kShcIlCount, n);
  std::snprintf(g_process.lastInLine, sizeof g_process.lastInLine, "%s", text.c_str());
  ose::send(&sig, g_process.database);
}

void performAction() {
  if (g_process.pid != ose::current_process()) {
    utils::fdprintf(1, "shcDuzaTestProcFunction: procID lookup failed\n");
    return;
  }
  switch (g_process.action) {
    case kHunt: {
      ose::PROCESS found = 0;
      if (ose::hunt(g_process.databaseName, 0, &found, nullptr)) g_process.database = found;
      break;
    }
    case kRegister: sendRegistration(); break;
    case kInLine: sendInLine(g_process.value); break;
    default: break;
  }
  g_process.action = kNone;
}

void takeWeightTable(ose::SIGNAL* sig) {
  if (ose::sigsize(&sig) < kShcWtEntries) return;
  const uint32_t group = ose::get16(sig, kShcWtGroup);
  const uint32_t n = ose::get16(sig, kShcWtCount);
  if (GroupEntry* g = shcDuzaTest_GetServicePtr_fromId(group)) g->ack = ose::get16(sig, kShcWtSequence);
  for (RealEntry& r : g_reals) {
    if (r.group == group) r = RealEntry{};
  }
  for (uint32_t i = 0; i < n && kShcWtEntries + 4 * (i + 1) <= ose::sigsize(&sig); ++i) {
    const uint32_t rsId = ose::get16(sig, kShcWtEntries + 4 * i), weight = ose::get16(sig, kShcWtEntries + 4 * i + 2);
    RealEntry* free = nullptr;
    for (RealEntry& r : g_reals) {
      if (r.group == 0 && free == nullptr) free = &r;
    }
    if (free == nullptr) {
      utils::fdprintf(1, "shcDuzaTestProcFunction: Add real-service failed for grId: %d, rsId: %d, wght: %d\n",
                      int(group), int(rsId), int(weight));
      continue;
    }
    *free = RealEntry{group, rsId, weight};
  }
}

void shcDuzaTestProcFunction() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive_w_tmo(kIdleMs, ose::kAnySignal);
    if (sig == nullptr) {
      performAction();
      continue;
    }
    const uint32_t number = ose::get32(sig, 0);
    if (number == SHC_DUZA_ACTION_SIG) {
      performAction();
    } else if (number == SHC_DUZA_TARGET_TABLE_SIG) {
      takeWeightTable(sig);
    } else {
      shcTrace(kShcDbgTrace, "shcDuzaTestProcFunction: signal %u\n", unsigned(number));
    }
    ose::free_buf(&sig);
  }
}

// Sets the pending action and wakes the test process.
void ask(uint32_t action, uint32_t value) {
  g_process.action = action;
  g_process.value = value;
  ose::SIGNAL* sig = ose::alloc(8, SHC_DUZA_ACTION_SIG);
  ose::send(&sig, g_process.pid);
}

struct Words {
  std::string cmd;
  std::vector<std::string> args;
};

void help() {
  utils::fdprintf(1,
                  "shc-duza sub-commands:\n  help\n  my-init\n  index\n  svcGroup <idx> <groupId>\n  showSvcgroup\n"
                  "  inLine <idx> <grpId> <rsId> <weight> <ss:ff> <successes>\n  showInline\n  showReal\n"
                  "  proc-create <idx>\n  proc-remove <idx>\n  proc-hunt <idx> <name>\n  proc-send-reg <idx>\n"
                  "  proc-send-inline <idx> <group>\n  showProc\n");
}

void myInit() {
  const unsigned long s = shcShellSubscriber();
  for (const char* line : {"proc-create 1", "proc-hunt 1 shcDatabase.1", "svcGroup 1 7", "inLine 1 7 3 0 01:05 4",
                           "inLine 2 7 4 0 02:00 9", "proc-send-reg 1", "proc-send-inline 1 7"}) {
    utils::fdprintf(1, "shc-duza.%lu %s\n", s, line);
  }
  utils::fdprintf(1, "\n");
  for (const char* line :
       {"proc-create 1", "proc-hunt 1 shcDatabase.1", "svcGroup 1 8", "svcGroup 2 9", "proc-send-reg 1", "showReal"}) {
    utils::fdprintf(1, "shc-duza.%lu %s\n", s, line);
  }
}

void svcGroup(const Words& w) {
  if (w.args.size() != 2) {
    utils::fdprintf(1, "svcGroup: needs 2xArgs, <idx> <groupId> \n\n");
    return;
  }
  uint32_t group = 0;
  const int i = index(w.args[0], kEntries);
  if (i < 0) return;
  if (!number(w.args[1], &group) || group > 0xFFFF) {
    utils::fdprintf(1, "svcGroup: needs 2xArgs, <idx> <groupId> \n\n");
    return;
  }
  g_groups[i] = GroupEntry{group, 0, 0};
  utils::fdprintf(1, "svcGroup: idx: %s (%d), groupId: %s (%d)\n\n", w.args[0].c_str(), i + 1, w.args[1].c_str(),
                  int(group));
}

void inLine(const Words& w) {
  if (w.args.size() != 6) {
    utils::fdprintf(1, "inLine: needs 5xArgs, <idx> <grpId> <rsId> <weight> <status> <successes>\n\n");
    return;
  }
  const int i = index(w.args[0], kEntries);
  if (i < 0) return;
  uint32_t v[3] = {}, st = 0, successes = 0;
  for (int k = 0; k < 3; ++k) {
    if (!number(w.args[size_t(k) + 1], &v[k]) || v[k] > 0xFFFF) {
      utils::fdprintf(1, "inLine: needs 5xArgs, <idx> <grpId> <rsId> <weight> <status> <successes>\n\n");
      return;
    }
  }
  if (!status(w.args[4], &st)) return;
  if (!number(w.args[5], &successes)) {
    utils::fdprintf(1, "inLine: needs 5xArgs, <idx> <grpId> <rsId> <weight> <status> <successes>\n\n");
    return;
  }
  g_inLines[i] = InLineEntry{v[0], v[1], v[2], st, successes};
  utils::fdprintf(1, "inLine: idx %d set\n\n", i + 1);
}

void show(const std::string& cmd) {
  if (cmd == "showSvcgroup") {
    utils::fdprintf(1, "\nshowServiceGroup: \n\n");
    for (uint32_t i = 0; i < kEntries; ++i) {
      utils::fdprintf(1, "  %d - grp: %d, seqNo: %d, ackNo: %d\n", int(i + 1), int(g_groups[i].group),
                      int(g_groups[i].sequence), int(g_groups[i].ack));
    }
  } else if (cmd == "showInline") {
    utils::fdprintf(1, "\nshowInLine: \n\n");
    for (uint32_t i = 0; i < kEntries; ++i) {
      const InLineEntry& e = g_inLines[i];
      const unsigned ss = e.status >> 8, ff = e.status & 0xff;
      utils::fdprintf(
          1, "  %d - grp: %d, rsId: %d, wght: %d, status: %02d:%02d (int: %d, hex %02x:%02x), successes: %lu\n",
          int(i + 1), int(e.group), int(e.rsId), int(e.weight), ss, ff, int(e.status), ss, ff,
          static_cast<unsigned long>(e.successes));
    }
  } else if (cmd == "showReal") {
    utils::fdprintf(1, "\nshowReal: \n\n");
    for (uint32_t i = 0; i < kEntries; ++i) {
      utils::fdprintf(1, "  %d - grp: %d, rsId: %d, wght: %d\n", int(i + 1), int(g_reals[i].group),
                      int(g_reals[i].rsId), int(g_reals[i].weight));
    }
  } else {
    utils::fdprintf(1, "\nshowProc:   (where action is: 0-none, 1-hunt, 2-register, 3-inline)\n\n");
    utils::fdprintf(1, "  pid: %08x, db: '%s' %08x, action: %d value: %d\n  registered: '%s'\n  last in-line: '%s'\n",
                    unsigned(g_process.pid), g_process.databaseName, unsigned(g_process.database),
                    int(g_process.action), int(g_process.value), g_process.registered, g_process.lastInLine);
  }
}

void proc(const Words& w) {
  if (w.args.empty() || index(w.args[0], 1) < 0) return;
  if (w.cmd == "proc-create") {
    if (g_process.pid != 0) {
      utils::fdprintf(1, "..error.. index already in use!\n");
      return;
    }
    g_process = TestProcess{};
    g_process.pid = shcCreateProcess("ShcDuzaTestProc-1", shcDuzaTestProcFunction, 4096, 20);
    ose::start(g_process.pid);
  } else if (w.cmd == "proc-remove") {
    if (g_process.pid != 0) ose::kill_proc(g_process.pid);
    g_process = TestProcess{};
  } else if (g_process.pid == 0) {
    utils::fdprintf(1, "..error.. index isn't valid\n");
  } else if (w.cmd == "proc-hunt") {
    if (w.args.size() != 2) return;
    std::snprintf(g_process.databaseName, sizeof g_process.databaseName, "%s", w.args[1].c_str());
    ask(kHunt, 0);
  } else if (g_process.database == 0) {
    utils::fdprintf(1, "..error.. DataBase 'hunt' must be done first\n");
  } else if (w.cmd == "proc-send-reg") {
    ask(kRegister, 0);
  } else {
    uint32_t group = 0;
    if (w.args.size() == 2 && number(w.args[1], &group)) ask(kInLine, group);
  }
}

}  // namespace

int shcDuzaTestApi(int argc, char** argv) {
  Words w;
  w.cmd = argc > 1 && argv[1] != nullptr ? std::string(argv[1]).substr(0, kArgChars) : "help";
  for (int i = 2; i < argc && i < 2 + kArgs; ++i) w.args.push_back(std::string(argv[i]).substr(0, kArgChars));
  auto arg = [&w](size_t i) { return i < w.args.size() ? w.args[i].c_str() : ""; };
  if (argc > 1) {
    utils::fdprintf(1, "...shcDuza_dev_api called...argc %d, cmd: %s, arg1 %s, arg2 %s, arg3 %s, arg4 %s\n", argc,
                    w.cmd.c_str(), arg(0), arg(1), arg(2), arg(3));
    utils::fdprintf(1, "...valid fields: cmd: %d, arg1: %d, arg2: %d, arg3: %d, arg4: %d, arg5: %d, arg6: %d\n", 1,
                    int(w.args.size() > 0), int(w.args.size() > 1), int(w.args.size() > 2), int(w.args.size() > 3),
                    int(w.args.size() > 4), int(w.args.size() > 5));
  }
  if (argc > 2 + kArgs) {
    utils::fdprintf(1, "shcDuza: at most %d arguments\n", kArgs);
  } else if (w.cmd == "help") {
    help();
  } else if (w.cmd == "my-init") {
    myInit();
  } else if (w.cmd == "index") {
    utils::fdprintf(
        1, "Index info:\n  duzaTestProcess:  %d - %d\n  serviceGroup:     %d - %d\n  updateList:       %d - %d\n", 1, 1,
        1, int(kEntries), 1, int(kEntries));
  } else if (w.cmd == "svcGroup") {
    svcGroup(w);
  } else if (w.cmd == "inLine") {
    inLine(w);
  } else if (w.cmd == "showSvcgroup" || w.cmd == "showInline" || w.cmd == "showReal" || w.cmd == "showProc") {
    show(w.cmd);
  } else if (w.cmd.rfind("proc-", 0) == 0 &&
             (w.cmd == "proc-create" || w.cmd == "proc-remove" || w.cmd == "proc-hunt" || w.cmd == "proc-send-reg" ||
              w.cmd == "proc-send-inline")) {
    proc(w);
  } else {
    utils::fdprintf(1, "shcDuza: unhandled command\n");
  }
  return 0;
}

}  // namespace fulcrum
