// The nesting Tcl's parser reaches on a text, by Tcl's own rules: what
// substitutes and what does not, where the parse stops, the ways a command
// reads a word, and prefixes that end open.
#include <gtest/gtest.h>

#include <string>

#include "cairn/ami/tcl_nesting.h"

namespace cairn::test {
namespace {

std::string repeated(const std::string& piece, size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += piece;
  return text;
}

// n substitutions one inside the other, closed.
std::string nested(size_t n) { return repeated("[", n) + "list" + repeated("]", n); }

TEST(TclNesting, ScriptsNestAsTclParsesThem) {
  struct Case {
    std::string text;
    unsigned depth;
  };
  const Case cases[] = {
      {"", 0},
      {"set a b; puts $a", 0},
      {"puts [a [b [c]]]", 3},
      {"[a][b][c]", 1},
      {"{[[[[}", 0},         // braces substitute nothing
      {"\"[a [b]]\"", 2},    // quotes do
      {"x\"[a [b]]\"", 2},   // a quote inside a word is a character
      {"\\[\\[\\[", 0},      // escaped
      {"\\\\[a]", 1},        // an escaped backslash escapes nothing more
      {"$a($b($c(x)))", 3},  // array indexes nest
      {"$a([b [c]])", 3},
      {"$ns::a([b])", 2},
      {"${a(}[b]", 1},              // a braced name holds no index
      {"$a:(x) [b]", 1},            // one colon ends the name
      {"# [[[[\n[a]", 1},           // a comment to the end of its line
      {"# [[[[\\\n[[a]]\n[a]", 1},  // a backslash-newline goes on with it
      {"[# ] ]\n]", 1},             // a comment in a substitution, to its line's end
      {"[a \"]\" [b]]", 2},         // a quoted word in a substitution keeps its ']'
      {"[a {]} [b]]", 2},           // and a braced one
      {"[a $x(]) [b]]", 2},         // and an index
      {"{*}[a [b]]", 2},            // expansion: the rest is a word of its own
      {"{*}{[a]}", 0},
      {"[[[[", 4},            // missing ']': Tcl got this deep
      {"[a]x]", 1},           // ']' is a character outside a substitution
      {"{a}[[[[b]]]]", 0},    // extra characters after a brace: Tcl stops
      {"\"a\"[[[[b]]]]", 0},  // and after a quote
      {"set a \\\n[b]", 1},   // a backslash-newline between words
  };
  for (const Case& c : cases) EXPECT_EQ(tcl_script_nesting(c.text), c.depth) << c.text;
}

TEST(TclNesting, TheBoundIsThirtyTwoLevelsAndTheCountStopsBeyondIt) {
  EXPECT_TRUE(tcl_script_fits(nested(kMaxTclNesting)));
  EXPECT_FALSE(tcl_script_fits(nested(kMaxTclNesting + 1)));
  EXPECT_TRUE(tcl_script_fits(repeated("$a(", kMaxTclNesting)));
  EXPECT_FALSE(tcl_script_fits(repeated("$a(", kMaxTclNesting + 1)));
  for (size_t n : {400, 5000, 100000}) EXPECT_EQ(tcl_script_nesting(repeated("[", n)), kMaxTclNesting + 1) << n;
  // A name of characters beyond ASCII: whether "(" opens an index depends
  // on the locale Tcl reads it in.
  EXPECT_EQ(tcl_script_nesting("$\xc3\xa9(x)"), kMaxTclNesting + 1);
  EXPECT_EQ(tcl_script_nesting("$\xc3\xa9 [a]"), 1u);
}

// A word that one command parses as a script may be read by another as
// subst or expr reads it: braces and backslashes hide nothing then.
TEST(TclNesting, AWordFitsOnlyIfEveryReadingOfItDoes) {
  const std::string deep = nested(kMaxTclNesting + 1);
  struct Case {
    std::string text;
    bool script, word;
  };
  const Case cases[] = {
      {nested(kMaxTclNesting), true, true},
      {"{" + deep + "}", true, false},  // subst reads braces as characters
      {"\\" + deep, true, false},       // subst -nobackslashes: '\\' is a character
      {"{" + repeated("[", 40) + "}", true, false},
      {"puts " + repeated("[a] $b ", 100), true, true},  // many, none inside another
      {"puts " + repeated("{[}", 40), true, false},      // subst: each '[' opens in the word of the last
      {deep, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tcl_script_fits(c.text), c.script) << c.text;
    EXPECT_EQ(tcl_word_fits(c.text), c.word) << c.text;
  }
}

TEST(TclNesting, APrefixEndsClosedOnlyBetweenOrAfterWords) {
  for (const char* closed : {"", "puts", "puts x ", "puts [a] {b} \"c\"", "a\\\\", "{*}"})
    EXPECT_TRUE(tcl_script_ends_closed(closed)) << closed;
  for (const char* open :
       {"puts \"", "puts {", "puts [a", "puts $a(", "puts ${a", "puts x ;# note", "puts x\\", "{a}b"})
    EXPECT_FALSE(tcl_script_ends_closed(open)) << open;
}

}  // namespace
}  // namespace cairn::test
