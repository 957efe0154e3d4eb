// Query constraints: the field tests, their combinations and their texts.

#include "cairn/lib/constraint/constraint.h"

#include "cairn/util/token.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_list.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

namespace {

const char blank[] = " ";
const char not_supported[] = "Not supported";
// The text of a field the row lacks.
const char absent_text[] = "N/A";

// Whether `test` passes for some element of the list (tested in order up to
// the first that passes).
template <class Test>
bool any_element(const smdb_list& list, Test test) {
  // reset() and next() take no position, so the list itself keeps it: `test` must not walk the
  // same list.
  for (const void* e = list.reset(); e; e = list.next())
    if (test(e)) return true;
  return false;
}

// Whether `test` passes for the text of field fx of the iterator's row: the
// value text, "N/A" for an absent field; for a list field the text of some
// element, none when the field is absent.
template <class Test>
bool any_text(const smdb_iterator& it, unsigned fx, Test test) {
  const smdb_row& row = it.row();
  // Since "N/A" is tested like any other text, the prefix "N" selects rows that lack a scalar
  // field.
  if (!it.table().fieldIsList(fx)) return test(row.haveField(fx) ? row.toString(fx) : std::string(absent_text));
  if (!row.haveField(fx)) return false;
  const smdb_list& list = smdb_list_instance::of(row.value(fx));
  return any_element(list, [&](const void* e) { return test(list.elementType()->toString(e, nullptr)); });
}

}  // namespace

std::string field_constraint::getIdAndVal(const smdb_iterator& it) const {
  return it.table().getFieldDisplayName(fx_) + (blank + getVal()) + blank;
}

// --- Exact values

exact_match::exact_match(unsigned fx, std::string text) : text_match(fx, std::move(text)) {}

// The text is kept beside the value because valid() falls back on it and getVal() shows it.
exact_match::exact_match(unsigned fx, smdb_type_auto_ptr value, std::string text)
    : text_match(fx, std::move(text)), value_(std::move(value)) {}

exact_match::~exact_match() = default;

bool exact_match::valid(const smdb_iterator& it) const {
  const smdb_row& row = it.row();
  // A typed scalar is decided here by value alone: a constraint read from "0x10" accepts 16
  // although the texts differ. A typed list with no equal element goes on to the text comparison,
  // as do absent fields and untyped constraints.
  if (typed() && row.haveField(fx_)) {
    auto equal = [&](const void* v) { return value_->type().equal(value_->get(), v); };
    if (!it.table().fieldIsList(fx_)) return equal(row.value(fx_));
    if (any_element(smdb_list_instance::of(row.value(fx_)), equal)) return true;
  }
  return any_text(it, fx_, [&](const std::string& text) { return cmp_nocase(text, text_) == 0; });
}

std::string exact_match::getVal() const { return text_; }

// --- Text patterns

bool prefix_match::valid(const smdb_iterator& it) const {
  const bool exactCase = it.table().fieldIsKey(fx_);
  return any_text(it, fx_, [&](const std::string& text) {
    // compare() and substr() both stop at the end of the text, so a field shorter than the prefix
    // simply compares unequal: "Web1" does not begin with "Web12".
    return exactCase ? text.compare(0, text_.size(), text_) == 0 : cmp_nocase(text.substr(0, text_.size()), text_) == 0;
  });
}

std::string prefix_match::getVal() const { return text_ + "*"; }

bool suffix_match::valid(const smdb_iterator& it) const {
  return any_text(it, fx_, [&](const std::string& text) {
    // The size test must come first. The subtraction is unsigned and would wrap for a shorter
    // text, and substr() would then throw.
    return text.size() >= text_.size() && cmp_nocase(text.substr(text.size() - text_.size()), text_) == 0;
  });
}

std::string suffix_match::getVal() const { return "*" + text_; }

bool substring_match::valid(const smdb_iterator& it) const {
  return any_text(it, fx_, [&](const std::string& text) { return find_nocase(text, text_, 0) != std::string::npos; });
}

std::string substring_match::getVal() const { return "*" + text_ + "*"; }

// "*a**b" splits into "", "a", "" and "b". The piece after the last star is added even when empty,
// so front() and back() exist for every pattern.
wild_match::wild_match(unsigned fx, const std::string& pattern) : field_constraint(fx) {
  std::string::size_type from = 0;
  for (std::string::size_type star; (star = pattern.find('*', from)) != std::string::npos; from = star + 1)
    pieces_.push_back(pattern.substr(from, star - from));
  pieces_.push_back(pattern.substr(from));
}

