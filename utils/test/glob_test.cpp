// Glob matching and the file-name part of a path.

#include <gtest/gtest.h>

#include "utils/fileutil.h"

namespace utils {
namespace {

TEST(Glob, MatchesAsTclsCaseSensitiveStringMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"*.cfg", "a.cfg", true},
      {"*.cfg", "a.cfg.bak", false},
      {"*.cfg", ".cfg", true},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"?", "a", true},
      {"?", "", false},
      {"??", "\xc3\xa9x", true},
      {"?", "\xe2\x82\xac", true},
      {"[a-c]x", "bx", true},
      {"[c-a]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[abc]", "c", true},
      {"[\xc3\xa9]", "\xc3\xa9", true},
      {"[a-c", "b", true},
      {"[a-c", "bz", false},
      {"[a-", "a", false},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a\\", "a", false},
      {"CFG", "cfg", false},
      {"*[0-9]", "file7", true},
      {"x*", "y", false},
      {"**a", "ba", true},
  };
  for (const Case& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(Glob, TheFileNamePartOfAPath) {
  EXPECT_EQ(extract_file("/a"), nullptr);
  EXPECT_STREQ(extract_file("a/b"), "b");
  EXPECT_STREQ(extract_file("c"), "c");
  EXPECT_STREQ(extract_file("/ftl0/x/cfg.txt"), "cfg.txt");
  EXPECT_STREQ(extract_file("/ftl0/"), "");
}

}  // namespace
}  // namespace utils
