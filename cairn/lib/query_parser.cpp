// The query parser: command lines over a table's fields, and the value
// syntax of one field.

#include "cairn/lib/query_parser.h"

#include <cstring>

#include "cairn/lib/ami.h"
#include "cairn/lib/constraint/constraint.h"
#include "cairn/lib/query.h"
#include "cairn/util/token.h"
#include "cairn/lib/vchoice.h"
#include "choice_word.h"
#include "cairn/lib/request_iterator.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

namespace {

// error() ignores the level it is handed and reports with this one, so a caller cannot change the
// level by passing another.
constexpr int kErrorLevel = 3;
// Passed as the position when an error is not tied to a character of the line, as for an
// unexpected empty argument.
constexpr unsigned kNoPosition = 0xFFFFFFFF;
constexpr unsigned kRound = 32;  // a scheduling point every kRound steps

// The alarm monitor's own table, whose commands name only its thresholds.
constexpr char kMonitorTable[] = "monitor_mgmt_app";
// Per field of that table: may it be named in the monitor and clear
// commands (index, vSwitch, vRouter, tableName, baseCommand,
// filterFieldAndValues and fieldName may not).
constexpr bool allowedFieldMonitor[] = {false, false, false, false, false, false, false,
                                        true,  true,  true,  true,  true,  true,  true};

// 1 when the alternative is negated by a leading "!", else 0.
size_t negation(const token& p) { return p.quoting == token::plain && !p.text.empty() && p.text[0] == '!'; }

// The constraint arrives as a bare pointer and leaves under a refp, so callers can pass the result
// of new directly.
refp<constraint> negated_if(bool negated, constraint* c) {
  if (negated) return new constraint_inverse(c);
  return c;
}

// The search is case-sensitive and finds the part anywhere in the type's name.
bool has_text(const smdb_type& type, const char* part) { return std::strstr(type.name(), part) != nullptr; }

// The longest beginning that all candidates share, ignoring case.
std::string common_beginning(const std::vector<std::string>& candidates) {
  // front() below needs at least one candidate.
  if (candidates.empty()) return {};
  // The first candidate sets the spelling and each further one can only shorten it: "Port",
  // "portal" and "post" leave "Port" and then "Po".
  std::string common = candidates.front();
  for (const std::string& c : candidates) {
    size_t same = 0;
    while (same < common.size() && same < c.size() &&
           std::toupper(static_cast<unsigned char>(common[same])) == std::toupper(static_cast<unsigned char>(c[same])))
      ++same;
    common.resize(same);
  }
  return common;
}

// The one-field form for the iterators of the database core
// (smdb_iterator::addQuery): bound as the program starts, whenever this
// library is linked (its CMakeLists.txt keeps this unit in every link).
refp<smdb_query> read_field_query(smdb_table& table, unsigned fx, const std::string& text) {
  // Without a handler there is no session either, so no context keys are added and errors raised
  // on the way are dropped; the caller learns of a failure only from the null result.
  refp<query_parser> parser = query_parser::create(table, nullptr, nullptr, 0, false, false);
  if (!parser->parseField(text, fx)) return nullptr;
  // The returned refp is built before the local parser is destroyed, so the query outlives the
  // parser that made it.
  return parser->theQuery().get();
}

}  // namespace

extern "C" {
// The comma expression puts the bind call into this variable's initialization; the value itself is
// true whatever the call does. C linkage gives the variable an undecorated name.
bool cairn_query_parser_bound = (bind_field_query_reader(read_field_query), true);
}

// The state of one parse, token by token.
struct query_parser::parse_state {
  unsigned fx = 0;            // the cursor
  bool named = false;         // a name was read, its value not yet
  bool valuePending = false;  // a table field was named, its value not yet
  std::string fieldName;      // the name read last
  // Copied from parseQuery's argument, so that takeName and takeValue know whether to keep the
  // counters.
  bool countMode = false;
};

refp<query_parser> query_parser::create(smdb_table& table, command_handler* handler, fchoice::flagclass* flagClass,
                                        unsigned keysCounted, bool levelCheck, bool noDefaultHelp) {
  return new query_parser(table, handler, flagClass, keysCounted, levelCheck, noDefaultHelp);
}

// session_ stays null for a null handler and for one that is no interpreter session, and all
// context, mode and running-command logic hangs on it. Until parseQuery narrows it, queryFields_
// admits every field, which lets parseField constrain any field on a fresh parser.
query_parser::query_parser(smdb_table& table, command_handler* handler, fchoice::flagclass* flagClass,
                           unsigned keysCounted, bool levelCheck, bool noDefaultHelp)
    : noDefaultHelp(noDefaultHelp),
      keysCounted(keysCounted),
      table_(table),
      handler_(handler),
      session_(dynamic_cast<ami_base*>(handler)),
      theQuery_(new query(table, handler ? handler->getCairnEnv() : nullptr)),
      levelCheck_(levelCheck),
      flagClass_(flagClass) {}

