// Key classification.

#include "cairn/platform/ppc/term.h"

#include <gtest/gtest.h>

namespace cairn {
namespace {

TEST(Term, ClassifiesTheBytesTypedSoFar) {
  struct Case {
    std::string keys;
    term::token token;
  };
  const Case cases[] = {
      {"\x1b", term::partial},
      {"\x1b[", term::partial},
      {"\x1b[H", term::home},
      {"\x1b[A", term::up},
      {"\x1bOA", term::up},
      {"\x10", term::up},
      {"\x1b[P", term::deleteChar},
      {"\x1bx", term::unmatched},
      {"a", term::printable},
      {"\x0f", term::unmatched},
      {"\r", term::enter},
      {"\n", term::enter},
      {"\x7f", term::backspace},
      {"\x08", term::backspace},
      {"\x1b\x08", term::deleteWordLeft},
      {"\x1b\x1b", term::escEsc},
      {"?", term::help},
      {"\t", term::complete},
      {"\"", term::quote},
      {"{", term::openBrace},
      {"}", term::closeBrace},
      {"\x16", term::toggleMask},
      {"\x1a", term::endOfInput},
      {"\x03", term::interrupt},
      {"\x1bp", term::searchBack},
      {"\x1bN", term::searchForward},
      {"\x1b[Cx", term::right},
      {"\x1b"
       "f",
       term::wordRight},
      {"\x1b"
       "D",
       term::deleteWordRight},
      {" ", term::printable},
      {"\xc3\xa9", term::unmatched},
  };
  for (const Case& c : cases) EXPECT_EQ(term::match(c.keys), c.token) << testing::PrintToString(c.keys);
}

TEST(Term, OneEntryTellsAMatchAPrefixAndAMiss) {
  const term::keyseq up{"\x1b[A", term::up};
  term::token t = term::unmatched;
  EXPECT_TRUE(term::matchOne(up, "\x1b[A", t));
  EXPECT_EQ(t, term::up);
  EXPECT_TRUE(term::matchOne(up, "\x1b", t));
  EXPECT_EQ(t, term::partial);
  EXPECT_FALSE(term::matchOne(up, "\x1b[B", t));
  EXPECT_EQ(term::nkeyseqs, 46);
}

}  // namespace
}  // namespace cairn
