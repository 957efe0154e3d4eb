// Query constraints: the tests that a query applies to the row an iterator
// holds.
//
// A query on a table (the field conditions of the show commands, the row
// query of a profile) is a tree of constraints built by the query parser.
// Each leaf tests one field of the iterator's row; unions, intersections
// and inverses combine other constraints, which they hold through counted
// references.
//
// The text tests (prefix, suffix, substring, wildcard, untyped exact) read a
// field through its value text (smdb_row::toString), or the text "N/A" when
// the row lacks the field. For a list field a constraint holds when any
// element satisfies it, read through the element type; an absent list field
// satisfies none. Letter case is ignored, except by a prefix on a key field.
//
// Constraints are shared by the process that runs the query and never
// change after construction.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cairn/util/refp.h"
#include "cairn/smdb/cairntype.h"

namespace cairn {

class smdb_iterator;

class constraint : public refcount {
 public:
  virtual ~constraint() = default;

  // Whether the iterator's row satisfies the constraint.
  virtual bool valid(const smdb_iterator& it) const = 0;
  // The value part, as the operator would write it.
  virtual std::string getVal() const = 0;
  // The field's display name in the iterator's table and the value part,
  // each followed by a blank.
  virtual std::string getIdAndVal(const smdb_iterator& it) const = 0;
};

// A constraint on one field.
class field_constraint : public constraint {
 public:
  unsigned field() const { return fx_; }
  // The field's display name, a blank, getVal() and a blank.
  std::string getIdAndVal(const smdb_iterator& it) const override;

 protected:
  explicit field_constraint(unsigned fx) : fx_(fx) {}

  const unsigned fx_;
};

// A test of the field's text against a text.
class text_match : public field_constraint {
 protected:
  text_match(unsigned fx, std::string text) : field_constraint(fx), text_(std::move(text)) {}

  const std::string text_;
};

// Equality with a value. Typed: the row's value (or a list element) equals
// the value by the type's `equal`; a row without the field, and a list
// element that is not equal, are then compared as texts, as untyped
// constraints always are (ignoring case).
class exact_match : public text_match {
 public:
  exact_match(unsigned fx, std::string text);
  // `value` holds the value read from `text`.
  exact_match(unsigned fx, smdb_type_auto_ptr value, std::string text);
  ~exact_match() override;

  bool valid(const smdb_iterator& it) const override;
  // The value text.
  std::string getVal() const override;

  bool typed() const { return value_.has_value(); }

 private:
  std::optional<smdb_type_auto_ptr> value_;
};

// The field text begins with the text: exactly for a key field, ignoring
// case for any other.
class prefix_match : public text_match {
 public:
  prefix_match(unsigned fx, std::string text) : text_match(fx, std::move(text)) {}
  bool valid(const smdb_iterator& it) const override;
  // The text and "*".
  std::string getVal() const override;
};

// The field text ends with the text; a shorter field text never matches.
class suffix_match : public text_match {
 public:
  suffix_match(unsigned fx, std::string text) : text_match(fx, std::move(text)) {}
  bool valid(const smdb_iterator& it) const override;
  // "*" and the text.
  std::string getVal() const override;
};

// The field text contains the text.
class substring_match : public text_match {
 public:
  substring_match(unsigned fx, std::string text) : text_match(fx, std::move(text)) {}
  bool valid(const smdb_iterator& it) const override;
  // The text between two "*".
  std::string getVal() const override;
};

// A pattern in which each "*" stands for any run of characters, kept as the
// pieces between the stars (empty pieces included: "*a" is "" and "a").
// The field text begins with the first piece, ends with the last, and holds
// the inner pieces in order between them, without overlaps. A pattern
// without "*" matches the text equal to it.
class wild_match : public field_constraint {
 public:
  wild_match(unsigned fx, const std::string& pattern);
  bool valid(const smdb_iterator& it) const override;
  // The pieces joined by "*", then a blank.
  std::string getVal() const override;
  std::string getIdAndVal(const smdb_iterator& it) const override;

  // Whether `text` matches the pattern.
  bool findmatch(const std::string& text) const;

 private:
  std::vector<std::string> pieces_;
};

// The row's value (or a list element) equals a bound or lies between them,
// whichever bound is the larger; an absent field never matches. Both bounds
// are values of one type, compared by its `equal` and `less`.
class range_match : public field_constraint {
 public:
  range_match(unsigned fx, smdb_type_auto_ptr low, smdb_type_auto_ptr high);
  ~range_match() override;
  bool valid(const smdb_iterator& it) const override;
  // "Not supported" (a range is not shown again as text).
  std::string getVal() const override;
  std::string getIdAndVal(const smdb_iterator& it) const override;

  bool inrange(const void* v) const;

 private:
  smdb_type_auto_ptr low_;
  smdb_type_auto_ptr high_;
};

// Any row, with the field or without it.
class all_match : public field_constraint {
 public:
  explicit all_match(unsigned fx) : field_constraint(fx) {}
  bool valid(const smdb_iterator&) const override { return true; }
  // "*".
  std::string getVal() const override;
};

// Members in order; the texts are the members' texts one after the other.
class constraint_list : public constraint {
 public:
  void add(const refp<constraint>& member) { members_.push_back(member); }
  size_t size() const { return members_.size(); }
  const std::vector<refp<constraint>>& members() const { return members_; }
  std::string getVal() const override;
  std::string getIdAndVal(const smdb_iterator& it) const override;

 protected:
  std::vector<refp<constraint>> members_;
};

// Some member holds (tested in order up to the first that does); an empty
// union holds for no row.
class constraint_union : public constraint_list {
 public:
  bool valid(const smdb_iterator& it) const override;
};

// Every member holds (tested in order up to the first that does not); an
// empty intersection holds for every row.
class constraint_intersection : public constraint_list {
 public:
  bool valid(const smdb_iterator& it) const override;
};

// The member does not hold.
class constraint_inverse : public constraint {
 public:
  explicit constraint_inverse(const refp<constraint>& member) : member_(member) {}
  bool valid(const smdb_iterator& it) const override { return !member_->valid(it); }
  // "Not supported", and "not supported" with the field.
  std::string getVal() const override;
  std::string getIdAndVal(const smdb_iterator& it) const override;

 private:
  const refp<constraint> member_;
};

}  // namespace cairn
