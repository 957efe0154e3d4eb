// The query parser's one-field form: alternatives, patterns, ranges and
// exact values of one field.

#include "cairn/query_parser.h"

#include "cairn/constraint.h"
#include "cairn/query.h"
#include "cairn/token.h"
#include "smdb/cairntype.h"
#include "smdb/smdb_iterator.h"
#include "smdb/smdb_row.h"
#include "smdb/smdb_table.h"

namespace cairn {

namespace {

// A value of `type` read from `text`; null when the type refuses the text.
std::unique_ptr<smdb_scratch_value> read_value(smdb_type& type, const std::string& text) {
  auto v = std::make_unique<smdb_scratch_value>(type);
  if (!type.fromString(v->get(), text)) return nullptr;
  return v;
}

// 1 when the alternative is negated by a leading "!", else 0.
size_t negation(const token& p) { return p.quoting == token::plain && !p.text.empty() && p.text[0] == '!'; }

refp<constraint> negated_if(size_t negated, constraint* c) {
  if (negated) return new constraint_inverse(c);
  return c;
}

}  // namespace

refp<query_parser> query_parser::create(smdb_table& table) { return new query_parser(table); }

query_parser::query_parser(smdb_table& table) : table_(table), theQuery_(new query(table)) {}

query_parser::~query_parser() = default;

bool query_parser::parseField(const std::string& text, unsigned fx) {
  return parseValue(fx, token(text, 0, token::none, token::plain, true));
}

void query_parser::addQuery(smdb_iterator& it) { it.addQuery(theQuery_.get()); }

bool query_parser::parseValue(unsigned fx, const token& value) {
  std::vector<refp<token>> pieces;
  if (value.quoting != token::plain)
    pieces.emplace_back(new token(value));
  else if (!value.split(pieces, '|'))
    return false;
  alternatives u;
  for (const refp<token>& p : pieces) {
    const bool literal = p->quoting != token::plain;
    const bool wild = !literal && p->text.find('*') != std::string::npos;
    const bool ranged = !literal && p->text.find("..") != std::string::npos;
    if (wild && ranged) return false;
    const bool parsed = wild     ? parseWild(fx, *p, u)
                        : ranged ? parseRange(fx, *p, u)
                                 : parseExact(fx, *p, u, pieces.size() == 1);
    if (!parsed) return false;
  }
  if (u.size() == 1) {
    theQuery_->add(u.front());
  } else if (u.size() > 1) {
    auto* any = new constraint_union;
    theQuery_->add(any);
    for (const refp<constraint>& c : u) any->add(c);
  }
  return true;
}

bool query_parser::parseWild(unsigned fx, const token& p, alternatives& u) {
  const std::string& text = p.text;
  if (text == "*") {
    u.emplace_back(new all_match(fx));
    return true;
  }
  const size_t n = negation(p);
  const size_t last = text.size() - 1;
  const bool lead = text[n] == '*';
  const size_t star = text.find('*', n + 1);
  const bool inner = star != std::string::npos && star < last;
  const bool trail = text[last] == '*';
  constraint* c;
  if (inner)
    c = new wild_match(fx, text.substr(n));
  else if (lead && trail)
    c = new substring_match(fx, text.substr(n + 1, last > n ? last - n - 1 : 0));
  else if (lead)
    c = new suffix_match(fx, text.substr(n + 1));
  else
    c = new prefix_match(fx, text.substr(n, last - n));
  u.push_back(negated_if(n, c));
  return true;
}

bool query_parser::parseRange(unsigned fx, const token& p, alternatives& u) {
  const std::string& text = p.text;
  if (text.find("...") != std::string::npos) return false;
  const size_t n = negation(p);
  const size_t d = text.find("..");
  if (text.find("..", d + 2) != std::string::npos) return false;
  if (d == n || d + 2 == text.size()) return false;
  smdb_type& type = *table_.getBaseType(fx);
  std::unique_ptr<smdb_scratch_value> low = read_value(type, text.substr(n, d - n));
  std::unique_ptr<smdb_scratch_value> high = read_value(type, text.substr(d + 2));
  if (!low || !high) return false;
  u.push_back(negated_if(n, new range_match(fx, type, std::move(low), std::move(high))));
  return true;
}

bool query_parser::parseExact(unsigned fx, const token& p, alternatives& u, bool single) {
  const size_t negated = negation(p);
  const std::string text = p.text.substr(negated);
  if (negated) single = false;
  smdb_type& type = *table_.getBaseType(fx);
  std::unique_ptr<smdb_scratch_value> value = table_.fieldIsList(fx) ? nullptr : read_value(type, text);
  if (value) {
    u.push_back(negated_if(negated, new exact_match(fx, type, std::move(value), text)));
  } else if (!table_.fieldIsKey(fx) || !single) {
    u.push_back(negated_if(negated, new exact_match(fx, text)));
    return true;
  }
  // A single value (of a key its type does not read, or of a list key: no
  // constraint but this) is also the field's value in the query.
  return !single || theQuery_->values().fromString(fx, text);
}

}  // namespace cairn
