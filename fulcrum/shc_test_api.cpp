// The developer command "shc": the tunables of shcEnv, the probe-request
// scheduler and a few self-tests (see shc_shell.h). Each sub-command runs as
// one piece in the realm master's shell proxy: a process of this module, so
// the probe processes that read shcEnv and the scheduler table see either
// the old or the new value, never half an operation.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fulcrum/shc_results.h"
#include "fulcrum/shc_scheduler.h"
#include "fulcrum/shc_shell.h"
#include "fulcrum/shc_utility.h"
#include "kosInetApi/ksl.h"
#include "ose/ose.h"
#include "utils/fmt.h"

namespace fulcrum {

namespace {

// Runs the developer command "shc" from its parsed words to its printed answer. shcTestApi cuts
// the command line into a Words, looks the sub-command up in kSubCommands and then in
// kWordSettings, and calls the handler found or the shared setWord. Handlers that take numbers
// check them with number or numbersOrUsage before they touch shared state, so a refused argument
// changes nothing. The state they work on is shcEnv, the scheduler table and the result database.
// Answers go to descriptor 1, and the setting commands print the value in force even after a
// refusal.
constexpr size_t kArgChars = 39;
constexpr int kArgs = 5;
constexpr int kAfInet = 2, kSockStream = 1;
// Upper bound of socketOpen. The figure also stands in that method's message and in its row of
// kSubCommands, so the three must change together.
constexpr uint32_t kMaxSockets = 1024;

// The sub-command and its arguments, each cut to 39 characters.
struct Words {
  std::string cmd;
  std::vector<std::string> args;  // at most five
  // May exceed args.size(), which lets a handler refuse surplus arguments instead of silently
  // ignoring them.
  int count = 0;                  // the arguments given, also beyond five
  bool has(int i) const { return i < int(args.size()); }
  // A missing argument reads as "", which number refuses and the string compares do not match. The
  // pointer belongs to this Words and is good only as long as it lives unchanged.
  const char* arg(int i) const { return has(i) ? args[size_t(i)].c_str() : ""; }
};

// argv[0] is the command itself and argv[1] the sub-command, so the arguments start at index 2.
// For "shc malloc-mode 2 5" argc is 4, count becomes 2 and args holds "2" and "5". Without a
// sub-command the result is "help".
Words words(int argc, char** argv) {
  Words w;
  w.cmd = argc > 1 && argv[1] != nullptr ? std::string(argv[1]).substr(0, kArgChars) : "help";
  w.count = argc > 2 ? argc - 2 : 0;
  for (int i = 2; i < argc && i < 2 + kArgs; ++i) w.args.push_back(std::string(argv[i]).substr(0, kArgChars));
  return w;
}

// A 32-bit number: decimal digits only.
bool number(const char* text, uint32_t* value) {
  // strtoull would turn an empty text into 0, so a missing argument has to be refused here.
  if (text[0] == '\0') return false;
  // The digits are checked first because strtoull also takes leading blanks and a sign, and would
  // convert "-1" to a huge value instead of failing.
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  // strtoull sets errno on overflow but does not reset it on success, so an older error would
  // otherwise refuse a good number.
  errno = 0;
  const unsigned long long v = std::strtoull(text, nullptr, 10);
  // 4294967295 is the last value taken and 4294967296 the first refused. *value is written only on
  // success.
  if (errno != 0 || v > 0xFFFFFFFFull) return false;
  *value = uint32_t(v);
  return true;
}

// The arguments checked: at most `most`, each a number; false after the
// usage line.
bool numbersOrUsage(const Words& w, int most, const char* usage, uint32_t* values) {
  // No arguments at all is a good call that leaves values untouched, so callers test w.count
  // before they apply anything. With most 0 the loop body cannot run, which is why such callers
  // may pass a null values.
  bool good = w.count <= most;
  // Stops at the first bad word. Earlier numbers are in values by then, so a caller must not use
  // them after false.
  for (int i = 0; good && i < w.count; ++i) good = number(w.arg(i), &values[i]);
  if (!good) utils::fdprintf(1, "..usage: shc %s %s\n", w.cmd.c_str(), usage);
  return good;
}

// A word of shcEnv set from the first argument, then printed.
struct WordSetting {
  const char* cmd;
  // A pointer to member, so that one setWord serves every row of the table.
  uint32_t ShcEnv::*field;
  // Used as the format itself: it must hold exactly one conversion, for an int.
  const char* line;
  uint32_t most;  // the largest value taken
};
// A new row gives a new sub-command and its help line without further code. The name must differ
// from those in kSubCommands, which are searched first. A most of 0xFFFFFFFF accepts whatever
// number accepts.
const WordSetting kWordSettings[] = {
    {"wait-delay", &ShcEnv::waitDelay, " the current wait-delay is %d\n\n", 0xFFFFFFFF},
    {"otw-retry", &ShcEnv::otwRetry, " the current on-the-wire-retry is %d\n\n", 0xFFFFFFFF},
    {"stagger", &ShcEnv::stagger, " the current stagger value is %d\n\n", 0xFFFFFFFF},
    {"proc-priority", &ShcEnv::procPriority, " the current proc-priority is %d\n\n", 31},
    {"far-end-offset", &ShcEnv::farEndOffset, " the current far-end-offset is %d\n\n", 255},
    {"raw-tcp-frag-delay", &ShcEnv::rawTcpFragDelay, " the current raw-tcp-frag-delay is %d ms\n\n", 0xFFFFFFFF},
    {"scriptDebugMode", &ShcEnv::scriptDebugMode, " the current scriptDebugMode is %d \n\n", 0xFFFFFFFF},
    {"proc-share", &ShcEnv::procSharing, " the current proc-sharing is %d\n\n", 1},
    {"probe-list-dump", &ShcEnv::probeListDump, " the current probe-list-dump is %d\n\n", 1},
    {"error-stop", &ShcEnv::errorStop, " the current ErrorStop value is %d\n\n", 1},
    {"il-failure-wgt-adj", &ShcEnv::ilFailureWgtAdj, " the current il-failure-wgt-adj is %d\n\n", 1},
};

// Without an argument this only shows the word. "shc proc-share 2" passes number but exceeds the
// row's 1, so the error is printed, the field stays as it was and the old value follows.
void setWord(const Words& w, const WordSetting& s) {
  uint32_t value = 0;
  if (numbersOrUsage(w, 1, "[n]", &value) && w.count == 1) {
    if (value <= s.most) {
      shcEnv.*s.field = value;
    } else {
      utils::fdprintf(1, "..error: invalid: arg1 %s, at most %lu\n", w.arg(0), static_cast<unsigned long>(s.most));
    }
  }
  utils::fdprintf(1, s.line, int(shcEnv.*s.field));
}

struct NamedBit {
  const char* name;
  uint32_t bit;
};
// Names for the listing only. Bits that are tested elsewhere but have no row here, such as
// kShcDbgProbeTimer and kShcDbgRawBytes, can still be set through the mask.
constexpr NamedBit kDebugBits[] = {
    {"Error", kShcDbgError},         {"RxError", kShcDbgRxError}, {"NmError", kShcDbgNmError},
    {"Warn", kShcDbgWarn},           {"RxWarn", kShcDbgRxWarn},   {"Info", kShcDbgInfo},
    {"RxInfo", kShcDbgRxInfo},       {"Trace", kShcDbgTrace},     {"RxTrace", kShcDbgRxTrace},
    {"TimeStamp", kShcDbgTimeStamp}, {"NmTrace", kShcDbgNmTrace}, {"SigTrace", kShcDbgSigTrace},
};

// The mask replaces the whole word, so adding one bit means giving the sum of all wanted bits. It
// is read as decimal, although the table shows the bits in hex: "0x10" ends in the usage line.
void debugLevel(const Words& w) {
  uint32_t mask = 0;
  if (numbersOrUsage(w, 1, "[mask]", &mask) && w.count == 1) shcEnv.debugLevel = mask;
  utils::fdprintf(1, " the current debug level is %d\n\n", int(shcEnv.debugLevel));
  utils::fdprintf(1, "   where...  \n");
  for (const NamedBit& b : kDebugBits) {
    utils::fdprintf(1, "%11s:  %08x %lu\n", b.name, unsigned(b.bit),
                    static_cast<unsigned long>((shcEnv.debugLevel & b.bit) != 0));
  }
}

void mallocMode(const Words& w) {
  uint32_t v[3] = {};
  if (numbersOrUsage(w, 3, "[mode [retries [delay]]]", v)) {
    // Tested before the first store, so a bad mode also leaves retries and delay as they were.
    if (w.count >= 1 && (v[0] < 1 || v[0] > 3)) {
      utils::fdprintf(1, "..error: invalid: arg1 %s, mode 1-3\n", w.arg(0));
    } else {
      // The order has to match the order of the arguments. Only the first w.count fields are
      // written: "malloc-mode 2 5" sets mode 2 and 5 retries and keeps the delay.
      uint32_t* fields[] = {&shcEnv.mallocMode, &shcEnv.mallocRetries, &shcEnv.mallocDelay};
      for (int i = 0; i < w.count; ++i) *fields[i] = v[i];
    }
  }
  utils::fdprintf(1, " Malloc-Cfg mode: %d, retries: %d, delay: %d (mode: 1-simple, 2-graceful, 3-stop)\n",
                  int(shcEnv.mallocMode), int(shcEnv.mallocRetries), int(shcEnv.mallocDelay));
  utils::fdprintf(1, " Malloc-Stats failures: %lu, retries: %lu, fatals: %lu\n\n",
                  static_cast<unsigned long>(shcEnv.mallocFailures),
                  static_cast<unsigned long>(shcEnv.mallocRetriesDone),
                  static_cast<unsigned long>(shcEnv.mallocFatals));
}

void maxOutstanding(const Words& w) {
  uint32_t n = 0;
  // The change goes through the scheduler's own function, and the line below reads the field back,
  // so it shows what the scheduler holds and not what was typed.
  if (numbersOrUsage(w, 1, "[n]", &n) && w.count == 1) shc_SchedulerOutstanding_MaxOutstanding(n);
  utils::fdprintf(1, " the current max-outstanding is %d\n\n", int(shc_ProbeReqSched.maxOutstanding));
}

void calcOutstanding(const Words& w) {
  if (!numbersOrUsage(w, 0, "", nullptr)) return;
  uint32_t expected = 0, total = 0, procs = 0;
  shc_SchedulerOutstanding_Calc(&expected, &total, &procs);
  utils::fdprintf(1, " the current calc-outstanding is expected: %lu, total: %lu, procs: %lu\n\n",
                  static_cast<unsigned long>(expected), static_cast<unsigned long>(total),
                  static_cast<unsigned long>(procs));
}

void showOutstanding(const Words& w) {
  if (!numbersOrUsage(w, 0, "", nullptr)) return;
  shc_SchedulerOutstanding_Printf();
}

void clearOutstanding(const Words& w) {
  if (!numbersOrUsage(w, 0, "", nullptr)) return;
  shc_SchedulerOutstanding_Clear();
  utils::fdprintf(1, " the scheduler table is reset\n\n");
}

void statsShow(const Words& w) {
  if (!numbersOrUsage(w, 0, "", nullptr)) return;
  utils::fdprintf(1, "    rm_tx_cfg_hc    %lu\n", static_cast<unsigned long>(shcEnv.rm_tx_cfg_hc));
  utils::fdprintf(1, "    rm_tx_cfg_sg    %lu\n", static_cast<unsigned long>(shcEnv.rm_tx_cfg_sg));
  utils::fdprintf(1, "    http_rx_cfg_hc  %lu\n", static_cast<unsigned long>(shcEnv.http_rx_cfg_hc));
  utils::fdprintf(1, "    http_rx_cfg_sg  %lu\n", static_cast<unsigned long>(shcEnv.http_rx_cfg_sg));
}

void statsClear(const Words& w) {
  if (!numbersOrUsage(w, 0, "", nullptr)) return;
  shcEnv.rm_tx_cfg_hc = shcEnv.rm_tx_cfg_sg = shcEnv.http_rx_cfg_hc = shcEnv.http_rx_cfg_sg = 0;
  // The malloc counters are cleared here too, although malloc-mode prints them and stats-show does
  // not.
  shcEnv.mallocFailures = shcEnv.mallocRetriesDone = shcEnv.mallocFatals = 0;
  utils::fdprintf(1, " the configuration and malloc counters are cleared\n\n");
}

void stringTests(const Words& w) {
  const std::string test = w.arg(0);
  // The counts include the test's name, so cmp needs three words in all. Any other count falls
  // through to the usage line.
  if (test == "cmp" && w.count == 3) {
    utils::fdprintf(1, "..string-tests: cmp '%s' '%s': %d\n", w.arg(1), w.arg(2), std::strcmp(w.arg(1), w.arg(2)));
  } else if (test == "strstr" && w.count == 3) {
    // Prints the text from the match onward: "abcdef" and "cd" give "cdef".
    const char* found = std::strstr(w.arg(1), w.arg(2));
    utils::fdprintf(1, "..string-tests: strstr '%s' '%s': %s\n", w.arg(1), w.arg(2),
                    found != nullptr ? found : "(null)");
  } else if (test == "sscanf" && w.count == 2) {
    char parts[5][40] = {};
    // Each width of 39 leaves room for the terminator in a part of 40 bytes. Parts that are not
    // filled stay empty, and an empty input gives -1 for the count.
    const int n = std::sscanf(w.arg(1), "%39s %39s %39s %39s %39s", parts[0], parts[1], parts[2], parts[3], parts[4]);
    utils::fdprintf(1, "..string-tests: sscanf '%s': %d words '%s' '%s' '%s' '%s' '%s'\n", w.arg(1), n, parts[0],
                    parts[1], parts[2], parts[3], parts[4]);
  } else {
    utils::fdprintf(1, "..string-tests: cmp <s1> <s2> | strstr <s1> <s2> | sscanf <s1>\n");
  }
}

void testHistory(const Words& w) {
  uint32_t v[2] = {};
  if (!numbersOrUsage(w, 2, "<samples> <value>", v)) return;
  char buffer[40] = {};
  int percent = 0, rv = 0;
  // v[0] is the number of samples and v[1] the history word, whose top bit is the first one read.
  // Samples 2 with value 3221225472 (0xC0000000) give two '+' and 100 percent. With fewer than two
  // arguments the call is skipped and zeros are printed.
  if (w.count == 2) rv = shc_FormatHistoryString(v[1], int(v[0]), buffer, int(sizeof buffer), &percent);
  utils::fdprintf(1, "..test-history:  samples: %d, value: %lu, buf: '%s', rv: %d, percentOK: %d\n", int(v[0]),
                  static_cast<unsigned long>(v[1]), buffer, rv, percent);
}

// Closes the socket of the given number with ksl_close and prints the result. Nothing is sent.
// Without an argument the number is -1.
void rawSocketSend(const Words& w) {
  uint32_t sock = 0;
  if (!numbersOrUsage(w, 1, "<socket>", &sock)) return;
  const int fd = w.count == 1 ? int(sock) : -1;
  const int rv = kosInetApi::ksl_close(fd);
  utils::fdprintf(1, "..raw-socket-close:  sock: %d, rv: %d\n", fd, rv);
}

void socketOpen(const Words& w) {
  uint32_t n = 0;
  // A word that is no number leaves n at 0, so the message then shows 0 sockets.
  if (w.count != 1 || !number(w.arg(0), &n) || n < 1 || n > kMaxSockets) {
    utils::fdprintf(1, "..socket-open: socks: %d, should be called with arg1 1-1024\n", int(n));
    return;
  }
  std::vector<int> socks;
  int bad = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // The sockets stay open until the whole run is through, so the test shows how many can be open
    // at once.
    const int fd = kosInetApi::ksl_socket(kAfInet, kSockStream, 0);
    if (fd >= 0) {
      socks.push_back(fd);
    } else {
      ++bad;
      utils::fdprintf(1, "..socket-open: failed, errno %08x\n", unsigned(*kosInetApi::ksl_errno()));
      // A failure does not end the run, and each one waits a second: 1024 failures would hold the
      // command for about 17 minutes.
      ose::delay(1000);
    }
  }
  utils::fdprintf(1, "..socket-open: socks opened\n");
  for (int fd : socks) kosInetApi::ksl_close(fd);
  utils::fdprintf(1, "..socket-open: socks closed\n");
  // Taken before the vector is emptied, since the summary needs it.
  const int good = int(socks.size());
  socks.clear();
  // clear keeps the vector's storage; this asks for its release before the summary is printed.
  socks.shrink_to_fit();
  utils::fdprintf(1, "..socket-open: mem free'ed.  Summary: req: %d, good: %d, bad: %d\n", int(n), good, bad);
}

void flashCrowd(const Words& w) {
  static const char* const kLevels[] = {"none", "low", "high"};
  uint32_t group = 0;
  int level = -1;
  // Group 0 counts as no number, so it is not looked up.
  const bool numbered = number(w.arg(0), &group) && group != 0;
  for (int i = 0; i < 3; ++i) {
    if (w.arg(1) == std::string(kLevels[i])) level = i;
  }
  ShcDatabaseMasterEntry* db = nullptr;
  ShcHealthCheckResults* results = shcShellResults();
  if (results == nullptr) {
    utils::fdprintf(1, "..flash-crowd: ResultDB CLASS invalid\n");
  } else if (numbered && w.count == 2) {
    db = results->LookupDatabaseMasterListEntry(group);
  }
  // Covers a missing result database, an unknown group, a wrong argument count and an unknown
  // level. In the message level + 1 is 0 for a word that is none of the three.
  if (db == nullptr || level < 0) {
    utils::fdprintf(1, "..error: invalid: arg1 %d, arg2 %d, ptr: %08x\n", int(group), level + 1,
                    unsigned(reinterpret_cast<uintptr_t>(db)));
    utils::fdprintf(1, "\n");
    utils::fdprintf(1, "..flash-crowd: <sgNumber> <none|low|high>\n");
    return;
  }
  // Stored one above the index: none is 1, low is 2 and high is 3. The entry is changed in place
  // in the result database.
  db->FlashCrowdActivity = uint32_t(level + 1);
  utils::fdprintf(1, "..flash-crowd: sg %lu FlashCrowdActivity %lu\n", static_cast<unsigned long>(group),
                  static_cast<unsigned long>(db->FlashCrowdActivity));
}

void testAssert(const Words& w) {
  if (w.count == 0) {
    utils::fdprintf(1, "\n..error: invalid: arg1 must be set\n\n");
    utils::fdprintf(1, "..test-assert <0 or 1> \n");
    return;
  }
  // atoi gives 0 for a word that is no number, so such a word triggers the assertion just as "0"
  // does.
  const int assertValue = std::atoi(w.arg(0));
  utils::fdprintf(1, "\n...test-assert: testing %d  (val > 0)\n\n", assertValue);
  // Calls the failure routine directly, so the test does not depend on an assert macro being
  // compiled in.
  if (!(assertValue > 0)) ose::assertion_failed("(assertValue > 0)", __FILE__, __LINE__);
  utils::fdprintf(1, "\n...test-assert: testing %d --DONE--\n\n", assertValue);
}

struct SubCommand {
  const char* cmd;
  // Shown by help only. The usage line of a handler is its own string and has to be kept in step.
  const char* args;
  void (*run)(const Words&);
};
// Declared ahead because the table names help while help walks the table.
void help(const Words&);
const SubCommand kSubCommands[] = {
    {"help", "", help},
    {"debug-level", "[mask]", debugLevel},
    {"max-outstanding", "[n]", maxOutstanding},
    {"calc-outstanding", "", calcOutstanding},
    {"show-outstanding", "", showOutstanding},
    {"clear-outstanding", "", clearOutstanding},
    {"malloc-mode", "[mode [retries [delay]]]", mallocMode},
    {"stats-show", "", statsShow},
    {"stats-clear", "", statsClear},
    {"string-tests", "cmp <s1> <s2> | strstr <s1> <s2> | sscanf <s1>", stringTests},
    {"test-history", "<samples> <value>", testHistory},
    {"raw-socket-send", "<socket>", rawSocketSend},
    {"socket-open", "<1-1024>", socketOpen},
    {"flash-crowd", "<sgNumber> <none|low|high>", flashCrowd},
    {"test-assert", "<0 or 1>", testAssert},
};

void help(const Words&) {
  utils::fdprintf(1, "shc sub-commands:\n");
  for (const SubCommand& s : kSubCommands) utils::fdprintf(1, "  %s %s\n", s.cmd, s.args);
  for (const WordSetting& s : kWordSettings) utils::fdprintf(1, "  %s [n]\n", s.cmd);
  // These commands are only listed here; shcTestApi has no row that would run them.
  utils::fdprintf(1, "print commands:\n  shc-pRslt\n  shc-pRm\n");
  for (int m = 0; m < kShcProbeMethods; ++m) utils::fdprintf(1, "  %s <index>\n", shcProbePrintCommandBase(m));
}

}  // namespace

