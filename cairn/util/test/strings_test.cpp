// The string helpers: case-insensitive comparison and search, word
// splitting, replacement and suffixes.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cairn/util/token.h"

namespace cairn {
namespace {

using Words = std::vector<std::string>;

TEST(Strings, CmpNocase) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  };
  const Case cases[] = {
      {"abc", "ABC", 0},
      {"abc", "ABCD", -1},
      {"abcde", "AB", 3},
      {"b", "A", 1},
      {"A", "b", -1},
      {"", "", 0},
      {"", "xy", -2},
      {"a\xff", "A\x01", 1},
      {"Zebra", "zebrA", 0},
      // A same prefix, then a difference of case only, then a real one;
      // letters against the signs between the cases of ASCII.
      {"server-A1", "server-a2", -1},
      {"server-b", "server-A", 1},
      {"a[", "A{", -1},
      {"_", "a", 1},
      {"\xe9t\xe9", "\xc9T\xc9", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(cmp_nocase(c.a, c.b), c.result) << c.a << " / " << c.b;
}

TEST(Strings, FindNocase) {
  const auto npos = std::string::npos;
  struct Case {
    const char* text;
    const char* pattern;
    size_t start;
    size_t result;
  };
  const Case cases[] = {
      {"AAAB", "aab", 0, 1},   // a failed partial match does not hide one inside it
      {"AAAB", "", 2, 0},      // the empty pattern is found at 0 whatever the start
      {"ab", "abc", 0, npos},  // longer than the text
      {"xAbxab", "AB", 2, 4},  // from the start on
      {"xAbxab", "AB", 5, npos}, {"abc", "C", 0, 2}, {"abc", "abc", 1, npos},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find_nocase(c.text, c.pattern, c.start), c.result) << c.text << " / " << c.pattern;
}

TEST(Strings, TokenizeFamilies) {
  struct Case {
    const char* text;
    const char* delimiters;
    Words tokenize;
    Words all_delims;
  };
  const Case cases[] = {
      {"a,,b,", ",", {"a", "b"}, {"a", "", "b"}},        {",a", ",", {"a"}, {"", "a"}}, {"", ",", {}, {}},
      {"a b;c", " ;", {"a", "b", "c"}, {"a", "b", "c"}}, {";;", ";", {}, {"", ""}},
  };
  for (const Case& c : cases) {
    Words t{"kept"}, a{"kept"};
    tokenize(c.text, t, c.delimiters);
    tokenizeAllDelims(c.text, a, c.delimiters);
    Words want_t{"kept"}, want_a{"kept"};
    want_t.insert(want_t.end(), c.tokenize.begin(), c.tokenize.end());
    want_a.insert(want_a.end(), c.all_delims.begin(), c.all_delims.end());
    EXPECT_EQ(t, want_t) << c.text;
    EXPECT_EQ(a, want_a) << c.text;
    Words each{"kept"};
    EXPECT_TRUE(forEachWord(c.text, c.delimiters, [&each](std::string_view word) {
      each.emplace_back(word);
      return true;
    }));
    EXPECT_EQ(each, want_t) << c.text;
  }
  // The walk stops where the caller says.
  Words firstTwo;
  EXPECT_FALSE(forEachWord("a;b;;c", ";", [&firstTwo](std::string_view word) {
    firstTwo.emplace_back(word);
    return firstTwo.size() < 2;
  }));
  EXPECT_EQ(firstTwo, (Words{"a", "b"}));
  Words s;
  tokenizeSpace(" one\ttwo \n three  ", s);
  EXPECT_EQ(s, (Words{"one", "two", "three"}));
  // Every blank of the C locale separates; the words are appended.
  tokenizeSpace("\vfour\ffive\rsix", s);
  EXPECT_EQ(s, (Words{"one", "two", "three", "four", "five", "six"}));
  for (const char* none : {"", " \t\n\v\f\r "}) {
    Words empty;
    tokenizeSpace(none, empty);
    EXPECT_TRUE(empty.empty()) << int(none[0]);
  }
}

TEST(Strings, SearchReplace) {
  EXPECT_EQ(searchReplace("a.b.c", '.', ".."), "a..b..c");  // the replacement is not searched again
  EXPECT_EQ(searchReplace("a.b.c", '.', ""), "abc");
  EXPECT_EQ(searchReplace("<a><b>", "><", "> <"), "<a> <b>");
  EXPECT_EQ(searchReplace("aaa", "aa", "aaa"), "aaaa");
  EXPECT_EQ(searchReplace("abc", "", "x"), "abc");
  EXPECT_EQ(searchReplace("", '.', "x"), "");
}

TEST(Strings, EndsWith) {
  EXPECT_TRUE(endsWith("file.xml", ".xml"));
  EXPECT_TRUE(endsWith("file.xml", ""));
  EXPECT_TRUE(endsWith("xml", "xml"));
  EXPECT_FALSE(endsWith("ml", "xml"));
  EXPECT_FALSE(endsWith("file.xml.bak", ".xml"));
  EXPECT_TRUE(endsWith("a.xml.xml", ".xml"));
}

}  // namespace
}  // namespace cairn
