// One word of a command line at a command choice: what executing,
// completing, helping or asking the usage of it does.

#include <cctype>
#include <utility>
#include <vector>

#include "cairn/ami/ami.h"
#include "cairn/ami/command_choice.h"
#include "cairn/util/message.h"
#include "choice_rules.h"

namespace cairn {

namespace {

using choice_rules::hidden_debug;
using choice_rules::is_name;
using choice_rules::is_prefix;
using choice_rules::path_refused;
using choice_rules::table_access_mode;

constexpr unsigned kNoPosition = 0xFFFFFFFF;
const char* const kNothingHere = "No executable command found in this command mode.";

const amicmd_internal* builtin(const amidir::entry& e) { return static_cast<const amicmd_internal*>(e.cmd); }

unsigned end_of(const token* tok) { return tok->position + unsigned(tok->text.size()); }

// The word a token stands for: after its last blank or ";" for a partial
// line, else the value without a leading "!".
std::string word_of(const token* tok, bool lastWord) {
  const std::string& v = tok->text;
  const std::string::size_type cut = lastWord ? v.find_last_of(" ;") : std::string::npos;
  if (cut != std::string::npos) {
    const std::string::size_type start = v.find_first_not_of(' ', cut + 1);
    return start == std::string::npos ? "" : v.substr(start);
  }
  return !v.empty() && v[0] == '!' ? v.substr(1) : v;
}

// A built-in the profile "systemAdmin" alone may run.
bool admin_refused(const amicmd_internal* b, const ami* session) {
  return b->adminOnly == 3 && session->env.profile != "systemAdmin";
}

bool is_context_dir(const amicmd* cmd) {
  return cmd->type() == amicmd::directory && static_cast<const amidir*>(cmd)->isContext;
}

// The common beginning of the rest of each completion candidate: a unique
// candidate gets a blank after it.
class common_text {
 public:
  void add(const std::string& name, size_t typed) {
    if (!names.empty() && names.back() == name) return;
    names.push_back(name);
    std::string rest = name.substr(typed);
    if (names.size() == 1) {
      text = rest + " ";
      return;
    }
    if (rest.size() < text.size()) std::swap(rest, text);
    size_t i = 0;
    while (i < text.size() &&
           std::toupper(static_cast<unsigned char>(text[i])) == std::toupper(static_cast<unsigned char>(rest[i])))
      ++i;
    text.resize(i);
  }
  std::vector<std::string> names;
  std::string text;
};

// The three listings of a help request, printed in this order.
struct help_lists {
  using pairs = std::vector<std::pair<std::string, std::string>>;
  pairs executable, modes, global;
  bool empty() const { return executable.empty() && modes.empty() && global.empty(); }
  void print(ami* session, bool headings) const {
    print(session, headings, executable, "EXECUTABLE COMMANDS", "\n");
    print(session, headings, modes, "COMMAND MODES", "\n");
    print(session, headings, global, "GLOBAL COMMANDS", "(can be run from anywhere)\n");
  }
  static void print(ami* session, bool headings, const pairs& list, const char* heading, const char* text) {
    if (list.empty()) return;
    if (headings) session->help(heading, text);
    for (const auto& [name, description] : list) session->help(name, description + "\n", true);
  }
};

}  // namespace

bool command_choice::completeNumber(const std::string& word) const {
  const std::string name = getKey();
  if (word.empty() || !std::isdigit(static_cast<unsigned char>(word.back())) || name.size() <= word.size() ||
      !std::isdigit(static_cast<unsigned char>(name[word.size()])))
    return true;
  message::log(8, "\"" + word + "\" is an incomplete match for \"" + name + "\". Please specify completely.");
  return false;
}

bool command_choice::handleToken(const token* tok, ami* session, bool lastWord, bool digitPrefixOk, bool offerShowNo,
                                 bool takeFirst, bool report, bool listChoices) {
  if (tok->quoting != token::plain) return false;
  if (session) ftpMode = session->isFtpMode();
  const std::string word = word_of(tok, lastWord);
  switch (tok->request) {
    case token::none: return execute(tok, word, session, digitPrefixOk, takeFirst, report, listChoices);
    case token::completion: return session && completion(tok, word, session, report, listChoices);
    case token::help: return session && help(tok, word, session, offerShowNo, report);
    case token::usage: return session && usage(tok, word, session);
  }
  return false;
}

bool command_choice::execute(const token* tok, const std::string& word, ami* session, bool digitPrefixOk,
                             bool takeFirst, bool report, bool listChoices) {
  const unsigned at = end_of(tok);
  const auto unknown_debug = [&] {
    if (session) session->error("Unknown command", at, 3);
    return false;
  };
  if (seek(word)) {
    const amidir::entry& e = *current();
    if (path_refused(session, getPath())) return false;
    if (cursor_.inInternal) {
      const amicmd_internal* b = builtin(e);
      if (session && (session->accessMode < b->minMode || admin_refused(b, session))) return false;
      if (b->listFlag) return false;
    } else if (e.cmd->type() != amicmd::directory && !e.cmd->contextCmd && session &&
               table_access_mode(e.cmd) > session->accessMode) {
      return false;
    }
    if (hidden_debug(e.name, session)) return unknown_debug();
    if (listChoices) exactUnique = e.name == tok->text;
    return !cursor_.inInternal || curInternalCommandIsAccessable(session);
  }
  const int r = takeFirst ? ambiguous_match(word) : match(word);
  if (r == 1 && (digitPrefixOk || completeNumber(word))) {
    const amidir::entry& e = *current();
    if (!cursor_.inInternal && e.cmd->type() != amicmd::directory && !e.cmd->contextCmd && session &&
        table_access_mode(e.cmd) > session->accessMode)
      return false;
    if (hidden_debug(e.name, session)) return unknown_debug();
    if (cursor_.inInternal && !curInternalCommandIsAccessable(session)) return false;
    return !path_refused(session, getPath());
  }
  if (!session) return false;
  if (r == 2) {
    for (bool more = reset(); more; more = next()) {
      const amidir::entry& e = *current();
      if (path_refused(session, getPath()) || (cursor_.inInternal && builtin(e)->listFlag) ||
          hidden_debug(e.name, session) || !is_prefix(word, e.name))
        continue;
      session->choice(e.name);
    }
  } else if (report) {
    session->error(getErrorText(word), at, 3);
  }
  return false;
}

bool command_choice::completion(const token* tok, const std::string& word, ami* session, bool report,
                                bool listChoices) {
  bool found = false;
  bool exactSeen = false;
  common_text common;
  for (bool more = reset(); more; more = next()) {
    const amidir::entry& e = *current();
    if ((cursor_.inInternal && !offerInternal) || !is_prefix(word, e.name) || !curCommandIsAccessable(session) ||
        hidden_debug(e.name, session))
      continue;
    if (cursor_.inInternal) {
      const amicmd_internal* b = builtin(e);
      if ((session->accessMode < b->minMode && e.name != "enable" && e.name != "configure") ||
          admin_refused(b, session) || (nested && !includeHidden && !b->inModes) || b->listFlag)
        continue;
    } else if (e.cmd->type() == amicmd::directory) {
      if (!e.visible) continue;
    } else {
      if (table_access_mode(e.cmd) > session->accessMode) continue;
      if (e.cmd->contextCmd) listChoices = false;
    }
    found = true;
    if (listChoices) {
      session->choice(e.name);
      if (is_name(word, e.name)) {
        exactUnique = !exactSeen;
        exactSeen = true;
      }
    } else {
      common.add(e.name, word.size());
    }
  }
  if (!listChoices) {
    if (common.text.empty()) {
      for (const std::string& c : common.names) session->choice(c);
    } else if (report) {
      session->complete(common.text);
    }
  }
  if (!found && report)
    session->error(word.empty() ? kNothingHere : getErrorText(word), word.empty() ? kNoPosition : end_of(tok), 3);
  return found;
}

bool command_choice::help(const token* tok, const std::string& word, ami* session, bool offerShowNo, bool report) {
  const bool showDisp = offerShowNo && seekDir("disp", true);
  const bool showDelete = offerShowNo && seekDir("delete", true) && session->accessMode > 2;
  const bool headings = tok->text.empty();
  help_lists lists;
  for (bool more = reset(); more; more = next()) {
    const amidir::entry& e = *current();
    if (hidden_debug(e.name, session) || path_refused(session, getPath()) || !is_prefix(word, e.name)) continue;
    if (cursor_.inInternal) {
      const amicmd_internal* b = builtin(e);
      if (session->accessMode < b->minMode || !internalCommandIsAccessable(b, session) || admin_refused(b, session) ||
          b->listFlag || (!b->inModes && nested && !includeHidden))
        continue;
      if ((e.name == "show" && !showDisp) || (e.name == "no" && !showDelete)) continue;
      lists.global.emplace_back(getHelpText(), getDescription());
    } else if (e.cmd->contextCmd) {
      lists.modes.emplace_back(e.name, "Enter " + e.name + " command mode");
      if (headings) lists.executable.emplace_back(getHelpText(), getDescription());
    } else if (e.cmd->type() == amicmd::directory) {
      lists.modes.emplace_back(getHelpText(), getDescription());
    } else if (table_access_mode(e.cmd) <= session->accessMode) {
      lists.executable.emplace_back(getHelpText(), getDescription());
    }
  }
  if (offerShowNo && lists.empty()) {
    if (report) session->error(getErrorText(word), end_of(tok), 3);
    return false;
  }
  lists.print(session, headings);
  return true;
}

bool command_choice::usage(const token* tok, const std::string& word, ami* session) {
  bool found = false;
  for (bool more = reset(); more; more = next()) {
    if (!is_prefix(word, getKey())) continue;
    session->usage(getKey(), getDescription(), false);
    found = true;
  }
  if (!found) session->error(getErrorText(word), end_of(tok), 3);
  return found;
}

// --- The typed form

bool command_choice::handleToken(const token* tok, ami* session, amicmd::cmdtype type, bool offerShowNo,
                                 bool /*listChoices*/) {
  if (tok->quoting != token::plain) return false;
  if (tok->text == "!" && tok->request == token::help) {
    if (session) session->out.paginate("    choose a line number from history to complete the command\n");
    return false;
  }
  const std::string word = word_of(tok, false);
  switch (tok->request) {
    case token::none: {
      ambiguous = false;
      if (seekWType(word, type)) {
        const amidir::entry& e = *current();
        if (hidden_debug(e.name, session)) {
          if (session) session->error("Unknown command", end_of(tok), 3);
          return false;
        }
        if (cursor_.inInternal && !curInternalCommandIsAccessable(session)) return false;
        if (!path_refused(session, getPath())) return true;
      }
      const int r = match_lastTok(word, type);
      if (r == 1 && completeNumber(word)) return true;
      if (!session) return false;
      if (r == 2) {
        ambiguous = true;
        for (bool more = reset(); more; more = next())
          if (!path_refused(session, getPath()) && is_prefix(word, getKey())) session->choice(getKey());
      } else {
        session->error(getErrorText(word), end_of(tok), 3);
      }
      return false;
    }
    case token::completion: return session && typedCompletion(tok, word, session, type);
    case token::help: return session && typedHelp(tok, word, session, type, offerShowNo);
    case token::usage: return session && usage(tok, word, session);
  }
  return false;
}

bool command_choice::typedCompletion(const token* tok, const std::string& word, ami* session, amicmd::cmdtype type) {
  bool found = false;
  common_text common;
  for (bool more = reset(); more; more = next()) {
    const amidir::entry& e = *current();
    if ((cursor_.inInternal && !offerInternal) || !is_prefix(word, e.name) || !curCommandIsAccessable(session) ||
        hidden_debug(e.name, session))
      continue;
    if (cursor_.inInternal) {
      if (!builtin(e)->listFlag || type != amicmd::smdbshow || session->prefixPending) continue;
    } else if (e.cmd->type() == amicmd::directory) {
      if ((!e.visible && !is_context_dir(e.cmd)) ||
          !amidir::hasAnInnerShowOrNoDir(type, static_cast<const amidir*>(e.cmd)))
        continue;
    } else if (e.cmd->type() != type || (table_access_mode(e.cmd) > session->accessMode && type != amicmd::smdbshow)) {
      continue;
    }
    found = true;
    common.add(e.name, word.size());
  }
  if (!common.text.empty()) {
    session->complete(common.text);
  } else {
    for (const std::string& c : common.names) session->choice(c);
  }
  if (!found)
    session->error(word.empty() ? kNothingHere : getErrorText(word), word.empty() ? kNoPosition : end_of(tok), 3);
  return found;
}

bool command_choice::typedHelp(const token* tok, const std::string& word, ami* session, amicmd::cmdtype type,
                               bool offerShowNo) {
  help_lists lists;
  for (bool more = reset(); more; more = next()) {
    const amidir::entry& e = *current();
    if (path_refused(session, getPath()) || hidden_debug(e.name, session) || !is_prefix(word, e.name)) continue;
    const amicmd::cmdtype kind = e.cmd->type();
    if (cursor_.inInternal) {
      const amicmd_internal* b = builtin(e);
      if (!internalCommandIsAccessable(b, session)) continue;
      if (type != amicmd::command) {
        if (offerInternal && b->listFlag && type == amicmd::smdbshow && !session->prefixPending)
          lists.global.emplace_back(getHelpText(), getDescription());
      } else if (b->inModes || !nested || includeHidden) {
        if ((e.name == "show" || e.name == "no") && !offerShowNo) continue;
        lists.global.emplace_back(getHelpText(), getDescription());
      }
    } else if (kind == amicmd::directory) {
      if (!e.visible && !is_context_dir(e.cmd)) continue;
      if ((type == amicmd::smdbshow || type == amicmd::smdbdelete) &&
          !amidir::hasAnInnerShowOrNoDir(type, static_cast<const amidir*>(e.cmd)))
        continue;
      lists.modes.emplace_back(getHelpText(), getDescription());
    } else if (kind == type && !(table_access_mode(e.cmd) > session->accessMode && type != amicmd::smdbshow)) {
      lists.executable.emplace_back(getHelpText(), getDescription());
    }
  }
  if (lists.empty()) {
    session->error(tok->text.empty() ? kNothingHere : getErrorText(word), tok->text.empty() ? kNoPosition : end_of(tok),
                   3);
    return false;
  }
  lists.print(session, tok->text.empty());
  return true;
}

bool command_choice::handleDoubleLookupToken(token* tok, token::action action, ami* session, amicmd::cmdtype type,
                                             const token* next) {
  if (action == token::completion) {
    for (const amidir* d : dirs) {
      command_choice one(d, false, false, nullptr);
      if (next && one.seekWType(next->text, type)) continue;
      if (!one.handleToken(tok, session, type, false, false) && session) session->clear_error();
    }
    return false;
  }
  if (action != token::help || !session) return false;
  const token::action savedAction = tok->request;
  tok->request = token::help;
  bool listed = false;
  for (const amidir* d : dirs) {
    command_choice one(d, false, true, nullptr);
    if (one.seekWType(tok->text, type)) continue;
    const std::string savedText = std::exchange(tok->text, "");
    if (one.handleToken(tok, session, type, false, false)) {
      listed = true;
    } else {
      session->clear_error();
    }
    tok->text = savedText;
  }
  tok->request = savedAction;
  return listed;
}

}  // namespace cairn
