// The command tree: registration, the command modes, the lookups, the
// reserved words, the dump and the export to the metadata.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ami_test_tables.h"
#include "ami_testing.h"
#include "cairn/ami/command_choice.h"
#include "cairn/ami/mgmtapp_ostream.h"

namespace cairn::test {
namespace {

// The entries of a directory as "name" + "/" for a directory + "(hidden)".
std::vector<std::string> listing(const amidir* d) {
  std::vector<std::string> names;
  for (const amidir::entry& e : d->contents)
    names.push_back(e.name + (e.cmd->type() == amicmd::directory ? "/" : "") + (e.visible ? "" : "(hidden)"));
  return names;
}

// A name can stand in a directory twice, once as a command and once as a directory, so the flag
// picks which of the two is wanted; null means there is no such entry. The pointer leads into the
// directory's own contents, which is why the tests take it after their last registration.
const amidir::entry* entry_named(const amidir* d, const std::string& name, bool directory) {
  for (const amidir::entry& e : d->contents)
    if (e.name == name && (e.cmd->type() == amicmd::directory) == directory) return &e;
  return nullptr;
}

// Collects what the dump writes, and can be told to fail at a chosen write to see whether the
// failure comes back to the caller.
class text_stream final : public mgmtapp_ostream {
 public:
  bool out(const std::string& t) override {
    text += t;
    // The count is tested before it drops: with writes at 3, three calls succeed and the fourth
    // returns false. Starting at -1 it moves away from zero, so no write fails. The text is
    // appended even by the failing call, and the calls after it succeed again.
    return writes-- != 0;
  }
  std::string text;
  int writes = -1;  // the write that fails, counted down; -1: none
};

TEST(CommandTree, RegisteringAPathMakesItsDirectories) {
  test_tree tree;
  test_command& c = tree.add("a b c");
  // The built-in commands are not part of the root's contents, so the new directory stands there
  // alone.
  EXPECT_EQ(listing(amirootp), (std::vector<std::string>{"a/"}));
  amidir* ab = amidir::getDir("a b");
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(ab->dirPath, "a b");
  EXPECT_EQ(listing(ab), (std::vector<std::string>{"c"}));
  EXPECT_EQ(ab->contents[0].cmd, &c);
  EXPECT_EQ(c.path, "a b c");
  EXPECT_EQ(amidir::getDir("a")->getDirName(), "a");
  EXPECT_EQ(amidir::getDir(""), amirootp);
  EXPECT_EQ(amidir::getDir("a x"), nullptr);
  EXPECT_EQ(amidir::getDir("a b c"), nullptr);  // a command, no directory of the name
  // The open brace keeps the text from being split into words. A lookup answers null for that,
  // while registering such a path stops the program.
  EXPECT_EQ(amidir::getDir("a {b"), nullptr);
  EXPECT_EQ(amidir::findCommandByFullPath("a b c"), &c);
  // A path that ends on a directory, is empty or runs on past a command finds no command.
  EXPECT_EQ(amidir::findCommandByFullPath("a b"), nullptr);
  EXPECT_EQ(amidir::findCommandByFullPath(""), nullptr);
  EXPECT_EQ(amidir::findCommandByFullPath("a b c d"), nullptr);
  ASSERT_NE(gAmiCmdList, nullptr);
  // The list holds the full path of the command but no entries for the directories made on the way
  // to it.
  EXPECT_EQ(std::vector<std::string>(gAmiCmdList->begin(), gAmiCmdList->end()), std::vector<std::string>{"a b c"});
}

TEST(CommandTree, ACommandAndADirectoryOfOneNameMakeACommandMode) {
  struct Case {
    std::vector<const char*> paths;  // in registration order
  };
  // The second order makes the directory first, then the command, and registers the command once
  // more at the end. Neither the order nor the repetition may add a third entry or a second
  // context path.
  for (const Case& k : {Case{{"vSwitch", "vSwitch ports", "vSwitch vlans"}},
                        Case{{"vSwitch ports", "vSwitch", "vSwitch vlans", "vSwitch"}}}) {
    test_tree tree;
    for (const char* p : k.paths) tree.add(p);
    const amidir::entry* cmd = entry_named(amirootp, "vSwitch", false);
    const amidir::entry* dir = entry_named(amirootp, "vSwitch", true);
    ASSERT_TRUE(cmd && dir) << k.paths[0];
    EXPECT_EQ(amirootp->contents.size(), 2u);
    // Registration already records the path here; the flags that turn it into a mode are set
    // later, by setupContextCommand.
    EXPECT_EQ(*amidir::contextPath, std::vector<std::string>{"vSwitch"}) << k.paths[0];
    EXPECT_EQ(listing(amidir::getDir("vSwitch")), (std::vector<std::string>{"ports", "vlans"}));
    EXPECT_TRUE(amidir::dirIsContext("vSwitch"));
    // This lookup respects letter case, unlike getDir, which would find the directory under
    // "vswitch" too.
    EXPECT_FALSE(amidir::dirIsContext("vswitch"));

    amidir::setupContextCommand(amirootp);
    // Once the mode is set up the command stands for both entries, so the directory disappears
    // from view while the command stays visible.
    EXPECT_FALSE(dir->visible);
    EXPECT_TRUE(cmd->visible);
    // The cast matters: in amidir isContext is a number, while the command below is asked through
    // a method of the same name.
    EXPECT_EQ(static_cast<amidir*>(dir->cmd)->isContext, 1);
    EXPECT_TRUE(cmd->cmd->contextCmd);
    EXPECT_TRUE(cmd->cmd->isContext());  // as the running-configuration writer sees it
  }
}

// Commands the broker's metadata brings come after the modes were set up:
// a mode they make is set up as it is registered, either way round, and an
// exception path stays an ordinary command beside a visible directory.
TEST(CommandTree, AModeRegisteredAfterTheSetUpIsSetUpAtOnce) {
  struct Case {
    std::vector<const char*> paths;  // registered after the set-up
    const char* parent;
    const char* name;
    bool mode;
  };
  // The first case registers the command before its directory and the second the other way round.
  // The third has the same shape as the first but is an exception path one level down, so its
  // entries are looked up in "event" and not in the root.
  const Case cases[] = {
      {{"realm", "realm ports"}, "", "realm", true},
      {{"zone ports", "zone"}, "", "zone", true},
      {{"event syslog", "event syslog hosts"}, "event", "syslog", false},
  };
  for (const Case& k : cases) {
    test_tree tree;
    tree.add("vSwitch");
    tree.add("vSwitch ports");
    // This is the set-up that the commands registered below come too late for; "vSwitch" is turned
    // into a mode here.
    ami::initCmdTree();
    for (const char* p : k.paths) tree.add(p);
    amidir* parent = amidir::getDir(k.parent);
    ASSERT_NE(parent, nullptr) << k.name;
    const amidir::entry* cmd = entry_named(parent, k.name, false);
    const amidir::entry* dir = entry_named(parent, k.name, true);
    ASSERT_TRUE(cmd && dir) << k.name;
    EXPECT_EQ(cmd->cmd->contextCmd, k.mode) << k.name;
    EXPECT_EQ(dir->visible, !k.mode) << k.name;
    // The directory carries this mark in all three cases, the exception included, so it does not
    // tell a mode from an ordinary pair. The command's contextCmd and the directory's visibility
    // do.
    EXPECT_EQ(static_cast<amidir*>(dir->cmd)->isContext, 1) << k.name;
    // The mode set up before stays as it was.
    EXPECT_TRUE(entry_named(amirootp, "vSwitch", false)->cmd->contextCmd) << k.name;
  }
  // Before the set-up a new mode waits for it.
  test_tree tree;
  // The trees of the loop were set up, but that must not carry over: in a new tree the pair stays
  // an ordinary command and a visible directory until a set-up runs.
  tree.add("realm");
  tree.add("realm ports");
  EXPECT_FALSE(entry_named(amirootp, "realm", false)->cmd->contextCmd);
  EXPECT_TRUE(entry_named(amirootp, "realm", true)->visible);
}

TEST(CommandTree, TheFirstCommandOfAPathWinsAndANameHoldsTwoEntriesAtMost) {
  test_tree tree;
  test_command& first = tree.add("a b c");
  tree.add("a b c");
  amidir* ab = amidir::getDir("a b");
  ASSERT_EQ(ab->contents.size(), 1u);
  // The second registration is dropped and the entry keeps pointing to the first command, so that
  // pointer stays valid for whoever holds it.
  EXPECT_EQ(ab->contents[0].cmd, &first);

  test_command& other = tree.add("x");
  // True does not mean that an entry was added: both calls return it, yet the contents grow from
  // one entry to two, not three.
  EXPECT_TRUE(ab->addToContents(&other, "c"));
  EXPECT_TRUE(ab->addToContents(&other, "c"));
  EXPECT_EQ(ab->contents.size(), 2u);
}

TEST(CommandTree, CommandsAreNamedByTheirLastWordOrTheOneBeforeAnOperation) {
  struct Case {
    const char* path;
    const char* name;
  };
  // An operation counts as such only at the end and with a word before it. "a b c new" is
  // therefore named "c", "new" on its own keeps its name, and "s disp t" takes "t" because "disp"
  // stands in the middle.
  const Case cases[] = {{"a b c", "c"},    {"a b c new", "c"}, {"p q modify", "q"},
                        {"r delete", "r"}, {"new", "new"},     {"s disp t", "t"}};
  test_tree tree;
  for (const Case& k : cases) EXPECT_EQ(tree.add(k.path).name, k.name) << k.path;
}

TEST(CommandTree, DispAndDeleteAreHiddenWordsAndTheDumpSaysSo) {
  test_tree tree;
  tree.add("vSwitch disp ports", "show ports", true, amicmd::smdbshow);
  tree.add("vSwitch delete ports", "remove ports", true, amicmd::smdbdelete);
  tree.add("vSwitch ports new", "new ports", true, amicmd::smdbnew);
  // With "ports new" registered before it, "ports" is now both a directory and a command. No
  // set-up runs in this test, so the directory stays visible in the listing and in the dump.
  tree.add("vSwitch ports", "change ports", true, amicmd::smdbmodify);
  tree.add("secret", "hidden", false);
  // The commands under "disp" and "delete" were registered as visible; it is the two directories
  // that are hidden because of their names. Where a command and a directory share a name, the
  // command is listed first.
  EXPECT_EQ(listing(amidir::getDir("vSwitch")),
            (std::vector<std::string>{"delete/(hidden)", "disp/(hidden)", "ports", "ports/"}));
  text_stream out;
  EXPECT_TRUE(amidir::printTree(out, 0, nullptr));
  // The built-in commands are printed ahead of the tree and are checked separately below, so the
  // exact comparison starts at the second heading.
  const std::string tree_part = out.text.substr(out.text.find("COMMAND TREE:"));
  // A directory ends in ">" and its entries are indented by four more spaces. The modify and new
  // commands have their operation added after the name, which gives "new new", while those under
  // "disp" and "delete" have none. Each directory closes with a newline, so the three at the end
  // close "ports", "vSwitch" and the root.
  EXPECT_EQ(tree_part,
            "COMMAND TREE:\n---------------------"
            "\nsecret (hidden)"
            "\nvSwitch>"
            "\n    delete> (hidden)"
            "\n        ports"
            "\n"
            "\n    disp> (hidden)"
            "\n        ports"
            "\n"
            "\n    ports modify"
            "\n    ports>"
            "\n        new new"
            "\n"
            "\n"
            "\n");
  // Searching backwards from position 0 can match only at the start, so this checks that the dump
  // begins with the heading.
  EXPECT_EQ(out.text.rfind("GLOBAL COMMANDS:\n------------------------\n", 0), 0u);
  EXPECT_NE(out.text.find("\ndbg (hidden)\n"), std::string::npos);
  EXPECT_NE(out.text.find("\nenable\n"), std::string::npos);

  text_stream failing;
  // Three writes succeed and the fourth fails. The stream reports the failure just once, so
  // printTree has to keep that false even if it writes again afterwards.
  failing.writes = 3;
  EXPECT_FALSE(amidir::printTree(failing, 0, nullptr));
}

TEST(CommandTree, RegistrationIgnoresLetterCaseAndContentsKeepByteOrder) {
  test_tree tree;
  tree.add("vSwitch ports");
  tree.add("VSwitch vlans");
  tree.add("alpha");
  tree.add("Zeta");
  // "VSwitch vlans" joins the directory that exists, which keeps the spelling of its first
  // registration. The order is by byte value: "Z" (0x5A) comes before "a" (0x61), and "a" before
  // "v".
  EXPECT_EQ(listing(amirootp), (std::vector<std::string>{"Zeta", "alpha", "vSwitch/"}));
  EXPECT_EQ(listing(amidir::getDir("vswitch")), (std::vector<std::string>{"ports", "vlans"}));
}

TEST(CommandTree, HelpDirectoriesAttachToExistingDirectoriesOnly) {
  test_tree tree;
  tree.add("a b c");
  // The last word does not exist, so the call does nothing: it neither creates a directory nor
  // hands the text to the nearest parent.
  amidir::addHelpDirectory("a x", "nothing", false);
  amidir::addHelpDirectory("a b x", "nothing", false);
  EXPECT_EQ(amidir::getDir("a")->help_, nullptr);
  EXPECT_EQ(amidir::getDir("a b")->help_, nullptr);
  // The words are matched without regard to letter case, and the text goes to the last directory
  // of the path, not to "a" on the way.
  amidir::addHelpDirectory("A b", "the b commands", false);
  EXPECT_STREQ(amidir::getDir("a b")->help_, "the b commands");
  EXPECT_EQ(amidir::getDir("a")->help_, nullptr);
}

TEST(CommandTree, RegistrationFaultsStopTheProgramWithTheirCondition) {
  // In this style the child process runs the test binary again from its start instead of going on
  // from a fork, which matters when other threads may be running.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // Each tree is built inside the statement, so the registrations happen in the child that dies
  // and leave this process alone. The expected text is a regular expression, hence the escaped
  // parentheses.
  EXPECT_DEATH(
      {
        test_tree tree;
        tree.add("a {b");
      },
      "assertion failed: token::createlist\\(path, pathname, token::parse\\)");
  // A directory takes its help text once; a second text is a fault and does not replace the first.
  EXPECT_DEATH(
      {
        test_tree tree;
        tree.add("a b");
        amidir::addHelpDirectory("a", "first", false);
        amidir::addHelpDirectory("a", "second", false);
      },
      "assertion failed: !curdir->help_");
  // The path is pushed by hand because registration would not record it: "a x" names nothing in
  // the tree, and the set-up insists on finding a directory there.
  EXPECT_DEATH(
      {
        test_tree tree;
        tree.add("a b");
        amidir::contextPath->push_back("a x");
        amidir::setupContextCommand(amirootp);
      },
      "assertion failed: \\(\\*ch\\)->type\\(\\) == directory");
  // The quote is never closed, so the recorded path cannot be split into words.
  EXPECT_DEATH(
      {
        test_tree tree;
        tree.add("z");
        amidir::contextPath->push_back("a \"b");
        amidir::setupContextCommand(amirootp);
      },
      "assertion failed: token::createlist\\(path, \\(\\*contextPath\\)\\[i\\], token::parse\\)");
}

TEST(CommandTree, ExceptionPathsStayACommandBesideAVisibleDirectory) {
  test_tree tree;
  test_command& event = tree.add("event");
  tree.add("event syslog");
  tree.add("event syslog hosts");
  amidir::setupContextCommand(amirootp);
  // The exception paths are handled by a step of their own, run here after the ordinary modes.
  amidir::setupExceptionContextCommand(amirootp);
  // By now "event" is a mode and its directory is hidden, but getDir finds hidden directories as
  // well.
  amidir* dir = amidir::getDir("event");
  const amidir::entry* syslog = entry_named(dir, "syslog", true);
  const amidir::entry* command = entry_named(dir, "syslog", false);
  ASSERT_TRUE(syslog && command);
  EXPECT_TRUE(syslog->visible);
  EXPECT_EQ(static_cast<amidir*>(syslog->cmd)->isContext, 1);
  EXPECT_FALSE(command->cmd->contextCmd);
  EXPECT_TRUE(event.contextCmd);  // "event" itself is a mode
  EXPECT_FALSE(entry_named(amirootp, "event", true)->visible);
}

TEST(CommandTree, DebugEntriesAreShownAndHiddenThroughTheTree) {
  test_tree tree;
  tree.add("debug stats");
  tree.add("vSwitch Debugging");
  tree.add("vSwitch ports");
  // Without a directory the call covers the whole tree. It hides the directory "debug" as well as
  // the command "Debugging", so neither letter case nor a longer word keeps an entry out.
  amidir::debugCmd(false, nullptr);
  EXPECT_EQ(listing(amirootp), (std::vector<std::string>{"debug/(hidden)", "vSwitch/"}));
  EXPECT_EQ(listing(amidir::getDir("vSwitch")), (std::vector<std::string>{"Debugging(hidden)", "ports"}));
  // With a directory given, only the entries below it change: "debug" in the root stays hidden.
  amidir::debugCmd(true, amidir::getDir("vSwitch"));
  EXPECT_EQ(listing(amidir::getDir("vSwitch")), (std::vector<std::string>{"Debugging", "ports"}));
  EXPECT_EQ(listing(amirootp), (std::vector<std::string>{"debug/(hidden)", "vSwitch/"}));
}

TEST(CommandTree, ReservedWordsAreEveryNameAndFieldOfTheTree) {
  test_tree tree;
  // The tables are what bring field names such as "vSwitchNumber" into the reserved words; the
  // paths themselves contribute only their own words.
  tree.add("vSwitch disp vs", "show", true, amicmd::smdbshow, &smdb_table__amiTestVSwitch);
  tree.add("vSwitch vRouter disp vr", "show", true, amicmd::smdbshow, &smdb_table__amiTestVRouter);
  tree.add("other thing");
  struct Case {
    const char* word;
    const amidir* from;
    bool reserved;
  };
  // A word must match in full, though in any letter case: "vSwitchNum" is free. A starting
  // directory limits the search to what lies below it, so "vRouterNumber" is reserved from
  // "vSwitch" but not from "other", whereas a built-in counts from anywhere.
  const Case cases[] = {
      {"vSwitchNumber", nullptr, true},
      {"VSWITCHNUMBER", nullptr, true},
      {"vRouterNumber", nullptr, true},
      {"formerName", nullptr, true},  // a deprecated field
      {"vRouterNumber", amidir::getDir("vSwitch"), true},
      {"vRouterNumber", amidir::getDir("other"), false},
      {"disp", nullptr, true},
      {"thing", nullptr, true},
      {"runningConfig", amidir::getDir("other"), true},  // a built-in
      {"vSwitchNum", nullptr, false},
      {"nothing", nullptr, false},
  };
  for (const Case& k : cases) {
    std::string word = k.word;
    EXPECT_EQ(amidir::is_a_reservedWord(word, k.from), k.reserved) << k.word;
  }
}

TEST(CommandTree, TheExportGivesTableCommandsByTheirListedPath) {
  test_tree tree;
  tree.add("vSwitch", "select a vSwitch", true, amicmd::smdbmodify, &smdb_table__amiTestVSwitch);
  tree.add("vSwitch disp vs", "show vSwitches", true, amicmd::smdbshow, &smdb_table__amiTestVSwitch);
  tree.add("vSwitch vRouter new", "new vRouter", true, amicmd::smdbnew, &smdb_table__amiTestVRouter);
  tree.add("vSwitch vRouter delete vr", "remove vRouter", true, amicmd::smdbdelete, &smdb_table__amiTestVRouter);
  tree.add("vSwitch CTXCMDvr", "context", true, amicmd::smdbmodify, &smdb_table__amiTestVRouter);
  tree.add("vSwitch debug vr", "debug", true, amicmd::smdbmodify, &smdb_table__amiTestVRouter);
  tree.add("vSwitch ports", "a plain command");
  ami::initCmdTree();  // the modes' and the debug directories become hidden
  // The callback below captures nothing and can reach this list only because it is static. It
  // outlives the test for the same reason and has to be cleared before use.
  static std::vector<std::string> seen;
  seen.clear();
  callAmiDirAddCommandsToMetadata([](amicmd::cmdtype type, const std::string& path, smdb_table& table, const char* help,
                                     const amicmd_smdb_arg_show*) {
    seen.push_back(std::to_string(type) + " " + path + " " + table.getName() + " " + help);
  });
  // The number is the command's type: 24 show, 40 new, 72 delete, 136 modify. "disp" and "delete"
  // drop out of the paths, while a final "new" stays. The CTXCMD command and the plain one without
  // a table are left out; the hidden debug command is not. What lies below "vSwitch" comes before
  // the "vSwitch" command itself.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "136 vSwitch debug vr amiTestVRouter debug",
                      "24 vSwitch vs amiTestVSwitch show vSwitches",
                      "72 vSwitch vRouter vr amiTestVRouter remove vRouter",
                      "40 vSwitch vRouter new amiTestVRouter new vRouter",
                      "136 vSwitch amiTestVSwitch select a vSwitch",
                  }));
}