query_parser::~query_parser() = default;

// --- Field sets and the session

bool query_parser::allowed(whichfields which, unsigned fx) const {
  const uint32_t flags = table_.field(fx).flags;
  if ((which & keyFields) && table_.fieldIsKey(fx)) return true;
  if ((which & modifyFields) && (flags & FIELD_MODIFIABLE)) return true;
  // createFields (0x11) includes the keyFields bit (0x1), so a plain bit test would take a
  // keys-only set for a creation set. Comparing the whole mask avoids that: 0x1 & 0x11 is 0x1, not
  // 0x11.
  if ((which & createFields) == createFields && (flags & FIELD_CREATABLE)) return true;
  return (which & allFields) != 0;
}

// A true result also proves that session_ is not null; takeAlarm and endWithPendingValue use
// session_ on the strength of that.
bool query_parser::runs(int command) const { return session_ && int(session_->runningCommand()) == command; }

bool query_parser::onMonitorTable() const { return cmp_nocase(table_.getName(), kMonitorTable) == 0; }

// --- Results

void query_parser::addQuery(smdb_iterator& it) { it.addQuery(theQuery_.get()); }

void query_parser::storeKeys(smdb_iterator& it) const { storeAfterLoadKeys(it, 0); }

void query_parser::storeValues(smdb_iterator& it) const {
  for (unsigned fx = table_.nKeys(); fx < table_.nFields(); ++fx) it.row().copy(theQuery_->values(), fx);
}

void query_parser::storeAfterLoadKeys(smdb_iterator& it, unsigned first) const {
  for (unsigned fx = first; fx < table_.nKeys(); ++fx) it.row().copy(theQuery_->values(), fx);
}

bool query_parser::haveField(unsigned fx) const { return theQuery_->values().haveField(fx); }

const void* query_parser::getConstFieldPtr(unsigned fx) const {
  const smdb_row& values = theQuery_->values();
  return values.value(fx);
}

// keysGiven holds more than the typed keys: countContextKeys adds those of the entered contexts,
// and parseQuery adds the keys left to their defaults.
bool query_parser::isSimpleQuery() const { return simple && valuesGiven == 0 && keysGiven == table_.nKeys(); }

unsigned query_parser::numDefaultValueKeys(const smdb_table& table) const {
  unsigned n = 0;
  // The table passed in need not be the parser's own, so k is also kept below the field count of
  // table_, whose row haveField reads. Each key that meets all three conditions adds 1.
  for (unsigned k = 0; k < table.nKeys() && k < table_.nFields(); ++k)
    n += !table.fieldIsRequired(k) && !haveField(k) && std::strcmp(table.getBaseType(k)->name(), "TestAndIncr") != 0;
  return n;
}

// --- As a command handler

void query_parser::help(const std::string& key, const std::string& text) {
  // Flag words are recorded as -1. listHelp relies on that: -1 never exceeds lastField and never
  // counts as a field, so flag lines are listed without a default.
  const bool onField = fieldChoice_ && !fieldChoice_->onFlag();
  helpFields_.push_back(onField ? int(fieldChoice_->position()) : -1);
  helpKeys_.push_back(key);
  helpTexts_.push_back(text);
}

void query_parser::usage(const std::string& text, const std::string& description, bool flag) {
  if (handler_) handler_->usage(text, description, flag);
}

void query_parser::choice(const std::string& text) {
  if (handler_) handler_->choice(text);
}

void query_parser::complete(const std::string& text) {
  if (handler_) handler_->complete(text);
}

cairn_env* query_parser::getCairnEnv() { return handler_ ? handler_->getCairnEnv() : nullptr; }

void query_parser::error(const std::string& message, unsigned position, int) {
  if (handler_) handler_->error(message, position, kErrorLevel);
}

// --- Command lines

bool query_parser::valueChoice(unsigned fx, const token& t, vchoice& out) const {
  smdb_type* type = table_.getBaseType(fx);
  std::vector<std::string> names, helps;
  // On false, out is left as it was and the caller must treat the field as one without named
  // values.
  if (!type->haveChoices(choice_word(t, false), names, helps, &theQuery_->iterator(), fx, t.request)) return false;
  out = vchoice(std::move(names), std::move(helps), type);
  return true;
}

// With a null handler this is a silent test for a token without a request: no message is given,
// and the caller decides what a mismatch means.
bool query_parser::acceptableValue(unsigned fx, const token& t, command_handler* to) {
  vchoice values;
  return valueChoice(fx, t, values) && values.handleVal(t, to, false, false, false, "");
}

