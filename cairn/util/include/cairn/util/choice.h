// Completion choices: a fixed set of words (the commands of a directory, the
// fields of a table, the values of an enumeration) against which the word
// the user typed is checked, completed or explained.
//
// A subclass holds the keys and walks them (reset, next, getKey) with their
// texts; this class gives the matching rules and the handling of one token
// of the command line, which answers the token's request through the
// command interpreter's receiver of results.
#pragma once

#include <string>

#include "cairn/util/token.h"

namespace cairn {

class cairn_env;

// The receiver of command-line results: the session, or the query parser
// for the session. Slot order as the interpreter has it.
class command_handler {
 public:
  virtual void help(const std::string& helpText, const std::string& description) = 0;
  virtual void usage(const std::string& key, const std::string& description, bool first) = 0;
  virtual void choice(const std::string& key) = 0;     // one candidate of an ambiguous word
  virtual void complete(const std::string& text) = 0;  // the completion, at the cursor
  virtual cairn_env* getCairnEnv() = 0;
  virtual void error(const std::string& message, unsigned position, int level) = 0;
  virtual ~command_handler() = default;
};

class choice {
 public:
  virtual bool reset() = 0;  // to the first key; false when there is none
  virtual bool next() = 0;   // false past the last key
  // Positions on the key equal to `word` (case ignored); false when none is.
  virtual bool seek(const std::string& word);
  // 0 no key fits, 1 one key fits (positioned on it), 2 the word is
  // ambiguous. A key equal to the word wins unless two keys that begin with
  // the word came before it.
  virtual int match(const std::string& word);
  virtual std::string getKey() const = 0;
  virtual std::string getHelpText() = 0;
  virtual std::string getDescription() = 0;
  virtual std::string getErrorText(const std::string& word) = 0;
  virtual std::string getErrorText(const std::string& word, std::string& name) = 0;
  virtual void save() = 0;
  virtual void restore() = 0;
  // A word that is not a key but is accepted (a free value): none here.
  virtual bool isValid(const std::string& word);
  virtual ~choice() = default;

  // Handles the token's request: a check (none), a completion, help or
  // usage. 1 when the word was accepted or the request served, else 0.
  // `handler` may be null (only a check then gives 1). With `lastWordOnly`
  // the word is what follows the token's last ";" or blank; a digit that
  // ends the word must not be followed by one in its key unless
  // `digitsComplete` (such a word is logged as a notice, cairn/util/message.h,
  // and refused); `name` (null or empty: none) names what is expected
  // in a completion's error text.
  int handleToken(const token* tok, command_handler* handler, bool lastWordOnly, bool digitsComplete,
                  bool caseSensitiveCompletion, char* name);
  // The same with every comparison of a word with a key's beginning exact.
  int handleCaseToken(const token* tok, command_handler* handler, bool lastWordOnly, bool digitsComplete,
                      bool caseSensitiveCompletion, char* name);

 private:
  int handle(const token* tok, command_handler* handler, bool lastWordOnly, bool digitsComplete, bool exactCompletion,
             bool exactCase, char* name);
  int check(const std::string& word, unsigned position, command_handler* handler, bool digitsComplete, bool exactCase);
  int completion(const std::string& word, unsigned position, command_handler* handler, bool exactCompletion,
                 bool exactCase, const char* name);
  int explain(const std::string& word, unsigned position, command_handler* handler, bool exactCase, bool usage);
};

}  // namespace cairn
