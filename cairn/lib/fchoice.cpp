// The field choice.

#include "cairn/lib/fchoice.h"

#include <algorithm>
#include <cctype>

#include "cairn/lib/ami.h"
#include "cairn/util/message.h"
#include "cairn/util/token.h"
#include "choice_word.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

namespace {

constexpr int kErrorLevel = 3;
constexpr int kNoticeLevel = 8;

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The longest common beginning of two texts, ignoring case; the letters
// are those of `a`.
std::string common_beginning(const std::string& a, const std::string& b) {
  // The result is cut from the first text: "Port " and "portal" give "Port".
  size_t same = 0;
  while (same < a.size() && same < b.size() &&
         std::toupper(static_cast<unsigned char>(a[same])) == std::toupper(static_cast<unsigned char>(b[same])))
    ++same;
  return a.substr(0, same);
}

}  // namespace

// What the session's state makes of the entries for one token.
class fchoice::rules {
 public:
  // Session state is read once, here, while choice_ is a reference, so the answers below follow
  // the entry the choice currently stands on. Without a session the defaults stay: nothing is
  // hidden, supplied by a context or restricted.
  rules(const fchoice& choice, ami_base* session) : choice_(choice) {
    if (!session) return;
    hideDebug_ = !session->isDebugMode();
    for (smdb_iterator* it : session->rowContexts()) {
      const smdb_table& t = it->table();
      for (unsigned k = 0; k < t.nKeys(); ++k) contextKeys_.push_back(t.getFieldDisplayName(k));
    }
    if (!session->inContextShow()) return;
    // Set before the context is examined: if the innermost context holds no row, shown_ stays null
    // and listable() refuses every entry.
    restricted_ = true;
    const std::vector<refp<ami_context>> contexts = session->openContexts();
    if (!contexts.empty() && contexts.back()->kind() == ami_context::row && contexts.back()->iterator())
      shown_ = &contexts.back()->iterator()->table();
  }

  // The entry "debug" outside debug mode.
  bool hidden() const { return hideDebug_ && cmp_nocase(choice_.getKey(), "debug") == 0; }
  // A key field that an entered row context supplies.
  bool contextKey() const {
    // Flags are not fields, so a flag that shares a key's name is not taken for one.
    if (choice_.onFlag()) return false;
    for (const std::string& name : contextKeys_)
      if (cmp_nocase(choice_.getKey(), name) == 0) return true;
    return false;
  }
  // Inside a show in a row context only the modifiable values of the
  // entered row's table are listed, up to its type-based-view selector.
  bool restricted() const { return restricted_; }
  bool listable() const {
    if (!restricted_) return true;
    const uint32_t fx = choice_.current;
    // The index comes from the choice's own table, so it is checked against shown_'s field count
    // before field() is called. With 2 keys among 7 fields, indexes 2 to 6 can pass.
    return shown_ && !choice_.onFlag() && fx >= shown_->nKeys() && fx < shown_->nFields() &&
           (shown_->field(fx).flags & FIELD_MODIFIABLE);
  }
  bool endsListing() const {
    return restricted_ && shown_ && !choice_.onFlag() && choice_.current < shown_->nFields() &&
           shown_->isTvField(choice_.current);
  }

 private:
  const fchoice& choice_;
  bool hideDebug_ = false;
  std::vector<std::string> contextKeys_;
  bool restricted_ = false;
  // Null unless the innermost context is a row context with an iterator during a show.
  const smdb_table* shown_ = nullptr;
};

fchoice* fchoice::create(smdb_table& table, flagclass* flags) { return new fchoice(table, flags); }

// The first flags->reset() only finds out whether there is any flag to offer; hasFlags keeps that
// answer for later resets. Every field starts out selectable, and the final reset() puts the
// choice on its first entry.
fchoice::fchoice(smdb_table& t, flagclass* f) : valid(t.nFields(), true), table(t), flags(f) {
  hasFlags = flags && flags->reset();
  reset();
}

// Moves forward from current, which may already be a selectable field. When none is left, current
// equals valid.size() and the result is false.
bool fchoice::findvalid() {
  while (current < valid.size() && !valid[current]) ++current;
  return current < valid.size();
}

// A walk offers the flags first and then the selectable fields. The value onFlags in current marks
// the first part, during which flags holds the actual position.
bool fchoice::reset() {
  if (hasFlags && flags->reset()) {
    current = onFlags;
    return true;
  }
  current = 0;
  return findvalid();
}