// Returns 0 in every case, also for an unknown sub-command, so the printed text is the only sign
// of failure.
int shcTestApi(int argc, char** argv) {
  const Words w = words(argc, argv);
  if (argc > 1) {
    utils::fdprintf(1, "...shc_dev_api called...argc %d, cmd: %s, arg1 %s, arg2 %s, arg3 %s, arg4 %s arg5 %s\n", argc,
                    w.cmd.c_str(), w.arg(0), w.arg(1), w.arg(2), w.arg(3), w.arg(4));
    utils::fdprintf(1, "...valid fields: cmd: %d, arg1: %d, arg2: %d, arg3: %d, arg4: %d, arg5: %d\n", 1, int(w.has(0)),
                    int(w.has(1)), int(w.has(2)), int(w.has(3)), int(w.has(4)));
  }
  utils::fdprintf(1, "\n..shc %s:\n", w.cmd.c_str());
  // Names are compared whole and with case, and the first match ends the search.
  for (const SubCommand& s : kSubCommands) {
    if (w.cmd == s.cmd) {
      s.run(w);
      return 0;
    }
  }
  for (const WordSetting& s : kWordSettings) {
    if (w.cmd == s.cmd) {
      setWord(w, s);
      return 0;
    }
  }
  utils::fdprintf(1, "shcDuza: unhandled command\n");
  return 0;
}

}  // namespace fulcrum
