// query_parser: turns query text into the constraints of a query over one
// table.
//
// This is the parser's one-field form, through which an iterator is given a
// condition on one field as text (smdb_iterator::addQuery). A value is one
// or more alternatives joined by "|", any of which may hold:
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
// A quoted alternative ("a|b*") is one exact value, taken literally; "" is
// the empty value. A single exact value is also kept as the field's value in
// the query, which lets a walk go straight to the rows of a given key.
//
// A whole command line (parseQuery) is read token by token over the table's
// fields: a token that names a field (its display name ignoring case, or an
// unambiguous beginning of it) makes the next token that field's value; any
// other token is the value of the positional field, a cursor that starts at
// the first field and moves on, in field order, over the fields that have no
// value yet each time a value is read. A quoted token is always a value.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cairn/util/refp.h"

namespace cairn {

class constraint;
class query;
class smdb_iterator;
class smdb_table;
class token;

class query_parser : public refcount {
 public:
  // A parser for queries on `table`, with an empty query.
  static refp<query_parser> create(smdb_table& table);
  ~query_parser();
  query_parser(const query_parser&) = delete;
  query_parser& operator=(const query_parser&) = delete;

  // Parses `text` as the value of field fx and adds its constraint to the
  // query. False when the text does not parse (an alternative with both "*"
  // and "..", a range without both bounds or with "..." or a second "..",
  // a bound or a single key value that the field's type does not read);
  // constraints of earlier calls stay.
  bool parseField(const std::string& text, unsigned fx);

  // Parses the argument tokens of a command line, without a command
  // handler and without help or completion (every field may be named and
  // constrained), adding each value's constraint to the query. False at the
  // first token that is empty, that begins the names of several fields and
  // equals none, whose value does not parse, or that is a value when every
  // field has one; and when the line ends with a field name. Constraints of
  // the tokens before stay.
  bool parseQuery(const std::vector<refp<token>>& tokens);

  // Hands the query to the iterator (smdb_iterator::addQuery).
  void addQuery(smdb_iterator& it);

  // The query built so far.
  const refp<query>& theQuery() const { return theQuery_; }

 private:
  explicit query_parser(smdb_table& table);

  using alternatives = std::vector<refp<constraint>>;
  bool parseValue(unsigned fx, const token& value);
  bool parseWild(unsigned fx, const token& p, alternatives& u);
  bool parseRange(unsigned fx, const token& p, alternatives& u);
  bool parseExact(unsigned fx, const token& p, alternatives& u, bool single);

  smdb_table& table_;
  refp<query> theQuery_;
};

}  // namespace cairn
