// The session's help, usage and completion output.

#include <algorithm>
#include <ostream>
#include <unordered_set>

#include "cairn/ami/ami.h"
#include "cairn/ami/amidir.h"

namespace cairn {

namespace {

constexpr size_t kHelpColumn = 30;
constexpr size_t kWidestHelpName = 46;  // a longer name does not widen the column
constexpr size_t kChoiceRow = 75;
constexpr int32_t kUsageEnd = 79;

bool is_option(const std::string& name) { return name.size() > 1 && name[0] == '-'; }

}  // namespace

bool indexed_texts::holds(const std::string& text) {
  if (index_.size() != size()) reindex();
  return index_.count(text) != 0;
}

void indexed_texts::add(const std::string& text) {
  if (index_.size() != size()) reindex();
  push_back(text);
  index_.insert(text);
}

void indexed_texts::insertAt(size_t at, const std::string& text) {
  if (index_.size() != size()) reindex();
  insert(begin() + std::ptrdiff_t(at), text);
  index_.insert(text);
}

void indexed_texts::reindex() { index_ = std::unordered_multiset<std::string>(begin(), end()); }

bool amiapp_ostream::out(const std::string& text) {
  pager_.paginate(text);
  return true;
}

void ami::print(const std::string& text) {
  for (std::string::size_type at = 0; at < text.size();) {
    const std::string::size_type feed = text.find('\n', at);
    if (feed == std::string::npos) {
      out.paginate(text.substr(at));
      return;
    }
    out.paginate(text.substr(at, feed - at));
    newLine();
    at = feed + 1;
  }
}

void ami::newLine() { out << std::endl; }

void ami::bell() { io.display("\a"); }

// --- Collecting

void ami::help(const std::string& name, const std::string& text) {
  if (is_option(name)) {
    optionHelp.push_back(name);
    return;
  }
  if (helpNames.holds(name)) return;
  helpNames.add(name);
  helpTexts.push_back(text);
}

void ami::help(const std::string& name, const std::string& text, bool indent) {
  if (is_option(name)) {
    optionHelp.push_back(name);
    return;
  }
  helpNames.add(indent ? "    " + name : name);
  helpTexts.push_back(text);
}

void ami::helpUnder(const std::string& heading, const std::string& headingText, const std::string& name,
                    const std::string& text) {
  const std::string entry = "    " + name;
  if (!helpNames.holds(heading)) help(heading, headingText);
  const auto at = std::find(helpNames.begin(), helpNames.end(), heading);
  if (at == helpNames.end()) return;
  const auto end =
      std::find_if(at + 1, helpNames.end(), [](const std::string& listed) { return !listed.starts_with("    "); });
  if (std::find(at + 1, end, entry) != end) return;
  const std::ptrdiff_t position = end - helpNames.begin();
  helpNames.insertAt(size_t(position), entry);
  helpTexts.insert(helpTexts.begin() + position, text);
}

void ami::usage(const std::string& name, const std::string& value, bool required) {
  if (!usageOpen) {
    usageOpen = true;
    print("usage: " + usageCommand);
    usageColumn = usageIndent = int32_t(usageCommand.size()) + 8;
  }
  const int32_t n = int32_t(name.size() + value.size()) + 7;
  if (usageColumn + n > kUsageEnd) {
    newLine();
    print(std::string(size_t(usageIndent), ' '));
    usageColumn = usageIndent;
  }
  print(required ? "  ([" + name + "] " + value + ")" : "  [[" + name + "] " + value + "]");
  usageColumn += n;
}

void ami::choice(const std::string& text) {
  if (!choicesEnabled || choices.holds(text) || choicesShown.count(text)) return;
  choicesListed = true;
  maxChoiceLength = std::max(maxChoiceLength, uint32_t(text.size()));
  choices.add(text);
}

// One completion per request: the directories of a search (a path's and
// its show directory) may each complete the same word.
void ami::complete(const std::string& text) {
  if (!completeInsert) {
    choice(text + "...");
    return;
  }
  if (completed) return;
  if (rl) rl->insert(text);
  completed = true;
}

void ami::clean_ambiguousChoices() {
  for (std::string& c : choices) {
    const std::string::size_type blank = c.rfind(' ');
    if (blank != std::string::npos) c.erase(0, blank);
  }
  choices.reindex();
}

// --- Listing

void ami::list_help() {
  if (!optionHelp.empty()) {
    std::string options = "    ";
    for (size_t i = 0; i < optionHelp.size(); ++i) options += (i ? " | " : "") + optionHelp[i];
    optionHelp.clear();
    flowmsg(options + "  ", 4, false, false, nullptr);
  }
  size_t w = kHelpColumn;
  for (const std::string& name : helpNames)
    if (name.size() > w - 4 && name.size() < kWidestHelpName) w = name.size() + 4;
  while (!helpNames.empty()) {
    const std::string name = helpNames.front();
    const std::string text = helpTexts.empty() ? "" : helpTexts.front();
    helpNames.pop_front();
    if (!helpTexts.empty()) helpTexts.pop_front();
    print("  " + name);
    const bool fits = name.size() + 2 < w;
    if (fits) {
      print(std::string(w - 2 - name.size(), ' '));
    } else {
      newLine();
    }
    flowmsg(text, unsigned(w), !fits, false, nullptr);
  }
}

void ami::list_ambiguous(bool command) {
  if (choices.empty()) return;
  helpNames.clear();
  helpTexts.clear();
  if (!messagesPending) {
    bell();
    newLine();
    print(std::string("ERROR: Ambiguous ") + (command ? "command" : "argument") + ".  Possible matches include:\n");
  } else {
    report_errors(amicmd::done);
  }
  // Each text once, where it stood last.
  std::deque<std::string> once;
  std::unordered_set<std::string> seen;
  for (auto at = choices.rbegin(); at != choices.rend(); ++at)
    if (seen.insert(*at).second) once.push_front(*at);
  choices.clear();
  for (const std::string& c : once) {
    print("       " + c);
    newLine();
  }
}

void ami::list_completion_choices() {
  if (!choicesListed) {
    if (completeRequested && !completed) bell();
    return;
  }
  const size_t column = std::min<size_t>(maxChoiceLength + 1, kChoiceRow);
  const size_t perRow = kChoiceRow / column;
  if (rl) rl->newline();
  while (!choices.empty()) {
    std::string row = "    ";
    for (size_t i = 0; i < perRow && !choices.empty(); ++i) {
      const std::string c = choices.front();
      choices.pop_front();
      choicesShown.insert(c);
      row += c;
      if (i + 1 < perRow && !choices.empty()) row += std::string(column - std::min(column, c.size()), ' ');
    }
    print(row);
    newLine();
  }
  maxChoiceLength = 0;
}

void ami::dumpTree() { amidir::printTree(appOut, 2, nullptr); }

}  // namespace cairn
