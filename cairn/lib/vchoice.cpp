// The value choice.

#include "cairn/lib/vchoice.h"

#include "cairn/util/token.h"
#include "choice_word.h"
#include "cairn/smdb/cairntype.h"

namespace cairn {

namespace {
constexpr int kErrorLevel = 3;
}

bool vchoice::reset() {
  current = 0;
  return !choices.empty();
}

bool vchoice::next() { return ++current < choices.size(); }

std::string vchoice::getDescription() { return current < descriptions.size() ? descriptions[current] : ""; }

std::string vchoice::getErrorText(const std::string& text) {
  return "the value \"" + text + "\" is invalid for type " + (type ? type->name() : "");
}

std::string vchoice::getErrorText(const std::string& text, std::string& field) {
  if (field.empty()) return getErrorText(text);
  return "\"" + text + "\" is an invalid value for field \"" + field + "\"";
}

bool vchoice::isValid(const std::string& text) {
  if (!type) return false;
  smdb_type_auto_ptr scratch(*type);
  return type->fromString(scratch.get(), text);
}

bool vchoice::matches(const std::string& word, bool exactCase) const {
  const std::string& key = choices[current];
  return exactCase ? key.compare(0, word.size(), word) == 0 && key.size() >= word.size() : begins_nocase(key, word);
}

bool vchoice::listHelp(const std::string& word, command_handler& handler, bool exactCase) {
  bool listed = false;
  for (bool more = reset(); more; more = next()) {
    if (!matches(word, exactCase)) continue;
    handler.help(getHelpText(), getDescription());
    listed = true;
  }
  return listed;
}

bool vchoice::handleVal(const token& t, command_handler* handler, bool afterSeparator, bool, bool exactCase,
                        const std::string&) {
  const std::string word = choice_word(t, afterSeparator);
  switch (t.request) {
    case token::none:
      for (bool more = reset(); more; more = next())
        if (matches(word, exactCase)) return true;
      if (handler && !isValid(word)) handler->error(getErrorText(word), end_of(t), kErrorLevel);
      return false;
    case token::completion: {
      if (!handler) return false;
      bool offered = false;
      for (bool more = reset(); more; more = next()) {
        if (!matches(word, exactCase)) continue;
        handler->choice(getKey());
        offered = true;
      }
      return offered;
    }
    case token::help:
      if (!handler) return false;
      if (listHelp(word, *handler, exactCase)) return true;
      if (!isValid(word)) handler->error(getErrorText(word), end_of(t), kErrorLevel);
      return false;
    default: return false;
  }
}

}  // namespace cairn
