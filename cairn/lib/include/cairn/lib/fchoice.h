// fchoice: the completion choice of the field-name position of a table
// command.
//
// It offers the command's flag words (a show command's named display
// formats), then the fields of one table that are still allowed, and for
// one typed word checks it, completes it, lists help or usage for it. The
// query parser makes one per command line and narrows the allowed fields
// as values are read. With the command interpreter's session it also keeps
// three rules of the session: a field named "debug" is hidden outside debug
// mode, the keys that the entered row contexts supply are not offered
// again, and listings end at the field that selects the table's type-based
// views (the fields after it depend on its value).
//
// Entries: the flag words first (while flags are offered), then the allowed
// fields in field order. A flag's key is its word, a field's key its
// display name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cairn/util/choice.h"
#include "cairn/util/refp.h"

namespace cairn {

class ami_base;
class smdb_table;

class fchoice : public refcount, public choice {
 public:
  // The flag words of a command, walked like a choice.
  class flagclass {
   public:
    virtual ~flagclass() = default;
    virtual bool reset() = 0;  // to the first flag; false when there is none
    virtual bool next() = 0;   // false past the last flag
    virtual void save() = 0;
    virtual void restore() = 0;
    virtual std::string getKey() const = 0;  // the word, without a leading dash
    virtual unsigned getIndex() const = 0;   // the number of the current flag
  };

  static constexpr uint32_t onFlags = 0xFFFFFFFF;

  // A choice over every field of `table` and the words of `flags` (null:
  // none; not owned), positioned on its first entry.
  static fchoice* create(smdb_table& table, flagclass* flags);

  bool reset() override;
  bool next() override;
  std::string getKey() const override;
  // A flag: its word. A field: its key and type, "name <text>", "name
  // <list of text>", "port (1..65535)", "mode (on|off)" ...
  std::string getHelpText() override;
  // A flag: "". A field: its help text.
  std::string getDescription() override;
  // "unexpected argument" for an empty word; for "-<beginning of a flag
  // word>" that the position no longer takes, "cannot use the flag
  // \"-<word>\" after using any other flag"; else "invalid argument
  // \"<word>\"".
  std::string getErrorText(const std::string& word) override;
  std::string getErrorText(const std::string& word, std::string& field) override;
  void save() override;
  void restore() override;

  // Handles one token at the field-name position; true when it was
  // accepted (the choice then stands on its entry) or its request served.
  // `handler` gets listings, completions and errors; `session` is the
  // interpreter's session when the command comes from it, else null.
  // With `afterSeparator` the word is what follows the last ';', blank or
  // '-' of the token; unless `noDigitCheck`, a word ending in a digit that a
  // key continues with a digit ("port1" for "port10") is incomplete.
  bool handleField(const token& t, command_handler* handler, ami_base* session, bool afterSeparator, bool noDigitCheck);

  // The field at the position, or onFlags on a flag.
  uint32_t position() const { return current; }
  bool onFlag() const { return current == onFlags; }
  flagclass* flagClass() const { return flags; }
  // Whether flag words are still offered; after the first name they are
  // not.
  bool offersFlags() const { return hasFlags; }
  void stopFlags() { hasFlags = false; }
  bool selectable(unsigned fx) const { return fx < valid.size() && valid[fx]; }
  void remove(unsigned fx) { valid[fx] = false; }
  bool anySelectable() const;
  // The first allowed field at or after fx; the number of fields when
  // there is none.
  unsigned firstFrom(unsigned fx) const;

  std::vector<bool> valid;  // per field, keys and values
  smdb_table& table;
  uint32_t current = 0;
  uint32_t saved = 0;
  bool hasFlags = false;
  flagclass* flags;

 private:
  fchoice(smdb_table& t, flagclass* f);

  class rules;
  bool findvalid();
  bool check(const std::string& word, const token& t, command_handler* handler, ami_base* session, const rules& r,
             bool noDigitCheck);
  bool complete(const std::string& word, const token& t, command_handler& handler, const rules& r);
  bool listHelp(const std::string& word, const token& t, command_handler& handler, ami_base* session, const rules& r);
  bool listUsage(const std::string& word, const token& t, command_handler& handler, const rules& r);
  void listCandidates(const std::string& word, command_handler& handler, const rules& r, bool completing);
  bool onTvField() const;
};

}  // namespace cairn
