// Completion choices.

#include "cairn/util/choice.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "cairn/util/message.h"

namespace cairn {

namespace {

constexpr int kErrorLevel = 3;
constexpr int kNoticeLevel = 8;

int upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }

// Whether `key` begins with `word`, exactly or ignoring case.
bool begins_with(const std::string& key, const std::string& word, bool exact) {
  if (key.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (exact ? key[i] != word[i] : upper(key[i]) != upper(word[i])) return false;
  return true;
}

// The word of a token that the choice works on.
std::string word_of(const token* tok, bool lastWordOnly) {
  const std::string& text = tok->text;
  size_t last = text.find_last_of("; ");
  if (lastWordOnly && last != std::string::npos) {
    size_t start = text.find_first_not_of(' ', last + 1);
    return start == std::string::npos ? std::string() : text.substr(start);
  }
  if (tok->quoting == token::plain && !text.empty() && text[0] == '!') return text.substr(1);
  return text;
}

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// How many characters `a` and `b` begin with alike (`exact`: in case too).
size_t common_length(const std::string& a, const std::string& b, bool exact) {
  const size_t n = std::min(a.size(), b.size());
  size_t same = 0;
  while (same < n && (exact ? a[same] == b[same] : upper(a[same]) == upper(b[same]))) ++same;
  return same;
}

}  // namespace

bool choice::seek(const std::string& word) {
  for (bool more = reset(); more; more = next())
    if (cmp_nocase(getKey(), word) == 0) return true;
  return false;
}

int choice::match(const std::string& word) {
  bool found = false;
  for (bool more = reset(); more; more = next()) {
    std::string key = getKey();
    if (cmp_nocase(key, word) == 0) return 1;
    if (!begins_with(key, word, false)) continue;
    if (found) return 2;
    save();
    found = true;
  }
  if (!found) return 0;
  restore();
  return 1;
}

bool choice::isValid(const std::string&) { return false; }

int choice::handleToken(const token* tok, command_handler* handler, bool lastWordOnly, bool digitsComplete,
                        bool caseSensitiveCompletion, char* name) {
  return handle(tok, handler, lastWordOnly, digitsComplete, caseSensitiveCompletion, false, name);
}

int choice::handleCaseToken(const token* tok, command_handler* handler, bool lastWordOnly, bool digitsComplete, bool,
                            char* name) {
  return handle(tok, handler, lastWordOnly, digitsComplete, true, true, name);
}

int choice::handle(const token* tok, command_handler* handler, bool lastWordOnly, bool digitsComplete,
                   bool exactCompletion, bool exactCase, char* name) {
  std::string word = word_of(tok, lastWordOnly);
  unsigned position = tok->position + unsigned(tok->text.size());  // the token's end in the line
  switch (tok->request) {
    case token::none: return check(word, position, handler, digitsComplete, exactCase);
    case token::completion:
      return handler ? completion(word, position, handler, exactCompletion, exactCase, name && *name ? name : nullptr)
                     : 0;
    case token::help: return handler ? explain(word, position, handler, exactCase, false) : 0;
    case token::usage: return handler ? explain(word, position, handler, exactCase, true) : 0;
    default: return 0;
  }
}

// Request none: is the word a key, or the beginning of one?
int choice::check(const std::string& word, unsigned position, command_handler* handler, bool digitsComplete,
                  bool exactCase) {
  if (seek(word)) return 1;
  int fits = match(word);
  bool incomplete = false;
  if (fits == 1) {
    // "port1" is not "port10": a number must be typed whole.
    std::string key = getKey();
    incomplete = !digitsComplete && !word.empty() && is_digit(word.back()) && key.size() > word.size() &&
                 is_digit(key[word.size()]);
    if (!incomplete) return 1;
    message::log(kNoticeLevel,
                 "\"" + word + "\" is an incomplete match for \"" + key + "\". Please specify completely.");
  }
  if (!handler) return 0;
  if (fits == 2) {
    for (bool more = reset(); more; more = next())
      if (begins_with(getKey(), word, exactCase)) handler->choice(getKey());
    return 0;
  }
  if (!incomplete && isValid(word)) return 1;
  handler->error(getErrorText(word), position, kErrorLevel);
  return 0;
}

// Request completion: the common rest of the keys that begin with the word,
// or the list of them when they have none.
int choice::completion(const std::string& word, unsigned position, command_handler* handler, bool exactCompletion,
                       bool exactCase, const char* name) {
  std::string text;
  bool fitted = false, listing = false;
  for (bool more = reset(); more && !listing; more = next()) {
    std::string key = getKey();
    if (!begins_with(key, word, exactCompletion)) continue;
    std::string rest = key.substr(word.size());
    if (!fitted) {
      text = rest + " ";
      fitted = true;
      continue;
    }
    if (text.size() > rest.size()) std::swap(text, rest);
    text.resize(common_length(text, rest, exactCompletion));
    listing = text.empty();
  }
  if (!text.empty()) {
    handler->complete(text);
    return 1;
  }
  if (!fitted) {
    if (!isValid(word)) {
      std::string expected = name ? name : "";
      handler->error(name ? getErrorText(word, expected) : getErrorText(word), position, kErrorLevel);
    }
    return 0;
  }
  for (bool more = reset(); more; more = next())
    if (begins_with(getKey(), word, exactCase)) handler->choice(getKey());
  return 1;
}

// Requests help and usage: the texts of every key that begins with the word.
int choice::explain(const std::string& word, unsigned position, command_handler* handler, bool exactCase, bool usage) {
  bool fitted = false;
  for (bool more = reset(); more; more = next()) {
    if (!begins_with(getKey(), word, exactCase)) continue;
    fitted = true;
    if (usage) {
      handler->usage(getKey(), getDescription(), false);
    } else {
      handler->help(getHelpText(), getDescription());
    }
  }
  if (!fitted && !isValid(word)) handler->error(getErrorText(word), position, kErrorLevel);
  return fitted ? 1 : 0;
}

}  // namespace cairn
