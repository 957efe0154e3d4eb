// query_parser: turns the argument tokens of one management command into
// the fields it sets, the query of the rows it works on, and the answers to
// help and completion requests, all over the fields of one table.
//
// A command line is read token by token: a token that names a field (its
// display name ignoring case, or an unambiguous beginning of it) makes the
// next token that field's value; any other token is the value of the
// positional field, a cursor that starts at the first selectable field and
// moves on over the selectable fields each time a value is read. A quoted
// token is always a value; a flag word of the command (a show command's
// display format) may come first. A value is one or more alternatives
// joined by "|", any of which may hold:
//
//   v       the field equals v: compared as values when the field's type
//           reads v, else as texts ignoring case
//   !...    the negation of any form below or above
//   *       any row, with the field or without it
//   p*      the field's text begins with p
//   *s      ... ends with s
//   *m*     ... contains m
//   a*b     ... matches the pattern, "*" standing for any run of characters
//   a..b    the value lies between a and b, both included, in either order
//
// A quoted alternative ("a|b*") is one exact value, taken literally; in the
// interpreter's FTP mode "*" and ".." are plain characters too. A single
// exact value is also stored in the row of the query's iterator, from where
// the command takes the keys and values it sets (storeKeys, storeValues).
//
// Errors, help and completion go to the command handler (null: none) at
// level 3, with the character position in the command line. When the
// handler is the interpreter's session (cairn/lib/ami.h) the parser also reads
// its context stack, its command and its modes. A parser belongs to one
// command; counters, flags, constraints and row values accumulate over the
// calls on it, and nothing an error interrupts is undone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cairn/util/choice.h"
#include "cairn/lib/fchoice.h"
#include "cairn/util/refp.h"

namespace cairn {

class ami_base;
class cairn_env;
class constraint;
class constraint_union;
class query;
class smdb_iterator;
class smdb_table;
class token;
class vchoice;

class query_parser : public refcount, public command_handler {
 public:
  // Sets of fields (allowed).
  using whichfields = uint32_t;
  static constexpr whichfields keyFields = 0x1;             // the keys
  static constexpr whichfields modifyFields = 0x100;        // fields flagged modifiable
  static constexpr whichfields createFields = 0x11;         // fields settable at creation
  static constexpr whichfields allFields = 0x1000;          // every field
  static constexpr whichfields helpSkipReadOnly = 0x10000;  // help filter: no read-only fields
  static constexpr whichfields everyField = 0x11111;

  // A parser over `table` reporting to `handler` (may be null), with the
  // command's flag words `flagClass` (may be null; not owned), the count
  // mode's keys counted so far, the level check of non-key fields, and
  // whether the help listing leaves default values out. Its query is over
  // `table` in the handler's environment.
  static refp<query_parser> create(smdb_table& table, command_handler* handler, fchoice::flagclass* flagClass,
                                   unsigned keysCounted, bool levelCheck, bool noDefaultHelp);
  ~query_parser() override;
  query_parser(const query_parser&) = delete;
  query_parser& operator=(const query_parser&) = delete;

  // Parses the argument tokens of a command line. `queryFields` may be
  // constrained, `valueFields` may in addition be given; `helpFilter`
  // shapes the help listing (keyFields: a key is optional only while no key
  // got a pattern; helpSkipReadOnly: no read-only field, a required field
  // without default is not optional); `env` gives the defaults the listing
  // shows. Without `interactive` no request is served and an empty token is
  // passed over. The listing stops past field `lastField` (below zero: all
  // fields) and then names the field whose value decides the rest. With
  // `valuesOnly` the cursor starts after the keys; in `countMode` the parse
  // ends at the first token after all keys were given. True when the
  // command may go on; false when it failed or only a help answer ended
  // it. A target command of the interpreter (getfield, monitor, clear) may
  // lose its last token.
  bool parseQuery(std::vector<refp<token>>& tokens, whichfields queryFields, whichfields valueFields,
                  whichfields helpFilter, cairn_env* env, bool interactive, int lastField, bool valuesOnly,
                  bool countMode);

  // The first word of `text` as the value of field fx, without the keys of
  // the interpreter's contexts; false when the text holds no word.
  bool parseValue(unsigned& fx, const std::string& text);
  // Token `t` as the value of field fx (a cursor the context keys may move
  // on); `named`: it follows the field's name.
  bool parseValue(unsigned& fx, const token& t, bool named);
  // `text` as the value of field fx, as an unquoted token without request
  // (a one-field query given as text, "a|b*").
  bool parseField(const std::string& text, unsigned fx);

