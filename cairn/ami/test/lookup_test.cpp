// Command lines through the tree's own search: abbreviations and whole
// names, built-ins and contexts, command modes, the echo, the shell
// language's help; and the search of "show" and "no".

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ami_testing.h"
#include "cairn/ami/command_choice.h"
#include "runtime_fixture.h"

namespace cairn::test {
namespace {

// Whole command lines go through a session's process, and the tests check which command ran, with
// which words, and what state and text came back. Each test builds its own tree with test_tree or
// show_tree, whose commands keep the words of every run in runs. The CommandLookup tests cover the
// search from the current directory, the root and the built-ins; the NoShowSearch tests cover the
// table paths behind "show" and "no". Where a line would not isolate the step, command_choice or
// runNoShowCmd is called directly.
constexpr int kExecute = rline::lineDone;
constexpr int kHelp = rline::helpRequest;

// Counts without overlap, since the search goes on behind each hit: "aa" is found once in "aaa".
// The part must not be empty, because an empty one would be found at the same place forever.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Runs one line as if it had been typed. The editor's text is replaced first, because process gets
// the line as an argument while the editor holds its own copy. The result is the command state
// that process stores.
int run(ami& s, const std::string& line, int readType = kExecute) {
  s.rl->erase();
  s.rl->insert(line);
  int state = 0;
  s.process(line.c_str(), readType, 0, &state);
  return state;
}

// The command of a command mode: one key word selects the row, and
// selecting it enters the mode.
class mode_command final : public amicmd {
 public:
  explicit mode_command(const char* path) : amicmd(path, "a mode", true, true) {}
  cmdtype type() const override { return smdbmodify; }
  // Takes the first word as the only key and counts the others as further terms: for "1 inner a"
  // there is 1 given key and 2 other terms, and the row is complete. Without words it reports an
  // incomplete row.
  bool hasAllKeys(ami_words& words, ami*, key_counts& counts, cmdtype) const override {
    counts.keys = 1;
    counts.givenKeys = words.empty() ? 0 : 1;
    counts.otherTerms = words.empty() ? 0 : unsigned(words.size() - 1);
    counts.complete = !words.empty();
    return counts.complete;
  }
  // Reads words[0] without a check, so the caller must have at least one word; execute makes sure
  // of that. The key becomes the context's data, which the test reads back with getContextData.
  cmdState createContext(ami_words& words, ami* session, cmdtype&) const override {
    session->contexts.emplace_back(new test_context(name, context::SUBSCRIBER, words[0]->text, path));
    return modeEntered;
  }
  // Records the key before it enters the mode, so runs also shows a call without words, as an
  // empty string. The local type only fills the reference parameter of createContext.
  cmdState execute(ami_words& words, ami* session) const override {
    runs.push_back(words.empty() ? "" : words[0]->text);
    cmdtype t = command;
    return words.empty() ? failed : createContext(words, session, t);
  }
  // Mutable because execute is const and still has to record its calls.
  mutable std::vector<std::string> runs;
};

TEST(CommandLookup, AnAbbreviationRunsItsCommandOrListsTheCandidates) {
  test_tree tree;
  test_command& sessions = tree.add("d sessions");
  test_command& settings = tree.add("d settings");
  const std::string shown = in_session([&](ami& s) {
    // "ses" fits sessions alone, so that command runs with x. "se" fits settings too: both are
    // listed and neither runs, yet the state is done in both cases.
    EXPECT_EQ(run(s, "d ses x"), amicmd::done);
    EXPECT_EQ(run(s, "d se"), amicmd::done);
  });
  EXPECT_EQ(sessions.runs, std::vector<std::string>{"x"});
  EXPECT_TRUE(settings.runs.empty());
  EXPECT_EQ(count(shown, "Ambiguous command"), 1u) << shown;
  EXPECT_EQ(count(shown, "d sessions"), 1u) << shown;
  EXPECT_EQ(count(shown, "d settings"), 1u) << shown;
}

TEST(CommandLookup, AWholeNameBeatsALongerOne) {
  test_tree tree;
  test_command& ab = tree.add("d ab");
  test_command& abc = tree.add("d abc");
  // "ab" is also an abbreviation of "abc"; the whole name decides, with no ambiguity.
  in_session([&](ami& s) { run(s, "d ab"); });
  EXPECT_EQ(ab.runs.size(), 1u);
  EXPECT_TRUE(abc.runs.empty());
}

TEST(CommandLookup, WithContextsOnlyTheBuiltinsAreFoundFromTheRoot) {
  test_tree tree;
  test_command& top = tree.add("top");
  tree.add("m inner");
  const std::string shown = in_session([&](ami& s) {
    s.curDir = "m";
    // An open context confines the search to its directory. "top" stands at the root and is not
    // found, while the built-in rows still is, which the new screenRows shows.
    s.contexts.emplace_back(new test_context("m", context::SUBSCRIBER, "1", "m"));
    EXPECT_EQ(run(s, "top"), amicmd::notFound);
    EXPECT_EQ(run(s, "rows 7"), amicmd::done);
    EXPECT_EQ(s.out.screenRows, 7);
  });
  EXPECT_TRUE(top.runs.empty());
  EXPECT_EQ(count(shown, "ERROR: \"top\" is not a recognized command"), 1u) << shown;
}

TEST(CommandLookup, ABuiltinIsOnlyEverTheFirstWord) {
  test_tree tree;
  tree.add("d x");
  int rows = 0;
  in_session([&](ami& s) {
    EXPECT_EQ(run(s, "d rows 5"), amicmd::notFound);
    rows = s.out.screenRows;
  });
  // 24 is the session's own row count, left as it was; 5 would mean that the second word had been
  // taken for the built-in.
  EXPECT_EQ(rows, 24);
}

TEST(CommandLookup, QuitInTheFileTransferModeIsNotTheBuiltin) {
  test_tree tree;
  test_command& quit = tree.add("switchServices ftp quit");
  // Starts as true so that the test cannot pass unless the session really stored its flag.
  bool ended = true;
  const std::string shown = in_session([&](ami& s) {
    s.curDir = "switchServices ftp";
    run(s, "quit");
    ended = s.sessionEnded;
  });
  EXPECT_EQ(quit.runs.size(), 1u) << shown;
  EXPECT_FALSE(ended);
}

TEST(CommandLookup, ACommandModeRunsAnInnerCommandOrIsEntered) {
  test_tree tree;
  mode_command& vSwitch = tree.make<mode_command>("vSwitch");
  test_command& inner = tree.add("vSwitch inner");
  const std::string shown = in_session([&](ami& s) {
    s.accessMode = 7;
    // The key selects row 1 only for this one line: inner runs with "a", and afterwards neither a
    // context nor a directory is left behind.
    run(s, "vSwitch 1 inner a");
    EXPECT_EQ(inner.runs, std::vector<std::string>{"a"});
    EXPECT_TRUE(s.contexts.empty());
    EXPECT_EQ(s.curDir, "");
    // With nothing after the key the line enters the mode itself, so the directory changes and one
    // context holds the key.
    run(s, "vSwitch 1");
    EXPECT_EQ(s.curDir, "vSwitch");
    ASSERT_EQ(s.contexts.size(), 1u);
    EXPECT_EQ(s.contexts[0]->getContextData(), "1");
    run(s, "end");
    // The help line below has to start from the root with no context open.
    s.contexts.clear();
    run(s, "vSwitch ", kHelp);  // the mode's inner commands
  });
  // A single record shows that execute ran for "vSwitch 1" only, neither for the line that went on
  // to inner nor for the help request.
  EXPECT_EQ(vSwitch.runs, std::vector<std::string>{"1"}) << shown;
  EXPECT_NE(shown.find("inner"), std::string::npos) << shown;
}

TEST(CommandLookup, TheEchoOfACommandAndNotOfShowAndDelete) {
  test_tree tree;
  tree.add("d cmd");
  tree.add("d disp t", "a test command", true, amicmd::smdbshow);
  const std::string shown = in_session([&](ami& s) {
    s.cmdEcho = true;
    // The echo puts a blank after each word and then " )", which makes two blanks before the
    // bracket.
    run(s, "d cmd a b");
    run(s, "show d t");
  });
  EXPECT_EQ(count(shown, "( d cmd a b  )\r\n"), 1u) << shown;
  EXPECT_EQ(count(shown, "( show d t  )\r\n"), 1u) << shown;  // the built-in's, not its show command's
  // Two in all: a third would come from the show command that the built-in show runs in turn.
  EXPECT_EQ(count(shown, "( "), 2u) << shown;
}

TEST(CommandLookup, TheShellLanguagesOwnCommandsHaveTheirHelp) {
  test_tree tree;
  tree.add("d x");
  const std::string shown = in_session([&](ami& s) {
    s.curDir = "d";
    EXPECT_EQ(run(s, "while ", kHelp), amicmd::done);
  });
  // This is Tcl's own message about wrong arguments, with its first word replaced by the name of
  // the command.
  EXPECT_NE(shown.find("tcl command: while # args: should be \"while test command\""), std::string::npos) << shown;
}

TEST(CommandLookup, OneErrorPerLine) {
  test_tree tree;
  tree.add("d x");
  const std::string shown = in_session([&](ami& s) {
    // Several searches fail on such a line, but only one error may be left. In both lines it names
    // zz, the word that was not found, wherever it stands.
    EXPECT_EQ(run(s, "d zz"), amicmd::notFound);
    EXPECT_EQ(run(s, "zz yy"), amicmd::notFound);
  });
  EXPECT_EQ(count(shown, "ERROR"), 2u) << shown;
  EXPECT_EQ(count(shown, "\"zz\" is not a recognized command"), 2u) << shown;
}

TEST(CommandLookup, LongLinesAreRefusedWithOneMessage) {
  test_tree tree;
  test_command& x = tree.add("d x");
  std::string words;
  // Each word brings its own leading blank: 10 words of 3 characters, 90 of 4 and 900 of 5 make
  // 4890.
  for (int i = 0; i < 1000; ++i) words += " w" + std::to_string(i);
  const std::string wide(40000, 'a');
  in_session([&](ami& s) {
    s.out.screenRows = 0;  // the long word's message fills many screens
    EXPECT_EQ(run(s, "d x" + words), amicmd::done);
    EXPECT_EQ(run(s, wide), amicmd::notFound);
    EXPECT_EQ(run(s, "d" + words), amicmd::notFound);
    // The asterisk is an ordinary word here and matches no name.
    EXPECT_EQ(run(s, "*"), amicmd::notFound);
  });
  ASSERT_EQ(x.runs.size(), 1u);
  // The command gets its words joined by single blanks and without the one in front, so 4889 of
  // the 4890 characters remain.
  EXPECT_EQ(x.runs[0].size(), words.size() - 1);
}

// The framework log lines a session's process raised meanwhile.
std::vector<std::string> logged(loadmod::test::EventSink& sink) {
  std::vector<std::string> texts;
  // An event with id 0 means that the sink is empty, so this also uses up what was logged.
  for (loadmod::test::SeenEvent e = sink.next(); e.id != 0; e = sink.next()) texts.push_back(e.first_text);
  return texts;
}

TEST(CommandLookup, TheTracesOfTheSearchAndOfAnIncompleteNumber) {
  test_tree tree;
  tree.add("d ab");
  tree.add("d ac");
  // Twelve candidates give a count of two digits. The trace pads it to three places, as the
  // different blanks before 2 and 12 below show.
  for (int i = 1; i <= 12; ++i) tree.add(("e x" + std::to_string(i) + "y").c_str());
  tree.add("f port10");
  std::vector<std::string> texts;
  in_session([&](ami& s) {
    loadmod::test::EventSink sink;
    amidir::debuglvl = 1;
    run(s, "d a");
    run(s, "e x");
    // The level is shared by all sessions, so it is set back before the direct call below and for
    // the tests that follow.
    amidir::debuglvl = 0;
    command_choice f(amidir::getDir("f"), false, false, &s);
    const refp<token> port1(new token("port1", 0, token::none, token::plain, true));
    // port1 is the start of port10, but a number cut short could mean another port. The token is
    // therefore refused and the reason logged, where a cut-off word would be accepted.
    EXPECT_FALSE(f.handleToken(port1.get(), &s, false, false, false, false, false, false));
    texts = logged(sink);
  });
  const auto has = [&](const std::string& text) { return std::find(texts.begin(), texts.end(), text) != texts.end(); };
  EXPECT_TRUE(has("findCommand called from \"\" for \"d a\", partial search")) << testing::PrintToString(texts);
  EXPECT_TRUE(has("findCommand found   2 match(es) during partial search from \"\""));
  EXPECT_TRUE(has("findCommand found  12 match(es) during partial search from \"\""));
  EXPECT_TRUE(has("\"port1\" is an incomplete match for \"port10\". Please specify completely."));
}

// --- show and no

struct show_tree {
  // Tables to show stand below a "disp" directory and tables to delete below "delete". vSwitch is
  // both a show command and a directory, so the words behind it decide which is meant. lone is a
  // directory with neither kind of command in it.
  show_tree() {
    sessions = &tree.add("disp sessions", "a test command", true, amicmd::smdbshow);
    settings = &tree.add("disp settings", "a test command", true, amicmd::smdbshow);
    vSwitch = &tree.add("disp vSwitch", "a test command", true, amicmd::smdbshow);
    realService = &tree.add("vSwitch pool disp realService", "a test command", true, amicmd::smdbshow);
    deleted = &tree.add("delete sessions", "a test command", true, amicmd::smdbdelete);
    tree.add("vSwitch x");
    tree.add("lone y");
  }
  test_tree tree;
  test_command* sessions;
  test_command* settings;
  test_command* vSwitch;
  test_command* realService;
  test_command* deleted;
};

TEST(NoShowSearch, ATablePathRunsItsShowOrDeleteCommand) {
  struct Case {
    const char* line;
    const char* ran;  // which command, and with what
    // One empty string means that the command ran once without further words; an empty list means
    // that it did not run.
    std::vector<std::string> words;
    const char* message;
  };
  // In "show vSwitch 1" the 1 names nothing in the directory and becomes the table's argument,
  // while "pool realService" leads on through the directory to its own disp. Each word of such a
  // path may be abbreviated.
  const Case cases[] = {
      {"show ses", "sessions", {""}, ""},
      {"show se", "", {}, "Ambiguous"},
      {"show vSwitch 1", "vSwitch", {"1"}, ""},
      {"show vSwitch pool realService", "realService", {""}, ""},
      {"show vS po real", "realService", {""}, ""},
      {"no sessions", "deleted", {""}, ""},
      {"show vSwitch pool", "", {}, "Incomplete command: please use help ? for complete choices"},
      {"no lone", "", {}, "could not find any command for: \"no\""},
      {"show runningConfig", "", {}, "commandModeEntry on"},
      {"no runningConfig", "", {}, "\"runningConfig\" is not a recognized command"},
  };
  for (const Case& k : cases) {
    // A new tree for each line, so that runs holds nothing from the line before.
    show_tree t;
    const std::string shown = in_session([&](ami& s) {
      s.accessMode = 3;
      s.env.interactive = false;  // runningConfig asks no question
      run(s, k.line);
    });
    const std::pair<const char*, test_command*> all[] = {{"sessions", t.sessions},
                                                         {"settings", t.settings},
                                                         {"vSwitch", t.vSwitch},
                                                         {"realService", t.realService},
                                                         {"deleted", t.deleted}};
    for (const auto& [name, cmd] : all) {
      EXPECT_EQ(cmd->runs, std::string(name) == k.ran ? k.words : std::vector<std::string>{}) << k.line << name;
    }
    if (*k.message) {
      EXPECT_EQ(count(shown, k.message), 1u) << k.line << shown;
    }
    // However many searches a line goes through, it may report at most one error.
    EXPECT_LE(count(shown, "ERROR"), 1u) << k.line << shown;
  }
}

TEST(NoShowSearch, ASystemSessionLooksFurtherAsNoVSwitch) {
  for (const char* profile : {"systemOperator", "vSwitchAdmin"}) {
    test_tree tree;
    test_command& t = tree.add("disp t", "a test command", true, amicmd::smdbshow);
    tree.add("zone x");
    uint32_t seen = 0;
    t.run = [&](ami_words&, ami* s) {
      // Read while the command runs, because the change of subRealm lasts only as long as the
      // search and the run.
      seen = s->env.subRealm;
      return amicmd::done;
    };
    uint32_t after = 0;
    in_session(
        [&](ami& s) {
          s.env.subRealm = 0x0301;
          s.curDir = "zone";
          run(s, "show t");  // found by the third search, from the root
          after = s.env.subRealm;
        },
        session_options{.profile = profile});
    // Only the systemOperator session is taken to 0 for the command; the vSwitchAdmin session
    // keeps 0x0301. Afterwards both have their own value again.
    EXPECT_EQ(seen, std::string(profile) == "systemOperator" ? 0u : 0x0301u) << profile;
    EXPECT_EQ(after, 0x0301u) << profile;
  }
}

// Help on the empty word after a path that names a show command and a
// directory goes into the directory only where the session sees something
// in it; below "a" stands only a hidden debug command, so help is the
// command's own, unless the session's debug mode shows the entry.
TEST(NoShowSearch, HelpAfterACommandWhoseDirectoryHoldsOnlyHiddenEntriesIsTheCommands) {
  struct Case {
    const char* line;
    bool debugMode;
    const char* ran;     // the command the help went to, or none
    const char* listed;  // the help text of an entry the help listed, or none
  };
  const Case cases[] = {
      {"show a ", false, "a", ""},
      {"show a ", true, "", "the a debug table"},
      {"show b ", false, "", "the c table"},
  };
  for (const Case& k : cases) {
    test_tree tree;
    test_command& a = tree.add("disp a", "the a table", true, amicmd::smdbshow);
    tree.add("a disp debug", "the a debug table", true, amicmd::smdbshow);
    test_command& b = tree.add("disp b", "the b table", true, amicmd::smdbshow);
    tree.add("b disp c", "the c table", true, amicmd::smdbshow);
    const std::string shown = in_session([&](ami& s) {
      s.accessMode = 3;
      s.debugMode = k.debugMode;
      // The blank at the end of the line makes the empty word that help is asked for.
      run(s, k.line, kHelp);
    });
    SCOPED_TRACE(std::string(k.line) + (k.debugMode ? "(debug)" : ""));
    EXPECT_EQ(count(shown, "No executable command found"), 0u) << shown;
    // The command's own help goes through the command's run as well, so it counts as one entry in
    // runs.
    EXPECT_EQ(a.runs.size(), std::string(k.ran) == "a" ? 1u : 0u) << shown;
    EXPECT_TRUE(b.runs.empty()) << shown;
    if (*k.listed) {
      EXPECT_EQ(count(shown, k.listed), 1u) << shown;
    }
  }
}

TEST(NoShowSearch, AnEmptyWordIsNotACommand) {
  show_tree t;
  in_session([&](ami& s) {
    // The token is built by hand to hand the search an empty word on its own.
    ami_words words{refp<token>(new token("", 0, token::none, token::plain, true))};
    amicmd::cmdState state = amicmd::done;
    EXPECT_EQ(amidir::runNoShowCmd(words, &s, amidir::partial, amicmd::smdbshow, state, nullptr), 23);
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_EQ(s.messages[0].second, "\"\" is not a command!");
    // The message was only looked at in the queue; it is dropped here so that it is not printed
    // later.
    s.clear_error();
  });
}

}  // namespace
}  // namespace cairn::test
