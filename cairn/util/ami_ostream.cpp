// The paginated output.

#include "cairn/util/ami_ostream.h"

namespace cairn {

namespace {
constexpr char kCtrlC = 0x03;
}  // namespace

ami_ostream& ami_ostream::paginate(const std::string& text) {
  for (size_t at = 0; enabled && at < text.size();) {
    if (!roomForMore()) break;
    size_t feed = text.find('\n', at);
    if (feed == std::string::npos) {
      out->display(text.substr(at));  // the last part of a line: not counted
      break;
    }
    out->display(text.substr(at, feed + 1 - at) + "\r");
    ++linesShown;
    at = feed + 1;
  }
  return *this;
}

// Before more output, not after a line: a full screen asks only when
// something follows. False once the listing was stopped.
bool ami_ostream::roomForMore() {
  if (!screenFull()) return true;
  if (prompt()) {
    linesShown = 0;
    return true;
  }
  enabled = false;
  return false;
}

ami_ostream& ami_ostream::paginate_char(char c) {
  if (!enabled || !roomForMore()) return *this;
  out->display(c == '\n' ? std::string("\n\r") : std::string(1, c));
  if (c == '\n') ++linesShown;
  return *this;
}

ami_ostream& ami_ostream::operator<<(std::ostream& (*)(std::ostream&)) {
  if (!enabled || !roomForMore()) return *this;
  out->display("\r\n");
  ++linesShown;
  return *this;
}

bool ami_ostream::promptToContinue(int& count) {
  if (screenRows == 0) return true;
  if (++count < screenRows - 1) return true;
  count = 0;
  return prompt();
}

bool ami_ostream::prompt() {
  out->display("Press <return> or <space bar> for more, or 'q' to quit... ");
  std::string answer;
  for (;;) {
    out->flush();
    answer.clear();
    rline::type got = editor->getInput(answer);
    if (got == rline::timedOut || got == rline::inputClosed || editor->ctrlcEntered()) return false;
    if (answer.empty()) continue;
    char c = answer[0];
    if (c == '\r' || c == '\n' || c == ' ') {
      out->display("\r" + std::string(79, ' ') + "\r");  // the prompt goes, and what was typed with it
      return true;
    }
    if (c == 'q' || c == 'Q') {
      out->display(std::string(1, c) + "\n\r");
      editor->giveinput(answer.substr(1));  // typed ahead: kept for the editor
      return false;
    }
  }
}

bool ami_ostream::promptYesNo(std::string& question) {
  const std::string asked = question + " (y or n)? ";
  std::string answer;
  editor->displayPrompting(asked);
  for (;;) {
    out->flush();
    std::string input;
    rline::type got = editor->getInput(input);
    char c = input.empty() ? 0 : input[0];
    if (got == rline::timedOut || got == rline::inputClosed || got == rline::interrupted || c == kCtrlC) {
      out->display("\r\n");
      out->flush();
      out->display("\r\n");
      return false;
    }
    if (got != rline::none) continue;  // a time-out warning: no key
    if ((c == '\r' || c == '\n') && !answer.empty()) break;
    if (c == 'y' || c == 'Y' || c == 'n' || c == 'N') {
      answer.assign(1, c);
      editor->erase();
    } else {
      answer.clear();
    }
    editor->displayPrompting(asked + answer);
  }
  out->display("\r\n");
  out->flush();
  out->display("\r\n");
  return answer[0] == 'y' || answer[0] == 'Y';
}

}  // namespace cairn