// A name that is also a value of the positional field, for a completion or
// help request: the name is offered beside the values. False when it is
// not a value.
bool query_parser::ambiguousName(const token& t, unsigned fx, const std::string& name) {
  // For completion and help, handleVal gives false without a handler, so handler_ is not null
  // below this line.
  if (fx >= table_.nFields() || !acceptableValue(fx, t, handler_)) return false;
  if (t.request == token::completion) {
    handler_->choice(name);
    if (interactive && session_) {
      const std::string word = choice_word(t, false);
      // The candidates now include the name just offered beside the matching values. For the word
      // "po" and the candidates "port" and "portal" the common beginning is "port", and "rt" is
      // sent as the text to add.
      const std::string common = common_beginning(session_->completionCandidates());
      if (common.size() > word.size()) handler_->complete(common.substr(word.size()));
    }
  } else {
    handler_->help(name, "");
  }
  return true;
}

// The order of the tests decides the meaning. A quoted token is never a name, a whole field name
// beats a value of the positional field, and a mere beginning is weighed against the values last.
// Right after a name even a field's name is a value: in "name port", port is the value of name.
query_parser::kind query_parser::classify(const token& t, bool named, unsigned fx, std::string& fieldName) {
  if (t.quoting != token::plain) return kind::value;
  if (t.text.empty()) return kind::empty;
  // fieldName is non-empty only between a name and the value that follows, since takeValue clears
  // it, so the keyword cannot start a line. Any beginning counts: "al" is accepted, "alarms" is
  // not.
  if (handler_ && runs(int(ami_base::command::monitor)) && !onMonitorTable() && alarmAllowed && !fieldName.empty() &&
      t.text.size() <= 5 && begins_nocase("alarm", t.text))
    return kind::alarm;
  if (fieldChoice_->seek(t.text)) {
    if (named) return kind::value;
    fieldName = fieldChoice_->getKey();
    return kind::name;
  }
  if (named) return kind::value;
  const bool onField = fx < table_.nFields();
  // Only the beginning of its own name leaves the field that selects a
  // table's type-based views.
  const bool onTvField = onField && table_.isTvField(fx);
  const bool abbreviates =
      onTvField ? begins_nocase(table_.getFieldDisplayName(fx), t.text) : fieldChoice_->match(t.text) != 0;
  if (!abbreviates) return kind::value;
  const std::string name = onTvField ? table_.getFieldDisplayName(fx) : fieldChoice_->getKey();
  if (t.request == token::completion || t.request == token::help) {
    // The word may begin both a field name and a value here, so both are offered and the parse
    // ends; otherwise it is handled as a name alone.
    if (ambiguousName(t, fx, name)) return kind::answered;
    fieldName = name;
    return kind::name;
  }
  if (t.request == token::usage) return kind::value;
  fieldName = name;
  if (!onField) return kind::name;
  const smdb_type& type = *table_.getBaseType(fx);
  // At a field of these types a shortened name cannot be told from ordinary text, so it is the
  // value: "po" is stored although a field port exists. Written out, "port" was already taken as a
  // name above.
  if (has_text(type, "text") || has_text(type, "NamedIndex")) return kind::value;
  // For other types a word that fits one of the named values is a value, and only a word that fits
  // none is read as a shortened field name.
  return acceptableValue(fx, t, nullptr) ? kind::value : kind::name;
}

void query_parser::inheritContexts() {
  if (!session_) return;
  smdb_iterator& own = theQuery_->iterator();
  for (smdb_iterator* context : session_->rowContexts()) {
    // The contexts' keys enter the query's row before any token is read, so they take effect even
    // when the command line has no arguments.
    own.copySameNamedKeyFields(context->row(), false);
    // A query taken over from a context can select rows by more than exact keys, so the command no
    // longer counts as simple.
    if (own.copyQueriesFromItr(*context)) simple = false;
  }
}

void query_parser::narrowFields() {
  // These three commands, and a parser without a handler, keep every field nameable at this point;
  // for the monitor table parseQuery makes its own cut later.
  if (!handler_ || runs(int(ami_base::command::getfield)) || runs(int(ami_base::command::monitor)) ||
      runs(int(ami_base::command::clear)))
    return;
  const whichfields given = queryFields_ | valueFields_;
  const unsigned level = (table_.props->props >> TABLE_CLI_LEVEL_SHIFT) & 7;
  // Keys stay selectable even when the table's level is above the session's, since the loop below
  // applies the level to non-key fields only.
  const bool above = levelCheck_ && session_ && level > session_->currentLevel();
  for (unsigned fx = 0; fx < table_.nFields(); ++fx)
    if (!allowed(given, fx) || (above && !table_.fieldIsKey(fx))) fieldChoice_->remove(fx);
}