bool fchoice::next() {
  if (onFlag()) {
    if (flags->next()) return true;
    // The flags have run out, so the walk goes on with the first selectable field.
    current = 0;
    return findvalid();
  }
  ++current;
  return findvalid();
}

// Looks at fields only, not flags, and leaves the current position alone.
bool fchoice::anySelectable() const { return firstFrom(0) < valid.size(); }

unsigned fchoice::firstFrom(unsigned fx) const {
  while (fx < valid.size() && !valid[fx]) ++fx;
  return fx;
}

std::string fchoice::getKey() const { return onFlag() ? flags->getKey() : table.getFieldDisplayName(current); }

// Parentheses replace the angle brackets for ranges and for types with alternatives, to keep a "|"
// grouped: a key "mode" of type "on|off" reads "mode (on|off)", or "mode <list of (on|off)>" as a
// list, while a plain type "text" reads "mode <text>".
std::string fchoice::getHelpText() {
  if (onFlag()) return flags->getKey();
  const bool ranged = table.fieldIsRange(current);
  const std::string type = ranged ? table.rangeText(current) : type_text(*table.getBaseType(current));
  const bool parens = ranged || type.find('|') != std::string::npos;
  const std::string key = getKey();
  if (table.fieldIsList(current)) return parens ? key + " <list of (" + type + ")>" : key + " <list of " + type + ">";
  return parens ? key + " (" + type + ")" : key + " <" + type + ">";
}

std::string fchoice::getDescription() { return onFlag() ? "" : table.getFieldDescription(current); }

std::string fchoice::getErrorText(const std::string& word) {
  if (word.empty()) return "unexpected argument";
  if (word.size() > 1 && word[0] == '-' && flags) {
    const std::string rest = word.substr(1);
    // The search below moves the flags' position, so it is saved here and put back before
    // returning. The comparison respects case and stops at the first flag that begins with the
    // typed text.
    flags->save();
    std::string late;
    for (bool more = flags->reset(); more && late.empty(); more = flags->next())
      if (flags->getKey().compare(0, rest.size(), rest) == 0) late = flags->getKey();
    flags->restore();
    if (!late.empty()) return "cannot use the flag \"-" + late + "\" after using any other flag";
  }
  return "invalid argument \"" + word + "\"";
}

std::string fchoice::getErrorText(const std::string&, std::string&) { return {}; }

// There is one saved position, so a second save() replaces the first. The flags' position is saved
// along with current, as onFlags alone does not tell which flag it was.
void fchoice::save() {
  if (flags) flags->save();
  saved = current;
}

void fchoice::restore() {
  if (flags) flags->restore();
  current = saved;
}

bool fchoice::onTvField() const { return !onFlag() && table.isTvField(current); }

bool fchoice::handleField(const token& t, command_handler* handler, ami_base* session, bool afterSeparator,
                          bool noDigitCheck) {
  const std::string word = choice_word(t, afterSeparator);
  // Made anew for each token, so a change in the session's state counts from the next call on.
  const rules r(*this, session);
  // Completion, help and usage have nowhere to report without a handler and then return false; a
  // plain check also works without one.
  switch (t.request) {
    case token::none: return check(word, t, handler, session, r, noDigitCheck);
    case token::completion: return handler && complete(word, t, *handler, r);
    case token::help: return handler && listHelp(word, t, *handler, session, r);
    case token::usage: return handler && listUsage(word, t, *handler, r);
    default: return false;
  }
}

// The word checked as typed.
bool fchoice::check(const std::string& word, const token& t, command_handler* handler, ami_base* session,
                    const rules& r, bool noDigitCheck) {
  // An exact name is accepted before any abbreviation is tried, so "port" is accepted even if
  // "port1" exists as well. The hidden entry typed in full is refused without a message.
  if (seek(word)) {
    if (!session || session->isDebugMode()) return true;
    if (r.hidden()) return false;
  }
  // An empty word names nothing (it is no beginning of every name), and
  // the hidden entry is never accepted outside debug mode.
  int m = word.empty() ? 0 : match(word);
  // Counting the hidden entry as no match sends it down the path of an unknown word.
  if (m == 1 && r.hidden()) m = 0;
  bool incomplete = false;
  if (m == 1) {
    const std::string key = getKey();
    // A number cut short is not accepted as an abbreviation: "port1" against "port10" ends in a
    // digit and the name goes on with one, so it is incomplete, while "port" against "port1"
    // passes. The size test comes first because it keeps key[word.size()] inside the name.
    incomplete = !noDigitCheck && !word.empty() && is_digit(word.back()) && key.size() > word.size() &&
                 is_digit(key[word.size()]);
    if (!incomplete) return true;
    message::log(kNoticeLevel,
                 "\"" + word + "\" is an incomplete match for \"" + key + "\". Please specify completely.");
  }
  if (!handler) return false;
  // isValid() is asked only when no entry matched; an incomplete match goes on to the error below.
  if (m == 0 && !incomplete && isValid(word)) return true;
  // An ambiguous word gets its candidates listed in place of an error message.
  if (m == 2) {
    listCandidates(word, *handler, r, false);
    return false;
  }
  handler->error(getErrorText(word), end_of(t), kErrorLevel);
  return false;
}