bool wild_match::findmatch(const std::string& text) const {
  const std::string& first = pieces_.front();
  const std::string& last = pieces_.back();
  // A pattern without "*" is a single piece, both first and last: it
  // stands for itself, not for two copies of itself.
  if (pieces_.size() == 1) return cmp_nocase(text, first) == 0;
  // The two ends may not share characters: "a*c" needs at least two, so "a" is refused. The test
  // also keeps the subtractions below from wrapping.
  if (first.size() + last.size() > text.size()) return false;
  if (cmp_nocase(text.substr(0, first.size()), first) != 0) return false;
  if (cmp_nocase(text.substr(text.size() - last.size()), last) != 0) return false;
  // Inner pieces are sought only between the ends. For "ab*b*bc" on "abbc" the middle is empty, so
  // the inner "b" is not found.
  const std::string middle = text.substr(first.size(), text.size() - first.size() - last.size());
  std::string::size_type from = 0;
  for (size_t i = 1; i + 1 < pieces_.size(); ++i) {
    const std::string& piece = pieces_[i];
    if (piece.empty()) continue;
    // Taking the leftmost place for each piece is enough, because it leaves the most text for the
    // pieces after it.
    const std::string::size_type at = find_nocase(middle, piece, from);
    if (at == std::string::npos) return false;
    // Moving past the whole piece keeps the next one from overlapping it.
    from = at + piece.size();
  }
  return true;
}

bool wild_match::valid(const smdb_iterator& it) const {
  return any_text(it, fx_, [&](const std::string& text) { return findmatch(text); });
}

std::string wild_match::getVal() const {
  std::string pattern = pieces_.front();
  for (size_t i = 1; i < pieces_.size(); ++i) pattern += "*" + pieces_[i];
  return pattern + blank;
}

std::string wild_match::getIdAndVal(const smdb_iterator& it) const {
  // getVal() already ends in a blank here, so the inherited version would add a second one.
  return it.table().getFieldDisplayName(fx_) + (blank + getVal());
}

// --- Ranges

range_match::range_match(unsigned fx, smdb_type_auto_ptr low, smdb_type_auto_ptr high)
    : field_constraint(fx), low_(std::move(low)), high_(std::move(high)) {}

range_match::~range_match() = default;

bool range_match::inrange(const void* v) const {
  const smdb_type& type = low_.type();
  const void* low = low_.get();
  const void* high = high_.get();
  // Bounds of 10 and 5, given in that order, hold 7: it is not below 5, but it is below 10, and
  // the last test finds it not below 5. For 3 the last test fails, and 12 leaves at the step
  // before it, being neither equal to 10 nor below it.
  if (type.equal(v, high)) return true;
  if (type.less(v, high) && !type.less(v, low)) return true;
  if (type.equal(v, low)) return true;
  // A value above the low bound that has come this far is not below the high one either, so it
  // lies outside both.
  if (!type.less(v, low)) return false;
  // Below the low bound: inside when the bounds were given high first.
  return !type.less(v, high);
}

bool range_match::valid(const smdb_iterator& it) const {
  const smdb_row& row = it.row();
  // There is no value to compare, and a range does not fall back on the "N/A" text.
  if (!row.haveField(fx_)) return false;
  if (!it.table().fieldIsList(fx_)) return inrange(row.value(fx_));
  return any_element(smdb_list_instance::of(row.value(fx_)), [&](const void* e) { return inrange(e); });
}

std::string range_match::getVal() const { return not_supported; }
std::string range_match::getIdAndVal(const smdb_iterator&) const { return not_supported; }

// --- Any value

std::string all_match::getVal() const { return "*"; }

// --- Combinations

std::string constraint_list::getVal() const {
  std::string text;
  // No operator or separator is put between the members: "a" and "b*" show as "ab*", for a union
  // and an intersection alike.
  for (const refp<constraint>& c : members_) text += c->getVal();
  return text;
}

std::string constraint_list::getIdAndVal(const smdb_iterator& it) const {
  std::string text;
  for (const refp<constraint>& c : members_) text += c->getIdAndVal(it);
  return text;
}

bool constraint_union::valid(const smdb_iterator& it) const {
  // The order of the members affects only the cost, not the result, so a cheap or often true
  // member is best added first.
  for (const refp<constraint>& c : members_)
    if (c->valid(it)) return true;
  return false;
}

bool constraint_intersection::valid(const smdb_iterator& it) const {
  for (const refp<constraint>& c : members_)
    if (!c->valid(it)) return false;
  return true;
}

std::string constraint_inverse::getVal() const { return not_supported; }
std::string constraint_inverse::getIdAndVal(const smdb_iterator&) const { return "not supported"; }

}  // namespace cairn
