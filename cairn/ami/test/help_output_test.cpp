// What a session prints of the help entries, usage elements and completion
// choices that a line collected, as the terminal shows it.

#include <gtest/gtest.h>

#include <string>

#include "ami_testing.h"

namespace cairn::test {
namespace {

// Each test runs its steps in a session through in_session and compares the returned terminal
// text, exact to the blank and the line end, with a spelled-out expectation. The case tables pair
// a collecting step, which fills the session's queues of help entries, options or choices, with
// one listing call that prints and empties them. Two later tests reach the same listings through
// process and a small tree that test_tree holds. Columns are written as blanks(n), so a changed
// width shows up as a wrong count.
const std::string kBell = "\a";

std::string blanks(size_t n) { return std::string(n, ' '); }

TEST(AmiHelpOutput, OptionsAndEntriesInTwoColumns) {
  struct Case {
    const char* what;
    std::function<void(ami&)> collect;
    std::string shown;
  };
  const std::string name40(40, 'n');
  const std::string name50(50, 'm');
  const Case cases[] = {
      {"an option and an entry named -",
       [](ami& s) {
         // A name that starts with a dash and goes on is joined to the option line with " | " and
         // its text is not shown; "-" alone is an ordinary entry. Its text starts at column 30: 2
         // blanks, the dash and 27 blanks.
         s.help("-v", "verbose");
         s.help("-x", "extended");
         s.help("-", "the dash");
       },
       "    -v | -x  \r\n  -" + blanks(27) + "the dash\r\n"},
      {"a repeated name keeps its first text",
       [](ami& s) {
         s.help("name", "first");
         s.help("name", "second");
         s.help("name", "third", false);  // the listing's own entries are not checked
       },
       "  name" + blanks(24) + "first\r\n  name" + blanks(24) + "third\r\n"},
      {"an indented entry", [](ami& s) { s.help("inner", "text", true); }, "      inner" + blanks(19) + "text\r\n"},
      {"a name of 40 widens the column to 44",
       [&](ami& s) {
         // The column is the longest name with 2 blanks on either side, 2 + 40 + 2 = 44, so "a" is
         // followed by 41 blanks. The name of 50 in the next case does not widen it: the column
         // stays at 30 and the text goes on a line of its own.
         s.help("a", "short");
         s.help(name40, "long");
       },
       "  a" + blanks(41) + "short\r\n  " + name40 + "  long\r\n"},
      {"a name of 50 leaves it and its text starts below", [&](ami& s) { s.help(name50, "its text"); },
       "  " + name50 + "\r\n" + blanks(30) + "its text\r\n"},
      {"a long text wraps under the column",
       [](ami& s) { s.help("entry", std::string(30, 'a') + " " + std::string(30, 'b')); },
       "  entry" + blanks(23) + std::string(30, 'a') + "\r\n" + blanks(30) + std::string(30, 'b') + "\r\n"},
      {"an empty text ends the line", [](ami& s) { s.help("entry", ""); }, "  entry" + blanks(23) + "\r\n"},
  };
  for (const Case& k : cases) {
    const std::string shown = in_session([&](ami& s) {
      k.collect(s);
      s.list_help();
      // Listing has to empty all three queues, or the entries would appear again under the next
      // line's help.
      EXPECT_TRUE(s.helpNames.empty() && s.helpTexts.empty() && s.optionHelp.empty());
    });
    EXPECT_EQ(shown, k.shown) << k.what;
  }
}

TEST(AmiHelpOutput, TheAmbiguityListNamesEachCandidateOnce) {
  const std::string shown = in_session([](ami& s) {
    // Of the two equal candidates the later one keeps its place, which is why abd is printed
    // before abc.
    s.choices = {"abc", "abd", "abc"};
    s.help("dropped", "help entries go");
    s.list_ambiguous(true);
    EXPECT_TRUE(s.helpNames.empty());
    s.choices = {"p abc", "q abd"};
    // Cleaning takes the leading word off each choice, so "p abc" is listed as abc; these stand
    // behind 8 blanks, the uncleaned ones above behind 7.
    s.clean_ambiguousChoices();
    s.error("an error first", 0xFFFFFFFF, 3);
    // With false there is no "Ambiguous command" heading: the pending error is printed first and
    // the choices follow under it.
    s.list_ambiguous(false);
    s.list_ambiguous(false);  // nothing left
  });
  EXPECT_EQ(shown, kBell + "\r\nERROR: Ambiguous command.  Possible matches include:\r\n       abd\r\n       abc\r\n" +
                       kBell + "ERROR: an error first\r\n        abc\r\n        abd\r\n");
}

TEST(AmiHelpOutput, CompletionChoicesInRowsOrTheBell) {
  struct Case {
    const char* what;
    std::function<void(ami&)> collect;
    std::string shown;
  };
  const std::string long80(80, 'l');
  const Case cases[] = {
      {"nothing to offer rings the bell", [](ami&) {}, kBell},
      {"choices are listed without the bell",
       [](ami& s) {
         s.choice("abc");
         s.choice("abd");
         s.choice("abc");
       },
       "    abc abd\r\n"},
      {"a choice of 80 characters stands alone",
       [&](ami& s) {
         s.choice(long80);
         s.choice("x");
       },
       "    " + long80 + "\r\n    x\r\n"},
      {"rows of as many as fit",
       [](ami& s) {
         // The longest names have 7 characters, so a column takes 8. After 4 blanks nine columns
         // end at 4 + 9 * 8 = 76 and a tenth would end at 84, which puts juliett on a second row.
         for (const char* c :
              {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliett"})
           s.choice(c);
       },
       "    alpha   bravo   charlie delta   echo    foxtrot golf    hotel   india\r\n    juliett\r\n"},
      {"a completion that was inserted rings nothing", [](ami& s) { s.complete("ed"); }, ""},
      {"an error rings no completion bell", [](ami& s) { s.error("no", 0xFFFFFFFF, 3); }, ""},
      {"a completion is offered as a choice while insertion is off",
       [](ami& s) {
         s.completeInsert = false;
         s.complete("x");
       },
       "    x...\r\n"},
  };
  for (const Case& k : cases) {
    const std::string shown = in_session([&](ami& s) {
      // The cases call the session directly and not through process, so the request for completion
      // is set by hand.
      s.completeRequested = true;
      k.collect(s);
      s.list_completion_choices();
      EXPECT_TRUE(s.choices.empty()) << k.what;
      EXPECT_EQ(s.maxChoiceLength, 0u) << k.what;
    });
    EXPECT_EQ(shown, k.shown) << k.what;
  }
}

TEST(AmiHelpOutput, ACompletionLineListsItsChoices) {
  test_tree tree;
  tree.add("sessions");
  tree.add("settings");
  const std::string shown = in_session([](ami& s) {
    s.rl->insert("se");
    int state = 0;
    s.process("se", rline::completeRequest, 0, &state);
  });
  EXPECT_EQ(shown, "    sessions settings\r\n");
}

TEST(AmiHelpOutput, UsageElementsWrapUnderTheFirst) {
  test_tree tree;
  tree.add("vSwitch vRouter").run = [](ami_words&, ami* s) {
    // The third argument picks the brackets: true prints "([a] b)", false "[[c] d]". After the
    // first element the line is 31 columns long, and the second with its 2 blanks would bring it
    // to 82, so it wraps. The third would end at 83 and wraps as well.
    s->usage("a", "b", true);
    s->usage("name", std::string(40, 'v'), false);
    s->usage("c", "d", false);
    return amicmd::usagePrinted;
  };
  const std::string shown = in_session([](ami& s) {
    s.usageCommand = "vSwitch vRouter";
    int state = 0;
    s.process("vSwitch vRouter", rline::lineDone, 0, &state);
    // The end of the command line must also close the usage line, or a later element would be
    // added to it.
    EXPECT_FALSE(s.usageOpen);
  });
  EXPECT_EQ(shown, "usage: vSwitch vRouter  ([a] b)\r\n" + blanks(23) + "  [[name] " + std::string(40, 'v') + "]\r\n" +
                       blanks(23) + "  [[c] d]\r\n");
}

TEST(AmiHelpOutput, TheTreeDump) {
  test_tree tree;
  tree.add("vSwitch ports");
  session_options unpaged;
  // A page length of 0 keeps the pager from stopping within the dump.
  unpaged.pageLength = 0;
  const std::string shown = in_session([](ami& s) { s.dumpTree(); }, unpaged);
  // A search backwards from position 0 can match only at the start, so this checks how the dump
  // begins. The global commands in between are not compared.
  EXPECT_EQ(shown.rfind("GLOBAL COMMANDS:\n\r------------------------\n\r", 0), 0u) << shown;
  EXPECT_NE(shown.find("COMMAND TREE:\n\r---------------------\n\r        vSwitch>\n\r            ports\n\r"),
            std::string::npos)
      << shown;
}

}  // namespace
}  // namespace cairn::test