bool query_parser::takeEmpty(const token& t, parse_state& s) {
  // An earlier parse on the same parser may have set this; only the exhausted-fields answer below
  // sets it again.
  commandComplete = false;
  if (!interactive) return true;
  switch (t.request) {
    case token::none: error("unexpected argument", kNoPosition, kErrorLevel); return false;
    case token::completion:
      if (!fieldChoice_->anySelectable()) return false;
      // Once no field is left at the cursor, or a name was read without taking up a field,
      // completion offers names. Otherwise it offers values of the cursor's field, which covers
      // both a named field and the positional one.
      if ((s.named && !s.valuePending) || s.fx >= table_.nFields())
        return fieldChoice_->handleField(t, this, session_, false, true);
      return parseValue(s.fx, t, s.named);
    default:
      // Help ends here only when neither a field nor a flag word can follow. The false result
      // stops the parse, and commandComplete lets the caller tell this from an error.
      if (!fieldChoice_->anySelectable() && !fieldChoice_->offersFlags()) {
        const char* suffix = valueFields_ == createFields   ? "for creation"
                             : valueFields_ == modifyFields ? "for modify"
                                                            : "";
        if (handler_) handler_->help("command is complete", std::string("No other field available ") + suffix);
        commandComplete = true;
        return false;
      }
      // After a name, help explains that field's value; elsewhere it lists the names, unlike
      // completion, which starts with the positional field's values.
      if (s.valuePending) return parseValue(s.fx, t, s.named);
      return fieldChoice_->handleField(t, this, session_, false, true);
  }
}

bool query_parser::takeName(const token& t, parse_state& s) {
  if (s.countMode) ++namesCounted;
  s.named = true;
  // A request leaves the cursor alone: named is set but valuePending is not. takeValue rejects a
  // further token in that state.
  if (t.request != token::none) return !interactive || fieldChoice_->handleField(t, this, session_, false, true);
  if (!fieldChoice_->handleField(t, this, session_, false, true)) return false;
  if (fieldChoice_->onFlag()) {
    flagValue = fieldChoice_->flagClass() ? fieldChoice_->flagClass()->getIndex() : 0;
    s.named = false;
  } else {
    // The cursor jumps to the named field, and positional values go on from there: after naming
    // field 3 and giving its value, the next bare value goes to the first selectable field behind
    // 3.
    s.fx = fieldChoice_->position();
    s.valuePending = true;
  }
  // A flag word is taken only as the first name of the line.
  fieldChoice_->stopFlags();
  return true;
}

bool query_parser::takeValue(const token& t, parse_state& s) {
  // Forgetting the name here ends the stretch in which classify recognizes the alarm keyword.
  s.fieldName.clear();
  if (!onMonitorTable() && session_) session_->setTargetField("");
  if (s.countMode) ++(table_.fieldIsKey(s.fx) ? keysCounted : extraCounted);
  if (s.named && !s.valuePending) {
    error("switch expected before \"" + t.text + "\"", t.position, kErrorLevel);
    return false;
  }
  // This catches a field that already got its value, one removed by narrowing, and a cursor past
  // the last field, for which selectable is also false.
  if (!fieldChoice_->selectable(s.fx)) {
    error("\"" + t.text + "\" was not expected", end_of(t), kErrorLevel);
    return false;
  }
  // parseValue may move s.fx over keys that the contexts supply, so the removal below hits the
  // field that really took the value.
  const bool parsed = (t.request == token::completion && !interactive) || parseValue(s.fx, t, s.named);
  s.valuePending = false;
  fieldChoice_->remove(s.fx);
  unsigned steps = 0;
  // The cursor moves at least once, then on to the next selectable field. It may stop at
  // nFields(), which means that no positional field is left.
  do {
    if (++steps % kRound == 0) scheduling_point();
  } while (++s.fx < table_.nFields() && !fieldChoice_->selectable(s.fx));
  s.named = false;
  return parsed;
}

// The alarm keyword after a field name: the field becomes the monitor
// command's target. 1 true, 0 false.
int query_parser::takeAlarm(const token& t, parse_state& s, unsigned k) {
  // A field that is not chartable cannot be a target, so any earlier target is cleared; the
  // command still goes on.
  if (!(table_.field(s.fx).flags & FIELD_CHARTABLE)) {
    session_->setTargetField("");
    session_->setTargetToken(-1);
    return 1;
  }
  session_->setTargetField(s.fieldName);
  session_->setTargetToken(int(k));
  if (t.request != token::completion && t.request != token::help) return 1;
  vchoice alarm({"alarm"}, {"Set alarm on a specified field"}, nullptr);
  alarm.handleToken(&t, handler_, false, false, false, nullptr);
  alarmOffered = true;
  // The keyword was only offered, not given, so the command must not run.
  return 0;
}

