// The table commands that change rows: the row engine, and the new, modify
// and delete commands.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "cairn/ami/amicmd_smdb.h"
#include "cairn/ami/amidir.h"
#include "cairn/ami/context.h"
#include "cairn/cairn/cairnaudit.h"
#include "cairn/lib/query_parser.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/qrelem.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "ose/ose.h"
#include "table_commands.h"

namespace cairn {

using namespace table_commands;

const amicmd* vigil_alarm_new_ptr = nullptr;

namespace {

// The view of the RMON alarms: a modify of one of its rows reads the row
// first (a missing alarm is refused before its owner is asked to change
// it), and during a configuration import the alarms' create command takes
// its modifies.
constexpr char kAlarmView[] = "alarm_view";

bool is_alarm_view(const smdb_table& table) { return cmp_nocase(table.getName(), kAlarmView) == 0; }

// The table is the alarm view that the module links (its id and version).
bool is_linked_alarm_view(const smdb_table& table) {
  const smdb_table* alarms = smdb_table::lookupTableByName(kAlarmView);
  return alarms && alarms->id() == table.id() && alarms->version() == table.version();
}

// The words of an imported alarm, run by the alarms' create command; 23
// when no module published one.
amicmd::cmdState importAlarm(ami_words& words, ami* session) {
  return vigil_alarm_new_ptr ? vigil_alarm_new_ptr->execute(words, session) : amicmd::notFound;
}

// A progress line is cut and padded to this under the one-line flag.
constexpr size_t kProgressWidth = 79;

CairnOperType oper_type(amicmd_smdb::cmd_token op) {
  switch (op) {
    case amicmd_smdb::createOp: return CAIRN_OPER_CREATE;
    case amicmd_smdb::removeOp: return CAIRN_OPER_REMOVE;
    case amicmd_smdb::modifyOp: return CAIRN_OPER_MODIFY;
  }
  return CairnOperType(4);
}

bool has_values(const smdb_iterator& it) {
  for (unsigned fx = it.table().nKeys(); fx < it.table().nFields(); ++fx)
    if (it.row().haveField(fx)) return true;
  return false;
}

// A create whose table ends in a multi-line text that the row lacks: the
// text is asked for afterwards, and only that create is audited.
bool lacks_final_text(const smdb_iterator& it) {
  const smdb_table& table = it.table();
  if (table.nFields() == table.nKeys()) return false;
  unsigned last = table.nFields() - 1;
  return std::string(table.getBaseType(last)->name()) == "mlText" && !it.row().haveField(last);
}

// A create refused for want of the table's final multi-line text.
bool wants_final_text(const smdb_iterator& it) {
  return it.result() == CAIRN_INVALID_FIELD && it.getInvalidField() + 1 == it.table().nFields() && lacks_final_text(it);
}

// Asks the operator once for the final text; false when none was given
// that the field takes (the create's failure stands).
bool given_final_text(smdb_iterator& it, ami* session) {
  char* text = nullptr;
  const bool given = session->getMlInput(&text) && text && it.row().fromString(it.table().nFields() - 1, text);
  std::free(text);
  return given;
}

bool audited(const smdb_iterator& it, amicmd_smdb::cmd_token op) {
  if (op == amicmd_smdb::modifyOp) return has_values(it);
  return !(op == amicmd_smdb::createOp && lacks_final_text(it));
}

// The command as the audit records it: from inside a mode, the command
// that re-enters the mode and the rest of the path.
std::string audit_text(const amicmd& cmd, ami* session) {
  std::string contextPath = session->contexts.getCommandPathOfLastContext();
  if (contextPath.size() >= cmd.path.size()) return cmd.path;
  std::string text;
  session->contexts.getContextCommandString(text, true);
  std::string rest = cmd.path.substr(contextPath.size());
  rest.erase(0, rest.find_first_not_of(' '));
  return text.empty() ? rest : text + " " + rest;
}

// The owner's pushed message as one progress line, rewritten in place;
// false when the operator stopped the output.
bool show_progress(ami* session, bool& shown) {
  std::string text = session->env.pushText;
  if (session->env.pushFlag) {
    text = text.substr(0, std::min(text.find_first_of("\r\n"), kProgressWidth));
    text.resize(kProgressWidth, ' ');
  }
  session->out.paginate("\r" + text + "\r");
  session->io.flush();  // seen while the owner works on, not at the command's end
  shown = true;
  return session->out.enabled;
}

void wait_push_interval(const cairn_env& env) {
  ose::delay(std::max<ose::OSTIME>(1, ose::OSTIME(env.pushWord1) * 1000 + env.pushWord2 / 1000));
}

enum class answered { stop, none, some };

// Answers the owner's open questions: a confirmation is answered yes at
// once when the operator has confirmed the whole command already (not
// `askDirectly`); the others are put to the operator.
answered answer_questions(ami* session, bool askDirectly, bool progressShown) {
  if (session->noTerminal || !session->env.interactive) {
    report(session, "Sorry, we can't ask questions");
    return answered::stop;
  }
  if (progressShown) say(session, "\n");
  answered result = answered::none;
  bool open = false;
  for (refp<qrelem> q; session->env.getunanswered(q);) {
    if (askDirectly || !(q->flags() & qrelem::CONFIRM)) {
      open = true;
      continue;
    }
    q->answer = "y";
    q->setFlag(qrelem::ANSWERED, true);
    result = answered::some;
  }
  if (!open) return result;
  return session->confirm() ? answered::some : answered::stop;
}

// Repeats `operation` while the owner asks questions or pushes progress;
// false when the command must stop.
template <typename Operation>
bool converse(ami* session, smdb_iterator& it, bool askDirectly, bool& progressShown, Operation operation) {
  operation();
  for (;;) {
    if (it.result() == CAIRN_CONFIRM_NEEDED) {
      // An owner that asks for confirmation of nothing is not asked again.
      answered a = answer_questions(session, askDirectly, progressShown);
      if (a != answered::some) return a == answered::none;
    } else if (it.result() == CAIRN_PUSHING_MESSAGE) {
      if (!show_progress(session, progressShown)) return false;
      wait_push_interval(session->env);
    } else {
      return true;
    }
    operation();
  }
}

void print_results(ami* session, const smdb_iterator& it) {
  const smdb_table& table = it.table();
  for (unsigned fx = 0; fx < table.nFields(); ++fx)
    if (table.isReadOnly(fx) && it.row().haveField(fx)) say(session, it.row().toString(fx) + "\n");
}

bool holds_error(const ami* session) {
  return std::any_of(session->messages.begin(), session->messages.end(),
                     [](const std::pair<int32_t, std::string>& m) { return m.first <= 3; });
}

std::string keys_of(const smdb_iterator& it) {
  std::string keys;
  for (unsigned fx = 0; fx < it.table().nKeys(); ++fx) keys += (fx ? " " : "") + it.row().toString(fx);
  return keys;
}

}  // namespace

bool amicmd_smdb::runcmd(smdb_iterator& it, cmd_token op, ami* session, bool askDirectly) const {
  bool audit = audited(it, op);
  std::string text = audit ? audit_text(*this, session) : "";
  if (audit) cairnsetaudit(oper_type(op), it, text, 1);
  bool progressShown = false;
  bool goOn = converse(session, it, askDirectly, progressShown, [&] {
    switch (op) {
      case createOp: it.create(); break;
      case removeOp: it.remove(); break;
      case modifyOp: it.modify(); break;
    }
  });
  if (goOn && it.result() == CAIRN_APP_MESSAGES) {
    const bool stopped = session->waitForPushMessages(&it);
    if (audit) cairnsetaudit(oper_type(op), it, text, it.result() == 0 ? 2 : 3);
    return stopped;
  }
  if (goOn && it.result() == 0 && table_->isAction()) print_results(session, it);
  if (audit) cairnsetaudit(oper_type(op), it, text, it.result() == 0 ? 2 : 3);
  if (progressShown && !session->noTerminal) say(session, "\n");
  return !goOn || !session->out.enabled;
}

bool amicmd_smdb::postop(smdb_iterator& it, ami* session, uint32_t op) const {
  bool progressShown = false;
  bool goOn = converse(session, it, true, progressShown, [&] { it.postop(smdb_iterator::op_t(op)); });
  if (goOn && progressShown) say(session, "\n");
  return !goOn;
}

bool amicmd_smdb::error(const std::string& prefix, smdb_iterator& it, ami* session, bool showEntry) {
  if (it.result() == 0) return false;
  if (it.result() == CAIRN_CMD_FAILED && holds_error(session)) return true;
  const std::string reason = it.getErrorText(false);
  if (it.result() == CAIRN_CONTINUE_QUERY) {
    report(session, reason, 5);
    return false;
  }
  std::string message = prefix + ": " + reason;
  if (showEntry) message += " for entry \"" + keys_of(it) + "\"";
  report(session, message);
  return true;
}

void amicmd_smdb::warning(smdb_iterator& it, ami* session) {
  if (it.result() == CAIRN_CONTINUE_QUERY) return;
  const std::string& text = it.getErrorText(false);
  if (!text.empty()) report(session, text, 4);
}

// --- The commands

namespace {

// The fields a selection may constrain: all of them (show, delete), or the
// keys (the rows a create or modify addresses).
query_parser::whichfields key_fields(const smdb_table& table) { return table.nKeys() ? query_parser::everyField : 0; }
query_parser::whichfields row_keys(const smdb_table& table) { return table.nKeys() ? query_parser::keyFields : 0; }

// The access level a session needs to enter the mode of a row.
constexpr uint32_t kModeEntryLevel = 3;

// The words name exactly one row by its keys (values aside).
bool names_one_row(const query_parser& parser, const smdb_table& table) {
  return parser.simple && parser.keysGiven == table.nKeys();
}

bool is_lone_star(const ami_words& words) {
  return words.size() == 1 && words[0]->text == "*" && words[0]->quoting == token::plain &&
         words[0]->request == token::none;
}

// "Usage:" and the listing of the command's arguments.
void print_usage(ami* session, smdb_table& table, query_parser::whichfields which) {
  say(session, "Usage:\n");
  ami_words help;
  help.emplace_back(new token("", 0, token::help, token::plain, true));
  query_parser::create(table, session, nullptr, 0, false, false)
      ->parseQuery(help, key_fields(table), which, 0, &session->env, true, -1, false, false);
}

// The count line of a query: "1 entry was <done>." or "<n> entries were
// <done>.".
void print_count(ami* session, unsigned count, const char* done) {
  if (count == 1)
    say(session, std::string("1 entry was ") + done + ".\n");
  else
    say(session, std::to_string(count) + " entries were " + done + ".\n");
}

amicmd::cmdState query_refused(ami* session) {
  report(session, "Queries can only be used with \"show\", \"modify\", and \"delete\" commands.");
  return amicmd::queryOnCreate;
}

// The refusal of a delete that names only some keys: the missing ones.
std::string missing_keys_text(const smdb_table& table, const query_parser& parser) {
  std::vector<std::string> missing;
  for (unsigned fx = 0; fx < table.nKeys(); ++fx)
    if (!parser.haveField(fx)) missing.push_back(table.getFieldDisplayName(fx));
  if (missing.size() == 1)
    return "Either specify a value for the following field:\n\t \"" + missing[0] + "\" or set it to \"*\".";
  std::string text = "Either specify a value for the following field(s):\n";
  for (const std::string& name : missing) text += "\t \"" + name + "\"\n";
  return text + " or set at least one of them to \"*\".";
}

bool is_create_only(const smdb_table& table, unsigned fx) {
  uint32_t flags = table.field(fx).flags;
  return (flags & FIELD_CREATABLE) && !(flags & FIELD_MODIFIABLE);
}

bool gives_create_only(const query_parser& parser, const smdb_table& table) {
  for (unsigned fx = table.nKeys(); fx < table.nFields(); ++fx)
    if (is_create_only(table, fx) && parser.haveField(fx)) return true;
  return false;
}

// Whether a create-only field of `before` would change in `after`: false,
// with the field made the invalid one, when one would (or none was
// looked at).
bool attempModifyWithCreateOnlyFields(const smdb_row& before, smdb_iterator& after) {
  const smdb_table& table = after.table();
  bool examined = false;
  for (unsigned fx = table.nKeys(); fx < table.nFields(); ++fx) {
    if (!is_create_only(table, fx)) continue;
    examined = true;
    bool had = before.haveField(fx), has = after.row().haveField(fx);
    if (!had && !has) continue;
    if (had && has && table.getFieldType(fx)->equal(before.value(fx), after.row().value(fx))) continue;
    after.setInvalidField(fx);
    return false;
  }
  return examined;
}

// The words of a modify: the values a modify may change, or, for a row a
// create found, also its create-only fields; null when they do not parse
// (reported).
refp<query_parser> parse_modify(ami_words& words, ami* session, smdb_table& table, bool existing) {
  refp<query_parser> parser = query_parser::create(table, session, nullptr, 0, false, false);
  if (parser->parseQuery(words, row_keys(table), query_parser::modifyFields, 0, &session->env, true, -1, false, false))
    return parser;
  if (!existing || words.empty() || words.back()->request != token::none) return nullptr;
  parser = query_parser::create(table, session, nullptr, 0, false, false);
  if (!parser->parseQuery(words, row_keys(table), query_parser::createFields, 0, &session->env, true, -1, false, false))
    return nullptr;
  session->clear_error();
  return parser;
}

}  // namespace

amicmd::cmdState amicmd_smdb::modify_value(ami_words& words, ami* session, unsigned& changed, const smdb_row* existing,
                                           bool* missing) const {
  // For the command of a mode a lone "*" is the query of all rows.
  if (is_lone_star(words) && !contextCmd) {
    report(session, "You must provide at least one value on a modify query");
    return usagePrinted;
  }
  refp<smdb_iterator> it = makeIterator(session);
  if (!it) return failed;
  // A braced selection changes its rows and enters no mode.
  if (isBracedQuery(words)) return modifyBraced(words, session, *it, changed);
  refp<query_parser> parser = parse_modify(words, session, *table_, existing != nullptr);
  if (!parser) return failed;
  // A create-only field given its current value is no change; another
  // value is refused.
  if (existing && gives_create_only(*parser, *table_)) {
    parser->storeValues(*it);
    if (!attempModifyWithCreateOnlyFields(*existing, *it)) {
      report(session,
             std::string("Field \"") + table_->getFieldDisplayName(it->getInvalidField()) + "\" is not modifiable");
      return failed;
    }
  }
  const bool oneRow = names_one_row(*parser, *table_);
  // The command of a mode enters the row it names, or the rows of its
  // query, after changing them when values were given.
  const bool intoMode = contextCmd && !existing && !session->innerCommand;
  const bool noValues = !parser->valuesGiven && !parser->valuesSet;
  if (intoMode && (noValues || asks_help_or_completion(words))) return enterNamedRows(*parser, it, words, session);
  if (asks_help_or_completion(words) || noValues) return done;
  // The command of a mode enters its rows at any level; a change needs the
  // table's.
  if (contextCmd && type() == smdbmodify && !accessible(session)) return noPrivilege;
  cmdState state =
      oneRow ? modifyOne(*parser, *it, session, changed, missing) : modifyQuery(*parser, *it, session, changed);
  if (state != done) return state;
  if (changed && postop(*it, session, smdb_iterator::op_modify)) return rowEngineStopped;
  if (!intoMode) return done;
  return oneRow ? pushRowMode(it, words, session) : pushQueryMode(it, session);
}

bool amicmd_smdb::keysSelectRows(const query_parser& parser, ami* session) const {
  if (parser.keysGiven == table_->nKeys() || parser.keyPatterned || parser.keyMultiValued) return true;
  report(session, "Either specify all keys, or set at least one key to \"*\".");
  return false;
}

void amicmd_smdb::addRowsQuery(query_parser& parser, smdb_iterator& it, ami* session) {
  parser.addQuery(it);
  session->contexts.copyKeysFromContext(it, true);
}

amicmd::cmdState amicmd_smdb::pushQueryMode(const refp<smdb_iterator>& it, ami* session) const {
  session->setContextData(it);
  refp<genericContext> mode(new genericContext(it, session, name, this, modifyOp, true));
  mode->showCmd = amidir::showCommandOf(*this);
  session->addContext(mode.get());
  return queryModeEntered;
}

bool amicmd_smdb::hasAllKeys(ami_words& words, ami* session, key_counts& counts, cmdtype type) const {
  counts = key_counts{};
  counts.keys = table_->nKeys();
  if (table_->isAction()) return true;
  refp<smdb_iterator> it = makeIterator(session);
  if (!it) return false;
  if (counts.keys) counts.fromModes = session->contexts.copyKeysFromContext(*it, false);
  // Counted quietly: the command itself reports what is wrong with the words.
  refp<query_parser> parser = query_parser::create(*table_, nullptr, nullptr, 0, false, false);
  const query_parser::whichfields which = key_fields(*table_);
  cmdState unused = done;
  if (isBracedQuery(words) ? !parseExquery(words, session, *parser, false, unused, true)
                           : !parser->parseQuery(words, which, which, 0, &session->env, false, -1, false, true))
    return false;
  counts.givenKeys = parser->keysGiven;
  counts.values = parser->valuesGiven;
  counts.otherTerms = parser->extraCounted;
  counts.wildcard = parser->keyPatterned;
  if (!counts.keys && (counts.values || counts.otherTerms)) return counts.complete = true;
  parser->storeKeys(*it);
  parser->storeValues(*it);
  const bool found = it->get();
  const bool required = it->row().haveAllRequiredFields();
  const bool showOrDelete = type == smdbshow || type == smdbdelete;
  if (found || counts.wildcard)
    counts.complete = true;
  else if (required)
    counts.complete = !showOrDelete;
  else
    counts.complete =
        showOrDelete && asks_help_or_completion(words) && counts.givenKeys + counts.values >= words.size() - 1;
  if (counts.givenKeys < counts.keys && required && it->haveProvidedAndDefaultKeys()) counts.givenKeys = counts.keys;
  return counts.givenKeys == counts.keys;
}

amicmd::cmdState amicmd_smdb::enterRowMode(ami_words& words, ami* session, cmdtype type) const {
  const unsigned level = (table_->props->props >> TABLE_CLI_LEVEL_SHIFT) & 7;
  const bool lookingForShow = type == smdbshow;
  const bool deleteOfNew = this->type() == smdbnew && type == smdbdelete;
  if (session->accessMode < kModeEntryLevel && !lookingForShow) {
    if (deleteOfNew && session->accessMode < level) return noPrivilege;
    if (!deleteOfNew) {
      report(session, "Insufficient access privileges; cannot execute this command.");
      return noPrivilege;
    }
  }
  // The one row of a table without keys is entered without words.
  if (words.empty() && !table_->isAction() && table_->nKeys() > 0) {
    print_usage(session, *table_, query_parser::keyFields);
    return usagePrinted;
  }
  // A help or completion word after the keys is the interpreter's to
  // answer once the mode is entered.
  refp<query_parser> parser = query_parser::create(*table_, session, nullptr, 0, false, false);
  const query_parser::whichfields which = key_fields(*table_);
  if (!parser->parseQuery(words, which, which, 0, &session->env, !asks_help_or_completion(words), -1, false, false))
    return failed;
  refp<smdb_iterator> it = makeIterator(session);
  if (!it) return failed;
  return enterNamedRows(*parser, it, words, session);
}

amicmd::cmdState amicmd_smdb::enterNamedRows(query_parser& parser, const refp<smdb_iterator>& it,
                                             const ami_words& words, ami* session) const {
  if (names_one_row(parser, *table_)) return enterExisting(parser, it, words, session);
  if (!keysSelectRows(parser, session)) return keysIncomplete;
  addRowsQuery(parser, *it, session);
  return pushQueryMode(it, session);
}

amicmd::cmdState amicmd_smdb::enterExisting(query_parser& parser, const refp<smdb_iterator>& it, const ami_words& words,
                                            ami* session) const {
  parser.storeKeys(*it);
  session->contexts.copyKeysFromContext(*it, false);
  if (it->get()) {
    // The mode of a row of a type-based view stands on the row in its view.
    refp<smdb_iterator> row = it;
    findTvView(row, session, words.empty() ? token::none : words.back()->request);
    return pushRowMode(row, words, session);
  }
  if (it->result() == CAIRN_NO_ENTRY && restoring(session)) {
    const cmdState state = createRestored(*it, session);
    return state == done ? pushRowMode(it, words, session) : state;
  }
  session->clear_error();
  if (it->result() == CAIRN_NO_ENTRY)
    say(session, "Error: No match found for this " + name + "\n");
  else
    error(table_->isAction() ? "action failed" : "creation failed", *it, session, false);
  return failed;
}

amicmd::cmdState amicmd_smdb::pushRowMode(const refp<smdb_iterator>& it, const ami_words& words, ami* session) const {
  session->setContextData(it);
  refp<genericContext> mode(new genericContext(it, session, name, this, modifyOp, false));
  mode->showCmd = amidir::showCommandOf(*this);
  session->addContext(mode.get());
  switch (words.empty() ? token::none : words.back()->request) {
    case token::none: return modeEntered;
    case token::completion: return modeEnteredComplete;
    case token::help: return modeEnteredHelp;
    default: return done;
  }
}

amicmd::cmdState amicmd_smdbnew::createContext(ami_words& words, ami* session, cmdtype& type) const {
  return enterRowMode(words, session, type);
}

amicmd::cmdState amicmd_smdbmodify::createContext(ami_words& words, ami* session, cmdtype& type) const {
  return enterRowMode(words, session, type);
}

amicmd::cmdState amicmd_smdb::modifyOne(query_parser& parser, smdb_iterator& it, ami* session, unsigned& changed,
                                        bool* missing) const {
  parser.storeKeys(it);
  if (is_alarm_view(*table_) && !it.get()) {
    error(table_->isAction() ? "action failed" : "Modification failed", it, session, false);
    return failed;
  }
  parser.storeValues(it);
  session->contexts.copyKeysFromContext(it, false);
  if (runcmd(it, modifyOp, session, true)) return rowEngineStopped;
  if (it.result() == CAIRN_NO_ENTRY && restoring(session)) return createRestored(it, session);
  if (missing) *missing = it.result() == CAIRN_NO_ENTRY;
  if (error("modification failed", it, session, false)) return failed;
  warning(it, session);
  ++changed;
  return done;
}

bool amicmd_smdb::restoring(const ami* session) const {
  return session->env.internalizing && (table_->props->props & TABLE_CREATABLE);
}

amicmd::cmdState amicmd_smdb::createRestored(smdb_iterator& it, ami* session) const {
  session->clear_error();
  if (runcmd(it, createOp, session, true)) return rowEngineStopped;
  if (error("creation failed", it, session, false)) return failed;
  if (postop(it, session, smdb_iterator::op_create)) return rowEngineStopped;
  warning(it, session);
  return done;
}

amicmd::cmdState amicmd_smdb::modifyQuery(query_parser& parser, smdb_iterator& it, ami* session,
                                          unsigned& changed) const {
  if (!keysSelectRows(parser, session)) return keysIncomplete;
  return modifyRows(parser, parser, it, session, changed);
}

amicmd::cmdState amicmd_smdb::modifyBraced(ami_words& words, ami* session, smdb_iterator& it, unsigned& changed) const {
  refp<query_parser> selection = query_parser::create(*table_, session, nullptr, 0, false, false);
  cmdState state = done;
  if (!parseExquery(words, session, *selection, true, state, false)) return state;
  ami_words valueWords(words.begin() + 1, words.end());
  refp<query_parser> values = parse_modify(valueWords, session, *table_, false);
  if (!values) return failed;
  if (asks_help_or_completion(words)) return done;
  state = modifyRows(*selection, *values, it, session, changed);
  if (state == done && changed && postop(it, session, smdb_iterator::op_modify)) return rowEngineStopped;
  return state;
}

amicmd::cmdState amicmd_smdb::modifyRows(query_parser& selection, const query_parser& values, smdb_iterator& it,
                                         ami* session, unsigned& changed) const {
  addRowsQuery(selection, it, session);
  // Of a table of type-based views, only the rows whose view has the
  // fields the values set.
  if (table_->props->tbviews) {
    values.storeValues(it);
    table_->addTvModifyQuery(it);
  }
  bool visited = false;
  for (it.next(); it.result() == 0 && !interrupt_pending(session); it.next()) {
    visited = true;
    values.storeValues(it);
    if (runcmd(it, modifyOp, session, true) || error("modification failed", it, session, true)) break;
    ++changed;
    warning(it, session);
  }
  if (visited) session->report_errors(done);
  print_count(session, changed, "modified");
  return done;
}

namespace {

// The fields of the system's CLI settings view that a modify checks.
constexpr unsigned kAutoLogoutField = 9;  // defaultautoLogoutTimeout, minutes
constexpr unsigned kPromptField = 11;     // defaultPrompt
constexpr unsigned kAuditField = 12;      // auditLogging: 2 on
constexpr size_t kPromptLimit = 16;
constexpr unsigned long kAutoLogoutLimit = 60;

bool is_cli_settings(const smdb_table& table) {
  return cmp_nocase(table.getName(), "amicfgview") == 0 && table.nFields() > kAuditField;
}

// The settings the words give, in a row of the view; null when they do not
// parse (reported).
refp<smdb_iterator> settings_given(ami_words& words, ami* session, smdb_table& table) {
  refp<query_parser> parser = query_parser::create(table, session, nullptr, 0, false, false);
  if (!parser->parseQuery(words, row_keys(table), query_parser::modifyFields, 0, &session->env, false, -1, false,
                          false))
    return nullptr;
  refp<smdb_iterator> it(new smdb_iterator(table, &session->env));
  parser->storeValues(*it);
  return it;
}

// The prompt and the auto-logout time out are refused beyond their limits.
bool settings_acceptable(ami* session, const smdb_row& row) {
  if (row.haveField(kPromptField) && row.toString(kPromptField).size() > kPromptLimit) {
    report(session, "Prompt length cannot exceed 16 characters.");
    return false;
  }
  if (row.haveField(kAutoLogoutField) &&
      std::strtoul(row.toString(kAutoLogoutField).c_str(), nullptr, 10) > kAutoLogoutLimit) {
    report(session, "Time out length cannot exceed 60 minutes.");
    return false;
  }
  return true;
}

// What the session takes from the settings once they are stored.
void apply_settings(ami* session, const smdb_row& row) {
  if (row.haveField(kPromptField)) session->setPrompt(row.toString(kPromptField));
  if (row.haveField(kAuditField)) amiset_audit = *static_cast<const int32_t*>(row.value(kAuditField)) == 2;
}

}  // namespace

amicmd::cmdState amicmd_smdbmodify::execute(ami_words& words, ami* session) const {
  if (session->env.internalizing && is_linked_alarm_view(*table_)) return importAlarm(words, session);
  if (!contextCmd && !accessible(session)) return noPrivilege;
  refp<smdb_iterator> settings;
  if (is_cli_settings(*table_) && !asks_help_or_completion(words)) {
    settings = settings_given(words, session, *table_);
    if (settings && !settings_acceptable(session, settings->row())) return failed;
  }
  unsigned changed = 0;
  cmdState state = modify_value(words, session, changed, nullptr);
  if (settings && state < rowEngineStopped) apply_settings(session, settings->row());
  if (!interrupt_pending(session)) return state;
  say(session, changed ? "Warning: The command was aborted before changing all matching entries.\n"
                       : "The command was aborted before changing/adding any entries.\n");
  return aborted;
}

int amicmd_smdbnew::lastHelpedField(const smdb_table& table) const {
  return &table == table_ && table_->props->tbviews ? int(table_->props->props & TABLE_TRIGGER_MASK) : -1;
}

smdb_table& amicmd_smdbnew::chosenView(const ami_words& words, ami* session) const {
  if (!table_->props->tbviews || table_->isAction()) return *table_;
  ami_words given = words;
  if (!given.empty() && given.back()->request != token::none) given.pop_back();
  // The words up to the first that the table does not take: the selector
  // comes before the fields of its type.
  refp<query_parser> parser = query_parser::create(*table_, nullptr, nullptr, 0, false, false);
  parser->parseQuery(given, row_keys(*table_), query_parser::createFields, 0, &session->env, false, -1, false, false);
  smdb_iterator row(*table_, nullptr);
  parser->storeValues(row);
  const unsigned trigger = table_->props->props & TABLE_TRIGGER_MASK;
  smdb_table* view = row.row().haveField(trigger) ? table_->getTvView(row.row().toString(trigger).c_str()) : nullptr;
  return view ? *view : *table_;
}

amicmd::cmdState amicmd_smdbnew::changeExisting(ami_words& words, ami* session, const char* failure,
                                                bool& exists) const {
  // An action's keys name what it acts on (an action has no rows to get).
  refp<query_parser> keys = query_parser::create(*table_, session, nullptr, 0, false, false);
  if (!table_->nKeys() || table_->isAction() ||
      !keys->parseQuery(words, row_keys(*table_), query_parser::createFields, 0, &session->env, false, -1, false,
                        false) ||
      !names_one_row(*keys, *table_))
    return done;
  refp<smdb_iterator> it = makeIterator(session);
  if (!it) return failed;
  keys->storeKeys(*it);
  session->contexts.copyKeysFromContext(*it, false);
  if (it->get()) {
    exists = true;
    unsigned changed = 0;
    return modify_value(words, session, changed, &it->row());
  }
  session->clear_error();
  return it->result() != CAIRN_NO_ENTRY && error(failure, *it, session, false) ? failed : done;
}

namespace {

// The table of the alarms that monitor requests create, and its fields the
// request fills.
constexpr char kMonitorTable[] = "monitor_mgmt_app";
enum monitor_field : unsigned {
  kMonitorVSwitch = 1,
  kMonitorVRouter = 2,
  kMonitorTableName = 3,
  kMonitorBaseCommand = 4,
  kMonitorFilter = 5,
  kMonitorFieldName = 6,
};

// Fills the alarm's row from the session's monitor request: the vSwitch
// and vRouter of the entered modes, the table, command, filter and field
// watched.
void populate_alarm(ami* session, smdb_iterator& it) {
  if (!session->monitorRequest.armed || cmp_nocase(it.table().getName(), kMonitorTable) != 0 ||
      it.table().nFields() <= kMonitorFieldName)
    return;
  smdb_row& row = it.row();
  bool vSwitchSet = false, vRouterSet = false;
  for (const refp<context>& c : session->contexts) {
    if (c->getCtxType() != context::GENERIC) continue;
    if (!vSwitchSet && cmp_nocase(c->name, "vSwitch") == 0)
      vSwitchSet = row.fromString(kMonitorVSwitch, c->getKeyText());
    if (!vRouterSet && cmp_nocase(c->name, "vRouter") == 0)
      vRouterSet = row.fromString(kMonitorVRouter, c->getKeyText());
    if (vSwitchSet && vRouterSet) break;
  }
  const ami::PrefixRequest& request = session->monitorRequest;
  row.fromString(kMonitorFilter, request.filter);
  row.fromString(kMonitorTableName, request.tableName);
  row.fromString(kMonitorBaseCommand, request.baseCommand);
  row.fromString(kMonitorFieldName, session->monitorFieldName);
}

}  // namespace

amicmd::cmdState amicmd_smdbnew::execute(ami_words& words, ami* session) const {
  if (!accessible(session)) return noPrivilege;
  if (words.empty() && !table_->isAction()) {
    print_usage(session, *table_, query_parser::createFields);
    return usagePrinted;
  }
  const char* failure = table_->isAction() ? "action failed" : "creation failed";
  bool exists = false;
  cmdState state = changeExisting(words, session, failure, exists);
  if (exists || state != done) return state;
  smdb_table& table = chosenView(words, session);
  refp<query_parser> parser = query_parser::create(table, session, nullptr, 0, false, false);
  if (!parser->parseQuery(words, row_keys(table), query_parser::createFields, query_parser::helpSkipReadOnly,
                          &session->env, true, lastHelpedField(table), false, false) ||
      asks_help_or_completion(words)) {
    if (parser->simple) return asks_help_or_completion(words) ? done : invalidParameter;
    return query_refused(session);
  }
  if (!parser->simple) return query_refused(session);
  refp<smdb_iterator> it = makeIterator(table, session);
  if (!it) return failed;
  parser->storeKeys(*it);
  parser->storeValues(*it);
  session->contexts.copyKeysFromContext(*it, false);
  populate_alarm(session, *it);
  findTvView(it, session, words.empty() ? token::none : words.back()->request);
  if (runcmd(*it, createOp, session, true)) return rowEngineStopped;
  if (words.empty() && it->result() == CAIRN_INVALID_FIELD) {
    say(session, "Error: " + it->getErrorText(false) + "\n");
    print_usage(session, *table_, query_parser::createFields);
    return usagePrinted;
  }
  if (wants_final_text(*it) && given_final_text(*it, session) && runcmd(*it, createOp, session, true))
    return rowEngineStopped;
  if (error(failure, *it, session, false)) return failed;
  if (postop(*it, session, smdb_iterator::op_create)) return rowEngineStopped;
  warning(*it, session);
  return done;
}

amicmd::cmdState amicmd_smdbdelete::execute(ami_words& words, ami* session) const {
  if (!asks_help_or_completion(words) && !accessible(session)) return noPrivilege;
  refp<query_parser> parser = query_parser::create(*table_, session, nullptr, 0, false, false);
  if (isBracedQuery(words)) {
    cmdState state = done;
    if (!parseExquery(words, session, *parser, true, state, false)) return state;
  } else if (!parser->parseQuery(words, key_fields(*table_), key_fields(*table_), 0, &session->env, true, -1, false,
                                 false)) {
    return failed;
  }
  if (asks_help_or_completion(words)) return done;
  refp<smdb_iterator> it = makeIterator(session);
  if (!it) return failed;
  if (words.empty() && table_->nKeys()) {
    print_usage(session, *table_, query_parser::keyFields);
    return done;
  }
  if (parser->isSimpleQuery()) {
    parser->storeKeys(*it);
    session->contexts.copyKeysFromContext(*it, false);
    if (runcmd(*it, removeOp, session, true)) return rowEngineStopped;
    if (error("deletion failed", *it, session, false)) return failed;
    warning(*it, session);
    return postop(*it, session, smdb_iterator::op_remove) ? rowEngineStopped : done;
  }
  bool all = is_lone_star(words);
  if (!all && parser->keysGiven < table_->nKeys() && !parser->keyPatterned && !parser->keyMultiValued) {
    report(session, missing_keys_text(*table_, *parser));
    return keysIncomplete;
  }
  if (all && !session->noTerminal && session->env.interactive) {
    std::string question = "Do you really want to delete all entries:";
    if (!session->out.promptYesNo(question)) return aborted;
  }
  return deleteRows(*parser, *it, session, all);
}

amicmd::cmdState amicmd_smdbdelete::deleteRows(query_parser& parser, smdb_iterator& it, ami* session, bool all) const {
  parser.addQuery(it);
  session->contexts.copyKeysFromContext(it, true);
  unsigned visited = 0, deleted = 0;
  for (it.next(); it.result() == 0 && !interrupt_pending(session); it.next()) {
    ++visited;
    if (runcmd(it, removeOp, session, !all) || error("deletion failed", it, session, true)) break;
    ++deleted;
    warning(it, session);
  }
  if (visited) session->report_errors(done);
  if (interrupt_pending(session)) {
    say(session, deleted ? "Warning: The command was aborted before deleting all matching entries.\n"
                         : "The command was aborted before deleting any entries.\n");
    return aborted;
  }
  if (visited && (parser.keysGiven < table_->nKeys() || !parser.simple)) print_count(session, deleted, "deleted");
  if (!visited && !all) {
    report(session, "entry doesn't exist.");
    return noSuchEntry;
  }
  if (deleted && postop(it, session, smdb_iterator::op_remove)) return rowEngineStopped;
  return done;
}

}  // namespace cairn