  // Hands the query to the iterator (smdb_iterator::addQuery).
  void addQuery(smdb_iterator& it);
  // The parsed keys (fields 0 .. keys - 1), values (keys .. fields - 1) or
  // keys from `first` on, from the query's row into the iterator's row.
  void storeKeys(smdb_iterator& it) const;
  void storeValues(smdb_iterator& it) const;
  void storeAfterLoadKeys(smdb_iterator& it, unsigned first) const;
  bool haveField(unsigned fx) const;
  const void* getConstFieldPtr(unsigned fx) const;
  // The command addresses one row by its full key, exactly.
  bool isSimpleQuery() const;
  // The keys of `table` that are not required, not given and not of the
  // "TestAndIncr" type: they get defaults.
  unsigned numDefaultValueKeys(const smdb_table& table) const;
  // Whether field fx belongs to `which`.
  bool allowed(whichfields which, unsigned fx) const;

  const refp<query>& theQuery() const { return theQuery_; }

  // --- As a command handler: help lines are collected for the listing
  // (with the field the field choice stands on), errors go to the handler
  // at level 3, the rest to the handler unchanged.
  void help(const std::string& key, const std::string& text) override;
  void usage(const std::string& text, const std::string& description, bool flag) override;
  void choice(const std::string& text) override;
  void complete(const std::string& text) override;
  cairn_env* getCairnEnv() override;
  void error(const std::string& message, unsigned position, int level) override;

  // --- What the parse found, read by the commands.
  bool interactive = true;  // serve requests (each parseQuery restores it)
  bool noDefaultHelp;
  bool commandComplete = false;  // the help answer was "command is complete"
  bool alarmAllowed = false;     // the "alarm" keyword may follow a field name
  bool simple = true;            // rows are addressed by exact key values only
  bool keyPatterned = false;     // a key got a pattern or a negation
  bool keyMultiValued = false;   // a key got alternatives, a pattern or a range
  unsigned keysGiven = 0;
  unsigned valuesGiven = 0;
  bool notQueryable = false;  // a field not to be queried got alternatives, a pattern or a range
  bool valuesSet = false;     // a non-key field, or one outside the queried fields, got a value
  bool useContextKeys = true;
  unsigned flagValue = 0;  // the index of the flag word given
  bool alarmOffered = false;
  unsigned keysCounted;
  unsigned namesCounted = 0;
  unsigned extraCounted = 0;

 private:
  query_parser(smdb_table& table, command_handler* handler, fchoice::flagclass* flagClass, unsigned keysCounted,
               bool levelCheck, bool noDefaultHelp);

  enum class kind { empty, name, value, answered, alarm };
  struct parse_state;

  kind classify(const token& t, bool named, unsigned fx, std::string& fieldName);
  bool ambiguousName(const token& t, unsigned fx, const std::string& name);
  bool acceptableValue(unsigned fx, const token& t, command_handler* to);
  bool valueChoice(unsigned fx, const token& t, vchoice& out) const;
  void narrowFields();
  void inheritContexts();
  bool takeEmpty(const token& t, parse_state& s);
  bool takeName(const token& t, parse_state& s);
  bool takeValue(const token& t, parse_state& s);
  int takeAlarm(const token& t, parse_state& s, unsigned k);
  int endWithPendingValue(std::vector<refp<token>>& tokens, parse_state& s);
  void listHelp(cairn_env* env, whichfields helpFilter, int lastField, bool valuesOnly);

  void countContextKeys(unsigned& fx, bool named);
  bool parseWild(unsigned fx, const token& p, constraint_union& u);
  bool parseRange(unsigned fx, const token& p, constraint_union& u);
  bool parseExact(unsigned fx, const token& p, constraint_union& u, bool single);
  bool helpForType(unsigned fx, const token& p);
  bool storeSingle(unsigned fx, const token& p, const std::string& text, const std::vector<std::string>& choices);
  void cannotQuery(unsigned fx, const token& p);

  bool runs(int command) const;
  bool onMonitorTable() const;

  smdb_table& table_;
  command_handler* handler_;
  ami_base* session_;  // the handler when it is the interpreter's session
  refp<query> theQuery_;
  whichfields queryFields_ = everyField;
  whichfields valueFields_ = 0;
  bool levelCheck_;
  fchoice::flagclass* flagClass_;
  refp<fchoice> fieldChoice_;
  std::vector<int> helpFields_;
  std::vector<std::string> helpKeys_;
  std::vector<std::string> helpTexts_;
};

}  // namespace cairn
