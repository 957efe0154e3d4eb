// One word of a command line at a command choice: what executing,
// completing, helping or asking the usage of it does.

#include <algorithm>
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
  // A name that two directories of the search hold (a path's directory and
  // its show directory) is one candidate.
  void add(const std::string& name, size_t typed) {
    if (std::find(names.begin(), names.end(), name) != names.end()) return;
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
  // Inserts the common beginning (when `insert`), or offers the
  // candidates when there is none.
  void offer(ami* session, bool insert) const {
    if (text.empty()) {
      for (const std::string& c : names) session->choice(c);
    } else if (insert) {
      session->complete(text);
    }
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
  // A line's help may list the directories of its search one after the
  // other (a path's and its show directory): an entry that an earlier
  // listing gave under the heading is not given again.
  static void print(ami* session, bool headings, const pairs& list, const char* heading, const char* text) {
    for (const auto& [name, description] : list) {
      if (headings) {
        session->helpUnder(heading, text, name, description + "\n");
      } else if (!session->helpNames.holds("    " + name)) {
        session->help(name, description + "\n", true);
      }
    }
  }
};

// Offers every entry the word begins that the session may reach and
// that `offered` lets through: the candidates of an ambiguous word.
template <class Offered>
void offer_candidates(command_choice& ch, const std::string& word, ami* session, Offered offered) {
  for (bool more = ch.reset(); more; more = ch.next()) {
    const amidir::entry& e = *ch.current();
    if (!path_refused(session, ch.getPath()) && is_prefix(word, e.name) && offered(e)) session->choice(e.name);
  }
}

// A directory's entry in the help listing: a command mode, a directory,
// or an executable command the session's access mode reaches.
void sort_entry(command_choice& ch, const amidir::entry& e, ami* session, bool headings, help_lists& lists) {
  if (e.cmd->contextCmd) {
    lists.modes.emplace_back(e.name, "Enter " + e.name + " command mode");
    if (headings) lists.executable.emplace_back(ch.getHelpText(), ch.getDescription());
  } else if (e.cmd->type() == amicmd::directory) {
    lists.modes.emplace_back(ch.getHelpText(), ch.getDescription());
  } else if (table_access_mode(e.cmd) <= session->accessMode) {
    lists.executable.emplace_back(ch.getHelpText(), ch.getDescription());
  }
}

// The typed form's test of a table command: of the type, and within the
// session's access mode (any show command).
bool typed_command(const amidir::entry& e, const ami* session, amicmd::cmdtype type) {
  return e.cmd->type() == type && (table_access_mode(e.cmd) <= session->accessMode || type == amicmd::smdbshow);
}

// The typed form's test of a directory: shown (or a mode's), and leading
// to a show or delete command for those types.
bool typed_directory(const amidir::entry& e, amicmd::cmdtype type, bool always) {
  if (!e.visible && !is_context_dir(e.cmd)) return false;
  return always || amidir::hasAnInnerShowOrNoDir(type, static_cast<const amidir*>(e.cmd));
}

}  // namespace

bool command_choice::completionCandidate(const amidir::entry& e, const std::string& word, const ami* session) const {
  return (!cursor_.inInternal || offerInternal) && is_prefix(word, e.name) && curCommandIsAccessable(session) &&
         !hidden_debug(e.name, session);
}

void command_choice::reportNothing(const token* tok, const std::string& word, ami* session) {
  session->error(word.empty() ? kNothingHere : getErrorText(word), word.empty() ? kNoPosition : end_of(tok), 3);
}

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
  if (seek(word)) {
    if (!exactStands(*current(), session)) return false;
    if (hidden_debug(current()->name, session)) return unknownDebug(tok, session);
    if (listChoices) exactUnique = current()->name == tok->text;
    return !cursor_.inInternal || curInternalCommandIsAccessable(session);
  }
  const int r = takeFirst ? ambiguous_match(word) : match(word);
  if (r == 1 && (digitPrefixOk || completeNumber(word))) {
    if (beyondAccessMode(*current(), session)) return false;
    if (hidden_debug(current()->name, session)) return unknownDebug(tok, session);
    if (cursor_.inInternal && !curInternalCommandIsAccessable(session)) return false;
    return !path_refused(session, getPath());
  }
  if (!session) return false;
  if (r == 2) {
    offer_candidates(*this, word, session, [&](const amidir::entry& e) {
      return !(onBuiltin() && builtin(e)->listFlag) && !hidden_debug(e.name, session);
    });
  } else if (report) {
    session->error(getErrorText(word), end_of(tok), 3);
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
    if (!completionCandidate(e, word, session) || !completionAccepts(e, session)) continue;
    if (!onBuiltin() && e.cmd->contextCmd) listChoices = false;
    found = true;
    if (!listChoices) {
      common.add(e.name, word.size());
    } else {
      session->choice(e.name);
      if (is_name(word, e.name)) {
        exactUnique = !exactSeen;
        exactSeen = true;
      }
    }
  }
  if (!listChoices) common.offer(session, report);
  if (!found && report) reportNothing(tok, word, session);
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
    if (!onBuiltin()) {
      sort_entry(*this, e, session, headings, lists);
    } else if (builtinListed(builtin(e), session) && (e.name != "show" || showDisp) && (e.name != "no" || showDelete)) {
      lists.global.emplace_back(getHelpText(), getDescription());
    }
  }
  if (offerShowNo && lists.empty()) {
    if (report) session->error(getErrorText(word), end_of(tok), 3);
    return false;
  }
  lists.print(session, headings);
  return true;
}

