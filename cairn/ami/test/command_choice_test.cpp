// The cursor of a command choice and its lookups: whole names and
// abbreviations, what is visited, the typed lookups, the error texts and
// the built-ins' registry.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ami_testing.h"
#include "cairn/ami/command_choice.h"
#include "cairn/ami/mgmtapp_ostream.h"

namespace cairn::test {
namespace {

// Every name the choice visits, in order.
std::vector<std::string> visited(command_choice& ch) {
  // reset() and next() both tell whether the cursor stands on an entry, so a choice without
  // entries gives an empty list. The walk moves the cursor, so a position found earlier is lost.
  std::vector<std::string> names;
  for (bool more = ch.reset(); more; more = ch.next()) names.push_back(ch.getKey());
  return names;
}

bool visits(command_choice& ch, const std::string& name) {
  for (const std::string& n : visited(ch))
    if (n == name) return true;
  return false;
}

class text_stream final : public mgmtapp_ostream {
 public:
  bool out(const std::string& t) override {
    text += t;
    return true;
  }
  std::string text;
};

// A second built-in of a registered name.
class second_rows final : public amicmd_internal {
 public:
  second_rows() : amicmd_internal("rows", true, "again", false) {}
  cmdState execute(ami_words&, ami*) const override { return done; }
};

TEST(CommandChoice, AbbreviationsAndWholeNames) {
  test_tree tree;
  tree.add("d sessions");
  tree.add("d settings");
  tree.add("e ab");
  tree.add("e abc");
  tree.add("e abd");
  tree.add("f abc");
  tree.add("f abd");
  tree.add("g ab");
  struct Case {
    std::vector<const char*> dirs;
    const char* word;
    int matched;
    const char* key;  // where the cursor stands after one match
  };
  // "se" begins both sessions and settings, hence 2; "ses" leaves one. Case is ignored, and "ab"
  // gives 1 although abc and abd begin with it too, because a whole name ends the search.
  const Case cases[] = {
      {{"d"}, "se", 2, ""}, {{"d"}, "ses", 1, "sessions"}, {{"d"}, "SESSIONS", 1, "sessions"},
      {{"d"}, "x", 0, ""},  {{"e"}, "ab", 1, "ab"},  // the whole name sorts first
  };
  for (const Case& k : cases) {
    std::set<const amidir*> dirs;
    for (const char* d : k.dirs) dirs.insert(amidir::getDir(d));
    command_choice ch(dirs, false, false, false, nullptr);
    EXPECT_EQ(ch.match(k.word), k.matched) << k.word;
    if (k.matched == 1) {
      EXPECT_EQ(ch.getKey(), k.key) << k.word;
    }
  }
  // Two directories: "abc" and "abd" visited before "ab" make it ambiguous.
  const amidir* f = amidir::getDir("f");
  const amidir* g = amidir::getDir("g");
  // The set is ordered by pointer value, so which directory comes first depends on where the two
  // were allocated.
  std::set<const amidir*> two{f, g};
  command_choice ch(two, false, false, false, nullptr);
  const bool fFirst = *two.begin() == f;
  // With f first, abc and abd are counted as abbreviations before the whole name is reached,
  // giving 2. With g first, ab is met at once and the answer is 1.
  EXPECT_EQ(ch.match("ab"), fFirst ? 2 : 1);
  command_choice d(amidir::getDir("d"), false, false, nullptr);
  // Where match("se") counts 2 in this directory, ambiguous_match() settles on the first candidate
  // and puts the cursor there.
  EXPECT_EQ(d.ambiguous_match("se"), 1);
  EXPECT_EQ(d.getKey(), "sessions");
}

TEST(CommandChoice, HiddenEntriesAreNeitherMatchedNorListed) {
  test_tree tree;
  tree.add("d secret", "a test command", false);
  tree.add("d shown");
  command_choice ch(amidir::getDir("d"), false, false, nullptr);
  EXPECT_EQ(ch.match("secret"), 0);
  EXPECT_FALSE(ch.seek("secret"));
  EXPECT_EQ(visited(ch), std::vector<std::string>{"shown"});
  ch.includeHidden = true;
  EXPECT_EQ(ch.match("secret"), 1);
  EXPECT_TRUE(visits(ch, "secret"));
  EXPECT_TRUE(visits(ch, "enable"));  // and the built-ins below the top level
}

TEST(CommandChoice, TheBuiltinsAreVisitedFirstAtTheTopLevel) {
  test_tree tree;
  tree.add("vSwitch vRouter x");
  command_choice root(amirootp, false, false, nullptr);
  // The first name is the registry's first and the last is the tree's single top entry, so the
  // built-ins come ahead of the directory. Inside vSwitch vRouter only x is visited until hidden
  // entries are included.
  EXPECT_EQ(visited(root).front(), command_choice::internal_cmds->front().name);
  EXPECT_EQ(visited(root).back(), "vSwitch");
  command_choice inner(amidir::getDir("vSwitch vRouter"), false, false, nullptr);
  EXPECT_EQ(visited(inner), std::vector<std::string>{"x"});
  inner.includeHidden = true;
  EXPECT_TRUE(visits(inner, "enable"));
}

TEST(CommandChoice, TheTypedAndScopedLookups) {
  test_tree tree;
  tree.add("d import");
  tree.add("d run", "a test command", true, amicmd::smdbmodify);
  command_choice root(amirootp, false, false, nullptr);
  EXPECT_TRUE(root.seek("import"));
  EXPECT_TRUE(root.onBuiltin());
  command_choice d(amidir::getDir("d"), false, true, nullptr);
  ASSERT_TRUE(d.seek("import"));
  EXPECT_FALSE(d.onBuiltin());  // the built-in without scope only from the root alone
  std::set<const amidir*> two{amirootp, amidir::getDir("d")};
  // With the root and d searched together, the tree's import wins over the built-in of that name,
  // whichever pointer sorts first.
  command_choice both(two, false, false, false, nullptr);
  ASSERT_TRUE(both.seek("import"));
  EXPECT_FALSE(both.onBuiltin());

  // An abbreviation is accepted for the show type and lands on runningConfig; the same word with
  // the modify type finds nothing at the root, as the modify command run is in d.
  EXPECT_TRUE(root.seekWType("run", amicmd::smdbshow));
  EXPECT_EQ(root.getKey(), "runningConfig");
  EXPECT_FALSE(root.seekWType("run", amicmd::smdbmodify));
  EXPECT_TRUE(d.seekWType("run", amicmd::smdbmodify));
  EXPECT_FALSE(d.seekWType("ru", amicmd::command));  // type 1: the whole name
  amicmd::cmdtype modify = amicmd::smdbmodify;
  EXPECT_TRUE(d.seekCmdType("r", modify));
  EXPECT_EQ(d.match_lastTok("r", amicmd::smdbmodify), 1);
  // import was added without a type, so it is not counted among the modify commands.
  EXPECT_EQ(d.match_lastTok("i", amicmd::smdbmodify), 0);

  // In this mode quit is left out of seek() and match() alike; clearing the flag brings it back
  // without a new choice.
  root.ftpMode = true;
  EXPECT_FALSE(root.seek("quit"));
  EXPECT_EQ(root.match("qui"), 0);
  root.ftpMode = false;
  EXPECT_EQ(root.match("qui"), 1);
}

TEST(CommandChoice, ErrorTextsAndTheBuiltinRegistry) {
  test_tree tree;
  command_choice ch(amirootp, false, false, nullptr);
  EXPECT_EQ(ch.getErrorText("zz"), "\"zz\" is not a recognized command");
  ch.dirsOnly = true;
  EXPECT_EQ(ch.getErrorText("zz"), "\"zz\" is not a recognized directory");

  const size_t before = command_choice::internal_cmds->size();
  const amicmd* first = nullptr;
  for (const amidir::entry& e : *command_choice::internal_cmds)
    if (e.name == "rows") first = e.cmd;
  // Static, so the object outlasts the test. The registry must keep its size and the pointer saved
  // in `first`, which shows that the earlier command stays.
  static const second_rows twice;
  EXPECT_EQ(command_choice::internal_cmds->size(), before);
  for (const amidir::entry& e : *command_choice::internal_cmds)
    if (e.name == "rows") {
      EXPECT_EQ(e.cmd, first);
    }

  text_stream out;
  EXPECT_TRUE(command_choice::printCommands(out));
  EXPECT_NE(out.text.find("\ndbg (hidden)"), std::string::npos);
  EXPECT_NE(out.text.find("\nrows\n"), std::string::npos);
}

TEST(CommandChoice, PoppingDirectoriesOffTheSet) {
  test_tree tree;
  tree.add("a x", "a test command", true, amicmd::smdbshow);
  tree.add("b y");
  std::set<const amidir*> two{amidir::getDir("a"), amidir::getDir("b")};
  command_choice ch(two, false, false, false, nullptr);
  amicmd::cmdtype show = amicmd::smdbshow;
  // Only a holds an x of the show type, so a is what leaves the set; deleteDir() then removes b by
  // name.
  ch.popBack(show, "x");
  EXPECT_EQ(ch.dirs, std::set<const amidir*>{amidir::getDir("b")});
  ch.deleteDir("b");
  EXPECT_TRUE(ch.dirs.empty());
}

}  // namespace
}  // namespace cairn::test
