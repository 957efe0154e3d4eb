#include "duza/fastpath/ope_shell.h"

#include <tcl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "loadmod/heap/heap.h"
#include "ose/files.h"
#include "ose/services.h"

namespace ObjectProcessing {
namespace {

constexpr size_t kMaxLine = 1023;
// The shell's option words: its process type, priority and stack size.
constexpr uint32_t kShellOptions[3] = {242, 255, 0x20000};
constexpr int kNoEngine = 20;

void say(const std::string& text) { ose::write(1, text.data(), text.size()); }

// A line of the standard input with its newline, at most kMaxLine
// characters; false at the end of the input with nothing read.
bool readLine(std::string& line) {
  line.clear();
  char c = 0;
  while (line.size() < kMaxLine && ose::read(0, &c, 1) == 1) {
    line += c;
    if (c == '\n') break;
  }
  return !line.empty();
}

}  // namespace

void Shell(Tcl_Interp* interp) {
  // What the shell's process allocates may be the interpreter's after it.
  loadmod::vazi_set_heap_return(0);
  std::string line;
  for (;;) {
    say("spe> ");
    if (!readLine(line)) {
      say("gets failed quitting\n");
      return;
    }
    // Only a newline is dropped: a last line without one keeps its text.
    if (line.back() == '\n') line.pop_back();
    if (line.empty()) continue;
    if (line.compare(0, 4, "quit") == 0 || line.compare(0, 4, "exit") == 0) return;
    const int code = Tcl_EvalEx(interp, line.data(), int(line.size()), TCL_EVAL_GLOBAL);
    const char* result = Tcl_GetStringResult(interp);
    say(code == TCL_ERROR ? std::string("ERROR: ") + result + "\n" : std::string(result) + "\n");
  }
}

}  // namespace ObjectProcessing

namespace duza {

void install_ope_commands(uint8_t subscriber) {
  char name[32];
  std::snprintf(name, sizeof name, "ope%d::shell", int(subscriber));
  ose::shell_add_cmd(
      name, name, "OPE shell",
      [](int, char**) {
        // The engine is the one of the fast path whose global data the
        // calling process names.
        const ose::OSADDRESS data = ose::get_envp(ose::current_process(), fp::kFpGlobalDataVar);
        if (data == 0) {
          ObjectProcessing::say("Can't find OPE\n");
          return ObjectProcessing::kNoEngine;
        }
        auto* gd = static_cast<fp_GlobalData*>(reinterpret_cast<fp::fp_FatalSettings*>(data));
        ObjectProcessing::Shell(gd->ope.interp());
        return 0;
      },
      ObjectProcessing::kShellOptions[0], ObjectProcessing::kShellOptions[1], ObjectProcessing::kShellOptions[2]);
}

}  // namespace duza