// Every entry that begins with the word to the handler's choice, as far as
// the session lets it be listed; the candidates of a completion leave out
// the context keys and end at the type-based-view selector.
void fchoice::listCandidates(const std::string& word, command_handler& handler, const rules& r, bool completing) {
  for (bool more = reset(); more; more = next()) {
    // Tested before the name is compared, so the selector ends the listing even when it does not
    // begin with the word.
    if (r.endsListing() || (completing && onTvField())) return;
    if (r.hidden() || !r.listable() || (completing && r.contextKey()) || !begins_nocase(getKey(), word)) continue;
    handler.choice(getKey());
  }
}

// Gathers what all matching entries have in common and hands over the part beyond the typed word.
// With "ho" typed, "host" alone yields "st "; if "hostname" matches too, the space is dropped and
// "st" is left.
bool fchoice::complete(const std::string& word, const token& t, command_handler& handler, const rules& r) {
  std::string text;
  bool found = false;
  for (bool more = reset(); more; more = next()) {
    if (r.hidden() || r.contextKey() || !begins_nocase(getKey(), word)) continue;
    if (!found) {
      found = true;
      // The space closes a finished word; comparing with a further candidate normally cuts it off
      // again.
      text = getKey() + " ";
      // When the first match is the type-based-view selector, later entries do not take part in
      // the completion.
      if (onTvField()) break;
      continue;
    }
    text = common_beginning(text, getKey());
    if (text.empty()) {
      // No common beginning: the candidates are listed instead.
      listCandidates(word, handler, r, true);
      // listCandidates() has restarted and used up the same walk, so this loop cannot be
      // continued.
      return !r.restricted();
    }
  }
  if (!found) {
    // A word that isValid() accepts draws no error, but there is still nothing to complete, so the
    // result is false either way.
    if (!isValid(word)) handler.error(getErrorText(word), end_of(t), kErrorLevel);
    return false;
  }
  // The session inserts what completes the word after what was typed.
  handler.complete(text.substr(std::min(word.size(), text.size())));
  return true;
}

bool fchoice::listHelp(const std::string& word, const token& t, command_handler& handler, ami_base* session,
                       const rules& r) {
  unsigned counted = 0, contextKeys = 0;
  for (bool more = reset(); more; more = next()) {
    if (r.endsListing()) break;
    if (!begins_nocase(getKey(), word)) continue;
    // Counted before the filters below, so a match that is merely hidden or not listable still
    // prevents the error for an unknown word.
    ++counted;
    if (r.hidden()) continue;
    if (r.contextKey()) {
      ++contextKeys;
      continue;
    }
    if (!r.listable()) continue;
    // A restricted listing goes to the session's own three-argument help(), other listings to the
    // handler.
    if (r.restricted() && session)
      session->help(getHelpText(), getDescription(), true);
    else
      handler.help(getHelpText(), getDescription());
  }
  if (counted == 0) {
    if (!isValid(word)) handler.error(getErrorText(word), end_of(t), kErrorLevel);
    return false;
  }
  // Every match is a key that the entered contexts already supply: with "rack" and "slot" as the
  // only matches, both from contexts, the counts are 2 and 2. One match of another kind makes them
  // differ, and the result is true.
  if (counted == contextKeys) {
    if (session) session->help("command is complete", "No other field available");
    return false;
  }
  return true;
}

bool fchoice::listUsage(const std::string& word, const token& t, command_handler& handler, const rules& r) {
  bool listed = false;
  for (bool more = reset(); more; more = next()) {
    // Only the hidden entry and the beginning of the name are tested here; context keys and
    // entries that a restricted help would leave out are listed too.
    if (r.hidden() || !begins_nocase(getKey(), word)) continue;
    handler.usage(getKey(), getDescription(), false);
    listed = true;
  }
  if (!listed && !isValid(word)) handler.error(getErrorText(word), end_of(t), kErrorLevel);
  return listed;
}

}  // namespace cairn
