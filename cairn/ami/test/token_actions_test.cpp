// One word at a command choice: executing, completing and helping it, the
// access checks that hide entries, and the typed form of the show and no
// search.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ami_testing.h"
#include "cairn/ami/command_choice.h"
#include "ami_test_tables.h"

namespace cairn::test {
namespace {

// The caller owns the token through the returned refp. A temporary passed on with get() lives
// until the end of the full expression, which covers the handleToken call.
refp<token> word(const std::string& text, token::action action = token::none, token::quote quoting = token::plain) {
  return refp<token>(new token(text, 0, action, quoting, true));
}

std::vector<std::string> texts(const std::deque<std::pair<int32_t, std::string>>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.second);
  return out;
}

// The help entries a session collected, each as name + text.
std::vector<std::string> help_entries(const ami& s) {
  std::vector<std::string> out;
  // Names and texts are parallel lists paired by index, so whoever empties one must empty the
  // other too.
  for (size_t i = 0; i < s.helpNames.size(); ++i) out.push_back(s.helpNames[i] + "|" + s.helpTexts[i]);
  return out;
}

// The general form as the interpreter asks for a word: report on.
bool handle(command_choice& ch, ami& s, const refp<token>& t, bool digitPrefixOk = false, bool offerShowNo = false) {
  // digitPrefixOk accepts a word ending in a digit as the beginning of a longer name; offerShowNo
  // lets help list show and no.
  return ch.handleToken(t.get(), &s, false, digitPrefixOk, offerShowNo, false, true, false);
}

TEST(TokenActions, ANumberThatEndsAWordMustBeComplete) {
  struct Case {
    std::vector<const char*> names;
    bool digitPrefixOk;
    bool recognised;
    const char* selected;
  };
  // With both names present, "port1" matches exactly and port10 does not make it ambiguous. With
  // port10 alone it is only a beginning whose number could go on, so it is refused unless
  // digitPrefixOk is set.
  const Case cases[] = {
      {{"d port1", "d port10"}, false, true, "port1"},
      {{"d port10"}, false, false, ""},
      {{"d port10"}, true, true, "port10"},
  };
  for (const Case& k : cases) {
    // Each case needs its own tree: the second one relies on the first one's port1 being gone.
    test_tree tree;
    for (const char* n : k.names) tree.add(n);
    in_session([&](ami& s) {
      command_choice ch(amidir::getDir("d"), false, false, &s);
      EXPECT_EQ(handle(ch, s, word("port1"), k.digitPrefixOk), k.recognised) << k.names.size();
      if (k.recognised) {
        EXPECT_EQ(ch.getKey(), k.selected);
      } else {
        EXPECT_EQ(texts(s.messages), std::vector<std::string>{"\"port1\" is not a recognized command"});
      }
      s.clear_error();
    });
  }
}

TEST(TokenActions, CompletionInsertsTheCommonBeginningOrOffersTheCandidates) {
  struct Case {
    std::vector<const char*> names;
    const char* inserted;
    std::vector<std::string> offered;
  };
  // After "se", session and sessions share "session", so "ssion" goes in without a space because
  // the word may still go on. A single candidate is completed with a space behind it. sessions and
  // settings share no more than the typed "se", so nothing is inserted and both are offered.
  const Case cases[] = {
      {{"d sessions", "d session"}, "ssion", {}},
      {{"d sessions"}, "ssions ", {}},
      {{"d sessions", "d settings"}, "", {"sessions", "settings"}},
  };
  for (const Case& k : cases) {
    test_tree tree;
    for (const char* n : k.names) tree.add(n);
    in_session([&](ami& s) {
      // The line is emptied first, so getLine() afterwards holds just what the completion
      // inserted, not the typed "se".
      s.rl->erase();
      command_choice ch(amidir::getDir("d"), false, false, &s);
      EXPECT_TRUE(handle(ch, s, word("se", token::completion)));
      EXPECT_EQ(s.rl->getLine(), k.inserted);
      EXPECT_EQ(std::vector<std::string>(s.choices.begin(), s.choices.end()), k.offered);
      s.clear_choices();
    });
  }
}

TEST(TokenActions, NothingToCompleteOnAnEmptyWord) {
  test_tree tree;
  // The false makes the only entry one that does not count as executable, so completion has no
  // candidate and reports that instead of offering the name.
  tree.add("d hidden", "a test command", false);
  in_session([&](ami& s) {
    command_choice ch(amidir::getDir("d"), false, false, &s);
    EXPECT_FALSE(handle(ch, s, word("", token::completion)));
    EXPECT_EQ(texts(s.messages), std::vector<std::string>{"No executable command found in this command mode."});
    EXPECT_EQ(s.errorPos, 0xFFFFFFFFu);
    s.clear_error();
  });
}

TEST(TokenActions, HelpListsItsSectionsUnderHeadingsOnlyForAnEmptyWord) {
  test_tree tree;
  tree.add("d run");
  tree.add("d mode x");
  in_session([&](ami& s) {
    command_choice ch(amidir::getDir("d"), false, false, &s);
    EXPECT_TRUE(handle(ch, s, word("", token::help)));
    // run is a command of its own, while mode exists only as the directory above x and so gets the
    // generated "Enter mode command mode" text.
    EXPECT_EQ(help_entries(s), (std::vector<std::string>{"EXECUTABLE COMMANDS|\n", "    run|a test command\n",
                                                         "COMMAND MODES|\n", "    mode|Enter mode command mode\n"}));
    // Help entries pile up in the session, so without this the second request's list would still
    // begin with the four entries of the first.
    s.helpNames.clear();
    s.helpTexts.clear();
    s.helpNames.reindex();
    EXPECT_TRUE(handle(ch, s, word("r", token::help)));
    EXPECT_EQ(help_entries(s), std::vector<std::string>{"    run|a test command\n"});
    s.helpNames.clear();
    s.helpTexts.clear();
    s.helpNames.reindex();
  });
}

TEST(TokenActions, ShowAndNoAreOfferedOnlyWhereTheyLead) {
  struct Case {
    const char* path;
    uint32_t accessMode;
    bool show;
    bool no;
  };
  // A command below disp makes show worth offering, and one below delete does the same for no. The
  // last two cases differ only in access mode: with 1 the delete command is out of reach, so no
  // disappears as well.
  const Case cases[] = {
      {"x", 7, false, false},
      {"disp x", 7, true, false},
      {"delete x", 7, false, true},
      {"delete x", 1, false, false},
  };
  for (const Case& k : cases) {
    test_tree tree;
    tree.add(k.path, "a test command", false);
    in_session([&](ami& s) {
      s.accessMode = k.accessMode;
      command_choice ch(amirootp, false, false, &s);
      // The result is ignored because only the collected help entries matter here.
      handle(ch, s, word("", token::help), false, true);
      EXPECT_EQ(s.helpNames.holds("    show"), k.show) << k.path;
      EXPECT_EQ(s.helpNames.holds("    no"), k.no) << k.path << k.accessMode;
      EXPECT_TRUE(s.helpNames.holds("GLOBAL COMMANDS"));
      s.helpNames.clear();
      s.helpTexts.clear();
      s.helpNames.reindex();
    });
  }
}

TEST(TokenActions, ACommandModeIsListedAsOne) {
  test_tree tree;
  test_command& v = tree.add("vSwitch", "select a vSwitch");
  // vSwitch is both a command and, through inner, a directory. As a context command it is listed
  // with the mode text instead of its own "select a vSwitch".
  v.contextCmd = true;
  tree.add("vSwitch inner");
  in_session([&](ami& s) {
    command_choice ch(amirootp, false, false, &s);
    handle(ch, s, word("vS", token::help));
    EXPECT_TRUE(s.helpNames.holds("    vSwitch"));
    const std::vector<std::string> entries = help_entries(s);
    EXPECT_NE(std::find(entries.begin(), entries.end(), "    vSwitch|Enter vSwitch command mode\n"), entries.end());
    s.helpNames.clear();
    s.helpTexts.clear();
    s.helpNames.reindex();
  });
}

TEST(TokenActions, DebugIsUnknownWhileDebugModeIsOff) {
  test_tree tree;
  tree.add("d debug");
  in_session([&](ami& s) {
    command_choice ch(amidir::getDir("d"), false, false, &s);
    EXPECT_FALSE(handle(ch, s, word("debug")));
    EXPECT_EQ(texts(s.messages), std::vector<std::string>{"Unknown command"});
    // The position equals the length of "debug", the end of a word that starts at 0.
    EXPECT_EQ(s.errorPos, 5u);
    // The refusal must go before the next attempt, or the check for empty messages below would
    // find it.
    s.clear_error();
    // The same choice object is used again, which shows that debugMode is looked up when the word
    // is handled, not when the choice is built.
    s.debugMode = true;
    EXPECT_TRUE(handle(ch, s, word("debug")));
    EXPECT_TRUE(s.messages.empty());
  });
}

TEST(TokenActions, AQuotedWordNeverMatches) {
  test_tree tree;
  tree.add("d run");
  in_session([&](ami& s) {
    command_choice ch(amidir::getDir("d"), false, false, &s);
    // Every pairing of quote and action goes through both forms of handleToken, 18 calls in all,
    // with the same "run" that would match if it were plain.
    for (token::quote q : {token::brace, token::dquote, token::paren}) {
      for (token::action a : {token::none, token::completion, token::help}) {
        EXPECT_FALSE(handle(ch, s, word("run", a, q))) << q << a;
        EXPECT_FALSE(ch.handleToken(word("run", a, q).get(), &s, amicmd::command, false, false));
      }
    }
    // The refusals are also silent: none of the calls above left a message or a help entry.
    EXPECT_TRUE(s.messages.empty());
    EXPECT_TRUE(s.helpNames.empty());
  });
}

TEST(TokenActions, HelpAfterTheHistoryMarkIsTheHistoryHint) {
  test_tree tree;
  tree.add("d run");
  const std::string shown = in_session([&](ami& s) {
    command_choice ch(amidir::getDir("d"), false, false, &s);
    // The hint goes straight to the terminal and not into the help lists, so it is checked in the
    // text in_session returns, and the word still counts as not handled.
    EXPECT_FALSE(ch.handleToken(word("!", token::help).get(), &s, amicmd::command, false, false));
    EXPECT_TRUE(s.helpNames.empty());
    EXPECT_TRUE(s.messages.empty());
  });
  EXPECT_EQ(shown, "    choose a line number from history to complete the command\n\r");  // as the pager ends it
}

TEST(TokenActions, TheVSwitchDirectoryIsTheTopLevelOfTheVSwitchProfiles) {
  for (const char* profile : {"vSwitchOperator", "vSwitchAdmin", "systemAdmin"}) {
    test_tree tree;
    tree.add("vSwitch x");
    // systemAdmin is the counterexample: for it the same directory is an ordinary nested one that
    // does not start with the builtin entries.
    const bool top = std::string(profile) != "systemAdmin";
    in_session(
        [&](ami& s) {
          command_choice ch(amidir::getDir("vSwitch"), false, false, &s);
          EXPECT_EQ(ch.nested, !top) << profile;
          // onBuiltin() asks about the current entry, so the choice must first stand on one; a
          // failed reset leaves the lambda here.
          ASSERT_TRUE(ch.reset());
          EXPECT_EQ(ch.onBuiltin(), top) << profile;
        },
        session_options{.profile = profile});
  }
}

TEST(TokenActions, TheTablesAccessModeAndThePathRightsRefuse) {
  test_tree tree;
  tree.add("d secure", "a test command", true, amicmd::smdbmodify, &smdb_table__amiTestVSwitch);
  tree.add("switchServices tftp");
  // The table is a global shared beyond this test, so its properties are saved here and put back
  // after the session.
  uint32_t& props = smdb_table__amiTestVSwitch.props->props;
  const uint32_t saved = props;
  // Bits 16 to 18 hold the access mode the table asks for. With 7 there, a session in mode 3 is
  // refused and one in mode 7 gets through.
  props = (props & ~(7u << 16)) | (7u << 16);  // the configuration mode
  in_session(
      [&](ami& s) {
        command_choice ch(amidir::getDir("d"), false, false, &s);
        s.accessMode = 3;
        EXPECT_FALSE(handle(ch, s, word("secure")));
        // An abbreviation is refused like the full name, so shortening the word does not get round
        // the access mode.
        EXPECT_FALSE(handle(ch, s, word("sec")));
        s.accessMode = 7;
        EXPECT_TRUE(handle(ch, s, word("secure")));
        command_choice services(amidir::getDir("switchServices"), false, false, &s);
        // The access mode is still 7 here, so this refusal comes from the profile's right to the
        // path alone.
        EXPECT_FALSE(handle(services, s, word("tftp")));  // the path is the system administrator's
        EXPECT_FALSE(handle(services, s, word("tf")));
      },
      session_options{.profile = "vSwitchAdmin"});
  props = saved;
}

}  // namespace
}  // namespace cairn::test
