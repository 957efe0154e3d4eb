/*
 * Reads the argument list into option keys and counters kept as globals. clp_init matches
 * arguments against opts, take_option checks them and stores their values, and the first argument
 * that matches no option becomes the source file. Mistakes are counted by clp_error while parsing
 * goes on, and clp_usage then ends the compilation by throwing. ClearCommandLine must run before
 * the next command line, since the counters carry over.
 */
#include "strata/babel/zorm/command_line.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kit/eli/strings.h"
#include "strata/babel/zorm/properties.h"
#include "strata/babel/zorm/report.h"

namespace zorm {

int RequestPolicy = 0;
int ResponsePolicy = 0;
eli::DefTableKey OutputBaseKey = eli::NoKey;
int OutputBaseKey_count = 0;
eli::DefTableKey Subscriber = eli::NoKey;
int Subscriber_count = 0;
eli::DefTableKey TempDir = eli::NoKey;
int TempDir_count = 0;
eli::DefTableKey SourceFile = eli::NoKey;
eli::DefTableKey CLP_InputFile = eli::NoKey;
int error_count = 0;

namespace {

// The low five bits say what kind of option it is, the bits above them how its value is attached.
// For -o the flags are 0x202, and 0x202 & 0x1f leaves 2, which is kInteger.
constexpr int kKindMask = 0x1f;
constexpr int kSwitch = 0x001;
constexpr int kInteger = 0x002;
constexpr int kString = 0x004;
constexpr int kUsage = 0x008;
constexpr int kJoined = 0x100;
constexpr int kSeparate = 0x200;
constexpr int kRepeatable = 0x400;

struct Option {
  const char* text;
  int flags;
  int* count;
  eli::DefTableKey* value;
  eli::DefTableKeyList* list;
};

// Searched in this order; the closing entry is reached by no argument.
const Option opts[] = {
    {"--help", kUsage, nullptr, nullptr, nullptr},
    {"-c", kSwitch, &RequestPolicy, nullptr, nullptr},
    {"-s", kSwitch, &ResponsePolicy, nullptr, nullptr},
    {"-o", kSeparate | kInteger, &OutputBaseKey_count, &OutputBaseKey, nullptr},
    {"--subscriber", kSeparate | kInteger, &Subscriber_count, &Subscriber, nullptr},
    {"--temp", kSeparate | kString, &TempDir_count, &TempDir, nullptr},
    {"dummy", 0, nullptr, nullptr, nullptr},
};
// Leaves out the closing entry: seven entries give 6.
constexpr int kOptionCount = sizeof opts / sizeof opts[0] - 1;

const char* const kUsageLines[] = {
    "  Items marked with * may be repeated.\n",
    "  Options:\n",
    "    --help          Display this usage message\n",
    "    -c              request/client policy\n",
    "    -s              response/server policy\n",
    "    -o int          base handle for output files\n",
    "    --subscriber int subscriber number\n",
    "    --temp string   directory for compiler temp files\n",
    "  Parameters:\n",
    "    SourceFile      \n",
};

const Option* option_of(const char* argument) {
  // Compares over the option's own length, so -o5 matches -o and the 5 is left for take_option to
  // judge as a joined value.
  for (int i = 0; i < kOptionCount; ++i)
    if (std::strncmp(argument, opts[i].text, std::strlen(opts[i].text)) == 0) return &opts[i];
  return nullptr;
}

// atoi's value without its undefined overflow: the low 32 bits of the
// decimal number, so a handle above the int range keeps its bits.
int integer_of(const char* text) {
  long long v = std::strtoll(text, nullptr, 10);
  // 2147483648 becomes 0x80000000 and is kept as -2147483648; converting that back to uint32_t
  // gives the handle again.
  return static_cast<int>(static_cast<std::uint32_t>(v));
}

void store_value(const Option& o, const char* text) {
  eli::DefTableKey key = eli::NewKey();
  eli::Resetint(prop::OptionValue, key, (o.flags & kKindMask) == kInteger ? integer_of(text) : clp_atos(text));
  if (o.flags & kRepeatable)
    *o.list = eli::AppElDefTableKeyList(*o.list, key);
  else
    *o.value = key;
}

// One option at argument i; result the index of the next argument.
int take_option(const Option& o, int i, int argc, char* argv[], const char* program) {
  const char* joined = argv[i] + std::strlen(o.text);
  if (o.flags & kUsage) {
    if (*joined) clp_error(o.text, "must not have a value");
    // Does not return, so the null count of --help is not touched below.
    clp_usage(program);
  }
  ++*o.count;
  if (!(o.flags & kRepeatable) && *o.count > 1) clp_error(o.text, "can only be given once");
  if ((o.flags & kKindMask) == kSwitch) {
    if (*joined) clp_error(o.text, "must not have a value");
    return i + 1;
  }
  if (o.flags & kJoined) {
    if (*joined) {
      store_value(o, joined);
      return i + 1;
    }
    if (!(o.flags & kSeparate)) {
      clp_error(o.text, "must have a joined value");
      return i + 1;
    }
  } else if (*joined) {
    // Returning i + 1 after an error lets parsing go on, so one run can report several mistakes
    // before the usage text.
    clp_error(o.text, "must not have a joined value");
    return i + 1;
  }
  if (i + 1 >= argc || !argv[i + 1]) {
    clp_error(o.text, "must have a value");
    return i + 1;
  }
  store_value(o, argv[i + 1]);
  return i + 2;
}

}  // namespace

void clp_init(int argc, char* argv[]) {
  const char* program = argc > 0 && argv[0] ? argv[0] : "zorm";
  int i = 1;
  while (i < argc && argv[i]) {
    const Option* o = option_of(argv[i]);
    // Options end at the first argument that matches none, so they must stand before the source
    // file; a further argument after it brings the usage text.
    if (!o) break;
    i = take_option(*o, i, argc, argv, program);
  }
  // With nothing left, SourceFile stays NoKey and SourceFileName returns null, which is not
  // counted as an error here.
  if (i < argc && argv[i]) {
    SourceFile = eli::NewKey();
    eli::Resetint(prop::OptionValue, SourceFile, clp_atos(argv[i]));
    CLP_InputFile = SourceFile;
    ++i;
    if (i < argc && argv[i]) clp_usage(program);
  }
  if (error_count >= 1) clp_usage(program);
}

void clp_error(const char* option, const char* text) {
  WriteErrorOutput(option ? std::string(option) + " " + text + "\n" : std::string(text) + "\n");
  ++error_count;
}

int clp_atos(const char* text) { return eli::stostr(text, static_cast<int>(std::strlen(text))); }

void clp_usage(const char* program) {
  WriteErrorOutput("Usage: " + std::string(program) + " [options] parameters\n");
  for (const char* line : kUsageLines) WriteErrorOutput(line);
  // The compiler runs inside a load module: ending the process would end
  // every virtual service with it, so only the compilation ends.
  throw CompilationAbandoned{};
}

const char* SourceFileName() {
  if (SourceFile == eli::NoKey) return nullptr;
  // The pointer leads into the string table, so it must not be used after ResetStringTables.
  return eli::StringTable(eli::Getint(prop::OptionValue, SourceFile, 0));
}

void ClearCommandLine() {
  RequestPolicy = ResponsePolicy = 0;
  // Drops the keys without releasing them; finish resets the definition table they came from
  // afterwards.
  OutputBaseKey = Subscriber = TempDir = eli::NoKey;
  OutputBaseKey_count = Subscriber_count = TempDir_count = 0;
  SourceFile = CLP_InputFile = eli::NoKey;
  error_count = 0;
}

}  // namespace zorm