// The line ends with a field name: its value is missing, unless the
// interpreter's command acts on that field. -1 when the parse goes on to
// the help listing, else the result.
int query_parser::endWithPendingValue(std::vector<refp<token>>& tokens, parse_state& s) {
  // A counted copy, because pop_back below would otherwise leave last referring to a removed
  // element.
  const refp<token> last = tokens.back();
  const bool monitorsOther = runs(int(ami_base::command::monitor)) && !onMonitorTable();
  const bool clears = runs(int(ami_base::command::clear));
  // A request normally goes on to the help listing; monitor on another table and clear handle it
  // here, since the alarm keyword may be the answer.
  if (last->request != token::none && (!handler_ || !(monitorsOther || clears))) return -1;
  if (!handler_ || !(runs(int(ami_base::command::getfield)) || monitorsOther || clears)) {
    error("missing value for field " + std::string(table_.getFieldDisplayName(s.fx)), end_of(*last), kErrorLevel);
    return 0;
  }
  if ((monitorsOther || clears) && !(table_.field(s.fx).flags & FIELD_CHARTABLE)) return 1;
  session_->setTargetField(s.fieldName);
  // The session now holds the field as its target, so the name is taken off the arguments.
  if (alarmAllowed) tokens.pop_back();
  if (last->text.empty() && last->request == token::help)
    handler_->help("alarm", "Set the desired threshold for that field.");
  return 1;
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the help of each kind of field, one case each
void query_parser::listHelp(cairn_env* env, whichfields helpFilter, int lastField, bool valuesOnly) {
  refp<smdb_iterator> defaults = makeRequestIterator(table_, env);
  if (defaults && !noDefaultHelp) {
    // The defaults are worked out on a copy of the row parsed so far, so the query itself gains no
    // values from a help request.
    defaults->row() = theQuery_->values();
    defaults->default_imp();
  }
  // The index may be -1 for a flag word, so it is tested before it is used as a field number.
  const auto holdsDefault = [&](int fx) {
    return !noDefaultHelp && defaults && fx >= 0 && unsigned(fx) < table_.nFields() && defaults->row().haveField(fx);
  };
  for (size_t i = 0; i < helpKeys_.size(); ++i) {
    if (i % kRound == 0) scheduling_point();
    const int fx = helpFields_[i];
    // Breaking instead of skipping relies on the lines arriving in field order, flag words first.
    if (fx > lastField) break;
    const bool isField = fx >= 0 && unsigned(fx) < table_.nFields();
    if (helpFilter == helpSkipReadOnly && isField && table_.isReadOnly(fx)) continue;
    const std::string& k = helpKeys_[i];
    // Brackets mark an optional argument. A required one gets a leading blank in their place, so
    // for a key listing "port" shows as " port" when required and "[port]" when not.
    std::string key = valuesOnly ? k : "[" + k + "]";
    if (helpFilter == keyFields && isField && table_.fieldIsKey(fx) && !keyPatterned)
      key = table_.fieldIsRequired(fx) ? " " + k : "[" + k + "]";
    else if (helpFilter == helpSkipReadOnly && isField && table_.fieldIsRequired(fx) && !holdsDefault(fx))
      key = " " + k;
    std::string description = helpTexts_[i];
    if (holdsDefault(fx)) {
      const std::string value = defaults->row().toString(fx);
      if (!description.empty()) description += " ";
      description += value.empty() ? "(default: \"\")" : "(default: " + value + ")";
    }
    if (handler_) handler_->help(key, description);
  }
  // parseQuery turns a negative lastField into nFields(), so this closing line appears only when
  // the listing was really limited.
  if (lastField < int(table_.nFields()) && handler_) {
    const unsigned tv = table_.props->props & TABLE_TRIGGER_MASK;
    handler_->help("  <...>", "Additional fields based on the value of field \"" +
                                  std::string(table_.getFieldDisplayName(tv)) + "\".");
  }
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the grammar's cases in one reader
bool query_parser::parseQuery(std::vector<refp<token>>& tokens, whichfields queryFields, whichfields valueFields,
                              whichfields helpFilter, cairn_env* env, bool interactiveParse, int lastField,
                              bool valuesOnly, bool countMode) {
  queryFields_ = queryFields;
  valueFields_ = valueFields;
  struct restore {
    bool& flag;
    const bool saved;
    ~restore() { flag = saved; }
  } keepInteractive{interactive, interactive};
  interactive = interactiveParse;
  alarmOffered = false;
  if (lastField < 0) lastField = int(table_.nFields());

  // The choice must exist before narrowFields removes entries from it, and narrowing must come
  // before firstFrom, or the cursor could start on a field that is not allowed.
  fieldChoice_ = fchoice::create(table_, flagClass_);
  inheritContexts();
  narrowFields();
  parse_state s;
  s.countMode = countMode;
  s.fx = valuesOnly ? table_.nKeys() : fieldChoice_->firstFrom(0);
  namesCounted = 0;
  useContextKeys = true;
  if ((runs(int(ami_base::command::monitor)) || runs(int(ami_base::command::clear))) && onMonitorTable()) {
    for (unsigned fx = 0; fx < table_.nFields() && fx < std::size(allowedFieldMonitor); ++fx)
      if (!allowedFieldMonitor[fx]) fieldChoice_->remove(fx);
  }

  for (unsigned k = 0; k < tokens.size(); ++k) {
    if (k % kRound == 0) scheduling_point();
    const token& t = *tokens[k];
    // Once all keys are counted, one surplus token is enough to end the parse. It raises
    // extraCounted to at least 1, unless it is only an empty token carrying a request.
    if (countMode && keysCounted == table_.nKeys()) {
      const bool trailingRequest = t.text.empty() && t.request != token::none;
      if (extraCounted == 0 && !trailingRequest) ++extraCounted;
      return true;
    }
    switch (classify(t, s.named, s.fx, s.fieldName)) {
      case kind::empty:
        if (!takeEmpty(t, s)) return false;
        break;
      case kind::name:
        if (!takeName(t, s)) return false;
        break;
      case kind::value:
        if (!takeValue(t, s)) return false;
        break;
      case kind::answered: return true;
      case kind::alarm: interactive = keepInteractive.saved; return takeAlarm(t, s, k) == 1;
    }
  }
  // Optional keys left out count as given, so with two keys, one typed and one optional, keysGiven
  // becomes 2 and isSimpleQuery can still hold.
  keysGiven += numDefaultValueKeys(table_);
  if (s.valuePending && !tokens.empty()) {
    const int ended = endWithPendingValue(tokens, s);
    if (ended >= 0) return ended == 1;
  }
  // Help lines were only collected up to now, because their brackets and defaults depend on what
  // the whole line supplied.
  if (interactive && !helpKeys_.empty()) listHelp(env, helpFilter, lastField, valuesOnly);
  return true;
}

// --- Values

bool query_parser::parseField(const std::string& text, unsigned fx) {
  // fx is this call's own copy, so a cursor move inside parseValue does not reach the caller.
  return parseValue(fx, token(text, 0, token::none, token::plain, true), false);
}

bool query_parser::parseValue(unsigned& fx, const std::string& text) {
  std::vector<refp<token>> words;
  // Cleared before the call, so the value stays on exactly the field the caller asked for.
  useContextKeys = false;
  // Only the first word is used; whatever follows a blank is ignored.
  if (!token(text, 0, token::none, token::plain, false).split(words, ' ') || words.empty()) return false;
  return parseValue(fx, *words.front(), false);
}

void query_parser::cannotQuery(unsigned fx, const token& p) {
  notQueryable = true;
  error("Cannot query on field \"" + std::string(table_.getFieldDisplayName(fx)) + "\" for this command.", end_of(p),
        kErrorLevel);
}

// The keys that the entered row contexts supply count as given; positional
// values skip them.
void query_parser::countContextKeys(unsigned& fx, bool named) {
  if (!session_) return;
  for (smdb_iterator* context : session_->rowContexts()) {
    const smdb_table& entered = context->table();
    for (unsigned k = 0; k < table_.nKeys(); ++k) {
      for (unsigned c = 0; c < entered.nKeys(); ++c) {
        if (cmp_nocase(table_.getFieldDisplayName(k), entered.getFieldDisplayName(c)) != 0) continue;
        ++keysGiven;
        // With one key supplied by a context, a bare value meant for field 0 goes to field 1. A
        // named field stays where it is, and the bound keeps fx a valid field number.
        if (!session_->inContextShow() && !named && fx + 1 < table_.nFields()) ++fx;
        break;
      }
    }
  }
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the grammar's cases in one reader
bool query_parser::parseValue(unsigned& fx, const token& t, bool named) {
  refp<constraint_union> u = new constraint_union;
  std::vector<refp<token>> pieces;
  std::vector<const token*> alternatives;
  // A quoted token is not split, so a "|" inside it belongs to the value.
  if (t.quoting != token::plain) {
    alternatives.push_back(&t);
  } else {
    if (!t.split(pieces, '|')) return false;
    for (const refp<token>& p : pieces) alternatives.push_back(p.get());
  }
  if (alternatives.size() > 1) {
    // Several alternatives can only be expressed as a constraint, so a field that may merely be
    // set must have one value.
    if (!allowed(queryFields_, fx)) {
      cannotQuery(fx, t);
      return false;
    }
    simple = false;
    if (table_.fieldIsKey(fx)) keyMultiValued = true;
  }
  if (useContextKeys) countContextKeys(fx, named);
  // The context keys are counted with the first value only; without this, each later value would
  // add them to keysGiven again and move the cursor once more.
  useContextKeys = false;
  const bool key = table_.fieldIsKey(fx);
  // One count per value, not per alternative: "a|b" for a key adds 1, which keeps keysGiven
  // comparable with the number of keys.
  if (allowed(queryFields_, fx)) ++(key ? keysGiven : valuesGiven);
  if (!key) valuesSet = true;

  const bool plainStars = session_ && session_->isFtpMode();
  for (const token* p : alternatives) {
    const bool literal = p->quoting != token::plain || plainStars;
    const bool wild = !literal && p->text.find('*') != std::string::npos;
    const bool ranged = !literal && p->text.find("..") != std::string::npos;
    // The test is per alternative, so "a*|1..5" is accepted while "a*..b" is refused.
    if (wild && ranged) {
      error("Cannot parse both \"..\" and \"*\" without being separated by \"|\"", p->position, kErrorLevel);
      return false;
    }
    const bool parsed = wild     ? parseWild(fx, *p, *u)
                        : ranged ? parseRange(fx, *p, *u)
                                 : parseExact(fx, *p, *u, alternatives.size() == 1);
    if (!parsed) return false;
  }
  // A lone alternative is added without the union around it. The union stays empty when the value
  // went only into the row or when a request was answered, and then nothing is added.
  if (u->size() == 1)
    theQuery_->add(u->members().front());
  else if (u->size() > 1)
    theQuery_->add(u.get());
  return true;
}

bool query_parser::parseWild(unsigned fx, const token& p, constraint_union& u) {
  if (!allowed(queryFields_, fx)) {
    cannotQuery(fx, p);
    return false;
  }
  simple = false;
  // A pattern can match many keys, so both flags are set; keyPatterned also makes the key listing
  // show every key as optional.
  if (table_.fieldIsKey(fx)) keyPatterned = keyMultiValued = true;
  const std::string& text = p.text;
  if (text == "*") {
    u.add(new all_match(fx));
    return true;
  }
  const size_t n = negation(p);
  // Positions are taken after the "!". In "!web*" n is 1 and last is 4, so the prefix is the 3
  // characters "web"; in "*eb*" n is 0 and last is 3, leaving the 2 characters "eb".
  const size_t last = text.size() - 1;
  const bool lead = text[n] == '*';
  const size_t star = text.find('*', n + 1);
  // A star that is neither first nor last needs the general matcher, so "a*b" and "*a*b" both go
  // there, whatever stands at their ends.
  const bool inner = star != std::string::npos && star < last;
  const bool trail = text[last] == '*';
  constraint* c;
  if (inner)
    c = new wild_match(fx, text.substr(n));
  else if (lead && trail)
    c = new substring_match(fx, text.substr(n + 1, last > n ? last - n - 1 : 0));
  else if (lead)
    c = new suffix_match(fx, text.substr(n + 1));
  else
    c = new prefix_match(fx, text.substr(n, last - n));
  u.add(negated_if(n, c));
  return true;
}

// The single help line of a field whose type offers no choices; a
// completion has nothing to offer. True.
bool query_parser::helpForType(unsigned fx, const token& p) {
  // True is also the answer with nothing shown: the request counts as served.
  if (p.request == token::completion || !handler_) return true;
  const std::string type = type_text(*table_.getBaseType(fx));
  std::string key;
  // The range comes first because it says more than the type. Otherwise a type text with "|" is
  // shown as alternatives, "(on|off)", and any other as a placeholder, "<text>".
  if (table_.fieldIsRange(fx))
    key = "(" + table_.rangeText(fx) + ")";
  else
    key = type.find('|') == std::string::npos ? "<" + type + ">" : "(" + type + ")";
  handler_->help(key, table_.getFieldDescription(fx));
  return true;
}

bool query_parser::parseRange(unsigned fx, const token& p, constraint_union& u) {
  if (!allowed(queryFields_, fx)) {
    cannotQuery(fx, p);
    return false;
  }
  if (table_.fieldIsKey(fx)) keyMultiValued = true;
  simple = false;
  const std::string& text = p.text;
  // The check for a second ".." would miss this: in "1...5" the search resumes behind the first
  // two dots, finds a single dot, and the upper value would become ".5".
  if (text.find("...") != std::string::npos) {
    error("Cannot parse \"...\"", p.position, kErrorLevel);
    return false;
  }
  const size_t n = negation(p);
  const size_t d = text.find("..");
  if (text.find("..", d + 2) != std::string::npos) {
    error("Cannot parse more than one \"..\" without being separated by \"|\"", p.position, kErrorLevel);
    return false;
  }
  // d == n means that nothing stands before the dots. A missing upper value is allowed while a
  // request is pending, since "10.." is how its completion or help is asked for.
  if (d == n || (d + 2 == text.size() && p.request == token::none)) {
    error("Must have values on either side of \"..\"", p.position, kErrorLevel);
    return false;
  }
  // Each bound keeps its own place in the line for messages. For "!10..20" at position 5, n is 1
  // and d is 3, so the bounds start at 6 and 10. Only the upper one carries the request, which
  // belongs to the end of the token.
  token low(text.substr(n, d - n), p.position + unsigned(n), token::none, token::plain, true);
  token high(text.substr(d + 2), p.position + unsigned(d) + 2, p.request, token::plain, true);
  vchoice values;
  const bool request = p.request != token::none;
  if (valueChoice(fx, p, values)) {
    command_handler* h = request ? handler_ : nullptr;
    for (token* bound : {&low, &high}) {
      const bool matched = values.handleToken(bound, h, false, false, false, nullptr) == 1;
      // With a request the loop always returns here, at the upper bound at the latest, so no
      // constraint is built from an unfinished range.
      if (request && (bound == &high || !matched)) return matched;
      // A free value the type reads is kept as typed.
      if (matched && begins_nocase(values.getKey(), choice_word(*bound, false))) bound->text = values.getKey();
    }
  } else if (request) {
    return helpForType(fx, p);
  }
  smdb_type& type = *table_.getBaseType(fx);
  smdb_type_auto_ptr lowValue(type), highValue(type);
  for (auto [bound, value] : {std::pair{&low, &lowValue}, std::pair{&high, &highValue}}) {
    // Both bounds must be readable by the field's type, because a range compares values; unlike an
    // exact value, it has no fallback to text.
    if (type.fromString(value->get(), bound->text)) continue;
    error("the value \"" + bound->text + "\" is invalid for type " + type.name(), kNoPosition, kErrorLevel);
    return false;
  }
  u.add(negated_if(n, new range_match(fx, std::move(lowValue), std::move(highValue))));
  return true;
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the grammar's cases in one reader
bool query_parser::parseExact(unsigned fx, const token& p, constraint_union& u, bool single) {
  vchoice values;
  const bool withChoices = valueChoice(fx, p, values);
  const bool list = table_.fieldIsList(fx) != 0;
  const bool key = table_.fieldIsKey(fx);
  const bool queryable = allowed(queryFields_, fx);
  std::string text = p.text;
  if (!withChoices) {
    // Help for a type without named values is one line about the type, and the value typed so far
    // is not parsed.
    if (p.request != token::none) return helpForType(fx, p);
  } else {
    command_handler* h = p.request != token::none ? handler_ : nullptr;
    std::string name = table_.getFieldDisplayName(fx);
    const bool enumeration = ((table_.field(fx).flags >> FIELD_LIST_SHIFT) & 3) == 3;
    const int matched = enumeration ? values.handleToken(&p, h, list, false, key, name.data())
                                    : values.handleCaseToken(&p, h, list, false, key, name.data());
    if (p.request != token::none) return matched == 1;
    // These texts must stay as typed. In a list such as "a;b" the choice is matched against the
    // last word alone, so taking its key would drop "a;". In a field that cannot be queried a
    // leading "!" is part of the value.
    const bool ownText = (list && p.text.find_first_of("; -") != std::string::npos) ||
                         (!queryable && !p.text.empty() && p.text[0] == '!');
    // A shortened choice is replaced by its full key, so "of" becomes "off" before it is compared
    // or stored.
    if (matched == 1 && !ownText && begins_nocase(values.getKey(), choice_word(p, list))) text = values.getKey();
  }
  if (queryable) {
    const bool negated = negation(p);
    if (negated) {
      // The "!" is missing when the text was already replaced by a choice's key, so it is removed
      // only if present.
      if (!text.empty() && text[0] == '!') text.erase(0, 1);
      // A negated value must not reach the row, which holds only values the field equals.
      single = false;
      if (key) keyPatterned = true;
    }
    smdb_type_auto_ptr value(*table_.getBaseType(fx));
    // A value the type reads is compared as a value. Lists and unreadable texts become a text
    // constraint, except for a single key, which goes on to storeSingle and is stored or reported
    // there.
    if (!list && value.type().fromString(value.get(), text)) {
      if (negated) simple = false;
      u.add(negated_if(negated, new exact_match(fx, std::move(value), text)));
    } else if (!key || !single) {
      simple = false;
      u.add(negated_if(negated, new exact_match(fx, text)));
      return true;
    }
  } else {
    valuesSet = true;
  }
  // One of several alternatives lives only in the constraints, since the row has room for one
  // value per field.
  return !single || storeSingle(fx, p, text, values.choices);
}

// A single value into the query's row. A value the row does not take is
// reported with the choices it begins (from two on it is ambiguous).
bool query_parser::storeSingle(unsigned fx, const token& p, const std::string& text,
                               const std::vector<std::string>& choices) {
  // The row's own reader has the last word: a readable value ends here, and the search through the
  // choices only serves the error message.
  if (theQuery_->values().fromString(fx, text)) return true;
  if (!handler_) return false;
  unsigned fitting = 0;
  std::string first;
  for (const std::string& name : choices) {
    if (!begins_nocase(name, text)) continue;
    if (++fitting == 1) {
      first = name;
      continue;
    }
    // The first fitting choice is held back until a second one turns up, so a lone match is not
    // listed. For "o" with the choices on and off, both are sent and the value is called
    // ambiguous.
    if (fitting == 2) handler_->choice(first);
    handler_->choice(name);
  }
  const std::string field = table_.getFieldDisplayName(fx);
  // Without interactive the failure is silent, but the result is false all the same.
  if (interactive)
    error(fitting >= 2
              ? "\"" + text + "\" is an ambiguous value for field \"" + field + "\".  Possible matches include:"
              : "\"" + text + "\" is an invalid value for field \"" + field + "\"",
          end_of(p), kErrorLevel);
  return false;
}

}  // namespace cairn
