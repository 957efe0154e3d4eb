// The lines typed inside the mode of a table row: a settable field's
// name and value change the row, the mode's own command word with other
// keys moves to another row.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cairn/ami/ami.h"
#include "cairn/ami/amicmd_smdb.h"
#include "cairn/ami/amidir.h"
#include "cairn/ami/command_choice.h"
#include "cairn/ami/context.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_table.h"
#include "choice_rules.h"

namespace cairn {

namespace {

// The mode the session stands in: the innermost context when it is a row's
// and the session is in its command's directory; else null.
genericContext* standing_mode(ami* session) {
  if (session->contexts.empty()) return nullptr;
  auto* mode = dynamic_cast<genericContext*>(session->contexts.back().get());
  const amicmd* cmd = mode ? mode->getCommand() : nullptr;
  return cmd && mode->iterator() && session->curDir == cmd->path ? mode : nullptr;
}

// The fields a word may name inside the mode: the last key (the row's own,
// to move to another row) and, at the table's access level, the fields
// that can be set. Those the word begins, in field order.
std::vector<std::string> field_matches(const smdb_table& table, const std::string& word, const ami* session) {
  const unsigned keys = table.nKeys();
  const unsigned level = (table.props->props >> TABLE_CLI_LEVEL_SHIFT) & 7;
  const unsigned last = session->accessMode < level ? keys : table.nFields();
  std::vector<std::string> names;
  for (unsigned fx = keys ? keys - 1 : 0; fx < last; ++fx) {
    const bool settable = fx + 1 == keys || (table.field(fx).flags & FIELD_MODIFIABLE);
    const std::string name = table.getFieldDisplayName(fx);
    if (settable && choice_rules::is_prefix(word, name)) names.push_back(name);
  }
  return names;
}

// The mode's command word: only a "systemAdmin" moves to another vSwitch.
bool names_mode_command(const amicmd& cmd, const smdb_table& table, const token& word, const ami* session) {
  if (!table.nKeys() || !choice_rules::is_prefix(word.text, cmd.name)) return false;
  return cmd.name != "vSwitch" || session->env.profile == "systemAdmin";
}

// The longest beginning that all the names share, byte for byte.
std::string common_beginning(const std::vector<std::string>& names) {
  std::string common = names.front();
  for (const std::string& name : names) {
    size_t n = 0;
    while (n < common.size() && n < name.size() && common[n] == name[n]) ++n;
    common.resize(n);
  }
  return common;
}

// A word that begins `names` (fields or show keywords) as well as entries
// of `entries`: help lists the names; an executed word is ambiguous among
// them; completion offers them with the entries and inserts what they all
// begin with, and a blank after a whole candidate.
int offer_both(ami* session, const std::vector<std::string>& names, command_choice& entries, const token& word,
               token::action action, amicmd::cmdState& state) {
  if (action == token::help) {
    for (const std::string& name : names) session->help(name, "", true);
    return 1;
  }
  if (action != token::completion) {
    for (const std::string& name : names) session->choice(name);
    state = amicmd::failed;
    return 1;
  }
  std::vector<std::string> candidates = names;
  entries.matchlist(word.text, false, candidates, session);
  session->clear_choices();
  if (candidates.empty()) {
    entries.handleToken(&word, session, false, true, false, false, true, true);
    return 1;
  }
  for (const std::string& c : candidates) session->choice(c);
  const std::string common = common_beginning(candidates);
  if (common.size() > word.text.size()) {
    const bool whole =
        candidates.size() == 1 || std::find(candidates.begin(), candidates.end(), common) != candidates.end();
    session->complete(common.substr(word.text.size()) + (whole ? " " : ""));
  }
  return 1;
}

// Sets the row's fields with the mode's command; the help of an empty line
// is followed by the directory's.
int set_fields(ami_words& words, ami* session, const amicmd& cmd, bool helpLine, amicmd::cmdState& state) {
  session->innerCommand = true;
  if (helpLine) {
    session->help("", "\n");
    session->help(amidir::CtxAttrHelp, amidir::CtxAttrDesc);
  }
  state = cmd.execute(words, session);
  session->innerCommand = false;
  if (state == amicmd::failed) return 1;
  if (!helpLine) return 1;
  session->help(cmd.name, cmd.help_ ? cmd.help_ : "", true);
  return 0;
}

// Moves the mode to the row the other keys name; the old row stays when
// that fails.
int move_row(ami_words& words, ami* session, genericContext& mode, amicmd::cmdState& state) {
  refp<genericContext> old = mode.copy();
  words.erase(words.begin());
  session->contexts.pop_back();
  session->contexts.resetSubRealmID(*session, old.get());
  const size_t depth = session->contexts.size();
  state = old->getCommand()->execute(words, session);
  if (state == amicmd::modeEntered) {
    if (session->contexts.size() > depth)
      if (auto* entered = dynamic_cast<genericContext*>(session->contexts.back().get()))
        entered->showCmd = old->showCmd;
    session->contexts.resetSubRealmID(*session, nullptr);
    return 1;
  }
  if (session->contexts.size() > depth) session->contexts.resize(depth);
  refp<smdb_iterator> row(old->iterator());
  session->setContextData(row);
  session->addContext(old.get());
  session->contexts.resetSubRealmID(*session, nullptr);
  return 1;
}

// The show formats' keywords (format 0 has none) that the word begins.
std::vector<std::string> format_matches(const amicmd_smdb_arg_show& show, const std::string& word) {
  std::vector<std::string> keywords;
  for (unsigned f = 1; f < show.formatCount; ++f)
    if (show.formats[f].keyword && choice_rules::is_prefix(word, show.formats[f].keyword))
      keywords.push_back(show.formats[f].keyword);
  return keywords;
}

// The show command's path with each "disp" and the blank after it left
// out: the path of the mode it shows.
std::string without_disp(std::string path) {
  for (size_t at; (at = path.find("disp")) != std::string::npos;) path.erase(at, std::min<size_t>(5, path.size() - at));
  return path;
}

// The show commands a word after "show" may name in the mode's directory:
// its entries and those of its "disp" directory.
command_choice mode_shows(const std::string& modePath) {
  std::set<const amidir*> dirs;
  if (const amidir* dir = amidir::getDir(modePath)) {
    dirs.insert(dir);
    command_choice withHidden(dir, false, true, nullptr);
    if (withHidden.seekDir("disp", true)) dirs.insert(static_cast<const amidir*>(withHidden.current()->cmd));
  }
  return command_choice(dirs, false, false, false, nullptr);
}

// A word of a row's mode that names an inner entry as well as `fields`:
// the exact inner entry wins over an abbreviated field; anything else is
// ambiguous. Help lists the fields; an executed or completed word also
// offers the mode's command it begins (`named`).
int inner_or_fields(ami* session, const amicmd* named, std::vector<std::string> fields, command_choice& inner,
                    const token& word, token::action action, amicmd::cmdState& state) {
  const bool abbreviates = fields.size() != 1 || !choice_rules::is_name(fields[0], word.text);
  if (action == token::none && abbreviates && inner.seek(word.text)) return 0;
  if (named && action != token::help) fields.push_back(named->name);
  return offer_both(session, fields, inner, word, action, state);
}

}  // namespace

const amicmd* amidir::showCommandOf(const amicmd& mode) {
  const std::string::size_type blank = mode.path.rfind(' ');
  const std::string dir = blank == std::string::npos ? "disp" : mode.path.substr(0, blank) + " disp";
  const amidir* shows = getDir(dir);
  if (!shows) return nullptr;
  command_choice ch(shows, false, true, nullptr);
  return ch.seekCmd(mode.name) && ch.current()->cmd->type() == smdbshow ? ch.current()->cmd : nullptr;
}

int amidir::runInnerShowCmdContext(ami_words& words, ami* session, const amidir*, cmdState& state) {
  if (words.empty()) return 0;
  const token& word = *words[0];
  const token::action action = words.back()->request;
  const bool emptyLine = words.size() == 1 && word.text.empty();
  if (emptyLine && action == token::completion) return 0;
  state = failed;
  auto* mode = session->contexts.empty() ? nullptr : dynamic_cast<genericContext*>(session->contexts.back().get());
  const amicmd* show = mode ? mode->showCmd : nullptr;
  if (!show || !show->showArg() || without_disp(show->path) != session->curDir) return 0;
  const amicmd_smdb_arg_show& arg = *show->showArg();
  if (emptyLine && action == token::help) {
    const std::vector<std::string> keywords = format_matches(arg, "");
    if (!keywords.empty()) session->help("COMMAND MODE ARGUMENTS", "");
    for (const std::string& k : keywords) session->help(k, "Show the " + k);
    return 0;
  }
  const std::vector<std::string> keywords = format_matches(arg, word.text);
  if (keywords.empty()) return 0;
  command_choice shows = mode_shows(session->curDir);
  if (shows.match_lastTok(word.text, smdbshow) == 0) {
    // The word names no show command of the mode: a keyword's own.
    session->clear_error();
    if (keywords.size() > 1) return offer_both(session, keywords, shows, word, action, state);
    if (action == token::help) {
      session->help(keywords[0], "", true);
      return 1;
    }
    if (action == token::completion) {
      session->complete(keywords[0].substr(word.text.size()));
      return 1;
    }
    session->innerCommand = true;
    state = show->execute(words, session);
    session->innerCommand = false;
    return 1;
  }
  // A show command of the mode too: named exactly, it wins over an
  // abbreviated keyword.
  const bool abbreviates = keywords.size() != 1 || !choice_rules::is_name(keywords[0], word.text);
  if (action == token::none && abbreviates && shows.seek(word.text)) return 0;
  return offer_both(session, keywords, shows, word, action, state);
}

int amidir::runInnerCmdContext(ami_words& words, ami* session, const amidir*, cmdState& state, bool forced) {
  state = failed;
  genericContext* mode = words.empty() ? nullptr : standing_mode(session);
  if (!mode) return 0;
  const amicmd& cmd = *mode->getCommand();
  const smdb_table& table = mode->iterator()->table();
  const token& word = *words[0];
  const token::action action = words.back()->request;
  const bool emptyLine = words.size() == 1 && word.text.empty();
  const bool emptyCompletion = emptyLine && action == token::completion;
  const bool emptyHelp = emptyLine && action == token::help;
  if (emptyCompletion && table.nKeys()) {
    session->choice(cmd.name);
    return 0;
  }
  const bool helpLine = words.size() == 1 && action == token::help;
  if (emptyHelp) return set_fields(words, session, cmd, true, state);
  const bool nameWord = !emptyCompletion && names_mode_command(cmd, table, word, session);
  const std::vector<std::string> fields = field_matches(table, word.text, session);
  if (fields.empty() && (!forced || emptyCompletion)) return 0;
  command_choice inner(getDir(session->curDir), false, false, nullptr);
  if (inner.match(word.text, false) == 0) {
    if (nameWord && fields.size() == 1 && action == token::none) return move_row(words, session, *mode, state);
    if (!nameWord || action == token::none)
      return fields.empty() ? 0 : set_fields(words, session, cmd, helpLine, state);
  }
  return inner_or_fields(session, nameWord ? &cmd : nullptr, fields, inner, word, action, state);
}

}  // namespace cairn