bool command_choice::unknownDebug(const token* tok, ami* session) {
  if (session) session->error("Unknown command", end_of(tok), 3);
  return false;
}

bool command_choice::beyondAccessMode(const amidir::entry& e, const ami* session) const {
  return !cursor_.inInternal && e.cmd->type() != amicmd::directory && !e.cmd->contextCmd && session &&
         table_access_mode(e.cmd) > session->accessMode;
}

bool command_choice::exactStands(const amidir::entry& e, const ami* session) const {
  if (path_refused(session, getPath())) return false;
  if (!cursor_.inInternal) return !beyondAccessMode(e, session);
  const amicmd_internal* b = builtin(e);
  if (session && (session->accessMode < b->minMode || admin_refused(b, session))) return false;
  return !b->listFlag;
}

bool command_choice::completionAccepts(const amidir::entry& e, const ami* session) const {
  if (cursor_.inInternal) {
    const amicmd_internal* b = builtin(e);
    const bool modeReached = session->accessMode >= b->minMode || e.name == "enable" || e.name == "configure";
    return modeReached && !admin_refused(b, session) && (!nested || includeHidden || b->inModes) && !b->listFlag;
  }
  if (e.cmd->type() == amicmd::directory) return e.visible;
  // A mode's command runs in every access mode (beyondAccessMode), as the
  // help lists it: it completes in every mode too.
  return e.cmd->contextCmd || table_access_mode(e.cmd) <= session->accessMode;
}

bool command_choice::builtinListed(const amicmd_internal* b, const ami* session) const {
  return session->accessMode >= b->minMode && internalCommandIsAccessable(b, session) && !admin_refused(b, session) &&
         !b->listFlag && (b->inModes || !nested || includeHidden);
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
    case token::none: return typedExecute(tok, word, session, type);
    case token::completion: return session && typedCompletion(tok, word, session, type);
    case token::help: return session && typedHelp(tok, word, session, type, offerShowNo);
    case token::usage: return session && usage(tok, word, session);
  }
  return false;
}

bool command_choice::typedExecute(const token* tok, const std::string& word, ami* session, amicmd::cmdtype type) {
  ambiguous = false;
  if (seekWType(word, type)) {
    if (hidden_debug(current()->name, session)) return unknownDebug(tok, session);
    if (cursor_.inInternal && !curInternalCommandIsAccessable(session)) return false;
    if (!path_refused(session, getPath())) return true;
  }
  const int r = match_lastTok(word, type);
  if (r == 1 && completeNumber(word)) return true;
  if (!session) return false;
  if (r == 2) {
    ambiguous = true;
    offer_candidates(*this, word, session, [](const amidir::entry&) { return true; });
  } else {
    session->error(getErrorText(word), end_of(tok), 3);
  }
  return false;
}

bool command_choice::typedCompletion(const token* tok, const std::string& word, ami* session, amicmd::cmdtype type) {
  bool found = false;
  common_text common;
  for (bool more = reset(); more; more = next()) {
    const amidir::entry& e = *current();
    if (!completionCandidate(e, word, session)) continue;
    const bool accepted = cursor_.inInternal
                              ? builtin(e)->listFlag && type == amicmd::smdbshow && !session->prefixPending
                          : e.cmd->type() == amicmd::directory ? typed_directory(e, type, false)
                                                               : typed_command(e, session, type);
    if (!accepted) continue;
    found = true;
    common.add(e.name, word.size());
  }
  common.offer(session, true);
  if (!found) reportNothing(tok, word, session);
  return found;
}

bool command_choice::typedHelp(const token* tok, const std::string& word, ami* session, amicmd::cmdtype type,
                               bool offerShowNo) {
  help_lists lists;
  for (bool more = reset(); more; more = next()) {
    const amidir::entry& e = *current();
    if (path_refused(session, getPath()) || hidden_debug(e.name, session) || !is_prefix(word, e.name)) continue;
    if (cursor_.inInternal) {
      if (typedBuiltinListed(builtin(e), session, type, offerShowNo))
        lists.global.emplace_back(getHelpText(), getDescription());
    } else if (e.cmd->type() == amicmd::directory) {
      if (typed_directory(e, type, type != amicmd::smdbshow && type != amicmd::smdbdelete))
        lists.modes.emplace_back(getHelpText(), getDescription());
    } else if (e.visible && typed_command(e, session, type)) {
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

bool command_choice::typedBuiltinListed(const amicmd_internal* b, const ami* session, amicmd::cmdtype type,
                                        bool offerShowNo) const {
  if (!internalCommandIsAccessable(b, session)) return false;
  if (type != amicmd::command)
    return offerInternal && b->listFlag && type == amicmd::smdbshow && !session->prefixPending;
  if (!b->inModes && nested && !includeHidden) return false;
  return offerShowNo || (b->name != "show" && b->name != "no");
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
