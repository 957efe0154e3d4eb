// The paginated output of a command-line session: long outputs stop after
// each screenful and ask whether to go on, and yes-or-no questions are asked
// through it. It writes through the session's terminal stream and reads the
// answers through its line editor. Every line feed written is followed by a
// carriage return.
#pragma once

#include <iosfwd>
#include <string>

#include "cairn/platform/ppc/kos_io.h"
#include "cairn/util/refp.h"
#include "cairn/util/rline.h"

namespace cairn {

class ami_ostream {
 public:
  ami_ostream(kos_io* out, refp<rline> editor) : out(out), editor(std::move(editor)) {}

  // Writes a text, stopping for the continue prompt when a screen is full
  // and more follows. Nothing while disabled; a "q" at the prompt disables.
  ami_ostream& paginate(const std::string& text);
  ami_ostream& paginate_char(char c);
  // Ends a line ("\r\n"); the manipulator itself is not called.
  ami_ostream& operator<<(std::ostream& (*manipulator)(std::ostream&));

  // For callers that count their lines: true to go on (asking when `count`
  // reaches a screenful, and starting it again).
  bool promptToContinue(int& count);

  // The continue prompt: true for return or the space bar, false for "q"
  // (what was typed after it is kept for the editor), a time-out, the
  // terminal's loss or an interrupt.
  bool prompt();

  // Asks `question` " (y or n)? " until an answer is confirmed with return:
  // true for yes; false for no, a time-out, the terminal's loss or Ctrl-C.
  bool promptYesNo(std::string& question);

  kos_io* out;
  refp<rline> editor;
  int screenRows = 0;  // 0: no pagination
  int linesShown = 0;  // since the last continue prompt
  bool enabled = true;

 private:
  bool screenFull() const { return screenRows != 0 && linesShown >= screenRows - 1; }
  bool roomForMore();
};

}  // namespace cairn
