// The session's messages, the flow of texts into lines and the CLI log.

#include <algorithm>

#include "cairn/ami/ami.h"
#include "cairn/ami/ami_tcl.h"
#include "ose/files.h"
#include "output_files.h"
#include "utils/secret_stores.h"

namespace cairn {

namespace {

constexpr uint32_t kNoPosition = 0xFFFFFFFF;
constexpr unsigned kTextWidth = 79;
// A last part shorter than this (with its indentation) is left to the
// caller of a flow into a string.
constexpr size_t kShortRest = 60;

const char* prefix_of(int level) {
  static const char* const prefixes[] = {
      "EMERGENCY: ", "ALERT: ", "CRITICAL: ", "ERROR: ", "WARNING: ", "NOTICE: ", "INFO: ", "DEBUG: "};
  return level >= 0 && level < 8 ? prefixes[level] : "";
}

// The next line of `s` in a width: its length, whether a separator (a
// line feed, or the blank it breaks at) follows it, and whether it is the
// rest of the text. A word longer than the width is cut after width + 1
// characters.
struct segment {
  std::string::size_type length;
  bool separated;
  bool last;
};

segment next_segment(const std::string& s, size_t width) {
  const std::string::size_type feed = s.find('\n');
  if (feed != std::string::npos && feed <= width) return {feed, true, false};
  if (s.size() <= width) return {s.size(), false, true};
  const std::string::size_type blank = s.rfind(' ', width);
  return blank == std::string::npos ? segment{width + 1, false, false} : segment{blank, true, false};
}

}  // namespace

// --- The queue

void ami::receiveMessage(int level, const std::string& text) {
  if (level == 8) level = 3;
  messages.emplace_back(level, text);
  messagesPending = true;
  if (level < 4) {  // no completion list and no completion bell follow an error
    beepPending = true;
    completed = true;
    choicesListed = false;
  }
}

void ami::error(const std::string& text, unsigned pos, int level) {
  if (pos != kNoPosition) errorPos = pos;
  if (std::any_of(messages.begin(), messages.end(), [&](const auto& m) { return m.second == text; })) return;
  receiveMessage(level, text);
}

// A failed line under the shell language gives it the messages as its
// result instead of printing them. A line that did not fail prints its
// messages and leaves the result alone.
void ami::report_errors(int state) {
  if (!messagesPending) return;
  const bool toShell = tclInterp && !internalRun && lineAction != token::completion && lineAction != token::help;
  const bool asResult = toShell && state >= amicmd::rowEngineStopped;
  if (rl) {
    if (completeRequested) rl->newline();
    if (beepPending && !asResult) bell();  // the shell reports the failure its own way
  }
  std::string acc;
  bool first = true;
  int previous = 0;
  for (const auto& [level, text] : messages) {
    const std::string prefix = prefix_of(level);
    const bool same = !first && level == previous;
    if (!same) acc += prefix;
    if (asResult) {
      flowErrorMsg(text, unsigned(prefix.size()), acc, same, false, nullptr);
    } else {
      flowmsg((same ? "" : prefix) + text, unsigned(prefix.size()), same, false, nullptr);
    }
    first = false;
    previous = level;
  }
  if (asResult) ami_tclInterpError(tclInterp, acc);
  clear_error();
}

void ami::clear_error() {
  messages.clear();
  errorPos = kNoPosition;
  beepPending = messagesPending = false;
}

void ami::reset() {
  clear_error();
  choices.clear();
}

void ami::clearAll() {
  if (keepHelp) {
    keepHelp = false;
  } else {
    optionHelp.clear();
    helpNames.clear();
    helpTexts.clear();
  }
  reset();
}

// --- Text flow

void ami::flow(const std::string& text, unsigned indent, bool indentFirst, bool toString, std::string* rest,
               const std::function<void(const std::string&)>& line) {
  const size_t width = kTextWidth > indent ? kTextWidth - indent : 1;
  if (text.empty()) {
    line("");
    return;
  }
  std::string s = text;
  for (bool firstLine = true; !s.empty(); firstLine = false) {
    const auto [cut, separated, last] = next_segment(s, width);
    if (last && toString && rest) {
      *rest = std::string(indent, ' ');
      if (s.size() + indent < kShortRest) {
        *rest += s;
        return;
      }
    }
    const bool indented = indent && (!firstLine || indentFirst);
    line((indented ? std::string(indent, ' ') : "") + s.substr(0, cut));
    s.erase(0, cut + (separated ? 1 : 0));
  }
}

void ami::flowmsg(const std::string& text, unsigned indent, bool indentFirst, bool toString, std::string* rest) {
  flow(text, indent, indentFirst, toString, rest, [this](const std::string& line) {
    print(line);
    newLine();
  });
}

void ami::flowErrorMsg(const std::string& text, unsigned indent, std::string& acc, bool indentFirst, bool toString,
                       std::string* rest) {
  flow(text, indent, indentFirst, toString, rest, [&acc](const std::string& line) { acc += line + "\n"; });
}

// --- The CLI log

// The file must not be one of the box's secret stores (the accounts and
// keys, the saved configuration database): truncating one would destroy
// it. A store is known by its file, whatever path names it.
ose::FILE* open_replacing(const std::string& path, bool& secret) {
  ose::Stat st;
  const bool existed = ose::stat(path.c_str(), &st) == 0;
  secret = existed && utils::is_secret_store(st);
  ose::FILE* file = secret ? nullptr : ose::fopen(path.c_str(), "w");
  if (file && !existed && ose::fstat(ose::fileno(file), &st) == 0 && utils::is_secret_store(st)) {
    ose::fclose(file);
    ose::unlink(path.c_str());
    file = nullptr;
    secret = true;
  }
  return file;
}

bool ami::openCliLog(const std::string& path) {
  if (logOpen) return false;
  bool secret = false;
  ose::FILE* file = open_replacing(path, secret);
  if (!file) {
    error("Cannot open output file: " + path, kNoPosition, 3);
    return false;
  }
  logFile = file;
  logPath = path;
  logOpen = true;
  io.logFile = file;
  io.logging = true;
  return true;
}

bool ami::cliLogLine() {
  if (!logOpen) return false;
  ose::fflush(logFile);
  ose::Stat st;
  if (ose::stat(logPath.c_str(), &st) == 0 && st.size < logMaxSize) return true;
  print("\nWARNING: reached the cli log maximum size, closing the file\n");
  closeCliLog();
  return true;
}

void ami::closeCliLog() {
  if (!logOpen) return;
  io.logging = false;
  io.logFile = nullptr;
  logOpen = false;
  ose::fclose(logFile);
  logFile = nullptr;
  logPath.clear();
}

}  // namespace cairn
