// The command history: storing, walking and searching.

#include "cairn/util/history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cairn {
namespace {

history with(const std::vector<std::string>& lines, uint32_t limit = 50) {
  history h(limit);
  for (const std::string& l : lines) h.push(l);
  return h;
}

TEST(History, StoresLinesWithoutLeadingBlanks) {
  struct Case {
    std::string line;
    bool stored;
    std::string as;
  };
  const Case cases[] = {
      {"   show", true, "show"}, {"", false, ""}, {"   ", false, ""}, {"\tx", true, "\tx"}, {"a  b ", true, "a  b "},
  };
  for (const Case& c : cases) {
    history h;
    EXPECT_EQ(h.push(c.line), c.stored) << c.line;
    std::string got = "unchanged";
    EXPECT_EQ(h.getbynum(1, got), c.stored);
    EXPECT_EQ(got, c.stored ? c.as : "unchanged");
  }
}

TEST(History, KeepsTheNewestLinesUpToItsLimit) {
  history h;
  for (int i = 1; i <= 60; ++i) h.push("line" + std::to_string(i));
  EXPECT_EQ(h.size(), 50u);
  std::string got;
  EXPECT_FALSE(h.getbynum(5, got));
  EXPECT_FALSE(h.getbynum(10, got));
  EXPECT_TRUE(h.getbynum(11, got));
  EXPECT_EQ(got, "line11");
  int n = -1;
  EXPECT_TRUE(h.getbynumoffset(n, got));
  EXPECT_EQ(got, "line60");
  EXPECT_EQ(n, 60);
  n = -61;  // absolute 0
  got = "kept";
  EXPECT_FALSE(h.getbynumoffset(n, got));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(got, "kept");
}

TEST(History, WalksBackToTheOldestAndForwardToTheTypedText) {
  history h = with({"a", "b", "c"});
  std::string line = "x";
  const char* back[] = {"c", "b", "a"};
  for (const char* want : back) {
    ASSERT_TRUE(h.getprev(line));
    EXPECT_EQ(line, want);
  }
  EXPECT_FALSE(h.getprev(line));
  EXPECT_EQ(line, "a");
  const char* forward[] = {"b", "c", "x"};
  for (const char* want : forward) {
    ASSERT_TRUE(h.getnext(line));
    EXPECT_EQ(line, want);
  }
  EXPECT_FALSE(h.getnext(line));
  EXPECT_EQ(line, "x");
}

TEST(History, AnEmptyHistoryHasNothingToGive) {
  history h;
  std::string line = "typed";
  EXPECT_FALSE(h.getprev(line));
  EXPECT_FALSE(h.getnext(line));
  EXPECT_FALSE(h.getprevbystring(line));
  EXPECT_EQ(line, "typed");
}

TEST(History, ResetStartsTheNextWalkAtTheNewestLine) {
  history h = with({"a", "b"});
  std::string line;
  h.getprev(line);
  h.getprev(line);
  EXPECT_EQ(line, "a");
  h.reset();
  line = "y";
  ASSERT_TRUE(h.getprev(line));
  EXPECT_EQ(line, "b");
  ASSERT_TRUE(h.getnext(line));
  EXPECT_EQ(line, "y");
}

TEST(History, PrefixSearchFindsLinesThatBeginLikeTheTypedText) {
  history h = with({"show a", "set b", "show c"});
  std::string line = "sh";
  struct Step {
    bool backwards;
    bool found;
    const char* line;
  };
  const Step steps[] = {
      {true, true, "show c"},  {true, true, "show a"}, {true, false, "show a"},
      {false, true, "show c"}, {false, true, "sh"},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(h.getbystring(s.backwards, line), s.found);
    EXPECT_EQ(line, s.line);
  }
}

TEST(History, ASearchAfterTheUserChangedTheLineStartsAfresh) {
  history h = with({"set x", "show a", "set b"});
  std::string line = "se";
  ASSERT_TRUE(h.getprevbystring(line));
  EXPECT_EQ(line, "set b");
  line = "show";  // edited: it no longer begins with the walk's text "se"
  ASSERT_TRUE(h.getprevbystring(line));
  EXPECT_EQ(line, "show a");
  ASSERT_TRUE(h.getnextbystring(line));
  EXPECT_EQ(line, "show");  // the changed text is the new walk's own
}

TEST(History, ASearchForNewTextThatFailsEndsTheWalk) {
  history h = with({"a1", "b1", "a2"});
  std::string line = "a";
  ASSERT_TRUE(h.getprevbystring(line));
  EXPECT_EQ(line, "a2");
  line = "zz";  // not the walk's text: a new search that finds nothing
  EXPECT_FALSE(h.getprevbystring(line));
  EXPECT_EQ(line, "zz");
  line = "q";
  ASSERT_TRUE(h.getprev(line));  // the walk was ended by the new search
  EXPECT_EQ(line, "a2");
}

TEST(History, AWalkOnTheOldestLineSurvivesPushesThatDropIt) {
  history h = with({"a", "b", "c"}, 3);
  std::string line;
  h.getprev(line);
  h.getprev(line);
  h.getprev(line);
  EXPECT_EQ(line, "a");
  h.push("d");  // drops "a": the walk rests on "b", the oldest
  EXPECT_FALSE(h.getprev(line));
  EXPECT_EQ(line, "a");
  h.push("e");  // drops "b", where the walk's position was
  h.push("f");
  EXPECT_FALSE(h.getprev(line));
  ASSERT_TRUE(h.getnext(line));
  EXPECT_EQ(line, "d");
}

}  // namespace
}  // namespace cairn
