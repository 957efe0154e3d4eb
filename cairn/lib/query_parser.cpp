// The query parser's one-field form: alternatives, patterns, ranges and
// exact values of one field.

#include "cairn/lib/query_parser.h"

#include <cstring>

#include "cairn/util/choice.h"
#include "cairn/lib/constraint/constraint.h"
#include "cairn/lib/query.h"
#include "cairn/util/token.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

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

// The fields a command line may still name or give a value to: their
// display names, in field order. A field leaves the set once it has its
// value.
class field_choice : public choice {
 public:
  explicit field_choice(const smdb_table& table) : table_(table), selectable_(table.nFields(), true) {}

  bool reset() override {
    current_ = 0;
    return findSelectable();
  }
  bool next() override {
    ++current_;
    return findSelectable();
  }
  std::string getKey() const override { return table_.getFieldDisplayName(current_); }
  std::string getHelpText() override { return getKey(); }
  std::string getDescription() override { return table_.getFieldDescription(current_); }
  std::string getErrorText(const std::string& word) override {
    return word.empty() ? "unexpected argument" : "invalid argument \"" + word + "\"";
  }
  std::string getErrorText(const std::string&, std::string&) override { return {}; }
  void save() override { saved_ = current_; }
  void restore() override { current_ = saved_; }

  // Positions on the field that `word` names: its display name, or the
  // only one it begins.
  bool select(const std::string& word) { return seek(word) || match(word) == 1; }
  unsigned current() const { return current_; }
  bool selectable(unsigned fx) const { return fx < selectable_.size() && selectable_[fx]; }
  void remove(unsigned fx) { selectable_[fx] = false; }
  // The first selectable field at or after fx; the number of fields when
  // there is none.
  unsigned firstFrom(unsigned fx) const {
    while (fx < selectable_.size() && !selectable_[fx]) ++fx;
    return fx;
  }

 private:
  bool findSelectable() {
    current_ = firstFrom(current_);
    return current_ < selectable_.size();
  }

  const smdb_table& table_;
  std::vector<bool> selectable_;
  unsigned current_ = 0;
  unsigned saved_ = 0;
};

// The text of a token without the "!" that negates a plain one.
std::string word_of(const token& t) { return t.text.substr(negation(t)); }

bool begins_nocase(const std::string& text, const std::string& start) { return find_nocase(text, start, 0) == 0; }

// Whether `text` begins one of the choices that the type of field fx
// offers, ignoring case.
bool begins_a_choice(const smdb_table& table, unsigned fx, const std::string& text) {
  std::vector<std::string> choices, helps;
  if (!table.getBaseType(fx)->haveChoices("", choices, helps, nullptr, fx, token::completion)) return false;
  for (const std::string& c : choices)
    if (begins_nocase(c, text)) return true;
  return false;
}

enum class argument { none, field, value };

// What token `t` of a command line is, while the cursor stands on field fx
// and, with `named`, a field name was read whose value is still to come. A
// word that abbreviates a field name is a value of a positional field that
// takes names (a text or a named index), or one of its type's choices.
argument classify(const smdb_table& table, field_choice& fields, const token& t, bool named, unsigned fx) {
  if (t.quoting != token::plain) return argument::value;
  if (t.text.empty()) return argument::none;
  if (fields.seek(t.text)) return named ? argument::value : argument::field;
  if (named) return argument::value;
  const bool onField = fx < table.nFields();
  // Only the beginning of its own name leaves the field that selects a
  // table's type-based views.
  const bool abbreviates =
      onField && table.isTvField(fx) ? begins_nocase(table.getFieldDisplayName(fx), t.text) : fields.match(t.text) != 0;
  if (!abbreviates) return argument::value;
  if (!onField) return argument::field;
  const char* typeName = table.getBaseType(fx)->name();
  if (std::strstr(typeName, "text") || std::strstr(typeName, "NamedIndex")) return argument::value;
  return begins_a_choice(table, fx, word_of(t)) ? argument::value : argument::field;
}

// The one-field form for the iterators of the database core
// (smdb_iterator::addQuery): bound as the program starts, whenever this
// library is linked (its CMakeLists.txt keeps this unit in every link).
refp<smdb_query> read_field_query(smdb_table& table, unsigned fx, const std::string& text) {
  refp<query_parser> parser = query_parser::create(table);
  if (!parser->parseField(text, fx)) return nullptr;
  return parser->theQuery().get();
}

}  // namespace

extern "C" {
bool cairn_query_parser_bound = (bind_field_query_reader(read_field_query), true);
}

refp<query_parser> query_parser::create(smdb_table& table) { return new query_parser(table); }

query_parser::query_parser(smdb_table& table) : table_(table), theQuery_(new query(table)) {}

query_parser::~query_parser() = default;

bool query_parser::parseField(const std::string& text, unsigned fx) {
  return parseValue(fx, token(text, 0, token::none, token::plain, true));
}

void query_parser::addQuery(smdb_iterator& it) { it.addQuery(theQuery_.get()); }

bool query_parser::parseQuery(const std::vector<refp<token>>& tokens) {
  field_choice fields(table_);
  unsigned fx = fields.firstFrom(0);
  bool named = false;  // a field was named, its value is next
  for (const refp<token>& t : tokens) {
    switch (classify(table_, fields, *t, named, fx)) {
      case argument::none: return false;
      case argument::field:
        if (!fields.select(word_of(*t))) return false;
        fx = fields.current();
        named = true;
        break;
      case argument::value:
        if (!fields.selectable(fx) || !parseValue(fx, *t)) return false;
        fields.remove(fx);
        fx = fields.firstFrom(fx + 1);
        named = false;
        break;
    }
  }
  // A field named last is missing its value.
  return !named;
}

bool query_parser::parseValue(unsigned fx, const token& value) {
  // A quoted value is its only alternative. (A copy of the token would
  // carry over the count of its holders.)
  std::vector<refp<token>> split;
  std::vector<const token*> pieces;
  if (value.quoting != token::plain) {
    pieces.push_back(&value);
  } else {
    if (!value.split(split, '|')) return false;
    for (const refp<token>& p : split) pieces.push_back(p.get());
  }
  alternatives u;
  for (const token* p : pieces) {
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
