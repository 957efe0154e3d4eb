// vchoice: the completion choice of a value position on the command line.
//
// It offers the named values of one value type (the items of an
// enumeration, the names of a named-index type, ...) and checks, completes
// or explains one typed value. A value that is not among them may still be
// one the type reads: the choice then leaves it to the caller. Users build
// one on the stack for one token, filling the values and their
// descriptions from the type's haveChoices.
#pragma once

#include <string>
#include <vector>

#include "cairn/util/choice.h"

namespace cairn {

class smdb_type;

class vchoice : public choice {
 public:
  vchoice() = default;
  vchoice(std::vector<std::string> values, std::vector<std::string> descriptions, smdb_type* valueType)
      : choices(std::move(values)), descriptions(std::move(descriptions)), type(valueType) {}

  bool reset() override;
  bool next() override;
  std::string getKey() const override { return choices[current]; }
  std::string getHelpText() override { return getKey(); }
  std::string getDescription() override;
  // "the value \"<text>\" is invalid for type <type name>".
  std::string getErrorText(const std::string& text) override;
  // With a field name: "\"<text>\" is an invalid value for field \"<field>\"".
  std::string getErrorText(const std::string& text, std::string& field) override;
  void save() override { saved = current; }
  void restore() override { current = saved; }
  // The type reads the text as a value (false without a type).
  bool isValid(const std::string& text) override;

  // Handles one token at a value position; true when it was accepted or
  // its request served. The word (see choice_word) matches a value whose
  // first characters are the word, exactly with `exactCase`, else ignoring
  // case; the first matching value wins. By the token's request:
  // - none: true, standing on the first matching value; else false, and
  //   with a handler an error at the token's end unless the type reads the
  //   word (a value the type reads is the caller's to parse);
  // - completion: every matching value to the handler's choice, true when
  //   there was one (false without a handler);
  // - help: every matching value to the handler's help, true when there
  //   was one; else the error as above (false without a handler);
  // - any other: false.
  // The second and the last argument have no effect.
  bool handleVal(const token& t, command_handler* handler, bool afterSeparator, bool, bool exactCase,
                 const std::string&);

  std::vector<std::string> choices;
  std::vector<std::string> descriptions;  // one per value
  smdb_type* type = nullptr;              // not owned
  size_t current = 0;
  size_t saved = 0;

 private:
  bool matches(const std::string& word, bool exactCase) const;
  bool listHelp(const std::string& word, command_handler& handler, bool exactCase);
};

}  // namespace cairn
