// The tokenizer: splitting lines with quotes, groups and joiners, positions
// in the outermost line, requests on the word under the cursor, failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairn/util/token.h"

namespace cairn {
namespace {

struct Expected {
  std::string text;
  unsigned position;
  token::quote quoting = token::plain;
  bool closed = true;
  token::action request = token::none;
};

bool operator==(const Expected& e, const token& t) {
  return e.text == t.text && e.position == t.position && e.quoting == t.quoting && e.closed == t.closed &&
         e.request == t.request;
}

std::string show(const std::vector<refp<token>>& tokens) {
  std::string s;
  for (const auto& t : tokens)
    s += "['" + t->text + "' @" + std::to_string(t->position) + " q" + std::to_string(t->quoting) +
         (t->closed ? "" : " open") + " r" + std::to_string(t->request) + "] ";
  return s;
}

struct SplitCase {
  const char* line;
  char separator;
  token::action request;
  bool ok;
  std::vector<Expected> tokens;
};

TEST(Token, SplitsLines) {
  const auto C = token::completion;
  const auto H = token::help;
  const SplitCase cases[] = {
      {"show  x", ' ', token::none, true, {{"show", 0}, {"x", 6}}},
      {"a \"b c\" d", ' ', token::none, true, {{"a", 0}, {"b c", 3, token::dquote}, {"d", 8}}},
      {"f {x {y} z} g", ' ', token::none, true, {{"f", 0}, {"x {y} z", 3, token::brace}, {"g", 12}}},
      {"x (a \"b) y", ' ', token::none, true, {{"x", 0}, {"a \"b", 3, token::paren}, {"y", 9}}},
      // Joiners keep an expression together, with or without blanks.
      {"a & b", ' ', token::none, true, {{"a & b", 0}}},
      {"a;b", ' ', token::none, true, {{"a;b", 0}}},
      {"p| q  r", ' ', token::none, true, {{"p| q", 0}, {"r", 6}}},
      {"x=1 ;  y=2", ' ', token::none, true, {{"x=1 ;  y=2", 0}}},
      // Quotes that do not enclose the whole word stay in its text.
      {"say \"x\"y", ' ', token::none, true, {{"say", 0}, {"\"x\"y", 4}}},
      {"\"a\"\"b\"", ' ', token::none, true, {{"\"a\"\"b\"", 0}}},
      // Characters before a group in the same word are dropped.
      {"ab(c) d", ' ', token::none, true, {{"c", 3, token::paren}, {"d", 6}}},
      // A request goes to the last word, or to the word about to be typed.
      {"show", ' ', H, true, {{"show", 0, token::plain, true, H}}},
      {"show ", ' ', C, true, {{"show", 0}, {"", 5, token::plain, true, C}}},
      {"", ' ', C, true, {{"", 0, token::plain, true, C}}},
      {"echo \"ab", ' ', C, true, {{"echo", 0}, {"ab", 6, token::dquote, false, C}}},
      {"f {x {y}", ' ', H, true, {{"f", 0}, {"x {y}", 3, token::brace, false, H}}},
      // Value lists of the query parser.
      {"a  |b|c", '|', token::none, true, {{"a", 0}, {"b", 4}, {"c", 6}}},
      {"a||  b", '|', token::none, true, {{"a", 0}, {"b", 5}}},
      {"x|", '|', C, true, {{"x", 0}, {"", 2, token::plain, true, C}}},
      // Only blanks left after a separator: the whole text comes back quoted.
      {"a|| ", '|', token::none, true, {{"a", 0}, {"a|| ", 0, token::dquote, false}}},
      // Failures: unterminated quotes and groups without a request, and a
      // closed group followed by anything but the separator.
      {"echo \"ab", ' ', token::none, false, {{"echo", 0}}},
      {"f {x", ' ', token::none, false, {{"f", 0}}},
      {"(a)b", ' ', token::none, false, {}},
      {"(a)|b", ' ', C, false, {}},
  };
  for (const SplitCase& c : cases) {
    token line(c.line, 0, c.request, token::plain, false);
    std::vector<refp<token>> out{refp<token>(new token("stale", 0, token::none, token::plain, true))};
    EXPECT_EQ(line.split(out, c.separator), c.ok) << c.line;
    bool same = out.size() == c.tokens.size();
    for (size_t i = 0; same && i < out.size(); ++i) same = c.tokens[i] == *out[i];
    EXPECT_TRUE(same) << "'" << c.line << "' gave " << show(out);
  }
}

TEST(Token, InnerTokensKnowTheirPlaceInTheOuterLine) {
  token line("set {a {b c} \"d e\"}", 0, token::none, token::plain, false);
  std::vector<refp<token>> outer, inner, innermost;
  ASSERT_TRUE(line.split(outer, ' '));
  ASSERT_EQ(outer.size(), 2u);
  ASSERT_TRUE(outer[1]->split(inner, ' '));
  ASSERT_EQ(inner.size(), 3u);
  EXPECT_TRUE((Expected{"a", 5} == *inner[0]));
  EXPECT_TRUE((Expected{"b c", 8, token::brace} == *inner[1]));
  EXPECT_TRUE((Expected{"d e", 14, token::dquote} == *inner[2]));
  ASSERT_TRUE(inner[1]->split(innermost, ' '));
  EXPECT_TRUE((Expected{"c", 10} == *innermost[1]));
}

TEST(Token, AnEmptyQuotedOrBracketedGroupSplitsIntoOneEmptyWord) {
  for (token::quote q : {token::brace, token::dquote, token::paren}) {
    token group("", 7, token::none, q, true);
    std::vector<refp<token>> out;
    ASSERT_TRUE(group.split(out, ' '));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE((Expected{"", 7} == *out[0]));
  }
  token plain("", 7, token::none, token::plain, true);
  std::vector<refp<token>> out;
  EXPECT_TRUE(plain.split(out, ' '));
  EXPECT_TRUE(out.empty());
}

TEST(Token, StringlistWritesTheLineBack) {
  for (const char* line : {"a \"b c\" (d)", "x {y {z}} w", "one"}) {
    std::vector<refp<token>> out;
    ASSERT_TRUE(token(line, 0, token::none, token::plain, false).split(out, ' '));
    EXPECT_EQ(token::stringlist(out), line);
  }
  std::vector<refp<token>> open;
  ASSERT_TRUE(token("echo \"ab", 0, token::completion, token::plain, false).split(open, ' '));
  EXPECT_EQ(token::stringlist(open), "echo \"ab\"");
}

TEST(Refp, DeletesTheObjectWithItsLastHolder) {
  struct counted : refcount {
    explicit counted(int* deaths) : deaths(deaths) {}
    ~counted() { ++*deaths; }
    int* deaths;
  };
  int deaths = 0;
  {
    refp<counted> a(new counted(&deaths));
    EXPECT_EQ(a->references, 1u);
    refp<counted> b = a;
    refp<counted> c;
    c = b;
    EXPECT_EQ(a->references, 3u);
    b = nullptr;
    c = std::move(a);
    EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): a moved-from pointer is empty
    EXPECT_EQ(c->references, 1u);
    EXPECT_EQ(deaths, 0);
  }
  EXPECT_EQ(deaths, 1);
}

TEST(Refp, ACopyOfAHeldObjectIsHeldByNobody) {
  struct counted : refcount {
    int value = 0;
  };
  refp<counted> held(new counted);
  refp<counted> other(new counted);
  refp<counted> copy(new counted(*held));
  EXPECT_EQ(copy->references, 1u);
  *other = *held;
  EXPECT_EQ(other->references, 1u);
  EXPECT_EQ(held->references, 1u);
}

}  // namespace
}  // namespace cairn