TEST(CommandTree, LookupsForShowAndNo) {
  test_tree tree;
  tree.add("vSwitch");
  tree.add("vSwitch disp vSwitch", "show", true, amicmd::smdbshow);
  tree.add("vSwitch delete vSwitch", "delete", true, amicmd::smdbdelete);
  test_command& show = tree.add("disp vSwitch", "show", true, amicmd::smdbshow);
  tree.add("vSwitch ports");
  tree.add("vSwitch hidden", "hidden", false);
  const amidir* vs = amidir::getDir("vSwitch");
  amicmd::cmdtype showType = amicmd::smdbshow;
  amicmd::cmdtype deleteType = amicmd::smdbdelete;
  amicmd::cmdtype plain = amicmd::command;

  EXPECT_EQ(amidir::findLookupTypeDir(vs, amicmd::smdbshow)->dirPath, "vSwitch disp");
  EXPECT_EQ(amidir::findLookupTypeDir(vs, amicmd::smdbdelete)->dirPath, "vSwitch delete");
  // No directory belongs to this operation, so there is nothing to find.
  EXPECT_EQ(amidir::findLookupTypeDir(vs, amicmd::smdbnew), nullptr);
  // A null directory means that the search starts at the root.
  EXPECT_TRUE(amidir::hasAnInnerShowOrNoDir(deleteType, nullptr));
  EXPECT_TRUE(amidir::hasAnInnerShowOrNoDir(showType, amidir::getDir("vSwitch")));
  EXPECT_FALSE(amidir::hasAnInnerShowOrNoDir(deleteType, amidir::getDir("disp")));
  EXPECT_FALSE(amidir::hasAnInnerShowOrNoDir(plain, nullptr));
  // The only directories in "vSwitch" are "disp" and "delete", so hidden ones count too.
  EXPECT_TRUE(amidir::isThereAnyDir(vs));
  EXPECT_FALSE(amidir::isThereAnyDir(amidir::getDir("disp")));
  EXPECT_EQ(amidir::cmdLookupType(amicmd::smdbshow), "disp");
  EXPECT_EQ(amidir::cmdLookupType(amicmd::smdbnew), "");

  // The start of a name is enough, in any letter case, but the entry must be visible and the word
  // must not be empty.
  EXPECT_TRUE(amidir::lookupForKey(vs, "PO"));
  EXPECT_FALSE(amidir::lookupForKey(vs, "hid"));  // hidden
  EXPECT_FALSE(amidir::lookupForKey(vs, ""));
  // Unlike lookupForKey, this accepts a hidden command. It passes over directories, which
  // dirLookahead finds instead.
  EXPECT_TRUE(amidir::oneTokenLookahead(vs, "hid", token::none, false));
  EXPECT_FALSE(amidir::oneTokenLookahead(vs, "dis", token::none, false));  // a directory
  // For an empty word before a help token the last argument decides the answer.
  EXPECT_TRUE(amidir::oneTokenLookahead(vs, "", token::help, true));
  EXPECT_FALSE(amidir::oneTokenLookahead(vs, "", token::help, false));
  EXPECT_TRUE(amidir::dirLookahead(vs, "del"));
  EXPECT_FALSE(amidir::dirLookahead(vs, "po"));
  std::string none;
  std::string vSwitch = "vSwitch";
  EXPECT_TRUE(amidir::lookupForContextKey(nullptr, vs, "po", none));
  EXPECT_FALSE(amidir::lookupForContextKey(nullptr, vs, "po", vSwitch));
  // Here the whole name is required, with only the letter case left open.
  EXPECT_TRUE(amidir::acceptDirLookup("VSWITCH", "vSwitch"));
  EXPECT_FALSE(amidir::acceptDirLookup("vSw", "vSwitch"));

  command_choice ch(amirootp, false, true, nullptr);
  ASSERT_TRUE(ch.seek("vSwitch"));
  // Three commands show or delete a "vSwitch"; the one wanted is the show command under the root's
  // "disp", not the one inside the mode.
  EXPECT_EQ(amidir::getShowCtxCmd(ch), &show);
}

