// The policy language's tests as a rule meets them: relations on a field's
// number, length and text, the named-cookie test, the client-address
// prefix, the logic operators' short cuts and the context's connection
// flags; and the wildcard relation over its two fields.
#include <gtest/gtest.h>

#include <string>

#include "ope_language.h"

namespace ObjectPolicy::test {
namespace {

using OpeRelations = Language;

// A relation on an absent field fails whichever way it is phrased, so iNE and sNE are not simply
// the opposites of iEQ and sEQ here: iEQ 0 and iNE 5 are both false. The l relations still
// compare, with the length 0, so lNE 5 and lLT 1 hold.
TEST_F(OpeRelations, AnAbsentFieldIsInNoRelationButHasTheLengthZero) {
  duza::Delineation absentField{};
  // The field's handle goes last on each command: "iEQ 0" becomes "iEQ 0 <handle>".
  const std::string dr = " " + std::to_string(field(absentField));
  const struct {
    const char* command;
    bool expected;
  } cases[] = {
      {"iEQ 0", false},       {"iNE 5", false},    {"iLT 5", false},   {"iGE 0", false}, {"sEQ {}", false},
      {"sNE a", false},       {"sLT a", false},    {"sGT a", false},   {"sLE a", false}, {"sGE {}", false},
      {"contains -1", false}, {"kC close", false}, {"lEQ 0", true},    {"lNE 5", true},  {"lLT 1", true},
      {"lGT 0", false},       {"absent", true},    {"present", false},
  };
  for (const auto& c : cases) EXPECT_EQ(holds(c.command + dr), c.expected) << c.command;
}

// The value 4294967295 is the largest 32-bit number. Compared as signed it would be -1, and iLT 1
// would hold. The constant -1 wraps to the same 32 bits, so iEQ -1 holds. With the field on the
// left, iGT 1 asks whether the field is above 1.
TEST_F(OpeRelations, NumbersCompareUnsignedWithTheFieldOnTheLeft) {
  parse("POST / HTTP/1.1\r\nContent-Length: 4294967295\r\n\r\n");
  const struct {
    const char* command;
    bool expected;
  } cases[] = {
      {"iGT 1", true}, {"iLT 1", false},         {"iEQ -1", true},          {"iEQ 4294967295", true},
      {"iNE 1", true}, {"iGE 4294967295", true}, {"iLE 4294967294", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(holds(c.command + std::string(" $::DR(CONTENT_LENGTH)")), c.expected) << c.command;
}

// The first byte that differs decides, whatever the lengths: "ab" is below "b". Length decides
// only when one text runs out: "abc" against "ab" agrees for two bytes, so the longer one is
// greater.
TEST_F(OpeRelations, TextsCompareByteForByteAndAPrefixIsTheSmaller) {
  const struct {
    const char* text;
    const char* constant;
    bool lt, le, eq, ne, ge, gt;
  } cases[] = {
      {"ab", "b", true, true, false, true, false, false},
      {"abc", "ab", false, false, false, true, true, true},
      {"B", "a", true, true, false, true, false, false},  // case counts: 'B' is below 'a'
      {"ab", "ba", true, true, false, true, false, false},
      {"ab", "ab", false, true, true, false, true, false},
      {"", "", false, true, true, false, true, false},  // a present empty field is the empty text
      {"", "a", true, true, false, true, false, false},
      {"\xe9", "z", false, false, false, true, true, true},  // bytes are unsigned
  };
  for (const auto& c : cases) {
    TextField text(c.text);
    // The braces keep the constant one Tcl word, so an empty constant still counts as an argument
    // and the handle stays in its place.
    const std::string args = std::string(" {") + c.constant + "} " + std::to_string(field(text.entry));
    SCOPED_TRACE(std::string(c.text) + " against " + c.constant);
    // All six relations are asked of each row, so each one is checked together with its opposite:
    // sLT with sGE, sLE with sGT, sEQ with sNE.
    EXPECT_EQ(holds("sLT" + args), c.lt);
    EXPECT_EQ(holds("sLE" + args), c.le);
    EXPECT_EQ(holds("sEQ" + args), c.eq);
    EXPECT_EQ(holds("sNE" + args), c.ne);
    EXPECT_EQ(holds("sGE" + args), c.ge);
    EXPECT_EQ(holds("sGT" + args), c.gt);
  }
}

TEST_F(OpeRelations, LengthsAndMasks) {
  parse("HEAD /abc HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(holds("lEQ 4 $::DR(URI)"));
  EXPECT_TRUE(holds("lGT 3 $::DR(URI)"));
  EXPECT_FALSE(holds("lLT 4 $::DR(URI)"));
  // The constant is a bit mask, and one shared bit is enough: 6 & 4 is 4, which is not 0, though
  // it is not the whole mask either. For OPTIONS, 6 & 1 is 0 and the relation fails.
  EXPECT_TRUE(holds("contains 6 $::DR(METHOD)"));  // HEAD: 4
  EXPECT_TRUE(holds("kC head $::DR(METHOD)"));
  EXPECT_FALSE(holds("kC GET $::DR(METHOD)"));
  // A second parse replaces the method that $::DR(METHOD) reads, so the same command can give
  // another answer.
  parse("OPTIONS * HTTP/1.1\r\n\r\n");
  EXPECT_FALSE(holds("contains 6 $::DR(METHOD)"));  // OPTIONS: 1
  EXPECT_TRUE(holds("contains 1 $::DR(METHOD)"));
}

// The search for SID passes over sid, whose case differs, and SIDX, which is longer, and stops at
// SID=0x1f. If the relation fails on that value, the later SID=7 is not tried. The relation in
// brackets is given no field of its own; it is applied to the cookie's value, as a number under
// iHAS and as text under sHAS.
TEST_F(OpeRelations, OnlyTheFirstCookieOfTheNameIsTested) {
  parse("GET / HTTP/1.1\r\nCookie: sid=5; SIDX=7; SID=0x1f; SID=7; name=\"v 1\"; e=\r\n\r\n");
  const struct {
    const char* command;
    bool expected;
  } cases[] = {
      {"iHAS SID [iEQ 7]", false},      // the first SID is 31
      {"iHAS SID [iEQ 31]", true},      // "0x1f" as strtoul reads it
      {"iHAS sid [iEQ 5]", true},       // case counts in the name
      {"sHAS name [sEQ {v 1}]", true},  // the quotes are removed
      {"sHAS name [lEQ 3]", true},
      {"sHAS e [sEQ {}]", true},  // present and empty
      {"sHAS e [lEQ 0]", true},
      {"iHAS SIDX [contains 4]", true},  // 7 & 4
      {"sHAS SI [sEQ 7]", false},        // a prefix of a name is not the name
      {"sHAS name [matches {v *}]", true},
  };
  for (const auto& c : cases) EXPECT_EQ(holds(c.command), c.expected) << c.command;
}

TEST_F(OpeRelations, ANameNoCookieHasLeavesTheRelationUnevaluated) {
  parse("GET / HTTP/1.1\r\nCookie: a=1; b\r\n\r\n");
  int calls = 0;
  // Counting is set to answer true, so a false result with calls still at 0 shows that the missing
  // cookie decided, not the relation. Each check makes a new Counting, but they all add to the
  // same calls.
  const std::string relation = std::to_string(add(std::make_unique<Counting>(true, &calls)));
  EXPECT_FALSE(holds("iHAS nope " + relation));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(holds("iHAS b " + std::to_string(add(std::make_unique<Counting>(true, &calls)))));
  EXPECT_EQ(calls, 0);  // an element without "=" has no value of the name
  // The counterpart to the checks above: a=1 is found, and the relation runs exactly once.
  EXPECT_TRUE(holds("iHAS a " + std::to_string(add(std::make_unique<Counting>(true, &calls)))));
  EXPECT_EQ(calls, 1);
  parse("GET / HTTP/1.1\r\n\r\n");
  EXPECT_FALSE(holds("iHAS a " + std::to_string(add(std::make_unique<Counting>(true, &calls)))));
  EXPECT_EQ(calls, 1);  // no Cookie header at all
}

// The addresses are numbers with the first octet in the top byte: 167772160 is 0x0A000000, or
// 10.0.0.0. With prefix 8 only the top byte counts, so 0x0AFFFFFF matches and 0x0B000001 does not.
// Prefix 0 must match any client; it needs care in code that builds the mask, since shifting a
// 32-bit value by 32 is undefined in C++. Prefix 32 compares every bit.
TEST_F(OpeRelations, TheClientAddressPrefix) {
  const struct {
    const char* command;
    uint32_t client;
    bool expected;
  } cases[] = {
      {"ipM 167772160 8", 0x0A000000, true},  {"ipM 167772160 8", 0x0AFFFFFF, true},
      {"ipM 167772160 8", 0x0B000001, false}, {"ipM 167772160 0", 0xC0A80101, true},
      {"ipM 167772161 24", 0x0A0000FE, true},  // the address is masked when built
      {"ipM 167772161 32", 0x0A000001, true}, {"ipM 167772161 32", 0x0A000002, false},
  };
  for (const auto& c : cases) {
    context_.clientAddress = c.client;
    EXPECT_EQ(holds(c.command), c.expected) << c.command << " " << std::hex << c.client;
  }
}

// A false left decides AND and NAND, a true left decides OR and NOR; those rows expect 0 calls on
// the right. The negated pair skips the right in the same places and only turns the result round.
TEST_F(OpeRelations, TheOperatorsEvaluateTheRightOnlyWhenTheLeftDoesNotDecide) {
  const struct {
    const char* op;
    bool left, right, expected;
    int rightCalls;
  } cases[] = {
      {"AND", false, true, false, 0},  {"AND", true, false, false, 1}, {"AND", true, true, true, 1},
      {"NAND", false, false, true, 0}, {"NAND", true, true, false, 1}, {"OR", true, false, true, 0},
      {"OR", false, true, true, 1},    {"OR", false, false, false, 1}, {"NOR", true, false, false, 0},
      {"NOR", false, false, true, 1},
  };
  for (const auto& c : cases) {
    // The counters start afresh in each row, so the counts belong to a single evaluation.
    int leftCalls = 0;
    int rightCalls = 0;
    const std::string left = std::to_string(add(std::make_unique<Counting>(c.left, &leftCalls)));
    const std::string right = std::to_string(add(std::make_unique<Counting>(c.right, &rightCalls)));
    EXPECT_EQ(holds(std::string(c.op) + " " + left + " " + right), c.expected) << c.op << c.left << c.right;
    EXPECT_EQ(leftCalls, 1);
    EXPECT_EQ(rightCalls, c.rightCalls) << c.op << c.left << c.right;
  }
  EXPECT_TRUE(holds("NOT [F]"));
  EXPECT_FALSE(holds("NOT [T]"));
  // Tcl runs the inner brackets first, so the nested rule is built from the inside out and each
  // operator receives handles.
  EXPECT_TRUE(holds("AND [NOT [F]] [OR [F] [T x y]]"));
}

// In these rows CD holds when forceConnection is set and forceKeepAlive differs from keepalive. CI
// needs, besides that, a forceKeepAlive that differs from version11, because HTTP/1.1 stays open
// and HTTP/1.0 closes without a header saying so.
TEST_F(OpeRelations, TheConnectionFlagsOfAKeepAliveMessage) {
  const struct {
    bool version11, forceConnection, forceKeepAlive, keepalive;
    bool del, ins;
  } cases[] = {
      {true, true, false, true, true, true},     // HTTP/1.1 kept open, asked to close
      {false, true, false, true, true, false},   // HTTP/1.0 kept open: closing is its default
      {true, false, false, true, false, false},  // nothing forced
      {true, true, true, true, false, false},    // already what is asked
      {false, true, true, false, true, true},
  };
  for (const auto& c : cases) {
    context_.version11 = c.version11;
    context_.forceConnection = c.forceConnection;
    context_.forceKeepAlive = c.forceKeepAlive;
    context_.keepalive = c.keepalive;
    EXPECT_EQ(holds("CD"), c.del) << c.version11 << c.forceConnection << c.forceKeepAlive;
    EXPECT_EQ(holds("CI"), c.ins) << c.version11 << c.forceConnection << c.forceKeepAlive;
  }
  // The two flags get opposite values, so a predicate reading the other one's flag would fail.
  context_.insertSetCookie = true;
  context_.insertSslCipher = false;
  EXPECT_TRUE(holds("SCI"));
  EXPECT_FALSE(holds("SSLI"));
}

// The automaton's answers (it backtracks no further than the last "*"),
// through the relation on its own field and on a cookie's value.
TEST_F(OpeRelations, TheWildcardRelationOnItsFieldAndOnACookiesValue) {
  // Several rows differ from a matcher with full backtracking. For "*abc" on "ababc", the first
  // "ab" matches, then "a" comes where "c" is wanted. That "a" is not tried again as a new start,
  // and the remaining "bc" has none, so the answer is false. "x..gif" and "aab" fail in the same
  // way.
  const struct {
    const char* pattern;
    const char* text;  // null: an absent field
    bool expected;
  } cases[] = {
      {"", "", true},
      {"", nullptr, true},
      {"", "a", false},
      {"*", "", true},
      {"*", "abc", true},
      {"**", nullptr, true},
      {"a", "A", false},
      {"a", "ab", false},
      {"ab*", "ab", true},
      {"ab*", "abcd", true},
      {"ab*", "a", false},
      {"*.gif", "a.b.gif", true},
      {"*.gif", "x..gif", false},
      {"*.html", "a.htm.html", false},
      {"*/cgi-bin/*", "/x/cgi-bin/y", true},
      {"*/cgi-bin/*", "/cgi/cgi-bin/y", false},
      {"*abc", "ababc", false},
      {"*ab", "xab", true},
      {"*ab", "aab", false},
      {"a*b", "ab", true},
      {"a*b", "abb", true},
      {"a*b", "acbd", false},
      {"?", "", false},
      {"?", "ab", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*?a", "xa", true},
      {"*?a", "xya", false},
      {"a*b*", "axxbyy", true},
      {"a*b*", "axx", false},
      {"*a*", "bab", true},
      {"*a*", "bbb", false},
      {"a**b", "axb", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + (c.text != nullptr ? c.text : "(absent)"));
    duza::Delineation absentField{};
    TextField text(c.text != nullptr ? c.text : "");
    const uint32_t bound = field(c.text != nullptr ? text.entry : absentField);
    // "*" with a field is a presence test, with the same answers here.
    Predicate* built = predicate("matches {" + std::string(c.pattern) + "} " + std::to_string(bound));
    ASSERT_NE(built, nullptr);
    EXPECT_EQ((*built)(&context_), c.expected);
    // The cast gives null when the command built another kind of predicate, as it may for "*", and
    // the check on the constant is then passed over.
    if (auto* glob = dynamic_cast<Matches*>(built)) {
      EXPECT_EQ(glob->constant, nullptr);  // the pattern is not kept
    }
    // An absent field has no counterpart in the cookie form below, where "c=" is a value that is
    // present and empty.
    if (c.text == nullptr) continue;
    // The text is placed in the header as it is, so a new row's text must hold no ";" or line end,
    // which would cut the value short.
    parse("GET / HTTP/1.1\r\nCookie: c=" + std::string(c.text) + "\r\n\r\n");
    EXPECT_EQ(holds("sHAS c [matches {" + std::string(c.pattern) + "}]"), c.expected);
  }
}

}  // namespace
}  // namespace ObjectPolicy::test
