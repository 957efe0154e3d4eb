#include "duza/fastpath/ope_shell.h"

#include <tcl.h>

#include <cstring>
#include <string>

#include "loadmod/heap/heap.h"
#include "ose/files.h"

namespace ObjectProcessing {
namespace {

constexpr size_t kMaxLine = 1023;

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