TEST(CommandTree, AmbiguityRecordsOfAWord) {
  struct Case {
    amicmd::cmdtype type;
    int result;
  };
  amidir::CmdDirAmbiguity fresh;
  // Each type gets a new record, so no result depends on a word seen earlier.
  for (const Case& k : {Case{amicmd::smdbshow, 0}, Case{amicmd::command, 0}, Case{amicmd::smdbmodifyshow, 0}}) {
    amidir::CmdDirAmbiguity a;
    EXPECT_EQ(a.gotSomething(k.type, "x"), k.result) << k.type;
  }
  EXPECT_EQ(fresh.gotSomething(amicmd::directory, "vSwitch"), 1);
  // The same record takes the directory and the command of one name, and keeps the two names
  // apart.
  EXPECT_EQ(fresh.gotSomething(amicmd::smdbmodify, "vSwitch"), 1);
  EXPECT_TRUE(fresh.dirSeen && fresh.cmdSeen);
  EXPECT_EQ(fresh.dirName, "vSwitch");
  EXPECT_EQ(fresh.cmdName, "vSwitch");
}

TEST(CommandTree, AChoiceVisitsTheBuiltinsAtTheTopOnly) {
  test_tree tree;
  tree.add("vSwitch vRouter ports");
  tree.add("vSwitch ports");
  tree.add("zone");
  // The choice is passed by value, so the reset moves a copy. An empty string stands for a choice
  // with nothing to visit.
  const auto first_key = [](command_choice ch) { return ch.reset() ? ch.getKey() : std::string(); };
  EXPECT_EQ(first_key(command_choice(amirootp, false, false, nullptr)), "clear");
  EXPECT_EQ(first_key(command_choice(amidir::getDir("vSwitch vRouter"), false, false, nullptr)), "ports");
  // The third argument brings the built-ins into a directory below the root, where they are
  // otherwise left out.
  EXPECT_EQ(first_key(command_choice(amidir::getDir("vSwitch vRouter"), false, true, nullptr)), "clear");
  // The second argument limits the visit to directories, so "ports" is passed over although it
  // sorts first.
  EXPECT_EQ(first_key(command_choice(amidir::getDir("vSwitch"), true, false, nullptr)), "vRouter");

  command_choice atRoot(amirootp, false, false, nullptr);
  EXPECT_TRUE(atRoot.seek("import"));
  EXPECT_TRUE(atRoot.onBuiltin());
  EXPECT_FALSE(atRoot.seek("vn"));  // hidden
  command_choice inMode(amidir::getDir("vSwitch"), false, true, nullptr);
  // Even when a mode visits built-ins it does not get them all: "import" is found at the root but
  // not here, while "enable" is.
  EXPECT_FALSE(inMode.seek("import"));
  EXPECT_TRUE(inMode.seek("enable"));
  // A built-in found inside a mode is given the path of that mode, although it is not registered
  // there.
  EXPECT_EQ(inMode.getPath(), "vSwitch enable");
  inMode.ftpMode = true;
  EXPECT_FALSE(inMode.seek("quit"));

  command_choice dirs(amirootp, true, false, nullptr);
  // "zone" exists, but as a command, and this choice sees directories only.
  EXPECT_FALSE(dirs.seek("zone"));
  EXPECT_TRUE(dirs.seekDir("vs"));
  EXPECT_EQ(dirs.getDescription(), "Enter vSwitch command mode");
  EXPECT_EQ(dirs.getErrorText("x"), "\"x\" is not a recognized directory");
  EXPECT_EQ(atRoot.getErrorText("x"), "\"x\" is not a recognized command");
  EXPECT_TRUE(atRoot.seekCmd("zo"));
  EXPECT_EQ(atRoot.getDescription(), "a test command");
  EXPECT_FALSE(atRoot.seekCmd("enab"));  // a built-in
}

}  // namespace
}  // namespace cairn::test
